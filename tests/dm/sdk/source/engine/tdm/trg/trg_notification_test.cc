// Notification packages against a small tree of accounts: header fields and length checks, the
// account look-up, and the digest (computed here with libcrypto's MD5) under every notification
// mode, including the default-nonce resync and the refusal of accounts without server
// credentials.
#include "dm/sdk/source/engine/tdm/trg/trg_notification.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/md5.h>

#include <string>

#include "dm/sdk/source/engine/core/config.h"
#include "dm/sdk/source/engine/tdm/sess/sess_utils.h"
#include "tests/dm/sdk/source/engine/tdm/tree/tree_fixture.h"
#include "tests/dm/support/engine_codes.h"

using namespace tavi::test::dm::codes;

namespace {

using namespace tavi::test::tree;

// Holds the root node alone, with an ACL that lets any server add, get and replace. The accounts
// are added to it by populate() through the same call the engine uses for an Add.
const char kRoot[] =
    "<tdmtree><version>1.02</version>\n"
    "<node><name>.</name><add/><get/><replace/><acl>Add=*&amp;Get=*&amp;Replace=*</acl>"
    "</node>\n</tdmtree>\n";

// Returns the 16 raw digest bytes, which may include zeros, so callers must work with the string's
// size.
std::string md5(const std::string &bytes) {
    unsigned char out[16];
    EVP_Digest(bytes.data(), bytes.size(), out, nullptr, EVP_md5(), nullptr);
    return std::string(reinterpret_cast<char *>(out), 16);
}

std::string b64(const std::string &bytes) {
    // EVP_EncodeBlock writes 4 characters for every 3 bytes begun and then a terminating zero,
    // which n does not count. A 16-byte digest takes 24 + 1 bytes; the buffer suits inputs of up
    // to 45 bytes.
    unsigned char out[64];
    const int n = EVP_EncodeBlock(out, reinterpret_cast<const unsigned char *>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    return std::string(reinterpret_cast<char *>(out), n);
}

// A package: header bytes 16-17 as given, session id 0x1234, the server identifier, the body,
// signed with password and nonce.
std::string package(const std::string &id, const std::string &password, const std::string &nonce,
                    const std::string &body = "", uint8_t b16 = 0x03, uint8_t b17 = 0x38) {
    // The tail is what the digest covers: 8 header bytes, the identifier and the body. With the
    // 16-byte digest in front, the identifier starts at byte 24. The default bytes 0x03 0x38 begin
    // with the bits 0000001100, which is version 12, followed by 11, which is UI mode 3. The
    // identifier's length has one byte, so it must not exceed 255.
    std::string tail;
    tail += static_cast<char>(b16);
    tail += static_cast<char>(b17);
    tail += std::string(3, '\0');
    tail += "\x12\x34";
    tail += static_cast<char>(id.size());
    tail += id + body;
    const std::string digest =
        md5(b64(md5(id + ":" + password)) + ":" + nonce + ":" + b64(md5(tail)));
    return digest + tail;
}

// Built from a count because a literal of zero bytes would be read as an empty string.
const std::string kDefaultNonce(4, '\0');

class Notification : public TreeEnv {
  protected:
    void SetUp() override {
        TreeEnv::SetUp();
        // The account look-up starts from this node, so it must match the paths that populate()
        // uses.
        ASSERT_EQ(0, QXA_Config_setStr("12accountroot", "./DMAcc"));
        populate();
    }
    // A fresh tree of accounts.
    void populate() {
        // load() drops the old tree first, so calling this again undoes a nonce that an earlier
        // package has changed. The accounts differ in their server entry: one has it second, two
        // has none, three has it third, and four has a level that merely begins with SRVCRED.
        load(kRoot);
        account("./DMAcc/one", "srv1", {{"CLCRED", "cpw", "cn"}, {"SRVCRED", "pw1", "nonce1"}});
        account("./DMAcc/two", "srv2", {{"CLCRED", "cpw", "cn"}});
        account("./DMAcc/three", "srv3",
                {{"CLCRED", "a", "a"}, {"CLCRED", "b", "b"}, {"SRVCRED", "pw3", "n3"}});
        account("./DMAcc/four", "srv4", {{"SRVCREDX", "pw4", "n4"}});
        // An identity planted below another account's node does not make that account srv9's.
        leaf("./DMAcc/two/Ext/ServerID", "srv9");
    }
    void TearDown() override {
        // Puts back the mode that a test may have changed, so that the next one does not inherit
        // it.
        ASSERT_EQ(0, QXA_Config_setStr("notif", "resetnonce"));
        TreeEnv::TearDown();
    }
    struct Entry {
        const char *level, *secret, *nonce;
    };
    static void leaf(const std::string &uri, const std::string &value) {
        ASSERT_EQ(0, TMAN_addNode("", uri.c_str(), nullptr, "chr", value.data(),
                                  static_cast<uint32_t>(value.size()), 1))
            << uri;
    }
    static void account(const std::string &uri, const char *id, std::initializer_list<Entry> e) {
        leaf(uri + "/ServerID", id);
        // The tree puts a new child first: entries are added last to first, so that e0 is the
        // first child.
        for (size_t i = e.size(); i-- > 0;) {
            // i runs from size - 1 down to 0, and the name carries i, so for account one e1 is
            // added before e0 and still holds the server credentials.
            const Entry &x = e.begin()[i];
            const std::string entry = uri + "/AppAuth/e" + std::to_string(i);
            leaf(entry + "/AAuthLevel", x.level);
            leaf(entry + "/AAuthSecret", x.secret);
            leaf(entry + "/AAuthData", x.nonce);
        }
    }
    // The server nonce of account one, as raw bytes.
    static std::string storedNonce() {
        uint8_t *v = nullptr;
        uint32_t n = 0;
        EXPECT_EQ(0, SESS_UTIL_readEntryLeaf("./DMAcc/one", "AppAuth/e1", "AAuthData", &v, &n));
        // Built with the length because the default nonce consists of zero bytes and would read as
        // empty text. The buffer belongs to the caller and is released with QXA_PL_free.
        std::string s(reinterpret_cast<char *>(v), n);
        QXA_PL_free(v);
        return s;
    }
    static uint16_t parse(const std::string &bytes, TDM_TrgInfo *record) {
        return TRG_parseNotification(reinterpret_cast<const uint8_t *>(bytes.data()),
                                     static_cast<uint32_t>(bytes.size()), record);
    }
};

TEST_F(Notification, HeaderFieldsAndRecord) {
    const std::string bytes = package("srv1", "pw1", "nonce1", "vendor");
    TDM_TrgInfo record = {};
    // The record arrives pointing at the package, and the test expects parsing to clear both
    // fields again.
    record.data = reinterpret_cast<const uint8_t *>(bytes.data());
    record.dataLength = static_cast<uint32_t>(bytes.size());
    ASSERT_EQ(0, parse(bytes, &record));
    EXPECT_EQ(12, record.protocolVersion);
    EXPECT_EQ(3, record.uiMode);
    EXPECT_EQ(0x1234, record.sessionId);
    EXPECT_STREQ("./DMAcc/one", record.account);
    EXPECT_EQ(6u, record.vendorDataLength);
    EXPECT_EQ(std::string("vendor"),
              std::string(reinterpret_cast<const char *>(record.vendorData), 6));
    EXPECT_EQ(nullptr, record.data);
    EXPECT_EQ(0u, record.dataLength);
}

TEST_F(Notification, LengthChecks) {
    // Without a body this package has 24 + 4 = 28 bytes. Cut to 24 it has no identifier at all;
    // cut by one it has 27, while its length byte still announces 4.
    const std::string good = package("srv1", "pw1", "nonce1");
    struct Case {
        const char *what;
        std::string bytes;
        uint16_t result;
    } cases[] = {
        {"24 bytes", good.substr(0, 24), kQxaBadNotification},
        {"identifier cut", good.substr(0, good.size() - 1), kQxaBadNotification},
        {"25 bytes, N=1, unknown id", package("Z", "", ""), kQxaNodeMissing},
        {"body of 65535 bytes", package("srv1", "pw1", "nonce1", std::string(65535, 'b')), 0},
        {"body of 65536 bytes", package("srv1", "pw1", "nonce1", std::string(65536, 'b')),
         kQxaBadNotification},
        {"identity planted in another account", package("srv9", "", ""), kQxaNodeMissing},
    };
    for (const Case &c : cases) {
        TDM_TrgInfo record = {};
        EXPECT_EQ(c.result, parse(c.bytes, &record)) << c.what;
        // A refused package must leave the header fields of the record unset.
        if (c.result != 0) {
            EXPECT_EQ(0, record.protocolVersion) << c.what;
        }
    }
}

TEST_F(Notification, DigestUnderEveryMode) {
    struct Case {
        const char *mode;
        const char *id;
        std::string password, nonce;
        bool tamper;
        uint16_t result;
        std::string storedNonce;  // the account's server nonce afterwards
    } cases[] = {
        {"strict", "srv1", "pw1", "nonce1", false, 0, "nonce1"},
        {"strict", "srv1", "pw1", kDefaultNonce, false, 0x6201, "nonce1"},
        {"strict", "srv1", "wrong", "nonce1", false, 0x6201, "nonce1"},
        {"strict", "srv1", "pw1", "nonce1", true, 0x6201, "nonce1"},
        {"reverify", "srv1", "pw1", kDefaultNonce, false, 0, "nonce1"},
        {"reverify", "srv1", "pw1", "other", false, 0x6201, "nonce1"},
        {"resetnonce", "srv1", "pw1", kDefaultNonce, false, 0, kDefaultNonce},
        {"resetnonce", "srv1", "pw1", "other", false, 0x6201, "nonce1"},
        {"disabled", "srv1", "wrong", "other", true, 0, "nonce1"},
        // No server credentials: anyone could sign with empty ones, so it is refused.
        {"strict", "srv2", "", "", false, 0x6201, ""},
        {"resetnonce", "srv2", "", kDefaultNonce, false, 0x6201, ""},
        {"disabled", "srv2", "", "", false, 0, ""},
        // Only the first two entries count, and the level must match exactly.
        {"strict", "srv3", "pw3", "n3", false, 0x6201, ""},
        {"strict", "srv4", "pw4", "n4", false, 0x6201, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.id + " " + c.password);
        // Each case needs the original nonce, since an accepted package in resetnonce mode
        // overwrites it.
        populate();
        ASSERT_EQ(0, QXA_Config_setStr("notif", c.mode));
        std::string bytes = package(c.id, c.password, c.nonce, "body");
        // Done after signing, so the digest no longer fits: the last byte of "body" turns from 'y'
        // (0x79) into 'x' (0x78).
        if (c.tamper) bytes.back() ^= 1;
        TDM_TrgInfo record = {};
        EXPECT_EQ(c.result, parse(bytes, &record));
        // storedNonce() reads account one, so the expected nonce of the other accounts is left
        // empty and not compared.
        if (std::string(c.id) == "srv1") {
            EXPECT_EQ(c.storedNonce, storedNonce());
        }
    }
}

TEST_F(Notification, SetAccountNonce) {
    const std::string bytes = "\x01\x02";
    // The level picks the entry to write: in account one that is e1, the entry storedNonce()
    // reads. Account two has a client entry alone, so the same call finds nothing there.
    EXPECT_EQ(0, SESS_UTIL_setAccountNonce("SRVCRED", "./DMAcc/one", bytes.data(), 2));
    EXPECT_EQ(bytes, storedNonce());
    EXPECT_EQ(kQxaNodeMissing, SESS_UTIL_setAccountNonce("SRVCRED", "./DMAcc/two", "x", 1));
    // An account path that long names no account, so it has no entry to write.
    EXPECT_EQ(kQxaNodeMissing,
              SESS_UTIL_setAccountNonce("SRVCRED", std::string(250, 'a').c_str(), "x", 1));
}

}  // namespace
