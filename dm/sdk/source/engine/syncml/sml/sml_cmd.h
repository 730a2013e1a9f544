/*
 * Command writers: the toolkit's interface for building an outgoing SyncML message in an
 * instance's workspace.
 *
 * A message is started (document start and SyncHdr), commands are appended one by one, and the
 * message is ended (Final, SyncBody and SyncML end tags). Each writer locks the workspace for
 * writing, lets the encoder (xlt_enc.h) write at the write position within the free bytes, and
 * commits exactly the bytes written. A writer only reads the record it is given; the record stays
 * the caller's. A failed start or command abandons the open message: the failing element is not
 * committed, earlier elements stay, and every further writer answers 0x1002 until a new message
 * is started.
 */
#pragma once

#include <stdint.h>

#include "dm/sdk/source/engine/syncml/sml/sml_def.h"
#include "dm/sdk/source/engine/syncml/sml/sml_dtd.h"

#ifdef __cplusplus
extern "C" {
#endif

/* SyncML version indexes of TG_smlStartMessageExt. */
#define SML_VERS_1_0 1
#define SML_VERS_1_1 2
#define SML_VERS_1_2 3

uint16_t TG_smlStartMessage(SmlInstanceId id, const SmlSyncHdr *header);
uint16_t TG_smlStartMessageExt(SmlInstanceId id, const SmlSyncHdr *header, uint32_t versionIndex);
/* final 1 writes the Final element; any other value does not. */
uint16_t TG_smlEndMessage(SmlInstanceId id, uint8_t final);

uint16_t TG_smlStartSync(SmlInstanceId id, const SmlSync *sync);
uint16_t TG_smlEndSync(SmlInstanceId id);
uint16_t TG_smlStartAtomic(SmlInstanceId id, const SmlAtomic *atomic);
uint16_t TG_smlEndAtomic(SmlInstanceId id);
uint16_t TG_smlStartSequence(SmlInstanceId id, const SmlAtomic *sequence);
uint16_t TG_smlEndSequence(SmlInstanceId id);
uint16_t TG_smlAddCmd(SmlInstanceId id, const SmlGenericCmd *add);
uint16_t TG_smlAlertCmd(SmlInstanceId id, const SmlAlert *alert);
uint16_t TG_smlDeleteCmd(SmlInstanceId id, const SmlGenericCmd *del);
uint16_t TG_smlGetCmd(SmlInstanceId id, const SmlGetPut *get);
uint16_t TG_smlPutCmd(SmlInstanceId id, const SmlGetPut *put);
uint16_t TG_smlMapCmd(SmlInstanceId id, const SmlMap *map);
uint16_t TG_smlResultsCmd(SmlInstanceId id, const SmlResults *results);
uint16_t TG_smlStatusCmd(SmlInstanceId id, const SmlStatus *status);
uint16_t TG_smlReplaceCmd(SmlInstanceId id, const SmlGenericCmd *replace);
uint16_t TG_smlCopyCmd(SmlInstanceId id, const SmlGenericCmd *copy);
uint16_t TG_smlExecCmd(SmlInstanceId id, const SmlExec *exec);
uint16_t TG_smlSearchCmd(SmlInstanceId id, const SmlSearch *search);

/* The shared body of every command writer. */
uint16_t smlEncodeCommand(SmlInstanceId id, SmlProtoElementId elementId, const void *record);

/* Evaluation: while it runs, writers only count the bytes their commands would take and commit
 * nothing. remaining = free bytes - bytes counted - end tags those commands still need - end tags
 * of the open message; negative when the commands would not fit. */
uint16_t TG_smlStartEvaluation(SmlInstanceId id);
uint16_t TG_smlEndEvaluation(SmlInstanceId id, int32_t *remaining);

#ifdef __cplusplus
}
#endif
