/*
 * Command intake: the toolkit callbacks through which a decoded server message reaches the
 * session. The header callback checks the SyncHdr against the running session; every other
 * callback turns one server command into a SESS_Cmd appended to the COMMAND queue, in message
 * order, framed by START_MESSAGE and END_MESSAGE. Nothing runs here: the command processor runs
 * the queue later.
 *
 * Every callback takes (instance id, the session's SESS_SessionData as user data, record), owns
 * the record and frees it before returning, whatever the outcome. Results: 0 when queued, 0x11
 * when the command cannot be allocated, a conversion failure, or the header refusals (0x10).
 * Engine thread only, inside the toolkit's decode call.
 */
#pragma once

#include <stdint.h>

#include "dm/sdk/source/engine/syncml/sml/sml_mgr.h"
#include "dm/sdk/source/engine/tdm/sess/sess_context.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The intake's callback table: slots 0, 1, 4 to 11 and 15 to 18 hold the callbacks below, every
 * other slot is null. Session set-up installs it with the session data as user data. */
const SmlCallbacks *SESS_getIntakeCallbacks(void);

uint16_t tdmStartMessageCmd(SmlInstanceId id, void *userData, SmlSyncHdr *hdr); /* slot 0 */
uint16_t tdmEndMessageCmd(SmlInstanceId id, void *userData, uint8_t final);     /* slot 1 */
uint16_t tdmStartAtomic(SmlInstanceId id, void *userData, SmlAtomic *atomic);   /* slot 4 */
uint16_t tdmEndAtomic(SmlInstanceId id, void *userData);                        /* slot 5 */
uint16_t tdmStartSequence(SmlInstanceId id, void *userData, SmlAtomic *seq);    /* slot 6 */
uint16_t tdmEndSequence(SmlInstanceId id, void *userData);                      /* slot 7 */
uint16_t tdmAddCmd(SmlInstanceId id, void *userData, SmlGenericCmd *cmd);       /* slot 8 */
uint16_t tdmAlertCmd(SmlInstanceId id, void *userData, SmlAlert *alert);        /* slot 9 */
uint16_t tdmDeleteCmd(SmlInstanceId id, void *userData, SmlGenericCmd *cmd);    /* slot 10 */
uint16_t tdmGetCmd(SmlInstanceId id, void *userData, SmlGetPut *get);           /* slot 11 */
uint16_t tdmStatusCmd(SmlInstanceId id, void *userData, SmlStatus *status);     /* slot 15 */
uint16_t tdmReplaceCmd(SmlInstanceId id, void *userData, SmlGenericCmd *cmd);   /* slot 16 */
uint16_t tdmCopyCmd(SmlInstanceId id, void *userData, SmlGenericCmd *cmd);      /* slot 17 */
uint16_t tdmExecCmd(SmlInstanceId id, void *userData, SmlExec *exec);           /* slot 18 */

/* Operation-table slots 26 and 27: follow a server that speaks "DM/1.2" / "1.2" by changing the
 * session's protocol or version text; any other text is only logged. Always 0. */
uint16_t tdmVerifyProtocol(const SmlPcdata *verProto);
uint16_t tdmVerifyProtocolVersion(const SmlPcdata *verDtd);

/* A header's RespURI is not trusted before the header's credentials are: the intake keeps it in
 * the session's pendingRespUri. Once the header is authenticated the session run calls this to
 * make it the server URL of the next message (server port -1). Result 0 when applied or when
 * nothing is pending; 0x6406 when the pending URI would move an https session to another scheme
 * (the URI is dropped and the server URL stays). The pending URI is freed in every case. */
uint16_t SESS_applyPendingRespURI(SESS_SessionData *session);

/* Drops a pending RespURI without applying it (header refused, session ended). */
void SESS_dropPendingRespURI(SESS_SessionData *session);

#ifdef __cplusplus
}
#endif
