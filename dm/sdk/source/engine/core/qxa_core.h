/*
 * The engine core: its context record, core mutex, crypt context, start-up and tear-down order,
 * and the adapter through which it starts, runs and stops the protocol engine.
 *
 * The core context lives in component slot 0 of the per-component context array
 * (pkg/util/context.h) and holds the engine's parts: scheduler, notifier, the slots of the
 * sessions in progress, the current account, the neighbours' contexts, the configuration store,
 * the session-actions map and the recursive core mutex. Every trigger run holds the core mutex,
 * and so do the configuration setters and QXA_lockMutex.
 *
 * Threads: the session slots and the current account are written on the engine thread under the
 * core mutex and read under it; a caller on another thread that wants the account text holds
 * QXA_lockMutex while it copies it. The busy count is atomic. Every getter answers null and every
 * setter does nothing without a core context.
 *
 * The adapter's context (QXA_CORE_TDMContext) lives in component slot 29: the debug-flag word the
 * protocol engine tests before its debug lines, and the run table {init, run, term}.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "dm/sdk/source/engine/core/qxa_scheduler.h"
#include "dm/sdk/source/engine/core/qxa_session.h"
#include "dm/sdk/source/engine/core/qxa_trigger.h"
#include "dm/sdk/source/engine/core/session_actions.h"
#include "dm/sdk/source/pkg/util/mutex.h"
#include "dm/sdk/source/platform/tg_pl_thread.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The core's component slots. */
#if QXA_ENGINE_RELEASE_LAW
#define QXA_CORE_CONTEXT_SLOT 4
#else
#define QXA_CORE_CONTEXT_SLOT 0
#endif
#define QXA_CORE_TDM_CONTEXT_SLOT 29

typedef struct QXA_CORE_Context {
    QXA_MQ_Scheduler *scheduler;
    QXA_CORE_SSCNotifier *notifier;
    QXA_SessionContext *dmSessionContext;
    QXA_SessionContext *dlSessionContext;
    QXA_SessionContext *bsSessionContext;
    QXA_DLWriteChunkFunc dlSessionCBFunc;
    QXA_MultipleGenericAlertsCB dmSessionCBFunc;
    char *currentAccount; /* owned copy */
    void *mmiContext;
    void *niaContext;
    void *downloaderContext;
    void *bootContext;
    void *configContext; /* configuration store (config.h) */
    void *commContext;
    struct QXA_Crypt *cryptContext;
    QXA_CORE_SessionActionsMap *sessionActionsMap;
    QXA_UTL_Mutex *mutex; /* recursive core mutex */
    intptr_t busyCount;   /* changed atomically */
} QXA_CORE_Context;

/* The application's tree-file encryption functions: the context given at registration, the input
 * chunk, the output buffer with its capacity in *outputLength (the bytes produced on return), and
 * last = 1 for the final chunk of the file. The encrypt function may answer 0x6107: it took the
 * input and produced nothing yet. */
typedef uint16_t (*QXA_CryptFunc)(void *context, const uint8_t *input, uint32_t inputLength,
                                  uint8_t *output, uint32_t *outputLength, int32_t last);
typedef struct QXA_CryptCallbacks {
    QXA_CryptFunc encrypt;
    QXA_CryptFunc decrypt;
} QXA_CryptCallbacks;
typedef struct QXA_Crypt {
    QXA_CryptFunc encrypt;
    QXA_CryptFunc decrypt;
    void *context;
} QXA_Crypt;

/* The protocol engine's run table. */
typedef uint16_t (*QXA_TDMInitFunc)(void);
typedef uint16_t (*QXA_TDMRunFunc)(TRG_Data *record);
typedef void (*QXA_TDMTermFunc)(void);
typedef struct QXA_CORE_TDMVtable {
    QXA_TDMInitFunc init;
    QXA_TDMRunFunc run;
    QXA_TDMTermFunc term;
} QXA_CORE_TDMVtable;

typedef struct QXA_CORE_TDMContext {
    uint32_t debugFlags;
    QXA_CORE_TDMVtable vtable;
} QXA_CORE_TDMContext;

/* {debug flag, component} pairs, ended by a pair whose flag is 0. */
typedef struct QXA_TdmDebugFlag {
    uint32_t flag;
    int32_t component;
} QXA_TdmDebugFlag;
extern const QXA_TdmDebugFlag TdmDebugFlagTable[];

/* ---- Core context ---------------------------------------------------------------------------- */

/* A zeroed core context in slot 0: 0; 18 when the slot is taken or no array is registered; 17. */
uint16_t QXA_CORE_Context_create(void);
/* Frees the current-account copy and the record; nothing when there is none. */
void QXA_CORE_Context_destroy(void);
/* The record itself, or null. */
QXA_CORE_Context *QXA_CORE_Context_get(void);

QXA_MQ_Scheduler *QXA_CORE_Context_getScheduler(void);
QXA_CORE_SSCNotifier *QXA_CORE_Context_getNotifier(void);
QXA_SessionContext *QXA_CORE_Context_getDMSessionContext(void);
QXA_SessionContext *QXA_CORE_Context_getDLSessionContext(void);
QXA_SessionContext *QXA_CORE_Context_getBSSessionContext(void);
QXA_DLWriteChunkFunc QXA_CORE_Context_getDLSessionCBFunc(void);
QXA_MultipleGenericAlertsCB QXA_CORE_Context_getDMSessionCBFunc(void);
/* The stored text; valid while the caller holds the core mutex (or is the engine thread). */
const char *QXA_CORE_Context_getCurrentAccount(void);
void *QXA_CORE_Context_getMMIContext(void);
void *QXA_CORE_Context_getNIAContext(void);
void *QXA_CORE_Context_getDownloaderContext(void);
void *QXA_CORE_Context_getBootContext(void);
void *QXA_CORE_Context_getConfigContext(void);
void *QXA_CORE_Context_getCommContext(void);
QXA_Crypt *QXA_CORE_Context_getCryptContext(void);
QXA_CORE_SessionActionsMap *QXA_CORE_Context_getSessionActionsMap(void);
QXA_UTL_Mutex *QXA_CORE_Context_getMutex(void);

void QXA_CORE_Context_setScheduler(QXA_MQ_Scheduler *scheduler);
void QXA_CORE_Context_setNotifier(QXA_CORE_SSCNotifier *notifier);
/* The three session slots are written under the core mutex. */
void QXA_CORE_Context_setDMSessionContext(QXA_SessionContext *context);
void QXA_CORE_Context_setDLSessionContext(QXA_SessionContext *context);
void QXA_CORE_Context_setBSSessionContext(QXA_SessionContext *context);
void QXA_CORE_Context_setDLSessionCBFunc(QXA_DLWriteChunkFunc callback);
void QXA_CORE_Context_setDMSessionCBFunc(QXA_MultipleGenericAlertsCB callback);
/* Under the core mutex, frees the old copy and stores a copy of the name (none for null); 17 when
 * the copy cannot be made (the account is then cleared), else 0. */
uint16_t QXA_CORE_Context_setCurrentAccount(const char *name);
void QXA_CORE_Context_setMMIContext(void *context);
void QXA_CORE_Context_setNIAContext(void *context);
void QXA_CORE_Context_setDownloaderContext(void *context);
void QXA_CORE_Context_setBootContext(void *context);
void QXA_CORE_Context_setConfigContext(void *context);
void QXA_CORE_Context_setCommContext(void *context);
void QXA_CORE_Context_setCryptContext(QXA_Crypt *context);
void QXA_CORE_Context_setSessionActionsMap(QXA_CORE_SessionActionsMap *map);
void QXA_CORE_Context_setMutex(QXA_UTL_Mutex *mutex);

void QXA_CORE_Context_incBusyRc(void);
/* A decrement at 0 is an internal assertion. */
void QXA_CORE_Context_decBusyRc(void);
/* True also without a core context. */
bool QXA_CORE_Context_isBusyRcZero(void);

/* The protocol engine's way to set the current account; as QXA_CORE_Context_setCurrentAccount. */
void TDM_TRG_setCurrentAccount(const char *name);

/* ---- Core mutex ------------------------------------------------------------------------------ */

/* Makes the recursive mutex and stores it: 0, 17 without memory, 18 without core context. */
uint16_t QXA_CORE_Mutex_create(void);
void QXA_CORE_Mutex_destroy(void);
QXA_UTL_Mutex *QXA_CORE_Mutex_get(void);
/* Locks the mutex and returns it (null without one); the caller unlocks with
 * QXA_UTL_Mutex_unlock. */
QXA_UTL_Mutex *QXA_CORE_Mutex_getLocked_Impl(void);

/* ---- Crypt context --------------------------------------------------------------------------- */

/* Stores a new crypt context with the record's functions and the context (replacing one stored
 * before): 0; 17 without memory; 0x6001 without record; 18 without core context. */
uint16_t QXA_Crypt_init(const QXA_CryptCallbacks *callbacks, void *context);
void QXA_Crypt_term(void);
bool QXA_Crypt_isInitialized(void);
QXA_Crypt *QXA_Crypt_Context_get(void);

/* ---- Start-up and tear-down ------------------------------------------------------------------ */

/* Creates the core parts in their fixed order; on the first failure logs, tears down what was
 * made and returns the failure. */
uint16_t QXA_CORE_init(TG_PL_Thread *engineThread);
/* Tears the core down in its fixed order; tolerates parts never made. */
void QXA_CORE_term(void);
/* Creates the scheduler and stores it (17 when that fails). */
uint16_t QXA_MQ_init(TG_PL_Thread *engineThread);
/* Destroys the stored scheduler and clears the slot. */
void QXA_MQ_term(void);

/* ---- Protocol-engine adapter ----------------------------------------------------------------- */

/* Creates the adapter context with the default run table, then the protocol engine's contexts. */
uint16_t QXA_CORE_TDMAdapater_init(void);
/* Computes the debug flags, logs the configuration, then runs the table's init; its result. */
uint16_t QXA_CORE_TDMAdapater_start(void);
void QXA_CORE_TDMAdapater_updateDebugFlags(void);
/* The table's run with the record (the scheduler holds the core mutex); 0x6500 without entry. */
uint16_t QXA_CORE_TDMAdapater_run(TRG_Data *record);
/* The table's term, then the adapter context is destroyed. */
void QXA_CORE_TDMAdapater_term(void);
/* Copies the three functions into the run table; without adapter context an internal assertion.
 */
void QXA_CORE_TDMAdapater_setExtension(const QXA_CORE_TDMVtable *table);
/* Memory debugging is not built in: a warning, 1. */
uint32_t QXA_CORE_TDMAdapater_debugMemory(uint32_t value);

uint16_t QXA_CORE_TDMContext_create(void);
void QXA_CORE_TDMContext_destroy(void);
/* Address of the debug-flag word (first word of the record), null without context. */
void *QXA_CORE_TDMContext_getDebugData(void);
QXA_CORE_TDMVtable *QXA_CORE_TDMContext_getVtable(void);
void QXA_CORE_TDMContext_setVtable(const QXA_CORE_TDMVtable *table);

/* The alerts creator of multiple-generic-alert sessions: calls and clears the DM session callback
 * with the DM session context and the result pointer; its result. No callback: an assertion. */
void *QXA_CORE_GenAlertsCreator(uint16_t *result);

#ifdef __cplusplus
}
#endif
