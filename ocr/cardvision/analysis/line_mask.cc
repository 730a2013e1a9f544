// Ruling-line masks and block binarisers (see line_mask.h).
//
// Every line extractor is one run measure along rows or columns: an ink map (optionally widened
// across the runs, so that a line slanting by a pixel stays one run), gaps bridged, each run's
// length written on its pixels, and the image rewritten from the lengths.
#include "ocr/cardvision/analysis/line_mask.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "ocr/cardvision/analysis/area_bw.h"
#include "ocr/cardvision/analysis/contour_trace.h"
#include "ocr/cardvision/analysis/half_image.h"
#include "ocr/cardvision/analysis/image_util.h"

namespace {

// Bounding the area by half of INT_MAX keeps every pixel index and byte size of an accepted plane
// within int. The product is taken in long long so that the test itself cannot overflow.
bool planeOk(const unsigned char *p, int w, int h) {
    return p && w > 0 && h > 0 && static_cast<long long>(w) * h <= INT_MAX / 2;
}

}  // namespace

// Works in stages on two planes the size of the image: ink holds the candidate map, len the
// measured run lengths. Both are allocated before the first write to image, so a failed allocation
// leaves it untouched. The image is read only while ink is built and is then rewritten from len.
int cdExtractRuns(unsigned char *image, int width, int height, const CdRunRule &rule) {
    if (!planeOk(image, width, height)) return 0;
    const long long size = static_cast<long long>(width) * height;
    cdimg::ArenaBlock inkBlock(size), lenBlock(size);
    if (!inkBlock || !lenBlock) return 0;
    unsigned char *ink = inkBlock.get(), *len = lenBlock.get();
    const int lines = rule.vertical ? width : height, along = rule.vertical ? height : width;
    auto at = [&](int line, int pos) {
        return rule.vertical ? static_cast<long long>(pos) * width + line
                             : static_cast<long long>(line) * width + pos;
    };
    // Must come before the ink map is built, so that a stroke on the outermost pixels neither
    // counts as ink nor lengthens a run that reaches the border.
    if (rule.clearFrame)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (x == 0 || y == 0 || x == width - 1 || y == height - 1)
                    image[static_cast<long long>(y) * width + x] = 255;
    for (int ln = 0; ln < lines; ++ln)
        for (int k = 0; k < along; ++k) {
            // Only an exact 0 is ink; any other gray value counts as paper here.
            bool on = image[at(ln, k)] == 0;
            // The neighbours are looked up in image, not in ink, so widening reaches exactly one
            // line to each side. Reading ink would carry a pixel on from line to line.
            if (rule.widen && !on)
                on = (ln > 0 && image[at(ln - 1, k)] == 0) ||
                     (ln + 1 < lines && image[at(ln + 1, k)] == 0);
            ink[at(ln, k)] = on;
        }
    // Run lengths are stored in bytes, so the cap may not exceed 255.
    const int cap = std::clamp(rule.cap, 1, 255);
    for (int ln = 0; ln < lines; ++ln) {
        // Only ink runs of at least minRun are line candidates: the short strokes of text stay
        // out of the measure, so that bridging cannot join letters into a line.
        for (int k = 0; k < along;) {
            if (!ink[at(ln, k)]) {
                ++k;
                continue;
            }
            int e = k;
            while (e < along && ink[at(ln, e)]) ++e;
            if (e - k < rule.minRun)
                for (int j = k; j < e; ++j) ink[at(ln, j)] = 0;
            k = e;
        }
        // Bridge gaps of up to gap pixels between candidates.
        int last = -1;
        // Bridged pixels get 2, which the measuring loop below treats as ink like any nonzero
        // value. With gap 2, runs at 0..9 and 12..20 leave two pixels between them and become one
        // run of 21. The stretch before the first candidate and the one after the last stay open,
        // as a bridge needs ink on both ends.
        for (int k = 0; k < along; ++k) {
            if (!ink[at(ln, k)]) continue;
            if (last >= 0 && k - last - 1 > 0 && k - last - 1 <= rule.gap)
                for (int j = last + 1; j < k; ++j) ink[at(ln, j)] = 2;
            last = k;
        }
        for (int k = 0; k < along;) {
            if (!ink[at(ln, k)]) {
                len[at(ln, k)] = 0;
                ++k;
                continue;
            }
            int e = k;
            while (e < along && ink[at(ln, e)]) ++e;
            // The length covers the bridged pixels too, so pieces that are each shorter than keep
            // can reach it together.
            const unsigned char v = static_cast<unsigned char>(std::min(e - k, cap));
            for (int j = k; j < e; ++j) len[at(ln, j)] = v;
            k = e;
        }
    }
    // No stored length exceeds cap, so a larger keep would reject every run. With cap 250 and keep
    // 300, a run of 320 is stored as 250 and still passes.
    const int keep = std::min(rule.keep, cap);
    // The test for a length above 0 matters when keep is 0 or negative: without it, paper would
    // pass too and turn black. Bridged and widened pixels of a kept run come out black as well, so
    // the result can be thicker and more continuous than the source stroke.
    for (int ln = 0; ln < lines; ++ln)
        for (int k = 0; k < along; ++k)
            image[at(ln, k)] = len[at(ln, k)] > 0 && len[at(ln, k)] >= keep ? 0 : 255;
    // Working in place cannot start a chain: a pixel is filled only when the next line is already
    // black there, so the fill never creates a new gap to close. The first and last lines have a
    // neighbour on one side only and are left out.
    if (rule.fillBeside)
        for (int ln = 1; ln + 1 < lines; ++ln)
            for (int k = 0; k < along; ++k)
                if (image[at(ln, k)] == 255 && image[at(ln - 1, k)] == 0 &&
                    image[at(ln + 1, k)] == 0)
                    image[at(ln, k)] = 0;
    return 1;
}

extern "C" {

// level does two jobs: it is the joined length to reach, and its lowest bit turns on the filling
// beside kept pixels. Levels 40 and 41 thus differ by more than one pixel of length. Levels above
// 250 act as 250 for the length, while the bit is taken from the value as passed.
int yyBaseLineExtract(unsigned char *image, int width, int height, int gap, int minRun, int level) {
    return cdExtractRuns(image, width, height,
                         CdRunRule{true, gap, minRun, level, 250, true, (level & 1) != 0, false});
}

int xxBaseLineExtract(unsigned char *image, int width, int height, int gap, int minRun, int level) {
    return cdExtractRuns(image, width, height,
                         CdRunRule{false, gap, minRun, level, 250, true, (level & 1) != 0, false});
}

// With keep equal to minRun, each candidate that survives the first filter also passes the final
// length test, so gap only decides which spaces between candidates are painted black.
int y1BaseLineExtract(unsigned char *image, int width, int height, int gap, int minRun) {
    return cdExtractRuns(image, width, height,
                         CdRunRule{true, gap, minRun, minRun, 250, false, false, false});
}

// Clearing the frame shortens runs that touch the border: a black row across a plane 100 wide
// measures 98 and is lost when minRun is 99. The gap is fixed at 0, so broken lines are judged
// piece by piece.
int x1BaseLineExtract(unsigned char *image, int width, int height, int, int minRun) {
    return cdExtractRuns(image, width, height,
                         CdRunRule{false, 0, minRun, minRun, 250, false, false, true});
}

// No bridging and no widening, so the output holds only pixels that were black before. The two
// unnamed parameters have no effect.
int yBaseLLineMark(unsigned char *image, int width, int height, int, int minRun, int) {
    return cdExtractRuns(image, width, height,
                         CdRunRule{true, 0, minRun, minRun, 200, false, false, false});
}

int xBaseLLineMark(unsigned char *image, int width, int height, int, int minRun, int) {
    return cdExtractRuns(image, width, height,
                         CdRunRule{false, 0, minRun, minRun, 200, false, false, false});
}

// Source and destination must agree in width and height, but their strides may differ. The
// rectangle's right and bottom edges are inclusive, and pixels of dst outside it keep their
// values.
int CDimg_EdgeOTSU(const CdImage *src, const CdRect *rect, CdImage *dst, int offset, int) {
    if (!cdimg::usable(src, 1) || !cdimg::usable(dst, 1) || dst->width != src->width ||
        dst->height != src->height)
        return OCR_FAILED;
    CdRect r = rect ? *rect : CdRect{0, 0, src->width - 1, src->height - 1};
    if (r.left < 0 || r.top < 0 || r.right >= src->width || r.bottom >= src->height ||
        r.left > r.right || r.top > r.bottom)
        return OCR_FAILED;
    const int cap = offset >= 20 ? 235 : 220;
    CdColumnWindow win[64];
    const int n = cdAreaWindows(r.left, r.right, win, 64);
    for (int k = 0; k < n; ++k) {
        int t =
            Getv_OTSU(src->pixels, src->bytesPerLine, win[k].first, win[k].last, r.top, r.bottom) +
            offset;
        // A threshold past the cap is pulled back to 200 or less, so that light paper does not
        // turn black. With offset 20 and an Otsu level of 216, t is 236, above 235; 236 - 10 = 226
        // is then limited to 200. A level of 215 gives 235, which stays.
        if (t > cap) t = std::min(t - offset / 2, 200);
        // The comparison below is strict, so a threshold of 0 would mark nothing; 1 still lets
        // pure black through.
        if (t == 0) t = 1;
        for (int y = r.top; y <= r.bottom; ++y) {
            const unsigned char *s = src->pixels + static_cast<long long>(y) * src->bytesPerLine;
            unsigned char *d = dst->pixels + static_cast<long long>(y) * dst->bytesPerLine;
            for (int x = win[k].first; x <= win[k].last; ++x) d[x] = s[x] < t ? 0 : 255;
        }
    }
    return OCR_OK;
}

// Works in two passes: the first marks pixels with a strong difference in one of four directions,
// the second grows those marks. The marks are read and written in dst while the gray values come
// from src, so the two must not share pixels.
int CDimg_Edge2Prog(const CdImage *src, CdImage *dst, int threshold, int weight, int) {
    if (!cdimg::usable(src, 1) || !cdimg::usable(dst, 1) || dst->width != src->width ||
        dst->height != src->height)
        return OCR_FAILED;
    const int w = src->width, h = src->height;
    const long long sb = src->bytesPerLine, db = dst->bytesPerLine;
    const int mean = Get_avgValueCard(src->pixels, src->bytesPerLine, h);
    // The gray limit for growing: a mean of 150 with weight 80 gives 120, and a weight of 0 or
    // less uses the mean itself. The growing pass looks at the left and upper neighbours while it
    // writes in the same scan order, so one mark can run on through a whole dark stroke to the
    // right and downwards, but not to the left or upwards.
    const int grow = weight > 0 ? mean * weight / 100 : mean;
    for (int y = 0; y < h; ++y) std::memset(dst->pixels + y * db, 255, static_cast<size_t>(w));
    const unsigned char *s = src->pixels;
    auto g = [&](int x, int y) { return static_cast<int>(s[y * sb + x]); };
    for (int y = 2; y < h - 2; ++y)
        for (int x = 2; x < w - 2; ++x) {
            // Each difference compares two sums of three pixels, so threshold is on a scale of 0
            // to 765. A step from 50 on the left to 100 on the right gives 150 here.
            const int dh = std::abs(g(x - 1, y - 1) + g(x - 1, y) + g(x - 1, y + 1) -
                                    g(x + 1, y - 1) - g(x + 1, y) - g(x + 1, y + 1));
            const int dv = std::abs(g(x - 1, y - 1) + g(x, y - 1) + g(x + 1, y - 1) -
                                    g(x - 1, y + 1) - g(x, y + 1) - g(x + 1, y + 1));
            // The diagonal pair compares the three pixels around one corner with the three around
            // the opposite corner.
            const int d1 = std::abs(g(x, y - 1) + g(x - 1, y - 1) + g(x - 1, y) - g(x, y + 1) -
                                    g(x + 1, y + 1) - g(x + 1, y));
            const int d2 = std::abs(g(x, y - 1) + g(x + 1, y - 1) + g(x + 1, y) - g(x, y + 1) -
                                    g(x - 1, y + 1) - g(x - 1, y));
            if (std::max({dh, dv, d1, d2}) >= threshold) dst->pixels[y * db + x] = 0;
        }
    // Grow the marks into darker neighbours, so that strokes become solid.
    for (int y = 3; y < h - 3; ++y)
        for (int x = 3; x < w - 3; ++x)
            if (dst->pixels[y * db + x] == 255 && g(x, y) < grow &&
                (dst->pixels[y * db + x - 1] == 0 || dst->pixels[(y - 1) * db + x] == 0))
                dst->pixels[y * db + x] = 0;
    return OCR_OK;
}

int Get_CarEdgeCDIMG(const CdImage *src, CdImage *dst, int threshold, int weight, int unused) {
    if (!dst) return OCR_FAILED;
    *dst = CdImage{nullptr, 0, 8, 0, 0, 0};
    // dst has been emptied by now, so each failure from here on leaves it with null pixels and
    // zero sizes rather than its former contents.
    if (!cdimg::usable(src, 1)) return OCR_FAILED;
    unsigned char *p = cdimg::arenaBytes(cdimg::byteSize(src));
    if (!p) return OCR_FAILED;
    *dst = CdImage{p, src->bytesPerLine, src->bitsPerPixel, src->width, src->height, 0};
    CDimg_Edge2Prog(src, dst, threshold, weight, unused);
    return OCR_OK;
}

int Get_EdgeCDIMG(const CdImage *src, CdImage *dst, int threshold, int weight, int unused) {
    return Get_CarEdgeCDIMG(src, dst, threshold, weight, unused);
}

// The counts come from a copy, so whitening one pixel does not lower the count of those visited
// later. Any value other than 255 counts as ink, and survivors keep their value.
int Delete_Noise1(unsigned char *image, int width, int height) {
    if (!planeOk(image, width, height)) return OCR_FAILED;
    const long long size = static_cast<long long>(width) * height;
    cdimg::ArenaBlock copy(size);
    if (!copy) return OCR_FAILED;
    std::memcpy(copy.get(), image, static_cast<size_t>(size));
    const unsigned char *c = copy.get();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            int n = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int xx = x + dx, yy = y + dy;
                    if (xx >= 0 && yy >= 0 && xx < width && yy < height)
                        n += c[static_cast<long long>(yy) * width + xx] != 255;
                }
            // The count includes the pixel itself. A 2 x 2 block gives 4 for each of its pixels
            // and stays, whereas a straight stroke one pixel wide gives at most 3 and is erased
            // along its whole length.
            if (n <= 3) image[static_cast<long long>(y) * width + x] = 255;
        }
    return OCR_OK;
}

// mask is both input and output: its non-white pixels choose which gray values are averaged, and
// pixels found dark are set to 0, even where mask was white. Nothing is turned back to white.
// Pixels blackened in the first pass therefore join the averages of the second, whose cells start
// at 8 and leave the top 8 rows and left 8 columns to the first pass alone.
int binary_area32(const unsigned char *gray, unsigned char *mask, int width, int height) {
    if (!gray || !planeOk(mask, width, height)) return OCR_FAILED;
    for (int shift : {0, 8})
        for (int cy = shift; cy < height; cy += 16)
            for (int cx = shift; cx < width; cx += 16) {
                const int x1 = std::min(cx + 16, width), y1 = std::min(cy + 16, height);
                long long sum = 0, n = 0;
                for (int y = cy; y < y1; ++y)
                    for (int x = cx; x < x1; ++x)
                        if (mask[static_cast<long long>(y) * width + x] != 255) {
                            sum += gray[static_cast<long long>(y) * width + x];
                            ++n;
                        }
                // A cell without marked pixels has no mean; skipping it leaves its mask white and
                // avoids dividing by zero.
                if (!n) continue;
                // A mean of 100 gives 110, so gray values up to 109 become black.
                const long long t = std::min<long long>(sum * 11 / (10 * n), 240);
                for (int y = cy; y < y1; ++y)
                    for (int x = cx; x < x1; ++x)
                        if (gray[static_cast<long long>(y) * width + x] < t)
                            mask[static_cast<long long>(y) * width + x] = 0;
            }
    return OCR_OK;
}

int binary_QuadArea(const unsigned char *gray, unsigned char *target, int width, int height, int,
                    int passes) {
    if (!gray || !planeOk(target, width, height)) return OCR_FAILED;
    long long hist[256];
    const long long total = cdimg::centreQuarterHistogram(gray, width, height, hist);
    int floor = 72;
    long long cum = 0, levels = 0;
    // Finds the gray level at which the darkest pixels first make up more than 2 % of the centre,
    // but no less than 72. With 10000 pixels counted, that is the level where the running count
    // passes 200.
    for (int v = 0; v < 256; ++v) {
        cum += hist[v];
        if (cum * 50 > total) {
            floor = std::max(v, 72);
            break;
        }
    }
    // levels divided by total is the centre's mean. On a flat centre of gray 200 the ink level is
    // 200 as well, and 200 * 11 is not below 200 * 10, so it is switched off with -1, which no
    // pixel can match. With mean 180 and ink level 90, it stays.
    for (int v = 0; v < 256; ++v) levels += static_cast<long long>(v) * hist[v];
    // The ink level counts only when it is darker than the centre's paper: on a blank or flat
    // image it is the paper itself, which must not turn black.
    if (total > 0 && floor * 11 * total >= levels * 10) floor = -1;
    // Whitened once, before the passes, which only ever add black: a pixel ends black if any one
    // pass finds it dark.
    std::memset(target, 255, static_cast<size_t>(width) * height);
    // The minimum of 1 keeps the loops advancing when a side is shorter than 8 pixels. A width
    // that 8 does not divide leaves a narrow ninth column: 100 gives cells of 12 and a last one of
    // 4.
    const int cw = std::max(1, width / 8), ch = std::max(1, height / 8);
    passes = std::clamp(passes, 0, 8);
    for (int p = 0; p <= passes; ++p) {
        // The remainder keeps the shift smaller than a cell. Cells of 20 x 12 give shifts 0, 4, 8
        // and then 0 again. A shifted pass skips the rows and columns before its shift, which the
        // first pass, at shift 0, has covered.
        const int shift = (4 * p) % std::max(1, std::min(cw, ch));
        for (int cy = shift; cy < height; cy += ch)
            for (int cx = shift; cx < width; cx += cw) {
                const int x1 = std::min(cx + cw, width), y1 = std::min(cy + ch, height);
                // Both cell origins lie inside the image, so n is at least 1 and the division
                // below needs no guard.
                long long sum = 0, n = 0;
                for (int y = cy; y < y1; ++y)
                    for (int x = cx; x < x1; ++x) {
                        sum += gray[static_cast<long long>(y) * width + x];
                        ++n;
                    }
                // A pixel is ink when it is clearly darker than its cell: below the cell mean
                // divided by 1.1 (at most 240), or at or below the ink level of the centre.
                const long long mean = std::min<long long>(sum / n, 240);
                for (int y = cy; y < y1; ++y)
                    for (int x = cx; x < x1; ++x) {
                        const int v = gray[static_cast<long long>(y) * width + x];
                        // Multiplying out avoids rounding: with a mean of 110, a value of 99 is
                        // ink (1089 < 1100) and 100 is not.
                        if (v * 11 < mean * 10 || v <= floor)
                            target[static_cast<long long>(y) * width + x] = 0;
                    }
            }
    }
    return OCR_OK;
}

}  // extern "C"
