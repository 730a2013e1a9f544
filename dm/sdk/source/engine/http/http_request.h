/*
 * The request half of the engine's HTTP client: settings taken from the HTTP parameter block when
 * a context is made, and the header text written in front of every request body.
 *
 * QXA_HTTP_Request_fillParams copies proxy, User-Agent and credentials from the caller's block
 * (core/qxa_comm.h) and keeps a reference to its header-observer list, so observers registered
 * later take part in later requests. QXA_HTTP_Request_createHeaders builds the request line and
 * the header lines in a fixed order: the default headers, then whatever the header observers add
 * (the DM session its content headers, the download client its range and condition headers); a
 * default that an observer sets again moves to the end with its new value. The client itself never
 * writes Content-Type or Content-Length. No name or value may hold a CR or LF, so nothing a server
 * hands back (a URL, a redirect target) can add a header line of its own.
 *
 * The QXA_HTTP_Config_ operations change single settings of an HTTP context (http_client.h) after
 * it was made. No locking: a context belongs to one caller on the engine thread.
 *
 * An empty proxy text is no proxy: the configuration stores an empty leaf as "", and a request
 * line in absolute form sent straight to an origin server is one many servers refuse.
 */
#pragma once

#include <stdint.h>

#include "dm/sdk/source/engine/core/qxa_comm.h"
#include "dm/sdk/source/pkg/util/dynarray.h"
#include "dm/sdk/source/pkg/util/map.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QXA_HTTP_Context QXA_HTTP_Context;

typedef struct QXA_HTTP_Request {
    char *url;  /* scheme, "://", host and optional port of the open connection */
    char *path; /* from the first '/' after the host, query included; null when none */
    char *userAgent;
    char *headers; /* the built header text, headersLength bytes, not terminated */
    uint32_t headersLength;
    uint32_t method;                    /* 0 POST, 1 GET, 2 HEAD */
    char *proxy;                        /* when set (never ""), the request line is absolute */
    char *proxyUsernamePassword;        /* Base64 of "user:password" */
    int32_t proxyAuthLevel;             /* 0 none, 1 Basic */
    char *userNamePassword;             /* Base64 of "user:password" */
    int32_t authLevel;                  /* 0 none, 1 Basic */
    QXA_UTL_StringMap *headersMap;      /* exists only while the text is built */
    char *acceptMimeType;               /* kept for a redirect */
    QXA_UTL_DynArray *headersObservers; /* the block's list: shared, not owned */
    uint8_t *body;                      /* copy of the last body, kept for a redirect */
    uint32_t bodyLength;
    int32_t isHttpsMandatory; /* no http:// URL is opened, no redirect leads to one */
    /* Set when a redirect of the current exchange went to another host or port: the server
     * credentials are not sent there. Cleared with the exchange's redirect data. */
    uint32_t omitAuthorization;
} QXA_HTTP_Request;

/*
 * Copies proxy and User-Agent (when set) and the server and proxy credentials of Basic levels
 * from params, and keeps its observer list. A null params gives 0 and copies nothing.
 * Returns 0; 0x11 out of memory; 0x6001 (logged) for a Basic level without credentials.
 */
uint16_t QXA_HTTP_Request_fillParams(QXA_HTTP_Request *request, const QXA_CommParams *params);

/*
 * Builds headers and headersLength for the stored method, url and path: request line, the default
 * headers, the header observers' additions, blank line. Whatever the outcome the header map is
 * destroyed; on failure QXA_HTTP_Request_reset(request, 0) runs.
 * Returns 0; 0x6001 for a null request or a header name or value holding a CR or LF; 0x6406 for
 * no url or a url without "://"; 0x11 out of memory; 0x10 formatting failed; an observer's
 * non-zero result.
 */
uint16_t QXA_HTTP_Request_createHeaders(QXA_HTTP_Request *request);

/* Frees path, url and header text; unless keepRedirectData is set also the Accept type and the
 * body (bodyLength 0) and clears omitAuthorization. A null request is ignored. */
void QXA_HTTP_Request_reset(QXA_HTTP_Request *request, uint32_t keepRedirectData);

/* Frees every owned text (credentials wiped first) and the body. A null request is ignored. */
void QXA_HTTP_Request_freeParams(QXA_HTTP_Request *request);

/* 0, or 0x6001 for a null context. */
uint16_t QXA_HTTP_Config_setMaxRedirections(QXA_HTTP_Context *context, uint32_t count);
/* The limit; 0 for a null context. */
uint32_t QXA_HTTP_Config_getMaxRedirections(const QXA_HTTP_Context *context);
/* Replaces the User-Agent with a copy: 0; 0x11; a null userAgent changes nothing and gives 0;
 * 0x6001 for a null context. */
uint16_t QXA_HTTP_Config_setUserAgent(QXA_HTTP_Context *context, const char *userAgent);
/* The context's own text (not a copy); null for a null context. */
const char *QXA_HTTP_Config_getUserAgent(const QXA_HTTP_Context *context);
/* Frees the proxy, then stores a copy of the new one (null or "" leaves it cleared): 0; 0x11;
 * 0x6001 for a null context. Changes only the form of later request lines. */
uint16_t QXA_HTTP_Config_setProxy(QXA_HTTP_Context *context, const char *proxy);
/* The caller's word kept in the context: 0x6001 and null for a null context. */
uint16_t QXA_HTTP_Config_setContext(QXA_HTTP_Context *context, void *word);
void *QXA_HTTP_Config_getContext(const QXA_HTTP_Context *context);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
/* Whether a proxy text names a proxy: set and not empty. */
inline bool httpProxyIsSet(const char *proxy) { return proxy != nullptr && proxy[0] != '\0'; }
#endif
