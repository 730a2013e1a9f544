// Tests of how the emoji cache finds its wrapper library: the system copy, the application's
// copy when the system has none, neither, and a copy missing functions. The library stays
// loaded once found, so each case runs in a fresh process of its own.
#include <android/log.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "emoji/pictobitmap/pictobitmap.h"
#include "tests/emoji/pictobitmap/cache_test_support.h"
#include "tests/emoji/pictobitmap/gif_builder.h"
#include "tests/support/log_capture.h"

namespace tavi::test::emoji {
namespace {

// Points one environment variable at the system location and another at the application's, each
// naming a real, absent or partial library, and watches what Initialize returns and logs. Each
// test body runs in a child process, where expect counts failed checks; the count becomes the exit
// status, and the parent accepts only 0. Changes to the environment, the loaded library and the
// caches all end with the child.
constexpr const char *kSystemEnv = "TAVI_EMOJI_WRAPPER_SYSTEM_PATH";
constexpr const char *kDataEnv = "TAVI_EMOJI_WRAPPER_DATA_PATH";
constexpr const char *kNoSystemCopy = "ERROR: /system/ libemojisyswrapper_type2.so failed";
constexpr const char *kNoDataCopy = "ERROR: /data/ libemojisyswrapper_type2.so failed";

// Failures inside the child process are reported on stderr and counted in its exit status.
int g_failures = 0;
// A gtest EXPECT failing in the child wouldn't alter the status given to _exit, so failures are
// counted by hand. The child carries on after one, so a single run reports them all.
void expect(bool ok, const std::string &what) {
    if (!ok) {
        fprintf(stderr, "FAILED: %s\n", what.c_str());
        g_failures++;
    }
}

// The whole text, the tag and the priority must match on one line; LogCapture's contains looks at
// the text alone in these tests.
bool loggedAtDebug(const tavi::test::LogCapture &log, const std::string &text) {
    for (const auto &line : log.lines()) {
        if (line.text == text && line.tag == "PictoBitmapLibrary" && line.prio == ANDROID_LOG_DEBUG)
            return true;
    }
    return false;
}

// Whether the cache works end to end once initialised.
bool works() {
    // The width of 3 differs from the count of 2, so an answer from the wrong query would show.
    std::vector<uint8_t> gif = solidAnimation(3, 2, 2);
    return GetFrameCount(gif.data(), static_cast<int>(gif.size()), 1, 100) == 2 &&
           GetWidth(gif.data(), static_cast<int>(gif.size()), 1, 0.0f, 100) == 3;
}

// Whether every frame function refuses to run.
bool allRefuse() {
    // The GIF is a valid one, so the refusals come from the library not being bound and not from
    // the bytes.
    std::vector<uint8_t> gif = solidAnimation(3, 2, 2);
    int n = static_cast<int>(gif.size());
    OwnedBitmap out;
    return GetBitmap(gif.data(), n, out.get(), 1, 0, 0.0f, 100) == -1 &&
           GetWidth(gif.data(), n, 1, 0.0f, 100) == -1 &&
           GetFrameCount(gif.data(), n, 1, 100) == -1;
}

std::string missing(const char *name) {
    // Without the variable the path lies under /nonexistent, which still can't be opened.
    const char *dir = getenv("TAVI_TEST_TMPDIR");
    return std::string(dir != nullptr ? dir : "/nonexistent") + "/" + name;
}

class WrapperLoading : public testing::Test {
  protected:
    // In this style gtest runs the test program afresh for the child instead of only forking, so
    // the child doesn't inherit a library loaded earlier in the parent.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Only the system path leads to a library, so success can't have come from the other copy.
TEST_F(WrapperLoading, SystemCopyFirst) {
    // _exit ends the child at once with the failure count, without running exit handlers.
    EXPECT_EXIT(
        {
            setenv(kSystemEnv, WRAPPER_PATH, 1);
            setenv(kDataEnv, missing("absent.so").c_str(), 1);
            tavi::test::LogCapture log;
            expect(Initialize() == 0, "Initialize");
            expect(!log.contains(kNoSystemCopy), "no failure logged");
            expect(works(), "cache works");
            Finalize();
            _exit(g_failures);
        },
        testing::ExitedWithCode(0), "");
}

// The failed first attempt must be logged, yet Initialize still returns 0; a message about the
// application's copy would mean that it had failed too.
TEST_F(WrapperLoading, ApplicationCopyWhenTheSystemHasNone) {
    EXPECT_EXIT(
        {
            setenv(kSystemEnv, missing("absent.so").c_str(), 1);
            setenv(kDataEnv, WRAPPER_PATH, 1);
            tavi::test::LogCapture log;
            expect(Initialize() == 0, "Initialize");
            expect(loggedAtDebug(log, kNoSystemCopy), "system copy failure logged");
            expect(!log.contains(kNoDataCopy), "no data copy failure logged");
            expect(works(), "cache works");
            Finalize();
            _exit(g_failures);
        },
        testing::ExitedWithCode(0), "");
}

// Both attempts run in one child, so the second Initialize must read the changed path again and
// cope with the caches left by the first, with no Finalize between them.
TEST_F(WrapperLoading, NeitherCopyFailsThenARetrySucceeds) {
    EXPECT_EXIT(
        {
            setenv(kSystemEnv, missing("absent.so").c_str(), 1);
            setenv(kDataEnv, missing("also-absent.so").c_str(), 1);
            tavi::test::LogCapture log;
            expect(Initialize() == -1, "Initialize fails");
            expect(loggedAtDebug(log, kNoSystemCopy), "system copy failure logged");
            expect(loggedAtDebug(log, kNoDataCopy), "data copy failure logged");
            expect(allRefuse(), "frame functions refuse");
            // Once the library is in place, Initialize succeeds on the caches already made.
            setenv(kDataEnv, WRAPPER_PATH, 1);
            expect(Initialize() == 0, "retry");
            expect(works(), "cache works");
            Finalize();
            _exit(g_failures);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(WrapperLoading, AMissingFunctionStopsBinding) {
    EXPECT_EXIT(
        {
            setenv(kSystemEnv, PARTIAL_WRAPPER_PATH, 1);
            tavi::test::LogCapture log;
            expect(Initialize() == -1, "Initialize fails");
            bool named = false;
            for (const auto &line : log.lines()) {
                // rfind with position 0 tests for a prefix. The dlerror text differs between
                // systems, so only the beginning and the closing bracket are fixed; back() is
                // reached only after the prefix matched, so the line isn't empty.
                if (line.text.rfind("ERROR: wrapper_SkMovie_duration is not found (dlerror=", 0) ==
                        0 &&
                    line.text.back() == ')' && line.prio == ANDROID_LOG_DEBUG)
                    named = true;
                // Checked on every line, since a search that carried on past
                // wrapper_SkMovie_duration could name further functions.
                expect(line.text.find("wrapper_SkMovie_setTime") == std::string::npos,
                       "binding stopped at the first missing name");
            }
            expect(named, "missing function logged: " + log.dump());
            expect(allRefuse(), "frame functions refuse");
            Finalize();
            _exit(g_failures);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tavi::test::emoji
