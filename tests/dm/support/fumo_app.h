// The application side of the firmware-update object in tests: recording callbacks (confirm
// download, confirm update, execute update; the last one plays the update agent by reading the
// package file it is handed), the management tree with a FUMO subtree, and the pieces a unit test
// needs to play the engine's part: taking the triggers the object queued and reporting session
// starts and ends to the session-state observers as the engine does.
//
// Linked by the firmware-update tests (tests/dm/sdk/source/mo/fumo/, tests/dm/e2e/fumo_*).
// Names other tests rely on: tavi::test::dm::FumoApp, fumoTreeText, kFumoRoot, TakenTrigger,
// takeTrigger, reportSession.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dm/sdk/source/engine/core/qxa_trigger.h"
#include "dm/sdk/source/mo/fumo/fumo.h"
#include "tests/dm/support/tree_text.h"

namespace tavi::test::dm {

inline constexpr char kFumoRoot[] = "./FwUpdate/FwPkg";

// The tree-file text of a tree holding the FUMO subtree at root (PkgName, PkgVersion, State 10,
// Update/PkgData, Download/PkgURL, DownloadAndUpdate/PkgURL; the Download node left out with
// withDownload false) beside extra, a text of further top-level nodes. The root is two levels
// below "." ("./A/B").
std::string fumoTreeText(const char *root = kFumoRoot, bool withDownload = true,
                         const std::string &extra = std::string());
// The FUMO subtree's own node text (the node named by the root's first level), and a tree-file
// text with that subtree added as the last child of ".".
std::string fumoSubtreeText(const char *root = kFumoRoot, bool withDownload = true);
std::string withFumoSubtree(const std::string &treeText, const char *root = kFumoRoot);

// Loading a tree-file text as the engine's tree: loadTreeText (tree_text.h).

// Recording callbacks of one instance. Each call is appended to calls by name.
class FumoApp {
  public:
    int32_t confirmDownloadAnswer = 1;
    int32_t confirmUpdateAnswer = 1;
    bool withConfirmUpdate = true;
    // executeUpdateCB: non-zero answers "finished during the call" with executeResult.
    int32_t executeAnswer = 0;
    int32_t executeResult = 200;

    std::vector<std::string> calls;
    std::string executedPath;     // what executeUpdateCB was handed
    std::string executedPackage;  // the package file's bytes at that moment
    uint32_t descriptorSize = 0;  // the descriptor's size field at confirmDownloadCB
    uint32_t stateAtExecute = 0;  // the State leaf when executeUpdateCB ran

    QXA_FUMO_Callbacks callbacks() const;
    int count(const std::string &name) const;
};

// The head of the engine's trigger queue, taken off it. The session context now belongs to the
// caller (hand it to reportSession, which frees it with the end report).
struct TakenTrigger {
    bool ok = false;
    uint32_t type = 0;
    std::string url;
    std::string alertType;
    std::string correlator;
    std::string account;
    bool hasCorrelator = false;
    bool hasAccount = false;
    bool hasAlertType = false;
    int32_t resultCode = 0;
    QXA_SessionContext *context = nullptr;
    QXA_DLTriggerCallbacks dl{};
};
TakenTrigger takeTrigger();
// Number of queued triggers.
uint32_t queuedTriggers();

// Reports a session state to the observers as the engine does (the notifier frees the context
// and clears *context on an end report).
void reportSession(int32_t sessionType, int32_t sessionState, int16_t lastError,
                   QXA_SessionContext **context);

// A file's bytes ("" when missing) and writing one.
std::string fileBytes(const std::string &path);
bool fileExists(const std::string &path);

}  // namespace tavi::test::dm
