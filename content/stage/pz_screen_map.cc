// Conversions between surface pixels (where the drawing surface shows the stage picture, at the
// screen offset and scaled to the screen size) and the content's stage coordinates, used for
// every pointer position. Products are formed in 64 bits and the results saturate to 32 bits,
// so no position a caller passes can overflow.
#include <cstdint>

#include "content/stage/pz_stage.h"

namespace {

int32_t saturate(int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// (v - offset) * to / from, truncated toward zero; from != 0.
int32_t scale(int64_t v, int64_t offset, int64_t to, int64_t from) {
    return saturate((v - offset) * to / from);
}

}  // namespace

void CStage::RealToVertualMousePosition(int *x, int *y) {
    if (screenWidth == 0 || screenHeight == 0) {
        *x = *y = 0;
        return;
    }
    *x = scale(*x, screenOffsetX, stageWidth, screenWidth);
    *y = scale(*y, screenOffsetY, stageHeight, screenHeight);
}

void CStage::VertualToRealMousePosition(int *x, int *y) {
    if (stageWidth == 0 || stageHeight == 0) {
        *x = *y = 0;
        return;
    }
    *x = saturate(int64_t{*x} * screenWidth / stageWidth + screenOffsetX);
    *y = saturate(int64_t{*y} * screenHeight / stageHeight + screenOffsetY);
}
