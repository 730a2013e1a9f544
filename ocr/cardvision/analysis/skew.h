// Skew estimation and deskew. The estimators smear the text of a gray image, keep the upper and
// lower outlines of the smeared lines and let every outline point vote in a Hough transform over
// 360 angles from -45 to +44.75 degrees in quarter-degree steps; a positive result means lines that
// rise to the right, and turning the image by it (rotation.h) levels them. Thin evidence falls
// back to 0 through floors on the vote. The deskews combine an estimate (or the caller's angle)
// with the rotations. Estimators give 0 and deskews 0 without turning when the arena cannot give
// their work memory, and for angles that are not finite or beyond +-10000 degrees.
#pragma once

#include "ocr/cardvision/analysis/cdimage.h"

extern "C" {
#pragma GCC visibility push(default)

// 256 x sine and cosine of (k - 180) / 4 degrees, filled once by SineTableInit (cosin_flg 1).
extern int sin256[360];
extern int cos256[360];
extern int cosin_flg;
// A window hint for the reduced-image estimate; nothing sets it, so it stays all zero.
extern CdRect GetAngle_Range;

void SineTableInit();
// The vote over the ink (0) pixels of rows y0..y1-1 and columns x0..x1-1; *evidence (when given)
// receives the winning pair's score. scale 400 or 800 lets strong evidence outside the level band
// win over the band.
float GetAngle_byHoughTrans(const CdImage *image, int x0, int y0, int x1, int y1, int *evidence,
                            int scale);
// Keeps the outline points of the smeared text of an edge buffer (0 = edge) made from gray, both
// width x height bytes at the given pitch. Returns the horizontality score when scoreFlag is set,
// else 0; fills box with the content box when given. 0 with nothing changed without memory.
int xExpand_OutLine(unsigned char *edge, const unsigned char *gray, int pitch, int width,
                    int height, int gapLimit, int scoreFlag, CdRect *box);
float GetAngle_ForSegBlockImage(const CdImage *image);
float old_GetAngle_ForSegBlockImage(const CdImage *image);
float GetAngle_FrameWhiteImage(const unsigned char *gray, int pitch, int rows, int *mode,
                               int scale);
float GetAngle_SubImage(const CdImage *reduced, int *mode, int scale, const CdRect *hint,
                        int count);
float stdDegAngle_Proc(CdImage *image, float angle, int mode);
float DegAngle_ProcFillV(CdImage *image, float angle, int mode, int fill);
float stdExDegAngle_Proc(const CdImage *src, CdImage *out, float angle);

#pragma GCC visibility pop
}  // extern "C"

// The pick of the vote from its 360 scores, for an image of height h and width w (steps after
// the accumulation).
int cdHoughPick(const int *score, int h, int w, int scale, int *evidence);
