// The per-thread current content instance. A thread-local pointer plays the thread-specific key:
// it needs no creation step and every thread starts without an instance.
#include "content/base/pze_instance.h"

// Compiled here so that the shared records' pinned layouts are checked in every build.
#include "content/base/stage_records.h"

namespace {

thread_local PZE_INSTANCE *g_currentInstance = nullptr;

}  // namespace

PZE_INSTANCE *GetCurrentPzeInstance() { return g_currentInstance; }

void SetThreadGlobals(PZE_INSTANCE *instance) { g_currentInstance = instance; }
