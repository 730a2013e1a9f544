// Result marks, colours and the overlay font: the flows mark what they found in their work images
// (corner brackets, boxes, frames, plus marks, filled areas), measure where the ink of a box lies
// in the binary image (CheckGroudColor) and render text with a 2-bit bitmap font
// (Font_Load, Get_LnCDimg, SetOverLayFont). Mark routines write into the image in place and clip
// to it.
//
// The font image is outside data: Font_Load reads it only within gulrim16_fnt_len bytes and
// refuses a glyph that runs past the declared bitmap bytes or the image. Nothing in this system
// fills gulrim16_fnt, so no font is loaded unless a host (or a test) provides one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ocr/cardvision/analysis/cdimage.h"

extern "C" {
#pragma GCC visibility push(default)

constexpr int kFontSlots = 4;

struct FontSlot {
    int32_t size;  // point size; 0 = free
    char name[512];
    void *block;  // one heap block: codes, padding, glyph records, bitmap
    int32_t count;
    uint16_t *codes;
    struct FontGlyph *glyphs;
    unsigned char *bitmap;
    int32_t maxHeight;
};

struct FontGlyph {
    uint32_t offset;  // into the bitmap
    uint8_t width;
    uint8_t height;
    uint8_t pad[2];
};

extern FontSlot CDFont[kFontSlots];
extern const unsigned char *gulrim16_fnt;  // the font image, null unless a host provides it
extern size_t gulrim16_fnt_len;            // its length in bytes
extern int Tch_Mode;                       // touch-mode bits of the call; 0x20 hides plus marks

void CheckGroudColor(const CdRect *base, CdRect *out, const CdImage *geom, const CdImage *bin,
                     const CdRect *r);
void SetWordMarkCD8(CdImage *img, const CdRect *r, int value);
void SetWordMarkCD24(CdImage *img, const CdRect *r, int value);
int Font_Load(const char *name, int size);
int font_SearchIndex(const FontSlot *slot, unsigned code);
int Font_GetWidth(const FontSlot *slot, int code);
// Renders text (one-byte codes, or two-byte codes whose first byte has bit 7 set) into out with
// heap pixels (the caller frees them); out is untouched with no font loaded, and its pixels stay
// null when the text has no width.
void Get_LnCDimg(CdImage *out, const char *text, int size);

void SetMarkCD8(CdImage *img, const CdRect *r, int value);
void AddMarkCD8(CdImage *img, const CdRect *r, int bits);
void AreaMarkCD8(CdImage *img, const CdRect *r, int bits);
void SetBoxMarkCD24(CdImage *img, const CdRect *r, int type);
// The dashed corners of SetBoxMarkCD24 in B, G, R = 128, g, 255: g 255 for tone 1, 0 for tone 2,
// else 128 (the legacy capture's guide frames).
void Draw_GuideCornersCD24(CdImage *img, const CdRect *r, int tone);
void Draw_TBoxMarkCD24(CdImage *img, const CdRect *r, int type, int thickness);
void SetTransLineMarkCD8(CdImage *img, const CdRect *r, int value);
void SetTransLineMarkCD24(CdImage *img, const CdRect *r);
void SetPlusMarkCD8(CdImage *img, const CdRect *r, int value);
void SetPlusMarkCD24(CdImage *img, const CdRect *r);
void SetOverLayFont(CdImage *img, const CdRect *r, const CdImage *glyphs, uint32_t colour, int flag,
                    int mode);
int Get_ChColor(const unsigned char *mask, const unsigned char *colour, int width, int rows,
                int maskStride, int colourStride, int flag);

#pragma GCC visibility pop
}

// Frees every loaded font slot (for tests and the session end).
void fontUnloadAll();
