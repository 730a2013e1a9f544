/*
 * OMA Client Provisioning bootstrap: a WBXML provisioning document whose APPLICATION
 * characteristic with APPID "w7" describes a DM server.
 *
 * SESS_processWAPBoot decodes the document, turns every parameter into a path text
 * ("APPLICATION[w7]/APPAUTH[CLIENT]/AAUTHNAME"), shows each to the client-provisioning observer,
 * collects the w7 parameters into a fixed table, checks that the required ones are there and that
 * the server identifier may be (re)provisioned, and builds a DMAcc account from them
 * (SESS_addBootData). The server identifier names the new account ("BootAcc_" + id), so it must
 * be a single node name. A replaced account stays whole until its replacement is built.
 * Runs on the engine thread inside the bootstrap session; no secret parameter value is logged.
 */
#pragma once

#include <stdint.h>

#include "dm/sdk/source/engine/tdm/sess/sess_context.h"
#include "dm/sdk/source/engine/tdm/tdm_control.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The observer that sees every parameter: (path, value, 1 for a w7 parameter), and (null, null,
 * 0) once at the end of a document that was mapped. */
typedef void (*SESS_CPObserverFunc)(const char *path, const char *value, int32_t isW7);

#define SESS_W7_ROWS 21

/* A WAP bootstrap without the w7 (device-management) application. */
#define SESS_ERR_NOT_W7 0x6213

/* One row of the w7 parameter table. */
typedef struct SESS_W7Param {
    const char *path; /* below "APPLICATION[w7]/" */
    const char *leaf; /* the DMAcc leaf it gives */
    int32_t optional;
    int32_t found;
    char *value; /* owned copy */
} SESS_W7Param;

/* 0; 0x6001 no trigger; the decoder's error; 0x6000 a path over 255 characters; 0x6213 no w7
 * application; 0x6208 missing w7 parameters, a server identifier that is no node name or belongs
 * to an account that may not be replaced; 0x6212 a new server in a single-account tree; 18 no
 * account root; 17 out of memory; the tree's error (nothing of the bootstrap stays). */
uint16_t SESS_processWAPBoot(SESS_SessionData *session, const TDM_TrgInfo *info);

/* Builds the account from the table (SESS_W7_ROWS rows): below the account root, named
 * existingAccountName when given, else "BootAcc_" + serverId. 0 or a result as above; on failure
 * the account node it made is removed again. */
uint16_t SESS_addBootData(SESS_W7Param *table, SESS_SessionData *session, const char *serverId,
                          const char *existingAccountName);

#ifdef __cplusplus
}
#endif
