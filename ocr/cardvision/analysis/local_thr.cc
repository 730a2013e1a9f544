// Local thresholds and contrast equalisers. The two binarisers work on a half-size copy of the
// source (MakeDivCDImg) and read their per-pixel threshold at (x / 2, y / 2); the stretches build
// one 256-entry table from a central histogram and apply it in place.
#include "ocr/cardvision/analysis/local_thr.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

#include "ocr/cardvision/analysis/contour_trace.h"
#include "ocr/cardvision/analysis/global_thr.h"
#include "ocr/cardvision/analysis/mem_mana.h"

extern "C" {
int ISWHITE = 254;
}

namespace {

bool usable8(const CdImage *im) {
    return im && im->pixels && im->width > 0 && im->height > 0 && im->bytesPerLine >= im->width;
}

bool sameGeometry(const CdImage *a, const CdImage *b) {
    return usable8(a) && b && b->pixels && a->width == b->width && a->height == b->height &&
           b->bytesPerLine >= b->width;
}

void allBackground(CdImage *dst) {
    for (int y = 0; y < dst->height; ++y) {
        std::memset(dst->pixels + static_cast<long>(y) * dst->bytesPerLine, 255,
                    static_cast<size_t>(dst->width));
    }
}

// Ramp table of the stretches: below lo 0, above hi `above`, lo..hi linear over 0..255.
void rampTable(unsigned char *table, int lo, int hi, int above) {
    int step = hi == lo ? 1 : 65535 / (hi - lo);
    long acc = 0;
    for (int v = 0; v < 256; ++v) {
        if (v < lo) {
            table[v] = 0;
        } else if (v > hi) {
            table[v] = static_cast<unsigned char>(above);
        } else {
            table[v] = static_cast<unsigned char>(std::min<long>(acc >> 8, 255));
            acc += step;
        }
    }
}

// The whole root of every variance below 128 * 128, the deviation's cap; equal to truncating the
// float root, as the root of a whole number below 2^24 that is not a square lies too far below
// the next integer for the float root to round up to it.
constexpr std::array<unsigned char, 128 * 128> kDeviationRoots = [] {
    std::array<unsigned char, 128 * 128> roots{};
    int r = 0;
    for (int v = 0; v < 128 * 128; ++v) {
        if ((r + 1) * (r + 1) <= v) ++r;
        roots[static_cast<size_t>(v)] = static_cast<unsigned char>(r);
    }
    return roots;
}();

// The four planes of the half-size edge binariser, each of the half image's size: D, the lower
// bound of each pixel's neighbourhood (its darkest edge side), E, the upper bound (its brightest
// edge pixel), and D2, E2, the copies a spreading pass reads while it writes D and E. Behind them
// lie six rows of scratch for the row-wise passes.
struct EdgePlanes {
    unsigned char *block;  // the one allocation that holds the planes and the scratch rows
    unsigned char *D, *D2, *E, *E2;
    unsigned char *scratch;  // 6 * hb bytes
    int hw, hh;
    long hb;
    long long plane;
};

bool edgePlanesAllocate(EdgePlanes *p, const CdImage &H) {
    p->hw = H.width;
    p->hh = H.height;
    p->hb = H.bytesPerLine;
    p->plane = p->hb * static_cast<long long>(p->hh);
    if (p->plane <= 0 || 4 * p->plane + 6LL * p->hb > INT_MAX) return false;
    p->block = static_cast<unsigned char *>(Mallok(static_cast<int>(4 * p->plane + 6 * p->hb)));
    if (!p->block) return false;
    p->D = p->block;
    p->D2 = p->block + p->plane;
    p->E = p->block + 2 * p->plane;
    p->E2 = p->block + 3 * p->plane;
    p->scratch = p->block + 4 * p->plane;
    return true;
}

// v moved halfway towards m when above it, rounding down: (v + m) / 2 in bytes.
inline unsigned char halfway(unsigned char v, unsigned char m) {
    return v > m ? static_cast<unsigned char>((v & m) + ((v ^ m) >> 1)) : v;
}

// One row's edge test: low[x] for the inner pixels 1 .. hw - 2 of the row c (u above, d below)
// is the darkest of the pixel and its eight neighbours (at least 1) where the brighter neighbours
// differ from it by at least edge16 in sum, two of them at least, and the pixel is not 255; 255
// elsewhere. A function of its own with unaliased rows, so that the compiler runs it many pixels
// at a time in 8-bit lanes (the 16-bit sum only where it needs them).
[[gnu::noinline]] void edgeLevels(unsigned char *__restrict low, const unsigned char *__restrict u,
                                  const unsigned char *__restrict c,
                                  const unsigned char *__restrict d, int hw,
                                  unsigned short edge16) {
    for (int x = 1; x <= hw - 2; ++x) {
        const unsigned char t = c[x];
        const unsigned char q[8] = {u[x - 1], u[x],     u[x + 1], c[x - 1],
                                    c[x + 1], d[x - 1], d[x],     d[x + 1]};
        unsigned short sum = 0;
        unsigned char count = 0, m = t;
        for (int i = 0; i < 8; ++i) {
            // q - t saturated at 0 is the difference of a brighter neighbour, 0 otherwise.
            const unsigned char diff = static_cast<unsigned char>(q[i] > t ? q[i] - t : 0);
            sum = static_cast<unsigned short>(sum + diff);
            count = static_cast<unsigned char>(count + (q[i] > t));
            m = q[i] < m ? q[i] : m;
        }
        const bool isEdge = (t != 255) & (sum >= edge16) & (count >= 2);
        low[x] = static_cast<unsigned char>(isEdge ? (m > 1 ? m : 1) : 255);
    }
}

// Phase 1: an inner pixel whose brighter neighbours differ from it by at least `edge` in sum (two
// of them at least) is an edge pixel: E takes its value, and each neighbour's D moves halfway
// towards the darkest pixel around it. Each row is first classified as a whole (the test reads
// only the half image), then every pixel of the three rows around it takes, in their order, the
// halving steps of the edge pixels next to it, as the result depends on that order.
void edgePlanesSeed(EdgePlanes *p, const CdImage &H, int edge) {
    unsigned char *const D = p->D;
    unsigned char *const E = p->E;
    const unsigned char *const src = H.pixels;
    const long long plane = p->plane;
    for (long long i = 0; i < plane; ++i) {
        D[i] = src[i] == 255 ? 255 : 200;
        E[i] = 0;
    }
    const long hb = p->hb;
    const int hw = p->hw;
    // Per pixel: 255, or the edge pixel's darkest level (never 255, as an edge pixel is not);
    // the bytes before and after the row read as 255 too.
    unsigned char *const low = p->scratch + 1;
    low[-1] = 255;
    low[0] = 255;
    if (hw >= 2) low[hw - 1] = 255;
    low[hw] = 255;
    // In 16-bit lanes: the sum of eight differences is at most 2040, so the threshold is clamped
    // to 0 .. 2041 without changing any comparison.
    const auto edge16 = static_cast<unsigned short>(std::clamp(edge, 0, 2041));
    for (int y = 1; y <= p->hh - 2; ++y) {
        const unsigned char *c = src + y * hb;
        const unsigned char *u = c - hb;
        const unsigned char *d = c + hb;
        edgeLevels(low, u, c, d, hw, edge16);
        // Edge pixels go left to right, each moving its eight neighbours' D halfway towards its
        // level. A pixel of the rows above and below is thus moved by the edge pixels left of
        // it, under it and right of it, in that order; one of the centre row by those left and
        // right of it. Level 255 moves nothing, so every pixel takes its steps on its own.
        unsigned char *__restrict er = E + y * hb;
        const unsigned char *__restrict cr = c;
        for (int x = 1; x <= hw - 2; ++x) {
            const unsigned char keep = low[x] == 255 ? 255 : 0;
            er[x] = static_cast<unsigned char>((er[x] & keep) | (cr[x] & ~keep));
        }
        for (int dy = -1; dy <= 1; ++dy) {
            unsigned char *__restrict dr = D + (y + dy) * hb;
            const unsigned char *__restrict lo = low;
            const bool middle = dy == 0;
            for (int x = 0; x < hw; ++x) {
                unsigned char v = dr[x];
                v = halfway(v, lo[x - 1]);
                v = middle ? v : halfway(v, lo[x]);
                dr[x] = halfway(v, lo[x + 1]);
            }
        }
    }
}

inline unsigned char min3(unsigned char a, unsigned char b, unsigned char c) {
    const unsigned char m = a < b ? a : b;
    return m < c ? m : c;
}

inline unsigned char max3(unsigned char a, unsigned char b, unsigned char c) {
    const unsigned char m = a > b ? a : b;
    return m > c ? m : c;
}

// The lowest D and highest E of each column over three rows.
[[gnu::noinline]] void columnBounds(unsigned char *__restrict lo, unsigned char *__restrict hi,
                                    const unsigned char *__restrict d0,
                                    const unsigned char *__restrict d1,
                                    const unsigned char *__restrict d2,
                                    const unsigned char *__restrict e0,
                                    const unsigned char *__restrict e1,
                                    const unsigned char *__restrict e2, int n) {
    for (int x = 0; x < n; ++x) {
        lo[x] = min3(d0[x], d1[x], d2[x]);
        hi[x] = max3(e0[x], e1[x], e2[x]);
    }
}

// Each centre's 3 x 3 bound from the column bounds, 255 (lo) and 0 (hi) at the other pixels. The
// centres are every other pixel from start (1 or 2) to n - 2, the pixels of start's parity.
[[gnu::noinline]] void centreBounds(unsigned char *__restrict cLo, unsigned char *__restrict cHi,
                                    const unsigned char *__restrict lo,
                                    const unsigned char *__restrict hi, int n, int start) {
    cLo[0] = 255;
    cHi[0] = 0;
    cLo[n - 1] = 255;
    cHi[n - 1] = 0;
    const int parity = start & 1;
    for (int x = 1; x <= n - 2; ++x) {
        const auto other = static_cast<unsigned char>(((x ^ parity) & 1) * 255);  // not a centre
        cLo[x] = min3(lo[x - 1], lo[x], lo[x + 1]) | other;
        cHi[x] = max3(hi[x - 1], hi[x], hi[x + 1]) & ~other;
    }
}

// Each pixel's lowest (highest) bound over the centres at most one column away.
[[gnu::noinline]] void coverBounds(unsigned char *__restrict outLo, unsigned char *__restrict outHi,
                                   const unsigned char *__restrict cLo,
                                   const unsigned char *__restrict cHi, int n) {
    outLo[0] = std::min(cLo[0], cLo[1]);
    outHi[0] = std::max(cHi[0], cHi[1]);
    for (int x = 1; x <= n - 2; ++x) {
        outLo[x] = min3(cLo[x - 1], cLo[x], cLo[x + 1]);
        outHi[x] = max3(cHi[x - 1], cHi[x], cHi[x + 1]);
    }
    outLo[n - 1] = std::min(cLo[n - 2], cLo[n - 1]);
    outHi[n - 1] = std::max(cHi[n - 2], cHi[n - 1]);
}

// Lowers a row of D to lo and raises a row of E to hi, pixel by pixel.
[[gnu::noinline]] void lowerAndRaise(unsigned char *__restrict dr, unsigned char *__restrict er,
                                     const unsigned char *__restrict lo,
                                     const unsigned char *__restrict hi, int n) {
    for (int x = 0; x < n; ++x) {
        dr[x] = std::min(dr[x], lo[x]);
        er[x] = std::max(er[x], hi[x]);
    }
}

// Phase 2: two passes over every other pixel (odd, then even positions) spread each 3 x 3
// neighbourhood's lowest D and highest E over the whole neighbourhood. A pass reads only the
// copies, so the order of its writes does not matter: each centre row takes its column-wise
// minimum (maximum) over three rows, each centre its 3 x 3 bound from that, and the three rows
// around the centre row the lowest (highest) bound of the centres that cover each pixel.
void edgePlanesSpread(EdgePlanes *p) {
    const long hb = p->hb;
    const int hw = p->hw;
    unsigned char *const colLo = p->scratch;
    unsigned char *const colHi = colLo + hb;
    unsigned char *const centreLo = colHi + hb;
    unsigned char *const centreHi = centreLo + hb;
    unsigned char *const outLo = centreHi + hb;
    unsigned char *const outHi = outLo + hb;
    for (int pass = 0; pass < 2; ++pass) {
        std::memcpy(p->D2, p->D, static_cast<size_t>(p->plane));
        std::memcpy(p->E2, p->E, static_cast<size_t>(p->plane));
        const int start = pass == 0 ? 1 : 2;
        if (start > hw - 2) continue;
        for (int y = start; y <= p->hh - 2; y += 2) {
            const unsigned char *d0 = p->D2 + (y - 1) * hb;
            const unsigned char *e0 = p->E2 + (y - 1) * hb;
            columnBounds(colLo, colHi, d0, d0 + hb, d0 + 2 * hb, e0, e0 + hb, e0 + 2 * hb, hw);
            centreBounds(centreLo, centreHi, colLo, colHi, hw, start);
            coverBounds(outLo, outHi, centreLo, centreHi, hw);
            for (int dy = -1; dy <= 1; ++dy)
                lowerAndRaise(p->D + (y + dy) * hb, p->E + (y + dy) * hb, outLo, outHi, hw);
        }
    }
}

// Phase 3: the outer rows and columns of D and E repeat their inner neighbours.
void edgePlanesCopyBorders(const EdgePlanes &p) {
    const long hb = p.hb;
    for (unsigned char *P : {p.D, p.E}) {
        if (p.hh >= 2) {
            std::memcpy(P, P + hb, static_cast<size_t>(hb));
            std::memcpy(P + (p.hh - 1) * hb, P + (p.hh - 2) * hb, static_cast<size_t>(hb));
        }
        if (p.hw >= 2) {
            for (int y = 0; y < p.hh; ++y) {
                P[y * hb] = P[y * hb + 1];
                P[y * hb + p.hw - 1] = P[y * hb + p.hw - 2];
            }
        }
    }
}

// The limits of one half-image row: 1 + the bound its pixels set (see edgeThresholdMark), in a
// function of its own with unaliased rows, so that the compiler runs it several pixels at a time.
[[gnu::noinline]] void halfLimits(unsigned char *__restrict half,
                                  const unsigned char *__restrict dr,
                                  const unsigned char *__restrict er, int n, bool midway, int k,
                                  int delta, int white) {
    // The midway threshold (e + d) / 2 is the weighted one at k = 128.
    const int w = midway ? 128 : k;
    if (w >= 0 && w <= 256 && white >= -1 && white <= 254) {
        // The usual weights and white level: the weighted sum is at most 255 * 256 and every
        // limit lies in 0 .. 255, so 16-bit lanes give the same values. E - D lies in
        // -255 .. 255, so delta clamped to -256 .. 256 decides every pixel alike.
        const auto wu = static_cast<unsigned short>(w);
        const auto wd = static_cast<unsigned short>(256 - w);
        const auto whiteLimit = static_cast<unsigned short>(white + 1);
        const auto delta16 = static_cast<short>(std::clamp(delta, -256, 256));
        for (int x2 = 0; x2 < n; ++x2) {
            const unsigned short d = dr[x2], e = er[x2];
            const auto thr =
                static_cast<unsigned short>(static_cast<unsigned short>(e * wu + d * wd) >> 8);
            const auto lim =
                static_cast<unsigned short>(thr + 1 < whiteLimit ? thr + 1 : whiteLimit);
            const bool none = delta16 > static_cast<short>(e - d);
            half[x2] = static_cast<unsigned char>(none ? 0 : lim);
        }
        return;
    }
    for (int x2 = 0; x2 < n; ++x2) {
        const int d = dr[x2], e = er[x2];
        const int thr = (e * w + d * (256 - w)) >> 8;
        const int bound = delta > e - d  // D + delta > E, without overflow
                              ? -1
                              : std::max(std::min(thr, white), -1);
        half[x2] = static_cast<unsigned char>(bound + 1);
    }
}

// Phase 4: an inner source pixel not brighter than ISWHITE, where E is at least D + `delta`, is
// black when it lies at or below the threshold that `balance` (in percent) places between D and E.
// Each black pixel's value is counted in `hist`; returns their number. The bound a source pixel
// must not exceed is worked out once per half-image pixel (-1 where none is black), and serves the
// two source rows and columns that read it.
long long edgeThresholdMark(const EdgePlanes &p, const CdImage *src, CdImage *dst, int balance,
                            int delta, long long hist[256]) {
    // Past a few hundred times the span between D and E every threshold lies beyond 0 .. 255 on
    // the side the sign of the balance gives, so a balance clamped to +-1,000,000 decides every
    // pixel as the unclamped one does, and keeps balance * 128 and the weighted sums in int.
    const int k = std::clamp(balance, -1000000, 1000000) * 128 / 100;
    const int white = ISWHITE;
    const bool midway = k == 128 || k == 0;
    // Per source column, 1 + the highest value that is black there (0 where none is): the bound
    // is at most ISWHITE, which this binariser sets to 200, so the limit fits a byte; 2 * hw bytes
    // of the scratch rows, and behind them hw bytes for the half-image pixels' limits.
    unsigned char *const limit = p.scratch;
    const int last = src->width - 2;
    long long n = 0;
    long long part[4][256] = {};
    int boundRow = -1;
    for (int y = 1; y <= src->height - 2; ++y) {
        if (y / 2 != boundRow) {
            boundRow = y / 2;
            const int n2 = last / 2 + 1;
            unsigned char *const half = limit + 2 * n2;
            halfLimits(half, p.D + boundRow * p.hb, p.E + boundRow * p.hb, n2, midway, k, delta,
                       white);
            for (int x2 = 0; x2 < n2; ++x2) {
                limit[2 * x2] = half[x2];
                limit[2 * x2 + 1] = half[x2];
            }
        }
        const unsigned char *__restrict s = src->pixels + static_cast<long>(y) * src->bytesPerLine;
        unsigned char *__restrict o = dst->pixels + static_cast<long>(y) * dst->bytesPerLine;
        const unsigned char *__restrict lim = limit;
        // Without branches: ink and paper alternate too often along a text row to predict. The
        // row is still all white here, so its black pixels are the ones this pass marks.
        for (int x = 1; x <= last; ++x) o[x] = s[x] < lim[x] ? 0 : o[x];
        // Counted eight pixels at a time, skipping groups without black; four part histograms
        // keep runs of equal values from waiting on one counter.
        int x = 1;
        for (; x + 8 <= last + 1; x += 8) {
            unsigned long long group;
            std::memcpy(&group, o + x, sizeof group);
            if (group == ~0ULL) continue;
            for (int i = 0; i < 8; ++i) part[i & 3][s[x + i]] += o[x + i] == 0;
        }
        for (; x <= last; ++x) part[0][s[x]] += o[x] == 0;
    }
    for (int v = 0; v < 256; ++v) {
        const long long count = part[0][v] + part[1][v] + part[2][v] + part[3][v];
        hist[v] += count;
        n += count;
    }
    return n;
}

// One row of the dark cut: black where the source is at or below j or the row is black already,
// white elsewhere (the white growing marks 254, which reads as white). The cut is compared in
// bytes, so that the loop runs 16 pixels at a time; a cut outside 0 .. 255 is all or nothing.
[[gnu::noinline]] void darkCutRow(unsigned char *__restrict o, const unsigned char *__restrict s,
                                  int w, int j) {
    if (j < 0 || j > 255) {
        const bool all = j > 255;
        for (int x = 0; x < w; ++x) o[x] = (all | (o[x] == 0)) ? 0 : 255;
        return;
    }
    const auto cut = static_cast<unsigned char>(j);
    for (int x = 0; x < w; ++x) o[x] = ((s[x] <= cut) | (o[x] == 0)) ? 0 : 255;
}

// Phase 6 (after the distance checks): every source pixel at or below the value under which the
// darkest 20 % of the black pixels lie is black; any other pixel that is not black is white.
void darkCutMark(const CdImage *src, CdImage *dst, const long long hist[256], long long n) {
    int j = ISWHITE;
    long long run = 0;
    for (int v = 0; v < ISWHITE; ++v) {
        run += hist[v];
        if (run > n * 20 / 100) {
            j = v;
            break;
        }
    }
    for (int y = 0; y < src->height; ++y) {
        darkCutRow(dst->pixels + static_cast<long>(y) * dst->bytesPerLine,
                   src->pixels + static_cast<long>(y) * src->bytesPerLine, src->width, j);
    }
}

// The half sizes of GetTh_Binarize's window: the asked size when it is below two thirds of the
// height and below the width, 8 when that cap is below 8, else the cap (rows: two thirds).
struct BinarizeWindow {
    int hx, hy;
};

BinarizeWindow binarizeWindow(int w, int h, int window) {
    const int maxSize = static_cast<int>(2.0 * h - 1.0) / 3;
    const int cap = maxSize < w ? maxSize : w - 1;
    int cols, rows;
    if (window < cap) {
        cols = rows = window;
    } else if (cap < 8) {
        cols = rows = 8;
    } else {
        cols = cap;
        rows = maxSize;
    }
    return {std::max(cols / 2, 0), std::max(rows / 2, 0)};
}

// Column sums (and sums of squares) of the image over a range of rows that slides down one row
// range at a time, and their prefix sums along the row: one arena block.
struct WindowSums {
    using Sum = unsigned long long;
    const CdImage *image = nullptr;
    int w = 0;
    Sum *work = nullptr;
    Sum *colS = nullptr, *colQ = nullptr, *preS = nullptr, *preQ = nullptr;
    int top = 0, bottom = -1;  // the rows summed; none at first

    bool allocate(const CdImage *source) {
        image = source;
        w = source->width;
        const long long count = 4LL * w + 2;
        work = count * 8 <= INT_MAX ? static_cast<Sum *>(Zmallok(static_cast<int>(count * 8)))
                                    : nullptr;
        if (!work) return false;
        colS = work;
        colQ = colS + w;
        preS = colQ + w;
        preQ = preS + w + 1;
        return true;
    }

    void addRow(int y) {
        const unsigned char *row = image->pixels + static_cast<long>(y) * image->bytesPerLine;
        for (int x = 0; x < w; ++x) {
            const Sum v = row[x];
            colS[x] += v;
            colQ[x] += v * v;
        }
    }

    void dropRow(int y) {
        const unsigned char *row = image->pixels + static_cast<long>(y) * image->bytesPerLine;
        for (int x = 0; x < w; ++x) {
            const Sum v = row[x];
            colS[x] -= v;
            colQ[x] -= v * v;
        }
    }

    // Sums rows from..to: the rows that leave are dropped and those that come are added, or the
    // sums start again when the ranges do not overlap.
    void slideTo(int from, int to) {
        if (bottom < top || from > bottom || to < top) {
            std::fill(colS, colS + w, 0);
            std::fill(colQ, colQ + w, 0);
            for (int r = from; r <= to; ++r) addRow(r);
        } else {
            for (int r = top; r < from; ++r) dropRow(r);
            for (int r = from; r < top; ++r) addRow(r);
            for (int r = to + 1; r <= bottom; ++r) dropRow(r);
            for (int r = bottom + 1; r <= to; ++r) addRow(r);
        }
        top = from;
        bottom = to;
    }

    void prefix() {
        preS[0] = preQ[0] = 0;
        for (int x = 0; x < w; ++x) {
            preS[x + 1] = preS[x] + colS[x];
            preQ[x + 1] = preQ[x] + colQ[x];
        }
    }
};

// The threshold of a window with whole mean m and whole mean square q: m, less
// m * kk * (128 - s) / 12800 where s is the whole root of q - m * m, at most 128.
inline unsigned char windowThreshold(WindowSums::Sum m, WindowSums::Sum q, int kk) {
    using Sum = WindowSums::Sum;
    const Sum var = q - m * m;
    const Sum s = var < kDeviationRoots.size() ? kDeviationRoots[var] : 128;
    const Sum drop = m * static_cast<Sum>(kk) * (128 - s) / 12800;
    return static_cast<unsigned char>(drop > m ? 0 : m - drop);
}

// One row of thresholds from the prefix sums, columns 1 to w - 2; a window is clamped to the row
// as the rows are.
void thresholdRow(unsigned char *out, const WindowSums &sums, int hx, int kk) {
    using Sum = WindowSums::Sum;
    const int w = sums.w;
    const Sum *preS = sums.preS;
    const Sum *preQ = sums.preQ;
    const Sum nrows = static_cast<Sum>(sums.bottom - sums.top + 1);
    auto clamped = [&](int x) {
        int left = std::max(x - hx, 0);
        int right = std::min(x + hx, w - 1);
        if (right - left < hx) left = std::max(right - hx, 0);
        const Sum n = nrows * static_cast<Sum>(right - left + 1);
        out[x] = windowThreshold((preS[right + 1] - preS[left]) / n,
                                 (preQ[right + 1] - preQ[left]) / n, kk);
    };
    // Columns whose window lies whole inside the row share one pixel count n; the others clamp.
    const int innerFrom = std::max(1, hx);
    const int innerTo = std::min(w - 2, w - 1 - hx);
    const Sum n = nrows * static_cast<Sum>(2 * hx + 1);
    if (innerFrom > innerTo || n >= (Sum{1} << 15)) {
        for (int x = 1; x <= w - 2; ++x) clamped(x);
        return;
    }
    // For a count below 2^15, every sum here is below 2^bits with bits = 16 + log2(n) rounded
    // up, at most 31, and a / n is (a * magic) >> (bits + l) for every such a, with 2^l >= n
    // and magic = 2^(bits + l) / n rounded up: then magic * n lies between 2^(bits + l) and
    // 2^(bits + l) + 2^l, which makes the product's truncation exact, and a * magic stays
    // below 2^64.
    int l = 0;
    while ((Sum{1} << l) < n) ++l;
    int bits = 0;
    while ((Sum{1} << bits) <= 65025 * n) ++bits;
    const int shift = bits + l;
    const Sum magic = ((Sum{1} << shift) + n - 1) / n;
    for (int x = 1; x < innerFrom; ++x) clamped(x);
    const Sum *sHi = preS + hx + 1, *sLo = preS - hx;
    const Sum *qHi = preQ + hx + 1, *qLo = preQ - hx;
    for (int x = innerFrom; x <= innerTo; ++x)
        out[x] = windowThreshold(((sHi[x] - sLo[x]) * magic) >> shift,
                                 ((qHi[x] - qLo[x]) * magic) >> shift, kk);
    for (int x = innerTo + 1; x <= w - 2; ++x) clamped(x);
}

}  // namespace

extern "C" {

unsigned char *GetTh_Binarize(int, const CdImage *image, int k, int window) {
    if (!usable8(image) || k <= 0) return nullptr;
    const int w = image->width;
    const int h = image->height;
    const int bpl = image->bytesPerLine;
    long long bytes = (static_cast<long long>(h) + 2) * bpl;
    if (bytes > INT_MAX) return nullptr;
    auto *map = static_cast<unsigned char *>(Zmallok(static_cast<int>(bytes)));
    if (!map) return nullptr;

    const BinarizeWindow win = binarizeWindow(w, h, window);
    const int kk = 2000 / k;
    WindowSums sums;
    if (!sums.allocate(image)) {
        Mpree(map);
        return nullptr;
    }
    for (int y = 1; y <= h - 2; ++y) {
        int top = std::max(y - win.hy, 0);
        int bottom = std::min(y + win.hy, h - 1);
        if (bottom - top < win.hy) top = std::max(bottom - win.hy, 0);
        sums.slideTo(top, bottom);
        sums.prefix();
        thresholdRow(map + static_cast<long>(y) * bpl, sums, win.hx, kk);
    }
    Mpree(sums.work);
    return map;
}

int BinarizeNiblack(int, const CdImage *src, CdImage *dst, int k, int window) {
    if (!sameGeometry(src, dst)) return OCR_FAILED;
    CdImage half{};
    unsigned char *map = nullptr;
    if (MakeDivCDImg(0, src, &half, 2)) {
        map = GetTh_Binarize(0, &half, k, window);
        Mpree(half.pixels);
    }
    if (!map) {
        allBackground(dst);
        return OCR_FAILED;
    }
    const int w = src->width;
    for (int y = 0; y < src->height; ++y) {
        const unsigned char *s = src->pixels + static_cast<long>(y) * src->bytesPerLine;
        const unsigned char *m = map + static_cast<long>(y / 2) * half.bytesPerLine;
        unsigned char *d = dst->pixels + static_cast<long>(y) * dst->bytesPerLine;
        // Each threshold serves two source columns.
        for (int x2 = 0; x2 < w / 2; ++x2) {
            const unsigned char t = m[x2];
            d[2 * x2] = s[2 * x2] > t ? 255 : 0;
            d[2 * x2 + 1] = s[2 * x2 + 1] > t ? 255 : 0;
        }
        if (w % 2 != 0) d[w - 1] = s[w - 1] > m[w / 2] ? 255 : 0;
    }
    Mpree(map);
    return OCR_OK;
}

int CDimg_HalfEdgeThBW(CdImage *src, CdImage *dst, int edge, int balance, int delta, int distance) {
    ISWHITE = 200;
    if (!sameGeometry(src, dst)) return OCR_FAILED;
    allBackground(dst);
    CdImage H{};
    if (!MakeDivCDImg(1, src, &H, 2)) return OCR_FAILED;
    EdgePlanes planes{};
    if (!edgePlanesAllocate(&planes, H)) {
        Mpree(H.pixels);
        return OCR_FAILED;
    }
    edgePlanesSeed(&planes, H, edge);
    edgePlanesSpread(&planes);
    edgePlanesCopyBorders(planes);
    long long hist[256] = {};
    const long long n = edgeThresholdMark(planes, src, dst, balance, delta, hist);
    if (distance > 0) bDistBwCheck(src, dst, distance);
    if (distance < 0) wDistBwCheck(src, dst, distance == INT_MIN ? INT_MAX : -distance);
    darkCutMark(src, dst, hist, n);
    Mpree(planes.block);
    Mpree(H.pixels);
    return OCR_OK;
}

int LH2_HistoEqualizer(CdImage *image, int pl, int ph) {
    if (!image || !image->pixels || image->width <= 0 || image->height <= 0) return 1;
    const int w = image->width;
    const int h = image->height;
    long long hist[256] = {};
    long long n = 0;
    for (int y = h / 6; y < 5 * h / 6; ++y) {
        const unsigned char *row = image->pixels + static_cast<long>(y) * image->bytesPerLine;
        for (int x = w / 6; x < 5 * w / 6; ++x) {
            ++hist[row[x]];
            ++n;
        }
    }
    if (n == 0) return 1;
    int low = 127;
    long long run = 0;
    for (int L = 0; L <= 253; ++L) {
        run += hist[L];
        if (run > n * pl / 200) {
            low = L / 2;
            break;
        }
    }
    int high = low;
    run = 0;
    for (int L = 254; L > low; --L) {
        run += hist[L];
        if (run > n * ph / 200) {
            high = L;
            break;
        }
    }
    const int mid = (high + 255) / 2;
    unsigned char table[256];
    rampTable(table, low, mid, 250);
    const long long total = static_cast<long long>(h) * image->bytesPerLine;
    for (long long i = 0; i < total; ++i) {
        if (image->pixels[i] != 255) image->pixels[i] = table[image->pixels[i]];
    }
    return low;
}

int LH_HistoEqualizer(CdImage *image) { return LH2_HistoEqualizer(image, 1, 1); }

int LH_RectHistoEqualizer(CdImage *image, const CdRect *rect) {
    if (!image || !image->pixels || image->width <= 0 || image->height <= 0) return OCR_FAILED;
    const int w = image->width;
    const int h = image->height;
    int x0 = w / 6, x1 = 5 * w / 6, y0 = h / 6, y1 = 5 * h / 6;
    if (rect && rect->left >= 0) {
        long long rw = static_cast<long long>(rect->right) + 1 - rect->left;
        long long rh = static_cast<long long>(rect->bottom) + 1 - rect->top;
        // The measured region is clamped to the image.
        x0 = static_cast<int>(std::clamp<long long>(rect->left + rw / 6, 0, w));
        x1 = static_cast<int>(std::clamp<long long>(rect->right - rw / 6, 0, w));
        y0 = static_cast<int>(std::clamp<long long>(rect->top + rh / 6, 0, h));
        y1 = static_cast<int>(std::clamp<long long>(rect->bottom - rh / 6, 0, h));
    }
    long long hist[256] = {};
    long long n = 0;
    for (int y = y0; y < y1; ++y) {
        const unsigned char *row = image->pixels + static_cast<long>(y) * image->bytesPerLine;
        for (int x = x0; x < x1; ++x) {
            ++hist[row[x]];
            ++n;
        }
    }
    auto everyPixel = [&](auto f) {
        for (int y = 0; y < h; ++y) {
            unsigned char *row = image->pixels + static_cast<long>(y) * image->bytesPerLine;
            for (int x = 0; x < w; ++x) row[x] = f(row[x]);
        }
    };
    if (n == 0) {
        everyPixel([](unsigned char v) -> unsigned char {
            return v <= 1 ? 0 : v >= 254 ? 255 : v;
        });
        return OCR_OK;
    }
    const long long t = 3 * n;
    auto firstAbove = [&](long long limit) {
        long long run = 0;
        for (int L = 0; L <= 253; ++L) {
            run += hist[L];
            if (run > limit) return L;
        }
        return -1;
    };
    const int first = firstAbove(t / 200);
    int low;
    if (first >= 0 && first < 181) {
        low = first;
    } else {
        int second = firstAbove(t / 400);
        if (second >= 0 && second < 201) {
            low = std::min(second, 180);
        } else {
            int third = firstAbove(t / 1000);
            low = third >= 0 ? std::min(third, 180) : 180;
        }
    }
    int high = low;
    long long run = 0;
    for (int L = 255; L > low; --L) {
        run += hist[L];
        if (run > t / 200) {
            high = L;
            break;
        }
    }
    if (high < low || (high == 255 && low == 0)) return OCR_FAILED;
    const int lo = low < 101 ? (low * 7) >> 3 : (low * 6) >> 3;
    int hi = high < 160 ? (high * 10) >> 3 : high < 200 ? (high * 9) >> 3 : high > 250 ? 250 : high;
    unsigned char table[256];
    rampTable(table, lo, hi, 255);
    everyPixel([&table](unsigned char v) { return table[v]; });
    return first >= 0 ? first : 254;
}

}  // extern "C"
