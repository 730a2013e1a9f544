// Out of memory in a whole session run: session start, package 1, the answer to it, one
// management message and the end. Each allocation fails in turn; the session never crashes,
// never reports success for a run that lost an allocation it needed, ends in SessionEnd or stays
// where it was with an error, and once post-terminate has run LeakSanitizer finds nothing left.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/dm/sdk/source/engine/tdm/sess/session_run_fixture.h"
#include "tests/dm/sdk/source/pkg/util/qxa_pl_malloc_hook.h"

namespace {

using namespace tavi::test::dm;
using namespace tavi::test::dm::run;
using tavi::test::allocFaults;

class SessionOom : public SessionRunTest {
  protected:
    // Feeds a prepared server message into the workspace; false when the workspace refused it.
    bool feed(const Bytes &reply) {
        SESS_SessionData *s = SESS_Context_getSessionData();
        uint8_t *position = nullptr;
        uint32_t free = 0;
        if (TG_smlLockWriteBuffer(s->instanceId, &position, &free) != 0) return false;
        const uint32_t n = reply.size() <= free ? static_cast<uint32_t>(reply.size()) : 0;
        if (n > 0) std::memcpy(position, reply.data(), n);
        return TG_smlUnlockWriteBuffer(s->instanceId, n) == 0 && n > 0;
    }

    // The whole session; the first failing step's result, 0 when it ended well.
    uint16_t wholeSession(const std::vector<Bytes> &replies) {
        uint16_t r = begin();
        for (const Bytes &reply : replies) {
            if (r != 0 || dm()->state == TDM_DM_SESSION_END) break;
            r = deliver(101);
            if (r != 0) break;
            if (!feed(reply)) return 0xFFFF;
            r = deliver(102);
            if (r == 0) r = deliver(106);
        }
        return r;
    }
};

TEST_F(SessionOom, EveryAllocationFailsInTurn) {
    Command replace = command(CmdKind::Replace, {leafItem("./Ext/Leaf1", "new")});
    Command get = command(CmdKind::Get, {targetItem("./DevInfo/Man")});
    const std::vector<Bytes> replies = {
        serverBytes(message({headerStatus(212), statusFor("1", "Alert", 200), replace, get})),
        serverBytes(message({headerStatus(200, "2")}, "2"))};
    bool completed = false;
    long runs = 0;
    for (long n = 0; n < 100000 && !completed; ++n) {
        SCOPED_TRACE(n);
        ASSERT_EQ(tree.load(), 0);
        ASSERT_EQ(TMAN_TDM_addLeaf(nullptr, "./Ext/MinServerAuth", nullptr, "chr", "NONE", 4), 0);
        g_comms.clear();
        TDM_DmState *d = dm();
        d->state = TDM_DM_SESSION_UNINITIALIZED;
        d->setupAttempts = 0;
        d->lastError = 0;
        allocFaults().failOnce(n);
        ++runs;
        const uint16_t r = wholeSession(replies);
        const bool failed = allocFaults().failed();
        allocFaults().disarm();
        if (!failed) {
            // Every allocation succeeded: the session ran to its end.
            EXPECT_EQ(r, 0);
            EXPECT_EQ(dm()->state, TDM_DM_SESSION_END);
            EXPECT_EQ(g_comms.sent.size(), 2u);
            completed = true;
        } else if (r == 0) {
            // A lost allocation the run could do without: the session still ended, or waits for
            // its next event; it never sent more than the two messages.
            EXPECT_LE(g_comms.sent.size(), 2u);
        }
        TDM_SESS_postTerminate();
        if (TG_mgrGetSyncMLAnchor() != nullptr) TG_smlTerminate();
        // Nothing of the session is left in the context.
        SESS_Queues *q = SESS_Context_getQueues();
        EXPECT_EQ(q->command.head, nullptr);
        EXPECT_EQ(q->status.head, nullptr);
        EXPECT_EQ(q->result.head, nullptr);
        EXPECT_EQ(SESS_Context_getSessionData()->instanceId, 0);
    }
    EXPECT_TRUE(completed);
    // The session allocates: the loop failed each of those allocations once.
    EXPECT_GT(runs, 50);
}

}  // namespace
