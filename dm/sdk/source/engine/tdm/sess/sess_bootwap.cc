// OMA Client Provisioning bootstrap. See sess_bootwap.h.
//
// Rows that lead to the same leaf (the three address rows, the three port rows) are groups: the
// first found row of a group makes the leaf, later ones are logged and skipped, so a document
// that states the address both ways still provisions.
#include "dm/sdk/source/engine/tdm/sess/sess_bootwap.h"

#include <stdio.h>
#include <string.h>

#include "dm/sdk/source/engine/core/config.h"
#include "dm/sdk/source/engine/syncml/sml/sml_dtd.h"
#include "dm/sdk/source/engine/tdm/sess/sess_bootplain.h"
#include "dm/sdk/source/engine/tdm/tdm_debug.h"
#include "dm/sdk/source/engine/tdm/tman/tman.h"
#include "dm/sdk/source/engine/tdm/tree/tree.h"
#include "dm/sdk/source/engine/tdm/trg/trg_bootauth.h"
#include "dm/sdk/source/engine/tdm/wbxml/wbxml_common.h"
#include "dm/sdk/source/engine/tdm/wbxml/wbxml_omacp.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/pkg/util/text.h"
#include "dm/sdk/source/platform/qxa_pl.h"
#include "dm/sdk/source/platform/qxa_pl_log.h"

namespace {

constexpr int32_t kLog = E_QXA_COMPONENT_CORE_SESS;
constexpr uint32_t kDebugSess = 0x2;

constexpr int32_t kAccountsSingle = 0;
constexpr int32_t kDmServerCarrier2 = 2;
constexpr size_t kPathSize = 256;  // 255 characters and the terminator
constexpr char kW7Prefix[] = "APPLICATION[w7]/";
constexpr size_t kW7PrefixLength = sizeof kW7Prefix - 1;

#define BOOT_LOG(...) QXA_LOG_ERROR(kLog, __VA_ARGS__)
#define BOOT_DEBUG(...) TDM_DEBUG_LINE(kDebugSess, __VA_ARGS__)

enum Rows {
    kAddr0 = 0,
    kAddr2 = 2,
    kPort0 = 3,
    kPort2 = 5,
    kProviderId = 7,
    kSrvLevel = 15,
    kClientLevel = 20,
};

void fillTable(SESS_W7Param *t) {
    const bool carrier2 = QXA_Config_getEnum("dmserver") == kDmServerCarrier2;
    const char *port = carrier2 ? "Port" : "PortNbr";
    const SESS_W7Param rows[SESS_W7_ROWS] = {
        {"ADDR", "Addr", 0, 0, nullptr},
        {"APPADDR/ADDR", "Addr", 0, 0, nullptr},
        {"APPADDR[APPSRV]/ADDR", "Addr", 0, 0, nullptr},
        {"PORT/PORTNBR", port, 1, 0, nullptr},
        {carrier2 ? "APPADDR/PORT" : "APPADDR[APPSRV]/PORT/PORTNBR", port, 1, 0, nullptr},
        {"APPADDR/PORT/PORTNBR", port, 1, 0, nullptr},
        {"APPID", "AppID", 1, 0, nullptr},
        {"PROVIDER-ID", "ServerID", 0, 0, nullptr},
        {"NAME", "Name", 1, 0, nullptr},
        {"TO-PROXY", "ToProxy", 1, 0, nullptr},
        {"TO-NAPID", "ToNapID", 1, 0, nullptr},
        {"APPAUTH[APPSRV]/AAUTHSECRET", "AAuthSecret", 0, 0, nullptr},
        {"APPAUTH[APPSRV]/AAUTHDATA", "AAuthData", 0, 0, nullptr},
        {"APPAUTH[APPSRV]/AAUTHNAME", "AAuthName", 1, 0, nullptr},
        {"APPAUTH[APPSRV]/AAUTHTYPE", "AAuthType", 1, 0, nullptr},
        {"APPAUTH[APPSRV]/AAUTHLEVEL", "AAuthLevel", 1, 0, nullptr},
        {"APPAUTH[CLIENT]/AAUTHSECRET", "AAuthSecret", 0, 0, nullptr},
        {"APPAUTH[CLIENT]/AAUTHDATA", "AAuthData", 0, 0, nullptr},
        {"APPAUTH[CLIENT]/AAUTHNAME", "AAuthName", 1, 0, nullptr},
        {"APPAUTH[CLIENT]/AAUTHTYPE", "AAuthType", 1, 0, nullptr},
        {"APPAUTH[CLIENT]/AAUTHLEVEL", "AAuthLevel", 1, 0, nullptr},
    };
    memcpy(t, rows, sizeof rows);
}

void freeTable(SESS_W7Param *t) {
    for (int i = 0; i < SESS_W7_ROWS; ++i) {
        if (t[i].value != nullptr) {
            QXA_PL_wipeFree(t[i].value, strlen(t[i].value));
            t[i].value = nullptr;
        }
    }
}

struct KeyParam {
    const char *type;
    const char *parm;
};
const KeyParam kKeys[] = {{"APPLICATION", "APPID"},
                          {"APPADDR", "PORT/PORTNBR"},
                          {"APPAUTH", "AAUTHLEVEL"},
                          {"NAPDEF", "NAPID"},
                          {"PXLOGICAL", "PROXY-ID"}};

const char *keyParmOf(const char *type) {
    for (const KeyParam &k : kKeys) {
        if (strcmp(k.type, type) == 0) return k.parm;
    }
    return nullptr;
}

// Passwords, shared secrets and authentication data never reach a log.
bool isSecret(const char *name) {
    const size_t n = strlen(name);
    return (n >= 6 && strcmp(name + n - 6, "SECRET") == 0) || strcmp(name, "AAUTHDATA") == 0;
}

struct Walk {
    SESS_W7Param *table;
    SESS_CPObserverFunc observer;
    bool w7;
};

bool append(char *path, size_t *length, const char *text) {
    const size_t n = strlen(text);
    if (*length + n >= kPathSize) return false;
    memcpy(path + *length, text, n + 1);
    *length += n;
    return true;
}

uint16_t mapParm(Walk *w, const char *path, const OmaCpParm *parm) {
    const char *value = parm->value != nullptr ? parm->value : "";
    if (isSecret(parm->name)) {
        BOOT_DEBUG("%s = \"%s\"\n", path, "****");
    } else {
        BOOT_DEBUG("%s = \"%s\"\n", path, value);
    }
    if (strncmp(path, kW7Prefix, kW7PrefixLength) != 0) {
        if (w->observer != nullptr) w->observer(path, value, 0);
        return QXA_ERR_OK;
    }
    w->w7 = true;
    const char *rest = path + kW7PrefixLength;
    for (int i = 0; i < SESS_W7_ROWS; ++i) {
        if (strcmp(w->table[i].path, rest) != 0) continue;
        char *copy = QXA_UTL_strdup(value);
        if (copy == nullptr) return QXA_ERR_NO_MEMORY;
        if (w->table[i].value != nullptr) {
            QXA_PL_wipeFree(w->table[i].value, strlen(w->table[i].value));
        }
        w->table[i].value = copy;
        w->table[i].found = 1;
        if (w->observer != nullptr) w->observer(path, value, 1);
        return QXA_ERR_OK;
    }
    BOOT_DEBUG("Warning: w7 param %s ignored\n", rest);
    if (w->observer != nullptr) w->observer(path, value, 1);
    return QXA_ERR_OK;
}

uint16_t mapLevel(Walk *w, const OmaCpCharacteristic *first, const char *prefix,
                  size_t prefixLength, int depth) {
    // The decoder gives at most three levels below the root; more would be malformed.
    if (depth > 8) return QXA_ERR_BAD_BOOTSTRAP;
    for (const OmaCpCharacteristic *c = first; c != nullptr; c = c->next) {
        char path[kPathSize];
        memcpy(path, prefix, prefixLength + 1);
        size_t length = prefixLength;
        const char *type = c->type != nullptr ? c->type : "";
        if (!append(path, &length, type)) return QXA_ERR_BUFFER_TOO_SMALL;
        const char *keyName = keyParmOf(type);
        const OmaCpParm *key = nullptr;
        for (const OmaCpParm *p = c->firstParm; keyName != nullptr && p != nullptr; p = p->next) {
            if (p->name != nullptr && strcmp(p->name, keyName) == 0) {
                key = p;
                break;
            }
        }
        if (key != nullptr) {
            if (!append(path, &length, "[") ||
                !append(path, &length, key->value != nullptr ? key->value : "") ||
                !append(path, &length, "]/")) {
                return QXA_ERR_BUFFER_TOO_SMALL;
            }
        } else if (!append(path, &length, "/")) {
            return QXA_ERR_BUFFER_TOO_SMALL;
        }
        const bool keepKey = strcmp(type, "APPLICATION") == 0;
        for (const OmaCpParm *p = c->firstParm; p != nullptr; p = p->next) {
            if (p == key && !keepKey) continue;
            if (p->name == nullptr) continue;
            char parmPath[kPathSize];
            memcpy(parmPath, path, length + 1);
            size_t parmLength = length;
            if (!append(parmPath, &parmLength, p->name)) return QXA_ERR_BUFFER_TOO_SMALL;
            const uint16_t r = mapParm(w, parmPath, p);
            if (r != QXA_ERR_OK) return r;
        }
        const uint16_t r = mapLevel(w, c->firstChild, path, length, depth + 1);
        if (r != QXA_ERR_OK) return r;
    }
    return QXA_ERR_OK;
}

// The server identifier becomes one node name: no separator, no query, no dot segment, nothing
// unprintable, and short enough for the account path.
bool isNodeName(const char *id) {
    if (id == nullptr || id[0] == '\0') return false;
    if (strcmp(id, ".") == 0 || strcmp(id, "..") == 0) return false;
    for (const char *p = id; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '/' || c == '?' || c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

bool protocolIs(const char *text) {
    const SmlPcdata *p = SESS_Context_getProtoPcdata();
    const size_t n = strlen(text);
    return p != nullptr && p->content != nullptr && p->length == n &&
           memcmp(p->content, text, n) == 0;
}

// Verification; *accountName receives the name of an account to be replaced (owned).
uint16_t verify(SESS_W7Param *t, char **accountName) {
    *accountName = nullptr;
    if (!t[0].found && !t[1].found && !t[2].found) {
        BOOT_LOG("BOOT: missing w7 parameter '%s' or '%s'\n", "ADDR", "APPADDR/ADDR");
        return QXA_ERR_BAD_BOOTSTRAP;
    }
    uint16_t result = QXA_ERR_OK;
    for (int i = kPort0; i < SESS_W7_ROWS; ++i) {
        if (t[i].found || t[i].optional) continue;
        BOOT_LOG("BOOT: missing w7 parameter '%s'\n", t[i].path);
        result = QXA_ERR_BAD_BOOTSTRAP;
    }
    if (result != QXA_ERR_OK) return result;
    const char *id = t[kProviderId].value;
    if (!isNodeName(id)) {
        BOOT_LOG("BOOT: %s is not a node name\n", "PROVIDER-ID");
        return QXA_ERR_BAD_BOOTSTRAP;
    }
    if (!protocolIs("DM/1.2")) return QXA_ERR_OK;
    const char *root = TDM_Context_getAccRoot();
    if (root == nullptr || root[0] == '\0') return QXA_ERR_NO_CONTEXT;
    TREE_Node *leaf = nullptr;
    const uint16_t r = TREE_findLeafByValue(root, "ServerID", reinterpret_cast<const uint8_t *>(id),
                                            static_cast<uint32_t>(strlen(id)), &leaf);
    if (r == QXA_ERR_NODE_MISSING) {
        if (QXA_Config_getEnum("accountsallowed") == kAccountsSingle) {
            BOOT_LOG("BOOT: %s is different in a single account configuration\n", "ServerID");
            return QXA_ERR_SINGLE_ACCOUNT;
        }
        return QXA_ERR_OK;
    }
    // The identifier counts only as an account's own ServerID leaf, directly below the root.
    TREE_Node *rootNode = TREE_findNode(root);
    if (r != QXA_ERR_OK || leaf == nullptr || leaf->parent == nullptr || rootNode == nullptr ||
        leaf->parent->parent != rootNode) {
        BOOT_LOG("BOOT: error retrieving the %s under root %s\n", "ServerID", root);
        return QXA_ERR_BAD_BOOTSTRAP;
    }
    const char *name = leaf->parent->name;
    BOOT_LOG("BOOT: found %s '%s', root '%s', account name '%s'\n", "ServerID", id, root, name);
    if (QXA_Config_getIBool("allow_bootstrap_overwrite_account") == 0) {
        BOOT_LOG("BOOT: %s already exists under root '%s' in account '%s'\n", "ServerID", root,
                 name);
        return QXA_ERR_BAD_BOOTSTRAP;
    }
    *accountName = QXA_UTL_strdup(name);
    return *accountName != nullptr ? QXA_ERR_OK : QXA_ERR_NO_MEMORY;
}

bool makeUri(char *out, const char *a, const char *b, const char *c = "", const char *d = "") {
    const int n = snprintf(out, kPathSize, "%s%s%s%s", a, b, c, d);
    return n >= 0 && static_cast<size_t>(n) < kPathSize;
}

uint16_t addLeaf(const char *principal, const char *uri, const char *value, bool binary) {
    BOOT_DEBUG("Adding leaf '%s'\n", uri);
    return TMAN_addNode(principal, uri, nullptr, binary ? "bin" : nullptr, value,
                        static_cast<uint32_t>(strlen(value)), 1);
}

// The leaves of the found rows, in table order, and the address type.
uint16_t addLeaves(SESS_W7Param *t, const char *principal, const char *account, bool carrier2) {
    char leafBase[kPathSize];
    char addrBase[kPathSize];
    char authBase[kPathSize];
    if (!makeUri(leafBase, account, "/") ||
        !makeUri(addrBase, account, "/AppAddr/", carrier2 ? "" : "APPSRV/") ||
        !makeUri(authBase, account, "/AppAuth/")) {
        return QXA_ERR_BUFFER_TOO_SMALL;
    }
    const char *addr = nullptr;
    bool portDone = false;
    for (int i = 0; i < SESS_W7_ROWS; ++i) {
        if (!t[i].found || t[i].value == nullptr) continue;
        char uri[kPathSize];
        bool ok = true;
        if (i <= kAddr2) {
            if (addr != nullptr) {
                BOOT_LOG("BOOT: w7 parameter '%s' skipped, the address is given already\n",
                         t[i].path);
                continue;
            }
            addr = t[i].value;
            ok = makeUri(uri, addrBase, "Addr");
        } else if (i <= kPort2) {
            if (portDone) {
                BOOT_LOG("BOOT: w7 parameter '%s' skipped, the port is given already\n", t[i].path);
                continue;
            }
            portDone = true;
            ok = carrier2 ? makeUri(uri, addrBase, "Port")
                          : makeUri(uri, addrBase, "Port/Port/PortNbr");
        } else if (i >= 11 && i <= kSrvLevel) {
            ok = makeUri(uri, authBase, carrier2 ? "Server/" : "APPSRV/", t[i].leaf);
        } else if (i >= 16) {
            ok = makeUri(uri, authBase, carrier2 ? "Client/" : "CLIENT/", t[i].leaf);
        } else {
            ok = makeUri(uri, leafBase, t[i].leaf);
        }
        if (!ok) return QXA_ERR_BUFFER_TOO_SMALL;
        const uint16_t r = addLeaf(principal, uri, t[i].value, strcmp(t[i].leaf, "AAuthData") == 0);
        if (r != QXA_ERR_OK) return r;
    }
    const char *type = nullptr;
    const uint16_t r = TDM_TRG_getAddrType(addr, &type);
    if (r != QXA_ERR_OK) return r;
    if (type == nullptr) {
        BOOT_DEBUG("Cant add node AddrType: no data from TDM_TRG_getAddrType \n");
        return QXA_ERR_OK;
    }
    char uri[kPathSize];
    if (!makeUri(uri, addrBase, "AddrType")) return QXA_ERR_BUFFER_TOO_SMALL;
    return addLeaf(principal, uri, type, false);
}

uint16_t setLevel(SESS_W7Param *row, const char *level) {
    if (row->found) return QXA_ERR_OK;
    row->value = QXA_UTL_strdup(level);
    if (row->value == nullptr) return QXA_ERR_NO_MEMORY;
    row->found = 1;
    return QXA_ERR_OK;
}

uint16_t processWap(SESS_SessionData *session, const TDM_TrgInfo *info, OmaCpCharacteristic *root,
                    SESS_W7Param *table, char **accountName) {
    WbxmlBuffer buffer;
    WBXML_initBuffer(&buffer, info->data, info->dataLength);
    uint16_t r = WBXML_decodeOMACPMessage(&buffer, root);
    if (r != QXA_ERR_OK) {
        BOOT_LOG("BOOT: failed to parse WAP Profile message\n");
        return r;
    }
    if (TDM_debugAreaIsOn(kDebugSess)) {
        QXA_Client_PL_debugPrintf("\nOMA-CP message parser output:\n");
        WBXML_dumpTree(root, 0);
        QXA_Client_PL_debugPrintf("\nWAP bootstrap parameters:\n");
    }
    fillTable(table);
    Walk walk{table, reinterpret_cast<SESS_CPObserverFunc>(SESS_Context_getCPObserver()), false};
    char prefix[kPathSize] = "";
    r = mapLevel(&walk, root->firstChild, prefix, 0, 0);
    if (r != QXA_ERR_OK) {
        BOOT_LOG("BOOT: failed to map bootstrap data\n");
        return r;
    }
    if (walk.observer != nullptr) walk.observer(nullptr, nullptr, 0);
    if (!walk.w7) {
        BOOT_LOG("UnHandled CP Message BOOT: APPID is not W7\n");
        return SESS_ERR_NOT_W7;
    }
    r = verify(table, accountName);
    if (r != QXA_ERR_OK) {
        BOOT_LOG("BOOT: WAP bootstrap verification failed\n");
        return r;
    }
    if (!protocolIs("DM/1.2")) return QXA_ERR_OK;
    r = SESS_addBootData(table, session, table[kProviderId].value, *accountName);
    if (r != QXA_ERR_OK) BOOT_LOG("BOOT: failed to add boot account\n");
    return r;
}

}  // namespace

extern "C" {

uint16_t SESS_addBootData(SESS_W7Param *t, SESS_SessionData *session, const char *serverId,
                          const char *existingAccountName) {
    if (t == nullptr || session == nullptr || serverId == nullptr) return QXA_ERR_INVALID_ARG;
    const char *root = TDM_Context_getAccRoot();
    if (root == nullptr || root[0] == '\0') {
        BOOT_DEBUG("DM Account root is not defined\n");
        return QXA_ERR_NO_CONTEXT;
    }
    const bool carrier2 = QXA_Config_getEnum("dmserver") == kDmServerCarrier2;
    char account[kPathSize];
    bool fits;
    if (carrier2) {
        fits = makeUri(account, root, "");
    } else if (existingAccountName != nullptr) {
        fits = makeUri(account, root, "/", existingAccountName);
    } else {
        fits = makeUri(account, root, "/BootAcc_", serverId);
    }
    if (!fits) return QXA_ERR_BUFFER_TOO_SMALL;
    QXA_LOG(kLog, QXA_LOG_LEVEL_TRACE, "CP Boot: Creating account, %s\n", account);
    BOOT_DEBUG("\nSESS_addBootData: creating account '%s'\n", account);
    const bool swap = QXA_Config_getIBool("swap_cp_peers") != 0;
    uint16_t r = setLevel(&t[kSrvLevel], swap ? "SRVCRED" : "CLCRED");
    if (r == QXA_ERR_OK) r = setLevel(&t[kClientLevel], swap ? "CLCRED" : "SRVCRED");
    if (r != QXA_ERR_OK) return r;
    const char *principal = session->serverId != nullptr ? session->serverId : "";
    // A node of that name that the bootstrap did not make (another server's account) is never
    // built into or removed.
    SESS_BootDetached replaced{nullptr, nullptr, nullptr};
    if (TREE_findNode(account) != nullptr) {
        if (existingAccountName == nullptr || carrier2) {
            BOOT_LOG("BOOT: unable to create DM account node\n");
            return QXA_ERR_BAD_BOOTSTRAP;
        }
        BOOT_LOG("BOOT: Deleting existing account %s\n", account);
        if (SESS_bootDetachAccount(account, &replaced) == 0) {
            BOOT_LOG("BOOT: error deleting the existing account\n");
            return QXA_ERR_BAD_BOOTSTRAP;
        }
    }
    r = TMAN_addNode(principal, account, nullptr, nullptr, nullptr, 0, 0);
    if (r != QXA_ERR_OK) {
        BOOT_LOG("BOOT: unable to create DM account node\n");
        SESS_bootRestoreAccount(&replaced);
        return r;
    }
    r = addLeaves(t, principal, account, carrier2);
    TDM_BsState *bs = TDM_Context_getBsState();
    if (r == QXA_ERR_OK && bs != nullptr) {
        char *copy = QXA_UTL_strdup(account);
        if (copy == nullptr) {
            r = QXA_ERR_NO_MEMORY;
        } else {
            QXA_PL_free(bs->accountName);
            bs->accountName = copy;
        }
    }
    if (r != QXA_ERR_OK) {
        (void)TREE_deleteNode(TREE_findNode(account));
        SESS_bootRestoreAccount(&replaced);
        return r;
    }
    SESS_bootReleaseAccount(&replaced);
    return QXA_ERR_OK;
}

uint16_t SESS_processWAPBoot(SESS_SessionData *session, const TDM_TrgInfo *info) {
    if (info == nullptr || session == nullptr) return QXA_ERR_INVALID_ARG;
    OmaCpCharacteristic root;
    memset(&root, 0, sizeof root);
    SESS_W7Param table[SESS_W7_ROWS];
    memset(table, 0, sizeof table);
    char *accountName = nullptr;
    const uint16_t r = processWap(session, info, &root, table, &accountName);
    WBXML_destroyTree(&root);
    freeTable(table);
    QXA_PL_free(accountName);
    return r;
}

}  // extern "C"
