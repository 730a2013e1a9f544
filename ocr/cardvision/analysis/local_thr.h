// Local thresholds and contrast equalisers for unevenly lit camera pictures: a windowed
// mean-and-deviation threshold computed at half resolution (GetTh_Binarize, BinarizeNiblack), an
// edge-guided threshold that learns local ink and paper levels from strong edges
// (CDimg_HalfEdgeThBW), and histogram stretches of an image's central part. Binary outputs hold 0
// for ink and 255 for background and have their input's geometry; when the arena cannot give the
// work images the binarisers leave the output all background.
#pragma once

#include "ocr/cardvision/analysis/cdimage.h"

extern "C" {
#pragma GCC visibility push(default)

extern int ISWHITE;

// Threshold map of (height + 2) x bytesPerLine bytes from the arena (the caller frees it with
// Mpree), or null.
unsigned char *GetTh_Binarize(int unused, const CdImage *image, int k, int window);
int BinarizeNiblack(int unused, const CdImage *src, CdImage *dst, int k, int window);
int CDimg_HalfEdgeThBW(CdImage *src, CdImage *dst, int edge, int balance, int delta, int distance);
int LH2_HistoEqualizer(CdImage *image, int low, int high);
int LH_HistoEqualizer(CdImage *image);
int LH_RectHistoEqualizer(CdImage *image, const CdRect *rect);

#pragma GCC visibility pop
}  // extern "C"
