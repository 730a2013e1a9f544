/*
 * The DM session driver (session.h): session start, the account's connection data, the step of
 * each DM state, the authentication of the server's message header, and the release of the
 * session's resources.
 *
 * A session is driven one trigger at a time. SESS_runSession handles what the current state
 * needs before or while a message goes out (set-up, package 1, the management reply);
 * SESS_completeRunSession handles the server's answer once its connection has closed. Either
 * ends a failing session by destroying the queues and moving to SessionEnd, where DM control
 * closes it and reports the result once.
 */
#include "dm/sdk/source/engine/tdm/sess/session.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "dm/sdk/source/engine/core/config.h"
#include "dm/sdk/source/engine/syncml/sml/sml_cmd.h"
#include "dm/sdk/source/engine/syncml/sml/sml_mgr.h"
#include "dm/sdk/source/engine/syncml/sml/xlt_dec.h"
#include "dm/sdk/source/engine/tdm/sess/sess_auth.h"
#include "dm/sdk/source/engine/tdm/sess/sess_bootplain.h"
#include "dm/sdk/source/engine/tdm/sess/sess_bootwap.h"
#include "dm/sdk/source/engine/tdm/sess/sess_comms.h"
#include "dm/sdk/source/engine/tdm/sess/sess_get.h"
#include "dm/sdk/source/engine/tdm/sess/sess_intake.h"
#include "dm/sdk/source/engine/tdm/sess/sess_process.h"
#include "dm/sdk/source/engine/tdm/sess/sess_setup.h"
#include "dm/sdk/source/engine/tdm/sess/sess_statuscmd.h"
#include "dm/sdk/source/engine/tdm/sess/sess_uialert.h"
#include "dm/sdk/source/engine/tdm/sess/sess_utils.h"
#include "dm/sdk/source/engine/tdm/tdm_debug.h"
#include "dm/sdk/source/engine/tdm/tman/tman.h"
#include "dm/sdk/source/engine/tdm/tree/tree.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/pkg/util/text.h"
#include "dm/sdk/source/platform/qxa_pl.h"

namespace {

constexpr int32_t kLog = E_QXA_COMPONENT_CORE_SESS;
// Each of these is a single bit that names the topic of a debug line, so a mask can select several
// topics at once.
constexpr uint32_t kDebugInit = 0x1;
constexpr uint32_t kDebugSteps = 0x2;
constexpr uint32_t kDebugBoot = 0x4;
constexpr uint32_t kDebugComm = 0x40;
constexpr uint32_t kDebugAuth = 0x100;
// TG_smlProcessData mode: decode the whole message in one call.
constexpr uint32_t kDecodeAll = 4;

// For a message header, 200 accepts this one message and 212 accepts the rest of the session. 401
// answers credentials that were not accepted, 407 a header that had none.
constexpr uint32_t kStatusOk = 200;
constexpr uint32_t kStatusAuthenticated = 212;
constexpr uint32_t kStatusUnauthorized = 401;
constexpr uint32_t kStatusNoCredentials = 407;

// Values of clientAuthState. The first 401 or 407 with a challenge moves it from none to
// challenged; clientHeaderStatus ends the session when such a status arrives in any state other
// than none.
constexpr int32_t kClientNone = 0;
constexpr int32_t kClientChallenged = 1;
constexpr int32_t kClientMessageAuthenticated = 3;
constexpr int32_t kClientSessionAuthenticated = 5;
constexpr int32_t kServerChallenged = 1;

constexpr uint32_t kMaxPort = 65535;
constexpr uint32_t kLastSessionIdChars = 4;
constexpr char kDmAccRoot11[] = "./SyncML/DMAcc";
constexpr char kDevIdUri[] = "./DevInfo/DevId";
constexpr char kClientLevel[] = "CLCRED";
char kWorkspaceName[] = "TDM";

// The state is read afresh on each call, because processing, sending and completing a message can
// move it. The step functions below test it again after such calls and must not keep an older
// copy. Without a DM state record, the result is 0.
int32_t dmState() {
    const TDM_DmState *dm = TDM_Context_getDmState();
    return dm != nullptr ? dm->state : 0;
}

void forceState(int32_t state) { MoveToNextState(nullptr, state); }

bool stateIn(int32_t state, std::initializer_list<int32_t> states) {
    for (int32_t s : states) {
        if (s == state) return true;
    }
    return false;
}

void destroyQueues() {
    // The table and its entry are both checked, so the function may run at post-termination or
    // after a failed start and then does nothing.
    const SESS_VTable *t = SESS_Context_getVTable();
    if (t != nullptr && t->destroyQueues != nullptr) t->destroyQueues();
}

void dumpQueues() {
    const SESS_VTable *t = SESS_Context_getVTable();
    if (t != nullptr && t->dumpQueues != nullptr) t->dumpQueues();
}

// The pointer is set to null after the release, so a record can be released more than once without
// freeing a text twice.
void freeText(char **text) {
    QXA_PL_free(*text);
    *text = nullptr;
}

// ---- Session start ---------------------------------------------------------------------------

// The session id as text in the session's base (upper-case hexadecimal digits).
void formatSessionId(SESS_SessionData *s, uint32_t id, bool decimal) {
    // The text and the number are set together and must stay in step. The id 26 becomes "26" in
    // decimal and "1A" in hexadecimal.
    QXA_PL_snprintf(s->sessionIdText, sizeof s->sessionIdText, decimal ? "%u" : "%X", id);
    s->sessionId = id;
}

// The next client session id from "./Ext/LastSessionID", stored back and written to the tree
// file. Storage failures of the store (0x600F, 0x6010, 0x6017) come back at once.
uint16_t nextClientSessionId(SESS_SessionData *s, bool decimal) {
    // One byte more than the four characters read, so the text can be ended even when the leaf
    // fills all four.
    char buffer[kLastSessionIdChars + 1] = {};
    uint32_t length = 0;
    const uint16_t read =
        TMAN_getValue("", SESS_LAST_SESSION_ID_URI, buffer, kLastSessionIdChars, &length);
    uint32_t last = SESS_FIRST_SESSION_ID_BASE;
    if (read != QXA_ERR_OK) {
        TDM_DEBUG_LINE(kDebugInit, "QXA_ERR_NODE_MISSING (0x%x)\n", read);
    } else {
        // The index is held at 4 whatever length is reported, so the terminator stays inside the
        // five bytes.
        buffer[length < kLastSessionIdChars ? length : kLastSessionIdChars] = '\0';
        char *end = nullptr;
        // The leaf must be read in the base it is written in: "10" is 10 in decimal but 16 in
        // hexadecimal. After "00FF" in hexadecimal the next id is 256, written as "100". If the
        // base is switched to decimal, "1A" stops at the "A" and counts as missing.
        const unsigned long parsed = strtoul(buffer, &end, decimal ? 10 : 16);
        // A value that is not a number counts as missing; the leaf is still rewritten.
        if (end != buffer && *end == '\0') last = static_cast<uint32_t>(parsed);
    }
    uint32_t next = last + 1;
    // Counting restarts at 1, not 0, so a client session does not get the id 0 that SESS_bootstrap
    // uses.
    if (next > SESS_MAX_SESSION_ID) next = 1;
    formatSessionId(s, next, decimal);
    const uint32_t textLength = static_cast<uint32_t>(strlen(s->sessionIdText));
    // A leaf that could be read is replaced; after any read error it is added instead. A failed
    // add, or a replace error other than the three storage codes, is passed over and the session
    // goes on with the id it has in memory.
    if (read == QXA_ERR_OK) {
        const uint16_t r = TMAN_replaceValue("", SESS_LAST_SESSION_ID_URI, nullptr, "chr",
                                             s->sessionIdText, textLength);
        if (r == QXA_ERR_STORAGE_READ || r == QXA_ERR_STORAGE_WRITE || r == QXA_ERR_STORAGE_COMMIT)
            return r;
    } else {
        (void)TMAN_addNode("", SESS_LAST_SESSION_ID_URI, nullptr, "chr", s->sessionIdText,
                           textLength, 1);
    }
    TDM_DEBUG_LINE(kDebugInit, "QXA_ERR_OK (0x%x)\n", 0u);
    // The new id is written out before the session starts, so that it is not used again after a
    // restart. If writing fails, the error becomes the result and SESS_initSession stops.
    return TREE_write();
}

// Frees whatever the session record still holds (a session that was never post-terminated).
void releaseSessionData(SESS_SessionData *s) {
    // This overwrites the secrets with zeros before freeing them, so a plain free is no
    // replacement for it. The function runs before a new session zeroes the record and again at
    // post-termination, which is why the pointers below are set to null once freed.
    SESS_UTIL_clearSessionSecrets(s);
    freeMeta(s->serverCredMeta);
    s->serverCredMeta = nullptr;
    freeData(s->serverCredData);
    s->serverCredData = nullptr;
    freeMeta(s->chalMeta);
    s->chalMeta = nullptr;
    freeMeta(s->loMeta);
    s->loMeta = nullptr;
    QXA_PL_free(s->loBuffer);
    s->loBuffer = nullptr;
    for (char **text : {&s->serverSourceUri, &s->serverUrl, &s->deviceId, &s->accountName,
                        &s->serverId, &s->clientAuthName, &s->loTargetUri, &s->pendingRespUri}) {
        freeText(text);
    }
    SESS_freeGenericAlertList(s);
}

// ---- Account connection data -----------------------------------------------------------------

// The account path of the running DM session: its record's account, else the matched name.
const char *sessionAccount(const TDM_DmState *dm) {
    // The trigger's account is an array, so "not given" is an empty text. The matched name is a
    // pointer and may be null, which readAccountConnData tests for.
    if (dm->trgInfo.account[0] != '\0') return dm->trgInfo.account;
    return dm->accountName;
}

// Name of the first child of the node, or empty when the node is missing, a leaf or childless.
std::string firstChildName(const std::string &uri) {
    std::string name;
    QXA_UTL_Mutex *mutex = TREE_Mutex_getLocked();
    TREE_Node *node = TREE_findNode(uri.c_str());
    if (node != nullptr && !TREE_isLeaf(node) && node->u1.firstChild != nullptr &&
        node->u1.firstChild->name != nullptr) {
        // The name is copied while the lock is held. A child without a name gives the same empty
        // result as no child, so callers report both as missing.
        name = node->u1.firstChild->name;
    }
    TREE_Mutex_leave(mutex);
    return name;
}

// With the value 2, address and port are read directly below AppAddr ("AppAddr/Addr",
// "AppAddr/Port"). Otherwise they are read through the first entry and, for the port, the first
// child of its Port node.
bool dmserverKind2() { return QXA_Config_getEnum("dmserver") == 2; }

// Parses a port text: decimal digits only, at most 65535.
uint16_t parsePort(const char *text, int32_t *port) {
    if (text == nullptr || *text == '\0') return QXA_ERR_FAILURE;
    char *end = nullptr;
    const unsigned long value = strtoul(text, &end, 10);
    // strtoul would also take leading blanks and a sign, so the first character must be a digit: "
    // 80", "+80" and "-1" are refused, as is "80x" through its rest. A number too large for the
    // type comes back as the largest value and fails the port limit. On failure the port is left
    // alone.
    if (*end != '\0' || text[0] < '0' || text[0] > '9' || value > kMaxPort) return QXA_ERR_FAILURE;
    *port = static_cast<int32_t>(value);
    return QXA_ERR_OK;
}

uint16_t readPort(SESS_SessionData *s, const std::string &account) {
    const std::string appAddr = account + "/AppAddr";
    const std::string entry = firstChildName(appAddr);
    // An AppAddr entry must exist even for dmserver 2, although its name is then not part of the
    // path.
    if (entry.empty()) return QXA_ERR_NODE_MISSING;
    char *value = nullptr;
    uint16_t r = QXA_ERR_OK;
    if (dmserverKind2()) {
        r = fetchAccountValue(account.c_str(), "AppAddr/Port", &value, nullptr);
    } else {
        const std::string portNode = appAddr + "/" + entry + "/Port";
        const std::string portEntry = firstChildName(portNode);
        if (portEntry.empty()) return QXA_ERR_OK;  // no Port node: the address keeps its own port
        const std::string portNbr = portNode + "/" + portEntry + "/PortNbr";
        // A Port entry without a PortNbr leaf is an error, while a missing Port node is accepted
        // above and leaves serverPort at -1.
        if (TDM_TREE_findNode(portNbr.c_str()) == 0) return QXA_ERR_NODE_MISSING;
        r = fetchTreeValue(portNbr.c_str(), &value, nullptr);
    }
    if (r == QXA_ERR_OK) r = parsePort(value, &s->serverPort);
    QXA_PL_free(value);
    return r;
}

uint16_t readDm12Account(SESS_SessionData *s, const std::string &account) {
    // The reads set their output pointer to null without freeing what it held, so the text fields
    // of the record must be empty on entry.
    uint16_t r = fetchAccountValue(account.c_str(), "ServerID", &s->serverId, nullptr);
    if (r != QXA_ERR_OK) return r;
    const std::string entry = firstChildName(account + "/AppAddr");
    if (entry.empty()) return QXA_ERR_NODE_MISSING;
    const std::string addr = dmserverKind2() ? "AppAddr/Addr" : "AppAddr/" + entry + "/Addr";
    r = fetchAccountValue(account.c_str(), addr.c_str(), &s->serverUrl, nullptr);
    if (r != QXA_ERR_OK) return r;
    // Any failure to get the name from the CLCRED entry, and not just a missing entry, leads to
    // the account's own "Name" leaf. The look-up uses s->accountName, so that must be set before
    // this function runs.
    if (SESS_getNameFromTree(kClientLevel, s, &s->clientAuthName, nullptr) != QXA_ERR_OK) {
        r = fetchAccountValue(account.c_str(), "Name", &s->clientAuthName, nullptr);
        if (r != QXA_ERR_OK) return r;
    }
    return readPort(s, account);
}

uint16_t readAccountConnData(SESS_SessionData *s, const TDM_DmState *dm) {
    // The value -1 stands for "the account names no port" and stays in place when no Port node is
    // found.
    s->serverPort = -1;
    const char *account = sessionAccount(dm);
    if (account == nullptr) return QXA_ERR_NODE_MISSING;
    // The scan stops one character past the limit, which is enough to tell that the path is too
    // long without reading all of it.
    if (strnlen(account, SESS_MAX_ACCOUNT_PATH + 1) > SESS_MAX_ACCOUNT_PATH)
        return QXA_ERR_BUFFER_TOO_SMALL;
    freeText(&s->accountName);
    // The copy is made before the account is read, because the credential helpers take the path
    // from the session record and not from an argument.
    s->accountName = QXA_UTL_strdup(account);
    if (s->accountName == nullptr) return QXA_ERR_NO_MEMORY;

    const SESS_VTable *t = SESS_Context_getVTable();
    const SmlPcdata *proto = SESS_Context_getProtoPcdata();
    int32_t isDm112 = 0;
    // A table without this function counts as a failure: without the protocol version it is not
    // known which layout the account has.
    uint16_t r = t->isProtocolDm112 != nullptr
                     ? t->isProtocolDm112(&isDm112, static_cast<const char *>(proto->content))
                     : QXA_ERR_FAILURE;
    // Under DM 1.1.2 the communications take address, server id and client name from the flat
    // account when they set the connection up.
    if (r == QXA_ERR_OK && isDm112 == 0) r = readDm12Account(s, std::string(account));
    if (r == QXA_ERR_OK) {
        const char *devIdUri = t->getDevIdUri != nullptr ? t->getDevIdUri() : kDevIdUri;
        r = fetchTreeValue(devIdUri, &s->deviceId, nullptr);
    }
    // It is all or nothing: after a failure at any step the five texts are freed and null, so no
    // half-read account stays in the record.
    if (r != QXA_ERR_OK) {
        for (char **text :
             {&s->accountName, &s->serverId, &s->serverUrl, &s->clientAuthName, &s->deviceId}) {
            freeText(text);
        }
    }
    TDM_DEBUG_LINE(kDebugComm, "readAccountConnData returns 0x%x\n", r);
    return r;
}

// ---- Management steps ------------------------------------------------------------------------

uint16_t sendStep(SESS_SessionData *s, uint16_t result) {
    if (result == QXA_ERR_OK) result = SESS_sendPkg(s);
    // In these three states the answer is still to come, and completeManagementStep calls
    // SESS_completeSendPkg once it has arrived. In any other state nothing is awaited, so the send
    // is completed at once.
    if (result == QXA_ERR_OK &&
        !stateIn(dmState(), {TDM_DM_MGMT_START, TDM_DM_MGMT_CONT, TDM_DM_MGMT_RETRY})) {
        result = SESS_completeSendPkg(s);
    }
    return result;
}

uint16_t prepareStatusAndResults() {
    const SESS_VTable *t = SESS_Context_getVTable();
    // An implementation in the table takes the place of the built-in one, so a change to
    // SESS_prepareResultQ has no effect where the table has its own.
    return t->prepareResultQ != nullptr ? t->prepareResultQ() : SESS_prepareResultQ();
}

// The session engine's turn after a server message: runs the queued commands, writes the reply
// and sends it. A reply that holds nothing but the header's Status is not sent: the session ends.
uint16_t runManagementStep(SESS_SessionData *s, uint16_t result) {
    for (;;) {
        const int32_t state = dmState();
        // In these states the reply has already been written, and what is left is to send it.
        // Running the command queue again here would handle commands a second time.
        if (stateIn(state, {TDM_DM_MGMT_SEND, TDM_DM_MGMT_CONT, TDM_DM_MGMT_RETRY})) {
            return sendStep(s, result);
        }
        if (state == TDM_DM_MGMT_UI || state == TDM_DM_MGMT_OPEN) {
            // The state decides what a success means. If it is still UI afterwards, the step stops
            // here without writing a reply, and a later call takes it up again.
            result = SESS_processCmdQ();
            if (result == QXA_ERR_OK && dmState() == TDM_DM_MGMT_UI)
                return QXA_ERR_OK;  // waiting for the user
            dumpQueues();
            if (result == QXA_ERR_OK) result = prepareStatusAndResults();
            // The Status for the header counts as one command, so a count above 1 means there is
            // something to tell the server. A full workspace is no failure here: what fits is sent
            // now.
            if ((result == QXA_ERR_OK || result == QXA_ERR_WORKSPACE_FULL) && s->cmdCount > 1) {
                // The message is marked final when the server has finished its package and the
                // whole reply fitted. With a full workspace serverFinal stays set, so a later
                // message can still be the final one.
                const bool final = s->serverFinal != 0 && result != QXA_ERR_WORKSPACE_FULL;
                if (final) s->serverFinal = 0;
                result = TG_smlEndMessage(s->instanceId, final ? 1 : 0);
                TDM_DEBUG_LINE(kDebugSteps, "TG_smlEndMessage returned 0x%x\n", result);
                // The server nonce is updated once the message has been closed and before it is
                // sent. If this fails, sendStep passes the error on and sends nothing.
                if (result == QXA_ERR_OK) result = SESS_updateServerNonce(s);
                return sendStep(s, result);
            }
            TDM_DEBUG_LINE(kDebugSteps, "-------------------- Discard message\n");
        }
        // A discarded message always returns here, since it has an error or a count below 2, so
        // the loop cannot process the same queue again. An error leaves the state as it is; the
        // callers end the session.
        if (result != QXA_ERR_OK || s->cmdCount < 2) {
            if (result == QXA_ERR_OK) forceState(TDM_DM_SESSION_END);
            return result;
        }
        // This is reached from a state that neither sends nor processes, such as MGMT_START, with
        // commands at hand. The next turn of the loop then processes them.
        forceState(TDM_DM_MGMT_UI);
    }
}

// After the server's answer to a management message: decodes it and, when the reply before it
// carried commands, runs the next step.
uint16_t completeManagementStep(SESS_SessionData *s, uint16_t result) {
    for (;;) {
        const int32_t state = dmState();
        if (stateIn(state, {TDM_DM_MGMT_START, TDM_DM_MGMT_CONT, TDM_DM_MGMT_RETRY})) {
            // The answer is handled in a fixed order: the send is completed, then the message is
            // decoded, then the state becomes MGMT_START. Each step needs the one before it, and
            // the first error skips the rest.
            if (result == QXA_ERR_OK) {
                result = SESS_completeSendPkg(s);
                const int32_t now = dmState();
                if (now != TDM_DM_MGMT_START && now != TDM_DM_MGMT_CONT && result == QXA_ERR_OK) {
                    return QXA_ERR_OK;  // a retry reopened the connection
                }
            }
            if (result == QXA_ERR_OK) result = SESS_decodeServerMessage(s);
            if (result == QXA_ERR_OK) forceState(TDM_DM_MGMT_START);
        } else if (state == TDM_DM_MGMT_UI) {
            // This is the normal way out after an answer: the first turn decodes and ends in
            // MGMT_START, the lines below switch to UI, and the second turn comes here to run the
            // new commands.
            return runManagementStep(s, result);
        }
        // With fewer than two commands the last reply held no more than the header's Status, so
        // the exchange is over. That is a success and moves the session to its end.
        if (result != QXA_ERR_OK || s->cmdCount < 2) {
            if (result == QXA_ERR_OK) forceState(TDM_DM_SESSION_END);
            return result;
        }
        forceState(TDM_DM_MGMT_UI);
    }
}

// These are the states in which a successful step leaves the session running. In any other state,
// SESSION_END above all, the callers end the session even though the result is success.
bool stepGoesOn(int32_t state) {
    return stateIn(state, {TDM_DM_MGMT_START, TDM_DM_MGMT_UI, TDM_DM_MGMT_OPEN, TDM_DM_MGMT_SEND,
                           TDM_DM_MGMT_CONT, TDM_DM_MGMT_RETRY});
}

// The result is handed back unchanged, so a caller can end the session and return its error, or a
// success, in one statement.
uint16_t endSession(uint16_t result) {
    destroyQueues();
    forceState(TDM_DM_SESSION_END);
    return result;
}

uint16_t completeManagementExchange(SESS_SessionData *s, uint16_t result) {
    if (result == QXA_ERR_OK) {
        TDM_DEBUG_LINE(kDebugSteps, "About to handle management session\n");
        result = completeManagementStep(s, result);
        // Success alone is not enough to go on. A session that has finished normally also has the
        // result 0, but its state is then SESSION_END and it falls through to the clean-up.
        if (result == QXA_ERR_OK && stepGoesOn(dmState())) return QXA_ERR_OK;
    }
    TDM_DEBUG_LINE(kDebugSteps, "management session ended with 0x%x\n", result);
    return endSession(result);
}

// ---- Header authentication -------------------------------------------------------------------

bool isServerAuthRequired() { return QXA_Config_getIBool("isServerAuthRequired") != 0; }

// The status the client returns for the server's header, by the server authentication state and
// the credentials the header carried. 0x6011 ends the session (the server was challenged).
uint16_t serverHeaderStatus(SESS_SessionData *s, uint32_t *code) {
    const bool hasCred = s->serverCredData != nullptr || s->serverCredMeta != nullptr;
    // The states 4 and 5 mean that the server is authenticated for the session, 2 and 3 for a
    // message. In all four the credentials are not checked again. A session-authenticated server
    // still gets 200, not 212, when authentication is required and the header has no credentials.
    switch (s->serverAuthState) {
        case 4:
        case 5:
            *code = (!isServerAuthRequired() || hasCred) ? kStatusAuthenticated : kStatusOk;
            return QXA_ERR_OK;
        case 2:
        case 3:
            *code = kStatusOk;
            return QXA_ERR_OK;
        default:
            break;
    }
    const bool challenged = s->serverAuthState == kServerChallenged;
    if (!hasCred) {
        // When no credentials are demanded, the server is accepted at once and the state becomes
        // 5, so later headers take the short way above.
        if (s->serverAuthMin == SESS_AUTH_NONE) {
            *code = isServerAuthRequired() ? kStatusOk : kStatusAuthenticated;
            s->serverAuthState = 5;
            TDM_DEBUG_LINE(kDebugAuth, "handleStarts() no server authentication required\n");
            return QXA_ERR_OK;
        }
        // A server gets one chance: the first header without credentials is answered with 407 and
        // the session goes on. The same after a challenge ends the session.
        if (challenged) {
            TDM_DEBUG_LINE(kDebugAuth,
                           "handleStarts() ABORT - no server credentials after challenge\n");
            return QXA_ERR_HTTP_AUTH;
        }
        TDM_DEBUG_LINE(kDebugAuth, "handleStarts() no server credentials\n");
        *code = kStatusNoCredentials;
        if (uint8_t *flag = SESS_Context_credValid407()) *flag = 1;
        return QXA_ERR_OK;
    }
    // Credentials without a type in their Meta are taken as Basic.
    int32_t type = SESS_AUTH_BASIC;
    if (s->serverCredMeta != nullptr && s->serverCredMeta->type != nullptr) {
        const SESS_VTable *t = SESS_Context_getVTable();
        type = t->getAuthType != nullptr ? t->getAuthType(s->serverCredMeta->type)
                                         : SESS_getAuthType(s->serverCredMeta->type);
    }
    // The type must lie within the accepted range, both ends included. The credentials of a type
    // outside it are not checked at all; the answer is 401, or the end of the session after a
    // challenge.
    if (type < s->serverAuthMin || type > s->serverAuthMax) {
        if (challenged) {
            TDM_DEBUG_LINE(
                kDebugAuth,
                "handleStarts() ABORT - server credentials incorrect type after challenge\n");
            return QXA_ERR_HTTP_AUTH;
        }
        TDM_DEBUG_LINE(kDebugAuth, "handleStarts() incorrect type of server credentials\n");
        *code = kStatusUnauthorized;
        return QXA_ERR_OK;
    }
    // The range shrinks to the type just received, before the check and whatever its outcome. A
    // later header that gets this far with another type is then refused by the range test above.
    s->serverAuthMin = type;
    s->serverAuthMax = type;
    const uint16_t r = SESS_checkCredentials(s, type);
    if (r != QXA_ERR_OK) return r;
    // The state is read again because SESS_checkCredentials sets it by what it found. If it is
    // still 1, the server has failed after being challenged, which ends the session; a wrong first
    // try gives 401.
    switch (s->serverAuthState) {
        case 1:
            TDM_DEBUG_LINE(kDebugAuth,
                           "handleStarts() ABORT - wrong server credentials after challenge\n");
            return QXA_ERR_HTTP_AUTH;
        case 2:
        case 3:
            TDM_DEBUG_LINE(kDebugAuth, "handleStarts() server message authenticated\n");
            *code = kStatusOk;
            return QXA_ERR_OK;
        case 4:
        case 5:
            TDM_DEBUG_LINE(kDebugAuth, "handleStarts() server session authenticated\n");
            *code = kStatusAuthenticated;
            return QXA_ERR_OK;
        default:
            TDM_DEBUG_LINE(kDebugAuth, "handleStarts() wrong server credentials\n");
            *code = kStatusUnauthorized;
            return QXA_ERR_OK;
    }
}

// The server's Status for the client's header decides the client authentication state.
uint16_t clientHeaderStatus(SESS_SessionData *s, SESS_Queues *q, SESS_Cmd *status) {
    const uint32_t code = status->statusCode;
    // For a Status, u.word holds the kind of challenge that came with it, and 0 means that there
    // was none.
    const bool hasChallenge = status->u.word != 0;
    if (code == kStatusUnauthorized || code == kStatusNoCredentials) {
        TDM_DEBUG_LINE(kDebugAuth, "handleStarts() client not authenticated %d\n",
                       static_cast<int>(code));
        // The client can answer a challenge once. Without a challenge there is nothing to answer,
        // and a refusal in any later state means that the answer was not accepted.
        if (!hasChallenge || s->clientAuthState != kClientNone) {
            // The status was taken off the queue, so this function owns it. Putting it back gives
            // it to the queue again, where destroyQueues finds it when the session ends.
            SESS_queueAddHead(&q->command, status);
            TDM_DEBUG_LINE(kDebugAuth, "handleStarts() ABORT - %s\n",
                           s->clientAuthState == kClientChallenged ? "client already challenged"
                                                                   : "no challenge");
            return QXA_ERR_HTTP_AUTH;
        }
        s->clientAuthState = kClientChallenged;
    } else if (code == kStatusOk ||
               (code == kStatusAuthenticated && QXA_Config_getIBool("isAllow212WithHMAC") != 0 &&
                s->clientAuthCode == SESS_AUTH_HMAC)) {
        TDM_DEBUG_LINE(kDebugAuth, "handleStarts() client message authenticated\n");
        s->clientAuthState = kClientMessageAuthenticated;
    } else if (code == kStatusAuthenticated) {
        TDM_DEBUG_LINE(kDebugAuth, "handleStarts() client session authenticated\n");
        // From here on the client counts as accepted for the session, and its authentication type
        // is set to none. The generic alerts are released here too, while a 200 leaves them in
        // place.
        s->clientAuthState = kClientSessionAuthenticated;
        s->clientAuthCode = SESS_AUTH_NONE;
        SESS_freeGenericAlertList(s);
    } else {
        SESS_queueAddHead(&q->command, status);
        TDM_DEBUG_LINE(kDebugAuth, "handleStarts() ABORT - unexpected header status (%d)\n",
                       static_cast<int>(code));
        return QXA_ERR_HTTP_AUTH;
    }
    // A status with an unknown challenge is kept and passes to the status queue. Any other is
    // freed, so the caller must not use the pointer after this function returns.
    if (status->u.word == static_cast<uint32_t>(SESS_AUTH_UNKNOWN)) {
        TDM_DEBUG_LINE(kDebugAuth, "handleStarts() unknown challenge\n");
        SESS_queueAddTail(&q->status, status);
    } else {
        freeCmd(status);
    }
    return QXA_ERR_OK;
}

uint16_t authenticateHeader(SESS_SessionData *s) {
    SESS_Queues *q = SESS_Context_getQueues();
    if (q == nullptr) return QXA_ERR_NOT_HANDLED;
    SESS_Cmd *header = nullptr;
    uint16_t r = SESS_queueGetHead(&q->command, &header);
    if (r != QXA_ERR_OK) return r;
    // The header goes to the status queue before anything is checked, so it has an owner on each
    // return below. The pointer stays valid, and the status code is filled in later through it.
    SESS_queueAddTail(&q->status, header);
    if (header->type != SESS_CMD_START_MESSAGE) return SESS_ERR_NOT_HEADER;

    uint32_t code = 0;
    // The server is checked first. If that ends the session, the server's Status for the client is
    // left in the command queue, and the client's authentication state does not change.
    r = serverHeaderStatus(s, &code);
    if (r != QXA_ERR_OK) return r;
    header->statusCode = code;
    QXA_LOG_TRACE(kLog, "Server authentication (by client), %d\n", static_cast<int>(code));

    SESS_Cmd *status = nullptr;
    r = SESS_queueGetHead(&q->command, &status);
    if (r != QXA_ERR_OK) return r;
    if (status->type != SESS_CMD_STATUS) {
        // The command after the header is not a Status, so it is put back at the head and the
        // order of the queue stays as it was.
        SESS_queueAddHead(&q->command, status);
        return SESS_ERR_NO_HEADER_STATUS;
    }
    QXA_LOG_TRACE(kLog, "Client authentication (by server), %d\n",
                  static_cast<int>(status->statusCode));
    return clientHeaderStatus(s, q, status);
}

}  // namespace

extern "C" {

uint16_t SESS_initSession(const TDM_TrgInfo *info) {
    SESS_SessionData *s = SESS_Context_getSessionData();
    if (s == nullptr || info == nullptr) return QXA_ERR_NOT_HANDLED;
    const bool decimal = QXA_Config_getIBool("session_id_as_dec") != 0;
    // The old contents are released before the record is zeroed; the other way round, the pointers
    // would be lost. The record must therefore hold valid or null pointers on entry, as zeroed
    // memory does.
    releaseSessionData(s);
    memset(s, 0, sizeof *s);
    s->nextMsgId = 1;
    s->nextCmdId = 1;
    s->serverPort = -1;
    s->serverAuthMin = SESS_AUTH_UNKNOWN;
    s->serverAuthMax = SESS_AUTH_UNKNOWN;

    uint16_t r = QXA_ERR_OK;
    // For a session that the server asked for, the id comes from the trigger and the stored
    // counter is left alone. For other triggers the next client id is taken, which also writes to
    // the tree.
    if (info->triggerType == TDM_TRG_INIT_DM_SERVER) {
        formatSessionId(s, info->sessionId, decimal);
    } else {
        r = nextClientSessionId(s, decimal);
        if (r != QXA_ERR_OK) return r;
    }
    s->sessionKind = info->triggerType;

    const uint32_t workspace = QXA_Config_getIU32("maxmsgsize");
    SmlOptions options{0, workspace};
    // The toolkit is initialised before the instance, and the clean-up runs in the opposite order.
    // Nothing needs to be undone if this first call fails.
    r = TG_smlInit(&options);
    if (r != QXA_ERR_OK) return r;

    SmlInstanceOptions instance{};
    instance.encoding = QXA_Config_getEnum("encode") == 0 ? SML_XML : SML_WBXML;
    instance.workspaceSize = workspace;
    instance.workspaceName = kWorkspaceName;
    SmlInstanceId id = 0;
    // The session record is handed to the toolkit together with the intake callbacks, so it has to
    // outlive the instance.
    r = TG_smlInitInstance(SESS_getIntakeCallbacks(), &instance, s, &id);
    if (r != QXA_ERR_OK) {
        // The instance could not be made, so the toolkit is shut down again. An error from that is
        // just logged, and the caller gets the one that came first.
        const uint16_t t = TG_smlTerminate();
        if (t != QXA_ERR_OK) TDM_DEBUG_LINE(kDebugInit, "TG_smlTerminate error (0x%x)\n", t);
        s->instanceId = 0;
        return r;
    }
    // An id other than 0 also marks the toolkit as running: TDM_SESS_postTerminate goes by it.
    s->instanceId = static_cast<uint16_t>(id);
    return QXA_ERR_OK;
}

uint16_t TDM_SESS_init(void) {
    // The DM state comes first, so the bootstrap state is used when there is no DM session record.
    if (const TDM_DmState *dm = TDM_Context_getDmState()) return SESS_initSession(&dm->trgInfo);
    if (const TDM_BsState *bs = TDM_Context_getBsState()) return SESS_initSession(&bs->trgInfo);
    return QXA_ERR_NOT_HANDLED;
}

uint16_t TDM_SESS_terminate(void) {
    // This releases the communications alone. The toolkit, the session record and the queues are
    // left for TDM_SESS_postTerminate.
    SESS_releaseComms();
    return QXA_ERR_OK;
}

uint16_t TDM_SESS_postTerminate(void) {
    SESS_releaseHttpContext();
    SESS_SessionData *s = SESS_Context_getSessionData();
    if (s == nullptr) return QXA_ERR_OK;
    // The id is 0 when the toolkit was never started or has been shut down already, so a second
    // call skips this block. Errors are logged and the release goes on, so that the rest is still
    // freed.
    if (s->instanceId != 0) {
        uint16_t r = TG_smlTerminateInstance(s->instanceId);
        if (r != QXA_ERR_OK)
            TDM_DEBUG_LINE(kDebugInit, "TG_smlTerminateInstance error (0x%x)\n", r);
        r = TG_smlTerminate();
        if (r != QXA_ERR_OK) TDM_DEBUG_LINE(kDebugInit, "TG_smlTerminate error (0x%x)\n", r);
        s->instanceId = 0;
    }
    // The record is released after the toolkit instance, which was given a pointer to it.
    releaseSessionData(s);
    // A user-interaction alert still pending dies with the session.
    SESS_UIAlert_reset();
    // Setting null returns the group command held until now, and this function becomes its owner
    // and frees it.
    if (SESS_Cmd *group = SESS_Context_setSequenceCmd(nullptr)) freeCmd(group);
    if (uint32_t *nested = SESS_Context_groupNesting()) *nested = 0;
    if (uint8_t *flag = SESS_Context_credValid407()) *flag = 0;
    SESS_Context_destroyMOList();
    destroyQueues();
    return QXA_ERR_OK;
}

uint16_t SESS_runSession(const TDM_TrgInfo *info) {
    (void)info;
    TDM_DmState *dm = TDM_Context_getDmState();
    SESS_SessionData *s = SESS_Context_getSessionData();
    if (dm == nullptr || s == nullptr) return QXA_ERR_NOT_HANDLED;
    // The step starts from the last error of the session. Some states below replace it with the
    // result of their own work, while the management states end the session if it is set.
    uint16_t result = dm->lastError;
    switch (dm->state) {
        case TDM_DM_SESSION_UNINITIALIZED:
            result = readAccountConnData(s, dm);
            // The connection is opened once the account data is complete. An error goes back as it
            // is, without a call to endSession: the queues are made in the next state.
            if (result == QXA_ERR_OK) result = SESS_openComms(s);
            return result;
        case TDM_DM_SESSION_INITIALIZED: {
            if (result != QXA_ERR_OK) return result;
            const SESS_VTable *t = SESS_Context_getVTable();
            // The queues are created once, on the way into set-up, because SESS_setupSession needs
            // them. A table without this function leaves the result at success.
            if (t->initQueues != nullptr) result = t->initQueues();
            if (result == QXA_ERR_OK) result = SESS_setupSession(s);
            return result == QXA_ERR_OK ? QXA_ERR_OK : endSession(result);
        }
        case TDM_DM_SETUP_OPEN:
        case TDM_DM_SETUP_SEND:
        case TDM_DM_MGMT_START:
        case TDM_DM_SETUP_RETRY:
            // These states all go on with the same set-up step, which tells them apart by itself.
            // MGMT_START belongs here because on this side it still concerns package 1; its answer
            // is handled in SESS_completeRunSession.
            result = SESS_setupSession(s);
            return result == QXA_ERR_OK ? QXA_ERR_OK : endSession(result);
        case TDM_DM_MGMT_OPEN:
        case TDM_DM_MGMT_SEND:
        case TDM_DM_MGMT_CONT:
        case TDM_DM_MGMT_RETRY:
            if (result == QXA_ERR_OK) {
                TDM_DEBUG_LINE(kDebugSteps, "About to handle management session\n");
                result = runManagementStep(s, result);
                if (result == QXA_ERR_OK && stepGoesOn(dmState())) return QXA_ERR_OK;
                TDM_DEBUG_LINE(kDebugSteps, "management session ended with 0x%x\n", result);
            }
            return endSession(result);
        // TDM_DM_MGMT_UI is among the states that end here. A session waiting for the user has to
        // be continued through SESS_completeRunSession.
        default:
            forceState(TDM_DM_SESSION_END);
            return result;
    }
}

uint16_t SESS_completeRunSession(void) {
    TDM_DmState *dm = TDM_Context_getDmState();
    SESS_SessionData *s = SESS_Context_getSessionData();
    if (dm == nullptr || s == nullptr) return QXA_ERR_NOT_HANDLED;
    uint16_t result = dm->lastError;
    switch (dm->state) {
        case TDM_DM_MGMT_UI:
        case TDM_DM_MGMT_OPEN:
        case TDM_DM_MGMT_SEND:
        case TDM_DM_MGMT_CONT:
        case TDM_DM_MGMT_RETRY:
            return completeManagementExchange(s, result);
        case TDM_DM_MGMT_START:
        case TDM_DM_SETUP_RETRY:
            result = SESS_completeSetupSession(s);
            // The session is still in set-up and needs another message, so it stops here and the
            // next SESS_runSession sends it.
            if (dmState() == TDM_DM_SETUP_OPEN && result == QXA_ERR_OK) return QXA_ERR_OK;
            // Set-up is done and the server's first commands have been received. They are run in
            // this same call, so the session does not wait for another trigger first.
            if (dmState() == TDM_DM_MGMT_START) {
                forceState(TDM_DM_MGMT_UI);
                if (result == QXA_ERR_OK) {
                    result = runManagementStep(s, result);
                    if (result == QXA_ERR_OK) return QXA_ERR_OK;
                }
            }
            // After an error this goes straight to endSession. With a success in another state it
            // takes the answer through the normal management step.
            return completeManagementExchange(s, result);
        default:
            forceState(TDM_DM_SESSION_END);
            return result;
    }
}

uint16_t SESS_bootstrap(const TDM_TrgInfo *info) {
    SESS_SessionData *s = SESS_Context_getSessionData();
    if (s == nullptr || info == nullptr) return QXA_ERR_NOT_HANDLED;
    freeText(&s->serverId);
    // Bootstrap runs with an empty server id rather than a null one, so code that reads the field
    // finds a text. It is freed again at the end.
    s->serverId = QXA_UTL_strdup("");
    if (s->serverId == nullptr) return QXA_ERR_NO_MEMORY;
    s->sessionIdText[0] = '0';
    s->sessionIdText[1] = '\0';
    s->sessionId = 0;
    const SESS_VTable *t = SESS_Context_getVTable();
    uint16_t result = t->initQueues != nullptr ? t->initQueues() : QXA_ERR_OK;
    TDM_DEBUG_LINE(kDebugBoot, "About to handle bootstrap session\n");
    if (result == QXA_ERR_OK) {
        // Profile 0 is handled as plain and 1 as WAP; any other value is logged and gives an
        // error. All three ways lead to the clean-up below.
        switch (info->bootProfile) {
            case 0:
                result = SESS_processPlainBoot(s, info);
                break;
            case 1:
                result = SESS_processWAPBoot(s, info);
                break;
            default:
                QXA_LOG_ERROR(kLog, "Unknown boot profile %d\n",
                              static_cast<int>(info->bootProfile));
                result = SESS_ERR_UNKNOWN_PROFILE;
                break;
        }
    }
    TDM_DEBUG_LINE(kDebugBoot, "Bootstrap session ended with 0x%x\n", result);
    destroyQueues();
    freeText(&s->serverId);
    return result;
}

const char *getDmaccountRoot(const char *version) {
    // The versions are the short forms that SESS_UTIL_getProtoAndVersion supplies, not "DM/1.1" or
    // "DM/1.2"; an unknown one gives null. The caller must not free the result.
    if (version == nullptr) return nullptr;
    if (strcmp(version, "1.1") == 0) return kDmAccRoot11;
    if (strcmp(version, "1.2") == 0) return TDM_Context_getAccRoot();
    return nullptr;
}

uint16_t SESS_convertAuthString(char **text, int32_t kind) {
    if (text == nullptr || *text == nullptr || (kind != 1 && kind != 2)) {
        if (kind != 1 && kind != 2) {
            TDM_DEBUG_LINE(kDebugAuth, "SESS_convertAuthString: wrong dmacc parameter!!!!\n");
        } else {
            TDM_DEBUG_LINE(kDebugAuth, "SESS_convertAuthString: wrong value parameter!!!\n");
        }
        return QXA_ERR_INVALID_ARG;
    }
    static const char *const kSyncml[] = {SESS_AUTH_TYPE_NONE, SESS_AUTH_TYPE_BASIC,
                                          SESS_AUTH_TYPE_MD5, SESS_AUTH_TYPE_HMAC};
    static const char *const kAccount[] = {"BASIC", "DIGEST", "HMAC"};
    // A text already in the wanted form is left as it is, without a new allocation. This
    // comparison is exact, so "basic" for kind 2 goes on to the table and comes out as "BASIC".
    if (kind == 1) {
        for (const char *form : kSyncml) {
            if (strcmp(*text, form) == 0) return QXA_ERR_OK;
        }
    } else {
        for (const char *form : kAccount) {
            if (strcmp(*text, form) == 0) return QXA_ERR_OK;
        }
    }
    struct Row {
        const char *input;
        const char *syncml;
        const char *account;
    };
    // Each row gives the two forms for one input. "auth-md5" becomes the SyncML MD5 type for kind
    // 1 and "DIGEST" for kind 2.
    static const Row kRows[] = {
        {"NONE", SESS_AUTH_TYPE_NONE, "HMAC"},
        {"auth-none", SESS_AUTH_TYPE_NONE, "BASIC"},
        {"syncml:auth-none", SESS_AUTH_TYPE_NONE, "BASIC"},
        {"BASIC", SESS_AUTH_TYPE_BASIC, "BASIC"},
        {"auth-basic", SESS_AUTH_TYPE_BASIC, "BASIC"},
        {"syncml:auth-basic", SESS_AUTH_TYPE_BASIC, "BASIC"},
        {"DIGEST", SESS_AUTH_TYPE_MD5, "DIGEST"},
        {"auth-md5", SESS_AUTH_TYPE_MD5, "DIGEST"},
        {"syncml:auth-md5", SESS_AUTH_TYPE_MD5, "DIGEST"},
    };
    // HMAC is the result for any text that no row below matches.
    const char *converted = kind == 1 ? SESS_AUTH_TYPE_HMAC : "HMAC";
    for (const Row &row : kRows) {
        if (strcasecmp(*text, row.input) == 0) {
            converted = kind == 1 ? row.syncml : row.account;
            break;
        }
    }
    // The old text is freed there, so *text must be an allocated string and not a constant.
    return SESS_replaceValue(text, converted);
}

uint16_t SESS_replaceValue(char **text, const char *value) {
    if (text == nullptr || value == nullptr) {
        TDM_DEBUG_LINE(kDebugSteps, "SESS_replaceValue: bad input\n");
        return QXA_ERR_INVALID_ARG;
    }
    // The copy is made before the old text is freed. If memory runs out, the old text stays valid,
    // and value may even point into it.
    char *copy = QXA_UTL_strdup(value);
    if (copy == nullptr) return QXA_ERR_NO_MEMORY;
    QXA_PL_free(*text);
    *text = copy;
    return QXA_ERR_OK;
}

uint16_t SESS_prepareResultQ(void) {
    SESS_SessionData *s = SESS_Context_getSessionData();
    if (s == nullptr) return QXA_ERR_NOT_HANDLED;
    // The statuses are handled before the results, and the results are skipped after an error. A
    // full workspace is passed on too, and runManagementStep then sends what is there as a message
    // that is not final.
    uint16_t result = SESS_processStatusQ(s);
    dumpQueues();
    if (result == QXA_ERR_OK) {
        result = SESS_processResultQ(s);
        dumpQueues();
    }
    return result;
}

const char *SESS_getDevIdUri(void) { return kDevIdUri; }

uint16_t SESS_decodeServerMessage(SESS_SessionData *session) {
    if (session == nullptr) return QXA_ERR_NOT_HANDLED;
    // The callbacks registered in SESS_initSession run inside this call and receive the session
    // record, so its contents may have changed when it returns.
    uint16_t result = TG_smlProcessData(session->instanceId, kDecodeAll);
    // What the decoder leaves after the message (the line break or blanks after an XML document)
    // is no part of it; left in the workspace, the reply would start with it.
    if (result == QXA_ERR_OK) result = TG_mgrResetWorkspace(session->instanceId);
    return result;
}

uint16_t handleStarts(SESS_SessionData *session) {
    if (session == nullptr) return QXA_ERR_NOT_HANDLED;
    const uint16_t result = authenticateHeader(session);
    // A RespURI moves the session only for a server that is authenticated once its header has
    // been handled; the communications apply it when they open the next connection.
    if (result != QXA_ERR_OK || session->serverAuthState < 2) SESS_dropPendingRespURI(session);
    return result;
}

}  // extern "C"
