// The drawn card and the call parameters that the call-layer and JVM tests share: a 1280 x 720
// camera frame whose line "quality service daily" lies at the centre of the guide rectangle, and
// ProcParams with a frame, screen and guide rectangle and the pipeline's usual settings.
#pragma once

#include <vector>

#include "ocr/cardvision/analysis/cdimage.h"
#include "tests/ocr/cardvision/support/cv_pictures.h"

namespace tavi::test::cv {

constexpr int kFrameW = 1280, kFrameH = 720;
constexpr int kParamsLen = 40 + 5 * 190;
constexpr const char *kFrameLine = "quality service daily";

inline std::vector<int> callParams(int w, int h, int sw, int sh, CdRect guide) {
    std::vector<int> p(kParamsLen, 0);
    p[0] = w;
    p[1] = h;
    p[2] = sw;
    p[3] = sh;
    p[4] = guide.left;
    p[5] = guide.top;
    p[6] = guide.right;
    p[7] = guide.bottom;
    p[10] = 0x1000;
    p[33] = p[34] = 70;
    p[35] = 50;
    p[36] = 70;
    p[37] = 20;
    return p;
}

// The guide rectangle of the frame tests, on a screen the size of the frame.
inline std::vector<int> frameParams() {
    return callParams(kFrameW, kFrameH, kFrameW, kFrameH, {140, 220, 1140, 500});
}

inline Picture frameCard(Box *centre = nullptr) {
    Picture p;
    p.width = kFrameW;
    p.height = kFrameH;
    p.gray.assign(static_cast<size_t>(kFrameW) * kFrameH, 236);
    p.mask.assign(p.gray.size(), 0);
    drawText(p, "Northwind Traders", 260, 240, 40);
    Box b = drawText(p, kFrameLine, 330, 340, 44);
    drawText(p, "call 555 0142", 260, 440, 36);
    if (centre != nullptr) *centre = b;
    return p;
}

}  // namespace tavi::test::cv
