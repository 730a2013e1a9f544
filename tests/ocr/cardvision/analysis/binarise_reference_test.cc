// The binarisers against a verbatim copy of their straightforward per-pixel form, kept here as
// the reference: BinarizeNiblack, its threshold map and CDimg_HalfEdgeThBW must give the same
// bytes (output, padding and return value) on random, flat, saturated and drawn-text images of
// every size from 1 x 1, with odd widths, padded rows and every parameter edge.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ocr/cardvision/analysis/contour_trace.h"
#include "ocr/cardvision/analysis/global_thr.h"
#include "ocr/cardvision/analysis/local_thr.h"
#include "ocr/cardvision/analysis/mem_mana.h"
#include "tests/ocr/cardvision/support/cv_test_util.h"

namespace reference {

// Keeps plain per-pixel versions of the binarisers in their own namespace and runs each beside the
// library function of the same name on equal input. One path builds a threshold map on a half-size
// copy and compares the full-size source with it. The other seeds, spreads and pads edge planes on
// such a copy, marks black pixels from them and ends with a cut on the darkest ones. Both still
// use the library's arena, half-size copy, distance checks and ISWHITE, so a change inside those
// does not show as a difference here; the half-size copy has its own test.
bool usable8(const CdImage *im) {
    return im && im->pixels && im->width > 0 && im->height > 0 && im->bytesPerLine >= im->width;
}

bool sameGeometry(const CdImage *a, const CdImage *b) {
    return usable8(a) && b && b->pixels && a->width == b->width && a->height == b->height &&
           b->bytesPerLine >= b->width;
}

// Writes the pixels of each row and leaves the padding as it was, because the tests compare the
// padding bytes as well.
void allBackground(CdImage *dst) {
    for (int y = 0; y < dst->height; ++y) {
        std::memset(dst->pixels + static_cast<long>(y) * dst->bytesPerLine, 255,
                    static_cast<size_t>(dst->width));
    }
}

// The four planes of the half-size edge binariser, each of the half image's size: D, the lower
// bound of each pixel's neighbourhood (its darkest edge side), E, the upper bound (its brightest
// edge pixel), and D2, E2, the copies a spreading pass reads while it writes D and E.
struct EdgePlanes {
    unsigned char *block;  // the one allocation that holds the four planes
    unsigned char *D, *D2, *E, *E2;
    int hw, hh;
    long hb;
    long long plane;
    long ring[8];  // offsets of the eight neighbours
};

// Lays the four planes one after the other in a single block, so one Mpree of block, done by the
// caller, releases them all. A 64 x 48 source has a 32 x 24 half, planes of 768 bytes and a block
// of 3072. Returns false, with nothing to free, when the total does not fit the int that Mallok
// takes or the arena has no room.
bool edgePlanesAllocate(EdgePlanes *p, const CdImage &H) {
    p->hw = H.width;
    p->hh = H.height;
    p->hb = H.bytesPerLine;
    p->plane = p->hb * static_cast<long long>(p->hh);
    if (p->plane <= 0 || 4 * p->plane > INT_MAX) return false;
    p->block = static_cast<unsigned char *>(Mallok(static_cast<int>(4 * p->plane)));
    if (!p->block) return false;
    p->D = p->block;
    p->D2 = p->block + p->plane;
    p->E = p->block + 2 * p->plane;
    p->E2 = p->block + 3 * p->plane;
    const long hb = p->hb;
    // The offsets hold only around a pixel with a neighbour on each side, hence the loops from 1
    // to hh - 2 and from 1 to hw - 2 in the seeding and spreading.
    const long ring[8] = {-hb - 1, -hb, -hb + 1, -1, 1, hb - 1, hb, hb + 1};
    std::copy(ring, ring + 8, p->ring);
    return true;
}

// Phase 1: an inner pixel whose brighter neighbours differ from it by at least `edge` in sum (two
// of them at least) is an edge pixel: E takes its value, and each neighbour's D moves halfway
// towards the darkest pixel around it.
void edgePlanesSeed(EdgePlanes *p, const CdImage &H, int edge) {
    // D starts high and E at 0, so with a positive delta D + delta stays above E until an edge has
    // reached the spot. The loop also covers the padding bytes, which no later step reads as
    // pixels.
    for (long long i = 0; i < p->plane; ++i) {
        p->D[i] = H.pixels[i] == 255 ? 255 : 200;
        p->E[i] = 0;
    }
    for (int y = 1; y <= p->hh - 2; ++y) {
        for (int x = 1; x <= p->hw - 2; ++x) {
            long at = y * p->hb + x;
            int t = H.pixels[at];
            if (t == 255) continue;
            int sum = 0, count = 0, m = t;
            for (long o : p->ring) {
                int q = H.pixels[at + o];
                if (q > t) {
                    sum += q - t;
                    ++count;
                }
                m = std::min(m, q);
            }
            // A pixel of 100 with two brighter neighbours, 120 and 130, has sum 50 and count 2,
            // enough for an edge of 10. The largest possible sum is 8 x 255 = 2040. With edge at 0
            // or below only the count decides.
            if (sum < edge || count < 2) continue;
            p->E[at] = static_cast<unsigned char>(t);
            // Keeps D at 1 or more: with m = 0, repeated halving could bring it down to 0.
            if (m == 0) m = 1;
            for (long o : p->ring) {
                // Several edge pixels can pull at the same neighbour: with m = 100 it goes 200,
                // 150, 125. As each step works on the last value, the scan order is part of the
                // result.
                if (p->D[at + o] > m)
                    p->D[at + o] = static_cast<unsigned char>((p->D[at + o] + m) / 2);
            }
        }
    }
}

// Phase 2: two passes over every other pixel (odd, then even positions) spread each 3 x 3
// neighbourhood's lowest D and highest E over the whole neighbourhood.
void edgePlanesSpread(EdgePlanes *p) {
    const long *ring = p->ring;
    for (int pass = 0; pass < 2; ++pass) {
        // Each pass reads only these copies, so what one centre writes cannot leak into the next
        // centre of the same pass. The second pass starts from the result of the first.
        std::memcpy(p->D2, p->D, static_cast<size_t>(p->plane));
        std::memcpy(p->E2, p->E, static_cast<size_t>(p->plane));
        // Centres lie two apart, so neighbouring 3 x 3 fields share a line of pixels. In a wide
        // enough plane, an E at column 2 reaches columns 0 to 4 in the first pass, through centres
        // 1 and 3, and column 5 in the second, through centre 4.
        for (int y = pass == 0 ? 1 : 2; y <= p->hh - 2; y += 2) {
            for (int x = pass == 0 ? 1 : 2; x <= p->hw - 2; x += 2) {
                long at = y * p->hb + x;
                int lo = p->D2[at], hi = p->E2[at];
                for (long o : p->ring) {
                    lo = std::min<int>(lo, p->D2[at + o]);
                    hi = std::max<int>(hi, p->E2[at + o]);
                }
                for (long o :
                     {0L, ring[0], ring[1], ring[2], ring[3], ring[4], ring[5], ring[6], ring[7]}) {
                    if (p->D[at + o] > lo) p->D[at + o] = static_cast<unsigned char>(lo);
                    if (p->E[at + o] < hi) p->E[at + o] = static_cast<unsigned char>(hi);
                }
            }
        }
    }
}

// Phase 3: the outer rows and columns of D and E repeat their inner neighbours.
void edgePlanesCopyBorders(const EdgePlanes &p) {
    const long hb = p.hb;
    for (unsigned char *P : {p.D, p.E}) {
        // Source pixel 1 maps to plane index 0, so these borders are read when thresholding. Rows
        // go first and columns second, which gives each corner the value of its diagonal inner
        // neighbour. A plane of one row or one column has no inner line to copy in that direction
        // and keeps its values.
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

// Phase 4: an inner source pixel not brighter than ISWHITE, where E is at least D + `delta`, is
// black when it lies at or below the threshold that `balance` (in percent) places between D and E.
// Each black pixel's value is counted in `hist`; returns their number.
long long edgeThresholdMark(const EdgePlanes &p, const CdImage *src, CdImage *dst, int balance,
                            int delta, long long hist[256]) {
    // Turns percent into a weight out of 256, cutting toward zero: 100 gives 128, 120 gives 153,
    // 99 gives 126 and 200 gives 256.
    const int k = balance * 128 / 100;
    long long n = 0;
    for (int y = 1; y <= src->height - 2; ++y) {
        const unsigned char *s = src->pixels + static_cast<long>(y) * src->bytesPerLine;
        unsigned char *o = dst->pixels + static_cast<long>(y) * dst->bytesPerLine;
        for (int x = 1; x <= src->width - 2; ++x) {
            int v = s[x];
            if (v > ISWHITE) continue;
            long at = (y / 2) * p.hb + x / 2;
            int d = p.D[at], e = p.E[at];
            // Added in 64 bits because delta may be INT_MAX. D is never below 1, so a delta of 255
            // rules out every pixel, while -300 rules out none.
            if (static_cast<long long>(d) + delta > e) continue;
            // With D = 50, E = 150 and balance 120 the threshold is (150 x 153 + 50 x 103) >> 8 =
            // 109. Weights 128 and 0 both take the plain middle, here 100, so a balance of 0 does
            // not put the threshold at D.
            int thr = (k == 128 || k == 0) ? (e + d) / 2 : (e * k + d * (256 - k)) >> 8;
            if (v <= thr) {
                o[x] = 0;
                ++hist[v];
                ++n;
            }
        }
    }
    return n;
}

// Phase 6 (after the distance checks): every source pixel at or below the value under which the
// darkest 20 % of the black pixels lie is black; any other pixel that is not black is white.
void darkCutMark(const CdImage *src, CdImage *dst, const long long hist[256], long long n) {
    int j = ISWHITE;
    long long run = 0;
    for (int v = 0; v < ISWHITE; ++v) {
        run += hist[v];
        // With 10 black pixels the limit is 2: if 2 have value 30 and 3 have value 40, the sum
        // passes it at 40 and the cut is 40. With none marked the sum never exceeds 0 and the cut
        // stays at ISWHITE.
        if (run > n * 20 / 100) {
            j = v;
            break;
        }
    }
    for (int y = 0; y < src->height; ++y) {
        const unsigned char *s = src->pixels + static_cast<long>(y) * src->bytesPerLine;
        unsigned char *o = dst->pixels + static_cast<long>(y) * dst->bytesPerLine;
        for (int x = 0; x < src->width; ++x) {
            // This loop also covers the outer rows and columns, which the marking skipped, and a
            // source pixel at or below the cut becomes black whatever the distance checks left
            // there.
            if (s[x] <= j) {
                o[x] = 0;
            } else if (o[x] != 0) {
                o[x] = 255;  // the white growing marks 254, which reads as white
            }
        }
    }
}

// Returns a map with the image's stride and two spare rows, or null; the caller frees it. The
// outer rows and columns and the spare rows keep the 0 from Zmallok, so a caller that tests for
// brighter than the map finds only pixels of 0 black there. A k of 0 or below is refused before it
// can become a divisor.
unsigned char *GetTh_Binarize(const CdImage *image, int k, int window) {
    if (!usable8(image) || k <= 0) return nullptr;
    const int w = image->width;
    const int h = image->height;
    const int bpl = image->bytesPerLine;
    long long bytes = (static_cast<long long>(h) + 2) * bpl;
    if (bytes > INT_MAX) return nullptr;
    auto *map = static_cast<unsigned char *>(Zmallok(static_cast<int>(bytes)));
    if (!map) return nullptr;

    // For a height of 24 the limit is 47 / 3 = 15. A window below cap is taken as it is, even a
    // negative one, which the max calls further on turn into a half size of 0. Otherwise both
    // sides are 8 if cap is under 8; if not, the width gets cap and the height maxSize, so a 10 x
    // 24 image gets 9 and 15.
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
    const int hx = std::max(cols / 2, 0);
    const int hy = std::max(rows / 2, 0);
    // Integer division: k = 200 gives 10, 2000 gives 1 and anything larger gives 0, where the
    // threshold is the plain mean.
    const int kk = 2000 / k;

    // Column sums over the current row range, and their prefix sums along the row: one arena block.
    using Sum = unsigned long long;
    const long long sums = 4LL * w + 2;
    auto *work =
        sums * 8 <= INT_MAX ? static_cast<Sum *>(Zmallok(static_cast<int>(sums * 8))) : nullptr;
    if (!work) {
        Mpree(map);
        return nullptr;
    }
    Sum *colS = work;
    Sum *colQ = colS + w;
    Sum *preS = colQ + w;
    Sum *preQ = preS + w + 1;
    // An empty row range, so the first row takes the branch that builds the sums from nothing.
    int curTop = 0, curBottom = -1;
    auto addRow = [&](int y, int sign) {
        const unsigned char *row = image->pixels + static_cast<long>(y) * bpl;
        for (int x = 0; x < w; ++x) {
            unsigned long long v = row[x];
            if (sign > 0) {
                colS[x] += v;
                colQ[x] += v * v;
            } else {
                colS[x] -= v;
                colQ[x] -= v * v;
            }
        }
    };
    for (int y = 1; y <= h - 2; ++y) {
        int top = std::max(y - hy, 0);
        int bottom = std::min(y + hy, h - 1);
        if (bottom - top < hy) top = std::max(bottom - hy, 0);
        // Also taken when the new window shares no row with the last one, as with a window of one
        // row. Otherwise only the difference is worked off: with hy = 4 in a tall enough image,
        // going from y = 5 to 6 drops row 1 and adds row 10.
        if (curBottom < curTop || top > curBottom || bottom < curTop) {
            std::fill(colS, colS + w, 0);
            std::fill(colQ, colQ + w, 0);
            for (int r = top; r <= bottom; ++r) addRow(r, 1);
        } else {
            for (int r = curTop; r < top; ++r) addRow(r, -1);
            for (int r = top; r < curTop; ++r) addRow(r, 1);
            for (int r = bottom + 1; r <= curBottom; ++r) addRow(r, -1);
            for (int r = curBottom + 1; r <= bottom; ++r) addRow(r, 1);
        }
        curTop = top;
        curBottom = bottom;
        // preS[i] holds the sum of columns 0 to i - 1, so columns left to right sum to preS[right
        // + 1] - preS[left] without a loop for each pixel.
        preS[0] = preQ[0] = 0;
        for (int x = 0; x < w; ++x) {
            preS[x + 1] = preS[x] + colS[x];
            preQ[x + 1] = preQ[x] + colQ[x];
        }
        const unsigned long long nrows = static_cast<unsigned long long>(bottom - top + 1);
        unsigned char *out = map + static_cast<long>(y) * bpl;
        for (int x = 1; x <= w - 2; ++x) {
            int left = std::max(x - hx, 0);
            int right = std::min(x + hx, w - 1);
            if (right - left < hx) left = std::max(right - hx, 0);
            unsigned long long n = nrows * static_cast<unsigned long long>(right - left + 1);
            unsigned long long sum = preS[right + 1] - preS[left];
            unsigned long long sq = preQ[right + 1] - preQ[left];
            unsigned long long m = sum / n;
            // Cannot go below 0, which matters in an unsigned type: m is cut down, so m * m is
            // never above the mean square. The cut can also make the result larger than the true
            // variance: for equal numbers of 10 and 13 it is 134 - 121 = 13, not 2.25.
            unsigned long long var = sq / n - m * m;
            unsigned long long s =
                static_cast<unsigned long long>(std::sqrt(static_cast<float>(var)));
            // The 128 - s in the next step is unsigned as well and would wrap round for a larger
            // s.
            if (s > 128) s = 128;
            // Flat areas lower the threshold most: with kk = 10 and m = 150, s = 0 gives a drop of
            // 15 and a threshold of 135, while s = 8 gives 14 and 136. At s = 128 the mean itself
            // is left. A small k can make the drop larger than m, and the threshold is then 0.
            unsigned long long drop = m * static_cast<unsigned long long>(kk) * (128 - s) / 12800;
            out[x] = static_cast<unsigned char>(drop > m ? 0 : m - drop);
        }
    }
    Mpree(work);
    return map;
}

int BinarizeNiblack(const CdImage *src, CdImage *dst, int k, int window) {
    if (!sameGeometry(src, dst)) return 0;
    CdImage half{};
    unsigned char *map = nullptr;
    // This call resolves to the library's MakeDivCDImg, as the one in this namespace is only
    // defined further down; moving that definition up would change what runs here.
    // ReducedCopyMatches compares the two.
    if (MakeDivCDImg(0, src, &half, 2)) {
        map = GetTh_Binarize(&half, k, window);
        Mpree(half.pixels);
    }
    // A null map comes from a failed copy, a k of 0 or below, or a lack of arena memory; the
    // output is then white and the result 0. Mismatched geometry also gives 0 but leaves dst
    // untouched.
    if (!map) {
        allBackground(dst);
        return 0;
    }
    for (int y = 0; y < src->height; ++y) {
        const unsigned char *s = src->pixels + static_cast<long>(y) * src->bytesPerLine;
        const unsigned char *m = map + static_cast<long>(y / 2) * half.bytesPerLine;
        unsigned char *d = dst->pixels + static_cast<long>(y) * dst->bytesPerLine;
        for (int x = 0; x < src->width; ++x) d[x] = s[x] > m[x / 2] ? 255 : 0;
    }
    Mpree(map);
    return 1;
}

int CDimg_HalfEdgeThBW(CdImage *src, CdImage *dst, int edge, int balance, int delta, int distance) {
    // Set before the geometry check, so the global changes even when the call is refused. The
    // marking and the dark cut both read it.
    ISWHITE = 200;
    if (!sameGeometry(src, dst)) return 0;
    allBackground(dst);
    CdImage H{};
    if (!MakeDivCDImg(1, src, &H, 2)) return 0;
    EdgePlanes planes{};
    if (!edgePlanesAllocate(&planes, H)) {
        Mpree(H.pixels);
        return 0;
    }
    edgePlanesSeed(&planes, H, edge);
    edgePlanesSpread(&planes);
    edgePlanesCopyBorders(planes);
    long long hist[256] = {};
    const long long n = edgeThresholdMark(planes, src, dst, balance, delta, hist);
    if (distance > 0) bDistBwCheck(src, dst, distance);
    // Negating INT_MIN would overflow an int, so that value is mapped to the largest distance.
    if (distance < 0) wDistBwCheck(src, dst, distance == INT_MIN ? INT_MAX : -distance);
    darkCutMark(src, dst, hist, n);
    Mpree(planes.block);
    Mpree(H.pixels);
    return 1;
}

// The reduced copy every binariser starts from, pixel by pixel.
int MakeDivCDImg(int avg, const CdImage *src, CdImage *dst, int step) {
    if (!dst) return 0;
    dst->pixels = nullptr;
    if (!src || step < 1 || src->width < 0 || src->height < 0) return 0;
    const int bytes = src->bitsPerPixel == 24 ? 3 : src->bitsPerPixel == 32 ? 4 : 1;
    // At step 2 an odd size rounds up, 5 to 3. With larger steps a small image can shrink to
    // nothing: width 1 at step 3 gives 2 / 3 = 0.
    const int w = step == 1 ? src->width : (src->width + 1) / step;
    const int h = step == 1 ? src->height : (src->height + 1) / step;
    long long bpl = (static_cast<long long>(w) * bytes + 3) / 4 * 4;
    long long total = bpl * (h + 4);
    dst->bitsPerPixel = src->bitsPerPixel;
    dst->width = w;
    dst->height = h;
    dst->bytesPerLine = static_cast<int>(std::min<long long>(bpl, INT_MAX));
    dst->reserved = src->reserved;
    // The geometry is already stored at this point, so a failure here leaves a filled-in header
    // with null pixels; the test compares those fields too.
    if (total > INT_MAX || !src->pixels) return 0;
    auto *out = static_cast<unsigned char *>(Mallok(static_cast<int>(total)));
    if (!out) return 0;
    dst->pixels = out;
    const int s = step;
    for (int y = 0; y < h; ++y) {
        unsigned char *row = out + y * bpl;
        const unsigned char *srow = src->pixels + static_cast<long>(y) * s * src->bytesPerLine;
        if (bytes > 1) {
            for (int x = 0; x < w; ++x)
                std::memcpy(row + x * bytes, srow + static_cast<long>(x) * s * bytes, 3);
            if (bytes == 4) {
                for (int x = 0; x < w; ++x) row[x * 4 + 3] = srow[static_cast<long>(x) * s * 4 + 3];
            }
            continue;
        }
        // The average also reads the pixel to the right and the one below. With an odd size at
        // step 2 the last column or row has none, so the outer lines take the plain pixel.
        const bool plainRow = !avg || s == 1 || y == 0 || y == h - 1;
        for (int x = 0; x < w; ++x) {
            const unsigned char *p = srow + static_cast<long>(x) * s;
            if (plainRow || x == 0 || x == w - 1) {
                row[x] = p[0];
            } else {
                row[x] = static_cast<unsigned char>((p[0] + p[1] + p[src->bytesPerLine]) / 3);
            }
        }
    }
    return 1;
}

}  // namespace reference

namespace {

using tavi::test::cv::litText;
using tavi::test::cv::ScopedArena;
using tavi::test::cv::textMask;

// A gray image with `pad` spare bytes per row; the spare bytes hold noise that no output may read
// into its pixels.
struct Gray {
    Gray(int w, int h, int pad) : width(w), height(h), bpl(w + pad) {
        data.assign(static_cast<size_t>(bpl) * static_cast<size_t>(h), 0);
    }
    CdImage view() { return CdImage{data.data(), bpl, 8, width, height, 0}; }
    unsigned char &at(int x, int y) { return data[static_cast<size_t>(y) * bpl + x]; }
    int width, height, bpl;
    std::vector<unsigned char> data;
};

enum class Content { Noise, Flat, Saturated, Levels, Text, Ramp };

Gray makeImage(int w, int h, int pad, Content c, unsigned seed) {
    Gray g(w, h, pad);
    std::mt19937 rng(seed);
    for (auto &b : g.data) b = static_cast<unsigned char>(rng());
    std::vector<unsigned char> mask;
    if (c == Content::Text) mask = textMask(w, h, "AB2KX7", 2, 2, 2 + static_cast<int>(seed % 3));
    tavi::test::cv::Image lit =
        c == Content::Text ? litText(w, h, mask, 40, 240, 4, seed) : tavi::test::cv::Image(1, 1);
    const int flat = static_cast<int>(rng() % 256);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int v = 0;
            switch (c) {
                case Content::Noise:
                    v = static_cast<int>(rng() % 256);
                    break;
                case Content::Flat:
                    v = flat;
                    break;
                case Content::Saturated:
                    v = rng() % 3 == 0 ? 255 : rng() % 2 ? 0 : 254;
                    break;
                case Content::Levels:
                    // Covers the levels around 200, where ISWHITE parts the pixels that can be
                    // marked from the rest, and both ends of the range.
                    v = std::array<int, 6>{0, 1, 199, 200, 201, 255}[rng() % 6];
                    break;
                case Content::Text:
                    v = lit.at(x, y);
                    break;
                case Content::Ramp:
                    v = (x * 7 + y * 3) % 256;
                    break;
            }
            g.at(x, y) = static_cast<unsigned char>(v);
        }
    }
    return g;
}

// A side below 5 gives a half image with fewer than three pixels that way, so the seeding and
// spreading loops do not run; such sizes test the borders and the fallbacks alone.
const std::vector<std::pair<int, int>> &sizes() {
    static const std::vector<std::pair<int, int>> s = {
        {1, 1},  {1, 2},   {2, 1},   {2, 2},    {3, 3},   {1, 9},   {9, 1},
        {4, 5},  {5, 4},   {3, 7},   {7, 3},    {6, 6},   {8, 11},  {17, 9},
        {9, 17}, {33, 31}, {64, 48}, {101, 77}, {127, 5}, {5, 127}, {250, 40}};
    return s;
}

// Only the kinds listed here are run, so a new Content value has to be added to this array too.
constexpr Content kContents[] = {Content::Noise,  Content::Flat, Content::Saturated,
                                 Content::Levels, Content::Text, Content::Ramp};

// Runs `ours` and `theirs` on copies of one output buffer (prefilled with noise) and requires the
// same return value and the same bytes everywhere, padding included.
template <typename Ours, typename Theirs>
void expectSameOutput(Gray &src, const std::string &what, Ours ours, Theirs theirs) {
    // Both outputs start from the same noise, so a byte that one side leaves alone must be left
    // alone by the other as well. The source view is shared and ours runs first. A failed ASSERT
    // returns from this helper only, and the loops of the caller go on.
    Gray a(src.width, src.height, src.bpl - src.width), b = a;
    std::mt19937 rng(static_cast<unsigned>(src.width * 131 + src.height));
    for (auto &v : a.data) v = static_cast<unsigned char>(rng());
    b.data = a.data;
    CdImage s = src.view(), da = a.view(), db = b.view();
    int ra = ours(&s, &da);
    int rb = theirs(&s, &db);
    ASSERT_EQ(ra, rb) << what;
    ASSERT_EQ(a.data, b.data) << what;
}

TEST(BinariseReference, ThresholdMapMatches) {
    ScopedArena arena(32 << 20);
    // Values of 0 and below must give null on both sides; 2000 is the last with a non-zero 2000 /
    // k, and 2001 the first where it is 0.
    const int ks[] = {INT_MIN, -1, 0, 1, 2, 7, 25, 200, 2000, 2001, INT_MAX};
    const int windows[] = {INT_MIN, -3, 0, 1, 2, 3, 8, 9, 35, 64, INT_MAX};
    unsigned seed = 1;
    for (auto [w, h] : sizes()) {
        for (int pad : {0, 3}) {
            for (Content c : kContents) {
                Gray g = makeImage(w, h, pad, c, seed++);
                CdImage im = g.view();
                for (int k : ks) {
                    for (int window : windows) {
                        std::string what = std::to_string(w) + "x" + std::to_string(h) + " pad " +
                                           std::to_string(pad) + " content " +
                                           std::to_string(static_cast<int>(c)) + " k " +
                                           std::to_string(k) + " window " + std::to_string(window);
                        unsigned char *ours = GetTh_Binarize(0, &im, k, window);
                        unsigned char *theirs = reference::GetTh_Binarize(&im, k, window);
                        ASSERT_EQ(ours == nullptr, theirs == nullptr) << what;
                        if (ours) {
                            const size_t bytes = static_cast<size_t>(h + 2) * g.bpl;
                            ASSERT_EQ(0, std::memcmp(ours, theirs, bytes)) << what;
                        }
                        Mpree(ours);
                        Mpree(theirs);
                    }
                }
            }
        }
    }
}

TEST(BinariseReference, NiblackMatches) {
    ScopedArena arena(32 << 20);
    const int ks[] = {0, 1, 25, 200, 2001};
    const int windows[] = {-1, 0, 2, 8, 35, INT_MAX};
    unsigned seed = 100;
    for (auto [w, h] : sizes()) {
        for (int pad : {0, 1, 4}) {
            for (Content c : kContents) {
                Gray g = makeImage(w, h, pad, c, seed++);
                for (int k : ks) {
                    for (int window : windows) {
                        expectSameOutput(
                            g,
                            std::to_string(w) + "x" + std::to_string(h) + " pad " +
                                std::to_string(pad) + " content " +
                                std::to_string(static_cast<int>(c)) + " k " + std::to_string(k) +
                                " window " + std::to_string(window),
                            [&](CdImage *s, CdImage *d) {
                                return BinarizeNiblack(0, s, d, k, window);
                            },
                            [&](CdImage *s, CdImage *d) {
                                return reference::BinarizeNiblack(s, d, k, window);
                            });
                    }
                }
            }
        }
    }
}

TEST(BinariseReference, HalfEdgeMatches) {
    ScopedArena arena(32 << 20);
    struct Params {
        int edge, balance, delta, distance;
    };
    // An edge of 2040 is the largest sum a pixel can reach, and INT_MAX is out of reach, so
    // nothing is seeded. A delta of -300 sends every inner pixel up to ISWHITE on to the
    // threshold, and 255 sends none. A distance of INT_MIN tests its negation.
    const Params params[] = {
        {10, 120, 20, 8},
        {10, 120, 20, 0},
        {0, 0, 0, 0},
        {1, 100, 0, 0},
        {60, 50, 5, -4},
        {10, 1, 20, 0},
        {10, 99, 20, 0},
        {10, 101, 20, 0},
        {10, 200, 20, 0},
        {10, -50, 20, 0},
        {2040, 120, 20, 0},
        {INT_MAX, 120, 20, 0},
        {INT_MIN, 120, 20, 0},
        {10, 120, -300, 0},
        {10, 120, 255, 0},
        {10, 120, INT_MAX, 0},
        {10, 120, INT_MIN, 0},
        {5, 120, 20, 1},
        {5, 120, 20, INT_MIN},
        // The edges of the narrow-lane limits: the last weight they take and the first they
        // leave to the wide form, and a delta at either end of E - D's range.
        {10, 201, 20, 0},
        {10, 120, 256, 0},
        {10, 120, -256, 0},
        {10, 120, 255, -3},
    };
    unsigned seed = 1000;
    for (auto [w, h] : sizes()) {
        for (int pad : {0, 1, 4}) {
            for (Content c : kContents) {
                Gray g = makeImage(w, h, pad, c, seed++);
                for (const Params &p : params) {
                    expectSameOutput(
                        g,
                        std::to_string(w) + "x" + std::to_string(h) + " pad " +
                            std::to_string(pad) + " content " +
                            std::to_string(static_cast<int>(c)) + " edge " +
                            std::to_string(p.edge) + " balance " + std::to_string(p.balance) +
                            " delta " + std::to_string(p.delta) + " distance " +
                            std::to_string(p.distance),
                        [&](CdImage *s, CdImage *d) {
                            return CDimg_HalfEdgeThBW(s, d, p.edge, p.balance, p.delta, p.distance);
                        },
                        [&](CdImage *s, CdImage *d) {
                            return reference::CDimg_HalfEdgeThBW(s, d, p.edge, p.balance, p.delta,
                                                                 p.distance);
                        });
                }
            }
        }
    }
}

// A balance far outside the percent range puts every threshold past the pixel range, as one
// of +-1,000,000 already does: the result is the same, without overflowing the weights.
TEST(BinariseReference, HalfEdgeBalanceFarOutsideThePercentRange) {
    ScopedArena arena(32 << 20);
    struct Case {
        int balance, bound;
    };
    // The reference computes balance * 128 in an int, which INT_MAX would overflow, so it gets the
    // bound instead. At 1000000 the weight is 1280000, or 5000 times E - D; with delta 20 the
    // threshold is at least D + 100000, above every pixel value, and at -1000000 it lies as far
    // below.
    const Case cases[] = {
        {INT_MAX, 1000000}, {1000001, 1000000}, {INT_MIN, -1000000}, {-1000001, -1000000}};
    unsigned seed = 2000;
    for (auto [w, h] : {std::pair{17, 13}, std::pair{64, 48}}) {
        for (Content c : kContents) {
            Gray g = makeImage(w, h, 1, c, seed++);
            for (const Case &k : cases) {
                expectSameOutput(
                    g,
                    std::to_string(w) + "x" + std::to_string(h) + " content " +
                        std::to_string(static_cast<int>(c)) + " balance " +
                        std::to_string(k.balance),
                    [&](CdImage *s, CdImage *d) {
                        return CDimg_HalfEdgeThBW(s, d, 10, k.balance, 20, 0);
                    },
                    [&](CdImage *s, CdImage *d) {
                        return reference::CDimg_HalfEdgeThBW(s, d, 10, k.bound, 20, 0);
                    });
            }
        }
    }
}

// A camera-sized frame, where the running sums and the spreading cover many rows of work.
TEST(BinariseReference, LargeTextFrameMatches) {
    ScopedArena arena(64 << 20);
    for (auto [w, h, pad] : {std::array<int, 3>{640, 360, 0}, std::array<int, 3>{333, 241, 5}}) {
        Gray g = makeImage(w, h, pad, Content::Text, 9);
        expectSameOutput(
            g, "niblack", [](CdImage *s, CdImage *d) { return BinarizeNiblack(0, s, d, 200, 8); },
            [](CdImage *s, CdImage *d) { return reference::BinarizeNiblack(s, d, 200, 8); });
        expectSameOutput(
            g, "half edge",
            [](CdImage *s, CdImage *d) { return CDimg_HalfEdgeThBW(s, d, 10, 120, 20, 8); },
            [](CdImage *s, CdImage *d) {
                return reference::CDimg_HalfEdgeThBW(s, d, 10, 120, 20, 8);
            });
    }
}

// The reduced copy, for every step, depth and padding: the halving step with and without the
// averaging of interior pixels is the frame's hot path, and saturated pictures reach the largest
// sum the average takes.
TEST(BinariseReference, ReducedCopyMatches) {
    ScopedArena arena(32 << 20);
    const std::pair<int, int> shapes[] = {{0, 0},   {0, 3},  {3, 0},   {1, 1},    {2, 2},
                                          {3, 3},   {4, 1},  {1, 4},   {5, 7},    {6, 6},
                                          {33, 17}, {64, 9}, {65, 10}, {127, 31}, {250, 3}};
    unsigned seed = 500;
    for (auto [w, h] : shapes) {
        for (int bits : {8, 24, 32}) {
            const int bytes = bits / 8;
            for (int pad : {0, 3}) {
                // Here -1 stands for random bytes. At 255 the average sums to 765 before the
                // division, which no longer fits a byte.
                for (int fill : {-1, 255, 0}) {
                    const int bpl = w * bytes + pad;
                    // The extra byte keeps data() from being null for an empty image, which would
                    // send it down the failure path instead.
                    std::vector<unsigned char> pixels(static_cast<size_t>(bpl) * h + 1);
                    std::mt19937 rng(seed++);
                    for (auto &v : pixels) v = static_cast<unsigned char>(fill < 0 ? rng() : fill);
                    const CdImage src{pixels.data(), bpl, bits, w, h, 7};
                    for (int step : {0, 1, 2, 3, 4}) {
                        for (int avg : {0, 1}) {
                            const std::string what =
                                std::to_string(w) + "x" + std::to_string(h) + " bits " +
                                std::to_string(bits) + " pad " + std::to_string(pad) + " fill " +
                                std::to_string(fill) + " step " + std::to_string(step) + " avg " +
                                std::to_string(avg);
                            // Step 0 has to be refused by both sides; the headers start zeroed, so
                            // the field comparisons hold for that case too.
                            CdImage ours{}, theirs{};
                            const int ra = MakeDivCDImg(avg, &src, &ours, step);
                            const int rb = reference::MakeDivCDImg(avg, &src, &theirs, step);
                            ASSERT_EQ(ra, rb) << what;
                            ASSERT_EQ(ours.pixels == nullptr, theirs.pixels == nullptr) << what;
                            ASSERT_EQ(ours.width, theirs.width) << what;
                            ASSERT_EQ(ours.height, theirs.height) << what;
                            ASSERT_EQ(ours.bytesPerLine, theirs.bytesPerLine) << what;
                            ASSERT_EQ(ours.bitsPerPixel, theirs.bitsPerPixel) << what;
                            ASSERT_EQ(ours.reserved, theirs.reserved) << what;
                            if (ours.pixels) {
                                // Only the pixels are written; the padding and spare rows are not.
                                for (int y = 0; y < ours.height; ++y) {
                                    const size_t at = static_cast<size_t>(y) * ours.bytesPerLine;
                                    ASSERT_EQ(0,
                                              std::memcmp(ours.pixels + at, theirs.pixels + at,
                                                          static_cast<size_t>(ours.width) * bytes))
                                        << what << " row " << y;
                                }
                            }
                            Mpree(ours.pixels);
                            Mpree(theirs.pixels);
                        }
                    }
                }
            }
        }
    }
}

}  // namespace
