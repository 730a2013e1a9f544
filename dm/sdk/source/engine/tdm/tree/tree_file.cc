/*
 * The tree file: the whole management tree as one "tdmtree" 1.02 document, its writer (exact
 * grammar and indentation), its reader, and the opening and closing of the file through the
 * platform storage or, when the application registered a cipher, through the tree-crypt hooks
 * (core/qxa_tree_crypt.h).
 *
 * Values keep every byte: the writer escapes '&', '<', '>' and NUL ("&#0;"), and the reader keeps
 * the decoded length, so a value holding NUL reads back whole. Escaped text never holds '<', and
 * the closing "</tdmtree>" with its line feed is handed to the write function as one piece, which
 * is how a cipher hook recognises the last chunk. Neither the writer nor the reader recurses: the
 * reader refuses nesting deeper than TREE_FILE_MAX_DEPTH.
 */
#include <stdio.h>
#include <string.h>

#include "dm/sdk/source/engine/core/qxa_core.h"
#include "dm/sdk/source/engine/core/qxa_tree_crypt.h"
#include "dm/sdk/source/engine/tdm/tdm_base64.h"
#include "dm/sdk/source/engine/tdm/tree/tree.h"
#include "dm/sdk/source/engine/tdm/tree/tree_debug.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/pkg/util/text.h"
#include "dm/sdk/source/platform/qxa_client_pl_storage.h"
#include "dm/sdk/source/platform/qxa_pl.h"

namespace {

// Saves the management tree to storage and rebuilds it from there. On the way out, TREE_write
// opens the storage, TREE_writeXml sends header, nodes and trailer through a Writer, and the close
// is told to commit only if the whole document was accepted. On the way in, TREE_read drops the
// old tree, then readDocument drives a Reader that pulls fixed-size chunks and yields one tag or
// text at a time, while readNodes attaches nodes as they are parsed. The parsing steps share
// Reader::tag: a step that meets a tag it cannot use leaves it there for its caller. Both
// directions stop at the first nonzero result.
constexpr int32_t kLog = E_QXA_COMPONENT_CORE_TREE;
constexpr uint32_t kChunkSize = 256;
constexpr uint32_t kFirstBufferSize = 1024;
constexpr uint32_t kMaxTagLength = 1024;
constexpr uint32_t kMaxEntityLength = 16;
// Bounds a Buffer's capacity. Doubling from 1024 reaches exactly 0x40000000, and the next step,
// 0x80000000, is refused, so the uint32_t capacity cannot wrap.
constexpr uint32_t kMaxTextLength = 0x40000000u;

constexpr const char kHeader[] = "<tdmtree><version>1.02</version>\n";
constexpr const char kTrailer[] = "</tdmtree>\n";

bool isLeafNode(const TREE_Node *node) { return (node->flags & TREE_FLAG_LEAF) != 0; }

/* ---- Writer ---------------------------------------------------------------------------------- */

struct Writer {
    TREE_WriteFunc write;
    void *storage;
    // Keeps the first error. Once it is nonzero, piece() drops whatever follows, so the emitting
    // code can run on without checking each call.
    uint16_t result;

    // The single way out to the write function. Empty pieces are filtered here, so a cipher hook
    // is not called with a zero-length chunk.
    void piece(const void *bytes, size_t length) {
        if (result != 0 || length == 0) return;
        result = write(storage, bytes, static_cast<uint32_t>(length));
    }
    void text(const char *t) { piece(t, strlen(t)); }
    // Sends the spaces in runs of at most ten, the length of kSpaces; 12 spaces go out as 10 and
    // then 2.
    void indent(uint32_t spaces) {
        static const char kSpaces[] = "          ";
        while (spaces > 0 && result == 0) {
            const uint32_t n = spaces < 10 ? spaces : 10;
            piece(kSpaces, n);
            spaces -= n;
        }
    }
    // Escaped runs and entities, each as one piece.
    void escaped(const uint8_t *bytes, size_t length) {
        // Start of the bytes not yet sent. For "a<b" the run "a" goes out at the '<', then "&lt;",
        // and run moves to index 2, so the tail sent after the loop is "b".
        size_t run = 0;
        for (size_t i = 0; i < length && result == 0; ++i) {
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
                case '\0':
                    entity = "&#0;";
                    break;
                default:
                    continue;
            }
            piece(bytes + run, i - run);
            text(entity);
            run = i + 1;
        }
        // Sends what follows the last entity, or the whole value if nothing needed escaping. After
        // an error inside the loop this call does nothing, because result is set.
        piece(bytes + run, length - run);
    }
    void element(uint32_t depth, const char *open, const uint8_t *bytes, size_t length,
                 const char *close) {
        // Parameters sit one level deeper than their node's own tag: at depth 1 the tag has 2
        // spaces and its parameters 4.
        indent(2 * (depth + 1));
        text(open);
        escaped(bytes, length);
        text(close);
    }
    void element(uint32_t depth, const char *open, const char *t, const char *close) {
        element(depth, open, reinterpret_cast<const uint8_t *>(t), strlen(t), close);
    }

    // Writes the opening tag and the parameters but no closing tag, so that writeSubtree can put
    // the children in between. nodeClose must follow with the same node and depth.
    void nodeOpen(const TREE_Node *node, uint32_t depth) {
        const bool leaf = isLeafNode(node);
        indent(2 * depth);
        text(leaf ? "<leaf>\n" : "<node>\n");
        element(depth, "<name>", node->name, "</name>\n");
        static const struct {
            uint32_t flag;
            const char *tag;
        } kFlags[] = {{TREE_FLAG_PERMANENT, "<permanent/>"}, {TREE_ACCESS_ADD, "<add/>"},
                      {TREE_ACCESS_COPY, "<copy/>"},         {TREE_ACCESS_DELETE, "<delete/>"},
                      {TREE_ACCESS_EXEC, "<exec/>"},         {TREE_ACCESS_GET, "<get/>"},
                      {TREE_ACCESS_REPLACE, "<replace/>"}};
        // All flags share one line: the indent is written before the first one set, and the line
        // feed only if there was one. A node with add and get yields "<add/><get/>" on a single
        // line.
        bool first = true;
        for (const auto &f : kFlags) {
            if ((node->flags & f.flag) == 0) continue;
            if (first) indent(2 * (depth + 1));
            first = false;
            text(f.tag);
        }
        if (!first) text("\n");
        if (node->acl != nullptr) element(depth, "<acl>", node->acl, "</acl>\n");
        if (node->type != nullptr) element(depth, "<type>", node->type, "</type>\n");
        if (!leaf) return;
        if (node->u1.format != nullptr) element(depth, "<format>", node->u1.format, "</format>\n");
        // A leaf flagged external, or one with a length of zero, gets no value element at all.
        // When read back, such a leaf has its value unset and a length of 0.
        if ((node->flags & TREE_FLAG_EXTERNAL) != 0 || node->u2.length == 0) return;
        if (node->u1.format != nullptr && strcmp(node->u1.format, "bin") == 0) {
            char *b64 = nullptr;
            uint32_t b64Length = 0;
            // Avoids encoding a value that could no longer be written, and keeps the earlier error
            // from being replaced by one from the encoder.
            if (result != 0) return;
            const uint16_t r = TDM_b64Encode(node->u3.value, node->u2.length, &b64, &b64Length);
            if (r != 0) {
                result = r;
                return;
            }
            indent(2 * (depth + 1));
            text("<value>");
            // The encoded text goes out unescaped, since the base64 alphabet holds none of the
            // characters that need an entity.
            piece(b64, b64Length);
            text("</value>\n");
            QXA_PL_free(b64);
        } else {
            element(depth, "<value>", node->u3.value, node->u2.length, "</value>\n");
        }
    }
    void nodeClose(const TREE_Node *node, uint32_t depth) {
        indent(2 * depth);
        text(isLeafNode(node) ? "</leaf>\n" : "</node>\n");
    }
};

// Returns node itself if it is persistent, otherwise the next persistent sibling, or null.
// Skipping a node skips its whole subtree, because writeSubtree reaches children only through
// their parent.
const TREE_Node *nextPersistent(const TREE_Node *node) {
    while (node != nullptr && node->dynamicMode != TDM_TREE_NODE_DYNAMIC_MODE_PERSISTENT) {
        node = node->next;
    }
    return node;
}

// Writes the subtree of top (always written itself) without recursion.
void writeSubtree(Writer &w, const TREE_Node *top) {
    const TREE_Node *node = top;
    uint32_t depth = 0;
    // True when node is met for the first time, false when the walk has climbed back to it after
    // its last child. For a root with leaves A and B the order is open root, open A, close A, open
    // B, close B, close root.
    bool entering = true;
    while (w.result == 0) {
        if (entering) {
            w.nodeOpen(node, depth);
            const TREE_Node *child =
                isLeafNode(node) ? nullptr : nextPersistent(node->u1.firstChild);
            if (child != nullptr) {
                node = child;
                ++depth;
                continue;
            }
        }
        w.nodeClose(node, depth);
        // This test must come before the sibling lookup, or the walk would leave the subtree and
        // go on to the siblings of top.
        if (node == top) return;
        const TREE_Node *sibling = nextPersistent(node->next);
        if (sibling != nullptr) {
            node = sibling;
            entering = true;
            continue;
        }
        // No sibling is left, so the parent is finished too. With entering false the next round
        // only closes it and does not write its opening or its children again.
        node = node->parent;
        --depth;
        entering = false;
    }
}

/* ---- Reader ---------------------------------------------------------------------------------- */

#define READER_LINE(...) TREE_DEBUG_LINE(__VA_ARGS__)

// A growing byte string that owns its memory. After a push the bytes are followed by a NUL that
// length does not count, so they serve as a C string unless they hold a NUL themselves.
struct Buffer {
    char *bytes = nullptr;
    uint32_t length = 0;
    uint32_t capacity = 0;

    ~Buffer() { release(); }
    void release() {
        QXA_PL_free(bytes);
        bytes = nullptr;
        length = capacity = 0;
    }
    // Room for one more byte and a terminator.
    bool push(char c) {
        // The test leaves space for the terminator: with a capacity of 1024, the byte that makes
        // length 1023 still fits, and the next one makes the buffer grow to 2048.
        if (length + 1 >= capacity) {
            const uint32_t grown = capacity == 0 ? kFirstBufferSize : capacity * 2;
            if (grown > kMaxTextLength) return false;
            auto *fresh = static_cast<char *>(QXA_PL_malloc(grown));
            if (fresh == nullptr) return false;
            // The old block is freed only after the copy, so a failed allocation leaves the
            // content and length unchanged.
            if (length > 0) memcpy(fresh, bytes, length);
            QXA_PL_free(bytes);
            bytes = fresh;
            capacity = grown;
        }
        bytes[length++] = c;
        bytes[length] = '\0';
        return true;
    }
    // Keeps the allocated block, so one Buffer can serve many tags or texts without allocating
    // each time.
    void clear() {
        length = 0;
        if (bytes != nullptr) bytes[0] = '\0';
    }
    const char *str() const { return bytes != nullptr ? bytes : ""; }
};

// Turns the chunked input into single bytes, tags and texts. The bytes of chunk from position up
// to fill are those fetched but not yet taken.
struct Reader {
    TREE_ReadFunc read;
    void *storage;
    uint8_t chunk[kChunkSize];
    uint32_t fill = 0;
    uint32_t position = 0;
    Buffer tag;

    // The next byte without taking it.
    uint16_t peek(uint8_t *byte) {
        // Fetches a new chunk only when the current one is used up, so tags and entities may
        // straddle chunk boundaries unnoticed by the callers.
        if (position >= fill) {
            uint32_t count = 0;
            const uint16_t r = read(storage, chunk, kChunkSize, &count);
            if (r != 0) {
                READER_LINE("readBuffer() Read error\n");
                return r;
            }
            // End of input is an error here, because the parser asks for a byte only while the
            // document still owes one; it stops right after the closing tag.
            if (count == 0) {
                READER_LINE("readBuffer() EOF\n");
                return QXA_ERR_INVALID_ARG;
            }
            fill = count > kChunkSize ? kChunkSize : count;
            position = 0;
        }
        *byte = chunk[position];
        return 0;
    }
    uint16_t next(uint8_t *byte) {
        const uint16_t r = peek(byte);
        if (r == 0) ++position;
        return r;
    }

    // Leaves the text between '<' and '>' in tag, without the brackets: "</name>" becomes "/name".
    // Whatever the previous tag was is lost, so callers must compare it before reading on.
    uint16_t readTag() {
        tag.clear();
        uint8_t b = 0;
        uint16_t r;
        // Skips bytes below '!', that is spaces, line feeds and other control characters, which
        // covers the writer's indentation between elements.
        do {
            r = next(&b);
            if (r != 0) return r;
        } while (b < '!');
        if (b != '<') {
            READER_LINE("readTag() Not start of tag\n");
            return QXA_ERR_INVALID_ARG;
        }
        for (;;) {
            r = next(&b);
            if (r != 0) return r;
            if (b == '>') return 0;
            if (tag.length >= kMaxTagLength) return QXA_ERR_INVALID_ARG;
            if (!tag.push(static_cast<char>(b))) return QXA_ERR_NO_MEMORY;
        }
    }

    // Text up to the next '<' with entities decoded; may hold NUL bytes (out->length counts them).
    uint16_t readText(Buffer *out) {
        out->clear();
        // The push followed by clear forces an allocation, so even an empty element ends with a
        // real, terminated block instead of a null pointer.
        if (!out->push('\0')) return QXA_ERR_NO_MEMORY;
        out->clear();
        for (;;) {
            uint8_t b = 0;
            uint16_t r = peek(&b);
            if (r != 0) return r;
            // The '<' is only peeked at, never taken, because readTag expects to find it as the
            // start of the closing tag.
            if (b == '<') return 0;
            ++position;
            if (b != '&') {
                if (!out->push(static_cast<char>(b))) return QXA_ERR_NO_MEMORY;
                continue;
            }
            char name[kMaxEntityLength + 1];
            uint32_t n = 0;
            for (;;) {
                r = next(&b);
                if (r != 0) return r;
                if (b == ';') break;
                // Limits the entity name to the 16 bytes that fit beside the terminator. A '<' is
                // refused as well, since it means the entity was never closed with ';'.
                if (n >= kMaxEntityLength || b == '<') {
                    name[n] = '\0';
                    READER_LINE("readString() Unknown escape sequence: &%s\n", name);
                    return QXA_ERR_INVALID_ARG;
                }
                name[n++] = static_cast<char>(b);
            }
            name[n] = '\0';
            // Stays at -1 for an unknown entity. Real results lie between 0 and 255, so a decoded
            // NUL is not mistaken for a failure.
            int decoded = -1;
            if (strcmp(name, "amp") == 0) {
                decoded = '&';
            } else if (strcmp(name, "lt") == 0) {
                decoded = '<';
            } else if (strcmp(name, "gt") == 0) {
                decoded = '>';
            } else if (name[0] == '#') {
                // Handles decimal and, after a lower-case 'x', hexadecimal references: "&#65;" and
                // "&#x41;" both give 'A', and "&#0;" gives the NUL the writer escaped.
                const bool hex = name[1] == 'x';
                const char *digits = name + (hex ? 2 : 1);
                uint32_t value = 0;
                // A reference without digits, such as "&#;" or "&#x;", is rejected.
                bool ok = digits[0] != '\0';
                for (const char *d = digits; *d != '\0' && ok; ++d) {
                    int v = -1;
                    if (*d >= '0' && *d <= '9')
                        v = *d - '0';
                    else if (hex && *d >= 'a' && *d <= 'f')
                        v = *d - 'a' + 10;
                    else if (hex && *d >= 'A' && *d <= 'F')
                        v = *d - 'A' + 10;
                    if (v < 0) ok = false;
                    value = value * (hex ? 16u : 10u) + static_cast<uint32_t>(v);
                }
                if (ok) decoded = static_cast<int>(value & 0xFF);
            }
            if (decoded < 0) {
                READER_LINE("readString() Unknown escape sequence: &%s\n", name);
                return QXA_ERR_INVALID_ARG;
            }
            if (!out->push(static_cast<char>(decoded))) return QXA_ERR_NO_MEMORY;
        }
    }

    // Reads decimal digits up to the next '<', which stays unread for readTag. An empty element
    // gives 0, while a space or a sign is an error.
    uint16_t readInteger(uint32_t *value) {
        *value = 0;
        for (;;) {
            uint8_t b = 0;
            const uint16_t r = peek(&b);
            if (r != 0) return r;
            if (b == '<') return 0;
            if (b < '0' || b > '9') {
                READER_LINE("readInteger() Not a digit\n");
                return QXA_ERR_INVALID_ARG;
            }
            ++position;
            *value = *value * 10u + static_cast<uint32_t>(b - '0');
        }
    }

    bool tagIs(const char *name) const { return strcmp(tag.str(), name) == 0; }
};

// An owned parameter text with its decoded length.
struct Param {
    char *bytes = nullptr;
    uint32_t length = 0;
    bool set = false;
    ~Param() { QXA_PL_free(bytes); }
    // Copies the text with its terminator and frees any earlier copy, so if an element is repeated
    // within a node the last one wins.
    bool take(const Buffer &from) {
        QXA_PL_free(bytes);
        bytes = static_cast<char *>(QXA_PL_malloc(static_cast<size_t>(from.length) + 1));
        if (bytes == nullptr) return false;
        if (from.length > 0) memcpy(bytes, from.bytes, from.length);
        bytes[from.length] = '\0';
        length = from.length;
        set = true;
        return true;
    }
    // Separates an absent element, which gives null, from an empty one, which gives "".
    const char *text() const { return set ? bytes : nullptr; }
};

struct Params {
    Param name, acl, title, type, format, value;
    uint32_t flags = 0;
};

// A flag tag: the name, optional spaces, then '/'.
bool flagTag(const char *tag, const char *name) {
    // Accepts both "add/" and "add /". A longer word such as "added/" fails, because the character
    // after the name is neither a space nor '/'.
    const size_t n = strlen(name);
    if (strncmp(tag, name, n) != 0) return false;
    const char *p = tag + n;
    while (*p == ' ') ++p;
    return p[0] == '/' && p[1] == '\0';
}

// Reads parameter elements; leaves the first other tag in r.tag.
uint16_t readParams(Reader &r, Params &p) {
    static const struct {
        const char *name;
        uint32_t flag;
    } kFlags[] = {{"permanent", TREE_FLAG_PERMANENT}, {"add", TREE_ACCESS_ADD},
                  {"copy", TREE_ACCESS_COPY},         {"delete", TREE_ACCESS_DELETE},
                  {"exec", TREE_ACCESS_EXEC},         {"get", TREE_ACCESS_GET},
                  {"replace", TREE_ACCESS_REPLACE}};
    Buffer text;
    for (;;) {
        uint16_t result = r.readTag();
        if (result != 0) return result;
        const char *tag = r.tag.str();
        // Each known element sets either target or integer, plus the closing tag it must end with.
        // The flag tags and unknown tags leave the round before these are used.
        Param *target = nullptr;
        bool integer = false;
        const char *end = nullptr;
        if (strcmp(tag, "name") == 0) {
            target = &p.name, end = "/name";
        } else if (strcmp(tag, "acl") == 0) {
            target = &p.acl, end = "/acl";
        } else if (strcmp(tag, "title") == 0) {
            target = &p.title, end = "/title";
        } else if (strcmp(tag, "type") == 0) {
            target = &p.type, end = "/type";
        } else if (strcmp(tag, "format") == 0) {
            target = &p.format, end = "/format";
        } else if (strcmp(tag, "value") == 0) {
            target = &p.value, end = "/value";
        } else if (strcmp(tag, "tstamp") == 0) {
            // The numbers in tstamp and verno are checked for syntax and then dropped; nothing
            // from them reaches the node.
            integer = true, end = "/tstamp";
        } else if (strcmp(tag, "verno") == 0) {
            integer = true, end = "/verno";
        } else {
            bool isFlag = false;
            for (const auto &f : kFlags) {
                if (flagTag(tag, f.name)) {
                    p.flags |= f.flag;
                    isFlag = true;
                    break;
                }
            }
            // A flag closes itself, so there is no text or closing tag to read.
            if (isFlag) continue;
            // Not an error at this point: the tag may be a child's opening or the end of the node,
            // which readNodes decides from r.tag.
            return 0;
        }
        if (integer) {
            uint32_t ignored = 0;
            result = r.readInteger(&ignored);
        } else {
            result = r.readText(&text);
            if (result == 0 && !target->take(text)) result = QXA_ERR_NO_MEMORY;
        }
        if (result != 0) return result;
        result = r.readTag();
        if (result != 0) return result;
        if (!r.tagIs(end)) {
            READER_LINE("readParams() <%s> missing\n", end);
            return QXA_ERR_INVALID_ARG;
        }
    }
}

// One open level of nesting: the interior node whose children are being read, and the slot where
// the next child is to be linked.
struct Frame {
    TREE_Node *parent;
    TREE_Node **link;
};

// Reads the node whose opening tag is in r.tag, attaching it at link under parent.
uint16_t readNodes(Reader &r, TREE_Node *parent, TREE_Node **link) {
    // An interior node at the deepest accepted level, TREE_FILE_MAX_DEPTH, still pushes a frame
    // for its children at index TREE_FILE_MAX_DEPTH + 1, hence the two extra entries.
    Frame stack[TREE_FILE_MAX_DEPTH + 2];
    uint32_t top = 0;
    stack[0] = {parent, link};
    for (;;) {
        // r.tag opens a node at depth top.
        const bool leaf = r.tagIs("leaf");
        if (!leaf && !r.tagIs("node")) {
            READER_LINE("readNode() Unexpected tag: %s\n", r.tag.str());
            return QXA_ERR_INVALID_ARG;
        }
        if (top > TREE_FILE_MAX_DEPTH) {
            READER_LINE("readNode() Nesting deeper than %u\n", TREE_FILE_MAX_DEPTH);
            return QXA_ERR_INVALID_ARG;
        }
        Params p;
        uint16_t result = readParams(r, p);
        if (result != 0) return result;
        Frame &f = stack[top];
        TREE_Node *made = nullptr;
        bool finished = false;
        if (leaf) {
            // A leaf takes no children, so the first tag after its parameters must be its end. The
            // strlen comparison refuses a name with a NUL inside, which would be cut short as a C
            // string.
            if (!p.name.set || p.name.length == 0 || !r.tagIs("/leaf") ||
                strlen(p.name.bytes) != p.name.length) {
                READER_LINE("readNode() Leaf name not set or </leaf> missing\n");
                return QXA_ERR_INVALID_ARG;
            }
            uint32_t length = p.value.length;
            // Decodes over the input, which works because base64 output is shorter than its text.
            // From here on length is the decoded size, while p.value.length remains that of the
            // text.
            if (p.value.set && p.format.set && strcmp(p.format.bytes, "bin") == 0) {
                result = TDM_b64Decode(p.value.bytes, p.value.length,
                                       reinterpret_cast<uint8_t *>(p.value.bytes), &length,
                                       p.value.length);
                if (result != 0) {
                    READER_LINE("readNode() Base64 decode failed\n");
                    return result;
                }
            }
            result = TREE_allocLeaf(p.name.bytes, p.acl.text(), p.title.text(), nullptr, nullptr,
                                    p.type.text(), p.format.text(),
                                    reinterpret_cast<const uint8_t *>(p.value.bytes), length,
                                    p.flags, f.parent, &made, f.link);
            if (result != 0) {
                READER_LINE("readNode() TREE_allocLeaf failed\n");
                return result;
            }
            // The next node at this level goes behind the one just made, which keeps siblings in
            // document order.
            f.link = &made->next;
            finished = true;
        } else {
            if (!p.name.set || p.name.length == 0 || p.format.set || p.value.set ||
                strlen(p.name.bytes) != p.name.length) {
                READER_LINE("readNode() Node name not set or format or value set\n");
                return QXA_ERR_INVALID_ARG;
            }
            result = TREE_allocInterior(p.name.bytes, p.acl.text(), p.title.text(), nullptr,
                                        nullptr, p.type.text(), p.flags, f.parent, &made, f.link);
            if (result != 0) {
                READER_LINE("readNode() TREE_allocInterior failed\n");
                return result;
            }
            // Must be set before descending: by the time the children have been read, made belongs
            // to an earlier round and only the frame still knows where the next sibling goes.
            f.link = &made->next;
            stack[++top] = {made, &made->u1.firstChild};
            // An interior without children: its end tag has already been read by readParams, so
            // the frame just pushed is taken off again. Otherwise r.tag holds the first child's
            // opening tag, and the outer loop continues with it.
            if (r.tagIs("/node")) {
                --top;
                finished = true;
            }
        }
        // After a finished node: close the interiors that end here, or start the next child.
        while (finished) {
            // The outermost node is complete. The following tag is deliberately left unread,
            // because readDocument reads and checks it.
            if (top == 0) return 0;
            result = r.readTag();
            if (result != 0) return result;
            if (!r.tagIs("/node")) break;
            --top;
        }
    }
}

// Checks the fixed frame of the document and picks the place where its single top node is
// attached. A failed read keeps its own code, while a wrong tag becomes QXA_ERR_INVALID_ARG. Nodes
// made before a later error are not removed here.
uint16_t readDocument(Reader &r) {
    TREE_Context *c = TREE_Context_get();
    if (c == nullptr) return QXA_ERR_NOT_HANDLED;
    uint16_t result = r.readTag();
    if (result != 0 || !r.tagIs("tdmtree")) {
        READER_LINE("TREE_readXml() <tdmtree> missing\n");
        return result != 0 ? result : QXA_ERR_INVALID_ARG;
    }
    result = r.readTag();
    if (result != 0 || !r.tagIs("version")) {
        READER_LINE("TREE_readXml() <version> missing\n");
        return result != 0 ? result : QXA_ERR_INVALID_ARG;
    }
    Buffer text;
    result = r.readText(&text);
    if (result != 0) return result;
    // The length check catches a version text with a NUL after "1.02", at which strcmp would stop.
    if (strcmp(text.str(), "1.02") != 0 || text.length != 4) {
        READER_LINE("TREE_readXml() Wrong version number: %s\n", text.str());
        return QXA_ERR_INVALID_ARG;
    }
    result = r.readTag();
    if (result != 0 || !r.tagIs("/version")) {
        READER_LINE("TREE_readXml() </version> missing\n");
        return result != 0 ? result : QXA_ERR_INVALID_ARG;
    }
    result = r.readTag();
    if (result != 0) return result;
    TREE_Node *parent = nullptr;
    TREE_Node **link = &c->root;
    // With a parent element the document is grafted below an existing interior node; without one
    // its top node becomes the root, which is allowed only while there is none.
    if (r.tagIs("parent")) {
        result = r.readText(&text);
        if (result != 0) return result;
        // A path with a NUL inside is treated as not found, not looked up by its shortened form.
        parent = strlen(text.str()) == text.length ? TREE_findNode(text.str()) : nullptr;
        if (parent == nullptr) {
            READER_LINE("TREE_readXml() Parent node missing: %s\n", text.str());
            return TREE_ERR_PARENT_MISSING;
        }
        if (isLeafNode(parent)) {
            READER_LINE("TREE_readXml() Parent is a leaf node: %s\n", text.str());
            return TREE_ERR_NOT_INTERIOR;
        }
        result = r.readTag();
        if (result != 0 || !r.tagIs("/parent")) {
            READER_LINE("TREE_readXml() </parent> missing\n");
            return result != 0 ? result : QXA_ERR_INVALID_ARG;
        }
        link = &parent->u1.firstChild;
        result = r.readTag();
        if (result != 0) return result;
    } else if (c->root != nullptr) {
        READER_LINE("TREE_readXml() No parent specified and root node already exists\n");
        return TREE_ERR_NODE_EXISTS;
    }
    result = readNodes(r, parent, link);
    if (result != 0) return result;
    result = r.readTag();
    if (result != 0 || !r.tagIs("/tdmtree")) {
        READER_LINE("TREE_readXml() </tdmtree> missing\n");
        return result != 0 ? result : QXA_ERR_INVALID_ARG;
    }
    return 0;
}

uint16_t plainRead(void *storage, void *buffer, uint32_t size, uint32_t *count) {
    return QXA_Client_PL_Storage_read(static_cast<QXA_Client_PL_Storage *>(storage), buffer, size,
                                      count);
}
uint16_t plainWrite(void *storage, const void *bytes, uint32_t length) {
    return QXA_Client_PL_Storage_write(static_cast<QXA_Client_PL_Storage *>(storage), bytes,
                                       length);
}
uint16_t cryptRead(void *storage, void *buffer, uint32_t size, uint32_t *count) {
    return QXA_Tree_Crypt_decryptBuffer(static_cast<QXA_Client_PL_Storage *>(storage),
                                        static_cast<uint8_t *>(buffer), size, count);
}
uint16_t cryptWrite(void *storage, const void *bytes, uint32_t length) {
    return QXA_Tree_Crypt_encryptBuffer(static_cast<QXA_Client_PL_Storage *>(storage),
                                        static_cast<const uint8_t *>(bytes), length);
}

}  // namespace

extern "C" {

// Both outputs are set even when the open fails, so callers must go by the return value. Whether a
// cipher is in use is decided at each open; a file written through the hooks must be read through
// them as well.
uint16_t TDM_TREE_storageOpenForRead(TREE_ReadFunc *reader, void **storage) {
    QXA_Client_PL_Storage *s = nullptr;
    const uint16_t r =
        QXA_Client_PL_Storage_open(&s, QXA_CLIENT_PL_STORAGE_TREE, QXA_CLIENT_PL_STORAGE_READ);
    *storage = s;
    *reader = QXA_Crypt_isInitialized() ? cryptRead : plainRead;
    return r;
}

uint16_t TDM_TREE_storageOpenForWrite(TREE_WriteFunc *writer, void **storage) {
    QXA_Client_PL_Storage *s = nullptr;
    const uint16_t r =
        QXA_Client_PL_Storage_open(&s, QXA_CLIENT_PL_STORAGE_TREE, QXA_CLIENT_PL_STORAGE_WRITE);
    *storage = s;
    *writer = QXA_Crypt_isInitialized() ? cryptWrite : plainWrite;
    return r;
}

uint16_t TDM_TREE_storageClose(void *storage, int32_t commit) {
    return QXA_Client_PL_Storage_close(static_cast<QXA_Client_PL_Storage *>(storage), commit != 0);
}

// Without a context or a root the document is just header and trailer. The trailer needs no error
// check of its own, since the Writer drops it after a failure.
uint16_t TREE_writeXml(TREE_WriteFunc writer, void *storage) {
    if (writer == nullptr) return QXA_ERR_INVALID_ARG;
    Writer w{writer, storage, 0};
    w.text(kHeader);
    TREE_Context *c = TREE_Context_get();
    if (c != nullptr && c->root != nullptr) writeSubtree(w, c->root);
    w.text(kTrailer);
    return w.result;
}

uint16_t TREE_readXml(TREE_ReadFunc reader, void *storage) {
    if (reader == nullptr) return QXA_ERR_INVALID_ARG;
    Reader r{};
    r.read = reader;
    r.storage = storage;
    return readDocument(r);
}

uint16_t TREE_write(void) {
    TREE_Context *c = TREE_Context_get();
    if (c == nullptr) return QXA_ERR_NOT_HANDLED;
    TREE_WriteFunc writer = nullptr;
    void *storage = nullptr;
    uint16_t result = TDM_TREE_storageOpenForWrite(&writer, &storage);
    if (result != 0) {
        QXA_LOG_WARNING(kLog, "%s.%u: Failed to open tree: error 0x%x\n",
                        QXA_UTL_Logger_shortPath(__FILE__), (unsigned)__LINE__, result);
        // The outcome of each attempt that has a context is kept there, whether the open, the
        // write or the close failed or all went well.
        c->lastWriteResult = result;
        return result;
    }
    result = TREE_writeXml(writer, storage);
    if (result != 0) {
        QXA_LOG_WARNING(kLog, "%s.%u: Failed to write tree: error 0x%x\n",
                        QXA_UTL_Logger_shortPath(__FILE__), (unsigned)__LINE__, result);
    }
    // Closed after a failed write too, but then without commit, so a half-written document is not
    // passed off as the new tree file.
    const uint16_t closed = TDM_TREE_storageClose(storage, result == 0 ? 1 : 0);
    if (closed != 0) {
        QXA_LOG_WARNING(kLog, "%s.%u: Failed to close tree: error 0x%x\n",
                        QXA_UTL_Logger_shortPath(__FILE__), (unsigned)__LINE__, closed);
    }
    // The write error, if there is one, takes precedence over the close error; a close that fails
    // after a good write still makes the whole save fail.
    if (result == 0) result = closed;
    c->lastWriteResult = result;
    return result;
}

uint16_t TREE_read(void) {
    TREE_Context *c = TREE_Context_get();
    if (c == nullptr) return QXA_ERR_NOT_HANDLED;
    // The old tree has to go first, because readDocument refuses a document without a parent
    // element while a root exists.
    TREE_term();
    TREE_ReadFunc reader = nullptr;
    void *storage = nullptr;
    uint16_t result = TDM_TREE_storageOpenForRead(&reader, &storage);
    if (result != 0) {
        QXA_LOG_WARNING(kLog, "%s.%u: Failed to open tree: error 0x%x\n",
                        QXA_UTL_Logger_shortPath(__FILE__), (unsigned)__LINE__, result);
        return result;
    }
    result = TREE_readXml(reader, storage);
    if (result != 0) {
        QXA_LOG_WARNING(kLog, "%s.%u: Failed to read tree: error 0x%x\n",
                        QXA_UTL_Logger_shortPath(__FILE__), (unsigned)__LINE__, result);
    }
    const uint16_t closed = TDM_TREE_storageClose(storage, 0);
    if (closed != 0) {
        QXA_LOG_WARNING(kLog, "%s.%u: Failed to close tree: error 0x%x\n",
                        QXA_UTL_Logger_shortPath(__FILE__), (unsigned)__LINE__, closed);
    }
    return result != 0 ? result : closed;
}

}  // extern "C"
