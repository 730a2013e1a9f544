/*
 * The engine's worker thread and its thread event.
 *
 * All engine work runs on one worker thread that sleeps on an event and, each time the event is
 * set, calls one event function. Any thread may set the event; the message queues do it after
 * every enqueue through QXA_PL_Async_signal. The worker is attached to the Java VM for its whole
 * life, so the event function may call Java.
 *
 * The event is a single flag, not a counter: any number of signals while the worker waits wake it
 * once, and signals that arrive while the event function runs make it run exactly once more. The
 * event function must therefore do all the work pending when it is called.
 *
 * Two locks, never held together: the event's mutex guards the flag and the condition; the state
 * mutex guards the running flag, the state and the event function with its context.
 */
#pragma once

#include <pthread.h>
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Worker states. */
#define TG_PL_THREAD_STATE_NOT_RUNNING 0 /* never started, or ended */
#define TG_PL_THREAD_STATE_RUNNING 1     /* running the event function */
#define TG_PL_THREAD_STATE_WAITING 2     /* waiting for the event */
#define TG_PL_THREAD_STATE_FINISHING 3   /* stop seen, or the function returned 0 */
#define TG_PL_THREAD_STATE_FAILED 4      /* thread creation failed */

typedef struct TG_PL_ThreadEvent {
    pthread_cond_t condition;
    pthread_mutex_t mutex;
    int32_t signalled; /* 0 or 1 */
} TG_PL_ThreadEvent;

/* Runs after every wake-up with its context; non-zero keeps the worker alive, 0 ends it. */
typedef int32_t (*TG_PL_ThreadEventFunc)(void *context);

typedef struct TG_PL_Thread {
    TG_PL_ThreadEvent event;
    pthread_t handle; /* valid when hasHandle */
    bool hasHandle;   /* the thread was created and not yet joined or detached */
    int32_t threadId; /* kernel id the worker records when it starts; 0 before */
    pthread_mutex_t stateMutex;
    TG_PL_ThreadEventFunc eventFunc;
    void *eventContext;
    int32_t running; /* 1 from the worker's start until a stop request or its end */
    int32_t state;   /* TG_PL_THREAD_STATE_* */
} TG_PL_Thread;

/* TG_PL_Thread_createEx(null). */
TG_PL_Thread *TG_PL_Thread_create(void);
/* Allocates and starts a worker; the argument is ignored on this platform. Null on failure. */
TG_PL_Thread *TG_PL_Thread_createEx(const char *name);
/* 1 when the worker already runs or was started now; 0 when a thread exists without the worker
 * running, or when creating the thread failed (state 4). */
int32_t TG_PL_Thread_start(TG_PL_Thread *thread);
/* Stores the function and its context under the state mutex; null thread ignored. */
void TG_PL_Thread_setEventFunc(TG_PL_Thread *thread, TG_PL_ThreadEventFunc func, void *context);
/* Sets the event: 1, or 0 for a null thread. Any thread, the worker included, may call it. */
int32_t TG_PL_Thread_signal(TG_PL_Thread *thread);
/* One cycle of the worker: true to go on waiting, false to end (also for a null thread). */
bool TG_PL_Thread_handleEvent(TG_PL_Thread *thread);
/* Asks a running worker to stop and waits (polling once a second) until it has ended: true; false
 * when it was not running or the thread is null. Must not be called from the worker. */
bool TG_PL_Thread_stop(TG_PL_Thread *thread);
/* Stops the worker, reclaims the thread and frees everything. Null is ignored. */
void TG_PL_Thread_destroy(TG_PL_Thread *thread);

void TG_PL_ThreadEvent_init(TG_PL_ThreadEvent *event);
void TG_PL_ThreadEvent_term(TG_PL_ThreadEvent *event);
/* Sets the flag and signals the condition. */
void TG_PL_ThreadEvent_set(TG_PL_ThreadEvent *event);
/* Waits once when the flag is clear, then clears it; returns true (null: no wait). */
bool TG_PL_ThreadEvent_wait(TG_PL_ThreadEvent *event);
/* Clears the flag without waiting. */
void TG_PL_ThreadEvent_reset(TG_PL_ThreadEvent *event);

/* Wakes the engine thread: TG_PL_Thread_signal of it. */
int32_t QXA_PL_Async_signal(TG_PL_Thread *thread);
/* Called by the scheduler between two dispatched triggers; does nothing, returns its argument. */
void *QXA_PL_Async_yield(void *schedulerHandle);

#ifdef __cplusplus
}
#endif
