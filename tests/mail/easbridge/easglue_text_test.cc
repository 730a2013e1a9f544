// Tests of the bridge's decoding of engine texts, which arrive in modified UTF-8 or in UTF-8:
// both forms of the same characters give the same UTF-16, and malformed bytes give U+FFFD one
// byte at a time without reading past the text.
#include <gtest/gtest.h>

#include <string>

#include "mail/easbridge/easglue.h"

namespace {

TEST(EasText, BothFormsAndMalformedBytes) {
    struct Case {
        const char *label;
        std::string bytes;
        std::u16string expected;
    } cases[] = {
        {"ascii", "abc", u"abc"},
        {"two bytes", "\xC3\xA9", u"\u00E9"},
        {"three bytes", "\xE2\x82\xAC", u"\u20AC"},
        {"four bytes", "\xF0\x9F\x98\x80", u"\U0001F600"},
        {"encoded surrogates", "\xED\xA0\xBD\xED\xB8\x80", u"\U0001F600"},
        {"modified U+0000",
         std::string("a\xC0\x80"
                     "b"),
         std::u16string(u"a\0b", 3)},
        {"highest", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        {"above the highest", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"overlong two", "\xC1\xBF", u"\uFFFD\uFFFD"},
        {"overlong three", "\xE0\x80\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"overlong four", "\xF0\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"lone continuation", "\x80z", u"\uFFFDz"},
        {"cut two", "\xC3", u"\uFFFD"},
        {"cut three", "\xE2\x82", u"\uFFFD\uFFFD"},
        {"cut four", "\xF0\x9F\x98", u"\uFFFD\uFFFD\uFFFD"},
        {"bad lead", "\xF8\xFF", u"\uFFFD\uFFFD"},
        {"empty", "", u""},
    };
    for (const Case &c : cases) {
        EXPECT_TRUE(easglue::decodeEngineText(c.bytes) == c.expected) << c.label;
    }
}

}  // namespace
