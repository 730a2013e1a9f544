// Frame comparison, colour and gray-level measures of the preview pipeline: whether the text areas
// of this frame and the previous one cover each other (a steady camera), the gray work image of a
// colour frame, the dominant colour of a region, and a family of related measures and level
// adjustments. Boxes may lie partly outside an image: only the part inside is read or changed.
// Operations that make an image take its pixels from the arena and write nothing when it cannot
// give them.
#pragma once

#include "ocr/cardvision/analysis/cdimage.h"

extern "C" {
#pragma GCC visibility push(default)

// Text areas of the current and of the previous frame (the pipeline fills them) and the phrase
// blocks with their type bytes (nothing fills them).
extern CdRect rCmpArea[2000];
extern int CmpAreaNum;
extern CdRect t1_rCmpArea[2000];
extern int t1_CmpAreaNum;
extern CdRect rblkPhrase[190];
extern unsigned char rblkType[190];
extern int cblkNum;
extern CdRect t1_rblkPhrase[190];
extern unsigned char t1_rblkType[190];
extern int t1_cblkNum;

int Chk_CmpAreaBlock(int percent);
int SameLike_Area(int count, int percent);
int SameLike_Block(int count, int percent);
// measures: [0] sum e^3 / sum e, [1] sum e^2 / 100, [3] changed pixels per 200, [4] sum e^2 /
// sum e, [5] edge pixels counted; [2] is left alone.
int Focus_Ev2(const CdImage *image, const CdImage *previous, int threshold, int *measures);
int GetValue_ColorEdge(const CdImage *image, const CdRect *box, int t1, int t2, int t3,
                       int *edgeCounts, int *colourCounts);
int GetCorValue_Count(const CdImage *image, const CdRect *box, int *colourCounts);
int Get_ColorCheck();
int Get_DocuDirtype();
void CD32CD8_gray(const CdImage *source, CdImage *target);
void CD32CD8_Gen2(const CdImage *source, CdImage *target);
void CD24CD8_Cor(const CdImage *source, CdImage *target, int mode);
void Get_SegLineWorkCD(const CdImage *source, CdImage *target);
void Adjust_Contrast(CdImage *image, int brightness, int contrast);
void UpLevel_Reduce(CdImage *image, const CdRect *box, int percent, int floor);
void BlackLevel_BW(const CdImage *image, CdImage *target, const CdRect *box, int percent);
void CDcord_preproc(CdImage *image, int maxGap);
int setLine2Line(CdImage *image, int x0, int y0, int x1, int y1);

#pragma GCC visibility pop
}  // extern "C"
