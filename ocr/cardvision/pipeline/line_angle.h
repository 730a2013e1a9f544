// Line angles, distance pattern and fast binarisation. Before a text line goes to the recogniser
// its slant is measured (getLine_Angle) and its black-and-white image turned into a distance
// pattern (cam_DistPattern); beside them sit other angle measures of lines and baselines, a
// column-wise straightening, ink-based trimming, a colour box smoothing, a perspective correction,
// an edge-driven binarisation and the filling of white margins. Black-and-white images hold 0 for
// ink and 255 for paper; angles are degrees. Without work memory a routine changes nothing and
// gives its result for nothing found (0, or 90 for Get_hLineAngle and Get_BaseLineAngle).
#pragma once

#include "ocr/cardvision/analysis/cdimage.h"

extern "C" {
#pragma GCC visibility push(default)

float getLine_Angle(const CdImage *image);
// target: the city-block distance of each pixel to the nearest source pixel equal to value,
// capped at 127 (and at 121 plus the distance to the image edge where none lies in reach).
void cam_DistPattern(const CdImage *source, CdImage *target, int value);
float GetAngle_LineSlope(const CdImage *image, const CdRect *box);
float Get_hLineAngle(const CdImage *image);
float Get_BaseLineAngle(const CdImage *image);
void Get_RobuBaseAngle(const CdImage *image, float *horizontal, float *vertical);
float getLine_ptAngle(CdImage *image);
int Get_weightMy(const CdImage *image, CdRect *box);
void RectSmooth_CD24IMG(CdImage *image, const CdRect *box);
// quad: 16-bit fields, type at byte 2 (1), corners x, y at bytes 6 and 8 (upper left), 10 and 12
// (lower left), 14 and 16 (upper right), 18 and 20 (lower right).
int Gw_PerspectDegreeAdjust(CdImage *image, CdImage *second, const unsigned char *quad);
int Fast_BW(int mode, const CdImage *source, CdImage *target, int edge, int contrast, int ratio);
void OuterScan_Fill255(CdImage *image);

#pragma GCC visibility pop
}  // extern "C"
