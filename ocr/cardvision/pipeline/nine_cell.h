// Nine-cell pattern feature: reads a marker of up to nine cells laid out 3 x 3 (dark cells with
// light or coloured sub-areas) from a 24-bit colour image (B, G, R) and its 8-bit black-and-white
// twin (0 ink). Each cell is trimmed to its ink, split into 3 x 3 sub-cells and turned into a code
// (the single light sub-cell) and an 8-bit mask (its uncoloured dark sub-cells); the arrangement
// is then turned into its standard rotation. Nothing in the recognition flows calls it.
#pragma once

#include "ocr/cardvision/analysis/cdimage.h"

extern "C" {
#pragma GCC visibility push(default)

// Trims box (clipped to the image) to its ink: outer rows, then outer columns, holding too little
// ink or too narrow a spread are whitened and dropped. An emptied box ends with top > bottom or
// left > right.
void Adjust_PatterncR(CdImage *bw, CdRect *box);
// codes, masks: nine slots each. Turns the arrangement into the rotation where the adjacent code
// pairs read (1, 3); returns that orientation (0 to 3, 0 changing nothing).
int cnvert_RotvCord(int *codes, int *masks);
// mode 0 counts yellowish pixels as coloured, mode 2 greenish ones. Cell i (i below count and
// below 10) reads boxes[boxIdx[i]] into slot slots[i]; cells whose slot or index lies outside
// 0..8 or the box array (count boxes) are skipped. masks receives nine masks; boxIdx (room for
// nine at least) receives the box index of each slot after the rotation, 10 for an empty slot.
// value1 and value2 receive the values derived from the rotated masks. Returns the orientation,
// or -1 (changing nothing) for another mode or images that do not fit.
int GetVal_OctPattern(int mode, CdImage *colour, CdImage *bw, const CdRect *boxes, int count,
                      int *boxIdx, const int *slots, int *masks, int *value1, int *value2);

#pragma GCC visibility pop
}  // extern "C"
