// Tests of the lock-and-wipe application's state machine, driven step by step on the test thread.
// The machine's neighbours are replaced in this program by recording stand-ins (they interpose
// the library's own): posting, the Java service's presence and package name, engine start-up,
// the engine's notification trigger and proceed calls, and the Java wipe-service calls. So each
// test sees exactly what one step posted, started or called.
#include <android/log.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "dm/eraseagent/app_bridge.h"
#include "dm/eraseagent/app_sm.h"
#include "dm/sdk/source/platform/qxa_pl.h"
#include "tests/dm/eraseagent/app/app_push.h"
#include "tests/support/log_capture.h"
#include "tests/dm/support/engine_codes.h"

namespace {

using namespace tavi::test::dm::codes;

struct Posted {
    int32_t event;
    uintptr_t data;
};

struct Recorded {
    std::vector<Posted> posted;
    std::vector<std::string> calls;  // neighbour calls in order
    // Copies of the bytes, so a test can compare them after the step, whatever has become of the
    // caller's buffer.
    std::vector<std::vector<uint8_t>> triggered;
    QXA_NIACallback triggerCallback = nullptr;
    uint16_t triggerResult = 0;
    int32_t serviceKnown = 0;
    int32_t initResult = 0;
    std::string initRoot;
    uint16_t (*initBefore)(void) = nullptr;
    uint16_t (*initAfter)(void) = nullptr;
};

Recorded g_rec;

}  // namespace

// ---- Stand-ins of the machine's neighbours -----------------------------------------------------
// Exported from the program (which builds with hidden visibility), so that they take the place of
// the library's definitions.

#pragma GCC visibility push(default)
extern "C" {

// Only records, never dispatches. An event the machine posts again therefore cannot loop; a test
// that wants the next step calls sm_app itself.
void sm(int32_t event, uintptr_t data) { g_rec.posted.push_back({event, data}); }

int32_t jni_get_serviceObj(void) { return g_rec.serviceKnown; }

// Part of the path where the machine looks for its files. The temporary tree test spells out the
// same name, so change both together.
const char *jni_get_pkg_name(void) { return "com.example.law"; }

// Stores the two callbacks without running them, so no engine code is reached. A null root is kept
// as "" because a std::string must not be built from a null pointer.
int32_t qxa_init(const char *root, uint16_t (*before)(void), uint16_t (*after)(void)) {
    g_rec.calls.push_back("qxa_init");
    g_rec.initRoot = root != nullptr ? root : "";
    g_rec.initBefore = before;
    g_rec.initAfter = after;
    return g_rec.initResult;
}

// A non-null context is recorded under another text, so any test comparing calls with "trigger"
// fails if the machine starts to pass one. The callback is kept but not called; nia_callback has
// its own test.
uint16_t QXA_triggerNIADMSession(const uint8_t *message, uint32_t length, QXA_NIACallback callback,
                                 QXA_SessionContext *context) {
    g_rec.calls.push_back(context == nullptr ? "trigger" : "trigger with context");
    g_rec.triggered.emplace_back(message, message + length);
    g_rec.triggerCallback = callback;
    return g_rec.triggerResult;
}

uint16_t QXA_notifyNIASessionProceed(void) {
    g_rec.calls.push_back("proceed");
    return 0;
}

uint16_t qxa_auto_cancel_session(void) {
    g_rec.calls.push_back("auto_cancel");
    return 0;
}

// These three share the calls list with the others, so a comparison also proves order: the wake
// lock is released before the stored notification is executed.
void release_wake_lock(void) { g_rec.calls.push_back("releaseWakeLock"); }
void execute_stored_nia(void) { g_rec.calls.push_back("executeStoredNIA"); }
void can_not_handle_current_nia(void) { g_rec.calls.push_back("canNotHandleCurrentNIA"); }

}  // extern "C"
#pragma GCC visibility pop

namespace {

using law_app_test::acceptedHeader;
using law_app_test::package;
using law_app_test::wspPush;

// Each test sets a state, feeds events straight to sm_app and then reads g_rec, the state and the
// log. The state is kept in the library and not in the fixture, so it survives from one test to
// the next unless it is set.
class AppSm : public ::testing::Test {
  protected:
    void SetUp() override {
        g_rec = Recorded{};
        // No pause before an event is posted again, which keeps the tests of waiting events quick.
        sm_app_set_retry_wait(0);
        set_state(STATE_INIT);
        dataRoot_ =
            std::string(getenv("TAVI_TEST_TMPDIR") != nullptr ? getenv("TAVI_TEST_TMPDIR") : ".");
        // The machine reads its data root from here, so a file the test makes under dataRoot_ is
        // the one the machine finds. Without TAVI_TEST_TMPDIR this is the current directory.
        setenv("TAVI_ERASEAGENT_DATA_ROOT", dataRoot_.c_str(), 1);
    }
    void TearDown() override {
        // Frees what the machine gave back by posting it again. The event has to be passed along
        // because it tells whether data is a block: the 7 posted with EVENT_BOOT is a plain
        // number.
        for (const Posted &p : g_rec.posted) app_event_data_free(p.event, p.data);
        g_rec.posted.clear();
    }

    // Runs one push through the machine (the record goes to the machine, as the dispatcher does).
    void push(const std::vector<uint8_t> &bytes) {
        // An empty vector may give a null pointer here, which is accepted with length 0 and makes
        // a record without bytes.
        AppPushRecord *record =
            app_push_record_new(bytes.data(), static_cast<int32_t>(bytes.size()));
        // A failure leaves only push(); the calling test goes on.
        ASSERT_NE(record, nullptr);
        // From here the record is the machine's: it must be neither read nor freed by the test.
        sm_app(EVENT_INCOMING_WAPPUSH, reinterpret_cast<uintptr_t>(record));
    }

    // Comes from QXA_PL_malloc because the machine frees it. The content is left unset, so no
    // check may depend on it.
    uintptr_t sessionRecord() { return reinterpret_cast<uintptr_t>(QXA_PL_malloc(16)); }

    std::string dataRoot_;
    // Captures from the fixture's construction on, so lines logged during SetUp would be counted
    // too by the tests that compare whole lists.
    tavi::test::LogCapture log_;
};

// ---- Push acceptance ----------------------------------------------------------------------------

struct PushCase {
    const char *name;
    std::vector<uint8_t> push;
    bool accepted;
    // Null for accepted cases, whose branch does not read it.
    const char *logged;  // an error line the refusal writes
};

TEST_F(AppSm, PushAcceptanceChecksHeaderLengthAndFormat) {
    // The two bodies lie on either side of the length limit: 24 bytes are refused, 25 are enough.
    std::vector<uint8_t> exactly24 = package();
    exactly24.resize(24);
    std::vector<uint8_t> exactly25 = package();
    exactly25.resize(25);
    // The first ten header bits are the version, the next two the user-interaction mode, the next
    // one the initiator. 02 C8 gives 0000001011, 00, 1: version 11, mode 0, server. D8 changes the
    // mode to 01, E8 to 10, C0 clears the initiator, and 03 08 gives 0000001100, version 12.
    const std::vector<PushCase> cases = {
        {"02 C8 00 00 00", wspPush(package()), true, nullptr},
        {"25-byte body", wspPush(exactly25), true, nullptr},
        {"user-interaction mode 1 (02 D8)", wspPush(package({0x02, 0xD8, 0, 0, 0})), false,
         "Bad format of NIA message"},
        {"user-interaction mode 2 (02 E8)", wspPush(package({0x02, 0xE8, 0, 0, 0})), false,
         "Bad format of NIA message"},
        {"version 12 (03 08)", wspPush(package({0x03, 0x08, 0, 0, 0})), false,
         "Bad format of NIA message"},
        {"client initiator (02 C0)", wspPush(package({0x02, 0xC0, 0, 0, 0})), false,
         "Bad format of NIA message"},
        {"a reserved bit set", wspPush(package({0x02, 0xC8, 0, 0, 1})), false,
         "Bad format of NIA message"},
        {"24-byte body", wspPush(exactly24), false, "Bad notification length 24"},
        {"WSP garbage", {0x01, 0x07, 0x03, 0xC4, 0xAF, 0x87, 0x00}, false, "parsing WSP"},
        {"headers past the end", {0x01, 0x06, 0x7F, 0xC4}, false, "parsing WSP"},
        {"0 bytes", {}, false, "parsing WSP"},
    };
    for (const PushCase &c : cases) {
        SCOPED_TRACE(c.name);
        // All three resets are needed for each case: an accepted push leaves
        // STATE_WAPPUSH_RECEIVED behind, and an error line from an earlier case would satisfy the
        // log check of a later one.
        g_rec = Recorded{};
        log_.clear();
        set_state(STATE_INIT);
        push(c.push);
        if (c.accepted) {
            EXPECT_EQ(get_state(), STATE_WAPPUSH_RECEIVED);
            // Stops before element 0 is read. The 6 bytes skipped below are the WSP part that
            // wspPush puts in front of the package.
            ASSERT_EQ(g_rec.triggered.size(), 1u);
            // The engine gets the notification package alone, with the machine's callback and no
            // session context.
            EXPECT_EQ(g_rec.triggered[0], std::vector<uint8_t>(c.push.begin() + 6, c.push.end()));
            EXPECT_EQ(g_rec.triggerCallback, &nia_callback);
            EXPECT_EQ(g_rec.calls, std::vector<std::string>{"trigger"});
        } else {
            EXPECT_EQ(get_state(), STATE_INIT);
            EXPECT_TRUE(g_rec.triggered.empty());
            EXPECT_TRUE(log_.contains(c.logged)) << log_.dump();
        }
        // Neither outcome posts anything: a refused push is dropped, not tried again.
        EXPECT_TRUE(g_rec.posted.empty());
    }
}

TEST_F(AppSm, ShortBodyLogsLengthThenFormat) {
    std::vector<uint8_t> body = package();
    body.resize(10);
    push(wspPush(body));
    // Only error lines are collected, since the step's own information line would break the exact
    // comparison. That comparison also fixes the order: length first, then format.
    std::vector<std::string> errors;
    for (const auto &line : log_.lines()) {
        if (line.prio == ANDROID_LOG_ERROR) errors.push_back(line.text);
    }
    EXPECT_EQ(errors, (std::vector<std::string>{"Bad notification length 10",
                                                "Bad format of NIA message"}));
}

TEST_F(AppSm, RefusedTriggerLeavesTheState) {
    // Any non-zero result would do. It is logged in hexadecimal without a prefix, hence the "6211"
    // below.
    g_rec.triggerResult = 0x6211;
    push(wspPush(package()));
    EXPECT_EQ(get_state(), STATE_INIT);
    EXPECT_TRUE(log_.contains("qxa_trigger_nia() returned 6211")) << log_.dump();
}

TEST_F(AppSm, PushDuringSessionIsRefusedThroughJava) {
    set_state(STATE_START_DM);
    push(wspPush(package()));
    EXPECT_EQ(get_state(), STATE_START_DM);
    EXPECT_EQ(g_rec.calls, std::vector<std::string>{"canNotHandleCurrentNIA"});
    EXPECT_TRUE(g_rec.triggered.empty());
}

TEST_F(AppSm, PushBeforeStartUpWaitsAndIsPostedAgainWithItsRecord) {
    set_state(STATE_UNLOADED);
    // The temporary vector lives until the end of this statement, which is enough because the
    // record copies the bytes. The 36 must not exceed the vector's size.
    AppPushRecord *record = app_push_record_new(wspPush(package()).data(), 36);
    ASSERT_NE(record, nullptr);
    sm_app(EVENT_INCOMING_WAPPUSH, reinterpret_cast<uintptr_t>(record));
    ASSERT_EQ(g_rec.posted.size(), 1u);
    EXPECT_EQ(g_rec.posted[0].event, EVENT_INCOMING_WAPPUSH);
    // The very same pointer, not a copy: ownership travels with the posted event, so the machine
    // must not free the record on this path. TearDown does.
    EXPECT_EQ(g_rec.posted[0].data, reinterpret_cast<uintptr_t>(record));
    EXPECT_TRUE(g_rec.triggered.empty());
    EXPECT_EQ(get_state(), STATE_UNLOADED);
}

TEST_F(AppSm, PushWhileOneIsPendingIsCheckedAgain) {
    set_state(STATE_WAPPUSH_RECEIVED);
    push(wspPush(package()));
    // A pending push does not block the next one; only a running session sends it to
    // canNotHandleCurrentNIA.
    EXPECT_EQ(g_rec.triggered.size(), 1u);
    EXPECT_EQ(get_state(), STATE_WAPPUSH_RECEIVED);
}

TEST_F(AppSm, EmptyTemporaryTreeIsRemovedBeforeAPushNonEmptyKept) {
    const std::string dir = dataRoot_ + "/com.example.law/files";
    ASSERT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
    const std::string temp = dir + "/tree_new.xml";
    // Opening and closing the stream leaves a file of zero bytes.
    std::ofstream(temp).close();
    push(wspPush(package()));
    EXPECT_NE(access(temp.c_str(), F_OK), 0) << "an empty temporary tree stays";

    std::ofstream(temp) << "<tdmtree>";
    // The accepted push above moved the state, so it is set back for the second half.
    set_state(STATE_INIT);
    push({});  // even a push that fails its checks clears only an empty file
    EXPECT_EQ(access(temp.c_str(), F_OK), 0) << "a temporary tree with content was removed";
    // The data root may be shared with other tests, so the file is not left behind.
    unlink(temp.c_str());
}

// ---- Other transitions ------------------------------------------------------------------------

TEST_F(AppSm, LoadedWaitsForTheServiceThenStartsTheEngine) {
    set_state(STATE_UNLOADED);
    sm_app(EVENT_LOADED, 0);
    EXPECT_TRUE(log_.contains("Waiting for DmcService launch complete."));
    ASSERT_EQ(g_rec.posted.size(), 1u);
    EXPECT_EQ(g_rec.posted[0].event, EVENT_LOADED);
    EXPECT_TRUE(g_rec.calls.empty());

    g_rec.posted.clear();
    g_rec.serviceKnown = 1;
    sm_app(EVENT_LOADED, 0);
    EXPECT_TRUE(g_rec.posted.empty());
    EXPECT_EQ(g_rec.calls, std::vector<std::string>{"qxa_init"});
    EXPECT_EQ(g_rec.initRoot, "./LAWMO");
    // The account set-up functions of start-up are handed over (null while not linked).
    EXPECT_EQ(reinterpret_cast<void *>(g_rec.initBefore), dlsym(RTLD_DEFAULT, "configure_engine"));
    EXPECT_EQ(reinterpret_cast<void *>(g_rec.initAfter), dlsym(RTLD_DEFAULT, "post1"));
    // Must come before the failing start below: the log is not cleared in between, and that start
    // writes this very text.
    EXPECT_FALSE(log_.contains("qxa_init()"));
    EXPECT_EQ(get_state(), STATE_UNLOADED) << "the engine thread's first event moves the state";

    g_rec.initResult = -1;
    sm_app(EVENT_LOADED, 0);
    EXPECT_TRUE(log_.contains("qxa_init()"));
    EXPECT_EQ(get_state(), STATE_UNLOADED);
}

TEST_F(AppSm, BootIsPostedAgainOnlyBeforeStartUp) {
    set_state(STATE_UNLOADED);
    sm_app(EVENT_BOOT, 7);
    ASSERT_EQ(g_rec.posted.size(), 1u);
    EXPECT_EQ(g_rec.posted[0].event, EVENT_BOOT);
    EXPECT_EQ(g_rec.posted[0].data, 7u);
    set_state(STATE_INIT);
    sm_app(EVENT_BOOT, 7);
    // Still the one post from before: once started, the machine handles the event without posting
    // it again.
    EXPECT_EQ(g_rec.posted.size(), 1u);
}

struct StepCase {
    const char *name;
    int32_t state;
    int32_t event;
    // True where the event carries an allocated block, which the machine has to free.
    bool sessionRecord;
    int32_t next;
    std::vector<std::string> calls;
};

TEST_F(AppSm, TransitionTable) {
    const std::vector<StepCase> cases = {
        {"engine loaded", STATE_UNLOADED, EVENT_QXA_LOADED, false, STATE_INIT, {}},
        {"engine loaded again", STATE_START_DM, EVENT_QXA_LOADED, false, STATE_START_DM, {}},
        {"session started", STATE_WAPPUSH_RECEIVED, EVENT_DM_STARTED, true, STATE_START_DM, {}},
        {"session complete",
         STATE_START_DM,
         EVENT_DM_COMPLETE,
         true,
         STATE_INIT,
         {"releaseWakeLock", "executeStoredNIA"}},
        {"session aborted",
         STATE_START_DM,
         EVENT_DM_ABORTED,
         true,
         STATE_INIT,
         {"releaseWakeLock", "executeStoredNIA"}},
        {"start DM session", STATE_INIT, EVENT_START_DM_SESSION, false, STATE_START_DM, {}},
        {"NIA starting",
         STATE_WAPPUSH_RECEIVED,
         EVENT_APP_NIA_STARTING,
         false,
         STATE_WAPPUSH_RECEIVED,
         {"proceed"}},
        {"bad NIA",
         STATE_WAPPUSH_RECEIVED,
         EVENT_APP_BAD_NIA_MSG,
         false,
         STATE_INIT,
         {"auto_cancel"}},
        {"activity paused", STATE_INIT, EVENT_ACTIVITY_PAUSED, false, STATE_INIT, {}},
        {"wifi on", STATE_INIT, EVENT_WIFI_AVAILABLE, false, STATE_INIT, {}},
    };
    for (const StepCase &c : cases) {
        SCOPED_TRACE(c.name);
        g_rec = Recorded{};
        set_state(c.state);
        // A session record is freed by the machine: LeakSanitizer reports it otherwise.
        sm_app(c.event, c.sessionRecord ? sessionRecord() : 0);
        EXPECT_EQ(get_state(), c.next);
        // Exact comparison, so an empty list demands that the step called no neighbour.
        EXPECT_EQ(g_rec.calls, c.calls);
        EXPECT_TRUE(g_rec.posted.empty());
    }
}

TEST_F(AppSm, EveryStepIsLoggedUnhandledOnesAsErrors) {
    // Not handled in this state, so it gives an information line and an error line. The pause
    // event also changes nothing but is known, and gives the information line alone.
    sm_app(EVENT_DMC_ALARM_EXPIRED, 5);
    sm_app(EVENT_ACTIVITY_PAUSED, 0);
    std::vector<std::string> info;
    std::vector<std::string> errors;
    for (const auto &line : log_.lines()) {
        EXPECT_EQ(line.tag, "SM");
        (line.prio == ANDROID_LOG_ERROR ? errors : info).push_back(line.text);
    }
    ASSERT_EQ(info.size(), 2u);
    // rfind with position 0 returns 0 only if the line starts with this text. The rest is left
    // open because the thread value differs between runs.
    EXPECT_EQ(info[0].rfind("sm_app: event=EVENT_DMC_ALARM_EXPIRED state=STATE_INIT data=0x5 "
                            "thread=",
                            0),
              0u)
        << info[0];
    EXPECT_EQ(errors,
              std::vector<std::string>{"sm_app: event=EVENT_DMC_ALARM_EXPIRED state=STATE_INIT "
                                       "data=0x5"});
}

TEST_F(AppSm, AfterAnAbortedSessionTheNextPushIsAccepted) {
    set_state(STATE_START_DM);
    sm_app(EVENT_DM_ABORTED, sessionRecord());
    // If the abort had left STATE_START_DM in place, this push would be refused through Java and
    // never reach the trigger.
    push(wspPush(package()));
    EXPECT_EQ(get_state(), STATE_WAPPUSH_RECEIVED);
    EXPECT_EQ(g_rec.triggered.size(), 1u);
}

// ---- The notification callback and the plain trigger -------------------------------------------

TEST_F(AppSm, NiaCallbackPostsByUserInteractionMode) {
    EXPECT_EQ(nia_callback(0, 11, nullptr, 0, nullptr), 0);
    EXPECT_EQ(nia_callback(1, 11, nullptr, 0, nullptr), 0);
    // The 3 is the length of the vendor data. It only adds a log line; the mode alone decides
    // which event is posted.
    EXPECT_EQ(nia_callback(2, 11, nullptr, 3, nullptr), 0);
    ASSERT_EQ(g_rec.posted.size(), 3u);
    EXPECT_EQ(g_rec.posted[0].event, EVENT_APP_NIA_STARTING);
    EXPECT_EQ(g_rec.posted[1].event, EVENT_APP_BAD_NIA_MSG);
    EXPECT_EQ(g_rec.posted[2].event, EVENT_APP_BAD_NIA_MSG);
    EXPECT_EQ(log_.count("Received faulty uimode value"), 2u);
    EXPECT_TRUE(log_.contains("Received faulty uimode value 2"));
    EXPECT_EQ(log_.count("Received non zero vendor specific data"), 1u);
}

TEST_F(AppSm, PlainTriggerParsesAndHandsOverTheBody) {
    const std::vector<uint8_t> bytes = wspPush(package({0x02, 0xD8, 0, 0, 0}));
    AppPushRecord *record = app_push_record_new(bytes.data(), static_cast<int32_t>(bytes.size()));
    // Without the machine's format checks: mode 1 goes to the engine.
    EXPECT_EQ(qxa_trigger_nia(record, nia_callback), 0);
    ASSERT_EQ(g_rec.triggered.size(), 1u);
    EXPECT_EQ(g_rec.triggered[0].size(), bytes.size() - 6);
    // Unlike sm_app, qxa_trigger_nia leaves the record with its caller, so the test frees it.
    app_push_record_free(record);

    const uint8_t junk[] = {0x00, 0x01, 0x02};
    record = app_push_record_new(junk, 3);
    EXPECT_EQ(qxa_trigger_nia(record, nia_callback), 16);
    EXPECT_TRUE(log_.contains("WSP parsing Error"));
    EXPECT_EQ(qxa_trigger_nia(record, nullptr), kQxaBadArgument);
    EXPECT_EQ(qxa_trigger_nia(nullptr, nia_callback), kQxaBadArgument);
    // None of the three refused calls reached the engine.
    EXPECT_EQ(g_rec.triggered.size(), 1u);
    app_push_record_free(record);
}

// ---- Names --------------------------------------------------------------------------------------

TEST(AppNames, StatesAndEvents) {
    int named = 0;
    // Runs from below zero to beyond 40, the last state with a name, so a name outside the valid
    // range would raise the count.
    for (int32_t s = -2; s < 45; ++s) {
        if (state_name(s) != nullptr) ++named;
    }
    EXPECT_EQ(named, APP_STATE_COUNT);
    EXPECT_STREQ(state_name(0), "STATE_UNLOADED");
    EXPECT_STREQ(state_name(19), "STATE_START_DM");
    EXPECT_STREQ(state_name(26), "STATE_WAPPUSH_RECEIVED");
    EXPECT_STREQ(state_name(40), "STATE_DM_COMPLETED");
    EXPECT_EQ(state_name(41), nullptr);
    EXPECT_EQ(state_name(-1), nullptr);

    EXPECT_STREQ(event_name(0), "EVENT_BOOT");
    EXPECT_STREQ(event_name(30), "EVENT_GENERIC_LAST");
    EXPECT_STREQ(event_name(31), "EVENT_APP_NIA_STARTING");
    EXPECT_STREQ(event_name(32), "EVENT_APP_BAD_NIA_MSG");
    EXPECT_EQ(event_name(33), nullptr);
    EXPECT_EQ(event_name(-1), nullptr);
    // The application's events are not in the generic table, and the reverse.
    EXPECT_EQ(code2str(31, g_genericEventNames), nullptr);
    EXPECT_EQ(code2str(30, g_appEventNames), nullptr);
    for (int32_t e = 0; e <= 32; ++e) {
        // Codes 0 to 30 are in the generic table, 31 and 32 in the application's. The round trip
        // also shows that names are unique within a table, as a repeated one could lead back to
        // only one of its codes.
        const AppCodeName *table = e <= 30 ? g_genericEventNames : g_appEventNames;
        EXPECT_EQ(str2code(event_name(e), table), e);
    }
}

TEST(AppNames, LookUpHelpers) {
    // The look-ups get a bare pointer and no length, so a table must end with a null text. A miss
    // gives null for a text and -1 for a code, so -1 cannot serve as a real code.
    const AppCodeName codes[] = {{5, "five"}, {7, "seven"}, {-1, nullptr}};
    EXPECT_STREQ(code2str(7, codes), "seven");
    EXPECT_EQ(code2str(6, codes), nullptr);
    EXPECT_EQ(str2code("five", codes), 5);
    EXPECT_EQ(str2code("six", codes), -1);
    EXPECT_EQ(str2code(nullptr, codes), -1);
    const AppTextPair texts[] = {{"a", "alpha"}, {"b", "beta"}, {nullptr, nullptr}};
    EXPECT_STREQ(str2str("b", texts), "beta");
    EXPECT_EQ(str2str("c", texts), nullptr);
    EXPECT_EQ(str2str(nullptr, texts), nullptr);
}

}  // namespace
