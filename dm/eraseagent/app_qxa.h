/*
 * Engine start-up of the lock-and-wipe application, its device account and external tree nodes,
 * and the small glue between the application and the engine's public interface (qxa_api.h).
 *
 * qxa_init brings the engine up once the Java service is known (the state machine calls it on the
 * application thread): working directory, engine thread "QXA_THREAD", engine, log levels,
 * configuration, the tree key handed to Java with the crypt callbacks, start (which reads the tree
 * file), the external nodes and the Basic credentials, the Lock And Wipe object on "./LAWMO" and
 * the session-state observer that turns session starts and ends into application events.
 *
 * Threads: qxa_init, configure_engine and post1 run on the application thread; read_external,
 * the crypt callbacks of later tree writes and qxa_session_state_cb run on the engine thread; the
 * glue may be called from any thread.
 *
 * Secrets (the DM password, the Basic credentials, the tree key) are never written to the log.
 */
#pragma once

#include <stdint.h>

#include "dm/jni/app/lawmo/qxa_lawmo.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Data of the session events EVENT_DM_* and EVENT_DL_*: freed with qxa_status_free. */
typedef struct AppSessionRecord {
    uint32_t sessionType; /* QXA_SESSION_TYPE_* */
    uint16_t lastError;
} AppSessionRecord;

/* A step of qxa_init around the engine's start; its result is not looked at. */
typedef uint16_t (*AppStartHook)(void);

/* The tree-file key handed to Java before every start: 8 bytes. Its value comes from the setting
 * TAVI_ERASEAGENT_TREE_KEY (16 hexadecimal digits, read by qxa_init, which writes it here);
 * without the setting the value below stays. Replace it per device. */
#define APP_TREE_KEY_SETTING "TAVI_ERASEAGENT_TREE_KEY"
#define APP_TREE_KEY_SIZE 8
extern uint8_t tree_crypt_key[APP_TREE_KEY_SIZE];

/* The Lock And Wipe object made by qxa_init (null before, or when its creation failed). */
extern QXA_LAWMO *lawmo_handle;

/* 0 once the engine runs with the object and the observer in place; -1 at the first failing step
 * (logged; what was made before stays). The files directory is created with mode 0700. */
int32_t qxa_init(const char *lawmoRoot, AppStartHook beforeStart, AppStartHook afterStart);

/* User agent, DM 1.2 account root "./DMAcc", abort on failed client commands, "maxmsgsize" 3000.
 * The first failure that stops it, or the last step's result. */
uint16_t configure_engine(void);
/* External nodes, then proxies and Basic credentials: 0; 16 when an external node cannot be
 * registered; 1 when the proxies or the credentials cannot be set. */
uint16_t post1(void);
/* "./Ext/DMProxy" and "./Ext/DLProxy" into the configuration: 0 or the first failure. */
uint16_t set_proxy(void);
/* "./Ext/DMAuth/username" and "./Ext/DMAuth/password" as the DM Basic credentials: 0 (also when
 * no user name is configured); 0x6001 for a user name or password that is_valid_data refuses; a
 * read failure or the configuration's refusal. */
uint16_t set_auth(void);
/* 1 when the text has 6 to 21 characters, none with the top bit set, none a control character,
 * none of ':', '\\' and '~'; else 0 (logged). */
int32_t is_valid_data(const char *text);

/* Read callback of the external nodes; the context is the mode ("devid", "mod", "msisdn",
 * "dmauthuser", "dmauthpass"). *length = the value's full length. 0 with the bytes from offset
 * (no terminator; nothing when offset is at or past the end); 0x6000 when they do not fit the
 * size; 0x6001 for another mode or an empty value. */
uint16_t read_external(void *mode, uint32_t offset, uint8_t *buffer, uint32_t size,
                       uint32_t *length);

/* The session-state observer: posts EVENT_DM_* or EVENT_DL_* with a new AppSessionRecord. */
int32_t qxa_session_state_cb(int32_t sessionType, int32_t sessionState, int16_t lastError,
                             uintptr_t errorText, void *sessionContext);
/* The engine thread's event function: 1 while QXA_run gives 0, else 0 (the thread ends). */
int32_t qxa_run_wrap(void);

/* ---- Glue ------------------------------------------------------------------------------------ */

uint16_t qxa_start_dm_session(void);    /* a client-initiated session, no account */
uint16_t qxa_cancel_session(void);      /* QXA_cancelSession */
uint16_t qxa_auto_cancel_session(void); /* auto-cancel flag 1, then cancel */
uint16_t qxa_user_cancel_session(void); /* auto-cancel flag 0, then cancel */
uint16_t qxa_nia_proceed(void);         /* QXA_notifyNIASessionProceed */
uint16_t qxa_start_download(void);      /* QXA_notifyDLSessionProceed */
int32_t is_qxa_idle(void);              /* QXA_isIdle */
/* Frees a session record; null is ignored. */
void qxa_status_free(void *record);
/* The MMI answer that an information screen was closed (mmi_notify_closed). */
uint16_t qxa_notify_closed(int32_t arg1, int32_t arg2, int32_t arg3);

#ifdef __cplusplus
}
#endif
