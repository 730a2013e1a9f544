/*
 * TNDS export and subtree comparison: builds the toolkit's TNDS tree record from a subtree for a
 * requesting principal (a node the principal may not Get stays in the record tree, marked
 * invisible, so that its children are still written), with the size estimate of its encoding;
 * and marks a received node list against the subtree it replaces.
 *
 * A record's Path is the URI of the node's parent; the root has no parent, and its record has no
 * Path, so "." exports too.
 */
#include <string.h>

#include "dm/sdk/source/engine/syncml/sml/sml_lib.h"
#include "dm/sdk/source/engine/tdm/tman/tman.h"
#include "dm/sdk/source/engine/tdm/tree/tree.h"
#include "dm/sdk/source/engine/tdm/tree/tree_debug.h"
#include "dm/sdk/source/pkg/util/text.h"
#include "dm/sdk/source/platform/qxa_pl.h"

namespace {

// Exports a subtree as linked TNDS records and compares a received node list with the tree. For
// the export, TREE_TNDS_getTndsTree makes the top record with buildRecord, then buildChildren
// repeats that for each descendant, all of them adding to one running size. The comparison
// relabels the caller's list in place: entries first count as new, those also found in the tree
// get their plain kind back, and nodes found only in the tree are appended as removed. Records and
// list entries made along the way pass to the caller, even after an error.
constexpr const char kDdfPublicId[] = "-//OMA//DTD-DM-DDF 1.2//EN";

bool isLeafNode(const TREE_Node *node) { return (node->flags & TREE_FLAG_LEAF) != 0; }

// A string PCDATA for the text; false without memory. size grows by the text's length + 2.
bool setText(SmlPcdata **slot, const char *text, uint32_t *size) {
    *slot = TG_smlString2Pcdata(text);
    // On failure size is left alone. On success "1.2", for example, adds 3 + 2 = 5.
    if (*slot == nullptr) return false;
    *size += static_cast<uint32_t>(strlen(text)) + 2;
    return true;
}

uint16_t buildRecord(const char *principal, TREE_Node *node, uint32_t *size, int8_t bits,
                     TndsMgmtNode *parentRecord, TndsMgmtNode **out) {
    *out = nullptr;
    auto *r = static_cast<TndsMgmtNode *>(TG_smlLibMalloc(sizeof(TndsMgmtNode)));
    if (r == nullptr) return QXA_ERR_NO_MEMORY;
    memset(r, 0, sizeof *r);
    r->parent = parentRecord;
    // Without a principal no record is visible; otherwise the Get check must return 0. An
    // invisible record is still filled in like the others.
    r->visible = principal != nullptr &&
                         TMAN_checkAcl(node, TREE_ACCESS_GET, TMAN_CHECK_NODE, principal) == 0
                     ? 1
                     : 0;
    bool ok = true;
    if (node->parent != nullptr) {
        char *path = TREE_getNodeFullPathDup(node->parent);
        ok = path != nullptr && setText(&r->path, path, size);
        QXA_PL_free(path);
    }
    ok = ok && setText(&r->nodeName, node->name, size);
    if (ok && (bits & TREE_TNDS_ACL) != 0) {
        const char *acl = TREE_findEffectiveAcl(node, 0);
        if (acl != nullptr) ok = setText(&r->acl, acl, size);
    }
    if (ok && (bits & TREE_TNDS_FORMAT) != 0) {
        // Interior nodes have no format field of their own and report "node"; a leaf without a
        // format gets no format element.
        const char *format = isLeafNode(node) ? node->u1.format : "node";
        if (format != nullptr) ok = setText(&r->format, format, size);
    }
    if (ok && (bits & TREE_TNDS_TYPE) != 0 && node->type != nullptr) {
        ok = setText(&r->type, node->type, size);
    }
    if (ok && (bits & TREE_TNDS_VALUE) != 0 && isLeafNode(node)) {
        uint32_t length = 0;
        // A first call without a buffer only asks for the length, so QXA_ERR_BUFFER_TOO_SMALL is
        // an expected answer here. A length of 0 leaves the record without a value.
        uint16_t read = TREE_getValue(node, 0, nullptr, 0, &length);
        if (read != 0 && read != QXA_ERR_BUFFER_TOO_SMALL) ok = false;
        if (ok && length > 0) {
            auto *bytes = static_cast<uint8_t *>(TG_smlLibMalloc(static_cast<size_t>(length) + 1));
            SmlPcdata *value = TG_smlAllocPcdata();
            uint32_t got = 0;
            read = bytes == nullptr || value == nullptr
                       ? QXA_ERR_NO_MEMORY
                       : TREE_getValue(node, 0, bytes, length, &got);
            // A second read of a different length is refused, so the record never carries a partly
            // filled value. The bytes are not yet attached to value, so the two are freed
            // separately.
            if (read != 0 || got != length) {
                TG_smlLibFree(bytes);
                TG_smlLibFree(value);
                ok = false;
            } else {
                // The extra byte allocated holds a terminator that is not counted in
                // value->length.
                bytes[length] = 0;
                value->contentType = SML_PCDATA_STRING;
                value->length = length;
                value->content = bytes;
                r->value = value;
                *size += length + 2;
            }
        }
    }
    if (!ok) {
        // Frees the record with whatever was attached to it so far. Each failure that ends here is
        // reported as QXA_ERR_NO_MEMORY, a failed value read included.
        TG_TNDS_freeMgmtNode(r);
        return QXA_ERR_NO_MEMORY;
    }
    *out = r;
    return 0;
}

// Builds the records of every child of node below record, in child order, depth first.
uint16_t buildChildren(const char *principal, TREE_Node *node, uint32_t *size, int8_t bits,
                       TndsMgmtNode *record) {
    if (isLeafNode(node)) return 0;
    TndsMgmtNode **link = &record->firstChild;
    for (TREE_Node *child = node->u1.firstChild; child != nullptr; child = child->next) {
        TndsMgmtNode *made = nullptr;
        uint16_t r = buildRecord(principal, child, size, bits, record, &made);
        if (r != 0) return r;
        *link = made;
        // The record is linked before its own children are built, so after a failure deeper down
        // everything made so far can still be reached from the top record.
        link = &made->next;
        r = buildChildren(principal, child, size, bits, made);
        if (r != 0) return r;
    }
    return 0;
}

uint16_t appendItem(TREE_List **tail, const char *path, uint32_t kind) {
    auto *item = static_cast<TREE_List *>(QXA_UTL_calloc(sizeof(TREE_List)));
    if (item == nullptr) return QXA_ERR_NO_MEMORY;
    item->path = QXA_UTL_strdup(path);
    if (item->path == nullptr) {
        QXA_PL_free(item);
        return QXA_ERR_NO_MEMORY;
    }
    // The item is linked only once it is complete, so a failure leaves the list unchanged. The
    // caller then moves its tail pointer on to the new item's next field.
    item->kind = kind;
    *tail = item;
    return 0;
}

// Collects the walk's results. tail starts out pointing at this object's own head, so a listing
// must not be copied or moved.
struct TreeListing {
    TREE_List *head = nullptr;
    TREE_List **tail = &head;
};

}  // namespace

extern "C" {

uint16_t TREE_TNDS_getTndsTree(const char *principal, TREE_Node *node, uint32_t *size,
                               int8_t listBits, TndsMgmtTree *tree) {
    if (node == nullptr || size == nullptr || tree == nullptr) return QXA_ERR_INVALID_ARG;
    *size = 0;
    tree->verDTD = TG_smlString2Pcdata("1.2");
    if (tree->verDTD == nullptr) return QXA_ERR_NO_MEMORY;
    *size += 3 + 2;
    TndsMgmtNode *top = nullptr;
    uint16_t r = buildRecord(principal, node, size, listBits, nullptr, &top);
    if (r != 0) return r;
    // Stored before the children are built: if that fails, the partial records remain in tree
    // along with verDTD, for the caller to release.
    tree->firstNode = top;
    // Any interior node, even one without children, adds the 26 characters of the public id plus 2
    // to the estimate. The id is only counted here, not stored in the tree.
    if (!isLeafNode(node)) {
        r = buildChildren(principal, node, size, listBits, top);
        *size += static_cast<uint32_t>(sizeof kDdfPublicId - 1) + 2;
    }
    return r;
}

uint16_t TREE_CompareListToTree(TREE_List *list, const char *uri) {
    if (list == nullptr || uri == nullptr) return QXA_ERR_INVALID_ARG;
    // Assumes at first that each received node is new. An entry of another kind ends the call,
    // with the entries before it already relabelled.
    for (TREE_List *item = list; item != nullptr; item = item->next) {
        if (item->kind == TREE_LIST_LEAF) {
            item->kind = TREE_LIST_NEW_LEAF;
        } else if (item->kind == TREE_LIST_INTERIOR) {
            item->kind = TREE_LIST_NEW_INTERIOR;
        } else {
            return QXA_ERR_NO_CONTEXT;
        }
    }
    TREE_DEBUG_LINE("generating list of nodes for path %s\n", uri);
    TREE_Node *top = TREE_findNode(uri);
    if (top == nullptr) {
        TREE_DEBUG_LINE("the path %s doesn't exists!\n", uri);
        // Nothing exists at uri, so there is nothing to compare and all entries rightly stay
        // marked as new.
        return 0;
    }
    TreeListing listing;
    uint16_t r = TREE_walkNode(
        top,
        [](TREE_Node *n, int32_t kind, void *context) -> uint16_t {
            auto *l = static_cast<TreeListing *>(context);
            char *path = TREE_getNodeFullPathDup(n);
            if (path == nullptr) return QXA_ERR_NO_MEMORY;
            TREE_DEBUG_LINE("walking node %s(%s)\n", n->name, path);
            const uint16_t a = appendItem(
                l->tail, path, kind == TREE_VISIT_LEAF ? TREE_LIST_LEAF : TREE_LIST_INTERIOR);
            QXA_PL_free(path);
            if (a == 0) l->tail = &(*l->tail)->next;
            return a;
        },
        &listing, 1, nullptr, nullptr);
    // Finds the end of the received list, where removed nodes are appended in the order of the
    // walk.
    TREE_List **tail = &list->next;
    while (*tail != nullptr) tail = &(*tail)->next;
    for (TREE_List *mine = listing.head; mine != nullptr && r == 0; mine = mine->next) {
        // The kind a received entry must still have to match: a leaf in the tree pairs only with
        // an entry marked as a new leaf.
        const uint32_t wanted =
            mine->kind == TREE_LIST_LEAF ? TREE_LIST_NEW_LEAF : TREE_LIST_NEW_INTERIOR;
        bool matched = false;
        for (TREE_List *in = list; in != nullptr && !matched; in = in->next) {
            if (in->kind > TREE_LIST_NEW_INTERIOR || strcmp(in->path, mine->path) != 0) continue;
            if (in->kind == wanted) {
                // Taking back the plain kind marks the node as present on both sides. If the list
                // holds the same path twice, only the first entry is changed, because the search
                // ends there.
                in->kind = mine->kind;
                TREE_DEBUG_LINE("masking out node %s\n", in->path);
                matched = true;
            } else {
                TREE_DEBUG_LINE(
                    "different types of nodes, when comparing node %s, source:%d, mask:%d\n",
                    in->path, static_cast<int>(in->kind), static_cast<int>(mine->kind));
            }
        }
        // Also reached if the path was received with the other kind. If "./A" is a leaf in the
        // tree and arrives as an interior node, the entry stays new and a removed "./A" is added.
        if (!matched) {
            TREE_DEBUG_LINE("node %s found only in mask, removing\n", mine->path);
            r = appendItem(tail, mine->path, TREE_LIST_REMOVED);
            if (r == 0) tail = &(*tail)->next;
        }
    }
    // The listing is scratch data and is freed on failure too; removed entries hold their own
    // copies of the paths.
    TREE_FreeList(listing.head);
    return r;
}

void TREE_FreeList(TREE_List *list) {
    while (list != nullptr) {
        // Read before the item is freed, since its next field is gone afterwards. A null list is
        // accepted and does nothing.
        TREE_List *next = list->next;
        QXA_PL_free(list->path);
        QXA_PL_free(list);
        list = next;
    }
}

}  // extern "C"
