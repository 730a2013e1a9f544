// Session authentication both ways on DM 1.2 and DM 1.1.2 accounts: type names, the client's
// Basic, MD5 and HMAC credentials, the check of the server's Cred and HMAC header, the client's
// challenge with its fresh server nonce, the two nonces' way into the tree, and the session's
// credential cache. Every expected credential is computed here with OpenSSL.
#include "dm/sdk/source/engine/tdm/sess/sess_auth.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <set>

#include "dm/sdk/source/engine/core/config.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/engine/tdm/sess/sess_hmac.h"
#include "tests/dm/sdk/source/engine/tdm/sess/sess_auth_fixture.h"
#include "tests/dm/support/server_message.h"
#include "tests/support/log_capture.h"
#include "tests/dm/support/engine_codes.h"

using namespace tavi::test::dm::codes;

namespace {

// The sequential-nonce key is hidden from the configuration setters (only a build for test servers
// turns it on), so this program answers it itself while a test asks for it.
bool g_sequentialNonces = false;

}  // namespace

// Takes the place of the engine's function for the whole program through symbol interposition.
// Only the one key is answered here, and only while the flag is on; other names, null included, go
// on to the engine's own function.
extern "C" __attribute__((visibility("default"))) uint32_t QXA_Config_getIBool(const char *name) {
    if (g_sequentialNonces && name != nullptr && std::strcmp(name, "isUseSequentialNonces") == 0) {
        return 1;
    }
    using Get = uint32_t (*)(const char *);
    // RTLD_NEXT finds the definition that follows this one in the load order. A direct call by
    // name would come back to this function and recurse without end. The static keeps the result,
    // so the lookup happens once.
    static Get real = reinterpret_cast<Get>(dlsym(RTLD_NEXT, "QXA_Config_getIBool"));
    return real(name);
}

namespace {

using namespace tavi::test::auth;

// Runs each TEST_P twice, with the parameter false for the DM 1.2 account and true for the DM
// 1.1.2 one. Tests read GetParam() where the two layouts keep a value under different nodes.
class Auth : public AuthEnv, public ::testing::WithParamInterface<bool> {
  protected:
    // The base fixture has to set up the session first; the account is then chosen on top of it.
    void SetUp() override {
        AuthEnv::SetUp();
        useAccount(GetParam());
    }
};

INSTANTIATE_TEST_SUITE_P(Layouts, Auth, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &p) {
                             // Googletest accepts only letters, digits and underscores in a
                             // parameter name, so the versions are written without dots.
                             return p.param ? "Dm112" : "Dm12";
                         });

using tavi::test::tree::TreeEnv;
// Not parameterized, because its test switches between the two accounts itself.
class AuthTypes : public AuthEnv {};

TEST_F(AuthTypes, SyncMLNamesAndAccountForms) {
    // The value -1 means that SESS_getAuthType does not know the name. SESS_getTreeAuthType has no
    // such answer: text it does not know, the empty string included, gives 3. Both compare case:
    // "BASIC" is 1 in the tree column but "basic" falls through to 3, as does "syncml:auth-mac".
    // The name syncml:auth-none counts as type 1 on DM 1.2 and is unknown on DM 1.1.2.
    const struct {
        const char *text;
        int32_t dm12;
        int32_t dm112;
        int32_t tree;
    } cases[] = {
        {"syncml:auth-none", 1, -1, 0},
        {"syncml:auth-basic", 1, 1, 1},
        {"syncml:auth-md5", 2, 2, 2},
        {"syncml:auth-MAC", 3, 3, 3},
        {"BASIC", -1, -1, 1},
        {"DIGEST", -1, -1, 2},
        {"HMAC", -1, -1, 3},
        {"NONE", -1, -1, 0},
        {"auth-none", -1, -1, 0},
        {"auth-basic", -1, -1, 1},
        {"auth-md5", -1, -1, 2},
        {"auth-MAC", -1, -1, 3},
        {"basic", -1, -1, 3},
        {"syncml:auth-mac", -1, -1, 3},
        {"", -1, -1, 3},
    };
    for (const auto &c : cases) {
        // SESS_getAuthType takes no session argument and answers for the account in use, so each
        // name is asked once under either account.
        useAccount(false);
        EXPECT_EQ(c.dm12, SESS_getAuthType(c.text)) << c.text;
        useAccount(true);
        EXPECT_EQ(c.dm112, SESS_getAuthType(c.text)) << c.text;
        EXPECT_EQ(c.tree, SESS_getTreeAuthType(c.text)) << c.text;
    }
    EXPECT_EQ(-1, SESS_getAuthType(nullptr));
    // The operation table's slot 7 is this function.
    EXPECT_EQ(&SESS_getAuthType, SESS_Context_getVTable()->getAuthType);
}

TEST_P(Auth, ClientCredentialsMatchTheFormulas) {
    char *text = nullptr;
    ASSERT_EQ(0, SESS_createBasicDigest(session_, &text));
    EXPECT_EQ(basicCred(kClientName, kClientSecret), take(text));

    // The nonce is passed as bytes with a length, not as a C string, since a nonce may hold zero
    // bytes.
    ASSERT_EQ(0,
              SESS_createMD5Digest(session_, reinterpret_cast<const uint8_t *>(kClientNonce.data()),
                                   static_cast<uint32_t>(kClientNonce.size()), &text));
    EXPECT_EQ(md5Cred(kClientName, kClientSecret, kClientNonce), take(text));

    // An encoded message as the client sends one.
    const tavi::test::dm::Bytes encoded =
        tavi::test::dm::fiftyCommandBytes(tavi::test::dm::Form::ToolkitWbxml, false);
    // An empty message would still give matching MACs and hide an error in how the body is hashed.
    ASSERT_FALSE(encoded.empty());
    // WBXML is binary and can contain zero bytes, so the body is built from the range and later
    // passed with its size.
    const std::string body(encoded.begin(), encoded.end());
    char *user = nullptr;
    ASSERT_EQ(
        0, SESS_createHMACDigest(session_, reinterpret_cast<const uint8_t *>(kClientNonce.data()),
                                 static_cast<uint32_t>(kClientNonce.size()),
                                 reinterpret_cast<const uint8_t *>(body.data()),
                                 static_cast<uint32_t>(body.size()), &text, &user));
    const std::string mac = take(text);
    EXPECT_EQ(hmacCred(kClientName, kClientSecret, kClientNonce, body), mac);
    EXPECT_EQ(kClientName, take(user));

    // The header text carries both.
    SESS_HMAC record{nullptr, const_cast<char *>(kClientName.c_str()),
                     const_cast<char *>(mac.c_str())};
    // The record only borrows the two strings, so it is not destroyed. Its algorithm is null, and
    // the expected text shows that the writer then puts MD5.
    char *header = SESS_HMAC_getHeader(&record);
    EXPECT_EQ("algorithm=MD5, username=\"" + kClientName + "\", mac=" + mac, take(header));
}

// A missing secret has to stop both functions with the tree's own error and null outputs.
TEST_P(Auth, ClientCredentialsFailWithoutAccountValues) {
    char *text = reinterpret_cast<char *>(1);
    const char *secretUri =
        GetParam() ? "./DMAcc/old/ClientPW" : "./DMAcc/srv/AppAuth/c/AAuthSecret";
    // Only the secret is removed. The name can still be read, so the failure shows that a
    // credential is not built from the name alone.
    ASSERT_EQ(0, TMAN_deleteNode("", secretUri));
    EXPECT_EQ(kQxaNodeMissing, SESS_createBasicDigest(session_, &text));
    EXPECT_EQ(nullptr, text);
    char *user = reinterpret_cast<char *>(1);
    // Set to the dummy again because the previous call has already made it null, which would hide
    // an output left untouched.
    text = reinterpret_cast<char *>(1);
    // The empty nonce and message do not change the answer: the missing account value is what gets
    // reported.
    EXPECT_EQ(kQxaNodeMissing,
              SESS_createHMACDigest(session_, nullptr, 0, nullptr, 0, &text, &user));
    EXPECT_EQ(nullptr, text);
    EXPECT_EQ(nullptr, user);
    EXPECT_EQ(kQxaNoContext, SESS_createBasicDigest(nullptr, &text));
}

TEST_P(Auth, ServerCredAcceptedOnlyWhenExact) {
    // A rejected Cred is not an error of the call: the result is 0 in each row, and only
    // serverAuthState tells the outcome, 5 for Basic, 4 for MD5 and 0 for no match. The near
    // misses are one character too many, one too few, the client's own credentials and the wrong
    // nonce. The last row shows that the HMAC type is not accepted through a Cred, even one that
    // would be right for MD5.
    const struct {
        int32_t type;
        std::string cred;
        int32_t state;
    } cases[] = {
        {SESS_AUTH_BASIC, basicCred(kServerName, kServerSecret), 5},
        {SESS_AUTH_BASIC, basicCred(kServerName, kServerSecret) + "A", 0},
        {SESS_AUTH_BASIC, basicCred(kServerName, kServerSecret).substr(1), 0},
        {SESS_AUTH_BASIC, basicCred(kClientName, kClientSecret), 0},
        {SESS_AUTH_MD5, md5Cred(kServerName, kServerSecret, kServerNonce), 4},
        {SESS_AUTH_MD5, md5Cred(kServerName, kServerSecret, kServerNonce) + "=", 0},
        {SESS_AUTH_MD5, md5Cred(kServerName, kServerSecret, kClientNonce), 0},
        {SESS_AUTH_HMAC, md5Cred(kServerName, kServerSecret, kServerNonce), 0},
    };
    for (const auto &c : cases) {
        // An accepted row leaves 4 or 5 behind, so the state is cleared before the next Cred is
        // judged.
        session_->serverAuthState = 0;
        // The Meta says Basic in the MD5 rows too. It is the type passed to SESS_checkCredentials
        // that selects the comparison.
        receiveCred(c.cred, "syncml:auth-basic");
        EXPECT_EQ(0, SESS_checkCredentials(session_, c.type)) << c.cred;
        EXPECT_EQ(c.state, session_->serverAuthState) << c.type << " " << c.cred;
        // The received Cred is released in every case.
        EXPECT_EQ(nullptr, session_->serverCredData);
        EXPECT_EQ(nullptr, session_->serverCredMeta);
    }
}

TEST_P(Auth, ServerHmacHeader) {
    const std::string body = "<SyncML><SyncHdr/><SyncBody/></SyncML>";
    const std::string good = hmacCred(kServerName, kServerSecret, kServerNonce, body);
    const std::string quoted = "\"" + kServerName + "\"";
    const auto *bytes = reinterpret_cast<const uint8_t *>(body.data());
    const auto size = static_cast<uint32_t>(body.size());
    // The state before the call decides how a mismatch is answered. In state 0 a wrong MAC or name
    // gives 0 and leaves the state, so that a challenge can follow; in state 1, after a challenge,
    // the same mismatch gives kQxaHttpAuth. An algorithm other than MD5, compared with case, is
    // refused even in state 0. A match moves states 0 and 1 to 2 but does not lower 3. The name is
    // accepted with or without its quotes.
    const struct {
        const char *what;
        int32_t stateBefore;
        std::string user;
        std::string mac;
        const char *algorithm;
        uint16_t result;
        int32_t stateAfter;
    } cases[] = {
        {"accepted", 0, quoted, good, "MD5", 0, 2},
        {"accepted after challenge", 1, quoted, good, "MD5", 0, 2},
        {"no algorithm is MD5", 0, quoted, good, nullptr, 0, 2},
        {"unquoted name", 0, kServerName, good, "MD5", 0, 2},
        {"later state kept", 3, quoted, good, "MD5", 0, 3},
        {"wrong MAC answered by a challenge", 0, quoted, good.substr(1), "MD5", 0, 0},
        {"wrong MAC after challenge", 1, quoted, good + "x", "MD5", kQxaHttpAuth, 1},
        {"lower-case algorithm", 0, quoted, good, "md5", kQxaHttpAuth, 0},
        {"other server's name", 0, "\"someone-else\"", good, "MD5", 0, 0},
        {"other server's name after challenge", 1, "\"someone-else\"", good, "MD5", kQxaHttpAuth,
         1},
        {"client's name", 0, "\"" + kClientName + "\"", good, "MD5", 0, 0},
    };
    for (const auto &c : cases) {
        session_->serverAuthState = c.stateBefore;
        // Starts at 0 so that the 3 expected afterwards must come from the call. The minimum rises
        // to 3 in each row, including the rejected ones.
        session_->serverAuthMin = 0;
        session_->serverAuthMax = 3;
        EXPECT_EQ(c.result, SESS_checkHMACCredentials(session_, c.user.c_str(), c.mac.c_str(),
                                                      c.algorithm, bytes, size))
            << c.what;
        EXPECT_EQ(c.stateAfter, session_->serverAuthState) << c.what;
        EXPECT_EQ(3, session_->serverAuthMin) << c.what;
    }
}

// Covers the two ways the MAC comparison is skipped: the level is not allowed, or the header is
// absent.
TEST_P(Auth, ServerHmacHeaderMissing) {
    // HMAC not allowed: nothing is checked.
    session_->serverAuthMax = 2;
    session_->serverAuthState = 1;
    // A bad MAC would give kQxaHttpAuth in state 1 if it were compared; the result 0 shows that
    // the maximum of 2 ended the call first.
    EXPECT_EQ(0, SESS_checkHMACCredentials(session_, "\"x\"", "bad", "MD5", nullptr, 0));
    EXPECT_EQ(1, session_->serverAuthState);
    // HMAC required and the message carries none.
    session_->serverAuthMax = 3;
    session_->serverAuthMin = 3;
    // The state is still 1 from above, so a missing header after a challenge is final. With the
    // state back at 0 the same call returns 0 and leaves room for a challenge.
    EXPECT_EQ(kQxaHttpAuth,
              SESS_checkHMACCredentials(session_, nullptr, nullptr, nullptr, nullptr, 0));
    session_->serverAuthState = 0;
    EXPECT_EQ(0, SESS_checkHMACCredentials(session_, nullptr, nullptr, nullptr, nullptr, 0));
}

// Joins the parser and the check: what SESS_HMAC_createFromHeader extracts is passed on without
// any change.
TEST_P(Auth, HmacHeaderRoundTripFromAServerMessage) {
    // The header as a server would send it, parsed and checked.
    const std::string body(3000, 'b');
    const std::string mac = hmacCred(kServerName, kServerSecret, kServerNonce, body);
    const std::string header = "algorithm=MD5, username=\"" + kServerName + "\", mac=" + mac;
    SESS_HMAC record{};
    ASSERT_EQ(0, SESS_HMAC_createFromHeader(header.c_str(), &record));
    // HMAC has to be allowed first, otherwise the check returns 0 without accepting and the state
    // would not become 2.
    session_->serverAuthMax = 3;
    EXPECT_EQ(0, SESS_checkHMACCredentials(session_, record.username, record.mac, record.algorithm,
                                           reinterpret_cast<const uint8_t *>(body.data()),
                                           static_cast<uint32_t>(body.size())));
    EXPECT_EQ(2, session_->serverAuthState);
    // Here the record owns copies made by the parser, unlike the records other tests fill with
    // borrowed strings.
    SESS_HMAC_destroy(&record);
}

// The Base64 NextNonce of a challenge decoded.
std::string nextNonce(const SmlChal *chal, std::string *type, std::string *format) {
    const auto *m = static_cast<const SmlMetInf *>(chal->meta->content);
    *type = std::string(static_cast<char *>(m->type->content), m->type->length);
    *format = std::string(static_cast<char *>(m->format->content), m->format->length);
    if (m->nextnonce == nullptr) return "<none>";
    const std::string text(static_cast<char *>(m->nextnonce->content), m->nextnonce->length);
    // Decoded data takes three bytes for four characters, so a buffer as long as the text is large
    // enough.
    std::string out(text.size(), '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                                  reinterpret_cast<const unsigned char *>(text.data()),
                                  static_cast<int>(text.size()));
    // EVP_DecodeBlock counts the padding as decoded bytes. A 16-byte nonce is 24 characters ending
    // in "==": the call returns 18, and taking off 2 leaves the 16 real bytes. A single "=" takes
    // off 1.
    out.resize(static_cast<size_t>(n) - (text.size() >= 2 && text[text.size() - 2] == '=' ? 2
                                         : !text.empty() && text.back() == '='            ? 1
                                                                                          : 0));
    return out;
}

TEST_P(Auth, ChallengeMakesAFreshServerNonceThatTheServerThenUses) {
    // The minimum level selects the challenge type. Only the MD5 and MAC challenges carry a nonce;
    // the Basic one must leave freshServerNonce at 0, so that nothing is stored later.
    const struct {
        int32_t min;
        const char *type;
        bool nonce;
    } cases[] = {{1, "syncml:auth-basic", false},
                 {2, "syncml:auth-md5", true},
                 {3, "syncml:auth-MAC", true}};
    for (const auto &c : cases) {
        session_->serverAuthMin = c.min;
        session_->freshServerNonce = 0;
        SmlChal *chal = nullptr;
        ASSERT_EQ(0, SESS_prepareChallenge(session_, &chal));
        std::string type, format;
        const std::string fresh = nextNonce(chal, &type, &format);
        // Can be released at once, because nextNonce has copied the strings out of it.
        SESS_freeChal(chal);
        EXPECT_EQ(c.type, type);
        EXPECT_EQ("b64", format);
        if (!c.nonce) {
            EXPECT_EQ("<none>", fresh);
            EXPECT_EQ(0, session_->freshServerNonce);
            continue;
        }
        ASSERT_EQ(16u, fresh.size());
        // The new nonce is so far only in the session and the message. The tree still holds the
        // old one, which in the last row is the nonce stored by the MD5 row.
        EXPECT_NE(raw(serverNonceUri()), fresh);
        EXPECT_EQ(fresh, std::string(reinterpret_cast<char *>(session_->serverNonce), 16));
        EXPECT_EQ(1, session_->freshServerNonce);
        // Stored after the message goes out, once.
        ASSERT_EQ(0, SESS_updateServerNonce(session_));
        // Storing also clears the flag, so a further update has nothing to write.
        EXPECT_EQ(fresh, raw(serverNonceUri()));
        EXPECT_EQ(0, session_->freshServerNonce);
        // The server's next MD5 Cred built with it is accepted.
        session_->serverAuthState = 1;
        // An MD5 Cred is used after the MAC challenge as well, since both methods share the one
        // server nonce.
        receiveCred(md5Cred(kServerName, kServerSecret, fresh), "syncml:auth-md5");
        EXPECT_EQ(0, SESS_checkCredentials(session_, SESS_AUTH_MD5));
        EXPECT_EQ(4, session_->serverAuthState);
    }
}

TEST_P(Auth, FreshNoncesDiffer) {
    session_->serverAuthMin = 2;
    std::set<std::string> seen;
    // Each nonce is stored before the next is made, so the rounds follow one another as challenges
    // of successive sessions would. The set drops duplicates, and a single repeat would leave
    // fewer than eight entries.
    for (int i = 0; i < 8; i++) {
        SmlChal *chal = nullptr;
        ASSERT_EQ(0, SESS_prepareChallenge(session_, &chal));
        SESS_freeChal(chal);
        seen.insert(std::string(reinterpret_cast<char *>(session_->serverNonce), 16));
        ASSERT_EQ(0, SESS_updateServerNonce(session_));
    }
    EXPECT_EQ(8u, seen.size());
}

TEST_P(Auth, SequentialNonces) {
    // The switch is a program-wide variable and not part of the fixture, so it is turned off again
    // at the end for the tests that follow.
    g_sequentialNonces = true;
    // The first byte steps through 1 to 8: the expected values equal the low three bits of the
    // stored first byte plus 1. Stored 8 gives 0 + 1 = 1, stored 15 gives 7 + 1 = 8 and stored 3
    // gives 4. An empty value counts as 0. The one-zero-byte row needs the counted constructor,
    // since the literal "\0" would make an empty string and repeat the next row.
    const struct {
        std::string stored;
        uint8_t first;
    } cases[] = {{std::string(1, '\x08'), 1},
                 {std::string(1, '\x0f'), 8},
                 {std::string(1, '\0'), 1},
                 {"", 1},
                 {std::string(16, '\x03'), 4}};
    for (const auto &c : cases) {
        ASSERT_EQ(0, TMAN_setValueOnly("", serverNonceUri().c_str(), c.stored.data(),
                                       static_cast<uint32_t>(c.stored.size())));
        // Removes the first byte left by the previous row. Without this, a call that wrote nothing
        // could still match where two rows expect the same value.
        std::memset(session_->serverNonce, 0, 16);
        session_->serverAuthMin = 2;
        SmlChal *chal = nullptr;
        ASSERT_EQ(0, SESS_prepareChallenge(session_, &chal));
        SESS_freeChal(chal);
        EXPECT_EQ(c.first, session_->serverNonce[0]) << hex(c.stored);
        // The other fifteen bytes are zero and not taken from the stored nonce, as the row of
        // sixteen 3s shows.
        EXPECT_EQ(std::string(15, '\0'),
                  std::string(reinterpret_cast<char *>(session_->serverNonce) + 1, 15));
    }
    g_sequentialNonces = false;
}

TEST_P(Auth, SequentialNonceDiagnosis) {
    // A test server that made its MAC with the ServerID and a nonce three steps on: the rejected
    // MAC is diagnosed at debug level and nothing else changes.
    g_sequentialNonces = true;
    // The account's ServerID leaf of the layout (ServerId in DM 1.1.2).
    ASSERT_EQ(0, TMAN_setValueOnly("", GetParam() ? "./DMAcc/old/ServerId" : "./DMAcc/srv/ServerID",
                                   "srvid", 5));
    // Only the first byte changes, the one the sequence counts in; the rest stays as stored. The
    // MAC thus differs from the expected one in both name and nonce.
    std::string nonce = kServerNonce;
    nonce[0] = 3;
    const std::string body = "<SyncML/>";
    const std::string mac = hmacCred("srvid", kServerSecret, nonce, body);
    // The diagnosis is written at debug level, so the level has to be lowered before the check for
    // the log to contain it.
    ASSERT_EQ(0, QXA_UTL_Logger_setDefaultLevel(QXA_LOG_LEVEL_DEBUG));
    tavi::test::LogCapture log;
    session_->serverAuthMax = 3;
    // Recognising the step does not accept the server. The result and the state are those of an
    // ordinary first mismatch, and the stored nonce is checked to be unchanged.
    EXPECT_EQ(0, SESS_checkHMACCredentials(session_, kServerName.c_str(), mac.c_str(), "MD5",
                                           reinterpret_cast<const uint8_t *>(body.data()),
                                           static_cast<uint32_t>(body.size())));
    EXPECT_EQ(0, session_->serverAuthState);
    EXPECT_TRUE(log.contains("sequential nonce step 3 matches")) << log.dump();
    EXPECT_EQ(kServerNonce, raw(serverNonceUri()));
    g_sequentialNonces = false;
}

// The stored nonce is needed even though the challenge is to carry a new one. Its absence ends the
// call with a null challenge and no fresh nonce.
TEST_P(Auth, ChallengeWithoutStoredServerNonceFails) {
    ASSERT_EQ(0, TMAN_deleteNode("", serverNonceUri().c_str()));
    session_->serverAuthMin = 3;
    SmlChal *chal = reinterpret_cast<SmlChal *>(1);
    EXPECT_EQ(kQxaNodeMissing, SESS_prepareChallenge(session_, &chal));
    EXPECT_EQ(nullptr, chal);
    EXPECT_EQ(0, session_->freshServerNonce);
    // With the flag at 0 there is nothing to store, so this succeeds although the node is gone.
    EXPECT_EQ(0, SESS_updateServerNonce(session_));
}

// Follows one nonce from the challenge through the session into the tree. SESS_getClientNonce only
// takes it into use; SESS_updateClientNonce stores it, and only for an authenticated server.
TEST_P(Auth, ClientNonceSources) {
    // From the account when no challenge came.
    ASSERT_EQ(0, SESS_getClientNonce(session_));
    EXPECT_EQ(kClientNonce, heldClientNonce());
    // A challenge's NextNonce replaces it for the next message.
    const std::string first = std::string("chal-1\0\x80", 8);
    receiveChallenge(first);
    ASSERT_EQ(0, SESS_getClientNonce(session_));
    EXPECT_EQ(first, heldClientNonce());
    // Not stored while the server is not authenticated.
    session_->serverAuthState = 1;
    // Holding the nonce back is not a failure. The session already uses the new value while the
    // tree keeps the old one.
    ASSERT_EQ(0, SESS_updateClientNonce(session_));
    EXPECT_EQ(kClientNonce, raw(clientNonceUri()));
    // The challenge has to survive the refused update, since the later call takes the nonce from
    // it.
    ASSERT_NE(nullptr, session_->chalMeta);
    // Stored once it is, and the challenge dropped.
    session_->serverAuthState = 5;
    ASSERT_EQ(0, SESS_updateClientNonce(session_));
    EXPECT_EQ(first, raw(clientNonceUri()));
    EXPECT_EQ(nullptr, session_->chalMeta);
    ASSERT_EQ(0, SESS_updateClientNonce(session_));  // nothing to do
}

TEST_P(Auth, ClientNoncePerMessageOrHeld) {
    ASSERT_EQ(0, SESS_getClientNonce(session_));
    // State 3 stands for an accepted client, the condition under which a held nonce can stay in
    // use.
    session_->clientAuthState = 3;
    const std::string next = "chal-2";
    receiveChallenge(next);
    // Per message (the default): the latest challenge's nonce.
    ASSERT_EQ(0, SESS_getClientNonce(session_));
    EXPECT_EQ(next, heldClientNonce());
    // Held: a newer challenge does not change it while the client is accepted.
    ASSERT_EQ(0, QXA_Config_setIBool("is_client_nonce_per_message", 0));
    receiveChallenge("chal-3");
    // The result is 0 although "chal-3" is ignored: keeping the held nonce counts as success.
    ASSERT_EQ(0, SESS_getClientNonce(session_));
    EXPECT_EQ(next, heldClientNonce());
    // Before the client is accepted the held nonce is replaced all the same.
    session_->clientAuthState = 1;
    ASSERT_EQ(0, SESS_getClientNonce(session_));
    EXPECT_EQ("chal-3", heldClientNonce());
    // Puts the setting back to its default, so that later tests again take a nonce per message.
    ASSERT_EQ(0, QXA_Config_setIBool("is_client_nonce_per_message", 1));
}

TEST_P(Auth, ClientNonceMissingOrMalformed) {
    ASSERT_EQ(0, TMAN_deleteNode("", clientNonceUri().c_str()));
    // With neither an account nonce nor a challenge there is no source left, and the session must
    // hold no nonce rather than an old one.
    EXPECT_EQ(kQxaNodeMissing, SESS_getClientNonce(session_));
    EXPECT_EQ(nullptr, session_->clientNonce);
    receiveChallenge("x");
    // The Base64 text of "x" is "eA==", so the four characters replace it entirely and the
    // terminator stays. The character "!" is not in the Base64 alphabet, which makes decoding
    // fail.
    memcpy(session_->chalMeta->nextNonce, "!!!!", 4);
    EXPECT_NE(0, SESS_getClientNonce(session_));
    EXPECT_EQ(nullptr, session_->clientNonce);
}

TEST_P(Auth, PreparedCredHasTheShapeTheHeaderWriterNeeds) {
    SmlCred *cred = nullptr;
    ASSERT_EQ(0, SESS_prepareUserCred(&cred, "syncml:auth-md5", "b64", "ZGlnZXN0"));
    ASSERT_NE(nullptr, cred->meta);
    // The header writer goes by contentType and extension to find out what content points to, so
    // they are checked before the cast to SmlMetInf.
    EXPECT_EQ(static_cast<uint32_t>(SML_PCDATA_EXTENSION), cred->meta->contentType);
    EXPECT_EQ(static_cast<uint32_t>(SML_EXT_METINF), cred->meta->extension);
    const auto *m = static_cast<const SmlMetInf *>(cred->meta->content);
    EXPECT_EQ("syncml:auth-md5",
              std::string(static_cast<char *>(m->type->content), m->type->length));
    EXPECT_EQ("b64", std::string(static_cast<char *>(m->format->content), m->format->length));
    EXPECT_EQ(static_cast<uint32_t>(SML_PCDATA_OPAQUE), cred->data->contentType);
    // The text is already Base64 and must arrive as given; encoding it again would produce a
    // different string.
    EXPECT_EQ("ZGlnZXN0",
              std::string(static_cast<char *>(cred->data->content), cred->data->length));
    SESS_freeCred(cred);
    // Without a place for the result the call is refused, whatever the other arguments are.
    EXPECT_EQ(kQxaFailure, SESS_prepareUserCred(nullptr, "a", "b", "c"));
}

// The first value read from the tree is kept in the session, so a change of the account during the
// session does not alter the credentials.
TEST_P(Auth, CredentialCacheHoldsTheFirstRead) {
    char *v = nullptr;
    uint32_t length = 0;
    const int32_t dm112 = GetParam() ? 1 : 0;
    ASSERT_EQ(0, fetchInitialAccountClientAAuthName(session_, "UserName", &v, &length, dm112));
    EXPECT_EQ(kClientName, std::string(v, length));
    // The caller owns a copy of its own. Wiping it leaves the cached value intact, as the second
    // fetch shows.
    QXA_PL_wipeFree(v, length);
    const char *nameUri = GetParam() ? "./DMAcc/old/UserName" : "./DMAcc/srv/AppAuth/c/AAuthName";
    // The tree now says "changed", so the old name returned next can only come from the cache.
    ASSERT_EQ(0, TMAN_setValueOnly("", nameUri, "changed", 7));
    ASSERT_EQ(0, fetchInitialAccountClientAAuthName(session_, "UserName", &v, &length, dm112));
    EXPECT_EQ(kClientName, std::string(v, length));
    QXA_PL_wipeFree(v, length);
    // A failed read caches nothing.
    const char *pwUri = GetParam() ? "./DMAcc/old/ServerPW" : "./DMAcc/srv/AppAuth/s/AAuthSecret";
    ASSERT_EQ(0, TMAN_deleteNode("", pwUri));
    // A failure must leave the cache pointer null. Otherwise a later call would take it for a
    // value already read.
    EXPECT_EQ(kQxaNodeMissing,
              fetchInitialAccountServerAAuthSecret(session_, "ServerPW", &v, &length, dm112));
    EXPECT_EQ(nullptr, v);
    EXPECT_EQ(nullptr, session_->cachedServerSecret);
    EXPECT_EQ(kQxaNoContext,
              fetchInitialAccountServerAAuthSecret(nullptr, "ServerPW", &v, &length, dm112));
}

// The four fetch functions share one signature, so a single loop covers them on either layout.
TEST_P(Auth, AccountFieldsOfBothLayouts) {
    using Fetch = uint16_t (*)(SESS_SessionData *, const char *, char **, uint32_t *, int32_t);
    const bool dm112 = GetParam();
    const struct {
        Fetch fetch;
        // On DM 1.1.2 the leaf is read directly below the account. On DM 1.2 the value comes from
        // the AAuthName or AAuthSecret of an AppAuth entry, and for names the leaf serves as the
        // fallback. Its spelling matters: ServerId in one layout, ServerID in the other.
        const char *leaf;
        std::string want;
    } cases[] = {
        {fetchInitialAccountClientAAuthName, "UserName", kClientName},
        {fetchInitialAccountClientAAuthSecret, "ClientPW", kClientSecret},
        {fetchInitialAccountServerAAuthName, dm112 ? "ServerId" : "ServerID", kServerName},
        {fetchInitialAccountServerAAuthSecret, "ServerPW", kServerSecret},
    };
    for (const auto &c : cases) {
        char *v = nullptr;
        uint32_t length = 0;
        ASSERT_EQ(0, c.fetch(session_, c.leaf, &v, &length, dm112 ? 1 : 0)) << c.leaf;
        EXPECT_EQ(c.want, std::string(v, length)) << c.leaf;
        QXA_PL_wipeFree(v, length);
    }
    // The nonces of the layout.
    EXPECT_EQ(kClientNonce, raw(clientNonceUri()));
    ASSERT_EQ(0, SESS_getClientNonce(session_));
    EXPECT_EQ(kClientNonce, heldClientNonce());
}

// For behaviour tied to AppAuth entries and protocol names, which is tested on the DM 1.2 account
// alone.
class AuthDm12 : public AuthEnv {};

TEST_F(AuthDm12, ServerEntryBeyondTheFirstTwo) {
    // ./DMAcc/far: two entries of other levels before the SRVCRED one, which is out of reach. A
    // new node goes in front of its siblings, so the entries are added last first.
    ASSERT_EQ(0, TMAN_addNode("", "./DMAcc/far/ServerID", "", "chr", "far-id", 6, 1));
    // Adding c, b and a in this order leaves a, b, c in the tree, so the SRVCRED entry c comes
    // third.
    for (const char *e : {"c", "b", "a"}) {
        const std::string base = std::string("./DMAcc/far/AppAuth/") + e;
        const char *level = std::strcmp(e, "c") == 0 ? "SRVCRED" : "OBEX";
        ASSERT_EQ(0, TMAN_addNode("", (base + "/AAuthLevel").c_str(), "", "chr", level,
                                  static_cast<uint32_t>(std::strlen(level)), 1));
        // Each entry has the same secret, so a search that settled for an entry of the wrong level
        // would return "hidden" and not an error.
        ASSERT_EQ(0, TMAN_addNode("", (base + "/AAuthSecret").c_str(), "", "chr", "hidden", 6, 1));
    }
    char far[] = "./DMAcc/far";
    char entry[SESS_UTIL_URI_SIZE];
    EXPECT_EQ(kQxaNodeMissing, SESS_UTIL_findAppAuthEntry(far, "SRVCRED", entry));
    // The session now points into a local array. The pointer has to be put back before the test
    // returns, or the fixture would be left with a dangling one.
    session_->accountName = far;
    char *v = nullptr;
    uint32_t length = 0;
    // The name has a fallback in the account's ServerID and is still found. The secret has none,
    // so the same unreachable entry makes the next fetch fail.
    ASSERT_EQ(0, fetchInitialAccountServerAAuthName(session_, "ServerID", &v, &length, 0));
    EXPECT_EQ("far-id", std::string(v, length));
    QXA_PL_wipeFree(v, length);
    EXPECT_EQ(kQxaNodeMissing,
              fetchInitialAccountServerAAuthSecret(session_, "ServerPW", &v, &length, 0));
    EXPECT_EQ(nullptr, v);
    // The name cached from this account is dropped before the usual account returns; otherwise it
    // would be used for that one too.
    SESS_UTIL_clearSessionSecrets(session_);
    session_->accountName = account12_;
}

TEST_F(AuthDm12, NamesFallBackWithoutAAuthName) {
    // Only the names go. The AppAuth entries stay with their secrets, so credentials can still be
    // built.
    ASSERT_EQ(0, TMAN_deleteNode("", "./DMAcc/srv/AppAuth/c/AAuthName"));
    ASSERT_EQ(0, TMAN_deleteNode("", "./DMAcc/srv/AppAuth/s/AAuthName"));
    char *v = nullptr;
    uint32_t length = 0;
    // The fallback is the leaf named in the call: UserName holds "Display" and ServerID holds
    // "srvid".
    ASSERT_EQ(0, fetchInitialAccountClientAAuthName(session_, "UserName", &v, &length, 0));
    EXPECT_EQ("Display", std::string(v, length));
    QXA_PL_wipeFree(v, length);
    ASSERT_EQ(0, fetchInitialAccountServerAAuthName(session_, "ServerID", &v, &length, 0));
    EXPECT_EQ("srvid", std::string(v, length));
    QXA_PL_wipeFree(v, length);
    // The server's Basic Cred is then built with the ServerID.
    receiveCred(basicCred("srvid", kServerSecret), "syncml:auth-basic");
    // Confirms that the check uses the same fallback as the fetch: a Cred made with "srvid" is
    // accepted.
    EXPECT_EQ(0, SESS_checkCredentials(session_, SESS_AUTH_BASIC));
    EXPECT_EQ(5, session_->serverAuthState);
}

TEST_F(AuthDm12, UnknownProtocolFails) {
    SmlPcdata *proto = SESS_Context_getProtoPcdata();
    // The account itself is untouched, so the protocol name is the only reason for the failures
    // below.
    proto->content = const_cast<char *>("DM/9.9");
    char *text = reinterpret_cast<char *>(1);
    EXPECT_EQ(kQxaFailure, SESS_createBasicDigest(session_, &text));
    EXPECT_EQ(nullptr, text);
    // The same name gives 1 under DM 1.2, so an unknown protocol is not treated as that version.
    EXPECT_EQ(-1, SESS_getAuthType("syncml:auth-none"));
}

}  // namespace
