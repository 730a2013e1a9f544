// The LLCP stack's operating-system layer: the 16-entry one-shot timer table, memory, and the
// exception exit.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "nfc/library/llcp.h"

namespace {

using namespace std::chrono_literals;

// Exercises the LLCP stack's timer, memory and exception calls directly, without a controller or a
// tag. Expiry callbacks report through atomics in a context object that the test polls or inspects
// after a pause. A refused start, stop or delete hands back the id it was given, and an accepted
// one returns 0. The timer table is shared by the whole process, so each timer test deletes what
// it created.
struct Fired {
    std::atomic<int> count{0};
    std::atomic<uint32_t> index{0xFFFFFFFF};
};
// The index is stored before the count rises, so a test that has seen the count change reads the
// matching index.
void onExpiry(uint32_t index, void *context) {
    auto *f = static_cast<Fired *>(context);
    f->index = index;
    f->count++;
}

bool waitFor(const std::function<bool()> &done, int ms = 3000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(1ms);
    }
    // One last look after the deadline, in case the condition came true during the final sleep.
    return done();
}

TEST(OsalTimers, SixteenEntriesThenNone) {
    std::vector<uint32_t> ids;
    for (int i = 0; i < 16; ++i) {
        const uint32_t id = phOsalNfc_Timer_Create();
        ASSERT_LT(id, 16u);
        ids.push_back(id);
    }
    EXPECT_EQ(phOsalNfc_Timer_Create(), kOsalNoTimer);
    EXPECT_EQ(phOsalNfc_Timer_Delete(ids[3]), 0);
    EXPECT_EQ(phOsalNfc_Timer_Delete(ids[3]), static_cast<int32_t>(ids[3]));
    // With the other 15 entries in use, only the one just freed can be handed out. This also
    // refills the table, so that each delete below succeeds.
    EXPECT_EQ(phOsalNfc_Timer_Create(), ids[3]);
    for (uint32_t id : ids) EXPECT_EQ(phOsalNfc_Timer_Delete(id), 0);
    Fired f;
    // 16 is the first index beyond the table; the next two calls use an entry already deleted.
    EXPECT_EQ(phOsalNfc_Timer_Start(16, 1, onExpiry, &f), 16);
    EXPECT_EQ(phOsalNfc_Timer_Start(ids[0], 1, onExpiry, &f), static_cast<int32_t>(ids[0]));
    EXPECT_EQ(phOsalNfc_Timer_Stop(ids[0]), static_cast<int32_t>(ids[0]));
}

TEST(OsalTimers, ZeroMillisecondsFiresOnceWithIndexAndContext) {
    const uint32_t id = phOsalNfc_Timer_Create();
    ASSERT_LT(id, 16u);
    Fired f;
    EXPECT_EQ(phOsalNfc_Timer_Start(id, 0, onExpiry, &f), 0);
    ASSERT_TRUE(waitFor([&] { return f.count.load() == 1; }));
    // Time for a second expiry to show up, if the timer were to repeat.
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(f.count.load(), 1);
    EXPECT_EQ(f.index.load(), id);
    EXPECT_EQ(phOsalNfc_Timer_Stop(id), static_cast<int32_t>(id));  // already stopped by expiry
    EXPECT_EQ(phOsalNfc_Timer_Start(id, 1, nullptr, &f), static_cast<int32_t>(id));
    EXPECT_EQ(phOsalNfc_Timer_Delete(id), 0);
}

// A callback that notes whether it ran after the stop had returned.
struct Race {
    std::atomic<bool> stopReturned{false};
    std::atomic<int> late{0};
    std::atomic<int> fired{0};
};
// A stop that returned while this callback was still asleep would be counted as late, so stop has
// to wait for a running callback as well as prevent a coming one.
void raceExpiry(uint32_t, void *context) {
    auto *r = static_cast<Race *>(context);
    r->fired++;
    std::this_thread::sleep_for(200us);  // widen the window a late stop would hit
    if (r->stopReturned.load()) r->late++;
}

TEST(OsalTimers, AStoppedTimerNeverFiresEvenWhenStopRacesExpiry) {
    const uint32_t id = phOsalNfc_Timer_Create();
    ASSERT_LT(id, 16u);
    Race r;
    for (int i = 0; i < 300; ++i) {
        // Cleared before the start; otherwise an expiry could read the previous round's true and
        // count as late.
        r.stopReturned = false;
        phOsalNfc_Timer_Start(id, static_cast<uint32_t>(i % 2), raceExpiry, &r);
        // Every third round waits 500 to 799 microseconds, between the two delays of 0 and 1 ms;
        // the others stop at once.
        if (i % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(500 + i));
        phOsalNfc_Timer_Stop(id);
        r.stopReturned = true;
    }
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(r.late.load(), 0);
    // A long timer stopped at once never fires; a restart replaces the earlier arming.
    const int before = r.fired.load();
    phOsalNfc_Timer_Start(id, 20, raceExpiry, &r);
    phOsalNfc_Timer_Stop(id);
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(r.fired.load(), before);
    Fired f;
    phOsalNfc_Timer_Start(id, 50, raceExpiry, &r);
    phOsalNfc_Timer_Start(id, 100, onExpiry, &f);
    // At 70 ms the replaced 50 ms arming would have fired, while the new one is not due until 100
    // ms.
    std::this_thread::sleep_for(70ms);
    EXPECT_EQ(r.fired.load(), before);
    ASSERT_TRUE(waitFor([&] { return f.count.load() == 1; }));
    EXPECT_EQ(phOsalNfc_Timer_Delete(id), 0);
}

TEST(Osal, MemoryAndPrint) {
    void *p = phOsalNfc_GetMemory(16);
    ASSERT_NE(p, nullptr);
    phOsalNfc_FreeMemory(p);
    phOsalNfc_FreeMemory(nullptr);
    const uint8_t frame[3] = {0x01, 0xC8, 0x00};
    phOsalNfc_PrintData("SEND", 3, frame, 2);
    phOsalNfc_PrintData(nullptr, 1, frame, 2);
}

// EXPECT_DEATH runs its statement in a child process, so the abort does not end the test program.
TEST(OsalDeathTest, RestartExceptionAbortsOthersReturn) {
    phOsalNfc_RaiseException(1, 0);
    phOsalNfc_RaiseException(2, 7);
    EXPECT_DEATH(phOsalNfc_RaiseException(kOsalExceptionRestart, 0),
                 "HCI Timeout - Exception raised - Force restart of NFC service");
}

}  // namespace
