// The firmware-update machine's download and install actions: the start of a confirmed download
// and its resumptions (by the user, a deferred time, the alarms, the network, power-on or a push),
// the mapping of download errors, the resume window and the next attempt, and the install checks,
// scheduling and hand-off.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/dm/dma/bl/fumo_act_fakes.h"

namespace {

using fumo_fake::ActionTest;
using fumo_fake::called;
using fumo_fake::localTime;
using fumo_fake::state;

// Fixture for driving the download and install actions against a recording fake. Each test sets
// the fake engine, device state and clock in state(), calls an fwu_ action, then checks its return
// value together with the calls, posts and alarms it left behind. Those records build up across
// calls within a test, so a block that asserts an absence or an exact count first clears the list
// it looks at. The base SetUp runs first, and the bearer leaf is then written over the state it
// prepared.
class DownloadTest : public ActionTest {
  protected:
    void SetUp() override {
        ActionTest::SetUp();
        state().engine.intLeaves[FWU_BEARER_LEAF] = 100000;  // Wi-Fi only
    }
    // The posts of one event id, as (variable, value) pairs.
    std::vector<int32_t> postedValues(int event) {
        // Only the values are kept, in posting order. An event that was not posted gives an empty
        // vector, so comparing the whole vector also catches duplicate posts.
        std::vector<int32_t> out;
        for (const auto &p : state().posts) {
            if (p.event == event) out.push_back(p.value);
        }
        return out;
    }
};

// ---- Start and resume ---------------------------------------------------------------------------

TEST_F(DownloadTest, ConfirmedDownloadProceedsTheWaitingSessionOrResumesIt) {
    // The last argument tells whether the confirmation session is still waiting: 1 proceeds it, 0
    // resumes a download session instead.
    EXPECT_EQ(fwu_startDownload(DMA_MSG_DNLD_ACCEPT, 5000, 1), 0);
    EXPECT_EQ(is_wifi_only_mode(), 1);
    EXPECT_TRUE(called("notifyDLSessionProceed"));
    EXPECT_FALSE(called("resumeDLSession"));
    EXPECT_EQ(postedValues(FWU_MSG_SET_DOWNLOAD_BEARER), std::vector<int32_t>{2});
    // The bearer is posted before the engine goes on.
    const auto &calls = state().calls;
    // std::find returns end() when a name is absent, so a missing "post" fails this comparison. A
    // missing notifyDLSessionProceed would pass it, which is why that call is asserted separately
    // above.
    EXPECT_LT(std::find(calls.begin(), calls.end(), "post"),
              std::find(calls.begin(), calls.end(), "notifyDLSessionProceed"));

    // After a restart the waiting session is gone: the download session is resumed instead.
    state().calls.clear();
    EXPECT_EQ(fwu_startDownload(DMA_MSG_DNLD_ACCEPT, 5000, 0), 0);
    EXPECT_TRUE(called("resumeDLSession"));
    EXPECT_FALSE(called("notifyDLSessionProceed"));

    // The engine refuses: 1.
    state().engine.resumeDl = 0x8002;
    EXPECT_EQ(fwu_startDownload(DMA_MSG_DNLD_ACCEPT, 5000, 0), 1);
    fumoMO = nullptr;
    EXPECT_EQ(fwu_startDownload(DMA_MSG_DNLD_ACCEPT, 5000, 0), 1);
}

// A refused start hands the check's bits back to the caller unchanged, cancels the engine session
// and posts no bearer. The Wi-Fi lock is requested on this path too.
TEST_F(DownloadTest, FailedStartCheckCancelsTheSessionAndReturnsItsBits) {
    state().java.connected = 4;  // no Wi-Fi
    EXPECT_EQ(fwu_startDownload(DMA_MSG_DNLD_ACCEPT, 5000, 1), 0x200000);
    EXPECT_TRUE(called("cancelSession"));
    EXPECT_FALSE(called("notifyDLSessionProceed"));
    EXPECT_TRUE(state().posts.empty());
    EXPECT_TRUE(called("acquireWifiLock"));
}

TEST_F(DownloadTest, UserResumeStopsTheTriggersAndCountsTheResumption) {
    EXPECT_EQ(fwu_resumeDownload(FWU_MSG_RESUME_DNLD_ACCEPT, 5000), 0);
    EXPECT_EQ(is_wifi_only_mode(), 1);
    EXPECT_TRUE(called("listenNetworkConnection(0)"));
    EXPECT_EQ(postedValues(FWU_MSG_SET_DOWNLOAD_BEARER_ON_RESUME), std::vector<int32_t>{2});
    EXPECT_TRUE(called("resumeDLSession"));
    // A failed check still stops the triggers, and resumes nothing.
    state().calls.clear();
    state().java.batteryDl = 0;
    EXPECT_EQ(fwu_resumeDownload(FWU_MSG_RESUME_DNLD_ACCEPT, 5000), 0x1000000);
    EXPECT_TRUE(called("listenNetworkConnection(0)"));
    EXPECT_FALSE(called("resumeDLSession"));
    // Deferring resets the Wi-Fi-only mode that the accepted resume switched on, so the flag does
    // not outlive the user's choice.
    EXPECT_EQ(fwu_resumeDefer(FWU_MSG_RESUME_DNLD_DEFER), 0);
    EXPECT_EQ(is_wifi_only_mode(), 0);
}

TEST_F(DownloadTest, DeferredDownloadResumesWithTheFullCheck) {
    state().alarms.clear();
    EXPECT_EQ(fwu_resumeDeferedDownload(0, 5000), 0);
    ASSERT_FALSE(state().alarms.empty());
    // The cancellation of the download alarm has to be the first alarm recorded. A delay of 0 is
    // how a cancelled alarm appears throughout these tests.
    EXPECT_EQ(state().alarms[0].id, FWU_MSG_DOWNLOAD_AT_TIME_COME);
    EXPECT_EQ(state().alarms[0].delay, 0);  // cancelled
    EXPECT_TRUE(called("isAPNSupported"));
    EXPECT_EQ(postedValues(FWU_MSG_SET_DOWNLOAD_BEARER), std::vector<int32_t>{2});
    state().java.tethering = 1;
    EXPECT_EQ(fwu_resumeDeferedDownload(0, 5000), 0x10000);
}

TEST_F(DownloadTest, AutomaticResumeAtPowerOn) {
    const uint32_t now = state().now;
    // Restarted during the download: the reason is posted before anything is checked.
    state().java.freeSpace = 0;
    // The last four arguments are the stored reason bits, the scheduled time, the restart flag and
    // the end of the resume window. Both times are absolute seconds on the same clock as now. The
    // start check then fails on free space and returns 0x4000.
    EXPECT_EQ(fwu_autoResumeDownload(DMA_MSG_STS_POWERED, 5000, 0, now + 100, 1, now + 1000),
              0x4000);
    EXPECT_EQ(postedValues(FWU_MSG_SET_DOWNLOAD_RESUME),
              std::vector<int32_t>{static_cast<int32_t>(0x40000000)});
    EXPECT_LT(std::find(state().calls.begin(), state().calls.end(), "post"),
              std::find(state().calls.begin(), state().calls.end(), "isFreeSpace"));
    // The resume window is armed again.
    bool rearmed = false;
    // The list is searched rather than indexed, so other alarms may be recorded around this one.
    // The expected delay is the window end made relative: (now + 1000) - now = 1000.
    for (const auto &a : state().alarms) {
        rearmed |= a.id == FWU_MSG_RESUME_EXPIRE_AT_TIME_COME && a.delay == 1000;
    }
    EXPECT_TRUE(rearmed);

    // The scheduled time has passed (or there is none).
    state() = fumo_fake::State();
    state().now = now;
    state().engine.intLeaves[FWU_BEARER_LEAF] = 100000;
    EXPECT_EQ(fwu_autoResumeDownload(DMA_MSG_STS_POWERED, 5000, 0, 0, 0, now + 1000), 0);
    // The literal 0x80000000 is unsigned and does not fit int32_t, so brace initialization would
    // reject it as narrowing without the cast. The posted value is the same bit pattern seen as a
    // negative number.
    EXPECT_EQ(postedValues(FWU_MSG_SET_DOWNLOAD_RESUME),
              std::vector<int32_t>{static_cast<int32_t>(0x80000000)});
    EXPECT_EQ(postedValues(FWU_MSG_SET_DOWNLOAD_BEARER_ON_RESUME), std::vector<int32_t>{2});
    EXPECT_TRUE(called("resumeDLSession"));

    // Not yet due: no reason posted.
    state().posts.clear();
    // A scheduled time still ahead does not hold the resume back; it only leaves the reason
    // unposted. A window end of 0 means there is no limit, so it is not taken as a time long past.
    EXPECT_EQ(fwu_autoResumeDownload(DMA_MSG_STS_POWERED, 5000, 0, now + 10, 0, 0), 0);
    EXPECT_TRUE(postedValues(FWU_MSG_SET_DOWNLOAD_RESUME).empty());

    // The window has ended: -1.
    EXPECT_EQ(fwu_autoResumeDownload(DMA_MSG_STS_POWERED, 5000, 0, 0, 0, now), -1);
    // Cancelled by the user: power-on does not resume it.
    state().calls.clear();
    // The stored reason carries two bits, 0x10000000 and 0x80000. Only the first, the user's
    // cancellation, blocks the resume and comes back as the result.
    EXPECT_EQ(fwu_autoResumeDownload(DMA_MSG_STS_POWERED, 5000, 0x10080000, 0, 0, now + 1000),
              0x10000000);
    EXPECT_FALSE(called("resumeDLSession"));
}

TEST_F(DownloadTest, AutomaticResumeByAlarmNetworkAndTimeWindow) {
    const uint32_t now = state().now;
    // The download alarm resumes even a cancelled download; the window is not checked here.
    EXPECT_EQ(fwu_autoResumeDownload(FWU_MSG_DOWNLOAD_AT_TIME_COME, 5000, 0x10000000, 0, 0, now),
              0);
    EXPECT_TRUE(called("resumeDLSession"));
    EXPECT_TRUE(called("listenExternalStorage(0)"));
    EXPECT_TRUE(postedValues(FWU_MSG_SET_DOWNLOAD_RESUME).empty());

    // Outside the download windows with bearers other than Wi-Fi allowed.
    state().now = localTime(11, 30);
    state().engine.intLeaves[FWU_BEARER_LEAF] = 1100000;
    state().calls.clear();
    // The stored 0x80000 is not carried into the result: only the condition found now, being
    // outside the time window, is returned.
    EXPECT_EQ(fwu_autoResumeDownload(FWU_MSG_NETWORK_CONNECTED, 5000, 0x80000, 0, 0, 0),
              0x20000000);
    EXPECT_FALSE(called("resumeDLSession"));
    state().java.connected = 0;
    // Failed conditions add up in this check. Losing the connection adds 0x680000 to the time
    // window bit: 0x20000000 + 0x680000 = 0x20680000.
    EXPECT_EQ(fwu_autoResumeDownload(FWU_MSG_NETWORK_CONNECTED, 5000, 0x80000, 0, 0, 0),
              0x20680000);
    // Inside a window it goes on.
    state().java.connected = 4;
    state().now = localTime(13, 0);
    EXPECT_EQ(fwu_autoResumeDownload(FWU_MSG_DOWNLOAD_EXTERNAL_STORAGE_MOUNTED, 5000, 0, 0, 0, 0),
              0);
    // The posts are not cleared in this test, so only the latest bearer is looked at. It is 4
    // here, against the 2 posted in Wi-Fi-only mode.
    EXPECT_EQ(postedValues(FWU_MSG_SET_DOWNLOAD_BEARER_ON_RESUME).back(), 4);
}

TEST_F(DownloadTest, PushResumesOnlyWhenItIsValid) {
    const std::vector<uint8_t> good = {0x01, 0x06, 0x03, 0xC4, 0xAF, 0x87, 0x00, 0x01, 0x02};
    const std::vector<uint8_t> bad = {0x01, 0x07, 0x03, 0xC4, 0xAF, 0x87, 0x00, 0x01, 0x02};
    // The message travels as a length and an address packed into two DMA_Word arguments. The
    // vector must stay alive for the whole call, which the named locals above ensure.
    auto resume = [](const std::vector<uint8_t> &message) {
        return fwu_autoResumeDownloadOnNia(FWU_MSG_NIA, 5000, 0x80000, 0, 0, 0,
                                           static_cast<DMA_Word>(message.size()),
                                           reinterpret_cast<DMA_Word>(message.data()));
    };
    EXPECT_EQ(resume(bad), -2);
    EXPECT_FALSE(called("resumeDLSession"));
    // A well-formed message is still refused when the engine's own check fails, so both checks
    // have to pass before anything is resumed.
    state().engine.checkNia = 0x6201;
    EXPECT_EQ(resume(good), -2);
    state().engine.checkNia = 0;
    EXPECT_EQ(resume(good), 0);
    EXPECT_TRUE(called("resumeDLSession"));
    // The length of 9 matches the good message, but the address is null, which is refused like any
    // other bad push.
    EXPECT_EQ(fwu_autoResumeDownloadOnNia(FWU_MSG_NIA, 5000, 0, 0, 0, 0, 9, 0), -2);
}

// ---- Progress, errors and interruption ----------------------------------------------------------

TEST_F(DownloadTest, DownloadErrorsMapToTheirBits) {
    // The whole signed 32-bit value is matched. 0x16306 has the low half of 0x6306 and -0x6306 its
    // magnitude, yet both fall to the default 0x80001, as do 0 and -1.
    const struct {
        int32_t error;
        int result;
    } cases[] = {
        {0x6306, 0x6306},  {0x6407, 0x6407},   {0x6402, 0x2000000}, {0x6404, 0x10000000},
        {0x6302, 0x80000}, {0x6305, 0x80000},  {0x6307, 0x80000},   {0x63FF, 0x80000},
        {0x6301, 0x80001}, {0x6400, 0x80001},  {0x6401, 0x80001},   {0, 0x80001},
        {-1, 0x80001},     {0x16306, 0x80001}, {-0x6306, 0x80001},
    };
    for (const auto &c : cases) {
        // Cleared for each row, so the size checked below counts the alarms of this error alone.
        state().alarms.clear();
        EXPECT_EQ(fwu_downloadAborted(DMA_MSG_DL_ERROR, 5000, c.error), c.result) << c.error;
        // Only the errors that end the update drop the resume window.
        const bool ends = c.result == 0x6306 || c.result == 0x6407;
        EXPECT_EQ(state().alarms.size(), ends ? 1u : 0u) << c.error;
        if (ends) {
            EXPECT_EQ(state().alarms[0].id, FWU_MSG_RESUME_EXPIRE_AT_TIME_COME);
            EXPECT_EQ(state().alarms[0].delay, 0);
        }
    }
}

TEST_F(DownloadTest, ProgressAndCancel) {
    // The result is 1 while the second argument is below the third, and 0 once the two are equal.
    EXPECT_EQ(DMA_tallgrass_FUMO_downloadProgress(0, 10, 11), 1);
    EXPECT_EQ(DMA_tallgrass_FUMO_downloadProgress(0, 11, 11), 0);
    // The engine's cancel code 0x12 is not passed on: cancelling reports 0 whatever the engine
    // answers here.
    state().engine.cancel = 0x12;
    EXPECT_EQ(DMA_tallgrass_FUMO_cancelSession(0), 0);
    EXPECT_TRUE(called("cancelSession"));
    EXPECT_EQ(fwu_onStartDonwload(0), 0);
    EXPECT_TRUE(called("acuqireWakeLock(7200000)"));
}

TEST_F(DownloadTest, InterruptedDownloadArmsTheNextAttempt) {
    const uint32_t now = state().now;
    // The return value is the absolute time of the next attempt, and the alarm takes the same
    // moment as a delay from now. The resume window is armed first, so it is alarms[0] and the
    // attempt, repeating every 28800 seconds (eight hours), is alarms[1].
    const int next = fwu_setResumeDl(DMA_MSG_INT_SMM_STARTED, 0x80000, 0, now + 259200);
    EXPECT_GT(static_cast<uint32_t>(next), now);
    EXPECT_TRUE(called("releaseWakeLock"));
    EXPECT_TRUE(called("releaseWifiLock"));
    EXPECT_TRUE(called("listenNetworkConnection(18196)"));
    EXPECT_EQ(postedValues(FWU_MSG_SET_DOWNLOAD_RESUME), std::vector<int32_t>{0x80000});
    ASSERT_EQ(state().alarms.size(), 2u);
    EXPECT_EQ(state().alarms[0].id, FWU_MSG_RESUME_EXPIRE_AT_TIME_COME);
    EXPECT_EQ(state().alarms[0].delay, 259200);
    EXPECT_EQ(state().alarms[1].id, FWU_MSG_DOWNLOAD_AT_TIME_COME);
    EXPECT_EQ(state().alarms[1].delay, static_cast<int32_t>(next - static_cast<int>(now)));
    EXPECT_EQ(state().alarms[1].interval, 28800);

    // A scheduled time three hours ago: eight hours later.
    EXPECT_EQ(fwu_setResumeDl(0, 0x80000, now - 10800, 0), static_cast<int>(now - 10800 + 28800));
    // Cancelled by the user: the alarm only.
    state().calls.clear();
    fwu_setResumeDl(0, 0x10000000, 0, 0);
    EXPECT_FALSE(called("listenNetworkConnection(18196)"));
    // The window has ended.
    state().posts.clear();
    // An ended window returns before anything is posted, so no new reason replaces the stored one.
    EXPECT_EQ(fwu_setResumeDl(0, 0x80000, 0, now), -1);
    EXPECT_TRUE(state().posts.empty());
}

// ---- Deferring and cancelling -------------------------------------------------------------------

TEST_F(DownloadTest, DeferringAndCancelling) {
    const uint32_t now = state().now;
    // The window is 259200 seconds, which is three days. The function returns its absolute end
    // while the alarm gets the relative delay, and an interval of 0 means it fires once.
    EXPECT_EQ(fwu_initResumeExpireTimer(DMA_MSG_DNLD_ACCEPT), static_cast<int>(now + 259200));
    ASSERT_EQ(state().alarms.size(), 1u);
    EXPECT_EQ(state().alarms[0].id, 0x4722);
    EXPECT_EQ(state().alarms[0].delay, 259200);
    EXPECT_EQ(state().alarms[0].interval, 0);

    state().alarms.clear();
    EXPECT_EQ(fwu_deferDownload(FWU_MSG_SCHEDULED_DNLD_SET, now + 3600), 0);
    EXPECT_TRUE(called("cancelSession"));
    EXPECT_EQ(state().alarms.back().id, FWU_MSG_DOWNLOAD_AT_TIME_COME);
    EXPECT_EQ(state().alarms.back().delay, 3600);

    // Power-on after the deferred time: the reason, then tomorrow at the same time.
    state().alarms.clear();
    // The missed time is moved by a whole day, which keeps the chosen time of day. From now the
    // delay is 86400 - 60 = 86340 seconds. A time still ahead, as in the second call, is returned
    // unchanged and posts no reason.
    EXPECT_EQ(fwu_poweredOnDownloadDefered(DMA_MSG_STS_POWERED, now - 60),
              static_cast<int>(now - 60 + 86400));
    EXPECT_EQ(postedValues(FWU_MSG_SET_DOWNLOAD_RESUME),
              std::vector<int32_t>{static_cast<int32_t>(0x80000000)});
    EXPECT_EQ(state().alarms.back().delay, 86400 - 60);
    state().posts.clear();
    EXPECT_EQ(fwu_poweredOnDownloadDefered(DMA_MSG_STS_POWERED, now + 60),
              static_cast<int>(now + 60));
    EXPECT_TRUE(state().posts.empty());

    // The order of this list matters. Calls and alarms are cleared at the start of each pass, so
    // the checks after the loop see only the last action, which must stay
    // fwu_cancelResumeDlSession.
    for (auto action :
         {fwu_cancelDownloadConfirmSession, fwu_cancelDeferedSession, fwu_cancelResumeDlSession}) {
        state().calls.clear();
        state().alarms.clear();
        EXPECT_EQ(action(0), 0);
        EXPECT_TRUE(called("cancelSession"));
        EXPECT_TRUE(called("pkgCleanup"));
    }
    // The last one also stops the triggers and drops the resume window.
    EXPECT_TRUE(called("listenExternalStorage(0)"));
    EXPECT_EQ(state().alarms.back().id, FWU_MSG_RESUME_EXPIRE_AT_TIME_COME);

    state().alarms.clear();
    // Completing the download cancels the resume window and touches no other alarm.
    EXPECT_EQ(fwu_downloadCompleted(DMA_MSG_UPD_CONFIRM_UPDATE), 0);
    ASSERT_EQ(state().alarms.size(), 1u);
    EXPECT_EQ(state().alarms[0].id, FWU_MSG_RESUME_EXPIRE_AT_TIME_COME);
    EXPECT_EQ(state().alarms[0].delay, 0);

    // Without the object the clean-up still cancels and logs.
    fumoMO = nullptr;
    state().calls.clear();
    EXPECT_EQ(fwu_cancelResumeDlSession(0), 0);
    EXPECT_TRUE(called("cancelSession"));
    EXPECT_FALSE(called("pkgCleanup"));
}

// ---- Install ------------------------------------------------------------------------------------

TEST_F(DownloadTest, UpdateConditionBitsArePostedAsTheInstallDelay) {
    const struct {
        const char *name;
        void (*set)(fumo_fake::Java &);
        int bits;
    } cases[] = {
        {"ready", [](fumo_fake::Java &) {}, 0},
        {"in a call",
         [](fumo_fake::Java &j) {
             j.inCall = 1;
             j.freeSpace = 0;
         },
         0x8000000},
        {"no free space",
         [](fumo_fake::Java &j) {
             j.freeSpace = 0;
             j.batteryUpdate = 0;
         },
         0x4000},
        {"external not ready",
         [](fumo_fake::Java &j) {
             j.ext = 1;
             j.extReady = 0;
         },
         0x4000000},
        {"battery", [](fumo_fake::Java &j) { j.batteryUpdate = 0; }, 0x1000000},
        {"tethering", [](fumo_fake::Java &j) { j.tethering = 1; }, 0x10000},
        {"operator", [](fumo_fake::Java &j) { j.mccmnc = 0; }, 0x20000},
        {"no network", [](fumo_fake::Java &j) { j.connected = 0; }, 0x80000},
    };
    for (const auto &c : cases) {
        // Each row starts from a default device, so the faults of one row do not leak into the
        // next.
        state().java = fumo_fake::Java();
        state().posts.clear();
        c.set(state().java);
        EXPECT_EQ(fwu_checkUpdateCondition(DMA_MSG_UPD_ACCEPT), c.bits) << c.name;
        EXPECT_EQ(postedValues(FWU_MSG_SET_INSTAL_DELAY),
                  c.bits == 0 ? std::vector<int32_t>{} : std::vector<int32_t>{c.bits})
            << c.name;
    }
}

TEST_F(DownloadTest, StartUpdateHandsOffOnlyAValidPackageOutsideACall) {
    const struct {
        int32_t valid, inCall, handoff;
        int result;
        std::vector<int32_t> delays;
        bool handedOff;
    } cases[] = {
        {1, 0, 0, 0, {}, true},
        {1, 0, 2, 2, {2}, true},
        {1, 0, 3, 3, {2}, true},
        {1, 0, 1, 1, {}, true},
        {0, 0, 0, 402, {}, false},
        {1, 1, 0, 0x8000000, {0x8000000}, false},
        {0, 1, 0, 402, {0x8000000}, false},
    };
    for (const auto &c : cases) {
        state().calls.clear();
        state().posts.clear();
        state().java.packageValid = c.valid;
        state().java.inCall = c.inCall;
        state().java.handoff = c.handoff;
        EXPECT_EQ(fwu_startUpdate(0), c.result);
        EXPECT_EQ(postedValues(FWU_MSG_SET_INSTAL_DELAY), c.delays);
        EXPECT_EQ(called("updateAgentHandoff"), c.handedOff);
    }
}

TEST_F(DownloadTest, InstallScheduling) {
    const uint32_t now = state().now;
    EXPECT_EQ(fwu_getUpdateDruationTime(0), 900);
    EXPECT_TRUE(called("releaseWakeLock"));
    EXPECT_TRUE(called("releaseWifiLock"));

    // The user's time: armed as given when it is ahead.
    state().alarms.clear();
    EXPECT_EQ(fwu_setUpdateDefered(0, now + 7200), static_cast<int>(now + 7200));
    ASSERT_EQ(state().alarms.size(), 1u);
    EXPECT_EQ(state().alarms[0].id, FWU_MSG_UPDATE_AT_TIME_COME);
    EXPECT_EQ(state().alarms[0].delay, 7200);
    // No time: a night time between 02:00 and 04:59 at UTC+9.
    const auto chosen = static_cast<uint32_t>(fwu_setUpdateDefered(0, 0));
    EXPECT_GT(chosen, now);
    EXPECT_GE((chosen + 32400) % 86400, 7200u);
    EXPECT_LT((chosen + 32400) % 86400, 18000u);

    state().posts.clear();
    // The reason is posted once the time is reached: 10 seconds ahead posts nothing, while a time
    // equal to now already counts as due.
    EXPECT_EQ(fwu_poweredOnDeferedUpdate(DMA_MSG_STS_POWERED, now + 10), 0);
    EXPECT_TRUE(state().posts.empty());
    EXPECT_EQ(fwu_poweredOnDeferedUpdate(DMA_MSG_STS_POWERED, now), 0);
    EXPECT_EQ(postedValues(FWU_MSG_SET_INSTAL_DELAY),
              std::vector<int32_t>{static_cast<int32_t>(0x80000000)});

    state().posts.clear();
    // The posts are kept across the next two calls, so the pair of 0x10000000 values below is one
    // from rescheduling and one from cancelling. The alarms are cleared in between, so the single
    // cancelled alarm belongs to fwu_cancelUpdate.
    EXPECT_EQ(fwu_rescheduleUpdateAtTime(0), 0);
    state().alarms.clear();
    EXPECT_EQ(fwu_cancelUpdate(0), 0);
    // The parentheses around the vector are required: the preprocessor does not treat braces as
    // grouping, so the comma would otherwise split the macro argument.
    EXPECT_EQ(postedValues(FWU_MSG_SET_INSTAL_DELAY),
              (std::vector<int32_t>{0x10000000, 0x10000000}));
    ASSERT_EQ(state().alarms.size(), 1u);
    EXPECT_EQ(state().alarms[0].delay, 0);

    state().alarms.clear();
    // During a call the alarm event returns the in-call bit and leaves the alarms alone. Once the
    // call is over, the same event records one alarm operation and takes the wake lock.
    state().java.inCall = 1;
    EXPECT_EQ(fwu_updateAtTimeCome(FWU_MSG_UPDATE_AT_TIME_COME), 0x8000000);
    EXPECT_TRUE(state().alarms.empty());
    state().java.inCall = 0;
    EXPECT_EQ(fwu_updateAtTimeCome(FWU_MSG_UPDATE_AT_TIME_COME), 0);
    EXPECT_EQ(state().alarms.size(), 1u);
    EXPECT_TRUE(called("acuqireWakeLock(300000)"));

    // The stored result is passed through without mapping, negative values included.
    state().java.updateResult = 200;
    EXPECT_EQ(fwu_getUpdateResult(0), 200);
    state().java.updateResult = -1;
    EXPECT_EQ(fwu_getUpdateResult(0), -1);
}

}  // namespace
