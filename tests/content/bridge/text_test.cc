// Content text conversion through the current instance's player and Java side (here a C++
// converter that doubles every byte), in place and into new arrays, also through the byte
// stream's string reads; path normalisation and the player's path helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "content/base/pz_file.h"
#include "content/bridge/pze_text.h"
#include "content/player/pz_player.h"
#include "tests/content/support/andr_func_stub.h"
#include "tests/content/support/content_writer.h"

namespace {

// "Converts" by doubling every byte, so that the result is longer than the text.
class Doubler : public tavi::test::content::AndrFuncStub {
  public:
    // Counts the converted bytes without the terminator, so a buffer needs one more than this.
    int getSizeSJIStoUTF8(const char *text) override { return 2 * static_cast<int>(strlen(text)); }
    // The result is built aside before anything is written, so `out` may be the same buffer as
    // `text`. If it doesn't fit with its terminator, 0 is returned and `out` is left as it was.
    int convertSJIStoUTF8(char *out, int capacity, const char *text) override {
        std::string d;
        for (const char *p = text; *p != '\0'; ++p) d.append(2, *p);
        if (d.size() + 1 > static_cast<size_t>(capacity)) return 0;
        memcpy(out, d.c_str(), d.size() + 1);
        return 1;
    }
};

// ConvertStrCode takes no instance and works on the thread's current one, so the fixture installs
// its own, joined to a player and the doubling converter.
class TextTest : public ::testing::Test {
  protected:
    void SetUp() override {
        player_.codePage = kPzCodePageUtf8;
        instance_.player = &player_;
        instance_.callbacks = &java_;
        SetThreadGlobals(&instance_);
    }
    // The thread's pointer would otherwise outlive the fixture's instance.
    void TearDown() override { SetThreadGlobals(nullptr); }

    Doubler java_;
    PZE_INSTANCE instance_{};
    // Constructed with the instance's address, so it's declared after it. SetUp makes the link
    // back.
    CPlayer player_{&instance_, 0, nullptr, nullptr, nullptr};
};

TEST_F(TextTest, ConversionFollowsThePlayersEncoding) {
    struct Case {
        const char *what;
        uint8_t contentEncoding, stringEncoding;
        int32_t codePage;
        bool useContent;
        const char *result;
    };
    // The useContent flag picks which of the two encodings decides, and the other is ignored: in
    // the third row the content is UTF-8, but the strings' 0 still gets the text doubled. Code
    // page 0 switches conversion off.
    const Case cases[] = {
        {"SJIS strings", 0, 0, kPzCodePageUtf8, false, "aabb"},
        {"UTF-8 strings", 0, kPzEncodingUtf8, kPzCodePageUtf8, false, "ab"},
        {"UTF-8 content, strings asked", kPzEncodingUtf8, 0, kPzCodePageUtf8, false, "aabb"},
        {"UTF-8 content asked", kPzEncodingUtf8, 0, kPzCodePageUtf8, true, "ab"},
        {"code page 0", 0, 0, 0, false, "ab"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        player_.contentEncoding = c.contentEncoding;
        player_.stringEncoding = c.stringEncoding;
        player_.codePage = c.codePage;
        // Fresh for each case because the conversion overwrites it. The longest result, "aabb",
        // needs 5 of the 8 bytes.
        char buf[8] = "ab";
        EXPECT_EQ(ConvertStrCode(buf, sizeof buf, true, false, c.useContent), buf);
        EXPECT_STREQ(buf, c.result);
    }
    SetThreadGlobals(nullptr);
    char buf[8] = "ab";
    EXPECT_EQ(ConvertStrCode(buf, sizeof buf, true, false, false), buf);  // no instance
    EXPECT_STREQ(buf, "ab");
}

TEST_F(TextTest, InPlaceResultsThatDoNotFitAreRefused) {
    char fits[5] = "ab";
    EXPECT_EQ(ConvertStrCode(fits, sizeof fits, true, false, false), fits);
    EXPECT_STREQ(fits, "aabb");
    // "aabb" needs 5 bytes with its terminator, one more than there is. The refusal empties the
    // buffer instead of leaving the unconverted text.
    char tight[4] = "ab";
    EXPECT_EQ(ConvertStrCode(tight, sizeof tight, true, false, false), nullptr);
    EXPECT_STREQ(tight, "");

    char *old = new char[3];
    memcpy(old, "xy", 3);
    // The size 3 describes the old array only. The result needs 5 bytes and comes in a new array
    // that the caller must delete, while `old` must not be touched again.
    char *fresh = ConvertStrCode(old, 3, false, true, false);  // old freed, new returned
    ASSERT_NE(fresh, nullptr);
    EXPECT_STREQ(fresh, "xxyy");
    delete[] fresh;
}

TEST_F(TextTest, StreamStringsAreConvertedWithinTheirBuffers) {
    tavi::test::content::ByteWriter w;
    // One string for each way of reading, then a number that shows where the stream stands
    // afterwards.
    w.text("abc").text("abc").text("abc").i32(9);
    CPZFile s;
    s.FMInit(w.bytes().data(), static_cast<long>(w.size()));
    char big[16];
    EXPECT_EQ(s.FMReadStr(big, sizeof big, false), big);
    EXPECT_STREQ(big, "aabbcc");
    char small[5];  // "abc" fits, its conversion does not
    EXPECT_EQ(s.FMReadStr(small, sizeof small, false), nullptr);
    EXPECT_STREQ(small, "");
    // A null buffer with the last argument true makes the stream allocate the result, which the
    // caller frees with delete[].
    char *allocated = s.FMReadStr(nullptr, 0, true);
    ASSERT_NE(allocated, nullptr);
    EXPECT_STREQ(allocated, "aabbcc");
    delete[] allocated;
    // Reading 9 proves that the refused string was consumed whole as well, so a failed conversion
    // doesn't put later reads out of step.
    EXPECT_EQ(s.FMReadInt(), 9);
}

TEST(PathTest, NormalizePath) {
    struct Case {
        const char *path;
        const char *base;
        const char *out;
    };
    // Backslashes turn into slashes, and the base goes only before relative names. A trailing ".*"
    // is cut off, but a lone "*" is kept.
    const Case cases[] = {
        {"sub\\a.wav", "/p/", "/p/sub/a.wav"},
        {"/abs/a.wav", "/p/", "/abs/a.wav"},
        {"\\abs\\a.wav", "/p/", "/abs/a.wav"},
        {"C:x.wav", "/p/", "C:x.wav"},
        {"music.*", "/p/", "/p/music"},
        {".*", "", ""},
        {"*", "/p/", "/p/*"},
    };
    char out[kPzeNormalPathSize];
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_TRUE(NormalizePath(c.path, c.base, out));
        EXPECT_STREQ(out, c.out);
    }
    // 1000 + 30 characters exceed the output buffer, so the call fails and leaves an empty string
    // rather than a cut path.
    std::string base(1000, 'b');
    EXPECT_FALSE(NormalizePath(std::string(30, 'n').c_str(), base.c_str(), out));
    EXPECT_STREQ(out, "");

    // This overload takes its base from the project directory of the instance's player.
    PZE_INSTANCE instance{};
    EXPECT_TRUE(NormalizePath(&instance, "a", out));  // no player: no base
    EXPECT_STREQ(out, "a");
    CPlayer player(&instance, 0, nullptr, nullptr, nullptr);
    snprintf(player.projectDirectory, sizeof player.projectDirectory, "/content/");
    instance.player = &player;
    EXPECT_TRUE(NormalizePath(&instance, "a", out));
    EXPECT_STREQ(out, "/content/a");
}

TEST(PathTest, RelativeNamesAndJoining) {
    EXPECT_TRUE(IsRelocName("a/b"));
    EXPECT_TRUE(IsRelocName(""));
    EXPECT_FALSE(IsRelocName("/a"));
    EXPECT_FALSE(IsRelocName("\\a"));
    EXPECT_FALSE(IsRelocName("C:x"));
    char out[8];
    // 3 + 4 characters and the terminator fill the 8 bytes exactly.
    EXPECT_TRUE(PZStrCat(out, sizeof out, "/p/", "b.pz"));
    EXPECT_STREQ(out, "/p/b.pz");
    EXPECT_FALSE(PZStrCat(out, sizeof out, "/p/", "bb.pz"));  // 8 bytes and the terminator
    EXPECT_STREQ(out, "");
}

}  // namespace
