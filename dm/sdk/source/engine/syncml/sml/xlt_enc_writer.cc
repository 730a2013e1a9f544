// Tag and byte writers of the encoder: the bounded append through which every byte passes, the
// WBXML and XML tag writers with their code-page and namespace bookkeeping, and the WBXML content
// writers. See xlt_enc.h.
#include "dm/sdk/source/engine/syncml/sml/sml_lib.h"
#include "dm/sdk/source/engine/syncml/sml/xlt_enc.h"

namespace {

uint16_t addByte(uint8_t byte, SmlEncBuffer *buffer) { return TG_xltAddToBuffer(&byte, 1, buffer); }

// The terminating zero stays out of the count, so names and markup pieces join without gaps.
uint16_t addText(const char *text, SmlEncBuffer *buffer) {
    return TG_xltAddToBuffer(reinterpret_cast<const uint8_t *>(text),
                             static_cast<uint32_t>(TG_smlLibStrlen(text)), buffer);
}

}  // namespace

extern "C" {

// Every byte count of the call ends up here. A rejected append stores nothing and leaves both
// position and written as they were, so the buffer still describes exactly the bytes that were
// accepted.
uint16_t TG_xltAddToBuffer(const uint8_t *bytes, uint32_t n, SmlEncBuffer *buffer) {
    // While evaluating there is neither a capacity check nor a store, and position stays put;
    // written alone moves, which is what gives the size.
    if (!buffer->evaluating) {
        // The sum is taken in 64 bits so that a large n cannot wrap around and pass the check.
        // With written 90 and capacity 100, n = 10 still fits and n = 11 returns
        // QXA_ERR_WORKSPACE_FULL.
        if (static_cast<uint64_t>(buffer->written) + n > buffer->capacity) {
            return QXA_ERR_WORKSPACE_FULL;
        }
        if (n != 0) TG_smlLibMemcpy(buffer->position, bytes, n);
        buffer->position += n;
    }
    buffer->written += n;
    return QXA_ERR_OK;
}

// A result of 0 means that the kind has no global token, which includes SML_WBXML_RAW;
// TG_wbxmlWriteTypeToBuffer turns it into SML_ERR_NO_GLOBAL_TOKEN.
uint8_t TG_wbxmlGetGlobToken(uint32_t kind) {
    switch (kind) {
        case SML_WBXML_END:
            return WBXML_END;
        case SML_WBXML_INLINE_STRING:
            return WBXML_STR_I;
        case SML_WBXML_OPAQUE:
            return WBXML_OPAQUE;
        default:
            return 0;
    }
}

// The groups are filled from the end of the array, lowest 7 bits first, and then sent from the
// first one used. For n = 300 the groups are 0x2C and 0x02, and the output is 0x82 0x2C. Five
// groups hold 35 bits, enough for any 32-bit n.
uint16_t TG_wbxmlOpaqueSize2Buf(uint32_t n, SmlEncBuffer *buffer) {
    // mb_u_int32: big-endian groups of 7 bits, 0x80 on every byte but the last.
    uint8_t bytes[5];
    int count = 0;
    uint32_t value = n;
    // The body runs at least once, so n = 0 still yields the single byte 0x00 that a zero length
    // needs.
    do {
        bytes[4 - count] = static_cast<uint8_t>(value & 0x7F);
        value >>= 7;
        ++count;
    } while (value != 0 && count < 5);
    for (int i = 5 - count; i < 4; ++i) bytes[i] |= 0x80;
    return TG_xltAddToBuffer(&bytes[5 - count], static_cast<uint32_t>(count), buffer);
}

// Null data is accepted by each known kind: an inline string becomes empty, raw content writes
// nothing, and an opaque writes just its token and length. A failure part way leaves the earlier
// bytes in the buffer, so the caller has to give up the element.
uint16_t TG_wbxmlWriteTypeToBuffer(const uint8_t *data, uint32_t kind, uint32_t length,
                                   SmlEncBuffer *buffer) {
    uint16_t result;
    switch (kind) {
        case SML_WBXML_INLINE_STRING: {
            const uint8_t token = TG_wbxmlGetGlobToken(kind);
            if (token == 0) return SML_ERR_NO_GLOBAL_TOKEN;
            if ((result = addByte(token, buffer)) != QXA_ERR_OK) return result;
            if (data != nullptr && (result = TG_xltAddToBuffer(data, length, buffer)) != QXA_ERR_OK)
                return result;
            // An inline string carries no length; this zero byte is what ends it.
            return addByte(0x00, buffer);
        }
        case SML_WBXML_OPAQUE: {
            const uint8_t token = TG_wbxmlGetGlobToken(kind);
            if (token == 0) return SML_ERR_NO_GLOBAL_TOKEN;
            if ((result = addByte(token, buffer)) != QXA_ERR_OK) return result;
            // The length has to precede the data, since a reader finds the end of an opaque by
            // nothing else.
            if ((result = TG_wbxmlOpaqueSize2Buf(length, buffer)) != QXA_ERR_OK) return result;
            return data == nullptr ? QXA_ERR_OK : TG_xltAddToBuffer(data, length, buffer);
        }
        case SML_WBXML_RAW:
            return data == nullptr ? QXA_ERR_OK : TG_xltAddToBuffer(data, length, buffer);
        default:
            return SML_ERR_BAD_PCDATA;
    }
}

// Tokens are looked up in buffer->curPage, so TG_xltGenerateTag must have moved that to the tag's
// page first. The end token is the same for every element, which is why the end case ignores tag.
uint16_t TG_wbxmlGenerateTag(SmlTagId tag, uint32_t mode, SmlEncBuffer *buffer) {
    uint16_t result;
    uint8_t token = 0;
    switch (mode) {
        case SML_TAG_START:
            if ((result = TG_getTagByte(tag, buffer->curPage, &token)) != QXA_ERR_OK) return result;
            // The content bit tells the reader that an end token will follow. A tag token 0x05
            // goes out as 0x45 here and as plain 0x05 in the empty case, which opens nothing and
            // so leaves endTagDelta alone.
            if ((result = addByte(token | WBXML_TAG_CONTENT, buffer)) != QXA_ERR_OK) return result;
            buffer->endTagDelta += 1;
            return QXA_ERR_OK;
        case SML_TAG_EMPTY:
            if ((result = TG_getTagByte(tag, buffer->curPage, &token)) != QXA_ERR_OK) return result;
            return addByte(token, buffer);
        case SML_TAG_END:
            if ((result = addByte(WBXML_END, buffer)) != QXA_ERR_OK) return result;
            buffer->endTagDelta -= 1;
            return QXA_ERR_OK;
        default:
            return SML_ERR_BAD_TAG_MODE;
    }
}

uint16_t TG_xmlGenerateTag(SmlTagId tag, uint32_t mode, SmlEncBuffer *buffer, SmlExtId page) {
    if (mode != SML_TAG_START && mode != SML_TAG_EMPTY && mode != SML_TAG_END) {
        return SML_ERR_BAD_TAG_MODE;
    }
    const char *name = TG_getTagString(tag, page);
    if (name == nullptr) return SML_ERR_UNKNOWN_ELEMENT;
    // The 3 covers "</" and ">": a four-letter name needs 7 bytes to close. The start tag adds
    // this amount and the end tag subtracts the same, so a balanced element leaves endTagDelta
    // unchanged.
    const int32_t endTagBytes = static_cast<int32_t>(TG_smlLibStrlen(name)) + 3;

    // Roots (SyncML, DevInf) always declare their namespace, and so does every element that
    // enters a code page other than the one whose namespace is in force.
    char *ns = nullptr;
    const bool declare = buffer->nsPage != page || (tag == TN_SYNCML && page == SML_EXT_SYNCML) ||
                         tag == TN_DEVINF_DEVINF;
    if (declare) {
        // The name comes back in memory that this function must release, so the paths below all
        // run on to the single free at the end. An end tag may fetch it too, but does not write
        // it.
        if (TG_getExtName(page, &ns, buffer->versionIndex) != QXA_ERR_OK) {
            return SML_ERR_BAD_TAG_MODE;
        }
        buffer->nsPage = page;
    }

    uint16_t result = QXA_ERR_OK;
    if (mode == SML_TAG_END) {
        if ((result = addText("</", buffer)) == QXA_ERR_OK &&
            (result = addText(name, buffer)) == QXA_ERR_OK) {
            result = addText(">", buffer);
        }
        if (result == QXA_ERR_OK) {
            // Suppose a MetInf child is written inside a SyncML element: its start tag made MetInf
            // the current page, and its end tag restores SyncML. A following MetInf sibling then
            // finds a different nsPage and declares the namespace again, as it must, because the
            // first declaration ended with its element.
            if (tag == buffer->switchTag) {
                // Leaving the element that entered this page: back to the page it came from.
                buffer->curPage = buffer->prevPage;
                buffer->nsPage = buffer->prevPage;
                buffer->prevPage = page;
            }
            buffer->endTagDelta -= endTagBytes;
        }
    } else {
        if ((result = addText("<", buffer)) == QXA_ERR_OK) result = addText(name, buffer);
        if (result == QXA_ERR_OK && ns != nullptr) {
            if ((result = addText(" xmlns='", buffer)) == QXA_ERR_OK &&
                (result = addText(ns, buffer)) == QXA_ERR_OK) {
                result = addText("'", buffer);
            }
        }
        if (result == QXA_ERR_OK) result = addText(mode == SML_TAG_EMPTY ? "/>" : ">", buffer);
        if (result == QXA_ERR_OK && mode == SML_TAG_START) buffer->endTagDelta += endTagBytes;
    }
    TG_smlLibFree(ns);
    return result;
}

uint16_t TG_xltGenerateTag(SmlTagId tag, uint32_t mode, uint32_t encoding, SmlEncBuffer *buffer,
                           SmlExtId page) {
    // Without this check an unknown encoding would fall through to the XML writer at the bottom.
    if (encoding != SML_WBXML && encoding != SML_XML) return SML_ERR_UNKNOWN_ENCODING;
    const bool opens = mode == SML_TAG_START || mode == SML_TAG_EMPTY;
    if (encoding == SML_WBXML && opens) {
        // Only MetInf has a WBXML page of its own inside a SyncML document. A return to page 0
        // is written lazily, before the next page-0 start tag.
        const uint8_t wanted = TG_getCodePage(page);
        // Code pages are compared, not page ids, because several ids can share one WBXML page.
        // This has to happen before curPage is updated below, or the change would go unnoticed.
        if (wanted != TG_getCodePage(buffer->curPage)) {
            const uint8_t switchPage[2] = {WBXML_SWITCH_PAGE, wanted};
            uint16_t result = TG_xltAddToBuffer(switchPage, 2, buffer);
            if (result != QXA_ERR_OK) return result;
        }
    }
    // A WBXML end tag changes no page, as its byte means the same on each of them. The update
    // precedes the writers because TG_wbxmlGenerateTag reads curPage.
    if ((encoding == SML_XML || opens) && page != buffer->curPage) {
        buffer->switchTag = tag;
        buffer->prevPage = buffer->curPage;
        buffer->curPage = page;
    }
    return encoding == SML_WBXML ? TG_wbxmlGenerateTag(tag, mode, buffer)
                                 : TG_xmlGenerateTag(tag, mode, buffer, page);
}

}  // extern "C"
