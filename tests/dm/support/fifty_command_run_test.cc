// The fifty-command server message run through a whole session exchange in each of its four
// forms: decoded through the intake, run against the session tree, every command's status read
// back from the STATUS queue, and the tree's values and ACLs checked, also after the tree file is
// written and read back. And the two results that stop a run: a failing server Status under
// "abort_if_client_command_failed" and the server's abort alert.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "dm/sdk/source/engine/core/config.h"
#include "dm/sdk/source/engine/tdm/sess/sess_context.h"
#include "dm/sdk/source/engine/tdm/sess/sess_process.h"
#include "dm/sdk/source/engine/tdm/tree/tree.h"
#include "tests/dm/support/server_message.h"
#include "tests/dm/support/session_tree.h"
#include "tests/dm/support/engine_codes.h"

using namespace tavi::test::dm::codes;

namespace {

using namespace tavi::test::dm;

class FiftyCommandRun : public ::testing::TestWithParam<Form> {
  protected:
    void SetUp() override {
        ASSERT_EQ(0, engine.start());
        ASSERT_EQ(0, tree.load());
    }
    void TearDown() override {
        EXPECT_EQ(1, TREE_checkInvariants());
        engine.stop();
    }

    // Decodes and runs the message; the run's result.
    uint16_t run(const Bytes &message) {
        EXPECT_EQ(0, decodeIntoSession(message));
        return SESS_processCmdQ();
    }

    // The statuses of the STATUS queue by command id: the command's own status, then its items'.
    std::map<std::string, std::vector<uint32_t>> statuses() const {
        std::map<std::string, std::vector<uint32_t>> out;
        for (const SESS_Cmd *c = SESS_Context_getQueues()->status.head; c != nullptr; c = c->link) {
            if (c->cmdId == nullptr) continue;
            std::vector<uint32_t> &s = out[c->cmdId];
            s.push_back(c->statusCode);
            for (const SESS_Item *i = c->items; i != nullptr; i = i->next) {
                s.push_back(i->statusCode);
            }
        }
        return out;
    }

    // The status of the command's first item (of the command itself when it has none).
    uint32_t itemStatus(const std::string &cmdId) const {
        const auto all = statuses();
        const auto it = all.find(cmdId);
        if (it == all.end()) return 0;
        return it->second.size() > 1 ? it->second[1] : it->second[0];
    }

    SessionEngine engine;
    SessionTree tree;
};

TEST_P(FiftyCommandRun, EveryCommandGetsItsStatusAndTheTreeShowsIt) {
    const bool toolkit = GetParam() == Form::ToolkitWbxml || GetParam() == Form::ToolkitXml;
    const Bytes message = fiftyCommandBytes(GetParam());
    ASSERT_FALSE(message.empty());
    ASSERT_EQ(0, run(message));
    EXPECT_EQ(nullptr, SESS_Context_getQueues()->command.head);
    const SESS_Cmd *head = SESS_Context_getQueues()->status.head;
    ASSERT_NE(nullptr, head);
    EXPECT_EQ(SESS_CMD_START_MESSAGE, head->type);

    const struct {
        const char *cmdId;
        uint32_t status;
        const char *what;
    } cases[] = {
        {"2", 200, "Add of a leaf"},
        {"3", 200, "Add of an interior node"},
        {"4", 418, "Add of an existing node"},
        {"5", 200, "Add to ./Inbox of a registered MO"},
        {"6", 200, "Replace of a value"},
        {"7", 200, "Replace of ?prop=ACL"},
        {"8", 405, "Replace of ?list="},
        {"9", 425, "Replace refused by the ACL"},
        {"10", 200, "Delete"},
        {"11", 404, "Delete of a missing node"},
        {"12", 202, "Exec accepted for later"},
        {"13", 200, "Exec answering its own status"},
        {"14", 403, "Exec of a missing node"},
        {"15", 200, "Copy"},
        {"16", 406, "Copy with data"},
        {"21", 215, "Replace inside the Atomic"},
        {"22", 215, "second Replace inside the Atomic"},
        {"24", 200, "Add inside the Sequence"},
        {"25", 404, "failing Replace inside the Sequence"},
        {"26", 215, "Delete after the failure"},
        {"27", 200, "TNDS Add"},
        {"28", 200, "Replace of a bulk leaf"},
    };
    const auto all = statuses();
    for (const auto &c : cases) {
        if (std::string(c.cmdId) == "27" && !toolkit) continue;  // the converter's TNDS Type
        EXPECT_EQ(c.status, itemStatus(c.cmdId)) << c.what << " (CmdID " << c.cmdId << ")";
    }
    ASSERT_EQ(1u, all.count("20"));
    EXPECT_EQ(406u, all.at("20").front()) << "the Atomic";
    ASSERT_EQ(1u, all.count("23"));
    EXPECT_EQ(200u, all.at("23").front()) << "the Sequence";

    // The handlers saw data and correlator (the toolkit's Exec writer has no Correlator).
    EXPECT_EQ(1, tree.exec.calls);
    EXPECT_EQ("exec-data", tree.exec.data);
    EXPECT_EQ(!toolkit, tree.exec.hadCorrelator);
    if (!toolkit) {
        EXPECT_EQ("corr-42", tree.exec.correlator);
    }
    EXPECT_EQ(1, tree.exec2.calls);
    EXPECT_EQ("exec2-data", tree.exec2.data);
    EXPECT_FALSE(tree.exec2.hadCorrelator);

    // Values and ACLs, in the running tree and in the tree read back from its file.
    auto checkTree = [&] {
        EXPECT_EQ("new value", SessionTree::value("./Ext/NewLeaf"));
        EXPECT_EQ("node", SessionTree::format("./Ext/NewNode"));
        EXPECT_EQ("node", SessionTree::format(kInboxMoRoot));
        EXPECT_EQ("Renamed Server", SessionTree::value("./DMAcc/srv/Name"));
        EXPECT_EQ("Get=*&Replace=srvid", SessionTree::acl("./Ext/Leaf1"));
        EXPECT_EQ("locked", SessionTree::value(kLockedUri));
        EXPECT_FALSE(SessionTree::exists("./Ext/ToDelete"));
        EXPECT_EQ("two", SessionTree::value("./Ext/Copied"));
        EXPECT_FALSE(SessionTree::exists("./Ext/Copied2"));
        EXPECT_EQ("two", SessionTree::value("./Ext/Leaf2")) << "the Atomic changed nothing";
        EXPECT_EQ("en-US", SessionTree::value("./DevInfo/Lang"));
        EXPECT_EQ("in sequence", SessionTree::value("./Ext/SeqLeaf"));
        EXPECT_FALSE(SessionTree::exists("./Ext/NoSuchLeaf"));
        if (toolkit) {
            EXPECT_EQ("node", SessionTree::format("./Ext/Tnds"));
            EXPECT_EQ("chr", SessionTree::format("./Ext/Tnds/B"));
            EXPECT_EQ("tnds-value", SessionTree::value("./Ext/Tnds/B"));
        }
        EXPECT_EQ("bulk-19", SessionTree::value("./Ext/Bulk/L19"));
    };
    checkTree();
    const std::string saved = tree.save();
    ASSERT_EQ(0, tree.reload(saved));
    checkTree();
}

INSTANTIATE_TEST_SUITE_P(Forms, FiftyCommandRun, ::testing::ValuesIn(kAllForms),
                         [](const ::testing::TestParamInfo<Form> &param) {
                             std::string name = formName(param.param);
                             for (char &ch : name) {
                                 if (ch == '-') ch = '_';
                             }
                             return name;
                         });

class StoppingRun : public FiftyCommandRun {};

TEST_F(StoppingRun, ExecOfAMissingNodeUnderDmServer2) {
    ASSERT_EQ(0, QXA_Config_setEnum("dmserver", 2));
    ASSERT_EQ(0, run(fiftyCommandBytes(Form::ToolkitXml)));
    EXPECT_EQ(405u, itemStatus("14"));
}

const ServerMessage &small(const std::string &name) {
    static const std::vector<NamedMessage> all = smallServerMessages();
    for (const NamedMessage &m : all) {
        if (m.name == name) return m.message;
    }
    ADD_FAILURE() << name;
    return all.front().message;
}

TEST_F(StoppingRun, FailingServerStatusStopsTheRunWhenAsked) {
    ASSERT_EQ(0, QXA_Config_setIBool("abort_if_client_command_failed", 1));
    EXPECT_EQ(kQxaCommandFailed, run(writeWithToolkit(small("status_401"), true)));
    // The Delete after the Status stays queued, and the tree keeps its node.
    const SESS_Cmd *next = SESS_Context_getQueues()->command.head;
    ASSERT_NE(nullptr, next);
    EXPECT_EQ(SESS_CMD_DELETE, next->type);
    EXPECT_TRUE(SessionTree::exists("./Ext/ToDelete"));
}

TEST_F(StoppingRun, FailingServerStatusIsOnlyNotedByDefault) {
    EXPECT_EQ(0, run(writeWithToolkit(small("status_401"), true)));
    EXPECT_EQ(nullptr, SESS_Context_getQueues()->command.head);
    EXPECT_FALSE(SessionTree::exists("./Ext/ToDelete"));
}

TEST_F(StoppingRun, ServerAbortStopsTheRun) {
    EXPECT_EQ(kQxaServerAbort, run(writeWithToolkit(small("alert_1223"), false)));
    const SESS_Cmd *next = SESS_Context_getQueues()->command.head;
    ASSERT_NE(nullptr, next);
    EXPECT_EQ(SESS_CMD_DELETE, next->type);
    EXPECT_TRUE(SessionTree::exists("./Ext/ToDelete"));
}

}  // namespace
