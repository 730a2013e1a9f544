// Content bounds, contrast and Otsu levels of 8-bit card images: where the bright card or the
// dark content lies, gray-level stretches and lightening, and the Otsu level that separates ink
// from paper over a rectangle or over per-column row ranges. Images hold 0 for black and 255 for
// white; rectangles are inclusive. Every operation refuses a null or unusable image (result 0)
// and never reads or writes outside it; nothing here allocates.
#pragma once

#include <cstdint>

#include "ocr/cardvision/analysis/cdimage.h"

extern "C" {
#pragma GCC visibility push(default)

// Bounds of the bright card area of a gray image into rect. 1, or 0 for an unusable image.
int Get_CDBound(const CdImage *image, CdRect *rect);
int Get_PostCDBound(const CdImage *image, CdRect *rect);
// Bounds of the bright area of a gray plane of bpl x height (bpl is the width). 1, or 0.
int Get_Bound(const unsigned char *gray, int bpl, int height, CdRect *rect);
// Bounds of the dark content of a plane of width x height. 1 when found; 0 when no pair of
// columns holds dark pixels (rect then covers the whole plane).
int Get_2dBound(const unsigned char *bw, int width, int height, CdRect *rect);
// Shrinks rect (first clipped to the image) to the rows and columns inside it that hold black
// pixels. 1; 0 for an unusable image, a rectangle off the image or one without black (rect is
// then left clipped).
int Get_CompactRectRange(const CdImage *bw, CdRect *rect);
// Whitens everything outside the card bounds narrowed by margin when the bounds look like a
// card (1); otherwise rect becomes the whole image and the result is 2 or 0.
int Get_ValidTrimRect_nonClear(CdImage *image, CdRect *rect, int margin);
// Inside rect, black runs shorter than minrun turn white: columns first, then rows. A run counts
// only when a non-black pixel inside the rectangle ends it. 1, or 0.
int CDclear_RectArea(CdImage *bw, const CdRect *rect, int minrun);
// Lowers every entry of dist to the distance from the nearest pixel of bw equal to value along
// its row and along its column (120 when none is seen, at most 127; 0 on the value's pixels).
int Get_Mindist(const unsigned char *bw, int bpl, unsigned char *dist, int dist_bpl, int width,
                int height, int value);
// dst (the geometry of src) set to 255, then lowered by Get_Mindist. 1, or 0.
int Get_DistPattern(const CdImage *src, CdImage *dst, int value);
// Pixels up to 128 become 0, the others 255. 1, or 0.
int BwRotCD(CdImage *image);

// Brightness and contrast through a table (v - 128) x (contrast + 100) / 100 + bright + 128.
int Adjust_Lighten(CdImage *image, int bright, int contrast);
// The same, leaving pixels of 255 as they are.
int eAdjust_Lighten(CdImage *image, int bright, int contrast);
// Chooses a lightening from the central histogram and applies it; returns the low level.
int Chk_AdjustEqualizer(CdImage *image);
// Stretches the gray levels of the whole image from the histogram of the central part of rect
// (of the image when rect is null). 1, or 0.
int histo_Equalizer(CdImage *image, const CdRect *rect);
// Stretches a plane of bpl x height in place, each result held between minGain / 128 and
// maxGain / 128 of the input. 1 for a flat image (high - low below 21), else 0.
int LH_Equalizer(unsigned char *gray, int bpl, int height, int lowPercent, int minGain,
                 int highPercent, int maxGain);

// Otsu level over columns x0 to x1 - 1 and rows y0 to y1 of a plane of line length bpl; the
// caller keeps the rectangle on the plane. 0 for an empty rectangle.
int GetTHBy_OTSU(int x0, int x1, int y0, int y1, const unsigned char *gray, int bpl);
// Otsu level between two cumulative percentages; 1 for an empty rectangle or one holding only 0
// and 255, 0 when the mean is 0.
int THBy_2dOTSU(int lowPercent, int highPercent, int x0, int x1, int y0, int y1,
                const unsigned char *gray, int bpl);
// Otsu level below a seed: over the rectangle, or, with ranges given, over column x0 + i from
// row ranges[i] to row ranges[n + i] (n = x1 - x0, both clamped to y0..y1). The search runs
// below 1.2 x *seed (1.2 x the mean when *seed is not positive); the lower limit of the search
// is written to *seed. Returns the level, 0 when nothing was counted.
int LseTHBy_OTSU(int *seed, const int16_t *ranges, int x0, int x1, int y0, int y1,
                 const unsigned char *gray, int bpl);

#pragma GCC visibility pop
}  // extern "C"
