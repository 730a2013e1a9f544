/*
 * Session utilities (sess_utils.h).
 */
#include "dm/sdk/source/engine/tdm/sess/sess_utils.h"

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "dm/sdk/source/engine/core/config.h"
#include "dm/sdk/source/engine/tdm/sess/sess_context.h"
#include "dm/sdk/source/engine/tdm/tdm_base64.h"
#include "dm/sdk/source/engine/tdm/tman/tman.h"
#include "dm/sdk/source/engine/tdm/tree/tree.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/platform/qxa_pl.h"

namespace {

constexpr uint16_t kMissing = 0x6003;
constexpr uint16_t kTooLong = 0x6000;
// AppAuth and AppAddr paths longer than this are refused: a cut path could name another node.
constexpr size_t kMaxEntryPath = 254;

// The names of a node's first `limit` children (all when 0), in tree order; `interiorOnly` skips
// leaves. Empty when the node is missing or a leaf.
std::vector<std::string> childNames(const std::string &uri, size_t limit, bool interiorOnly) {
    std::vector<std::string> names;
    QXA_UTL_Mutex *mutex = TREE_Mutex_getLocked();
    TREE_Node *node = TREE_findNode(uri.c_str());
    if (node != nullptr && !TREE_isLeaf(node)) {
        for (TREE_Node *c = node->u1.firstChild; c != nullptr; c = c->next) {
            if (interiorOnly && TREE_isLeaf(c)) continue;
            names.emplace_back(c->name != nullptr ? c->name : "");
            if (limit != 0 && names.size() == limit) break;
        }
    }
    TREE_Mutex_leave(mutex);
    return names;
}

// The path {account}/AppAuth/{entry}/{leaf} of the entry of the level.
uint16_t appAuthPath(const char *level, const char *account, const char *leaf, std::string *path) {
    if (level == nullptr || account == nullptr || leaf == nullptr) return 0x10;
    const std::string base = std::string(account) + "/AppAuth";
    // Only the first two entries are candidates; an entry without a readable level matches.
    for (const std::string &entry : childNames(base, 2, false)) {
        const std::string prefix = base + "/" + entry + "/";
        if (prefix.size() + 10 > kMaxEntryPath) return kTooLong;
        char *found = nullptr;
        uint32_t length = 0;
        const uint16_t r = fetchTreeValue((prefix + "AAuthLevel").c_str(), &found, &length);
        const bool match = r != 0 || strcmp(found, level) == 0;
        QXA_PL_free(found);
        if (!match) continue;
        *path = prefix + leaf;
        return path->size() > kMaxEntryPath ? kTooLong : 0;
    }
    return kMissing;
}

uint16_t readAppAuth(const char *level, const char *account, const char *leaf, char **value,
                     uint32_t *length) {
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
    return r != 0 ? r : TMAN_setValueOnly("", path.c_str(), value, length);
}

// {account}/AppAddr/{first entry}; the setters also need the entry to have a name.
uint16_t appAddrEntry(const char *account, bool named, std::string *entry) {
    if (account == nullptr) return 0x10;
    const std::string base = std::string(account) + "/AppAddr";
    const std::vector<std::string> names = childNames(base, 1, false);
    if (names.empty() || (named && names[0].empty())) return kMissing;
    *entry = base + "/" + names[0];
    return entry->size() > kMaxEntryPath ? kTooLong : 0;
}

uint16_t readAppAddr(const char *account, const char *leaf, char **value, uint32_t *length) {
    if (value != nullptr) *value = nullptr;
    if (length != nullptr) *length = 0;
    std::string entry;
    const uint16_t r = appAddrEntry(account, false, &entry);
    if (r != 0) return r;
    const std::string path = entry + "/" + leaf;
    return path.size() > kMaxEntryPath ? kTooLong : fetchTreeValue(path.c_str(), value, length);
}

uint16_t writeAppAddr(const char *account, const char *leaf, const char *value, uint32_t length) {
    std::string entry;
    const uint16_t r = appAddrEntry(account, true, &entry);
    if (r != 0) return r;
    const std::string path = entry + "/" + leaf;
    if (path.size() > kMaxEntryPath) return kTooLong;
    return TMAN_setValueOnly("", path.c_str(), value, length);
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// String, opaque and CDATA PCDATA carry bytes; empty and extension PCDATA do not.
bool textPcdata(const SmlPcdata *p) {
    return p != nullptr &&
           (p->contentType == SML_PCDATA_STRING || p->contentType == SML_PCDATA_OPAQUE ||
            p->contentType == SML_PCDATA_CDATA);
}

uint16_t copyText(char **text, const void *bytes, uint32_t length) {
    if (length != 0 && bytes == nullptr) return 0x10;
    char *t = static_cast<char *>(QXA_PL_malloc(static_cast<size_t>(length) + 1));
    if (t == nullptr) return 0x11;
    if (length != 0) memcpy(t, bytes, length);
    t[length] = '\0';
    *text = t;
    return 0;
}

// A new opaque PCDATA with a copy of the bytes; no content for length 0.
uint16_t newOpaque(SmlPcdata **out, const uint8_t *bytes, uint32_t length) {
    *out = nullptr;
    auto *p = static_cast<SmlPcdata *>(QXA_PL_malloc(sizeof(SmlPcdata)));
    if (p == nullptr) return 0x11;
    memset(p, 0, sizeof *p);
    p->contentType = SML_PCDATA_OPAQUE;
    if (length != 0) {
        p->content = QXA_PL_malloc(length);
        if (p->content == nullptr) {
            QXA_PL_free(p);
            return 0x11;
        }
        memcpy(p->content, bytes, length);
        p->length = length;
    }
    *out = p;
    return 0;
}

}  // namespace

extern "C" {

void freeMeta(SESS_Meta *meta) {
    if (meta == nullptr) return;
    QXA_PL_free(meta->type);
    QXA_PL_free(meta->format);
    QXA_PL_free(meta->nextNonce);
    QXA_PL_free(meta->mark);
    QXA_PL_free(meta->anchorNext);
    QXA_PL_free(meta->anchorLast);
    QXA_PL_free(meta);
}

void freeData(SESS_Data *data) {
    if (data == nullptr) return;
    QXA_PL_free(data->data);
    QXA_PL_free(data);
}

void freeItemList(SESS_Item *first) {
    while (first != nullptr) {
        SESS_Item *next = first->next;
        freeMeta(first->meta);
        freeData(first->data);
        QXA_PL_free(first->sourceUri);
        QXA_PL_free(first->targetUri);
        QXA_PL_free(first->receivedTargetUri);
        QXA_PL_free(first);
        first = next;
    }
}

void freeCmd(SESS_Cmd *cmd) {
    if (cmd == nullptr) return;
    freeMeta(cmd->meta);
    freeItemList(cmd->items);
    if (cmd->results != nullptr) TG_smlFreeResults(cmd->results);
    switch (cmd->type) {
        case SESS_CMD_EXEC:
            QXA_PL_free(cmd->u.correlator);
            break;
        case SESS_CMD_ALERT:
        case SESS_CMD_MAP:
            QXA_PL_free(cmd->extra1);
            break;
        case SESS_CMD_STATUS:
            QXA_PL_free(cmd->extra1);
            QXA_PL_free(cmd->extra2);
            break;
        default:
            break;
    }
    QXA_PL_free(cmd->cmdId);
    QXA_PL_free(cmd);
}

void freePcdata(SmlPcdata *pcdata) {
    if (pcdata == nullptr) return;
    if (pcdata->contentType == SML_PCDATA_EXTENSION) {
        QXA_ASSERT(pcdata->extension == SML_EXT_METINF);
        TG_smlFreeMetinfMetinf(static_cast<SmlMetInf *>(pcdata->content));
    } else {
        QXA_PL_free(pcdata->content);
    }
    QXA_PL_free(pcdata);
}

uint16_t pcdataToIU32(uint32_t *number, const SmlPcdata *pcdata) {
    if (number == nullptr || !textPcdata(pcdata)) return 0x10;
    if (pcdata->length < 1 || pcdata->length > 10 || pcdata->content == nullptr) return 0x10;
    const char *bytes = static_cast<const char *>(pcdata->content);
    uint64_t value = 0;
    for (uint32_t i = 0; i < pcdata->length; i++) {
        if (bytes[i] < '0' || bytes[i] > '9') return 0x10;
        value = value * 10 + static_cast<uint32_t>(bytes[i] - '0');
    }
    if (value > UINT32_MAX) return 0x10;
    *number = static_cast<uint32_t>(value);
    return 0;
}

uint16_t pcdataToStr(char **text, const SmlPcdata *pcdata) {
    if (text == nullptr) return 0x10;
    *text = nullptr;
    if (pcdata == nullptr) return 0;
    if (!textPcdata(pcdata)) return 0x10;
    return copyText(text, pcdata->content, pcdata->length);
}

uint16_t strToPcdata(SmlPcdata **pcdata, const char *text) {
    if (pcdata == nullptr) return 0x10;
    const uint32_t length = text != nullptr ? static_cast<uint32_t>(strlen(text)) : 0;
    return newOpaque(pcdata, reinterpret_cast<const uint8_t *>(text), length);
}

SmlPcdata *iu32ToPcdata(uint32_t number) {
    char digits[11];
    const int n = snprintf(digits, sizeof digits, "%u", number);
    SmlPcdata *p = nullptr;
    if (newOpaque(&p, reinterpret_cast<const uint8_t *>(digits), static_cast<uint32_t>(n)) != 0) {
        return nullptr;
    }
    p->contentType = SML_PCDATA_STRING;
    return p;
}

uint16_t dataToStr(char **text, const SESS_Data *data) {
    if (text == nullptr) return 0x10;
    *text = nullptr;
    if (data == nullptr || data->length == 0) return 0;
    if (data->data == nullptr) return 0x6108;
    return copyText(text, data->data, data->length);
}

uint16_t pcdataToData(SESS_Data **data, const SmlPcdata *pcdata) {
    if (data == nullptr) return 0x10;
    *data = nullptr;
    if (pcdata == nullptr) return 0;
    if (!textPcdata(pcdata)) return 0x10;
    if (pcdata->length == 0) return 0;
    if (pcdata->content == nullptr) return 0x10;
    auto *d = static_cast<SESS_Data *>(QXA_PL_malloc(sizeof(SESS_Data)));
    if (d == nullptr) return 0x11;
    d->data = static_cast<uint8_t *>(QXA_PL_malloc(pcdata->length));
    if (d->data == nullptr) {
        QXA_PL_free(d);
        return 0x11;
    }
    memcpy(d->data, pcdata->content, pcdata->length);
    d->length = pcdata->length;
    *data = d;
    return 0;
}

uint16_t dataToPcdata(SmlPcdata **pcdata, const SESS_Data *data) {
    if (pcdata == nullptr) return 0x10;
    *pcdata = nullptr;
    if (data == nullptr) return newOpaque(pcdata, nullptr, 0);
    if (data->length != 0 && data->data == nullptr) return 0x6108;
    return newOpaque(pcdata, data->data, data->length);
}

uint16_t decodeItemData(SESS_Item *item) {
    if (item == nullptr || item->meta == nullptr || item->meta->format == nullptr) return 0;
    if (strcmp(item->meta->format, "b64") != 0) return 0;
    SESS_Data *d = item->data;
    if (d != nullptr && d->length != 0) {
        if (d->data == nullptr) return 0x6108;
        uint32_t decoded = 0;
        const uint16_t r = TDM_b64Decode(reinterpret_cast<const char *>(d->data), d->length,
                                         d->data, &decoded, d->length);
        if (r != 0) return r;
        d->length = decoded;
    }
    // "b64" and "bin" have the same length: the text is changed in place.
    memcpy(item->meta->format, "bin", 3);
    return 0;
}

void SESS_combineMeta(SESS_Meta *out, const SESS_Meta *base, const SESS_Meta *overriding) {
    if (out == nullptr) return;
    if (base != nullptr) {
        *out = *base;
    } else {
        memset(out, 0, sizeof *out);
    }
    if (overriding == nullptr) return;
    if (overriding->maxMsgSize != 0) out->maxMsgSize = overriding->maxMsgSize;
    if (overriding->maxObjSize != 0) out->maxObjSize = overriding->maxObjSize;
    if (overriding->size != 0) out->size = overriding->size;
    if (overriding->format != nullptr) out->format = overriding->format;
    if (overriding->type != nullptr) out->type = overriding->type;
    if (overriding->nextNonce != nullptr) out->nextNonce = overriding->nextNonce;
    if (overriding->anchorNext != nullptr) out->anchorNext = overriding->anchorNext;
    if (overriding->anchorLast != nullptr) out->anchorLast = overriding->anchorLast;
}

SESS_Item *setResultCodes(SESS_Item *first, uint32_t code) {
    for (SESS_Item *item = first; item != nullptr; item = item->next) {
        if (item->statusCode == 0) item->statusCode = code;
    }
    return first;
}

int32_t isSynchronousExec(uint32_t code) {
    const int16_t c = static_cast<int16_t>(code);
    return c >= 0x3000 && c <= 0x3FFF;
}

int32_t SESS_UTIL_isSuccessRange(uint32_t code) {
    if (code <= 0xFFFE && isSynchronousExec(code)) code -= 0x3000;
    return (code >= 200 && code <= 299) || (code >= 1200 && code <= 1299);
}

uint16_t SESS_isProtocolDm112(int32_t *flag, const char *protocol) {
    if (flag == nullptr || protocol == nullptr) return 0x10;
    if (strcmp(protocol, "DM/1.1") == 0) {
        *flag = 1;
    } else if (strcmp(protocol, "DM/1.2") == 0) {
        *flag = 0;
    } else {
        return 0x10;
    }
    return 0;
}

int32_t SESS_UTIL_getProtoAndVersion(const char **protocol, const char **version) {
    const int32_t dmversion = QXA_Config_getEnum("dmversion");
    const char *p = nullptr;
    const char *v = nullptr;
    if (dmversion == 1) {
        p = "DM/1.1";
        v = "1.1";
    } else if (dmversion == 2) {
        p = "DM/1.2";
        v = "1.2";
    } else {
        return dmversion;
    }
    if (protocol != nullptr) *protocol = p;
    if (version != nullptr) *version = v;
    return dmversion;
}

void parseURI(const char *uri, uint32_t length, const char **query) {
    if (query == nullptr) return;
    *query = nullptr;
    if (uri == nullptr || length < 2) return;
    for (uint32_t i = length - 1; i >= 1; i--) {
        if (uri[i] == '/') return;
        if (uri[i] == '?' && (length - i - 1 >= 5) &&
            (strncmp(uri + i + 1, "prop=", 5) == 0 || strncmp(uri + i + 1, "list=", 5) == 0)) {
            *query = uri + i;
            return;
        }
    }
}

void decodeRFC2396format(char *destination, const char *source) {
    if (destination == nullptr) return;
    if (source == nullptr) {
        *destination = '\0';
        return;
    }
    while (*source != '\0') {
        if (*source == '+') {
            *destination++ = ' ';
            source++;
        } else if (*source == '%' && hexDigit(source[1]) >= 0 && hexDigit(source[2]) >= 0) {
            *destination++ = static_cast<char>(hexDigit(source[1]) * 16 + hexDigit(source[2]));
            source += 3;
        } else {
            *destination++ = *source++;
        }
    }
    *destination = '\0';
}

uint16_t fetchTreeValue(const char *uri, char **value, uint32_t *length) {
    if (value == nullptr) return 0x10;
    *value = nullptr;
    if (length != nullptr) *length = 0;
    if (uri == nullptr) return 0x10;
    uint32_t needed = 0;
    uint16_t r = TMAN_getValue("", uri, nullptr, 0, &needed);
    if (r != 0 && r != 0x6000) return r;
    char *buffer = static_cast<char *>(QXA_PL_malloc(needed + 1));
    if (buffer == nullptr) return 0x11;
    uint32_t got = 0;
    r = TMAN_getValue("", uri, buffer, needed + 1, &got);
    if (r != 0 || got > needed) {
        QXA_PL_free(buffer);
        return r != 0 ? r : 0x6000;
    }
    buffer[got] = '\0';
    *value = buffer;
    if (length != nullptr) *length = got;
    return 0;
}

uint16_t fetchAccountValue(const char *account, const char *relative, char **value,
                           uint32_t *length) {
    if (value != nullptr) *value = nullptr;
    if (account == nullptr || relative == nullptr) return 0x10;
    return fetchTreeValue((std::string(account) + "/" + relative).c_str(), value, length);
}

uint16_t setAccountValue(const char *account, const char *relative, const char *value,
                         uint32_t length) {
    if (account == nullptr || relative == nullptr) return 0x10;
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
    if (session == nullptr) return 0x12;
    return SESS_getNameFromDMAcc(level, session->accountName, value, length);
}
uint16_t SESS_getPswFromTree(const char *level, const SESS_SessionData *session, char **value,
                             uint32_t *length) {
    if (session == nullptr) return 0x12;
    return SESS_getPswFromDMAcc(level, session->accountName, value, length);
}
uint16_t SESS_getNonceFromTree(const char *level, const SESS_SessionData *session, char **value,
                               uint32_t *length) {
    if (session == nullptr) return 0x12;
    return SESS_getNonceFromDMAcc(level, session->accountName, value, length);
}
uint16_t SESS_getAAuthTypeFromTree(const char *level, const SESS_SessionData *session, char **value,
                                   uint32_t *length) {
    if (session == nullptr) return 0x12;
    return SESS_getAAuthTypeFromDMAcc(level, session->accountName, value, length);
}
uint16_t SESS_setAccountNonce(const char *level, const SESS_SessionData *session, const char *value,
                              uint32_t length) {
    if (session == nullptr) return 0x12;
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
    const std::vector<std::string> ports = childNames(entry + "/Port", 1, false);
    if (ports.empty()) return kMissing;
    const std::string path = entry + "/Port/" + ports[0] + "/PortNbr";
    return path.size() > kMaxEntryPath ? kTooLong : fetchTreeValue(path.c_str(), value, length);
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
    if (groups.empty()) return kMissing;
    const std::string group = entry + "/" + groups[0];
    const std::vector<std::string> ports = childNames(group, 1, false);
    if (ports.empty()) return kMissing;
    const std::string path = group + "/" + ports[0] + "/PortNbr";
    if (path.size() > kMaxEntryPath) return kTooLong;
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
