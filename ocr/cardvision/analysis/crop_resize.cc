// Crops, pastes and resizing. The crop family shares one body (cropInto) that differs in where the
// buffer comes from, whether the rectangle is clamped or must fit, and where in the output the
// rectangle lands; the resizers snap to a darker neighbour near a sample so thin strokes survive.
#include "ocr/cardvision/analysis/crop_resize.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "ocr/cardvision/analysis/half_image.h"
#include "ocr/cardvision/analysis/mem_mana.h"

namespace {

// Any depth other than 24 or 32 counts as one byte per pixel, so callers have to reject
// unsupported depths themselves.
int bytesPerPixel(int bits) { return bits == 24 ? 3 : bits == 32 ? 4 : 1; }
// Rounds a line length up to a multiple of 4. Ten 24-bit pixels take 30 bytes, and (30 + 3) / 4 *
// 4 gives 32.
long long round4(long long n) { return (n + 3) / 4 * 4; }

bool usable(const CdImage *im) {
    return im && im->pixels && im->width > 0 && im->height > 0 && im->bytesPerLine > 0;
}

// right and bottom are inclusive throughout, so a rectangle from 10 to 19 is 10 pixels wide and
// right may be at most width - 1. Inverted rectangles are refused here too.
bool fits(const CdImage *im, const CdRect &r) {
    return r.left >= 0 && r.top >= 0 && r.right < im->width && r.bottom < im->height &&
           r.left <= r.right && r.top <= r.bottom;
}

enum class Source { Arena, ZeroedArena, Heap };

// A white buffer of n bytes (255), or null.
unsigned char *whiteBuffer(long long n, Source from) {
    // The allocators take an int size, so callers compute n in long long and this check stops
    // anything that would be cut off by the casts below.
    if (n <= 0 || n > INT_MAX) return nullptr;
    void *p = nullptr;
    switch (from) {
        case Source::Arena:
            p = Mallok(static_cast<int>(n));
            break;
        case Source::ZeroedArena:
            p = Zmallok(static_cast<int>(n));
            break;
        case Source::Heap:
            p = std::malloc(static_cast<size_t>(n));
            break;
    }
    // Every source ends up filled with 255, which is what turns margins, line padding and spare
    // rows white without further work.
    if (p) std::memset(p, 255, static_cast<size_t>(n));
    return static_cast<unsigned char *>(p);
}

struct CropPlan {
    CdRect from;     // source rectangle (inside the image)
    int outW, outH;  // output size
    int atX, atY;    // where the rectangle lands in the output
    int outBits;     // output depth
    // The spare rows are allocated and white, but outH and the output's height do not count them.
    bool spareRows;  // 4 spare rows behind the last one
    Source buffer;
};

// Copies plan.from into a new buffer laid out by the plan; fills out. 1 on success.
int cropInto(const CdImage *src, CdImage *out, const CropPlan &plan) {
    // Callers set out's width and height first; this function sets only pixels, line length and
    // depth. plan.from must already lie inside src, as nothing is checked again here. src and out
    // must be different objects, because out->pixels is replaced before the rows are read.
    const int inBytes = bytesPerPixel(src->bitsPerPixel);
    const int outBytes = bytesPerPixel(plan.outBits);
    long long bpl = round4(static_cast<long long>(plan.outW) * outBytes);
    long long total = bpl * (plan.outH + (plan.spareRows ? 4 : 0));
    unsigned char *buf = whiteBuffer(total, plan.buffer);
    // Stored before the null test, so after a failed allocation out->pixels is null and not a
    // stale pointer.
    out->pixels = buf;
    if (!buf) return OCR_FAILED;
    out->bytesPerLine = static_cast<int>(bpl);
    out->bitsPerPixel = plan.outBits;
    const int w = plan.from.right - plan.from.left + 1;
    for (int y = plan.from.top; y <= plan.from.bottom; ++y) {
        const unsigned char *s = src->pixels + static_cast<long>(y) * src->bytesPerLine +
                                 static_cast<long>(plan.from.left) * inBytes;
        unsigned char *d =
            buf + (y - plan.from.top + plan.atY) * bpl + static_cast<long>(plan.atX) * outBytes;
        // The depths differ only when a colour source goes to 8 bits. Each output byte is then the
        // plain mean of the first three channels, for example (10 + 20 + 33) / 3 = 21; a fourth
        // byte is ignored.
        if (inBytes == outBytes) {
            std::memcpy(d, s, static_cast<size_t>(w) * inBytes);
        } else {
            for (int x = 0; x < w; ++x)
                d[x] = static_cast<unsigned char>(
                    (s[x * inBytes] + s[x * inBytes + 1] + s[x * inBytes + 2]) / 3);
        }
    }
    return OCR_OK;
}

// A rectangle wholly outside the image comes out inverted: left 120 in an image 100 wide gives
// left 120, right 99. Callers have to test the resulting size before copying.
CdRect clamped(const CdImage *src, const CdRect *r) {
    return {std::max(r->left, 0), std::max(r->top, 0), std::min(r->right, src->width - 1),
            std::min(r->bottom, src->height - 1)};
}

int clampedCrop(const CdImage *src, const CdRect *rect, CdImage *out, Source from) {
    if (!usable(src) || !rect || !out) return OCR_FAILED;
    CdRect c = clamped(src, rect);
    out->width = c.right - c.left + 1;
    out->height = c.bottom - c.top + 1;
    // Catches inverted rectangles, whose size is zero or negative, and also refuses results one
    // pixel wide or high. out's width and height have been overwritten by then, while its pixels
    // are untouched.
    if (out->width <= 1 || out->height <= 1) return OCR_FAILED;
    return cropInto(src, out, {c, out->width, out->height, 0, 0, src->bitsPerPixel, true, from});
}

int reduceInPlace(CdImage *image, const CdRect *rect) {
    if (!usable(image) || !rect || !fits(image, *rect)) return 0;
    const int bytes = bytesPerPixel(image->bitsPerPixel);
    const int w = rect->right - rect->left + 1;
    const int h = rect->bottom - rect->top + 1;
    const long long bpl = round4(static_cast<long long>(w) * bytes);
    // Rows are packed towards the start of the same buffer, top to bottom. As long as the new line
    // length does not exceed the old one, no row is written over source rows still to be read.
    // memmove is needed because a row may overlap its own source.
    for (int y = 0; y < h; ++y) {
        std::memmove(image->pixels + y * bpl,
                     image->pixels + static_cast<long>(rect->top + y) * image->bytesPerLine +
                         static_cast<long>(rect->left) * bytes,
                     static_cast<size_t>(w) * bytes);
    }
    // The geometry changes only after all rows have moved, since the loop still needs the old
    // bytesPerLine. The buffer keeps its address and its allocated size.
    image->width = w;
    image->height = h;
    image->bytesPerLine = static_cast<int>(bpl);
    image->reserved = 0;
    return 1;
}

// New size of one side: truncated in single precision; -1 when it does not fit an int.
long long scaled(int side, float factor) {
    float v = static_cast<float>(side) * factor;
    // Written as a negated comparison so that NaN is refused along with negative values. The cap
    // keeps the later size products within long long. A side of 101 at factor 0.5 gives 50.5,
    // which becomes 50.
    if (!(v >= 0.0f) || v > 1.0e8f) return -1;
    return static_cast<long long>(v);
}

// Resizes into a new white buffer; the image takes nothing. Returns the buffer or null.
unsigned char *resizeToBuffer(const CdImage *src, long long nw, long long nh, long long *bplOut,
                              bool padRows) {
    const int bytes = bytesPerPixel(src->bitsPerPixel);
    long long bpl = round4(nw * bytes);
    // padRows adds two bytes per row to the allocation only; the line length used for addressing
    // stays bpl.
    long long total = (padRows ? bpl + 2 : bpl) * nh;
    if (nw <= 0 || nh <= 0 || bpl > INT_MAX) return nullptr;
    unsigned char *buf = whiteBuffer(total, Source::Arena);
    if (!buf) return nullptr;
    // The fields are given by position, so this list has to follow the order of the members in
    // CdImage.
    CdImage dst{buf,
                static_cast<int>(bpl),
                src->bitsPerPixel,
                static_cast<int>(nw),
                static_cast<int>(nh),
                src->reserved};
    // One-byte images go to the gray converter and the others to the 24/32-bit one, which itself
    // refuses pixels of fewer than three bytes.
    if (bytes == 1) {
        stdGrayImage_ResizeConverter(src, &dst);
    } else {
        stdImage2432_ResizeConverter(src, &dst, 255);
    }
    *bplOut = bpl;
    return buf;
}

}  // namespace

extern "C" {

int GetRectCDImage(const CdImage *src, const CdRect *rect, CdImage *out) {
    return clampedCrop(src, rect, out, Source::Arena);
}

int GetRectCDmalloc(const CdImage *src, const CdRect *rect, CdImage *out) {
    // The pixels come from std::malloc here and not from the arena, so they have to be released
    // with std::free.
    return clampedCrop(src, rect, out, Source::Heap);
}

int GetRectCD8Image(const CdImage *src, const CdRect *rect, CdImage *out) {
    // Unlike the clamping crops, this one refuses a rectangle that reaches outside the image, and
    // it accepts one that is a single pixel wide or high.
    if (!usable(src) || !rect || !out || !fits(src, *rect)) return OCR_FAILED;
    out->width = rect->right - rect->left + 1;
    out->height = rect->bottom - rect->top + 1;
    return cropInto(src, out, {*rect, out->width, out->height, 0, 0, 8, true, Source::Arena});
}

int GetRectCDImage_withSp(const CdImage *src, const CdRect *rect, CdImage *out, int margin) {
    if (!usable(src) || !rect || !out || margin < 0 || !fits(src, *rect)) return OCR_FAILED;
    // The margin is added on both sides: 10 pixels with margin 4 give 18. The 2LL factor makes the
    // sum long long, so a huge margin is caught by the INT_MAX test instead of overflowing.
    long long w = rect->right - rect->left + 1 + 2LL * margin;
    long long h = rect->bottom - rect->top + 1 + 2LL * margin;
    if (w > INT_MAX || h > INT_MAX) return OCR_FAILED;
    out->width = static_cast<int>(w);
    out->height = static_cast<int>(h);
    if (w <= 1 || h <= 1) return OCR_FAILED;
    return cropInto(
        src, out,
        {*rect, out->width, out->height, margin, margin, src->bitsPerPixel, true, Source::Arena});
}

int GetRectCDImage_Exp(const CdImage *src, const CdRect *rect, CdImage *out, int extraX,
                       int extraY) {
    if (!usable(src) || !rect || !out || extraX < 0 || extraY < 0) return OCR_FAILED;
    CdRect c = clamped(src, rect);
    long long w = static_cast<long long>(c.right - c.left + 1) + extraX;
    long long h = static_cast<long long>(c.bottom - c.top + 1) + extraY;
    if (w > INT_MAX || h > INT_MAX) return OCR_FAILED;
    out->width = static_cast<int>(w);
    out->height = static_cast<int>(h);
    // The extra size can turn an inverted rectangle into a positive output size: a clamped width
    // of -20 plus 50 is 30. The clamped rectangle is therefore tested on its own as well.
    if (w <= 1 || h <= 1 || c.right < c.left || c.bottom < c.top) return OCR_FAILED;
    // The extra is a total for both sides, halved downwards: extraX 5 leaves 2 white columns on
    // the left and 3 on the right.
    return cropInto(src, out,
                    {c, out->width, out->height, extraX / 2, extraY / 2, src->bitsPerPixel, true,
                     Source::Arena});
}

int Get_RectImage(const CdImage *src, const CdRect *rect, CdImage *out) {
    if (!usable(src) || !rect || !out || !fits(src, *rect)) return OCR_FAILED;
    out->width = rect->right - rect->left + 1;
    out->height = rect->bottom - rect->top + 1;
    // The view shares src's pixels and differs only in its depth, so src's own header stays
    // unchanged.
    CdImage view = *src;
    if (src->bitsPerPixel != 24) view.bitsPerPixel = 8;
    return cropInto(
        &view, out,
        {*rect, out->width, out->height, 0, 0, view.bitsPerPixel, false, Source::ZeroedArena});
}

int SetRectCDImage(CdImage *dst, int x, int y, const CdImage *src) {
    if (!dst || !dst->pixels || !usable(src) || src->width < 2 || src->height < 2)
        return OCR_FAILED;
    const int bytes = dst->bitsPerPixel == 24 ? 3 : 1;
    // src has to fit completely at (x, y); nothing is clipped. The sums are done in long long so
    // that a large x or y cannot wrap round and pass.
    if (x < 0 || y < 0 || static_cast<long long>(x) + src->width > dst->width ||
        static_cast<long long>(y) + src->height > dst->height) {
        return OCR_FAILED;
    }
    for (int r = 0; r < src->height; ++r) {
        // Bytes are copied without conversion, using dst's pixel size for both images, so src must
        // have the same depth as dst.
        std::memcpy(dst->pixels + static_cast<long>(y + r) * dst->bytesPerLine +
                        static_cast<long>(x) * bytes,
                    src->pixels + static_cast<long>(r) * src->bytesPerLine,
                    static_cast<size_t>(src->width) * bytes);
    }
    return OCR_OK;
}

// This and Adjust_CDRectImage return 1 on success and 0 on failure, as reduceInPlace does.
int ReduceRectCDImage(CdImage *image, const CdRect *rect) { return reduceInPlace(image, rect); }
int Adjust_CDRectImage(CdImage *image, const CdRect *rect) { return reduceInPlace(image, rect); }

int stdCD24_CD8(const CdImage *src, CdImage *dst) {
    if (!usable(src) || !dst || !dst->pixels) return OCR_FAILED;
    if (src->bitsPerPixel == 8) {
        // Line lengths may differ, so only the shorter one is copied. dst's size is neither
        // checked nor set: the caller must provide at least src->height rows.
        const size_t row = static_cast<size_t>(std::min(src->bytesPerLine, dst->bytesPerLine));
        for (int y = 0; y < src->height; ++y) {
            std::memcpy(dst->pixels + static_cast<long>(y) * dst->bytesPerLine,
                        src->pixels + static_cast<long>(y) * src->bytesPerLine, row);
        }
        return OCR_OK;
    }
    if (src->bitsPerPixel != 24) return OCR_FAILED;
    for (int y = 0; y < src->height; ++y) {
        const unsigned char *s = src->pixels + static_cast<long>(y) * src->bytesPerLine;
        unsigned char *d = dst->pixels + static_cast<long>(y) * dst->bytesPerLine;
        for (int x = 0; x < src->width; ++x)
            d[x] = static_cast<unsigned char>((s[3 * x] + s[3 * x + 1] + s[3 * x + 2]) / 3);
    }
    return OCR_OK;
}

int stdImage2432_ResizeConverter(const CdImage *src, CdImage *dst, int fill) {
    RawImageResizingBit2432(src, dst, fill);
    return OCR_OK;
}

int RawImageResizingBit2432(const CdImage *src, CdImage *dst, int fill) {
    if (!usable(src) || !dst || !dst->pixels || dst->width <= 0 || dst->height <= 0)
        return OCR_FAILED;
    const int sb = bytesPerPixel(src->bitsPerPixel);
    const int db = bytesPerPixel(dst->bitsPerPixel);
    if (sb < 3 || db < 3) return OCR_FAILED;
    const bool enlarging = dst->height > src->height || dst->width > src->width;
    // Snap limits for the 12-bit fraction of a sample position. A fraction below lo or above hi is
    // close to one source pixel: within a quarter pixel when enlarging, an eighth otherwise.
    const int lo = enlarging ? 1024 : 512;
    const int hi = enlarging ? 3072 : 3584;
    // Source pixels per output pixel in 12-bit fixed point: X >> 12 is then the source column and
    // X & 4095 the fraction. Shrinking 300 columns to 200 gives 6144, so output column 3 reads at
    // 18432, which is column 4 plus 2048/4096.
    const long long stepX =
        static_cast<long long>(static_cast<double>(static_cast<float>(src->width)) * 4096.0 /
                               static_cast<double>(static_cast<float>(dst->width)));
    const long long stepY =
        static_cast<long long>(static_cast<double>(static_cast<float>(src->height)) * 4096.0 /
                               static_cast<double>(static_cast<float>(dst->height)));
    std::memset(dst->pixels, fill, static_cast<size_t>(dst->height) * dst->bytesPerLine);
    for (int k = 0; k < dst->height; ++k) {
        long long Y = k * stepY;
        long long yi = Y >> 12;
        int fy = static_cast<int>(Y & 4095);
        // Row yi + 1 is read as well, so yi must stay below the last row. Output rows that map to
        // the first or last source row are skipped and keep the fill value.
        if (!(yi > 0 && yi < src->height - 1)) continue;
        unsigned char *drow = dst->pixels + static_cast<long>(k) * dst->bytesPerLine;
        const unsigned char *r0 = src->pixels + yi * src->bytesPerLine;
        const unsigned char *r1 = r0 + src->bytesPerLine;
        for (int i = 1; i < dst->width; ++i) {
            long long X = i * stepX;
            long long xi = X >> 12;
            int fx = static_cast<int>(X & 4095);
            if (!(xi > 0 && xi < src->width - 1)) continue;
            // Only the three colour channels are computed; in a 32-bit output the fourth byte
            // keeps the fill value.
            for (int c = 0; c < 3; ++c) {
                int tl = r0[xi * sb + c], tr = r0[(xi + 1) * sb + c];
                int bl = r1[xi * sb + c], br = r1[(xi + 1) * sb + c];
                int top, bottom;
                // Near a darker left pixel its value is taken unblended. Enlarging 100 columns to
                // 800, output column 9 has fraction 512; with tl 40 and tr 200 the result is 40,
                // where blending would give 60. The upper pair decides the choice for both rows.
                if (fx < lo && tl < tr) {
                    top = tl;
                    bottom = bl;
                } else if (fx > hi && tr < tl) {
                    top = tr;
                    bottom = br;
                } else {
                    // The two weights add up to 4096, so the shifted result stays between the two
                    // inputs and fits a byte.
                    top = (tl * (4096 - fx) + tr * fx) >> 12;
                    bottom = (bl * (4096 - fx) + br * fx) >> 12;
                }
                int v;
                // The same rule applied vertically to the two row values: the darker one wins when
                // the sample lies close to it, otherwise they are blended.
                if (top < bottom && fy < lo) {
                    v = top;
                } else if (top > bottom && fy > hi) {
                    v = bottom;
                } else {
                    v = (top * (4096 - fy) + bottom * fy) >> 12;
                }
                drow[static_cast<long>(i) * db + c] = static_cast<unsigned char>(v);
            }
        }
    }
    // Output row 0 always maps to source row 0 and was skipped above, so it repeats row 1.
    if (dst->height > 1)
        std::memcpy(dst->pixels, dst->pixels + dst->bytesPerLine,
                    static_cast<size_t>(dst->bytesPerLine));
    // Column 0 was left out of the loop. It is copied from column 1 after the row copy, so row 0
    // gets its corner too.
    if (dst->width > 1) {
        for (int k = 0; k < dst->height; ++k) {
            unsigned char *row = dst->pixels + static_cast<long>(k) * dst->bytesPerLine;
            std::memcpy(row, row + db, static_cast<size_t>(db));
        }
    }
    return OCR_OK;
}

int CD2CD_Resizing(const CdImage *src, CdImage *out, float fx, float fy) {
    if (!usable(src) || !out) return OCR_FAILED;
    // At factor 1 in both directions the result is still a fresh buffer, an exact copy with src's
    // line length, so out never shares pixels with src.
    if (fx == 1.0f && fy == 1.0f) {
        long long total = static_cast<long long>(src->height) * src->bytesPerLine;
        if (total > INT_MAX) return OCR_FAILED;
        auto *buf = static_cast<unsigned char *>(Mallok(static_cast<int>(total)));
        if (!buf) return OCR_FAILED;
        std::memcpy(buf, src->pixels, static_cast<size_t>(total));
        *out = *src;
        out->pixels = buf;
        return OCR_OK;
    }
    long long nw = scaled(src->width, fx);
    long long nh = scaled(src->height, fy);
    if (nw < 0 || nh < 0) return OCR_FAILED;
    // A side that truncates to 0 becomes 1 pixel here, for example 10 at 0.05; CD_Resizing fails
    // in that case.
    nw = std::max<long long>(nw, 1);
    nh = std::max<long long>(nh, 1);
    long long bpl = 0;
    unsigned char *buf = resizeToBuffer(src, nw, nh, &bpl, bytesPerPixel(src->bitsPerPixel) == 1);
    if (!buf) return OCR_FAILED;
    out->pixels = buf;
    out->bytesPerLine = static_cast<int>(bpl);
    out->width = static_cast<int>(nw);
    out->height = static_cast<int>(nh);
    out->bitsPerPixel = src->bitsPerPixel;
    out->reserved = src->reserved;
    return OCR_OK;
}

int CD_Resizing(CdImage *image, float fx, float fy) {
    if (!usable(image)) return OCR_FAILED;
    if (fx == 1.0f && fy == 1.0f) return OCR_OK;
    long long nw = scaled(image->width, fx);
    long long nh = scaled(image->height, fy);
    if (nw <= 0 || nh <= 0) return OCR_FAILED;
    long long bpl = 0;
    unsigned char *buf = resizeToBuffer(image, nw, nh, &bpl, true);
    if (!buf) return OCR_FAILED;
    // When neither side grows, the result is copied back and the image keeps its pixel address, so
    // only the temporary buffer is released. bpl * nh leaves out the padding bytes.
    if (fx <= 1.0f && fy <= 1.0f) {
        std::memcpy(image->pixels, buf, static_cast<size_t>(bpl * nh));
        Mpree(buf);
    } else {
        // When a side grows, the old pixels are handed to Mpree and the image takes over the new
        // buffer. They must therefore be a block Mpree accepts, unlike those from GetRectCDmalloc,
        // and other pointers to them become invalid.
        Mpree(image->pixels);
        image->pixels = buf;
    }
    image->bytesPerLine = static_cast<int>(bpl);
    image->width = static_cast<int>(nw);
    image->height = static_cast<int>(nh);
    return OCR_OK;
}

}  // extern "C"
