// The HMAC digest of the lock-and-wipe engine release against OpenSSL's MD5 and Base64: the mac of
// the "x-syncml-hmac" header is B64(MD5(B64(MD5(user ":" password)) ":" nonce ":" B64(MD5(body)))),
// for plain, empty, binary and long inputs, and the header the session sends carries exactly it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dm/sdk/source/engine/tdm/sess/sess_auth.h"
#include "dm/sdk/source/engine/tdm/sess/sess_hmac.h"
#include "dm/sdk/source/platform/qxa_pl.h"
#include "tests/dm/eraseagent/law_crypto.h"

namespace {

const tavi::test::law::Crypto &crypto() { return tavi::test::law::Crypto::instance(); }

// Runs the engine's digest and copies the mac into a string before freeing it, as the caller owns
// the buffer. A missing mac comes back as "<null>", so a comparison fails visibly, and the
// engine's return code goes out through result.
std::string engineMac(const std::string &user, const std::string &password,
                      const std::string &nonce, const std::string &body, uint16_t *result) {
    char *mac = nullptr;
    uint32_t length = 0;
    *result = createHMACDigest(
        user.data(), static_cast<uint32_t>(user.size()), password.data(),
        static_cast<uint32_t>(password.size()), reinterpret_cast<const uint8_t *>(nonce.data()),
        static_cast<uint32_t>(nonce.size()), reinterpret_cast<const uint8_t *>(body.data()),
        static_cast<uint32_t>(body.size()), &mac, &length);
    std::string s = mac != nullptr ? std::string(mac, length) : "<null>";
    if (mac != nullptr) {
        // The reported length must not count the terminating zero.
        EXPECT_EQ(std::strlen(mac), length);
    }
    QXA_PL_free(mac);
    return s;
}

TEST(LawHmac, MacMatchesTheIndependentComputation) {
    // The explicit length is needed because the text starts with a zero byte: four binary bytes, a
    // blank and "nonce" make 10.
    const std::string binaryNonce("\x00\x01\xff\x80 nonce", 10);
    // 70000 is above 65535, so a length cut to 16 bits would change the mac.
    const std::string longBody(70000, 'b');
    struct Case {
        const char *what;
        std::string user, password, nonce, body;
    } cases[] = {
        {"plain", "client-user", "client-secret", "Y2ktKE00LG2qnyPn", "<SyncML>...</SyncML>"},
        {"empty parts", "", "", "", ""},
        {"binary nonce and body", "u", "p:w", binaryNonce, std::string("\x00\x02\x6a\x00", 4)},
        {"long body", "user", "pass", "n", longBody},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Starts non-zero so that the 0 checked below has to come from the engine.
        uint16_t result = 0xFFFF;
        const std::string mac = engineMac(c.user, c.password, c.nonce, c.body, &result);
        ASSERT_EQ(result, 0);
        EXPECT_EQ(mac, crypto().hmac(c.user, c.password, c.nonce, c.body));
    }
}

TEST(LawHmac, HeaderCarriesTheMacAndTheUserName) {
    uint16_t result = 0xFFFF;
    const std::string body = "<SyncML><SyncHdr/></SyncML>";
    std::string mac = engineMac("client-user", "client-secret", "nonce-1", body, &result);
    ASSERT_EQ(result, 0);
    SESS_HMAC record{};
    // The record only points at these strings, so they must outlive the call that builds the
    // header.
    std::string algorithm = "MD5";
    std::string user = "client-user";
    record.algorithm = algorithm.data();
    record.username = user.data();
    record.mac = mac.data();
    char *header = SESS_HMAC_getHeader(&record);
    ASSERT_NE(header, nullptr);
    // The user name is quoted in the header, while the algorithm and the mac are not.
    EXPECT_EQ(std::string(header),
              "algorithm=MD5, username=\"client-user\", mac=" +
                  crypto().hmac("client-user", "client-secret", "nonce-1", body));
    QXA_PL_free(header);
}

TEST(LawHmac, RefusesMissingOutputAndNullInputWithALength) {
    // A non-null dummy that must never be read or freed: finding null afterwards proves that the
    // refusing call cleared the output.
    char *mac = reinterpret_cast<char *>(1);
    EXPECT_NE(createHMACDigest("u", 1, "p", 1, nullptr, 3, nullptr, 0, &mac, nullptr), 0);
    EXPECT_EQ(mac, nullptr);
    // Here the inputs are consistent, null with length 0, but there is nowhere to store the mac.
    EXPECT_NE(createHMACDigest("u", 1, "p", 1, nullptr, 0, nullptr, 0, nullptr, nullptr), 0);
}

}  // namespace
