/*
 * The engine's public interface.
 *
 * The application creates one engine bound to an engine thread, configures it (config.h), starts
 * it, lets the engine thread run it, asks for sessions, answers the engine's questions, and
 * finally stops and destroys it. Every request that leads to protocol work becomes a trigger
 * queued with the scheduler (qxa_scheduler.h), so these calls return at once and may come from any
 * thread; only QXA_run does the work, on the engine thread. The connection layer, the MMI bridge
 * and the session engine use the QXA_notify calls the same way.
 *
 * The engine is a singleton found through the core context (qxa_core.h). Every call made with no
 * engine returns 18 unless its comment says otherwise. A call that queues returns the enqueue's
 * result: 0; 0x8002 while the engine shuts down or after it stopped; 0x6001 a refused type; 17 out
 * of memory. When a call fails to queue it frees the records it made, and the session context
 * handed in stays the caller's; on success the queue owns both, and the session-state notifier
 * frees the session context when the session ends.
 *
 * Host order: create the engine thread (a TG_PL_Thread whose event function calls QXA_run and
 * returns non-zero), QXA_create, configure and register, QXA_start, requests from any thread,
 * QXA_stop from a thread other than the engine thread, QXA_destroy, then destroy the thread. A
 * postponed event falling due does not wake the engine thread: a host that uses them arranges a
 * wake-up for QXA_getNextPostponedEventTime.
 */
#pragma once

#include <stdint.h>

#include "dm/sdk/source/engine/core/core_neighbours.h"
#include "dm/sdk/source/engine/core/qxa_core.h"
#include "dm/sdk/source/engine/core/qxa_session.h"
#include "dm/sdk/source/engine/core/qxa_trigger.h"
#include "dm/sdk/source/platform/qxa_pl.h"
#include "dm/sdk/source/platform/tg_pl_thread.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QXA_VERSION_TEXT "TallgrassSoftware_qXA_5.03.00.17"

/* QXA_getEngineState. */
#define QXA_ENGINE_STATE_NOT_STARTED 0
#define QXA_ENGINE_STATE_RUNNING 1
#define QXA_ENGINE_STATE_STOPPED 2

/* QXA_notifyCommBroken takes the engine's QXA_ERR_COMM_FATAL or a non-fatal communication error
 * (qxa_pl.h). */
/* A push whose content type the engine refuses gives QXA_ERR_PUSH_REFUSED (qxa_pl.h). */

/* ---- Life cycle ------------------------------------------------------------------------------ */

/* Creates the engine on the thread: 0; 18 when an engine exists (it is left unchanged) or the
 * singleton cannot be registered; 17; or the core's failure (everything made is destroyed). */
uint16_t QXA_create(TG_PL_Thread *engineThread);
/* Computes the debug flags, logs the configuration and starts the protocol engine; its result. */
uint16_t QXA_start(void);
/* One dispatch pass on the engine thread. */
uint16_t QXA_run(void);
/* Returns after the shutdown has run on the engine thread (never call it there); 0, also with no
 * engine. */
uint16_t QXA_stop(void);
/* Tears the core down, ends the logger, forgets the singleton, frees the registry cache. */
void QXA_destroy(void);
const char *QXA_getVersion(void);
/* 0 not started, 1 running, 2 stopped (also with no engine). */
int32_t QXA_getEngineState(void);
/* 1 when the scheduler is idle (or missing) and the busy count is 0. */
int32_t QXA_isIdle(void);
void QXA_incBusyRc(void);
void QXA_decBusyRc(void);
void QXA_pause(void);
void QXA_resume(void);
/* Takes the recursive core mutex: 1 when the caller now holds it, else 0. While held, the text of
 * QXA_getCurrentAccount stays valid. */
int32_t QXA_lockMutex(void);
/* 1, or 0 when the release fails. */
int32_t QXA_releaseMutex(void);
void QXA_DbgDump(void);
/* A warning; 1. */
uint32_t QXA_debugMemory(uint32_t value);

/* ---- Session requests ------------------------------------------------------------------------ */

uint16_t QXA_triggerDMSession(const char *account, const char *alertType, const uint8_t *data,
                              uint32_t dataLength, QXA_SessionContext *sessionContext);
uint16_t QXA_triggerReportSession(const char *sourceUri, int32_t resultCode, const char *account,
                                  const char *alertType, const char *correlator,
                                  QXA_SessionContext *sessionContext);
uint16_t QXA_triggerAbortReportSession(const char *account, const char *abortReport,
                                       QXA_SessionContext *sessionContext);
uint16_t QXA_triggerMultipleGenericAlertsSession(const char *account,
                                                 QXA_MultipleGenericAlertsCB alertsCallback,
                                                 QXA_SessionContext *sessionContext);
/* 0x6001 without URL. Installs the prompt callback with the downloader before queuing. */
uint16_t QXA_triggerDLSession(const char *url, QXA_DLPromptFunc prompt,
                              QXA_DLWriteChunkFunc writeChunk, QXA_DLFilePathFunc filePath,
                              QXA_SessionContext *sessionContext);
/* A WAP push has its body queued (0x6211 for content type 0xD8); other bytes are queued whole.
 * The notification is stored in the NIA store first; a store failure is only logged. */
uint16_t QXA_triggerNIADMSession(const uint8_t *message, uint32_t length, QXA_NIACallback callback,
                                 QXA_SessionContext *sessionContext);
/* Queues every stored notification, each with a new session context; the first failure. */
uint16_t QXA_triggerPsNIADMSession(const char *initiatorName, QXA_NIACallback callback,
                                   void *appData);
/* Queues the oldest stored notification. */
uint16_t QXA_triggerNIAFromPS(QXA_NIACallback callback, QXA_SessionContext *sessionContext);
/* 18 without callbacks, message or length. The callbacks are copied. */
uint16_t QXA_triggerBootstrapSession(int32_t isWap, int32_t securityType, const char *mac,
                                     const uint8_t *message, uint32_t length,
                                     const QXA_BSCallbacks *callbacks, void *bootstrapContext,
                                     QXA_SessionContext *sessionContext);
uint16_t QXA_cancelSession(void);
/* Reports every queued session as aborted; nothing with no engine. */
void QXA_removeAllTriggers(void);
/* Parses and verifies a notification without starting a session. */
uint16_t QXA_checkNIA(const uint8_t *message, uint32_t length);
/* Queued type-2 triggers; 0 with no engine. */
uint32_t QXA_NIADMSessionCount(void);
uint16_t QXA_removeAllNiasFromPs(void);

/* ---- Notifications (the context word is not stored) ------------------------------------------ */

uint16_t QXA_notifyCommInit(void *context);
uint16_t QXA_notifyCommOpened(void *context, int32_t connId);
uint16_t QXA_notifyCommTransport(void *context, int32_t connId);
uint16_t QXA_notifyPartialCommTransport(void *context, int32_t connId);
uint16_t QXA_notifyCommBroken(void *context, int32_t connId, int32_t isFatal);
uint16_t QXA_notifyCommBrokenEx(void *context, int32_t connId, int16_t error);
uint16_t QXA_notifyCommClosed(void *context, int32_t connId);
uint16_t QXA_notifyCommTerminated(void *context);
uint16_t QXA_notifyMMIEvent(void);
uint16_t QXA_notifyNIASessionProceed(void);
uint16_t QXA_notifyDLSessionProceed(void);
/* Accepted with a PIN: 303 carrying a copy (17 when it cannot be made); otherwise 203. */
uint16_t QXA_notifyUserPinSet(const char *pin, int32_t accepted);

/* ---- Observers and application callbacks ----------------------------------------------------- */

uint16_t QXA_registerSessionStateObserver(QXA_SessionStateObserverCB callback);
uint16_t QXA_unregisterSessionStateObserver(QXA_SessionStateObserverCB callback);
/* 0x6500 when the session engine is not built. */
uint16_t QXA_registerCPObserver(void *observer);
uint16_t QXA_registerDLRetryNotify(QXA_DLApproveRetryCB callback);
uint16_t QXA_registerDLResumeCmpUrlCB(QXA_DLResumeCmpUrlCB callback, void *context);
uint16_t QXA_registerConnectionRetryNotify(QXA_ConnectionRetryNotifyCB callback, void *context);
uint16_t QXA_registerHttpHeadersObserver(QXA_HttpHeadersObserverCB callback, void *context);
uint16_t QXA_unregisterHttpHeadersObserver(QXA_HttpHeadersObserverCB callback);
uint16_t QXA_registerCryptCallbacks(const QXA_CryptCallbacks *callbacks, void *context);

/* ---- Session control and postponed events ---------------------------------------------------- */

/* 0, also with no engine. */
uint16_t QXA_setSessionEnableMode(uint32_t mode);
void QXA_restoreSessionEnableMode(void);
/* 2 with no engine. */
uint32_t QXA_getSessionEnableMode(void);
/* The engine's text; valid only while the caller holds QXA_lockMutex (or runs on the engine
 * thread). A caller on another thread copies it before it releases the lock. */
const char *QXA_getCurrentAccount(void);
/* Creates the session-actions map on first use (17), then ORs the bits under the handle. */
uint16_t QXA_addSessionAction(uintptr_t moHandle, uint32_t bits);
uint32_t QXA_querySessionActions(uintptr_t moHandle);
/* The handle, or null with no engine, no callback, or a scheduler failure. */
QXA_TimedEvent *QXA_triggerPostponedEvent(uint32_t delaySeconds, QXA_TimedEventFunc callback,
                                          void *userData);
/* Removes a still queued event and clears *handle; a handle whose event has run or was removed
 * changes nothing. */
void QXA_cancelPostponedEvent(QXA_TimedEvent **handle);
/* Due time of the earliest postponed event, in seconds since 1970; -1 when none or no engine. */
int64_t QXA_getNextPostponedEventTime(void);

#ifdef __cplusplus
}
#endif
