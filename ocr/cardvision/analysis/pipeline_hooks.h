// What the analysis reads or calls of the recognition pipeline above it: the process status and
// two debug hooks that do nothing. They live here until the pipeline that owns them is built.
#pragma once

#include "ocr/cardvision/analysis/cdimage.h"

extern "C" {
#pragma GCC visibility push(default)

// 0 for plain preview frames, 2 after a capture, 3 for stills and documents, 190 once the
// document line store is full; written by the pipeline, read by the segmentation.
extern int mProcessStatus;

void View_CDimg(const CdImage *image, const void *extra);
void xView_CDimg(const CdImage *image, const CdRect *rect);

#pragma GCC visibility pop
}  // extern "C"
