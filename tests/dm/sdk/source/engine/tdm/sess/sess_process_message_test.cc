// Large objects in decoded server messages: chunks sent over three messages in the toolkit's
// WBXML and XML, each decoded through the intake and run as the session does, plain and base64,
// and a Get between two chunks.
#include <gtest/gtest.h>

#include <string>

#include "dm/sdk/source/engine/tdm/sess/sess_largeobj.h"
#include "dm/sdk/source/engine/tdm/sess/sess_process.h"
#include "tests/dm/support/server_message.h"
#include "tests/dm/support/session_tree.h"

namespace {

using namespace tavi::test::dm;

class ProcessMessage : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(0, engine.start());
        ASSERT_EQ(0, tree.load());
    }
    void TearDown() override {
        // A test can end with chunks still outstanding, so the pending object is cancelled before
        // the engine it belongs to stops.
        cancelLargeObject();
        engine.stop();
    }
    SessionEngine engine;
    SessionTree tree;
};

// A message of one command with one item.
Bytes oneItem(CmdKind kind, const Item &item, int msgId, bool wbxml = true) {
    ServerMessage m;
    m.header = sessionHeader();
    m.header.msgId = std::to_string(msgId);
    m.commands.push_back(command(kind, {item}));
    return writeWithToolkit(m, wbxml);
}

// A nonzero size makes a first chunk, whose meta carries the format and the size of the whole
// object. With size 0 the meta is dropped altogether, so the format argument has no effect on
// later chunks.
Item chunkItem(const std::string &target, const std::string &data, uint32_t size,
               const std::string &format, bool more) {
    Item i = leafItem(target, data, format);
    if (size != 0) i.meta->size = size;
    if (size == 0) i.meta.reset();
    i.moreData = more;
    return i;
}

class ProcessChunks : public ProcessMessage {
  protected:
    // Decodes and runs one message; the status of its one command's item.
    uint32_t send(const Bytes &bytes) {
        EXPECT_FALSE(bytes.empty());
        EXPECT_EQ(0, decodeIntoSession(bytes));
        EXPECT_EQ(0, SESS_processCmdQ());
        // The first Status answers the message header and the one linked behind it answers the
        // command. If either is absent the result stays 0, which matches none of the codes the
        // tests expect.
        const SESS_Cmd *c = SESS_Context_getQueues()->status.head;
        uint32_t code = 0;
        if (c != nullptr && c->link != nullptr && c->link->items != nullptr) {
            code = c->link->items->statusCode;
        }
        // Only the Statuses are dropped, so the next call again finds its header first. The result
        // queue is kept for tests that read it after sending.
        SESS_destroyQueue(&SESS_Context_getQueues()->status);
        return code;
    }
};

TEST_F(ProcessChunks, ThreeMessagesDecodedAndRun) {
    for (const bool wbxml : {true, false}) {
        SCOPED_TRACE(wbxml ? "WBXML" : "XML");
        // The XML round adds the same targets and counts message ids from 1 again, so it needs a
        // new session and a freshly loaded tree.
        engine.resetSession();
        ASSERT_EQ(0, tree.load());
        EXPECT_EQ(213u, send(oneItem(CmdKind::Add, chunkItem("./Ext/Big", "0123", 10, "chr", true),
                                     1, wbxml)));
        EXPECT_EQ(213u, send(oneItem(CmdKind::Add, chunkItem("./Ext/Big", "4567", 0, "", true), 2,
                                     wbxml)));
        EXPECT_EQ(200u, send(oneItem(CmdKind::Add, chunkItem("./Ext/Big", "89", 0, "", false), 3,
                                     wbxml)));
        EXPECT_EQ("0123456789", SessionTree::value("./Ext/Big"));

        // Base64 split inside a quartet, ending in '='.
        EXPECT_EQ(213u, send(oneItem(CmdKind::Add, chunkItem("./Ext/B64", "YWJ", 8, "b64", true), 4,
                                     wbxml)));
        // "YWJ" is not a whole quartet, so its three characters have to wait for the "j" that
        // opens this chunk. Together they read "YWJjZGU=", 8 characters as announced, which decode
        // to 5 bytes.
        EXPECT_EQ(200u, send(oneItem(CmdKind::Add, chunkItem("./Ext/B64", "jZGU=", 0, "", false), 5,
                                     wbxml)));
        EXPECT_EQ("abcde", SessionTree::value("./Ext/B64"));
    }
}

TEST_F(ProcessChunks, GetBetweenChunksEndsTheObject) {
    EXPECT_EQ(213u, send(oneItem(CmdKind::Replace,
                                 chunkItem("./Ext/Leaf1", "0123", 10, "chr", true), 1)));
    EXPECT_EQ(200u, send(oneItem(CmdKind::Get, targetItem("./Ext/Leaf2"), 2)));
    EXPECT_EQ(0, SESS_isLargeObjectPending());
    // The alert about the cut-off object stands at the head of the result queue, and its extra1
    // holds the target of that object.
    const SESS_Cmd *head = SESS_Context_getQueues()->result.head;
    ASSERT_NE(nullptr, head);
    EXPECT_EQ(static_cast<uint32_t>(SESS_CMD_ALERT), head->type);
    EXPECT_EQ(1225u, head->u.word);
    EXPECT_STREQ("./Ext/Leaf1", static_cast<const char *>(head->extra1));
    // The four bytes already received never reached the leaf, which keeps its loaded value.
    EXPECT_EQ("one", SessionTree::value("./Ext/Leaf1"));
}

}  // namespace
