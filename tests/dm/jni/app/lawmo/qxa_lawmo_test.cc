// The Lock And Wipe object on a real management tree, registry file and trigger queue of the
// engine release, with the engine's part in an Exec and in the report session played by the test:
// creation (root forms, optional and mandatory nodes), synchronous and late results and the State
// node, the stored operation context, the wipe list and its items, the report's Generic Alert,
// the session-state observer, and release of the object.
#include "dm/jni/app/lawmo/qxa_lawmo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "dm/sdk/source/engine/core/qxa_api.h"
#include "dm/sdk/source/engine/core/qxa_core.h"
#include "dm/sdk/source/engine/core/qxa_tree.h"
#include "dm/sdk/source/engine/tdm/tree/tree.h"
#include "dm/sdk/source/platform/qxa_pl.h"
#include "tests/dm/support/fumo_app.cc"  // takeTrigger, reportSession, loadTreeText
#include "tests/dm/support/lawmo_tree.h"
#include "tests/dm/support/session_tree.h"
#include "tests/dm/support/tree_text.h"
#include "tests/support/case_directory.h"
#include "tests/dm/support/engine_codes.h"

using namespace tavi::test::dm::codes;

namespace {

using tavi::test::dm::LawmoShape;
using tavi::test::dm::lawmoSubtree;
using tavi::test::dm::leaf;
using tavi::test::dm::loadTreeText;
using tavi::test::dm::node;
using tavi::test::dm::queuedTriggers;
using tavi::test::dm::reportSession;
using tavi::test::dm::TakenTrigger;
using tavi::test::dm::takeTrigger;
using tavi::test::dm::treeFileText;
using tavi::test::dm::wipeListItem;

// The helpers build node paths from this, but several tests spell out "./LAWMO/..." in full, so a
// change here must be made there too.
constexpr char kRoot[] = "./LAWMO";
// SetUp makes this the current account, and an Exec stores the current account for its later
// report; tests compare both the stored text and the report's account with it.
constexpr char kAccount[] = "./DMAcc/srv";

// The flags are positional, in the order Wipe, FullyLock, wipe list: shapeOf("", true, false)
// keeps Wipe and leaves out FullyLock, while shapeOf("", true, true, false) keeps both and leaves
// out the list.
LawmoShape shapeOf(const std::string &items, bool withWipe = true, bool withFullyLock = true,
                   bool withWipeList = true) {
    LawmoShape shape;
    shape.wipeListItems = items;
    shape.withWipe = withWipe;
    shape.withFullyLock = withFullyLock;
    shape.withWipeList = withWipeList;
    return shape;
}

std::string lawmoTree(const LawmoShape &shape) { return treeFileText(lawmoSubtree(shape)); }

// The application's side: what each callback saw, and what it answers.
struct App {
    // Returned unchanged by the callbacks. Nonzero means the result is ready and the Exec answers
    // with QXA_LAWMO_EXEC_RESULT_BASE plus that result; 0 makes the Exec return 0 and leaves the
    // result to a later QXA_LAWMO_triggerReportSession.
    int32_t synchronous = 1;
    // Handed back just in the synchronous case; for a late result the test passes the code to
    // QXA_LAWMO_triggerReportSession instead.
    int32_t result = 1200;
    std::vector<std::string> calls;
    // Written by PartiallyLock and UnLock alone, so it keeps the bytes of the latest of these two
    // while other operations run.
    std::string data;
    std::vector<std::string> wiped;
    // What *result held on entry to the callback, which shows the value the object fills in
    // beforehand.
    int32_t presetSeen = 0;
};

// The cast holds because create() registers the fixture's App as the object's context; another
// context type must not be used with these callbacks.
App *appOf(void *context) { return static_cast<App *>(context); }

int32_t answer(App *app, const char *name, int32_t *result) {
    app->calls.push_back(name);
    // Read before the next line overwrites *result, otherwise the preset would be lost.
    app->presetSeen = *result;
    if (app->synchronous != 0) *result = app->result;
    return app->synchronous;
}

int32_t onFullyLock(QXA_LAWMO *, void *context, int32_t *result) {
    return answer(appOf(context), "FullyLock", result);
}
int32_t onPartiallyLock(QXA_LAWMO *, const uint8_t *data, uint32_t size, void *context,
                        int32_t *result) {
    // The size bounds the copy, so the bytes need no terminator and may contain zero bytes.
    appOf(context)->data.assign(reinterpret_cast<const char *>(data), size);
    return answer(appOf(context), "PartiallyLock", result);
}
int32_t onUnLock(QXA_LAWMO *, const uint8_t *data, uint32_t size, void *context, int32_t *result) {
    appOf(context)->data.assign(reinterpret_cast<const char *>(data), size);
    return answer(appOf(context), "UnLock", result);
}
int32_t onFactoryReset(QXA_LAWMO *, void *context, int32_t *result) {
    return answer(appOf(context), "FactoryReset", result);
}
int32_t onWipe(QXA_LAWMO *, void *context, QXA_UTL_DynArray *list, int32_t *result) {
    App *app = appOf(context);
    // Cleared before the walk, so a Wipe with nothing marked leaves an empty vector instead of the
    // names of an earlier run.
    app->wiped.clear();
    // A null list counts as an empty one here. The names are copied into strings, so the test can
    // compare them after the Exec has returned.
    for (uint32_t i = 0; list != nullptr && i < list->count; i++) {
        app->wiped.emplace_back(static_cast<const char *>(QXA_UTL_DynArray_getItem(list, i)));
    }
    return answer(app, "Wipe", result);
}

// The order must follow the fields of QXA_LAWMO_Callbacks. FullyLock and FactoryReset share a
// signature, as do PartiallyLock and UnLock, so swapping such a pair still compiles; the check of
// app.calls[0] against the operation name is what notices it.
const QXA_LAWMO_Callbacks kCallbacks = {onFullyLock, onPartiallyLock, onUnLock, onFactoryReset,
                                        onWipe};

class Lawmo : public testing::Test {
  protected:
    void SetUp() override {
        // The directory comes before the engine and goes after it, because the tests reach the
        // engine's tree.xml and reg_new.conf by relative names inside it.
        dir = std::make_unique<tavi::test::CaseDirectory>();
        ASSERT_TRUE(dir->ok());
        ASSERT_EQ(engine.start(), 0);
        ASSERT_EQ(QXA_CORE_Context_setCurrentAccount(kAccount), 0);
    }
    void TearDown() override {
        // Releasing the object takes its handlers off the tree nodes, so it happens while the
        // engine still runs. The pointer is null when a test has destroyed the object itself or
        // creation was refused, and that is accepted.
        QXA_LAWMO_destroy(&lawmo);
        // Whatever a test left queued is dropped with its session reports.
        QXA_removeAllTriggers();
        engine.stop();
        dir.reset();
    }

    // SetUp loads no LAWMO tree, so a test calls this before create(). An ASSERT in a helper ends
    // just the helper; the test goes on after a failure here.
    void load(const LawmoShape &shape = LawmoShape()) {
        ASSERT_EQ(loadTreeText(lawmoTree(shape)), 0);
    }
    // The object is kept in the fixture so that TearDown can release it. A test that creates a
    // second one must destroy the first, or its pointer is overwritten.
    void create(const char *root = kRoot) {
        lawmo = QXA_LAWMO_create(root, &kCallbacks, &app);
        ASSERT_NE(lawmo, nullptr);
    }

    // The Exec handler the engine would call for an operation node.
    uint16_t exec(const std::string &op, const char *correlator = "corr-7",
                  const std::string &data = std::string()) {
        // Going through the node's registered callback, not a direct handler call, also checks
        // that creation hooked the right handler to the right node.
        TREE_Node *n = TREE_findNode((std::string(kRoot) + "/Operations/" + op).c_str());
        if (n == nullptr || n->callbacks == nullptr || n->callbacks->execFunc == nullptr) {
            ADD_FAILURE() << "no Exec handler on " << op;
            // ADD_FAILURE has already failed the test; returning here avoids calling through a
            // null pointer, and the test continues with its next check.
            return 0xFFFF;
        }
        // execContext is the value registered with the handler, so the handler works on the object
        // that registered it. With the default data the size is 0 but the pointer is not null.
        return n->callbacks->execFunc(n->callbacks->execContext,
                                      reinterpret_cast<const uint8_t *>(data.data()),
                                      static_cast<uint32_t>(data.size()), correlator);
    }
    // False covers a missing node as well as a node without an Exec handler, so a test that means
    // the second must load a tree that has the node.
    bool hasHandler(const std::string &op) {
        TREE_Node *n = TREE_findNode((std::string(kRoot) + "/Operations/" + op).c_str());
        return n != nullptr && n->callbacks != nullptr && n->callbacks->execFunc != nullptr;
    }

    // The stored value is an unsigned 32-bit number widened to 64 bits, so -1 for a failed read
    // cannot be mistaken for a stored value.
    int64_t storedInt(const char *name) const {
        uint32_t value = 0;
        if (QXA_PersistentData_readInt(lawmo->persistentData, name, &value) != 0) return -1;
        return value;
    }
    // A failed read gives "<absent>", while a value stored as empty text gives an empty string;
    // the reset checks depend on that difference.
    std::string storedText(const char *name) const {
        char *text = nullptr;
        if (QXA_LAWMO_utl_getStringFromPersistentData(QXA_PersistentData_readString, name,
                                                      lawmo->persistentData, &text) != 0) {
            return "<absent>";
        }
        std::string s = text != nullptr ? text : "";
        // The read hands over an allocated string, which is released here once it has been copied.
        QXA_PL_free(text);
        return s;
    }
    // Writes the tree node directly, without the object, to choose the state from which an
    // operation starts.
    void setState(uint32_t value) {
        ASSERT_EQ(QXA_Tree_replaceUintValue("./LAWMO/State", value), 0);
    }

    // The item node names under AvailableWipeList, in tree order.
    std::string itemNames() {
        uint16_t r = 0;
        // Reading an interior node yields its child names joined by slashes, such as
        // "9/8/7/notes". A failed read gives an empty string too, so a missing list looks like one
        // without items.
        char *value = QXA_Tree_getStringValueDup("./LAWMO/AvailableWipeList", &r);
        std::string s = value != nullptr ? value : "";
        QXA_PL_free(value);
        return s;
    }
    std::string leafText(const std::string &uri) {
        uint16_t r = 0;
        char *value = QXA_Tree_getStringValueDup(uri.c_str(), &r);
        // Three outcomes: a value that was read, an empty string for a successful read without a
        // value, and "<error>" for a failed read.
        std::string s = r == 0 && value != nullptr ? value : (r == 0 ? "" : "<error>");
        QXA_PL_free(value);
        return s;
    }

    std::unique_ptr<tavi::test::CaseDirectory> dir;
    tavi::test::dm::SessionEngine engine;
    // The object holds a pointer to this, so it must outlive the object. Google Test builds a new
    // fixture for each test, so the answers start from their defaults again.
    App app;
    // QXA_LAWMO_destroy takes the address and sets the pointer to null, which makes a second call
    // from TearDown harmless.
    QXA_LAWMO *lawmo = nullptr;
};

// ---- Creation --------------------------------------------------------------------------------

TEST_F(Lawmo, RootWithOneTrailingSlashIsTheRoot) {
    load();
    create("./LAWMO/");
    EXPECT_STREQ(lawmo->rootUri, "./LAWMO");
    EXPECT_EQ(QXA_LAWMO_getContext(lawmo), &app);
    EXPECT_EQ(QXA_LAWMO_getInstance(lawmo), lawmo);
    for (const char *op : {"FullyLock", "PartiallyLock", "UnLock", "FactoryReset", "Wipe"}) {
        EXPECT_TRUE(hasHandler(op)) << op;
    }
    // No operation has run yet, so 30 and the notify flag below come from the loaded default tree.
    EXPECT_EQ(QXA_LAWMO_getState(lawmo), 30u);
    EXPECT_EQ(QXA_LAWMO_getNotifyUser(lawmo), 1);
}

TEST_F(Lawmo, WipeNodeIsOptionalButTheLockNodesAreNot) {
    load(shapeOf("", false));
    create();
    EXPECT_FALSE(hasHandler("Wipe"));
    EXPECT_EQ(exec("FullyLock"), QXA_LAWMO_EXEC_RESULT_BASE + 1200);
    // Released before the next load replaces the tree whose nodes carry its handlers.
    QXA_LAWMO_destroy(&lawmo);

    load(shapeOf("", true, false));
    EXPECT_EQ(QXA_LAWMO_create(kRoot, &kCallbacks, &app), nullptr);
    // The nodes registered before the missing one are released again.
    EXPECT_FALSE(hasHandler("PartiallyLock"));
}

TEST_F(Lawmo, CreationRefusesAMissingRootOrNoCallbacks) {
    load();
    EXPECT_EQ(QXA_LAWMO_create("./Other", &kCallbacks, &app), nullptr);
    EXPECT_EQ(QXA_LAWMO_create(kRoot, nullptr, &app), nullptr);
    // The FullyLock node exists in this tree, so false means that neither refused call left a
    // handler on it.
    EXPECT_FALSE(hasHandler("FullyLock"));
}

TEST_F(Lawmo, DestroyUnregistersHandlersAndObserver) {
    load();
    create();
    // A late result is needed here, because the report data that is queued for it carries a
    // pointer to the object about to be destroyed.
    app.synchronous = 0;
    ASSERT_EQ(exec("UnLock"), 0);
    ASSERT_EQ(QXA_LAWMO_triggerReportSession(lawmo, 0, 1200), 0);
    TakenTrigger report = takeTrigger();
    ASSERT_TRUE(report.ok);
    QXA_LAWMO_destroy(&lawmo);
    EXPECT_EQ(lawmo, nullptr);
    for (const char *op : {"FullyLock", "PartiallyLock", "UnLock", "FactoryReset", "Wipe"}) {
        EXPECT_FALSE(hasHandler(op)) << op;
    }
    // The report's end no longer reaches the released object; its data is the caller's now.
    void *data = report.context->appData;
    // An observer still registered would follow the data's pointer to the freed object; unchanged
    // appData shows that nobody took the event.
    reportSession(QXA_SESSION_TYPE_DM, QXA_SESSION_STATE_STARTED, 0, &report.context);
    ASSERT_NE(report.context, nullptr);
    EXPECT_EQ(report.context->appData, data);
    QXA_PL_free(data);
    // Cleared before the COMPLETE event, so the context no longer points at the block freed above.
    report.context->appData = nullptr;
    reportSession(QXA_SESSION_TYPE_DM, QXA_SESSION_STATE_COMPLETE, 0, &report.context);
    QXA_LAWMO_destroy(&lawmo);  // a null object is ignored
    QXA_LAWMO_destroy(nullptr);
}

// ---- Synchronous results ---------------------------------------------------------------------

TEST_F(Lawmo, SynchronousResultsSetStateOnlyForSuccess) {
    struct Case {
        const char *op;
        // The number expected both in the live object and in the registry; the operations run from
        // 0 for FullyLock to 4 for Wipe.
        int32_t type;
        int32_t result;
        // Success is 1200 or a code from 1250 to 1299: PartiallyLock with 1250 moves 30 to 20, but
        // with 1201 it leaves 30. FactoryReset and Wipe leave State alone even on success.
        uint32_t stateAfter;  // from 30 before
        // One bit per operation, 1 shifted left by the type: UnLock is type 2 and has bit 4, Wipe
        // is type 4 and has bit 16.
        uint32_t actionBit;
    } cases[] = {
        {"FullyLock", 0, 1200, 10, 1},     {"FullyLock", 0, 1402, 30, 1},
        {"PartiallyLock", 1, 1250, 20, 2}, {"PartiallyLock", 1, 1201, 30, 2},
        {"PartiallyLock", 1, 1299, 20, 2}, {"UnLock", 2, 1200, 30, 4},
        {"FactoryReset", 3, 1200, 30, 8},  {"Wipe", 4, 1200, 30, 16},
    };
    load();
    create();
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.op) + " " + std::to_string(c.result));
        // An earlier row may have left 10 or 20; without this the failing rows could not expect
        // 30.
        setState(30);
        app.result = c.result;
        app.calls.clear();
        EXPECT_EQ(exec(c.op, "corr-1", "payload"), QXA_LAWMO_EXEC_RESULT_BASE + c.result);
        ASSERT_EQ(app.calls.size(), 1u);
        EXPECT_EQ(app.calls[0], c.op);
        // The object presets success, so a callback that reports completion without writing a code
        // would leave 1200.
        EXPECT_EQ(app.presetSeen, 1200);
        EXPECT_EQ(QXA_LAWMO_getState(lawmo), c.stateAfter);
        EXPECT_EQ(lawmo->operationType, c.type);
        EXPECT_EQ(storedInt(QXA_LAWMO_VALUE_OPERATION_TYPE), c.type);
        EXPECT_EQ(storedText(QXA_LAWMO_VALUE_CORRELATOR), "corr-1");
        EXPECT_EQ(storedText(QXA_LAWMO_VALUE_ACCOUNT), kAccount);
        // The query takes its context as an integer, hence the cast. The test looks at the bit of
        // the operation that just ran and says nothing about the others.
        EXPECT_NE(QXA_LAWMO_querySessionActions(reinterpret_cast<uintptr_t>(lawmo)) & c.actionBit,
                  0u);
    }
    // The Exec data reaches the two callbacks that take it.
    EXPECT_EQ(app.data, "payload");
}

TEST_F(Lawmo, StateIsWrittenToTheTreeFile) {
    load();
    create();
    ASSERT_EQ(exec("FullyLock"), QXA_LAWMO_EXEC_RESULT_BASE + 1200);
    // Read while the engine is still running, so the new state must reach the file during the
    // Exec, not at shutdown.
    const std::string file = tavi::test::dm::fileBytes("tree.xml");
    const size_t at = file.find("<name>State</name>");
    ASSERT_NE(at, std::string::npos) << file;
    // The search starts at the State name, so a 10 that stands earlier in the file cannot satisfy
    // it.
    EXPECT_NE(file.find("<value>10</value>", at), std::string::npos);
}

TEST_F(Lawmo, ResultToStateTable) {
    // A state of 0 means that State is not to be changed. 1201, 1249 and 1300 sit just outside the
    // accepted codes 1200 and 1250 to 1299; types 3 and 4 have no lock state, and 5 and -1 are not
    // operations.
    struct Case {
        int32_t result, type;
        uint32_t state;
    } cases[] = {{1200, 0, 10}, {1250, 1, 20}, {1299, 2, 30}, {1201, 0, 0}, {1249, 1, 0},
                 {1300, 2, 0},  {1200, 3, 0},  {1200, 4, 0},  {1200, 5, 0}, {1200, -1, 0}};
    for (const Case &c : cases) {
        EXPECT_EQ(QXA_LAWMO_utl_resultToState(c.result, c.type), c.state)
            << c.result << " " << c.type;
    }
}

// ---- Late results and the report session ------------------------------------------------------

TEST_F(Lawmo, LateResultIsReportedWithTheStoredContextAndResetOnCompletion) {
    load();
    create();
    app.synchronous = 0;
    ASSERT_EQ(exec("UnLock", "unlock-corr"), 0);
    EXPECT_EQ(QXA_LAWMO_getState(lawmo), 30u);
    // With State at 10, a result wrongly taken as a successful unlock would show up as 30.
    setState(10);
    // The Exec alone queues nothing; the report appears when the result is triggered.
    ASSERT_EQ(queuedTriggers(), 0u);

    // 1300 is stored as it is, but the report carries 1400.
    ASSERT_EQ(QXA_LAWMO_triggerReportSession(lawmo, 0, 1300), 0);
    EXPECT_EQ(storedInt(QXA_LAWMO_VALUE_RESULT_CODE), 1300);
    // For UnLock, 1300 maps to state 0, so the node stays as it was.
    EXPECT_EQ(QXA_LAWMO_getState(lawmo), 10u);
    TakenTrigger report = takeTrigger();
    ASSERT_TRUE(report.ok);
    EXPECT_EQ(report.url, "./LAWMO/Operations/UnLock");
    EXPECT_EQ(report.alertType, QXA_LAWMO_ALERT_TYPE);
    EXPECT_EQ(report.correlator, "unlock-corr");
    EXPECT_EQ(report.account, kAccount);
    EXPECT_EQ(report.resultCode, 1400);
    ASSERT_NE(report.context, nullptr);
    EXPECT_TRUE(QXA_LAWMO_isSessionInitiator(report.context));
    // The session context carries this block, through which the observer finds the object and the
    // operation when the session's events arrive.
    auto *data = static_cast<QXA_LAWMO_ReportData *>(report.context->appData);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->operationType, QXA_LAWMO_OPERATION_UNLOCK);
    EXPECT_EQ(data->lawmo, lawmo);

    reportSession(QXA_SESSION_TYPE_DM, QXA_SESSION_STATE_STARTED, 0, &report.context);
    // The start of the session must leave the stored context alone, since the session may still
    // fail and the context would be needed again.
    EXPECT_EQ(storedInt(QXA_LAWMO_VALUE_OPERATION_TYPE), QXA_LAWMO_OPERATION_UNLOCK);
    reportSession(QXA_SESSION_TYPE_DM, QXA_SESSION_STATE_COMPLETE, 0, &report.context);
    // The reset writes empty text and does not remove the value; a removed one would read as
    // "<absent>".
    EXPECT_EQ(storedText(QXA_LAWMO_VALUE_ACCOUNT), "");
    EXPECT_EQ(storedText(QXA_LAWMO_VALUE_CORRELATOR), "");
    EXPECT_EQ(storedInt(QXA_LAWMO_VALUE_OPERATION_TYPE), QXA_LAWMO_OPERATION_NONE);
    // The result goes back to the success code 1200, not to 0.
    EXPECT_EQ(storedInt(QXA_LAWMO_VALUE_RESULT_CODE), 1200);
}

TEST_F(Lawmo, LateLockResultSetsStateAndAnAbortedReportKeepsTheContext) {
    load();
    create();
    app.synchronous = 0;
    ASSERT_EQ(exec("PartiallyLock"), 0);
    ASSERT_EQ(QXA_LAWMO_triggerReportSession(lawmo, 0, 1250), 0);
    // A late result updates State when it is triggered, before the report session has run.
    EXPECT_EQ(QXA_LAWMO_getState(lawmo), 20u);
    TakenTrigger report = takeTrigger();
    ASSERT_TRUE(report.ok);
    EXPECT_EQ(report.url, "./LAWMO/Operations/PartiallyLock");
    EXPECT_EQ(report.resultCode, 1250);
    reportSession(QXA_SESSION_TYPE_DM, QXA_SESSION_STATE_ABORTED, kQxaHttpAuth, &report.context);
    // Only completion resets the context. After an abort the operation, result and correlator are
    // still stored, so the report can be made again.
    EXPECT_EQ(storedInt(QXA_LAWMO_VALUE_OPERATION_TYPE), QXA_LAWMO_OPERATION_PARTIALLY_LOCK);
    EXPECT_EQ(storedInt(QXA_LAWMO_VALUE_RESULT_CODE), 1250);
    // This is the default correlator of exec().
    EXPECT_EQ(storedText(QXA_LAWMO_VALUE_CORRELATOR), "corr-7");
}

TEST_F(Lawmo, ExecWithoutCorrelatorReportsWithoutOne) {
    load();
    create();
    app.synchronous = 0;
    ASSERT_EQ(exec("FactoryReset", nullptr), 0);
    // A null correlator is stored as empty text, and the report then carries none instead of an
    // empty one.
    EXPECT_EQ(storedText(QXA_LAWMO_VALUE_CORRELATOR), "");
    ASSERT_EQ(QXA_LAWMO_triggerReportSession(lawmo, 0, 1200), 0);
    TakenTrigger report = takeTrigger();
    ASSERT_TRUE(report.ok);
    EXPECT_FALSE(report.hasCorrelator);
    EXPECT_EQ(report.url, "./LAWMO/Operations/FactoryReset");
    EXPECT_EQ(report.resultCode, 1200);
    reportSession(QXA_SESSION_TYPE_DM, QXA_SESSION_STATE_COMPLETE, 0, &report.context);
}

TEST_F(Lawmo, ReportWithoutAStoredOperationFailsAndLeavesNoContext) {
    load();
    create();
    ASSERT_EQ(QXA_PersistentData_writeInt(lawmo->persistentData, QXA_LAWMO_VALUE_OPERATION_TYPE,
                                          QXA_LAWMO_OPERATION_NONE),
              0);
    ASSERT_EQ(QXA_PersistentData_writeInt(lawmo->persistentData, QXA_LAWMO_VALUE_RESULT_CODE, 1200),
              0);
    ASSERT_EQ(QXA_PersistentData_writeString(lawmo->persistentData, QXA_LAWMO_VALUE_ACCOUNT, ""),
              0);
    // LeakSanitizer sees a session context that the failure kept.
    EXPECT_EQ(QXA_LAWMO_SessionController_triggerDMReport(lawmo), kQxaStorageFailure);
    // The failure must come before anything is queued, or a session would start for an operation
    // that does not exist.
    EXPECT_EQ(queuedTriggers(), 0u);
    EXPECT_EQ(QXA_LAWMO_SessionController_triggerDMReport(nullptr), QXA_ERR_INVALID_ARG);
}

TEST_F(Lawmo, ObserverIgnoresOtherSessionsAndBadContexts) {
    load();
    create();
    // The context carries another initiator's name and an App as its data. The observer must go by
    // the name, because reading an App as report data would follow a wrong pointer.
    QXA_SessionContext *other = QXA_createSessionContext("QXA_FUMO", &app);
    reportSession(QXA_SESSION_TYPE_DM, QXA_SESSION_STATE_STARTED, 0, &other);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->appData, &app);
    // The app belongs to the fixture, so it is detached before the context is destroyed.
    other->appData = nullptr;
    QXA_destroySessionContext(&other);
    EXPECT_FALSE(QXA_LAWMO_isSessionInitiator(nullptr));

    // A context of the object's name without data changes nothing stored.
    ASSERT_EQ(QXA_PersistentData_writeInt(lawmo->persistentData, QXA_LAWMO_VALUE_RESULT_CODE, 1402),
              0);
    QXA_SessionContext *bare = QXA_createSessionContext(QXA_LAWMO_INITIATOR, nullptr);
    reportSession(QXA_SESSION_TYPE_DM, QXA_SESSION_STATE_COMPLETE, 0, &bare);
    // 1402 differs from the 1200 that a reset writes, so a reset without report data would be
    // visible here.
    EXPECT_EQ(storedInt(QXA_LAWMO_VALUE_RESULT_CODE), 1402);
    QXA_destroySessionContext(&bare);
}

TEST_F(Lawmo, RegistryThatCannotBeWrittenFailsTheExec) {
    load();
    create();
    // The rewrite goes through reg_new.conf; a directory in its place makes every write fail.
    ASSERT_EQ(::mkdir("reg_new.conf", 0700), 0);
    // The directory is put in place after creation, so the failure belongs to the Exec.
    EXPECT_EQ(exec("FullyLock"), kQxaStorageFailure);
    // The operation context is stored before the callback runs, so a device is not locked when its
    // result could not be reported later.
    EXPECT_TRUE(app.calls.empty());
    EXPECT_EQ(QXA_LAWMO_getState(lawmo), 30u);
    // Removed again so that the release in TearDown can write the registry as usual.
    ASSERT_EQ(::rmdir("reg_new.conf"), 0);
}

// ---- The wipe list ---------------------------------------------------------------------------

TEST_F(Lawmo, WipeGetsTheMarkedNamesInTreeOrder) {
    load(shapeOf(wipeListItem("a", "Contacts", true) + wipeListItem("b", "Photos", false) +
                 wipeListItem("c", "Messages", true)));
    create();
    EXPECT_EQ(exec("Wipe"), QXA_LAWMO_EXEC_RESULT_BASE + 1200);
    EXPECT_EQ(app.wiped, (std::vector<std::string>{"Contacts", "Messages"}));
    // The Wipe result does not count as a result to report later.
    EXPECT_EQ(storedInt(QXA_LAWMO_VALUE_RESULT_CODE), -1);
}

TEST_F(Lawmo, WipeOverAnEmptyOrMissingList) {
    load();
    create();
    // A leftover name shows that the callback really ran with an empty list, since onWipe is what
    // clears it.
    app.wiped = {"stale"};
    EXPECT_EQ(exec("Wipe"), QXA_LAWMO_EXEC_RESULT_BASE + 1200);
    EXPECT_TRUE(app.wiped.empty());
    QXA_LAWMO_destroy(&lawmo);

    // The Wipe node is still there, so creation succeeds and the missing list is first noticed by
    // the Exec.
    load(shapeOf("", true, true, false));
    create();
    app.calls.clear();
    EXPECT_EQ(exec("Wipe"), kQxaNodeMissing);
    EXPECT_TRUE(app.calls.empty());
}

TEST_F(Lawmo, WipeWithAnUnreadableItemFails) {
    // An item without ToBeWiped, and one whose node name is longer than the 255 bytes a name is
    // read with, end the walk with the read's failure: the callback is not called.
    const std::string cases[] = {
        wipeListItem("a", "Contacts", true) + node("b", leaf("ListItemName", "Photos")),
        wipeListItem("a", "Contacts", true) + wipeListItem(std::string(300, 'n'), "Photos", true),
    };
    for (const std::string &items : cases) {
        load(shapeOf(items));
        create();
        app.calls.clear();
        const uint16_t r = exec("Wipe");
        EXPECT_NE(r, 0);
        // The mask drops the low twelve bits, where result codes such as 1200 (0x4B0) fit, so a
        // match would mean an operation result and not an engine error.
        EXPECT_NE(r & 0xF000, QXA_LAWMO_EXEC_RESULT_BASE);
        EXPECT_TRUE(app.calls.empty());
        // To the search by name a missing leaf is no match, so adding still works.
        EXPECT_EQ(QXA_LAWMO_setAvailableWipeList(lawmo, "Music", 1), 0);
        // None of the names "a", "b" and the run of n is a decimal number, so numbering starts at
        // 1.
        EXPECT_EQ(leafText("./LAWMO/AvailableWipeList/1/ListItemName"), "Music");
        QXA_LAWMO_destroy(&lawmo);
    }
}

TEST_F(Lawmo, AddedItemsTakeTheNextUnusedDecimalName) {
    load(shapeOf(wipeListItem("7", "Contacts", true) + wipeListItem("notes", "Notes", false)));
    create();
    // Two adds within one second get two names; the tree puts a new child first.
    ASSERT_EQ(QXA_LAWMO_setAvailableWipeList(lawmo, "Photos", 1), 0);
    ASSERT_EQ(QXA_LAWMO_setAvailableWipeList(lawmo, "Music", 0), 0);
    // The highest decimal name is 7 and "notes" does not count, so Photos becomes 8 and Music 9;
    // with new children in front the order is 9, 8, 7, notes.
    EXPECT_EQ(itemNames(), "9/8/7/notes");
    EXPECT_EQ(leafText("./LAWMO/AvailableWipeList/8/ListItemName"), "Photos");
    EXPECT_EQ(leafText("./LAWMO/AvailableWipeList/8/ToBeWiped"), "true");
    EXPECT_EQ(leafText("./LAWMO/AvailableWipeList/9/ToBeWiped"), "false");
    // Holds the buffer size on entry and the length of the property on return, so the string below
    // is built without relying on a terminator.
    uint32_t length = 64;
    char format[64] = {};
    ASSERT_EQ(
        QXA_Tree_getProperty("./LAWMO/AvailableWipeList/9/ListItemName", "Format", format, &length),
        0);
    EXPECT_EQ(std::string(format, length), "chr");
    // Written to the tree file.
    EXPECT_NE(tavi::test::dm::fileBytes("tree.xml").find("Music"), std::string::npos);

    // The same name again updates its item.
    ASSERT_EQ(QXA_LAWMO_setAvailableWipeList(lawmo, "Music", 1), 0);
    EXPECT_EQ(itemNames(), "9/8/7/notes");
    // The flag was false after the first add, so the update really reached the existing item.
    EXPECT_EQ(leafText("./LAWMO/AvailableWipeList/9/ToBeWiped"), "true");

    EXPECT_EQ(exec("Wipe"), QXA_LAWMO_EXEC_RESULT_BASE + 1200);
    // The order is that of the nodes 9, 8 and 7, not of the adding; Notes is left out because it
    // is not marked.
    EXPECT_EQ(app.wiped, (std::vector<std::string>{"Music", "Photos", "Contacts"}));
}

TEST_F(Lawmo, FirstAddedItemIsOneAndLongNamesWork) {
    load();
    create();
    // Longer than the 255 bytes a node name is read with, but here the text is a leaf's value, for
    // which that limit does not apply.
    const std::string longName(300, 'x');
    ASSERT_EQ(QXA_LAWMO_setAvailableWipeList(lawmo, longName.c_str(), 1), 0);
    EXPECT_EQ(itemNames(), "1");
    EXPECT_EQ(leafText("./LAWMO/AvailableWipeList/1/ListItemName"), longName);
    ASSERT_EQ(QXA_LAWMO_setAvailableWipeList(lawmo, longName.c_str(), 0), 0);
    // Still one item: the search compared the whole long name and found the existing entry.
    EXPECT_EQ(itemNames(), "1");
    EXPECT_EQ(QXA_LAWMO_deleteFromAvailableWipeList(lawmo, longName.c_str()), 0);
    EXPECT_EQ(itemNames(), "");
}

TEST_F(Lawmo, DeletingItems) {
    load(shapeOf(wipeListItem("1", "Contacts", true) + wipeListItem("2", "Photos", false)));
    create();
    ASSERT_EQ(QXA_LAWMO_deleteFromAvailableWipeList(lawmo, "Contacts"), 0);
    EXPECT_EQ(itemNames(), "2");
    EXPECT_EQ(tavi::test::dm::fileBytes("tree.xml").find("Contacts"), std::string::npos);
    EXPECT_EQ(QXA_LAWMO_deleteFromAvailableWipeList(lawmo, "Contacts"), kQxaNodeMissing);
    // A deleted name may come back; it gets a name past the ones in use.
    ASSERT_EQ(QXA_LAWMO_setAvailableWipeList(lawmo, "Contacts", 1), 0);
    // The number follows the highest one in use, 2, so the item gets 3 and the freed 1 is not
    // filled again.
    EXPECT_EQ(itemNames(), "3/2");
}

TEST_F(Lawmo, WipeListCallsRefuseNullArguments) {
    load();
    create();
    // A null object gives a different code here than a null name does, whereas the delete call
    // answers both with the same one.
    EXPECT_EQ(QXA_LAWMO_setAvailableWipeList(nullptr, "a", 1), kQxaNotHandled);
    EXPECT_EQ(QXA_LAWMO_setAvailableWipeList(lawmo, nullptr, 1), QXA_ERR_INVALID_ARG);
    EXPECT_EQ(QXA_LAWMO_deleteFromAvailableWipeList(nullptr, "a"), QXA_ERR_INVALID_ARG);
    EXPECT_EQ(QXA_LAWMO_deleteFromAvailableWipeList(lawmo, nullptr), QXA_ERR_INVALID_ARG);
    // 0 is none of the lock states 10, 20 and 30, so a caller can tell it from a real state.
    EXPECT_EQ(QXA_LAWMO_getState(nullptr), 0u);
    EXPECT_EQ(QXA_LAWMO_getNotifyUser(nullptr), 0);
    EXPECT_EQ(QXA_LAWMO_getContext(nullptr), nullptr);
    EXPECT_EQ(QXA_LAWMO_OperationHandler_onExecFullyLock(nullptr, nullptr, 0, nullptr),
              QXA_ERR_INVALID_ARG);
}

TEST_F(Lawmo, InstanceOfNoObjectIsAFatalAssertion) {
    // EXPECT_EXIT runs the call in a child process, so the exit with 255 does not end the test run
    // or this fixture's engine.
    EXPECT_EXIT(QXA_LAWMO_getInstance(nullptr), testing::ExitedWithCode(255), "");
}

// ---- Utilities -------------------------------------------------------------------------------

TEST_F(Lawmo, PathUtilities) {
    char *a = QXA_LAWMO_utl_getNodeURI("./LAWMO", "State");
    char *b = QXA_LAWMO_utl_getSubNodeURI("./LAWMO", "Operations", "Wipe");
    EXPECT_STREQ(a, "./LAWMO/State");
    EXPECT_STREQ(b, "./LAWMO/Operations/Wipe");
    // Both functions return allocated strings that the caller must free with QXA_PL_free.
    QXA_PL_free(a);
    QXA_PL_free(b);
    // A missing part yields null, not a shortened path, so callers have to check before using the
    // result.
    EXPECT_EQ(QXA_LAWMO_utl_getNodeURI(nullptr, "State"), nullptr);
    EXPECT_EQ(QXA_LAWMO_utl_getSubNodeURI("./LAWMO", nullptr, "x"), nullptr);
}

}  // namespace
