// Tests of the lock-and-wipe engine's log output: every entry under the tag "QXA" with the Android
// priority of its engine level, prefix and message as two entries, the level taken from debug
// texts, diagnostic output kept out of the log, the assertion line, long lines cut, and threads
// logging at once without mixing their text.
#include <android/log.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dm/jni/plclient/client_pl.h"
#include "dm/sdk/source/platform/qxa_pl_log.h"
#include "tests/support/log_capture.h"

namespace {

using tavi::test::LogCapture;

// The levels from 1 to 6 have their priorities in the table, except 2, which writes nothing, as do
// 0, -1 and 7 outside that range. Levels 4 and 5 share the info priority. Each case builds its own
// LogCapture, so entries of one level cannot count for the next.
TEST(ClientPlLog, PrioritiesFollowTheLevelTable) {
    struct Case {
        int32_t level;
        int priority;  // 0: not written
    };
    const Case cases[] = {{1, ANDROID_LOG_ERROR},
                          {2, 0},
                          {3, ANDROID_LOG_WARN},
                          {4, ANDROID_LOG_INFO},
                          {5, ANDROID_LOG_INFO},
                          {6, ANDROID_LOG_DEBUG},
                          {0, 0},
                          {-1, 0},
                          {7, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.level);
        LogCapture capture;
        // "%5u" pads 12 to five places, so the expected text has three blanks between the dot and
        // the number.
        QXA_Client_PL_logPrefix(c.level, "%s.%5u: [%s] ", "file.cc", 12u, "HTTP");
        QXA_Client_PL_logMsg("message %d\n", c.level);
        const auto lines = capture.lines();
        // A silent level has no entries to index, so the case ends here, before the checks that
        // read lines[0] and lines[1].
        if (c.priority == 0) {
            EXPECT_TRUE(lines.empty()) << capture.dump();
            continue;
        }
        ASSERT_EQ(lines.size(), 2u) << capture.dump();
        EXPECT_EQ(lines[0].tag, "QXA");
        EXPECT_EQ(lines[0].prio, c.priority);
        EXPECT_EQ(lines[0].text, "file.cc.   12: [HTTP] ");
        EXPECT_EQ(lines[1].tag, "QXA");
        EXPECT_EQ(lines[1].prio, c.priority);
        EXPECT_EQ(lines[1].text, "message " + std::to_string(c.level) + "\n");
    }
}

// The level comes from words found in the text, whatever their case: "Warning", "FAILED" and
// "error" each give a warning, and other text is info. "100% done" must come out unchanged, which
// shows that the finished text is not used as a format a second time.
TEST(ClientPlLog, DebugTextsPickTheirLevelAndDiagnosticsAreNotWritten) {
    struct Case {
        const char *text;
        int priority;
    };
    const Case cases[] = {{"all is well", ANDROID_LOG_INFO},
                          {"a Warning came", ANDROID_LOG_WARN},
                          {"it FAILED", ANDROID_LOG_WARN},
                          {"an error", ANDROID_LOG_WARN},
                          {"100% done", ANDROID_LOG_INFO}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        LogCapture capture;
        QXA_Client_PL_debugPrintf("%s", c.text);
        const auto lines = capture.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].prio, c.priority);
        EXPECT_EQ(lines[0].text, c.text);
    }
    LogCapture capture;
    QXA_Client_PL_diagPrintf("%s.%u: ", "file.cc", 3u);
    QXA_Client_PL_diagPrintf("diagnostic %s\n", "text");
    EXPECT_TRUE(capture.lines().empty()) << capture.dump();
}

TEST(ClientPlLog, TheAssertionLineNamesLineAndTheEndOfThePath) {
    LogCapture capture;
    QXA_Client_PL_assertFail("/a/long/path/to/the/engine/source/file.cc", 77);
    QXA_Client_PL_assertFail("short.cc", 5);
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].prio, ANDROID_LOG_ERROR);
    // Just the last 20 characters of the path are kept, so "engine" loses its first letter.
    // "short.cc" has 8 and appears whole.
    EXPECT_EQ(lines[0].text, "ASSERTION FAILED\tline: 77\t file:ngine/source/file.cc\n");
    EXPECT_EQ(lines[1].text, "ASSERTION FAILED\tline: 5\t file:short.cc\n");
}

TEST(ClientPlLog, LongLinesAreCut) {
    LogCapture capture;
    const std::string text(5000, 'x');
    QXA_Client_PL_logPrefix(4, "%s", text.c_str());
    QXA_Client_PL_logMsg("%s", text.c_str());
    QXA_Client_PL_debugPrintf("%s", text.c_str());
    const auto lines = capture.lines();
    // Each call gives one entry. What is cut off does not follow in a further entry.
    ASSERT_EQ(lines.size(), 3u);
    for (const auto &line : lines) EXPECT_EQ(line.text, std::string(2047, 'x'));
}

TEST(ClientPlLog, ThreadsLoggingAtOnceKeepTheirOwnText) {
    LogCapture capture;
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            // Every thread has its own letter and length, from 100 times 'a' to 211 times 'd', so
            // a text mixed from two threads matches no expected line.
            const std::string mine(100 + t * 37, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i) QXA_Client_PL_debugPrintf("%s %d", mine.c_str(), i);
        });
    }
    for (std::thread &thread : threads) thread.join();
    const auto lines = capture.lines();
    // 800 entries and, below, 800 different texts each found: together they rule out lost,
    // repeated and damaged lines, although the set alone would hide repeats.
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
    std::set<std::string> seen;
    for (const auto &line : lines) seen.insert(line.text);
    for (int t = 0; t < kThreads; ++t) {
        const std::string mine(100 + t * 37, static_cast<char>('a' + t));
        for (int i = 0; i < kLines; ++i) {
            EXPECT_EQ(seen.count(mine + " " + std::to_string(i)), 1u) << t << " " << i;
        }
    }
}

}  // namespace
