// Area binarisers: a rectangle of an 8-bit gray image becomes a two-level image (0 black, 255
// white) from a global threshold refined by a histogram percentage, most of them per window of
// about 60 columns; beside them a direct edge binariser and a bit-to-byte expander.
//
// Common contract: source and destination are 8-bit images of the same width and height (the
// destination has its own pixels and takes the source's bits per pixel); the area is an
// inclusive rectangle, clamped to the image; a member writes the destination only over its
// area unless its comment says otherwise. The level argument raises the threshold, the
// percentage scales the histogram count. An unusable image or an area off the image changes
// nothing and gives 0. Where a member needs an arena row and cannot get it, its area is left all
// white and it returns 0.
#pragma once

#include <cstdint>

#include "ocr/cardvision/analysis/cdimage.h"

extern "C" {
#pragma GCC visibility push(default)

int ConvertAreaG2BW(const CdImage *src, const CdRect *area, CdImage *dst, int level);
int ConvertAreaG2MaxBW(const CdImage *src, const CdRect *area, CdImage *dst, int level,
                       int percent);
int ConvertAutoG2BW(const CdImage *src, const CdRect *area, CdImage *dst, int percent);
// 0 (the area whitened) for an area of at most 2 rows or columns.
int ConvertAreaG2UDmaxBW(const CdImage *src, const CdRect *area, CdImage *dst, int level,
                         int percent);
// ramp: how much the threshold rises from the middle row to the top and bottom rows.
int ConvertAreaG2MinTHBW_UD(const CdImage *src, const CdRect *area, CdImage *dst, int ramp,
                            int percent);
int ConvertAreaG2PenScanBW(const CdImage *src, const CdRect *area, CdImage *dst, int level,
                           int percent);
// Binarises the whole image; returns the blended threshold.
int CDrefAreaG2MinTHBW(const CdImage *src, const CdRect *area, CdImage *dst, int level,
                       int percent);
// area may be null (the whole image). Returns the window minimum, or their mean for a
// percentage of 130 or more.
int ConvertAreaG2MinTHBW(const CdImage *src, const CdRect *area, CdImage *dst, int level,
                         int percent);
int ConvertAreaG2MinTHBW_Trim(const CdImage *src, const CdRect *area, CdImage *dst, int level,
                              int percent);
// area may be null; it must lie inside the image. Returns the mean level.
int ConvertAreaG2LbwTHBW(const CdImage *src, const CdRect *area, CdImage *dst, int level,
                         int percent);
int ConvertAreaG2BW255(const CdImage *src, const CdRect *area, CdImage *dst, int level,
                       int percent);
// A text line with per-column top and bottom rows (one entry per source column). Returns the
// mean level, 0 when fewer than three text columns are found.
int CDLsy2LbwTHBW(const CdImage *src, const int16_t *upper, const int16_t *lower, CdImage *dst,
                  int level, int percent);
// Returns the line threshold, 0 when fewer than three text columns are found.
int CDLsy2LbwTHBW1(const CdImage *src, const int16_t *upper, const int16_t *lower, CdImage *dst,
                   int level, int percent);
// A new image of the rectangle (pixels from the arena, the caller frees them with Mpree).
// Returns the threshold; 0 with null pixels when the arena cannot give them.
int ConvertBWRect(const CdImage *src, const CdRect *area, CdImage *dst, int level);
// Edge binarisation of the whole image into dst (the source's geometry and line length).
void EdgeCDimg_PattBW(const CdImage *src, unsigned char *dst, int threshold, int unused);
int Edge_ConvertAreaG2BW(const CdImage *src, const void *unused, unsigned char *dst, int unused2,
                         int unused3);
// Expands width / 8 bit bytes per row, most significant bit first, into bytes 255 (1) and 0.
int ConvertToByteBW(const unsigned char *bits, int bitBpl, int width, int height,
                    unsigned char *bytes, int byteBpl);

#pragma GCC visibility pop
}  // extern "C"

// A column window [first, last] of the windowed binarisers.
struct CdColumnWindow {
    int first, last;
};
// The windows over columns left..right (inclusive): (width / 60) windows of width / (width / 60)
// columns, one window under 60 columns; a window whose end would leave less than half a window
// before right reaches to right and is the last. Returns the count written (at most max).
int cdAreaWindows(int left, int right, CdColumnWindow *out, int max);
