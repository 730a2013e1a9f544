// User-interaction alerts through the whole session path: a server message written by the
// toolkit is decoded into the session, the command processing shows the screen on the scripted
// MMI layer and stops, the layer answers from its own thread and queues the user-selection
// trigger, and after the session has moved on (the test plays DM control here) the processing
// runs the Alert again and the Status writer puts the answer into the client's next message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dm/sdk/source/engine/core/config.h"
#include "dm/sdk/source/engine/core/qxa_core.h"
#include "dm/sdk/source/engine/core/qxa_mmi.h"
#include "dm/sdk/source/engine/core/qxa_scheduler.h"
#include "dm/sdk/source/engine/syncml/sml/sml_cmd.h"
#include "dm/sdk/source/engine/syncml/sml/sml_mgr.h"
#include "dm/sdk/source/engine/tdm/sess/sess_process.h"
#include "dm/sdk/source/engine/tdm/sess/sess_statuscmd.h"
#include "dm/sdk/source/engine/tdm/sess/sess_uialert.h"
#include "dm/sdk/source/engine/tdm/tdm_control.h"
#include "tests/dm/support/mmi_script.h"
#include "tests/dm/support/server_message.h"
#include "tests/dm/support/session_tree.h"

namespace {

using namespace tavi::test::dm;

Item dataItem(const std::string &data) {
    Item item;
    item.data = data;
    return item;
}

// The order of the strings is the order of the Alert's items: display options first, then the
// text, then any choices.
Command alert(uint32_t code, std::vector<std::string> data) {
    Command c = command(CmdKind::Alert);
    c.alertCode = code;
    for (const std::string &d : data) c.items.push_back(dataItem(d));
    return c;
}

// Runs each test with the server message in WBXML (true) and in XML (false). A test receives a
// message, processes it once to show the screen and, if an answer is awaited, a second time to
// take it in; reply() then turns the queued Statuses into text.
class UiAlertFlow : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        MmiScript::instance().reset();
        ASSERT_EQ(0, engine_.start());
        ASSERT_EQ(0, tree_.load());
        // Unlike the calls above, TDM_MMI_init reports success with a nonzero value.
        ASSERT_NE(0, TDM_MMI_init());
    }
    void TearDown() override {
        // The answer comes from another thread and queues a trigger in the engine, so that thread
        // must be done before the MMI layer and the engine are taken down.
        EXPECT_TRUE(MmiScript::instance().waitAnswered());
        if (out_ != 0) TG_smlTerminateInstance(out_);
        SESS_UIAlert_reset();
        TDM_MMI_term();
        engine_.stop();
        MmiScript::instance().reset();
    }

    bool wbxml() const { return GetParam(); }
    TDM_DmState *dm() { return TDM_Context_getDmState(); }

    // A fatal assertion in here leaves only this helper. The calling test goes on and fails at its
    // own checks.
    void receive(const std::vector<Command> &commands) {
        ServerMessage m;
        m.header = sessionHeader();
        m.commands = commands;
        const Bytes bytes = writeWithToolkit(m, wbxml());
        ASSERT_FALSE(bytes.empty());
        ASSERT_EQ(0, decodeIntoSession(bytes));
    }

    // Counts the queued triggers by index without running them. Call it after waitAnswered() when
    // an answer is due, since the trigger is queued from the answering thread.
    size_t userSelectTriggers() {
        QXA_MQ_Scheduler *s = QXA_CORE_Context_getScheduler();
        size_t count = 0;
        for (uint32_t i = 0; i < QXA_MQ_Scheduler_TriggerCount(s); ++i)
            if (QXA_MQ_Scheduler_TriggerItem(s, i)->type == TDM_TRG_MMI_USER_SELECT) ++count;
        return count;
    }

    // The client's reply to what the STATUS queue holds, as XML text (WBXML replies are written
    // in XML here: what is checked is what the Status carries, not the encoding).
    std::string reply() {
        SESS_SessionData *session = SESS_Context_getSessionData();
        SmlCallbacks none{};
        // The workspace size and maxmsgsize below are both 8000, so the Status writer's limit
        // agrees with the buffer it fills. The cast is needed because the option takes a non-const
        // name.
        SmlInstanceOptions options{SML_XML, 8000, const_cast<char *>("OUT")};
        EXPECT_EQ(0, TG_smlInitInstance(&none, &options, session, &out_));
        // The session must be given the new instance before the STATUS queue is processed, or the
        // Statuses would not go to the output read below.
        session->instanceId = static_cast<uint16_t>(out_);
        EXPECT_EQ(0, QXA_Config_setIU32("maxmsgsize", 8000));
        EXPECT_EQ(0, QXA_Config_setEnum("encode", 0));
        EXPECT_EQ(0, SESS_processStatusQ(session));
        EXPECT_EQ(0, TG_smlEndMessage(out_, 1));
        uint8_t *position = nullptr;
        uint32_t length = 0;
        EXPECT_EQ(0, TG_smlLockReadBuffer(out_, &position, &length));
        // The text is copied while the buffer is locked, because the pointer refers to the
        // toolkit's own memory and must not be used after the unlock.
        std::string xml(reinterpret_cast<char *>(position), length);
        EXPECT_EQ(0, TG_smlUnlockReadBuffer(out_, length));
        return xml;
    }

    // The Status elements of a reply that answer the command (by its Cmd name).
    static std::vector<std::string> statusesFor(const std::string &xml, const std::string &cmd) {
        std::vector<std::string> out;
        for (size_t at = xml.find("<Status>"); at != std::string::npos;
             at = xml.find("<Status>", at + 1)) {
            // The slice runs from the opening tag up to the closing tag, which is left out.
            // Searching for the whole Cmd element keeps the SyncHdr's Status and those of other
            // commands out of the result.
            const std::string status = xml.substr(at, xml.find("</Status>", at) - at);
            if (status.find("<Cmd>" + cmd + "</Cmd>") != std::string::npos) out.push_back(status);
        }
        return out;
    }

    SessionEngine engine_;
    SessionTree tree_;
    // Zero means that no output instance is open. reply() overwrites the value, so a test that
    // calls it in a loop must terminate the previous instance first.
    SmlInstanceId out_ = 0;
};

TEST_P(UiAlertFlow, AnInputAnswerGoesBackInTheAlertsStatus) {
    MmiAnswer answer(MmiAnswer::kInput);
    answer.text = "5678";
    MmiScript::instance().answerNext(answer);
    // DR holds the default text in escaped form: 12%2034 reaches the screen as "12 34". The
    // Replace after the Alert shows whether processing stopped at the Alert and later went on past
    // it.
    receive({alert(1102, {"ET=P&IT=N&MAXLEN=4&DR=12%2034", "Enter the code"}),
             command(CmdKind::Replace, {leafItem("./Ext/Leaf1", "after")})});

    dm()->state = TDM_DM_MGMT_UI;
    EXPECT_EQ(0, SESS_processCmdQ());
    // An unchanged state is the sign that the screen is up and the Alert is still open. Had it
    // been settled at once, the state would be TDM_DM_MGMT_OPEN, as in
    // ScreensThatCannotBeShownAreAnsweredAtOnce.
    EXPECT_EQ(TDM_DM_MGMT_UI, dm()->state) << "the session waits for the user";
    const std::vector<MmiScreen> screens = MmiScript::instance().screens();
    ASSERT_EQ(1u, screens.size());
    EXPECT_EQ(4, screens[0].type);
    EXPECT_EQ("Enter the code", screens[0].text);
    EXPECT_EQ("12 34", screens[0].defaultText);
    EXPECT_EQ(4u, screens[0].maxLength);

    // Without this wait the trigger count and the second run would race with the answering thread.
    ASSERT_TRUE(MmiScript::instance().waitAnswered());
    EXPECT_EQ(1u, userSelectTriggers());
    // DM control's part for the user-selection trigger: on to MgmtOpen, process again.
    dm()->state = TDM_DM_MGMT_OPEN;
    // The second run comes back to the same Alert, now finds its answer, and then carries out the
    // Replace behind it.
    EXPECT_EQ(0, SESS_processCmdQ());
    EXPECT_EQ(TDM_DM_MGMT_OPEN, dm()->state);
    EXPECT_EQ("after", SessionTree::value("./Ext/Leaf1")) << "the commands after the alert ran";

    const std::string xml = reply();
    const std::vector<std::string> statuses = statusesFor(xml, "Alert");
    ASSERT_EQ(1u, statuses.size()) << xml;
    EXPECT_NE(std::string::npos, statuses[0].find("<Data>200</Data>")) << statuses[0];
    EXPECT_NE(std::string::npos, statuses[0].find("5678")) << statuses[0];
}

// Takes every case through the full round of two runs and a reply. The Status code tells how the
// screen ended, and only the choice alerts return items, holding the numbers of the chosen
// entries.
TEST_P(UiAlertFlow, ChoicesAndNegativeAnswersGetTheirStatuses) {
    struct Case {
        const char *name;
        Command alertCmd;
        MmiAnswer answer;
        std::string code;
        std::string itemData;  // of the Status's items (numbers of the chosen ones); empty: none
    };
    MmiAnswer second(MmiAnswer::kChoice);
    // Bit n of the selection stands for choice n + 1, counted from 1 in the reply: 0b010 is
    // answered as "2", and 0b101 as "1" and "3".
    second.selection = 0b010;
    MmiAnswer firstAndThird(MmiAnswer::kChoice);
    firstAndThird.selection = 0b101;
    MmiAnswer rejected(MmiAnswer::kConfirm);
    rejected.accepted = 0;
    MmiAnswer accepted(MmiAnswer::kConfirm);
    accepted.accepted = 1;
    const std::vector<Case> cases = {
        {"single choice", alert(1103, {"MAXDT=5", "Pick", "a", "b", "c"}), second, "200", "2"},
        {"multiple choice", alert(1104, {"MAXDT=5", "Pick", "a", "b", "c"}), firstAndThird, "200",
         "1</Data></Item><Item><Data>3"},
        {"accepted", alert(1101, {"DR=0", "Sure?"}), accepted, "200", ""},
        {"rejected", alert(1101, {"DR=0", "Sure?"}), rejected, "304", ""},
        {"cancelled", alert(1100, {"MAXDT=5", "Hi"}), MmiAnswer(MmiAnswer::kCancel), "214", ""},
        {"timed out", alert(1100, {"MINDT=1", "Hi"}), MmiAnswer(MmiAnswer::kTimeout), "408", ""},
        {"unavailable", alert(1100, {"MINDT=1", "Hi"}), MmiAnswer(MmiAnswer::kUnavailable), "405",
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a session of its own; a Status left in the queue would break the check
        // for exactly one Alert Status.
        engine_.resetSession();
        MmiScript::instance().reset();
        MmiScript::instance().answerNext(c.answer);
        receive({c.alertCmd});
        dm()->state = TDM_DM_MGMT_UI;
        EXPECT_EQ(0, SESS_processCmdQ());
        ASSERT_TRUE(MmiScript::instance().waitAnswered());
        dm()->state = TDM_DM_MGMT_OPEN;
        SESS_processCmdQ();
        // Closes the instance of the case before, as reply() is about to store a new one in out_.
        if (out_ != 0) TG_smlTerminateInstance(out_);
        out_ = 0;
        const std::string xml = reply();
        const std::vector<std::string> statuses = statusesFor(xml, "Alert");
        ASSERT_EQ(1u, statuses.size()) << xml;
        EXPECT_NE(std::string::npos, statuses[0].find("<Data>" + c.code + "</Data>")) << xml;
        if (!c.itemData.empty()) {
            // For two chosen entries itemData already contains the tags between them, so
            // "1</Data></Item><Item><Data>3" expands to two adjacent items, in that order and with
            // nothing else in them.
            EXPECT_NE(std::string::npos,
                      statuses[0].find("<Item><Data>" + c.itemData + "</Data></Item>"))
                << xml;
        } else {
            // Confirmations and display alerts answer through the code alone, so even an empty
            // Item would be wrong here.
            EXPECT_EQ(std::string::npos, statuses[0].find("<Item>")) << xml;
        }
    }
}

// When no screen comes up there is no answer to wait for. The first run must settle the Alert,
// move the state to TDM_DM_MGMT_OPEN and carry on with the next command, all without a
// user-selection trigger.
TEST_P(UiAlertFlow, ScreensThatCannotBeShownAreAnsweredAtOnce) {
    std::vector<std::string> choices = {"MAXDT=5", "Pick"};
    for (int i = 0; i < 33; ++i) choices.push_back("c" + std::to_string(i));
    struct Case {
        const char *name;
        Command alertCmd;
        // What the scripted layer returns when asked to show the screen: 1 ends in status 416 and
        // 9 in 500. With an expected screen count of 0 the Alert is settled before the layer is
        // asked, so the value plays no part.
        uint16_t screenResult;
        size_t screens;
        std::string code;
    };
    const std::vector<Case> cases = {
        {"refused", alert(1100, {"MAXDT=5", "Hi"}), 1, 1, "416"},
        {"failed", alert(1101, {"DR=1", "Sure?"}), 9, 1, "500"},
        {"33 choices", alert(1103, choices), 0, 0, "416"},
        {"no choices", alert(1104, {"MAXDT=5", "Pick"}), 0, 0, "500"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        engine_.resetSession();
        MmiScript::instance().reset();
        // An answer is scripted although none is due, so that one delivered by mistake would show
        // up in the trigger count or in the delivery results.
        MmiScript::instance().answerNext(MmiAnswer(MmiAnswer::kInfoClosed));
        MmiScript::instance().setScreenResult(c.screenResult);
        // The case's name is the value written, so a value left in the leaf by an earlier case
        // cannot pass for this one's.
        receive({c.alertCmd, command(CmdKind::Replace, {leafItem("./Ext/Leaf1", c.name)})});
        dm()->state = TDM_DM_MGMT_UI;
        EXPECT_EQ(0, SESS_processCmdQ());
        EXPECT_EQ(TDM_DM_MGMT_OPEN, dm()->state) << "nothing to wait for";
        EXPECT_EQ(c.screens, MmiScript::instance().screens().size());
        EXPECT_EQ(c.name, SessionTree::value("./Ext/Leaf1")) << "the session went on";
        EXPECT_EQ(0u, userSelectTriggers());
        if (out_ != 0) TG_smlTerminateInstance(out_);
        out_ = 0;
        const std::string xml = reply();
        const std::vector<std::string> statuses = statusesFor(xml, "Alert");
        ASSERT_EQ(1u, statuses.size()) << xml;
        EXPECT_NE(std::string::npos, statuses[0].find("<Data>" + c.code + "</Data>")) << xml;
    }
    EXPECT_TRUE(MmiScript::instance().deliveryResults().empty());
}

INSTANTIATE_TEST_SUITE_P(Encodings, UiAlertFlow, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &p) {
                             // The name becomes part of the test's name, where GoogleTest accepts
                             // only letters, digits and underscores, and it must differ for each
                             // parameter.
                             return p.param ? "Wbxml" : "Xml";
                         });

}  // namespace
