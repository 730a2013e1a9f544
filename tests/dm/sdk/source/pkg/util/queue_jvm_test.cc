// A message queue whose owner is the engine's worker thread attached to a real Java VM: producer
// threads enqueue, the woken worker drains the queue and hands every message to a Java object,
// which must see each message exactly once, equal priorities in the order they were queued.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <vector>

#include "dm/sdk/source/pkg/util/queue.h"
#include "dm/sdk/source/platform/jnu.h"
#include "dm/sdk/source/platform/tg_pl_thread.h"
#include "tests/support/jvm_host.h"

namespace {

using namespace std::chrono_literals;

// The queue carries the addresses of these records, which stay in the test's vector throughout, so
// an address identifies a message in the final check.
struct Message {
    int producer;
    int sequence;
    uint32_t priority;
};

struct Owner {
    QXA_UTL_MsgQueue *queue = nullptr;
    jobject probe = nullptr;  // global reference to a tavi.dmtest.WorkerProbe
    jmethodID onEvent = nullptr;
    std::vector<Message *> taken;  // written only by the worker
    std::atomic<size_t> takenCount{0};
    std::atomic<bool> javaFailed{false};

    // Runs on the worker as its event function. It takes messages until the dequeue returns null,
    // because one wake-up may stand for several enqueues; the threshold 0xFFFFFFFF admits every
    // priority.
    static int32_t drain(void *context) {
        auto *self = static_cast<Owner *>(context);
        JNIEnv *env = JNU_GetEnv();
        if (env == nullptr) {
            self->javaFailed = true;
            return 1;
        }
        while (void *data = QXA_UTL_MsgQueue_dequeue(self->queue, 0xFFFFFFFFu)) {
            auto *m = static_cast<Message *>(data);
            // One int names the message: producer 2, sequence 37 gives 200037. Sequences stay
            // below 500, so no two messages share a number.
            env->CallVoidMethod(self->probe, self->onEvent, m->producer * 100000 + m->sequence);
            // A pending exception must be cleared before the next JNI call. The message still
            // counts as taken, so the test's wait can finish and the flag reports the failure.
            if (env->ExceptionCheck()) {
                env->ExceptionClear();
                self->javaFailed = true;
            }
            self->taken.push_back(m);
            // Stored after the push, so the test thread can poll progress through the atomic
            // without touching the vector while it grows.
            self->takenCount = self->taken.size();
        }
        return 1;
    }
};

TEST(MsgQueueInJava, ProducersWakeTheAttachedWorkerWhichCallsJavaOncePerMessage) {
    JNU_SetJVM(tavi::test::jvm());
    JNIEnv *e = tavi::test::env();
    jclass probeClass = tavi::test::findClass("tavi/dmtest/WorkerProbe");
    jobject local = e->NewObject(probeClass, e->GetMethodID(probeClass, "<init>", "()V"));
    ASSERT_NE(nullptr, local);

    Owner owner;
    // A local reference is valid only in the thread that made it; the worker needs a global one.
    owner.probe = e->NewGlobalRef(local);
    e->DeleteLocalRef(local);
    owner.onEvent = e->GetMethodID(probeClass, "onEvent", "(I)V");
    ASSERT_NE(nullptr, owner.onEvent);

    TG_PL_Thread *worker = TG_PL_Thread_create();
    ASSERT_NE(nullptr, worker);
    owner.queue = QXA_UTL_MsgQueue_create(worker);
    ASSERT_NE(nullptr, owner.queue);
    TG_PL_Thread_setEventFunc(worker, &Owner::drain, &owner);

    constexpr int kProducers = 6;
    constexpr int kPerProducer = 500;
    std::vector<Message> messages(kProducers * kPerProducer);
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (int s = 0; s < kPerProducer; ++s) {
                Message &m = messages[static_cast<size_t>(p * kPerProducer + s)];
                // Filled before the enqueue, since the worker may read it at once. Producer 1,
                // sequence 4 gets priority (4 + 1) % 3 = 2.
                m = {p, s, static_cast<uint32_t>((s + p) % 3)};
                EXPECT_EQ(0, QXA_UTL_MsgQueue_enqueue(owner.queue, &m, m.priority));
            }
        });
    }
    for (auto &t : producers) t.join();

    // Waits at most about 20 seconds (2000 sleeps of 10 ms).
    for (int i = 0; i < 2000 && owner.takenCount < messages.size(); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(messages.size(), owner.takenCount.load());
    TG_PL_Thread_destroy(worker);  // the worker has ended: its record of messages is stable

    EXPECT_FALSE(owner.javaFailed);
    jmethodID calls = e->GetMethodID(probeClass, "calls", "()I");
    EXPECT_EQ(static_cast<int>(messages.size()), e->CallIntMethod(owner.probe, calls));
    ASSERT_FALSE(e->ExceptionCheck());

    std::map<const Message *, int> seen;
    std::map<std::pair<int, uint32_t>, int> last;
    for (const Message *m : owner.taken) {
        seen[m]++;
        auto key = std::make_pair(m->producer, m->priority);
        auto it = last.find(key);
        if (it != last.end()) {
            // Producer 0 uses priority 0 for sequences 0, 3, 6 and so on, which must arrive
            // strictly rising.
            EXPECT_LT(it->second, m->sequence);
        }
        last[key] = m->sequence;
    }
    EXPECT_EQ(messages.size(), seen.size());

    // Destroyed only after the worker, whose drain reads this queue.
    QXA_UTL_MsgQueue_destroy(owner.queue);
    e->DeleteGlobalRef(owner.probe);
    EXPECT_EQ("", tavi::test::jvmOutput());
}

}  // namespace
