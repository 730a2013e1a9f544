/*
 * Debug lines of the protocol side (Base64, the WBXML, provisioning and XML decoders, and the
 * session engine as it is added).
 *
 * Debug lines are separate from the leveled log: each is written only while the engine core's
 * debug-flag word has the line's area bit, and carries a "%s.%5u: " source-position prefix. The
 * flag word is the first word of the record that the engine core hands out; before the engine
 * exists (and in programs built without the engine core) there is no record and no debug line.
 */
#pragma once

#include <stdint.h>

#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/platform/qxa_pl_log.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The engine core's protocol-side debug record; its first word is the debug-flag word. Declared
 * weak so that the codecs also run where no engine core is linked in (tools, fuzzers). */
void *QXA_CORE_TDMContext_getDebugData(void) __attribute__((weak));

#ifdef __cplusplus
}
#endif

/* Debug areas of the flag word. */
#define TDM_DEBUG_AREA_INIT 0x1    /* session set-up, Base64, XML scanner namespace fall-backs */
#define TDM_DEBUG_AREA_WBXML 0x400 /* WBXML and provisioning decoding */

static inline bool TDM_debugAreaIsOn(uint32_t area) {
    if (QXA_CORE_TDMContext_getDebugData == nullptr) return false;
    const void *record = QXA_CORE_TDMContext_getDebugData();
    if (record == nullptr) return false;
    return (*static_cast<const uint32_t *>(record) & area) != 0;
}

/* Writes one debug line of an area: the source-position prefix, then the message. */
#define TDM_DEBUG_LINE(area, ...)                                                    \
    do {                                                                             \
        if (TDM_debugAreaIsOn(area)) {                                               \
            QXA_Client_PL_diagPrintf("%s.%5u: ", QXA_UTL_Logger_shortPath(__FILE__), \
                                     (unsigned)__LINE__);                            \
            QXA_Client_PL_debugPrintf(__VA_ARGS__);                                  \
        }                                                                            \
    } while (0)
