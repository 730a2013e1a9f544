/*
 * The lock-and-wipe application's operations and its calls on the wipe application's Java service
 * (com.coastline.android.wipe.ClientService).
 *
 * The five lawmo_ callbacks are the record handed to QXA_LAWMO_create (qxa_lawmo.h); they run on
 * the engine thread inside the object's Exec handlers and all finish synchronously. Only the wipe
 * reaches Java ("tryWipe" with the wipe password the server wrote into the tree); a lock, unlock
 * or factory reset has no Java call behind it in this application and reports its failure code,
 * so the server never believes a phone locked or reset that was not.
 *
 * The identity getters fill a cache of five 128-byte texts from Java on first use: a text that
 * Java gave once stays for the life of the process, an empty or missing answer is asked again on
 * the next use. They run on the engine thread (through the external tree nodes' reads).
 *
 * Every Java call needs the calling thread attached to the VM and the service object given by
 * setClientService; without either the call is not made (logged) and its failure case is taken.
 * No secret (wipe password, DM password) is ever written to the log.
 */
#pragma once

#include <stdint.h>

#include "dm/jni/app/lawmo/qxa_lawmo.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes the operations report (Exec status). */
#define APP_WIPE_RESULT_SUCCESS 1200
#define APP_WIPE_RESULT_CLIENT_ERROR 1400
#define APP_WIPE_RESULT_FULLY_LOCK_FAILED 1402
#define APP_WIPE_RESULT_PARTIALLY_LOCK_FAILED 1403
#define APP_WIPE_RESULT_UNLOCK_FAILED 1404
#define APP_WIPE_RESULT_WIPE_FAILED 1405

/* The tree leaf that holds the wipe password (written by the server). */
#define APP_WIPE_PASSWORD_URI "./DevDetail/Ext/HBR_WIPE/Password"

/* Seconds waited after a successful wipe before the Exec's status goes back: the setting
 * TAVI_ERASEAGENT_WIPE_WAIT (decimal seconds, 0 to 86400), read on every wipe; default 60. */
#define APP_WIPE_WAIT_SETTING "TAVI_ERASEAGENT_WIPE_WAIT"
#define APP_WIPE_WAIT_DEFAULT 60

/* Size of each identity cache buffer, terminator included. */
#define APP_IDENTITY_SIZE 128

/* ---- Operation callbacks (each returns 1: finished synchronously) -----------------------------
 */

/* 1402: no fully-lock service exists; State stays. */
int32_t lawmo_fully_lock(QXA_LAWMO *lawmo, void *context, int32_t *result);
/* 1403. */
int32_t lawmo_partial_lock(QXA_LAWMO *lawmo, const uint8_t *data, uint32_t size, void *context,
                           int32_t *result);
/* 1404. */
int32_t lawmo_unlock(QXA_LAWMO *lawmo, const uint8_t *data, uint32_t size, void *context,
                     int32_t *result);
/* 1400: no factory-reset service exists. */
int32_t lawmo_factory_reset(QXA_LAWMO *lawmo, void *context, int32_t *result);
/* The result of try_wipe with the tree's wipe password (null when the leaf is absent or
 * unreadable); after 1200 the call waits the wipe-wait setting's seconds. The list of data to wipe
 * is not used. */
int32_t lawmo_wipe(QXA_LAWMO *lawmo, void *context, QXA_UTL_DynArray *list, int32_t *result);

/* Java "tryWipe" "(Ljava/lang/String;)I" with the password (null gives a null string); its
 * result. 1405 when the call cannot be made (no service object, no VM on this thread, no "tryWipe"
 * method) or Java throws (the exception is cleared). */
int32_t try_wipe(const char *password);

/* Clears a secret text (a password read from the tree) up to its terminator and frees it
 * (QXA_PL_free); null does nothing. */
void app_free_secret(char *secret);

/* ---- Identity getters: the cache buffer, never null; "" while Java has given nothing --------- */

const char *get_devid(void);       /* "getDeviceId" */
const char *get_mod(void);         /* "getModelName" */
const char *get_msisdn(void);      /* "getMSISDN" */
const char *get_dmauth_user(void); /* "getDmAuthUser" */
const char *get_dmauth_pass(void); /* "getDmAuthPass" */

/* ---- Calls of the state machine (application thread) ------------------------------------------
 */

void can_not_handle_current_nia(void); /* "canNotHandleCurrentNIA" "()V" */
void execute_stored_nia(void);         /* "executeStoredNIA" "()V" */
void release_wake_lock(void);          /* "releaseWakeLock" "()V" */

#ifdef __cplusplus
}
#endif
