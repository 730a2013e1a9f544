// The per-thread current content instance and the live-instance table. A thread-local pointer
// plays the thread-specific key: it needs no creation step and every thread starts without an
// instance. Beside it each thread keeps the current instance's id, so that the current instance
// can be checked against the table without touching a record that may have been freed.
#include "content/base/pze_instance.h"

#include <cstdint>
#include <mutex>
#include <unordered_map>

// Compiled here so that the shared records' pinned layouts are checked in every build.
#include "content/base/stage_records.h"

namespace {

thread_local PZE_INSTANCE *g_currentInstance = nullptr;
thread_local int32_t g_currentId = 0;

// Guards g_liveInstances and g_lastId.
std::mutex &tableLock() {
    static std::mutex lock;
    return lock;
}
std::unordered_map<int32_t, PZE_INSTANCE *> &liveInstances() {
    static auto *table = new std::unordered_map<int32_t, PZE_INSTANCE *>();  // lives to exit
    return *table;
}
int32_t g_lastId = 0;

}  // namespace

PZE_INSTANCE *GetCurrentPzeInstance() {
    if (g_currentId != 0 && PzeFindInstance(g_currentId) != g_currentInstance) return nullptr;
    return g_currentInstance;
}

void SetThreadGlobals(PZE_INSTANCE *instance) {
    g_currentInstance = instance;
    g_currentId = instance != nullptr ? instance->handle : 0;
}

int32_t PzeRegisterInstance(PZE_INSTANCE *instance) {
    std::lock_guard<std::mutex> hold(tableLock());
    if (instance == nullptr || g_lastId == INT32_MAX) return 0;
    instance->handle = ++g_lastId;
    liveInstances()[instance->handle] = instance;
    return instance->handle;
}

PZE_INSTANCE *PzeFindInstance(int32_t id) {
    if (id == 0) return nullptr;
    std::lock_guard<std::mutex> hold(tableLock());
    auto found = liveInstances().find(id);
    return found != liveInstances().end() ? found->second : nullptr;
}

void PzeReleaseInstance(PZE_INSTANCE *instance) {
    if (instance == nullptr) return;
    {
        std::lock_guard<std::mutex> hold(tableLock());
        auto found = liveInstances().find(instance->handle);
        if (found != liveInstances().end() && found->second == instance)
            liveInstances().erase(found);
    }
    if (g_currentInstance == instance) SetThreadGlobals(nullptr);
}
