// The "x-syncml-hmac" header: parsing of what servers send (quoted commas, escaped quotes, names
// in any case, names that appear inside another parameter's value, missing parameters, long
// MACs) and the text written for outgoing messages.
#include "dm/sdk/source/engine/tdm/sess/sess_hmac.h"

#include <gtest/gtest.h>

#include <string>

#include "dm/sdk/source/platform/qxa_pl.h"
#include "tests/dm/support/engine_codes.h"

using namespace tavi::test::dm::codes;

namespace {

std::string text(const char *t) { return t != nullptr ? std::string(t) : std::string("<null>"); }

TEST(SessHmac, ParsesWhatServersSend) {
    const struct {
        const char *header;
        const char *algorithm;
        const char *username;
        const char *mac;
    } cases[] = {
        {"algorithm=MD5, username=\"srv\", mac=abc==", "MD5", "\"srv\"", "abc=="},
        // Order and spacing are free; the value is copied as it stands.
        {"mac=abc==,username=srv,algorithm=MD5", "MD5", "srv", "abc=="},
        {"username=\"srv\" ,  mac=m ,algorithm=MD5 ", "MD5 ", "\"srv\" ", "m "},
        // A quoted comma does not end the value; an escaped quote does not end the stretch.
        {"username=\"a,b\", mac=m, algorithm=MD5", "MD5", "\"a,b\"", "m"},
        {"username=\"a\\\",b\", mac=m, algorithm=MD5", "MD5", "\"a\\\",b\"", "m"},
        // Names in any letter case.
        {"ALGORITHM=MD5, UserName=\"u\", MAC=xyz", "MD5", "\"u\"", "xyz"},
        // A name inside another parameter's value is not a parameter.
        {"username=\"x, mac=forged, algorithm=SHA\", mac=real, algorithm=MD5", "MD5",
         "\"x, mac=forged, algorithm=SHA\"", "real"},
        {"username=nomac=1, mac=real, algorithm=MD5", "MD5", "nomac=1", "real"},
        {"xmac=forged, mac=real, username=u, algorithm=MD5", "MD5", "u", "real"},
        // The first parameter of a name wins; empty values are values.
        {"mac=one, mac=two, username=, algorithm=MD5", "MD5", "", "one"},
    };
    for (const auto &c : cases) {
        SESS_HMAC record{};
        ASSERT_EQ(0, SESS_HMAC_createFromHeader(c.header, &record)) << c.header;
        EXPECT_EQ(text(c.algorithm), text(record.algorithm)) << c.header;
        EXPECT_EQ(text(c.username), text(record.username)) << c.header;
        EXPECT_EQ(text(c.mac), text(record.mac)) << c.header;
        SESS_HMAC_destroy(&record);
        EXPECT_EQ(nullptr, record.username);
    }
}

TEST(SessHmac, MissingParametersLeaveAnEmptyRecord) {
    const char *headers[] = {
        "username=\"srv\", mac=abc",             // no algorithm
        "algorithm=MD5, mac=abc",                // no username
        "algorithm=MD5, username=\"srv\"",       // no mac
        "algorithm=MD5, username=\"a, mac=b\"",  // the mac only inside a quoted value
        "username \"srv\", mac abc, algorithm MD5",
        "",
        "username=\"unterminated, mac=x, algorithm=MD5",
    };
    for (const char *h : headers) {
        // A record that held texts before: they are released, not kept.
        SESS_HMAC record{};
        ASSERT_EQ(0, SESS_HMAC_createFromHeader("algorithm=A, username=U, mac=M", &record));
        EXPECT_EQ(kQxaCommNonFatalFirst, SESS_HMAC_createFromHeader(h, &record)) << h;
        EXPECT_EQ(nullptr, record.algorithm) << h;
        EXPECT_EQ(nullptr, record.username) << h;
        EXPECT_EQ(nullptr, record.mac) << h;
    }
    SESS_HMAC record{};
    EXPECT_EQ(kQxaBadArgument, SESS_HMAC_createFromHeader(nullptr, &record));
    EXPECT_EQ(kQxaBadArgument, SESS_HMAC_createFromHeader("mac=x", nullptr));
    SESS_HMAC_destroy(nullptr);
}

TEST(SessHmac, WritesTheHeaderText) {
    SESS_HMAC record{nullptr, const_cast<char *>("dev"), const_cast<char *>("xyz")};
    char *h = SESS_HMAC_getHeader(&record);
    EXPECT_EQ("algorithm=MD5, username=\"dev\", mac=xyz", text(h));
    QXA_PL_free(h);
    record.algorithm = const_cast<char *>("SHA1");
    h = SESS_HMAC_getHeader(&record);
    EXPECT_EQ("algorithm=SHA1, username=\"dev\", mac=xyz", text(h));
    QXA_PL_free(h);
    EXPECT_EQ(nullptr, SESS_HMAC_getHeader(nullptr));
    SESS_HMAC noUser{nullptr, nullptr, const_cast<char *>("x")};
    EXPECT_EQ(nullptr, SESS_HMAC_getHeader(&noUser));
    SESS_HMAC noMac{nullptr, const_cast<char *>("u"), nullptr};
    EXPECT_EQ(nullptr, SESS_HMAC_getHeader(&noMac));
}

TEST(SessHmac, MacsOfSeveralKilobytes) {
    for (size_t size : {470u, 480u, 499u, 500u, 4096u, 9000u}) {
        std::string mac(size, 'M');
        for (size_t i = 0; i < size; i += 7) mac[i] = static_cast<char>('a' + i % 26);
        SESS_HMAC out{nullptr, const_cast<char *>("dev"), mac.data()};
        char *h = SESS_HMAC_getHeader(&out);
        const std::string header = text(h);
        QXA_PL_free(h);
        EXPECT_EQ("algorithm=MD5, username=\"dev\", mac=" + mac, header) << size;
        SESS_HMAC in{};
        ASSERT_EQ(0, SESS_HMAC_createFromHeader(header.c_str(), &in)) << size;
        EXPECT_EQ(mac, text(in.mac));
        EXPECT_EQ("\"dev\"", text(in.username));
        SESS_HMAC_destroy(&in);
    }
}

}  // namespace
