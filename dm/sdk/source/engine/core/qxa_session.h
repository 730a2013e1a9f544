/*
 * Session contexts and session-state notification.
 *
 * An application that asks for a session hands the engine a session context (who asked, and a
 * pointer to the application's own data). The context travels with the queued trigger, is
 * installed in the core context when the session starts (qxa_scheduler.h) and reaches every
 * session-state observer at the session's start and end. The protocol engine reports starts and
 * ends through TDM_TRG_sessionStateChange, the one entry that updates the scheduler, clears the
 * ended session's slots, notifies the observers and frees the context.
 */
#pragma once

#include <stdint.h>

#include "dm/sdk/source/pkg/util/dynarray.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Session types and states of the reports. */
#define QXA_SESSION_TYPE_BOOTSTRAP 0
#define QXA_SESSION_TYPE_DM 1
#define QXA_SESSION_TYPE_DL 2
#define QXA_SESSION_TYPE_DS 3 /* not reported by this engine */
#define QXA_SESSION_STATE_STARTED 0
#define QXA_SESSION_STATE_COMPLETE 1
#define QXA_SESSION_STATE_ABORTED 2

typedef struct QXA_SessionContext {
    char *initiatorName; /* owned, may be null */
    void *appData;       /* the application's; never freed by the engine */
} QXA_SessionContext;

/* Observer: session type, state, last error (0 success), extra value (always 0 here), wrapper.
 * The wrapper's first word is the session context; in reports of TDM_TRG_sessionStateChange the
 * second is the notifier. The result is ignored. */
typedef int32_t (*QXA_SessionStateObserverCB)(int32_t sessionType, int32_t sessionState,
                                              int16_t lastError, uintptr_t extra, void *wrapper);

typedef struct QXA_SSCObserverEntry {
    QXA_SessionStateObserverCB callback;
    int32_t refCount;
} QXA_SSCObserverEntry;

typedef struct QXA_CORE_SSCNotifier {
    QXA_UTL_DynArray *observers; /* QXA_SSCObserverEntry*, slots never reused */
    uint32_t nextSlot;           /* one past the highest slot ever used */
} QXA_CORE_SSCNotifier;

/* The wrapper of the notifier's reports. */
typedef struct QXA_SessionStateWrapper {
    QXA_SessionContext *sessionContext;
    QXA_CORE_SSCNotifier *notifier;
} QXA_SessionStateWrapper;

/* New context with a copy of the name (none for null); null without memory. */
QXA_SessionContext *QXA_createSessionContext(const char *initiatorName, void *appData);
/* Frees the name and the context and clears *context; logs the leak warning (level 3) when the
 * application data is still set. Null pointer or context: nothing. */
void QXA_destroySessionContext(QXA_SessionContext **context);

/* New notifier with an empty list, or null. */
QXA_CORE_SSCNotifier *QXA_CORE_SSCNotifier_create(void);
/* Frees entries, list and notifier, and clears the core context's notifier slot; null accepted. */
void QXA_CORE_SSCNotifier_destroy(QXA_CORE_SSCNotifier *notifier);
/* A registered callback gains a count (0); a new one is stored after the highest slot ever used
 * (17 without memory, else the list's result). A null notifier is an internal assertion. No lock:
 * observers are registered before sessions start. */
uint16_t QXA_CORE_SSCNotifier_addObserver(QXA_CORE_SSCNotifier *notifier,
                                          QXA_SessionStateObserverCB callback);
/* The first entry of the callback loses a count; at 0 its slot is emptied for good. */
void QXA_CORE_SSCNotifier_removeObserver(QXA_CORE_SSCNotifier *notifier,
                                         QXA_SessionStateObserverCB callback);
/* Logs the report, calls every observer in slot order, and for an end report (state not 0) frees
 * the wrapper's session context (clearing the word) and empties the session-actions map. */
void QXA_CORE_SSCNotifier_notify(QXA_CORE_SSCNotifier *notifier, int32_t sessionType,
                                 int32_t sessionState, int16_t lastError, uintptr_t extra,
                                 QXA_SessionStateWrapper *wrapper);
/* Number of live observer entries (our own reader, for tests and dumps). */
uint32_t QXA_CORE_SSCNotifier_count(const QXA_CORE_SSCNotifier *notifier);

/* The protocol engine's report of a session start (0) or end (1 complete, 2 aborted), on the
 * engine thread inside a trigger run: updates the scheduler, clears the ended session's slots
 * (DM: also the NIA context; bootstrap: the boot record), notifies the observers with
 * {session context, notifier}, and for a download calls the downloader's completion or abort. */
void TDM_TRG_sessionStateChange(int32_t sessionType, int32_t sessionState, int16_t lastError,
                                uintptr_t extra);

#ifdef __cplusplus
}
#endif
