/*
 * Session set-up and package 1 (sess_setup.h).
 *
 * Set-up runs in DM states 2 to 5 and 11. State 2 settles the credentials the client sends and
 * the range of server credentials it accepts; each entry to state 3 is an attempt that builds and
 * sends package 1 (or, answering a challenge, only a new message with the statuses); state 5
 * handles the answer. The session goes on to management once both sides are authenticated,
 * tries again while one is not, and ends after four attempts.
 */
#include "dm/sdk/source/engine/tdm/sess/sess_setup.h"

#include <string.h>

#include <string>

#include "dm/sdk/source/engine/core/config.h"
#include "dm/sdk/source/engine/syncml/sml/sml_cmd.h"
#include "dm/sdk/source/engine/syncml/sml/sml_mgr.h"
#include "dm/sdk/source/engine/syncml/sml/xlt_dec.h"
#include "dm/sdk/source/engine/tdm/sess/sess_auth.h"
#include "dm/sdk/source/engine/tdm/sess/sess_process.h"
#include "dm/sdk/source/engine/tdm/sess/sess_comms.h"
#include "dm/sdk/source/engine/tdm/sess/sess_statuscmd.h"
#include "dm/sdk/source/engine/tdm/sess/sess_utils.h"
#include "dm/sdk/source/engine/tdm/sess/session.h"
#include "dm/sdk/source/engine/tdm/tdm_control.h"
#include "dm/sdk/source/engine/tdm/tdm_debug.h"
#include "dm/sdk/source/engine/tdm/tman/tman.h"
#include "dm/sdk/source/engine/tdm/tree/tree.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/pkg/util/text.h"
#include "dm/sdk/source/platform/qxa_pl.h"

namespace {

constexpr int32_t kLog = E_QXA_COMPONENT_CORE_SESS;
constexpr uint32_t kDebugInit = 0x1;
constexpr uint32_t kDebugSteps = 0x2;

constexpr uint16_t kAlertServerSession = 1200;
constexpr uint16_t kAlertClientSession = 1201;
constexpr uint16_t kAlertSessionAbort = 1223;
constexpr uint16_t kAlertGeneric = 1226;
constexpr char kGenericAlertMark[] = "indeterminate";

constexpr uint32_t kStatusUnauthorized = 401;
constexpr uint32_t kStatusNoCredentials = 407;

// A side counts as authenticated from this state on.
constexpr int32_t kAuthenticated = 2;
// "./Ext/MinServerAuth" is read up to this many characters.
#if QXA_ENGINE_RELEASE_LAW
constexpr uint32_t kMinServerAuthChars = 28;
#else
constexpr uint32_t kMinServerAuthChars = 29;
#endif

constexpr char kClientLevel[] = "CLCRED";
constexpr char kDevInfoUri[] = "./DevInfo";

int32_t dmState() {
    const TDM_DmState *dm = TDM_Context_getDmState();
    return dm != nullptr ? dm->state : 0;
}

void forceState(int32_t state) { MoveToNextState(nullptr, state); }

bool isAuthenticated(int32_t state) { return state >= kAuthenticated; }

bool bothAuthenticated(const SESS_SessionData *s) {
    return isAuthenticated(s->clientAuthState) && isAuthenticated(s->serverAuthState);
}

bool isDm12Session() {
    const SESS_VTable *t = SESS_Context_getVTable();
    const SmlPcdata *proto = SESS_Context_getProtoPcdata();
    int32_t isDm112 = 0;
    if (t == nullptr || t->isProtocolDm112 == nullptr || proto == nullptr) return true;
    if (t->isProtocolDm112(&isDm112, static_cast<const char *>(proto->content)) != QXA_ERR_OK) {
        return true;
    }
    return isDm112 == 0;
}

// ---- Authentication settings (state 2) -------------------------------------------------------

void chooseClientCredentials(SESS_SessionData *s) {
    char *preference = nullptr;
    std::string chosen;
    if (isDm12Session()) {
        if (fetchAccountValue(s->accountName, "AAuthPref", &preference, nullptr) == QXA_ERR_OK &&
            preference != nullptr && preference[0] != '\0') {
            chosen = preference;
        } else {
            TDM_DEBUG_LINE(kDebugInit, "SESS_setupSession() tree doesnt contain authpref\n");
            QXA_PL_free(preference);
            preference = nullptr;
            if (SESS_getAAuthTypeFromTree(kClientLevel, s, &preference, nullptr) == QXA_ERR_OK &&
                preference != nullptr) {
                chosen = preference;
            } else {
                chosen = "HMAC";
            }
            TDM_DEBUG_LINE(kDebugInit, "SESS_setupSession() client AAuthType is %s\n",
                           chosen.c_str());
        }
    } else {
        if (fetchAccountValue(s->accountName, "AuthPref", &preference, nullptr) == QXA_ERR_OK &&
            preference != nullptr) {
            chosen = preference;
        } else {
            TDM_DEBUG_LINE(kDebugInit,
                           "SESS_setupSession() fetchAccountValue of AAuthPref failed\n");
            chosen = SESS_AUTH_TYPE_HMAC;
        }
    }
    QXA_PL_free(preference);
    const int32_t type = SESS_getTreeAuthType(chosen.c_str());
    if (type > SESS_AUTH_NONE) s->clientAuthCode = type;
    TDM_DEBUG_LINE(kDebugInit, "SESS_setupSession() initial credentials: %d\n",
                   static_cast<int>(s->clientAuthCode));
}

// The account node of the server's authentication type, by the "dmserver" flavour.
const char *serverAuthTypeNode() {
    const uint32_t server = QXA_Config_getEnum("dmserver");
    if (server == 2) return "AppAuth/Server/AAuthType";
#if QXA_ENGINE_RELEASE_LAW
    // "carrier3" accounts spell the server's entry in lower case.
    if (server == 3) return "AppAuth/server/AAuthType";
#endif
    return "AppAuth/APPSRV/AAuthType";
}

// The range of server credential types the session accepts: the account's own type, else
// "./Ext/MinServerAuth", else the configured defaults. 0x6011 when no usable range is found: the
// server could never be authenticated, so the session ends before package 1.
uint16_t setupServerAuthLimits(SESS_SessionData *s) {
    s->serverAuthMin = SESS_AUTH_UNKNOWN;
    s->serverAuthMax = SESS_AUTH_UNKNOWN;
    if (isDm12Session()) {
        const char *path = serverAuthTypeNode();
        char *type = nullptr;
        if (fetchAccountValue(s->accountName, path, &type, nullptr) == QXA_ERR_OK &&
            type != nullptr) {
            s->serverAuthMin = SESS_getTreeAuthType(type);
            s->serverAuthMax = s->serverAuthMin;
            TDM_DEBUG_LINE(kDebugInit, "Account AAuthType: %s[%d]\n", type,
                           static_cast<int>(s->serverAuthMin));
        }
        QXA_PL_free(type);
    }
    if (s->serverAuthMin == SESS_AUTH_UNKNOWN) {
        char buffer[kMinServerAuthChars + 1] = {};
        uint32_t length = 0;
        if (TMAN_TDM_getValue("TDM", "./Ext/MinServerAuth", buffer, kMinServerAuthChars, &length) ==
            QXA_ERR_OK) {
            buffer[length < kMinServerAuthChars ? length : kMinServerAuthChars] = '\0';
            s->serverAuthMin = SESS_getTreeAuthType(buffer);
            TDM_DEBUG_LINE(kDebugInit, "Ext minAuthType: %s[%d]\n", buffer,
                           static_cast<int>(s->serverAuthMin));
        }
    }
    if (s->serverAuthMin == SESS_AUTH_UNKNOWN) {
        const char *text = QXA_Config_getStr("min_server_auth_type");
        s->serverAuthMin = SESS_getAuthType(text);
        TDM_DEBUG_LINE(kDebugInit, "Default minAuthType: %s[%d]\n", QXA_UTL_stringPrintNull(text),
                       static_cast<int>(s->serverAuthMin));
    }
    if (s->serverAuthMax == SESS_AUTH_UNKNOWN) {
        const char *text = QXA_Config_getStr("max_server_auth_type");
        s->serverAuthMax = SESS_getAuthType(text);
        TDM_DEBUG_LINE(kDebugInit, "Default maxAuthType: %s[%d]\n", QXA_UTL_stringPrintNull(text),
                       static_cast<int>(s->serverAuthMax));
    }
    TDM_DEBUG_LINE(kDebugInit, "SESS_setupSession() min auth: %d\n",
                   static_cast<int>(s->serverAuthMin));
    TDM_DEBUG_LINE(kDebugInit, "SESS_setupSession() max auth: %d\n",
                   static_cast<int>(s->serverAuthMax));
    if (s->serverAuthMin == SESS_AUTH_UNKNOWN || s->serverAuthMax < s->serverAuthMin) {
        QXA_LOG_ERROR(kLog, "No usable server authentication type (min %d, max %d)\n",
                      static_cast<int>(s->serverAuthMin), static_cast<int>(s->serverAuthMax));
        return QXA_ERR_HTTP_AUTH;
    }
    return QXA_ERR_OK;
}

// ---- Sending ---------------------------------------------------------------------------------

// The send step of states 3, 4, 5 and 11 (open, send, close).
uint16_t sendStep(SESS_SessionData *s, uint16_t result) {
    if (result == QXA_ERR_OK) result = SESS_sendPkg(s);
    const int32_t state = dmState();
    if (result == QXA_ERR_OK && state != TDM_DM_MGMT_START && state != TDM_DM_SETUP_RETRY) {
        result = SESS_completeSendPkg(s);
    }
    return result;
}

uint16_t buildAttempt(SESS_SessionData *s, int32_t attempt) {
    const bool allowChallengePkg1 = QXA_Config_getIBool("allowchallangepkg1") != 0;
    uint16_t result = QXA_ERR_OK;
    if (attempt == 0 || (!isAuthenticated(s->clientAuthState) &&
                         (isAuthenticated(s->serverAuthState) || !allowChallengePkg1))) {
        TDM_DEBUG_LINE(kDebugSteps, "SESS_setupSession() >>> prepare package1\n");
        const SESS_VTable *t = SESS_Context_getVTable();
        result = t->preparePkg1 != nullptr ? t->preparePkg1() : SESS_preparePkg1();
    } else {
        TDM_DEBUG_LINE(kDebugSteps, "SESS_setupSession() >>> new message\n");
        result = SESS_processStatusQ(s);
    }
    if (result == QXA_ERR_OK) {
        TDM_DEBUG_LINE(kDebugSteps, "SESS_setupSession() <<< send message\n");
        result = TG_smlEndMessage(s->instanceId, 1);
        if (result == QXA_ERR_OK) result = SESS_updateServerNonce(s);
    }
    return result;
}

void traceAuthentication(const SESS_SessionData *s, uint16_t result) {
    if (bothAuthenticated(s)) return;
    if (result == QXA_ERR_OK) {
        QXA_LOG_TRACE(kLog, "Authentication failure, retrying\n");
        forceState(TDM_DM_SETUP_OPEN);
    } else {
        QXA_LOG_TRACE(kLog, "Authentication failure, giving up\n");
    }
}

// ---- Package 2 -------------------------------------------------------------------------------

void setCommandCodes(SESS_Cmd *cmd, uint32_t code) {
    cmd->statusCode = code;
    for (SESS_Item *item = cmd->items; item != nullptr; item = item->next) item->statusCode = code;
}

// A server that is not authenticated gets its commands refused, up to the end of its message.
// Returns 0, or 0x6100 when the queue ran empty before the end of the message.
uint16_t rejectUntilEnd(SESS_Queues *q, SESS_Cmd *cmd) {
    uint8_t *flag407 = SESS_Context_credValid407();
    bool first = true;
    while (cmd->type != SESS_CMD_END_MESSAGE) {
        TDM_DEBUG_LINE(kDebugSteps, "SESS_setupSession() reject command (type %d)\n",
                       static_cast<int>(cmd->type));
        uint32_t code = kStatusUnauthorized;
        if (first && flag407 != nullptr && *flag407 != 0) {
            code = kStatusNoCredentials;
            *flag407 = 0;
        }
        setCommandCodes(cmd, code);
        SESS_queueAddTail(&q->status, cmd);
        first = false;
        if (SESS_queueGetHead(&q->command, &cmd) != QXA_ERR_OK) return SESS_ERR_QUEUE_EMPTY;
    }
    TDM_DEBUG_LINE(kDebugSteps, "SESS_setupSession() discard end message\n");
    freeCmd(cmd);
    return QXA_ERR_OK;
}

// Handles the answer to package 1 in state 5.
uint16_t handleAnswer(SESS_SessionData *s, uint16_t result) {
    SESS_Queues *q = SESS_Context_getQueues();
    const SESS_VTable *t = SESS_Context_getVTable();
    if (result == QXA_ERR_OK) {
        result = SESS_decodeServerMessage(s);
        if (t->dumpQueues != nullptr) t->dumpQueues();
    }
    if (result == QXA_ERR_OK) result = handleStarts(s);
    SESS_Cmd *cmd = nullptr;
    if (result == QXA_ERR_OK) {
        for (;;) {
            if (SESS_queueGetHead(&q->command, &cmd) != QXA_ERR_OK) {
                cmd = nullptr;
                result = SESS_ERR_QUEUE_EMPTY;
                break;
            }
            if (cmd->type != SESS_CMD_STATUS) break;
            result = t->handlePkg2Status != nullptr ? t->handlePkg2Status(cmd)
                                                    : SESS_handlePkg2StatusCmd(cmd);
            if (result != QXA_ERR_OK) break;  // the failed Status goes back to the queue
            freeCmd(cmd);
            cmd = nullptr;
        }
    }
    if (result == QXA_ERR_OK && cmd->type == SESS_CMD_END_MESSAGE) {
        TDM_DEBUG_LINE(kDebugSteps, "SESS_setupSession() discard end message\n");
        freeCmd(cmd);
        cmd = nullptr;
        if (isAuthenticated(s->clientAuthState)) {
            result = SESS_updateClientNonce(s);
            if (result == QXA_ERR_OK) {
                TDM_DEBUG_LINE(kDebugSteps, "SESS_setupSession() ABORT - nothing to do\n");
                QXA_LOG_TRACE(kLog, "No commands from server, session ends in pkg2\n");
                result = QXA_ERR_ENDED_BY_ENGINE;
            }
        }
    } else if (result == QXA_ERR_OK && !isAuthenticated(s->serverAuthState)) {
        TDM_DEBUG_LINE(kDebugSteps, "SESS_setupSession() serverAuth (type %d)\n",
                       static_cast<int>(cmd->type));
        result = rejectUntilEnd(q, cmd);
        cmd = nullptr;
    }
    if (cmd != nullptr && result != SESS_ERR_QUEUE_EMPTY) {
        TDM_DEBUG_LINE(kDebugSteps, "SESS_setupSession() requeue command (type %d)\n",
                       static_cast<int>(cmd->type));
        SESS_queueAddHead(&q->command, cmd);
    }
    return result;
}

// ---- Package 1 -------------------------------------------------------------------------------

struct CollectContext {
    Pkg1Item *first = nullptr;
    Pkg1Item **tail = &first;
};

void freePkg1Item(Pkg1Item *item) {
    QXA_PL_free(item->path);
    QXA_PL_free(item->value);
    QXA_PL_free(item->type);
    QXA_PL_free(item->format);
    QXA_PL_free(item);
}

void freePkg1Items(Pkg1Item *item) {
    while (item != nullptr) {
        Pkg1Item *next = item->next;
        freePkg1Item(item);
        item = next;
    }
}

// A copy of the first length bytes of the buffer as text; *failed is set when memory runs out.
char *copyField(const char *buffer, uint32_t length, bool *failed) {
    char *copy = QXA_UTL_strndup(buffer, length);
    if (copy == nullptr) *failed = true;
    return copy;
}

// Walk callback: one entry per leaf of "./DevInfo". The result is that of the last property
// read; value and path that cannot be read are left out.
uint16_t collectPkg1Item(TREE_Node *node, int32_t kind, void *context) {
    if (kind != 0) return QXA_ERR_OK;
    auto *ctx = static_cast<CollectContext *>(context);
    auto *item = static_cast<Pkg1Item *>(QXA_UTL_calloc(sizeof(Pkg1Item)));
    if (item == nullptr) return QXA_ERR_NO_MEMORY;
    char buffer[SESS_PKG1_FIELD_SIZE];
    uint32_t length = 0;
    bool failed = false;
    if (TREE_getValue(node, 0, reinterpret_cast<uint8_t *>(buffer), SESS_PKG1_FIELD_SIZE - 1,
                      &length) == QXA_ERR_OK &&
        length < SESS_PKG1_FIELD_SIZE) {
        item->value = copyField(buffer, length, &failed);
    }
    if (TREE_getPath(node, buffer, SESS_PKG1_FIELD_SIZE - 1, &length) == QXA_ERR_OK &&
        length < SESS_PKG1_FIELD_SIZE) {
        item->path = copyField(buffer, length, &failed);
    }
    uint16_t result = TREE_getProperty(node, "Type", buffer, SESS_PKG1_FIELD_SIZE - 1, &length);
    if (result == QXA_ERR_OK && length > 0 && length < SESS_PKG1_FIELD_SIZE) {
        item->type = copyField(buffer, length, &failed);
    }
    if (result == QXA_ERR_OK) {
        result = TREE_getProperty(node, "Format", buffer, SESS_PKG1_FIELD_SIZE - 1, &length);
        if (result == QXA_ERR_OK && length > 0 && length < SESS_PKG1_FIELD_SIZE) {
            item->format = copyField(buffer, length, &failed);
        }
    }
    if (failed) result = QXA_ERR_NO_MEMORY;
    if (result != QXA_ERR_OK) {
        TDM_DEBUG_LINE(kDebugSteps, "!!! Fetching %s for package1 failed 0x%x\n",
                       node->name != nullptr ? node->name : "", result);
        freePkg1Item(item);
        return result;
    }
    *ctx->tail = item;
    ctx->tail = &item->next;
    return QXA_ERR_OK;
}

// One package-1 entry as a toolkit item of a Replace, through the session item form that every
// outgoing item takes (binary data is Base64-encoded for XML there).
uint16_t pkg1ItemToSml(const Pkg1Item *entry, SmlItem *smlItem) {
    auto *item = static_cast<SESS_Item *>(QXA_UTL_calloc(sizeof(SESS_Item)));
    uint16_t result = item != nullptr ? QXA_ERR_OK : QXA_ERR_NO_MEMORY;
    bool failed = false;
    if (result == QXA_ERR_OK && entry->path != nullptr) {
        item->sourceUri = QXA_UTL_strdup(entry->path);
        failed = failed || item->sourceUri == nullptr;
    }
    if (result == QXA_ERR_OK && entry->value != nullptr) {
        item->data = static_cast<SESS_Data *>(QXA_UTL_calloc(sizeof(SESS_Data)));
        if (item->data != nullptr) {
            item->data->length = static_cast<uint32_t>(strlen(entry->value));
            item->data->data = reinterpret_cast<uint8_t *>(QXA_UTL_strdup(entry->value));
            failed = failed || item->data->data == nullptr;
        } else {
            failed = true;
        }
    }
    if (result == QXA_ERR_OK && (entry->type != nullptr || entry->format != nullptr)) {
        item->meta = static_cast<SESS_Meta *>(QXA_UTL_calloc(sizeof(SESS_Meta)));
        if (item->meta != nullptr) {
            if (entry->type != nullptr) {
                item->meta->type = QXA_UTL_strdup(entry->type);
                failed = failed || item->meta->type == nullptr;
            }
            if (entry->format != nullptr) {
                item->meta->format = QXA_UTL_strdup(entry->format);
                failed = failed || item->meta->format == nullptr;
            }
        } else {
            failed = true;
        }
    }
    if (result == QXA_ERR_OK && failed) result = QXA_ERR_NO_MEMORY;
    if (result == QXA_ERR_OK) result = convertSessItemToSml(item, smlItem, SESS_CMD_REPLACE);
    if (result != QXA_ERR_OK) {
        TDM_DEBUG_LINE(kDebugSteps, "!!! Fetching %s for package1 failed 0x%x\n",
                       QXA_UTL_stringPrintNull(entry->path), result);
    }
    freeItemList(item);
    return result;
}

// Frees one toolkit item-list node with its item (target, source, meta and data).
void freeSmlItemListNode(SmlItemList *node) {
    if (node == nullptr) return;
    node->next = nullptr;
    TG_smlFreeItemList(node);
}

// One Replace command of package 1 with an item per entry.
uint16_t writeReplace(SESS_SessionData *s, const Pkg1ItemsList *list) {
    SmlGenericCmd *cmd = TG_smlAllocReplace();
    if (cmd == nullptr) return QXA_ERR_NO_MEMORY;
    TG_smlFreePcdata(cmd->cmdID);
    TG_smlFreeItemList(cmd->itemList);
    cmd->itemList = nullptr;
    const uint32_t cmdId = s->nextCmdId++;
    TDM_DEBUG_LINE(kDebugSteps, "---------- Command %lu REPLACE\n",
                   static_cast<unsigned long>(cmdId));
    cmd->cmdID = iu32ToPcdata(cmdId);
    uint16_t result = cmd->cmdID != nullptr ? QXA_ERR_OK : QXA_ERR_NO_MEMORY;
    SmlItemList **tail = &cmd->itemList;
    for (const Pkg1Item *entry = list->items; entry != nullptr && result == QXA_ERR_OK;
         entry = entry->next) {
        SmlItemList *node = TG_smlAllocItemList();
        if (node == nullptr) {
            result = QXA_ERR_NO_MEMORY;
            break;
        }
        result = pkg1ItemToSml(entry, static_cast<SmlItem *>(node->element));
        if (result != QXA_ERR_OK) {
            freeSmlItemListNode(node);
            break;
        }
        *tail = node;
        tail = &node->next;
    }
    if (result == QXA_ERR_OK) {
        result = TG_smlReplaceCmd(s->instanceId, cmd);
        TDM_DEBUG_LINE(kDebugSteps, "Replace command coding result 0x%x\n", result);
    }
    TG_smlFreeGeneric(cmd);
    return result;
}

#if QXA_ENGINE_RELEASE_LAW
// The items creator runs even after an earlier step of package 1 failed; its own result counts
// only when everything before it succeeded, and its list is always freed.
uint16_t writeDeviceInformation(SESS_SessionData *s, uint16_t result) {
    void *made = nullptr;
    const uint16_t created = SESS_Context_createPkg1ReplaceItems(&made);
    auto *lists = static_cast<Pkg1ItemsList *>(made);
    if (result == QXA_ERR_OK) result = created;
#else
uint16_t writeDeviceInformation(SESS_SessionData *s) {
    auto *lists = static_cast<Pkg1ItemsList *>(SESS_Context_createPkg1ReplaceItems());
    uint16_t result = QXA_ERR_OK;
#endif
    for (const Pkg1ItemsList *list = lists; list != nullptr && result == QXA_ERR_OK;
         list = list->next) {
        result = writeReplace(s, list);
    }
    SESS_freePkg1ItemsList(lists);
    return result;
}

// The application's Generic Alerts: made on the first attempt, kept for the later ones.
uint16_t writeGenericAlerts(SESS_SessionData *s, const TDM_TrgInfo *record) {
    if (record->genericAlertsCreator == nullptr) return QXA_ERR_OK;
    if (s->clientAuthState == 0 && s->pkg1GenericAlerts == nullptr) {
        uint16_t made = QXA_ERR_OK;
        void *list = record->genericAlertsCreator(&made);
        s->pkg1GenericAlerts = list;
        if (made != QXA_ERR_OK) {
            // The application could not build its alerts: package 1 goes without them.
            QXA_LOG_WARNING(kLog, "Generic Alerts creator failed (0x%x)\n", made);
            SESS_freeGenericAlertList(s);
            return QXA_ERR_OK;
        }
    }
    if (s->pkg1GenericAlerts == nullptr) return QXA_ERR_OK;
    const uint16_t result = SESS_prepareMultipleAlertsWithMultipleItems(
        s, kAlertGeneric, static_cast<const SESS_AlertEntry *>(s->pkg1GenericAlerts));
    TDM_DEBUG_LINE(kDebugSteps, "DM report multiple alert command coding result 0x%x\n", result);
    return result;
}

}  // namespace

extern "C" {

uint16_t SESS_setupSession(SESS_SessionData *s) {
    TDM_DmState *dm = TDM_Context_getDmState();
    if (dm == nullptr || s == nullptr) return QXA_ERR_NOT_HANDLED;
    if (dm->state == TDM_DM_SESSION_INITIALIZED) {
        chooseClientCredentials(s);
        return setupServerAuthLimits(s);
    }
    uint16_t result = QXA_ERR_OK;
    for (;;) {
        const int32_t state = dm->state;
        if (state == TDM_DM_SETUP_OPEN) {
            const int32_t attempt = dm->setupAttempts++;
            if (attempt >= SESS_MAX_SETUP_ATTEMPTS) {
                TDM_DEBUG_LINE(kDebugSteps, "SESS_setupSession() ABORT - too many retries\n");
                result = QXA_ERR_HTTP_AUTH;
            } else {
                return sendStep(s, buildAttempt(s, attempt));
            }
        } else if (state == TDM_DM_SETUP_SEND || state == TDM_DM_MGMT_START ||
                   state == TDM_DM_SETUP_RETRY) {
            return sendStep(s, result);
        }
        traceAuthentication(s, result);
        if (result != QXA_ERR_OK || bothAuthenticated(s)) return result;
    }
}

uint16_t SESS_completeSetupSession(SESS_SessionData *s) {
    TDM_DmState *dm = TDM_Context_getDmState();
    if (dm == nullptr || s == nullptr) return QXA_ERR_NOT_HANDLED;
    uint16_t result = dm->lastError;
    for (;;) {
        const int32_t state = dm->state;
        if (state == TDM_DM_MGMT_START || state == TDM_DM_SETUP_RETRY) {
            if (result == QXA_ERR_OK) {
                result = SESS_completeSendPkg(s);
                // A retry reopened the connection for package 1 again.
                if (state == TDM_DM_SETUP_RETRY) return result;
            }
            result = handleAnswer(s, result);
            TDM_DEBUG_LINE(
                kDebugSteps,
                "SESS_setupSession() loop %d end: %s=0x%x clientAuth=%d serverAuth=%d\n",
                static_cast<int>(dm->setupAttempts),
                result == QXA_ERR_OK || result == QXA_ERR_ENDED_BY_ENGINE ? "result" : "warning",
                result, static_cast<int>(s->clientAuthState), static_cast<int>(s->serverAuthState));
        } else if (state == TDM_DM_SETUP_OPEN) {
            return SESS_setupSession(s);
        }
        traceAuthentication(s, result);
        if (result != QXA_ERR_OK || bothAuthenticated(s)) return result;
    }
}

uint16_t SESS_handlePkg2StatusCmd(SESS_Cmd *status) {
    if (status == nullptr) return QXA_ERR_FAILURE;
    const uint32_t code = status->statusCode;
    if (QXA_Config_getIBool("abort_if_client_command_failed") == 0 ||
        SESS_UTIL_isSuccessRange(code) || code == kStatusUnauthorized ||
        code == kStatusNoCredentials) {
        TDM_DEBUG_LINE(kDebugSteps, "SESS_setupSession() discard status (result code %d)\n",
                       static_cast<int>(code));
        return QXA_ERR_OK;
    }
    TDM_DEBUG_LINE(kDebugSteps, "SESS_setupSession() status (result code %d) - Aborting session\n",
                   static_cast<int>(code));
    return SESS_ERR_CLIENT_CMD_FAILED;
}

uint16_t SESS_preparePkg1(void) {
    SESS_SessionData *s = SESS_Context_getSessionData();
    const TDM_DmState *dm = TDM_Context_getDmState();
    if (s == nullptr || dm == nullptr) return QXA_ERR_NOT_HANDLED;
    TDM_DEBUG_LINE(kDebugSteps, "Entering SESS_preparePkg1\n");
    const TDM_TrgInfo &record = dm->trgInfo;

    uint16_t result = SESS_processStatusQ(s);
    if (result != QXA_ERR_OK) return result;

    const uint16_t code =
        s->sessionKind == TDM_TRG_INIT_DM_SERVER ? kAlertServerSession : kAlertClientSession;
    result = SESS_prepareAlert(s, code, nullptr);
    TDM_DEBUG_LINE(kDebugSteps, "Alert command coding result 0x%x\n", result);
#if QXA_ENGINE_RELEASE_LAW
    result = writeDeviceInformation(s, result);
#else
    if (result != QXA_ERR_OK) return result;

    result = writeDeviceInformation(s);
#endif
    if (result != QXA_ERR_OK) return result;

    if (record.abortReportData != nullptr) {
        result = SESS_prepareAlert(s, kAlertSessionAbort, nullptr);
        TDM_DEBUG_LINE(kDebugSteps, "DM Report alert command coding result 0x%x\n", result);
        if (result != QXA_ERR_OK) return result;
    }
    if (record.alertType != nullptr) {
        result = SESS_prepareAlertWithData(
            s, kAlertGeneric, record.sourceUri, kGenericAlertMark, record.alertType,
            static_cast<uint32_t>(record.errorCode), reinterpret_cast<const char *>(record.data),
            record.correlator);
        TDM_DEBUG_LINE(kDebugSteps, "DM Report alert command coding result 0x%x\n", result);
        if (result != QXA_ERR_OK) return result;
    }
    return writeGenericAlerts(s, &record);
}

#if QXA_ENGINE_RELEASE_LAW
uint16_t TDM_createPkg1DevInfoItemsList(void **out) {
    if (out == nullptr) return QXA_ERR_INVALID_ARG;
    *out = nullptr;
    CollectContext ctx;
    QXA_UTL_Mutex *mutex = TREE_Mutex_getLocked();
    uint16_t result = TREE_walkTreeOnce(kDevInfoUri, collectPkg1Item, &ctx);
    TREE_Mutex_leave(mutex);
    Pkg1ItemsList *list = nullptr;
    if (result == QXA_ERR_OK) {
        list = static_cast<Pkg1ItemsList *>(QXA_UTL_calloc(sizeof(Pkg1ItemsList)));
        if (list == nullptr) result = QXA_ERR_NO_MEMORY;
    }
    if (result != QXA_ERR_OK) {
        freePkg1Items(ctx.first);
        return result;
    }
    list->items = ctx.first;
    *out = list;
    return QXA_ERR_OK;
}
#else
void *TDM_createPkg1DevInfoItemsList(void) {
    CollectContext ctx;
    QXA_UTL_Mutex *mutex = TREE_Mutex_getLocked();
    const uint16_t result = TREE_walkTreeOnce(kDevInfoUri, collectPkg1Item, &ctx);
    TREE_Mutex_leave(mutex);
    if (result != QXA_ERR_OK) {
        freePkg1Items(ctx.first);
        return nullptr;
    }
    auto *list = static_cast<Pkg1ItemsList *>(QXA_UTL_calloc(sizeof(Pkg1ItemsList)));
    if (list == nullptr) {
        freePkg1Items(ctx.first);
        return nullptr;
    }
    list->items = ctx.first;
    return list;
}
#endif

void SESS_freePkg1ItemsList(void *lists) {
    auto *list = static_cast<Pkg1ItemsList *>(lists);
    while (list != nullptr) {
        Pkg1ItemsList *next = list->next;
        freePkg1Items(list->items);
        QXA_PL_free(list);
        list = next;
    }
}

void SESS_freeGenericAlertList(SESS_SessionData *session) {
    if (session == nullptr) return;
    auto *alert = static_cast<SESS_AlertEntry *>(session->pkg1GenericAlerts);
    while (alert != nullptr) {
        SESS_AlertEntry *nextAlert = alert->link;
        SESS_AlertItemEntry *item = alert->items;
        while (item != nullptr) {
            SESS_AlertItemEntry *nextItem = item->link;
            for (char *text : {item->sourceUri, item->data, item->type, item->format, item->mark,
                               item->targetUri}) {
                QXA_PL_free(text);
            }
            QXA_PL_free(item);
            item = nextItem;
        }
        QXA_PL_free(alert->correlator);
        QXA_PL_free(alert);
        alert = nextAlert;
    }
    session->pkg1GenericAlerts = nullptr;
}

}  // extern "C"
