// Base64 codec: RFC 4648 vectors both ways, whitespace and padding rules of the decoder, buffer
// limits, in-place decoding, and malformed input that must be refused without over-reading.
#include "dm/sdk/source/engine/tdm/tdm_base64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dm/sdk/source/engine/core/qxa_api.h"
#include "dm/sdk/source/platform/qxa_pl.h"
#include "tests/support/log_capture.h"
#include "tests/dm/support/engine_codes.h"

using namespace tavi::test::dm::codes;

namespace {

struct DecodeResult {
    uint16_t result;
    uint32_t length;
    std::string bytes;
};

// Decodes from an exactly sized heap copy (no terminator), so that ASan catches any read past
// the given length.
DecodeResult decode(const std::string &text, uint32_t bufferSize = 256) {
    std::unique_ptr<char[]> input(new char[text.size() == 0 ? 1 : text.size()]);
    std::memcpy(input.get(), text.data(), text.size());
    std::vector<uint8_t> buffer(bufferSize == 0 ? 1 : bufferSize, 0xEE);
    uint32_t length = 12345;
    const uint16_t result = TDM_b64Decode(input.get(), static_cast<uint32_t>(text.size()),
                                          buffer.data(), &length, bufferSize);
    return {result, length,
            std::string(reinterpret_cast<char *>(buffer.data()), result == 0 ? length : 0)};
}

std::string encode(const std::string &bytes) {
    char *text = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(0, TDM_b64Encode(reinterpret_cast<const uint8_t *>(bytes.data()),
                               static_cast<uint32_t>(bytes.size()), &text, &length));
    if (text == nullptr) return "<null>";
    EXPECT_EQ(std::strlen(text), length);  // NUL-terminated at the reported length
    std::string out(text, length);
    QXA_PL_free(text);
    return out;
}

// RFC 4648, section 10.
const struct {
    const char *bytes;
    const char *text;
} kRfc4648[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
};

TEST(Base64, EncodesRfc4648Vectors) {
    for (const auto &v : kRfc4648) EXPECT_EQ(v.text, encode(v.bytes)) << v.bytes;
}

TEST(Base64, DecodesRfc4648Vectors) {
    for (const auto &v : kRfc4648) {
        const DecodeResult r = decode(v.text);
        EXPECT_EQ(0, r.result) << v.text;
        EXPECT_EQ(v.bytes, r.bytes) << v.text;
    }
}

TEST(Base64, RoundTripsEveryByteValueAndLength) {
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    for (size_t n = 0; n <= all.size(); n += 1 + n / 8) {
        const std::string bytes = all.substr(all.size() - n);
        const std::string text = encode(bytes);
        EXPECT_EQ((n + 2) / 3 * 4, text.size());
        EXPECT_EQ(std::string::npos, text.find_first_of("\r\n"));
        const DecodeResult r = decode(text, static_cast<uint32_t>(n));
        ASSERT_EQ(0, r.result) << n;
        EXPECT_EQ(bytes, r.bytes);
    }
}

TEST(Base64, WhitespaceIsSkippedOnlyInFrontOfACharacter) {
    struct {
        const char *text;
        uint16_t result;
        const char *bytes;
    } const cases[] = {
        {"Zm9v", 0, "foo"},
        {"Zm 9v", 0, "foo"},
        {"\r\nZm9v", 0, "foo"},
        {" \tZ\rm\n9 v", 0, "foo"},
        {"Zm9v\r\nYmFy", 0, "foobar"},
        {"Zm9v\n", kQxaBadArgument, ""},  // whitespace after the last quartet
        {"Zm9v ", kQxaBadArgument, ""},
        {" ", kQxaBadArgument, ""},
    };
    for (const auto &c : cases) {
        const DecodeResult r = decode(c.text);
        EXPECT_EQ(c.result, r.result) << '"' << c.text << '"';
        if (c.result == 0) {
            EXPECT_EQ(c.bytes, r.bytes) << c.text;
        } else {
            EXPECT_EQ(0u, r.length) << c.text;
        }
    }
}

TEST(Base64, PaddingRules) {
    struct {
        const char *text;
        uint16_t result;
        const char *bytes;
    } const cases[] = {
        {"Zm8=", 0, "fo"},
        {"Zg==", 0, "f"},
        {"Zg==Zm9v", 0, "ffoo"},  // a padded quartet may be followed by more
        {"Zm8=Zg==", 0, "fof"},
        {"Zh==", 0, "f"},  // unused low bits of the last character are ignored
        {"Zm9=", 0, "fo"},
        {"Zg=A", kQxaBadArgument, ""},  // padding in the third position only
        {"Z===", kQxaBadArgument, ""},  // three padding characters
        {"====", kQxaBadArgument, ""},
        {"=Zm9", kQxaBadArgument, ""},
        {"Z=m9", kQxaBadArgument, ""},
    };
    for (const auto &c : cases) {
        const DecodeResult r = decode(c.text);
        EXPECT_EQ(c.result, r.result) << c.text;
        if (c.result == 0) {
            EXPECT_EQ(std::string(c.bytes), r.bytes) << c.text;
        }
    }
}

TEST(Base64, MalformedInputIsRefused) {
    const std::string cases[] = {
        "Zm9",                    // not a whole quartet
        "Z",                      // one character
        "Zm9vY",                  // a quartet and a stray character
        "Zm9vYmF",                // a quartet and three characters
        "Zm-v",                   // '-' is below '/' but not in the standard alphabet
        "Zm_v",                   // URL-safe alphabet is not accepted
        "Zm9v!AAA",               // below '+'
        std::string("Zm\0v", 4),  // NUL inside the given length
        "Zm9\x80",                // bit 7 set
        "Zm9\xff",
        "Zm:v",  // between the digits and '='
        "Zm{v",  // above 'z'
        "Zm@v",
    };
    for (const std::string &text : cases) {
        const DecodeResult r = decode(text);
        EXPECT_EQ(kQxaBadArgument, r.result) << text;
        EXPECT_EQ(0u, r.length) << text;
    }
}

TEST(Base64, BufferLimits) {
    // Exactly enough room.
    EXPECT_EQ(0, decode("Zm9vYmFy", 6).result);
    // A quartet with one padding character yields 2 bytes: a 1-byte buffer is too small.
    DecodeResult r = decode("Zm8=", 1);
    EXPECT_EQ(kQxaBufferTooSmall, r.result);
    EXPECT_EQ(0u, r.length);
    // The second quartet does not fit; nothing of it is written, the first stays.
    std::vector<uint8_t> buffer(5, 0xEE);
    uint32_t length = 99;
    EXPECT_EQ(kQxaBufferTooSmall, TDM_b64Decode("Zm9vYmFy", 8, buffer.data(), &length, 5));
    EXPECT_EQ(0u, length);
    EXPECT_EQ(std::string("foo\xEE\xEE"), std::string(buffer.begin(), buffer.end()));
    // An empty buffer takes an empty text.
    EXPECT_EQ(0, decode("", 0).result);
    EXPECT_EQ(kQxaBufferTooSmall, decode("Zg==", 0).result);
}

TEST(Base64, DecodesInPlace) {
    // The tree file reader decodes binary values into the text's own storage.
    char text[] = "Zm9vYmFyIGJhego=";
    uint32_t length = 0;
    ASSERT_EQ(0, TDM_b64Decode(text, 16, reinterpret_cast<uint8_t *>(text), &length, 16));
    EXPECT_EQ(std::string("foobar baz\n"), std::string(text, length));
}

TEST(Base64, NullArgumentsAndLimits) {
    uint8_t buffer[4];
    uint32_t length = 7;
    EXPECT_EQ(kQxaBadArgument, TDM_b64Decode(nullptr, 4, buffer, &length, sizeof buffer));
    EXPECT_EQ(0u, length);
    EXPECT_EQ(kQxaBadArgument, TDM_b64Decode("Zm9v", 4, nullptr, &length, sizeof buffer));
    EXPECT_EQ(kQxaBadArgument, TDM_b64Decode("Zm9v", 4, buffer, nullptr, sizeof buffer));

    char *text = nullptr;
    uint32_t textLength = 0;
    EXPECT_EQ(kQxaBadArgument, TDM_b64Encode(nullptr, 3, &text, &textLength));
    EXPECT_EQ(kQxaBadArgument, TDM_b64Encode(buffer, 3, nullptr, &textLength));
    EXPECT_EQ(kQxaBadArgument, TDM_b64Encode(buffer, 3, &text, nullptr));
    // An input whose encoding would not fit in 32 bits is refused before anything is read.
    EXPECT_EQ(kQxaBufferTooSmall,
              TDM_b64Encode(buffer, TDM_B64_MAX_ENCODE_LENGTH + 1, &text, &textLength));
    EXPECT_EQ(nullptr, text);
    // An empty input gives an empty, terminated text.
    ASSERT_EQ(0, TDM_b64Encode(nullptr, 0, &text, &textLength));
    ASSERT_NE(nullptr, text);
    EXPECT_EQ('\0', text[0]);
    EXPECT_EQ(0u, textLength);
    QXA_PL_free(text);
}

TEST(Base64, DebugLinesFollowTheDebugFlag) {
    // The engine core's debug record: its first word is the debug-flag word that decides whether
    // the codec writes its debug lines.
    ASSERT_EQ(0, QXA_create(nullptr));
    uint32_t &debugFlags = *static_cast<uint32_t *>(QXA_CORE_TDMContext_getDebugData());
    tavi::test::LogCapture capture;
    debugFlags = 0;
    EXPECT_EQ(kQxaBadArgument, decode("Zm9").result);
    EXPECT_EQ(kQxaBadArgument, decode("Zm!v").result);
    EXPECT_TRUE(capture.lines().empty()) << capture.dump();

    debugFlags = 0x1;
    EXPECT_EQ(kQxaBadArgument, decode("Zm9").result);
    EXPECT_TRUE(capture.contains("premature end of b64 data")) << capture.dump();
    EXPECT_EQ(kQxaBadArgument, decode("Zm!v").result);
    EXPECT_TRUE(capture.contains("invalid b64 character")) << capture.dump();
    EXPECT_EQ(kQxaBufferTooSmall, decode("Zm9v", 2).result);
    EXPECT_TRUE(capture.contains("decoded b64 too large to fit buffer")) << capture.dump();
    // Every debug line is preceded by the source position of the codec.
    EXPECT_TRUE(capture.contains("tdm_base64.cc.")) << capture.dump();
    QXA_destroy();
    EXPECT_EQ(nullptr, QXA_CORE_TDMContext_getDebugData());
}

}  // namespace
