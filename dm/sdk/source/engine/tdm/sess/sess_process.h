/*
 * Command processing: runs the COMMAND queue of a decoded server message against the management
 * tree, one command after another through the session operation table, gives every command and
 * item its SyncML status code and moves the command on to the STATUS queue, from which the
 * Status writer builds the next client message.
 *
 * Groupings: a Sequence runs its commands in order and stops executing them after the first
 * failure (the rest get 215); an Atomic is not offered (406, its commands 215). A grouping opened
 * while another is open is answered 406 with its commands 215, and the outer grouping goes on.
 *
 * Every tree operation carries the session's server id as the principal whose access rights the
 * tree manager checks. The session is the one of the session context (sess_context.h). Engine
 * thread only; no locks.
 */
#pragma once

#include <stdint.h>

#include "dm/sdk/source/engine/tdm/sess/sess_context.h"
#include "dm/sdk/source/engine/tdm/sess/sess_largeobj.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Results with a meaning of their own in command processing. */
#define SESS_ERR_CLIENT_CMD_FAILED 0x610E
/* An optional feature that is off (406) is the engine's QXA_ERR_NOT_SUPPORTED; it does not fail a
 * Sequence. */

/*
 * Runs the COMMAND queue. Returns 0 when the queue has been run to its end (the DM session state
 * is then MgmtOpen), 0 when processing stops to wait for the user (the user-interaction alert
 * stays at the head of the queue, state MgmtUI), or the result that stopped the run: 0x610B
 * (server abort), 0x610E (a server Status reported failure and "abort_if_client_command_failed"
 * is set), a storage failure (0x600F, 0x6010, 0x6017) or the large-object check's result; the
 * commands after the stopping one stay queued and the state does not change.
 */
uint16_t SESS_processCmdQ(void);

/* Add, Delete and Replace (slots 10, 13, 17): item by item, large objects and TNDS trees
 * included; the command goes to the STATUS queue. The first non-zero item result. */
uint16_t SESS_genericHandleCmd(SESS_Cmd *cmd);

/* Exec (slot 14) on the first item, with its data and the command's correlator; 202 when the
 * handler accepted it for later, its own status for a result of 0x3000 + status. */
uint16_t SESS_handleExecCmd(SESS_Cmd *cmd);

/* A server Status (slot 18): 0x610E when its code lies outside the success ranges, else 0. The
 * command stays the caller's. */
uint16_t SESS_handleStatusCmd(SESS_Cmd *cmd);

/*
 * Registers a management object for "./Inbox" Adds: an Add whose target begins with "./Inbox"
 * and whose Type begins with the id is redirected to the URI the callback gives for the id. A
 * null id is refused with a warning and 0; 0x11 when memory runs out.
 */
uint16_t TDM_TRG_registerMO(const char *moId, SESS_MORootFunc rootUriCallback);

#ifdef __cplusplus
}
#endif
