// Timer table: immediate expiry, a full table, bad ids, waiting on running and expired timers,
// callbacks that start timers, and stops that race the expiry.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "nfc/controller/tim.h"
#include "tests/support/fake_vnfc_driver.h"
#include "tests/support/log_capture.h"

namespace {

using tavi::test::FakeVnfcDriver;
using tavi::test::LogCapture;

// Runs real timers and checks what their callbacks leave in these atomics, which are global
// because a callback receives nothing but its timer's id. A test starts a timer, then waits on it,
// stops it or polls a counter, and compares the counts. The timer table is common to the tests, so
// SetUp() clears the counters and TearDown() waits for the slots to be free again.
std::atomic<int> g_fired{0};
std::atomic<int> g_lastId{-1};
void countFired(TimerId id) {
    // The id is stored before the count goes up, so a test that sees the new count also reads the
    // id that belongs to it.
    g_lastId.store(id);
    ++g_fired;
}

std::atomic<int> g_innerId{-1};
// Runs as the callback of an outer timer and starts a second one with zero time, while the outer
// one is still in its callback.
void startInner(TimerId) {
    TimerId inner = kTimerIdNone;
    if (TIM_startTimer(&inner, 0, 0, countFired) == 0) g_innerId.store(inner);
}

std::atomic<int> g_shortFired{0};
std::atomic<int> g_longFired{0};
void shortFired(TimerId) { ++g_shortFired; }
void longFired(TimerId) { ++g_longFired; }

class TimTest : public testing::Test {
  protected:
    void SetUp() override {
        g_fired = 0;
        g_lastId = -1;
        g_innerId = -1;
    }
    void TearDown() override {
        // A timer still in the table would take a slot from the next test, and the full-table test
        // needs them all.
        EXPECT_TRUE(FakeVnfcDriver::waitFor([] { return TIM_allFree(); }, 2000));
    }
};

TEST_F(TimTest, ZeroTimeFiresAtOnceAndWaitReturnsAfterTheCallback) {
    TimerId id = kTimerIdNone;
    ASSERT_EQ(TIM_startTimer(&id, 0, 0, countFired), 0);
    ASSERT_GE(id, 0);
    ASSERT_LT(id, kTimerSlots);
    EXPECT_EQ(TIM_waitExpired(id), 0);
    EXPECT_TRUE(FakeVnfcDriver::waitFor([] { return g_fired.load() == 1; }, 1000));
    // Already expired: at once.
    EXPECT_EQ(TIM_waitExpired(id), 0);
}

TEST_F(TimTest, WaitOnARunningTimerReturnsAfterItsCallback) {
    TimerId id = kTimerIdNone;
    const auto start = std::chrono::steady_clock::now();
    // The third argument is in nanoseconds: 50 * 1000 * 1000 is 50 ms. The check below accepts 45
    // ms or more.
    ASSERT_EQ(TIM_startTimer(&id, 0, 50 * 1000 * 1000, countFired), 0);
    EXPECT_EQ(TIM_waitExpired(id), 0);
    // Read without polling: the count must already be 1 when the wait returns.
    EXPECT_EQ(g_fired.load(), 1);
    EXPECT_EQ(g_lastId.load(), id);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));
}

TEST_F(TimTest, EleventhTimerIsRefusedAfterThreeAttempts) {
    LogCapture log;
    TimerId ids[kTimerSlots];
    // With 30 seconds to run, none of these expires during the test, so the table stays full until
    // the stops below.
    for (TimerId &id : ids) ASSERT_EQ(TIM_startTimer(&id, 30, 0, countFired), 0);
    TimerId extra = kTimerIdNone;
    EXPECT_EQ(TIM_startTimer(&extra, 30, 0, countFired), -1);
    EXPECT_EQ(extra, kTimerIdNone);
    // Each of the three attempts logs both messages, and the caller's id stays untouched.
    EXPECT_EQ(log.count("timerId over max\n"), 3u);
    EXPECT_EQ(log.count("timer create fail(retrycnt="), 3u);
    for (TimerId id : ids) EXPECT_EQ(TIM_stopTimer(id), 0);
    EXPECT_EQ(g_fired.load(), 0);
}

TEST_F(TimTest, BadArgumentsAreRefused) {
    LogCapture log;
    EXPECT_EQ(TIM_stopTimer(kTimerIdNone), -1);
    EXPECT_TRUE(log.contains("timerId over max\n"));
    EXPECT_EQ(TIM_stopTimer(-1), -1);
    // Valid ids end at kTimerSlots - 1, so this is the first one past the table.
    EXPECT_EQ(TIM_waitExpired(kTimerSlots), -1);
    TimerId id = kTimerIdNone;
    EXPECT_EQ(TIM_startTimer(&id, 0, 0, nullptr), -1);
    EXPECT_TRUE(log.contains("callBack is NULL\n"));
}

TEST_F(TimTest, CallbackStartingATimerGetsAnotherSlot) {
    TimerId outer = kTimerIdNone;
    ASSERT_EQ(TIM_startTimer(&outer, 0, 0, startInner), 0);
    ASSERT_TRUE(FakeVnfcDriver::waitFor([] { return g_fired.load() == 1; }, 1000));
    // The outer timer's slot is still taken while its callback runs, so the inner timer can't be
    // given the same id.
    EXPECT_NE(g_innerId.load(), outer);
    EXPECT_EQ(g_lastId.load(), g_innerId.load());
}

TEST_F(TimTest, StoppedTimerNeverFiresAndItsWaiterIsReleased) {
    TimerId id = kTimerIdNone;
    ASSERT_EQ(TIM_startTimer(&id, 0, 200 * 1000 * 1000, countFired), 0);
    std::atomic<bool> released{false};
    std::thread waiter([&] {
        EXPECT_EQ(TIM_waitExpired(id), 0);
        released = true;
    });
    // Gives the waiter time to block, far ahead of the 200 ms expiry.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(released.load());
    // A stop releases the waiter with the same result, 0, as an expiry would.
    EXPECT_EQ(TIM_stopTimer(id), 0);
    waiter.join();
    EXPECT_TRUE(released.load());
    // Lasts beyond the moment the timer would have expired, so a late callback would be counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_EQ(g_fired.load(), 0);
}

TEST_F(TimTest, StopRacingExpiryNeverRunsALaterTimersCallback) {
    g_shortFired = 0;
    g_longFired = 0;
    int stoppedFirst = 0;
    for (int i = 0; i < 300; ++i) {
        TimerId shortId = kTimerIdNone;
        ASSERT_EQ(TIM_startTimer(&shortId, 0, 20 * 1000, shortFired), 0);
        // Delays from 0 to 39 µs lie on both sides of the 20 µs expiry, so the stop meets the
        // timer at different stages.
        std::this_thread::sleep_for(std::chrono::microseconds(i % 40));
        const int before = g_shortFired.load();
        // The stop must return 0 whichever side came first.
        ASSERT_EQ(TIM_stopTimer(shortId), 0);
        if (g_shortFired.load() == before) ++stoppedFirst;
        // A long timer, often in the same slot: a late expiry of the short one must not run it.
        TimerId longId = kTimerIdNone;
        // Ten seconds never pass before the stop below, so a call of longFired can only come from
        // an expiry that was meant for another timer.
        ASSERT_EQ(TIM_startTimer(&longId, 10, 0, longFired), 0);
        ASSERT_EQ(TIM_stopTimer(longId), 0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(g_longFired.load(), 0);
    EXPECT_LE(g_shortFired.load(), 300);  // each short timer at most once
    EXPECT_GT(stoppedFirst, 0);
}

}  // namespace
