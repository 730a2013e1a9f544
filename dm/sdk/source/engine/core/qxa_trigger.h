/*
 * Trigger records and the two queues of the scheduler.
 *
 * Every unit of engine work is a trigger: a TRG_Data naming a trigger type with that type's
 * values. Producers on any thread fill one on their own stack; the trigger queue keeps a deep
 * copy, and the engine thread takes it out and hands it to the protocol engine. Work due at a time
 * is a timed event in the second queue, whose priority is the due time. Both queues are message
 * queues owned by the engine thread (pkg/util/queue.h): they lock themselves and wake the engine
 * thread at every enqueue.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "dm/sdk/source/engine/core/qxa_session.h"
#include "dm/sdk/source/pkg/util/queue.h"

#ifdef __cplusplus
extern "C" {
#endif

/* QXA_MQ_TriggerType: the trigger type numbers (names in qxa_debug.h). */
#define TDM_TRG_BOOTSTRAP 1
#define TDM_TRG_INIT_DM_SERVER 2
#define TDM_TRG_INIT_DM_CLIENT 3
#define TDM_TRG_INIT_DL 5
#define TDM_TRG_COMM_OPENED 101
#define TDM_TRG_COMM_RECVD 102
#define TDM_TRG_COMM_BROKEN 103
#define TDM_TRG_COMM_RECVD_PARTIAL 104
#define TDM_TRG_COMM_INITIALIZED 105
#define TDM_TRG_COMM_CLOSED 106
#define TDM_TRG_COMM_TERMINATED 107
#define TDM_TRG_CMD_SUSPEND 201
#define TDM_TRG_CMD_RESUME 202
#define TDM_TRG_CMD_CANCEL 203
#define TDM_TRG_MMI_NOTI_DATA_HANDLED 301
#define TDM_TRG_MMI_USER_SELECT 302
#define TDM_TRG_MMI_PIN_ACCEPTED 303
#define TDM_TRG_MMI_DL_CONFIRM 304
#define QXA_MQ_TriggerType_QXAspecific 5000
#define QXA_MQ_TriggerType_MultiGenericAlerts 5001
#define QXA_MQ_TriggerType_ReqExit 5002

/* Threshold that admits every queued item. */
#define QXA_MQ_THRESHOLD_ALL 999

/* Builds the generic alerts of package 1; called once with the address of the package's result
 * code. The returned list has the form the protocol engine defines. */
typedef void *(*QXA_GenAlertsCreatorFunc)(uint16_t *result);

typedef struct TRG_Data {
    uint32_t type;                    /* QXA_MQ_TriggerType */
    uint8_t *data;                    /* owned */
    uint32_t dataLength;              /* bytes in data */
    int32_t isWap;                    /* bootstrap: non-zero for a WAP (OMA-CP) bootstrap */
    int32_t securityType;             /* bootstrap: -1 none, 0 to 3 */
    char *mac;                        /* owned */
    char *account;                    /* owned; null: the default account */
    char *url;                        /* owned: download URL, or a report's source URI */
    int32_t connId;                   /* connection of a connection event */
    int32_t errorCode;                /* error of a broken connection, result code of a report */
    char *alertType;                  /* owned */
    char *abortReport;                /* owned; set: package 1 carries alert 1223 */
    int32_t niaNumber;                /* index of the notification in the NIA store */
    char *correlator;                 /* owned */
    QXA_GenAlertsCreatorFunc creator; /* set only by the scheduler for type 5001 */
    uint32_t inItemBlock;             /* ours, never copied: 1 when the record shares one heap
                                         block with its queue item (QXA_MQ_TrgQueue_makeTrigger) */
} TRG_Data;

/* Context of bootstrap, network-initiated, download and multiple-generic-alert triggers. */
typedef struct QXA_TriggerContext {
    QXA_SessionContext *sessionContext; /* may be null */
    void *specific;                     /* the type's callbacks record or callback */
} QXA_TriggerContext;

/* Trigger-queue item: the queue's own record copy and the context. */
typedef struct QXA_MQ_QueuedTrigger {
    TRG_Data *record;
    void *context;
} QXA_MQ_QueuedTrigger;

typedef void (*QXA_TimedEventFunc)(void *userData);

/* A postponed event; its address is the handle. A due time of 0 is the shutdown request. */
typedef struct QXA_TimedEvent {
    uint32_t dueTime; /* whole seconds since 1970 */
    QXA_TimedEventFunc callback;
    void *userData;
} QXA_TimedEvent;

/* The application's bootstrap callbacks: get the PIN, get the NSS, get the address type. */
typedef uint16_t (*QXA_BSGetPinFunc)(void *bootstrapContext);
typedef uint16_t (*QXA_BSGetNssFunc)(uint8_t *buffer, uint32_t capacity, uint32_t *length,
                                     void *bootstrapContext);
typedef uint16_t (*QXA_BSGetAddrTypeFunc)(const char *address, int32_t *type,
                                          void *bootstrapContext);
typedef struct QXA_BSCallbacks {
    QXA_BSGetPinFunc getPin;
    QXA_BSGetNssFunc getNss;
    QXA_BSGetAddrTypeFunc getAddrType;
} QXA_BSCallbacks;

/* Type-1 context word: a copy of the callbacks and the application's bootstrap context. */
typedef struct QXA_BSTriggerCallbacks {
    QXA_BSCallbacks callbacks;
    void *bootstrapContext;
} QXA_BSTriggerCallbacks;

/* Type-2 context word: called once the notification has been verified. */
typedef uint16_t (*QXA_NIACallback)(int32_t uiMode, uint16_t version, const uint8_t *body,
                                    uint16_t bodyLength, QXA_SessionContext *sessionContext);

/* Type-5 context word: the download's prompt, write-chunk and file-path callbacks. */
typedef int32_t (*QXA_DLPromptFunc)(void *descriptor, QXA_SessionContext *sessionContext);
typedef uint16_t (*QXA_DLWriteChunkFunc)(uint32_t offset, const uint8_t *data, uint32_t length,
                                         QXA_SessionContext *sessionContext);
typedef uint16_t (*QXA_DLFilePathFunc)(void *descriptor, char **path,
                                       QXA_SessionContext *sessionContext);
typedef struct QXA_DLTriggerCallbacks {
    QXA_DLPromptFunc prompt;
    QXA_DLWriteChunkFunc writeChunk;
    QXA_DLFilePathFunc filePath;
} QXA_DLTriggerCallbacks;

/* Type-5001 context word: returns the generic alerts of package 1. */
typedef void *(*QXA_MultipleGenericAlertsCB)(QXA_SessionContext *sessionContext, uint16_t *result);

typedef QXA_UTL_MsgQueue QXA_MQ_TrgQueue;
typedef QXA_UTL_MsgQueue QXA_MQ_TEventQueue;

/* ---- Record ---------------------------------------------------------------------------------- */

/* Deep copy (data only when pointer and length are both set), or null with nothing left over. */
TRG_Data *QXA_MQ_cloneTrgData(const TRG_Data *record);
/* Frees the record's strings, data and the record, and clears *record; null or *record null:
 * nothing. */
void QXA_MQ_destroyTrgData(TRG_Data **record);
/* Frees a trigger context of the given trigger type with the records it owns (the callbacks
 * record of bootstrap and download triggers); the session context is left to the caller. Null:
 * nothing. */
void QXA_TriggerContext_free(uint32_t type, QXA_TriggerContext *context);

/* ---- Trigger queue --------------------------------------------------------------------------- */

QXA_MQ_TrgQueue *QXA_MQ_TrgQueue_create(TG_PL_Thread *engineThread);
/* Purges every item and destroys the queue; null accepted. */
void QXA_MQ_TrgQueue_destroy(QXA_MQ_TrgQueue *queue);
/* Replaces the item's record by a copy and queues the item (waking the engine thread): the
 * message queue's result, 17 when the copy fails (the item then holds no record), 0x6001 for a
 * null item. The caller's record is never kept. */
uint16_t QXA_MQ_TrgQueue_enqueue(QXA_MQ_TrgQueue *queue, QXA_MQ_QueuedTrigger *item,
                                 uint32_t priority);
/* The head item when its priority is at most the threshold (removed, or not for peek), else null.
 */
QXA_MQ_QueuedTrigger *QXA_MQ_TrgQueue_dequeue(QXA_MQ_TrgQueue *queue, uint32_t threshold);
QXA_MQ_QueuedTrigger *QXA_MQ_TrgQueue_peek(QXA_MQ_TrgQueue *queue, uint32_t threshold);
/* Dequeues every item up to the threshold and destroys it with its context records (a session
 * context is freed without a session report). */
void QXA_MQ_TrgQueue_purge(QXA_MQ_TrgQueue *queue, uint32_t threshold);
/* Destroys the item's record and frees the item; the context stays its owner's. Null accepted. */
void QXA_MQ_TrgQueue_destroyTrigger(QXA_MQ_QueuedTrigger *item);
/* The scheduler's own queue items, one heap block each: the item, the queue's record copy and the
 * message queue's link, so that a trigger costs a single allocation (and free) on its way through
 * the queue. makeTrigger returns an item holding the context and the block's still empty record,
 * or null when no memory is left. Destroying that record, directly or with
 * QXA_MQ_TrgQueue_destroyTrigger, frees the whole block, item included.
 * enqueueRecord is QXA_MQ_TrgQueue_enqueue for such an item: it copies the record into the block
 * and queues the item on the block's link (waking the engine thread). 0x6001 for a null item; 17
 * when a copy fails (logged as enqueue logs it); else the message queue's result. On failure the
 * item keeps its record and is the caller's to destroy; the caller's record is never kept. */
QXA_MQ_QueuedTrigger *QXA_MQ_TrgQueue_makeTrigger(void *context);
uint16_t QXA_MQ_TrgQueue_enqueueRecord(QXA_MQ_TrgQueue *queue, QXA_MQ_QueuedTrigger *item,
                                       const TRG_Data *record, uint32_t priority);
/* Spent trigger blocks handed back from the engine thread to the producers. Without them every
 * trigger costs an allocation on its producer's thread and a free on the engine thread, the one
 * thread that serves every trigger, and the free is the allocator's slowest kind (the block goes
 * back to another thread's heap). Once a trigger has run, its block, emptied of every part its
 * record owned, is pushed on this chain; the next producer takes the whole chain in one atomic
 * exchange, keeps its head for its trigger and puts the rest back (frees it when the chain has
 * grown again meanwhile), so no block is ever shared and no lock is taken. When a pass ends
 * with nothing left to run, all but QXA_MQ_SPARE_BLOCKS blocks are freed: what stays parked
 * while the engine is idle is small. Zeroed: nothing parked. */
#define QXA_MQ_SPARE_BLOCKS 8
typedef struct QXA_MQ_TriggerSpares {
    void *parked; /* atomic: the chain's first block, or null */
} QXA_MQ_TriggerSpares;
/* QXA_MQ_TrgQueue_makeTrigger, from a parked block when one is there. */
QXA_MQ_QueuedTrigger *QXA_MQ_TrgQueue_takeTrigger(QXA_MQ_TriggerSpares *spares, void *context);
/* QXA_MQ_destroyTrgData, except that a record of a makeTrigger block parks its block, emptied.
 * *record is cleared; null or *record null: nothing. */
void QXA_MQ_TrgQueue_parkRecord(QXA_MQ_TriggerSpares *spares, TRG_Data **record);
/* Frees parked blocks until at most `keep` are left. */
void QXA_MQ_TrgQueue_trimSpares(QXA_MQ_TriggerSpares *spares, uint32_t keep);
/* Frees a dequeued item whose record the caller has taken over (and destroys later); an item of
 * QXA_MQ_TrgQueue_makeTrigger stays, to go with its record's block. Null accepted. */
void QXA_MQ_TrgQueue_releaseItem(QXA_MQ_QueuedTrigger *item);
/* Destroy every item of exactly this priority whose connection id (or type) equals the value,
 * with its context records as purge does. */
void QXA_MQ_TrgQueue_removeByConnId(QXA_MQ_TrgQueue *queue, uint32_t priority, int32_t connId);
void QXA_MQ_TrgQueue_removeByType(QXA_MQ_TrgQueue *queue, uint32_t priority, uint32_t type);
bool QXA_MQ_TrgQueue_isQueueEmpty(QXA_MQ_TrgQueue *queue);
void QXA_MQ_TrgQueue_lock(QXA_MQ_TrgQueue *queue);
void QXA_MQ_TrgQueue_unlock(QXA_MQ_TrgQueue *queue);
/* Wakes the engine thread without queuing. */
void QXA_MQ_TrgQueue_signalQueue(QXA_MQ_TrgQueue *queue);
/* The message queue's dump, each item by its trigger type's name. */
void QXA_MQ_TrgQueue_DbgDumpQueue(QXA_MQ_TrgQueue *queue);

/* ---- Timed-event queue ----------------------------------------------------------------------- */

QXA_MQ_TEventQueue *QXA_MQ_TEventQueue_create(TG_PL_Thread *engineThread);
/* Purges (callbacks not run) and destroys; null accepted. */
void QXA_MQ_TEventQueue_destroy(QXA_MQ_TEventQueue *queue);
/* Queues under the due time (waking the engine thread); 0x6001 for a null event. */
uint16_t QXA_MQ_TEventQueue_enqueue(QXA_MQ_TEventQueue *queue, QXA_TimedEvent *event);
/* The head event when its due time is at most now (removed, or not for peek), else null. */
QXA_TimedEvent *QXA_MQ_TEventQueue_dequeue(QXA_MQ_TEventQueue *queue, uint32_t now);
QXA_TimedEvent *QXA_MQ_TEventQueue_peek(QXA_MQ_TEventQueue *queue, uint32_t limit);
/* Dequeues and frees every event without running it. The embedded shutdown event (due time 0)
 * belongs to the scheduler and is only unlinked. */
void QXA_MQ_TEventQueue_purge(QXA_MQ_TEventQueue *queue);
bool QXA_MQ_TEventQueue_isEmpty(QXA_MQ_TEventQueue *queue);
/* When *handle is set and an event with that address is queued, unlinks and frees it and clears
 * *handle. The handle is compared by address only and never read through, so a handle whose
 * event has already run or been removed changes nothing. */
void QXA_MQ_TEventQueue_removeEvent(QXA_MQ_TEventQueue *queue, QXA_TimedEvent **handle);
/* The message queue's dump, each event as "time=%d, cb=%p". */
void QXA_MQ_TEventQueue_DbgDumpEvent(QXA_MQ_TEventQueue *queue);

#ifdef __cplusplus
}
#endif
