/*
 * The scheduler: runs all engine work on the one engine thread.
 *
 * It owns the trigger queue and the timed-event queue (qxa_trigger.h), gives every trigger type a
 * fixed priority (a smaller number runs first, arrival order among equals), and admits the head of
 * the trigger queue only when its priority is at most the weighted threshold: the smaller of an
 * internal threshold that follows the sessions in progress and the cap of the session-enable mode
 * (mode 1: 90, mode 2: 70, else 999). Admitted triggers run one at a time through the protocol
 * engine's run entry under the core mutex; due timed events run between them, outside it. At
 * dequeue it installs the trigger's session context and callbacks in the core context, collapses
 * repeated network-initiated alerts of one notification session, and drops or converts some
 * connection and alert triggers. It also carries out the engine's orderly shutdown.
 *
 * Locks, in the engine thread's order: dispatch mutex (one pass at a time), core mutex (each run),
 * a queue's own mutex. The state is read atomically; its own mutex is held to change it only while
 * it is Down (the first queued work and the engine thread may both leave Down), and past Down a
 * change is one atomic exchange. The mode words are atomic, so any thread may set them; the
 * thresholds and session counts are written on the engine thread only.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "dm/sdk/source/engine/core/qxa_trigger.h"
#include "dm/sdk/source/pkg/util/mutex.h"
#include "dm/sdk/source/platform/tg_pl_thread.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum E_SchedState {
    E_SchedState_Down = 0,
    E_SchedState_Idle = 1,
    E_SchedState_Busy = 2,
    E_SchedState_ShuttingDown = 3,
    E_SchedState_Fault = 4, /* never entered */
    E_SchedState_Stopped = 5
} E_SchedState;

/* Result of queuing while the engine shuts down. */
#define QXA_ERR_SHUTTING_DOWN 0x8002
#define QXA_MQ_PRIORITY_REFUSED UINT32_MAX

typedef struct QXA_MQ_Scheduler {
    TG_PL_Thread *engineThread; /* may be null */
    QXA_MQ_TrgQueue *triggers;
    QXA_MQ_TEventQueue *events;
    uint32_t threshold;      /* internal threshold */
    uint32_t savedThreshold; /* restored by resume */
    int32_t dmSessions;
    int32_t dlSessions;
    int32_t bsSessions;
    uint32_t mode;         /* session-enable mode, atomic */
    uint32_t previousMode; /* atomic */
    E_SchedState state;    /* read atomically; changed under stateMutex while Down */
    QXA_UTL_Mutex *stateMutex;
    QXA_UTL_Mutex *coreMutex; /* borrowed from the core context */
    QXA_UTL_Mutex *dispatchMutex;
    QXA_TimedEvent shutdownEvent; /* due time 0 */
    QXA_MQ_TriggerSpares spares;  /* blocks of run triggers, for the next enqueues; lock-free */
} QXA_MQ_Scheduler;

/* New scheduler in state Down (also creates the protocol engine's contexts), or null. */
QXA_MQ_Scheduler *QXA_MQ_Scheduler_create(TG_PL_Thread *engineThread);
/* Stops a scheduler that is not Stopped, then frees queues, mutexes and the record. Null ok. */
void QXA_MQ_Scheduler_destroy(QXA_MQ_Scheduler *scheduler);
/* Any thread but the engine thread: with an engine thread, queues the shutdown request and returns
 * once it has run there and the pass has ended; without one, shuts down on the caller's thread. A
 * scheduler that never left Down only terminates the protocol engine. 0; null accepted. */
uint16_t QXA_MQ_Scheduler_stop(QXA_MQ_Scheduler *scheduler);

/* Queues a copy of the record with its context: 0; 0x8002 while shutting down; 0x6001 refused
 * type; 17. On failure the context stays the caller's, on success it belongs to the queue. */
uint16_t QXA_MQ_Scheduler_enqueueTrigger(QXA_MQ_Scheduler *scheduler, const TRG_Data *record,
                                         void *context);
/* Queues an event due after the delay; its handle, or null (shutting down, clock, memory). */
QXA_TimedEvent *QXA_MQ_Scheduler_enqueueTimedEvent(QXA_MQ_Scheduler *scheduler, uint32_t delay,
                                                   QXA_TimedEventFunc callback, void *userData);
/* QXA_MQ_TEventQueue_removeEvent; nothing without a scheduler. */
void QXA_MQ_Scheduler_removeTimedEvent(QXA_MQ_Scheduler *scheduler, QXA_TimedEvent **handle);
/* Due time of the earliest event; -1 when none or when it is the shutdown request. */
int64_t QXA_MQ_Scheduler_getNextTimedEventTime(QXA_MQ_Scheduler *scheduler);

/* Engine thread only: one dispatch pass. 0; 0x8002 once shut down; 17 or a storage failure of a
 * run, which ends the pass. */
uint16_t QXA_MQ_Scheduler_dispatch(QXA_MQ_Scheduler *scheduler);
/* Runs the timed events that are due (engine thread); 0x8002 when the shutdown ran. */
uint16_t QXA_MQ_Scheduler_dispatchTimedEvents(QXA_MQ_Scheduler *scheduler);

/* Engine thread: a session of the type started (0) or ended (1, 2): counts and threshold; an
 * aborted session also purges queued triggers up to 60 (and a DM abort the download triggers). */
void QXA_MQ_Scheduler_sessionStateNotify(QXA_MQ_Scheduler *scheduler, int32_t sessionType,
                                         int32_t sessionState);
void QXA_MQ_Scheduler_setThreshold(QXA_MQ_Scheduler *scheduler, uint32_t threshold);

void QXA_MQ_Scheduler_setSessionEnableMode(QXA_MQ_Scheduler *scheduler, uint32_t mode);
void QXA_MQ_Scheduler_restoreSessionEnableMode(QXA_MQ_Scheduler *scheduler);
uint32_t QXA_MQ_Scheduler_getSessionEnableMode(QXA_MQ_Scheduler *scheduler);

void QXA_MQ_Scheduler_pause(QXA_MQ_Scheduler *scheduler);
void QXA_MQ_Scheduler_resume(QXA_MQ_Scheduler *scheduler);

/* Dequeues every trigger, reporting session triggers to the observers as aborted (0x6109). */
void QXA_MQ_Scheduler_removeAllTriggers(QXA_MQ_Scheduler *scheduler);

/* 1 when no session or mode holds the threshold down, no trigger and no timed event is queued. */
int32_t QXA_MQ_Scheduler_isIdle(QXA_MQ_Scheduler *scheduler);
E_SchedState QXA_MQ_Scheduler_getState(QXA_MQ_Scheduler *scheduler);
/* Priority of a trigger type; QXA_MQ_PRIORITY_REFUSED for a type the scheduler refuses. */
uint32_t QXA_MQ_Scheduler_triggerPriority(uint32_t type);
/* Number of queued triggers; the index-th queued record in queue order, null beyond the end. */
uint32_t QXA_MQ_Scheduler_TriggerCount(QXA_MQ_Scheduler *scheduler);
TRG_Data *QXA_MQ_Scheduler_TriggerItem(QXA_MQ_Scheduler *scheduler, uint32_t index);
/* Dump banner, weighted threshold and trigger queue, at level 4. */
void QXA_MQ_Scheduler_DbgDump(QXA_MQ_Scheduler *scheduler);

/* Queue item with the record and context (the record is copied at enqueue), or null. */
QXA_MQ_QueuedTrigger *QXA_MQ_Scheduler_createTrigger(const TRG_Data *record, void *context);

#ifdef __cplusplus
}
#endif
