/*
 * Priority queue and message queue (see queue.h).
 *
 * The priority queue is a singly linked list kept sorted on insertion: the scheduler's queues
 * hold a few triggers at a time, so a linear insert is cheaper than any heap and keeps the
 * first-in-first-out order among equal priorities for free.
 */
#include "dm/sdk/source/pkg/util/queue.h"

#include <cassert>

#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/pkg/util/text.h"
#include "dm/sdk/source/platform/qxa_pl.h"

#define UTIL E_QXA_COMPONENT_UTIL

namespace {

void takeIntake(QXA_UTL_MsgQueue *queue);

// Takes a message queue's mutex; the first taking (not a thread's taking again) links what the
// intake holds, so that the list then stays as it is until the mutex is free again. A thread for
// which locking does nothing (thread id -1) links it as well: it works on the list unlocked anyway.
void lockQueue(QXA_UTL_MsgQueue *queue) {
    if (QXA_UTL_Mutex_lock(queue->mutex) <= 1) takeIntake(queue);
}

// Holds a message queue's mutex for one scope.
class QueueLock {
  public:
    explicit QueueLock(QXA_UTL_MsgQueue *queue) : mutex_(queue->mutex) { lockQueue(queue); }
    ~QueueLock() { QXA_UTL_Mutex_unlock(mutex_); }
    QueueLock(const QueueLock &) = delete;
    QueueLock &operator=(const QueueLock &) = delete;

  private:
    QXA_UTL_Mutex *mutex_;
};

// The head link is also read without the lock (a message queue's empty test), so every change of
// a link is a single atomic store; under the lock the list is otherwise plain.
void setLink(QXA_UTL_PriQueueItem **link, QXA_UTL_PriQueueItem *item) {
    __atomic_store_n(link, item, __ATOMIC_RELEASE);
}

// Frees an item record the queue made; one that a caller linked in its own block stays.
void releaseItem(QXA_UTL_PriQueueItem *item) {
    if (item != nullptr && item->callerOwned == 0) QXA_PL_free(item);
}

// Links an item whose priority and data are set, without a line. It passes every item of the same
// or a smaller number: equal priorities stay in order. An item that goes behind the last one (the
// usual case) is appended without a walk.
void linkItem(QXA_UTL_PriQueue *queue, QXA_UTL_PriQueueItem *item) {
    const uint32_t priority = item->priority;
    QXA_UTL_PriQueueItem **link = &queue->first;
    if (queue->last != nullptr && queue->last->priority <= priority) {
        link = &queue->last->next;
    } else {
        while (*link != nullptr && (*link)->priority <= priority) link = &(*link)->next;
    }
    item->next = *link;
    setLink(link, item);
    if (item->next == nullptr) queue->last = item;
    queue->count++;
    assert(QXA_UTL_PriQueue_isConsistent(queue));
}

// Sequentially consistent on both sides: a producer pushes and then reads whether the owner's
// wake-up is still pending, while the owner clears that and then looks here (or takes the chain).
QXA_UTL_PriQueueItem *loadIntake(QXA_UTL_MsgQueue *queue) {
    return __atomic_load_n(&queue->intake, __ATOMIC_SEQ_CST);
}

void pushIntake(QXA_UTL_MsgQueue *queue, QXA_UTL_PriQueueItem *item) {
    QXA_UTL_PriQueueItem *head = __atomic_load_n(&queue->intake, __ATOMIC_RELAXED);
    do {
        item->next = head;
    } while (!__atomic_compare_exchange_n(&queue->intake, &head, item, true, __ATOMIC_SEQ_CST,
                                          __ATOMIC_RELAXED));
}

// Under the mutex (or while no other thread can reach the queue): links the intake's items in
// the order they were pushed. The chain holds them newest first, so it is turned round first.
void takeIntake(QXA_UTL_MsgQueue *queue) {
    if (loadIntake(queue) == nullptr) return;
    QXA_UTL_PriQueueItem *chain = __atomic_exchange_n(&queue->intake, nullptr, __ATOMIC_SEQ_CST);
    QXA_UTL_PriQueueItem *oldestFirst = nullptr;
    while (chain != nullptr) {
        QXA_UTL_PriQueueItem *next = chain->next;
        chain->next = oldestFirst;
        oldestFirst = chain;
        chain = next;
    }
    while (oldestFirst != nullptr) {
        QXA_UTL_PriQueueItem *next = oldestFirst->next;
        linkItem(queue->queue, oldestFirst);
        oldestFirst = next;
    }
}

// Links an item record made apart from the lock (null when that failed); the queue frees it later
// unless it is caller-linked. Split from the allocation so that the message queue allocates outside
// its lock.
uint16_t enqueueItem(QXA_UTL_PriQueue *queue, void *data, uint32_t priority,
                     QXA_UTL_PriQueueItem *item) {
    QXA_LOG_VERBOSE(UTIL, "+PriQueue_enqueue(inData=%p, inPriority=%d queue=%p)\n", data,
                    static_cast<int>(priority), static_cast<void *>(queue));
    uint16_t result = 0;
    if (queue == nullptr) {
        releaseItem(item);
        result = QXA_ERR_NO_CONTEXT;
    } else if (item == nullptr) {
        result = QXA_ERR_NO_MEMORY;
    } else {
        item->priority = priority;
        item->data = data;
        linkItem(queue, item);
        QXA_LOG_VERBOSE(UTIL,
                        "PriQueue_enqueue: enqueued (pItem = %p, pItem->priority=%d, "
                        "count=%d) (%p)\n",
                        static_cast<void *>(item), static_cast<int>(item->priority),
                        static_cast<int>(queue->count), static_cast<void *>(queue));
    }
    QXA_LOG_VERBOSE(UTIL, "-PriQueue_enqueue (result= 0x%x)\n", result);
    return result;
}

// Unlinks the head when it is within the threshold and hands back its item for the caller to
// free (null when nothing was taken); *data is left alone then.
QXA_UTL_PriQueueItem *dequeueItem(QXA_UTL_PriQueue *queue, uint32_t threshold, void **data) {
    QXA_LOG_VERBOSE(UTIL, "+PriQueue_dequeue(inThreshold=%d, count=%d queue=%p)\n",
                    static_cast<int>(threshold), static_cast<int>(queue->count),
                    static_cast<void *>(queue));
    QXA_UTL_PriQueueItem *head = queue->first;
    if (head == nullptr) {
        QXA_LOG_DEBUG(UTIL, "PriQueue is Empty :-) (%p)\n", static_cast<void *>(queue));
    } else if (head->priority > threshold) {
        QXA_LOG_DEBUG(UTIL, "PriQueue: no items with priority >= threshold(%d) (%p)\n",
                      static_cast<int>(threshold), static_cast<void *>(queue));
        head = nullptr;
    } else {
        setLink(&queue->first, head->next);
        if (queue->first == nullptr) queue->last = nullptr;
        queue->count--;
        *data = head->data;
        assert(QXA_UTL_PriQueue_isConsistent(queue));
    }
    QXA_LOG_VERBOSE(UTIL, "-PriQueue_dequeue (outData=%p, count=%d, queue=%p)\n", *data,
                    static_cast<int>(queue->count), static_cast<void *>(queue));
    return head;
}

// Links the item under the lock and, on success, wakes the owner after releasing it, so the owner
// never blocks on the queue right after waking.
uint16_t enqueueAndSignal(QXA_UTL_MsgQueue *queue, void *data, uint32_t priority,
                          QXA_UTL_PriQueueItem *item) {
    // The intake only while no information line can be written: the linking lines would not be
    // written either, and the scheduler's pass dumps its whole queue at that level, so producers
    // that wait for the lock keep the backlog, and every dump, short. Nor when the caller holds
    // the lock: its item would not show in the list it holds still.
    if (item != nullptr && !QXA_UTL_Logger_mayLog(QXA_LOG_LEVEL_INFO) &&
        !QXA_UTL_Mutex_heldByCaller(queue->mutex)) {
        item->priority = priority;
        item->data = data;
        pushIntake(queue, item);
        if (queue->owner != nullptr) QXA_PL_Async_signal(queue->owner);
        return 0;
    }
    uint16_t result;
    {
        QueueLock lock(queue);
        result = enqueueItem(queue->queue, data, priority, item);
    }
    if (result == 0 && queue->owner != nullptr) {
        QXA_LOG_VERBOSE(UTIL, "MsgQueue_enqueue- Calling SignalEvent...\n");
        QXA_PL_Async_signal(queue->owner);
    }
    return result;
}

}  // namespace

extern "C" {

/* ---- Priority queue ---------------------------------------------------------------------------
 */

QXA_UTL_PriQueue *QXA_UTL_PriQueue_create(void) {
    QXA_LOG_VERBOSE(UTIL, "+QXA_UTL_PriQueue_create\n");
    QXA_UTL_PriQueue *queue =
        static_cast<QXA_UTL_PriQueue *>(QXA_UTL_calloc(sizeof(QXA_UTL_PriQueue)));
    assert(queue == nullptr || QXA_UTL_PriQueue_isConsistent(queue));
    QXA_LOG_VERBOSE(UTIL, "-QXA_UTL_PriQueue_create (%p)\n", static_cast<void *>(queue));
    return queue;
}

uint16_t QXA_UTL_PriQueue_destroy(QXA_UTL_PriQueue **queue) {
    if (queue == nullptr || *queue == nullptr) return QXA_ERR_NO_CONTEXT;
    QXA_LOG_VERBOSE(UTIL, "+PriQueue_Destroy (%p)\n", static_cast<void *>(*queue));
    if ((*queue)->count != 0) {
        // The item records and their data are the caller's to reclaim; they stay allocated.
        QXA_LOG_WARNING(UTIL,
                        "Destroy: Queue is not empty     \t\t\t\t\t(count=%d )- potential memory "
                        "leak\n",
                        static_cast<int>((*queue)->count));
    }
    QXA_PL_free(*queue);
    *queue = nullptr;
    QXA_LOG_VERBOSE(UTIL, "-PriQueue_Destroy\n");
    return 0;
}

uint16_t QXA_UTL_PriQueue_enqueue(QXA_UTL_PriQueue *queue, void *data, uint32_t priority) {
    QXA_UTL_PriQueueItem *item =
        queue != nullptr
            ? static_cast<QXA_UTL_PriQueueItem *>(QXA_UTL_calloc(sizeof(QXA_UTL_PriQueueItem)))
            : nullptr;
    return enqueueItem(queue, data, priority, item);
}

uint16_t QXA_UTL_PriQueue_dequeue(QXA_UTL_PriQueue *queue, uint32_t threshold, void **data) {
    if (queue == nullptr || data == nullptr) return QXA_ERR_NO_CONTEXT;
    releaseItem(dequeueItem(queue, threshold, data));
    return 0;
}

uint16_t QXA_UTL_PriQueue_peek(QXA_UTL_PriQueue *queue, uint32_t threshold, void **data) {
    if (queue == nullptr || data == nullptr) return QXA_ERR_NO_CONTEXT;
    QXA_LOG_VERBOSE(UTIL, "+PriQueue_peek (inThreshold=%d) (queue=%p)\n",
                    static_cast<int>(threshold), static_cast<void *>(queue));
    *data = nullptr;
    const QXA_UTL_PriQueueItem *head = queue->first;
    if (head == nullptr) {
        QXA_LOG_DEBUG(UTIL, "PriQueue is Empty :-) (%p)\n", static_cast<void *>(queue));
    } else if (head->priority > threshold) {
        QXA_LOG_DEBUG(UTIL, "PriQueue: no items with priority >= threshold(%d) (%p)\n",
                      static_cast<int>(threshold), static_cast<void *>(queue));
    } else {
        *data = head->data;
    }
    QXA_LOG_VERBOSE(UTIL, "-QXA_UTL_PriQueue_peek (outData=%p, queue=%p)\n", *data,
                    static_cast<void *>(queue));
    return 0;
}

uint16_t QXA_UTL_PriQueue_condRemove(QXA_UTL_PriQueue *queue, uint32_t priority,
                                     QXA_UTL_PriQueue_Predicate predicate, void *context) {
    if (queue == nullptr || predicate == nullptr) return QXA_ERR_NO_CONTEXT;
    QXA_LOG_VERBOSE(UTIL, "+PriQueue_condRemove (inPriority=%d, count=%d, queue=%p)\n",
                    static_cast<int>(priority), static_cast<int>(queue->count),
                    static_cast<void *>(queue));
    if (queue->first == nullptr) {
        QXA_LOG_DEBUG(UTIL, "PriQueue_condRemove: Queue is Empty :-)\n");
    }
    QXA_UTL_PriQueueItem **link = &queue->first;
    QXA_UTL_PriQueueItem *kept = nullptr;  // the last item left in the list
    while (*link != nullptr) {
        QXA_UTL_PriQueueItem *item = *link;
        // Read before the predicate runs: for an item record in the caller's block, a predicate
        // that frees the data frees the record with it.
        QXA_UTL_PriQueueItem *next = item->next;
        const bool callerOwned = item->callerOwned != 0;
        if (item->priority == priority && predicate(item->data, context)) {
            setLink(link, next);
            queue->count--;
            if (!callerOwned) QXA_PL_free(item);
        } else {
            kept = item;
            link = &item->next;
        }
    }
    queue->last = kept;
    assert(QXA_UTL_PriQueue_isConsistent(queue));
    QXA_LOG_VERBOSE(UTIL, "-PriQueue_condRemove (count=%d, , queue=%p)\n",
                    static_cast<int>(queue->count), static_cast<void *>(queue));
    return 0;
}

bool QXA_UTL_PriQueue_isConsistent(const QXA_UTL_PriQueue *queue) {
    if (queue == nullptr) return false;
    // Bounded by the count, so that a cycle or a count that is too small ends the walk.
    uint32_t seen = 0;
    const QXA_UTL_PriQueueItem *previous = nullptr;
    for (const QXA_UTL_PriQueueItem *item = queue->first; item != nullptr; item = item->next) {
        if (seen == queue->count) return false;  // more items linked than counted
        if (previous != nullptr && item->priority < previous->priority) return false;
        previous = item;
        ++seen;
    }
    return seen == queue->count && queue->last == previous;
}

uint32_t QXA_UTL_PriQueue_count(const QXA_UTL_PriQueue *queue) {
    QXA_ASSERT(queue != nullptr);
    return queue->count;
}

void *QXA_UTL_PriQueue_item(const QXA_UTL_PriQueue *queue, uint32_t position) {
    QXA_ASSERT(queue != nullptr);
    if (position >= queue->count) return nullptr;
    const QXA_UTL_PriQueueItem *item = queue->first;
    for (uint32_t i = 0; i < position && item != nullptr; ++i) item = item->next;
    return item != nullptr ? item->data : nullptr;
}

uint16_t QXA_UTL_PriQueue_isQueueEmpty(const QXA_UTL_PriQueue *queue, bool *isEmpty) {
    if (queue == nullptr || isEmpty == nullptr) return QXA_ERR_NO_CONTEXT;
    *isEmpty = queue->first == nullptr;
    return 0;
}

void QXA_UTL_PriQueue_dbgDump(const QXA_UTL_PriQueue *queue,
                              QXA_UTL_PriQueue_DescribeFunc describe) {
    QXA_ASSERT(queue != nullptr);
    QXA_LOG_INFO(UTIL, "{ { { { (queue=%p)\n", static_cast<const void *>(queue));
    if (queue->first == nullptr) {
        QXA_LOG_INFO(UTIL, " -- Queue is Empty :-) --\n");
    } else {
        int position = 0;
        for (const QXA_UTL_PriQueueItem *item = queue->first; item != nullptr;
             item = item->next, ++position) {
            char *text = nullptr;
            if (describe != nullptr) describe(item->data, &text);
            QXA_LOG_INFO(UTIL, "  [%d : P=(%03d)]\t[ %s ] \n", position,
                         static_cast<int>(item->priority), text != nullptr ? text : "NULL");
            QXA_PL_free(text);
        }
    }
    QXA_LOG_INFO(UTIL, "} } } }\n");
}

/* ---- Message queue ----------------------------------------------------------------------------
 */

QXA_UTL_MsgQueue *QXA_UTL_MsgQueue_create(TG_PL_Thread *owner) {
    QXA_LOG_VERBOSE(UTIL, "+MsgQueue_create\n");
    QXA_UTL_MsgQueue *queue =
        static_cast<QXA_UTL_MsgQueue *>(QXA_UTL_calloc(sizeof(QXA_UTL_MsgQueue)));
    if (queue != nullptr) {
        queue->queue = QXA_UTL_PriQueue_create();
        queue->mutex = QXA_UTL_Mutex_create();
        queue->owner = owner;
        if (queue->queue == nullptr || queue->mutex == nullptr) {
            QXA_UTL_PriQueue_destroy(&queue->queue);
            QXA_UTL_Mutex_close(queue->mutex);
            QXA_PL_free(queue);
            queue = nullptr;
        }
    }
    QXA_LOG_VERBOSE(UTIL, "-MsgQueue_create\n");
    return queue;
}

void QXA_UTL_MsgQueue_destroy(QXA_UTL_MsgQueue *queue) {
    if (queue == nullptr) return;
    QXA_LOG_VERBOSE(UTIL, "+MsgQueue_destroy\n");
    takeIntake(queue);  // so that the warning counts every item left
    QXA_UTL_PriQueue_destroy(&queue->queue);
    QXA_UTL_Mutex_close(queue->mutex);
    QXA_PL_free(queue);
    QXA_LOG_VERBOSE(UTIL, "-MsgQueue_destroy\n");
}

uint16_t QXA_UTL_MsgQueue_enqueue(QXA_UTL_MsgQueue *queue, void *data, uint32_t priority) {
    if (queue == nullptr) return QXA_ERR_NO_CONTEXT;
    // The item is allocated and freed outside the lock: producers and the engine thread meet on
    // this mutex for every trigger, and an allocation can take long (the heap may grow).
    auto *item = static_cast<QXA_UTL_PriQueueItem *>(QXA_UTL_calloc(sizeof(QXA_UTL_PriQueueItem)));
    return enqueueAndSignal(queue, data, priority, item);
}

uint16_t QXA_UTL_MsgQueue_enqueueLinked(QXA_UTL_MsgQueue *queue, QXA_UTL_PriQueueItem *item,
                                        void *data, uint32_t priority) {
    if (queue == nullptr || item == nullptr) return QXA_ERR_NO_CONTEXT;
    item->callerOwned = 1;
    return enqueueAndSignal(queue, data, priority, item);
}

void *QXA_UTL_MsgQueue_dequeue(QXA_UTL_MsgQueue *queue, uint32_t threshold) {
    QXA_ASSERT(queue != nullptr);
    // An empty queue gives nothing without the lock while its debug lines are off: the engine
    // thread asks its timed-event queue, mostly empty, on every pass.
    if (!QXA_UTL_Logger_mayLog(QXA_LOG_LEVEL_DEBUG) && QXA_UTL_MsgQueue_looksEmpty(queue)) {
        return nullptr;
    }
    void *data = nullptr;
    QXA_UTL_PriQueueItem *item;
    {
        QueueLock lock(queue);
        item = dequeueItem(queue->queue, threshold, &data);
    }
    releaseItem(item);
    return data;
}

void *QXA_UTL_MsgQueue_peek(QXA_UTL_MsgQueue *queue, uint32_t threshold) {
    QXA_ASSERT(queue != nullptr);
    void *data = nullptr;
    QueueLock lock(queue);
    QXA_UTL_PriQueue_peek(queue->queue, threshold, &data);
    return data;
}

void QXA_UTL_MsgQueue_condRemove(QXA_UTL_MsgQueue *queue, uint32_t priority,
                                 QXA_UTL_PriQueue_Predicate predicate, void *context) {
    if (queue == nullptr) return;
    QueueLock lock(queue);
    const uint16_t result = QXA_UTL_PriQueue_condRemove(queue->queue, priority, predicate, context);
    if (result != 0) {
        QXA_LOG_VERBOSE(UTIL, "QXA_UTL_MsgQueue_condRemove failed: result = 0x%x\n", result);
    }
}

bool QXA_UTL_MsgQueue_isQueueEmpty(QXA_UTL_MsgQueue *queue) {
    QXA_ASSERT(queue != nullptr);
    bool isEmpty = true;
    QueueLock lock(queue);
    if (QXA_UTL_PriQueue_isQueueEmpty(queue->queue, &isEmpty) != 0) isEmpty = true;
    return isEmpty;
}

bool QXA_UTL_MsgQueue_looksEmpty(QXA_UTL_MsgQueue *queue) {
    QXA_ASSERT(queue != nullptr);
    return __atomic_load_n(&queue->queue->first, __ATOMIC_ACQUIRE) == nullptr &&
           loadIntake(queue) == nullptr;
}

uint32_t QXA_UTL_MsgQueue_count(QXA_UTL_MsgQueue *queue) {
    QXA_ASSERT(queue != nullptr);
    QueueLock lock(queue);
    return QXA_UTL_PriQueue_count(queue->queue);
}

void *QXA_UTL_MsgQueue_item(QXA_UTL_MsgQueue *queue, uint32_t position) {
    QXA_ASSERT(queue != nullptr);
    QueueLock lock(queue);
    return QXA_UTL_PriQueue_item(queue->queue, position);
}

void QXA_UTL_MsgQueue_lock(QXA_UTL_MsgQueue *queue) {
    QXA_ASSERT(queue != nullptr);
    lockQueue(queue);
}

void QXA_UTL_MsgQueue_unlock(QXA_UTL_MsgQueue *queue) {
    QXA_ASSERT(queue != nullptr);
    QXA_UTL_Mutex_unlock(queue->mutex);
}

QXA_UTL_Mutex *QXA_UTL_MsgQueue_getMutex(QXA_UTL_MsgQueue *queue) {
    return queue != nullptr ? queue->mutex : nullptr;
}

void QXA_UTL_MsgQueue_signal(QXA_UTL_MsgQueue *queue) {
    QXA_ASSERT(queue != nullptr);
    QXA_LOG_VERBOSE(UTIL, "QXA_UTL_MsgQueue_signal- Calling SignalEvent...\n");
    QXA_PL_Async_signal(queue->owner);
}

void QXA_UTL_MsgQueue_DbgDump(QXA_UTL_MsgQueue *queue, QXA_UTL_PriQueue_DescribeFunc describe) {
    QXA_ASSERT(queue != nullptr);
    QueueLock lock(queue);
    QXA_UTL_PriQueue_dbgDump(queue->queue, describe);
}

}  // extern "C"
