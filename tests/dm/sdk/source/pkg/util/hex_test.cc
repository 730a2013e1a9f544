// Hex encoding and decoding: digit case, refused input (odd length, non-hex digits, nulls), and
// decoding that stops at the first bad digit without reading past it.
#include "dm/sdk/source/pkg/util/hex.h"
#include "tests/dm/support/engine_codes.h"

using namespace tavi::test::dm::codes;

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

TEST(Hex, EncodesUpperCaseMostSignificantNibbleFirst) {
    const uint8_t bytes[] = {0x0A, 0xFF, 0x00, 0x5c};
    char out[9];
    std::memset(out, '#', sizeof out);
    ASSERT_EQ(0, QXA_UTL_hexEncode(bytes, out, 4));
    EXPECT_EQ("0AFF005C", std::string(out, 8));
    EXPECT_EQ('#', out[8]);  // no terminator is written
    EXPECT_STREQ("0123456789ABCDEF", CONST_hexDigits);
    EXPECT_EQ(0, QXA_UTL_hexEncode(bytes, out, 0));
}

TEST(Hex, DecodesEitherCase) {
    for (const char *text : {"0aff", "0AFF", "0aFf"}) {
        uint8_t out[2] = {};
        ASSERT_EQ(0, QXA_UTL_hexDecode(text, out, 4)) << text;
        EXPECT_EQ(0x0A, out[0]);
        EXPECT_EQ(0xFF, out[1]);
    }
    uint8_t all[256];
    char text[512];
    for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
    QXA_UTL_hexEncode(all, text, 256);
    uint8_t back[256] = {};
    ASSERT_EQ(0, QXA_UTL_hexDecode(text, back, 512));
    EXPECT_EQ(0, std::memcmp(all, back, 256));
}

TEST(Hex, RefusesMalformedInput) {
    struct {
        const char *text;
        uint32_t count;
        size_t bytesWritten;  // bytes before the bad digit are already written
    } const cases[] = {
        {"0af", 3, 0},                                   // odd count
        {"0aff", 1, 0},                                  // odd count of a longer text
        {"0g", 2, 0},                                    // not a hex digit
        {"g0", 2, 0},   {"0A1x", 4, 1}, {"0A 1", 4, 1},  // blank
        {"0x1F", 4, 0},                                  // no prefix is accepted
        {"-1", 2, 0},
    };
    for (const auto &c : cases) {
        uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        EXPECT_EQ(kQxaBadArgument, QXA_UTL_hexDecode(c.text, out, c.count)) << c.text;
        for (size_t i = c.bytesWritten; i < 4; ++i) EXPECT_EQ(0xEE, out[i]) << c.text;
    }
}

TEST(Hex, StopsAtATerminatorInsideTheCount) {
    // A caller that overstates the count must not make the decoder read past the text's end.
    std::unique_ptr<char[]> text(new char[3]);
    std::memcpy(text.get(), "ab", 3);
    uint8_t out[8];
    EXPECT_EQ(kQxaBadArgument, QXA_UTL_hexDecode(text.get(), out, 8));
    EXPECT_EQ(0xAB, out[0]);
}

TEST(Hex, NullArguments) {
    uint8_t byte = 1;
    char text[2];
    EXPECT_EQ(kQxaBadArgument, QXA_UTL_hexEncode(nullptr, text, 1));
    EXPECT_EQ(kQxaBadArgument, QXA_UTL_hexEncode(&byte, nullptr, 1));
    EXPECT_EQ(kQxaBadArgument, QXA_UTL_hexDecode(nullptr, &byte, 2));
    EXPECT_EQ(kQxaBadArgument, QXA_UTL_hexDecode("01", nullptr, 2));
}

}  // namespace
