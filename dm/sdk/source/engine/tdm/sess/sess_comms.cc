/*
 * Session communications (sess_comms.h): one HTTP connection per message of a DM session.
 *
 * The outgoing message stays locked in the workspace's read buffer from its open step until the
 * first part of the reply arrives; the reply is then written into the same workspace. So that a
 * connection broken in the middle of the reply can still carry the same message again, a copy of
 * the message is kept from that moment until the reply is whole, and a retry puts it back into
 * the workspace before reopening.
 */
#include "dm/sdk/source/engine/tdm/sess/sess_comms.h"

#include <string.h>

#include <initializer_list>

#include "dm/sdk/source/engine/core/config.h"
#include "dm/sdk/source/engine/core/qxa_api.h"
#include "dm/sdk/source/engine/core/qxa_comm.h"
#include "dm/sdk/source/engine/syncml/sml/sml_mgr.h"
#include "dm/sdk/source/engine/tdm/sess/sess_auth.h"
#include "dm/sdk/source/engine/tdm/sess/sess_header.h"
#include "dm/sdk/source/engine/tdm/sess/sess_hmac.h"
#include "dm/sdk/source/engine/tdm/sess/sess_intake.h"
#include "dm/sdk/source/engine/tdm/sess/sess_utils.h"
#include "dm/sdk/source/engine/tdm/tdm_control.h"
#include "dm/sdk/source/engine/tdm/tdm_debug.h"
#include "dm/sdk/source/engine/tdm/tree/tree.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/pkg/util/map.h"
#include "dm/sdk/source/pkg/util/text.h"
#include "dm/sdk/source/platform/qxa_pl.h"

namespace {

constexpr int32_t kLog = E_QXA_COMPONENT_CORE_COMM;
constexpr uint32_t kDebugSteps = 0x2;
constexpr uint32_t kDebugDumps = 0x10;
constexpr uint32_t kDebugSetup = 0x40;

// The clientAuthCode at which handleHttpHeaders adds a MAC header to the request; other codes send
// without one.
constexpr int32_t kAuthHmac = 3;
// Lowest serverAuthState at which openDmConnection takes over a RespURI; the test is >=, so higher
// states pass too.
constexpr int32_t kServerMessageAuthenticated = 2;
// The "dmserver" setting for trees that keep AddrType directly below AppAddr instead of below an
// entry of AppAddr.
constexpr int32_t kDmServerFlat = 2;
constexpr int32_t kEncodeXml = 0;
constexpr uint32_t kPost = 0;
// Size of the path buffers with their terminating NUL, so the longest path they hold is one byte
// shorter.
constexpr size_t kUriSize = SESS_UTIL_URI_SIZE;

// A DM 1.1.2 ConRef is a bare node name and gets this prefix; a DM 1.2 ConRef is used as it
// stands.
constexpr char kConNode112[] = "./SyncML/Con/";
// openComms12 counts on this name having 8 characters: with a slash on both sides it is the 10
// that it adds to the account length.
constexpr char kToConRef[] = "ToConRef";

TDM_DmState *dmState() { return TDM_Context_getDmState(); }

QXA_HTTP_Context *httpOf(const TDM_DmState *dm) {
    return static_cast<QXA_HTTP_Context *>(dm->httpContext);
}

// QXA_HTTP_init gets this table from SESS_openComms. Errors found here while receiving are
// reported through the same QXA_notifyCommBrokenEx, by reportBroken.
const QXA_CommObserver kObserver = {reinterpret_cast<void *>(1), QXA_notifyCommInit,
                                    QXA_notifyCommOpened,        QXA_notifyPartialCommTransport,
                                    QXA_notifyCommBroken,        QXA_notifyCommBrokenEx,
                                    QXA_notifyCommClosed,        QXA_notifyCommTerminated};

// Owned account text, freed (and wiped) on every path.
struct Owned {
    // To keep the text beyond the scope, store the pointer elsewhere and set this to null;
    // otherwise the destructor frees text that is still in use.
    char *text = nullptr;
    uint32_t length = 0;
    Owned() = default;
    // A copy would hold the same pointer and free it a second time.
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;
    ~Owned() { QXA_PL_free(text); }
};

bool startsWithNoCase(const char *text, const char *prefix) {
    // A null text gives false, so isHttps(nullptr) is false and a session without an address yet
    // counts as not being on https.
    const size_t n = strlen(prefix);
    return text != nullptr && QXA_PL_strncasecmp(text, prefix, n) == 0;
}

bool isHttps(const char *address) { return startsWithNoCase(address, "https://"); }

// Joins parts into buffer (kUriSize bytes); false when the result would not fit.
bool joinPath(char *buffer, std::initializer_list<const char *> parts) {
    size_t used = 0;
    for (const char *part : parts) {
        const size_t n = strlen(part);
        // The >= keeps one byte for the NUL. On false the buffer holds the parts that did fit,
        // without a terminator, so callers must not read it.
        if (used + n >= kUriSize) return false;
        memcpy(buffer + used, part, n);
        used += n;
    }
    buffer[used] = '\0';
    return true;
}

const TREE_Node *firstChildOf(const char *uri) {
    const TREE_Node *node = TREE_findNode(uri);
    // A missing node, a leaf and an interior node without children all give null. The returned
    // node belongs to the tree and must not be freed.
    if (node == nullptr || TREE_isLeaf(node)) return nullptr;
    return node->u1.firstChild;
}

// Records "reference/" (after prefix) as the connection node; 0x6000 when it would not fit its
// buffer.
uint16_t setConnectionNode(const char *prefix, const char *reference) {
    SESS_ConNodeUri *node = SESS_Context_getConNodeUri();
    if (node == nullptr) return QXA_ERR_UNEXPECTED_EVENT;
    if (reference[0] == '\0') return QXA_ERR_OK;  // an empty reference names no node
    // The 1 is the closing slash: prefix "./SyncML/Con/" (13) and reference "abc" (3) give
    // "./SyncML/Con/abc/" with length 17. COMMS_TDM_fetchValue appends its relative path right
    // behind that slash.
    const size_t length = strlen(prefix) + strlen(reference) + 1;
    // The length leaves out the NUL, so a length equal to kUriSize is already too long. Nothing
    // has been written yet at this point, so a refused reference leaves the node as it was.
    if (length >= kUriSize) return QXA_ERR_BUFFER_TOO_SMALL;
    char *buffer = node->text;
    QXA_PL_snprintf(buffer, kUriSize, "%s%s/", prefix, reference);
    node->length = static_cast<uint32_t>(length);
    TDM_DEBUG_LINE(kDebugSetup, "TDM> connNodeName=%s\n", buffer);
    return QXA_ERR_OK;
}

void clearConnectionNode() {
    if (SESS_ConNodeUri *node = SESS_Context_getConNodeUri()) {
        // Length 0 is what COMMS_TDM_fetchValue takes as "no connection node", whatever the buffer
        // holds.
        node->length = 0;
        if (node->text != nullptr) node->text[0] = '\0';
    }
}

// A non-empty text of decimal digits whose value is at most 0xFFFF.
bool isSmallDecimal(const char *text) {
    if (text == nullptr || text[0] == '\0') return false;
    uint32_t value = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + static_cast<uint32_t>(*p - '0');
        // Testing after each digit also prevents overflow: value is at most 65535 before a step,
        // so a step gives at most 655359. "65535" passes, while "65536" fails on its last digit
        // (6553 * 10 + 6). Leading zeros are accepted.
        if (value > 0xFFFF) return false;
    }
    return true;
}

// A session text taken from the account unless the session already has one.
uint16_t adoptAccountText(const char *account, const char *leaf, char **field) {
    // What the session already holds wins over the account, for example a server id set before the
    // connection was opened.
    if (*field != nullptr) return QXA_ERR_OK;
    Owned value;
    const uint16_t r = fetchAccountValue(account, leaf, &value.text, &value.length);
    // An account without the leaf is no error; the field simply stays null.
    if (r == QXA_ERR_NODE_MISSING) return QXA_ERR_OK;
    if (r != QXA_ERR_OK) return r;
    if (value.text == nullptr) return QXA_ERR_OK;
    *field = value.text;
    // The session owns the text now; without this the destructor of value would free it.
    value.text = nullptr;
    return QXA_ERR_OK;
}

// The flat account of DM 1.1.2: AddrType, ConRef (the connection node), Addr; the session's
// server address, server id and client name come from Addr, ServerId and UserName.
uint16_t openComms112(SESS_SessionData *session) {
    const char *account = session->accountName;
    uint16_t r;
    {
        Owned addrType;
        r = fetchAccountValue(account, "AddrType", &addrType.text, &addrType.length);
        if (r != QXA_ERR_OK) return r;
        // AddrType must be present and numeric, but its value is not kept.
        if (!isSmallDecimal(addrType.text)) return QXA_ERR_FAILURE;
    }
    {
        Owned conRef;
        r = fetchAccountValue(account, "ConRef", &conRef.text, &conRef.length);
        // ConRef is optional. When it is missing, the connection node stays empty as
        // SESS_openComms left it, and the account still opens.
        if (r == QXA_ERR_OK && conRef.text != nullptr) {
            r = setConnectionNode(kConNode112, conRef.text);
            if (r != QXA_ERR_OK) return r;
        } else if (r != QXA_ERR_NODE_MISSING && r != QXA_ERR_OK) {
            return r;
        }
    }
    {
        Owned addr;
        r = fetchAccountValue(account, "Addr", &addr.text, &addr.length);
        if (r != QXA_ERR_OK) return r;
        // An address the session already has, such as one taken from a redirect, is kept; the
        // account's Addr is then freed with addr. The leaf itself must be readable in either case.
        if (session->serverUrl == nullptr && addr.text != nullptr) {
            session->serverUrl = addr.text;
            addr.text = nullptr;
        }
    }
    r = adoptAccountText(account, "ServerId", &session->serverId);
    if (r == QXA_ERR_OK) r = adoptAccountText(account, "UserName", &session->clientAuthName);
    TDM_DEBUG_LINE(kDebugSetup, "openComms112 returns=%d\n", static_cast<int>(r));
    return r;
}

// Reads {account}/ToConRef/{entry}/ConRef and records it as the connection node.
uint16_t readToConRef(const char *account, const char *entry) {
    char path[kUriSize];
    // The path is relative to the account: entry "1" gives "ToConRef/1/ConRef".
    if (!joinPath(path, {kToConRef, "/", entry, "/ConRef"})) return QXA_ERR_BUFFER_TOO_SMALL;
    Owned conRef;
    const uint16_t r = fetchAccountValue(account, path, &conRef.text, &conRef.length);
    if (r != QXA_ERR_OK) return r;
    // A leaf that exists without a value is reported like a missing one, so the caller does not go
    // on with a null reference.
    if (conRef.text == nullptr) return QXA_ERR_NODE_MISSING;
    return setConnectionNode("", conRef.text);
}

// The DM 1.2 account: AppAddr's first entry with its AddrType, then the connection reference by
// PrefConRef or the first ToConRef entry.
uint16_t openComms12(SESS_SessionData *session) {
    const char *account = session->accountName;
    if (account == nullptr) return QXA_ERR_FAILURE;
    char path[kUriSize];
    if (!joinPath(path, {account, "/AppAddr"})) return QXA_ERR_BUFFER_TOO_SMALL;
    // The tree is asked for the entry because its name is not fixed. An account without an AppAddr
    // entry cannot be opened, even with the flat layout, where the name itself goes unused.
    const TREE_Node *entry = firstChildOf(path);
    if (entry == nullptr || entry->name == nullptr) return QXA_ERR_FAILURE;
    const bool flat = QXA_Config_getEnum("dmserver") == kDmServerFlat;
    if (!joinPath(path, flat ? std::initializer_list<const char *>{"AppAddr/AddrType"}
                             : std::initializer_list<const char *>{"AppAddr/", entry->name,
                                                                   "/AddrType"})) {
        return QXA_ERR_BUFFER_TOO_SMALL;
    }
    uint16_t r;
    {
        Owned addrType;
        // This fetch is a presence check: a missing AddrType ends the open, but the text is
        // dropped unread.
        r = fetchAccountValue(account, path, &addrType.text, &addrType.length);
        if (r != QXA_ERR_OK) return r;
    }
    Owned pref;
    r = fetchAccountValue(account, "PrefConRef", &pref.text, &pref.length);
    // A missing PrefConRef is allowed and leads to the first ToConRef entry; other errors end the
    // open.
    if (r != QXA_ERR_OK && r != QXA_ERR_NODE_MISSING) return r;
    const char *entryName = nullptr;
    char named[kUriSize];
    if (r == QXA_ERR_OK && pref.text != nullptr) {
        const size_t accountLength = strlen(account);
        // PrefConRef comes in two forms: a full tree path, starting with "./" and longer than the
        // account name, or the bare name of a ToConRef entry, which the else branch looks up
        // directly.
        if (strlen(pref.text) > accountLength && strncmp(pref.text, "./", 2) == 0) {
            // A path: it must lie below the account's own ToConRef.
            if (!joinPath(named, {account, "/", kToConRef, "/"})) return QXA_ERR_BUFFER_TOO_SMALL;
            // The 10 is the length of "/ToConRef/". With account "./DMAcc/a" (9), the first 19
            // characters must be "./DMAcc/a/ToConRef/", and "./DMAcc/a/ToConRef/1" leaves "1". The
            // match also proves that the offset used next lies inside the text, since a shorter
            // text would differ at its NUL.
            if (strncmp(pref.text, named, accountLength + 10) != 0) return QXA_ERR_NODE_MISSING;
            if (!joinPath(named, {pref.text + accountLength + 10})) return QXA_ERR_BUFFER_TOO_SMALL;
            entryName = named;
        } else {
            // A bare name has no fallback: if that entry is missing, the error is returned and the
            // first entry is not tried.
            r = readToConRef(account, pref.text);
            TDM_DEBUG_LINE(kDebugSetup, "openComms default=%d\n", static_cast<int>(r));
            return r;
        }
    }
    // r may still be QXA_ERR_NODE_MISSING from the PrefConRef lookup, which is no failure here.
    r = QXA_ERR_OK;
    if (!joinPath(path, {account, "/", kToConRef})) return QXA_ERR_BUFFER_TOO_SMALL;
    const TREE_Node *first = firstChildOf(path);
    // An account without connection references is valid; the connection node then stays empty.
    if (first == nullptr) {
        TDM_DEBUG_LINE(kDebugSetup, "openComms default=%d\n", static_cast<int>(r));
        return QXA_ERR_OK;
    }
    // No preference, an empty remainder after "ToConRef/" and the name "0" all select the first
    // entry. Other names are taken literally.
    if (entryName == nullptr || entryName[0] == '\0' || strcmp(entryName, "0") == 0) {
        entryName = first->name;
    }
    r = readToConRef(account, entryName);
    TDM_DEBUG_LINE(kDebugSetup, "openComms default=%d\n", static_cast<int>(r));
    return r;
}

// The session's protocol text as a NUL-terminated copy in buffer.
const char *protocolText(char *buffer, size_t size) {
    const SmlPcdata *proto = SESS_Context_getProtoPcdata();
    buffer[0] = '\0';
    if (proto == nullptr || proto->content == nullptr) return buffer;
    // The content comes with a length and is not relied on to end in a NUL. Longer text is cut:
    // isDm112's 32-byte buffer takes at most 31 characters.
    const size_t n = proto->length < size - 1 ? proto->length : size - 1;
    memcpy(buffer, proto->content, n);
    buffer[n] = '\0';
    return buffer;
}

uint16_t isDm112(int32_t *flag) {
    const SESS_VTable *table = SESS_Context_getVTable();
    // The protocol decision belongs to the session's function table. Without it the result is an
    // error, and callers return before they use the flag.
    if (table == nullptr || table->isProtocolDm112 == nullptr) return QXA_ERR_FAILURE;
    char proto[32];
    return table->isProtocolDm112(flag, protocolText(proto, sizeof proto));
}

void pointAt(SmlPcdata *pcdata, const char *text) {
    if (pcdata == nullptr || text == nullptr) return;
    // The pointer is stored, not the characters, so the text must outlive the pcdata. A null text
    // returns above and leaves the former content in place.
    pcdata->content = const_cast<char *>(text);
    pcdata->length = static_cast<uint32_t>(strlen(text));
}

/* ---- Message dumps ---- */

// Overwrites the bytes of [from, to) with '*'.
void mask(uint8_t *from, const uint8_t *to) {
    for (; from < to; ++from) *from = '*';
}

// XML: the content of every <Data> inside a <Cred>.
void maskXmlCredData(uint8_t *bytes, uint32_t length) {
    const uint8_t *end = bytes + length;
    auto find = [&](uint8_t *from, const char *text) -> uint8_t * {
        const size_t n = strlen(text);
        // The bound p + n <= end keeps the compare inside the message, which need not end in a
        // NUL.
        for (uint8_t *p = from; p + n <= end; ++p) {
            if (memcmp(p, text, n) == 0) return p;
        }
        return nullptr;
    };
    for (uint8_t *p = find(bytes, "<Cred>"); p != nullptr; p = find(p, "<Cred>")) {
        uint8_t *credEnd = find(p, "</Cred>");
        // A message cut off inside a Cred has no end tag; the rest of the buffer then counts as
        // part of it, so the secret is masked all the same.
        if (credEnd == nullptr) credEnd = const_cast<uint8_t *>(end);
        uint8_t *data = find(p, "<Data>");
        if (data != nullptr && data < credEnd) {
            uint8_t *dataEnd = find(data, "</Data>");
            if (dataEnd == nullptr || dataEnd > credEnd) dataEnd = credEnd;
            // The 6 is the length of "<Data>". "<Data>abc</Data>" becomes "<Data>***</Data>": tags
            // and message length stay unchanged.
            mask(data + 6, dataEnd);
        }
        p = credEnd;
        if (p >= end) break;
    }
}

// WBXML: the inline string or opaque data of the first Data after each Cred with content.
void maskWbxmlCredData(uint8_t *bytes, uint32_t length) {
    // Both tags carry WBXML's 0x40 bit, which marks an element with content. The bytes are matched
    // without parsing the document, so code page switches and string tables are not followed.
    constexpr uint8_t kCred = 0x4E, kData = 0x4F, kStrI = 0x03, kOpaque = 0xC3;
    constexpr uint32_t kWindow = 256;
    for (uint32_t i = 0; i < length; ++i) {
        if (bytes[i] != kCred) continue;
        // The Data tag is looked for in the 256 bytes from the Cred tag on, or up to the end of
        // the message when that is nearer. The form chosen here avoids adding to i before it is
        // known to fit.
        const uint32_t limit = length - i > kWindow ? i + kWindow : length;
        for (uint32_t j = i + 1; j + 1 < limit; ++j) {
            if (bytes[j] != kData) continue;
            if (bytes[j + 1] == kStrI) {
                // An inline string runs to its NUL, which is kept so that the dump still shows
                // where the string ends.
                uint32_t k = j + 2;
                while (k < length && bytes[k] != 0) bytes[k++] = '*';
                i = k;
                break;
            }
            if (bytes[j + 1] == kOpaque) {
                uint32_t k = j + 2, size = 0;
                // The opaque length is a multi-byte integer: 7 bits per byte, highest first, with
                // 0x80 set on all but the last. The bytes 0x81 0x00 give (1 << 7) | 0 = 128. The
                // last byte is added after the loop.
                while (k < length && (bytes[k] & 0x80) != 0 && size < (1u << 24)) {
                    size = (size << 7) | (bytes[k++] & 0x7F);
                }
                if (k >= length) break;
                size = (size << 7) | bytes[k++];
                // A length reaching past the message is cut to its end; comparing with length - k
                // avoids a sum k + size that could wrap.
                const uint32_t stop = size < length - k ? k + size : length;
                mask(bytes + k, bytes + stop);
                i = stop;
                break;
            }
        }
    }
}

// A dump of a message under debug flag 0x10 with every credential's Data masked.
void dumpMessage(const char *title, const uint8_t *bytes, uint32_t length) {
    if (!TDM_debugAreaIsOn(kDebugDumps) || bytes == nullptr || length == 0) return;
    // Masking overwrites bytes, and the original is the very message that is sent or parsed and
    // that the HMAC covers, so it works on a copy. Without memory for the copy the dump is left
    // out rather than printed unmasked.
    auto *copy = static_cast<uint8_t *>(QXA_PL_malloc(length));
    if (copy == nullptr) return;
    memcpy(copy, bytes, length);
    SESS_maskCredentials(copy, length);
    TDM_DEBUG_LINE(kDebugDumps, "%s", title);
    (void)TDM_debugDumpPrint(copy, length);
    QXA_PL_free(copy);
}

/* ---- Receiving ---- */

uint16_t reportBroken(const TDM_DmState *dm, uint16_t error) {
    // Callers that return this pass on the result of the notification, not the error itself; the
    // error reaches DM control through the notification.
    return QXA_notifyCommBrokenEx(nullptr, dm->connectionId, static_cast<int16_t>(error));
}

// The returned text belongs to the map: copy it to keep it, and do not free it.
const char *findHeader(QXA_UTL_StringMap *headers, const char *name) {
    void *value = nullptr;
    if (headers == nullptr || !QXA_UTL_Map_find(headers, name, &value)) return nullptr;
    return static_cast<const char *>(value);
}

void forgetRetryCopy(TDM_DmState *dm) {
    QXA_PL_free(dm->retryCopy);
    // Null means "no copy" to receivePart and restoreMessage, so a stale pointer here would be
    // sent again or freed twice.
    dm->retryCopy = nullptr;
}

// A redirect's Location becomes the server address of the session's later connections.
uint16_t followLocation(SESS_SessionData *session, QXA_UTL_StringMap *headers) {
    const char *location = findHeader(headers, "Location");
    if (location == nullptr) return QXA_ERR_HTTP_EXCHANGE;
    const uint16_t r = SESS_checkServerAddressChange(session->serverUrl, location);
    if (r != QXA_ERR_OK) return r;
    // The header text belongs to the map, so the session needs its own. The old address is freed
    // after the check and the copy have succeeded; on an error the session keeps the address it
    // had.
    char *copy = QXA_UTL_strdup(location);
    if (copy == nullptr) return QXA_ERR_NO_MEMORY;
    QXA_PL_free(session->serverUrl);
    session->serverUrl = copy;
    session->serverPort = -1;  // the Location names its own port
    return QXA_ERR_OK;
}

// The whole reply is in the workspace: the server's HMAC is checked over it, then DM control is
// told that the message arrived.
uint16_t messageComplete(TDM_DmState *dm, SESS_SessionData *session, QXA_UTL_StringMap *headers) {
    // Without the header all three stay null and the check below still runs with them, so leaving
    // the header out does not skip SESS_checkHMACCredentials.
    SESS_HMAC hmac = {nullptr, nullptr, nullptr};
    const char *header = findHeader(headers, SESS_HMAC_HEADER_NAME);
    if (header != nullptr) {
        const uint16_t r = SESS_HMAC_createFromHeader(header, &hmac);
        if (r != QXA_ERR_OK) return reportBroken(dm, r);
    }
    uint8_t *position = nullptr;
    uint32_t length = 0;
    uint16_t r = TG_smlLockReadBuffer(session->instanceId, &position, &length);
    if (r != QXA_ERR_OK) {
        SESS_HMAC_destroy(&hmac);
        return reportBroken(dm, QXA_ERR_FAILURE);
    }
    // The arguments point into hmac and into the locked buffer, so unlocking and SESS_HMAC_destroy
    // have to come after this call. Unlocking with 0 consumes nothing, and the reply stays in the
    // workspace for its processing.
    r = SESS_checkHMACCredentials(session, hmac.username, hmac.mac, hmac.algorithm, position,
                                  length);
    (void)TG_smlUnlockReadBuffer(session->instanceId, 0);
    SESS_HMAC_destroy(&hmac);
    if (r != QXA_ERR_OK) return reportBroken(dm, r);
    // The reply is whole and accepted, so the message need not be sent again. Freeing the copy
    // before the checks would leave a retry after their failure with nothing to send.
    forgetRetryCopy(dm);
    r = QXA_notifyCommTransport(nullptr, dm->connectionId);
    return r != QXA_ERR_OK ? reportBroken(dm, r) : QXA_ERR_OK;
}

uint16_t receivePart(TDM_DmState *dm, SESS_SessionData *session) {
    const SmlInstanceId id = session->instanceId;
    if (dm->partsReceived == 0) {
        // The outgoing message leaves the workspace; a copy stays for a retry.
        if (dm->message != nullptr && dm->messageLength > 0 && dm->retryCopy == nullptr) {
            // The copy has to be made before the unlock below: that releases the workspace bytes
            // dm->message points to, and the reply is written there next.
            dm->retryCopy = static_cast<uint8_t *>(QXA_PL_malloc(dm->messageLength));
            if (dm->retryCopy == nullptr) return reportBroken(dm, QXA_ERR_NO_MEMORY);
            memcpy(dm->retryCopy, dm->message, dm->messageLength);
        }
        // Unlocking with the full length consumes the outgoing message and makes room for the
        // reply. This happens for the first part alone, because the lock taken in SESS_sendPkg or
        // restoreMessage is held once.
        const uint16_t r = TG_smlUnlockReadBuffer(id, dm->messageLength);
        if (r != QXA_ERR_OK) return reportBroken(dm, dm->lastError != 0 ? dm->lastError : r);
    }
    uint8_t *position = nullptr;
    uint32_t free = 0;
    uint16_t r = TG_smlLockWriteBuffer(id, &position, &free);
    if (r != QXA_ERR_OK) return reportBroken(dm, r);
    // The workspace is full before the reply is complete. The write lock is given back with 0
    // bytes first, so that it is not left held.
    if (free == 0) {
        (void)TG_smlUnlockWriteBuffer(id, 0);
        QXA_LOG_VERBOSE(kLog, "The Total Message Length(%d) is too big.\n",
                        static_cast<int>(dm->bytesReceived));
        return reportBroken(dm, QXA_ERR_BUFFER_TOO_SMALL);
    }
    uint32_t received = 0;
    uint32_t total = 0;
    QXA_UTL_StringMap *headers = nullptr;
    QXA_HTTP_Context *http = httpOf(dm);
    const uint16_t receiveResult =
        QXA_HTTP_receive(http, &dm->connectionId, position, free, &received, &total, &headers);
    // The body of a redirect is not part of a reply: unlocking with 0 discards it, and
    // bytesReceived does not count it.
    if (receiveResult == QXA_ERR_OK && QXA_HTTP_isRedirect(http)) {
        (void)TG_smlUnlockWriteBuffer(id, 0);
        return followLocation(session, headers);
    }
    // The number given here is what becomes readable in the workspace. A failed receive adds
    // nothing, even if some bytes were already written.
    const uint16_t unlockResult =
        TG_smlUnlockWriteBuffer(id, receiveResult == QXA_ERR_OK ? received : 0);
    if (receiveResult != QXA_ERR_OK) return receiveResult;
    if (unlockResult != QXA_ERR_OK) return unlockResult;
    if (received > 0) dumpMessage("Data read in...\n", position, received);
    // The first part already tells whether the reply can fit. With 8000 bytes free and a total of
    // 9000 the exchange is broken off now, not after the buffer has filled up.
    if (dm->bytesReceived == 0 && total > free) {
        QXA_LOG_VERBOSE(kLog, "The Total Message Length(%d) is bigger than the buffer size (%d)\n",
                        static_cast<int>(total), static_cast<int>(free));
        return reportBroken(dm, QXA_ERR_BUFFER_TOO_SMALL);
    }
    dm->bytesReceived += received;
    // A total of 5000 arriving as 3000 and 2000 returns here after the first part and goes on
    // after the second. A total of 0 does not count as complete.
    if (total == 0 || dm->bytesReceived != total) return QXA_ERR_OK;
    return messageComplete(dm, session, headers);
}

// Puts the message of a broken exchange back into the workspace and locks it as for its send.
uint16_t restoreMessage(TDM_DmState *dm, SESS_SessionData *session) {
    // Before the first part the message is still locked in the workspace, and dm->message remains
    // valid, so there is nothing to put back. SESS_completeSendPkg therefore resets partsReceived
    // after this call.
    if (dm->partsReceived == 0 || dm->retryCopy == nullptr) return QXA_ERR_OK;
    const SmlInstanceId id = session->instanceId;
    uint8_t *position = nullptr;
    uint32_t length = 0;
    uint16_t r = TG_smlLockReadBuffer(id, &position, &length);
    if (r != QXA_ERR_OK) return r;
    // Reading the full length and unlocking with it consumes whatever arrived of the broken reply;
    // otherwise the message would be written behind those bytes.
    r = TG_smlUnlockReadBuffer(id, length);  // the partial reply goes
    if (r != QXA_ERR_OK) return r;
    uint32_t free = 0;
    r = TG_smlLockWriteBuffer(id, &position, &free);
    if (r != QXA_ERR_OK) return r;
    if (free < dm->messageLength) {
        (void)TG_smlUnlockWriteBuffer(id, 0);
        return QXA_ERR_BUFFER_TOO_SMALL;
    }
    memcpy(position, dm->retryCopy, dm->messageLength);
    r = TG_smlUnlockWriteBuffer(id, dm->messageLength);
    if (r != QXA_ERR_OK) return r;
    // Locking again restores the state that SESS_sendPkg's open step leaves: dm->message points
    // into the workspace and stays locked until the next reply begins. messageLength has not
    // changed, so the length read here is not stored.
    r = TG_smlLockReadBuffer(id, &dm->message, &length);
    if (r != QXA_ERR_OK) return r;
    // The workspace holds the message again. receivePart makes a new copy when the next reply
    // starts.
    forgetRetryCopy(dm);
    return QXA_ERR_OK;
}

}  // namespace

extern "C" {

void SESS_maskCredentials(uint8_t *bytes, uint32_t length) {
    // Both maskers run, since the encoding is not passed in. They overwrite the bytes in place, so
    // hand in a copy, as dumpMessage does.
    if (bytes == nullptr || length == 0) return;
    maskXmlCredData(bytes, length);
    maskWbxmlCredData(bytes, length);
}

uint16_t SESS_checkServerAddressChange(const char *current, const char *next) {
    if (next == nullptr) return QXA_ERR_BAD_REDIRECT;
    // Moving from http to https is allowed, while leaving https is refused. Redirects and RespURIs
    // both pass through this check before they replace session->serverUrl.
    if (isHttps(current) && !isHttps(next)) {
        QXA_LOG_WARNING(kLog, "Server address would leave https: refused\n");
        return QXA_ERR_BAD_REDIRECT;
    }
    const QXA_CommParams *params = QXA_Comm_getDmParams();
    // This second rule also covers a session that is on plain http or has no address yet, which
    // the first one lets through.
    if (params != nullptr && params->isHttpsMandatory != 0 && !isHttps(next)) {
        QXA_LOG_WARNING(kLog, "Server address without https while https is mandatory: refused\n");
        return QXA_ERR_BAD_REDIRECT;
    }
    return QXA_ERR_OK;
}

uint16_t recombineURI(char **address, int32_t port) {
    if (address == nullptr || *address == nullptr) return QXA_ERR_FAILURE;
    // Port -1 means that the address already names its port or needs none; it is then left
    // untouched.
    if (port == -1) return QXA_ERR_OK;
    const char *text = *address;
    const char *scheme = strstr(text, "://");
    const char *host = scheme != nullptr ? scheme + 3 : text;
    const char *slash = strchr(host, '/');
    const char *hostEnd = slash != nullptr ? slash : host + strlen(host);
    // The search ends at the host's end, so a colon in the path is not taken for a port separator.
    const char *colon = static_cast<const char *>(memchr(host, ':', hostEnd - host));
    const size_t schemeLength = scheme != nullptr ? static_cast<size_t>(scheme - text) : 0;
    const size_t hostLength = static_cast<size_t>((colon != nullptr ? colon : hostEnd) - host);
    const char *path = slash != nullptr ? slash + 1 : "";
    // The terms are the scheme, "://", the host, ":", up to 11 characters of port (the longest
    // 32-bit decimal with sign), "/", the path and the NUL.
    const size_t size = schemeLength + 3 + hostLength + 1 + 11 + 1 + strlen(path) + 1;
    auto *result = static_cast<char *>(QXA_PL_malloc(size));
    if (result == nullptr) return QXA_ERR_NO_MEMORY;
    QXA_PL_snprintf(result, size, "%.*s%s%.*s:%ld/%s", static_cast<int>(schemeLength), text,
                    scheme != nullptr ? "://" : "", static_cast<int>(hostLength), host,
                    static_cast<long>(port), path);
    // The address must be heap text owned by the caller, since it is freed here. On the earlier
    // error returns it is still the old one.
    QXA_PL_free(*address);
    *address = result;
    return QXA_ERR_OK;
}

uint16_t SESS_openComms(SESS_SessionData *session) {
    TDM_DmState *dm = dmState();
    if (dm == nullptr || session == nullptr) return QXA_ERR_UNEXPECTED_EVENT;
    // A node left from an earlier account must not serve this one: an account without a connection
    // reference returns success without setting the node.
    clearConnectionNode();
    int32_t dm112 = 0;
    // The protocol is asked before pointAt changes the protocol pcdata further down, because
    // isDm112 reads its text from there.
    uint16_t r = isDm112(&dm112);
    if (r != QXA_ERR_OK) return r;
    r = dm112 ? openComms112(session) : openComms12(session);
    if (r != QXA_ERR_OK) return r;
    const char *protocol = nullptr;
    const char *version = nullptr;
    (void)SESS_UTIL_getProtoAndVersion(&protocol, &version);
    pointAt(SESS_Context_getProtoPcdata(), protocol);
    pointAt(SESS_Context_getVersionPcdata(), version);
    TDM_DEBUG_LINE(kDebugSteps, "Calling QXA_HTTP_init\n");
    QXA_HTTP_Context *context = nullptr;
    r = QXA_HTTP_init(&context, &kObserver, QXA_Comm_getDmParams());
    // notifyCommInit ran inside; the DM state may only now hold the context.
    if (TDM_DmState *now = dmState()) now->httpContext = context;
    TDM_DEBUG_LINE(kDebugSteps, "QXA_HTTP_init returned 0x%x. outContext=0x%x\n",
                   static_cast<unsigned>(r),
                   static_cast<unsigned>(reinterpret_cast<uintptr_t>(context)));
    TDM_DEBUG_LINE(kDebugSetup, "openComms returns=%d\n", static_cast<int>(r));
    return r;
}

uint16_t openDmConnection(SESS_SessionData *session) {
    TDM_DmState *dm = dmState();
    if (dm == nullptr || session == nullptr) return QXA_ERR_UNEXPECTED_EVENT;
    dm->isWbxml = QXA_Config_getEnum("encode") == kEncodeXml ? 0 : 1;
    int32_t dm112 = 0;
    uint16_t r = isDm112(&dm112);
    if (r != QXA_ERR_OK) return r;
    // A RespURI counts only from a server whose header was authenticated.
    if (session->pendingRespUri != nullptr) {
        if (session->serverAuthState >= kServerMessageAuthenticated &&
            SESS_checkServerAddressChange(session->serverUrl, session->pendingRespUri) ==
                QXA_ERR_OK) {
            // The pending text itself becomes the server address, so ownership moves and the
            // pending pointer is cleared. The port is reset as well, or recombineURI would write
            // the old port into the new address.
            QXA_PL_free(session->serverUrl);
            session->serverUrl = session->pendingRespUri;
            session->pendingRespUri = nullptr;
            session->serverPort = -1;
        } else {
            // A refused RespURI is discarded at once, so a later open cannot pick it up after the
            // authentication state has changed.
            SESS_dropPendingRespURI(session);
        }
    }
    if (session->serverUrl == nullptr) return QXA_ERR_FAILURE;
    (void)recombineURI(&session->serverUrl, session->serverPort);
    const char *cut = strchr(session->serverUrl, ';');
    const int shown = cut != nullptr ? static_cast<int>(cut - session->serverUrl)
                                     : static_cast<int>(strlen(session->serverUrl));
    QXA_LOG_TRACE(kLog, "Open connection to DM server, %.*s\n", shown, session->serverUrl);
    TDM_DEBUG_LINE(kDebugSteps,
                   "Calling QXA_HTTP_open: inContext=0x%x, inAddr=%s, inMimeType=%ld \n",
                   static_cast<unsigned>(reinterpret_cast<uintptr_t>(dm->httpContext)),
                   session->serverUrl, static_cast<long>(dm->isWbxml));
    r = QXA_HTTP_open(httpOf(dm), &dm->connectionId, session->serverUrl);
    TDM_DEBUG_LINE(kDebugSteps, "QXA_HTTP_open returned 0x%x. outConnId=%ld\n",
                   static_cast<unsigned>(r), static_cast<long>(dm->connectionId));
    if (r != QXA_ERR_OK) return r;
    // The observer is registered once the open has succeeded; SESS_close removes it again before
    // it closes the connection.
    return QXA_Comm_registerHttpHeadersObserver(handleHttpHeaders, nullptr, QXA_Comm_getDmParams());
}

uint16_t SESS_sendPkg(SESS_SessionData *session) {
    TDM_DmState *dm = dmState();
    if (dm == nullptr || session == nullptr) return QXA_ERR_UNEXPECTED_EVENT;
    uint16_t r;
    switch (dm->state) {
        case TDM_DM_SETUP_OPEN:
        case TDM_DM_MGMT_OPEN:
            TDM_DEBUG_LINE(kDebugSteps, "-------------------- Send message\n");
            // receivePart makes a copy when none exists, so one left from the previous message
            // would be sent again in place of this one on a retry.
            forgetRetryCopy(dm);
            // This lock stays held beyond this call: the send step and handleHttpHeaders read
            // dm->message and dm->messageLength directly.
            r = TG_smlLockReadBuffer(session->instanceId, &dm->message, &dm->messageLength);
            if (r == QXA_ERR_OK) {
                dumpMessage("Data to write out...\n", dm->message, dm->messageLength);
                r = openDmConnection(session);
            }
            dm->partsReceived = 0;
            dm->bytesReceived = 0;
            return r;
        case TDM_DM_SETUP_SEND:
        case TDM_DM_MGMT_SEND:
            return QXA_HTTP_send(httpOf(dm), dm->connectionId, dm->message, dm->messageLength,
                                 kPost, getDmContentType());
        case TDM_DM_MGMT_START:
        case TDM_DM_MGMT_CONT:
        case TDM_DM_SETUP_RETRY:
        case TDM_DM_MGMT_RETRY:
            // In these states sending starts with closing the old connection. What follows the
            // close is done by SESS_completeSendPkg, which handles the same four states.
            return SESS_close(httpOf(dm), dm->connectionId);
        default:
            return dm->lastError;
    }
}

uint16_t SESS_completeSendPkg(SESS_SessionData *session) {
    TDM_DmState *dm = dmState();
    if (dm == nullptr || session == nullptr) return QXA_ERR_UNEXPECTED_EVENT;
    uint16_t r = QXA_ERR_OK;
    switch (dm->state) {
        case TDM_DM_MGMT_START:
        case TDM_DM_MGMT_CONT:
            dm->connectionId = -1;
            // A new message starts with a fresh retry count; the retry states below leave the
            // count alone.
            dm->retryCount = 0;
            break;
        case TDM_DM_SETUP_RETRY:
        case TDM_DM_MGMT_RETRY: {
            // Taken before the reopening, so that the next state matches the phase, setup or
            // management, in which the retry began.
            const bool setup = dm->state == TDM_DM_SETUP_RETRY;
            r = restoreMessage(dm, session);
            // Reset after restoreMessage, which needs the old partsReceived to tell whether the
            // message had left the workspace. The next part then counts as the first one again.
            dm->partsReceived = 0;
            dm->bytesReceived = 0;
            if (r == QXA_ERR_OK) r = openDmConnection(session);
            MoveToNextState(nullptr, setup ? TDM_DM_SETUP_OPEN : TDM_DM_MGMT_OPEN);
            break;
        }
        default:
            break;
    }
    return r;
}

uint16_t SESS_receiveMsgPart(void) {
    TDM_DmState *dm = dmState();
    SESS_SessionData *session = SESS_Context_getSessionData();
    if (dm == nullptr || session == nullptr) return QXA_ERR_UNEXPECTED_EVENT;
    const uint16_t r = receivePart(dm, session);
    // Counted after the part, so that receivePart sees 0 for the first one, and counted on failure
    // too: the message may have left the workspace by then, and restoreMessage relies on a count
    // above 0. The state is fetched again because notifications ran in between and it may be gone.
    if (TDM_DmState *now = dmState()) now->partsReceived++;
    return r;
}

uint16_t SESS_close(QXA_HTTP_Context *context, int32_t connId) {
    const uint16_t r =
        QXA_Comm_unregisterHttpHeadersObserver(handleHttpHeaders, QXA_Comm_getDmParams());
    if (r == QXA_ERR_OK) QXA_HTTP_close(context, connId);
    return r;
}

void SESS_releaseComms(void) {
    TDM_DmState *dm = dmState();
    if (dm == nullptr) return;
    TDM_DEBUG_LINE(kDebugSteps, "Calling QXA_HTTP_term: inContext=0x%x\n",
                   static_cast<unsigned>(reinterpret_cast<uintptr_t>(dm->httpContext)));
    // Terminating leaves dm->httpContext set; SESS_releaseHttpContext destroys the context and
    // clears the pointer.
    const uint16_t r = dm->httpContext != nullptr ? QXA_HTTP_term(httpOf(dm)) : QXA_ERR_OK;
    TDM_DEBUG_LINE(kDebugSteps, "QXA_HTTP_term returned 0x%x\n", static_cast<unsigned>(r));
    (void)r;
}

void SESS_releaseHttpContext(void) {
    TDM_DmState *dm = dmState();
    if (dm == nullptr || dm->httpContext == nullptr) return;
    QXA_HTTP_Context *context = httpOf(dm);
    QXA_HTTP_destoryContext(&context);
    // Cleared so that a second call returns early and SESS_releaseComms does not terminate a
    // destroyed context.
    dm->httpContext = nullptr;
    forgetRetryCopy(dm);
}

int32_t handleHttpHeaders(void *context, void *requestHeaders) {
    (void)context;
    auto *headers = static_cast<QXA_UTL_StringMap *>(requestHeaders);
    TDM_DmState *dm = dmState();
    SESS_SessionData *session = SESS_Context_getSessionData();
    if (dm == nullptr || session == nullptr || headers == nullptr) return QXA_ERR_UNEXPECTED_EVENT;
    uint16_t r = QXA_UTL_StringMap_set(headers, "Content-Type", getDmContentType());
    if (r != QXA_ERR_OK) return r;
    char length[16];
    // Both the length and the MAC below are taken from the message locked in the workspace, so
    // this must run before receivePart unlocks it.
    QXA_PL_snprintf(length, sizeof length, "%lu", static_cast<unsigned long>(dm->messageLength));
    r = QXA_UTL_StringMap_set(headers, "Content-Length", length);
    if (r != QXA_ERR_OK || session->clientAuthCode != kAuthHmac) return r;
    // Called before the digest, which reads clientNonce and clientNonceLength from the session.
    r = SESS_getClientNonce(session);
    if (r == QXA_ERR_NODE_MISSING)
        return QXA_ERR_OK;  // no nonce yet: the request goes without a MAC
    if (r != QXA_ERR_OK) return r;
    SESS_HMAC hmac = {nullptr, nullptr, nullptr};
    r = SESS_createHMACDigest(session, session->clientNonce, session->clientNonceLength,
                              dm->message, dm->messageLength, &hmac.mac, &hmac.username);
    if (r == QXA_ERR_OK) {
        char *header = SESS_HMAC_getHeader(&hmac);
        r = header != nullptr ? QXA_UTL_StringMap_set(headers, SESS_HMAC_HEADER_NAME, header)
                              : QXA_ERR_NO_MEMORY;
        // The map call has had the text by now, and this local header is released whether or not
        // that call succeeded.
        if (header != nullptr) QXA_PL_wipeFree(header, strlen(header));
    }
    SESS_HMAC_destroy(&hmac);
    return r;
}

uint16_t COMMS_TDM_fetchValue(const char *relativePath, char **value, uint32_t *length) {
    if (relativePath == nullptr || value == nullptr || length == nullptr)
        return QXA_ERR_INVALID_ARG;
    SESS_ConNodeUri *node = SESS_Context_getConNodeUri();
    if (node == nullptr || node->length == 0 || node->text == nullptr) {
        TDM_DEBUG_LINE(kDebugSetup, "ERR: ConRef node name didn't exist\n");
        return QXA_ERR_NODE_MISSING;
    }
    const size_t relative = strlen(relativePath);
    // The sum leaves out the NUL, hence >=. With the node "./SyncML/Con/abc/" (17) and "Addr" (4)
    // the path takes 21 characters and 22 bytes.
    if (node->length + relative >= kUriSize) {
        TDM_DEBUG_LINE(kDebugSetup, "ERR: ConRef node name length too large\n");
        return QXA_ERR_INVALID_ARG;
    }
    // The path is built in the shared node buffer itself, NUL included, so this function must not
    // be entered again while fetchTreeValue runs.
    memcpy(node->text + node->length, relativePath, relative + 1);
    const uint16_t r = fetchTreeValue(node->text, value, length);
    // Cuts the text back to the bare node after success and failure alike, so that the next lookup
    // and other readers see the prefix alone.
    node->text[node->length] = '\0';
    return r;
}

}  // extern "C"
