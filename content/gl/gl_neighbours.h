// Calls of the GL back end into the host bridge above it: the engine's log writer, the stage
// scaling of the instance's texts and the frame rate. Declared weak so that the back end also
// runs without the bridge (its tests), where nothing is logged, the stage keeps the scale it set
// itself and the frame rate is the lowest one.
#pragma once

#include "content/base/pze_instance.h"

// One printf-style line of the engine's log at `level` (Android log priority).
void AndroidLogWrite(int level, const char *format, ...)
    __attribute__((weak, format(printf, 2, 3)));

// Takes the instance's scale factors into its GL stage, telling Java when they changed.
void SetStageScaling(PZE_INSTANCE *instance) __attribute__((weak));

// The player's measured frame rate, at least 10 frames a second.
float GetFrameRate() __attribute__((weak));

// Android log priority of informational lines.
constexpr int kGlLogInfo = 4;
