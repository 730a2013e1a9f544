// Edge-driven binarisers and contour measures (see edge_bw.h).
//
// CDimg_IEdgeBW keeps its four map planes and the smoothed copy on the process heap; the edge
// outlines of Edge_Binary and the measures' planes come from the arena. The contour members share
// the trace preparation of trace_prep.h and give the tracer a code buffer of at least
// kCdTraceCodes bytes, whatever the image's size.
#include "ocr/cardvision/analysis/edge_bw.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "ocr/cardvision/analysis/bounds.h"
#include "ocr/cardvision/analysis/contour_trace.h"
#include "ocr/cardvision/analysis/image_util.h"
#include "ocr/cardvision/analysis/thr_map.h"
#include "ocr/cardvision/analysis/trace_prep.h"

using cdimg::borderRows;
using cdimg::planeFits;

namespace cdedge {

void *(*heapAlloc)(std::size_t) = std::malloc;

}  // namespace cdedge

namespace {

// A process-heap block for a scope.
class HeapBlock {
  public:
    explicit HeapBlock(long long n)
        : p_(n > 0 ? static_cast<unsigned char *>(cdedge::heapAlloc(static_cast<size_t>(n)))
                   : nullptr) {}
    ~HeapBlock() { std::free(p_); }
    HeapBlock(const HeapBlock &) = delete;
    HeapBlock &operator=(const HeapBlock &) = delete;
    unsigned char *get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

  private:
    unsigned char *p_;
};

// Sum of three pixels along a row starting at p, or down a column.
inline int rowSum3(const unsigned char *p) { return p[0] + p[1] + p[2]; }
inline int colSum3(const unsigned char *p, int s) { return p[-s] + p[0] + p[s]; }

// The edge measure of CDimg_IEdgeBW at p: rows summed over the pixel and the two to its left,
// columns over the pixel's row and the rows beside it.
int leftValley(const unsigned char *p, int s) {
    const int r0 = rowSum3(p - 2), ru = rowSum3(p - s - 2), rd = rowSum3(p + s - 2);
    const int c0 = colSum3(p, s), cl = colSum3(p - 1, s), cr = colSum3(p + 1, s);
    return std::max({ru - r0, rd - r0, cl - c0, cr - c0});
}

void windowMinMax(const unsigned char *p, int s, int &m, int &M) {
    m = 255;
    M = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const int v = p[dy * s + dx];
            m = std::min(m, v);
            M = std::max(M, v);
        }
}

inline void lower(unsigned char &b, int v) {
    if (v < b) b = static_cast<unsigned char>(v);
}
inline void raise(unsigned char &b, int v) {
    if (v > b) b = static_cast<unsigned char>(v);
}

// The scan range of the maps: rows and columns 2 .. side - 5, none for a side of 6 or less.
template <typename Fn>
void forScanRange(int w, int h, Fn fn) {
    if (w <= 6 || h <= 6) return;
    for (int y = 2; y <= h - 5; ++y)
        for (int x = 2; x <= w - 5; ++x) fn(x, y);
}

// One spreading pass: the cross (pixel, east, north, west, south) of the working copies gives m
// and M, which lower the min map and raise the max map at the pixel and its four diagonals.
// Averaged passes take the mean of the cross neighbours halfway in.
void spreadPass(unsigned char *block, long long n, int s, int w, int h, bool both, bool averaged) {
    unsigned char *mn = block + cdedge::kMin * n, *mnw = block + cdedge::kMinWork * n;
    unsigned char *mx = block + cdedge::kMax * n, *mxw = block + cdedge::kMaxWork * n;
    std::memcpy(mnw, mn, static_cast<size_t>(n));
    std::memcpy(mxw, mx, static_cast<size_t>(n));
    const long long cross[4] = {1, -s, -1, s};
    const long long diagonal[4] = {1 - s, -1 - s, -1 + s, 1 + s};
    forScanRange(w, h, [&](int x, int y) {
        const long long i = static_cast<long long>(y) * s + x;
        int m = mnw[i], M = mxw[i], sm = 0, sM = 0;
        for (long long d : cross) {
            m = std::min<int>(m, mnw[i + d]);
            M = std::max<int>(M, mxw[i + d]);
            sm += mnw[i + d];
            sM += mxw[i + d];
        }
        if (averaged) {
            m = (sm / 4 + m) / 2;
            M = (sM / 4 + M) / 2;
        }
        lower(mn[i], m);
        for (long long d : diagonal) lower(mn[i + d], m);
        if (!both) return;
        raise(mx[i], M);
        for (long long d : diagonal) raise(mx[i + d], M);
    });
}

// Evens out the max map between pixels whose input grays lie within 16 of each other, two and
// three pixels apart along rows and columns: both take the lower of their working bytes.
void equalise(unsigned char *block, long long n, const unsigned char *gray, int s, int w, int h) {
    if (w <= 12 || h <= 12) return;
    unsigned char *mx = block + cdedge::kMax * n, *mxw = block + cdedge::kMaxWork * n;
    std::memcpy(block + cdedge::kMinWork * n, block + cdedge::kMin * n, static_cast<size_t>(n));
    std::memcpy(mxw, mx, static_cast<size_t>(n));
    const long long near[8] = {-2, -3, 2, 3, -2LL * s, -3LL * s, 2LL * s, 3LL * s};
    for (int y = 6; y <= h - 7; ++y)
        for (int x = 6; x <= w - 7; ++x) {
            const long long i = static_cast<long long>(y) * s + x;
            for (long long d : near) {
                if (std::abs(gray[i + d] - gray[i]) > 16) continue;
                if (mxw[i] < mxw[i + d])
                    mx[i + d] = mxw[i];
                else
                    mx[i] = mxw[i + d];
            }
        }
}

// A plane's outlines traced, kept or set back, into out (bpl x height, filled with 255 first);
// codes holds kCdTraceCodes bytes. The plane is left as a trace image.
void featContour(unsigned char *bw, int bpl, int height, int limit, unsigned char *codes,
                 unsigned char *out) {
    const long long n = static_cast<long long>(bpl) * height;
    std::memset(out, 255, static_cast<size_t>(n));
    if (bpl < 3 || height < 3) return;
    cdtrace::prepare(bw, bpl, bpl, height, 1);
    cdtrace::forEach(bw, bpl, bpl, height, codes, [&](const cdtrace::Outline &o) {
        if (o.moves < 5) return true;
        cdtrace::paint(out, bpl, bpl, height, o, codes, 0);
        const int ex = o.box.right - o.box.left, ey = o.box.bottom - o.box.top;
        const bool keep = o.moves > limit ? ex >= 2 && ey >= 2 : ex >= 3 && ey >= 3;
        if (!keep) cdtrace::paint(out, bpl, bpl, height, o, codes, 255);
        return true;
    });
}

// The strong-edge outlines of gray (equalised in place) into out; codes and scratch are
// preallocated (kCdTraceCodes and bpl x height bytes).
void quadEdge(unsigned char *gray, unsigned char *out, int bpl, int height, int level,
              unsigned char *codes, unsigned char *scratch) {
    LH_Equalizer(gray, bpl, height, 1, 90, 1, 160);
    const long long n = static_cast<long long>(bpl) * height;
    std::memset(out, 0, static_cast<size_t>(n));
    const int s = bpl;
    auto rowSum = [&](const unsigned char *p, int from, int to) {
        int sum = 0;
        for (int d = from; d <= to; ++d) sum += p[d];
        return sum;
    };
    auto colSum = [&](const unsigned char *p, int from, int to) {
        int sum = 0;
        for (int d = from; d <= to; ++d) sum += p[static_cast<long long>(d) * s];
        return sum;
    };
    forScanRange(bpl, height, [&](int x, int y) {
        const unsigned char *p = gray + static_cast<long long>(y) * s + x;
        // The three-pixel measure, as the maps take it.
        const int k = leftValley(p, s);
        // Five-pixel sums: rows over x - 2 .. x + 2, columns over y - 2 .. y + 2.
        const int f0 = rowSum(p, -2, 2), fu = rowSum(p - s, -2, 2), fd = rowSum(p + s, -2, 2);
        const int g0 = colSum(p, -2, 2), gl = colSum(p - 1, -2, 2), gr = colSum(p + 1, -2, 2);
        const int f = std::max({fd - f0, fu - f0, gl - g0, gr - g0});
        unsigned char &o = out[static_cast<long long>(y) * s + x];
        if ((f > 33 && k > 23) || k > 31) o = k >= 53 - level ? 3 : 1;
    });
    // Only the darker side of an edge stays.
    forScanRange(bpl, height, [&](int x, int y) {
        const long long i = static_cast<long long>(y) * s + x;
        if (!out[i]) return;
        int m = 0, M = 0;
        windowMinMax(gray + i, s, m, M);
        if (static_cast<long long>(gray[i]) * 100 >= static_cast<long long>(m + M) * 51) out[i] = 0;
    });
    for (long long i = 0; i < n; ++i) out[i] = out[i] == 3 ? 0 : 255;
    featContour(out, bpl, height, 16, codes, scratch);
    std::memcpy(out, scratch, static_cast<size_t>(n));
}

// The code buffer of the tracer on the process heap.
long long heapCodeBytes(const CdImage *im) {
    return std::max<long long>(cdimg::byteSize(im), kCdTraceCodes);
}

// Black (nonzero in a trace image) pixels inside a box of a plane.
long long blackInside(const unsigned char *p, int bpl, const CdRect &b) {
    long long n = 0;
    for (int y = b.top; y <= b.bottom; ++y)
        for (int x = b.left; x <= b.right; ++x) n += p[static_cast<long long>(y) * bpl + x] != 0;
    return n;
}

}  // namespace

namespace cdedge {

void buildMaps(int mode, const CdImage *gray, const unsigned char *work, int threshold, int passes,
               unsigned char *block) {
    const int s = gray->bytesPerLine, w = gray->width, h = gray->height;
    const long long n = cdimg::byteSize(gray);
    unsigned char *mn = block + kMin * n, *mx = block + kMax * n;
    std::memset(mn, 255, static_cast<size_t>(n));
    std::memset(mx, 0, static_cast<size_t>(n));
    long long offsets[8];
    int k = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if (dx || dy) offsets[k++] = static_cast<long long>(dy) * s + dx;
    forScanRange(w, h, [&](int x, int y) {
        const long long i = static_cast<long long>(y) * s + x;
        if (leftValley(work + i, s) < threshold) return;
        int m = 0, M = 0;
        windowMinMax(work + i, s, m, M);
        for (long long d : offsets) {
            lower(mn[i + d], m);
            raise(mx[i + d], M);
        }
    });
    passes = std::max(passes, 0);
    for (int p = 0; p < passes; ++p) spreadPass(block, n, s, w, h, mode != 0 || p < 4, mode != 0);
    if (mode > 0) equalise(block, n, gray->pixels, s, w, h);
    borderRows(mn, s, w, h);
    borderRows(mx, s, w, h);
}

}  // namespace cdedge

extern "C" {

void CDimg_IEdgeBW(int mode, const CdImage *input, CdImage *output, int threshold, int passes,
                   int level, int darkHalfPercent) {
    if (!cdimg::usable(output, 1)) return;
    std::memset(output->pixels, 255, static_cast<size_t>(cdimg::byteSize(output)));
    if (!cdimg::usable(input, 1) || input->bitsPerPixel != 8 ||
        output->bytesPerLine != input->bytesPerLine || output->height != input->height)
        return;
    const int s = input->bytesPerLine, w = input->width, h = input->height;
    const long long n = cdimg::byteSize(input);
    HeapBlock maps(4 * n);
    if (!maps) return;
    const unsigned char *work = input->pixels;
    HeapBlock smooth(mode != 0 ? n : 0);
    if (mode != 0) {
        if (!smooth) return;
        // Each inner pixel the mean of itself and its four neighbours; the border as it was.
        std::memcpy(smooth.get(), input->pixels, static_cast<size_t>(n));
        for (int y = 1; y < h - 1; ++y)
            for (int x = 1; x < w - 1; ++x) {
                const unsigned char *p = input->pixels + static_cast<long long>(y) * s + x;
                smooth.get()[static_cast<long long>(y) * s + x] =
                    static_cast<unsigned char>((p[0] + p[-1] + p[1] + p[-s] + p[s]) / 5);
            }
        work = smooth.get();
    }
    cdedge::buildMaps(mode, input, work, threshold, passes, maps.get());
    const unsigned char *mn = maps.get() + cdedge::kMin * n, *mx = maps.get() + cdedge::kMax * n;
    const long long k = static_cast<long long>(std::clamp(level, -1000000, 1000000)) * 128 / 100;
    long long hist[256] = {}, count = 0;
    forScanRange(w, h, [&](int x, int y) {
        const long long i = static_cast<long long>(y) * s + x;
        if (mn[i] > mx[i]) return;
        const int g = input->pixels[i];
        if (g <= cdthr::blend(k, mn[i], mx[i])) {
            output->pixels[i] = 0;
            ++hist[g];
            ++count;
        }
    });
    const long long limit =
        static_cast<long long>(std::clamp(darkHalfPercent, -1000000, 1000000)) * count / 200;
    const int j = cdthr::firstLevelOver(hist, limit, 128);
    if (j < 0 || j > 90) return;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const long long i = static_cast<long long>(y) * s + x;
            if (input->pixels[i] <= j) output->pixels[i] = 0;
        }
}

void Get_QuadEdge_forBOX(unsigned char *gray, unsigned char *out, int bpl, int height, int level) {
    if (!out || !planeFits(gray, bpl, height)) return;
    const long long n = static_cast<long long>(bpl) * height;
    cdimg::ArenaBlock codes(kCdTraceCodes), scratch(n);
    if (!codes || !scratch) {
        std::memset(out, 255, static_cast<size_t>(n));
        return;
    }
    quadEdge(gray, out, bpl, height, level, codes.get(), scratch.get());
}

void Edge_Binary(int level, int percent, unsigned char *gray, int bpl, int height) {
    if (!planeFits(gray, bpl, height)) return;
    const long long n = static_cast<long long>(bpl) * height;
    cdimg::ArenaBlock edge(n), codes(kCdTraceCodes), scratch(n);
    if (!edge || !codes || !scratch) {
        std::memset(gray, 255, static_cast<size_t>(n));
        return;
    }
    quadEdge(gray, edge.get(), bpl, height, level, codes.get(), scratch.get());
    long long hist[256];
    const long long region = cdimg::centreQuarterHistogram(gray, bpl, height, hist);
    const long long limit =
        region * (2 * static_cast<long long>(std::clamp(percent, -1000000, 1000000)) + 11) / 200;
    int j = cdthr::firstLevelOver(hist, limit, 256);
    if (j < 0) j = 256;
    for (long long i = 0; i < n; ++i) gray[i] = gray[i] > j && edge.get()[i] != 0 ? 255 : 0;
}

int feat_contour(unsigned char *bw, int bpl, int height, int limit) {
    if (!planeFits(bw, bpl, height)) return OCR_FAILED;
    const long long n = static_cast<long long>(bpl) * height;
    cdimg::ArenaBlock codes(kCdTraceCodes), out(n);
    if (!codes || !out) return OCR_FAILED;
    featContour(bw, bpl, height, limit, codes.get(), out.get());
    std::memcpy(bw, out.get(), static_cast<size_t>(n));
    return OCR_OK;
}

void Get_MaxValidArea(const unsigned char *pixels, int stride, int *left, int *top, int *right,
                      int *bottom) {
    if (!pixels || !left || !top || !right || !bottom || stride <= 0) return;
    const int l = *left, t = *top, r = *right, b = *bottom;
    if (l < 0 || t < 0 || l > r || t > b || r >= stride) return;
    // A white frame of one pixel around the rectangle's rows.
    const long long W = static_cast<long long>(r) - l + 3, H = static_cast<long long>(b) - t + 3;
    if (W * H > INT_MAX) return;
    cdimg::ArenaBlock plane(W * H), codes(kCdTraceCodes);
    if (!plane || !codes) return;
    unsigned char *p = plane.get();
    std::memset(p, 255, static_cast<size_t>(W * H));
    for (int y = t; y <= b; ++y)
        std::memcpy(p + (y - t + 1) * W + 1, pixels + static_cast<long long>(y) * stride + l,
                    static_cast<size_t>(r - l + 1));
    const int pw = static_cast<int>(W), ph = static_cast<int>(H);
    cdtrace::prepare(p, pw, pw, ph, 1);
    CdRect u{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    cdtrace::forEach(p, pw, pw, ph, codes.get(), [&](const cdtrace::Outline &o) {
        if (o.box.right - o.box.left > W / 3 && o.box.bottom - o.box.top >= 1) {
            u.left = std::min(u.left, o.box.left);
            u.top = std::min(u.top, o.box.top);
            u.right = std::max(u.right, o.box.right);
            u.bottom = std::max(u.bottom, o.box.bottom);
        }
        return true;
    });
    if (u.left > u.right) return;
    *left = u.left + l - 1;
    *right = u.right + l - 1;
    *top = u.top + t - 1;
    *bottom = u.bottom + t - 1;
}

int stdGet_MaxBlock(CdImage *bw) {
    if (!cdimg::usable(bw, 1) || bw->width < 3 || bw->height < 3) return 0;
    HeapBlock codes(heapCodeBytes(bw));
    if (!codes) return 0;
    unsigned char *p = bw->pixels;
    const int bpl = bw->bytesPerLine, w = bw->width, h = bw->height;
    cdtrace::prepare(p, bpl, w, h, 1);
    bool found = false;
    CdRect best{};
    long long bestArea = -1;
    cdtrace::forEach(p, bpl, w, h, codes.get(), [&](const cdtrace::Outline &o) {
        if (o.hole || o.moves < 4) return true;
        const long long area =
            static_cast<long long>(o.box.right - o.box.left) * (o.box.bottom - o.box.top);
        if (area > bestArea) {
            bestArea = area;
            best = o.box;
            found = true;
        }
        return true;
    });
    const long long black = found ? blackInside(p, bpl, best) : 0;
    cdtrace::restore(p, cdimg::byteSize(bw));
    return static_cast<int>(std::min<long long>(black, INT_MAX));
}

int Contour_Anchor(CdImage *bw, CdRect *rects) {
    if (!rects || !cdimg::usable(bw, 1) || bw->width < 3 || bw->height < 3) return 0;
    HeapBlock codes(heapCodeBytes(bw));
    if (!codes) return 0;
    unsigned char *p = bw->pixels;
    const int bpl = bw->bytesPerLine, w = bw->width, h = bw->height;
    cdtrace::prepare(p, bpl, w, h, 1);
    int count = 0;
    cdtrace::forEach(p, bpl, w, h, codes.get(), [&](const cdtrace::Outline &o) {
        if (count >= 100) return false;
        if (o.hole || o.moves < 81) return true;
        const CdRect &b = o.box;
        const bool centreAcross = b.left >= w / 5 && b.right <= 4 * w / 5;
        const bool centreDown = b.top >= h / 5 && b.bottom <= 4 * h / 5;
        if (centreAcross || centreDown || b.right - b.left < 20 || b.bottom - b.top < 20)
            return true;
        const long long cells =
            static_cast<long long>(b.right - b.left + 1) * (b.bottom - b.top + 1);
        if (blackInside(p, bpl, b) >= cells / 2) rects[count++] = b;
        return true;
    });
    cdtrace::restore(p, cdimg::byteSize(bw));
    return count;
}

}  // extern "C"
