// Tests of the platform C-library layer: null tolerance of the memory and string wrappers, the
// null-first ordering, exact number conversion, bounded formatting and joining, time and chance.
#include "dm/sdk/source/platform/qxa_pl.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/dm/sdk/source/pkg/util/qxa_pl_malloc_hook.h"

namespace {

// The value is checked for failures too: the conversion returns what it had read when it stopped,
// so success is the flag and not a special value.
struct AtoCase {
    const char *text;
    uint8_t radix;
    uint32_t value;
    bool success;
};

TEST(QxaPlNumbers, AtoIU32FollowsOverflowAndRadixRules) {
    // Reading stops before a digit that would pass 4294967295. For "4294967296" the first nine
    // digits give 429496729, and 429496729 * 10 + 6 is one too many, so 429496729 is returned with
    // failure. In hexadecimal eight digits fill the 32 bits, so "123456789" stops at 0x12345678. A
    // 0x prefix is skipped once, and at least one digit must follow it.
    const AtoCase cases[] = {
        {"4294967295", 10, 4294967295u, true},
        {"4294967296", 10, 429496729u, false},  // the digit that would overflow is not used
        {"4294967300", 10, 429496730u, false},  // 429496730 > 429496729: stops before the last 0
        {"99999999999", 10, 999999999u, false},
        {"0", 10, 0, true},
        {"007", 10, 7, true},
        {"", 10, 0, false},
        {"12a", 10, 12, false},
        {"-1", 10, 0, false},
        {" 1", 10, 0, false},
        {"+1", 10, 0, false},
        {"0x10", 10, 0, false},
        {"0x", 16, 0, false},
        {"", 16, 0, false},
        {"FFFFFFFF", 16, 4294967295u, true},
        {"0xFFFFFFFF", 16, 4294967295u, true},
        {"0Xffffffff", 16, 4294967295u, true},
        {"123456789", 16, 0x12345678u, false},
        {"aBc", 16, 0xABCu, true},
        {"12g", 16, 0x12u, false},
        {"0x0x1", 16, 0, false},
        {"ff", 8, 0xFFu, true},  // any radix but 10 reads hexadecimal
    };
    for (const AtoCase &c : cases) {
        // Starts as the opposite of the expected result, so a call that forgets to write the flag
        // fails the check.
        bool success = !c.success;
        EXPECT_EQ(QXA_PL_atoIU32(c.text, c.radix, &success), c.value)
            << c.text << " radix " << int(c.radix);
        EXPECT_EQ(success, c.success) << c.text << " radix " << int(c.radix);
        EXPECT_EQ(QXA_PL_atoIU32(c.text, c.radix, nullptr), c.value) << c.text;
    }
}

// Null text returns 0 without touching the flag, so a caller must set the flag beforehand if it
// wants to notice this case. Both starting values are tried to show that neither is overwritten.
TEST(QxaPlNumbers, AtoIU32OfNullLeavesTheFlagAlone) {
    bool success = true;
    EXPECT_EQ(QXA_PL_atoIU32(nullptr, 10, &success), 0u);
    EXPECT_TRUE(success);
    success = false;
    EXPECT_EQ(QXA_PL_atoIU32(nullptr, 16, &success), 0u);
    EXPECT_FALSE(success);
}

// Radix 8 writes decimal digits here, while the reading function takes radix 8 as hexadecimal.
// Text written with radix 8 is therefore not read back as the same number.
TEST(QxaPlNumbers, IU32toaWritesExactDigits) {
    struct {
        uint32_t value;
        uint8_t radix;
        const char *text;
    } cases[] = {
        {0, 10, "0"},
        {0, 16, "0"},
        {255, 16, "FF"},
        {255, 8, "255"},
        {255, 10, "255"},
        {4294967295u, 10, "4294967295"},
        {4294967295u, 16, "FFFFFFFF"},
        {0x1000, 16, "1000"},
        {10, 16, "A"},
    };
    for (const auto &c : cases) {
        char buffer[16];
        memset(buffer, 'x', sizeof buffer);
        QXA_PL_IU32toa(c.value, buffer, c.radix);
        EXPECT_STREQ(buffer, c.text);
        // Nothing is written past the terminator.
        EXPECT_EQ(buffer[strlen(c.text) + 1], 'x');
    }
}

TEST(QxaPlNumbers, IU32toaAndAtoIU32RoundTrip) {
    // The values sit at digit-count changes, at the 16-bit limit, and at 429496729 and 429496730,
    // on either side of the point where a tenth digit may overflow.
    const uint32_t values[] = {1, 9, 10, 99, 100, 65535, 65536, 429496729, 429496730, 4294967294u};
    for (uint32_t v : values) {
        for (uint8_t radix : {uint8_t(10), uint8_t(16)}) {
            // Ten decimal digits and the terminator are the most a 32-bit value needs.
            char buffer[11];
            QXA_PL_IU32toa(v, buffer, radix);
            bool ok = false;
            EXPECT_EQ(QXA_PL_atoIU32(buffer, radix, &ok), v);
            EXPECT_TRUE(ok);
        }
    }
}

TEST(QxaPlStrings, NullStringsSortFirst) {
    EXPECT_LT(QXA_PL_strcmp(nullptr, ""), 0);
    EXPECT_GT(QXA_PL_strcmp("", nullptr), 0);
    EXPECT_EQ(QXA_PL_strcmp(nullptr, nullptr), 0);
    EXPECT_LT(QXA_PL_strcmp("a", "b"), 0);
    EXPECT_EQ(QXA_PL_strcmp("abc", "abc"), 0);
    // The null check comes before the count, so even a comparison of 0 characters puts null first.
    EXPECT_LT(QXA_PL_strncmp(nullptr, "x", 0), 0);
    EXPECT_GT(QXA_PL_strncmp("x", nullptr, 5), 0);
    EXPECT_EQ(QXA_PL_strncmp(nullptr, nullptr, 3), 0);
    EXPECT_EQ(QXA_PL_strncmp("abcd", "abcx", 3), 0);
    EXPECT_NE(QXA_PL_strncmp("abcd", "abcx", 4), 0);
}

TEST(QxaPlStrings, CaseInsensitiveComparison) {
    EXPECT_EQ(QXA_PL_strcasecmp("Content-Length", "content-length"), 0);
    EXPECT_LT(QXA_PL_strcasecmp("abc", "ABD"), 0);
    EXPECT_GT(QXA_PL_strcasecmp("abcd", "ABC"), 0);
    EXPECT_LT(QXA_PL_strcasecmp("ab", "ABC"), 0);
    // The first seven characters, "HTTP/1.", match apart from case; the eighth is 1 against 0,
    // which the next check includes.
    EXPECT_EQ(QXA_PL_strncasecmp("HTTP/1.1", "http/1.0", 7), 0);
    EXPECT_NE(QXA_PL_strncasecmp("HTTP/1.1", "http/1.0", 8), 0);
    EXPECT_EQ(QXA_PL_strncasecmp("x", "y", 0), 0);
    EXPECT_EQ(QXA_PL_strncasecmp("ab", "AB", 10), 0);  // stops at the terminator
}

TEST(QxaPlStrings, BoundedCopies) {
    char small[3];
    memset(small, 'x', sizeof small);
    // The result is the full source length, so a value not below the size means the text was cut:
    // 5 against 3 here, with room for "he" and the terminator.
    EXPECT_EQ(QXA_PL_strlcpy(small, "hello", sizeof small), 5u);
    EXPECT_STREQ(small, "he");

    char padded[8];
    memset(padded, 'x', sizeof padded);
    EXPECT_EQ(QXA_PL_strlcpy(padded, "ab", sizeof padded), 2u);
    // The rest of the destination is filled with zeros, where the usual strlcpy writes a single
    // terminator. The size given must therefore be the real size of the buffer.
    for (size_t i = 2; i < sizeof padded; ++i) EXPECT_EQ(padded[i], '\0') << i;

    char untouched[4] = "zzz";
    // With size 0 nothing is written, not even a terminator, yet the source length is still
    // returned.
    EXPECT_EQ(QXA_PL_strlcpy(untouched, "abc", 0), 3u);
    EXPECT_STREQ(untouched, "zzz");
    EXPECT_EQ(QXA_PL_strlcpy(nullptr, "abc", 4), 0u);
    EXPECT_EQ(QXA_PL_strlcpy(untouched, nullptr, 4), 0u);
    EXPECT_STREQ(untouched, "zzz");

    char joined[8] = "abc";
    // 3 + 5 = 8 characters were wanted, and a buffer of 8 holds 7 and the terminator, so the "h"
    // is dropped.
    EXPECT_EQ(QXA_PL_strlcat(joined, "defgh", sizeof joined), 8u);  // tried to make 8 characters
    EXPECT_STREQ(joined, "abcdefg");
    char full[4] = "abc";
    // The result counts the whole destination, 3 + 2 = 5, where the usual strlcat would count only
    // the 2 of its size.
    EXPECT_EQ(QXA_PL_strlcat(full, "de", 2), 5u);  // destination already longer than size
    EXPECT_STREQ(full, "abc");
    EXPECT_EQ(QXA_PL_strlcat(nullptr, "de", 4), 0u);
    // A null source adds nothing, and the result is the present length of the destination.
    EXPECT_EQ(QXA_PL_strlcat(full, nullptr, 4), 3u);
}

TEST(QxaPlStrings, NullPointersAreIgnored) {
    char buffer[8] = "abc";
    // The copy functions hand back the destination they were given, even a null one, and leave the
    // buffer as it was if the source is null.
    EXPECT_EQ(QXA_PL_strcpy(buffer, nullptr), buffer);
    EXPECT_EQ(QXA_PL_strcpy(nullptr, "x"), nullptr);
    EXPECT_EQ(QXA_PL_strncpy(buffer, nullptr, 3), buffer);
    EXPECT_EQ(QXA_PL_strcat(buffer, nullptr), buffer);
    EXPECT_EQ(QXA_PL_strcat(nullptr, "x"), nullptr);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(QXA_PL_strchr(nullptr, 'a'), nullptr);
    EXPECT_EQ(QXA_PL_strstr(nullptr, "a"), nullptr);
    EXPECT_EQ(QXA_PL_strstr("a", nullptr), nullptr);
    EXPECT_EQ(QXA_PL_strlwr(nullptr), nullptr);
    EXPECT_EQ(QXA_PL_memset(nullptr, 0, 10), nullptr);
    EXPECT_EQ(QXA_PL_memcpy(buffer, nullptr, 3), buffer);
    EXPECT_EQ(QXA_PL_memcpy(nullptr, buffer, 3), nullptr);
    EXPECT_EQ(QXA_PL_memmove(buffer, nullptr, 3), buffer);
    EXPECT_STREQ(buffer, "abc");
    QXA_PL_free(nullptr);
}

TEST(QxaPlStrings, SearchAndCase) {
    const char *text = "a/b/c";
    EXPECT_EQ(QXA_PL_strchr(text, '/'), text + 1);
    EXPECT_EQ(QXA_PL_strchr(text, 0x100 + '/'), text + 1);  // only the low byte counts
    EXPECT_EQ(QXA_PL_strstr(text, "b/c"), text + 2);
    EXPECT_EQ(QXA_PL_strstr(text, "x"), nullptr);
    // An array and not a pointer to a literal, because the text is lowered in place.
    char mixed[] = "MiXeD-123";
    EXPECT_EQ(QXA_PL_strlwr(mixed), mixed);
    EXPECT_STREQ(mixed, "mixed-123");
}

TEST(QxaPlMemory, CompareOrdersNullFirst) {
    EXPECT_EQ(QXA_PL_memcmp(nullptr, "a", 1), -1);
    // Two nulls give -1 here, unlike the string comparison above, which calls them equal. A result
    // of 0 therefore needs two real blocks.
    EXPECT_EQ(QXA_PL_memcmp(nullptr, nullptr, 1), -1);
    EXPECT_EQ(QXA_PL_memcmp("a", nullptr, 1), 1);
    EXPECT_EQ(QXA_PL_memcmp("ab", "ab", 2), 0);
    EXPECT_LT(QXA_PL_memcmp("aa", "ab", 2), 0);
    char overlap[] = "abcdef";
    // Source and destination overlap: "abcd" moves one place up, over "bcde", and the "f" is left
    // alone, giving "aabcdf".
    QXA_PL_memmove(overlap + 1, overlap, 4);
    EXPECT_STREQ(overlap, "aabcdf");
    char filled[4];
    QXA_PL_memset(filled, 0x141, 3);  // the low byte is used
    filled[3] = '\0';
    EXPECT_STREQ(filled, "AAA");
}

// A text that does not fit gives -1, not the needed length as in standard C, so the result cannot
// be used to size a second attempt. The part that fits is still written and terminated.
TEST(QxaPlFormat, SnprintfReportsTruncation) {
    char buffer[4];
    EXPECT_EQ(QXA_PL_snprintf(buffer, sizeof buffer, "%s", "abc"), 3);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(QXA_PL_snprintf(buffer, sizeof buffer, "%s", "abcd"), -1);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(QXA_PL_snprintf(buffer, sizeof buffer, "%d", 12345), -1);
    EXPECT_STREQ(buffer, "123");
    EXPECT_EQ(QXA_PL_snprintf(buffer, 0, "%s", ""), -1);  // nothing fits into no space
    char one[1] = {'x'};
    // One byte is just enough for an empty text, as the terminator is all that has to fit.
    EXPECT_EQ(QXA_PL_snprintf(one, sizeof one, "%s", ""), 0);
    EXPECT_EQ(one[0], '\0');
}

// Separators stand between texts even if these are empty, so three empty texts joined with ";"
// give ";;". No texts at all give an empty string, which is allocated like the others and must be
// freed.
TEST(QxaPlFormat, StrjoinJoinsUpToTheFirstNull) {
    struct Case {
        const char *sep;
        std::vector<const char *> texts;
        const char *expected;
    };
    const Case cases[] = {
        {"/", {"a", "b", "c"}, "a/b/c"},
        {"/", {"a"}, "a"},
        {"/", {}, ""},
        {"\\", {"Software", "qxa"}, "Software\\qxa"},
        {";", {"", "", ""}, ";;"},
        {"", {"ab", "cd"}, "abcd"},
        {"--", {"x", "y"}, "x--y"},
    };
    for (const Case &c : cases) {
        // Places a case does not use stay null, and the first null ends the join, so one call
        // serves all the lengths. A case may have at most four texts.
        const char *t[4] = {nullptr, nullptr, nullptr, nullptr};
        for (size_t i = 0; i < c.texts.size(); ++i) t[i] = c.texts[i];
        char *joined = QXA_PL_strjoin(c.sep, t[0], t[1], t[2], t[3], nullptr);
        ASSERT_NE(joined, nullptr);
        EXPECT_STREQ(joined, c.expected);
        QXA_PL_free(joined);
    }
    EXPECT_EQ(QXA_PL_strjoin(nullptr, "a", "b", nullptr), nullptr);
    // The null in the middle ends the list, so texts after it are not looked at.
    char *stops = QXA_PL_strjoin("/", "a", nullptr, "never", nullptr);
    EXPECT_STREQ(stops, "a");
    QXA_PL_free(stops);
}

TEST(QxaPlFormat, StrjoinOutOfMemoryGivesNull) {
    tavi::test::allocFaults().failFrom(0);
    char *joined = QXA_PL_strjoin("/", "a", "b", nullptr);
    // A join of nothing also needs memory for its terminator, so null here means a failed
    // allocation and not an empty result.
    char *empty = QXA_PL_strjoin("/", nullptr, nullptr);
    tavi::test::allocFaults().disarm();
    EXPECT_EQ(joined, nullptr);
    EXPECT_EQ(empty, nullptr);
}

TEST(QxaPlTime, CurrentTimeIsTheWallClock) {
    // time() reads the coarse clock, which can lag the real-time clock by a
    // tick; bracket with the clock the platform layer reads.
    auto wall = [] {
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        return static_cast<QXA_Time>(ts.tv_sec);
    };
    QXA_Time before = wall();
    QXA_Time now = -1;
    EXPECT_EQ(QXA_PL_getCurrentTime(&now), 0);
    QXA_Time after = wall();
    // The clock may move on to the next second between the readings, so the result is held between
    // two bounds instead of being compared with one.
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
    // Times past 2038 must not wrap in memory.
    EXPECT_EQ(sizeof(QXA_Time), 8u);
}

TEST(QxaPlTime, TimeZoneOffsetFollowsTZ) {
    const char *old = getenv("TZ");
    // The value is copied because setenv may change or move the text that getenv pointed to.
    std::string saved = old != nullptr ? old : "";
    struct {
        const char *tz;
        // The sign in a TZ text is reversed: it says what to add to local time to get UTC.
        // "XYZ-5:30" lies east and gives 5 * 3600 + 1800 = 19800 seconds; "ABC+3" gives -10800.
        int32_t offset;
    } cases[] = {{"UTC0", 0}, {"XYZ-5:30", 5 * 3600 + 1800}, {"ABC+3", -3 * 3600}};
    for (const auto &c : cases) {
        setenv("TZ", c.tz, 1);
        tzset();
        EXPECT_EQ(QXA_PL_getTimeZoneUtcOffset(), c.offset) << c.tz;
    }
    // An unset TZ and an empty one mean different things to the C library, so the old pointer, not
    // the saved text, decides which state is restored.
    if (old != nullptr) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

TEST(QxaPlProcess, ThreadIdsDifferPerThread) {
    int32_t mine = QXA_PL_getCurrentThreadId();
    EXPECT_NE(mine, -1);
    EXPECT_EQ(mine, QXA_PL_getCurrentThreadId());
    int32_t other = -1;
    // The main thread is still alive, so the system cannot give its id to the new one. The join
    // makes the captured value ready to read.
    std::thread([&other] { other = QXA_PL_getCurrentThreadId(); }).join();
    EXPECT_NE(other, -1);
    EXPECT_NE(other, mine);
}

TEST(QxaPlProcess, ExitEndsTheProcessWithTheStatus) {
    // The exit runs in a child process, so the test program goes on. A parent sees the low eight
    // bits of the status, which turns -1 into 255.
    EXPECT_EXIT(QXA_PL_exit(-1), testing::ExitedWithCode(255), "");
    EXPECT_EXIT(QXA_PL_exit(3), testing::ExitedWithCode(3), "");
}

// The value the process-wide 48-bit generator gives first when nobody seeded it (its state then
// starts at 0).
int32_t unseededFirstValue() {
    uint64_t state = 0;
    // One step of the 48-bit sequence from state 0 gives 0xB. The value is the top 31 bits of the
    // state, and 11 >> 17 is 0, so an unseeded generator starts with 0.
    state = (state * 0x5DEECE66Dull + 0xB) & ((1ull << 48) - 1);
    return static_cast<int32_t>(state >> 17);
}

TEST(QxaPlRand, SeededFromTheSystemOnFirstUse) {
    // The threadsafe style runs the statement in a freshly started copy of this program, whose
    // generator nobody has touched yet: its first value must not be the unseeded one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child turns its finding into an exit status, 1 for the unseeded value and 0 for another.
    // The "first=" on its error stream shows that it got as far as drawing a number.
    EXPECT_EXIT(
        {
            int32_t first = QXA_PL_rand();
            fprintf(stderr, "first=%d\n", first);
            QXA_PL_exit(first == unseededFirstValue() ? 1 : 0);
        },
        testing::ExitedWithCode(0), "first=");
    // The style is a process-wide flag, so it is set to "fast" again for death tests that run
    // later.
    GTEST_FLAG_SET(death_test_style, "fast");
}

TEST(QxaPlRand, ValuesStayBelow2To31) {
    // A value of 1 << 30 or more has the top one of its 31 bits set. Seeing one among 2000 draws
    // shows that the generator is not limited to a smaller range.
    bool sawHighBit = false;
    for (int i = 0; i < 2000; ++i) {
        int32_t v = QXA_PL_rand();
        ASSERT_GE(v, 0);
        if (v >= (1 << 30)) sawHighBit = true;
    }
    EXPECT_TRUE(sawHighBit);
}

TEST(QxaPlMutex, PlainMutexExcludesOtherThreads) {
    QXA_PL_Mutex *mutex = QXA_PL_Mutex_create();
    ASSERT_NE(mutex, nullptr);
    // A plain long and not an atomic, so that increments would be lost if two threads got past the
    // lock together. With exclusion the sum is exactly 4 * 20000.
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([mutex, &counter] {
            for (int i = 0; i < 20000; ++i) {
                ASSERT_EQ(QXA_PL_Mutex_lock(mutex), 0);
                ++counter;
                ASSERT_EQ(QXA_PL_Mutex_unlock(mutex), 0);
            }
        });
    }
    for (auto &t : threads) t.join();
    EXPECT_EQ(counter, 80000);
    QXA_PL_Mutex_close(mutex);
    tavi::test::allocFaults().failFrom(0);
    EXPECT_EQ(QXA_PL_Mutex_create(), nullptr);
    tavi::test::allocFaults().disarm();
    // A null mutex is accepted and reported as 0, so a result of 0 alone does not prove that a
    // lock is held.
    EXPECT_EQ(QXA_PL_Mutex_lock(nullptr), 0);
    EXPECT_EQ(QXA_PL_Mutex_unlock(nullptr), 0);
    QXA_PL_Mutex_close(nullptr);
}

}  // namespace
