// Image-wide measures under the binarisers: percentile levels and a between-class variance
// threshold search over a rectangle, the class means of the last search, a two-level test, a
// reduced copy, a city-block distance map to one gray value, and four small clean-up and
// threshold-map operations. Rectangles given as four ints are half-open (right and bottom
// excluded) and must lie inside the image; a CdRect is inclusive.
#pragma once

#include "ocr/cardvision/analysis/cdimage.h"

extern "C" {
#pragma GCC visibility push(default)

// One area of a threshold map for GetThr_ConvertToBW.
struct ThrArea {
    unsigned char level;
    CdRect rect;
    float measure;
    short flag;
};

int GetUpDnThr(const unsigned char *pixels, int bpl, int left, int top, int right, int bottom,
               int *high, int *low);
double GetGrayVariance(const unsigned char *pixels, int bpl, int left, int top, int right,
                       int bottom, int thr, int sampling, int low, int high, int *brightMean,
                       int *darkMean);
double GetGray254Variance(const unsigned char *pixels, int bpl, int left, int top, int right,
                          int bottom, int thr, int sampling, int low, int high, int *brightMean,
                          int *darkMean);
int GetBasicThr(const unsigned char *pixels, int bpl, int left, int top, int right, int bottom,
                int sampling);
int GetBasicThr254(const unsigned char *pixels, int bpl, int left, int top, int right, int bottom,
                   int sampling);
int GetBWAvgLevel(int *brightMean, int *darkMean);
int ZTcheck_BWImageType(const CdImage *image);
// Reduced copy by step (with averaging of 8-bit images when avg is set) into dst, whose pixels
// (bytesPerLine x (height + 4) bytes) come from the arena. 1, or 0 with null pixels when the
// step is not positive or the arena cannot give the block.
int MakeDivCDImg(int avg, const CdImage *src, CdImage *dst, int step);
int Get_GwDistPattern(const CdImage *src, CdImage *dst, int value);
int ChkReverseAreaBW(CdImage *bw, const CdRect *rect);
int GetThr_ConvertToBW(unsigned char *map, int bpl, int width, int height, int fill,
                       const ThrArea *areas, int count, const unsigned char *half, int *mean);
int ExpandSimgForLine(unsigned char *pixels, int bpl, int width, int height);
int OuterWhiteArea_Clean(const CdImage *src, CdImage *dst);

#pragma GCC visibility pop
}  // extern "C"
