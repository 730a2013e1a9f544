// Contour tracing of binary images and the stroke refinements of binarised images.
//
// A trace image has one byte per pixel and a frame of background around its objects. Run marking
// (cdMarkRuns) flags the ends of every horizontal and vertical run; Get_CCWtrace follows one
// outline counter-clockwise from a flagged pixel, writing 8-direction chain codes (0 east, then
// counter-clockwise on the screen with y downwards) and marking every pixel it passes as visited.
// Every user fills tracePosi for its trace image's line length before tracing and hands the
// tracer a code buffer of at least kCdTraceCodes bytes.
#pragma once

#include "ocr/cardvision/analysis/cdimage.h"

extern "C" {
#pragma GCC visibility push(default)

extern int Xdir_ccwtrace[16];
extern int Ydir_ccwtrace[16];
extern unsigned char Next_ccwsp[16];
extern int tracePosi[16];
extern int innerLoop;
extern int checkMark_value;
extern int checkMark_num;
extern int Mark_bpl;
extern int pand_sMark;
extern int pand_tMark;

// Traces the outline through start. 0 for a null buffer or more than 100000 moves; 1 for a pixel
// with no object neighbour; otherwise the number of moves n, codes[0..n-1] and codes[n] ==
// codes[0]. *hole (when given) is 1 for the outline of a hole, else 0.
int Get_CCWtrace(unsigned char *start, unsigned char *codes, int *hole);
// The same trace widening box (preset by the caller to the start point) at every step.
int GetBound_CCWtrace(unsigned char *start, unsigned char *codes, CdRect *box, int *hole);

// Grows black strokes of bw (0 black) into white neighbours hardly brighter than the stroke, up
// to reach pixels along rows and columns. Returns gray.
CdImage *bDistBwCheck(CdImage *gray, CdImage *bw, int reach);
// Grows white areas (255) into darker-looking neighbours, which become 254. Returns gray.
CdImage *wDistBwCheck(CdImage *gray, CdImage *bw, int reach);

int ABi(int v);
float ABf(float v);

int Get_avgValueCard(const unsigned char *pixels, int step, int height);

int Connect_PtWline(CdImage *bw, int hmax, int vmax);
int check_BWnum(CdImage *bw, int x0, int y0, int x1, int y1);
int Mark_RectCD(CdImage *image, CdRect *rect);
int Xpand_fillMark(unsigned char *mark, int bpl, int height, int x, int y, int from, int to);
int Ypand_fillMark(unsigned char *mark, int bpl, int height, int x, int y, int from, int to);
int ValuePand_checkMark(unsigned char *mark, const unsigned char *gray, int bpl, int height, int x,
                        int y, int from, int to, int *sum);
int Xpand_checkMark(unsigned char *mark, const unsigned char *gray, int height, int x, int y);
int Ypand_checkMark(unsigned char *mark, const unsigned char *gray, int height, int x, int y);
float Get_TraceSlope(const unsigned char *codes, int from, int to, int length, int x, int y,
                     int minlen);
int AddLineBW(CdImage *image, const unsigned char *codes, int from, int to, int x, int y);
int Get_MinEvenPerRatio(const int *values, int from, int to);
int ContourUpDownNoise_Delete();
int Get_SetcLth(int *from, int *to, const int *values);
int Check_PoleLth(int from, int to, int *profile);
int Binary_LbwTH(const unsigned char *gray, int bpl, int x0, int y0, int x1, int y1,
                 unsigned char *bw);
int delete_BoundaryNoise(unsigned char *bw, const unsigned char *gray, int width, int height);
int Get_edge(const unsigned char *gray, unsigned char *out, int width, int height);
int GetCDimg_DifEdge(CdImage *image, unsigned char *out);

#pragma GCC visibility pop
}  // extern "C"

// Size every code buffer handed to Get_CCWtrace has at least: the longest outline plus its
// closing entry.
inline constexpr int kCdTraceCodes = 100001;

// Run marking of a trace image whose object pixels are 1 and background 0 (see above).
void cdMarkRuns(unsigned char *img, int bpl, int width, int height);
// The largest (and smallest) response at p of the eight 45-degree rotations of the compass mask:
// five consecutive neighbours +1, the three opposite -1, the centre -2. p needs all 8 neighbours.
void cdCompassRange(const unsigned char *p, long bpl, int *maxOut, int *minOut);
// Fills tracePosi for a trace image of line length bpl.
void cdSetTracePosi(int bpl);
