// Out of memory in Get and in the reply writers: every allocation fails in turn from some point
// on; items still get a code, the command being written stays queued, the queues run to their
// ends once memory is back with no Status sent twice, and LeakSanitizer finds nothing left
// behind. (A failed encoding abandons the toolkit's open message with what it held; the session
// ends on such a failure, so those Statuses are not sent again.)
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "dm/sdk/source/engine/tdm/sess/sess_get.h"
#include "dm/sdk/source/engine/tdm/sess/sess_statuscmd.h"
#include "tests/dm/sdk/source/engine/tdm/sess/sess_reply_fixture.h"
#include "tests/dm/sdk/source/pkg/util/qxa_pl_malloc_hook.h"

namespace {

using namespace tavi::test::dm;
using namespace tavi::test::dm::reply;
using tavi::test::allocFaults;

class ReplyOom : public ReplyTest {};

TEST_F(ReplyOom, EveryGetItemGetsACode) {
    for (long n = 0; n < 100000; ++n) {
        SESS_Cmd *cmd = newCmd(SESS_CMD_GET, "7", 2, 0,
                               {newItem("./DevInfo/Mod"), newItem("./DevInfo?list=StructData"),
                                newItem("./Ext/Leaf1?list=TNDS+Format"), newItem("./Ext/Leaf2")});
        allocFaults().failFrom(n);
        SESS_handleGetCmd(cmd);
        const bool failed = allocFaults().failed();
        allocFaults().disarm();
        SESS_Cmd *queued = nullptr;
        ASSERT_EQ(SESS_queueGetHead(&SESS_Context_getQueues()->status, &queued), 0);
        ASSERT_EQ(queued, cmd);
        size_t items = 0;
        for (const SESS_Item *i = cmd->items; i != nullptr; i = i->next, ++items) {
            EXPECT_NE(i->statusCode, 0u) << "allocation " << n << " item " << items;
            if (!failed) {
                EXPECT_EQ(i->statusCode, 200u) << i->targetUri;
            }
        }
        freeCmd(cmd);
        if (!failed) {
            EXPECT_EQ(items, 9u);  // the Struct list expands ./DevInfo into the node and 5 leaves
            EXPECT_GT(n, 0);
            return;
        }
    }
    ADD_FAILURE() << "never completed";
}

// The STATUS and RESULT queues of one received message.
void queueReply() {
    SESS_Queues *q = SESS_Context_getQueues();
    SESS_queueAddTail(&q->status, newCmd(SESS_CMD_START_MESSAGE, "0", 1, 200));
    SESS_queueAddTail(&q->status,
                      newCmd(SESS_CMD_DELETE, "2", 1, 200,
                             {newItem("./a", 200), newItem("./b", 404), newItem("./c", 200)}));
    SESS_Cmd *get = newCmd(SESS_CMD_GET, "3", 1, 0,
                           {newItem("./DevInfo/Mod"), newItem("./Ext/Sub?list=Struct")});
    SESS_handleGetCmd(get);  // itself on the STATUS queue
    SESS_queueAddTail(&q->status, newCmd(SESS_CMD_REPLACE, "4", 1, 200, {newItem("./d", 200)}));
}

TEST_F(ReplyOom, QueuesRunToTheirEndsOnceMemoryIsBack) {
    for (long n = 0; n < 100000; ++n) {
        closeOutput();
        engine.resetSession();
        session = SESS_Context_getSessionData();
        session->serverSourceUri = dup(kServerUri);
        session->serverAuthState = 5;
        openOutput(SML_XML, 20000);
        queueReply();
        allocFaults().failFrom(n);
        uint16_t r = SESS_processStatusQ(session);
        if (r == 0) r = SESS_processResultQ(session);
        const bool failed = allocFaults().failed();
        allocFaults().disarm();
        if (!failed) {
            EXPECT_EQ(r, 0);
            EXPECT_GT(n, 0);
            return;
        }
        // Memory is back: the next messages carry whatever did not go out.
        std::set<std::string> seen;
        size_t results = 0;
        auto read = [&](bool final) {
            const bool ended = TG_smlEndMessage(out, final ? 1 : 0) == 0;
            uint8_t *position = nullptr;
            uint32_t length = 0;
            ASSERT_EQ(TG_smlLockReadBuffer(out, &position, &length), 0);
            const std::vector<uint8_t> bytes(position, position + length);
            ASSERT_EQ(TG_smlUnlockReadBuffer(out, length), 0);
            if (!ended) return;  // an abandoned message is never sent
            const std::string xml = asXml(bytes);
            for (const ReplyStatus &st : statusesOf(xml)) {
                const std::string key = st.cmdRef + "/" + st.data + "/" +
                                        (st.targetRefs.empty() ? "" : st.targetRefs[0]);
                EXPECT_TRUE(seen.insert(key).second) << key << " twice at allocation " << n;
            }
            results += resultsOf(xml).size();
        };
        read(false);
        for (int m = 0; m < 4 && r != 0; ++m) {
            r = SESS_processStatusQ(session);
            if (r == 0) r = SESS_processResultQ(session);
            read(r == 0);
        }
        ASSERT_EQ(r, 0) << "allocation " << n;
        // The Get's Results are written once at most.
        EXPECT_LE(results, 1u) << "allocation " << n;
        EXPECT_EQ(SESS_Context_getQueues()->status.head, nullptr);
        EXPECT_EQ(SESS_Context_getQueues()->result.head, nullptr);
    }
    ADD_FAILURE() << "never completed";
}

}  // namespace
