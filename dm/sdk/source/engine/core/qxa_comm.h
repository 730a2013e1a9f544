/*
 * The comm context: the settings with which the engine's HTTP client opens connections. One HTTP
 * parameter block serves DM sessions and one serves downloads, each with proxy, User-Agent, HTTP
 * and proxy authentication, connection time-out, the HTTPS-mandatory flag and a list of header
 * observers; beside them sits the application's callback that is asked before a broken
 * connection is retried. The context lives in the core context's comm slot from engine creation
 * to engine destruction.
 *
 * Threads: the setters and the observer (un)registration take the engine core mutex, so the
 * application may call them from any thread while the engine thread uses the blocks; the getters
 * and the retry-callback registration take no lock. A text handed out by a getter stays valid until
 * the next set of the same field. Credentials are stored only as their Base64 text; the plain
 * "user:password" is wiped before it is freed, replaced credential texts are wiped too, and no log
 * line shows a password or a stored credential.
 */
#pragma once

#include <stdint.h>

#include "dm/sdk/source/pkg/util/dynarray.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Authentication levels of a block. */
#define QXA_COMM_AUTH_NONE 0
#define QXA_COMM_AUTH_BASIC 1
#define QXA_COMM_AUTH_DIGEST 2 /* refused */
/* A refused authentication level gives the engine's QXA_ERR_NOT_SUPPORTED (qxa_pl.h). */
/* Session kinds handed to the connection-retry callback. */
#define QXA_COMM_SESSION_DM 1
#define QXA_COMM_SESSION_DL 2
/* Room for the formatted default User-Agent, with its terminating zero. */
#define QXA_COMM_USER_AGENT_SIZE 255

typedef int32_t (*QXA_ConnectionRetryNotifyCB)(void *context, int32_t sessionType, int16_t error,
                                               int32_t retryCount);
typedef int32_t (*QXA_HttpHeadersObserverCB)(void *context, void *requestHeaders);

/* One header observer; owned by its block's list. */
typedef struct QXA_HttpHeadersObserver {
    QXA_HttpHeadersObserverCB callback;
    void *context;
} QXA_HttpHeadersObserver;

#if QXA_ENGINE_RELEASE_LAW
/* The lock-and-wipe client's engine lets the application watch, rewrite or refuse the URL of every
 * connection it opens (see eraseagent/law_conn_url.h). */
typedef uint16_t (*QXA_ConnUrlObserverCB)(void *context, char **connectionUrl);
#endif

typedef struct QXA_CommParams {
    char *proxy;
    char *userAgent;
    int32_t authLevel;
    char *userNamePassword; /* Base64 of "user:password" */
    int32_t proxyAuthLevel;
    char *proxyUsernamePassword;
    int32_t connTimeoutMS;
    int32_t isHttpsMandatory;
    QXA_UTL_DynArray *httpHeadersObservers; /* of QXA_HttpHeadersObserver; slots may be empty */
#if QXA_ENGINE_RELEASE_LAW
    QXA_ConnUrlObserverCB connUrlObserver; /* null when none is registered */
    void *connUrlObserverContext;
#endif
} QXA_CommParams;

typedef struct QXA_CommContext {
    QXA_CommParams *dmParams;
    QXA_CommParams *dlParams;
    QXA_ConnectionRetryNotifyCB retryNotify;
    void *retryNotifyContext;
} QXA_CommContext;

/* Makes the context (stored at once), both blocks with the default User-Agent and both observer
 * lists: 0, or 17 (the partial context stays for QXA_Comm_term); 18 without core context. */
uint16_t QXA_Comm_init(void);
/* Frees the blocks' texts (credentials wiped), the observer lists and the context. */
void QXA_Comm_term(void);
QXA_CommParams *QXA_Comm_getDmParams(void);
QXA_CommParams *QXA_Comm_getDlParams(void);

/* Text setters: copy of text (null clears); 17 when the copy fails (the field is then null);
 * 0x6500 without the block. */
uint16_t QXA_Config_setOMADMUserAgentName(const char *text);
uint16_t QXA_Config_setOMADLUserAgentName(const char *text);
uint16_t QXA_Config_setDMProxy(const char *text);
uint16_t QXA_Config_setDLProxy(const char *text);
/* Both blocks; 0x6500 unless both exist. */
uint16_t QXA_Config_setIsHttpsMandatory(int32_t flag);
uint16_t QXA_Config_setConnIdleTimeout(int32_t milliseconds);
/*
 * Credential setters. The old credential is wiped and freed first. Level 0: none, 0. Level 1
 * (Basic): Base64 of user ':' password (null counts as empty), 0, 17 or the encoder's result.
 * Level 2: 0x6103; any other level 0x6001. The level becomes the given one only on success, else
 * 0. 0x6500 without the block.
 */
uint16_t QXA_Config_setDMHttpAuthentication(int32_t level, const char *user, const char *password);
uint16_t QXA_Config_setDLHttpAuthentication(int32_t level, const char *user, const char *password);
uint16_t QXA_Config_setDMProxyAuthentication(int32_t level, const char *user, const char *password);
uint16_t QXA_Config_setDLProxyAuthentication(int32_t level, const char *user, const char *password);

const char *QXA_Config_getOMADMUserAgentName(void);
const char *QXA_Config_getOMADLUserAgentName(void);
const char *QXA_Config_getDMProxy(void);
const char *QXA_Config_getDLProxy(void);
/* The DM block's flag; 0 without comm context. */
int32_t QXA_Config_getIsHttpsMandatory(void);

/* Appends {callback, context} to the block's list (params is a QXA_CommParams): 0; 0x6500 for a
 * null block; 0x6001 for a null callback; 17. The same callback may be registered more than once.
 */
uint16_t QXA_Comm_registerHttpHeadersObserver(QXA_HttpHeadersObserverCB callback, void *context,
                                              void *params);
/* Frees the first entry with that callback and empties its slot: 0; 0x6500 for a null block or
 * when no entry has that callback. */
uint16_t QXA_Comm_unregisterHttpHeadersObserver(QXA_HttpHeadersObserverCB callback, void *params);

/* Stores both (no lock): 0, or 18 without comm context. */
uint16_t QXA_Comm_registerConnectionRetryNotify(QXA_ConnectionRetryNotifyCB callback,
                                                void *context);
QXA_ConnectionRetryNotifyCB QXA_Comm_getConnectionRetryNotifyCB(void);
void *QXA_Comm_getConnectionRetryNotifyContext(void);

/* Logs both blocks at level 6; the credentials only as set or not set. */
void QXA_Config_dumpCommConfiguration(void);

#ifdef __cplusplus
}
#endif
