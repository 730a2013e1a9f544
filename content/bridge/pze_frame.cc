// The host bridge's per-frame geometry, frame rate and hooks.
#include "content/bridge/pze_frame.h"

#include <algorithm>

#include "content/bridge/pze_error.h"
#include "content/player/pz_player.h"
#include "content/stage/pz_stage.h"

namespace {

constexpr float kMinFrameRate = 10.0f;

// v x screen / stage in 64 bits, truncated toward zero; 0 for a stage size of 0 or less.
int32_t scaled(int32_t v, int32_t screen, int32_t stage) {
    if (stage <= 0) return 0;
    return static_cast<int32_t>(static_cast<int64_t>(v) * screen / stage);
}

}  // namespace

void SetStageWindowRect(PZE_INSTANCE *instance, CPlayer *player, CStage *stage) {
    if (instance == nullptr || player == nullptr || stage == nullptr) return;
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
        if (v.enabled == 0) continue;
        if (w <= 0 || h <= 0) {
            v.screenRect = RECT{0, 0, 0, 0};
            continue;
        }
        v.screenRect.left = scaled(std::max(v.stageRect.left, 0), stage->screenWidth, w);
        v.screenRect.right = scaled(std::min(v.stageRect.right, w), stage->screenWidth, w);
        v.screenRect.top = scaled(std::max(v.stageRect.top, 0), stage->screenHeight, h);
        v.screenRect.bottom = scaled(std::min(v.stageRect.bottom, h), stage->screenHeight, h);
    }
}

float GetFrameRate() {
    PZE_INSTANCE *instance = GetCurrentPzeInstance();
    if (instance == nullptr || instance->player == nullptr) return kMinFrameRate;
    return std::max(instance->player->frameRate, kMinFrameRate);
}

void ContentsFinishFunc(void *instance) {
    if (instance != nullptr) static_cast<PZE_INSTANCE *>(instance)->finished = 1;
}

void UserInit(PZE_INSTANCE *, const char *) {}

void UserTask(PZE_INSTANCE *, const char *) {}

void ProcessMessage() {}

int32_t SetOptionString(PZE_INSTANCE *, int, const char *) {
    return ErrorOut(ERR_SYSTEMERROR, __LINE__, __FILE__);
}
