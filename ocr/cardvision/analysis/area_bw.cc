// Area binarisers (see area_bw.h).
//
// The members share a handful of steps, each a helper here: growing the area, the capped start
// threshold of a window, the histogram percentage search and the column level row that joins
// window levels by interpolation between window centres. Thresholds are integer expressions
// with truncating division.
#include "ocr/cardvision/analysis/area_bw.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ocr/cardvision/analysis/global_thr.h"
#include "ocr/cardvision/analysis/image_util.h"

namespace {

using Histogram = std::array<long long, 256>;

// All four bounds are inclusive, so an area of one pixel has l == r and t == b, and width() gives
// 1.
struct Area {
    int l, t, r, b;
    int width() const { return r - l + 1; }
    int rows() const { return b - t + 1; }
};

// Only the sizes must match. The strides may differ, which is why srow and drow each use their own
// image's bytesPerLine.
bool pairOk(const CdImage *src, const CdImage *dst) {
    return cdimg::usable(src, 1) && cdimg::usable(dst, 1) && dst->width == src->width &&
           dst->height == src->height;
}

// The area, or the whole image when null, grown by `grow` on every side and clamped to
// [inset, size - 1 - inset]. False when nothing of it is left.
bool areaOf(const CdImage *im, const CdRect *rect, int grow, int inset, Area &a) {
    CdRect r = rect ? *rect : CdRect{0, 0, im->width - 1, im->height - 1};
    // An inverted rectangle is refused before it is grown. Growing by 2 would otherwise turn left
    // 10, right 9 into the valid range 8..11.
    if (r.right < r.left || r.bottom < r.top) return false;
    // The sums are done in 64 bits because the caller's coordinates can lie near the int limits.
    // Once clamped to the image they fit an int again.
    a.l = static_cast<int>(std::max<long long>(static_cast<long long>(r.left) - grow, inset));
    a.t = static_cast<int>(std::max<long long>(static_cast<long long>(r.top) - grow, inset));
    a.r = static_cast<int>(
        std::min<long long>(static_cast<long long>(r.right) + grow, im->width - 1 - inset));
    a.b = static_cast<int>(
        std::min<long long>(static_cast<long long>(r.bottom) + grow, im->height - 1 - inset));
    return a.l <= a.r && a.t <= a.b;
}

// Checks the pair and takes its area (see areaOf); the output gets the input's pixel depth.
bool openArea(const CdImage *src, const CdRect *rect, CdImage *dst, int grow, int inset, Area &a) {
    // The depth is written only after both checks pass, so a refused call leaves dst as it was.
    if (!pairOk(src, dst) || !areaOf(src, rect, grow, inset, a)) return false;
    dst->bitsPerPixel = src->bitsPerPixel;
    return true;
}

// The row offset is widened before multiplying, so that a large image cannot overflow an int.
inline const unsigned char *srow(const CdImage *im, int y) {
    return im->pixels + static_cast<long long>(y) * im->bytesPerLine;
}
inline unsigned char *drow(CdImage *im, int y) {
    return im->pixels + static_cast<long long>(y) * im->bytesPerLine;
}

int capOf(int level) { return level >= 20 ? 235 : 220; }

// Takes inclusive bounds, as Area holds them, and passes right and bottom plus one on to
// GetBasicThr.
int basicThr(const CdImage *im, int l, int t, int r, int b) {
    return GetBasicThr(im->pixels, im->bytesPerLine, l, t, r + 1, b + 1, 1);
}

// Histogram of columns l..r (every `step`-th from l) and rows t..b; pixels of 255 left out when
// asked. Returns the pixels counted.
long long histogram(const CdImage *im, int l, int t, int r, int b, Histogram &h, int step = 1,
                    bool skipWhite = false) {
    h.fill(0);
    long long n = 0;
    for (int y = t; y <= b; ++y) {
        const unsigned char *row = srow(im, y);
        for (int x = l; x <= r; x += step) {
            // A skipped pixel is missing from the returned count as well as from the histogram, so
            // the two stay consistent.
            if (skipWhite && row[x] == 255) continue;
            ++h[row[x]];
            ++n;
        }
    }
    return n;
}

// Counts pixels strictly below t, matching the comparison in binarise: the result is how many
// pixels threshold t would blacken. A t above 256 counts the whole histogram, and a t of 0 or less
// counts nothing.
long long countBelow(const Histogram &h, int t) {
    long long n = 0;
    for (int v = 0; v < std::min(t, 256); ++v) n += h[v];
    return n;
}

// The smallest level in [0, limit) at which the running count exceeds percent x count / 100;
// `none` when no level does, `zero` for a result of 0.
int percentLevel(const Histogram &h, long long count, int percent, int limit, int zero, int none) {
    // Callers pass as count the pixels below a start threshold, so percent scales that amount and
    // may exceed 100. With 400 pixels at 50, 700 at 90 and a start of 100, count is 1100; 70
    // percent wants 770, the sum passes it at 90, and 90 is returned. Used as a threshold, 90
    // blackens the 400 pixels at 50 and leaves those at 90 white.
    const long long want = static_cast<long long>(percent) * count / 100;
    long long sum = 0;
    for (int v = 0; v < std::min(limit, 256); ++v) {
        sum += h[v];
        // The comparison is strict, so a count of 0 gives the first level that holds any pixel,
        // not level 0.
        if (sum > want) return v == 0 ? zero : v;
    }
    return none;
}

// A window's start threshold: base + level; above cap, minus level / 2 and then at most cap.
int cappedThr(int base, int level, int cap, int zero) {
    // With level 20 and cap 235, a base of 220 gives 240, which drops to 230; a base of 230 gives
    // 250, then 240, and is held at 235. A sum of exactly cap is kept. The caller's `zero`
    // replaces a result of 0, below which no pixel could be counted.
    int t = base + level;
    if (t > cap) t = std::min(t - level / 2, cap);
    return t == 0 ? zero : t;
}

// The stricter cap rule: above cap, minus level / 2, 200 when still above, at most 200; a
// result at or below `floorAt` becomes `floorTo`.
int trimThr(int base, int level, int cap, int floorAt, int floorTo) {
    // With level 20 and cap 235, a base of 230 gives 250, then 240, which is still above the cap
    // and becomes 200. The subtraction decides the result only for large levels: base 140 with
    // level 100 gives 240, then 190.
    int t = base + level;
    if (t > cap) {
        t -= level / 2;
        if (t > cap) t = 200;
    }
    t = std::min(t, 200);
    return t <= floorAt ? floorTo : t;
}

void fillArea(CdImage *dst, const Area &a, unsigned char v) {
    for (int y = a.t; y <= a.b; ++y)
        std::memset(drow(dst, y) + a.l, v, static_cast<size_t>(a.width()));
}

// Writes 0 where the source is below thr(x, y), else 255, over the area.
template <typename Thr>
void binarise(const CdImage *src, CdImage *dst, const Area &a, Thr thr) {
    // The comparison is strict, so a threshold of 0 turns every pixel white and one above 255
    // turns every pixel black. The callback gets image coordinates, not offsets into the area.
    for (int y = a.t; y <= a.b; ++y) {
        const unsigned char *s = srow(src, y);
        unsigned char *d = drow(dst, y);
        for (int x = a.l; x <= a.r; ++x) d[x] = s[x] < thr(x, y) ? 0 : 255;
    }
}

// The row rise of the two-sided members: amount x |y - middle| / span, 0 for a span of 0.
int rowRise(int y, int t, int b, int amount, int span) {
    // The rise is 0 on the middle row and grows towards both edges, where it reaches about half of
    // amount. For rows 0..40, amount 10 and span 40, row 0 gets 10 * 20 / 40 = 5. Callers add it
    // to a threshold, so faint pixels near the top and bottom turn black more easily.
    if (span <= 0) return 0;
    return static_cast<int>(static_cast<long long>(amount) * std::abs(y - (t + b) / 2) / span);
}

// Reserves one slot per full 60 columns, and at least one, then shrinks to the number
// cdAreaWindows filled. The slot count also acts as that function's limit, so a leftover at the
// right joins the last window instead of forming another.
std::vector<CdColumnWindow> windowsOf(int l, int r) {
    std::vector<CdColumnWindow> w(static_cast<size_t>(std::max(1, (r - l + 1) / 60)));
    w.resize(static_cast<size_t>(cdAreaWindows(l, r, w.data(), static_cast<int>(w.size()))));
    return w;
}

// Joins window levels into one level per column l..r: linear between window centres, flat
// before the first and after the last. Weighted mean (by window width) in *mean.
void columnLevels(const std::vector<CdColumnWindow> &win, const std::vector<int> &lv, int l, int r,
                  unsigned char *row, int *mean) {
    // win and lv run in parallel and must hold at least one entry. row is indexed by image column,
    // not from l, so it must reach column r.
    long long sum = 0, weight = 0;
    for (size_t k = 0; k < win.size(); ++k) {
        const int w = win[k].last - win[k].first + 1;
        sum += static_cast<long long>(lv[k]) * w;
        weight += w;
    }
    *mean = weight ? static_cast<int>(sum / weight) : 0;
    for (int x = l; x <= r; ++x) {
        size_t k = 0;
        while (k + 1 < win.size() && (win[k + 1].first + win[k + 1].last) / 2 <= x) ++k;
        // Once the search stops, k is the last window whose centre is at or left of x, or the
        // first window when x lies before every centre. For windows 0..74 and 75..149 the centres
        // are 37 and 112; levels 100 and 160 give column 62 the value 100 + 60 * 25 / 75 = 120.
        const int c0 = (win[k].first + win[k].last) / 2;
        int v = lv[k];
        if (k + 1 < win.size() && x > c0) {
            const int c1 = (win[k + 1].first + win[k + 1].last) / 2;
            v = lv[k] + (lv[k + 1] - lv[k]) * (x - c0) / std::max(1, c1 - c0);
        }
        row[x] = static_cast<unsigned char>(std::clamp(v, 0, 255));
    }
}

// The window levels of the line members: per window a start threshold chosen between the two
// basic searches from the share of white, histogram of every second column.
struct LbwRule {
    // When set, GetBasicThr254 supplies the base whatever the share of white.
    bool always254;
    int zeroTo;  // a start threshold at or below 1 becomes this
};

// The base search and the white count use rows thrTop..thrBottom, while the histogram uses
// histTop..histBottom, so a caller can keep edge rows out of the first without losing them from
// the second.
int lbwWindowLevel(const CdImage *src, const CdColumnWindow &w, int thrTop, int thrBottom,
                   int histTop, int histBottom, int level, int percent, LbwRule rule) {
    long long white = 0, light = 0, other = 0;
    for (int y = thrTop; y <= thrBottom; ++y) {
        const unsigned char *row = srow(src, y);
        for (int x = w.first; x <= w.last; x += 2) {
            if (row[x] == 255)
                ++white;
            else if (row[x] >= 220)
                ++light;
            else if (row[x] > 0)
                ++other;
        }
    }
    // The 254 search is taken when there is white, some pixel in 1..219, and at least twice as
    // much white as light (220..254). White 500 with light 200 qualifies; white 500 with light 300
    // does not. Pixels of 0 are in none of the three counts.
    const bool use254 =
        rule.always254 || (white > 0 && !(other == 0 || (white > 0 && white < 2 * light)));
    const int base = use254 ? GetBasicThr254(src->pixels, src->bytesPerLine, w.first, thrTop,
                                             w.last + 1, thrBottom + 1, 1)
                            : basicThr(src, w.first, thrTop, w.last, thrBottom);
    const int t = trimThr(base, level, capOf(level), 1, rule.zeroTo);
    Histogram h;
    histogram(src, w.first, histTop, w.last, histBottom, h, 2);
    // The count below t comes from the same half-sampled histogram, so the percentage still fits.
    // The found level is lowered by one, which also whitens pixels just under it. If no level
    // below 230 passes, the result is 229; a found level of 0 becomes -1 and is lifted to 1 in the
    // return.
    const int lv = percentLevel(h, countBelow(h, t), percent, 230, 0, 229 + 1) - 1;
    return std::max(lv, 1);
}

// Binarises rows of the area against the column level row plus the row rise; the first and the
// last row of the area become white.
void lbwOutput(const CdImage *src, CdImage *dst, const Area &a, const unsigned char *row) {
    binarise(src, dst, a,
             [&](int x, int y) { return row[x] + rowRise(y, a.t, a.b, 10, a.rows()); });
    // These fills must come after binarise, which writes the two edge rows as well.
    std::memset(drow(dst, a.t) + a.l, 255, static_cast<size_t>(a.width()));
    std::memset(drow(dst, a.b) + a.l, 255, static_cast<size_t>(a.width()));
}

// Returns the width-weighted mean of the window levels, taken before the floor is applied. A
// return of 0 means the row buffer could not be had, and the area has then been painted white.
int lbwLevels(const CdImage *src, CdImage *dst, const Area &cols, int thrTop, int thrBottom,
              int level, int percent, LbwRule rule, bool floor75) {
    const Area a = cols;
    // Sized by the stride rather than the area width, because columnLevels and lbwOutput address
    // it by image column.
    cdimg::ArenaBlock row(src->bytesPerLine);
    if (!row) {
        fillArea(dst, a, 255);
        return 0;
    }
    std::memset(row.get(), 0, static_cast<size_t>(src->bytesPerLine));
    const std::vector<CdColumnWindow> win = windowsOf(a.l, a.r);
    std::vector<int> lv;
    for (const CdColumnWindow &w : win)
        lv.push_back(lbwWindowLevel(src, w, thrTop, thrBottom, a.t, a.b, level, percent, rule));
    int mean = 0;
    columnLevels(win, lv, a.l, a.r, row.get(), &mean);
    if (floor75) {
        // Keeps one dark window from pulling its columns far below the rest: with a mean of 160, a
        // column level of 90 is raised to 120.
        const int floor = mean * 75 / 100;
        for (int x = a.l; x <= a.r; ++x)
            row.get()[x] = static_cast<unsigned char>(std::max<int>(row.get()[x], floor));
    }
    lbwOutput(src, dst, a, row.get());
    return mean;
}

// Text columns of a line: strictly between the first and the last column whose profile span
// exceeds (height - 1) / 2. False when fewer than three columns lie between.
bool textColumns(const CdImage *src, const int16_t *upper, const int16_t *lower, int *first,
                 int *last) {
    // upper and lower must each hold src->width entries. For a height of 40 the span must exceed
    // 19. If columns 10 and 14 are the outermost that qualify, 11..13 is returned, the narrowest
    // range accepted.
    int a = -1, b = -1;
    for (int x = 0; x < src->width; ++x)
        if (lower[x] - upper[x] > (src->height - 1) / 2) {
            // a keeps the first qualifying column and b moves on to the latest, so shorter columns
            // between them do not split the range.
            if (a < 0) a = x;
            b = x;
        }
    if (a < 0 || b - a - 1 < 3) return false;
    *first = a + 1;
    *last = b - 1;
    return true;
}

// The fullest windowed member, shared with the line variant: `startArea` gives the global start
// threshold, the windows span `a`.
struct MinThRule {
    bool use254;
    int zeroTo;
};

// Works in two passes: each window gets its own percentage level, these are merged into `result`,
// and the percentage search then runs again on the histogram of the whole area with `result` as
// its start. The return value is the merged start, not the level used for the output.
int minThLevels(const CdImage *src, CdImage *dst, const Area &a, const Area &startArea, int level,
                int percent, MinThRule rule) {
    const int cap = capOf(level);
    auto base = [&](int l, int t, int r, int b) {
        return rule.use254 ? GetBasicThr254(src->pixels, src->bytesPerLine, l, t, r + 1, b + 1, 1)
                           : basicThr(src, l, t, r, b);
    };
    // This base has no level added and no cap. It stands as the result if no window is listed, and
    // otherwise is an upper bound for the minimum below.
    int result = base(startArea.l, startArea.t, startArea.r, startArea.b);
    const std::vector<CdColumnWindow> win = windowsOf(a.l, a.r);
    std::vector<int> winLevel(win.size(), 0);
    std::vector<bool> listed(win.size(), false);
    long long listSum = 0, listCount = 0;
    for (size_t k = 0; k < win.size(); ++k) {
        const int t = cappedThr(base(win[k].first, a.t, win[k].last, a.b), level, cap, rule.zeroTo);
        Histogram h;
        histogram(src, win[k].first, a.t, win[k].last, a.b, h);
        const int lv = percentLevel(h, countBelow(h, t), percent, cap, 1, cap);
        winLevel[k] = lv;
        // A window whose level is 79 or less is left out of the merge, so a very dark stretch does
        // not drag the whole area down. A single window is always used, since nothing else could
        // speak for the area.
        if (lv > 79 || win.size() == 1) {
            result = std::min(result, lv);
            listed[k] = true;
            listSum += lv;
            ++listCount;
        }
    }
    // From 130 percent on, the mean of the listed windows replaces the minimum. Levels 100, 120
    // and 170 then give 130 instead of 100.
    if (percent >= 130 && listCount) result = static_cast<int>(listSum / listCount);
    Histogram h;
    histogram(src, a.l, a.t, a.r, a.b, h);
    const int finalLevel = percentLevel(h, countBelow(h, result), percent, cap, 1, cap);
    // The last window can be wider than the first, so dividing by the first window's width may run
    // past the end. The output below limits the index to the last window.
    const int ww = win.empty() ? 1 : std::max(1, win[0].last - win[0].first + 1);
    binarise(src, dst, a, [&](int x, int) {
        // At exactly 130 percent the merged result is already the mean, but the output still uses
        // one level throughout. Above 130 a listed window may raise the level for its own columns,
        // never lower it.
        if (percent <= 130) return finalLevel;
        const size_t k = std::min(static_cast<size_t>((x - a.l) / ww), win.size() - 1);
        return listed[k] ? std::max(finalLevel, winLevel[k]) : finalLevel;
    });
    return result;
}

// T and L of the one-window members: T from the basic search plus the level (capped at 200),
// L the first level below 200 whose running count passes the percentage of the pixels below T.
int maxLevel(const CdImage *src, const Area &a, int level, int percent) {
    // The same histogram supplies both the count below T and the search, so the percentage refers
    // to exactly the pixels T would blacken.
    const int t = cappedThr(basicThr(src, a.l, a.t, a.r, a.b), level, 200, 1);
    Histogram h;
    histogram(src, a.l, a.t, a.r, a.b, h);
    return percentLevel(h, countBelow(h, t), percent, 200, 1, 200);
}

// The byte patterns of ConvertToByteBW, built on first use.
std::array<std::array<unsigned char, 8>, 256> g_bitBytes;
bool g_bitBytesBuilt = false;

}  // namespace

// Splits the inclusive range left..right into adjoining windows at least 60 columns wide where the
// range allows, and returns how many were written, at most max. Columns 0..199 give n = 3 and a
// width of 66: 0..65, 66..131 and 132..199.
int cdAreaWindows(int left, int right, CdColumnWindow *out, int max) {
    const int W = right - left + 1;
    if (W <= 0 || max <= 0) return 0;
    const int n = W / 60;
    if (n == 0) {
        out[0] = {left, right};
        return 1;
    }
    const int ww = W / n;
    int count = 0;
    for (int start = left; start <= right && count < max; start += ww) {
        int end = start + ww;
        // The last window runs to `right` when less than about half a window would remain after
        // it, or when this is the last free slot. Either way the windows cover the range without a
        // gap. For 6059 columns the width is 60, and with 100 slots the last window takes 119
        // columns.
        if (end + ww / 2 > right || count + 1 == max) {
            out[count++] = {start, right};
            break;
        }
        out[count++] = {start, end - 1};
    }
    return count;
}

extern "C" {

// One threshold, at most 200, serves the whole area, which is grown by 2 pixels per side. Pixels
// of dst outside the area are not written. Unlike ConvertAreaG2MinTHBW, a null area is refused.
int ConvertAreaG2BW(const CdImage *src, const CdRect *area, CdImage *dst, int level) {
    Area a;
    if (!area || !openArea(src, area, dst, 2, 0, a)) return OCR_FAILED;
    const int t = cappedThr(basicThr(src, a.l, a.t, a.r, a.b), level, 200, 1);
    binarise(src, dst, a, [&](int, int) { return t; });
    return OCR_OK;
}

int ConvertAreaG2MaxBW(const CdImage *src, const CdRect *area, CdImage *dst, int level,
                       int percent) {
    Area a;
    if (!area || !openArea(src, area, dst, 2, 0, a)) return OCR_FAILED;
    const int lv = maxLevel(src, a, level, percent);
    binarise(src, dst, a, [&](int, int) { return lv; });
    return OCR_OK;
}

// Takes no level: the basic threshold, held to 1..200, is itself the start. The inset of 1 leaves
// the outermost pixels of dst unwritten even when the area covers the image.
int ConvertAutoG2BW(const CdImage *src, const CdRect *area, CdImage *dst, int percent) {
    Area a;
    if (!area || !openArea(src, area, dst, 2, 1, a)) return OCR_FAILED;
    int t = std::min(basicThr(src, a.l, a.t, a.r, a.b), 200);
    if (t == 0) t = 1;
    Histogram h;
    histogram(src, a.l, a.t, a.r, a.b, h);
    // The search runs to 219, but a level above 200 is then cut to 200. A level of 0 is kept and
    // makes the area white.
    int lv = percentLevel(h, countBelow(h, t), percent, 220, 0, 200);
    if (lv > 200) lv = 200;
    binarise(src, dst, a, [&](int, int) { return lv; });
    return OCR_OK;
}

int ConvertAreaG2UDmaxBW(const CdImage *src, const CdRect *area, CdImage *dst, int level,
                         int percent) {
    Area a;
    // Opened without growth first, so that an area refused as too small is whitened only within
    // its own bounds.
    if (!area || !openArea(src, area, dst, 0, 0, a)) return OCR_FAILED;
    // The bounds are inclusive, so a difference of 2 means three rows or columns; at least four of
    // each are needed. This failure still changes dst, unlike the one above.
    if (area->bottom - area->top <= 2 || area->right - area->left <= 2) {
        fillArea(dst, a, 255);
        return OCR_FAILED;
    }
    // The result needs no check: growing an area that was not empty after clamping cannot empty
    // it.
    areaOf(src, area, 2, 0, a);
    const int lv = maxLevel(src, a, level, percent);
    binarise(src, dst, a, [&](int, int y) { return lv + rowRise(y, a.t, a.b, 10, a.b - a.t); });
    return OCR_OK;
}

int ConvertAreaG2MinTHBW_UD(const CdImage *src, const CdRect *area, CdImage *dst, int ramp,
                            int percent) {
    Area a;
    if (!area || !openArea(src, area, dst, 2, 1, a)) return OCR_FAILED;
    // Eight strips of equal width are planned. For a width of 100 each is 12 wide, and the eighth
    // takes the remaining 16 columns. Below 8 columns the strips are one pixel wide and the loop
    // ends at the right edge.
    const int W = a.width(), ww = std::max(1, W / 8);
    int t = 255;
    for (int k = 0, start = a.l; k < 8 && start <= a.r; ++k, start += ww) {
        int end = start + ww - 1;
        if (k == 7 || a.r - end < W / 16) end = a.r;
        const int base = basicThr(src, start, a.t, end, a.b);
        // The offset is fixed at 8, or 4 when that would pass 200: base 190 gives 198, 193 gives
        // 197 and 198 gives 200. The lowest strip threshold becomes the start for the whole area.
        int wt = base + 8;
        if (wt > 200) wt = std::min(base + 4, 200);
        if (base == 0) wt = 1;
        t = std::min(t, wt);
        if (end == a.r) break;
    }
    Histogram h;
    histogram(src, a.l, a.t, a.r, a.b, h);
    const int lv = percentLevel(h, countBelow(h, t), percent, 200, 1, 200);
    // ramp is the caller's rise amount; about half of it is added at the top and bottom rows.
    binarise(src, dst, a, [&](int, int y) { return lv + rowRise(y, a.t, a.b, ramp, a.b - a.t); });
    return OCR_OK;
}

int ConvertAreaG2PenScanBW(const CdImage *src, const CdRect *area, CdImage *dst, int level,
                           int percent) {
    Area a;
    if (!area || !openArea(src, area, dst, 2, 1, a)) return OCR_FAILED;
    const int ww = std::max(1, a.width() / 8);
    int t = 255;
    for (int k = 0, start = a.l; k < 8 && start <= a.r; ++k, start += ww) {
        const int end = k == 7 ? a.r : std::min(start + ww - 1, a.r);
        // The minimum over the strips is kept, so the darkest strip sets the start threshold. Here
        // the cap is 220 whatever the level.
        t = std::min(t, cappedThr(basicThr(src, start, a.t, end, a.b), level, 220, 1));
    }
    Histogram h;
    histogram(src, a.l, a.t, a.r, a.b, h);
    const int lv = percentLevel(h, countBelow(h, t), percent, 220, 1, 220);
    // The first column holding a pixel below the level; the columns up to 30 past it start
    // lower and rise by one level per column, so a pen's first stroke is not cut too thick.
    int firstInk = a.r + 1;
    for (int x = a.l; x <= a.r && firstInk > a.r; ++x)
        for (int y = a.t; y <= a.b; ++y)
            if (srow(src, y)[x] < lv) {
                firstInk = x;
                break;
            }
    binarise(src, dst, a, [&](int x, int) {
        // The rise is counted from a.l: with lv 150 the first column uses 120, the next 121, and
        // column a.l + 30 reaches 150, where the minimum holds it.
        if (x <= firstInk + 30) return std::min(lv, lv - 30 + (x - a.l));
        return lv;
    });
    return OCR_OK;
}

// Measures inside the area but binarises the entire image with the level found there. It returns
// the blended start threshold, not the level applied, and 0 when the input is refused.
int CDrefAreaG2MinTHBW(const CdImage *src, const CdRect *area, CdImage *dst, int level,
                       int percent) {
    Area a;
    if (!area || !openArea(src, area, dst, 0, 0, a)) return 0;
    const int cap = capOf(level);
    // t0 has neither cap nor zero replacement. It is the ceiling for m and one third of the blend
    // below.
    const int t0 = basicThr(src, a.l, a.t, a.r, a.b) + level;
    const int n = std::clamp(a.width() / 60, 1, 3), ww = a.width() / n;
    int m = t0;
    for (int k = 0; k < n; ++k) {
        const int first = a.l + k * ww, last = k + 1 == n ? a.r : first + ww - 1;
        const int t = cappedThr(basicThr(src, first, a.t, last, a.b), level, cap, 110);
        Histogram h;
        histogram(src, first, a.t, last, a.b, h);
        m = std::min(m, percentLevel(h, countBelow(h, t), percent, cap, 1, cap));
    }
    // The lowest window level weighs twice as much as the area threshold: t0 180 and m 120 give
    // 140.
    const int result = (t0 + 2 * m) / 3;
    Histogram h;
    histogram(src, a.l, a.t, a.r, a.b, h);
    const int lv = percentLevel(h, countBelow(h, result), percent, cap, 1, cap);
    const Area whole{0, 0, src->width - 1, src->height - 1};
    binarise(src, dst, whole, [&](int, int) { return lv; });
    return result;
}

int ConvertAreaG2MinTHBW(const CdImage *src, const CdRect *area, CdImage *dst, int level,
                         int percent) {
    Area a;
    // There is no null check on area here because areaOf takes null as the whole image.
    if (!openArea(src, area, dst, 2, 0, a)) return 0;
    return minThLevels(src, dst, a, a, level, percent, MinThRule{false, 110});
}

int ConvertAreaG2MinTHBW_Trim(const CdImage *src, const CdRect *area, CdImage *dst, int level,
                              int percent) {
    Area a;
    if (!area || !openArea(src, area, dst, 2, 0, a)) return 0;
    const int cap = capOf(level);
    // Start thresholds and window histograms use only the middle rows, away from the edges: 60
    // rows from t give t + 10 to t + 49. The max keeps at least one row when the area is very low.
    const int gh = a.rows(), rt = a.t + gh / 6, rb = std::max(rt, a.t + 5 * gh / 6 - 1);
    // The windows cover only the left two thirds. A width of 300 gives a span of 200 and three
    // windows of 66 columns.
    const int span = std::max(1, a.width() * 2 / 3), n = std::max(1, span / 60), ww = span / n;
    std::vector<int> lv;
    int result = 255;
    long long sum = 0;
    for (int k = 0; k < n; ++k) {
        const int first = a.l + k * ww, last = first + ww - 1;
        const int t = trimThr(basicThr(src, first, rt, last, rb), level, cap, 0, 1);
        Histogram h;
        histogram(src, first, rt, last, rb, h);
        const int l = percentLevel(h, countBelow(h, t), percent, 220, 1, 220);
        lv.push_back(l);
        result = std::min(result, l);
        sum += l;
    }
    // Above 129 percent the mean of all windows replaces the minimum; for a low level with a low
    // percentage, the rightmost window alone decides. The two conditions cannot both hold.
    if (percent > 129) result = static_cast<int>(sum / n);
    if (level <= 8 && percent <= 70) result = lv.back();
    Histogram h;
    // The final search goes back to all rows and columns of the area, since that is what gets
    // written.
    histogram(src, a.l, a.t, a.r, a.b, h);
    const int f = std::min(percentLevel(h, countBelow(h, result), percent, 220, 1, 220), cap);
    binarise(src, dst, a, [&](int x, int) {
        if (percent <= 130) return f;
        // Columns right of the last window, including the third that was not measured, use the
        // last window's level.
        const int k = std::min((x - a.l) / ww, n - 1);
        return std::max(f, lv[static_cast<size_t>(k)]);
    });
    return result;
}

int ConvertAreaG2LbwTHBW(const CdImage *src, const CdRect *area, CdImage *dst, int level,
                         int percent) {
    if (!pairOk(src, dst)) return 0;
    const CdRect r = area ? *area : CdRect{0, 0, src->width - 1, src->height - 1};
    // The area is neither grown nor clamped here: it must lie wholly inside the image and span at
    // least two columns and two rows, else dst stays untouched and 0 is returned.
    if (r.left < 0 || r.top < 0 || r.right >= src->width || r.bottom >= src->height ||
        r.right <= r.left || r.bottom <= r.top)
        return 0;
    dst->bitsPerPixel = src->bitsPerPixel;
    const Area a{r.left, r.top, r.right, r.bottom};
    return lbwLevels(src, dst, a, a.t, a.b, level, percent, LbwRule{false, 2}, true);
}

// Uses the interpolated column levels and row rise of the line members, but without the 75 percent
// floor and without whitening the first and last rows. Returns the mean window level, or 0 when
// refused or when no row buffer could be had.
int ConvertAreaG2BW255(const CdImage *src, const CdRect *area, CdImage *dst, int level,
                       int percent) {
    Area a;
    if (!area || !openArea(src, area, dst, 2, 1, a)) return 0;
    cdimg::ArenaBlock row(src->bytesPerLine);
    if (!row) {
        fillArea(dst, a, 255);
        return 0;
    }
    std::memset(row.get(), 0, static_cast<size_t>(src->bytesPerLine));
    const int cap = capOf(level);
    const std::vector<CdColumnWindow> win = windowsOf(a.l, a.r);
    std::vector<int> lv;
    for (const CdColumnWindow &w : win) {
        const int t = trimThr(basicThr(src, w.first, a.t, w.last, a.b), level, cap, 0, 1);
        Histogram h;
        histogram(src, w.first, a.t, w.last, a.b, h, 1, true);
        lv.push_back(percentLevel(h, countBelow(h, t), percent, 220, 1, 220));
    }
    int mean = 0;
    columnLevels(win, lv, a.l, a.r, row.get(), &mean);
    binarise(src, dst, a,
             [&](int x, int y) { return row.get()[x] + rowRise(y, a.t, a.b, 10, a.rows()); });
    return mean;
}

int CDLsy2LbwTHBW(const CdImage *src, const int16_t *upper, const int16_t *lower, CdImage *dst,
                  int level, int percent) {
    int first = 0, last = 0;
    // A height of at least 2 is needed because the base search leaves out the bottom row; with one
    // row its range would be empty. Columns outside the text range are not written.
    if (!pairOk(src, dst) || !upper || !lower || src->height < 2 ||
        !textColumns(src, upper, lower, &first, &last))
        return 0;
    dst->bitsPerPixel = src->bitsPerPixel;
    const Area a{first, 0, last, src->height - 1};
    return lbwLevels(src, dst, a, 0, src->height - 2, level, percent, LbwRule{true, 1}, true);
}

int CDLsy2LbwTHBW1(const CdImage *src, const int16_t *upper, const int16_t *lower, CdImage *dst,
                   int level, int percent) {
    int first = 0, last = 0;
    if (!pairOk(src, dst) || !upper || !lower || !textColumns(src, upper, lower, &first, &last))
        return 0;
    dst->bitsPerPixel = src->bitsPerPixel;
    // Widening by one on each side takes back the two tall columns that textColumns excludes.
    const Area a{std::max(first - 1, 0), 0, std::min(last + 1, src->width - 1), src->height - 1};
    return minThLevels(src, dst, a, a, level, percent, MinThRule{true, 110});
}

// Produces a new image the size of the clamped area instead of writing into an existing one. dst
// must be a different object from src, because it is cleared before the pixels of src are read.
// Returns the threshold used, or 0 on failure.
int ConvertBWRect(const CdImage *src, const CdRect *area, CdImage *dst, int level) {
    Area a;
    if (!cdimg::usable(src, 1) || !dst || !area || !areaOf(src, area, 0, 0, a)) return 0;
    *dst = CdImage{nullptr, 0, src->bitsPerPixel, 0, 0, 0};
    const int t = cappedThr(GetBasicThr(src->pixels, src->bytesPerLine, a.l, a.t, a.r, a.b, 1),
                            level, 200, 1);
    const int w = a.width(), h = a.rows();
    const long long bpl = cdimg::round4(w);
    // Four extra rows are allocated and set to 255 below the image; the height stored in dst does
    // not include them.
    unsigned char *p = cdimg::arenaBytes(bpl * (h + 4));
    if (!p) return 0;
    std::memset(p, 255, static_cast<size_t>(bpl * (h + 4)));
    for (int y = 0; y < h; ++y) {
        const unsigned char *s = srow(src, a.t + y) + a.l;
        unsigned char *d = p + y * bpl;
        for (int x = 0; x < w; ++x)
            if (s[x] < t) d[x] = 0;
    }
    *dst = CdImage{p, static_cast<int32_t>(bpl), src->bitsPerPixel, w, h, 0};
    return t;
}

// dst is a bare buffer laid out with the stride of src, so it needs bytesPerLine * height bytes.
// The fill overwrites all of them, padding included.
void EdgeCDimg_PattBW(const CdImage *src, unsigned char *dst, int threshold, int) {
    if (!cdimg::usable(src, 1) || !dst) return;
    const int w = src->width, h = src->height;
    const long long bpl = src->bytesPerLine;
    std::memset(dst, 255, static_cast<size_t>(bpl * h));
    for (int y = 2; y <= h - 5; ++y) {
        const unsigned char *up = srow(src, y - 1), *mid = srow(src, y), *dn = srow(src, y + 1);
        for (int x = 2; x <= w - 5; ++x) {
            const int above = up[x - 1] + up[x] + up[x + 1];
            const int middle = mid[x - 1] + mid[x] + mid[x + 1];
            const int below = dn[x - 1] + dn[x] + dn[x + 1];
            const int left = up[x - 1] + mid[x - 1] + dn[x - 1];
            const int centre = up[x] + mid[x] + dn[x];
            const int right = up[x + 1] + mid[x + 1] + dn[x + 1];
            // Compares sums of three pixels. A dark line one pixel thick, 100 on a ground of 200,
            // gives above - middle = 600 - 300 = 300. The absolute differences catch steps in
            // either direction, while the signed ones respond only when the centre is darker than
            // a side. The maximum is never negative, so a threshold of 0 or less marks every pixel
            // visited.
            const int edge = std::max({above - middle, below - middle, std::abs(below - above),
                                       right - centre, left - centre, std::abs(left - right)});
            if (edge >= threshold) dst[y * bpl + x] = 0;
        }
    }
    // Row 1 lies outside the loop and takes over the result of row 2; row 0 stays white.
    if (h >= 3) std::memcpy(dst + bpl, dst + 2 * bpl, static_cast<size_t>(w));
    if (h >= 4) std::memcpy(dst + (h - 2) * bpl, dst + (h - 3) * bpl, static_cast<size_t>(w));
}

// The second argument and the last two have no effect: the edge pass covers the image with a fixed
// threshold of 40. The result is OCR_OK even when that pass returns early on its input.
int Edge_ConvertAreaG2BW(const CdImage *src, const void *, unsigned char *dst, int, int) {
    EdgeCDimg_PattBW(src, dst, 40, 0);
    return OCR_OK;
}

// Expands whole bytes only: a width of 20 writes 16 pixels per row and leaves the last 4
// untouched. The stride checks follow the same rounding, and a width or height of 0 succeeds
// without writing pixels.
int ConvertToByteBW(const unsigned char *bits, int bitBpl, int width, int height,
                    unsigned char *bytes, int byteBpl) {
    if (!bits || !bytes || width < 0 || height < 0 || bitBpl < width / 8 || byteBpl < width / 8 * 8)
        return OCR_FAILED;
    if (!g_bitBytesBuilt) {
        // The highest bit becomes the leftmost pixel and a set bit becomes 255, so 0x81 expands to
        // 255, six zeros and 255.
        for (int v = 0; v < 256; ++v)
            for (int b = 0; b < 8; ++b) g_bitBytes[v][b] = (v >> (7 - b)) & 1 ? 255 : 0;
        g_bitBytesBuilt = true;
    }
    for (int y = 0; y < height; ++y) {
        const unsigned char *s = bits + static_cast<long long>(y) * bitBpl;
        unsigned char *d = bytes + static_cast<long long>(y) * byteBpl;
        for (int i = 0; i < width / 8; ++i) std::memcpy(d + 8 * i, g_bitBytes[s[i]].data(), 8);
    }
    return OCR_OK;
}

}  // extern "C"
