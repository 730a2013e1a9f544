/*
 * WBXML scanner of the SyncML decoder.
 *
 * Reads a WBXML-encoded SyncML message (WBXML 1.0 to 1.3 header; SyncML, MetInf and DM-DDF code
 * pages) and delivers one token at a time through the SmlScanner operations (xlt_dec_tok.h). Tag
 * tokens and string-table names become tag ids through the tag tables (sml_tags.h); inline
 * strings, string-table strings and opaque data become PCDATA content; the scanner keeps its own
 * stack of open elements so that an END token names the element it closes; attributes,
 * processing instructions, character entities and extension tokens are skipped.
 *
 * Code page 1 is MetInf, page 2 DM-DDF, any other page SyncML. The string table is the scanner's
 * own copy: between elements nothing it keeps points into the message but its position and end,
 * which the decoder resets before every element.
 */
#pragma once

#include <stdint.h>

#include "dm/sdk/source/engine/syncml/sml/xlt_dec_tok.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SmlWbxmlScanner {
    SmlScanner base; /* operations and current token: must come first */
    uint32_t charset;
    uint32_t publicId;        /* 0 when given through the string table */
    const char *publicIdText; /* into the string table, or null */
    uint32_t publicIdIndex;
    const uint8_t *position; /* next unread byte */
    const uint8_t *end;      /* last byte of the message */
    SmlTagStack *openElements;
    uint8_t *stringTable; /* own copy, or null */
    uint32_t stringTableLength;
    uint8_t attributeMode; /* 1 while an attribute list is skipped */
    uint8_t tagPage;
    uint8_t attributePage;
    SmlExtId ext;          /* extension used for tag look-ups */
    uint8_t tablesChecked; /* bit per extension whose tag table this scanner has had */
} SmlWbxmlScanner;

/* Allocates the scanner, installs its operations and reads the header from *position to end (the
 * message's last byte). On success *position is past the header; on failure everything is
 * released and *scanner is null. */
uint16_t TG_xltDecWbxmlInit(const uint8_t *end, const uint8_t **position, SmlScanner **scanner);

#ifdef __cplusplus
}
#endif
