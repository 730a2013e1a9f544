// WBXML scanner: header, tag tokens on the SyncML, MetInf and DM-DDF pages, strings and opaque
// data as PCDATA, and the skipping of attributes, processing instructions, entities and
// extension tokens. Every read checks the message's end first.
#include "dm/sdk/source/engine/syncml/sml/xlt_wbxml_scan.h"

#include <cstring>

#include "dm/sdk/source/engine/syncml/sml/sml_lib.h"
#include "dm/sdk/source/engine/syncml/sml/xlt_dec.h"

namespace {

constexpr uint8_t kSwitchPage = 0x00;
constexpr uint8_t kEnd = 0x01;
constexpr uint8_t kEntity = 0x02;
constexpr uint8_t kStrI = 0x03;
constexpr uint8_t kLiteral = 0x04;  // in the low six bits, under the content and attribute bits
constexpr uint8_t kExtI0 = 0x40;    // EXT_I_0 to EXT_I_2: an inline string follows
constexpr uint8_t kExtI2 = 0x42;
constexpr uint8_t kPi = 0x43;
constexpr uint8_t kExtT0 = 0x80;  // EXT_T_0 to EXT_T_2: a multi-byte integer follows
constexpr uint8_t kExtT2 = 0x82;
constexpr uint8_t kExt0 = 0xC0;  // EXT_0 to EXT_2: the byte alone
constexpr uint8_t kExt2 = 0xC2;
constexpr uint8_t kStrT = 0x83;
constexpr uint8_t kOpaque = 0xC3;
constexpr uint8_t kContentBit = 0x40;
constexpr uint8_t kAttributesBit = 0x80;
constexpr uint8_t kTokenBits = 0x3F;  // a tag byte without its content and attribute bits

SmlWbxmlScanner *self(SmlScanner *s) { return reinterpret_cast<SmlWbxmlScanner *>(s); }

SmlExtId extensionOfPage(uint8_t page) {
    return page == 1 ? SML_EXT_METINF_PAGE : page == 2 ? SML_EXT_DMDDF : SML_EXT_SYNCML;
}

// Bytes left from the position to the end of the message.
size_t bytesLeft(const SmlWbxmlScanner *s) {
    return s->position > s->end ? 0 : static_cast<size_t>(s->end - s->position) + 1;
}

bool readByte(SmlWbxmlScanner *s, uint8_t *byte) {
    if (bytesLeft(s) == 0) return false;
    *byte = *s->position++;
    return true;
}

// mb_u_int32; bits beyond 32 are lost.
bool readMbUint(SmlWbxmlScanner *s, uint32_t *value) {
    uint32_t result = 0;
    uint8_t byte = 0;
    do {
        if (!readByte(s, &byte)) return false;
        result = (result << 7) | (byte & 0x7Fu);
    } while (byte & 0x80u);
    *value = result;
    return true;
}

// Length of the NUL-terminated string at an offset of the string table; false when the offset
// is outside the table or the string is not terminated inside it.
bool tableString(const SmlWbxmlScanner *s, uint32_t offset, uint32_t *length) {
    if (s->stringTable == nullptr || offset >= s->stringTableLength) return false;
    uint32_t n = 0;
    while (offset + n < s->stringTableLength && s->stringTable[offset + n] != 0) n++;
    if (offset + n == s->stringTableLength) return false;
    *length = n;
    return true;
}

SmlPcdata *newContent(uint32_t contentType, const uint8_t *bytes, uint32_t length) {
    SmlPcdata *pcdata = static_cast<SmlPcdata *>(TG_smlLibMalloc(sizeof(SmlPcdata)));
    if (pcdata == nullptr) return nullptr;
    TG_smlLibMemset(pcdata, 0, sizeof *pcdata);
    uint8_t *copy = static_cast<uint8_t *>(TG_smlLibMalloc(static_cast<size_t>(length) + 1));
    if (copy == nullptr) {
        TG_smlLibFree(pcdata);
        return nullptr;
    }
    TG_smlLibMemcpy(copy, bytes, length);
    copy[length] = 0;
    pcdata->contentType = contentType;
    pcdata->length = length;
    pcdata->content = copy;
    return pcdata;
}

// Reads STR_I, STR_T or OPAQUE (the token byte already read) into a new PCDATA; with `keep` false
// the content is checked and dropped.
uint16_t readContent(SmlWbxmlScanner *s, uint8_t token, SmlPcdata **out) {
    *out = nullptr;
    const uint8_t *bytes = nullptr;
    uint32_t length = 0;
    uint32_t type = SML_PCDATA_STRING;
    if (token == kStrI) {
        const size_t left = bytesLeft(s);
        const void *nul = left == 0 ? nullptr : std::memchr(s->position, 0, left);
        if (nul == nullptr) return SML_ERR_XLT_END_OF_BUFFER;
        const size_t n = static_cast<size_t>(static_cast<const uint8_t *>(nul) - s->position);
        bytes = s->position;
        length = static_cast<uint32_t>(n);
        s->position += n + 1;
    } else if (token == kStrT) {
        uint32_t offset = 0;
        if (!readMbUint(s, &offset)) return SML_ERR_XLT_END_OF_BUFFER;
        if (!tableString(s, offset, &length)) return SML_ERR_XLT_INVAL_STRTBL;
        bytes = s->stringTable + offset;
    } else {
        type = SML_PCDATA_OPAQUE;
        if (!readMbUint(s, &length)) return SML_ERR_XLT_END_OF_BUFFER;
        if (length > bytesLeft(s)) return SML_ERR_XLT_END_OF_BUFFER;
        bytes = s->position;
        s->position += length;
    }
    *out = newContent(type, bytes, length);
    return *out != nullptr ? QXA_ERR_OK : QXA_ERR_NO_MEMORY;
}

// Skips extension tokens and ENTITY (the token byte already read); false when they are cut.
uint16_t skipExtensionOrEntity(SmlWbxmlScanner *s, uint8_t token) {
    uint32_t ignored = 0;
    if (token >= kExtI0 && token <= kExtI2) {
        SmlPcdata *string = nullptr;
        uint16_t result = readContent(s, kStrI, &string);
        TG_smlFreePcdata(string);
        return result;
    }
    if ((token >= kExtT0 && token <= kExtT2) || token == kEntity) {
        return readMbUint(s, &ignored) ? QXA_ERR_OK : SML_ERR_XLT_END_OF_BUFFER;
    }
    return QXA_ERR_OK;  // EXT_0..2: the byte alone
}

bool isExtensionToken(uint8_t b) {
    return (b >= kExtI0 && b <= kExtI2) || (b >= kExtT0 && b <= kExtT2) ||
           (b >= kExt0 && b <= kExt2);
}

bool isLiteral(uint8_t b) { return (b & ~(kContentBit | kAttributesBit)) == kLiteral; }

// Skips an attribute list or a processing instruction up to and including its END.
uint16_t skipToEnd(SmlWbxmlScanner *s, bool attributeList) {
    for (;;) {
        uint8_t b = 0;
        if (!readByte(s, &b)) return SML_ERR_XLT_END_OF_BUFFER;
        uint16_t result = QXA_ERR_OK;
        if (b == kEnd) return QXA_ERR_OK;
        if (b == kSwitchPage) {
            uint8_t page = 0;
            if (!readByte(s, &page)) return SML_ERR_XLT_END_OF_BUFFER;
            if (attributeList) {
                s->attributePage = page;
            } else {
                s->tagPage = page;
                s->ext = extensionOfPage(page);
            }
        } else if (b == kStrI || b == kStrT || b == kOpaque) {
            SmlPcdata *dropped = nullptr;
            result = readContent(s, b, &dropped);
            TG_smlFreePcdata(dropped);
        } else if (isExtensionToken(b) || b == kEntity) {
            result = skipExtensionOrEntity(s, b);
        } else if (isLiteral(b)) {
            uint32_t ignored = 0;
            if (!readMbUint(s, &ignored)) result = SML_ERR_XLT_END_OF_BUFFER;
        }
        if (result != QXA_ERR_OK) return result;
    }
}

// Whether the extension's tag table can be had: asked of the toolkit once per scanner, so that a
// missing table fails the look-up as TG_getTagIDByTokenAndExt would, without asking per tag.
bool fetchTagTable(SmlWbxmlScanner *s, SmlExtId ext, uint8_t bit) {
    if (TG_getTagTable(ext) == nullptr) return false;
    s->tablesChecked |= bit;
    return true;
}

[[gnu::always_inline]] inline bool haveTagTable(SmlWbxmlScanner *s, SmlExtId ext) {
    const uint8_t bit = ext < 8 ? static_cast<uint8_t>(1u << ext) : 0;
    return (s->tablesChecked & bit) != 0 || fetchTagTable(s, ext, bit);
}

void clearToken(SmlToken *t) {
    if (t->content != nullptr) TG_smlFreePcdata(t->content);  // content nobody took
    t->content = nullptr;
    t->kind = TOK_UNDEF;
    t->tag = TN_UNDEF;
    t->ext = SML_EXT_SYNCML;
    t->start = nullptr;
}

// Reads a tag token (its byte b already read; a literal's string-table reference follows it)
// into the token, and skips its attributes.
uint16_t readTag(SmlWbxmlScanner *s, SmlToken *t, uint8_t b) {
    uint16_t result = QXA_ERR_OK;
    SmlTagId tag = TN_UNDEF;
    if (isLiteral(b)) {
        uint32_t offset = 0;
        uint32_t length = 0;
        if (!readMbUint(s, &offset)) return SML_ERR_XLT_END_OF_BUFFER;
        if (!tableString(s, offset, &length)) return SML_ERR_XLT_INVAL_STRTBL;
        if (!haveTagTable(s, s->ext)) return QXA_ERR_NO_MEMORY;
        tag =
            smlTagIdOfName(reinterpret_cast<const char *>(s->stringTable + offset), length, s->ext);
    } else {
        if (!haveTagTable(s, s->ext)) return QXA_ERR_NO_MEMORY;
        tag = smlTagIdOfToken(b, s->ext);
    }
    if (tag == TN_UNDEF) return SML_ERR_UNKNOWN_ELEMENT;
    t->tag = tag;
    t->ext = s->ext;
    t->kind = (b & kContentBit) ? TOK_TAG_START : TOK_TAG_EMPTY;
    if (t->kind == TOK_TAG_START && TG_xltUtilStackPushFast(s->openElements, tag) != QXA_ERR_OK) {
        return QXA_ERR_NO_MEMORY;
    }
    if (b & kAttributesBit) {
        s->attributeMode = 1;
        result = skipToEnd(s, true);
        s->attributeMode = 0;
        if (result != QXA_ERR_OK) return result;
    }
    return QXA_ERR_OK;
}

uint16_t scanToken(SmlScanner *scanner) {
    SmlWbxmlScanner *s = self(scanner);
    SmlToken *t = &scanner->curToken;
    clearToken(t);
    t->start = s->position;
    // The common case first: a tag token of the current page (low six bits 5 to 63), which none of
    // the checks below would take.
    if (bytesLeft(s) != 0 && (*s->position & kTokenBits) > kLiteral) {
        return readTag(s, t, *s->position++);
    }
    for (;;) {
        if (bytesLeft(s) == 0) return SML_ERR_XLT_END_OF_BUFFER;
        const uint8_t b = *s->position;
        if (b == kPi) {
            s->position++;
            uint16_t result = skipToEnd(s, false);
            if (result != QXA_ERR_OK) return result;
        } else if (isExtensionToken(b) || b == kEntity) {
            s->position++;
            uint16_t result = skipExtensionOrEntity(s, b);
            if (result != QXA_ERR_OK) return result;
        } else {
            break;
        }
    }
    uint8_t b = *s->position++;
    if (b == kStrI || b == kStrT || b == kOpaque) {
        uint16_t result = readContent(s, b, &t->content);
        if (result != QXA_ERR_OK) return result;
        t->kind = TOK_CONT;
        return QXA_ERR_OK;
    }
    while (b == kSwitchPage) {
        uint8_t page = 0;
        if (!readByte(s, &page)) return SML_ERR_XLT_END_OF_BUFFER;
        if (s->attributeMode) {
            s->attributePage = page;
        } else {
            s->tagPage = page;
        }
        s->ext = extensionOfPage(s->tagPage);
        if (!readByte(s, &b)) return SML_ERR_XLT_END_OF_BUFFER;
    }
    if (b == kEnd) {
        SmlTagId open = TN_UNDEF;
        if (TG_xltUtilStackPopFast(s->openElements, &open) != QXA_ERR_OK) {
            return SML_ERR_XLT_INVAL_STRTBL;
        }
        t->kind = TOK_TAG_END;
        t->tag = open;
        t->ext = s->ext;
        return QXA_ERR_OK;
    }
    return readTag(s, t, b);
}

uint16_t release(SmlScanner *scanner) {
    if (scanner == nullptr) return QXA_ERR_OK;
    SmlWbxmlScanner *s = self(scanner);
    clearToken(&scanner->curToken);
    if (s->openElements != nullptr) s->openElements->release(s->openElements);
    TG_smlLibFree(s->stringTable);
    TG_smlLibFree(s);
    return QXA_ERR_OK;
}

uint16_t rewindToken(SmlScanner *scanner) {
    SmlWbxmlScanner *s = self(scanner);
    SmlToken *t = &scanner->curToken;
    if (t->start == nullptr) return QXA_ERR_BUSY;
    SmlTagId ignored = TN_UNDEF;
    if (t->kind == TOK_TAG_START) {
        s->openElements->pop(s->openElements, &ignored);
    } else if (t->kind == TOK_TAG_END) {
        if (s->openElements->push(s->openElements, t->tag) != QXA_ERR_OK) return QXA_ERR_NO_MEMORY;
    }
    s->position = t->start;
    TG_smlFreePcdata(t->content);
    t->content = nullptr;
    t->kind = TOK_UNDEF;
    return QXA_ERR_OK;
}

uint16_t resetBuffer(SmlScanner *scanner, const uint8_t *position, const uint8_t *end) {
    SmlWbxmlScanner *s = self(scanner);
    s->position = position;
    s->end = end;
    scanner->curToken.start = nullptr;  // a token start would point into moved bytes
    return QXA_ERR_OK;
}

const uint8_t *currentPosition(SmlScanner *scanner) { return self(scanner)->position; }

uint16_t readHeader(SmlWbxmlScanner *s) {
    uint8_t version = 0;
    if (!readByte(s, &version)) return SML_ERR_XLT_END_OF_BUFFER;
    if (version > 0x0F || (version & 0x0F) > 3) return SML_ERR_XLT_WBXML_VERSION;
    uint8_t first = 0;
    if (!readByte(s, &first)) return SML_ERR_XLT_END_OF_BUFFER;
    bool throughTable = false;
    if (first != 0) {
        s->position--;
        if (!readMbUint(s, &s->publicId)) return SML_ERR_XLT_END_OF_BUFFER;
    } else {
        throughTable = true;
        s->publicId = 0;
        if (!readMbUint(s, &s->publicIdIndex)) return SML_ERR_XLT_END_OF_BUFFER;
    }
    if (!readMbUint(s, &s->charset)) return SML_ERR_XLT_END_OF_BUFFER;
    uint32_t tableLength = 0;
    if (!readMbUint(s, &tableLength)) return SML_ERR_XLT_END_OF_BUFFER;
    if (tableLength > 0x7FFFFFFFu) tableLength = 0;  // a negative length: no table
    if (tableLength > bytesLeft(s)) return SML_ERR_XLT_END_OF_BUFFER;
    if (tableLength > 0) {
        // One byte more than the table: a NUL that ends the public identifier text when the
        // document's table does not (see below).
        s->stringTable = static_cast<uint8_t *>(TG_smlLibMalloc(tableLength + 1));
        if (s->stringTable == nullptr) return QXA_ERR_NO_MEMORY;
        TG_smlLibMemcpy(s->stringTable, s->position, tableLength);
        s->stringTable[tableLength] = 0;
        s->stringTableLength = tableLength;
        s->position += tableLength;
    }
    if (throughTable) {
        // The index must lie inside the table. The identifier text itself is only a label: one
        // that runs to the table's end without a NUL (the form this engine writes at the start
        // of a DevInf sub-document) is cut there rather than refusing the document.
        if (s->stringTable == nullptr || s->publicIdIndex >= s->stringTableLength) {
            return SML_ERR_XLT_INVAL_STRTBL;
        }
        s->publicIdText = reinterpret_cast<const char *>(s->stringTable + s->publicIdIndex);
    }
    return QXA_ERR_OK;
}

}  // namespace

extern "C" uint16_t TG_xltDecWbxmlInit(const uint8_t *end, const uint8_t **position,
                                       SmlScanner **scanner) {
    *scanner = nullptr;
    SmlWbxmlScanner *s = static_cast<SmlWbxmlScanner *>(TG_smlLibMalloc(sizeof(SmlWbxmlScanner)));
    if (s == nullptr) return QXA_ERR_NO_MEMORY;
    TG_smlLibMemset(s, 0, sizeof *s);
    s->base.scanToken = scanToken;
    s->base.release = release;
    s->base.rewindToken = rewindToken;
    s->base.resetBuffer = resetBuffer;
    s->base.currentPosition = currentPosition;
    s->position = *position;
    s->end = end;
    uint16_t result = TG_xltUtilCreateStack(&s->openElements, 10);
    if (result == QXA_ERR_OK) result = readHeader(s);
    if (result != QXA_ERR_OK) {
        release(&s->base);
        return result;
    }
    *position = s->position;
    *scanner = &s->base;
    return QXA_ERR_OK;
}
