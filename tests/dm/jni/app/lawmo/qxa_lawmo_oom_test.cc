// Out of memory in the Lock And Wipe object: every allocation of the creation, of a Wipe Exec, of
// a late result with its report and of adding a wipe-list item fails in turn. A call either
// succeeds or fails with nothing left behind: no handler names a freed object, no report is
// queued for a failed call, no half-made wipe-list item stays in the tree, and nothing leaks
// (LeakSanitizer checks).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dm/jni/app/lawmo/qxa_lawmo.h"
#include "dm/sdk/source/engine/core/qxa_api.h"
#include "dm/sdk/source/engine/core/qxa_core.h"
#include "dm/sdk/source/engine/core/qxa_tree.h"
#include "dm/sdk/source/engine/tdm/tree/tree.h"
#include "tests/dm/sdk/source/pkg/util/qxa_pl_malloc_hook.h"
#include "tests/dm/support/fumo_app.cc"  // takeTrigger, loadTreeText
#include "tests/dm/support/lawmo_tree.h"
#include "tests/dm/support/session_tree.h"
#include "tests/dm/support/tree_text.h"
#include "tests/support/case_directory.h"

namespace {

using tavi::test::allocFaults;
using tavi::test::dm::LawmoShape;
using tavi::test::dm::lawmoSubtree;
using tavi::test::dm::loadTreeText;
using tavi::test::dm::TakenTrigger;
using tavi::test::dm::takeTrigger;
using tavi::test::dm::treeFileText;
using tavi::test::dm::wipeListItem;

constexpr char kRoot[] = "./LAWMO";

// The object (without LAWMOConfig) with two items to wipe.
std::string treeText() {
    LawmoShape shape;
    shape.withConfig = false;
    shape.wipeListItems = wipeListItem("1", "Contacts", true) + wipeListItem("2", "Photos", true);
    return treeFileText(lawmoSubtree(shape));
}

std::vector<std::string> g_wiped;

int32_t finished(QXA_LAWMO *, void *, int32_t *) { return 1; }
int32_t finishedWithData(QXA_LAWMO *, const uint8_t *, uint32_t, void *, int32_t *) { return 1; }
int32_t later(QXA_LAWMO *, const uint8_t *, uint32_t, void *, int32_t *) { return 0; }
int32_t wipe(QXA_LAWMO *, void *, QXA_UTL_DynArray *list, int32_t *) {
    g_wiped.clear();
    for (uint32_t i = 0; i < list->count; i++) {
        g_wiped.emplace_back(static_cast<const char *>(QXA_UTL_DynArray_getItem(list, i)));
    }
    return 1;
}

const QXA_LAWMO_Callbacks kCallbacks = {finished, finishedWithData, later, finished, wipe};

// Drops whatever a run queued; the number of triggers dropped.
int dropQueued() {
    int n = 0;
    for (TakenTrigger t = takeTrigger(); t.ok; t = takeTrigger()) {
        if (t.context != nullptr) {
            QXA_PL_free(t.context->appData);
            t.context->appData = nullptr;
            QXA_destroySessionContext(&t.context);
        }
        ++n;
    }
    return n;
}

class LawmoOom : public testing::Test {
  protected:
    void SetUp() override {
        dir = std::make_unique<tavi::test::CaseDirectory>();
        ASSERT_TRUE(dir->ok());
        ASSERT_EQ(engine.start(), 0);
        ASSERT_EQ(loadTreeText(treeText()), 0);
        ASSERT_EQ(QXA_CORE_Context_setCurrentAccount("./DMAcc/srv"), 0);
    }
    void TearDown() override {
        allocFaults().disarm();
        dropQueued();
        QXA_LAWMO_destroy(&lawmo);
        engine.stop();
        dir.reset();
    }

    // Runs call with allocation n failing, n = 0, 1, ... until a run needs no failure; check
    // sees each failed run. Returns the number of allocations the call makes.
    long everyAllocation(const std::function<uint16_t()> &call,
                         const std::function<void(uint16_t, long)> &check) {
        for (long n = 0;; ++n) {
            currentN = n;
            allocFaults().failOnce(n);
            const uint16_t result = call();
            const bool failed = allocFaults().failed();
            allocFaults().disarm();
            if (!failed) return n;
            check(result, n);
        }
    }

    bool handlerOn(const char *op) {
        TREE_Node *n = TREE_findNode((std::string(kRoot) + "/Operations/" + op).c_str());
        return n != nullptr && n->callbacks != nullptr && n->callbacks->execFunc != nullptr;
    }

    std::string itemNames() {
        uint16_t r = 0;
        char *value = QXA_Tree_getStringValueDup("./LAWMO/AvailableWipeList", &r);
        std::string s = value != nullptr ? value : "";
        QXA_PL_free(value);
        return s;
    }

    long currentN = 0;
    std::unique_ptr<tavi::test::CaseDirectory> dir;
    tavi::test::dm::SessionEngine engine;
    QXA_LAWMO *lawmo = nullptr;
};

TEST_F(LawmoOom, Creation) {
    const long allocations = everyAllocation(
        [&] {
            lawmo = QXA_LAWMO_create(kRoot, &kCallbacks, nullptr);
            return lawmo != nullptr ? uint16_t{0} : uint16_t{0x11};
        },
        [&](uint16_t, long n) {
            if (lawmo != nullptr) {
                QXA_LAWMO_destroy(&lawmo);
                return;
            }
            EXPECT_FALSE(handlerOn("FullyLock")) << "allocation " << n;
            EXPECT_FALSE(handlerOn("Wipe")) << "allocation " << n;
        });
    EXPECT_GT(allocations, 2);
    ASSERT_NE(lawmo, nullptr);
    EXPECT_TRUE(handlerOn("Wipe"));
}

TEST_F(LawmoOom, WipeExecLateResultAndReport) {
    lawmo = QXA_LAWMO_create(kRoot, &kCallbacks, nullptr);
    ASSERT_NE(lawmo, nullptr);
    everyAllocation(
        [&] {
            g_wiped.clear();
            return QXA_LAWMO_OperationHandler_onExecWipe(lawmo, nullptr, 0, "corr");
        },
        [](uint16_t result, long n) {
            // Either the callback ran with the whole list, or the Exec failed before it.
            if (result == QXA_LAWMO_EXEC_RESULT_BASE + 1200) {
                EXPECT_EQ(g_wiped.size(), 2u) << "allocation " << n;
            } else {
                EXPECT_TRUE(g_wiped.empty()) << "allocation " << n;
            }
        });
    EXPECT_EQ(g_wiped, (std::vector<std::string>{"Contacts", "Photos"}));

    ASSERT_EQ(QXA_LAWMO_OperationHandler_onExecUnLock(lawmo, nullptr, 0, "unlock"), 0);
    everyAllocation(
        [&] {
            const uint16_t r = QXA_LAWMO_triggerReportSession(lawmo, 0, 1200);
            EXPECT_EQ(dropQueued(), r == 0 ? 1 : 0);
            return r;
        },
        [](uint16_t, long) {});
}

TEST_F(LawmoOom, AddingAnItem) {
    lawmo = QXA_LAWMO_create(kRoot, &kCallbacks, nullptr);
    ASSERT_NE(lawmo, nullptr);
    everyAllocation(
        [&] { return QXA_LAWMO_setAvailableWipeList(lawmo, "Music", 1); },
        [&](uint16_t result, long n) {
            // A failed add leaves the list as it was, or (when only the tree file's write
            // failed) with the whole new item; never a half-made one.
            const std::string names = itemNames();
            if (result != 0 && names == "1/2") return;
            EXPECT_EQ(names, "3/1/2") << "allocation " << n;
            int32_t flag = 0;
            EXPECT_EQ(QXA_Tree_getBoolValue("./LAWMO/AvailableWipeList/3/ToBeWiped", &flag), 0);
            EXPECT_EQ(flag, 1);
            ASSERT_EQ(QXA_LAWMO_deleteFromAvailableWipeList(lawmo, "Music"), 0)
                << "allocation " << n;
        });
    EXPECT_EQ(itemNames(), "3/1/2");
}

}  // namespace
