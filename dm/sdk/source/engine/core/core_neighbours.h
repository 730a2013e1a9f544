/*
 * The engine core's neighbours. The protocol engine (its contexts and run table), the bootstrap
 * callbacks record, the HTTP parameter blocks, the NIA store, the downloader context, the MMI
 * bridge and the WSP push parser are built; their headers are included here for the core's
 * callers. Only the client's debug switch stays weak: the core links and runs without a client,
 * and then logs no configuration sets.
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
#include "dm/sdk/source/engine/tdm/trg/trg_bootauth.h"
#include "dm/sdk/source/pkg/util/dynarray.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QXA_WEAK __attribute__((weak))

/* The client's debug switch: configuration sets are logged while it is non-zero. */
extern int32_t g_debug_qxa QXA_WEAK;

#ifdef __cplusplus
}
#endif
