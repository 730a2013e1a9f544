// Priority queue and message queue: ordering and admission by threshold, conditional removal,
// dumps and warnings, out-of-memory, fatal misuse, and a message queue owned by a worker thread
// that many producer threads feed at once.
#include "dm/sdk/source/pkg/util/queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/platform/qxa_pl.h"
#include "tests/dm/sdk/source/pkg/util/qxa_pl_malloc_hook.h"
#include "tests/support/log_capture.h"
#include "tests/dm/support/engine_codes.h"

using namespace tavi::test::dm::codes;

namespace {

void *asPtr(uintptr_t n) { return reinterpret_cast<void *>(n); }

// Starts the logger with every component at the level, so that no line above it can be written.
void startLoggerAt(int32_t level) {
    ASSERT_EQ(0, QXA_UTL_Logger_init(GetStringE_QXA_COMPONENT_TYPE));
    ASSERT_EQ(0, QXA_UTL_Logger_setDefaultLevel(level));
    ASSERT_FALSE(QXA_UTL_Logger_mayLog(level + 1));
}

// Data of the queue from head to tail.
std::vector<uintptr_t> contents(const QXA_UTL_PriQueue *queue) {
    std::vector<uintptr_t> out;
    for (uint32_t i = 0; i < QXA_UTL_PriQueue_count(queue); ++i) {
        out.push_back(reinterpret_cast<uintptr_t>(QXA_UTL_PriQueue_item(queue, i)));
    }
    return out;
}

class PriQueueTest : public ::testing::Test {
  protected:
    void SetUp() override {
        queue_ = QXA_UTL_PriQueue_create();
        ASSERT_NE(nullptr, queue_);
    }
    void TearDown() override {
        tavi::test::allocFaults().disarm();
        void *data;
        while (QXA_UTL_PriQueue_count(queue_) != 0)
            QXA_UTL_PriQueue_dequeue(queue_, 0xFFFFFFFFu, &data);
        EXPECT_EQ(0, QXA_UTL_PriQueue_destroy(&queue_));
        EXPECT_EQ(nullptr, queue_);
    }
    // Enqueues data 1.. with the given priorities.
    void fill(std::initializer_list<uint32_t> priorities) {
        uintptr_t n = 1;
        for (uint32_t p : priorities) ASSERT_EQ(0, QXA_UTL_PriQueue_enqueue(queue_, asPtr(n++), p));
    }
    QXA_UTL_PriQueue *queue_ = nullptr;
};

TEST_F(PriQueueTest, AscendingPriorityFirstInFirstOutAmongEquals) {
    fill({5, 3, 5, 1});  // data 1..4
    EXPECT_EQ((std::vector<uintptr_t>{4, 2, 1, 3}), contents(queue_));
    EXPECT_EQ(4u, QXA_UTL_PriQueue_count(queue_));

    // Numbers compare unsigned: the largest goes last, 0 first.
    ASSERT_EQ(0, QXA_UTL_PriQueue_enqueue(queue_, asPtr(5), 0xFFFFFFFFu));
    ASSERT_EQ(0, QXA_UTL_PriQueue_enqueue(queue_, asPtr(6), 0));
    EXPECT_EQ((std::vector<uintptr_t>{6, 4, 2, 1, 3, 5}), contents(queue_));
}

TEST_F(PriQueueTest, TheLastItemFollowsRemovalsAndDequeues) {
    // Appends behind the last item skip the walk; removing or taking the last item must move it,
    // or the next append would land behind an item that left the queue.
    auto acceptAll = [](void *, void *) { return true; };
    fill({1, 3});  // data 1, 2
    ASSERT_EQ(0, QXA_UTL_PriQueue_condRemove(queue_, 3, acceptAll, nullptr));
    ASSERT_EQ(0, QXA_UTL_PriQueue_enqueue(queue_, asPtr(3), 2));
    ASSERT_EQ(0, QXA_UTL_PriQueue_enqueue(queue_, asPtr(4), 2));
    EXPECT_EQ((std::vector<uintptr_t>{1, 3, 4}), contents(queue_));
    EXPECT_TRUE(QXA_UTL_PriQueue_isConsistent(queue_));
    void *data = nullptr;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(0, QXA_UTL_PriQueue_dequeue(queue_, 9, &data));
    EXPECT_EQ(nullptr, queue_->last);
    ASSERT_EQ(0, QXA_UTL_PriQueue_enqueue(queue_, asPtr(5), 7));
    ASSERT_EQ(0, QXA_UTL_PriQueue_enqueue(queue_, asPtr(6), 1));  // before the last: a walk
    EXPECT_EQ((std::vector<uintptr_t>{6, 5}), contents(queue_));
    EXPECT_TRUE(QXA_UTL_PriQueue_isConsistent(queue_));
    QXA_UTL_PriQueueItem *last = queue_->last;
    queue_->last = queue_->first;  // a stale last item is caught
    EXPECT_FALSE(QXA_UTL_PriQueue_isConsistent(queue_));
    queue_->last = last;
}

TEST_F(PriQueueTest, OnlyAQualifyingHeadIsTaken) {
    fill({5, 3, 5, 1});
    void *data = asPtr(0xBAD);
    ASSERT_EQ(0, QXA_UTL_PriQueue_dequeue(queue_, 2, &data));
    EXPECT_EQ(asPtr(4), data);  // priority 1
    data = asPtr(0xBAD);
    ASSERT_EQ(0, QXA_UTL_PriQueue_dequeue(queue_, 2, &data));
    EXPECT_EQ(asPtr(0xBAD), data);  // head has 3: nothing taken, out left as it was
    EXPECT_EQ(3u, QXA_UTL_PriQueue_count(queue_));

    // Threshold equal to the head's number qualifies; -1 admits everything.
    ASSERT_EQ(0, QXA_UTL_PriQueue_dequeue(queue_, 3, &data));
    EXPECT_EQ(asPtr(2), data);
    ASSERT_EQ(0, QXA_UTL_PriQueue_dequeue(queue_, 0xFFFFFFFFu, &data));
    EXPECT_EQ(asPtr(1), data);
}

TEST_F(PriQueueTest, ThresholdBelowEveryItemTakesNothing) {
    fill({1, 3});
    void *data = asPtr(0xBAD);
    ASSERT_EQ(0, QXA_UTL_PriQueue_dequeue(queue_, 0, &data));
    EXPECT_EQ(asPtr(0xBAD), data);
    bool empty = true;
    ASSERT_EQ(0, QXA_UTL_PriQueue_isQueueEmpty(queue_, &empty));
    EXPECT_FALSE(empty);
}

TEST_F(PriQueueTest, PeekDoesNotRemoveAndClearsTheOutWhenNothingQualifies) {
    void *data = asPtr(0xBAD);
    ASSERT_EQ(0, QXA_UTL_PriQueue_peek(queue_, 10, &data));
    EXPECT_EQ(nullptr, data);  // empty
    fill({4, 2});
    ASSERT_EQ(0, QXA_UTL_PriQueue_peek(queue_, 2, &data));
    EXPECT_EQ(asPtr(2), data);
    EXPECT_EQ(2u, QXA_UTL_PriQueue_count(queue_));
    data = asPtr(0xBAD);
    ASSERT_EQ(0, QXA_UTL_PriQueue_peek(queue_, 1, &data));
    EXPECT_EQ(nullptr, data);
}

TEST_F(PriQueueTest, ConditionalRemovalMatchesPriorityAndPredicate) {
    fill({5, 3, 5, 1, 6});
    auto acceptAll = [](void *, void *context) {
        ++*static_cast<int *>(context);
        return true;
    };
    int calls = 0;
    ASSERT_EQ(0, QXA_UTL_PriQueue_condRemove(queue_, 5, acceptAll, &calls));
    EXPECT_EQ((std::vector<uintptr_t>{4, 2, 5}), contents(queue_));
    EXPECT_EQ(2, calls);  // asked only about items of that priority

    // The predicate sees each item's data and the caller's context.
    fill({7, 7, 7});  // data 1..3 again at priority 7
    auto onlyTwo = [](void *data, void *context) { return data == context; };
    ASSERT_EQ(0, QXA_UTL_PriQueue_condRemove(queue_, 7, onlyTwo, asPtr(2)));
    EXPECT_EQ((std::vector<uintptr_t>{4, 2, 5, 1, 3}), contents(queue_));
}

TEST_F(PriQueueTest, PositionLookUp) {
    fill({1, 2});
    EXPECT_EQ(asPtr(1), QXA_UTL_PriQueue_item(queue_, 0));
    EXPECT_EQ(asPtr(2), QXA_UTL_PriQueue_item(queue_, 1));
    EXPECT_EQ(nullptr, QXA_UTL_PriQueue_item(queue_, 2));
    EXPECT_EQ(nullptr, QXA_UTL_PriQueue_item(queue_, 0xFFFFFFFFu));
}

TEST_F(PriQueueTest, NullArguments) {
    void *data = nullptr;
    bool empty = false;
    EXPECT_EQ(kQxaNoContext, QXA_UTL_PriQueue_enqueue(nullptr, asPtr(1), 1));
    EXPECT_EQ(kQxaNoContext, QXA_UTL_PriQueue_dequeue(nullptr, 1, &data));
    EXPECT_EQ(kQxaNoContext, QXA_UTL_PriQueue_dequeue(queue_, 1, nullptr));
    EXPECT_EQ(kQxaNoContext, QXA_UTL_PriQueue_peek(nullptr, 1, &data));
    EXPECT_EQ(kQxaNoContext, QXA_UTL_PriQueue_peek(queue_, 1, nullptr));
    EXPECT_EQ(kQxaNoContext, QXA_UTL_PriQueue_condRemove(
                                 nullptr, 1, [](void *, void *) { return true; }, nullptr));
    EXPECT_EQ(kQxaNoContext, QXA_UTL_PriQueue_condRemove(queue_, 1, nullptr, nullptr));
    EXPECT_EQ(kQxaNoContext, QXA_UTL_PriQueue_isQueueEmpty(nullptr, &empty));
    EXPECT_EQ(kQxaNoContext, QXA_UTL_PriQueue_destroy(nullptr));
    QXA_UTL_PriQueue *none = nullptr;
    EXPECT_EQ(kQxaNoContext, QXA_UTL_PriQueue_destroy(&none));
}

TEST_F(PriQueueTest, EnqueueOutOfMemoryLeavesTheQueueUnchanged) {
    fill({2, 4});
    tavi::test::allocFaults().failFrom(0);
    EXPECT_EQ(kQxaNoMemory, QXA_UTL_PriQueue_enqueue(queue_, asPtr(9), 3));
    tavi::test::allocFaults().disarm();
    EXPECT_EQ((std::vector<uintptr_t>{1, 2}), contents(queue_));
}

TEST_F(PriQueueTest, ConsistencyHoldsAcrossEveryOperation) {
    EXPECT_TRUE(QXA_UTL_PriQueue_isConsistent(queue_));  // empty
    fill({5, 3, 5, 1, 3, 0xFFFFFFFFu, 0});
    EXPECT_TRUE(QXA_UTL_PriQueue_isConsistent(queue_));
    void *data = nullptr;
    ASSERT_EQ(0, QXA_UTL_PriQueue_peek(queue_, 3, &data));
    EXPECT_TRUE(QXA_UTL_PriQueue_isConsistent(queue_));
    ASSERT_EQ(0, QXA_UTL_PriQueue_dequeue(queue_, 3, &data));
    ASSERT_EQ(0, QXA_UTL_PriQueue_dequeue(queue_, 0, &data));  // head 1 does not qualify
    EXPECT_TRUE(QXA_UTL_PriQueue_isConsistent(queue_));
    ASSERT_EQ(0, QXA_UTL_PriQueue_condRemove(
                     queue_, 5, [](void *, void *) { return true; }, nullptr));
    EXPECT_TRUE(QXA_UTL_PriQueue_isConsistent(queue_));
    tavi::test::allocFaults().failFrom(0);
    EXPECT_EQ(kQxaNoMemory, QXA_UTL_PriQueue_enqueue(queue_, asPtr(9), 2));
    tavi::test::allocFaults().disarm();
    EXPECT_TRUE(QXA_UTL_PriQueue_isConsistent(queue_));
    while (QXA_UTL_PriQueue_count(queue_) != 0) {
        ASSERT_EQ(0, QXA_UTL_PriQueue_dequeue(queue_, 0xFFFFFFFFu, &data));
        EXPECT_TRUE(QXA_UTL_PriQueue_isConsistent(queue_));
    }
}

TEST_F(PriQueueTest, ConsistencyCatchesABrokenQueue) {
    EXPECT_FALSE(QXA_UTL_PriQueue_isConsistent(nullptr));
    fill({1, 2, 3});  // data 1..3
    QXA_UTL_PriQueueItem *head = queue_->first;
    QXA_UTL_PriQueueItem *tail = head->next->next;
    ASSERT_TRUE(QXA_UTL_PriQueue_isConsistent(queue_));

    // A count that disagrees with the list, either way.
    queue_->count = 2;
    EXPECT_FALSE(QXA_UTL_PriQueue_isConsistent(queue_));
    queue_->count = 4;
    EXPECT_FALSE(QXA_UTL_PriQueue_isConsistent(queue_));
    queue_->count = 3;

    // Items out of priority order.
    head->priority = 7;
    EXPECT_FALSE(QXA_UTL_PriQueue_isConsistent(queue_));
    head->priority = 1;

    // A cycle: the walk ends after count + 1 items.
    tail->next = head;
    EXPECT_FALSE(QXA_UTL_PriQueue_isConsistent(queue_));
    tail->next = nullptr;

    // An empty list that still counts items.
    queue_->first = nullptr;
    EXPECT_FALSE(QXA_UTL_PriQueue_isConsistent(queue_));
    queue_->first = head;

    EXPECT_TRUE(QXA_UTL_PriQueue_isConsistent(queue_));
    EXPECT_EQ((std::vector<uintptr_t>{1, 2, 3}), contents(queue_));
}

#ifndef NDEBUG
TEST(PriQueueDeathTest, AChangeToABrokenQueueIsAFatalAssertion) {
    QXA_UTL_PriQueue *queue = QXA_UTL_PriQueue_create();
    ASSERT_NE(nullptr, queue);
    ASSERT_EQ(0, QXA_UTL_PriQueue_enqueue(queue, asPtr(1), 1));
    // Only the child process sees the broken count; the parent's queue stays sound.
    EXPECT_DEATH(
        {
            queue->count = 5;
            QXA_UTL_PriQueue_enqueue(queue, asPtr(2), 2);
        },
        "QXA_UTL_PriQueue_isConsistent");
    void *data = nullptr;
    ASSERT_EQ(0, QXA_UTL_PriQueue_dequeue(queue, 1, &data));
    EXPECT_EQ(0, QXA_UTL_PriQueue_destroy(&queue));
}
#endif

// The logger is needed for the queue's own lines; each test that reads them starts one.
class QueueLogTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(0, QXA_UTL_Logger_init(GetStringE_QXA_COMPONENT_TYPE)); }
    void TearDown() override { QXA_UTL_Logger_term(); }
    tavi::test::LogCapture capture_;
};

TEST_F(QueueLogTest, DumpListsEveryItem) {
    QXA_UTL_PriQueue *queue = QXA_UTL_PriQueue_create();
    QXA_UTL_PriQueue_dbgDump(queue, nullptr);
    EXPECT_TRUE(capture_.contains(" -- Queue is Empty :-) --")) << capture_.dump();

    QXA_UTL_PriQueue_enqueue(queue, asPtr(1), 7);
    QXA_UTL_PriQueue_enqueue(queue, asPtr(2), 120);
    capture_.clear();
    QXA_UTL_PriQueue_dbgDump(queue, [](void *data, char **text) {
        if (data == asPtr(1)) {
            *text = static_cast<char *>(QXA_PL_malloc(6));
            std::memcpy(*text, "first", 6);
        }
    });
    EXPECT_EQ(1u, capture_.count("{ { { { (queue=0x")) << capture_.dump();
    EXPECT_TRUE(capture_.contains("  [0 : P=(007)]\t[ first ] ")) << capture_.dump();
    EXPECT_TRUE(capture_.contains("  [1 : P=(120)]\t[ NULL ] ")) << capture_.dump();
    EXPECT_TRUE(capture_.contains("} } } }")) << capture_.dump();
    // Dump lines are informational and carry the Util component.
    EXPECT_TRUE(capture_.contains("[Util] {")) << capture_.dump();

    void *data;
    QXA_UTL_PriQueue_dequeue(queue, 200, &data);
    QXA_UTL_PriQueue_dequeue(queue, 200, &data);
    QXA_UTL_PriQueue_destroy(&queue);
}

TEST_F(QueueLogTest, DestroyingANonEmptyQueueWarns) {
    QXA_UTL_PriQueue *queue = QXA_UTL_PriQueue_create();
    QXA_UTL_PriQueue_enqueue(queue, asPtr(1), 1);
    QXA_UTL_PriQueue_enqueue(queue, asPtr(2), 1);
    // The item records stay the caller's problem: take them back first so that the test does not
    // leak, then destroy with the count still at 2.
    QXA_UTL_PriQueueItem *items = queue->first;
    queue->first = nullptr;
    ASSERT_EQ(0, QXA_UTL_PriQueue_destroy(&queue));
    EXPECT_TRUE(capture_.contains(
        "Destroy: Queue is not empty     \t\t\t\t\t(count=2 )- potential memory leak"))
        << capture_.dump();
    while (items != nullptr) {
        QXA_UTL_PriQueueItem *next = items->next;
        QXA_PL_free(items);
        items = next;
    }
}

TEST_F(QueueLogTest, VerboseLinesPrintPointersAsPointers) {
    QXA_UTL_Logger_setComponentLevel(E_QXA_COMPONENT_UTIL, 6);
    QXA_UTL_MsgQueue *queue = QXA_UTL_MsgQueue_create(nullptr);
    ASSERT_EQ(0, QXA_UTL_MsgQueue_enqueue(queue, asPtr(0x1234), 3));
    EXPECT_TRUE(capture_.contains("+MsgQueue_create")) << capture_.dump();
    EXPECT_TRUE(capture_.contains("+PriQueue_enqueue(inData=0x1234, inPriority=3 queue=0x"))
        << capture_.dump();
    EXPECT_TRUE(capture_.contains("PriQueue_enqueue: enqueued (pItem = 0x")) << capture_.dump();
    EXPECT_TRUE(capture_.contains("-PriQueue_enqueue (result= 0x0)")) << capture_.dump();
    // No owner: nothing is signalled.
    EXPECT_FALSE(capture_.contains("Calling SignalEvent")) << capture_.dump();
    EXPECT_EQ(nullptr, QXA_UTL_MsgQueue_dequeue(queue, 2));
    EXPECT_TRUE(capture_.contains("PriQueue: no items with priority >= threshold(2)"))
        << capture_.dump();
    EXPECT_EQ(asPtr(0x1234), QXA_UTL_MsgQueue_dequeue(queue, 3));
    QXA_UTL_MsgQueue_condRemove(queue, 1, nullptr, nullptr);
    EXPECT_TRUE(capture_.contains("QXA_UTL_MsgQueue_condRemove failed: result = 0x12"))
        << capture_.dump();
    QXA_UTL_MsgQueue_destroy(queue);
    EXPECT_TRUE(capture_.contains("-MsgQueue_destroy")) << capture_.dump();
}

TEST(MsgQueue, WithoutOwnerBehavesLikeALockedPriorityQueue) {
    QXA_UTL_MsgQueue *queue = QXA_UTL_MsgQueue_create(nullptr);
    ASSERT_NE(nullptr, queue);
    EXPECT_TRUE(QXA_UTL_MsgQueue_isQueueEmpty(queue));
    EXPECT_EQ(0, QXA_UTL_MsgQueue_enqueue(queue, asPtr(1), 5));
    EXPECT_EQ(0, QXA_UTL_MsgQueue_enqueue(queue, asPtr(2), 3));
    EXPECT_EQ(0, QXA_UTL_MsgQueue_enqueue(queue, asPtr(3), 5));
    EXPECT_FALSE(QXA_UTL_MsgQueue_isQueueEmpty(queue));

    // A caller combines operations under the queue's lock (the lock is recursive).
    QXA_UTL_MsgQueue_lock(queue);
    EXPECT_EQ(3u, QXA_UTL_MsgQueue_count(queue));
    EXPECT_EQ(asPtr(2), QXA_UTL_MsgQueue_item(queue, 0));
    EXPECT_EQ(asPtr(2), QXA_UTL_MsgQueue_peek(queue, 3));
    EXPECT_EQ(nullptr, QXA_UTL_MsgQueue_peek(queue, 2));
    EXPECT_EQ(1, QXA_UTL_MsgQueue_getMutex(queue)->count);
    QXA_UTL_MsgQueue_unlock(queue);
    EXPECT_EQ(0, QXA_UTL_MsgQueue_getMutex(queue)->count);

    QXA_UTL_MsgQueue_condRemove(
        queue, 5, [](void *data, void *) { return data == asPtr(3); }, nullptr);
    EXPECT_EQ(asPtr(2), QXA_UTL_MsgQueue_dequeue(queue, 0xFFFFFFFFu));
    EXPECT_EQ(asPtr(1), QXA_UTL_MsgQueue_dequeue(queue, 0xFFFFFFFFu));
    EXPECT_EQ(nullptr, QXA_UTL_MsgQueue_dequeue(queue, 0xFFFFFFFFu));
    QXA_UTL_MsgQueue_signal(queue);  // no owner: nothing to wake

    EXPECT_EQ(kQxaNoContext, QXA_UTL_MsgQueue_enqueue(nullptr, asPtr(1), 1));
    EXPECT_EQ(nullptr, QXA_UTL_MsgQueue_getMutex(nullptr));
    QXA_UTL_MsgQueue_condRemove(nullptr, 1, nullptr, nullptr);
    QXA_UTL_MsgQueue_destroy(nullptr);
    QXA_UTL_MsgQueue_destroy(queue);
}

// Item records a caller links in blocks of its own share the queue with the queue's own: the
// queue keeps the order across both, never frees a caller's record, and a removal predicate may
// free a caller's block (record included) before the queue moves on.
TEST(MsgQueue, CallerLinkedItemsAreUnlinkedButNeverFreed) {
    struct Block {
        int id;
        QXA_UTL_PriQueueItem link;
    };
    QXA_UTL_MsgQueue *queue = QXA_UTL_MsgQueue_create(nullptr);
    ASSERT_NE(nullptr, queue);
    auto linked = [queue](int id, uint32_t priority) {
        auto *block = static_cast<Block *>(QXA_PL_malloc(sizeof(Block)));
        block->id = id;
        EXPECT_EQ(0, QXA_UTL_MsgQueue_enqueueLinked(queue, &block->link, block, priority));
        return block;
    };
    linked(1, 5);
    ASSERT_EQ(0, QXA_UTL_MsgQueue_enqueue(queue, asPtr(2), 5));
    Block *dropped = linked(3, 5);
    linked(4, 1);
    linked(5, 5);
    EXPECT_TRUE(QXA_UTL_PriQueue_isConsistent(queue->queue));

    // The predicate frees the one block it is told of, link and all: the queue must not read
    // that record again (AddressSanitizer checks).
    QXA_UTL_MsgQueue_condRemove(
        queue, 5,
        [](void *data, void *context) {
            if (data == asPtr(2)) return false;
            auto *block = static_cast<Block *>(data);
            if (block == context) {
                QXA_PL_free(block);
                return true;
            }
            return false;
        },
        dropped);
    EXPECT_TRUE(QXA_UTL_PriQueue_isConsistent(queue->queue));
    ASSERT_EQ(4u, QXA_UTL_MsgQueue_count(queue));

    std::vector<uintptr_t> order;
    for (void *data; (data = QXA_UTL_MsgQueue_dequeue(queue, 0xFFFFFFFFu)) != nullptr;) {
        if (data == asPtr(2)) {
            order.push_back(2);
            continue;
        }
        auto *block = static_cast<Block *>(data);
        order.push_back(static_cast<uintptr_t>(block->id));
        QXA_PL_free(block);  // still the caller's after the dequeue
    }
    EXPECT_EQ((std::vector<uintptr_t>{4, 1, 2, 5}), order);

    EXPECT_EQ(kQxaNoContext, QXA_UTL_MsgQueue_enqueueLinked(queue, nullptr, asPtr(1), 1));
    Block spare = {};
    EXPECT_EQ(kQxaNoContext, QXA_UTL_MsgQueue_enqueueLinked(nullptr, &spare.link, &spare, 1));
    EXPECT_TRUE(QXA_UTL_MsgQueue_isQueueEmpty(queue));
    QXA_UTL_MsgQueue_destroy(queue);
}

TEST(MsgQueue, CreateOutOfMemoryReleasesWhatWasMade) {
    // Each allocation fails in turn until creation succeeds; LeakSanitizer checks the clean-up.
    for (long allowed = 0;; ++allowed) {
        tavi::test::allocFaults().failFrom(allowed);
        QXA_UTL_MsgQueue *queue = QXA_UTL_MsgQueue_create(nullptr);
        const bool failed = tavi::test::allocFaults().failed();
        tavi::test::allocFaults().disarm();
        if (!failed) {
            ASSERT_NE(nullptr, queue);
            QXA_UTL_MsgQueue_destroy(queue);
            break;
        }
        EXPECT_EQ(nullptr, queue) << allowed;
        ASSERT_LT(allowed, 10);
    }
}

TEST(MsgQueueDeathTest, NullQueueIsAFatalAssertion) {
    struct {
        const char *name;
        void (*call)();
    } const cases[] = {
        {"dequeue", [] { QXA_UTL_MsgQueue_dequeue(nullptr, 1); }},
        {"peek", [] { QXA_UTL_MsgQueue_peek(nullptr, 1); }},
        {"isQueueEmpty", [] { QXA_UTL_MsgQueue_isQueueEmpty(nullptr); }},
        {"count", [] { QXA_UTL_MsgQueue_count(nullptr); }},
        {"item", [] { QXA_UTL_MsgQueue_item(nullptr, 0); }},
        {"lock", [] { QXA_UTL_MsgQueue_lock(nullptr); }},
        {"unlock", [] { QXA_UTL_MsgQueue_unlock(nullptr); }},
        {"signal", [] { QXA_UTL_MsgQueue_signal(nullptr); }},
        {"DbgDump", [] { QXA_UTL_MsgQueue_DbgDump(nullptr, nullptr); }},
        {"PriQueue_count", [] { QXA_UTL_PriQueue_count(nullptr); }},
        {"PriQueue_item", [] { QXA_UTL_PriQueue_item(nullptr, 0); }},
        {"PriQueue_dbgDump", [] { QXA_UTL_PriQueue_dbgDump(nullptr, nullptr); }},
    };
    for (const auto &c : cases) {
        EXPECT_EXIT(c.call(), ::testing::ExitedWithCode(255), "ASSERTION FAILED") << c.name;
    }
}

// ---- Enqueues with information lines off go on the lock-free intake --------------------------

class IntakeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(startLoggerAt(QXA_LOG_LEVEL_WARNING));
        queue_ = QXA_UTL_MsgQueue_create(nullptr);
        ASSERT_NE(nullptr, queue_);
    }
    void TearDown() override {
        if (queue_ != nullptr) {
            while (QXA_UTL_MsgQueue_dequeue(queue_, 0xFFFFFFFFu) != nullptr) {
            }
            QXA_UTL_MsgQueue_destroy(queue_);
        }
        QXA_UTL_Logger_term();
    }
    std::vector<uintptr_t> takeAll() {
        std::vector<uintptr_t> out;
        while (void *data = QXA_UTL_MsgQueue_dequeue(queue_, 0xFFFFFFFFu)) {
            out.push_back(reinterpret_cast<uintptr_t>(data));
        }
        return out;
    }
    tavi::test::LogCapture capture_;
    QXA_UTL_MsgQueue *queue_ = nullptr;
};

// Another thread's enqueues neither wait for the thread that holds the lock nor change the list
// it holds; the holder's own enqueue shows at once and goes before theirs, as if they had waited.
TEST_F(IntakeTest, AHeldLockKeepsTheListStillAndTheHoldersItemFirst) {
    ASSERT_EQ(0, QXA_UTL_MsgQueue_enqueue(queue_, asPtr(1), 5));
    QXA_UTL_MsgQueue_lock(queue_);
    EXPECT_EQ(1u, QXA_UTL_MsgQueue_count(queue_));
    std::thread other([this] {
        EXPECT_EQ(0, QXA_UTL_MsgQueue_enqueue(queue_, asPtr(2), 5));
        EXPECT_EQ(0, QXA_UTL_MsgQueue_enqueue(queue_, asPtr(3), 3));
        EXPECT_EQ(0, QXA_UTL_MsgQueue_enqueue(queue_, asPtr(4), 5));
    });
    other.join();  // never ends if an enqueue waits for the lock
    EXPECT_EQ(1u, QXA_UTL_MsgQueue_count(queue_));
    EXPECT_EQ(nullptr, QXA_UTL_MsgQueue_item(queue_, 1));
    EXPECT_EQ(nullptr, QXA_UTL_MsgQueue_peek(queue_, 4));
    ASSERT_EQ(0, QXA_UTL_MsgQueue_enqueue(queue_, asPtr(5), 5));
    EXPECT_EQ(2u, QXA_UTL_MsgQueue_count(queue_));
    EXPECT_EQ(asPtr(5), QXA_UTL_MsgQueue_item(queue_, 1));
    QXA_UTL_MsgQueue_unlock(queue_);
    EXPECT_EQ(5u, QXA_UTL_MsgQueue_count(queue_));
    EXPECT_EQ((std::vector<uintptr_t>{3, 1, 5, 2, 4}), takeAll());
}

// Every look at the queue sees an item still on the intake, the unlocked ones included.
TEST_F(IntakeTest, AnItemOnTheIntakeCountsForEveryLook) {
    struct Look {
        const char *name;
        bool (*empty)(QXA_UTL_MsgQueue *);
    };
    const Look looks[] = {
        {"looksEmpty", QXA_UTL_MsgQueue_looksEmpty},
        {"isQueueEmpty", QXA_UTL_MsgQueue_isQueueEmpty},
        {"dequeue",
         [](QXA_UTL_MsgQueue *q) {
             void *data = QXA_UTL_MsgQueue_dequeue(q, 0xFFFFFFFFu);
             // Put back on the intake, so that the check after the look still finds it.
             if (data != nullptr) {
                 EXPECT_EQ(0, QXA_UTL_MsgQueue_enqueue(q, data, 2));
             }
             return data == nullptr;
         }},
        {"count", [](QXA_UTL_MsgQueue *q) { return QXA_UTL_MsgQueue_count(q) == 0; }},
        {"item", [](QXA_UTL_MsgQueue *q) { return QXA_UTL_MsgQueue_item(q, 0) == nullptr; }},
    };
    for (const Look &look : looks) {
        ASSERT_TRUE(QXA_UTL_MsgQueue_looksEmpty(queue_)) << look.name;
        ASSERT_EQ(0, QXA_UTL_MsgQueue_enqueue(queue_, asPtr(1), 2));
        ASSERT_EQ(nullptr, queue_->queue->first) << "not on the intake: " << look.name;
        EXPECT_FALSE(look.empty(queue_)) << look.name;
        EXPECT_EQ((std::vector<uintptr_t>{1}), takeAll()) << look.name;
    }
}

// A queue destroyed with items on the intake counts them in its warning.
TEST_F(IntakeTest, DestroyCountsWhatTheIntakeHolds) {
    QXA_UTL_PriQueueItem links[2] = {};  // the caller's records: nothing for the queue to free
    ASSERT_EQ(0, QXA_UTL_MsgQueue_enqueueLinked(queue_, &links[0], asPtr(1), 1));
    ASSERT_EQ(0, QXA_UTL_MsgQueue_enqueueLinked(queue_, &links[1], asPtr(2), 1));
    QXA_UTL_MsgQueue_destroy(queue_);
    queue_ = nullptr;
    EXPECT_TRUE(capture_.contains("(count=2 )- potential memory leak")) << capture_.dump();
}

// ---- A message queue owned by a worker thread ------------------------------------------------

struct Message {
    int producer;
    int sequence;
    uint32_t priority;
};

// The owner's side: its event function drains everything admissible and records the order.
struct Consumer {
    QXA_UTL_MsgQueue *queue = nullptr;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Message *> received;
    std::atomic<int> runs{0};
    // While closed, the event function waits before draining (to let a backlog build up).
    bool gateOpen = true;

    static int32_t onEvent(void *context) {
        auto *self = static_cast<Consumer *>(context);
        self->runs++;
        {
            std::unique_lock<std::mutex> guard(self->lock);
            self->changed.wait(guard, [self] { return self->gateOpen; });
        }
        while (void *data = QXA_UTL_MsgQueue_dequeue(self->queue, 0xFFFFFFFFu)) {
            std::lock_guard<std::mutex> guard(self->lock);
            self->received.push_back(static_cast<Message *>(data));
            self->changed.notify_all();
        }
        return 1;
    }

    bool waitFor(size_t count) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(20),
                                [&] { return received.size() >= count; });
    }
};

class OwnedMsgQueueTest : public ::testing::Test {
  protected:
    void SetUp() override {
        worker_ = TG_PL_Thread_create();
        ASSERT_NE(nullptr, worker_);
        consumer_.queue = QXA_UTL_MsgQueue_create(worker_);
        ASSERT_NE(nullptr, consumer_.queue);
        TG_PL_Thread_setEventFunc(worker_, Consumer::onEvent, &consumer_);
    }
    void TearDown() override {
        {
            std::lock_guard<std::mutex> guard(consumer_.lock);
            consumer_.gateOpen = true;
            consumer_.changed.notify_all();
        }
        TG_PL_Thread_destroy(worker_);
        QXA_UTL_MsgQueue_destroy(consumer_.queue);
    }

    // producers threads enqueue perProducer messages each, priorities cycling through 0..3.
    std::vector<Message> produce(int producers, int perProducer) {
        std::vector<Message> messages(static_cast<size_t>(producers * perProducer));
        for (int p = 0; p < producers; ++p) {
            for (int s = 0; s < perProducer; ++s) {
                messages[static_cast<size_t>(p * perProducer + s)] = {
                    p, s, static_cast<uint32_t>((s * 7 + p) % 4)};
            }
        }
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int p = 0; p < producers; ++p) {
            threads.emplace_back([&, p] {
                while (!go) std::this_thread::yield();
                for (int s = 0; s < perProducer; ++s) {
                    Message &m = messages[static_cast<size_t>(p * perProducer + s)];
                    EXPECT_EQ(0, QXA_UTL_MsgQueue_enqueue(consumer_.queue, &m, m.priority));
                }
            });
        }
        go = true;
        for (auto &t : threads) t.join();
        return messages;
    }

    void expectEveryMessageTakenOnce();
    void expectBacklogInPriorityOrder();

    TG_PL_Thread *worker_ = nullptr;
    Consumer consumer_;
};

// Eight producers against the owner's drain: every message is taken once, in order per producer
// and priority, and nobody but the producers wakes the owner.
void OwnedMsgQueueTest::expectEveryMessageTakenOnce() {
    constexpr int kProducers = 8;
    constexpr int kPerProducer = 2000;
    std::vector<Message> messages = produce(kProducers, kPerProducer);

    // Nobody signals after the producers are done: the owner must have been woken by them.
    ASSERT_TRUE(consumer_.waitFor(messages.size()))
        << "received " << consumer_.received.size() << " of " << messages.size();
    std::lock_guard<std::mutex> guard(consumer_.lock);
    ASSERT_EQ(messages.size(), consumer_.received.size());
    std::map<const Message *, int> seen;
    for (const Message *m : consumer_.received) seen[m]++;
    EXPECT_EQ(messages.size(), seen.size());
    for (const auto &[m, n] : seen) EXPECT_EQ(1, n);

    // Among equal priorities, one producer's messages come out in the order it put them in.
    std::map<std::pair<int, uint32_t>, int> last;
    for (const Message *m : consumer_.received) {
        auto key = std::make_pair(m->producer, m->priority);
        auto it = last.find(key);
        if (it != last.end()) {
            EXPECT_LT(it->second, m->sequence);
        }
        last[key] = m->sequence;
    }
    // Wake-ups collapse: far fewer runs than messages is normal, but at least one happened.
    EXPECT_GE(consumer_.runs.load(), 1);
}

TEST_F(OwnedMsgQueueTest, EveryMessageFromManyThreadsIsTakenExactlyOnce) {
    expectEveryMessageTakenOnce();
}

// With the debug lines off, the owner finds an empty queue without its lock; a message linked
// just after that look must still be taken, woken by its producer's signal.
TEST_F(OwnedMsgQueueTest, EveryMessageIsTakenOnceWithTheDebugLinesOff) {
    ASSERT_NO_FATAL_FAILURE(startLoggerAt(QXA_LOG_LEVEL_INFO));
    expectEveryMessageTakenOnce();
    QXA_UTL_Logger_term();
}

void OwnedMsgQueueTest::expectBacklogInPriorityOrder() {
    {
        std::lock_guard<std::mutex> guard(consumer_.lock);
        consumer_.gateOpen = false;
    }
    constexpr int kProducers = 6;
    constexpr int kPerProducer = 300;
    std::vector<Message> messages = produce(kProducers, kPerProducer);

    // Producers are done and everything is queued; let the owner drain the whole backlog.
    std::vector<Message *> queued;
    QXA_UTL_MsgQueue_lock(consumer_.queue);
    const uint32_t count = QXA_UTL_MsgQueue_count(consumer_.queue);
    for (uint32_t i = 0; i < count; ++i) {
        queued.push_back(static_cast<Message *>(QXA_UTL_MsgQueue_item(consumer_.queue, i)));
    }
    QXA_UTL_MsgQueue_unlock(consumer_.queue);
    {
        std::lock_guard<std::mutex> guard(consumer_.lock);
        consumer_.gateOpen = true;
        consumer_.changed.notify_all();
    }
    ASSERT_TRUE(consumer_.waitFor(messages.size()));

    std::lock_guard<std::mutex> guard(consumer_.lock);
    // The owner may have taken one message before the gate closed on it; the rest came out of the
    // backlog, sorted by priority, each producer's equal-priority messages in sequence.
    ASSERT_EQ(messages.size(), consumer_.received.size());
    const size_t backlogStart = consumer_.received.size() - queued.size();
    EXPECT_LE(backlogStart, 1u);
    for (size_t i = backlogStart + 1; i < consumer_.received.size(); ++i) {
        EXPECT_LE(consumer_.received[i - 1]->priority, consumer_.received[i]->priority) << i;
    }
    EXPECT_TRUE(std::equal(queued.begin(), queued.end(),
                           consumer_.received.begin() + static_cast<long>(backlogStart)));
    std::map<std::pair<int, uint32_t>, int> last;
    for (const Message *m : consumer_.received) {
        auto key = std::make_pair(m->producer, m->priority);
        auto it = last.find(key);
        if (it != last.end()) {
            EXPECT_LT(it->second, m->sequence);
        }
        last[key] = m->sequence;
    }
}

TEST_F(OwnedMsgQueueTest, BacklogIsTakenInPriorityOrderFirstInFirstOutAmongEquals) {
    expectBacklogInPriorityOrder();
}

// With information lines off the producers push on the intake without the lock: the owner must
// still be woken for every message, and the intake must hand them over in the order they came.
TEST_F(OwnedMsgQueueTest, TheIntakeLosesNothingAndKeepsTheOrder) {
    ASSERT_NO_FATAL_FAILURE(startLoggerAt(QXA_LOG_LEVEL_WARNING));
    expectEveryMessageTakenOnce();
    consumer_.received.clear();
    expectBacklogInPriorityOrder();
    QXA_UTL_Logger_term();
}

TEST_F(OwnedMsgQueueTest, SignalWakesTheOwnerWithoutEnqueuing) {
    const int before = consumer_.runs.load();
    QXA_UTL_MsgQueue_signal(consumer_.queue);
    for (int i = 0; i < 2000 && consumer_.runs.load() == before; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GT(consumer_.runs.load(), before);
}

TEST_F(OwnedMsgQueueTest, FailedEnqueueDoesNotWakeTheOwner) {
    // Let any wake-up from set-up settle, then fail one enqueue.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int before = consumer_.runs.load();
    Message m{0, 0, 1};
    tavi::test::allocFaults().failFrom(0);
    const uint16_t result = QXA_UTL_MsgQueue_enqueue(consumer_.queue, &m, 1);
    tavi::test::allocFaults().disarm();
    EXPECT_EQ(kQxaNoMemory, result);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(before, consumer_.runs.load());
    EXPECT_TRUE(QXA_UTL_MsgQueue_isQueueEmpty(consumer_.queue));
}

}  // namespace
