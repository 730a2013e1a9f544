// Recursive mutex: an owner thread id and a count over a plain platform mutex. Misuse ends the
// process through the engine's assertion, because a broken lock would corrupt whatever it guards.
#include "dm/sdk/source/pkg/util/mutex.h"

#include "dm/sdk/source/pkg/util/logger.h"

namespace {

// The owner is compared by threads that do not hold the platform mutex, so it is read and written
// atomically. A thread only ever sees its own id there while it holds the mutex.
int32_t loadOwner(const QXA_UTL_Mutex *mutex) {
    return __atomic_load_n(&mutex->owner, __ATOMIC_RELAXED);
}

void storeOwner(QXA_UTL_Mutex *mutex, int32_t owner) {
    __atomic_store_n(&mutex->owner, owner, __ATOMIC_RELAXED);
}

// The calling thread's id, asked of the platform once per thread. Every lock and unlock compares
// it with the owner; in the initial-exec model the thread-local is one load beside the thread
// pointer, where the shared library's default model calls into the dynamic linker each time.
// Four bytes fit the static space the loader keeps for libraries opened at run time.
[[gnu::tls_model("initial-exec")]] thread_local int32_t g_selfId = 0;

int32_t selfId() {
    int32_t id = g_selfId;
    if (id == 0) {
        id = QXA_PL_getCurrentThreadId();
        g_selfId = id;
    }
    return id;
}

}  // namespace

extern "C" {

QXA_UTL_Mutex *QXA_UTL_Mutex_create(void) {
    QXA_UTL_Mutex *mutex = static_cast<QXA_UTL_Mutex *>(QXA_PL_malloc(sizeof(QXA_UTL_Mutex)));
    if (mutex == nullptr) return nullptr;
    mutex->platformMutex = QXA_PL_Mutex_create();
    if (mutex->platformMutex == nullptr) {
        QXA_PL_free(mutex);
        return nullptr;
    }
    mutex->owner = -1;
    mutex->count = 0;
    return mutex;
}

int32_t QXA_UTL_Mutex_lock(QXA_UTL_Mutex *mutex) {
    if (mutex == nullptr) return -1;
    int32_t self = selfId();
    if (self == -1) return 0;
    if (loadOwner(mutex) != self) {
        QXA_PL_Mutex_lock(mutex->platformMutex);
        QXA_ASSERT(mutex->count == 0);
        storeOwner(mutex, self);
    }
    // The count is 16 bits wide: one more recursion would wrap it to 0 and free the mutex under
    // its owner.
    QXA_ASSERT(mutex->count < UINT16_MAX);
    mutex->count = static_cast<uint16_t>(mutex->count + 1);
    return mutex->count;
}

int32_t QXA_UTL_Mutex_unlock(QXA_UTL_Mutex *mutex) {
    if (mutex == nullptr) return -1;
    int32_t self = selfId();
    if (self == -1) return 0;
    QXA_ASSERT(loadOwner(mutex) == self);
    QXA_ASSERT(mutex->count > 0);
    mutex->count = static_cast<uint16_t>(mutex->count - 1);
    int32_t count = mutex->count;
    if (count == 0) {
        storeOwner(mutex, -1);
        QXA_PL_Mutex_unlock(mutex->platformMutex);
    }
    return count;
}

bool QXA_UTL_Mutex_heldByCaller(const QXA_UTL_Mutex *mutex) {
    if (mutex == nullptr) return false;
    const int32_t self = selfId();
    // Only this thread stores its own id there, so the test needs no lock.
    return self == -1 || loadOwner(mutex) == self;
}

void QXA_UTL_Mutex_close(QXA_UTL_Mutex *mutex) {
    if (mutex == nullptr) return;
    QXA_PL_Mutex_close(mutex->platformMutex);
    QXA_PL_free(mutex);
}

}  // extern "C"
