// Half images, edge maps, edge binarisers, resizers, shears and Otsu thresholds. Windows that reach
// around a pixel are only evaluated where they lie inside the image; new images come from the
// arena and come back with null pixels when it cannot give them.
#include "ocr/cardvision/analysis/half_image.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "ocr/cardvision/analysis/contour_trace.h"
#include "ocr/cardvision/analysis/mem_mana.h"

namespace {

// Rounds a row length up to a multiple of 4: 5 becomes 8 and 8 stays 8.
long long round4(long long n) { return (n + 3) / 4 * 4; }

// Checks that there are pixels and that a row holds at least width bytes. bitsPerPixel is not
// tested, so callers must pass images of one byte per pixel.
bool usable8(const CdImage *im) {
    return im && im->pixels && im->width > 0 && im->height > 0 && im->bytesPerLine >= im->width;
}

// Mallok takes an int, so a size beyond INT_MAX is refused here instead of being cut short by the
// cast. A size of zero or less also gives null.
unsigned char *arenaBytes(long long n) {
    if (n <= 0 || n > INT_MAX) return nullptr;
    return static_cast<unsigned char *>(Mallok(static_cast<int>(n)));
}

// Fills a new 8-bit record of w x h with bytesPerLine bpl and arena pixels of bpl x rows bytes.
bool newGray(CdImage *dst, int w, int h, long long bpl, long long rows, const CdImage *like) {
    // With rows = 0 nothing is allocated and the result is false, but the other fields are still
    // set. CarDivCDImg uses this to fill the record before it allocates a size of its own.
    dst->pixels = rows > 0 ? arenaBytes(bpl * rows) : nullptr;
    dst->bytesPerLine = static_cast<int>(std::min<long long>(bpl, INT_MAX));
    dst->bitsPerPixel = 8;
    dst->width = w;
    dst->height = h;
    dst->reserved = like->reserved;
    return dst->pixels != nullptr;
}

inline int px(const CdImage *im, int x, int y) {
    return im->pixels[static_cast<long>(y) * im->bytesPerLine + x];
}

// Converts a float to an int without leaving the int range.
int truncated(float v) {
    // NaN is the one value that differs from itself; it becomes 0, that is, no shift.
    if (!(v == v)) return 0;
    // Both bounds fit an int, so the cast below is defined even for infinite input.
    v = std::clamp(v, -1.0e9f, 1.0e9f);
    return static_cast<int>(v);
}

// The brighter-neighbour test of the edge maps at an inner pixel.
bool brighterEdge(const unsigned char *p, long bpl, int threshold) {
    // Nothing can be brighter than 255, so white pixels leave early.
    if (*p == 255) return false;
    // The offsets reach one row and one column to each side, so p must not lie on the image
    // border.
    const long ring[8] = {-bpl - 1, -bpl, -bpl + 1, -1, 1, bpl - 1, bpl, bpl + 1};
    int k = 0;
    int s = 0;
    for (long o : ring) {
        if (p[o] > *p) {
            ++k;
            s += p[o] - *p;
        }
    }
    // Two brighter neighbours are required, so a single bright speck does not make an edge. At
    // gray 100 with neighbours 130 and 140 the sum is 70, which passes a threshold of 60.
    return s >= threshold && k >= 2;
}

// Output maps share the row length of src, so the caller's buffer needs height * bytesPerLine
// bytes.
void setWhite(unsigned char *dst, const CdImage *src) {
    std::memset(dst, 255, static_cast<size_t>(src->height) * src->bytesPerLine);
}

// Largest one-sided difference of a 3 x 3 neighbourhood (thin dark line test). shifted takes the
// row sums over columns x - 2..x as CDimg_GetEdge does.
int lineEdge(const CdImage *im, int x, int y, bool shifted) {
    // r0..r2 are sums of three pixels along rows, c0..c2 along columns.
    int r0 = 0, r1 = 0, r2 = 0, c0 = 0, c1 = 0, c2 = 0;
    // The shifted window starts two columns to the left, so x must be at least 2 there.
    int xs = shifted ? x - 2 : x - 1;
    for (int k = 0; k < 3; ++k) {
        r0 += px(im, xs + k, y - 1);
        r1 += px(im, xs + k, y);
        r2 += px(im, xs + k, y + 1);
        c0 += px(im, x - 1, y - 1 + k);
        c1 += px(im, x, y - 1 + k);
        c2 += px(im, x + 1, y - 1 + k);
    }
    // Positive when the middle row or column is darker than a neighbouring one; one brighter side
    // is enough. A middle row of 50 under a row of 200 gives 600 - 150 = 450, so thresholds are on
    // the scale of three-pixel sums.
    return std::max({r0 - r1, r2 - r1, c0 - c1, c2 - c1});
}

// Shared body of Get_EdgeData and CDimg_GetEdge: a white map with black where lineEdge reaches the
// threshold.
int lineEdgeMap(const CdImage *src, unsigned char **dst, int threshold, bool shifted) {
    if (!usable8(src) || !dst || !*dst) return 0;
    setWhite(*dst, src);
    // Starting at 2 keeps the shifted window inside the image. Two lines at the top and left and
    // four at the bottom and right stay white.
    for (int y = 2; y <= src->height - 5; ++y) {
        for (int x = 2; x <= src->width - 5; ++x) {
            if (lineEdge(src, x, y, shifted) >= threshold)
                (*dst)[static_cast<long>(y) * src->bytesPerLine + x] = 0;
        }
    }
    return 1;
}

// 8-bit resize of one channel; counts the cells whose upper-left source pixel is neither 0 nor 255.
long long resizeChannel(const unsigned char *src, int sbpl, int sw, int sh, int sb,
                        unsigned char *dst, int dbpl, int dw, int dh, int db, int c, bool inner) {
    // Growth in one direction is enough to count as enlarging, and it widens the zones in which a
    // source pixel is taken without blending.
    const bool enlarging = dh > sh || dw > sw;
    // Limits on the 12-bit fraction: a quarter from either end when enlarging, an eighth
    // otherwise.
    const int lo = enlarging ? 1024 : 512;
    const int hi = enlarging ? 3072 : 3584;
    // Source step per target pixel in units of 1/4096. From 100 to 40 columns it is 10240, so x =
    // 1 falls on source column 2 with fraction 2048, halfway to column 3.
    const long long dx = static_cast<long long>(sw * 4096.0 / dw);
    const long long dy = static_cast<long long>(sh * 4096.0 / dh);
    long long gray = 0;
    for (int y = 0; y < dh; ++y) {
        long long Y = y * dy;
        long long y0 = Y >> 12;
        int g = static_cast<int>(Y & 4095);
        // Row y0 + 1 is read as well, so y0 must stop before the last row; inner also leaves out
        // the first one. Skipped cells keep what dst held, which is why the callers whiten it
        // first.
        bool rowOk = inner ? (y0 >= 1 && y0 <= sh - 2) : y0 < sh - 1;
        if (!rowOk) continue;
        const unsigned char *r0 = src + y0 * sbpl;
        const unsigned char *r1 = r0 + sbpl;
        for (int x = inner ? 1 : 0; x < dw; ++x) {
            long long X = x * dx;
            long long x0 = X >> 12;
            int f = static_cast<int>(X & 4095);
            bool colOk = inner ? (x0 >= 1 && x0 <= sw - 2) : x0 < sw - 1;
            if (!colOk) continue;
            int a = r0[x0 * sb + c], b = r0[(x0 + 1) * sb + c];
            int cc = r1[x0 * sb + c], d = r1[(x0 + 1) * sb + c];
            int up, down;
            // Near a darker pixel that pixel is taken unblended, which keeps thin dark strokes
            // from fading. With a = 40, b = 200 and f = 900, enlarging gives 40 where blending
            // would give 75. The choice is made on the upper row and applied to the lower one too.
            if (f < lo && a < b) {
                up = a;
                down = cc;
            } else if (f > hi && b < a) {
                up = b;
                down = d;
            } else {
                up = (a * (4096 - f) + b * f) / 4096;
                down = (cc * (4096 - f) + d * f) / 4096;
            }
            int v;
            // The same preference for the darker side, now between the upper and the lower result.
            if (g < lo && up < down) {
                v = up;
            } else if (g > hi && down < up) {
                v = down;
            } else {
                v = (up * (4096 - g) + down * g) / 4096;
            }
            dst[static_cast<long>(y) * dbpl + static_cast<long>(x) * db + c] =
                static_cast<unsigned char>(v);
            // RawImageResizing uses this count to decide whether the source is really gray.
            if (a != 0 && a != 255) ++gray;
        }
    }
    return gray;
}

}  // namespace

extern "C" {

// Halves the image by taking the darkest of the source pixel and its four direct neighbours, so
// dark strokes come out thicker. The new block has four spare rows after the image.
int make_ThickHalfImage(const CdImage *src, CdImage *dst) {
    if (!usable8(src) || !dst) return OCR_FAILED;
    const int w = (src->width + 1) / 2;
    const int h = (src->height + 1) / 2;
    const long long bpl = round4(w);
    if (!newGray(dst, w, h, bpl, h + 4LL, src)) return OCR_FAILED;
    // The outer ring of the result stays white, because the cross of neighbours could leave the
    // source there.
    std::memset(dst->pixels, 255, static_cast<size_t>(bpl * h));
    for (int y = 1; y <= h - 2; ++y) {
        for (int x = 1; x <= w - 2; ++x) {
            int m = std::min({px(src, 2 * x - 1, 2 * y), px(src, 2 * x, 2 * y),
                              px(src, 2 * x + 1, 2 * y), px(src, 2 * x, 2 * y - 1),
                              px(src, 2 * x, 2 * y + 1)});
            dst->pixels[y * bpl + x] = static_cast<unsigned char>(m);
        }
    }
    return OCR_OK;
}

// Marks in black the darker side of an edge, as judged by brighterEdge. The caller supplies the
// buffer behind dst, laid out with the row length of src; the outermost pixels stay white.
int CDimg_kEdge(const CdImage *src, unsigned char **dst, int threshold) {
    if (!usable8(src) || !dst || !*dst) return OCR_FAILED;
    setWhite(*dst, src);
    for (int y = 1; y <= src->height - 2; ++y) {
        for (int x = 1; x <= src->width - 2; ++x) {
            long at = static_cast<long>(y) * src->bytesPerLine + x;
            if (brighterEdge(src->pixels + at, src->bytesPerLine, threshold)) (*dst)[at] = 0;
        }
    }
    return OCR_OK;
}

// Makes two half images in one pass, the darkest and the brightest of a source pixel, its right
// neighbour and the one below. Values 30, 200 and 90 give 30 in minImage and 200 in maxImage. On
// success the caller owns both blocks.
int gCD_DoubleHalfimage(const CdImage *src, CdImage *minImage, CdImage *maxImage) {
    if (!usable8(src) || !minImage || !maxImage) return OCR_FAILED;
    const int w = (src->width + 1) / 2;
    const int h = (src->height + 1) / 2;
    const long long bpl = round4(w);
    if (!newGray(minImage, w, h, bpl, h, src)) return OCR_FAILED;
    if (!newGray(maxImage, w, h, bpl, h, src)) {
        // The first block is given back when the second cannot be had, so the caller never holds
        // just one of the pair.
        Mpree(minImage->pixels);
        minImage->pixels = nullptr;
        return OCR_FAILED;
    }
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Odd sizes: the neighbour beyond the last column or row is the edge pixel itself.
            int x1 = std::min(2 * x + 1, src->width - 1);
            int y1 = std::min(2 * y + 1, src->height - 1);
            int a = px(src, 2 * x, 2 * y), b = px(src, x1, 2 * y), c = px(src, 2 * x, y1);
            minImage->pixels[y * bpl + x] = static_cast<unsigned char>(std::min({a, b, c}));
            maxImage->pixels[y * bpl + x] = static_cast<unsigned char>(std::max({a, b, c}));
        }
    }
    return OCR_OK;
}

// Colour images are halved by picking every second pixel. Others get the darkest-of-three image of
// gCD_DoubleHalfimage, which favours dark strokes.
int CD_Halfimage(const CdImage *src, CdImage *dst) {
    if (!src || !src->pixels || !dst || src->width <= 0 || src->height <= 0) return OCR_FAILED;
    const int w = (src->width + 1) / 2;
    const int h = (src->height + 1) / 2;
    if (src->bitsPerPixel == 24) {
        // Adding w % 4 makes the row a multiple of 4, since 3w + w is one: w = 5 gives 15 + 1 = 16
        // and w = 6 gives 18 + 2 = 20.
        const long long bpl = 3LL * w + (w % 4);
        if (!newGray(dst, w, h, bpl, h, src)) return OCR_FAILED;
        // newGray has set 8 bits, so the colour depth must be put back after it.
        dst->bitsPerPixel = 24;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                std::memcpy(dst->pixels + y * bpl + 3 * x,
                            src->pixels + static_cast<long>(2 * y) * src->bytesPerLine + 6L * x, 3);
            }
        }
        return OCR_OK;
    }
    // The brightest-of-three image is a by-product here and is released at once.
    CdImage other{};
    if (!gCD_DoubleHalfimage(src, dst, &other)) return OCR_FAILED;
    Mpree(other.pixels);
    return OCR_OK;
}

// Picks one pixel out of each step x step block without averaging, for 8, 24 and 32 bits.
int CarDivCDImg(const CdImage *src, CdImage *dst, int step) {
    if (!src || !src->pixels || !dst || step < 1 || src->width <= 0 || src->height <= 0)
        return OCR_FAILED;
    // Rounds down, so a remainder is dropped: width 10 at step 3 gives 3 columns. The source
    // column x * step therefore always lies inside the row.
    const int w = src->width / step;
    const int h = src->height / step;
    const int bytes = src->bitsPerPixel == 24 ? 3 : src->bitsPerPixel == 32 ? 4 : 1;
    const long long bpl =
        bytes == 3 ? 3LL * w + (w % 4) : round4(static_cast<long long>(w) * bytes);
    // Colour images get 48 spare bytes per row, the others four spare rows.
    const long long total = bytes == 3 ? h * (bpl + 48) : bpl * (h + 4LL);
    // Called for its fields alone: rows = 0 leaves pixels null, and the false result is expected.
    newGray(dst, w, h, bpl, 0, src);
    dst->bitsPerPixel = src->bitsPerPixel;
    dst->pixels = arenaBytes(total);
    if (!dst->pixels) return OCR_FAILED;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            std::memcpy(dst->pixels + y * bpl + static_cast<long>(x) * bytes,
                        src->pixels + static_cast<long>(y) * step * src->bytesPerLine +
                            static_cast<long>(x) * step * bytes,
                        static_cast<size_t>(bytes));
        }
    }
    return OCR_OK;
}

// Like CDimg_kEdge, but the score is the first value cdCompassRange reports for the pixel. Four
// lines on every side are not examined and stay white.
int CDimg_PattEdge(const CdImage *src, unsigned char **dst, int threshold) {
    if (!usable8(src) || !dst || !*dst) return OCR_FAILED;
    setWhite(*dst, src);
    for (int y = 4; y <= src->height - 5; ++y) {
        for (int x = 4; x <= src->width - 5; ++x) {
            long at = static_cast<long>(y) * src->bytesPerLine + x;
            int best = 0;
            cdCompassRange(src->pixels + at, src->bytesPerLine, &best, nullptr);
            if (best >= threshold) (*dst)[at] = 0;
        }
    }
    return OCR_OK;
}

// Writes two inverted edge maps, so strong edges come out dark: first from hi, second from the
// larger of hi and the size of lo. With hi = 60 and lo = -90 they get 195 and 165. Cells outside
// the loops are not written, and both buffers use the row length of src.
int Get_TwoEdgeValue(const CdImage *src, unsigned char *first, unsigned char *second) {
    if (!usable8(src) || !first || !second) return 0;
    for (int y = 2; y <= src->height - 5; ++y) {
        for (int x = 2; x <= src->bytesPerLine - 5; ++x) {
            long at = static_cast<long>(y) * src->bytesPerLine + x;
            int hi = 0;
            int lo = 0;
            cdCompassRange(src->pixels + at, src->bytesPerLine, &hi, &lo);
            first[at] = static_cast<unsigned char>((255 - hi) & 0xFF);
            second[at] = static_cast<unsigned char>((255 - std::max(lo < 0 ? -lo : lo, hi)) & 0xFF);
        }
    }
    return 1;
}

// Allocating form of Get_TwoEdgeValue. On success the caller owns two new blocks.
int Get_TwoEdgeCDIMG(const CdImage *src, CdImage *first, CdImage *second) {
    if (!usable8(src) || !first || !second) return OCR_FAILED;
    *first = *src;
    *second = *src;
    const long long n = static_cast<long long>(src->bytesPerLine) * src->height;
    // Until these lines both records still point at the pixels of src, so they must be replaced
    // before anything is written or released through them.
    first->pixels = arenaBytes(n);
    second->pixels = first->pixels ? arenaBytes(n) : nullptr;
    // Also covers a failed first block, because second is then set to null without a further
    // request.
    if (!second->pixels) {
        if (first->pixels) Mpree(first->pixels);
        first->pixels = nullptr;
        return OCR_FAILED;
    }
    Get_TwoEdgeValue(src, first->pixels, second->pixels);
    return OCR_OK;
}

// Thin-line edge map with row sums centred on the pixel, x - 1 to x + 1.
int Get_EdgeData(const CdImage *src, unsigned char **dst, int threshold) {
    return lineEdgeMap(src, dst, threshold, false);
}

// Same map as Get_EdgeData, except that the row sums cover x - 2 to x, so the two can differ for
// the same threshold.
int CDimg_GetEdge(const CdImage *src, unsigned char **dst, int threshold) {
    return lineEdgeMap(src, dst, threshold, true);
}

// Puts the CDimg_kEdge map into dst and lets bDistBwCheck work on it with src. It returns src
// whether or not anything was done, so the result tells the caller nothing about failure.
CdImage *CDimg_FastEdgeThBW(CdImage *src, CdImage *dst, int, int threshold) {
    if (!usable8(src) || !dst || !dst->pixels) return src;
    // CDimg_kEdge wants a pointer to the buffer pointer. It writes with the row length of src, so
    // dst must have the same bytesPerLine.
    unsigned char *out = dst->pixels;
    CDimg_kEdge(src, &out, threshold);
    bDistBwCheck(src, dst, 2);
    return src;
}

// Sweeps right, left, down and up, counting steps since the last black pixel and keeping the
// larger of the count and the stored value. In a row, three white pixels between black ones read 1
// 2 3 after the first sweep and 5 4 3 after the second, so the figures build up over the sweeps
// and are not plain distances.
int MaxWhiteDistance(const CdImage *src, CdImage *dst) {
    if (!usable8(src) || !dst || !dst->pixels) return 0;
    std::memset(dst->pixels, 0, static_cast<size_t>(src->height) * dst->bytesPerLine);
    auto visit = [&](int x, int y, int &r) {
        unsigned char &d = dst->pixels[static_cast<long>(y) * dst->bytesPerLine + x];
        // Black pixels reset the count and keep the 0 from the memset.
        if (px(src, x, y) == 0) {
            r = 0;
            return;
        }
        // The cap of 200 keeps the value within a byte.
        r = std::max(std::min(r + 1, 200), static_cast<int>(d));
        d = static_cast<unsigned char>(r);
    };
    for (int y = 0; y < src->height; ++y) {
        int r = 0;
        for (int x = 0; x < src->width; ++x) visit(x, y, r);
        r = 0;
        for (int x = src->width - 1; x >= 0; --x) visit(x, y, r);
    }
    for (int x = 0; x < src->width; ++x) {
        int r = 0;
        for (int y = 0; y < src->height; ++y) visit(x, y, r);
        // The upward sweep starts at 120, so white that is open to the bottom edge gets at least
        // 121.
        r = 120;
        for (int y = src->height - 1; y >= 0; --y) visit(x, y, r);
    }
    return 1;
}

// Refines an edge map tile by tile. On entry dst holds 255 for background and something else for
// marked pixels; the marked ones give each tile column a threshold, and the tile is then rewritten
// from smooth. Pixels that pass keep their gray value, so the caller still has to reduce the
// result to two levels.
int binary_area16(unsigned char *dst, const unsigned char *smooth, int bpl, int height) {
    if (!dst || !smooth || bpl < 8 || height < 8) return OCR_FAILED;
    const int lastY = height - 3;
    const int lastX = bpl - 3;
    // Tiles are at most 20 columns wide, so 24 entries are enough.
    int thr[24];
    // Tiles are 20 wide and high but start 16 apart. The shared four lines are worked twice, the
    // second time on what the earlier tile wrote, so the tile order affects the result.
    for (int ty = 2; ty < lastY; ty += 16) {
        const int ey = std::min(ty + 20, lastY);
        for (int tx = 2; tx < lastX; tx += 16) {
            const int ex = std::min(tx + 20, lastX);
            const int cols = ex - tx;
            const int rows = ey - ty;
            // One row or column would make the divisor (cols - 1) * (rows - 1) zero.
            if (cols < 2 || rows < 2) continue;
            int dark = 0;
            long long sum = 0;
            for (int c = 0; c < cols; ++c) {
                const int x = tx + c;
                long long s = 0;
                int n = 0;
                for (int y = ty; y < ey; ++y) {
                    long at = static_cast<long>(y) * bpl + x;
                    sum += smooth[at];
                    // Background adds to the tile sum but not to the column threshold, which rests
                    // on marked pixels alone.
                    if (dst[at] == 255) continue;
                    s += (smooth[at - 1] + smooth[at] + smooth[at + 1]) / 3;
                    ++n;
                }
                // 0 stands for a column without marked pixels; the gap filling below relies on it.
                thr[c] = n ? static_cast<int>(s / n) : 0;
                if (n > 4) ++dark;
            }
            // The division is cut to a whole number before the 9/10 is taken: 150 gives 135.
            int b0 =
                static_cast<int>(sum / (static_cast<long long>(cols - 1) * (rows - 1))) * 9 / 10;
            long long below = 0;
            int nb = 0;
            for (int y = ty; y < ey; ++y) {
                for (int x = tx; x < ex; ++x) {
                    int v = smooth[static_cast<long>(y) * bpl + x];
                    if (v < b0) {
                        below += v;
                        ++nb;
                    }
                }
            }
            int hmean = nb ? static_cast<int>(below / nb) : b0;
            // Halfway between b0 and the mean of the pixels darker than b0: 135 and 75 give 105.
            // With none darker, the limit is b0 itself.
            int limit = (hmean + b0) / 2;
            for (int c = 0; c + 1 < cols; ++c) {
                // Works in place from left to right, so a result feeds the next pair: 60 80 100
                // becomes 70 85 85.
                if (thr[c] > 0 && thr[c + 1] > 0) thr[c] = thr[c + 1] = (thr[c] + thr[c + 1]) / 2;
            }
            for (int c = 0; c < cols; ++c) thr[c] = std::min(thr[c], limit);
            // With three or fewer well-marked columns the tile is left as it was.
            if (dark <= 3) continue;
            for (int c = 0; c < cols;) {
                if (thr[c] != 0) {
                    ++c;
                    continue;
                }
                int s = c;
                while (c < cols && thr[c] == 0) ++c;
                // A gap wider than 16 columns, or one that runs to the right end of the tile,
                // keeps threshold 0, and there any smooth value above 0 turns white.
                if (c >= cols || c - s > 16) continue;
                int before = s > 0 ? thr[s - 1] : 0;
                // Between 60 and 80 the gap gets 70. A gap at the left end has no value before it
                // and takes the one after it.
                int fill = before ? (before + thr[c]) / 2 : thr[c];
                for (int k = s; k < c; ++k) thr[k] = fill;
            }
            for (int y = ty; y < ey; ++y) {
                for (int c = 0; c < cols; ++c) {
                    long at = static_cast<long>(y) * bpl + tx + c;
                    // A pixel equal to the threshold is kept. Writing its gray value instead of 0
                    // still marks it for an overlapping tile, which tests for 255.
                    dst[at] = thr[c] < smooth[at] ? 255 : smooth[at];
                }
            }
        }
    }
    return OCR_OK;
}

// Turns a gray image into black edges on white: smooth, seed the map with strong dark edges, let
// binary_area16 grow and trim them, then force two levels. src is not changed, and dst needs its
// row length times height.
int CDimg_BwSegEdge(const CdImage *src, unsigned char **dst) {
    if (!usable8(src) || !dst || !*dst) return OCR_FAILED;
    const int bpl = src->bytesPerLine;
    const int w = src->width;
    const int h = src->height;
    unsigned char *smooth = arenaBytes(static_cast<long long>(bpl) * h);
    if (!smooth) return OCR_FAILED;
    // The copy supplies the border pixels, which the smoothing loop does not reach.
    std::memcpy(smooth, src->pixels, static_cast<size_t>(bpl) * h);
    for (int y = 1; y < h - 1; ++y) {
        for (int x = 1; x < w - 1; ++x) {
            const unsigned char *p = src->pixels + static_cast<long>(y) * bpl + x;
            // The weights add up to 16, so v / 16 stays within a byte.
            int v = p[-bpl - 1] + 2 * p[-bpl] + p[-bpl + 1] + 2 * p[-1] + 4 * p[0] + 2 * p[1] +
                    p[bpl - 1] + 2 * p[bpl] + p[bpl + 1];
            smooth[static_cast<long>(y) * bpl + x] = static_cast<unsigned char>(v / 16);
        }
    }
    const int mean = Get_avgValueCard(smooth, bpl, h);
    unsigned char *out = *dst;
    std::memset(out, 255, static_cast<size_t>(bpl) * h);
    for (int y = 2; y <= h - 5; ++y) {
        for (int x = 2; x <= w - 5; ++x) {
            const unsigned char *p = smooth + static_cast<long>(y) * bpl + x;
            // Pixels no darker than the card mean cannot be seeds; testing this first also saves
            // the compass measure for them.
            if (*p >= mean) continue;
            int best = 0;
            cdCompassRange(p, bpl, &best, nullptr);
            if (best <= 74) continue;
            // A seed stores the darkest value around it. The centre is among the nine, so m never
            // exceeds *p.
            int m = 255;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx)
                    m = std::min<int>(m, p[static_cast<long>(dy) * bpl + dx]);
            }
            out[static_cast<long>(y) * bpl + x] = static_cast<unsigned char>(m);
        }
    }
    // Images with fewer than 8 rows or fewer than 8 bytes per row are refused there; the seeds
    // then go straight into the loop below.
    binary_area16(out, smooth, bpl, h);
    for (long i = 0; i < static_cast<long>(bpl) * h; ++i) {
        if (out[i] != 255) out[i] = 0;
    }
    Mpree(smooth);
    return OCR_OK;
}

// Binarises just the surroundings of dark line edges and turns the rest white. weight places the
// threshold between the darkest and brightest local pixel, and limitFactor caps it relative to the
// local mean; both are in units of 1/256.
int CDimg_EdgeProg(const CdImage *src, CdImage *dst, int threshold, int weight, int limitFactor) {
    if (!usable8(src) || !dst || !dst->pixels || dst->bytesPerLine < src->width) return OCR_FAILED;
    const int w = src->width;
    const int h = src->height;
    const int bpl = src->bytesPerLine;
    std::memset(dst->pixels, 0, static_cast<size_t>(dst->bytesPerLine) * h);
    // mark has no row padding, so it is indexed with w and not with bpl.
    const long long n = static_cast<long long>(w) * h;
    unsigned char *mark = arenaBytes(n);
    const int cw = (w + 1) / 2;
    const int ch = (h + 1) / 2;
    // One entry per 2 x 2 block, so up to four pixels share a threshold.
    auto *cache = reinterpret_cast<short *>(arenaBytes(2LL * cw * ch));
    // Both requests are made before the test, so whichever succeeded has to be released.
    if (!mark || !cache) {
        if (mark) Mpree(mark);
        if (cache) Mpree(cache);
        return OCR_FAILED;
    }
    std::memset(mark, 0, static_cast<size_t>(n));
    // -1 marks a block whose threshold has not been worked out yet.
    for (long long i = 0; i < static_cast<long long>(cw) * ch; ++i) cache[i] = -1;
    // Pixels up to 20 % above the mean may start an edge, but none above 240: a mean of 150 gives
    // 180 and one of 220 gives 240.
    const int dark = std::min(Get_avgValueCard(src->pixels, bpl, h) * 12 / 10, 240);
    for (int y = 2; y <= h - 3; ++y) {
        for (int x = 2; x <= w - 2; ++x) {
            if (px(src, x, y) > dark || lineEdge(src, x, y, true) < threshold) continue;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    unsigned char &m = mark[static_cast<long>(y + dy) * w + x + dx];
                    // Neighbours get 2 without overwriting an edge centre, which holds 1. The
                    // output loop treats both alike.
                    if (m == 0) m = 2;
                }
            }
            mark[static_cast<long>(y) * w + x] = 1;
        }
    }
    for (int y = 0; y < h; ++y) {
        unsigned char *out = dst->pixels + static_cast<long>(y) * dst->bytesPerLine;
        for (int x = 0; x < w; ++x) {
            int v = px(src, x, y);
            if (!mark[static_cast<long>(y) * w + x] || y < 2 || y >= h - 2) {
                out[x] = 255;
                continue;
            }
            // Pure black needs no threshold and does not fill the cache.
            if (v == 0) {
                out[x] = 0;
                continue;
            }
            short &t = cache[static_cast<long>(y / 2) * cw + x / 2];
            if (t < 0) {
                // The window is centred on the even corner of the block, so the threshold does not
                // depend on which pixel asks first.
                int ex = x / 2 * 2;
                int ey = y / 2 * 2;
                int hi = 0, lo = 255;
                long long sum = 0;
                int cnt = 0;
                for (int yy = std::max(ey - 2, 0); yy <= std::min(ey + 2, h - 1); ++yy) {
                    for (int xx = std::max(ex - 2, 0); xx <= std::min(ex + 2, w - 1); ++xx) {
                        int q = px(src, xx, yy);
                        hi = std::max(hi, q);
                        lo = std::min(lo, q);
                        sum += q;
                        ++cnt;
                    }
                }
                // weight 128 gives the midpoint: hi 200 and lo 40 make 120. With limitFactor 256
                // and a local mean of 110, the cap lowers that to 110.
                long long thr = (static_cast<long long>(hi) * weight +
                                 static_cast<long long>(lo) * (256 - weight)) /
                                256;
                long long cap = static_cast<long long>(limitFactor) * (sum / cnt) / 256;
                // The lower bound keeps a finished threshold apart from the -1 mark, and the upper
                // one makes it fit a short.
                thr = std::clamp<long long>(std::min(thr, cap), 0, 32767);
                t = static_cast<short>(thr);
            }
            // A pixel equal to its threshold becomes black.
            out[x] = v > t ? 255 : 0;
        }
    }
    Mpree(cache);
    Mpree(mark);
    return OCR_OK;
}

// Resizes an 8-bit image and decides by the source whether the result stays gray. A non-zero
// return means that gray levels were kept; refused arguments return 0.
int RawImageResizing(const unsigned char *src, int sbpl, int sw, int sh, unsigned char *dst,
                     int dbpl, int dw, int dh) {
    if (!src || !dst || sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0 || dbpl < dw) return 0;
    // resizeChannel skips cells that need a pixel beyond the last source row or column, and these
    // stay white.
    std::memset(dst, 255, static_cast<size_t>(dbpl) * dh);
    long long gray = resizeChannel(src, sbpl, sw, sh, 1, dst, dbpl, dw, dh, 1, 0, false);
    // The limit is one fortieth of the target bytes: 400 x 200 gives 2000. At or below it the
    // source counts as two-level, and the blended pixels are split at 128.
    long long q = static_cast<long long>(dbpl) * dh / 40;
    if (gray > q) return static_cast<int>(std::min<long long>(q, INT_MAX));
    for (long long i = 0; i < static_cast<long long>(dbpl) * dh; ++i)
        dst[i] = dst[i] <= 128 ? 0 : 255;
    return 0;
}

// Runs resizeChannel once per colour byte. Cells that fall on the outer source rows and columns
// stay white, and the result is never reduced to two levels.
int RawImageResizingBit24(const unsigned char *src, int sbpl, int sw, int sh, unsigned char *dst,
                          int dbpl, int dw, int dh) {
    if (!src || !dst || sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0 || dbpl < 3 * dw)
        return OCR_FAILED;
    std::memset(dst, 255, static_cast<size_t>(dbpl) * dh);
    for (int c = 0; c < 3; ++c) resizeChannel(src, sbpl, sw, sh, 3, dst, dbpl, dw, dh, 3, c, true);
    return OCR_OK;
}

// The target size is read from dst, so its width, height, bytesPerLine and pixels must be set
// beforehand. The gray or two-level verdict of RawImageResizing is not passed on.
int stdGrayImage_ResizeConverter(const CdImage *src, CdImage *dst) {
    if (!usable8(src) || !dst || !dst->pixels) return OCR_FAILED;
    RawImageResizing(src->pixels, src->bytesPerLine, src->width, src->height, dst->pixels,
                     dst->bytesPerLine, dst->width, dst->height);
    return OCR_OK;
}

// Shears the image vertically in place. Columns move against the middle one by (x - w / 2) *
// slope, cut to whole pixels: width 200, x = 110 and slope 0.25 give 2.5, so column 110 moves up
// by 2.
int ySlope_AdjustShape(CdImage *image, float slope) {
    if (!usable8(image) || slope == 0.0f) return 0;
    const int w = image->width;
    const int h = image->height;
    for (int x = 0; x < w; ++x) {
        int d = truncated(static_cast<float>(x - w / 2) * slope);
        auto at = [&](int y) -> unsigned char & {
            return image->pixels[static_cast<long>(y) * image->bytesPerLine + x];
        };
        // The source pixel lies below, so the column is walked downwards; the other direction
        // would read pixels already overwritten. A negative shift needs the reverse order. Vacated
        // cells get 254.
        if (d > 0) {
            for (int y = 0; y < h; ++y)
                at(y) = static_cast<long long>(y) + d < h - 1 ? at(y + d) : 254;
        } else if (d < 0) {
            for (int y = h - 1; y >= 0; --y)
                at(y) = static_cast<long long>(y) + d >= 0 ? at(y + d) : 254;
        }
    }
    return 1;
}

// Horizontal counterpart of ySlope_AdjustShape for 8-bit and 24-bit images. Rows above the middle
// move left for a positive slope and rows below it move right.
int xSlope_AdjustShape(CdImage *image, float slope) {
    if (!image || !image->pixels || image->width <= 0 || image->height <= 0) return 0;
    const int bytes = image->bitsPerPixel == 24 ? 3 : 1;
    const int w = image->width;
    for (int y = 0; y < image->height; ++y) {
        int d = truncated(static_cast<float>(image->height / 2 - y) * slope);
        unsigned char *row = image->pixels + static_cast<long>(y) * image->bytesPerLine;
        auto move = [&](int x) {
            long long from = static_cast<long long>(x) + d;
            // Pixels whose source lies outside the row become white, and that includes the
            // remainder of a row shifted by more than its width.
            if (from >= 0 && from < w) {
                std::memmove(row + static_cast<long>(x) * bytes, row + from * bytes,
                             static_cast<size_t>(bytes));
            } else {
                std::memset(row + static_cast<long>(x) * bytes, 255, static_cast<size_t>(bytes));
            }
        };
        // Ascending order when the source lies to the right and descending otherwise, so no pixel
        // is overwritten before it has been read.
        if (d > 0) {
            for (int x = 0; x < w; ++x) move(x);
        } else if (d < 0) {
            for (int x = w - 1; x >= 0; --x) move(x);
        }
    }
    return 1;
}

// Moves a rectangle along with ySlope_AdjustShape: content at row y went to y - d, so the same
// shift is subtracted here. left and right stay as they are. An empty rectangle, or one whose
// right or bottom is 0, is refused and left unchanged.
int ySlope_AdjustRECT(const CdImage *image, float slope, CdRect *rect) {
    if (!image || !rect || slope == 0.0f || rect->right == 0 || rect->bottom == 0 ||
        rect->right <= rect->left || rect->bottom <= rect->top) {
        return 0;
    }
    const int c = image->width / 2;
    const int maxY = std::max(image->height - 1, 0);
    auto moved = [&](int v, int x) {
        long long r = static_cast<long long>(v) - truncated(static_cast<float>(x - c) * slope);
        return static_cast<int>(std::clamp<long long>(r, 0, maxY));
    };
    // The two ends of an edge shift by different amounts, so their mean is used: top 50 with ends
    // at 54 and 42 gives 48.
    int top = (moved(rect->top, rect->left) + moved(rect->top, rect->right)) / 2;
    int bottom = (moved(rect->bottom, rect->left) + moved(rect->bottom, rect->right)) / 2;
    rect->top = top;
    rect->bottom = bottom;
    return 1;
}

// Companion of xSlope_AdjustShape. The left side follows the shift of the top row and the right
// side that of the bottom row; top and bottom do not change. Both results are held inside the
// image width.
int xSlope_AdjustRECT(const CdImage *image, float slope, CdRect *rect) {
    if (!image || !rect) return 0;
    const int maxX = std::max(image->width - 1, 0);
    const int half = image->height / 2;
    long long l = static_cast<long long>(rect->left) -
                  truncated(static_cast<float>(half - rect->top) * slope);
    long long r = static_cast<long long>(rect->right) -
                  truncated(static_cast<float>(half - rect->bottom) * slope);
    rect->left = static_cast<int>(std::clamp<long long>(l, 0, maxX));
    rect->right = static_cast<int>(std::clamp<long long>(r, 0, maxX));
    return 1;
}

// Whitens everything outside the rectangle, whose right and bottom are excluded, across the full
// row length. A rectangle that is empty after clamping leaves the whole image white.
int OutRectClear(unsigned char *pixels, int bpl, int rows, int left, int top, int right,
                 int bottom) {
    if (!pixels || bpl <= 0 || rows <= 0) return OCR_FAILED;
    top = std::clamp(top, 0, rows);
    bottom = std::clamp(bottom, 0, rows);
    left = std::clamp(left, 0, bpl);
    right = std::clamp(right, 0, bpl);
    for (int y = 0; y < rows; ++y) {
        unsigned char *row = pixels + static_cast<long>(y) * bpl;
        if (y < top || y >= bottom) {
            std::memset(row, 255, static_cast<size_t>(bpl));
            continue;
        }
        std::memset(row, 255, static_cast<size_t>(left));
        // If right lies left of left, the two fills overlap and cover the row, so no special case
        // is needed.
        std::memset(row + right, 255, static_cast<size_t>(bpl - right));
    }
    return OCR_OK;
}

int stdCD_BoxFormAdjust() { return 1; }

// Otsu threshold of a rectangle. Here right and bottom are included, and the order is left, right,
// top, bottom. The caller keeps the rectangle inside the image; null pixels or an empty area give
// 128.
int Getv_OTSU(const unsigned char *pixels, int bpl, int left, int right, int top, int bottom) {
    int hist[256] = {};
    int n = 0;
    for (int y = top; pixels && y <= bottom; ++y) {
        for (int x = left; x <= right; ++x) {
            ++hist[pixels[static_cast<long>(y) * bpl + x]];
            ++n;
        }
    }
    return n ? Valof_OTSU(hist, n) : 128;
}

int Valof_OTSU(const int *hist, int count) {
    if (!hist || count <= 0) return 128;
    int best = 0;
    double bestMeasure = 0.0;
    // The result never exceeds 219, however bright the image is.
    for (int t = 1; t <= 219; ++t) {
        long long nd = 0, md = 0, nb = 0, mb = 0;
        for (int v = 0; v <= t; ++v) {
            nd += hist[v];
            md += static_cast<long long>(hist[v]) * v;
        }
        for (int v = t + 1; v < 256; ++v) {
            nb += hist[v];
            mb += static_cast<long long>(hist[v]) * v;
        }
        // A level with an empty class is passed over. If that holds for every t, as with a single
        // gray value, the result is 0.
        if (nd == 0 || nb == 0) continue;
        float wgt = static_cast<float>(nd) / static_cast<float>(count);
        // The class means are whole numbers, so neighbouring levels can score alike.
        long long dm = md / nd;
        long long bm = mb / nb;
        double m = static_cast<double>((dm - bm) * (dm - bm)) * wgt * (1.0f - wgt);
        // The strict comparison keeps the lowest of equal levels, which is 50 in the example
        // above.
        if (m > bestMeasure) {
            bestMeasure = m;
            best = t;
        }
    }
    return best;
}

}  // extern "C"
