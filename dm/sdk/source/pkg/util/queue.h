/*
 * Priority queue and message queue.
 *
 * A priority queue is a list of opaque items in ascending priority number (a smaller number is a
 * higher priority), first in first out among equal numbers. Its head is handed out only when its
 * number is at most the caller's threshold, so work that the current engine state does not admit
 * yet waits in the queue; only the head is ever examined. The priority queue has no lock.
 *
 * A message queue wraps a priority queue with a recursive mutex and an owner worker thread: every
 * successful enqueue, from any thread, wakes the owner after the lock has been released. The
 * engine's scheduler keeps its triggers and timed events in message queues owned by the engine
 * thread.
 *
 * While no component may write information lines, an enqueue does not take the mutex: it pushes the
 * item on the queue's intake, a lock-free chain, and wakes the owner. Whoever takes the mutex next
 * (not again while holding it) first links the intake's items in the order they were pushed, so
 * every operation under the lock sees each item that was enqueued before it, and the list stays
 * unchanged for as long as a thread holds the lock, as when producers waited for it. A thread that
 * holds the lock and enqueues links its item at once, as before. Producers meet on the intake's
 * one line instead of the mutex, which they would otherwise hand over for every item.
 *
 * Neither queue owns the data of its items; destroying a queue that still holds items frees the
 * queue only. The queue makes and frees its own item records, except those a caller links with
 * QXA_UTL_MsgQueue_enqueueLinked: such a record lives in the caller's own block (the scheduler's
 * triggers carry theirs), and the queue only unlinks it.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "dm/sdk/source/pkg/util/mutex.h"
#include "dm/sdk/source/platform/tg_pl_thread.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QXA_UTL_PriQueueItem {
    uint32_t priority;
    uint32_t callerOwned; /* 1: linked by QXA_UTL_MsgQueue_enqueueLinked, never freed here */
    struct QXA_UTL_PriQueueItem *next;
    void *data;
} QXA_UTL_PriQueueItem;

typedef struct QXA_UTL_PriQueue {
    QXA_UTL_PriQueueItem *first; /* null when empty */
    uint32_t count;
    QXA_UTL_PriQueueItem *last; /* the item whose next is null; null when empty */
} QXA_UTL_PriQueue;

typedef struct QXA_UTL_MsgQueue {
    QXA_UTL_PriQueue *queue;
    QXA_UTL_Mutex *mutex; /* held around every operation on the queue */
    TG_PL_Thread *owner;  /* woken after each enqueue; may be null */
    /* Keeps the intake, written by every producer, off the line of the fields above, which every
     * operation reads. */
    char separation[64];
    /* atomic: items enqueued and not linked yet, the last pushed first, chained through next */
    QXA_UTL_PriQueueItem *intake;
} QXA_UTL_MsgQueue;

/* Decides whether an item is removed; the predicate also decides what becomes of its data. */
typedef bool (*QXA_UTL_PriQueue_Predicate)(void *data, void *context);

/* Describes an item for a dump: *text receives a heap text (freed with QXA_PL_free) or null. */
typedef void (*QXA_UTL_PriQueue_DescribeFunc)(void *data, char **text);

/* ---- Priority queue (all results 0 on success) ---------------------------------------------- */

/* New empty queue, or null. */
QXA_UTL_PriQueue *QXA_UTL_PriQueue_create(void);
/* Frees the queue record and clears *queue (items still queued are not freed; a warning is
 * logged). 0x12 when the address or the queue is null. */
uint16_t QXA_UTL_PriQueue_destroy(QXA_UTL_PriQueue **queue);
/* Inserts after every item whose priority number is at most this one. 0x12 null queue; 0x11. */
uint16_t QXA_UTL_PriQueue_enqueue(QXA_UTL_PriQueue *queue, void *data, uint32_t priority);
/* When the head's number is at most threshold, unlinks it and writes its data to *data; otherwise
 * *data is left as it was. 0x12 when the queue or the out is null. */
uint16_t QXA_UTL_PriQueue_dequeue(QXA_UTL_PriQueue *queue, uint32_t threshold, void **data);
/* As dequeue without removing; *data becomes null when the head does not qualify. */
uint16_t QXA_UTL_PriQueue_peek(QXA_UTL_PriQueue *queue, uint32_t threshold, void **data);
/* Removes every item of exactly this priority for which predicate(data, context) is true.
 * 0x12 when the queue or the predicate is null. */
uint16_t QXA_UTL_PriQueue_condRemove(QXA_UTL_PriQueue *queue, uint32_t priority,
                                     QXA_UTL_PriQueue_Predicate predicate, void *context);
/* Number of items. A null queue is a fatal assertion. */
uint32_t QXA_UTL_PriQueue_count(const QXA_UTL_PriQueue *queue);
/* Data of the item at position (0 = head), or null at or beyond the count. A null queue is a fatal
 * assertion. */
void *QXA_UTL_PriQueue_item(const QXA_UTL_PriQueue *queue, uint32_t position);
/* *isEmpty = no item. 0x12 for a null queue (or a null out). */
uint16_t QXA_UTL_PriQueue_isQueueEmpty(const QXA_UTL_PriQueue *queue, bool *isEmpty);
/* Logs the queue at information level for component Util. A null queue is a fatal assertion. */
void QXA_UTL_PriQueue_dbgDump(const QXA_UTL_PriQueue *queue,
                              QXA_UTL_PriQueue_DescribeFunc describe);
/* The priority queue's structural invariant; true when it holds. It holds for a non-null queue
 * when the list from first ends after exactly count items (so first is null exactly when count is
 * 0, and the list has no cycle), the items' priority numbers never decrease along it, and last is
 * the list's final item (null when empty). The
 * first-in-first-out order among equal numbers is not visible in the records: it follows from
 * enqueue's rule (insert after every item of the same or a smaller number), which this keeps.
 * False for a null queue. Reads only; walks at most count + 1 items. Our own checker, not part of
 * the system's interface: every function that changes a queue checks it under assert (compiled
 * out under NDEBUG), and the tests call it. */
bool QXA_UTL_PriQueue_isConsistent(const QXA_UTL_PriQueue *queue);

/* ---- Message queue (a null queue is a fatal assertion unless told otherwise) ---------------- */

/* New queue owned by the worker (may be null), or null (whatever was made is released). */
QXA_UTL_MsgQueue *QXA_UTL_MsgQueue_create(TG_PL_Thread *owner);
/* Destroys the priority queue and the mutex and frees the record; null is ignored. */
void QXA_UTL_MsgQueue_destroy(QXA_UTL_MsgQueue *queue);
/* Enqueues (under the lock, or on the intake while information lines are off); on success wakes
 * the owner after releasing the lock. Returns the priority queue's result; 0x12 for a null
 * queue. */
uint16_t QXA_UTL_MsgQueue_enqueue(QXA_UTL_MsgQueue *queue, void *data, uint32_t priority);
/* As QXA_UTL_MsgQueue_enqueue with an item record the caller provides, so that the caller can keep
 * it in the block of the data it queues and enqueue without an allocation of its own. The record
 * must stay valid until the item has been dequeued or removed; the queue never frees it (a
 * predicate of QXA_UTL_MsgQueue_condRemove may free it with its data). 0x12 for a null queue or
 * record. */
uint16_t QXA_UTL_MsgQueue_enqueueLinked(QXA_UTL_MsgQueue *queue, QXA_UTL_PriQueueItem *item,
                                        void *data, uint32_t priority);
/* Under the lock, the head's data when its number is at most threshold (removed), else null. */
void *QXA_UTL_MsgQueue_dequeue(QXA_UTL_MsgQueue *queue, uint32_t threshold);
/* Under the lock, the head's data when it qualifies (not removed), else null. */
void *QXA_UTL_MsgQueue_peek(QXA_UTL_MsgQueue *queue, uint32_t threshold);
/* Under the lock, the priority queue's conditional removal; a null queue is ignored. */
void QXA_UTL_MsgQueue_condRemove(QXA_UTL_MsgQueue *queue, uint32_t priority,
                                 QXA_UTL_PriQueue_Predicate predicate, void *context);
/* Under the lock, true when empty (also when the emptiness test fails). */
bool QXA_UTL_MsgQueue_isQueueEmpty(QXA_UTL_MsgQueue *queue);
/* Without the lock, true when the queue and its intake held nothing at the moment of the look. A
 * producer that links or pushes an item signals the owner right after it, so an owner that goes
 * idle on this answer is woken again; any other use needs the lock. */
bool QXA_UTL_MsgQueue_looksEmpty(QXA_UTL_MsgQueue *queue);
/* As the priority queue's, under the lock (taken again when the caller holds it); take
 * QXA_UTL_MsgQueue_lock around several calls for a stable view. */
uint32_t QXA_UTL_MsgQueue_count(QXA_UTL_MsgQueue *queue);
void *QXA_UTL_MsgQueue_item(QXA_UTL_MsgQueue *queue, uint32_t position);
/* Take and release the queue's mutex, so that a caller can combine several operations. */
void QXA_UTL_MsgQueue_lock(QXA_UTL_MsgQueue *queue);
void QXA_UTL_MsgQueue_unlock(QXA_UTL_MsgQueue *queue);
/* The queue's mutex, or null for a null queue. */
QXA_UTL_Mutex *QXA_UTL_MsgQueue_getMutex(QXA_UTL_MsgQueue *queue);
/* Wakes the owner without enqueuing. */
void QXA_UTL_MsgQueue_signal(QXA_UTL_MsgQueue *queue);
/* Under the lock, the priority queue's dump. */
void QXA_UTL_MsgQueue_DbgDump(QXA_UTL_MsgQueue *queue, QXA_UTL_PriQueue_DescribeFunc describe);

#ifdef __cplusplus
}
#endif
