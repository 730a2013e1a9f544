/*
 * Session utilities: the account's fields (sess_utils.h). Reads and writes of an account's
 * leaves, its AppAuth entries by level and its AppAddr entry, for the account in the tree and the
 * account a notification names; every path is checked against the tree's path limit before use.
 */
#include "dm/sdk/source/engine/tdm/sess/sess_utils.h"

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "dm/sdk/source/engine/tdm/sess/sess_context.h"
#include "dm/sdk/source/engine/tdm/tman/tman.h"
#include "dm/sdk/source/engine/tdm/tree/tree.h"
#include "dm/sdk/source/platform/qxa_pl.h"

namespace {
// AppAuth and AppAddr paths longer than this are refused: a cut path could name another node.
constexpr size_t kMaxEntryPath = 254;

// The names of a node's first `limit` children (all when 0), in tree order; `interiorOnly` skips
// leaves. Empty when the node is missing or a leaf.
std::vector<std::string> childNames(const std::string &uri, size_t limit, bool interiorOnly) {
    std::vector<std::string> names;
    // The walk runs under the tree's lock and copies each name, so the result stays usable after
    // the lock is left. There is no return between here and the leave below; a new early exit has
    // to leave the mutex too.
    QXA_UTL_Mutex *mutex = TREE_Mutex_getLocked();
    TREE_Node *node = TREE_findNode(uri.c_str());
    if (node != nullptr && !TREE_isLeaf(node)) {
        for (TREE_Node *c = node->u1.firstChild; c != nullptr; c = c->next) {
            if (interiorOnly && TREE_isLeaf(c)) continue;
            // A child without a name still takes a place in the list, as an empty string.
            // appAddrEntry relies on this to refuse such an entry for the setters.
            names.emplace_back(c->name != nullptr ? c->name : "");
            // Only children that passed the filter count towards the limit: with limit 1 and
            // interiorOnly, leaves before the first interior child are skipped and that child is
            // returned.
            if (limit != 0 && names.size() == limit) break;
        }
    }
    TREE_Mutex_leave(mutex);
    return names;
}

// The path {account}/AppAuth/{entry}/{leaf} of the entry of the level.
uint16_t appAuthPath(const char *level, const char *account, const char *leaf, std::string *path) {
    // A std::string must not be built from a null pointer, so null arguments become an error
    // first. The session variants pass accountName, which is null until the account data has been
    // read.
    if (level == nullptr || account == nullptr || leaf == nullptr) return QXA_ERR_FAILURE;
    const std::string base = std::string(account) + "/AppAuth";
    // Only the first two entries are candidates; an entry without a readable level matches.
    for (const std::string &entry : childNames(base, 2, false)) {
        const std::string prefix = base + "/" + entry + "/";
        // The 10 is the length of "AAuthLevel", the leaf read next. A prefix of 244 characters
        // just fits (244 + 10 = 254); with 245 the entry is refused before the tree is asked.
        if (prefix.size() + 10 > kMaxEntryPath) return QXA_ERR_BUFFER_TOO_SMALL;
        char *found = nullptr;
        uint32_t length = 0;
        const uint16_t r = fetchTreeValue((prefix + "AAuthLevel").c_str(), &found, &length);
        // The order of the two tests matters: after a failed read found is null, and the first
        // test keeps it away from strcmp. SESS_UTIL_findAppAuthEntry differs here, as it returns a
        // failed level read to its caller.
        const bool match = r != 0 || strcmp(found, level) == 0;
        QXA_PL_free(found);
        if (!match) continue;
        *path = prefix + leaf;
        // The leaf can be longer than the level's name, so the length is tested again. A prefix of
        // 244 characters passes above, but with "AAuthSecret" (11) the path has 255 and is
        // refused.
        return path->size() > kMaxEntryPath ? QXA_ERR_BUFFER_TOO_SMALL : 0;
    }
    return QXA_ERR_NODE_MISSING;
}

uint16_t readAppAuth(const char *level, const char *account, const char *leaf, char **value,
                     uint32_t *length) {
    // The outputs are cleared before the entry is looked up, so a caller may free the value after
    // any failure, also one that comes before fetchTreeValue. A null value pointer gets through
    // here and is refused there.
    if (value != nullptr) *value = nullptr;
    if (length != nullptr) *length = 0;
    std::string path;
    const uint16_t r = appAuthPath(level, account, leaf, &path);
    return r != 0 ? r : fetchTreeValue(path.c_str(), value, length);
}

uint16_t writeAppAuth(const char *level, const char *account, const char *leaf, const char *value,
                      uint32_t length) {
    std::string path;
    const uint16_t r = appAuthPath(level, account, leaf, &path);
    // The entry is looked up by its level on each call, so a write lands in the same entry that
    // readAppAuth would read for that level as long as the tree has not changed.
    return r != 0 ? r : TMAN_setValueOnly("", path.c_str(), value, length);
}

// {account}/AppAddr/{first entry}; the setters also need the entry to have a name.
uint16_t appAddrEntry(const char *account, bool named, std::string *entry) {
    if (account == nullptr) return QXA_ERR_FAILURE;
    const std::string base = std::string(account) + "/AppAddr";
    const std::vector<std::string> names = childNames(base, 1, false);
    // A reader accepts a nameless first entry, giving a path that ends in "/". A setter refuses
    // it, so that nothing is written below an unnamed node. Further AppAddr entries are not looked
    // at.
    if (names.empty() || (named && names[0].empty())) return QXA_ERR_NODE_MISSING;
    *entry = base + "/" + names[0];
    return entry->size() > kMaxEntryPath ? QXA_ERR_BUFFER_TOO_SMALL : 0;
}

uint16_t readAppAddr(const char *account, const char *leaf, char **value, uint32_t *length) {
    if (value != nullptr) *value = nullptr;
    if (length != nullptr) *length = 0;
    std::string entry;
    const uint16_t r = appAddrEntry(account, false, &entry);
    if (r != 0) return r;
    const std::string path = entry + "/" + leaf;
    // appAddrEntry has checked the entry alone, and the leaf adds to it: an entry of 250
    // characters passes there, but "/Addr" makes it 255, which is over the limit.
    return path.size() > kMaxEntryPath ? QXA_ERR_BUFFER_TOO_SMALL
                                       : fetchTreeValue(path.c_str(), value, length);
}

uint16_t writeAppAddr(const char *account, const char *leaf, const char *value, uint32_t length) {
    std::string entry;
    const uint16_t r = appAddrEntry(account, true, &entry);
    if (r != 0) return r;
    const std::string path = entry + "/" + leaf;
    if (path.size() > kMaxEntryPath) return QXA_ERR_BUFFER_TOO_SMALL;
    return TMAN_setValueOnly("", path.c_str(), value, length);
}

}  // namespace

extern "C" {

uint16_t fetchTreeValue(const char *uri, char **value, uint32_t *length) {
    if (value == nullptr) return QXA_ERR_FAILURE;
    *value = nullptr;
    if (length != nullptr) *length = 0;
    if (uri == nullptr) return QXA_ERR_FAILURE;
    uint32_t needed = 0;
    // The value is read in two calls. This one has no buffer and asks just for the length, so a
    // "buffer too small" answer is the expected one and not a failure.
    uint16_t r = TMAN_getValue("", uri, nullptr, 0, &needed);
    if (r != 0 && r != QXA_ERR_BUFFER_TOO_SMALL) return r;
    // One byte more than the value takes the terminator. An empty value therefore gives a one-byte
    // buffer holding "", so after success the value is not null.
    char *buffer = static_cast<char *>(QXA_PL_malloc(needed + 1));
    if (buffer == nullptr) return QXA_ERR_NO_MEMORY;
    uint32_t got = 0;
    r = TMAN_getValue("", uri, buffer, needed + 1, &got);
    // The value may have changed between the two calls. If needed was 5, the buffer has 6 bytes,
    // and a got of 6 would put the terminator at index 6, behind its end; such a read is given up
    // as too small.
    if (r != 0 || got > needed) {
        QXA_PL_free(buffer);
        return r != 0 ? r : QXA_ERR_BUFFER_TOO_SMALL;
    }
    buffer[got] = '\0';
    *value = buffer;
    if (length != nullptr) *length = got;
    return 0;
}

uint16_t fetchAccountValue(const char *account, const char *relative, char **value,
                           uint32_t *length) {
    if (value != nullptr) *value = nullptr;
    if (account == nullptr || relative == nullptr) return QXA_ERR_FAILURE;
    // The joined path is a temporary string that lives until the call has returned, so its c_str
    // may be passed on but must not be kept.
    return fetchTreeValue((std::string(account) + "/" + relative).c_str(), value, length);
}

uint16_t setAccountValue(const char *account, const char *relative, const char *value,
                         uint32_t length) {
    if (account == nullptr || relative == nullptr) return QXA_ERR_FAILURE;
    return TMAN_setValueOnly("", (std::string(account) + "/" + relative).c_str(), value, length);
}

uint16_t SESS_getNameFromDMAcc(const char *level, const char *account, char **value,
                               uint32_t *length) {
    return readAppAuth(level, account, "AAuthName", value, length);
}
uint16_t SESS_getPswFromDMAcc(const char *level, const char *account, char **value,
                              uint32_t *length) {
    return readAppAuth(level, account, "AAuthSecret", value, length);
}
uint16_t SESS_getNonceFromDMAcc(const char *level, const char *account, char **value,
                                uint32_t *length) {
    // The nonce of an entry is in its "AAuthData" leaf. SESS_UTIL_setAccountNonce writes the same
    // leaf, so a stored nonce is what the next read of that level returns.
    return readAppAuth(level, account, "AAuthData", value, length);
}
uint16_t SESS_getAAuthTypeFromDMAcc(const char *level, const char *account, char **value,
                                    uint32_t *length) {
    return readAppAuth(level, account, "AAuthType", value, length);
}

uint16_t SESS_UTIL_setAccountNonce(const char *level, const char *account, const char *value,
                                   uint32_t length) {
    return writeAppAuth(level, account, "AAuthData", value, length);
}
uint16_t setAccountAAuthNameInactiveAcc(const char *level, const char *account, const char *value,
                                        uint32_t length) {
    return writeAppAuth(level, account, "AAuthName", value, length);
}
uint16_t setAccountAuthSecretInactiveAcc(const char *level, const char *account, const char *value,
                                         uint32_t length) {
    return writeAppAuth(level, account, "AAuthSecret", value, length);
}
uint16_t setAccountAAuthTypeInactiveAcc(const char *level, const char *account, const char *value,
                                        uint32_t length) {
    return writeAppAuth(level, account, "AAuthType", value, length);
}

uint16_t SESS_getNameFromTree(const char *level, const SESS_SessionData *session, char **value,
                              uint32_t *length) {
    // This return comes before the outputs are cleared, so value and length keep what the caller
    // had in them. Set them to null and 0 before the call if they are freed or used whatever the
    // result. The three getters below behave the same way.
    if (session == nullptr) return QXA_ERR_NO_CONTEXT;
    return SESS_getNameFromDMAcc(level, session->accountName, value, length);
}
uint16_t SESS_getPswFromTree(const char *level, const SESS_SessionData *session, char **value,
                             uint32_t *length) {
    if (session == nullptr) return QXA_ERR_NO_CONTEXT;
    return SESS_getPswFromDMAcc(level, session->accountName, value, length);
}
uint16_t SESS_getNonceFromTree(const char *level, const SESS_SessionData *session, char **value,
                               uint32_t *length) {
    if (session == nullptr) return QXA_ERR_NO_CONTEXT;
    return SESS_getNonceFromDMAcc(level, session->accountName, value, length);
}
uint16_t SESS_getAAuthTypeFromTree(const char *level, const SESS_SessionData *session, char **value,
                                   uint32_t *length) {
    if (session == nullptr) return QXA_ERR_NO_CONTEXT;
    return SESS_getAAuthTypeFromDMAcc(level, session->accountName, value, length);
}
uint16_t SESS_setAccountNonce(const char *level, const SESS_SessionData *session, const char *value,
                              uint32_t length) {
    if (session == nullptr) return QXA_ERR_NO_CONTEXT;
    return SESS_UTIL_setAccountNonce(level, session->accountName, value, length);
}

uint16_t getAccountAddr(const char *account, char **value, uint32_t *length) {
    return readAppAddr(account, "Addr", value, length);
}
uint16_t getAccountAddrType(const char *account, char **value, uint32_t *length) {
    return readAppAddr(account, "AddrType", value, length);
}

uint16_t getAccountPortNbr(const char *account, char **value, uint32_t *length) {
    if (value != nullptr) *value = nullptr;
    if (length != nullptr) *length = 0;
    std::string entry;
    const uint16_t r = appAddrEntry(account, false, &entry);
    if (r != 0) return r;
    // The port is one level deeper than the address: {entry}/Port/{first child}/PortNbr. A missing
    // Port node, a Port that is a leaf and one without children all give an empty list and so
    // "node missing".
    const std::vector<std::string> ports = childNames(entry + "/Port", 1, false);
    if (ports.empty()) return QXA_ERR_NODE_MISSING;
    const std::string path = entry + "/Port/" + ports[0] + "/PortNbr";
    return path.size() > kMaxEntryPath ? QXA_ERR_BUFFER_TOO_SMALL
                                       : fetchTreeValue(path.c_str(), value, length);
}

uint16_t setAccountAddrInactiveAcc(const char *account, const char *value, uint32_t length) {
    return writeAppAddr(account, "Addr", value, length);
}
uint16_t setAccountAddrTypeInactiveAcc(const char *account, const char *value, uint32_t length) {
    return writeAppAddr(account, "AddrType", value, length);
}

uint16_t setAccountPortNbrInactiveAcc(const char *account, const char *value, uint32_t length) {
    std::string entry;
    const uint16_t r = appAddrEntry(account, true, &entry);
    if (r != 0) return r;
    // The first interior child of the entry, whatever its name, then its first child.
    const std::vector<std::string> groups = childNames(entry, 1, true);
    // Unlike the getter, which asks for a node named "Port", the setter takes the first interior
    // child. Both reach the same leaf when "Port" is that child.
    if (groups.empty()) return QXA_ERR_NODE_MISSING;
    const std::string group = entry + "/" + groups[0];
    const std::vector<std::string> ports = childNames(group, 1, false);
    if (ports.empty()) return QXA_ERR_NODE_MISSING;
    const std::string path = group + "/" + ports[0] + "/PortNbr";
    // One test is enough for the whole walk, because the paths used for the look-ups above are all
    // shorter than this one, and this is the one written to.
    if (path.size() > kMaxEntryPath) return QXA_ERR_BUFFER_TOO_SMALL;
    return TMAN_setValueOnly("", path.c_str(), value, length);
}

}  // extern "C"

namespace {

// The notification-package helpers below.

constexpr const char *kLocal = "";

// account + "/" + relative into uri; false when it would not fit.
bool joinUri(const char *account, const char *relative, char *uri) {
    const size_t a = strlen(account);
    const size_t r = strlen(relative);
    // The terminator needs a place as well: 255 characters fill the 256 bytes, 256 are refused.
    // The addition counts the "/" between the two parts.
    if (a + 1 + r >= SESS_UTIL_URI_SIZE) return false;
    memcpy(uri, account, a);
    uri[a] = '/';
    // The length r + 1 takes the terminator of relative along, which ends the joined URI.
    memcpy(uri + a + 1, relative, r + 1);
    return true;
}

// entry + "/" + leaf into relative; false when it would not fit.
bool entryPath(const char *entry, const char *leaf, char *relative) {
    // snprintf returns the length the full text would have had, so a result of 256 or more means
    // that the path was cut. A cut path is refused, since it could name another node.
    const int n = snprintf(relative, SESS_UTIL_URI_SIZE, "%s/%s", entry, leaf);
    return n >= 0 && n < SESS_UTIL_URI_SIZE;
}

bool levelIs(const char *account, const char *entry, const char *level, uint16_t *result) {
    uint8_t *value = nullptr;
    uint32_t length = 0;
    *result = SESS_UTIL_readEntryLeaf(account, entry, "AAuthLevel", &value, &length);
    // The value is raw bytes without a terminator, hence the length comparison and memcmp.
    // "CLCRED2" or "CLCRE" does not match "CLCRED". The test for a length above 0 keeps a null
    // value away from memcmp, so an empty level matches nothing.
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
    if (!joinUri(account, relative, uri)) return QXA_ERR_BUFFER_TOO_SMALL;
    uint32_t size = 0;
    uint16_t r = TMAN_getValue(kLocal, uri, nullptr, 0, &size);
    if (r != 0 && r != QXA_ERR_BUFFER_TOO_SMALL) return r;
    // An empty value is a success with null and 0, where fetchTreeValue would give an empty text.
    // Callers have to go by the length before they touch the pointer.
    if (size == 0) return 0;
    // The buffer has exactly the size of the value and no terminator. Zero bytes inside a binary
    // nonce survive, but the result must not be given to string functions.
    auto *buffer = static_cast<uint8_t *>(QXA_PL_malloc(size));
    if (buffer == nullptr) return QXA_ERR_NO_MEMORY;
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
    // SESS_UTIL_readAccountLeaf clears the outputs itself, so this early return is the one place
    // here that has to do it.
    if (!entryPath(entry, leaf, relative)) {
        *value = nullptr;
        *length = 0;
        return QXA_ERR_BUFFER_TOO_SMALL;
    }
    return SESS_UTIL_readAccountLeaf(account, relative, value, length);
}

extern "C" uint16_t SESS_UTIL_findAppAuthEntry(const char *account, const char *level,
                                               char *entry) {
    char uri[SESS_UTIL_URI_SIZE];
    if (!joinUri(account, "AppAuth", uri)) return QXA_ERR_BUFFER_TOO_SMALL;
    TREE_Node *appAuth = TREE_findNode(uri);
    if (appAuth == nullptr || (appAuth->flags & TREE_FLAG_LEAF) != 0) return QXA_ERR_NODE_MISSING;
    // Only the first two entries are examined.
    TREE_Node *child = appAuth->u1.firstChild;
    for (int i = 0; i < 2 && child != nullptr; ++i, child = child->next) {
        // The path is written straight into the caller's buffer, because levelIs needs it to read
        // the level. On a match it already holds the answer. It leaves out the account, which
        // SESS_UTIL_readEntryLeaf puts in front.
        const int n = snprintf(entry, SESS_UTIL_URI_SIZE, "AppAuth/%s", child->name);
        if (n < 0 || n >= SESS_UTIL_URI_SIZE) return QXA_ERR_BUFFER_TOO_SMALL;
        uint16_t r = 0;
        if (levelIs(account, entry, level, &r)) return 0;
        // levelIs returns false both for another level and for a failed read; r tells them apart.
        // A failed read ends the search, even if the second entry would have matched.
        if (r != 0) return r;
    }
    // The buffer still holds the last path tried, so it is emptied. The error returns above do not
    // do this: the path counts only when the result is 0.
    entry[0] = '\0';
    return QXA_ERR_NODE_MISSING;
}
