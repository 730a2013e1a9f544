// Line-rectangle binarisation: RectLineCDBW turns an 8-bit gray line or text-area image into a
// two-level image. It always makes a first binarisation with CDimg_HalfEdgeThBW and, from it, a
// half-size distance-to-black map that it keeps between calls (rdCD) with a copy of the source
// record (FrdCD). A non-zero level adds an adaptive pass of per-block thresholds guided by the
// map. The kept map lives in the arena it was made in; once that arena has ended, the map is
// forgotten without being read or freed.
#pragma once

#include "ocr/cardvision/analysis/cdimage.h"

extern "C" {
#pragma GCC visibility push(default)

extern CdImage rdCD;
extern CdImage FrdCD;

// 1 on success; 0 for a null source (after releasing the kept map), an empty image, a rectangle
// outside the image, a one-row area, or memory the arena cannot give.
int RectLineCDBW(int level, CdImage *src, const CdImage *ref, const CdRect *rect, CdImage *dst,
                 int edge, int percentage, int contrast, int distance);

#pragma GCC visibility pop
}  // extern "C"
