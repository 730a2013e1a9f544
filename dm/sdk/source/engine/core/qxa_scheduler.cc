// The scheduler: priorities, thresholds, the dispatch pass, dequeue-time handling, timed events
// and the orderly shutdown. See qxa_scheduler.h.
#include "dm/sdk/source/engine/core/qxa_scheduler.h"

#include <condition_variable>
#include <mutex>

#include "dm/sdk/source/engine/core/config.h"
#include "dm/sdk/source/engine/core/core_neighbours.h"
#include "dm/sdk/source/engine/core/qxa_core.h"
#include "dm/sdk/source/engine/core/qxa_debug.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/pkg/util/text.h"
#include "dm/sdk/source/platform/qxa_pl.h"

namespace {

// Orders the engine's work: callers queue triggers and timed events, and a dispatch pass runs them
// one by one under dispatchMutex. Each round first runs the events that are due, then takes one
// trigger that the weighted threshold admits, moves its context into the core context and runs it
// under the core mutex. Session starts and ends move the threshold, which is how a running session
// keeps new ones waiting in the queue. Shutdown travels as a timed event with due time 0, so it is
// carried out inside a pass and not in the middle of a trigger. The state decides whether new work
// is accepted.
constexpr int32_t kLog = E_QXA_COMPONENT_CORE_MSGQ;
constexpr uint32_t kPausedThreshold = 10;
// Thresholds share the scale of triggerPriority. 80 lies below the 90 of client-started DM
// sessions and bootstraps and the 100 of NIAs, so these wait until the running DM session has
// ended.
constexpr uint32_t kDmSessionThreshold = 80;
// Also below a download's 80 or 90, so no session start passes it, while COMM_TERMINATED at 65 and
// the connection events at 40 still do.
constexpr uint32_t kExclusiveSessionThreshold = 70;
constexpr uint32_t kAbortPurgeThreshold = 60;
constexpr uint32_t kConnectionPriority = 40;
constexpr uint32_t kNiaPriority = 100;
constexpr uint16_t kErrClock = QXA_ERR_FAILURE;

// Notification packages carry their session id in data bytes 21 and 22.
constexpr uint32_t kNiaSessionIdOffset = 21;
// 23 bytes: the id occupies offsets 21 and 22, so offset 22 has to exist.
constexpr uint32_t kNiaMinimumLength = kNiaSessionIdOffset + 2;

// The threshold and mode words are read and written without a mutex, so every access to them goes
// through these two helpers or an atomic exchange. The acquire load pairs with the release store.
uint32_t loadWord(const uint32_t *word) { return __atomic_load_n(word, __ATOMIC_ACQUIRE); }
void storeWord(uint32_t *word, uint32_t value) { __atomic_store_n(word, value, __ATOMIC_RELEASE); }

// These results stop the pass and go back to dispatch's caller. Any other failure of a trigger is
// only logged, so that one bad trigger does not hold up the ones behind it.
bool endsPass(uint16_t result) {
    return result == QXA_ERR_NO_MEMORY || result == QXA_ERR_STORAGE_READ ||
           result == QXA_ERR_STORAGE_WRITE || result == QXA_ERR_STORAGE_COMMIT;
}

// The state is changed under its mutex and read without it: a reader only needs one whole value,
// and every trigger reads it on its way in.
E_SchedState loadState(const QXA_MQ_Scheduler *s) {
    return __atomic_load_n(&s->state, __ATOMIC_ACQUIRE);
}

// A change while the state is Down takes the mutex, so that it and leaveDown's own change are one
// step each. Past Down no change needs it: leaveDown acts on Down alone and nothing returns
// there, and the exchange hands the line the state it really replaced. This keeps the mutex off
// the two changes of every dispatch pass.
void setState(QXA_MQ_Scheduler *s, E_SchedState state) {
    if (loadState(s) != E_SchedState_Down) {
        QXA_Dbg_switchState(__atomic_exchange_n(&s->state, state, __ATOMIC_ACQ_REL), state);
        return;
    }
    QXA_UTL_Mutex_lock(s->stateMutex);
    QXA_Dbg_switchState(__atomic_exchange_n(&s->state, state, __ATOMIC_ACQ_REL), state);
    QXA_UTL_Mutex_unlock(s->stateMutex);
}

// Down becomes Idle at the first queued work; the test and the change are one step. Once the
// scheduler has left Down it never returns there, so later triggers skip the mutex.
void leaveDown(QXA_MQ_Scheduler *s) {
    if (loadState(s) != E_SchedState_Down) return;
    QXA_UTL_Mutex_lock(s->stateMutex);
    // Tested again under the mutex, because another thread may have left Down between the first
    // look and the lock.
    if (s->state == E_SchedState_Down) {
        QXA_Dbg_switchState(s->state, E_SchedState_Idle);
        __atomic_store_n(&s->state, E_SchedState_Idle, __ATOMIC_RELEASE);
    }
    QXA_UTL_Mutex_unlock(s->stateMutex);
}

// Stopped refuses work as ShuttingDown does: the protocol engine is gone.
bool refusesWork(E_SchedState state) {
    return state == E_SchedState_ShuttingDown || state == E_SchedState_Stopped;
}

// The lower of two ceilings: the internal one set by sessions and pauses, and the one from the
// application's mode. During a DM session (80), mode 2 gives 70, while mode 1 with its cap of 90
// leaves 80. Each call also writes a verbose line, and some callers want only that.
uint32_t weightedThreshold(QXA_MQ_Scheduler *s) {
    const uint32_t mode = loadWord(&s->mode);
    const uint32_t cap = mode == 1 ? 90 : (mode == 2 ? kExclusiveSessionThreshold : 999);
    const uint32_t internal = loadWord(&s->threshold);
    const uint32_t result = internal < cap ? internal : cap;
    QXA_LOG_VERBOSE(kLog, "=> WEIGHTED THRESHOLD=%d (app mode=%d(%d) internal=(%d))\n",
                    static_cast<int>(result), static_cast<int>(mode), static_cast<int>(cap),
                    static_cast<int>(internal));
    return result;
}

// A record shorter than a notification's session id never equals another.
bool sameNiaSession(const TRG_Data *a, const TRG_Data *b) {
    if (a->data == nullptr || b->data == nullptr) return false;
    if (a->dataLength < kNiaMinimumLength || b->dataLength < kNiaMinimumLength) return false;
    return a->data[kNiaSessionIdOffset] == b->data[kNiaSessionIdOffset] &&
           a->data[kNiaSessionIdOffset + 1] == b->data[kNiaSessionIdOffset + 1];
}

// The store drops this number and every lower one. A failure is only logged, since the alert
// itself can still be run.
void removeNiaFromStore(int32_t number) {
    const uint16_t result = QXA_NIA_PS_removeFromPs(number);
    if (result != QXA_ERR_OK) {
        QXA_LOG_VERBOSE(kLog, "Failed to remove NIA %d from persistent storage. error: 0x%x\n",
                        static_cast<int>(number), static_cast<unsigned>(result));
    }
}

// Valid only for trigger types that carry a QXA_TriggerContext. A TDM_TRG_INIT_DM_CLIENT item
// holds a bare session context in the same field and must not be read through this.
QXA_TriggerContext *triggerContextOf(QXA_MQ_QueuedTrigger *item) {
    return static_cast<QXA_TriggerContext *>(item->context);
}

QXA_SessionContext *sessionContextOf(QXA_MQ_QueuedTrigger *item) {
    QXA_TriggerContext *context = triggerContextOf(item);
    return context != nullptr ? context->sessionContext : nullptr;
}

// Network-initiated alert: one session for a burst of alerts of one notification session, run
// with the last alert's data and context; every alert of the burst leaves the NIA store.
QXA_MQ_QueuedTrigger *collapseNias(QXA_MQ_Scheduler *s, QXA_MQ_QueuedTrigger *item) {
    QXA_TriggerContext *first = triggerContextOf(item);
    // The callback is taken from the first alert before the loop starts, because the loop may free
    // that alert's context.
    const auto callback =
        first != nullptr ? reinterpret_cast<QXA_NIACallback>(first->specific) : nullptr;
    removeNiaFromStore(item->record->niaNumber);
    // Held from each peek to the dequeue that follows, so that no other thread can change the head
    // in between and the item taken is the one compared.
    QXA_MQ_TrgQueue_lock(s->triggers);
    // With NIAs 3 and 4 of one session and 5 of another in the queue, 3 arrives as item, 4
    // replaces it, and 5 fails the comparison and stays queued. Only the head is looked at, so an
    // alert of another session ends the burst even if more of this one follow.
    for (;;) {
        QXA_MQ_QueuedTrigger *head = QXA_MQ_TrgQueue_peek(s->triggers, kNiaPriority);
        if (head == nullptr || head->record->type != TDM_TRG_INIT_DM_SERVER ||
            !sameNiaSession(item->record, head->record)) {
            break;
        }
        // The peek ignored the current threshold but this call applies it, so it may return
        // nothing although a matching head was seen; the burst then ends with the item in hand.
        QXA_MQ_QueuedTrigger *next = QXA_MQ_TrgQueue_dequeue(s->triggers, weightedThreshold(s));
        if (next == nullptr) break;
        removeNiaFromStore(next->record->niaNumber);
        QXA_TriggerContext *context = triggerContextOf(item);
        // The replaced alert will not run, so its session context is destroyed as well. It is
        // reached through the trigger context, which therefore has to be freed after it.
        if (context != nullptr) QXA_destroySessionContext(&context->sessionContext);
        QXA_PL_free(context);
        QXA_MQ_TrgQueue_destroyTrigger(item);
        item = next;
    }
    QXA_SessionContext *session = sessionContextOf(item);
    (void)QXA_NIA_setContext(callback, session);
    QXA_MQ_TrgQueue_unlock(s->triggers);
    QXA_CORE_Context_setDMSessionContext(session);
    // Only the wrapper is freed. The session context inside is now referenced from the core
    // context and the NIA context. The pointer is cleared so that nothing frees the wrapper again.
    QXA_PL_free(item->context);
    item->context = nullptr;
    return item;
}

// A part of a message followed by the whole message: only the whole message runs.
QXA_MQ_QueuedTrigger *preferWholeMessage(QXA_MQ_Scheduler *s, QXA_MQ_QueuedTrigger *item) {
    QXA_MQ_TrgQueue_lock(s->triggers);
    QXA_MQ_QueuedTrigger *head = QXA_MQ_TrgQueue_peek(s->triggers, kConnectionPriority);
    // The partial trigger is dropped only once the whole message is actually in hand. If the
    // threshold holds that one back, the partial one runs.
    if (head != nullptr && head->record->type == TDM_TRG_COMM_RECVD) {
        QXA_MQ_QueuedTrigger *next = QXA_MQ_TrgQueue_dequeue(s->triggers, weightedThreshold(s));
        if (next != nullptr) {
            QXA_MQ_TrgQueue_destroyTrigger(item);
            item = next;
        }
    }
    QXA_MQ_TrgQueue_unlock(s->triggers);
    return item;
}

// Installs a taken trigger's context in the core context; returns the item to run.
QXA_MQ_QueuedTrigger *takeOver(QXA_MQ_Scheduler *s, QXA_MQ_QueuedTrigger *item) {
    TRG_Data *record = item->record;
    QXA_TriggerContext *context = triggerContextOf(item);
    switch (record->type) {
        case TDM_TRG_BOOTSTRAP: {
            auto *callbacks = context != nullptr
                                  ? static_cast<QXA_BSTriggerCallbacks *>(context->specific)
                                  : nullptr;
            if (callbacks != nullptr) {
                (void)QXA_BS_setCallbacks(&callbacks->callbacks, callbacks->bootstrapContext);
            }
            // The session context is read out of the trigger context, so this has to come before
            // that context is freed.
            QXA_CORE_Context_setBSSessionContext(sessionContextOf(item));
            QXA_TriggerContext_free(record->type, context);
            item->context = nullptr;
            break;
        }
        case TDM_TRG_INIT_DM_SERVER:
            item = collapseNias(s, item);
            break;
        case TDM_TRG_INIT_DM_CLIENT:
            (void)QXA_CORE_Context_setCurrentAccount(record->account);
            // This type carries the session context itself, with no trigger context around it.
            QXA_CORE_Context_setDMSessionContext(static_cast<QXA_SessionContext *>(item->context));
            item->context = nullptr;
            break;
        case TDM_TRG_INIT_DL: {
            auto *callbacks = context != nullptr
                                  ? static_cast<QXA_DLTriggerCallbacks *>(context->specific)
                                  : nullptr;
            QXA_CORE_Context_setDLSessionContext(sessionContextOf(item));
            QXA_CORE_Context_setDLSessionCBFunc(callbacks != nullptr ? callbacks->writeChunk
                                                                     : nullptr);
            if (callbacks != nullptr) {
                QXA_Downloader_setGetDlFilePathCB(callbacks->filePath);
            }
            QXA_TriggerContext_free(record->type, context);
            item->context = nullptr;
            break;
        }
        case TDM_TRG_COMM_BROKEN:
            // A break has priority 30, so it can be taken while events of the same connection
            // still wait at 40. Those are removed, so that they do not run on a connection that is
            // gone.
            QXA_MQ_TrgQueue_removeByConnId(s->triggers, kConnectionPriority, record->connId);
            break;
        case TDM_TRG_COMM_RECVD_PARTIAL:
            item = preferWholeMessage(s, item);
            break;
        case QXA_MQ_TriggerType_MultiGenericAlerts:
            QXA_CORE_Context_setDMSessionContext(sessionContextOf(item));
            // From here on the trigger is an ordinary client-started session; what sets it apart
            // is the creator, which supplies the alerts, and the callback stored beside it. The
            // original type was needed only to choose this case.
            record->type = TDM_TRG_INIT_DM_CLIENT;
            QXA_CORE_Context_setDMSessionCBFunc(
                context != nullptr
                    ? reinterpret_cast<QXA_MultipleGenericAlertsCB>(context->specific)
                    : nullptr);
            record->creator = QXA_CORE_GenAlertsCreator;
            QXA_PL_free(context);
            item->context = nullptr;
            break;
        default:
            break;
    }
    return item;
}

TRG_Data *dequeueTrigger(QXA_MQ_Scheduler *s) {
    QXA_LOG_VERBOSE(kLog, "+Scheduler_dequeueTrigger\n");
    TRG_Data *record = nullptr;
    QXA_MQ_QueuedTrigger *item = QXA_MQ_TrgQueue_dequeue(s->triggers, weightedThreshold(s));
    if (item != nullptr) {
        item = takeOver(s, item);
        // Read after takeOver, which may have exchanged the item for a later one.
        record = item->record;
        // Gives up the item but not the record: the record is returned to the caller, and
        // runTrigger parks it after the run.
        QXA_MQ_TrgQueue_releaseItem(item);
    }
    QXA_LOG_VERBOSE(kLog, "-Scheduler_dequeueTrigger\n");
    return record;
}

uint16_t runUnderCoreMutex(QXA_MQ_Scheduler *s, TRG_Data *record) {
    QXA_UTL_Mutex_lock(s->coreMutex);
    const uint16_t result = QXA_CORE_TDMAdapater_run(record);
    QXA_UTL_Mutex_unlock(s->coreMutex);
    return result;
}

uint16_t runTrigger(QXA_MQ_Scheduler *s, TRG_Data *record) {
    // The type's name is looked up only for a line that is written.
    const uint32_t type = record->type;
    QXA_LOG_INFO(kLog, "qXA Dispatch (=%s)\t >>>>>>>>>>>>>>>>>>>>>>>>>>>>>>\n",
                 QXA_DbgTriggerTypeAsString(type));
    const uint16_t result = runUnderCoreMutex(s, record);
    // The record is given up whatever the result was, which is why its type was copied before the
    // run.
    QXA_MQ_TrgQueue_parkRecord(&s->spares, &record);
    if (endsPass(result)) return result;
    QXA_LOG(kLog, result != 0 ? QXA_LOG_LEVEL_ERROR : QXA_LOG_LEVEL_VERBOSE,
            "TRG_TDM_run for (%s) returned (0x%hx) >>==========>>\n",
            QXA_DbgTriggerTypeAsString(type), result);
    return QXA_ERR_OK;
}

void enterShutdown(QXA_MQ_Scheduler *s) {
    // Read before the change, because whether a pass was under way decides if a session has to be
    // ended.
    const E_SchedState previous = QXA_MQ_Scheduler_getState(s);
    // Set before the queues are emptied, so that callers arriving from now on are refused.
    setState(s, E_SchedState_ShuttingDown);
    if (previous == E_SchedState_Busy) {
        // The shutdown was taken inside a dispatch pass: end the session in progress.
        TRG_Data record = {};
        record.type = TDM_TRG_CMD_CANCEL;
        (void)runUnderCoreMutex(s, &record);
        record.type = TDM_TRG_COMM_TERMINATED;
        (void)runUnderCoreMutex(s, &record);
    }
    // Purged after the cancel and terminate runs, so that anything those left in the queues goes
    // too.
    QXA_MQ_TEventQueue_purge(s->events);
    QXA_MQ_TrgQueue_purge(s->triggers, QXA_MQ_THRESHOLD_ALL);
    QXA_LOG_VERBOSE(kLog, "enterShutdown: queues are now empty\n");
    QXA_UTL_Mutex_lock(s->coreMutex);
    QXA_CORE_TDMAdapater_term();
    QXA_UTL_Mutex_unlock(s->coreMutex);
    // Stopped comes last, once the queues are empty and the engine has been shut down; destroy
    // takes it as the sign that no further stop is needed.
    setState(s, E_SchedState_Stopped);
    QXA_LOG_VERBOSE(kLog, "enterShutdown: Engine stopped\n");
}

// The stopping thread waits on this until the engine thread has taken the shutdown request.
struct ShutdownWait {
    std::mutex lock;
    std::condition_variable taken;
    // The condition actually waited for. It covers a notification that comes before the wait
    // begins, as well as a wakeup without one.
    bool done = false;
};

// Runs as the shutdown event's callback, before enterShutdown does its work. It therefore tells
// the waiter only that the request was taken, not that the engine has stopped.
void shutdownTaken(void *userData) {
    auto *wait = static_cast<ShutdownWait *>(userData);
    std::lock_guard<std::mutex> guard(wait->lock);
    wait->done = true;
    // Notified with the lock still held: the waiter cannot return and destroy the structure before
    // the guard lets go.
    wait->taken.notify_all();
}

void requestShutdown(QXA_MQ_Scheduler *s) {
    const E_SchedState state = QXA_MQ_Scheduler_getState(s);
    // Nothing was ever queued in this state, so there is no pass to hand the request to, and the
    // engine is shut down on the calling thread.
    if (state == E_SchedState_Down) {
        QXA_CORE_TDMAdapater_term();
        return;
    }
    // If a shutdown is already under way no second request is queued, and the caller only waits
    // for the running pass below.
    if (!refusesWork(state)) {
        ShutdownWait wait;
        // Due time 0 marks the request: dispatchTimedEvents recognises it by that value and
        // ordinary events never carry it. The event is a member of the scheduler, so making it
        // cannot fail for lack of memory.
        s->shutdownEvent.dueTime = 0;
        s->shutdownEvent.callback = shutdownTaken;
        s->shutdownEvent.userData = &wait;
        // If the event cannot be queued nobody would ever set done, so the wait is skipped.
        if (QXA_MQ_TEventQueue_enqueue(s->events, &s->shutdownEvent) == QXA_ERR_OK) {
            std::unique_lock<std::mutex> guard(wait.lock);
            wait.taken.wait(guard, [&wait] { return wait.done; });
        }
    }
    // The pass that ran the shutdown ends before this returns.
    QXA_UTL_Mutex_lock(s->dispatchMutex);
    QXA_UTL_Mutex_unlock(s->dispatchMutex);
}

// Frees what a dropped session trigger carried and reports it as aborted.
void reportDropped(QXA_MQ_QueuedTrigger *item, QXA_CORE_SSCNotifier *notifier) {
    const uint32_t type = item->record->type;
    // Stays -1 for triggers that start no session. Those are destroyed without a report.
    int32_t sessionType = -1;
    QXA_SessionContext *session = nullptr;
    QXA_TriggerContext *context = nullptr;
    switch (type) {
        case TDM_TRG_BOOTSTRAP:
        case TDM_TRG_INIT_DL:
            context = triggerContextOf(item);
            session = sessionContextOf(item);
            sessionType =
                type == TDM_TRG_BOOTSTRAP ? QXA_SESSION_TYPE_BOOTSTRAP : QXA_SESSION_TYPE_DL;
            break;
        case TDM_TRG_INIT_DM_SERVER:
        case QXA_MQ_TriggerType_MultiGenericAlerts:
            context = triggerContextOf(item);
            session = sessionContextOf(item);
            sessionType = QXA_SESSION_TYPE_DM;
            break;
        case TDM_TRG_INIT_DM_CLIENT:
            session = static_cast<QXA_SessionContext *>(item->context);
            sessionType = QXA_SESSION_TYPE_DM;
            break;
        default:
            break;
    }
    // For the types that carry no trigger context, context is still null here. The session was
    // read out beforehand because it is needed for the report.
    QXA_TriggerContext_free(type, context);
    item->context = nullptr;
    if (sessionType >= 0) {
        // The notifier gets the wrapper and not the bare session, so that it can clear the pointer
        // after freeing the session itself.
        QXA_SessionStateWrapper wrapper = {session, notifier};
        if (notifier != nullptr) {
            QXA_CORE_SSCNotifier_notify(notifier, sessionType, QXA_SESSION_STATE_ABORTED,
                                        static_cast<int16_t>(QXA_ERR_ANSWER_NEGATIVE), 0, &wrapper);
        }
        QXA_destroySessionContext(&wrapper.sessionContext);  // nothing when the notifier freed it
    }
    QXA_MQ_TrgQueue_destroyTrigger(item);
}

// A round of timed events with nothing queued and its debug and verbose lines off writes nothing
// and runs nothing (it reads no clock then either): the pass skips the call, which it would
// otherwise make once per trigger.
bool mayRunTimedEvents(QXA_MQ_Scheduler *scheduler) {
    return QXA_UTL_Logger_mayLog(QXA_LOG_LEVEL_DEBUG) ||
           !QXA_UTL_MsgQueue_looksEmpty(scheduler->events);
}

}  // namespace

extern "C" {

// The smaller the number, the more urgent the trigger: exit (0) and suspend or resume (10) come
// before connection events (40), and these before new sessions (80 to 100). The gaps are where the
// thresholds 60, 70 and 80 draw their lines, so a changed priority must be checked against them.
uint32_t QXA_MQ_Scheduler_triggerPriority(uint32_t type) {
    switch (type) {
        case QXA_MQ_TriggerType_ReqExit:
            return 0;
        case TDM_TRG_CMD_SUSPEND:
        case TDM_TRG_CMD_RESUME:
            return 10;
        case TDM_TRG_CMD_CANCEL:
            return 20;
        case TDM_TRG_COMM_BROKEN:
        case TDM_TRG_COMM_CLOSED:
            return 30;
        case TDM_TRG_MMI_DL_CONFIRM:
            return 35;
        case TDM_TRG_COMM_OPENED:
        case TDM_TRG_COMM_RECVD:
        case TDM_TRG_COMM_RECVD_PARTIAL:
        case TDM_TRG_COMM_INITIALIZED:
            return kConnectionPriority;
        case TDM_TRG_MMI_NOTI_DATA_HANDLED:
        case TDM_TRG_MMI_USER_SELECT:
        case TDM_TRG_MMI_PIN_ACCEPTED:
            return 50;
        case TDM_TRG_COMM_TERMINATED:
            return 65;
        case TDM_TRG_INIT_DL:
            // The setting is read on each call, so it takes effect for the next download trigger
            // without a restart.
            return QXA_Config_getIBool("simultaneous_sessions_disabled") != 0 ? 80 : 90;
        case TDM_TRG_BOOTSTRAP:
        case TDM_TRG_INIT_DM_CLIENT:
        case QXA_MQ_TriggerType_MultiGenericAlerts:
            return 90;
        case TDM_TRG_INIT_DM_SERVER:
            return kNiaPriority;
        default:
            // enqueueTrigger turns this into 0x6001 before it takes a block for the trigger.
            return QXA_MQ_PRIORITY_REFUSED;
    }
}

QXA_MQ_Scheduler *QXA_MQ_Scheduler_create(TG_PL_Thread *engineThread) {
    // Zeroed memory gives mode 0, no running sessions and no spare blocks, and leaves every
    // pointer null for the failure path below.
    auto *s = static_cast<QXA_MQ_Scheduler *>(QXA_UTL_calloc(sizeof(QXA_MQ_Scheduler)));
    if (s == nullptr) {
        QXA_LOG_ERROR(kLog, "error - no memory to create scheduler\n");
        return nullptr;
    }
    QXA_MQ_Scheduler_setThreshold(s, QXA_MQ_THRESHOLD_ALL);
    s->savedThreshold = QXA_MQ_THRESHOLD_ALL;
    s->engineThread = engineThread;
    s->state = E_SchedState_Down;
    s->triggers = QXA_MQ_TrgQueue_create(engineThread);
    s->events = QXA_MQ_TEventQueue_create(engineThread);
    s->dispatchMutex = QXA_UTL_Mutex_create();
    s->stateMutex = QXA_UTL_Mutex_create();
    // Borrowed from the core context, which is why neither the failure path nor destroy closes it.
    s->coreMutex = QXA_CORE_Context_getMutex();
    QXA_ASSERT(s->coreMutex != nullptr);
    // The adapter's init stands last in the chain: it runs only when everything else exists, and
    // if it fails there is no initialised adapter for this path to undo.
    if (s->triggers == nullptr || s->events == nullptr || s->dispatchMutex == nullptr ||
        s->stateMutex == nullptr || QXA_CORE_TDMAdapater_init() != QXA_ERR_OK) {
        QXA_MQ_TrgQueue_destroy(s->triggers);
        QXA_MQ_TEventQueue_destroy(s->events);
        QXA_UTL_Mutex_close(s->dispatchMutex);
        QXA_UTL_Mutex_close(s->stateMutex);
        QXA_PL_free(s);
        return nullptr;
    }
    return s;
}

void QXA_MQ_Scheduler_destroy(QXA_MQ_Scheduler *scheduler) {
    if (scheduler == nullptr) return;
    // Stopping first makes sure no pass is still using the queues and mutexes freed below.
    if (QXA_MQ_Scheduler_getState(scheduler) != E_SchedState_Stopped) {
        (void)QXA_MQ_Scheduler_stop(scheduler);
    }
    QXA_MQ_TrgQueue_destroy(scheduler->triggers);
    QXA_MQ_TEventQueue_destroy(scheduler->events);
    QXA_UTL_Mutex_close(scheduler->dispatchMutex);
    QXA_UTL_Mutex_close(scheduler->stateMutex);
    // Down to 0 spare blocks, so that none of the parked ones outlives the scheduler.
    QXA_MQ_TrgQueue_trimSpares(&scheduler->spares, 0);
    QXA_PL_free(scheduler);
}

uint16_t QXA_MQ_Scheduler_stop(QXA_MQ_Scheduler *scheduler) {
    if (scheduler == nullptr) return QXA_ERR_OK;
    // A handed-over request needs an engine thread to take it. Without one the wait would never
    // end, so the shutdown is then carried out on the calling thread.
    if (scheduler->engineThread != nullptr && QXA_PL_getCurrentThreadId() != -1) {
        requestShutdown(scheduler);
    } else {
        enterShutdown(scheduler);
    }
    return QXA_ERR_OK;
}

QXA_MQ_QueuedTrigger *QXA_MQ_Scheduler_createTrigger(const TRG_Data *record, void *context) {
    auto *item = static_cast<QXA_MQ_QueuedTrigger *>(QXA_PL_malloc(sizeof(QXA_MQ_QueuedTrigger)));
    if (item == nullptr) return nullptr;
    item->record = const_cast<TRG_Data *>(record);  // replaced by the queue's copy at enqueue
    item->context = context;
    return item;
}

uint16_t QXA_MQ_Scheduler_enqueueTrigger(QXA_MQ_Scheduler *scheduler, const TRG_Data *record,
                                         void *context) {
    QXA_ASSERT(record != nullptr);
    if (scheduler == nullptr) return QXA_ERR_NO_CONTEXT;
    if (refusesWork(QXA_MQ_Scheduler_getState(scheduler))) return QXA_ERR_SHUTTING_DOWN;
    // Comes before the type check, so even a trigger refused for its type moves the scheduler from
    // Down to Idle.
    leaveDown(scheduler);
    const uint32_t priority = QXA_MQ_Scheduler_triggerPriority(record->type);
    if (priority == QXA_MQ_PRIORITY_REFUSED) {
        QXA_LOG_ERROR(kLog, "ERROR: Invalid trigger type\n");
        return QXA_ERR_INVALID_ARG;
    }
    // Item, record copy and queue link in one block: at most one allocation per trigger, none
    // when the block of a trigger that has run is parked.
    QXA_MQ_QueuedTrigger *item = QXA_MQ_TrgQueue_takeTrigger(&scheduler->spares, context);
    if (item == nullptr) return QXA_ERR_NO_MEMORY;
    QXA_LOG_INFO(kLog, "Enqueue to qXA MQ (%s)\t<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<\n",
                 QXA_DbgTriggerTypeAsString(record->type));
    const uint16_t result =
        QXA_MQ_TrgQueue_enqueueRecord(scheduler->triggers, item, record, priority);
    if (result != QXA_ERR_OK) QXA_MQ_TrgQueue_destroyTrigger(item);
    return result;
}

// Returns null on every failure, and the reason appears only in the verbose line. The event
// returned stays owned by the scheduler and is freed once its callback has run, so the handle may
// be used for removal only until then.
QXA_TimedEvent *QXA_MQ_Scheduler_enqueueTimedEvent(QXA_MQ_Scheduler *scheduler, uint32_t delay,
                                                   QXA_TimedEventFunc callback, void *userData) {
    QXA_ASSERT(scheduler != nullptr && callback != nullptr);
    QXA_LOG_VERBOSE(kLog, "+QXA_MQ_Scheduler_enqueueTimedEvent\n");
    uint16_t result = QXA_ERR_OK;
    QXA_TimedEvent *event = nullptr;
    QXA_Time now = 0;
    if (refusesWork(QXA_MQ_Scheduler_getState(scheduler))) {
        result = QXA_ERR_SHUTTING_DOWN;
    } else if (leaveDown(scheduler), QXA_PL_getCurrentTime(&now) != 0) {
        result = kErrClock;
    } else if ((event = static_cast<QXA_TimedEvent *>(QXA_PL_malloc(sizeof(QXA_TimedEvent)))) ==
               nullptr) {
        result = QXA_ERR_NO_MEMORY;
    } else {
        event->dueTime = static_cast<uint32_t>(now) + delay;
        // The sum is 32 bits wide and may wrap to exactly 0, which would otherwise be taken for a
        // shutdown.
        if (event->dueTime == 0) event->dueTime = 1;  // 0 is the shutdown request's
        event->callback = callback;
        event->userData = userData;
        result = QXA_MQ_TEventQueue_enqueue(scheduler->events, event);
        if (result != QXA_ERR_OK) {
            QXA_PL_free(event);
            // Cleared so that the caller does not receive the event just freed.
            event = nullptr;
        }
    }
    QXA_LOG_VERBOSE(kLog, "-QXA_MQ_Scheduler_enqueueTimedEvent (0x%hx)\n", result);
    return event;
}

void QXA_MQ_Scheduler_removeTimedEvent(QXA_MQ_Scheduler *scheduler, QXA_TimedEvent **handle) {
    if (scheduler == nullptr) return;
    QXA_MQ_TEventQueue_removeEvent(scheduler->events, handle);
}

// Returns -1 both when nothing waits and when the head is the shutdown request. The 64-bit result
// keeps -1 apart from every 32-bit due time.
int64_t QXA_MQ_Scheduler_getNextTimedEventTime(QXA_MQ_Scheduler *scheduler) {
    if (scheduler == nullptr) return -1;
    // Held until the due time has been copied, since another thread could otherwise remove and
    // free the head while it is read.
    QXA_UTL_MsgQueue_lock(scheduler->events);
    const QXA_TimedEvent *head = QXA_MQ_TEventQueue_peek(scheduler->events, UINT32_MAX);
    const int64_t due =
        head == nullptr || head->dueTime == 0 ? int64_t{-1} : static_cast<int64_t>(head->dueTime);
    QXA_UTL_MsgQueue_unlock(scheduler->events);
    return due;
}

uint16_t QXA_MQ_Scheduler_dispatchTimedEvents(QXA_MQ_Scheduler *scheduler) {
    QXA_LOG_VERBOSE(kLog, "+QXA_MQ_Scheduler_dispatchTimedEvents\n");
    uint16_t result = QXA_ERR_OK;
    // Each round reads the clock anew, so an event that falls due while another's callback runs is
    // still taken. With events due at 100 and 250 and the clock at 200, the first runs and the
    // second stays queued.
    for (;;) {
        // Nothing queued and no line of the queue's own to write: nothing can fall due, so the
        // clock is not read. A clock failure is still reported whenever an event waits.
        if (!mayRunTimedEvents(scheduler)) break;
        QXA_Time now = 0;
        const uint16_t clock = QXA_PL_getCurrentTime(&now);
        if (clock != 0) {
            QXA_LOG_ERROR(kLog, "QXA_PL_getCurrentTime failed: error 0x%hx\n", clock);
            // Without a clock no ordinary event can be judged due, but the shutdown request needs
            // none. If it is waiting, the round goes on with time 0, which reaches only that
            // request.
            if (QXA_MQ_TEventQueue_peek(scheduler->events, 0) == nullptr) {
                result = kErrClock;
                break;
            }
            now = 0;
        }
        QXA_TimedEvent *event =
            QXA_MQ_TEventQueue_dequeue(scheduler->events, static_cast<uint32_t>(now));
        if (event == nullptr) break;
        if (event->callback != nullptr) {
            QXA_LOG_VERBOSE(kLog, "dispatch event with time %u \n", event->dueTime);
            event->callback(event->userData);
        }
        // An ordinary event was allocated by enqueueTimedEvent and is freed here. The one with due
        // time 0 is part of the scheduler, so it is not freed but starts the shutdown, after its
        // callback has released the stopping thread.
        if (event->dueTime != 0) {
            QXA_PL_free(event);
        } else {
            enterShutdown(scheduler);
            result = QXA_ERR_SHUTTING_DOWN;
            break;
        }
    }
    QXA_LOG_VERBOSE(kLog, "-QXA_MQ_Scheduler_dispatchTimedEvents (0x%hx)\n", result);
    return result;
}

uint16_t QXA_MQ_Scheduler_dispatch(QXA_MQ_Scheduler *scheduler) {
    QXA_UTL_Mutex_lock(scheduler->dispatchMutex);
    QXA_LOG_VERBOSE(kLog, "+Scheduler_dispatch\n");
    uint16_t result = QXA_ERR_OK;
    // Tested under dispatchMutex, so a pass that waited for one that ran the shutdown sees the new
    // state and does nothing.
    if (refusesWork(QXA_MQ_Scheduler_getState(scheduler))) {
        result = QXA_ERR_SHUTTING_DOWN;
    } else {
        setState(scheduler, E_SchedState_Busy);
        // One trigger per round, so that due events and a shutdown request get their turn between
        // any two triggers.
        for (;;) {
            QXA_MQ_Scheduler_DbgDump(scheduler);
            result = mayRunTimedEvents(scheduler) ? QXA_MQ_Scheduler_dispatchTimedEvents(scheduler)
                                                  : QXA_ERR_OK;
            // The state is already Stopped and must not be set back to Idle. Other failures of the
            // timed events, such as a clock error, do not keep triggers from running.
            if (result == QXA_ERR_SHUTTING_DOWN) break;
            TRG_Data *record = dequeueTrigger(scheduler);
            // No record means that the threshold admits nothing at present; triggers may still be
            // waiting above it.
            if (record == nullptr) {
                // Done only when there is no more work, so that a burst can reuse its blocks and
                // the surplus is freed afterwards.
                QXA_MQ_TrgQueue_trimSpares(&scheduler->spares, QXA_MQ_SPARE_BLOCKS);
                setState(scheduler, E_SchedState_Idle);
                result = QXA_ERR_OK;
                break;
            }
            result = runTrigger(scheduler, record);
            if (result != QXA_ERR_OK) break;
            (void)QXA_PL_Async_yield(scheduler->engineThread);
        }
    }
    QXA_LOG_VERBOSE(kLog, "-Scheduler_dispatch (0x%hx)\n", result);
    QXA_UTL_Mutex_unlock(scheduler->dispatchMutex);
    return result;
}

void QXA_MQ_Scheduler_setThreshold(QXA_MQ_Scheduler *scheduler, uint32_t threshold) {
    QXA_LOG_VERBOSE(kLog, "QXA_MQ_Scheduler_setThreshold: from(%d) to (%d)\n",
                    static_cast<int>(loadWord(&scheduler->threshold)), static_cast<int>(threshold));
    storeWord(&scheduler->threshold, threshold);
}

// Derives the threshold from the sessions still running; every state other than STARTED counts as
// an end. A DM session starts and gives 80, a download started during it gives 70, the end of that
// download returns to 80, and the end of the DM session lifts the limit.
void QXA_MQ_Scheduler_sessionStateNotify(QXA_MQ_Scheduler *scheduler, int32_t sessionType,
                                         int32_t sessionState) {
    if (scheduler == nullptr) return;
    const uint32_t current = loadWord(&scheduler->threshold);
    uint32_t next = current;
    const bool started = sessionState == QXA_SESSION_STATE_STARTED;
    switch (sessionType) {
        case QXA_SESSION_TYPE_DM:
            if (started) {
                QXA_ASSERT(scheduler->dmSessions == 0);
                scheduler->dmSessions = 1;
                next = kDmSessionThreshold;
            } else {
                scheduler->dmSessions--;
                QXA_ASSERT(scheduler->dmSessions == 0);
                // A download may outlast the DM session, and then its tighter threshold has to
                // stay in force.
                next =
                    scheduler->dlSessions > 0 ? kExclusiveSessionThreshold : QXA_MQ_THRESHOLD_ALL;
            }
            break;
        case QXA_SESSION_TYPE_DL:
            if (started) {
                scheduler->dlSessions++;
                next = kExclusiveSessionThreshold;
            } else {
                scheduler->dlSessions--;
                next = scheduler->dlSessions > 0   ? kExclusiveSessionThreshold
                       : scheduler->dmSessions > 0 ? kDmSessionThreshold
                                                   : QXA_MQ_THRESHOLD_ALL;
            }
            break;
        case QXA_SESSION_TYPE_BOOTSTRAP:
            if (started) {
                scheduler->bsSessions++;
                next = kExclusiveSessionThreshold;
            } else {
                scheduler->bsSessions--;
                next =
                    scheduler->bsSessions > 0 ? kExclusiveSessionThreshold : QXA_MQ_THRESHOLD_ALL;
            }
            break;
        default:
            return;
    }
    if (sessionState == QXA_SESSION_STATE_ABORTED) {
        QXA_LOG_INFO(kLog,
                     "SSC: session aborted - queue cleanup (removing aborted session's items)\n");
        // The limit of 60 covers the connection, confirmation and user-input triggers, which
        // belonged to the aborted session. COMM_TERMINATED at 65 and the requests for new sessions
        // lie above it.
        QXA_MQ_TrgQueue_purge(scheduler->triggers, kAbortPurgeThreshold);
        if (sessionType == QXA_SESSION_TYPE_DM) {
            const uint32_t priority = QXA_MQ_Scheduler_triggerPriority(TDM_TRG_INIT_DL);
            // Downloads lie above the purge limit, so those queued when a DM session aborts are
            // removed by type.
            QXA_MQ_TrgQueue_removeByType(scheduler->triggers, priority, TDM_TRG_INIT_DL);
        }
    }
    if (next != current) {
        QXA_MQ_Scheduler_setThreshold(scheduler, next);
        // Saved as well, so that a later resume brings back the threshold of the present sessions
        // and not an older one.
        storeWord(&scheduler->savedThreshold, next);
    }
}

void QXA_MQ_Scheduler_setSessionEnableMode(QXA_MQ_Scheduler *scheduler, uint32_t mode) {
    if (scheduler == nullptr) return;
    // Exchanged in one step, so that the previous mode recorded is the one really replaced even if
    // two threads set it at once.
    const uint32_t old = __atomic_exchange_n(&scheduler->mode, mode, __ATOMIC_ACQ_REL);
    QXA_LOG_VERBOSE(kLog, "+Scheduler_setSessionEnableMode (from %d,  to %d)\n",
                    static_cast<int>(old), static_cast<int>(mode));
    storeWord(&scheduler->previousMode, old);
    // Going from mode 2 to 1 raises the cap from 70 to 90, and from 1 to 0 to 999. Triggers
    // already queued may now be admitted, so the engine thread is woken to look again. A tighter
    // mode needs no wakeup.
    if (mode < old) {
        QXA_LOG_DEBUG(kLog, "\t====> Threshold lowered - Signal event <==== \n");
        (void)QXA_PL_Async_signal(scheduler->engineThread);
    }
    (void)weightedThreshold(scheduler);
    QXA_LOG_VERBOSE(kLog, "-Scheduler_setSessionEnableMode\n");
}

void QXA_MQ_Scheduler_restoreSessionEnableMode(QXA_MQ_Scheduler *scheduler) {
    if (scheduler == nullptr) return;
    // Only one earlier mode is remembered, and restoring goes through the setter, which records
    // the mode being left. After 0 and then 2, the first restore gives 0 and a second one gives 2
    // again.
    QXA_MQ_Scheduler_setSessionEnableMode(scheduler, loadWord(&scheduler->previousMode));
}

uint32_t QXA_MQ_Scheduler_getSessionEnableMode(QXA_MQ_Scheduler *scheduler) {
    return loadWord(&scheduler->mode);
}

void QXA_MQ_Scheduler_pause(QXA_MQ_Scheduler *scheduler) {
    if (scheduler == nullptr) return;
    // The threshold in force is saved before it is overwritten, for resume to put back. Timed
    // events do not look at the threshold and go on running during a pause.
    storeWord(&scheduler->savedThreshold, loadWord(&scheduler->threshold));
    QXA_MQ_Scheduler_setThreshold(scheduler, kPausedThreshold);
}

void QXA_MQ_Scheduler_resume(QXA_MQ_Scheduler *scheduler) {
    if (scheduler == nullptr) return;
    QXA_MQ_Scheduler_setThreshold(scheduler, loadWord(&scheduler->savedThreshold));
    // Triggers queued during the pause had their wakeup while they were held back, so the queue is
    // signalled again now that they may be taken.
    QXA_MQ_TrgQueue_signalQueue(scheduler->triggers);
}

void QXA_MQ_Scheduler_removeAllTriggers(QXA_MQ_Scheduler *scheduler) {
    if (scheduler == nullptr) return;
    QXA_LOG_VERBOSE(kLog, "+QXA_MQ_Scheduler_removeAllTriggers\n");
    QXA_CORE_SSCNotifier *notifier = QXA_CORE_Context_getNotifier();
    QXA_MQ_QueuedTrigger *item;
    // Taken with the full threshold and not the weighted one, so that triggers held back by a
    // session, a pause or the mode are dropped too. Unlike a purge, each one goes through
    // reportDropped, so the application learns of sessions that will not run.
    while ((item = QXA_MQ_TrgQueue_dequeue(scheduler->triggers, QXA_MQ_THRESHOLD_ALL)) != nullptr) {
        reportDropped(item, notifier);
    }
    QXA_LOG_VERBOSE(kLog, "-QXA_MQ_Scheduler_removeAllTriggers\n");
}

int32_t QXA_MQ_Scheduler_isIdle(QXA_MQ_Scheduler *scheduler) {
    if (scheduler == nullptr) return 1;
    // A running session, a pause or a restricting mode keeps the weighted threshold below its
    // maximum, so the scheduler counts as busy then even with empty queues.
    return weightedThreshold(scheduler) == QXA_MQ_THRESHOLD_ALL &&
                   QXA_MQ_TrgQueue_isQueueEmpty(scheduler->triggers) &&
                   QXA_MQ_Scheduler_getNextTimedEventTime(scheduler) == -1
               ? 1
               : 0;
}

E_SchedState QXA_MQ_Scheduler_getState(QXA_MQ_Scheduler *scheduler) { return loadState(scheduler); }

uint32_t QXA_MQ_Scheduler_TriggerCount(QXA_MQ_Scheduler *scheduler) {
    QXA_MQ_TrgQueue_lock(scheduler->triggers);
    const uint32_t count = QXA_UTL_MsgQueue_count(scheduler->triggers);
    QXA_MQ_TrgQueue_unlock(scheduler->triggers);
    return count;
}

// An index that names no item gives null. The record still belongs to the queue, so the pointer
// holds only while that trigger stays queued.
TRG_Data *QXA_MQ_Scheduler_TriggerItem(QXA_MQ_Scheduler *scheduler, uint32_t index) {
    QXA_MQ_TrgQueue_lock(scheduler->triggers);
    auto *item =
        static_cast<QXA_MQ_QueuedTrigger *>(QXA_UTL_MsgQueue_item(scheduler->triggers, index));
    TRG_Data *record = item != nullptr ? item->record : nullptr;
    QXA_MQ_TrgQueue_unlock(scheduler->triggers);
    return record;
}

void QXA_MQ_Scheduler_DbgDump(QXA_MQ_Scheduler *scheduler) {
    // The dump is written at information level; below it nothing is walked or formatted. The
    // lock-free test first: the engine thread asks on every pass.
    if (!QXA_UTL_Logger_mayLog(QXA_LOG_LEVEL_INFO) ||
        !QXA_UTL_Logger_isAboveThreshold(kLog, QXA_LOG_LEVEL_INFO)) {
        return;
    }
    QXA_LOG_INFO(kLog, "~~~~~~~~~~~~~~~~~~++ QXA DEBUG: DUMP ++~~~~~~~~~~~~~~~~~~~~\n");
    (void)weightedThreshold(scheduler);
    QXA_MQ_TrgQueue_DbgDumpQueue(scheduler->triggers);
    QXA_LOG_INFO(kLog, "~~~~~~~~~~~~~~~~~~-- QXA DEBUG: DUMP --~~~~~~~~~~~~~~~~~~~~\n");
}

}  // extern "C"
