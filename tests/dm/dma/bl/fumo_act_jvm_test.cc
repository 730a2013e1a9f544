// The firmware-update actions against the real Java bridges: the Java side sees each action's
// questions and requests in the order the action makes them, with the event ids, lock lengths and
// alarm delays it passes. No engine runs and no management object exists, so the engine steps
// fail and the actions take their failure results.
#include <gtest/gtest.h>

#include <string>

#include "dm/dma/bl/fumo_act_common.h"
#include "dm/dma/bl/fumo_actions.h"
#include "dm/dma/bl/fumo_binding.h"
#include "dm/dma/core/dma_names.h"
#include "dm/sdk/source/platform/qxa_client_pl_registry.h"
#include "dm/sdk/source/platform/qxa_pl.h"
#include "tests/dm/fwuclient/fwu_java_fixture.h"
#include "tests/support/case_directory.h"

namespace {

using namespace tavi::test::fwu;
using tavi::test::env;

// A constant time makes every alarm delay an exact number that can be compared as text.
uint32_t g_now = 1765000000;

uint16_t fixedClock(QXA_Time *seconds) {
    *seconds = g_now;
    return 0;
}

// Each Java object keeps its own list of calls, and takeCalls empties the list it returns. The
// order is therefore checked within one object, not between two.
class ActionsInJava : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        loadClient();
        startLogger();
        QXA_Client_PL_Registry_term();
        QXA_PL_setClock(&fixedClock);
        fumoMO = nullptr;
        utils_ = newObject("com/coastline/android/fwu/Utils");
        alarms_ = newObject("com/coastline/android/fwu/AlarmHandler");
        ipl_ = newObject("com/coastline/android/fwu/Ipl");
        // The objects are checked before use, since a JNI call on a null object is undefined.
        ASSERT_NE(utils_, nullptr);
        ASSERT_NE(alarms_, nullptr);
        ASSERT_NE(ipl_, nullptr);
        callVoid(utils_, "initN");
        callVoid(alarms_, "initN");
        callVoid(ipl_, "initN");
        // A device that is ready, on Wi-Fi.
        setBool(utils_, "freeSpace", true);
        setBool(utils_, "fotaStatus", true);
        setInt(utils_, "connectedNetworks", 2);
        setInt(utils_, "apnSupported", 1);
        setInt(utils_, "mccMncSupported", 1);
    }
    void TearDown() override {
        QXA_PL_setClock(nullptr);
        QXA_Client_PL_Registry_term();
        // Global references are not released when a native call returns; each one keeps its object
        // alive until it is deleted.
        env()->DeleteGlobalRef(utils_);
        env()->DeleteGlobalRef(alarms_);
        env()->DeleteGlobalRef(ipl_);
        // Anything the virtual machine printed during the test makes it fail, even when all
        // results were right.
        EXPECT_EQ(tavi::test::jvmOutput(), "");
    }
    tavi::test::CaseDirectory dir_;
    jobject utils_ = nullptr;
    jobject alarms_ = nullptr;
    jobject ipl_ = nullptr;
};

TEST_F(ActionsInJava, UserCheckAsksInOrderAndFailsWithoutTheObject) {
    // Every readiness question is answered well, so the 1 comes from the missing object, and the
    // status reset comes after the questions.
    EXPECT_EQ(DMA_tallgrass_FUMO_userCheck(DMA_MSG_USER_RESPONSE_CHECK_NEW), 1);
    EXPECT_EQ(takeCalls(utils_),
              "isFreeSpace() checkFOTAStatus() isMCCAndMNCSupported() isAPNSupported() "
              "getConnectedNetworks() resetFWUStatus()");
    EXPECT_EQ(takeCalls(ipl_), "iplIsTethering()");

    // No free space: that question alone.
    setBool(utils_, "freeSpace", false);
    // Lack of space returns at once, without the later questions and without a status reset.
    EXPECT_EQ(DMA_tallgrass_FUMO_userCheck(DMA_MSG_USER_RESPONSE_CHECK_NEW), 0x4000);
    EXPECT_EQ(takeCalls(utils_), "isFreeSpace()");
    EXPECT_EQ(takeCalls(ipl_), "");
}

TEST_F(ActionsInJava, ReportWithoutNetworkCleansUpAndListens) {
    setInt(utils_, "connectedNetworks", 0);
    // The clean-up comes before the network questions, so it is done even though the report cannot
    // be sent. The return value 0x80000 means no network, and both listeners are armed with the
    // same event id, 18196.
    EXPECT_EQ(DMA_tallgrass_FUMO_triggerReport(FWU_MSG_SEND_REPORT, 200, 2, 1, 0x28, 3), 0x80000);
    EXPECT_EQ(takeCalls(ipl_), "iplClearUpdateResult() iplIsTethering()");
    EXPECT_EQ(takeCalls(utils_),
              "resetFWUStatus() releaseWakeLock() releaseWifiLock() isMCCAndMNCSupported() "
              "isAPNSupported() getConnectedNetworks() listenNetworkConnection(18196) "
              "listenServiceState(18196)");

    // The network is still missing. The retry first stops both listeners and then returns 0,
    // without arming them again.
    EXPECT_EQ(fwu_retry_report(FWU_MSG_NETWORK_CONNECTED, 200, 2, 1, 0x28, 3), 0);
    EXPECT_EQ(takeCalls(utils_),
              "listenNetworkConnection(0) listenServiceState(0) resetFWUStatus() "
              "isMCCAndMNCSupported() isAPNSupported() getConnectedNetworks()");
}

TEST_F(ActionsInJava, InterruptedDownloadArmsAlarmsAndListeners) {
    // The download began three hours ago (10800 seconds) and expires in three days (259200
    // seconds).
    const int next =
        fwu_setResumeDl(DMA_MSG_INT_SMM_STARTED, 0x80000, g_now - 10800, g_now + 259200);
    // The return value is an absolute time, the start plus eight hours: g_now - 10800 + 28800 =
    // g_now + 18000. The second alarm below carries the same moment as a delay of 18000.
    EXPECT_EQ(next, static_cast<int>(g_now - 10800 + 28800));
    EXPECT_EQ(takeCalls(alarms_), "setAlarm(18210,259200,0) setAlarm(18195,18000,28800)");
    EXPECT_EQ(takeCalls(utils_),
              "releaseWakeLock() releaseWifiLock() listenExternalStorage(18197) "
              "listenNetworkConnection(18196) listenServiceState(18196)");

    // The user resumes: the triggers stop, and the alarm is cancelled rather than set.
    setBool(ipl_, "canStore", true);
    // Storage and battery pass, so the missing bearer leaf is what ends the resume.
    setBool(ipl_, "batteryForDownload", true);
    EXPECT_EQ(fwu_resumeDownload(FWU_MSG_RESUME_DNLD_ACCEPT, 1000), 0xE00000)
        << "no bearer leaf without a tree";
    // Only the resume alarm is cancelled; the expiry alarm, 18210, is left alone.
    EXPECT_EQ(takeCalls(alarms_), "cancelAlarm(18195)");
    EXPECT_EQ(takeCalls(utils_),
              "acquireWifiLock() isFreeSpace() isExternalStorageReady() isMCCAndMNCSupported() "
              "getConnectedNetworks() listenNetworkConnection(0) listenServiceState(0) "
              "listenExternalStorage(0)");

    // Due this very second: set one second ahead, not cancelled.
    EXPECT_EQ(fwu_updateAtTimeCome(FWU_MSG_UPDATE_AT_TIME_COME), 0);
    // Drops the alarm calls made so far, so that the last check sees the next two actions alone.
    takeCalls(alarms_);
    EXPECT_EQ(fwu_setUpdateDefered(0, g_now + 86400), static_cast<int>(g_now + 86400));
    // The delay works out as g_now - g_now = 0 and is raised to 1, which is why the text below
    // reads setAlarm(18210,1,0).
    fwu_setResumeExpireTimer(g_now);
    EXPECT_EQ(takeCalls(alarms_), "setAlarm(17666,86400,0) setAlarm(18210,1,0)");
}

TEST_F(ActionsInJava, InstallDuringACall) {
    setBool(utils_, "inCall", true);
    setBool(ipl_, "packageValid", true);
    // The package is validated before the call state is asked, and a call in progress stops the
    // install ahead of the handoff.
    EXPECT_EQ(fwu_startUpdate(0), 0x8000000);
    EXPECT_EQ(takeCalls(ipl_), "iplIsUpdatePackageValid()");
    EXPECT_EQ(takeCalls(utils_), "isInCall()");
    setBool(utils_, "inCall", false);
    // A handoff result of 0 is success and becomes the action's own result.
    setInt(ipl_, "handoffResult", 0);
    EXPECT_EQ(fwu_startUpdate(0), 0);
    EXPECT_EQ(takeCalls(ipl_), "iplIsUpdatePackageValid() iplUpdateAgentHandoff()");
}

}  // namespace
