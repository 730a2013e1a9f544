// Contour tracing, run marking, the stroke refinements bDistBwCheck / wDistBwCheck and the small
// operations of the same family. The tracer works on byte offsets (tracePosi) and marks pixels in
// place, so every outline is followed once and later scans skip what was traced.
#include "ocr/cardvision/analysis/contour_trace.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" {

int Xdir_ccwtrace[16] = {1, 1, 0, -1, -1, -1, 0, 1, 1, 1, 0, -1, -1, -1, 0, 1};
int Ydir_ccwtrace[16] = {0, -1, -1, -1, 0, 1, 1, 1, 0, -1, -1, -1, 0, 1, 1, 1};
unsigned char Next_ccwsp[16] = {7, 7, 1, 1, 3, 3, 5, 5, 7, 7, 1, 1, 3, 3, 5, 5};
int tracePosi[16];
int innerLoop = 0;
int checkMark_value = 0;
int checkMark_num = 0;
int Mark_bpl = 0;
int pand_sMark = 0;
int pand_tMark = 0;

}  // extern "C"

namespace {

constexpr int kMaxMoves = 100000;
constexpr unsigned char kVisited = 8;
constexpr unsigned char kRunLeft = 0x10;
constexpr unsigned char kRunTop = 0x20;
constexpr unsigned char kRunRight = 0x40;
constexpr int kFar = 120;

int firstSearchCode(unsigned char v) {
    if (v & kRunLeft) return Next_ccwsp[6];
    if (v & kRunTop) return Next_ccwsp[4];
    if (v & kRunRight) return Next_ccwsp[2];
    return Next_ccwsp[0];
}

// The first of the seven codes from s on that leads to an object neighbour, or -1.
int nextCode(const unsigned char *at, int s) {
    for (int k = 0; k < 7; ++k) {
        if (at[tracePosi[s + k]] > 7) return (s + k) & 7;
    }
    return -1;
}

int turnSum(const unsigned char *codes, int n) {
    int sum = 0;
    for (int k = 0; k < n; ++k) {
        int d = codes[k + 1] - codes[k];
        if (d < -3) d += 8;
        if (d > 4) d -= 8;
        sum += d;
    }
    return sum;
}

void widen(CdRect *box, int x, int y) {
    box->left = std::min(box->left, x);
    box->right = std::max(box->right, x);
    box->top = std::min(box->top, y);
    box->bottom = std::max(box->bottom, y);
}

int trace(unsigned char *start, unsigned char *codes, int *hole, CdRect *box, bool limited) {
    if (hole) *hole = 0;
    if (!codes) return 0;
    int s = firstSearchCode(*start);
    *start = kVisited;
    int first = nextCode(start, s);
    if (first < 0) return 1;
    codes[0] = static_cast<unsigned char>(first);
    int n = 1;
    int dir = first;
    unsigned char *cur = start;
    int x = box ? box->left : 0;
    int y = box ? box->top : 0;
    for (;;) {
        cur += tracePosi[dir];
        *cur = kVisited;
        if (box) {
            x += Xdir_ccwtrace[dir];
            y += Ydir_ccwtrace[dir];
            widen(box, x, y);
        }
        int code = nextCode(cur, Next_ccwsp[dir]);
        if (code < 0) code = (dir + 4) & 7;  // the pixel just left is always an object
        if (cur == start && code == first) {
            codes[n] = static_cast<unsigned char>(code);
            break;
        }
        if (limited && n >= kMaxMoves) return 0;
        codes[n++] = static_cast<unsigned char>(code);
        dir = code;
    }
    if (turnSum(codes, n) < 0 && hole) *hole = 1;
    return n;
}

enum class Grow { BlackRow, BlackColumn, White };

// What a refinement scan looks for and writes: a run is a line of pixels of runValue (black 0,
// white 255), and a pixel near enough to a run and close enough to its level gets mark. Along rows
// the marks never make new runs, so every row is decided by its original runs alone.
template <Grow G>
struct GrowRule {
    static constexpr bool white = G == Grow::White;
    static constexpr unsigned char runValue = white ? 255 : 0;
    static constexpr unsigned char mark = white ? 254 : 1;
    // A run's level: the darkest (black) or brightest (white) gray value of its pixels.
    static unsigned char joinLevel(unsigned char level, unsigned char g) {
        return white ? std::min(level, g) : std::max(level, g);
    }
    // Whether a gray value is close enough to a run of this level to be grown (black:
    // g <= level + 5, white: g > level + 1), written so that it stays in bytes.
    static bool close(unsigned char level, unsigned char g) {
        return white ? static_cast<unsigned char>(g > 1 ? g - 1 : 0) > level
                     : static_cast<unsigned char>(g > 5 ? g - 5 : 0) <= level;
    }
};

// One step of a scan over many lines at once: each line keeps its distance from the last run
// (capped at kFar), the level of that run and whether the pixel before was a run pixel. The black
// column scan turns marked (1) or near pixels black without counting them as black in the same
// scan; the black row scan marks near pixels 1, the white scans 254.
// Branch-free, so that the compiler runs it over many columns at once.
template <Grow G>
[[gnu::always_inline]] inline void columnStep(
    unsigned char *__restrict b, const unsigned char *__restrict g, unsigned char *__restrict dist,
    unsigned char *__restrict level, unsigned char *__restrict inRun, int n, unsigned char reach) {
    using R = GrowRule<G>;
    for (int k = 0; k < n; ++k) {
        const unsigned char bv = b[k], gv = g[k], lv = level[k], dv = dist[k];
        const bool run = bv == R::runValue;
        const unsigned char d1 = static_cast<unsigned char>(dv + (dv < kFar));
        const bool near = (d1 <= reach) & R::close(lv, gv);
        unsigned char grown;
        if constexpr (G == Grow::BlackColumn) {
            grown = ((bv == 1) | near) ? 0 : bv;
        } else {
            grown = near ? R::mark : bv;
        }
        const unsigned char joined = inRun[k] ? R::joinLevel(lv, gv) : gv;
        b[k] = run ? bv : grown;
        level[k] = run ? joined : lv;
        dist[k] = run ? 0 : d1;
        inRun[k] = run;
    }
}

// Columns are scanned in strips walked row by row, so that the scans read memory in order; each
// column keeps its own state, so the result is that of one column after the other.
template <Grow G>
void growColumns(const CdImage *gray, CdImage *bw, int reach) {
    constexpr int kStrip = 128;
    const int h = gray->height;
    // Distances run from 1 to kFar past a run, so a reach outside [0, kFar] acts as its bound.
    const auto r = static_cast<unsigned char>(std::clamp(reach, 0, kFar));
    for (int x0 = 0; x0 < gray->width; x0 += kStrip) {
        const int n = std::min(kStrip, gray->width - x0);
        for (int pass = 0; pass < 2; ++pass) {
            unsigned char dist[kStrip], level[kStrip], inRun[kStrip];
            std::memset(dist, kFar, sizeof dist);
            std::memset(level, 0, sizeof level);
            std::memset(inRun, 0, sizeof inRun);
            for (int i = 0; i < h; ++i) {
                const int y = pass == 0 ? i : h - 1 - i;
                unsigned char *b = bw->pixels + static_cast<long>(y) * bw->bytesPerLine + x0;
                const unsigned char *g =
                    gray->pixels + static_cast<long>(y) * gray->bytesPerLine + x0;
                columnStep<G>(b, g, dist, level, inRun, n, r);
            }
        }
    }
}

// Sixteen rows are scanned at once, as sixteen lanes: the band is turned on its side in blocks of
// 16 x 16 pixels, so that the pixels of one column of the band lie side by side, scanned with the
// column step, and turned back. Each lane's state goes with its own row, so the result is that of
// one row after the other, left to right and then right to left.
constexpr int kBand = 16;
// Columns of the band held on its side at a time (64 KiB of stack for the pixels and gray values):
// a camera frame's rows fit whole, and then the band is turned once for both scans.
constexpr int kChunk = 2048;

#if defined(__has_builtin)
#if __has_builtin(__builtin_shufflevector)
#define CD_HAVE_SHUFFLE 1
#endif
#endif

#ifdef CD_HAVE_SHUFFLE
using Bytes16 = unsigned char __attribute__((vector_size(16)));

// The bytes of the low (high) halves of a and b, interleaved.
inline Bytes16 interleaveLow(Bytes16 a, Bytes16 b) {
    return __builtin_shufflevector(a, b, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
}
inline Bytes16 interleaveHigh(Bytes16 a, Bytes16 b) {
    return __builtin_shufflevector(a, b, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15,
                                   31);
}

// Transposes a 16 x 16 block: row i of the block is 16 bytes at from[i], and column i lands in
// the 16 bytes at to[i]. Four rounds of interleaving row i with row i + 8 turn rows into columns.
inline void transpose16(const unsigned char *const from[kBand], unsigned char *const to[kBand]) {
    Bytes16 v[kBand], t[kBand];
    for (int i = 0; i < kBand; ++i) std::memcpy(&v[i], from[i], sizeof v[i]);
    for (int round = 0; round < 4; ++round) {
        for (int i = 0; i < kBand / 2; ++i) {
            t[2 * i] = interleaveLow(v[i], v[i + kBand / 2]);
            t[2 * i + 1] = interleaveHigh(v[i], v[i + kBand / 2]);
        }
        std::memcpy(v, t, sizeof v);
    }
    for (int i = 0; i < kBand; ++i) std::memcpy(to[i], &v[i], sizeof v[i]);
}
#else
inline void transpose16(const unsigned char *const from[kBand], unsigned char *const to[kBand]) {
    for (int i = 0; i < kBand; ++i)
        for (int k = 0; k < kBand; ++k) to[k][i] = from[i][k];
}
#endif

// The first n columns of the band's rows (each pointing at the chunk's first column) into
// side[x * 16 + lane].
void bandToSide(const unsigned char *const rows[kBand], int n, unsigned char *side) {
    int x = 0;
    for (; x + kBand <= n; x += kBand) {
        const unsigned char *from[kBand];
        unsigned char *to[kBand];
        for (int i = 0; i < kBand; ++i) {
            from[i] = rows[i] + x;
            to[i] = side + (x + i) * kBand;
        }
        transpose16(from, to);
    }
    for (; x < n; ++x)
        for (int i = 0; i < kBand; ++i) side[x * kBand + i] = rows[i][x];
}

// The way back, into the band's first `count` rows.
void sideToBand(const unsigned char *side, int n, unsigned char *const rows[kBand], int count) {
    int x = 0;
    if (count == kBand) {
        for (; x + kBand <= n; x += kBand) {
            const unsigned char *from[kBand];
            unsigned char *to[kBand];
            for (int i = 0; i < kBand; ++i) {
                from[i] = side + (x + i) * kBand;
                to[i] = rows[i] + x;
            }
            transpose16(from, to);
        }
    }
    for (; x < n; ++x)
        for (int i = 0; i < count; ++i) rows[i][x] = side[x * kBand + i];
}

// The row pass: every row scanned left to right and then right to left. A scan reaches at most
// reach pixels past a run's end (any number once reach is at least the distance cap kFar, where
// the distance stops growing), and before the first run it sees level 0 at the capped distance.
// Black marks are 1, which the column pass turns black; white marks 254. Marks are never run
// pixels, so the second scan finds the runs of the first.
template <Grow G>
void growRows(const CdImage *gray, CdImage *bw, int reach) {
    using R = GrowRule<G>;
    if (reach <= 0) return;  // every non-run pixel lies at distance 1 or more
    const int w = gray->width;
    const int h = gray->height;
    const auto r = static_cast<unsigned char>(std::min(reach, kFar));
    // A row without runs only changes when a scan sees level 0 before its first run.
    const bool bounded = reach < kFar;
    unsigned char spare[kChunk];  // stands in for the rows past the last band's end
    std::memset(spare, R::white ? 0 : 255, sizeof spare);
    alignas(16) unsigned char sideB[kChunk * kBand], sideG[kChunk * kBand];
    for (int y0 = 0; y0 < h; y0 += kBand) {
        const int count = std::min(kBand, h - y0);
        unsigned char *rowsB[kBand];
        const unsigned char *rowsG[kBand];
        bool anyRun = !bounded;
        for (int i = 0; i < count; ++i) {
            rowsB[i] = bw->pixels + static_cast<long>(y0 + i) * bw->bytesPerLine;
            rowsG[i] = gray->pixels + static_cast<long>(y0 + i) * gray->bytesPerLine;
            anyRun = anyRun || std::memchr(rowsB[i], R::runValue, static_cast<size_t>(w));
        }
        if (!anyRun) continue;
        for (int pass = 0; pass < 2; ++pass) {
            alignas(16) unsigned char dist[kBand], level[kBand], inRun[kBand];
            std::memset(dist, kFar, sizeof dist);
            std::memset(level, 0, sizeof level);
            std::memset(inRun, 0, sizeof inRun);
            const int chunks = (w + kChunk - 1) / kChunk;
            for (int c = 0; c < chunks; ++c) {
                const int x0 = (pass == 0 ? c : chunks - 1 - c) * kChunk;
                const int n = std::min(kChunk, w - x0);
                // The chunk's columns of each row; the spare row is a chunk wide.
                unsigned char *chunkB[kBand];
                const unsigned char *chunkG[kBand];
                for (int i = 0; i < kBand; ++i) {
                    chunkB[i] = i < count ? rowsB[i] + x0 : spare;
                    chunkG[i] = i < count ? rowsG[i] + x0 : spare;
                }
                // A band that fits one chunk stays on its side between the two scans.
                if (chunks > 1 || pass == 0) {
                    bandToSide(chunkB, n, sideB);
                    bandToSide(chunkG, n, sideG);
                }
                if (pass == 0) {
                    for (int x = 0; x < n; ++x)
                        columnStep<G>(sideB + x * kBand, sideG + x * kBand, dist, level, inRun,
                                      kBand, r);
                } else {
                    for (int x = n - 1; x >= 0; --x)
                        columnStep<G>(sideB + x * kBand, sideG + x * kBand, dist, level, inRun,
                                      kBand, r);
                }
                if (chunks > 1 || pass == 1) sideToBand(sideB, n, chunkB, count);
            }
        }
    }
}

bool sameGeometry(const CdImage *a, const CdImage *b) {
    return a && b && a->pixels && b->pixels && a->width == b->width && a->height == b->height &&
           a->width > 0 && a->height > 0 && a->bytesPerLine >= a->width &&
           b->bytesPerLine >= b->width;
}

// Four-connected fill from (x, y) replacing from by to, with an explicit stack; optionally sums the
// gray values under the filled pixels. Stops after limit pixels (0: no limit).
int fill(unsigned char *mark, const unsigned char *gray, int bpl, int height, int x, int y,
         int from, int to, long *sum, int limit, bool rowsFirst) {
    if (!mark || bpl <= 0 || height <= 0 || from == to) return 0;
    if (x < 0 || y < 0 || x >= bpl || y >= height) return 0;
    auto at = [&](int px, int py) -> unsigned char & {
        return mark[static_cast<long>(py) * bpl + px];
    };
    if (at(x, y) != from) return 0;
    std::vector<std::pair<int, int>> stack{{x, y}};
    at(x, y) = static_cast<unsigned char>(to);
    int count = 0;
    static const int kRowFirst[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    static const int kColFirst[4][2] = {{0, 1}, {0, -1}, {1, 0}, {-1, 0}};
    const auto &steps = rowsFirst ? kRowFirst : kColFirst;
    while (!stack.empty()) {
        auto [px, py] = stack.back();
        stack.pop_back();
        ++count;
        if (sum && gray) *sum += gray[static_cast<long>(py) * bpl + px];
        if (limit && count >= limit) break;
        for (const auto &d : steps) {
            int nx = px + d[0];
            int ny = py + d[1];
            if (nx < 0 || ny < 0 || nx >= bpl || ny >= height || at(nx, ny) != from) continue;
            at(nx, ny) = static_cast<unsigned char>(to);
            stack.emplace_back(nx, ny);
        }
    }
    return count;
}

}  // namespace

void cdMarkRuns(unsigned char *img, int bpl, int width, int height) {
    for (int y = 0; y < height; ++y) {
        unsigned char *row = img + static_cast<long>(y) * bpl;
        bool in = false;
        for (int x = 0; x < width; ++x) {
            if (row[x]) {
                if (!in) row[x] |= kRunLeft;
                in = true;
            } else {
                if (in) row[x - 1] |= kRunRight;
                in = false;
            }
        }
    }
    for (int x = 0; x < width; ++x) {
        bool in = false;
        for (int y = 0; y < height; ++y) {
            unsigned char &v = img[static_cast<long>(y) * bpl + x];
            if (v) {
                if (!in) v |= kRunTop;
                in = true;
            } else {
                if (in) img[static_cast<long>(y - 1) * bpl + x] |= 0x80;
                in = false;
            }
        }
    }
}

void cdCompassRange(const unsigned char *p, long bpl, int *maxOut, int *minOut) {
    const long ring[8] = {-bpl - 1, -bpl, -bpl + 1, 1, bpl + 1, bpl, bpl - 1, -1};
    int best = -100000;
    int worst = 100000;
    for (int r = 0; r < 8; ++r) {
        int v = -2 * p[0];
        for (int k = 0; k < 5; ++k) v += p[ring[(7 + r + k) & 7]];
        for (int k = 0; k < 3; ++k) v -= p[ring[(4 + r + k) & 7]];
        best = std::max(best, v);
        worst = std::min(worst, v);
    }
    if (maxOut) *maxOut = best;
    if (minOut) *minOut = worst;
}

void cdSetTracePosi(int bpl) {
    for (int k = 0; k < 16; ++k) tracePosi[k] = Xdir_ccwtrace[k] + Ydir_ccwtrace[k] * bpl;
}

extern "C" {

int Get_CCWtrace(unsigned char *start, unsigned char *codes, int *hole) {
    int h = 0;
    int n = trace(start, codes, &h, nullptr, true);
    innerLoop = h;
    if (hole) *hole = h;
    return n;
}

int GetBound_CCWtrace(unsigned char *start, unsigned char *codes, CdRect *box, int *hole) {
    if (!box) return 0;
    int h = 0;
    int n = trace(start, codes, &h, box, false);
    if (hole) *hole = h;
    return n;
}

CdImage *bDistBwCheck(CdImage *gray, CdImage *bw, int reach) {
    if (!sameGeometry(gray, bw)) return gray;
    growRows<Grow::BlackRow>(gray, bw, reach);
    growColumns<Grow::BlackColumn>(gray, bw, reach);
    return gray;
}

CdImage *wDistBwCheck(CdImage *gray, CdImage *bw, int reach) {
    if (!sameGeometry(gray, bw)) return gray;
    growRows<Grow::White>(gray, bw, reach);
    growColumns<Grow::White>(gray, bw, reach);
    return gray;
}

int ABi(int v) { return v < 0 ? -v : v; }
float ABf(float v) { return v < 0 ? -v : v; }

int Get_avgValueCard(const unsigned char *pixels, int step, int height) {
    if (!pixels || step <= 0) return 0;
    int y0 = height / 8;
    int y1 = height - height / 8 - 1;
    if (!(y0 < height - height / 8)) return 0;
    int x0 = step / 8;
    int x1 = step - step / 8 - 1;
    long long sum = 0;
    long long count = 0;
    for (int y = y0; y <= y1; y += 2) {
        const unsigned char *row = pixels + static_cast<long>(y) * step;
        for (int x = x0; x <= x1; ++x) {
            sum += row[x];
            ++count;
        }
    }
    return count ? static_cast<int>(sum / count) : 0;
}

int Connect_PtWline(CdImage *bw, int hmax, int vmax) {
    if (!bw || !bw->pixels || bw->width <= 0 || bw->height <= 0) return 0;
    const int w = bw->width;
    const int h = bw->height;
    const int bpl = bw->bytesPerLine;
    auto erase = [&](int count, auto at, int limit) {
        int runStart = -1;
        for (int i = 0; i <= count; ++i) {
            bool on = i < count && at(i) != 0;
            if (on && runStart < 0) runStart = i;
            if (!on && runStart >= 0) {
                if (i - runStart <= limit) {
                    for (int k = runStart; k < i; ++k) at(k) = 0;
                }
                runStart = -1;
            }
        }
    };
    if (hmax) {
        for (int y = 0; y < h; ++y) {
            unsigned char *row = bw->pixels + static_cast<long>(y) * bpl;
            erase(
                w, [row](int i) -> unsigned char & { return row[i]; }, hmax);
        }
    }
    if (vmax) {
        for (int x = 0; x < w; ++x) {
            unsigned char *col = bw->pixels + x;
            erase(
                h, [col, bpl](int i) -> unsigned char & { return col[static_cast<long>(i) * bpl]; },
                vmax);
        }
    }
    return 1;
}

int check_BWnum(CdImage *bw, int x0, int y0, int x1, int y1) {
    if (!bw || !bw->pixels) return 0;
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, bw->width - 1);
    y1 = std::min(y1, bw->height - 1);
    int n = 0;
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x)
            n += bw->pixels[static_cast<long>(y) * bw->bytesPerLine + x] != 0;
    }
    return n;
}

int Mark_RectCD(CdImage *image, CdRect *rect) {
    if (!image || !image->pixels || !rect || image->width <= 0 || image->height <= 0) return 0;
    int l = std::max(rect->left - 2, 0);
    int t = std::max(rect->top - 2, 0);
    int r = std::min(rect->right + 2, image->width - 1);
    int b = std::min(rect->bottom + 2, image->height - 1);
    if (l > r || t > b) return 0;
    auto px = [&](int x, int y) -> unsigned char & {
        return image->pixels[static_cast<long>(y) * image->bytesPerLine + x];
    };
    for (int x = l; x <= r; ++x) {
        if (rect->top - 2 >= 0) px(x, t) = 0;
        if (rect->bottom + 2 < image->height) px(x, b) = 0;
    }
    for (int y = t; y <= b; ++y) {
        if (rect->left - 2 >= 0) px(l, y) = 0;
        if (rect->right + 2 < image->width) px(r, y) = 0;
    }
    return 1;
}

int Xpand_fillMark(unsigned char *mark, int bpl, int height, int x, int y, int from, int to) {
    return fill(mark, nullptr, bpl, height, x, y, from, to, nullptr, 0, true);
}

int Ypand_fillMark(unsigned char *mark, int bpl, int height, int x, int y, int from, int to) {
    return fill(mark, nullptr, bpl, height, x, y, from, to, nullptr, 0, false);
}

int ValuePand_checkMark(unsigned char *mark, const unsigned char *gray, int bpl, int height, int x,
                        int y, int from, int to, int *sum) {
    Mark_bpl = bpl;
    pand_sMark = from;
    pand_tMark = to;
    long total = 0;
    int n = fill(mark, gray, bpl, height, x, y, from, to, &total, 800, true);
    checkMark_value = static_cast<int>(total);
    checkMark_num = n;
    if (sum) *sum = static_cast<int>(total);
    return n;
}

int Xpand_checkMark(unsigned char *mark, const unsigned char *gray, int height, int x, int y) {
    int sum = 0;
    return ValuePand_checkMark(mark, gray, Mark_bpl, height, x, y, pand_sMark, pand_tMark, &sum);
}

int Ypand_checkMark(unsigned char *mark, const unsigned char *gray, int height, int x, int y) {
    return Xpand_checkMark(mark, gray, height, x, y);
}

float Get_TraceSlope(const unsigned char *codes, int from, int to, [[maybe_unused]] int length,
                     [[maybe_unused]] int x, [[maybe_unused]] int y, [[maybe_unused]] int minlen) {
    if (!codes || to - from < 3) return 0.0f;
    int len = to - from;
    int piece = len / 3;
    int pieces = 8;
    float slopes[8];
    for (int i = 0; i < pieces; ++i) {
        int s = from + i * (len - piece) / (pieces - 1);
        int dx = 0;
        int dy = 0;
        for (int k = s; k < s + piece; ++k) {
            dx += Xdir_ccwtrace[codes[k] & 7];
            dy += Ydir_ccwtrace[codes[k] & 7];
        }
        slopes[i] = dx == 0 ? 1000.0f : static_cast<float>(dy) / static_cast<float>(dx);
    }
    int best = 0;
    float bestDiff = 1e30f;
    for (int i = 0; i + 1 < pieces; ++i) {
        float d = ABf(slopes[i + 1] - slopes[i]);
        if (i >= 3 && d >= 0.07f) break;
        if (d < bestDiff) {
            bestDiff = d;
            best = i;
        }
    }
    float mean = (slopes[best] + slopes[best + 1]) / 2.0f;
    if (ABf(mean) > 1.0f) return -1.0f / mean;
    return mean;
}

int AddLineBW(CdImage *image, const unsigned char *codes, int from, int to, int x, int y) {
    if (!image || !image->pixels || !codes) return 0;
    for (int k = from; k < to; ++k) {
        if (x >= 0 && y >= 0 && x < image->width && y < image->height) {
            image->pixels[static_cast<long>(y) * image->bytesPerLine + x] = 0;
        }
        x += Xdir_ccwtrace[codes[k] & 7];
        y += Ydir_ccwtrace[codes[k] & 7];
    }
    return 1;
}

int Get_MinEvenPerRatio(const int *values, int from, int to) {
    if (!values || to <= from) return 0;
    int best = 100;
    for (int s = from; s < to; s += 120) {
        int e = s + 120;
        if (to - e < 120) e = to;
        int even = 0;
        for (int k = s; k < e; ++k) even += (values[k] % 2) == 0;
        best = std::min(best, even * 100 / (e - s));
        if (e == to) break;
    }
    return best;
}

int ContourUpDownNoise_Delete() { return 0; }

int Get_SetcLth(int *from, int *to, const int *values) {
    if (!from || !to || !values) return 0;
    int i = *from;
    while (i < *to && values[i] == 0) ++i;
    if (i >= *to) {
        *from = *to;
        return 0;
    }
    int v = values[i];
    int j = i;
    while (j + 1 < *to && values[j + 1] == v) ++j;
    *from = i;
    *to = j;
    return v;
}

int Check_PoleLth(int from, int to, int *profile) {
    if (!profile || to - from < 3) return 0;
    std::vector<int> src(profile + from, profile + to);
    for (int i = 1; i + 1 < static_cast<int>(src.size()); ++i) {
        if (src[i - 1] && src[i] && src[i + 1])
            profile[from + i] = (src[i - 1] + 2 * src[i] + src[i + 1]) / 4;
    }
    // Runs of equal values, each compared with its neighbouring runs.
    struct Run {
        int start, end, value;
    };
    std::vector<Run> runs;
    for (int i = from; i < to;) {
        int j = i;
        while (j + 1 < to && profile[j + 1] == profile[i]) ++j;
        runs.push_back({i, j, profile[i]});
        i = j + 1;
    }
    for (size_t r = 1; r + 1 < runs.size(); ++r) {
        int a = runs[r - 1].value;
        int b = runs[r + 1].value;
        int v = runs[r].value;
        int nv = v;
        if (v > a + 16 && v > b + 16) {
            nv = v - 8;
        } else if ((v > a && v > b) || (v < a && v < b)) {
            nv = (a + b) / 2;
        } else if (v + 15 < a && v + 15 < b) {
            nv = v + 8;
        }
        for (int k = runs[r].start; k <= runs[r].end; ++k) profile[k] = nv;
    }
    return 1;
}

int Binary_LbwTH(const unsigned char *gray, int bpl, int x0, int y0, int x1, int y1,
                 unsigned char *bw) {
    if (!gray || !bw || x1 <= x0 || y1 <= y0) return 0;
    int hist[256] = {};
    int black = 0;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            ++hist[gray[static_cast<long>(y) * bpl + x]];
            black += bw[static_cast<long>(y) * bpl + x] == 0;
        }
    }
    long area = static_cast<long>(x1 - x0) * (y1 - y0);
    long need = std::max<long>(area * 8 / 100, black);
    long cum = 0;
    int thr = 255;
    for (int v = 0; v < 256; ++v) {
        cum += hist[v];
        if (cum > need) {
            thr = v;
            break;
        }
    }
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            if (gray[static_cast<long>(y) * bpl + x] <= thr) bw[static_cast<long>(y) * bpl + x] = 0;
        }
    }
    return thr;
}

int delete_BoundaryNoise(unsigned char *bw, const unsigned char *gray, int width, int height) {
    if (!bw || !gray || width <= 0 || height <= 0) return 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            long i = static_cast<long>(y) * width + x;
            int edgeY = std::min(y, height - 1 - y);
            int edgeX = std::min(x, width - 1 - x);
            if (edgeX < 4 || edgeY < 4) {
                bw[i] = 255;
            } else if ((edgeY < 32 || edgeX < 20) && gray[i] != 255) {
                bw[i] = 255;
            }
        }
    }
    return 1;
}

int Get_edge(const unsigned char *gray, unsigned char *out, int width, int height) {
    if (!gray || !out || width < 3 || height < 3) return 0;
    int limit = Get_avgValueCard(gray, width, height) * 12 / 10;
    std::fill(out, out + static_cast<long>(width) * height, 255);
    for (int y = 1; y < height - 1; ++y) {
        for (int x = 1; x < width - 1; ++x) {
            const unsigned char *p = gray + static_cast<long>(y) * width + x;
            if (*p >= limit) continue;
            int best = 0;
            cdCompassRange(p, width, &best, nullptr);
            if (best <= 46) continue;
            long darkest = 0;
            int dv = 256;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    long o = static_cast<long>(dy) * width + dx;
                    if (p[o] < dv) {
                        dv = p[o];
                        darkest = o;
                    }
                }
            }
            long at = static_cast<long>(y) * width + x;
            out[at] = static_cast<unsigned char>(dv);
            out[at + darkest] = static_cast<unsigned char>(dv);
        }
    }
    return 1;
}

int GetCDimg_DifEdge(CdImage *image, unsigned char *out) {
    if (!image || !image->pixels || !out || image->width < 3 || image->height < 3) return 0;
    const int bpl = image->bytesPerLine;
    int limit = Get_avgValueCard(image->pixels, bpl, image->height) * 12 / 10;
    std::fill(out, out + static_cast<long>(bpl) * image->height, 255);
    for (int y = 1; y < image->height - 1; ++y) {
        for (int x = 1; x < image->width - 1; ++x) {
            const unsigned char *p = image->pixels + static_cast<long>(y) * bpl + x;
            if (*p > limit) continue;
            const long dirs[4] = {1, bpl, bpl + 1, bpl - 1};
            int best = 0;
            for (long d : dirs) best = std::max(best, p[-d] + p[d] - 2 * p[0]);
            out[static_cast<long>(y) * bpl + x] =
                best >= 256 ? 0 : static_cast<unsigned char>(255 - best);
        }
    }
    return 1;
}

}  // extern "C"
