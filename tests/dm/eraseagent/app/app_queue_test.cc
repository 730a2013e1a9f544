// Tests of the lock-and-wipe application's queue without a Java VM: posting before the thread
// exists and without memory loses the event but never its data, the thread's start-up releases
// what it made when an allocation fails, and once it runs the dispatcher frees the data of the
// events the machine does not take (LeakSanitizer checks every block).
#include <gtest/gtest.h>

#include <string.h>

#include <chrono>
#include <thread>

#include "dm/eraseagent/app_bridge.h"
#include "dm/eraseagent/app_qxa.h"
#include "dm/eraseagent/app_sm.h"
#include "dm/sdk/source/platform/qxa_pl.h"
#include "tests/dm/sdk/source/pkg/util/qxa_pl_malloc_hook.h"
#include "tests/support/log_capture.h"

namespace {

using tavi::test::allocFaults;
using namespace std::chrono_literals;

uintptr_t newSessionRecord() {
    auto *record = static_cast<AppSessionRecord *>(QXA_PL_malloc(sizeof(AppSessionRecord)));
    record->sessionType = 2;
    record->lastError = 0;
    return reinterpret_cast<uintptr_t>(record);
}

uintptr_t newPush() {
    const uint8_t bytes[] = {1, 2, 3};
    return reinterpret_cast<uintptr_t>(app_push_record_new(bytes, 3));
}

// Runs first: no thread and no queue yet.
TEST(AppQueue, PostsWithoutQueueOrMemoryAreLostWithTheirData) {
    tavi::test::LogCapture log;
    sm(EVENT_DL_STARTED, newSessionRecord());
    sm(EVENT_INCOMING_WAPPUSH, newPush());
    EXPECT_EQ(log.count("lost"), 2u) << log.dump();

    const uintptr_t record = newSessionRecord();
    allocFaults().failOnce(0);
    sm(EVENT_DL_COMPLETE, record);
    EXPECT_TRUE(allocFaults().failed());
    EXPECT_TRUE(log.contains("malloc()"));
}

TEST(AppQueue, PushRecordCopiesAndFailsWhole) {
    const uint8_t bytes[] = {9, 8, 7, 6};
    AppPushRecord *record = nullptr;
    tavi::test::forEachAllocationFailure([&] { record = app_push_record_new(bytes, 4); },
                                         [&](long, bool refused) {
                                             if (refused) {
                                                 EXPECT_EQ(record, nullptr);
                                             }
                                         });
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->length, 4);
    EXPECT_EQ(memcmp(record->bytes, bytes, 4), 0);
    app_push_record_free(record);
    AppPushRecord *empty = app_push_record_new(nullptr, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->length, 0);
    EXPECT_EQ(empty->bytes, nullptr);
    app_push_record_free(empty);
    EXPECT_EQ(app_push_record_new(bytes, -1), nullptr);
    EXPECT_EQ(app_push_record_new(nullptr, 2), nullptr);
}

TEST(AppQueue, StartUpFailuresReleaseWhatWasMadeThenTheDispatcherFreesUntakenData) {
    tavi::test::LogCapture log;
    int32_t result = 0;
    tavi::test::forEachAllocationFailure([&] { result = mq_init(); },
                                         [&](long n, bool refused) {
                                             if (refused) {
                                                 EXPECT_EQ(result, -1) << n;
                                             }
                                         });
    ASSERT_EQ(result, 0);
    EXPECT_TRUE(log.contains("failed")) << log.dump();
    EXPECT_EQ(mq_init(), 0) << "a second start does nothing";

    // State 0 without a service: the machine leaves download records and unlisted events alone,
    // so the dispatcher frees them.
    log.clear();
    sm(EVENT_DL_STARTED, newSessionRecord());
    sm(EVENT_DL_COMPLETE, newSessionRecord());
    sm(EVENT_DL_ABORTED, newSessionRecord());
    sm(EVENT_CHOICELIST_SELECTED, 2);
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (log.count("event=EVENT_CHOICELIST_SELECTED") == 0 || log.count("mq_dispatcher<") == 0) {
        ASSERT_LT(std::chrono::steady_clock::now(), end) << log.dump();
        std::this_thread::sleep_for(5ms);
    }
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(log.count("sm_app: event=EVENT_DL_"), 6u) << log.dump();  // step line and error each
    EXPECT_EQ(get_state(), STATE_UNLOADED);
}

}  // namespace
