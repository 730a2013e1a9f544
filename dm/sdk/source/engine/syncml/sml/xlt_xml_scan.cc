// XML scanner: prolog, tags with one xmlns attribute and one level of namespace switching,
// raw content of text elements, character data with entity and character references, CDATA
// sections and comments. Reads stay between the position and the message's last byte.
#include "dm/sdk/source/engine/syncml/sml/xlt_xml_scan.h"

#include <cstring>

#include "dm/sdk/source/engine/syncml/sml/sml_lib.h"
#include "dm/sdk/source/engine/syncml/sml/xlt_dec.h"
#include "dm/sdk/source/engine/tdm/tdm_debug.h"
#include "dm/sdk/source/platform/qxa_pl.h"

namespace {

SmlXmlScanner *self(SmlScanner *s) { return reinterpret_cast<SmlXmlScanner *>(s); }

size_t bytesLeft(const SmlXmlScanner *s) {
    return s->position > s->end ? 0 : static_cast<size_t>(s->end - s->position) + 1;
}

// Whether the text (a literal) stands at the position.
template <size_t N>
bool at(const SmlXmlScanner *s, const char (&text)[N]) {
    constexpr size_t n = N - 1;
    return bytesLeft(s) >= n && std::memcmp(s->position, text, n) == 0;
}

bool isSpace(uint8_t c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

struct NameChars {
    bool is[256];
};

constexpr NameChars nameChars() {
    NameChars chars{};
    for (int c = 0; c < 256; c++) {
        chars.is[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '-' || c == '_' || c == ':';
    }
    return chars;
}

constexpr NameChars kNameChars = nameChars();

// The bytes that start a reference or a line end in character data; every other byte is copied.
struct TextChars {
    bool special[256];
};

constexpr TextChars textChars() {
    TextChars chars{};
    chars.special[static_cast<uint8_t>('&')] = true;
    chars.special[static_cast<uint8_t>('\r')] = true;
    chars.special[0xC2] = true;
    chars.special[0xE2] = true;
    return chars;
}

constexpr TextChars kTextChars = textChars();

bool isNameChar(uint8_t c) { return kNameChars.is[c]; }

void skipSpace(SmlXmlScanner *s) {
    while (s->position <= s->end && isSpace(*s->position)) s->position++;
}

// Position of the first occurrence of n bytes of text from the position on, or null.
const uint8_t *find(const SmlXmlScanner *s, const char *text, size_t n) {
    const size_t left = bytesLeft(s);
    if (n == 0 || left < n) return nullptr;
    const uint8_t *p = s->position;
    const uint8_t *last = s->position + (left - n);  // the last place the text can begin
    while (p <= last) {
        p = static_cast<const uint8_t *>(
            std::memchr(p, text[0], static_cast<size_t>(last - p) + 1));
        if (p == nullptr) return nullptr;
        if (std::memcmp(p, text, n) == 0) return p;
        p++;
    }
    return nullptr;
}

template <size_t N>
const uint8_t *find(const SmlXmlScanner *s, const char (&text)[N]) {
    return find(s, text, N - 1);
}

// Whether the extension's tag table can be had: asked of the toolkit once per scanner, so that a
// missing table fails the look-up as the tag functions would, without asking per tag.
bool fetchTagTable(SmlXmlScanner *s, SmlExtId ext, uint8_t bit) {
    if (TG_getTagTable(ext) == nullptr) return false;
    s->tablesChecked |= bit;
    return true;
}

[[gnu::always_inline]] inline bool haveTagTable(SmlXmlScanner *s, SmlExtId ext) {
    const uint8_t bit = ext < 8 ? static_cast<uint8_t>(1u << ext) : 0;
    return (s->tablesChecked & bit) != 0 || fetchTagTable(s, ext, bit);
}

// As TG_getTagString.
const char *tagName(SmlXmlScanner *s, SmlTagId tag, SmlExtId ext) {
    return haveTagTable(s, ext) ? smlTagName(tag, ext) : nullptr;
}

// Reads a name at the position; false when there is none or it runs to the end.
bool readName(SmlXmlScanner *s, const uint8_t **name, size_t *length) {
    const size_t left = bytesLeft(s);
    size_t n = 0;
    while (n < left && isNameChar(s->position[n])) n++;
    if (n == 0 || n == left) return false;
    *name = s->position;
    *length = n;
    s->position += n;
    return true;
}

// Reads a quoted value at the position (after optional whitespace).
uint16_t readQuoted(SmlXmlScanner *s, const uint8_t **value, size_t *length) {
    skipSpace(s);
    if (bytesLeft(s) == 0) return SML_ERR_XLT_END_OF_BUFFER;
    const uint8_t quote = *s->position;
    if (quote != '"' && quote != '\'') return SML_ERR_XLT_INVAL_XML;
    s->position++;
    const size_t left = bytesLeft(s);
    size_t n = 0;
    while (n < left && s->position[n] != quote) n++;
    if (n == left) return SML_ERR_XLT_END_OF_BUFFER;
    *value = s->position;
    *length = n;
    s->position += n + 1;
    return QXA_ERR_OK;
}

// name = "value" (the name already at the position).
uint16_t readAttribute(SmlXmlScanner *s, const uint8_t **name, size_t *nameLength,
                       const uint8_t **value, size_t *valueLength) {
    if (!readName(s, name, nameLength)) return SML_ERR_XLT_INVAL_XML;
    skipSpace(s);
    if (bytesLeft(s) == 0 || *s->position != '=') return SML_ERR_XLT_INVAL_XML;
    s->position++;
    return readQuoted(s, value, valueLength);
}

uint16_t skipComment(SmlXmlScanner *s) {
    s->position += 4;
    const uint8_t *close = find(s, "-->");
    if (close == nullptr) return SML_ERR_XLT_END_OF_BUFFER;
    s->position = close + 3;
    return QXA_ERR_OK;
}

uint16_t readDoctype(SmlXmlScanner *s) {
    s->position += 9;  // "<!DOCTYPE"
    skipSpace(s);
    const uint8_t *name = nullptr;
    size_t length = 0;
    if (!readName(s, &name, &length)) return SML_ERR_XLT_INVAL_XML;
    skipSpace(s);
    const uint8_t *literal = nullptr;
    if (at(s, "SYSTEM") || at(s, "PUBLIC")) {
        const int literals = at(s, "SYSTEM") ? 1 : 2;
        s->position += 6;
        for (int i = 0; i < literals; i++) {
            uint16_t result = readQuoted(s, &literal, &length);
            if (result != QXA_ERR_OK) return result;
        }
        skipSpace(s);
    }
    if (bytesLeft(s) == 0 || *s->position != '>') return SML_ERR_XLT_INVAL_XML;
    s->position++;
    return QXA_ERR_OK;
}

uint16_t readProlog(SmlXmlScanner *s) {
    if (bytesLeft(s) < 6) return QXA_ERR_OK;
    if (at(s, "<?xml")) {
        s->position += 5;
        skipSpace(s);
        const uint8_t *name = nullptr;
        const uint8_t *value = nullptr;
        size_t nameLength = 0, valueLength = 0;
        uint16_t result = readAttribute(s, &name, &nameLength, &value, &valueLength);
        if (result == SML_ERR_XLT_END_OF_BUFFER) return result;
        if (result != QXA_ERR_OK || nameLength != 7 || TG_smlLibMemcmp(name, "version", 7) != 0) {
            return SML_ERR_XLT_INVAL_XML;
        }
        for (;;) {
            skipSpace(s);
            if (bytesLeft(s) < 2) return SML_ERR_XLT_END_OF_BUFFER;
            if (at(s, "?>")) break;
            result = readAttribute(s, &name, &nameLength, &value, &valueLength);
            if (result != QXA_ERR_OK) return result;
        }
        s->position += 2;
    }
    bool doctype = false;
    for (;;) {
        skipSpace(s);
        uint16_t result = QXA_ERR_OK;
        if (at(s, "<!--")) {
            result = skipComment(s);
        } else if (at(s, "<?")) {
            return QXA_ERR_FAILURE;
        } else if (!doctype && at(s, "<!DOCTYPE")) {
            doctype = true;
            result = readDoctype(s);
        } else {
            break;
        }
        if (result != QXA_ERR_OK) return result;
    }
    skipSpace(s);
    return QXA_ERR_OK;
}

// Tag ids of the text elements, whose content is taken raw up to their end tag.
bool isTextElement(SmlTagId tag) {
    switch (tag) {
        case TN_CMD:
        case TN_CMDID:
        case TN_CMDREF:
        case TN_DATA:
        case TN_LANG:
        case TN_LOCNAME:
        case TN_LOCURI:
        case TN_META:
        case TN_MSGID:
        case TN_MSGREF:
        case TN_RESPURI:
        case TN_SESSIONID:
        case TN_SOURCEREF:
        case TN_TARGETREF:
        case TN_VERDTD:
        case TN_VERPROTO:
        case TN_CORRELATOR:
        case TN_NUMBEROFCHANGES:
        case TN_METINF_EMI:
        case TN_METINF_FORMAT:
        case TN_METINF_FREEID:
        case TN_METINF_FREEMEM:
        case TN_METINF_LAST:
        case TN_METINF_MARK:
        case TN_METINF_MAXMSGSIZE:
        case TN_METINF_NEXT:
        case TN_METINF_NEXTNONCE:
        case TN_METINF_SIZE:
        case TN_METINF_TYPE:
        case TN_METINF_VERSION:
        case TN_METINF_MAXOBJSIZE:
        case TN_DEVINF_CTTYPE:
        case TN_DEVINF_DATATYPE:
        case TN_DEVINF_DEVID:
        case TN_DEVINF_DEVTYP:
        case TN_DEVINF_DISPLAYNAME:
        case TN_DEVINF_FWV:
        case TN_DEVINF_HWV:
        case TN_DEVINF_MAN:
        case TN_DEVINF_MAXGUIDSIZE:
        case TN_DEVINF_MAXID:
        case TN_DEVINF_MAXMEM:
        case TN_DEVINF_MOD:
        case TN_DEVINF_OEM:
        case TN_DEVINF_PARAMNAME:
        case TN_DEVINF_PROPNAME:
        case TN_DEVINF_SIZE:
        case TN_DEVINF_SOURCEREF:
        case TN_DEVINF_SWV:
        case TN_DEVINF_SYNCTYPE:
        case TN_DEVINF_VALENUM:
        case TN_DEVINF_VERCT:
        case TN_DEVINF_VERDTD:
        case TN_DEVINF_XNAM:
        case TN_DEVINF_XVAL:
        case TN_DMTND_Man:
        case TN_DMTND_Mod:
        case TN_DMTND_VerDTD:
        case TN_DMTND_NodeName:
        case TN_DMTND_Title:
        case TN_DMTND_Path:
        case TN_DMTND_Size:
        case TN_DMTND_Value:
        case TN_DMTND_ACL:
        case TN_DMTND_TStamp:
        case TN_DMTND_Type:
        case TN_DMTND_VerNo:
            return true;
        default:
            return false;
    }
}

SmlPcdata *newString(uint32_t type, const uint8_t *bytes, size_t length) {
    if (length > UINT32_MAX - 1) return nullptr;
    SmlPcdata *pcdata = static_cast<SmlPcdata *>(TG_smlLibMalloc(sizeof(SmlPcdata)));
    if (pcdata == nullptr) return nullptr;
    TG_smlLibMemset(pcdata, 0, sizeof *pcdata);
    uint8_t *copy = static_cast<uint8_t *>(TG_smlLibMalloc(length + 1));
    if (copy == nullptr) {
        TG_smlLibFree(pcdata);
        return nullptr;
    }
    TG_smlLibMemcpy(copy, bytes, length);
    copy[length] = 0;
    pcdata->contentType = type;
    pcdata->length = static_cast<uint32_t>(length);
    pcdata->content = copy;
    return pcdata;
}

bool decodeText(const uint8_t *in, size_t n, uint8_t *out, size_t *outLength);

// Character data as a decoded string PCDATA in the token: the references are replaced and the
// line ends normalised straight from the message into the content's own block.
uint16_t takeText(SmlToken *t, const uint8_t *bytes, size_t length) {
    if (length > UINT32_MAX - 1) return QXA_ERR_NO_MEMORY;
    SmlPcdata *pcdata = static_cast<SmlPcdata *>(TG_smlLibMalloc(sizeof(SmlPcdata)));
    if (pcdata == nullptr) return QXA_ERR_NO_MEMORY;
    TG_smlLibMemset(pcdata, 0, sizeof *pcdata);
    uint8_t *text = static_cast<uint8_t *>(TG_smlLibMalloc(length + 1));
    if (text == nullptr) {
        TG_smlLibFree(pcdata);
        return QXA_ERR_NO_MEMORY;
    }
    size_t decoded = 0;
    if (!decodeText(bytes, length, text, &decoded)) {
        TG_smlLibFree(text);
        TG_smlLibFree(pcdata);
        return SML_ERR_XLT_INVAL_PCDATA;
    }
    pcdata->contentType = SML_PCDATA_STRING;
    pcdata->length = static_cast<uint32_t>(decoded);
    pcdata->content = text;
    t->content = pcdata;
    t->kind = TOK_CONT;
    return QXA_ERR_OK;
}

// Looks a name up in an extension's table; 0x2008 when absent, 0x11 without the table.
uint16_t lookUp(SmlXmlScanner *s, const uint8_t *name, size_t length, SmlExtId ext, SmlTagId *tag) {
    *tag = TN_UNDEF;
    if (length >= 64) return SML_ERR_UNKNOWN_ELEMENT;  // longer than any tag name
    if (!haveTagTable(s, ext)) return QXA_ERR_NO_MEMORY;
    *tag = smlTagIdOfName(reinterpret_cast<const char *>(name), length, ext);
    return *tag != TN_UNDEF ? QXA_ERR_OK : SML_ERR_UNKNOWN_ELEMENT;
}

bool hasPrefix(const uint8_t *name, size_t length, const char *prefix, size_t prefixLength) {
    return length > prefixLength && TG_smlLibMemcmp(name, prefix, prefixLength) == 0 &&
           name[prefixLength] == ':';
}

bool nameIs(const uint8_t *name, size_t length, const char *text) {
    return text != nullptr && TG_smlLibStrlen(text) == length &&
           TG_smlLibMemcmp(name, text, length) == 0;
}

void dropPrefix(SmlXmlScanner *s) {
    TG_smlLibFree(s->prefix);
    s->prefix = nullptr;
    s->prefixLength = 0;
}

// The namespace a start tag declares with its one attribute, "xmlns" or "xmlns:prefix".
struct NsDeclaration {
    bool declares = false;
    SmlExtId ext = SML_EXT_UNKNOWN;
    const uint8_t *prefix = nullptr;  // in the message, or null without a prefix
    size_t prefixLength = 0;
};

// Reads a start tag's namespace declaration, after its name; a tag without attributes declares
// none. Any other attribute is refused.
uint16_t readNsDeclaration(SmlXmlScanner *s, NsDeclaration *d) {
    skipSpace(s);
    if (bytesLeft(s) == 0) return SML_ERR_XLT_END_OF_BUFFER;
    if (*s->position == '>' || at(s, "/>")) return QXA_ERR_OK;
    const uint8_t *attr = nullptr;
    const uint8_t *value = nullptr;
    size_t attrLength = 0, valueLength = 0;
    const uint16_t result = readAttribute(s, &attr, &attrLength, &value, &valueLength);
    if (result != QXA_ERR_OK) return result;
    if (attrLength < 5 || TG_smlLibMemcmp(attr, "xmlns", 5) != 0) return SML_ERR_XLT_INVAL_XML;
    if (attrLength > 6 && attr[5] == ':') {
        d->prefix = attr + 6;
        d->prefixLength = attrLength - 6;
    }
    d->ext = smlExtOfName(reinterpret_cast<const char *>(value), valueLength);
    if (d->ext == SML_EXT_UNKNOWN) return SML_ERR_XLT_INVAL_NS;
    d->declares = true;
    return QXA_ERR_OK;
}

// Whether an end tag closes the element that switched the namespace: it carries that element's
// own name (with the scanner's prefix, if any), which the namespace it opened need not know.
bool isOwnerEndTag(SmlXmlScanner *s, const uint8_t *name, size_t nameLength) {
    if (s->nsOwner == TN_UNDEF) return false;
    const uint8_t *local = name;
    size_t localLength = nameLength;
    if (s->prefix != nullptr && hasPrefix(name, nameLength, s->prefix, s->prefixLength)) {
        local += s->prefixLength + 1;
        localLength -= s->prefixLength + 1;
    }
    return nameIs(local, localLength, tagName(s, s->nsOwner, s->ext)) ||
           (s->prevExt != SML_EXT_UNKNOWN &&
            nameIs(local, localLength, tagName(s, s->nsOwner, s->prevExt)));
}

// An element of the scanner's current namespace (a name carrying the scanner's prefix must carry
// it). A name the namespace does not know is looked up in the standard SyncML page from the
// MetInf page, and in the MetInf page from any other; *elementExt becomes the page that knew it.
uint16_t identifyInCurrent(SmlXmlScanner *s, const uint8_t *name, size_t nameLength, SmlTagId *tag,
                           SmlExtId *elementExt) {
    const SmlExtId current = s->ext;
    const uint8_t *local = name;
    size_t localLength = nameLength;
    if (s->prefix != nullptr && nameLength > s->prefixLength + 1) {
        if (!hasPrefix(name, nameLength, s->prefix, s->prefixLength)) return SML_ERR_XLT_NS_PREFIX;
        local += s->prefixLength + 1;
        localLength -= s->prefixLength + 1;
    }
    uint16_t result = lookUp(s, local, localLength, current, tag);
    if (result != SML_ERR_UNKNOWN_ELEMENT) return result;
    const SmlExtId fallback = current == SML_EXT_METINF_PAGE ? SML_EXT_SYNCML : SML_EXT_METINF_PAGE;
    if (fallback == SML_EXT_SYNCML) {
        TDM_DEBUG_LINE(TDM_DEBUG_AREA_INIT,
                       " xmlAttribute: attribute %.*s without namespace - search in "
                       "standard SyncML codepage!!!!\n",
                       static_cast<int>(localLength), local);
    } else {
        TDM_DEBUG_LINE(TDM_DEBUG_AREA_INIT,
                       " xmlAttribute: attribute %.*s without namespace - search in "
                       "METINF!!!!\n",
                       static_cast<int>(localLength), local);
    }
    result = lookUp(s, local, localLength, fallback, tag);
    if (result == QXA_ERR_OK) *elementExt = fallback;
    return result;
}

// An element that declares a namespace other than the current one: looked up in the declared
// namespace by its local name when it carries the declared prefix, else by its whole name in the
// current namespace and then in the MetInf page.
uint16_t identifyInDeclared(SmlXmlScanner *s, const uint8_t *name, size_t nameLength,
                            const NsDeclaration &d, SmlTagId *tag, SmlExtId *elementExt) {
    const size_t priorPrefixLength = s->prefix != nullptr ? s->prefixLength : 0;
    if (d.prefix != nullptr && nameLength > d.prefixLength + 1 &&
        !(TG_smlLibMemcmp(name, d.prefix, d.prefixLength) == 0 && name[d.prefixLength] == ':')) {
        return SML_ERR_XLT_NS_PREFIX;
    }
    if (d.prefix != nullptr && nameLength > priorPrefixLength + 1 &&
        nameLength > d.prefixLength + 1) {
        *elementExt = d.ext;
        return lookUp(s, name + d.prefixLength + 1, nameLength - d.prefixLength - 1, d.ext, tag);
    }
    uint16_t result = lookUp(s, name, nameLength, s->ext, tag);
    *elementExt = d.ext;
    if (result == SML_ERR_UNKNOWN_ELEMENT) {
        TDM_DEBUG_LINE(TDM_DEBUG_AREA_INIT,
                       "xmlAttribute: attribute %.*s without namespace - search in "
                       "METINF!!!!\n",
                       static_cast<int>(nameLength), name);
        result = lookUp(s, name, nameLength, SML_EXT_METINF_PAGE, tag);
        *elementExt = SML_EXT_METINF_PAGE;
    }
    return result;
}

// Makes the element's namespace the current one, the element its owner and the declared prefix
// (if any) the scanner's prefix; the namespace and owner it replaces are kept for the owner's end.
uint16_t enterNamespace(SmlXmlScanner *s, SmlExtId ext, SmlTagId owner, const NsDeclaration &d) {
    s->prevExt = s->ext;
    s->prevNsOwner = s->nsOwner;
    s->ext = ext;
    s->nsOwner = owner;
    dropPrefix(s);
    if (d.prefix != nullptr) {
        s->prefix = static_cast<char *>(TG_smlLibMalloc(d.prefixLength + 1));
        if (s->prefix == nullptr) return QXA_ERR_NO_MEMORY;
        TG_smlLibMemcpy(s->prefix, d.prefix, d.prefixLength);
        s->prefix[d.prefixLength] = '\0';
        s->prefixLength = static_cast<uint32_t>(d.prefixLength);
    }
    return QXA_ERR_OK;
}

// The rest of a start tag: further attributes are not read, only skipped to its end.
uint16_t closeStartTag(SmlXmlScanner *s, SmlToken *t) {
    for (;;) {
        if (bytesLeft(s) == 0) return SML_ERR_XLT_END_OF_BUFFER;
        if (*s->position == '>') {
            s->position++;
            t->kind = TOK_TAG_START;
            return QXA_ERR_OK;
        }
        if (at(s, "/>")) {
            s->position += 2;
            t->kind = TOK_TAG_EMPTY;
            return QXA_ERR_OK;
        }
        s->position++;
    }
}

// The rest of an end tag; the namespace owner's end restores the namespace it replaced.
uint16_t closeEndTag(SmlXmlScanner *s, SmlToken *t) {
    if (bytesLeft(s) == 0) return SML_ERR_XLT_END_OF_BUFFER;
    if (*s->position != '>') return SML_ERR_XLT_INVAL_XML;
    s->position++;
    t->kind = TOK_TAG_END;
    if (t->tag == s->nsOwner) {
        s->ext = s->prevExt;
        s->nsOwner = s->prevNsOwner;
        s->prevExt = SML_EXT_UNKNOWN;
        s->prevNsOwner = TN_UNDEF;
        dropPrefix(s);
    }
    return QXA_ERR_OK;
}

// Reads a start tag (at "<") or an end tag (at "</"): its name, a start tag's namespace
// declaration, the element the name identifies, the namespace it enters, then the tag's end.
uint16_t xmlAttribute(SmlXmlScanner *s, bool isEndTag) {
    SmlToken *t = &s->base.curToken;
    s->position += isEndTag ? 2 : 1;
    const uint8_t *name = nullptr;
    size_t nameLength = 0;
    if (!readName(s, &name, &nameLength)) return SML_ERR_XLT_INVAL_XML;

    NsDeclaration declaration;
    uint16_t result = isEndTag ? QXA_ERR_OK : readNsDeclaration(s, &declaration);
    if (result != QXA_ERR_OK) return result;

    const SmlExtId current = s->ext;
    SmlExtId elementExt = current;
    SmlTagId tag = TN_UNDEF;
    if (isEndTag && isOwnerEndTag(s, name, nameLength)) {
        tag = s->nsOwner;
    } else if (!declaration.declares || declaration.ext == current) {
        result = identifyInCurrent(s, name, nameLength, &tag, &elementExt);
    } else {
        result = identifyInDeclared(s, name, nameLength, declaration, &tag, &elementExt);
    }
    if (result != QXA_ERR_OK) return result;
    if (elementExt != current) {
        result = enterNamespace(s, elementExt, tag, declaration);
        if (result != QXA_ERR_OK) return result;
    }
    t->tag = tag;
    t->ext = s->ext;
    skipSpace(s);
    return isEndTag ? closeEndTag(s, t) : closeStartTag(s, t);
}

void clearToken(SmlToken *t) {
    TG_smlFreePcdata(t->content);
    t->content = nullptr;
    t->kind = TOK_UNDEF;
    t->tag = TN_UNDEF;
    t->start = nullptr;
}

// The raw content of a text element: everything up to the element's own end tag.
uint16_t readRawContent(SmlXmlScanner *s, SmlTagId tag, SmlExtId ext) {
    const char *name = tagName(s, tag, ext);
    if (name == nullptr) {
        SmlExtId own = SML_EXT_UNKNOWN;
        if (TG_getExtById(tag, &own) == QXA_ERR_OK) name = tagName(s, tag, own);
    }
    if (name == nullptr) return SML_ERR_UNKNOWN_ELEMENT;
    const size_t nameLength = TG_smlLibStrlen(name);
    const size_t prefixPart = s->prefix != nullptr ? s->prefixLength + 1 : 0;
    const size_t endTagSize = 2 + prefixPart + nameLength + 2;
    // The end tag is built on the stack; only a long namespace prefix needs a heap block.
    char local[96];
    char *endTag = local;
    if (endTagSize > sizeof local) {
        endTag = static_cast<char *>(TG_smlLibMalloc(endTagSize));
        if (endTag == nullptr) return QXA_ERR_NO_MEMORY;
    }
    size_t n = 0;
    endTag[n++] = '<';
    endTag[n++] = '/';
    if (s->prefix != nullptr) {
        TG_smlLibMemcpy(endTag + n, s->prefix, s->prefixLength);
        n += s->prefixLength;
        endTag[n++] = ':';
    }
    TG_smlLibMemcpy(endTag + n, name, nameLength);
    n += nameLength;
    endTag[n++] = '>';
    endTag[n] = '\0';
    const uint8_t *close = find(s, endTag, n);
    if (endTag != local) TG_smlLibFree(endTag);
    if (close == nullptr) return SML_ERR_XLT_END_OF_BUFFER;
    const uint8_t *bytes = s->position;
    s->position = close;
    return takeText(&s->base.curToken, bytes, static_cast<size_t>(close - bytes));
}

uint16_t scanToken(SmlScanner *scanner) {
    SmlXmlScanner *s = self(scanner);
    SmlToken *t = &scanner->curToken;
    const SmlTokenKind previousKind = t->kind;
    const SmlTagId previousTag = t->tag;
    const SmlExtId previousExt = t->ext;
    clearToken(t);
    t->start = s->position;
    skipSpace(s);
    for (;;) {
        if (!at(s, "<!--")) break;
        uint16_t result = skipComment(s);
        if (result != QXA_ERR_OK) return result;
        skipSpace(s);
    }
    if (bytesLeft(s) == 0) return SML_ERR_XLT_END_OF_BUFFER;
    if (at(s, "<?")) return QXA_ERR_FAILURE;
    if (at(s, "</")) return xmlAttribute(s, true);
    if (at(s, "<![CDATA[")) {
        s->position += 9;
        const uint8_t *close = find(s, "]]>");
        if (close == nullptr) return SML_ERR_XLT_END_OF_BUFFER;
        SmlPcdata *pcdata =
            newString(SML_PCDATA_CDATA, s->position, static_cast<size_t>(close - s->position));
        if (pcdata == nullptr) return QXA_ERR_NO_MEMORY;
        s->position = close + 3;
        t->content = pcdata;
        t->kind = TOK_CONT;
        return QXA_ERR_OK;
    }
    if (previousKind == TOK_TAG_START && isTextElement(previousTag) && *s->position != '<') {
        return readRawContent(s, previousTag, previousExt);
    }
    if (*s->position == '<') return xmlAttribute(s, false);
    if (bytesLeft(s) == 1) return SML_ERR_XLT_END_OF_BUFFER;
    const uint8_t *open = find(s, "<");
    if (open == nullptr) return SML_ERR_XLT_MISSING_CONT;
    const uint8_t *bytes = s->position;
    s->position = open;
    return takeText(t, bytes, static_cast<size_t>(open - bytes));
}

uint16_t release(SmlScanner *scanner) {
    if (scanner == nullptr) return QXA_ERR_OK;
    SmlXmlScanner *s = self(scanner);
    clearToken(&scanner->curToken);
    dropPrefix(s);
    TG_smlLibFree(s);
    return QXA_ERR_OK;
}

uint16_t rewindToken(SmlScanner *scanner) {
    SmlXmlScanner *s = self(scanner);
    SmlToken *t = &scanner->curToken;
    if (t->start == nullptr) return QXA_ERR_BUSY;
    s->position = t->start;
    TG_smlFreePcdata(t->content);
    t->content = nullptr;
    t->kind = TOK_UNDEF;
    return QXA_ERR_OK;
}

uint16_t resetBuffer(SmlScanner *scanner, const uint8_t *position, const uint8_t *end) {
    SmlXmlScanner *s = self(scanner);
    s->position = position;
    s->end = end;
    scanner->curToken.start = nullptr;
    return QXA_ERR_OK;
}

const uint8_t *currentPosition(SmlScanner *scanner) { return self(scanner)->position; }

uint32_t encodeUtf8(uint32_t code, uint8_t *out) {
    if (code < 0x80) {
        out[0] = static_cast<uint8_t>(code);
        return 1;
    }
    if (code < 0x800) {
        out[0] = static_cast<uint8_t>(0xC0 | (code >> 6));
        out[1] = static_cast<uint8_t>(0x80 | (code & 0x3F));
        return 2;
    }
    if (code < 0x10000) {
        out[0] = static_cast<uint8_t>(0xE0 | (code >> 12));
        out[1] = static_cast<uint8_t>(0x80 | ((code >> 6) & 0x3F));
        out[2] = static_cast<uint8_t>(0x80 | (code & 0x3F));
        return 3;
    }
    out[0] = static_cast<uint8_t>(0xF0 | (code >> 18));
    out[1] = static_cast<uint8_t>(0x80 | ((code >> 12) & 0x3F));
    out[2] = static_cast<uint8_t>(0x80 | ((code >> 6) & 0x3F));
    out[3] = static_cast<uint8_t>(0x80 | (code & 0x3F));
    return 4;
}

bool refIs(const uint8_t *ref, size_t length, const char *name) {
    return nameIs(ref, length, name);
}

// Replaces entity and character references and normalises line ends from n bytes at in into
// out (room for n + 1 bytes: every replacement is shorter than what it replaces), terminated;
// false when the text is malformed.
bool decodeText(const uint8_t *in, size_t n, uint8_t *out, size_t *outLength) {
    size_t o = 0;
    size_t i = 0;
    while (i < n) {
        const uint8_t c = in[i];
        if (!kTextChars.special[c]) {
            out[o++] = c;
            i += 1;
        } else if (c == '&') {
            size_t semi = i + 1;
            while (semi < n && in[semi] != ';') semi++;
            if (semi >= n) break;  // no semicolon: malformed
            const uint8_t *ref = in + i + 1;
            const size_t refLength = semi - i - 1;
            if (refIs(ref, refLength, "amp")) {
                out[o++] = '&';
            } else if (refIs(ref, refLength, "lt")) {
                out[o++] = '<';
            } else if (refIs(ref, refLength, "gt")) {
                out[o++] = '>';
            } else if (refIs(ref, refLength, "quot")) {
                out[o++] = '"';
            } else if (refIs(ref, refLength, "apos")) {
                out[o++] = '\'';
            } else if (refLength >= 2 && refLength <= 16 && ref[0] == '#') {
                char text[17];
                TG_smlLibMemcpy(text, ref + 1, refLength - 1);
                text[refLength - 1] = '\0';
                uint8_t utf8[4];
                const int32_t width = xltCharRefToUtf8(utf8, text);
                if (width < 0) break;
                TG_smlLibMemcpy(out + o, utf8, static_cast<size_t>(width));
                o += static_cast<size_t>(width);
            } else {
                break;
            }
            i = semi + 1;
        } else if (c == '\r') {
            if (i + 1 < n && in[i + 1] == '\n') {
                i += 2;
            } else if (i + 1 < n && in[i + 1] == 0xC2) {
                if (i + 2 >= n) break;
                i += in[i + 2] == 0x85 ? 3 : 1;
            } else {
                i += 1;
            }
            out[o++] = '\n';
        } else if (c == 0xC2) {
            if (i + 1 >= n) break;
            if (in[i + 1] == 0x85) {
                out[o++] = '\n';
                i += 2;
            } else {
                out[o++] = c;
                i += 1;
            }
        } else if (c == 0xE2) {
            if (i + 2 >= n) break;
            if (in[i + 1] == 0x80 && in[i + 2] == 0xA8) {
                out[o++] = '\n';
                i += 3;
            } else {
                out[o++] = c;
                i += 1;
            }
        } else {
            out[o++] = c;
            i += 1;
        }
    }
    if (i < n) return false;
    out[o] = 0;
    *outLength = o;
    return true;
}

}  // namespace

extern "C" {

uint16_t TG_xltDecXmlInit(const uint8_t *end, const uint8_t **position, SmlScanner **scanner,
                          SmlExtId startExtension) {
    *scanner = nullptr;
    SmlXmlScanner *s = static_cast<SmlXmlScanner *>(TG_smlLibMalloc(sizeof(SmlXmlScanner)));
    if (s == nullptr) return QXA_ERR_NO_MEMORY;
    TG_smlLibMemset(s, 0, sizeof *s);
    s->base.scanToken = scanToken;
    s->base.release = release;
    s->base.rewindToken = rewindToken;
    s->base.resetBuffer = resetBuffer;
    s->base.currentPosition = currentPosition;
    s->ext = startExtension;
    s->prevExt = SML_EXT_UNKNOWN;
    s->position = *position;
    s->end = end;
    uint16_t result = readProlog(s);
    if (result != QXA_ERR_OK) {
        release(&s->base);
        return result;
    }
    *position = s->position;
    *scanner = &s->base;
    return QXA_ERR_OK;
}

int32_t xltCharRefToUtf8(uint8_t *output, const char *reference) {
    if (reference == nullptr || reference[0] == '\0') return -1;
    bool ok = false;
    uint32_t code = 0;
    if (reference[0] == 'x' || reference[0] == 'X') {
        const char *digits = reference + 1;
        // Hex digits only: the conversion would also take a "0x" prefix.
        if (digits[0] == '\0') return -1;
        for (const char *c = digits; *c != '\0'; c++) {
            const bool hex =
                (*c >= '0' && *c <= '9') || (*c >= 'a' && *c <= 'f') || (*c >= 'A' && *c <= 'F');
            if (!hex) return -1;
        }
        code = QXA_PL_atoIU32(digits, 16, &ok);
    } else {
        code = QXA_PL_atoIU32(reference, 10, &ok);
    }
    if (!ok || code > 0x10FFFF) return -1;
    return static_cast<int32_t>(encodeUtf8(code, output));
}

SmlPcdata *xltDecodeEntities(SmlPcdata *pcdata) {
    if (pcdata == nullptr || pcdata->contentType != SML_PCDATA_STRING) return pcdata;
    const uint8_t *in = static_cast<const uint8_t *>(pcdata->content);
    const size_t n = pcdata->length;
    if (in == nullptr) return pcdata;
    // Every replacement is shorter than what it replaces.
    uint8_t *out = static_cast<uint8_t *>(TG_smlLibMalloc(n + 1));
    if (out == nullptr) return nullptr;
    size_t o = 0;
    if (!decodeText(in, n, out, &o)) {
        TG_smlLibFree(out);
        return nullptr;
    }
    out[o] = 0;
    TG_smlLibFree(pcdata->content);
    pcdata->content = out;
    pcdata->length = static_cast<uint32_t>(o);
    return pcdata;
}

}  // extern "C"
