// Trigger records and the trigger queue: deep copies (data only with both pointer and length),
// release, refusals, and removal by connection id or type at one exact priority, with what each
// removal frees (leaks would show in the sanitizer's leak check); the spent blocks the engine
// thread hands back to producers: emptied, never shared, trimmed, poisoned while parked.
#include "dm/sdk/source/engine/core/qxa_trigger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define TRIGGER_TEST_ASAN 1
#endif

#include "dm/sdk/source/engine/core/qxa_api.h"
#include "tests/dm/sdk/source/pkg/util/qxa_pl_malloc_hook.h"
#include "tests/dm/support/engine_codes.h"

using namespace tavi::test::dm::codes;

namespace {

TEST(TriggerRecord, CopiesDataOnlyWithPointerAndLength) {
    uint8_t bytes[3] = {1, 2, 3};
    struct Case {
        uint8_t *data;
        uint32_t length;
        uint32_t copied;
    };
    const Case cases[] = {{bytes, 3, 3}, {bytes, 0, 0}, {nullptr, 3, 0}, {nullptr, 0, 0}};
    for (const Case &c : cases) {
        TRG_Data record = {};
        record.type = TDM_TRG_INIT_DM_CLIENT;
        record.data = c.data;
        record.dataLength = c.length;
        record.account = const_cast<char *>("acc");
        record.correlator = const_cast<char *>("corr");
        record.connId = -4;
        record.niaNumber = 9;
        TRG_Data *copy = QXA_MQ_cloneTrgData(&record);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->dataLength, c.copied);
        EXPECT_EQ(copy->data == nullptr, c.copied == 0);
        if (c.copied != 0) {
            EXPECT_NE(copy->data, bytes);
            EXPECT_EQ(std::memcmp(copy->data, bytes, 3), 0);
        }
        EXPECT_STREQ(copy->account, "acc");
        EXPECT_NE(copy->account, record.account);
        EXPECT_STREQ(copy->correlator, "corr");
        EXPECT_EQ(copy->mac, nullptr);
        EXPECT_EQ(copy->connId, -4);
        EXPECT_EQ(copy->niaNumber, 9);
        QXA_MQ_destroyTrgData(&copy);
        EXPECT_EQ(copy, nullptr);
    }
    QXA_MQ_destroyTrgData(nullptr);
    TRG_Data *none = nullptr;
    QXA_MQ_destroyTrgData(&none);
}

TEST(TriggerRecord, CopyFailsCleanlyAtEveryAllocation) {
    uint8_t bytes[2] = {1, 2};
    TRG_Data record = {};
    record.data = bytes;
    record.dataLength = 2;
    record.mac = const_cast<char *>("m");
    record.account = const_cast<char *>("a");
    record.url = const_cast<char *>("u");
    record.alertType = const_cast<char *>("t");
    record.abortReport = const_cast<char *>("r");
    record.correlator = const_cast<char *>("c");
    TRG_Data *copy = nullptr;
    const long allocations =
        tavi::test::forEachAllocationFailure([&] { copy = QXA_MQ_cloneTrgData(&record); },
                                             [&](long n, bool refused) {
                                                 if (refused) {
                                                     EXPECT_EQ(copy, nullptr) << n;
                                                 }
                                             });
    ASSERT_NE(copy, nullptr);
    QXA_MQ_destroyTrgData(&copy);
    EXPECT_EQ(allocations, 8);  // record, data and six strings
}

class TriggerQueue : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(QXA_create(nullptr), 0);
        queue_ = QXA_MQ_TrgQueue_create(nullptr);
        ASSERT_NE(queue_, nullptr);
    }
    void TearDown() override {
        QXA_MQ_TrgQueue_destroy(queue_);
        QXA_destroy();
    }
    void add(uint32_t type, int32_t connId, uint32_t priority, void *context = nullptr) {
        TRG_Data record = {};
        record.type = type;
        record.connId = connId;
        auto *item =
            static_cast<QXA_MQ_QueuedTrigger *>(QXA_PL_malloc(sizeof(QXA_MQ_QueuedTrigger)));
        item->record = &record;
        item->context = context;
        ASSERT_EQ(QXA_MQ_TrgQueue_enqueue(queue_, item, priority), 0);
        EXPECT_NE(item->record, &record);  // the queue keeps its own copy
    }
    std::vector<std::pair<uint32_t, int32_t>> contents() {
        std::vector<std::pair<uint32_t, int32_t>> out;
        for (uint32_t i = 0; i < QXA_UTL_MsgQueue_count(queue_); ++i) {
            auto *item = static_cast<QXA_MQ_QueuedTrigger *>(QXA_UTL_MsgQueue_item(queue_, i));
            out.emplace_back(item->record->type, item->record->connId);
        }
        return out;
    }
    QXA_MQ_TrgQueue *queue_ = nullptr;
};

TEST_F(TriggerQueue, RemovalByConnectionIdMatchesOnePriorityOnly) {
    add(103, 5, 30);
    add(106, 5, 30);
    add(101, 5, 40);
    add(102, 6, 40);
    add(104, 5, 40);
    QXA_MQ_TrgQueue_removeByConnId(queue_, 40, 5);
    EXPECT_EQ(contents(),
              (std::vector<std::pair<uint32_t, int32_t>>{{103, 5}, {106, 5}, {102, 6}}));
    QXA_MQ_TrgQueue_removeByType(queue_, 30, 106);
    EXPECT_EQ(contents(), (std::vector<std::pair<uint32_t, int32_t>>{{103, 5}, {102, 6}}));
}

TEST_F(TriggerQueue, DroppedSessionTriggersTakeTheirContextsAlong) {
    // A queued session trigger owns its contexts: purge and removal free them.
    add(TDM_TRG_INIT_DM_CLIENT, 0, 90, QXA_createSessionContext("dm", nullptr));
    auto *callbacks =
        static_cast<QXA_DLTriggerCallbacks *>(QXA_PL_malloc(sizeof(QXA_DLTriggerCallbacks)));
    auto *context = static_cast<QXA_TriggerContext *>(QXA_PL_malloc(sizeof(QXA_TriggerContext)));
    *context = {QXA_createSessionContext("dl", nullptr), callbacks};
    add(TDM_TRG_INIT_DL, 0, 90, context);
    QXA_MQ_TrgQueue_removeByType(queue_, 90, TDM_TRG_INIT_DL);
    EXPECT_EQ(contents().size(), 1u);
    QXA_MQ_TrgQueue_purge(queue_, 999);
    EXPECT_TRUE(QXA_MQ_TrgQueue_isQueueEmpty(queue_));
}

TEST_F(TriggerQueue, RefusalsChangeNothing) {
    EXPECT_EQ(QXA_MQ_TrgQueue_enqueue(queue_, nullptr, 40), kQxaBadArgument);
    TRG_Data record = {};
    QXA_MQ_QueuedTrigger item = {&record, nullptr};
    tavi::test::allocFaults().failOnce(0);
    EXPECT_EQ(QXA_MQ_TrgQueue_enqueue(queue_, &item, 40), kQxaNoMemory);
    tavi::test::allocFaults().disarm();
    EXPECT_EQ(item.record, nullptr);  // the item holds no record then
    EXPECT_TRUE(QXA_MQ_TrgQueue_isQueueEmpty(queue_));
    EXPECT_EQ(QXA_MQ_TrgQueue_peek(queue_, 999), nullptr);
    QXA_MQ_TrgQueue_destroyTrigger(nullptr);
}

// ---- Parked blocks --------------------------------------------------------------------------

// Takes triggers with every allocation refused: each one that comes back is a parked block.
std::vector<QXA_MQ_QueuedTrigger *> takeParkedOnly(QXA_MQ_TriggerSpares *spares) {
    std::vector<QXA_MQ_QueuedTrigger *> taken;
    tavi::test::allocFaults().failFrom(0);
    for (QXA_MQ_QueuedTrigger *item;
         (item = QXA_MQ_TrgQueue_takeTrigger(spares, nullptr)) != nullptr;) {
        taken.push_back(item);
    }
    tavi::test::allocFaults().disarm();
    return taken;
}

void parkNew(QXA_MQ_TriggerSpares *spares, int count) {
    for (int i = 0; i < count; ++i) {
        QXA_MQ_QueuedTrigger *item = QXA_MQ_TrgQueue_makeTrigger(nullptr);
        ASSERT_NE(item, nullptr);
        TRG_Data *record = item->record;
        QXA_MQ_TrgQueue_parkRecord(spares, &record);
        EXPECT_EQ(record, nullptr);
    }
}

// A run trigger's block comes back for the next trigger without an allocation, with its owned
// parts freed (the leak check) and nothing of the old record left in it.
TEST_F(TriggerQueue, AParkedBlockServesTheNextTriggerEmptied) {
    QXA_MQ_TriggerSpares spares = {};
    int context = 0, otherContext = 0;
    uint8_t bytes[4] = {1, 2, 3, 4};
    TRG_Data record = {};
    record.type = TDM_TRG_INIT_DL;
    record.data = bytes;
    record.dataLength = 4;
    record.url = const_cast<char *>("http://h/p");
    record.mac = const_cast<char *>("mac");
    record.connId = 5;
    QXA_MQ_QueuedTrigger *item = QXA_MQ_TrgQueue_makeTrigger(&context);
    ASSERT_NE(item, nullptr);
    ASSERT_EQ(QXA_MQ_TrgQueue_enqueueRecord(queue_, item, &record, 90), 0);
    ASSERT_EQ(QXA_MQ_TrgQueue_dequeue(queue_, 999), item);
    TRG_Data *ran = item->record;
    QXA_MQ_TrgQueue_releaseItem(item);  // the item stays with its block
    QXA_MQ_TrgQueue_parkRecord(&spares, &ran);
    EXPECT_EQ(ran, nullptr);
#ifdef TRIGGER_TEST_ASAN
    EXPECT_TRUE(__asan_address_is_poisoned(item));  // a parked block is dead to its old owners
#endif
    tavi::test::allocFaults().failFrom(0);
    QXA_MQ_QueuedTrigger *again = QXA_MQ_TrgQueue_takeTrigger(&spares, &otherContext);
    tavi::test::allocFaults().disarm();
    ASSERT_EQ(again, item);
    EXPECT_EQ(again->context, &otherContext);
    EXPECT_EQ(again->record->type, 0u);
    EXPECT_EQ(again->record->data, nullptr);
    EXPECT_EQ(again->record->dataLength, 0u);
    EXPECT_EQ(again->record->url, nullptr);
    EXPECT_EQ(again->record->mac, nullptr);
    EXPECT_EQ(again->record->connId, 0);
    EXPECT_NE(again->record->inItemBlock, 0u);
    EXPECT_TRUE(takeParkedOnly(&spares).empty());  // it was the only one
    QXA_MQ_TrgQueue_destroyTrigger(again);

    // A record of its own block (a deep copy) is destroyed, never parked.
    TRG_Data *copy = QXA_MQ_cloneTrgData(&record);
    ASSERT_NE(copy, nullptr);
    QXA_MQ_TrgQueue_parkRecord(&spares, &copy);
    EXPECT_EQ(copy, nullptr);
    EXPECT_TRUE(takeParkedOnly(&spares).empty());
    QXA_MQ_TrgQueue_parkRecord(&spares, nullptr);
    QXA_MQ_TrgQueue_parkRecord(&spares, &copy);
}

TEST(TriggerSpares, TrimKeepsAtMostTheGivenNumber) {
    struct Case {
        int parked;
        uint32_t keep;
        size_t left;
    };
    const Case cases[] = {{0, 8, 0}, {3, 8, 3}, {12, 8, 8}, {5, 0, 0}, {1, 1, 1}, {2, 1, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.parked << " parked, keep " << c.keep);
        QXA_MQ_TriggerSpares spares = {};
        parkNew(&spares, c.parked);
        QXA_MQ_TrgQueue_trimSpares(&spares, c.keep);
        std::vector<QXA_MQ_QueuedTrigger *> taken = takeParkedOnly(&spares);
        EXPECT_EQ(taken.size(), c.left);
        for (QXA_MQ_QueuedTrigger *item : taken) QXA_MQ_TrgQueue_destroyTrigger(item);
        QXA_MQ_TrgQueue_trimSpares(&spares, 0);
        EXPECT_EQ(spares.parked, nullptr);
    }
}

// Threads that take, use and park blocks at once never hold one block together: each writes its
// own marks into the record and finds them unchanged before it parks the block again.
TEST(TriggerSpares, ConcurrentTakersNeverShareABlock) {
    QXA_MQ_TriggerSpares spares = {};
    parkNew(&spares, 3);
    constexpr int kThreads = 4, kRounds = 20000;
    std::atomic<int> shared{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                QXA_MQ_QueuedTrigger *item = QXA_MQ_TrgQueue_takeTrigger(&spares, nullptr);
                if (item == nullptr) continue;
                item->record->connId = t;
                item->record->errorCode = i;
                if (i % 64 == 0) std::this_thread::yield();
                if (item->record->connId != t || item->record->errorCode != i) shared++;
                TRG_Data *record = item->record;
                QXA_MQ_TrgQueue_parkRecord(&spares, &record);
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(shared.load(), 0);
    QXA_MQ_TrgQueue_trimSpares(&spares, 0);  // the leak check sees every block freed
}

}  // namespace
