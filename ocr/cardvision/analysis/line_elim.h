// Smoothing of 8-bit gray images and the removal of long straight strokes (ruling lines, frame
// lines, underlines) found by following the contours of a black-and-white image (0 ink), so that
// text lines can be segmented without them. The contour operations take a bare pixel plane with a
// row length and a height (rows of exactly row-length bytes; given the stride, the padding takes
// part). They return 1; when the arena cannot give their work memory they change nothing and still
// return 1, the image as it was.
#pragma once

#include "ocr/cardvision/analysis/cdimage.h"

extern "C" {
#pragma GCC visibility push(default)

// 5-point cross mean of the inner pixels; border rows and columns unchanged.
void Smooth_CDIMG(CdImage *image);
// Edge-keeping smoothing of the image into *dst (bytesPerLine x height bytes): neighbours closer
// than limit are blended in, pixels across a larger difference stay.
void Get_DifCDIMG(const CdImage *image, unsigned char **dst, int limit);
int ElimLine_ByContour(unsigned char *pixels, int rowLength, int height, int window);
int stdEliminate_Line(CdImage *image);
int stdContourLongLine_Delete(CdImage *image, int minRun);
int stdContourxLine_Delete(CdImage *image, int minRun);
// Bridges gaps of one or two pixels between horizontal (x) or vertical (y) runs of a 0/1 plane.
void xBox_preProcessing(unsigned char *plane, unsigned char *scratch, int rowLength, int height);
void yBox_preProcessing(unsigned char *plane, unsigned char *scratch, int rowLength, int height);
// The black-and-white plane becomes a map of its straight horizontal (x) or vertical (y) contour
// segments, each pixel of a kept segment holding a third of its extent (at most 255). Positions
// whose pixel in the mark plane carries bit 2 (x) or bit 4 (y) count against straightness.
int xLine_ContourExtract(const unsigned char *marks, unsigned char *plane, int rowLength,
                         int height, int window);
int yLine_ContourExtract(const unsigned char *marks, unsigned char *plane, int rowLength,
                         int height, int window);

#pragma GCC visibility pop
}  // extern "C"
