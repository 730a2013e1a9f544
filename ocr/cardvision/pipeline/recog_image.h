// Two aids of the line recognition that the library offers on their own: a test whether a gray
// image shows light text on a dark ground (it binarises a reduced copy as it is and inverted and
// compares the ink found in the four corners, where a line of text on its own ground shows
// ground), and the builder of a binary 8-bit recognition image of a box with a white margin.
// Work buffers come from the arena (mem_mana.h).
#pragma once

#include "ocr/cardvision/analysis/cdimage.h"

extern "C" {
#pragma GCC visibility push(default)

// 1 when an 8-bit image looks like light text on a dark ground, else 0 (also for an image of
// another depth, one too small to reduce, or an arena that cannot give the work buffers).
int Check_ReverseImg(const CdImage *img);
// out becomes an 8-bit image of (box width + 2 margin) x (box height + 2 margin) pixels whose bytes
// per line are a multiple of 8, white, with each pixel of the box of the 8-bit src written at
// (x + margin, y + margin): 255 where src is nonzero, 0 where it is 0. The pixels come from the
// arena (free them with Mpree). Returns 1, or 0 with out->pixels null when src is not 8-bit, box
// is empty or leaves src, margin is negative or the image would be too large, or the arena
// cannot give the block.
int GetRecogCDImg8(const CdImage *src, const CdRect *box, CdImage *out, int margin);

#pragma GCC visibility pop
}  // extern "C"
