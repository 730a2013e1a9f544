// The pipeline's status global and its two empty debug hooks (see pipeline_hooks.h).
#include "ocr/cardvision/analysis/pipeline_hooks.h"

extern "C" {

int mProcessStatus = 0;

void View_CDimg(const CdImage *, const void *) {}
void xView_CDimg(const CdImage *, const CdRect *) {}

}  // extern "C"
