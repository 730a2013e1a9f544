// Encoder: document starts and ends, command appends, evaluation, the element rules of every
// SyncML and DM-DDF element, PCDATA content and the WBXML DevInf sub-document. See xlt_enc.h.
#include "dm/sdk/source/engine/syncml/sml/xlt_enc.h"

#include "dm/sdk/source/engine/core/config.h"
#include "dm/sdk/source/engine/syncml/sml/sml_lib.h"
#include "dm/sdk/source/engine/syncml/sml/sml_mgr.h"
#include "dm/sdk/source/engine/syncml/sml/xlt_subdtd.h"

extern "C" {

// The version index picks the row in these identifier tables and in the two byte tables below, so
// all of them have to keep four entries in the same order. Row 0 is a placeholder. A row has 32
// bytes, terminator included; the SyncML 1.2 identifier takes 29 characters plus its terminator.
const char TG_SyncMLFPI[4][32] = {"???", "-//SYNCML//DTD SyncML 1.0//EN",
                                  "-//SYNCML//DTD SyncML 1.1//EN", "-//SYNCML//DTD SyncML 1.2//EN"};
const char TG_SyncMLDevInfFPI[4][32] = {"???", "-//SYNCML//DTD DevInf 1.0//EN",
                                        "-//SYNCML//DTD DevInf 1.1//EN",
                                        "-//SYNCML//DTD DevInf 1.2//EN"};
const char TG_SyncMLTndsFPI[4][32] = {"???", "???", "???", "-//OMA//DTD-DM-DDF 1.2//EN"};
// The two arrays are read as a pair at one index: index 3 gives 0xA4 0x01. A change in one needs
// the matching change in the other.
const uint8_t TG_XLT_PUBIDENT1[4] = {0x00, 0x9F, 0x9F, 0xA4};
const uint8_t TG_XLT_PUBIDENT2[4] = {0x00, 0x51, 0x53, 0x01};

}  // extern "C"

namespace {

constexpr char kXmlDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
constexpr uint8_t kWbxmlVersion12 = 0x02;
constexpr uint8_t kCharsetUtf8 = 0x6A;

// The row with TN_UNDEF is the end mark for the search in TG_getTNbyPE, so new rows must go before
// it. Atomic, Sequence and Sync have separate start and end rows because their opening and closing
// are appended as two elements, with the nested commands between them.
const SmlPEEncTableRow kPEEncTable[] = {
    {TN_ADD, SML_PE_ADD},
    {TN_ALERT, SML_PE_ALERT},
    {TN_ATOMIC, SML_PE_ATOMIC_START},
    {TN_ATOMIC_END, SML_PE_ATOMIC_END},
    {TN_COPY, SML_PE_COPY},
    {TN_DELETE, SML_PE_DELETE},
    {TN_EXEC, SML_PE_EXEC},
    {TN_GET, SML_PE_GET},
    {TN_MAP, SML_PE_MAP},
    {TN_PUT, SML_PE_PUT},
    {TN_RESULTS, SML_PE_RESULTS},
    {TN_SEARCH, SML_PE_SEARCH},
    {TN_SEQUENCE, SML_PE_SEQUENCE_START},
    {TN_SEQUENCE_END, SML_PE_SEQUENCE_END},
    {TN_STATUS, SML_PE_STATUS},
    {TN_SYNC, SML_PE_SYNC_START},
    {TN_SYNC_END, SML_PE_SYNC_END},
    {TN_REPLACE, SML_PE_REPLACE},
    {TN_UNDEF, SML_PE_UNDEF},
};

// A fresh per-call buffer over [position, end).
SmlEncBuffer *newBuffer(uint8_t *position, uint8_t *end, SmlExtId curPage, SmlExtId prevPage,
                        bool evaluating, uint32_t versionIndex) {
    // The caller owns the returned structure and releases it with finish or TG_smlLibFree. The
    // output memory behind position stays the property of whoever supplied it.
    SmlEncBuffer *b = static_cast<SmlEncBuffer *>(TG_smlLibMalloc(sizeof(SmlEncBuffer)));
    if (b == nullptr) return nullptr;
    TG_smlLibMemset(b, 0, sizeof(SmlEncBuffer));
    b->position = position;
    b->start = position;
    // A null pointer, or an end that does not lie beyond position, gives capacity 0. Without the
    // comparison a negative distance would turn into a huge unsigned capacity.
    b->capacity = (end != nullptr && position != nullptr && end > position)
                      ? static_cast<uint32_t>(end - position)
                      : 0;
    b->curPage = curPage;
    b->prevPage = prevPage;
    // This default suits a buffer that starts in SyncML. Callers that continue a document
    // elsewhere overwrite it before the first tag, as TG_xltEncTerminate and TG_xltEncTNDS do.
    b->nsPage = SML_EXT_SYNCML;
    b->evaluating = evaluating ? 1 : 0;
    b->versionIndex = versionIndex;
    return b;
}

uint16_t addBytes(const void *bytes, uint32_t n, SmlEncBuffer *b) {
    return TG_xltAddToBuffer(static_cast<const uint8_t *>(bytes), n, b);
}

uint16_t addText(const char *text, SmlEncBuffer *b) {
    return addBytes(text, static_cast<uint32_t>(TG_smlLibStrlen(text)), b);
}

// WBXML document start: version, public identifier, charset and a string table holding the
// formal public identifier. The string-table length is that of the identifier written.
uint16_t writeWbxmlStart(const uint8_t pubid[2], const char *fpi, SmlEncBuffer *b) {
    // The length goes into a single byte, and WBXML reads it as a multi-byte integer whose high
    // bit means "more follows", so an identifier must stay below 128 characters. For SyncML 1.2
    // the head is 02 A4 01 6A 1D, followed by the 29 characters without a terminator.
    const uint32_t fpiLength = static_cast<uint32_t>(TG_smlLibStrlen(fpi));
    const uint8_t head[5] = {kWbxmlVersion12, pubid[0], pubid[1], kCharsetUtf8,
                             static_cast<uint8_t>(fpiLength)};
    uint16_t result = addBytes(head, sizeof(head), b);
    if (result == QXA_ERR_OK) result = addBytes(fpi, fpiLength, b);
    return result;
}

// XML text content with the three markup characters replaced by entity references.
uint16_t writeEscapedText(const uint8_t *bytes, uint32_t length, SmlEncBuffer *b) {
    // Bytes that need no escaping are collected as a run and copied in one call. For "a<b" the run
    // "a" is written, then "&lt;", runStart moves to 2, and the final call writes "b".
    uint32_t runStart = 0;
    for (uint32_t i = 0; i < length; ++i) {
        const char *entity = nullptr;
        switch (bytes[i]) {
            case '&':
                entity = "&amp;";
                break;
            case '<':
                entity = "&lt;";
                break;
            case '>':
                entity = "&gt;";
                break;
            default:
                continue;
        }
        // The run is empty when a markup character comes first or directly follows another one;
        // the call then adds zero bytes.
        uint16_t result = addBytes(bytes + runStart, i - runStart, b);
        if (result == QXA_ERR_OK) result = addText(entity, b);
        if (result != QXA_ERR_OK) return result;
        runStart = i + 1;
    }
    return addBytes(bytes + runStart, length - runStart, b);
}

// A CDATA section; a "]]>" inside the content would end the section early, so the section is
// closed after its "]]" and a new one opened for the ">".
uint16_t writeCdata(const uint8_t *bytes, uint32_t length, SmlEncBuffer *b) {
    uint16_t result = addText("<![CDATA[", b);
    uint32_t runStart = 0;
    // The bound keeps the look-ahead to i + 2 inside the content, so fewer than three bytes skip
    // the loop. "a]]>b" matches at i = 1: "a]]" is written, the section is closed and reopened,
    // and ">b" follows from runStart 3, which gives "<![CDATA[a]]]]><![CDATA[>b]]>".
    for (uint32_t i = 0; result == QXA_ERR_OK && i + 2 < length; ++i) {
        if (bytes[i] == ']' && bytes[i + 1] == ']' && bytes[i + 2] == '>') {
            result = addBytes(bytes + runStart, i + 2 - runStart, b);
            if (result == QXA_ERR_OK) result = addText("]]><![CDATA[", b);
            // The ">" is left for the next run, since it has to appear in the new section.
            runStart = i + 2;
        }
    }
    if (result == QXA_ERR_OK) result = addBytes(bytes + runStart, length - runStart, b);
    if (result == QXA_ERR_OK) result = addText("]]>", b);
    return result;
}

// Byte count of a string PCDATA: its length, or the text's own length when the length is 0.
uint32_t stringLength(const SmlPcdata *p) {
    // A length of 0 together with content means terminated text, so such content must end in a
    // zero byte. Opaque and CDATA content does not pass through here: its length is taken as
    // given, because the bytes may contain zeros.
    if (p->content == nullptr) return 0;
    if (p->length != 0) return p->length;
    return static_cast<uint32_t>(TG_smlLibStrlen(static_cast<const char *>(p->content)));
}

uint16_t writePcdataContent(const SmlPcdata *p, uint8_t required, uint32_t encoding,
                            SmlEncBuffer *b) {
    // The content type decides how the pointer is read: as bytes for strings, opaque data and
    // CDATA, but as a record for an extension. In XML, null content writes nothing, and the
    // element is left with just its start and end tags.
    const uint8_t *bytes = static_cast<const uint8_t *>(p->content);
    switch (p->contentType) {
        case SML_PCDATA_UNDEFINED:
            return QXA_ERR_OK;
        case SML_PCDATA_STRING:
            if (encoding == SML_WBXML) {
                return TG_wbxmlWriteTypeToBuffer(bytes, SML_WBXML_INLINE_STRING, stringLength(p),
                                                 b);
            }
            return bytes == nullptr ? QXA_ERR_OK : writeEscapedText(bytes, stringLength(p), b);
        case SML_PCDATA_OPAQUE:
            if (encoding == SML_WBXML) {
                return TG_wbxmlWriteTypeToBuffer(bytes, SML_WBXML_OPAQUE, p->length, b);
            }
            if (bytes == nullptr) return QXA_ERR_OK;
            // Configuration: 0 writes opaque data as text, anything else as CDATA.
            if (QXA_Config_getEnum("pcdataopaque") != 0) return writeCdata(bytes, p->length, b);
            return writeEscapedText(bytes, p->length, b);
        case SML_PCDATA_CDATA:
            // WBXML has no CDATA sections, so the bytes travel as opaque data, which needs no
            // escaping.
            if (encoding == SML_WBXML) {
                return TG_wbxmlWriteTypeToBuffer(bytes, SML_WBXML_OPAQUE, p->length, b);
            }
            return bytes == nullptr ? QXA_ERR_OK : writeCdata(bytes, p->length, b);
        case SML_PCDATA_EXTENSION:
            // The extension number selects the encoder that knows the record's type, so number and
            // record must agree; nothing here can check the pointer itself.
            return TG_xltBuildExtention(p->extension, required, p->content, encoding, b);
        default:
            return SML_ERR_BAD_PCDATA;
    }
}

// ---- Element rules -------------------------------------------------------------------------

// Chain of small steps that stops at the first failure.
struct Steps {
    uint32_t encoding;
    SmlEncBuffer *b;
    SmlExtId page;
    // The result can be preset: TG_xltEncInit passes the outcome of the document start as the
    // fourth initializer, so after a failed start the steps do nothing and that first error is
    // what the caller gets.
    uint16_t result = QXA_ERR_OK;

    Steps &tag(SmlTagId t, uint32_t mode) {
        // The page is read at the time of the step, so changing the member between steps, as
        // TG_xltEncInit does, affects the tags that follow.
        if (result == QXA_ERR_OK) result = TG_xltGenerateTag(t, mode, encoding, b, page);
        return *this;
    }
    Steps &block(SmlTagId t, uint8_t required, const void *record) {
        // This call and TG_xltEncBlock invoke each other, so nested records are written depth
        // first and an error deep inside stops the outer chains as well.
        if (result == QXA_ERR_OK) result = TG_xltEncBlock(t, required, record, encoding, b, page);
        return *this;
    }
    Steps &list(uint32_t kind, uint8_t required, const SmlItemList *l) {
        if (result == QXA_ERR_OK) result = xltEncList(kind, required, l, encoding, b, page);
        return *this;
    }
    Steps &flag(SmlTagId t, uint32_t flags, uint32_t bit) {
        // A set bit writes an empty element. A clear bit writes nothing and is not an error.
        if (result == QXA_ERR_OK && (flags & bit) != 0) {
            result = TG_xltGenerateTag(t, SML_TAG_EMPTY, encoding, b, page);
        }
        return *this;
    }
};

uint16_t encodeFormat(const SmlPcdata *format, uint32_t encoding, SmlEncBuffer *b, SmlExtId page) {
    // The content holds the format's name as text, while the document needs an element with that
    // name inside Format. The string is a copy that is freed here, before the lookup result is
    // checked, so both outcomes release it.
    char *text = TG_smlPcdata2String(format);
    if (text == nullptr) return QXA_ERR_NO_MEMORY;
    SmlTagId formatTag = TN_UNDEF;
    uint16_t result = TG_getTagIDByStringAndExt(text, SML_EXT_DMDDF, &formatTag);
    TG_smlLibFree(text);
    // An unknown name fails before the first tag is written, so no half-open Format is produced.
    if (result != QXA_ERR_OK) return result;
    Steps s{encoding, b, page};
    s.tag(TN_DMTND_Format, SML_TAG_START)
        .tag(formatTag, SML_TAG_EMPTY)
        .tag(TN_DMTND_Format, SML_TAG_END);
    return s.result;
}

// A chain of management nodes: siblings in a loop, children by recursion. A node that is not
// visible writes only its children, in its place.
uint16_t encodeNodeChain(const TndsMgmtNode *node, uint32_t encoding, SmlEncBuffer *b,
                         SmlExtId page) {
    // Recursion depth follows the depth of the tree and not the number of siblings, so a long flat
    // list uses no extra stack.
    for (; node != nullptr; node = node->next) {
        if (!node->visible) {
            // The children move up to the level of the hidden node. If hidden A holds B and C and
            // is followed by D, the output is B, C, D, and A's own name, value and properties are
            // left out.
            uint16_t result = encodeNodeChain(node->firstChild, encoding, b, page);
            if (result != QXA_ERR_OK) return result;
            continue;
        }
        Steps s{encoding, b, page};
        // Of the fields, just the node name is required, and a missing one stops the encoding. The
        // RTProperties tags are written even when all five properties are null. Format passes
        // through encodeFormat, by way of its case in TG_xltEncBlock.
        s.tag(TN_DMTND_Node, SML_TAG_START)
            .block(TN_DMTND_NodeName, 1, node->nodeName)
            .block(TN_DMTND_Title, 0, node->title)
            .block(TN_DMTND_Path, 0, node->path)
            .tag(TN_DMTND_RTProperties, SML_TAG_START)
            .block(TN_DMTND_ACL, 0, node->acl)
            .block(TN_DMTND_Format, 0, node->format)
            .block(TN_DMTND_TStamp, 0, node->tstamp)
            .block(TN_DMTND_VerNo, 0, node->verNo)
            .block(TN_DMTND_Type, 0, node->type)
            .tag(TN_DMTND_RTProperties, SML_TAG_END)
            .block(TN_DMTND_Value, 0, node->value);
        // The children are written while this node's element is still open, which is how the
        // nesting arises. A failure is stored in the chain, so the end tag is then skipped and the
        // error is returned.
        if (s.result == QXA_ERR_OK) s.result = encodeNodeChain(node->firstChild, encoding, b, page);
        s.tag(TN_DMTND_Node, SML_TAG_END);
        if (s.result != QXA_ERR_OK) return s.result;
    }
    return QXA_ERR_OK;
}

// Releases the per-call buffer and passes the result through.
uint16_t finish(SmlEncBuffer *b, uint16_t result) {
    // Just the bookkeeping structure is freed, not the output bytes. Callers must have read
    // written, the pages and the end-tag size before this point.
    TG_smlLibFree(b);
    return result;
}

}  // namespace

extern "C" {

// ---- Element level ---------------------------------------------------------------------------

uint16_t TG_xltEncBlock(SmlTagId tag, uint8_t required, const void *record, uint32_t encoding,
                        SmlEncBuffer *buffer, SmlExtId page) {
    // The ends of Atomic, Sequence and Sync take no record: they close what the start left open.
    switch (tag) {
        // These cases come before the null test because TG_xltEncAppend passes its record as
        // required, and an end element legitimately has none.
        case TN_ATOMIC_END:
            return TG_xltGenerateTag(TN_ATOMIC, SML_TAG_END, encoding, buffer, page);
        case TN_SEQUENCE_END:
            return TG_xltGenerateTag(TN_SEQUENCE, SML_TAG_END, encoding, buffer, page);
        case TN_SYNC_END:
            return TG_xltGenerateTag(TN_SYNC, SML_TAG_END, encoding, buffer, page);
        default:
            break;
    }
    // From here on the record is not null. A missing optional part is skipped without a trace in
    // the output, and a missing required one fails before its tag is written.
    if (record == nullptr) return required ? SML_ERR_MISSING_ELEMENT : QXA_ERR_OK;

    // The order of the steps in a case is the order of the elements in the output. The SyncML
    // document type fixes that order, so steps must not be rearranged for tidiness.
    Steps s{encoding, buffer, page};
    switch (tag) {
        case TN_SYNCHDR: {
            const SmlSyncHdr *h = static_cast<const SmlSyncHdr *>(record);
            s.tag(tag, SML_TAG_START)
                .block(TN_VERDTD, 1, h->verDTD)
                .block(TN_VERPROTO, 1, h->verProto)
                .block(TN_SESSIONID, 1, h->sessionID)
                .block(TN_MSGID, 1, h->msgID)
                .block(TN_TARGET, 1, h->target)
                .block(TN_SOURCE, 1, h->source)
                .block(TN_RESPURI, 0, h->respURI)
                .flag(TN_NORESP, h->flags, SmlNoResp_f)
                .block(TN_CRED, 0, h->cred)
                .block(TN_META, 0, h->meta)
                .tag(tag, SML_TAG_END);
            return s.result;
        }
        case TN_ADD:
        case TN_COPY: {
            const SmlGenericCmd *c = static_cast<const SmlGenericCmd *>(record);
            s.tag(tag, SML_TAG_START)
                .block(TN_CMDID, 1, c->cmdID)
                .block(TN_META, 0, c->meta)
                .list(SML_LIST_ITEM, 1, c->itemList)
                .tag(tag, SML_TAG_END);
            return s.result;
        }
        // The three flags are independent bits of one word, so a record can produce any
        // combination of the empty elements.
        case TN_DELETE: {
            const SmlGenericCmd *c = static_cast<const SmlGenericCmd *>(record);
            s.tag(tag, SML_TAG_START)
                .block(TN_CMDID, 1, c->cmdID)
                .flag(TN_NORESP, c->flags, SmlNoResp_f)
                .flag(TN_ARCHIVE, c->flags, SmlArchive_f)
                .flag(TN_SFTDEL, c->flags, SmlSftDel_f)
                .block(TN_CRED, 0, c->cred)
                .block(TN_META, 0, c->meta)
                .list(SML_LIST_ITEM, 1, c->itemList)
                .tag(tag, SML_TAG_END);
            return s.result;
        }
        case TN_REPLACE: {
            const SmlGenericCmd *c = static_cast<const SmlGenericCmd *>(record);
            s.tag(tag, SML_TAG_START)
                .block(TN_CMDID, 1, c->cmdID)
                .flag(TN_NORESP, c->flags, SmlNoResp_f)
                .block(TN_CRED, 0, c->cred)
                .block(TN_META, 0, c->meta)
                .list(SML_LIST_ITEM, 1, c->itemList)
                .tag(tag, SML_TAG_END);
            return s.result;
        }
        case TN_ALERT: {
            const SmlAlert *a = static_cast<const SmlAlert *>(record);
            s.tag(tag, SML_TAG_START)
                .block(TN_CMDID, 1, a->cmdID)
                .flag(TN_NORESP, a->flags, SmlNoResp_f)
                .block(TN_CRED, 0, a->cred)
                .block(TN_DATA, 0, a->data)
                .block(TN_CORRELATOR, 0, a->correlator)
                .list(SML_LIST_ITEM, 0, a->itemList)
                .tag(tag, SML_TAG_END);
            return s.result;
        }
        case TN_ATOMIC:
        case TN_SEQUENCE: {
            // There is no end tag here: the commands inside are appended by later calls, and the
            // matching end element closes the block. Both tags read the record through the same
            // type, so a Sequence record must have the layout of SmlAtomic.
            const SmlAtomic *a = static_cast<const SmlAtomic *>(record);
            s.tag(tag, SML_TAG_START)
                .block(TN_CMDID, 1, a->cmdID)
                .flag(TN_NORESP, a->flags, SmlNoResp_f)
                .block(TN_META, 0, a->meta);
            return s.result;
        }
        case TN_SYNC: {
            // Like Atomic, the element stays open until TN_SYNC_END is appended. The target and
            // source are optional at this level, but one that is present must still have its own
            // LocURI.
            const SmlSync *y = static_cast<const SmlSync *>(record);
            s.tag(tag, SML_TAG_START)
                .block(TN_CMDID, 1, y->cmdID)
                .flag(TN_NORESP, y->flags, SmlNoResp_f)
                .block(TN_CRED, 0, y->cred)
                .block(TN_TARGET, 0, y->target)
                .block(TN_SOURCE, 0, y->source)
                .block(TN_META, 0, y->meta)
                .block(TN_NUMBEROFCHANGES, 0, y->noc);
            return s.result;
        }
        case TN_EXEC: {
            // Exec holds a single item instead of a list, so it is written as a block and a null
            // item is an error.
            const SmlExec *e = static_cast<const SmlExec *>(record);
            s.tag(tag, SML_TAG_START)
                .block(TN_CMDID, 1, e->cmdID)
                .flag(TN_NORESP, e->flags, SmlNoResp_f)
                .block(TN_CRED, 0, e->cred)
                .block(TN_META, 0, e->meta)
                .block(TN_ITEM, 1, e->item)
                .tag(tag, SML_TAG_END);
            return s.result;
        }
        case TN_GET:
        case TN_PUT: {
            const SmlGetPut *g = static_cast<const SmlGetPut *>(record);
            s.tag(tag, SML_TAG_START)
                .block(TN_CMDID, 1, g->cmdID)
                .flag(TN_NORESP, g->flags, SmlNoResp_f)
                .block(TN_LANG, 0, g->lang)
                .block(TN_CRED, 0, g->cred)
                .block(TN_META, 0, g->meta)
                .list(SML_LIST_ITEM, 1, g->itemList)
                .tag(tag, SML_TAG_END);
            return s.result;
        }
        case TN_MAP: {
            const SmlMap *m = static_cast<const SmlMap *>(record);
            s.tag(tag, SML_TAG_START)
                .block(TN_CMDID, 1, m->cmdID)
                .block(TN_TARGET, 1, m->target)
                .block(TN_SOURCE, 1, m->source)
                .block(TN_CRED, 0, m->cred)
                .block(TN_META, 0, m->meta)
                .list(SML_LIST_MAPITEM, 1, m->mapItemList)
                .tag(tag, SML_TAG_END);
            return s.result;
        }
        case TN_MAPITEM: {
            const SmlMapItem *m = static_cast<const SmlMapItem *>(record);
            s.tag(tag, SML_TAG_START)
                .block(TN_TARGET, 1, m->target)
                .block(TN_SOURCE, 1, m->source)
                .tag(tag, SML_TAG_END);
            return s.result;
        }
        case TN_RESULTS: {
            const SmlResults *r = static_cast<const SmlResults *>(record);
            s.tag(tag, SML_TAG_START)
                .block(TN_CMDID, 1, r->cmdID)
                .block(TN_MSGREF, 0, r->msgRef)
                .block(TN_CMDREF, 1, r->cmdRef)
                .block(TN_META, 0, r->meta)
                .block(TN_TARGETREF, 0, r->targetRef)
                .block(TN_SOURCEREF, 0, r->sourceRef)
                .list(SML_LIST_ITEM, 1, r->itemList)
                .tag(tag, SML_TAG_END);
            return s.result;
        }
        case TN_SEARCH: {
            // Meta and Data are required here, unlike Meta in the other commands, and at least one
            // source node must be in the list.
            const SmlSearch *r = static_cast<const SmlSearch *>(record);
            s.tag(tag, SML_TAG_START)
                .block(TN_CMDID, 1, r->cmdID)
                .flag(TN_NORESP, r->flags, SmlNoResp_f)
                .flag(TN_NORESULTS, r->flags, SmlNoResults_f)
                .block(TN_CRED, 0, r->cred)
                .block(TN_TARGET, 0, r->target)
                .list(SML_LIST_SOURCE, 1, r->sourceList)
                .block(TN_LANG, 0, r->lang)
                .block(TN_META, 1, r->meta)
                .block(TN_DATA, 1, r->data)
                .tag(tag, SML_TAG_END);
            return s.result;
        }
        case TN_STATUS: {
            // One Status can name several targets and sources, so the references are lists, and
            // each node that holds an element becomes a separate TargetRef or SourceRef. The
            // reference to the message and command, the command name and the data must all be
            // present.
            const SmlStatus *r = static_cast<const SmlStatus *>(record);
            s.tag(tag, SML_TAG_START)
                .block(TN_CMDID, 1, r->cmdID)
                .block(TN_MSGREF, 1, r->msgRef)
                .block(TN_CMDREF, 1, r->cmdRef)
                .block(TN_CMD, 1, r->cmd)
                .list(SML_LIST_TARGETREF, 0, r->targetRefList)
                .list(SML_LIST_SOURCEREF, 0, r->sourceRefList)
                .block(TN_CRED, 0, r->cred)
                .block(TN_CHAL, 0, r->chal)
                .block(TN_DATA, 1, r->data)
                .list(SML_LIST_ITEM, 0, r->itemList)
                .tag(tag, SML_TAG_END);
            return s.result;
        }
        case TN_ITEM: {
            // All parts are optional, so an item with nothing set is written as an empty pair of
            // tags. MoreData follows Data because it says that the data continues in a later
            // message.
            const SmlItem *i = static_cast<const SmlItem *>(record);
            s.tag(tag, SML_TAG_START)
                .block(TN_TARGET, 0, i->target)
                .block(TN_SOURCE, 0, i->source)
                .block(TN_META, 0, i->meta)
                .block(TN_DATA, 0, i->data)
                .flag(TN_MOREDATA, i->flags, SmlMoreData_f)
                .tag(tag, SML_TAG_END);
            return s.result;
        }
        case TN_TARGET:
        case TN_SOURCE: {
            const SmlSourceTarget *t = static_cast<const SmlSourceTarget *>(record);
            s.tag(tag, SML_TAG_START)
                .block(TN_LOCURI, 1, t->locURI)
                .block(TN_LOCNAME, 0, t->locName)
                .tag(tag, SML_TAG_END);
            return s.result;
        }
        case TN_CRED: {
            const SmlCred *c = static_cast<const SmlCred *>(record);
            s.tag(tag, SML_TAG_START)
                .block(TN_META, 0, c->meta)
                .block(TN_DATA, 1, c->data)
                .tag(tag, SML_TAG_END);
            return s.result;
        }
        case TN_CHAL: {
            const SmlChal *c = static_cast<const SmlChal *>(record);
            s.tag(tag, SML_TAG_START).block(TN_META, 1, c->meta).tag(tag, SML_TAG_END);
            return s.result;
        }
        case TN_NORESP:
        case TN_NORESULTS:
        case TN_SFTDEL:
        case TN_ARCHIVE:
        case TN_MOREDATA:
        case TN_FINAL: {
            // For these tags the record is a pointer to a 32-bit flag word and not to a PCDATA.
            // Final is the starting value, and the tests below replace it for the other five tags.
            // A clear bit writes nothing and still succeeds, even when the element was passed as
            // required.
            uint32_t bit = SmlFinal_f;
            if (tag == TN_NORESP) bit = SmlNoResp_f;
            if (tag == TN_NORESULTS) bit = SmlNoResults_f;
            if (tag == TN_SFTDEL) bit = SmlSftDel_f;
            if (tag == TN_ARCHIVE) bit = SmlArchive_f;
            if (tag == TN_MOREDATA) bit = SmlMoreData_f;
            s.flag(tag, *static_cast<const uint32_t *>(record), bit);
            return s.result;
        }
        case TN_DMTND_MgmtTree: {
            const TndsMgmtTree *t = static_cast<const TndsMgmtTree *>(record);
            // This test comes before the first tag, so a tree without nodes fails without output.
            // A tree whose nodes are all hidden passes it and is written without Node elements.
            if (t->firstNode == nullptr) return SML_ERR_MISSING_ELEMENT;
            s.tag(tag, SML_TAG_START)
                .block(TN_DMTND_VerDTD, 1, t->verDTD)
                .block(TN_DMTND_Man, 0, t->man)
                .block(TN_DMTND_Mod, 0, t->mod);
            if (s.result == QXA_ERR_OK)
                s.result = encodeNodeChain(t->firstNode, encoding, buffer, page);
            s.tag(tag, SML_TAG_END);
            return s.result;
        }
        case TN_DMTND_Node:
            // The record is the head of a chain: its following siblings are written too, not just
            // the node passed in.
            return encodeNodeChain(static_cast<const TndsMgmtNode *>(record), encoding, buffer,
                                   page);
        case TN_DMTND_Format:
            return encodeFormat(static_cast<const SmlPcdata *>(record), encoding, buffer, page);
        default:
            // Tags without a case of their own are taken as text elements, so the record must be
            // an SmlPcdata. A new tag with another record type needs its own case, or the cast
            // would read the wrong layout.
            return TG_xltEncPcdata(tag, required, static_cast<const SmlPcdata *>(record), encoding,
                                   buffer, page);
    }
}

uint16_t xltEncList(uint32_t kind, uint8_t required, const SmlItemList *list, uint32_t encoding,
                    SmlEncBuffer *buffer, SmlExtId page) {
    // The kind is resolved before the list is looked at, so an unknown kind fails even for an
    // empty optional list.
    SmlTagId tag;
    switch (kind) {
        case SML_LIST_ITEM:
            tag = TN_ITEM;
            break;
        case SML_LIST_SOURCE:
            tag = TN_SOURCE;
            break;
        case SML_LIST_MAPITEM:
            tag = TN_MAPITEM;
            break;
        case SML_LIST_TARGETREF:
            tag = TN_TARGETREF;
            break;
        case SML_LIST_SOURCEREF:
            tag = TN_SOURCEREF;
            break;
        default:
            return SML_ERR_BAD_LIST_KIND;
    }
    if (list == nullptr) return required ? SML_ERR_MISSING_ELEMENT : QXA_ERR_OK;
    for (; list != nullptr; list = list->next) {
        // Nodes are passed as optional, so a node with a null element is skipped. A required list
        // therefore needs at least one node, but that node may be empty: one node with a null
        // element writes nothing and succeeds.
        uint16_t result = TG_xltEncBlock(tag, 0, list->element, encoding, buffer, page);
        if (result != QXA_ERR_OK) return result;
    }
    return QXA_ERR_OK;
}

uint16_t TG_xltEncPcdata(SmlTagId tag, uint8_t required, const SmlPcdata *pcdata, uint32_t encoding,
                         SmlEncBuffer *buffer, SmlExtId page) {
    if (pcdata == nullptr) return required ? SML_ERR_MISSING_ELEMENT : QXA_ERR_OK;
    // Undefined content is accepted when extension, length and pointer are all empty, and gives an
    // element without content. Checking before the start tag keeps a malformed PCDATA from leaving
    // an unclosed element.
    if (pcdata->contentType > SML_PCDATA_CDATA ||
        (pcdata->contentType == SML_PCDATA_UNDEFINED &&
         (pcdata->extension != 0 || pcdata->length != 0 || pcdata->content != nullptr))) {
        return SML_ERR_BAD_PCDATA;
    }
    uint16_t result = TG_xltGenerateTag(tag, SML_TAG_START, encoding, buffer, page);
    if (result == QXA_ERR_OK) result = writePcdataContent(pcdata, required, encoding, buffer);
    if (result == QXA_ERR_OK) result = TG_xltGenerateTag(tag, SML_TAG_END, encoding, buffer, page);
    return result;
}

uint16_t TG_xltBuildExtention(uint32_t kind, uint8_t required, const void *content,
                              uint32_t encoding, SmlEncBuffer *buffer) {
    // Meta information is written inline in both encodings, using tags of its own page. Device
    // information is inline just in XML; in WBXML it becomes a complete document of its own,
    // carried as opaque data.
    switch (kind) {
        case SML_EXT_METINF:
            return TG_metinfEncBlock(TN_METINF_METINF, required, content, encoding, buffer,
                                     SML_EXT_METINF_PAGE);
        case SML_EXT_DEVINF:
            if (encoding == SML_XML) {
                return TG_devinfEncBlock(TN_DEVINF_DEVINF, required, content, encoding, buffer,
                                         SML_EXT_DEVINF_PAGE);
            }
            return TG_subdtdEncWBXML(TN_DEVINF_DEVINF, required,
                                     static_cast<const SmlDevInfDevInf *>(content), encoding,
                                     buffer, SML_EXT_DEVINF_PAGE);
        default:
            return SML_ERR_BAD_EXTENSION;
    }
}

uint16_t TG_subdtdEncWBXML(SmlTagId tag, uint8_t required, const SmlDevInfDevInf *devInf,
                           uint32_t encoding, SmlEncBuffer *buffer, SmlExtId page) {
    if (page != SML_EXT_DEVINF_PAGE) return SML_ERR_BAD_EXTENSION;
    if (devInf == nullptr) return required ? SML_ERR_MISSING_ELEMENT : QXA_ERR_OK;

    // The sub-document is built aside because its length is written before its bytes.
    uint8_t *memory = static_cast<uint8_t *>(TG_smlLibMalloc(SML_DEVINF_SUBDOC_SIZE));
    if (memory == nullptr) return QXA_ERR_NO_MEMORY;
    TG_smlLibMemset(memory, 0, SML_DEVINF_SUBDOC_SIZE);
    // The inner buffer takes over the page state, the evaluating flag and the version of the outer
    // one, but counts its bytes from zero. That count later serves as the opaque length.
    SmlEncBuffer *sub = newBuffer(memory, memory + SML_DEVINF_SUBDOC_SIZE, buffer->curPage,
                                  buffer->prevPage, buffer->evaluating != 0, buffer->versionIndex);
    if (sub == nullptr) {
        TG_smlLibFree(memory);
        return QXA_ERR_NO_MEMORY;
    }
    // Index 0 stands in for a version outside the table, which keeps the lookup below within its
    // four rows.
    const uint32_t version = buffer->versionIndex <= 3 ? buffer->versionIndex : 0;
    const uint8_t pubid[2] = {0x00, 0x00};  // public identifier from string-table offset 0
    uint16_t result = writeWbxmlStart(pubid, TG_SyncMLDevInfFPI[version], sub);
    if (result == QXA_ERR_OK) {
        result = TG_devinfEncBlock(tag, required, devInf, encoding, sub, SML_EXT_DEVINF_PAGE);
    }
    if (result == QXA_ERR_OK) {
        // The finished bytes are copied into the outer buffer while the scratch memory is still
        // alive; both allocations are released afterwards on success and failure alike.
        result = TG_wbxmlWriteTypeToBuffer(memory, SML_WBXML_OPAQUE, sub->written, buffer);
    }
    TG_smlLibFree(sub);
    TG_smlLibFree(memory);
    return result;
}

// ---- Message level ---------------------------------------------------------------------------

uint16_t TG_xltEncInit(uint32_t encoding, const SmlSyncHdr *header, uint8_t *end,
                       uint8_t **position, SmlEncoder **encoder, uint32_t versionIndex,
                       uint8_t tnds, uint32_t *length) {
    // All argument checks come before the first allocation, so these returns have nothing to
    // release.
    if (encoding != SML_WBXML && encoding != SML_XML) return SML_ERR_UNKNOWN_ENCODING;
    // Only indexes 0 to 3 exist in the identifier tables.
    if (versionIndex > 3 || position == nullptr || encoder == nullptr) return QXA_ERR_BUSY;
    // A TNDS document has no SyncHdr, so a null header is accepted just for that kind.
    if (!tnds && header == nullptr) return SML_ERR_MISSING_ELEMENT;

    SmlEncBuffer *b =
        newBuffer(*position, end, SML_EXT_SYNCML, SML_EXT_SYNCML, false, versionIndex);
    if (b == nullptr) return QXA_ERR_NO_MEMORY;
    uint16_t result;
    if (encoding == SML_WBXML) {
        const uint8_t pubid[2] = {TG_XLT_PUBIDENT1[versionIndex], TG_XLT_PUBIDENT2[versionIndex]};
        result = writeWbxmlStart(
            pubid, tnds ? TG_SyncMLTndsFPI[versionIndex] : TG_SyncMLFPI[versionIndex], b);
    } else {
        result = addText(kXmlDeclaration, b);
    }
    Steps s{encoding, b, SML_EXT_SYNCML, result};
    if (tnds) {
        // The page must change before the root tag is generated, because the tag is looked up in
        // the page of the chain.
        s.page = SML_EXT_DMDDF;
        s.tag(TN_DMTND_SyncML, SML_TAG_START);
    } else {
        // SyncML and SyncBody stay open for the commands that TG_xltEncAppend adds, and
        // TG_xltEncTerminate closes them.
        s.tag(TN_SYNCML, SML_TAG_START)
            .block(TN_SYNCHDR, 1, header)
            .tag(TN_SYNCBODY, SML_TAG_START);
    }
    // On failure the caller's position and encoder pointer are unchanged, though bytes may already
    // have been written behind that position.
    if (s.result != QXA_ERR_OK) return finish(b, s.result);

    // The encoder is created last, so the earlier failures have just the buffer to free. Clearing
    // it also means that no evaluation is running and final is 0.
    SmlEncoder *e = static_cast<SmlEncoder *>(TG_smlLibMalloc(sizeof(SmlEncoder)));
    if (e == nullptr) return finish(b, QXA_ERR_NO_MEMORY);
    TG_smlLibMemset(e, 0, sizeof(SmlEncoder));
    e->encoding = encoding;
    e->versionIndex = versionIndex;
    // Buffers live for one call, so the encoder carries the code pages and the size of the
    // outstanding end tags to the next one. Losing the page would make the next call omit or
    // repeat a WBXML page switch.
    e->curPage = b->curPage;
    e->prevPage = b->prevPage;
    e->endTagSize = b->endTagDelta;
    *position += b->written;
    if (length != nullptr) *length = b->written;
    *encoder = e;
    return finish(b, QXA_ERR_OK);
}

uint16_t TG_xltEncAppend(SmlEncoder *encoder, SmlProtoElementId elementId, uint8_t *end,
                         const void *record, uint8_t **position) {
    if (encoder == nullptr || position == nullptr) return QXA_ERR_BUSY;
    SmlTagId tag = TN_UNDEF;
    uint16_t result = TG_getTNbyPE(elementId, &tag);
    if (result != QXA_ERR_OK) return result;

    // During an evaluation the append starts from the evaluation's own page state, so the page
    // switches are counted as they would occur in the real sequence of commands.
    SmlEvaluation *ev = encoder->evaluation;
    SmlEncBuffer *b =
        newBuffer(*position, end, ev ? ev->curPage : encoder->curPage,
                  ev ? ev->prevPage : encoder->prevPage, ev != nullptr, encoder->versionIndex);
    if (b == nullptr) return QXA_ERR_NO_MEMORY;
    result = TG_xltEncBlock(tag, 1, record, encoder->encoding, b, SML_EXT_SYNCML);
    // A failed append returns before the position, pages or totals are updated, so the next append
    // starts at the same place as this one.
    if (result != QXA_ERR_OK) return finish(b, result);
    // A trial append changes just the evaluation. The caller's position and the encoder's state
    // stay put, so the same commands can be appended for real afterwards.
    if (ev != nullptr) {
        ev->written += static_cast<int32_t>(b->written);
        ev->endTagSize += b->endTagDelta;
        ev->curPage = b->curPage;
        ev->prevPage = b->prevPage;
    } else {
        encoder->endTagSize += b->endTagDelta;
        encoder->curPage = b->curPage;
        encoder->prevPage = b->prevPage;
        *position += b->written;
    }
    return finish(b, QXA_ERR_OK);
}

uint16_t TG_xltEncTerminate(SmlEncoder *encoder, uint8_t *end, uint8_t **position) {
    // The encoder is released on every path of this function, including the failures, so the
    // caller must not use or reset it afterwards.
    if (encoder == nullptr || position == nullptr) {
        TG_xltEncReset(encoder);
        return QXA_ERR_BUSY;
    }
    SmlEvaluation *ev = encoder->evaluation;
    SmlEncBuffer *b =
        newBuffer(*position, end, ev ? ev->curPage : encoder->curPage,
                  ev ? ev->prevPage : encoder->prevPage, ev != nullptr, encoder->versionIndex);
    if (b == nullptr) {
        TG_xltEncReset(encoder);
        return QXA_ERR_NO_MEMORY;
    }
    // The buffer continues a document that is already under way, so it takes the page reached so
    // far in place of the SyncML default.
    b->nsPage = b->curPage;
    Steps s{encoder->encoding, b, SML_EXT_SYNCML};
    // Final is a child of SyncBody and has to come before its end tag. The inner element is closed
    // first, then SyncML.
    if (encoder->final == 1) s.tag(TN_FINAL, SML_TAG_EMPTY);
    s.tag(TN_SYNCBODY, SML_TAG_END).tag(TN_SYNCML, SML_TAG_END);
    // Failed and evaluated endings leave the position where it was. The test reads just the local
    // copy of the evaluation pointer, and the line stands before the reset that frees the object.
    if (s.result == QXA_ERR_OK && ev == nullptr) *position += b->written;
    TG_xltEncReset(encoder);
    return finish(b, s.result);
}

uint16_t TG_xltEncReset(SmlEncoder *encoder) {
    if (encoder == nullptr) return QXA_ERR_OK;
    // A running evaluation belongs to the encoder and goes with it. The output buffer does not, so
    // the bytes written so far remain.
    TG_smlLibFree(encoder->evaluation);
    TG_smlLibFree(encoder);
    return QXA_ERR_OK;
}

uint16_t TG_xltStartEvaluation(SmlEncoder *encoder) {
    if (encoder == nullptr) return QXA_ERR_BUSY;
    // Evaluations do not nest: a second start fails and leaves the running one untouched.
    if (encoder->evaluation != nullptr) return QXA_ERR_BUSY;
    SmlEvaluation *ev = static_cast<SmlEvaluation *>(TG_smlLibMalloc(sizeof(SmlEvaluation)));
    if (ev == nullptr) return QXA_ERR_NO_MEMORY;
    // The memory is not cleared by the allocation, so each field that is used later has to be set
    // here. The totals start at zero and cover just the trial, while the pages continue from the
    // encoder.
    ev->written = 0;
    ev->endTagSize = 0;
    ev->curPage = encoder->curPage;
    ev->prevPage = encoder->prevPage;
    encoder->evaluation = ev;
    return QXA_ERR_OK;
}

uint16_t TG_xltEndEvaluation(SmlInstanceId id, SmlEncoder *encoder, int32_t *remaining) {
    if (encoder == nullptr || encoder->evaluation == nullptr) return QXA_ERR_BUSY;
    const SmlEvaluation *ev = encoder->evaluation;
    // The space left is what is free minus the trial's bytes, the end tags it still owes and those
    // the document already owed. With 1000 free, 200 written and end tags of 4 and 8, 788 remain;
    // with 100 free the result is -112, meaning the commands do not fit. The 64-bit type keeps
    // such a negative value from wrapping.
    const int64_t left = static_cast<int64_t>(TG_smlGetFreeBuffer(id)) - ev->written -
                         ev->endTagSize - encoder->endTagSize;
    if (remaining != nullptr) *remaining = static_cast<int32_t>(left);
    // Discarding the evaluation is all that is needed to undo the trial. This happens even when
    // remaining is null.
    TG_smlLibFree(encoder->evaluation);
    encoder->evaluation = nullptr;
    return QXA_ERR_OK;
}

uint16_t TG_xltEncTNDS(uint8_t *end, const TndsMgmtTree *tree, uint8_t **position,
                       uint32_t *length) {
    if (position == nullptr) return QXA_ERR_BUSY;
    // The work runs on a local cursor, so the caller's position moves just once the whole document
    // has been written.
    uint8_t *cursor = *position;
    SmlEncoder *encoder = nullptr;
    uint32_t headLength = 0;
    // Index 3 is the one row of the TNDS table that holds a real identifier. On failure no encoder
    // has been handed over, so there is nothing to release.
    uint16_t result = TG_xltEncInit(SML_WBXML, nullptr, end, &cursor, &encoder, 3, 1, &headLength);
    if (result != QXA_ERR_OK) return result;

    // The second buffer starts behind the head and inherits the page state through the encoder,
    // which serves no other purpose here.
    SmlEncBuffer *b = newBuffer(cursor, end, encoder->curPage, encoder->prevPage, false, 3);
    if (b == nullptr) {
        TG_xltEncReset(encoder);
        return QXA_ERR_NO_MEMORY;
    }
    b->nsPage = SML_EXT_DMDDF;
    Steps s{SML_WBXML, b, SML_EXT_DMDDF};
    // The tree is required, so null gives the missing-element error. The end tag closes the root
    // that TG_xltEncInit opened.
    s.block(TN_DMTND_MgmtTree, 1, tree).tag(TN_DMTND_SyncML, SML_TAG_END);
    if (s.result == QXA_ERR_OK) {
        // The two buffers counted separately, so the total is their sum: a head of 40 bytes and a
        // body of 160 give 200.
        if (length != nullptr) *length = headLength + b->written;
        *position = cursor + b->written;
    }
    // The encoder is reset directly because TG_xltEncTerminate would add the end tags of SyncBody
    // and SyncML, which this document never opened.
    TG_xltEncReset(encoder);
    return finish(b, s.result);
}

SmlPEEncTable TG_getPEEncTable(void) {
    // The caller gets its own copy and must free it; null means that memory ran out.
    SmlPEEncTable copy = static_cast<SmlPEEncTable>(TG_smlLibMalloc(sizeof(kPEEncTable)));
    if (copy != nullptr) TG_smlLibMemcpy(copy, kPEEncTable, sizeof(kPEEncTable));
    return copy;
}

uint16_t TG_getTNbyPE(SmlProtoElementId elementId, SmlTagId *tag) {
    *tag = TN_UNDEF;
    SmlPEEncTable table = TG_getPEEncTable();
    if (table == nullptr) return QXA_ERR_NO_MEMORY;
    uint16_t result = SML_ERR_UNKNOWN_ELEMENT;
    // The search stops at the end mark, so asking for SML_PE_UNDEF itself reports an unknown
    // element. On any failure the tag remains TN_UNDEF.
    for (const SmlPEEncTableRow *row = table; row->tag != TN_UNDEF; ++row) {
        if (row->element == elementId) {
            *tag = row->tag;
            result = QXA_ERR_OK;
            break;
        }
    }
    // The tag has been copied out by value, so the table can be released before returning.
    TG_smlLibFree(table);
    return result;
}

}  // extern "C"
