/*
 * The public tree interface (qxa_tree.h) over the tree manager, each call under the tree mutex.
 */
#include "dm/sdk/source/engine/core/qxa_tree.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "dm/sdk/source/engine/tdm/tman/tman.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/pkg/util/text.h"
#include "dm/sdk/source/platform/qxa_pl.h"

namespace {

// Serves node, value, property and callback requests by passing them to the TMAN_TDM and TREE
// functions and handing back their result codes. Numbers and booleans are stored as text: their
// setters format the value and go through replaceText and typedReplace, while their getters fetch
// the text through readNumberText and parse it after the lock is gone. The child-node entries
// first join parent and name into a temporary URI. The ACL reader adds logic of its own, climbing
// towards the root until a node has an ACL.
constexpr int32_t kLog = E_QXA_COMPONENT_CORE_TREE;
constexpr uint32_t kTypeSize = 256;
// Longest number text accepted: "-2147483648" has 11 characters, and the largest unsigned value,
// 4294967295, needs only 10.
constexpr uint32_t kNumberSize = 11;
// Length of "false", the longer of the two accepted words.
constexpr uint32_t kBoolSize = 5;
// Includes the terminator, so the ACL climb handles ancestor URIs of up to 127 characters.
constexpr uint32_t kAncestorSize = 128;

// Holds the tree mutex for one call.
class TreeLock {
  public:
    // The mutex is already held when getLocked returns it, so the constructor needs no separate
    // enter, and every return path of a caller leaves it through the destructor.
    TreeLock() : mutex_(TREE_Mutex_getLocked()) {}
    ~TreeLock() { release(); }
    void release() {
        TREE_Mutex_leave(mutex_);
        mutex_ = nullptr;
    }
    // A copy would leave the same mutex a second time, so copying is ruled out.
    TreeLock(const TreeLock &) = delete;
    TreeLock &operator=(const TreeLock &) = delete;

  private:
    QXA_UTL_Mutex *mutex_;
};

// Joins parent and name with one '/', so "./A" and "B" give "./A/B". The caller frees the result
// with QXA_PL_free; null means no memory.
char *childUri(const char *parentUri, const char *name) {
    const size_t a = strlen(parentUri);
    const size_t b = strlen(name);
    // The two extra bytes are for the separator and the terminator.
    char *uri = static_cast<char *>(QXA_PL_malloc(a + b + 2));
    if (uri == nullptr) return nullptr;
    memcpy(uri, parentUri, a);
    uri[a] = '/';
    // Copying b + 1 bytes brings the name's terminator along.
    memcpy(uri + a + 1, name, b + 1);
    return uri;
}

// Replaces a leaf's value keeping its Type, with the setter's Format (lock held by the caller).
uint16_t typedReplace(const char *uri, const char *format, const char *value, uint32_t length) {
    // A null value with length 0 is allowed and stores an empty value.
    if (uri == nullptr || (value == nullptr && length > 0)) return QXA_ERR_INVALID_ARG;
    char type[kTypeSize];
    uint32_t typeLength = 0;
    // The replace call below takes a Type as well, so the current one is read first and passed
    // back unchanged. A node whose Type can't be read is not modified. One byte of the buffer is
    // kept back for the terminator, as the property comes without one.
    uint16_t r = TMAN_TDM_getProperty(nullptr, uri, "Type", type, kTypeSize - 1, &typeLength);
    if (r != 0) return r;
    type[typeLength] = '\0';
    return TMAN_TDM_replaceValue(nullptr, uri, type, format, value, length);
}

// Replaces a leaf's value with a text (none for a null text) under the tree lock.
uint16_t replaceText(const char *uri, const char *format, const char *text) {
    // The lock spans both steps of typedReplace, so the Type can't change between being read and
    // being written back.
    TreeLock lock;
    return typedReplace(uri, format, text,
                        text == nullptr ? 0 : static_cast<uint32_t>(strlen(text)));
}

// Reads at most size bytes of the value as terminated text: 0x6000 longer, 0x6005 empty.
uint16_t readNumberText(const char *uri, char *text, uint32_t size) {
    if (uri == nullptr) return QXA_ERR_INVALID_ARG;
    uint32_t length = 0;
    uint16_t r;
    {
        // Only the copy out of the tree needs the lock; the checks and the parsing work on the
        // caller's own buffer.
        TreeLock lock;
        r = TMAN_TDM_getValue(nullptr, uri, text, size, &length);
    }
    if (r != 0) return r;
    if (length == 0) return TREE_ERR_NOT_INTERIOR;
    // The callers' buffers are one byte larger than the size they pass, so a value that fills the
    // whole size still leaves room for the terminator.
    text[length] = '\0';
    // Rejects a value with a zero byte inside: "12", a zero byte and "3" have length 4, but strlen
    // gives 2. Without this the parser would accept the 12 and ignore the rest.
    if (strlen(text) != length) return TREE_ERR_NOT_INTERIOR;
    return 0;
}

}  // namespace

extern "C" {

/* ---- Nodes ----------------------------------------------------------------------------------- */

uint16_t QXA_Tree_addLeafNode(const char *uri, const char *format, const char *type,
                              const char *value, uint32_t length) {
    if (uri == nullptr || (value == nullptr && length > 0)) return QXA_ERR_INVALID_ARG;
    TreeLock lock;
    // The tree manager takes type before format, the reverse of this interface. Both are plain
    // strings, so the compiler would not notice a swap.
    return TMAN_TDM_addLeaf(nullptr, uri, type, format, value, length);
}

uint16_t QXA_Tree_addChildLeafNode(const char *parentUri, const char *name, const char *format,
                                   const char *type, const char *value, uint32_t length) {
    // 127 is the access value given to children whose caller doesn't choose one.
    return QXA_Tree_addChildLeafNodeEx(parentUri, name, format, type, value, length, 127);
}

uint16_t QXA_Tree_addChildLeafNodeEx(const char *parentUri, const char *name, const char *format,
                                     const char *type, const char *value, uint32_t length,
                                     uint32_t access) {
    if (parentUri == nullptr || name == nullptr || (value == nullptr && length > 0)) {
        return QXA_ERR_INVALID_ARG;
    }
    TreeLock lock;
    // The URI lives only for this call and is freed whether or not the add succeeds.
    char *uri = childUri(parentUri, name);
    if (uri == nullptr) return QXA_ERR_NO_MEMORY;
    const uint16_t r = TMAN_TDM_addLeafEx(nullptr, uri, type, format, value, length, access);
    QXA_PL_free(uri);
    return r;
}

uint16_t QXA_Tree_addInteriorNode(const char *uri, const char *type) {
    if (uri == nullptr) return QXA_ERR_INVALID_ARG;
    TreeLock lock;
    return TMAN_TDM_addInterior(nullptr, uri, type);
}

uint16_t QXA_Tree_addInteriorChildNode(const char *parentUri, const char *name, const char *type) {
    if (parentUri == nullptr || name == nullptr) return QXA_ERR_INVALID_ARG;
    TreeLock lock;
    char *uri = childUri(parentUri, name);
    if (uri == nullptr) return QXA_ERR_NO_MEMORY;
    const uint16_t r = TMAN_TDM_addInterior(nullptr, uri, type);
    QXA_PL_free(uri);
    return r;
}

uint16_t QXA_Tree_deleteNode(const char *uri) {
    if (uri == nullptr) return QXA_ERR_INVALID_ARG;
    TreeLock lock;
    return TMAN_TDM_deleteNode(nullptr, uri);
}

int32_t QXA_Tree_nodeExists(const char *uri) {
    if (uri == nullptr) return 0;
    TreeLock lock;
    // A null URI and the tree's own zero result look the same to the caller.
    return TDM_TREE_findNode(uri);
}

uint16_t QXA_Tree_writeToPersistentStorage(void) {
    // Holding the lock through the write keeps other calls of this interface from changing the
    // tree halfway through it.
    TreeLock lock;
    return TREE_write();
}

/* ---- Values ---------------------------------------------------------------------------------- */

uint16_t QXA_Tree_getStringValue(const char *uri, char *buffer, uint32_t *length) {
    if (uri == nullptr || length == nullptr || (buffer == nullptr && *length > 0)) {
        return QXA_ERR_INVALID_ARG;
    }
    TreeLock lock;
    // The buffer size is passed by value before the callee overwrites *length with the value's
    // length, so one variable can serve both directions.
    return TMAN_TDM_getValue(nullptr, uri, buffer, *length, length);
}

uint16_t QXA_Tree_getBinValue(const char *uri, uint8_t *buffer, uint32_t *length) {
    return QXA_Tree_getStringValue(uri, reinterpret_cast<char *>(buffer), length);
}

// Returns a terminated copy that the caller must free, allocated with QXA_PL_malloc. Null has two
// meanings, told apart by *result: 0 for an empty value, an error code otherwise.
char *QXA_Tree_getStringValueDup(const char *uri, uint16_t *result) {
    uint16_t scratch = 0;
    // Lets the caller pass no result pointer without a null check at each assignment below.
    if (result == nullptr) result = &scratch;
    if (uri == nullptr) {
        *result = QXA_ERR_INVALID_ARG;
        return nullptr;
    }
    // One lock covers both the length query and the copy, so the value can't grow in between.
    TreeLock lock;
    uint32_t length = 0;
    // A call without a buffer only asks for the length, so "buffer too small" is the expected
    // answer for a non-empty value and not a failure.
    uint16_t r = TMAN_TDM_getValue(nullptr, uri, nullptr, 0, &length);
    if (r != 0 && r != QXA_ERR_BUFFER_TOO_SMALL) {
        *result = r;
        return nullptr;
    }
    *result = 0;
    if (length == 0) return nullptr;
    char *copy = static_cast<char *>(QXA_PL_malloc(static_cast<size_t>(length) + 1));
    if (copy == nullptr) {
        *result = QXA_ERR_NO_MEMORY;
        return nullptr;
    }
    uint32_t got = 0;
    r = TMAN_TDM_getValue(nullptr, uri, copy, length, &got);
    if (r != 0) {
        QXA_PL_free(copy);
        *result = r;
        return nullptr;
    }
    // The smaller of the two lengths keeps the terminator inside the length + 1 bytes allocated.
    copy[got < length ? got : length] = '\0';
    return copy;
}

uint16_t QXA_Tree_replaceStringValue(const char *uri, const char *text) {
    return replaceText(uri, "chr", text);
}

uint16_t QXA_Tree_replaceBinValue(const char *uri, const uint8_t *data, uint32_t length) {
    // typedReplace expects its caller to hold the lock, and this entry doesn't go through
    // replaceText, which would take it.
    TreeLock lock;
    return typedReplace(uri, "bin", reinterpret_cast<const char *>(data), length);
}

uint16_t QXA_Tree_getUintValue(const char *uri, uint32_t *value) {
    if (uri == nullptr || value == nullptr) return QXA_ERR_INVALID_ARG;
    char text[kNumberSize + 1];
    // On any failure *value keeps what the caller had in it.
    uint16_t r = readNumberText(uri, text, kNumberSize);
    if (r != 0) return r;
    bool ok = false;
    const uint32_t n = QXA_PL_atoIU32(text, 10, &ok);
    if (!ok) return TREE_ERR_NOT_INTERIOR;
    *value = n;
    return 0;
}

uint16_t QXA_Tree_replaceUintValue(const char *uri, uint32_t value) {
    char text[16];
    snprintf(text, sizeof text, "%u", value);
    return replaceText(uri, "int", text);
}

uint16_t QXA_Tree_getIntValue(const char *uri, int32_t *value) {
    if (uri == nullptr || value == nullptr) return QXA_ERR_INVALID_ARG;
    char text[kNumberSize + 1];
    uint16_t r = readNumberText(uri, text, kNumberSize);
    if (r != 0) return r;
    // The sign is stripped here because the parser returns an unsigned magnitude, whose range is
    // then checked per sign.
    const bool negative = text[0] == '-';
    bool ok = false;
    const uint32_t magnitude = QXA_PL_atoIU32(text + (negative ? 1 : 0), 10, &ok);
    // The negative side reaches one further: "-2147483648" passes, while "2147483648" is refused.
    const uint32_t limit = negative ? 2147483648u : 2147483647u;
    if (!ok || magnitude > limit) {
        QXA_LOG_ERROR(kLog, "The integer %s cannot be correctly converted\n", text);
        return TREE_ERR_NOT_INTERIOR;
    }
    *value = negative ? static_cast<int32_t>(0u - magnitude) : static_cast<int32_t>(magnitude);
    return 0;
}

uint16_t QXA_Tree_replaceIntValue(const char *uri, int32_t value) {
    char text[16];
    snprintf(text, sizeof text, "%d", value);
    return replaceText(uri, "int", text);
}

uint16_t QXA_Tree_getBoolValue(const char *uri, int32_t *value) {
    if (uri == nullptr || value == nullptr) return QXA_ERR_INVALID_ARG;
    char text[kBoolSize + 1];
    uint16_t r = readNumberText(uri, text, kBoolSize);
    if (r != 0) return r;
    // Case is ignored on reading, so "TRUE" counts as true; the setter writes lower case.
    if (strcasecmp(text, "true") == 0) {
        *value = 1;
    } else if (strcasecmp(text, "false") == 0) {
        *value = 0;
    } else {
        return TREE_ERR_NOT_INTERIOR;
    }
    return 0;
}

uint16_t QXA_Tree_replaceBoolValue(const char *uri, int32_t flag) {
    return replaceText(uri, "bool", flag ? "true" : "false");
}

/* ---- Properties and ACLs --------------------------------------------------------------------- */

uint16_t QXA_Tree_getProperty(const char *uri, const char *property, char *buffer,
                              uint32_t *length) {
    if (uri == nullptr || property == nullptr || length == nullptr ||
        (buffer == nullptr && *length > 0)) {
        return QXA_ERR_INVALID_ARG;
    }
    TreeLock lock;
    return TMAN_TDM_getProperty(nullptr, uri, property, buffer, *length, length);
}

uint16_t QXA_Tree_replaceProperty(const char *uri, const char *property, const char *value,
                                  uint32_t length) {
    if (uri == nullptr || property == nullptr || (value == nullptr && length > 0)) {
        return QXA_ERR_INVALID_ARG;
    }
    TreeLock lock;
    return TMAN_TDM_replaceProperty(nullptr, uri, property, value, length);
}

uint16_t QXA_Tree_replaceACL(const char *uri, const char *acl) {
    if (uri == nullptr || acl == nullptr) return QXA_ERR_INVALID_ARG;
    // The ACL is stored without its terminator. replaceProperty takes the lock itself.
    return QXA_Tree_replaceProperty(uri, "ACL", acl, static_cast<uint32_t>(strlen(acl)));
}

// Reads the node's own ACL or, when that is empty, the one of its nearest ancestor that has one.
// An error on the way, including a buffer that is too small, ends the search and is returned.
uint16_t QXA_Tree_getACL(const char *uri, char *buffer, uint32_t *length) {
    if (uri == nullptr || length == nullptr || (buffer == nullptr && *length > 0)) {
        return QXA_ERR_INVALID_ARG;
    }
    TreeLock lock;
    // Each property call overwrites *length, so the buffer size is saved for the repeated reads.
    const uint32_t size = *length;
    uint16_t r = TMAN_TDM_getProperty(nullptr, uri, "ACL", buffer, size, length);
    if (r != 0 || *length > 0 || strcmp(uri, ".") == 0) return r;
    char ancestor[kAncestorSize];
    size_t cut = strlen(uri);
    // Each round drops the last segment: for "./A/B" cut goes from 5 to 3, giving "./A", then to
    // 1, giving ".". The root ends the climb even if its ACL is empty.
    for (;;) {
        // The text before the last '/' that precedes the part already cut off.
        size_t slash = cut;
        while (slash > 0 && uri[slash - 1] != '/') --slash;
        // No separator is left and the root was not reached, as with "A/B" once "A" has been
        // tried.
        if (slash == 0) return QXA_ERR_PART_MISSING;
        cut = slash - 1;
        if (cut + 1 > sizeof ancestor) return QXA_ERR_BUFFER_TOO_SMALL;
        memcpy(ancestor, uri, cut);
        ancestor[cut] = '\0';
        r = TMAN_TDM_getProperty(nullptr, ancestor, "ACL", buffer, size, length);
        if (r != 0 || *length > 0 || strcmp(ancestor, ".") == 0) return r;
    }
}

/* ---- Callbacks and external storage ---------------------------------------------------------- */

uint16_t QXA_Tree_registerExternalStorage(const char *uri, QXA_Tree_ReadExternalCB readFunc,
                                          QXA_Tree_WriteExternalCB writeFunc, void *context) {
    if (uri == nullptr) return QXA_ERR_INVALID_ARG;
    TreeLock lock;
    return TREE_TDM_registerExternal(uri, context, readFunc, writeFunc);
}

// The four registrations below also take the lock: a registration that walks or changes the tree
// while the engine thread works on it would corrupt both.
uint16_t QXA_Tree_registerExternalStorageSubtree(const char *uri, QXA_Tree_ReadExternalCB readFunc,
                                                 QXA_Tree_WriteExternalCB writeFunc,
                                                 void *context) {
    if (uri == nullptr) return QXA_ERR_INVALID_ARG;
    TreeLock lock;
    // The subtree registrations for storage, delete and add take the context before the callbacks,
    // while the single-node delete and add calls take it last.
    return TREE_TDM_registerExternalSubtree(uri, context, readFunc, writeFunc);
}

void *QXA_Tree_getExternalStorageContext(const char *uri) {
    if (uri == nullptr) return nullptr;
    TreeLock lock;
    return TREE_TDM_getExternalContext(uri);
}

char *QXA_Tree_getExternalNodeURIDup(void) {
    TreeLock lock;
    return TREE_TDM_getExternalNodeURIDup();
}

uint16_t QXA_Tree_registerExecute(const char *uri, QXA_Tree_ExecuteFunc callback, void *context) {
    if (uri == nullptr) return QXA_ERR_INVALID_ARG;
    TreeLock lock;
    return TREE_TDM_registerExecute(uri, callback, context);
}

uint16_t QXA_Tree_registerDelete(const char *uri, QXA_Tree_DeleteCB callback, void *context) {
    if (uri == nullptr) return QXA_ERR_INVALID_ARG;
    TreeLock lock;
    return TREE_TDM_registerDelete(uri, callback, context);
}

uint16_t QXA_Tree_registerDeleteSubtree(const char *uri, QXA_Tree_DeleteCB callback,
                                        void *context) {
    if (uri == nullptr) return QXA_ERR_INVALID_ARG;
    TreeLock lock;
    return TREE_TDM_registerDeleteSubtree(uri, context, callback);
}

uint16_t QXA_Tree_registerAdd(const char *uri, QXA_Tree_AddCB callback, void *context) {
    if (uri == nullptr) return QXA_ERR_INVALID_ARG;
    TreeLock lock;
    return TREE_TDM_registerAdd(uri, callback, context);
}

uint16_t QXA_Tree_registerAddSubtree(const char *uri, QXA_Tree_AddCB callback, void *context) {
    if (uri == nullptr) return QXA_ERR_INVALID_ARG;
    TreeLock lock;
    return TREE_TDM_registerAddSubtree(uri, context, callback);
}

uint16_t QXA_Tree_registerReplace(const char *uri, QXA_Tree_ReplaceCB callback, void *context) {
    if (uri == nullptr) return QXA_ERR_INVALID_ARG;
    TreeLock lock;
    return TREE_TDM_registerReplace(uri, callback, context);
}

uint16_t QXA_Tree_registerPreExecNotify(QXA_Tree_PreExecNotifyCB callback, void *context) {
    // This registration and the two below belong to no node, so there is no URI to check.
    TreeLock lock;
    return TREE_TDM_registerPreExecNotify(callback, context);
}

uint16_t QXA_Tree_registerAclNotify(QXA_Tree_AclNotifyCB callback) {
    TreeLock lock;
    return TREE_TDM_registerAclNotify(callback);
}

uint16_t QXA_Tree_registerReplaceNotify(QXA_Tree_ReplaceCB callback, void *context) {
    TreeLock lock;
    return TREE_TDM_registerReplaceNotify(callback, context);
}

}  // extern "C"
