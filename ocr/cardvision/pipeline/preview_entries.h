// The older entries over the preview pipeline (preview.h): variants that choose between the full
// per-frame pipeline, the document flow and the detection-only pass by the mode bits, the page
// capture that picks a word from the previous call's word table and keeps the last three picked
// words, the two byte-string tests it uses, and the rectangle mapping between a turned image
// and its source. They share the pipeline's module state (one camera at a time).
#pragma once

#include <cstdint>

#include "ocr/cardvision/analysis/cdimage.h"

extern "C" {
#pragma GCC visibility push(default)

struct CdPoint {
    int32_t x, y;
};

// On a copy of the image record: mProcessStatus above 3 runs the document flow and gives 0;
// (mode & 3) == 3 or a Tch_Mode bit of 0x3c80 measures focus (unless the status is 3) and runs
// the full pipeline, giving its result; anything else runs the detection-only pass (2).
int stdDic_PreViewProcessing(const CdImage *image, int mode);
// The same with the Tch_Mode mask 0x3c00.
int TestCNS_PreViewProcessing(const CdImage *image, int mode);
// stdDic_PreViewProcessing(image, 0); returns 0.
int stdSSdocu_PreProc(const CdImage *image);
// The full pipeline with the same arguments.
int Docu_PreViewProcess(CdImage *image, int mode, float *angle);
// Boxes every entry of boardPageDic in the 24-bit canvas, marks the one overlapping touch most
// and files its word (see the file comment); returns DocuLnNum.
int Get_CapturePageDicLine(CdImage *canvas, const CdRect *touch);
// 1 when both UTF-16 strings are longer than 2 bytes and the pattern occurs in the text, both
// read as byte strings ending at their first zero byte (at most 490 bytes); else 0.
int cmpstr(const uint16_t *text, const uint16_t *pattern);
// 0 when cmpstr finds neither the pattern nor, for patterns longer than 4 bytes, the pattern less
// its first or its last byte; else 2 when the lengths differ by at most 1 byte, else 1.
int chk_Expcmpstr(const uint16_t *text, const uint16_t *pattern);
// Maps rect's corners about from's centre onto target's centre, turned by degrees (cos and sin
// in 10-bit fixed point), and replaces rect by their bounding box; returns the last corner
// (right, bottom). Nothing changes (and (0, 0) is returned) when an argument is missing.
CdPoint Get_ExpRotRect(float degrees, const CdImage *target, const CdImage *from, CdRect *rect);

#pragma GCC visibility pop
}  // extern "C"
