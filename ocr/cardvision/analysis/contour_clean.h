// Contour-based cleaning and line removal of binary card images (0 black, 255 white): speck and
// thin-stroke removal by tracing outlines, box lists of outlines, stroke-end and bump clean-up,
// rectangle copies, and the removal of ruled lines through the run extractors. The contour
// members turn their image into a trace image in place and back into black and white; when the
// arena cannot give their code buffer or work copies they leave the image unchanged and return 0.
#pragma once

#include <cstdint>

#include "ocr/cardvision/analysis/cdimage.h"

extern "C" {
#pragma GCC visibility push(default)

// One component of a plate image: its outline's box, the same box again for the steps that refine
// it, the outline's start point and move count, and room for those steps' values (zero here).
struct CdPlateRecord {
    CdRect box;
    CdRect workBox;
    int32_t x, y, length;
    int32_t reserved[10];
};
static_assert(sizeof(CdPlateRecord) == 84, "a plate record is 21 words");

// One line component: a traced outer outline by its start point, box and move count, and the
// address of its chain codes. A length of 0 marks a record to drop; a record whose outline was
// changed keeps its box and loses its codes (null).
struct CdLineComponent {
    int32_t x, y;
    CdRect box;
    int32_t length;
    const unsigned char *codes;
};

// Outer outlines of at least minlen moves: flat ones (bottom - top below 3) are erased, the
// others give a box (at most 256). Returns the box count.
int TRAXO_GetTraceElement(CdImage *image, int minlen, CdRect *boxes);
// Erases the outline pixels of outer outlines of at most maxlen moves whose start pixel is 255
// in ref (the image's geometry). 1.
int ContourReferNoise_Delete(const CdImage *ref, CdImage *image, int maxlen);
// Erases the outline pixels of outer outlines of at most maxlen moves. 1.
int ContourNoise_Delete(CdImage *image, int maxlen);
// Boxes of outer outlines shorter than 160 moves and at most maxsize in both extents, after a
// 4-pixel border is cleared. Returns the count (at most capacity).
int ContourWhiteNoise_Delete(CdImage *image, int maxsize, CdRect *boxes, int capacity);
// Boxes of outer outlines of more than 160 moves with an extent of at least 40.
int Contour_RectOut(CdImage *image, CdRect *boxes, int capacity);
// Boxes of all outer outlines of more than 1 move.
int Contour_ALLOut(CdImage *image, CdRect *boxes, int capacity);
// One pass of 3 x 3 rules over a copy: single-pixel bumps on stroke edges turn white, single-
// pixel notches black. 1, or 0.
int Delete_yochol(unsigned char *bw, int width, int height);
// One pass over a copy: a black pixel with exactly one black neighbour (a stroke end) turns
// white. 1, or 0.
int Delete_yochol2(unsigned char *bw, int width, int height);
// Copies the inclusive rectangle (clamped to both images) from src into the same place of dst.
int RectAreaCpy(const CdImage *src, const CdRect *rect, CdImage *dst);
// Crops the inclusive rectangle into dst: new arena pixels (freed by the caller), rows rounded up
// to 4 bytes, background 255. 1, or 0 with null pixels.
int Get_RectCDImg(const CdImage *src, const CdRect *rect, CdImage *dst);
// Removes horizontal lines of at least hlen (ink runs of a third of it joined across gaps of 3/4
// hlen) with the pixels above and below them, then vertical lines of at least vlen; a zero length
// skips its direction. The two top and bottom rows turn white. 1, or 0.
int Delete_CHxLineComponent(CdImage *image, int vlen, int hlen);
// The same with gaps of half the lengths.
int Delete_CarLineComponent(CdImage *image, int vlen, int hlen);
// Keeps as black only the pixels of vertical (y) or horizontal (x) runs of at least minlen,
// gaps of up to gap bridged and runs shorter than minrun ignored (both limits at most 200).
int yBaseLineExtract(unsigned char *bw, int width, int height, int gap, int minrun, int minlen);
int xBaseLineExtract(unsigned char *bw, int width, int height, int gap, int minrun, int minlen);
// Whitens a band of margin pixels inside the content bounds, removes horizontal lines of at
// least minlen and, when maxlen is not 0, vertical lines of at least min(max(maxlen, minlen),
// 200); with counts (width entries) stores the black runs left in every inner column. 1, or 0.
int stdDelete_LineComponent(CdImage *image, int margin, int gap, int maxlen, int minlen,
                            int *counts);

// The line extraction of stdDelete_LineComponent without the whitening: *hLines receives a
// packed width x height plane (arena, freed by the caller) black on the horizontal lines of at
// least minlen; with vLines given and maxlen not 0, *vLines the same for the vertical lines.
// 1; 0 with both set to null when the arena cannot give the planes.
int Get_LineComponent(const CdImage *image, int gap, int maxlen, int minlen, unsigned char **hLines,
                      unsigned char **vLines);
// Removes thin isolated strokes (outlines of at least 61 moves, at most 2 wide and 160 long);
// with mode 0 or 1 a stroke goes only when no ink lies within 6 pixels beside it, until the
// first removal. Returns the number of strokes removed, 0 also without memory.
int ElimSoloLine_ByContour(unsigned char *bw, int width, int height, int mode);
// Compass edge map: where the strongest of eight 3 x 3 responses reaches 43 - bias, the darkest
// neighbour is written to out; elsewhere out is 255. 1, or 0.
int Get_QuadEdge(const unsigned char *gray, unsigned char *out, int bpl, int height, int bias);
// Binarises gray in place at the level where the central histogram passes (percent + 3)
// percent; edge pixels of the compass map are ink. 1, or 0 with the image unchanged.
int Binary_2d(int bias, int percent, unsigned char *gray, int width, int height);
// Line removal variants over the run extractors: joined lines (x), marked runs (L), plain runs
// (LineOnly), and the lines of a copy sheared by slope (1st).
int stdDelete_xLineComponent(CdImage *image, int vlen, int hlen);
int stdDelete_LLineComponent(CdImage *image, int vlen, int hlen);
int stdDelete_LineOnlyComponent(CdImage *image, int vlen, int hlen);
int stdDelete_1stLineComponent(CdImage *image, int vlen, int hlen, float slope);

// Lengthens every vertical black run of image by one pixel at each end (in place); then, for each
// outer outline of more than 100 moves at most 16 rows tall (bottom - top) and at least 100 wide,
// sets to 255 in out (image's geometry) the pixels that are black in image over the line's rows
// (one more above and below) and its columns from left + 16 to right - 16. 1, or 0 with both
// images unchanged.
int Contour_GreenLineUDClear(CdImage *out, CdImage *image, int unused, int unused2);
// Stores (horizontal runs / width) x (vertical runs / height) in *density and the number of outer
// outlines in *traces; outer outlines of 21 to 799 moves, shorter than 600 moves or under 120 tall
// and 200 wide, give a record (records holds 1020); outlines of 1 to 3 moves are erased. Returns
// the record count; 0, with the image unchanged, without memory.
int Contour_CarNumRcgn(CdImage *image, CdPlateRecord *records, int *traces, int *density);
// Gives *records an arena block (freed by the caller with Mpree) of capacity line components,
// followed by the store their codes point into, filled with the outer outlines of minlen to 799
// moves whose extents are both below 160 (isolated pixels skipped). When capacity - 200 records
// exist the array keeps only those of more than 15 moves and minlen becomes 16. Returns the count;
// 0 with *records null without memory.
int Contour_CarNumRect(CdImage *image, CdLineComponent **records, int capacity, int minlen);
// Removes the line part of one component from bw through its upper and lower column profiles:
// the columns only the line crosses fix the line's rows, which are whitened along the whole
// component. What remains gives the record its new box; when a gap of empty columns splits it,
// the part right of the first gap goes to *split (when given). The record gets length 0 when
// nothing remains. Returns the number of records the component now is (0, 1 or 2).
int Del_LineComponent(CdImage *bw, CdLineComponent *record, CdLineComponent *split);
// For each record at least 20 wide and more than 7 tall whose overlapping records span at least
// 70 % of its height and half its height in width, removes its line part (Del_LineComponent);
// split parts are appended while the array (capacity records) has room. Drops the records of
// length 0 and returns the new count.
int Del_OvrpHLine(CdImage *bw, CdLineComponent *records, int count, int capacity);
// Binarises gray in place from its half-size copy: the half image's dark and edge pixels (after
// noise removal) and its cell binarisation mark ink blocks; a pixel of an ink block turns black
// when its gray value is at or below level + the block's half-image value minus twice its depth
// into a band of margin pixels along the edges; all else turns white. 1, or 0 with the image
// unchanged.
int Binary_zation(int level, int margin, unsigned char *gray, int bpl, int height);

#pragma GCC visibility pop
}  // extern "C"
