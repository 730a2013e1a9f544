/*
 * Reading primitives of the WBXML decoder used by bootstrap (WBXML 1.3, WAP-192).
 *
 * A WbxmlBuffer is a cursor of two words, the position of the next byte and the count of bytes
 * left from there. An input cursor advances over what it reads; an output cursor advances over
 * what is written into it. An output cursor without data is in measuring mode: nothing is
 * written and its length grows by what would have been written. Strings written to an output
 * are not terminated; the caller terminates them.
 *
 * On top of the cursor: single bytes, multi-byte integers (mb_u_int32), inline and string-table
 * strings converted to UTF-8, attribute values made of strings and the attribute-value tokens of
 * the provisioning vocabulary, and the document header. The module keeps no state; the
 * provisioning decoder (wbxml_omacp.h) is built on it. Results are unsigned 16-bit engine codes:
 * 0x6001 malformed input, 0x6000 an output with too little room.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct WbxmlBuffer {
    uint8_t *data;   /* next byte; null only for an output in measuring mode */
    uint32_t length; /* bytes left (input, output) or bytes counted (measuring output) */
} WbxmlBuffer;

/* Character sets (IANA MIBenum) the decoder accepts. */
#define WBXML_CHARSET_UNKNOWN 0
#define WBXML_CHARSET_US_ASCII 3 /* read as UTF-8 */
#define WBXML_CHARSET_ISO_8859_1 4
#define WBXML_CHARSET_UTF_8 106

/* Global tokens of WBXML. */
#define WBXML_SWITCH_PAGE 0x00
#define WBXML_END 0x01
#define WBXML_ENTITY 0x02
#define WBXML_STR_I 0x03
#define WBXML_LITERAL 0x04
#define WBXML_STR_T 0x83
#define WBXML_OPAQUE 0xC3

/* Sets a cursor over data and length; returns the cursor. */
WbxmlBuffer *WBXML_initBuffer(WbxmlBuffer *cursor, const void *data, uint32_t length);
/* Copies both words of the source into the destination; returns the destination. */
WbxmlBuffer *WBXML_duplicateBuffer(WbxmlBuffer *destination, const WbxmlBuffer *source);

/* 1 and the next byte, or 0 when no byte is left. */
int WBXML_getIU8(WbxmlBuffer *cursor, uint8_t *value);
/* 1 and the next mb_u_int32 (bits beyond 32 are lost), or 0 when the bytes run out before the
 * integer's last byte; the cursor then stays where it was. */
int WBXML_getMBIU32(WbxmlBuffer *cursor, uint32_t *value);

/* Appends the text without its terminator; 0x6000 (nothing written) when it does not fit. */
uint16_t WBXML_copyStringToBuffer(WbxmlBuffer *output, const char *text);
/* Reads a NUL-terminated inline string and appends it in UTF-8 (character set 106 as is, 4
 * converted from ISO 8859-1). 0x6001 without terminator or for another character set; 0x6000
 * when the output fills. The cursor moves past the terminator only on success. */
uint16_t WBXML_getInlineString(WbxmlBuffer *cursor, uint32_t charset, WbxmlBuffer *output);
/* Reads an mb_u_int32 offset and appends the string-table string there; the string must be
 * terminated inside the table. 0x6001 for a missing or out-of-table offset. */
uint16_t WBXML_getTableString(WbxmlBuffer *cursor, const WbxmlBuffer *stringTable, uint32_t charset,
                              WbxmlBuffer *output);
/* Reads an attribute value (strings, string-table references, attribute-value tokens and page
 * switches) up to the first token that does not belong to a value, which stays unread. The
 * attribute code page (0 or 1) is in/out. */
uint16_t WBXML_getString(WbxmlBuffer *cursor, const WbxmlBuffer *stringTable, uint32_t charset,
                         uint8_t *attrCodePage, WbxmlBuffer *output);
/* Reads the document header. The string table comes back as a cursor over its bytes and the
 * input cursor moves to the body. Character set 3 is reported as 106. 0x6001 when malformed. */
uint16_t WBXML_decodeHeader(WbxmlBuffer *cursor, uint8_t *version, uint32_t *publicId,
                            uint32_t *publicIdIndex, uint32_t *charset, WbxmlBuffer *stringTable);

/* Text of an attribute-value token (0x80 upwards) on code page 0 or 1: null when the token is
 * undefined there; *inRange tells whether the token lies inside the page's table at all. */
const char *WBXML_attrValueText(uint8_t codePage, uint8_t token, int *inRange);

#ifdef __cplusplus
}
#endif
