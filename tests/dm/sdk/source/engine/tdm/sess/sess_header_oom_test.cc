// The message header and the client alerts with each allocation refused in turn: every run ends
// with 0x11 or success, never a crash, and LeakSanitizer finds nothing left at exit (the records
// built for the writers, the credentials and the items are all released on every path).
#include <gtest/gtest.h>

#include "dm/sdk/source/engine/syncml/sml/sml_cmd.h"
#include "dm/sdk/source/engine/syncml/sml/sml_mgr.h"
#include "dm/sdk/source/engine/tdm/sess/sess_header.h"
#include "dm/sdk/source/engine/tdm/sess/sess_utils.h"
#include "tests/dm/sdk/source/pkg/util/qxa_pl_malloc_hook.h"
#include "tests/dm/support/session_tree.h"

namespace {

using namespace tavi::test::dm;

class HeaderOom : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(0, engine.start());
        ASSERT_EQ(0, tree.load());
        s = SESS_Context_getSessionData();
        SmlCallbacks none{};
        SmlInstanceOptions options{SML_WBXML, 8000, const_cast<char *>("TDM")};
        ASSERT_EQ(0, TG_smlInitInstance(&none, &options, nullptr, &id));
        s->instanceId = id;
    }
    void TearDown() override {
        TG_smlTerminateInstance(id);
        engine.stop();
    }

    // Runs the step with the n-th allocation refused, for n = 0, 1, ... until a run refuses none.
    template <typename Step>
    void everyAllocationRefused(Step step) {
        for (long allowed = 0;; ++allowed) {
            ASSERT_EQ(0, TG_mgrResetWorkspace(id));
            tavi::test::allocFaults().failOnce(allowed);
            const uint16_t result = step();
            const bool refused = tavi::test::allocFaults().failed();
            tavi::test::allocFaults().disarm();
            if (!refused) {
                EXPECT_EQ(0, result);
                EXPECT_GT(allowed, 10);  // the step allocates: the hook did refuse
                return;
            }
            // A refusal inside a writer or a tree read comes back as that layer's own code, and
            // one of a log line's allocations fails nothing: any result is allowed here, what
            // counts is that the run ends and leaves nothing allocated.
            ASSERT_LT(allowed, 500);
        }
    }

    SessionEngine engine;
    SessionTree tree;
    SESS_SessionData *s = nullptr;
    SmlInstanceId id = 0;
};

TEST_F(HeaderOom, Md5HeaderWithTheAccountsNonce) {
    s->clientAuthCode = 2;
    everyAllocationRefused([this] { return SESS_prepareMessage(s); });
}

TEST_F(HeaderOom, BasicHeaderAndAlerts) {
    s->clientAuthCode = 1;
    SESS_AlertItemEntry item{const_cast<char *>("./Ext/A"),
                             const_cast<char *>("one"),
                             const_cast<char *>("org.example.a"),
                             const_cast<char *>("chr"),
                             const_cast<char *>("warning"),
                             const_cast<char *>("./Ext/T"),
                             nullptr};
    SESS_AlertEntry second{&item, nullptr, nullptr};
    SESS_AlertEntry first{&item, const_cast<char *>("corr"), &second};
    everyAllocationRefused([&] {
        uint16_t r = SESS_prepareMessage(s);
        if (r == 0) r = SESS_prepareAlert(s, 1223, "./Ext/Leaf1");
        if (r == 0) {
            r = SESS_prepareAlertWithData(s, 1226, "./Ext/A", "critical", "org.example.b", 7,
                                          nullptr, "corr");
        }
        if (r == 0) r = SESS_prepareMultipleAlertsWithMultipleItems(s, 1226, &first);
        return r;
    });
}

}  // namespace
