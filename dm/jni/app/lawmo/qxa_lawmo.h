/*
 * The Lock And Wipe management object: the subtree under its root ("./LAWMO") through which a
 * server locks, unlocks, resets or wipes the phone.
 *
 * The object binds Exec handlers to the operation nodes under its root, keeps the operation under
 * way in persistent data (registry key "SOFTWARE\TallgrassSoftware\qXA\LAWMO", the root as
 * sub-key), turns the application's results into the State node and, when an operation finishes
 * after its Exec, reports the late result in a DM report session with a Generic Alert. It lives
 * in the application beside the engine and uses only the engine's public interface: the tree
 * interface (qxa_tree.h), persistent data, session contexts, session actions and triggers.
 *
 * Threads: Exec handlers and the session-state observer run on the engine thread;
 * QXA_LAWMO_triggerReportSession and the wipe-list calls may come from the application's thread
 * (every tree call takes the tree mutex).
 *
 * Results are 16-bit engine result codes (0 success) unless stated. An Exec handler that finished
 * its operation returns 0x3000 plus the operation's result code; the engine sends the part above
 * 0x3000 as the Exec's status (1200 success; 1400 to 1406 and 1450 to 1499 failures).
 */
#pragma once

#include <stdint.h>

#include "dm/sdk/source/engine/core/qxa_persistent.h"
#include "dm/sdk/source/engine/core/qxa_session.h"
#include "dm/sdk/source/pkg/util/dynarray.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Operation types, as stored in "operationtype"; 5 means that none is stored. */
#define QXA_LAWMO_OPERATION_FULLY_LOCK 0
#define QXA_LAWMO_OPERATION_PARTIALLY_LOCK 1
#define QXA_LAWMO_OPERATION_UNLOCK 2
#define QXA_LAWMO_OPERATION_FACTORY_RESET 3
#define QXA_LAWMO_OPERATION_WIPE 4
#define QXA_LAWMO_OPERATION_NONE 5

/* Values of the State node. */
#define QXA_LAWMO_STATE_FULLY_LOCKED 10
#define QXA_LAWMO_STATE_PARTIALLY_LOCKED 20
#define QXA_LAWMO_STATE_UNLOCKED 30

/* Exec status base of a finished operation. */
#define QXA_LAWMO_EXEC_RESULT_BASE 0x3000
/* The result every callback finds preset, and the stored result after a report. */
#define QXA_LAWMO_RESULT_SUCCESS 1200
/* What a report carries in place of a stored code outside the valid ranges. */
#define QXA_LAWMO_RESULT_CLIENT_ERROR 1400

#define QXA_LAWMO_REGISTRY_KEY "SOFTWARE\\TallgrassSoftware\\qXA\\LAWMO"
#define QXA_LAWMO_INITIATOR "QXA_LAWMO"
#define QXA_LAWMO_ALERT_TYPE "urn:oma:at:lawmo:1.0:OperationComplete"

/* Persistent values under the object's key. */
#define QXA_LAWMO_VALUE_CORRELATOR "correlator"
#define QXA_LAWMO_VALUE_OPERATION_TYPE "operationtype"
#define QXA_LAWMO_VALUE_ACCOUNT "account"
#define QXA_LAWMO_VALUE_RESULT_CODE "resultcode"

typedef struct QXA_LAWMO QXA_LAWMO;

/*
 * The application's operation callbacks. Each returns non-zero when the operation finished during
 * the call (its result code then in *result, preset to 1200), 0 when it finishes later: the
 * application then calls QXA_LAWMO_triggerReportSession with the result.
 */
typedef int32_t (*QXA_LAWMO_FullyLockCB)(QXA_LAWMO *lawmo, void *context, int32_t *result);
typedef int32_t (*QXA_LAWMO_PartiallyLockCB)(QXA_LAWMO *lawmo, const uint8_t *data, uint32_t size,
                                             void *context, int32_t *result);
typedef int32_t (*QXA_LAWMO_UnLockCB)(QXA_LAWMO *lawmo, const uint8_t *data, uint32_t size,
                                      void *context, int32_t *result);
typedef int32_t (*QXA_LAWMO_FactoryResetCB)(QXA_LAWMO *lawmo, void *context, int32_t *result);
/* The list holds the ListItemName texts of the items to wipe, in tree order; it and its texts are
 * the object's and are freed when the callback returns. */
typedef int32_t (*QXA_LAWMO_WipeCB)(QXA_LAWMO *lawmo, void *context, QXA_UTL_DynArray *list,
                                    int32_t *result);

typedef struct QXA_LAWMO_Callbacks {
    QXA_LAWMO_FullyLockCB executeFullyLockCB;
    QXA_LAWMO_PartiallyLockCB executePartiallyLockCB;
    QXA_LAWMO_UnLockCB executeUnLockCB;
    QXA_LAWMO_FactoryResetCB executeFactoryResetCB;
    QXA_LAWMO_WipeCB executeWipeCB;
} QXA_LAWMO_Callbacks;

struct QXA_LAWMO {
    char *rootUri;                      /* owned; the root without a trailing '/' */
    QXA_PersistentData *persistentData; /* the object's registry key */
    QXA_LAWMO_Callbacks callbacks;      /* copied at creation */
    void *context;                      /* the application's, handed to every callback */
    int32_t operationType;              /* of the operation last started */
    int32_t observerRegistered;         /* the session-state observer is registered */
};

/* Application data of the object's report session contexts (initiator "QXA_LAWMO"). */
typedef struct QXA_LAWMO_ReportData {
    int32_t operationType;
    QXA_LAWMO *lawmo;
} QXA_LAWMO_ReportData;

/* A read of a string value as QXA_PersistentData_readString does it. */
typedef uint16_t (*QXA_LAWMO_ReadStringFunc)(QXA_PersistentData *handle, const char *name,
                                             char *buffer, uint32_t *size);

/* ---- The object ------------------------------------------------------------------------------ */

/* A new object on the root (one trailing '/' dropped), or null: null callbacks record, no memory,
 * the root or a mandatory operation node missing (FullyLock, PartiallyLock, UnLock,
 * FactoryReset), or a registration refused. Operations/Wipe is optional. */
QXA_LAWMO *QXA_LAWMO_create(const char *rootUri, const QXA_LAWMO_Callbacks *callbacks,
                            void *context);
/* Unregisters the Exec handlers and the session-state observer, ends the persistent-data handle,
 * frees the object and clears the pointer; null (pointer or object) is ignored. A report session
 * still queued for the object no longer reaches it. */
void QXA_LAWMO_destroy(QXA_LAWMO **lawmo);
/* The application's context (null for a null object). */
void *QXA_LAWMO_getContext(QXA_LAWMO *lawmo);
/* The object itself; a null object is a fatal assertion. */
QXA_LAWMO *QXA_LAWMO_getInstance(QXA_LAWMO *lawmo);
/* The session-action bits the engine holds for the key (the Exec handlers file theirs under the
 * object's address: 1 FullyLock, 2 PartiallyLock, 4 UnLock, 8 FactoryReset, 16 Wipe). */
uint32_t QXA_LAWMO_querySessionActions(uintptr_t key);
/* The State node's value, 0 when it cannot be read. */
uint32_t QXA_LAWMO_getState(QXA_LAWMO *lawmo);
/* LAWMOConfig/NotifyUser, 0 when it cannot be read or the object is null. */
int32_t QXA_LAWMO_getNotifyUser(QXA_LAWMO *lawmo);

/* ---- The available wipe list ----------------------------------------------------------------- */

/* Adds an item (ListItemName the name, ToBeWiped the flag) under AvailableWipeList, or updates
 * ToBeWiped of the item that has that name; the tree file is written. The new item's node takes
 * the next unused decimal name (one past the largest decimal name there). The search by name
 * returns a failed read of an item at once, except a missing leaf (0x6003), which is no match.
 * 0; 0x6500 for a null object; 0x6001 for a null name; tree and storage failures as the engine
 * gives them (a new item that cannot be completed is removed again). */
uint16_t QXA_LAWMO_setAvailableWipeList(QXA_LAWMO *lawmo, const char *name, int32_t toBeWiped);
/* Deletes the item whose ListItemName equals the name and writes the tree file. 0; 0x6001 for a
 * null object or name; 0x6003 when no item has the name. */
uint16_t QXA_LAWMO_deleteFromAvailableWipeList(QXA_LAWMO *lawmo, const char *name);

/* ---- Results and reports --------------------------------------------------------------------- */

/* Records the late result of the stored operation (State as for a synchronous result) and starts
 * the report session. The second argument is not used. */
uint16_t QXA_LAWMO_triggerReportSession(QXA_LAWMO *lawmo, int32_t unused, int32_t resultCode);
/* Queues the DM report session of the stored operation: Generic Alert 1226 with source
 * root/Operations/<operation>, the stored result (1400 in place of an invalid one), the stored
 * account and correlator. 0x6001 for a null object, 0x6402 when no operation is stored, 17
 * without memory; a failure leaves no session context behind. */
uint16_t QXA_LAWMO_SessionController_triggerDMReport(QXA_LAWMO *lawmo);
/* True when the context's initiator name is "QXA_LAWMO". */
int32_t QXA_LAWMO_isSessionInitiator(const QXA_SessionContext *sessionContext);
/* The session-state observer: once the object's report session completes, the four stored values
 * are reset (empty account and correlator, operation type 5, result 1200); at the end of the
 * session (complete or aborted) the context's data is freed and cleared. */
int32_t QXA_LAWMO_SessionController_sessionStateNotifyCB(int32_t sessionType, int32_t sessionState,
                                                         int16_t lastError, uintptr_t extra,
                                                         void *wrapper);

/* ---- Exec handlers (context = the object) ---------------------------------------------------- */

uint16_t QXA_LAWMO_OperationHandler_onExecFullyLock(void *context, const uint8_t *data,
                                                    uint32_t size, const char *correlator);
uint16_t QXA_LAWMO_OperationHandler_onExecPartiallyLock(void *context, const uint8_t *data,
                                                        uint32_t size, const char *correlator);
uint16_t QXA_LAWMO_OperationHandler_onExecUnLock(void *context, const uint8_t *data, uint32_t size,
                                                 const char *correlator);
uint16_t QXA_LAWMO_OperationHandler_onExecFactoryReset(void *context, const uint8_t *data,
                                                       uint32_t size, const char *correlator);
uint16_t QXA_LAWMO_OperationHandler_onExecWipe(void *context, const uint8_t *data, uint32_t size,
                                               const char *correlator);
/* Stores the result and, for the lock operations, turns it into State: 0 or the first failure
 * (a failed write of the result is logged and the State step still runs). */
uint16_t QXA_LAWMO_OperationHandler_onOperationComplete(QXA_LAWMO *lawmo, int32_t resultCode,
                                                        int32_t operationType);

/* ---- Utilities ------------------------------------------------------------------------------- */

/* New strings "root/name" and "root/name/subName"; null for a null part or without memory. */
char *QXA_LAWMO_utl_getNodeURI(const char *rootUri, const char *name);
char *QXA_LAWMO_utl_getSubNodeURI(const char *rootUri, const char *name, const char *subName);
/* Reads a string value into a new buffer (*text null when it is empty or absent). 0, 17 without
 * memory, or the reader's failure. */
uint16_t QXA_LAWMO_utl_getStringFromPersistentData(QXA_LAWMO_ReadStringFunc read, const char *name,
                                                   QXA_PersistentData *handle, char **text);
/* 10, 20 or 30 for result 1200 or 1250 to 1299 of types 0, 1 or 2; 0 for anything else. */
uint32_t QXA_LAWMO_utl_resultToState(int32_t resultCode, int32_t operationType);

#ifdef __cplusplus
}
#endif
