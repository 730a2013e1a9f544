/*
 * MetInf decoding: the meta-information sub-document inside "Meta" (of the header, commands,
 * items, credentials and challenges) into an SmlMetInf record. The PCDATA builder (xlt_dec.h)
 * hands a Meta's sub-document here; the record travels in a PCDATA of content type 3, extension 1.
 * Children may come bare or inside a "MetInf" wrapper. Writing is xlt_subdtd.h's business.
 */
#pragma once

#include <stdint.h>

#include "dm/sdk/source/engine/syncml/sml/xlt_dec.h"

#ifdef __cplusplus
extern "C" {
#endif

uint16_t TG_buildMetInfMetInfCmd(SmlDecoder *decoder, SmlMetInf **target);
uint16_t TG_buildMetInfAnchorCmd(SmlDecoder *decoder, SmlMetInfAnchor **target);
uint16_t TG_buildMetInfMemCmd(SmlDecoder *decoder, SmlMetInfMem **target);
/* Reads a MetInf and hands back only the bytes of its Anchor's Next (owned by the caller, null
 * when there is none). */
uint16_t TG_dsbuildMetInfMetInfCmd(SmlDecoder *decoder, void **next);

#ifdef __cplusplus
}
#endif
