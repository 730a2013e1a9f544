// The firmware-update test application (fumo_app.h): recording FUMO callbacks, the FUMO tree
// text, and the engine's part in a session (taking queued triggers, reporting session states).
#include "tests/dm/support/fumo_app.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "dm/sdk/source/engine/core/qxa_core.h"
#include "dm/sdk/source/engine/core/qxa_scheduler.h"
#include "dm/sdk/source/engine/core/qxa_session.h"
#include "dm/sdk/source/engine/tdm/tree/tree.h"

namespace tavi::test::dm {

namespace {

// appData is cast unchecked here and in the two callbacks below, so the instance must be
// registered with a FumoApp that is still alive when they run.
int32_t onConfirmDownload(QXA_DownloadDescriptor *descriptor, QXA_FUMO_Instance *, void *appData) {
    auto *app = static_cast<FumoApp *>(appData);
    app->calls.push_back("confirmDownload");
    app->descriptorSize = descriptor != nullptr ? descriptor->size : 0;
    return app->confirmDownloadAnswer;
}

int32_t onConfirmUpdate(QXA_FUMO_Instance *, void *appData) {
    auto *app = static_cast<FumoApp *>(appData);
    app->calls.push_back("confirmUpdate");
    return app->confirmUpdateAnswer;
}

// Plays the update agent: takes the package file it is handed.
int32_t onExecuteUpdate(const char *packagePath, QXA_FUMO_Instance *instance, void *appData,
                        int32_t *resultCode) {
    auto *app = static_cast<FumoApp *>(appData);
    app->calls.push_back("executeUpdate");
    app->executedPath = packagePath != nullptr ? packagePath : "";
    // Read during the call, so a test can still compare the bytes if the package file is gone
    // afterwards.
    app->executedPackage = fileBytes(app->executedPath);
    app->stateAtExecute = QXA_FUMO_getState(instance);
    // With executeAnswer 0 the caller's resultCode is left untouched; a non-zero answer stores
    // executeResult there first.
    if (app->executeAnswer != 0) *resultCode = app->executeResult;
    return app->executeAnswer;
}

// Null and empty strings both come back as "", so present keeps the difference.
std::string text(const char *value, bool *present) {
    *present = value != nullptr;
    return value != nullptr ? value : "";
}

}  // namespace

std::string fumoSubtreeText(const char *root, bool withDownload) {
    // root is "./A/B".
    const std::string path(root);
    // The search starts at 2 to pass over "./". For "./FwUpdate/FwPkg" it finds the slash at 10,
    // so top is the 8 characters "FwUpdate" and name is "FwPkg". The root needs this second slash:
    // without it name would become the whole path.
    const size_t first = path.find('/', 2);
    const std::string top = path.substr(2, first - 2);
    const std::string name = path.substr(first + 1);
    std::string children = leaf("PkgName", "firmware") + leaf("PkgVersion", "2.0.1") +
                           leaf("State", "10", "int") + node("Update", leaf("PkgData", "", "bin")) +
                           node("DownloadAndUpdate", leaf("PkgURL", ""));
    if (withDownload) children += node("Download", leaf("PkgURL", ""));
    return node(top, node(name, children));
}

std::string fumoTreeText(const char *root, bool withDownload, const std::string &extra) {
    return treeFileText(fumoSubtreeText(root, withDownload) + extra);
}

std::string withFumoSubtree(const std::string &treeText, const char *root) {
    // The last closing tag is taken as the root node's, so the insertion becomes its last child;
    // text without one is returned unchanged.
    const size_t at = treeText.rfind("</node>");
    if (at == std::string::npos) return treeText;
    std::string text = treeText;
    text.insert(at, fumoSubtreeText(root, true));
    return text;
}

QXA_FUMO_Callbacks FumoApp::callbacks() const {
    return {onConfirmDownload, withConfirmUpdate ? onConfirmUpdate : nullptr, onExecuteUpdate};
}

int FumoApp::count(const std::string &name) const {
    return static_cast<int>(std::count(calls.begin(), calls.end(), name));
}

uint32_t queuedTriggers() {
    QXA_MQ_Scheduler *scheduler = QXA_CORE_Context_getScheduler();
    return scheduler != nullptr ? QXA_MQ_Scheduler_TriggerCount(scheduler) : 0;
}

TakenTrigger takeTrigger() {
    TakenTrigger taken;
    QXA_MQ_Scheduler *scheduler = QXA_CORE_Context_getScheduler();
    if (scheduler == nullptr) return taken;
    QXA_MQ_QueuedTrigger *item = QXA_MQ_TrgQueue_dequeue(scheduler->triggers, QXA_MQ_THRESHOLD_ALL);
    // ok is still false here, as it is without a scheduler, so callers must check it before using
    // the other fields.
    if (item == nullptr) return taken;
    taken.ok = true;
    const TRG_Data *r = item->record;
    taken.type = r->type;
    bool present = false;
    taken.url = text(r->url, &present);
    taken.alertType = text(r->alertType, &taken.hasAlertType);
    taken.correlator = text(r->correlator, &taken.hasCorrelator);
    taken.account = text(r->account, &taken.hasAccount);
    taken.resultCode = r->errorCode;
    // A download trigger queues a wrapper holding the session context and a callback table; other
    // types queue the session context itself. Both parts are copied out before the wrapper is
    // freed.
    if (r->type == TDM_TRG_INIT_DL) {
        auto *context = static_cast<QXA_TriggerContext *>(item->context);
        taken.context = context->sessionContext;
        taken.dl = *static_cast<QXA_DLTriggerCallbacks *>(context->specific);
        QXA_TriggerContext_free(r->type, context);
    } else {
        taken.context = static_cast<QXA_SessionContext *>(item->context);
    }
    QXA_MQ_TrgQueue_destroyTrigger(item);
    return taken;
}

void reportSession(int32_t sessionType, int32_t sessionState, int16_t lastError,
                   QXA_SessionContext **context) {
    QXA_CORE_SSCNotifier *notifier = QXA_CORE_Context_getNotifier();
    // The notifier works on this local wrapper, and its context pointer is copied back afterwards.
    // That is how the caller's pointer gets cleared when an end report frees the context.
    QXA_SessionStateWrapper wrapper{*context, notifier};
    QXA_CORE_SSCNotifier_notify(notifier, sessionType, sessionState, lastError, 0, &wrapper);
    *context = wrapper.sessionContext;
}

// A file that cannot be opened gives "", just like an empty one; fileExists tells a missing file
// from an empty one.
std::string fileBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "";
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool fileExists(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace tavi::test::dm
