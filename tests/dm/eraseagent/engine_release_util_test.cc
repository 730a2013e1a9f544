// The foundation of the lock-and-wipe client's engine: its component table and the context slots
// the engine's modules take by it; the context-slot messages; the component names of the logger;
// the hex dumps; string joining; and the calendar-time functions under fixed time zones.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>
#include <vector>

#include "dm/eraseagent/qxa_pl_time.h"
#include "dm/sdk/source/engine/core/qxa_api.h"
#include "dm/sdk/source/engine/core/qxa_core.h"
#include "dm/sdk/source/engine/tdm/sess/sess_context.h"
#include "dm/sdk/source/engine/tdm/tree/tree.h"
#include "dm/sdk/source/pkg/util/context.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/platform/qxa_pl.h"
#include "dm/sdk/source/platform/qxa_pl_global.h"
#include "tests/dm/eraseagent/log_recorder.h"
#include "tests/dm/sdk/source/pkg/util/qxa_pl_malloc_hook.h"

namespace {

using law_test::LogRecorder;

// The array position is the component number, so HTTP at index 3 and LAWMO at index 26 must agree
// with the constants checked further down. An entry added in the middle would shift each name
// after it.
TEST(ComponentTable, NamesByTheReleaseNumbers) {
    const char *const names[] = {"Util",
                                 "MMI",
                                 "Comm",
                                 "HTTP",
                                 "Core_MsgQ",
                                 "Device",
                                 "Core_Eng",
                                 "Core_NIA",
                                 "Core_Sess",
                                 "Core_SessQ",
                                 "Core_Comm",
                                 "SyncML",
                                 "Core_Tree",
                                 "Core_Auth",
                                 "Core_WBXML",
                                 "Core_DL",
                                 "DMC",
                                 "FUMO",
                                 "SCOMO",
                                 "Bootstrap",
                                 "WiMAX",
                                 "DS",
                                 "ConnMO",
                                 "WSP",
                                 "UDP",
                                 "WIB",
                                 "LAWMO",
                                 "ADL",
                                 "SWMC",
                                 "E_QXA_COMPONENT_TDM_TEMP",
                                 "E_QXA_COMPONENT_COUNT"};
    // The bound 30 is the last index of the 31 names, so it has to change together with the list.
    for (int32_t i = 0; i <= 30; ++i) {
        EXPECT_STREQ(GetStringE_QXA_COMPONENT_TYPE(i), names[i]) << i;
    }
    // One below the table, one past its end and one far outside: each must give the fallback text,
    // not a null pointer.
    for (int32_t other : {-1, 31, 1000}) {
        EXPECT_STREQ(GetStringE_QXA_COMPONENT_TYPE(other), "Unknown value") << other;
    }
    // The constants the modules log and keep their slots under.
    EXPECT_EQ(E_QXA_COMPONENT_UTIL, 0);
    EXPECT_EQ(E_QXA_COMPONENT_HTTP, 3);
    EXPECT_EQ(E_QXA_COMPONENT_LAWMO, 26);
    EXPECT_EQ(E_QXA_COMPONENT_SWMC, 28);
    // Slot constants share the numbering of the name table: 4 is Core_MsgQ, 7 Core_NIA, 8
    // Core_Sess, 12 Core_Tree and 29 the TDM_TEMP entry.
    EXPECT_EQ(QXA_CORE_CONTEXT_SLOT, 4);
    EXPECT_EQ(TRG_CONTEXT_SLOT, 7);
    EXPECT_EQ(SESS_CONTEXT_SLOT, 8);
    EXPECT_EQ(TREE_CONTEXT_SLOT, 12);
    EXPECT_EQ(QXA_CORE_TDM_CONTEXT_SLOT, 29);
}

TEST(ComponentTable, TheEngineTakesTheReleaseSlots) {
    ASSERT_EQ(QXA_create(nullptr), 0);
    std::vector<int> taken;
    // Scanning to 39 goes past the table's last number, 30, so the exact comparison also requires
    // a null answer for the numbers 30 to 39.
    for (int i = 0; i < 40; ++i) {
        if (QXA_UTL_Context_get(i) != nullptr) taken.push_back(i);
    }
    // Core 4, protocol side 6, trigger 7, session 8, toolkit 11, tree 12, WBXML 14, debug 29.
    EXPECT_EQ(taken, (std::vector<int>{4, 6, 7, 8, 11, 12, 14, 29}));
    // The core keeps its record under the Core_MsgQ number, 4, so the generic lookup and the
    // core's own getter must return the same pointer.
    EXPECT_EQ(QXA_UTL_Context_get(E_QXA_COMPONENT_CORE_MSGQ), QXA_CORE_Context_get());
    EXPECT_STREQ(QXA_UTL_Logger_getComponentString(E_QXA_COMPONENT_HTTP), "HTTP");
    QXA_destroy();
    EXPECT_EQ(QXA_UTL_Logger_getComponentString(E_QXA_COMPONENT_HTTP), nullptr);  // no logger
}

// Context slots over an array of the test's own, with the engine's logger for the messages.
class ContextSlots : public ::testing::Test {
  protected:
    // The engine has to exist before the level can be set, since it brings the logger. Debug level
    // lets the success messages through, and clearing last removes what the start-up logged, so
    // the tests can compare complete message lists.
    void SetUp() override {
        ASSERT_EQ(QXA_create(nullptr), 0);
        ASSERT_EQ(QXA_UTL_Logger_setComponentLevel(E_QXA_COMPONENT_UTIL, QXA_LOG_LEVEL_DEBUG), 0);
        LogRecorder::get().clear();
    }
    // The slot is emptied while the engine's context array still exists. Tests that already
    // destroyed their record are unaffected, because destroying an empty slot returns 0.
    void TearDown() override {
        QXA_UTL_Context_destroy(kFree);
        QXA_destroy();
    }
    static constexpr int32_t kFree = E_QXA_COMPONENT_ADL;  // no engine module uses it
};

TEST_F(ContextSlots, CreateTwiceKeepsTheFirstRecord) {
    ASSERT_EQ(QXA_UTL_Context_create(kFree, 16), 0);
    void *first = QXA_UTL_Context_get(kFree);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(static_cast<const uint8_t *>(first)[15], 0);  // zero-filled
    // A marker in the first byte: if the second create replaced or refilled the record, the byte
    // would no longer be 0x5A.
    static_cast<uint8_t *>(first)[0] = 0x5A;
    EXPECT_EQ(QXA_UTL_Context_create(kFree, 16), QXA_ERR_NO_CONTEXT);
    EXPECT_EQ(QXA_UTL_Context_get(kFree), first);
    EXPECT_EQ(static_cast<const uint8_t *>(first)[0], 0x5A);
    // A stack variable is enough here because the call must refuse it. An accepted block would
    // belong to the slot and be released by its destroy, which must not happen to a stack address.
    int block = 0;
    EXPECT_EQ(QXA_UTL_Context_set(kFree, &block), QXA_ERR_NO_CONTEXT);  // stays the caller's
    EXPECT_EQ(QXA_UTL_Context_get(kFree), first);
    // The refused create and the refused set log the same text, hence its two appearances in the
    // expected list. Number 27 is the ADL slot.
    const std::string taken =
        "ERROR: Trying to create context for component 27 when context already allocated\n";
    EXPECT_EQ(LogRecorder::get().messages(),
              (std::vector<std::string>{"Context for component 27 created successfully\n", taken,
                                        taken}));
    EXPECT_EQ(QXA_UTL_Context_destroy(kFree), 0);
    EXPECT_EQ(QXA_UTL_Context_get(kFree), nullptr);
    EXPECT_EQ(QXA_UTL_Context_destroy(kFree), 0);  // empty
}

TEST_F(ContextSlots, SetAndCreateFailures) {
    // The block comes from the platform allocator because the slot takes it over and releases it
    // on destroy; the test must not free it after a successful set.
    void *block = QXA_PL_malloc(8);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(QXA_UTL_Context_set(kFree, block), 0);
    EXPECT_EQ(QXA_UTL_Context_get(kFree), block);
    EXPECT_EQ(LogRecorder::get().messages(),
              (std::vector<std::string>{"Context for component 27 was set successfully"}));
    EXPECT_EQ(QXA_UTL_Context_destroy(kFree), 0);  // the slot owned it
    // A size of zero is answered with the same code as a failed allocation.
    EXPECT_EQ(QXA_UTL_Context_create(kFree, 0), QXA_ERR_NO_MEMORY);
    // Makes the next allocation fail, so the 32-byte create runs out of memory; disarming straight
    // afterwards keeps later allocations working.
    tavi::test::allocFaults().failOnce(0);
    EXPECT_EQ(QXA_UTL_Context_create(kFree, 32), QXA_ERR_NO_MEMORY);
    tavi::test::allocFaults().disarm();
    // Neither failed create may leave a record behind in the slot.
    EXPECT_EQ(QXA_UTL_Context_get(kFree), nullptr);
}

TEST(ContextSlotsWithoutArray, NothingToStoreIn) {
    // Holds only while no engine is alive, so a test that runs earlier in this process must have
    // destroyed its own.
    ASSERT_EQ(QXA_Client_PL_Global_get(), nullptr);
    EXPECT_EQ(QXA_UTL_Context_create(E_QXA_COMPONENT_ADL, 8), QXA_ERR_NO_CONTEXT);
    EXPECT_EQ(QXA_UTL_Context_get(E_QXA_COMPONENT_ADL), nullptr);
    EXPECT_EQ(QXA_UTL_Context_destroy(E_QXA_COMPONENT_ADL), 0);
}

// Hex dumps: each log call of a dump is one line; the level is that of the last prefix.
class HexDumps : public ::testing::Test {
  protected:
    void SetUp() override { LogRecorder::get().clear(); }
};

TEST_F(HexDumps, FormattedDumpOfTwentyBytes) {
    uint8_t bytes[20];
    // Bytes run from 0x41 ('A') to 0x54 ('T'), all printable. The overrides then put in a zero,
    // 0x7F, a control byte and, in the second row, 0xFF, each of which must show as a dot.
    for (int i = 0; i < 20; ++i) bytes[i] = static_cast<uint8_t>(0x41 + i);
    bytes[1] = 0x00;
    bytes[2] = 0x7F;
    bytes[3] = 0x1F;
    bytes[17] = 0xFF;
    EXPECT_EQ(QXA_UTL_Logger_dumpFormattedHex(bytes, 20), 0);
    // Twenty bytes fill one row of 16 and leave 4 for the second. Its 12 missing cells are padded
    // with three blanks each, which keeps the text column aligned.
    const std::string gap(12 * 3, ' ');
    EXPECT_EQ(LogRecorder::get().messages(),
              (std::vector<std::string>{
                  "0000  41 00 7F 1F 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50  A...EFGHIJKLMNOP",
                  "   A...EFGHIJKLMNOP",
                  "0010  51 FF 53 54 " + gap + " Q.ST",
                  "   Q.ST",
              }));
}

// This variant logs the title first and then one message per row. Three bytes leave 13 cells to
// pad, and 0x20 counts as printable, so the text column ends in a real blank.
TEST_F(HexDumps, TitledDumpAndEmptyInput) {
    const uint8_t bytes[] = {0xDE, 0xAD, 0x20};
    EXPECT_EQ(QXA_UTL_Logger_dumpFormattedHex2("body:", bytes, 3), 0);
    EXPECT_EQ(
        LogRecorder::get().messages(),
        (std::vector<std::string>{"body:", "0000  DE AD 20 " + std::string(13 * 3, ' ') + " .. "}));
    LogRecorder::get().clear();
    EXPECT_EQ(QXA_UTL_Logger_dumpFormattedHex(nullptr, 4), 0);
    // The array has only three bytes, so this length must be turned away before anything is read.
    EXPECT_EQ(QXA_UTL_Logger_dumpFormattedHex(bytes, 0xFFFFFFFFu), 0);
    EXPECT_EQ(QXA_UTL_Logger_dumpFormattedHex(bytes, 0), 0);
    EXPECT_EQ(QXA_UTL_Logger_dumpFormattedHex2("t", nullptr, 4), 0);
    EXPECT_EQ(QXA_UTL_Logger_dumpFormattedHex2(nullptr, bytes, 0), 0);
    // Five calls leave four messages: two newlines from the three untitled calls, then "t" and one
    // newline from the other two. No row of bytes appears.
    EXPECT_EQ(LogRecorder::get().messages(), (std::vector<std::string>{"\n", "\n", "t", "\n"}));
}

TEST_F(HexDumps, OffsetsAcrossManyRows) {
    // 0x1011 bytes make 257 full rows and one single byte, 0x102 rows in all. The null title adds
    // no message, so a row's index times 16 is its offset: 0xFF gives 0FF0 and 0x101 gives 1010.
    std::vector<uint8_t> bytes(0x1010 + 1, 0x30);
    EXPECT_EQ(QXA_UTL_Logger_dumpFormattedHex2(nullptr, bytes.data(),
                                               static_cast<uint32_t>(bytes.size())),
              0);
    const std::vector<std::string> rows = LogRecorder::get().messages();
    ASSERT_EQ(rows.size(), 0x102u);
    EXPECT_EQ(rows[0xFF].substr(0, 6), "0FF0  ");
    EXPECT_EQ(rows[0x101].substr(0, 9), "1010  30 ");
}

TEST_F(HexDumps, HexTextIsOneUpperCaseLine) {
    QXA_UTL_Logger_lock();
    // The hex dump takes no level of its own. It logs at the level of this prefix, which the loop
    // over the recorded calls checks.
    QXA_Client_PL_logPrefix(QXA_LOG_LEVEL_DEBUG, "%s", "prefix ");
    const uint8_t bytes[] = {0x00, 0xAB, 0x7f, 0xFF};
    QXA_UTL_Logger_dumpHex("nonce", bytes, 4);
    QXA_UTL_Logger_dumpHex("empty", bytes, 0);
    QXA_UTL_Logger_unlock();
    EXPECT_EQ(LogRecorder::get().messages(),
              (std::vector<std::string>{"nonce = 00AB7FFF", "empty = "}));
    for (const law_test::LogCall &call : LogRecorder::get().calls()) {
        EXPECT_EQ(call.level, QXA_LOG_LEVEL_DEBUG);
    }
    // Without memory for the text nothing is logged.
    LogRecorder::get().clear();
    tavi::test::allocFaults().failOnce(0);
    QXA_UTL_Logger_dumpHex("nonce", bytes, 4);
    tavi::test::allocFaults().disarm();
    EXPECT_TRUE(LogRecorder::get().messages().empty());
}

// A null third part selects the call with two parts; a null first part ends the list at once, so
// the second is never used.
struct JoinCase {
    const char *separator;
    const char *first;
    const char *second;
    const char *third;
    const char *expected;
};

// A null separator joins like an empty one, and empty parts still count: two of them around ", "
// give ", ".
TEST(StrJoin, PartsSeparatorsAndNulls) {
    const JoinCase cases[] = {
        {nullptr, "a", "b", nullptr, "ab"},
        {"/", nullptr, "b", nullptr, ""},
        {"/", "a", nullptr, nullptr, "a"},
        {"/", "a", "b", "c", "a/b/c"},
        {", ", "", "", nullptr, ", "},
        {"", "x", "y", "z", "xyz"},
        {"--", "./LAWMO", "State", nullptr, "./LAWMO--State"},
    };
    for (const JoinCase &c : cases) {
        // The argument list is variable, so the closing nullptr is what tells the function where
        // to stop.
        char *joined = c.third != nullptr
                           ? QXA_PL_strjoin(c.separator, c.first, c.second, c.third, nullptr)
                           : QXA_PL_strjoin(c.separator, c.first, c.second, nullptr);
        ASSERT_NE(joined, nullptr) << c.expected;
        EXPECT_STREQ(joined, c.expected);
        QXA_PL_free(joined);
    }
    // No parts still give an allocated empty string that the caller frees; null is the answer when
    // memory runs out.
    char *empty = QXA_PL_strjoin("/", nullptr, nullptr);
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty, "");
    QXA_PL_free(empty);
    tavi::test::allocFaults().failOnce(0);
    EXPECT_EQ(QXA_PL_strjoin("/", "a", "b", nullptr), nullptr);
    tavi::test::allocFaults().disarm();
}

// Sets the process's time zone for the test's span.
class TimeZone : public ::testing::Test {
  protected:
    // The value is copied because a later setenv may invalidate the pointer from getenv. The flag
    // keeps an unset variable apart from an empty one.
    void SetUp() override {
        const char *old = getenv("TZ");
        hadZone_ = old != nullptr;
        if (hadZone_) oldZone_ = old;
    }
    void TearDown() override {
        if (hadZone_) {
            setenv("TZ", oldZone_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        // Changing the variable alone is not enough: tzset makes the C library read the zone
        // again.
        tzset();
    }
    static void use(const char *zone) {
        setenv("TZ", zone, 1);
        tzset();
    }

  private:
    bool hadZone_ = false;
    std::string oldZone_;
};

TEST_F(TimeZone, FromTimeTGivesTheLocalCalendar) {
    // POSIX zone strings count westward, so "JST-9" lies nine hours east of UTC and time 0 reads
    // 09:00. The record holds the full year and months from 1, unlike struct tm.
    use("JST-9");
    QXA_PL_Time t = {};
    ASSERT_EQ(QXA_PL_Time_fromTimeT(&t, 0), 0);
    EXPECT_EQ(t.year, 1970);
    EXPECT_EQ(t.month, 1);
    EXPECT_EQ(t.day, 1);
    EXPECT_EQ(t.hour, 9);
    EXPECT_EQ(t.minute, 0);
    EXPECT_EQ(t.second, 0);
    use("UTC0");
    ASSERT_EQ(QXA_PL_Time_fromTimeT(&t, 951782399), 0);  // 2000-02-28 23:59:59
    EXPECT_EQ(t.year, 2000);
    EXPECT_EQ(t.month, 2);
    EXPECT_EQ(t.day, 28);
    EXPECT_EQ(t.hour, 23);
    EXPECT_EQ(t.minute, 59);
    EXPECT_EQ(t.second, 59);
    EXPECT_EQ(QXA_PL_Time_fromTimeT(nullptr, 0), 1);
}

TEST_F(TimeZone, ToTimeTReadsTheRecordAsLocalTime) {
    use("JST-9");
    const QXA_PL_Time nine = {1970, 1, 1, 9, 0, 0};
    // A non-zero start shows that the expected 0 was really written.
    time_t seconds = 123;
    ASSERT_EQ(QXA_PL_Time_toTimeT(&seconds, &nine), 0);
    EXPECT_EQ(seconds, 0);
    // A summer record of a zone with daylight saving converts back to the same instant.
    use("CET-1CEST,M3.5.0,M10.5.0/3");
    const time_t summer = 1719835200;  // 2024-07-01 12:00:00 UTC, 14:00 local
    // Reading 14:00 as standard time would give 13:00 UTC, 3600 seconds too late, so the
    // conversion back must apply daylight saving.
    QXA_PL_Time t = {};
    ASSERT_EQ(QXA_PL_Time_fromTimeT(&t, summer), 0);
    EXPECT_EQ(t.hour, 14);
    ASSERT_EQ(QXA_PL_Time_toTimeT(&seconds, &t), 0);
    EXPECT_EQ(seconds, summer);
    // A null record also stores -1 in the output, while a null output only returns it.
    EXPECT_EQ(QXA_PL_Time_toTimeT(&seconds, nullptr), -1);
    EXPECT_EQ(seconds, -1);
    EXPECT_EQ(QXA_PL_Time_toTimeT(nullptr, &t), -1);
}

TEST_F(TimeZone, UtcOffsetInMinutes) {
    struct Case {
        const char *zone;
        int32_t minutes;
    };
    // The sign is the reverse of the zone string's: "<+0545>-5:45" gives 5 * 60 + 45 = 345 and
    // "EST5" gives -300. None of these zones has daylight saving, so the results don't depend on
    // the current date.
    const Case cases[] = {
        {"<-0330>3:30", -210}, {"JST-9", 540}, {"UTC0", 0}, {"<+0545>-5:45", 345}, {"EST5", -300}};
    for (const Case &c : cases) {
        use(c.zone);
        EXPECT_EQ(QXA_PL_getUtcOffset(), c.minutes) << c.zone;
    }
}

}  // namespace
