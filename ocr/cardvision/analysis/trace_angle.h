// Contour line angles and straight-line erasure on binary 8-bit images (0 ink): an angle from
// long straight stretches of contours drawn into a canvas and voted on, an angle from the
// flattest straight run of any contour, the erasure of long near-level ruled lines by a narrow
// vote around 0 degrees, and the mean length of horizontal ink runs. Angles are in degrees; 0
// also stands for "nothing found" and for an arena that cannot give the work memory.
#pragma once

#include "ocr/cardvision/analysis/cdimage.h"

extern "C" {
#pragma GCC visibility push(default)

float getAngle_ChecklineComponet(const CdImage *image);
// 0 when no run of more than minRun steps is found.
float Get_TraceAngle(const CdImage *bw, int minRun);
// Erases (to 255) the ink on lines within half a degree of level that gather at least minVotes
// votes. 1, or 0 with the image unchanged.
int XLineDel_Image(CdImage *bw, int minVotes);
// Mean length of the horizontal ink runs longer than 3 pixels (a single white pixel bridged, a
// step to the row above or below followed); 0 when there are none.
int Get_xLineAvgLength(const unsigned char *buffer, int pitch, int width, int height);

#pragma GCC visibility pop
}  // extern "C"
