// The state-machine run time: a test machine run by events on its queue thread, fed by two other
// threads and by its own actions; transitions, filters, immediate chains (and the chains that would
// not end), timeouts with the external-timer cancel, variable updates, send and user-interface
// events, action words, synchronous posts and the log lines that trace all of it.
#include "dm/dma/core/dma_engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dm/dma/core/dma_names.h"
#include "dm/dma/core/dma_sm.h"
#include "dm/sdk/source/platform/qxa_client_pl_registry.h"
#include "tests/dm/dma/core/dma_test_support.h"
#include "tests/support/case_directory.h"
#include "tests/support/log_capture.h"

using dma_test::post;
using dma_test::Recorded;
using dma_test::Sink;
using dma_test::waitFor;

namespace {

// Events and variables of the test machines (ids of the client's tables, for readable logs).
constexpr int EV_COUNT = DMA_MSG_NET_GET;
constexpr int EV_SELF = DMA_MSG_NET_LIST;
constexpr int EV_FROM_SELF = DMA_MSG_NET_USE;
constexpr int EV_NOBODY = DMA_MSG_NET_SIGNAL;
// The fixture's read-back event: probe() declares the answer and probeNow() posts it, so a test
// that uses them must not give this id another meaning.
constexpr int EV_PROBE = DMA_MSG_NET_WIFI;
constexpr int EV_GO = DMA_MSG_NET_NIA;
constexpr int EV_BACK = DMA_MSG_NET_NOTIF_REGIST;
constexpr int EV_UI = DMA_MSG_UI_ALERT;
constexpr int EV_SEND = DMA_MSG_NET_NOTIFICATION;
constexpr int EV_SYNC_START = DMA_MSG_IPL_REQUEST;
constexpr int EV_SYNC_END = DMA_MSG_IPL_RESPONSE;

// The numbers behind these ids appear in expected log lines: V_INT logs as var 2, V_COUNT as var 3
// and V_STR as var 4. Mapping a name to another table entry means changing those strings too.
constexpr int V_INT = DMA_VAR_DP_SIZE;
constexpr int V_COUNT = DMA_VAR_DL_PROGRESS;
constexpr int V_STR = DMA_VAR_NIA_MSG;
constexpr int V_FLAG = DMA_VAR_ERROR;
constexpr int V_BIN = DMA_VAR_IPL_DATA;
constexpr int V_OTHER = DMA_VAR_FUMO_MODE;

// What the actions saw, guarded for the test thread.
struct Calls {
    // Actions write the fields below on the queue thread while the test thread reads them, so both
    // sides take this lock.
    std::mutex lock;
    std::vector<int> events;        // event id per call of recordAction
    std::vector<std::string> tags;  // tag per call of tagAction
    std::vector<DMA_Word> words;    // words of the last wordsAction call
    int wordCalls = 0;
    // Code that recordAction hands back to the machine, which uses it to pick a result of the
    // transition.
    int returnCode = 0;

    // The global outlives each fixture, so SetUp calls this before a machine exists; otherwise
    // calls left by one test would be counted by the next.
    void reset() {
        std::lock_guard<std::mutex> guard(lock);
        events.clear();
        tags.clear();
        words.clear();
        wordCalls = 0;
        returnCode = 0;
    }
    // Returns a copy made under the lock, so the caller can compare it at leisure while the queue
    // thread goes on appending.
    std::vector<int> eventList() {
        std::lock_guard<std::mutex> guard(lock);
        return events;
    }
    std::vector<std::string> tagList() {
        std::lock_guard<std::mutex> guard(lock);
        return tags;
    }
};
// Global because the actions are plain functions that get an event id and words, with no pointer
// to the fixture.
Calls g_calls;

int recordAction(int eventId) {
    std::lock_guard<std::mutex> guard(g_calls.lock);
    g_calls.events.push_back(eventId);
    return g_calls.returnCode;
}

// A string parameter arrives as its address in one word. The text is copied into a std::string
// during the call, so the record doesn't depend on how long the engine keeps that address valid.
int tagAction(int eventId, DMA_Word tag) {
    (void)eventId;
    std::lock_guard<std::mutex> guard(g_calls.lock);
    g_calls.tags.push_back(reinterpret_cast<const char *>(tag));
    return 0;
}

// Runs on the queue thread, so the new event is queued while the current one is still being
// handled. The result of post becomes the action's code: 0 on success, which selects the
// transGo(0) result.
int postFromAction(int eventId, DMA_Word value) {
    (void)eventId;
    return post(EV_FROM_SELF, DMA_allocVarInt(V_OTHER, static_cast<int32_t>(value)));
}

// Lets a declaration choose the action's code: a parameter of 17 makes the action return 17, and
// the machine then looks for a result declared for 17.
int returnParam(int eventId, DMA_Word code) {
    (void)eventId;
    return static_cast<int>(code);
}

// Builds an action that takes n words and stores them in order. The parameter names in the
// argument list must be those of WORD_NAMES_n, since the array is filled by name. Each call
// replaces the stored words, so wordCalls is what tells a new call from the leftovers of an
// earlier one.
#define WORDS_ACTION(n, ...)                             \
    int words##n(int eventId, __VA_ARGS__) {             \
        (void)eventId;                                   \
        DMA_Word w[] = {WORD_NAMES_##n};                 \
        std::lock_guard<std::mutex> guard(g_calls.lock); \
        g_calls.words.assign(w, w + n);                  \
        ++g_calls.wordCalls;                             \
        return 0;                                        \
    }
// Has to be defined before WORDS_ACTION(12, ...) is expanded, not before the macro itself is
// defined.
#define WORD_NAMES_12 a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12
WORDS_ACTION(12, DMA_Word a1, DMA_Word a2, DMA_Word a3, DMA_Word a4, DMA_Word a5, DMA_Word a6,
             DMA_Word a7, DMA_Word a8, DMA_Word a9, DMA_Word a10, DMA_Word a11, DMA_Word a12)

std::atomic<bool> g_holdEnd{false};
// Raised by holdAction on entry, so the test can tell that the end event is being handled before
// it checks that the poster is still blocked.
std::atomic<bool> g_inEnd{false};

// Keeps the queue thread inside the end event's action until the test clears g_holdEnd. While it
// spins no other event is handled, so a test that sets the hold must release it before it probes
// or stops the queue.
int holdAction(int eventId) {
    (void)eventId;
    g_inEnd = true;
    while (g_holdEnd.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
}

// Posts the synchronous start event from the queue thread. Blocking here would wait for an end
// event that this very thread has to handle.
int postSyncStart(int eventId) {
    (void)eventId;
    return post(EV_SYNC_START);
}

// Gives each test a fresh engine and one open declaration named TEST. The order is fixed: declare
// variables and transitions on sm_, hand them over with addSm(), start queue_, then post. Results
// are read back through probeNow(), from g_calls under its lock, or from the captured log.
class DmaEngine : public ::testing::Test {
  protected:
    // The sink and g_calls are shared by all tests of the process and are emptied first. DMA_init
    // comes before DMA_initSM, so the engine is up when the declaration is opened.
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        Sink::get().clear();
        g_calls.reset();
        ASSERT_EQ(DMA_init(&Sink::receive, DmaVarNameTable, DmaEventNameTable), 0);
        sm_ = DMA_initSM("TEST", DMA_SM_NON_PERSISTENT);
        ASSERT_NE(sm_, nullptr);
    }
    void TearDown() override {
        // The queue thread stops before anything is torn down, so no event is being handled while
        // the engine ends.
        queue_.stop();
        // A test that didn't hand its declaration over still owns it here; after addSm() the
        // pointer is null.
        DMA_freeSmDeclaration(sm_);
        DMA_term();
        QXA_Client_PL_Registry_term();
    }
    // Ends the declaring phase. The declaration is freed right after it is added, so the running
    // machine doesn't need it, and sm_ becomes null so that TearDown doesn't free it twice. A
    // failed ASSERT leaves just this helper, not the test, and keeps sm_ for TearDown.
    void addSm(const char *initial = "Idle") {
        ASSERT_EQ(DMA_addSM(sm_, initial), 0);
        DMA_freeSmDeclaration(sm_);
        sm_ = nullptr;
    }
    // Declares a variable with its starting value. The flags, such as PersistentVar or TempVar,
    // matter to tests that return to the initial state and then read the value.
    void var(int id, DMA_ValueElement value, int flags = 0) {
        ASSERT_EQ(DMA_Declare_stateVar(sm_, id, value, flags), 0);
    }
    // A global transition that answers EV_PROBE with a UI event holding the listed variables.
    void probe(int *ids) {
        // No transState is given, so the answer works in whatever state the machine is. Call this
        // before declaring another global transition: inState() expects the probe to be global
        // transition 1. The last argument of gotoEvent, 1, sends the event to the sink; with 0 it
        // would go into the queue.
        ASSERT_EQ(DMA_Declare_addTransition(
                      sm_, DMA_Declare_transEvent(EV_PROBE),
                      DMA_Declare_transGo(0, DMA_Declare_gotoEvent(EV_PROBE, ids, 1),
                                          DMA_Declare_goto_listEnd()),
                      DMA_Declare_listEnd()),
                  0);
    }
    // Posts EV_PROBE and returns the UI event it gave.
    Recorded probeNow() {
        // The answers seen so far are counted before posting, so the first new one is at index
        // before: with two old answers the result is got[2]. Events are handled in order, so when
        // the answer is there, everything this thread posted earlier has been handled as well.
        size_t before = Sink::get().withId(EV_PROBE).size();
        EXPECT_EQ(post(EV_PROBE), 0);
        EXPECT_TRUE(waitFor([&] { return Sink::get().withId(EV_PROBE).size() > before; }));
        auto got = Sink::get().withId(EV_PROBE);
        // If the wait ran out there is no new entry; an empty record is returned so that a
        // following intOf() reports a missing value instead of indexing past the end.
        return got.size() > before ? got[before] : Recorded{};
    }
    static int32_t intOf(const Recorded &r, int id) {
        // INT32_MIN stands for a missing value, but it is also the result expected by the "add
        // wraps" case. The EXPECT_NE is therefore what tells the two apart.
        const dma_test::Val *v = r.find(id);
        EXPECT_NE(v, nullptr) << "no value " << id;
        return v != nullptr ? v->integer : INT32_MIN;
    }
    // Waits until the queue has handled everything posted so far (a probe round trip).
    void settle() { (void)probeNow(); }
    // Reads the state from the engine's log, as a probe's UI event carries variables and not the
    // state. It works with probe() declared as the first global transition.
    bool inState(const char *state) {
        // Lines of earlier probes would match too, so the log is emptied first. Checks on older
        // log lines must be made before calling this.
        log_.clear();
        settle();
        std::string line = std::string("(SM: TEST, state: ") + state + ")";
        return log_.contains(
                   std::string("Global transition 1 for event DMA_MSG_NET_WIFI(0x405)")) &&
               log_.contains(line);
    }

    // Members are destroyed in reverse order, so the directory outlives both the log capture and
    // the queue thread.
    tavi::test::CaseDirectory dir_;
    tavi::test::LogCapture log_;
    // Idle until a test calls start(), which lets tests declare, add the machine and even post
    // events before the loop runs.
    dma_test::QueueThread queue_;
    // Owned by the fixture until addSm() frees it; null from then on.
    DMA_SmDeclaration *sm_ = nullptr;
};

// Events from two threads and from the machine's own actions all reach it; the start event comes
// first, and the loop's log lines trace the run.
TEST_F(DmaEngine, EventsFromThreadsAndActionsStartedFirst) {
    // V_COUNT is the machine's own tally, to be compared with the calls recorded by the action.
    // V_OTHER ends up holding the number that travels through the self-posted event.
    var(V_COUNT, DMA_Declare_gotoSetVarInt(0));
    var(V_OTHER, DMA_Declare_gotoSetVarInt(0));
    probe(DMA_intList(0, V_COUNT, V_OTHER, 0));
    // Either of the two events takes this transition, so the start event is recorded and counted
    // like the others. The result is declared for any code, so the count doesn't depend on what
    // recordAction returns.
    ASSERT_EQ(DMA_Declare_addTransition(
                  sm_, DMA_Declare_transState("Idle"),
                  DMA_Declare_transEvent(DMA_MSG_INT_SMM_STARTED), DMA_Declare_transEvent(EV_COUNT),
                  DMA_Declare_transAction(DMA_ACTION(recordAction), "record",
                                          DMA_Declare_gotoSetVarNone()),
                  DMA_Declare_transGo(DMA_ANY_RETURN_CODE,
                                      DMA_Declare_gotoAddVar(V_COUNT, DMA_Declare_gotoSetVarInt(1)),
                                      DMA_Declare_goto_listEnd()),
                  DMA_Declare_listEnd()),
              0);
    // The action's word is read from the event: EV_SELF with V_INT 77 makes postFromAction queue
    // EV_FROM_SELF with V_OTHER 77.
    ASSERT_EQ(
        DMA_Declare_addTransition(
            sm_, DMA_Declare_transState("Idle"), DMA_Declare_transEvent(EV_SELF),
            DMA_Declare_transAction(DMA_ACTION(postFromAction), "postFromAction",
                                    DMA_Declare_gotoSetVarEvt(V_INT), DMA_Declare_gotoSetVarNone()),
            DMA_Declare_transGo(0, DMA_Declare_goto_listEnd()), DMA_Declare_listEnd()),
        0);
    // There is no action here, so the code is 0 and the transGo(0) result applies. As the third
    // transition declared for Idle it is logged as "Transition 3"; declaring them in another order
    // would break that check.
    ASSERT_EQ(
        DMA_Declare_addTransition(
            sm_, DMA_Declare_transState("Idle"), DMA_Declare_transEvent(EV_FROM_SELF),
            DMA_Declare_transGo(0, DMA_Declare_gotoVar(V_OTHER, DMA_Declare_gotoSetVarEvt(V_OTHER)),
                                DMA_Declare_goto_listEnd()),
            DMA_Declare_listEnd()),
        0);
    addSm();

    // Posted before the queue thread runs, and while it runs, from two threads.
    auto feed = [] {
        // Three runs of this lambda give 3 * 50 = 150 events; with the start event the action is
        // called 151 times.
        for (int i = 0; i < 50; ++i) {
            EXPECT_EQ(post(EV_COUNT), 0);
        }
    };
    // Joined before the queue starts, so 50 events are already waiting when the loop begins. The
    // start event must still be the first one recorded.
    std::thread first(feed);
    first.join();
    queue_.start();
    std::thread second(feed);
    std::thread third(feed);
    second.join();
    third.join();
    // Both feeders are joined, so all 150 counting events are ahead of EV_SELF in the queue. Once
    // 77 shows up in V_OTHER, they have all been handled.
    ASSERT_EQ(post(EV_SELF, DMA_allocVarInt(V_INT, 77)), 0);
    // Polled because a probe can enter the queue before the action has posted EV_FROM_SELF; that
    // probe would still report 0.
    ASSERT_TRUE(waitFor([&] { return intOf(probeNow(), V_OTHER) == 77; }));

    std::vector<int> seen = g_calls.eventList();
    ASSERT_EQ(seen.size(), 151u);
    EXPECT_EQ(seen.front(), DMA_MSG_INT_SMM_STARTED);
    EXPECT_EQ(intOf(probeNow(), V_COUNT), 151);

    EXPECT_TRUE(log_.contains("Starting the following SMs")) << log_.dump();
    EXPECT_TRUE(log_.contains(" (SM: TEST, state: Idle)"));
    EXPECT_TRUE(log_.contains("Started a total of 1 SMs"));
    // The quoted sender tells a post made by a test thread from one made by an action of the
    // machine TEST.
    EXPECT_TRUE(log_.contains("'' Posted event DMA_MSG_NET_GET(0x401)"));
    EXPECT_TRUE(log_.contains("'TEST' Posted event DMA_MSG_NET_USE(0x403)"));
    EXPECT_TRUE(
        log_.contains("Transition 3 for event DMA_MSG_NET_USE(0x403) sent from 'TEST': "
                      "(SM: TEST, state: Idle)"));
    EXPECT_TRUE(
        log_.contains("Action for event DMA_MSG_NET_GET(0x401) finished with code 0 "
                      "(SM: TEST, state: Idle)"));
    EXPECT_TRUE(log_.contains("NO Action for event DMA_MSG_NET_USE(0x403) returning zero"));
    // The last step of the tally: 1 for the start event and 149 counting events make 150, and the
    // final event makes 151.
    EXPECT_TRUE(log_.contains("Updating INT var 3 from 150 to 151 (SM: TEST, state: Idle)"));
    EXPECT_TRUE(
        log_.contains("--------- Finished handling event DMA_MSG_NET_GET(0x401) "
                      "-----------"));

    // This machine has no transition for EV_NOBODY. The settle() makes sure the event has been
    // handled before its log line is looked for.
    ASSERT_EQ(post(EV_NOBODY), 0);
    settle();
    EXPECT_TRUE(
        log_.contains("Nobody is interested in event DMA_MSG_NET_SIGNAL(0x404) sent "
                      "from ''"));
}

// Updates: set, add, OR and AND-NOT on integers, copies from the event, from another variable and
// from the action's code, and a string replaced; the declared constant stays as declared.
TEST_F(DmaEngine, VariableUpdates) {
    struct Case {
        const char *what;
        // Built once with the table and used in one declaration, that of its own round.
        DMA_DeclareElement update;
        int32_t start;
        int32_t expected;
    };
    // The sums: 7 & ~4 = 3; 3 | 8 = 11; INT32_MAX + 1 wraps to INT32_MIN; 6 + 1234 = 1240 with the
    // event's value; 21 + 21 = 42 when the variable is its own operand. "From sm" copies the 9 in
    // V_FLAG, and "return code" stores the 17 that the action returned.
    const Case cases[] = {
        {"and-not 4 on 7", DMA_Declare_gotoAndNotVar(V_INT, DMA_Declare_gotoSetVarInt(4)), 7, 3},
        {"or 8 on 3", DMA_Declare_gotoOrVar(V_INT, DMA_Declare_gotoSetVarInt(8)), 3, 11},
        {"add -1 on 0", DMA_Declare_gotoAddVar(V_INT, DMA_Declare_gotoSetVarInt(-1)), 0, -1},
        {"add wraps", DMA_Declare_gotoAddVar(V_INT, DMA_Declare_gotoSetVarInt(1)), INT32_MAX,
         INT32_MIN},
        {"set", DMA_Declare_gotoVar(V_INT, DMA_Declare_gotoSetVarInt(42)), 5, 42},
        {"from event", DMA_Declare_gotoVar(V_INT, DMA_Declare_gotoSetVarEvt(V_OTHER)), 5, 1234},
        {"add from event", DMA_Declare_gotoAddVar(V_INT, DMA_Declare_gotoSetVarEvt(V_OTHER)), 6,
         1240},
        {"from sm", DMA_Declare_gotoVar(V_INT, DMA_Declare_gotoSetVarSm(V_FLAG)), 5, 9},
        {"add itself", DMA_Declare_gotoAddVar(V_INT, DMA_Declare_gotoSetVarSm(V_INT)), 21, 42},
        {"return code", DMA_Declare_gotoVar(V_INT, DMA_Declare_gotoSetVarRet()), 5, 17},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // In the first round this is the declaration opened by SetUp, which a new one replaces;
        // later rounds arrive with the null left by addSm().
        DMA_freeSmDeclaration(sm_);
        // Every case starts from the declared values, not from what the last one stored.
        EXPECT_EQ(DMA_setResetMode(1), 1);
        sm_ = DMA_initSM("TEST", DMA_SM_NON_PERSISTENT);
        var(V_INT, DMA_Declare_gotoSetVarInt(c.start));
        // Source of the "from sm" case. It is read again after the update to show that being
        // copied from leaves a variable unchanged.
        var(V_FLAG, DMA_Declare_gotoSetVarInt(9));
        probe(DMA_intList(0, V_INT, V_FLAG, 0));
        // The action returns its parameter, 17, and the result is declared for 17, so the update
        // runs only if the code gets through. The same code is what gotoSetVarRet() stores.
        ASSERT_EQ(DMA_Declare_addTransition(
                      sm_, DMA_Declare_transState("Idle"), DMA_Declare_transEvent(EV_GO),
                      DMA_Declare_transAction(DMA_ACTION(returnParam), "returnParam",
                                              DMA_Declare_gotoSetVarInt(17),
                                              DMA_Declare_gotoSetVarNone()),
                      DMA_Declare_transGo(17, c.update, DMA_Declare_goto_listEnd()),
                      DMA_Declare_listEnd()),
                  0);
        addSm();
        // Shows that the reset mode set above took effect while the machine was being added.
        EXPECT_TRUE(log_.contains("Removing SM TEST keys in persistent storage (in reset mode)"));
        queue_.start();
        // Sent in every round, though just the two "from event" cases read it. V_OTHER isn't
        // declared in this machine, so its value can come from the event alone.
        ASSERT_EQ(post(EV_GO, DMA_allocVarInt(V_OTHER, 1234)), 0);
        Recorded r = probeNow();
        EXPECT_EQ(intOf(r, V_INT), c.expected);
        EXPECT_EQ(intOf(r, V_FLAG), 9);
        // A second event applies the same operation to the new value, from the same constant.
        if (std::string(c.what) == "and-not 4 on 7") {
            // 3 & ~4 is 3 again. Had the first pass overwritten the declared 4 with its result 3,
            // this pass would compute 3 & ~3 = 0.
            ASSERT_EQ(post(EV_GO), 0);
            EXPECT_EQ(intOf(probeNow(), V_INT), 3);
        }
        if (std::string(c.what) == "or 8 on 3") {
            // 11 | 8 stays 11, so applying the update a second time must not move the value.
            ASSERT_EQ(post(EV_GO), 0);
            EXPECT_EQ(intOf(probeNow(), V_INT), 11);
        }
        // The loop must have ended before DMA_term. The engine is then started afresh for the next
        // round, and after the last round it is left initialised for TearDown to end.
        queue_.stop();
        DMA_term();
        ASSERT_EQ(DMA_init(&Sink::receive, DmaVarNameTable, DmaEventNameTable), 0);
        Sink::get().clear();
    }
}

TEST_F(DmaEngine, StringUpdatesAndRefusedKindChange) {
    var(V_STR, DMA_Declare_gotoSetVarStr("first"));
    var(V_INT, DMA_Declare_gotoSetVarInt(1));
    probe(DMA_intList(0, V_STR, V_INT, 0));
    // Global, and both sides name the same id: the event's V_STR replaces the machine's V_STR.
    ASSERT_EQ(
        DMA_Declare_addTransition(
            sm_, DMA_Declare_transEvent(EV_GO),
            DMA_Declare_transGo(0, DMA_Declare_gotoVar(V_STR, DMA_Declare_gotoSetVarEvt(V_STR)),
                                DMA_Declare_goto_listEnd()),
            DMA_Declare_listEnd()),
        0);
    // A string constant for an integer variable is accepted when declared; the refusal comes when
    // the event is handled.
    ASSERT_EQ(DMA_Declare_addTransition(
                  sm_, DMA_Declare_transEvent(EV_BACK),
                  DMA_Declare_transGo(0, DMA_Declare_gotoVar(V_INT, DMA_Declare_gotoSetVarStr("x")),
                                      DMA_Declare_goto_listEnd()),
                  DMA_Declare_listEnd()),
              0);
    addSm();
    queue_.start();
    ASSERT_EQ(post(EV_GO, DMA_allocVarStr(V_STR, "second")), 0);
    Recorded r = probeNow();
    ASSERT_NE(r.find(V_STR), nullptr);
    EXPECT_EQ(r.find(V_STR)->text, "second");
    EXPECT_TRUE(log_.contains("Updating STR var 4 from first to second (SM: TEST, state: Idle)"))
        << log_.dump();

    // A null string is a value and not a missing one: V_STR is still in the probe's answer, but
    // without text.
    ASSERT_EQ(post(EV_GO, DMA_allocVarStr(V_STR, nullptr)), 0);
    r = probeNow();
    ASSERT_NE(r.find(V_STR), nullptr);
    EXPECT_FALSE(r.find(V_STR)->hasText);
    EXPECT_TRUE(log_.contains("Updating STR var 4 from second to <NULL>"));
    // With no old text to show, the log says "Setting" in place of "Updating ... from ... to".
    ASSERT_EQ(post(EV_GO, DMA_allocVarStr(V_STR, "third")), 0);
    settle();
    EXPECT_TRUE(log_.contains("Setting STR var 4 to third (SM: TEST, state: Idle)"));

    // A missing event value changes nothing.
    ASSERT_EQ(post(EV_GO), 0);
    r = probeNow();
    ASSERT_NE(r.find(V_STR), nullptr);
    EXPECT_EQ(r.find(V_STR)->text, "third");
    EXPECT_TRUE(
        log_.contains("Didn't find value of var 4 as part of event DMA_MSG_NET_NIA(0x406)"));

    // The refused update leaves the integer at 1. The log identifies the kinds by number, 1 for
    // the integer and 2 for the string.
    ASSERT_EQ(post(EV_BACK), 0);
    EXPECT_EQ(intOf(probeNow(), V_INT), 1);
    EXPECT_TRUE(log_.contains("DMA: ERROR replaceValue tried to change var 2 type from 1 to 2"));
    EXPECT_TRUE(log_.contains("Failed updating var 2 (SM: TEST, state: Idle)"));
}

// Twelve words reach the action (a byte string counts two); thirteen do not, and the code is 0.
TEST_F(DmaEngine, ActionWords) {
    static const unsigned char bytes[] = {1, 2, 3};
    var(V_BIN, DMA_Declare_gotoSetVarBin(3, bytes));
    // V_INT is a marker: the twelve-integer transition stores 12 and the thirteen-integer one
    // stores 13, so a probe shows which result was applied.
    var(V_INT, DMA_Declare_gotoSetVarInt(0));
    probe(DMA_intList(0, V_INT, 0));
    auto i = DMA_Declare_gotoSetVarInt;
    // Twelve integers.
    ASSERT_EQ(
        DMA_Declare_addTransition(
            sm_, DMA_Declare_transEvent(EV_GO),
            DMA_Declare_transAction(DMA_ACTION(words12), "w12", i(1), i(2), i(3), i(4), i(5), i(6),
                                    i(7), i(8), i(9), i(10), i(11), i(12),
                                    DMA_Declare_gotoSetVarNone()),
            DMA_Declare_transGo(0, DMA_Declare_gotoVar(V_INT, i(12)), DMA_Declare_goto_listEnd()),
            DMA_Declare_listEnd()),
        0);
    // Ten integers and the byte string: twelve words.
    ASSERT_EQ(DMA_Declare_addTransition(
                  sm_, DMA_Declare_transEvent(EV_BACK),
                  DMA_Declare_transAction(
                      DMA_ACTION(words12), "w12bin", i(1), i(2), i(3), i(4), i(5), i(6), i(7), i(8),
                      i(9), i(10), DMA_Declare_gotoSetVarSm(V_BIN), DMA_Declare_gotoSetVarNone()),
                  DMA_Declare_transGo(0, DMA_Declare_goto_listEnd()), DMA_Declare_listEnd()),
              0);
    // Thirteen integers; and eleven integers with the byte string.
    ASSERT_EQ(
        DMA_Declare_addTransition(
            sm_, DMA_Declare_transEvent(EV_SELF),
            DMA_Declare_transAction(DMA_ACTION(words12), "w13", i(1), i(2), i(3), i(4), i(5), i(6),
                                    i(7), i(8), i(9), i(10), i(11), i(12), i(13),
                                    DMA_Declare_gotoSetVarNone()),
            DMA_Declare_transGo(0, DMA_Declare_gotoVar(V_INT, i(13)), DMA_Declare_goto_listEnd()),
            DMA_Declare_listEnd()),
        0);
    // Twelve parameters, but 11 + 2 = 13 words, because the limit counts words and not parameters.
    ASSERT_EQ(
        DMA_Declare_addTransition(
            sm_, DMA_Declare_transEvent(EV_NOBODY),
            DMA_Declare_transAction(DMA_ACTION(words12), "w13bin", i(1), i(2), i(3), i(4), i(5),
                                    i(6), i(7), i(8), i(9), i(10), i(11),
                                    DMA_Declare_gotoSetVarSm(V_BIN), DMA_Declare_gotoSetVarNone()),
            DMA_Declare_transGo(0, DMA_Declare_goto_listEnd()), DMA_Declare_listEnd()),
        0);
    addSm();
    queue_.start();

    ASSERT_EQ(post(EV_GO), 0);
    EXPECT_EQ(intOf(probeNow(), V_INT), 12);
    {
        // The words are read straight from g_calls here, so the lock is needed even though the
        // queue has settled.
        std::lock_guard<std::mutex> guard(g_calls.lock);
        EXPECT_EQ(g_calls.wordCalls, 1);
        EXPECT_EQ(g_calls.words, (std::vector<DMA_Word>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    }
    ASSERT_EQ(post(EV_BACK), 0);
    settle();
    {
        std::lock_guard<std::mutex> guard(g_calls.lock);
        EXPECT_EQ(g_calls.wordCalls, 2);
        ASSERT_EQ(g_calls.words.size(), 12u);
        // The byte string takes the last two of the twelve words: its length, 3, at index 10 and
        // its address at index 11.
        EXPECT_EQ(g_calls.words[10], 3);
        EXPECT_NE(g_calls.words[11], 0);
    }
    ASSERT_EQ(post(EV_SELF), 0);
    // Not called, and the code 0 still selects the result.
    EXPECT_EQ(intOf(probeNow(), V_INT), 13);
    ASSERT_EQ(post(EV_NOBODY), 0);
    settle();
    {
        std::lock_guard<std::mutex> guard(g_calls.lock);
        // Still 2, so neither of the two declarations with thirteen words reached the action.
        EXPECT_EQ(g_calls.wordCalls, 2);
    }
    // One line for EV_SELF and one for EV_NOBODY.
    EXPECT_EQ(log_.count("Action with 13 parameters, allowed up to 12"), 2u) << log_.dump();
}

// Every action gets all twelve words, those past its declared parameters 0: an action that reads
// more than it was declared with (a byte string's address where an integer was sent, or nothing
// was) reads 0 instead of a leftover register or stack slot.
TEST_F(DmaEngine, ActionsGetAllTwelveWordsUnusedZero) {
    var(V_INT, DMA_Declare_gotoSetVarInt(0));
    // Needed by settle(), which waits for a probe's answer; the value it carries isn't checked in
    // this test.
    probe(DMA_intList(0, V_INT, 0));
    // One integer parameter.
    ASSERT_EQ(DMA_Declare_addTransition(
                  sm_, DMA_Declare_transEvent(EV_GO),
                  DMA_Declare_transAction(DMA_ACTION(words12), "one", DMA_Declare_gotoSetVarInt(7),
                                          DMA_Declare_gotoSetVarNone()),
                  DMA_Declare_transGo(0, DMA_Declare_goto_listEnd()), DMA_Declare_listEnd()),
              0);
    // The event's byte string, read by the action as length and address.
    ASSERT_EQ(
        DMA_Declare_addTransition(
            sm_, DMA_Declare_transEvent(EV_BACK),
            DMA_Declare_transAction(DMA_ACTION(words12), "bytes", DMA_Declare_gotoSetVarEvt(V_BIN),
                                    DMA_Declare_gotoSetVarNone()),
            DMA_Declare_transGo(0, DMA_Declare_goto_listEnd()), DMA_Declare_listEnd()),
        0);
    addSm();
    queue_.start();
    // Copies the words under the lock; the previous call's words stay there until the action runs
    // again.
    auto lastWords = [] {
        std::lock_guard<std::mutex> guard(g_calls.lock);
        return g_calls.words;
    };
    using Words = std::vector<DMA_Word>;

    ASSERT_EQ(post(EV_GO), 0);
    settle();
    // One declared integer fills the first word, and the eleven words after it are 0.
    EXPECT_EQ(lastWords(), (Words{7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // Sent as an integer: its value, and a 0 address.
    ASSERT_EQ(post(EV_BACK, DMA_allocVarInt(V_BIN, 5)), 0);
    settle();
    // The parameter refers to an id, while the kind comes from the event: the integer 5 is passed
    // as 5, and the word where a byte string would have its address is 0.
    EXPECT_EQ(lastWords(), (Words{5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // Sent as a string: one word, then 0.
    ASSERT_EQ(post(EV_BACK, DMA_allocVarStr(V_BIN, "text")), 0);
    settle();
    Words w = lastWords();
    ASSERT_EQ(w.size(), 12u);
    // The first word is the address of the text, hence not 0.
    EXPECT_NE(w[0], 0);
    EXPECT_EQ(w[1], 0);
    // Not sent at all: 0 and 0.
    ASSERT_EQ(post(EV_BACK), 0);
    settle();
    // A value missing from the event doesn't prevent the call; the action runs and sees zeros.
    EXPECT_EQ(lastWords(), (Words(12, 0)));
    // Sent as bytes: count and address.
    static const unsigned char bytes[] = {4, 5};
    ASSERT_EQ(post(EV_BACK, DMA_allocVarBin(V_BIN, bytes, 2)), 0);
    settle();
    w = lastWords();
    ASSERT_EQ(w.size(), 12u);
    // Two bytes were sent, so the words are the count 2, an address and then zeros.
    EXPECT_EQ(w[0], 2);
    EXPECT_NE(w[1], 0);
    EXPECT_EQ(w[2], 0);
    {
        std::lock_guard<std::mutex> guard(g_calls.lock);
        // One call for EV_GO and four for EV_BACK, including the one sent without a value.
        EXPECT_EQ(g_calls.wordCalls, 5);
    }
}

// Filters pick among transitions, the global state applies after the state's own, and an
// immediate chain runs through to its end for one event.
TEST_F(DmaEngine, FilterGlobalAndImmediateChain) {
    // Persistent: the return to Idle keeps it.
    var(V_FLAG, DMA_Declare_gotoSetVarInt(0), PersistentVar);
    var(V_INT, DMA_Declare_gotoSetVarInt(0));
    probe(DMA_intList(0, V_INT, V_FLAG, 0));
    // Each transition built with this leaves its own tag, so the list of tags shows the path taken
    // through the machine and its order.
    auto tagged = [](const char *tag) {
        return DMA_Declare_transAction(DMA_ACTION(tagAction), "tag", DMA_Declare_gotoSetVarStr(tag),
                                       DMA_Declare_gotoSetVarNone());
    };
    // Idle: EV_GO goes to Busy when the flag is 1, else to A.
    ASSERT_EQ(DMA_Declare_addTransition(
                  sm_, DMA_Declare_transState("Idle"), DMA_Declare_transIfVar(V_FLAG, 1),
                  DMA_Declare_transEvent(EV_GO), tagged("idle-flag"),
                  DMA_Declare_transGo(0, DMA_Declare_gotoState("Busy"), DMA_Declare_goto_listEnd()),
                  DMA_Declare_listEnd()),
              0);
    // Declared after the filtered transition on purpose. With the flag at 1 both match and the
    // earlier one is taken; in the other order the filter would never decide anything.
    ASSERT_EQ(
        DMA_Declare_addTransition(
            sm_, DMA_Declare_transState("Idle"), DMA_Declare_transEvent(EV_GO), tagged("idle"),
            DMA_Declare_transGo(0, DMA_Declare_gotoState("A"), DMA_Declare_goto_listEnd()),
            DMA_Declare_listEnd()),
        0);
    // A -> B -> C by immediate transitions; B's first immediate does not match.
    ASSERT_EQ(DMA_Declare_addTransition(
                  sm_, DMA_Declare_transState("A"), tagged("a"),
                  DMA_Declare_transGo(0, DMA_Declare_gotoState("B"),
                                      DMA_Declare_gotoAddVar(V_INT, DMA_Declare_gotoSetVarInt(1)),
                                      DMA_Declare_goto_listEnd()),
                  DMA_Declare_listEnd()),
              0);
    // V_INT is 1 when the machine reaches B, so this filter fails and the look-up goes on to B's
    // next transition.
    ASSERT_EQ(DMA_Declare_addTransition(
                  sm_, DMA_Declare_transState("B"), DMA_Declare_transIfVar(V_INT, 5), tagged("b5"),
                  DMA_Declare_transGo(0, DMA_Declare_gotoState("Idle"), DMA_Declare_goto_listEnd()),
                  DMA_Declare_listEnd()),
              0);
    // Matches because the result in A has already added 1 to V_INT: updates are applied before the
    // next immediate transition is looked for. This one adds another 1, giving 2.
    ASSERT_EQ(DMA_Declare_addTransition(
                  sm_, DMA_Declare_transState("B"), DMA_Declare_transIfVar(V_INT, 1), tagged("b"),
                  DMA_Declare_transGo(0, DMA_Declare_gotoState("C"),
                                      DMA_Declare_gotoAddVar(V_INT, DMA_Declare_gotoSetVarInt(1)),
                                      DMA_Declare_goto_listEnd()),
                  DMA_Declare_listEnd()),
              0);
    // Global: EV_BACK sets the flag and returns to Idle from anywhere.
    ASSERT_EQ(DMA_Declare_addTransition(
                  sm_, DMA_Declare_transEvent(EV_BACK),
                  DMA_Declare_transGo(0, DMA_Declare_gotoState("Idle"),
                                      DMA_Declare_gotoVar(V_FLAG, DMA_Declare_gotoSetVarInt(1)),
                                      DMA_Declare_goto_listEnd()),
                  DMA_Declare_listEnd()),
              0);
    // C and Busy are targets only, with no transition starting in them, so they are named here
    // with flag 0 before the machine is added.
    ASSERT_EQ(DMA_Declare_setStateFlag(sm_, "C", 0), 0);
    ASSERT_EQ(DMA_Declare_setStateFlag(sm_, "Busy", 0), 0);
    addSm();
    queue_.start();

    // One event takes the whole path: Idle to A with V_INT 0, A to B making it 1, B to C making it
    // 2. C has no immediate transition, so the chain ends there.
    ASSERT_EQ(post(EV_GO), 0);
    EXPECT_TRUE(inState("C")) << log_.dump();
    // inState() has already waited for a probe, so the list is complete: three actions for a
    // single posted event.
    EXPECT_EQ(g_calls.tagList(), (std::vector<std::string>{"idle", "a", "b"}));
    EXPECT_EQ(intOf(probeNow(), V_INT), 2);

    // Taken from C by the global transition, which also sets the flag to 1. The next EV_GO
    // therefore matches the filtered transition and ends in Busy instead of A.
    ASSERT_EQ(post(EV_BACK), 0);
    ASSERT_EQ(post(EV_GO), 0);
    EXPECT_TRUE(inState("Busy"));
    EXPECT_EQ(g_calls.tagList().back(), "idle-flag");
}

// Guarded by g_calls.lock but not cleared by g_calls.reset(), so each test that uses it sets it to
// 0 itself.
int g_loopCalls = 0;
int loopAction(int eventId) {
    (void)eventId;
    std::lock_guard<std::mutex> guard(g_calls.lock);
    ++g_loopCalls;
    return 0;
}

// Reads the count under the lock that loopAction holds while it increments.
int loopCalls() {
    std::lock_guard<std::mutex> guard(g_calls.lock);
    return g_loopCalls;
}

// An immediate transition that stays in its state while its filter still matches would be taken
// again and again for one event: the chain stops after it, with a log line. Found by the event
// look-up, it is taken once and not chained to itself.
TEST_F(DmaEngine, ImmediateTransitionThatStaysIsTakenOnce) {
    // Written without the lock, which works because the queue thread hasn't been started yet.
    g_loopCalls = 0;
    var(V_INT, DMA_Declare_gotoSetVarInt(0));
    ASSERT_EQ(DMA_Declare_addTransition(
                  sm_, DMA_Declare_transState("Idle"), DMA_Declare_transEvent(EV_GO),
                  DMA_Declare_transGo(0, DMA_Declare_gotoState("Loop"), DMA_Declare_goto_listEnd()),
                  DMA_Declare_listEnd()),
              0);
    // No event makes the transition immediate, and no gotoState keeps the machine in Loop. Nothing
    // changes V_INT, so the filter still matches after every run.
    ASSERT_EQ(
        DMA_Declare_addTransition(
            sm_, DMA_Declare_transState("Loop"), DMA_Declare_transIfVar(V_INT, 0),
            DMA_Declare_transAction(DMA_ACTION(loopAction), "loop", DMA_Declare_gotoSetVarNone()),
            DMA_Declare_transGo(0, DMA_Declare_goto_listEnd()), DMA_Declare_listEnd()),
        0);
    addSm();
    queue_.start();

    ASSERT_EQ(post(EV_GO), 0);
    // No probe transition is declared here, so the end of handling is read from the log instead of
    // through settle().
    ASSERT_TRUE(waitFor([&] {
        return log_.contains("Finished handling event DMA_MSG_NET_NIA(0x406)");
    })) << log_.dump();
    // EV_GO moves Idle to Loop, the immediate transition runs once, and the chain stops as the
    // state is still Loop.
    EXPECT_EQ(loopCalls(), 1);
    EXPECT_TRUE(
        log_.contains("Immediate transition 1 left the state unchanged, stopping the "
                      "chain. BAD state machine definition (SM: TEST, state: Loop)"))
        << log_.dump();

    // Here just an event that no transition names: the look-up in Loop finds the immediate
    // transition instead.
    ASSERT_EQ(post(EV_PROBE), 0);
    ASSERT_TRUE(
        waitFor([&] { return log_.contains("Finished handling event DMA_MSG_NET_WIFI(0x405)"); }));
    // The total over both events: one call in the chain after EV_GO and one from the look-up for
    // this event.
    EXPECT_EQ(loopCalls(), 2);
    EXPECT_TRUE(
        log_.contains("Found an immediate transition when looking for transition. BAD "
                      "state machine definition. Event received=0x405 Transition 1  (SM: "
                      "TEST, state: Loop)"));
    EXPECT_TRUE(
        log_.contains("Immediate transition 1 would run again for event "
                      "DMA_MSG_NET_WIFI(0x405), stopping the chain"));
}

// Two immediate transitions that send the machine back and forth: each runs once for the event,
// and the chain stops where the first would run a second time.
TEST_F(DmaEngine, ImmediateCycleIsStopped) {
    g_loopCalls = 0;
    ASSERT_EQ(DMA_Declare_addTransition(
                  sm_, DMA_Declare_transState("Idle"), DMA_Declare_transEvent(EV_GO),
                  DMA_Declare_transGo(0, DMA_Declare_gotoState("P"), DMA_Declare_goto_listEnd()),
                  DMA_Declare_listEnd()),
              0);
    // With neither an event nor a filter, the transitions of P and Q match as soon as their state
    // is entered, so each one leads straight into the other.
    ASSERT_EQ(
        DMA_Declare_addTransition(
            sm_, DMA_Declare_transState("P"),
            DMA_Declare_transAction(DMA_ACTION(loopAction), "p", DMA_Declare_gotoSetVarNone()),
            DMA_Declare_transGo(0, DMA_Declare_gotoState("Q"), DMA_Declare_goto_listEnd()),
            DMA_Declare_listEnd()),
        0);
    ASSERT_EQ(
        DMA_Declare_addTransition(
            sm_, DMA_Declare_transState("Q"),
            DMA_Declare_transAction(DMA_ACTION(loopAction), "q", DMA_Declare_gotoSetVarNone()),
            DMA_Declare_transGo(0, DMA_Declare_gotoState("P"), DMA_Declare_goto_listEnd()),
            DMA_Declare_listEnd()),
        0);
    addSm();
    queue_.start();

    ASSERT_EQ(post(EV_GO), 0);
    ASSERT_TRUE(waitFor([&] {
        return log_.contains("Finished handling event DMA_MSG_NET_NIA(0x406)");
    })) << log_.dump();
    // The path is Idle to P, p runs, to Q, q runs, back to P, stop. That makes two calls, and the
    // machine is left in P, as the state in the log line shows.
    EXPECT_EQ(loopCalls(), 2);
    EXPECT_TRUE(
        log_.contains("Immediate transition 1 would run again for event "
                      "DMA_MSG_NET_NIA(0x406), stopping the chain. BAD state machine "
                      "definition (SM: TEST, state: P)"))
        << log_.dump();
}

// A timeout action returning 0 makes the timeout due in one second; the timeout event takes the
// machine on. Leaving a state early removes its timeout and cancels the external timer.
TEST_F(DmaEngine, TimeoutsAndExternalTimer) {
    // A TempVar: the return to the initial state leaves it alone.
    var(V_INT, DMA_Declare_gotoSetVarInt(0), TempVar);
    probe(DMA_intList(0, V_INT, 0));
    ASSERT_EQ(
        DMA_Declare_addTransition(
            sm_, DMA_Declare_transState("Idle"), DMA_Declare_transEvent(EV_GO),
            DMA_Declare_transGo(0, DMA_Declare_gotoState("Timed"), DMA_Declare_goto_listEnd()),
            DMA_Declare_listEnd()),
        0);
    // The timeout function gets one word, 0. The log reports it as a timeout in 0 seconds, while
    // the time it configures is one second ahead.
    ASSERT_EQ(DMA_Declare_setStateTimeout(
                  sm_, "Timed", "defaultTimeout", DMA_ACTION(DMA_Declare_defaultTimeoutFunc),
                  DMA_Declare_gotoSetVarInt(0), DMA_Declare_gotoSetVarNone()),
              0);
    // The flag on the state makes leaving it send DMA_MSG_INT_CANCEL_TIMER to the sink, whether
    // the timeout or another event causes the exit.
    ASSERT_EQ(DMA_Declare_setStateFlag(sm_, "Timed", ExtTimer), 0);
    // The timeout arrives as an ordinary event and needs a transition like one. V_INT counts how
    // many have fired.
    ASSERT_EQ(DMA_Declare_addTransition(
                  sm_, DMA_Declare_transState("Timed"), DMA_Declare_transEvent(DMA_MSG_INT_TIMEOUT),
                  DMA_Declare_transGo(0, DMA_Declare_gotoState("Idle"),
                                      DMA_Declare_gotoAddVar(V_INT, DMA_Declare_gotoSetVarInt(1)),
                                      DMA_Declare_goto_listEnd()),
                  DMA_Declare_listEnd()),
              0);
    // The early way out; it doesn't touch V_INT, so the count still stands for timeouts alone.
    ASSERT_EQ(DMA_Declare_addTransition(
                  sm_, DMA_Declare_transState("Timed"), DMA_Declare_transEvent(EV_BACK),
                  DMA_Declare_transGo(0, DMA_Declare_gotoState("Idle"), DMA_Declare_goto_listEnd()),
                  DMA_Declare_listEnd()),
              0);
    addSm();
    queue_.start();

    // The second in which the engine sets the timeout isn't known, so the clock is read on both
    // sides of the run to bound it.
    time_t before = time(nullptr);
    ASSERT_EQ(post(EV_GO), 0);
    // Probes are answered in Timed as well and don't leave it, so polling doesn't disturb the
    // pending timeout.
    ASSERT_TRUE(waitFor([&] { return intOf(probeNow(), V_INT) == 1; }, 5000)) << log_.dump();
    time_t after = time(nullptr);
    EXPECT_TRUE(log_.contains("Executing timeout action: defaultTimeout (SM: TEST, state: Timed)"));
    EXPECT_TRUE(log_.contains("Adding timeout in 0 seconds (SM: TEST, state: Timed)"));
    bool dueInOne = false;
    // Tries each second of the interval as the moment the timeout was set. If before is 100 and
    // after is 102, the due times tried are 101, 102 and 103, and one must be in the log.
    for (time_t t = before; t <= after; ++t) {
        char text[32];
        time_t due = t + 1;
        ASSERT_NE(ctime_r(&due, text), nullptr);
        // ctime_r ends its text with a newline, which is cut off before the text is searched for
        // in the log.
        text[strlen(text) - 1] = '\0';
        dueInOne = dueInOne || log_.contains(std::string("Timeout configured for ") + text);
    }
    EXPECT_TRUE(dueInOne) << log_.dump();
    EXPECT_TRUE(log_.contains("Posting timeout event, now is"));
    EXPECT_TRUE(log_.contains("No more timeout events"));
    // The timeout's transition left the ExtTimer state: the cancel reached the sink.
    EXPECT_EQ(Sink::get().withId(DMA_MSG_INT_CANCEL_TIMER).size(), 1u);

    // Leave before the timeout: it is removed and never fires.
    log_.clear();
    // Posted back to back, so EV_BACK is handled well within the second that the timeout needs.
    ASSERT_EQ(post(EV_GO), 0);
    ASSERT_EQ(post(EV_BACK), 0);
    settle();
    EXPECT_TRUE(log_.contains("Removing timeout (SM: TEST, state: Timed)")) << log_.dump();
    EXPECT_TRUE(log_.contains("Sending extended timer cancel event (SM: TEST, state: Timed)"));
    // The sink isn't emptied between the two parts, so the first cancel is still counted.
    EXPECT_EQ(Sink::get().withId(DMA_MSG_INT_CANCEL_TIMER).size(), 2u);
    // Waits beyond the one second after which the removed timeout would have been due. V_INT still
    // at 1 then shows that it didn't fire.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    EXPECT_EQ(intOf(probeNow(), V_INT), 1);
}

// UI and send events carry the referenced variables (in reverse list order); a reference that
// finds nothing is left out.
TEST_F(DmaEngine, SendAndUiEvents) {
    var(V_INT, DMA_Declare_gotoSetVarInt(5));
    var(V_STR, DMA_Declare_gotoSetVarStr("text"));
    probe(DMA_intList(0, V_INT, 0));
    // V_OTHER is neither declared in the machine nor sent with EV_GO, so it is the reference that
    // finds nothing. The last argument of gotoEvent picks the way: 1 to the sink, 0 to the queue.
    ASSERT_EQ(DMA_Declare_addTransition(
                  sm_, DMA_Declare_transEvent(EV_GO),
                  DMA_Declare_transGo(
                      0, DMA_Declare_gotoEvent(EV_UI, DMA_intList(0, V_INT, V_STR, V_OTHER, 0), 1),
                      DMA_Declare_gotoEvent(EV_SEND, DMA_intList(0, V_STR, 0), 0),
                      DMA_Declare_goto_listEnd()),
                  DMA_Declare_listEnd()),
              0);
    // The sent event comes back to the machine: it copies the string into a UI event of its own.
    ASSERT_EQ(
        DMA_Declare_addTransition(
            sm_, DMA_Declare_transEvent(EV_SEND),
            DMA_Declare_transGo(0, DMA_Declare_gotoEvent(EV_SEND, DMA_intList(0, V_STR, 0), 1),
                                DMA_Declare_goto_listEnd()),
            DMA_Declare_listEnd()),
        0);
    addSm();
    queue_.start();
    ASSERT_EQ(post(EV_GO), 0);
    // This is the end of the path: EV_GO sends the UI event and queues EV_SEND, whose own
    // transition then reports to the sink. Once it is there, the earlier UI event is there too.
    ASSERT_TRUE(waitFor([] { return Sink::get().withId(EV_SEND).size() == 1; }));
    auto ui = Sink::get().withId(EV_UI);
    ASSERT_EQ(ui.size(), 1u);
    // Three ids were listed; V_OTHER is left out without stopping the event.
    ASSERT_EQ(ui[0].values.size(), 2u);
    // The list was V_INT, V_STR, and the values come out as V_STR, V_INT. The numbers in the log
    // lines below follow that order.
    EXPECT_EQ(ui[0].values[0].id, V_STR);
    EXPECT_EQ(ui[0].values[0].text, "text");
    EXPECT_EQ(ui[0].values[1].id, V_INT);
    EXPECT_EQ(ui[0].values[1].integer, 5);
    EXPECT_EQ(Sink::get().withId(EV_SEND)[0].find(V_STR)->text, "text");
    EXPECT_TRUE(log_.contains("posting UI Event 0x80c (SM: TEST, state: Idle)")) << log_.dump();
    EXPECT_TRUE(log_.contains("Event name=DMA_MSG_UI_ALERT, id=0x80c, variables:"));
    EXPECT_TRUE(log_.contains("int variable(#2): DMA_VAR_DP_SIZE=5"));
    EXPECT_TRUE(log_.contains("str variable(#1): DMA_VAR_NIA_MSG=text"));
    EXPECT_TRUE(log_.contains("posting Event 0x40a (SM: TEST, state: Idle)"));
    EXPECT_TRUE(log_.contains("'TEST' Posted event DMA_MSG_NET_NOTIFICATION(0x40a)"));
}

// A synchronous poster blocks until a machine has handled the end event; one posted by the queue
// thread itself is queued without waiting.
TEST_F(DmaEngine, SynchronousPosts) {
    // The pair is registered before anything is posted. From then on posting the start event
    // blocks the caller until the end event has been handled.
    ASSERT_EQ(DMA_addSyncEvents(EV_SYNC_START, EV_SYNC_END), 0);
    // An id that is already in a pair is refused with -2, whether the repeated one is the start
    // or, as in the next call, the end.
    EXPECT_EQ(DMA_addSyncEvents(EV_SYNC_START, EV_GO), -2);
    EXPECT_EQ(DMA_addSyncEvents(EV_GO, EV_SYNC_END), -2);
    EXPECT_TRUE(log_.contains("Adds sync events #0, start:0xa01, end:0xa02"));
    var(V_INT, DMA_Declare_gotoSetVarInt(0));
    probe(DMA_intList(0, V_INT, 0));
    // The machine answers the start event by queuing the end event, so the poster's release takes
    // two events.
    ASSERT_EQ(DMA_Declare_addTransition(
                  sm_, DMA_Declare_transEvent(EV_SYNC_START),
                  DMA_Declare_transGo(0, DMA_Declare_gotoEvent(EV_SYNC_END, nullptr, 0),
                                      DMA_Declare_goto_listEnd()),
                  DMA_Declare_listEnd()),
              0);
    // holdAction keeps the end event unfinished as long as the test wants, and V_INT counts the
    // end events that were completed.
    ASSERT_EQ(
        DMA_Declare_addTransition(
            sm_, DMA_Declare_transEvent(EV_SYNC_END),
            DMA_Declare_transAction(DMA_ACTION(holdAction), "hold", DMA_Declare_gotoSetVarNone()),
            DMA_Declare_transGo(0, DMA_Declare_gotoAddVar(V_INT, DMA_Declare_gotoSetVarInt(1)),
                                DMA_Declare_goto_listEnd()),
            DMA_Declare_listEnd()),
        0);
    ASSERT_EQ(DMA_Declare_addTransition(
                  sm_, DMA_Declare_transEvent(EV_SELF),
                  DMA_Declare_transAction(DMA_ACTION(postSyncStart), "postSyncStart",
                                          DMA_Declare_gotoSetVarNone()),
                  DMA_Declare_transGo(0, DMA_Declare_goto_listEnd()), DMA_Declare_listEnd()),
              0);
    addSm();
    queue_.start();

    // Both flags are set before the poster exists, so the wait below can't be satisfied by a value
    // from earlier.
    g_inEnd = false;
    g_holdEnd = true;
    std::atomic<bool> returned{false};
    // A separate thread, because the test thread must stay free to release the hold while this
    // post is blocked.
    std::thread poster([&] {
        EXPECT_EQ(post(EV_SYNC_START), 0);
        returned = true;
    });
    ASSERT_TRUE(waitFor([] { return g_inEnd.load(); }));
    // The end event is being handled but not finished. The pause gives a poster released too early
    // time to set the flag.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(returned.load());
    g_holdEnd = false;
    ASSERT_TRUE(waitFor([&] { return returned.load(); }, 5000));
    poster.join();
    EXPECT_TRUE(log_.contains("'' Posted synchronized event DMA_MSG_IPL_REQUEST(0xa01)"));
    EXPECT_TRUE(log_.contains("The synchronized event posted, blocking the thread"));
    EXPECT_TRUE(log_.contains("received sync end event DMA_MSG_IPL_RESPONSE(0xa02)"));
    EXPECT_TRUE(log_.contains("Finished blocking the event post, resuming..."));
    // Shows that the poster was woken by the end event and not by running out of time.
    EXPECT_FALSE(log_.contains("Timeout waiting for sync signal"));

    // From the queue thread: no wait, and the end event is handled right after.
    log_.clear();
    // g_holdEnd is false by now, so this time holdAction returns at once.
    g_inEnd = false;
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(post(EV_SELF), 0);
    // 2 is one completed end event from each half of the test. It is polled because the start and
    // end events are queued after EV_SELF, and probes can get in between.
    ASSERT_TRUE(waitFor([&] { return intOf(probeNow(), V_INT) == 2; }, 5000));
    // A queue thread that waited for itself couldn't handle the end event, so the wait would last
    // until its own time limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(log_.contains("posted by the queue thread, not blocking")) << log_.dump();
    // No poster is blocked in this half, so the end event has nobody to release and the engine
    // logs that instead.
    EXPECT_TRUE(log_.contains("can't process sync end for DMA_MSG_IPL_RESPONSE(0xa02)"));
}

TEST_F(DmaEngine, SyncSlotsRunOut) {
    // The ids differ in each round, so no call is refused as a duplicate and the table fills up.
    // They stay below 0x2100 and 0x3100 as long as there are at most 256 slots.
    for (int i = 0; i < DMA_SYNC_SLOTS; ++i) {
        EXPECT_EQ(DMA_addSyncEvents(0x2000 + i, 0x3000 + i), 0);
    }
    // A full table gives -1, distinct from the -2 for an id already in use.
    EXPECT_EQ(DMA_addSyncEvents(0x2100, 0x3100), -1);
    EXPECT_TRUE(log_.contains("No space to add additional sync events 0x2100/0x3100"));
}

TEST_F(DmaEngine, PostsBeforeStartAndAfterEndAreRefused) {
    // Undoes what SetUp did, to get an engine that isn't initialised.
    DMA_freeSmDeclaration(sm_);
    sm_ = nullptr;
    DMA_term();
    EXPECT_EQ(post(EV_GO, DMA_allocVarStr(V_STR, "freed")), -1);
    EXPECT_TRUE(
        log_.contains("Trying to post event DMA_MSG_NET_NIA(0x406) before starting the "
                      "queue"));
    // Starts the engine again so that the DMA_term in TearDown has something to end.
    ASSERT_EQ(DMA_init(&Sink::receive, DmaVarNameTable, DmaEventNameTable), 0);
}

// A stop that comes before the loop has started still ends it; queued events are handled first.
TEST_F(DmaEngine, StopBeforeTheLoopRunsEndsIt) {
    // The empty list makes the answer carry no variables; this test just counts the answers.
    probe(DMA_intList(0, 0));
    addSm();
    // The order is the point: the event is queued, then the stop is requested, and only afterwards
    // does a loop run.
    ASSERT_EQ(post(EV_PROBE), 0);
    DMA_stop();
    // The loop is run directly instead of through queue_. If the earlier stop were forgotten,
    // runQueue() wouldn't return and the join would hang.
    std::thread loop([] { EXPECT_EQ(runQueue(), 0); });
    loop.join();
    // The probe queued ahead of the stop was still answered.
    EXPECT_EQ(Sink::get().withId(EV_PROBE).size(), 1u);
}

TEST_F(DmaEngine, AddingTwiceAndMissingInitialState) {
    // Declared first, as inState() at the end expects the probe to be global transition 1.
    probe(DMA_intList(0, 0));
    // Start appears only as a target here, so the machine has no transitions for its initial
    // state.
    ASSERT_EQ(
        DMA_Declare_addTransition(
            sm_, DMA_Declare_transState("Other"), DMA_Declare_transEvent(EV_GO),
            DMA_Declare_transGo(0, DMA_Declare_gotoState("Start"), DMA_Declare_goto_listEnd()),
            DMA_Declare_listEnd()),
        0);
    // Called directly because addSm() would free the declaration, which is still needed for the
    // second attempt.
    ASSERT_EQ(DMA_addSM(sm_, "Start"), 0);
    EXPECT_TRUE(
        log_.contains("The initial state to Start doesn't have transition, adding an "
                      "empty run state"));
    EXPECT_TRUE(log_.contains("Setting initial state to Start(1) (SM: TEST, state: Start)"));
    // Refused by name with -1. The machine added first is unaffected, as the probe below shows by
    // finding it in Start.
    EXPECT_EQ(DMA_addSM(sm_, "Start"), -1);
    EXPECT_TRUE(log_.contains("Adding SM TEST while SM with the same name already exists"));
    DMA_freeSmDeclaration(sm_);
    sm_ = nullptr;
    queue_.start();
    EXPECT_TRUE(inState("Start"));
}

// An action code without a matching result still counts as handled and changes nothing.
TEST_F(DmaEngine, CodeWithoutResult) {
    var(V_INT, DMA_Declare_gotoSetVarInt(0));
    probe(DMA_intList(0, V_INT, 0));
    // The action returns 3 while the only result is for 1, so no update is applied and V_INT keeps
    // its 0.
    ASSERT_EQ(
        DMA_Declare_addTransition(
            sm_, DMA_Declare_transEvent(EV_GO),
            DMA_Declare_transAction(DMA_ACTION(returnParam), "ret", DMA_Declare_gotoSetVarInt(3),
                                    DMA_Declare_gotoSetVarNone()),
            DMA_Declare_transGo(1, DMA_Declare_gotoVar(V_INT, DMA_Declare_gotoSetVarInt(1)),
                                DMA_Declare_goto_listEnd()),
            DMA_Declare_listEnd()),
        0);
    addSm();
    queue_.start();
    ASSERT_EQ(post(EV_GO), 0);
    EXPECT_EQ(intOf(probeNow(), V_INT), 0);
    EXPECT_TRUE(
        log_.contains("No transition for event DMA_MSG_NET_NIA(0x406), with return code 3"));
    EXPECT_TRUE(log_.contains("--------- Finished handling event DMA_MSG_NET_NIA(0x406)"));
}

TEST(DmaQueue, FifoCallbackAndRelease) {
    // Static because the callbacks are lambdas without captures, which can't reach ordinary
    // locals.
    static int firstEntries = 0;
    static int freed = 0;
    // Statics keep their values when the test is repeated in one process, so they are set again on
    // each run.
    firstEntries = 0;
    freed = 0;
    DMA_Queue *queue = DMA_Queue_init();
    ASSERT_NE(queue, nullptr);
    // Called when an entry goes into an empty queue: once for a and b together, and again for c
    // after the queue has been drained.
    DMA_Queue_setCallbackOnFirstEntry(queue, [] { ++firstEntries; });
    EXPECT_TRUE(DMA_Queue_isEmpty(queue));
    EXPECT_EQ(DMA_Queue_dequeue(queue), nullptr);
    int a = 1, b = 2, c = 3;
    // Counts and frees nothing, since the entries are addresses of locals.
    auto release = [](void *) { ++freed; };
    ASSERT_EQ(DMA_Queue_enqueue(queue, &a, release), 0);
    ASSERT_EQ(DMA_Queue_enqueue(queue, &b, release), 0);
    EXPECT_EQ(firstEntries, 1);
    // Entries come out in the order they went in, and taking one out doesn't call its release
    // function: the caller has it from here on.
    EXPECT_EQ(DMA_Queue_dequeue(queue), &a);
    EXPECT_EQ(DMA_Queue_dequeue(queue), &b);
    EXPECT_TRUE(DMA_Queue_isEmpty(queue));
    ASSERT_EQ(DMA_Queue_enqueue(queue, &c, release), 0);
    ASSERT_EQ(DMA_Queue_enqueue(queue, &a, release), 0);
    EXPECT_EQ(firstEntries, 2);
    DMA_Queue_unInit(queue);
    // Of four entries, two were dequeued; the release function ran just for c and the second a,
    // which were still queued.
    EXPECT_EQ(freed, 2);
}

TEST(DmaLock, NullLockAndTimedWait) {
    // Each of the five calls reports a null lock with -1 instead of using it.
    EXPECT_EQ(dma_sm_lock(nullptr), -1);
    EXPECT_EQ(dm_sm_unlock(nullptr), -1);
    EXPECT_EQ(dma_sm_wait(nullptr), -1);
    EXPECT_EQ(dma_sm_signal(nullptr), -1);
    EXPECT_EQ(dma_sm_timedwait(nullptr, nullptr), -1);
    DMA_Lock *lock = dma_sm_lockInit();
    ASSERT_NE(lock, nullptr);
    // The lock must be held before waiting on it, as with a POSIX condition variable.
    ASSERT_EQ(dma_sm_lock(lock), 0);
    // An absolute time, one second after the epoch, so the deadline has long passed and the wait
    // returns without delay.
    struct timespec past = {1, 0};
    EXPECT_EQ(dma_sm_timedwait(lock, &past), ETIMEDOUT);
    // The wait takes the lock again before it returns, even on a timeout, so the caller still has
    // to unlock it.
    EXPECT_EQ(dm_sm_unlock(lock), 0);
    dma_sm_lockUninit(lock);
}

}  // namespace
