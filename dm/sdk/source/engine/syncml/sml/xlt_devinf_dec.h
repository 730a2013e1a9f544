/*
 * DevInf decoding: the device-information sub-document inside an item's "Data" into an
 * SmlDevInfDevInf record (content type 3, extension 2 of its PCDATA). Reached from XML through
 * the namespace "syncml:devinf", and from opaque WBXML data through TG_subdtdDecodeWbxml.
 */
#pragma once

#include <stdint.h>

#include "dm/sdk/source/engine/syncml/sml/xlt_dec.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The content of a Data element: a DevInf record, or nothing for an empty element. */
uint16_t TG_buildDevInfDevInfCmd(SmlDecoder *decoder, SmlDevInfDevInf **target);
uint16_t TG_buildDevInfDevInfContent(SmlDecoder *decoder, SmlDevInfDevInf **target);
uint16_t TG_buildDevInfDataStoreCmd(SmlDecoder *decoder, SmlDevInfDatastore **target);
uint16_t TG_buildDevInfXmitCmd(SmlDecoder *decoder, SmlDevInfXmit **target);
uint16_t TG_buildDevInfDSMemCmd(SmlDecoder *decoder, SmlDevInfDSMem **target);
uint16_t TG_buildDevInfSyncCapCmd(SmlDecoder *decoder, SmlDevInfSyncCap **target);
uint16_t TG_buildDevInfExtCmd(SmlDecoder *decoder, SmlDevInfExt **target);
/* List appenders: a new node at the end of the list, filled; it stays when filling fails. */
uint16_t TG_buildDevInfDataStoreList(SmlDecoder *decoder, SmlItemList **list);
uint16_t TG_buildDevInfXmitList(SmlDecoder *decoder, SmlItemList **list);
uint16_t TG_buildDevInfExtList(SmlDecoder *decoder, SmlItemList **list);
/* Content capabilities (no caller in the engine). */
uint16_t TG_buildDevInfCTCapCmd(SmlDecoder *decoder, SmlDevInfCTCap **target);
uint16_t TG_buildDevInfCtcap(SmlDecoder *decoder, SmlItemList **list);

/* Converts an opaque PCDATA holding a WBXML DevInf document into an extension PCDATA of kind
 * DevInf. A missing or non-opaque PCDATA returns the given code unchanged; otherwise the result
 * is 0 after a conversion and the decoding failure when the bytes were not a DevInf (the PCDATA
 * then stays as it was). */
uint16_t TG_subdtdDecodeWbxml(uint16_t code, SmlPcdata **pcdata);

#ifdef __cplusplus
}
#endif
