// Picture-to-texel conversion: the row walk from the last stored row up, the per-pixel readers
// of each bit count, the 16-bit and 32-bit texel writers and the once-only palette rewrite.
#include "content/gl/gl_texels.h"

#include <GLES/gl.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <cstring>
#include <new>

#include "content/stage/pz_cast.h"

namespace {

// Ready 16-bit texel kinds; every other kind of 2 or more holds ready 32-bit texels.
bool isReady16(int32_t kind) { return kind == 113 || kind == 114 || kind == 130; }

bool supportedBits(int bits) {
    return bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 24 || bits == 32;
}

uint32_t swapRedBlue(uint32_t c) { return (c & 0xFF00FF00u) | (c & 0xFF) << 16 | (c >> 16 & 0xFF); }

// One source row's reader: pixel x of a row of Bits bits, as a palette entry for bit counts up
// to 8 (0 past the palette), 0x00RRGGBB for 24 bits and 0xAARRGGBB for 32. The bit count is a
// template argument so that each conversion loop is compiled for one pixel size.
struct Palette {
    const uint8_t *entries;
    uint32_t count;

    uint32_t entry(uint32_t index) const {
        if (index >= count) return 0;
        const uint8_t *e = entries + static_cast<size_t>(index) * 4;
        return uint32_t{e[0]} | uint32_t{e[1]} << 8 | uint32_t{e[2]} << 16 | uint32_t{e[3]} << 24;
    }
};

template <int Bits>
uint32_t readPixel(const Palette &palette, const uint8_t *row, int x) {
    if constexpr (Bits == 24) {
        const uint8_t *p = row + static_cast<size_t>(x) * 3;
        return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
    } else if constexpr (Bits == 32) {
        const uint8_t *p = row + static_cast<size_t>(x) * 4;
        return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
    } else {
        constexpr int perByte = 8 / Bits;
        const uint8_t byte = row[x / perByte];
        const int shift = 8 - Bits * (x % perByte + 1);  // most significant pixel first
        return palette.entry(byte >> shift & ((1u << Bits) - 1));
    }
}

// The walk over the source rows from the last stored one up, so that the first texel row is the
// picture's top row.
struct Rows {
    const uint8_t *pixels;
    int width;
    int height;
    int64_t stride;
    const uint8_t *source(int y) const { return pixels + (height - 1 - y) * stride; }
};

template <int Bits>
void convert16(const Rows &rows, const GLPicture &pic, const Palette &palette, uint16_t *out) {
    const bool keyed = pic.keyed;  // locals: the stores below could otherwise alias them
    const uint32_t key = pic.keyColour;
    for (int y = 0; y < rows.height; ++y) {
        const uint8_t *row = rows.source(y);
        uint16_t *dst = out + static_cast<size_t>(y) * rows.width;
        for (int x = 0; x < rows.width; ++x) {
            const uint32_t c = readPixel<Bits>(palette, row, x);
            if constexpr (Bits == 32)
                dst[x] = Pix8888to4444(c);
            else
                dst[x] = keyed && c == key ? 0 : Pix888to5551(c);
        }
    }
}

template <int Bits>
void convert32(const Rows &rows, const GLPicture &pic, const Palette &palette, uint32_t *out) {
    const bool keyed = pic.keyed;
    const uint32_t key = pic.keyColour;
    for (int y = 0; y < rows.height; ++y) {
        const uint8_t *row = rows.source(y);
        uint32_t *dst = out + static_cast<size_t>(y) * rows.width;
        for (int x = 0; x < rows.width; ++x) {
            uint32_t c = readPixel<Bits>(palette, row, x);
            if constexpr (Bits == 24) {
                c = swapRedBlue(c);
                if (!(keyed && c == key)) c |= 0xFF000000u;
            } else if constexpr (Bits == 32) {
                c = swapRedBlue(c);
            }
            // Little-endian words of 0xAABBGGRR are R, G, B, A bytes in memory.
            dst[x] = c;
        }
    }
}

// Rows of 24-bit pixels without a key, byte by byte: the common photo case, kept free of
// branches so that the compiler can vectorise it.
// 0x00RRGGBB (B, G, R bytes read little-endian) to the word of the bytes R, G, B, 0xFF.
inline uint32_t bgrToRgba(uint32_t p) {
    return (p & 0xFF) << 16 | (p & 0xFF00) | (p >> 16 & 0xFF) | 0xFF000000u;
}

#if defined(__x86_64__) || defined(__i386__)
// Four pixels per byte shuffle: 16 bytes are loaded for the 12 used, so the caller stops while
// at least six pixels remain, which keeps every load inside the row. Answers the pixels done.
__attribute__((target("ssse3"))) int rgb24ToRgbaShuffled(const uint8_t *p, uint32_t *o, int width) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    int x = 0;
    for (; x + 6 <= width; x += 4, p += 12) {
        const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o + x),
                         _mm_or_si128(_mm_shuffle_epi8(in, order), alpha));
    }
    return x;
}

// The same for 5-5-5-1 texels: each 0x00RRGGBB lane becomes its texel, and the low halves of
// the four lanes are gathered into 8 bytes.
__attribute__((target("ssse3"))) int rgb24To5551Shuffled(const uint8_t *p, uint16_t *o, int width) {
    const __m128i order = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i low = _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i red = _mm_set1_epi32(0xF80000), green = _mm_set1_epi32(0xF800);
    const __m128i blue = _mm_set1_epi32(0xF8), one = _mm_set1_epi32(1);
    int x = 0;
    for (; x + 6 <= width; x += 4, p += 12) {
        const __m128i px =
            _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), order);
        __m128i t = _mm_srli_epi32(_mm_and_si128(px, red), 8);
        t = _mm_or_si128(t, _mm_srli_epi32(_mm_and_si128(px, green), 5));
        t = _mm_or_si128(t, _mm_srli_epi32(_mm_and_si128(px, blue), 2));
        t = _mm_or_si128(t, one);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(o + x), _mm_shuffle_epi8(t, low));
    }
    return x;
}

bool haveSsse3() {
    static const bool have = __builtin_cpu_supports("ssse3");
    return have;
}
#endif

void rgb24ToRgba(const Rows &rows, uint8_t *out) {
    for (int y = 0; y < rows.height; ++y) {
        const uint8_t *p = rows.source(y);
        uint32_t *o = reinterpret_cast<uint32_t *>(out) + static_cast<size_t>(y) * rows.width;
        int x = 0;
#if defined(__x86_64__) || defined(__i386__)
        if (haveSsse3()) {
            x = rgb24ToRgbaShuffled(p, o, rows.width);
            p += static_cast<size_t>(x) * 3;
        }
#endif
        // Four pixels from three little-endian words (12 bytes, all inside the row).
        for (; x + 4 <= rows.width; x += 4, p += 12) {
            uint32_t w[3];
            std::memcpy(w, p, 12);
            const uint32_t four[4] = {bgrToRgba(w[0]), bgrToRgba(w[0] >> 24 | w[1] << 8),
                                      bgrToRgba(w[1] >> 16 | w[2] << 16), bgrToRgba(w[2] >> 8)};
            std::memcpy(o + x, four, 16);
        }
        for (; x < rows.width; ++x, p += 3) {
            const uint32_t rgba =
                bgrToRgba(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16);
            std::memcpy(o + x, &rgba, 4);
        }
    }
}

void rgb24To5551(const Rows &rows, uint16_t *out) {
    for (int y = 0; y < rows.height; ++y) {
        const uint8_t *p = rows.source(y);
        uint16_t *o = out + static_cast<size_t>(y) * rows.width;
        int x = 0;
#if defined(__x86_64__) || defined(__i386__)
        if (haveSsse3()) {
            x = rgb24To5551Shuffled(p, o, rows.width);
            p += static_cast<size_t>(x) * 3;
        }
#endif
        for (; x < rows.width; ++x, p += 3)
            o[x] = Pix888to5551(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16);
    }
}

// Runs convert<Bits> for the picture's bit count (one of the six supported).
template <template <int> class Convert, typename Out>
void byBits(int bits, const Rows &rows, const GLPicture &pic, const Palette &palette, Out *out) {
    switch (bits) {
        case 1:
            return Convert<1>::run(rows, pic, palette, out);
        case 2:
            return Convert<2>::run(rows, pic, palette, out);
        case 4:
            return Convert<4>::run(rows, pic, palette, out);
        case 8:
            return Convert<8>::run(rows, pic, palette, out);
        case 24:
            return Convert<24>::run(rows, pic, palette, out);
        default:
            return Convert<32>::run(rows, pic, palette, out);
    }
}

template <int Bits>
struct To16 {
    static void run(const Rows &r, const GLPicture &p, const Palette &l, uint16_t *o) {
        if (Bits == 24 && !p.keyed)
            rgb24To5551(r, o);
        else
            convert16<Bits>(r, p, l, o);
    }
};

template <int Bits>
struct To32 {
    static void run(const Rows &r, const GLPicture &p, const Palette &l, uint32_t *o) {
        if (Bits == 24 && !p.keyed)
            rgb24ToRgba(r, reinterpret_cast<uint8_t *>(o));
        else
            convert32<Bits>(r, p, l, o);
    }
};

// The palette in file form (B, G, R, reserved) becomes 0x00BBGGRR words with alpha 0xFF, apart
// from entries equal to the key; the file-form word is cleared so that this happens once.
void rewritePalette(BITMAPINFOHEADER *owner, const GLPicture &pic) {
    if (!owner || owner->biPlanes == 0) return;
    uint8_t *e = reinterpret_cast<uint8_t *>(owner + 1);
    for (uint32_t i = 0; i < owner->biClrUsed; ++i, e += 4) {
        const uint32_t fileWord =
            uint32_t{e[0]} | uint32_t{e[1]} << 8 | uint32_t{e[2]} << 16 | uint32_t{e[3]} << 24;
        uint32_t c = swapRedBlue(fileWord) & 0x00FFFFFFu;
        if (!(pic.keyed && c == pic.keyColour)) c |= 0xFF000000u;
        e[0] = static_cast<uint8_t>(c);
        e[1] = static_cast<uint8_t>(c >> 8);
        e[2] = static_cast<uint8_t>(c >> 16);
        e[3] = static_cast<uint8_t>(c >> 24);
    }
    owner->biPlanes = 0;
}

}  // namespace

uint16_t Pix888to5551(uint32_t px) {
    return static_cast<uint16_t>((px & 0xF80000) >> 8 | (px & 0xF800) >> 5 | (px & 0xF8) >> 2 | 1);
}

uint16_t Pix8888to4444(uint32_t px) {
    return static_cast<uint16_t>((px & 0xF00000) >> 8 | (px & 0xF000) >> 4 | (px & 0xF0) |
                                 px >> 28);
}

namespace {

template <typename Expand>
uint8_t *expand16(const uint8_t *data, int width, int height, Expand expand) {
    if (!data || width <= 0 || height <= 0) return nullptr;
    const int64_t count = int64_t{width} * height;
    uint8_t *out = new (std::nothrow) uint8_t[count * 4];
    if (!out) return nullptr;
    for (int64_t i = 0; i < count; ++i) {
        const uint16_t d = static_cast<uint16_t>(data[i * 2] | data[i * 2 + 1] << 8);
        expand(d, out + i * 4);
    }
    return out;
}

}  // namespace

uint8_t *ConvertGLES4444toGL8888(const uint8_t *data, int width, int height) {
    return expand16(data, width, height, [](uint16_t d, uint8_t *o) {
        o[0] = static_cast<uint8_t>((d >> 12 & 15) * 17);
        o[1] = static_cast<uint8_t>((d >> 8 & 15) * 17);
        o[2] = static_cast<uint8_t>((d >> 4 & 15) * 17);
        o[3] = static_cast<uint8_t>((d & 15) * 17);
    });
}

uint8_t *ConvertGLES5551toGL8888(const uint8_t *data, int width, int height) {
    return expand16(data, width, height, [](uint16_t d, uint8_t *o) {
        o[0] = static_cast<uint8_t>((d >> 11 & 31) * 255 / 31);
        o[1] = static_cast<uint8_t>((d >> 6 & 31) * 255 / 31);
        o[2] = static_cast<uint8_t>((d >> 1 & 31) * 255 / 31);
        o[3] = (d & 1) ? 255 : 0;
    });
}

int32_t PaddedSize(int32_t n) {
    int32_t p = 1;
    while (p < n && p < (1 << 30)) p <<= 1;
    return p;
}

bool CreateBitmapBuf(CBitmapCast *cast, GLPicture *pic, const TexelFormats &formats,
                     BITMAPINFOHEADER *paletteOwner, int maxTextureSize) {
    BMPDATA *record = cast->castRecord;
    if (!record || !record->header) return false;
    const BITMAPINFOHEADER &h = *record->header;
    const bool mode16 = formats.colourType == GL_UNSIGNED_SHORT_5_5_5_1;
    if (!paletteOwner) paletteOwner = record->header;
    pic->palette = reinterpret_cast<const uint8_t *>(paletteOwner + 1);
    pic->paletteEntries = paletteOwner->biClrUsed;

    const int width = h.biWidth;
    const int height = h.biHeight;
    const int bits = h.biBitCount;
    cast->width = width;
    cast->height = height;
    pic->rowBytes = static_cast<int32_t>(int64_t{width} * (mode16 ? 2 : 4));
    pic->paletted = bits <= 8;
    pic->alpha = bits > 24;
    pic->keyed = record->colorKey >= 0;
    if (!record->pixels) return false;
    if (width <= 0 || height <= 0 || width > maxTextureSize || height > maxTextureSize)
        return false;

    const int64_t pixels = int64_t{width} * height;
    const int64_t available = record->pixelSize;
    const uint32_t key = static_cast<uint32_t>(record->colorKey);
    const int32_t kind = record->pixelKind;
    if (kind >= 2) {
        const bool ready16 = isReady16(kind);
        if (available < pixels * (ready16 ? 2 : 4)) return false;
        pic->internalFormat = GL_RGBA;
        pic->texelType = ready16
                             ? (bits > 24 ? GL_UNSIGNED_SHORT_4_4_4_4 : GL_UNSIGNED_SHORT_5_5_5_1)
                             : GL_UNSIGNED_BYTE;
        pic->keyColour = ready16 ? swapRedBlue(key) : key;
        pic->rowBytes = static_cast<int32_t>(int64_t{width} * (ready16 ? 2 : 4));
        cast->DeletePixBuffer();
        cast->pixBuffer = record->pixels;
        return true;
    }

    if (!supportedBits(bits)) return false;
    const int64_t stride = (int64_t{width} * bits + 31) / 32 * 4;
    if (available < stride * height) return false;
    const Palette palette{pic->palette, pic->paletted ? pic->paletteEntries : 0};
    const Rows rows{record->pixels, width, height, stride};
    const bool alphaOrKey = pic->alpha || pic->keyed;
    cast->DeletePixBuffer();
    if (kind <= 0 && mode16) {
        pic->internalFormat = alphaOrKey ? formats.alphaFormat : formats.colourFormat;
        pic->texelType = pic->alpha ? formats.alphaType : formats.colourType;
        pic->keyColour = swapRedBlue(key);
        uint8_t *out = new (std::nothrow) uint8_t[pixels * 2];
        if (!out) return false;
        byBits<To16>(bits, rows, *pic, palette, reinterpret_cast<uint16_t *>(out));
        cast->pixBuffer = out;
        return true;
    }
    if (kind == 1) {
        pic->internalFormat = GL_RGBA;
        pic->texelType = GL_UNSIGNED_BYTE;
        pic->rowBytes = static_cast<int32_t>(int64_t{width} * 4);
    } else {
        pic->internalFormat = alphaOrKey ? formats.alphaFormat : formats.colourFormat;
        pic->texelType = formats.colourType;
    }
    pic->keyColour = key;
    if (pic->paletted) rewritePalette(paletteOwner, *pic);
    uint8_t *out = new (std::nothrow) uint8_t[pixels * 4];
    if (!out) return false;
    byBits<To32>(bits, rows, *pic, palette, reinterpret_cast<uint32_t *>(out));
    cast->pixBuffer = out;
    return true;
}
