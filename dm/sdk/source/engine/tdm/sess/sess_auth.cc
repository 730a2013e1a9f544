/*
 * Session authentication (sess_auth.h).
 *
 * Credentials follow the OMA DM formulas, with B64 standard Base64 with padding, MD5 the RFC 1321
 * digest and ":" one colon byte; a nonce always enters as its raw bytes:
 *   Basic  B64(name:secret)
 *   MD5    B64(MD5(B64(MD5(name:secret)):nonce))
 *   HMAC   B64(MD5(B64(MD5(name:secret)):nonce:B64(MD5(body))))
 * The digests are fed to MD5 piece by piece, so no buffer ever holds name and secret together
 * except the Basic text. Every intermediate that depends on a secret or a nonce is overwritten
 * with zeros before it is released; log lines name the steps and outcomes only.
 *
 * The account layout (DM 1.2 AppAuth entries or the flat DM 1.1.2 leaves) follows the session's
 * protocol text through the operation table's protocol check.
 */
#include "dm/sdk/source/engine/tdm/sess/sess_auth.h"

#include <string.h>
#include <sys/random.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include "dm/sdk/source/engine/core/config.h"
#include "dm/sdk/source/engine/tdm/tdm_base64.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/pkg/util/md5.h"
#include "dm/sdk/source/platform/qxa_pl.h"

namespace {

constexpr int32_t kLog = E_QXA_COMPONENT_CORE_AUTH;

// These level names pick the AppAuth entry of the DM 1.2 layout when a nonce is read or stored; in
// the DM 1.1.2 layout the leaf names ClientNonce and ServerNonce are used instead.
constexpr const char *kClientLevel = "CLCRED";
constexpr const char *kServerLevel = "SRVCRED";

// Server-authentication states the checks move between.
constexpr int32_t kServerNotAuthenticated = 0;
// The order of the values matters as well as their identity: SESS_updateClientNonce treats every
// state up to and including this one as "server not authenticated". This module tests for the
// challenged state but never sets it.
constexpr int32_t kServerChallenged = 1;
// Set by a matching message MAC, and only from states 0 and 1, so a session that already reached 4
// or 5 keeps its state.
constexpr int32_t kServerHmacMessage = 2;
// Set by SESS_checkCredentials after an MD5 match; a Basic match gives kServerSession instead.
constexpr int32_t kServerMd5FreshNonce = 4;
constexpr int32_t kServerSession = 5;

// A text or byte buffer owned by this module that is zeroed and freed when it goes.
struct Secret {
    // The length must cover every byte that has to be zeroed, because reset() passes it on as the
    // extent of the wipe. Code that allocates text itself therefore keeps the two in step, also
    // when the allocation fails.
    char *text = nullptr;
    uint32_t length = 0;
    Secret() = default;
    // A copy would share the pointer, and both destructors would free it.
    Secret(const Secret &) = delete;
    Secret &operator=(const Secret &) = delete;
    ~Secret() { reset(); }
    void reset() {
        // Clearing both fields afterwards makes a second reset(), such as the one in the
        // destructor, work on a null pointer and length 0 instead of freed memory.
        QXA_PL_wipeFree(text, length);
        text = nullptr;
        length = 0;
    }
    const uint8_t *bytes() const { return reinterpret_cast<const uint8_t *>(text); }
    // Hands the text to the caller.
    char *release() {
        // The caller takes over both the freeing and the wiping. The length is lost here too, so
        // anyone who needs it must read it before this call.
        char *t = text;
        text = nullptr;
        length = 0;
        return t;
    }
};

// The session's protocol decides the account layout.
uint16_t sessionIsDm112(int32_t *flag) {
    // The text stays empty when the session has no protocol element or when its content is not
    // plain text; an extension element holds a structure in content, which must not be read as
    // characters.
    const SmlPcdata *proto = SESS_Context_getProtoPcdata();
    std::string text;
    if (proto != nullptr && proto->content != nullptr &&
        (proto->contentType == SML_PCDATA_STRING || proto->contentType == SML_PCDATA_OPAQUE ||
         proto->contentType == SML_PCDATA_CDATA)) {
        // The content is copied by its length, so it need not end in a NUL; c_str() then gives the
        // check a terminated string.
        text.assign(static_cast<const char *>(proto->content), proto->length);
    }
    const SESS_VTable *table = SESS_Context_getVTable();
    // A check installed in the operation table takes precedence; SESS_isProtocolDm112 is the
    // fallback when there is no table or its entry is null.
    auto check = table != nullptr && table->isProtocolDm112 != nullptr ? table->isProtocolDm112
                                                                       : SESS_isProtocolDm112;
    return check(flag, text.c_str());
}

// Client selects the credentials this side presents to the server, Server the ones used to verify
// what the server sends.
enum class Who { Client, Server };

// The server's name leaf is spelled differently in the two layouts: "ServerId" in DM 1.1.2 and
// "ServerID" otherwise. The client's leaf name is the same in both.
uint16_t readName(SESS_SessionData *session, Who who, bool dm112, Secret *out) {
    return who == Who::Client
               ? fetchInitialAccountClientAAuthName(session, "UserName", &out->text, &out->length,
                                                    dm112)
               : fetchInitialAccountServerAAuthName(session, dm112 ? "ServerId" : "ServerID",
                                                    &out->text, &out->length, dm112);
}

uint16_t readSecret(SESS_SessionData *session, Who who, bool dm112, Secret *out) {
    return who == Who::Client ? fetchInitialAccountClientAAuthSecret(
                                    session, "ClientPW", &out->text, &out->length, dm112)
                              : fetchInitialAccountServerAAuthSecret(
                                    session, "ServerPW", &out->text, &out->length, dm112);
}

// Name and secret of one side, with the layout of the session.
uint16_t readCredentials(SESS_SessionData *session, Who who, Secret *name, Secret *secret) {
    // The steps run only while r is 0, so the first error is the one returned. A name that was
    // already read when the secret fails stays in the caller's Secret and is wiped by its
    // destructor.
    int32_t dm112 = 0;
    uint16_t r = sessionIsDm112(&dm112);
    if (r == 0) r = readName(session, who, dm112 != 0, name);
    if (r == 0) r = readSecret(session, who, dm112 != 0, secret);
    return r;
}

// The account's stored nonce of one side, as raw bytes.
uint16_t readNonce(SESS_SessionData *session, Who who, Secret *out) {
    int32_t dm112 = 0;
    const uint16_t r = sessionIsDm112(&dm112);
    if (r != 0) return r;
    // The flat layout keeps the nonce as a direct leaf of the account; the other layout finds it
    // through the AppAuth entry of the given level.
    if (dm112 != 0) {
        return fetchAccountValue(session->accountName,
                                 who == Who::Client ? "ClientNonce" : "ServerNonce", &out->text,
                                 &out->length);
    }
    return SESS_getNonceFromDMAcc(who == Who::Client ? kClientLevel : kServerLevel,
                                  session->accountName, &out->text, &out->length);
}

// Counterpart of readNonce: it must choose the same layout and the same leaf or level, or the next
// read would return the old nonce. The bytes are passed raw, not as Base64.
uint16_t storeNonce(SESS_SessionData *session, Who who, const uint8_t *bytes, uint32_t length) {
    int32_t dm112 = 0;
    const uint16_t r = sessionIsDm112(&dm112);
    if (r != 0) return r;
    const char *value = reinterpret_cast<const char *>(bytes);
    if (dm112 != 0) {
        return setAccountValue(session->accountName,
                               who == Who::Client ? "ClientNonce" : "ServerNonce", value, length);
    }
    return SESS_UTIL_setAccountNonce(who == Who::Client ? kClientLevel : kServerLevel,
                                     session->accountName, value, length);
}

// B64 of 16 digest bytes into a zeroed-on-release text.
uint16_t encodeDigest(const uint8_t digest[QXA_UTL_MD5_DIGEST_SIZE], Secret *out) {
    // 16 bytes make six Base64 groups, the last one padded, so the text is 24 characters long.
    // That text, not the raw digest, is what enters the next hash.
    return TDM_b64Encode(digest, QXA_UTL_MD5_DIGEST_SIZE, &out->text, &out->length);
}

// B64(MD5(name:secret)).
uint16_t credentialHash(const char *name, uint32_t nameLength, const char *secret,
                        uint32_t secretLength, Secret *out) {
    // A null pointer is accepted only with length 0, which stands for an empty name or secret;
    // with any other length the hash would read through null.
    if ((name == nullptr && nameLength != 0) || (secret == nullptr && secretLength != 0)) {
        return QXA_ERR_FAILURE;
    }
    QXA_UTL_MD5 md5;
    uint8_t digest[QXA_UTL_MD5_DIGEST_SIZE];
    QXA_UTL_MD5_init(&md5);
    if (nameLength != 0)
        QXA_UTL_MD5_update(&md5, reinterpret_cast<const uint8_t *>(name), nameLength);
    // The colon is hashed even when a side is empty: name "ab" with an empty secret hashes the
    // three bytes "ab:". Leaving it out would make the result differ from what the peer computes.
    QXA_UTL_MD5_update(&md5, reinterpret_cast<const uint8_t *>(":"), 1);
    if (secretLength != 0) {
        QXA_UTL_MD5_update(&md5, reinterpret_cast<const uint8_t *>(secret), secretLength);
    }
    QXA_UTL_MD5_final(digest, &md5);
    const uint16_t r = encodeDigest(digest, out);
    // The digest is derived from the secret, so the stack copy is cleared whether or not the
    // encoding worked.
    QXA_PL_wipe(digest, sizeof digest);
    return r;
}

// A borrowed view that frees nothing; the buffer behind it must outlive the call it is passed to.
struct Bytes {
    const uint8_t *bytes;
    uint32_t length;
};

// B64(MD5(part[0]:part[1]:...)) of the given pieces.
uint16_t joinedDigest(std::initializer_list<Bytes> parts, Secret *out) {
    QXA_UTL_MD5 md5;
    uint8_t digest[QXA_UTL_MD5_DIGEST_SIZE];
    QXA_UTL_MD5_init(&md5);
    bool first = true;
    for (const auto &part : parts) {
        // The separator goes before each part but the first and does not depend on the part's
        // length, so an empty nonce between two hashes still leaves two colons: "hash::bodyhash".
        if (!first) QXA_UTL_MD5_update(&md5, reinterpret_cast<const uint8_t *>(":"), 1);
        first = false;
        if (part.length != 0) QXA_UTL_MD5_update(&md5, part.bytes, part.length);
    }
    QXA_UTL_MD5_final(digest, &md5);
    const uint16_t r = encodeDigest(digest, out);
    QXA_PL_wipe(digest, sizeof digest);
    return r;
}

// Turns a null pointer into an empty piece, so joinedDigest never has a length without bytes
// behind it.
Bytes view(const uint8_t *bytes, uint32_t length) {
    return bytes != nullptr ? Bytes{bytes, length} : Bytes{nullptr, 0};
}

// Same length and same bytes, compared without an early exit.
bool sameBytes(const void *a, uint32_t aLength, const void *b, uint32_t bLength) {
    // Only the contents are compared in constant time; a difference in length is answered at once.
    if (aLength != bLength) return false;
    // Two empty values are equal whatever their pointers are, so null is refused only when there
    // are bytes to read.
    if (aLength == 0) return true;
    if (a == nullptr || b == nullptr) return false;
    const uint8_t *x = static_cast<const uint8_t *>(a);
    const uint8_t *y = static_cast<const uint8_t *>(b);
    uint8_t diff = 0;
    // Each differing bit is kept by the OR: 0x41 against 0x43 gives 0x02, and later equal bytes
    // cannot clear it. The loop therefore runs the full length wherever the first difference is.
    for (uint32_t i = 0; i < aLength; i++) diff |= static_cast<uint8_t>(x[i] ^ y[i]);
    return diff == 0;
}

// A new opaque PCDATA holding a copy of the text.
SmlPcdata *textPcdata(const char *text) {
    // Returns null on failure, which the callers test after building the whole element. The
    // element belongs to the caller.
    SmlPcdata *p = nullptr;
    return strToPcdata(&p, text) == 0 ? p : nullptr;
}

// A MetInf extension PCDATA with Format, Type and, when given, NextNonce.
SmlPcdata *metInfPcdata(const char *format, const char *type, const char *nextNonce) {
    SmlMetInf *metInf = TG_smlAllocMetInfMetInf();
    if (metInf == nullptr) return nullptr;
    // The three members are filled without a check after each one; the single test below covers
    // them all.
    metInf->format = textPcdata(format);
    metInf->type = textPcdata(type);
    if (nextNonce != nullptr) metInf->nextnonce = textPcdata(nextNonce);
    SmlPcdata *p = TG_smlAllocPcdata();
    if (p == nullptr || metInf->format == nullptr || metInf->type == nullptr ||
        (nextNonce != nullptr && metInf->nextnonce == nullptr)) {
        // Until content is set, p does not refer to metInf, so each has to be freed separately on
        // this path.
        TG_smlFreePcdata(p);
        TG_smlFreeMetinfMetinf(metInf);
        return nullptr;
    }
    // From here p is the owner of metInf. The content type and extension code must be set together
    // with the pointer, since wipePcdata uses them to tell a structure from text.
    p->contentType = SML_PCDATA_EXTENSION;
    p->extension = SML_EXT_METINF;
    p->content = metInf;
    return p;
}

// Zeroes the secret text but frees nothing, so it must run before the element is released. In a
// MetInf only the NextNonce is secret, and the recursion goes there; content of other extension
// kinds is left alone because its length does not describe plain bytes.
void wipePcdata(SmlPcdata *p) {
    if (p == nullptr) return;
    if (p->contentType == SML_PCDATA_EXTENSION && p->extension == SML_EXT_METINF) {
        const SmlMetInf *m = static_cast<const SmlMetInf *>(p->content);
        if (m != nullptr) wipePcdata(m->nextnonce);
    } else if (p->contentType != SML_PCDATA_EXTENSION) {
        QXA_PL_wipe(p->content, p->length);
    }
}

// Drops the session's copy of the account's server nonce.
void dropStoredServerNonce(SESS_SessionData *session) {
    QXA_PL_wipeFree(session->storedServerNonce, session->storedServerNonceLength);
    // The null pointer is a signal: SESS_checkHMACCredentials reads the nonce from the account
    // again when it finds it.
    session->storedServerNonce = nullptr;
    session->storedServerNonceLength = 0;
}

// After this SESS_getClientNonce has to fetch a nonce again, from the challenge or from the
// account.
void dropClientNonce(SESS_SessionData *session) {
    QXA_PL_wipeFree(session->clientNonce, session->clientNonceLength);
    session->clientNonce = nullptr;
    session->clientNonceLength = 0;
}

// The challenge's NextNonce decoded into a new buffer.
uint16_t decodeNextNonce(const char *nextNonce, Secret *out) {
    const uint32_t textLength = static_cast<uint32_t>(strlen(nextNonce));
    // Base64 decodes to fewer bytes than it has characters, so the text length is room enough; the
    // extra byte keeps the allocation non-empty for an empty text.
    out->text = static_cast<char *>(QXA_PL_malloc(textLength + 1));
    if (out->text == nullptr) return QXA_ERR_NO_MEMORY;
    memset(out->text, 0, textLength + 1);
    uint32_t decoded = 0;
    const uint16_t r = TDM_b64Decode(nextNonce, textLength, reinterpret_cast<uint8_t *>(out->text),
                                     &decoded, textLength);
    out->length = textLength + 1;  // wiped over the whole buffer on failure
    if (r != 0) {
        out->reset();
        return r;
    }
    // Now the length is that of the nonce itself: 24 characters ending in "==" give 16 bytes.
    out->length = decoded;
    return 0;
}

// 16 fresh bytes from the system's random source.
bool randomBytes(uint8_t *bytes, size_t length) {
    size_t got = 0;
    while (got < length) {
        // getrandom may deliver fewer bytes than asked for, so each round continues behind those
        // already received. On failure the buffer may be partly filled and must not be used as a
        // nonce.
        const ssize_t n = getrandom(bytes + got, length - got, 0);
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

// A quoted user name without its quotes and backslash escapes.
std::string unquote(std::string_view text) {
    // The size test keeps a single quote character from counting as both the opening and the
    // closing one. Text without a pair of quotes is returned unchanged, backslashes included.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
        text = text.substr(1, text.size() - 2);
        std::string out;
        for (size_t i = 0; i < text.size(); i++) {
            if (text[i] == '\\' && i + 1 < text.size()) i++;
            out.push_back(text[i]);
        }
        return out;
    }
    return std::string(text);
}

// With sequential nonces a test server's MAC may have been made with a nonce one step away:
// recompute it for each first byte 1 to 8 with the account's ServerID as the name and say which
// step matches. Nothing of the session changes.
void diagnoseSequentialNonce(const SESS_SessionData *session, const Secret &secret, const char *mac,
                             const uint8_t *message, uint32_t messageLength) {
    // A session without a serverId falls back to the account's leaf, whose spelling depends on the
    // layout. Any failure just ends the diagnosis, because its only product is a log line.
    Secret serverId;
    if (session->serverId != nullptr) {
        serverId.length = static_cast<uint32_t>(strlen(session->serverId));
        serverId.text = static_cast<char *>(QXA_PL_malloc(serverId.length + 1));
        if (serverId.text == nullptr) return;
        memcpy(serverId.text, session->serverId, serverId.length + 1);
    } else {
        int32_t dm112 = 0;
        // The flag is looked at only if the protocol check succeeded; after an error the DM 1.2
        // spelling is used.
        const char *leaf = sessionIsDm112(&dm112) == 0 && dm112 != 0 ? "ServerId" : "ServerID";
        if (fetchAccountValue(session->accountName, leaf, &serverId.text, &serverId.length) != 0) {
            return;
        }
    }
    uint8_t nonce[SESS_SERVER_NONCE_SIZE] = {0};
    uint32_t nonceLength = SESS_SERVER_NONCE_SIZE;
    if (session->storedServerNonce != nullptr && session->storedServerNonceLength != 0) {
        // The copy is limited to the local array, so a longer stored nonce is cut to
        // SESS_SERVER_NONCE_SIZE bytes. With no stored nonce the array stays all zeros at full
        // size.
        nonceLength = session->storedServerNonceLength < sizeof nonce
                          ? session->storedServerNonceLength
                          : static_cast<uint32_t>(sizeof nonce);
        memcpy(nonce, session->storedServerNonce, nonceLength);
    }
    for (uint8_t first = 1; first <= 8; first++) {
        // Only the first byte is varied, which matches the way SESS_prepareChallenge steps a
        // sequential nonce. The trial works on the local copy, so the session's nonce is
        // unchanged.
        nonce[0] = first;
        Secret expected;
        if (createHMACDigest(serverId.text, serverId.length, secret.text, secret.length, nonce,
                             nonceLength, message, messageLength, &expected.text,
                             &expected.length) != 0) {
            break;
        }
        if (sameBytes(mac, static_cast<uint32_t>(strlen(mac)), expected.text, expected.length)) {
            QXA_LOG_DEBUG(kLog, "SESS_checkHMACCredentials(): sequential nonce step %u matches\n",
                          static_cast<unsigned>(first));
            break;
        }
    }
    QXA_PL_wipe(nonce, sizeof nonce);
}

}  // namespace

extern "C" {

int32_t SESS_getAuthType(const char *text) {
    if (text == nullptr) return SESS_AUTH_UNKNOWN;
    if (strcmp(text, SESS_AUTH_TYPE_BASIC) == 0) return SESS_AUTH_BASIC;
    if (strcmp(text, SESS_AUTH_TYPE_MD5) == 0) return SESS_AUTH_MD5;
    if (strcmp(text, SESS_AUTH_TYPE_HMAC) == 0) return SESS_AUTH_HMAC;
    // "None" is accepted as Basic in a DM 1.2 session only. The flag starts at 1 so that it reads
    // as DM 1.1.2 until the check says otherwise, and a failed check gives SESS_AUTH_UNKNOWN.
    if (strcmp(text, SESS_AUTH_TYPE_NONE) == 0) {
        int32_t dm112 = 1;
        return sessionIsDm112(&dm112) == 0 && dm112 == 0 ? SESS_AUTH_BASIC : SESS_AUTH_UNKNOWN;
    }
    QXA_LOG_VERBOSE(kLog, "SESS_getAuthType(): unknown type '%s'\n", text);
    return SESS_AUTH_UNKNOWN;
}

// Unlike SESS_getAuthType, this never reports an unknown type: null and any spelling missing from
// the table give SESS_AUTH_HMAC. The comparison is exact, so "basic" in lower case also ends
// there.
int32_t SESS_getTreeAuthType(const char *text) {
    if (text == nullptr) return SESS_AUTH_HMAC;
    static const struct {
        const char *name;
        int32_t code;
    } kForms[] = {
        {"syncml:auth-none", 0},  {"auth-none", 0},  {"NONE", 0},   {"BASIC", 1},
        {"syncml:auth-basic", 1}, {"auth-basic", 1}, {"DIGEST", 2}, {"syncml:auth-md5", 2},
        {"auth-md5", 2}};
    for (const auto &form : kForms) {
        if (strcmp(text, form.name) == 0) return form.code;
    }
    return SESS_AUTH_HMAC;
}

uint16_t SESS_prepareUserCred(SmlCred **cred, const char *authType, const char *format,
                              const char *digest) {
    if (cred == nullptr) return QXA_ERR_FAILURE;
    *cred = nullptr;
    SmlCred *c = TG_smlAllocCred();
    if (c == nullptr) return QXA_ERR_NO_MEMORY;
    // The data element that comes with the new Cred is freed before its pointer is replaced,
    // otherwise it would leak.
    TG_smlFreePcdata(c->data);
    c->meta = metInfPcdata(format, authType, nullptr);
    c->data = textPcdata(digest);
    // Either part may be missing here. The half-built Cred goes through SESS_freeCred, so a digest
    // that was already copied is wiped as well.
    if (c->meta == nullptr || c->data == nullptr) {
        SESS_freeCred(c);
        return QXA_ERR_NO_MEMORY;
    }
    *cred = c;
    return 0;
}

// The data holds the digest text, which for Basic is merely the encoded name and secret, so it is
// zeroed before the toolkit frees the tree.
void SESS_freeCred(SmlCred *cred) {
    if (cred == nullptr) return;
    wipePcdata(cred->data);
    TG_smlFreeCredPtr(cred);
}

// The challenge's secret part is the NextNonce inside its meta element; wipePcdata finds it there.
void SESS_freeChal(SmlChal *chal) {
    if (chal == nullptr) return;
    wipePcdata(chal->meta);
    TG_smlFreeChalPtr(chal);
}

uint16_t SESS_createBasicDigest(SESS_SessionData *session, char **digest) {
    // The output is cleared before anything can fail, so a caller can tell from null that it
    // received nothing to free.
    if (digest == nullptr) return QXA_ERR_FAILURE;
    *digest = nullptr;
    if (session == nullptr) return QXA_ERR_NO_CONTEXT;
    Secret name, secret;
    uint16_t r = readCredentials(session, Who::Client, &name, &secret);
    if (r != 0) return r;
    Secret joined;
    // One byte for the colon is counted, the closing NUL is not: name "ab" and secret "xyz" give
    // length 6 in a buffer of 7 bytes.
    joined.length = name.length + 1 + secret.length;
    joined.text = static_cast<char *>(QXA_PL_malloc(joined.length + 1));
    if (joined.text == nullptr) {
        // Without a buffer the length goes back to 0, so the destructor is not told to wipe bytes
        // that do not exist.
        joined.length = 0;
        return QXA_ERR_NO_MEMORY;
    }
    memcpy(joined.text, name.text, name.length);
    joined.text[name.length] = ':';
    memcpy(joined.text + name.length + 1, secret.text, secret.length);
    joined.text[joined.length] = '\0';
    uint32_t length = 0;
    r = TDM_b64Encode(joined.bytes(), joined.length, digest, &length);
    QXA_LOG_VERBOSE(kLog, "SESS_createBasicDigest(): 0x%x\n", r);
    return r;
}

// The name and secret enter through credentialHash, and the Base64 text of that hash is hashed
// again with the nonce. An empty nonce is allowed and leaves the colon as the last byte hashed.
uint16_t createMD5Digest(const char *name, uint32_t nameLength, const char *secret,
                         uint32_t secretLength, const uint8_t *nonce, uint32_t nonceLength,
                         char **digest, uint32_t *digestLength) {
    if (digest == nullptr) return QXA_ERR_FAILURE;
    *digest = nullptr;
    if (digestLength != nullptr) *digestLength = 0;
    if (nonce == nullptr && nonceLength != 0) return QXA_ERR_FAILURE;
    Secret inner;
    uint16_t r = credentialHash(name, nameLength, secret, secretLength, &inner);
    if (r != 0) return r;
    Secret outer;
    r = joinedDigest({view(inner.bytes(), inner.length), view(nonce, nonceLength)}, &outer);
    if (r != 0) return r;
    // The length is read first because release() sets it to 0.
    if (digestLength != nullptr) *digestLength = outer.length;
    *digest = outer.release();
    return 0;
}

uint16_t SESS_createMD5Digest(SESS_SessionData *session, const uint8_t *nonce, uint32_t nonceLength,
                              char **digest) {
    if (digest == nullptr) return QXA_ERR_FAILURE;
    *digest = nullptr;
    if (session == nullptr) return QXA_ERR_NO_CONTEXT;
    Secret name, secret;
    uint16_t r = readCredentials(session, Who::Client, &name, &secret);
    if (r == 0) {
        // Name and secret are wiped by their destructors on return; only the digest text, which
        // the caller must free, survives.
        r = createMD5Digest(name.text, name.length, secret.text, secret.length, nonce, nonceLength,
                            digest, nullptr);
    }
    QXA_LOG_VERBOSE(kLog, "SESS_createMD5Digest(): 0x%x\n", r);
    return r;
}

uint16_t createHMACDigest(const char *name, uint32_t nameLength, const char *secret,
                          uint32_t secretLength, const uint8_t *nonce, uint32_t nonceLength,
                          const uint8_t *body, uint32_t bodyLength, char **mac,
                          uint32_t *macLength) {
    if (mac == nullptr) return QXA_ERR_FAILURE;
    *mac = nullptr;
    if (macLength != nullptr) *macLength = 0;
    // Null is refused for a nonce or body that claims a length, while an empty body is valid and
    // still contributes the hash of zero bytes.
    if ((nonce == nullptr && nonceLength != 0) || (body == nullptr && bodyLength != 0)) {
        return QXA_ERR_FAILURE;
    }
    Secret inner;
    uint16_t r = credentialHash(name, nameLength, secret, secretLength, &inner);
    if (r != 0) return r;
    // The body is reduced to its own Base64 digest first, so the outer hash takes three short
    // parts however long the message is.
    Secret bodyHash;
    QXA_UTL_MD5 md5;
    uint8_t digest[QXA_UTL_MD5_DIGEST_SIZE];
    QXA_UTL_MD5_init(&md5);
    if (bodyLength != 0) QXA_UTL_MD5_update(&md5, body, bodyLength);
    QXA_UTL_MD5_final(digest, &md5);
    r = encodeDigest(digest, &bodyHash);
    if (r != 0) return r;
    Secret outer;
    // The order hash, nonce, body hash is fixed by the HMAC formula; swapping two parts gives a
    // MAC the peer will not match.
    r = joinedDigest({view(inner.bytes(), inner.length), view(nonce, nonceLength),
                      view(bodyHash.bytes(), bodyHash.length)},
                     &outer);
    if (r != 0) return r;
    if (macLength != nullptr) *macLength = outer.length;
    *mac = outer.release();
    return 0;
}

uint16_t SESS_createHMACDigest(SESS_SessionData *session, const uint8_t *nonce,
                               uint32_t nonceLength, const uint8_t *message, uint32_t messageLength,
                               char **mac, char **userName) {
    // Both outputs are cleared before the arguments are judged, so even a call with one null
    // argument leaves the other output defined.
    if (mac != nullptr) *mac = nullptr;
    if (userName != nullptr) *userName = nullptr;
    if (mac == nullptr || userName == nullptr) return QXA_ERR_FAILURE;
    if (session == nullptr) return QXA_ERR_NO_CONTEXT;
    Secret name, secret;
    uint16_t r = readCredentials(session, Who::Client, &name, &secret);
    if (r == 0) {
        r = createHMACDigest(name.text, name.length, secret.text, secret.length, nonce, nonceLength,
                             message, messageLength, mac, nullptr);
    }
    // The name is handed out only with a valid MAC, so the caller has either both texts to free or
    // neither. It must come last, since the hash above still reads the name.
    if (r == 0) *userName = name.release();
    QXA_LOG_VERBOSE(kLog, "SESS_createHMACDigest(): 0x%x\n", r);
    return r;
}

uint16_t SESS_prepareChallenge(SESS_SessionData *session, SmlChal **chal) {
    if (chal == nullptr) return QXA_ERR_FAILURE;
    *chal = nullptr;
    if (session == nullptr) return QXA_ERR_NO_CONTEXT;
    // The lowest accepted type decides what is asked for. Anything other than MD5 or HMAC becomes
    // a Basic challenge, which carries no nonce and changes nothing in the session.
    const int32_t type = session->serverAuthMin;
    const bool withNonce = type == SESS_AUTH_MD5 || type == SESS_AUTH_HMAC;
    // The fresh nonce becomes the session's only with the challenge that hands it out, so that a
    // nonce the server never saw is never stored.
    uint8_t fresh[SESS_SERVER_NONCE_SIZE];
    // Starting from the session's nonce matters in sequential mode, where only the first byte is
    // replaced and the others carry over.
    memcpy(fresh, session->serverNonce, sizeof fresh);
    Secret nextNonce;
    if (withNonce) {
        // The account's nonce is needed in both modes: as the previous step of a sequence, or as
        // the value a random nonce must differ from. If it cannot be read, no challenge is made.
        Secret stored;
        uint16_t r = readNonce(session, Who::Server, &stored);
        if (r != 0) {
            QXA_LOG_VERBOSE(kLog, "SESS_prepareChallenge(): no stored server nonce (0x%x)\n", r);
            return r;
        }
        if (QXA_Config_getIBool("isUseSequentialNonces") != 0) {
            // Test servers expect the first byte to run 1..8; the rest stays as it is.
            const uint8_t previous = stored.length != 0 ? stored.bytes()[0] : 0;
            // Maps the previous byte into 1 to 8 and wraps: 1 gives 2, 7 gives 8, and 8 gives (8 &
            // 7) + 1 = 1. With no stored nonce the previous byte counts as 0 and the result is 1.
            fresh[0] = static_cast<uint8_t>((previous & 7) + 1);
        } else {
            if (!randomBytes(fresh, sizeof fresh)) return QXA_ERR_BUFFER_TOO_SMALL;
            // A fresh nonce must differ from the one the server already holds.
            if (sameBytes(fresh, sizeof fresh, stored.text, stored.length)) fresh[0]++;
        }
        r = TDM_b64Encode(fresh, sizeof fresh, &nextNonce.text, &nextNonce.length);
        if (r != 0) {
            QXA_PL_wipe(fresh, sizeof fresh);
            return r;
        }
    }
    const char *typeName = type == SESS_AUTH_MD5    ? SESS_AUTH_TYPE_MD5
                           : type == SESS_AUTH_HMAC ? SESS_AUTH_TYPE_HMAC
                                                    : SESS_AUTH_TYPE_BASIC;
    SmlChal *c = TG_smlAllocChal();
    if (c != nullptr) {
        // The meta element that comes with the new Chal is released before it is replaced by the
        // one built here.
        TG_smlFreePcdata(c->meta);
        c->meta = metInfPcdata("b64", typeName, withNonce ? nextNonce.text : nullptr);
    }
    if (c == nullptr || c->meta == nullptr) {
        SESS_freeChal(c);
        QXA_PL_wipe(fresh, sizeof fresh);
        return QXA_ERR_NO_MEMORY;
    }
    // Every step that can fail lies behind, so the session changes as a whole or not at all. The
    // checks read the server nonce from the account once the session copy is dropped, so
    // SESS_updateServerNonce has to save the new one before the server's answer is verified. The
    // flag tells that function there is something to save.
    if (withNonce) {
        memcpy(session->serverNonce, fresh, sizeof fresh);
        dropStoredServerNonce(session);
        session->freshServerNonce = 1;
    }
    QXA_PL_wipe(fresh, sizeof fresh);
    QXA_LOG_VERBOSE(kLog, "SESS_prepareChallenge(): %s\n", typeName);
    *chal = c;
    return 0;
}

// Returning 0 does not mean that the server is authenticated: a mismatch or missing credentials
// also return 0. The result is in serverAuthState, which is raised on a match and otherwise left
// as it was. Types other than Basic and MD5 skip the comparison and only release the received
// credentials.
uint16_t SESS_checkCredentials(SESS_SessionData *session, int32_t authType) {
    if (session == nullptr) return QXA_ERR_NO_CONTEXT;
    uint16_t r = 0;
    if (authType == SESS_AUTH_BASIC || authType == SESS_AUTH_MD5) {
        Secret name, secret, expected;
        r = readCredentials(session, Who::Server, &name, &secret);
        if (r == 0 && authType == SESS_AUTH_BASIC) {
            Secret joined;
            joined.length = name.length + 1 + secret.length;
            // No room for a NUL is needed here, because the text is encoded by its length:
            // "ab:xyz" takes exactly 6 bytes.
            joined.text = static_cast<char *>(QXA_PL_malloc(joined.length));
            if (joined.text == nullptr) {
                joined.length = 0;
                r = QXA_ERR_NO_MEMORY;
            } else {
                memcpy(joined.text, name.text, name.length);
                joined.text[name.length] = ':';
                memcpy(joined.text + name.length + 1, secret.text, secret.length);
                r = TDM_b64Encode(joined.bytes(), joined.length, &expected.text, &expected.length);
            }
        } else if (r == 0) {
            Secret nonce;
            r = readNonce(session, Who::Server, &nonce);
            if (r == 0) {
                r = createMD5Digest(name.text, name.length, secret.text, secret.length,
                                    nonce.bytes(), nonce.length, &expected.text, &expected.length);
            }
        }
        // The received digest is compared in its Base64 form with the locally computed one, so
        // nothing sent by the server has to be decoded.
        const SESS_Data *received = session->serverCredData;
        if (r == 0 && received != nullptr &&
            sameBytes(received->data, received->length, expected.text, expected.length)) {
            session->serverAuthState =
                authType == SESS_AUTH_MD5 ? kServerMd5FreshNonce : kServerSession;
            QXA_LOG_VERBOSE(kLog, "SESS_checkCredentials(): server authenticated (type %d)\n",
                            authType);
        } else {
            QXA_LOG_VERBOSE(kLog, "SESS_checkCredentials(): server not authenticated (0x%x)\n", r);
        }
    }
    // The received credentials are dropped whatever the outcome, so they are good for one check
    // and a later call cannot match them again.
    if (session->serverCredData != nullptr) {
        QXA_PL_wipeFree(session->serverCredData->data, session->serverCredData->length);
        // The bytes are already wiped and freed; clearing the pointer keeps freeData from working
        // on them again.
        session->serverCredData->data = nullptr;
        freeData(session->serverCredData);
        session->serverCredData = nullptr;
    }
    freeMeta(session->serverCredMeta);
    session->serverCredMeta = nullptr;
    return r;
}

uint16_t SESS_checkHMACCredentials(SESS_SessionData *session, const char *userName, const char *mac,
                                   const char *algorithm, const uint8_t *message,
                                   uint32_t messageLength) {
    if (session == nullptr) return QXA_ERR_NO_CONTEXT;
    // Without a usable header, or when the session's limit lies below HMAC, there is nothing to
    // verify. This is an error only if HMAC is mandatory and the server had got beyond state 0;
    // otherwise the state stays as it is and 0 is returned.
    if (userName == nullptr || mac == nullptr || session->serverAuthMax <= SESS_AUTH_MD5) {
        if (session->serverAuthMin == SESS_AUTH_HMAC &&
            session->serverAuthState != kServerNotAuthenticated) {
            QXA_LOG_VERBOSE(kLog, "SESS_checkHMACCredentials() failed: no credentials supplied\n");
            return QXA_ERR_HTTP_AUTH;
        }
        return 0;
    }
    // From the first HMAC header on, the session accepts nothing weaker. A later message without
    // the header then fails in the branch above, unless the state is back at 0.
    session->serverAuthMin = SESS_AUTH_HMAC;
    session->serverAuthMax = SESS_AUTH_HMAC;
    // A missing algorithm counts as MD5; a given one must be spelled exactly so.
    if (algorithm != nullptr && strcmp(algorithm, "MD5") != 0) {
        QXA_LOG_VERBOSE(kLog,
                        "SESS_checkHMACCredentials() failed: unknown algorithm (expected %s saw "
                        "%s)\n",
                        "MD5", algorithm);
        return QXA_ERR_HTTP_AUTH;
    }
    // With a nonce per message the cached copy may be outdated, so it is dropped and the account
    // is read again below.
    if (QXA_Config_getIBool("is_server_nonce_per_message") != 0) dropStoredServerNonce(session);
    Secret name, secret, expected;
    uint16_t r = readCredentials(session, Who::Server, &name, &secret);
    if (r == 0 && session->storedServerNonce == nullptr) {
        Secret nonce;
        r = readNonce(session, Who::Server, &nonce);
        if (r == 0) {
            // The length is copied before release() clears it. The session now owns the nonce and
            // reuses it for later messages until dropStoredServerNonce is called.
            session->storedServerNonceLength = nonce.length;
            session->storedServerNonce = reinterpret_cast<uint8_t *>(nonce.release());
        }
    }
    if (r == 0) {
        // The MAC is computed with the account's own server name, not with the one from the
        // header; the header's name is compared separately below.
        r = createHMACDigest(name.text, name.length, secret.text, secret.length,
                             session->storedServerNonce, session->storedServerNonceLength, message,
                             messageLength, &expected.text, &expected.length);
    }
    if (r != 0) {
        QXA_LOG_VERBOSE(kLog, "SESS_checkHMACCredentials() failed: 0x%x\n", r);
        return r;
    }
    // The header must name the account's server: another server's valid MAC is still wrong.
    std::string header = unquote(userName);
    const bool sameServer =
        sameBytes(header.data(), static_cast<uint32_t>(header.size()), name.text, name.length);
    QXA_PL_wipe(header.data(), header.size());
    // Both conditions are needed: the name must be the account's server and the MAC must fit this
    // message and nonce.
    const bool match = sameServer && sameBytes(mac, static_cast<uint32_t>(strlen(mac)),
                                               expected.text, expected.length);
    if (match) {
        // Only the two lower states are raised. A server that already authenticated by MD5 or
        // Basic keeps state 4 or 5.
        if (session->serverAuthState == kServerNotAuthenticated ||
            session->serverAuthState == kServerChallenged) {
            session->serverAuthState = kServerHmacMessage;
        }
        QXA_LOG_VERBOSE(kLog, "SESS_checkHMACCredentials(): server message authenticated\n");
        return 0;
    }
    // This only writes a log line; the outcome below is the same whether or not a step matches.
    if (QXA_Config_getIBool("isUseSequentialNonces") != 0) {
        diagnoseSequentialNonce(session, secret, mac, message, messageLength);
    }
    // A server that fails after being challenged gets no further try: the error is returned and
    // the state stays at 1.
    if (session->serverAuthState == kServerChallenged) {
        QXA_LOG_VERBOSE(kLog,
                        "SESS_checkHMACCredentials() failed: wrong server credentials after "
                        "challenge\n");
        return QXA_ERR_HTTP_AUTH;
    }
    // Before a challenge, a wrong MAC is no error: from state 2, for example, the session falls
    // back to 0 and the function returns 0. Callers must look at serverAuthState to tell this from
    // a match. The cached nonce is dropped so that the next check reads the account again.
    session->serverAuthState = kServerNotAuthenticated;
    dropStoredServerNonce(session);
    QXA_LOG_VERBOSE(kLog, "SESS_checkHMACCredentials(): wrong server credentials supplied\n");
    return 0;
}

uint16_t SESS_getClientNonce(SESS_SessionData *session) {
    if (session == nullptr) return QXA_ERR_NO_CONTEXT;
    if (session->clientNonce != nullptr) {
        // The present nonce is kept only when the client's authentication state is above 1 and
        // nonces are not per message; in every other case it is wiped and fetched anew.
        if (session->clientAuthState > 1 &&
            QXA_Config_getIBool("is_client_nonce_per_message") == 0) {
            return 0;
        }
        dropClientNonce(session);
    }
    Secret nonce;
    uint16_t r = 0;
    // A NextNonce from the server's challenge is newer than the account's value and takes
    // precedence. The challenge is left in place, because SESS_updateClientNonce still has to
    // store it.
    if (session->chalMeta != nullptr && session->chalMeta->nextNonce != nullptr) {
        r = decodeNextNonce(session->chalMeta->nextNonce, &nonce);
    } else {
        r = readNonce(session, Who::Client, &nonce);
    }
    if (r != 0) {
        QXA_LOG_VERBOSE(kLog, "SESS_getClientNonce(): no client nonce (0x%x)\n", r);
        return r;
    }
    // The length must be taken before release() resets it. The session becomes the owner, and
    // dropClientNonce wipes and frees the bytes later.
    session->clientNonceLength = nonce.length;
    session->clientNonce = reinterpret_cast<uint8_t *>(nonce.release());
    return 0;
}

uint16_t SESS_updateClientNonce(SESS_SessionData *session) {
    if (session == nullptr) return QXA_ERR_NO_CONTEXT;
    // A nonce is written to the account only when the server has been authenticated, that is from
    // state 2 up; until then the challenge stays in the session and a later call can still store
    // it.
    if (session->chalMeta == nullptr || session->serverAuthState <= kServerChallenged) {
        QXA_LOG_VERBOSE(kLog, "SESS_updateClientNonce() nothing to do: %s\n",
                        session->chalMeta == nullptr ? "no challenge" : "server not authenticated");
        return 0;
    }
    if (session->chalMeta->nextNonce == nullptr) {
        QXA_LOG_VERBOSE(kLog, "SESS_updateClientNonce() no nonce in challenge\n");
        return 0;
    }
    Secret nonce;
    uint16_t r = decodeNextNonce(session->chalMeta->nextNonce, &nonce);
    if (r == 0) r = storeNonce(session, Who::Client, nonce.bytes(), nonce.length);
    if (r == 0) {
        // The challenge is consumed only after the account accepted the nonce. If decoding or
        // storing fails it remains, and the call can be repeated.
        SESS_Meta *chal = session->chalMeta;
        QXA_PL_wipeFree(chal->nextNonce, strlen(chal->nextNonce));
        // The text was already wiped and freed, so the pointer is cleared before freeMeta releases
        // the rest of the record.
        chal->nextNonce = nullptr;
        freeMeta(chal);
        session->chalMeta = nullptr;
    }
    QXA_LOG_VERBOSE(kLog, "SESS_updateClientNonce(): 0x%x\n", r);
    return r;
}

uint16_t SESS_updateServerNonce(SESS_SessionData *session) {
    if (session == nullptr) return QXA_ERR_NO_CONTEXT;
    // Only SESS_prepareChallenge sets this flag in this module, so without a new MD5 or HMAC
    // challenge the account is not touched.
    if (session->freshServerNonce == 0) return 0;
    const uint16_t r =
        storeNonce(session, Who::Server, session->serverNonce, SESS_SERVER_NONCE_SIZE);
    // After a failed write the flag stays set, and the next call tries again with the same nonce.
    if (r == 0) session->freshServerNonce = 0;
    QXA_LOG_VERBOSE(kLog, "SESS_updateServerNonce(): 0x%x\n", r);
    return r;
}

}  // extern "C"
