// Block extraction by contours: the connected black (0) components of a binary image as SegBlock
// records for the segmentation (wide components cut into up to four pieces), as plain bounding
// boxes, or summed into a measure of whether long outlines run across or up and down. Work buffers
// come from the arena; when it cannot give them the operations return 0 records or boxes.
#pragma once

#include <cstdint>

#include "ocr/cardvision/analysis/cdimage.h"

extern "C" {
#pragma GCC visibility push(default)

// One outline kept by Contour_AllRect: its box, its length in moves and where its codes start.
struct ContourItem {
    CdRect box;
    int length;
    int codeStart;
};

// One contour record of the box scan: a kind word (0 here; callers mark their lines), the column
// height of wide boxes (0 otherwise), and the box, all 16-bit.
struct CdContourRecord {
    int16_t kind;
    int16_t height;
    int16_t left, top, right, bottom;
};
static_assert(sizeof(CdContourRecord) == 12, "six 16-bit fields");

// Records of the outer outlines of at least minlen moves, in left-to-right order of their
// components; adding stops once capacity - 20 records exist (blocks must hold capacity records).
int Contour_SegBlock(CdImage *bw, SegBlock *blocks, int minlen, int capacity);
// Boxes of the outer outlines of at least minlen moves, in raster order; at most capacity - 2.
int Contour_bRect(CdImage *bw, CdRect *boxes, int minlen, int capacity);
// Horizontal minus vertical moves over all outlines longer than 160 moves of a 0/255 buffer of
// exactly width bytes a line; the buffer comes back as 0 (black) and 255, its border white.
int xyComponent_Bycontour(unsigned char *bw, int width, int height);
// Outlines longer than minlen of the black pixels of an 8-bit image (rows and columns 2 inward from
// its edges) whose box and direction mix look like a block: extents above 7 (above 9 unless type
// is 2; with type 1 at most a fifth of the image's width and height) and moves in all four main
// directions. Stores up to capacity items and appends their codes to codes while codeCapacity
// allows; the image comes back holding 0 (its traced objects) and 255. Returns the item count.
int Contour_AllRect(CdImage *image, ContourItem *items, int capacity, int minlen,
                    unsigned char *codes, int codeCapacity, int type);
// The box scan of Contour_bRect into contour records (kind 0; at most capacity - 2); boxes more
// than 9 rows tall and at least 1.5 times as wide as tall also get the column height (1 + the
// largest span between the lowest and highest outline point of a column). Coordinates beyond the
// 16-bit range are clamped.
int Contour_RtCheck(CdImage *bw, CdContourRecord *records, int minlen, int capacity);
// Boxes (at most 100) of the outer outlines longer than 120 moves of the pixels darker than 160.
int Get_RectBox(CdImage *gray, CdRect *boxes);

#pragma GCC visibility pop
}  // extern "C"
