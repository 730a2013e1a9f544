// The client's screen layer and user-alert machine, run by the framework on a queue thread of the
// test: engine screens become DMA_MSG_UI_ALERT events that UIALERT shows to the user side as UI
// events (no stale default command from an earlier screen), the answers come back to the engine's
// result entry points (a recording observer here), progress reports become percentages, and the
// registry's yes/no flags and the package file name.
#include "dm/dma/bl/dma_mmi.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dm/dma/core/dma_engine.h"
#include "dm/dma/core/dma_names.h"
#include "dm/fwuclient/fwu_dpfile.h"
#include "dm/sdk/source/platform/qxa_client_pl_registry.h"
#include "tests/dm/dma/bl/bl_probe_machine.h"
#include "tests/dm/dma/core/dma_test_support.h"
#include "tests/support/case_directory.h"
#include "tests/support/log_capture.h"

using dma_test::Recorded;
using dma_test::Sink;
using dma_test::waitFor;

namespace {

// The engine's side of the answers: each entry point records its call.
struct ObserverCalls {
    // The queue thread adds calls while the test thread reads them, so the list is touched only
    // under this lock. Code that reads calls directly has to take the lock itself, as the wait in
    // the answers test does.
    std::mutex lock;
    std::vector<std::string> calls;
    void add(const std::string &call) {
        std::lock_guard<std::mutex> guard(lock);
        calls.push_back(call);
    }
    // Swapping under the lock copies out and empties the list in one step, so a call that arrives
    // meanwhile is neither lost nor reported twice. Each take returns just the calls since the one
    // before it.
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<std::string> out;
        out.swap(calls);
        return out;
    }
};
// Global because the entry points below are plain functions without a context argument. It
// outlives a single test, so SetUp empties it.
ObserverCalls g_observer;

uint16_t infoClosed() {
    g_observer.add("infoClosed");
    return 0;
}
uint16_t confirmation(int32_t accepted) {
    g_observer.add("confirmation(" + std::to_string(accepted) + ")");
    return 0;
}
// A null text is recorded as the word null, since a std::string must not be built from a null
// pointer. An empty text would give "input()" instead, so the two stay distinct.
uint16_t input(const char *text) {
    g_observer.add(std::string("input(") + (text != nullptr ? text : "null") + ")");
    return 0;
}
uint16_t choice(uint32_t selection) {
    g_observer.add("choice(" + std::to_string(selection) + ")");
    return 0;
}
uint16_t canceled() {
    g_observer.add("canceled");
    return 0;
}
uint16_t timeout() {
    g_observer.add("timeout");
    return 0;
}
uint16_t unavailable() {
    g_observer.add("unavailable");
    return 0;
}

// The initialisers are positional. Four of these functions share one signature, so swapping two of
// them would still compile and show up only as a wrong call name in the answers test.
const QXA_MMI_Observer kObserver = {infoClosed, confirmation, input,      choice,
                                    canceled,   timeout,      unavailable};

class ScreenLayer : public testing::Test {
  protected:
    // The sink, the observer's list, the debug flag and the registry's in-memory state are shared
    // by the whole process, so they are reset before DMA_init lets a new test start. The debug
    // flag matters because the registry flag test leaves it at 1.
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        QXA_Client_PL_Registry_term();
        g_debug_qxa = 0;
        Sink::get().clear();
        g_observer.take();
        ASSERT_EQ(DMA_init(&Sink::receive, DmaVarNameTable, DmaEventNameTable), 0);
    }
    // The queue thread is stopped first, so that it is not still running machines while DMA_term
    // takes the framework down.
    void TearDown() override {
        queue_.stop();
        DMA_term();
        QXA_Client_PL_Registry_term();
    }
    // The UI events with this id once count of them arrived.
    std::vector<Recorded> waitForUi(int id, size_t count) {
        // A fatal assertion cannot be used in a function that returns a value, so a timeout is
        // recorded and a shorter list is returned. Callers therefore check the size before they
        // index. More than count events may come back as well.
        EXPECT_TRUE(waitFor([&] { return Sink::get().withId(id).size() >= count; }))
            << "UI events " << std::hex << id;
        return Sink::get().withId(id);
    }

    tavi::test::CaseDirectory dir_;
    tavi::test::LogCapture log_;
    dma_test::QueueThread queue_;
};

TEST_F(ScreenLayer, ScreensReachTheUserWithTheirOwnValues) {
    ASSERT_EQ(DMA_uialert_init(), 0);
    EXPECT_TRUE(log_.contains("added SM UIALERT"));
    EXPECT_EQ(QXA_MMI_PL_init(&kObserver), 1);
    queue_.start();

    // The third value, 30, is the one expected back as the maximum display time. The second
    // argument of the query, 1, is expected back as the default command.
    QXA_MMI_ScreenContext_t confirm = {"Install the update now?", 5, 30};
    EXPECT_EQ(QXA_MMI_PL_confirmationQuery(&confirm, 1), 0);
    QXA_MMI_ScreenContext_t info = {"Update finished", 0, 10};
    EXPECT_EQ(QXA_MMI_PL_infoMessage(&info, 0), 0);
    QXA_MMI_ScreenContext_t ask = {"Your PIN", 0, 60};
    QXA_MMI_InputContext_t inputContext = {1, 2, 8, "0000"};
    EXPECT_EQ(QXA_MMI_PL_inputQuery(&ask, &inputContext), 0);
    // A missing text and a default command of 0 are both legal. Coming after two screens whose
    // default is -1, the 0 also shows that a real zero is not mistaken for "no default".
    QXA_MMI_ScreenContext_t untitled = {nullptr, 0, 0};
    EXPECT_EQ(QXA_MMI_PL_confirmationQuery(&untitled, 0), 0);

    std::vector<Recorded> shown = waitForUi(DMA_MSG_UI_ALERT, 4);
    ASSERT_EQ(shown.size(), 4u);
    // One row per screen, in the order they were posted. The second and third rows expect -1
    // although the first screen carried default command 1: a value kept from that screen would
    // show here.
    struct Expected {
        int32_t type;
        const char *text;  // null: a value without string
        int32_t maxDisplayTime;
        int32_t defaultCommand;
    } const expected[] = {{2, "Install the update now?", 30, 1},
                          {1, "Update finished", 10, -1},
                          {3, "Your PIN", 60, -1},
                          {2, nullptr, 0, 0}};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const Recorded &r = shown[i];
        ASSERT_NE(r.find(DMA_VAR_UI_ALERT_TYPE), nullptr);
        EXPECT_EQ(r.find(DMA_VAR_UI_ALERT_TYPE)->integer, expected[i].type);
        ASSERT_NE(r.find(DMA_VAR_UI_ALERT_TEXT), nullptr);
        // The text value has to be present in the event even for the untitled screen; it just
        // carries no string. That is why the pointer check and the hasText check are separate.
        EXPECT_EQ(r.find(DMA_VAR_UI_ALERT_TEXT)->hasText, expected[i].text != nullptr);
        if (expected[i].text != nullptr) {
            EXPECT_EQ(r.find(DMA_VAR_UI_ALERT_TEXT)->text, expected[i].text);
        }
        ASSERT_NE(r.find(DMA_VAR_UI_ALERT_MAXDT), nullptr);
        EXPECT_EQ(r.find(DMA_VAR_UI_ALERT_MAXDT)->integer, expected[i].maxDisplayTime);
        ASSERT_NE(r.find(DMA_VAR_UI_ALERT_DEFAULT_CMD), nullptr);
        EXPECT_EQ(r.find(DMA_VAR_UI_ALERT_DEFAULT_CMD)->integer, expected[i].defaultCommand);
    }
    EXPECT_TRUE(log_.contains("QXA_MMI_PL_confirmationQuery text: Install the update now?"));
    EXPECT_TRUE(log_.contains("QXA_MMI_PL_inputQuery() STUBBED"));

    // List screens are not offered: the engine answers the server itself, nothing is shown.
    QXA_MMI_ListContext_t list = {nullptr, 0, 0, 0};
    // The result 3 is how these two calls turn the screen down, unlike the 0 returned by the
    // screens above.
    EXPECT_EQ(QXA_MMI_PL_choiceListQuery(&confirm, &list), 3);
    EXPECT_EQ(QXA_MMI_PL_listQuery(&confirm, &list), 3);
    EXPECT_EQ(g_observer.take(), std::vector<std::string>());
}

TEST_F(ScreenLayer, AnswersCallTheEngineAndChangeNothingElse) {
    ASSERT_EQ(DMA_uialert_init(), 0);
    QXA_MMI_PL_init(&kObserver);
    queue_.start();
    // The two input rows are ordered on purpose to be useful: a text left over from the first
    // would turn the second call into "input(1234)" instead of "input(null)".
    struct Case {
        int event;
        DMA_Value *value;
        const char *call;  // null: the event is not handled
    } const cases[] = {
        {DMA_MSG_UIALERT_CONFIRMATION_ACCEPT, nullptr, "confirmation(1)"},
        {DMA_MSG_UIALERT_CONFIRMATION_CANCEL, nullptr, "confirmation(0)"},
        {DMA_MSG_UIALERT_INFO_OK, nullptr, "infoClosed"},
        {DMA_MSG_UIALERT_INPUT, DMA_allocVarStr(DMA_VAR_UI_ALERT_TEXT, "1234"), "input(1234)"},
        {DMA_MSG_UIALERT_INPUT, nullptr, "input(null)"},
        {DMA_MSG_UIALERT_CANCEL, nullptr, "canceled"},
        {DMA_MSG_UIALERT_TIMEOUT, nullptr, "timeout"},
        {DMA_MSG_UIALERT_USER_CANCEL, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.call != nullptr ? c.call : "not handled");
        // Emptied for each row, so that the message awaited below must stem from this row's event.
        log_.clear();
        ASSERT_EQ(dma_test::post(c.event, c.value), 0);
        if (c.call == nullptr) {
            // Handled by no machine: the framework says so, the engine hears nothing.
            ASSERT_TRUE(waitFor([&] {
                return log_.contains("Nobody is interested in event DMA_MSG_UIALERT_USER_CANCEL");
            }));
            // A call that should not happen cannot be waited for, so a late one gets 50 ms to
            // arrive before the list is checked.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_EQ(g_observer.take(), std::vector<std::string>());
            continue;
        }
        // The condition looks at the list under the lock instead of using take, which would empty
        // it and leave nothing for the comparison that follows.
        ASSERT_TRUE(waitFor([&] {
            std::lock_guard<std::mutex> guard(g_observer.lock);
            return !g_observer.calls.empty();
        }));
        EXPECT_EQ(g_observer.take(), std::vector<std::string>{c.call});
    }
    // No answer leaves the run state or shows anything.
    EXPECT_TRUE(Sink::get().events().empty());
    EXPECT_FALSE(log_.contains("Going to state"));
}

TEST_F(ScreenLayer, TheMachineIsAddedOnceAndNotSaved) {
    ASSERT_EQ(DMA_uialert_init(), 0);
    // A second machine of the same name is refused with a non-zero result, and the first one stays
    // in use: the screen posted below is still shown.
    EXPECT_NE(DMA_uialert_init(), 0);
    EXPECT_TRUE(log_.contains("error adding SM UIALERT"));
    queue_.start();
    QXA_MMI_ScreenContext_t info = {"Saved?", 0, 5};
    QXA_MMI_PL_infoMessage(&info, 0);
    // The event must have gone through the machine before the file is read, otherwise there would
    // have been no state to save. Stopping the queue next keeps its thread from writing during the
    // read.
    waitForUi(DMA_MSG_UI_ALERT, 1);
    queue_.stop();
    // Nothing of the machine's state reaches the registry file.
    std::ifstream file("reg.conf");
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_EQ(text.str().find("UIALERT"), std::string::npos) << text.str();
}

TEST_F(ScreenLayer, ProgressIsReportedInWholePercent) {
    // The probe shows the progress event itself as a UI event, so this test needs no UIALERT
    // machine.
    bl_test::addProbe({DMA_MSG_DNLD_PROGRESS}, {DMA_VAR_DL_PROGRESS});
    queue_.start();
    // Dividing both numbers by 1000 first fits the rows without overrun: 10000 of 1000000 is 10 *
    // 100 / 1000 = 1, while 9999 gives 9 * 100 / 1000 = 0. A total below 1000, such as 999 of 999,
    // yields 0. The largest 32-bit pair must still give 100, although 100 times that value does
    // not fit in 32 bits. A current value above the maximum reports 0 and logs an overrun.
    struct Case {
        uint32_t current, max;
        int32_t percent;
        bool overrun;
    } const cases[] = {
        {500000, 1000000, 50, false},
        {999, 999, 0, false},
        {2000, 1000, 0, true},
        {100000, 100000, 100, false},
        {0, 0, 0, false},
        {1, 0, 0, true},
        {4294967295u, 4294967295u, 100, false},
        {9999, 1000000, 0, false},
        {10000, 1000000, 1, false},
        {1000000, 1999999, 50, false},
    };
    // The sink keeps the events of earlier rows, so row n waits for n events and looks at the last
    // one. The exact size check also catches a report that was posted twice.
    size_t n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.current) + " of " + std::to_string(c.max));
        log_.clear();
        QXA_MMI_PL_updateProgress(c.current, c.max);
        std::vector<Recorded> got = waitForUi(DMA_MSG_DNLD_PROGRESS, ++n);
        ASSERT_EQ(got.size(), n);
        ASSERT_NE(got.back().find(DMA_VAR_DL_PROGRESS), nullptr);
        EXPECT_EQ(got.back().find(DMA_VAR_DL_PROGRESS)->integer, c.percent);
        EXPECT_EQ(log_.contains("QXA_MMI_PL_updateProgress: PROGRESS OVERRUN"), c.overrun);
    }
}

TEST_F(ScreenLayer, RegistryFlagsCountOnlyAFirstLowerCaseY) {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the first read. The long value checks that a 2000-character entry is still found and judged
    // by its first letter.
    std::ofstream("reg.conf") << "/on=y\n/yes=yes\n/no=no\n/upper=Y\n/empty=\n/long="
                              << std::string(2000, 'y') << "\n";
    struct Case {
        const char *name;
        int flag;
        bool found;
    } const cases[] = {{"on", 1, true},      {"yes", 1, true},   {"no", 0, true},
                       {"upper", 0, true},   {"empty", 0, true}, {"long", 1, true},
                       {"missing", 0, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from 7, neither of the valid answers, proves that the call writes the flag even
        // when the name is missing.
        int flag = 7;
        uint16_t result = dmc_qxa_registry_get_is(c.name, &flag);
        EXPECT_EQ(flag, c.flag);
        EXPECT_EQ(result == 0, c.found);
    }
    // A failed read is logged only in debug mode.
    int flag = 0;
    // The loop above has already failed to read this name with the debug flag at 0, so silence
    // here covers that failed read.
    EXPECT_FALSE(log_.contains("Couldn't read missing from registry"));
    g_debug_qxa = 1;
    EXPECT_NE(dmc_qxa_registry_get_is("missing", &flag), 0);
    EXPECT_TRUE(log_.contains("Couldn't read missing from registry"));
}

TEST_F(ScreenLayer, PackageFileNameRoundTripsThroughTheRegistry) {
    EXPECT_EQ(setDPFileName("/cache/fota/update.bin"), 0);
    EXPECT_STREQ(getDPFileName(), "/cache/fota/update.bin");
    EXPECT_TRUE(log_.contains("setDPFileName:dpfilename is /cache/fota/update.bin"));
    // Cleared: the engine's own derived name applies again.
    EXPECT_EQ(setDPFileName(""), 0);
    EXPECT_STREQ(getDPFileName(), "");
    EXPECT_EQ(setDPFileName(nullptr), 0);
    EXPECT_STREQ(getDPFileName(), "");
    // A name the registry cannot hold is refused and the old name stays.
    EXPECT_EQ(setDPFileName("kept"), 0);
    // Registry entries are stored one per line, as the file written in the flag test shows, so a
    // value with a line break would not survive.
    EXPECT_NE(setDPFileName("two\nlines"), 0);
    EXPECT_STREQ(getDPFileName(), "kept");
}

}  // namespace
