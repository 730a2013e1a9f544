// Ruled-line removal and area finders on binary page images (0 ink, 255 background): long ruled
// lines are erased before character analysis (with the pixels across them, and optionally
// recorded in a line mask), a rectangle is tightened to the characters inside it, and the main
// free area of a page is found. The line extractors (line_mask.h) find the lines on work copies;
// the shear (half_image.h) lets slightly slanted lines be found too. Work copies come from the
// arena; an operation that cannot have them changes nothing and returns 0.
#pragma once

#include "ocr/cardvision/analysis/cdimage.h"
#include "ocr/cardvision/analysis/contour_block.h"

extern "C" {
#pragma GCC visibility push(default)

// Records LineComponent_DocuCoutourInf may write.
inline constexpr int kRuledLineRecords = 800;

// Erases horizontal lines of at least hlen and vertical lines of at least vlen pixels (0 skips a
// direction) and whitens the two top and two bottom rows. 1, or 0 for an image that is not 8-bit.
int LineComponent_Delete(CdImage *image, int vlen, int hlen);
// Erases horizontal lines of at least hlen and vertical lines of at least vlen pixels (0 skips a
// direction) and lists them: records (room for kRuledLineRecords) gets first the horizontal lines
// lying more than 40 pixels inside the top and bottom edges (kind 1), then the vertical lines more
// than 40 pixels inside the left and right edges (kind 2); *hcount gets the number of horizontal
// ones. work, whose width, height and bytes per line must be the image's, gets a new arena buffer
// (the caller frees it with Mpree) holding the map of the lines found: 255 on their pixels, 0
// elsewhere. The two top and two bottom rows of the image are whitened. Returns the number of
// records; 0 with nothing changed for an unusable image or work record, or a short arena.
int LineComponent_DocuCoutourInf(CdImage *image, CdImage *work, CdContourRecord *records,
                                 int *hcount, int vlen, int hlen);
// The same with horizontal lines also looked for on copies sheared by +-0.08, and, when mask (of
// bytesPerLine x height bytes) is given, bit 1 set there on horizontal and bit 2 on vertical line
// pixels; clearMask clears the mask first. 1, or 0.
int stdDelete_incLineComponent(CdImage *image, int vlen, int hlen, unsigned char *mask,
                               int clearMask);
// Tightens rect (inclusive, clipped to the image) to the union of the main character's box and
// the boxes that belong with it. 1; 0 with rect unchanged when it holds no character (or is too
// small to trace, or the arena is short).
int Get_RectCharArea(const CdImage *image, CdRect *rect);
// Turns the free areas (runs of pixels other than 255 longer than 110 both along rows and
// columns) into ink and everything else into background, then keeps the first of three shapes
// of free area that is large enough. 1 when one was, else 0.
int Find_MaxNoxArea(CdImage *image);
// Cleans the page (small specks, short runs, small boxes), then finds its main free area: 1 with
// its box in out, 0 when none is at least 100 x 100 pixels or the page holds no ink. Changes the
// image's pixels.
int GetAdjust_PostArea(CdImage *image, CdRect *out);

#pragma GCC visibility pop
}  // extern "C"
