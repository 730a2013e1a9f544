// Tests of the platform log output on the Android side: how prefixes and messages make lines,
// which level (and so which Android priority) a line carries, the thread-name tag, the cut at the
// line buffer's end, the assertion line, and lines from many threads at once.
#include "dm/sdk/source/platform/qxa_pl_log.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/dm/sdk/source/pkg/util/qxa_pl_malloc_hook.h"
#include "tests/support/log_capture.h"

namespace {

using tavi::test::LogCapture;
using tavi::test::LogLine;

// Builds the tag expected for the calling thread. Linux thread names have at most 15 characters
// plus the terminator, so 17 bytes are enough, and the zero fill keeps the name terminated even if
// the lookup fails.
std::string threadTag() {
    char name[17] = {0};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return std::string("qXA (") + name + ")";
}

// The pending prefix and the current level survive from one call to the next, and so from one test
// to the next. The set-up therefore overwrites both before the capture is emptied.
class PlatformLog : public testing::Test {
  protected:
    void SetUp() override {
        // Start every test from an empty pending line with a known level.
        QXA_Client_PL_logPrefix(4, "%s", "");
        cap.clear();
    }
    LogCapture cap;
};

TEST_F(PlatformLog, PrefixAndMessageMakeOneLine) {
    // The %5u pads 42 to five places, which gives the three spaces in the expected text.
    QXA_Client_PL_logPrefix(1, "%s.%5u: [%s] ", "file.cc", 42u, "Util");
    EXPECT_TRUE(cap.lines().empty());  // a prefix alone is not a line
    QXA_Client_PL_logMsg("value %d\n", 7);
    auto lines = cap.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "file.cc.   42: [Util] value 7\n");
    EXPECT_EQ(lines[0].prio, 6);  // error
    EXPECT_EQ(lines[0].tag, threadTag());
}

// Levels 1 to 6 each have a set priority, for example 1 gives 6 (error) and 3 gives 5 (warning).
// Level 0 and the values outside the range, 7 and -1, fall back to 4 (information).
TEST_F(PlatformLog, LevelsMapToAndroidPriorities) {
    const struct {
        int32_t level;
        int prio;
    } cases[] = {{0, 4}, {1, 6}, {2, 4}, {3, 5}, {4, 4}, {5, 3}, {6, 2}, {7, 4}, {-1, 4}};
    for (const auto &c : cases) {
        cap.clear();
        QXA_Client_PL_logPrefix(c.level, "L%d ", c.level);
        // The prefix only stores text and level; the message is what produces a line whose
        // priority can be read.
        QXA_Client_PL_logMsg("x\n");
        auto lines = cap.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].prio, c.prio) << "level " << c.level;
    }
}

// Writing a line uses up the pending text but not the level, so the second message still has
// priority 6 from the prefix of level 1.
TEST_F(PlatformLog, MessageWithoutPrefixKeepsTheLevelOfTheLineBefore) {
    QXA_Client_PL_logPrefix(1, "E ");
    QXA_Client_PL_logMsg("error line\n");
    QXA_Client_PL_logMsg("continuation\n");
    auto lines = cap.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].text, "continuation\n");
    EXPECT_EQ(lines[1].prio, 6);
}

TEST_F(PlatformLog, EmptyMessageWithNothingPendingWritesNothing) {
    // This relies on the empty prefix from the set-up: with text pending, there would be something
    // to write.
    QXA_Client_PL_logMsg("%s", "");
    EXPECT_TRUE(cap.lines().empty());
}

TEST_F(PlatformLog, NullFormatsWriteNothingAndDoNotCrash) {
    // Volatile keeps the compiler from treating the format as a known null, so the calls really
    // pass a null pointer at run time.
    const char *volatile none = nullptr;
    QXA_Client_PL_logPrefix(1, none);
    QXA_Client_PL_logMsg(none);
    QXA_Client_PL_debugPrintf(none);
    QXA_Client_PL_diagPrintf(none);
    EXPECT_TRUE(cap.lines().empty());
    QXA_Client_PL_assertFail(nullptr, 3);
    // A null path still gives an assertion line, with nothing after "file:".
    EXPECT_TRUE(cap.contains("ASSERTION FAILED\tline: 3\t file:"));
}

TEST_F(PlatformLog, TagCarriesTheThreadName) {
    std::thread([] {
        // The name is set inside the new thread because the tag follows the thread that logs, not
        // the one that reads the capture. The join makes sure the line is there before it is read.
        pthread_setname_np(pthread_self(), "engine-worker");
        QXA_Client_PL_logMsg("from a named thread\n");
    }).join();
    auto lines = cap.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].tag, "qXA (engine-worker)");
}

// A line holds at most 2047 characters, prefix and message together, and what does not fit is
// dropped, a final newline included.
TEST_F(PlatformLog, LongTextIsCutAtTheBufferEnd) {
    std::string longText(3000, 'a');
    QXA_Client_PL_logMsg("%s", longText.c_str());
    QXA_Client_PL_logPrefix(3, "%s", std::string(2000, 'p').c_str());
    // The prefix of 2000 characters is already pending, so 47 of these 100 still fit.
    QXA_Client_PL_logMsg("%s", std::string(100, 'm').c_str());
    QXA_Client_PL_logPrefix(3, "%s", std::string(5000, 'q').c_str());
    // The prefix alone was cut to 2047 characters, so no room is left and "tail" does not appear
    // at all.
    QXA_Client_PL_logMsg("tail\n");
    auto lines = cap.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, std::string(2047, 'a'));
    EXPECT_EQ(lines[1].text, std::string(2000, 'p') + std::string(47, 'm'));
    EXPECT_EQ(lines[2].text, std::string(2047, 'q'));
}

// The words are found whatever their case. A warning word wins over an error word, so the text
// with both gets 5 and not 6; text with neither gets 4.
TEST_F(PlatformLog, DebugPrintfTakesItsLevelFromTheText) {
    const struct {
        const char *text;
        int prio;
    } cases[] = {
        {"all fine\n", 4},    {"Warning: low space\n", 5}, {"WARNING and error together\n", 5},
        {"open FAILED\n", 6}, {"an Error happened\n", 6},  {"failure\n", 6},
    };
    for (const auto &c : cases) {
        cap.clear();
        QXA_Client_PL_debugPrintf("%s", c.text);
        auto lines = cap.lines();
        ASSERT_EQ(lines.size(), 1u) << c.text;
        EXPECT_EQ(lines[0].text, c.text);
        EXPECT_EQ(lines[0].prio, c.prio) << c.text;
    }
}

TEST_F(PlatformLog, DebugPrintfWithoutMemoryForTheLowerCasedCopyKeepsInformation) {
    // The level search needs a copy of the text; without one the line is still written, whole,
    // at the information level.
    tavi::test::allocFaults().failFrom(0);
    QXA_Client_PL_debugPrintf("%s", "open FAILED with an error\n");
    // Shows that an allocation was really refused, so the priority of 4 comes from the fallback.
    // With its copy, the same text would be logged as an error.
    const bool refused = tavi::test::allocFaults().failed();
    tavi::test::allocFaults().disarm();
    EXPECT_TRUE(refused);
    auto lines = cap.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "open FAILED with an error\n");
    EXPECT_EQ(lines[0].prio, 4);
}

TEST_F(PlatformLog, FormattedTextIsNeverUsedAsAFormatAgain) {
    // The argument contains %s and %n. If the finished text were used as a format again, these
    // would read arguments that were not passed, and %n would write through one.
    QXA_Client_PL_debugPrintf("%s", "100% done %s %n\n");
    QXA_Client_PL_diagPrintf("%s", "50% %d\n");
    auto lines = cap.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "100% done %s %n\n");
    EXPECT_EQ(lines[1].text, "50% %d\n");
}

TEST_F(PlatformLog, DiagPrintfPositionPrefixStartsTheNextLine) {
    // This exact format is taken as a position prefix: its text is held back and joined to the
    // next message.
    QXA_Client_PL_diagPrintf("%s.%u: ", "sess.cc", 12u);
    EXPECT_TRUE(cap.lines().empty());
    QXA_Client_PL_diagPrintf("step %d\n", 3);
    auto lines = cap.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "sess.cc.12: step 3\n");
    EXPECT_EQ(lines[0].prio, 5);  // the prefix sets level 3

    // A padded position is not the prefix form: it is a line of its own.
    cap.clear();
    QXA_Client_PL_diagPrintf("%s.%5u: ", "sess.cc", 12u);
    // Nothing is pending at this point, so the text stands alone instead of following the
    // position.
    QXA_Client_PL_debugPrintf("step %d\n", 4);
    lines = cap.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "sess.cc.   12: ");
    EXPECT_EQ(lines[1].text, "step 4\n");
}

// A longer path loses its start: the mutex.cc path keeps "ce/pkg/util/mutex.cc", which is exactly
// 20 characters. A path of 20 or fewer is shown whole.
TEST_F(PlatformLog, AssertionLineShowsTheLastTwentyCharactersOfThePath) {
    const struct {
        const char *path;
        long line;
        const char *expected;
    } cases[] = {
        {"src/fileX.cc", 42, "ASSERTION FAILED\tline: 42\t file:src/fileX.cc\n"},
        {"project/dm/sdk/source/pkg/util/mutex.cc", 7,
         "ASSERTION FAILED\tline: 7\t file:ce/pkg/util/mutex.cc\n"},
        {"exactly_twenty_chars", 1, "ASSERTION FAILED\tline: 1\t file:exactly_twenty_chars\n"},
    };
    for (const auto &c : cases) {
        cap.clear();
        QXA_Client_PL_assertFail(c.path, c.line);
        auto lines = cap.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].text, c.expected);
        EXPECT_EQ(lines[0].prio, 5);
    }
}

// Eight threads write 400 lines each, so 3200 are expected. The longest body is 100 + 7 * 50 = 450
// characters, well below the line limit, so a shortened line would point to mixing and not to the
// normal cut.
TEST_F(PlatformLog, ConcurrentWritersNeverCutOrMixLines) {
    constexpr int kThreads = 8;
    constexpr int kLines = 400;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            std::string body(100 + t * 50, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i) {
                // The two entry points alternate, so they must exclude each other as well as calls
                // to themselves.
                if (i % 2 == 0) {
                    QXA_Client_PL_logMsg("T%d %04d %s\n", t, i, body.c_str());
                } else {
                    QXA_Client_PL_debugPrintf("T%d %04d %s\n", t, i, body.c_str());
                }
            }
        });
    }
    for (auto &th : threads) th.join();
    auto lines = cap.lines();
    ASSERT_EQ(lines.size(), size_t(kThreads * kLines));
    // Holds the number each thread should show next. A lost, repeated or swapped line breaks the
    // sequence of its thread, while lines of different threads may interleave freely.
    std::vector<int> next(kThreads, 0);
    for (const LogLine &line : lines) {
        int t = -1, i = -1;
        ASSERT_EQ(sscanf(line.text.c_str(), "T%d %d ", &t, &i), 2) << line.text;
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        char expected[1024];
        snprintf(expected, sizeof expected, "T%d %04d %s\n", t, i,
                 std::string(100 + t * 50, static_cast<char>('a' + t)).c_str());
        EXPECT_EQ(line.text, expected);
        EXPECT_EQ(i, next[t]) << "lines of one thread keep their order";
        next[t] = i + 1;
    }
}

}  // namespace
