// Tests of the worker thread inside a real Java VM: the worker is attached for its whole life, so
// its event function can call Java by name, and Java failures come back to it as engine codes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "dm/sdk/source/platform/jnu.h"
#include "dm/sdk/source/platform/tg_pl_thread.h"
#include "tests/support/jvm_host.h"
#include "tests/support/log_capture.h"
#include "tests/dm/support/engine_codes.h"

using namespace tavi::test::dm::codes;

namespace {

using namespace std::chrono_literals;
using tavi::test::env;

// Shared by the test thread and the worker. The numbers and flags are atomic because one thread
// writes them while the other reads; the object references are set before the worker gets the job.
struct Job {
    jobject probe = nullptr;  // global reference to a tavi.dmtest.WorkerProbe
    std::atomic<int> rounds{0};
    std::atomic<bool> hadEnv{false};
    std::atomic<int> failureCode{-1};
    jobject failing = nullptr;  // global reference to a tavi.dmtest.JnuProbe
};

// Runs on the worker, once for each signal in this test. It calls the probe with the number of the
// round, then provokes a Java failure and records the code it turns into.
int32_t callJava(void *context) {
    Job *job = static_cast<Job *>(context);
    JNIEnv *e = JNU_GetEnv();
    job->hadEnv = e != nullptr;
    if (e == nullptr) return 1;
    int round = job->rounds + 1;
    jboolean thrown = JNI_TRUE;
    JNU_CallMethodByName(e, &thrown, job->probe, "onEvent", "(I)V", round);
    // A pending Java exception must be dealt with before the next ordinary JNI call on this
    // thread.
    if (thrown) JNU_handleException(e);
    if (job->failing != nullptr) {
        JNU_CallMethodByName(e, &thrown, job->failing, "failWithCode", "(I)V", kQxaStorageFailure);
        job->failureCode = JNU_handleException(e);
    }
    // Stored last, because the test waits for this number: once it sees the round, hadEnv and
    // failureCode have been written too.
    job->rounds = round;
    return 1;
}

// Polls for up to 500 * 10 ms, about five seconds, and then compares once more, so a broken worker
// fails the test instead of hanging it.
bool waitFor(const std::atomic<int> &value, int wanted) {
    for (int i = 0; i < 500 && value < wanted; ++i) std::this_thread::sleep_for(10ms);
    return value >= wanted;
}

TEST(WorkerInJava, EventFunctionCallsJavaOnTheAttachedWorker) {
    JNU_SetJVM(tavi::test::jvm());
    JNIEnv *e = env();
    jclass probeClass = tavi::test::findClass("tavi/dmtest/WorkerProbe");
    jobject local = e->NewObject(probeClass, e->GetMethodID(probeClass, "<init>", "()V"));
    Job job;
    // A local reference is valid only on the thread that made it, so the worker needs a global
    // one.
    job.probe = e->NewGlobalRef(local);
    e->DeleteLocalRef(local);
    jclass failingClass = tavi::test::findClass("tavi/dmtest/JnuProbe");
    local = e->NewObject(failingClass, e->GetMethodID(failingClass, "<init>", "()V"));
    job.failing = e->NewGlobalRef(local);
    e->DeleteLocalRef(local);

    tavi::test::LogCapture cap;
    TG_PL_Thread *worker = TG_PL_Thread_create();
    ASSERT_NE(worker, nullptr);
    // The job lives on this stack frame, so the worker must be destroyed before the function ends.
    TG_PL_Thread_setEventFunc(worker, &callJava, &job);
    for (int round = 1; round <= 3; ++round) {
        QXA_PL_Async_signal(worker);
        // Waiting for each round before the next signal means two signals are never pending
        // together, so three signals must give exactly three calls.
        ASSERT_TRUE(waitFor(job.rounds, round)) << round;
    }
    EXPECT_TRUE(job.hadEnv);
    EXPECT_EQ(job.failureCode, kQxaStorageFailure);

    jmethodID calls = e->GetMethodID(probeClass, "calls", "()I");
    EXPECT_EQ(e->CallIntMethod(job.probe, calls), 3);
    ASSERT_FALSE(e->ExceptionCheck());
    jmethodID lastThread = e->GetMethodID(probeClass, "lastThread", "()Ljava/lang/String;");
    auto name = static_cast<jstring>(e->CallObjectMethod(job.probe, lastThread));
    ASSERT_FALSE(e->ExceptionCheck());
    const char *chars = e->GetStringUTFChars(name, nullptr);
    // Searching for the last slash keeps the check independent of any slash earlier in the text;
    // the 3 after it matches the last round.
    EXPECT_STREQ(strrchr(chars, '/'), "/3");
    e->ReleaseStringUTFChars(name, chars);
    e->DeleteLocalRef(name);

    // The worker goes first, because its event function uses the global references released below.
    TG_PL_Thread_destroy(worker);
    EXPECT_TRUE(cap.contains("JNU_AttachCurrentThread() returned 0 for thread"));
    e->DeleteGlobalRef(job.probe);
    e->DeleteGlobalRef(job.failing);
    e->DeleteGlobalRef(probeClass);
    e->DeleteGlobalRef(failingClass);
}

TEST(WorkerInJava, WorkerDetachesWhenItEnds) {
    JNU_SetJVM(tavi::test::jvm());
    jint before = 0;
    // The worker's attach makes it a Java thread; after destroy it must be gone again.
    JNIEnv *e = env();
    jclass threadClass = e->FindClass("java/lang/Thread");
    jmethodID activeCount = e->GetStaticMethodID(threadClass, "activeCount", "()I");
    before = e->CallStaticIntMethod(threadClass, activeCount);
    ASSERT_FALSE(e->ExceptionCheck());
    TG_PL_Thread *worker = TG_PL_Thread_create();
    ASSERT_NE(worker, nullptr);
    jint during = before;
    // The attach happens on the worker itself, possibly after create has returned, so the count is
    // polled for up to about two seconds.
    for (int i = 0; i < 200 && during == before; ++i) {
        std::this_thread::sleep_for(10ms);
        during = e->CallStaticIntMethod(threadClass, activeCount);
        ASSERT_FALSE(e->ExceptionCheck());
    }
    EXPECT_EQ(during, before + 1);
    TG_PL_Thread_destroy(worker);
    // Read once without waiting, so destroy may return only after the worker has detached from the
    // VM.
    EXPECT_EQ(e->CallStaticIntMethod(threadClass, activeCount), before);
    EXPECT_FALSE(e->ExceptionCheck());
    e->DeleteLocalRef(threadClass);
}

}  // namespace
