/*
 * The DM session driver: prepares the session record and the SyncML toolkit instance when a DM
 * session or a bootstrap starts, reads the account's connection data, steps one session through
 * its message exchange each time DM control hands it a trigger, authenticates the server's
 * message header against the client's settings, and releases everything when the session ends.
 *
 * Set-up and package 1 live in sess_setup, the connections in sess_comms, the queued commands in
 * sess_process and sess_statuscmd. Everything runs on the engine thread inside one trigger run of
 * DM control; nothing here locks.
 */
#pragma once

#include <stdint.h>

#include "dm/sdk/source/engine/tdm/sess/sess_context.h"
#include "dm/sdk/source/engine/tdm/tdm_control.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The tree leaf that keeps the id of the last client-initiated session, as text. */
#define SESS_LAST_SESSION_ID_URI "./Ext/LastSessionID"
/* The session id a first client session starts from (it then gets 43, "2B"). */
#define SESS_FIRST_SESSION_ID_BASE 42
/* Session ids stay within 1..127. */
#define SESS_MAX_SESSION_ID 127
/* Longest account path the session keeps. */
#define SESS_MAX_ACCOUNT_PATH 255

/* The server's message does not open with its header; the header has no Status after it. */
#define SESS_ERR_NOT_HEADER 0x6101
#define SESS_ERR_NO_HEADER_STATUS 0x6102
/* A bootstrap of a profile other than the plain and the WAP one. */
#define SESS_ERR_UNKNOWN_PROFILE 0x6209

/* Operation-table slot 4: prepares the session record and the toolkit instance for the record of
 * the running DM session (its owned copy) or, without one, of the running bootstrap. 0, the first
 * error (storage errors 0x600F, 0x6010, 0x6017 of "./Ext/LastSessionID" at once), or 0x6500 when
 * neither runs. */
uint16_t TDM_SESS_init(void);
/* The same for an explicit trigger record (never null). */
uint16_t SESS_initSession(const TDM_TrgInfo *info);
/* Operation-table slot 5: ends the session's HTTP client (SESS_releaseComms). Always 0. */
uint16_t TDM_SESS_terminate(void);
/* Operation-table slot 6: frees the HTTP context, the toolkit instance, every text, meta, nonce
 * and secret the session record holds (secrets wiped first), the Generic Alert list, the
 * user-interaction alert state, the management-object list, and the queues. Always 0. */
uint16_t TDM_SESS_postTerminate(void);

/* One step of the DM session in its current state; the result starts as the DM state's last
 * error. A non-zero result of set-up or management destroys the queues and forces state 10.
 * 0x6500 without a DM state or a session context. */
uint16_t SESS_runSession(const TDM_TrgInfo *info);
/* The step after the connection has closed (TDM_TRG_COMM_CLOSED): the answer is decoded and
 * handled; the same end rule. */
uint16_t SESS_completeRunSession(void);
/* Runs a bootstrap on the bootstrap's record copy: the session's server id is emptied, the plain
 * or WAP profile processed; 0x6209 for another profile, 0x6212 while bootstrap processing is not
 * built. */
uint16_t SESS_bootstrap(const TDM_TrgInfo *info);

/* The account root of a DM version text: "./SyncML/DMAcc" for "1.1", TDM_Context_getAccRoot()
 * for "1.2", null otherwise. */
const char *getDmaccountRoot(const char *version);
/* Replaces *text (owned) by a new copy of its conversion: kind 1 to the SyncML form, kind 2 to
 * the account's AAuthType form. 0x6001 for a null text or another kind, 0x11 when the copy
 * fails (the text then stays). */
uint16_t SESS_convertAuthString(char **text, int32_t kind);
/* Frees *text and replaces it by a copy of value; 0x6001 when either is null, 0x11 when the copy
 * fails (the text then stays). */
uint16_t SESS_replaceValue(char **text, const char *value);
/* Operation-table slot 24: the STATUS queue, then the RESULT queue into the outgoing message. */
uint16_t SESS_prepareResultQ(void);
/* Operation-table slot 8: "./DevInfo/DevId". */
const char *SESS_getDevIdUri(void);
/* Decodes the whole server message waiting in the session's workspace into the COMMAND queue and
 * empties the workspace for the reply (bytes after the message are dropped). The toolkit's
 * result. */
uint16_t SESS_decodeServerMessage(SESS_SessionData *session);
/* Authenticates the server's message header (the START_MESSAGE and the Status that follows it
 * at the head of the COMMAND queue): the status the client returns, the client authentication
 * state by the server's status. 0x6100 empty queue, 0x6101 first command not the header, 0x6102
 * no Status after it, 0x6011 authentication failure. */
uint16_t handleStarts(SESS_SessionData *session);

#ifdef __cplusplus
}
#endif
