// Text-line segmentation: turns a binary card or document image (and its gray twin) into DicSeg
// line records. dicCam_SegmentLine runs a reverse-video pass (light text on dark ground) and a
// normal pass over the same picture; each pass traces the black components into a work buffer of
// SegBlock records, joins them into line chains through a fixed sequence of merges and drops
// (SegLine_DicProc) and turns every surviving chain head into a line (Get_DicSegLine). The passes
// are reconciled, put in reading order and, for captures, stills and documents (mProcessStatus
// above 0), grouped into areas.
//
// Chains: a chain is a head (state 0) and the records reached through next, ordered by
// ownBox.left; prev links back and the head's last points at the last record. Every block,
// buffer, list and profile comes from the arena of the current call; when the arena cannot give a
// block the operation that needed it does nothing (a pass contributes no lines, a merge leaves both
// chains as they were and reports no join). The state is global (SegLineInfo, prohibitRect,
// prohibitNum, the debug switches): one segmentation at a time.
#pragma once

#include "ocr/cardvision/analysis/cdimage.h"

extern "C" {
#pragma GCC visibility push(default)

extern struct SegLineInfo SegLineInfo;
// The separator strips of the current segmentation (room for 32) and their count. The list lives
// only during dicCam_SegmentLine; afterwards prohibitRect is null and prohibitNum keeps its count.
extern CdRect *prohibitRect;
extern int prohibitNum;
// Debug switches: Display_SegBlock draws only while both are non-zero.
extern int file_debug;
extern int View_Enable;
// Call counters that nothing reads.
extern int mrgVtn;
extern int Mnum11;
extern int dic_segchk;
extern int abc0101;

// The flow. Returns the number of lines and stores an arena array of them in *lines (null with 0
// lines). gray is the 8-bit segmentation image, binary its two-level twin of the same geometry;
// the positive xScale and yScale map them to the full picture, which must stay within 32000
// pixels each way (profiles are 16-bit rows); anything else gives 0 lines. binary comes back with
// the separator strips of the normal pass drawn into it (value 64).
int dicCam_SegmentLine(int xScale, int yScale, CdImage *gray, CdImage *binary, DicSeg **lines,
                       int flags);
// Outer contours of binary into buffer (room for 2000 records); returns the record count.
int Get_OutCoutourInf(CdImage *image, CdImage *binary, SegBlock *buffer);
// Reverse-video binary image of gray into work (gray's geometry, pixels from the caller), traced
// into buffer; returns the record count.
int Rvs_CoutourInf(CdImage *gray, CdImage *work, SegBlock *buffer);
int Get_DicSegLine(int pass, DicSeg **lines, CdImage *image, SegBlock *buffer, int count,
                   int xScale, int yScale, int flags);
int SegLine_DicProc(int afterMode, CdImage *image, SegBlock *buffer, int count, int flags);
void OrderingOfDicSeg(CdImage *image, DicSeg *lines, int count);
// Reductions: fill target with an 8-bit image whose pixels (bytes per line x (height + 4), the
// first height rows white before filling) come from the arena; return the pixel block, or null
// (target's pixels null) for an unusable source, an empty result or an arena without room.
unsigned char *make_segHalfImage(const CdImage *source, CdImage *target);
unsigned char *make_segResizeImage(const CdImage *source, const CdRect *rect, CdImage *target,
                                   int xStep, int yStep);
unsigned char *makeRect_segHalfImage(const CdImage *source, const CdRect *rect, CdImage *target);

// Chain primitives and measures (indexes into blocks).
int Merge_VerticalSegBlock(SegBlock *blocks, int a, int b);
int Merge_SegBlock(SegBlock *blocks, int a, int b);
int IncludeChkMerge_SegBlock(SegBlock *blocks, int container, int inner);
void Expand_segBlock(SegBlock *blocks, int count);
int GetHT_SegBlock(int mode, int percent, SegBlock *blocks, int count);
int vMrgChk_Frontier(SegBlock *blocks, int a, int b);
void LR_OvrpRange(const SegBlock *chain, int left, int right, CdRect *leftRange,
                  CdRect *rightRange);
int Chk_PartMrgOK(SegBlock *blocks, int j, int k, int l);
int ChkDisterb_SegMrg(const CdImage *image, SegBlock *blocks, int j, int k, int right, int left,
                      int firstRow, int lastRow);
int SplityBlock_Segx2xBlock(SegBlock *blocks, int count);
int Split_SegBlock(SegBlock *blocks, int index, const int *pairs);
int Unvalid_rmSegBlock(const CdRect *rect, int ignored, SegBlock *blocks, int count);
int Expand_SegMerge(CdImage *image, SegBlock *blocks, int count);
int Expand_BlockCHarea(CdImage *image);

// Reverse-video lines and separator strips.
int checkRvs_SegBlock(int mode, CdImage *gray, int xScale, int yScale, DicSeg *lines, int index);
int Check_ChAreaRvs(CdImage *normalBW, CdImage *invertedBW, int *invertedArea, int *normalArea);
int UnvalidChk_RvsMrgArea(CdImage *gray, DicSeg *reverseLines, int reverseCount, SegBlock *blocks,
                          int blockCount, int xScale, int yScale);
int Chk_ValidRvsDic(CdImage *gray, int xScale, int yScale, DicSeg *normalLines, int normalCount,
                    DicSeg *reverseLines, int reverseCount);
int Set_ProhibitArea(CdImage *binary, SegBlock *blocks, int count);
int Insert_ProhibitVline(CdImage *binary, SegBlock *blocks, int count);

// Sorts: ascending in place over first..last (both inclusive), not stable.
void RECT_xQuickSort(CdRect *rects, int first, int last);
void RECT_yQuickSort(CdRect *rects, int first, int last);
void SegBlock_xQuickSort(SegBlock *blocks, int first, int last);
void SegBlock_yQuickSort(SegBlock *blocks, int first, int last);
void idxSegBlock_xQuickSort(SegBlock **blocks, int first, int last);
void dicSeg_yQuickSort(DicSeg *lines, int first, int last);
void Display_SegBlock(const CdImage *image, const SegBlock *blocks, int count);
int Get_BasicDictBlock(CdImage *image, SegBlock *blocks, int count);
// Boxes of the character blocks of binary (black 0) into rects, which must have room for 2000.
int Char_BasicBlock(CdRect *rects, CdImage *image, CdImage *binary);

// Merges along a line, stacked and enclosed; drops; areas. All merge and drop passes return 1.
int dicFirst_SegxMerge(int type, CdImage *image, SegBlock *blocks, int count);
int dic_SegxMerge(int type, CdImage *image, SegBlock *blocks, int count, int flags, int kind);
int dicAfter_SegxMerge(int ignored, CdImage *image, SegBlock *blocks, int count);
int dic_UnvalidSegBlock(int mode, CdImage *image, SegBlock *blocks, int count);
int ChkOverlap_SegBlock(int type, SegBlock *blocks, int count);
int dicAfter_UnvalidSegBlock(int afterMode, CdImage *image, SegBlock *blocks, int count);
int Get_BlockArea(CdImage *image, SegBlock *blocks, int count, CdRect *strips, int stripCount);
void MrgFwdRvs_DicArea(DicSeg *lines, int count);
int dicFirst_SegyMerge(int mode, CdImage *image, SegBlock *blocks, int count);
int dic_SegyMerge(int mode, CdImage *image, SegBlock *blocks, int count);
int dic_includeMerge(int mode, CdImage *image, SegBlock *blocks, int count, int flags);

#pragma GCC visibility pop
}  // extern "C"
