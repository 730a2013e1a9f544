// Out of memory in the firmware-update object: every allocation of the creation, of an Exec on
// DownloadAndUpdate and of a report trigger fails in turn. A call either succeeds (the lost
// allocation was one it may do without) with its session queued, or fails with nothing queued;
// no node names a freed instance, and nothing leaks (LeakSanitizer checks).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "dm/sdk/source/engine/core/qxa_api.h"
#include "dm/sdk/source/engine/core/qxa_core.h"
#include "dm/sdk/source/engine/core/qxa_tree.h"
#include "dm/sdk/source/engine/tdm/tree/tree.h"
#include "dm/sdk/source/mo/fumo/fumo.h"
#include "dm/sdk/source/mo/fumo/fumo_session.h"
#include "dm/sdk/source/platform/qxa_client_pl_registry.h"
#include "dm/sdk/source/platform/qxa_client_pl_storage.h"
#include "tests/dm/sdk/source/pkg/util/qxa_pl_malloc_hook.h"
#include "tests/dm/support/fumo_app.cc"  // until the support library links it
#include "tests/dm/support/session_tree.h"
#include "tests/support/case_directory.h"

namespace {

using tavi::test::allocFaults;
using tavi::test::dm::FumoApp;
using tavi::test::dm::fumoTreeText;
using tavi::test::dm::kFumoRoot;
using tavi::test::dm::TakenTrigger;
using tavi::test::dm::takeTrigger;

uint16_t loadTree(const std::string &text) { return tavi::test::dm::loadTreeText(text); }

// Drops whatever the last run queued; the number of triggers dropped.
int dropQueued() {
    int n = 0;
    for (TakenTrigger t = takeTrigger(); t.ok; t = takeTrigger()) {
        QXA_FUMO_SessionContext_destroy(&t.context);
        ++n;
    }
    return n;
}

class FumoOom : public testing::Test {
  protected:
    void SetUp() override {
        dir = std::make_unique<tavi::test::CaseDirectory>();
        ASSERT_TRUE(dir->ok());
        g_QXAConfigFile = nullptr;
        QXA_Client_PL_Registry_term();
        ASSERT_EQ(engine.start(), 0);
        ASSERT_EQ(loadTree(fumoTreeText()), 0);
        callbacks = app.callbacks();
    }
    void TearDown() override {
        allocFaults().disarm();
        dropQueued();
        QXA_unregisterSessionStateObserver(QXA_FUMO_SessionController_sessionStateNotifyCB);
        engine.stop();
        QXA_FUMO_destroyInstance(&fumo);
        QXA_Client_PL_Registry_term();
        dir.reset();
    }

    // Runs call with allocation n failing, n = 0, 1, ... until a run needs no failure, each after
    // prepare with nothing refused; check sees each failed run. Returns the number of allocations
    // the call makes.
    long everyAllocation(
        const std::function<uint16_t()> &call, const std::function<void(uint16_t, long)> &check,
        const std::function<void()> &prepare = [] {}) {
        uint16_t result = 0;
        return tavi::test::forEachAllocationFailure(
            prepare, [&] { result = call(); },
            [&](long n, bool refused) {
                if (!refused) {
                    EXPECT_EQ(result, 0) << "without failure";
                    return;
                }
                check(result, n);
            },
            {});
    }

    std::unique_ptr<tavi::test::CaseDirectory> dir;
    tavi::test::dm::SessionEngine engine;
    FumoApp app;
    QXA_FUMO_Callbacks callbacks{};
    QXA_FUMO_Instance *fumo = nullptr;
};

TEST_F(FumoOom, Creation) {
    const std::string pkgData = std::string(kFumoRoot) + "/Update/PkgData";
    const long allocations = everyAllocation(
        [&] {
            fumo = QXA_FUMO_createInstance(kFumoRoot, &callbacks, &app);
            return fumo != nullptr ? uint16_t{0} : uint16_t{0x11};
        },
        [&](uint16_t, long n) {
            // A refused allocation whose loss the object can bear (a log line, an absent
            // stored value) still gives an instance; any other gives none, and then no node
            // names the freed instance.
            if (fumo != nullptr) {
                QXA_FUMO_destroyInstance(&fumo);
                return;
            }
            EXPECT_EQ(QXA_Tree_getExternalStorageContext(pkgData.c_str()), nullptr)
                << "allocation " << n;
        },
        // A fresh tree: no handler of an instance of an earlier run is left on it.
        [&] { EXPECT_EQ(loadTree(fumoTreeText()), 0); });
    EXPECT_GT(allocations, 2);
    ASSERT_NE(fumo, nullptr);
    EXPECT_EQ(QXA_Tree_getExternalStorageContext(pkgData.c_str()), fumo);
}

TEST_F(FumoOom, ExecAndReport) {
    fumo = QXA_FUMO_createInstance(kFumoRoot, &callbacks, &app);
    ASSERT_NE(fumo, nullptr);
    TREE_Node *node = TREE_findNode((std::string(kFumoRoot) + "/DownloadAndUpdate").c_str());
    ASSERT_NE(node, nullptr);
    ASSERT_NE(node->callbacks, nullptr);
    QXA_Tree_ExecuteFunc exec = node->callbacks->execFunc;
    void *context = node->callbacks->execContext;
    everyAllocation(
        [&] {
            const uint16_t r = exec(context, nullptr, 0, "corr");
            const int queued = dropQueued();
            EXPECT_EQ(queued, r == 0 ? 1 : 0);
            return r;
        },
        [](uint16_t, long) {});
    everyAllocation(
        [&] {
            const uint16_t r = QXA_FUMO_triggerReportSession(fumo, 200);
            const int queued = dropQueued();
            EXPECT_EQ(queued, r == 0 ? 1 : 0);
            // The next run reports again.
            QXA_PersistentData_writeInt(fumo->persistentData, "sessiontype", 3);
            return r;
        },
        [](uint16_t, long) {});
}

}  // namespace
