// The session tests' tree and engine: tree-file texts of the DM 1.2 and DM 1.1.2 accounts, the
// engine pieces a session runs on without the engine thread, and the application callbacks
// (recording Exec handlers, an external leaf in memory, the "./Inbox" management object's root).
#include "tests/dm/support/session_tree.h"

#include <cstring>

#include "dm/sdk/source/engine/core/qxa_api.h"
#include "dm/sdk/source/engine/syncml/sml/sml_mgr.h"
#include "dm/sdk/source/engine/syncml/sml/xlt_dec.h"
#include "dm/sdk/source/engine/tdm/sess/sess_intake.h"
#include "dm/sdk/source/engine/tdm/tdm_control.h"
#include "dm/sdk/source/engine/tdm/tree/tree.h"
#include "dm/sdk/source/pkg/util/text.h"
#include "dm/sdk/source/platform/qxa_pl.h"
#include "tests/dm/support/engine_codes.h"
#include "tests/dm/support/protocol_contexts.h"

using namespace tavi::test::dm::codes;

namespace tavi::test::dm {

namespace {

// Tree-file text builders: every node grants every access type; the root's ACL grants every
// command to everyone, so the ACLs that matter are the ones set below it.
std::string leaf(const char *name, const char *value, const char *format = "chr",
                 const char *acl = nullptr) {
    // Name, value and ACL go into the XML unescaped, so callers write markup characters as
    // entities: the Locked leaf passes "Get=other&amp;Replace=other" to get an ACL with a plain
    // ampersand. A null acl leaves the element out altogether.
    std::string s =
        std::string("<leaf><name>") + name + "</name><add/><copy/><delete/><exec/><get/><replace/>";
    if (acl != nullptr) s += std::string("<acl>") + acl + "</acl>";
    s += std::string("<format>") + format + "</format><value>" + value + "</value></leaf>";
    return s;
}

// children is finished tree-file text from earlier leaf() and node() calls, placed after the ACL.
// An empty string gives an interior node without children, as Existing is built.
std::string node(const char *name, const std::string &children, const char *acl = nullptr) {
    std::string s =
        std::string("<node><name>") + name + "</name><add/><copy/><delete/><exec/><get/><replace/>";
    if (acl != nullptr) s += std::string("<acl>") + acl + "</acl>";
    return s + children + "</node>";
}

std::string document(const std::string &children) {
    return "<tdmtree><version>1.02</version>\n" +
           node(".", children, "Add=*&amp;Copy=*&amp;Delete=*&amp;Exec=*&amp;Get=*&amp;Replace=*") +
           "\n</tdmtree>\n";
}

// Bulk leaves are named L00, L01 and so on, L19 being the last by default. With 0 the Bulk node is
// still written, only empty, so URIs that name ./Ext/Bulk hold in every variant of the tree.
std::string devInfoAndExt(int bulkLeaves = 20) {
    std::string bulk;
    for (int i = 0; i < bulkLeaves; i++) {
        char name[16];
        std::snprintf(name, sizeof name, "L%02d", i);
        bulk += leaf(name, "old");
    }
    return node("DevInfo", leaf("DevId", kDeviceId) + leaf("Man", "Maker") + leaf("Mod", "Model") +
                               leaf("DmV", "1.2") + leaf("Lang", "en-US")) +
           node("Ext", leaf("Leaf1", "one") + leaf("Leaf2", "two") + leaf("ToDelete", "bye") +
                           leaf("Locked", "locked", "chr", "Get=other&amp;Replace=other") +
                           leaf("Exec", "", "chr") + leaf("Exec2", "", "chr") +
                           leaf("External", "", "chr") + node("Existing", "") + node("Bulk", bulk));
}

// The SRVCRED entry authenticates by the server id, not by the display name in the Name leaf. Both
// nonces are stored as Base64 text, which is why these two leaves state the format "bin" while the
// others keep "chr".
std::string account12() {
    return node(
        "DMAcc",
        node("srv",
             leaf("AppID", "w7") + leaf("ServerID", kServerId) + leaf("Name", kServerName) +
                 leaf("AAuthPref", "DIGEST") +
                 node("AppAddr", node("A1", leaf("Addr", kServerUri) + leaf("AddrType", "URI") +
                                                node("Port", node("P1", leaf("PortNbr", "443"))))) +
                 node("AppAuth",
                      node("CL", leaf("AAuthLevel", "CLCRED") + leaf("AAuthType", "DIGEST") +
                                     leaf("AAuthName", kClientName) +
                                     leaf("AAuthSecret", kClientSecret) +
                                     leaf("AAuthData", kClientNonce, "bin")) +
                          node("SR", leaf("AAuthLevel", "SRVCRED") + leaf("AAuthType", "DIGEST") +
                                         leaf("AAuthName", kServerId) +
                                         leaf("AAuthSecret", kServerSecret) +
                                         leaf("AAuthData", kServerNonce, "bin")))));
}

// The same identities as account12(), but flat: credentials and nonces of both sides are direct
// leaves of srv instead of AppAuth entries, and DMAcc sits one level deeper, under SyncML.
std::string account112() {
    return node(
        "SyncML",
        node("DMAcc",
             node("srv", leaf("Addr", kServerUri) + leaf("AddrType", "1") + leaf("PortNbr", "443") +
                             leaf("ConRef", "") + leaf("ServerId", kServerId) +
                             leaf("ServerPW", kServerSecret) +
                             leaf("ServerNonce", kServerNonce, "bin") +
                             leaf("UserName", kClientName) + leaf("ClientPW", kClientSecret) +
                             leaf("ClientNonce", kClientNonce, "bin") +
                             leaf("AuthPref", "syncml:auth-md5") + leaf("Name", kServerName))));
}

// ---- Application callbacks --------------------------------------------------------------------

uint16_t recordExec(void *context, const uint8_t *data, uint32_t size, const char *correlator) {
    auto *r = static_cast<ExecRecord *>(context);
    r->calls++;
    // Null data is recorded as an empty string whatever size says, so the pointer is not read.
    r->data.assign(reinterpret_cast<const char *>(data), data != nullptr ? size : 0);
    // Kept apart from the text because a null correlator and an empty one both end up as "" in
    // correlator.
    r->hadCorrelator = correlator != nullptr;
    r->correlator = correlator != nullptr ? correlator : "";
    return r->answer;
}

// Reports the full length of the leaf whatever the offset, and copies only what fits. With the
// initial 14 bytes "external-value", offset 10 and size 64, it copies the 4 bytes "alue" and sets
// length to 14. A null buffer makes the call a pure length query; an offset at or past the end
// copies nothing and still answers 0.
uint16_t readExternal(void *context, uint32_t offset, uint8_t *buffer, uint32_t size,
                      uint32_t *length) {
    auto *leaf = static_cast<ExternalLeaf *>(context);
    leaf->reads++;
    // The counter has already gone up, so refused reads are counted too. On this path length is
    // left unset.
    if (leaf->readAnswer != 0) return leaf->readAnswer;
    *length = static_cast<uint32_t>(leaf->bytes.size());
    if (buffer != nullptr && offset < leaf->bytes.size()) {
        const size_t n = std::min<size_t>(size, leaf->bytes.size() - offset);
        std::memcpy(buffer, leaf->bytes.data() + offset, n);
    }
    return 0;
}

// Takes a value in pieces: each call states the final size and places its own part at offset. For
// totalSize 8, a call with offset 0 and length 4 followed by one with offset 4 and length 4 fills
// the leaf, the second call keeping what the first one wrote.
uint16_t writeExternal(void *context, uint32_t offset, const uint8_t *data, uint32_t length,
                       uint32_t totalSize) {
    auto *leaf = static_cast<ExternalLeaf *>(context);
    leaf->writes++;
    if (leaf->writeAnswer != 0) return leaf->writeAnswer;
    // The sum is made in 64 bits because it could wrap in 32: offset 0xFFFFFFFF with length 1
    // would come out as 0 and pass the check, and the copy below would write far outside the
    // string.
    if (static_cast<uint64_t>(offset) + length > totalSize) return kQxaBadArgument;
    // Cuts off the tail of a longer old value; when the value grows, the new bytes are zero until
    // a piece covers them.
    leaf->bytes.resize(totalSize);
    if (length > 0) std::memcpy(leaf->bytes.data() + offset, data, length);
    return 0;
}

const char *inboxRoot(const char *) { return kInboxMoRoot; }

// Null stays null. Copies come from the engine's allocator because clearSessionData() gives them
// back through QXA_PL_free.
char *copyText(const char *text) { return text != nullptr ? QXA_UTL_strdup(text) : nullptr; }

// Takes the pointer by reference so that the field itself becomes null and cannot be freed a
// second time.
void freeText(char *&text) {
    QXA_PL_free(text);
    text = nullptr;
}

// The DM session state the command processor moves; owned here while the engine runs.
TDM_DmState *g_dmState = nullptr;

}  // namespace

// The text is built on the first call and kept in a static string, so the returned pointer stays
// valid after the call and load() can use it as its default argument.
const char *sessionTreeText() {
    static const std::string text = document(account12() + devInfoAndExt());
    return text.c_str();
}

const char *smallSessionTreeText() {
    static const std::string text = document(account12() + devInfoAndExt(0));
    return text.c_str();
}

const char *sessionTree112Text() {
    static const std::string text = document(account112() + devInfoAndExt());
    return text.c_str();
}

// Adds nodes N0, N1 and so on under ./Load until the count is reached. The base has 62 named
// nodes, 64 with the root and Load; for 100, N0 to N2 with ten leaves each bring it to 97, and N3
// with two leaves completes it. Any request of 64 or less returns the base with an empty Load.
std::string sessionTreeTextOfSize(int nodes) {
    const std::string base = account12() + devInfoAndExt();
    int count = 2;  // the root and ./Load
    // leaf() and node() each write exactly one name element, so counting the opening tags counts
    // the nodes, and the figure follows changes to the account or ./Ext by itself.
    for (size_t at = base.find("<name>"); at != std::string::npos;
         at = base.find("<name>", at + 1)) {
        count++;
    }
    std::string load;
    for (int n = 0; count < nodes; n++) {
        std::string leaves;
        // The interior node is counted before its leaves; otherwise the last group would overshoot
        // the requested size by one.
        count++;
        char name[16];
        for (int l = 0; l < 10 && count < nodes; l++, count++) {
            std::snprintf(name, sizeof name, "V%d", l);
            leaves += leaf(name, "load-value");
        }
        std::snprintf(name, sizeof name, "N%d", n);
        load += node(name, leaves);
    }
    return document(base + node("Load", load));
}

// ---- Engine -----------------------------------------------------------------------------------

void fillSessionData(SESS_SessionData *s) {
    // Overwrites without freeing, so a record already in use must go through clearSessionData()
    // first or its texts leak. Zeroing also sets instanceId to 0, which the instance functions
    // below take as "none open".
    std::memset(s, 0, sizeof *s);
    s->sessionKind = 2;
    std::snprintf(s->sessionIdText, sizeof s->sessionIdText, "%s", kSessionIdText);
    s->sessionId = kSessionId;
    s->nextMsgId = 1;
    s->nextCmdId = 1;
    s->serverPort = -1;
    s->serverUrl = copyText(kServerUri);
    s->deviceId = copyText(kDeviceId);
    s->accountName = copyText(kAccountRoot);
    s->serverId = copyText(kServerId);
    s->clientAuthName = copyText(kClientName);
}

// Does not close the toolkit instance. Call closeSessionInstance() first, since the zeroing at the
// end wipes the instance id it needs.
void clearSessionData(SESS_SessionData *s) {
    freeMeta(s->serverCredMeta);
    freeData(s->serverCredData);
    freeMeta(s->chalMeta);
    freeMeta(s->loMeta);
    QXA_PL_free(s->clientNonce);
    QXA_PL_free(s->storedServerNonce);
    QXA_PL_free(s->loTargetUri);
    QXA_PL_free(s->loBuffer);
    for (char **text :
         {&s->serverSourceUri, &s->serverUrl, &s->deviceId, &s->accountName, &s->serverId,
          &s->clientAuthName, &s->cachedServerSecret, &s->cachedServerName, &s->cachedClientSecret,
          &s->cachedClientName, &s->pendingRespUri}) {
        freeText(*text);
    }
    std::memset(s, 0, sizeof *s);
}

uint16_t SessionEngine::start() {
    // A second start() succeeds without touching the session; resetSession() is the way to get a
    // fresh one.
    if (running_) return 0;
    uint16_t r = QXA_create(nullptr);
    if (r != 0) return r;
    // The engine made the protocol side's contexts; this fixture makes its own set.
    dropProtocolContexts();
    // Run in this order up to the first failure; stop() takes the pieces down in reverse.
    const struct {
        uint16_t (*create)();
    } steps[] = {{TREE_Context_create},
                 {TREE_Mutex_create},
                 {TDM_Context_create},
                 {SESS_Context_create},
                 {SML_Context_create}};
    for (const auto &step : steps) {
        r = step.create();
        if (r != 0) break;
    }
    if (r == 0) {
        SmlOptions options{0, 0};
        r = TG_smlInit(&options);
    }
    // Set before the result is checked because stop() returns at once when running_ is false; a
    // half-made engine would then never be torn down.
    running_ = true;
    if (r != 0) {
        stop();
        return r;
    }
    g_dmState = static_cast<TDM_DmState *>(QXA_PL_malloc(sizeof(TDM_DmState)));
    std::memset(g_dmState, 0, sizeof *g_dmState);
    g_dmState->connectionId = -1;
    TDM_Context_setDmState(g_dmState);
    fillSessionData(SESS_Context_getSessionData());
    return 0;
}

// The tree, the management object list and the DM session state stay as they are; isWbxml, for
// one, keeps the value of the last opened instance until the next one is opened.
void SessionEngine::resetSession() {
    if (!running_) return;
    closeSessionInstance();
    SESS_destroyQueues();
    // Setting null hands back the group that was open, if there was one, and it is freed here.
    if (SESS_Cmd *group = SESS_Context_setSequenceCmd(nullptr)) freeCmd(group);
    SESS_SessionData *s = SESS_Context_getSessionData();
    clearSessionData(s);
    fillSessionData(s);
}

void SessionEngine::stop() {
    if (!running_) return;
    // Cleared first, so a repeated stop(), or the destructor after an explicit one, does nothing.
    running_ = false;
    // After a start() that failed early there may be no session data, hence the check; the same
    // goes for the toolkit's anchor below.
    if (SESS_Context_getSessionData() != nullptr) {
        closeSessionInstance();
        SESS_destroyQueues();
        if (SESS_Cmd *group = SESS_Context_setSequenceCmd(nullptr)) freeCmd(group);
        clearSessionData(SESS_Context_getSessionData());
        SESS_Context_destroyMOList();
    }
    if (TG_mgrGetSyncMLAnchor() != nullptr) TG_smlTerminate();
    SML_Context_destroy();
    SESS_Context_destroy();
    // The context lets go of the state before its memory is freed, so it does not keep a dangling
    // pointer.
    TDM_Context_setDmState(nullptr);
    QXA_PL_free(g_dmState);
    g_dmState = nullptr;
    TDM_Context_destroy();
    TREE_term();
    TREE_Mutex_destroy();
    TREE_Context_destroy();
    QXA_destroy();
}

// ---- Tree -------------------------------------------------------------------------------------

uint16_t SessionTree::load(const char *text) {
    struct Source {
        const char *text;
        size_t position;
        static uint16_t read(void *storage, void *buffer, uint32_t size, uint32_t *count) {
            auto *s = static_cast<Source *>(storage);
            // Hands out the text piece by piece without its terminator: 10 characters read with
            // size 4 come as 4, 4 and 2 bytes, then a count of 0 marks the end.
            const size_t n = std::min<size_t>(size, std::strlen(s->text + s->position));
            std::memcpy(buffer, s->text + s->position, n);
            s->position += n;
            *count = static_cast<uint32_t>(n);
            return 0;
        }
    };
    TREE_term();
    Source source{text, 0};
    uint16_t r = TREE_readXml(Source::read, &source);
    if (r != 0) return r;
    // clear() leaves answer alone, so exec2 goes on answering 0x30C8. The external record is not
    // reset at all: its bytes, counters and answers carry over from one load to the next.
    exec.clear();
    exec2.clear();
    // The engine is given the addresses of this object's members as callback contexts, so the
    // SessionTree must stay in place for as long as the engine may call them.
    if ((r = TREE_TDM_registerExecute(kExecUri, recordExec, &exec)) != 0) return r;
    if ((r = TREE_TDM_registerExecute(kExecUri2, recordExec, &exec2)) != 0) return r;
    if ((r = TREE_TDM_registerExternal(kExternalUri, &external, readExternal, writeExternal)) !=
        0) {
        return r;
    }
    // The list belongs to the session context, not to the tree, and survives a reload; without
    // this check every load() would add another entry.
    if (SESS_Context_findMO(kInboxMoId) == nullptr) {
        auto *entry = static_cast<SESS_MOEntry *>(QXA_PL_malloc(sizeof(SESS_MOEntry)));
        if (entry == nullptr) return kQxaNoMemory;
        entry->moId = QXA_UTL_strdup(kInboxMoId);
        entry->rootUri = inboxRoot;
        entry->link = nullptr;
        // Once appended, the entry stays with the list, which stop() destroys; if appending fails,
        // it is still owned here and is freed with its id.
        if ((r = SESS_Context_appendToMOList(entry)) != 0) {
            QXA_PL_free(entry->moId);
            QXA_PL_free(entry);
            return r;
        }
    }
    return 0;
}

std::string SessionTree::save() const {
    std::string bytes;
    auto write = [](void *storage, const void *data, uint32_t length) -> uint16_t {
        static_cast<std::string *>(storage)->append(static_cast<const char *>(data), length);
        return 0;
    };
    // A failed write gives "" and not the part collected so far.
    if (TREE_writeXml(write, &bytes) != 0) return {};
    return bytes;
}

bool SessionTree::exists(const char *uri) { return TREE_findNode(uri) != nullptr; }

// Asks for the length first, then reads into a string of that size. A missing node, an empty value
// and a failed read all give "", so use exists() to tell the first apart.
std::string SessionTree::value(const char *uri) {
    TREE_Node *n = TREE_findNode(uri);
    if (n == nullptr) return {};
    uint32_t length = 0;
    TREE_getValue(n, 0, nullptr, 0, &length);
    std::string s(length, '\0');
    if (length > 0 &&
        TREE_getValue(n, 0, reinterpret_cast<uint8_t *>(s.data()), length, &length) != 0) {
        return {};
    }
    return s;
}

// Shows only what is set on the node itself, not what it inherits; "" stands for a missing node as
// well as for one without its own ACL.
std::string SessionTree::acl(const char *uri) {
    TREE_Node *n = TREE_findNode(uri);
    return n != nullptr && n->acl != nullptr ? n->acl : "";
}

std::string SessionTree::format(const char *uri) {
    TREE_Node *n = TREE_findNode(uri);
    if (n == nullptr) return {};
    char buffer[64];
    uint32_t length = 0;
    if (TREE_getProperty(n, "Format", buffer, sizeof buffer, &length) != 0) return {};
    // Capped at the buffer size in case the reported length is larger than what fits.
    return std::string(buffer, std::min<uint32_t>(length, sizeof buffer));
}

}  // namespace tavi::test::dm

// ---- Decoding into the session ----------------------------------------------------------------

namespace tavi::test::dm {

namespace {

// A dash stands for null, so a missing text ("type=-") can be told from an empty one ("type=").
std::string metaText(const SESS_Meta *m) {
    if (m == nullptr) return "-";
    auto t = [](const char *s) { return s != nullptr ? std::string(s) : std::string("-"); };
    return "{type=" + t(m->type) + " format=" + t(m->format) + " size=" + std::to_string(m->size) +
           " nonce=" + t(m->nextNonce) + " mark=" + t(m->mark) +
           " maxmsg=" + std::to_string(m->maxMsgSize) + " maxobj=" + std::to_string(m->maxObjSize) +
           "}";
}

std::string itemText(const SESS_Item *i) {
    auto t = [](const char *s) { return s != nullptr ? std::string(s) : std::string("-"); };
    std::string data = "-";
    // Data that is absent prints as d=-, while data present with no bytes prints as d=''.
    if (i->data != nullptr) {
        data = "'" +
               std::string(reinterpret_cast<const char *>(i->data->data),
                           i->data->data != nullptr ? i->data->length : 0) +
               "'";
    }
    return " [t=" + t(i->targetUri) + " s=" + t(i->sourceUri) + " m=" + metaText(i->meta) +
           " d=" + data + " flags=" + std::to_string(i->flags) +
           " status=" + std::to_string(i->statusCode) + "]";
}

}  // namespace

uint16_t openSessionInstance(bool wbxml) {
    SESS_SessionData *session = SESS_Context_getSessionData();
    if (session == nullptr) return kQxaNotHandled;
    // One instance per session: an open one is closed first, since its id is about to be
    // overwritten and could not be closed afterwards.
    if (session->instanceId != 0) closeSessionInstance();
    char name[] = "SESSWS";
    SmlInstanceOptions options{
        wbxml ? static_cast<uint32_t>(SML_WBXML) : static_cast<uint32_t>(SML_XML), 64 * 1024, name};
    SmlInstanceId id = 0;
    const uint16_t r = TG_smlInitInstance(SESS_getIntakeCallbacks(), &options, session, &id);
    if (r != 0) return r;
    // Stored only on success, so after a failed open the id stays 0 and the other instance
    // functions do nothing or answer kQxaNotHandled.
    session->instanceId = static_cast<uint16_t>(id);
    if (TDM_DmState *state = TDM_Context_getDmState()) state->isWbxml = wbxml ? 1 : 0;
    return 0;
}

uint16_t feedInstance(uint32_t instanceId, const std::vector<uint8_t> &message) {
    const auto id = static_cast<SmlInstanceId>(instanceId);
    uint8_t *position = nullptr;
    uint32_t free = 0;
    uint16_t r = TG_smlLockWriteBuffer(id, &position, &free);
    if (r == 0) {
        // A message larger than the free space is cut, not refused: with 1000 bytes free, a
        // message of 1500 loses its last 500 and the decoder sees it truncated.
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(free, message.size()));
        if (n > 0) std::memcpy(position, message.data(), n);
        r = TG_smlUnlockWriteBuffer(id, n);
    }
    if (r == 0) r = TG_smlProcessData(id, 4);
    return r;
}

uint16_t decodeWithSessionInstance(const std::vector<uint8_t> &message) {
    SESS_SessionData *session = SESS_Context_getSessionData();
    if (session == nullptr || session->instanceId == 0) return kQxaNotHandled;
    const auto id = static_cast<SmlInstanceId>(session->instanceId);
    // The result is kept across the cleanup below, so the caller gets the decoding error and not
    // the outcome of ending the decoder.
    uint16_t r = feedInstance(id, message);
    // A message that failed leaves its decoder; the next message starts a new one.
    SmlInstanceInfo *info = TG_findInfo(id);
    if (info != nullptr && info->decoder != nullptr) {
        TG_xltDecTerminate(info->decoder);
        info->decoder = nullptr;
    }
    return r;
}

void resetSessionWorkspace() {
    SESS_SessionData *session = SESS_Context_getSessionData();
    if (session != nullptr && session->instanceId != 0) {
        TG_mgrResetWorkspace(static_cast<SmlInstanceId>(session->instanceId));
    }
}

// Can be called at any time: without session data or an open instance it does nothing, and setting
// the id to 0 makes a second call harmless.
void closeSessionInstance() {
    SESS_SessionData *session = SESS_Context_getSessionData();
    if (session == nullptr || session->instanceId == 0) return;
    // The instance's open message (encoder or decoder) goes with it.
    TG_smlTerminateInstance(static_cast<SmlInstanceId>(session->instanceId));
    session->instanceId = 0;
}

uint16_t decodeIntoSession(const std::vector<uint8_t> &message) {
    // Only the very first byte counts. XML with leading whitespace or a byte order mark is taken
    // as WBXML, and so is an empty message.
    const bool xml = !message.empty() && message[0] == '<';
    uint16_t r = openSessionInstance(!xml);
    if (r != 0) return r;
    r = decodeWithSessionInstance(message);
    // Closed whether or not decoding succeeded; r still holds the decoding result.
    closeSessionInstance();
    return r;
}

std::vector<std::string> queueLines(const SESS_Queue &queue) {
    std::vector<std::string> lines;
    for (const SESS_Cmd *c = queue.head; c != nullptr; c = c->link) {
        std::string line = std::string(SESS_cmdTypeName(c->type)) +
                           " id=" + (c->cmdId != nullptr ? c->cmdId : "-") +
                           " msg=" + std::to_string(c->msgId) +
                           " status=" + std::to_string(c->statusCode) + " m=" + metaText(c->meta);
        // The type decides which field is printed: the correlator text for Exec, the number word
        // for every other type. An Exec line with one item reads on from the type name as " id=3
        // msg=1 status=0 m=- corr=- [t=./Ext/Exec s=- m=- d=- flags=0 status=0]".
        if (c->type == SESS_CMD_EXEC) {
            line += std::string(" corr=") + (c->u.correlator != nullptr ? c->u.correlator : "-");
        } else {
            line += " word=" + std::to_string(c->u.word);
        }
        for (const SESS_Item *i = c->items; i != nullptr; i = i->next) line += itemText(i);
        lines.push_back(line);
    }
    return lines;
}

}  // namespace tavi::test::dm
