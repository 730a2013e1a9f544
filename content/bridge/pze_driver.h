// The instance's life and its frame driver: making and deleting the instance's objects, starting
// a project, one frame, and the driver step that prepare, update and close run.
#pragma once

#include <cstdint>

#include "content/base/pze_instance.h"

// Result of a frame whose script asked to jump to another project (not an error).
constexpr int32_t kPzeJumpProject = 20;
// Run mode (option 4100) in which the project keeps all cast data in memory, so that the GL
// objects can be rebuilt after Java made a new GL context.
constexpr int32_t kPzeRunModeKeepCasts = 2;

// Starts the process's socket script service: 0, or ERR_SYSTEMERROR when it does not start.
int32_t InitApp();
void ReleaseApp();
// Makes the stage, player, internet service, browser interface and script of the instance (0 or
// ERR_NOENOUGHMEMORY); ReleaseClass deletes whatever exists, in the reverse order.
int32_t InitClass(PZE_INSTANCE *instance);
void ReleaseClass(PZE_INSTANCE *instance);
// Loads and starts the project at the instance's project path; 0 or the first failing ETYPE.
int32_t InitProject(PZE_INSTANCE *instance);
// One frame of input, scripts, timeline and rendering; *rendered is set once the stage rendered.
int32_t MainTask(PZE_INSTANCE *instance, bool *rendered);
// A pending start, or frames until one rendered; closes the project when it ended.
int32_t DoProject(PZE_INSTANCE *instance);
