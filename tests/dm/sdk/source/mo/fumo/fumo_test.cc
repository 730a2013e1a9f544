// The firmware-update object on a real management tree and registry file, with the engine's part
// in its sessions played by the test: node handlers and their State values, Exec on Update in
// every state that matters, PkgData delivered in chunks (also failing), stored values a registry
// refuses, the public calls with a null handle, and the session controller: the download flow of
// DownloadAndUpdate and of Download, aborts, resumes, and the report session's Generic Alert.
#include "dm/sdk/source/mo/fumo/fumo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "dm/sdk/source/engine/core/config.h"
#include "dm/sdk/source/engine/core/qxa_api.h"
#include "dm/sdk/source/engine/core/qxa_core.h"
#include "dm/sdk/source/engine/core/qxa_downloader.h"
#include "dm/sdk/source/engine/core/qxa_tree.h"
#include "dm/sdk/source/engine/tdm/sess/sess_status.h"
#include "dm/sdk/source/engine/tdm/tree/tree.h"
#include "dm/sdk/source/mo/fumo/fumo_session.h"
#include "dm/sdk/source/platform/qxa_client_pl_registry.h"
#include "dm/sdk/source/platform/qxa_client_pl_storage.h"
#include "dm/sdk/source/platform/qxa_pl.h"
#include "tests/dm/support/fumo_app.cc"  // until the support library links it
#include "tests/dm/support/session_tree.h"
#include "tests/support/case_directory.h"
#include "tests/dm/support/engine_codes.h"

using namespace tavi::test::dm::codes;

namespace {

using tavi::test::dm::fileBytes;
using tavi::test::dm::fileExists;
using tavi::test::dm::FumoApp;
using tavi::test::dm::fumoTreeText;
using tavi::test::dm::kFumoRoot;
using tavi::test::dm::queuedTriggers;
using tavi::test::dm::reportSession;
using tavi::test::dm::TakenTrigger;
using tavi::test::dm::takeTrigger;

// The package file the platform layer derives from the root name.
constexpr char kPackageFile[] = "__FwUpdate_FwPkg";
// SetUp makes this the current account, so it is the value the tests expect an Exec to store under
// "account" and a later trigger to carry.
constexpr char kAccount[] = "./DMAcc/srv";

std::string uri(const char *tail) { return std::string(kFumoRoot) + "/" + tail; }

uint16_t loadTree(const std::string &text) { return tavi::test::dm::loadTreeText(text); }

// Fixture with a fresh directory, engine and tree for each test. The instance is not made in SetUp
// but by create(), so a test can first change the tree, the configuration or the options on app.
// The helpers then play the engine's side: exec and writePkgData call the handlers found on the
// nodes, and runDownload reports session states and hands over chunks.
class Fumo : public testing::Test {
  protected:
    void SetUp() override {
        // The directory is made first and released last in TearDown, so it is there for everything
        // the engine, the registry and the instance do in between.
        dir = std::make_unique<tavi::test::CaseDirectory>();
        ASSERT_TRUE(dir->ok());
        g_QXAConfigFile = nullptr;
        QXA_Client_PL_Registry_term();
        ASSERT_EQ(engine.start(), 0);
        ASSERT_EQ(loadTree(fumoTreeText()), 0);
        ASSERT_EQ(QXA_CORE_Context_setCurrentAccount(kAccount), 0);
    }
    void TearDown() override {
        // Whatever a test left queued is dropped with its session reports.
        QXA_removeAllTriggers();
        // The observer goes before the instance does, so that no session report can reach an
        // instance that is being destroyed.
        QXA_unregisterSessionStateObserver(QXA_FUMO_SessionController_sessionStateNotifyCB);
        engine.stop();
        // A test that made no instance, or destroyed its own, arrives here with a null handle,
        // which destroyInstance accepts.
        QXA_FUMO_destroyInstance(&fumo);
        QXA_Client_PL_Registry_term();
        dir.reset();
    }

    void create(const char *root = kFumoRoot) {
        // The callbacks are taken from app at this point, so options such as withConfirmUpdate
        // must be set before create() is called. The ASSERT below leaves only this helper: after a
        // failed creation the calling test goes on with a null fumo.
        callbacks = app.callbacks();
        fumo = QXA_FUMO_createInstance(root, &callbacks, &app);
        ASSERT_NE(fumo, nullptr);
    }

    uint32_t state() const { return QXA_FUMO_getState(fumo); }
    // Writes the State node directly by root, without going through an operation. Tests use it to
    // enter a state that the steps before it would not lead to.
    void setState(uint32_t value) { ASSERT_EQ(QXA_FUMO_Tree_setState(kFumoRoot, value), 0); }

    // A stored integer, or -1 when it cannot be read.
    int64_t stored(const char *name) const {
        // The return type is wider than the stored one, so -1 stays distinct from every uint32_t
        // value, 0xFFFFFFFF included.
        uint32_t value = 0;
        if (QXA_PersistentData_readInt(fumo->persistentData, name, &value) != 0) return -1;
        return value;
    }
    // A failed read gives "<absent>", while a value stored as empty gives "", so a test can tell a
    // cleared value from one that cannot be read. The text read belongs to the caller and is
    // released with QXA_PL_free.
    std::string storedText(const char *name) const {
        char *text = nullptr;
        if (QXA_FUMO_utl_getStringFromPersistentData(QXA_PersistentData_readString, name,
                                                     fumo->persistentData, &text) != 0) {
            return "<absent>";
        }
        std::string s = text != nullptr ? text : "";
        QXA_PL_free(text);
        return s;
    }

    // Looks the node up and calls its Exec handler with the context registered beside it, as the
    // engine would. No data is passed, just the correlator. A missing handler records a failure
    // and returns 0xFFFF instead of calling through a null pointer.
    uint16_t exec(const char *node, const char *correlator = "corr-1") {
        TREE_Node *n = TREE_findNode(uri(node).c_str());
        if (n == nullptr || n->callbacks == nullptr || n->callbacks->execFunc == nullptr) {
            ADD_FAILURE() << "no Exec handler on " << node;
            return 0xFFFF;
        }
        return n->callbacks->execFunc(n->callbacks->execContext, nullptr, 0, correlator);
    }

    // One chunk of Update/PkgData through the leaf's external write callback, as the session
    // engine hands a large object over.
    uint16_t writePkgData(uint32_t offset, const std::string &bytes, uint32_t total) {
        TREE_Node *n = TREE_findNode(uri("Update/PkgData").c_str());
        if (n == nullptr || n->writeFunc == nullptr) {
            ADD_FAILURE() << "PkgData is not external";
            return 0xFFFF;
        }
        // The last argument is the size of the whole value, not of this chunk. The handler needs
        // it to see the end: a chunk of 1000 at offset 2000 completes a total of 3000.
        return n->writeFunc(n->u2.context, offset, reinterpret_cast<const uint8_t *>(bytes.data()),
                            static_cast<uint32_t>(bytes.size()), total);
    }

    // Stores a whole package through PkgData (State 50).
    void storePackage(const std::string &bytes) {
        // One chunk at offset 0 whose size equals the total is first and last at once, so the
        // State goes straight to 50. An empty package would not be a meaningful input here.
        ASSERT_EQ(writePkgData(0, bytes, static_cast<uint32_t>(bytes.size())), 0);
        ASSERT_EQ(state(), 50u);
    }

    // The download of a DownloadAndUpdate or Download Exec, played as the engine plays it:
    // started, the descriptor prompt, the chunks, then completion.
    void runDownload(TakenTrigger &dl, const std::string &bytes, uint32_t chunk = 1000) {
        ASSERT_TRUE(dl.ok);
        ASSERT_EQ(dl.type, static_cast<uint32_t>(TDM_TRG_INIT_DL));
        reportSession(QXA_SESSION_TYPE_DL, QXA_SESSION_STATE_STARTED, 0, &dl.context);
        EXPECT_EQ(state(), 30u);
        QXA_DownloadDescriptor *dd = QXA_Downloader_getDD();
        ASSERT_NE(dd, nullptr);
        // The size has to be in the descriptor before the prompt runs, because the application's
        // download confirmation reads it from there.
        dd->size = static_cast<uint32_t>(bytes.size());
        // The prompt may be null, as it is for a resumed download that is not to ask again; the
        // chunks then follow without a question.
        if (dl.dl.prompt != nullptr) {
            EXPECT_NE(dl.dl.prompt(dd, dl.context), 0);
        }
        // With 2500 bytes and the default chunk the offsets are 0, 1000 and 2000. substr cuts the
        // last part to the 500 bytes that remain, so no separate case is needed for it.
        for (uint32_t offset = 0; offset < bytes.size(); offset += chunk) {
            const std::string part = bytes.substr(offset, chunk);
            ASSERT_EQ(dl.dl.writeChunk(offset, reinterpret_cast<const uint8_t *>(part.data()),
                                       static_cast<uint32_t>(part.size()), dl.context),
                      0);
        }
        // The context is passed by address because the end of the session consumes it. It is null
        // afterwards, so a caller of runDownload has no context left to destroy.
        reportSession(QXA_SESSION_TYPE_DL, QXA_SESSION_STATE_COMPLETE, 0, &dl.context);
        EXPECT_EQ(dl.context, nullptr);
    }

    std::unique_ptr<tavi::test::CaseDirectory> dir;
    tavi::test::dm::SessionEngine engine;
    FumoApp app;
    QXA_FUMO_Callbacks callbacks{};
    // Null until create(). Tests that destroy the instance early rely on destroyInstance clearing
    // the pointer, as TearDown passes it once more.
    QXA_FUMO_Instance *fumo = nullptr;
};

// ---- The object on the tree -------------------------------------------------------------------

TEST_F(Fumo, CreationRegistersTheNodeHandlers) {
    create(kFumoRoot);
    EXPECT_STREQ(QXA_FUMO_getRootURI(fumo), kFumoRoot);
    // PkgData has no Exec handler; it is tied to the instance through the external storage
    // context, which must be the same pointer the three Exec nodes hold.
    EXPECT_EQ(QXA_Tree_getExternalStorageContext(uri("Update/PkgData").c_str()), fumo);
    for (const char *node : {"Update", "Download", "DownloadAndUpdate"}) {
        TREE_Node *n = TREE_findNode(uri(node).c_str());
        ASSERT_NE(n, nullptr);
        ASSERT_NE(n->callbacks, nullptr);
        EXPECT_NE(n->callbacks->execFunc, nullptr) << node;
        EXPECT_EQ(n->callbacks->execContext, fumo) << node;
    }
    EXPECT_EQ(state(), 10u);
    char name[32];
    // The size is the room in the buffer on the way in and the length of the text on the way out,
    // which is why the comparison builds its string from name and size.
    uint32_t size = sizeof name;
    ASSERT_EQ(QXA_FUMO_getPkgName(fumo, name, &size), 0);
    EXPECT_EQ(std::string(name, size), "firmware");
    // After the first call size holds 8, the length of "firmware", so the full room has to be
    // given again.
    size = sizeof name;
    ASSERT_EQ(QXA_FUMO_getPkgVersion(fumo, name, &size), 0);
    EXPECT_EQ(std::string(name, size), "2.0.1");
}

TEST_F(Fumo, TrailingSlashNamesTheSameObject) {
    const std::string root = std::string(kFumoRoot) + "/";
    create(root.c_str());
    // The slash is dropped when the root is stored. If it were kept, the node names built from it
    // would contain "//" and the initiator name below would differ from the one for the plain
    // root.
    EXPECT_STREQ(QXA_FUMO_getRootURI(fumo), kFumoRoot);
    ASSERT_EQ(exec("DownloadAndUpdate"), 0);
    TakenTrigger dl = takeTrigger();
    ASSERT_TRUE(dl.ok);
    EXPECT_EQ(dl.url, uri("DownloadAndUpdate/PkgURL"));
    EXPECT_STREQ(dl.context->initiatorName, "QXA_FUMO_./FwUpdate/FwPkg");
    // A trigger taken from the queue hands its context to the test, which has to destroy it unless
    // a session end has already consumed it.
    QXA_FUMO_SessionContext_destroy(&dl.context);
}

TEST_F(Fumo, CreationRefusals) {
    FumoApp other;
    QXA_FUMO_Callbacks good = other.callbacks();
    // A copy that differs from a complete set in one member, so the refusal can be put down to the
    // missing executeUpdateCB alone.
    QXA_FUMO_Callbacks noExecute = good;
    noExecute.executeUpdateCB = nullptr;
    const std::string longRoot = "./" + std::string(245, 'r');  // 247 characters
    struct Case {
        const char *what;
        const char *root;
        const QXA_FUMO_Callbacks *callbacks;
    } cases[] = {
        {"no callbacks", kFumoRoot, nullptr},
        {"no executeUpdateCB", kFumoRoot, &noExecute},
        {"null root", nullptr, &good},
        {"empty root", "", &good},
        {"root missing from the tree", "./FwUpdate/Other", &good},
        {"root over 246 characters", longRoot.c_str(), &good},
    };
    for (const Case &c : cases) {
        // The result is not kept in fumo, which stays null through the test, so TearDown finds no
        // instance to destroy.
        EXPECT_EQ(QXA_FUMO_createInstance(c.root, c.callbacks, &other), nullptr) << c.what;
    }
}

TEST_F(Fumo, RootOf246CharactersIsAccepted) {
    // Two characters and 244 more make 246, the longest root accepted; the refusal case above uses
    // one more.
    const std::string root = "./" + std::string(244, 'r');
    // The root must be on the tree, as a missing one is refused. It has no children, so creation
    // also has to do without the Update and download nodes.
    ASSERT_EQ(QXA_Tree_addInteriorNode(root.c_str(), nullptr), 0);
    callbacks = app.callbacks();
    fumo = QXA_FUMO_createInstance(root.c_str(), &callbacks, &app);
    ASSERT_NE(fumo, nullptr);
    // The session's initiator name is a prefix plus the root, so the longest root also gives the
    // longest name. Finding the instance again from the context shows that the name came through
    // whole.
    QXA_SessionContext *context = QXA_FUMO_SessionContext_create(fumo, 1);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(QXA_FUMO_getInstanceFromSessionContext(context), fumo);
    QXA_FUMO_SessionContext_destroy(&context);
}

TEST_F(Fumo, TreeWithoutDownloadStillGivesAnInstance) {
    // The tree is replaced before create(), because the handlers are registered on the nodes that
    // exist at creation.
    ASSERT_EQ(loadTree(fumoTreeText(kFumoRoot, false)), 0);
    create();
    storePackage("pkg");
    EXPECT_EQ(exec("Update"), 0);
    EXPECT_EQ(app.count("executeUpdate"), 1);
}

TEST_F(Fumo, FailedObserverRegistrationUnregistersTheHandlers) {
    QXA_CORE_SSCNotifier *notifier = QXA_CORE_Context_getNotifier();
    // Without a notifier the session observer cannot be registered. That step fails after the node
    // handlers are in place, so creation has something to undo.
    QXA_CORE_Context_setNotifier(nullptr);
    callbacks = app.callbacks();
    QXA_FUMO_Instance *instance = QXA_FUMO_createInstance(kFumoRoot, &callbacks, &app);
    // Put back before the first check, so that a failing assertion cannot leave the later steps
    // and TearDown without a notifier.
    QXA_CORE_Context_setNotifier(notifier);
    EXPECT_EQ(instance, nullptr);
    // No node may still name the freed instance.
    EXPECT_EQ(QXA_Tree_getExternalStorageContext(uri("Update/PkgData").c_str()), nullptr);
    for (const char *node : {"Update", "Download", "DownloadAndUpdate"}) {
        TREE_Node *n = TREE_findNode(uri(node).c_str());
        ASSERT_NE(n, nullptr);
        // A node may have lost its callback record or kept it with the entries cleared; both mean
        // that no Exec can reach the freed instance.
        if (n->callbacks != nullptr) {
            EXPECT_EQ(n->callbacks->execFunc, nullptr) << node;
            EXPECT_EQ(n->callbacks->execContext, nullptr) << node;
        }
    }
    // A later instance registers afresh.
    create();
    EXPECT_EQ(QXA_Tree_getExternalStorageContext(uri("Update/PkgData").c_str()), fumo);
}

TEST_F(Fumo, NullHandleResults) {
    uint32_t size = 8;
    char buffer[8];
    uint32_t status = 0;
    EXPECT_EQ(QXA_FUMO_getPkgName(nullptr, buffer, &size), kQxaBadArgument);
    EXPECT_EQ(QXA_FUMO_getPkgVersion(nullptr, buffer, &size), kQxaBadArgument);
    // Calls that would start or resume something refuse a null handle with kQxaBadArgument, while
    // the report and result calls and the flag setters answer kQxaNotHandled. Getters without an
    // error result give a neutral value: 0, null, or 200 for the result code.
    EXPECT_EQ(QXA_FUMO_triggerSession(nullptr, nullptr, 0, 0), kQxaBadArgument);
    EXPECT_EQ(QXA_FUMO_triggerSessionForAccount(nullptr, nullptr, 0, 0, kAccount), kQxaBadArgument);
    EXPECT_EQ(QXA_FUMO_resumeDLSession(nullptr), kQxaBadArgument);
    EXPECT_EQ(QXA_FUMO_executeFwUpdate(nullptr), kQxaBadArgument);
    EXPECT_EQ(QXA_FUMO_triggerReportSession(nullptr, 200), kQxaNotHandled);
    EXPECT_EQ(QXA_FUMO_setUpdateResult(nullptr, 200), kQxaNotHandled);
    EXPECT_EQ(QXA_FUMO_getState(nullptr), 0u);
    EXPECT_EQ(QXA_FUMO_getUpdatePkgPath(nullptr, buffer, &size), kQxaBadArgument);
    // The size is 0 after the refusal, so a caller that looks at it alone sees an empty path.
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(QXA_FUMO_getUpdateStatus(nullptr, &status), kQxaBadArgument);
    EXPECT_EQ(QXA_FUMO_getResultCode(nullptr), 200);
    EXPECT_EQ(QXA_FUMO_getContext(nullptr), nullptr);
    EXPECT_EQ(QXA_FUMO_getRootURI(nullptr), nullptr);
    EXPECT_EQ(QXA_FUMO_querySessionActions(nullptr), 0u);
    EXPECT_EQ(QXA_FUMO_setIsReportLocUriRoot(nullptr, 1), kQxaNotHandled);
    EXPECT_EQ(QXA_FUMO_getIsReportLocUriRoot(nullptr), 0);
    EXPECT_EQ(QXA_FUMO_setIsConfirmDownloadCalledInResume(nullptr, 1), kQxaNotHandled);
    EXPECT_EQ(QXA_FUMO_getIsConfirmDownloadCalledInResume(nullptr), 0);
    QXA_FUMO_Instance *none = nullptr;
    // Both forms of nothing are accepted: a pointer to a null handle and a null pointer in place
    // of the handle's address.
    EXPECT_EQ(QXA_FUMO_destroyInstance(&none), 0);
    EXPECT_EQ(QXA_FUMO_destroyInstance(nullptr), 0);
    EXPECT_EQ(queuedTriggers(), 0u);
}

TEST_F(Fumo, UpdatePackagePathBuffer) {
    create();
    char buffer[64];
    uint32_t size = sizeof buffer;
    // Having no package is not an error: the call succeeds and reports a length of 0.
    ASSERT_EQ(QXA_FUMO_getUpdatePkgPath(fumo, buffer, &size), 0);
    EXPECT_EQ(size, 0u);
    storePackage("abc");
    // sizeof counts the terminator, so length is 16 for this name and the room needed is 17.
    const uint32_t length = sizeof kPackageFile - 1;
    size = length;  // room for the text but not its terminator
    EXPECT_EQ(QXA_FUMO_getUpdatePkgPath(fumo, buffer, &size), kQxaBufferTooSmall);
    // The refused call writes the room it needs, 17, into size. The same call can then be repeated
    // at once with that value, as the next line does.
    EXPECT_EQ(size, length + 1);
    ASSERT_EQ(QXA_FUMO_getUpdatePkgPath(fumo, buffer, &size), 0);
    EXPECT_STREQ(buffer, kPackageFile);
}

// ---- Exec on Update ---------------------------------------------------------------------------

TEST_F(Fumo, ExecOnUpdateInIdleIsRefusedWithNothingChanged) {
    create();
    // The package is stored before the State is forced back to 10, so that the State is the one
    // thing left that can cause the refusal.
    storePackage("pkg");
    setState(10);
    // Values of an earlier operation are planted here. An Exec that stored its own before checking
    // the State would overwrite them and spoil that operation's report.
    ASSERT_EQ(QXA_PersistentData_writeInt(fumo->persistentData, "sessiontype", 3), 0);
    ASSERT_EQ(QXA_PersistentData_writeString(fumo->persistentData, "correlator", "old"), 0);
    EXPECT_EQ(exec("Update", "new"), kQxaNoCallback);
    EXPECT_EQ(SESS_errorCodeToSyncML(kQxaNoCallback), 405);
    EXPECT_EQ(state(), 10u);
    EXPECT_EQ(stored("sessiontype"), 3);
    EXPECT_EQ(storedText("correlator"), "old");
    EXPECT_EQ(app.count("executeUpdate"), 0);
    // The refused Exec is still recorded among the session's actions, beside what the PkgData
    // write left there.
    EXPECT_EQ(QXA_FUMO_querySessionActions(fumo), QXA_FUMO_ACTION_EXEC_UPDATE | 8u);
}

TEST_F(Fumo, ExecOnUpdateHandsThePackageToTheAgent) {
    struct Case {
        uint32_t state;
        bool confirmUpdate;
        int32_t confirmAnswer;
        bool executed;
        int64_t status;
    } cases[] = {
        {50, true, 1, true, 2},
        {40, true, 1, true, 2},   // 40 counts as 50
        {50, false, 0, true, 2},  // no confirmUpdateCB: treated as yes
        {50, true, 0, false, 1},  // the user has not agreed yet
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "state " << c.state << " confirm " << c.confirmUpdate
                                        << "/" << c.confirmAnswer);
        // A new application object starts its call counts at zero, so that one case does not see
        // the calls of another.
        app = FumoApp();
        app.withConfirmUpdate = c.confirmUpdate;
        app.confirmUpdateAnswer = c.confirmAnswer;
        create();
        storePackage("package-bytes");
        // storePackage ends in 50, so the starting State of the case has to be set after it.
        setState(c.state);
        EXPECT_EQ(exec("Update", "corr-u"), 0);
        // The State is 60 even when the user has not agreed yet. The stored status tells the two
        // apart: 2 once the agent has the package, 1 while the answer is outstanding.
        EXPECT_EQ(state(), 60u);
        // The stored session type names the operation to report later: 1 for Update, 2 for
        // Download and 3 for DownloadAndUpdate.
        EXPECT_EQ(stored("sessiontype"), 1);
        EXPECT_EQ(storedText("correlator"), "corr-u");
        EXPECT_EQ(storedText("account"), kAccount);
        EXPECT_EQ(stored("status"), c.status);
        EXPECT_EQ(app.count("confirmUpdate"), c.confirmUpdate ? 1 : 0);
        EXPECT_EQ(app.count("executeUpdate"), c.executed ? 1 : 0);
        if (c.executed) {
            EXPECT_EQ(app.executedPath, kPackageFile);
            EXPECT_EQ(app.executedPackage, "package-bytes");
        }
        EXPECT_EQ(queuedTriggers(), 0u);  // the update runs on; no report yet
        // The next round's create() overwrites fumo, so this instance has to be released first.
        QXA_FUMO_destroyInstance(&fumo);
    }
}

TEST_F(Fumo, ExecOnUpdateWithoutAPackageIsRefused) {
    create();
    // Set by hand because no package was written. With a State that allows the update, the missing
    // package is what the refusal rests on.
    setState(50);
    EXPECT_EQ(exec("Update"), kQxaNoCallback);  // no package stored at all
    storePackage("x");
    ASSERT_EQ(truncate(kPackageFile, 0), 0);  // the file is there but empty
    EXPECT_EQ(exec("Update"), kQxaNoCallback);
    ASSERT_EQ(unlink(kPackageFile), 0);  // the file is gone
    EXPECT_EQ(exec("Update"), kQxaNoCallback);
    EXPECT_EQ(state(), 50u);
    EXPECT_EQ(app.count("executeUpdate"), 0);
    // The public call makes the same package check as the Exec, so the application cannot start
    // the agent without a package either.
    EXPECT_EQ(QXA_FUMO_executeFwUpdate(fumo), kQxaNoCallback);
    EXPECT_EQ(app.count("executeUpdate"), 0);
}

TEST_F(Fumo, ServerWithout202GetsASynchronous200) {
    ASSERT_EQ(QXA_Config_setIBool("server_202_unsupported", 1), 0);
    create();
    storePackage("pkg");
    // This result is nonzero but means success: it maps to 200, where the same Exec returns 0
    // without the option. Code that takes every nonzero value for a failure would get this one
    // wrong.
    EXPECT_EQ(exec("Update"), 0x30C8);
    EXPECT_EQ(SESS_errorCodeToSyncML(0x30C8), 200);
    EXPECT_EQ(exec("Update"), kQxaNoCallback);  // now in 60: the failure stays as it is
    // DownloadAndUpdate is accepted although the State is 60, where Update was just refused.
    EXPECT_EQ(exec("DownloadAndUpdate"), 0x30C8);
}

TEST_F(Fumo, CorrelatorTheRegistryRefusesFailsTheExec) {
    create();
    // The line feed makes the registry refuse the value. The correlator is stored before the
    // trigger is queued, so the failure can still stop the operation.
    EXPECT_EQ(exec("DownloadAndUpdate", "line\nfeed"), kQxaStorageFailure);
    EXPECT_EQ(SESS_errorCodeToSyncML(kQxaStorageFailure), 500);
    EXPECT_EQ(queuedTriggers(), 0u);  // no download starts for an operation that cannot report
    storePackage("pkg");
    EXPECT_EQ(exec("Update", "line\nfeed"), kQxaStorageFailure);
    EXPECT_EQ(state(), 50u);
    EXPECT_EQ(app.count("executeUpdate"), 0);
}

// ---- PkgData ----------------------------------------------------------------------------------

TEST_F(Fumo, PkgDataInThreeChunks) {
    create();
    std::string value(3000, '\0');
    // The pattern repeats every 256 bytes and 1000 is not a multiple of 256, so a chunk written at
    // the wrong offset changes the file: byte 0 is 0, byte 1000 is 7000 mod 256 = 88. It also
    // contains zero bytes, which text handling would cut off.
    for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<char>(i * 7);
    // The State stays at 70 while data is outstanding and reaches 50 with the third chunk, when
    // 2000 + 1000 equals the total.
    const uint32_t expected[] = {70, 70, 50};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(writePkgData(i * 1000, value.substr(i * 1000, 1000), 3000), 0);
        EXPECT_EQ(state(), expected[i]) << "chunk " << i;
    }
    EXPECT_EQ(fileBytes(kPackageFile), value);
    EXPECT_EQ(storedText("updatepkgpath"), kPackageFile);
    EXPECT_EQ(QXA_FUMO_querySessionActions(fumo), QXA_FUMO_ACTION_WRITE_PKGDATA);
    EXPECT_EQ(exec("Update"), 0);
    EXPECT_EQ(app.executedPackage, value);
}

TEST_F(Fumo, FailingPkgDataWrites) {
    create();
    // The package file cannot be opened: a directory stands in its place.
    ASSERT_EQ(mkdir(kPackageFile, 0700), 0);
    EXPECT_NE(writePkgData(0, "first", 10), 0);
    // A failure at offset 0 ends in 80, since nothing of the package has been stored yet.
    EXPECT_EQ(state(), 80u);
    ASSERT_EQ(rmdir(kPackageFile), 0);
    // With the obstacle gone the write can start over from 80. Five of ten bytes are in, so the
    // State is 70 and not 50.
    ASSERT_EQ(writePkgData(0, "first", 10), 0);
    EXPECT_EQ(state(), 70u);
    ASSERT_EQ(unlink(kPackageFile), 0);
    ASSERT_EQ(mkdir(kPackageFile, 0700), 0);
    // The State is moved off 70 so that the check below sees the failing write set it. A failure
    // at a later offset gives 70, unlike the 80 of a failing first chunk.
    setState(10);
    EXPECT_NE(writePkgData(5, "secon", 10), 0);
    EXPECT_EQ(state(), 70u);
    ASSERT_EQ(rmdir(kPackageFile), 0);
}

// ---- Sessions ---------------------------------------------------------------------------------

TEST_F(Fumo, DownloadAndUpdateThenReport) {
    create();
    ASSERT_EQ(exec("DownloadAndUpdate", "corr-du"), 0);
    EXPECT_EQ(QXA_FUMO_querySessionActions(fumo), QXA_FUMO_ACTION_EXEC_DOWNLOAD_AND_UPDATE);
    // The Exec stores 409 as the result until the outcome is known, so an operation that is cut
    // short does not report an older success.
    EXPECT_EQ(stored("resultcode"), 409);
    EXPECT_EQ(stored("sessiontype"), 3);
    TakenTrigger dl = takeTrigger();
    ASSERT_TRUE(dl.ok);
    EXPECT_EQ(dl.url, uri("DownloadAndUpdate/PkgURL"));
    EXPECT_NE(dl.dl.prompt, nullptr);
    const std::string package(2500, 'P');
    runDownload(dl, package);
    EXPECT_EQ(app.descriptorSize, 2500u);
    // Unlike Download, this operation does not stop after the transfer: the completion report asks
    // the user, sets 60 and calls the agent in one go.
    EXPECT_EQ(state(), 60u);
    EXPECT_EQ(app.calls,
              (std::vector<std::string>{"confirmDownload", "confirmUpdate", "executeUpdate"}));
    EXPECT_EQ(app.executedPackage, package);
    // The State is already 60 when the agent is called, which matters if the agent restarts the
    // device without returning.
    EXPECT_EQ(app.stateAtExecute, 60u);
    EXPECT_EQ(queuedTriggers(), 0u);

    // The update agent ran; after the restart the application reports its result.
    {
        // An empty resume file is created just so that its removal by the report can be seen
        // below.
        FILE *resume = fopen(QXA_Client_PL_Storage_getFileName(QXA_CLIENT_PL_STORAGE_RESUME), "w");
        ASSERT_NE(resume, nullptr);
        fclose(resume);
    }
    // Destroying and creating the instance stands for the restart. What the report needs, the
    // session type, correlator and account, can then come from the registry alone.
    QXA_FUMO_destroyInstance(&fumo);
    create();
    // This one call stores the result, removes the package and resume files, clears the path and
    // status, and queues the report session.
    ASSERT_EQ(QXA_FUMO_triggerReportSession(fumo, 200), 0);
    EXPECT_FALSE(fileExists(kPackageFile));
    EXPECT_FALSE(fileExists(QXA_Client_PL_Storage_getFileName(QXA_CLIENT_PL_STORAGE_RESUME)));
    EXPECT_EQ(storedText("updatepkgpath"), "");
    EXPECT_EQ(stored("status"), 0);
    EXPECT_EQ(stored("fwuresultcode"), 200);
    EXPECT_EQ(stored("resultcode"), 200);
    TakenTrigger report = takeTrigger();
    ASSERT_TRUE(report.ok);
    EXPECT_EQ(report.type, static_cast<uint32_t>(TDM_TRG_INIT_DM_CLIENT));
    EXPECT_EQ(report.url, uri("DownloadAndUpdate"));
    EXPECT_EQ(report.alertType, "org.openmobilealliance.dm.firmwareupdate.downloadandupdate");
    EXPECT_EQ(report.resultCode, 200);
    EXPECT_EQ(report.correlator, "corr-du");
    EXPECT_EQ(report.account, kAccount);
    reportSession(QXA_SESSION_TYPE_DM, QXA_SESSION_STATE_STARTED, 0, &report.context);
    // The result 200 becomes State 90 when the report session starts; 10 follows once the session
    // has completed.
    EXPECT_EQ(state(), 90u);
    reportSession(QXA_SESSION_TYPE_DM, QXA_SESSION_STATE_COMPLETE, 0, &report.context);
    EXPECT_EQ(state(), 10u);
    // The finished report clears the session type, correlator and account, so the operation cannot
    // be reported twice. The result code stays readable.
    EXPECT_EQ(stored("sessiontype"), 0);
    EXPECT_EQ(storedText("correlator"), "");
    EXPECT_EQ(storedText("account"), "");
    EXPECT_EQ(stored("resultcode"), 200);
    // Nothing is left to report.
    EXPECT_EQ(QXA_FUMO_SessionController_triggerDMReport(fumo), kQxaStorageFailure);
}

TEST_F(Fumo, NewExecTakesOverARunningDownload) {
    create();
    ASSERT_EQ(exec("Download", "first"), 0);
    TakenTrigger first = takeTrigger();
    reportSession(QXA_SESSION_TYPE_DL, QXA_SESSION_STATE_STARTED, 0, &first.context);
    // 503 serves as a marker: it differs from the 409 that an Exec normally stores, so a reset
    // would show.
    ASSERT_EQ(QXA_FUMO_utl_storeResultCode(fumo, 503), 0);
    ASSERT_EQ(exec("DownloadAndUpdate", "second"), 0);
    EXPECT_EQ(state(), 30u);
    EXPECT_EQ(stored("resultcode"), 503);  // not reset while the download runs on
    EXPECT_EQ(stored("sessiontype"), 3);
    EXPECT_EQ(storedText("correlator"), "second");
    TakenTrigger second = takeTrigger();
    ASSERT_TRUE(second.ok);
    EXPECT_EQ(second.url, uri("DownloadAndUpdate/PkgURL"));
    // Neither session was brought to an end, so both contexts still belong to the test.
    QXA_FUMO_SessionContext_destroy(&first.context);
    QXA_FUMO_SessionContext_destroy(&second.context);
}

TEST_F(Fumo, DownloadOnlyThenUpdateFinishingAtOnce) {
    create();
    ASSERT_EQ(exec("Download", "corr-d"), 0);
    TakenTrigger dl = takeTrigger();
    EXPECT_EQ(dl.url, uri("Download/PkgURL"));
    runDownload(dl, "firmware image");
    // Download stops at 40 and waits for a separate Exec on Update; the agent is not called.
    EXPECT_EQ(state(), 40u);
    EXPECT_EQ(app.count("executeUpdate"), 0);
    TakenTrigger report = takeTrigger();  // reported at once
    ASSERT_TRUE(report.ok);
    EXPECT_EQ(report.url, uri("Download"));
    EXPECT_EQ(report.alertType, "org.openmobilealliance.dm.firmwareupdate.download");
    EXPECT_EQ(report.resultCode, 200);
    EXPECT_EQ(report.correlator, "corr-d");
    reportSession(QXA_SESSION_TYPE_DM, QXA_SESSION_STATE_STARTED, 0, &report.context);
    // The start of the report leaves 40 as it is. Only its completion moves the State on to 50,
    // from where Update is allowed.
    EXPECT_EQ(state(), 40u);
    reportSession(QXA_SESSION_TYPE_DM, QXA_SESSION_STATE_COMPLETE, 0, &report.context);
    EXPECT_EQ(state(), 50u);

    // A later session's Exec on Update; the agent finishes during the call with 200.
    app.executeAnswer = 1;
    app.executeResult = 200;
    ASSERT_EQ(exec("Update", "corr-u"), 0);
    EXPECT_EQ(app.stateAtExecute, 60u);
    EXPECT_EQ(app.executedPackage, "firmware image");
    EXPECT_EQ(stored("resultcode"), 200);
    EXPECT_EQ(stored("fwuresultcode"), 200);
    report = takeTrigger();
    ASSERT_TRUE(report.ok);
    EXPECT_EQ(report.url, uri("Update"));
    EXPECT_EQ(report.alertType, "org.openmobilealliance.dm.firmwareupdate.update");
    EXPECT_EQ(report.resultCode, 200);
    EXPECT_EQ(report.correlator, "corr-u");
    reportSession(QXA_SESSION_TYPE_DM, QXA_SESSION_STATE_STARTED, 0, &report.context);
    EXPECT_EQ(state(), 90u);
    reportSession(QXA_SESSION_TYPE_DM, QXA_SESSION_STATE_COMPLETE, 0, &report.context);
    EXPECT_EQ(state(), 10u);
}

TEST_F(Fumo, FailedUpdateReportsItsOwnCode) {
    create();
    storePackage("pkg");
    app.executeAnswer = 1;
    app.executeResult = 410;
    ASSERT_EQ(exec("Update"), 0);
    TakenTrigger report = takeTrigger();
    ASSERT_TRUE(report.ok);
    EXPECT_EQ(report.resultCode, 410);
    reportSession(QXA_SESSION_TYPE_DM, QXA_SESSION_STATE_STARTED, 0, &report.context);
    // A failed update gives 70 at this point, where a successful one gives 90.
    EXPECT_EQ(state(), 70u);
    // The report session fails: the stored values stay for another report.
    reportSession(QXA_SESSION_TYPE_DM, QXA_SESSION_STATE_ABORTED, kQxaTransportFatal,
                  &report.context);
    // The session type is still stored because an aborted report session does not clear it; this
    // is what lets the next line queue the report again.
    EXPECT_EQ(stored("sessiontype"), 1);
    ASSERT_EQ(QXA_FUMO_SessionController_triggerDMReport(fumo), 0);
    report = takeTrigger();
    EXPECT_EQ(report.resultCode, 410);
    QXA_FUMO_SessionContext_destroy(&report.context);
}

TEST_F(Fumo, ReportCodesAndSource) {
    create();
    // Session type 2 makes the Download node the source of the report. It is stored directly, as
    // no download has to run for this test.
    ASSERT_EQ(QXA_PersistentData_writeInt(fumo->persistentData, "sessiontype", 2), 0);
    ASSERT_EQ(QXA_PersistentData_writeString(fumo->persistentData, "correlator", ""), 0);
    ASSERT_EQ(QXA_PersistentData_writeString(fumo->persistentData, "account", ""), 0);
    struct Case {
        int32_t code;
        bool extended;
        bool rootAsSource;
        int32_t reported;
        std::string source;
    } cases[] = {
        {300, false, false, 409, uri("Download")},
        {300, true, false, 300, uri("Download")},
        {250, false, true, 250, kFumoRoot},
        {599, false, false, 599, uri("Download")},
    };
    // Code 300 is sent as 409 unless extended codes are switched on, while 250 and 599 go out
    // unchanged either way shown here. With the root flag set, the source is the object's root
    // instead of the operation's node.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        ASSERT_EQ(QXA_Config_setIBool("use_extended_fumo_status_codes", c.extended ? 1 : 0), 0);
        ASSERT_EQ(QXA_FUMO_setIsReportLocUriRoot(fumo, c.rootAsSource ? 1 : 0), 0);
        ASSERT_EQ(QXA_FUMO_UA_completeUpdate(fumo, c.code), 0);
        TakenTrigger report = takeTrigger();
        ASSERT_TRUE(report.ok);
        EXPECT_EQ(report.resultCode, c.reported);
        EXPECT_EQ(report.url, c.source);
        EXPECT_FALSE(report.hasCorrelator);  // empty values are sent as none
        EXPECT_FALSE(report.hasAccount);
        // The context is dropped without a completed report session, so the stored session type
        // survives for the next case.
        QXA_FUMO_SessionContext_destroy(&report.context);
    }
}

TEST_F(Fumo, DownloadAbortsKeepTheFirstResult) {
    create();
    ASSERT_EQ(exec("DownloadAndUpdate"), 0);
    TakenTrigger dl = takeTrigger();
    reportSession(QXA_SESSION_TYPE_DL, QXA_SESSION_STATE_STARTED, 0, &dl.context);
    // The first abort consumes its context, so a second one of the same operation is needed to
    // report another abort.
    QXA_SessionContext *again = QXA_FUMO_SessionContext_create(fumo, 3);
    reportSession(QXA_SESSION_TYPE_DL, QXA_SESSION_STATE_ABORTED, kQxaCancelled, &dl.context);
    EXPECT_EQ(dl.context, nullptr);
    EXPECT_EQ(state(), 20u);
    EXPECT_EQ(stored("resultcode"), 401);
    reportSession(QXA_SESSION_TYPE_DL, QXA_SESSION_STATE_ABORTED, kQxaTransportFatal, &again);
    // A transport failure during a download would store 411. The first abort has already moved the
    // State from 30 to 20, so the 401 stands.
    EXPECT_EQ(stored("resultcode"), 401);
}

TEST_F(Fumo, DownloadErrorsToResultCodes) {
    create();
    struct Case {
        int16_t error;
        int64_t code;
    } cases[] = {{kQxaCommNonFatalFirst, 401}, {kQxaCommNonFatalLast, 401},
                 {kQxaTransportFatal, 411},    {kQxaBadRedirect, 411},
                 {kQxaCancelled, 401},         {kQxaBadDescriptor, 405},
                 {kQxaNoMemory, 400}};
    for (const Case &c : cases) {
        // Each case has to start from 30, since an abort leaves the downloading state and a later
        // one keeps the result already stored.
        setState(30);
        QXA_FUMO_DLSessionHandler_onAborted(fumo, c.error);
        EXPECT_EQ(stored("resultcode"), c.code) << std::hex << c.error;
    }
}

TEST_F(Fumo, ChunkInTheWrongStateFailsTheDownload) {
    create();
    ASSERT_EQ(exec("DownloadAndUpdate"), 0);
    TakenTrigger dl = takeTrigger();
    // Chunks are accepted while the State is 30. At 40 the chunk is refused, and the download is
    // marked failed with State 20 and result 400.
    setState(40);  // not downloading
    const uint8_t bytes[] = {1, 2, 3};
    EXPECT_EQ(dl.dl.writeChunk(0, bytes, 3, dl.context), kQxaNoCallback);
    EXPECT_EQ(state(), 20u);
    EXPECT_EQ(stored("resultcode"), 400);
    // A chunk the package file refuses while downloading.
    setState(30);
    // A directory under the package's name makes opening the file fail, so this time the State is
    // right and the storage is at fault.
    ASSERT_EQ(mkdir(kPackageFile, 0700), 0);
    EXPECT_NE(dl.dl.writeChunk(0, bytes, 3, dl.context), 0);
    EXPECT_EQ(state(), 20u);
    EXPECT_EQ(stored("resultcode"), 400);
    ASSERT_EQ(rmdir(kPackageFile), 0);
    // A refused chunk does not release the context; that is left to the end of the session or, as
    // here, to the test.
    QXA_FUMO_SessionContext_destroy(&dl.context);
}

TEST_F(Fumo, CallbacksOfForeignContexts) {
    create();
    QXA_SessionContext *foreign = QXA_createSessionContext("someone_else", nullptr);
    const uint8_t bytes[] = {1};
    char *path = nullptr;
    EXPECT_EQ(QXA_FUMO_DLSessionHandler_writeChunk(nullptr, 0, bytes, 1, foreign, nullptr),
              kQxaNoCallback);
    EXPECT_EQ(QXA_FUMO_DLSessionHandler_getFilePath(nullptr, foreign, &path), kQxaNoCallback);
    EXPECT_EQ(QXA_FUMO_isSessionInitiator(foreign), 0);
    // A name with the prefix but no record.
    QXA_SessionContext *bare = QXA_createSessionContext("QXA_FUMO_./FwUpdate/FwPkg", nullptr);
    // The initiator check looks at the name alone. Finding the instance also needs the record, so
    // a context can pass the first and still give no instance.
    EXPECT_EQ(QXA_FUMO_isSessionInitiator(bare), 1);
    EXPECT_EQ(QXA_FUMO_getInstanceFromSessionContext(bare), nullptr);
    EXPECT_EQ(QXA_FUMO_DLSessionHandler_writeChunk(nullptr, 0, bytes, 1, bare, nullptr),
              kQxaNoCallback);
    // The name of one root with the record of an instance of another.
    auto *record = static_cast<QXA_FUMO_SessionData *>(QXA_PL_malloc(sizeof(QXA_FUMO_SessionData)));
    record->sessionType = 3;
    record->instance = fumo;
    // The name starts with this instance's own initiator name and has one more character, so a
    // comparison by prefix would wrongly take it for a match.
    QXA_SessionContext *mixed = QXA_createSessionContext("QXA_FUMO_./FwUpdate/FwPkgX", record);
    QXA_FUMO_SessionData *seen = nullptr;
    // Preset to a real instance so that the null seen below must have been written by the call.
    QXA_FUMO_Instance *instance = fumo;
    // The mismatch is not an error: the call returns 0 and gives the record, so that it can still
    // be released, but no instance.
    EXPECT_EQ(QXA_FUMO_SessionContext_deconstruct(mixed, &seen, &instance), 0);
    EXPECT_EQ(seen, record);
    EXPECT_EQ(instance, nullptr);
    // Its reports are ignored.
    setState(30);
    reportSession(QXA_SESSION_TYPE_DL, QXA_SESSION_STATE_STARTED, 0, &mixed);
    EXPECT_EQ(state(), 30u);
    // This context carries a record and is released by the object's own function; the two without
    // one go through the plain QXA_destroySessionContext.
    QXA_FUMO_SessionContext_destroy(&mixed);
    QXA_destroySessionContext(&bare);
    QXA_destroySessionContext(&foreign);
    // Another initiator's DM session leaves everything as it was.
    QXA_SessionContext *other = QXA_createSessionContext("app", nullptr);
    reportSession(QXA_SESSION_TYPE_DM, QXA_SESSION_STATE_COMPLETE, 0, &other);
    EXPECT_EQ(state(), 30u);
}

TEST_F(Fumo, FilePathNamesThePackage) {
    create();
    QXA_SessionContext *context = QXA_FUMO_SessionContext_create(fumo, 3);
    QXA_DownloadDescriptor dd{};
    char *path = nullptr;
    ASSERT_EQ(QXA_FUMO_DLSessionHandler_getFilePath(&dd, context, &path), 0);
    // Without a name in the descriptor the path is the instance's own root string, and with one it
    // is the descriptor's string. Both are borrowed pointers, not copies, so the caller must not
    // free them.
    EXPECT_EQ(path, fumo->rootUri);
    char name[] = "fw.bin";
    // The field numbers start at 1 while the array starts at 0, hence the subtraction.
    dd.fields[E_QXA_DDField_name - 1] = name;
    ASSERT_EQ(QXA_FUMO_DLSessionHandler_getFilePath(&dd, context, &path), 0);
    EXPECT_EQ(path, name);
    // A missing descriptor is accepted for a valid context: the call succeeds with a null path.
    ASSERT_EQ(QXA_FUMO_DLSessionHandler_getFilePath(nullptr, context, &path), 0);
    EXPECT_EQ(path, nullptr);
    QXA_FUMO_SessionContext_destroy(&context);
}

TEST_F(Fumo, ResumeAsksAgainOnlyWhenSetTo) {
    create();
    EXPECT_NE(QXA_FUMO_resumeDLSession(fumo), 0);  // nothing stored
    ASSERT_EQ(QXA_PersistentData_writeInt(fumo->persistentData, "sessiontype", 1), 0);
    // Type 1 is an Update, which has no download to take up again, so the resume is refused.
    EXPECT_EQ(QXA_FUMO_resumeDLSession(fumo), kQxaNoContext);
    ASSERT_EQ(QXA_PersistentData_writeInt(fumo->persistentData, "sessiontype", 3), 0);
    for (int32_t flag : {0, 1}) {
        ASSERT_EQ(QXA_FUMO_setIsConfirmDownloadCalledInResume(fumo, flag), 0);
        ASSERT_EQ(QXA_FUMO_resumeDLSession(fumo), 0);
        TakenTrigger dl = takeTrigger();
        ASSERT_TRUE(dl.ok);
        EXPECT_EQ(dl.url, uri("DownloadAndUpdate/PkgURL"));
        // The flag decides whether the resumed trigger carries a prompt: with 0 the download goes
        // on without asking the user, with 1 it asks again.
        EXPECT_EQ(dl.dl.prompt != nullptr, flag == 1);
        QXA_FUMO_SessionContext_destroy(&dl.context);
    }
}

TEST_F(Fumo, ClientInitiatedSession) {
    create();
    const uint8_t data[] = {'h', 'i'};
    struct Case {
        int32_t mode;
        bool hasType;
        const char *type;
    } cases[] = {
        {0, true, "org.openmobilealliance.dm.firmwareupdate.userrequest"},
        {1, true, "org.openmobilealliance.dm.firmwareupdate.devicerequest"},
        {7, false, ""},
    };
    // Modes 0 and 1 choose the alert type for a user or a device request. An unknown mode such as
    // 7 still opens the session, just without an alert type.
    for (const Case &c : cases) {
        ASSERT_EQ(QXA_FUMO_triggerSession(fumo, data, 2, c.mode), 0);
        TakenTrigger t = takeTrigger();
        ASSERT_TRUE(t.ok);
        EXPECT_EQ(t.hasAlertType, c.hasType);
        EXPECT_EQ(t.alertType, c.type);
        EXPECT_EQ(t.account, kAccount);
        // A client session in which the object did nothing ends in idle; one with an action
        // leaves the State to that action.
        setState(50);
        if (c.mode == 1) {
            // Actions are kept under the instance's address as the key, so the completion handler
            // finds this one as if the object had done something in the session.
            ASSERT_EQ(QXA_addSessionAction(reinterpret_cast<uintptr_t>(fumo), 8), 0);
        }
        reportSession(QXA_SESSION_TYPE_DM, QXA_SESSION_STATE_STARTED, 0, &t.context);
        EXPECT_EQ(state(), 50u);
        reportSession(QXA_SESSION_TYPE_DM, QXA_SESSION_STATE_COMPLETE, 0, &t.context);
        // The State was set to 50 beforehand, so both outcomes are visible: with the action it
        // stays at 50, without one it falls to 10.
        EXPECT_EQ(state(), c.mode == 1 ? 50u : 10u);
    }
}

TEST_F(Fumo, ResultMaps) {
    struct Case {
        uint32_t code;
        uint32_t update;
        uint32_t download;
    } cases[] = {{200, 90, 40}, {400, 70, 10}, {401, 10, 10}, {404, 70, 10}, {406, 10, 20},
                 {409, 70, 10}, {411, 10, 20}, {450, 70, 10}, {500, 10, 20}, {502, 80, 80},
                 {503, 10, 20}, {560, 10, 20}, {300, 10, 10}};
    for (const Case &c : cases) {
        // The two maps differ for the same code: 200 leads to 90 after an update but to 40 after a
        // download, and 406 to 10 and 20. 502 gives 80 in both, and a code outside the known
        // ranges, such as 300, gives 10.
        EXPECT_EQ(QXA_FUMO_utl_resultToState(c.code), c.update) << c.code;
        EXPECT_EQ(QXA_FUMO_utl_DlResultToState(c.code), c.download) << c.code;
    }
}

}  // namespace
