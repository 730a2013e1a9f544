// Block extraction by contours. Each operation builds a trace image (with a one-pixel margin, or
// with its outermost rows and columns cleared), marks runs, and traces every flagged pixel once;
// the trace image doubles as the visited set.
#include "ocr/cardvision/analysis/contour_block.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "ocr/cardvision/analysis/contour_trace.h"
#include "ocr/cardvision/analysis/mem_mana.h"

namespace {

constexpr unsigned char kRunFlags = 0xF0;

bool usable(const CdImage *im) {
    return im && im->pixels && im->width > 0 && im->height > 0 && im->bytesPerLine >= im->width;
}

// Arena block of n bytes for n computed in 64 bits; null when it cannot be had.
template <typename T>
T *arenaArray(long long count) {
    long long bytes = count * static_cast<long long>(sizeof(T));
    if (count <= 0 || bytes > INT_MAX) return nullptr;
    return static_cast<T *>(Mallok(static_cast<int>(bytes)));
}

// Frees every non-null block it holds when it goes out of scope.
struct ArenaBlocks {
    void *held[4] = {};
    ~ArenaBlocks() {
        for (void *p : held) {
            if (p) Mpree(p);
        }
    }
};

// The byte that run marking gives an object pixel from which of its four neighbours are
// background: left and right ends of a horizontal run, top and bottom ends of a vertical one.
constexpr unsigned char runByte(bool object, bool leftBg, bool topBg, bool rightBg, bool bottomBg) {
    return object ? static_cast<unsigned char>(1 | leftBg << 4 | topBg << 5 | rightBg << 6 |
                                               bottomBg << 7)
                  : 0;
}

// One trace row from source row src (black 0 is object) and the source rows above and below it,
// which are the all-white row outside the image. The margin around the row is background.
void traceRow(const unsigned char *above, const unsigned char *src, const unsigned char *below,
              int width, unsigned char *dst) {
    dst[0] = 0;
    dst[width + 1] = 0;
    unsigned char *out = dst + 1;
    auto edge = [&](int x) {
        out[x] = runByte(src[x] == 0, x == 0 || src[x - 1] != 0, above[x] != 0,
                         x == width - 1 || src[x + 1] != 0, below[x] != 0);
    };
    edge(0);
    // Branch-free across the row's inside, so that the compiler can vectorise it.
    for (int x = 1; x < width - 1; ++x) {
        const unsigned flags = 1u | unsigned{src[x - 1] != 0} << 4 | unsigned{above[x] != 0} << 5 |
                               unsigned{src[x + 1] != 0} << 6 | unsigned{below[x] != 0} << 7;
        out[x] = static_cast<unsigned char>(src[x] == 0 ? flags : 0u);
    }
    if (width > 1) edge(width - 1);
}

// A trace image of bw with a one-pixel margin: black pixels are objects, their run ends marked,
// byte for byte what cdMarkRuns gives on the unmarked image, in one pass along the rows.
unsigned char *marginTrace(const CdImage *bw, int *tw) {
    const int w = bw->width + 2;
    const int h = bw->height + 2;
    auto *t = arenaArray<unsigned char>(static_cast<long long>(w) * h);
    auto *white = t ? arenaArray<unsigned char>(bw->width) : nullptr;
    if (!white) {
        if (t) Mpree(t);
        return nullptr;
    }
    std::memset(white, 0xFF, static_cast<size_t>(bw->width));
    std::memset(t, 0, static_cast<size_t>(w));
    std::memset(t + static_cast<long>(h - 1) * w, 0, static_cast<size_t>(w));
    const long bpl = bw->bytesPerLine;
    for (int y = 0; y < bw->height; ++y) {
        const unsigned char *src = bw->pixels + y * bpl;
        const unsigned char *above = y > 0 ? src - bpl : white;
        const unsigned char *below = y + 1 < bw->height ? src + bpl : white;
        traceRow(above, src, below, bw->width, t + static_cast<long>(y + 1) * w);
    }
    Mpree(white);
    cdSetTracePosi(w);
    *tw = w;
    return t;
}

unsigned char *codeBuffer(long long imageBytes) {
    return arenaArray<unsigned char>(std::max<long long>(imageBytes, kCdTraceCodes));
}

// The margin trace image of bw and a code buffer for it, held by work. False when the arena
// cannot give them.
struct Traced {
    unsigned char *t = nullptr;
    unsigned char *codes = nullptr;
    int tw = 0;
    int th = 0;
};

bool prepareTrace(const CdImage *bw, ArenaBlocks &work, Traced *out) {
    out->t = marginTrace(bw, &out->tw);
    work.held[0] = out->t;
    out->th = bw->height + 2;
    out->codes = out->t ? codeBuffer(static_cast<long long>(out->tw) * out->th) : nullptr;
    work.held[1] = out->codes;
    return out->t && out->codes;
}

// The first column from x on whose byte carries a run flag, or width. Skips eight bytes at a
// time: most of a trace image is background or already traced.
int nextFlagged(const unsigned char *row, int x, int width) {
    constexpr uint64_t kFlagsInWord = 0x0101010101010101ull * kRunFlags;
    for (; x + 8 <= width; x += 8) {
        uint64_t word;
        std::memcpy(&word, row + x, sizeof word);
        if (word & kFlagsInWord) break;
    }
    for (; x < width; ++x) {
        if (row[x] & kRunFlags) return x;
    }
    return width;
}

// The points of a traced outline: the start and the points after the first n - 1 moves.
template <typename F>
void walkOutline(int x, int y, const unsigned char *codes, int n, F visit) {
    visit(x, y);
    int moves = n <= 1 ? 0 : n - 1;
    for (int k = 0; k < moves; ++k) {
        x += Xdir_ccwtrace[codes[k]];
        y += Ydir_ccwtrace[codes[k]];
        visit(x, y);
    }
}

CdRect outlineBox(int x, int y, const unsigned char *codes, int n) {
    CdRect b{x, y, x, y};
    walkOutline(x, y, codes, n, [&b](int px, int py) {
        b.left = std::min(b.left, px);
        b.right = std::max(b.right, px);
        b.top = std::min(b.top, py);
        b.bottom = std::max(b.bottom, py);
    });
    return b;
}

// The raster scan of the box members over the margin trace image: every outer outline of at
// least minlen moves calls take(count, box, start x, start y, codes, moves) for the next slot; the
// scan stops at capacity - 2 entries. Returns the count; 0 without memory.
template <typename Take>
int boxScan(CdImage *bw, int minlen, int capacity, Take take) {
    if (!usable(bw) || capacity <= 2) return 0;
    ArenaBlocks work;
    Traced tr;
    if (!prepareTrace(bw, work, &tr)) return 0;
    int count = 0;
    for (int cy = 0; cy < tr.th; ++cy) {
        unsigned char *row = tr.t + static_cast<long>(cy) * tr.tw;
        for (int cx = 0; cx < tr.tw; ++cx) {
            cx = nextFlagged(row, cx, tr.tw);
            if (cx >= tr.tw) break;
            int hole = 0;
            const int n = Get_CCWtrace(row + cx, tr.codes, &hole);
            if (n == 0 || n < minlen || hole) continue;
            take(count, outlineBox(cx - 1, cy - 1, tr.codes, n), cx - 1, cy - 1, tr.codes, n);
            if (++count >= capacity - 2) return count;
        }
    }
    return count;
}

// Character-count estimate of a component whose box is more than twice as wide as high.
int charEstimate(const CdImage *bw, const CdRect &b) {
    int boxW = b.right - b.left + 1;
    int boxH = b.bottom - b.top + 1;
    if (!(b.right - b.left > 2 * (b.bottom - b.top))) return 1;
    int est = boxW / boxH;
    int rows = 0;
    for (int y = b.top; y <= b.bottom; ++y) {
        const unsigned char *row = bw->pixels + static_cast<long>(y) * bw->bytesPerLine;
        int ends = 0;
        for (int x = b.left; x <= b.right; ++x) {
            // The pixel right of the image's last column counts as white.
            bool nextWhite = x + 1 >= bw->width || row[x + 1] != 0;
            if (row[x] == 0 && nextWhite) ++ends;
        }
        if (ends > est && ends > 2) ++rows;
    }
    if (rows < 3 || rows < (b.bottom - b.top) * 4 / 10) return 1;
    return est;
}

void addComponent(const CdImage *bw, SegBlock *blocks, int *count, const CdRect &box,
                  const unsigned char *codes, int n, int sx, int sy, short *top, short *bottom) {
    const int j = *count;
    SegBlock &head = blocks[j];
    std::memset(&head, 0, sizeof head);
    head.state = 0;
    head.mergeNum = 1;
    head.charNum = 1;
    head.ownBox = box;
    head.box = box;
    head.traceHeight = box.bottom - box.top + 1;
    head.width = box.right - box.left + 1;

    for (int c = box.left; c <= box.right; ++c) bottom[c] = 0;
    walkOutline(sx, sy, codes, n, [&](int px, int py) {
        if (bottom[px] == 0) {
            top[px] = bottom[px] = static_cast<short>(py);
        } else {
            top[px] = std::min<short>(top[px], static_cast<short>(py));
            bottom[px] = std::max<short>(bottom[px], static_cast<short>(py));
        }
    });
    int e = 1;
    if (head.width > 0) {
        int most = 0;
        for (int c = box.left; c <= box.right; ++c) most = std::max(most, bottom[c] - top[c]);
        e = 1 + most;
    }
    head.traceHeight = e;
    int est = charEstimate(bw, box);
    head.charNum = est;

    int pieces = std::min((head.width + e / 2) / e, 4);
    if (pieces <= 1) {
        head.charNum = est;
        head.blockNo = j;
        head.frontBox = head.rearBox = head.box;
        head.next = head.prev = nullptr;
        head.last = &head;
        head.height = e;
        *count = j + 1;
        return;
    }
    const int pw = head.width / pieces;
    for (int i = 0; i < pieces; ++i) {
        SegBlock &rec = blocks[j + i];
        if (i > 0) std::memset(&rec, 0, sizeof rec);
        int x0 = box.left + i * pw;
        int x1 = i == pieces - 1 ? box.right : box.left + (i + 1) * pw;
        CdRect pb{x0, top[x0], x1, bottom[x0]};
        for (int c = x0; c <= x1; ++c) {
            pb.top = std::min<int>(pb.top, top[c]);
            pb.bottom = std::max<int>(pb.bottom, bottom[c]);
        }
        rec.blockNo = j + i;
        rec.ownBox = rec.frontBox = pb;
        rec.width = x1 - x0 + 1;
        rec.height = e;
        rec.last = &rec;
        rec.charNum = est;
        if (i == 0) {
            rec.state = 0;
            rec.prev = nullptr;
        } else {
            rec.box = rec.rearBox = pb;
            rec.state = 1;
            rec.prev = &blocks[j + i - 1];
            rec.next = nullptr;
            blocks[j + i - 1].next = &rec;
        }
    }
    head.last = &blocks[j + pieces - 1];
    head.rearBox = blocks[j + pieces - 1].ownBox;
    head.width = box.right - box.left + 1;
    *count = j + pieces;
}

}  // namespace

extern "C" {

int Contour_SegBlock(CdImage *bw, SegBlock *blocks, int minlen, int capacity) {
    if (!usable(bw) || !blocks || capacity <= 20) return 0;
    ArenaBlocks work;
    Traced tr;
    bool ok = prepareTrace(bw, work, &tr);
    auto *top = ok ? arenaArray<short>(bw->width + 2) : nullptr;
    work.held[2] = top;
    auto *bottom = top ? arenaArray<short>(bw->width + 2) : nullptr;
    work.held[3] = bottom;
    if (!bottom) return 0;
    unsigned char *t = tr.t;
    unsigned char *codes = tr.codes;
    const int tw = tr.tw;
    const int th = tr.th;
    if (bw->height > SHRT_MAX - 2) return 0;

    int count = 0;
    for (int cx = 0; cx < tw; ++cx) {
        for (int cy = 0; cy < th; ++cy) {
            unsigned char *p = t + static_cast<long>(cy) * tw + cx;
            if (!(*p & kRunFlags)) continue;
            if (count >= capacity - 20) return count;
            int hole = 0;
            int n = Get_CCWtrace(p, codes, &hole);
            if (n == 0 || n < minlen || hole) continue;
            CdRect box = outlineBox(cx - 1, cy - 1, codes, n);
            addComponent(bw, blocks, &count, box, codes, n, cx - 1, cy - 1, top, bottom);
        }
    }
    return count;
}

int Contour_bRect(CdImage *bw, CdRect *boxes, int minlen, int capacity) {
    if (!boxes) return 0;
    return boxScan(bw, minlen, capacity,
                   [&](int count, const CdRect &box, int, int, const unsigned char *, int) {
                       boxes[count] = box;
                   });
}

int Contour_RtCheck(CdImage *bw, CdContourRecord *records, int minlen, int capacity) {
    if (!records || !usable(bw)) return 0;
    // The column profile of the current outline: its highest and lowest row in every column.
    const long long cols = static_cast<long long>(bw->width) + 2;
    ArenaBlocks work;
    auto *top = arenaArray<int>(cols);
    work.held[0] = top;
    auto *bottom = top ? arenaArray<int>(cols) : nullptr;
    work.held[1] = bottom;
    if (!bottom) return 0;
    auto clamp16 = [](int v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); };
    return boxScan(
        bw, minlen, capacity,
        [&](int count, const CdRect &box, int x, int y, const unsigned char *codes, int n) {
            CdContourRecord &r = records[count];
            r = CdContourRecord{
                0, 0, clamp16(box.left), clamp16(box.top), clamp16(box.right), clamp16(box.bottom)};
            const int bh = box.bottom - box.top + 1, bwid = box.right - box.left + 1;
            if (bh <= 9 || 2 * bwid < 3 * bh) return;
            for (int c = box.left; c <= box.right; ++c) {
                top[c + 1] = INT_MAX;
                bottom[c + 1] = INT_MIN;
            }
            walkOutline(x, y, codes, n, [&](int px, int py) {
                top[px + 1] = std::min(top[px + 1], py);
                bottom[px + 1] = std::max(bottom[px + 1], py);
            });
            int span = 0;
            for (int c = box.left; c <= box.right; ++c)
                if (bottom[c + 1] >= top[c + 1]) span = std::max(span, bottom[c + 1] - top[c + 1]);
            r.height = clamp16(span + 1);
        });
}

int xyComponent_Bycontour(unsigned char *bw, int width, int height) {
    if (!bw || width <= 0 || height <= 0) return 0;
    const long long total = static_cast<long long>(width) * height;
    for (long long i = 0; i < total; ++i) bw[i] = bw[i] == 0;
    for (int x = 0; x < width; ++x) {
        bw[x] = 0;
        bw[(height - 1) * static_cast<long long>(width) + x] = 0;
    }
    for (int y = 0; y < height; ++y) {
        bw[y * static_cast<long long>(width)] = 0;
        bw[y * static_cast<long long>(width) + width - 1] = 0;
    }
    cdMarkRuns(bw, width, width, height);
    cdSetTracePosi(width);
    auto *codes = codeBuffer(2 * total);
    long long across = 0;
    long long upDown = 0;
    if (codes) {
        for (long long i = 0; i < total; ++i) {
            if (!(bw[i] & kRunFlags)) continue;
            int n = Get_CCWtrace(bw + i, codes, nullptr);
            if (n <= 160) continue;
            for (int k = 0; k < n; ++k) {
                if (codes[k] != 2 && codes[k] != 6) ++across;
                if (codes[k] != 0 && codes[k] != 4) ++upDown;
            }
        }
        Mpree(codes);
    }
    if (upDown == 0) upDown = 1;
    for (long long i = 0; i < total; ++i) bw[i] = bw[i] ? 0 : 255;
    if (!codes) return 0;
    long long r = across - upDown;
    return static_cast<int>(std::clamp<long long>(r, INT_MIN, INT_MAX));
}

int Contour_AllRect(CdImage *image, ContourItem *items, int capacity, int minlen,
                    unsigned char *codes, int codeCapacity, int type) {
    if (!usable(image) || !items || capacity <= 0) return 0;
    const int w = image->width;
    const int h = image->height;
    const int bpl = image->bytesPerLine;
    auto *chain = arenaArray<unsigned char>(kCdTraceCodes);
    if (!chain) return 0;
    unsigned char *px = image->pixels;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            bool inner = x >= 2 && y >= 2 && x < w - 2 && y < h - 2;
            px[static_cast<long>(y) * bpl + x] = inner && px[static_cast<long>(y) * bpl + x] == 0;
        }
    }
    cdMarkRuns(px, bpl, w, h);
    cdSetTracePosi(bpl);
    int count = 0;
    int used = 0;
    for (int y = 2; y < h - 2 && count < capacity; ++y) {
        for (int x = 2; x < w - 2 && count < capacity; ++x) {
            unsigned char *p = px + static_cast<long>(y) * bpl + x;
            if (!(*p & kRunFlags)) continue;
            int n = Get_CCWtrace(p, chain, nullptr);
            if (n <= minlen || n < 2) continue;
            CdRect box = outlineBox(x, y, chain, n);
            int dx = box.right - box.left;
            int dy = box.bottom - box.top;
            int least = type == 2 ? 7 : 9;
            if (dx <= least || dy <= least) continue;
            if (type == 1 && (dx > w / 5 || dy > h / 5)) continue;
            int dirs[8] = {};
            for (int k = 0; k < n; ++k) ++dirs[chain[k]];
            if (!dirs[0] || !dirs[2] || !dirs[4] || !dirs[6]) continue;
            items[count] = ContourItem{box, n, -1};
            if (codes && static_cast<long long>(used) + n <= codeCapacity) {
                std::memcpy(codes + used, chain, static_cast<size_t>(n));
                items[count].codeStart = used;
                used += n;
            }
            ++count;
        }
    }
    for (int y = 0; y < h; ++y) {
        unsigned char *row = px + static_cast<long>(y) * bpl;
        for (int x = 0; x < w; ++x) row[x] = row[x] ? 0 : 255;
    }
    Mpree(chain);
    return count;
}

int Get_RectBox(CdImage *gray, CdRect *boxes) {
    if (!usable(gray) || !boxes) return 0;
    const int bpl = gray->bytesPerLine;
    const int w = gray->width;
    const int h = gray->height;
    ArenaBlocks work;
    const long long total = static_cast<long long>(bpl) * h;
    auto *mark = arenaArray<unsigned char>(total);
    work.held[0] = mark;
    auto *codes = mark ? codeBuffer(total) : nullptr;
    work.held[1] = codes;
    if (!mark || !codes) return 0;
    std::memset(mark, 0, static_cast<size_t>(total));
    for (int y = 1; y < h - 1; ++y) {
        for (int x = 1; x < w - 1; ++x) {
            long i = static_cast<long>(y) * bpl + x;
            mark[i] = gray->pixels[i] < 160;
        }
    }
    cdMarkRuns(mark, bpl, bpl, h);
    cdSetTracePosi(bpl);
    int count = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < bpl; ++x) {
            unsigned char *p = mark + static_cast<long>(y) * bpl + x;
            if (!(*p & kRunFlags)) continue;
            int hole = 0;
            int n = Get_CCWtrace(p, codes, &hole);
            if (n <= 120 || hole) continue;
            if (count < 100) boxes[count++] = outlineBox(x, y, codes, n);
        }
    }
    return count;
}

}  // extern "C"
