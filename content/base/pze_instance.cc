// The per-thread current content instance and the live-instance table. A thread-local pointer
// plays the thread-specific key: it needs no creation step and every thread starts without an
// instance. Beside it each thread keeps the current instance's id, so that the current instance
// can be checked against the table without touching a record that may have been freed.
#include "content/base/pze_instance.h"

#include <cstdint>
#include <mutex>
#include <new>
#include <unordered_map>

// Compiled here so that the shared records' pinned layouts are checked in every build.
#include "content/base/stage_records.h"

namespace {

thread_local PZE_INSTANCE *g_currentInstance = nullptr;
thread_local int32_t g_currentId = 0;

struct HandleEntry {
    PzeHandleKind kind;
    void *object;
};

// Guards handleTable() and g_lastId.
std::mutex &tableLock() {
    static std::mutex lock;
    return lock;
}
std::unordered_map<int32_t, HandleEntry> &handleTable() {
    static auto *table = new std::unordered_map<int32_t, HandleEntry>();  // lives to exit
    return *table;
}
int32_t g_lastId = 0;

// The entry of `id` when it is of `kind`, else null; the caller holds tableLock().
HandleEntry *entryOf(PzeHandleKind kind, int32_t id) {
    if (id <= 0) return nullptr;
    auto found = handleTable().find(id);
    if (found == handleTable().end() || found->second.kind != kind) return nullptr;
    return &found->second;
}

}  // namespace

int32_t PzeRegisterHandle(PzeHandleKind kind, void *object) {
    if (object == nullptr) return 0;
    std::lock_guard<std::mutex> hold(tableLock());
    if (g_lastId == INT32_MAX) return 0;
    try {
        handleTable().emplace(g_lastId + 1, HandleEntry{kind, object});
    } catch (const std::bad_alloc &) {
        return 0;
    }
    return ++g_lastId;
}

void *PzeFindHandle(PzeHandleKind kind, int32_t id) {
    std::lock_guard<std::mutex> hold(tableLock());
    const HandleEntry *entry = entryOf(kind, id);
    return entry != nullptr ? entry->object : nullptr;
}

bool PzeVisitHandle(PzeHandleKind kind, int32_t id, void (*visit)(void *object, void *context),
                    void *context) {
    if (visit == nullptr) return false;
    std::lock_guard<std::mutex> hold(tableLock());
    const HandleEntry *entry = entryOf(kind, id);
    if (entry == nullptr) return false;
    visit(entry->object, context);
    return true;
}

void PzeReleaseHandle(PzeHandleKind kind, int32_t id, const void *object) {
    std::lock_guard<std::mutex> hold(tableLock());
    const HandleEntry *entry = entryOf(kind, id);
    if (entry != nullptr && entry->object == object) handleTable().erase(id);
}

PZE_INSTANCE *GetCurrentPzeInstance() {
    if (g_currentId != 0 && PzeFindInstance(g_currentId) != g_currentInstance) return nullptr;
    return g_currentInstance;
}

void SetThreadGlobals(PZE_INSTANCE *instance) {
    g_currentInstance = instance;
    g_currentId = instance != nullptr ? instance->handle : 0;
}

int32_t PzeRegisterInstance(PZE_INSTANCE *instance) {
    if (instance == nullptr) return 0;
    instance->handle = PzeRegisterHandle(PzeHandleKind::Instance, instance);
    return instance->handle;
}

PZE_INSTANCE *PzeFindInstance(int32_t id) {
    return static_cast<PZE_INSTANCE *>(PzeFindHandle(PzeHandleKind::Instance, id));
}

void PzeReleaseInstance(PZE_INSTANCE *instance) {
    if (instance == nullptr) return;
    PzeReleaseHandle(PzeHandleKind::Instance, instance->handle, instance);
    if (g_currentInstance == instance) SetThreadGlobals(nullptr);
}
