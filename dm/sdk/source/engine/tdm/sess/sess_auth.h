/*
 * Session authentication, both ways: the client's own credentials (a Cred in the header of every
 * outgoing message for Basic and MD5, the "x-syncml-hmac" transport header for HMAC), the check of
 * the server's credentials (its header Cred, or its HMAC header over each received message), the
 * two nonces (the client nonce a server challenge hands out, the fresh server nonce the client
 * hands out in its own challenge) and the mapping of the written forms of authentication types.
 *
 * The session steps that decide when each function runs live in the session run; the header's
 * Status carries the challenge built here, and sess_hmac parses and writes the transport header.
 * Everything runs on the engine thread inside one DM session. Every buffer that held a secret, a
 * digest of one, credentials or a nonce is overwritten with zeros before it is released, and no
 * log line carries any of them.
 */
#pragma once

#include <stdint.h>

#include "dm/sdk/source/engine/syncml/sml/sml_dtd.h"
#include "dm/sdk/source/engine/tdm/sess/sess_context.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Authentication type codes; the same numbering serves min_server_auth_type and
 * max_server_auth_type and the session's authentication states. */
#define SESS_AUTH_UNKNOWN (-1)
#define SESS_AUTH_NONE 0
#define SESS_AUTH_BASIC 1
#define SESS_AUTH_MD5 2
#define SESS_AUTH_HMAC 3

#define SESS_AUTH_TYPE_NONE "syncml:auth-none"
#define SESS_AUTH_TYPE_BASIC "syncml:auth-basic"
#define SESS_AUTH_TYPE_MD5 "syncml:auth-md5"
#define SESS_AUTH_TYPE_HMAC "syncml:auth-MAC"

/* Length of the fresh server nonce. */
#define SESS_SERVER_NONCE_SIZE 16

/* SyncML type name to code: basic 1, md5 2, MAC 3; "syncml:auth-none" 1 in a DM 1.2 session and
 * -1 otherwise; any other text (or none) -1. Slot 7 of the operation table. */
int32_t SESS_getAuthType(const char *text);
/* Account AAuthType form to code, exact and case-sensitive: the none forms 0, the basic forms 1,
 * the digest forms 2, everything else 3. */
int32_t SESS_getTreeAuthType(const char *text);

/* New Cred whose Meta holds Type = authType and Format = format and whose Data is the digest
 * text. 0 or 0x11; on failure *cred is null. */
uint16_t SESS_prepareUserCred(SmlCred **cred, const char *authType, const char *format,
                              const char *digest);

/* Releases a Cred or a Chal made here, its credentials or nonce overwritten with zeros first. */
void SESS_freeCred(SmlCred *cred);
void SESS_freeChal(SmlChal *chal);

/* B64(name ":" secret) of the client credentials, a new text. 0 or the account read's failure. */
uint16_t SESS_createBasicDigest(SESS_SessionData *session, char **digest);
/* B64(MD5(B64(MD5(name ":" secret)) ":" nonce)), a new text and its length. */
uint16_t createMD5Digest(const char *name, uint32_t nameLength, const char *secret,
                         uint32_t secretLength, const uint8_t *nonce, uint32_t nonceLength,
                         char **digest, uint32_t *digestLength);
/* MD5 credentials of the client with the nonce (raw bytes). */
uint16_t SESS_createMD5Digest(SESS_SessionData *session, const uint8_t *nonce, uint32_t nonceLength,
                              char **digest);
/* B64(MD5(B64(MD5(name ":" secret)) ":" nonce ":" B64(MD5(body)))), a new text and its length. */
uint16_t createHMACDigest(const char *name, uint32_t nameLength, const char *secret,
                          uint32_t secretLength, const uint8_t *nonce, uint32_t nonceLength,
                          const uint8_t *body, uint32_t bodyLength, char **mac,
                          uint32_t *macLength);
/* The client's MAC over an outgoing message body and the client name used; both new texts, both
 * null on failure. */
uint16_t SESS_createHMACDigest(SESS_SessionData *session, const uint8_t *nonce,
                               uint32_t nonceLength, const uint8_t *message, uint32_t messageLength,
                               char **mac, char **userName);

/* The client's challenge by serverAuthMin: basic without a nonce; MD5 and HMAC with a fresh
 * 16-byte server nonce (held in the session until SESS_updateServerNonce stores it) as a Base64
 * NextNonce. 0, the stored nonce's read failure or 0x11; on failure *chal is null. */
uint16_t SESS_prepareChallenge(SESS_SessionData *session, SmlChal **chal);
/* Compares the server's Cred of the current message with the expected Basic (type 1) or MD5
 * (type 2) credentials; a match sets serverAuthState to 5 or 4. Other types compare nothing.
 * The received Cred is released in every case. 0 or a failure to build the expected value. */
uint16_t SESS_checkCredentials(SESS_SessionData *session, int32_t authType);
/* Checks the server's "x-syncml-hmac" header (its user name, MAC and algorithm as parsed) over
 * the received body. 0x6011 for an algorithm other than "MD5", a user name that is not the
 * account's server name or a wrong MAC after a challenge, or no header while HMAC is required;
 * a wrong MAC outside a challenge resets serverAuthState to 0 and returns 0. */
uint16_t SESS_checkHMACCredentials(SESS_SessionData *session, const char *userName, const char *mac,
                                   const char *algorithm, const uint8_t *message,
                                   uint32_t messageLength);

/* Makes sure the session holds the client nonce: the held one (when the client is accepted and
 * nonces are not per message), else the last challenge's NextNonce, else the account's. 0x6003
 * when the account holds none. */
uint16_t SESS_getClientNonce(SESS_SessionData *session);
/* Stores the last challenge's NextNonce as the account's client nonce once the server is
 * authenticated, and drops the challenge. 0 or a tree failure. */
uint16_t SESS_updateClientNonce(SESS_SessionData *session);
/* Stores a fresh server nonce not yet stored as the account's server nonce; it stays pending
 * when the store fails. 0 or the store's failure. */
uint16_t SESS_updateServerNonce(SESS_SessionData *session);

#ifdef __cplusplus
}
#endif
