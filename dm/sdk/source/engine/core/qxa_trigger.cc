// Trigger records, the trigger queue and the timed-event queue. See qxa_trigger.h.
#include "dm/sdk/source/engine/core/qxa_trigger.h"

#include "dm/sdk/source/engine/core/qxa_debug.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/pkg/util/text.h"
#include "dm/sdk/source/platform/qxa_pl.h"

#include <cstddef>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define QXA_TRIGGER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QXA_TRIGGER_ASAN 1
#endif
#endif
#ifdef QXA_TRIGGER_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace {

void discardTrigger(QXA_MQ_QueuedTrigger *item);

// A scheduler trigger in one heap block. The record comes first: destroying it frees the record's
// address, which is the block's, and so the item and the queue's link with it.
// While the block is parked (qxa_trigger.h), parkedNext links it to the next parked block; it is
// the only part of a parked block that is read.
struct TriggerBlock {
    TRG_Data record;
    QXA_MQ_QueuedTrigger item;
    QXA_UTL_PriQueueItem link;
    TriggerBlock *parkedNext;
};
static_assert(offsetof(TriggerBlock, record) == 0);

TriggerBlock *blockOf(QXA_MQ_QueuedTrigger *item) {
    return reinterpret_cast<TriggerBlock *>(item->record);
}

bool inBlock(const QXA_MQ_QueuedTrigger *item) {
    return item->record != nullptr && item->record->inItemBlock != 0;
}

// A parked block is dead memory to everything but the slots: under the address sanitizer any read
// or write of it between parking and taking is reported as a use after free would be.
void poisonBlock([[maybe_unused]] TriggerBlock *block) {
#ifdef QXA_TRIGGER_ASAN
    ASAN_POISON_MEMORY_REGION(block, offsetof(TriggerBlock, parkedNext));
#endif
}

void unpoisonBlock([[maybe_unused]] TriggerBlock *block) {
#ifdef QXA_TRIGGER_ASAN
    ASAN_UNPOISON_MEMORY_REGION(block, offsetof(TriggerBlock, parkedNext));
#endif
}

// Takes the whole chain: the caller is its only owner afterwards. The plain read first: an empty
// chain is not worth the atomic exchange.
TriggerBlock *takeParked(QXA_MQ_TriggerSpares *spares) {
    if (__atomic_load_n(&spares->parked, __ATOMIC_RELAXED) == nullptr) return nullptr;
    return static_cast<TriggerBlock *>(
        __atomic_exchange_n(&spares->parked, nullptr, __ATOMIC_ACQUIRE));
}

// Pushes the chain from first to last (linked through parkedNext) in front of the parked blocks.
void pushParked(QXA_MQ_TriggerSpares *spares, TriggerBlock *first, TriggerBlock *last) {
    void *head = __atomic_load_n(&spares->parked, __ATOMIC_RELAXED);
    do {
        last->parkedNext = static_cast<TriggerBlock *>(head);
    } while (!__atomic_compare_exchange_n(&spares->parked, &head, first, true, __ATOMIC_RELEASE,
                                          __ATOMIC_RELAXED));
}

void freeChain(TriggerBlock *block) {
    while (block != nullptr) {
        TriggerBlock *next = block->parkedNext;
        unpoisonBlock(block);
        QXA_PL_free(block);
        block = next;
    }
}

// The new or reused block as a fresh item holding the context and the block's empty record.
QXA_MQ_QueuedTrigger *initBlock(void *memory, void *context) {
    // Zeroed in place: the block is a few stores wide, cheaper than a call to clear it.
    auto *block = new (memory) TriggerBlock{};
    block->record.inItemBlock = 1;
    block->item.record = &block->record;
    block->item.context = context;
    return &block->item;
}

// Duplicates an optional string; false when the copy could not be made.
bool copyString(const char *source, char **target) {
    *target = nullptr;
    if (source == nullptr) return true;
    *target = QXA_UTL_strdup(source);
    return *target != nullptr;
}

void describeTrigger(void *data, char **text) {
    const auto *item = static_cast<const QXA_MQ_QueuedTrigger *>(data);
    const char *name = item != nullptr && item->record != nullptr
                           ? QXA_DbgTriggerTypeAsString(item->record->type)
                           : "[null]";
    *text = QXA_UTL_strdup(name);
}

void describeEvent(void *data, char **text) {
    const auto *event = static_cast<const QXA_TimedEvent *>(data);
    char buffer[64];
    QXA_PL_snprintf(buffer, sizeof(buffer), "time=%d, cb=%p", static_cast<int>(event->dueTime),
                    reinterpret_cast<void *>(event->callback));
    *text = QXA_UTL_strdup(buffer);
}

struct Match {
    bool byType;
    int32_t connId;
    uint32_t type;
};

bool matchAndDestroy(void *data, void *context) {
    auto *item = static_cast<QXA_MQ_QueuedTrigger *>(data);
    const auto *match = static_cast<const Match *>(context);
    if (item->record == nullptr) return false;
    const bool hit =
        match->byType ? item->record->type == match->type : item->record->connId == match->connId;
    if (hit) discardTrigger(item);
    return hit;
}

// A queued trigger dropped without running: the queue owns its context records, which go with it
// (the session context without a report).
void discardTrigger(QXA_MQ_QueuedTrigger *item) {
    if (item->record != nullptr && item->context != nullptr) {
        if (item->record->type == TDM_TRG_INIT_DM_CLIENT) {
            auto *session = static_cast<QXA_SessionContext *>(item->context);
            QXA_destroySessionContext(&session);
        } else {
            auto *context = static_cast<QXA_TriggerContext *>(item->context);
            QXA_destroySessionContext(&context->sessionContext);
            QXA_TriggerContext_free(item->record->type, context);
        }
        item->context = nullptr;
    }
    QXA_MQ_TrgQueue_destroyTrigger(item);
}

bool isSameEvent(void *data, void *context) { return data == context; }

void freeEvent(QXA_TimedEvent *event) {
    if (event != nullptr && event->dueTime != 0) QXA_PL_free(event);
}

// Frees a part a record owns. Most records own none (a connection event carries only numbers),
// so the test saves a call per field on every trigger.
void freePart(void *part) {
    if (part != nullptr) QXA_PL_free(part);
}

// Frees what a record owns and clears the pointers; the record itself stays.
void freeOwned(TRG_Data *r) {
    freePart(r->correlator);
    freePart(r->alertType);
    freePart(r->abortReport);
    freePart(r->url);
    freePart(r->account);
    freePart(r->mac);
    freePart(r->data);
    r->correlator = r->alertType = r->abortReport = r->url = r->account = r->mac = nullptr;
    r->data = nullptr;
    r->dataLength = 0;
}

// Fills a zeroed record with a deep copy of another; false when an allocation failed, with every
// copy made so far freed again.
bool copyInto(const TRG_Data *record, TRG_Data *copy) {
    copy->type = record->type;
    copy->isWap = record->isWap;
    copy->securityType = record->securityType;
    copy->connId = record->connId;
    copy->errorCode = record->errorCode;
    copy->niaNumber = record->niaNumber;
    copy->creator = record->creator;
    bool ok = true;
    if (record->data != nullptr && record->dataLength != 0) {
        copy->data = static_cast<uint8_t *>(QXA_PL_malloc(record->dataLength));
        ok = copy->data != nullptr;
        if (ok) {
            QXA_PL_memcpy(copy->data, record->data, record->dataLength);
            copy->dataLength = record->dataLength;
        }
    }
    ok = ok && copyString(record->mac, &copy->mac) && copyString(record->account, &copy->account) &&
         copyString(record->url, &copy->url) && copyString(record->alertType, &copy->alertType) &&
         copyString(record->abortReport, &copy->abortReport) &&
         copyString(record->correlator, &copy->correlator);
    if (!ok) freeOwned(copy);
    return ok;
}

}  // namespace

extern "C" {

TRG_Data *QXA_MQ_cloneTrgData(const TRG_Data *record) {
    if (record == nullptr) return nullptr;
    auto *copy = static_cast<TRG_Data *>(QXA_UTL_calloc(sizeof(TRG_Data)));
    if (copy == nullptr) return nullptr;
    if (!copyInto(record, copy)) QXA_MQ_destroyTrgData(&copy);
    return copy;
}

void QXA_MQ_destroyTrgData(TRG_Data **record) {
    if (record == nullptr || *record == nullptr) return;
    TRG_Data *r = *record;
    // Cleared first: the caller's pointer may lie in the block that freeing the record frees.
    *record = nullptr;
    freeOwned(r);
    QXA_PL_free(r);
}

void QXA_TriggerContext_free(uint32_t type, QXA_TriggerContext *context) {
    if (context == nullptr) return;
    // Only these two types carry a record of their own; the others carry a callback pointer.
    if (type == TDM_TRG_BOOTSTRAP || type == TDM_TRG_INIT_DL) QXA_PL_free(context->specific);
    QXA_PL_free(context);
}

QXA_MQ_TrgQueue *QXA_MQ_TrgQueue_create(TG_PL_Thread *engineThread) {
    return QXA_UTL_MsgQueue_create(engineThread);
}

void QXA_MQ_TrgQueue_destroy(QXA_MQ_TrgQueue *queue) {
    if (queue == nullptr) return;
    QXA_MQ_TrgQueue_purge(queue, QXA_MQ_THRESHOLD_ALL);
    QXA_UTL_MsgQueue_destroy(queue);
}

// Both enqueue forms refuse a null item, and a record they could not copy, with the same log line.
static uint16_t refuseNullItem() {
    QXA_LOG_ERROR(E_QXA_COMPONENT_CORE_MSGQ, "Error: Enqueueing NULL trigger is not allowed\n");
    return QXA_ERR_INVALID_ARG;
}

static uint16_t refuseUncopiedRecord() {
    QXA_LOG_ERROR(E_QXA_COMPONENT_CORE_MSGQ, "Error: TrgQueue_enqueue: couldn't clone TRG_Data\n");
    return QXA_ERR_NO_MEMORY;
}

uint16_t QXA_MQ_TrgQueue_enqueue(QXA_MQ_TrgQueue *queue, QXA_MQ_QueuedTrigger *item,
                                 uint32_t priority) {
    if (item == nullptr) return refuseNullItem();
    item->record = QXA_MQ_cloneTrgData(item->record);
    if (item->record == nullptr) return refuseUncopiedRecord();
    return QXA_UTL_MsgQueue_enqueue(queue, item, priority);
}

QXA_MQ_QueuedTrigger *QXA_MQ_TrgQueue_dequeue(QXA_MQ_TrgQueue *queue, uint32_t threshold) {
    return static_cast<QXA_MQ_QueuedTrigger *>(QXA_UTL_MsgQueue_dequeue(queue, threshold));
}

QXA_MQ_QueuedTrigger *QXA_MQ_TrgQueue_peek(QXA_MQ_TrgQueue *queue, uint32_t threshold) {
    return static_cast<QXA_MQ_QueuedTrigger *>(QXA_UTL_MsgQueue_peek(queue, threshold));
}

void QXA_MQ_TrgQueue_purge(QXA_MQ_TrgQueue *queue, uint32_t threshold) {
    QXA_MQ_QueuedTrigger *item;
    while ((item = QXA_MQ_TrgQueue_dequeue(queue, threshold)) != nullptr) {
        discardTrigger(item);
    }
}

void QXA_MQ_TrgQueue_destroyTrigger(QXA_MQ_QueuedTrigger *item) {
    if (item == nullptr) return;
    if (inBlock(item)) {
        TRG_Data *record = item->record;  // freeing it frees the item as well
        QXA_MQ_destroyTrgData(&record);
        return;
    }
    QXA_MQ_destroyTrgData(&item->record);
    QXA_PL_free(item);
}

QXA_MQ_QueuedTrigger *QXA_MQ_TrgQueue_makeTrigger(void *context) {
    void *memory = QXA_PL_malloc(sizeof(TriggerBlock));
    if (memory == nullptr) return nullptr;
    return initBlock(memory, context);
}

QXA_MQ_QueuedTrigger *QXA_MQ_TrgQueue_takeTrigger(QXA_MQ_TriggerSpares *spares, void *context) {
    TriggerBlock *block = takeParked(spares);
    if (block == nullptr) return QXA_MQ_TrgQueue_makeTrigger(context);
    // The rest goes back whole when nothing was parked meanwhile (the usual case); else it is
    // freed here rather than walked to its end.
    TriggerBlock *rest = block->parkedNext;
    if (rest != nullptr) {
        void *empty = nullptr;
        if (!__atomic_compare_exchange_n(&spares->parked, &empty, rest, false, __ATOMIC_RELEASE,
                                         __ATOMIC_RELAXED)) {
            freeChain(rest);
        }
    }
    unpoisonBlock(block);
    return initBlock(block, context);
}

void QXA_MQ_TrgQueue_parkRecord(QXA_MQ_TriggerSpares *spares, TRG_Data **record) {
    if (record == nullptr || *record == nullptr) return;
    TRG_Data *r = *record;
    if (r->inItemBlock == 0) {
        QXA_MQ_destroyTrgData(record);
        return;
    }
    *record = nullptr;
    freeOwned(r);
    auto *block = reinterpret_cast<TriggerBlock *>(r);
    poisonBlock(block);
    pushParked(spares, block, block);
}

void QXA_MQ_TrgQueue_trimSpares(QXA_MQ_TriggerSpares *spares, uint32_t keep) {
    TriggerBlock *first = takeParked(spares);
    if (first == nullptr) return;
    if (keep == 0) {
        freeChain(first);
        return;
    }
    TriggerBlock *last = first;
    for (uint32_t kept = 1; kept < keep && last->parkedNext != nullptr; ++kept) {
        last = last->parkedNext;
    }
    freeChain(last->parkedNext);
    last->parkedNext = nullptr;
    pushParked(spares, first, last);
}

uint16_t QXA_MQ_TrgQueue_enqueueRecord(QXA_MQ_TrgQueue *queue, QXA_MQ_QueuedTrigger *item,
                                       const TRG_Data *record, uint32_t priority) {
    if (item == nullptr) return refuseNullItem();
    QXA_ASSERT(inBlock(item) && record != nullptr);
    if (!copyInto(record, item->record)) return refuseUncopiedRecord();
    return QXA_UTL_MsgQueue_enqueueLinked(queue, &blockOf(item)->link, item, priority);
}

void QXA_MQ_TrgQueue_releaseItem(QXA_MQ_QueuedTrigger *item) {
    if (item != nullptr && !inBlock(item)) QXA_PL_free(item);
}

void QXA_MQ_TrgQueue_removeByConnId(QXA_MQ_TrgQueue *queue, uint32_t priority, int32_t connId) {
    Match match{false, connId, 0};
    QXA_UTL_MsgQueue_condRemove(queue, priority, matchAndDestroy, &match);
}

void QXA_MQ_TrgQueue_removeByType(QXA_MQ_TrgQueue *queue, uint32_t priority, uint32_t type) {
    Match match{true, 0, type};
    QXA_UTL_MsgQueue_condRemove(queue, priority, matchAndDestroy, &match);
}

bool QXA_MQ_TrgQueue_isQueueEmpty(QXA_MQ_TrgQueue *queue) {
    return QXA_UTL_MsgQueue_isQueueEmpty(queue);
}

void QXA_MQ_TrgQueue_lock(QXA_MQ_TrgQueue *queue) { QXA_UTL_MsgQueue_lock(queue); }

void QXA_MQ_TrgQueue_unlock(QXA_MQ_TrgQueue *queue) { QXA_UTL_MsgQueue_unlock(queue); }

void QXA_MQ_TrgQueue_signalQueue(QXA_MQ_TrgQueue *queue) { QXA_UTL_MsgQueue_signal(queue); }

void QXA_MQ_TrgQueue_DbgDumpQueue(QXA_MQ_TrgQueue *queue) {
    QXA_UTL_MsgQueue_DbgDump(queue, describeTrigger);
}

QXA_MQ_TEventQueue *QXA_MQ_TEventQueue_create(TG_PL_Thread *engineThread) {
    return QXA_UTL_MsgQueue_create(engineThread);
}

void QXA_MQ_TEventQueue_destroy(QXA_MQ_TEventQueue *queue) {
    if (queue == nullptr) return;
    QXA_MQ_TEventQueue_purge(queue);
    QXA_UTL_MsgQueue_destroy(queue);
}

uint16_t QXA_MQ_TEventQueue_enqueue(QXA_MQ_TEventQueue *queue, QXA_TimedEvent *event) {
    if (event == nullptr) {
        QXA_LOG_ERROR(E_QXA_COMPONENT_CORE_MSGQ,
                      "Error: Enqueueing NULL timed event is not allowed\n");
        return QXA_ERR_INVALID_ARG;
    }
    return QXA_UTL_MsgQueue_enqueue(queue, event, event->dueTime);
}

QXA_TimedEvent *QXA_MQ_TEventQueue_dequeue(QXA_MQ_TEventQueue *queue, uint32_t now) {
    return static_cast<QXA_TimedEvent *>(QXA_UTL_MsgQueue_dequeue(queue, now));
}

QXA_TimedEvent *QXA_MQ_TEventQueue_peek(QXA_MQ_TEventQueue *queue, uint32_t limit) {
    return static_cast<QXA_TimedEvent *>(QXA_UTL_MsgQueue_peek(queue, limit));
}

void QXA_MQ_TEventQueue_purge(QXA_MQ_TEventQueue *queue) {
    QXA_TimedEvent *event;
    while ((event = QXA_MQ_TEventQueue_dequeue(queue, UINT32_MAX)) != nullptr) freeEvent(event);
}

bool QXA_MQ_TEventQueue_isEmpty(QXA_MQ_TEventQueue *queue) {
    return QXA_UTL_MsgQueue_isQueueEmpty(queue);
}

void QXA_MQ_TEventQueue_removeEvent(QXA_MQ_TEventQueue *queue, QXA_TimedEvent **handle) {
    if (queue == nullptr || handle == nullptr || *handle == nullptr) return;
    // Only an event found among the queued ones is read: its due time gives the priority under
    // which it is unlinked.
    QXA_UTL_MsgQueue_lock(queue);
    QXA_TimedEvent *found = nullptr;
    const uint32_t count = QXA_UTL_MsgQueue_count(queue);
    for (uint32_t i = 0; i < count && found == nullptr; ++i) {
        if (QXA_UTL_MsgQueue_item(queue, i) == *handle) found = *handle;
    }
    if (found != nullptr) {
        QXA_UTL_MsgQueue_condRemove(queue, found->dueTime, isSameEvent, found);
        freeEvent(found);
        *handle = nullptr;
    }
    QXA_UTL_MsgQueue_unlock(queue);
}

void QXA_MQ_TEventQueue_DbgDumpEvent(QXA_MQ_TEventQueue *queue) {
    QXA_UTL_MsgQueue_DbgDump(queue, describeEvent);
}

}  // extern "C"
