// Tests of the registry file: the file format as read and written (order of lines, trimming,
// comments, malformed lines), the getter's length protocol, integers, key deletion, name limits,
// values the file cannot carry, failed and out-of-memory rewrites that lose nothing, and many
// threads changing values at once.
#include "dm/sdk/source/platform/qxa_client_pl_registry.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/platform/qxa_client_pl_storage.h"
#include "tests/dm/sdk/source/pkg/util/qxa_pl_malloc_hook.h"
#include "tests/support/file_util.h"
#include "tests/support/log_capture.h"
#include "tests/dm/support/engine_codes.h"

using namespace tavi::test::dm::codes;

namespace {

using tavi::test::LogCapture;

using tavi::test::put;
using tavi::test::slurp;

// The value of a full name as the getter reports it, or "<absent>".
std::string get(const char *key, const char *name) {
    // Large enough for any value the file can carry, because a line with its name and line feed
    // stays below 4096 bytes.
    char buffer[4096];
    uint32_t length = sizeof buffer;
    uint16_t r = QXA_Client_PL_Registry_getStringValue(key, name, buffer, &length);
    if (r == kQxaRegistryNotFound) return "<absent>";
    EXPECT_EQ(r, 0);
    // For an empty value the getter reports length 0 and leaves the buffer untouched, so the
    // uninitialised bytes must not be read as a string.
    return length == 0 ? std::string() : std::string(buffer);
}

// Gives each test its own directory, named after the test, because the registry opens its file by
// a relative name. The registry keeps its entries in memory between calls, so both SetUp and
// TearDown drop them. Otherwise one test would see the entries of another.
class Registry : public testing::Test {
  protected:
    void SetUp() override {
        ::umask(0);
        // Saved before the change of directory. TearDown returns here, so the next test's
        // directory is not created inside this one.
        ASSERT_NE(getcwd(home, sizeof home), nullptr);
        std::string dir = testing::UnitTest::GetInstance()->current_test_info()->name();
        ASSERT_TRUE(::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST);
        ASSERT_EQ(::chdir(dir.c_str()), 0);
        // With no override the registry uses its default name, reg.conf.
        g_QXAConfigFile = nullptr;
        QXA_Client_PL_Registry_term();
    }
    void TearDown() override {
        // Disarmed first, so that neither the clean-up nor the next test runs with failing
        // allocations.
        tavi::test::allocFaults().disarm();
        QXA_Client_PL_Registry_term();
        ASSERT_EQ(::chdir(home), 0);
    }
    char home[4096];
};

// Each line read goes to the front of the list and a rewrite starts at the front, so A, B, C comes
// back as C, B, A. Changing B keeps its place, while the new entry D lands before C.
TEST_F(Registry, LoadThenRewriteReversesLinesAndNewEntriesComeFirst) {
    put("reg.conf", "A=1\nB=2\nC=3\n");
    EXPECT_EQ(QXA_Client_PL_Registry_setStringValue(nullptr, "B", "two"), 0);
    EXPECT_EQ(slurp("reg.conf"), "C=3\nB=two\nA=1\n");

    // Without this the entries already in memory would be used and the fresh file never read.
    QXA_Client_PL_Registry_term();
    put("reg.conf", "A=1\nB=2\nC=3\n");
    EXPECT_EQ(QXA_Client_PL_Registry_setStringValue(nullptr, "D", "4"), 0);
    EXPECT_EQ(slurp("reg.conf"), "D=4\nC=3\nB=2\nA=1\n");
    // A null value is stored as an empty one, and the entry exists afterwards: it reads back as ""
    // and not as absent.
    EXPECT_EQ(QXA_Client_PL_Registry_setStringValue("K\\sub", "E", nullptr), 0);
    EXPECT_EQ(slurp("reg.conf"), "K\\sub/E=\nD=4\nC=3\nB=2\nA=1\n");
    // Another process reading the file sees what this one reads from memory.
    QXA_Client_PL_Registry_term();
    EXPECT_EQ(get("K\\sub", "E"), "");
    EXPECT_EQ(get("", "x"), "<absent>");
}

TEST_F(Registry, ReadingIsLenientAboutBlanksCommentsAndMalformedLines) {
    // Lines of a hand-edited or damaged file: only well-formed ones load, later lines still do.
    put("reg.conf",
        "  key/x =  a=b  \n"
        "\n"
        "   \t\r\n"
        "# a comment=1\n"
        "   #indented comment\n"
        "no equals sign here\n"
        "/package_path=\t/data/pkg.bin\r\n"
        "=orphan value\n"
        "dup/v=front\n"
        "dup/v=back\n"
        "last/v=no line feed");
    // The file is loaded by the first call that needs it, so the capture has to surround this
    // first read.
    testing::internal::CaptureStdout();
    // The line is split at its first equals sign and both halves are trimmed: "  key/x =  a=b  "
    // gives the name "key/x" and the value "a=b".
    EXPECT_EQ(get("key", "x"), "a=b");
    std::string out = testing::internal::GetCapturedStdout();
    // The number counts physical lines, including the two blank lines and the two comments before
    // the malformed one.
    EXPECT_EQ(out, "WARNING: line <6> has no = sign");
    EXPECT_EQ(get("", "package_path"), "/data/pkg.bin");
    EXPECT_EQ(get("dup", "v"), "back");  // the line read last is the front-most entry
    EXPECT_EQ(get("last", "v"), "no line feed");
    EXPECT_EQ(get("#", " a comment"), "<absent>");

    // The next rewrite drops comments and blank lines.
    EXPECT_EQ(QXA_Client_PL_Registry_setStringValue(nullptr, "n", "1"), 0);
    // Both dup/v entries and the one with an empty name survive the rewrite: loading neither
    // merges duplicates nor rejects an empty name.
    EXPECT_EQ(slurp("reg.conf"),
              "n=1\nlast/v=no line feed\ndup/v=back\ndup/v=front\n=orphan value\n"
              "/package_path=/data/pkg.bin\nkey/x=a=b\n");
}

TEST_F(Registry, OverlongLinesAndBinaryJunkAreSkippedWithoutHarm) {
    // The line is 5012 bytes, more than one read can take. Its end looks like an entry
    // ("xxx=tail"), so a reader that took the rest for a new line would load it.
    std::string longLine = "big/v=" + std::string(5000, 'x') + "=tail\n";
    std::string junk;
    // The factor 131 is odd, so the sequence runs through all 256 byte values before repeating.
    // The junk therefore contains zero bytes, line feeds and equals signs, and is the same on
    // every run.
    for (int i = 0; i < 600; ++i) junk.push_back(static_cast<char>((i * 131 + 7) & 0xFF));
    put("reg.conf", "a/v=1\n" + longLine + junk + "\nb/v=2\n" + std::string(4095, 'y'));
    testing::internal::CaptureStdout();
    EXPECT_EQ(get("a", "v"), "1");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(get("b", "v"), "2");
    EXPECT_EQ(get("big", "v"), "<absent>");
    // No piece of the long line became an entry of its own.
    QXA_Client_PL_Registry_setStringValue(nullptr, "z", "");
    // A rewrite writes out everything held in memory, so searching the file also finds stray
    // entries whose names the test could not guess.
    std::string file = slurp("reg.conf");
    EXPECT_EQ(file.find("tail"), std::string::npos);
    EXPECT_EQ(file.find("xxxx"), std::string::npos);
    EXPECT_EQ(file.find("yyyy"), std::string::npos);
}

TEST_F(Registry, GetterReportsTheNeededLength) {
    ASSERT_EQ(QXA_Client_PL_Registry_setStringValue("k", "five", "abcde"), 0);
    ASSERT_EQ(QXA_Client_PL_Registry_setStringValue("k", "empty", ""), 0);
    char buffer[8];
    memset(buffer, '#', sizeof buffer);
    // "abcde" needs 6 bytes with its terminator. With 5 the getter still returns 0, but it only
    // sets the length to 6 and copies nothing, so a caller must compare lengths and not rely on
    // the result alone.
    uint32_t length = 5;
    EXPECT_EQ(QXA_Client_PL_Registry_getStringValue("k", "five", buffer, &length), 0);
    EXPECT_EQ(length, 6u);
    EXPECT_EQ(buffer[0], '#');
    length = 6;
    EXPECT_EQ(QXA_Client_PL_Registry_getStringValue("k", "five", buffer, &length), 0);
    EXPECT_STREQ(buffer, "abcde");
    EXPECT_EQ(buffer[6], '#');
    length = 0;
    EXPECT_EQ(QXA_Client_PL_Registry_getStringValue("k", "five", nullptr, &length), 0);
    EXPECT_EQ(length, 6u);

    memset(buffer, '#', sizeof buffer);
    length = sizeof buffer;
    EXPECT_EQ(QXA_Client_PL_Registry_getStringValue("k", "empty", buffer, &length), 0);
    // An empty value reports 0 and not 1, and not even a terminator is written.
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(buffer[0], '#');

    length = 77;
    EXPECT_EQ(QXA_Client_PL_Registry_getStringValue("k", "none", buffer, &length),
              kQxaRegistryNotFound);
    // A missing entry leaves the caller's length as it was, unlike an empty value, which sets it
    // to 0.
    EXPECT_EQ(length, 77u);
    EXPECT_EQ(buffer[0], '#');
    EXPECT_EQ(QXA_Client_PL_Registry_getStringValue(nullptr, "five", buffer, &length),
              kQxaNoContext);
    EXPECT_EQ(QXA_Client_PL_Registry_getStringValue("k", nullptr, buffer, &length), kQxaNoContext);
    EXPECT_EQ(QXA_Client_PL_Registry_getStringValue("k", "five", buffer, nullptr), kQxaNoContext);
    // The getter always joins with a slash: the setter's null key is the getter's "" key.
    ASSERT_EQ(QXA_Client_PL_Registry_setStringValue(nullptr, "/root", "r"), 0);
    EXPECT_EQ(get("", "root"), "r");
}

TEST_F(Registry, Integers) {
    ASSERT_EQ(QXA_Client_PL_Registry_setIntValue("n", "zero", 0), 0);
    ASSERT_EQ(QXA_Client_PL_Registry_setIntValue("n", "max", 4294967295u), 0);
    EXPECT_EQ(get("n", "zero"), "0");
    EXPECT_EQ(get("n", "max"), "4294967295");
    struct Case {
        const char *text;
        int32_t result;
        uint32_t value;
    } cases[] = {{"007", 0, 7}, {"4294967295", 0, 4294967295u}, {"-1", -1, 0}, {"12abc", -1, 12},
                 {"", -1, 0},   {"4294967296", -1, 429496729}};
    for (const Case &c : cases) {
        ASSERT_EQ(QXA_Client_PL_Registry_setStringValue("n", "t", c.text), 0);
        // The 99 shows whether the reader wrote the output. It does so even when it fails, leaving
        // what it had parsed: "12abc" gives 12, and "4294967296" stops at 429496729 because
        // appending the 6 would exceed 4294967295.
        uint32_t value = 99;
        EXPECT_EQ(QXA_Client_PL_Registry_getIntValue("n", "t", &value), c.result) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
    uint32_t value = 99;
    EXPECT_EQ(QXA_Client_PL_Registry_getIntValue("n", "absent", &value), kQxaRegistryNotFound);
    // Here nothing was parsed, so the output keeps its old value.
    EXPECT_EQ(value, 99u);
    // Longer than the integer reader's buffer: not a number it can hold.
    ASSERT_EQ(QXA_Client_PL_Registry_setStringValue("n", "long", std::string(200, '1').c_str()), 0);
    EXPECT_EQ(QXA_Client_PL_Registry_getIntValue("n", "long", &value), -1);
}

TEST_F(Registry, DeleteKeyRemovesTheKeyAndItsValuesOnly) {
    // Besides two values of K and an entry named just "K", the list holds a subkey and a key that
    // merely begins with the same letter. A plain prefix match would delete those two as well.
    for (const char *name : {"K/a", "K", "K\\sub/a", "KX/a", "K/b"}) {
        ASSERT_EQ(QXA_Client_PL_Registry_setStringValue(nullptr, name, "v"), 0) << name;
    }
    EXPECT_EQ(QXA_Client_PL_Registry_deleteKey("K"), 0);
    EXPECT_EQ(slurp("reg.conf"), "KX/a=v\nK\\sub/a=v\n");
    QXA_Client_PL_Registry_term();
    // Read after the memory was dropped, so the deletion is shown to have reached the file.
    EXPECT_EQ(get("KX", "a"), "v");
    EXPECT_EQ(get("K", "a"), "<absent>");
    EXPECT_EQ(QXA_Client_PL_Registry_createKey("anything"), 0);
}

TEST_F(Registry, NamesAndValuesTheFileCannotCarryAreRefused) {
    std::string name255(253, 'n');  // "k/" + 253 = 255 characters
    std::string name256(254, 'n');
    EXPECT_EQ(QXA_Client_PL_Registry_setStringValue("k", name255.c_str(), "ok"), 0);
    // A name that is too long gives the "not found" code, from the setter as well as the getter,
    // and not the bad-argument code used for the cases below.
    EXPECT_EQ(QXA_Client_PL_Registry_setStringValue("k", name256.c_str(), "no"),
              kQxaRegistryNotFound);
    EXPECT_EQ(get("k", name255.c_str()), "ok");
    uint32_t length = 0;
    EXPECT_EQ(QXA_Client_PL_Registry_getStringValue("k", name256.c_str(), nullptr, &length),
              kQxaRegistryNotFound);

    std::string before = slurp("reg.conf");
    // Each of these would read back as something else, or not at all.
    struct Case {
        // For example, "k/a=b" with the value "v" would be written as "k/a=b=v" and read back as
        // the name "k/a" with the value "b=v". A line feed would start a second entry.
        const char *key, *name, *value;
    } cases[] = {
        {"k", "a=b", "v"}, {"k", "a\nb=c", "v"}, {"k\n", "a", "v"}, {"k", "a", "1\nx=2"},
        {"k", "a", " v"},  {"k", "a", "v\t"},    {"k", "a", "v\r"}};  // blanks at either end are
                                                                      // trimmed on reading
    for (const Case &c : cases) {
        EXPECT_EQ(QXA_Client_PL_Registry_setStringValue(c.key, c.name, c.value), kQxaBadArgument)
            << c.name;
    }
    std::string lineTooLong(4096 - 5, 'v');  // "k/a=" + value + "\n" reaches 4096
    EXPECT_EQ(QXA_Client_PL_Registry_setStringValue("k", "a", lineTooLong.c_str()),
              kQxaBadArgument);
    lineTooLong.pop_back();
    // Now 4 + 4090 + 1 = 4095 bytes, the longest line accepted.
    EXPECT_EQ(QXA_Client_PL_Registry_setStringValue("k", "a", lineTooLong.c_str()), 0);
    QXA_Client_PL_Registry_term();
    EXPECT_EQ(get("k", "a"), lineTooLong);
    EXPECT_EQ(slurp("reg.conf").find("x=2"), std::string::npos);
    EXPECT_NE(before, "");
}

TEST_F(Registry, FailedRewriteKeepsTheOldFileAndTheChange) {
    ASSERT_EQ(QXA_Client_PL_Registry_setStringValue("k", "a", "1"), 0);
    ::chmod("reg.conf", 0644);
    // The temporary file cannot be created.
    ASSERT_EQ(::mkdir("reg.conf.new", 0700), 0);
    ASSERT_EQ(QXA_UTL_Logger_init(GetStringE_QXA_COMPONENT_TYPE), 0);
    LogCapture cap;
    // An error from the setter does not mean the change was dropped: the new value stays in
    // memory, is returned by the getter and goes out with the next rewrite that succeeds.
    EXPECT_EQ(QXA_Client_PL_Registry_setStringValue("k", "b", "2"), kQxaStorageOpen);
    EXPECT_TRUE(cap.contains("reg_save: Failed to open file, result = 0x6016\n")) << cap.dump();
    QXA_UTL_Logger_term();
    EXPECT_EQ(slurp("reg.conf"), "k/a=1\n");
    EXPECT_EQ(get("k", "b"), "2");
    ASSERT_EQ(::rmdir("reg.conf.new"), 0);
    // The next successful rewrite stores both, and leaves the file readable by its owner only.
    EXPECT_EQ(QXA_Client_PL_Registry_setStringValue("k", "c", "3"), 0);
    EXPECT_EQ(slurp("reg.conf"), "k/c=3\nk/b=2\nk/a=1\n");
    struct stat st;
    ASSERT_EQ(::stat("reg.conf", &st), 0);
    // The file was 0644 before, so the rewrite does not carry over the old mode.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Registry, UnreadableFileIsAnErrorNotAnEmptyRegistry) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads any file";
    put("reg.conf", "k/a=precious\n");
    ASSERT_EQ(::chmod("reg.conf", 0200), 0);
    // The setter has to load the file before it rewrites it. If a failed load counted as an empty
    // registry, the rewrite would replace the file with k/b alone and lose k/a.
    EXPECT_EQ(QXA_Client_PL_Registry_setStringValue("k", "b", "2"), kQxaStorageOpen);
    ::chmod("reg.conf", 0600);
    EXPECT_EQ(slurp("reg.conf"), "k/a=precious\n");
}

TEST_F(Registry, DirectoryInPlaceOfTheFileIsNeverReplaced) {
    // A directory where the file should be cannot be read as a registry by anyone.
    ASSERT_EQ(::mkdir("reg.conf", 0700), 0);
    EXPECT_EQ(get("k", "a"), "<absent>");  // open for reading a directory works, reads fail
    // Only failure is required, not a particular code.
    EXPECT_NE(QXA_Client_PL_Registry_setStringValue("k", "b", "2"), 0);
    ::rmdir("reg.conf");
}

TEST_F(Registry, OutOfMemoryChangesNothing) {
    ASSERT_EQ(QXA_Client_PL_Registry_setStringValue("k", "a", "1"), 0);
    ASSERT_EQ(QXA_Client_PL_Registry_setStringValue("k", "b", "2"), 0);
    for (const char *name : {"a", "new"}) {  // changing a value, adding an entry
        const std::string file = slurp("reg.conf");
        const std::string old = get("k", name);
        // Each round lets one more allocation succeed and fails all later ones, until the call
        // gets through. That way every allocation the call makes is the first to fail once.
        for (long allowed = 0;; ++allowed) {
            tavi::test::allocFaults().failFrom(allowed);
            uint16_t r = QXA_Client_PL_Registry_setStringValue("k", name, "changed");
            tavi::test::allocFaults().disarm();
            if (r == 0) break;
            // Either the copy failed (nothing changed) or the rewrite did (the change waits in
            // memory); the file is never touched.
            EXPECT_EQ(r, kQxaNoMemory) << name << " " << allowed;
            EXPECT_EQ(slurp("reg.conf"), file);
            // An earlier round may already have left "changed" in memory, so both values are
            // acceptable from then on.
            std::string now = get("k", name);
            EXPECT_TRUE(now == old || now == "changed") << now;
            // Stops the loop if the call never succeeds. It has to be an ASSERT, since an EXPECT
            // would let it run on.
            ASSERT_LT(allowed, 20);
        }
        EXPECT_EQ(get("k", name), "changed");
        QXA_Client_PL_Registry_term();
        EXPECT_EQ(get("k", name), "changed");
    }
    // Loading out of memory leaves an empty cache and the file untouched; the next call loads.
    const std::string full = slurp("reg.conf");
    for (long allowed = 0;; ++allowed) {
        // Dropped in every round, because only a call that finds nothing in memory loads the file.
        QXA_Client_PL_Registry_term();
        tavi::test::allocFaults().failFrom(allowed);
        char buffer[16];
        uint32_t length = sizeof buffer;
        uint16_t r = QXA_Client_PL_Registry_getStringValue("k", "b", buffer, &length);
        tavi::test::allocFaults().disarm();
        if (r == 0) break;
        EXPECT_EQ(r, kQxaNoMemory);
        EXPECT_EQ(slurp("reg.conf"), full);
        // With memory available again the value is found, so the failed load was not remembered as
        // a finished one.
        EXPECT_EQ(get("k", "b"), "2");
        ASSERT_LT(allowed, 40);
    }
}

TEST_F(Registry, OverrideNameAndManyThreads) {
    // Set before the threads start, as all of them use this name.
    g_QXAConfigFile = "other.conf";
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // The thread number is captured by value, because the loop goes on changing its own
        // variable while the threads run.
        threads.emplace_back([t] {
            for (uint32_t i = 0; i < 20; ++i) {
                std::string key = "t" + std::to_string(t);
                // Every thread has its own key but all share one file, which makes 160 changes to
                // it. Each thread must read back its own latest value whatever the others do in
                // between.
                EXPECT_EQ(QXA_Client_PL_Registry_setIntValue(key.c_str(), "count", i), 0);
                uint32_t value = 99;
                EXPECT_EQ(QXA_Client_PL_Registry_getIntValue(key.c_str(), "count", &value), 0);
                EXPECT_EQ(value, i);
            }
        });
    }
    for (auto &thread : threads) thread.join();
    QXA_Client_PL_Registry_term();
    for (int t = 0; t < 8; ++t) {
        uint32_t value = 0;
        std::string key = "t" + std::to_string(t);
        EXPECT_EQ(QXA_Client_PL_Registry_getIntValue(key.c_str(), "count", &value), 0);
        // The last value of each thread's loop, read from the file after the memory was dropped:
        // no thread's rewrite lost the entry of another.
        EXPECT_EQ(value, 19u);
    }
    struct stat st;
    // The default file was never created, so all reads and writes went to the override.
    EXPECT_NE(::stat("reg.conf", &st), 0);
    g_QXAConfigFile = nullptr;
}

}  // namespace
