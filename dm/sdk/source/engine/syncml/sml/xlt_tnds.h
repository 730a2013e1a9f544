/*
 * TNDS payloads: DM-DDF "MgmtTree" documents carried in an item's Data, into TndsMgmtTree
 * records (content type 3, extension 3 of the Data PCDATA), which the session engine expands into
 * tree operations.
 *
 * Two routes end in the same readers: in WBXML (and inline in XML under the namespace
 * "syncml:dmddf1.2") the DM-DDF tags arrive in the message and the PCDATA builder calls
 * TG_buildTndsCmd; in XML an item typed "application/vnd.syncml.dmtnds+xml" holds the document as
 * text, which TG_changePCDataTNDS parses with a decoder of its own. Nodes nest only as deep as the
 * decoder allows open elements, so no reader, release or walk recurses without bound.
 */
#pragma once

#include <stdint.h>

#include "dm/sdk/source/engine/syncml/sml/xlt_dec.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Conversion modes of TG_changePCDataTNDS. */
#define TNDS_FROM_DECODER 1  /* read a DM-DDF sub-document from the decoder */
#define TNDS_FROM_XML_TEXT 2 /* parse the Data's bytes as TNDS XML text */

uint16_t TG_buildTndsCmd(SmlDecoder *decoder, TndsMgmtTree **tree);
/* With the current token at a MgmtTree start tag: its children into a new tree; the current token
 * ends at the MgmtTree's end tag. */
uint16_t TG_decodeTNDSMgmtTree(SmlDecoder *decoder, TndsMgmtTree **tree);
uint16_t TG_changePCDataTNDS(SmlDecoder *decoder, SmlPcdata *data, uint32_t mode);
/* Parses TNDS XML text from start to end (its last byte) into a new tree. */
uint16_t TG_buildTndsCmdXML(const uint8_t *end, const uint8_t *start, TndsMgmtTree **tree);

#ifdef __cplusplus
}
#endif
