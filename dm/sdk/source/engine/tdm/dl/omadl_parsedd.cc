/*
 * Download descriptor parser: a one-pass scanner over an OMA download descriptor held in the
 * download client's receive buffer. Each recognised child of "media" is cut out of the buffer with
 * a NUL and handed to the downloader context (QXA_Downloader_setDdAttribute), which makes the only
 * copy. Anything the scanner does not accept ends the parse with 0; what was stored before stays.
 *
 * Bounds: the document ends at its first NUL, which lies at or before index `length`. Every scan
 * stops at that NUL and every multi-byte comparison is checked against the bytes that remain, so
 * the parser never reads beyond it. NUL bytes the parser writes itself always lie behind the
 * cursor, so they never shorten what is still to be read.
 */
#include "dm/sdk/source/engine/tdm/dl/omadl_parsedd.h"

#include <assert.h>
#include <string.h>

#include <string_view>

#include "dm/sdk/source/engine/core/qxa_downloader.h"
#include "dm/sdk/source/engine/tdm/tdm_debug.h"
#include "dm/sdk/source/platform/qxa_pl.h"

namespace {

constexpr uint32_t kDebugAreaDownload = 0x800;

#define DD_DEBUG(...) TDM_DEBUG_LINE(kDebugAreaDownload, __VA_ARGS__)

constexpr std::string_view kCdataStart = "<![CDATA[";
constexpr std::string_view kCdataEnd = "]]>";
// The largest code point a character reference may name.
constexpr uint32_t kMaxCodePoint = 0x10FFFF;

struct Entity {
    std::string_view name;  // after the '&', with its ';'
    char byte;
};
constexpr Entity kEntities[] = {
    {"amp;", '&'}, {"lt;", '<'}, {"quot;", '"'}, {"apos;", '\''}, {"gt;", '>'},
};

// The cursor: the next unread byte and the document's end (where its NUL stands).
struct DDParser {
    char *pos;
    char *end;

    size_t remaining() const { return static_cast<size_t>(end - pos); }
    char peek() const { return *pos; }  // the NUL at end when nothing remains
    bool at(char c) const { return pos < end && *pos == c; }
    bool startsWith(std::string_view text) const {
        return remaining() >= text.size() && memcmp(pos, text.data(), text.size()) == 0;
    }
    void advance(size_t n) { pos += n; }
    void advanceTo(char *to) {
        // A later position found by a scan of this document; its end is the furthest allowed.
        assert(to >= pos && to <= end);
        pos = to;
    }
};

bool isWhitespace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void skipWhitespace(DDParser &p) {
    while (p.pos < p.end && isWhitespace(*p.pos)) p.advance(1);
}

// First position of c in [from, end); null when absent.
char *findByte(char *from, char *end, char c) {
    if (from >= end) return nullptr;
    return static_cast<char *>(memchr(from, c, static_cast<size_t>(end - from)));
}

// First position of text in [from, end); null when absent.
char *findText(char *from, char *end, std::string_view text) {
    std::string_view hay(from, from < end ? static_cast<size_t>(end - from) : 0);
    size_t at = hay.find(text);
    return at == std::string_view::npos ? nullptr : from + at;
}

// The entity whose name stands at [from, limit), or null.
const Entity *matchEntity(const char *from, const char *limit) {
    size_t room = from < limit ? static_cast<size_t>(limit - from) : 0;
    for (const Entity &entity : kEntities) {
        if (room >= entity.name.size() &&
            memcmp(from, entity.name.data(), entity.name.size()) == 0) {
            return &entity;
        }
    }
    return nullptr;
}

// Cursor at "!--" after a '<': moves past the first "-->", which must end the first "--".
bool skipComment(DDParser &p) {
    p.advance(3);
    char *dashes = findText(p.pos, p.end, "--");
    if (dashes == nullptr || dashes + 2 >= p.end || dashes[2] != '>') return false;
    p.advanceTo(dashes + 3);
    return true;
}

// Cursor at '?' after a '<': moves past the first "?>".
bool skipProcessingInstruction(DDParser &p) {
    char *close = findText(p.pos, p.end, "?>");
    if (close == nullptr) return false;
    p.advanceTo(close + 2);
    return true;
}

// Cursor after an opening quote: copies the value forward in place, decoding the five entities,
// up to the matching quote; NUL-terminates it and moves past the quote.
bool parseQuotedValue(DDParser &p, char quote, char **value) {
    char *write = p.pos;
    char *read = p.pos;
    while (true) {
        if (read >= p.end) return false;  // the document ended inside the value
        char c = *read;
        if (c == quote) break;
        if (c == '&') {
            const Entity *entity = matchEntity(read + 1, p.end);
            if (entity == nullptr) return false;  // character references are not taken here
            *write++ = entity->byte;
            read += 1 + entity->name.size();
            continue;
        }
        *write++ = c;
        ++read;
    }
    *write = '\0';
    *value = p.pos;
    p.advanceTo(read + 1);
    return true;
}

// One attribute: name and value cut out in place. No attribute (at '?', '>' or '/') gives two
// nulls and success.
bool parseAttrib(DDParser &p, char **name, char **value) {
    *name = nullptr;
    *value = nullptr;
    skipWhitespace(p);
    if (p.at('?') || p.at('>') || p.at('/')) return true;
    char *start = p.pos;
    while (p.pos < p.end && !isWhitespace(*p.pos) && *p.pos != '=') p.advance(1);
    if (p.pos >= p.end) return false;
    char ender = *p.pos;
    *p.pos = '\0';
    p.advance(1);
    if (ender != '=') {
        skipWhitespace(p);
        if (!p.at('=')) return false;
        p.advance(1);
    }
    skipWhitespace(p);
    if (!p.at('"') && !p.at('\'')) return false;
    char quote = p.peek();
    p.advance(1);
    if (!parseQuotedValue(p, quote, value)) return false;
    *name = start;
    return true;
}

bool parseXmlDeclaration(DDParser &p) {
    if (p.startsWith("<?xml ")) {
        p.advance(6);
        skipWhitespace(p);
        DD_DEBUG("found '<?xml'\n");
        const char *encoding = nullptr;
        while (!p.at('?')) {
            char *name = nullptr;
            char *value = nullptr;
            if (!parseAttrib(p, &name, &value)) {
                DD_DEBUG("error: parseAttrib failed\n");
                return false;
            }
            if (name == nullptr) break;
            if (strncmp(name, "version", 7) == 0) {
                DD_DEBUG("parsed xml version (%s)\n", value);
            } else if (strncmp(name, "encoding", 8) == 0) {
                encoding = value;
                DD_DEBUG("parse xml encoding (%s)\n", value);
            }
        }
        skipWhitespace(p);
        if (!p.startsWith("?>")) {
            DD_DEBUG("parseXmlDeclaration doesn't end '?>'\n");
            return false;
        }
        p.advance(2);
        if (encoding != nullptr && strcmp(encoding, "UTF-8") != 0 &&
            strcmp(encoding, "US-ASCII") != 0) {
            DD_DEBUG("NOT using UTF-8/US-ASCII. Using '%s'!\n", encoding);
            return false;
        }
    }
    DD_DEBUG("parseXmlDeclaration returns TRUE\n");
    return true;
}

bool findMediaElement(DDParser &p) {
    while (true) {
        skipWhitespace(p);
        if (!p.at('<')) return false;
        p.advance(1);
        if (p.startsWith("!--")) {
            if (!skipComment(p)) return false;
        } else if (p.startsWith("media")) {
            p.advance(5);
            if (p.pos < p.end && isWhitespace(p.peek())) p.advance(1);
            return true;
        } else if (p.at('?')) {
            if (!skipProcessingInstruction(p)) return false;
        } else if (p.startsWith("!DOCTYPE")) {
            DD_DEBUG("Handling of DOCTYPE not implemented\n");
            return false;
        } else {
            return false;
        }
    }
}

// Writes code point value as UTF-8 at out; the number of bytes (1 to 4).
size_t encodeUtf8(uint32_t value, char *out) {
    if (value < 0x80) {
        out[0] = static_cast<char>(value);
        return 1;
    }
    if (value < 0x800) {
        out[0] = static_cast<char>(0xC0 | (value >> 6));
        out[1] = static_cast<char>(0x80 | (value & 0x3F));
        return 2;
    }
    if (value < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (value >> 12));
        out[1] = static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (value & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (value >> 18));
    out[1] = static_cast<char>(0x80 | ((value >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((value >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (value & 0x3F));
    return 4;
}

// A character reference at ref ("&#..."), whose text must end with a ';' before limit: its UTF-8
// bytes into out (room for 4) and the byte after the ';' into *after. A value of 0, a surrogate
// or a value beyond the last code point has no UTF-8 form and is refused.
bool decodeCharacterReference(char *ref, char *limit, char *out, size_t *outLength, char **after) {
    char *digits = ref + 2;
    uint8_t radix = 10;
    if (digits < limit && (*digits == 'x' || *digits == 'X')) {
        radix = 16;
        ++digits;
    }
    char *semicolon = findByte(digits, limit, ';');
    if (semicolon == nullptr) return false;
    // The reference is replaced anyway, so its ';' may end the digits for the number reader.
    *semicolon = '\0';
    bool whole = false;
    uint32_t value = QXA_PL_atoIU32(digits, radix, &whole);
    if (!whole || value == 0 || value > kMaxCodePoint || (value >= 0xD800 && value <= 0xDFFF)) {
        return false;
    }
    *outLength = encodeUtf8(value, out);
    *after = semicolon + 1;
    return true;
}

// Decodes the element text [p.pos, lt) in place. The decoded text ends at lt, where the raw
// text ended, and the cursor moves to its first byte; every reference is at least as long as its
// decoded bytes, so the text only shrinks.
bool decodeText(DDParser &p, char *lt) {
    char *write = p.pos;
    char *read = p.pos;
    while (read < lt) {
        if (*read != '&') {
            *write++ = *read++;
            continue;
        }
        if (const Entity *entity = matchEntity(read + 1, lt)) {
            *write++ = entity->byte;
            read += 1 + entity->name.size();
        } else if (read + 1 < lt && read[1] == '#') {
            char bytes[4];
            size_t count = 0;
            char *after = nullptr;
            if (!decodeCharacterReference(read, lt, bytes, &count, &after)) return false;
            memcpy(write, bytes, count);
            write += count;
            read = after;
        } else {
            *write++ = *read++;
        }
    }
    size_t decoded = static_cast<size_t>(write - p.pos);
    char *start = lt - decoded;
    memmove(start, p.pos, decoded);
    p.advanceTo(start);
    return true;
}

// The closing tag of an element of the given name, whose '<' stands at lt (tested only when
// checkLt): '/', the name, optional whitespace, '>'. The '<' becomes a NUL; the cursor moves past
// the '>'.
bool parseClosingTag(DDParser &p, char *lt, std::string_view name, bool checkLt) {
    if (lt >= p.end || (checkLt && *lt != '<')) return false;
    DDParser tag{lt + 1, p.end};
    bool matches = tag.at('/');
    if (matches) {
        tag.advance(1);
        matches = tag.startsWith(name);
    }
    if (!matches) {
        DD_DEBUG("Closing tag doesn't match\n");
        return false;
    }
    tag.advance(name.size());
    skipWhitespace(tag);
    if (!tag.at('>')) {
        DD_DEBUG("Closing tag didn't match '>'\n");
        return false;
    }
    *lt = '\0';
    p.advanceTo(tag.pos + 1);
    return true;
}

// Where an element's content ends. When a CDATA section starts at lt, *cdataValue gets its first
// byte, *cdataEnd its "]]>" (where the value's NUL goes) and *closeLt the byte after the "]]>",
// which counts as the closing tag's '<'; otherwise *cdataValue is null and *closeLt is lt.
bool findContentEnd(DDParser &p, char *lt, char **cdataValue, char **cdataEnd, char **closeLt) {
    *cdataValue = nullptr;
    *closeLt = lt;
    DDParser at{lt, p.end};
    if (!at.startsWith(kCdataStart)) return true;
    char *value = lt + kCdataStart.size();
    char *end = findText(value, p.end, kCdataEnd);
    if (end == nullptr) {
        DD_DEBUG("didn't match CDATA section end\n");
        return false;
    }
    *cdataValue = value;
    *cdataEnd = end;
    *closeLt = end + kCdataEnd.size();
    return true;
}

bool parseField(DDParser &p, int32_t index, std::string_view name) {
    p.advance(name.size());
    skipWhitespace(p);
    bool isEmpty = false;
    if (p.at('/')) {
        DDParser probe{p.pos + 1, p.end};
        skipWhitespace(probe);
        if (probe.at('>')) {
            p.advanceTo(probe.pos);
            isEmpty = true;
        }
    }
    if (!p.at('>')) {
        DD_DEBUG("didn't match the closing '>'\n");
        return false;
    }
    p.advance(1);
    if (isEmpty) return true;
    char *lt = findByte(p.pos, p.end, '<');
    if (lt == nullptr) {
        DD_DEBUG("didn't match the next '<' tag\n");
        return false;
    }
    if (!decodeText(p, lt)) return false;
    char *value = p.pos;
    char *cdataValue = nullptr;
    char *cdataEnd = nullptr;
    char *closeLt = lt;
    if (!findContentEnd(p, lt, &cdataValue, &cdataEnd, &closeLt)) return false;
    bool isCdata = cdataValue != nullptr;
    if (!parseClosingTag(p, closeLt, name, !isCdata)) return false;
    if (isCdata) {
        value = cdataValue;
        *cdataEnd = '\0';
    }
    // Without CDATA the closing tag's '<', now a NUL, ends the value.
    return QXA_Downloader_setDdAttribute(index, value) != 0;
}

bool skipUnknownElement(DDParser &p) {
    char *name = p.pos;
    while (p.pos < p.end && !isWhitespace(*p.pos) && *p.pos != '>') p.advance(1);
    std::string_view nameView(name, static_cast<size_t>(p.pos - name));
    char *nameEnd = p.pos;
    skipWhitespace(p);
    if (!p.at('>')) {
        DD_DEBUG("error: Failed to find > for start tag of unknown attrib\n");
        return false;
    }
    DD_DEBUG("Skipping unknown attribute (%.*s)\n", static_cast<int>(nameView.size()),
             nameView.data());
    if (nameEnd != p.pos) *nameEnd = '\0';
    p.advance(1);
    char *lt = findByte(p.pos, p.end, '<');
    if (lt == nullptr) {
        DD_DEBUG("didn't match the next '<' tag\n");
        return false;
    }
    char *cdataValue = nullptr;
    char *cdataEnd = nullptr;
    char *closeLt = lt;
    if (!findContentEnd(p, lt, &cdataValue, &cdataEnd, &closeLt)) return false;
    return parseClosingTag(p, closeLt, nameView, cdataValue == nullptr);
}

// The recognised field the cursor's element name begins with, in index order; -1 when none.
int32_t matchField(const DDParser &p) {
    for (int32_t index = 0; index < E_QXA_DDField_count; ++index) {
        if (p.startsWith(GetStringE_QXA_DDField_t(index))) return index;
    }
    return -1;
}

bool parseElements(DDParser &p) {
    while (true) {
        skipWhitespace(p);
        if (!p.at('<')) {
            DD_DEBUG("Not seen </media> end tag\n");
            return false;
        }
        p.advance(1);
        skipWhitespace(p);
        if (p.startsWith("!--")) {
            if (!skipComment(p)) return false;
        } else if (p.at('?')) {
            if (!skipProcessingInstruction(p)) return false;
        } else if (p.at('/')) {
            DD_DEBUG("Found '</'\n");
            if (!p.startsWith("/media")) {
                DD_DEBUG("Unknown close tag\n");
                return false;
            }
            p.advance(6);
            skipWhitespace(p);
            if (!p.at('>')) {
                DD_DEBUG("Unknown close tag\n");
                return false;
            }
            DD_DEBUG("Found '</media'\n");
            DD_DEBUG("Found </media>\n");
            return true;
        } else {
            DD_DEBUG("about to process %.*s...\n",
                     static_cast<int>(p.remaining() < 4 ? p.remaining() : 4), p.pos);
            int32_t index = matchField(p);
            if (index >= 0) {
                DD_DEBUG("Found a match for %s\n", GetStringE_QXA_DDField_t(index));
                if (!parseField(p, index, GetStringE_QXA_DDField_t(index))) return false;
            } else if (!skipUnknownElement(p)) {
                return false;
            }
        }
    }
}

bool parseDownloadDescriptor(DDParser &p) {
    if (!findMediaElement(p)) {
        DD_DEBUG("error: failed to find the starting '<media..>'\n");
        return false;
    }
    skipWhitespace(p);
    if (!p.at('>')) {
        char *name = nullptr;
        char *value = nullptr;
        bool parsed = parseAttrib(p, &name, &value);
        if (!parsed || name == nullptr || strcmp(name, "xmlns") != 0 ||
            strcmp(value, OMADL_DD_NAMESPACE) != 0) {
            DD_DEBUG("incorrect attribs for media (%s=%s\n", name != nullptr ? name : "",
                     value != nullptr ? value : "");
            return false;
        }
        skipWhitespace(p);
        if (!p.at('>')) return false;
    }
    p.advance(1);
    return parseElements(p);
}

}  // namespace

extern "C" int32_t OMADL_parseDD(char *document, uint32_t length) {
    if (document == nullptr) return 0;
    // The document ends at its first NUL, which must stand at or before index length.
    char *nul = static_cast<char *>(memchr(document, '\0', length));
    if (nul == nullptr) {
        if (document[length] != '\0') {
            DD_DEBUG("error: xmlDoc is not NULL terminated\n");
            return 0;
        }
        nul = document + length;
    }
    DDParser p{document, nul};
    if (!parseXmlDeclaration(p)) {
        DD_DEBUG("error: parseXmlDeclaration failed\n");
        return 0;
    }
    if (!parseDownloadDescriptor(p)) {
        DD_DEBUG("error: parseDownloadDescriptor failed\n");
        return 0;
    }
    return 1;
}
