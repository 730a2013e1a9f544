// The host bridge's per-frame geometry, frame rate and hooks.
#include "content/bridge/pze_frame.h"

#include <algorithm>
#include <cmath>

#include "content/bridge/pze_error.h"
#include "content/player/pz_player.h"
#include "content/stage/pz_stage.h"

namespace {

constexpr float kMinFrameRate = 10.0f;

// v x screen / stage in 64 bits, truncated toward zero; 0 for a stage size of 0 or less.
int32_t scaled(int32_t v, int32_t screen, int32_t stage) {
    if (stage <= 0) return 0;
    // The product is widened before the division: 100 on a 480 stage with a 1080 screen gives
    // 108000 / 480 = 225. Multiplying first keeps the precision that dividing first would lose.
    return static_cast<int32_t>(static_cast<int64_t>(v) * screen / stage);
}

}  // namespace

void SetStageWindowRect(PZE_INSTANCE *instance, CPlayer *player, CStage *stage) {
    if (instance == nullptr || player == nullptr || stage == nullptr) return;
    // A size set from Java survives only in the screen scaling mode and only once its width is
    // positive. Otherwise the screen becomes the stage itself, and the aspect flag below comes out
    // false.
    if (!(stage->screenWidth > 0 && instance->scalingMode == kPzeScalingScreen)) {
        stage->screenOffsetX = 0;
        stage->screenOffsetY = 0;
        stage->screenWidth = stage->viewportWidth = stage->stageWidth;
        stage->screenHeight = stage->viewportHeight = stage->stageHeight;
    }
    stage->aspectDiffers =
        stage->screenWidth != stage->stageWidth || stage->screenHeight != stage->stageHeight;
    const int32_t w = stage->stageWidth, h = stage->stageHeight;
    for (STAGEVIEWPORT &v : player->viewports) {
        // A disabled viewport keeps the screen rectangle it last had.
        if (v.enabled == 0) continue;
        if (w <= 0 || h <= 0) {
            v.screenRect = RECT{0, 0, 0, 0};
            continue;
        }
        // Edges are clamped to the stage before scaling. On a 480 wide stage, a rectangle from -20
        // to 500 is scaled as 0 to 480 and so covers the full screen width.
        v.screenRect.left = scaled(std::max(v.stageRect.left, 0), stage->screenWidth, w);
        v.screenRect.right = scaled(std::min(v.stageRect.right, w), stage->screenWidth, w);
        v.screenRect.top = scaled(std::max(v.stageRect.top, 0), stage->screenHeight, h);
        v.screenRect.bottom = scaled(std::min(v.stageRect.bottom, h), stage->screenHeight, h);
    }
}

namespace {

// (int)(view / scale), or false when the scale or the result is not usable.
bool fittedSize(int32_t view, float scale, int32_t *out) {
    // Written as a negated comparison so that a NaN scale is refused along with 0 and negative
    // ones.
    if (!(scale > 0.0f) || !std::isfinite(scale)) return false;
    float size = static_cast<float>(view) / scale;
    // 2147483648 is 2^31, one more than the largest int32. The range is tested before the cast
    // because converting a float outside it is undefined behaviour in C++.
    if (!std::isfinite(size) || size >= 2147483648.0f || size <= -2147483648.0f) return false;
    *out = static_cast<int32_t>(size);
    return true;
}

}  // namespace

void FitStageToView(PZE_INSTANCE *instance) {
    if (instance == nullptr || instance->player == nullptr || instance->stage == nullptr ||
        !instance->player->IsStageOK())
        return;
    int32_t width, height;
    // Both sizes are worked out before anything is written, so a bad vertical scale cannot leave a
    // half-fitted stage. A view width of 1080 at scale 1.5 gives a stage width of 720.
    if (!fittedSize(instance->viewWidth, instance->scaleX, &width) ||
        !fittedSize(instance->viewHeight, instance->scaleY, &height))
        return;
    instance->stage->stageWidth = width;
    instance->stage->stageHeight = height;
    STAGEVIEWPORT &first = instance->player->viewports[0];
    first.stageRect = RECT{0, 0, width, height};
    first.screenRect = RECT{0, 0, width, height};
    first.enabled = 1;
    first.fitted = 1;
}

float GetFrameRate() {
    PZE_INSTANCE *instance = GetCurrentPzeInstance();
    if (instance == nullptr || instance->player == nullptr) return kMinFrameRate;
    return std::max(instance->player->measuredFrameRate, kMinFrameRate);
}

void ContentsFinishFunc(void *instance) {
    // The pointer arrives untyped, so whoever registers this callback must pass a PZE_INSTANCE as
    // its argument.
    if (instance != nullptr) static_cast<PZE_INSTANCE *>(instance)->finished = 1;
}

void UserInit(PZE_INSTANCE *, const char *) {}

void UserTask(PZE_INSTANCE *, const char *) {}

void ProcessMessage() {}

int32_t SetOptionString(PZE_INSTANCE *, int, const char *) {
    return ErrorOut(ERR_SYSTEMERROR, __LINE__, __FILE__);
}
