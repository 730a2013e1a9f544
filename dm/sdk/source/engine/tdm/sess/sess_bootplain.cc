// Plain-profile bootstrap. See sess_bootplain.h.
//
// A replaced account is not deleted before its replacement is in place: its node is unlinked from
// the tree, the Add runs, and the old node is freed (with its delete callbacks) only when the Add
// succeeded; otherwise whatever the Add made goes and the old node is linked back where it was.
#include "dm/sdk/source/engine/tdm/sess/sess_bootplain.h"

#include <stdio.h>
#include <string.h>

#include "dm/sdk/source/engine/core/config.h"
#include "dm/sdk/source/engine/syncml/sml/sml_def.h"
#include "dm/sdk/source/engine/syncml/sml/sml_mgr.h"
#include "dm/sdk/source/engine/syncml/sml/xlt_dec.h"
#include "dm/sdk/source/engine/tdm/sess/session.h"
#include "dm/sdk/source/engine/tdm/tdm_debug.h"
#include "dm/sdk/source/engine/tdm/tman/tman.h"
#include "dm/sdk/source/engine/tdm/tree/tree.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/pkg/util/text.h"
#include "dm/sdk/source/platform/qxa_pl.h"

namespace {

constexpr int32_t kLog = E_QXA_COMPONENT_CORE_SESS;
constexpr uint32_t kDebugSess = 0x2;

constexpr int32_t kAccountsSingle = 0;
constexpr int32_t kEncodeXml = 0;
constexpr int32_t kDmServerWedm = 1;
constexpr int32_t kDmServerCarrier2 = 2;
constexpr char kRoot11[] = "./SyncML/DMAcc";

#define BOOT_LOG(...) QXA_LOG_ERROR(kLog, __VA_ARGS__)
#define BOOT_DEBUG(...) TDM_DEBUG_LINE(kDebugSess, __VA_ARGS__)

bool pcdataIs(const SmlPcdata *p, const char *text) {
    const size_t n = strlen(text);
    return p != nullptr && p->content != nullptr && p->length == n &&
           memcmp(p->content, text, n) == 0;
}

void setPcdata(SmlPcdata *p, const char *text) {
    if (p == nullptr) return;
    p->contentType = SML_PCDATA_STRING;
    p->content = const_cast<char *>(text);
    p->length = static_cast<uint32_t>(strlen(text));
}

// "1.1", "1.2" or null: the session's version text as a literal.
const char *versionText() {
    const SmlPcdata *v = SESS_Context_getVersionPcdata();
    if (pcdataIs(v, "1.1")) return "1.1";
    if (pcdataIs(v, "1.2")) return "1.2";
    return nullptr;
}

// The uri is the prefix itself or lies below it.
bool atOrBelow(const char *uri, const char *prefix) {
    const size_t n = strlen(prefix);
    return strncmp(uri, prefix, n) == 0 && (uri[n] == '\0' || uri[n] == '/');
}

bool below(const char *uri, const char *prefix) {
    const size_t n = strlen(prefix);
    return strncmp(uri, prefix, n) == 0 && uri[n] == '/' && uri[n + 1] != '\0';
}

bool isNodeItem(const SESS_Item *item) {
    return item->meta != nullptr && item->meta->format != nullptr &&
           strcmp(item->meta->format, "node") == 0;
}

// Length of the first segment of the text (up to '/' or its end).
size_t segment(const char *text) {
    const char *slash = strchr(text, '/');
    return slash != nullptr ? static_cast<size_t>(slash - text) : strlen(text);
}

uint16_t illegal(const char *target) {
    BOOT_LOG("BOOT: illegal DM account node: %s\n", target);
    return QXA_ERR_BAD_BOOTSTRAP;
}

// "<name>/<one segment>/" at the start of rest; the text after it, or null.
const char *instanceTail(const char *rest, const char *name) {
    const size_t n = strlen(name);
    if (strncmp(rest, name, n) != 0 || rest[n] != '/') return nullptr;
    const char *instance = rest + n + 1;
    const size_t length = segment(instance);
    if (length == 0 || instance[length] != '/') return nullptr;
    return instance + length + 1;
}

const char *const kAppAuthLeaves[] = {"AAuthLevel", "AAuthType", "AAuthName", "AAuthSecret",
                                      "AAuthData"};

// Format "bin" for an AAuthData leaf (a Meta is made when it has none).
bool makeBinary(SESS_Item *item) {
    if (item->meta == nullptr) {
        item->meta = static_cast<SESS_Meta *>(QXA_PL_malloc(sizeof(SESS_Meta)));
        if (item->meta == nullptr) return false;
        memset(item->meta, 0, sizeof *item->meta);
    }
    char *format = QXA_UTL_strdup("bin");
    if (format == nullptr) return false;
    QXA_PL_free(item->meta->format);
    item->meta->format = format;
    return true;
}

// The wedm server's own port layout becomes the standard one with the configured place-holder.
uint16_t rewriteWedmPort(SESS_Item *item, const char *account, const char *instance,
                         size_t instanceLength) {
    const char *holder = QXA_Config_getStr("wedm_place_holder_name");
    if (holder == nullptr) holder = "";
    char uri[SESS_UTIL_URI_SIZE];
    const int n = snprintf(uri, sizeof uri, "%s/AppAddr/%.*s/Port/%s/PortNbr", account,
                           static_cast<int>(instanceLength), instance, holder);
    if (n < 0 || static_cast<size_t>(n) >= sizeof uri) return QXA_ERR_BUFFER_TOO_SMALL;
    char *copy = QXA_UTL_strdup(uri);
    if (copy == nullptr) return QXA_ERR_NO_MEMORY;
    QXA_PL_free(item->targetUri);
    item->targetUri = copy;
    return QXA_ERR_OK;
}

// The AppAddr subtree of a leaf (rest begins with "AppAddr"). 0, 0x6208 or a rewrite's error.
uint16_t checkAppAddr(SESS_Item *item, const char *account, const char *rest) {
    const int32_t mode = QXA_Config_getEnum("dmserver");
    const char *target = item->targetUri;
    if (mode == kDmServerCarrier2) {
        if (strncmp(rest, "AppAddr/", 8) != 0 || rest[8] == '\0') return illegal(target);
        const char *leaf = rest + 8;
        if (strcmp(leaf, "Addr") == 0 || strcmp(leaf, "AddrType") == 0 ||
            strcmp(leaf, "Port") == 0 || strncmp(leaf, "Port/", 5) == 0) {
            return QXA_ERR_OK;
        }
        return illegal(target);
    }
    const char *leaf = instanceTail(rest, "AppAddr");
    if (leaf == nullptr) return illegal(target);
    const char *instance = rest + 8;
    const size_t instanceLength = segment(instance);
    if (mode == kDmServerWedm) {
        if (strlen(leaf) > 8 && leaf[8] == '/') {
            const char *port = leaf + 9;
            const size_t portLength = segment(port);
            if (portLength == 0 || port[portLength] != '/') return illegal(target);
            const char *after = port + portLength + 1;
            if (strcmp(after, "PortNbr") == 0) {
                return rewriteWedmPort(item, account, instance, instanceLength);
            }
            const size_t nextLength = segment(after);
            if (nextLength == 0 || after[nextLength] != '/') return illegal(target);
            return strcmp(after + nextLength + 1, "PortNbr") == 0 ? QXA_ERR_OK
                                                                  : QXA_ERR_BAD_BOOTSTRAP;
        }
        if (strcmp(leaf, "Addr") == 0 || strcmp(leaf, "AddrType") == 0) return QXA_ERR_OK;
        return illegal(target);
    }
    if (strcmp(leaf, "Addr") == 0 || strcmp(leaf, "AddrType") == 0) return QXA_ERR_OK;
    if (strncmp(leaf, "Port", 4) != 0) return illegal(target);
    const char *portTail = instanceTail(leaf, "Port");
    if (portTail == nullptr) return illegal(target);
    return strcmp(portTail, "PortNbr") == 0 ? QXA_ERR_OK : QXA_ERR_BAD_BOOTSTRAP;
}

struct Row {
    const char *name;
    bool optional;
    bool present;
};

enum RowIndex {
    kAppId,
    kServerIdRow,
    kName,
    kPrefConRef,
    kToConRef,
    kAppAddr,
    kAAuthPref,
    kAppAuth,
    kExt
};

bool containsNoCase(const char *text, const char *needle) {
    const size_t n = strlen(needle);
    for (const char *p = text; *p != '\0'; ++p) {
        if (QXA_PL_strncasecmp(p, needle, n) == 0) return true;
    }
    return false;
}

void dumpItem(int index, const SESS_Item *item) {
    if (!TDM_debugAreaIsOn(kDebugSess)) return;
    BOOT_DEBUG("Item %d: targetURI=%s sourceURI=%s\n", index,
               QXA_UTL_stringPrintNull(item->targetUri), QXA_UTL_stringPrintNull(item->sourceUri));
    const char *format = item->meta != nullptr ? item->meta->format : nullptr;
    BOOT_DEBUG("meta format = %s\n", QXA_UTL_stringPrintNull(format));
    // Credentials and nonces live below AppAuth; their data is never shown.
    const bool secret = item->targetUri == nullptr || containsNoCase(item->targetUri, "appauth");
    if (secret || item->data == nullptr || item->data->data == nullptr) return;
    QXA_Client_PL_debugPrintf("data = ");
    const bool binary = format != nullptr && strcmp(format, "bin") == 0;
    for (uint32_t i = 0; i < item->data->length; ++i) {
        if (binary) {
            QXA_Client_PL_debugPrintf("0x%x ", item->data->data[i]);
        } else {
            QXA_Client_PL_debugPrintf("%c", item->data->data[i]);
        }
    }
    QXA_Client_PL_debugPrintf("\n");
}

// The leaf below the account: name table, ServerID, subtree checks.
uint16_t checkLeaf(SESS_Item *item, const char *account, Row *rows, const uint8_t **serverId,
                   uint32_t *serverIdLength) {
    char *target = item->targetUri;
    char *rest = target + strlen(account) + 1;
    const size_t first = segment(rest);
    int found = -1;
    for (int i = 0; i <= kExt; ++i) {
        if (strlen(rows[i].name) == first && QXA_PL_strncasecmp(rest, rows[i].name, first) == 0) {
            found = i;
            break;
        }
    }
    // Nothing below an account lies outside the DMAcc names.
    if (found < 0) return illegal(target);
    rows[found].present = true;
    switch (found) {
        case kServerIdRow:
            if (rest[first] != '\0') return illegal(target);
            memcpy(rest, "ServerID", first);
            if (*serverId != nullptr) {
                BOOT_LOG("BOOT: multiple serverId nodes!\n");
                return QXA_ERR_BAD_BOOTSTRAP;
            }
            if (item->data == nullptr || item->data->data == nullptr || item->data->length == 0) {
                BOOT_LOG("BOOT: serverId node has no data!\n");
                return QXA_ERR_BAD_BOOTSTRAP;
            }
            *serverId = item->data->data;
            *serverIdLength = item->data->length;
            return QXA_ERR_OK;
        case kToConRef: {
            const char *tail = instanceTail(rest, "ToConRef");
            if (tail == nullptr || strcmp(tail, "ConRef") != 0) return illegal(target);
            return QXA_ERR_OK;
        }
        case kAppAuth: {
            const char *tail = instanceTail(rest, "AppAuth");
            if (tail == nullptr) return illegal(target);
            for (const char *leaf : kAppAuthLeaves) {
                if (strcmp(tail, leaf) != 0) continue;
                if (strcmp(leaf, "AAuthData") == 0 && !makeBinary(item)) return QXA_ERR_NO_MEMORY;
                return QXA_ERR_OK;
            }
            return illegal(target);
        }
        case kAppAddr:
            return checkAppAddr(item, account, rest);
        default:
            return QXA_ERR_OK;
    }
}

bool accountExists(const SESS_SessionData *session, const char *account) {
    char name[64];
    uint32_t length = 0;
    const uint16_t r = TMAN_getProperty(session->serverId != nullptr ? session->serverId : "",
                                        account, "Name", name, sizeof name, &length);
    return r == QXA_ERR_OK || r == QXA_ERR_BUFFER_TOO_SMALL;
}

// The account's own ServerID leaf holds the identifier.
bool ownsServerId(const char *account, const uint8_t *id, uint32_t length) {
    char uri[SESS_UTIL_URI_SIZE];
    const int n = snprintf(uri, sizeof uri, "%s/ServerID", account);
    if (n < 0 || static_cast<size_t>(n) >= sizeof uri) return false;
    const TREE_Node *leaf = TREE_findNode(uri);
    return leaf != nullptr && TREE_isLeaf(leaf) && leaf->callbacks == nullptr &&
           leaf->u2.length == length && (length == 0 || memcmp(leaf->u3.value, id, length) == 0);
}

// The verification; *replace is set when the existing account of the same server is to go.
uint16_t verify(SESS_SessionData *session, SESS_Cmd *add, const char **accountOut, bool *replace) {
    *accountOut = nullptr;
    *replace = false;
    const char *root = getDmaccountRoot(versionText());
    Row rows[] = {{"AppID", false, false},
                  {"ServerID", false, false},
                  {"Name", QXA_Config_getIBool("dmacc_name_is_optional") != 0, false},
                  {"PrefConRef", true, false},
                  {"ToConRef", true, false},
                  {"AppAddr", false, false},
                  {"AAuthPref", true, false},
                  {"AppAuth", false, false},
                  {"Ext", true, false}};
    if (add->cmdId == nullptr || strcmp(add->cmdId, "1") != 0) {
        BOOT_LOG("BOOT: bad CmdId in ADD command\n");
        return QXA_ERR_BAD_BOOTSTRAP;
    }
    if (add->meta != nullptr) {
        BOOT_LOG("BOOT: illegal elements in ADD command\n");
        return QXA_ERR_BAD_BOOTSTRAP;
    }
    if (add->items == nullptr) {
        BOOT_LOG("BOOT: zero items in ADD command\n");
        return QXA_ERR_BAD_BOOTSTRAP;
    }
    const bool single = QXA_Config_getEnum("accountsallowed") == kAccountsSingle;
    const char *account = single ? root : nullptr;
    const uint8_t *serverId = nullptr;
    uint32_t serverIdLength = 0;
    int index = 0;
    for (SESS_Item *item = add->items; item != nullptr; item = item->next, ++index) {
        dumpItem(index, item);
        if (item->targetUri == nullptr) {
            BOOT_LOG("BOOT: item lacks Target element\n");
            return QXA_ERR_BAD_BOOTSTRAP;
        }
        if (item->sourceUri != nullptr || (item->flags & SESS_ITEM_TARGET_LOCNAME) != 0) {
            BOOT_LOG("BOOT: item has Source or Target/LocName element\n");
            return QXA_ERR_BAD_BOOTSTRAP;
        }
        if (isNodeItem(item)) {
            // The account node is a child of the root; a deeper interior node cannot be one.
            if (root != nullptr && account == nullptr && below(item->targetUri, root) &&
                strchr(item->targetUri + strlen(root) + 1, '/') == nullptr) {
                account = item->targetUri;
            }
            continue;
        }
        if (account == nullptr || !below(item->targetUri, account)) continue;
        const uint16_t r = checkLeaf(item, account, rows, &serverId, &serverIdLength);
        if (r != QXA_ERR_OK) return r;
    }
    if (account == nullptr) {
        BOOT_LOG("BOOT: DM account node missing\n");
        return QXA_ERR_BAD_BOOTSTRAP;
    }
    // Every item builds the account: nothing outside it may be touched by a bootstrap.
    for (const SESS_Item *item = add->items; item != nullptr; item = item->next) {
        if (!atOrBelow(item->targetUri, account)) return illegal(item->targetUri);
    }
    const bool exists = accountExists(session, account);
    if (exists) BOOT_LOG("BOOT: DM account node already exists '%s'\n", account);
    bool missing = false;
    for (const Row &row : rows) {
        if (row.optional || row.present) continue;
        BOOT_LOG("BOOT: missing DMAcc node '%s'\n", row.name);
        missing = true;
    }
    if (missing) return QXA_ERR_BAD_BOOTSTRAP;
    char path[SESS_UTIL_URI_SIZE];
    uint32_t pathLength = 0;
    const uint16_t search =
        TMAN_findValue(root, "ServerID", reinterpret_cast<const char *>(serverId), serverIdLength,
                       path, sizeof path, &pathLength);
    const bool known = search == QXA_ERR_OK || search == QXA_ERR_BUFFER_TOO_SMALL;
    const bool overwrite = QXA_Config_getIBool("allow_bootstrap_overwrite_account") != 0;
    char *idText = static_cast<char *>(QXA_PL_malloc(serverIdLength + 1));
    if (idText == nullptr) return QXA_ERR_NO_MEMORY;
    memcpy(idText, serverId, serverIdLength);
    idText[serverIdLength] = '\0';
    uint16_t result = QXA_ERR_OK;
    if (known && !overwrite) {
        BOOT_LOG("BOOT: serverId already exists in another DMAcc node\n");
        result = QXA_ERR_BAD_BOOTSTRAP;
    } else if (!known && single) {
        BOOT_LOG("BOOT: serverId is different in a single account configuration\n");
        result = QXA_ERR_SINGLE_ACCOUNT;
    } else if (!known && exists) {
        // Another server's account (or a node that is none): never taken over.
        if (overwrite) BOOT_LOG("BOOT: trying to change the server ID to %s, forbidden\n", idText);
        result = QXA_ERR_BAD_BOOTSTRAP;
    } else if (known) {
        if (!exists || !ownsServerId(account, serverId, serverIdLength)) {
            BOOT_LOG("BOOT: ERROR; server ID %s already exists on another account\n", idText);
            result = QXA_ERR_BAD_BOOTSTRAP;
        } else {
            *replace = true;
        }
    }
    QXA_PL_free(idText);
    if (result == QXA_ERR_OK) *accountOut = account;
    return result;
}

// Under DM 1.1 every item lies below the account root; the account is the root's child that the
// first item names.
uint16_t checkLegacy(const SESS_Cmd *add, char *account, size_t size) {
    if (add->items == nullptr) return QXA_ERR_BAD_BOOTSTRAP;
    for (const SESS_Item *item = add->items; item != nullptr; item = item->next) {
        if (item->targetUri == nullptr || !below(item->targetUri, kRoot11)) {
            BOOT_LOG("BOOT: illegal DM account node: %s\n",
                     QXA_UTL_stringPrintNull(item->targetUri));
            return QXA_ERR_BAD_BOOTSTRAP;
        }
    }
    const char *name = add->items->targetUri + sizeof kRoot11;
    const int n =
        snprintf(account, size, "%s/%.*s", kRoot11, static_cast<int>(segment(name)), name);
    if (n < 0 || static_cast<size_t>(n) >= size) return QXA_ERR_BUFFER_TOO_SMALL;
    return QXA_ERR_OK;
}

// The items whose node did not exist before the Add (what a failed Add may have made).
struct Made {
    char **uris = nullptr;
    uint32_t count = 0;
    ~Made() {
        for (uint32_t i = 0; i < count; ++i) QXA_PL_free(uris[i]);
        QXA_PL_free(uris);
    }
};

uint16_t noteNew(const SESS_Cmd *add, Made *made) {
    uint32_t total = 0;
    for (const SESS_Item *item = add->items; item != nullptr; item = item->next) ++total;
    made->uris = static_cast<char **>(QXA_PL_malloc(sizeof(char *) * (total + 1)));
    if (made->uris == nullptr) return QXA_ERR_NO_MEMORY;
    for (const SESS_Item *item = add->items; item != nullptr; item = item->next) {
        if (TREE_findNode(item->targetUri) != nullptr) continue;
        made->uris[made->count] = QXA_UTL_strdup(item->targetUri);
        if (made->uris[made->count] == nullptr) return QXA_ERR_NO_MEMORY;
        ++made->count;
    }
    return QXA_ERR_OK;
}

void removeMade(const Made *made) {
    for (uint32_t i = made->count; i > 0; --i) {
        if (TREE_findNode(made->uris[i - 1]) != nullptr) {
            (void)TREE_deleteNode(TREE_findNode(made->uris[i - 1]));
        }
    }
}

uint16_t loadMessage(SESS_SessionData *session, const TDM_TrgInfo *info) {
    const auto id = static_cast<SmlInstanceId>(session->instanceId);
    uint8_t *position = nullptr;
    uint32_t free = 0;
    uint16_t r = TG_smlLockWriteBuffer(id, &position, &free);
    if (r != QXA_ERR_OK) return r;
    const bool fits = free >= info->dataLength && (info->data != nullptr || info->dataLength == 0);
    if (fits && info->dataLength > 0) memcpy(position, info->data, info->dataLength);
    r = TG_smlUnlockWriteBuffer(id, fits ? info->dataLength : 0);
    if (r != QXA_ERR_OK) return r;
    if (!fits) return QXA_ERR_BUFFER_TOO_SMALL;
    (void)TG_smlSetEncoding(id, SML_WBXML);
    r = TG_smlProcessData(id, 4);
    if (QXA_Config_getEnum("encode") == kEncodeXml) (void)TG_smlSetEncoding(id, SML_XML);
    if (r != QXA_ERR_OK) BOOT_LOG("Failed to parse boot message\n");
    return r;
}

// The message's shape: start of message, one Add, end of message. The Add is left at the
// queue's head.
uint16_t checkShape(SESS_Cmd **addOut) {
    SESS_Queues *q = SESS_Context_getQueues();
    if (q == nullptr) return QXA_ERR_INVALID_ARG;
    SESS_Cmd *first = nullptr;
    if (SESS_queueGetHead(&q->command, &first) != QXA_ERR_OK || first == nullptr)
        return QXA_ERR_BAD_BOOTSTRAP;
    SESS_queueAddTail(&q->status, first);
    if (first->type != SESS_CMD_START_MESSAGE) {
        BOOT_DEBUG("SESS_processBoot: 1st cmd in boot message = %d, expected START_MESSAGE\n",
                   static_cast<int>(first->type));
        return QXA_ERR_BAD_BOOTSTRAP;
    }
    SESS_Cmd *add = nullptr;
    if (SESS_queuePeekHead(&q->command, &add) != QXA_ERR_OK || add == nullptr ||
        add->type != SESS_CMD_ADD) {
        BOOT_DEBUG("SESS_processBoot: 2nd cmd in boot message = %d, expected ADD\n",
                   add != nullptr ? static_cast<int>(add->type) : -1);
        return QXA_ERR_BAD_BOOTSTRAP;
    }
    if (versionText() == nullptr) return QXA_ERR_BAD_BOOTSTRAP;
    SESS_Cmd *end = nullptr;
    if (SESS_queuePeekNext(add, &end) != QXA_ERR_OK || end == nullptr ||
        end->type != SESS_CMD_END_MESSAGE) {
        BOOT_DEBUG("SESS_processBoot: 3rd cmd in boot message = %d, expected END_MESSAGE\n",
                   end != nullptr ? static_cast<int>(end->type) : -1);
        return QXA_ERR_BAD_BOOTSTRAP;
    }
    if (first->msgId != 0) {
        BOOT_LOG("BOOT: bad MsgId in SyncHdr\n");
        return QXA_ERR_BAD_BOOTSTRAP;
    }
    *addOut = add;
    return QXA_ERR_OK;
}

uint16_t recordAccount(const char *account) {
    TDM_BsState *bs = TDM_Context_getBsState();
    if (bs == nullptr) return QXA_ERR_OK;
    char *copy = QXA_UTL_strdup(account);
    if (copy == nullptr) return QXA_ERR_NO_MEMORY;
    QXA_PL_free(bs->accountName);
    bs->accountName = copy;
    return QXA_ERR_OK;
}

uint16_t processPlain(SESS_SessionData *session, const TDM_TrgInfo *info) {
    BOOT_DEBUG("SESS_processPlainBoot: processing message at 0x%x, length %d\n",
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(info->data)),
               static_cast<int>(info->dataLength));
    uint16_t r = loadMessage(session, info);
    if (r != QXA_ERR_OK) return r;
    SESS_Cmd *add = nullptr;
    r = checkShape(&add);
    if (r != QXA_ERR_OK) return r;
    const SmlPcdata *proto = SESS_Context_getProtoPcdata();
    const bool dm12 = pcdataIs(proto, "DM/1.2");
    char account[SESS_UTIL_URI_SIZE];
    SESS_BootDetached replaced{nullptr, nullptr, nullptr};
    if (dm12) {
        BOOT_DEBUG("SESS_processBoot: bootstarp 1.2\n");
        const char *verified = nullptr;
        bool replace = false;
        r = verify(session, add, &verified, &replace);
        if (r != QXA_ERR_OK) return r;
        if (strlen(verified) >= sizeof account) return QXA_ERR_BUFFER_TOO_SMALL;
        snprintf(account, sizeof account, "%s", verified);
        BOOT_DEBUG("SESS_processBoot: updating version to 1.2\n");
        setPcdata(SESS_Context_getVersionPcdata(), "1.2");
        if (replace) {
            BOOT_LOG("BOOT: Deleting existing bootstrap account %s\n", account);
            if (SESS_bootDetachAccount(account, &replaced) == 0) {
                BOOT_LOG("BOOT: error deleting the existing account\n");
                return QXA_ERR_BAD_BOOTSTRAP;
            }
        }
    } else {
        r = checkLegacy(add, account, sizeof account);
        if (r != QXA_ERR_OK) return r;
    }
    BOOT_DEBUG("SESS_processBoot: account is %s \n", account);
    Made made;
    r = noteNew(add, &made);
    if (r == QXA_ERR_OK) r = recordAccount(account);
    if (r != QXA_ERR_OK) {
        SESS_bootRestoreAccount(&replaced);
        return r;
    }
    SESS_Queues *q = SESS_Context_getQueues();
    SESS_Cmd *taken = nullptr;
    (void)SESS_queueGetHead(&q->command, &taken);
    const SESS_VTable *t = SESS_Context_getVTable();
    if (t == nullptr || t->handleAdd == nullptr) {
        freeCmd(taken);
        r = QXA_ERR_NOT_HANDLED;
    } else {
        r = t->handleAdd(taken);
    }
    if (r != QXA_ERR_OK) {
        BOOT_LOG("BOOT: ADD command execution failed\n");
        if (dm12) {
            // Only what the Add made goes: a plain tree removal, which leaves the access rights of
            // the server elsewhere in the tree as they were.
            (void)TREE_deleteNode(TREE_findNode(account));
        } else {
            removeMade(&made);
        }
        SESS_bootRestoreAccount(&replaced);
        if (TDM_BsState *bs = TDM_Context_getBsState()) {
            QXA_PL_free(bs->accountName);
            bs->accountName = nullptr;
        }
        return r;
    }
    SESS_bootReleaseAccount(&replaced);
    if (dm12) (void)QXA_Config_setEnum("dmversion", 2);
    return QXA_ERR_OK;
}

}  // namespace

extern "C" {

uint16_t SESS_processPlainBoot(SESS_SessionData *session, const TDM_TrgInfo *info) {
    if (session == nullptr || info == nullptr) return QXA_ERR_INVALID_ARG;
    const SmlPcdata *proto = SESS_Context_getProtoPcdata();
    if (proto != nullptr && proto->content != nullptr) {
        BOOT_DEBUG("SESS_processBoot: protoPcdata.content is %.*s\n",
                   static_cast<int>(proto->length), static_cast<const char *>(proto->content));
    }
    return processPlain(session, info);
}

uint16_t SESS_verifyBootAdd(SESS_SessionData *session, SESS_Cmd *add, const char **accountUri) {
    if (session == nullptr || add == nullptr || accountUri == nullptr) return QXA_ERR_INVALID_ARG;
    bool replace = false;
    const char *account = nullptr;
    uint16_t r = verify(session, add, &account, &replace);
    if (r != QXA_ERR_OK) return r;
    if (replace) {
        BOOT_LOG("BOOT: Deleting existing bootstrap account %s\n", account);
        if (TREE_deleteNode(TREE_findNode(account)) != QXA_ERR_OK) {
            BOOT_LOG("BOOT: error deleting the existing account\n");
            return QXA_ERR_BAD_BOOTSTRAP;
        }
    }
    *accountUri = account;
    return QXA_ERR_OK;
}

int32_t SESS_bootDetachAccount(const char *account, SESS_BootDetached *d) {
    if (account == nullptr || d == nullptr) return 0;
    TREE_Node *node = TREE_findNode(account);
    if (node == nullptr || node->parent == nullptr || TREE_isLeaf(node->parent)) return 0;
    TREE_Node **link = &node->parent->u1.firstChild;
    TREE_Node *previous = nullptr;
    while (*link != nullptr && *link != node) {
        previous = *link;
        link = &(*link)->next;
    }
    if (*link != node) return 0;
    TREE_unlinkNext(link);
    node->next = nullptr;
    d->node = node;
    d->parent = node->parent;
    d->previous = previous;
    return 1;
}

void SESS_bootRestoreAccount(SESS_BootDetached *d) {
    if (d == nullptr || d->node == nullptr) return;
    TREE_Node **link = d->previous != nullptr ? &d->previous->next : &d->parent->u1.firstChild;
    d->node->next = *link;
    *link = d->node;
    d->node = nullptr;
}

void SESS_bootReleaseAccount(SESS_BootDetached *d) {
    if (d == nullptr || d->node == nullptr) return;
    TREE_freeNode(d->node, 1);
    d->node = nullptr;
}

}  // extern "C"
