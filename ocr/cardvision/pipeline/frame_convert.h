// Camera frames and overlay images. Yuv420Data32 turns an NV21 preview frame (a luma plane, then
// one interleaved chroma plane at half resolution, V before U) into 32-bit pixels 0xAARRGGBB with
// integer BT.601 arithmetic. The rest are small routines over 32-bit overlay images (B, G, R, A in
// memory): a gray copy of part of a frame, frames, dimming, glyphs, icons, marks and copies. Boxes,
// points and origins may lie partly or wholly outside an image: only pixels inside it are touched.
//
// A frame of width W and height H holds W x H luma bytes, then (H + 1) / 2 chroma rows of W bytes,
// and one byte more when W is odd (the last pair of an odd row reaches one byte past its row).
#pragma once

#include "ocr/cardvision/analysis/cdimage.h"

extern "C" {
#pragma GCC visibility push(default)

void Yuv420Data32(int *out, const unsigned char *nv21, int width, int height);
void Yuv420DataCD8_rect(CdImage *image, const CdRect *rect, const unsigned char *nv21, int width,
                        int height);
void cd32BoxDisplay(CdImage *image, const CdRect *rect, unsigned int value);
void cd32BoxDimAlpha(CdImage *image, const CdRect *rect, int alpha);
void cd32FontDisplay(CdImage *image, int x, int y, const CdImage *glyph, unsigned int value,
                     int mode);
void cd32IconDisplay(CdImage *image, int x, int y, const CdImage *icon, int alpha, int kind);
void copyCD8CD32(const CdImage *marks, const CdRect *rect, CdImage *image, const int *origin);
void cdDimBoxCD32(CdImage *image, const CdRect *rect, int alpha);
void cd32_AlphaProcessing(CdImage *image);
void copyCD24CD32_all(const CdImage *src, const CdRect *rect, CdImage *dst, const int *origin);
void copyCD24CD32(const CdImage *src, const CdRect *rect, CdImage *dst, const int *origin);
void copyRectCDsCDi(const CdImage *src, const CdRect *rect, CdImage *dst);
void MarkTestProcessing();

#pragma GCC visibility pop
}  // extern "C"

namespace tavi::cardvision {

// The bytes Yuv420Data32 reads of a frame of width x height (both positive).
inline long long nv21Bytes(long long width, long long height) {
    return width * height + width * ((height + 1) / 2) + (width & 1);
}

}  // namespace tavi::cardvision
