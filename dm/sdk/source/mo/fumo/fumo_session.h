/*
 * The firmware-update object's session controller: the session contexts by which the object
 * recognises its own sessions among all those the engine reports, the download trigger (new and
 * resumed), the report trigger with its Generic Alert (1226), the object's session-state observer
 * with the handlers that move the State when those sessions start, complete or abort, and the
 * three callbacks through which the download client confirms the download, writes the package
 * and asks for its file name.
 *
 * A FUMO session context is named "QXA_FUMO_" + the instance's root and carries a
 * QXA_FUMO_SessionData. It passes to the engine with a successful trigger call and is freed by the
 * observer when the session's end is reported (before the engine's own clean-up); a context whose
 * trigger call fails is freed at once.
 *
 * Threads: the observer, the handlers and the download callbacks run on the engine thread inside
 * a trigger run; the three trigger calls also run on the application's thread (they only queue).
 */
#pragma once

#include <stdint.h>

#include "dm/sdk/source/engine/core/qxa_session.h"
#include "dm/sdk/source/mo/fumo/fumo.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Prefix of a FUMO session context's initiator name. */
#define QXA_FUMO_SESSION_PREFIX "QXA_FUMO_"

/* The OMA FUMO Generic Alert types. */
#define QXA_FUMO_ALERT_TYPE_PREFIX "org.openmobilealliance.dm.firmwareupdate."
#define QXA_FUMO_ALERT_TYPE_DOWNLOAD QXA_FUMO_ALERT_TYPE_PREFIX "download"
#define QXA_FUMO_ALERT_TYPE_UPDATE QXA_FUMO_ALERT_TYPE_PREFIX "update"
#define QXA_FUMO_ALERT_TYPE_DOWNLOAD_AND_UPDATE QXA_FUMO_ALERT_TYPE_PREFIX "downloadandupdate"
#define QXA_FUMO_ALERT_TYPE_USER_REQUEST QXA_FUMO_ALERT_TYPE_PREFIX "userrequest"
#define QXA_FUMO_ALERT_TYPE_DEVICE_REQUEST QXA_FUMO_ALERT_TYPE_PREFIX "devicerequest"

typedef struct QXA_FUMO_SessionData {
    int32_t sessionType;         /* E_QXA_FUMO_SESSION_TYPE */
    QXA_FUMO_Instance *instance; /* not owned */
} QXA_FUMO_SessionData;

/* New context, or null without memory (nothing left allocated). */
QXA_SessionContext *QXA_FUMO_SessionContext_create(QXA_FUMO_Instance *instance, int32_t type);
/* Frees the record, then the context, and clears *context. Null pointer or context: nothing. */
void QXA_FUMO_SessionContext_destroy(QXA_SessionContext **context);
/* 1 when the context is a FUMO session context, else 0. *record (the record, or null) and
 * *instance (the instance whose root the name carries, else null) may be null pointers. */
int32_t QXA_FUMO_SessionContext_deconstruct(QXA_SessionContext *context,
                                            QXA_FUMO_SessionData **record,
                                            QXA_FUMO_Instance **instance);

/* Queues the download of <root>/Download/PkgURL (type 2) or <root>/DownloadAndUpdate/PkgURL. A
 * resumed download asks confirmDownloadCB again only with the instance's flag set. */
uint16_t QXA_FUMO_SessionController_triggerDL(QXA_FUMO_Instance *instance, int32_t type,
                                              int32_t resuming);
/* Resumes the stored session type's download: the read's failure; 0x12 for a type other than 2
 * and 3. */
uint16_t QXA_FUMO_SessionController_resumeDL(QXA_FUMO_Instance *instance);
/* Queues the report session of the stored operation: 0x6402 for a missing value or a stored type
 * other than 1 to 3; 0x11; the trigger's failure. Sets the report-triggered flag in every case. */
uint16_t QXA_FUMO_SessionController_triggerDMReport(QXA_FUMO_Instance *instance);
/* The object's session-state observer (QXA_SessionStateObserverCB). */
int32_t QXA_FUMO_SessionController_sessionStateNotifyCB(int32_t sessionType, int32_t sessionState,
                                                        int16_t lastError, uintptr_t extra,
                                                        void *wrapper);

void QXA_FUMO_DMSessionHandler_onStarted(QXA_FUMO_Instance *instance, int32_t type);
void QXA_FUMO_DMSessionHandler_onCompleted(QXA_FUMO_Instance *instance, int32_t type);
void QXA_FUMO_DMSessionHandler_onAborted(QXA_FUMO_Instance *instance, int32_t type);

uint16_t QXA_FUMO_DLSessionHandler_onStarted(QXA_FUMO_Instance *instance);
uint16_t QXA_FUMO_DLSessionHandler_onCompleted(QXA_FUMO_Instance *instance, int32_t type);
uint16_t QXA_FUMO_DLSessionHandler_onAborted(QXA_FUMO_Instance *instance, int16_t lastError);

/* The download client's callbacks. confirmDownload: non-zero lets the download go on now; for a
 * context that is not the object's it cancels the session and answers 0. */
int32_t QXA_FUMO_DLSessionHandler_confirmDownload(QXA_DownloadDescriptor *descriptor,
                                                  QXA_SessionContext *sessionContext);
/* Writes a received chunk while the State is 30; QXA_ERR_UNEXPECTED_EVENT otherwise or for a
 * context that is not the object's. *end (may be null) receives offset + length. */
uint16_t QXA_FUMO_DLSessionHandler_writeChunk(QXA_DownloadDescriptor *descriptor, uint32_t offset,
                                              const uint8_t *data, uint32_t length,
                                              QXA_SessionContext *sessionContext, uint32_t *end);
/* The package name: the descriptor's name field when set and not empty, else the root; none
 * without a descriptor. The text is not a copy. QXA_ERR_UNEXPECTED_EVENT for a foreign context. */
uint16_t QXA_FUMO_DLSessionHandler_getFilePath(QXA_DownloadDescriptor *descriptor,
                                               QXA_SessionContext *sessionContext, char **path);

#ifdef __cplusplus
}
#endif
