/*
 * SyncML decoder: a received message, held in a toolkit instance's workspace, into element
 * records, one command at a time.
 *
 * TG_smlProcessData runs the decoder over the workspace of an instance and hands the header and
 * every command to the instance's callbacks. The decoder itself is encoding-neutral: a scanner
 * (xlt_wbxml_scan.h or xlt_xml_scan.h) delivers tokens, the decoder's tag stack checks that end
 * tags match their start tags, and one builder per element kind consumes the element's tokens by
 * its grammar and fills its record. Builders call each other for child elements; the PCDATA
 * builder hands sub-documents to the MetInf and DevInf builders (xlt_metinf_dec.h,
 * xlt_devinf_dec.h) and the TNDS builder (xlt_tnds.h).
 *
 * Every byte comes from a server: no read leaves the message, the depth of open elements is
 * bounded (which bounds every builder recursion), and every malformed message gets an error.
 */
#pragma once

#include <stdint.h>

#include "dm/sdk/source/engine/syncml/sml/sml_def.h"
#include "dm/sdk/source/engine/syncml/sml/sml_dtd.h"
#include "dm/sdk/source/engine/syncml/sml/sml_tags.h"
#include "dm/sdk/source/engine/syncml/sml/xlt_dec_tok.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Decoder results beyond those of sml_def.h. */
#define SML_ERR_XLT_MISSING_CONT 0x200B  /* unexpected or missing element */
#define SML_ERR_XLT_INVAL_PCDATA 0x200C  /* malformed element content */
#define SML_ERR_XLT_WBXML_VERSION 0x200A /* unsupported WBXML version */
#define SML_ERR_XLT_INVAL_STRTBL 0x200E  /* string-table reference outside the table */
#define SML_ERR_XLT_INVAL_NS 0x2011      /* unknown XML namespace */
#define SML_ERR_XLT_END_OF_BUFFER 0x2012 /* message ends inside a token */
#define SML_ERR_XLT_INVAL_XML 0x2013     /* malformed XML markup */
#define SML_ERR_XLT_NS_PREFIX 0x2017     /* XML namespace prefix mismatch */

/* Open elements a message may nest; a deeper message is refused with 0x200B. */
#define SML_DEC_MAX_OPEN_ELEMENTS 128

typedef struct SmlDecoder {
    uint32_t charset; /* the WBXML header's character set, 0 for XML */
    uint8_t finished; /* set when SyncBody and SyncML have closed */
    uint8_t final;    /* set when Final was read */
    SmlScanner *scanner;
    SmlTagStack *tagStack;
} SmlDecoder;

/* A builder fills the field or list at target from the element at the current token. */
typedef uint16_t (*SmlBuilderFunc)(SmlDecoder *decoder, void **target);

/* One row of the proto-element table; the table ends with a zero row. */
typedef struct SmlPETableRow {
    SmlTagId tag;
    SmlProtoElementId elementId;
    SmlBuilderFunc build;
} SmlPETableRow;
typedef SmlPETableRow *SmlPETable;

/* Decodes the message waiting in the workspace. Mode 4: the whole message in one call; any other
 * mode: the header (on a new message) and one further element per call. */
uint16_t TG_smlProcessData(SmlInstanceId id, uint32_t mode);

/* Starts a decoder over the message from *position to end (its last byte) and reads the header.
 * encoding SML_WBXML or SML_XML. On success *position is the first unread byte and the decoder and
 * the new header belong to the caller; *header must be null on entry. */
uint16_t TG_xltDecInit(uint32_t encoding, const uint8_t *end, const uint8_t **position,
                       SmlDecoder **decoder, SmlSyncHdr **header);
/* Decodes the next element from *position (the scanner is re-pointed every call, since the
 * workspace may move its unread bytes to the front between calls). Returns the element id and
 * its record (none for 0, 5, 15, 18 and 24) and advances *position past the consumed bytes. */
uint16_t TG_xltDecNext(SmlDecoder *decoder, const uint8_t *end, const uint8_t **position,
                       SmlProtoElementId *elementId, void **element);
/* Releases the scanner, the tag stack and the decoder; null is accepted; 0. */
uint16_t TG_xltDecTerminate(SmlDecoder *decoder);
uint16_t TG_xltDecReset(SmlDecoder *decoder);

/* Reads the next token and keeps the tag stack (push at a start tag, pop and compare at an end
 * tag). */
uint16_t TG_nextToken(SmlDecoder *decoder);
/* Hands the current token back to the scanner, undoing its push when it was a start tag. */
uint16_t TG_discardToken(SmlDecoder *decoder);

/* New heap copy of the proto-element table (free with TG_smlLibFree); null out of memory. */
SmlPETable TG_getPETable(void);

/* Command builders (rows of the proto-element table). */
uint16_t TG_buildSyncHdr(SmlDecoder *decoder, void **target);
uint16_t TG_buildSync(SmlDecoder *decoder, void **target);
uint16_t TG_buildAtomOrSeq(SmlDecoder *decoder, void **target);
uint16_t TG_buildExec(SmlDecoder *decoder, void **target);
uint16_t TG_buildGenericCmd(SmlDecoder *decoder, void **target);
uint16_t TG_buildAlert(SmlDecoder *decoder, void **target);
uint16_t TG_buildMap(SmlDecoder *decoder, void **target);
uint16_t TG_buildSearch(SmlDecoder *decoder, void **target);
uint16_t TG_buildPutOrGet(SmlDecoder *decoder, void **target);
uint16_t TG_buildResults(SmlDecoder *decoder, void **target);
uint16_t TG_buildStatus(SmlDecoder *decoder, void **target);

/* Builders of the parts of commands. */
uint16_t TG_buildItem(SmlDecoder *decoder, SmlItem **target);
uint16_t TG_buildMapItem(SmlDecoder *decoder, SmlMapItem **target);
uint16_t TG_buildTargetOrSource(SmlDecoder *decoder, SmlSourceTarget **target);
uint16_t TG_buildChal(SmlDecoder *decoder, SmlChal **target);
uint16_t TG_buildCred(SmlDecoder *decoder, SmlCred **target);
uint16_t TG_buildPCData(SmlDecoder *decoder, SmlPcdata **target);
/* Appends a new node to a PCDATA list and fills it; the node stays in the list on failure. */
uint16_t TG_buildPCDataList(SmlDecoder *decoder, SmlItemList **list);

/* Shared by the sub-document builders: reads a flag element (no content kept) and sets the bit. */
uint16_t TG_xltDecReadFlag(SmlDecoder *decoder, uint32_t *flags, uint32_t bit);
/* Appends a new list node at the end of a list; null when out of memory. */
SmlItemList *TG_xltDecAppendNode(SmlItemList **list);
/* Allocates a zeroed decoder with a tag stack of the given size (no scanner). */
uint16_t TG_xltDecCreate(SmlDecoder **decoder, int32_t stackSize);

#ifdef __cplusplus
}
#endif
