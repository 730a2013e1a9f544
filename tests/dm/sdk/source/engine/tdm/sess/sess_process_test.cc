// Command processing against the session tree: Add, Replace, Delete, Copy and Exec with their
// statuses and what they leave in the tree (also after a save and reload), groupings (Atomic,
// Sequence, one opened inside another), what stops a run, empty handler slots, TNDS commands, and
// large objects over several messages (direct and buffered, base64 split anywhere, size errors,
// objects cut off by another command, chunks decoded from WBXML and XML messages), and all of it
// with each allocation refused in turn.
#include "dm/sdk/source/engine/tdm/sess/sess_process.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dm/sdk/source/engine/core/config.h"
#include "dm/sdk/source/engine/tdm/sess/sess_largeobj.h"
#include "dm/sdk/source/engine/tdm/sess/sess_uialert.h"
#include "dm/sdk/source/engine/tdm/tdm_control.h"
#include "dm/sdk/source/engine/tdm/tree/tree.h"
#include "dm/sdk/source/pkg/util/text.h"
#include "dm/sdk/source/platform/qxa_pl.h"
#include "tests/dm/sdk/source/pkg/util/qxa_pl_malloc_hook.h"
#include "tests/dm/support/server_message.h"
#include "tests/dm/support/session_tree.h"
#include "tests/dm/support/engine_codes.h"

using namespace tavi::test::dm::codes;

namespace {

using namespace tavi::test::dm;

// ---- Building queued commands ------------------------------------------------------------------

struct ItemSpec {
    // A null pointer or a zero means the part is left out of the item. Empty text is different
    // from null: data "" gives an item with a data element of length 0, null gives one without
    // data.
    const char *target = nullptr;
    const char *source = nullptr;
    const char *data = nullptr;  // NUL-terminated text
    const char *format = nullptr;
    const char *type = nullptr;
    // The size announced for a whole large object, counted in characters as sent, not the length
    // of this item's data. Only a first chunk sets it.
    uint32_t size = 0;
    uint32_t flags = 0;
};

// Strings in a command are heap copies from the toolkit's allocator, because the queue code that
// destroys the command could not free a literal. Null stays null, so optional fields can be passed
// straight through.
char *copy(const char *text) { return text != nullptr ? QXA_UTL_strdup(text) : nullptr; }

SESS_Item *makeItem(const ItemSpec &spec) {
    auto *item = static_cast<SESS_Item *>(QXA_UTL_calloc(sizeof(SESS_Item)));
    item->targetUri = copy(spec.target);
    item->sourceUri = copy(spec.source);
    item->flags = spec.flags;
    // Meta exists only if one of its fields is given. A later chunk of a large object therefore
    // has none, just as a message without a Meta element would.
    if (spec.format != nullptr || spec.type != nullptr || spec.size != 0) {
        item->meta = static_cast<SESS_Meta *>(QXA_UTL_calloc(sizeof(SESS_Meta)));
        item->meta->format = copy(spec.format);
        item->meta->type = copy(spec.type);
        item->meta->size = spec.size;
    }
    if (spec.data != nullptr) {
        item->data = static_cast<SESS_Data *>(QXA_UTL_calloc(sizeof(SESS_Data)));
        // The length leaves out the terminating NUL, and the bytes are stored without it, so
        // readers have to go by length.
        item->data->length = static_cast<uint32_t>(std::strlen(spec.data));
        // Empty text keeps a null buffer with length 0 instead of asking for a zero-byte
        // allocation.
        if (item->data->length > 0) {
            item->data->data = static_cast<uint8_t *>(QXA_PL_malloc(item->data->length));
            std::memcpy(item->data->data, spec.data, item->data->length);
        }
    }
    return item;
}

SESS_Cmd *makeCmd(uint32_t type, std::vector<ItemSpec> items = {}, uint32_t msgId = 1) {
    auto *cmd = static_cast<SESS_Cmd *>(QXA_UTL_calloc(sizeof(SESS_Cmd)));
    // The counter runs on across all tests in the process, so command ids are unique but depend on
    // which tests ran before. Expectations should not name them.
    static int next = 1;
    cmd->type = type;
    cmd->cmdId = copy(std::to_string(next++).c_str());
    cmd->msgId = msgId;
    // The tail points at the link to fill next, first the command's own items pointer and then
    // each item's next, which keeps the order of the specs. With no specs items stays null, the
    // case of a command without any item.
    SESS_Item **tail = &cmd->items;
    for (const ItemSpec &spec : items) {
        *tail = makeItem(spec);
        tail = &(*tail)->next;
    }
    return cmd;
}

// An alert keeps its code in u.word, while an Exec uses the same u for its correlator.
SESS_Cmd *alert(uint32_t code) {
    SESS_Cmd *cmd = makeCmd(SESS_CMD_ALERT);
    cmd->u.word = code;
    return cmd;
}

SESS_Cmd *serverStatus(uint32_t code) {
    SESS_Cmd *cmd = makeCmd(SESS_CMD_STATUS);
    cmd->statusCode = code;
    return cmd;
}

// A null correlator leaves the field null, which the handler is expected to report as no
// correlator at all.
SESS_Cmd *exec(const char *target, const char *data, const char *correlator) {
    SESS_Cmd *cmd = makeCmd(SESS_CMD_EXEC, {{.target = target, .data = data}});
    cmd->u.correlator = copy(correlator);
    return cmd;
}

// One status per command and item, in STATUS-queue order: "ADD 0 [200]".
std::vector<std::string> statuses() {
    // The number after the name is the command's own code and the bracket lists its items' codes.
    // "DELETE 0 [200 404]" is a command without a code of its own whose first item succeeded and
    // whose second was not found.
    std::vector<std::string> out;
    // Commands are chained through link and items through next.
    for (const SESS_Cmd *c = SESS_Context_getQueues()->status.head; c != nullptr; c = c->link) {
        std::string line =
            std::string(SESS_cmdTypeName(c->type)) + " " + std::to_string(c->statusCode) + " [";
        for (const SESS_Item *i = c->items; i != nullptr; i = i->next) {
            line += (i != c->items ? " " : "") + std::to_string(i->statusCode);
        }
        out.push_back(line + "]");
    }
    return out;
}

size_t queueLength(const SESS_Queue &q) {
    size_t n = 0;
    for (const SESS_Cmd *c = q.head; c != nullptr; c = c->link) n++;
    return n;
}

class Process : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(0, engine.start());
        ASSERT_EQ(0, tree.load());
    }
    void TearDown() override {
        // An object still pending is cancelled first, while the session that holds it exists.
        cancelLargeObject();
        engine.stop();
    }

    // Queues one server message: header, the commands, end.
    static void message(std::vector<SESS_Cmd *> cmds, uint32_t msgId = 1) {
        // Nothing runs yet, so several calls can line up several messages for one run. The
        // session's serverMsgId is set at once, and after three calls it already holds the third
        // id while the first message is still waiting.
        SESS_Queue *q = &SESS_Context_getQueues()->command;
        SESS_Context_getSessionData()->serverMsgId = msgId;
        SESS_queueAddTail(q, makeCmd(SESS_CMD_START_MESSAGE, {}, msgId));
        for (SESS_Cmd *c : cmds) {
            // This replaces the id that makeCmd set by default, so a command always agrees with
            // the header and end around it.
            c->msgId = msgId;
            SESS_queueAddTail(q, c);
        }
        SESS_queueAddTail(q, makeCmd(SESS_CMD_END_MESSAGE, {}, msgId));
    }
    // Runs the queue and drops the Statuses it produced (as the Status writer would).
    static uint16_t run() { return SESS_processCmdQ(); }
    // Without this, statuses() would list the Statuses of earlier runs in front of the new ones.
    // The commands are freed, so pointers into either queue must not be used afterwards.
    static void sent() {
        SESS_destroyQueue(&SESS_Context_getQueues()->status);
        SESS_destroyQueue(&SESS_Context_getQueues()->result);
    }
    static int32_t state() { return TDM_Context_getDmState()->state; }

    SessionEngine engine;
    SessionTree tree;
};

// ---- Commands against the tree -----------------------------------------------------------------

TEST_F(Process, CommandsAgainstTheTree) {
    // The commands run in order against one tree, and some rely on that: the first Copy reads
    // Leaf1 after the Replace has made it "uno", and "./Ext/Dir" exists by the time its
    // ?list=Struct address is used.
    message({
        makeCmd(SESS_CMD_ADD, {{.target = "./Ext/New", .data = "fresh", .format = "chr"}}),
        makeCmd(SESS_CMD_ADD, {{.target = "./Ext/Dir", .format = "node"}}),
        makeCmd(SESS_CMD_ADD, {{.target = "./Ext/Existing", .format = "node"}}),
        makeCmd(SESS_CMD_REPLACE, {{.target = "./Ext/Leaf1", .data = "uno", .format = "chr"}}),
        makeCmd(SESS_CMD_REPLACE, {{.target = "./Ext/Locked", .data = "x", .format = "chr"}}),
        makeCmd(SESS_CMD_REPLACE, {{.target = "./Ext/Leaf2?prop=ACL", .data = "Get=srvid"}}),
        makeCmd(SESS_CMD_REPLACE, {{.target = "./Ext?list=Struct", .data = "x"}}),
        makeCmd(SESS_CMD_ADD, {{.target = "./Ext/Dir?list=Struct", .data = "x"}}),
        makeCmd(SESS_CMD_DELETE, {{.target = "./Ext/ToDelete"}, {.target = "./Ext/Nowhere"}}),
        makeCmd(SESS_CMD_COPY, {{.target = "./Ext/Copied", .source = "./Ext/Leaf1"}}),
        makeCmd(SESS_CMD_COPY, {{.target = "./Ext/Copied2", .source = "./Ext/Leaf1", .data = "d"}}),
        makeCmd(SESS_CMD_REPLACE, {}),
    });
    EXPECT_EQ(0, run());
    EXPECT_EQ(TDM_DM_MGMT_OPEN, state());
    // Twelve commands and the two message markers give fourteen entries. Refusals sit in the
    // item's code: 418 for a node that exists, 425 for the locked leaf, 405 for writing to
    // ?list=Struct, 406 for a Copy that brings data. Only the Replace without items has its code
    // on the command.
    const std::vector<std::string> expected = {
        "START_MESSAGE 200 []", "ADD 0 [200]",        "ADD 0 [200]",     "ADD 0 [418]",
        "REPLACE 0 [200]",      "REPLACE 0 [425]",    "REPLACE 0 [200]", "REPLACE 0 [405]",
        "ADD 0 [405]",          "DELETE 0 [200 404]", "COPY 0 [200]",    "COPY 0 [406]",
        "REPLACE 404 []",       "END_MESSAGE 0 []"};
    EXPECT_EQ(expected, statuses());
    EXPECT_EQ(0u, queueLength(SESS_Context_getQueues()->command));

    // Used twice, before and after the reload, so that a change which lives only in memory and is
    // not saved would be noticed.
    const auto check = [] {
        EXPECT_EQ("fresh", SessionTree::value("./Ext/New"));
        EXPECT_EQ("chr", SessionTree::format("./Ext/New"));
        EXPECT_EQ("node", SessionTree::format("./Ext/Dir"));
        EXPECT_EQ("uno", SessionTree::value("./Ext/Leaf1"));
        EXPECT_EQ("locked", SessionTree::value("./Ext/Locked"));
        EXPECT_EQ("Get=srvid", SessionTree::acl("./Ext/Leaf2"));
        EXPECT_FALSE(SessionTree::exists("./Ext/ToDelete"));
        EXPECT_EQ("uno", SessionTree::value("./Ext/Copied"));
        // A refused Copy must not leave an empty target behind.
        EXPECT_FALSE(SessionTree::exists("./Ext/Copied2"));
    };
    check();
    const std::string saved = tree.save();
    ASSERT_FALSE(saved.empty());
    ASSERT_EQ(0, tree.reload(saved));
    check();
}

TEST_F(Process, ExecResultsAndWhatTheHandlerSees) {
    // The handler behind kExecUri reports success in the first half of the test.
    tree.exec.answer = 0;
    message({exec(kExecUri, "payload", "corr-1"), exec(kExecUri2, nullptr, nullptr),
             exec("./Ext/NoSuchNode", "x", nullptr), exec("./Ext/Leaf1", "x", nullptr),
             makeCmd(SESS_CMD_EXEC), exec("./Ext/Exec?prop=ACL", "x", nullptr)});
    EXPECT_EQ(0, run());
    // The two handlers lead to 202 and 200. A missing node and a plain leaf both give 403, a
    // property address gives 405, and the Exec without items carries its 403 on the command since
    // there is no item to hold it.
    const std::vector<std::string> expected = {
        "START_MESSAGE 200 []", "EXEC 0 [202]", "EXEC 0 [200]", "EXEC 0 [403]",
        "EXEC 0 [403]",         "EXEC 403 []",  "EXEC 0 [405]", "END_MESSAGE 0 []"};
    EXPECT_EQ(expected, statuses());
    // One call each shows that the refused Execs reached neither handler.
    EXPECT_EQ(1, tree.exec.calls);
    EXPECT_EQ("payload", tree.exec.data);
    EXPECT_TRUE(tree.exec.hadCorrelator);
    EXPECT_EQ("corr-1", tree.exec.correlator);
    EXPECT_EQ(1, tree.exec2.calls);
    EXPECT_FALSE(tree.exec2.hadCorrelator);
    sent();

    // A handler's failure is the item's status; a missing node is 405 for the strict server kind.
    tree.exec.answer = 0x6015;
    // With this setting the missing node, 403 in the first half, is answered 405. The Exec next to
    // it has empty data and a failing handler, whose error comes out as 403.
    ASSERT_EQ(0, QXA_Config_setEnum("dmserver", 2));
    message({exec("./Ext/NoSuchNode", "x", nullptr), exec(kExecUri, "", nullptr)});
    EXPECT_EQ(0, run());
    EXPECT_EQ((std::vector<std::string>{"START_MESSAGE 200 []", "EXEC 0 [405]", "EXEC 0 [403]",
                                        "END_MESSAGE 0 []"}),
              statuses());
}

// ---- Groupings ---------------------------------------------------------------------------------

TEST_F(Process, GroupingsAndTheirStatuses) {
    // Each case is one message run on a fresh tree. The flags and leaf1 give the state of the tree
    // afterwards, which shows whether commands answered 215 were really left undone.
    const struct {
        const char *name;
        // Letters and SESS_CMD values share this list. The switch below tests the letters first,
        // so a grouping constant equal to one of these character codes would be taken for a
        // letter.
        std::vector<uint32_t> types;  // R replace Leaf1, F failing replace, A add, D delete
        // Without the message's own start and end, which the loop adds. A failure in a Sequence
        // gives 215 to what follows it: Add 200, Replace 404, Delete 215. A grouping inside a
        // Sequence is refused with 406 and its members get 215, yet the outer Sequence goes on
        // with its next command.
        std::vector<std::string> expected;
        std::string leaf1;
        bool added;
        // True if ToDelete is expected to be gone.
        bool deleted;
    } cases[] = {
        {"atomic of two replaces",
         {SESS_CMD_ATOMIC_START, 'R', 'R', SESS_CMD_ATOMIC_END},
         {"ATOMIC_START 406 []", "REPLACE 215 [215]", "REPLACE 215 [215]", "ATOMIC_END 0 []"},
         "one",
         false,
         false},
        {"sequence with a failing replace",
         {SESS_CMD_SEQUENCE_START, 'A', 'F', 'D', SESS_CMD_SEQUENCE_END},
         {"SEQUENCE_START 200 []", "ADD 0 [200]", "REPLACE 0 [404]", "DELETE 215 [215]",
          "SEQUENCE_END 0 []"},
         "one",
         true,
         false},
        {"atomic inside a sequence",
         {SESS_CMD_SEQUENCE_START, 'A', SESS_CMD_ATOMIC_START, 'R', SESS_CMD_ATOMIC_END, 'D',
          SESS_CMD_SEQUENCE_END},
         {"SEQUENCE_START 200 []", "ADD 0 [200]", "ATOMIC_START 406 []", "REPLACE 215 [215]",
          "ATOMIC_END 0 []", "DELETE 0 [200]", "SEQUENCE_END 0 []"},
         "one",
         true,
         true},
        {"atomic inside an atomic",
         {SESS_CMD_ATOMIC_START, SESS_CMD_ATOMIC_START, 'R', SESS_CMD_ATOMIC_END, 'D',
          SESS_CMD_ATOMIC_END, 'R'},
         {"ATOMIC_START 406 []", "ATOMIC_START 406 []", "REPLACE 215 [215]", "ATOMIC_END 0 []",
          "DELETE 215 [215]", "ATOMIC_END 0 []", "REPLACE 0 [200]"},
         "changed",
         false,
         false},
        {"sequence inside a sequence",
         {SESS_CMD_SEQUENCE_START, SESS_CMD_SEQUENCE_START, 'A', SESS_CMD_SEQUENCE_END, 'R',
          SESS_CMD_SEQUENCE_END},
         {"SEQUENCE_START 200 []", "SEQUENCE_START 406 []", "ADD 215 [215]", "SEQUENCE_END 0 []",
          "REPLACE 0 [200]", "SEQUENCE_END 0 []"},
         "changed",
         false,
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from the same session and tree, so an Add or Delete of one case cannot
        // change the codes of the next.
        engine.resetSession();
        ASSERT_EQ(0, tree.load());
        const std::string before = tree.save();
        std::vector<SESS_Cmd *> cmds;
        for (uint32_t t : c.types) {
            switch (t) {
                case 'R':
                    cmds.push_back(
                        makeCmd(SESS_CMD_REPLACE,
                                {{.target = "./Ext/Leaf1", .data = "changed", .format = "chr"}}));
                    break;
                case 'F':
                    // "./Ext/Missing" is not in the tree, and a Replace does not create it: the
                    // item gets 404.
                    cmds.push_back(
                        makeCmd(SESS_CMD_REPLACE,
                                {{.target = "./Ext/Missing", .data = "x", .format = "chr"}}));
                    break;
                case 'A':
                    cmds.push_back(makeCmd(
                        SESS_CMD_ADD, {{.target = "./Ext/Added", .data = "a", .format = "chr"}}));
                    break;
                case 'D':
                    cmds.push_back(makeCmd(SESS_CMD_DELETE, {{.target = "./Ext/ToDelete"}}));
                    break;
                default:
                    // Whatever is not a letter is the start or end of a grouping, which is queued
                    // without items.
                    cmds.push_back(makeCmd(t));
            }
        }
        message(cmds);
        EXPECT_EQ(0, run());
        std::vector<std::string> expected = {"START_MESSAGE 200 []"};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        expected.push_back("END_MESSAGE 0 []");
        EXPECT_EQ(expected, statuses());
        EXPECT_EQ(c.leaf1, SessionTree::value("./Ext/Leaf1"));
        EXPECT_EQ(c.added, SessionTree::exists("./Ext/Added"));
        EXPECT_EQ(c.deleted, !SessionTree::exists("./Ext/ToDelete"));
        // Once the queue has run, no grouping may still be open, even after a nested one was
        // refused. A leftover level would be applied to the next message.
        EXPECT_EQ(nullptr, SESS_Context_getSequenceCmd());
        EXPECT_EQ(0u, *SESS_Context_groupNesting());
        // The other cases check single nodes. For a refused Atomic the whole saved tree has to
        // equal the one saved before the run.
        if (std::string(c.name) == "atomic of two replaces") {
            EXPECT_EQ(before, tree.save());
        }
        sent();
    }
}

TEST_F(Process, OnlyHeaderAndEnd) {
    // The state is set back first, so that finding it open afterwards proves that this run moved
    // it there.
    TDM_Context_getDmState()->state = TDM_DM_MGMT_START;
    message({});
    EXPECT_EQ(0, run());
    EXPECT_EQ(TDM_DM_MGMT_OPEN, state());
    EXPECT_EQ((std::vector<std::string>{"START_MESSAGE 200 []", "END_MESSAGE 0 []"}), statuses());
}

TEST_F(Process, HeaderStatusAfterServerAuthentication) {
    SESS_SessionData *s = SESS_Context_getSessionData();
    // This state together with stored server credentials turns the header's usual 200 into 212.
    s->serverAuthState = 5;
    s->serverCredData = static_cast<SESS_Data *>(QXA_UTL_calloc(sizeof(SESS_Data)));
    message({});
    EXPECT_EQ(0, run());
    EXPECT_EQ("START_MESSAGE 212 []", statuses().front());
    sent();
    // A status the header check gave stays.
    SESS_Cmd *header = makeCmd(SESS_CMD_START_MESSAGE);
    header->statusCode = 401;
    // Queued by hand because message() makes a header of its own without a code. The
    // authentication state from above still holds, so the 401 shows that a given code wins over
    // the 212.
    SESS_queueAddTail(&SESS_Context_getQueues()->command, header);
    EXPECT_EQ(0, run());
    EXPECT_EQ("START_MESSAGE 401 []", statuses().front());
}

// ---- What stops a run --------------------------------------------------------------------------

TEST_F(Process, FailedServerStatusStopsOnlyWhenConfigured) {
    for (const bool abort : {true, false}) {
        SCOPED_TRACE(abort);
        engine.resetSession();
        // The option is set in both rounds, so neither depends on a default or on what the other
        // round left behind.
        ASSERT_EQ(0, QXA_Config_setIBool("abort_if_client_command_failed", abort ? 1 : 0));
        TDM_Context_getDmState()->state = TDM_DM_MGMT_START;
        // The 200 has to pass in both rounds. Only the 401 behind it can stop the run, before the
        // Replace is reached.
        message({serverStatus(200), serverStatus(401),
                 makeCmd(SESS_CMD_REPLACE,
                         {{.target = "./Ext/Leaf1", .data = "later", .format = "chr"}})});
        if (abort) {
            EXPECT_EQ(kQxaCommandFailed, run());
            EXPECT_EQ(TDM_DM_MGMT_START, state());
            // The failed Status itself has been taken off the queue, and what follows it is still
            // waiting.
            EXPECT_EQ(2u, queueLength(SESS_Context_getQueues()->command));  // Replace, end
            EXPECT_EQ("one", SessionTree::value("./Ext/Leaf1"));
        } else {
            EXPECT_EQ(0, run());
            EXPECT_EQ(TDM_DM_MGMT_OPEN, state());
            EXPECT_EQ(0u, queueLength(SESS_Context_getQueues()->command));
            EXPECT_EQ("later", SessionTree::value("./Ext/Leaf1"));
        }
        // Server Statuses get no Status of their own.
        EXPECT_EQ(abort ? 1u : 3u, statuses().size());
        sent();
        // The stopped round leaves two commands queued, which would otherwise run at the start of
        // the next round.
        SESS_destroyQueue(&SESS_Context_getQueues()->command);
    }
}

TEST_F(Process, ServerAbortAlertStops) {
    message({alert(1223), makeCmd(SESS_CMD_DELETE, {{.target = "./Ext/ToDelete"}})});
    // The alert ends the run with its own return code, different from the one for a failed client
    // command.
    EXPECT_EQ(kQxaServerAbort, run());
    EXPECT_TRUE(SessionTree::exists("./Ext/ToDelete"));
    // The Delete and the message end remain, and neither has been run.
    EXPECT_EQ(2u, queueLength(SESS_Context_getQueues()->command));
}

TEST_F(Process, EmptySlotsAndTypesWithoutHandler) {
    // Changes are made to a copy, so the table the session came with stays as it is.
    SESS_VTable table = *SESS_Context_getVTable();
    table.handleAdd = nullptr;
    table.handleExec = nullptr;
    table.handleStatus = nullptr;
    SESS_Context_setVTable(&table);
    // The first three types have had their slot emptied here, while Put and Results are tried with
    // the table as it was.
    message({makeCmd(SESS_CMD_ADD, {{.target = "./Ext/New", .data = "x"}}),
             makeCmd(SESS_CMD_EXEC, {{.target = kExecUri}}), serverStatus(200),
             makeCmd(SESS_CMD_PUT, {{.target = "./Ext/Leaf1"}}),
             makeCmd(SESS_CMD_RESULTS, {{.target = "./Ext/Leaf1"}})});
    EXPECT_EQ(0, run());
    // The table is a local of this test, so it is taken out again before anything else uses the
    // session.
    SESS_Context_setVTable(nullptr);
    // A type without a handler gets 500 on the command and on its item, and the run goes on. The
    // server Status is passed over without an entry, although its slot is empty too.
    EXPECT_EQ((std::vector<std::string>{"START_MESSAGE 200 []", "ADD 500 [500]", "EXEC 500 [500]",
                                        "PUT 500 [500]", "RESULTS 500 [500]", "END_MESSAGE 0 []"}),
              statuses());
    EXPECT_FALSE(SessionTree::exists("./Ext/New"));
    EXPECT_EQ(0, tree.exec.calls);
}

TEST_F(Process, RegisterManagementObject) {
    // Registering nothing at all is accepted and reports success.
    EXPECT_EQ(0, TDM_TRG_registerMO(nullptr, nullptr));
    // The callback chooses where the object goes and ignores the argument it is given. It returns
    // a literal, which stays valid after the call.
    EXPECT_EQ(0,
              TDM_TRG_registerMO("urn:test:other", [](const char *) { return "./Ext/FromInbox"; }));
    // Only the first item has a registered type, and its value ends up at the address the callback
    // returned, not under "./Inbox". An unknown type and a missing type both give 404.
    message(
        {makeCmd(SESS_CMD_ADD,
                 {{.target = "./Inbox/a", .data = "v", .format = "chr", .type = "urn:test:other"}}),
         makeCmd(
             SESS_CMD_ADD,
             {{.target = "./Inbox/b", .data = "v", .format = "chr", .type = "urn:test:unknown"}}),
         makeCmd(SESS_CMD_ADD, {{.target = "./Inbox/c", .data = "v", .format = "chr"}})});
    EXPECT_EQ(0, run());
    EXPECT_EQ((std::vector<std::string>{"START_MESSAGE 200 []", "ADD 0 [200]", "ADD 0 [404]",
                                        "ADD 0 [404]", "END_MESSAGE 0 []"}),
              statuses());
    EXPECT_EQ("v", SessionTree::value("./Ext/FromInbox"));
}

TEST_F(Process, AStoppedRunClosesItsGrouping) {
    // The open Sequence's command is on the STATUS queue, which is written and freed after a
    // stop: the context keeps no pointer to it, and the rest of the queue runs outside it.
    ASSERT_EQ(0, QXA_Config_setIBool("abort_if_client_command_failed", 1));
    // The failed server Status stands inside the Sequence, so the run stops while the grouping is
    // open and its end is still queued.
    message({makeCmd(SESS_CMD_SEQUENCE_START), serverStatus(500),
             makeCmd(SESS_CMD_ADD, {{.target = "./Ext/Added", .data = "a", .format = "chr"}}),
             makeCmd(SESS_CMD_SEQUENCE_END)});
    EXPECT_EQ(kQxaCommandFailed, run());
    EXPECT_EQ(nullptr, SESS_Context_getSequenceCmd());
    // The Sequence's command was answered before its end came, so its code is still 0 and not the
    // 200 of a finished one.
    EXPECT_EQ((std::vector<std::string>{"START_MESSAGE 200 []", "SEQUENCE_START 0 []"}),
              statuses());
    // This frees the Sequence's command. A pointer to it left in the context would dangle from
    // here on, and the next run would use it.
    sent();
    // The second run continues in the middle of the message, with no new header. The Add counts as
    // a command outside any grouping, and the Sequence end that now has no start is accepted.
    EXPECT_EQ(0, run());
    EXPECT_EQ(nullptr, SESS_Context_getSequenceCmd());
    EXPECT_EQ((std::vector<std::string>{"ADD 0 [200]", "SEQUENCE_END 0 []", "END_MESSAGE 0 []"}),
              statuses());
    EXPECT_EQ("a", SessionTree::value("./Ext/Added"));
}

// ---- Out of memory -----------------------------------------------------------------------------

TEST_F(Process, EveryAllocationFailureIsAnsweredCleanly) {
    // The first item of a TNDS command has both flags and names the root of the subtree. The node
    // items after it have only SESS_ITEM_TNDS.
    constexpr uint32_t kCarrier = SESS_ITEM_TNDS | SESS_ITEM_TNDS_TREE;
    bool completed = false;
    long runs = 0;
    // Each round moves the first refusal further along, until a round finishes with nothing
    // refused. The limit of 2000 only keeps the loop from running forever, and reaching it fails
    // the test through completed.
    for (long n = 0; n < 2000 && !completed; ++n, ++runs) {
        engine.resetSession();
        ASSERT_EQ(0, tree.load());
        // The first message begins an object of 10 bytes that never gets its rest.
        message({makeCmd(SESS_CMD_ADD, {{.target = "./Ext/Big",
                                         .data = "0123",
                                         .format = "chr",
                                         .size = 10,
                                         .flags = SESS_ITEM_MORE_DATA}})},
                1);
        // The Get cuts off the object from the first message, which queues an alert. The Replace
        // then begins a second object, in base64: 8 characters are announced and 4 of them sent.
        message({makeCmd(SESS_CMD_GET, {{.target = "./Ext/Leaf2"}}),
                 makeCmd(SESS_CMD_REPLACE, {{.target = "./Ext/Leaf1",
                                             .data = "MDEy",
                                             .format = "b64",
                                             .size = 8,
                                             .flags = SESS_ITEM_MORE_DATA}})},
                2);
        // The first Replace completes the second object: "MDEy" and "MzQ=" decode to "01234". The
        // rest takes the run through a TNDS Add, an ACL, a registered inbox object and an Exec, so
        // that their allocations are refused as well.
        message(
            {makeCmd(SESS_CMD_REPLACE, {{.target = "./Ext/Leaf1", .data = "MzQ="}}),
             makeCmd(
                 SESS_CMD_ADD,
                 {{.target = "./Ext/T", .flags = kCarrier},
                  {.target = "./Ext/T/A", .data = "x", .format = "chr", .flags = SESS_ITEM_TNDS}}),
             makeCmd(SESS_CMD_REPLACE, {{.target = "./Ext/Leaf2?prop=ACL", .data = "Get=*"}}),
             makeCmd(SESS_CMD_ADD, {{.target = "./Inbox/m", .format = "node", .type = kInboxMoId}}),
             exec(kExecUri, "d", "c")},
            3);
        // Refusal starts only now, when the queue has been built. The helpers above do not check
        // their allocations, and only those made by the run are to be tested.
        tavi::test::allocFaults().failFrom(n);
        const uint16_t r = run();
        const bool failed = tavi::test::allocFaults().failed();
        // Allocation has to work again before the checks, the cleanup and the next round's reset.
        tavi::test::allocFaults().disarm();
        if (r == 0x11) {
            // Only the alert that ends the cut-off object stops the run: the Get stays queued.
            const SESS_Cmd *head = SESS_Context_getQueues()->command.head;
            ASSERT_NE(nullptr, head) << n;
            EXPECT_EQ(static_cast<uint32_t>(SESS_CMD_GET), head->type) << n;
            // The commands after the stop belong to this round only and must not run in the next.
            SESS_destroyQueue(&SESS_Context_getQueues()->command);
        } else {
            EXPECT_EQ(0, r) << n;
        }
        // Whatever was refused, no half-received object may stay pending and the tree must still
        // be consistent.
        EXPECT_EQ(0, SESS_isLargeObjectPending()) << n;
        EXPECT_EQ(1, TREE_checkInvariants()) << n;
        // Only a round without a refusal can be held to the full result. Here "./Ext/Big" must be
        // absent, because its object was cut off and the new leaf removed with it.
        if (!failed) {
            EXPECT_EQ("01234", SessionTree::value("./Ext/Leaf1"));
            EXPECT_EQ("x", SessionTree::value("./Ext/T/A"));
            EXPECT_EQ("Get=*", SessionTree::acl("./Ext/Leaf2"));
            EXPECT_TRUE(SessionTree::exists(kInboxMoRoot));
            EXPECT_FALSE(SessionTree::exists("./Ext/Big"));
            completed = true;
        }
        sent();
    }
    EXPECT_TRUE(completed);
    // If the hook refused nothing, the first round would already complete and runs would be 1. The
    // bound shows that many different allocations were really tried.
    EXPECT_GT(runs, 20);
}

// ---- TNDS --------------------------------------------------------------------------------------

TEST_F(Process, TndsAddAndReplaceReconcileTheSubtree) {
    constexpr uint32_t kCarrier = SESS_ITEM_TNDS | SESS_ITEM_TNDS_TREE;
    // The first item names the root "./Ext/T", and parents come before their children. None of
    // these nodes exists beforehand.
    message({makeCmd(
        SESS_CMD_ADD,
        {{.target = "./Ext/T", .flags = kCarrier},
         {.target = "./Ext/T/A", .format = "node", .flags = SESS_ITEM_TNDS},
         {.target = "./Ext/T/A/B", .data = "x", .format = "chr", .flags = SESS_ITEM_TNDS},
         {.target = "./Ext/T/C", .data = "c", .format = "chr", .flags = SESS_ITEM_TNDS}})});
    EXPECT_EQ(0, run());
    // Entry 0 belongs to the message header. Unlike a plain Add, a TNDS command has a code of its
    // own next to one for each item.
    EXPECT_EQ("ADD 200 [200 200 200 200]", statuses()[1]);
    EXPECT_EQ("x", SessionTree::value("./Ext/T/A/B"));
    sent();

    // The Replace describes the subtree as it must end up: B replaced, D added, A's other
    // children and C removed.
    message({makeCmd(
        SESS_CMD_REPLACE,
        {{.target = "./Ext/T", .flags = kCarrier},
         {.target = "./Ext/T/A", .format = "node", .flags = SESS_ITEM_TNDS},
         {.target = "./Ext/T/A/B", .data = "y", .format = "chr", .flags = SESS_ITEM_TNDS},
         {.target = "./Ext/T/D", .data = "d", .format = "chr", .flags = SESS_ITEM_TNDS}})});
    EXPECT_EQ(0, run());
    EXPECT_EQ("REPLACE 200 [200 200 200 200]", statuses()[1]);
    EXPECT_EQ("y", SessionTree::value("./Ext/T/A/B"));
    EXPECT_EQ("d", SessionTree::value("./Ext/T/D"));
    // C is not mentioned in the Replace, and being left out is what removes it.
    EXPECT_FALSE(SessionTree::exists("./Ext/T/C"));
    sent();

    // A refused node validates first: nothing of the command is done.
    message({makeCmd(
        SESS_CMD_ADD,
        {{.target = "./Ext/U", .flags = kCarrier},
         {.target = "./Ext/U/A", .data = "a", .format = "chr", .flags = SESS_ITEM_TNDS},
         {.target = "./Ext/Leaf1", .data = "b", .format = "chr", .flags = SESS_ITEM_TNDS}})});
    EXPECT_EQ(0, run());
    // Only Leaf1 exists already, but its 418 is given to the command and to all three items,
    // including "./Ext/U/A", which could have been added.
    EXPECT_EQ("ADD 418 [418 418 418]", statuses()[1]);
    EXPECT_FALSE(SessionTree::exists("./Ext/U/A"));
    sent();

    // With the option off, a TNDS command is refused with 406 before anything is created.
    ASSERT_EQ(0, QXA_Config_setIBool("enable_tnds", 0));
    message({makeCmd(SESS_CMD_ADD, {{.target = "./Ext/V", .flags = SESS_ITEM_TNDS_TREE}})});
    EXPECT_EQ(0, run());
    EXPECT_EQ("ADD 406 [406]", statuses()[1]);
    EXPECT_FALSE(SessionTree::exists("./Ext/V"));
}

// ---- Large objects -----------------------------------------------------------------------------

class LargeObject : public Process {
  protected:
    // Runs one message holding one chunk; returns the chunk's item status.
    uint32_t chunk(uint32_t type, const char *target, const char *data, bool more, uint32_t size,
                   const char *format = "chr", uint32_t msgId = 0) {
        // The format goes only with a size. A call with size 0 gives an item without meta, and the
        // format argument is then ignored.
        ItemSpec spec{.target = target,
                      .data = data,
                      .format = size != 0 ? format : nullptr,
                      .size = size,
                      .flags = more ? SESS_ITEM_MORE_DATA : 0u};
        SESS_Cmd *cmd = makeCmd(type, {spec});
        // Message id 0 means the next one in the test's own count, so each chunk arrives in a
        // later message than the one before.
        message({cmd}, msgId != 0 ? msgId : ++msg_);
        EXPECT_EQ(0, run());
        // The header's Status comes first, so the command's is the one linked behind it. Both are
        // taken for granted here: a run that answered neither would crash instead of failing a
        // check.
        const SESS_Cmd *answered = SESS_Context_getQueues()->status.head->link;
        const uint32_t code = answered->items->statusCode;
        // The code has been copied out by now, since this frees the command it was read from. An
        // alert in the result queue goes too, so tests that look for one have to queue their
        // message themselves.
        sent();
        return code;
    }
    // The id of the latest message. Tests that queue a message between chunks raise it as well, to
    // keep the ids increasing.
    uint32_t msg_ = 0;
};

TEST_F(LargeObject, ThreeMessagesDirectAndBuffered) {
    const struct {
        const char *name;
        uint32_t type;
        const char *target;
        // True if the chunks are written to the target as they arrive. Otherwise they are gathered
        // in loBuffer, and the target keeps its old value until the last chunk.
        bool direct;
    } cases[] = {{"add of a new leaf", SESS_CMD_ADD, "./Ext/Big", true},
                 {"replace of the external leaf", SESS_CMD_REPLACE, kExternalUri, true},
                 {"replace of a leaf holding a value", SESS_CMD_REPLACE, "./Ext/Leaf1", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(213u, chunk(c.type, c.target, "0123", true, 10));
        EXPECT_EQ(1, SESS_isLargeObjectPending());
        EXPECT_EQ(c.direct, SESS_Context_getSessionData()->loBuffer == nullptr);
        if (c.type == SESS_CMD_ADD) {
            // A new leaf is created with the first chunk, but reads as empty until the object is
            // complete.
            EXPECT_EQ("", SessionTree::value(c.target));
        }
        // Later chunks announce no size. The run adds them up itself: 4 and 4 and 2 make the 10
        // announced at the start.
        EXPECT_EQ(213u, chunk(c.type, c.target, "4567", true, 0));
        EXPECT_EQ(200u, chunk(c.type, c.target, "89", false, 0));
        EXPECT_EQ(0, SESS_isLargeObjectPending());
        if (std::string(c.target) == kExternalUri) {
            // The external leaf keeps its bytes outside the tree, so they are read from the test's
            // own store.
            EXPECT_EQ("0123456789", tree.external.bytes);
        } else {
            EXPECT_EQ("0123456789", SessionTree::value(c.target));
        }
    }
}

TEST_F(LargeObject, Base64ChunksStoreTheDecodedBytes) {
    const struct {
        const char *name;
        std::vector<const char *> chunks;
        // The number of base64 characters in all chunks together, which gives 3 bytes for every 4.
        // 8 characters allow 6 bytes, and each '=' takes one off: "YWJjZGU=" gives 5. 16
        // characters allow 12, and two '=' leave the 10 of the last case.
        uint32_t size;
        std::string decoded;
    } cases[] = {
        {"split inside a quartet", {"YWJ", "jZGVm"}, 8, "abcdef"},
        {"one '='", {"YWJ", "jZGU="}, 8, "abcde"},
        {"two '='", {"YWJ", "jZA=="}, 8, "abcd"},
        {"'=' alone in the last chunk", {"YWJjZA=", "="}, 8, "abcd"},
        {"one character per chunk", {"Y", "W", "J", "j", "Z", "G", "U", "="}, 8, "abcde"},
        {"ten bytes over three chunks", {"MDEy", "MzQ1Njc4", "OQ=="}, 16, "0123456789"},
    };
    // The external leaf takes the decoded bytes directly.
    TREE_Node *external = TREE_findNode(kExternalUri);
    ASSERT_NE(nullptr, external);
    // The decoded object is binary, so the leaf gets that format before the first Replace.
    ASSERT_EQ(0, TREE_setProperty(external, "Format", "bin", 3));
    // The same splits go to a leaf added for each case and to the external leaf, which is only
    // ever replaced.
    for (const char *target : {"./Ext/B64", kExternalUri}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(target) + ": " + c.name);
            if (std::string(target) != kExternalUri) {
                // The case before has left its leaf, and an Add on an existing node would be
                // answered 418. In the first round there is nothing to delete, so the result is
                // not looked at.
                message({makeCmd(SESS_CMD_DELETE, {{.target = target}})});
                run();
                sent();
            }
            const uint32_t type =
                std::string(target) == kExternalUri ? SESS_CMD_REPLACE : SESS_CMD_ADD;
            const char *format = "b64";
            for (size_t i = 0; i < c.chunks.size(); i++) {
                const bool last = i + 1 == c.chunks.size();
                // Every chunk but the last is answered 213. Only the first one passes the size
                // and, through it, the format.
                EXPECT_EQ(last ? 200u : 213u,
                          chunk(type, target, c.chunks[i], !last, i == 0 ? c.size : 0, format))
                    << i;
            }
            if (type == SESS_CMD_ADD) {
                EXPECT_EQ(c.decoded, SessionTree::value(target));
                // The leaf gets the format of what is stored, not the b64 in which it was sent.
                EXPECT_EQ("bin", SessionTree::format(target));
            } else {
                EXPECT_EQ(c.decoded, tree.external.bytes.substr(0, c.decoded.size()));
                // The length is checked as well, because the leaf is reused: "abcde" written over
                // "abcdef" must not keep the old last byte.
                EXPECT_EQ(c.decoded.size(), tree.external.bytes.size());
            }
        }
    }
}

TEST_F(LargeObject, SizeErrors) {
    // The limit applies to decoded bytes, as the base64 sizes below show.
    ASSERT_EQ(0, QXA_Config_setIU32("maxobjsize", 12));
    // Size missing, base64 size not a multiple of 4, too big (raw and decoded).
    EXPECT_EQ(424u, chunk(SESS_CMD_ADD, "./Ext/E1", "0123", true, 0));
    EXPECT_EQ(424u, chunk(SESS_CMD_ADD, "./Ext/E1", "MDEy", true, 10, "b64"));
    EXPECT_EQ(413u, chunk(SESS_CMD_ADD, "./Ext/E1", "0123", true, 13));
    // 20 characters stand for up to 15 bytes, which is over 12. The 16 of the next call come to
    // exactly 12 and are accepted.
    EXPECT_EQ(413u, chunk(SESS_CMD_ADD, "./Ext/E1", "MDEy", true, 20, "b64"));
    EXPECT_EQ(213u, chunk(SESS_CMD_ADD, "./Ext/E1", "MDEy", true, 16, "b64"));
    // The accepted object is given up here, and its newly created leaf has to go with it.
    cancelLargeObject();
    EXPECT_FALSE(SessionTree::exists("./Ext/E1"));
    EXPECT_EQ(0, SESS_isLargeObjectPending());

    // Overflow: more bytes than announced; underflow: fewer at the last chunk. Both drop the
    // object, a new leaf with it.
    EXPECT_EQ(213u, chunk(SESS_CMD_ADD, "./Ext/E2", "0123", true, 10));
    // 4 bytes are stored and 7 more arrive, 11 against the 10 announced. The object ends at once,
    // although this chunk says that more will follow.
    EXPECT_EQ(424u, chunk(SESS_CMD_ADD, "./Ext/E2", "4567890", true, 0));
    EXPECT_EQ(0, SESS_isLargeObjectPending());
    EXPECT_FALSE(SessionTree::exists("./Ext/E2"));
    EXPECT_EQ(213u, chunk(SESS_CMD_ADD, "./Ext/E3", "0123", true, 10));
    // The last chunk brings the total to 6 of 10.
    EXPECT_EQ(424u, chunk(SESS_CMD_ADD, "./Ext/E3", "45", false, 0));
    EXPECT_FALSE(SessionTree::exists("./Ext/E3"));
    EXPECT_EQ(213u, chunk(SESS_CMD_REPLACE, "./Ext/Leaf1", "0123", true, 10));
    EXPECT_EQ(424u, chunk(SESS_CMD_REPLACE, "./Ext/Leaf1", "45", false, 0));
    // The Replace was buffered, so dropping the object leaves the old value untouched.
    EXPECT_EQ("one", SessionTree::value("./Ext/Leaf1"));
    // Base64 overflow, and characters left over after the last chunk.
    EXPECT_EQ(213u, chunk(SESS_CMD_ADD, "./Ext/E4", "MDEy", true, 8, "b64"));
    // 8 characters announce at most 6 bytes. The first chunk decodes to 3 and this one to 6, which
    // makes 9.
    EXPECT_EQ(424u, chunk(SESS_CMD_ADD, "./Ext/E4", "MzQ1Njc4", false, 0));
    EXPECT_EQ(213u, chunk(SESS_CMD_ADD, "./Ext/E5", "MDEy", true, 8, "b64"));
    // "MzQ" lacks its fourth character, and no further chunk can bring it.
    EXPECT_EQ(500u, chunk(SESS_CMD_ADD, "./Ext/E5", "MzQ", false, 0));
    EXPECT_FALSE(SessionTree::exists("./Ext/E5"));
    // Padding after an object already full: the lowered total is below what is stored.
    EXPECT_EQ(213u, chunk(SESS_CMD_ADD, "./Ext/E6", "MDEyMzQ1", true, 8, "b64"));
    // "MDEyMzQ1" has already filled all 6 bytes. The two '=' lower the total to 4, less than what
    // is stored.
    EXPECT_EQ(500u, chunk(SESS_CMD_ADD, "./Ext/E6", "==", false, 0));
    EXPECT_FALSE(SessionTree::exists("./Ext/E6"));
    // An Add on an existing node cannot start.
    EXPECT_EQ(418u, chunk(SESS_CMD_ADD, "./Ext/Leaf2", "0123", true, 10));
    // The refused first chunk must not leave an object open, or the next command would be taken as
    // cutting it off.
    EXPECT_EQ(0, SESS_isLargeObjectPending());
}

TEST_F(LargeObject, AnotherCommandCutsTheObjectOff) {
    const struct {
        const char *name;
        uint32_t type;
        const char *target;
    } cases[] = {{"buffered replace", SESS_CMD_REPLACE, "./Ext/Leaf1"},
                 {"direct add", SESS_CMD_ADD, "./Ext/Cut"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(213u, chunk(c.type, c.target, "0123", true, 10));
        // Queued by hand and not through chunk(), which would throw away the alert this test
        // reads.
        message({makeCmd(SESS_CMD_GET, {{.target = "./Ext/Leaf2"}})}, ++msg_);
        EXPECT_EQ(0, run());
        EXPECT_EQ(0, SESS_isLargeObjectPending());
        const SESS_Cmd *head = SESS_Context_getQueues()->result.head;
        ASSERT_NE(nullptr, head);
        EXPECT_EQ(static_cast<uint32_t>(SESS_CMD_ALERT), head->type);
        EXPECT_EQ(1225u, head->u.word);
        // The alert carries the id of the message that cut the object off, not of the one that
        // began it.
        EXPECT_EQ(msg_, head->msgId);
        EXPECT_STREQ(c.target, static_cast<const char *>(head->extra1));
        // The Get itself was run after the alert.
        EXPECT_EQ("GET", statuses()[1].substr(0, 3));
        // A buffered Replace has not touched its leaf yet, so the old value stays. A direct Add
        // has already created its leaf, which must be removed.
        if (c.type == SESS_CMD_REPLACE) {
            EXPECT_EQ("one", SessionTree::value(c.target));
        } else {
            EXPECT_FALSE(SessionTree::exists(c.target));
        }
        // The next round expects its own alert at the head of the result queue, so this one is
        // cleared away.
        sent();
    }

    // A second item after a chunk in the same command ends the object too.
    EXPECT_EQ(213u, chunk(SESS_CMD_ADD, "./Ext/Cut2", "0123", true, 10));
    // The first item continues the object and still says that more will follow. The second item
    // has another target, so the object ends in the middle of the command.
    message({makeCmd(SESS_CMD_ADD,
                     {{.target = "./Ext/Cut2", .data = "4567", .flags = SESS_ITEM_MORE_DATA},
                      {.target = "./Ext/Other", .data = "o", .format = "chr"}})},
            ++msg_);
    EXPECT_EQ(0, run());
    // The chunk keeps its 213, since it was accepted when it came. That the object was lost
    // afterwards is told only by the alert.
    EXPECT_EQ("ADD 0 [213 200]", statuses()[1]);
    EXPECT_EQ(0, SESS_isLargeObjectPending());
    EXPECT_FALSE(SessionTree::exists("./Ext/Cut2"));
    EXPECT_EQ("o", SessionTree::value("./Ext/Other"));
    EXPECT_EQ(1225u, SESS_Context_getQueues()->result.head->u.word);
}

TEST_F(LargeObject, ExecWithLargeData) {
    EXPECT_EQ(213u, chunk(SESS_CMD_EXEC, kExecUri, "0123", true, 6));
    // The handler's 202 comes only with the last chunk. The handler then gets the data as one
    // piece.
    EXPECT_EQ(202u, chunk(SESS_CMD_EXEC, kExecUri, "45", false, 0));
    EXPECT_EQ("012345", tree.exec.data);
}

// ---- Large objects in decoded messages ---------------------------------------------------------

// A message of one command with one item.
Bytes oneItem(CmdKind kind, const Item &item, int msgId, bool wbxml = true) {
    ServerMessage m;
    m.header = sessionHeader();
    // The id goes into the header as text, and callers raise it from one chunk to the next.
    m.header.msgId = std::to_string(msgId);
    m.commands.push_back(command(kind, {item}));
    return writeWithToolkit(m, wbxml);
}

Item chunkItem(const std::string &target, const std::string &data, uint32_t size,
               const std::string &format, bool more) {
    Item i = leafItem(target, data, format);
    // The size is set first, in the meta that leafItem provides. An item without a size loses that
    // meta in the next step, and its format with it.
    if (size != 0) i.meta->size = size;
    if (size == 0) i.meta.reset();
    i.moreData = more;
    return i;
}

// Here the commands come from the decoder and not from makeCmd, so the tests also cover how size,
// format and the more-data mark get from the encoded message into the queue.
class ProcessChunks : public Process {
  protected:
    // Decodes and runs one message; the status of its one command's item.
    uint32_t send(const Bytes &bytes) {
        EXPECT_FALSE(bytes.empty());
        EXPECT_EQ(0, decodeIntoSession(bytes));
        // Decoding only fills the command queue. Running it is a separate step, which must be
        // finished before the next message is decoded.
        EXPECT_EQ(0, SESS_processCmdQ());
        const SESS_Cmd *c = SESS_Context_getQueues()->status.head;
        uint32_t code = 0;
        // A missing entry gives 0 and so a failed comparison in the test, not a crash.
        if (c != nullptr && c->link != nullptr && c->link->items != nullptr) {
            code = c->link->items->statusCode;
        }
        SESS_destroyQueue(&SESS_Context_getQueues()->status);
        return code;
    }
};

TEST_F(ProcessChunks, ThreeMessagesDecodedAndRun) {
    for (const bool wbxml : {true, false}) {
        SCOPED_TRACE(wbxml ? "WBXML" : "XML");
        // Both encodings use the same targets, and the Add of the second round needs them to be
        // absent again.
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
        // The 8 announced characters arrive as 3 and 5. The '=' takes one byte off the possible 6,
        // and "abcde" is left.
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
    // send() clears only the Statuses, so the alert raised during the Get's run is still here to
    // be read.
    const SESS_Cmd *head = SESS_Context_getQueues()->result.head;
    ASSERT_NE(nullptr, head);
    EXPECT_EQ(static_cast<uint32_t>(SESS_CMD_ALERT), head->type);
    EXPECT_EQ(1225u, head->u.word);
    EXPECT_STREQ("./Ext/Leaf1", static_cast<const char *>(head->extra1));
    // The Replace was being buffered when the Get ended it, so the leaf still has its old value.
    EXPECT_EQ("one", SessionTree::value("./Ext/Leaf1"));
}

}  // namespace
