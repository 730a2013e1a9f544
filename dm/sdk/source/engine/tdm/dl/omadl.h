/*
 * OMA download client: fetches an update package over HTTP. In the descriptor mode
 * ("alternativeDL" "dlota", the default) it fetches a download descriptor, lets the application
 * confirm, downloads the object in chunks into the update-package store (resuming an interrupted
 * download with a byte range and a validator) and reports the outcome to the descriptor's
 * install-notify URI. In the alternative mode ("harbor") the URL names the package itself: a HEAD
 * learns the size and the validator, the application confirms, and the GET of the same URL follows.
 *
 * At most one download runs; its TDM_DlState hangs in the DL-state slot of the protocol context
 * from TDL_download until TDL_onTerminate. The DM control's trigger dispatcher calls the TDL_ entry
 * points on the engine thread for the download-start trigger, the confirmation, a cancel and the
 * connection events of the download's HTTP connection (OPENED, RECVD and BROKEN only when their
 * connection id is connId). No step waits inside a call: a step that ends its connection stores
 * its continuation in onClosed, which TDL_onClosed runs.
 *
 * Every download that reported "started" reports exactly one end, complete or aborted, through
 * TDM_TRG_sessionStateChange (session type 2).
 */
#pragma once

#include <stdint.h>

#include "dm/sdk/source/engine/http/http_client.h"
#include "dm/sdk/source/platform/qxa_pl.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The receive buffer: a descriptor, and a response header with its first body bytes, fit in it. */
#define TDL_RECV_BUFFER_SIZE 128000u

/* Steps of a download. */
#define TDL_STEP_CREATED 0u
#define TDL_STEP_DESCRIPTOR 1u /* descriptor GET, or HEAD in the alternative mode */
#define TDL_STEP_OBJECT_REQUEST 2u
#define TDL_STEP_OBJECT_DATA 3u
#define TDL_STEP_INSTALL_NOTIFY 4u
#define TDL_STEP_FINISHED 5u

/* Indexes of the install-notify status table (omadl_statusText). */
#define TDL_STATUS_SUCCESS 0u
#define TDL_STATUS_INSUFFICIENT_MEMORY 1u
#define TDL_STATUS_USER_CANCELLED 2u
#define TDL_STATUS_LOSS_OF_SERVICE 3u
#define TDL_STATUS_ATTRIBUTE_MISMATCH 4u
#define TDL_STATUS_INVALID_DESCRIPTOR 5u
#define TDL_STATUS_INVALID_DDVERSION 6u
#define TDL_STATUS_DEVICE_ABORTED 7u
#define TDL_STATUS_NON_ACCEPTABLE_CONTENT 8u
#define TDL_STATUS_LOADER_ERROR 9u
#define TDL_STATUS_COUNT 10u

/* Error codes of the download client that the engine does not share. The shared ones it returns:
 * QXA_ERR_FAILURE (unusable headers), QXA_ERR_NO_MEMORY, QXA_ERR_INVALID_ARG (a second open),
 * QXA_ERR_NOT_HANDLED (no download), QXA_ERR_HTTP_AUTH (401), QXA_ERR_COMM_FATAL and
 * QXA_ERR_COMM_NOT_FATAL (a broken connection), QXA_ERR_HTTP_EXCHANGE (another status),
 * QXA_ERR_UNEXPECTED_EVENT (an event the step does not handle), QXA_ERR_CANCELLED,
 * QXA_ERR_ENDED_BY_ENGINE (aborted, or the engine terminating), QXA_ERR_BAD_DESCRIPTOR and
 * QXA_ERR_STORAGE (the package cannot be written). */
#define TDL_ERR_PACKAGE_TOO_LARGE 0x6214

/* Continuation run by TDL_onClosed. */
typedef uint16_t (*TDL_Continuation)(void);

/* One running download; zero-filled when created. */
struct TDM_DlState {
    uint32_t step;          /* TDL_STEP_* */
    int32_t connId;         /* -1 while no connection is open */
    uint32_t isRequestSent; /* the step's request went out on the current connection */
    uint32_t recvLen;       /* bytes held in recvBuf during a response's header phase */
    uint32_t offset;        /* object bytes stored so far */
    uint8_t recvBuf[TDL_RECV_BUFFER_SIZE + 1]; /* + the NUL after a descriptor */
    char *url;                                 /* owned: descriptor URL, or the package URL */
    uint32_t installStatus;                    /* TDL_STATUS_* */
    int16_t error;                             /* last error; 0 ends complete */
    uint32_t retryCount;                       /* connection retries of the current step */
    uint32_t resumeFileSize;                   /* full size from the resume record, 0 none */
    char *eTag;                                /* owned validator or null */
    uint32_t eTagType;                         /* 0 entity tag, 1 date, 2 none */
    uint32_t isChunked;                        /* a response of this download was chunked */
    QXA_HTTP_Context *httpContext;
    int16_t installNotifyError; /* failed install-notify open (0 under installnotifysuccessonly) */
    int16_t brokenError;        /* error of the last broken event */
    TDL_Continuation onClosed;
};
typedef struct TDM_DlState TDM_DlState;

/* The install-notify report text of a status index ("900 Success" ...); null beyond the table. */
const char *omadl_statusText(uint32_t index);

/*
 * Starts a download of url (TDM_TRG_INIT_DL): reports the download started, makes the HTTP
 * context (whose init event arrives as TDM_TRG_COMM_INITIALIZED) and stores the record. 0; on
 * failure the download is reported aborted with the result (0x11 without memory, the HTTP init's
 * failure). A running download or a null url is an invariant violation.
 */
uint16_t TDL_download(const char *url);
/* TDM_TRG_COMM_INITIALIZED: opens the first connection; its failure ends the download. Ignored
 * (0) once the download is past its creation (a cancel finished it first). */
uint16_t TDL_onInitialized(void);
/* TDM_TRG_COMM_OPENED: sends the step's request; 0x6001 when it was already sent. */
uint16_t TDL_onOpened(void);
/* TDM_TRG_COMM_RECVD: receives the response header or object data. */
uint16_t TDL_onReceived(void);
/* TDM_TRG_COMM_BROKEN: closes and decides on a retry once the close arrived. An error of 0 counts
 * as the peer's close (0x6303). */
uint16_t TDL_onBroken(int16_t error);
/* TDM_TRG_COMM_CLOSED: runs the pending continuation. */
uint16_t TDL_onClosed(void);
/* TDM_TRG_COMM_TERMINATED: frees the record and restores the session-enable mode (also without a
 * download). */
uint16_t TDL_onTerminate(void);
/* TDM_TRG_MMI_DL_CONFIRM: the application confirmed; starts the object download. Ignored (0)
 * unless the download is waiting for that confirmation. */
uint16_t TDL_onContinue(void);
/* TDM_TRG_CMD_CANCEL (the dispatcher has set error 0x6404 first): records "902 User cancelled"
 * (or "952 Device Aborted") and ends the object phase. Nothing without a download. */
uint16_t TDL_onAbort(int32_t isUserCancel);
/* Ends the download without waiting for its connection: HTTP term, step 5, reported aborted with
 * the error. */
uint16_t TDL_postInitializeFailure(void);
/* Engine termination: ends the download aborted with 0x600A, at once when no connection is open,
 * else when its close arrives. Nothing without a download. */
uint16_t TDL_term(void);

#ifdef __cplusplus
}
#endif
