// Conversion of picture casts into GL texels, shared by the GL texture and bitmap objects and
// free of GL calls (only GL's enum values), so that it runs without a context.
//
// A cast's picture is a device-independent bitmap (header, palette, bottom-up rows of 1, 2, 4, 8,
// 24 or 32 bits) or texels stored ready (16-bit or 32-bit RGBA). CreateBitmapBuf turns it into
// top-row-first texels in the stage's texel mode: 5-5-5-1 and 4-4-4-4 under the 16-bit option,
// else R, G, B, A bytes. Everything it reads comes from content, so every size is worked out in
// 64 bits and checked against what the record holds before a byte is read: a picture whose sides
// are not positive or exceed the largest texture, whose pixel bytes do not cover its rows, or
// whose bit count is not one of the six, gets no texel buffer, and a palette index past the
// header's entry count reads colour 0.
#pragma once

#include <cstdint>

#include "content/base/cast_records.h"

class CBitmapCast;

// The stage's texel formats and types, set when the stage is created.
struct TexelFormats {
    int32_t colourFormat;  // internal and upload format of opaque pictures
    int32_t alphaFormat;   // of pictures with an alpha channel
    int32_t colourType;    // texel type of opaque and colour-keyed pictures
    int32_t alphaType;     // of pictures with alpha
};

// The GL side of a picture object: what CreateBitmapBuf works out and the upload state.
struct GLPicture {
    uint8_t paletted = 0;     // bit count <= 8
    uint8_t keyed = 0;        // the record has a colour key
    uint8_t alpha = 0;        // bit count > 24, or an alpha texture was combined in
    uint32_t keyColour = 0;   // the key in the texels' colour order
    int32_t paddedWidth = 0;  // powers of two, for bitmaps
    int32_t paddedHeight = 0;
    int32_t rowBytes = 0;  // bytes per texel row
    int32_t internalFormat = 0;
    int32_t texelType = 0;
    int32_t state = 0;  // 0 not prepared, 1 prepared, -1 loading failed
    const uint8_t *palette = nullptr;
    uint32_t paletteEntries = 0;
};

// 0x??RRGGBB to a 5-5-5-1 texel with alpha 1.
uint16_t Pix888to5551(uint32_t px);
// 0xAARRGGBB to a 4-4-4-4 texel (the high nibble of each channel).
uint16_t Pix8888to4444(uint32_t px);
// width x height 4-4-4-4 (or 5-5-5-1) texels, read little-endian, to R, G, B, A bytes in a new
// array the caller frees with delete[]; null when the size is not positive or memory runs out.
uint8_t *ConvertGLES4444toGL8888(const uint8_t *data, int width, int height);
uint8_t *ConvertGLES5551toGL8888(const uint8_t *data, int width, int height);

// Fills the cast's size fields and the picture's formats from `record`, and, when the record
// has pixel data that passes the checks above, the cast's texel buffer (its own allocation, or
// the record's pixels for ready texels). `paletteOwner` is the header whose palette is read
// (the record's own, or the palette source's); in 32-bit mode a palette still in file form is
// rewritten once in place. Returns whether a texel buffer was made.
bool CreateBitmapBuf(CBitmapCast *cast, GLPicture *picture, const TexelFormats &formats,
                     BITMAPINFOHEADER *paletteOwner, int maxTextureSize);

// The smallest power of two >= n (1 for n <= 1).
int32_t PaddedSize(int32_t n);
