// The server's header Cred as it arrives: a server message with a Basic or MD5 Cred, written in
// WBXML and XML, decoded through the session's intake into the session data and checked against
// the account's SRVCRED name, secret and nonce (expected values computed with OpenSSL); one byte
// more is refused. Then the client's challenge, its fresh nonce stored, and the server's next MD5
// Cred built with that nonce and decoded the same way.
#include <gtest/gtest.h>

#include <string>

#include "dm/sdk/source/engine/tdm/sess/sess_auth.h"
#include "dm/sdk/source/engine/tdm/sess/sess_context.h"
#include "dm/sdk/source/engine/tdm/sess/sess_utils.h"
#include "dm/sdk/source/platform/qxa_pl.h"
#include "tests/dm/sdk/source/engine/tdm/sess/sess_auth_fixture.h"
#include "tests/dm/support/server_message.h"
#include "tests/dm/support/session_tree.h"

namespace {

using namespace tavi::test::dm;

using tavi::test::auth::b64;
using tavi::test::auth::md5;

std::string leaf(const std::string &uri) {
    char *v = nullptr;
    uint32_t length = 0;
    if (fetchTreeValue(uri.c_str(), &v, &length) != 0) return "<missing>";
    std::string s(v, length);
    QXA_PL_free(v);
    return s;
}

class AuthIntake : public ::testing::TestWithParam<Form> {
  protected:
    void SetUp() override {
        ASSERT_EQ(0, engine_.start());
        ASSERT_EQ(0, tree_.load());
        session_ = SESS_Context_getSessionData();
        const std::string entry = findServerEntry();
        ASSERT_FALSE(entry.empty());
        name_ = leaf(entry + "/AAuthName");
        secret_ = leaf(entry + "/AAuthSecret");
        nonceUri_ = entry + "/AAuthData";
    }
    void TearDown() override {
        SESS_UTIL_clearSessionSecrets(session_);
        engine_.stop();
    }
    static std::string findServerEntry() {
        char entry[SESS_UTIL_URI_SIZE];
        if (SESS_UTIL_findAppAuthEntry(kAccountRoot, "SRVCRED", entry) != 0) return "";
        return std::string(kAccountRoot) + "/" + entry;
    }
    // Decodes a server message whose header carries the Cred.
    void receive(const std::string &type, const std::string &data) {
        ServerMessage message;
        message.header = sessionHeader();
        Meta meta;
        meta.type = type;
        meta.format = "b64";
        message.header.credMeta = meta;
        message.header.credData = data;
        ASSERT_EQ(0, decodeIntoSession(messageBytes(message, GetParam())));
        ASSERT_NE(nullptr, session_->serverCredData);
        ASSERT_NE(nullptr, session_->serverCredMeta);
    }
    // The Cred type as the header processing maps it (a Cred without a type counts as Basic).
    int32_t receivedType() const {
        const char *t = session_->serverCredMeta->type;
        return t != nullptr ? SESS_getAuthType(t) : SESS_AUTH_BASIC;
    }

    SessionEngine engine_;
    SessionTree tree_;
    SESS_SessionData *session_ = nullptr;
    std::string name_, secret_, nonceUri_;
};

INSTANTIATE_TEST_SUITE_P(Forms, AuthIntake, ::testing::ValuesIn(kAllForms),
                         [](const ::testing::TestParamInfo<Form> &p) {
                             std::string n = formName(p.param);
                             for (char &c : n) {
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return n;
                         });

TEST_P(AuthIntake, BasicAndMd5Cred) {
    const std::string nonce = leaf(nonceUri_);
    const std::string basic = b64(name_ + ":" + secret_);
    const std::string digest = b64(md5(b64(md5(name_ + ":" + secret_)) + ":" + nonce));
    const struct {
        const char *type;
        std::string data;
        int32_t state;
    } cases[] = {
        {"syncml:auth-basic", basic, 5}, {"syncml:auth-basic", basic + "A", 0},
        {"syncml:auth-md5", digest, 4},  {"syncml:auth-md5", digest + "A", 0},
        {"syncml:auth-md5", basic, 0},
    };
    for (const auto &c : cases) {
        engine_.resetSession();
        session_->serverAuthState = 0;
        receive(c.type, c.data);
        ASSERT_EQ(0, SESS_checkCredentials(session_, receivedType())) << c.data;
        EXPECT_EQ(c.state, session_->serverAuthState) << c.type << " " << c.data;
        EXPECT_EQ(nullptr, session_->serverCredData);
    }
}

TEST_P(AuthIntake, ServerUsesTheFreshNonceOfTheChallenge) {
    session_->serverAuthMin = SESS_AUTH_MD5;
    SmlChal *chal = nullptr;
    ASSERT_EQ(0, SESS_prepareChallenge(session_, &chal));
    SESS_freeChal(chal);
    ASSERT_EQ(0, SESS_updateServerNonce(session_));
    const std::string fresh(reinterpret_cast<char *>(session_->serverNonce), 16);
    EXPECT_EQ(fresh, leaf(nonceUri_));
    engine_.resetSession();
    receive("syncml:auth-md5", b64(md5(b64(md5(name_ + ":" + secret_)) + ":" + fresh)));
    session_->serverAuthState = 1;
    ASSERT_EQ(0, SESS_checkCredentials(session_, receivedType()));
    EXPECT_EQ(4, session_->serverAuthState);
}

}  // namespace
