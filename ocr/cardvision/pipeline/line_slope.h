// Straightening of a curved text line: the line's segment profiles (the highest and lowest ink
// row per column, cdimage.h's DicSeg) give a smoothed midline; the pieces of the line between wide
// white gaps whose midline slants by more than 10 degrees are cut out, turned level and trimmed,
// and the pieces are set side by side again and resized into the line image. Nothing in the
// recognition flows calls it. Work images come from the arena.
#pragma once

#include "ocr/cardvision/analysis/cdimage.h"

extern "C" {
#pragma GCC visibility push(default)

// line: the 8-bit line image (0 ink) of seg, whose profile column 0 lies at line column start.
// Rewrites the line image's pixels in place (same geometry). 1 when a piece was turned, 0 when
// the line was left as it was (nothing slanted enough, no profiles, unusable arguments, or an
// arena that cannot give the work images).
int Adjust_LineSlope(CdImage *line, const DicSeg *seg, int start);

#pragma GCC visibility pop
}  // extern "C"
