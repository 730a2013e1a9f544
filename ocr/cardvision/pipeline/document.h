// Document reading: once the preview pipeline has captured a frame (its deskewed work image and
// line records in the capture store), each call reads the next line of the capture into the
// document line buffer DocuLnStr, so that Java can show a whole page while it keeps calling; when
// every line has been read the process status becomes 190. The walk visits, for every line with a
// positive block count, every marked line of its group in turn.
#pragma once

#include "ocr/cardvision/analysis/cdimage.h"

extern "C" {
#pragma GCC visibility push(default)

// Process status of a finished document.
constexpr int kDocumentDone = 190;

// One document step on the capture; page gives the size of the unrotated image, for the
// back-rotation of the result rectangle (ProcParams 22 to 25). Returns 2.
int Dic_DocumentProcessing(const CdImage *page, int mode);
// Advances the walk over the capture by one read line; returns the new capDic_idx.
int Rcgn_DocumentCapDic(const CdImage *cap, const CdRect *touch, int mode);
// Reads line record row into the next DocuLnStr slot; 1 when text was read, else 0.
int Rcgn_idxDocument(int row, const CdImage *cap, const CdRect *touch, DicSeg *segs, int count);

#pragma GCC visibility pop
}  // extern "C"
