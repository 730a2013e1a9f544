// Tests of the recursive mutex: counting of recursion, exclusion of other threads until the count
// returns to 0, and the misuse that ends the process with "ASSERTION FAILED".
#include "dm/sdk/source/pkg/util/mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "tests/dm/sdk/source/pkg/util/qxa_pl_malloc_hook.h"

namespace {

TEST(RecursiveMutex, CountsRecursionAndFreesAtZero) {
    QXA_UTL_Mutex *mutex = QXA_UTL_Mutex_create();
    ASSERT_NE(mutex, nullptr);
    // An owner of -1 means that no thread holds the mutex.
    EXPECT_EQ(mutex->owner, -1);
    // Lock and unlock both return the depth after the call, so an unlock that gives 0 is the one
    // that frees the mutex.
    EXPECT_EQ(QXA_UTL_Mutex_lock(mutex), 1);
    EXPECT_EQ(QXA_UTL_Mutex_lock(mutex), 2);
    EXPECT_EQ(mutex->owner, QXA_PL_getCurrentThreadId());
    EXPECT_EQ(QXA_UTL_Mutex_unlock(mutex), 1);
    EXPECT_EQ(QXA_UTL_Mutex_unlock(mutex), 0);
    EXPECT_EQ(mutex->owner, -1);

    // Free again: another thread takes and releases it at once.
    int otherCounts[2] = {-5, -5};
    // The counts start at -5, which neither call is expected to return, so a result that was never
    // written would show. The join orders the thread's writes before the reads below.
    std::thread([&] {
        otherCounts[0] = QXA_UTL_Mutex_lock(mutex);
        otherCounts[1] = QXA_UTL_Mutex_unlock(mutex);
    }).join();
    EXPECT_EQ(otherCounts[0], 1);
    EXPECT_EQ(otherCounts[1], 0);
    QXA_UTL_Mutex_close(mutex);
}

TEST(RecursiveMutex, OtherThreadsWaitUntilTheCountReturnsToZero) {
    QXA_UTL_Mutex *mutex = QXA_UTL_Mutex_create();
    ASSERT_NE(mutex, nullptr);
    ASSERT_EQ(QXA_UTL_Mutex_lock(mutex), 1);
    ASSERT_EQ(QXA_UTL_Mutex_lock(mutex), 2);
    // Atomic because this thread reads it while the waiter may be writing it.
    std::atomic<bool> acquired{false};
    std::thread waiter([&] {
        QXA_UTL_Mutex_lock(mutex);
        acquired = true;
        QXA_UTL_Mutex_unlock(mutex);
    });
    // Gives the waiter time to reach the lock. A waiter that starts late cannot make the check
    // fail, since the flag then simply stays false.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(acquired);
    ASSERT_EQ(QXA_UTL_Mutex_unlock(mutex), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(acquired) << "one release of two must not let the other thread in";
    ASSERT_EQ(QXA_UTL_Mutex_unlock(mutex), 0);
    // Joined before the mutex is closed, because the waiter still has to unlock it after setting
    // the flag.
    waiter.join();
    EXPECT_TRUE(acquired);
    QXA_UTL_Mutex_close(mutex);
}

TEST(RecursiveMutex, GuardsASharedCounterUnderRecursion) {
    QXA_UTL_Mutex *mutex = QXA_UTL_Mutex_create();
    ASSERT_NE(mutex, nullptr);
    // A plain variable on purpose of the check: the mutex alone keeps the threads' accesses apart.
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 5000; ++i) {
                QXA_UTL_Mutex_lock(mutex);
                QXA_UTL_Mutex_lock(mutex);
                // Reading and writing are separate steps, so a second thread let in between them
                // would lose an increment and leave the total below 6 * 5000 = 30000.
                long seen = counter;
                counter = seen + 1;
                QXA_UTL_Mutex_unlock(mutex);
                QXA_UTL_Mutex_unlock(mutex);
            }
        });
    }
    for (auto &th : threads) th.join();
    EXPECT_EQ(counter, 30000);
    // Read without the lock, which is fine only because every thread has been joined.
    EXPECT_EQ(mutex->count, 0);
    QXA_UTL_Mutex_close(mutex);
}

TEST(RecursiveMutex, CreateOutOfMemoryGivesNullWithoutLeaking) {
    // The record and the platform mutex inside it fail in turn; LeakSanitizer checks that a
    // record made before the failure is freed.
    for (long allowed = 0;; ++allowed) {
        tavi::test::allocFaults().failFrom(allowed);
        QXA_UTL_Mutex *mutex = QXA_UTL_Mutex_create();
        // The outcome is fetched before disarming and tells whether create ran into the fault.
        const bool failed = tavi::test::allocFaults().failed();
        tavi::test::allocFaults().disarm();
        if (!failed) {
            ASSERT_NE(mutex, nullptr);
            EXPECT_EQ(QXA_UTL_Mutex_lock(mutex), 1);
            EXPECT_EQ(QXA_UTL_Mutex_unlock(mutex), 0);
            QXA_UTL_Mutex_close(mutex);
            // The loop ends at the first run without a failure, so here "allowed" equals the
            // number of allocations create needs: at least the record and the platform mutex.
            EXPECT_GE(allowed, 2) << "the platform mutex is allocated through the engine heap too";
            break;
        }
        EXPECT_EQ(mutex, nullptr) << allowed;
        // Stops the loop if create keeps failing however many allocations it is allowed.
        ASSERT_LT(allowed, 10);
    }
}

TEST(RecursiveMutex, NullMutex) {
    // -1 cannot be mistaken for a depth, which is 0 or more.
    EXPECT_EQ(QXA_UTL_Mutex_lock(nullptr), -1);
    EXPECT_EQ(QXA_UTL_Mutex_unlock(nullptr), -1);
    QXA_UTL_Mutex_close(nullptr);
}

TEST(RecursiveMutex, MaximumRecursionIsKept) {
    QXA_UTL_Mutex *mutex = QXA_UTL_Mutex_create();
    ASSERT_NE(mutex, nullptr);
    // 65535 is the greatest depth allowed; the death test with 65536 locks covers the step beyond
    // it. ASSERT ends the test at the first wrong count instead of reporting thousands.
    for (int i = 1; i <= 65535; ++i) ASSERT_EQ(QXA_UTL_Mutex_lock(mutex), i);
    for (int i = 65534; i >= 0; --i) ASSERT_EQ(QXA_UTL_Mutex_unlock(mutex), i);
    QXA_UTL_Mutex_close(mutex);
}

using RecursiveMutexDeathTest = testing::Test;

// EXPECT_EXIT runs the block in a child process and matches the pattern against its stderr. The
// new thread is not the owner, so its unlock must end that process; if it returned, the block
// would finish and the test would fail.
TEST_F(RecursiveMutexDeathTest, UnlockByAnotherThreadEndsTheProcess) {
    EXPECT_EXIT(
        {
            QXA_UTL_Mutex *mutex = QXA_UTL_Mutex_create();
            QXA_UTL_Mutex_lock(mutex);
            std::thread([mutex] { QXA_UTL_Mutex_unlock(mutex); }).join();
        },
        testing::ExitedWithCode(255), "ASSERTION FAILED\tline: [0-9]+\t file:.*mutex.cc");
}

// Nobody has locked this mutex, so there is no count to lower and no owner the caller could match.
TEST_F(RecursiveMutexDeathTest, UnlockOfAFreeMutexEndsTheProcess) {
    EXPECT_EXIT(
        {
            QXA_UTL_Mutex *mutex = QXA_UTL_Mutex_create();
            QXA_UTL_Mutex_unlock(mutex);
        },
        testing::ExitedWithCode(255), "ASSERTION FAILED");
}

// The first 65535 locks succeed and the last one has to end the process rather than let the count
// pass its limit.
TEST_F(RecursiveMutexDeathTest, OneRecursionTooManyEndsTheProcess) {
    EXPECT_EXIT(
        {
            QXA_UTL_Mutex *mutex = QXA_UTL_Mutex_create();
            for (int i = 0; i < 65536; ++i) QXA_UTL_Mutex_lock(mutex);
        },
        testing::ExitedWithCode(255), "ASSERTION FAILED");
}

// No thread holds the platform mutex, so the new thread gets it at once and then finds a count of
// 3 where a newly taken mutex must have 0.
TEST_F(RecursiveMutexDeathTest, AHeldCountOnAFreePlatformMutexEndsTheProcess) {
    EXPECT_EXIT(
        {
            QXA_UTL_Mutex *mutex = QXA_UTL_Mutex_create();
            mutex->count = 3;  // a corrupted record: count without an owner
            std::thread([mutex] { QXA_UTL_Mutex_lock(mutex); }).join();
        },
        testing::ExitedWithCode(255), "ASSERTION FAILED");
}

}  // namespace
