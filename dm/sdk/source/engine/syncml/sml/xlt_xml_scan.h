/*
 * XML scanner of the SyncML decoder.
 *
 * A small, forgiving tokenizer for textual SyncML messages and TNDS documents, not a validating
 * parser. It accepts an XML declaration, comments and a DOCTYPE without internal subset in the
 * prolog; start, end and empty-element tags resolved to tag ids through the tag tables
 * (sml_tags.h); one xmlns attribute per start tag, through which an element switches the tag table
 * (SyncML, MetInf, DevInf or DM-DDF; tracked one level deep); character data with the five
 * predefined entities and numeric character references; CDATA sections; whitespace between
 * tokens. The content of text elements (Data, LocURI, Type, ...) is taken raw up to the element's
 * end tag.
 */
#pragma once

#include <stdint.h>

#include "dm/sdk/source/engine/syncml/sml/xlt_dec_tok.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SmlXmlScanner {
    SmlScanner base; /* operations and current token: must come first */
    SmlExtId ext;    /* extension used for tag look-ups */
    SmlExtId prevExt;
    SmlTagId nsOwner; /* element that switched to ext, 0 when none */
    SmlTagId prevNsOwner;
    char *prefix; /* active namespace prefix (own copy), or null */
    uint32_t prefixLength;
    const uint8_t *position; /* next unread byte */
    const uint8_t *end;      /* last byte of the message */
    uint8_t tablesChecked;   /* bit per extension whose tag table this scanner has had */
} SmlXmlScanner;

/* Allocates the scanner, starts it in the given extension (SyncML for messages, DM-DDF for TNDS
 * documents) and reads the prolog. On failure everything is released and *scanner is null. */
uint16_t TG_xltDecXmlInit(const uint8_t *end, const uint8_t **position, SmlScanner **scanner,
                          SmlExtId startExtension);

/* Replaces entity and character references and normalises line ends in a string PCDATA; returns
 * the PCDATA, or null when the text is malformed (the PCDATA is then unchanged). */
SmlPcdata *xltDecodeEntities(SmlPcdata *pcdata);
/* UTF-8 bytes of a character reference's text (decimal digits, or x/X and hex digits): 1 to 4,
 * or -1 when it is not a number or beyond U+10FFFF. */
int32_t xltCharRefToUtf8(uint8_t *output, const char *reference);

#ifdef __cplusplus
}
#endif
