// Configuration files: one table of poll-and-listen files and one of RF files, each against the
// values the readers must give (the file's or the complete default set).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "nfc/controller/termconf.h"
#include "tests/support/file_util.h"
#include "tests/support/log_capture.h"

namespace {

using tavi::test::LogCapture;

// Writes small configuration files into a scratch directory and checks that the readers give
// either the file's values whole or the complete defaults. The poll cases build their text from
// these fourteen lines with pollFile() and replaced(), so that a broken line stands among good
// ones. The fixture points the readers at the directory through an environment variable, which
// SetUp() sets before a test writes or reads anything. The order of the lines matters, because a
// length error is logged with the index of its line, counted from 0.
const char *const kLines[14] = {"selectPollType,1E\n",
                                "rfOnToPollTimeTypeA,1000\n",
                                "rfOnToPollTimeTypeB,2000\n",
                                "rfOnToPollTimeTypeF424k,3000\n",
                                "rfOnToPollTimeTypeF212k,4000\n",
                                "pollGapListenTimeTypeA,0B\n",
                                "pollGapListenTimeTypeB,0C\n",
                                "pollGapListenTimeTypeF424k,0D\n",
                                "listenTime,10\n",
                                "typeAWait,03\n",
                                "typeFWait,04\n",
                                "typeBWait,05\n",
                                "autoPollOffListen,0F\n",
                                "spdTime,06\n"};

// The default -1 matches no index and gives the complete file. pollFile(8) leaves out listenTime
// and pollFile(13) leaves out the last line, spdTime.
std::string pollFile(int skip = -1) {
    std::string s;
    for (int i = 0; i < 14; ++i) {
        if (i != skip) s += kLines[i];
    }
    return s;
}

// Changes the first match in a copy of the text. If the pattern isn't there, find() returns npos
// and replace() throws std::out_of_range, so a mistyped case fails instead of testing the
// unchanged file.
std::string replaced(std::string s, const std::string &from, const std::string &to) {
    s.replace(s.find(from), from.size(), to);
    return s;
}

// The times and gaps stand in the order of the file's lines: type A, type B, F 424k, F 212k. There
// is no gap entry for F 212k.
struct PollValues {
    uint8_t type;
    uint16_t times[4];
    uint8_t gaps[3];
    uint8_t listen;
    uint32_t waits[3];  // A, F, B
    uint8_t offListen;
    uint8_t spd;
};
// No value here equals its counterpart in kFromFile, so a mix of file values and defaults fails
// against both sets.
constexpr PollValues kDefaults = {0x0F, {6000, 6000, 21000, 21000}, {10, 10, 10}, 15, {2, 0, 1}, 7,
                                  1};
// The file's digits are hexadecimal: rfOnToPollTimeTypeA,1000 must come back as 0x1000, which is
// 4096, and listenTime,10 as 16.
constexpr PollValues kFromFile = {
    0x1E, {0x1000, 0x2000, 0x3000, 0x4000}, {0x0B, 0x0C, 0x0D}, 0x10, {3, 4, 5}, 0x0F, 6};

class TermconfTest : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = tavi::test::scratchDir("termconf");
        ASSERT_FALSE(dir_.empty());
        // The last argument, 1, replaces a value that is already set, so the directory of an
        // earlier test isn't used again.
        setenv("TAVI_VNFC_ETC_DIR", dir_.c_str(), 1);
    }
    void write(const char *name, const std::string &text) {
        tavi::test::put((dir_ + "/" + name).c_str(), text);
    }
    std::string dir_;
};

TEST_F(TermconfTest, PollListenFiles) {
    std::string swapped = pollFile();
    // Both names have 19 characters, so each line still has the length expected at its place. The
    // case passes only if the values are then assigned by name, not by position.
    swapped = replaced(swapped, "rfOnToPollTimeTypeA,1000\nrfOnToPollTimeTypeB,2000\n",
                       "rfOnToPollTimeTypeB,2000\nrfOnToPollTimeTypeA,1000\n");
    // The line at index 8 is taken out and put back ahead of index 5, so the file still has
    // fourteen lines. The shorter name found at index 5 is what the log reports as num=5.
    std::string listenEarly = pollFile(8);
    listenEarly =
        replaced(listenEarly, "pollGapListenTimeTypeA", "listenTime,10\npollGapListenTimeTypeA");
    struct Case {
        const char *name;
        const char *file;  // null: no file
        std::string text;
        PollValues expected;
        // Text the log must contain, or null for no log check. In the one-digit case num=12 is
        // autoPollOffListen: the twelve good lines before it are discarded too, and the type comes
        // back as 0x0F instead of 0x1E.
        const char *log;
    } cases[] = {
        {"no file", nullptr, "", kDefaults, "file open error"},
        {"complete file", "auto_polling.cfg", pollFile(), kFromFile, "File open success"},
        {"comments and a commented value", "auto_polling.cfg",
         "/ header comment\n" + replaced(pollFile(), "spdTime,06\n", "spdTime,06 / trailing\n"),
         kFromFile, nullptr},
        {"one-digit value", "auto_polling.cfg",
         replaced(pollFile(), "autoPollOffListen,0F", "autoPollOffListen,F"), kDefaults,
         "wrong length poll config file [num=12]"},
        {"same-length names swapped", "auto_polling.cfg", swapped, kFromFile, nullptr},
        {"listenTime before the gap times", "auto_polling.cfg", listenEarly, kDefaults,
         "wrong length poll config file [num=5]"},
        {"name of 28 characters", "auto_polling.cfg",
         replaced(pollFile(), "selectPollType", "abcdefghijklmnopqrstuvwxyz12"), kDefaults,
         "config name over max size"},
        {"value of 10 characters", "auto_polling.cfg", replaced(pollFile(), "1E\n", "0123456789\n"),
         kDefaults, "config contents over max size"},
        {"blank line", "auto_polling.cfg", replaced(pollFile(), "listenTime", "\nlistenTime"),
         kDefaults, nullptr},
        {"unknown name of the right length", "auto_polling.cfg",
         replaced(pollFile(), "spdTime", "xpdTime"), kDefaults, "not match setting name(78)"},
        {"not a hexadecimal number", "auto_polling.cfg",
         replaced(pollFile(), "spdTime,06", "spdTime,0G"), kDefaults, "TERMCONF fail"},
        {"CR LF lines", "auto_polling.cfg", replaced(pollFile(), "1E\n", "1E\r\n"), kDefaults,
         "wrong length poll config file [num=0]"},
        {"file ends early", "auto_polling.cfg", pollFile(13), kDefaults, nullptr},
        {"endless comment", "auto_polling.cfg", "/" + std::string(6000, 'x'), kDefaults,
         "safe logic"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one file name, so the previous case's file has to go before a case that
        // expects none.
        unlink((dir_ + "/auto_polling.cfg").c_str());
        if (c.file != nullptr) write(c.file, c.text);
        // The capture begins anew in each round, after the file is written, so a message from an
        // earlier case can't satisfy this one.
        LogCapture log;
        // 0xAA is neither the default nor the file's type, so a reader that leaves the output
        // alone is noticed.
        uint8_t type = 0xAA;
        uint16_t times[4] = {};
        PollListenRecord l{};
        l.first = 0x5C;
        // A missing or unusable file still returns 0, because the defaults take its place. The
        // result doesn't tell the caller which set it got.
        ASSERT_EQ(VNFC_getPollListenSetting(&type, 4, times, &l), 0);
        const PollValues &e = c.expected;
        EXPECT_EQ(type, e.type);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(times[i], e.times[i]) << i;
        for (int i = 0; i < 3; ++i) EXPECT_EQ(l.pollGapListenTime[i], e.gaps[i]) << i;
        EXPECT_EQ(l.listenTime, e.listen);
        EXPECT_EQ(l.typeAWait, e.waits[0]);
        EXPECT_EQ(l.typeFWait, e.waits[1]);
        EXPECT_EQ(l.typeBWait, e.waits[2]);
        EXPECT_EQ(l.autoPollOffListen, e.offListen);
        EXPECT_EQ(l.spdTime, e.spd);
        EXPECT_EQ(l.first, 0x5C);  // the caller's byte stays
        if (c.log != nullptr) {
            EXPECT_TRUE(log.contains(c.log)) << log.dump();
        }
    }
}

// A wrong count is refused, not answered with defaults, and the type keeps its 0xAA. The array has
// four elements, so a reader that took the 5 at its word could write past the end.
TEST_F(TermconfTest, PollListenCountMustBeFour) {
    LogCapture log;
    uint8_t type = 0xAA;
    uint16_t times[4] = {};
    PollListenRecord l{};
    EXPECT_EQ(TERMCONF_readPollListenConf(&type, 3, times, &l), 1);
    EXPECT_EQ(type, 0xAA);
    EXPECT_EQ(VNFC_getPollListenSetting(&type, 5, times, &l), kTermconfFileFail);
    EXPECT_TRUE(log.contains("VNFC_getPollListenSetting() file read fail"));
}

TEST_F(TermconfTest, RfFiles) {
    // An entry is six bytes: a two-byte register address and a four-byte value, high byte first.
    // RF7,11223344 becomes 00 24 11 22 33 44. So 18 bytes hold three entries and 30 hold five.
    const std::vector<uint8_t> kDefaultLater = {
        0x00, 0x20, 0x04, 0x0C, 0x04, 0x3F, 0x00, 0x24, 0x14, 0x3F, 0x13, 0x3F, 0x00, 0x34, 0x60,
        0x00, 0x00, 0x00, 0x00, 0x28, 0x1F, 0x28, 0x00, 0x00, 0x00, 0x30, 0x28, 0x08, 0x00, 0x00};
    // The plain chip's defaults are the first three entries of the later variant's.
    const std::vector<uint8_t> kDefaultPlain(kDefaultLater.begin(), kDefaultLater.begin() + 18);
    // A request for 18 bytes uses the first three of these lines; one for 30 needs all five.
    const std::string five =
        "RF6,FFFFFFFF\nRF7,11223344\nRF8,55667788\nRF14,99AABBCC\nRF15,DDEEFF00\n";
    struct Case {
        const char *name;
        bool file;
        std::string text;
        // The size selects the chip: 18 for the plain one, 30 for the later variant. For 18,
        // clearing bit 23 turns RF6's FF FF FF FF into FF 7F FF FF. Entries come out in the file's
        // order, so a file that begins with RF8 gives a block that begins with 00 34.
        int size;
        std::vector<uint8_t> expected;
    } cases[] = {
        {"plain chip clears bit 23 of the first entry",
         true,
         five,
         18,
         {0x00, 0x20, 0xFF, 0x7F, 0xFF, 0xFF, 0x00, 0x24, 0x11, 0x22, 0x33, 0x44, 0x00, 0x34, 0x55,
          0x66, 0x77, 0x88}},
        {"later variant keeps it", true, five, 30, {0x00, 0x20, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x24,
                                                    0x11, 0x22, 0x33, 0x44, 0x00, 0x34, 0x55, 0x66,
                                                    0x77, 0x88, 0x00, 0x28, 0x99, 0xAA, 0xBB, 0xCC,
                                                    0x00, 0x30, 0xDD, 0xEE, 0xFF, 0x00}},
        {"three-letter names in any order",
         true,
         "RF8,00000001\nRF6,00000002\nRF7,00000003\n",
         18,
         {0x00, 0x34, 0, 0, 0, 1, 0x00, 0x20, 0, 0, 0, 2, 0x00, 0x24, 0, 0, 0, 3}},
        {"no file gives the default block", false, "", 30, kDefaultLater},
        {"later variant with three lines falls back", true,
         "RF6,FFFFFFFF\nRF7,11223344\nRF8,55667788\n", 30, kDefaultLater},
        {"seven-digit value falls back", true, "RF6,0FFFFFF\nRF7,11223344\nRF8,55667788\n", 18,
         kDefaultPlain},
        {"unknown register falls back", true, "RF9,00000000\nRF7,11223344\nRF8,55667788\n", 18,
         kDefaultPlain},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        unlink((dir_ + "/rf.cfg").c_str());
        if (c.file) write("rf.cfg", c.text);
        std::vector<uint8_t> block(static_cast<size_t>(c.size), 0xEE);
        // As with the poll files, falling back to the default block counts as success.
        ASSERT_EQ(VNFC_getRfSetting(c.size, block.data()), 0);
        EXPECT_EQ(block, c.expected);
    }
    // 24 bytes would be four entries, a number neither chip uses. The buffer has room for them, so
    // the refusal is about the size itself.
    uint8_t block[30];
    EXPECT_EQ(TERMCONF_readRfConf(24, block), 1);
    EXPECT_EQ(VNFC_getRfSetting(24, block), kTermconfFileFail);
}

}  // namespace
