// Crops, pastes, gray copies and resizing of CdImage records. New pixel buffers come from the
// arena (GetRectCDmalloc's from the C heap); the record itself always belongs to the caller. All
// results are 1 for done and 0 for nothing made: a crop that would be narrower or lower than 2, a
// rectangle or point that does not fit where the operation does not clamp, a new size of 0, or an
// arena that cannot give the buffer (the output's pixels are then null).
#pragma once

#include "ocr/cardvision/analysis/cdimage.h"

extern "C" {
#pragma GCC visibility push(default)

int GetRectCDImage(const CdImage *src, const CdRect *rect, CdImage *out);
int GetRectCDmalloc(const CdImage *src, const CdRect *rect, CdImage *out);
int GetRectCD8Image(const CdImage *src, const CdRect *rect, CdImage *out);
int GetRectCDImage_withSp(const CdImage *src, const CdRect *rect, CdImage *out, int margin);
int GetRectCDImage_Exp(const CdImage *src, const CdRect *rect, CdImage *out, int extraX,
                       int extraY);
int Get_RectImage(const CdImage *src, const CdRect *rect, CdImage *out);
int SetRectCDImage(CdImage *dst, int x, int y, const CdImage *src);
int ReduceRectCDImage(CdImage *image, const CdRect *rect);
int Adjust_CDRectImage(CdImage *image, const CdRect *rect);
int stdCD24_CD8(const CdImage *src, CdImage *dst);
int stdImage2432_ResizeConverter(const CdImage *src, CdImage *dst, int fill);
int RawImageResizingBit2432(const CdImage *src, CdImage *dst, int fill);
int CD2CD_Resizing(const CdImage *src, CdImage *out, float fx, float fy);
int CD_Resizing(CdImage *image, float fx, float fy);

#pragma GCC visibility pop
}  // extern "C"
