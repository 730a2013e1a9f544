// Secrets stay out of logs and freed memory: a whole authentication flow both ways (client Basic,
// MD5 and HMAC credentials, the header text, the server's Cred and HMAC checks, a challenge with a
// fresh server nonce, both nonces stored) runs at the verbose level with every debug area on, and
// the log is searched for each secret, credential, nonce and MAC, raw, in hex and in Base64. The
// same flow runs over a heap whose release function fails the test when a released block still
// holds one of them.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "dm/sdk/source/engine/core/qxa_core.h"
#include "dm/sdk/source/engine/tdm/sess/sess_auth.h"
#include "dm/sdk/source/engine/tdm/sess/sess_hmac.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "tests/dm/sdk/source/engine/tdm/sess/sess_auth_fixture.h"
#include "tests/support/log_capture.h"

namespace {

// The needles the release check looks for while it is armed.
std::vector<std::string> *g_needles = nullptr;
std::vector<std::string> *g_hits = nullptr;

}  // namespace

// Every engine release goes through QXA_PL_free; defining it here interposes the engine's own.
extern "C" __attribute__((visibility("default"))) void QXA_PL_free(void *block) {
    if (block != nullptr && g_needles != nullptr) {
        const std::string_view bytes(static_cast<const char *>(block), malloc_usable_size(block));
        for (const std::string &needle : *g_needles) {
            if (!needle.empty() && bytes.find(needle) != std::string_view::npos) {
                g_hits->push_back(tavi::test::auth::hex(needle));
            }
        }
    }
    free(block);
}

namespace {

using namespace tavi::test::auth;

const std::string kClientBody = "<SyncML>client message</SyncML>";
const std::string kServerBody = "<SyncML>server message</SyncML>";

class Secrets : public AuthEnv {
  protected:
    // The flow; returns every value that must not leak (what it computed included).
    std::vector<std::string> flow() {
        std::vector<std::string> values = {kClientSecret, kServerSecret};
        char *text = nullptr;
        // The client's credentials of each kind.
        EXPECT_EQ(0, SESS_createBasicDigest(session_, &text));
        values.push_back(take(text));
        EXPECT_EQ(0, SESS_getClientNonce(session_));
        EXPECT_EQ(0, SESS_createMD5Digest(session_, session_->clientNonce,
                                          session_->clientNonceLength, &text));
        const std::string md5 = take(text);
        values.push_back(md5);
        SmlCred *cred = nullptr;
        EXPECT_EQ(0, SESS_prepareUserCred(&cred, "syncml:auth-md5", "b64", md5.c_str()));
        SESS_freeCred(cred);
        const std::string &body = kClientBody;
        char *user = nullptr;
        EXPECT_EQ(
            0, SESS_createHMACDigest(session_, session_->clientNonce, session_->clientNonceLength,
                                     reinterpret_cast<const uint8_t *>(body.data()),
                                     static_cast<uint32_t>(body.size()), &text, &user));
        SESS_HMAC out{nullptr, user, text};
        char *header = SESS_HMAC_getHeader(&out);
        values.push_back(text);
        take(header);
        SESS_HMAC_destroy(&out);

        // The server's Basic and MD5 Cred, right and wrong.
        const std::string basic = basicCred(kServerName, kServerSecret);
        const std::string serverMd5 = md5Cred(kServerName, kServerSecret, kServerNonce);
        values.push_back(basic);
        values.push_back(serverMd5);
        receiveCred(basic, "syncml:auth-basic");
        EXPECT_EQ(0, SESS_checkCredentials(session_, SESS_AUTH_BASIC));
        receiveCred(serverMd5 + "x", "syncml:auth-md5");
        EXPECT_EQ(0, SESS_checkCredentials(session_, SESS_AUTH_MD5));
        receiveCred(serverMd5, "syncml:auth-md5");
        EXPECT_EQ(0, SESS_checkCredentials(session_, SESS_AUTH_MD5));
        EXPECT_EQ(4, session_->serverAuthState);

        // The server's HMAC header, right, wrong and with another algorithm.
        const std::string &reply = kServerBody;
        const std::string mac = hmacCred(kServerName, kServerSecret, kServerNonce, reply);
        values.push_back(mac);
        const std::string serverHeader =
            "algorithm=MD5, username=\"" + kServerName + "\", mac=" + mac;
        session_->serverAuthMax = 3;
        for (const char *algorithm : {"MD5", "SHA1"}) {
            SESS_HMAC in{};
            EXPECT_EQ(0, SESS_HMAC_createFromHeader(serverHeader.c_str(), &in));
            SESS_checkHMACCredentials(session_, in.username, in.mac, algorithm,
                                      reinterpret_cast<const uint8_t *>(reply.data()),
                                      static_cast<uint32_t>(reply.size()));
            SESS_HMAC_destroy(&in);
        }
        SESS_checkHMACCredentials(session_, kServerName.c_str(), "wrong", "MD5",
                                  reinterpret_cast<const uint8_t *>(reply.data()),
                                  static_cast<uint32_t>(reply.size()));

        // The client's challenge and the fresh nonce stored; a server challenge stored.
        session_->serverAuthMin = 2;
        SmlChal *chal = nullptr;
        EXPECT_EQ(0, SESS_prepareChallenge(session_, &chal));
        SESS_freeChal(chal);
        values.emplace_back(reinterpret_cast<char *>(session_->serverNonce), 16);
        EXPECT_EQ(0, SESS_updateServerNonce(session_));
        const std::string next = "next-client-nonce-5521";
        values.push_back(next);
        receiveChallenge(next);
        EXPECT_EQ(0, SESS_getClientNonce(session_));
        session_->serverAuthState = 5;
        EXPECT_EQ(0, SESS_updateClientNonce(session_));
        return values;
    }
};

TEST_F(Secrets, NoneReachesTheLog) {
    ASSERT_EQ(0, QXA_UTL_Logger_setDefaultLevel(QXA_LOG_LEVEL_VERBOSE));
    auto *flags = static_cast<uint32_t *>(QXA_CORE_TDMContext_getDebugData());
    if (flags != nullptr) *flags = 0xFFFFFFFFu;
    tavi::test::LogCapture log;
    std::vector<std::string> values = flow();
    values.push_back(kClientNonce);
    values.push_back(kServerNonce);
    const std::string text = log.dump();
    // The flow did log its steps, so the search has something to search.
    EXPECT_NE(std::string::npos, text.find("SESS_checkHMACCredentials"));
    for (const std::string &v : values) {
        std::string upper = hex(v);
        for (char &c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        for (const std::string &form : {v, hex(v), upper, b64(v)}) {
            EXPECT_EQ(std::string::npos, text.find(form)) << hex(v) << "\n" << text;
        }
    }
    if (flags != nullptr) *flags = 0;
}

TEST_F(Secrets, ReleasedBlocksHoldNone) {
    // The account's nonces that the flow replaces are the tree's own values, released by the
    // tree; every other value the flow handles must be gone from memory it releases.
    std::vector<std::string> needles = {
        kClientSecret,
        kServerSecret,
        basicCred(kClientName, kClientSecret),
        md5Cred(kClientName, kClientSecret, kClientNonce),
        basicCred(kServerName, kServerSecret),
        md5Cred(kServerName, kServerSecret, kServerNonce),
        b64(md5(kClientName + ":" + kClientSecret)),
        b64(md5(kServerName + ":" + kServerSecret)),
        kClientName + ":" + kClientSecret,
        kServerName + ":" + kServerSecret,
        hmacCred(kClientName, kClientSecret, kClientNonce, kClientBody),
        hmacCred(kServerName, kServerSecret, kServerNonce, kServerBody),
        "next-client-nonce-5521"};
    std::vector<std::string> hits;
    g_hits = &hits;
    g_needles = &needles;
    // The check sees the engine's own releases: a data record released without wiping is caught.
    auto *data = static_cast<SESS_Data *>(QXA_PL_malloc(sizeof(SESS_Data)));
    data->length = static_cast<uint32_t>(kClientSecret.size());
    data->data = static_cast<uint8_t *>(QXA_PL_malloc(kClientSecret.size()));
    std::memcpy(data->data, kClientSecret.data(), kClientSecret.size());
    freeData(data);
    ASSERT_EQ(1u, hits.size());
    hits.clear();
    const std::vector<std::string> values = flow();
    // The session's cache and nonces go at the session's end.
    SESS_UTIL_clearSessionSecrets(session_);
    g_needles = nullptr;
    g_hits = nullptr;
    EXPECT_TRUE(hits.empty()) << hits.size() << " released blocks held a secret, first "
                              << (hits.empty() ? "" : hits.front());
    (void)values;
}

}  // namespace
