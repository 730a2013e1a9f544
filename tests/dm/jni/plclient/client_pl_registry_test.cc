// Tests of the lock-and-wipe engine's registry file "reg.conf": what a read makes of the file
// (comments, lines without '=', repeated names), key deletion, the results without a file, failed
// rewrites that are reported and change nothing, the order of the calls that make a rewrite
// durable, lines that do not fit, and threads that change values at once. Every case runs in an
// empty directory of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "dm/jni/plclient/client_pl.h"
#include "dm/sdk/source/engine/core/qxa_persistent.h"
#include "dm/sdk/source/platform/qxa_client_pl_registry.h"
#include "tests/dm/sdk/source/pkg/util/qxa_pl_malloc_hook.h"
#include "tests/dm/support/file_ops_recorder.h"
#include "tests/support/case_directory.h"
#include "tests/support/file_util.h"
#include "tests/dm/support/engine_codes.h"

using namespace tavi::test::dm::codes;

namespace {

using tavi::test::put;
using tavi::test::slurp;

// The result of a read when there is no file at all, distinct from kQxaRegistryNotFound, which
// means that the file was read but lacks the entry. From getIntValue it arrives as 65535, which
// differs from the -1 given for text that is no number.
constexpr uint16_t kEmpty = 0xFFFF;

class Registry : public testing::Test {
  protected:
    // A fatal failure in SetUp makes gtest skip the test body, so no case touches files in a
    // directory that was not set up.
    void SetUp() override { ASSERT_TRUE(dir_.ok()); }

    // The value as the getter reports it, or "<result 0x...>" for a failed read.
    static std::string get(const char *key, const char *name) {
        // The buffer is larger than the 4096-byte line limit, so a stored value fits and the "too
        // small" outcome cannot be mistaken for a value here.
        char buffer[5000] = "";
        uint32_t size = sizeof buffer;
        const uint16_t r = QXA_Client_PL_Registry_getStringValue(key, name, buffer, &size);
        if (r != 0) return "<result " + std::to_string(r) + ">";
        // For an empty value the getter sets size to 0 and does not write to the buffer, not even
        // a terminator, so size decides and not the text.
        return size == 0 ? std::string() : std::string(buffer);
    }

    // The tests use relative names such as "reg.conf", so they depend on this directory. gtest
    // builds a new fixture, and with it this member, for each test.
    tavi::test::CaseDirectory dir_;
};

TEST_F(Registry, ReadingSkipsCommentsAndLinesWithoutEqualsAndTheLaterLineWins) {
    put("reg.conf",
        "# a comment\n"
        "\n"
        "   \t\n"
        "K/a = first\n"
        "no equals sign here\n"
        "  K/b=x=y  \n"
        "K/a=second\n"
        "#K/c=commented\n");
    EXPECT_EQ(get("K", "a"), "second");
    // The first '=' splits the line and later ones belong to the value. The blanks around the
    // whole line are dropped.
    EXPECT_EQ(get("K", "b"), "x=y");
    EXPECT_EQ(get("K", "c"), "<result " + std::to_string(kQxaRegistryNotFound) + ">");

    // A rewrite keeps one line per entry read, the later value of the repeated name first found.
    ASSERT_EQ(QXA_Client_PL_Registry_setStringValue("K", "d", "new"), 0);
    EXPECT_EQ(get("K", "a"), "second");
    EXPECT_EQ(get("K", "d"), "new");
    // One rewrite would not be enough to show this. A rewrite reverses the order of the lines, as
    // the expected file in ALineBeyondTheReadLimitIsDroppedWhole shows, so a repeated name carried
    // along twice could give "second" after one rewrite and "first" after the next.
    ASSERT_EQ(QXA_Client_PL_Registry_setStringValue("K", "e", "newer"), 0);
    EXPECT_EQ(get("K", "a"), "second") << "stable over rewrites";
    const std::string file = slurp("reg.conf");
    // Comments and lines without '=' are not entries, so they do not survive the first successful
    // set.
    EXPECT_EQ(file.find("#"), std::string::npos) << file;
    EXPECT_EQ(file.find("no equals"), std::string::npos) << file;
}

TEST_F(Registry, WithoutTheFileAReadGivesTheEmptyResultAndTheFirstSetCreatesIt) {
    uint32_t size = 16;
    char buffer[16];
    EXPECT_EQ(QXA_Client_PL_Registry_getStringValue("K", "a", buffer, &size), kEmpty);
    uint32_t number = 7;
    EXPECT_EQ(QXA_Client_PL_Registry_getIntValue("K", "a", &number), kEmpty);
    // A failed read leaves the caller's number alone.
    EXPECT_EQ(number, 7u);

    // The largest 32-bit value must pass through its decimal text and back without a change of
    // sign or a cut.
    ASSERT_EQ(QXA_Client_PL_Registry_setIntValue("K", "n", 4294967295u), 0);
    EXPECT_EQ(slurp("reg.conf"), "K/n=4294967295\n");
    EXPECT_EQ(QXA_Client_PL_Registry_getIntValue("K", "n", &number), 0);
    EXPECT_EQ(number, 4294967295u);
    // The file now exists, so an absent name gives "not found" and no longer the empty result.
    EXPECT_EQ(get("K", "other"), "<result " + std::to_string(kQxaRegistryNotFound) + ">");
    struct stat st;
    ASSERT_EQ(stat("reg.conf", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(access("reg_new.conf", F_OK), 0) << "the temporary file was renamed";
}

TEST_F(Registry, LengthsAndIntegers) {
    // A null value is stored as an empty one, so the entry exists and reading it succeeds with
    // size 0.
    ASSERT_EQ(QXA_Client_PL_Registry_setStringValue("K", "empty", nullptr), 0);
    ASSERT_EQ(QXA_Client_PL_Registry_setStringValue("K", "five", "abcde"), 0);
    char buffer[8] = "xxxxxxx";
    uint32_t size = sizeof buffer;
    ASSERT_EQ(QXA_Client_PL_Registry_getStringValue("K", "empty", buffer, &size), 0);
    EXPECT_EQ(size, 0u);
    EXPECT_STREQ(buffer, "xxxxxxx");
    size = 5;  // one short of the terminator: nothing copied, the need reported
    ASSERT_EQ(QXA_Client_PL_Registry_getStringValue("K", "five", buffer, &size), 0);
    // The result is 0 even though nothing was copied. A caller must compare the returned size with
    // its own: "abcde" needs 6 bytes with the terminator and 5 were offered.
    EXPECT_EQ(size, 6u);
    EXPECT_STREQ(buffer, "xxxxxxx");
    // A null buffer with size 0 asks for the needed length first, so a caller can allocate exactly
    // that.
    size = 0;
    ASSERT_EQ(QXA_Client_PL_Registry_getStringValue("K", "five", nullptr, &size), 0);
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(QXA_Client_PL_Registry_getStringValue(nullptr, "five", buffer, &size), kQxaNoContext);
    EXPECT_EQ(QXA_Client_PL_Registry_getStringValue("K", "five", buffer, nullptr), kQxaNoContext);

    struct Case {
        const char *text;
        int32_t result;
        uint32_t value;
    };
    // 99 in the value column means that the output was left untouched. Digits followed by letters
    // are refused whole and do not give 12, and 4294967296 is one more than 32 bits can hold.
    const Case cases[] = {
        {"0", 0, 0}, {"007", 0, 7}, {"12abc", -1, 99}, {"-1", -1, 99}, {"4294967296", -1, 99}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(QXA_Client_PL_Registry_setStringValue("K", "n", c.text), 0);
        uint32_t value = 99;
        EXPECT_EQ(QXA_Client_PL_Registry_getIntValue("K", "n", &value), c.result);
        EXPECT_EQ(value, c.value);
        // With a null output the text is not judged: even "12abc" gives 0, so such a call tells
        // only whether the entry exists.
        EXPECT_EQ(QXA_Client_PL_Registry_getIntValue("K", "n", nullptr), 0);
    }
    EXPECT_EQ(QXA_Client_PL_Registry_getIntValue("K", "empty", nullptr), 0);
    uint32_t value = 99;
    EXPECT_EQ(QXA_Client_PL_Registry_getIntValue("K", "empty", &value), -1);
}

TEST_F(Registry, DeletingAKeyKeepsLongerKeysAndDeeperOnes) {
    put("reg.conf",
        "ALARM_ID_1/alarmInterval=60\n"
        "ALARM_ID_1/alarmIsRepeat=1\n"
        "ALARM_ID_1=bare\n"
        "ALARM_ID_10/alarmInterval=600\n"
        "ALARM_ID_1\\sub/x=deep\n");
    // The key must match in full up to the '/' or '='. "ALARM_ID_1/..." and the bare "ALARM_ID_1="
    // go, while "ALARM_ID_10/..." and the deeper key after the backslash merely begin with the
    // same letters and stay.
    ASSERT_EQ(QXA_Client_PL_Registry_deleteKey("ALARM_ID_1"), 0);
    EXPECT_EQ(get("ALARM_ID_1", "alarmInterval"),
              "<result " + std::to_string(kQxaRegistryNotFound) + ">");
    EXPECT_EQ(get("ALARM_ID_10", "alarmInterval"), "600");
    EXPECT_EQ(get("ALARM_ID_1\\sub", "x"), "deep");
    EXPECT_EQ(slurp("reg.conf").find("ALARM_ID_1="), std::string::npos);
}

TEST_F(Registry, DeletingOneValue) {
    put("reg.conf", "K/a=1\nK/b=2\n");
    ASSERT_EQ(QXA_Client_PL_Registry_deleteKeyValue("K", "a"), 0);
    EXPECT_EQ(slurp("reg.conf"), "K/b=2\n");
    // An absent entry is reported and the file left as it is (comments included).
    put("reg.conf", "# keep me\nK/b=2\n");
    EXPECT_EQ(QXA_Client_PL_Registry_deleteKeyValue("K", "a"), kQxaRegistryNotFound);
    // The surviving comment shows that no rewrite took place, since a rewrite would have dropped
    // it.
    EXPECT_EQ(slurp("reg.conf"), "# keep me\nK/b=2\n");
}

TEST_F(Registry, FlagsAreStoredUnderTheEmptyKey) {
    ASSERT_EQ(registry_set_is("wiped", 1), 0);
    ASSERT_EQ(registry_set_is("locked", 0), 0);
    // -1 is neither flag value, so it shows whether the getter wrote to the output.
    int32_t flag = -1;
    ASSERT_EQ(registry_get_is("wiped", &flag), 0);
    EXPECT_EQ(flag, 1);
    ASSERT_EQ(registry_get_is("locked", &flag), 0);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(get("", "wiped"), "y");
    // With an empty key the full name starts at the slash, and a flag of 1 is stored as the letter
    // y.
    EXPECT_NE(slurp("reg.conf").find("/wiped=y\n"), std::string::npos);
    flag = -1;
    EXPECT_EQ(registry_get_is("unknown", &flag), kQxaRegistryNotFound);
    EXPECT_EQ(flag, -1);
}

TEST_F(Registry, AFailedRewriteIsReportedAndChangesNothing) {
    put("reg.conf", "K/a=old\n");
    // A directory cannot be opened for writing as a file, so the rewrite stops before the rename
    // and "reg.conf" is never replaced.
    ASSERT_EQ(mkdir("reg_new.conf", 0700), 0);  // the temporary file cannot be made
    EXPECT_NE(QXA_Client_PL_Registry_setStringValue("K", "a", "new"), 0);
    EXPECT_NE(QXA_Client_PL_Registry_deleteKey("K"), 0);
    EXPECT_NE(QXA_Client_PL_Registry_deleteKeyValue("K", "a"), 0);
    EXPECT_EQ(slurp("reg.conf"), "K/a=old\n");

    // Persistent data over the registry fails with the storage failure.
    QXA_PersistentData *data = nullptr;
    ASSERT_EQ(QXA_PersistentData_init(&data, "SOFTWARE\\X", "sub"), 0);
    // This layer does not pass on the registry's own result but turns it into kQxaStorageFailure.
    EXPECT_EQ(QXA_PersistentData_writeString(data, "State", "10"), kQxaStorageFailure);
    EXPECT_EQ(QXA_PersistentData_writeInt(data, "State", 10), kQxaStorageFailure);
    QXA_PersistentData_term(&data);
    EXPECT_EQ(rmdir("reg_new.conf"), 0);
    // The same call succeeds once the name is free, so the earlier failures left no lasting state
    // behind.
    EXPECT_EQ(QXA_Client_PL_Registry_setStringValue("K", "a", "new"), 0);
    EXPECT_EQ(get("K", "a"), "new");
}

TEST_F(Registry, ARewriteWritesSynchronouslyRenamesAndThenSyncsTheDirectory) {
    put("reg.conf", "K/a=old\nK/b=2\n");
    {
        tavi::test::dm::FileOpsRecorder files;
        ASSERT_EQ(QXA_Client_PL_Registry_setStringValue("K", "a", "new"), 0);
        // The order matters: the contents must be on disk before the name points to them, or a
        // power loss could leave a short "reg.conf". The directory's sync then makes the rename
        // itself last.
        EXPECT_EQ(files.steps(),
                  (std::vector<std::string>{"write-sync reg_new.conf",
                                            "rename reg_new.conf reg.conf", "fsync-dir ."}));
        // Clearing drops the steps of the set, so the check below sees the read alone.
        files.clear();
        EXPECT_EQ(get("K", "a"), "new");
        EXPECT_EQ(files.calls(), std::vector<std::string>{}) << "a read syncs nothing";
    }
    // The directory's sync fails after the rename: the rewrite is reported.
    tavi::test::dm::FileOpsRecorder files;
    files.fail("fsync-dir");
    // The new file already has its name by now, so an error from a set does not prove that the old
    // values are still in place.
    EXPECT_NE(QXA_Client_PL_Registry_setStringValue("K", "b", "3"), 0);
    EXPECT_EQ(files.steps().back(), "fsync-dir .");
}

TEST_F(Registry, WhatTheFileCannotCarryIsRefusedAndNothingIsWritten) {
    put("reg.conf", "K/a=old\n");
    const std::string longest(4096 - 1 - 4 - 1, 'v');  // "K/b=" + value + "\n" fills 4095 bytes
    ASSERT_EQ(QXA_Client_PL_Registry_setStringValue("K", "b", longest.c_str()), 0);
    EXPECT_EQ(get("K", "b"), longest);
    // One character more makes the line "K/c=" + value + "\n" 4096 bytes long, which leaves no
    // room for a terminator in the buffer.
    const std::string tooLong = longest + "v";
    struct Case {
        const char *name;
        std::string key, value;
    };
    // Each of these would come back different from what was set. The line feed would make "y=z" an
    // entry of its own, and the blank at the end would be trimmed on reading. The long key gives
    // 255 + 1 + 1 = 257 characters with the slash and the name.
    const Case cases[] = {
        {"line beyond the 4096-byte buffer", "K", tooLong},
        {"full name beyond 255 characters", std::string(255, 'k'), "v"},
        {"line feed in the value", "K", "x\ny=z"},
        {"blank at the end of the value", "K", "x "},
    };
    const std::string before = slurp("reg.conf");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QXA_Client_PL_Registry_setStringValue(c.key.c_str(), "c", c.value.c_str()),
                  kQxaBadArgument);
        EXPECT_EQ(slurp("reg.conf"), before);
    }
    // Reading splits at the first '=', so this would come back as the name "x" with the value
    // "y=v".
    EXPECT_EQ(QXA_Client_PL_Registry_setStringValue("K", "x=y", "v"), kQxaBadArgument);
    // A full name of exactly 255 characters is kept.
    const std::string key(253, 'k');
    // 253 for the key, one for the slash and one for the name make 255.
    ASSERT_EQ(QXA_Client_PL_Registry_setStringValue(key.c_str(), "n", "v"), 0);
    EXPECT_EQ(get(key.c_str(), "n"), "v");
}

TEST_F(Registry, ALineBeyondTheReadLimitIsDroppedWhole) {
    const std::string huge(6000, 'h');
    // The "=tail" is what makes this case hard: if the reader took the rest of an overlong line
    // for a new line, that piece would hold an '=' and pass as an entry.
    put("reg.conf", "K/a=1\nK/huge=" + huge + "=tail\nK/b=2\n");
    EXPECT_EQ(get("K", "a"), "1");
    EXPECT_EQ(get("K", "b"), "2");
    EXPECT_EQ(get("K", "huge"), "<result " + std::to_string(kQxaRegistryNotFound) + ">");
    // No piece of it became an entry: a rewrite holds the other lines only.
    ASSERT_EQ(QXA_Client_PL_Registry_setStringValue("K", "c", "3"), 0);
    // The new entry comes first and the others follow in reverse order of the file that was read.
    EXPECT_EQ(slurp("reg.conf"), "K/c=3\nK/b=2\nK/a=1\n");
}

TEST_F(Registry, WithoutMemoryEveryCallFailsCleanlyAndTheFileStays) {
    const std::string before = "K/a=old\nK/b=2\nK/c=3\n";
    struct Op {
        const char *name;
        uint16_t (*run)();
    };
    const Op ops[] = {
        {"set", [] { return QXA_Client_PL_Registry_setStringValue("K", "a", "new"); }},
        {"set new", [] { return QXA_Client_PL_Registry_setStringValue("K", "d", "4"); }},
        {"get",
         [] {
             char buffer[8];
             uint32_t size = sizeof buffer;
             return QXA_Client_PL_Registry_getStringValue("K", "b", buffer, &size);
         }},
        {"delete key", [] { return QXA_Client_PL_Registry_deleteKey("K"); }},
        {"delete value", [] { return QXA_Client_PL_Registry_deleteKeyValue("K", "c"); }},
    };
    for (const Op &op : ops) {
        SCOPED_TRACE(op.name);
        // Each round lets one more allocation succeed before the failing one, so every allocation
        // of the operation fails once. With three allocations, rounds 0 to 2 fail and round 3 runs
        // through and ends the loop.
        for (long allowed = 0;; ++allowed) {
            put("reg.conf", before);
            tavi::test::allocFaults().failOnce(allowed);
            const uint16_t result = op.run();
            // Disarmed before the checks, because slurp and the failure messages allocate memory
            // too.
            tavi::test::allocFaults().disarm();
            if (!tavi::test::allocFaults().failed()) {
                EXPECT_EQ(result, 0);
                break;
            }
            EXPECT_EQ(result, kQxaNoMemory) << allowed;
            EXPECT_EQ(slurp("reg.conf"), before) << allowed;
            // Bounds the loop in case an operation keeps meeting the fault.
            ASSERT_LT(allowed, 100);
        }
    }
}

// A set reads the file, changes one entry and writes everything back. Two of them overlapping
// would let the later rename discard the other's entry, so the engine must run them one after
// another for all 32 values to remain.
TEST_F(Registry, ThreadsWritingDistinctValuesLoseNone) {
    constexpr int kThreads = 4;
    constexpr int kValues = 8;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kValues; ++i) {
                const std::string name = "t" + std::to_string(t) + "_" + std::to_string(i);
                // The values differ between threads as well, for example 3007 for the last of
                // thread 3, so an entry holding another thread's number would show.
                EXPECT_EQ(QXA_Client_PL_Registry_setIntValue("K", name.c_str(), t * 1000 + i), 0);
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kValues; ++i) {
            const std::string name = "t" + std::to_string(t) + "_" + std::to_string(i);
            uint32_t value = 0;
            ASSERT_EQ(QXA_Client_PL_Registry_getIntValue("K", name.c_str(), &value), 0) << name;
            EXPECT_EQ(value, static_cast<uint32_t>(t * 1000 + i));
        }
    }
}

}  // namespace
