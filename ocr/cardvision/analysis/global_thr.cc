// Global thresholds and image type: the percentile levels that cut 2 % off each end of the gray
// scale, the between-class measure and the coarse-then-fine threshold search, the reduced copy
// every binariser starts from, and the distance-to-value map of the line binariser.
#include "ocr/cardvision/analysis/global_thr.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "ocr/cardvision/analysis/mem_mana.h"

namespace {

// Shared state of the file: search overwrites both means whenever a candidate ties or beats its
// best, and GetBWAvgLevel reads them. They belong to the latest search on whichever area it ran,
// so read them before the next GetBasicThr or GetBasicThr254. Nothing guards them against searches
// running in parallel.
int g_brightMean = 0;  // class means of the best threshold of the last search
int g_darkMean = 0;

// Maps the sampling code to a pixel stride: 1 gives 2, 2 gives 3, and other values visit every
// pixel. Stride 3 reads about one pixel in nine.
int samplingStep(int sampling) { return sampling == 1 ? 2 : sampling == 2 ? 3 : 1; }

// Splits the pixels whose gray lies in low..high at thr and returns nB * nD * (mB - mD)^2 / (nB +
// nD). Ten pixels at 50 and thirty at 150 give 10 * 30 * 10000 / 40 = 75000. The value grows with
// the pixel count, so results compare fairly just within one area and one sampling.
double variance(const unsigned char *pixels, int bpl, int left, int top, int right, int bottom,
                int thr, int sampling, int low, int high, int *brightMean, int *darkMean) {
    // The means are cleared before the early return, so a caller reads 0 rather than an old value
    // when the area is empty.
    if (brightMean) *brightMean = 0;
    if (darkMean) *darkMean = 0;
    if (!pixels || top >= bottom) return 0.0;
    const int step = samplingStep(sampling);
    long long nB = 0, nD = 0, sB = 0, sD = 0;
    for (int y = top; y < bottom; y += step) {
        const unsigned char *row = pixels + static_cast<long>(y) * bpl;
        for (int x = left; x < right; x += step) {
            int v = row[x];
            // Levels outside the band count in neither class, which keeps the clipped tails from
            // pulling the means. Both ends of the band are included.
            if (v < low || v > high) continue;
            // A pixel equal to thr belongs to the bright class.
            if (v < thr) {
                ++nD;
                sD += v;
            } else {
                ++nB;
                sB += v;
            }
        }
    }
    // An empty class gets mean 0 instead of a division by zero; the product nB * nD then makes the
    // whole measure 0.
    double mB = nB ? static_cast<double>(sB) / static_cast<double>(nB) : 0.0;
    double mD = nD ? static_cast<double>(sD) / static_cast<double>(nD) : 0.0;
    // Callers get the means cut to whole numbers, while the measure below uses the exact ones.
    if (brightMean) *brightMean = static_cast<int>(mB);
    if (darkMean) *darkMean = static_cast<int>(mD);
    double n = static_cast<double>(nB + nD);
    // With no pixel inside the band the division becomes 0 / 1, so the result is 0 and not NaN.
    if (n == 0) n = 1;
    return static_cast<double>(nB) * static_cast<double>(nD) * (mB - mD) * (mB - mD) / n;
}

using Measure = double (*)(const unsigned char *, int, int, int, int, int, int, int, int, int,
                           int *, int *);

// Finds the threshold with the largest measure in two passes: every eighth level between the
// percentile limits, then the levels around the winner. With limits 40 and 200 the coarse pass
// tries 40, 48, ... 192; if 96 wins, the fine pass covers 92 to 99. fineFromNarrowed chooses
// whether the fine measures count pixels from the narrowed lower end or from the original one.
int search(Measure measure, bool fineFromNarrowed, const unsigned char *pixels, int bpl, int left,
           int top, int right, int bottom, int sampling) {
    int high = 0;
    int low = 0;
    GetUpDnThr(pixels, bpl, left, top, right, bottom, &high, &low);
    // Indexed by threshold; 0.0 doubles as the mark for a level not yet measured. The limits from
    // GetUpDnThr stay within 0..254, so the index fits.
    double cache[256] = {};
    double best = 0.0;
    int bestT = low;
    auto consider = [&](int t, int lo) {
        int bm = 0;
        int dm = 0;
        double v = measure(pixels, bpl, left, top, right, bottom, t, sampling, lo, high, &bm, &dm);
        cache[t] = v;
        // The comparison accepts ties, so the higher of two equal levels wins. It also makes the
        // first candidate register with measure 0, which guarantees that the shared means are set
        // by this search.
        if (v >= best) {
            best = v;
            bestT = t;
            g_brightMean = bm;
            g_darkMean = dm;
        }
    };
    for (int t = low; t < high; t += 8) consider(t, low);
    int lo = low;
    int hi = high;
    // hi is exclusive and both tests keep the window inside low..high. When the winner lies too
    // close to a limit, that limit stays the end of the window.
    if (bestT + 3 < high) hi = bestT + 4;
    if (bestT - 3 > low) lo = bestT - 4;
    // The coarsest sampling also thins the fine pass: from 92 it tries 92, 95 and 98.
    const int step = sampling == 2 ? 3 : 1;
    for (int t = lo; t < hi; t += step) {
        // Skips levels that the coarse pass has already given a non-zero measure. lo and hi were
        // fixed before this loop, so a new winner does not move the window.
        if (cache[t] == 0.0) consider(t, fineFromNarrowed ? lo : low);
    }
    return bestT;
}

// Byte index of a pixel in an image of one byte per pixel; the row product is widened before it is
// formed.
long pixelAt(const CdImage *im, int x, int y) {
    return static_cast<long>(y) * im->bytesPerLine + x;
}

// One row of the halved copy: every second source pixel. Out of line with restrict parameters,
// so that the compiler keeps the no-alias promise and runs it in vector lanes.
[[gnu::noinline]] void halfRowPlain(const unsigned char *__restrict a, unsigned char *__restrict r,
                                    int w) {
    // Reads up to a[2 * w - 2], so the source row needs at least 2 * w - 1 bytes. A source of
    // width 5 gives w = 3 and reads columns 0, 2 and 4.
    for (int x = 0; x < w; ++x) r[x] = a[2 * x];
}

// One averaged row of the halved copy: each pixel but the first and last is the mean (rounded
// down) of its source pixel, the one right of it and the one under it; the sum is at most 765, so
// 16 bits hold it.
[[gnu::noinline]] void halfRowAveraged(const unsigned char *__restrict a,
                                       const unsigned char *__restrict b,
                                       unsigned char *__restrict r, int w) {
    // The end pixels are plain copies. At an odd source width the last one has no right neighbour
    // inside the row.
    r[0] = a[0];
    for (int x = 1; x < w - 1; ++x) {
        const unsigned short sum = static_cast<unsigned short>(a[2 * x] + a[2 * x + 1] + b[2 * x]);
        r[x] = static_cast<unsigned char>(sum / 3);
    }
    if (w > 1) r[w - 1] = a[2 * (w - 1)];
}

}  // namespace

extern "C" {

// Builds a histogram from every second pixel of every second row, then walks inward from both ends
// until 2 % of the samples are passed. A 100 x 100 area gives 2500 samples and a cut of 50. On
// return low is below high, which search needs to have at least one candidate.
int GetUpDnThr(const unsigned char *pixels, int bpl, int left, int top, int right, int bottom,
               int *high, int *low) {
    long long hist[256] = {};
    long long count = 0;
    if (pixels) {
        for (int y = top; y < bottom; y += 2) {
            const unsigned char *row = pixels + static_cast<long>(y) * bpl;
            for (int x = left; x < right; x += 2) {
                ++hist[row[x]];
                ++count;
            }
        }
    }
    // Integer division: with fewer than 50 samples, or null pixels, the cut is 0 and both walks
    // stop at their first step, giving 1 and 254.
    long long cut = count / 50;
    int lo = 255;
    long long sum = 0;
    // Levels 0 and 255 are left out of both walks although they count in the total, so saturated
    // areas raise the cut without fixing a limit.
    for (int i = 1; i <= 254; ++i) {
        sum += hist[i];
        if (sum >= cut) {
            lo = i;
            break;
        }
    }
    int hi = 0;
    sum = 0;
    for (int j = 254; j >= 1; --j) {
        sum += hist[j];
        if (sum >= cut) {
            hi = j;
            break;
        }
    }
    // If both limits fall on level 1, lowering lo keeps the pair 0 and 1 instead of losing it to
    // the fallback below.
    if (hi == 1 && lo == 1) lo = 0;
    // Reached when one level holds nearly everything, or when almost all samples are 0 or 255 and
    // a walk never meets the cut. An area of plain 90 gives 90 and 90 and so ends as 127 and 129.
    if (lo >= hi) {
        lo = 127;
        hi = 129;
    }
    if (high) *high = hi;
    if (low) *low = lo;
    return 1;
}

// Has the signature of Measure so that GetBasicThr can hand it to search; the band is used as
// given, 255 included.
double GetGrayVariance(const unsigned char *pixels, int bpl, int left, int top, int right,
                       int bottom, int thr, int sampling, int low, int high, int *brightMean,
                       int *darkMean) {
    return variance(pixels, bpl, left, top, right, bottom, thr, sampling, low, high, brightMean,
                    darkMean);
}

// Same measure with pure white kept out: a high of 255 becomes 254. This matters to direct
// callers, since the limits that search passes never exceed 254.
double GetGray254Variance(const unsigned char *pixels, int bpl, int left, int top, int right,
                          int bottom, int thr, int sampling, int low, int high, int *brightMean,
                          int *darkMean) {
    if (high == 255) high = 254;
    return variance(pixels, bpl, left, top, right, bottom, thr, sampling, low, high, brightMean,
                    darkMean);
}

// Its fine pass ignores pixels darker than the narrowed lower end, so those measures rest on fewer
// dark pixels than the coarse ones.
int GetBasicThr(const unsigned char *pixels, int bpl, int left, int top, int right, int bottom,
                int sampling) {
    return search(GetGrayVariance, true, pixels, bpl, left, top, right, bottom, sampling);
}

// Unlike GetBasicThr, it keeps the full band from low to high in both passes.
int GetBasicThr254(const unsigned char *pixels, int bpl, int left, int top, int right, int bottom,
                   int sampling) {
    return search(GetGray254Variance, false, pixels, bpl, left, top, right, bottom, sampling);
}

// Hands out the class means stored by the last search, cut to whole numbers; both are 0 before the
// first search. Either pointer may be null.
int GetBWAvgLevel(int *brightMean, int *darkMean) {
    if (brightMean) *brightMean = g_brightMean;
    if (darkMean) *darkMean = g_darkMean;
    return 1;
}

// Samples every third pixel of every third row and returns 0 at the first one between 2 and 249.
// Near-black 0..1 and near-white 250..255 pass as two-level. A null image also returns 1.
int ZTcheck_BWImageType(const CdImage *image) {
    if (!image || !image->pixels) return 1;
    for (int y = 0; y < image->height; y += 3) {
        for (int x = 0; x < image->width; x += 3) {
            int v = image->pixels[pixelAt(image, x, y)];
            if (v >= 2 && v <= 249) return 0;
        }
    }
    return 1;
}

int MakeDivCDImg(int avg, const CdImage *src, CdImage *dst, int step) {
    if (!dst) return OCR_FAILED;
    // Cleared first, so the failure returns below leave a null pointer and not an old block.
    dst->pixels = nullptr;
    if (!src || step < 1 || src->width < 0 || src->height < 0) return OCR_FAILED;
    const int bytes = src->bitsPerPixel == 24 ? 3 : src->bitsPerPixel == 32 ? 4 : 1;
    // The added 1 rounds an odd size up for step 2: width 5 gives 3. For step 3, width 10 gives 3
    // and reads columns 0, 3 and 6. Step 1 must bypass it or the copy would be one pixel too wide.
    const int w = step == 1 ? src->width : (src->width + 1) / step;
    const int h = step == 1 ? src->height : (src->height + 1) / step;
    // Rows are padded to a multiple of 4: five 24-bit pixels take 15 bytes and get 16. The size is
    // computed in 64 bits and checked before Mallok receives it as an int.
    long long bpl = (static_cast<long long>(w) * bytes + 3) / 4 * 4;
    long long total = bpl * (h + 4);
    dst->bitsPerPixel = src->bitsPerPixel;
    dst->width = w;
    dst->height = h;
    dst->bytesPerLine = static_cast<int>(std::min<long long>(bpl, INT_MAX));
    dst->reserved = src->reserved;
    // The size fields are already filled at this point, so after such a failure dst describes the
    // copy but has no pixels.
    if (total > INT_MAX || !src->pixels) return OCR_FAILED;
    auto *out = static_cast<unsigned char *>(Mallok(static_cast<int>(total)));
    if (!out) return OCR_FAILED;
    dst->pixels = out;
    const int s = step;
    for (int y = 0; y < h; ++y) {
        unsigned char *row = out + y * bpl;
        const unsigned char *srow = src->pixels + static_cast<long>(y) * s * src->bytesPerLine;
        // Colour images are picked point by point and never averaged, whatever avg says. The
        // fourth byte of 32-bit pixels is copied by its own loop.
        if (bytes > 1) {
            for (int x = 0; x < w; ++x)
                std::memcpy(row + x * bytes, srow + static_cast<long>(x) * s * bytes, 3);
            if (bytes == 4) {
                for (int x = 0; x < w; ++x) row[x * 4 + 3] = srow[static_cast<long>(x) * s * 4 + 3];
            }
            continue;
        }
        // The last row may have no source row under it: height 5 at step 2 ends on source row 4.
        // The top and bottom rows are therefore copied and not averaged.
        const bool plainRow = !avg || s == 1 || y == 0 || y == h - 1;
        // Step 2 goes to the vectorised row helpers, which give the same values as the general
        // loop below. Keep the two in step when changing the averaging.
        if (s == 2) {
            if (plainRow) {
                halfRowPlain(srow, row, w);
            } else {
                halfRowAveraged(srow, srow + src->bytesPerLine, row, w);
            }
            continue;
        }
        for (int x = 0; x < w; ++x) {
            const unsigned char *p = srow + static_cast<long>(x) * s;
            if (plainRow || x == 0 || x == w - 1) {
                row[x] = p[0];
            } else {
                row[x] = static_cast<unsigned char>((p[0] + p[1] + p[src->bytesPerLine]) / 3);
            }
        }
    }
    return OCR_OK;
}

// Four sweeps, right and left along rows and then down and up along columns, leave in dst the
// distance to the nearest pixel equal to value. With the value at x = 3 in a single row of six,
// the first sweep gives 121 122 123 0 1 2 and the second 3 2 1 0 1 2. dst is overwritten before
// src is read, so they must not share pixels.
int Get_GwDistPattern(const CdImage *src, CdImage *dst, int value) {
    if (!src || !dst || !src->pixels || !dst->pixels || src->width != dst->width ||
        src->height != dst->height) {
        return 0;
    }
    const int w = src->width;
    const int h = src->height;
    if (w <= 0 || h <= 0) return 0;
    std::memset(dst->pixels, 255, static_cast<size_t>(dst->bytesPerLine) * h);
    auto step = [&](int x, int y, int &n, bool storeZero) {
        unsigned char &d = dst->pixels[pixelAt(dst, x, y)];
        if (src->pixels[pixelAt(src, x, y)] == value) {
            n = 0;
            if (storeZero) d = 0;
            return;
        }
        // Distances stop at 127. The sweeps start at 120 at the border, so figures above 120 just
        // mean far away.
        n = std::min(n + 1, 127);
        if (d > n) {
            d = static_cast<unsigned char>(n);
        } else {
            // Taking over a smaller stored distance lets the column sweeps spread the row results:
            // a pixel 2 across and 3 down from the value ends at 5.
            n = d;
        }
    };
    for (int y = 0; y < h; ++y) {
        int n = 120;
        for (int x = 0; x < w; ++x) step(x, y, n, true);
        n = 120;
        for (int x = w - 1; x >= 0; --x) step(x, y, n, false);
    }
    for (int x = 0; x < w; ++x) {
        int n = 120;
        for (int y = 0; y < h; ++y) step(x, y, n, false);
        n = 120;
        for (int y = h - 1; y >= 0; --y) step(x, y, n, false);
    }
    return 1;
}

// Looks for a wide, mostly black block in the rectangle and turns its white marks black on white.
// Returns 1 when it has changed the image, and 0 for a clipped width under 200, a failed
// allocation or no such block.
int ChkReverseAreaBW(CdImage *bw, const CdRect *rect) {
    if (!bw || !bw->pixels || !rect) return 0;
    CdRect r{std::max(rect->left, 0), std::max(rect->top, 0), std::min(rect->right, bw->width - 1),
             std::min(rect->bottom, bw->height - 1)};
    const int W = r.right - r.left + 1;
    const int H = r.bottom - r.top + 1;
    if (W < 200 || H <= 0) return 0;
    // One block holds the three per-column arrays, so a single Mpree releases them.
    auto *work = static_cast<int *>(Mallok(static_cast<int>(sizeof(int)) * 3 * W));
    if (!work) return 0;
    int *first = work;
    int *last = work + W;
    int *blacks = work + 2 * W;
    auto px = [&](int x, int y) -> unsigned char & { return bw->pixels[pixelAt(bw, x, y)]; };
    for (int i = 0; i < W; ++i) {
        first[i] = last[i] = -1;
        blacks[i] = 0;
        for (int y = r.top; y <= r.bottom; ++y) {
            if (px(r.left + i, y) == 0) {
                if (first[i] < 0) first[i] = y;
                last[i] = y;
            }
        }
        // Counts black from the first black row up to, but not including, the last one; a column
        // without black has first -1 and is skipped.
        for (int y = first[i]; first[i] >= 0 && y < last[i]; ++y)
            blacks[i] += px(r.left + i, y) == 0;
    }
    // A column qualifies when its black spans 80 % of the height: at H = 50 the last black row
    // must lie at least 40 below the first.
    auto full = [&](int i) { return first[i] >= 0 && last[i] - first[i] >= H * 8 / 10; };
    int result = 0;
    for (int i = 0; i < W && !result;) {
        if (!full(i)) {
            ++i;
            continue;
        }
        int s = i;
        long long sum = 0;
        while (i < W && full(i)) sum += blacks[i++];
        int len = i - s;
        // For W = 400 and H = 50 the run needs 200 columns and 5000 black pixels. A rejected run
        // is passed over and the scan goes on behind it.
        if (len >= 160 && len >= W / 2 && sum >= static_cast<long long>(len) * H / 2) {
            int runStart = r.left + s;
            int runEnd = r.left + i;
            for (int k = 0; k < W; ++k) {
                int c = r.left + k;
                // Eight columns at either end of the run are whitened with the rest of the
                // rectangle. A run from 100 up to 300 is inverted in columns 108 to 291.
                if (runStart + 7 < c && c < runEnd - 8) {
                    for (int y = first[k]; y <= last[k]; ++y) px(c, y) = px(c, y) == 0 ? 255 : 0;
                } else {
                    for (int y = r.top; y <= r.bottom; ++y) px(c, y) = 255;
                }
            }
            result = 1;
        }
    }
    Mpree(work);
    return result;
}

// Builds a per-pixel threshold map in three layers: the fill level, the area levels in array order
// with later areas on top, and then a ceiling taken from the half-size image.
int GetThr_ConvertToBW(unsigned char *map, int bpl, int width, int height, int fill,
                       const ThrArea *areas, int count, const unsigned char *half, int *mean) {
    // Stays -1 when half is null or holds no usable pixel, so a caller can tell that from a mean
    // of 0.
    if (mean) *mean = -1;
    if (!map || bpl <= 0 || height <= 0) return 0;
    width = std::min(width, bpl);
    std::memset(map, fill, static_cast<size_t>(bpl) * height);
    double measures = 0;
    int flagged = 0;
    for (int i = 0; areas && i < count; ++i) {
        const ThrArea &a = areas[i];
        for (int y = std::max(a.rect.top, 0); y <= std::min(a.rect.bottom, height - 1); ++y) {
            for (int x = std::max(a.rect.left, 0); x <= std::min(a.rect.right, width - 1); ++x) {
                map[static_cast<long>(y) * bpl + x] = a.level;
            }
        }
        if (a.flag == 1) {
            measures += a.measure;
            ++flagged;
        }
    }
    // Flagged areas with measures 3 and 6 average 4.5 and give margin 16; without flagged areas it
    // is 8.
    const int margin = flagged && measures / flagged > 4 ? 16 : 8;
    if (!half) return 1;
    // half is read with rows of bpl / 2 bytes, and its pixel (x, y) governs the 2 x 2 map cells
    // from (2x, 2y). Its outermost pixels are left out.
    const int hb = bpl / 2;
    const int hw = width / 2;
    const int hh = height / 2;
    long long sum = 0;
    long long n = 0;
    for (int y = 1; y < hh - 1; ++y) {
        for (int x = 1; x < hw - 1; ++x) {
            int v = half[static_cast<long>(y) * hb + x];
            if (v == 255) continue;
            int lim = std::max(v - margin, 0);
            for (int dy = 0; dy < 2; ++dy) {
                for (int dx = 0; dx < 2; ++dx) {
                    unsigned char &m = map[static_cast<long>(2 * y + dy) * bpl + 2 * x + dx];
                    // The map is lowered here and never raised. With v = 100 and margin 8, a cell
                    // at 120 drops to 92 and one at 80 stays.
                    m = static_cast<unsigned char>(std::min<int>(m, lim));
                }
            }
            sum += v;
            ++n;
        }
    }
    if (mean && n) *mean = static_cast<int>(sum / n);
    return 1;
}

// Closes gaps of 255 in place, first along rows and then along columns, so the column pass works
// on the result of the row pass.
int ExpandSimgForLine(unsigned char *pixels, int bpl, int width, int height) {
    if (!pixels || width <= 0 || height <= 0) return 0;
    auto fillRuns = [](int count, auto at) {
        for (int i = 0; i < count;) {
            if (at(i) != 255) {
                ++i;
                continue;
            }
            int s = i;
            while (i < count && at(i) == 255) ++i;
            int len = i - s;
            // Gaps longer than 31 and gaps that reach the end of the line stay open; i already
            // stands behind the gap.
            if (len > 31 || i >= count) continue;
            if (s == 0 && i >= count) continue;
            // The value before the gap wins: 40 255 255 90 becomes 40 40 40 90. A gap at the very
            // start takes the value after it.
            unsigned char v = s > 0 ? at(s - 1) : at(i);
            for (int k = s; k < i; ++k) at(k) = v;
        }
    };
    for (int y = 0; y < height; ++y) {
        unsigned char *row = pixels + static_cast<long>(y) * bpl;
        fillRuns(width, [row](int i) -> unsigned char & { return row[i]; });
    }
    for (int x = 0; x < width; ++x) {
        unsigned char *col = pixels + x;
        fillRuns(height,
                 [col, bpl](int i) -> unsigned char & { return col[static_cast<long>(i) * bpl]; });
    }
    return 1;
}

// Whitens the margins of dst, using src to see where ink begins, along rows and then along
// columns. Ink is looked for in the outer quarter at either end of a line.
int OuterWhiteArea_Clean(const CdImage *src, CdImage *dst) {
    if (!src || !dst || !src->pixels || !dst->pixels || src->width != dst->width ||
        src->height != dst->height) {
        return 0;
    }
    // One line of src and dst: whitens dst's outer ends up to the first source ink plus 6.
    auto cleanLine = [](int count, auto s, auto d) {
        const int q = count / 4;
        const int q3 = 3 * count / 4;
        // With no ink in the first quarter the cut goes 6 past it. For count 100 that clears
        // 0..30, while ink at 10 clears 0..15.
        int n = q + 6;
        for (int i = 0; i < q; ++i) {
            if (s(i) != 255) {
                n = 6 + i;
                break;
            }
        }
        while (n < q && d(n) == 0) ++n;
        // Before this, the cut has moved on through black dst pixels, up to the quarter mark, so
        // that no stump of a stroke remains. The min guards short lines, where n can exceed count.
        for (int i = 0; i < std::min(n, count); ++i) d(i) = 255;
        int m = q3;
        for (int i = count - 1; i > q3; --i) {
            if (s(i) != 255) {
                m = i;
                break;
            }
        }
        // Mirror image of the left end: for count 100, ink at 90 puts m at 84 and clears 85..99.
        m -= 6;
        while (m > q3 && d(m) == 0) --m;
        for (int i = std::max(m + 1, 0); i < count; ++i) d(i) = 255;
    };
    const long sb = src->bytesPerLine;
    const long db = dst->bytesPerLine;
    for (int y = 0; y < src->height; ++y) {
        const unsigned char *sr = src->pixels + y * sb;
        unsigned char *dr = dst->pixels + y * db;
        cleanLine(
            src->width, [sr](int i) { return sr[i]; },
            [dr](int i) -> unsigned char & { return dr[i]; });
    }
    for (int x = 0; x < src->width; ++x) {
        const unsigned char *sc = src->pixels + x;
        unsigned char *dc = dst->pixels + x;
        cleanLine(
            src->height, [sc, sb](int i) { return sc[i * sb]; },
            [dc, db](int i) -> unsigned char & { return dc[i * db]; });
    }
    return 1;
}

}  // extern "C"
