// Server Alerts of a management session: user-interaction alerts shown through the MMI bridge on
// the scripted platform layer, answered from the layer's own thread, and turned into the Alert's
// status and item data once the user-selection trigger has moved the session on; the options
// parser and its bad input; the guard of the answer record against stray, repeated and late
// answers; the session alerts 1222, 1223 and 1225 and the codes without a handler.
//
// The test plays DM control: it keeps the running session's record, sets the state the
// user-selection trigger gives, and runs the queue the way the command processing does.
#include "dm/sdk/source/engine/tdm/sess/sess_uialert.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dm/sdk/source/engine/core/qxa_api.h"
#include "dm/sdk/source/engine/core/qxa_core.h"
#include "dm/sdk/source/engine/core/qxa_scheduler.h"
#include "dm/sdk/source/engine/syncml/sml/sml_dtd.h"
#include "dm/sdk/source/engine/syncml/sml/sml_lib.h"
#include "dm/sdk/source/engine/tdm/tdm_control.h"
#include "dm/sdk/source/platform/qxa_pl.h"
#include "tests/dm/sdk/source/pkg/util/qxa_pl_malloc_hook.h"
#include "tests/dm/support/mmi_script.h"
#include "tests/support/log_capture.h"
#include "tests/dm/support/protocol_contexts.h"
#include "tests/dm/support/engine_codes.h"

using namespace tavi::test::dm::codes;

namespace {

using tavi::test::dm::MmiAnswer;
using tavi::test::dm::MmiScreen;
using tavi::test::dm::MmiScript;

// An item's data as the intake leaves it: bytes, none at all, or a length without bytes.
struct ItemData {
    // kBytes with an empty text still gives the item a data record, of length 0 and without a
    // buffer. kNone leaves the item's data pointer null, and kLengthOnly claims 4 bytes behind a
    // null pointer.
    enum Kind { kBytes, kNone, kLengthOnly } kind = kBytes;
    std::string bytes;
    ItemData(const char *text) : bytes(text) {}  // NOLINT: a text is the usual case
    ItemData(Kind k) : kind(k) {}                // NOLINT
};

// The records come from the platform allocator because the engine's own free routines release them
// with the command. Zeroing first leaves the next link, the meta and the status code empty, and
// the tests rely on the status starting at 0.
SESS_Item *makeItem(const ItemData &d) {
    auto *item = static_cast<SESS_Item *>(QXA_PL_malloc(sizeof(SESS_Item)));
    std::memset(item, 0, sizeof(*item));
    if (d.kind == ItemData::kNone) return item;
    item->data = static_cast<SESS_Data *>(QXA_PL_malloc(sizeof(SESS_Data)));
    item->data->length =
        d.kind == ItemData::kLengthOnly ? 4 : static_cast<uint32_t>(d.bytes.size());
    item->data->data = nullptr;
    if (d.kind == ItemData::kBytes && !d.bytes.empty()) {
        item->data->data = static_cast<uint8_t *>(QXA_PL_malloc(d.bytes.size()));
        std::memcpy(item->data->data, d.bytes.data(), d.bytes.size());
    }
    return item;
}

// The caller owns the command until it is queued. Item order carries meaning: the options come
// first, then the display text, then one item for each choice.
SESS_Cmd *makeAlert(uint32_t code, const std::vector<ItemData> &items) {
    auto *cmd = static_cast<SESS_Cmd *>(QXA_PL_malloc(sizeof(SESS_Cmd)));
    std::memset(cmd, 0, sizeof(*cmd));
    cmd->type = SESS_CMD_ALERT;
    cmd->u.word = code;
    // The tail always points at the link to fill next, so the first item needs no special case and
    // the order is kept. An empty vector leaves the item list null.
    SESS_Item **tail = &cmd->items;
    for (const ItemData &d : items) {
        *tail = makeItem(d);
        tail = &(*tail)->next;
    }
    return cmd;
}

// Choice n ends up at item index n + 1, behind the options and the text. That is why the choice
// tests read item statuses from index 2.
std::vector<ItemData> choiceItems(const char *options, const char *text, int count) {
    std::vector<ItemData> items{options, text};
    for (int i = 1; i <= count; ++i) items.emplace_back(("choice " + std::to_string(i)).c_str());
    return items;
}

// Absent data and empty data both read as the empty text, so this helper cannot tell them apart.
std::string itemText(const SESS_Item *item) {
    if (item == nullptr || item->data == nullptr || item->data->data == nullptr) return "";
    return std::string(reinterpret_cast<const char *>(item->data->data), item->data->length);
}

// Items before the given index are skipped, but still counted. Starting at 2 on an alert with 3
// choices gives 3 statuses, in choice order.
std::vector<uint32_t> itemStatuses(const SESS_Cmd *cmd, int from) {
    std::vector<uint32_t> out;
    int i = 0;
    for (const SESS_Item *item = cmd->items; item != nullptr; item = item->next, ++i)
        if (i >= from) out.push_back(item->statusCode);
    return out;
}

class UiAlert : public ::testing::Test {
  protected:
    // The engine keeps the pointer to the fixture's record, so a state written by a test is seen
    // by the engine, and a state set by the engine shows up in the same record. The contexts have
    // to exist before the record is attached and the MMI bridge is started.
    void SetUp() override {
        MmiScript::instance().reset();
        ASSERT_EQ(0, QXA_create(nullptr));
        tavi::test::dm::dropProtocolContexts();  // this test makes its own
        ASSERT_EQ(0, TDM_Context_create());
        ASSERT_EQ(0, SESS_Context_create());
        dm_.state = TDM_DM_MGMT_UI;
        TDM_Context_setDmState(&dm_);
        ASSERT_NE(0, TDM_MMI_init());
        ASSERT_TRUE(MmiScript::instance().initialised());
    }
    void TearDown() override {
        // The scripted answer arrives on another thread. Waiting for it first keeps that thread
        // from calling into queues and contexts that the next lines take apart.
        EXPECT_TRUE(MmiScript::instance().waitAnswered());
        SESS_UIAlert_reset();
        SESS_destroyQueues();
        TDM_MMI_term();
        SESS_Context_destroy();
        // The record is a member of the fixture, so the context must let go of it before the
        // fixture is gone.
        TDM_Context_setDmState(nullptr);
        TDM_Context_destroy();
        QXA_destroy();
        MmiScript::instance().reset();
    }

    SESS_Queues *queues() { return SESS_Context_getQueues(); }
    int32_t state() const { return dm_.state; }

    // The command processing's part for a queue of Alerts: in MgmtUI a user-interaction alert at
    // the head is shown first and the run stops while the user answers; otherwise the head is
    // taken and run, after which the state is MgmtUI again. A finished run leaves MgmtOpen.
    uint16_t runQueue() {
        // Results belong to one run only. A first pass that stops at a shown screen leaves the
        // list empty, and the resumed pass then holds just the result of the answered alert.
        lastResults_.clear();
        while (true) {
            SESS_Cmd *head = nullptr;
            // The head is only peeked at here, because the same command has to be found again on
            // the second pass. In MgmtOpen this branch is skipped, so the first command of a
            // resumed run goes straight to its handler and no second screen appears.
            if (dm_.state == TDM_DM_MGMT_UI) {
                if (SESS_queuePeekHead(&queues()->command, &head) != 0) break;
                if (head->u.word >= 1100 && head->u.word <= 1104) {
                    SESS_resetMmiError();
                    // Zero means that the screen is up and the run must stop, with the state still
                    // MgmtUI. Any other result means that no answer will come, so the loop goes on
                    // to take the alert and have it answered with the status already set.
                    if (handleUIAlert(head, head->u.word) == 0) return 0;
                }
            }
            if (SESS_queueGetHead(&queues()->command, &head) != 0) break;
            lastResults_.push_back(SESS_doAlertCmd(head));
            // With the state back in MgmtUI, a further user-interaction alert in the queue gets
            // its own screen before it is taken.
            dm_.state = TDM_DM_MGMT_UI;
        }
        dm_.state = TDM_DM_MGMT_OPEN;
        return 0;
    }

    // DM control's part once the user-selection trigger is dispatched: the session moves on
    // and the queue runs again.
    void resumeAfterAnswer() {
        ASSERT_TRUE(MmiScript::instance().waitAnswered());
        // MgmtOpen is what marks the next pass as the second one. Left in MgmtUI, the run would
        // try to show the alert again instead of using the answer.
        dm_.state = TDM_DM_MGMT_OPEN;
        EXPECT_EQ(0, runQueue());
    }

    // Shows the alert (first pass through the queue) and returns the only screen shown.
    MmiScreen show(SESS_Cmd *cmd) {
        // The queue takes the command over, yet the caller's pointer stays usable: the alert only
        // moves from the command queue to the status queue until the queues are destroyed.
        SESS_queueAddTail(&queues()->command, cmd);
        EXPECT_EQ(0, runQueue());
        EXPECT_EQ(TDM_DM_MGMT_UI, dm_.state) << "the session waits for the user";
        SESS_Cmd *head = nullptr;
        EXPECT_EQ(0, SESS_queuePeekHead(&queues()->command, &head));
        EXPECT_EQ(cmd, head) << "the alert stays at the head while the user answers";
        const std::vector<MmiScreen> screens = MmiScript::instance().screens();
        // The count covers all screens since the script was last reset, so a test that shows
        // several alerts in a loop has to reset the script before each one.
        EXPECT_EQ(1u, screens.size());
        return screens.empty() ? MmiScreen{} : screens.back();
    }

    // The user-selection triggers queued with the scheduler.
    size_t userSelectTriggers() {
        // Triggers are counted where they wait in the scheduler and nothing in these tests
        // dispatches them. Resetting the script does not remove them either, so the count adds up
        // over the cases of a loop.
        QXA_MQ_Scheduler *s = QXA_CORE_Context_getScheduler();
        size_t count = 0;
        for (uint32_t i = 0; i < QXA_MQ_Scheduler_TriggerCount(s); ++i)
            if (QXA_MQ_Scheduler_TriggerItem(s, i)->type == 302) ++count;
        return count;
    }

    // The Alert as it stands on the STATUS queue (the only entry there in these tests).
    SESS_Cmd *answered() {
        SESS_Cmd *head = nullptr;
        EXPECT_EQ(0, SESS_queuePeekHead(&queues()->status, &head));
        return head;
    }

    TDM_DmState dm_{};
    std::vector<uint16_t> lastResults_;
};

// ---- Screens and answers through the bridge --------------------------------------------------

TEST_F(UiAlert, DisplayAlertShowsTimesAndIsClosedWith200) {
    MmiScript::instance().answerNext({MmiAnswer::kInfoClosed});
    SESS_Cmd *cmd = makeAlert(1100, {"MINDT=5&MAXDT=30", "Update ready"});
    const MmiScreen screen = show(cmd);
    EXPECT_EQ(2, screen.type);
    EXPECT_EQ("Update ready", screen.text);
    EXPECT_EQ(5u, screen.minDisplayTime);
    EXPECT_EQ(30u, screen.maxDisplayTime);

    ASSERT_TRUE(MmiScript::instance().waitAnswered());
    // The answer has done two things before the session resumes: it queued exactly one trigger,
    // and its notification was accepted with 0. The status is written to the alert only in the
    // pass that follows.
    EXPECT_EQ(1u, userSelectTriggers());
    EXPECT_EQ(std::vector<uint16_t>{0}, MmiScript::instance().deliveryResults());
    resumeAfterAnswer();
    EXPECT_EQ(std::vector<uint16_t>{0}, lastResults_);
    EXPECT_EQ(cmd, answered());
    EXPECT_EQ(200u, cmd->statusCode);
    EXPECT_EQ(TDM_DM_MGMT_OPEN, state());
}

TEST_F(UiAlert, ConfirmationDefaultRejectAndBothAnswers) {
    struct Case {
        int32_t accepted;
        uint32_t status;
        uint16_t result;
    };
    // Accepting gives 200 and a clean result. Rejecting gives 304 together with 0x6109, the same
    // result that a cancel or a timeout returns.
    for (const Case &c : {Case{1, 200, 0}, Case{0, 304, 0x6109}}) {
        SCOPED_TRACE(c.accepted);
        MmiScript::instance().reset();
        MmiAnswer answer{MmiAnswer::kConfirm};
        answer.accepted = c.accepted;
        MmiScript::instance().answerNext(answer);
        // The previous case ended with the state in MgmtOpen, where the queue run would take the
        // alert without showing it.
        dm_.state = TDM_DM_MGMT_UI;
        SESS_Cmd *cmd = makeAlert(1101, {"DR=0", "Install now?"});
        const MmiScreen screen = show(cmd);
        EXPECT_EQ(3, screen.type);
        // The screen gets 0 for rejection, while the parser stores DR=0 as 1 and DR=1 as 2. The
        // parser's 0 is thereby free to mean that no default was given.
        EXPECT_EQ(0, screen.defaultCommand) << "DR=0 proposes rejection";
        resumeAfterAnswer();
        EXPECT_EQ(c.status, cmd->statusCode);
        EXPECT_EQ(std::vector<uint16_t>{c.result}, lastResults_);
        // The answered alert is still on the status queue. It has to go before the next case, and
        // the command pointer is dead from here on.
        SESS_destroyQueues();
    }
    EXPECT_EQ(2u, userSelectTriggers());
}

TEST_F(UiAlert, TextInputTakesItsOptionsAndReturnsTheAnswerAsItemData) {
    MmiAnswer answer{MmiAnswer::kInput};
    answer.text = "5678";
    MmiScript::instance().answerNext(answer);
    // One string exercises four options. The escape %20 takes exactly two hex digits, so 12%2034
    // reads as 12, a space and 34.
    SESS_Cmd *cmd = makeAlert(1102, {"ET=P&IT=N&MAXLEN=4&DR=12%2034", "PIN?"});
    const MmiScreen screen = show(cmd);
    EXPECT_EQ(4, screen.type);
    EXPECT_EQ("PIN?", screen.text);
    EXPECT_EQ(2u, screen.echoType) << "password";
    EXPECT_EQ(2u, screen.inputType) << "numeric";
    EXPECT_EQ(4u, screen.maxLength);
    ASSERT_TRUE(screen.hasDefaultText);
    EXPECT_EQ("12 34", screen.defaultText);

    resumeAfterAnswer();
    EXPECT_EQ(200u, cmd->statusCode);
    // The answer is written over the display text's item, which held the question until now, and
    // that item carries the status of its own.
    EXPECT_EQ("5678", itemText(cmd->items->next));
    EXPECT_EQ(200u, cmd->items->next->statusCode);
    EXPECT_EQ(0u, cmd->items->statusCode) << "the options item keeps no status";
}

TEST_F(UiAlert, ChoiceAnswersMarkEachChoiceItem) {
    struct Case {
        uint32_t code;
        int choices;
        uint32_t selection;
        std::vector<uint32_t> statuses;
    };
    // Bit n - 1 of the selection stands for choice n. 0b010 marks only the second choice with 200
    // and the others with 304, and 0b101 marks the first and third. The last row uses both ends of
    // the 32-bit mask, and its empty list is filled in by the loop.
    const std::vector<Case> cases = {
        {1103, 3, 0b010, {304, 200, 304}},
        {1104, 3, 0b101, {200, 304, 200}},
        {1104, 32, 0x80000001u, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        MmiScript::instance().reset();
        MmiAnswer answer{MmiAnswer::kChoice};
        answer.selection = c.selection;
        MmiScript::instance().answerNext(answer);
        dm_.state = TDM_DM_MGMT_UI;
        SESS_Cmd *cmd = makeAlert(c.code, choiceItems("", "Pick", c.choices));
        const MmiScreen screen = show(cmd);
        EXPECT_EQ(c.code == 1103 ? 5 : 6, screen.type);
        EXPECT_EQ(c.code == 1104, screen.multipleSelection);
        ASSERT_EQ(static_cast<size_t>(c.choices), screen.options.size());
        EXPECT_EQ("choice 1", screen.options.front());
        resumeAfterAnswer();
        EXPECT_EQ(200u, cmd->statusCode);
        std::vector<uint32_t> expected = c.statuses;
        if (expected.empty()) {
            // 0x80000001 has bits 0 and 31 set, so choices 1 and 32 get 200 and the thirty between
            // them 304.
            expected.assign(32, 304);
            expected.front() = expected.back() = 200;
        }
        EXPECT_EQ(expected, itemStatuses(cmd, 2));
        SESS_destroyQueues();
    }
}

TEST_F(UiAlert, NegativeAnswersGiveTheirStatuses) {
    struct Case {
        MmiAnswer::Kind kind;
        uint32_t status;
        uint16_t result;
    };
    // A cancel and a timeout differ in status but share the result 0x6109. An unavailable
    // interaction counts as handled: it is reported as 405, and the result stays 0.
    const std::vector<Case> cases = {
        {MmiAnswer::kCancel, 214, 0x6109},
        {MmiAnswer::kTimeout, 408, 0x6109},
        {MmiAnswer::kUnavailable, 405, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        MmiScript::instance().reset();
        MmiScript::instance().answerNext({c.kind});
        dm_.state = TDM_DM_MGMT_UI;
        SESS_Cmd *cmd = makeAlert(1102, {"MAXLEN=8", "Name?"});
        show(cmd);
        resumeAfterAnswer();
        EXPECT_EQ(c.status, cmd->statusCode);
        EXPECT_EQ(std::vector<uint16_t>{c.result}, lastResults_);
        EXPECT_EQ("Name?", itemText(cmd->items->next)) << "no answer text replaces the item";
        SESS_destroyQueues();
    }
    // Every negative answer still queues a trigger, since the session has to move on whatever the
    // user did. The sum is taken over the whole loop.
    EXPECT_EQ(cases.size(), userSelectTriggers());
}

TEST_F(UiAlert, DefaultChoicesReachTheScreenAndStopAtTheFirstBadNumber) {
    MmiScript::instance().answerNext({MmiAnswer::kInfoClosed});
    // The hyphen separates numbers and does not form a range: 1-3 sets bits 0 and 2, not bit 1. 40
    // lies beyond the 32 choices and ends the parsing, so MAXDT is never reached. The alert is
    // shown all the same, with what was read up to there.
    SESS_Cmd *cmd = makeAlert(1104, choiceItems("DR=1-3,40&MAXDT=9", "Pick", 3));
    const MmiScreen screen = show(cmd);
    EXPECT_EQ(0b101u, screen.defaultSelection);
    EXPECT_EQ(0u, screen.maxDisplayTime) << "parsing stopped at 40";
    // Closing the screen without a choice leaves the default as the answer.
    resumeAfterAnswer();
    EXPECT_EQ((std::vector<uint32_t>{200, 304, 200}), itemStatuses(cmd, 2));
}

// ---- Screens that are not shown --------------------------------------------------------------

TEST_F(UiAlert, RefusedOrFailedScreensAnswerAtOnce) {
    struct Case {
        uint16_t screenResult;
        uint32_t status;
        uint16_t result;
    };
    // Screen results 1 and 2 both become 416, but return different codes to the caller. 7 takes
    // the path for a general failure and becomes 500.
    for (const Case &c : {Case{1, 416, 0x10}, Case{2, 416, 0x610A}, Case{7, 500, 0x10}}) {
        SCOPED_TRACE(c.screenResult);
        MmiScript::instance().reset();
        MmiScript::instance().answerNext({MmiAnswer::kInfoClosed});
        MmiScript::instance().setScreenResult(c.screenResult);
        dm_.state = TDM_DM_MGMT_UI;
        SESS_Cmd *cmd = makeAlert(1100, {"", "Hello"});
        SESS_resetMmiError();
        // The direct call shows what the queue run sees: a nonzero result with the status already
        // on the alert. The handler that runs afterwards must keep that status and not replace it
        // with the 500 for a missing answer.
        EXPECT_EQ(c.result, handleUIAlert(cmd, 1100));
        EXPECT_EQ(c.status, cmd->statusCode);
        EXPECT_EQ(1u, MmiScript::instance().screens().size());
        // The command processing then runs the Alert: it is answered without a second screen.
        EXPECT_EQ(0, SESS_doAlertCmd(cmd));
        EXPECT_EQ(c.status, cmd->statusCode);
        EXPECT_EQ(cmd, answered());
        EXPECT_EQ(1u, MmiScript::instance().screens().size());
        // The first alert is on the status queue already, so it is dropped before a second one is
        // sent through the full run.
        SESS_destroyQueues();
        // Through the whole queue run: one screen, the status, and the run goes on.
        SESS_Cmd *queued = makeAlert(1100, {"", "Hello"});
        SESS_queueAddTail(&queues()->command, queued);
        EXPECT_EQ(0, runQueue());
        EXPECT_EQ(std::vector<uint16_t>{0}, lastResults_);
        EXPECT_EQ(c.status, queued->statusCode);
        // The script still refuses screens. One screen came from the direct call and one from the
        // queue run, so a total of 2 shows that the run did not try the same alert twice.
        EXPECT_EQ(2u, MmiScript::instance().screens().size());
        EXPECT_EQ(TDM_DM_MGMT_OPEN, state());
        SESS_destroyQueues();
    }
    EXPECT_TRUE(MmiScript::instance().deliveryResults().empty());
    // The scheduler is not cleared within the loop, so this covers all three refusals: a screen
    // that failed leaves no trigger behind.
    EXPECT_EQ(0u, userSelectTriggers());
}

TEST_F(UiAlert, ThirtyThreeChoicesAre416WithoutAScreen) {
    // The selection has 32 bits, one for each choice, so a 33rd choice could not be reported. The
    // alert is refused before the platform layer is asked for a screen.
    SESS_Cmd *cmd = makeAlert(1103, choiceItems("", "Pick", 33));
    SESS_queueAddTail(&queues()->command, cmd);
    EXPECT_EQ(0, runQueue());
    EXPECT_EQ(416u, cmd->statusCode);
    EXPECT_TRUE(MmiScript::instance().screens().empty());
    EXPECT_EQ(cmd, answered());
    EXPECT_EQ(TDM_DM_MGMT_OPEN, state());
}

TEST_F(UiAlert, MalformedItemsFailTheFirstPass) {
    struct Case {
        const char *name;
        uint32_t code;
        std::vector<ItemData> items;
        uint16_t result;
        uint32_t status;
    };
    // The result tells the cause: 0x6106 when required items are missing, 0x6107 when a choice has
    // no data record, and 0x6108 when a length comes without bytes. The status is 500 for each of
    // them.
    const std::vector<Case> cases = {
        {"no items", 1100, {}, 0x6106, 500},
        {"options only", 1101, {"DR=1"}, 0x6106, 500},
        {"display length without bytes", 1100, {"", ItemData::kLengthOnly}, 0x6108, 500},
        {"options length without bytes", 1100, {ItemData::kLengthOnly, "x"}, 0x6108, 500},
        {"choice without data", 1103, {"", "Pick", "one", ItemData::kNone}, 0x6107, 500},
        {"choice length without bytes", 1104, {"", "Pick", ItemData::kLengthOnly}, 0x6108, 500},
        {"no choices", 1103, {"", "Pick"}, 0x6106, 500},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SESS_Cmd *cmd = makeAlert(c.code, c.items);
        SESS_resetMmiError();
        EXPECT_EQ(c.result, handleUIAlert(cmd, c.code));
        EXPECT_EQ(c.status, cmd->statusCode);
        // This alert was never put on a queue, so the test still owns it and frees it itself.
        freeCmd(cmd);
    }
    EXPECT_TRUE(MmiScript::instance().screens().empty());
}

TEST_F(UiAlert, Base64ItemsAreDecodedBeforeUse) {
    MmiScript::instance().answerNext({MmiAnswer::kInfoClosed});
    SESS_Cmd *cmd = makeAlert(1103, {"TUFYRFQ9Nw==", "UGljaw==", "b25l"});
    // Each item is marked separately, the options item included, so decoding has to come before
    // the options are parsed. The meta records are zeroed so that the fields not set here read as
    // absent.
    for (SESS_Item *item = cmd->items; item != nullptr; item = item->next) {
        item->meta = static_cast<SESS_Meta *>(QXA_PL_malloc(sizeof(SESS_Meta)));
        std::memset(item->meta, 0, sizeof(SESS_Meta));
        // Four bytes hold the three letters and the terminator.
        item->meta->format = static_cast<char *>(QXA_PL_malloc(4));
        std::memcpy(item->meta->format, "b64", 4);
    }
    const MmiScreen screen = show(cmd);
    EXPECT_EQ(7u, screen.maxDisplayTime);
    EXPECT_EQ("Pick", screen.text);
    EXPECT_EQ(std::vector<std::string>{"one"}, screen.options);
    resumeAfterAnswer();
}

// ---- The answer record's guard ---------------------------------------------------------------

TEST_F(UiAlert, AnswersWithoutAWaitingAlertChangeNothing) {
    uint16_t results[3] = {};
    // The notifications come from a second thread, as real answers do. The join must come before
    // the results are read, since the array is shared without a lock.
    std::thread other([&results] {
        results[0] = QXA_MMI_Observer_notifyInfoMsgClosed();
        results[1] = QXA_MMI_Observer_notifyInputQueryResult("stray");
        results[2] = QXA_MMI_Observer_notifyChoiceListQueryResult(1);
    });
    other.join();
    for (uint16_t r : results) EXPECT_EQ(kQxaNotHandled, r);
    EXPECT_EQ(0u, userSelectTriggers());

    // An alert that comes afterwards waits for its own answer.
    SESS_Cmd *cmd = makeAlert(1102, {"", "Name?"});
    // The script shows the screen but sends no answer, which leaves the test free to give one
    // through the bridge's own calls.
    MmiScript::instance().answerNext({MmiAnswer::kNone});
    show(cmd);
    // The text has to be stored before the command, because it is the command that completes the
    // answer. From then on the record refuses further details.
    EXPECT_EQ(0, MMI_TDM_setUserDetails("mine"));
    EXPECT_EQ(0, MMI_TDM_command(MMI_TDM_CMD_ANSWERED));
    dm_.state = TDM_DM_MGMT_OPEN;
    runQueue();
    EXPECT_EQ("mine", itemText(cmd->items->next));
    // Once the answer is taken, a late one is refused.
    EXPECT_EQ(kQxaNotHandled, QXA_MMI_Observer_notifyCanceled());
    EXPECT_EQ(200u, cmd->statusCode);
}

TEST_F(UiAlert, OnlyTheFirstAnswerCounts) {
    MmiAnswer first{MmiAnswer::kInput};
    first.text = "first";
    MmiScript::instance().answerNext(first);
    SESS_Cmd *cmd = makeAlert(1102, {"", "Name?"});
    show(cmd);
    // Without this wait the second thread could get in before the scripted answer, and the test
    // would no longer know which one was first.
    ASSERT_TRUE(MmiScript::instance().waitAnswered());
    uint16_t again[3] = {};
    std::thread other([&again] {
        again[0] = QXA_MMI_Observer_notifyInputQueryResult("second");
        again[1] = QXA_MMI_Observer_notifyCanceled();
        // The record is closed for every kind of answer, not just for another text. A confirmation
        // is refused in the same way as a second input or a cancel.
        again[2] = QXA_MMI_Observer_notifyConfirmationResult(0);
    });
    other.join();
    for (uint16_t r : again) EXPECT_EQ(kQxaNotHandled, r);
    EXPECT_EQ(1u, userSelectTriggers());
    resumeAfterAnswer();
    EXPECT_EQ(200u, cmd->statusCode);
    EXPECT_EQ("first", itemText(cmd->items->next));
}

TEST_F(UiAlert, NothingIsTakenAfterACancel) {
    MmiScript::instance().answerNext({MmiAnswer::kCancel});
    SESS_Cmd *cmd = makeAlert(1103, choiceItems("", "Pick", 2));
    show(cmd);
    ASSERT_TRUE(MmiScript::instance().waitAnswered());
    // A cancel completes the answer like any other reply. A later selection is not stored, and a
    // later answered command cannot turn the 214 into a 200.
    EXPECT_EQ(kQxaNotHandled, MMI_TDM_setSelection(0b11));
    EXPECT_EQ(kQxaNotHandled, QXA_MMI_Observer_notifyChoiceListQueryResult(0b11));
    EXPECT_EQ(kQxaNotHandled, MMI_TDM_command(MMI_TDM_CMD_ANSWERED));
    EXPECT_EQ(kQxaFailure, MMI_TDM_command(9)) << "not an answer command";
    resumeAfterAnswer();
    EXPECT_EQ(214u, cmd->statusCode);
    // No choice was made, so the choice items are left at 0 and are not marked 304 as unselected
    // ones would be.
    EXPECT_EQ((std::vector<uint32_t>{0, 0}), itemStatuses(cmd, 2));
    EXPECT_EQ(1u, userSelectTriggers());
}

TEST_F(UiAlert, AnInputTextThatCannotBeCopiedFailsTheAlert) {
    MmiScript::instance().answerNext({MmiAnswer::kNone});
    SESS_Cmd *cmd = makeAlert(1102, {"", "Name?"});
    show(cmd);
    // Only the copy of the answer text is to fail, so the faults are switched off again right
    // after the call. The later steps need working allocations.
    tavi::test::allocFaults().failFrom(0);
    // The call reports 0 although the text is lost. The failure is kept in the answer record and
    // comes out in the second pass as the no-memory result with status 500, and the display text
    // stays in place.
    EXPECT_EQ(0, MMI_TDM_setUserDetails("lost"));
    tavi::test::allocFaults().disarm();
    EXPECT_EQ(0, MMI_TDM_command(MMI_TDM_CMD_ANSWERED));
    dm_.state = TDM_DM_MGMT_OPEN;
    runQueue();
    EXPECT_EQ(std::vector<uint16_t>{kQxaNoMemory}, lastResults_);
    EXPECT_EQ(500u, cmd->statusCode);
    EXPECT_EQ("Name?", itemText(cmd->items->next));
}

TEST_F(UiAlert, SecondPassWithoutAnAnswerIs500) {
    MmiScript::instance().answerNext({MmiAnswer::kNone});
    SESS_Cmd *cmd = makeAlert(1101, {"", "Sure?"});
    show(cmd);
    // The state is moved on by hand with no answer given. The run then takes the alert as if the
    // user had replied, finds no reply, and gives 500 with 0x6109.
    dm_.state = TDM_DM_MGMT_OPEN;
    runQueue();
    EXPECT_EQ(500u, cmd->statusCode);
    EXPECT_EQ(std::vector<uint16_t>{0x6109}, lastResults_);
    // An alert met first in MgmtOpen has no screen behind it either.
    SESS_Cmd *unseen = makeAlert(1100, {"", "Hi"});
    dm_.state = TDM_DM_MGMT_OPEN;
    SESS_resetMmiError();
    EXPECT_EQ(0x6109, SESS_doAlertCmd(unseen));
    EXPECT_EQ(500u, unseen->statusCode);
}

TEST_F(UiAlert, UserInteractionOutsideTheManagementStatesDoesNothing) {
    dm_.state = TDM_DM_MGMT_START;
    SESS_Cmd *cmd = makeAlert(1100, {"", "Hi"});
    // Outside MgmtUI and MgmtOpen no answer is looked for: the call returns 0, the alert is queued
    // with its status still 0, and the state becomes MgmtOpen.
    EXPECT_EQ(0, SESS_doAlertCmd(cmd));
    EXPECT_EQ(0u, cmd->statusCode);
    EXPECT_EQ(TDM_DM_MGMT_OPEN, state());
    EXPECT_TRUE(MmiScript::instance().screens().empty());
    EXPECT_EQ(cmd, answered());
}

// ---- Options parser --------------------------------------------------------------------------

TEST(UiAlertOptions, ParsesEachOptionAndStopsAtTheFirstBadOne) {
    struct Case {
        const char *text;
        uint32_t code;
        uint16_t result;
        // The text pointer in this record is null in every row. The expected text has its own
        // column and is compared by content, because the parser returns memory it allocated.
        SESS_UIAlertOptions expected;
        const char *defaultText;
        uint32_t selection;
    };
    // A bad option ends the parsing with 0x6105 but keeps what came before: MINDT=5&MAXDT=abc
    // leaves 5, while the reverse order leaves nothing. The meaning of DR depends on the code:
    // refused for 1100, one digit for 1101, text for 1102, choice numbers for 1103 and 1104. In
    // 0,32;2 the zero is skipped without an error, 32 sets bit 31 and 2 sets bit 1. In text, a
    // plus becomes a space and a broken escape stays as written. A trailing ampersand counts as an
    // empty, bad option.
    const std::vector<Case> cases = {
        {"MINDT=5&MAXDT=30", 1100, 0, {5, 30, 0, 0, 0, nullptr, 0}, nullptr, 0},
        {"MAXDT=abc&MINDT=5", 1100, 0x6105, {}, nullptr, 0},
        {"MINDT=5&MAXDT=abc", 1100, 0x6105, {5, 0, 0, 0, 0, nullptr, 0}, nullptr, 0},
        {"ET=P&IT=N&MAXLEN=4&DR=12%2034", 1102, 0, {0, 0, 4, 2, 2, nullptr, 0}, "12 34", 0},
        {"DR=a+b%zz", 1102, 0, {}, "a b%zz", 0},
        {"ET=T&IT=I", 1102, 0, {0, 0, 0, 1, 6, nullptr, 0}, nullptr, 0},
        {"ET=X", 1102, 0x6105, {}, nullptr, 0},
        {"IT=NN", 1102, 0x6105, {}, nullptr, 0},
        {"DR=0", 1101, 0, {0, 0, 0, 0, 0, nullptr, 1}, nullptr, 0},
        {"DR=1", 1101, 0, {0, 0, 0, 0, 0, nullptr, 2}, nullptr, 0},
        {"DR=10", 1101, 0x6105, {}, nullptr, 0},
        {"DR=1", 1100, 0x6105, {}, nullptr, 0},
        {"DR=1-3,40", 1104, 0x6105, {}, nullptr, 0b101},
        {"DR=0,32;2", 1103, 0, {}, nullptr, 0x80000002u},
        {"DR=99999999999999999999", 1103, 0x6105, {}, nullptr, 0},
        {"MINDT=4294967295", 1100, 0, {4294967295u, 0, 0, 0, 0, nullptr, 0}, nullptr, 0},
        {"MINDT=4294967296", 1100, 0x6105, {}, nullptr, 0},
        {"MINDT=-1", 1100, 0x6105, {}, nullptr, 0},
        {"MINDT=", 1100, 0x6105, {}, nullptr, 0},
        {"MINDT", 1100, 0x6105, {}, nullptr, 0},
        {"M=1", 1100, 0x6105, {}, nullptr, 0},
        {"mindt=1", 1100, 0x6105, {}, nullptr, 0},
        {"MINDT=1&", 1100, 0x6105, {1, 0, 0, 0, 0, nullptr, 0}, nullptr, 0},
        {"MINDT=1&&MAXDT=2", 1100, 0x6105, {1, 0, 0, 0, 0, nullptr, 0}, nullptr, 0},
        {"MAXDT=2=3", 1100, 0x6105, {}, nullptr, 0},
        {"FOO=1&MAXDT=2", 1100, 0x6105, {}, nullptr, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // Both outputs start at zero for each row, so a field the parser did not touch compares
        // equal to the zeros in the table.
        SESS_UIAlertOptions got{};
        uint32_t selection = 0;
        EXPECT_EQ(c.result, SESS_parseUIAlertOptions(c.text, c.code, &got, &selection));
        EXPECT_EQ(c.expected.minDisplayTime, got.minDisplayTime);
        EXPECT_EQ(c.expected.maxDisplayTime, got.maxDisplayTime);
        EXPECT_EQ(c.expected.maxLength, got.maxLength);
        EXPECT_EQ(c.expected.echoType, got.echoType);
        EXPECT_EQ(c.expected.inputType, got.inputType);
        EXPECT_EQ(c.expected.defaultConfirmation, got.defaultConfirmation);
        if (c.defaultText == nullptr) {
            EXPECT_EQ(nullptr, got.defaultText);
        } else {
            ASSERT_NE(nullptr, got.defaultText);
            EXPECT_STREQ(c.defaultText, got.defaultText);
        }
        EXPECT_EQ(c.selection, selection);
        // The default text belongs to the caller once the parser returns, whether or not the
        // parsing succeeded.
        QXA_PL_free(got.defaultText);
    }
}

// ---- Other alert codes -----------------------------------------------------------------------

class SessionAlerts : public UiAlert {};

TEST_F(SessionAlerts, ServerAbortLeavesTheStateAlone) {
    dm_.state = TDM_DM_MGMT_OPEN;
    SESS_Cmd *cmd = makeAlert(1223, {});
    EXPECT_EQ(kQxaServerAbort, SESS_doAlertCmd(cmd));
    EXPECT_EQ(cmd, answered()) << "queued for its Status first";
    EXPECT_EQ(TDM_DM_MGMT_OPEN, state());
    // The abort is repeated in MgmtUI to show that the state is kept whatever it was. The first
    // alert still heads the status queue, so the second one is not looked up there.
    dm_.state = TDM_DM_MGMT_UI;
    SESS_Cmd *again = makeAlert(1223, {});
    EXPECT_EQ(kQxaServerAbort, SESS_doAlertCmd(again));
    EXPECT_EQ(TDM_DM_MGMT_UI, state());
}

TEST_F(SessionAlerts, NextMessageNeedsTheHeaderStatusFirst) {
    SESS_Cmd *early = makeAlert(1222, {});
    EXPECT_EQ(kQxaFailure, SESS_doAlertCmd(early));
    EXPECT_EQ(TDM_DM_MGMT_UI, state());
    // The refused alert is cleared away so that the header's record below is the first entry on
    // the status queue.
    SESS_destroyQueues();

    auto *header = static_cast<SESS_Cmd *>(QXA_PL_malloc(sizeof(SESS_Cmd)));
    // Apart from its type the record is all zero, so the type of the queued entry is enough to let
    // 1222 through.
    std::memset(header, 0, sizeof(*header));
    header->type = SESS_CMD_START_MESSAGE;
    SESS_queueAddTail(&queues()->status, header);
    SESS_Cmd *cmd = makeAlert(1222, {});
    EXPECT_EQ(0, SESS_doAlertCmd(cmd));
    EXPECT_EQ(200u, cmd->statusCode);
    EXPECT_EQ(TDM_DM_MGMT_OPEN, state());
}

TEST_F(SessionAlerts, NoEndOfDataDropsTheResults) {
    SESS_Cmd *cmd = makeAlert(1225, {});
    // Results belong to the toolkit and come from its allocator, unlike the command around them.
    // They are zeroed so that releasing them meets no stray pointers.
    cmd->results = static_cast<SmlResults *>(TG_smlLibMalloc(sizeof(SmlResults)));
    std::memset(cmd->results, 0, sizeof(SmlResults));
    EXPECT_EQ(0, SESS_doAlertCmd(cmd));
    // The pointer has to be cleared along with the release, or freeing the command later would
    // free the results a second time.
    EXPECT_EQ(nullptr, cmd->results);
    EXPECT_EQ(200u, cmd->statusCode);
    EXPECT_EQ(TDM_DM_MGMT_OPEN, state());
}

// The handler slot takes a plain function, which cannot capture anything. The wanted result and
// the command seen therefore pass through globals, set and read around each call.
uint16_t g_genericResult = 0;
SESS_Cmd *g_genericSeen = nullptr;
uint16_t genericHandler(SESS_Cmd *cmd) {
    g_genericSeen = cmd;
    cmd->statusCode = 200;
    return g_genericResult;
}

TEST_F(SessionAlerts, OtherCodesGoToTheGenericSlotOrAre406) {
    tavi::test::LogCapture log;
    SESS_Cmd *cmd = makeAlert(1201, {});
    EXPECT_EQ(kQxaFailure, SESS_doAlertCmd(cmd));
    EXPECT_EQ(406u, cmd->statusCode);
    EXPECT_TRUE(log.contains("Unexpected alert code 0x1201")) << log.dump();
    // A code without a handler is answered with 406 but does not move the session on.
    EXPECT_EQ(TDM_DM_MGMT_UI, state());

    // The table is copied and one slot replaced, so the other handlers stay as they were. The copy
    // is local, which is why the context is given null again at the end of the test.
    SESS_VTable table = *SESS_Context_getVTable();
    table.handleAlert = genericHandler;
    SESS_Context_setVTable(&table);
    // Zero and an empty queue both count as success: the call returns 0 and the state becomes
    // MgmtOpen. Any real error, here a missing node, is passed back unchanged and the state stays
    // in MgmtUI.
    for (uint16_t result : {uint16_t{0}, uint16_t{kQxaQueueEmpty}, uint16_t{kQxaNodeMissing}}) {
        SCOPED_TRACE(result);
        g_genericResult = result;
        dm_.state = TDM_DM_MGMT_UI;
        SESS_Cmd *other = makeAlert(1226, {"data"});
        EXPECT_EQ(result == kQxaNodeMissing ? kQxaNodeMissing : 0, SESS_doAlertCmd(other));
        EXPECT_EQ(other, g_genericSeen);
        EXPECT_EQ(result == kQxaNodeMissing ? TDM_DM_MGMT_UI : TDM_DM_MGMT_OPEN, state());
    }
    SESS_Context_setVTable(nullptr);
}

}  // namespace
