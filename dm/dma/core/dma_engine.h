/*
 * State-machine framework: the run time.
 *
 * One framework per process. DMA_init starts it with a user-interface event sink and the two name
 * tables; DMA_addSM adds run-time copies of declared machines (before the queue thread starts);
 * runQueue is the queue thread's loop, which offers each posted event to every machine in turn
 * and fires the machines' state timeouts; DMA_stop ends the loop after the queued events are
 * handled; DMA_term releases everything once the queue thread has ended.
 *
 * Events are posted from any thread (Java threads, the engine thread, the queue thread itself
 * through actions and action results); a posted event belongs to the framework from then on, also
 * when the post fails. A declared synchronous pair (DMA_addSyncEvents) makes the poster of the
 * start event block until a machine has handled the end event, for at most 20 seconds; a start
 * event posted by the queue thread is queued without waiting, since its end could only be handled
 * after the wait.
 *
 * Locking: the queue lock guards the queue, the running flag and the loop's wait; the sync lock
 * guards the synchronous wait. No framework lock is held while a machine handles an event, so
 * actions may post. Machines, timeouts and the current sender name belong to the queue thread.
 */
#pragma once

#include <pthread.h>
#include <time.h>

#include "dm/dma/core/dma_names.h"
#include "dm/dma/core/dma_sm.h"
#include "dm/sdk/source/platform/qxa_pl.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Receives user-interface events; it does not keep the event. */
typedef void (*DMA_UiSink)(DMA_Event *event);

/* A mutex (not recursive) with a condition variable. */
typedef struct DMA_Lock {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
} DMA_Lock;

typedef void (*DMA_FreeFunc)(void *item);

typedef struct DMA_QueueEntry {
    void *item;
    DMA_FreeFunc freeFunction;
    struct DMA_QueueEntry *next;
} DMA_QueueEntry;

/* First-in first-out list of items; its mutex guards the links. */
typedef struct DMA_Queue {
    DMA_QueueEntry *head;
    DMA_QueueEntry **tail; /* link the next entry is attached to; &head when empty */
    void (*onFirstEntry)(void);
    QXA_PL_Mutex *mutex;
} DMA_Queue;

typedef struct DMA_State {
    DMA_Action *timeout; /* or null */
    int flags;           /* ExtTimer */
    DMA_Transition *transitions;
    char *name; /* owned; null for the global state */
} DMA_State;

struct DMA_StateMachine;

typedef struct DMA_Timeout {
    struct DMA_StateMachine *sm;
    time_t due; /* whole seconds since 1970, wall clock */
    struct DMA_Timeout *next;
} DMA_Timeout;

/* The run-time copy of a declaration. */
typedef struct DMA_StateMachine {
    const char *name; /* the declaration's string */
    int flags;        /* DMA_SM_NON_PERSISTENT */
    int initialState;
    DMA_State *states; /* named states in declaration order, plus one spare slot */
    int stateCount;
    int stateSlots;      /* size of the states array */
    DMA_Value *vars;     /* current values, in the order of the declaration's list */
    DMA_Value *initVars; /* declared initial values */
    int varCount;
    int currentState;
    DMA_Timeout *pendingTimeout;
    DMA_State global;
    struct DMA_StateMachine *next;
} DMA_StateMachine;

#define DMA_SYNC_SLOTS 10
#define DMA_SYNC_WAIT_MS 20000

int DMA_init(DMA_UiSink uiSink, const DMA_NameEntry *varNameTable,
             const DMA_NameEntry *eventNameTable);
int DMA_addSM(DMA_SmDeclaration *smDeclaration, const char *initialStateName);
int DMA_postEvent(DMA_Event *event, const char *senderName);
/* Values (taken over) in argument order, ended by a null value. */
int DMA_postEventValues(int eventId, ...);
int DMA_addSyncEvents(int startId, int endId);
int DMA_setResetMode(int mode);
/* Runs on the queue thread; returns 0 after DMA_stop, -1 before DMA_init. */
int runQueue(void);
int DMA_stop(void);
int DMA_term(void);

DMA_Queue *DMA_Queue_init(void);
int DMA_Queue_enqueue(DMA_Queue *queue, void *item, DMA_FreeFunc freeFunction);
void *DMA_Queue_dequeue(DMA_Queue *queue);
int DMA_Queue_isEmpty(DMA_Queue *queue);
void DMA_Queue_setCallbackOnFirstEntry(DMA_Queue *queue, void (*callback)(void));
void DMA_Queue_unInit(DMA_Queue *queue);

DMA_Lock *dma_sm_lockInit(void);
void dma_sm_lockUninit(DMA_Lock *lock);
int dma_sm_lock(DMA_Lock *lock);
int dm_sm_unlock(DMA_Lock *lock);
int dma_sm_wait(DMA_Lock *lock);
int dma_sm_timedwait(DMA_Lock *lock, const struct timespec *absoluteTime);
int dma_sm_signal(DMA_Lock *lock);

/* Name of an event or variable id from the tables given to DMA_init ("Unknown" otherwise). */
const char *dma_eventIdName(int id);
const char *dma_varIdName(int id);

/* ---- Framework internals shared with the persistence module ---- */

/* The machine's variable with this id, or null. */
DMA_Value *dma_findVar(DMA_StateMachine *sm, int id);
/* Replaces the target's content by the source's (kinds must match), with the update's log lines;
 * the target keeps its id and flags. 0, or -1 when refused. */
int dma_replaceVar(DMA_StateMachine *sm, DMA_Value *target, const DMA_Value *source);
/* Name of the machine's current state, for log lines. */
const char *dma_currentStateName(const DMA_StateMachine *sm);

#ifdef __cplusplus
}
#endif
