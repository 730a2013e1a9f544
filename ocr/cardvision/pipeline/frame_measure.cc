// Frame comparison, colour and gray-level measures (see frame_measure.h).
#include "ocr/cardvision/pipeline/frame_measure.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "ocr/cardvision/analysis/image_util.h"

extern "C" {
// The functions below only read these tables. The t1_ set holds the boxes that the plain set is
// compared with, and each count tells how many entries of its table are in use.
CdRect rCmpArea[2000];
int CmpAreaNum = 0;
CdRect t1_rCmpArea[2000];
int t1_CmpAreaNum = 0;
// rblkType runs parallel to rblkPhrase: entry i of one belongs to entry i of the other, and a type
// of 0 takes the box out of the comparison in SameLike_Block.
CdRect rblkPhrase[190];
unsigned char rblkType[190];
int cblkNum = 0;
CdRect t1_rblkPhrase[190];
unsigned char t1_rblkType[190];
int t1_cblkNum = 0;
}

namespace {

// The counts are plain globals or arguments, so they are forced into the table's range before a
// loop uses them: -3 becomes 0, and 2500 with capacity 2000 becomes 2000.
int tableCount(int n, int capacity) { return std::clamp(n, 0, capacity); }

// Edges are inclusive, so a box from 10 to 19 is 10 wide. A box with swapped edges has area 0, and
// the long long constants keep the subtraction from overflowing.
long long boxArea(const CdRect &r) {
    return std::max(0LL, r.right + 1LL - r.left) * std::max(0LL, r.bottom + 1LL - r.top);
}

// Boxes must share at least two columns and two rows to count. Columns 0..9 and 9..20 give w = 0
// and no overlap, while 0..9 and 8..20 give w = 1, which counts as 2 columns.
long long overlapArea(const CdRect &a, const CdRect &b) {
    long long w = static_cast<long long>(std::min(a.right, b.right)) - std::max(a.left, b.left);
    long long h = static_cast<long long>(std::min(a.bottom, b.bottom)) - std::max(a.top, b.top);
    if (w <= 0 || h <= 0) return 0;
    return (w + 1) * (h + 1);
}

// Whether the boxes of `from` are covered by those of `by` to at least percent of their area.
bool covered(const CdRect *from, int nFrom, const CdRect *by, int nBy, int percent) {
    long long total = 0, sum = 0;
    for (int i = 0; i < nFrom; ++i) {
        long long area = boxArea(from[i]), part = 0;
        // Overlaps with several boxes are added up without removing what those boxes share among
        // themselves, so the sum can pass the box's own area. The loop stops there, and the cap on
        // the next line keeps one box from making up for another.
        for (int j = 0; j < nBy && part < area; ++j) part += overlapArea(from[i], by[j]);
        sum += std::min(part, area);
        total += area;
    }
    // With no boxes both sides are 0 and the answer is true, so an empty list counts as covered.
    return sum >= total * percent / 100;
}

// Each current box is matched with the first previous box that spans enough of its width and
// height, and the overlap areas of the matches must exceed percent of the total area. Unlike in
// covered, the comparison is strict, so an empty list gives false.
bool sameLike(const CdRect *cur, const unsigned char *curType, int n, const CdRect *prev,
              const unsigned char *prevType, int np, int widthPercent, int percent) {
    long long total = 0, sum = 0;
    for (int i = 0; i < n; ++i) {
        // Skipped before the total is raised, so a box of type 0 neither helps nor hurts the
        // result.
        if (curType && !curType[i]) continue;
        const CdRect &a = cur[i];
        long long w = static_cast<long long>(a.right) - a.left,
                  h = static_cast<long long>(a.bottom) - a.top;
        total += w * h;
        for (int j = 0; j < np; ++j) {
            if (prevType && !prevType[j]) continue;
            const CdRect &b = prev[j];
            long long ho =
                static_cast<long long>(std::min(a.right, b.right)) - std::max(a.left, b.left);
            long long vo =
                static_cast<long long>(std::min(a.bottom, b.bottom)) - std::max(a.top, b.top);
            // For a box with w = 100 and h = 20, widthPercent 60 and percent 80 ask for ho >= 60
            // and vo >= 16. The break then keeps a current box from being counted twice.
            if (ho >= w * widthPercent / 100 && vo >= h * percent / 100) {
                sum += (vo + 1) * (ho + 1);
                break;
            }
        }
    }
    return total * percent / 100 < sum;
}

int colourBytes(const CdImage *im) {
    if (!im) return 0;
    if (im->bitsPerPixel == 24) return 3;
    if (im->bitsPerPixel == 32) return 4;
    return 0;
}

// The offset is computed in 64 bits so that large images do not overflow an int. With x = 0 the
// pixel size has no effect, so callers pass 1 to get the start of a row at any depth.
inline const unsigned char *at(const CdImage *im, int x, int y, int p) {
    return im->pixels + static_cast<long long>(y) * im->bytesPerLine +
           static_cast<long long>(x) * p;
}
inline unsigned char *at(CdImage *im, int x, int y, int p) {
    return im->pixels + static_cast<long long>(y) * im->bytesPerLine +
           static_cast<long long>(x) * p;
}

// The sampled part of a box for the colour measures: rows and columns 5 to size - 6.
bool sampleBox(const CdImage *im, const CdRect *box, CdRect *out) {
    // The margin of 5 keeps the neighbour reads of GetValue_ColorEdge, 3 rows and 1 column away,
    // inside the image. An image less than 11 pixels wide or high has no sampled part.
    if (!box) return false;
    CdRect r{std::max(box->left, 5), std::max(box->top, 5), std::min(box->right, im->width - 6),
             std::min(box->bottom, im->height - 6)};
    *out = r;
    return r.left <= r.right && r.top <= r.bottom;
}

// Looks at the first three counts only. A tie goes to the lower index, so with no counts at all
// the answer is 0.
int dominant(const int *counts) {
    int best = 0;
    for (int c = 1; c < 3; ++c)
        if (counts[c] > counts[best]) best = c;
    return best;
}

// Counts a sample for each colour it leans to (0 blue, 1 green, 2 red).
void countColour(const unsigned char *s, int *counts) {
    int b = s[0], g = s[1], r = s[2];
    // A channel must exceed the mean of the other two by at least 40. With b 20, g 30, r 100 the
    // red lead is 100 - 25 = 75, so red counts. One sample can count twice: r 200, g 200, b 0
    // leans to both red and green.
    if (r - (g + b) / 2 > 39) ++counts[2];
    if (g - (r + b) / 2 > 39) ++counts[1];
    if (b - (g + r) / 2 > 39) ++counts[0];
}

enum class GrayKind { kWeighted, kMean, kBlueMask, kGreen };

// Builds the gray image in new arena memory and sets dst only at the end, so a failure leaves dst
// unchanged. The kind matters only for colour sources; 8-bit pixels are copied as they are.
void makeGray(const CdImage *src, CdImage *dst, GrayKind kind, bool forceThree) {
    if (!dst || !src || !src->pixels) return;
    const int depth = src->bitsPerPixel == 8 ? 1 : colourBytes(src);
    if (!depth || !cdimg::usable(src, depth)) return;
    // The blue mask reads colour sources as 3 bytes a pixel, whatever their depth.
    const int p = depth > 1 && forceThree ? 3 : depth;
    const long long bpl = cdimg::round4(src->width);
    unsigned char *px = cdimg::arenaBytes(bpl * src->height);
    if (!px) return;
    for (int y = 0; y < src->height; ++y) {
        unsigned char *o = px + y * bpl;
        // The padding bytes behind each row get 255, so that no row ends in undefined bytes.
        std::memset(o + src->width, 255, static_cast<size_t>(bpl - src->width));
        const unsigned char *s = at(src, 0, y, 1);
        for (int x = 0; x < src->width; ++x, s += p) {
            int v;
            if (p == 1) {
                v = s[0];
            } else {
                int b = s[0], g = s[1], r = s[2];
                switch (kind) {
                    case GrayKind::kWeighted:
                        // The weights add up to 12, so a neutral pixel keeps its level and the
                        // result stays within 255. b 60, g 120, r 180 gives (600 + 180 + 720) / 12
                        // = 125.
                        v = (5 * g + 3 * b + 4 * r) / 12;
                        break;
                    case GrayKind::kBlueMask:
                        // Pixels that lean strongly to yellow turn black, the others keep their
                        // blue value. g 200, r 220, b 100 gives 210 - 100 = 110 and so 0; g 150, r
                        // 150, b 100 gives 50 and stays 100.
                        v = (g + r) / 2 - b > 80 ? 0 : b;
                        break;
                    case GrayKind::kGreen:
                        v = g;
                        break;
                    default:
                        v = (b + g + r) / 3;
                        break;
                }
            }
            o[x] = static_cast<unsigned char>(v);
        }
    }
    *dst = CdImage{px, static_cast<int>(bpl), 8, src->width, src->height, src->reserved};
}

bool gray8(const CdImage *im) { return cdimg::usable(im, 1) && im->bitsPerPixel == 8; }

// Histogram of a box (the whole image without one) whose left and right edges move inwards by
// max(box width / 6, inset); returns the number of pixels counted.
long long boxHistogram(const CdImage *im, const CdRect *box, int inset, long long *hist) {
    std::fill(hist, hist + 256, 0LL);
    CdRect r{0, 0, im->width - 1, im->height - 1};
    if (box) {
        long long w = static_cast<long long>(box->right) - box->left + 1;
        // A box from 100 to 219 is 120 wide: with inset 16 each side moves in by 20 and 120..199
        // is counted, with inset 32 it is 132..187.
        long long in = std::max<long long>(w / 6, inset);
        // The left edge may reach the image width and the right edge -1, so a box beside the image
        // gives an empty range instead of counting a border column.
        r = CdRect{static_cast<int>(std::clamp<long long>(box->left + in, 0, im->width)),
                   std::max(box->top, 0),
                   static_cast<int>(std::clamp<long long>(box->right - in, -1, im->width - 1)),
                   std::min(box->bottom, im->height - 1)};
    }
    long long n = 0;
    for (int y = r.top; y <= r.bottom; ++y)
        for (int x = r.left; x <= r.right; ++x, ++n) ++hist[*at(im, x, y, 1)];
    return n;
}

// Replaces each pixel by fn's result and leaves the padding bytes behind the rows alone.
void forEachByte(CdImage *im, auto fn) {
    for (int y = 0; y < im->height; ++y) {
        unsigned char *row = at(im, 0, y, 1);
        for (int x = 0; x < im->width; ++x) row[x] = fn(row[x]);
    }
}

// Runs of 1 to maxGap zero pixels that end at a non-zero pixel become 255, along one line.
void closeGaps(unsigned char *p, long long step, int n, int maxGap) {
    // A run that starts at the beginning of the line is filled too, but one that reaches the end
    // is not, as no non-zero pixel closes it. With maxGap 2, 0 0 255 becomes 255 255 255, while
    // 255 0 0 stays.
    int run = 0;
    for (int i = 0; i < n; ++i) {
        if (p[i * step] == 0) {
            ++run;
            continue;
        }
        if (run >= 1 && run <= maxGap)
            for (int k = i - run; k < i; ++k) p[k * step] = 255;
        run = 0;
    }
}

}  // namespace

extern "C" {

// The test runs both ways, so a box that appeared and a box that vanished both lower the result.
// Two empty tables count as equal and give 1.
int Chk_CmpAreaBlock(int percent) {
    int n = tableCount(CmpAreaNum, 2000), np = tableCount(t1_CmpAreaNum, 2000);
    if (n > 0 && !covered(rCmpArea, n, t1_rCmpArea, np, percent)) return 0;
    if (np == 0) return 1;
    return covered(t1_rCmpArea, np, rCmpArea, n, percent) ? 1 : 0;
}

// The number of current boxes comes from the argument and not from CmpAreaNum; the number of
// previous ones comes from the global.
int SameLike_Area(int count, int percent) {
    return sameLike(rCmpArea, nullptr, tableCount(count, 2000), t1_rCmpArea, nullptr,
                    tableCount(t1_CmpAreaNum, 2000), percent, percent)
               ? 1
               : 0;
}

// The width share is fixed at 60 percent; percent applies to the height and to the total area.
int SameLike_Block(int count, int percent) {
    return sameLike(rblkPhrase, rblkType, tableCount(count, 190), t1_rblkPhrase, t1_rblkType,
                    tableCount(t1_cblkNum, 190), 60, percent)
               ? 1
               : 0;
}

int Focus_Ev2(const CdImage *image, const CdImage *previous, int threshold, int *measures) {
    if (!measures) return 0;
    // measures needs room for six ints. Element 2 is left as the caller set it; the others are 0
    // when the images do not qualify.
    measures[0] = measures[1] = measures[3] = measures[4] = measures[5] = 0;
    if (!gray8(image) || !gray8(previous) || previous->width != image->width ||
        previous->height != image->height || image->height < 5 || image->width < 5)
        return 0;
    double s1 = 0, s2 = 0, s3 = 0;
    long long changed = 0, counted = 0;
    for (int y = 2; y <= image->height - 3; ++y) {
        for (int x = 2; x <= image->width - 3; x += 2) {
            int p = *at(image, x, y, 1);
            if (std::abs(p - *at(previous, x, y, 1)) > 29) ++changed;
            // Second differences across and down: an even ramp such as 90, 100, 110 gives 0, while
            // a ridge of 90, 100, 90 gives 20.
            int e = std::abs(2 * p - *at(image, x - 1, y, 1) - *at(image, x + 1, y, 1)) +
                    std::abs(2 * p - *at(image, x, y - 1, 1) - *at(image, x, y + 1, 1));
            if (e < threshold) continue;
            s1 += e;
            s2 += static_cast<double>(e) * e;
            s3 += static_cast<double>(e) * e * e;
            ++counted;
        }
    }
    // Clamped first, because converting a double outside the range of int is undefined.
    auto toInt = [](double v) {
        return static_cast<int>(std::clamp(v, -2147483648.0, 2147483647.0));
    };
    // Only every second column is sampled, hence 200 and not 100 for a percentage. At 104 x 54
    // there are 50 x 50 samples, and 250 changed ones give 250 * 200 / (50 * 100) = 10. The size
    // check above keeps the divisor positive.
    measures[3] = static_cast<int>(changed * 200 / ((image->height - 4LL) * (image->width - 4LL)));
    // Guards the divisions, since s1 is also 0 when a threshold of 0 lets flat pixels through.
    // Strengths 10 and 30 give s1 = 40, s2 = 1000 and s3 = 28000, so elements 1, 4 and 0 become
    // 10, 25 and 700.
    if (s1 > 0) {
        measures[1] = toInt(s2 / 100);
        measures[4] = toInt(s2 / s1);
        measures[0] = toInt(s3 / s1);
    }
    measures[5] = static_cast<int>(std::min<long long>(counted, INT_MAX));
    return 0;
}

int GetValue_ColorEdge(const CdImage *image, const CdRect *box, int t1, int t2, int t3,
                       int *edgeCounts, int *colourCounts) {
    // counts[3] is the number of samples. edges holds three groups of three channels, for t1, t2
    // and t3. When the image or box is refused, the callers' arrays still receive zeros.
    int counts[4] = {}, edges[9] = {};
    const int p = colourBytes(image);
    CdRect r;
    if (p && cdimg::usable(image, p) && sampleBox(image, box, &r)) {
        for (int y = r.top; y <= r.bottom; y += 3) {
            for (int x = r.left; x <= r.right; x += 3) {
                const unsigned char *s = at(image, x, y, p);
                ++counts[3];
                countColour(s, counts);
                for (int c = 0; c < 3; ++c) {
                    int v = s[c];
                    // No neighbour can be brighter than 255, so the skip only saves work.
                    if (v == 255) continue;
                    int e = 0, k = 0;
                    for (int dy : {-3, 0, 3})
                        for (int dx : {-1, 0, 1}) {
                            if (!dx && !dy) continue;
                            int d = at(image, x + dx, y + dy, p)[c] - v;
                            // Only brighter neighbours add up, so the sample must be darker than
                            // its surroundings, and at least two must agree. With v 50 and t1 60,
                            // neighbours 90 and 85 give e = 75 and k = 2, which counts; a single
                            // 150 gives e = 100 but k = 1, which does not.
                            if (d > 0) e += d, ++k;
                        }
                    if (e < t1 || k < 2) continue;
                    ++edges[c];
                    if (e >= t2) ++edges[3 + c];
                    if (e >= t3) ++edges[6 + c];
                }
            }
        }
    }
    if (edgeCounts) std::copy(edges, edges + 9, edgeCounts);
    if (colourCounts) std::copy(counts, counts + 4, colourCounts);
    return dominant(counts);
}

int GetCorValue_Count(const CdImage *image, const CdRect *box, int *colourCounts) {
    int counts[3] = {};
    const int p = colourBytes(image);
    CdRect r;
    if (p && cdimg::usable(image, p) && sampleBox(image, box, &r)) {
        for (int y = r.top; y <= r.bottom; y += 3)
            for (int x = r.left; x <= r.right; x += 3) {
                const unsigned char *s = at(image, x, y, p);
                // Samples whose blue byte is 255, white paper among them, are left out.
                if (s[0] != 255) countColour(s, counts);
            }
    }
    if (colourCounts) std::copy(counts, counts + 3, colourCounts);
    return dominant(counts);
}

int Get_ColorCheck() { return 0; }
int Get_DocuDirtype() { return 0; }

void CD32CD8_gray(const CdImage *source, CdImage *target) {
    makeGray(source, target, GrayKind::kWeighted, false);
}

void CD32CD8_Gen2(const CdImage *source, CdImage *target) {
    makeGray(source, target, GrayKind::kMean, false);
}

void CD24CD8_Cor(const CdImage *source, CdImage *target, int mode) {
    makeGray(source, target,
             mode == 0   ? GrayKind::kBlueMask
             : mode == 2 ? GrayKind::kGreen
                         : GrayKind::kMean,
             mode == 0);
}

void Get_SegLineWorkCD(const CdImage *source, CdImage *target) {
    if (!target) return;
    // CD32CD8_gray reports nothing, so the empty local image shows by its null pixels that the
    // conversion failed, and target then stays unchanged.
    CdImage t{};
    CD32CD8_gray(source, &t);
    if (!t.pixels) return;
    const long long n = static_cast<long long>(t.bytesPerLine) * t.height;
    // Runs over the padding as well, whose 255 becomes 250. The result holds neither 0 nor 255.
    for (long long i = 0; i < n; ++i) t.pixels[i] = std::clamp<unsigned char>(t.pixels[i], 4, 250);
    *target = t;
}

void Adjust_Contrast(CdImage *image, int brightness, int contrast) {
    if (!gray8(image)) return;
    unsigned char table[256];
    const float factor = (static_cast<float>(contrast) + 100.0f) / 100.0f;
    for (int v = 0; v < 256; ++v) {
        // Contrast turns about level 128, and 0.5 rounds the result. With contrast 50 and
        // brightness 10, level 100 becomes -28 * 1.5 + 10 + 128.5 = 96.5, stored as 96.
        float t =
            static_cast<float>(v - 128) * factor + static_cast<float>(brightness) + 128.0f + 0.5f;
        if (!(t > 0.0f)) t = 0.0f;
        table[v] = static_cast<unsigned char>(std::min(t, 255.0f));
    }
    // Pixels at 255 keep their value whatever the settings.
    forEachByte(image, [&](unsigned char v) { return v == 255 ? v : table[v]; });
}

void UpLevel_Reduce(CdImage *image, const CdRect *box, int percent, int floor) {
    if (!gray8(image)) return;
    long long hist[256];
    // The limit comes from the box, but the cut below applies to the whole image. With 10000
    // pixels counted and percent 5, clip is the highest level with more than 500 pixels at or
    // above it.
    const long long limit = boxHistogram(image, box, 16, hist) * percent / 100;
    long long sum = 0;
    int clip = -1;
    for (int v = 255; v > 0; --v) {
        sum += hist[v];
        if (sum > limit) {
            clip = v;
            break;
        }
    }
    // Also catches -1, when no level passed the limit, as with an empty box. The test comes before
    // the raise to floor, so a dark area is left alone whatever floor is.
    if (clip < 70) return;
    if (clip < floor) clip = std::min(floor, 255);
    const unsigned char c = static_cast<unsigned char>(clip);
    forEachByte(image, [c](unsigned char v) { return v >= c ? c : v; });
}

void BlackLevel_BW(const CdImage *image, CdImage *target, const CdRect *box, int percent) {
    if (!gray8(image) || !gray8(target) || target->width != image->width ||
        target->height != image->height)
        return;
    long long hist[256];
    const long long limit = boxHistogram(image, box, 32, hist) * percent / 100;
    long long sum = 0;
    // Stays 255 when the sum never passes the limit, as with an empty box or percent 100; the
    // whole target then becomes 0.
    int level = 255;
    for (int v = 0; v < 256; ++v) {
        sum += hist[v];
        if (sum > limit) {
            level = v;
            break;
        }
    }
    // The level is tested on image and the black written to target at the same position, which is
    // why both must have the same size. Brighter pixels of target keep their value.
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x)
            if (*at(image, x, y, 1) <= level) *at(target, x, y, 1) = 0;
}

void CDcord_preproc(CdImage *image, int maxGap) {
    if (!gray8(image)) return;
    const int w = image->width, h = image->height;
    const long long bpl = image->bytesPerLine;
    for (int y = 0; y < h; ++y) closeGaps(at(image, 0, y, 1), 1, w, maxGap);
    // The columns are closed on the result of the row pass, so pixels filled there can end a
    // vertical gap.
    for (int x = 0; x < w; ++x) closeGaps(at(image, x, 0, 1), bpl, h, maxGap);
    for (int y = 1; y <= h - 2; ++y) {
        for (int x = 1; x <= w - 2; ++x) {
            unsigned char *p = at(image, x, y, 1);
            // Clears a pixel whose left neighbour and at least two of the other three are 0. The
            // scan works in place, so a clearing affects the next pixel: a line one pixel thick is
            // taken off from its left end onwards. The border is left out because its neighbours
            // would lie outside.
            if (*p != 255 || p[-1] != 0) continue;
            bool up = p[-bpl] == 0, down = p[bpl] == 0;
            if ((p[1] != 0 && up && down) || (p[1] == 0 && (up || down))) *p = 0;
        }
    }
}

int setLine2Line(CdImage *image, int x0, int y0, int x1, int y1) {
    if (!gray8(image)) return 1;
    const long long dx = static_cast<long long>(x1) - x0 + 1,
                    dy = static_cast<long long>(y1) - y0 + 1;
    if (dx == 0 && dy == 0) return 1;
    // The longer extent leads, so that each step moves one pixel along it and the line has no
    // gaps. It is never 0 after the check above, which makes the division by steps valid.
    const bool horizontal = dx != 0 && std::llabs(dx) >= std::llabs(dy);
    const long long along = horizontal ? dx : dy, other = horizontal ? dy : dx;
    const long long steps = std::llabs(along), dir = along > 0 ? 1 : -1;
    // The slope is kept in 1024ths. From (0, 0) to (99, 24), dx is 100 and dy 25, so slope is 256
    // and step 40 lands on row 40 * 256 / 1024 = 10.
    const long long slope = other * 1024 / steps;
    const long long start = horizontal ? x0 : y0, base = horizontal ? y0 : x0;
    const long long size = horizontal ? image->width : image->height;
    // Only the steps whose leading coordinate lies inside the image can draw.
    long long kFrom = 0, kTo = steps - 1;
    if (dir > 0) {
        // A line starting at -30 begins with step 30. As k keeps its value, the pixels drawn are
        // the same as without the cut, and far-off ends cost no time.
        kFrom = std::max(kFrom, -start);
        kTo = std::min(kTo, size - 1 - start);
    } else {
        kFrom = std::max(kFrom, start - (size - 1));
        kTo = std::min(kTo, start);
    }
    for (long long k = kFrom; k <= kTo; ++k) {
        long long a = start + dir * k, b = base + k * slope / 1024;
        long long x = horizontal ? a : b, y = horizontal ? b : a;
        // The range of k covers only the leading coordinate; the other one can still leave the
        // image.
        if (x >= 0 && y >= 0 && x < image->width && y < image->height)
            *at(image, static_cast<int>(x), static_cast<int>(y), 1) = 0;
    }
    return 1;
}

}  // extern "C"
