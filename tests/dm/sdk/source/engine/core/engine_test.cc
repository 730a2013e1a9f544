// The engine core end to end: life cycle on a real engine thread, stop while a trigger runs,
// creation out of memory, priorities from many threads, the scheduling edge cases with sessions
// reported by the run table, network-initiated alert collapse, timed events (including cancels of
// stale handles), observers and the session-actions map, the debug word, the account reader on
// another thread, and the refusals of bad input.
#include "dm/sdk/source/engine/core/qxa_api.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dm/sdk/source/engine/core/config.h"
#include "dm/sdk/source/engine/core/qxa_debug.h"
#include "dm/sdk/source/engine/core/qxa_scheduler.h"
#include "dm/sdk/source/engine/tdm/wbxml/wbxml_common.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/platform/qxa_pl_global.h"
#include "tests/dm/support/protocol_contexts.h"
#include "tests/support/case_directory.h"
#include "tests/dm/sdk/source/pkg/util/qxa_pl_malloc_hook.h"
#include "tests/support/log_capture.h"
#include "tests/dm/support/engine_codes.h"

using namespace tavi::test::dm::codes;

// ---- Doubles of the neighbours
// -------------------------------------------------------------------

// A clock the timed-event tests move; 0 means the real clock. It counts its reads and fails
// while g_clockFails is set.
static std::atomic<int64_t> g_fakeNow{0};
static std::atomic<int> g_clockReads{0};
static std::atomic<bool> g_clockFails{false};
// The read is counted before the failure check, so a failed read counts too; the waiting-event
// test relies on that. On failure *now stays untouched. The moved clock is loaded once, so the
// test for 0 and the value handed out cannot disagree when a test changes it meanwhile.
extern "C" __attribute__((visibility("default"))) uint16_t QXA_PL_getCurrentTime(QXA_Time *now) {
    g_clockReads++;
    if (g_clockFails.load()) return kQxaFailure;
    const int64_t fake = g_fakeNow.load();
    *now = fake != 0 ? fake
                     : std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    return 0;
}

// The NIA store: numbers handed out by the add, numbers asked to be removed.
static std::mutex g_storeLock;
static int32_t g_nextNia = 0;
static std::vector<int32_t> g_removedNias;
// The increment comes first, so the first alert after SetUp's reset gets number 1 and three more
// get 2 to 4, the numbers the alert test expects back. The lock is needed because eight producer
// threads add alerts at once.
extern "C" __attribute__((visibility("default"))) uint16_t QXA_NIA_PS_addNIA(TRG_Data *record) {
    std::lock_guard<std::mutex> guard(g_storeLock);
    record->niaNumber = ++g_nextNia;
    return 0;
}
extern "C" __attribute__((visibility("default"))) uint16_t QXA_NIA_PS_removeFromPs(int32_t number) {
    std::lock_guard<std::mutex> guard(g_storeLock);
    g_removedNias.push_back(number);
    return 0;
}

namespace {

using tavi::test::LogCapture;
using namespace std::chrono_literals;

// ---- Recording run table ---------------------------------------------------------------------

struct Ran {
    uint32_t type;
    int32_t connId;
    int32_t error;
    std::string key;  // account, URL or data, whichever the trigger carries
    // Kept for comparing addresses. The context may be freed once its session has ended, so it
    // must not be dereferenced after the run.
    QXA_SessionContext *dmSession;
    int32_t dmSessions;
};

std::mutex g_ranLock;
std::vector<Ran> g_ran;
std::atomic<int> g_initCalls{0};
std::atomic<int> g_termCalls{0};
// Per-type behaviour of a run (besides recording); runs on the engine thread.
std::map<uint32_t, std::function<uint16_t(TRG_Data *)>> g_behaviour;

// The first field set wins: account, then URL, then data. A trigger that carries all three, as in
// the out-of-memory test, is known by its account. Data is taken by its length, so it needs no
// terminating zero; a trigger with none of them gives an empty key.
std::string keyOf(const TRG_Data *r) {
    if (r->account != nullptr) return r->account;
    if (r->url != nullptr) return r->url;
    if (r->data != nullptr)
        return std::string(reinterpret_cast<const char *>(r->data), r->dataLength);
    return "";
}

uint16_t recordInit() {
    g_initCalls++;
    return 0;
}

// The trigger is recorded before its behaviour runs, so the list shows runs that have begun, not
// runs that have finished. The session context and count are those at the start of the run, before
// the behaviour changes them.
uint16_t recordRun(TRG_Data *r) {
    QXA_MQ_Scheduler *s = QXA_CORE_Context_getScheduler();
    {
        // The lock ends with this block. A behaviour may wait for a long time or queue new
        // triggers, and the test thread must be able to read g_ran meanwhile.
        std::lock_guard<std::mutex> guard(g_ranLock);
        g_ran.push_back({r->type, r->connId, r->errorCode, keyOf(r),
                         QXA_CORE_Context_getDMSessionContext(), s->dmSessions});
    }
    // The map is read without a lock, so tests fill it before they queue the triggers concerned or
    // while the engine is paused. A type without an entry succeeds with 0.
    auto it = g_behaviour.find(r->type);
    return it != g_behaviour.end() ? it->second(r) : 0;
}

void recordTerm() { g_termCalls++; }

const QXA_CORE_TDMVtable kRecordingTable = {recordInit, recordRun, recordTerm};

// A session that starts and ends within its own run, as a short session does.
uint16_t wholeSession(int32_t sessionType) {
    TDM_TRG_sessionStateChange(sessionType, QXA_SESSION_STATE_STARTED, 0, 0);
    TDM_TRG_sessionStateChange(sessionType, QXA_SESSION_STATE_COMPLETE, 0, 0);
    return 0;
}

// Session type 0 is a bootstrap, 1 a DM session from either side and 2 a download. Tests that
// queue several sessions need this, because a session left open can hold back the next: a download
// waits behind an open DM session unless the configuration says otherwise.
void sessionsEndInTheirRun() {
    g_behaviour[TDM_TRG_BOOTSTRAP] = [](TRG_Data *) { return wholeSession(0); };
    g_behaviour[TDM_TRG_INIT_DM_SERVER] = [](TRG_Data *) { return wholeSession(1); };
    g_behaviour[TDM_TRG_INIT_DM_CLIENT] = [](TRG_Data *) { return wholeSession(1); };
    g_behaviour[TDM_TRG_INIT_DL] = [](TRG_Data *) { return wholeSession(2); };
}

std::vector<Ran> ran() {
    std::lock_guard<std::mutex> guard(g_ranLock);
    return g_ran;
}

std::vector<uint32_t> ranTypes() {
    std::vector<uint32_t> types;
    for (const Ran &r : ran()) types.push_back(r.type);
    return types;
}

// Polls about once a millisecond and tests the condition before the time, so a condition that
// already holds returns true at once even with a limit of 0. The steady clock keeps the limit
// right when the system time changes. A timeout gives false and no test failure by itself; the
// caller has to assert.
template <typename Condition>
bool waitFor(Condition condition, std::chrono::milliseconds limit = 5000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

int32_t runEngine(void *) {
    (void)QXA_run();
    return 1;  // the engine thread stays alive
}

// An engine on a real engine thread with the recording run table, started.
class Engine : public ::testing::Test {
  protected:
    void SetUp() override {
        // Each case starts in an empty directory: alerts an earlier case left in the stored NIA
        // list would otherwise be queued again at start.
        dir_ = std::make_unique<tavi::test::CaseDirectory>();
        {
            std::lock_guard<std::mutex> guard(g_ranLock);
            g_ran.clear();
        }
        g_behaviour.clear();
        g_initCalls = 0;
        g_termCalls = 0;
        g_fakeNow = 0;
        g_clockFails = false;
        {
            std::lock_guard<std::mutex> guard(g_storeLock);
            g_removedNias.clear();
            g_nextNia = 0;
        }
        thread_ = TG_PL_Thread_create();
        ASSERT_NE(thread_, nullptr);
        // The order matters: the thread gets its function before the engine is created on it, and
        // the recording table goes in before QXA_start, which calls the table's init. Installed
        // later, the table would miss that call and g_initCalls would stay 0.
        TG_PL_Thread_setEventFunc(thread_, runEngine, nullptr);
        ASSERT_EQ(QXA_create(withThread() ? thread_ : nullptr), 0);
        QXA_CORE_TDMAdapater_setExtension(&kRecordingTable);
        ASSERT_EQ(QXA_start(), 0);
    }
    // Stopping comes first, so no trigger runs while the contexts are dropped, and the engine goes
    // before the thread it was created on. Behaviours can hold references to locals of the
    // finished test body, so they are cleared here as well. A test that has already stopped the
    // engine may still come here, as a second stop changes nothing.
    void TearDown() override {
        QXA_stop();
        tavi::test::dm::dropProtocolContexts();  // the recording table does not free them
        QXA_destroy();
        TG_PL_Thread_destroy(thread_);
        g_behaviour.clear();
        dir_.reset();
    }
    virtual bool withThread() const { return true; }
    void expectPriorityOrderFromEightThreads();
    QXA_MQ_Scheduler *scheduler() const { return QXA_CORE_Context_getScheduler(); }
    // The count alone is not enough, because a run is recorded at its start; the idle state shows
    // that the last one has returned. More runs than asked for are accepted too, so an exact
    // result needs a comparison of the recorded list afterwards.
    bool drained(size_t runs) {
        return waitFor([&] { return ran().size() >= runs; }) &&
               waitFor([&] { return QXA_MQ_Scheduler_getState(scheduler()) == E_SchedState_Idle; });
    }
    TG_PL_Thread *thread_ = nullptr;
    std::unique_ptr<tavi::test::CaseDirectory> dir_;
};

// ---- Life cycle ------------------------------------------------------------------------------

TEST(EngineLifecycle, NoEngineAnswers) {
    // Without an engine, calls that need one answer kQxaNoContext, stop and the mode setter
    // succeed with nothing to do, and the queries give neutral values: state 2 as after a stop,
    // next event time -1, counts of 0, a null handle and idle.
    EXPECT_EQ(QXA_getEngineState(), 2);
    EXPECT_EQ(QXA_run(), kQxaNoContext);
    EXPECT_EQ(QXA_stop(), 0);
    EXPECT_EQ(QXA_getSessionEnableMode(), 2u);
    EXPECT_EQ(QXA_setSessionEnableMode(1), 0);
    EXPECT_EQ(QXA_cancelSession(), kQxaNoContext);
    EXPECT_EQ(QXA_notifyCommInit(nullptr), kQxaNoContext);
    EXPECT_EQ(QXA_registerSessionStateObserver(nullptr), kQxaNoContext);
    EXPECT_EQ(QXA_triggerPostponedEvent(
                  1, [](void *) {}, nullptr),
              nullptr);
    EXPECT_EQ(QXA_getNextPostponedEventTime(), -1);
    EXPECT_EQ(QXA_NIADMSessionCount(), 0u);
    EXPECT_EQ(QXA_querySessionActions(1), 0u);
    EXPECT_EQ(QXA_isIdle(), 1);
    EXPECT_EQ(QXA_CORE_TDMContext_getDebugData(), nullptr);
    EXPECT_STREQ(QXA_getVersion(), "TallgrassSoftware_qXA_5.03.00.17");
}

// The state goes from 0 after start to 1 with the first trigger and to 2 with the stop. The
// refused second create must leave the first engine working, which the trigger queued after it
// shows.
TEST_F(Engine, StatesAndASecondCreate) {
    EXPECT_EQ(QXA_getEngineState(), 0);
    EXPECT_EQ(g_initCalls.load(), 1);
    LogCapture capture;
    EXPECT_EQ(QXA_create(thread_), kQxaNoContext);
    EXPECT_TRUE(capture.contains("ERROR: Attempt to create a second instance of qXA singleton!"));
    ASSERT_EQ(QXA_notifyCommOpened(nullptr, 7), 0);
    EXPECT_EQ(QXA_getEngineState(), 1);  // the first trigger leaves Down
    ASSERT_TRUE(drained(1));
    EXPECT_EQ(ran()[0].type, 101u);
    EXPECT_EQ(ran()[0].connId, 7);
    EXPECT_EQ(QXA_getEngineState(), 1);
    EXPECT_EQ(QXA_stop(), 0);
    EXPECT_EQ(QXA_getEngineState(), 2);
    EXPECT_EQ(g_termCalls.load(), 1);
    EXPECT_EQ(QXA_notifyCommOpened(nullptr, 8), 0x8002);  // a stopped engine takes no work
}

// The runs expected are 3, 203 and 107: the session under way finishes, the shutdown then runs a
// cancel and a communication-terminated event, and the message (102) queued behind the session is
// dropped. The timed event is dropped as well; its callback would fail the test.
TEST_F(Engine, StopWhileATriggerRuns) {
    std::atomic<bool> running{false};
    g_behaviour[TDM_TRG_INIT_DM_CLIENT] = [&](TRG_Data *) {
        running = true;
        // Hold the run until the stop has queued its request.
        EXPECT_TRUE(waitFor([&] { return !QXA_MQ_TEventQueue_isEmpty(scheduler()->events); }));
        return uint16_t{0};
    };
    // Work queued during the shutdown is refused.
    g_behaviour[TDM_TRG_CMD_CANCEL] = [](TRG_Data *) {
        EXPECT_EQ(QXA_notifyCommInit(nullptr), 0x8002);
        return uint16_t{0};
    };
    ASSERT_EQ(QXA_triggerDMSession("acc", nullptr, nullptr, 0, nullptr), 0);
    ASSERT_TRUE(waitFor([&] { return running.load(); }));
    ASSERT_EQ(QXA_notifyCommTransport(nullptr, 1), 0);  // queued behind, never runs
    ASSERT_NE(QXA_triggerPostponedEvent(
                  100, [](void *) { ADD_FAILURE(); }, nullptr),
              nullptr);
    EXPECT_EQ(QXA_stop(), 0);
    // By the time stop returns everything has happened.
    EXPECT_EQ(ranTypes(), (std::vector<uint32_t>{3, 203, 107}));
    EXPECT_EQ(g_termCalls.load(), 1);
    EXPECT_EQ(QXA_MQ_Scheduler_getState(scheduler()), E_SchedState_Stopped);
    EXPECT_TRUE(QXA_MQ_TrgQueue_isQueueEmpty(scheduler()->triggers));
    EXPECT_TRUE(QXA_MQ_TEventQueue_isEmpty(scheduler()->events));
    EXPECT_EQ(QXA_getEngineState(), 2);
    QXA_stop();  // a second stop changes nothing
    EXPECT_EQ(g_termCalls.load(), 1);
}

// No QXA_start and no trigger come before the stop, and the thread is given no function, so the
// stop has to finish without a pass on it. It must still end the protocol engine once, which the
// counter shows; the counter is reset by hand because no fixture does it here.
TEST(EngineLifecycle, StopOfAnEngineThatNeverLeftDown) {
    TG_PL_Thread *thread = TG_PL_Thread_create();
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(QXA_create(thread), 0);
    g_termCalls = 0;
    QXA_CORE_TDMAdapater_setExtension(&kRecordingTable);
    EXPECT_EQ(QXA_stop(), 0);  // the thread never ran: only the protocol engine ends
    EXPECT_EQ(g_termCalls.load(), 1);
    tavi::test::dm::dropProtocolContexts();  // the recording table does not free them
    QXA_destroy();
    TG_PL_Thread_destroy(thread);
}

// Each round refuses one allocation of the create, the first in round 0, the second in round 1,
// until a create gets through with none refused. n is then the number of allocations a create
// makes. A failed create must leave no global behind and a plain create right after it must work,
// so that a half-built engine is fully taken down.
TEST(EngineLifecycle, CreateFailsAtEveryAllocation) {
    TG_PL_Thread *thread = TG_PL_Thread_create();
    ASSERT_NE(thread, nullptr);
    // The cast gives both list entries one type; with a bare nullptr the list's type could not be
    // deduced.
    for (TG_PL_Thread *engineThread : {static_cast<TG_PL_Thread *>(nullptr), thread}) {
        SCOPED_TRACE(engineThread != nullptr ? "with an engine thread" : "without");
        long n = 0;
        for (;; ++n) {
            tavi::test::allocFaults().failOnce(n);
            const uint16_t result = QXA_create(engineThread);
            const bool failed = tavi::test::allocFaults().failed();
            tavi::test::allocFaults().disarm();
            if (!failed) {
                ASSERT_EQ(result, 0);
                QXA_destroy();
                break;
            }
            ASSERT_EQ(result, kQxaNoMemory) << "allocation " << n;
            ASSERT_EQ(QXA_Client_PL_Global_get(), nullptr) << "allocation " << n;
            ASSERT_EQ(QXA_create(engineThread), 0) << "after allocation " << n;
            EXPECT_EQ(QXA_Config_getIU32("maxmsgsize"), 3000u);
            QXA_destroy();
        }
        EXPECT_GT(n, 40);  // the store's 37 keys alone allocate that often
    }
    TG_PL_Thread_destroy(thread);
}

// ---- Priorities ------------------------------------------------------------------------------

struct Produced {
    uint32_t type;
    std::string key;
};

// Every producer once, with keys that tell the threads' triggers apart.
void produceEverything(int t, QXA_SessionContext **contexts) {
    // Thread 3 gets keys such as "t3-dm" and connections 301 to 306. The broken and closed
    // connections (4 to 6) differ from those that carry messages (1 to 3), because a broken
    // connection drops the queued events of its own number and would change the count of triggers.
    const std::string p = "t" + std::to_string(t) + "-";
    auto conn = [t](int i) { return t * 100 + i; };
    static const QXA_BSCallbacks kCallbacks = {};
    const std::string bootstrap = p + "boot";
    const std::string nia = p + "nia";
    EXPECT_EQ(QXA_triggerDMSession((p + "dm").c_str(), nullptr, nullptr, 0, contexts[0]), 0);
    EXPECT_EQ(QXA_notifyCommOpened(nullptr, conn(1)), 0);
    EXPECT_EQ(
        QXA_triggerReportSession("./src", 200, (p + "report").c_str(), "type", "c", contexts[1]),
        0);
    EXPECT_EQ(QXA_notifyPartialCommTransport(nullptr, conn(2)), 0);
    EXPECT_EQ(QXA_triggerAbortReportSession((p + "abort").c_str(), "x", contexts[2]), 0);
    EXPECT_EQ(QXA_notifyCommTransport(nullptr, conn(3)), 0);
    EXPECT_EQ(QXA_triggerMultipleGenericAlertsSession((p + "alerts").c_str(), nullptr, contexts[3]),
              0);
    EXPECT_EQ(QXA_notifyCommInit(nullptr), 0);
    EXPECT_EQ(QXA_triggerDLSession((p + "dl").c_str(), nullptr, nullptr, nullptr, contexts[4]), 0);
    EXPECT_EQ(QXA_notifyCommBroken(nullptr, conn(4), 1), 0);
    EXPECT_EQ(QXA_triggerNIADMSession(
                  reinterpret_cast<const uint8_t *>(nia.data()), static_cast<uint32_t>(nia.size()),
                  [](int32_t, uint16_t, const uint8_t *, uint16_t, QXA_SessionContext *) {
                      return uint16_t{0};
                  },
                  contexts[5]),
              0);
    EXPECT_EQ(QXA_notifyCommBrokenEx(nullptr, conn(5), -5), 0);
    EXPECT_EQ(QXA_triggerBootstrapSession(
                  0, 1, "mac", reinterpret_cast<const uint8_t *>(bootstrap.data()),
                  static_cast<uint32_t>(bootstrap.size()), &kCallbacks, nullptr, contexts[6]),
              0);
    EXPECT_EQ(QXA_notifyCommClosed(nullptr, conn(6)), 0);
    EXPECT_EQ(QXA_cancelSession(), 0);
    EXPECT_EQ(QXA_notifyCommTerminated(nullptr), 0);
    EXPECT_EQ(QXA_notifyMMIEvent(), 0);
    EXPECT_EQ(QXA_notifyNIASessionProceed(), 0);
    EXPECT_EQ(QXA_notifyDLSessionProceed(), 0);
    EXPECT_EQ(QXA_notifyUserPinSet((p + "pin").c_str(), 1), 0);
    EXPECT_EQ(QXA_notifyUserPinSet("refused", 0), 0);
}

// Eight threads queue 21 triggers each into a paused engine. The test reads the queue while it
// stands still, derives the run order from what it finds, and then resumes and compares. It fixes
// no order between the threads, since that depends on timing; it checks the order of priorities
// and the order within one thread.
void Engine::expectPriorityOrderFromEightThreads() {
    sessionsEndInTheirRun();
    constexpr int kThreads = 8;
    constexpr int kContexts = 7;
    QXA_pause();
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t) {
        producers.emplace_back([t] {
            QXA_SessionContext *contexts[kContexts];
            for (auto &c : contexts) c = QXA_createSessionContext("producer", nullptr);
            produceEverything(t, contexts);
        });
    }
    for (auto &p : producers) p.join();
    // Nothing ran while paused; the queue is in priority order, arrival order among equals.
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(ran().empty());
    std::vector<Produced> queued;
    std::vector<uint32_t> priorities;
    // The item call gives null past the end, which ends the loop. Reading the queue item by item
    // is possible because the producers have been joined and the engine is paused, so nothing
    // changes it meanwhile.
    for (uint32_t i = 0;; ++i) {
        const TRG_Data *r = QXA_MQ_Scheduler_TriggerItem(scheduler(), i);
        if (r == nullptr) break;
        // A trigger queued as type 5001 reaches the run table as 3, so it is noted as 3 here;
        // otherwise the comparison of queue and runs below would fail on it.
        queued.push_back({r->type == 5001 ? 3u : r->type, keyOf(r)});
        priorities.push_back(QXA_MQ_Scheduler_triggerPriority(r->type));
    }
    ASSERT_EQ(queued.size(), static_cast<size_t>(kThreads * 21));
    EXPECT_TRUE(std::is_sorted(priorities.begin(), priorities.end()));
    for (int t = 0; t < kThreads; ++t) {
        // Within one thread, triggers of one priority keep the order they were produced in.
        const std::string p = "t" + std::to_string(t) + "-";
        std::vector<std::string> sessions;
        for (const Produced &q : queued) {
            if (q.type == 3 && q.key.rfind(p, 0) == 0) sessions.push_back(q.key);
        }
        EXPECT_EQ(sessions,
                  (std::vector<std::string>{p + "dm", p + "report", p + "abort", p + "alerts"}));
    }
    // The run order follows the queue, except that a part of a message directly followed by a
    // whole message gives way to it.
    std::vector<Produced> expected;
    // A 104 is left out when the very next item is a 102, whatever the connections. In 104, 104,
    // 102 the first stays, as its neighbour is another 104, and the second goes.
    for (size_t i = 0; i < queued.size(); ++i) {
        if (queued[i].type == 104 && i + 1 < queued.size() && queued[i + 1].type == 102) continue;
        expected.push_back(queued[i]);
    }
    QXA_resume();
    ASSERT_TRUE(drained(expected.size())) << ran().size();
    const std::vector<Ran> got = ran();
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].type, expected[i].type) << i;
        EXPECT_EQ(got[i].key, expected[i].key) << i;
    }
    EXPECT_EQ(QXA_isIdle(), 1) << scheduler()->threshold << " " << scheduler()->mode << " "
                               << QXA_getNextPostponedEventTime() << " "
                               << QXA_MQ_Scheduler_TriggerCount(scheduler());
}

TEST_F(Engine, PriorityOrderFromEightThreads) { expectPriorityOrderFromEightThreads(); }

// Below the information level the producers queue without the lock: the same order holds.
TEST_F(Engine, PriorityOrderFromEightThreadsWithInformationLinesOff) {
    ASSERT_EQ(QXA_UTL_Logger_setDefaultLevel(QXA_LOG_LEVEL_WARNING), 0);
    ASSERT_FALSE(QXA_UTL_Logger_mayLog(QXA_LOG_LEVEL_INFO));
    expectPriorityOrderFromEightThreads();
}

// ---- Scheduling edge cases -------------------------------------------------------------------

struct EdgeCase {
    const char *name;
    std::function<void()> arrange;  // queues while paused
    std::vector<uint32_t> runs;     // expected types in run order
};

// Each case queues into a paused engine, so the runs depend on priority and arrival and not on how
// fast the engine thread wakes. All cases share one engine; the recorded runs and the behaviours
// are reset between them.
TEST_F(Engine, SchedulingEdgeCases) {
    const EdgeCase cases[] = {
        {"DM before NIA",
         [] {
             const uint8_t nia[3] = {1, 2, 3};
             QXA_triggerNIADMSession(
                 nia, sizeof(nia),
                 [](int32_t, uint16_t, const uint8_t *, uint16_t, QXA_SessionContext *) {
                     return uint16_t{0};
                 },
                 nullptr);
             QXA_triggerDMSession(nullptr, nullptr, nullptr, 0, nullptr);
         },
         {3, 2}},
        {"104 then 102",
         [] {
             // The connections differ, 1 and 2, and the partial message still gives way: the type
             // of the following item decides, not its connection.
             QXA_notifyPartialCommTransport(nullptr, 1);
             QXA_notifyCommTransport(nullptr, 2);
         },
         {102}},
        {"102 then 104",
         [] {
             QXA_notifyCommTransport(nullptr, 2);
             QXA_notifyPartialCommTransport(nullptr, 1);
         },
         {102, 104}},
        {"103 clears only its own connection",
         [] {
             // Six triggers are queued and four run. The break of connection 5 drops the open
             // (101) and the message (102) of that connection, while the open of connection 6 and
             // the init event stay.
             QXA_notifyCommOpened(nullptr, 5);
             QXA_notifyCommOpened(nullptr, 6);
             QXA_notifyCommTransport(nullptr, 5);
             QXA_notifyCommInit(nullptr);  // connection id 0
             QXA_notifyCommClosed(nullptr, 5);
             QXA_notifyCommBroken(nullptr, 5, 0);
         },
         {106, 103, 101, 105}},
        {"an aborted DM session purges up to 60 and the downloads",
         [] {
             // Four triggers are queued from inside the run, so they wait until it returns. Before
             // that the session ends with state 2 and kQxaServerAbort, which drops the message,
             // the user event and the download. The terminated event (107) has priority 65, above
             // the limit of 60, and is the one that runs.
             g_behaviour[TDM_TRG_INIT_DM_CLIENT] = [](TRG_Data *) {
                 TDM_TRG_sessionStateChange(1, 0, 0, 0);
                 QXA_notifyCommTransport(nullptr, 1);
                 QXA_notifyCommTerminated(nullptr);
                 QXA_triggerDLSession("u", nullptr, nullptr, nullptr,
                                      QXA_createSessionContext("dl", nullptr));
                 QXA_notifyMMIEvent();
                 TDM_TRG_sessionStateChange(1, 2, kQxaServerAbort, 0);
                 return uint16_t{0};
             };
             QXA_triggerDMSession(nullptr, nullptr, nullptr, 0,
                                  QXA_createSessionContext("dm", nullptr));
         },
         {3, 107}},
    };
    for (const EdgeCase &c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> guard(g_ranLock);
            g_ran.clear();
        }
        g_behaviour.clear();
        // These defaults go in before arrange(), because the last case replaces the one for type
        // 3.
        sessionsEndInTheirRun();
        QXA_pause();
        c.arrange();
        QXA_resume();
        ASSERT_TRUE(drained(c.runs.size()));
        // drained() is content with enough runs; this pause gives a surplus run time to show up
        // before the exact comparison.
        std::this_thread::sleep_for(5ms);
        EXPECT_EQ(ranTypes(), c.runs);
        EXPECT_TRUE(QXA_MQ_TrgQueue_isQueueEmpty(scheduler()->triggers));
    }
}

// Mode 2 holds the session back without dropping it: the trigger stays queued, and QXA_isIdle
// answers 0 although the scheduler's own state is already Idle. The count of 0 is right because
// the waiting session is not a network-initiated one.
TEST_F(Engine, SessionEnableModeHoldsSessionsBack) {
    sessionsEndInTheirRun();
    QXA_setSessionEnableMode(2);
    ASSERT_EQ(QXA_triggerDMSession(nullptr, nullptr, nullptr, 0, nullptr), 0);
    ASSERT_EQ(QXA_notifyCommTerminated(nullptr), 0);  // 65 still runs
    ASSERT_TRUE(drained(1));
    EXPECT_EQ(ranTypes(), (std::vector<uint32_t>{107}));
    EXPECT_EQ(QXA_NIADMSessionCount(), 0u);
    EXPECT_EQ(QXA_MQ_Scheduler_TriggerCount(scheduler()), 1u);
    EXPECT_EQ(QXA_isIdle(), 0);
    QXA_setSessionEnableMode(0);  // lowering the mode wakes the engine thread
    ASSERT_TRUE(drained(2));
    EXPECT_EQ(ranTypes(), (std::vector<uint32_t>{107, 3}));
    // Restore swaps the current mode with the one before it. The calls went 2, then 0, so the
    // first restore gives 2 and the second gives 0 again.
    QXA_restoreSessionEnableMode();  // back to 2
    EXPECT_EQ(QXA_getSessionEnableMode(), 2u);
    QXA_restoreSessionEnableMode();
    EXPECT_EQ(QXA_getSessionEnableMode(), 0u);
}

// The DM session starts a download and stays open until a user event ends it. With the setting off
// the download waits for that end: 3, 302, 5. With it on the download runs at once and sees one
// open DM session: 3, 5, 302.
TEST_F(Engine, DownloadDuringADmSessionOnlyWhenSimultaneousSessionsAreDisabled) {
    for (const bool disabled : {false, true}) {
        SCOPED_TRACE(disabled);
        {
            std::lock_guard<std::mutex> guard(g_ranLock);
            g_ran.clear();
        }
        ASSERT_EQ(QXA_Config_setIBool("simultaneous_sessions_disabled", disabled), 0);
        g_behaviour.clear();
        g_behaviour[TDM_TRG_INIT_DM_CLIENT] = [](TRG_Data *) {
            TDM_TRG_sessionStateChange(1, 0, 0, 0);  // stays open
            QXA_triggerDLSession("u", nullptr, nullptr, nullptr, nullptr);
            return uint16_t{0};
        };
        g_behaviour[TDM_TRG_MMI_USER_SELECT] = [](TRG_Data *) {
            TDM_TRG_sessionStateChange(1, 1, 0, 0);
            return uint16_t{0};
        };
        g_behaviour[TDM_TRG_INIT_DL] = [](TRG_Data *) { return wholeSession(2); };
        ASSERT_EQ(QXA_triggerDMSession(nullptr, nullptr, nullptr, 0, nullptr), 0);
        ASSERT_TRUE(drained(disabled ? 2 : 1));
        std::this_thread::sleep_for(5ms);
        ASSERT_EQ(ran().size(), disabled ? 2u : 1u);
        ASSERT_EQ(QXA_notifyMMIEvent(), 0);  // ends the DM session
        ASSERT_TRUE(drained(3));
        const std::vector<Ran> got = ran();
        EXPECT_EQ(ranTypes(), disabled ? (std::vector<uint32_t>{3, 5, 302})
                                       : (std::vector<uint32_t>{3, 302, 5}));
        const Ran &download = got[disabled ? 1 : 2];
        EXPECT_EQ(download.dmSessions, disabled ? 1 : 0);
    }
}

// Notification packages of a given length whose session id (bytes 21 and 22) is given.
std::string notification(size_t length, char first, uint16_t sessionId) {
    // The id goes in high byte first: 0x1234 puts 0x12 in byte 21 and 0x34 in byte 22. A package
    // needs at least 23 bytes to hold it; a shorter one keeps its filler, and an empty one gets no
    // first byte either. The first byte tells packages with the same id apart.
    std::string data(length, 'n');
    if (length > 0) data[0] = first;
    if (length > 22) {
        data[21] = static_cast<char>(sessionId >> 8);
        data[22] = static_cast<char>(sessionId & 0xFF);
    }
    return data;
}

uint16_t niaCallback(int32_t, uint16_t, const uint8_t *, uint16_t, QXA_SessionContext *) {
    return 0;
}

// Three alerts share the id 0x1234 and differ in their first byte and context; a fourth has the id
// 0x4321. They collapse when the engine runs, not when they are queued, so the count is still 4
// before the resume and two runs follow.
TEST_F(Engine, NetworkInitiatedAlertsOfOneSessionRunOnce) {
    sessionsEndInTheirRun();
    QXA_pause();
    QXA_SessionContext *contexts[3];
    for (int i = 0; i < 3; ++i) {
        contexts[i] = QXA_createSessionContext("nia", nullptr);
        const std::string data = notification(24, static_cast<char>('a' + i), 0x1234);
        ASSERT_EQ(
            QXA_triggerNIADMSession(reinterpret_cast<const uint8_t *>(data.data()),
                                    static_cast<uint32_t>(data.size()), niaCallback, contexts[i]),
            0);
    }
    // Another session id runs on its own.
    const std::string other = notification(23, 'z', 0x4321);
    ASSERT_EQ(QXA_triggerNIADMSession(reinterpret_cast<const uint8_t *>(other.data()),
                                      static_cast<uint32_t>(other.size()), niaCallback, nullptr),
              0);
    EXPECT_EQ(QXA_NIADMSessionCount(), 4u);
    QXA_resume();
    ASSERT_TRUE(drained(2));
    const std::vector<Ran> got = ran();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].key, notification(24, 'c', 0x1234));  // the last one's data
    EXPECT_EQ(got[0].dmSession, contexts[2]);              // and context
    EXPECT_EQ(got[1].key, other);
    std::lock_guard<std::mutex> guard(g_storeLock);
    EXPECT_EQ(g_removedNias, (std::vector<int32_t>{1, 2, 3, 4}));
}

TEST_F(Engine, ShortNotificationsNeverCompare) {
    sessionsEndInTheirRun();
    // Exactly sized copies: a comparison that read bytes 21 and 22 would be caught.
    for (const size_t length : {0u, 0u, 22u, 22u, 23u, 23u}) {
        QXA_pause();
        const size_t before = ran().size();
        const std::string data = notification(length, 'x', 7);
        ASSERT_EQ(QXA_triggerNIADMSession(reinterpret_cast<const uint8_t *>(data.data()),
                                          static_cast<uint32_t>(length), niaCallback, nullptr),
                  0);
        ASSERT_EQ(QXA_triggerNIADMSession(reinterpret_cast<const uint8_t *>(data.data()),
                                          static_cast<uint32_t>(length), niaCallback, nullptr),
                  0);
        QXA_resume();
        // With 22 bytes or fewer the id is incomplete, so the two equal packages count as
        // different and both run. At 23 bytes the ids match and one run is left.
        const size_t expected = length < 23 ? 2 : 1;
        ASSERT_TRUE(drained(before + expected)) << length;
        std::this_thread::sleep_for(5ms);
        EXPECT_EQ(ran().size(), before + expected) << length;
        {
            std::lock_guard<std::mutex> guard(g_ranLock);
            g_ran.clear();
        }
    }
}

// ---- Observers and the session-actions map ---------------------------------------------------

struct Seen {
    int id;
    int32_t state;
    QXA_SessionContext *context;
    // The actions set for key 42 at the time of the call, which shows whether the map was emptied
    // before or after the observers.
    uint32_t actions;
};
// Filled without a lock by the thread that reports the change, so tests read it after drained() or
// after the reporting call has returned.
std::vector<Seen> g_seen;

// One function per Id gives distinct addresses, which is what registration tells observers apart
// by. Observer 1 clears the context's application data when a session ends, that is in a state
// other than 0; without this, the engine warns of a leak when it frees the context.
template <int Id>
int32_t observer(int32_t, int32_t state, int16_t, uintptr_t extra, void *wrapper) {
    EXPECT_EQ(extra, 0u);
    auto *w = static_cast<QXA_SessionStateWrapper *>(wrapper);
    g_seen.push_back({Id, state, w->sessionContext, QXA_querySessionActions(42)});
    if (Id == 1 && state != 0) w->sessionContext->appData = nullptr;  // takes its data back
    return 0;
}

// Two state changes reach three observers, so six calls are expected in the order 1, 3, 4.
// Observer 3 was registered twice and removed once: it stays, but gets one call per change.
// Observer 4 comes after 3 although 2 had left before it was registered.
TEST_F(Engine, ObserversInSlotOrderAndTheContextFreedAfterTheEnd) {
    g_seen.clear();
    ASSERT_EQ(QXA_registerSessionStateObserver(observer<1>), 0);
    ASSERT_EQ(QXA_registerSessionStateObserver(observer<2>), 0);
    ASSERT_EQ(QXA_registerSessionStateObserver(observer<3>), 0);
    ASSERT_EQ(QXA_registerSessionStateObserver(observer<3>), 0);  // counted twice
    ASSERT_EQ(QXA_unregisterSessionStateObserver(observer<2>), 0);
    ASSERT_EQ(QXA_unregisterSessionStateObserver(observer<3>), 0);  // still once
    ASSERT_EQ(QXA_registerSessionStateObserver(observer<4>), 0);    // after the third
    g_behaviour[TDM_TRG_INIT_DM_CLIENT] = [](TRG_Data *) {
        TDM_TRG_sessionStateChange(1, 0, 0, 0);
        // The action values are combined as bits, 4 and 8 giving 12, and are kept per key, so 43
        // stays at 0.
        EXPECT_EQ(QXA_addSessionAction(42, 4), 0);
        EXPECT_EQ(QXA_addSessionAction(42, 8), 0);
        EXPECT_EQ(QXA_querySessionActions(42), 12u);
        EXPECT_EQ(QXA_querySessionActions(43), 0u);
        TDM_TRG_sessionStateChange(1, 1, 0, 0);
        EXPECT_EQ(QXA_CORE_Context_getDMSessionContext(), nullptr);
        return uint16_t{0};
    };
    int appData = 0;
    QXA_SessionContext *kept = QXA_createSessionContext("app", &appData);
    QXA_SessionContext *leaked = QXA_createSessionContext(nullptr, &appData);
    ASSERT_EQ(QXA_UTL_Logger_setComponentLevel(E_QXA_COMPONENT_CORE_ENG, 5), 0);
    LogCapture capture;
    ASSERT_EQ(QXA_triggerDMSession(nullptr, nullptr, nullptr, 0, kept), 0);
    ASSERT_TRUE(drained(1));
    ASSERT_EQ(g_seen.size(), 6u);
    const int order[] = {1, 3, 4, 1, 3, 4};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(g_seen[i].id, order[i]);
        EXPECT_EQ(g_seen[i].state, i < 3 ? 0 : 1);
        EXPECT_EQ(g_seen[i].context, kept);
        EXPECT_EQ(g_seen[i].actions, i < 3 ? 0u : 12u);  // emptied only after the observers
    }
    EXPECT_EQ(QXA_querySessionActions(42), 0u);
    EXPECT_EQ(capture.count("Potential memory leak"), 0u);  // observer 1 took its data back
    EXPECT_TRUE(capture.contains("session initiator = app"));
    // A context that still holds application data at the end is freed with one warning.
    g_seen.clear();
    ASSERT_EQ(QXA_unregisterSessionStateObserver(observer<1>), 0);
    ASSERT_EQ(QXA_triggerDMSession(nullptr, nullptr, nullptr, 0, leaked), 0);
    ASSERT_TRUE(drained(2));
    EXPECT_EQ(capture.count("Potential memory leak"), 1u);
    EXPECT_TRUE(capture.contains("session initiator = UNKNOWN"));
}

// The two queued sessions are reported with state 2 although they never ran. The opened connection
// is removed as well but belongs to no session, so it brings no third report.
TEST_F(Engine, RemoveAllTriggersReportsQueuedSessionsAsAborted) {
    g_seen.clear();
    ASSERT_EQ(QXA_registerSessionStateObserver(observer<5>), 0);
    QXA_pause();
    ASSERT_EQ(
        QXA_triggerDMSession(nullptr, nullptr, nullptr, 0, QXA_createSessionContext("a", nullptr)),
        0);
    ASSERT_EQ(QXA_triggerDLSession("u", nullptr, nullptr, nullptr,
                                   QXA_createSessionContext("b", nullptr)),
              0);
    ASSERT_EQ(QXA_notifyCommOpened(nullptr, 1), 0);
    QXA_removeAllTriggers();
    EXPECT_EQ(g_seen.size(), 2u);
    for (const Seen &s : g_seen) EXPECT_EQ(s.state, 2);
    EXPECT_EQ(QXA_MQ_Scheduler_TriggerCount(scheduler()), 0u);
    QXA_resume();
}

// ---- Timed events ----------------------------------------------------------------------------

class EngineWithoutThread : public Engine {
  protected:
    // With null in place of the thread, nothing runs until the test calls QXA_run itself. Passes
    // then happen at known points on the test's own thread, so results can be checked right after
    // the call without waiting.
    bool withThread() const override { return false; }
};

std::vector<int> g_fired;
// Global because the callback is a lambda without captures, which is what a plain function pointer
// takes, and it still has to reach its own handle.
QXA_TimedEvent *g_selfHandle = nullptr;

// The data pointer carries a small number and is not an address, so it must not be dereferenced.
void fire(void *data) {
    // Timed events run outside the core mutex.
    EXPECT_NE(QXA_CORE_Mutex_get()->owner, QXA_PL_getCurrentThreadId());
    g_fired.push_back(static_cast<int>(reinterpret_cast<intptr_t>(data)));
}

TEST_F(EngineWithoutThread, TimedEventsInDueOrderAndStaleHandles) {
    g_fired.clear();
    g_fakeNow = 1000000;
    EXPECT_EQ(QXA_getNextPostponedEventTime(), -1);
    EXPECT_EQ(QXA_triggerPostponedEvent(1, nullptr, nullptr), nullptr);
    // From 1000000 the events fall due at 1000005, 1000001, 1000001 and 1000003. The two with
    // equal times must run in the order in which they were queued.
    QXA_TimedEvent *late = QXA_triggerPostponedEvent(5, fire, reinterpret_cast<void *>(5));
    QXA_TimedEvent *firstAtOne = QXA_triggerPostponedEvent(1, fire, reinterpret_cast<void *>(1));
    QXA_TimedEvent *secondAtOne = QXA_triggerPostponedEvent(1, fire, reinterpret_cast<void *>(2));
    QXA_TimedEvent *cancelled = QXA_triggerPostponedEvent(3, fire, reinterpret_cast<void *>(3));
    ASSERT_TRUE(late && firstAtOne && secondAtOne && cancelled);
    EXPECT_EQ(QXA_getNextPostponedEventTime(), 1000001);
    QXA_TimedEvent *copy = cancelled;
    QXA_cancelPostponedEvent(&cancelled);
    EXPECT_EQ(cancelled, nullptr);
    QXA_cancelPostponedEvent(&copy);  // cancelled twice: nothing happens
    EXPECT_NE(copy, nullptr);         // an unknown handle is left as it is
    EXPECT_EQ(QXA_run(), 0);
    EXPECT_TRUE(g_fired.empty());  // nothing is due yet
    // This is exactly when the cancelled event would have been due, so its missing 3 shows that
    // the cancel worked.
    g_fakeNow = 1000003;
    EXPECT_EQ(QXA_run(), 0);
    EXPECT_EQ(g_fired, (std::vector<int>{1, 2}));
    // The handles of events that ran are stale: cancelling through them changes nothing.
    QXA_cancelPostponedEvent(&firstAtOne);
    QXA_cancelPostponedEvent(&secondAtOne);
    EXPECT_EQ(QXA_getNextPostponedEventTime(), 1000005);
    // An event that cancels itself from its own callback.
    g_selfHandle = QXA_triggerPostponedEvent(
        0, [](void *) { QXA_cancelPostponedEvent(&g_selfHandle); }, nullptr);
    ASSERT_NE(g_selfHandle, nullptr);
    g_fakeNow = 1000010;
    EXPECT_EQ(QXA_run(), 0);
    EXPECT_EQ(g_fired, (std::vector<int>{1, 2, 5}));
    EXPECT_NE(g_selfHandle, nullptr);  // it had left the queue: the handle stays as it was
    EXPECT_EQ(QXA_getNextPostponedEventTime(), -1);
    EXPECT_EQ(QXA_isIdle(), 1);
}

// A pass reads the clock only when a timed event waits or the queue's own debug lines are on; a
// failing clock is reported whenever an event waits, and that event stays queued.
TEST_F(EngineWithoutThread, TheClockIsReadOnlyForAWaitingEvent) {
    struct Case {
        int32_t queueLevel;     // the utilities' log level, which writes the queue's lines
        bool readsWhenNothing;  // a pass with nothing queued reads the clock
    };
    for (const Case c : {Case{QXA_LOG_LEVEL_INFO, false}, Case{QXA_LOG_LEVEL_DEBUG, true}}) {
        SCOPED_TRACE(c.queueLevel);
        g_fired.clear();
        g_fakeNow = 2000000;
        ASSERT_EQ(QXA_UTL_Logger_setComponentLevel(E_QXA_COMPONENT_UTIL, c.queueLevel), 0);
        // At the debug level the queue's own lines need the time, so a pass with nothing waiting
        // reads the clock as well. The count covers two passes, an empty one and one that runs a
        // trigger.
        g_clockReads = 0;
        EXPECT_EQ(QXA_run(), 0);
        TRG_Data record = {};
        record.type = TDM_TRG_COMM_OPENED;
        ASSERT_EQ(QXA_MQ_Scheduler_enqueueTrigger(scheduler(), &record, nullptr), 0);
        EXPECT_EQ(QXA_run(), 0);
        EXPECT_EQ(g_clockReads.load() > 0, c.readsWhenNothing);

        ASSERT_NE(QXA_triggerPostponedEvent(1, fire, reinterpret_cast<void *>(7)), nullptr);
        // The clock fails from here on, after the event has been queued, since its due time is
        // worked out from the clock.
        g_clockFails = true;
        g_clockReads = 0;
        {
            LogCapture capture;
            // A failing clock is logged but does not fail the pass; the event is neither run nor
            // lost, as the pass at 2000002 shows.
            EXPECT_EQ(QXA_run(), 0);
            EXPECT_TRUE(capture.contains("QXA_PL_getCurrentTime failed: error 0x10\n"))
                << capture.dump();
        }
        EXPECT_GT(g_clockReads.load(), 0);
        EXPECT_TRUE(g_fired.empty());
        g_clockFails = false;
        g_fakeNow = 2000002;
        EXPECT_EQ(QXA_run(), 0);
        EXPECT_EQ(g_fired, (std::vector<int>{7}));
    }
}

// Every change of the scheduler's state is logged with the state it really replaced: leaving Down
// at the first queued work, then each pass's Busy and Idle, then the shutdown's.
TEST_F(EngineWithoutThread, StateChangesAreLoggedInOrder) {
    // QXA_start has already run in SetUp, yet the state is still Down: the first queued trigger
    // changes it, not the start.
    ASSERT_EQ(QXA_MQ_Scheduler_getState(scheduler()), E_SchedState_Down);
    ASSERT_EQ(QXA_UTL_Logger_setComponentLevel(E_QXA_COMPONENT_CORE_MSGQ, QXA_LOG_LEVEL_VERBOSE),
              0);
    std::vector<std::string> changes;
    {
        LogCapture capture;
        for (int pass = 0; pass < 2; ++pass) {
            TRG_Data record = {};
            record.type = TDM_TRG_COMM_OPENED;
            ASSERT_EQ(QXA_MQ_Scheduler_enqueueTrigger(scheduler(), &record, nullptr), 0);
            EXPECT_EQ(QXA_run(), 0);
        }
        // Stopped inside the capture so that the shutdown's changes are recorded; the stop in
        // TearDown then adds none.
        QXA_stop();
        for (const auto &line : capture.lines()) {
            const size_t at = line.text.find("Switch state: ");
            if (at != std::string::npos) changes.push_back(line.text.substr(at + 14));
        }
    }
    EXPECT_EQ(changes, (std::vector<std::string>{
                           "E_SchedState_Down => E_SchedState_Idle\n",
                           "E_SchedState_Idle => E_SchedState_Busy\n",
                           "E_SchedState_Busy => E_SchedState_Idle\n",
                           "E_SchedState_Idle => E_SchedState_Busy\n",
                           "E_SchedState_Busy => E_SchedState_Idle\n",
                           "E_SchedState_Idle => E_SchedState_ShuttingDown\n",
                           "E_SchedState_ShuttingDown => E_SchedState_Stopped\n",
                       }));
}

TEST_F(EngineWithoutThread, BadTriggersAreRefused) {
    for (const uint32_t type : {0u, 4u, 5000u, 5003u, 999u}) {
        TRG_Data record = {};
        record.type = type;
        EXPECT_EQ(QXA_MQ_Scheduler_enqueueTrigger(scheduler(), &record, nullptr), kQxaBadArgument)
            << type;
    }
    EXPECT_EQ(QXA_triggerDLSession(nullptr, nullptr, nullptr, nullptr, nullptr), kQxaBadArgument);
    const uint8_t message[1] = {0};
    EXPECT_EQ(QXA_triggerBootstrapSession(0, 0, nullptr, message, 1, nullptr, nullptr, nullptr),
              kQxaNoContext);
    const QXA_BSCallbacks callbacks = {};
    EXPECT_EQ(QXA_triggerBootstrapSession(0, 0, nullptr, message, 0, &callbacks, nullptr, nullptr),
              kQxaNoContext);
    EXPECT_EQ(QXA_MQ_TrgQueue_enqueue(scheduler()->triggers, nullptr, 40), kQxaBadArgument);
    EXPECT_EQ(QXA_MQ_TEventQueue_enqueue(scheduler()->events, nullptr), kQxaBadArgument);
    EXPECT_EQ(QXA_MQ_Scheduler_TriggerCount(scheduler()), 0u);
    EXPECT_EQ(QXA_checkNIA(message, 1), kQxaBadNotification);  // too short to be a notification
    EXPECT_EQ(QXA_registerHttpHeadersObserver(nullptr, nullptr), kQxaBadArgument);  // no callback
    EXPECT_STREQ(QXA_DbgTriggerTypeAsString(4),
                 "<add new trigger to QXA_DbgTriggerTypeAsString()>");
    EXPECT_STREQ(GetStringTDM_TRG_Security(4), "Unknown value");
    EXPECT_STREQ(GetStringTDM_TRG_Security(-1), "No security");
}

// Each allocation of a queued trigger fails in turn: the enqueue gives 17 and queues nothing
// (LeakSanitizer checks that the half-made copy went); the run that refuses none queues a deep
// copy of every field.
TEST_F(EngineWithoutThread, EnqueueOutOfMemoryQueuesNothing) {
    std::string data = "1234";
    TRG_Data record = {};
    record.type = TDM_TRG_MMI_PIN_ACCEPTED;
    record.data = reinterpret_cast<uint8_t *>(data.data());
    record.dataLength = static_cast<uint32_t>(data.size());
    record.connId = 7;
    record.errorCode = -3;
    record.niaNumber = 9;
    char mac[] = "mac", account[] = "./DMAcc/a", url[] = "http://h/p", alertType[] = "t",
         abortReport[] = "r", correlator[] = "c";
    record.mac = mac;
    record.account = account;
    record.url = url;
    record.alertType = alertType;
    record.abortReport = abortReport;
    record.correlator = correlator;
    uint16_t result = 0;
    // The first function is repeated with one allocation refused at a time; the second judges each
    // round. The round without a refusal comes last, so its trigger is the one in the queue and
    // its result the one checked below.
    const long allocations = tavi::test::forEachAllocationFailure(
        [&] { result = QXA_MQ_Scheduler_enqueueTrigger(scheduler(), &record, nullptr); },
        [&](long at, bool refused) {
            if (!refused) return;
            EXPECT_EQ(result, kQxaNoMemory) << at;
            EXPECT_EQ(QXA_MQ_Scheduler_TriggerCount(scheduler()), 0u) << at;
        });
    EXPECT_EQ(result, 0);
    EXPECT_GE(allocations, 8);  // the trigger, its data and six texts
    ASSERT_EQ(QXA_MQ_Scheduler_TriggerCount(scheduler()), 1u);
    const TRG_Data *copy = QXA_MQ_Scheduler_TriggerItem(scheduler(), 0);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->data, record.data);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(copy->data), copy->dataLength), data);
    for (auto [ours, theirs] : {std::pair{copy->mac, mac},
                                {copy->account, account},
                                {copy->url, url},
                                {copy->alertType, alertType},
                                {copy->abortReport, abortReport},
                                {copy->correlator, correlator}}) {
        EXPECT_NE(ours, theirs);
        EXPECT_STREQ(ours, theirs);
    }
    EXPECT_EQ(copy->connId, 7);
    EXPECT_EQ(copy->errorCode, -3);
    EXPECT_EQ(copy->niaNumber, 9);
    EXPECT_EQ(QXA_run(), 0);
    ASSERT_EQ(ran().size(), 1u);
    EXPECT_EQ(ran()[0].key, "./DMAcc/a");
}

// Items that the trigger queue's own enqueue made (item and record apart) and the scheduler's
// items share one queue: running, dropping for a broken connection, giving way to a whole message
// and the final purge each free either kind the right way (the sanitizers check).
TEST_F(EngineWithoutThread, BothKindsOfQueueItemShareTheQueue) {
    // With apart set, the test allocates the item itself and hands it to the queue, which frees it
    // later. The record in it is a local that ends with this lambda, so the queue's enqueue has to
    // copy it. The asserts work here because the lambda returns nothing.
    auto add = [this](uint32_t type, int32_t connId, bool apart) {
        TRG_Data record = {};
        record.type = type;
        record.connId = connId;
        if (!apart) {
            ASSERT_EQ(QXA_MQ_Scheduler_enqueueTrigger(scheduler(), &record, nullptr), 0);
            return;
        }
        auto *item =
            static_cast<QXA_MQ_QueuedTrigger *>(QXA_PL_malloc(sizeof(QXA_MQ_QueuedTrigger)));
        ASSERT_NE(item, nullptr);
        *item = {&record, nullptr};
        ASSERT_EQ(QXA_MQ_TrgQueue_enqueue(scheduler()->triggers, item,
                                          QXA_MQ_Scheduler_triggerPriority(type)),
                  0);
    };
    add(TDM_TRG_COMM_OPENED, 1, true);
    add(TDM_TRG_COMM_RECVD, 1, false);
    add(TDM_TRG_COMM_RECVD, 1, true);
    add(TDM_TRG_COMM_RECVD, 2, false);
    add(TDM_TRG_COMM_RECVD, 2, true);
    add(TDM_TRG_COMM_RECVD_PARTIAL, 3, false);
    add(TDM_TRG_COMM_RECVD, 3, true);
    add(TDM_TRG_COMM_RECVD_PARTIAL, 4, true);
    add(TDM_TRG_COMM_RECVD, 4, false);
    add(TDM_TRG_COMM_BROKEN, 1, false);  // runs first and drops connection 1's events
    EXPECT_EQ(QXA_run(), 0);
    std::vector<std::pair<uint32_t, int32_t>> got;
    for (const Ran &r : ran()) got.emplace_back(r.type, r.connId);
    // The break runs first by priority and takes connection 1's three events with it. Both partial
    // messages give way, so five of the ten triggers run.
    EXPECT_EQ(got, (std::vector<std::pair<uint32_t, int32_t>>{
                       {103, 1}, {102, 2}, {102, 2}, {102, 3}, {102, 4}}));
    // Left queued for the shutdown's purge.
    add(TDM_TRG_COMM_OPENED, 5, true);
    add(TDM_TRG_COMM_OPENED, 6, false);
    EXPECT_EQ(QXA_MQ_Scheduler_TriggerCount(scheduler()), 2u);
}

// A run trigger's block serves the next enqueue, so a notification needs no allocation once
// the engine has run one; when a pass ends with nothing left to run, only a few blocks stay.
TEST_F(EngineWithoutThread, RunTriggersHandTheirBlocksToTheNextOnes) {
    // Enqueues with every allocation refused until one fails; the number that got through.
    auto enqueuesWithoutAllocating = [] {
        // Each success uses one parked block, so the count is the number of blocks that were
        // ready. The limit of 100 ends the loop even when nothing is refused. The connection ids
        // run from 0, and the accepted triggers stay queued for the next pass.
        int accepted = 0;
        tavi::test::allocFaults().failFrom(0);
        while (accepted < 100 && QXA_notifyCommTransport(nullptr, accepted) == 0) ++accepted;
        tavi::test::allocFaults().disarm();
        return accepted;
    };
    EXPECT_EQ(enqueuesWithoutAllocating(), 0);  // nothing has run yet
    ASSERT_EQ(QXA_notifyCommTransport(nullptr, 7), 0);
    EXPECT_EQ(QXA_run(), 0);
    EXPECT_EQ(enqueuesWithoutAllocating(), 1);
    for (int i = 0; i < 3 * QXA_MQ_SPARE_BLOCKS; ++i) {
        ASSERT_EQ(QXA_notifyCommTransport(nullptr, 100 + i), 0);
    }
    EXPECT_EQ(QXA_run(), 0);
    EXPECT_EQ(enqueuesWithoutAllocating(), QXA_MQ_SPARE_BLOCKS);
    EXPECT_EQ(QXA_run(), 0);
    std::vector<int32_t> connections;
    for (const Ran &r : ran()) connections.push_back(r.connId);
    // The total is 1 for connection 7, 1 for the first enqueue that needed no allocation, three
    // times QXA_MQ_SPARE_BLOCKS from the loop and once more that number from the last round. The
    // last connection is the constant minus 1 because that round counted from 0.
    ASSERT_EQ(connections.size(), 2u + 4u * QXA_MQ_SPARE_BLOCKS);
    EXPECT_EQ(connections[0], 7);
    EXPECT_EQ(connections[1], 0);
    EXPECT_EQ(connections[2], 100);
    EXPECT_EQ(connections.back(), QXA_MQ_SPARE_BLOCKS - 1);
    // Blocks still parked at the end go with the scheduler (the leak check).
}

TEST_F(EngineWithoutThread, UserPinAndBrokenConnections) {
    // The six triggers run by priority, not arrival: the cancel (203) that a null PIN turns into,
    // then the three broken connections (103), then the two accepted PINs (303). An empty PIN is
    // still a PIN, so just the null one counts as refused.
    QXA_pause();
    ASSERT_EQ(QXA_notifyUserPinSet("1234", 1), 0);
    ASSERT_EQ(QXA_notifyUserPinSet("", 1), 0);
    ASSERT_EQ(QXA_notifyUserPinSet(nullptr, 1), 0);
    ASSERT_EQ(QXA_notifyCommBroken(nullptr, 7, 1), 0);
    ASSERT_EQ(QXA_notifyCommBroken(nullptr, 8, 0), 0);
    ASSERT_EQ(QXA_notifyCommBrokenEx(nullptr, 9, -2), 0);
    QXA_resume();
    EXPECT_EQ(QXA_run(), 0);
    const std::vector<Ran> got = ran();
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[0].type, 203u);  // a PIN without text is refused
    EXPECT_EQ(got[1].type, 103u);
    // The last argument of the plain call picks the code, fatal for 1 and non-fatal for 0; the Ex
    // call passes the caller's own code through.
    EXPECT_EQ(got[1].error, kQxaTransportFatal);
    EXPECT_EQ(got[2].error, kQxaCommNonFatalFirst);
    EXPECT_EQ(got[3].error, -2);
    EXPECT_EQ(got[4].type, 303u);
    EXPECT_EQ(got[4].key, "1234");
    EXPECT_EQ(got[5].type, 303u);
    EXPECT_EQ(got[5].key, "");
}

// ---- Debug word ------------------------------------------------------------------------------

TEST(EngineDebugWord, FollowsTheLogLevelsAtStart) {
    ASSERT_EQ(QXA_create(nullptr), 0);
    QXA_CORE_TDMAdapater_setExtension(&kRecordingTable);
    // Levels are set before the start because that is when the word is computed. Two components at
    // level 6 give two bits, 0x800 and 0x002.
    ASSERT_EQ(QXA_UTL_Logger_setComponentLevel(E_QXA_COMPONENT_CORE_SESS, 6), 0);
    ASSERT_EQ(QXA_UTL_Logger_setComponentLevel(E_QXA_COMPONENT_CORE_DL, 6), 0);
    ASSERT_EQ(QXA_start(), 0);
    auto *word = static_cast<uint32_t *>(QXA_CORE_TDMContext_getDebugData());
    ASSERT_NE(word, nullptr);
    EXPECT_EQ(*word, 0x802u);

    // The WBXML decoder's debug lines follow the word as it was computed at start.
    auto decodeEmptyHeader = [] {
        WbxmlBuffer cursor, strings;
        uint8_t version = 0;
        uint32_t publicId = 0, index = 0, charset = 0;
        WBXML_initBuffer(&cursor, "", 0);
        return WBXML_decodeHeader(&cursor, &version, &publicId, &index, &charset, &strings);
    };
    LogCapture capture;
    EXPECT_EQ(decodeEmptyHeader(), kQxaBadArgument);
    EXPECT_FALSE(capture.contains("Version or public ID missing"));
    ASSERT_EQ(QXA_UTL_Logger_setComponentLevel(E_QXA_COMPONENT_CORE_WBXML, 6), 0);
    EXPECT_EQ(decodeEmptyHeader(), kQxaBadArgument);
    EXPECT_FALSE(capture.contains("Version or public ID missing"));  // not until the next start
    // A second start without a stop computes the word again. The decoder's component adds 0x400,
    // so 0x802 becomes 0xC02, and the pointer fetched earlier still shows it.
    ASSERT_EQ(QXA_start(), 0);
    EXPECT_EQ(*word, 0xC02u);
    EXPECT_EQ(decodeEmptyHeader(), kQxaBadArgument);
    EXPECT_TRUE(capture.contains("Version or public ID missing")) << capture.dump();
    tavi::test::dm::dropProtocolContexts();  // the recording table does not free them
    QXA_destroy();
}

// ---- Current account from another thread -----------------------------------------------------

TEST_F(Engine, CurrentAccountCopiedUnderTheLockWhileSessionsChangeIt) {
    std::atomic<bool> done{false};
    std::atomic<long> copies{0};
    std::thread reader([&] {
        while (!done) {
            // The account is copied between lock and release because a session change may replace
            // the text once the lock is free. The checks and the count use the copy.
            ASSERT_EQ(QXA_lockMutex(), 1);
            const char *account = QXA_getCurrentAccount();
            std::string copy = account != nullptr ? account : "";
            ASSERT_EQ(QXA_releaseMutex(), 1);
            EXPECT_TRUE(copy.empty() || copy.rfind("account-", 0) == 0) << copy;
            copies++;
        }
    });
    constexpr int kSessions = 200;
    for (int i = 0; i < kSessions; ++i) {
        const std::string account = "account-" + std::to_string(i);
        // Every fifth session has no account, so the current account keeps switching between a
        // text and null: 0, 5, 10 and so on give null, 40 of the 200.
        ASSERT_EQ(QXA_triggerDMSession(i % 5 == 0 ? nullptr : account.c_str(), nullptr, nullptr, 0,
                                       nullptr),
                  0);
    }
    // An EXPECT, so that a timeout still reaches the lines that end and join the reader; leaving
    // the test with the thread unjoined would terminate the process.
    EXPECT_TRUE(drained(kSessions));
    done = true;
    reader.join();
    EXPECT_GT(copies.load(), 0);
}

}  // namespace
