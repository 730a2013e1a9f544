/*
 * The set-up phase of a DM session: which authentication the client sends and which it accepts
 * from the server, package 1 (the session Alert, the device information, the report and Generic
 * Alerts) with up to four attempts while authentication fails, and package 2 (the server's first
 * answer) until both sides are authenticated or the session ends.
 *
 * The session driver (session) calls SESS_setupSession and SESS_completeSetupSession by DM state;
 * the operation table holds SESS_preparePkg1 (slot 23) and SESS_handlePkg2StatusCmd (slot 16), and
 * the session context's package-1 items creator defaults to TDM_createPkg1DevInfoItemsList. Engine
 * thread only.
 */
#pragma once

#include <stdint.h>

#include "dm/sdk/source/engine/tdm/sess/sess_context.h"
#include "dm/sdk/source/engine/tdm/sess/sess_header.h"

#ifdef __cplusplus
extern "C" {
#endif

/* At most this many packages 1 are built in one session. */
#define SESS_MAX_SETUP_ATTEMPTS 4
/* Longest value, path and property of a device-information leaf taken into package 1. */
#define SESS_PKG1_FIELD_SIZE 256

/* One device-information leaf of package 1; every text owned (null when absent). */
typedef struct Pkg1Item {
    char *path;
    char *value;
    char *type;
    char *format;
    struct Pkg1Item *next;
} Pkg1Item;

/* One Replace command of package 1: its entries, and the next command's node. */
typedef struct Pkg1ItemsList {
    Pkg1Item *items;
    struct Pkg1ItemsList *next;
} Pkg1ItemsList;

/* The Generic Alert list an application's Generic Alerts creator returns and the session keeps
 * in pkg1GenericAlerts: a chain of SESS_AlertEntry (sess_header.h), each with its chain of
 * SESS_AlertItemEntry; every text, item and alert is owned by the list. */

/* One set-up step in the DM state's current state (2: authentication settings; 3: package 1
 * built and the connection opened; 4: sent; 5, 11: closed). 0 or an error; 0x6011 after too many
 * attempts or with no usable server authentication limits. */
uint16_t SESS_setupSession(SESS_SessionData *session);
/* Handles the server's answer to package 1 (decode, header authentication, package-2 Statuses);
 * 0, 0x600A when the server sent nothing to do, or an error. */
uint16_t SESS_completeSetupSession(SESS_SessionData *session);
/* Operation-table slot 23: writes package 1 into the outgoing message; 0 or the first error. */
uint16_t SESS_preparePkg1(void);
/* Operation-table slot 16: 0 to discard one Status of package 2, 0x610E to abort the session
 * (a failed client command with "abort_if_client_command_failed"). */
uint16_t SESS_handlePkg2StatusCmd(SESS_Cmd *status);
#if QXA_ENGINE_RELEASE_LAW
/* The default package-1 items creator: *list is one list node with an entry per leaf under
 * "./DevInfo" in walk order, or null. 0; 17 without memory; another failure of the walk (0x6003
 * without "./DevInfo"), which package 1 then returns. The caller frees the list with
 * SESS_freePkg1ItemsList. */
uint16_t TDM_createPkg1DevInfoItemsList(void **list);
#else
/* The default package-1 items creator: one list node with an entry per leaf under "./DevInfo",
 * or null (no such node, or a failure). The caller frees it with SESS_freePkg1ItemsList. */
void *TDM_createPkg1DevInfoItemsList(void);
#endif
/* Frees a list the creator returned (null accepted). */
void SESS_freePkg1ItemsList(void *list);
/* Frees the session's Generic Alert list and clears it. */
void SESS_freeGenericAlertList(SESS_SessionData *session);

#ifdef __cplusplus
}
#endif
