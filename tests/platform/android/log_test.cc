// The log library stand-in: line format on standard error, the capture sink, and whole lines under
// concurrent writers.
#include <android/log.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tests/support/log_capture.h"

namespace {

TEST(AndroidLog, PrintFormatsAndReachesTheSink) {
    tavi::test::LogCapture cap;
    __android_log_print(ANDROID_LOG_INFO, "TAG", "value=%d name=%s", 42, "x");
    // A null tag and a null text still make a line of their own, which arrives with both strings
    // empty.
    __android_log_write(ANDROID_LOG_ERROR, nullptr, nullptr);
    auto lines = cap.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].prio, ANDROID_LOG_INFO);
    EXPECT_EQ(lines[0].tag, "TAG");
    EXPECT_EQ(lines[0].text, "value=42 name=x");
    EXPECT_EQ(lines[1].tag, "");
    EXPECT_EQ(lines[1].text, "");
}

TEST(AndroidLog, LongMessagesAreNotCut) {
    tavi::test::LogCapture cap;
    std::string big(5000, 'a');
    // The bar is the last byte of the message, behind the 5000 letters, so a cut at any length
    // would lose it.
    __android_log_print(ANDROID_LOG_DEBUG, "T", "%s|", big.c_str());
    ASSERT_EQ(cap.lines().size(), 1u);
    EXPECT_EQ(cap.lines()[0].text, big + "|");
}

TEST(AndroidLog, StderrLineFormat) {
    testing::internal::CaptureStderr();
    __android_log_print(ANDROID_LOG_WARN, "Comp", "hello %s\n", "world");
    std::string out = testing::internal::GetCapturedStderr();
    // The message brings its own newline and the expected output holds just one, so no second is
    // added.
    EXPECT_EQ(out, "W/Comp: hello world\n");
}

TEST(AndroidLog, ConcurrentWritersKeepWholeLines) {
    tavi::test::LogCapture cap;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) __android_log_print(ANDROID_LOG_INFO, "T", "%d:%d", t, i);
        });
    }
    // Joining first ends all 8 * 200 = 1600 writes before the sink is read.
    for (auto &th : threads) th.join();
    auto lines = cap.lines();
    ASSERT_EQ(lines.size(), 1600u);
    std::vector<int> next(8, 0);
    for (const auto &line : lines) {
        int t = -1, i = -1;
        ASSERT_EQ(sscanf(line.text.c_str(), "%d:%d", &t, &i), 2) << line.text;
        // Writers may interleave, but each keeps its own order: next[t] is the number due from
        // writer t, so after "3:0" its next line must be "3:1".
        ASSERT_EQ(i, next[t]++) << "lines of one writer out of order";
    }
}

}  // namespace
