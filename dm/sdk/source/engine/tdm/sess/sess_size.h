/*
 * Size estimates of outgoing Status and Results commands.
 *
 * Before a command goes to the encoder, the session engine compares its estimate with the space
 * left in the message; the Results writer also uses the item estimates to cut a large value into
 * chunks. An estimate counts the XML form of the command: the start and end tags of every element
 * (MetInf elements with their namespace declaration) and the bytes the encoder writes for every
 * value, entity references and split CDATA sections included, so that it is never below what the
 * encoder writes in XML or WBXML.
 *
 * Pure functions of their records and of the "pcdataopaque" setting; engine thread.
 */
#pragma once

#include <stdint.h>

#include "dm/sdk/source/engine/syncml/sml/sml_dtd.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Bytes a value takes in the XML form: its content with '&', '<' and '>' as entity references,
 * or, where the encoder writes a CDATA section, the section's markers and one extra section per
 * "]]>" inside. 0 for none. */
uint32_t SESS_calcSizeOfPcdata(const SmlPcdata *pcdata);
/* The bytes that the first length bytes of data take in the XML form of a value of the given
 * content type (the markers of a CDATA section excluded). */
uint32_t SESS_calcSizeOfBytes(const uint8_t *data, uint32_t length, uint32_t contentType);

/* A Meta PCDATA holding a MetInf; 0 when the PCDATA or its MetInf is missing. */
uint32_t calcSizeOfMeta(const SmlPcdata *meta);
/* A Target or Source with its LocURI and LocName; 0 when missing. */
uint32_t calcSizeOfTargetOrSource(const SmlSourceTarget *address);
/* One TargetRef or SourceRef; 0 when missing. */
uint32_t calcSizeOfSourceOrTargetRef(const SmlPcdata *ref);
/* An item; withoutData counts the envelope alone (the Data tags but not its bytes). */
uint32_t SESS_calcSizeOfItem(const SmlItem *item, int32_t withoutData);
/* A whole Status with its references, challenge meta and items. */
uint32_t SESS_calcSizeOfStatus(const SmlStatus *status);
/* The Results' own part plus the items that fit within free: *notFitting (when given) is set to
 * the first list node that does not fit, or null when all do. */
uint32_t SESS_calcSizeOfResults(const SmlResults *results, SmlItemList **notFitting, uint32_t free);
/* The items of the list that fit within limit (no limit when hasLimit is 0); *notFitting as
 * above. */
uint32_t SESS_calcSizeOfItemList(const SmlItemList *list, int32_t hasLimit, uint32_t limit,
                                 SmlItemList **notFitting);

#ifdef __cplusplus
}
#endif
