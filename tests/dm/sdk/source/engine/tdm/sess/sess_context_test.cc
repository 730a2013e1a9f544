// Session context: creation defaults, the operation table (defaults, empty slots, replacement),
// the three command queues, the MO list, freeing of commands with their owned parts, and the
// queue dump, which shows the values of ordinary targets but only the length of secrets.
#include "dm/sdk/source/engine/tdm/sess/sess_context.h"
#include "dm/sdk/source/engine/tdm/sess/sess_largeobj.h"
#include "dm/sdk/source/engine/tdm/sess/sess_process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "dm/sdk/source/engine/core/config.h"
#include "dm/sdk/source/engine/core/qxa_api.h"
#include "dm/sdk/source/engine/tdm/tdm_control.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/pkg/util/text.h"
#include "dm/sdk/source/platform/qxa_pl.h"
#include "tests/support/log_capture.h"
#include "tests/dm/support/protocol_contexts.h"
#include "tests/dm/support/engine_codes.h"

using namespace tavi::test::dm::codes;

namespace {

// Each test starts with a fresh engine and session context and works on the context's own queues
// through q. Whatever a test puts on a queue or in the MO list belongs to the engine from then on
// and is freed in TearDown, so tests free nothing themselves. A command taken off a queue has to
// go back on one, or it leaks.
class SessContext : public ::testing::Test {
  protected:
    // The order matters: a context that already exists makes SESS_Context_create fail, so those
    // made along with the engine are dropped first.
    void SetUp() override {
        ASSERT_EQ(0, QXA_create(nullptr));
        tavi::test::dm::dropProtocolContexts();  // this test makes its own
        ASSERT_EQ(0, SESS_Context_create());
        q = SESS_Context_getQueues();
        ASSERT_NE(nullptr, q);
    }
    // The queues and the MO list are emptied while the context still exists, and the engine goes
    // last. Some tests have already destroyed one of them, so both calls must also work on empty
    // lists.
    void TearDown() override {
        SESS_destroyQueues();
        SESS_Context_destroyMOList();
        SESS_Context_destroy();
        QXA_destroy();
    }
    // Allocates with the engine's own allocator because the engine frees the command later.
    // Zeroing leaves every optional part null, and a null id gives a command without cmdId.
    static SESS_Cmd *cmd(uint32_t type, const char *id) {
        auto *c = static_cast<SESS_Cmd *>(QXA_PL_malloc(sizeof(SESS_Cmd)));
        std::memset(c, 0, sizeof *c);
        c->type = type;
        c->cmdId = id != nullptr ? QXA_UTL_strdup(id) : nullptr;
        return c;
    }
    // Null data leaves i->data null, which is an item without a value. Otherwise the bytes are
    // copied without a terminating zero, so "data" takes exactly 4 bytes and only the length tells
    // where it ends.
    static SESS_Item *item(const char *target, const char *data) {
        auto *i = static_cast<SESS_Item *>(QXA_PL_malloc(sizeof(SESS_Item)));
        std::memset(i, 0, sizeof *i);
        i->targetUri = QXA_UTL_strdup(target);
        if (data != nullptr) {
            i->data = static_cast<SESS_Data *>(QXA_PL_malloc(sizeof(SESS_Data)));
            i->data->length = static_cast<uint32_t>(std::strlen(data));
            i->data->data = static_cast<uint8_t *>(QXA_PL_malloc(i->data->length));
            std::memcpy(i->data->data, data, i->data->length);
        }
        return i;
    }
    // Borrowed from the context; not valid once TearDown has destroyed it.
    SESS_Queues *q = nullptr;
};

TEST_F(SessContext, CreationDefaults) {
    // SetUp has already made the context, so a second creation is refused.
    EXPECT_EQ(kQxaNoContext, SESS_Context_create());
    const SmlPcdata *proto = SESS_Context_getProtoPcdata();
    const SmlPcdata *version = SESS_Context_getVersionPcdata();
    EXPECT_EQ(std::string("DM/1.2"),
              std::string(static_cast<char *>(proto->content), proto->length));
    EXPECT_EQ(6u, proto->length);
    // Reads a fixed 3 characters rather than the stored length, which the next check covers on its
    // own.
    EXPECT_EQ(std::string("1.2"), std::string(static_cast<char *>(version->content), 3));
    EXPECT_EQ(3u, version->length);
    EXPECT_STREQ("COMMAND", q->command.name);
    EXPECT_STREQ("STATUS", q->status.name);
    EXPECT_STREQ("RESULT", q->result.name);
    EXPECT_EQ(0, SESS_initQueues());
    SESS_ConNodeUri *con = SESS_Context_getConNodeUri();
    ASSERT_NE(nullptr, con);
    // The text pointer is set even though the length is 0, so an empty URI is not a null one.
    EXPECT_NE(nullptr, con->text);
    EXPECT_EQ(0u, con->length);
    EXPECT_EQ(nullptr, SESS_Context_getSequenceCmd());
    EXPECT_EQ(0, *SESS_Context_credValid407());
    // The engine interface hands the provisioning observer to the session context.
    int observer = 0;
    SESS_Context_registerCPObserver(&observer);
    EXPECT_EQ(&observer, SESS_Context_getCPObserver());
}

TEST_F(SessContext, OperationTableDefaultsAndReplacement) {
    const SESS_VTable *t = SESS_Context_getVTable();
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(&SESS_initQueues, t->initQueues);
    EXPECT_EQ(&SESS_destroyQueues, t->destroyQueues);
    EXPECT_EQ(&SESS_dumpQueues, t->dumpQueues);
    EXPECT_EQ(&SESS_UTIL_getProtoAndVersion, t->getProtoAndVersion);
    EXPECT_EQ(&SESS_isProtocolDm112, t->isProtocolDm112);
    // The command processor's slots.
    EXPECT_EQ(&SESS_genericHandleCmd, t->handleAdd);
    // Add, Delete and Replace share one handler, while Exec and Status have their own.
    EXPECT_EQ(&SESS_genericHandleCmd, t->handleDelete);
    EXPECT_EQ(&SESS_genericHandleCmd, t->handleReplace);
    EXPECT_EQ(&SESS_handleExecCmd, t->handleExec);
    EXPECT_EQ(&SESS_handleStatusCmd, t->handleStatus);
    EXPECT_EQ(&SESS_handleLargeObject, t->handleLargeObject);
    EXPECT_EQ(&SESS_validateCmd, t->validateCmd);
    EXPECT_EQ(&SESS_alertNoEndOfData, t->alertNoEndOfData);
    // Optional slots are empty.
    EXPECT_EQ(nullptr, t->handleAlert);
    EXPECT_EQ(nullptr, t->handleOther);
    EXPECT_EQ(nullptr, t->statusExtra);

    // All slots of this table are null. The context keeps the pointer, not a copy, so the default
    // must be back before this local goes out of scope.
    SESS_VTable other{};
    SESS_Context_setVTable(&other);
    EXPECT_EQ(&other, SESS_Context_getVTable());
    // Null selects the default table again: the same address as before, with its slots intact.
    SESS_Context_setVTable(nullptr);
    EXPECT_EQ(t, SESS_Context_getVTable());
    EXPECT_EQ(&SESS_initQueues, SESS_Context_getVTable()->initQueues);
}

TEST_F(SessContext, QueueOperations) {
    // Starts as a non-null junk pointer, so the null check below proves that the failing call
    // cleared it.
    SESS_Cmd *out = reinterpret_cast<SESS_Cmd *>(1);
    EXPECT_EQ(kQxaQueueEmpty, SESS_queueGetHead(&q->command, &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(kQxaQueueEmpty, SESS_queuePeekHead(&q->status, &out));

    SESS_Cmd *a = cmd(SESS_CMD_ADD, "1");
    SESS_Cmd *b = cmd(SESS_CMD_REPLACE, "2");
    SESS_Cmd *c = cmd(SESS_CMD_DELETE, "3");
    SESS_queueAddHead(&q->command, b);  // empty queue: head and tail
    EXPECT_EQ(b, q->command.head);
    EXPECT_EQ(b, q->command.tail);
    // From b alone, c goes behind and a in front, giving a, b, c.
    SESS_queueAddTail(&q->command, c);
    SESS_queueAddHead(&q->command, a);
    ASSERT_EQ(0, SESS_queuePeekHead(&q->command, &out));
    EXPECT_EQ(a, out);
    SESS_Cmd *next = nullptr;
    ASSERT_EQ(0, SESS_queuePeekNext(a, &next));
    EXPECT_EQ(b, next);
    ASSERT_EQ(0, SESS_queuePeekNext(b, &next));
    EXPECT_EQ(c, next);
    // The end of the list is reported with the same code as an empty queue.
    EXPECT_EQ(kQxaQueueEmpty, SESS_queuePeekNext(c, &next));

    for (SESS_Cmd *expected : {a, b, c}) {
        ASSERT_EQ(0, SESS_queueGetHead(&q->command, &out));
        EXPECT_EQ(expected, out);
        // A link left over from the old queue would drag its former followers into the status
        // queue.
        EXPECT_EQ(nullptr, out->link);
        SESS_queueAddTail(&q->status, out);
    }
    EXPECT_EQ(nullptr, q->command.head);
    // The tail must be cleared with the last command, or the next AddTail would attach to a
    // command that has moved elsewhere.
    EXPECT_EQ(nullptr, q->command.tail);
    EXPECT_EQ(c, q->status.tail);
    // Destroying frees every command (ASan checks that nothing leaks or is freed twice).
    SESS_destroyQueues();
    EXPECT_EQ(nullptr, q->status.head);
    EXPECT_EQ(nullptr, q->status.tail);
    EXPECT_EQ(0, SESS_initQueues());
}

TEST_F(SessContext, FreeCmdReleasesTypeSpecificParts) {
    SESS_Cmd *exec = cmd(SESS_CMD_EXEC, "4");
    exec->u.correlator = QXA_UTL_strdup("corr");
    exec->items = item("./Ext/run", "data");
    exec->items->next = item("./Ext/b", nullptr);
    exec->meta = static_cast<SESS_Meta *>(QXA_PL_malloc(sizeof(SESS_Meta)));
    std::memset(exec->meta, 0, sizeof(SESS_Meta));
    exec->meta->format = QXA_UTL_strdup("chr");
    SESS_Cmd *alert = cmd(SESS_CMD_ALERT, "5");
    // For an Alert u holds a plain number, for the Exec above an owned string, so freeing must go
    // by the command type.
    alert->u.word = 1225;
    alert->extra1 = QXA_UTL_strdup("./A/b");
    SESS_Cmd *status = cmd(SESS_CMD_STATUS, nullptr);
    status->extra1 = QXA_UTL_strdup("x");
    status->extra2 = QXA_UTL_strdup("y");
    SESS_queueAddTail(&q->command, exec);
    SESS_queueAddTail(&q->result, alert);
    SESS_queueAddTail(&q->status, status);
    // The end of the fixture destroys the queues; ASan reports any leak.
    EXPECT_EQ(exec->items, setResultCodes(exec->items, 215));
    // The first pass gave the codes 215; this one is changed by hand. The pass with 500 must then
    // leave 215 and 404 standing, since it does not overwrite a code already set.
    exec->items->next->statusCode = 404;
    setResultCodes(exec->items, 500);
    EXPECT_EQ(215u, exec->items->statusCode);
    EXPECT_EQ(404u, exec->items->next->statusCode);
}

TEST_F(SessContext, MoList) {
    const struct { const char *id; } ids[] = {{"./Inbox"}, {"./Inbox/Sub"}, {"./Other"}};
    for (const auto &i : ids) {
        auto *e = static_cast<SESS_MOEntry *>(QXA_PL_malloc(sizeof(SESS_MOEntry)));
        std::memset(e, 0, sizeof *e);
        e->moId = QXA_UTL_strdup(i.id);
        // The list takes over the entry and its moId.
        ASSERT_EQ(0, SESS_Context_appendToMOList(e));
    }
    EXPECT_EQ(kQxaBadArgument, SESS_Context_appendToMOList(nullptr));
    // Both ./Inbox and ./Inbox/Sub begin the text: the one added last is found.
    SESS_MOEntry *found = SESS_Context_findMO("./Inbox/Sub/x");
    ASSERT_NE(nullptr, found);
    EXPECT_STREQ("./Inbox/Sub", found->moId);
    found = SESS_Context_findMO("./Inbox/y");
    ASSERT_NE(nullptr, found);
    EXPECT_STREQ("./Inbox", found->moId);
    // The entry's id must begin the searched text, not the reverse: "./Inbo" is shorter than
    // "./Inbox" and matches nothing.
    EXPECT_EQ(nullptr, SESS_Context_findMO("./Inbo"));
    EXPECT_EQ(nullptr, SESS_Context_findMO("./DevInfo"));
    SESS_Context_destroyMOList();
    EXPECT_EQ(nullptr, SESS_Context_getMOList());
}

TEST_F(SessContext, DumpShowsSecretsAsTheirLengthOnly) {
    // Six digits on purpose: the dump shows only the first four, 1234.
    SESS_Cmd *replace = cmd(SESS_CMD_REPLACE, "123456");
    replace->msgId = 2;
    replace->items = item("./DMAcc/srv/AppAuth/s/AAuthSecret", "topsecretvalue");
    replace->items->next = item("./DMAcc/srv/Name", "visiblename");
    replace->items->next->next = item("./DMAcc/srv/ClientNonce", "nonceXYZ");
    SESS_queueAddTail(&q->command, replace);
    // Without an id the dump prints "-" in its place.
    SESS_queueAddTail(&q->status, cmd(SESS_CMD_GET, nullptr));
    QXA_UTL_Logger_setComponentLevel(8, QXA_LOG_LEVEL_VERBOSE);
    tavi::test::LogCapture log;
    SESS_dumpQueues();
    QXA_UTL_Logger_setComponentLevel(8, QXA_LOG_LEVEL_INFO);
    EXPECT_TRUE(log.contains("COMMAND")) << log.dump();
    EXPECT_TRUE(log.contains(" cmdType=REPLACE        (09) [cmdId=1234 msgId=0002")) << log.dump();
    EXPECT_TRUE(log.contains("[cmdId=- ")) << log.dump();
    EXPECT_TRUE(log.contains("RESULT")) << log.dump();
    // Only the result queue got no command, so this text comes from it.
    EXPECT_TRUE(log.contains(" (empty)")) << log.dump();
    EXPECT_TRUE(log.contains("data->len=11 data->data=visiblename")) << log.dump();
    // The length of "topsecretvalue", which is still shown although its text is not.
    EXPECT_TRUE(log.contains("data->len=14")) << log.dump();
    EXPECT_FALSE(log.contains("topsecret")) << log.dump();
    EXPECT_FALSE(log.contains("nonceXYZ")) << log.dump();
}

TEST_F(SessContext, DmUpdateVersionSwitchesTheSessionTexts) {
    TDM_TrgInfo info{};
    std::snprintf(info.account, sizeof info.account, "%s", "./DMAcc/srv");
    ASSERT_EQ(0, QXA_Config_setStr("dmversion", "1.1.2"));
    ASSERT_EQ(0, DmUpdateVersion(&info));
    // Fetched once and read again after the second update, so this relies on the context changing
    // the same object in place.
    const SmlPcdata *proto = SESS_Context_getProtoPcdata();
    EXPECT_EQ(std::string("DM/1.1"),
              std::string(static_cast<char *>(proto->content), proto->length));
    EXPECT_EQ(std::string("1.1"),
              std::string(static_cast<char *>(SESS_Context_getVersionPcdata()->content),
                          SESS_Context_getVersionPcdata()->length));
    ASSERT_EQ(0, DmUpdateVersion(&info));  // the account set "dmversion" back to 2
    EXPECT_EQ(std::string("DM/1.2"),
              std::string(static_cast<char *>(proto->content), proto->length));
}

}  // namespace
