// Status commands of the client's reply: the SyncHdr's Status with its references and challenge,
// one Status per command or per item by the items' codes, answers of user-interaction alerts,
// the anchor item, a server Status with an unknown challenge, and a STATUS queue that goes on in
// the next message when one fills up. Messages are read as XML (WBXML through "wbxml2xml").
#include "dm/sdk/source/engine/tdm/sess/sess_statuscmd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dm/sdk/source/engine/tdm/sess/sess_get.h"
#include "dm/sdk/source/engine/tdm/sess/sess_process.h"
#include "dm/sdk/source/engine/tdm/tdm_base64.h"
#include "tests/dm/sdk/source/engine/tdm/sess/sess_reply_fixture.h"
#include "tests/dm/support/server_message.h"
#include "tests/dm/support/engine_codes.h"

using namespace tavi::test::dm::codes;

namespace {

using namespace tavi::test::dm;
using namespace tavi::test::dm::reply;

class StatusQueue : public ReplyTest {
  protected:
    SESS_Queues *queues() { return SESS_Context_getQueues(); }
    void queue(SESS_Cmd *cmd) { SESS_queueAddTail(&queues()->status, cmd); }
};

// The queue of a received message with a command of every kind the Status writer treats apart.
void queueMixedMessage() {
    auto t = [] {
        struct Q {
            void queue(SESS_Cmd *cmd) { SESS_queueAddTail(&SESS_Context_getQueues()->status, cmd); }
        };
        return Q{};
    }();
    t.queue(newCmd(SESS_CMD_START_MESSAGE, "0", 1, 212));
    t.queue(newCmd(
        SESS_CMD_GET, "3", 1, 200,
        {newItem("./DevInfo/Mod", 200), newItem("./Nothing", 404), newItem("./DevInfo/Man", 200)}));
    t.queue(newCmd(SESS_CMD_REPLACE, "4", 1, 200,
                   {newItem("./Ext/Leaf1", 200, "./src"), newItem("./Ext/Leaf2", 200)}));
    t.queue(newCmd(SESS_CMD_ADD, "5", 1, 404));
    SESS_Item *exec = newItem("./Ext/Exec2", 200);
    exec->synchronousExec = 1;
    t.queue(newCmd(SESS_CMD_EXEC, "6", 1, 200, {exec}));
    SESS_Cmd *unknownChal = newCmd(SESS_CMD_STATUS, "7", 1, 401);
    unknownChal->u.word = 0xFFFFFFFFu;
    t.queue(unknownChal);
    SESS_Cmd *plainStatus = newCmd(SESS_CMD_STATUS, "8", 1, 200);
    plainStatus->u.word = 2;
    t.queue(plainStatus);
    SESS_Item *renamed = newItem("./Ext", 200);
    renamed->receivedTargetUri = dup("./Ext?list=Struct");
    t.queue(newCmd(SESS_CMD_GET, "9", 1, 200, {renamed, newItem("./Ext/Locked", 425)}));
    t.queue(newCmd(SESS_CMD_SEQUENCE_END, "10", 1, 200));
    t.queue(newCmd(SESS_CMD_ATOMIC_END, "11", 1, 200));
    SESS_Cmd *end = newCmd(SESS_CMD_END_MESSAGE, nullptr, 1, 0);
    end->u.word = 1;
    t.queue(end);
}

class StatusQueueEncodings : public StatusQueue, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(StatusQueueEncodings, OneStatusPerCommandOrPerItemInQueueOrder) {
    openOutput(GetParam(), 8000);
    session->serverAuthState = 5;  // authenticated before: no challenge
    session->nextCmdId = 1;
    queueMixedMessage();
    ASSERT_EQ(SESS_processStatusQ(session), 0);
    EXPECT_EQ(session->serverFinal, 1);
    EXPECT_EQ(queues()->status.head, nullptr);
    // Both Gets wait for their Results; everything else is released.
    ASSERT_EQ(queueLength(queues()->result), 2u);
    EXPECT_STREQ(queues()->result.head->cmdId, "3");

    const std::vector<ReplyStatus> s = statusesOf(asXml(endMessage()));
    struct Expected {
        const char *cmdRef, *cmd, *data;
        std::vector<std::string> targetRefs, sourceRefs;
    };
    const std::vector<Expected> expected = {
        {"0", "SyncHdr", "212", {kDeviceId}, {kServerUri}},
        {"3", "Get", "200", {"./DevInfo/Mod"}, {}},
        {"3", "Get", "404", {"./Nothing"}, {}},
        {"3", "Get", "200", {"./DevInfo/Man"}, {}},
        {"4", "Replace", "200", {}, {}},  // equal codes: one Status, no references
        {"5", "Add", "404", {}, {}},
        {"6", "Exec", "200", {}, {}},
        {"7", "Status", "406", {}, {}},
        {"9", "Get", "200", {"./Ext?list=Struct"}, {}},  // the target as the server sent it
        {"9", "Get", "425", {"./Ext/Locked"}, {}},
    };
    ASSERT_EQ(s.size(), expected.size());
    for (size_t i = 0; i < s.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(s[i].cmdId, std::to_string(i + 1));
        EXPECT_EQ(s[i].msgRef, "1");
        EXPECT_EQ(s[i].cmdRef, expected[i].cmdRef);
        EXPECT_EQ(s[i].cmd, expected[i].cmd);
        EXPECT_EQ(s[i].data, expected[i].data);
        EXPECT_EQ(s[i].targetRefs, expected[i].targetRefs);
        EXPECT_EQ(s[i].sourceRefs, expected[i].sourceRefs);
        EXPECT_FALSE(s[i].chal);
    }
    // A synchronous Exec names its node in an item instead of a TargetRef.
    ASSERT_EQ(s[6].items.size(), 1u);
    EXPECT_EQ(s[6].items[0].source, "./Ext/Exec2");
    EXPECT_EQ(session->nextCmdId, expected.size() + 1);
    EXPECT_EQ(session->cmdCount, expected.size());
}

INSTANTIATE_TEST_SUITE_P(XmlAndWbxml, StatusQueueEncodings,
                         ::testing::Values(static_cast<uint32_t>(SML_XML),
                                           static_cast<uint32_t>(SML_WBXML)));

TEST_F(StatusQueue, ChallengeOfTheHeaderStatusByServerAuthState) {
    const struct {
        int32_t state;
        bool noncePerMessage;
        bool chal;
        int32_t after;
    } cases[] = {{0, true, true, 1},  {1, true, true, 1}, {2, true, true, 2}, {2, false, true, 3},
                 {3, true, false, 3}, {4, true, true, 5}, {5, true, false, 5}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "state " << c.state << " per message " << c.noncePerMessage);
        closeOutput();
        openOutput(SML_XML, 4000);
        ASSERT_EQ(QXA_Config_setIBool("is_server_nonce_per_message", c.noncePerMessage), 0);
        session->serverAuthState = c.state;
        session->serverAuthMin = 2;  // MD5: the challenge carries a fresh nonce
        queue(newCmd(SESS_CMD_START_MESSAGE, "0", 1, c.state >= 4 ? 212 : 401));
        ASSERT_EQ(SESS_processStatusQ(session), 0);
        EXPECT_EQ(session->serverAuthState, c.after);
        const std::vector<ReplyStatus> s = statusesOf(asXml(endMessage()));
        ASSERT_EQ(s.size(), 1u);
        EXPECT_EQ(s[0].chal, c.chal);
        if (c.chal) {
            EXPECT_EQ(s[0].chalType, "syncml:auth-md5");
            EXPECT_EQ(s[0].chalFormat, "b64");
            uint8_t nonce[64];
            uint32_t length = 0;
            EXPECT_EQ(
                TDM_b64Decode(s[0].nextNonce.c_str(), static_cast<uint32_t>(s[0].nextNonce.size()),
                              nonce, &length, sizeof nonce),
                0);
            EXPECT_EQ(length, 16u);
        }
    }
}

TEST_F(StatusQueue, AnswersOfUserInteractionAlerts) {
    openOutput(SML_XML, 8000);
    session->serverAuthState = 5;
    auto alert = [](const char *cmdId, uint32_t code, uint32_t statusCode,
                    std::vector<SESS_Item *> items) {
        SESS_Cmd *cmd = newCmd(SESS_CMD_ALERT, cmdId, 2, statusCode, std::move(items));
        cmd->u.word = code;
        return cmd;
    };
    // Text input: the first item holds the display options, the answer follows.
    SESS_Item *input = newItem(nullptr, 200);
    input->data = newData("5678");
    queue(alert("2", 1102, 200, {newItem(nullptr), input}));
    // Single choice: options and text first, then the choices; the second was chosen.
    queue(alert("3", 1103, 200,
                {newItem(nullptr), newItem(nullptr), newItem(nullptr, 0), newItem(nullptr, 200),
                 newItem(nullptr, 0)}));
    // Multiple choice: the first and third.
    queue(alert("4", 1104, 200,
                {newItem(nullptr), newItem(nullptr), newItem(nullptr, 200), newItem(nullptr, 304),
                 newItem(nullptr, 200)}));
    // A rejected confirmation and a display alert carry no answer items.
    queue(alert("5", 1101, 304, {newItem(nullptr), newItem(nullptr, 200)}));
    queue(alert("6", 1100, 200, {newItem(nullptr), newItem(nullptr, 200)}));
    ASSERT_EQ(SESS_processStatusQ(session), 0);
    const std::vector<ReplyStatus> s = statusesOf(asXml(endMessage()));
    ASSERT_EQ(s.size(), 5u);
    auto data = [](const ReplyStatus &r) {
        std::vector<std::string> d;
        for (const ReplyItem &i : r.items) d.push_back(i.data);
        return d;
    };
    EXPECT_EQ(s[0].cmd, "Alert");
    EXPECT_EQ(data(s[0]), std::vector<std::string>{"5678"});
    EXPECT_EQ(data(s[1]), std::vector<std::string>{"2"});
    EXPECT_EQ(data(s[2]), (std::vector<std::string>{"1", "3"}));
    EXPECT_EQ(s[3].data, "304");
    EXPECT_TRUE(s[3].items.empty());
    EXPECT_TRUE(s[4].items.empty());
}

TEST_F(StatusQueue, AnchorOfTheFirstItemIsEchoed) {
    openOutput(SML_XML, 4000);
    session->serverAuthState = 5;
    SESS_Item *item = newItem("./Ext/Leaf1", 200);
    item->meta = static_cast<SESS_Meta *>(QXA_UTL_calloc(sizeof(SESS_Meta)));
    item->meta->anchorNext = dup("20261217T030000Z");
    item->meta->anchorLast = dup("20261216T030000Z");
    queue(newCmd(SESS_CMD_REPLACE, "2", 1, 200, {item}));
    ASSERT_EQ(SESS_processStatusQ(session), 0);
    const std::string xml = asXml(endMessage());
    const std::vector<ReplyStatus> s = statusesOf(xml);
    ASSERT_EQ(s.size(), 1u);
    ASSERT_EQ(s[0].items.size(), 1u);
    EXPECT_EQ(first(elements(xml, "Item").front(), "Next"), "20261217T030000Z");
    EXPECT_TRUE(elements(xml, "Last").empty());
}

// A message that fills up leaves the command at the head of the queue; the next message goes on
// with the Statuses not yet written, none twice.
TEST_F(StatusQueue, FullMessageGoesOnInTheNextWithoutRepeats) {
    for (uint32_t enc : {static_cast<uint32_t>(SML_XML), static_cast<uint32_t>(SML_WBXML)}) {
        SCOPED_TRACE(enc);
        closeOutput();
        engine.resetSession();
        session = SESS_Context_getSessionData();
        session->serverSourceUri = dup(kServerUri);
        session->serverAuthState = 5;
        const uint32_t size = 900;
        openOutput(enc, size);
        std::set<std::string> expected;
        queue(newCmd(SESS_CMD_START_MESSAGE, "0", 1, 200));
        expected.insert("0|200|" + std::string(kDeviceId));
        for (int c = 0; c < 12; ++c) {
            const std::string id = std::to_string(c + 2);
            std::vector<SESS_Item *> items;
            for (int i = 0; i < 3; ++i) {
                const std::string target = "./Ext/Bulk/L0" + std::to_string(i) + "/c" + id;
                const uint32_t code = i == 1 ? 404 : 200;
                items.push_back(newItem(target.c_str(), code));
                expected.insert(id + "|" + std::to_string(code) + "|" + target);
            }
            queue(newCmd(SESS_CMD_DELETE, id.c_str(), 1, 200, items));
        }
        std::multiset<std::string> seen;
        std::set<std::string> cmdIds;
        int messages = 0;
        uint16_t r = kQxaWorkspaceFull;
        while (r == kQxaWorkspaceFull && messages < 20) {
            r = SESS_processStatusQ(session);
            ASSERT_TRUE(r == 0 || r == kQxaWorkspaceFull) << std::hex << r;
            const std::vector<uint8_t> bytes = endMessage(r == 0);
            EXPECT_LE(bytes.size(), size);
            ++messages;
            for (const ReplyStatus &s : statusesOf(asXml(bytes))) {
                ASSERT_EQ(s.targetRefs.size(), 1u);
                seen.insert(s.cmdRef + "|" + s.data + "|" + s.targetRefs[0]);
                EXPECT_TRUE(cmdIds.insert(s.cmdId).second) << "CmdID " << s.cmdId << " twice";
            }
        }
        EXPECT_EQ(r, 0);
        EXPECT_GT(messages, 2);
        EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()), expected);
        EXPECT_EQ(seen.size(), expected.size());  // no Status written twice
    }
}

TEST_F(StatusQueue, FailedStepPutsTheCommandBack) {
    openOutput(SML_XML, 4000);
    // A grouping's start type has a Cmd name, an undefined type has none: 0x10, kept queued.
    queue(newCmd(SESS_CMD_UNDEFINED, "2", 1, 500, {newItem("./x", 500)}));
    EXPECT_EQ(SESS_processStatusQ(session), kQxaFailure);
    ASSERT_NE(queues()->status.head, nullptr);
    EXPECT_STREQ(queues()->status.head->cmdId, "2");
    EXPECT_EQ(SESS_statusCmdName(SESS_CMD_SEQUENCE_START), std::string("Sequence"));
    EXPECT_EQ(SESS_statusCmdName(SESS_CMD_ATOMIC_END), nullptr);
    EXPECT_EQ(SESS_statusCmdName(SESS_CMD_LAST), nullptr);
}

uint16_t g_calls[3];
uint16_t fakeInit() { return ++g_calls[0], 0x101; }
uint16_t fakeTerminate() { return ++g_calls[1], 0x102; }
uint16_t fakePostTerminate() { return ++g_calls[2], 0x103; }

TEST_F(StatusQueue, EntryPointsForwardToTheOperationTable) {
    SESS_VTable table = *SESS_Context_getVTable();
    table.sessInit = fakeInit;
    table.sessTerminate = fakeTerminate;
    table.sessPostTerminate = fakePostTerminate;
    SESS_Context_setVTable(&table);
    EXPECT_EQ(SESS_init(), 0x101);
    EXPECT_EQ(SESS_terminate(), 0x102);
    EXPECT_EQ(SESS_postTerminate(), 0x103);
    table.sessInit = nullptr;
    EXPECT_EQ(SESS_init(), kQxaFailure);
    SESS_Context_setVTable(nullptr);
    EXPECT_EQ(g_calls[0] + g_calls[1] + g_calls[2], 3);
}

}  // namespace

// ---- The fifty-command message ------------------------------------------------------------------

class FiftyCommands : public StatusQueue {
  protected:
    // The message decoded and run as the session does; the STATUS queue then holds its commands.
    void runMessage() {
        ASSERT_EQ(decodeIntoSession(fiftyCommandBytes(Form::ToolkitWbxml)), 0);
        SESS_processCmdQ();
        ASSERT_NE(queues()->status.head, nullptr);
    }
};

TEST_F(FiftyCommands, StatusesInMessageOrderReadByTheIndependentTools) {
    runMessage();
    std::vector<std::string> sent;  // CmdIDs of the server's commands that need a Status
    for (SESS_Cmd *c = queues()->status.head; c != nullptr; c = c->link) {
        if (c->type != SESS_CMD_START_MESSAGE && c->type != SESS_CMD_END_MESSAGE &&
            c->type != SESS_CMD_ATOMIC_END && c->type != SESS_CMD_SEQUENCE_END &&
            c->type != SESS_CMD_STATUS) {
            sent.push_back(c->cmdId);
        }
    }
    openOutput(SML_WBXML, 20000);
    ASSERT_EQ(SESS_processStatusQ(session), 0);
    const std::vector<ReplyStatus> s = statusesOf(asXml(endMessage()));
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(s[0].cmd, "SyncHdr");
    EXPECT_EQ(s[0].cmdRef, "0");
    EXPECT_EQ(s[0].targetRefs, std::vector<std::string>{kDeviceId});
    EXPECT_EQ(s[0].sourceRefs, std::vector<std::string>{kServerUri});
    std::vector<std::string> answered;
    std::map<std::string, std::string> codes;
    for (size_t i = 0; i < s.size(); ++i) {
        EXPECT_EQ(s[i].cmdId, std::to_string(i + 1));
        EXPECT_EQ(s[i].msgRef, "1");
        if (i > 0) answered.push_back(s[i].cmdRef);
        codes[s[i].cmdRef] = s[i].data;
        // Single-item commands name their target; no Status names its item twice.
        EXPECT_LE(s[i].targetRefs.size(), 1u);
    }
    EXPECT_EQ(answered, sent);
    // Six Gets wait for their Results.
    EXPECT_EQ(queueLength(queues()->result), 6u);
    // A few codes the tree decides, by the command's position in the message.
    EXPECT_EQ(codes[sent[2]], "418");   // Add of an existing node
    EXPECT_EQ(codes[sent[9]], "404");   // Delete of a missing node
    EXPECT_EQ(codes[sent[10]], "202");  // Exec accepted for later
}

TEST_F(FiftyCommands, SmallMessagesCarryEveryStatusOnce) {
    runMessage();
    size_t expected = 0;
    for (SESS_Cmd *c = queues()->status.head; c != nullptr; c = c->link) {
        if (c->type != SESS_CMD_END_MESSAGE && c->type != SESS_CMD_ATOMIC_END &&
            c->type != SESS_CMD_SEQUENCE_END && c->type != SESS_CMD_STATUS) {
            ++expected;
        }
    }
    openOutput(SML_XML, 1600);
    std::vector<std::string> refs;
    std::set<std::string> cmdIds;
    uint16_t r = kQxaWorkspaceFull;
    int messages = 0;
    while (r == kQxaWorkspaceFull && messages < 40) {
        r = SESS_processStatusQ(session);
        const uint16_t statusResult = r;
        if (r == 0) r = SESS_processResultQ(session);
        ASSERT_TRUE(r == 0 || r == kQxaWorkspaceFull)
            << std::hex << r << " " << statusResult << std::dec << " count " << session->cmdCount
            << " free " << getAvailableBuffer(session);
        const std::vector<uint8_t> bytes = endMessage(r == 0);
        EXPECT_LE(bytes.size(), 1600u);
        ++messages;
        const std::string xml = asXml(bytes);
        for (const ReplyStatus &s : statusesOf(xml)) {
            if (s.cmd != "SyncHdr") refs.push_back(s.cmdRef);
            EXPECT_TRUE(cmdIds.insert(s.cmdId).second);
        }
    }
    EXPECT_EQ(r, 0);
    EXPECT_GT(messages, 3);
    // Every command's Status once (the SyncHdr's in every message), in order.
    std::vector<std::string> sorted = refs;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());
    EXPECT_EQ(refs.size() + 1, expected);
}
