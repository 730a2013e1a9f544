// Tests of the URL service: percent-encoding and decoding, file URLs as file names, and the
// temporary response files that live as long as the service.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "content/base/pze_instance.h"
#include "content/net/rj_inet_common.h"

namespace {

// Checks the URL service's text conversions with tables of inputs and expected outputs, then the
// lifetime of its temporary files. The conversions run on a service with no instance. The
// temporary-file test needs one set for the thread, since the directory for the names comes from
// there. This helper turns a null buffer into "", so the tables don't tell null from empty.
std::string text(const CPZStr &s) { return s.get_safe_buf() != nullptr ? s.get_safe_buf() : ""; }

TEST(InetCommon, EncodesEveryByteButUrlCharacters) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"\x0A\xE3", "%0A%E3"},
        {"a-b_c.d*e", "a-b_c.d*e"},
        {"a b&c", "a%20b%26c"},
        {"1+1", "1%2B1"},  // a bare '+' would arrive as a blank
        {"", ""},
        {"~/%", "%7E%2F%25"},
    };
    CRJInetCommon url;
    for (const Case &c : cases) {
        EXPECT_EQ(c.out, text(url.UrlEncodeA(CPZStr(c.in.c_str())))) << c.in;
        EXPECT_EQ(c.in, text(url.UrlDecodeA(url.UrlEncodeA(CPZStr(c.in.c_str()))))) << c.in;
    }
    // IsUrlChar accepts '+', yet UrlEncodeA still escapes it as %2B, so the two don't agree on
    // this character.
    EXPECT_EQ(1, url.IsUrlChar('+'));
    EXPECT_EQ(1, url.IsUrlChar('Z'));
    EXPECT_EQ(0, url.IsUrlChar('~'));
    EXPECT_EQ(0, url.IsUrlChar('/'));
}

TEST(InetCommon, DecodesPercentEscapes) {
    struct Case {
        std::string in, out;
    };
    // A lone '%' at the end stays, a single digit is enough ("%4" is byte 4), and '+' is not
    // turned into a blank. In "a%zzb" the zero byte ends the text, so the "b" is lost.
    const Case cases[] = {
        {"a%20b", "a b"}, {"100%", "100%"}, {"%4", "\x04"}, {"a%zzb", "a"},  // %zz is the byte 0
        {"a+b", "a+b"},   {"%41%6a", "Aj"}, {"", ""},
    };
    CRJInetCommon url;
    for (const Case &c : cases)
        EXPECT_EQ(c.out, text(url.UrlDecodeA(CPZStr(c.in.c_str())))) << c.in;
}

TEST(InetCommon, TurnsFileUrlsIntoFileNames) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"file:///C|/dir/a%20b.txt", "C:\\dir\\a b.txt"},
        {"file://C|/x", "C:\\x"},
        {"file:///data/x", "\\data\\x"},
        {"data/x%41", "data/xA"},
        {"file://", ""},
        {"file://a", "a"},
        {"file://|", "|"},
    };
    CRJInetCommon url;
    for (const Case &c : cases)
        EXPECT_EQ(c.out, text(url.FileUrlToFileName(CPZStr(c.in.c_str())))) << c.in;
}

TEST(InetCommon, TemporaryFilesOutliveTheirUsersAndGoWithTheService) {
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char dir[] = "/tmp/inet_common_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    PZE_INSTANCE instance{};
    snprintf(instance.tempDir, sizeof instance.tempDir, "%s/", dir);
    SetThreadGlobals(&instance);
    auto *url = new CRJInetCommon;
    std::string a = text(url->CreateTempFileName());
    std::string b = text(url->CreateTempFileName());
    ASSERT_FALSE(a.empty());
    EXPECT_NE(a, b);
    // The test writes the files itself under the names it was given.
    for (const std::string &name : {a, b}) {
        FILE *f = fopen(name.c_str(), "w");
        ASSERT_NE(nullptr, f);
        fputs("body", f);
        fclose(f);
    }
    url->AddRef();  // a request object's reference
    // One reference is left, so both files must still exist.
    EXPECT_EQ(1, url->Release());
    struct stat st {};
    EXPECT_EQ(0, stat(a.c_str(), &st));
    // The last reference: the service deletes itself and its files, and url must not be used after
    // this.
    EXPECT_EQ(0, url->Release());
    EXPECT_NE(0, stat(a.c_str(), &st));
    EXPECT_NE(0, stat(b.c_str(), &st));
    SetThreadGlobals(nullptr);

    // Without an instance no name fits: "" and nothing is kept.
    CRJInetCommon bare;
    EXPECT_EQ("", text(bare.CreateTempFileName()));
    EXPECT_EQ(0, bare.TempFileCount());
    PZGUID id{};
    void *out = &id;
    EXPECT_EQ(-1, bare.QueryInterface(id, &out));
    EXPECT_EQ(nullptr, out);
    // rmdir removes only an empty directory, which this is once the service has deleted both
    // files.
    rmdir(dir);
}

}  // namespace
