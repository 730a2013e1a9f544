/*
 * Plain-profile bootstrap: a WBXML DM message whose body is one Add of a DMAcc account subtree.
 *
 * SESS_processPlainBoot decodes the message into the session queues, checks its shape (start of
 * message, one Add, end of message), verifies the account under DM 1.2 (SESS_verifyBootAdd),
 * executes the Add on the management tree and records the new account's URI in the bootstrap
 * state, which the bootstrap's end makes the current account.
 *
 * Every item must lie at or below the account node (under DM 1.1 below "./SyncML/DMAcc"); an
 * existing account node is only accepted when it is replaced by its own server (overwriting
 * allowed). A failed Add removes only what the bootstrap made and puts a replaced account back.
 * Runs on the engine thread inside the bootstrap session.
 */
#pragma once

#include <stdint.h>

#include "dm/sdk/source/engine/tdm/sess/sess_context.h"
#include "dm/sdk/source/engine/tdm/tdm_control.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 0; 0x6001 no session or trigger; 0x6000 the message does not fit the workspace; the decoder's
 * error; 0x6208 a malformed message or refused account; 0x6212 another server in a single-account
 * tree; 17 out of memory; the Add's error (nothing of the bootstrap stays). */
uint16_t SESS_processPlainBoot(SESS_SessionData *session, const TDM_TrgInfo *info);

/* Verifies a DM 1.2 Add of an account: 0 with *accountUri pointing into the Add's items (it lives
 * as long as the Add), 0x6208, 0x6212 or 17. An existing account of the same server is deleted
 * when overwriting is allowed. */
uint16_t SESS_verifyBootAdd(SESS_SessionData *session, SESS_Cmd *add, const char **accountUri);

/* An account unlinked from the tree while its replacement is built (both bootstrap profiles). */
typedef struct SESS_BootDetached {
    struct TREE_Node *node;
    struct TREE_Node *parent;
    struct TREE_Node *previous; /* the sibling before it; null when it was the first child */
} SESS_BootDetached;

/* Unlinks the account node (kept whole, its delete callbacks not run): 1, or 0 when there is no
 * such node below a parent. */
int32_t SESS_bootDetachAccount(const char *account, SESS_BootDetached *detached);
/* Links a detached account back where it was; nothing when none is held. */
void SESS_bootRestoreAccount(SESS_BootDetached *detached);
/* Frees a detached account for good, running its delete callbacks. */
void SESS_bootReleaseAccount(SESS_BootDetached *detached);

#ifdef __cplusplus
}
#endif
