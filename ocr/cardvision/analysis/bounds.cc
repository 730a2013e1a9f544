// Content bounds, contrast and Otsu levels (see bounds.h).
//
// The bounds scans sample every second row or column, as the card pictures are large and the
// measures are coarse; the equalisers work from the histogram of the central two thirds of the
// image, where the card's content lies, and apply their table to the whole image.
#include "ocr/cardvision/analysis/bounds.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "ocr/cardvision/analysis/image_util.h"

using cdimg::planeFits;

namespace {

using Histogram = std::array<long long, 256>;

using cdimg::rowOf;

// Rewrites the plane in place, one table lookup per pixel. Only the first width bytes of a row are
// touched, so padding up to bpl keeps its values.
void applyTable(unsigned char *p, int bpl, int width, int height, const unsigned char *table,
                bool keepWhite) {
    for (int y = 0; y < height; ++y) {
        // The offset is computed in 64 bits, because y * bpl can exceed an int on a large plane.
        unsigned char *row = p + static_cast<long long>(y) * bpl;
        for (int x = 0; x < width; ++x)
            if (!keepWhite || row[x] != 255) row[x] = table[row[x]];
    }
}

// The histogram of the central two thirds (a sixth cut off each side) of a plane.
long long centralHistogram(const unsigned char *p, int bpl, int width, int height,
                           Histogram &hist) {
    // Both ends are cut by the same truncated sixth: a width of 100 loses 16 columns on each side
    // and columns 16 to 83 are counted. A side under 6 pixels loses nothing, so a plane with
    // positive sides yields at least one pixel.
    hist.fill(0);
    long long n = 0;
    for (int y = height / 6; y < height - height / 6; ++y) {
        const unsigned char *row = p + static_cast<long long>(y) * bpl;
        for (int x = width / 6; x < width - width / 6; ++x) {
            ++hist[row[x]];
            ++n;
        }
    }
    return n;
}

// The first level from `from` up to `to` at which the running count exceeds limit; -1 if none.
int firstAbove(const Histogram &h, int from, int to, long long limit) {
    // The count starts at `from`, so pixels at lower levels do not help to reach the limit. The
    // comparison is strict: a limit of 0 gives the first level that holds a pixel, and an empty
    // range gives -1.
    long long sum = 0;
    for (int v = from; v <= to; ++v) {
        sum += h[v];
        if (sum > limit) return v;
    }
    return -1;
}

// The first level from `from` down to `to` at which the count from the top exceeds limit; -1.
int lastAbove(const Histogram &h, int from, int to, long long limit) {
    long long sum = 0;
    for (int v = from; v >= to; --v) {
        sum += h[v];
        if (sum > limit) return v;
    }
    return -1;
}

// The level t in [lo, hi] that maximises the between-class variance of {<= t} and {> t};
// the lowest on ties. lo when the range is empty.
int otsuBest(const Histogram &h, int lo, int hi) {
    // The totals cover all 256 levels even when lo..hi is narrower. Pixels above hi therefore
    // still weigh in the bright class, and those below lo in the dark class.
    long double total = 0, weighted = 0;
    for (int v = 0; v < 256; ++v) {
        total += h[v];
        weighted += static_cast<long double>(h[v]) * v;
    }
    if (total <= 0 || lo > hi) return std::clamp(lo, 0, 255);
    // The dark class is filled with the levels below lo first; the loop then moves one level at a
    // time from the bright class to the dark one, so each candidate costs constant time.
    long double n0 = 0, s0 = 0;
    for (int v = 0; v < lo; ++v) {
        n0 += h[v];
        s0 += static_cast<long double>(h[v]) * v;
    }
    int best = lo;
    long double bestValue = -1;
    for (int t = lo; t <= hi; ++t) {
        n0 += h[t];
        s0 += static_cast<long double>(h[t]) * t;
        long double n1 = total - n0;
        // An empty class has no mean and would divide by zero. If every candidate is skipped, best
        // stays at lo.
        if (n0 <= 0 || n1 <= 0) continue;
        long double w = n0 / total, m0 = s0 / n0, m1 = (weighted - s0) / n1;
        long double value = w * (1 - w) * (m0 - m1) * (m0 - m1);
        // The strict comparison keeps the lowest of equal candidates. With 4 pixels at 10 and 4 at
        // 20, every t from 10 to 19 gives 0.25 x 100 = 25, and the result is 10.
        if (value > bestValue) {
            bestValue = value;
            best = t;
        }
    }
    return best;
}

// Adds columns x0..x1-1 and rows y0..y1 of a plane; the number of pixels counted.
long long rectHistogram(const unsigned char *p, int bpl, int x0, int x1, int y0, int y1,
                        Histogram &h) {
    // Earlier counts are discarded here, so the histogram cannot be accumulated over several
    // calls.
    h.fill(0);
    long long n = 0;
    for (int y = y0; y <= y1; ++y) {
        const unsigned char *row = p + static_cast<long long>(y) * bpl;
        for (int x = x0; x < x1; ++x) {
            ++h[row[x]];
            ++n;
        }
    }
    return n;
}

// Level of the bounds scans: 13 / 10 of the mean of the sampled pixels darker than `dark`, a
// fallback when there are none, at least `floor`.
template <typename Sample>
int brightLevel(Sample sample, int dark, int fallback, int floor) {
    // sample is handed a callback and calls it once per pixel it wants measured, which lets each
    // bounds scan choose its own sampling grid.
    long long sum = 0, n = 0;
    sample([&](unsigned char v) {
        if (v < dark) {
            sum += v;
            ++n;
        }
    });
    // The mean is truncated before it is scaled: a mean of 50 gives 65. With a floor of 34, a mean
    // of 20 gives 26 and is lifted to 34.
    int level = n ? static_cast<int>(sum / n * 13 / 10) : fallback;
    return std::max(level, floor);
}

// Keeps bounds on a w x h image with left <= right and top <= bottom, whatever the scans found.
CdRect onImage(CdRect r, int w, int h) {
    // left and top are clamped first because they are the lower limits for right and bottom.
    // Crossed bounds such as left 51, right 50 become 51 and 51. Both w and h must be at least 1.
    r.left = std::clamp(r.left, 0, w - 1);
    r.right = std::clamp(r.right, r.left, w - 1);
    r.top = std::clamp(r.top, 0, h - 1);
    r.bottom = std::clamp(r.bottom, r.top, h - 1);
    return r;
}

// Card bounds scans: every tried line (stepping by 2 from `from` towards `to`) counts or not; at
// the eighth counting line in a row, the line is returned. -1 when no series of eight is found.
template <typename Counts>
int eighthCounting(int from, int to, int step, Counts counts) {
    // One line that does not count restarts the series, so isolated bright lines are ignored. The
    // returned line lies 14 pixels beyond the first of its series, since the tried lines are 2
    // apart; callers step back from it.
    int series = 0;
    for (int c = from; step > 0 ? c <= to : c >= to; c += step) {
        if (!counts(c)) {
            series = 0;
            continue;
        }
        if (++series == 8) return c;
    }
    return -1;
}

// Measures a brightness level from the dark pixels, then scans inwards from each side for eight
// sampled lines in a row that hold enough pixels above it. A side without such a series keeps its
// default, one pixel inside the image.
int cardBound(const CdImage *im, CdRect *rect) {
    if (!cdimg::usable(im, 1) || !rect) return 0;
    const int w = im->width, h = im->height;
    const int level = brightLevel(
        [&](auto add) {
            for (int y = 0; y < h; y += 2)
                for (int x = 2; x < w; x += 2) add(rowOf(im, y)[x]);
        },
        120, 96, 34);
    // The need is compared with a count over every second pixel. Since at least 128 samples must
    // be bright, an image under 255 rows finds no column bounds, and one under 255 columns no row
    // bounds.
    const int colNeed = std::max(h / 10, 128), rowNeed = std::max(w / 10, 128);
    auto columnCounts = [&](int x) {
        int n = 0;
        for (int y = 0; y < h; y += 2) n += rowOf(im, y)[x] > level;
        return n >= colNeed;
    };
    auto rowCounts = [&](int y) {
        int n = 0;
        const unsigned char *row = rowOf(im, y);
        for (int x = 0; x < w; x += 2) n += row[x] > level;
        return n >= rowNeed;
    };
    CdRect r{1, 1, std::max(w - 2, 1), std::max(h - 2, 1)};
    int c = eighthCounting(4, w - 1, 2, columnCounts);
    // Column c closes the series, so stepping back 12 lands 2 columns inside its first column: a
    // series starting at 4 ends at 18 and gives left 6.
    if (c >= 0) r.left = c - 12 <= 0 ? 1 : c - 12;
    // The scan ends at the left bound just found, so the left side has to be settled first. The
    // row scans depend on top in the same way.
    c = eighthCounting(w - 5, r.left, -2, columnCounts);
    if (c >= 0) r.right = std::min(c + 8, w - 2);
    c = eighthCounting(4, h - 1, 2, rowCounts);
    if (c >= 0) r.top = std::max(c - 12, 1);
    c = eighthCounting(h - 5, r.top, -2, rowCounts);
    if (c >= 0) r.bottom = std::min(c + 12, h - 2);
    *rect = onImage(r, w, h);
    return 1;
}

// A lightening table: (contrast + 100) / 100 x (v - 128) + bright + 128, rounded and clamped.
void lightenTable(int bright, int contrast, unsigned char *table) {
    // A contrast of 0 keeps the slope at 1, 100 doubles it around level 128, and -100 flattens all
    // levels to bright + 128.
    const double gain = (contrast + 100) / 100.0;
    for (int v = 0; v < 256; ++v) {
        // The added 0.5 followed by floor rounds to the nearest level. The clamp must come before
        // the cast, as converting an out-of-range double to unsigned char is undefined.
        double t = gain * (v - 128) + bright + 128 + 0.5;
        table[v] = static_cast<unsigned char>(std::clamp(std::floor(t), 0.0, 255.0));
    }
}

int lighten(CdImage *im, int bright, int contrast, bool keepWhite) {
    if (!cdimg::usable(im, 1)) return 0;
    unsigned char table[256];
    lightenTable(bright, contrast, table);
    applyTable(im->pixels, im->bytesPerLine, im->width, im->height, table, keepWhite);
    return 1;
}

// The stretch of histo_Equalizer and LH_Equalizer: levels up to low become 0, above high 255,
// between them a linear ramp. A flat range (high <= low) is a plain cut at low.
unsigned char stretched(int v, int low, int high) {
    if (v <= low) return 0;
    if (v > high || high <= low) return 255;
    // The slope is held in 1/256 steps. For low 50 and high 150 it is 65535 / 100 = 655, so level
    // 100 becomes 50 x 655 / 256 = 127 and level 150 reaches 255.
    return static_cast<unsigned char>(
        std::min<long long>(255, (static_cast<long long>(v - low) * (65535 / (high - low))) / 256));
}

}  // namespace

extern "C" {

int Get_CDBound(const CdImage *image, CdRect *rect) { return cardBound(image, rect); }

// Runs the same scan as Get_CDBound, so a change to cardBound alters both entry points.
int Get_PostCDBound(const CdImage *image, CdRect *rect) { return cardBound(image, rect); }

// Unlike the card scan, this one looks at every pixel and accepts a side as soon as two
// neighbouring lines count. bpl serves as the width, so any padding bytes are measured as pixels.
int Get_Bound(const unsigned char *gray, int bpl, int height, CdRect *rect) {
    if (!planeFits(gray, bpl, height) || !rect) return OCR_FAILED;
    auto at = [&](int x, int y) { return gray[static_cast<long long>(y) * bpl + x]; };
    // The level comes only from the rightmost eighth of the columns. A plane narrower than 8 has
    // no such columns and uses the fallback of 96.
    const int level = brightLevel(
        [&](auto add) {
            for (int y = 0; y < height; ++y)
                for (int x = bpl - bpl / 8; x < bpl; ++x) add(at(x, y));
        },
        100, 96, 32);
    // A line needs at least 256 bright pixels, so a plane with fewer than 256 rows keeps its full
    // width and one with fewer than 256 columns keeps its full height.
    const int colNeed = std::max(height / 10, 256), rowNeed = std::max(bpl / 10, 256);
    auto columnCounts = [&](int x) {
        int n = 0;
        for (int y = 0; y < height; ++y) n += at(x, y) > level;
        return n >= colNeed;
    };
    auto rowCounts = [&](int y) {
        int n = 0;
        for (int x = 0; x < bpl; ++x) n += at(x, y) > level;
        return n >= rowNeed;
    };
    // Each side is scanned on its own and takes the inner line of its pair. A single bright pair
    // at columns 50 and 51 gives left 51 and right 50, which onImage brings back into order.
    CdRect r{0, 0, bpl - 1, height - 1};
    for (int x = 1; x + 1 < bpl; ++x)
        if (columnCounts(x) && columnCounts(x + 1)) {
            r.left = x + 1;
            break;
        }
    for (int x = bpl - 4; x >= 1; --x)
        if (columnCounts(x) && columnCounts(x - 1)) {
            r.right = x - 1;
            break;
        }
    for (int y = 1; y + 1 < height; ++y)
        if (rowCounts(y) && rowCounts(y + 1)) {
            r.top = y + 1;
            break;
        }
    for (int y = height - 2; y >= 1; --y)
        if (rowCounts(y) && rowCounts(y - 1)) {
            r.bottom = y - 1;
            break;
        }
    *rect = onImage(r, bpl, height);
    return OCR_OK;
}

// A line is dark with two pixels below 110, and a side needs two adjacent dark lines, so a lone
// speck does not set a bound. The outer line of the pair becomes the bound.
int Get_2dBound(const unsigned char *bw, int width, int height, CdRect *rect) {
    if (!planeFits(bw, width, height) || !rect) return OCR_FAILED;
    *rect = CdRect{0, 0, width - 1, height - 1};
    auto at = [&](int x, int y) { return bw[static_cast<long long>(y) * width + x]; };
    auto colDark = [&](int x) {
        int n = 0;
        for (int y = 0; y < height && n < 2; ++y) n += at(x, y) < 110;
        return n >= 2;
    };
    int left = -1, right = -1;
    for (int x = 0; x + 1 < width && left < 0; ++x)
        if (colDark(x) && colDark(x + 1)) left = x;
    for (int x = width - 1; x >= 1 && right < 0; --x)
        if (colDark(x) && colDark(x - 1)) right = x;
    if (left < 0 || right < left) return OCR_FAILED;
    // Rows are judged only between the columns found above, so they must come second. Without a
    // pair of dark rows the full height is kept.
    auto rowDark = [&](int y) {
        int n = 0;
        for (int x = left; x <= right && n < 2; ++x) n += at(x, y) < 110;
        return n >= 2;
    };
    int top = 0, bottom = height - 1;
    for (int y = 0; y + 1 < height; ++y)
        if (rowDark(y) && rowDark(y + 1)) {
            top = y;
            break;
        }
    for (int y = height - 1; y >= 1; --y)
        if (rowDark(y) && rowDark(y - 1)) {
            bottom = y;
            break;
        }
    *rect = CdRect{left, top, right, std::max(bottom, top)};
    return OCR_OK;
}

int Get_CompactRectRange(const CdImage *bw, CdRect *rect) {
    if (!cdimg::usable(bw, 1) || !rect) return OCR_FAILED;
    CdRect r = *rect;
    r.left = std::max(r.left, 0);
    r.top = std::max(r.top, 0);
    r.right = std::min(r.right, bw->width - 1);
    r.bottom = std::min(r.bottom, bw->height - 1);
    if (r.left > r.right || r.top > r.bottom) return OCR_FAILED;
    *rect = r;
    // Ink means exactly 0; dark gray pixels do not count, so the image should already be
    // binarised.
    auto rowHasInk = [&](int y, int l, int rr) {
        const unsigned char *row = rowOf(bw, y);
        return std::find(row + l, row + rr + 1, 0) != row + rr + 1;
    };
    auto colHasInk = [&](int x, int t, int b) {
        for (int y = t; y <= b; ++y)
            if (rowOf(bw, y)[x] == 0) return true;
        return false;
    };
    int top = r.top;
    while (top <= r.bottom && !rowHasInk(top, r.left, r.right)) ++top;
    if (top > r.bottom) return OCR_FAILED;
    int bottom = r.bottom;
    while (bottom > top + 1 && !rowHasInk(bottom, r.left, r.right)) --bottom;
    bottom = std::min(std::max(bottom, top), r.bottom);
    // Row top is known to hold black between r.left and r.right, so the column scans always meet
    // ink and need no failure case.
    int left = r.left;
    while (left < r.right && !colHasInk(left, top, bottom)) ++left;
    int right = r.right;
    while (right > left && !colHasInk(right, top, bottom)) --right;
    *rect = CdRect{left, top, right, bottom};
    return OCR_OK;
}

int Get_ValidTrimRect_nonClear(CdImage *image, CdRect *rect, int margin) {
    CdRect b;
    // Get_CDBound also refuses an unusable image, so it has to run before the width and height are
    // read.
    if (!rect || !Get_CDBound(image, &b)) return 0;
    const int w = image->width, h = image->height;
    const bool sized = b.bottom - b.top > 16 && b.right - b.left > 32;
    if (sized && b.right - b.left > w / 3 && b.bottom - b.top > w / 3) {
        // Only the whitening uses the margin; rect receives the bounds as found. With bounds 100
        // to 900 and a margin of 10, columns 110 to 890 keep their pixels while rect still says
        // 100 to 900. The 64-bit sums keep a large margin from overflowing.
        const long long l = static_cast<long long>(b.left) + margin,
                        r = static_cast<long long>(b.right) - margin,
                        t = static_cast<long long>(b.top) + margin,
                        bt = static_cast<long long>(b.bottom) - margin;
        for (int y = 0; y < h; ++y) {
            unsigned char *row = rowOf(image, y);
            for (int x = 0; x < w; ++x)
                if (x < l || x > r || y < t || y > bt) row[x] = 255;
        }
        *rect = b;
        return 1;
    }
    *rect = CdRect{0, 0, w - 1, h - 1};
    // The whole image is reported either way: 2 when the bounds had a measurable size or the image
    // is at least 600 wide, 0 for a smaller image without them.
    return sized || w >= 600 ? 2 : 0;
}

// The row pass sees what the column pass left. A horizontal line one pixel thick is a run of 1 in
// each column, so with minrun 2 the first pass removes it unless it lies on the rectangle's last
// row. A minrun of 1 or less clears nothing.
int CDclear_RectArea(CdImage *bw, const CdRect *rect, int minrun) {
    if (!cdimg::usable(bw, 1) || !rect) return OCR_FAILED;
    const int l = std::max(rect->left, 0), t = std::max(rect->top, 0);
    const int r = std::min(rect->right, bw->width - 1), b = std::min(rect->bottom, bw->height - 1);
    if (l > r || t > b) return OCR_OK;
    for (int x = l; x <= r; ++x) {
        int run = 0;
        for (int y = t; y <= b; ++y) {
            if (rowOf(bw, y)[x] == 0) {
                ++run;
                continue;
            }
            // At y = 7 with run 2, rows 5 and 6 turn white. A run still open at the bottom edge
            // never gets here and stays, as its full length is unknown.
            if (run > 0 && run < minrun)
                for (int k = y - run; k < y; ++k) rowOf(bw, k)[x] = 255;
            run = 0;
        }
    }
    for (int y = t; y <= b; ++y) {
        unsigned char *row = rowOf(bw, y);
        int run = 0;
        for (int x = l; x <= r; ++x) {
            if (row[x] == 0) {
                ++run;
                continue;
            }
            if (run > 0 && run < minrun) std::memset(row + x - run, 255, static_cast<size_t>(run));
            run = 0;
        }
    }
    return OCR_OK;
}

// Four one-way scans, two along each row and two along each column, each keep the smaller value.
// The column scans read bw and not dist, so distances never combine around a corner. dist must be
// filled beforehand, since entries are only lowered.
int Get_Mindist(const unsigned char *bw, int bpl, unsigned char *dist, int dist_bpl, int width,
                int height, int value) {
    if (!bw || !dist || width <= 0 || height <= 0 || bpl < width || dist_bpl < width) return 0;
    auto scan = [&](long long start, long long step, int count, long long srcStep,
                    long long srcStart) {
        // For a row of 5 with the value at x = 3, the forward scan offers 120, 121, 122, 0, 1 and
        // the backward scan completes it to 3, 2, 1, 0, 1.
        int d = 120;
        for (int i = 0; i < count; ++i) {
            if (bw[srcStart + i * srcStep] == value) d = 0;
            unsigned char &out = dist[start + i * step];
            if (d < out) out = static_cast<unsigned char>(d);
            if (d < 127) ++d;
        }
    };
    for (int y = 0; y < height; ++y) {
        const long long s = static_cast<long long>(y) * bpl,
                        o = static_cast<long long>(y) * dist_bpl;
        scan(o, 1, width, 1, s);
        scan(o + width - 1, -1, width, -1, s + width - 1);
    }
    for (int x = 0; x < width; ++x) {
        const long long lastS = static_cast<long long>(height - 1) * bpl + x;
        const long long lastO = static_cast<long long>(height - 1) * dist_bpl + x;
        scan(x, dist_bpl, height, bpl, x);
        scan(lastO, -dist_bpl, height, -bpl, lastS);
    }
    return 1;
}

int Get_DistPattern(const CdImage *src, CdImage *dst, int value) {
    if (!cdimg::usable(src, 1) || !cdimg::usable(dst, 1) || dst->width < src->width ||
        dst->height < src->height)
        return 0;
    // 255 lies above anything the scans write, so every entry over the source gets replaced. Where
    // dst is larger than src, the surplus stays 255.
    for (int y = 0; y < dst->height; ++y) std::memset(rowOf(dst, y), 255, dst->width);
    return Get_Mindist(src->pixels, src->bytesPerLine, dst->pixels, dst->bytesPerLine, src->width,
                       src->height, value);
}

// Pixels keep their places; only their levels change. A second call changes nothing, as 0 and 255
// map to themselves.
int BwRotCD(CdImage *image) {
    if (!cdimg::usable(image, 1)) return OCR_FAILED;
    unsigned char table[256];
    for (int v = 0; v < 256; ++v) table[v] = v <= 128 ? 0 : 255;
    applyTable(image->pixels, image->bytesPerLine, image->width, image->height, table, false);
    return OCR_OK;
}

int Adjust_Lighten(CdImage *image, int bright, int contrast) {
    return lighten(image, bright, contrast, false);
}

// Keeping 255 matters when darkening: with bright -20 and contrast 0, level 254 drops to 234 while
// paper white stays 255.
int eAdjust_Lighten(CdImage *image, int bright, int contrast) {
    return lighten(image, bright, contrast, true);
}

int Chk_AdjustEqualizer(CdImage *image) {
    if (!cdimg::usable(image, 1)) return 0;
    Histogram hist;
    const long long n =
        centralHistogram(image->pixels, image->bytesPerLine, image->width, image->height, hist);
    if (n == 0) {
        unsigned char table[256];
        for (int v = 0; v < 256; ++v) table[v] = v < 2 ? 0 : v > 253 ? 255 : v;
        applyTable(image->pixels, image->bytesPerLine, image->width, image->height, table, false);
        return 0;
    }
    // Paper white takes no part in the measure.
    hist[255] = 0;
    const int low = firstAbove(hist, 0, 254, n / 100);
    // At most about 1 percent of the central pixels are below white here, because n still includes
    // the white ones. Such a picture gets a fixed treatment: level 200 becomes 252 and level 100
    // becomes 52.
    if (low < 0) {
        eAdjust_Lighten(image, -20, 100);
        return 0;
    }
    int high = lastAbove(hist, 254, 0, n * 5 / 100);
    if (high < 0) high = low;
    // The contrast falls as the gray range widens: a span of 100 gives 32, and a span of 32 or
    // less gives the cap of 100. high can end at or below low when few pixels are not white, which
    // also gives 100.
    int d = high > low ? 3200 / (high - low) : 100;
    if (d > 100) d = 100;
    if (d <= 9) d = 0;
    int e = 50;
    if (high > 179 || low < 51) {
        if (!(high > 199 || high <= 100 || d != 0)) return low;
        e = high > 199 ? -20 : 20;
    }
    eAdjust_Lighten(image, e, d);
    return low;
}

// The rectangle only chooses where the levels are measured; the stretch is applied to all pixels
// of the image.
int histo_Equalizer(CdImage *image, const CdRect *rect) {
    if (!cdimg::usable(image, 1)) return OCR_FAILED;
    int l = 0, t = 0, r = image->width - 1, b = image->height - 1;
    if (rect) {
        l = std::max(rect->left, 0);
        t = std::max(rect->top, 0);
        r = std::min(rect->right, image->width - 1);
        b = std::min(rect->bottom, image->height - 1);
        if (l > r || t > b) return OCR_FAILED;
    }
    const int cw = r - l + 1, ch = b - t + 1;
    Histogram hist;
    const long long n = centralHistogram(rowOf(image, t) + l, image->bytesPerLine, cw, ch, hist);
    if (n == 0) return OCR_FAILED;
    // Levels 0 and 255 are left out of the search but remain in n. A picture that is almost purely
    // black and white therefore finds no limits and is returned unchanged as failed.
    const int low = firstAbove(hist, 1, 254, n / 100);
    const int high = lastAbove(hist, 254, 1, n / 100);
    if (low < 0 || high < 0) return OCR_FAILED;
    unsigned char table[256];
    for (int v = 0; v < 256; ++v) table[v] = stretched(v, low, high);
    applyTable(image->pixels, image->bytesPerLine, image->width, image->height, table, false);
    return OCR_OK;
}

int LH_Equalizer(unsigned char *gray, int bpl, int height, int lowPercent, int minGain,
                 int highPercent, int maxGain) {
    if (!planeFits(gray, bpl, height)) return 0;
    Histogram hist;
    centralHistogram(gray, bpl, bpl, height, hist);
    // The count is taken after the two darkest and two brightest levels are dropped, so the
    // percentages refer to the remaining pixels only. If none remain, the limits fall back to 2
    // and 253.
    long long n = 0;
    for (int v = 0; v < 256; ++v) {
        if (v < 2 || v > 253) hist[v] = 0;
        n += hist[v];
    }
    int low = firstAbove(hist, 2, 253, n * lowPercent / 100);
    int high = lastAbove(hist, 253, 2, n * highPercent / 100);
    if (low < 0) low = 2;
    if (high < 0) high = 253;
    unsigned char table[256];
    for (int v = 0; v < 256; ++v) {
        const long long lo = static_cast<long long>(minGain) * v / 128;
        const long long hi = static_cast<long long>(maxGain) * v / 128;
        // With low 50, high 150, minGain 64 and maxGain 192, level 60 stretches to 25 and is
        // raised to 30, while level 140 stretches to 230 and is held to 210. The upper limit is
        // applied last and wins if the two cross.
        long long s = stretched(v, low, high);
        s = std::max(s, lo);
        s = std::min(s, hi);
        table[v] = static_cast<unsigned char>(std::clamp<long long>(s, 0, 255));
    }
    applyTable(gray, bpl, bpl, height, table, false);
    return high - low < 21 ? 1 : 0;
}

int GetTHBy_OTSU(int x0, int x1, int y0, int y1, const unsigned char *gray, int bpl) {
    if (!gray || x0 < 0 || y0 < 0 || x1 <= x0 || y1 < y0 || x1 > bpl) return 0;
    Histogram h;
    const long long n = rectHistogram(gray, bpl, x0, x1, y0, y1, h);
    // The search runs from the level passing 3 percent of the pixels to the one passing 40 percent
    // counted from the top. For 200 pixels at 30 and 800 at 220 that is 30 to 220, and the tie
    // rule returns 30.
    int lo = firstAbove(h, 0, 255, n * 3 / 100);
    int hi = lastAbove(h, 255, 0, n * 40 / 100);
    if (lo < 0) lo = 0;
    if (hi < lo) hi = lo;
    return otsuBest(h, lo, hi);
}

int THBy_2dOTSU(int lowPercent, int highPercent, int x0, int x1, int y0, int y1,
                const unsigned char *gray, int bpl) {
    if (!gray || x0 < 0 || y0 < 0 || x1 <= x0 || y1 < y0 || x1 > bpl) return 1;
    Histogram h;
    const long long n = rectHistogram(gray, bpl, x0, x1, y0, y1, h);
    if (n == 0 || h[0] + h[255] == n) return 1;
    long long sum = 0;
    for (int v = 0; v < 256; ++v) sum += h[v] * v;
    if (sum / n == 0) return 0;
    int lo = firstAbove(h, 0, 255, n * lowPercent / 100);
    if (lo < 0) lo = 0;
    // The lower limit moves down one level when the level below it holds more than a single pixel.
    if (lo > 0 && h[lo - 1] > 1) --lo;
    int hi = -1;
    long long cum = 0;
    for (int v = 0; v < 256; ++v) {
        cum += h[v];
        // The upper limit lies at least 10 levels above lo, so the search keeps some width even
        // when the percentage is passed early. A highPercent of 100 can never be exceeded and
        // leaves 255.
        if (v >= lo + 10 && cum > n * highPercent / 100) {
            hi = v;
            break;
        }
    }
    if (hi < 0) hi = 255;
    return otsuBest(h, lo, hi);
}

// seed is both input and output: a positive value sets the search level, and the lower limit
// replaces it. A caller that reuses the variable must set it again before the next call. It stays
// untouched when nothing was counted.
int LseTHBy_OTSU(int *seed, const int16_t *ranges, int x0, int x1, int y0, int y1,
                 const unsigned char *gray, int bpl) {
    if (!seed || !gray || x0 < 0 || y0 < 0 || x1 <= x0 || y1 < y0 || x1 > bpl) return 0;
    Histogram h;
    long long n = 0;
    if (!ranges) {
        n = rectHistogram(gray, bpl, x0, x1, y0, y1, h);
    } else {
        h.fill(0);
        const int count = x1 - x0;
        for (int i = 0; i < count; ++i) {
            // The first count entries are top rows and the next count entries bottom rows. A
            // column whose top lies below its bottom after clamping adds no pixels.
            const int t = std::max<int>(ranges[i], y0), b = std::min<int>(ranges[count + i], y1);
            for (int y = t; y <= b; ++y) {
                ++h[gray[static_cast<long long>(y) * bpl + x0 + i]];
                ++n;
            }
        }
    }
    if (n == 0) return 0;
    long long sum = 0;
    for (int v = 0; v < 256; ++v) sum += h[v] * v;
    const int base = *seed > 0 ? *seed : static_cast<int>(sum / n);
    const int top = std::clamp(base * 12 / 10, 1, 255);
    long long atTop = 0;
    for (int v = 0; v <= top; ++v) atTop += h[v];
    // The lower limit: the first level at which the count above it, up to the seed level, falls
    // below 99 percent of the seed level's count; 98 and then 97 percent when that leaves no
    // room below the seed.
    int lower = 0;
    // With 1000 pixels up to top, 99 percent picks the first level with more than 10 pixels at or
    // below it. If that is top - 1, the next percentage either picks it again or finds no level
    // and drops lower to 0, which opens the range.
    for (int pct : {99, 98, 97}) {
        long long below = 0;
        lower = 0;
        for (int v = 0; v < top; ++v) {
            below += h[v];
            if ((atTop - below) * 100 < atTop * pct) {
                lower = v;
                break;
            }
        }
        if (lower + 1 < top) break;
    }
    // With top 180 and lower 40 the search ends at 120. A lower limit above 220 exceeds upper, and
    // the max in the call then leaves that single level to test.
    const int upper = std::min({top, lower + 80, 220});
    *seed = lower;
    return otsuBest(h, lower, std::max(upper, lower));
}

}  // extern "C"
