// Region fill and box-noise removal: a queue-based 8-connected fill over a byte work image, the
// noise removers built on it (tiny specks, small or solid components, small components at white
// reference positions, the one dominant component of an area), a contour-based collector of
// component boxes and a rectangle shrinker.
//
// Binary images here are plain pixel arrays of exactly width bytes per row, 0 black and any
// other value white. The fill state is module-wide: one fill at a time. When the arena cannot
// give a remover its work image or queue, the image is left as it was (the removers then have
// nothing to report; Del_AreaBoxwidth reports (1, 1, 2, 2) and returns 0).
#pragma once

#include <cstdint>

#include "ocr/cardvision/analysis/cdimage.h"

extern "C" {
#pragma GCC visibility push(default)

extern unsigned char *QueImg;  // the work image being filled
extern int tBPL;               // its bytes per line
extern int sMARK;              // the value filled
extern int dMARK;              // the value written into filled pixels
extern int tpNum;              // pixels processed by the current fill
extern int tPos_Limit;         // the most pixels one fill processes
extern int16_t tPos[4];        // box of the current fill: left, top, right, bottom
extern int16_t *coQue;         // queue of (x, y) pairs
extern int sQue;               // next pair to take
extern int eQue;               // next free pair
extern int16_t *nBoxChk;       // object pixels per 8 x 8 box of the work image, or null
extern int nBox_LX;            // boxes per row
extern int nBox_LY;            // boxes per column

// Fills the component of sMARK pixels through (x, y) with dMARK; nothing for a coordinate off
// the attached work image. The queue is never written past its capacity: a fill that fills it
// stops putting entries.
void Que_search(int x, int y);
// Processes one pixel of the fill.
void Bound_Que(int x, int y);
// 1 when the last filled component is isolated in its box neighbourhood; 0, also without box
// counts.
int check_Bounary(int type);
// Removes black components of at most 3 pixels (boxes up to 3 x 3, not exactly 3 x 3).
void Delete_BoxNoise(unsigned char *pixels, int width, int height);
// Removes black components of fewer than 100 pixels or filling more than 90 % of their box.
void Delete_BoxNoise_ByEgdePost(unsigned char *pixels, int width, int height);
// Removes black components of at most maxSize pixels whose seed is 255 in ref, a plane of
// (width + 2) x (height + 2) bytes laid out like the bordered work image.
void Delete_RefNoise(const unsigned char *ref, unsigned char *pixels, int width, int height,
                     int maxSize);
// Keeps only the dominant component of an image (255 white) and reports its box. 1.
int Del_AreaBoxwidth(unsigned char *pixels, CdRect *box, int width, int height);
// Appends the shifted boxes of the image's components to rects from index start (the array
// holds start + 4096 entries); returns the new count, start when the arena cannot give the
// work image.
int traceBlock(int start, int unused, CdRect *rects, const unsigned char *pixels, int width,
               int height, int xOffset, int yOffset);
// Shrinks rect (inside the image of line length bpl, which holds its rows) towards the black
// content. 1, or 0 for an unusable rectangle.
int Onech_Rect(const unsigned char *pixels, int bpl, CdRect *rect, int unused);

#pragma GCC visibility pop
}  // extern "C"

// Attaches a work image of bpl x rows bytes and a queue of `pairs` (x, y) pairs to the fill,
// or detaches with null pointers. Box counts are set by the caller through nBoxChk.
void cdQueAttach(unsigned char *image, int bpl, int rows, int16_t *queue, int pairs);
