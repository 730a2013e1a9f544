// Threshold-map builders and binarisers (see thr_map.h).
#include "ocr/cardvision/analysis/thr_map.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "ocr/cardvision/analysis/contour_clean.h"
#include "ocr/cardvision/analysis/contour_trace.h"
#include "ocr/cardvision/analysis/image_util.h"
#include "ocr/cardvision/analysis/mem_mana.h"

extern "C" {
// Turns 8-bit gray images black and white with a threshold of its own for each pixel. A measure
// over the 3x3 window picks pixels darker than, or differing across, their surroundings; the
// builders record those windows in a min and a max plane and most then spread the values. The
// binarisers whiten the output, skip pixels whose max lies below their min, and blacken those at
// or below a blend of the two. Later steps may correct the result from a histogram of the
// blackened levels. rpt_thdata and DelWhiteBalance are shared globals, so two CDimg_2thBW calls
// must not overlap.
unsigned char *rpt_thdata = nullptr;
int DelWhiteBalance = 0;
}

using cdimg::ArenaBlock;
using cdimg::arenaBytes;
using cdimg::borderRows;
using cdimg::byteSize;

namespace {

// A pitch of at least the width keeps y * pitch + x inside its own row, which all the index
// arithmetic below relies on.
bool usableGray(const CdImage *im) {
    return im && im->pixels && im->bitsPerPixel == 8 && im->width > 0 && im->height > 0 &&
           im->bytesPerLine >= im->width;
}

// The output must hold the input's plane: same row pitch, at least as many rows.
bool usableOutput(const CdImage *im, const CdImage *dst) {
    // Equal pitch lets one index address the input, the output and the maps alike.
    return dst && dst->pixels && dst->bytesPerLine == im->bytesPerLine && dst->height >= im->height;
}

// Row sum of the three pixels of row p's columns -1..+1 and column sum of rows -1..+1.
inline int rowSum(const unsigned char *p) { return p[-1] + p[0] + p[1]; }
// s is the row pitch; the pixel must have a row above and a row below it.
inline int colSum(const unsigned char *p, int s) { return p[-s] + p[0] + p[s]; }

// Largest amount by which a side row or column is brighter than the centre one. With a centre row
// of three 50s and a row of three 200s above it, the result is at least 600 - 150 = 450. One
// brighter side is enough, so the dark side of a step qualifies and the bright side does not.
int valleyMeasure(const unsigned char *p, int s) {
    int r = rowSum(p), c = colSum(p, s);
    return std::max(std::max(rowSum(p - s) - r, rowSum(p + s) - r),
                    std::max(colSum(p - 1, s) - c, colSum(p + 1, s) - c));
}

// Adds the absolute difference of opposite sides to the valley measure, so both sides of a step
// and steady ramps count too. Rows of 100, 150 and 200 give up 300, centre 450 and down 600: the
// valley part is 150, the result 300. It is never negative.
int patternMeasure(const unsigned char *p, int s) {
    int up = rowSum(p - s), down = rowSum(p + s), left = colSum(p - 1, s), right = colSum(p + 1, s);
    int r = rowSum(p), c = colSum(p, s);
    int v = std::max(std::max(up - r, down - r), std::max(left - c, right - c));
    return std::max(v, std::max(std::abs(down - up), std::abs(left - right)));
}

// Neighbour offsets: east, north-east, north, north-west, west, south-west, south, south-east.
void neighbourOffsets(int s, int off[8]) {
    const int o[8] = {1, -s + 1, -s, -s - 1, -1, s - 1, s, s + 1};
    std::memcpy(off, o, sizeof o);
}

void windowMinMax(const unsigned char *p, int s, int &m, int &M) {
    m = 255;
    M = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            int v = p[dy * s + dx];
            m = std::min(m, v);
            M = std::max(M, v);
        }
    // The recorded minimum is at least 1. A window of nothing but 0 therefore gives m 1 and M 0,
    // the one case where m ends above M.
    if (m == 0) m = 1;
}

// Lowers the min bytes to m and raises the max bytes to M around index i (with the centre when
// asked); either map may be null.
void spreadWindow(unsigned char *mn, unsigned char *mx, long long i, int s, int m, int M,
                  bool centre) {
    // Values only move outward (min down, max up), so overlapping windows may be spread in any
    // order with the same outcome.
    int off[8];
    neighbourOffsets(s, off);
    // k = -1 stands for the centre, which comes before the eight neighbours.
    for (int k = centre ? -1 : 0; k < 8; ++k) {
        long long j = k < 0 ? i : i + off[k];
        if (mn && mn[j] > m) mn[j] = static_cast<unsigned char>(m);
        if (mx && mx[j] < M) mx[j] = static_cast<unsigned char>(M);
    }
}

// Both cells of a pair end with the lower min and the higher max.
inline void pairMerge(unsigned char *mn, unsigned char *mx, long long a, long long b) {
    unsigned char lo = std::min(mn[a], mn[b]);
    mn[a] = mn[b] = lo;
    if (mx) {
        unsigned char hi = std::max(mx[a], mx[b]);
        mx[a] = mx[b] = hi;
    }
}

// One spreading pass over pairs starting at the given parities (bit 0: even, bit 1: odd); rows
// rowStep apart are visited for the row pairs. mx null spreads the min map only.
void pairPass(unsigned char *mn, unsigned char *mx, int s, int w, int h, int parities,
              int rowStep = 1) {
    // The merges work in place, so odd pairs pick up what even pairs have just written. A value at
    // x = 2 reaches 3 through pair (2,3), then 1 and 4 through pairs (1,2) and (3,4). One pass
    // with both parities thus carries a value at most 2 cells along the row.
    for (int y = 1; y <= h - 2; y += rowStep)
        for (int par = 0; par < 2; ++par) {
            if (!(parities & (1 << par))) continue;
            for (int x = par; x < w - 1; x += 2)
                pairMerge(mn, mx, static_cast<long long>(y) * s + x,
                          static_cast<long long>(y) * s + x + 1);
        }
    // Column pairs come after the row pairs, so what was spread along a row is carried up and down
    // as well. With rowStep 2 this is also how the skipped rows get their values.
    for (int x = 1; x <= w - 2; ++x)
        for (int par = 0; par < 2; ++par) {
            if (!(parities & (1 << par))) continue;
            for (int y = par; y < h - 1; y += 2)
                pairMerge(mn, mx, static_cast<long long>(y) * s + x,
                          static_cast<long long>(y + 1) * s + x);
        }
}

// A map block of two planes: min map at minStart, max map at 0.
unsigned char *mapBlock(const CdImage *im, int minStart) {
    long long n = byteSize(im);
    unsigned char *b = arenaBytes(2 * n);
    if (!b) return nullptr;
    // These starts lose against any recorded window value. A pixel that nothing reaches keeps a
    // max of 0 below its min, which is how the binarisers know to leave it out.
    std::memset(b, minStart, n);
    std::memset(b + n, 0, n);
    return b;
}

// Level 80 gives weight 128 and level 100 gives 160; from level 160 on the result is 255. With L
// 40, H 200 and weight 160 the threshold is (96 * 40 + 160 * 200) / 256 = 140. Level 0 and
// negative levels give weight 0, which blend treats as the midpoint, while level 1 lies close to
// L.
int blendWeight(int level) {
    long long k = static_cast<long long>(level) * 160 / 100;
    return static_cast<int>(std::clamp<long long>(k, 0, 255));
}

inline int blend(int k, int L, int H) { return static_cast<int>(cdthr::blend(k, L, H)); }

// Histogram cut: the first level 0..199 whose running sum exceeds limit, or -1.
int firstLevelOver(const long long hist[256], long long limit) {
    // The result is also -1 when nothing was counted, since a sum of 0 does not exceed a limit of
    // 0, and when the cut would fall at level 200 or above.
    return cdthr::firstLevelOver(hist, limit, 200);
}

// Covers the whole plane, including the margins that the thresholding loops leave out, and never
// turns a pixel white.
void blackenAtOrBelow(const CdImage *im, CdImage *dst, int level) {
    long long n = byteSize(im);
    for (long long i = 0; i < n; ++i)
        if (im->pixels[i] <= level) dst->pixels[i] = 0;
}

// The binarisers call this before they read the gray values, so dst needs pixels of its own;
// sharing them with the input would wipe it.
void fillWhite(const CdImage *im, CdImage *dst) { std::memset(dst->pixels, 255, byteSize(im)); }

// Pixels of rows and columns y0..y1, x0..x1 with H >= L + minContrast turn black at or below
// their blended threshold; the black pixels' levels go into hist.
void thresholdArea(const CdImage *im, CdImage *dst, const unsigned char *mn,
                   const unsigned char *mx, int k, int minContrast, int x0, int x1, int y0, int y1,
                   long long hist[256], long long &count) {
    // The bounds are inclusive and are not checked here; callers keep them inside the image. hist
    // and count are added to, so they must start at 0.
    const int s = im->bytesPerLine;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            long long i = static_cast<long long>(y) * s + x;
            int L = mn[i], H = mx[i];
            // Drops unreached pixels (min 255 or 254, max 0) as well as flat areas. With
            // minContrast 10 and L 100, an H of 109 is skipped and 110 is used.
            if (H < L + minContrast) continue;
            int g = im->pixels[i];
            if (g <= blend(k, L, H)) {
                dst->pixels[i] = 0;
                ++hist[g];
                ++count;
            }
        }
}

// Calls write(index, pixel pointer) for every pixel of rows and columns 2..side-margin whose
// measure reaches the threshold; an image with a side of margin + 1 or less has none.
template <class Measure, class Write>
void forEachQualifying(const unsigned char *px, int s, int w, int h, int margin, Measure measure,
                       int threshold, Write write) {
    // The window needs one pixel on each side, so margin must be at least 2. With margin 5 and a
    // width of 7 only column 2 is visited.
    if (w <= margin + 1 || h <= margin + 1) return;
    for (int y = 2; y <= h - margin; ++y)
        for (int x = 2; x <= w - margin; ++x) {
            long long i = static_cast<long long>(y) * s + x;
            // The measure reads the gray pixels while write changes the maps, so the two must not
            // share memory.
            if (measure(px + i, s) >= threshold) write(i, px + i);
        }
}

// The window's m and M to the neighbours (and the centre when asked) of the maps given.
void windowWrite(unsigned char *mn, unsigned char *mx, long long i, const unsigned char *p, int s,
                 bool centre, bool capMax = false) {
    int m, M;
    windowMinMax(p, s, m, M);
    // With capMax a window containing pure white records at most 254 in the max map.
    if (capMax && M == 255) M = 254;
    spreadWindow(mn, mx, i, s, m, M, centre);
}

// The pixel into both maps' centres and the window to the neighbours, then the border rows.
template <class Measure>
void centreBothMaps(const CdImage *image, int threshold, Measure measure, unsigned char *mn,
                    unsigned char *mx) {
    const int s = image->bytesPerLine, w = image->width, h = image->height;
    forEachQualifying(image->pixels, s, w, h, 5, measure, threshold,
                      [&](long long i, const unsigned char *p) {
                          // A plain assignment, so it discards what earlier windows left at this
                          // pixel; windows of later pixels can still widen it. The scan order
                          // therefore matters. Where nothing widens it again, L and H both equal
                          // the pixel's own level, the blend equals it too, and the pixel passes a
                          // contrast limit of 0.
                          mn[i] = mx[i] = *p;
                          windowWrite(mn, mx, i, p, s, false);
                      });
    borderRows(mn, s, w, h);
    borderRows(mx, s, w, h);
}

}  // namespace

extern "C" {

// Uses the valley measure, so at a step edge only the dark side is recorded as a centre.
unsigned char *GetTh4_BWThPatt(const CdImage *image, int threshold) {
    if (!usableGray(image)) return nullptr;
    unsigned char *b = mapBlock(image, 255);
    if (!b) return nullptr;
    centreBothMaps(image, threshold, valleyMeasure, b, b + byteSize(image));
    return b;
}

unsigned char *GetTh8_BWThPatt(const CdImage *image, CdImage *dst, int threshold) {
    if (!usableGray(image) || !usableOutput(image, dst)) return nullptr;
    // The arena is asked before dst is touched, so a failed call leaves dst as it was. After
    // success dst holds the min map, not an image, until the caller overwrites it.
    long long n = byteSize(image);
    unsigned char *mx = arenaBytes(n);
    if (!mx) return nullptr;
    unsigned char *mn = dst->pixels;
    std::memset(mn, 255, n);
    std::memset(mx, 0, n);
    centreBothMaps(image, threshold, patternMeasure, mn, mx);
    return mx;
}

unsigned char *GetTh_BWThPatt0(const CdImage *image, int threshold) {
    if (!usableGray(image)) return nullptr;
    unsigned char *b = mapBlock(image, 255);
    if (!b) return nullptr;
    const int s = image->bytesPerLine, w = image->width, h = image->height;
    // Nothing is spread here, so the first two and the last four rows and columns stay 255 in the
    // mask.
    forEachQualifying(image->pixels, s, w, h, 5, patternMeasure, threshold,
                      [&](long long i, const unsigned char *) { b[i] = 0; });
    return b;
}

}  // extern "C"

namespace {

// The valley builders that keep the pixel in the max map's centre and spread only the min map
// from the window: passes both-map passes then as many min-only passes, each on the parities
// parityOf(pass) gives.
template <class Parity>
unsigned char *valleyMaxCentreMaps(const CdImage *image, int threshold, int margin, bool centreMin,
                                   int passes, Parity parityOf) {
    if (!usableGray(image)) return nullptr;
    unsigned char *b = mapBlock(image, 255);
    if (!b) return nullptr;
    const int s = image->bytesPerLine, w = image->width, h = image->height;
    unsigned char *mn = b, *mx = b + byteSize(image);
    forEachQualifying(image->pixels, s, w, h, margin, valleyMeasure, threshold,
                      [&](long long i, const unsigned char *p) {
                          // The max map gets the stroke pixel's own level rather than the window's
                          // brightest, so the blend lies between the darkest neighbour and the
                          // stroke itself.
                          mx[i] = *p;
                          windowWrite(mn, nullptr, i, p, s, centreMin);
                      });
    // Both maps spread together first, then the min map alone goes on. Cells that only the min
    // reached keep a max of 0 and are still skipped by a contrast test.
    for (int p = 0; p < passes; ++p) pairPass(mn, mx, s, w, h, parityOf(p));
    for (int p = 0; p < passes; ++p) pairPass(mn, nullptr, s, w, h, parityOf(p));
    borderRows(mn, s, w, h);
    borderRows(mx, s, w, h);
    return b;
}

}  // namespace

extern "C" {

unsigned char *GetTh_BWThData(const CdImage *image, int threshold) {
    return valleyMaxCentreMaps(image, threshold, 3, true, 2, [](int) { return 3; });
}

// Each pass takes only the pairs of one parity, alternating.
unsigned char *GetTh_FastBWThData(const CdImage *image, int threshold) {
    // The parities run 1, 2, 1, 2, so each pass merges only half of the pairs.
    return valleyMaxCentreMaps(image, threshold, 5, false, 4, [](int p) { return 1 << (p % 2); });
}

unsigned char *GetTh_MinMaxData(int twoPasses, const CdImage *image, int threshold) {
    if (!usableGray(image)) return nullptr;
    unsigned char *b = mapBlock(image, 255);
    if (!b) return nullptr;
    const int s = image->bytesPerLine, w = image->width, h = image->height;
    const long long n = byteSize(image);
    unsigned char *mn = b, *mx = b + n;
    const unsigned char *px = image->pixels;
    forEachQualifying(
        px, s, w, h, 5, valleyMeasure, threshold,
        [&](long long i, const unsigned char *p) { windowWrite(mn, mx, i, p, s, false, true); });
    // Cells that no window reached take the pixel's own level, so every cell has a usable pair
    // before the spreading starts.
    for (long long i = 0; i < n; ++i) {
        if (mn[i] == 255) mn[i] = px[i];
        if (mx[i] == 0) mx[i] = px[i];
    }
    // Four passes with both parities carry an extreme up to 8 cells along a row or a column.
    for (int p = 0; p < 4; ++p) pairPass(mn, mx, s, w, h, 3);
    borderRows(mn, s, w, h);
    borderRows(mx, s, w, h);
    int off[8];
    neighbourOffsets(s, off);
    // Pulls a neighbour's higher max halfway down to the centre's, unless the neighbour is more
    // than 8 levels darker than the centre. With maxima 200 and 100 and grays 90 and 95, 90 >= 87
    // holds and the 200 becomes 150. The averaging is in place, so later centres see values
    // already lowered, and a second pass lowers them further.
    for (int pass = 0; pass < (twoPasses ? 2 : 1); ++pass)
        for (int y = 2; y <= h - 5; ++y)
            for (int x = 2; x <= w - 5; ++x) {
                long long c = static_cast<long long>(y) * s + x;
                for (int k = 0; k < 8; ++k) {
                    long long j = c + off[k];
                    if (mx[j] >= mx[c] && px[j] >= px[c] - 8)
                        mx[j] = static_cast<unsigned char>((mx[j] + mx[c]) >> 1);
                }
            }
    return b;
}

unsigned char *new_GetTh_BWThData(int, const CdImage *image, int threshold) {
    if (!usableGray(image)) return nullptr;
    // The min starts at 254 here, and pure white pixels are then set to 255. Both lie above the
    // untouched max of 0.
    unsigned char *b = mapBlock(image, 254);
    if (!b) return nullptr;
    const int s = image->bytesPerLine, w = image->width, h = image->height;
    const long long n = byteSize(image);
    unsigned char *mn = b, *mx = b + n;
    const unsigned char *px = image->pixels;
    for (long long i = 0; i < n; ++i)
        if (px[i] == 255) mn[i] = 255;
    int off[8];
    neighbourOffsets(s, off);
    for (int y = 1; y <= h - 2; ++y)
        for (int x = 1; x <= w - 2; ++x) {
            long long i = static_cast<long long>(y) * s + x;
            int c = px[i], sum = 0, count = 0;
            for (int k = 0; k < 8; ++k) {
                int v = px[i + off[k]];
                if (v > c) {
                    sum += v - c;
                    ++count;
                }
            }
            // Brightness must come from at least three neighbours. Around a centre of 100, three
            // neighbours of 140 give 120 and pass a threshold of 120; two neighbours of 255 give
            // 310 and still fail.
            if (sum < threshold || count < 3) continue;
            mx[i] = static_cast<unsigned char>(c);
            int m, M;
            windowMinMax(px + i, s, m, M);
            for (int k = 0; k < 8; ++k) {
                long long j = i + off[k];
                // Moves halfway to the window minimum instead of taking it, so a cell beside
                // several stroke pixels sinks step by step: from 254 with m 50 it goes to 152,
                // then 101. The centre's own min changes only through its neighbours' windows.
                if (mn[j] > m) mn[j] = static_cast<unsigned char>((m + mn[j]) >> 1);
            }
        }
    ArenaBlock copy(2 * n);
    if (!copy) {
        // The caller gets null and so could not free the maps itself.
        Mpree(b);
        return nullptr;
    }
    unsigned char *cmn = copy.get(), *cmx = copy.get() + n;
    // Two grids of every second pixel, starting at (1,1) and (2,2), widen the recorded areas. Each
    // node writes the extremes of its 3x3 window to the whole window; over both grids a value
    // travels up to 3 pixels.
    for (int grid = 1; grid <= 2; ++grid) {
        // Nodes read the copy, so one node's result does not run on into the next node of the same
        // grid. Copying again for the second grid lets it build on the first.
        std::memcpy(cmn, mn, 2 * n);
        for (int y = grid; y < h - 1; y += 2)
            for (int x = grid; x <= w - 2; x += 2) {
                long long i = static_cast<long long>(y) * s + x;
                int m = 255, M = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        m = std::min<int>(m, cmn[i + dy * s + dx]);
                        M = std::max<int>(M, cmx[i + dy * s + dx]);
                    }
                spreadWindow(mn, mx, i, s, m, M, true);
            }
    }
    // The second grid writes no higher than row 1, so row 0 would lack what it spread; both outer
    // rows take over their inner neighbours.
    if (h >= 2) {
        std::memcpy(mn, mn + s, w);
        std::memcpy(mx, mx + s, w);
        std::memcpy(mn + static_cast<long long>(h - 1) * s, mn + static_cast<long long>(h - 2) * s,
                    w);
        std::memcpy(mx + static_cast<long long>(h - 1) * s, mx + static_cast<long long>(h - 2) * s,
                    w);
    }
    return b;
}

void DistMinMax(unsigned char *minMap, unsigned char *maxMap, unsigned char *saveMin,
                unsigned char *saveMax, int stride, int width, int height) {
    if (!minMap || !maxMap || !saveMin || !saveMax || width <= 0 || height <= 0 || stride < width)
        return;
    const long long n = static_cast<long long>(stride) * height;
    // The saved copies decide which bytes count as set for all four walks. Bytes filled by one
    // walk therefore do not start new runs, and set bytes are never changed.
    std::memcpy(saveMin, minMap, n);
    std::memcpy(saveMax, maxMap, n);
    for (int isMax = 0; isMax < 2; ++isMax) {
        unsigned char *map = isMax ? maxMap : minMap;
        const unsigned char *saved = isMax ? saveMax : saveMin;
        // One walk over count bytes from index start in steps of step; plain walks write the
        // remembered value, the others the better of it and the byte.
        auto walk = [&](long long start, long long step, int count, bool plain) {
            // A counter of 2 blocks writing until the walk has met its first set byte; from then
            // on at most two unset bytes are filled.
            int v = isMax ? 0 : 255, counter = 2;
            for (int k = 0; k < count; ++k) {
                long long i = start + k * step;
                // For the min map, 254 and 255 both count as unset, matching the two start values
                // the builders use.
                bool set = isMax ? saved[i] != 0 : saved[i] < 254;
                if (set) {
                    v = map[i];
                    counter = 0;
                } else if (counter < 2) {
                    // Combining keeps what an earlier walk filled. For a max row 0 0 90 0 0 0 60,
                    // the plain walk to the right gives 0 0 90 90 90 0 60. The walk back writes 60
                    // next to the last byte, keeps the 90 before that, and fills the second byte,
                    // giving 0 90 90 90 90 60 60.
                    if (!plain) v = isMax ? std::max<int>(v, map[i]) : std::min<int>(v, map[i]);
                    map[i] = static_cast<unsigned char>(v);
                    ++counter;
                }
            }
        };
        for (int y = 1; y <= height - 2; ++y) {
            long long row = static_cast<long long>(y) * stride;
            walk(row + 1, 1, width - 2, true);
            walk(row + width - 1, -1, width - 1, false);
        }
        // Column walks come after the row walks and take the better value, so a byte near set
        // values in both directions ends with the stronger one.
        for (int x = 1; x <= width - 2; ++x) {
            walk(stride + x, stride, height - 2, false);
            walk(static_cast<long long>(height - 1) * stride + x, -stride, height - 1, false);
        }
    }
}

void CDimg_PattBW(const CdImage *image, CdImage *dst, int threshold, int level) {
    if (!usableGray(image) || !usableOutput(image, dst)) return;
    unsigned char *mx = GetTh8_BWThPatt(image, dst, threshold);
    if (!mx) {
        fillWhite(image, dst);
        return;
    }
    const int s = image->bytesPerLine, w = image->width, h = image->height, k = blendWeight(level);
    const unsigned char *mn = dst->pixels;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            long long i = static_cast<long long>(y) * s + x;
            int L = mn[i], H = mx[i];
            // The threshold replaces the max in place. Pixels without a record get 0, so they turn
            // black only if their gray level is 0.
            mx[i] = static_cast<unsigned char>(H < L ? 0 : blend(k, L, H));
        }
    // dst held the min map until now, so it can be whitened only after the thresholds have been
    // worked out.
    fillWhite(image, dst);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            long long i = static_cast<long long>(y) * s + x;
            if (image->pixels[i] <= mx[i]) dst->pixels[i] = 0;
        }
    Mpree(mx);
}

void CDimg_EdgeBW(const CdImage *image, CdImage *dst, int threshold, int level) {
    if (!usableGray(image) || !usableOutput(image, dst)) return;
    // Whitening first means a failed map request leaves a white output.
    fillWhite(image, dst);
    unsigned char *b = GetTh4_BWThPatt(image, threshold);
    if (!b) return;
    const int w = image->width, h = image->height;
    long long hist[256] = {}, count = 0;
    // L <= H is the same as a contrast of at least 0.
    if (w > 6 && h > 6)
        thresholdArea(image, dst, b, b + byteSize(image), blendWeight(level), 0, 2, w - 5, 2, h - 5,
                      hist, count);
    Mpree(b);
}

}  // extern "C"

namespace {

// Whitens dst, builds the brighter-neighbour maps into rpt_thdata and binarises rows and columns
// 2..side-3 with them. false (dst white, no maps) when the image or the arena fails.
bool twoThresholdPass(const CdImage *image, CdImage *dst, int threshold, int level, int minContrast,
                      long long hist[256], long long &count) {
    // An unusable image or output returns before dst is written.
    if (!usableGray(image) || !usableOutput(image, dst)) return false;
    fillWhite(image, dst);
    // After true the caller must call releaseMaps; after a failed build the pointer is null and
    // there is nothing to free.
    rpt_thdata = new_GetTh_BWThData(0, image, threshold);
    if (!rpt_thdata) return false;
    const int w = image->width, h = image->height;
    if (w > 4 && h > 4)
        thresholdArea(image, dst, rpt_thdata, rpt_thdata + byteSize(image), blendWeight(level),
                      minContrast, 2, w - 3, 2, h - 3, hist, count);
    return true;
}

void releaseMaps() {
    Mpree(rpt_thdata);
    rpt_thdata = nullptr;
}

}  // namespace

extern "C" {

void CDimg_2thPureBW(const CdImage *image, CdImage *dst, int threshold, int level,
                     int minContrast) {
    long long hist[256] = {}, count = 0;
    if (twoThresholdPass(image, dst, threshold, level, minContrast, hist, count)) releaseMaps();
}

void CDimg_2thBW(int, const CdImage *image, CdImage *dst, int threshold, int level, int minContrast,
                 int gapLength) {
    // Read and reset before anything can fail, so a call that gives up uses the setting up too.
    const int whitePercent = DelWhiteBalance ? DelWhiteBalance : 80;
    DelWhiteBalance = 0;
    long long hist[256] = {}, count = 0;
    if (!twoThresholdPass(image, dst, threshold, level, minContrast, hist, count)) return;
    // Gaps are closed before the two level cuts, so the cuts have the last word on filled pixels.
    // The filling does not enter hist or count.
    if (gapLength) {
        // The gap filler works on records of one geometry; the output shares the input's pitch.
        CdImage gray = *image, bw = *image;
        bw.pixels = dst->pixels;
        bDistBwCheck(&gray, &bw, gapLength);
    }
    // With 1000 black pixels the limit is 50, and the cut is the first level that has more than 50
    // of them at or below it. Without black pixels the result is -1 and the step is skipped; a cut
    // above 159 is ignored as well.
    int dark = firstLevelOver(hist, count * 5 / 100);
    if (dark >= 0) {
        if (dark == 0) dark = 1;
        if (dark <= 159) blackenAtOrBelow(image, dst, dark);
    }
    int white = firstLevelOver(hist, count * whitePercent / 100);
    // A cut at level 0 would make the limit 2 * 0 = 0 and whiten the whole image.
    if (white == 0) white = 1;
    // Doubled, 200 gives 400, which no gray level reaches, so nothing is whitened. The same holds
    // for any cut from 128 up; a cut at 90 whitens levels from 180.
    if (white < 0) white = 200;
    const long long n = byteSize(image);
    for (long long i = 0; i < n; ++i)
        if (image->pixels[i] >= 2 * white) dst->pixels[i] = 255;
    releaseMaps();
}

void CDimg_EdgeThBW(int, const CdImage *image, CdImage *dst, int threshold, int, int level) {
    // The contrast limit is fixed at 10 and white gaps of one pixel are closed.
    CDimg_2thBW(0, image, dst, threshold, level, 10, 1);
}

int Get2CDimg_EdgeThBW(int, const CdImage *image, CdImage *out, int threshold, int, int level) {
    if (!out) return OCR_FAILED;
    if (!usableGray(image)) {
        out->pixels = nullptr;
        return OCR_FAILED;
    }
    *out = *image;
    // The copied record still points at the gray pixels, so the new block must replace them before
    // the binariser whitens its output.
    out->pixels = arenaBytes(byteSize(image));
    if (!out->pixels) return OCR_FAILED;
    CDimg_EdgeThBW(0, image, out, threshold, 0, level);
    // Success means the pixels exist; if the maps could not be built, the image is all white.
    return OCR_OK;
}

void CDimg_2thRectBW(int, const CdImage *image, const CdRect *rect, CdImage *out, int threshold,
                     int level, int minContrast, int gapLength) {
    if (!usableGray(image) || !rect || !out || !out->pixels || out->bytesPerLine < out->width)
        return;
    const int w = image->width, h = image->height;
    // The binariser leaves the outer two rows and columns of its input untested, so the extra 8
    // pixels keep the requested area off the crop's rim, except where the image itself ends.
    CdRect grown{std::max(rect->left - 8, 0), std::max(rect->top - 8, 0),
                 std::min(rect->right + 8, w - 1), std::min(rect->bottom + 8, h - 1)};
    // The part of the requested rectangle inside the image and the output.
    const int x0 = std::max(rect->left, 0), y0 = std::max(rect->top, 0);
    const int x1 = std::min({rect->right, w - 1, out->width - 1});
    const int y1 = std::min({rect->bottom, h - 1, out->height - 1});
    // An empty intersection returns with out unchanged.
    if (x0 > x1 || y0 > y1 || grown.left > grown.right || grown.top > grown.bottom) return;
    CdImage crop{};
    if (!Get_RectCDImg(image, &grown, &crop) || !crop.pixels) return;
    CdImage bin = crop;
    bin.pixels = arenaBytes(byteSize(&crop));
    if (!bin.pixels) {
        Mpree(crop.pixels);
        return;
    }
    // The dark and white cuts come from the crop's own black pixels, so the result can differ from
    // binarising the full image.
    CDimg_2thBW(0, &crop, &bin, threshold, level, minContrast, gapLength);
    Mpree(crop.pixels);
    const int ostride = out->bytesPerLine;
    // Crop coordinates start at the grown corner: with left 20 the crop starts at column 12, and
    // the rectangle's first pixel is the crop's column 8.
    for (int y = y0; y <= y1; ++y)
        std::memcpy(out->pixels + static_cast<long long>(y) * ostride + x0,
                    bin.pixels + static_cast<long long>(y - grown.top) * bin.bytesPerLine +
                        (x0 - grown.left),
                    x1 - x0 + 1);
    Mpree(bin.pixels);
}

void CDHalfimg_2thBW(const CdImage *image, CdImage *dst, int threshold, int level, int minContrast,
                     int darkCutPercent) {
    if (!usableGray(image) || !usableOutput(image, dst)) return;
    fillWhite(image, dst);
    const int w = image->width, h = image->height, s = image->bytesPerLine;
    // Halves round up so that an odd last row or column keeps a sample, and the pitch is rounded
    // up to a multiple of 4: width 101 gives 51 columns and a pitch of 52.
    const int hw = (w + 1) / 2, hh = (h + 1) / 2, hs = (hw + 3) & ~3;
    const long long hn = static_cast<long long>(hs) * hh;
    ArenaBlock halfBlock(hn);
    if (!halfBlock) return;
    unsigned char *half = halfBlock.get();
    std::memset(half, 255, hn);
    const unsigned char *px = image->pixels;
    auto in = [&](int x, int y) { return static_cast<int>(px[static_cast<long long>(y) * s + x]); };
    for (int y = 0; y < hh; ++y)
        for (int x = 0; x < hw; ++x) {
            int v;
            // Rim cells take a single sample, because the five-pixel cross would read outside the
            // image at column or row 0, and past the end when a side is odd.
            if (y == 0 || y == hh - 1 || x == 0 || x == hw - 1)
                v = in(2 * x, 2 * y);
            else
                v = (in(2 * x - 1, 2 * y) + in(2 * x, 2 * y) + in(2 * x + 1, 2 * y) +
                     in(2 * x, 2 * y - 1) + in(2 * x, 2 * y + 1)) /
                    5;
            half[static_cast<long long>(y) * hs + x] = static_cast<unsigned char>(v);
        }
    ArenaBlock maps(2 * hn);
    if (!maps) return;
    unsigned char *mn = maps.get(), *mx = maps.get() + hn;
    std::memset(mn, 255, hn);
    std::memset(mx, 0, hn);
    forEachQualifying(half, hs, hw, hh, 5, valleyMeasure, threshold,
                      [&](long long i, const unsigned char *p) {
                          // Replaces any max an earlier window left here; windows of later pixels
                          // can raise it again.
                          mx[i] = *p;
                          windowWrite(mn, mx, i, p, hs, false);
                      });
    // Only every second row gets the row merge; the column merges then carry the values to the
    // rows between.
    for (int p = 0; p < 2; ++p) pairPass(mn, mx, hs, hw, hh, 3, 2);
    for (int p = 0; p < 2; ++p) pairPass(mn, nullptr, hs, hw, hh, 3, 2);
    borderRows(mn, hs, hw, hh);
    borderRows(mx, hs, hw, hh);
    long long hist[256] = {}, count = 0;
    const int k = blendWeight(level);
    if (w > 6 && h > 6)
        for (int y = 2; y <= h - 5; ++y)
            for (int x = 2; x <= w - 5; ++x) {
                // One map cell serves a 2x2 block of full-size pixels, while the gray test still
                // uses each pixel's own level.
                long long hi = static_cast<long long>(y / 2) * hs + x / 2;
                int L = mn[hi], H = mx[hi];
                if (H < L + minContrast) continue;
                long long i = static_cast<long long>(y) * s + x;
                int g = px[i];
                if (g <= blend(k, L, H)) {
                    dst->pixels[i] = 0;
                    ++hist[g];
                    ++count;
                }
            }
    // With darkCutPercent 10 and 500 black pixels the limit is 50, and the first level whose
    // running sum exceeds it becomes the cut.
    int j = firstLevelOver(hist, static_cast<long long>(darkCutPercent) * count / 100);
    // Without a cut below 200, which includes having no black pixels at all, level 200 is used.
    blackenAtOrBelow(image, dst, j < 0 ? 200 : j);
}

}  // extern "C"
