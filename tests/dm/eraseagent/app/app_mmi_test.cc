// The lock-and-wipe application's MMI platform layer and alarms: screens reach the application
// queue as events with private copies (through the engine's own MMI bridge and directly), input
// screens are answered "MMI unavailable" before the layer returns, the answer functions map onto
// the engine's observer entries, progress is computed without overflow, and alarms land in the
// registry file under their own keys and reach the Java scheduling calls.
//
// The program stands in for the application bridge's posting and Java calls (sm,
// set_alarm_by_interval, delete_alarm): its definitions take the place of the bridge's in the
// test-visible library, so every post and call is recorded here.
#include "dm/eraseagent/app_mmi.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dm/eraseagent/app_bridge.h"
#include "dm/eraseagent/app_qxa.h"
#include "dm/sdk/source/engine/core/qxa_api.h"
#include "dm/sdk/source/engine/core/qxa_core.h"
#include "dm/sdk/source/platform/qxa_client_pl_registry.h"
#include "tests/dm/eraseagent/app/app_fixture.h"
#include "tests/dm/sdk/source/pkg/util/qxa_pl_malloc_hook.h"
#include "tests/support/case_directory.h"
#include "tests/dm/support/engine_codes.h"

using namespace tavi::test::dm::codes;

namespace {

// One recorded sm call. What data holds depends on event: a pointer to a screen context for the
// info and confirmation screens, a pointer to an AppChoiceData for the choice list, and the bare
// percentage for a progress update. Look at event before casting or freeing it.
struct Post {
    int32_t event;
    uintptr_t data;
};

// One recorded scheduling call. A deletion has no interval or repeat, so both are 0 in its record.
struct JavaCall {
    std::string method;
    int32_t id;
    int32_t interval;
    int32_t repeat;
};

// Guards g_posts and g_java, which the alarm tests fill from several threads at once. g_answers
// and g_inInput are not covered by it.
std::mutex g_lock;
std::vector<Post> g_posts;
std::vector<JavaCall> g_java;

// Hands over all recorded posts and leaves the list empty, so the next call returns only what was
// posted since. The copies that the posts point to pass to the caller, who has to release them
// with freePosted or the matching free function.
std::vector<Post> takePosts() {
    std::lock_guard<std::mutex> guard(g_lock);
    std::vector<Post> posts;
    posts.swap(g_posts);
    return posts;
}

// The engine's side of the answers: what each observer entry was called with.
struct Answers {
    std::vector<std::string> calls;
    // True when the "unavailable" answer arrived while the input query was still running, which is
    // how the test tells a synchronous answer from a later one.
    bool unavailableDuringInput = false;
} g_answers;
// Raised by the test just around QXA_MMI_PL_inputQuery; onUnavailable samples it.
bool g_inInput = false;

uint16_t onClosed() {
    g_answers.calls.push_back("closed");
    return 0;
}
// Writes the value exactly as received, so "confirm 1" after an answer of -7 shows that the layer
// had already reduced it to 1.
uint16_t onConfirm(int32_t accepted) {
    g_answers.calls.push_back("confirm " + std::to_string(accepted));
    return 0;
}
uint16_t onInput(const char *) {
    g_answers.calls.push_back("input");
    return 0;
}
// The mask is unsigned, so the 32nd item prints as 2147483648 and not as a negative number.
uint16_t onChoice(uint32_t mask) {
    g_answers.calls.push_back("choice " + std::to_string(mask));
    return 0;
}
uint16_t onCanceled() {
    g_answers.calls.push_back("canceled");
    return 0;
}
uint16_t onTimeout() {
    g_answers.calls.push_back("timeout");
    return 0;
}
uint16_t onUnavailable() {
    g_answers.calls.push_back("unavailable");
    g_answers.unavailableDuringInput = g_inInput;
    return 0;
}
// The entries are filled in by position, so they have to follow the field order of
// QXA_MMI_Observer. The layer is given the address of this table, which lives as long as the
// program.
const QXA_MMI_Observer kRecorder = {onClosed,   onConfirm, onInput,      onChoice,
                                    onCanceled, onTimeout, onUnavailable};

// Turns a missing screen or text into a visible word, because building a std::string from a null
// pointer is undefined; a lost copy then shows up as a failed comparison.
std::string screenText(const QXA_MMI_ScreenContext_t *s) {
    return s != nullptr && s->displayText != nullptr ? s->displayText : "<null>";
}

// A file that cannot be opened reads as an empty string, so a find on the result fails instead of
// the read.
std::string fileText(const char *path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

// The application bridge's posting and Java calls, recorded. Visible, so that the library's calls
// bind to them.
TEST_STAND_IN void sm(int32_t event, uintptr_t data) {
    std::lock_guard<std::mutex> guard(g_lock);
    // Only the word is kept, not what it points to; the payload stays allocated until a test or
    // TearDown releases it.
    g_posts.push_back({event, data});
}
TEST_STAND_IN void set_alarm_by_interval(int32_t id, int32_t interval, int32_t repeat) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_java.push_back({"setAlarmByInterval", id, interval, repeat});
}
TEST_STAND_IN void delete_alarm(int32_t id) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_java.push_back({"deleteAlarm", id, 0, 0});
}

namespace {

// Runs each test with kRecorder installed as the observer table and with no posts or answers left
// from the test before.
class MmiLayer : public testing::Test {
  protected:
    void SetUp() override {
        takePosts();
        g_answers = Answers();
        // Success is 1 here, unlike the screen calls of this layer, which return 0.
        ASSERT_EQ(1, QXA_MMI_PL_init(&kRecorder));
    }
    void TearDown() override {
        // One test has already called term itself, so a second call has to be harmless. The loop
        // after it releases posts left behind when a test stopped at a failed ASSERT.
        QXA_MMI_PL_term();
        for (const Post &p : takePosts()) freePosted(p);
    }
    // Frees what a post carried, as the application thread would.
    static void freePosted(const Post &p) {
        // Events not named here fall through untouched. A progress post must do so, since its data
        // is a number such as 25 and not an address.
        if (p.event == EVENT_INFO_MESSAGE || p.event == EVENT_CONF_QUERY) {
            free_screen_context(reinterpret_cast<QXA_MMI_ScreenContext_t *>(p.data));
        } else if (p.event == EVENT_CHOICELIST_QUERY) {
            free_choice_data(reinterpret_cast<AppChoiceData *>(p.data));
        }
    }
};

TEST_F(MmiLayer, ScreensThroughTheEnginesBridgeArriveAsEventsWithCopies) {
    // The engine's bridge hands its own table to this layer and shows screens through it, as a
    // server's UI alerts 1100 (info), 1101 (confirmation) and 1103 (choice) do.
    ASSERT_EQ(0, QXA_create(nullptr));
    // Comes after QXA_create; the shutdown below runs in the opposite order.
    EXPECT_EQ(1, TDM_MMI_init());
    SESS_UIAlertOptions o{};
    o.minDisplayTime = 5;
    o.maxDisplayTime = 30;

    ASSERT_EQ(0, TDM_MMI_setDisplayText("Lock the phone?"));
    EXPECT_EQ(0, TDM_MMI_setScreen(TDM_MMI_SCREEN_CONFIRM, &o));
    ASSERT_EQ(0, TDM_MMI_setDisplayText("Locked"));
    EXPECT_EQ(0, TDM_MMI_setScreen(TDM_MMI_SCREEN_INFO, &o));
    const char *options[] = {"contacts", "photos", "mail"};
    ASSERT_EQ(0, TDM_MMI_setDisplayText("What to wipe?"));
    ASSERT_EQ(0, TDM_MMI_setOptionList(options, 4, 3));
    EXPECT_EQ(0, TDM_MMI_setScreen(TDM_MMI_SCREEN_MULTI_CHOICE, &o));
    // The bridge has dropped its texts: the posted copies must stand on their own.
    std::vector<Post> posts = takePosts();
    // Bridge and engine are shut down before the copies are read, so a copy that still borrowed
    // memory from either would be read after its release.
    TDM_MMI_term();
    QXA_destroy();

    // An ASSERT, because the lines below index all three posts. They are expected in the order in
    // which the screens were shown.
    ASSERT_EQ(3u, posts.size());
    EXPECT_EQ(EVENT_CONF_QUERY, posts[0].event);
    auto *confirm = reinterpret_cast<QXA_MMI_ScreenContext_t *>(posts[0].data);
    EXPECT_EQ("Lock the phone?", screenText(confirm));
    EXPECT_EQ(5u, confirm->minDisplayTime);
    EXPECT_EQ(30u, confirm->maxDisplayTime);
    EXPECT_EQ(EVENT_INFO_MESSAGE, posts[1].event);
    EXPECT_EQ("Locked", screenText(reinterpret_cast<QXA_MMI_ScreenContext_t *>(posts[1].data)));
    EXPECT_EQ(EVENT_CHOICELIST_QUERY, posts[2].event);
    auto *choice = reinterpret_cast<AppChoiceData *>(posts[2].data);
    EXPECT_EQ("What to wipe?", screenText(choice->screen));
    ASSERT_EQ(3u, choice->list->optionCount);
    EXPECT_STREQ("photos", choice->list->options[1]);
    // The 4 given to TDM_MMI_setOptionList has to arrive unchanged.
    EXPECT_EQ(4u, choice->list->defaultSelection);
    EXPECT_EQ(1, choice->list->isMultipleSelection);
    // takePosts removed these from the list, so TearDown no longer sees them and they have to be
    // released here.
    for (const Post &p : posts) freePosted(p);
}

TEST_F(MmiLayer, AnInputScreenIsAnsweredUnavailableBeforeTheLayerReturns) {
    const QXA_MMI_ScreenContext_t screen = {"PIN?", 0, 0};
    const QXA_MMI_InputContext_t input = {1, 2, 4, nullptr};
    g_inInput = true;
    // The query itself returns 0; the refusal travels only through the observer's unavailable
    // entry.
    EXPECT_EQ(0, QXA_MMI_PL_inputQuery(&screen, &input));
    g_inInput = false;
    EXPECT_TRUE(g_answers.unavailableDuringInput);
    EXPECT_EQ(std::vector<std::string>{"unavailable"}, g_answers.calls);
    EXPECT_TRUE(takePosts().empty());  // the application never sees the screen
}

// Item n becomes a mask with bit n - 1 set: item 3 gives 1 << 2 = 4. Selections outside 1 to 32
// give mask 0, except -1, which cancels.
TEST_F(MmiLayer, AnswersMapOntoTheObserverEntries) {
    struct Case {
        const char *what;
        // Lambdas without captures convert to plain function pointers, so calls with different
        // arguments fit in one table.
        uint16_t (*call)();
        const char *expected;
    };
    const Case cases[] = {
        {"accepted", [] { return mmi_notify_confirmation_query(1, 0, 0); }, "confirm 1"},
        {"any non-zero accepts", [] { return mmi_notify_confirmation_query(-7, 0, 0); },
         "confirm 1"},
        {"rejected", [] { return mmi_notify_confirmation_query(0, 0, 0); }, "confirm 0"},
        {"first item", [] { return mmi_notify_choicelist_selection(1, 0); }, "choice 1"},
        {"third item", [] { return mmi_notify_choicelist_selection(3, 0); }, "choice 4"},
        {"32nd item", [] { return mmi_notify_choicelist_selection(32, 0); }, "choice 2147483648"},
        {"beyond 32", [] { return mmi_notify_choicelist_selection(33, 0); }, "choice 0"},
        {"zero", [] { return mmi_notify_choicelist_selection(0, 0); }, "choice 0"},
        {"minus two", [] { return mmi_notify_choicelist_selection(-2, 0); }, "choice 0"},
        {"cancel", [] { return mmi_notify_choicelist_selection(-1, 0); }, "canceled"},
        {"closed", [] { return mmi_notify_closed(0, 0, 0); }, "closed"},
        {"closed (glue)", [] { return qxa_notify_closed(0, 0, 0); }, "closed"},
        {"timeout", [] { return mmi_notify_timeout(0, 0); }, "timeout"},
    };
    for (const Case &c : cases) {
        // Cleared for each case, so that the comparison with a one-element list also catches an
        // extra observer call.
        g_answers.calls.clear();
        EXPECT_EQ(0, c.call()) << c.what;
        EXPECT_EQ(std::vector<std::string>{c.expected}, g_answers.calls) << c.what;
    }
    // Without a table (after term) nothing is called and the caller hears so.
    QXA_MMI_PL_term();
    g_answers.calls.clear();
    EXPECT_EQ(kQxaNoContext, mmi_notify_confirmation_query(1, 0, 0));
    EXPECT_EQ(kQxaNoContext, mmi_notify_choicelist_selection(-1, 0));
    EXPECT_EQ(kQxaNoContext, mmi_notify_closed(0, 0, 0));
    // Unlike the answer functions, the input query still returns 0 without a table, and it has to
    // cope with null arguments.
    EXPECT_EQ(0, QXA_MMI_PL_inputQuery(nullptr, nullptr));
    EXPECT_TRUE(g_answers.calls.empty());
}

// With a 32-bit product, 50000000 * 100 would wrap to 705032704 and come out as 7 percent instead
// of 50. A maximum of 0 gives 0 rather than a division by zero, and fractions are cut off, so 1 of
// 3 is 33.
TEST_F(MmiLayer, ProgressIsAPercentageWithoutOverflow) {
    struct Case {
        uint32_t current, maximum, percent;
    };
    const Case cases[] = {
        {250, 1000, 25},
        {0, 1000, 0},
        {1000, 1000, 100},
        {7, 0, 0},                        // no maximum yet
        {50000000, 100000000, 50},        // above 42 MB: current * 100 needs more than 32 bits
        {4000000000u, 4000000000u, 100},  // near the top of the range
        {1, 3, 33},
    };
    for (const Case &c : cases) {
        QXA_MMI_PL_updateProgress(c.current, c.maximum);
        const std::vector<Post> posts = takePosts();
        ASSERT_EQ(1u, posts.size());
        EXPECT_EQ(EVENT_PROGRESS_BAR_UPDATE, posts[0].event);
        // The percentage travels in data itself, so there is nothing to release.
        EXPECT_EQ(c.percent, posts[0].data) << c.current << " of " << c.maximum;
    }
}

// Missing texts are treated in two ways: a null item in the list is copied as "", while a null
// display text stays null.
TEST_F(MmiLayer, ChoiceListCopiesOwnEveryItem) {
    // A writable array rather than a literal, so that the text can be altered after the call.
    char first[] = "first";
    const char *items[] = {first, nullptr, "third"};
    const QXA_MMI_ScreenContext_t screen = {nullptr, 1, 2};
    const QXA_MMI_ListContext_t list = {items, 3, 2, 0};
    EXPECT_EQ(0, QXA_MMI_PL_choiceListQuery(&screen, &list));
    first[0] = 'X';  // the caller's texts may change once the call returned
    const std::vector<Post> posts = takePosts();
    ASSERT_EQ(1u, posts.size());
    auto *choice = reinterpret_cast<AppChoiceData *>(posts[0].data);
    EXPECT_EQ(nullptr, choice->screen->displayText);
    EXPECT_EQ(1u, choice->screen->minDisplayTime);
    EXPECT_EQ(2u, choice->screen->maxDisplayTime);
    ASSERT_EQ(3u, choice->list->optionCount);
    EXPECT_STREQ("first", choice->list->options[0]);
    EXPECT_STREQ("", choice->list->options[1]);
    EXPECT_STREQ("third", choice->list->options[2]);
    // Equal text alone would not prove a copy, since this literal never changes; the pointers have
    // to differ too.
    EXPECT_NE(items[2], choice->list->options[2]);
    free_choice_data(choice);

    const QXA_MMI_ListContext_t empty = {nullptr, 0, 0, 1};
    QXA_MMI_ListContext_t *copy = copy_list_context(&empty);
    // An empty list still yields a record with null options, which sets it apart from a copy that
    // failed.
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ(0u, copy->optionCount);
    EXPECT_EQ(nullptr, copy->options);
    EXPECT_EQ(1, copy->isMultipleSelection);
    free_list_context(copy);
    free_list_context(nullptr);
    free_screen_context(nullptr);
    free_choice_data(nullptr);
}

TEST_F(MmiLayer, AScreenWhoseCopyCannotBeMadeFailsWithoutLeaking) {
    // Every allocation of the copies fails in turn: the screen then fails with 3 and nothing is
    // posted; whatever was made of the copy is released (the leak checker sees the rest).
    using tavi::test::allocFaults;
    const char *items[] = {"one", "two", "three"};
    const QXA_MMI_ScreenContext_t screen = {"Pick", 0, 0};
    const QXA_MMI_ListContext_t list = {items, 3, 1, 0};
    struct Screen {
        const char *what;
        uint16_t (*show)(const QXA_MMI_ScreenContext_t *, const QXA_MMI_ListContext_t *);
    };
    const Screen screens[] = {
        {"info", [](const QXA_MMI_ScreenContext_t *s,
                    const QXA_MMI_ListContext_t *) { return QXA_MMI_PL_infoMessage(s, 1); }},
        {"confirmation",
         [](const QXA_MMI_ScreenContext_t *s, const QXA_MMI_ListContext_t *) {
             return QXA_MMI_PL_confirmationQuery(s, 0);
         }},
        {"choice", [](const QXA_MMI_ScreenContext_t *s,
                      const QXA_MMI_ListContext_t *l) { return QXA_MMI_PL_choiceListQuery(s, l); }},
    };
    for (const Screen &kind : screens) {
        bool succeeded = false;
        int failures = 0;
        // allowed counts the allocations let through before one fails, so 0 fails the first. If a
        // screen needed two, rounds 0 and 1 would fail and round 2 succeed, ending the loop. The
        // bound of 20 stops a screen that never succeeds.
        for (long allowed = 0; allowed < 20 && !succeeded; ++allowed) {
            allocFaults().failOnce(allowed);
            const uint16_t result = kind.show(&screen, &list);
            // Read before disarm, so the verdict does not depend on what disarm resets.
            const bool failed = allocFaults().failed();
            allocFaults().disarm();
            const std::vector<Post> posts = takePosts();
            if (failed) {
                ++failures;
                EXPECT_EQ(3, result) << kind.what << " failing allocation " << allowed;
                EXPECT_TRUE(posts.empty()) << kind.what;
            } else {
                EXPECT_EQ(0, result) << kind.what;
                EXPECT_EQ(1u, posts.size()) << kind.what;
                succeeded = true;
            }
            for (const Post &p : posts) freePosted(p);
        }
        EXPECT_TRUE(succeeded) << kind.what;
        EXPECT_GE(failures, 2) << kind.what;  // the record and the text at least
    }
}

class Alarms : public testing::Test {
  protected:
    void SetUp() override {
        dir = std::make_unique<tavi::test::CaseDirectory>();
        ASSERT_TRUE(dir->ok());
        std::lock_guard<std::mutex> guard(g_lock);
        g_java.clear();
    }
    void TearDown() override {
        // The registry is closed before the directory of the test case goes away.
        QXA_Client_PL_Registry_term();
        dir.reset();
    }
    // Returns a copy and clears nothing, so calls add up over a test and are indexed from its
    // start.
    static std::vector<JavaCall> java() {
        std::lock_guard<std::mutex> guard(g_lock);
        return g_java;
    }
    // length goes in as the buffer size. "<absent>" keeps a failed lookup apart from a value that
    // is stored but empty.
    static std::string value(const std::string &key, const char *name) {
        uint32_t length = 64;
        char buffer[64] = {};
        if (QXA_Client_PL_Registry_getStringValue(key.c_str(), name, buffer, &length) != 0) {
            return "<absent>";
        }
        return buffer;
    }
    std::unique_ptr<tavi::test::CaseDirectory> dir;
};

TEST_F(Alarms, SettingAnAlarmStoresItAndAsksJava) {
    EXPECT_EQ(0, dmc_set_alarm_by_interval(3, 60, 1));
    // Read from disk while the registry is still open, so the alarm has to be in the file by the
    // time the setter returns.
    const std::string file = fileText("reg.conf");
    // The newline is part of the search, so a longer value such as 600 would not match.
    EXPECT_NE(std::string::npos, file.find("ALARM_ID_3/alarmInterval=60\n")) << file;
    EXPECT_NE(std::string::npos, file.find("ALARM_ID_3/alarmIsRepeat=1\n")) << file;
    const std::vector<JavaCall> calls = java();
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ("setAlarmByInterval", calls[0].method);
    EXPECT_EQ(3, calls[0].id);
    EXPECT_EQ(60, calls[0].interval);
    EXPECT_EQ(1, calls[0].repeat);
    EXPECT_EQ(1, is_alarm_set(3));
    EXPECT_EQ(0, is_alarm_set(4));
}

// ALARM_ID_1 is a prefix of ALARM_ID_10, so a deletion that matched keys by their beginning would
// take both alarms.
TEST_F(Alarms, DeletingAnAlarmKeepsTheOthers) {
    ASSERT_EQ(0, dmc_set_alarm_by_interval(1, 30, 0));
    ASSERT_EQ(0, dmc_set_alarm_by_interval(10, 90, 1));
    EXPECT_EQ(0, dmc_delete_alarm(1));
    EXPECT_EQ(0, is_alarm_set(1));
    EXPECT_EQ(1, is_alarm_set(10));
    EXPECT_EQ("90", value("ALARM_ID_10", "alarmInterval"));
    EXPECT_EQ("1", value("ALARM_ID_10", "alarmIsRepeat"));
    const std::vector<JavaCall> calls = java();
    // Two set calls come first, which puts the deletion at index 2.
    ASSERT_EQ(3u, calls.size());
    EXPECT_EQ("deleteAlarm", calls[2].method);
    EXPECT_EQ(1, calls[2].id);
}

TEST_F(Alarms, AnEmptyIntervalIsNotAnAlarm) {
    ASSERT_EQ(0, QXA_Client_PL_Registry_setStringValue("ALARM_ID_5", "alarmInterval", ""));
    EXPECT_EQ(0, is_alarm_set(5));
    // Written straight to the registry, with no alarmIsRepeat beside it: the stored interval is
    // enough for is_alarm_set.
    ASSERT_EQ(0, QXA_Client_PL_Registry_setStringValue("ALARM_ID_5", "alarmInterval", "15"));
    EXPECT_EQ(1, is_alarm_set(5));
}

TEST_F(Alarms, ConcurrentCallsKeepTheirOwnKeys) {
    // With one key buffer shared between calls, one thread's key could be written over by
    // another's between formatting and use.
    std::vector<std::thread> threads;
    for (int32_t t = 1; t <= 4; ++t) {
        // t is captured by value, because the loop goes on changing it while the thread runs.
        threads.emplace_back([t] {
            for (int32_t i = 0; i < 8; ++i) {
                // Thread 1 uses ids 100 to 107 and thread 4 uses 400 to 407, so no two threads
                // share a key.
                const int32_t id = t * 100 + i;
                // Both values derive from the id, so one stored under another alarm's key is
                // noticed: id 203 must hold interval 204 and repeat 1.
                EXPECT_EQ(0, dmc_set_alarm_by_interval(id, id + 1, id % 2));
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
    for (int32_t t = 1; t <= 4; ++t) {
        for (int32_t i = 0; i < 8; ++i) {
            const int32_t id = t * 100 + i;
            const std::string key = "ALARM_ID_" + std::to_string(id);
            EXPECT_EQ(std::to_string(id + 1), value(key, "alarmInterval")) << key;
            EXPECT_EQ(std::to_string(id % 2), value(key, "alarmIsRepeat")) << key;
        }
    }
    // The threads' calls may be recorded in any order, so each is checked against its own id and
    // not by position.
    for (const JavaCall &call : java()) EXPECT_EQ(call.id + 1, call.interval);
}

}  // namespace
