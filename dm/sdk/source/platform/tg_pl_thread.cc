// The engine's worker thread: a thread attached to the Java VM that waits on its event and runs
// its event function after every wake-up, until the function returns 0 or a stop is requested.
#include "dm/sdk/source/platform/tg_pl_thread.h"

#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "dm/sdk/source/platform/jnu.h"
#include "dm/sdk/source/platform/qxa_pl.h"

namespace {

void *workerBody(void *argument) {
    TG_PL_Thread *thread = static_cast<TG_PL_Thread *>(argument);
    const bool attached = JNU_AttachCurrentThread() == JNI_OK;

    pthread_mutex_lock(&thread->stateMutex);
    thread->state = TG_PL_THREAD_STATE_WAITING;
    thread->running = 1;
    thread->threadId = QXA_PL_getCurrentThreadId();
    pthread_mutex_unlock(&thread->stateMutex);

    for (;;) {
        TG_PL_ThreadEvent_wait(&thread->event);
        if (!TG_PL_Thread_handleEvent(thread)) break;
    }

    pthread_mutex_lock(&thread->stateMutex);
    thread->state = TG_PL_THREAD_STATE_NOT_RUNNING;
    thread->running = 0;
    pthread_mutex_unlock(&thread->stateMutex);
    // The record is not touched after this point: its owner may free it as soon as the state
    // reads 0 and the thread has been joined.
    if (attached) JNU_DetachCurrentThread();
    return nullptr;
}

int32_t readState(TG_PL_Thread *thread, bool *started) {
    pthread_mutex_lock(&thread->stateMutex);
    int32_t state = thread->state;
    if (started != nullptr) *started = thread->threadId != 0;
    pthread_mutex_unlock(&thread->stateMutex);
    return state;
}

void sleepMs(long ms) {
    struct timespec delay = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&delay, &delay) != 0) {
    }
}

}  // namespace

extern "C" {

TG_PL_Thread *TG_PL_Thread_create(void) { return TG_PL_Thread_createEx(nullptr); }

TG_PL_Thread *TG_PL_Thread_createEx(const char *) {
    TG_PL_Thread *thread = static_cast<TG_PL_Thread *>(QXA_PL_malloc(sizeof(TG_PL_Thread)));
    if (thread == nullptr) return nullptr;
    memset(thread, 0, sizeof *thread);
    pthread_mutex_init(&thread->stateMutex, nullptr);
    TG_PL_ThreadEvent_init(&thread->event);
    if (TG_PL_Thread_start(thread) != 1) {
        TG_PL_Thread_destroy(thread);
        return nullptr;
    }
    return thread;
}

int32_t TG_PL_Thread_start(TG_PL_Thread *thread) {
    if (thread == nullptr) return 0;
    pthread_mutex_lock(&thread->stateMutex);
    int32_t result;
    if (thread->running) {
        result = 1;
    } else if (thread->hasHandle) {
        result = 0;
    } else if (pthread_create(&thread->handle, nullptr, workerBody, thread) != 0) {
        thread->state = TG_PL_THREAD_STATE_FAILED;
        result = 0;
    } else {
        thread->hasHandle = true;
        result = 1;
    }
    pthread_mutex_unlock(&thread->stateMutex);
    return result;
}

void TG_PL_Thread_setEventFunc(TG_PL_Thread *thread, TG_PL_ThreadEventFunc func, void *context) {
    if (thread == nullptr) return;
    pthread_mutex_lock(&thread->stateMutex);
    thread->eventFunc = func;
    thread->eventContext = context;
    pthread_mutex_unlock(&thread->stateMutex);
}

int32_t TG_PL_Thread_signal(TG_PL_Thread *thread) {
    if (thread == nullptr) return 0;
    // A flag that is still set has not been taken by the worker yet: the wake-up it stands for
    // is still to come, and the worker will find whatever the caller queued before this call
    // (the worker clears the flag before it looks for work). Setting it again would change
    // nothing but cost every producer the event's mutex while the worker is busy. The read is
    // sequentially consistent: a caller that queued without a lock must not see a flag older
    // than its own queueing, while the worker clears the flag and then looks for work.
    if (__atomic_load_n(&thread->event.signalled, __ATOMIC_SEQ_CST) != 0) return 1;
    TG_PL_ThreadEvent_set(&thread->event);
    return 1;
}

bool TG_PL_Thread_handleEvent(TG_PL_Thread *thread) {
    if (thread == nullptr) return false;
    pthread_mutex_lock(&thread->stateMutex);
    thread->state = TG_PL_THREAD_STATE_RUNNING;
    if (!thread->running) {
        thread->state = TG_PL_THREAD_STATE_FINISHING;
        pthread_mutex_unlock(&thread->stateMutex);
        return false;
    }
    TG_PL_ThreadEventFunc func = thread->eventFunc;
    void *context = thread->eventContext;
    pthread_mutex_unlock(&thread->stateMutex);

    // Without a function the wake-up is consumed and the worker goes on waiting.
    const bool keepGoing = func == nullptr || func(context) != 0;

    pthread_mutex_lock(&thread->stateMutex);
    thread->state = keepGoing ? TG_PL_THREAD_STATE_WAITING : TG_PL_THREAD_STATE_FINISHING;
    pthread_mutex_unlock(&thread->stateMutex);
    return keepGoing;
}

bool TG_PL_Thread_stop(TG_PL_Thread *thread) {
    if (thread == nullptr) return false;
    pthread_mutex_lock(&thread->stateMutex);
    if (!thread->running) {
        pthread_mutex_unlock(&thread->stateMutex);
        return false;
    }
    thread->running = 0;
    pthread_mutex_unlock(&thread->stateMutex);

    TG_PL_ThreadEvent_set(&thread->event);
    do {
        sleep(1);
    } while (readState(thread, nullptr) != TG_PL_THREAD_STATE_NOT_RUNNING);
    return true;
}

void TG_PL_Thread_destroy(TG_PL_Thread *thread) {
    if (thread == nullptr) return;
    if (!TG_PL_Thread_stop(thread) && thread->hasHandle) {
        // A worker that was created but has not begun yet would set its running flag after this
        // stop and then wait for ever on a freed record: let it begin, then stop it properly.
        bool started = false;
        readState(thread, &started);
        while (!started) {
            sleepMs(1);
            readState(thread, &started);
        }
        TG_PL_Thread_stop(thread);
    }
    if (thread->hasHandle) {
        // Joining (rather than detaching a worker that ended by itself) also makes sure the
        // thread has left its body before the record goes.
        pthread_join(thread->handle, nullptr);
        thread->hasHandle = false;
    }
    pthread_mutex_destroy(&thread->stateMutex);
    TG_PL_ThreadEvent_term(&thread->event);
    QXA_PL_free(thread);
}

void TG_PL_ThreadEvent_init(TG_PL_ThreadEvent *event) {
    if (event == nullptr) return;
    pthread_mutex_init(&event->mutex, nullptr);
    pthread_cond_init(&event->condition, nullptr);
    event->signalled = 0;
}

void TG_PL_ThreadEvent_term(TG_PL_ThreadEvent *event) {
    if (event == nullptr) return;
    pthread_cond_destroy(&event->condition);
    pthread_mutex_destroy(&event->mutex);
}

void TG_PL_ThreadEvent_set(TG_PL_ThreadEvent *event) {
    if (event == nullptr) return;
    pthread_mutex_lock(&event->mutex);
    __atomic_store_n(&event->signalled, 1, __ATOMIC_RELEASE);
    pthread_cond_signal(&event->condition);
    pthread_mutex_unlock(&event->mutex);
}

bool TG_PL_ThreadEvent_wait(TG_PL_ThreadEvent *event) {
    if (event == nullptr) return true;
    pthread_mutex_lock(&event->mutex);
    // One wait, no loop: a spurious wake-up costs one extra run of the event function, which
    // must cope with finding nothing to do anyway.
    if (event->signalled == 0) pthread_cond_wait(&event->condition, &event->mutex);
    // Written atomically because TG_PL_Thread_signal reads it without the mutex.
    __atomic_store_n(&event->signalled, 0, __ATOMIC_SEQ_CST);
    pthread_mutex_unlock(&event->mutex);
    return true;
}

void TG_PL_ThreadEvent_reset(TG_PL_ThreadEvent *event) {
    if (event == nullptr) return;
    pthread_mutex_lock(&event->mutex);
    __atomic_store_n(&event->signalled, 0, __ATOMIC_SEQ_CST);
    pthread_mutex_unlock(&event->mutex);
}

int32_t QXA_PL_Async_signal(TG_PL_Thread *thread) { return TG_PL_Thread_signal(thread); }

void *QXA_PL_Async_yield(void *schedulerHandle) { return schedulerHandle; }

}  // extern "C"
