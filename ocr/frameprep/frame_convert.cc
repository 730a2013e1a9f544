// Camera preview frame conversions: packed pixels to gray, and gray or RGB565 crops of an NV21
// frame. The colour maths is integer BT.601 with 10 fraction bits, the same constants the card
// reader uses for its own preview road, so both libraries see the same colours for a frame.
#include "ocr/frameprep/frame_convert.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace {

// Gray weights (10 fraction bits) and the BT.601 chroma constants.
constexpr int kGrayR = 306;
constexpr int kGrayG = 601;
constexpr int kGrayB = 117;

constexpr int kLumaOffset = 16;
constexpr int kLumaFactor = 1192;
constexpr int kVtoR = 1634;
constexpr int kVtoG = 833;
constexpr int kUtoG = 400;
constexpr int kUtoB = 2066;
constexpr int kChannelMax = 0x3FFFF;  // 18 bits before the final shift

inline int clampChannel(int v) { return std::clamp(v, 0, kChannelMax); }

// One pixel of luma y with centred chroma u, v to RGB565: red 5 bits, green 6, blue 5.
inline uint16_t yuvToRgb565(int y, int u, int v) {
    const int luma = std::max(y - kLumaOffset, 0) * kLumaFactor;
    const int r = clampChannel(luma + kVtoR * v);
    const int g = clampChannel(luma - kVtoG * v - kUtoG * u);
    const int b = clampChannel(luma + kUtoB * u);
    return static_cast<uint16_t>((r >> 13) << 11 | (g >> 12) << 5 | (b >> 13));
}

}  // namespace

extern "C" {

void glyphRGB565toGRAY(const uint8_t *src, uint8_t *dst, int count) {
    for (int i = 0; i < count; i++) {
        const int lo = src[2 * static_cast<ptrdiff_t>(i)];
        const int hi = src[2 * static_cast<ptrdiff_t>(i) + 1];
        // The channels are widened by shifting only, so white comes out at 250, not 255.
        const int b8 = (lo & 0x1F) << 3;
        const int g8 = ((hi & 7) << 3 | lo >> 5) << 2;
        const int r8 = (hi >> 3) << 3;
        dst[i] = static_cast<uint8_t>((kGrayB * b8 + kGrayG * g8 + kGrayR * r8) >> 10);
    }
}

void glyphRGB8888toGRAY(const uint8_t *src, uint8_t *dst, int count) {
    for (int i = 0; i < count; i++) {
        const uint8_t *p = src + 4 * static_cast<ptrdiff_t>(i);
        dst[i] = static_cast<uint8_t>((kGrayR * p[0] + kGrayG * p[1] + kGrayB * p[2]) >> 10);
    }
}

void glyphYUYVtoGRAY(const uint8_t *src, uint8_t *dst, int count) {
    for (int i = 0; i < count; i++) dst[i] = src[2 * static_cast<ptrdiff_t>(i)];
}

void glyphUYVYtoGRAY(const uint8_t *src, uint8_t *dst, int count) {
    for (int i = 0; i < count; i++) dst[i] = src[2 * static_cast<ptrdiff_t>(i) + 1];
}

void glyphYUV422SPtoGRAY(const uint8_t *src, uint8_t *dst, int stride, int left, int top, int right,
                         int bottom) {
    if (right <= left || bottom <= top) return;
    const size_t row_bytes = static_cast<size_t>(right - left);
    if (row_bytes == static_cast<size_t>(stride)) {  // rows back to back: one block
        std::memcpy(dst, src + static_cast<ptrdiff_t>(top) * stride + left,
                    row_bytes * static_cast<size_t>(bottom - top));
        return;
    }
    for (int y = top; y < bottom; y++) {
        std::memcpy(dst, src + static_cast<ptrdiff_t>(y) * stride + left, row_bytes);
        dst += row_bytes;
    }
}

void glyphYUV422SPtoRGB565(const uint8_t *src, int frameSize, uint8_t *dst, int stride, int left,
                           int top, int right, int bottom) {
    const ptrdiff_t chroma_plane = static_cast<ptrdiff_t>(frameSize / 3) * 2;
    for (int y = top; y < bottom; y++) {
        const uint8_t *luma = src + static_cast<ptrdiff_t>(y) * stride;
        const uint8_t *chroma =
            src + chroma_plane + static_cast<ptrdiff_t>(stride) * (y / 2) + left;
        // The crop starts on an even column, so columns go in pairs that share one chroma pair
        // (V, then U); an odd width leaves a last column that reads a pair of its own.
        int x = left;
        for (; x + 1 < right; x += 2, chroma += 2, dst += 4) {
            const int v = chroma[0] - 128;
            const int u = chroma[1] - 128;
            const uint16_t p0 = yuvToRgb565(luma[x], u, v);
            const uint16_t p1 = yuvToRgb565(luma[x + 1], u, v);
            dst[0] = static_cast<uint8_t>(p0 & 0xFF);
            dst[1] = static_cast<uint8_t>(p0 >> 8);
            dst[2] = static_cast<uint8_t>(p1 & 0xFF);
            dst[3] = static_cast<uint8_t>(p1 >> 8);
        }
        if (x < right) {
            const uint16_t p = yuvToRgb565(luma[x], chroma[1] - 128, chroma[0] - 128);
            dst[0] = static_cast<uint8_t>(p & 0xFF);
            dst[1] = static_cast<uint8_t>(p >> 8);
            dst += 2;
        }
    }
}

unsigned char *GetUV(unsigned char *base, int x, int y, int w, int h) {
    const ptrdiff_t offset =
        static_cast<ptrdiff_t>(w) * h + static_cast<ptrdiff_t>(w / 2) * (y & ~1) + (x & ~1);
    return base + offset;
}

}  // extern "C"
