/*
 * The firmware-update management object: one instance per subtree of the management tree (the
 * firmware-update client uses "./FwUpdate/FwPkg"). The instance answers the server's Exec on
 * Update, Download and DownloadAndUpdate and its Replace of Update/PkgData, keeps the State leaf
 * in step, hands the stored package to the update agent through the application's callbacks, and
 * has the result reported in a Generic Alert of a later DM session. The sessions it starts, and
 * the handlers that move the State when they start and end, are fumo_session.h's.
 *
 * Everything that must survive a restart is kept under the registry key QXA_FUMO_KEY + "\" +
 * root (see the value names below) and in the tree file (the State leaf). An instance is created
 * after QXA_start and destroyed after QXA_stop; a new instance on the same root carries on with
 * the stored values.
 *
 * Threads: the node handlers and session handlers run on the engine thread inside a trigger run;
 * the public calls come from the application's thread and only queue triggers, read and write the
 * tree (under the tree mutex) and the registry (under its own mutex). The instance has no lock.
 */
#pragma once

#include <stdint.h>

#include "dm/sdk/source/engine/core/qxa_downloader.h"
#include "dm/sdk/source/engine/core/qxa_persistent.h"
#include "dm/sdk/source/platform/qxa_pl.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Registry key of the instances' values; the root URI follows after a backslash. */
#define QXA_FUMO_KEY "SOFTWARE\\TallgrassSoftware\\qXA\\FUMO"
/* The longest root an instance accepts (its session-context name must fit in 255 characters). */
#define QXA_FUMO_MAX_ROOT_LENGTH 246

/* The object's refusal is QXA_ERR_UNEXPECTED_EVENT: an Exec on Update outside states 40 and 50,
 * a download callback with a session context that is not the object's, an unknown session type
 * after a download. The session engine answers it with 405. */
/* A null handle: the public calls answer QXA_ERR_INVALID_ARG, the setters and report calls
 * QXA_ERR_NOT_HANDLED. */

/* Persistent value names. */
#define QXA_FUMO_VALUE_PKG_PATH "updatepkgpath"
#define QXA_FUMO_VALUE_SESSION_TYPE "sessiontype"
#define QXA_FUMO_VALUE_CORRELATOR "correlator"
#define QXA_FUMO_VALUE_ACCOUNT "account"
#define QXA_FUMO_VALUE_STATUS "status"
#define QXA_FUMO_VALUE_RESULT "resultcode"
#define QXA_FUMO_VALUE_FWU_RESULT "fwuresultcode"

/* Values of the State leaf, as OMA FUMO numbers them. A State that cannot be read counts as 0. */
typedef enum E_QXA_FUMO_STATE {
    E_QXA_FUMO_STATE_unknown = 0,
    E_QXA_FUMO_STATE_idle = 10,
    E_QXA_FUMO_STATE_download_failed = 20,
    E_QXA_FUMO_STATE_download_progressing = 30,
    E_QXA_FUMO_STATE_download_complete = 40,
    E_QXA_FUMO_STATE_ready_to_update = 50,
    E_QXA_FUMO_STATE_update_progressing = 60,
    E_QXA_FUMO_STATE_update_failed_with_data = 70,
    E_QXA_FUMO_STATE_update_failed_no_data = 80,
    E_QXA_FUMO_STATE_update_successful_with_data = 90,
    E_QXA_FUMO_STATE_update_successful_no_data = 100 /* never written by the object */
} E_QXA_FUMO_STATE;

/* Which operation a session belongs to. 1 to 3 are stored as "sessiontype"; 4 lives only in
 * session contexts. */
typedef enum E_QXA_FUMO_SESSION_TYPE {
    E_QXA_FUMO_SESSION_TYPE_none = 0,
    E_QXA_FUMO_SESSION_TYPE_update = 1,
    E_QXA_FUMO_SESSION_TYPE_download = 2,
    E_QXA_FUMO_SESSION_TYPE_downloadandupdate = 3,
    E_QXA_FUMO_SESSION_TYPE_client = 4
} E_QXA_FUMO_SESSION_TYPE;

/* Session-action bits recorded under the instance handle for the current session. */
#define QXA_FUMO_ACTION_EXEC_DOWNLOAD 1u
#define QXA_FUMO_ACTION_EXEC_DOWNLOAD_AND_UPDATE 2u
#define QXA_FUMO_ACTION_EXEC_UPDATE 4u
#define QXA_FUMO_ACTION_WRITE_PKGDATA 8u

/* The "status" values of the update-agent step. */
#define QXA_FUMO_UA_STATUS_IDLE 0
#define QXA_FUMO_UA_STATUS_WAITING_FOR_USER 1
#define QXA_FUMO_UA_STATUS_HANDED_TO_AGENT 2

typedef struct QXA_FUMO_Instance QXA_FUMO_Instance;

/* Asked when the download descriptor has been read: non-zero lets the download go on now, 0 makes
 * it wait for QXA_notifyDLSessionProceed. The descriptor's first field is the package size. */
typedef int32_t (*QXA_FUMO_ConfirmDownloadCB)(QXA_DownloadDescriptor *descriptor,
                                              QXA_FUMO_Instance *instance, void *appData);
/* Asked before a non-forced update: non-zero goes on now, 0 waits for QXA_FUMO_executeFwUpdate. */
typedef int32_t (*QXA_FUMO_ConfirmUpdateCB)(QXA_FUMO_Instance *instance, void *appData);
/* Hands the stored package (an existing, non-empty file) to the update agent. Non-zero: the
 * update finished during the call and *resultCode holds its FUMO result code; the report is
 * queued at once. 0: the application reports later with QXA_FUMO_triggerReportSession. */
typedef int32_t (*QXA_FUMO_ExecuteUpdateCB)(const char *packagePath, QXA_FUMO_Instance *instance,
                                            void *appData, int32_t *resultCode);

typedef struct QXA_FUMO_Callbacks {
    QXA_FUMO_ConfirmDownloadCB confirmDownloadCB; /* may be null: the download goes on */
    QXA_FUMO_ConfirmUpdateCB confirmUpdateCB;     /* may be null: treated as yes */
    QXA_FUMO_ExecuteUpdateCB executeUpdateCB;     /* mandatory */
} QXA_FUMO_Callbacks;

struct QXA_FUMO_Instance {
    char *rootUri;                           /* owned; no trailing '/' */
    QXA_PersistentData *persistentData;      /* owned; QXA_FUMO_KEY + "\" + root */
    int32_t isReportTriggered;               /* 1 from a report trigger to the next Exec */
    int32_t isConfirmDownloadCalledInResume; /* a resumed download asks confirmDownloadCB */
    char *updatePkgPath;                     /* owned copy of "updatepkgpath", or null */
    QXA_FUMO_ConfirmDownloadCB confirmDownloadCB;
    QXA_FUMO_ConfirmUpdateCB confirmUpdateCB;
    QXA_FUMO_ExecuteUpdateCB executeUpdateCB;
    void *appData;
    int32_t isReportLocUriRoot; /* reports name the root instead of the operation's node */
};

/* ---- Public calls ------------------------------------------------------------------------------
 */

/* New instance on the root, or null: no callbacks or no executeUpdateCB, an empty root, a root
 * naming no node or longer than QXA_FUMO_MAX_ROOT_LENGTH (after one trailing '/' is removed), no
 * memory, a missing root node, a node handler or the session-state observer that cannot be
 * registered (the handlers registered so far are unregistered again). */
QXA_FUMO_Instance *QXA_FUMO_createInstance(const char *rootUri, const QXA_FUMO_Callbacks *callbacks,
                                           void *appData);
/* Frees the instance and clears *handle: 0. A null pointer or handle does nothing. Call after
 * QXA_stop: the node handlers and the observer stay registered. */
uint16_t QXA_FUMO_destroyInstance(QXA_FUMO_Instance **handle);

/* Client-initiated FUMO DM session (session type 4): mode 0 sends the userrequest Generic Alert
 * type, mode 1 devicerequest, any other none. The current account, or the given one. 0x6001 for
 * a null handle; 0x11; the trigger's failure. */
uint16_t QXA_FUMO_triggerSession(QXA_FUMO_Instance *handle, const uint8_t *data,
                                 uint32_t dataLength, int32_t mode);
uint16_t QXA_FUMO_triggerSessionForAccount(QXA_FUMO_Instance *handle, const uint8_t *data,
                                           uint32_t dataLength, int32_t mode, const char *account);
/* Queues the interrupted download again (fumo_session.h); 0x6001 for a null handle. */
uint16_t QXA_FUMO_resumeDLSession(QXA_FUMO_Instance *handle);
/* The update-agent step, forced (no confirmUpdateCB); 0x6001 for a null handle. */
uint16_t QXA_FUMO_executeFwUpdate(QXA_FUMO_Instance *handle);
/* The application's result of the update: for a result that maps to State 90 or 70 the package
 * and the resume file are removed; "status" := 0, both result values := the code, then the
 * report is queued. 0x6500 for a null handle. */
uint16_t QXA_FUMO_triggerReportSession(QXA_FUMO_Instance *handle, int32_t resultCode);
uint16_t QXA_FUMO_setUpdateResult(QXA_FUMO_Instance *handle, int32_t resultCode);
/* The State leaf; 0 for a null handle or an unreadable leaf. */
uint32_t QXA_FUMO_getState(QXA_FUMO_Instance *handle);
/* QXA_Tree_getStringValue of PkgName / PkgVersion; 0x6001 for a null handle. */
uint16_t QXA_FUMO_getPkgName(QXA_FUMO_Instance *handle, char *buffer, uint32_t *size);
uint16_t QXA_FUMO_getPkgVersion(QXA_FUMO_Instance *handle, char *buffer, uint32_t *size);
/* With a stored path: a size below its length + 1 gets the needed size and 0x6000, else the path
 * is copied with its terminator. Without a path: size 0, result 0. Null handle: size 0, 0x6001. */
uint16_t QXA_FUMO_getUpdatePkgPath(QXA_FUMO_Instance *handle, char *buffer, uint32_t *size);
/* "status"; 0x6001 for a null handle, 0x6402 when it cannot be read. */
uint16_t QXA_FUMO_getUpdateStatus(QXA_FUMO_Instance *handle, uint32_t *status);
/* "resultcode", 200 when it cannot be read or for a null handle. */
int32_t QXA_FUMO_getResultCode(QXA_FUMO_Instance *handle);
void *QXA_FUMO_getContext(QXA_FUMO_Instance *handle);
/* The instance's own text (not a copy); null for a null handle. */
const char *QXA_FUMO_getRootURI(QXA_FUMO_Instance *handle);
uint32_t QXA_FUMO_querySessionActions(QXA_FUMO_Instance *handle);
/* Setters return 0, or 0x6500 for a null handle; getters 0 for a null handle. */
uint16_t QXA_FUMO_setIsReportLocUriRoot(QXA_FUMO_Instance *handle, int32_t flag);
int32_t QXA_FUMO_getIsReportLocUriRoot(QXA_FUMO_Instance *handle);
uint16_t QXA_FUMO_setIsConfirmDownloadCalledInResume(QXA_FUMO_Instance *handle, int32_t flag);
int32_t QXA_FUMO_getIsConfirmDownloadCalledInResume(QXA_FUMO_Instance *handle);
/* 1 when the session context is one of a FUMO instance's. */
int32_t QXA_FUMO_isSessionInitiator(QXA_SessionContext *sessionContext);
/* The instance of a FUMO session context, else null. */
QXA_FUMO_Instance *QXA_FUMO_getInstanceFromSessionContext(QXA_SessionContext *sessionContext);

/* ---- Calls of the session controller and the client ---------------------------------------- */

/* <root>/State, 0 when it cannot be built or read. */
uint32_t QXA_FUMO_Tree_getState(const char *rootUri);
/* Writes <root>/State and, when that succeeds, saves the tree file: the first failure; 0x11. */
uint16_t QXA_FUMO_Tree_setState(const char *rootUri, uint32_t state);
uint16_t QXA_FUMO_Tree_getPkgName(const char *rootUri, char *buffer, uint32_t *size);
uint16_t QXA_FUMO_Tree_getPkgVersion(const char *rootUri, char *buffer, uint32_t *size);

/* Writes one chunk of the package at offset; offset 0 (or no path yet) creates the package file
 * for the name (the root when none) and stores its path. 0, or the first failure. */
uint16_t QXA_FUMO_UpdatePkg_writeChunk(QXA_FUMO_Instance *instance, uint32_t offset,
                                       const uint8_t *data, uint32_t length,
                                       const char *packageName, uint32_t *end);
/* Removes the resume file and the package file and empties "updatepkgpath". */
uint16_t QXA_FUMO_UpdatePkg_cleanup(QXA_FUMO_Instance *instance);

/* The update-agent step: confirmUpdateCB unless forced, "status", then executeUpdateCB with the
 * stored package. The result is the "status" write's; a missing or empty package file refuses the
 * step with QXA_ERR_UNEXPECTED_EVENT before anything is written. */
uint16_t QXA_FUMO_UA_executeUpdate(QXA_FUMO_Instance *instance, int32_t forced);
/* "status" := 0, both result values := the code; the report trigger's result. */
uint16_t QXA_FUMO_UA_completeUpdate(QXA_FUMO_Instance *instance, int32_t resultCode);
uint16_t QXA_FUMO_UA_getStatus(QXA_FUMO_Instance *instance, uint32_t *status);

/* Result code to State after an update / after a download. */
uint32_t QXA_FUMO_utl_resultToState(uint32_t resultCode);
uint32_t QXA_FUMO_utl_DlResultToState(uint32_t resultCode);

/* <root>/<node> and <root>/<node>/<leaf>: new strings (QXA_PL_free), null without memory. */
char *QXA_FUMO_utl_getNodeURI(const char *rootUri, const char *node);
char *QXA_FUMO_utl_getSubNodeURI(const char *rootUri, const char *node, const char *leaf);

typedef uint16_t (*QXA_FUMO_ReadStringFunc)(QXA_PersistentData *handle, const char *name,
                                            char *buffer, uint32_t *size);
/* Reads a string value into a new text (*text, null for an empty value); 0x11; the read's
 * failure. */
uint16_t QXA_FUMO_utl_getStringFromPersistentData(QXA_FUMO_ReadStringFunc read, const char *name,
                                                  QXA_PersistentData *handle, char **text);

/* Writes "resultcode" and "fwuresultcode" together: the engine's own result and the reported one
 * never disagree. The first failure. */
uint16_t QXA_FUMO_utl_storeResultCode(QXA_FUMO_Instance *instance, uint32_t resultCode);

#ifdef __cplusplus
}
#endif
