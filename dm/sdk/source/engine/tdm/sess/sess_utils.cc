// Account helpers: leaf reads below an account, the credential entry of a level, and its nonce.
// See sess_utils.h.
#include "dm/sdk/source/engine/tdm/sess/sess_utils.h"

#include <stdio.h>
#include <string.h>

#include "dm/sdk/source/engine/tdm/tman/tman.h"
#include "dm/sdk/source/engine/tdm/tree/tree.h"
#include "dm/sdk/source/platform/qxa_pl.h"

namespace {

constexpr const char *kLocal = "";

// account + "/" + relative into uri; false when it would not fit.
bool joinUri(const char *account, const char *relative, char *uri) {
    const size_t a = strlen(account);
    const size_t r = strlen(relative);
    if (a + 1 + r >= SESS_UTIL_URI_SIZE) return false;
    memcpy(uri, account, a);
    uri[a] = '/';
    memcpy(uri + a + 1, relative, r + 1);
    return true;
}

// entry + "/" + leaf into relative; false when it would not fit.
bool entryPath(const char *entry, const char *leaf, char *relative) {
    const int n = snprintf(relative, SESS_UTIL_URI_SIZE, "%s/%s", entry, leaf);
    return n >= 0 && n < SESS_UTIL_URI_SIZE;
}

bool levelIs(const char *account, const char *entry, const char *level, uint16_t *result) {
    uint8_t *value = nullptr;
    uint32_t length = 0;
    *result = SESS_UTIL_readEntryLeaf(account, entry, "AAuthLevel", &value, &length);
    const bool same =
        *result == 0 && length == strlen(level) && length > 0 && memcmp(value, level, length) == 0;
    QXA_PL_free(value);
    return same;
}

}  // namespace

extern "C" uint16_t SESS_UTIL_readAccountLeaf(const char *account, const char *relative,
                                              uint8_t **value, uint32_t *length) {
    *value = nullptr;
    *length = 0;
    char uri[SESS_UTIL_URI_SIZE];
    if (!joinUri(account, relative, uri)) return TREE_ERR_BUFFER_TOO_SMALL;
    uint32_t size = 0;
    uint16_t r = TMAN_getValue(kLocal, uri, nullptr, 0, &size);
    if (r != 0 && r != TREE_ERR_BUFFER_TOO_SMALL) return r;
    if (size == 0) return 0;
    auto *buffer = static_cast<uint8_t *>(QXA_PL_malloc(size));
    if (buffer == nullptr) return TREE_ERR_NO_MEMORY;
    uint32_t got = 0;
    r = TMAN_getValue(kLocal, uri, reinterpret_cast<char *>(buffer), size, &got);
    if (r != 0) {
        QXA_PL_free(buffer);
        return r;
    }
    *value = buffer;
    *length = got;
    return 0;
}

extern "C" uint16_t SESS_UTIL_readEntryLeaf(const char *account, const char *entry,
                                            const char *leaf, uint8_t **value, uint32_t *length) {
    char relative[SESS_UTIL_URI_SIZE];
    if (!entryPath(entry, leaf, relative)) {
        *value = nullptr;
        *length = 0;
        return TREE_ERR_BUFFER_TOO_SMALL;
    }
    return SESS_UTIL_readAccountLeaf(account, relative, value, length);
}

extern "C" uint16_t SESS_UTIL_findAppAuthEntry(const char *account, const char *level,
                                               char *entry) {
    char uri[SESS_UTIL_URI_SIZE];
    if (!joinUri(account, "AppAuth", uri)) return TREE_ERR_BUFFER_TOO_SMALL;
    TREE_Node *appAuth = TREE_findNode(uri);
    if (appAuth == nullptr || (appAuth->flags & TREE_FLAG_LEAF) != 0) return TREE_ERR_NODE_MISSING;
    // Only the first two entries are examined.
    TREE_Node *child = appAuth->u1.firstChild;
    for (int i = 0; i < 2 && child != nullptr; ++i, child = child->next) {
        const int n = snprintf(entry, SESS_UTIL_URI_SIZE, "AppAuth/%s", child->name);
        if (n < 0 || n >= SESS_UTIL_URI_SIZE) return TREE_ERR_BUFFER_TOO_SMALL;
        uint16_t r = 0;
        if (levelIs(account, entry, level, &r)) return 0;
        if (r != 0) return r;
    }
    entry[0] = '\0';
    return TREE_ERR_NODE_MISSING;
}

extern "C" uint16_t SESS_UTIL_setAccountNonce(const char *level, const char *account,
                                              const uint8_t *bytes, uint32_t length) {
    char entry[SESS_UTIL_URI_SIZE];
    uint16_t r = SESS_UTIL_findAppAuthEntry(account, level, entry);
    if (r != 0) return r;
    char relative[SESS_UTIL_URI_SIZE];
    char uri[SESS_UTIL_URI_SIZE];
    if (!entryPath(entry, "AAuthData", relative) || !joinUri(account, relative, uri))
        return TREE_ERR_BUFFER_TOO_SMALL;
    return TMAN_setValueOnly(kLocal, uri, reinterpret_cast<const char *>(bytes), length);
}
