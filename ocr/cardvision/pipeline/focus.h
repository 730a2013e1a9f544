// Focus measurement and the refocus decision of the preview: how sharp, bright and steady the
// centre of a work image is (an edge-strength histogram over a sampled, equalised area kept in two
// alternating static buffers, so that each frame is compared with the one before), the decision
// whether the camera should refocus, the fill outside a rectangle used by the preview pipeline,
// and the older hill-climbing lens search of the legacy capture entry.
#pragma once

#include <cstdint>

#include "ocr/cardvision/analysis/cdimage.h"

extern "C" {
#pragma GCC visibility push(default)

// The figures of one measurement, nine 32-bit ints in this order.
struct FocusMetrics {
    int32_t focus;       // mean of s * s over the strongest 2 % of the edge weight
    int32_t focus3;      // mean of s * s * s over the same weight
    int32_t edgeSum;     // sum of s * weight over the same weight, / 100
    int32_t motion;      // percent of sampled pixels that moved by more than 29 gray levels
    int32_t edgeMean10;  // 10 * sum of s * weight / sum of weight
    int32_t edgeCount;   // sampled pixels whose edge strength reached the threshold
    int32_t mean;        // mean gray level of the sampled pixels
    int32_t bright;      // highest level with at least 1 % of the samples at or above it
    int32_t darkest;     // lowest sampled level, 255 when nothing was sampled
};

// Measures the centre of img (8, 24 or 32 bits); returns out's focus. A missing or empty image
// gives the figures of an empty area and 0.
int Get_FocusValue(const CdImage *img, FocusMetrics *out, int unused, float magnification);
// The measurement on an 8-bit area, sampled every step-th pixel; returns the mean gray level.
// When clearBuf points to a buffer, it is first filled with 255 over cur's bytesPerLine x height.
int ztapFocus_Ev(int step, const CdImage *cur, const CdImage *prev, unsigned char **clearBuf,
                 int threshold, FocusMetrics *out);
// Copies r of img (clipped to it) into the next static focus buffer as the 8-bit image cur and
// describes the other buffer, with the same geometry, as prev. 1, or 0 (nothing written) when
// the area is empty or larger than a buffer.
int Copy_FocusAreaCD8(const CdImage *img, const CdRect *r, CdImage *cur, CdImage *prev);
// Half-size 8-bit copy of r into an arena image (every second pixel of every second row). 1, or 0
// when the arena refuses or r does not lie in img.
int GetRecthalfCD8(const CdImage *img, const CdRect *r, CdImage *out);
// The refocus decision from ProcStatus (elements 10, 11 and 16) and the running maxima; returns
// the new count (0: no refocus wanted).
int Ostrel_GetNeedFocus(int count, int mode, int n, int *status);
// Raises every pixel below 9 of the 8-bit image to 8, then sets every pixel outside r to fill.
// 1, or 0 for an image that is not 8-bit.
int CD_RectFill(CdImage *img, const CdRect *r, int fill);

// The legacy lens search (no caller in the system): measures the centre of img and returns the
// lens position to set, or a negative value when none is to be set.
int stdDic_PreViewFocussing(const CdImage *img, int kind, int frameCount, int *stableCount);
// The legacy measurement: every row, every second column, neighbours at distance 1; fills focus,
// focus3, edgeSum, motion, edgeMean10 and edgeCount; returns sum of s * weight.
int Focus_Ev(const CdImage *cur, const CdImage *prev, unsigned char **clearBuf, int threshold,
             FocusMetrics *out);
// One step of the hill-climbing search; the position stays within 50 to 255.
int NextFocusValue(const FocusMetrics *metrics, int unused, int kind, int frameCount,
                   int *stableCount);

#pragma GCC visibility pop
}  // extern "C"

namespace tavi::cardvision {
// Forgets the running state of the refocus decision and of the lens search (session start).
void resetFocusState();
// Measures img's focus into ProcStatus elements 9 to 13, as for every preview frame.
void writeFocusStatus(const CdImage *img, float magnification);
}  // namespace tavi::cardvision
