// The firmware-update actions' shared routines: the report's status word and reason codes, the
// bearer digits of the server's leaf and the bearer check, the download windows at UTC+9, the
// proposed and next-attempt times, the alarms (an alarm due now is set, not cancelled), the
// listeners, the client's flags and the session id of a push.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <fstream>
#include <string>

#include "tests/dm/dma/bl/fumo_act_fakes.h"

namespace {

using fumo_fake::ActionTest;
using fumo_fake::localTime;
using fumo_fake::state;

// ---- Status word --------------------------------------------------------------------------------

struct StatusCase {
    // From the top, the expected words hold ten bits of result from bit 22, four of bearer from
    // bit 18, bit 17 in the rows with a bearer and a delay, three bits of delay from bit 14, bit
    // 13 for a non-zero count, the count from bit 6 and six bits of reasons.
    int32_t result, bearer, count, reasons, delay;
    uint32_t status;
};

// The second row traced: the first row's 0x320AC000 plus 0x2000 for the resume, 0x40 for a count
// of 1 and 0x28 for the reasons makes 0x320AE068. In the first row the count is 0, so its reasons
// value 5 leaves no trace. A count of -1 ends up as 99, like any count that is too large, instead
// of filling the fields above it.
TEST(FumoStatusWord, PacksEachFieldInItsBits) {
    const StatusCase cases[] = {
        // 200·2^22 + 2·2^18 + 2^17 + 3·2^14; the resume reasons count only with a resume.
        {200, 2, 0, 5, 3, 0x320AC000u},
        {200, 2, 1, 0x28, 3, 0x320AC000u | 0x2000u | (1u << 6) | 0x28u},
        {200, 0, 150, 0, 0, 0x32000000u | 0x2000u | (99u << 6)},  // the count stops at 99
        {200, 0, -1, 0, 0, 0x32000000u | 0x2000u | (99u << 6)},
        {410, 8, 0, 0, 6, (410u << 22) | (8u << 18) | 0x20000u | (6u << 14)},
        {0, 0, 0, 0, 0, 0},
        // Fields cut to their widths do not spill into their neighbours.
        {0, 0xFF, 2, 0xFFF, 0xF, (0xFu << 18) | 0x20000u | (7u << 14) | 0x2000u | (2u << 6) | 0x3F},
        // Update results beyond ten bits keep only their low bits, without overflow.
        {1023, 0, 0, 0, 0, 0xFFC00000u},
        {1024, 0, 0, 0, 0, 0},
        {1025, 0, 0, 0, 0, 1u << 22},
        {INT_MAX, 0, 0, 0, 0, 0xFFC00000u},
        {-1, 0, 0, 0, 0, 0xFFC00000u},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(calculate_dm_status(c.result, c.bearer, c.count, c.reasons, c.delay), c.status)
            << c.result << " " << c.bearer << " " << c.count << " " << c.reasons << " " << c.delay;
    }
}

// The bits are those the download checks return, so a new check bit needs a place in both orders.
// 0x90000000 combines 0x10000000 and 0x80000000 and yields 4 and 4, the codes of the former, not 6
// and 5. Bits without a resume code can still delay an install: 0x4000 and 0x2 give resume 0 but
// delay 6.
TEST(FumoStatusWord, ReasonCodesTakeTheFirstMatchInOrder) {
    const struct {
        uint32_t bits;
        int32_t resume, delay;
    } cases[] = {
        {0, 0, 0},          {0x10000, 1, 6},    {0x20000, 1, 1},    {0x100000, 1, 6},
        {0x1000000, 2, 2},  {0x1020000, 1, 1},  // operator before battery for both
        {0x2000000, 3, 6},  {0x4000000, 3, 6},  {0x8000000, 0, 3},  {0x10000000, 4, 4},
        {0x40000000, 5, 6}, {0x80000000, 6, 5}, {0x90000000, 4, 4}, {0x4000, 0, 6},
        {0x2, 0, 6},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(fwu_resumeReasonCode(c.bits), c.resume) << std::hex << c.bits;
        EXPECT_EQ(fwu_installDelayCode(c.bits), c.delay) << std::hex << c.bits;
    }
}

// ---- Bearers ------------------------------------------------------------------------------------

TEST_F(ActionTest, RequiredBearerComesFromThreeDecimalDigits) {
    // Counting from the right, a non-zero sixth digit gives bit 2, the seventh bit 4 and the
    // eighth bit 8; the other digits are ignored. So 11000000 is 8 + 4 = 12, and 123456789 has 4,
    // 3 and 2 in those places, hence 14. The sign does not matter, and INT_MIN must work although
    // its positive value does not fit in an int32_t.
    const struct {
        int32_t leaf;
        uint32_t bits;
    } cases[] = {
        {11000000, 12},  {100000, 2},     {0, 0},      {10000000, 8},   {1000000, 4},
        {111000000, 12}, {123456789, 14}, {99999, 0},  {1000000000, 0}, {-100000, 2},
        {-11000000, 12}, {INT_MIN, 14},   {900000, 2}, {INT_MAX, 14},
    };
    for (const auto &c : cases) {
        state().engine.intLeaves[FWU_BEARER_LEAF] = c.leaf;
        EXPECT_EQ(fwu_getRequiredBearer(), c.bits) << c.leaf;
    }
    // A missing leaf reads as "no bearer required" here, but the bearer check in the next test
    // treats that same 0 as nothing allowed.
    state().engine.intLeaves.clear();
    EXPECT_EQ(fwu_getRequiredBearer(), 0u) << "no leaf";
}

TEST_F(ActionTest, BearerCheckAgainstTheConnectedNetworks) {
    // The argument is the mask of connected networks. A result of 0 means that one of them is
    // allowed; otherwise the bits that would have been needed come back, and 14 stands for all
    // three bearers.
    EXPECT_EQ(fwu_checkBearer(2), 14u) << "no leaf: nothing allowed";
    state().engine.intLeaves[FWU_BEARER_LEAF] = 100000;  // Wi-Fi only
    EXPECT_EQ(fwu_checkBearer(2), 0u);
    // One allowed network is enough: 6 contains bit 2, so the additional bit 4 does no harm.
    EXPECT_EQ(fwu_checkBearer(6), 0u);
    EXPECT_EQ(fwu_checkBearer(4), 2u);
    EXPECT_EQ(fwu_checkBearer(0), 2u);
    state().engine.intLeaves[FWU_BEARER_LEAF] = 11000000;  // bits 8 and 4
    EXPECT_EQ(fwu_checkBearer(4), 0u);
    EXPECT_EQ(fwu_checkBearer(2), 12u);
    // In Wi-Fi-only mode only bit 2 of the required bits counts.
    ASSERT_EQ(set_wifi_only_mode(1), 0);
    // The leaf still requires 12, and 12 & 2 leaves nothing, so the result is 14 as if there were
    // no leaf, even though bearer 4 is connected. The download checks report the same 14 shifted
    // by 20, which is 0xE00000.
    EXPECT_EQ(fwu_checkBearer(4), 14u);
    EXPECT_EQ(fwu_checkDownloadConditionWifiOnly(0, 1000), 0xE00000u);
    EXPECT_EQ(fwu_checkDownloadCondition(0, 1000), 0xE00000u);
    // This leaf requires 6, which the mode reduces to 2: bearer 4 no longer satisfies it, Wi-Fi
    // still does.
    state().engine.intLeaves[FWU_BEARER_LEAF] = 1100000;
    EXPECT_EQ(fwu_checkBearer(4), 2u);
    EXPECT_EQ(fwu_checkBearer(2), 0u);
}

TEST_F(ActionTest, NoBearerLeafFailsEveryDownloadCheck) {
    EXPECT_EQ(fwu_checkDownloadCondition(0, 1000), 0xE00000u);
    EXPECT_EQ(fwu_checkDownloadConditionWifiOnly(0, 1000), 0xE00000u);
}

TEST_F(ActionTest, ConnectedBearerPrefersWifi) {
    // Each pair is the connected mask and the single bearer chosen from it, in the order 2, 4, 8.
    // A mask with none of these bits, such as 1, counts as not connected.
    const int32_t cases[][2] = {{0, 0}, {2, 2}, {14, 2}, {12, 4}, {8, 8}, {1, 0}};
    for (const auto &c : cases) {
        state().java.connected = c[0];
        EXPECT_EQ(fwu_getConnectedBearer(), static_cast<uint32_t>(c[1])) << c[0];
    }
}

// ---- Download checks ----------------------------------------------------------------------------

struct ConditionCase {
    // The setter is a plain function pointer, so the lambdas in the table must not capture
    // anything. The two masks are the expected results of the full check and of the Wi-Fi-only
    // check, where 0 means that the download may go ahead.
    const char *name;
    void (*set)(fumo_fake::Java &);
    uint32_t full, wifiOnly;
};

// Failures add up: without a network the result is 0x600000 for the required bearers 6 plus
// 0x80000 for the missing connection. A missing access point adds 0x40000 only when Wi-Fi is not
// connected. Lack of free space is different: it ends the check, so the battery failure set in the
// same row does not appear.
TEST_F(ActionTest, DownloadConditionBits) {
    const ConditionCase cases[] = {
        {"all well", [](fumo_fake::Java &) {}, 0, 0},
        {"external not ready",
         [](fumo_fake::Java &j) {
             j.ext = 1;
             j.extReady = 0;
         },
         0x4000000, 0x4000000},
        {"internal storage, not ready", [](fumo_fake::Java &j) { j.extReady = 0; }, 0, 0},
        {"no room", [](fumo_fake::Java &j) { j.canStore = 0; }, 0x2000000, 0x2000000},
        {"battery", [](fumo_fake::Java &j) { j.batteryDl = 0; }, 0x1000000, 0x1000000},
        {"tethering", [](fumo_fake::Java &j) { j.tethering = 1; }, 0x10000, 0x10000},
        {"operator", [](fumo_fake::Java &j) { j.mccmnc = 0; }, 0x20000, 0x20000},
        {"access point with Wi-Fi", [](fumo_fake::Java &j) { j.apn = 0; }, 0, 0},
        // The Wi-Fi-only check sees only Wi-Fi: another bearer counts as not connected, and the
        // required bits (6) come back shifted by 20.
        {"other bearer", [](fumo_fake::Java &j) { j.connected = 4; }, 0, 0x600000},
        {"other bearer, no access point",
         [](fumo_fake::Java &j) {
             j.connected = 4;
             j.apn = 0;
         },
         0x40000, 0x600000},
        {"no network", [](fumo_fake::Java &j) { j.connected = 0; }, 0x680000, 0x680000},
        {"no free space ends the check",
         [](fumo_fake::Java &j) {
             j.freeSpace = 0;
             j.batteryDl = 0;
         },
         0x4000, 0x4000},
    };
    for (const auto &c : cases) {
        // Each row starts from a fresh set of answers, so a setter needs to name just what differs
        // and nothing carries over from the row before.
        state().java = fumo_fake::Java();
        state().engine.intLeaves[FWU_BEARER_LEAF] = 1100000;  // Wi-Fi and bearer 4
        c.set(state().java);
        EXPECT_EQ(fwu_checkDownloadCondition(0, 1000), c.full) << c.name;
        EXPECT_EQ(fwu_checkDownloadConditionWifiOnly(0, 1000), c.wifiOnly) << c.name;
    }
}

TEST_F(ActionTest, DownloadChecksAskJavaInOrder) {
    state().engine.intLeaves[FWU_BEARER_LEAF] = 100000;
    fwu_checkDownloadCondition(0, 1000);
    // The access point is asked about before the connected networks are known, so its answer can
    // be judged only after the last question. The external-storage readiness is likewise asked
    // even when the package goes to internal storage.
    const std::vector<std::string> full = {"isFreeSpace",
                                           "isExternalStorage",
                                           "isExternalStorageReady",
                                           "canStoreUpdatePackage(1000)",
                                           "isBatteryForDl",
                                           "isTethering",
                                           "isMCCAndMNCSupported",
                                           "isAPNSupported",
                                           "getConnectedNetworks"};
    EXPECT_EQ(state().calls, full);
    state().calls.clear();
    fwu_checkDownloadConditionWifiOnly(0, 1000);
    std::vector<std::string> wifiOnly = full;
    // Index 7 is isAPNSupported; adding or moving a question in the full list means adjusting this
    // number.
    wifiOnly.erase(wifiOnly.begin() + 7);  // no access-point question
    EXPECT_EQ(state().calls, wifiOnly);
    // No free space: nothing else is asked.
    state().calls.clear();
    state().java.freeSpace = 0;
    EXPECT_EQ(fwu_checkDownloadCondition(0, 1000), 0x4000u);
    EXPECT_EQ(state().calls, std::vector<std::string>{"isFreeSpace"});
}

TEST_F(ActionTest, RoomIsAskedForTheRestOfAPartialPackage) {
    state().engine.intLeaves[FWU_BEARER_LEAF] = 100000;
    // The temporary stream closes at the end of the statement, so the 300 bytes are on disk before
    // the size is read. The room asked for is then 1000 - 300 = 700.
    std::ofstream("partial.bin") << std::string(300, 'x');
    state().engine.packagePath = "partial.bin";
    EXPECT_EQ(fwu_getDownloadedSize(), 300u);
    fwu_checkDownloadCondition(0, 1000);
    EXPECT_TRUE(fumo_fake::called("canStoreUpdatePackage(700)"));
    // More on disk than the descriptor announced: nothing more is needed.
    state().calls.clear();
    // With 300 bytes present and 100 announced, a plain unsigned subtraction would wrap to a huge
    // size; the request has to stop at 0.
    fwu_checkDownloadCondition(0, 100);
    EXPECT_TRUE(fumo_fake::called("canStoreUpdatePackage(0)"));
    // No object, or no package yet: nothing downloaded.
    state().engine.packagePath.clear();
    EXPECT_EQ(fwu_getDownloadedSize(), 0u);
    fumoMO = nullptr;
    EXPECT_EQ(fwu_getDownloadedSize(), 0u);
}

// ---- Time windows -------------------------------------------------------------------------------

TEST_F(ActionTest, DownloadWindowsAtUtcPlusNine) {
    // A result of 0 permits the download and 1 refuses it. With other bearers allowed, the open
    // windows are 02:00 up to but not including 11:00, and 13:00 up to but not including 20:00, so
    // the rows sit on both sides of each edge. When the server allows Wi-Fi alone, the time of day
    // does not matter.
    const struct {
        uint32_t hours, minutes;
        int wifiAlone, otherBearers;
    } cases[] = {
        {1, 59, 0, 1}, {2, 0, 0, 0},   {10, 59, 0, 0}, {11, 0, 0, 1},  {12, 59, 0, 1},
        {13, 0, 0, 0}, {19, 59, 0, 0}, {20, 0, 0, 1},  {23, 59, 0, 1}, {0, 0, 0, 1},
    };
    for (const auto &c : cases) {
        state().now = localTime(c.hours, c.minutes);
        state().engine.intLeaves[FWU_BEARER_LEAF] = 100000;  // the server allows Wi-Fi alone
        EXPECT_EQ(fwu_checkDownloadTime(), c.wifiAlone) << c.hours << ":" << c.minutes;
        state().engine.intLeaves[FWU_BEARER_LEAF] = 1100000;  // Wi-Fi and bearer 4
        EXPECT_EQ(fwu_checkDownloadTime(), c.otherBearers) << c.hours << ":" << c.minutes;
    }
    // Outside the windows without a bearer leaf: refused.
    state().engine.intLeaves.clear();
    state().now = localTime(11, 0);
    EXPECT_EQ(fwu_checkDownloadTime(), 1);
}

// Seconds of the day at UTC+9 of a UTC time.
uint32_t localSecondOfDay(uint32_t utc) { return (utc + 32400u) % 86400u; }

TEST_F(ActionTest, ProposedTimesLieInTheirWindowsAndAfterNow) {
    // The seed fixes both the random choice and the starting time, so a failing round can be
    // repeated. Seed 25, for instance, starts at hour 1 and minute 175 % 60 = 55, five minutes
    // before the update window opens.
    for (uint32_t seed = 1; seed <= 200; ++seed) {
        QXA_PL_srand(seed);
        state().now = localTime(seed % 24, (seed * 7) % 60);
        const uint32_t now = state().now;

        // Zero as the second argument asks for a proposed time; the next test passes a real time
        // instead. The proposal must lie after now yet no more than a day ahead, even when now is
        // already inside the window.
        const auto update = static_cast<uint32_t>(fwu_getUpdateAlarmTime(0, 0));
        EXPECT_GT(update, now);
        EXPECT_LE(update, now + 86400u);
        EXPECT_GE(localSecondOfDay(update), 7200u);
        EXPECT_LT(localSecondOfDay(update), 18000u);  // 02:00 to 04:59
        EXPECT_EQ(update % 60u, 0u);

        const auto download = static_cast<uint32_t>(fwu_getDownloadAlarmTime(0, 0));
        EXPECT_GT(download, now);
        EXPECT_LE(download, now + 86400u);
        EXPECT_GE(localSecondOfDay(download), 10800u);
        EXPECT_LT(localSecondOfDay(download), 25200u);  // 03:00 to 06:59

        const uint32_t poll = fwu_getDownloadPollingTime(0, 0);
        EXPECT_GT(poll, now);
        EXPECT_LE(poll, now + 86400u);
        // In minutes of the day, 120 to 660 and 780 to 1200 are the same two windows that the
        // download time check accepts, so a poll is not proposed for a time at which that check
        // would refuse.
        const uint32_t minute = localSecondOfDay(poll) / 60u;
        EXPECT_TRUE((minute >= 120 && minute < 660) || (minute >= 780 && minute < 1200)) << minute;
    }
}

TEST_F(ActionTest, GivenTimesMoveToTheirNextOccurrence) {
    const uint32_t now = state().now;
    // Earlier today: the same time of day tomorrow.
    EXPECT_EQ(static_cast<uint32_t>(fwu_getUpdateAlarmTime(0, now - 3600)), now - 3600 + 86400);
    EXPECT_EQ(static_cast<uint32_t>(fwu_getDownloadAlarmTime(0, now - 3600)), now - 3600 + 86400);
    // Later: unchanged; exactly now is not after now.
    EXPECT_EQ(static_cast<uint32_t>(fwu_getUpdateAlarmTime(0, now + 5)), now + 5);
    EXPECT_EQ(static_cast<uint32_t>(fwu_getUpdateAlarmTime(0, now)), now + 86400);
    // Days ago: whole days are added.
    EXPECT_EQ(static_cast<uint32_t>(fwu_getUpdateAlarmTime(0, now - 3 * 86400 - 60)), now + 86340);
    // Three hours in the past: plus eight hours.
    EXPECT_EQ(fwu_getDownloadPollingTime(0, now - 10800), now - 10800 + 28800);
    // One step of eight hours lands exactly on now, which does not count as later, so a second
    // step follows.
    EXPECT_EQ(fwu_getDownloadPollingTime(0, now - 28800), now + 28800);
    // Starting almost at zero, the result must still be a whole number of steps away from 1. The
    // remainder of 1 shows that the original phase is kept.
    EXPECT_EQ(fwu_nextOccurrence(1, now, 28800) % 28800, 1u);
    EXPECT_GT(fwu_nextOccurrence(1, now, 28800), now);
}

// ---- Alarms and listeners -----------------------------------------------------------------------

TEST_F(ActionTest, AlarmsAreSetAsDelaysFromNow) {
    const uint32_t now = state().now;
    // The absolute time is turned into a delay by subtracting now, so this call must arrive as 100
    // with its interval unchanged.
    fwu_setDownloadDeferTimer(now + 100, 28800);
    fwu_setDownloadDeferTimer(now - 50, 0);  // already due: a negative delay still sets it
    fwu_setDownloadDeferTimer(0, 28800);     // cancels
    fwu_setResumeExpireTimer(now + 259200);
    fwu_setResumeExpireTimer(0);
    EXPECT_EQ(fwu_setUpdateDeferTimer(0, now + 7), 0);
    EXPECT_EQ(fwu_setUpdateDeferTimer(0, 0), 0);
    // Due exactly now: set one second ahead, never sent as the (0, 0) that cancels.
    fwu_setDownloadDeferTimer(now, 0);
    fwu_setResumeExpireTimer(now);
    fwu_setUpdateDeferTimer(0, now);
    // The rows are id, delay and interval in the order of the calls above. A time of 0 also drops
    // the interval: the third call passes 28800, yet (0, 0) is expected, because that pair is what
    // cancels. In the last three rows a computed delay of 0 becomes 1 for the same reason.
    const std::vector<std::array<int32_t, 3>> expected = {
        {0x4713, 100, 28800}, {0x4713, -50, 0}, {0x4713, 0, 0}, {0x4722, 259200, 0}, {0x4722, 0, 0},
        {0x4502, 7, 0},       {0x4502, 0, 0},   {0x4713, 1, 0}, {0x4722, 1, 0},      {0x4502, 1, 0},
    };
    ASSERT_EQ(state().alarms.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(state().alarms[i].id, expected[i][0]) << i;
        EXPECT_EQ(state().alarms[i].delay, expected[i][1]) << i;
        EXPECT_EQ(state().alarms[i].interval, expected[i][2]) << i;
    }
}

TEST_F(ActionTest, ResumeTriggersSkipTheListenersForACancelledDownload) {
    const uint32_t now = state().now;
    // The bits 0x80000 are what the download check reports without a connection. The alarm comes
    // first and repeats every 28800 seconds, the eight-hour step of the polling time.
    fwu_armResumeTriggers(0x80000, now + 600);
    EXPECT_EQ(state().calls, (std::vector<std::string>{"setAlarm", "listenExternalStorage(18197)",
                                                       "listenNetworkConnection(18196)",
                                                       "listenServiceState(18196)"}));
    ASSERT_EQ(state().alarms.size(), 1u);
    EXPECT_EQ(state().alarms[0].interval, 28800);
    state().calls.clear();
    // The added bit 0x10000000 marks the cancelled download: the alarm is still set, but no
    // listener is registered.
    fwu_armResumeTriggers(0x10080000, now + 600);
    EXPECT_EQ(state().calls, std::vector<std::string>{"setAlarm"});
    state().calls.clear();
    // Alarms are kept in a list of their own, so both lists are emptied; otherwise index 0 below
    // would be the alarm armed earlier rather than the cancelling one.
    state().alarms.clear();
    EXPECT_EQ(fwu_stopResumeTriggers(), 0);
    EXPECT_EQ(state().calls,
              (std::vector<std::string>{"setAlarm", "listenNetworkConnection(0)",
                                        "listenServiceState(0)", "listenExternalStorage(0)"}));
    EXPECT_EQ(state().alarms[0].delay, 0);
    EXPECT_EQ(state().alarms[0].interval, 0);
}

// ---- Flags and the push session id
// ----------------------------------------------------------------

std::string registryString(const char *name) {
    char buffer[64] = "";
    uint32_t length = sizeof buffer;
    if (QXA_Client_PL_Registry_getStringValue("", name, buffer, &length) != 0) return "<none>";
    return buffer;
}

TEST_F(ActionTest, FlagsKeepTheirDefaultsAndRegistryValues) {
    EXPECT_EQ(is_allow_to_notify(), 1);
    EXPECT_EQ(is_wifi_only_mode(), 0);
    EXPECT_EQ(set_allow_to_notify(0), 0);
    EXPECT_EQ(set_wifi_only_mode(1), 0);
    EXPECT_EQ(is_allow_to_notify(), 0);
    EXPECT_EQ(is_wifi_only_mode(), 1);
    EXPECT_EQ(registryString("notification_setting"), "0");
    EXPECT_EQ(registryString("wifi_only_mode"), "1");
    // Read back from the file, as after a restart.
    QXA_Client_PL_Registry_term();
    EXPECT_EQ(is_allow_to_notify(), 0);
    // A value other than 0 or 1 is accepted but reads back as 1. The flag was 0 before, so the
    // change is visible.
    EXPECT_EQ(set_allow_to_notify(7), 0);
    EXPECT_EQ(is_allow_to_notify(), 1);
    // A value that is not a number falls back to the default.
    ASSERT_EQ(QXA_Client_PL_Registry_setStringValue("", "notification_setting", "on"), 0);
    EXPECT_EQ(is_allow_to_notify(), 1);

    EXPECT_EQ(is_nia_session(), 0);
    set_nia_session(1);
    EXPECT_EQ(is_nia_session(), 1);
    set_nia_session(0);
    EXPECT_EQ(is_nia_session(), 0);
}

TEST_F(ActionTest, SessionIdIsStoredAsFourLowerCaseDigits) {
    std::vector<uint8_t> notification(30, 0);
    // The session id is the two bytes at offsets 21 and 22, high byte first. The leading zero of
    // 0x0A has to stay, giving "0ab3" and not "ab3".
    notification[21] = 0x0A;
    notification[22] = 0xB3;
    EXPECT_EQ(fwu_storeWapSessionId(notification.data(), 30), 0);
    EXPECT_EQ(registryString("wap_session_id"), "0ab3");
    notification[21] = 0xFF;
    notification[22] = 0x00;
    // 23 is the smallest accepted length, since the last byte needed is at offset 22. The refusal
    // of 22 below depends on the length passed in, as the vector itself still has 30 bytes.
    EXPECT_EQ(fwu_storeWapSessionId(notification.data(), 23), 0);
    EXPECT_EQ(registryString("wap_session_id"), "ff00");
    // Too short to hold a session id: nothing stored.
    EXPECT_NE(fwu_storeWapSessionId(notification.data(), 22), 0);
    EXPECT_NE(fwu_storeWapSessionId(nullptr, 30), 0);
    // Both refused calls leave the previously stored id in place instead of clearing it.
    EXPECT_EQ(registryString("wap_session_id"), "ff00");
}

}  // namespace
