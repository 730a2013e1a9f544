/*
 * Functions of the engine core's neighbours that are built later: the bootstrap callbacks record
 * and the client's debug switch. The protocol engine (its contexts and run table), the HTTP
 * parameter blocks, the NIA store, the downloader context, the MMI bridge and the WSP push parser
 * are built; their headers are included here for the core's callers.
 *
 * Each is declared weak, so the core links and runs without it. Where one is absent the core
 * takes that function's own missing-context or failure case: an init that makes nothing, no
 * context, a push that does not parse, a store failure that is only logged, a run-table entry that
 * answers 0x6500. Nothing absent is ever reported as a success of the work it would have done.
 * Each neighbour's own header replaces its declarations here when it is built.
 */
#pragma once

#include <stdint.h>

#include "dm/sdk/source/engine/core/qxa_comm.h"
#include "dm/sdk/source/engine/core/qxa_downloader.h"
#include "dm/sdk/source/engine/core/qxa_mmi.h"
#include "dm/sdk/source/engine/core/qxa_nia.h"
#include "dm/sdk/source/engine/core/qxa_trigger.h"
#include "dm/sdk/source/engine/core/qxa_wsp.h"
#include "dm/sdk/source/engine/tdm/tdm_control.h"
#include "dm/sdk/source/pkg/util/dynarray.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QXA_WEAK __attribute__((weak))

/* Bootstrap callbacks record. */
uint16_t QXA_BS_init(void) QXA_WEAK;
void QXA_BS_term(void) QXA_WEAK;
uint16_t QXA_BS_setCallbacks(const QXA_BSCallbacks *callbacks, void *context) QXA_WEAK;

/* The client's debug switch: configuration sets are logged while it is non-zero. */
extern int32_t g_debug_qxa QXA_WEAK;

#ifdef __cplusplus
}
#endif
