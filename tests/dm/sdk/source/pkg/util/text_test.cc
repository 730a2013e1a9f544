// Text and memory helpers: copies, token reading, splitting (including the empty separator),
// byte-wise searches, decimal tokens, and out-of-memory paths of the allocating helpers.
#include "dm/sdk/source/pkg/util/text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dm/sdk/source/platform/qxa_pl.h"
#include "tests/dm/sdk/source/pkg/util/qxa_pl_malloc_hook.h"
#include "tests/dm/support/engine_codes.h"

using namespace tavi::test::dm::codes;

namespace {

// Copies the pieces into strings and frees the engine's block, so tests compare plain vectors and
// release nothing. count starts at 77 with a null array, so a split that failed to set it would
// send the loop through null. Use this helper only for calls expected to write both outputs.
std::vector<std::string> split(const char *text, const char *separator, uint16_t *result) {
    char **pieces = nullptr;
    uint32_t count = 77;
    *result = QXA_UTL_utf8split(text, separator, &pieces, &count);
    std::vector<std::string> out;
    for (uint32_t i = 0; i < count; ++i) out.emplace_back(pieces[i]);
    QXA_UTL_utf8splitFree(pieces, count);
    return out;
}

using Pieces = std::vector<std::string>;

// The table pins both edges of the non-fatal range: 0x6303 and 0x633F lie inside, while their
// neighbours 0x6302 and 0x6340 lie outside. Zero does not count as non-fatal either.
TEST(Text, CommsErrorClassification) {
    struct {
        uint16_t code;
        bool nonFatal;
    } const cases[] = {{0x6302, false}, {0x6303, true},  {0x6320, true},
                       {0x633F, true},  {0x6340, false}, {0, false}};
    for (const auto &c : cases) EXPECT_EQ(c.nonFatal, QXA_UTL_ERR_isCommsErrorNonFatal(c.code));
}

TEST(Text, AllocationAndCopies) {
    // A request for zero bytes gives null, so null from this function does not by itself mean that
    // memory ran out.
    EXPECT_EQ(nullptr, QXA_UTL_calloc(0));
    auto *block = static_cast<uint8_t *>(QXA_UTL_calloc(64));
    ASSERT_NE(nullptr, block);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(0, block[i]);
    QXA_PL_free(block);

    // Copies come from the engine's allocator and belong to the caller, who releases them with
    // QXA_PL_free.
    char *copy = QXA_UTL_strdup("hello");
    EXPECT_STREQ("hello", copy);
    QXA_PL_free(copy);
    EXPECT_EQ(nullptr, QXA_UTL_strdup(nullptr));

    // strndup: a block of n + 1 bytes, zero-filled, with at most n bytes of the text.
    copy = QXA_UTL_strndup("hello", 3);
    EXPECT_STREQ("hel", copy);
    QXA_PL_free(copy);
    copy = QXA_UTL_strndup("hi", 10);  // shorter than n: reads no further than the text
    EXPECT_STREQ("hi", copy);
    // Index 2 is the terminator of "hi" and index 10 the last byte of the 10 + 1 byte block, so
    // the whole padding is checked.
    for (int i = 2; i <= 10; ++i) EXPECT_EQ('\0', copy[i]);
    QXA_PL_free(copy);
    copy = QXA_UTL_strndup("abc", 0);
    EXPECT_STREQ("", copy);
    QXA_PL_free(copy);
    EXPECT_EQ(nullptr, QXA_UTL_strndup(nullptr, 4));

    EXPECT_STREQ("[null]", QXA_UTL_stringPrintNull(nullptr));
    const char *text = "x";
    // Both sides are char pointers, so this compares addresses: the text itself comes back, not a
    // copy, and there is nothing to free.
    EXPECT_EQ(text, QXA_UTL_stringPrintNull(text));
}

TEST(Text, NextSubstrCutsLongTokensAndReportsSeparators) {
    const char *text = "a;bb;c";
    uint32_t position = 0;
    // Two bytes hold one character and the terminator, which forces "bb" to be cut.
    char buffer[2];
    EXPECT_TRUE(QXA_UTL_utf8getNextSubstr(text, ';', &position, buffer, sizeof buffer));
    EXPECT_STREQ("a", buffer);
    EXPECT_TRUE(QXA_UTL_utf8getNextSubstr(text, ';', &position, buffer, sizeof buffer));
    EXPECT_STREQ("b", buffer);  // cut to the buffer
    // The return value tells whether a separator ended the token, not whether a token was read.
    // The last token "c" arrives together with false, so a reading loop must still use the buffer
    // after it. Getting "c" here also shows that the position moved past all of "bb", not just the
    // part that fitted.
    EXPECT_FALSE(QXA_UTL_utf8getNextSubstr(text, ';', &position, buffer, sizeof buffer));
    EXPECT_STREQ("c", buffer);
    EXPECT_EQ(7u, position);  // one past the end
    // At or beyond the end: an empty token and false, however often.
    EXPECT_FALSE(QXA_UTL_utf8getNextSubstr(text, ';', &position, buffer, sizeof buffer));
    EXPECT_STREQ("", buffer);
    // Index 6 is the terminator of the six-byte text, and 1000 below is far outside it. Neither
    // may yield a token.
    position = 6;
    EXPECT_FALSE(QXA_UTL_utf8getNextSubstr(text, ';', &position, buffer, sizeof buffer));
    EXPECT_STREQ("", buffer);
    position = 1000;
    EXPECT_FALSE(QXA_UTL_utf8getNextSubstr(text, ';', &position, buffer, sizeof buffer));
}

TEST(Text, NextSubstrEmptyTokensAndBadArguments) {
    char buffer[8];
    uint32_t position = 0;
    EXPECT_TRUE(QXA_UTL_utf8getNextSubstr(";x", ';', &position, buffer, sizeof buffer));
    EXPECT_STREQ("", buffer);
    // The position now stands just behind the separator, where the next token "x" starts.
    EXPECT_EQ(1u, position);

    position = 0;
    EXPECT_FALSE(QXA_UTL_utf8getNextSubstr(nullptr, ';', &position, buffer, sizeof buffer));
    EXPECT_FALSE(QXA_UTL_utf8getNextSubstr("a", ';', &position, nullptr, 8));
    EXPECT_FALSE(QXA_UTL_utf8getNextSubstr("a", ';', &position, buffer, 0));
    EXPECT_FALSE(QXA_UTL_utf8getNextSubstr("a", ';', nullptr, buffer, 8));
    // Refused calls leave the position alone. Had one of them read "a", the position would have
    // gone to 2, one past the end.
    EXPECT_EQ(0u, position);
}

// A split gives one piece more than there are separators: "a,b," has two commas and so three
// pieces, the last one empty. In "aaa" the separator "aa" matches at index 0, the search goes on
// at index 2, and "a" is left over.
TEST(Text, SplitTable) {
    struct {
        const char *text;
        const char *separator;
        Pieces pieces;
    } const cases[] = {
        {"a,b,", ",", {"a", "b", ""}},
        {"abc", ",", {"abc"}},
        {"xabyab", "ab", {"x", "y", ""}},
        {"", ",", {""}},
        {",", ",", {"", ""}},
        {"aaa", "aa", {"", "a"}},  // occurrences do not overlap
        {"h\xc3\xa9llo w\xc3\xb6rld", " ", {"h\xc3\xa9llo", "w\xc3\xb6rld"}},
        // An empty separator occurs nowhere: the text stays one piece.
        {"abc", "", {"abc"}},
        {"", "", {""}},
    };
    for (const auto &c : cases) {
        uint16_t result = 0xFFFF;
        EXPECT_EQ(c.pieces, split(c.text, c.separator, &result))
            << '"' << c.text << "\" / \"" << c.separator << '"';
        EXPECT_EQ(0, result);
    }
}

TEST(Text, SplitRefusesNullArguments) {
    char **pieces = nullptr;
    uint32_t count = 5;
    EXPECT_EQ(kQxaNoContext, QXA_UTL_utf8split(nullptr, ",", &pieces, &count));
    EXPECT_EQ(kQxaNoContext, QXA_UTL_utf8split("a", nullptr, &pieces, &count));
    EXPECT_EQ(kQxaNoContext, QXA_UTL_utf8split("a", ",", &pieces, nullptr));
    EXPECT_EQ(kQxaNoContext, QXA_UTL_utf8split("a", ",", nullptr, &count));
    // A null array is accepted whatever the count says, so the count must not be followed before
    // the array is checked.
    QXA_UTL_utf8splitFree(nullptr, 3);
}

// Moves the point of failure forward by one on each pass: with 0 to 3 allocations allowed the
// split fails, with 4 it completes and the loop ends.
TEST(Text, SplitOutOfMemoryFreesEverything) {
    // Every allocation of a three-piece split fails in turn; LeakSanitizer checks the clean-up.
    for (long allowed = 0;; ++allowed) {
        // Both outputs start with junk, so the null and zero checked below must have been written
        // by the failing split itself.
        char **pieces = reinterpret_cast<char **>(1);
        uint32_t count = 9;
        tavi::test::allocFaults().failFrom(allowed);
        const uint16_t result = QXA_UTL_utf8split("a,b,c", ",", &pieces, &count);
        // The outcome is read while the injector is still armed. Disarming comes before the
        // checks, because an ASSERT that leaves the test early would otherwise keep later tests
        // short of memory.
        const bool failed = tavi::test::allocFaults().failed();
        tavi::test::allocFaults().disarm();
        if (!failed) {
            ASSERT_EQ(0, result);
            EXPECT_EQ(3u, count);
            QXA_UTL_utf8splitFree(pieces, count);
            EXPECT_EQ(4, allowed);  // the array and three pieces
            break;
        }
        EXPECT_EQ(kQxaNoMemory, result) << allowed;
        EXPECT_EQ(0u, count);
        EXPECT_EQ(nullptr, pieces);
    }
}

TEST(Text, CaseInsensitiveSearch) {
    const char *text = "Content-Type: Application/VND.syncml";
    // "Content-Type: " is 14 characters long, so the match starts at index 14. The result points
    // into the searched text.
    EXPECT_EQ(text + 14, QXA_UTL_utf8casestr(text, "application/vnd"));
    EXPECT_EQ(text, QXA_UTL_utf8casestr(text, "CONTENT"));
    EXPECT_EQ(nullptr, QXA_UTL_utf8casestr(text, "xml"));
    // An empty search text is found nowhere, unlike with strstr, which would return the start of
    // the text.
    EXPECT_EQ(nullptr, QXA_UTL_utf8casestr(text, ""));
    EXPECT_EQ(nullptr, QXA_UTL_utf8casestr("", ""));
    EXPECT_EQ(nullptr, QXA_UTL_utf8casestr("ab", "abc"));
    EXPECT_EQ(nullptr, QXA_UTL_utf8casestr(nullptr, "a"));
    EXPECT_EQ(nullptr, QXA_UTL_utf8casestr("a", nullptr));
    // Only ASCII letters fold: bytes of multi-byte characters must match exactly.
    EXPECT_EQ(nullptr, QXA_UTL_utf8casestr("\xc3\x89t\xc3\xa9", "\xc3\xa9T\xc3\xa9"));
}

TEST(Text, BoundedSearchNeedsNoTerminator) {
    // Exactly sized heap bytes without a terminator: any read past them is caught.
    const char raw[] = {'H', 'T', 'T', 'P', '/', '1', '.', '1'};
    std::unique_ptr<char[]> bytes(new char[sizeof raw]);
    std::memcpy(bytes.get(), raw, sizeof raw);
    // "1.1" fills indexes 5 to 7 and so ends exactly at the limit of 8. With a limit of 7 its last
    // byte falls outside and the search below gives null.
    EXPECT_EQ(bytes.get() + 5, QXA_UTL_utf8nstr(bytes.get(), "1.1", 8));
    EXPECT_EQ(bytes.get(), QXA_UTL_utf8nstr(bytes.get(), "HTTP", 8));
    EXPECT_EQ(nullptr, QXA_UTL_utf8nstr(bytes.get(), "1.1", 7));  // must lie wholly inside
    EXPECT_EQ(nullptr, QXA_UTL_utf8nstr(bytes.get(), "HTTP/1.1!", 8));
    EXPECT_EQ(nullptr, QXA_UTL_utf8nstr(bytes.get(), "", 8));
    EXPECT_EQ(nullptr, QXA_UTL_utf8nstr(bytes.get(), "H", 0));
    EXPECT_EQ(nullptr, QXA_UTL_utf8nstr(nullptr, "H", 8));
}

// Blanks before the number are skipped, and a blank or line end after it closes the token. Any
// other character refuses the whole token: "12x" does not read as 12.
TEST(Text, DecimalTokens) {
    struct {
        const char *text;
        uint32_t value;
        bool ok;
    } const cases[] = {
        {"  123\r", 123, true},
        {"\t42 rest", 42, true},
        {"7\n", 7, true},
        {"12x", 0, false},
        {"", 0, false},
        {"   ", 0, false},
        {"-1", 0, false},
        {"4294967295", 4294967295u, true},
        {"4294967296", 0, false},                      // overflow
        {"00000000000000000000000000042", 42, true},   // 29 characters: still read
        {"000000000000000000000000000042", 0, false},  // 30 characters: too long
    };
    for (const auto &c : cases) {
        // Starts as the opposite of the expected flag, so a call that never sets it fails the
        // check.
        bool ok = !c.ok;
        EXPECT_EQ(c.value, QXA_UTL_getDecNumber(c.text, &ok)) << '"' << c.text << '"';
        EXPECT_EQ(c.ok, ok) << '"' << c.text << '"';
        // The flag is optional, but a refused token reads as 0, so without the flag the value
        // alone does not show a refusal.
        EXPECT_EQ(c.value, QXA_UTL_getDecNumber(c.text, nullptr));
    }
    bool ok = true;
    EXPECT_EQ(0u, QXA_UTL_getDecNumber(nullptr, &ok));
    EXPECT_FALSE(ok);
}

// Stricter than QXA_UTL_getDecNumber: no blanks, no sign and no leading zero, which rules out "0"
// itself.
TEST(Text, PureDecimalNumbers) {
    struct {
        const char *text;
        bool pure;
    } const cases[] = {{"120", true}, {"9", true},    {"0", false},   {"012", false},
                       {"", false},   {"12a", false}, {" 12", false}, {"+1", false}};
    for (const auto &c : cases) EXPECT_EQ(c.pure, QXA_UTL_isPureDecNumber(c.text)) << c.text;
    EXPECT_FALSE(QXA_UTL_isPureDecNumber(nullptr));
}

// failFrom(0) refuses every allocation from the first on, and each helper must pass that on as
// null. The checks are EXPECTs, so a failing one still lets the test reach the disarm call.
TEST(Text, CopiesOutOfMemory) {
    tavi::test::allocFaults().failFrom(0);
    EXPECT_EQ(nullptr, QXA_UTL_calloc(8));
    EXPECT_EQ(nullptr, QXA_UTL_strdup("x"));
    EXPECT_EQ(nullptr, QXA_UTL_strndup("x", 1));
    tavi::test::allocFaults().disarm();
}

}  // namespace
