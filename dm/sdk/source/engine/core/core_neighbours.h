/*
 * Functions of the engine core's neighbours that are built later: the protocol engine, the MMI
 * bridge, the NIA store, bootstrap authentication, the HTTP parameter blocks, the downloader, the
 * WSP push parser, and the client's debug switch.
 *
 * Each is declared weak, so the core links and runs without it. Where one is absent the core
 * takes that function's own missing-context or failure case: an init that makes nothing, no
 * context, a push that does not parse, a store failure that is only logged, a run-table entry that
 * answers 0x6500. Nothing absent is ever reported as a success of the work it would have done.
 * Each neighbour's own header replaces its declarations here when it is built.
 */
#pragma once

#include <stdint.h>

#include "dm/sdk/source/engine/core/qxa_trigger.h"
#include "dm/sdk/source/pkg/util/dynarray.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QXA_WEAK __attribute__((weak))

/* Protocol engine: creation of its contexts and the default run table. */
uint16_t TRG_TDM_init_memory(void) QXA_WEAK;
uint16_t TRG_TDM_init(void) QXA_WEAK;
uint16_t TRG_TDM_run(TRG_Data *record) QXA_WEAK;
void TRG_TDM_term(void) QXA_WEAK;
uint16_t TRG_TDM_checkNIA(const uint8_t *message, uint32_t length) QXA_WEAK;

/* MMI bridge. */
uint16_t QXA_MMI_init(void) QXA_WEAK;
void QXA_MMI_term(void) QXA_WEAK;

/* NIA store and context. */
uint16_t QXA_NIA_init(void) QXA_WEAK;
void QXA_NIA_term(void) QXA_WEAK;
uint16_t QXA_NIA_setContext(QXA_NIACallback callback, QXA_SessionContext *sessionContext) QXA_WEAK;
uint16_t QXA_NIA_PS_addNIA(TRG_Data *record) QXA_WEAK;
uint16_t QXA_NIA_PS_removeFromPs(int32_t niaNumber) QXA_WEAK;
uint16_t QXA_NIA_PS_readNIAArray(QXA_UTL_DynArray **records) QXA_WEAK;
uint16_t QXA_NIA_PS_getFrontNiaFromPS(TRG_Data **record) QXA_WEAK;
uint16_t QXA_NIA_PS_removeAllNias(void) QXA_WEAK;

/* Bootstrap callbacks record. */
uint16_t QXA_BS_init(void) QXA_WEAK;
void QXA_BS_term(void) QXA_WEAK;
uint16_t QXA_BS_setCallbacks(const QXA_BSCallbacks *callbacks, void *context) QXA_WEAK;

/* HTTP parameter blocks and connection context. */
typedef int32_t (*QXA_ConnectionRetryNotifyCB)(void *context, int32_t sessionType, int16_t error,
                                               int32_t retryCount);
typedef int32_t (*QXA_HttpHeadersObserverCB)(void *context, void *requestHeaders);
uint16_t QXA_Comm_init(void) QXA_WEAK;
void QXA_Comm_term(void) QXA_WEAK;
void *QXA_Comm_getDmParams(void) QXA_WEAK;
void *QXA_Comm_getDlParams(void) QXA_WEAK;
uint16_t QXA_Comm_registerConnectionRetryNotify(QXA_ConnectionRetryNotifyCB callback,
                                                void *context) QXA_WEAK;
uint16_t QXA_Comm_registerHttpHeadersObserver(QXA_HttpHeadersObserverCB callback, void *context,
                                              void *params) QXA_WEAK;
uint16_t QXA_Comm_unregisterHttpHeadersObserver(QXA_HttpHeadersObserverCB callback,
                                                void *params) QXA_WEAK;
void QXA_Config_dumpCommConfiguration(void) QXA_WEAK;

/* Downloader context. */
typedef int32_t (*QXA_DLApproveRetryCB)(const char *url, uint32_t offset, uint32_t size);
typedef int32_t (*QXA_DLResumeCmpUrlCB)(void *context, const char *currentUrl,
                                        const char *storedUrl);
uint16_t QXA_Downloader_init(void) QXA_WEAK;
void QXA_Downloader_term(void) QXA_WEAK;
void QXA_Downloader_setDLPromptFunc(QXA_DLPromptFunc callback) QXA_WEAK;
void QXA_Downloader_setGetDlFilePathCB(QXA_DLFilePathFunc callback) QXA_WEAK;
uint16_t QXA_Downloader_setApproveRetryCB(QXA_DLApproveRetryCB callback) QXA_WEAK;
uint16_t QXA_Downloader_setDlResumeValidUrlFunc(QXA_DLResumeCmpUrlCB callback,
                                                void *context) QXA_WEAK;
void QXA_Downloader_onDownloadComplete(void) QXA_WEAK;
void QXA_Downloader_onDownloadAbort(void) QXA_WEAK;

/* WSP push header parser. */
typedef struct QXA_WSP_Header {
    uint32_t contentType;
    int32_t securityType;
    const char *mac;
    const uint8_t *body;
    uint32_t bodyLength;
    uint32_t applicationId;
    uint32_t transactionId;
} QXA_WSP_Header;
uint16_t QXA_WSP_parse(const uint8_t *data, uint32_t length, QXA_WSP_Header *header) QXA_WEAK;

/* The client's debug switch: configuration sets are logged while it is non-zero. */
extern int32_t g_debug_qxa QXA_WEAK;

#ifdef __cplusplus
}
#endif
