// Smoothing and contour-based line elimination (see line_elim.h).
//
// Every contour operation prepares its plane the same way: ink becomes 1 and everything else 0,
// the border rows and columns 0, the run ends are flagged and tracePosi is set for the row length.
// Then every flagged pixel, in raster order, starts a trace; the tracer marks what it visits, so
// each outline is traced once. A chain is read from its start pixel: position i is the pixel
// reached after codes 0 to i - 1. To read across the chain's end, the first codes are copied
// behind it, so every code buffer holds the longest outline plus those copies.
#include "ocr/cardvision/analysis/line_elim.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "ocr/cardvision/analysis/contour_trace.h"
#include "ocr/cardvision/analysis/image_util.h"

using cdimg::planeFits;

namespace {

void prepareTrace(unsigned char *p, int L, int H) {
    const long long size = static_cast<long long>(L) * H;
    for (long long i = 0; i < size; ++i) p[i] = p[i] == 0 ? 1 : 0;
    for (int y = 0; y < H; ++y) {
        p[static_cast<long long>(y) * L] = 0;
        p[static_cast<long long>(y) * L + L - 1] = 0;
    }
    std::memset(p, 0, static_cast<size_t>(L));
    std::memset(p + static_cast<long long>(H - 1) * L, 0, static_cast<size_t>(L));
    cdMarkRuns(p, L, L, H);
    cdSetTracePosi(L);
}

// After a prepared plane's use: ink (anything non-zero) back to 0, the rest to 255.
void restorePlane(unsigned char *p, long long size) {
    for (long long i = 0; i < size; ++i) p[i] = p[i] ? 0 : 255;
}

// Code (and label) buffer for the outlines of a plane, with room for `extra` copied codes.
long long chainBytes(long long planeSize, int extra) {
    return std::max<long long>(planeSize, kCdTraceCodes) + extra + 1;
}

// Copies the first `count` codes of a chain of n codes behind its end, reading it as a ring.
void extendRing(unsigned char *codes, int n, int count) {
    for (int i = 0; i < count; ++i) codes[n + i] = codes[i % n];
}

// Replaces zig-zags of two diagonal steps by two straight steps of the same net displacement.
void smoothZigZag(unsigned char *c, int count) {
    for (int i = 0; i + 1 < count; ++i) {
        int a = c[i], b = c[i + 1], to = -1;
        if (a == 1 && b == 3)
            to = 2;
        else if (a == 1 && b == 7)
            to = 0;
        else if (a == 3 && b == 5)
            to = 4;
        else if (a == 5 && b == 7)
            to = 6;
        if (to < 0) continue;
        c[i] = c[i + 1] = static_cast<unsigned char>(to);
        ++i;
    }
}

// A walk along a chain from its start pixel, keeping to the plane.
struct Walker {
    int x, y, L, H;
    bool inside() const { return x >= 0 && y >= 0 && x < L && y < H; }
    long long at() const { return static_cast<long long>(y) * L + x; }
    void step(int code) {
        x += Xdir_ccwtrace[code & 15];
        y += Ydir_ccwtrace[code & 15];
    }
};

// The direction histogram of a window of chain codes.
struct Histogram {
    int h[8] = {};
    void add(int c) { ++h[c & 7]; }
    void remove(int c) { --h[c & 7]; }
    int dx() const { return (h[0] + h[1] + h[7]) - (h[3] + h[4] + h[5]); }
    int dy() const { return (h[5] + h[6] + h[7]) - (h[1] + h[2] + h[3]); }
    int diagonal() const { return h[1] + h[3] + h[5] + h[7]; }
};

// Labels the positions of a chain on which a window of W codes is straight (straight(hist, i)
// decides, i the window's last code). Returns the number of distinct positions labelled; positions
// at or past n count only when their twin n positions earlier is unlabelled.
template <typename Straight>
int labelStraight(const unsigned char *codes, unsigned char *labels, int n, int total, int W,
                  Straight straight) {
    Histogram hist;
    int count = 0;
    auto mark = [&](int pos) {
        if (labels[pos]) return;
        labels[pos] = 1;
        if (pos < n || !labels[pos - n]) ++count;
    };
    for (int i = 0; i < W && i < total; ++i) hist.add(codes[i]);
    int last = 0;
    if (W <= total && straight(hist, W - 1)) {
        for (int p = 0; p < W; ++p) mark(p);
        last = W - 1;
    }
    for (int i = W; i < total; ++i) {
        hist.add(codes[i]);
        hist.remove(codes[i - W]);
        if (!straight(hist, i)) continue;
        for (int p = std::max(i - W, last); p <= i; ++p) mark(p);
        last = i;
    }
    return count;
}

struct TraceStart {
    int x, y;
};

// Calls fn(start, codes, n, hole) for every outline of a prepared plane.
template <typename Fn>
void forEachTrace(unsigned char *p, int L, int H, unsigned char *codes, Fn fn) {
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < L; ++x) {
            unsigned char *px = p + static_cast<long long>(y) * L + x;
            if (*px < 16) continue;
            int hole = 0;
            int n = Get_CCWtrace(px, codes, &hole);
            if (n > 0) fn(TraceStart{x, y}, n, hole);
        }
    }
}

// One direction of the erasing of ElimLine_ByContour: along rows (kRows) or columns, a stroke of
// 32 or more pixels of the mask (bit 0, in the line or either neighbour) is marked for erasing
// (bit 1), with the black pixels up to 4 beside it on either side.
template <bool kRows>
void markStrokesAlong(const unsigned char *bw, unsigned char *mask, int L, int H, int firstLine,
                      int lastLine) {
    const int along = kRows ? L : H, across = kRows ? H : L;
    auto index = [&](long long line, long long pos) {
        return kRows ? line * L + pos : pos * L + line;
    };
    for (int ln = firstLine; ln <= lastLine; ++ln) {
        int run = 0;
        for (int k = 0; k <= along; ++k) {
            bool on = k < along &&
                      ((mask[index(ln - 1, k)] | mask[index(ln, k)] | mask[index(ln + 1, k)]) & 1);
            if (on) {
                ++run;
                continue;
            }
            for (int pos = k - (run >= 32 ? run : 0); pos < k; ++pos) {
                mask[index(ln, pos)] |= 2;
                for (int o = ln + 1; o <= std::min(ln + 4, across - 1) && bw[index(o, pos)] == 0;
                     ++o)
                    mask[index(o, pos)] |= 2;
                if (ln >= 3)
                    for (int o = ln - 1; o >= std::max(2, ln - 4) && bw[index(o, pos)] == 0; --o)
                        mask[index(o, pos)] |= 2;
            }
            run = 0;
        }
    }
}

void markStrokes(const unsigned char *bw, unsigned char *mask, int L, int H) {
    if (H > 4) markStrokesAlong<true>(bw, mask, L, H, 2, H - 3);
    markStrokesAlong<false>(bw, mask, L, H, 1, L - 2);
}

// Sets the pixel at (x, y) of a prepared plane to 0 (white after restoring) when inside.
void clearAt(unsigned char *p, int L, int H, long long x, long long y) {
    if (x >= 0 && y >= 0 && x < L && y < H) p[y * L + x] = 0;
}

template <bool kX>
void boxPreProcessing(unsigned char *plane, unsigned char *scratch, int L, int H) {
    // In the x variant runs go along rows; the y variant exchanges the roles of rows and columns.
    const int lines = kX ? H : L, along = kX ? L : H;
    const unsigned char bit = kX ? 2 : 4;
    auto idx = [&](long long line, long long pos) { return kX ? line * L + pos : pos * L + line; };
    const long long size = static_cast<long long>(L) * H;
    if (lines >= 3) {
        for (int ln = 1; ln <= lines - 2; ++ln) {
            int run = 0;
            for (int k = kX ? 0 : 1; k < along; ++k) {
                if (plane[idx(ln, k)] == 1) {
                    ++run;
                    continue;
                }
                if (run >= 2)
                    for (int j = k - run; j < k; ++j) plane[idx(ln, j)] |= bit;
                run = 0;
            }
        }
    }
    std::memcpy(scratch, plane, static_cast<size_t>(size));
    if (lines >= 3) {
        for (int ln = 1; ln <= lines - 2; ++ln) {
            int gap = 0;
            bool seen = false;
            for (int k = kX ? 0 : 1; k < along; ++k) {
                bool a = scratch[idx(ln, k)] & bit, b = scratch[idx(ln + 1, k)] & bit;
                if (!a && !b) {
                    ++gap;
                    continue;
                }
                if (seen && gap >= 1 && gap <= 2) {
                    int target = a ? ln : ln + 1;
                    for (int j = k - gap; j < k; ++j) plane[idx(target, j)] |= bit;
                }
                seen = true;
                gap = 0;
            }
        }
    }
    for (long long i = 0; i < size; ++i) plane[i] = plane[i] ? 1 : 0;
}

template <bool kX>
int lineContourExtract(const unsigned char *marks, unsigned char *plane, int L, int H, int W) {
    if (!planeFits(plane, L, H) || W <= 0) return 1;
    W = std::min(W, 2200);
    const long long size = static_cast<long long>(L) * H;
    const int extra = W + 16;
    cdimg::ArenaBlock scratch(size), codeBlock(chainBytes(size, extra)),
        labelBlock(chainBytes(size, extra)), markBlock(chainBytes(size, extra) * 4);
    if (!scratch || !codeBlock || !labelBlock || !markBlock) return 1;
    for (long long i = 0; i < size; ++i) plane[i] = plane[i] == 0 ? 1 : 0;
    boxPreProcessing<kX>(plane, scratch.get(), L, H);
    for (long long i = 0; i < size; ++i) plane[i] = plane[i] ? 0 : 255;
    prepareTrace(plane, L, H);
    unsigned char *out = scratch.get();
    std::memset(out, 0, static_cast<size_t>(size));
    unsigned char *codes = codeBlock.get(), *labels = labelBlock.get();
    const unsigned char bit = kX ? 2 : 4;
    forEachTrace(plane, L, H, codes, [&](TraceStart s, int n, int) {
        if (n <= 60) return;
        extendRing(codes, n, extra);
        std::memset(labels, 0, static_cast<size_t>(n) + extra);
        smoothZigZag(codes, n + W + 7);
        // Running count of the positions 0 .. n + W - 1 whose pixel carries the mark bit.
        int *marked = reinterpret_cast<int *>(markBlock.get());
        Walker w{s.x, s.y, L, H};
        marked[0] = 0;
        for (int i = 0; i < n + W; ++i) {
            marked[i + 1] = marked[i] + (marks && w.inside() && (marks[w.at()] & bit) ? 1 : 0);
            w.step(codes[i]);
        }
        auto straight = [&](const Histogram &h, int i) {
            int inWindow = marked[i + 1] - marked[std::max(0, i - W + 1)];
            int dx = std::abs(h.dx()), dy = std::abs(h.dy());
            return (dx < 3 || dy < 3) && (dx >= W - 2 || dy >= W - 2) && h.diagonal() < 3 &&
                   inWindow < 3;
        };
        int count = labelStraight(codes, labels, n, n + W, W, straight);
        if (count < 40) return;
        Walker b{s.x, s.y, L, H};
        int minX = b.x, maxX = b.x, minY = b.y, maxY = b.y;
        for (int i = 0; i < n; ++i) {
            b.step(codes[i]);
            minX = std::min(minX, b.x), maxX = std::max(maxX, b.x);
            minY = std::min(minY, b.y), maxY = std::max(maxY, b.y);
        }
        const int hExt = maxX - minX, vExt = maxY - minY;
        if (!kX && vExt <= 64 && hExt <= 39 && minY >= H * 15 / 16 && marks) {
            long long inked = 0;
            for (int y = std::max(minY, 0); y <= std::min(maxY, H - 1); ++y)
                for (int x = std::max(minX, 0); x <= std::min(maxX, L - 1); ++x)
                    inked += marks[static_cast<long long>(y) * L + x] != 0;
            if (inked >= 2LL * (vExt + 1) && inked >= static_cast<long long>(n) * 12 / 10) return;
        }
        const int v = std::min(((kX ? hExt : vExt) + 1) / 3, 255);
        if (v == 0) return;
        if (!((count > 160 && count >= n * 2 / 3) ||
              ((hExt < 5 || vExt < 5) && count >= n * 3 / 4)))
            return;
        Walker p{s.x, s.y, L, H};
        for (int i = 0; i < n + W; ++i) {
            if (labels[i] && p.inside()) out[p.at()] = static_cast<unsigned char>(v);
            p.step(codes[i]);
        }
    });
    std::memcpy(plane, out, static_cast<size_t>(size));
    return 1;
}

// One inner row of Smooth_CDIMG: the cross mean of columns 1 to width - 2, read from the input.
void smoothRow(const unsigned char *__restrict in, unsigned char *__restrict out, long long bpl,
               int width) {
    for (int x = 1; x <= width - 2; ++x)
        out[x] = static_cast<unsigned char>(
            (in[x] + in[x - 1] + in[x + 1] + in[x - bpl] + in[x + bpl]) / 5);
}

// Scratch of the passes that erase runs of an outline: its chain codes and the pixel position
// reached before each step, so that a run found in the codes can be erased behind the walk.
struct ChainPositions {
    explicit ChainPositions(long long planeSize)
        : capacity(chainBytes(planeSize, 16)), codeBlock(capacity), posBlock(capacity * 8) {}
    explicit operator bool() const { return codeBlock && posBlock; }
    unsigned char *codes() const { return codeBlock.get(); }
    int *xs() const { return reinterpret_cast<int *>(posBlock.get()); }
    int *ys() const { return xs() + capacity; }
    // Walks `steps` codes from the outline's start, keeping positions 0 .. steps.
    void record(TraceStart s, int steps, int L, int H) const {
        int *x = xs(), *y = ys();
        Walker w{s.x, s.y, L, H};
        for (int i = 0; i <= steps; ++i) {
            x[i] = w.x, y[i] = w.y;
            if (i < steps) w.step(codes()[i]);
        }
    }

    long long capacity;
    cdimg::ArenaBlock codeBlock, posBlock;
};

}  // namespace

extern "C" {

void Smooth_CDIMG(CdImage *image) {
    if (!cdimg::usable(image, 1)) return;
    const long long bpl = image->bytesPerLine, size = cdimg::byteSize(image);
    cdimg::ArenaBlock copy(size);
    if (!copy) return;
    std::memcpy(copy.get(), image->pixels, static_cast<size_t>(size));
    if (image->height > 2 && image->width > 2)
        for (int y = 1; y <= image->height - 2; ++y)
            smoothRow(image->pixels + y * bpl, copy.get() + y * bpl, bpl, image->width);
    std::memcpy(image->pixels, copy.get(), static_cast<size_t>(size));
}

void Get_DifCDIMG(const CdImage *image, unsigned char **dst, int limit) {
    if (!cdimg::usable(image, 1) || !dst || !*dst) return;
    const long long bpl = image->bytesPerLine;
    unsigned char *d = *dst;
    std::memcpy(d, image->pixels, static_cast<size_t>(cdimg::byteSize(image)));
    if (image->height <= 2 || image->width <= 2) return;
    for (int y = 1; y <= image->height - 2; ++y) {
        unsigned char *row = d + y * bpl;
        for (int x = 1; x <= image->width - 2; ++x) {
            int v = row[x];
            int above = row[x - bpl];
            if (std::abs(above - v) < limit) v = (3 * v + above) / 4;
            int right = row[x + 1];
            if (std::abs(right - v) < limit) v = (3 * v + right) / 4;
            row[x] = static_cast<unsigned char>(v);
        }
    }
}

int ElimLine_ByContour(unsigned char *pixels, int rowLength, int height, int window) {
    if (!planeFits(pixels, rowLength, height) || window <= 0 || window > kCdTraceCodes) return 1;
    const int L = rowLength, H = height, W = window, ext = std::max(W, 80);
    const long long size = static_cast<long long>(L) * H;
    cdimg::ArenaBlock codeBlock(chainBytes(size, ext)), labelBlock(chainBytes(size, ext)),
        maskBlock(size);
    if (!codeBlock || !labelBlock || !maskBlock) return 1;
    unsigned char *codes = codeBlock.get(), *labels = labelBlock.get(), *mask = maskBlock.get();
    std::memset(mask, 0, static_cast<size_t>(size));
    prepareTrace(pixels, L, H);
    forEachTrace(pixels, L, H, codes, [&](TraceStart s, int n, int) {
        if (n <= W) return;
        extendRing(codes, n, ext);
        std::memset(labels, 0, static_cast<size_t>(n) + ext);
        smoothZigZag(codes, n + ext);
        auto straight = [W](const Histogram &h, int) {
            int dx = std::abs(h.dx()), dy = std::abs(h.dy());
            return (dx < 5 || dy < 5) && (dx >= W - 4 || dy >= W - 4);
        };
        if (labelStraight(codes, labels, n, n + ext, W, straight) < W) return;
        Walker w{s.x, s.y, L, H};
        for (int i = 0; i < n + 80; ++i) {
            if (labels[i] && w.inside()) mask[w.at()] = 1;
            w.step(codes[i]);
        }
    });
    restorePlane(pixels, size);
    markStrokes(pixels, mask, L, H);
    for (long long i = 0; i < size; ++i)
        if (mask[i] & 2) pixels[i] = 255;
    return 1;
}

int stdEliminate_Line(CdImage *image) {
    if (!cdimg::usable(image, 1)) return 1;
    return ElimLine_ByContour(image->pixels, image->bytesPerLine, image->height, 160);
}

int stdContourLongLine_Delete(CdImage *image, int minRun) {
    if (!cdimg::usable(image, 1)) return 1;
    const int L = image->bytesPerLine, H = image->height;
    const long long size = cdimg::byteSize(image);
    ChainPositions chain(size);
    if (!chain) return 1;
    unsigned char *p = image->pixels, *codes = chain.codes();
    int *xs = chain.xs(), *ys = chain.ys();
    prepareTrace(p, L, H);
    // Erasing writes 0 into the plane; traced pixels hold 8, so an erased pixel is never a start.
    forEachTrace(p, L, H, codes, [&](TraceStart s, int n, int hole) {
        if (hole || n < minRun) return;
        extendRing(codes, n, std::min(n, 16));
        const int reach = n + std::min(n, 16);
        chain.record(s, reach, L, H);
        int k = 0, d = 0, runStart = 0, prevStart = 0;
        for (int i = 0; i < n; ++i) {
            const int c = codes[i];
            const bool horizontal = c == 0 || c == 4, vertical = c == 2 || c == 6;
            if (horizontal) {
                if (k == 0) runStart = i;
                ++k;
            } else if (c == 1 || c == 3) {
                --d;
            } else if (c == 5 || c == 7) {
                ++d;
            } else {
                d = 4;
            }
            if (k >= minRun && (d > 2 || d < -2 || i == n - 1)) {
                int gap = runStart - prevStart;
                if (gap >= 1 && gap <= 8) k += gap;
                const int end = std::min(runStart + k, reach);
                const bool east = xs[end] > xs[runStart];
                for (int j = runStart; j < end; ++j) {
                    const long long x = xs[j], y = ys[j];
                    clearAt(p, L, H, x, y);
                    clearAt(p, L, H, x, y - 1);
                    clearAt(p, L, H, x, y + 1);
                    if (east && y >= 3) clearAt(p, L, H, x, y - 2);
                    if (!east) clearAt(p, L, H, x, y + 2);
                }
                prevStart = runStart;
                k = 0;
            }
            if (d > 2 || d < -2 || vertical) k = d = 0;
        }
    });
    restorePlane(p, size);
    return 1;
}

int stdContourxLine_Delete(CdImage *image, int minRun) {
    if (!cdimg::usable(image, 1)) return 1;
    const int L = image->bytesPerLine, H = image->height;
    const long long size = cdimg::byteSize(image);
    ChainPositions chain(size);
    if (!chain) return 1;
    unsigned char *p = image->pixels, *codes = chain.codes();
    int *xs = chain.xs(), *ys = chain.ys();
    prepareTrace(p, L, H);
    forEachTrace(p, L, H, codes, [&](TraceStart s, int n, int) {
        if (n < 2LL * minRun) return;
        extendRing(codes, n, 16);
        chain.record(s, n + 16, L, H);
        int r = 0, v = 0, runStart = 0;
        for (int i = 0; i < n + 16; ++i) {
            const int c = codes[i];
            if (c == 0 || c == 1 || c == 7) ++r;
            if (c == 4 || c == 3 || c == 5) --r;
            if (c == 2) v += 2;
            if (c == 1 || c == 3) v += 1;
            if (c == 5 || c == 7) v -= 1;
            if (c == 6) v -= 2;
            if ((c == 0 || c == 4) && r == (c == 0 ? 1 : -1)) runStart = i;
            if (v > 3 || v < -3) r = v = 0;
            if ((r >= minRun || r <= -minRun) && runStart < i) {
                for (int j = runStart; j < i; ++j)
                    if (codes[j] != 2 && codes[j] != 6) clearAt(p, L, H, xs[j], ys[j]);
                runStart = i;
            }
        }
    });
    restorePlane(p, size);
    return 1;
}

void xBox_preProcessing(unsigned char *plane, unsigned char *scratch, int rowLength, int height) {
    if (!planeFits(plane, rowLength, height) || !scratch) return;
    boxPreProcessing<true>(plane, scratch, rowLength, height);
}

void yBox_preProcessing(unsigned char *plane, unsigned char *scratch, int rowLength, int height) {
    if (!planeFits(plane, rowLength, height) || !scratch) return;
    boxPreProcessing<false>(plane, scratch, rowLength, height);
}

int xLine_ContourExtract(const unsigned char *marks, unsigned char *plane, int rowLength,
                         int height, int window) {
    return lineContourExtract<true>(marks, plane, rowLength, height, window);
}

int yLine_ContourExtract(const unsigned char *marks, unsigned char *plane, int rowLength,
                         int height, int window) {
    return lineContourExtract<false>(marks, plane, rowLength, height, window);
}

}  // extern "C"
