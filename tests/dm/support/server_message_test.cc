// The session test support: the session tree (account, Exec handlers, external leaf, reload from
// the tree file, the DM 1.1.2 layout), the server-message builder in its four forms, which must
// decode to the same records and, through the session's intake, to the same COMMAND queue, and
// every command kind the toolkit writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dm/sdk/source/engine/core/qxa_api.h"
#include "dm/sdk/source/engine/tdm/tman/tman.h"
#include "dm/sdk/source/engine/tdm/tree/tree.h"
#include "tests/dm/support/server_message.h"
#include "tests/dm/support/session_tree.h"
#include "tests/dm/support/engine_codes.h"

namespace {

using namespace tavi::test::dm::codes;

using namespace tavi::test::dm;

// Each test gets a started engine with the session tree loaded into it. The order matters in both
// directions: the engine must be up before the tree is loaded, and the tree's invariants are
// checked before the engine is stopped.
class Support : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal assertion here makes GoogleTest skip the test body, but TearDown still runs, so
        // the invariant check and the stop are also reached after a failed start or load.
        ASSERT_EQ(0, engine.start());
        ASSERT_EQ(0, tree.load());
    }
    void TearDown() override {
        EXPECT_EQ(1, TREE_checkInvariants());
        engine.stop();
    }
    SessionEngine engine;
    SessionTree tree;
};

// Turns the records into one multi-line string, so that a failed EXPECT_EQ reports a difference
// line by line instead of dumping two vectors.
std::string joined(const std::vector<std::string> &lines) {
    std::string s;
    for (const std::string &l : lines) s += l + "\n";
    return s;
}

TEST_F(Support, SessionTreeHoldsTheAccountAndTheApplicationNodes) {
    EXPECT_EQ(kServerId, SessionTree::value("./DMAcc/srv/ServerID"));
    EXPECT_EQ("CLCRED", SessionTree::value("./DMAcc/srv/AppAuth/CL/AAuthLevel"));
    EXPECT_EQ("SRVCRED", SessionTree::value("./DMAcc/srv/AppAuth/SR/AAuthLevel"));
    EXPECT_EQ(kDeviceId, SessionTree::value("./DevInfo/DevId"));
    EXPECT_EQ("node", SessionTree::format("./Ext/Existing"));
    EXPECT_EQ("Get=other&Replace=other", SessionTree::acl(kLockedUri));
    // The Exec handlers see data and correlator and answer what they are told.
    EXPECT_EQ(0, TMAN_execNode("", kExecUri, reinterpret_cast<const uint8_t *>("abc"), 3, "c1"));
    EXPECT_EQ(1, tree.exec.calls);
    EXPECT_EQ("abc", tree.exec.data);
    EXPECT_TRUE(tree.exec.hadCorrelator);
    EXPECT_EQ("c1", tree.exec.correlator);
    EXPECT_EQ(0x30C8, TMAN_execNode("", kExecUri2, nullptr, 0, nullptr));
    EXPECT_FALSE(tree.exec2.hadCorrelator);
    // The external leaf reads and writes the application's bytes.
    EXPECT_EQ("external-value", SessionTree::value(kExternalUri));
    // The length 5 counts the bytes of "fresh" without its terminator, and the handler's buffer
    // must then hold just those bytes.
    EXPECT_EQ(0, TMAN_replaceValue("", kExternalUri, nullptr, "chr", "fresh", 5));
    EXPECT_EQ("fresh", tree.external.bytes);
    // The "./Inbox" management object is registered.
    SESS_MOEntry *mo = SESS_Context_findMO(kInboxMoId);
    // Fatal, because the entry is dereferenced on the next line.
    ASSERT_NE(nullptr, mo);
    EXPECT_STREQ(kInboxMoRoot, mo->rootUri(kInboxMoId));
    // The session data name the account's server and the device.
    const SESS_SessionData *s = SESS_Context_getSessionData();
    EXPECT_STREQ(kServerId, s->serverId);
    EXPECT_STREQ(kDeviceId, s->deviceId);
    EXPECT_EQ(kSessionId, s->sessionId);
}

TEST_F(Support, SavedTreeReloadsWithItsCallbacks) {
    // The value is changed before saving, so "changed" after the reload can only have come from
    // the saved text and not from the tree SetUp loaded.
    EXPECT_EQ(0, TMAN_replaceValue("", "./Ext/Leaf1", nullptr, "chr", "changed", 7));
    const std::string saved = tree.save();
    ASSERT_FALSE(saved.empty());
    ASSERT_EQ(0, tree.reload(saved));
    EXPECT_EQ("changed", SessionTree::value("./Ext/Leaf1"));
    EXPECT_EQ(0, TMAN_execNode("", kExecUri, nullptr, 0, nullptr));
    // No Exec ran before the reload, so a count of 1 shows that the handler is attached to the
    // reloaded node and ran once.
    EXPECT_EQ(1, tree.exec.calls);
}

TEST_F(Support, Dm112LayoutLoads) {
    // This loads over the tree from SetUp. The later check that "./DMAcc" is gone shows that a
    // load replaces the earlier tree and does not merge with it.
    ASSERT_EQ(0, tree.load(sessionTree112Text()));
    EXPECT_EQ(kServerId, SessionTree::value("./SyncML/DMAcc/srv/ServerId"));
    EXPECT_EQ(kClientName, SessionTree::value("./SyncML/DMAcc/srv/UserName"));
    EXPECT_FALSE(SessionTree::exists("./DMAcc"));
    EXPECT_TRUE(SessionTree::exists(kExecUri));
}

// What a form of the fifty-command message must decode to, given what the hand-made XML decodes
// to: the toolkit's Exec writer has no Correlator (a client never sends Exec), and the converter
// puts a WBXML Type on the TNDS text, so that line is checked on its own.
struct FormCheck {
    Form form;
    std::string correlatorAsDecoded;  // how the Exec's correlator prints in the lines
    std::string noCorrelator;

    // Both lists are taken by value because they are edited before the comparison. For toolkit
    // forms the expected lines lose their correlator; for converted forms the TNDS line is checked
    // and then removed from both sides. Everything left must match in content and order.
    void compare(std::vector<std::string> expected, std::vector<std::string> actual) const {
        if (form == Form::ToolkitWbxml || form == Form::ToolkitXml) {
            for (std::string &line : expected) {
                const size_t at = line.find(correlatorAsDecoded);
                if (at != std::string::npos) {
                    // For example, "corr='corr-42'" in an expected line becomes "corr=-"; lines
                    // without the correlator stay as they are.
                    line.replace(at, correlatorAsDecoded.size(), noCorrelator);
                }
            }
        } else {
            // The search text is the part common to both Meta Types, so one predicate finds the
            // line in either list although the full types differ.
            auto tnds = [](const std::string &l) { return l.find("dmtnds") != std::string::npos; };
            auto converted = std::find_if(actual.begin(), actual.end(), tnds);
            // Guards the dereference and the erase below. It returns from compare only, so the
            // caller's loop still goes on to the next form.
            ASSERT_NE(actual.end(), converted);
            EXPECT_NE(std::string::npos, converted->find(kConvertedTndsType)) << *converted;
            EXPECT_NE(std::string::npos, converted->find("<MgmtTree>")) << *converted;
            actual.erase(converted);
            expected.erase(std::find_if(expected.begin(), expected.end(), tnds));
        }
        EXPECT_EQ(joined(expected), joined(actual));
    }
};

TEST_F(Support, GrownTreeHasTheNodesAsked) {
    // The temporary string lives until the end of the full expression, so the pointer stays valid
    // for the whole load call.
    ASSERT_EQ(0, tree.load(sessionTreeTextOfSize(1000).c_str()));
    int nodes = 0;
    // The lambda captures nothing so that it can be passed as a plain callback; the counter
    // travels through the context pointer.
    auto count = [](TREE_Node *, int32_t kind, void *context) -> uint16_t {
        // Upward visits are left out, so a node reported again on the way back up is counted once.
        if (kind != TREE_VISIT_UP) ++*static_cast<int *>(context);
        return 0;
    };
    ASSERT_EQ(0, TREE_walkTreeOnce(".", count, &nodes));
    EXPECT_EQ(1000, nodes);
    EXPECT_EQ("load-value", SessionTree::value("./Load/N0/V9"));
    EXPECT_TRUE(SessionTree::exists(kExecUri));
}

TEST_F(Support, FourFormsOfTheFiftyCommandMessageDecodeAlike) {
    const ServerMessage message = fiftyCommandMessage();
    const std::string xml = writeXmlByHand(message);
    const std::vector<std::string> reference =
        decodeRecords(std::vector<uint8_t>(xml.begin(), xml.end()));
    // Without a lower bound, two decodings that both came out nearly empty could compare as equal.
    ASSERT_GE(reference.size(), 50u);
    // rfind with position 0 is a starts-with test. A decoding error is just another line, so the
    // same failure in every form would otherwise pass as agreement.
    EXPECT_EQ(0, std::count_if(reference.begin(), reference.end(),
                               [](const std::string &l) { return l.rfind("error", 0) == 0; }))
        << joined(reference);
    EXPECT_EQ("End final=1", reference.back());
    for (Form form : kAllForms) {
        SCOPED_TRACE(formName(form));
        const Bytes bytes = messageBytes(message, form);
        ASSERT_FALSE(bytes.empty());
        FormCheck{form, "corr='corr-42'", "corr=-"}.compare(reference, decodeRecords(bytes));
    }
}

TEST_F(Support, FourFormsGiveOneCommandQueue) {
    const ServerMessage message = fiftyCommandMessage();
    const std::string xml = writeXmlByHand(message);
    // This call is both the probe for a command intake and the step that fills the queue the
    // reference is read from.
    if (decodeIntoSession(std::vector<uint8_t>(xml.begin(), xml.end())) == kQxaNotHandled) {
        GTEST_SKIP() << "no command intake linked in";
    }
    // The queue is copied out as text, so the reference outlives the session resets in the loop
    // below.
    const std::vector<std::string> reference = queueLines(SESS_Context_getQueues()->command);
    ASSERT_GE(reference.size(), 50u);
    EXPECT_EQ(0u, reference.front().rfind("START_MESSAGE", 0)) << reference.front();
    EXPECT_EQ(0u, reference.back().rfind("END_MESSAGE", 0)) << reference.back();
    // The TNDS Add is expanded into one item per tree node.
    auto tnds = std::find_if(reference.begin(), reference.end(), [](const std::string &l) {
        return l.find("dmtnds+xml") != std::string::npos;
    });
    ASSERT_NE(reference.end(), tnds);
    // The trailing space ends the target, so a longer name such as "./Ext/Tnds/B1" would not
    // match.
    EXPECT_NE(std::string::npos, tnds->find("t=./Ext/Tnds/B ")) << *tnds;
    for (Form form : kAllForms) {
        SCOPED_TRACE(formName(form));
        // Each form must start from a fresh session, or its lines would be mixed with those of the
        // message decoded before.
        engine.resetSession();
        ASSERT_EQ(0, decodeIntoSession(messageBytes(message, form)));
        // Queue lines print the correlator without quotes, unlike the decoded records, hence the
        // different search text.
        FormCheck{form, "corr=corr-42", "corr=-"}.compare(
            reference, queueLines(SESS_Context_getQueues()->command));
    }
}

// Sends kinds and flags such as Sync, Put, Map, MoreData and a non-final message through both
// writers. Each result is compared with a literal list, not with the other, so a mistake shared by
// both writers still shows.
TEST_F(Support, EveryCommandKindIsWrittenAndDecoded) {
    ServerMessage m;
    m.header = sessionHeader();
    m.header.noResp = true;
    Command sync = command(CmdKind::SyncStart);
    sync.target = "./Sync/Target";
    sync.source = "./Sync/Source";
    m.commands.push_back(sync);
    m.commands.push_back(command(CmdKind::Add, {leafItem("./A", "1")}));
    // The end of a Sync takes no command number: the Add before it is 2 and the Put after it is 3.
    m.commands.push_back(command(CmdKind::SyncEnd));
    m.commands.push_back(command(CmdKind::Put, {leafItem("./P", "2")}));
    Command results = command(CmdKind::Results, {leafItem("./R", "3")});
    results.msgRef = "1";
    // This is only text carried in the message. The command's own number is also 4, but that comes
    // from counting Sync, Add and Put before it.
    results.cmdRef = "4";
    results.targetRef = "./R";
    m.commands.push_back(results);
    // Built without leafItem so that it has neither meta nor data; it decodes to just "[t='t1'
    // s='s1']".
    Item mapItem;
    mapItem.target = "t1";
    mapItem.source = "s1";
    Command map = command(CmdKind::Map, {mapItem});
    map.target = "./MapT";
    map.source = "./MapS";
    m.commands.push_back(map);
    // The format that leafItem gives the item does not appear in the expected Search line, which
    // shows the command's own meta and the item's data.
    Command search = command(CmdKind::Search, {leafItem("", "query")});
    search.source = "./Where";
    Meta type;
    type.type = "text/plain";
    search.meta = type;
    m.commands.push_back(search);
    Item more = leafItem("./Big", "chunk");
    more.moreData = true;
    // Relies on leafItem having set the meta. The declared size of 100 exceeds the 5 bytes of
    // "chunk", as fits an item marked as having more data.
    more.meta->size = 100;
    Command alert = command(CmdKind::Alert, {more});
    alert.alertCode = 1226;
    alert.noResp = true;
    m.commands.push_back(alert);
    m.final = false;
    const std::vector<std::string> lines = decodeRecords(writeWithToolkit(m, true));
    // Absent fields print as "-". Adjacent literals join into one record, so the commas decide
    // where a record ends; dropping one would silently merge two.
    const std::vector<std::string> want = {
        "SyncHdr '1.2' 'DM/1.2' session='1F' msg='1' noresp t='IMEI:493005100592800' "
        "s='https://dm.example.com/dm' resp=- cred=- m=-",
        "Sync '1' t='./Sync/Target' s='./Sync/Source' m=-",
        "Add '2' m=- [t='./A' s=- m={format='chr' } d='1']",
        "EndSync",
        "Put '3' m=- [t='./P' s=- m={format='chr' } d='2']",
        "Results '4' msgref='1' cmdref='4' m=- tref='./R' sref=- [t='./R' s=- m={format='chr' } "
        "d='3']",
        "Map '5' t='./MapT' s='./MapS' m=- [t='t1' s='s1']",
        "Search '6' t=- s='./Where', m={type='text/plain' } d='query'",
        "Alert '7' noresp code='1226' corr=- [t='./Big' s=- m={format='chr' size='100' } "
        "d='chunk' more]",
        "End final=0",
    };
    EXPECT_EQ(joined(want), joined(lines));
    // The hand-made XML of the same message decodes to the same records.
    const std::string xml = writeXmlByHand(m);
    EXPECT_EQ(joined(want), joined(decodeRecords(std::vector<uint8_t>(xml.begin(), xml.end()))));
}

}  // namespace
