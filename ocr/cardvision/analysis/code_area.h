// The two-dimensional code finder: areas of a card picture that are square-ish blocks dense with
// short ink runs in both directions. stdFindCode2D_Proc searches a quarter-size copy of the page
// for candidates and Get_2Drange measures each on the full-size page. Colour pictures are read
// through a gray in which coloured print fades towards white, so that only dark neutral print
// remains. Work images come from the arena; the input image is never changed.
#pragma once

#include "ocr/cardvision/analysis/cdimage.h"

extern "C" {
#pragma GCC visibility push(default)

// The number of candidate areas of an 8- or 24-bit image (at most 4), each measured with
// Get_2Drange; 0 for an image of another depth, one under 68 pixels in either extent, or an
// arena that cannot give the work images.
int stdFindCode2D_Proc(const CdImage *image);
// Measures a candidate (a box of the quarter-size image) on the full-size 8- or 24-bit image into
// out (full-image pixels, inclusive). 1; 0 with out unchanged for an unusable image, a candidate
// whose search region holds fewer than 10 x 10 pixels, or an arena that cannot give the work
// images.
int Get_2Drange(const CdImage *image, const CdRect *candidate, CdRect *out);

#pragma GCC visibility pop
}  // extern "C"
