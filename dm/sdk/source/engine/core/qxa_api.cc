// The engine's public interface: life cycle, session requests, notifications, observers and
// postponed events, each turned into a trigger for the scheduler. See qxa_api.h.
#include "dm/sdk/source/engine/core/qxa_api.h"

#include "dm/sdk/source/engine/core/qxa_debug.h"
#include "dm/sdk/source/engine/core/qxa_scheduler.h"
#include "dm/sdk/source/engine/tdm/sess/sess_context.h"
#include "dm/sdk/source/pkg/util/dynarray.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/pkg/util/text.h"
#include "dm/sdk/source/platform/qxa_client_pl_registry.h"
#include "dm/sdk/source/platform/qxa_pl.h"
#include "dm/sdk/source/platform/qxa_pl_global.h"

namespace {

// Requests and notifications are packed into a zeroed TRG_Data on the caller's stack and handed to
// enqueue, which finds the scheduler in the core context and answers QXA_ERR_NO_CONTEXT when there
// is none. A trigger may also carry a context: the caller's session context alone, or a small heap
// record pairing it with callbacks. QXA_create must come first, then QXA_start; QXA_run then
// dispatches what was queued, and QXA_destroy takes everything down. Observer registration,
// pausing, enable modes, session actions and timed events bypass the trigger queue and call the
// scheduler, core context, downloader or transport code directly.
constexpr int32_t kLog = E_QXA_COMPONENT_CORE_ENG;
constexpr const char *kDefaultAccountLabel = "(DEAFULT)";

// Looked up afresh on each call and never cached, so the null checks below see the engine as it is
// now, including after QXA_destroy.
QXA_MQ_Scheduler *scheduler() { return QXA_CORE_Context_getScheduler(); }

// The queue copies the record, so callers may fill it with borrowed pointers and keep it on the
// stack. The context is not copied here: on any failure, a missing scheduler included, it still
// belongs to the caller, which has to release whatever it allocated for it.
uint16_t enqueue(const TRG_Data &record, void *context) {
    QXA_MQ_Scheduler *s = scheduler();
    if (s == nullptr) return QXA_ERR_NO_CONTEXT;
    return QXA_MQ_Scheduler_enqueueTrigger(s, &record, context);
}

// For triggers without payload or context. For example, connection 3 breaking fatally gives a
// record with connId 3, errorCode QXA_ERR_COMM_FATAL and every other field zero.
uint16_t enqueueType(uint32_t type, int32_t connId = 0, int32_t error = 0) {
    TRG_Data record = {};
    record.type = type;
    record.connId = connId;
    record.errorCode = error;
    return enqueue(record, nullptr);
}

// A two-word trigger context; null without memory.
QXA_TriggerContext *makeTriggerContext(QXA_SessionContext *session, void *specific) {
    // What the second word holds depends on the caller: a function pointer itself, or a heap copy
    // of a callbacks record. That difference decides how the context must be freed when queueing
    // fails.
    auto *context = static_cast<QXA_TriggerContext *>(QXA_PL_malloc(sizeof(QXA_TriggerContext)));
    if (context != nullptr) {
        context->sessionContext = session;
        context->specific = specific;
    }
    return context;
}

// Queues a type-2 record with a context {session, callback}; frees the context on failure.
uint16_t enqueueNia(const TRG_Data &record, QXA_NIACallback callback, QXA_SessionContext *session) {
    QXA_TriggerContext *context = makeTriggerContext(session, reinterpret_cast<void *>(callback));
    if (context == nullptr) return QXA_ERR_NO_MEMORY;
    const uint16_t result = enqueue(record, context);
    // A plain free is enough because the second word is a function pointer, not memory. The
    // session context is left alone; QXA_triggerPsNIADMSession relies on this and destroys its own
    // session after a failure.
    if (result != QXA_ERR_OK) QXA_PL_free(context);
    return result;
}

// Queues the record with a context {session, a copy of the type's callbacks record}; when either
// record cannot be made (17) or the enqueue fails, both are freed.
template <typename Callbacks>
uint16_t enqueueWithCallbacks(const TRG_Data &record, QXA_SessionContext *session,
                              const Callbacks &callbacks) {
    auto *copy = static_cast<Callbacks *>(QXA_PL_malloc(sizeof(Callbacks)));
    // The context is only attempted once the copy exists, so the single null check below covers
    // both allocations, and the copy is the only thing that can need freeing there.
    QXA_TriggerContext *context = copy != nullptr ? makeTriggerContext(session, copy) : nullptr;
    if (context == nullptr) {
        QXA_PL_free(copy);
        return QXA_ERR_NO_MEMORY;
    }
    *copy = callbacks;
    const uint16_t result = enqueue(record, context);
    // Here the second word is heap memory too, so the release goes by record type and takes the
    // callbacks copy along with the context; a plain free would leak the copy.
    if (result != QXA_ERR_OK) QXA_TriggerContext_free(record.type, context);
    return result;
}

// Serves log lines only. The queued record keeps the null account, so the engine still sees that
// no account was named.
const char *accountLabel(const char *account) {
    return account != nullptr ? account : kDefaultAccountLabel;
}

}  // namespace

extern "C" {

/* ---- Life cycle ------------------------------------------------------------------------------ */

uint16_t QXA_create(TG_PL_Thread *engineThread) {
    // Checked before anything is allocated, and returns without cleanup, so a second call leaves
    // the running instance untouched.
    if (QXA_Client_PL_Global_get() != nullptr) {
        QXA_LOG_ERROR(kLog, "ERROR: Attempt to create a second instance of qXA singleton!\n");
        return QXA_ERR_NO_CONTEXT;
    }
    QXA_UTL_DynArray *slots = QXA_UTL_DynArray_create();
    if (slots == nullptr) {
        QXA_LOG_ERROR(kLog, "Error creating context manager\n");
        return QXA_ERR_NO_MEMORY;
    }
    // The slot array is published before the logger and the core are initialised, so both start
    // with the global in place. If publishing fails the array is freed here, because QXA_destroy
    // frees only the array it finds in the global.
    if (!QXA_Client_PL_Global_set(slots)) {
        QXA_LOG_ERROR(kLog, "Error setting qXA singleton\n");
        QXA_UTL_DynArray_destroy(slots);
        return QXA_ERR_NO_CONTEXT;
    }
    uint16_t result = QXA_UTL_Logger_init(GetStringE_QXA_COMPONENT_TYPE);
    // The core is initialised only when the logger succeeded, and result keeps the first failure
    // for the caller.
    if (result == QXA_ERR_OK) {
        QXA_LOG_INFO(kLog, "QXA_create: qXA version is %s\n", QXA_VERSION_TEXT);
        result = QXA_CORE_init(engineThread);
    }
    if (result != QXA_ERR_OK) {
        QXA_LOG_ERROR(kLog, "error creating qXA\n");
        // Full teardown also clears the global; otherwise the next QXA_create would be refused as
        // a second instance. QXA_CORE_term is therefore reached even when the logger failed and
        // QXA_CORE_init never ran.
        QXA_destroy();
    }
    return result;
}

uint16_t QXA_start(void) {
    if (scheduler() == nullptr) return QXA_ERR_NO_CONTEXT;
    return QXA_CORE_TDMAdapater_start();
}

uint16_t QXA_run(void) {
    QXA_MQ_Scheduler *s = scheduler();
    if (s == nullptr) return QXA_ERR_NO_CONTEXT;
    return QXA_MQ_Scheduler_dispatch(s);
}

uint16_t QXA_stop(void) {
    (void)QXA_MQ_Scheduler_stop(scheduler());
    // The scheduler's answer is dropped, so this result tells nothing about whether the engine has
    // stopped; QXA_getEngineState does.
    return QXA_ERR_OK;
}

void QXA_destroy(void) {
    // The core goes first, while the logger and the context slots still exist. The array pointer
    // is fetched before the global is reset and freed after it, so the global never refers to
    // freed memory.
    QXA_CORE_term();
    QXA_UTL_Logger_term();
    QXA_UTL_DynArray *slots = QXA_Client_PL_Global_get();
    QXA_Client_PL_Global_reset();
    QXA_UTL_DynArray_destroy(slots);
    QXA_Client_PL_Registry_term();
}

const char *QXA_getVersion(void) { return QXA_VERSION_TEXT; }

int32_t QXA_getEngineState(void) {
    QXA_MQ_Scheduler *s = scheduler();
    // Before QXA_create and after QXA_destroy the answer is stopped, not "not started"; the latter
    // needs an existing scheduler in a state other than the four listed below.
    if (s == nullptr) return QXA_ENGINE_STATE_STOPPED;
    switch (QXA_MQ_Scheduler_getState(s)) {
        case E_SchedState_Idle:
        case E_SchedState_Busy:
            return QXA_ENGINE_STATE_RUNNING;
        // Shutting down already counts as stopped, so this answer does not prove that the
        // scheduler has finished.
        case E_SchedState_ShuttingDown:
        case E_SchedState_Stopped:
            return QXA_ENGINE_STATE_STOPPED;
        default:
            return QXA_ENGINE_STATE_NOT_STARTED;
    }
}

int32_t QXA_isIdle(void) {
    // Both conditions must hold: with an idle scheduler but one QXA_incBusyRc not yet matched by
    // QXA_decBusyRc, the result is 0.
    return QXA_MQ_Scheduler_isIdle(scheduler()) != 0 && QXA_CORE_Context_isBusyRcZero() ? 1 : 0;
}

// Each call needs a matching QXA_decBusyRc, or QXA_isIdle keeps answering 0.
void QXA_incBusyRc(void) { QXA_CORE_Context_incBusyRc(); }

void QXA_decBusyRc(void) { QXA_CORE_Context_decBusyRc(); }

void QXA_pause(void) { QXA_MQ_Scheduler_pause(scheduler()); }

void QXA_resume(void) { QXA_MQ_Scheduler_resume(scheduler()); }

int32_t QXA_lockMutex(void) {
    QXA_UTL_Mutex *mutex = QXA_CORE_Mutex_get();
    // Locking succeeds only for a result above 0, while unlocking below also accepts 0: a result
    // of 0 gives 0 here but 1 in QXA_releaseMutex. The two tests are not interchangeable.
    return mutex != nullptr && QXA_UTL_Mutex_lock(mutex) > 0 ? 1 : 0;
}

int32_t QXA_releaseMutex(void) {
    QXA_UTL_Mutex *mutex = QXA_CORE_Mutex_get();
    return mutex != nullptr && QXA_UTL_Mutex_unlock(mutex) >= 0 ? 1 : 0;
}

void QXA_DbgDump(void) {
    QXA_MQ_Scheduler *s = scheduler();
    if (s != nullptr) QXA_MQ_Scheduler_DbgDump(s);
}

uint32_t QXA_debugMemory(uint32_t value) { return QXA_CORE_TDMAdapater_debugMemory(value); }

/* ---- Session requests ------------------------------------------------------------------------ */

uint16_t QXA_triggerDMSession(const char *account, const char *alertType, const uint8_t *data,
                              uint32_t dataLength, QXA_SessionContext *sessionContext) {
    QXA_LOG_TRACE(kLog, "Triggering DM session, Account=%s\n", accountLabel(account));
    TRG_Data record = {};
    record.type = TDM_TRG_INIT_DM_CLIENT;
    // The casts only fit the record's non-const fields; the queue takes its own copy, so the
    // caller's strings and data need not outlive the call.
    record.account = const_cast<char *>(account);
    record.alertType = const_cast<char *>(alertType);
    record.data = const_cast<uint8_t *>(data);
    record.dataLength = dataLength;
    return enqueue(record, sessionContext);
}

uint16_t QXA_triggerReportSession(const char *sourceUri, int32_t resultCode, const char *account,
                                  const char *alertType, const char *correlator,
                                  QXA_SessionContext *sessionContext) {
    QXA_LOG_TRACE(kLog, "Triggering DM Report session, %d, Account=%s\n",
                  static_cast<int>(resultCode), accountLabel(account));
    TRG_Data record = {};
    // The same trigger type as a plain DM session. What marks a report is the fields filled in:
    // url carries the source URI and errorCode the result code.
    record.type = TDM_TRG_INIT_DM_CLIENT;
    record.url = const_cast<char *>(sourceUri);
    record.errorCode = resultCode;
    record.account = const_cast<char *>(account);
    record.alertType = const_cast<char *>(alertType);
    record.correlator = const_cast<char *>(correlator);
    return enqueue(record, sessionContext);
}

uint16_t QXA_triggerAbortReportSession(const char *account, const char *abortReport,
                                       QXA_SessionContext *sessionContext) {
    QXA_LOG_TRACE(kLog, "Triggering DM Abort Report session\n");
    TRG_Data record = {};
    record.type = TDM_TRG_INIT_DM_CLIENT;
    record.account = const_cast<char *>(account);
    // Again the common DM client type, told apart by the abort report being set; alert type, data
    // and correlator stay null.
    record.abortReport = const_cast<char *>(abortReport);
    return enqueue(record, sessionContext);
}

uint16_t QXA_triggerMultipleGenericAlertsSession(const char *account,
                                                 QXA_MultipleGenericAlertsCB alertsCallback,
                                                 QXA_SessionContext *sessionContext) {
    // Tested ahead of the allocation so that no context is built without an engine; enqueue
    // repeats the test.
    if (scheduler() == nullptr) return QXA_ERR_NO_CONTEXT;
    QXA_TriggerContext *context =
        makeTriggerContext(sessionContext, reinterpret_cast<void *>(alertsCallback));
    // Preset so that a failed context allocation falls through to the shared trace and return. The
    // trace line is therefore written on failure as well.
    uint16_t result = QXA_ERR_NO_MEMORY;
    if (context != nullptr) {
        TRG_Data record = {};
        record.type = QXA_MQ_TriggerType_MultiGenericAlerts;
        record.account = const_cast<char *>(account);
        result = enqueue(record, context);
        if (result != QXA_ERR_OK) QXA_PL_free(context);
    }
    QXA_LOG_TRACE(kLog, "Triggering DM Multiple Generic Alerts session, Account=%s\n",
                  accountLabel(account));
    return result;
}

uint16_t QXA_triggerDLSession(const char *url, QXA_DLPromptFunc prompt,
                              QXA_DLWriteChunkFunc writeChunk, QXA_DLFilePathFunc filePath,
                              QXA_SessionContext *sessionContext) {
    // Tested before the scheduler, so a null URL gives QXA_ERR_INVALID_ARG even when no engine
    // exists.
    if (url == nullptr) return QXA_ERR_INVALID_ARG;
    if (scheduler() == nullptr) return QXA_ERR_NO_CONTEXT;
    QXA_LOG_TRACE(kLog, "Triggering Download session\n");
    // The downloader gets the prompt function at once, before the trigger is queued; the same
    // function also travels in the callbacks record below.
    QXA_Downloader_setDLPromptFunc(prompt);
    TRG_Data record = {};
    record.type = TDM_TRG_INIT_DL;
    record.url = const_cast<char *>(url);
    return enqueueWithCallbacks(record, sessionContext,
                                QXA_DLTriggerCallbacks{prompt, writeChunk, filePath});
}

uint16_t QXA_triggerNIADMSession(const uint8_t *message, uint32_t length, QXA_NIACallback callback,
                                 QXA_SessionContext *sessionContext) {
    QXA_ASSERT(callback != nullptr);
    if (scheduler() == nullptr) return QXA_ERR_NO_CONTEXT;
    TRG_Data record = {};
    record.type = TDM_TRG_INIT_DM_SERVER;
    const uint8_t *body = nullptr;
    // Extracts the body and its length from the push message. A refusal ends the call here, with
    // nothing stored and nothing queued.
    const uint16_t refused = QXA_WSP_pushBody(message, length, &body, &record.dataLength);
    if (refused != QXA_ERR_OK) return refused;
    record.data = const_cast<uint8_t *>(body);
    QXA_LOG_TRACE(kLog, "Adding NIA to persistent storage\n");
    // Stored before it is queued, so a notification whose enqueue fails can still be picked up by
    // QXA_triggerPsNIADMSession or QXA_triggerNIAFromPS. The reverse also holds: a storage failure
    // is only logged, and the session is triggered all the same.
    const uint16_t stored = QXA_NIA_PS_addNIA(&record);
    if (stored != QXA_ERR_OK) {
        QXA_LOG_ERROR(kLog, "NIA not stored in persistent storage: 0x%x\n",
                      static_cast<unsigned>(stored));
    }
    QXA_LOG_TRACE(kLog, "Triggering NIA DM session\n");
    return enqueueNia(record, callback, sessionContext);
}

uint16_t QXA_triggerPsNIADMSession(const char *initiatorName, QXA_NIACallback callback,
                                   void *appData) {
    QXA_ASSERT(callback != nullptr);
    if (scheduler() == nullptr) return QXA_ERR_NO_CONTEXT;
    QXA_UTL_DynArray *records = nullptr;
    uint16_t result = QXA_NIA_PS_readNIAArray(&records);
    if (result != QXA_ERR_OK) return result;
    // A successful read without an array counts as zero notifications, and the call then returns
    // QXA_ERR_OK with nothing queued.
    const uint32_t count = records != nullptr ? records->count : 0;
    for (uint32_t i = 0; i < count; ++i) {
        auto *record = static_cast<TRG_Data *>(QXA_UTL_DynArray_getItem(records, i));
        // The first failure stops the queueing but not the loop, since every record read must
        // still be freed. With three records and a failure on the second, the first stays queued,
        // the second loses its new session context, the third is only freed, and the second's
        // error is returned.
        if (result == QXA_ERR_OK && record != nullptr) {
            // Each notification gets a session context of its own, all sharing the same initiator
            // name and appData.
            QXA_SessionContext *session = QXA_createSessionContext(initiatorName, appData);
            result =
                session != nullptr ? enqueueNia(*record, callback, session) : QXA_ERR_NO_MEMORY;
            if (result != QXA_ERR_OK && session != nullptr) {
                session->appData = nullptr;  // the application's, not ours to report
                QXA_destroySessionContext(&session);
            }
        }
        // Freed whether or not it was queued, because the queue holds its own copy. The array
        // itself goes after the loop, once its items are released.
        QXA_MQ_destroyTrgData(&record);
    }
    QXA_UTL_DynArray_destroy(records);
    return result;
}

uint16_t QXA_triggerNIAFromPS(QXA_NIACallback callback, QXA_SessionContext *sessionContext) {
    if (scheduler() == nullptr) return QXA_ERR_NO_CONTEXT;
    TRG_Data *record = nullptr;
    // Takes a single notification from the front of the store, where QXA_triggerPsNIADMSession
    // goes through all of them.
    uint16_t result = QXA_NIA_PS_getFrontNiaFromPS(&record);
    if (result != QXA_ERR_OK) {
        QXA_MQ_destroyTrgData(&record);
        return result;
    }
    if (record == nullptr) return QXA_ERR_NO_MEMORY;
    result = enqueueNia(*record, callback, sessionContext);
    // Our record is released whatever the enqueue answered. The caller's session context is not
    // touched, so after a failure it remains the caller's to destroy.
    QXA_MQ_destroyTrgData(&record);
    return result;
}

uint16_t QXA_triggerBootstrapSession(int32_t isWap, int32_t securityType, const char *mac,
                                     const uint8_t *message, uint32_t length,
                                     const QXA_BSCallbacks *callbacks, void *bootstrapContext,
                                     QXA_SessionContext *sessionContext) {
    // Missing callbacks or an empty message give the same code as a missing engine, so the caller
    // cannot tell the two cases apart by the result.
    if (callbacks == nullptr || message == nullptr || length == 0) return QXA_ERR_NO_CONTEXT;
    if (scheduler() == nullptr) return QXA_ERR_NO_CONTEXT;
    QXA_LOG_TRACE(kLog, "Triggering Bootstrap session, %s, %s\n",
                  isWap != 0 ? "WAP (OMA-CP)" : "Plain (OMA-DM)",
                  GetStringTDM_TRG_Security(securityType));
    TRG_Data record = {};
    record.type = TDM_TRG_BOOTSTRAP;
    record.data = const_cast<uint8_t *>(message);
    record.dataLength = length;
    record.isWap = isWap;
    record.securityType = securityType;
    record.mac = const_cast<char *>(mac);
    return enqueueWithCallbacks(record, sessionContext,
                                QXA_BSTriggerCallbacks{*callbacks, bootstrapContext});
}

// Cancelling is itself a queued trigger: QXA_ERR_OK means the request was accepted, not that a
// session has ended.
uint16_t QXA_cancelSession(void) { return enqueueType(TDM_TRG_CMD_CANCEL); }

void QXA_removeAllTriggers(void) {
    QXA_MQ_Scheduler *s = scheduler();
    if (s == nullptr) return;
    QXA_LOG_TRACE(kLog, "Removing All Triggers\n");
    QXA_MQ_Scheduler_removeAllTriggers(s);
}

uint16_t QXA_checkNIA(const uint8_t *message, uint32_t length) {
    if (scheduler() == nullptr) return QXA_ERR_NO_CONTEXT;
    return TRG_TDM_checkNIA(message, length);
}

uint32_t QXA_NIADMSessionCount(void) {
    QXA_MQ_Scheduler *s = scheduler();
    if (s == nullptr) return 0;
    uint32_t count = 0;
    // The lock is held over the whole walk; without it another thread could add or remove triggers
    // between two index lookups and make the count skip or repeat one.
    QXA_MQ_TrgQueue_lock(s->triggers);
    for (uint32_t i = 0;; ++i) {
        const TRG_Data *record = QXA_MQ_Scheduler_TriggerItem(s, i);
        // The null item past the end is the only exit from the loop. A queue holding a server
        // notification, a bootstrap and another server notification gives 2.
        if (record == nullptr) break;
        if (record->type == TDM_TRG_INIT_DM_SERVER) count++;
    }
    QXA_MQ_TrgQueue_unlock(s->triggers);
    return count;
}

uint16_t QXA_removeAllNiasFromPs(void) {
    if (scheduler() == nullptr) return QXA_ERR_NO_CONTEXT;
    return QXA_NIA_PS_removeAllNias();
}

/* ---- Notifications --------------------------------------------------------------------------- */

uint16_t QXA_notifyCommInit(void *) { return enqueueType(TDM_TRG_COMM_INITIALIZED); }

// The first argument is ignored, as in the other transport notifications; connId alone identifies
// the connection.
uint16_t QXA_notifyCommOpened(void *, int32_t connId) {
    return enqueueType(TDM_TRG_COMM_OPENED, connId);
}

uint16_t QXA_notifyCommTransport(void *, int32_t connId) {
    return enqueueType(TDM_TRG_COMM_RECVD, connId);
}

uint16_t QXA_notifyPartialCommTransport(void *, int32_t connId) {
    return enqueueType(TDM_TRG_COMM_RECVD_PARTIAL, connId);
}

uint16_t QXA_notifyCommBroken(void *, int32_t connId, int32_t isFatal) {
    return enqueueType(TDM_TRG_COMM_BROKEN, connId,
                       isFatal != 0 ? QXA_ERR_COMM_FATAL : QXA_ERR_COMM_NOT_FATAL);
}

uint16_t QXA_notifyCommBrokenEx(void *, int32_t connId, int16_t error) {
    // The 16-bit error is widened with its sign, so -1 arrives in the record as -1. Unlike
    // QXA_notifyCommBroken, the caller's own code is passed on instead of one of two fixed ones.
    return enqueueType(TDM_TRG_COMM_BROKEN, connId, error);
}

uint16_t QXA_notifyCommClosed(void *, int32_t connId) {
    return enqueueType(TDM_TRG_COMM_CLOSED, connId);
}

uint16_t QXA_notifyCommTerminated(void *) { return enqueueType(TDM_TRG_COMM_TERMINATED); }

uint16_t QXA_notifyMMIEvent(void) { return enqueueType(TDM_TRG_MMI_USER_SELECT); }

uint16_t QXA_notifyNIASessionProceed(void) { return enqueueType(TDM_TRG_MMI_NOTI_DATA_HANDLED); }

uint16_t QXA_notifyDLSessionProceed(void) { return enqueueType(TDM_TRG_MMI_DL_CONFIRM); }

uint16_t QXA_notifyUserPinSet(const char *pin, int32_t accepted) {
    // A refusal and a missing PIN are both turned into a cancel request, the same trigger
    // QXA_cancelSession queues.
    if (accepted == 0 || pin == nullptr) return enqueueType(TDM_TRG_CMD_CANCEL);
    TRG_Data record = {};
    record.type = TDM_TRG_MMI_PIN_ACCEPTED;
    const uint32_t length = static_cast<uint32_t>(QXA_PL_strlen(pin));
    // The queue copies the record; the PIN is copied here once more so that a copy failure is
    // reported before anything is queued.
    char *copy = length != 0 ? QXA_UTL_strdup(pin) : nullptr;
    // An empty PIN is not an error: copy stays null and the trigger is queued with null data and
    // length 0. For "1234" the length is 4, the terminator not counted.
    if (length != 0 && copy == nullptr) return QXA_ERR_NO_MEMORY;
    record.data = reinterpret_cast<uint8_t *>(copy);
    record.dataLength = length;
    const uint16_t result = enqueue(record, nullptr);
    // The temporary copy is freed on success and failure alike, as the queue has its own.
    QXA_PL_free(copy);
    return result;
}

/* ---- Observers and application callbacks ----------------------------------------------------- */

uint16_t QXA_registerSessionStateObserver(QXA_SessionStateObserverCB callback) {
    QXA_CORE_SSCNotifier *notifier = QXA_CORE_Context_getNotifier();
    if (notifier == nullptr) return QXA_ERR_NO_CONTEXT;
    return QXA_CORE_SSCNotifier_addObserver(notifier, callback);
}

uint16_t QXA_unregisterSessionStateObserver(QXA_SessionStateObserverCB callback) {
    QXA_CORE_SSCNotifier *notifier = QXA_CORE_Context_getNotifier();
    if (notifier == nullptr) return QXA_ERR_NO_CONTEXT;
    QXA_CORE_SSCNotifier_removeObserver(notifier, callback);
    // Success here only means that a notifier exists; it does not tell whether the callback had
    // been registered.
    return QXA_ERR_OK;
}

uint16_t QXA_registerCPObserver(void *observer) {
    // The scheduler is not used beyond this test, which stands for "the engine has been created".
    if (scheduler() == nullptr) return QXA_ERR_NO_CONTEXT;
    SESS_Context_registerCPObserver(observer);
    return QXA_ERR_OK;
}

uint16_t QXA_registerDLRetryNotify(QXA_DLApproveRetryCB callback) {
    return QXA_Downloader_setApproveRetryCB(callback);
}

uint16_t QXA_registerDLResumeCmpUrlCB(QXA_DLResumeCmpUrlCB callback, void *context) {
    return QXA_Downloader_setDlResumeValidUrlFunc(callback, context);
}

uint16_t QXA_registerConnectionRetryNotify(QXA_ConnectionRetryNotifyCB callback, void *context) {
    return QXA_Comm_registerConnectionRetryNotify(callback, context);
}

uint16_t QXA_registerHttpHeadersObserver(QXA_HttpHeadersObserverCB callback, void *context) {
    uint16_t result =
        QXA_Comm_registerHttpHeadersObserver(callback, context, QXA_Comm_getDmParams());
    // The DM and download transports have separate parameter blocks, so the observer is registered
    // with each. The download block is reached only when the DM one succeeded, and the first
    // failure is returned.
    if (result == QXA_ERR_OK) {
        result = QXA_Comm_registerHttpHeadersObserver(callback, context, QXA_Comm_getDlParams());
    }
    return result;
}

uint16_t QXA_unregisterHttpHeadersObserver(QXA_HttpHeadersObserverCB callback) {
    uint16_t result = QXA_Comm_unregisterHttpHeadersObserver(callback, QXA_Comm_getDmParams());
    if (result == QXA_ERR_OK) {
        result = QXA_Comm_unregisterHttpHeadersObserver(callback, QXA_Comm_getDlParams());
    }
    return result;
}

uint16_t QXA_registerCryptCallbacks(const QXA_CryptCallbacks *callbacks, void *context) {
    return QXA_Crypt_init(callbacks, context);
}

/* ---- Session control and postponed events ---------------------------------------------------- */

uint16_t QXA_setSessionEnableMode(uint32_t mode) {
    QXA_MQ_Scheduler_setSessionEnableMode(scheduler(), mode);
    return QXA_ERR_OK;
}

void QXA_restoreSessionEnableMode(void) { QXA_MQ_Scheduler_restoreSessionEnableMode(scheduler()); }

uint32_t QXA_getSessionEnableMode(void) {
    QXA_MQ_Scheduler *s = scheduler();
    // Without a scheduler this is the fixed mode 2, not an error code.
    return s != nullptr ? QXA_MQ_Scheduler_getSessionEnableMode(s) : 2;
}

const char *QXA_getCurrentAccount(void) { return QXA_CORE_Context_getCurrentAccount(); }

uint16_t QXA_addSessionAction(uintptr_t moHandle, uint32_t bits) {
    // Separates a missing core context from a context that merely has no map yet; only the second
    // case may create one.
    if (QXA_CORE_Context_get() == nullptr) return QXA_ERR_NO_CONTEXT;
    QXA_CORE_SessionActionsMap *map = QXA_CORE_Context_getSessionActionsMap();
    // The map is created on the first action and handed to the core context, so later calls and
    // QXA_querySessionActions work on the same one.
    if (map == nullptr) {
        map = QXA_CORE_SessionActionsMap_create();
        if (map == nullptr) return QXA_ERR_NO_MEMORY;
        QXA_CORE_Context_setSessionActionsMap(map);
    }
    return QXA_CORE_SessionActionsMap_addEntry(map, moHandle, bits);
}

uint32_t QXA_querySessionActions(uintptr_t moHandle) {
    // Querying never creates the map; before the first QXA_addSessionAction there is none to look
    // in.
    return QXA_CORE_SessionActionsMap_query(QXA_CORE_Context_getSessionActionsMap(), moHandle);
}

QXA_TimedEvent *QXA_triggerPostponedEvent(uint32_t delaySeconds, QXA_TimedEventFunc callback,
                                          void *userData) {
    QXA_MQ_Scheduler *s = scheduler();
    // A null handle is this function's only sign of failure, so a missing engine and a missing
    // callback look alike to the caller.
    if (s == nullptr || callback == nullptr) return nullptr;
    return QXA_MQ_Scheduler_enqueueTimedEvent(s, delaySeconds, callback, userData);
}

void QXA_cancelPostponedEvent(QXA_TimedEvent **handle) {
    QXA_MQ_Scheduler *s = scheduler();
    // A handle that is already null is accepted and ignored, so callers may cancel without first
    // checking that an event was created.
    if (s == nullptr || handle == nullptr || *handle == nullptr) return;
    QXA_MQ_Scheduler_removeTimedEvent(s, handle);
}

int64_t QXA_getNextPostponedEventTime(void) {
    return QXA_MQ_Scheduler_getNextTimedEventTime(scheduler());
}

}  // extern "C"
