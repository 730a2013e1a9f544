/*
 * Session communications: carries the messages of a DM session between the toolkit's workspace
 * and the HTTP client. It sets a connection up from the session's DM account (server address,
 * connection node), initialises the session's HTTP context, opens one connection per message,
 * sends the locked read buffer with its Content-Type, Content-Length and (under HMAC) its
 * "x-syncml-hmac" header, receives the reply part by part straight into the write buffer, checks
 * the server's HMAC once the message is whole, follows redirections for the rest of the session,
 * and closes and releases the connection.
 *
 * DM control calls the send, close-completion and receive steps by DM session state; the HTTP
 * client calls back through the engine's connection notifications, which come back to DM control
 * as triggers. A failure while receiving becomes a broken-connection notification, so that DM
 * control's retry handling sees it. Engine thread only; nothing here locks.
 */
#pragma once

#include <stdint.h>

#include "dm/sdk/source/engine/http/http_client.h"
#include "dm/sdk/source/engine/tdm/sess/sess_context.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A server address change that would leave https (or use http under mandatory HTTPS) gives
 * QXA_ERR_BAD_REDIRECT. */

/*
 * Sets the connection up from the session's account (DM 1.1.2 flat account or DM 1.2 AppAddr /
 * ToConRef layout) and initialises the DM state's HTTP context (QXA_HTTP_init, whose
 * notifyCommInit queues trigger 105). Under DM 1.1.2 the flat account's Addr, ServerId and
 * UserName become the session's server address, server id and client name (owned copies).
 * Returns 0; the account's or tree's failure (0x10, 0x6000, 0x6003, ...) before the HTTP client
 * is touched; 0x6401 without a DM state; QXA_HTTP_init's result.
 */
uint16_t SESS_openComms(SESS_SessionData *session);

/*
 * The send step of the current DM state: SetupOpen/MgmtOpen lock the read buffer and open the
 * connection (part counter and received bytes reset); SetupSend/MgmtSend POST the message;
 * MgmtStart, MgmtCont, SetupRetry and MgmtRetry close the connection; any other state returns the
 * DM state's last error.
 */
uint16_t SESS_sendPkg(SESS_SessionData *session);

/*
 * Finishes a close step: MgmtStart/MgmtCont forget the connection (id -1, retry count 0);
 * SetupRetry/MgmtRetry open the connection again for the same message and move to SetupOpen /
 * MgmtOpen (the open's result is returned); other states do nothing. 0x6401 without a DM state.
 */
uint16_t SESS_completeSendPkg(SESS_SessionData *session);

/*
 * Takes one part of the server's reply into the workspace (one call per partial-transport
 * trigger). A whole message (its HMAC verified when the server sent one) is announced with
 * QXA_notifyCommTransport; a reply too long for the workspace (0x6000), a failed HMAC check and
 * other receive-side failures are announced with QXA_notifyCommBrokenEx and that call's result
 * is returned. A redirect without "Location" (0x6340), an unusable one (0x6406), a failed copy
 * (0x11), a failed receive or write-buffer unlock are returned without a broken report. Every
 * call adds 1 to the part counter.
 */
uint16_t SESS_receiveMsgPart(void);

/*
 * Unregisters the header observer and, only when that succeeded, closes the connection
 * (QXA_HTTP_close, whose notifyCommClosed queues trigger 106). Returns the unregister result.
 */
uint16_t SESS_close(QXA_HTTP_Context *context, int32_t connId);

/* Ends the DM state's HTTP context (QXA_HTTP_term; notifyCommTerminated queues trigger 107). */
void SESS_releaseComms(void);
/* Frees the DM state's HTTP context and clears the pointer. */
void SESS_releaseHttpContext(void);

/*
 * Puts a port into an address: scheme "://" (when present), host, ":" port, "/" and the path; an
 * existing port is replaced. Port -1 leaves the address alone. The old text is freed and
 * replaced. 0; 0x10 for no address; 0x11 when memory runs out (the address is unchanged).
 */
uint16_t recombineURI(char **address, int32_t port);

/*
 * Reads the value of relativePath below the account's connection node into an owned,
 * NUL-terminated copy. 0x6001 for a missing argument or a path that does not fit the 256-byte
 * node buffer; 0x6003 when the account names no connection node; the tree read's result.
 */
uint16_t COMMS_TDM_fetchValue(const char *relativePath, char **value, uint32_t *length);

/* Opens the HTTP connection to the session's server address and registers the header observer;
 * the connection id goes to the DM state. A pending RespURI of an authenticated server takes
 * effect here (SESS_applyPendingRespURI). 0 or the failure. */
uint16_t openDmConnection(SESS_SessionData *session);

/* The header observer of an open DM connection: sets Content-Type, Content-Length and, under
 * HMAC, "x-syncml-hmac". requestHeaders is the request's QXA_UTL_StringMap. 0 or the failure,
 * which stops the request. */
int32_t handleHttpHeaders(void *context, void *requestHeaders);

/*
 * Decides whether the session may move its server address from current to next: 0 when it may;
 * 0x6406 when current is https and next is not, or when next is not https while the DM
 * parameter block makes HTTPS mandatory. Scheme names are compared without case.
 */
uint16_t SESS_checkServerAddressChange(const char *current, const char *next);

/* Overwrites with '*' the Data of every Cred in a message copy (XML or WBXML), so that dumps of
 * messages never show credentials. */
void SESS_maskCredentials(uint8_t *bytes, uint32_t length);

#ifdef __cplusplus
}
#endif
