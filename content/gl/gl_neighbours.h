// Calls of the GL back end into the host bridge above it: the engine's log writer. Declared weak
// so that the back end also runs without the bridge (its tests), where nothing is logged.
#pragma once

// One printf-style line of the engine's log at `level` (Android log priority).
void AndroidLogWrite(int level, const char *format, ...)
    __attribute__((weak, format(printf, 2, 3)));

// Android log priority of informational lines.
constexpr int kGlLogInfo = 4;
