// Configuration of the scan daemon: the descrambler, the text parser, MD5 and the path check.
#include "scan/scanbroker/config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

using namespace scanbroker;

namespace {

// Copies a parsed list into value pairs so that a whole result can be compared with one EXPECT_EQ.
// The order of the links is kept, and a null list gives an empty vector, which is how a text
// without any setting shows up.
std::vector<std::pair<std::string, std::string>> entries(const ConfigEntry *list) {
    std::vector<std::pair<std::string, std::string>> out;
    for (; list != nullptr; list = list->next) out.emplace_back(list->key, list->value);
    return out;
}

TEST(DescramblerTest, XorshiftFromTheSeedText) {
    // Four characters fill one state word, first character in the highest byte: "abcd" becomes x =
    // 0x61626364 and "mnop" becomes w. The 18-character seed has two more than the four words
    // hold, and "qr" leaves w unchanged.
    seedDescrambler("abcdefghijklmnopqr");
    EXPECT_EQ(g_scrambleState.x, 0x61626364u);
    EXPECT_EQ(g_scrambleState.w, 0x6d6e6f70u);
    EXPECT_EQ(xorshiftNext(), 0x1f6558fau);
    EXPECT_EQ(xorshiftNext(), 0x496e2159u);
    EXPECT_EQ(xorshiftNext(), 0x73651213u);

    // A short seed keeps the characters read so far; the other words stay 0.
    seedDescrambler("ab");
    EXPECT_EQ(g_scrambleState.x, 0x6162u);
    EXPECT_EQ(g_scrambleState.y, 0u);
    // With x = 0x6162 and the other words 0, the step is t = x ^ (x << 11) = 0x30b7162, and then t
    // ^ (t >> 8) = 0x3087a13.
    EXPECT_EQ(xorshiftNext(), 0x3087a13u);

    // Scrambling twice with the same seed gives the text back, also in place.
    std::string text = "exclude = /sdcard/private/\n";
    std::string buffer = text;
    auto *bytes = reinterpret_cast<unsigned char *>(buffer.data());
    // Every descramble() call advances the shared generator state, so the seed has to be set again
    // before the second pass. Without that, the second pass would use later numbers of the
    // sequence and not restore the text.
    seedDescrambler("seed");
    descramble(bytes, bytes, buffer.size());
    EXPECT_NE(buffer, text);
    seedDescrambler("seed");
    descramble(bytes, bytes, buffer.size());
    EXPECT_EQ(buffer, text);
}

TEST(ConfigParseTest, AcceptedTexts) {
    // The backslashes are doubled once more by C++. The file text /a\\b yields /a\b, a single
    // backslash before b is dropped to give /ab, and a backslash that is the very last character
    // of the text stays in the value.
    struct Case {
        const char *text;
        std::vector<std::pair<std::string, std::string>> expected;  // reverse file order
    } cases[] = {
        {"", {}},
        {"# only a comment\n\n   \t\n", {}},
        {"exclude = /a/\nexclude=/b/", {{"exclude", "/b/"}, {"exclude", "/a/"}}},
        {"exclude = '/with space/'\n", {{"exclude", "/with space/"}}},
        {"exclude = /a\\\\b\n", {{"exclude", "/a\\b"}}},
        {"exclude = /a\\b\n", {{"exclude", "/ab"}}},
        {"exclude = '/open quote\n", {{"exclude", "/open quot"}}},
        {"exclude = 'it\\'s'\n", {{"exclude", "it's"}}},
        {"exclude = /x # trailing comment\n", {{"exclude", "/x"}}},
        {"  key_2\t=\tvalue\t\n", {{"key_2", "value"}}},
        {"exclude = /tail\\", {{"exclude", "/tail\\"}}},
    };
    for (const Case &k : cases) {
        // Starts as false so that the parser itself has to report success. The flag is needed
        // because an empty or comment-only text also returns a null list, just as a refused one
        // does.
        bool ok = false;
        ConfigEntry *list = configParse(k.text, strlen(k.text), &ok);
        EXPECT_TRUE(ok) << k.text;
        EXPECT_EQ(entries(list), k.expected) << k.text;
        // Also runs with a null list for the texts without settings, so configFree() has to accept
        // null.
        configFree(list);
    }
}

TEST(ConfigParseTest, RefusedTexts) {
    const char *cases[] = {
        "exclude = /a/\r\n",     // CR is not a blank
        "exclude =\n",           // no value
        "exclude\n",             // no '='
        "= /a/\n",               // no key
        "exclude = /a b/\n",     // text after the value
        "ex-clude = /a/\n",      // '-' ends the key
        "good = 1\nbad line\n",  // one bad line fails the whole file
    };
    for (const char *text : cases) {
        // Starts as true, the opposite of the accepted cases, so a parser that forgets to set the
        // flag on failure is caught.
        bool ok = true;
        EXPECT_EQ(configParse(text, strlen(text), &ok), nullptr) << text;
        EXPECT_FALSE(ok) << text;
    }
    // A NUL inside the text ends a bare value; what follows must then be blank.
    const char withNul[] = "exclude = /a\0b\n";
    bool ok = true;
    // The explicit size is what brings the NUL into the test: sizeof minus the closing NUL is 15
    // bytes, while strlen() would stop after 12 and pass the valid text "exclude = /a".
    EXPECT_EQ(configParse(withNul, sizeof withNul - 1, &ok), nullptr);
    EXPECT_FALSE(ok);
}

TEST(Md5Test, KnownDigests) {
    // The lengths matter as much as the contents. MD5 works in blocks of 64 bytes, so the
    // 80-character and 68-character texts run into a second block, while the empty text consists
    // of padding alone.
    struct Case {
        const char *text, *digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        {"X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*",
         "44d88612fea8a8f36de82e1278abb02f"},
    };
    for (const Case &k : cases) {
        // Room for 32 hexadecimal digits and the closing NUL.
        char out[33];
        md5HexOfString(k.text, out);
        EXPECT_STREQ(out, k.digest) << k.text;
    }
}

class PathCheckTest : public ::testing::Test {
  protected:
    // Fills the process-wide exclusion list that the path check reads. If an assertion fails here,
    // the test body is skipped but TearDown() still runs, which is why list_ starts as null.
    void SetUp() override {
        const char *text = "exclude = /sdcard/private/\nexclude = /data/app/x.apk\n";
        bool ok = false;
        list_ = configParse(text, strlen(text), &ok);
        ASSERT_TRUE(ok);
        ASSERT_EQ(buildExclusionList(list_), 0);
    }
    // The exclusion list is global and would otherwise stay in force for the tests that run after
    // this one.
    void TearDown() override {
        freeExclusionList();
        configFree(list_);
    }
    ConfigEntry *list_ = nullptr;
};

TEST_F(PathCheckTest, GlobalAndRequestExclusions) {
    char digest[33];
    // A request may name a directory by the MD5 of its path instead of the path itself. The digest
    // is taken over the text including the final slash.
    md5HexOfString("/sdcard/a/", digest);
    std::string hashed = digest;
    std::string plain = "/sdcard/b/";
    // The array ends with a null pointer and points into hashed and plain, so both strings must
    // outlive the checks.
    char *request[] = {hashed.data(), plain.data(), nullptr};
    // 1 means allowed and 0 excluded. An entry ending in a slash covers that directory and
    // everything below it, but not /sdcard/private without the slash. An entry without one matches
    // the exact path, so x.apk2 stays allowed. Dot segments and double slashes are resolved before
    // the comparison.
    struct Case {
        const char *path;
        int global, withRequest;
    } cases[] = {
        {"/sdcard/private/", 0, 0},      {"/sdcard/private/x", 0, 0},
        {"/sdcard/private/d/e/f", 0, 0}, {"/sdcard/./private/x", 0, 0},
        {"/sdcard//private/x", 0, 0},    {"/sdcard/q/../private/x", 0, 0},
        {"/sdcard/privateX", 1, 1},      {"/sdcard/private", 1, 1},
        {"/data/app/x.apk", 0, 0},       {"/data/app/x.apk2", 1, 1},
        {"/sdcard/a/b.apk", 1, 0},       {"/sdcard/a/", 1, 0},
        {"/sdcard/b/c/d", 1, 0},         {"/sdcard/ab", 1, 1},
    };
    for (const Case &k : cases) {
        // A null request list leaves the global exclusions in force. A request list adds to them
        // and cannot lift them, so no row goes from 0 to 1.
        EXPECT_EQ(isPathAllowedWith(nullptr, k.path), k.global) << k.path;
        EXPECT_EQ(isPathAllowedWith(request, k.path), k.withRequest) << k.path;
    }
}

TEST(ExclusionListTest, NonAbsoluteValuesAreSkipped) {
    const char *text = "exclude = relative\nexclude = /abs/\nother = /x/\n";
    bool ok = false;
    ConfigEntry *list = configParse(text, strlen(text), &ok);
    ASSERT_TRUE(ok);
    // The relative value and the unrelated key are passed over without an error: the call still
    // returns 0 and one entry remains.
    ASSERT_EQ(buildExclusionList(list), 0);
    ASSERT_NE(g_exclusionList, nullptr);
    EXPECT_STREQ(g_exclusionList[0], "/abs/");
    EXPECT_EQ(g_exclusionList[1], nullptr);
    freeExclusionList();
    configFree(list);

    ASSERT_EQ(buildExclusionList(nullptr), 0);  // no configuration: an empty list
    ASSERT_NE(g_exclusionList, nullptr);
    EXPECT_EQ(g_exclusionList[0], nullptr);
    freeExclusionList();
}

TEST(AllowedUidsTest, SettingAndDefault) {
    std::vector<uid_t> uids;
    // Without a configuration, the user running the process and root are both among the allowed
    // ids.
    ASSERT_EQ(buildAllowedUids(nullptr, uids), 0);
    EXPECT_NE(std::find(uids.begin(), uids.end(), getuid()), uids.end());
    EXPECT_NE(std::find(uids.begin(), uids.end(), 0u), uids.end());

    const char *text = "allowed_uid = 1000,2000\nallowed_uid = 3000\n";
    bool ok = false;
    ConfigEntry *list = configParse(text, strlen(text), &ok);
    // The vector still holds the defaults from the first call. The exact comparison below shows
    // that configured ids replace them instead of being added.
    ASSERT_EQ(buildAllowedUids(list, uids), 0);
    // Sorted because the parser returns entries in reverse file order, which would make the
    // comparison depend on how the lists are joined.
    std::sort(uids.begin(), uids.end());
    EXPECT_EQ(uids, (std::vector<uid_t>{1000, 2000, 3000}));
    configFree(list);

    for (const char *bad : {"allowed_uid = x\n", "allowed_uid = 10,\n", "allowed_uid = -1\n"}) {
        list = configParse(bad, strlen(bad), &ok);
        // These texts are well-formed settings, so the parser takes them. The refusal comes from
        // reading the number: letters, an empty item after the comma and a minus sign each give
        // -1.
        ASSERT_TRUE(ok) << bad;
        EXPECT_EQ(buildAllowedUids(list, uids), -1) << bad;
        configFree(list);
    }
}

}  // namespace
