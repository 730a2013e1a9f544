// WBXML reading primitives for the provisioning decoder: the byte cursor, multi-byte integers,
// inline and string-table strings (converted to UTF-8), attribute values and the header.
// Everything here reads only inside the bytes a cursor says it has; nothing is kept between calls.
#include "dm/sdk/source/engine/tdm/wbxml/wbxml_common.h"

#include "dm/sdk/source/engine/tdm/tdm_debug.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/platform/qxa_pl.h"

namespace {

// The first attribute-value token: below it an attribute list holds attribute-start tokens.
constexpr uint8_t kFirstAttrValueToken = 0x80;

// Attribute-value tokens of the provisioning vocabulary, indexed by token - 0x80; null entries
// are undefined. Code page 0 runs from 0x80 to 0xE1.
const char *const kAttrValuesPage0[98] = {
    /* 0x80 */ nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    "IPV4",
    "IPV6",
    "E164",
    /* 0x88 */ "ALPHA",
    "APN",
    "SCODE",
    "TETRA-ITSI",
    "MAN",
    nullptr,
    nullptr,
    nullptr,
    /* 0x90 */ "ANALOG-MODEM",
    "V.120",
    "V.110",
    "X.31",
    "BIT-TRANSPARENT",
    /* 0x95 */ "DIRECT-ASYNCHRONOUS-DATA-SERVICE",
    nullptr,
    nullptr,
    /* 0x98 */ nullptr,
    nullptr,
    "PAP",
    "CHAP",
    "HTTP-BASIC",
    "HTTP-DIGEST",
    "WTLS-SS",
    "MD5",
    /* 0xA0 */ nullptr,
    nullptr,
    "GSM-USSD",
    "GSM-SMS",
    "ANSI-136-GUTS",
    "IS-95-CDMA-SMS",
    /* 0xA6 */ "IS-95-CDMA-CSD",
    "IS-95-CDMA-PACKET",
    /* 0xA8 */ "ANSI-136-CSD",
    "ANSI-136-GPRS",
    "GSM-CSD",
    "GSM-GPRS",
    "AMPS-CDPD",
    "PDC-CSD",
    /* 0xAE */ "PDC-PACKET",
    "IDEN-SMS",
    /* 0xB0 */ "IDEN-CSD",
    "IDEN-PACKET",
    "FLEX/REFLEX",
    "PHS-SMS",
    "PHS-CSD",
    "TETRA-SDS",
    /* 0xB6 */ "TETRA-PACKET",
    "ANSI-136-GHOST",
    /* 0xB8 */ "MOBITEX-MPAK",
    "CDMA2000-1X-SIMPLE-IP",
    "CDMA2000-1X-MOBILE-IP",
    nullptr,
    nullptr,
    /* 0xBD */ nullptr,
    nullptr,
    nullptr,
    /* 0xC0 */ nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    "AUTOBAUDING",
    nullptr,
    nullptr,
    /* 0xC8 */ nullptr,
    nullptr,
    "CL-WSP",
    "CO-WSP",
    "CL-SEC-WSP",
    "CO-SEC-WSP",
    "CL-SEC-WTA",
    /* 0xCF */ "CO-SEC-WTA",
    /* 0xD0 */ "OTA-HTTP-TO",
    "OTA-HTTP-TLS-TO",
    "OTA-HTTP-PO",
    "OTA-HTTP-TLS-PO",
    nullptr,
    /* 0xD5 */ nullptr,
    nullptr,
    nullptr,
    /* 0xD8 */ nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    /* 0xE0 */ "AAA",
    "HA",
};

// Code page 1 runs from 0x80 to 0x93; 0x80 to 0x82 repeat the values of 0x90 to 0x92.
const char *const kAttrValuesPage1[20] = {
    /* 0x80 */ ",",     "HTTP-", "BASIC", nullptr,  nullptr, nullptr,  "IPV6", "E164",
    /* 0x88 */ "ALPHA", nullptr, nullptr, nullptr,  nullptr, "APPSRV", "OBEX", nullptr,
    /* 0x90 */ ",",     "HTTP-", "BASIC", "DIGEST",
};

// Appends n bytes to an output cursor (or counts them in measuring mode).
uint16_t appendBytes(WbxmlBuffer *output, const uint8_t *bytes, uint32_t n) {
    // A null data pointer selects measuring, where length counts up the bytes needed. Otherwise
    // length is the room left and counts down. A caller can therefore run the same decoding twice,
    // first to size a buffer and then to fill it.
    if (output->data == nullptr) {
        output->length += n;
        return QXA_ERR_OK;
    }
    // A piece that does not fit is refused whole, with the cursor unchanged.
    if (output->length < n) return QXA_ERR_BUFFER_TOO_SMALL;
    QXA_PL_memcpy(output->data, bytes, n);
    output->data += n;
    output->length -= n;
    return QXA_ERR_OK;
}

}  // namespace

// The cursor only borrows the bytes and never frees them. For a measuring output pass null data
// with length 0, so that the count starts at zero.
WbxmlBuffer *WBXML_initBuffer(WbxmlBuffer *cursor, const void *data, uint32_t length) {
    QXA_ASSERT(cursor != nullptr);
    // Input cursors are never written through; the one pointer type serves both directions.
    cursor->data = static_cast<uint8_t *>(const_cast<void *>(data));
    cursor->length = length;
    return cursor;
}

// Copies the position, not the bytes: both cursors then advance independently over the same
// memory.
WbxmlBuffer *WBXML_duplicateBuffer(WbxmlBuffer *destination, const WbxmlBuffer *source) {
    QXA_ASSERT(destination != nullptr && source != nullptr);
    destination->data = source->data;
    destination->length = source->length;
    return destination;
}

// The primitive under the other token and number reads. At the end of the input it returns 0 and
// leaves both the cursor and value as they were.
int WBXML_getIU8(WbxmlBuffer *cursor, uint8_t *value) {
    QXA_ASSERT(cursor != nullptr && value != nullptr);
    if (cursor->length == 0) return 0;
    QXA_ASSERT(cursor->data != nullptr);
    *value = *cursor->data;
    cursor->data++;
    cursor->length--;
    return 1;
}

// Reads seven bits per byte, most significant group first, for as long as the top bit is set: 0x81
// 0x20 gives (1 << 7) | 0x20 = 160.
int WBXML_getMBIU32(WbxmlBuffer *cursor, uint32_t *value) {
    QXA_ASSERT(cursor != nullptr && value != nullptr);
    const WbxmlBuffer start = *cursor;
    uint32_t result = 0;
    uint8_t byte = 0;
    do {
        // Input that ends while a continuation bit is set puts the cursor back to the first byte
        // of the number, and value is not written.
        if (!WBXML_getIU8(cursor, &byte)) {
            *cursor = start;
            return 0;
        }
        result = (result << 7) | (byte & 0x7Fu);
    } while (byte & 0x80u);
    *value = result;
    return 1;
}

// The terminator is left out, so successive pieces join into one text; a caller that needs a C
// string must add it.
uint16_t WBXML_copyStringToBuffer(WbxmlBuffer *output, const char *text) {
    QXA_ASSERT(output != nullptr && text != nullptr);
    return appendBytes(output, reinterpret_cast<const uint8_t *>(text),
                       static_cast<uint32_t>(QXA_PL_strlen(text)));
}

// The cursor must stand on the first character, behind the string token. It moves only on success,
// past the terminator.
uint16_t WBXML_getInlineString(WbxmlBuffer *cursor, uint32_t charset, WbxmlBuffer *output) {
    QXA_ASSERT(cursor != nullptr && output != nullptr);
    QXA_ASSERT(cursor->data != nullptr || cursor->length == 0);
    // The scan stops at the end of the cursor, so a string without a terminator is detected
    // instead of being read past its input.
    uint32_t n = 0;
    while (n < cursor->length && cursor->data[n] != 0) n++;
    if (n == cursor->length) return QXA_ERR_INVALID_ARG; /* no terminator among the bytes left */

    // The bytes are already in the output encoding and are copied in one piece, without a check of
    // their form.
    if (charset == WBXML_CHARSET_UTF_8) {
        uint16_t result = appendBytes(output, cursor->data, n);
        if (result != QXA_ERR_OK) return result;
    } else if (charset == WBXML_CHARSET_ISO_8859_1) {
        for (uint32_t i = 0; i < n; i++) {
            const uint8_t byte = cursor->data[i];
            uint8_t utf8[2];
            uint32_t width = 1;
            if (byte < 0x80) {
                utf8[0] = byte;
            } else {
                // Values from 0x80 up become two bytes: 0xE9 gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29
                // = 0xA9. The output can thus be up to twice as long as the input, which is why
                // measuring goes through this same loop.
                utf8[0] = static_cast<uint8_t>(0xC0 | (byte >> 6));
                utf8[1] = static_cast<uint8_t>(0x80 | (byte & 0x3F));
                width = 2;
            }
            uint16_t result = appendBytes(output, utf8, width);
            if (result != QXA_ERR_OK) return result; /* the output keeps what was written */
        }
    } else {
        // The unknown charset ends here as well, although WBXML_decodeHeader lets it through; the
        // caller has to settle on a charset before it decodes strings.
        return QXA_ERR_INVALID_ARG;
    }
    // The terminator was found among the remaining bytes, so n + 1 is at most length. An empty
    // string has n = 0 and consumes just its terminator.
    cursor->data += n + 1;
    cursor->length -= n + 1;
    return QXA_ERR_OK;
}

// The token is followed by an offset into the string table, not by the text. The main cursor moves
// past that offset even when the look-up then fails.
uint16_t WBXML_getTableString(WbxmlBuffer *cursor, const WbxmlBuffer *stringTable, uint32_t charset,
                              WbxmlBuffer *output) {
    QXA_ASSERT(cursor != nullptr && stringTable != nullptr && output != nullptr);
    uint32_t offset = 0;
    if (!WBXML_getMBIU32(cursor, &offset)) return QXA_ERR_INVALID_ARG;
    // An empty table refuses every offset here, offset 0 included.
    if (offset >= stringTable->length) return QXA_ERR_INVALID_ARG;
    // A separate cursor keeps the table itself unmoved for later look-ups. It ends where the table
    // ends, so the terminator has to lie inside the table too.
    WbxmlBuffer at;
    WBXML_initBuffer(&at, stringTable->data + offset, stringTable->length - offset);
    return WBXML_getInlineString(&at, charset, output);
}

// Null has two meanings that inRange tells apart: 0 for a token outside the page's table, 1 for an
// entry in the table that is undefined. The text returned is static and must not be freed.
const char *WBXML_attrValueText(uint8_t codePage, uint8_t token, int *inRange) {
    // A page above 1 also picks the second table here, but the range test below refuses it before
    // the table is read.
    const char *const *table = codePage == 0 ? kAttrValuesPage0 : kAttrValuesPage1;
    // Must follow the array sizes: page 0 covers 0x80 to 0xE1, which is 98 entries, and page 1
    // covers 0x80 to 0x93, which is 20.
    const uint32_t size = codePage == 0 ? 98 : 20;
    // Token 0x9A on page 0 gives index 26, "PAP". A token below 0x80 wraps to a huge index, which
    // the test below rejects before any use.
    const uint32_t index = static_cast<uint32_t>(token) - kFirstAttrValueToken;
    if (token < kFirstAttrValueToken || index >= size || codePage > 1) {
        if (inRange != nullptr) *inRange = 0;
        return nullptr;
    }
    if (inRange != nullptr) *inRange = 1;
    return table[index];
}

// Joins consecutive value pieces into one text until a token that is not part of the value, or the
// end of the input, both of which count as success. On page 1 the tokens 0x91 0x92 yield
// "HTTP-BASIC". After an error the output may hold earlier pieces, and the cursor is not put back
// to the start.
uint16_t WBXML_getString(WbxmlBuffer *cursor, const WbxmlBuffer *stringTable, uint32_t charset,
                         uint8_t *attrCodePage, WbxmlBuffer *output) {
    QXA_ASSERT(cursor != nullptr && stringTable != nullptr && attrCodePage != nullptr &&
               output != nullptr);
    if (*attrCodePage > 1) return QXA_ERR_INVALID_ARG;
    uint8_t token = 0;
    while (WBXML_getIU8(cursor, &token)) {
        uint16_t result = QXA_ERR_OK;
        // The page switch and the inline string token lie below 0x80, so they must be tested
        // before the branch that treats such tokens as the end of the value.
        if (token == WBXML_SWITCH_PAGE) {
            uint8_t page = 0;
            if (!WBXML_getIU8(cursor, &page)) {
                TDM_DEBUG_LINE(TDM_DEBUG_AREA_WBXML, "WBXML: missing code page token\n");
                return QXA_ERR_INVALID_ARG;
            }
            // Checked before the switch is stored, so the caller's page stays 0 or 1. A valid
            // switch outlasts this call, because later values are read under the new page.
            if (page > 1) {
                TDM_DEBUG_LINE(TDM_DEBUG_AREA_WBXML, "WBXML: bad code page %d\n", page);
                return QXA_ERR_INVALID_ARG;
            }
            *attrCodePage = page;
        } else if (token == WBXML_STR_I) {
            result = WBXML_getInlineString(cursor, charset, output);
        } else if (token == WBXML_STR_T) {
            result = WBXML_getTableString(cursor, stringTable, charset, output);
        } else if (token < kFirstAttrValueToken || (token >= 0xC0 && token <= 0xC4)) {
            // Not part of a value: the next attribute, the end of the list, or a global token
            // the caller deals with.
            cursor->data--;
            // Gives the token back so that the caller reads it next. Without the explicit 0xC0 to
            // 0xC4 test, those tokens would meet null entries of page 0 and be refused as
            // undefined.
            cursor->length++;
            return QXA_ERR_OK;
        } else {
            int inRange = 0;
            const char *text = WBXML_attrValueText(*attrCodePage, token, &inRange);
            // Beyond the table the token is handed back and the value ends normally: 0xE5 on page
            // 0 has index 101, past the 98 entries. A gap inside the table is an error instead:
            // 0x85 on page 1 has index 5, which is null.
            if (!inRange) {
                TDM_DEBUG_LINE(TDM_DEBUG_AREA_WBXML,
                               "WBXML: Attribute value token 0x%x out of range for code page %d\n",
                               token, *attrCodePage);
                cursor->data--;
                cursor->length++;
                return QXA_ERR_OK;
            }
            if (text == nullptr) {
                TDM_DEBUG_LINE(TDM_DEBUG_AREA_WBXML,
                               "WBXML: Undefined attribute value for token 0x%x in codepage %d\n",
                               token, *attrCodePage);
                return QXA_ERR_INVALID_ARG;
            }
            result = WBXML_copyStringToBuffer(output, text);
        }
        if (result != QXA_ERR_OK) return result;
    }
    return QXA_ERR_OK;
}

// Reads version, public ID, an index when that ID is 0, charset, table length and table, in that
// order. The bytes 03 0B 6A 02 41 00 give version 3, public ID 11, charset 106 (UTF-8) and a
// two-byte table holding "A".
uint16_t WBXML_decodeHeader(WbxmlBuffer *cursor, uint8_t *version, uint32_t *publicId,
                            uint32_t *publicIdIndex, uint32_t *charset, WbxmlBuffer *stringTable) {
    QXA_ASSERT(cursor != nullptr && version != nullptr && publicId != nullptr &&
               publicIdIndex != nullptr && charset != nullptr && stringTable != nullptr);
    const WbxmlBuffer start = *cursor;
    // Each failure goes through here so that the cursor returns to the start of the header. Output
    // values already read stay written, so the caller must not use them after an error.
    auto fail = [&]() {
        *cursor = start;
        return static_cast<uint16_t>(QXA_ERR_INVALID_ARG);
    };
    if (!WBXML_getIU8(cursor, version) || !WBXML_getMBIU32(cursor, publicId)) {
        TDM_DEBUG_LINE(TDM_DEBUG_AREA_WBXML, "WBXML: Version or public ID missing\n");
        return fail();
    }
    *publicIdIndex = 0;
    // Public ID 0 means that the identifier is a string in the table, and only then does its index
    // follow. The table has not been read yet, so the index is not checked against it here.
    if (*publicId == 0 && !WBXML_getMBIU32(cursor, publicIdIndex)) {
        TDM_DEBUG_LINE(TDM_DEBUG_AREA_WBXML, "WBXML: Public ID index missing\n");
        return fail();
    }
    if (!WBXML_getMBIU32(cursor, charset)) {
        TDM_DEBUG_LINE(TDM_DEBUG_AREA_WBXML, "WBXML: No encoding\n");
        return fail();
    }
    // ASCII text is already valid UTF-8, so mapping it here spares the string functions a third
    // charset.
    if (*charset == WBXML_CHARSET_US_ASCII) *charset = WBXML_CHARSET_UTF_8;
    if (*charset != WBXML_CHARSET_UNKNOWN && *charset != WBXML_CHARSET_ISO_8859_1 &&
        *charset != WBXML_CHARSET_UTF_8) {
        TDM_DEBUG_LINE(TDM_DEBUG_AREA_WBXML, "WBXML: Unexpected encoding: 0x%X\n", *charset);
        return fail();
    }
    uint32_t tableLength = 0;
    if (!WBXML_getMBIU32(cursor, &tableLength)) {
        TDM_DEBUG_LINE(TDM_DEBUG_AREA_WBXML, "WBXML: Invalid string table length\n");
        return fail();
    }
    // A table that uses up exactly the remaining bytes is accepted, as is one of length 0.
    if (tableLength > cursor->length) {
        TDM_DEBUG_LINE(TDM_DEBUG_AREA_WBXML, "WBXML: Not enough bytes in string table\n");
        return fail();
    }
    // The table is a view into the input, so the document's bytes must stay in place for as long
    // as table strings are looked up.
    WBXML_initBuffer(stringTable, cursor->data, tableLength);
    // Leaves the cursor on the first byte of the document body.
    cursor->data += tableLength;
    cursor->length -= tableLength;
    return QXA_ERR_OK;
}
