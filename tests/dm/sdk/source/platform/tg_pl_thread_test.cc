// Tests of the worker thread and its event without a Java VM: how wake-ups collapse into runs of
// the event function, how the worker ends (stop request or a function returning 0), start and
// destroy in every state, and null handling.
#include "dm/sdk/source/platform/tg_pl_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/log_capture.h"

namespace {

using namespace std::chrono_literals;

// Event function whose calls the test counts and, when asked, holds until released.
struct Probe {
    // Guards calls and released, which the worker and the test thread both touch. The two
    // settings, holdFirstCall and returnZeroAtCall, are set before the worker is given the probe,
    // so the tests write them without the lock.
    std::mutex lock;
    std::condition_variable changed;
    int calls = 0;
    bool holdFirstCall = false;
    bool released = false;
    int returnZeroAtCall = 0;  // 0: never

    // Runs on the worker thread with the lock held. A held first call waits on the condition
    // variable, which gives the lock up meanwhile, so the test can still read the count and call
    // release.
    static int32_t run(void *context) {
        Probe *self = static_cast<Probe *>(context);
        std::unique_lock<std::mutex> guard(self->lock);
        ++self->calls;
        // The count is announced before the hold, so waitForCalls(1) can return while the first
        // call is still inside the function.
        self->changed.notify_all();
        if (self->calls == 1 && self->holdFirstCall) {
            self->changed.wait(guard, [self] { return self->released; });
        }
        // With returnZeroAtCall = 2 the first call returns 1 and the second returns 0. The default
        // of 0 never matches, because calls is at least 1 here.
        return self->calls == self->returnZeroAtCall ? 0 : 1;
    }

    // Waits for at least n calls, not exactly n, so a test that must rule out extra calls also
    // checks callCount. Returns at once if the count is already reached, and false on a timeout.
    bool waitForCalls(int n, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, timeout, [&] { return calls >= n; });
    }

    int callCount() {
        std::lock_guard<std::mutex> guard(lock);
        return calls;
    }

    void release() {
        std::lock_guard<std::mutex> guard(lock);
        // The flag stays set, so a release that comes before the hold begins is not lost: the wait
        // checks the flag before it sleeps.
        released = true;
        changed.notify_all();
    }
};

// Takes the record's own mutex, since the worker may be changing the state at the same moment.
int32_t stateOf(TG_PL_Thread *thread) {
    pthread_mutex_lock(&thread->stateMutex);
    int32_t state = thread->state;
    pthread_mutex_unlock(&thread->stateMutex);
    return state;
}

bool waitForState(TG_PL_Thread *thread, int32_t state) {
    // Polls up to 500 times with 10 ms between, so it gives up after about five seconds. A state
    // that lasts less than one pause can be missed, so this suits states the worker stays in, such
    // as waiting or not running.
    for (int i = 0; i < 500; ++i) {
        if (stateOf(thread) == state) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST(WorkerThread, EachSignalRunsTheFunction) {
    Probe probe;
    TG_PL_Thread *worker = TG_PL_Thread_create();
    ASSERT_NE(worker, nullptr);
    TG_PL_Thread_setEventFunc(worker, &Probe::run, &probe);
    // Once the worker waits it has finished starting up, so running and threadId can be checked
    // without a race.
    ASSERT_TRUE(waitForState(worker, TG_PL_THREAD_STATE_WAITING));
    EXPECT_EQ(worker->running, 1);
    EXPECT_NE(worker->threadId, 0);
    for (int round = 1; round <= 3; ++round) {
        EXPECT_EQ(TG_PL_Thread_signal(worker), 1);
        ASSERT_TRUE(probe.waitForCalls(round)) << round;
        // The count rises while the function is still running. Waiting for this state makes the
        // next signal meet an idle worker, so each round tests one plain wake-up and not a signal
        // during a run.
        ASSERT_TRUE(waitForState(worker, TG_PL_THREAD_STATE_WAITING));
    }
    // The second signal function accepts the same worker and causes the fourth call.
    EXPECT_EQ(QXA_PL_Async_signal(worker), 1);
    ASSERT_TRUE(probe.waitForCalls(4));
    TG_PL_Thread_destroy(worker);
    EXPECT_EQ(probe.callCount(), 4);
}

TEST(WorkerThread, SignalsDuringARunCauseExactlyOneMoreCall) {
    Probe probe;
    probe.holdFirstCall = true;
    TG_PL_Thread *worker = TG_PL_Thread_create();
    ASSERT_NE(worker, nullptr);
    TG_PL_Thread_setEventFunc(worker, &Probe::run, &probe);
    TG_PL_Thread_signal(worker);
    ASSERT_TRUE(probe.waitForCalls(1));
    // The first call is counted but held, so the worker cannot leave this state before release.
    EXPECT_EQ(stateOf(worker), TG_PL_THREAD_STATE_RUNNING);
    // Nothing consumes the event while the call is held, so these three signals merge into one
    // pending wake-up: the count goes from 1 to 2, not to 4.
    for (int i = 0; i < 3; ++i) TG_PL_Thread_signal(worker);
    probe.release();
    ASSERT_TRUE(probe.waitForCalls(2));
    // waitForCalls(2) would also be content with a third call, so this pause gives a surplus run
    // time to show up before the exact check.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(probe.callCount(), 2);
    TG_PL_Thread_destroy(worker);
}

TEST(WorkerThread, ASignalBeforeTheFirstWaitIsNotLost) {
    Probe probe;
    TG_PL_Thread *worker = TG_PL_Thread_create();
    ASSERT_NE(worker, nullptr);
    TG_PL_Thread_setEventFunc(worker, &Probe::run, &probe);
    TG_PL_Thread_signal(worker);  // the worker may not even have begun
    EXPECT_TRUE(probe.waitForCalls(1));
    TG_PL_Thread_destroy(worker);

    // The same rule on a bare event, with no thread involved: a set that comes before the wait is
    // remembered.
    TG_PL_ThreadEvent event;
    TG_PL_ThreadEvent_init(&event);
    TG_PL_ThreadEvent_set(&event);
    EXPECT_TRUE(TG_PL_ThreadEvent_wait(&event));  // returns at once
    // The wait itself clears the signal, so one set lets one wait through.
    EXPECT_EQ(event.signalled, 0);
    // A reset drops a pending set without any wait.
    TG_PL_ThreadEvent_set(&event);
    TG_PL_ThreadEvent_reset(&event);
    EXPECT_EQ(event.signalled, 0);
    TG_PL_ThreadEvent_term(&event);
}

TEST(WorkerThread, WakeUpsWithoutAFunctionAreConsumed) {
    Probe probe;
    TG_PL_Thread *worker = TG_PL_Thread_create();
    ASSERT_NE(worker, nullptr);
    ASSERT_TRUE(waitForState(worker, TG_PL_THREAD_STATE_WAITING));
    TG_PL_Thread_signal(worker);
    std::this_thread::sleep_for(100ms);
    // The worker was in this state before the signal too, so the check shows that waking without a
    // function neither ended it nor left it running.
    EXPECT_EQ(stateOf(worker), TG_PL_THREAD_STATE_WAITING);
    // Setting the function must not run it by itself; only a signal sent from now on may.
    TG_PL_Thread_setEventFunc(worker, &Probe::run, &probe);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(probe.callCount(), 0) << "the early wake-up was consumed, not kept";
    TG_PL_Thread_signal(worker);
    EXPECT_TRUE(probe.waitForCalls(1));
    TG_PL_Thread_destroy(worker);
}

TEST(WorkerThread, FunctionReturningZeroEndsTheWorker) {
    Probe probe;
    probe.returnZeroAtCall = 2;
    TG_PL_Thread *worker = TG_PL_Thread_create();
    ASSERT_NE(worker, nullptr);
    TG_PL_Thread_setEventFunc(worker, &Probe::run, &probe);
    TG_PL_Thread_signal(worker);
    ASSERT_TRUE(probe.waitForCalls(1));
    // The first call returned 1, so the worker goes back to waiting and can take the second
    // signal.
    ASSERT_TRUE(waitForState(worker, TG_PL_THREAD_STATE_WAITING));
    TG_PL_Thread_signal(worker);
    ASSERT_TRUE(probe.waitForCalls(2));
    ASSERT_TRUE(waitForState(worker, TG_PL_THREAD_STATE_NOT_RUNNING));
    EXPECT_EQ(worker->running, 0);
    // Stop reports false because the worker has already ended by itself.
    EXPECT_FALSE(TG_PL_Thread_stop(worker));
    // A thread exists but the worker no longer runs: start refuses.
    EXPECT_EQ(TG_PL_Thread_start(worker), 0);
    TG_PL_Thread_signal(worker);  // nobody waits any more
    TG_PL_Thread_destroy(worker);
    EXPECT_EQ(probe.callCount(), 2);
}

// Producers that queue work and then signal, as the engine's queues do, while the worker drains
// what is pending on every run: a signal that finds the event still set skips the event's mutex,
// and no work may be left behind by that.
struct Drain {
    std::atomic<long> pending{0};
    std::atomic<long> done{0};
    static int32_t run(void *context) {
        auto *drain = static_cast<Drain *>(context);
        // The exchange takes the whole backlog in one step: with 5 pending it adds 5 to done and
        // leaves 0. An increment that lands just after it stays for the next run, so separate
        // reads and writes could lose work that this does not.
        drain->done += drain->pending.exchange(0);
        drain->done.notify_all();
        return 1;
    }
};

TEST(WorkerThread, NoWorkIsLeftBehindBySignalsFromManyThreads) {
    constexpr int kThreads = 4;
    constexpr long kEach = 20000;
    Drain drain;
    TG_PL_Thread *worker = TG_PL_Thread_create();
    ASSERT_NE(worker, nullptr);
    TG_PL_Thread_setEventFunc(worker, &Drain::run, &drain);
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t) {
        producers.emplace_back([&] {
            for (long i = 0; i < kEach; ++i) {
                // The work must be counted before the signal. In the other order the worker could
                // wake, drain nothing and sleep again, leaving the last item without a wake-up.
                ++drain.pending;
                TG_PL_Thread_signal(worker);
            }
        });
    }
    for (auto &producer : producers) producer.join();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Many signals may share one run, so the test checks the total of 4 * 20000 = 80000 and not
    // the number of runs. The deadline turns a lost wake-up into a failure instead of a hang.
    for (long seen = drain.done.load(); seen < kThreads * kEach; seen = drain.done.load()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "work left behind: " << seen;
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(drain.done.load(), kThreads * kEach);
    // The worker holds a pointer to drain, a local, so it has to be ended before the test returns.
    TG_PL_Thread_destroy(worker);
}

TEST(WorkerThread, StopEndsAWaitingWorkerAfterAtLeastASecond) {
    Probe probe;
    TG_PL_Thread *worker = TG_PL_Thread_create();
    ASSERT_NE(worker, nullptr);
    TG_PL_Thread_setEventFunc(worker, &Probe::run, &probe);
    ASSERT_TRUE(waitForState(worker, TG_PL_THREAD_STATE_WAITING));
    EXPECT_EQ(TG_PL_Thread_start(worker), 1);  // already running: nothing new starts
    auto begin = std::chrono::steady_clock::now();
    EXPECT_TRUE(TG_PL_Thread_stop(worker));
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 1s);
    EXPECT_EQ(stateOf(worker), TG_PL_THREAD_STATE_NOT_RUNNING);
    EXPECT_EQ(worker->running, 0);
    EXPECT_FALSE(TG_PL_Thread_stop(worker));
    EXPECT_EQ(probe.callCount(), 0) << "a stop is not a run of the function";
    TG_PL_Thread_destroy(worker);
}

TEST(WorkerThread, StopWaitsForTheRunningFunction) {
    Probe probe;
    probe.holdFirstCall = true;
    TG_PL_Thread *worker = TG_PL_Thread_create();
    ASSERT_NE(worker, nullptr);
    TG_PL_Thread_setEventFunc(worker, &Probe::run, &probe);
    TG_PL_Thread_signal(worker);
    ASSERT_TRUE(probe.waitForCalls(1));
    std::atomic<bool> stopped{false};
    // Stop blocks until the held call returns, and this thread is the one that releases it, so
    // stop needs a thread of its own.
    std::thread stopper([&] {
        EXPECT_TRUE(TG_PL_Thread_stop(worker));
        stopped = true;
    });
    // Longer than the one second that stopping an idle worker takes at least, so a stop that
    // ignored the running function would probably have returned by now.
    std::this_thread::sleep_for(1500ms);
    EXPECT_FALSE(stopped) << "stop returned while the event function still ran";
    probe.release();
    stopper.join();
    EXPECT_TRUE(stopped);
    EXPECT_EQ(probe.callCount(), 1) << "the stop request is seen before another run";
    TG_PL_Thread_destroy(worker);
}

TEST(WorkerThread, DestroyRightAfterCreate) {
    // The worker may not have begun when destroy runs; nothing may be freed under it.
    for (int i = 0; i < 3; ++i) {
        TG_PL_Thread *worker = TG_PL_Thread_createEx("early");
        ASSERT_NE(worker, nullptr);
        TG_PL_Thread_destroy(worker);
    }
}

TEST(WorkerThread, HandleEventSeesAStopRequest) {
    TG_PL_Thread record;
    // The handler is called directly on a record that has no thread. Zeroing leaves the record
    // without an event function, and it has to come before the mutex is initialised, which it
    // would otherwise wipe.
    memset(&record, 0, sizeof record);
    pthread_mutex_init(&record.stateMutex, nullptr);
    record.running = 0;
    EXPECT_FALSE(TG_PL_Thread_handleEvent(&record));
    EXPECT_EQ(record.state, TG_PL_THREAD_STATE_FINISHING);
    record.running = 1;
    EXPECT_TRUE(TG_PL_Thread_handleEvent(&record));  // no function: keep waiting
    EXPECT_EQ(record.state, TG_PL_THREAD_STATE_WAITING);
    pthread_mutex_destroy(&record.stateMutex);
}

TEST(WorkerThread, NullArguments) {
    EXPECT_EQ(TG_PL_Thread_signal(nullptr), 0);
    EXPECT_EQ(QXA_PL_Async_signal(nullptr), 0);
    EXPECT_FALSE(TG_PL_Thread_handleEvent(nullptr));
    EXPECT_FALSE(TG_PL_Thread_stop(nullptr));
    EXPECT_EQ(TG_PL_Thread_start(nullptr), 0);
    // These two calls return nothing, so the test is only that they come back.
    TG_PL_Thread_setEventFunc(nullptr, &Probe::run, nullptr);
    TG_PL_Thread_destroy(nullptr);
    // A null event counts as signalled; the wait must not block.
    EXPECT_TRUE(TG_PL_ThreadEvent_wait(nullptr));
    int marker = 0;
    EXPECT_EQ(QXA_PL_Async_yield(&marker), &marker);
    EXPECT_EQ(QXA_PL_Async_yield(nullptr), nullptr);
}

TEST(WorkerThread, WithoutAJavaVmTheAttachFailureIsLoggedAndTheWorkerRuns) {
    // The capture must exist before the worker does, because the worker logs the failed attach
    // from its own thread.
    tavi::test::LogCapture cap;
    Probe probe;
    TG_PL_Thread *worker = TG_PL_Thread_create();
    ASSERT_NE(worker, nullptr);
    TG_PL_Thread_setEventFunc(worker, &Probe::run, &probe);
    ASSERT_TRUE(waitForState(worker, TG_PL_THREAD_STATE_WAITING));
    TG_PL_Thread_signal(worker);
    EXPECT_TRUE(probe.waitForCalls(1));
    // Copied now, because the record must not be read after destroy.
    int32_t id = worker->threadId;
    TG_PL_Thread_destroy(worker);
    auto lines = cap.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].tag, "qxa_native");
    EXPECT_EQ(lines[0].prio, 6);
    EXPECT_EQ(lines[0].text,
              "JNU_AttachCurrentThread() returned -1 for thread " + std::to_string(id));
}

}  // namespace
