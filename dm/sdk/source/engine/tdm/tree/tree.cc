/*
 * The management tree's nodes: context and mutex, URI lookup, creation and removal, properties,
 * value windows, ACL lookup, iterative walks, dynamic modes, node callbacks, Exec and large
 * objects. The tree file is tree_file.cc, the TNDS export tree_tnds.cc; the access rules are the
 * tree manager's (tman/tman.cc).
 */
#include "dm/sdk/source/engine/tdm/tree/tree.h"

#include <stdio.h>
#include <string.h>

#include "dm/sdk/source/engine/tdm/tdm_debug.h"
#include "dm/sdk/source/engine/tdm/tree/tree_debug.h"
#include "dm/sdk/source/pkg/util/context.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/pkg/util/text.h"
#include "dm/sdk/source/platform/qxa_pl.h"

namespace {

constexpr int32_t kLog = E_QXA_COMPONENT_CORE_TREE;

// A tree mutex destroyed while its destroying thread still held it: closed at its last leave.
QXA_UTL_Mutex *g_detachedMutex = nullptr;

// This flag decides how u1 is read: as the format text in a leaf, as the head of the child list
// otherwise. Test it before touching u1, or a text pointer would be followed as a node.
bool isLeafNode(const TREE_Node *node) { return (node->flags & TREE_FLAG_LEAF) != 0; }
// In an external leaf u2 and u3 hold the callback context and the read callback; in a stored leaf
// they hold the length and the value buffer. Code that frees or copies u3.value has to test this
// first.
bool isExternal(const TREE_Node *node) { return (node->flags & TREE_FLAG_EXTERNAL) != 0; }

// True when the segment [text, text + length) equals the node's name exactly.
bool nameIs(const TREE_Node *node, const char *text, size_t length) {
    // The length check keeps prefixes apart: segment "Dev" equals the first three bytes of a node
    // "DevInfo", but name[3] is 'I', so it does not match. name[length] is read only after length
    // bytes matched, so the read stays inside the name.
    return strncmp(node->name, text, length) == 0 && node->name[length] == '\0';
}

// A leaf gives null rather than an error, so a URI that tries to pass through a leaf simply
// resolves to nothing.
TREE_Node *childNamed(const TREE_Node *parent, const char *text, size_t length) {
    if (parent == nullptr || isLeafNode(parent)) return nullptr;
    for (TREE_Node *c = parent->u1.firstChild; c != nullptr; c = c->next) {
        if (nameIs(c, text, length)) return c;
    }
    return nullptr;
}

// The URI without its "./" prefix; null for ".", null or empty URIs.
const char *uriBody(const char *uri) {
    // The result points into the caller's text. "./A/B" and "A/B" give the same body, so the
    // prefix is optional in lookups. Callers compare with "." themselves, because it has no slash
    // after the dot and is not stripped here.
    if (uri == nullptr || uri[0] == '\0') return nullptr;
    if (uri[0] == '.' && uri[1] == '/') return uri + 2;
    return uri;
}

// Records which node a callback is running for, so that TREE_TDM_getExternalNodeURIDup can answer
// from inside it. Callers set it just before the callback and clear it with null right after,
// since the node may be freed later.
void setCurrent(TREE_Node *node) {
    TREE_Context *c = TREE_Context_get();
    if (c != nullptr) c->currentNode = node;
}

// Frees one node's own fields; its children are already gone.
void freeOne(TREE_Node *node) {
    // Works on half-built nodes too, because newNode starts from zeroed memory and the allocation
    // functions call this when a later step fails.
    QXA_PL_free(node->name);
    QXA_PL_free(node->acl);
    QXA_PL_free(node->callbacks);
    QXA_PL_free(node->type);
    // In an interior node u1 is the child list, which TREE_freeNode has emptied by now, so there
    // is nothing of u1 to free.
    if (isLeafNode(node)) {
        QXA_PL_free(node->u1.format);
        // An external leaf keeps a function pointer in u3, which must not be wiped or freed as
        // memory.
        if (!isExternal(node) && node->u3.value != nullptr) {
            // While a large object is arriving, u2.length is still 0 and loTotal holds the buffer
            // size; once it is complete, loTotal is 0 and u2.length counts. The larger of the two
            // covers both states: 0 and 4096 give 4096.
            const uint32_t held = node->u2.length > node->loTotal ? node->u2.length : node->loTotal;
            memset(node->u3.value, 0, held);
            QXA_PL_free(node->u3.value);
        }
    }
    QXA_PL_free(node);
}

// Returns 0 in every case so that the walk in TREE_freeNode reaches the remaining nodes. A node
// whose URI cannot be built for lack of memory is passed over without its callback. The URI is
// freed after the call, so a callback that wants to keep it has to copy it.
uint16_t runDeleteCallback(TREE_Node *node, int32_t, void *) {
    if (node->callbacks == nullptr || node->callbacks->deleteFunc == nullptr) return 0;
    char *uri = TREE_getNodeFullPathDup(node);
    if (uri == nullptr) return 0;
    setCurrent(node);
    node->callbacks->deleteFunc(node->callbacks->deleteContext, uri);
    setCurrent(nullptr);
    QXA_PL_free(uri);
    return 0;
}

// Copies a property text the way getProperty does.
uint16_t copyText(const char *text, char *buffer, uint32_t size, uint32_t *length) {
    // A missing text reads as an empty property: length 0 and success, not an error.
    if (text == nullptr) {
        if (length != nullptr) *length = 0;
        return 0;
    }
    const uint32_t n = static_cast<uint32_t>(strlen(text));
    // The full length is reported before the size check, so a caller can ask with size 0, allocate
    // and call again. Nothing is copied when the buffer is too small, and no terminator is written
    // when it fits: "node" needs size 4 and sets length 4.
    if (length != nullptr) *length = n;
    if (buffer == nullptr || size < n) return n == 0 ? 0 : QXA_ERR_BUFFER_TOO_SMALL;
    memcpy(buffer, text, n);
    return 0;
}

// Copies length bytes into a new terminated string; null (and ok) for null or length 0.
bool dupBytes(const char *value, uint32_t length, char **out) {
    *out = nullptr;
    // TREE_setProperty relies on this: an empty value becomes a null field, which for an ACL means
    // that the node inherits again.
    if (value == nullptr || length == 0) return true;
    // The sum is made in size_t so that a length near the 32-bit limit does not wrap to a tiny
    // allocation where size_t is wider. The extra byte is for the terminator, as properties arrive
    // as counted bytes but are kept as C strings.
    char *copy = static_cast<char *>(QXA_PL_malloc(static_cast<size_t>(length) + 1));
    if (copy == nullptr) return false;
    memcpy(copy, value, length);
    copy[length] = '\0';
    *out = copy;
    return true;
}

// The window rules of value reads: copies min(size, total - offset) bytes of whole from offset.
uint16_t copyWindow(const uint8_t *whole, uint32_t total, uint32_t offset, uint8_t *buffer,
                    uint32_t size, uint32_t *length) {
    // The length reported is that of the whole value, not of the copied part. With total 10 and
    // offset 4, size 3 copies bytes 4 to 6 and returns the too-small error, while size 6 copies
    // bytes 4 to 9 and returns 0.
    if (length != nullptr) *length = total;
    // Reading at or past the end succeeds with nothing copied, so a caller reading in steps can
    // stop there without an error.
    if (offset >= total) return 0;
    const uint32_t rest = total - offset;
    const uint32_t n = size < rest ? size : rest;
    // The guard matters for length queries, which come with a null buffer and size 0.
    if (n > 0) memcpy(buffer, whole + offset, n);
    return n < rest ? QXA_ERR_BUFFER_TOO_SMALL : 0;
}

// Null stands for both an empty name and lack of memory. The callers reject empty names first, so
// they can report null as out of memory.
TREE_Node *newNode(const char *name, uint32_t flags) {
    if (name == nullptr || name[0] == '\0') return nullptr;
    auto *node = static_cast<TREE_Node *>(QXA_UTL_calloc(sizeof(TREE_Node)));
    if (node == nullptr) return nullptr;
    node->name = QXA_UTL_strdup(name);
    if (node->name == nullptr) {
        QXA_PL_free(node);
        return nullptr;
    }
    node->flags = flags;
    return node;
}

// The return value tells a failed copy from an absent text: a null source is a success that leaves
// *out null.
bool dupOptional(const char *text, char **out) {
    *out = nullptr;
    if (text == nullptr) return true;
    *out = QXA_UTL_strdup(text);
    return *out != nullptr;
}

}  // namespace

extern "C" {

/* ---- Context, mutex, neighbour contexts ------------------------------------------------------ */

uint16_t TREE_Context_create(void) {
    return QXA_UTL_Context_create(TREE_CONTEXT_SLOT, sizeof(TREE_Context));
}

void TREE_Context_destroy(void) {
    TREE_Context *c = TREE_Context_get();
    if (c == nullptr) return;
    // The tree has to go first, because its root is reached through the context; with the slot
    // destroyed, the nodes could no longer be found and freed.
    TREE_term();
    QXA_UTL_Context_destroy(TREE_CONTEXT_SLOT);
}

TREE_Context *TREE_Context_get(void) {
    return static_cast<TREE_Context *>(QXA_UTL_Context_get(TREE_CONTEXT_SLOT));
}

// Null means that there is no context or that its mutex was not created or is already detached.
QXA_UTL_Mutex *TREE_Context_getMutex(void) {
    TREE_Context *c = TREE_Context_get();
    return c == nullptr ? nullptr : c->mutex;
}

void TREE_Context_setMutex(QXA_UTL_Mutex *mutex) {
    TREE_Context *c = TREE_Context_get();
    if (c != nullptr) c->mutex = mutex;
}

uint16_t TREE_Mutex_create(void) {
    TREE_Context *c = TREE_Context_get();
    if (c == nullptr) return QXA_ERR_NOT_HANDLED;
    // A second call keeps the existing mutex, so threads that hold or wait for it are not left
    // with a different one.
    if (c->mutex != nullptr) return 0;
    c->mutex = QXA_UTL_Mutex_create();
    return c->mutex == nullptr ? QXA_ERR_NO_MEMORY : 0;
}

void TREE_Mutex_destroy(void) {
    TREE_Context *c = TREE_Context_get();
    if (c == nullptr || c->mutex == nullptr) return;
    // Closed only once released: no new caller finds it, a holder on another thread is waited
    // for, and when this thread itself holds it (a trigger run that stops the engine) the close
    // waits for its last TREE_Mutex_leave.
    QXA_UTL_Mutex *mutex = c->mutex;
    c->mutex = nullptr;
    QXA_UTL_Mutex_lock(mutex);
    // The count includes the lock just taken. If this thread did not hold the mutex before, it is
    // 1 and the mutex can be closed below. Inside a trigger run it is 2 or more: the unlock brings
    // it back to the run's own hold, and TREE_Mutex_leave closes it when that reaches 0.
    const bool heldBefore = mutex->count > 1;
    QXA_UTL_Mutex_unlock(mutex);
    if (heldBefore) {
        g_detachedMutex = mutex;
        return;
    }
    QXA_UTL_Mutex_close(mutex);
}

// Takes the pointer that TREE_Mutex_getLocked returned instead of asking the context again: the
// context may have dropped its mutex in the meantime, and the hold on the old one still has to be
// released.
void TREE_Mutex_leave(QXA_UTL_Mutex *mutex) {
    if (mutex == nullptr) return;
    QXA_UTL_Mutex_unlock(mutex);
    if (mutex == g_detachedMutex && mutex->count == 0) {
        g_detachedMutex = nullptr;
        QXA_UTL_Mutex_close(mutex);
    }
}

QXA_UTL_Mutex *TREE_Mutex_get(void) { return TREE_Context_getMutex(); }

// Returns null without locking when there is no mutex. Pair each call with TREE_Mutex_leave on the
// returned pointer; that function accepts null, so the caller needs no test of its own.
QXA_UTL_Mutex *TREE_Mutex_getLocked(void) {
    QXA_UTL_Mutex *mutex = TREE_Context_getMutex();
    if (mutex != nullptr) QXA_UTL_Mutex_lock(mutex);
    return mutex;
}

uint16_t TREE_init(void) { return 0; }

void TREE_term(void) {
    TREE_Context *c = TREE_Context_get();
    if (c == nullptr || c->root == nullptr) return;
    // Tearing the tree down is not a deletion by command, so the nodes' delete callbacks are not
    // run.
    TREE_freeNode(c->root, 0);
    // Clearing the root makes a second call do nothing and lets lookups return null instead of a
    // freed node.
    c->root = nullptr;
}

// Used here for its size alone, to reserve the slot; TRG_Context_get hands the memory out untyped.
struct TRG_ContextRecord {
    void *words[8];
};

uint16_t TRG_Context_create(void) {
    return QXA_UTL_Context_create(TRG_CONTEXT_SLOT, sizeof(TRG_ContextRecord));
}
void TRG_Context_destroy(void) { QXA_UTL_Context_destroy(TRG_CONTEXT_SLOT); }
void *TRG_Context_get(void) { return QXA_UTL_Context_get(TRG_CONTEXT_SLOT); }

/* ---- Lookup and paths ------------------------------------------------------------------------ */

TREE_Node *TREE_findNode(const char *uri) {
    // Descends from the root one segment at a time. For "./A/B" the body is "A/B": "A" is looked
    // up under the root, then "B" under A, and the missing slash ends the loop. The node still
    // belongs to the tree, so the pointer is good only until that node is deleted.
    TREE_Context *c = TREE_Context_get();
    if (c == nullptr || uri == nullptr) return nullptr;
    if (strcmp(uri, ".") == 0) return c->root;
    const char *body = uriBody(uri);
    TREE_Node *node = c->root;
    if (body != nullptr) {
        const char *p = body;
        while (node != nullptr) {
            const char *slash = strchr(p, '/');
            const size_t n = slash == nullptr ? strlen(p) : static_cast<size_t>(slash - p);
            // An empty segment matches nothing, so "A//B" and "A/" both fail instead of being read
            // as "A/B" and "A".
            node = n == 0 ? nullptr : childNamed(node, p, n);
            if (slash == nullptr) break;
            p = slash + 1;
        }
    } else {
        node = nullptr;
    }
    if (node == nullptr) TREE_DEBUG_LINE("Warning: Could not find node:\t%s.\n", uri);
    return node;
}

int32_t TDM_TREE_findNode(const char *uri) {
    return uri != nullptr && TREE_findNode(uri) != nullptr ? 1 : 0;
}

TREE_Node *TREE_findParentNodeEx(const char *uri, int32_t strict, const char **remainder) {
    // The remainder points into the caller's URI, so it lives only as long as that text. It is set
    // to null first, which covers every failing path.
    if (remainder != nullptr) *remainder = nullptr;
    TREE_Context *c = TREE_Context_get();
    const char *body = uriBody(uri);
    if (c == nullptr || body == nullptr || strcmp(uri, ".") == 0) return nullptr;
    TREE_Node *node = c->root;
    const char *p = body;
    while (node != nullptr) {
        const char *slash = strchr(p, '/');
        if (slash == nullptr) {
            // p is the last segment: node is its parent.
            if (remainder != nullptr) *remainder = p;
            // The last segment is not looked up, so the parent is returned whether or not the
            // target exists. The parent may itself be a leaf; code that wants to add below it has
            // to check that, as TREE_addNode does.
            return node;
        }
        TREE_Node *child = childNamed(node, p, static_cast<size_t>(slash - p));
        if (child == nullptr) {
            // With only A present, "./A/B/C" gives null when strict. Otherwise it gives A with the
            // remainder "B/C", which tells the caller which nodes are still to be made. With A/B
            // present, both forms return B with the remainder "C".
            if (strict) return nullptr;
            if (remainder != nullptr) *remainder = p;
            return node;
        }
        node = child;
        p = slash + 1;
    }
    return nullptr;
}

TREE_Node *TREE_findParentNode(const char *uri, int32_t strict) {
    return TREE_findParentNodeEx(uri, strict, nullptr);
}

// Returns the address of the pointer that leads to the child, either the parent's firstChild or
// the previous sibling's next. TREE_unlinkNext can then remove a first, middle or last child in
// the same way. Any change to the list makes the address stale.
TREE_Node **TREE_findChildPtr(TREE_Node *parent, const char *name) {
    if (parent == nullptr || isLeafNode(parent) || name == nullptr) return nullptr;
    TREE_Node **link = &parent->u1.firstChild;
    while (*link != nullptr) {
        if (strcmp((*link)->name, name) == 0) return link;
        link = &(*link)->next;
    }
    return nullptr;
}

// Takes the node out of the list but neither frees it nor changes its own next and parent. Keep a
// pointer to the node before the call, because *link names its successor afterwards.
void TREE_unlinkNext(TREE_Node **link) {
    if (link != nullptr && *link != nullptr) *link = (*link)->next;
}

// Works in two passes over the parent links: the first adds up the size, the second fills the text
// from its end, since the links lead upwards. The caller frees the result with QXA_PL_free.
char *TREE_getNodeFullPathDup(const TREE_Node *node) {
    if (node == nullptr) return nullptr;
    size_t total = 0;
    for (const TREE_Node *n = node; n != nullptr; n = n->parent) {
        // Each ancestor adds one byte for the slash after it. With a root named ".", leaf B under
        // A takes 1 + 2 + 2 = 5 bytes: "./A/B".
        total += strlen(n->name) + (n == node ? 0 : 1);
    }
    char *path = static_cast<char *>(QXA_PL_malloc(total + 1));
    if (path == nullptr) return nullptr;
    path[total] = '\0';
    size_t end = total;
    for (const TREE_Node *n = node; n != nullptr; n = n->parent) {
        const size_t len = strlen(n->name);
        end -= len;
        memcpy(path + end, n->name, len);
        // The topmost node gets no slash before it, so end arrives at exactly 0 there.
        if (n->parent != nullptr) path[--end] = '/';
    }
    return path;
}

uint16_t TREE_getPath(const TREE_Node *node, char *buffer, uint32_t size, uint32_t *length) {
    char *path = TREE_getNodeFullPathDup(node);
    // The path is null for two reasons, and the node tells them apart: a null node is the caller's
    // mistake, anything else is lack of memory.
    if (path == nullptr) return node == nullptr ? QXA_ERR_INVALID_ARG : QXA_ERR_NO_MEMORY;
    const uint32_t n = static_cast<uint32_t>(strlen(path));
    if (length != nullptr) *length = n;
    // Unlike a property read, a short buffer still gets the start of the path, together with the
    // error and the full length. No terminator is written.
    const uint32_t copied = size < n ? size : n;
    if (buffer != nullptr && copied > 0) memcpy(buffer, path, copied);
    QXA_PL_free(path);
    return size < n ? QXA_ERR_BUFFER_TOO_SMALL : 0;
}

// The state of one search, handed through the walk's single context pointer. scratch has room for
// exactly length bytes, which is enough to compare, since a longer value cannot match.
struct LeafSearch {
    const char *name;
    const uint8_t *value;
    uint32_t length;
    uint8_t *scratch;
    TREE_Node *found;
};

uint16_t TREE_findLeafByValue(const char *uri, const char *name, const uint8_t *value,
                              uint32_t length, TREE_Node **node) {
    if (node != nullptr) *node = nullptr;
    if (name == nullptr || node == nullptr || (value == nullptr && length > 0)) {
        return QXA_ERR_INVALID_ARG;
    }
    TREE_Node *top = TREE_findNode(uri);
    if (top == nullptr || isLeafNode(top)) return QXA_ERR_NODE_MISSING;
    LeafSearch search{name, value, length, nullptr, nullptr};
    // One byte is requested for an empty value, so that null can be taken as lack of memory.
    search.scratch = static_cast<uint8_t *>(QXA_PL_malloc(length == 0 ? 1 : length));
    if (search.scratch == nullptr) return QXA_ERR_NO_MEMORY;
    uint16_t result = TREE_walkNode(
        top,
        [](TREE_Node *n, int32_t kind, void *context) -> uint16_t {
            auto *s = static_cast<LeafSearch *>(context);
            if (kind != TREE_VISIT_LEAF || strcmp(n->name, s->name) != 0) return 0;
            uint32_t got = 0;
            const uint16_t r = TREE_getValue(n, 0, s->scratch, s->length, &got);
            // These two answers mean "no match", not failure: a value longer than the one sought
            // does not fit the scratch buffer, and a leaf without a read callback has nothing to
            // compare. Other errors end the search.
            if (r == QXA_ERR_BUFFER_TOO_SMALL || r == TREE_ERR_NO_READ_CB) return 0;
            if (r != 0) return r;
            // The length is compared as well, because a shorter value reads without an error: when
            // 5 bytes are sought, a leaf of 3 returns 0 with got 3.
            if (got == s->length && memcmp(s->scratch, s->value, got) == 0) {
                s->found = n;
                // Any nonzero value stops the walk, so the first match in walk order wins.
                return 1;
            }
            return 0;
        },
        &search, 1, nullptr, nullptr);
    QXA_PL_free(search.scratch);
    // Tested before the result, because a match makes the walk return 1, which is a stop signal
    // and not an error code.
    if (search.found != nullptr) {
        *node = search.found;
        return 0;
    }
    return result != 0 ? result : QXA_ERR_NODE_MISSING;
}

/* ---- Creation and removal -------------------------------------------------------------------- */

uint16_t TREE_addNode(TREE_Node *parent, const char *name, int32_t isLeaf, uint8_t access,
                      TREE_Node **node) {
    if (node != nullptr) *node = nullptr;
    if (parent == nullptr || isLeafNode(parent) || name == nullptr || name[0] == '\0') {
        return QXA_ERR_INVALID_ARG;
    }
    // Only the access bits and the permanent mark come from the caller's byte.
    uint32_t flags = access & (TREE_ACCESS_ALL | TREE_FLAG_PERMANENT);
    // A leaf cannot have children, so the Add right is dropped even when the caller asks for it.
    if (isLeaf) flags = (flags | TREE_FLAG_LEAF) & ~static_cast<uint32_t>(TREE_ACCESS_ADD);
    TREE_Node *n = newNode(name, flags);
    if (n == nullptr) return QXA_ERR_NO_MEMORY;
    n->parent = parent;
    // New nodes go to the front, so children are listed newest first. Existing names are not
    // checked here: a caller that does not want duplicates has to look first, and with two equal
    // names a lookup finds the one added last.
    n->next = parent->u1.firstChild;
    parent->u1.firstChild = n;
    if (node != nullptr) *node = n;
    return 0;
}

namespace {

// Builds the part that interior nodes and leaves share, but does not put the node in any child
// list. Until insertAt runs the node belongs to the caller, which has to free it if a later step
// fails.
uint16_t allocCommon(const char *name, const char *acl, const char *type, uint32_t flags,
                     TREE_Node *parent, TREE_Node **link, TREE_Node **out, TREE_Node **made) {
    if (out != nullptr) *out = nullptr;
    if (name == nullptr || name[0] == '\0') return QXA_ERR_INVALID_ARG;
    TREE_Node *n = newNode(name, flags);
    if (n == nullptr) return QXA_ERR_NO_MEMORY;
    if (!dupOptional(acl, &n->acl) || !dupOptional(type, &n->type)) {
        freeOne(n);
        return QXA_ERR_NO_MEMORY;
    }
    // The parent is set although the parent's list does not hold the node yet; insertAt makes the
    // other half of the connection.
    n->parent = parent;
    n->dynamicMode = TDM_TREE_NODE_DYNAMIC_MODE_PERSISTENT;
    *made = n;
    (void)link;
    return 0;
}

// The node goes in front of whatever *link points to, so passing the address of the last next
// pointer appends and passing firstChild prepends. With a null link the node joins no list, and
// the caller gets it through out.
void insertAt(TREE_Node *n, TREE_Node **link, TREE_Node **out) {
    if (link != nullptr) {
        n->next = *link;
        *link = n;
    }
    if (out != nullptr) *out = n;
}

}  // namespace

// The leaf and external flags are removed whatever the caller passes, because with either set the
// zeroed child list would be read as leaf data. The unnamed parameters are not used.
uint16_t TREE_allocInterior(const char *name, const char *acl, const char *, const char *,
                            const char *, const char *type, uint32_t flags, TREE_Node *parent,
                            TREE_Node **node, TREE_Node **link) {
    TREE_Node *n = nullptr;
    const uint16_t r = allocCommon(
        name, acl, type, flags & ~static_cast<uint32_t>(TREE_FLAG_LEAF | TREE_FLAG_EXTERNAL),
        parent, link, node, &n);
    if (r != 0) return r;
    insertAt(n, link, node);
    return 0;
}

uint16_t TREE_allocLeaf(const char *name, const char *acl, const char *, const char *, const char *,
                        const char *type, const char *format, const uint8_t *value, uint32_t length,
                        uint32_t flags, TREE_Node *parent, TREE_Node **node, TREE_Node **link) {
    if (value == nullptr && length > 0) return QXA_ERR_INVALID_ARG;
    TREE_Node *n = nullptr;
    // The external flag is removed because this leaf stores its value itself;
    // TREE_TDM_registerExternal is what turns a leaf into an external one.
    uint16_t r = allocCommon(name, acl, type,
                             (flags | TREE_FLAG_LEAF) & ~static_cast<uint32_t>(TREE_FLAG_EXTERNAL),
                             parent, link, node, &n);
    if (r != 0) return r;
    if (!dupOptional(format, &n->u1.format)) {
        freeOne(n);
        return QXA_ERR_NO_MEMORY;
    }
    // An empty value gets no buffer: u3.value stays null with length 0, a state that readers and
    // TREE_checkInvariants accept.
    if (length > 0) {
        n->u3.value = static_cast<uint8_t *>(QXA_PL_malloc(length));
        if (n->u3.value == nullptr) {
            freeOne(n);
            return QXA_ERR_NO_MEMORY;
        }
        memcpy(n->u3.value, value, length);
        n->u2.length = length;
    }
    // Inserting comes last, after everything that can fail, so an error leaves the tree as it was.
    insertAt(n, link, node);
    return 0;
}

uint16_t TREE_deleteNode(TREE_Node *node) {
#if QXA_ENGINE_RELEASE_LAW
    // A node that is already gone is deleted.
    if (node == nullptr) return 0;
#else
    if (node == nullptr) return QXA_ERR_INVALID_ARG;
#endif
    // The root has no parent to unlink it from; the tree manager never deletes it.
    if (node->parent == nullptr) return TREE_ERR_PERMANENT;
    // The node is unlinked before TREE_freeNode runs the delete callbacks. A callback that looks
    // up its URI therefore no longer finds it, although the URI it is given is still complete.
    TREE_Node **link = &node->parent->u1.firstChild;
    while (*link != nullptr && *link != node) link = &(*link)->next;
    if (*link == node) TREE_unlinkNext(link);
    node->next = nullptr;
    TREE_freeNode(node, 1);
    return 0;
}

// Does not unlink the node. The caller first takes it out of its parent's list, as TREE_deleteNode
// does, or drops its own pointer afterwards, as TREE_term does with the root.
void TREE_freeNode(TREE_Node *node, int32_t runCallbacks) {
    if (node == nullptr) return;
    // Delete callbacks first, in pre-order: parent first, then children in child order. The node
    // keeps its parent link, so each callback gets its full URI.
    if (runCallbacks) (void)TREE_walkNode(node, runDeleteCallback, nullptr, 1, nullptr, nullptr);
    // Then free bottom-up without recursion, always taking the first child.
    TREE_Node *cur = node;
    // For A with children B and C: go down to B, free it, make C the first child and return to A;
    // go down to C, free it and return to an A without children; then free A and stop. The depth
    // of the tree costs no stack.
    while (cur != nullptr) {
        if (!isLeafNode(cur) && cur->u1.firstChild != nullptr) {
            cur = cur->u1.firstChild;
            continue;
        }
        // The links and the comparison with the start node are read now because freeOne releases
        // the memory that holds them.
        TREE_Node *parent = cur->parent;
        TREE_Node *next = cur->next;
        const bool top = cur == node;
        freeOne(cur);
        // Stops before the parent is touched: the start node's parent is not part of the subtree
        // and is null for the root.
        if (top) break;
        parent->u1.firstChild = next;
        cur = parent;
    }
}

/* ---- Properties, values, ACLs ---------------------------------------------------------------- */

uint16_t TREE_getProperty(TREE_Node *node, const char *name, char *buffer, uint32_t size,
                          uint32_t *length) {
    if (node == nullptr || name == nullptr) return QXA_ERR_INVALID_ARG;
    if (strcmp(name, "Name") == 0) return copyText(node->name, buffer, size, length);
    if (strcmp(name, "ACL") == 0) return copyText(node->acl, buffer, size, length);
    if (strcmp(name, "Type") == 0) return copyText(node->type, buffer, size, length);
    if (strcmp(name, "Format") == 0) {
        // An interior node has no format field, since u1 is its child list, so the fixed text
        // "node" is returned.
        return copyText(isLeafNode(node) ? node->u1.format : "node", buffer, size, length);
    }
    if (strcmp(name, "Size") == 0) {
        if (!isLeafNode(node)) return TREE_ERR_BAD_PROPERTY;
        uint32_t total = node->u2.length;
        // The length of an external value is known to its callback alone, so the callback is asked
        // with no buffer and size 0 and reports the total.
        if (isExternal(node)) {
            if (node->u3.readFunc == nullptr) return TREE_ERR_NO_READ_CB;
            TREE_DEBUG_LINE(
                "calling QXA_Tree_ReadExternalCB: inContext=0x%x, inOffset=0, outBuffer=0, "
                "inBufSize=0\n",
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(node->u2.context)));
            total = 0;
            setCurrent(node);
            const uint16_t r = node->u3.readFunc(node->u2.context, 0, nullptr, 0, &total);
            setCurrent(nullptr);
            TREE_DEBUG_LINE("QXA_Tree_ReadExternalCB returned 0x%x. outDataLen=%ld, outBuffer:0\n",
                            r, static_cast<long>(total));
            // A callback may well answer "too small" to a buffer of size 0; the total it set is
            // still good, so only other errors are passed on.
            if (r != 0 && r != QXA_ERR_BUFFER_TOO_SMALL) return r;
        }
        // A 32-bit number has at most ten digits, so with the terminator 16 bytes are enough.
        char text[16];
        snprintf(text, sizeof text, "%u", total);
        return copyText(text, buffer, size, length);
    }
    return TREE_ERR_BAD_PROPERTY;
}

// Checks neither ACLs nor the permanent mark; those belong to the tree manager. Most properties
// are text fields, so the name only selects a slot, and the code below the selection replaces the
// text there.
uint16_t TREE_setProperty(TREE_Node *node, const char *name, const char *value, uint32_t length) {
    if (node == nullptr || name == nullptr || (value == nullptr && length > 0)) {
        return QXA_ERR_INVALID_ARG;
    }
    char **slot = nullptr;
    const bool isAcl = strcmp(name, "ACL") == 0;
    // The name is stored as a terminated string, so a zero byte inside would cut it short, and a
    // slash would make the node unreachable, as lookups split at it.
    if (strcmp(name, "Name") == 0) {
        // A node's name is never empty, and a name never holds the path separator.
        if (value == nullptr || length == 0 || memchr(value, '\0', length) != nullptr ||
            memchr(value, '/', length) != nullptr) {
            return QXA_ERR_INVALID_ARG;
        }
        slot = &node->name;
    } else if (isAcl) {
        slot = &node->acl;
    } else if (strcmp(name, "Type") == 0) {
        slot = &node->type;
    } else if (strcmp(name, "Format") == 0) {
        // In an interior node u1 is the child list; writing a format there would destroy it.
        if (!isLeafNode(node)) return TREE_ERR_READ_ONLY_PROPERTY;
        slot = &node->u1.format;
    } else if (strcmp(name, "Size") == 0) {
        return isLeafNode(node) ? TREE_ERR_READ_ONLY_PROPERTY : TREE_ERR_BAD_PROPERTY;
    } else if (strcmp(name, "Security") == 0) {
        // Security is a raw 32-bit integer and not text, so the value has to be exactly four
        // bytes. It is copied with memcpy because the caller's buffer need not be aligned.
        if (value == nullptr || length != sizeof(int32_t)) return QXA_ERR_INVALID_ARG;
        memcpy(&node->security, value, sizeof(int32_t));
        return 0;
    } else {
        return TREE_ERR_BAD_PROPERTY;
    }
    char *copy = nullptr;
    // The copy is made before the old text is freed, so running out of memory leaves the property
    // unchanged.
    if (!dupBytes(value, length, &copy)) return QXA_ERR_NO_MEMORY;
    QXA_PL_free(*slot);
    *slot = copy;
    if (isAcl) {
        TREE_Context *c = TREE_Context_get();
        if (c != nullptr && c->aclNotify != nullptr) {
            char *uri = TREE_getNodeFullPathDup(node);
            if (uri == nullptr) return QXA_ERR_NO_MEMORY;
            // The callback gets "" instead of null when the ACL was cleared, and the URI is freed
            // once it returns.
            c->aclNotify(uri, node->acl != nullptr ? node->acl : "");
            QXA_PL_free(uri);
        }
    }
    return 0;
}

uint16_t TREE_getValue(TREE_Node *node, uint32_t offset, uint8_t *buffer, uint32_t size,
                       uint32_t *length) {
    if (node == nullptr) return QXA_ERR_INVALID_ARG;
    // A null buffer turns the call into a length query: size 0 keeps every path below from
    // writing.
    if (buffer == nullptr) size = 0;
    uint32_t scratchLength = 0;
    // Pointing length at a local lets the code below use it without testing for null.
    if (length == nullptr) length = &scratchLength;
    if (isLeafNode(node) && isExternal(node)) {
        if (node->u3.readFunc == nullptr) return TREE_ERR_NO_READ_CB;
        // Only lengths are logged: external values include secrets.
        TREE_DEBUG_LINE(
            "calling QXA_Tree_ReadExternalCB: inContext=0x%x, inOffset=%ld, outBuffer=%d, "
            "inBufSize=%ld\n",
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(node->u2.context)),
            static_cast<long>(offset), buffer != nullptr ? 1 : 0, static_cast<long>(size));
        *length = 0;
        setCurrent(node);
        uint16_t r = node->u3.readFunc(node->u2.context, offset, buffer, size, length);
        setCurrent(nullptr);
        TREE_DEBUG_LINE("QXA_Tree_ReadExternalCB returned 0x%x. outDataLen=%ld\n", r,
                        static_cast<long>(*length));
        // Covers callbacks that return 0 although more data remains. With *length 10, a read at
        // offset 0 of size 4 reaches 4 and becomes "too small"; one at offset 8 of size 4 reaches
        // 12 and stays 0. The sum is made in 64 bits so that it cannot wrap.
        if (r == 0 && static_cast<uint64_t>(offset) + size < *length) r = QXA_ERR_BUFFER_TOO_SMALL;
        return r;
    }
    if (isLeafNode(node))
        return copyWindow(node->u3.value, node->u2.length, offset, buffer, size, length);
    // Interior node: the children's names joined by '/'.
    uint32_t total = 0;
    // Children "A", "Bc" and "D" need 1 + 3 + 2 = 6 bytes for "A/Bc/D"; each child after the first
    // counts one more for its slash. Both loops have to agree on this, or the second would write
    // past the buffer.
    for (TREE_Node *c = node->u1.firstChild; c != nullptr; c = c->next) {
        total += static_cast<uint32_t>(strlen(c->name)) + (c == node->u1.firstChild ? 0 : 1);
    }
    auto *text = static_cast<uint8_t *>(QXA_PL_malloc(total == 0 ? 1 : total));
    if (text == nullptr) return QXA_ERR_NO_MEMORY;
    uint32_t at = 0;
    for (TREE_Node *c = node->u1.firstChild; c != nullptr; c = c->next) {
        if (c != node->u1.firstChild) text[at++] = '/';
        const size_t n = strlen(c->name);
        memcpy(text + at, c->name, n);
        at += static_cast<uint32_t>(n);
    }
    // The joined list is read through the same window rules as a stored value, so large child
    // lists can be read in steps too.
    const uint16_t r = copyWindow(text, total, offset, buffer, size, length);
    QXA_PL_free(text);
    return r;
}

// Writes one piece of a value whose final size is totalSize, so a caller may send a value in
// several calls with the same total. A piece that would end beyond the total is refused before
// anything changes.
uint16_t TREE_setValue(TREE_Node *node, uint32_t offset, const uint8_t *data, uint32_t length,
                       uint32_t totalSize) {
    if (node == nullptr || (data == nullptr && length > 0) ||
        static_cast<uint64_t>(offset) + length > totalSize) {
        return QXA_ERR_INVALID_ARG;
    }
    if (!isLeafNode(node)) return TREE_ERR_NOT_LEAF;
    if (isExternal(node)) {
        if (node->writeFunc == nullptr) return TREE_ERR_NO_WRITE_CB;
        // A piece without data is not worth a callback, except with total 0, which is how an
        // external value is emptied.
        if (length == 0 && totalSize != 0) return 0;
        TREE_DEBUG_LINE(
            "calling QXA_Tree_WriteExternalCB: inContext=0x%x, inOffset=%ld, inDataLen=%ld, "
            "inTotalSize=%ld\n",
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(node->u2.context)),
            static_cast<long>(offset), static_cast<long>(length), static_cast<long>(totalSize));
        setCurrent(node);
        const uint16_t r = node->writeFunc(node->u2.context, offset, data, length, totalSize);
        setCurrent(nullptr);
        TREE_DEBUG_LINE("QXA_Tree_WriteExternalCB returned 0x%x\n", r);
        return r;
    }
    // A new size, or a large object still in progress, needs a fresh buffer. To write 10 bytes
    // over 3 in two pieces, offset 0 with length 6 allocates 10 zeroed bytes, and offset 6 with
    // length 4 then finds the size equal and writes in place.
    if (totalSize != node->u2.length || node->loActive) {
        uint8_t *fresh = nullptr;
        if (totalSize > 0) {
            // Allocated before the old value is released, so a failure keeps the old value. Zeroed
            // memory makes the bytes not yet written read as 0.
            fresh = static_cast<uint8_t *>(QXA_UTL_calloc(totalSize));
            if (fresh == nullptr) return QXA_ERR_NO_MEMORY;
        }
        if (node->u3.value != nullptr) {
            const uint32_t held = node->u2.length > node->loTotal ? node->u2.length : node->loTotal;
            memset(node->u3.value, 0, held);
            QXA_PL_free(node->u3.value);
        }
        node->u3.value = fresh;
        node->u2.length = totalSize;
        node->loTotal = 0;
        node->loActive = 0;
    } else if (offset == 0 && length == totalSize && node->u3.value != nullptr) {
        // A whole replacement of the same size: the old bytes are overwritten in place.
    }
    if (length > 0) memcpy(node->u3.value + offset, data, length);
    return 0;
}

// The nearest node with a nonempty ACL decides; an empty text inherits just like null. If a leaf
// has "Get=*" and its grandparent "Replace=*", the leaf gives the first, and with fromParent set
// it gives the second. The text still belongs to its node and goes stale when that ACL is
// replaced.
const char *TREE_findEffectiveAcl(const TREE_Node *node, int32_t fromParent) {
    if (node == nullptr) return nullptr;
    const TREE_Node *n = fromParent ? node->parent : node;
    for (; n != nullptr; n = n->parent) {
        if (n->acl != nullptr && n->acl[0] != '\0') return n->acl;
    }
    return nullptr;
}

uint16_t TREE_getAcl(const TREE_Node *node, int32_t fromParent, char *buffer, uint32_t size,
                     uint32_t *length) {
    if (node == nullptr) return QXA_ERR_INVALID_ARG;
    const char *acl = TREE_findEffectiveAcl(node, fromParent);
    // No ACL anywhere up to the root is reported as its own error, so it cannot be mistaken for an
    // empty one.
    if (acl == nullptr) {
        if (length != nullptr) *length = 0;
        return TREE_ERR_PARENT_MISSING;
    }
    return copyText(acl, buffer, size, length);
}

int32_t TREE_isLeaf(const TREE_Node *node) { return node != nullptr && isLeafNode(node) ? 1 : 0; }

int32_t TREE_isPermanent(const TREE_Node *node) {
    return node != nullptr && (node->flags & TREE_FLAG_PERMANENT) != 0 ? 1 : 0;
}

int32_t TREE_isAllowed(const TREE_Node *node, uint32_t accessType) {
    // Takes one right at a time. A combined mask such as Add with Get ends in the default branch;
    // the test below would otherwise pass it when just one of the two bits is set.
    switch (accessType) {
        case TREE_ACCESS_ADD:
        case TREE_ACCESS_COPY:
        case TREE_ACCESS_DELETE:
        case TREE_ACCESS_EXEC:
        case TREE_ACCESS_GET:
        case TREE_ACCESS_REPLACE:
            break;
        default:
            QXA_LOG_ERROR(kLog, "TREE_isAllowed: bad access type 0x%x\n", accessType);
            return 0;
    }
    return node != nullptr && (node->flags & accessType) != 0 ? 1 : 0;
}

/* ---- Walks ----------------------------------------------------------------------------------- */

namespace {

// Returns the node itself or its nearest later sibling that the filter accepts, where 0 means
// accept, or null when none is left. Without a filter the node comes back unchanged.
TREE_Node *firstPassing(TREE_Node *node, TREE_FilterFunc filter, void *filterData) {
    while (node != nullptr && filter != nullptr && filter(node, filterData) != 0) node = node->next;
    return node;
}

}  // namespace

// Visits a subtree without recursion, using the parent and next links. For A with leaf B and
// interior C holding leaf D, the order is down A, leaf B, down C, leaf D, up C, up A; with once
// set, the two "up" visits are left out. The first nonzero answer from visit ends the walk and is
// returned. A visitor must not free the node it gets, because its links are read next.
uint16_t TREE_walkNode(TREE_Node *start, TREE_VisitFunc visit, void *context, int32_t once,
                       TREE_FilterFunc filter, void *filterData) {
    if (start == nullptr || visit == nullptr) return QXA_ERR_NODE_MISSING;
    if (filter != nullptr) {
        // A refused start node ends the walk at once, and the filter's own code becomes the
        // result, which lets it report why.
        const uint16_t refused = filter(start, filterData);
        if (refused != 0) return refused;
    }
    TREE_Node *node = start;
    // Tells a first arrival at a node from the return to it after its children; without it,
    // climbing back would visit the node and its children again.
    bool entering = true;
    for (;;) {
        if (entering) {
            if (isLeafNode(node)) {
                const uint16_t r = visit(node, TREE_VISIT_LEAF, context);
                if (r != 0) return r;
            } else {
                uint16_t r = visit(node, TREE_VISIT_DOWN, context);
                if (r != 0) return r;
                // A refused child is skipped together with everything below it, because the walk
                // does not enter it.
                TREE_Node *child = firstPassing(node->u1.firstChild, filter, filterData);
                if (child != nullptr) {
                    node = child;
                    continue;
                }
                if (!once) {
                    // An interior node with no child to enter gets its "up" visit here, as no
                    // child will climb back to it.
                    r = visit(node, TREE_VISIT_UP, context);
                    if (r != 0) return r;
                }
            }
        }
        // Tested before the siblings are looked at, so the walk stays inside the subtree even when
        // the start node has siblings.
        if (node == start) return 0;
        TREE_Node *sibling = firstPassing(node->next, filter, filterData);
        if (sibling != nullptr) {
            node = sibling;
            entering = true;
            continue;
        }
        node = node->parent;
        entering = false;
        if (!once) {
            const uint16_t r = visit(node, TREE_VISIT_UP, context);
            if (r != 0) return r;
        }
    }
}

// Visits interior nodes twice, before and after their children. The two "once" forms below leave
// out the second visit, which suits work that must happen a single time per node.
uint16_t TREE_walkTree(const char *uri, TREE_VisitFunc visit, void *context) {
    TREE_Node *start = TREE_findNode(uri);
    if (start == nullptr) return QXA_ERR_NODE_MISSING;
    return TREE_walkNode(start, visit, context, 0, nullptr, nullptr);
}

uint16_t TREE_walkTreeOnce(const char *uri, TREE_VisitFunc visit, void *context) {
    TREE_Node *start = TREE_findNode(uri);
    if (start == nullptr) return QXA_ERR_NODE_MISSING;
    return TREE_walkNode(start, visit, context, 1, nullptr, nullptr);
}

uint16_t TREE_walkTreeOnceByAccessFilter(const char *uri, TREE_VisitFunc visit, void *context,
                                         TREE_FilterFunc filter, void *filterData) {
    TREE_Node *start = TREE_findNode(uri);
    if (start == nullptr) return QXA_ERR_NODE_MISSING;
    return TREE_walkNode(start, visit, context, 1, filter, filterData);
}

uint16_t TDM_TREE_setNodeDynamicMode(const char *uri, uint32_t mode) {
    if (uri == nullptr) return QXA_ERR_INVALID_ARG;
    TREE_Node *node = TREE_findNode(uri);
    if (node == nullptr) return QXA_ERR_NODE_MISSING;
    // A leaf named directly is left as it is and the call still succeeds. Leaves below an interior
    // start node do get the mode.
    if (isLeafNode(node)) return 0;
    static const char *const kNames[] = {"PERSISTENT", "NON_PERSISTENT", "ROLLBACKABLE"};
    QXA_LOG_DEBUG(kLog, "TDM_TREE_setNodeDynamicMode %s: %s\n", uri,
                  mode < 3 ? kNames[mode] : "UNKNOWN");
    uint32_t m = mode;
    return TREE_walkNode(
        node,
        [](TREE_Node *n, int32_t, void *context) -> uint16_t {
            n->dynamicMode = *static_cast<uint32_t *>(context);
            return 0;
        },
        &m, 1, nullptr, nullptr);
}

uint16_t TDM_TREE_getNodeDynamicMode(const char *uri, uint32_t *mode) {
    if (uri == nullptr || mode == nullptr) return QXA_ERR_INVALID_ARG;
    TREE_Node *node = TREE_findNode(uri);
    if (node == nullptr) return QXA_ERR_NODE_MISSING;
    *mode = node->dynamicMode;
    return 0;
}

// Returns 1 when the tree is consistent, and also when there is no tree. The visitor returns 1 for
// a broken node, which stops the walk, so the last line turns the result round.
int32_t TREE_checkInvariants(void) {
    TREE_Context *c = TREE_Context_get();
    if (c == nullptr || c->root == nullptr) return 1;
    if (c->root->parent != nullptr) return 0;
    const uint16_t r = TREE_walkNode(
        c->root,
        [](TREE_Node *n, int32_t, void *) -> uint16_t {
            if (n->name == nullptr || n->name[0] == '\0') return 1;
            // External data is kept in u2 and u3 under the leaf rules, so the flag makes no sense
            // on an interior node.
            if ((n->flags & TREE_FLAG_EXTERNAL) != 0 && !isLeafNode(n)) return 1;
            if (!isLeafNode(n)) {
                for (TREE_Node *k = n->u1.firstChild; k != nullptr; k = k->next) {
                    // Walks, paths and freeing climb by the parent link; a wrong one would lead
                    // them into another part of the tree.
                    if (k->parent != n) return 1;
                }
            } else if (!isExternal(n) && n->u2.length > 0 && n->u3.value == nullptr) {
                return 1;
            }
            return 0;
        },
        nullptr, 1, nullptr, nullptr);
    return r == 0 ? 1 : 0;
}

/* ---- Callbacks ------------------------------------------------------------------------------- */

uint16_t TREE_TDM_allocNodeCbs(TREE_Node *node) {
    // Accepting null here lets the register functions pass on the result of TREE_findNode without
    // testing it. A record that already exists is kept, so callbacks of other kinds survive a new
    // registration.
    if (node == nullptr) return QXA_ERR_NODE_MISSING;
    if (node->callbacks != nullptr) return 0;
    node->callbacks = static_cast<TREE_NodeCbs *>(QXA_UTL_calloc(sizeof(TREE_NodeCbs)));
    return node->callbacks == nullptr ? QXA_ERR_NO_MEMORY : 0;
}

namespace {

void warnReplacing(const char *what, TREE_Node *node) {
    char *uri = TREE_getNodeFullPathDup(node);
    QXA_LOG_WARNING(kLog, "%s: a function is already registerd on %s, replaceing.", what,
                    QXA_UTL_stringPrintNull(uri));
    QXA_PL_free(uri);
}

// Carries a registration through the walk's single context pointer. The function pointers are
// stored as void * and have to be cast back to exactly the type they came from. second holds the
// write callback of external leaves and is null for the other kinds.
struct SubtreeRegistration {
    void *context;
    void *callback;
    void *second;
};

}  // namespace

// A second registration replaces the first and logs a warning instead of failing. Passing a null
// callback switches the notification off, since runDeleteCallback skips it.
uint16_t TREE_registerDeleteNode(TREE_Node *node, QXA_Tree_DeleteCB callback, void *context) {
    const uint16_t r = TREE_TDM_allocNodeCbs(node);
    if (r != 0) return r;
    if (node->callbacks->deleteFunc != nullptr) warnReplacing("TREE_registerDeleteNode", node);
    node->callbacks->deleteFunc = callback;
    node->callbacks->deleteContext = context;
    return 0;
}

uint16_t TREE_TDM_registerDelete(const char *uri, QXA_Tree_DeleteCB callback, void *context) {
    return TREE_registerDeleteNode(TREE_findNode(uri), callback, context);
}

uint16_t TREE_TDM_registerDeleteSubtree(const char *uri, void *context,
                                        QXA_Tree_DeleteCB callback) {
    TREE_Node *top = TREE_findNode(uri);
    if (top == nullptr) return QXA_ERR_NODE_MISSING;
    SubtreeRegistration reg{context, reinterpret_cast<void *>(callback), nullptr};
    // Walks with once set, so that each node is registered a single time; an "up" visit would
    // register interior nodes again and log a needless replacement. Nodes added afterwards do not
    // inherit the callback, and an error leaves the nodes already visited registered.
    return TREE_walkNode(
        top,
        [](TREE_Node *n, int32_t, void *c) -> uint16_t {
            auto *r = static_cast<SubtreeRegistration *>(c);
            return TREE_registerDeleteNode(n, reinterpret_cast<QXA_Tree_DeleteCB>(r->callback),
                                           r->context);
        },
        &reg, 1, nullptr, nullptr);
}

uint16_t TREE_registerAddNode(TREE_Node *node, QXA_Tree_AddCB callback, void *context) {
    const uint16_t r = TREE_TDM_allocNodeCbs(node);
    if (r != 0) return r;
    if (node->callbacks->addFunc != nullptr) warnReplacing("TREE_registerAddNode", node);
    node->callbacks->addFunc = callback;
    node->callbacks->addContext = context;
    return 0;
}

uint16_t TREE_TDM_registerAdd(const char *uri, QXA_Tree_AddCB callback, void *context) {
    TREE_Node *node = TREE_findNode(uri);
    if (node == nullptr) return QXA_ERR_NODE_MISSING;
    // An Add callback concerns children, which a leaf cannot have.
    if (isLeafNode(node)) return TREE_ERR_NOT_INTERIOR;
    return TREE_registerAddNode(node, callback, context);
}

uint16_t TREE_TDM_registerAddSubtree(const char *uri, void *context, QXA_Tree_AddCB callback) {
    TREE_Node *top = TREE_findNode(uri);
    if (top == nullptr) return QXA_ERR_NODE_MISSING;
    if (isLeafNode(top)) return TREE_ERR_NOT_INTERIOR;
    SubtreeRegistration reg{context, reinterpret_cast<void *>(callback), nullptr};
    return TREE_walkNode(
        top,
        [](TREE_Node *n, int32_t kind, void *c) -> uint16_t {
            // Leaves are passed over here, not refused, so that a mixed subtree can be registered
            // in one call.
            if (kind == TREE_VISIT_LEAF) return 0;
            auto *r = static_cast<SubtreeRegistration *>(c);
            return TREE_registerAddNode(n, reinterpret_cast<QXA_Tree_AddCB>(r->callback),
                                        r->context);
        },
        &reg, 1, nullptr, nullptr);
}

uint16_t TREE_TDM_registerReplace(const char *uri, QXA_Tree_ReplaceCB callback, void *context) {
    TREE_Node *node = TREE_findNode(uri);
    if (node == nullptr) return QXA_ERR_NODE_MISSING;
    // Replace callbacks concern values, which are kept in leaves.
    if (!isLeafNode(node)) return TREE_ERR_NOT_LEAF;
    const uint16_t r = TREE_TDM_allocNodeCbs(node);
    if (r != 0) return r;
    if (node->callbacks->replaceFunc != nullptr) {
        TREE_DEBUG_LINE(
            "TREE_TDM_registerReplace: a function is already registered on %s, replacing.", uri);
    }
    node->callbacks->replaceFunc = callback;
    node->callbacks->replaceContext = context;
    return 0;
}

uint16_t TREE_TDM_registerExecute(const char *uri, QXA_Tree_ExecuteFunc callback, void *context) {
    TREE_Node *node = TREE_findNode(uri);
    if (node == nullptr) return QXA_ERR_NODE_MISSING;
    const uint16_t r = TREE_TDM_allocNodeCbs(node);
    if (r != 0) return r;
    TREE_DEBUG_LINE("TREE_TDM_registerExecute() %s. func=0x%x, context=0x%x\n", uri,
                    static_cast<unsigned>(reinterpret_cast<uintptr_t>(callback)),
                    static_cast<unsigned>(reinterpret_cast<uintptr_t>(context)));
    if (node->callbacks->execFunc != nullptr) {
        TREE_DEBUG_LINE(
            "TREE_TDM_registerExecute: a function is already registered on %s, replacing.", uri);
    }
    node->callbacks->execFunc = callback;
    node->callbacks->execContext = context;
    return 0;
}

namespace {

// Switches a leaf between storing its value and having callbacks supply it. One of the two
// callbacks may be null; reads or writes then fail with the matching "no callback" error.
uint16_t bindExternal(TREE_Node *node, void *context, QXA_Tree_ReadExternalCB readFunc,
                      QXA_Tree_WriteExternalCB writeFunc) {
    if (!isLeafNode(node)) return TREE_ERR_NOT_LEAF;
    if (node->security == 1) return QXA_ERR_NO_CONTEXT;
    // The stored value has to be released now, because u2 and u3 are reused below for the context
    // and the read callback, and its address and length would be lost.
    if (!isExternal(node) && node->u3.value != nullptr) {
        const uint32_t held = node->u2.length > node->loTotal ? node->u2.length : node->loTotal;
        memset(node->u3.value, 0, held);
        QXA_PL_free(node->u3.value);
    }
    node->loTotal = 0;
    node->loActive = 0;
    // Two null callbacks undo the binding. The leaf becomes an empty stored one; the value it had
    // before it was bound is not brought back.
    if (readFunc == nullptr && writeFunc == nullptr) {
        node->flags &= ~static_cast<uint32_t>(TREE_FLAG_EXTERNAL);
        node->u2.length = 0;
        node->u3.value = nullptr;
        node->writeFunc = nullptr;
        return 0;
    }
    node->flags |= TREE_FLAG_EXTERNAL;
    node->u2.context = context;
    node->u3.readFunc = readFunc;
    node->writeFunc = writeFunc;
    return 0;
}

}  // namespace

uint16_t TREE_TDM_registerExternal(const char *uri, void *context, QXA_Tree_ReadExternalCB readFunc,
                                   QXA_Tree_WriteExternalCB writeFunc) {
    TREE_Node *node = TREE_findNode(uri);
    if (node == nullptr) return QXA_ERR_NODE_MISSING;
    return bindExternal(node, context, readFunc, writeFunc);
}

uint16_t TREE_TDM_registerExternalSubtree(const char *uri, void *context,
                                          QXA_Tree_ReadExternalCB readFunc,
                                          QXA_Tree_WriteExternalCB writeFunc) {
    TREE_Node *top = TREE_findNode(uri);
    if (top == nullptr) return QXA_ERR_NODE_MISSING;
    SubtreeRegistration reg{context, reinterpret_cast<void *>(readFunc),
                            reinterpret_cast<void *>(writeFunc)};
    // A leaf that refuses the binding, for instance one with security 1, stops the walk with its
    // error; the leaves visited before it stay bound.
    return TREE_walkNode(
        top,
        [](TREE_Node *n, int32_t kind, void *c) -> uint16_t {
            if (kind != TREE_VISIT_LEAF) return 0;
            auto *r = static_cast<SubtreeRegistration *>(c);
            return bindExternal(n, r->context,
                                reinterpret_cast<QXA_Tree_ReadExternalCB>(r->callback),
                                reinterpret_cast<QXA_Tree_WriteExternalCB>(r->second));
        },
        &reg, 1, nullptr, nullptr);
}

// The context has one place for this callback, so a new registration replaces the old one for the
// whole tree, and null removes it. The same holds for the ACL and Replace notifications below.
uint16_t TREE_TDM_registerPreExecNotify(QXA_Tree_PreExecNotifyCB callback, void *context) {
    TREE_Context *c = TREE_Context_get();
    if (c == nullptr) return QXA_ERR_NO_CONTEXT;
    if (c->preExecNotify != nullptr) {
        TREE_DEBUG_LINE("TREE_TDM_PreExecNotify: a function is already registerd, replaceing.");
    }
    c->preExecNotify = callback;
    c->preExecNotifyContext = context;
    return 0;
}

uint16_t TREE_TDM_registerAclNotify(QXA_Tree_AclNotifyCB callback) {
    TREE_Context *c = TREE_Context_get();
    if (c == nullptr) return QXA_ERR_NO_CONTEXT;
    if (c->aclNotify != nullptr) {
        TREE_DEBUG_LINE("TREE_TDM_registerAclNotify: a function is already registerd, replaceing.");
    }
    c->aclNotify = callback;
    return 0;
}

uint16_t TREE_TDM_registerReplaceNotify(QXA_Tree_ReplaceCB callback, void *context) {
    TREE_Context *c = TREE_Context_get();
    if (c == nullptr) return QXA_ERR_NO_CONTEXT;
    if (c->replaceNotify != nullptr) {
        TREE_DEBUG_LINE(
            "TREE_TDM_registerReplaceNotify: a function is already registerd, replaceing.");
    }
    c->replaceNotify = callback;
    c->replaceNotifyContext = context;
    return 0;
}

void *TREE_TDM_getExternalContext(const char *uri) {
    TREE_Node *node = TREE_findNode(uri);
    // In a stored leaf u2 holds the length, which must not be returned as a pointer.
    if (node == nullptr || !isLeafNode(node) || !isExternal(node)) return nullptr;
    return node->u2.context;
}

// Gives a URI only while a callback is running, since the current node is null at other times.
// This lets one callback registered on a whole subtree find out which leaf it serves. The caller
// frees the text.
char *TREE_TDM_getExternalNodeURIDup(void) {
    TREE_Context *c = TREE_Context_get();
    if (c == nullptr || c->currentNode == nullptr) return nullptr;
    return TREE_getNodeFullPathDup(c->currentNode);
}

/* ---- Exec and large objects ------------------------------------------------------------------ */

uint16_t TREE_execNode(TREE_Node *node, const uint8_t *data, uint32_t size,
                       const char *correlator) {
    if (node == nullptr || (data == nullptr && size > 0)) return QXA_ERR_INVALID_ARG;
    TREE_DEBUG_LINE("TREE_execNode() %s\n", node->name);
    if (node->callbacks == nullptr || node->callbacks->execFunc == nullptr) {
        TREE_DEBUG_LINE("QXA_Tree_ExecuteFunc node not executable\n");
        return TREE_ERR_NOT_EXECUTABLE;
    }
    // The Exec data may carry secrets: its length is logged, never its bytes.
    TREE_DEBUG_LINE(
        "calling QXA_Tree_ExecuteFunc: inContext=0x%x, inSize=%ld, inCorrelator=%s\n",
        static_cast<unsigned>(reinterpret_cast<uintptr_t>(node->callbacks->execContext)),
        static_cast<long>(size), QXA_UTL_stringPrintNull(correlator));
    TREE_Context *c = TREE_Context_get();
    uint16_t result = 0;
    // Set before the notification as well, so that it too can ask for the current URI.
    setCurrent(node);
    bool refused = false;
    if (c != nullptr && c->preExecNotify != nullptr) {
        char *uri = TREE_getNodeFullPathDup(node);
        // Without a URI the notification cannot be asked, so the command is refused instead of
        // being run unasked.
        if (uri == nullptr) {
            result = QXA_ERR_NO_MEMORY;
            refused = true;
        } else {
            const uint16_t answer = c->preExecNotify(uri, c->preExecNotifyContext);
            QXA_PL_free(uri);
            if (answer != 0) {
                // A nonzero answer is moved into the status range by adding the base, so the
                // caller can tell a refusal by the notification from an error code of the command
                // itself.
                result = static_cast<uint16_t>(TREE_RESULT_STATUS_BASE + answer);
                refused = true;
            }
        }
    }
    if (!refused) {
        result = node->callbacks->execFunc(node->callbacks->execContext, data, size, correlator);
    }
    // Reached whether the command ran or was refused, so no stale current node is left behind.
    setCurrent(nullptr);
    TREE_DEBUG_LINE("QXA_Tree_ExecuteFunc returned 0x%x\n", result);
    return result;
}

namespace {

bool sameText(const char *a, const char *b) {
    // Null equals only null: a leaf without a type does not match an empty one.
    if (a == nullptr || b == nullptr) return a == b;
    return strcmp(a, b) == 0;
}

}  // namespace

// Opens a large object on an existing leaf. The calls that follow are TREE_loStore for each piece
// and, if the transfer is given up, TREE_loAbort. Type and format are compared and not set, so the
// leaf must already carry the announced ones.
uint16_t TREE_loPrepare(TREE_Node *leaf, const char *type, const char *format, uint32_t totalSize) {
    if (leaf == nullptr) return QXA_ERR_INVALID_ARG;
    if (!isLeafNode(leaf)) return TREE_ERR_NOT_LEAF;
    if (!sameText(type, leaf->type) || !sameText(format, leaf->u1.format)) {
        return TREE_ERR_LO_MISMATCH;
    }
    if (isExternal(leaf)) {
        if (leaf->writeFunc == nullptr) return TREE_ERR_NO_WRITE_CB;
        TREE_DEBUG_LINE(
            "calling QXA_Tree_WriteExternalCB: inContext=0x%x, inOffset=0, inDataLen=0, "
            "inTotalSize=%ld, inData:0\n",
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(leaf->u2.context)),
            static_cast<long>(totalSize));
        setCurrent(leaf);
        // A write without data but with the total announces the object, so the callback can refuse
        // its size before any piece arrives. The leaf becomes active only if it agrees.
        const uint16_t r = leaf->writeFunc(leaf->u2.context, 0, nullptr, 0, totalSize);
        setCurrent(nullptr);
        if (r == 0) {
            leaf->loTotal = totalSize;
            leaf->loActive = 1;
        }
        return r;
    }
    // A stored leaf has to be empty and have no other object open, so an old value must be cleared
    // before a large replacement begins.
    if (leaf->u2.length != 0 || leaf->loActive) return TREE_ERR_LO_MISMATCH;
    uint8_t *buffer = nullptr;
    if (totalSize > 0) {
        buffer = static_cast<uint8_t *>(QXA_UTL_calloc(totalSize));
        if (buffer == nullptr) return QXA_ERR_NO_MEMORY;
    }
    QXA_PL_free(leaf->u3.value);
    leaf->u3.value = buffer;
    // u2.length stays 0 while the pieces arrive, so readers see an empty value and not a
    // half-filled one; loTotal remembers the size of the buffer.
    leaf->loTotal = totalSize;
    leaf->loActive = 1;
    return 0;
}

uint16_t TREE_loStore(TREE_Node *leaf, uint32_t offset, const uint8_t *data, uint32_t length,
                      uint32_t totalSize) {
    if (leaf == nullptr || (data == nullptr && length > 0)) return QXA_ERR_INVALID_ARG;
    if (!isLeafNode(leaf)) return TREE_ERR_NOT_LEAF;
    // The chunks come from the server: one outside the prepared object writes nothing. The
    // last chunk may end the object short of the prepared size (a decoded object whose padding
    // is known only at its end) by announcing the smaller total it completes.
    const uint64_t end = static_cast<uint64_t>(offset) + length;
    // With 100 bytes prepared, a piece at offset 90 of length 5 with total 95 ends at 95 and is
    // accepted as the last one. A piece at offset 0 of length 10 with total 95 ends at 10 and is
    // refused, because it does not complete the smaller object.
    const bool endsShort = totalSize < leaf->loTotal && end == totalSize;
    if (!leaf->loActive || (totalSize != leaf->loTotal && !endsShort) || end > leaf->loTotal) {
        return TREE_ERR_LO_MISMATCH;
    }
    if (isExternal(leaf)) {
        if (length == 0) return 0;
        if (leaf->writeFunc == nullptr) return TREE_ERR_NO_WRITE_CB;
        setCurrent(leaf);
        const uint16_t r = leaf->writeFunc(leaf->u2.context, offset, data, length, totalSize);
        setCurrent(nullptr);
        // The piece that reaches the total closes the object whatever the callback answered; its
        // result still goes to the caller.
        if (static_cast<uint64_t>(offset) + length == totalSize) leaf->loActive = 0;
        return r;
    }
    if (length > 0) memcpy(leaf->u3.value + offset, data, length);
    // Completion is judged by where this piece ends, not by how many bytes have come in, so pieces
    // must be sent in order. Bytes that were skipped stay 0 from the zeroed buffer.
    if (static_cast<uint64_t>(offset) + length == totalSize) {
        // Setting the length is what makes the value visible to readers. loTotal returns to 0, so
        // wiping and freeing go by u2.length from now on.
        leaf->u2.length = totalSize;
        leaf->loActive = 0;
        leaf->loTotal = 0;
    }
    return 0;
}

// Does nothing when no object is open, so error paths can call it without knowing how far the
// transfer got.
void TREE_loAbort(TREE_Node *leaf) {
    if (leaf == nullptr || !isLeafNode(leaf) || !leaf->loActive) return;
    leaf->loActive = 0;
    if (isExternal(leaf)) {
        leaf->loTotal = 0;
        if (leaf->writeFunc == nullptr) return;
        TREE_DEBUG_LINE(
            "calling QXA_Tree_WriteExternalCB: inContext=0x%x, inOffset=0, inDataLen=0, "
            "inTotalSize=0, inData:0\n",
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(leaf->u2.context)));
        // A write with no data and total 0 tells the callback to drop what it has received. Its
        // answer is ignored, as the object is closed in any case.
        setCurrent(leaf);
        (void)leaf->writeFunc(leaf->u2.context, 0, nullptr, 0, 0);
        setCurrent(nullptr);
        return;
    }
    if (leaf->u3.value != nullptr) {
        // loTotal gives the size to wipe here, since u2.length is still 0 for an unfinished
        // object.
        memset(leaf->u3.value, 0, leaf->loTotal);
        QXA_PL_free(leaf->u3.value);
    }
    // The leaf itself stays in the tree as an empty one; removing a node that was added just for
    // this object is left to the caller.
    leaf->u3.value = nullptr;
    leaf->u2.length = 0;
    leaf->loTotal = 0;
}

}  // extern "C"
