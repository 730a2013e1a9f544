// Session contexts, the session-state notifier and the protocol engine's session reports. See
// qxa_session.h.
#include "dm/sdk/source/engine/core/qxa_session.h"

#include "dm/sdk/source/engine/core/core_neighbours.h"
#include "dm/sdk/source/engine/core/qxa_core.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/pkg/util/text.h"
#include "dm/sdk/source/platform/qxa_pl.h"

namespace {

// Tracks who started each engine session and tells observers when a session starts or ends. A
// session report first updates the scheduler, then takes the session's context from the core
// context, clears that slot if the session has ended, and passes the context to the notifier in a
// wrapper. The notifier calls the observers and, for an ended session, then frees the context and
// resets the session actions map. Download follow-up comes last, once that cleanup is done.
constexpr int32_t kLog = E_QXA_COMPONENT_CORE_ENG;

// The order of the names must match the numeric session types, since the type is the index: 1
// gives "DM", while -1 or 4 falls outside the range check and gives "Unknown value".
const char *sessionTypeName(int32_t type) {
    static const char *const kNames[] = {"Bootstrap", "DM", "DL", "DS"};
    return type >= 0 && type <= 3 ? kNames[type] : "Unknown value";
}

QXA_SSCObserverEntry *entryAt(const QXA_CORE_SSCNotifier *notifier, uint32_t slot) {
    return static_cast<QXA_SSCObserverEntry *>(QXA_UTL_DynArray_getItem(notifier->observers, slot));
}

// An upper bound for slot loops, not the number of observers: a successful add raises nextSlot and
// a removal leaves it alone. Loops therefore have to tolerate null entries.
uint32_t slotCount(const QXA_CORE_SSCNotifier *notifier) { return notifier->nextSlot; }

}  // namespace

extern "C" {

// The context owns a private copy of the initiator name, but appData is stored as the bare
// pointer. On failure nothing is kept, so appData is still the caller's to release. A null name is
// accepted and later logged as "UNKNOWN".
QXA_SessionContext *QXA_createSessionContext(const char *initiatorName, void *appData) {
    auto *context = static_cast<QXA_SessionContext *>(QXA_UTL_calloc(sizeof(QXA_SessionContext)));
    if (context == nullptr) return nullptr;
    if (initiatorName != nullptr) {
        context->initiatorName = QXA_UTL_strdup(initiatorName);
        if (context->initiatorName == nullptr) {
            QXA_PL_free(context);
            return nullptr;
        }
    }
    context->appData = appData;
    return context;
}

void QXA_destroySessionContext(QXA_SessionContext **context) {
    if (context == nullptr || *context == nullptr) return;
    // appData is not freed here, because its type and owner are unknown at this level. Whoever
    // attached it must release it and clear the field before the context is destroyed; otherwise
    // only this warning is left of it.
    if ((*context)->appData != nullptr) {
        QXA_LOG_WARNING(kLog,
                        "Warning: QXA_destroySessionContext called with non-NULL data. Potential "
                        "memory leak\n");
    }
    QXA_PL_free((*context)->initiatorName);
    QXA_PL_free(*context);
    *context = nullptr;
}

QXA_CORE_SSCNotifier *QXA_CORE_SSCNotifier_create(void) {
    auto *notifier =
        static_cast<QXA_CORE_SSCNotifier *>(QXA_UTL_calloc(sizeof(QXA_CORE_SSCNotifier)));
    if (notifier == nullptr) return nullptr;
    notifier->observers = QXA_UTL_DynArray_create();
    if (notifier->observers == nullptr) {
        QXA_PL_free(notifier);
        return nullptr;
    }
    return notifier;
}

void QXA_CORE_SSCNotifier_destroy(QXA_CORE_SSCNotifier *notifier) {
    if (notifier == nullptr) return;
    for (uint32_t slot = 0; slot < slotCount(notifier); ++slot)
        QXA_PL_free(entryAt(notifier, slot));
    QXA_UTL_DynArray_destroy(notifier->observers);
    QXA_PL_free(notifier);
    if (QXA_CORE_Context_getNotifier() == notifier) QXA_CORE_Context_setNotifier(nullptr);
}

// Registration is counted per callback: adding the same one twice leaves a single entry with
// refCount 2, which is called once per notification and needs two removals to disappear.
uint16_t QXA_CORE_SSCNotifier_addObserver(QXA_CORE_SSCNotifier *notifier,
                                          QXA_SessionStateObserverCB callback) {
    QXA_ASSERT(notifier != nullptr);
    for (uint32_t slot = 0; slot < slotCount(notifier); ++slot) {
        QXA_SSCObserverEntry *entry = entryAt(notifier, slot);
        if (entry != nullptr && entry->callback == callback) {
            entry->refCount++;
            return QXA_ERR_OK;
        }
    }
    auto *entry = static_cast<QXA_SSCObserverEntry *>(QXA_PL_malloc(sizeof(QXA_SSCObserverEntry)));
    if (entry == nullptr) return QXA_ERR_NO_MEMORY;
    entry->callback = callback;
    entry->refCount = 1;
    // nextSlot moves on only after the store succeeds, so a failed add frees its entry and the
    // next add tries the same slot again.
    const uint16_t result =
        QXA_UTL_DynArray_setItem(notifier->observers, notifier->nextSlot, entry);
    if (result != QXA_ERR_OK) {
        QXA_PL_free(entry);
        return result;
    }
    notifier->nextSlot++;
    return QXA_ERR_OK;
}

void QXA_CORE_SSCNotifier_removeObserver(QXA_CORE_SSCNotifier *notifier,
                                         QXA_SessionStateObserverCB callback) {
    if (notifier == nullptr) return;
    for (uint32_t slot = 0; slot < slotCount(notifier); ++slot) {
        QXA_SSCObserverEntry *entry = entryAt(notifier, slot);
        if (entry == nullptr || entry->callback != callback) continue;
        // The entry leaves the array only with its last reference; until then the callback keeps
        // being notified. An unregistered callback falls through the loop with no effect.
        if (--entry->refCount == 0)
            QXA_PL_free(QXA_UTL_DynArray_removeItem(notifier->observers, slot));
        return;
    }
}

// Counts distinct callbacks, not references: one callback added three times counts as 1.
uint32_t QXA_CORE_SSCNotifier_count(const QXA_CORE_SSCNotifier *notifier) {
    if (notifier == nullptr) return 0;
    uint32_t count = 0;
    for (uint32_t slot = 0; slot < slotCount(notifier); ++slot) {
        const QXA_SSCObserverEntry *entry = entryAt(notifier, slot);
        if (entry != nullptr && entry->callback != nullptr) count++;
    }
    return count;
}

void QXA_CORE_SSCNotifier_notify(QXA_CORE_SSCNotifier *notifier, int32_t sessionType,
                                 int32_t sessionState, int16_t lastError, uintptr_t extra,
                                 QXA_SessionStateWrapper *wrapper) {
    const QXA_SessionContext *session = wrapper != nullptr ? wrapper->sessionContext : nullptr;
    const char *initiator = session != nullptr && session->initiatorName != nullptr
                                ? session->initiatorName
                                : "UNKNOWN";
    // lastError is signed, so it goes through uint16_t before widening. Without that, 0x8002 would
    // be sign-extended and print as 0xffff8002.
    QXA_LOG_DEBUG(kLog, "-=-=-=-= Session State Notify session (type=%d state=%d lastError=0x%x)\n",
                  static_cast<int>(sessionType), static_cast<int>(sessionState),
                  static_cast<unsigned>(static_cast<uint16_t>(lastError)));
    QXA_LOG_DEBUG(kLog, "-=-=-=-= session initiator = %s\n", initiator);
    if (sessionState != QXA_SESSION_STATE_STARTED) {
        QXA_LOG_TRACE(kLog, "%s session %s, %#.0x\n", sessionTypeName(sessionType),
                      sessionState == QXA_SESSION_STATE_COMPLETE ? "complete" : "aborted",
                      static_cast<unsigned>(static_cast<uint16_t>(lastError)));
    }
    if (notifier != nullptr) {
        // The bound is read again on each pass, so an observer added by a callback gets a later
        // slot and is called in this same round. The entry is not touched after its callback
        // returns.
        for (uint32_t slot = 0; slot < slotCount(notifier); ++slot) {
            QXA_SSCObserverEntry *entry = entryAt(notifier, slot);
            if (entry != nullptr && entry->callback != nullptr) {
                (void)entry->callback(sessionType, sessionState, lastError, extra, wrapper);
            }
        }
    }
    // A started session keeps its context, which is needed until the end report. For any other
    // state the context is freed only now, because observers may read it through the wrapper; they
    // must not keep the pointer.
    if (sessionState == QXA_SESSION_STATE_STARTED) return;
    if (wrapper != nullptr) QXA_destroySessionContext(&wrapper->sessionContext);
    QXA_CORE_SessionActionsMap *map = QXA_CORE_Context_getSessionActionsMap();
    if (map != nullptr) {
        const uint16_t result = QXA_CORE_SessionActionsMap_reset(map);
        if (result != QXA_ERR_OK) {
            QXA_LOG_ERROR(kLog, "QXA_CORE_SessionActionsMap_reset failed with error 0x%x",
                          static_cast<unsigned>(result));
        }
    }
}

void TDM_TRG_sessionStateChange(int32_t sessionType, int32_t sessionState, int16_t lastError,
                                uintptr_t extra) {
    // Done first, so that session counts and threshold are already up to date when the observers
    // run.
    QXA_MQ_Scheduler_sessionStateNotify(QXA_CORE_Context_getScheduler(), sessionType, sessionState);
    QXA_SessionContext *session = nullptr;
    switch (sessionType) {
        case QXA_SESSION_TYPE_DM:
            session = QXA_CORE_Context_getDMSessionContext();
            break;
        case QXA_SESSION_TYPE_BOOTSTRAP:
            session = QXA_CORE_Context_getBSSessionContext();
            break;
        case QXA_SESSION_TYPE_DL:
            session = QXA_CORE_Context_getDLSessionContext();
            break;
        default:
            break;
    }
    // The local pointer was fetched before the slots are cleared, since the notifier still needs
    // the context and then frees it. Clearing the slot keeps the core context from pointing at
    // freed memory. A type without a case above goes on with a null session, and its observers are
    // still called.
    if (sessionState != QXA_SESSION_STATE_STARTED) {
        if (sessionType == QXA_SESSION_TYPE_DM) {
            QXA_CORE_Context_setDMSessionContext(nullptr);
            QXA_NIA_term();
            QXA_CORE_Context_setNIAContext(nullptr);
        } else if (sessionType == QXA_SESSION_TYPE_BOOTSTRAP) {
            QXA_BS_term();
            QXA_CORE_Context_setBSSessionContext(nullptr);
        } else if (sessionType == QXA_SESSION_TYPE_DL) {
            QXA_CORE_Context_setDLSessionContext(nullptr);
        }
    }
    // The wrapper lives on this stack frame, so it is valid for observers only during the call.
    QXA_SessionStateWrapper wrapper = {session, QXA_CORE_Context_getNotifier()};
    QXA_CORE_SSCNotifier_notify(wrapper.notifier, sessionType, sessionState, lastError, extra,
                                &wrapper);
    // Runs after the notifier has returned, when the download session's context is gone and its
    // slot is empty. A started download triggers neither call.
    if (sessionType == QXA_SESSION_TYPE_DL) {
        if (sessionState == QXA_SESSION_STATE_COMPLETE) {
            QXA_Downloader_onDownloadComplete();
        } else if (sessionState == QXA_SESSION_STATE_ABORTED) {
            QXA_Downloader_onDownloadAbort();
        }
    }
}

}  // extern "C"
