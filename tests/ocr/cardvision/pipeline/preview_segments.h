// Segmentation of a test picture as the preview pipeline runs it: reduce, binarise the reduction
// with the two local thresholds combined, segment. Everything lives in the running arena.
#pragma once

#include "ocr/cardvision/analysis/local_thr.h"
#include "ocr/cardvision/analysis/mem_mana.h"
#include "ocr/cardvision/analysis/segment.h"

namespace tavi::test::cv {

// The segmented lines of work (in work's coordinates) in *lines; returns their count.
inline int segmentLikePreview(CdImage &work, int xs, int ys, DicSeg **lines) {
    CdImage reduced{};
    if (!make_segResizeImage(&work, nullptr, &reduced, xs, ys)) return 0;
    const int bytes = reduced.bytesPerLine * reduced.height;
    CdImage binary = reduced, second = reduced;
    binary.pixels = static_cast<unsigned char *>(Mallok(bytes));
    second.pixels = static_cast<unsigned char *>(Mallok(bytes));
    if (binary.pixels == nullptr || second.pixels == nullptr) return 0;
    BinarizeNiblack(0, &reduced, &binary, 200, 8);
    BinarizeNiblack(0, &reduced, &second, 25, 35);
    for (int i = 0; i < bytes; ++i)
        if (second.pixels[i] == 0) binary.pixels[i] = 0;
    Mpree(second.pixels);
    return dicCam_SegmentLine(xs, ys, &reduced, &binary, lines, 10);
}

}  // namespace tavi::test::cv
