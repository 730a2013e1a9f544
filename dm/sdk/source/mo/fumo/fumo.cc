/*
 * The firmware-update management object (fumo.h): creation and release of an instance, its node
 * handlers on the subtree (Exec on Update, Download, DownloadAndUpdate; the PkgData write), the
 * update package file, the update-agent step, the public calls and the result-to-State maps. The
 * sessions it starts and their handlers are fumo_session.cc's.
 */
#include "dm/sdk/source/mo/fumo/fumo.h"

#include <string.h>

#include "dm/sdk/source/engine/core/config.h"
#include "dm/sdk/source/engine/core/qxa_api.h"
#include "dm/sdk/source/engine/core/qxa_mmi.h"
#include "dm/sdk/source/engine/core/qxa_tree.h"
#include "dm/sdk/source/mo/fumo/fumo_session.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/pkg/util/text.h"
#include "dm/sdk/source/platform/qxa_client_pl_storage.h"
#include "dm/sdk/source/platform/qxa_pl.h"
#include "dm/sdk/source/platform/qxa_pl_log.h"

namespace {

// Connects a firmware-update subtree of the management tree to an update package file and to the
// application's update callbacks. An Exec or a PkgData write enters through the handlers bound to
// the instance, is checked against State, stores what the later report needs, and then starts a
// download or hands the package to the agent. State lives in the tree, while result, status,
// correlator, account and package path live in the persistent values. Creation reads the stored
// path before the handlers go live, and an update needs a stored, non-empty package first.
constexpr int32_t kLog = E_QXA_COMPONENT_FUMO;

constexpr char kNodeState[] = "State";
constexpr char kNodePkgName[] = "PkgName";
constexpr char kNodePkgVersion[] = "PkgVersion";
constexpr char kNodeUpdate[] = "Update";
constexpr char kNodeDownload[] = "Download";
constexpr char kNodeDownloadAndUpdate[] = "DownloadAndUpdate";
constexpr char kLeafPkgData[] = "PkgData";

// The synchronous-Exec form of status 200: the session engine answers 200 instead of 202.
constexpr uint16_t kExecDone200 = 0x3000 + 200;
// The result code stored when a download starts: nothing is known yet.
constexpr uint32_t kResultUndefined = 409;
constexpr uint32_t kResultSuccess = 200;

// ---- Persistent values ----------------------------------------------------------------------

uint16_t writeInt(QXA_FUMO_Instance *instance, const char *name, uint32_t value) {
    // The persistent handle is opened per root URI at creation, so instances on different roots do
    // not share values under the same name.
    return QXA_PersistentData_writeInt(instance->persistentData, name, value);
}

// A null or empty text empties the value.
uint16_t writeString(QXA_FUMO_Instance *instance, const char *name, const char *value) {
    return QXA_PersistentData_writeString(instance->persistentData, name,
                                          value != nullptr ? value : "");
}

uint16_t readInt(QXA_FUMO_Instance *instance, const char *name, uint32_t *value) {
    return QXA_PersistentData_readInt(instance->persistentData, name, value);
}

// The operation's session type, correlator and account: what its report needs. A value the
// registry refuses (a correlator with a line feed) fails the operation, so that the server does
// not get a 202 for an operation whose report cannot be sent.
uint16_t storeReportData(QXA_FUMO_Instance *instance, int32_t type, const char *correlator) {
    uint16_t r = writeInt(instance, QXA_FUMO_VALUE_SESSION_TYPE, static_cast<uint32_t>(type));
    if (r == QXA_ERR_OK) r = writeString(instance, QXA_FUMO_VALUE_CORRELATOR, correlator);
    // The account is taken at the moment of the Exec and kept, so that the report does not depend
    // on which account is current later. The three writes stop at the first error, which leaves
    // the values after it as they were.
    if (r == QXA_ERR_OK) r = writeString(instance, QXA_FUMO_VALUE_ACCOUNT, QXA_getCurrentAccount());
    if (r != QXA_ERR_OK) {
        QXA_LOG_ERROR(kLog, "Cannot store the FUMO report data (result=0x%x)\n", r);
    }
    return r;
}

// ---- Instance -------------------------------------------------------------------------------

uint32_t getState(const QXA_FUMO_Instance *instance) {
    // Zero also stands for a State that could not be read, see QXA_FUMO_Tree_getState. Callers
    // that compare with a particular state therefore treat an unreadable node as not being in that
    // state.
    return QXA_FUMO_Tree_getState(instance->rootUri);
}

// Also releases a half-built instance: creation zeroes the record before filling it, so members
// not yet set are null here. It does not touch the node handlers, which is why a failed creation
// unregisters them before calling this.
void freeInstance(QXA_FUMO_Instance *instance) {
    if (instance == nullptr) return;
    QXA_PersistentData_term(&instance->persistentData);
    QXA_PL_free(instance->rootUri);
    QXA_PL_free(instance->updatePkgPath);
    QXA_PL_free(instance);
}

// The root without one trailing '/', or null for an empty root or one too long.
char *copyRoot(const char *rootUri) {
    if (rootUri == nullptr) return nullptr;
    size_t length = strlen(rootUri);
    // One slash is dropped because the node URIs are joined with "/" later. "./FUMO/" has 7
    // characters, becomes length 6 and takes 7 bytes with its terminator. A lone "/" becomes
    // length 0 and is refused. The limit is tested after the cut, so a root of exactly the maximum
    // length plus a slash is accepted.
    if (length > 0 && rootUri[length - 1] == '/') --length;
    if (length == 0 || length > QXA_FUMO_MAX_ROOT_LENGTH) {
        QXA_LOG_ERROR(kLog, "QXA_FUMO_createInstance: unusable root URI (%u characters)\n",
                      static_cast<unsigned>(length));
        return nullptr;
    }
    char *copy = static_cast<char *>(QXA_PL_malloc(length + 1));
    if (copy == nullptr) return nullptr;
    memcpy(copy, rootUri, length);
    copy[length] = '\0';
    return copy;
}

uint16_t onExecUpdate(void *context, const uint8_t *data, uint32_t size, const char *correlator);
uint16_t onExecDownload(void *context, const uint8_t *data, uint32_t size, const char *correlator);
uint16_t onExecDownloadAndUpdate(void *context, const uint8_t *data, uint32_t size,
                                 const char *correlator);
uint16_t onWritePkgData(void *context, uint32_t offset, const uint8_t *data, uint32_t length,
                        uint32_t totalSize);

// One node handler of the instance: an external-storage write callback or an Exec handler.
struct NodeHandler {
    // An entry sets either exec or write and leaves the other null. bindHandler picks the kind of
    // registration by testing write, so an entry with both set would lose its exec.
    const char *node;
    const char *leaf;  // null for the node itself
    QXA_Tree_ExecuteFunc exec;
    QXA_Tree_WriteExternalCB write;
};

// The position in this table is the bit number in the registered mask of registerNodes and
// unregisterNodes. The mask has 32 bits, which bounds the length of the table.
constexpr NodeHandler kHandlers[] = {
    {kNodeUpdate, kLeafPkgData, nullptr, onWritePkgData},
    {kNodeUpdate, nullptr, onExecUpdate, nullptr},
    {kNodeDownload, nullptr, onExecDownload, nullptr},
    {kNodeDownloadAndUpdate, nullptr, onExecDownloadAndUpdate, nullptr},
};
constexpr size_t kHandlerCount = sizeof kHandlers / sizeof kHandlers[0];

// Returns an allocated text that the caller frees, or null. With root "./FUMO", the first entry
// gives "./FUMO/Update/PkgData" and the second "./FUMO/Update".
char *handlerUri(const char *root, const NodeHandler &handler) {
    return handler.leaf != nullptr ? QXA_FUMO_utl_getSubNodeURI(root, handler.node, handler.leaf)
                                   : QXA_FUMO_utl_getNodeURI(root, handler.node);
}

// Registers (or, with clear, unregisters) one handler.
uint16_t bindHandler(QXA_FUMO_Instance *instance, const NodeHandler &handler, bool clear) {
    // The URI is built again for clearing rather than remembered, so rootUri must still be intact
    // when handlers are unregistered. Clearing passes null for both function and context through
    // the same registration call.
    char *uri = handlerUri(instance->rootUri, handler);
    if (uri == nullptr) return QXA_ERR_NO_MEMORY;
    uint16_t r;
    if (handler.write != nullptr) {
        r = QXA_Tree_registerExternalStorage(uri, nullptr, clear ? nullptr : handler.write,
                                             clear ? nullptr : instance);
    } else {
        r = QXA_Tree_registerExecute(uri, clear ? nullptr : handler.exec,
                                     clear ? nullptr : instance);
    }
    QXA_PL_free(uri);
    return r;
}

// Unregisters the handlers whose bit is set in registered: none of them may go on naming an
// instance that is about to be freed.
void unregisterNodes(QXA_FUMO_Instance *instance, uint32_t registered) {
    // Results are ignored because this runs while a creation is already failing, and one handler
    // that cannot be cleared must not keep the others from being tried.
    for (size_t i = 0; i < kHandlerCount; ++i) {
        if ((registered & (1u << i)) != 0) bindHandler(instance, kHandlers[i], true);
    }
}

// Registers the node handlers; a node missing from the tree is skipped. *registered receives a
// bit per registered handler, also on failure.
uint16_t registerNodes(QXA_FUMO_Instance *instance, uint32_t *registered) {
    *registered = 0;
    if (!QXA_Tree_nodeExists(instance->rootUri)) {
        QXA_LOG_ERROR(kLog, "registerNodes: FUMO root is missing (%s)\n", instance->rootUri);
        return QXA_ERR_NODE_MISSING;
    }
    for (size_t i = 0; i < kHandlerCount; ++i) {
        uint16_t r = bindHandler(instance, kHandlers[i], false);
        // A management object need not have every operation node. If Download is missing, bit 2
        // stays clear and the mask ends as 1 + 2 + 8 = 11, so a later rollback leaves that URI
        // alone. Any other error ends the loop with the mask naming what has been bound so far.
        if (r == QXA_ERR_NODE_MISSING) continue;
        if (r != QXA_ERR_OK) return r;
        *registered |= 1u << i;
    }
    return QXA_ERR_OK;
}

// The held path is replaced only after a successful read, so an error leaves it in place. An empty
// stored value reads as null and clears the held path. The instance owns the new text.
uint16_t readPackagePath(QXA_FUMO_Instance *instance) {
    char *path = nullptr;
    uint16_t r = QXA_FUMO_utl_getStringFromPersistentData(
        QXA_PersistentData_readString, QXA_FUMO_VALUE_PKG_PATH, instance->persistentData, &path);
    if (r == QXA_ERR_OK) {
        QXA_PL_free(instance->updatePkgPath);
        instance->updatePkgPath = path;
    }
    return r;
}

// ---- Exec handlers --------------------------------------------------------------------------

uint16_t adjustExecResult(uint16_t result) {
    // Only success is rewritten, so a refusal or storage error reaches the server unchanged. With
    // the setting on, the answer is 0x3000 + 200 = 0x30C8.
    if (result == QXA_ERR_OK && QXA_Config_getIBool("server_202_unsupported") != 0) {
        return kExecDone200;
    }
    return result;
}

uint16_t onExecUpdate(void *context, const uint8_t *, uint32_t, const char *correlator) {
    auto *instance = static_cast<QXA_FUMO_Instance *>(context);
    QXA_LOG_TRACE(kLog, "Got EXEC on \"Update\" node.\n");
    // Cleared so that the operation starting here can trigger a report of its own, whatever an
    // earlier one left in the flag.
    instance->isReportTriggered = 0;
    uint16_t r =
        QXA_addSessionAction(reinterpret_cast<uintptr_t>(instance), QXA_FUMO_ACTION_EXEC_UPDATE);
    if (r != QXA_ERR_OK) return r;
    uint32_t state = getState(instance);
    // A package that arrived by download leaves State at download_complete, one written into the
    // tree at ready_to_update. Both may be installed, so they are folded together for the test
    // below. Only the local copy changes, not the node.
    if (state == E_QXA_FUMO_STATE_download_complete) state = E_QXA_FUMO_STATE_ready_to_update;
    // No update without a package to hand over: a missing or empty file is refused like a
    // wrong state, before anything is stored.
    if (state != E_QXA_FUMO_STATE_ready_to_update) {
        QXA_LOG_WARNING(kLog, "EXEC on \"Update\" refused in state %u\n", state);
        return QXA_ERR_UNEXPECTED_EVENT;
    }
    uint32_t size = 0;
    if (instance->updatePkgPath == nullptr ||
        QXA_Client_PL_Dlpkg_getPkgSize(instance->updatePkgPath, &size) != QXA_ERR_OK || size == 0) {
        QXA_LOG_WARNING(kLog, "EXEC on \"Update\" refused: no update package stored\n");
        return QXA_ERR_UNEXPECTED_EVENT;
    }
    r = storeReportData(instance, E_QXA_FUMO_SESSION_TYPE_update, correlator);
    if (r != QXA_ERR_OK) return r;
    // State moves before the agent is called because executeUpdateCB may finish inside the call
    // and start the report. Written afterwards, update_progressing would land on top of an update
    // that is already over. The Exec answer is the result of this write; a synchronous agent's
    // result code is stored and reported by QXA_FUMO_UA_executeUpdate instead.
    r = QXA_FUMO_Tree_setState(instance->rootUri, E_QXA_FUMO_STATE_update_progressing);
    QXA_FUMO_UA_executeUpdate(instance, 0);
    return adjustExecResult(r);
}

// Before a new download: the state and the stored values start again, unless a download is in
// progress, which the new Exec takes over.
uint16_t resetForDownload(QXA_FUMO_Instance *instance) {
    // An Exec that takes over a running download must not send State back to idle, so nothing is
    // reset here. The caller still overwrites correlator, account and session type with those of
    // the new Exec.
    if (getState(instance) == E_QXA_FUMO_STATE_download_progressing) return QXA_ERR_OK;
    uint16_t r = QXA_FUMO_Tree_setState(instance->rootUri, E_QXA_FUMO_STATE_idle);
    if (r != QXA_ERR_OK) return r;
    // Results of these three writes are not passed on. Correlator and account are written again by
    // storeReportData right after, and an error there does stop the Exec.
    writeString(instance, QXA_FUMO_VALUE_CORRELATOR, nullptr);
    QXA_FUMO_utl_storeResultCode(instance, kResultUndefined);
    writeString(instance, QXA_FUMO_VALUE_ACCOUNT, nullptr);
    return QXA_ERR_OK;
}

// Shared body of both download Execs; type selects the recorded session action and is stored for
// the report. The order matters: the reset empties correlator and account, so storing the report
// data has to follow it, and the download is triggered last, once its report could be sent.
uint16_t execDownload(QXA_FUMO_Instance *instance, const char *correlator, int32_t type) {
    uint16_t r = QXA_addSessionAction(reinterpret_cast<uintptr_t>(instance),
                                      type == E_QXA_FUMO_SESSION_TYPE_download
                                          ? QXA_FUMO_ACTION_EXEC_DOWNLOAD
                                          : QXA_FUMO_ACTION_EXEC_DOWNLOAD_AND_UPDATE);
    instance->isReportTriggered = 0;
    if (r != QXA_ERR_OK) return r;
    r = resetForDownload(instance);
    if (r != QXA_ERR_OK) return r;
    r = storeReportData(instance, type, correlator);
    if (r != QXA_ERR_OK) return r;
    return adjustExecResult(QXA_FUMO_SessionController_triggerDL(instance, type, 0));
}

uint16_t onExecDownload(void *context, const uint8_t *, uint32_t, const char *correlator) {
    QXA_LOG_TRACE(kLog, "Got EXEC on \"Download\" node.\n");
    return execDownload(static_cast<QXA_FUMO_Instance *>(context), correlator,
                        E_QXA_FUMO_SESSION_TYPE_download);
}

uint16_t onExecDownloadAndUpdate(void *context, const uint8_t *, uint32_t, const char *correlator) {
    QXA_LOG_TRACE(kLog, "Got EXEC on \"DownloadAndUpdate\" node.\n");
    return execDownload(static_cast<QXA_FUMO_Instance *>(context), correlator,
                        E_QXA_FUMO_SESSION_TYPE_downloadandupdate);
}

// ---- Package delivered in the tree ------------------------------------------------------------

uint16_t onWritePkgData(void *context, uint32_t offset, const uint8_t *data, uint32_t length,
                        uint32_t totalSize) {
    auto *instance = static_cast<QXA_FUMO_Instance *>(context);
    const uint32_t current = getState(instance);
    QXA_LOG_INFO(kLog, "onWritePkgData curState =%d\n", static_cast<int>(current));
    uint16_t r =
        QXA_addSessionAction(reinterpret_cast<uintptr_t>(instance), QXA_FUMO_ACTION_WRITE_PKGDATA);
    if (r != QXA_ERR_OK) return r;
    // The write carries no package name, so the null lets QXA_FUMO_UpdatePkg_writeChunk name the
    // file after the root URI.
    r = QXA_FUMO_UpdatePkg_writeChunk(instance, offset, data, length, nullptr, nullptr);
    uint32_t next;
    if (r != QXA_ERR_OK) {
        // The offset tells whether earlier data can exist. A failure at offset 0 means nothing was
        // kept, while one at offset 4096 follows 4096 bytes already delivered, hence the state
        // with data.
        next = offset == 0 ? E_QXA_FUMO_STATE_update_failed_no_data
                           : E_QXA_FUMO_STATE_update_failed_with_data;
    } else {
        // The sum is made in 64 bits so that it cannot wrap. Offset 0xFFFFFF00 with length 0x200
        // gives 0x100000100, whereas in 32 bits it would be 0x100 and could match a small
        // totalSize.
        const uint64_t end = static_cast<uint64_t>(offset) + length;
        // The MMI platform layer is the application's and may be absent.
        if (QXA_MMI_PL_updateProgress != nullptr) {
            QXA_MMI_PL_updateProgress(static_cast<uint32_t>(end), totalSize);
        }
        // The package counts as complete when a chunk ends exactly at totalSize. For 10000 bytes
        // in chunks of 4096, 4096 and 1808, the ends are 4096, 8192 and 10000, and the last one
        // gives ready_to_update. The other state makes an Exec on Update be refused.
        next = end == totalSize ? E_QXA_FUMO_STATE_ready_to_update
                                : E_QXA_FUMO_STATE_update_failed_with_data;
    }
    // Setting State also writes the tree to persistent storage, so an unchanged state is skipped.
    // In a delivery of many chunks this spares that write for the ones in the middle.
    if (next != current) {
        const uint16_t written = QXA_FUMO_Tree_setState(instance->rootUri, next);
        // A failed chunk stays the answer: the server must see the package refused.
        if (r == QXA_ERR_OK) r = written;
    }
    return r;
}

// The smallest and largest result code of each band a plain (non-extended) report may carry.
struct CodeBand {
    uint32_t first;
    uint32_t last;
    uint32_t state;
};

// Both ends of a band are inclusive and the first matching band wins, so bands should not overlap.
// A code in no band gives otherwise.
uint32_t lookupBand(const CodeBand *bands, size_t count, uint32_t code, uint32_t otherwise) {
    for (size_t i = 0; i < count; ++i) {
        if (code >= bands[i].first && code <= bands[i].last) return bands[i].state;
    }
    return otherwise;
}

}  // namespace

extern "C" {

// ---- Utilities --------------------------------------------------------------------------------

char *QXA_FUMO_utl_getNodeURI(const char *rootUri, const char *node) {
    // The result is newly allocated and belongs to the caller. Null means a null argument or no
    // memory, and callers in this file answer it as out of memory.
    if (rootUri == nullptr || node == nullptr) return nullptr;
    return QXA_PL_strjoin("/", rootUri, node, nullptr);
}

char *QXA_FUMO_utl_getSubNodeURI(const char *rootUri, const char *node, const char *leaf) {
    if (rootUri == nullptr || node == nullptr || leaf == nullptr) return nullptr;
    return QXA_PL_strjoin("/", rootUri, node, leaf, nullptr);
}

uint16_t QXA_FUMO_utl_getStringFromPersistentData(QXA_FUMO_ReadStringFunc read, const char *name,
                                                  QXA_PersistentData *handle, char **text) {
    QXA_ASSERT(read != nullptr && text != nullptr);
    *text = nullptr;
    uint32_t length = 0;
    // The first read has no buffer and fetches the length, the second fetches the text. A length
    // of 5 gives a buffer of 6 bytes, and the terminator is set at index 5 whether or not the
    // reader wrote one.
    uint16_t r = read(handle, name, nullptr, &length);
    if (r != QXA_ERR_OK || length == 0) return r;
    char *buffer = static_cast<char *>(QXA_PL_malloc(static_cast<size_t>(length) + 1));
    if (buffer == nullptr) return QXA_ERR_NO_MEMORY;
    uint32_t size = length + 1;
    r = read(handle, name, buffer, &size);
    if (r != QXA_ERR_OK) {
        QXA_PL_free(buffer);
        return r;
    }
    buffer[length] = '\0';
    // An empty text is returned as null with success, so callers have one test for "no value". On
    // failure *text is null as well, and otherwise the caller frees it.
    if (buffer[0] == '\0') {
        QXA_PL_free(buffer);
        buffer = nullptr;
    }
    *text = buffer;
    return QXA_ERR_OK;
}

uint16_t QXA_FUMO_utl_storeResultCode(QXA_FUMO_Instance *instance, uint32_t resultCode) {
    uint16_t r = writeInt(instance, QXA_FUMO_VALUE_RESULT, resultCode);
    // The second value is written even if the first write failed, so that as much as possible is
    // stored. The first error is the one returned.
    const uint16_t second = writeInt(instance, QXA_FUMO_VALUE_FWU_RESULT, resultCode);
    return r != QXA_ERR_OK ? r : second;
}

// Maps the outcome of an update. 404 lies in 402 to 405 and gives update_failed_with_data; 406 is
// in no band and gives idle. QXA_FUMO_triggerReportSession decides by this map whether the package
// is deleted, so moving a code between bands also changes what happens to the file.
uint32_t QXA_FUMO_utl_resultToState(uint32_t resultCode) {
    static constexpr CodeBand kBands[] = {
        {200, 200, E_QXA_FUMO_STATE_update_successful_with_data},
        {400, 400, E_QXA_FUMO_STATE_update_failed_with_data},
        {402, 405, E_QXA_FUMO_STATE_update_failed_with_data},
        {408, 410, E_QXA_FUMO_STATE_update_failed_with_data},
        {450, 499, E_QXA_FUMO_STATE_update_failed_with_data},
        {502, 502, E_QXA_FUMO_STATE_update_failed_no_data},
    };
    return lookupBand(kBands, sizeof kBands / sizeof kBands[0], resultCode, E_QXA_FUMO_STATE_idle);
}

// Maps the outcome of a download, with different bands for the same codes. 200 gives
// download_complete rather than a finished update, and 406 gives download_failed where the update
// map gives idle. The two maps agree on 502.
uint32_t QXA_FUMO_utl_DlResultToState(uint32_t resultCode) {
    static constexpr CodeBand kBands[] = {
        {200, 200, E_QXA_FUMO_STATE_download_complete},
        {406, 407, E_QXA_FUMO_STATE_download_failed},
        {411, 412, E_QXA_FUMO_STATE_download_failed},
        {500, 501, E_QXA_FUMO_STATE_download_failed},
        {502, 502, E_QXA_FUMO_STATE_update_failed_no_data},
        {503, 503, E_QXA_FUMO_STATE_download_failed},
        {550, 599, E_QXA_FUMO_STATE_download_failed},
    };
    return lookupBand(kBands, sizeof kBands / sizeof kBands[0], resultCode, E_QXA_FUMO_STATE_idle);
}

// ---- Tree -------------------------------------------------------------------------------------

uint32_t QXA_FUMO_Tree_getState(const char *rootUri) {
    char *uri = QXA_FUMO_utl_getNodeURI(rootUri, kNodeState);
    if (uri == nullptr) return 0;
    uint32_t state = 0;
    // A failed read is answered as 0, so the caller cannot tell it from a node holding 0.
    if (QXA_Tree_getUintValue(uri, &state) != QXA_ERR_OK) state = 0;
    QXA_PL_free(uri);
    return state;
}

uint16_t QXA_FUMO_Tree_setState(const char *rootUri, uint32_t state) {
    QXA_LOG_TRACE(kLog, "Set state, %d\n", static_cast<int>(state));
    char *uri = QXA_FUMO_utl_getNodeURI(rootUri, kNodeState);
    if (uri == nullptr) return QXA_ERR_NO_MEMORY;
    uint16_t r = QXA_Tree_replaceUintValue(uri, state);
    QXA_PL_free(uri);
    // The tree is saved at once so that the state survives a restart in the middle of an update.
    // If the save fails, its error is returned although the node in memory already has the new
    // value.
    if (r == QXA_ERR_OK) r = QXA_Tree_writeToPersistentStorage();
    return r;
}

static uint16_t getLeafString(const char *rootUri, const char *node, char *buffer, uint32_t *size) {
    char *uri = QXA_FUMO_utl_getNodeURI(rootUri, node);
    if (uri == nullptr) return QXA_ERR_NO_MEMORY;
    uint16_t r = QXA_Tree_getStringValue(uri, buffer, size);
    QXA_PL_free(uri);
    return r;
}

uint16_t QXA_FUMO_Tree_getPkgName(const char *rootUri, char *buffer, uint32_t *size) {
    return getLeafString(rootUri, kNodePkgName, buffer, size);
}

uint16_t QXA_FUMO_Tree_getPkgVersion(const char *rootUri, char *buffer, uint32_t *size) {
    return getLeafString(rootUri, kNodePkgVersion, buffer, size);
}

// ---- Update package ---------------------------------------------------------------------------

uint16_t QXA_FUMO_UpdatePkg_writeChunk(QXA_FUMO_Instance *instance, uint32_t offset,
                                       const uint8_t *data, uint32_t length,
                                       const char *packageName, uint32_t *end) {
    QXA_ASSERT(instance != nullptr);
    // Offset 0 starts a new package even when a path is held. A later offset normally continues
    // the held file, but with no path a file is created first. The old path text is freed and set
    // to null before the create call, so that a failed creation leaves no dangling pointer.
    if (offset == 0 || instance->updatePkgPath == nullptr) {
        QXA_PL_free(instance->updatePkgPath);
        instance->updatePkgPath = nullptr;
        const char *name =
            packageName != nullptr && packageName[0] != '\0' ? packageName : instance->rootUri;
        uint16_t r = QXA_Client_PL_Dlpkg_create(name, &instance->updatePkgPath);
        if (r != QXA_ERR_OK) return r;
        // The path is stored before any data is written, so that an instance created after a
        // restart finds the file that the chunks went into.
        r = writeString(instance, QXA_FUMO_VALUE_PKG_PATH, instance->updatePkgPath);
        if (r != QXA_ERR_OK) return r;
        QXA_LOG_VERBOSE(kLog, "starting to download FUMO update pkg to %s\n",
                        instance->updatePkgPath);
    }
    return QXA_Client_PL_Dlpkg_writeChunk(instance->updatePkgPath, offset, data, length, end);
}

uint16_t QXA_FUMO_UpdatePkg_cleanup(QXA_FUMO_Instance *instance) {
    QXA_ASSERT(instance != nullptr);
    // Without a path in memory, the stored one is tried, so a package from an earlier run is found
    // too. If there is still none, nothing is deleted and the result of the read is returned; a
    // second call after a cleanup therefore ends here.
    if (instance->updatePkgPath == nullptr) {
        uint16_t r = readPackagePath(instance);
        if (instance->updatePkgPath == nullptr) return r;
    }
    // The resume data goes together with the package, since a download cannot be continued into a
    // file that has been removed.
    QXA_Client_PL_Storage_delete(QXA_CLIENT_PL_STORAGE_RESUME);
    QXA_Client_PL_Dlpkg_remove(instance->updatePkgPath);
    QXA_PL_free(instance->updatePkgPath);
    instance->updatePkgPath = nullptr;
    return writeString(instance, QXA_FUMO_VALUE_PKG_PATH, nullptr);
}

// ---- Update-agent step ------------------------------------------------------------------------

uint16_t QXA_FUMO_UA_executeUpdate(QXA_FUMO_Instance *instance, int32_t forced) {
    QXA_ASSERT(instance != nullptr && instance->executeUpdateCB != nullptr);
    uint32_t size = 0;
    // Checked here as well as in the Exec handler, because QXA_FUMO_executeFwUpdate arrives
    // without passing that handler.
    if (instance->updatePkgPath == nullptr ||
        QXA_Client_PL_Dlpkg_getPkgSize(instance->updatePkgPath, &size) != QXA_ERR_OK || size == 0) {
        QXA_LOG_ERROR(kLog, "QXA_FUMO_UA_executeUpdate: no update package to hand over\n");
        return QXA_ERR_UNEXPECTED_EVENT;
    }
    // Consent is assumed unless a confirmation callback says otherwise. A non-zero forced skips
    // the question, which is how QXA_FUMO_executeFwUpdate continues after a user was left waiting.
    // An answer of 0 stores the waiting status and keeps the package.
    int32_t answer = 1;
    if (forced == 0) {
        if (instance->confirmUpdateCB != nullptr) {
            answer = instance->confirmUpdateCB(instance, instance->appData);
            QXA_LOG_VERBOSE(kLog, "\t returned confirmUpdateCB (response=%d)\n", answer);
        } else {
            QXA_LOG_VERBOSE(kLog, "\t FORCING userResponse to TRUE)\n");
        }
    }
    const uint32_t status =
        answer != 0 ? QXA_FUMO_UA_STATUS_HANDED_TO_AGENT : QXA_FUMO_UA_STATUS_WAITING_FOR_USER;
    // Stored before the agent is called, since an update may restart the device before the
    // callback returns. The result of this write is what the function returns, even when the agent
    // has run.
    const uint16_t r = writeInt(instance, QXA_FUMO_VALUE_STATUS, status);
    if (status == QXA_FUMO_UA_STATUS_HANDED_TO_AGENT) {
        int32_t resultCode = 0;
        QXA_LOG_VERBOSE(kLog, "\tcalling executeUpdateCB\n");
        const int32_t isSync = instance->executeUpdateCB(instance->updatePkgPath, instance,
                                                         instance->appData, &resultCode);
        QXA_LOG_VERBOSE(kLog, "\t returned from executeUpdateCB (isSync=%d)\n", isSync);
        // Non-zero means the agent has finished and filled resultCode, so the result is stored and
        // reported now. With zero the application delivers it later through
        // QXA_FUMO_triggerReportSession or QXA_FUMO_setUpdateResult.
        if (isSync != 0) {
            QXA_FUMO_utl_storeResultCode(instance, static_cast<uint32_t>(resultCode));
            QXA_FUMO_SessionController_triggerDMReport(instance);
        }
    }
    return r;
}

uint16_t QXA_FUMO_UA_completeUpdate(QXA_FUMO_Instance *instance, int32_t resultCode) {
    QXA_ASSERT(instance != nullptr);
    writeInt(instance, QXA_FUMO_VALUE_STATUS, QXA_FUMO_UA_STATUS_IDLE);
    // The code must be stored before the report is triggered, because the trigger is given the
    // instance alone and no result. Only the outcome of the trigger is returned.
    QXA_FUMO_utl_storeResultCode(instance, static_cast<uint32_t>(resultCode));
    return QXA_FUMO_SessionController_triggerDMReport(instance);
}

uint16_t QXA_FUMO_UA_getStatus(QXA_FUMO_Instance *instance, uint32_t *status) {
    QXA_ASSERT(instance != nullptr);
    if (status == nullptr) return QXA_ERR_INVALID_ARG;
    return readInt(instance, QXA_FUMO_VALUE_STATUS, status);
}

// ---- Public calls -----------------------------------------------------------------------------

QXA_FUMO_Instance *QXA_FUMO_createInstance(const char *rootUri, const QXA_FUMO_Callbacks *callbacks,
                                           void *appData) {
    if (QXA_getEngineState() == QXA_ENGINE_STATE_STOPPED) {
        QXA_Client_PL_assertFail(__FILE__, __LINE__);
        QXA_LOG_ERROR(kLog, "Engine is Stopped.\n");
    }
    if (callbacks == nullptr || callbacks->executeUpdateCB == nullptr) {
        QXA_LOG_ERROR(kLog,
                      "QXA_FUMO_createInstance: executeUpdateCB place holder \t\t\t\t\t\t"
                      "may not be NULL\n");
        return nullptr;
    }
    auto *instance = static_cast<QXA_FUMO_Instance *>(QXA_PL_malloc(sizeof(QXA_FUMO_Instance)));
    if (instance == nullptr) return nullptr;
    // Zeroing gives every flag its starting value and makes the record fit for freeInstance at any
    // later failure.
    memset(instance, 0, sizeof *instance);
    instance->rootUri = copyRoot(rootUri);
    if (instance->rootUri == nullptr) {
        freeInstance(instance);
        return nullptr;
    }
    instance->appData = appData;
    instance->confirmDownloadCB = callbacks->confirmDownloadCB;
    instance->confirmUpdateCB = callbacks->confirmUpdateCB;
    instance->executeUpdateCB = callbacks->executeUpdateCB;
    uint16_t r =
        QXA_PersistentData_init(&instance->persistentData, QXA_FUMO_KEY, instance->rootUri);
    if (r == QXA_ERR_OK) {
        // A missing value is a fresh object; only running out of memory stops the creation.
        if (readPackagePath(instance) == QXA_ERR_NO_MEMORY) r = QXA_ERR_NO_MEMORY;
    }
    uint32_t registered = 0;
    // The handlers are bound after the package path is read, as they work on that path. The
    // session observer comes last, so its failure leaves only the nodes to undo, and the
    // registered mask says which.
    if (r == QXA_ERR_OK) r = registerNodes(instance, &registered);
    if (r == QXA_ERR_OK) {
        r = QXA_registerSessionStateObserver(QXA_FUMO_SessionController_sessionStateNotifyCB);
    }
    if (r != QXA_ERR_OK) {
        QXA_LOG_ERROR(kLog, "QXA_FUMO_createInstance failed (result=0x%x)\n", r);
        unregisterNodes(instance, registered);
        freeInstance(instance);
        return nullptr;
    }
    return instance;
}

// Takes the address of the caller's pointer and clears it, so a repeated call finds null and
// returns success.
uint16_t QXA_FUMO_destroyInstance(QXA_FUMO_Instance **handle) {
    if (handle == nullptr || *handle == nullptr) return QXA_ERR_OK;
    if (QXA_getEngineState() == QXA_ENGINE_STATE_RUNNING) {
        QXA_Client_PL_assertFail(__FILE__, __LINE__);
        QXA_LOG_ERROR(kLog, "Calling QXA_FUMO_destroyInstance before Engine is stopped.\n");
    }
    freeInstance(*handle);
    *handle = nullptr;
    return QXA_ERR_OK;
}

uint16_t QXA_FUMO_triggerSession(QXA_FUMO_Instance *handle, const uint8_t *data,
                                 uint32_t dataLength, int32_t mode) {
    if (handle == nullptr) return QXA_ERR_INVALID_ARG;
    // The account pointer is resolved at the call, so the session belongs to whichever account is
    // current then.
    return QXA_FUMO_triggerSessionForAccount(handle, data, dataLength, mode,
                                             QXA_getCurrentAccount());
}

uint16_t QXA_FUMO_triggerSessionForAccount(QXA_FUMO_Instance *handle, const uint8_t *data,
                                           uint32_t dataLength, int32_t mode, const char *account) {
    if (handle == nullptr) return QXA_ERR_INVALID_ARG;
    QXA_SessionContext *context =
        QXA_FUMO_SessionContext_create(handle, E_QXA_FUMO_SESSION_TYPE_client);
    if (context == nullptr) return QXA_ERR_NO_MEMORY;
    // Mode 0 is a user request and mode 1 a device request; any other value starts the session
    // without an alert type.
    const char *alertType = mode == 0   ? QXA_FUMO_ALERT_TYPE_USER_REQUEST
                            : mode == 1 ? QXA_FUMO_ALERT_TYPE_DEVICE_REQUEST
                                        : nullptr;
    uint16_t r = QXA_triggerDMSession(account, alertType, data, dataLength, context);
    // When the session could not be triggered, the context is still this function's and is
    // released here. After a success it must not be touched again.
    if (r != QXA_ERR_OK) QXA_FUMO_SessionContext_destroy(&context);
    return r;
}

uint16_t QXA_FUMO_resumeDLSession(QXA_FUMO_Instance *handle) {
    if (handle == nullptr) return QXA_ERR_INVALID_ARG;
    return QXA_FUMO_SessionController_resumeDL(handle);
}

uint16_t QXA_FUMO_executeFwUpdate(QXA_FUMO_Instance *handle) {
    if (handle == nullptr) return QXA_ERR_INVALID_ARG;
    return QXA_FUMO_UA_executeUpdate(handle, 1);
}

uint16_t QXA_FUMO_triggerReportSession(QXA_FUMO_Instance *handle, int32_t resultCode) {
    if (handle == nullptr) return QXA_ERR_NOT_HANDLED;
    QXA_LOG_VERBOSE(kLog, "+QXA_FUMO_triggerReportSession(%d)\n", resultCode);
    const uint32_t state = QXA_FUMO_utl_resultToState(static_cast<uint32_t>(resultCode));
    // The package is deleted when the result leaves no further use for it, such as 200 or 404. A
    // 502 maps to the state without data and skips the cleanup, as does any code outside the
    // bands. The deletion precedes the report, and its own result does not hold the report back.
    if (state == E_QXA_FUMO_STATE_update_successful_with_data ||
        state == E_QXA_FUMO_STATE_update_failed_with_data) {
        QXA_FUMO_UpdatePkg_cleanup(handle);
    }
    return QXA_FUMO_UA_completeUpdate(handle, resultCode);
}

uint16_t QXA_FUMO_setUpdateResult(QXA_FUMO_Instance *handle, int32_t resultCode) {
    return QXA_FUMO_triggerReportSession(handle, resultCode);
}

uint32_t QXA_FUMO_getState(QXA_FUMO_Instance *handle) {
    return handle != nullptr ? getState(handle) : 0;
}

uint16_t QXA_FUMO_getPkgName(QXA_FUMO_Instance *handle, char *buffer, uint32_t *size) {
    if (handle == nullptr) return QXA_ERR_INVALID_ARG;
    return QXA_FUMO_Tree_getPkgName(handle->rootUri, buffer, size);
}

uint16_t QXA_FUMO_getPkgVersion(QXA_FUMO_Instance *handle, char *buffer, uint32_t *size) {
    if (handle == nullptr) return QXA_ERR_INVALID_ARG;
    return QXA_FUMO_Tree_getPkgVersion(handle->rootUri, buffer, size);
}

uint16_t QXA_FUMO_getUpdatePkgPath(QXA_FUMO_Instance *handle, char *buffer, uint32_t *size) {
    if (size == nullptr) return QXA_ERR_INVALID_ARG;
    if (handle == nullptr) {
        *size = 0;
        return QXA_ERR_INVALID_ARG;
    }
    if (handle->updatePkgPath == nullptr) {
        *size = 0;
        return QXA_ERR_OK;
    }
    // The size includes the terminator. A path of 7 characters needs 8: a call with no buffer or
    // with *size 7 gets QXA_ERR_BUFFER_TOO_SMALL and *size 8, and a second call with that size
    // succeeds. Without a package the answer is success with *size 0 and the buffer untouched.
    const uint32_t needed = static_cast<uint32_t>(strlen(handle->updatePkgPath)) + 1;
    if (buffer == nullptr || *size < needed) {
        *size = needed;
        return QXA_ERR_BUFFER_TOO_SMALL;
    }
    memcpy(buffer, handle->updatePkgPath, needed);
    *size = needed;
    return QXA_ERR_OK;
}

uint16_t QXA_FUMO_getUpdateStatus(QXA_FUMO_Instance *handle, uint32_t *status) {
    if (handle == nullptr) return QXA_ERR_INVALID_ARG;
    return QXA_FUMO_UA_getStatus(handle, status);
}

int32_t QXA_FUMO_getResultCode(QXA_FUMO_Instance *handle) {
    uint32_t code = kResultSuccess;
    if (handle == nullptr || readInt(handle, QXA_FUMO_VALUE_RESULT, &code) != QXA_ERR_OK) {
        // Set again because a failed read may have changed code. A missing value thus reads as
        // 200, which callers cannot tell from a stored success.
        code = kResultSuccess;
    }
    QXA_LOG_VERBOSE(kLog, "QXA_FUMO_getResultCode(%d)\n", static_cast<int>(code));
    return static_cast<int32_t>(code);
}

void *QXA_FUMO_getContext(QXA_FUMO_Instance *handle) {
    return handle != nullptr ? handle->appData : nullptr;
}

const char *QXA_FUMO_getRootURI(QXA_FUMO_Instance *handle) {
    return handle != nullptr ? handle->rootUri : nullptr;
}

uint32_t QXA_FUMO_querySessionActions(QXA_FUMO_Instance *handle) {
    // The instance address is the key under which the handlers record their actions, so the answer
    // covers this instance alone.
    return handle != nullptr ? QXA_querySessionActions(reinterpret_cast<uintptr_t>(handle)) : 0;
}

uint16_t QXA_FUMO_setIsReportLocUriRoot(QXA_FUMO_Instance *handle, int32_t flag) {
    if (handle == nullptr) return QXA_ERR_NOT_HANDLED;
    handle->isReportLocUriRoot = flag;
    return QXA_ERR_OK;
}

int32_t QXA_FUMO_getIsReportLocUriRoot(QXA_FUMO_Instance *handle) {
    return handle != nullptr ? handle->isReportLocUriRoot : 0;
}

uint16_t QXA_FUMO_setIsConfirmDownloadCalledInResume(QXA_FUMO_Instance *handle, int32_t flag) {
    if (handle == nullptr) return QXA_ERR_NOT_HANDLED;
    handle->isConfirmDownloadCalledInResume = flag;
    return QXA_ERR_OK;
}

int32_t QXA_FUMO_getIsConfirmDownloadCalledInResume(QXA_FUMO_Instance *handle) {
    return handle != nullptr ? handle->isConfirmDownloadCalledInResume : 0;
}

int32_t QXA_FUMO_isSessionInitiator(QXA_SessionContext *sessionContext) {
    // Both outputs are null because only the verdict of the call is wanted here.
    return QXA_FUMO_SessionContext_deconstruct(sessionContext, nullptr, nullptr);
}

QXA_FUMO_Instance *QXA_FUMO_getInstanceFromSessionContext(QXA_SessionContext *sessionContext) {
    // Starts as null so that a context from which no instance is obtained gives null instead of an
    // undefined pointer.
    QXA_FUMO_Instance *instance = nullptr;
    QXA_FUMO_SessionContext_deconstruct(sessionContext, nullptr, &instance);
    return instance;
}

}  // extern "C"
