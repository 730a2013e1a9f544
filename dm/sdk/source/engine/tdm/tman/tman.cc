/*
 * The tree manager (tman.h): access checks, permanent-node rules, the commands with their missing
 * parents, creator ACLs, ACL pruning of a deleted account, callbacks and notifies, large objects.
 */
#include "dm/sdk/source/engine/tdm/tman/tman.h"

#include <stdio.h>
#include <string.h>

#include "dm/sdk/source/engine/core/config.h"
#include "dm/sdk/source/engine/tdm/sess/sess_status.h"
#include "dm/sdk/source/engine/tdm/tdm_control.h"
#include "dm/sdk/source/engine/tdm/tree/tree_debug.h"
#include "dm/sdk/source/pkg/util/text.h"
#include "dm/sdk/source/platform/qxa_pl.h"

namespace {

// The two values of the "dmversion" setting that TMAN_deleteNode accepts. Value 1 selects the
// fixed account root below with the leaf name "ServerId"; value 2 selects the version table's
// account root with "ServerID".
constexpr int32_t kDmVersion112 = 1;
constexpr int32_t kDmVersion12 = 2;
constexpr const char kAccountRoot112[] = "./SyncML/DMAcc";
// Used where the caller names no access of its own. addOne also compares the add callback's bits
// with it: bits equal to 127 leave the node's access as TREE_addNode stored it.
constexpr uint32_t kAllAccess = 127;

bool isLeafNode(const TREE_Node *node) { return (node->flags & TREE_FLAG_LEAF) != 0; }

// Maps one access type to the command name searched for in an ACL. A copy is checked as "Get",
// because an ACL has no separate word for it here. An access type without a case gives null, which
// TMAN_checkAcl turns into QXA_ERR_INVALID_ARG.
const char *commandOf(uint32_t accessType) {
    switch (accessType) {
        case TREE_ACCESS_ADD:
            return "Add";
        case TREE_ACCESS_COPY:
        case TREE_ACCESS_GET:
            return "Get";
        case TREE_ACCESS_DELETE:
            return "Delete";
        case TREE_ACCESS_EXEC:
            return "Exec";
        case TREE_ACCESS_REPLACE:
            return "Replace";
        default:
            return nullptr;
    }
}

// Number of segments of a URI below the root.
uint32_t depthOf(const char *uri) {
    // Counts one segment plus one per slash and takes the leading "./" off again. "./A/B" gives 1
    // + 2 - 1 = 2, the same as "A/B" with 1 + 1.
    uint32_t depth = 1;
    for (const char *p = uri; *p != '\0'; ++p) depth += *p == '/' ? 1 : 0;
    if (uri[0] == '.' && uri[1] == '/') --depth;
    return depth;
}

struct Principal {
    char text[TMAN_PRINCIPAL_SIZE];
};

// The length is checked before formatting because TMAN_programId cuts a text that does not fit,
// and a cut principal could equal another one in an ACL. A null identifier is accepted and gives
// the empty principal, which TMAN_checkAcl lets pass.
uint16_t principalOf(const char *applicationId, Principal *p) {
    if (applicationId != nullptr && strlen(applicationId) > TMAN_MAX_APPLICATION_ID) {
        return TREE_ERR_APPID_TOO_LONG;
    }
    TMAN_programId(p->text, applicationId);
    return 0;
}

// Calls the add callback registered on the parent, not on the new node. The context's currentNode
// names the new node just while the callback runs. The callback may change *access, which addOne
// then applies, and its return value replaces *result.
void runAddCallback(TREE_Node *parent, TREE_Node *node, const char *value, uint32_t length,
                    const char *format, const char *uri, uint32_t *access, uint16_t *result) {
    TREE_Context *c = TREE_Context_get();
    if (c != nullptr) c->currentNode = node;
    *result = parent->callbacks->addFunc(parent->callbacks->addContext,
                                         reinterpret_cast<const uint8_t *>(value), 0, length,
                                         length, format, uri, access, 0);
    if (c != nullptr) c->currentNode = nullptr;
}

// The access bits share the flags word with the leaf and permanent flags, so the TREE_ACCESS_ALL
// bits alone are exchanged. A leaf does not get the Add bit, since it cannot have children.
void setAccess(TREE_Node *node, uint32_t access) {
    const uint32_t mask = isLeafNode(node) ? (TREE_ACCESS_ALL & ~TREE_ACCESS_ADD) : TREE_ACCESS_ALL;
    node->flags = (node->flags & ~static_cast<uint32_t>(TREE_ACCESS_ALL)) | (access & mask);
}

// The work of an Add of one node under an existing parent. withExtras adds the value, the
// creator ACL and the add callback (a large-object Add has none of them).
uint16_t addOne(const char *principal, TREE_Node *parent, const char *uri, const char *name,
                const char *type, const char *format, const char *value, uint32_t length,
                bool isLeaf, uint32_t access, bool withExtras, TREE_Node **made) {
    *made = nullptr;
    // The right to add is checked before the name, so a principal without that right gets the
    // refusal and does not learn whether the child exists.
    uint16_t result = TMAN_checkAcl(parent, TREE_ACCESS_ADD, TMAN_CHECK_NODE, principal);
    if (result != 0) return result;
    if (TREE_findChildPtr(parent, name) != nullptr) return TREE_ERR_NODE_EXISTS;
    TREE_Node *node = nullptr;
    const uint32_t mask = isLeaf ? (TREE_ACCESS_ALL & ~TREE_ACCESS_ADD) : TREE_ACCESS_ALL;
    result = TREE_addNode(parent, name, isLeaf ? 1 : 0, static_cast<uint8_t>(access & mask), &node);
    // From here on the node is in the tree, so later steps must not return directly. They set
    // result and fall through to the removal at the end.
    if (result != 0) return result;
    // An interior node takes no Format property; a format passed for one is ignored, and the
    // callback is told "node" instead.
    if (isLeaf && format != nullptr) {
        result = TREE_setProperty(node, "Format", format, static_cast<uint32_t>(strlen(format)));
    }
    if (result == 0 && type != nullptr) {
        result = TREE_setProperty(node, "Type", type, static_cast<uint32_t>(strlen(type)));
    }
    if (result == 0 && withExtras) {
        if (isLeaf) {
            result =
                TREE_setValue(node, 0, reinterpret_cast<const uint8_t *>(value), length, length);
        } else {
            // Asks whether the creator would already hold Replace through the ACL in force at the
            // parent. With a grant the new node needs no ACL of its own; a refusal makes the
            // creator its owner through an explicit ACL.
            const uint16_t replace =
                TMAN_checkAcl(parent, TREE_ACCESS_REPLACE, TMAN_CHECK_ACL_ONLY, principal);
            if (replace == TREE_ERR_ACL_REFUSED) {
                const size_t n = strlen(principal);
                // The fixed text "Add=", "&Delete=" and "&Replace=" takes 4 + 8 + 9 = 21
                // characters, and the NUL makes 22, so 24 is enough. A principal of 10 characters
                // needs 52 bytes and gets 54.
                char *acl = static_cast<char *>(QXA_PL_malloc(3 * n + 24));
                if (acl == nullptr) {
                    result = QXA_ERR_NO_MEMORY;
                } else {
                    snprintf(acl, 3 * n + 24, "Add=%s&Delete=%s&Replace=%s", principal, principal,
                             principal);
                    result = TREE_setProperty(node, "ACL", acl, static_cast<uint32_t>(strlen(acl)));
                    QXA_PL_free(acl);
                }
            } else if (replace != 0) {
                // A result other than a grant or an ACL refusal is a real error and makes the
                // whole Add fail.
                result = replace;
            }
        }
    }
    // The callback comes last, so it runs with the value, properties and creator ACL already in
    // place. Its failure still undoes the Add.
    if (result == 0 && withExtras && parent->callbacks != nullptr &&
        parent->callbacks->addFunc != nullptr) {
        uint32_t bits = access;
        runAddCallback(parent, node, value, length,
                       isLeaf ? (format != nullptr ? format : "") : "node", uri, &bits, &result);
        // Stores the access that the callback left in bits; setAccess masks out Add again for a
        // leaf.
        if (result == 0 && bits != kAllAccess) setAccess(node, bits);
    }
    // Takes the half-made node out of the tree, so a failed addOne leaves no node behind and *made
    // stays null.
    if (result != 0) {
        (void)TREE_deleteNode(node);
        return result;
    }
    *made = node;
    return 0;
}

// The Add of the node at uri, creating its missing interior parents one by one, each with its own
// checks, creator ACL and callbacks (no recursion; the depth is bounded like the tree file's).
uint16_t addPath(const char *principal, const char *uri, const char *type, const char *format,
                 const char *value, uint32_t length, bool isLeaf, uint32_t access, bool withExtras,
                 TREE_Node **made) {
    *made = nullptr;
    // An empty principal is allowed but a null one is not. A null value is accepted when its
    // length is 0.
    if (principal == nullptr || uri == nullptr || uri[0] == '\0' ||
        (value == nullptr && length > 0)) {
        return QXA_ERR_INVALID_ARG;
    }
    if (strcmp(uri, ".") == 0) return TREE_ERR_NODE_EXISTS;
    if (TREE_Context_get() == nullptr) return QXA_ERR_NOT_HANDLED;
    const size_t total = strlen(uri);
    // A trailing slash or "//" would produce a segment with an empty name. The depth limit also
    // bounds the number of passes of the loop below.
    if (uri[total - 1] == '/' || strstr(uri, "//") != nullptr ||
        depthOf(uri) > TREE_FILE_MAX_DEPTH) {
        return QXA_ERR_INVALID_ARG;
    }
    if (TREE_findNode(".") == nullptr) return TREE_ERR_PARENT_MISSING;
    const char *remainder = nullptr;
    // Finds the existing ancestor to start from; remainder points into uri at the first segment
    // still to be made. The offset arithmetic in the loop depends on that.
    TREE_Node *parent = TREE_findParentNodeEx(uri, 0, &remainder);
    if (parent == nullptr || remainder == nullptr) return TREE_ERR_PARENT_MISSING;
    // Create each missing segment before the last as an interior node.
    const char *segment = remainder;
    // One pass makes one segment. When a later segment fails, the interior nodes made by earlier
    // passes stay in the tree; addOne removes just the node that failed.
    for (;;) {
        const char *slash = strchr(segment, '/');
        const size_t n = slash == nullptr ? strlen(segment) : static_cast<size_t>(slash - segment);
        char *name = QXA_UTL_strndup(segment, static_cast<uint32_t>(n));
        // The path up to and including this segment, for the callback. With uri "./A/B/C" and
        // "./A" present, segment starts at offset 4 with n = 1, so the first 5 characters "./A/B"
        // are copied.
        char *here = QXA_UTL_strndup(uri, static_cast<uint32_t>(segment - uri + n));
        if (name == nullptr || here == nullptr) {
            QXA_PL_free(name);
            QXA_PL_free(here);
            return QXA_ERR_NO_MEMORY;
        }
        TREE_Node *node = nullptr;
        uint16_t result;
        if (slash == nullptr) {
            result = addOne(principal, parent, here, name, type, format, value, length, isLeaf,
                            access, withExtras, &node);
        } else {
            // A missing parent gets its creator ACL and add callback even when the last node is a
            // large object that is added without them.
            result = addOne(principal, parent, here, name, type, nullptr, nullptr, 0, false,
                            kAllAccess, true, &node);
        }
        QXA_PL_free(name);
        QXA_PL_free(here);
        if (result != 0) return result;
        if (slash == nullptr) {
            *made = node;
            return 0;
        }
        // The next segment is checked against the node just made, so an ACL that addOne gave the
        // creator already counts there.
        parent = node;
        segment = slash + 1;
    }
}

// Checks a whole subtree before anything is removed, so a refusal deep inside leaves it complete.
// The top node needs both its Delete access bit and the ACL; the nodes below need the ACL alone. A
// permanent node anywhere in the subtree refuses the deletion.
uint16_t validateDeleteNode(const char *principal, TREE_Node *top) {
    uint16_t result = TMAN_checkAcl(top, TREE_ACCESS_DELETE, TMAN_CHECK_NODE, principal);
    if (result != 0) return result;
    // The callback is a plain function without captures, so the principal and the top node reach
    // it through the context pointer. The struct lives on this stack frame for the length of the
    // walk.
    struct Check {
        const char *principal;
        TREE_Node *top;
    } check{principal, top};
    return TREE_walkNode(
        top,
        [](TREE_Node *n, int32_t, void *context) -> uint16_t {
            auto *c = static_cast<Check *>(context);
            // The top node has already had the stricter check above; repeating it here would add
            // nothing.
            if (n != c->top) {
                const uint16_t r =
                    TMAN_checkAcl(n, TREE_ACCESS_DELETE, TMAN_CHECK_ACL_ONLY, c->principal);
                if (r != 0) return r;
            }
            if ((n->flags & TREE_FLAG_PERMANENT) != 0) return TREE_ERR_PERMANENT;
            if (n->security == 1) return QXA_ERR_NO_CONTEXT;
            return 0;
        },
        &check, 1, nullptr, nullptr);
}

// Removes a server's identifier from the ACLs stored in the tree, starting at the root. Nodes
// without an ACL text of their own are skipped. The walk's context is not const, so the identifier
// is cast, but the callback just reads it.
uint16_t pruneTree(const char *serverId) {
    return TREE_walkTreeOnce(
        ".",
        [](TREE_Node *n, int32_t, void *context) -> uint16_t {
            if (n->acl == nullptr || n->acl[0] == '\0') return 0;
            TMAN_DEBUG_LINE("pruneAcl: \"%s\"\n", n->acl);
            char *pruned = nullptr;
            // A node without a parent is the root, for which TMAN_pruneAclText keeps emptied
            // commands with "*" instead of dropping them.
            const uint16_t r = TMAN_pruneAclText(n->acl, static_cast<const char *>(context),
                                                 n->parent == nullptr, &pruned);
            // A null text with result 0 means that the identifier does not occur in this ACL, so
            // the property is not written.
            if (r != 0 || pruned == nullptr) return r;
            TMAN_DEBUG_LINE("pruneAcl: PRUNED to \"%s\"\n", pruned);
            // The pruned text can be empty, for example "Get=a" without "a" on a node below the
            // root. It is then stored with length 0.
            const uint16_t s =
                TREE_setProperty(n, "ACL", pruned, static_cast<uint32_t>(strlen(pruned)));
            QXA_PL_free(pruned);
            return s;
        },
        const_cast<char *>(serverId));
}

// Reads a leaf's whole value into a new terminated buffer (null for an empty one).
uint16_t readWhole(TREE_Node *node, char **out, uint32_t *outLength) {
    *out = nullptr;
    *outLength = 0;
    uint32_t length = 0;
    // The first call has no buffer and serves to learn the length, so the "buffer too small"
    // result is the expected answer and not a failure.
    uint16_t r = TREE_getValue(node, 0, nullptr, 0, &length);
    if (r != 0 && r != QXA_ERR_BUFFER_TOO_SMALL) return r;
    // An empty value is a success with a null buffer, so callers must test the pointer before they
    // use it as text.
    if (length == 0) return 0;
    char *buffer = static_cast<char *>(QXA_PL_malloc(static_cast<size_t>(length) + 1));
    if (buffer == nullptr) return QXA_ERR_NO_MEMORY;
    uint32_t got = 0;
    r = TREE_getValue(node, 0, reinterpret_cast<uint8_t *>(buffer), length, &got);
    if (r != 0) {
        QXA_PL_free(buffer);
        return r;
    }
    // The terminator goes after the bytes read, bounded by the allocated length. The value may
    // itself contain NUL bytes, which is why the length is returned as well.
    buffer[got < length ? got : length] = '\0';
    *out = buffer;
    *outLength = got < length ? got : length;
    return 0;
}

// Reports a replace that has been tried, also a failed one, with the result converted to a SyncML
// status. The tree-wide notify runs before the node's own callback, and a missing node still
// reaches the tree-wide one.
void notifyReplace(TREE_Node *node, const char *uri, uint32_t offset, const uint8_t *data,
                   uint32_t length, uint32_t totalSize, const char *format, const char *type,
                   uint16_t result, bool notifyTreeWide) {
    const uint16_t status = SESS_errorCodeToSyncML(result);
    TREE_Context *c = TREE_Context_get();
    if (notifyTreeWide && c != nullptr && c->replaceNotify != nullptr) {
        c->replaceNotify(uri, c->replaceNotifyContext, offset, data, length, totalSize, format,
                         type, 0, status);
    }
    if (node != nullptr && node->callbacks != nullptr && node->callbacks->replaceFunc != nullptr) {
        node->callbacks->replaceFunc(uri, node->callbacks->replaceContext, offset, data, length,
                                     totalSize, format, type, 0, status);
    }
}

// A null format stands for "chr", so null and "chr" count as equal and a permanent leaf accepts
// one for the other.
bool sameFormat(const char *a, const char *b) {
    if (a == nullptr) a = "chr";
    if (b == nullptr) b = "chr";
    return strcmp(a, b) == 0;
}

bool given(const char *text) { return text != nullptr && text[0] != '\0'; }

}  // namespace

extern "C" {

/* ---- Utilities ------------------------------------------------------------------------------- */

int32_t TMAN_aclGrants(const char *acl, const char *command, const char *principal) {
    // Reads an ACL of the form "Add=*&Get=a+b". For command "Get" and principal "b", the first
    // entry fails the name comparison, the second is split into "a" and "b", and the second name
    // grants the access.
    if (acl == nullptr || command == nullptr || principal == nullptr) return 0;
    const size_t commandLength = strlen(command);
    const size_t principalLength = strlen(principal);
    const char *entry = acl;
    while (*entry != '\0') {
        const char *entryEnd = strchr(entry, '&');
        if (entryEnd == nullptr) entryEnd = entry + strlen(entry);
        // The '=' must follow the command name directly, so a longer word that merely begins with
        // the command does not match.
        if (static_cast<size_t>(entryEnd - entry) > commandLength &&
            strncmp(entry, command, commandLength) == 0 && entry[commandLength] == '=') {
            const char *p = entry + commandLength + 1;
            // The end position is included so that an empty list is looked at once, with n = 0,
            // and matches nothing. After the last name, p lies beyond entryEnd and the loop stops.
            while (p <= entryEnd) {
                const char *q = p;
                while (q < entryEnd && *q != '+') ++q;
                const size_t n = static_cast<size_t>(q - p);
                // A lone "*" grants the command to everyone. Names must agree in length too, so
                // "srv1" is not granted by an entry for "srv10".
                if ((n == 1 && *p == '*') ||
                    (n == principalLength && n > 0 && strncmp(p, principal, n) == 0)) {
                    return 1;
                }
                p = q + 1;
            }
        }
        // After the last entry this points at the NUL, which ends the outer loop.
        entry = *entryEnd == '&' ? entryEnd + 1 : entryEnd;
    }
    return 0;
}

// Decides whether a principal may use one access type on a node. The node's access bit and its ACL
// fail with different results, and addOne relies on that: an ACL refusal alone makes it write a
// creator ACL.
uint16_t TMAN_checkAcl(const TREE_Node *node, uint32_t accessType, int32_t mode,
                       const char *principal) {
    if (principal == nullptr || node == nullptr) return TREE_ERR_ACL_REFUSED;
    // The empty principal, made from a null application identifier, passes before the access bits,
    // the ACL and even the access type are looked at.
    if (principal[0] == '\0') return 0;
    const char *command = commandOf(accessType);
    if (command == nullptr) return QXA_ERR_INVALID_ARG;
    // TMAN_CHECK_ACL_ONLY skips this test. It serves questions about the ACL itself, such as the
    // nodes below a deleted one.
    if (mode != TMAN_CHECK_ACL_ONLY && (node->flags & accessType) == 0)
        return QXA_ERR_OPERATION_REFUSED;
    // For an ACL change on an interior node, an ordinary Replace right on that node is sufficient,
    // and a result other than an ACL refusal is final. A leaf skips this step. The inner call uses
    // TMAN_CHECK_NODE, so the recursion is one level deep.
    if (mode == TMAN_CHECK_ACL_CHANGE && !isLeafNode(node)) {
        const uint16_t r = TMAN_checkAcl(node, accessType, TMAN_CHECK_NODE, principal);
        if (r != TREE_ERR_ACL_REFUSED) return r;
    }
    const char *acl = TREE_findEffectiveAcl(node, mode == TMAN_CHECK_ACL_CHANGE ? 1 : 0);
    // Without an ACL in force the access is refused, not granted.
    if (acl == nullptr) return TREE_ERR_ACL_REFUSED;
    return TMAN_aclGrants(acl, command, principal) ? 0 : TREE_ERR_ACL_REFUSED;
}

// Builds a copy of an ACL without one server. Removing "a" from "Add=*&Get=a+b&Replace=a" gives
// "Add=*&Get=b", and for the root "Add=*&Get=b&Replace=*". When nothing is removed, *out stays
// null with result 0; otherwise the caller frees *out with QXA_PL_free.
uint16_t TMAN_pruneAclText(const char *acl, const char *serverId, int32_t isRoot, char **out) {
    *out = nullptr;
    if (acl == nullptr || serverId == nullptr || serverId[0] == '\0') return 0;
    const size_t length = strlen(acl);
    const size_t idLength = strlen(serverId);
    // The kept entries joined by '&'; never longer than the text (the root's "*" replaces a
    // non-empty identifier).
    char *result = static_cast<char *>(QXA_PL_malloc(length + 2));
    if (result == nullptr) return QXA_ERR_NO_MEMORY;
    size_t at = 0;
    bool any = false;
    bool removed = false;
    const char *entry = acl;
    for (;;) {
        const char *entryEnd = strchr(entry, '&');
        if (entryEnd == nullptr) entryEnd = acl + length;
        // Leaves one byte free for the '&' when an entry was kept before. The entry is written
        // here first and counted afterwards, so the next one simply overwrites a dropped entry.
        char *text = result + at + (any ? 1 : 0);
        size_t e = 0;
        bool keep = true;
        if (entryEnd != entry) {
            const auto *equals = static_cast<const char *>(
                memchr(entry, '=', static_cast<size_t>(entryEnd - entry)));
            // An entry without '=' is malformed. The whole text is refused, so a partly understood
            // ACL is never stored.
            if (equals == nullptr) {
                QXA_PL_free(result);
                return QXA_ERR_FAILURE;
            }
            // The command and its '=' are copied unchanged: "Get=a" gives e = 4, and the names are
            // appended from there.
            e = static_cast<size_t>(equals - entry) + 1;
            memcpy(text, entry, e);
            const size_t listStart = e;
            bool kept = false;
            for (const char *p = equals + 1; p <= entryEnd;) {
                const char *q = p;
                while (q < entryEnd && *q != '+') ++q;
                const size_t n = static_cast<size_t>(q - p);
                // The identifier must match a whole name; a name that just starts with it stays.
                if (n == idLength && strncmp(p, serverId, n) == 0) {
                    removed = true;
                } else {
                    // The '+' is written before a name that follows a kept one, so removing the
                    // first or last name leaves no stray separator.
                    if (kept) text[e++] = '+';
                    memcpy(text + e, p, n);
                    e += n;
                    // An empty name counts as kept, since idLength is above 0. An entry such as
                    // "Get=" therefore survives and is not mistaken for one that lost its last
                    // server.
                    kept = true;
                }
                p = q + 1;
            }
            if (!kept) {
                // The list lost its last name. The root keeps the command and opens it to everyone
                // with "*"; on other nodes the entry goes.
                if (isRoot) {
                    text[listStart] = '*';
                    e = listStart + 1;
                } else {
                    keep = false;
                }
            }
        }
        // An empty entry (a run of '&') holds nothing to prune and is kept as it is.
        if (keep) {
            if (any) result[at++] = '&';
            at += e;
            any = true;
        }
        // Tested before stepping on, because the position after the NUL is outside the text. A
        // trailing '&' leads to one more pass with an empty entry.
        if (*entryEnd == '\0') break;
        entry = entryEnd + 1;
    }
    result[at] = '\0';
    if (!removed) {
        QXA_PL_free(result);
        return 0;
    }
    *out = result;
    return 0;
}

// Tells whether uri lies below prefix. With prefix "./SyncML/DMAcc", the uri "./SyncML/DMAcc/x"
// gives 1 and a null remainder, "./SyncML/DMAcc/x/ServerId" gives 1 and "ServerId", and the prefix
// itself gives 0. The remainder points into uri.
int32_t TMAN_checkPrefix(const char *uri, const char *prefix, const char **remainder) {
    if (remainder != nullptr) *remainder = nullptr;
    if (uri == nullptr || prefix == nullptr) return 0;
    // Dropping "./" on both sides lets "./A/B" and "A/B" match each other.
    if (uri[0] == '.' && uri[1] == '/') uri += 2;
    if (prefix[0] == '.' && prefix[1] == '/') prefix += 2;
    const size_t n = strlen(prefix);
    // The next test expects the slash in uri directly after the prefix, so a prefix that brings
    // its own is refused.
    if (n > 0 && prefix[n - 1] == '/') return 0;
    // Equal first n characters guarantee that uri[n] exists. Requiring a slash there keeps
    // "DMAccX" from matching "DMAcc", and a character must follow it.
    if (strncmp(uri, prefix, n) != 0 || uri[n] != '/' || uri[n + 1] == '\0') return 0;
    const char *child = uri + n + 1;
    const char *slash = strchr(child, '/');
    if (remainder != nullptr && slash != nullptr) *remainder = slash + 1;
    return 1;
}

// The result points into uri and is not a copy. "./A/B" gives "B", and a text without a slash is
// returned whole.
const char *TMAN_nodeName(const char *uri) {
    if (uri == nullptr) return nullptr;
    const char *slash = strrchr(uri, '/');
    return slash == nullptr ? uri : slash + 1;
}

// The buffer must have room for TMAN_PRINCIPAL_SIZE bytes, whatever the identifier's length. "abc"
// becomes "abc.localhost"; null becomes the empty principal.
void TMAN_programId(char *buffer, const char *applicationId) {
    if (buffer == nullptr) return;
    if (applicationId == nullptr) {
        buffer[0] = '\0';
        return;
    }
    snprintf(buffer, TMAN_PRINCIPAL_SIZE, "%s.localhost", applicationId);
}

// Counts ".localhost" with 10 characters and the NUL, so "abc" needs 3 + 11 = 14 bytes. The empty
// principal for null needs 1.
uint32_t TMAN_programIdSize(const char *applicationId) {
    return applicationId == nullptr ? 1 : static_cast<uint32_t>(strlen(applicationId)) + 11;
}

// A permanent node may be given the Format and Type it already has, but no others. Other
// properties pass here; TMAN_replaceProperty guards the name itself.
uint16_t TMAN_validateReplaceOnPermanentNode(const TREE_Node *node, const char *property,
                                             const char *newValue) {
    if (node == nullptr || property == nullptr) return QXA_ERR_INVALID_ARG;
    if ((node->flags & TREE_FLAG_PERMANENT) == 0) return 0;
    if (strcmp(property, "Format") == 0) {
        // The stored format is read for leaves alone; an interior node always counts as "node".
        const char *current = isLeafNode(node) ? node->u1.format : "node";
        return sameFormat(current, newValue) ? 0 : TREE_ERR_PERMANENT;
    }
    if (strcmp(property, "Type") == 0) {
        // A missing and an empty type are treated as the same, so setting an empty type on a
        // permanent node without one is no change.
        if (!given(node->type)) return given(newValue) ? TREE_ERR_PERMANENT : 0;
        return given(newValue) && strcmp(node->type, newValue) == 0 ? 0 : TREE_ERR_PERMANENT;
    }
    return 0;
}

uint16_t TMAN_init(void) { return TREE_init(); }
void TMAN_term(void) { TREE_term(); }

/* ---- Commands -------------------------------------------------------------------------------- */

uint16_t TMAN_getProperty(const char *principal, const char *uri, const char *property,
                          char *buffer, uint32_t size, uint32_t *length) {
    // The read commands share this order: a missing node is reported first, then the Get right is
    // checked, and the tree is read last.
    TREE_Node *node = TREE_findNode(uri);
    if (node == nullptr) return QXA_ERR_NODE_MISSING;
    const uint16_t r = TMAN_checkAcl(node, TREE_ACCESS_GET, TMAN_CHECK_NODE, principal);
    if (r != 0) return r;
    return TREE_getProperty(node, property, buffer, size, length);
}

uint16_t TMAN_getValue(const char *principal, const char *uri, char *buffer, uint32_t size,
                       uint32_t *length) {
    TREE_Node *node = TREE_findNode(uri);
    if (node == nullptr) return QXA_ERR_NODE_MISSING;
    const uint16_t r = TMAN_checkAcl(node, TREE_ACCESS_GET, TMAN_CHECK_NODE, principal);
    if (r != 0) return r;
    return TREE_getValue(node, 0, reinterpret_cast<uint8_t *>(buffer), size, length);
}

// The Get right is checked here for the top node. The principal is handed on together with the
// node to the function that builds the tree.
uint16_t TMAN_TNDS_getValue(const char *principal, const char *uri, uint32_t *size, int8_t listBits,
                            TndsMgmtTree *tree) {
    TREE_Node *node = TREE_findNode(uri);
    if (node == nullptr) return QXA_ERR_NODE_MISSING;
    const uint16_t r = TMAN_checkAcl(node, TREE_ACCESS_GET, TMAN_CHECK_NODE, principal);
    if (r != 0) return r;
    return TREE_TNDS_getTndsTree(principal, node, size, listBits, tree);
}

uint16_t TMAN_addNode(const char *principal, const char *uri, const char *type, const char *format,
                      const char *value, uint32_t length, int32_t isLeaf) {
    return TMAN_addNodeEx(principal, uri, type, format, value, length, isLeaf, kAllAccess);
}

uint16_t TMAN_addNodeEx(const char *principal, const char *uri, const char *type,
                        const char *format, const char *value, uint32_t length, int32_t isLeaf,
                        uint32_t access) {
    TREE_Node *made = nullptr;
    return addPath(principal, uri, type, format, value, length, isLeaf != 0, access, true, &made);
}

// A trial of an Add that changes nothing. With several parents missing, the check falls on the
// ancestor found in the tree, which is where the first new node would be attached.
uint16_t TMAN_validateAdd(const char *principal, const char *uri) {
    if (TREE_findNode(uri) != nullptr) return TREE_ERR_NODE_EXISTS;
    TREE_Node *deepest = TREE_findParentNode(uri, 0);
    if (deepest == nullptr) return TREE_ERR_PARENT_MISSING;
    return TMAN_checkAcl(deepest, TREE_ACCESS_ADD, TMAN_CHECK_NODE, principal);
}

uint16_t TMAN_validateDelete(const char *principal, const char *uri) {
    TREE_Node *node = TREE_findNode(uri);
    if (node == nullptr) return QXA_ERR_NODE_MISSING;
    // The root is never deleted, whatever its flags.
    if (node->parent == nullptr) return TREE_ERR_PERMANENT;
    return validateDeleteNode(principal, node);
}

// Deletes a node after the checks of TMAN_validateDelete. When the node is a DM account, its
// server is first removed from the ACLs in the tree, so that no rights remain for a server without
// an account.
uint16_t TMAN_deleteNode(const char *principal, const char *uri) {
    uint16_t result = TMAN_validateDelete(principal, uri);
    if (result != 0) return result;
    TREE_Node *node = TREE_findNode(uri);
    const int32_t version = QXA_Config_getEnum("dmversion");
    const char *root = nullptr;
    const char *idLeaf = nullptr;
    if (version == kDmVersion112) {
        root = kAccountRoot112;
        idLeaf = "ServerId";
    } else if (version == kDmVersion12) {
        root = TDM_Context_getAccRoot();
        idLeaf = "ServerID";
    } else {
        // With another "dmversion" value the account root is unknown, so the command fails for
        // whatever node was named, before anything has changed.
        return QXA_ERR_FAILURE;
    }
    const char *remainder = nullptr;
    // A null remainder means that the uri is a direct child of the account root, thus the account
    // itself. Deleting something inside an account takes the plain path below.
    if (root != nullptr && TMAN_checkPrefix(uri, root, &remainder) == 1 && remainder == nullptr) {
        TMAN_DEBUG_LINE("TMAN_deleteNode is about to delete a DM account\n");
        // An account without this leaf, or with an interior node of that name, is deleted without
        // pruning.
        TREE_Node **idLink = TREE_findChildPtr(node, idLeaf);
        if (idLink != nullptr && isLeafNode(*idLink)) {
            char *serverId = nullptr;
            uint32_t idLength = 0;
            // The identifier must be read and used before the deletion, because its leaf is part
            // of the subtree that disappears.
            result = readWhole(*idLink, &serverId, &idLength);
            if (result != 0) return result;
            // An empty identifier arrives as null, and one with a NUL byte inside is shorter as
            // text than its length. Neither can be compared with ACL names, so pruning is skipped.
            if (serverId != nullptr && strlen(serverId) == idLength) result = pruneTree(serverId);
            QXA_PL_free(serverId);
            if (result != 0) return result;
        }
    }
    return TREE_deleteNode(node);
}

// Replaces one property. The rules for Name and for the root's ACL come first, then the ACL check,
// then the rule for permanent nodes, and the first failure decides the result.
uint16_t TMAN_replaceProperty(const char *principal, const char *uri, const char *property,
                              const char *value, uint32_t length) {
    if (property == nullptr || (value == nullptr && length > 0)) return QXA_ERR_INVALID_ARG;
    TREE_Node *node = TREE_findNode(uri);
    if (node == nullptr) return QXA_ERR_NODE_MISSING;
    int32_t mode = TMAN_CHECK_NODE;
    char *text = nullptr;
    if (value != nullptr) {
        // The value comes with a length and need not end in NUL, while the checks below use string
        // functions. The copy serves those checks; the tree receives the original bytes and
        // length.
        text = QXA_UTL_strndup(value, length);
        if (text == nullptr) return QXA_ERR_NO_MEMORY;
    }
    uint16_t result = 0;
    if (strcmp(property, "Name") == 0) {
        // The root counts as permanent here whatever its flags are, which also ensures that the
        // next branch has a parent to search.
        if ((node->flags & TREE_FLAG_PERMANENT) != 0 || node->parent == nullptr) {
            result = TREE_ERR_PERMANENT;
        } else if (text != nullptr && TREE_findChildPtr(node->parent, text) != nullptr) {
            TMAN_DEBUG_LINE("TMAN_replaceProperty() New NAME already exists\n");
            result = TREE_ERR_NODE_EXISTS;
        }
    } else if (strcmp(property, "ACL") == 0) {
        if (node->parent == nullptr) {
            // The root ACL must contain "Add=*", which has 5 characters, so a text of up to 4 or a
            // null one cannot qualify.
            if (text == nullptr || strlen(text) <= 4) {
                TMAN_DEBUG_LINE("TMAN_replaceProperty() New root ACL too short\n");
                result = QXA_ERR_OPERATION_REFUSED;
            } else if (strstr(text, "Add=*") == nullptr) {
                TMAN_DEBUG_LINE("TMAN_replaceProperty() New root ACL does not contain Add=*\n");
                result = QXA_ERR_OPERATION_REFUSED;
            }
        }
        // Changing an ACL has its own right check, which treats leaves and interior nodes
        // differently in TMAN_checkAcl.
        mode = TMAN_CHECK_ACL_CHANGE;
    }
    if (result == 0) result = TMAN_checkAcl(node, TREE_ACCESS_REPLACE, mode, principal);
    if (result == 0) result = TMAN_validateReplaceOnPermanentNode(node, property, text);
    if (result == 0) result = TREE_setProperty(node, property, value, length);
    QXA_PL_free(text);
    return result;
}

// Runs the checks of a value replacement without changing anything. TMAN_replaceValue calls it
// first, so both give the same verdict.
uint16_t TMAN_validateReplaceValue(const char *principal, const char *uri, const char *type,
                                   const char *format) {
    TREE_Node *node = TREE_findNode(uri);
    if (node == nullptr) return QXA_ERR_NODE_MISSING;
    if (!isLeafNode(node)) return TREE_ERR_NOT_LEAF;
    uint16_t r = TMAN_checkAcl(node, TREE_ACCESS_REPLACE, TMAN_CHECK_NODE, principal);
    if (r == 0) r = TMAN_validateReplaceOnPermanentNode(node, "Format", format);
    if (r == 0) r = TMAN_validateReplaceOnPermanentNode(node, "Type", type);
    return r;
}

// Replaces a leaf's value and, when given, its Format and Type. Failures after the argument check
// run on to the end instead of returning, because the notify must report them too, even for a
// missing node.
uint16_t TMAN_replaceValue(const char *principal, const char *uri, const char *type,
                           const char *format, const char *value, uint32_t length) {
    if (value == nullptr && length > 0) return QXA_ERR_INVALID_ARG;
    TREE_Node *node = TREE_findNode(uri);
    uint16_t result = node == nullptr ? QXA_ERR_NODE_MISSING : 0;
    if (result == 0) result = TMAN_validateReplaceValue(principal, uri, type, format);
    if (result == 0) {
        char *savedFormat = nullptr;
        char *savedType = nullptr;
        bool saved = true;
        // Copies the old strings before the properties are overwritten. If a copy fails, saved
        // becomes false, so the restore step cannot replace intact strings with a null pointer.
        if ((node->u1.format != nullptr &&
             (savedFormat = QXA_UTL_strdup(node->u1.format)) == nullptr) ||
            (node->type != nullptr && (savedType = QXA_UTL_strdup(node->type)) == nullptr)) {
            result = QXA_ERR_NO_MEMORY;
            saved = false;
        }
        // A null or empty format keeps the stored one; the same holds for the type.
        if (result == 0 && given(format)) {
            result =
                TREE_setProperty(node, "Format", format, static_cast<uint32_t>(strlen(format)));
        }
        if (result == 0 && given(type)) {
            result = TREE_setProperty(node, "Type", type, static_cast<uint32_t>(strlen(type)));
        }
        if (result == 0) {
            result =
                TREE_setValue(node, 0, reinterpret_cast<const uint8_t *>(value), length, length);
        }
        // Ownership of the copies moves to the node in place of its current strings. A null copy
        // correctly restores a property that was not set before.
        if (result != 0 && saved) {
            // Put the previous Format and Type back.
            QXA_PL_free(node->u1.format);
            QXA_PL_free(node->type);
            node->u1.format = savedFormat;
            node->type = savedType;
            // Without this the two frees below would release strings that now belong to the node.
            savedFormat = savedType = nullptr;
        }
        QXA_PL_free(savedFormat);
        QXA_PL_free(savedType);
    }
    // Passes the format and type as the caller gave them, so they may be null even though the node
    // has stored ones. The whole value counts as one piece: offset 0, and total size equal to
    // length.
    notifyReplace(node, uri, 0, reinterpret_cast<const uint8_t *>(value), length, length, format,
                  type, result, true);
    return result;
}

// Changes the bytes and leaves Format and Type alone, so the rule for permanent nodes has nothing
// to check. Unlike TMAN_replaceValue, it makes no notify call here.
uint16_t TMAN_setValueOnly(const char *principal, const char *uri, const char *value,
                           uint32_t length) {
    if (value == nullptr && length > 0) return QXA_ERR_INVALID_ARG;
    TREE_Node *node = TREE_findNode(uri);
    if (node == nullptr) return QXA_ERR_NODE_MISSING;
    if (!isLeafNode(node)) return TREE_ERR_NOT_LEAF;
    const uint16_t r = TMAN_checkAcl(node, TREE_ACCESS_REPLACE, TMAN_CHECK_NODE, principal);
    if (r != 0) return r;
    return TREE_setValue(node, 0, reinterpret_cast<const uint8_t *>(value), length, length);
}

// Copies value, Format and Type of a leaf to another leaf, which is created when missing. Rights
// on the source and on an existing target are checked before anything is changed; for a new
// target, addPath makes the checks.
uint16_t TMAN_copyLeaf(const char *principal, const char *targetUri, const char *sourceUri) {
    TREE_Node *source = TREE_findNode(sourceUri);
    if (source == nullptr) return QXA_ERR_NODE_MISSING;
    TREE_Node *target = TREE_findNode(targetUri);
    if (!isLeafNode(source) || (target != nullptr && !isLeafNode(target))) return TREE_ERR_NOT_LEAF;
    // This needs the Copy access bit on the source node, while its ACL is asked for "Get".
    uint16_t r = TMAN_checkAcl(source, TREE_ACCESS_COPY, TMAN_CHECK_NODE, principal);
    if (r != 0) return r;
    if (target != nullptr) {
        r = TMAN_checkAcl(target, TREE_ACCESS_REPLACE, TMAN_CHECK_NODE, principal);
        if (r == 0) r = TMAN_validateReplaceOnPermanentNode(target, "Format", source->u1.format);
        if (r == 0) r = TMAN_validateReplaceOnPermanentNode(target, "Type", source->type);
        if (r != 0) return r;
    }
    char *value = nullptr;
    uint32_t length = 0;
    // The value is read completely before the target is touched, so a failed read leaves the
    // target as it was.
    r = readWhole(source, &value, &length);
    if (r != 0) return r;
    if (target != nullptr) {
        const char *f = source->u1.format;
        const char *t = source->type;
        // A source without a Format passes null with length 0, so the target does not silently
        // keep its old one. The Type below works the same way.
        r = TREE_setProperty(target, "Format", f,
                             f == nullptr ? 0 : static_cast<uint32_t>(strlen(f)));
        if (r == 0) {
            r = TREE_setProperty(target, "Type", t,
                                 t == nullptr ? 0 : static_cast<uint32_t>(strlen(t)));
        }
    } else {
        // The new leaf is made empty and filled afterwards, so the parent's add callback sees a
        // value of length 0.
        r = addPath(principal, targetUri, source->type, source->u1.format, nullptr, 0, true,
                    kAllAccess, true, &target);
    }
    if (r == 0) {
        r = TREE_setValue(target, 0, reinterpret_cast<const uint8_t *>(value), length, length);
    }
    // Clears the copy before its memory is given back, so the value does not linger in the heap.
    // The pointer is null for an empty source.
    if (value != nullptr) memset(value, 0, length);
    QXA_PL_free(value);
    return r;
}

uint16_t TMAN_execNode(const char *principal, const char *uri, const uint8_t *data, uint32_t size,
                       const char *correlator) {
    TREE_Node *node = TREE_findNode(uri);
    if (node == nullptr) return QXA_ERR_NODE_MISSING;
    const uint16_t r = TMAN_checkAcl(node, TREE_ACCESS_EXEC, TMAN_CHECK_NODE, principal);
    if (r != 0) return r;
    return TREE_execNode(node, data, size, correlator);
}

// Begins a large-object Add. The leaf is made at once but without value, creator ACL or add
// callback; its data follows through TMAN_loStoreData.
uint16_t TMAN_loAddStart(const char *principal, const char *uri, const char *type,
                         const char *format, uint32_t totalSize) {
    TREE_Node *node = nullptr;
    uint16_t r = addPath(principal, uri, type, format, nullptr, 0, true, kAllAccess, false, &node);
    if (r != 0) return r;
    r = TREE_loPrepare(node, type, format, totalSize);
    // Removes the leaf that could not be prepared. Parents made on the way stay.
    if (r != 0) (void)TREE_deleteNode(node);
    return r;
}

// Undoes a begun Add by deleting the leaf itself. The parent test protects the root, and a node
// that is already gone is not an error.
uint16_t TMAN_loAddAbort(const char *uri) {
    TREE_Node *node = TREE_findNode(uri);
    if (node != nullptr && node->parent != nullptr) (void)TREE_deleteNode(node);
    return 0;
}

// Begins a large-object Replace on an existing node. The Replace right is checked here once, since
// the later pieces carry no principal.
uint16_t TMAN_loReplaceStart(const char *principal, const char *uri, const char *type,
                             const char *format, uint32_t totalSize) {
    TREE_Node *node = TREE_findNode(uri);
    if (node == nullptr) return QXA_ERR_NODE_MISSING;
    const uint16_t r = TMAN_checkAcl(node, TREE_ACCESS_REPLACE, TMAN_CHECK_NODE, principal);
    if (r != 0) return r;
    return TREE_loPrepare(node, type, format, totalSize);
}

// Unlike an aborted Add, the node stays in the tree; the tree is just told to give up the
// transfer.
uint16_t TMAN_loReplaceAbort(const char *uri) {
    TREE_Node *node = TREE_findNode(uri);
    if (node != nullptr) TREE_loAbort(node);
    return 0;
}

// Stores one piece and reports it with its offset and the total size, also when storing failed. A
// piece of an Add reaches the node's own replace callback but not the tree-wide notify, which is
// kept for Replace commands.
uint16_t TMAN_loStoreData(const char *uri, uint32_t offset, const uint8_t *data, uint32_t length,
                          uint32_t totalSize, const char *format, const char *type,
                          int32_t commandKind) {
    TREE_Node *node = TREE_findNode(uri);
    if (node == nullptr) return QXA_ERR_NODE_MISSING;
    const uint16_t r = TREE_loStore(node, offset, data, length, totalSize);
    notifyReplace(node, uri, offset, data, length, totalSize, format, type, r,
                  commandKind == TMAN_CMD_REPLACE);
    return r;
}

// Finds the leaf below uri by name and value, then writes its path to the caller's buffer. It
// takes no principal, so no ACL is consulted.
uint16_t TMAN_findValue(const char *uri, const char *name, const char *value, uint32_t valueLength,
                        char *path, uint32_t size, uint32_t *pathLength) {
    TREE_Node *leaf = nullptr;
    const uint16_t r = TREE_findLeafByValue(uri, name, reinterpret_cast<const uint8_t *>(value),
                                            valueLength, &leaf);
    if (r != 0) return r;
    return TREE_getPath(leaf, path, size, pathLength);
}

/* ---- Application forms ----------------------------------------------------------------------- */

#define TMAN_WITH_PRINCIPAL(id, call)                       \
    Principal principal;                                    \
    const uint16_t converted = principalOf(id, &principal); \
    if (converted != 0) return converted;                   \
    return call

uint16_t TMAN_TDM_getProperty(const char *applicationId, const char *uri, const char *property,
                              char *buffer, uint32_t size, uint32_t *length) {
    // The macro declares local variables and ends in a return, so it must be the last statement
    // and can stand once per function. The call is evaluated after the conversion, while the
    // principal is still on the stack.
    TMAN_WITH_PRINCIPAL(applicationId,
                        TMAN_getProperty(principal.text, uri, property, buffer, size, length));
}

uint16_t TMAN_TDM_getValue(const char *applicationId, const char *uri, char *buffer, uint32_t size,
                           uint32_t *length) {
    TMAN_WITH_PRINCIPAL(applicationId, TMAN_getValue(principal.text, uri, buffer, size, length));
}

// An interior node has neither format nor value, so both are passed as null with length 0.
uint16_t TMAN_TDM_addInterior(const char *applicationId, const char *uri, const char *type) {
    TMAN_WITH_PRINCIPAL(applicationId,
                        TMAN_addNode(principal.text, uri, type, nullptr, nullptr, 0, 0));
}

uint16_t TMAN_TDM_addLeaf(const char *applicationId, const char *uri, const char *type,
                          const char *format, const char *value, uint32_t length) {
    TMAN_WITH_PRINCIPAL(applicationId,
                        TMAN_addNode(principal.text, uri, type, format, value, length, 1));
}

// Like TMAN_TDM_addLeaf, but the caller chooses the access bits. Add is masked out for a leaf in
// any case.
uint16_t TMAN_TDM_addLeafEx(const char *applicationId, const char *uri, const char *type,
                            const char *format, const char *value, uint32_t length,
                            uint32_t access) {
    TMAN_WITH_PRINCIPAL(
        applicationId, TMAN_addNodeEx(principal.text, uri, type, format, value, length, 1, access));
}

uint16_t TMAN_TDM_deleteNode(const char *applicationId, const char *uri) {
    TMAN_WITH_PRINCIPAL(applicationId, TMAN_deleteNode(principal.text, uri));
}

uint16_t TMAN_TDM_replaceProperty(const char *applicationId, const char *uri, const char *property,
                                  const char *value, uint32_t length) {
    TMAN_WITH_PRINCIPAL(applicationId,
                        TMAN_replaceProperty(principal.text, uri, property, value, length));
}

uint16_t TMAN_TDM_replaceValue(const char *applicationId, const char *uri, const char *type,
                               const char *format, const char *value, uint32_t length) {
    TMAN_WITH_PRINCIPAL(applicationId,
                        TMAN_replaceValue(principal.text, uri, type, format, value, length));
}

uint16_t TMAN_TDM_copyLeaf(const char *applicationId, const char *targetUri,
                           const char *sourceUri) {
    TMAN_WITH_PRINCIPAL(applicationId, TMAN_copyLeaf(principal.text, targetUri, sourceUri));
}

uint16_t TMAN_TDM_execNode(const char *applicationId, const char *uri, const uint8_t *data,
                           uint32_t size) {
    // Applications have no correlator to pass on, so the node is executed with null.
    TMAN_WITH_PRINCIPAL(applicationId, TMAN_execNode(principal.text, uri, data, size, nullptr));
}

}  // extern "C"
