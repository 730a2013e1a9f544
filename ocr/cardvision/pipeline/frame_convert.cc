// Camera-frame conversion and the overlay routines (see frame_convert.h).
#include "ocr/cardvision/pipeline/frame_convert.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "ocr/cardvision/analysis/image_util.h"
#include "ocr/cardvision/analysis/pipeline_hooks.h"

namespace {

constexpr int kMax18 = 0x3FFFF;

struct Rgb18 {
    int r, g, b;
};

// The chroma terms that a pair of pixels shares: what v and u (less 128) add to R, G and B.
struct ChromaAdd {
    int r, g, b;
};

inline ChromaAdd chromaAdd(int u, int v) { return {1634 * v, -833 * v - 400 * u, 2066 * u}; }

// R, G and B of a pixel from its luma and its pair's chroma terms, before the final shift by 10,
// each clamped to 18 bits.
inline Rgb18 withChroma(int y, const ChromaAdd &c) {
    const int yy = std::max(y - 16, 0) * 1192;
    return {std::clamp(yy + c.r, 0, kMax18), std::clamp(yy + c.g, 0, kMax18),
            std::clamp(yy + c.b, 0, kMax18)};
}

inline Rgb18 bt601(int y, int u, int v) { return withChroma(y, chromaAdd(u, v)); }

// One opaque pixel from its luma and the chroma terms of its pair.
inline uint32_t argbPixel(int luma, const ChromaAdd &c) {
    const Rgb18 p = withChroma(luma, c);
    return 0xFF000000u | static_cast<uint32_t>(p.r >> 10) << 16 |
           static_cast<uint32_t>(p.g >> 10) << 8 | static_cast<uint32_t>(p.b >> 10);
}

#ifdef __SSE2__
// Sixteen pixels of two rows that share their chroma row (eight chroma pairs), in 16-bit lanes,
// with exactly the plain path's result. A channel is floor((1192 L + C) / 1024) clamped to 0..255,
// where L is luma minus 16 (floored at 0) and C the pair's chroma term. As 1192 = 8 x 149, that is
// floor((149 L + floor(C / 8)) / 128); blue's C = 2066 u is first split into 2048 u, which adds
// exactly 2 u, and 18 u. The sums are taken 32768 below their value, so that they fit 16 bits, with
// signed saturation: a sum that saturates was below 0, whose channel is 0 either way (for blue too,
// since only a negative u takes it there). The pack to bytes clamps to 0..255.
struct ChromaTerms {
    __m128i eighth[3][2];  // floor(C / 8) per channel (R, G, B) and per half of the sixteen pixels
    __m128i blueBase[2];   // 2 u + 256, the part of blue added after the division
};

inline __m128i coefficients(int16_t forV, int16_t forU) {
    return _mm_set1_epi32(
        static_cast<int>(static_cast<uint32_t>(static_cast<uint16_t>(forV)) |
                         static_cast<uint32_t>(static_cast<uint16_t>(forU)) << 16));
}

// Eight 32-bit pair values as sixteen 16-bit pixel values, each pair's value twice.
inline void perPixel(__m128i low4, __m128i high4, __m128i *out) {
    const __m128i pairs = _mm_packs_epi32(low4, high4);
    out[0] = _mm_unpacklo_epi16(pairs, pairs);
    out[1] = _mm_unpackhi_epi16(pairs, pairs);
}

inline ChromaTerms chromaTerms(const unsigned char *c) {
    const __m128i zero = _mm_setzero_si128(), bias = _mm_set1_epi16(128);
    const __m128i c8 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(c));
    // (v, u) pairs minus 128, one 32-bit lane per pair: pairs 0 to 3, then 4 to 7.
    const __m128i vu[2] = {_mm_sub_epi16(_mm_unpacklo_epi8(c8, zero), bias),
                           _mm_sub_epi16(_mm_unpackhi_epi8(c8, zero), bias)};
    const __m128i coef[3] = {coefficients(1634, 0), coefficients(-833, -400), coefficients(0, 18)};
    ChromaTerms t;
    for (int ch = 0; ch < 3; ++ch)
        perPixel(_mm_srai_epi32(_mm_madd_epi16(vu[0], coef[ch]), 3),
                 _mm_srai_epi32(_mm_madd_epi16(vu[1], coef[ch]), 3), t.eighth[ch]);
    const __m128i twoU = coefficients(0, 2), base = _mm_set1_epi32(256);
    perPixel(_mm_add_epi32(_mm_madd_epi16(vu[0], twoU), base),
             _mm_add_epi32(_mm_madd_epi16(vu[1], twoU), base), t.blueBase);
    return t;
}

inline void convert16(const unsigned char *y, const ChromaTerms &t, uint32_t *out) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i l8 =
        _mm_subs_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(y)), _mm_set1_epi8(16));
    const __m128i base = _mm_set1_epi16(256);
    __m128i channel[3][2];
    for (int h = 0; h < 2; ++h) {
        const __m128i l = h ? _mm_unpackhi_epi8(l8, zero) : _mm_unpacklo_epi8(l8, zero);
        // 149 L - 32768 (L < 240, so 149 L < 65536 and the wrap-around of the 16-bit lanes leaves
        // it exact).
        const __m128i luma = _mm_add_epi16(_mm_mullo_epi16(l, _mm_set1_epi16(149)),
                                           _mm_set1_epi16(static_cast<int16_t>(0x8000)));
        for (int ch = 0; ch < 3; ++ch)
            channel[ch][h] = _mm_add_epi16(_mm_srai_epi16(_mm_adds_epi16(luma, t.eighth[ch][h]), 7),
                                           ch == 2 ? t.blueBase[h] : base);
    }
    const __m128i r8 = _mm_packus_epi16(channel[0][0], channel[0][1]);
    const __m128i g8 = _mm_packus_epi16(channel[1][0], channel[1][1]);
    const __m128i b8 = _mm_packus_epi16(channel[2][0], channel[2][1]);
    const __m128i opaque = _mm_set1_epi8(static_cast<char>(0xFF));
    const __m128i bg[2] = {_mm_unpacklo_epi8(b8, g8), _mm_unpackhi_epi8(b8, g8)};
    const __m128i ra[2] = {_mm_unpacklo_epi8(r8, opaque), _mm_unpackhi_epi8(r8, opaque)};
    auto *o = reinterpret_cast<__m128i *>(out);
    for (int h = 0; h < 2; ++h) {
        _mm_storeu_si128(o + 2 * h, _mm_unpacklo_epi16(bg[h], ra[h]));
        _mm_storeu_si128(o + 2 * h + 1, _mm_unpackhi_epi16(bg[h], ra[h]));
    }
}
#endif

// One or two rows of Yuv420Data32 over one chroma row (second is null for a last odd row), a pair
// of pixels per chroma pair (the last pixel of an odd-width row takes the pair starting at its own
// column): sixteen pixels at a time where SSE2 is there, the rest one pair at a time.
void convertRows(const unsigned char *__restrict y0, const unsigned char *__restrict y1,
                 const unsigned char *__restrict c, uint32_t *__restrict o0,
                 uint32_t *__restrict o1, int width) {
    int k = 0;
#ifdef __SSE2__
    for (; k + 16 <= width; k += 16) {
        const ChromaTerms t = chromaTerms(c + k);
        convert16(y0 + k, t, o0 + k);
        if (y1) convert16(y1 + k, t, o1 + k);
    }
#endif
    for (; k < width; k += 2) {
        const ChromaAdd t = chromaAdd(c[k + 1] - 128, c[k] - 128);
        const bool pair = k + 1 < width;
        o0[k] = argbPixel(y0[k], t);
        if (pair) o0[k + 1] = argbPixel(y0[k + 1], t);
        if (!y1) continue;
        o1[k] = argbPixel(y1[k], t);
        if (pair) o1[k + 1] = argbPixel(y1[k + 1], t);
    }
}

bool frameOk(const unsigned char *nv21, int width, int height) {
    return nv21 && width > 0 && height > 0;
}

// A 32-bit image whose pixels lie inside its rows.
bool image32(const CdImage *im) { return cdimg::usable(im, 4) && im->bitsPerPixel == 32; }
bool image8(const CdImage *im) { return cdimg::usable(im, 1) && im->bitsPerPixel == 8; }

inline unsigned char *pixel(const CdImage *im, int x, int y, int bytes) {
    return im->pixels + static_cast<long long>(y) * im->bytesPerLine +
           static_cast<long long>(x) * bytes;
}

inline bool inside(const CdImage *im, long long x, long long y) {
    return x >= 0 && y >= 0 && x < im->width && y < im->height;
}

inline void put32(const CdImage *im, long long x, long long y, uint32_t v) {
    if (!inside(im, x, y)) return;
    unsigned char *p = pixel(im, static_cast<int>(x), static_cast<int>(y), 4);
    p[0] = v & 0xFF;
    p[1] = (v >> 8) & 0xFF;
    p[2] = (v >> 16) & 0xFF;
    p[3] = v >> 24;
}

inline void putAlpha(const CdImage *im, long long x, long long y, int alpha) {
    if (inside(im, x, y))
        pixel(im, static_cast<int>(x), static_cast<int>(y), 4)[3] =
            static_cast<unsigned char>(alpha);
}

// The part of rect that lies inside [0, w) x [0, h), or false when none does.
bool clip(const CdRect &r, int w, int h, CdRect *out) {
    CdRect c{std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, w - 1),
             std::min(r.bottom, h - 1)};
    if (c.left > c.right || c.top > c.bottom) return false;
    *out = c;
    return true;
}

// Frame two pixels wide: columns left, left + 1, right - 1, right; rows rowsOf(rect).
template <typename Put>
void frame2(const CdImage *im, const CdRect &r, const long long rows[4], Put put) {
    const long long cols[4] = {r.left, r.left + 1LL, r.right - 1LL, r.right};
    long long top = std::max<long long>(r.top, 0),
              bottom = std::min<long long>(r.bottom, im->height - 1);
    for (long long c : cols)
        if (c >= 0 && c < im->width)
            for (long long y = top; y <= bottom; ++y) put(c, y);
    long long left = std::max<long long>(r.left, 0),
              right = std::min<long long>(r.right, im->width - 1);
    for (int k = 0; k < 4; ++k)
        if (rows[k] >= 0 && rows[k] < im->height)
            for (long long x = left; x <= right; ++x) put(x, rows[k]);
}

void copyColour(const CdImage *src, const CdRect *rect, CdImage *dst, const int *origin,
                bool keepBlack) {
    if (!rect || !origin || !image32(dst)) return;
    int p = src && src->bitsPerPixel == 24 ? 3 : src && src->bitsPerPixel == 32 ? 4 : 0;
    if (!p || !cdimg::usable(src, p)) return;
    CdRect r;
    if (!clip(*rect, src->width, src->height, &r)) return;
    for (int y = r.top; y <= r.bottom; ++y) {
        long long ty = static_cast<long long>(origin[1]) + (y - rect->top);
        for (int x = r.left; x <= r.right; ++x) {
            long long tx = static_cast<long long>(origin[0]) + (x - rect->left);
            if (!inside(dst, tx, ty)) continue;
            const unsigned char *s = pixel(src, x, y, p);
            unsigned char *d = pixel(dst, static_cast<int>(tx), static_cast<int>(ty), 4);
            if (p == 4) {
                std::memcpy(d, s, 4);
            } else if (!keepBlack && s[0] == 0 && s[1] == 0 && s[2] == 0) {
                d[3] = 0;
            } else {
                d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 255;
            }
        }
    }
}

}  // namespace

extern "C" {

void Yuv420Data32(int *out, const unsigned char *nv21, int width, int height) {
    if (!out || !frameOk(nv21, width, height)) return;
    const long long luma = static_cast<long long>(width) * height;
    uint32_t *o = reinterpret_cast<uint32_t *>(out);
    for (int i = 0; i < height; i += 2) {
        const long long row = static_cast<long long>(i) * width;
        const bool two = i + 1 < height;
        convertRows(nv21 + row, two ? nv21 + row + width : nullptr,
                    nv21 + luma + static_cast<long long>(width) * (i / 2), o + row,
                    two ? o + row + width : nullptr, width);
    }
}

void Yuv420DataCD8_rect(CdImage *image, const CdRect *rect, const unsigned char *nv21, int width,
                        int height) {
    if (!image8(image) || !rect || !frameOk(nv21, width, height)) return;
    CdRect r;
    if (!clip(*rect, width, height, &r)) return;
    const long long luma = static_cast<long long>(width) * height;
    for (int i = r.top; i <= r.bottom; ++i) {
        const unsigned char *c = nv21 + luma + static_cast<long long>(width) * (i / 2);
        long long ty = static_cast<long long>(i) - rect->top;
        for (int j = r.left; j <= r.right; ++j) {
            long long tx = static_cast<long long>(j) - rect->left;
            if (!inside(image, tx, ty)) continue;
            int even = j & ~1;
            Rgb18 p = bt601(nv21[static_cast<long long>(i) * width + j], c[even + 1] - 128,
                            c[even] - 128);
            *pixel(image, static_cast<int>(tx), static_cast<int>(ty), 1) =
                static_cast<unsigned char>(((p.r + p.g + p.b) / 3) >> 10);
        }
    }
}

void cd32BoxDisplay(CdImage *image, const CdRect *rect, unsigned int value) {
    if (!image32(image) || !rect) return;
    const long long rows[4] = {rect->top, rect->top + 1LL, rect->bottom - 1LL, rect->bottom};
    frame2(image, *rect, rows, [&](long long x, long long y) { put32(image, x, y, value); });
}

void cd32BoxDimAlpha(CdImage *image, const CdRect *rect, int alpha) {
    if (!image32(image) || !rect) return;
    // The lower bar lies on rows bottom and bottom + 1; a row outside the image is skipped.
    const long long rows[4] = {rect->top, rect->top + 1LL, rect->bottom, rect->bottom + 1LL};
    frame2(image, *rect, rows, [&](long long x, long long y) { putAlpha(image, x, y, alpha); });
}

void cd32FontDisplay(CdImage *image, int x, int y, const CdImage *glyph, unsigned int value,
                     int mode) {
    if (!image32(image) || !image8(glyph)) return;
    long long gw = glyph->width, gh = glyph->height;
    if (x + gw >= image->width - 4LL) gw = image->width - static_cast<long long>(x) - 5;
    if (y + gh >= image->height - 1LL) gh = image->height - static_cast<long long>(y) - 2;
    for (long long gy = 0; gy < gh; ++gy) {
        for (long long gx = 0; gx < gw; ++gx) {
            if (*pixel(glyph, static_cast<int>(gx), static_cast<int>(gy), 1) == 255) continue;
            long long tx = x + gx, ty = y + gy;
            if (!inside(image, tx, ty)) continue;
            unsigned char *p = pixel(image, static_cast<int>(tx), static_cast<int>(ty), 4);
            if (mode == 100) {
                p[0] = static_cast<unsigned char>(~p[0]);
                p[1] = static_cast<unsigned char>(~p[1]);
                p[2] = static_cast<unsigned char>(~p[2]);
                p[3] = 255;
            } else {
                put32(image, tx, ty, value);
            }
        }
    }
}

void cd32IconDisplay(CdImage *image, int x, int y, const CdImage *icon, int alpha, int kind) {
    if (!image32(image) || !image8(icon)) return;
    static const unsigned char kColours[3][3] = {{200, 190, 160}, {80, 120, 250}, {200, 160, 80}};
    const unsigned char *bgr = kColours[kind == 0 ? 0 : kind == 100 ? 1 : 2];
    long long iw = icon->width, ih = icon->height;
    if (x + iw >= image->width) iw = image->width - static_cast<long long>(x) - 1;
    if (y + ih >= image->height) ih = image->height - static_cast<long long>(y) - 1;
    for (long long iy = 0; iy < ih; ++iy) {
        for (long long ix = 0; ix < iw; ++ix) {
            if (*pixel(icon, static_cast<int>(ix), static_cast<int>(iy), 1) <= 64) continue;
            long long tx = x + ix, ty = y + iy;
            if (!inside(image, tx, ty)) continue;
            unsigned char *p = pixel(image, static_cast<int>(tx), static_cast<int>(ty), 4);
            p[0] = bgr[0], p[1] = bgr[1], p[2] = bgr[2];
            p[3] = static_cast<unsigned char>(alpha);
        }
    }
}

void copyCD8CD32(const CdImage *marks, const CdRect *rect, CdImage *image, const int *origin) {
    if (!image8(marks) || !rect || !origin || !image32(image)) return;
    CdRect r;
    if (!clip(*rect, marks->width, marks->height, &r)) return;
    const bool still = mProcessStatus >= 3;
    for (int y = r.top; y <= r.bottom; ++y) {
        long long ty = static_cast<long long>(origin[1]) + (y - rect->top);
        for (int x = r.left; x <= r.right; ++x) {
            int m = *pixel(marks, x, y, 1);
            long long tx = static_cast<long long>(origin[0]) + (x - rect->left);
            if (m < 1 || m > 3 || !inside(image, tx, ty)) continue;
            unsigned char *p = pixel(image, static_cast<int>(tx), static_cast<int>(ty), 4);
            if (!still) {
                p[0] = 0, p[1] = 0, p[2] = 255, p[3] = 128;
                continue;
            }
            for (int k = 0; k < 3; ++k) {
                if (m == 1) p[k] = static_cast<unsigned char>(p[k] / 2);
                if (m == 2) p[k] = static_cast<unsigned char>(p[k] + (255 - p[k]) / 2);
            }
            if (m == 3) p[0] = 255, p[1] = 240, p[2] = 0;
            p[3] = 255;
        }
    }
}

void cdDimBoxCD32(CdImage *image, const CdRect *rect, int alpha) {
    if (!image32(image) || !rect) return;
    const int w = image->width, h = image->height;
    for (long long y = 1; y < std::min<long long>(rect->top, h); ++y)
        for (int x = 0; x < w; ++x) putAlpha(image, x, y, alpha);
    for (long long y = std::max<long long>(rect->bottom, 0); y <= h - 2; ++y)
        for (int x = 0; x < w; ++x) putAlpha(image, x, y, alpha);
    for (long long y = std::max<long long>(rect->top, 0);
         y <= std::min<long long>(rect->bottom - 1LL, h - 1); ++y) {
        for (long long x = 0; x < std::min<long long>(rect->left, w); ++x)
            putAlpha(image, x, y, alpha);
        for (long long x = std::max<long long>(rect->right, 0); x < w; ++x)
            putAlpha(image, x, y, alpha);
    }
}

void cd32_AlphaProcessing(CdImage *image) {
    if (!image32(image)) return;
    for (int y = 0; y < image->height; ++y) {
        unsigned char *p = pixel(image, 0, y, 4);
        for (int x = 0; x < image->width; ++x, p += 4) {
            for (int k = 0; k < 3; ++k) {
                if (p[3] == 128)
                    p[k] = static_cast<unsigned char>((p[k] * 3) >> 2);
                else if (p[3] == 64)
                    p[k] = static_cast<unsigned char>(p[k] >> 1);
                else if (p[3] == 32)
                    p[k] = static_cast<unsigned char>(p[k] >> 2);
            }
        }
    }
}

void copyCD24CD32_all(const CdImage *src, const CdRect *rect, CdImage *dst, const int *origin) {
    copyColour(src, rect, dst, origin, true);
}

void copyCD24CD32(const CdImage *src, const CdRect *rect, CdImage *dst, const int *origin) {
    copyColour(src, rect, dst, origin, false);
}

void copyRectCDsCDi(const CdImage *src, const CdRect *rect, CdImage *dst) {
    if (!image32(src) || !rect || !image32(dst)) return;
    CdRect r;
    if (!clip(*rect, src->width, src->height, &r)) return;
    const long long n = std::min<long long>(r.right - r.left + 1LL, dst->width);
    for (int y = r.top; y <= r.bottom; ++y) {
        long long ty = static_cast<long long>(y) - rect->top;
        if (ty < 0 || ty >= dst->height) continue;
        std::memcpy(pixel(dst, 0, static_cast<int>(ty), 4), pixel(src, r.left, y, 4),
                    static_cast<size_t>(n) * 4);
    }
}

void MarkTestProcessing() {}

}  // extern "C"
