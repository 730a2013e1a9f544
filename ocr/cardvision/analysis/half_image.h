// Half images that keep dark strokes, edge maps, edge binarisers, the edge-preserving 8-bit and
// 24-bit resizers, shear corrections and Otsu thresholds of 8-bit gray images (0 black, 255 white).
// Operations that make an image take its pixels from the arena and leave them null when the arena
// cannot give them; operations given destination pixels expect the source's bytes per line and
// height.
#pragma once

#include "ocr/cardvision/analysis/cdimage.h"

extern "C" {
#pragma GCC visibility push(default)

int make_ThickHalfImage(const CdImage *src, CdImage *dst);
int CDimg_kEdge(const CdImage *src, unsigned char **dst, int threshold);
int gCD_DoubleHalfimage(const CdImage *src, CdImage *minImage, CdImage *maxImage);
int CD_Halfimage(const CdImage *src, CdImage *dst);
int CarDivCDImg(const CdImage *src, CdImage *dst, int step);
int CDimg_PattEdge(const CdImage *src, unsigned char **dst, int threshold);
int Get_TwoEdgeValue(const CdImage *src, unsigned char *first, unsigned char *second);
int Get_TwoEdgeCDIMG(const CdImage *src, CdImage *first, CdImage *second);
int Get_EdgeData(const CdImage *src, unsigned char **dst, int threshold);
int CDimg_GetEdge(const CdImage *src, unsigned char **dst, int threshold);
CdImage *CDimg_FastEdgeThBW(CdImage *src, CdImage *dst, int unused, int threshold);
int MaxWhiteDistance(const CdImage *src, CdImage *dst);
int binary_area16(unsigned char *dst, const unsigned char *smooth, int bpl, int height);
int CDimg_BwSegEdge(const CdImage *src, unsigned char **dst);
int CDimg_EdgeProg(const CdImage *src, CdImage *dst, int threshold, int weight, int limitFactor);
int RawImageResizing(const unsigned char *src, int sbpl, int sw, int sh, unsigned char *dst,
                     int dbpl, int dw, int dh);
int RawImageResizingBit24(const unsigned char *src, int sbpl, int sw, int sh, unsigned char *dst,
                          int dbpl, int dw, int dh);
int stdGrayImage_ResizeConverter(const CdImage *src, CdImage *dst);
int ySlope_AdjustShape(CdImage *image, float slope);
int xSlope_AdjustShape(CdImage *image, float slope);
int ySlope_AdjustRECT(const CdImage *image, float slope, CdRect *rect);
int xSlope_AdjustRECT(const CdImage *image, float slope, CdRect *rect);
int OutRectClear(unsigned char *pixels, int bpl, int rows, int left, int top, int right,
                 int bottom);
int stdCD_BoxFormAdjust();
int Getv_OTSU(const unsigned char *pixels, int bpl, int left, int right, int top, int bottom);
int Valof_OTSU(const int *hist, int count);

#pragma GCC visibility pop
}  // extern "C"
