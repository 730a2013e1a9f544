// Per-frame services of the host bridge that need no Java: the screen rectangles of the player's
// viewports, the content frame rate, the end-of-content callback and the driver's empty hooks,
// and the string option setter.
#pragma once

#include <cstdint>

#include "content/base/pze_instance.h"

// Scaling mode in which Java sets the screen size itself.
constexpr int32_t kPzeScalingScreen = 8;
// Scaling-mode bit that fits the stage to the view.
constexpr int32_t kPzeScalingFit = 4;

// Each frame: the stage's screen size (kept in scaling mode 8 once Java set one, else the stage
// size with offset 0), the aspect flag, and the screen rectangle of every enabled viewport from
// its stage rectangle. A stage size of 0 or less gives empty rectangles.
void SetStageWindowRect(PZE_INSTANCE *instance, CPlayer *player, CStage *stage);
// Fits the stage to Java's view: stage size (view size / scale, truncated), and viewport 0's
// stage and screen rectangles (0, 0, width, height), enabled and fitted. Only when the player
// reports a stage; a scale of 0 or less, or a size that is not finite or does not fit an int32,
// leaves the stage as it is.
void FitStageToView(PZE_INSTANCE *instance);
// The current instance's content frame rate, never below 10.0 (10.0 without a player).
float GetFrameRate();
// The player's end-of-content callback: `instance` is the PZE_INSTANCE; sets its finished flag.
void ContentsFinishFunc(void *instance);
// Hooks of the frame driver: at a project start, once per frame, and the player's message pump.
void UserInit(PZE_INSTANCE *instance, const char *path);
void UserTask(PZE_INSTANCE *instance, const char *path);
void ProcessMessage();
// String options are not supported: reports and returns ERR_SYSTEMERROR.
int32_t SetOptionString(PZE_INSTANCE *instance, int option, const char *value);
