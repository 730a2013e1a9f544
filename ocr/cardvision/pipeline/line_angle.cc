// Line angles, distance pattern and fast binarisation (see line_angle.h).
#include "ocr/cardvision/pipeline/line_angle.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ocr/cardvision/analysis/contour_block.h"
#include "ocr/cardvision/analysis/crop_resize.h"
#include "ocr/cardvision/analysis/image_util.h"

namespace {

constexpr double kDegrees = 57.29578;
constexpr int kBoxCapacity = 100;

bool gray8(const CdImage *im) { return cdimg::usable(im, 1) && im->bitsPerPixel == 8; }

// x counts bytes, not pixels, so callers with 24- or 32-bit images multiply it by the pixel size
// first. The long long arguments keep the row offset from overflowing an int.
inline unsigned char *at(const CdImage *im, long long x, long long y) {
    return im->pixels + y * im->bytesPerLine + x;
}

float degreesOf(double radians) { return static_cast<float>(radians * kDegrees); }

// An arena copy of an 8-bit image (same geometry), or pixels null.
CdImage arenaCopy(const CdImage *im) {
    // The header is copied whole, so only the pixel pointer differs from the source. The caller
    // gives the pixels back with Mpree.
    CdImage c = *im;
    c.pixels = cdimg::arenaBytes(cdimg::byteSize(im));
    if (c.pixels) std::memcpy(c.pixels, im->pixels, static_cast<size_t>(cdimg::byteSize(im)));
    return c;
}

// Boxes of the ink components (outlines of at least minlen moves), those more than minSide pixels
// wide and high; -1 without memory.
int inkBoxes(CdImage *im, int minlen, std::vector<CdRect> *boxes) {
    // The vector is opened to full capacity for the call and then cut to the boxes found. A
    // failure leaves it empty, while the return value still carries the negative count.
    boxes->assign(kBoxCapacity, CdRect{});
    int n = Contour_bRect(im, boxes->data(), minlen, kBoxCapacity);
    boxes->resize(static_cast<size_t>(std::max(n, 0)));
    return n;
}

// One scan of cam_DistPattern's running distance along a line of n pixels.
void distScan(const unsigned char *src, unsigned char *dst, long long step, int n, int value,
              bool forward, bool writeZero) {
    // Starting at 120 makes the first pixel of a line without a hit 121, rising to the cap of 127.
    // With a hit at index 2 of 5 the forward scan writes 121, 122, 0, 1, 2 and the backward scan
    // turns that into 2, 1, 0, 1, 2.
    int d = 120;
    for (int k = 0; k < n; ++k) {
        long long i = (forward ? k : n - 1 - k) * step;
        if (src && src[i] == value) {
            d = 0;
            if (writeZero) dst[i] = 0;
            continue;
        }
        d = std::min(d + 1, 127);
        // Taking the minimum with the stored value is what lets the four scans build on each
        // other; it needs a target that starts at 255.
        d = std::min<int>(d, dst[i]);
        dst[i] = static_cast<unsigned char>(d);
    }
}

struct Corner {
    double x, y;
};

Corner readCorner(const unsigned char *quad, int offset) {
    // The fields are copied out byte by byte because the buffer need not be aligned for 16-bit
    // reads. They are signed and in the machine's own byte order.
    int16_t x, y;
    std::memcpy(&x, quad + offset, 2);
    std::memcpy(&y, quad + offset + 2, 2);
    return {static_cast<double>(x), static_cast<double>(y)};
}

// Interpolates between a (near) and b (far) at fraction f of 256, keeping the darker near value
// close to it so that strokes stay sharp.
int snapBlend(int a, int b, int f) {
    // f is the weight of b, 0 to 255. With a = 0, b = 255 and f = 50 the result is 0, where plain
    // blending would give 49.
    if (f < 64 && a < b) return a;
    if (f > 192 && b < a) return b;
    return (a * (256 - f) + b * f) >> 8;
}

// The perspective-corrected plane of im for the widened quadrilateral q (ul, ll, ur, lr).
void perspectiveMap(const CdImage *im, unsigned char *out, int nw, int nh, int nbpl,
                    const Corner *q) {
    std::memset(out, 255, static_cast<size_t>(nbpl) * nh);
    for (int v = 0; v < nh; ++v) {
        double t = nh > 1 ? static_cast<double>(v) / (nh - 1) : 0.0;
        // l and r are the points at the same fraction t down the left and right edges; the output
        // row samples the straight line between them.
        Corner l{q[0].x + (q[1].x - q[0].x) * t, q[0].y + (q[1].y - q[0].y) * t};
        Corner r{q[2].x + (q[3].x - q[2].x) * t, q[2].y + (q[3].y - q[2].y) * t};
        for (int u = 0; u < nw; ++u) {
            double s = nw > 1 ? static_cast<double>(u) / (nw - 1) : 0.0;
            // Source positions carry 8 fraction bits: 10.25 becomes 2624, which splits into pixel
            // 10 and fraction 64.
            long long sx = std::llround((l.x + (r.x - l.x) * s) * 256.0);
            long long sy = std::llround((l.y + (r.y - l.y) * s) * 256.0);
            long long xi = sx >> 8, yi = sy >> 8;
            // Positions outside the image or at its border keep the 255 set above, so a widened
            // quadrilateral may reach past the image. The limit also keeps the reads at xi + 1 and
            // yi + 1 inside.
            if (xi < 1 || yi < 1 || xi >= im->width - 2 || yi >= im->height - 2) continue;
            int fx = static_cast<int>(sx & 255), fy = static_cast<int>(sy & 255);
            int top = snapBlend(*at(im, xi, yi), *at(im, xi + 1, yi), fx);
            int bottom = snapBlend(*at(im, xi, yi + 1), *at(im, xi + 1, yi + 1), fx);
            out[static_cast<long long>(v) * nbpl + u] =
                static_cast<unsigned char>(snapBlend(top, bottom, fy));
        }
    }
}

// Along a line of n pixels, fills a leading run of 255 that ends within the first quarter and a
// trailing run that starts after three quarters with the nearest other value.
void fillMargins(unsigned char *p, long long step, int n) {
    int first = 0;
    while (first < n && p[first * step] == 255) ++first;
    // A line that is 255 throughout has no value to spread and stays as it is.
    if (first == n) return;
    // With n = 100 a leading run of 24 is filled and one of 25 is kept. At the other end a run is
    // filled when it starts at index 76 or later.
    if (first > 0 && first < n / 4)
        for (int k = 0; k < first; ++k) p[k * step] = p[first * step];
    int last = n - 1;
    while (last >= 0 && p[last * step] == 255) --last;
    if (last < n - 1 && last + 1 > n * 3 / 4)
        for (int k = last + 1; k < n; ++k) p[k * step] = p[last * step];
}

}  // namespace

extern "C" {

// Fits a line through the image centre to the ink of every second row and column. As y grows
// downwards, a line falling to the right gives a positive angle: one row in ten columns is about
// 5.7 degrees.
float getLine_Angle(const CdImage *image) {
    if (!gray8(image)) return 0.0f;
    const long long cx = image->width / 2, cy = image->height / 2;
    double sxy = 0, sxx = 0;
    for (int y = 0; y < image->height; y += 2)
        for (int x = 0; x < image->width; x += 2)
            if (*at(image, x, y) == 0) {
                sxy += static_cast<double>(x - cx) * static_cast<double>(y - cy);
                sxx += static_cast<double>(x - cx) * static_cast<double>(x - cx);
            }
    // The sum is 0 when no sampled ink exists or all of it lies in the centre column, where no
    // slope can be formed.
    if (!(sxx > 0)) return 0.0f;
    double slope = sxy / sxx;
    // Slopes steeper than 45 degrees are not taken as the slant of a text line and count as
    // nothing found.
    if (slope < -1.0 || slope > 1.0) return 0.0f;
    return degreesOf(std::atan(slope));
}

void cam_DistPattern(const CdImage *source, CdImage *target, int value) {
    if (!gray8(target)) return;
    const int w = target->width, h = target->height;
    for (int y = 0; y < h; ++y) std::memset(at(target, 0, y), 255, static_cast<size_t>(w));
    // A source that is unusable or of another size is treated as having no hit, so the target then
    // holds only the ramps from its edges.
    const bool src = gray8(source) && source->width == w && source->height == h;
    for (int y = 0; y < h; ++y) {
        const unsigned char *s = src ? at(source, 0, y) : nullptr;
        // Only this first scan writes the zeros; the other three skip the hits and rely on them
        // being there. The row scans must finish before the column scans, which extend the row
        // distances vertically into city-block distances.
        distScan(s, at(target, 0, y), 1, w, value, true, true);
        distScan(s, at(target, 0, y), 1, w, value, false, false);
    }
    for (int x = 0; x < w; ++x) {
        const unsigned char *s = src ? at(source, x, 0) : nullptr;
        distScan(s, at(target, x, 0), target->bytesPerLine, h, value, true, false);
        distScan(s, at(target, x, 0), target->bytesPerLine, h, value, false, false);
    }
}

// An ordinary least-squares fit with a free intercept, unlike getLine_Angle, which forces the line
// through the centre. Right and bottom of the box are exclusive here, and without a box an eighth
// is left out on each side.
float GetAngle_LineSlope(const CdImage *image, const CdRect *box) {
    if (!gray8(image)) return 0.0f;
    CdRect r = box ? *box
                   : CdRect{image->width / 8, image->height / 8, image->width - image->width / 8,
                            image->height - image->height / 8};
    r.left = std::max(r.left, 0);
    r.top = std::max(r.top, 0);
    r.right = std::min(r.right, image->width);
    r.bottom = std::min(r.bottom, image->height);
    double n = 0, sx = 0, sy = 0, sxy = 0, sxx = 0;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x)
            if (*at(image, x, y) == 0) {
                n += 1, sx += x, sy += y, sxy += static_cast<double>(x) * y;
                sxx += static_cast<double>(x) * x;
            }
    if (n == 0) return 0.0f;
    // This is 0 when all the ink lies in one column. For ink at (0,0), (1,1), (2,2) it is 5 - 9 /
    // 3 = 2, the numerator is also 2, and the slope is 1.
    double den = sxx - sx * sx / n;
    if (den == 0) return 0.0f;
    // The minus makes a line that rises to the right positive, so the example with slope 1 returns
    // -45.
    return -degreesOf(std::atan((sxy - sx * sy / n) / den));
}

// Looks for one long horizontal stroke: it blanks the outer rows and short ink runs in a copy,
// crops the widest remaining component, clears smaller components from the crop and fits a line to
// the rest. 90 means no stroke was measured.
float Get_hLineAngle(const CdImage *image) {
    if (!gray8(image)) return 90.0f;
    CdImage c = arenaCopy(image);
    if (!c.pixels) return 90.0f;
    const int w = c.width, h = c.height;
    for (int y = 0; y < h; ++y) {
        unsigned char *row = at(&c, 0, y);
        if (y < h / 5 || y >= h - 1 - h / 5) {
            std::memset(row, 255, static_cast<size_t>(w));
            continue;
        }
        int run = 0;
        for (int x = 0; x < w; ++x) {
            if (row[x] == 0) {
                ++run;
                continue;
            }
            // Runs shorter than an eighth of the width are taken for parts of characters. With w =
            // 160 a run of 19 is erased and one of 20 stays.
            if (run > 0 && run < w / 8) std::memset(row + x - run, 255, static_cast<size_t>(run));
            run = 0;
        }
    }
    float result = 90.0f;
    std::vector<CdRect> boxes;
    if (inkBoxes(&c, 40, &boxes) > 0) {
        const CdRect widest = *std::max_element(
            boxes.begin(), boxes.end(),
            [](const CdRect &a, const CdRect &b) { return a.right - a.left < b.right - b.left; });
        CdImage crop{};
        if (GetRectCDImage(&c, &widest, &crop) == 1) {
            std::vector<CdRect> inner;
            if (inkBoxes(&crop, 20, &inner) >= 0) {
                for (const CdRect &b : inner) {
                    // A box nearly as large as the crop is the stroke itself and must stay; the
                    // other boxes are painted white so that they do not pull on the fit.
                    if (b.right - b.left >= crop.width - 4 && b.bottom - b.top >= crop.height - 4)
                        continue;
                    for (int y = std::max(b.top, 0); y <= std::min(b.bottom, crop.height - 1); ++y)
                        for (int x = std::max(b.left, 0); x <= std::min(b.right, crop.width - 1);
                             ++x)
                            *at(&crop, x, y) = 255;
                }
                // Negating again undoes the sign change in GetAngle_LineSlope, so a stroke falling
                // to the right comes out positive here, as in getLine_Angle.
                result = -GetAngle_LineSlope(&crop, nullptr);
            }
            Mpree(crop.pixels);
        }
    }
    Mpree(c.pixels);
    return result;
}

float Get_BaseLineAngle(const CdImage *image) {
    if (!gray8(image)) return 90.0f;
    const int w = image->width, h = image->height;
    int bestLen = 0, x0 = 10, y0 = -1;
    for (int y = std::max(h / 2 - 24, 0); y <= std::min(h / 2 + 24, h - 1); ++y) {
        // The search starts at column 10 and, once a run has been found, at the left end of the
        // longest one so far. Columns from three quarters of the width on are not searched, and a
        // run is cut there.
        int start = x0, limit = std::min(3 * w / 4, w);
        for (int x = start; x < limit;) {
            if (*at(image, x, y) != 0) {
                ++x;
                continue;
            }
            int s = x;
            while (x < limit && *at(image, x, y) == 0) ++x;
            if (x - s > bestLen) bestLen = x - s, x0 = s, y0 = y;
        }
    }
    // y0 is still -1 when the band holds no ink, so this test covers that case too.
    if (y0 < 16 || x0 < 1) return 90.0f;
    // From the pixel before the run, follow the white side of the ink up and down.
    double flattest = -1;
    for (int dir : {-1, 1}) {
        int x = x0 - 1, y = y0, rows = 0;
        bool edge = false;
        while (true) {
            // The walk moves one row per step and one column on each second step, so five rows go
            // with two columns, a slope of 2.5 or about 68 degrees.
            int ny = y + dir, nx = x + ((rows + 1) % 2 == 0 ? 1 : 0);
            // Leaving the allowed area ends the walk with edge still false, and that direction is
            // then ignored. These limits also keep the next read inside the image.
            if (nx >= x0 + w / 2 || nx >= w || (dir < 0 && ny <= 16) || (dir > 0 && ny >= h - 21))
                break;
            if (*at(image, nx, ny) != 255) {
                edge = true;
                break;
            }
            x = nx, y = ny, ++rows;
        }
        int cols = x - (x0 - 1);
        // Without a sideways step the division below would be by zero, so a walk blocked in its
        // first rows is dropped as well.
        if (!edge || cols == 0) continue;
        double slope = static_cast<double>(rows) / cols;
        // When both directions meet ink the smaller slope wins; -1 marks that neither has yet.
        if (flattest < 0 || slope < flattest) flattest = slope;
    }
    if (flattest < 0) return 90.0f;
    return degreesOf(std::atan(flattest));
}

void Get_RobuBaseAngle(const CdImage *image, float *horizontal, float *vertical) {
    // Both results are cleared first, so that the early returns below leave 0 for nothing found.
    // Either pointer may be null.
    if (horizontal) *horizontal = 0.0f;
    if (vertical) *vertical = 0.0f;
    if (!gray8(image)) return;
    CdImage c = arenaCopy(image);
    if (!c.pixels) return;
    std::vector<CdRect> all, boxes;
    inkBoxes(&c, 40, &all);
    Mpree(c.pixels);
    // Only components more than 10 pixels wide and high can be the reference or a neighbour, which
    // keeps specks out of the angles.
    for (const CdRect &b : all)
        if (b.right - b.left + 1 > 10 && b.bottom - b.top + 1 > 10) boxes.push_back(b);
    if (boxes.empty()) return;
    // ref points into boxes, so the vector must not change from here on. Without a box near the
    // middle the first one stays the reference.
    const CdRect *ref = &boxes[0];
    for (const CdRect &b : boxes)
        if (std::abs(b.left + b.right - image->width) + std::abs(b.top + b.bottom - image->height) <
            120) {
            ref = &b;
            break;
        }
    const double rcx = (ref->left + ref->right) / 2.0, rcy = (ref->top + ref->bottom) / 2.0;
    const int half = (ref->right - ref->left + 1) / 2;
    auto overlap = [](int a0, int a1, int b0, int b1) {
        return std::min(a1, b1) - std::max(a0, b0);
    };
    const CdRect *right = nullptr, *lower = nullptr;
    // A neighbour must be closer than half the reference's width. The same limit serves for the
    // gap to the right and the gap below, and each nearer candidate tightens it.
    int bestH = half, bestV = half;
    for (const CdRect &b : boxes) {
        if (&b == ref) continue;
        int vo = overlap(b.top, b.bottom, ref->top, ref->bottom),
            ho = overlap(b.left, b.right, ref->left, ref->right);
        // More vertical than horizontal overlap means the box stands beside the reference rather
        // than under it; the test for the lower neighbour is the mirror image.
        if (b.left >= rcx && vo > ho && b.left - ref->right < bestH)
            bestH = b.left - ref->right, right = &b;
        if (b.top >= rcy && ho > vo && b.top - ref->bottom < bestV)
            bestV = b.top - ref->bottom, lower = &b;
    }
    if (right && horizontal) {
        double dx = (right->left + right->right) / 2.0 - rcx,
               dy = (right->top + right->bottom) / 2.0 - rcy;
        if (dx != 0) *horizontal = degreesOf(std::atan(dy / dx));
    }
    if (lower && vertical) {
        double dx = (lower->left + lower->right) / 2.0 - rcx,
               dy = (lower->top + lower->bottom) / 2.0 - rcy;
        // The minus gives both angles the same sign for a plain rotation: a right neighbour at
        // (40, 4) and a lower one at (-4, 40) from the reference centre both yield about 5.7
        // degrees.
        if (dy != 0) *vertical = -degreesOf(std::atan(dx / dy));
    }
}

// Straightens a bent or slanted line in place: it fits a slope around each column, adds the slopes
// up to a vertical offset and moves the columns by it.
float getLine_ptAngle(CdImage *image) {
    if (!gray8(image)) return 0.0f;
    const int w = image->width, h = image->height;
    // The window spans twice the height or a quarter of the width, whichever is more, but stays
    // under the width so that at least one full window fits. For 400 x 40 it is 100, with centres
    // from 50 to 349.
    int n = std::min(std::max(2 * h, w / 4), w - 1);
    if (n < 2) return 0.0f;
    const int half = n / 2;
    // 24 bytes per column hold the three doubles laid out below: count, rowSum and slope.
    cdimg::ArenaBlock out(cdimg::byteSize(image)), sums(24LL * w);
    if (!out || !sums) return 0.0f;
    // Ink count and summed row distance from the middle of every column (every second row), and
    // the local slope at every column.
    double *count = reinterpret_cast<double *>(sums.get()), *rowSum = count + w,
           *slope = rowSum + w;
    std::fill(count, count + 3LL * w, 0.0);
    for (int y = 0; y < h; y += 2)
        for (int x = 0; x < w; ++x)
            if (*at(image, x, y) == 0) count[x] += 1, rowSum[x] += y - h / 2;
    const int firstCentre = half, lastCentre = w - 1 - half;
    for (int c = firstCentre; c <= lastCentre; ++c) {
        double sxx = 0, sxy = 0;
        for (int x = c - half; x <= c + half; ++x) {
            // The fit runs through the middle row at column c. Column sums replace the single
            // pixels, so a window costs one step per column and not one per pixel.
            sxx += count[x] * (x - c) * (x - c);
            sxy += rowSum[x] * (x - c);
        }
        slope[c] = sxx > 0 ? sxy / sxx : 0.0;
    }
    // Columns too near an end for a full window take the slope of the nearest centre that has one.
    for (int c = 0; c < firstCentre && c < w; ++c) slope[c] = slope[std::min(firstCentre, w - 1)];
    for (int c = std::max(lastCentre + 1, 0); c < w; ++c) slope[c] = slope[std::max(lastCentre, 0)];
    unsigned char *o = out.get();
    std::memset(o, 255, static_cast<size_t>(cdimg::byteSize(image)));
    double offset = 0;
    for (int x = 0; x < w; ++x) {
        // Right of the first centre the offset accumulates column by column, so it can follow a
        // curve.
        if (x > firstCentre) offset += slope[x];
        // Left of it the line is taken as straight. With slope 0.1 and first centre 50, column 0
        // gets -5 and its pixels move down five rows.
        if (x < firstCentre) offset = -slope[x] * (firstCentre - x);
        long long shift = std::llround(std::clamp(offset, -1e9, 1e9));
        for (int y = 0; y < h; ++y) {
            long long ty = y - shift;
            // Pixels pushed beyond the top or bottom are dropped, and the gaps they leave stay 255
            // from the fill of o.
            if (ty >= 0 && ty < h) o[ty * image->bytesPerLine + x] = *at(image, x, y);
        }
    }
    std::memcpy(image->pixels, o, static_cast<size_t>(cdimg::byteSize(image)));
    // The result is the slope at the first centre in rows per column, for example 0.1 for one row
    // down in ten columns.
    return static_cast<float>(slope[std::min(firstCentre, w - 1)]);
}

// Trims the box to empty rows around the bulk of the ink and returns the row where the ink counted
// from the top first exceeds 4 percent of the total. The box only ever loses rows to a bound that
// is found inside it.
int Get_weightMy(const CdImage *image, CdRect *box) {
    if (!gray8(image) || !box) return 0;
    CdRect r{std::max(box->left, 0), std::max(box->top, 0), std::min(box->right, image->width - 1),
             std::min(box->bottom, image->height - 1)};
    if (r.left > r.right || r.top > r.bottom) return box->top;
    cdimg::ArenaBlock rows((r.bottom - r.top + 1LL) * 4);
    if (!rows) return box->top;
    int *ink = reinterpret_cast<int *>(rows.get());
    long long total = 0;
    for (int y = r.top; y <= r.bottom; ++y) {
        int n = 0;
        for (int x = r.left; x <= r.right; ++x) n += *at(image, x, y) == 0;
        ink[y - r.top] = n;
        total += n;
    }
    // A 25th of the ink may lie beyond the main body at either end. With 500 ink pixels, rows are
    // passed until more than 20 have been counted.
    const long long thr = total / 25;
    long long sum = 0;
    int y = r.bottom;
    while (y > r.top && (sum += ink[y - r.top]) <= thr) --y;
    while (y <= r.bottom && ink[y - r.top] != 0) ++y;
    if (y < box->bottom && y <= r.bottom) box->bottom = y;
    sum = 0;
    int cross = r.top;
    while (cross < r.bottom && (sum += ink[cross - r.top]) <= thr) ++cross;
    y = cross;
    while (y >= r.top && ink[y - r.top] != 0) --y;
    if (y > box->top && y >= r.top) box->top = y;
    return cross;
}

void RectSmooth_CD24IMG(CdImage *image, const CdRect *box) {
    const int p = image && image->bitsPerPixel == 24   ? 3
                  : image && image->bitsPerPixel == 32 ? 4
                                                       : 0;
    if (!p || !cdimg::usable(image, p) || !box) return;
    CdRect r{std::max(box->left, 0), std::max(box->top, 0), std::min(box->right, image->width - 1),
             std::min(box->bottom, image->height - 1)};
    // The mean needs a neighbour on all four sides, so the box must be at least 3 x 3; its
    // outermost ring is read but not changed.
    if (r.right - r.left < 2 || r.bottom - r.top < 2) return;
    const long long bw = (r.right - r.left + 1LL) * p, bh = r.bottom - r.top + 1LL;
    cdimg::ArenaBlock buf(bw * bh);
    if (!buf) return;
    unsigned char *b = buf.get();
    // The whole box is copied, ring included, because the second pass takes its neighbours from
    // the buffer.
    for (long long y = 0; y < bh; ++y)
        std::memcpy(b + y * bw, at(image, static_cast<long long>(r.left) * p, r.top + y),
                    static_cast<size_t>(bw));
    auto img = [&](long long x, long long y) { return at(image, (r.left + x) * p, r.top + y); };
    auto cell = [&](long long x, long long y) { return b + y * bw + x * p; };
    // First from the image into the buffer, then from the buffer back into the image.
    for (int pass = 0; pass < 2; ++pass)
        for (long long y = 1; y < bh - 1; ++y)
            for (long long x = 1; x < bw / p - 1; ++x)
                for (int k = 0; k < p; ++k) {
                    // Reading from one plane and writing to the other keeps already smoothed
                    // pixels out of the means of the same pass.
                    auto src = [&](long long xx, long long yy) {
                        return pass == 0 ? img(xx, yy)[k] : cell(xx, yy)[k];
                    };
                    int v = (src(x, y) + src(x - 1, y) + src(x + 1, y) + src(x, y - 1) +
                             src(x, y + 1)) /
                            5;
                    (pass == 0 ? cell(x, y) : img(x, y))[k] = static_cast<unsigned char>(v);
                }
}

int Gw_PerspectDegreeAdjust(CdImage *image, CdImage *second, const unsigned char *quad) {
    if (!gray8(image) || !quad) return 0;
    int16_t type;
    std::memcpy(&type, quad + 2, 2);
    if (type != 1) return 0;
    Corner q[4] = {readCorner(quad, 6), readCorner(quad, 10), readCorner(quad, 14),
                   readCorner(quad, 18)};
    const double left = q[1].y - q[0].y, right = q[3].y - q[2].y;
    // Both side edges must run downwards, and neither may be more than twice as high as the other.
    if (left <= 0 || right <= 0 || left > 2 * right || right > 2 * left) return 0;
    const int w = image->width, h = image->height;
    double m = 1e18;
    // m is the smallest distance of a corner to the image edge, raised to at least 20. Corners 35
    // pixels inside move out by 35, corners 12 pixels inside by 20 and so past the edge.
    for (const Corner &c : q) m = std::min({m, c.x, c.y, w - 1 - c.x, h - 1 - c.y});
    m = std::max(m, 20.0);
    q[0].x -= m, q[0].y -= m, q[1].x -= m, q[1].y += m, q[2].x += m, q[2].y -= m, q[3].x += m,
        q[3].y += m;
    const double wide = std::max(q[2].x - q[0].x, q[3].x - q[1].x);
    const double high = std::max(q[1].y - q[0].y, q[3].y - q[2].y);
    // The output is a fifth wider and a tenth plus 10 rows higher than the widened quadrilateral:
    // a height of 100 gives 120 rows.
    const long long nw = static_cast<long long>(wide * 1.2),
                    nh = static_cast<long long>(high * 1.1) + 10;
    if (nw < 1 || nh < 1 || nw > 1 << 15 || nh > 1 << 15) return 0;
    const long long nbpl = cdimg::round4(nw);
    // A second image of another size or depth is left alone, and the first is still corrected.
    const bool two = second && gray8(second) && second->width == w && second->height == h;
    // Both planes are obtained before either image is touched, so a lack of memory leaves the two
    // unchanged.
    cdimg::ArenaBlock first(nbpl * nh), other(two ? nbpl * nh : 0);
    if (!first || (two && !other)) return 0;
    perspectiveMap(image, first.get(), static_cast<int>(nw), static_cast<int>(nh),
                   static_cast<int>(nbpl), q);
    if (two)
        perspectiveMap(second, other.get(), static_cast<int>(nw), static_cast<int>(nh),
                       static_cast<int>(nbpl), q);
    auto replace = [&](CdImage *im, cdimg::ArenaBlock &block) {
        // The old plane is freed here, so the pixels must come from the arena, and pointers into
        // them are invalid afterwards. release hands the new plane to the image, which then owns
        // it.
        Mpree(im->pixels);
        im->pixels = block.release();
        im->width = static_cast<int>(nw);
        im->height = static_cast<int>(nh);
        im->bytesPerLine = static_cast<int>(nbpl);
    };
    replace(image, first);
    if (two) replace(second, other);
    return 1;
}

int Fast_BW(int mode, const CdImage *source, CdImage *target, int edge, int contrast, int ratio) {
    if (!gray8(source) || !gray8(target) || target->width != source->width ||
        target->height != source->height)
        return 0;
    const int W = source->width, H = source->height;
    // The target turns white before the source is read, so the two must not share pixels. It also
    // stays white when the mode is not 0 to 3.
    for (int y = 0; y < H; ++y) std::memset(at(target, 0, y), 255, static_cast<size_t>(W));
    // The percentage becomes a weight out of 256, scaled by 1.6: a ratio of 50 gives 80, and 160
    // or more ends at 255.
    const long long wgt = std::clamp<long long>(static_cast<long long>(ratio) * 160 / 100, 0, 255);
    const long long bpl = source->bytesPerLine;
    // The margin equals the farthest neighbour a mode reads: one pixel in modes 0 and 1, two in
    // mode 2, three in mode 3. Pixels within it stay white.
    const int margin = mode == 0 || mode == 1 ? 1 : mode == 2 ? 2 : 3;
    if (mode < 0 || mode > 3) return 0;
    long long energy = 0;
    for (int y = margin; y < H - margin; ++y) {
        for (int x = margin; x < W - margin; ++x) {
            const unsigned char *s = at(source, x, y);
            const int p = *s;
            // Positive when the neighbour is brighter, that is when the pixel at hand is the
            // darker one.
            auto d = [&](int dx, int dy) { return static_cast<int>(s[dy * bpl + dx]) - p; };
            bool ink = false;
            if (mode == 0) {
                // The right-hand diagonals take precedence when they are brighter: a rise of 5 at
                // (1, 1) replaces an a of 40, and only the two left-hand diagonals are compared by
                // maximum.
                int a =
                    d(1, -1) > 0 ? d(1, -1) : std::max({0, d(1, 0), d(-1, 0), d(0, -1), d(0, 1)});
                int b = d(1, 1) > 0 ? d(1, 1) : std::max(a, d(-1, -1));
                int e = std::max(b, d(-1, 1));
                if (e >= edge) energy += static_cast<long long>(e) * e, ink = true;
            } else if (mode == 1 || mode == 2) {
                static const int kNear[8][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1},
                                                {2, 0}, {-2, 0}, {0, 2}, {0, -2}};
                static const int kRing[8][2] = {{1, 0}, {-1, 0},  {0, 1},  {0, -1},
                                                {1, 1}, {-1, -1}, {1, -1}, {-1, 1}};
                const int n = mode == 1 ? 4 : 8;
                int sum = 0;
                for (int k = 0; k < n; ++k) sum += std::max(0, d(kNear[k][0], kNear[k][1]));
                if (sum >= edge) {
                    int lo = p, hi = p;
                    for (const auto &o : kRing) {
                        int v = p + d(o[0], o[1]);
                        lo = std::min(lo, v), hi = std::max(hi, v);
                    }
                    // The local threshold lies between the darkest and brightest value of the 3 x
                    // 3 block. With hi = 200, lo = 40 and wgt = 80 it is 90, so a pixel below 90
                    // is ink, provided the contrast is under 160.
                    long long mix = (hi * wgt + lo * (256 - wgt)) / 256;
                    ink = hi > static_cast<long long>(contrast) + lo && p < mix;
                }
            } else {
                static const int kDir[4][2] = {{-1, 0}, {1, 0}, {0, 1}, {0, -1}};
                int sum = 0, last = 0, m = 0;
                for (const auto &o : kDir) {
                    int c1 = d(o[0], o[1]), c2 = d(2 * o[0], 2 * o[1]), c3 = d(3 * o[0], 3 * o[1]);
                    // The climb follows the brightness outwards while it does not fall:
                    // differences of 10, 30, 25 give 30, the third being ignored because it drops
                    // again.
                    int climb = c1;
                    if (c2 >= c1) climb = c2;
                    if (climb == c2 && c3 > c2) climb = c3;
                    if (climb > 0) sum += climb, last = climb;
                    m = std::min(m, c1);
                }
                // last is the climb of the latest direction in kDir that had one. A darker direct
                // neighbour raises the bar: with contrast 20 and m = -15, last must exceed 35.
                ink = sum > edge &&
                      static_cast<long long>(last) > static_cast<long long>(contrast) - m;
            }
            if (ink) *at(target, x, y) = 0;
        }
    }
    return mode == 0 ? static_cast<int>(std::min<long long>(energy / 512, INT_MAX)) : 0;
}

void OuterScan_Fill255(CdImage *image) {
    if (!gray8(image)) return;
    for (int y = 0; y < image->height; ++y) fillMargins(at(image, 0, y), 1, image->width);
    // The columns run over the result of the rows, so a row that was white throughout can still be
    // filled from the rows below or above it.
    for (int x = 0; x < image->width; ++x)
        fillMargins(at(image, x, 0), image->bytesPerLine, image->height);
}

}  // extern "C"
