// Ruling-line masks and block binarisers: extractors that keep the long horizontal or vertical
// black runs of a binary image (ruled lines, underlines, frame edges), an Otsu binariser by
// column strips, a directional edge image, a speck remover and two cell binarisers for gray
// images. Planes are pixel blocks of width bytes per row and height rows, 0 black and 255 white;
// scratch images come from the arena, and an extractor that cannot get them leaves its image
// unchanged and returns 0.
#pragma once

#include "ocr/cardvision/analysis/cdimage.h"

extern "C" {
#pragma GCC visibility push(default)

// Keeps as black only the pixels on vertical (yy) or horizontal (xx) lines: ink runs of at least
// minRun, joined across gaps of up to gap pixels, whose joined length (at most 250) reaches
// level; ink is widened by one pixel across the runs. Bit 0 of level also fills single-pixel gaps
// beside kept pixels. 1, or 0.
int yyBaseLineExtract(unsigned char *image, int width, int height, int gap, int minRun, int level);
int xxBaseLineExtract(unsigned char *image, int width, int height, int gap, int minRun, int level);
// Vertical runs (gaps of up to gap bridged) of at least minRun become 0, the rest 255.
int y1BaseLineExtract(unsigned char *image, int width, int height, int gap, int minRun);
// Horizontal runs of at least minRun (at most 250) become 0, the rest 255; the outermost rows and
// columns are cleared first.
int x1BaseLineExtract(unsigned char *image, int width, int height, int unused, int minRun);
// Vertical (y) or horizontal (x) runs of at least minRun (at most 200) become 0, the rest 255.
int yBaseLLineMark(unsigned char *image, int width, int height, int unused, int minRun, int limit);
int xBaseLLineMark(unsigned char *image, int width, int height, int unused, int minRun, int limit);
// Binarises strips of about 60 columns of rect (the whole image when null) by each strip's Otsu
// level plus offset into dst (the source's geometry). 1; 0 for a rectangle outside the image.
int CDimg_EdgeOTSU(const CdImage *src, const CdRect *rect, CdImage *dst, int offset, int unused);
// Edge image of a gray image into dst (the source's geometry): 0 on strong directional
// differences, grown into neighbours darker than the card mean scaled by weight percent.
int CDimg_Edge2Prog(const CdImage *src, CdImage *dst, int threshold, int weight, int unused);
// dst takes the source's geometry and new arena pixels (freed by the caller), then
// CDimg_Edge2Prog. 1, or 0 with null pixels.
int Get_CarEdgeCDIMG(const CdImage *src, CdImage *dst, int threshold, int weight, int unused);
int Get_EdgeCDIMG(const CdImage *src, CdImage *dst, int threshold, int weight, int unused);
// Pixels with at most 3 non-white pixels among themselves and their 8 neighbours become white.
int Delete_Noise1(unsigned char *image, int width, int height);
// Two passes over 16 x 16 cells (the second shifted by 8): pixels of gray darker than 1.1 x the
// mean gray under the cell's non-white mask pixels (at most 240) become black in mask.
int binary_area32(const unsigned char *gray, unsigned char *mask, int width, int height);
// passes + 1 passes over an 8 x 8 grid of cells (each later one shifted by 4 pixels) binarise
// gray into target; the ink level of the central half bounds the cell thresholds from below.
int binary_QuadArea(const unsigned char *gray, unsigned char *target, int width, int height,
                    int unused, int passes);

#pragma GCC visibility pop
}  // extern "C"

// The run extractor under the line members: along columns (vertical) or rows. Ink runs of at
// least minRun are joined across gaps of up to gap pixels; pixels of joined runs whose length
// (capped at cap) reaches keep stay black, the rest turn white; widen counts a pixel as ink when
// a neighbour across is.
struct CdRunRule {
    bool vertical;
    int gap, minRun, keep, cap;
    bool widen, fillBeside, clearFrame;
};
int cdExtractRuns(unsigned char *image, int width, int height, const CdRunRule &rule);
