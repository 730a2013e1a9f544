// Shared pieces of the session-authentication tests: a tree with a DM 1.2 account (AppAuth
// entries) and a DM 1.1.2 account (flat leaves), a session context whose session data points at
// one of them, and the credential formulas computed independently with OpenSSL.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>

#include "dm/sdk/source/engine/tdm/sess/sess_auth.h"
#include "dm/sdk/source/engine/tdm/sess/sess_context.h"
#include "dm/sdk/source/engine/tdm/sess/sess_utils.h"
#include "dm/sdk/source/platform/qxa_pl.h"
#include "tests/dm/sdk/source/engine/tdm/tree/tree_fixture.h"
#include "tests/support/text_codec.h"

namespace tavi::test::auth {

// Distinctive values, so that a search of logs or freed memory cannot hit by chance.
inline const std::string kClientName = "client-Name-4417";
inline const std::string kClientSecret = "client-Secret-9052";
inline const std::string kClientNonce = std::string("cN\x01\x02\x00\xfe-7733", 10);
inline const std::string kServerName = "server-Name-2281";
inline const std::string kServerSecret = "server-Secret-6630";
inline const std::string kServerNonce = std::string("sN\x05\x06\xff-1928", 9);

// The tree-file form of a value: binary bytes are written as Base64 by the tree file.
inline std::string leaf(const std::string &name, const std::string &value) {
    return "<leaf><name>" + name + "</name><get/><replace/><value>" + value + "</value></leaf>";
}

inline std::string md5(const std::string &bytes) {
    unsigned char digest[16];
    unsigned int length = 0;
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
    EVP_DigestUpdate(ctx, bytes.data(), bytes.size());
    EVP_DigestFinal_ex(ctx, digest, &length);
    EVP_MD_CTX_free(ctx);
    return std::string(reinterpret_cast<char *>(digest), length);
}

inline std::string b64(const std::string &bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                                  reinterpret_cast<const unsigned char *>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

using tavi::test::hex;

inline std::string basicCred(const std::string &name, const std::string &secret) {
    return b64(name + ":" + secret);
}
inline std::string md5Cred(const std::string &name, const std::string &secret,
                           const std::string &nonce) {
    return b64(md5(b64(md5(name + ":" + secret)) + ":" + nonce));
}
inline std::string hmacCred(const std::string &name, const std::string &secret,
                            const std::string &nonce, const std::string &body) {
    return b64(md5(b64(md5(name + ":" + secret)) + ":" + nonce + ":" + b64(md5(body))));
}

// ./DMAcc/srv in the DM 1.2 layout and ./DMAcc/old in the DM 1.1.2 layout, with the same values.
inline std::string accountTree() {
    return "<tdmtree><version>1.02</version>\n"
           "<node><name>.</name><add/><get/><replace/><acl>Add=*&amp;Get=*&amp;Replace=*</acl>"
           "<node><name>DMAcc</name><add/><get/><replace/>"
           "<node><name>srv</name><add/><get/><replace/>" +
           leaf("Name", "Display") + leaf("ServerID", "srvid") +
           "<node><name>AppAuth</name><add/><get/><replace/>"
           "<node><name>c</name><add/><get/><replace/>" +
           leaf("AAuthLevel", "CLCRED") + leaf("AAuthName", kClientName) +
           leaf("AAuthSecret", kClientSecret) + leaf("AAuthType", "DIGEST") +
           leaf("AAuthData", "") +
           "</node>"
           "<node><name>s</name><add/><get/><replace/>" +
           leaf("AAuthLevel", "SRVCRED") + leaf("AAuthName", kServerName) +
           leaf("AAuthSecret", kServerSecret) + leaf("AAuthData", "") +
           "</node></node></node>"
           "<node><name>old</name><add/><get/><replace/>" +
           leaf("UserName", kClientName) + leaf("ClientPW", kClientSecret) +
           leaf("ClientNonce", "") + leaf("ServerId", kServerName) +
           leaf("ServerPW", kServerSecret) + leaf("ServerNonce", "") + leaf("Name", "Old") +
           "</node></node></node>\n</tdmtree>\n";
}

// A tree environment with a session context on one of the two accounts.
class AuthEnv : public tavi::test::tree::TreeEnv {
  protected:
    void SetUp() override {
        TreeEnv::SetUp();
        load(accountTree());
        ASSERT_EQ(0, SESS_Context_create());
        session_ = SESS_Context_getSessionData();
        useAccount(false);
        // The nonces are binary: written through the tree manager, not the tree file.
        setNonces(kClientNonce, kServerNonce);
    }
    void TearDown() override {
        SESS_UTIL_clearSessionSecrets(session_);
        session_->accountName = nullptr;
        SESS_Context_destroy();
        TreeEnv::TearDown();
    }
    // Points the session at the DM 1.1.2 account (protocol "DM/1.1") or the DM 1.2 one.
    void useAccount(bool dm112) {
        SESS_UTIL_clearSessionSecrets(session_);
        session_->accountName = dm112 ? account112_ : account12_;
        SmlPcdata *proto = SESS_Context_getProtoPcdata();
        proto->content = const_cast<char *>(dm112 ? "DM/1.1" : "DM/1.2");
        proto->length = 6;
        dm112_ = dm112;
    }
    std::string clientNonceUri() const {
        return dm112_ ? "./DMAcc/old/ClientNonce" : "./DMAcc/srv/AppAuth/c/AAuthData";
    }
    std::string serverNonceUri() const {
        return dm112_ ? "./DMAcc/old/ServerNonce" : "./DMAcc/srv/AppAuth/s/AAuthData";
    }
    void setNonces(const std::string &client, const std::string &server) {
        for (bool dm112 : {false, true}) {
            const char *c = dm112 ? "./DMAcc/old/ClientNonce" : "./DMAcc/srv/AppAuth/c/AAuthData";
            const char *s = dm112 ? "./DMAcc/old/ServerNonce" : "./DMAcc/srv/AppAuth/s/AAuthData";
            ASSERT_EQ(
                0, TMAN_setValueOnly("", c, client.data(), static_cast<uint32_t>(client.size())));
            ASSERT_EQ(
                0, TMAN_setValueOnly("", s, server.data(), static_cast<uint32_t>(server.size())));
        }
    }
    // The raw bytes of a leaf.
    static std::string raw(const std::string &uri) {
        char *v = nullptr;
        uint32_t length = 0;
        if (fetchTreeValue(uri.c_str(), &v, &length) != 0) return "<missing>";
        std::string s(v, length);
        QXA_PL_free(v);
        return s;
    }
    // Takes a text the code under test made, freeing it zeroed.
    static std::string take(char *text) {
        std::string s = text != nullptr ? std::string(text) : std::string();
        if (text != nullptr) QXA_PL_wipeFree(text, std::strlen(text));
        return s;
    }
    // Hands the server's Cred data to the session, as the header intake does.
    void receiveCred(const std::string &data, const char *type) {
        auto *d = static_cast<SESS_Data *>(QXA_PL_malloc(sizeof(SESS_Data)));
        d->length = static_cast<uint32_t>(data.size());
        d->data = static_cast<uint8_t *>(QXA_PL_malloc(data.size() + 1));
        std::memcpy(d->data, data.data(), data.size());
        session_->serverCredData = d;
        auto *m = static_cast<SESS_Meta *>(QXA_PL_malloc(sizeof(SESS_Meta)));
        std::memset(m, 0, sizeof *m);
        m->type = static_cast<char *>(QXA_PL_malloc(std::strlen(type) + 1));
        std::memcpy(m->type, type, std::strlen(type) + 1);
        session_->serverCredMeta = m;
    }
    // Hands a server challenge with the NextNonce (Base64 of the bytes) to the session.
    void receiveChallenge(const std::string &nonce) {
        if (session_->chalMeta != nullptr) {
            QXA_PL_wipeFree(session_->chalMeta->nextNonce,
                            std::strlen(session_->chalMeta->nextNonce));
            session_->chalMeta->nextNonce = nullptr;
            freeMeta(session_->chalMeta);
        }
        auto *m = static_cast<SESS_Meta *>(QXA_PL_malloc(sizeof(SESS_Meta)));
        std::memset(m, 0, sizeof *m);
        const std::string text = b64(nonce);
        m->nextNonce = static_cast<char *>(QXA_PL_malloc(text.size() + 1));
        std::memcpy(m->nextNonce, text.c_str(), text.size() + 1);
        session_->chalMeta = m;
    }
    std::string heldClientNonce() const {
        return std::string(reinterpret_cast<const char *>(session_->clientNonce),
                           session_->clientNonceLength);
    }

    SESS_SessionData *session_ = nullptr;
    bool dm112_ = false;
    char account12_[12] = "./DMAcc/srv";
    char account112_[12] = "./DMAcc/old";
};

}  // namespace tavi::test::auth
