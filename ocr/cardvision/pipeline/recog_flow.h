// The recognition flows run after a frame has been segmented: the one-line flow reads the text
// line under the touch rectangle (possibly in several pieces) into TransLineStr and the page word
// table and judges whether it is mostly dictionary words; the word view reads the line piece under
// the touch point, marks the word under it and puts it into TransWord; the capture flow (no
// caller) reads every line of a frame into the capture line buffer. The line-outline markers and
// the resize test routine have no caller either. The flows write their figures into the running
// call's ProcParams (T_datas) and ProcStatus (T_status).
#pragma once

#include <cstdint>

#include "ocr/cardvision/analysis/cdimage.h"

extern "C" {
#pragma GCC visibility push(default)

// ProcParams and ProcStatus of the running call; the call layer points them at the call's
// arrays. While null the flows write their figures into a scratch record of their own.
extern int *T_datas;
extern int *T_status;

// When nonzero the word view appends ": " and the dictionary text to the word.
extern int e2k_means_qtr;

// Capture line buffer: 200 UTF-16 lines of 512 bytes, the lines in use and the segment index of
// each line's first piece.
constexpr int kCaptureLines = 200;
constexpr int kCaptureLineUnits = 256;
extern uint16_t captureLnStr[kCaptureLines][kCaptureLineUnits];
extern int captureLnNum;
extern int captureLnidx[kCaptureLines];

// Returns ProcStatus element 14 (0); res gets the line rectangle, all 0 when nothing was read
// (only its right edge is cleared when no line lies under the touch rectangle).
int Rcgn_TranslatorOneLine(const CdImage *work, const CdRect *touch, CdRect *res, DicSeg *segs,
                           int count, int mode);
// Returns ProcStatus element 14 (1 when the marked word is a dictionary word); box gets the
// marked word box.
int Rcgn_DicWordViewDicLine(CdImage *canvas, const CdImage *work, const CdRect *touch, CdRect *box,
                            DicSeg *segs, int count, int mode);
// Reads every line into the capture buffer and boxes the words in canvas. Returns 1.
int Rcgn_CaptureDicLine(CdImage *canvas, const CdImage *work, const CdRect *touch, DicSeg *segs,
                        int count);
// Draw the upper and lower outlines of every line of ref, turned by -degrees about ref's centre,
// into img (8-bit images go to the 8-bit form).
void SetMarkCD24_DicLine(float degrees, CdImage *img, const CdImage *ref, DicSeg *segs, int count);
void SetMarkCD8_DicLine(float degrees, CdImage *img, const CdImage *ref, DicSeg *segs, int count);
// Gives the flag image's pixels back to the arena and clears its pointer.
void Test_MarkArea_ResizeConverter(const CdImage *ref, CdImage *flags, float degrees);

#pragma GCC visibility pop
}  // extern "C"

namespace tavi::cardvision {

// Elements of ProcParams and ProcStatus that the pipeline addresses: the result boxes end at
// element 40 + 5 x 190.
constexpr int kProcParamsLen = 40 + 5 * 190;
constexpr int kProcStatusLen = 40;

// Element i of the running call's ProcParams or ProcStatus, or of a scratch record while T_datas
// or T_status is null. i lies in 0 to kProcParamsLen - 1 (kProcStatusLen - 1).
int &procParam(int i);
int &procStatus(int i);

}  // namespace tavi::cardvision
