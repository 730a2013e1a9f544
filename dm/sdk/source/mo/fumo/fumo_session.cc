/*
 * The firmware-update object's session controller (fumo_session.h): FUMO session contexts, the
 * download and report triggers, the session-state observer with the DM and download session
 * handlers, and the download client's three callbacks. The object itself (its tree nodes, stored
 * values and update-agent step) is fumo.cc's.
 */
#include "dm/sdk/source/mo/fumo/fumo_session.h"

#include <string.h>

#include "dm/sdk/source/engine/core/config.h"
#include "dm/sdk/source/engine/core/qxa_api.h"
#include "dm/sdk/source/engine/core/qxa_downloader.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/pkg/util/text.h"
#include "dm/sdk/source/platform/qxa_client_pl_storage.h"
#include "dm/sdk/source/platform/qxa_pl.h"

namespace {

// Builds and queues the download and report sessions of a firmware-update instance and moves its
// State leaf as they run. A trigger wraps the instance and an operation type in a session context;
// the engine passes that context back to the observer and to the download callbacks, which recover
// the instance from it. The handlers share no memory of progress: they communicate through the
// State leaf and the stored result codes and session type. A download therefore has to start, and
// set State 30, before its chunks are accepted, and a result has to be stored before its report is
// triggered.
constexpr int32_t kLog = E_QXA_COMPONENT_FUMO;
// The length without the terminator, so that a comparison over it matches the start of a longer
// name.
constexpr size_t kPrefixLength = sizeof QXA_FUMO_SESSION_PREFIX - 1;
// Room for a name of 255 characters and its terminator; QXA_FUMO_MAX_ROOT_LENGTH is derived from
// the same limit.
constexpr size_t kNameSize = 256;
constexpr uint32_t kResultSuccess = 200;
constexpr uint32_t kResultUndefined = 409;

// Storage failures of the tree file that end a download completion at once.
bool isStorageError(uint16_t result) {
    // Other failures of a State write do not count here: the completion handler then carries on
    // with the report or the update.
    return result == QXA_ERR_STORAGE_READ || result == QXA_ERR_STORAGE_WRITE ||
           result == QXA_ERR_STORAGE_COMMIT;
}

uint16_t setState(QXA_FUMO_Instance *instance, uint32_t state) {
    return QXA_FUMO_Tree_setState(instance->rootUri, state);
}

uint32_t getState(QXA_FUMO_Instance *instance) { return QXA_FUMO_Tree_getState(instance->rootUri); }

uint16_t readInt(QXA_FUMO_Instance *instance, const char *name, uint32_t *value) {
    return QXA_PersistentData_readInt(instance->persistentData, name, value);
}

// The result code a report may carry: unchanged with extended codes, else one of the bands OMA
// FUMO defines, 409 otherwise.
uint32_t validateResultCode(uint32_t code) {
    if (QXA_Config_getIBool("use_extended_fumo_status_codes") != 0) return code;
    // The bounds are inclusive: 412 passes unchanged, while 413 and 449 fall between two bands and
    // become 409. A stored 0 becomes 409 as well.
    const bool valid = code == 200 || (code >= 250 && code <= 299) ||
                       (code >= 400 && code <= 412) || (code >= 450 && code <= 503) ||
                       (code >= 550 && code <= 599);
    if (valid) return code;
    QXA_LOG_WARNING(kLog,
                    "validateResultCode - invalid result code (%d). \t\t\t\t\t\tusing "
                    "UNDEFINED(409) instead.\n",
                    static_cast<int>(code));
    return kResultUndefined;
}

const char *nodeOfType(int32_t type) {
    switch (type) {
        case E_QXA_FUMO_SESSION_TYPE_update:
            return "Update";
        case E_QXA_FUMO_SESSION_TYPE_download:
            return "Download";
        // The report path calls alertTypeOf first and gives up on types without an alert type, so
        // there only type 3 arrives here.
        default:
            return "DownloadAndUpdate";
    }
}

// Returns a new string in both cases, which the caller frees, or null without memory. For an
// update on "./FwUpdate/FwPkg" it is "./FwUpdate/FwPkg/Update", or just the root when
// isReportLocUriRoot is set.
char *getReportSourceURI(QXA_FUMO_Instance *instance, int32_t type) {
    if (instance->isReportLocUriRoot != 0) return QXA_UTL_strdup(instance->rootUri);
    return QXA_FUMO_utl_getNodeURI(instance->rootUri, nodeOfType(type));
}

const char *alertTypeOf(uint32_t type) {
    switch (type) {
        case E_QXA_FUMO_SESSION_TYPE_update:
            return QXA_FUMO_ALERT_TYPE_UPDATE;
        case E_QXA_FUMO_SESSION_TYPE_download:
            return QXA_FUMO_ALERT_TYPE_DOWNLOAD;
        case E_QXA_FUMO_SESSION_TYPE_downloadandupdate:
            return QXA_FUMO_ALERT_TYPE_DOWNLOAD_AND_UPDATE;
        // Types 0 and 4 have no alert type of their own; triggerReport turns the null into an
        // error instead of sending a report without one.
        default:
            return nullptr;
    }
}

// Clears what the report needed once the report session has completed.
void resetReportData(QXA_FUMO_Instance *instance) {
    QXA_PersistentData *pd = instance->persistentData;
    QXA_PersistentData_writeString(pd, QXA_FUMO_VALUE_CORRELATOR, "");
    QXA_PersistentData_writeString(pd, QXA_FUMO_VALUE_ACCOUNT, "");
    // With the type back at 0, neither resumeDL nor triggerReport finds an operation to continue
    // until a new one stores its type.
    QXA_PersistentData_writeInt(pd, QXA_FUMO_VALUE_SESSION_TYPE, E_QXA_FUMO_SESSION_TYPE_none);
    QXA_FUMO_utl_storeResultCode(instance, kResultSuccess);
}

// Maps the engine's last error to the result code stored for a failed download. Codes without a
// case of their own become 400.
uint32_t dlErrorToResultCode(int16_t error) {
    // The observer delivers the error as a signed 16-bit value; the cast restores the unsigned
    // code, so one of 0x8000 or above does not compare as a negative number.
    const auto code = static_cast<uint16_t>(error);
    // Tested before the switch, so every communication error the engine classes as non-fatal gets
    // 401, the same code as a cancelled session.
    if (QXA_UTL_ERR_isCommsErrorNonFatal(code)) return 401;
    switch (code) {
        case QXA_ERR_COMM_FATAL:
        case QXA_ERR_BAD_REDIRECT:
            return 411;
        case QXA_ERR_CANCELLED:
            return 401;
        case QXA_ERR_BAD_DESCRIPTOR:  // invalid descriptor or content
            return 405;
        default:
            return 400;
    }
}

// The FUMO context with its instance, or null (logged by the caller).
QXA_FUMO_Instance *ownInstance(QXA_SessionContext *context) {
    // The return value of the deconstruct call is not needed: the instance stays null for a
    // foreign context, a missing record and a root that does not match.
    QXA_FUMO_Instance *instance = nullptr;
    QXA_FUMO_SessionContext_deconstruct(context, nullptr, &instance);
    return instance;
}

// The engine's download callbacks: the descriptor is the downloader context of the engine.
uint16_t writeChunkAdapter(uint32_t offset, const uint8_t *data, uint32_t length,
                           QXA_SessionContext *sessionContext) {
    return QXA_FUMO_DLSessionHandler_writeChunk(QXA_Downloader_getDD(), offset, data, length,
                                                sessionContext, nullptr);
}

// The download client owns the name it is given (it frees it): hand it a copy.
uint16_t filePathAdapter(void *descriptor, char **path, QXA_SessionContext *sessionContext) {
    // A caller that passes no place for the name gets success, as in getFilePath itself.
    if (path == nullptr) return QXA_ERR_OK;
    *path = nullptr;
    char *name = nullptr;
    const uint16_t r = QXA_FUMO_DLSessionHandler_getFilePath(
        static_cast<QXA_DownloadDescriptor *>(descriptor), sessionContext, &name);
    // Success without a name leaves *path null; only a failed copy of an existing name counts as
    // lack of memory.
    if (r != QXA_ERR_OK || name == nullptr) return r;
    *path = QXA_UTL_strdup(name);
    return *path != nullptr ? QXA_ERR_OK : QXA_ERR_NO_MEMORY;
}

int32_t promptAdapter(void *descriptor, QXA_SessionContext *sessionContext) {
    return QXA_FUMO_DLSessionHandler_confirmDownload(
        static_cast<QXA_DownloadDescriptor *>(descriptor), sessionContext);
}

const char *descriptorName(const QXA_DownloadDescriptor *descriptor) {
    if (descriptor == nullptr) return nullptr;
    // The field numbers are one higher than the array index, hence the subtraction; getFilePath
    // below does the same.
    return descriptor->fields[E_QXA_DDField_name - 1];
}

}  // namespace

extern "C" {

// ---- Session contexts -------------------------------------------------------------------------

QXA_SessionContext *QXA_FUMO_SessionContext_create(QXA_FUMO_Instance *instance, int32_t type) {
    QXA_ASSERT(instance != nullptr && instance->rootUri != nullptr);
    auto *record = static_cast<QXA_FUMO_SessionData *>(QXA_PL_malloc(sizeof(QXA_FUMO_SessionData)));
    if (record == nullptr) return nullptr;
    record->sessionType = type;
    record->instance = instance;
    char name[kNameSize];
    if (QXA_PL_snprintf(name, sizeof name, "%s%s", QXA_FUMO_SESSION_PREFIX, instance->rootUri) <
        0) {
        QXA_PL_free(record);
        return nullptr;
    }
    QXA_SessionContext *context = QXA_createSessionContext(name, record);
    // No context took over the record, so it is still this function's to free.
    if (context == nullptr) QXA_PL_free(record);
    return context;
}

// Frees the record and then the context, but not the instance. The application data are freed
// without a look at the name, so pass only contexts made by QXA_FUMO_SessionContext_create.
void QXA_FUMO_SessionContext_destroy(QXA_SessionContext **context) {
    if (context == nullptr || *context == nullptr) return;
    if ((*context)->appData != nullptr) {
        QXA_PL_free((*context)->appData);
        (*context)->appData = nullptr;
    }
    QXA_destroySessionContext(context);
}

// Tells whether a context is a FUMO one and takes it apart; both outputs are optional and are
// cleared first. A foreign name gives 0. A FUMO name without a record gives 1 with both outputs
// null, so a caller must check the pointers as well as the result. A root mismatch gives 0 with
// the instance null, although the record may already be set.
int32_t QXA_FUMO_SessionContext_deconstruct(QXA_SessionContext *context,
                                            QXA_FUMO_SessionData **record,
                                            QXA_FUMO_Instance **instance) {
    if (record != nullptr) *record = nullptr;
    if (instance != nullptr) *instance = nullptr;
    if (context == nullptr || context->initiatorName == nullptr ||
        strncmp(context->initiatorName, QXA_FUMO_SESSION_PREFIX, kPrefixLength) != 0) {
        return 0;
    }
    auto *data = static_cast<QXA_FUMO_SessionData *>(context->appData);
    if (data == nullptr) {
        QXA_LOG_WARNING(kLog, "FUMO: Bad Session Context");
        return 1;
    }
    if (record != nullptr) *record = data;
    const char *root = data->instance != nullptr ? data->instance->rootUri : nullptr;
    // The whole rest of the name must be the root: a longer root that merely starts with this
    // one belongs to another instance.
    if (root == nullptr || strcmp(context->initiatorName + kPrefixLength, root) != 0) return 0;
    if (instance != nullptr) *instance = data->instance;
    return 1;
}

// ---- Triggers ---------------------------------------------------------------------------------

uint16_t QXA_FUMO_SessionController_triggerDL(QXA_FUMO_Instance *instance, int32_t type,
                                              int32_t resuming) {
    QXA_ASSERT(instance != nullptr);
    QXA_SessionContext *context = QXA_FUMO_SessionContext_create(instance, type);
    if (context == nullptr) return QXA_ERR_NO_MEMORY;
    char *leaf = QXA_FUMO_utl_getSubNodeURI(
        instance->rootUri,
        type == E_QXA_FUMO_SESSION_TYPE_download ? "Download" : "DownloadAndUpdate", "PkgURL");
    if (leaf == nullptr) {
        QXA_FUMO_SessionContext_destroy(&context);
        return QXA_ERR_NO_MEMORY;
    }
    QXA_DLPromptFunc prompt = promptAdapter;
    // A resumed download normally goes on without asking confirmDownloadCB again;
    // isConfirmDownloadCalledInResume brings the question back.
    if (resuming != 0 && instance->isConfirmDownloadCalledInResume == 0) prompt = nullptr;
    uint16_t r = QXA_triggerDLSession(leaf, prompt, writeChunkAdapter, filePathAdapter, context);
    // After a successful trigger the context must stay alive for the callbacks; the observer
    // destroys it when the session ends. Only a refused trigger leaves it to be destroyed here.
    if (r != QXA_ERR_OK) QXA_FUMO_SessionContext_destroy(&context);
    QXA_PL_free(leaf);
    return r;
}

// Restarts the download from the stored session type, which is what lets it work in a new instance
// after a restart. Types 2 and 3 are resumable; for others, such as 0 after a completed report or
// 1 for a plain update, the answer is QXA_ERR_NO_CONTEXT and nothing is queued.
uint16_t QXA_FUMO_SessionController_resumeDL(QXA_FUMO_Instance *instance) {
    QXA_ASSERT(instance != nullptr);
    uint32_t type = 0;
    uint16_t r = readInt(instance, QXA_FUMO_VALUE_SESSION_TYPE, &type);
    if (r != QXA_ERR_OK) {
        QXA_LOG_ERROR(kLog, "Cannot resume FUMO session. Should trigger a new session instead\n");
        return r;
    }
    if (type == E_QXA_FUMO_SESSION_TYPE_download ||
        type == E_QXA_FUMO_SESSION_TYPE_downloadandupdate) {
        QXA_LOG_INFO(kLog, "Resuming FUMO session (session type = %d)\n", static_cast<int>(type));
        return QXA_FUMO_SessionController_triggerDL(instance, static_cast<int32_t>(type), 1);
    }
    QXA_LOG_ERROR(kLog,
                  "Cannot resume DL session - invalid session type. \t\t\t\t\t  Should trigger a "
                  "new session instead\n");
    return QXA_ERR_NO_CONTEXT;
}

// Builds the report entirely from stored values: result code, session type, correlator and
// account. Whoever triggers it must have written them before. The first failed read ends it with
// that read's error, before a context exists.
static uint16_t triggerReport(QXA_FUMO_Instance *instance) {
    uint32_t code = 0;
    uint32_t type = 0;
    // The code to report is "fwuresultcode"; the DM session handlers read "resultcode" to choose
    // the State. QXA_FUMO_utl_storeResultCode keeps the two equal.
    uint16_t r = readInt(instance, QXA_FUMO_VALUE_FWU_RESULT, &code);
    if (r != QXA_ERR_OK) return r;
    code = validateResultCode(code);
    r = readInt(instance, QXA_FUMO_VALUE_SESSION_TYPE, &type);
    if (r != QXA_ERR_OK) return r;
    const char *alertType = alertTypeOf(type);
    // Type 4 exists only in session contexts and is not stored, so finding it in the registry
    // means a broken rule elsewhere.
    QXA_ASSERT(type != E_QXA_FUMO_SESSION_TYPE_client);
    if (alertType == nullptr) return QXA_ERR_STORAGE;
    char *source = getReportSourceURI(instance, static_cast<int32_t>(type));
    if (source == nullptr) return QXA_ERR_NO_MEMORY;
    char *correlator = nullptr;
    char *account = nullptr;
    r = QXA_FUMO_utl_getStringFromPersistentData(QXA_PersistentData_readString,
                                                 QXA_FUMO_VALUE_CORRELATOR,
                                                 instance->persistentData, &correlator);
    if (r == QXA_ERR_OK) {
        r = QXA_FUMO_utl_getStringFromPersistentData(QXA_PersistentData_readString,
                                                     QXA_FUMO_VALUE_ACCOUNT,
                                                     instance->persistentData, &account);
    }
    if (r == QXA_ERR_OK) {
        // The context carries the operation's type, so that the DM handlers can tell a download
        // report from an update report when this session starts and completes.
        QXA_SessionContext *context =
            QXA_FUMO_SessionContext_create(instance, static_cast<int32_t>(type));
        if (context == nullptr) {
            r = QXA_ERR_NO_MEMORY;
        } else {
            r = QXA_triggerReportSession(source, static_cast<int32_t>(code), account, alertType,
                                         correlator, context);
            if (r != QXA_ERR_OK) QXA_FUMO_SessionContext_destroy(&context);
        }
    }
    // The success path and the failures after the source was built all meet here, so the three
    // strings are released in one place.
    QXA_PL_free(source);
    QXA_PL_free(correlator);
    QXA_PL_free(account);
    return r;
}

uint16_t QXA_FUMO_SessionController_triggerDMReport(QXA_FUMO_Instance *instance) {
    QXA_ASSERT(instance != nullptr);
    QXA_LOG_VERBOSE(kLog, "+QXA_FUMO_SessionController_triggerDMReport \n");
    // Set before the attempt and kept even if it fails. QXA_FUMO_DMSessionHandler_onCompleted
    // clears the stored report data only while this is 1.
    instance->isReportTriggered = 1;
    const uint16_t r = triggerReport(instance);
    QXA_LOG_VERBOSE(kLog, "-QXA_FUMO_SessionController_triggerDMReport (result=0x%x)\n", r);
    return r;
}

// ---- Observer ---------------------------------------------------------------------------------

int32_t QXA_FUMO_SessionController_sessionStateNotifyCB(int32_t sessionType, int32_t sessionState,
                                                        int16_t lastError, uintptr_t,
                                                        void *wrapper) {
    if (wrapper == nullptr) return 0;
    // The wrapper is the address of the context pointer, not the context itself, because the
    // destroy call at the end needs that address.
    auto **slot = static_cast<QXA_SessionContext **>(wrapper);
    QXA_FUMO_SessionData *record = nullptr;
    QXA_FUMO_Instance *instance = nullptr;
    if (QXA_FUMO_SessionContext_deconstruct(*slot, &record, &instance) == 0) return 0;
    // Needed in addition to the check above: a FUMO name without a record is answered with 1 and
    // null pointers.
    if (record == nullptr || instance == nullptr) {
        QXA_LOG_WARNING(kLog, "FUMO: Bad Session Context");
        return 0;
    }
    const int32_t type = record->sessionType;
    if (sessionType == QXA_SESSION_TYPE_DM) {
        switch (sessionState) {
            case QXA_SESSION_STATE_STARTED:
                QXA_FUMO_DMSessionHandler_onStarted(instance, type);
                break;
            case QXA_SESSION_STATE_COMPLETE:
                QXA_FUMO_DMSessionHandler_onCompleted(instance, type);
                break;
            // Every state other than started and complete is treated as the end of an aborted
            // session.
            default:
                QXA_FUMO_DMSessionHandler_onAborted(instance, type);
                break;
        }
    } else {
        QXA_ASSERT(sessionType == QXA_SESSION_TYPE_DL);
        switch (sessionState) {
            case QXA_SESSION_STATE_STARTED:
                QXA_FUMO_DLSessionHandler_onStarted(instance);
                break;
            case QXA_SESSION_STATE_COMPLETE:
                QXA_FUMO_DLSessionHandler_onCompleted(instance, type);
                break;
            default:
                QXA_FUMO_DLSessionHandler_onAborted(instance, lastError);
                break;
        }
    }
    // Has to come after the handlers: it frees the record, and the session is over for any state
    // but started. A started session keeps its context for the later notifications and download
    // callbacks.
    if (sessionState != QXA_SESSION_STATE_STARTED) QXA_FUMO_SessionContext_destroy(slot);
    return 0;
}

// ---- DM session handlers ----------------------------------------------------------------------

void QXA_FUMO_DMSessionHandler_onStarted(QXA_FUMO_Instance *instance, int32_t type) {
    // A client-initiated session is not a report, so there is no result to show in the State.
    if (type == E_QXA_FUMO_SESSION_TYPE_client) return;
    uint32_t code = 0;
    if (readInt(instance, QXA_FUMO_VALUE_RESULT, &code) != QXA_ERR_OK) return;
    setState(instance, type == E_QXA_FUMO_SESSION_TYPE_download ? QXA_FUMO_utl_DlResultToState(code)
                                                                : QXA_FUMO_utl_resultToState(code));
}

// Settles the State once the server has had its session: a download report ends in 50 or 20, the
// other sessions in 10.
void QXA_FUMO_DMSessionHandler_onCompleted(QXA_FUMO_Instance *instance, int32_t type) {
    // The server executed a command or wrote package data during this client session, so the State
    // now belongs to that new operation. Going on would reset it to idle and could erase the
    // values stored for its report.
    if (type == E_QXA_FUMO_SESSION_TYPE_client &&
        QXA_querySessionActions(reinterpret_cast<uintptr_t>(instance)) != 0) {
        return;
    }
    if (type == E_QXA_FUMO_SESSION_TYPE_download) {
        uint32_t code = 0;
        if (readInt(instance, QXA_FUMO_VALUE_RESULT, &code) == QXA_ERR_OK) {
            // A stored 200 gives 50, from which an Exec on Update is accepted; a 401 from a
            // cancelled download gives 20.
            setState(instance, code == kResultSuccess ? E_QXA_FUMO_STATE_ready_to_update
                                                      : E_QXA_FUMO_STATE_download_failed);
        }
    } else {
        setState(instance, E_QXA_FUMO_STATE_idle);
    }
    // Must follow the State change above, since it overwrites "resultcode" with 200: done first, a
    // failed download with 401 would end in State 50 instead of 20.
    if (instance->isReportTriggered == 1) resetReportData(instance);
    QXA_LOG_VERBOSE(kLog, "-QXA_FUMO_DMSessionHandler_onCompleted\n");
}

void QXA_FUMO_DMSessionHandler_onAborted(QXA_FUMO_Instance *, int32_t) {
    // The stored report data stay: the application may trigger the report again.
}

// ---- Download session handlers ----------------------------------------------------------------

uint16_t QXA_FUMO_DLSessionHandler_onStarted(QXA_FUMO_Instance *instance) {
    // State 30 is what lets the chunk writer accept data; without this write it refuses the first
    // chunk.
    return setState(instance, E_QXA_FUMO_STATE_download_progressing);
}

// Ends a download according to its type: type 2 reports success to the server, type 3 goes
// straight on to the update. The result follows the State writes or the unknown type; what the
// report trigger or the update step returns is not passed on.
uint16_t QXA_FUMO_DLSessionHandler_onCompleted(QXA_FUMO_Instance *instance, int32_t type) {
    QXA_LOG_VERBOSE(kLog, "+QXA_FUMO_DLSessionHandler_onCompleted\n");
    const uint32_t state = getState(instance);
    QXA_LOG_VERBOSE(kLog, "\tFUMO state = %d\n", static_cast<int>(state));
    uint16_t r = QXA_ERR_OK;
    // Only a State of 30 advances to 40; any other value is left as it was found.
    if (state == E_QXA_FUMO_STATE_download_progressing) {
        r = setState(instance, E_QXA_FUMO_STATE_download_complete);
        if (isStorageError(r)) return r;
    }
    if (type == E_QXA_FUMO_SESSION_TYPE_download) {
        QXA_LOG_VERBOSE(kLog, "\tcalling QXA_PersistentData_writeEnum\n");
        // Stored before the trigger because the report reads its code from the registry.
        QXA_FUMO_utl_storeResultCode(instance, kResultSuccess);
        QXA_FUMO_SessionController_triggerDMReport(instance);
    } else if (type == E_QXA_FUMO_SESSION_TYPE_downloadandupdate) {
        QXA_LOG_VERBOSE(kLog,
                        "\tcalling QXA_FUMO_Tree_setState with "
                        "E_QXA_FUMO_STATE_update_progressing\n");
        // Written before the update step, because executeUpdateCB may finish the update during the
        // call and queue its report at once; a later write of 60 would then hide that progress.
        r = setState(instance, E_QXA_FUMO_STATE_update_progressing);
        if (!isStorageError(r)) {
            QXA_LOG_VERBOSE(kLog, "\tcalling QXA_FUMO_UA_executeUpdate\n");
            // Not forced, so confirmUpdateCB is asked and may postpone the update until
            // QXA_FUMO_executeFwUpdate.
            QXA_FUMO_UA_executeUpdate(instance, 0);
        }
    } else {
        QXA_LOG_ERROR(kLog, "\tUndefined FUMO session type\n");
        r = QXA_ERR_UNEXPECTED_EVENT;
    }
    QXA_LOG_VERBOSE(kLog, "-QXA_FUMO_DLSessionHandler_onCompleted (result=0x%x)\n", r);
    return r;
}

uint16_t QXA_FUMO_DLSessionHandler_onAborted(QXA_FUMO_Instance *instance, int16_t lastError) {
    // A State of 20 means that the chunk writer has already recorded the failure with its own
    // code. A 501 for lack of memory, for example, is kept here instead of being replaced by the
    // code mapped from the session's last error.
    if (getState(instance) != E_QXA_FUMO_STATE_download_failed) {
        setState(instance, E_QXA_FUMO_STATE_download_failed);
        QXA_FUMO_utl_storeResultCode(instance, dlErrorToResultCode(lastError));
    }
    return QXA_ERR_OK;
}

// ---- Download client callbacks ----------------------------------------------------------------

int32_t QXA_FUMO_DLSessionHandler_confirmDownload(QXA_DownloadDescriptor *descriptor,
                                                  QXA_SessionContext *sessionContext) {
    QXA_FUMO_Instance *instance = ownInstance(sessionContext);
    if (instance == nullptr) {
        QXA_LOG_ERROR(kLog, "FUMO Confirm Download: Not a FUMO Session.\n");
        // Returning 0 alone means waiting for QXA_notifyDLSessionProceed; without an instance
        // nobody could be asked, so the session is cancelled.
        QXA_cancelSession();
        return 0;
    }
    if (instance->confirmDownloadCB == nullptr) return 1;
    return instance->confirmDownloadCB(descriptor, instance, instance->appData);
}

// Stores a chunk only while the State is 30. Each failure past the instance check records a result
// code and leaves State 20, so the abort handler finds the failure already noted.
uint16_t QXA_FUMO_DLSessionHandler_writeChunk(QXA_DownloadDescriptor *descriptor, uint32_t offset,
                                              const uint8_t *data, uint32_t length,
                                              QXA_SessionContext *sessionContext, uint32_t *end) {
    QXA_FUMO_Instance *instance = ownInstance(sessionContext);
    if (instance == nullptr) return QXA_ERR_UNEXPECTED_EVENT;
    const uint32_t state = getState(instance);
    // A State that cannot be read counts as 0 and so refuses the chunk as well.
    if (state == E_QXA_FUMO_STATE_download_progressing) {
        const uint16_t r = QXA_FUMO_UpdatePkg_writeChunk(instance, offset, data, length,
                                                         descriptorName(descriptor), end);
        if (r != QXA_ERR_OK) {
            // Lack of memory is reported as 501, any other write failure as 400.
            QXA_FUMO_utl_storeResultCode(instance, r == QXA_ERR_NO_MEMORY ? 501 : 400);
            setState(instance, E_QXA_FUMO_STATE_download_failed);
        }
        return r;
    }
    QXA_LOG_WARNING(kLog,
                    "FUMO Download: Wrong state. \t\t\t\t\t\tExpecting download_prgressing(%d), "
                    "current state=%d",
                    static_cast<int>(E_QXA_FUMO_STATE_download_progressing),
                    static_cast<int>(state));
    QXA_FUMO_utl_storeResultCode(instance, 400);
    if (state != E_QXA_FUMO_STATE_download_failed) {
        setState(instance, E_QXA_FUMO_STATE_download_failed);
    }
    return QXA_ERR_UNEXPECTED_EVENT;
}

// Gives the name for the package: the descriptor's name, or the instance's root when that is
// missing or empty. The text stays the property of the descriptor or the instance, so a caller
// must not free it; filePathAdapter makes the copy for the download client.
uint16_t QXA_FUMO_DLSessionHandler_getFilePath(QXA_DownloadDescriptor *descriptor,
                                               QXA_SessionContext *sessionContext, char **path) {
    QXA_FUMO_Instance *instance = ownInstance(sessionContext);
    if (instance == nullptr) return QXA_ERR_UNEXPECTED_EVENT;
    if (path == nullptr) return QXA_ERR_OK;
    if (descriptor == nullptr) {
        *path = nullptr;
        return QXA_ERR_OK;
    }
    char *name = descriptor->fields[E_QXA_DDField_name - 1];
    *path = name != nullptr && name[0] != '\0' ? name : instance->rootUri;
    return QXA_ERR_OK;
}

}  // extern "C"
