/*
 * The engine's HTTP/1.1 client. The DM session's communications and the download client each make
 * one QXA_HTTP_Context, open a connection to a URL, send one request on it, receive the response
 * in as many calls as their buffer needs, close, and finally end the context. The bytes travel
 * over the platform connection layer (platform/qxa_comm_pl_conn.h), which the Java side drives;
 * the request text comes from http_request.h and the response is analysed by http_response.h.
 *
 * Every operation completes before it returns and calls the caller's observer synchronously from
 * inside the operation that caused the event: notifyCommInit from QXA_HTTP_init, notifyCommOpen
 * from QXA_HTTP_open, notifyTransport from QXA_HTTP_send and QXA_HTTP_receive, notifyCommClosed
 * from QXA_HTTP_close, notifyCommTerminated from QXA_HTTP_term, notifyCommBrokenEx from the
 * operation that failed. A broken connection is reported once: until the next close, later sends
 * and receives report nothing more. Every request carries "Connection: close", so each exchange has
 * a connection of its own.
 *
 * Redirects: a 302 with a usable "Location" is followed inside the receive call that analysed it
 * (close, open, the same request and body again), at most maxRedirections (5) times in the
 * context's life. A redirect never leads from https to http, nor to http when HTTPS is mandatory,
 * and the server credentials are not sent to another host or port.
 *
 * Only the engine thread enters; nothing is locked. A callback must not destroy the context that
 * is calling it.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "dm/sdk/source/engine/core/qxa_comm.h"
#include "dm/sdk/source/engine/http/http_request.h"
#include "dm/sdk/source/engine/http/http_response.h"
#include "dm/sdk/source/pkg/util/map.h"
#include "dm/sdk/source/platform/qxa_comm_pl_conn.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Connection id while no open has reached the Java side. */
#define QXA_HTTP_NO_CONNECTION (-1)
/* Result of a URL that cannot be opened (no http:// or https:// host, control bytes or spaces,
 * or http:// while HTTPS is mandatory). */
#define QXA_HTTP_ERR_BAD_URL 0x6300
/* A broken connection is reported with the engine's QXA_ERR_COMM_NOT_FATAL when the peer closed
 * before the message was whole, QXA_ERR_COMM_FATAL when it cannot go on. */
/* Redirects a new context follows. */
#define QXA_HTTP_DEFAULT_MAX_REDIRECTIONS 5

struct QXA_HTTP_Context {
    QXA_CommObserver observer;            /* copy of the caller's */
    QXA_Comm_PL_ConnContext *connContext; /* null while the layer has none */
    int32_t connId;                       /* 999 after a refused open, -1 before any open */
    QXA_HTTP_Request request;
    QXA_HTTP_Response response;
    uint16_t lastError; /* error of the last broken report of this connection, 0 none */
    void *context;      /* the caller's word (QXA_HTTP_Config_setContext) */
#if QXA_ENGINE_RELEASE_LAW
    char *host; /* copy of the host (with its port) of the last opened URL */
    /* The parameter block's connection-URL observer, copied at creation. */
    QXA_ConnUrlObserverCB connUrlObserver;
    void *connUrlObserverContext;
#endif
};

/*
 * Makes a context and its connection layer context; *outContext gets the context, or null on
 * failure (then nothing is left). The caller's notifyCommInit arrives inside the call. params may
 * be null. Returns 0; 0x6001 for a null outContext or observer, or a missing callback (all but
 * notifyCommBroken are required); 0x11; a parameter failure (http_request.h); the layer's failure
 * (0x12 without a registered Java proxy) or notifyCommInit's non-zero result.
 */
uint16_t QXA_HTTP_init(QXA_HTTP_Context **outContext, const QXA_CommObserver *observer,
                       const QXA_CommParams *params);

/*
 * Opens a connection to url: *outConnId is -1, then the connection id once the layer's open
 * returned 0 (999 when the Java side refused it: notifyCommBrokenEx then came with that id).
 * Returns 0; 0x6001 for a null argument; 0x11; 0x6300 for a URL without an "http://" or
 * "https://" host, with control bytes or spaces, or with "http://" while HTTPS is mandatory; the
 * layer's result.
 */
uint16_t QXA_HTTP_open(QXA_HTTP_Context *context, int32_t *outConnId, const char *url);
#if QXA_ENGINE_RELEASE_LAW
/* In the lock-and-wipe client's engine the connection URL (scheme, host and port) is first handed
 * to the context's connection-URL observer, by the address of the request's copy: the text the
 * observer leaves there (a heap string of QXA_PL_malloc, which the context then owns and frees; the
 * text it replaced is the observer's) is the one connected to. A non-zero result of the observer
 * ends the open with that result before any connection is made; a null URL left there gives
 * 0x6300. Redirects are opened the same way. */
#endif

/*
 * Sends one request (method 0 POST, 1 GET, 2 HEAD; body may be null; acceptMimeType may be null).
 * Returns 0x6001 for a null context or another method, with no report. A failure to build or send
 * the request is reported once through notifyCommBrokenEx(connId, error) and the call returns 0;
 * when the layer itself reported it, the layer's result is returned.
 */
uint16_t QXA_HTTP_send(QXA_HTTP_Context *context, int32_t connId, const uint8_t *body,
                       uint32_t bodyLength, uint32_t method, const char *acceptMimeType);

/*
 * Receives up to bufferSize bytes into buffer and analyses them: *outDataLength body bytes (for a
 * chunked body the decoded bytes) at the start of buffer, *outContentLength the Content-Length
 * (for a chunked body 0, then the sum of the chunk sizes once the last chunk came), the header map
 * (owned by the context, valid until the next send that is not part of a redirect) in
 * *outHeadersMap when it is given. A followed redirect gives 0 with no data, isRedirect true and
 * *ioConnId the new connection's id. A failure (also the peer closing before the message was
 * whole, as 0x6303) is reported once through notifyCommBrokenEx and gives 0 with no data; while a
 * reported failure stands the call does nothing and returns the layer's result.
 * Returns 0x6001 for a null argument; a failure to follow a redirect (logged, no report).
 */
uint16_t QXA_HTTP_receive(QXA_HTTP_Context *context, int32_t *ioConnId, uint8_t *buffer,
                          uint32_t bufferSize, uint32_t *outDataLength, uint32_t *outContentLength,
                          QXA_UTL_StringMap **outHeadersMap);

/* True while a redirect is followed (until the next response header was analysed). */
bool QXA_HTTP_isRedirect(const QXA_HTTP_Context *context);
/* Status of the last analysed response header (0 before one): 0, or 0x6001 for a null argument. */
uint16_t QXA_HTTP_getStatusCode(const QXA_HTTP_Context *context, uint32_t *outStatus);

/* Closes the connection (notifyCommClosed) when a layer context exists, then resets request and
 * response (QXA_HTTP_postClose). */
void QXA_HTTP_close(QXA_HTTP_Context *context, int32_t connId);
/* Ends the layer context (notifyCommTerminated) and clears connContext; always 0. */
uint16_t QXA_HTTP_term(QXA_HTTP_Context *context);
/* Frees everything the context owns and the context, and clears *contextPointer; null is ignored.
 * Called after notifyCommTerminated. */
void QXA_HTTP_destoryContext(QXA_HTTP_Context **contextPointer);

/* Follows the kept redirectUrl: close, open, and the kept request again. Returns 0x6001 without a
 * context or a redirectUrl; 0x6406 beyond maxRedirections, from https to http, or to http while
 * HTTPS is mandatory; the open's or send's failure. buffer is not used. */
uint16_t QXA_HTTP_redirectRequest(QXA_HTTP_Context *context, int32_t *ioConnId, uint8_t *buffer);

/* 0x6001 for a null argument; else makes buffer the response's buffer with no data. */
uint16_t QXA_HTTP_preReceive(QXA_HTTP_Context *context, uint8_t *buffer, uint32_t *outDataLength,
                             uint32_t *outContentLength);
/* The second half of QXA_HTTP_receive, given the layer's received length and result. */
uint16_t QXA_HTTP_analyzeReceive(QXA_HTTP_Context *context, int32_t *ioConnId, uint8_t *buffer,
                                 uint32_t bufferSize, uint32_t *outDataLength,
                                 uint32_t *outContentLength, QXA_UTL_StringMap **outHeadersMap,
                                 int32_t receivedLength, uint16_t receiveResult);
/* Resets request (keeping the redirect data while a redirect is followed) and response, and
 * clears lastError. */
void QXA_HTTP_postClose(QXA_HTTP_Context *context);

/*
 * Splits url: the host starts after a leading "http://" or "https://" (exact case), the path at
 * the first '/' after it; the host (with its port) runs to that '/' or the end. *outHost is null
 * (length 0) for a URL with neither prefix; *outPath is null without a '/'. A null url is an
 * invariant violation.
 */
void QXA_HTTP_getHost(const char *url, const char **outHost, uint32_t *outHostLength,
                      const char **outPath);
/* First position of byte in the first count bytes of buffer; null when absent or buffer is null. */
const char *QXA_HTTP_findchrN(const char *buffer, uint32_t count, char byte);
void QXA_HTTP_HeadersMap_destroy(QXA_UTL_StringMap **mapPointer);

/* Forward to QXA_HTTP_Config_setUserAgent, _getUserAgent and _setProxy. */
uint16_t QXA_HTTP_setUserAgent(QXA_HTTP_Context *context, const char *userAgent);
const char *QXA_HTTP_getUserAgent(const QXA_HTTP_Context *context);
uint16_t QXA_HTTP_setProxy(QXA_HTTP_Context *context, const char *proxy);

/* The client's observer towards the connection layer: each gets the QXA_HTTP_Context as its
 * context and forwards to the caller's observer; a broken report also sets lastError (a report
 * without an error code counts as the peer's close, 0x6303). */
uint16_t QXA_HTTP_onSocketInit(void *context);
uint16_t QXA_HTTP_onSocketOpen(void *context, int32_t connId);
uint16_t QXA_HTTP_onSocketTransport(void *context, int32_t connId);
uint16_t QXA_HTTP_onSocketBroken(void *context, int32_t connId, int32_t isFatal);
uint16_t QXA_HTTP_onSocketBrokenEx(void *context, int32_t connId, int16_t error);
uint16_t QXA_HTTP_onSocketClose(void *context, int32_t connId);
uint16_t QXA_HTTP_onSocketTerm(void *context);

#ifdef __cplusplus
}
#endif
