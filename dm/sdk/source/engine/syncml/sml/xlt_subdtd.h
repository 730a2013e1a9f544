/*
 * MetInf and DevInf encoders of the SyncML toolkit.
 *
 * The encoder (xlt_enc.h) hands every MetInf and DevInf extension PCDATA to these functions,
 * which write the records of sml_dtd.h as tags of the MetInf (extension 1) and DevInf
 * (extension 2) code pages, calling back into the encoder's tag and PCDATA writers. A missing
 * required value gives 0x2001; a missing optional value writes nothing; nothing already written
 * is taken back on failure (the caller does not commit a failed call).
 */
#pragma once

#include <stdint.h>

#include "dm/sdk/source/engine/syncml/sml/xlt_enc.h"

#ifdef __cplusplus
extern "C" {
#endif

uint16_t TG_metinfEncBlock(SmlTagId tag, uint8_t required, const void *value, uint32_t encoding,
                           SmlEncBuffer *buffer, SmlExtId extension);
uint16_t TG_devinfEncBlock(SmlTagId tag, uint8_t required, const void *value, uint32_t encoding,
                           SmlEncBuffer *buffer, SmlExtId extension);

#ifdef __cplusplus
}
#endif
