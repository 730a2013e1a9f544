// Notification packages: header, account look-up and digest check. See trg_notification.h.
//
// Package layout: 16 digest bytes; version (10 bits), ui-mode (2), initiator (1), 27 bits for
// future use; a big-endian 16-bit session id; the length N of the server identifier and its N
// bytes; the vendor body up to the end.
#include "dm/sdk/source/engine/tdm/trg/trg_notification.h"

#include <stdio.h>
#include <string.h>

#include "dm/sdk/source/engine/core/config.h"
#include "dm/sdk/source/engine/tdm/sess/sess_utils.h"
#include "dm/sdk/source/engine/tdm/tdm_control.h"
#include "dm/sdk/source/engine/tdm/tdm_base64.h"
#include "dm/sdk/source/engine/tdm/tman/tman.h"
#include "dm/sdk/source/engine/tdm/tree/tree.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/pkg/util/md5.h"
#include "dm/sdk/source/pkg/util/text.h"
#include "dm/sdk/source/platform/qxa_pl.h"

namespace {

constexpr int32_t kLog = E_QXA_COMPONENT_CORE_NIA;
// The digest takes 16 bytes, the 40 bits of version, ui-mode, initiator and future use take 5, the
// session id 2 and the identifier length 1: 16 + 5 + 2 + 1 = 24. The server identifier starts at
// this offset.
constexpr uint32_t kHeaderLength = 24;
constexpr uint32_t kDigestLength = 16;
constexpr uint32_t kMaxBody = 65535;
constexpr const char *kServerLevel = "SRVCRED";
constexpr uint8_t kDefaultNonce[4] = {0, 0, 0, 0};

// These numbers are compared directly with what the configuration returns for "notif", so they
// must stay in step with that setting's values.
enum NotifMode { kDisabled = 0, kReverify = 1, kResetNonce = 2, kStrict = 3 };

// Finds the account node directly below the root whose own ServerID leaf equals the identifier;
// only such a leaf counts, so an account cannot claim another server's identity with a ServerID
// leaf planted deeper in its subtree.
uint16_t findAccount(const uint8_t *id, uint32_t idLength, char *uri) {
    // A null or empty configured root falls back to the default account root.
    const char *root = TDM_Context_getAccRoot();
    if (root == nullptr || root[0] == '\0') root = "./DMAcc";
    TREE_Node *rootNode = TREE_findNode(root);
    if (rootNode == nullptr) return QXA_ERR_NODE_MISSING;
    if ((rootNode->flags & TREE_FLAG_LEAF) != 0) return TREE_ERR_NOT_INTERIOR;
    // Only the direct children are visited, in sibling order, and the first match wins.
    for (TREE_Node *account = rootNode->u1.firstChild; account != nullptr;
         account = account->next) {
        if ((account->flags & TREE_FLAG_LEAF) != 0) continue;
        const int n = snprintf(uri, SESS_UTIL_URI_SIZE, "%s/%s", root, account->name);
        // A URI that does not fit ends the whole search instead of skipping the account, so a
        // truncated path is never used for a look-up.
        if (n < 0 || n >= SESS_UTIL_URI_SIZE) return QXA_ERR_BUFFER_TOO_SMALL;
        // Starts as null on each round because the buffer is freed below whether or not the read
        // succeeded.
        uint8_t *value = nullptr;
        uint32_t length = 0;
        const uint16_t r = SESS_UTIL_readAccountLeaf(uri, "ServerID", &value, &length);
        // The lengths are compared first, so memcmp stays inside both buffers and a prefix does
        // not count: "srv" does not match "srv1".
        const bool same = r == 0 && length == idLength && memcmp(value, id, idLength) == 0;
        QXA_PL_free(value);
        // Other read errors only rule out this account and the search goes on. Running out of
        // memory says nothing about the account, so it is reported rather than turned into "not
        // found".
        if (r == QXA_ERR_NO_MEMORY) return r;
        if (same) return 0;
    }
    uri[0] = '\0';
    return QXA_ERR_NODE_MISSING;
}

// Owns the password and nonce buffers and wipes them when it goes out of scope, so each early
// return in verify releases them. Hand it on by reference or pointer: an implicit copy would free
// both buffers twice.
struct Credentials {
    uint8_t *password = nullptr;
    uint32_t passwordLength = 0;
    uint8_t *nonce = nullptr;
    uint32_t nonceLength = 0;
    bool found = false;
    ~Credentials() {
        QXA_PL_wipeFree(password, passwordLength);
        QXA_PL_wipeFree(nonce, nonceLength);
    }
};

// Succeeds with found still false when the account has no server entry; verify decides what that
// means. Any other failure is returned as it is, and a password already read stays in the struct
// for its destructor to wipe.
uint16_t readCredentials(const char *account, Credentials *c) {
    char entry[SESS_UTIL_URI_SIZE];
    uint16_t r = SESS_UTIL_findAppAuthEntry(account, kServerLevel, entry);
    if (r == QXA_ERR_NODE_MISSING) return 0;  // no server credentials
    if (r != 0) return r;
    r = SESS_UTIL_readEntryLeaf(account, entry, "AAuthSecret", &c->password, &c->passwordLength);
    if (r != 0) return r;
    r = SESS_UTIL_readEntryLeaf(account, entry, "AAuthData", &c->nonce, &c->nonceLength);
    if (r != 0) return r;
    // Set only after both leaves were read, so found implies that password and nonce are both
    // filled in.
    c->found = true;
    return 0;
}

// Skips empty input, so an empty password or nonce may come with a null pointer.
void md5Feed(QXA_UTL_MD5 *md5, const void *bytes, uint32_t length) {
    if (length > 0) (void)QXA_UTL_MD5_update(md5, static_cast<const uint8_t *>(bytes), length);
}

uint16_t base64Of(const uint8_t digest[kDigestLength], char **text, uint32_t *length) {
    return TDM_b64Encode(digest, kDigestLength, text, length);
}

// digest = MD5(B64(MD5(id ":" password)) ":" nonce ":" B64(MD5(package from byte 16))).
uint16_t computeDigest(const uint8_t *data, uint32_t length, uint32_t idLength,
                       const Credentials &c, const uint8_t *nonce, uint32_t nonceLength,
                       uint8_t out[kDigestLength]) {
    uint8_t serverHash[kDigestLength];
    uint8_t triggerHash[kDigestLength];
    QXA_UTL_MD5 md5;
    (void)QXA_UTL_MD5_init(&md5);
    // The identifier is hashed straight from the package, so the caller must have checked that
    // idLength bytes follow the header.
    md5Feed(&md5, data + kHeaderLength, idLength);
    md5Feed(&md5, ":", 1);
    md5Feed(&md5, c.password, c.passwordLength);
    (void)QXA_UTL_MD5_final(serverHash, &md5);
    (void)QXA_UTL_MD5_init(&md5);
    // The digest cannot cover itself, so hashing starts right behind it: for a package of 60
    // bytes, bytes 16 to 59 go in, 44 in all.
    md5Feed(&md5, data + kDigestLength, length - kDigestLength);
    (void)QXA_UTL_MD5_final(triggerHash, &md5);
    // Both texts start as null so that the shared clean-up below also works when an encoding step
    // fails.
    char *serverText = nullptr;
    uint32_t serverTextLength = 0;
    char *triggerText = nullptr;
    uint32_t triggerTextLength = 0;
    uint16_t r = base64Of(serverHash, &serverText, &serverTextLength);
    if (r == 0) r = base64Of(triggerHash, &triggerText, &triggerTextLength);
    // When an encoding failed, out is left unwritten; callers must look at the result before
    // comparing digests.
    if (r == 0) {
        (void)QXA_UTL_MD5_init(&md5);
        md5Feed(&md5, serverText, serverTextLength);
        md5Feed(&md5, ":", 1);
        md5Feed(&md5, nonce, nonceLength);
        md5Feed(&md5, ":", 1);
        md5Feed(&md5, triggerText, triggerTextLength);
        (void)QXA_UTL_MD5_final(out, &md5);
    }
    // The server text derives from the password and is wiped, while the trigger text derives from
    // the package alone and is simply freed.
    QXA_PL_wipeFree(serverText, serverTextLength);
    QXA_PL_free(triggerText);
    memset(serverHash, 0, sizeof serverHash);
    return r;
}

// Tries the account's stored nonce first. On a mismatch every mode but strict tries once more with
// the default nonce, which covers a server and device whose nonces have drifted apart. The first
// 16 bytes of data are the digest to match.
uint16_t verify(const uint8_t *data, uint32_t length, uint32_t idLength, const char *account,
                int32_t mode) {
    Credentials c;
    uint16_t r = readCredentials(account, &c);
    if (r != 0) return r;
    // Comes after the credentials were read, so a read error is still returned in disabled mode;
    // the caller then logs it and carries on.
    if (mode == kDisabled) {
        QXA_LOG_INFO(kLog, "Ignoring notification verification (DISABLED)\n");
        return 0;
    }
    // Without server credentials anyone could sign the package: it is refused.
    if (!c.found) return TRG_ERR_NOTIFICATION_FORGED;
    uint8_t digest[kDigestLength];
    r = computeDigest(data, length, idLength, c, c.nonce, c.nonceLength, digest);
    if (r != 0) return r;
    if (memcmp(digest, data, kDigestLength) == 0) return 0;
    if (mode == kStrict) {
        QXA_LOG_INFO(kLog, "Notification verification failed - giving up, STRICT\n");
        return TRG_ERR_NOTIFICATION_FORGED;
    }
    QXA_LOG_INFO(kLog, "Notification verification failed - resync with default nonce, %s\n",
                 mode == kReverify ? "REVERIFY" : "RESET_NONCE");
    r = computeDigest(data, length, idLength, c, kDefaultNonce, sizeof kDefaultNonce, digest);
    if (r != 0) return r;
    if (memcmp(digest, data, kDigestLength) != 0) {
        QXA_LOG_INFO(kLog, "Notification verification with default nonce failed\n");
        return TRG_ERR_NOTIFICATION_FORGED;
    }
    QXA_LOG_INFO(kLog, "Notification verification with default nonce succeeded\n");
    // Reverify accepts the package and leaves the stored nonce alone; only the reset mode goes on
    // to change the tree.
    if (mode != kResetNonce) return 0;
    // Stores the default nonce so that the next package is checked against it on the first
    // attempt. The nonce is raw bytes, not a terminated string, hence the explicit length. A
    // failed write makes the verification fail.
    r = SESS_UTIL_setAccountNonce(
        kServerLevel, account, reinterpret_cast<const char *>(kDefaultNonce), sizeof kDefaultNonce);
    QXA_LOG_INFO(kLog, "TRG: set AAuthData to 0 \n");
    return r;
}

}  // namespace

extern "C" uint16_t TRG_parseNotification(const uint8_t *data, uint32_t length,
                                          TDM_TrgInfo *record) {
    QXA_LOG_VERBOSE(kLog, "TRG_parseNotification(0x%x, %d)\n",
                    static_cast<unsigned>(reinterpret_cast<uintptr_t>(data)),
                    static_cast<int>(length));
    // A package of exactly 24 bytes, a bare header, is refused too. Past this test bytes 0 to 23
    // can be read without further checks.
    if (data == nullptr || record == nullptr || length <= kHeaderLength)
        return TRG_ERR_NOTIFICATION_MALFORMED;
    // Bytes 0x03 0x18 at offsets 16 and 17 give version (3 << 2) | 0 = 12, logged as 1.2, ui-mode
    // 1 and initiator 1.
    const uint16_t version = static_cast<uint16_t>((data[16] << 2) | (data[17] >> 6));
    const int32_t uiMode = (data[17] >> 4) & 0x3;
    const int initiator = (data[17] >> 3) & 0x1;
    // The low three bits of byte 17 and bytes 18 to 20 are the 27 future bits and are not read.
    // Bytes 0x12 0x34 give session id 0x1234.
    const uint16_t sessionId = static_cast<uint16_t>((data[21] << 8) | data[22]);
    const uint32_t idLength = data[23];
    QXA_LOG_VERBOSE(kLog,
                    "trigger-header: version=%d.%d ui-mode=%d initiator=%d sessionid=0x%x "
                    "length-identifier=%d\n",
                    version / 10, version % 10, static_cast<int>(uiMode), initiator,
                    static_cast<unsigned>(sessionId), static_cast<int>(idLength));
    // idLength comes from one byte, so the sum is at most 279 and cannot wrap. This test also
    // keeps the subtraction below from going under zero; an empty body is allowed.
    if (kHeaderLength + idLength > length) return TRG_ERR_NOTIFICATION_MALFORMED;
    const uint32_t bodyLength = length - kHeaderLength - idLength;
    if (bodyLength > kMaxBody) return TRG_ERR_NOTIFICATION_MALFORMED;
    char account[SESS_UTIL_URI_SIZE];
    uint16_t r = findAccount(data + kHeaderLength, idLength, account);
    if (r != 0) {
        QXA_LOG_ERROR(kLog, "TRG: could not find msg serverId in tree\n");
        return r;
    }
    QXA_LOG_VERBOSE(kLog, "Found DMAcc for server id, %s\n", account);
    // A running DM session takes the account of the notification as its current one.
    TDM_DmState *session = TDM_Context_getDmState();
    if (session != nullptr) {
        char *copy = QXA_UTL_strdup(account);
        if (copy == nullptr) return QXA_ERR_NO_MEMORY;
        QXA_PL_free(session->accountName);
        session->accountName = copy;
    }
    const int32_t mode = QXA_Config_getEnum("notif");
    r = verify(data, length, idLength, account, mode);
    if (r != 0) {
        QXA_LOG_ERROR(kLog, "TRG: notification msg failed verification\n");
        // In disabled mode verify can only fail while reading the credentials, and even that does
        // not stop the notification.
        if (mode != kDisabled) return r;
        QXA_LOG_INFO(kLog, "Notification verification failed - ignoring\n");
    }
    // Nothing above this line writes to the record, which is how a failed call leaves it
    // untouched. Keep new checks above it.
    record->protocolVersion = version;
    record->uiMode = uiMode;
    record->sessionId = sessionId;
    // The URI with its terminator can take up to SESS_UTIL_URI_SIZE bytes, so the record's account
    // field must have room for that.
    memcpy(record->account, account, strlen(account) + 1);
    record->vendorDataLength = bodyLength;
    // Points into the caller's package rather than to a copy, so the package must outlive the use
    // of the record. With 60 bytes and a 10-byte identifier, the body starts at offset 34 and has
    // 26 bytes.
    record->vendorData = data + kHeaderLength + idLength;
    record->data = nullptr;
    record->dataLength = 0;
    return 0;
}
