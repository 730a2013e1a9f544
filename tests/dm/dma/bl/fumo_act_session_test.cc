// The firmware-update machine's session actions: a push is verified, stored by its session id and
// triggers a session only while notifications are automatic and the device is ready; the user's
// check sends the user-request alert; the download offer is refused for sizes 0 and above 1 GiB;
// the report cleans up, sends the status word or waits for the network; the accumulators record
// the first reasons; the further exported actions. A missing management object fails an action
// with its failure result.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "dm/sdk/source/mo/fumo/fumo_session.h"
#include "tests/dm/dma/bl/fumo_act_fakes.h"
#include "tests/support/log_capture.h"
#include "tests/dm/support/engine_codes.h"

namespace {

using namespace tavi::test::dm::codes;

using fumo_fake::ActionTest;
using fumo_fake::called;
using fumo_fake::state;
using Bytes = std::vector<uint8_t>;

// A WAP push (transaction 1, push PDU, content type 0xC4, application id 7) carrying a DM
// notification whose session id is 0x0AB3.
Bytes push() {
    Bytes b = {0x01, 0x06, 0x03, 0xC4, 0xAF, 0x87};
    // Filler is enough here, because the digest check is the faked QXA_checkNIA.
    Bytes notification(16, 0x5A);  // digest
    // The bytes 0x0A, 0xB3 are the session id that the action stores as the text "0ab3".
    const Bytes header = {0x02, 0xC0, 0x00, 0x00, 0x00, 0x0A, 0xB3, 0x03, 's', 'r', 'v'};
    notification.insert(notification.end(), header.begin(), header.end());
    b.insert(b.end(), notification.begin(), notification.end());
    return b;
}

// Gives a marker text when the value cannot be read, so a test can tell an absent value from an
// empty one.
std::string registryString(const char *name) {
    char buffer[64] = "";
    uint32_t length = sizeof buffer;
    if (QXA_Client_PL_Registry_getStringValue("", name, buffer, &length) != 0) return "<none>";
    return buffer;
}

// The event carries the message as a length and an address packed into a word. The action reads
// the caller's own bytes, so the vector must live until the call returns.
int onNia(const Bytes &message) {
    return fwu_onNia(FWU_MSG_NIA, static_cast<DMA_Word>(message.size()),
                     reinterpret_cast<DMA_Word>(message.data()));
}

// ---- Pushes -------------------------------------------------------------------------------------

TEST_F(ActionTest, AcceptedPushStoresItsSessionIdAndTriggersTheSession) {
    const Bytes message = push();
    EXPECT_EQ(onNia(message), 0);
    // The id is stored as four lower-case hexadecimal digits with the leading zero kept.
    EXPECT_EQ(registryString("wap_session_id"), "0ab3");
    EXPECT_EQ(state().niaMessage, message);
    // Comparing the whole list proves both the order and that nothing else was called. The message
    // is verified before the device is questioned, the tree state and old package are dealt with
    // before the trigger, and the wake lock comes after the trigger has been accepted.
    const std::vector<std::string> expected = {
        "checkNIA",
        "isFreeSpace",
        "checkFOTAStatus",
        "isTethering",
        "isMCCAndMNCSupported",
        "isAPNSupported",
        "getConnectedNetworks",
        "setState(./FwUpdate/FwPkg,10)",
        "pkgCleanup",
        "triggerNIADMSession",
        "acuqireWakeLock(60000)",
    };
    EXPECT_EQ(state().calls, expected);
    // The engine calls back once the notification is verified: a push session that proceeds.
    ASSERT_NE(state().niaCallback, nullptr);
    // Triggering alone does not mark the session as a push session; that happens in the callback,
    // as the next lines show.
    EXPECT_EQ(is_nia_session(), 0);
    EXPECT_EQ(state().niaCallback(0, 0x12, nullptr, 0, nullptr), 0);
    EXPECT_EQ(is_nia_session(), 1);
    EXPECT_TRUE(called("notifyNIASessionProceed"));
}

TEST_F(ActionTest, InvalidPushesAndManualNotificationsStartNothing) {
    const Bytes good = push();
    Bytes notPush = good;
    // The second byte holds the PDU type, so this one change turns the push into some other
    // message.
    notPush[1] = 0x07;
    // The digest field is the answer the faked engine gives, and manual turns automatic
    // notifications off.
    const struct {
        const char *name;
        Bytes message;
        uint16_t digest;
        int manual;
    } cases[] = {
        {"not a WSP push", notPush, 0, 0},
        {"cut short", Bytes(good.begin(), good.begin() + 5), 0, 0},
        {"empty", Bytes(), 0, 0},
        {"digest mismatch", good, 0x6201, 0},
        {"notifications manual", good, 0, 1},
    };
    for (const auto &c : cases) {
        state().calls.clear();
        state().engine.checkNia = c.digest;
        // Set on every pass, because the setting is kept in between and the last case switches it
        // off.
        ASSERT_EQ(set_allow_to_notify(c.manual ? 0 : 1), 0);
        // All failures come out as -1 here, even the digest mismatch that fwu_verifyNia reports as
        // -2.
        EXPECT_EQ(onNia(c.message), -1) << c.name;
        EXPECT_FALSE(called("triggerNIADMSession")) << c.name;
        // The refusal comes before any question to the device, so the status is not reset either.
        EXPECT_FALSE(called("isFreeSpace")) << c.name;
        EXPECT_FALSE(called("resetFwuStatus")) << c.name;
    }
    // A null message word with a length is refused before anything reads it.
    EXPECT_EQ(fwu_onNia(FWU_MSG_NIA, 40, 0), -1);
    EXPECT_EQ(fwu_verifyNia(40, nullptr), -1);
    // The verification alone says which check failed and stores nothing.
    ASSERT_EQ(QXA_Client_PL_Registry_setStringValue("", "wap_session_id", "1111"), 0);
    state().engine.checkNia = 0x6201;
    EXPECT_EQ(fwu_verifyNia(static_cast<int32_t>(good.size()), good.data()), -2);
    EXPECT_EQ(fwu_verifyNia(static_cast<int32_t>(notPush.size()), notPush.data()), -1);
    state().engine.checkNia = 0;
    // Even a successful verification leaves the planted value in place, so storing the id is the
    // work of fwu_onNia.
    EXPECT_EQ(fwu_verifyNia(static_cast<int32_t>(good.size()), good.data()), 0);
    EXPECT_EQ(registryString("wap_session_id"), "1111");
}

// One change to the ready device and the result bits it must produce. The setter is a plain
// function pointer, so the lambdas in the table cannot capture anything.
struct CheckCase {
    const char *name;
    void (*set)(fumo_fake::Java &);
    uint32_t bits;
};

const CheckCase kCheckCases[] = {
    {"service not ready", [](fumo_fake::Java &j) { j.fotaStatus = 0; }, 0x8000},
    {"tethering", [](fumo_fake::Java &j) { j.tethering = 1; }, 0x10000},
    {"operator", [](fumo_fake::Java &j) { j.mccmnc = 0; }, 0x20000},
    {"no network", [](fumo_fake::Java &j) { j.connected = 0; }, 0x80000},
    {"no network, no access point",
     [](fumo_fake::Java &j) {
         // Two faults at once show that the checks go on after the first one and add up: 0x80000 |
         // 0x40000 = 0xC0000.
         j.connected = 0;
         j.apn = 0;
     },
     0xC0000},
    {"access point without Wi-Fi",
     [](fumo_fake::Java &j) {
         // A network other than Wi-Fi makes the access point matter; the last case has the same
         // access point answer with Wi-Fi and gives 0.
         j.connected = 4;
         j.apn = 0;
     },
     0x40000},
    {"access point with Wi-Fi", [](fumo_fake::Java &j) { j.apn = 0; }, 0},
};

TEST_F(ActionTest, SessionStartCheckBits) {
    for (const auto &c : kCheckCases) {
        // Pass 0 is a push and pass 1 the user's check; both must give the same bits.
        for (int user = 0; user < 2; ++user) {
            // Back to the ready device before each change, or the faults of earlier cases would
            // add up.
            state().java = fumo_fake::Java();
            c.set(state().java);
            state().calls.clear();
            const int result = user ? DMA_tallgrass_FUMO_userCheck(DMA_MSG_USER_RESPONSE_CHECK_NEW)
                                    : onNia(push());
            EXPECT_EQ(result, static_cast<int>(c.bits)) << c.name << " user " << user;
            // The status is reset exactly when a check failed, and the next expectation says that
            // a session is triggered exactly when none did.
            EXPECT_EQ(called("resetFwuStatus"), c.bits != 0) << c.name;
            EXPECT_EQ(called("triggerNIADMSession") || called("triggerReportSession"), c.bits == 0)
                << c.name;
        }
    }
}

TEST_F(ActionTest, NoFreeSpaceEndsTheCheckAndTouchesNothing) {
    state().java.freeSpace = 0;
    for (int user = 0; user < 2; ++user) {
        // A user check that goes through clears this mode, so finding it still set afterwards
        // shows that the refusal came before that step.
        ASSERT_EQ(set_wifi_only_mode(1), 0);
        state().calls.clear();
        const int result =
            user ? DMA_tallgrass_FUMO_userCheck(DMA_MSG_USER_RESPONSE_CHECK_NEW) : onNia(push());
        // Exactly 0x4000: unlike the other checks, this one ends the run and is not combined with
        // further bits.
        EXPECT_EQ(result, 0x4000);
        EXPECT_EQ(is_wifi_only_mode(), 1) << user;
        EXPECT_FALSE(called("resetFwuStatus")) << user;
        EXPECT_FALSE(called("checkFOTAStatus")) << user;
    }
}

TEST_F(ActionTest, UserCheckSendsTheUserRequestAlert) {
    // The push flag and the Wi-Fi-only mode start out set, so that the action's clearing of both
    // can be seen.
    set_nia_session(1);
    ASSERT_EQ(set_wifi_only_mode(1), 0);
    EXPECT_EQ(DMA_tallgrass_FUMO_userCheck(DMA_MSG_USER_RESPONSE_CHECK_NEW), 0);
    EXPECT_EQ(is_nia_session(), 0);
    EXPECT_EQ(is_wifi_only_mode(), 0);
    // The object's root with the name of the operation appended.
    EXPECT_EQ(state().reportUri, "./FwUpdate/FwPkg/DownloadAndUpdate");
    EXPECT_EQ(state().reportAccount, "HarborUser");
    EXPECT_EQ(state().reportAlert, QXA_FUMO_ALERT_TYPE_USER_REQUEST);
    EXPECT_TRUE(called("setState(./FwUpdate/FwPkg,10)"));
    EXPECT_TRUE(called("acuqireWakeLock(60000)"));
}

TEST_F(ActionTest, RefusedTriggersAndAMissingObjectFailWithOne) {
    // A refusal by the engine is not passed on: 0x8002 becomes the action's own failure result, 1.
    state().engine.niaTrigger = 0x8002;
    state().engine.reportTrigger = 0x8002;
    EXPECT_EQ(onNia(push()), 1);
    EXPECT_EQ(DMA_tallgrass_FUMO_userCheck(0), 1);
    EXPECT_TRUE(called("resetFwuStatus"));
    // The wake lock is taken after an accepted trigger, so a refused session leaves no lock to
    // release.
    EXPECT_FALSE(called("acuqireWakeLock(60000)"));

    // Puts the engine back to accepting everything, so the failures below can come only from the
    // missing object. The fake clock also returns to 0 here.
    state() = fumo_fake::State();
    fumoMO = nullptr;
    tavi::test::LogCapture log;
    EXPECT_EQ(onNia(push()), 1);
    EXPECT_EQ(DMA_tallgrass_FUMO_userCheck(0), 1);
    EXPECT_FALSE(called("triggerNIADMSession"));
    EXPECT_FALSE(called("triggerReportSession"));
    EXPECT_TRUE(called("resetFwuStatus"));
    EXPECT_TRUE(log.contains("no firmware-update object")) << log.dump();
}

// ---- Download offer -----------------------------------------------------------------------------

TEST_F(ActionTest, PackageSizesAreCheckedAsUnsigned) {
    // Size 0 gives 1 and anything above 0x40000000 (1073741824 bytes) gives 2, while the limit
    // itself is accepted. With a signed comparison -1 would lie below the limit and pass.
    const struct {
        DMA_Word size;
        int result;
    } cases[] = {
        {0, 1},
        {1, 0},
        {0x40000000, 0},
        {0x40000001, 2},
        {static_cast<DMA_Word>(0x80000000u), 2},
        {static_cast<DMA_Word>(0xFFFFFFFFu), 2},
        {-1, 2},
    };
    for (const auto &c : cases) {
        state().calls.clear();
        // Written anew on each pass, because a refusal deletes it. The temporary stream closes at
        // the end of the statement, so the file is complete before the action runs.
        std::ofstream("dlresume.dat") << "resume";
        // Starts as a push session: an accepted offer clears the flag, a refused one leaves it at
        // 1.
        set_nia_session(1);
        EXPECT_EQ(fwu_onConfirmDownload(DMA_MSG_DNLD_DETAILS, c.size), c.result) << c.size;
        const bool refused = c.result != 0;
        EXPECT_EQ(called("cancelSession"), refused) << c.size;
        EXPECT_EQ(called("pkgCleanup"), refused) << c.size;
        EXPECT_EQ(std::ifstream("dlresume.dat").good(), !refused) << c.size;
        EXPECT_EQ(is_nia_session(), refused ? 1 : 0) << c.size;
    }
}

// ---- Report -------------------------------------------------------------------------------------

TEST_F(ActionTest, ReportCleansUpAndSendsTheStatusWord) {
    std::ofstream("dlresume.dat") << "resume";
    EXPECT_EQ(DMA_tallgrass_FUMO_triggerReport(FWU_MSG_SEND_REPORT, 200, 2, 0, 5, 3), 0);
    // The five values are packed into one word; shifted right by 22 bits it gives back 200, the
    // first of them. The fake stores it signed, hence the cast.
    EXPECT_EQ(static_cast<uint32_t>(state().fumoReportStatus), 0x320AC000u);
    EXPECT_FALSE(std::ifstream("dlresume.dat").good());
    EXPECT_EQ(state().dpFileName, "");
    // The clean-up stands before the network questions and the sending, so it does not depend on
    // whether the report gets out. Free space and service state are not asked, unlike at a session
    // start.
    const std::vector<std::string> expected = {
        "clearUpdateResult", "resetFwuStatus",       "releaseWakeLock",  "releaseWifiLock",
        "pkgCleanup",        "setDPFileName",        "isTethering",      "isMCCAndMNCSupported",
        "isAPNSupported",    "getConnectedNetworks", "triggerFumoReport"};
    EXPECT_EQ(state().calls, expected);

    // The engine refuses: -1, the clean-up done all the same.
    state().calls.clear();
    state().engine.fumoReport = 0x8002;
    // A refused report gives -1, where a refused session start gives 1.
    EXPECT_EQ(DMA_tallgrass_FUMO_triggerReport(FWU_MSG_SEND_REPORT, 410, 0, 0, 0, 0), -1);
    EXPECT_TRUE(called("clearUpdateResult"));

    // No object: -1 with a log line, nothing dereferenced.
    state().calls.clear();
    fumoMO = nullptr;
    tavi::test::LogCapture log;
    EXPECT_EQ(DMA_tallgrass_FUMO_triggerReport(FWU_MSG_SEND_REPORT, 200, 2, 0, 0, 0), -1);
    // The package clean-up works on the object, so it is left out when there is none.
    EXPECT_FALSE(called("pkgCleanup"));
    EXPECT_TRUE(log.contains("no firmware-update object")) << log.dump();
}

TEST_F(ActionTest, ReportWithoutNetworkWaitsAndIsRetriedOnce) {
    state().java.connected = 0;
    // The missing network is returned as a result bit, and both listeners are armed with the event
    // that leads to the retry.
    EXPECT_EQ(DMA_tallgrass_FUMO_triggerReport(FWU_MSG_SEND_REPORT, 200, 2, 1, 0x28, 3), 0x80000);
    EXPECT_FALSE(called("triggerFumoReport"));
    EXPECT_TRUE(called("listenNetworkConnection(18196)"));
    EXPECT_TRUE(called("listenServiceState(18196)"));

    // The retry stops the listeners and gives up quietly while the network is still missing.
    state().calls.clear();
    // The retry takes the same five values again, as nothing here keeps them in between. It
    // returns 0 even though the report was not sent.
    EXPECT_EQ(fwu_retry_report(FWU_MSG_NETWORK_CONNECTED, 200, 2, 1, 0x28, 3), 0);
    EXPECT_FALSE(called("triggerFumoReport"));
    EXPECT_TRUE(called("listenNetworkConnection(0)"));
    EXPECT_TRUE(called("listenServiceState(0)"));
    EXPECT_TRUE(called("resetFwuStatus"));

    // With the network back it sends the same word; a refusal is still 0.
    state().java.connected = 2;
    state().engine.fumoReport = 0x8002;
    EXPECT_EQ(fwu_retry_report(FWU_MSG_NETWORK_CONNECTED, 200, 2, 1, 0x28, 3), 0);
    // The fake stores the word before it refuses, so this proves that the sending was attempted
    // although the action returned 0.
    EXPECT_EQ(static_cast<uint32_t>(state().fumoReportStatus),
              calculate_dm_status(200, 2, 1, 0x28, 3));

    state().calls.clear();
    EXPECT_EQ(fwu_abort_report(DMA_MSG_USER_RESPONSE_CHECK_NEW), 0);
    // The full list shows that giving up stops both listeners and resets the status without
    // sending anything.
    EXPECT_EQ(state().calls, (std::vector<std::string>{"listenNetworkConnection(0)",
                                                       "listenServiceState(0)", "resetFwuStatus"}));
}

// The same network bits as at a session start: a missing access point counts when Wi-Fi is absent
// and is ignored when it is there.
TEST_F(ActionTest, ReportNetworkCheckBits) {
    const struct {
        void (*set)(fumo_fake::Java &);
        uint32_t bits;
    } cases[] = {
        {[](fumo_fake::Java &j) { j.tethering = 1; }, 0x10000},
        {[](fumo_fake::Java &j) { j.mccmnc = 0; }, 0x20000},
        {[](fumo_fake::Java &j) { j.apn = 0; }, 0},
        {[](fumo_fake::Java &j) {
             // Here the connected network is 8 instead of 2, so there is no Wi-Fi to make up for
             // the access point.
             j.apn = 0;
             j.connected = 8;
         },
         0x40000},
    };
    for (const auto &c : cases) {
        state().java = fumo_fake::Java();
        c.set(state().java);
        EXPECT_EQ(DMA_tallgrass_FUMO_triggerReport(0, 200, 0, 0, 0, 0), static_cast<int>(c.bits));
    }
}

// ---- Accumulators and settings ------------------------------------------------------------------

TEST_F(ActionTest, AccumulatorsRecordTheFirstReasons) {
    // The new bearer is merged as a bit: 2 | 4 = 6, and adding 2 to 6 changes nothing.
    EXPECT_EQ(fwu_result_setDownloadBearer(0, 2, 4), 6);
    EXPECT_EQ(fwu_result_setDownloadBearer(0, 6, 2), 6);

    // The first reason gives 0x10 and the second adds 4 to make 0x14. A third reason leaves the
    // value as it is, so the result tells how the interruptions began.
    int reasons = fwu_result_setDownloadResume(0, 0, 0x1000000);
    EXPECT_EQ(reasons, 0x10);
    reasons = fwu_result_setDownloadResume(0, reasons, 0x10000000);
    EXPECT_EQ(reasons, 0x14);
    EXPECT_EQ(fwu_result_setDownloadResume(0, reasons, 0x80000), 0x14);
    // The same accumulator with another first reason, which alone gives 0x28.
    EXPECT_EQ(fwu_result_setDownloadResume(0, 0, 0x40000000), 0x28);
    // A first interruption without a known reason records nothing yet.
    EXPECT_EQ(fwu_result_setDownloadResume(0, 0, 0), 0);

    // Here one reason is kept: once the value is 3, a different later reason does not replace it,
    // and a reason of 0 records nothing.
    EXPECT_EQ(fwu_result_setInstallDelay(0, 0, 0x8000000), 3);
    EXPECT_EQ(fwu_result_setInstallDelay(0, 3, 0x10000000), 3);
    EXPECT_EQ(fwu_result_setInstallDelay(0, 0, 0), 0);
    EXPECT_EQ(fwu_result_setInstallDelay(0, 0, 2), 6);
}

TEST_F(ActionTest, NotificationSettingAndStatusResets) {
    // Nothing has been written in this case's registry yet, so this is the default: automatic.
    EXPECT_EQ(fwu_notification_setting(DMA_MSG_USER_CONFIG), 1);
    EXPECT_EQ(fwu_configChangedToManual(0), 0);
    EXPECT_EQ(fwu_notification_setting(DMA_MSG_USER_CONFIG), 0);
    EXPECT_EQ(fwu_configChangedToAutomatic(0), 0);
    EXPECT_EQ(fwu_notification_setting(DMA_MSG_USER_CONFIG), 1);

    set_nia_session(1);
    // The plain reset leaves the push flag alone; the variant for pushes below clears it as well.
    EXPECT_EQ(fwu_reset_fwu_status(0), 0);
    EXPECT_EQ(is_nia_session(), 1);
    EXPECT_EQ(fwu_reset_fwu_status_on_nia(0), 0);
    EXPECT_EQ(is_nia_session(), 0);
    // One resetFwuStatus from each of the two actions.
    EXPECT_EQ(fumo_fake::callsStarting("reset").size(), 2u);
}

// ---- Further exported actions -------------------------------------------------------------------

TEST_F(ActionTest, FurtherExportedActions) {
    EXPECT_EQ(DMA_tallgrass_FUMO_checkSeverity(0), 1) << "no leaf";
    // Only 2 and 3 are returned as they are. The rest, negative values included, become 1, the
    // same result as for a leaf that cannot be read.
    for (int32_t severity : {0, 1, 2, 3, 4, -2}) {
        state().engine.intLeaves["./FwUpdate/FwPkg/Ext/Severity"] = severity;
        EXPECT_EQ(DMA_tallgrass_FUMO_checkSeverity(0),
                  severity == 2 || severity == 3 ? severity : 1);
    }
    // A non-zero second argument gives 0, and zero gives -1.
    EXPECT_EQ(DMA_tallgrass_FUMO_checkUpdate(0, 5), 0);
    EXPECT_EQ(DMA_tallgrass_FUMO_checkUpdate(0, 0), -1);
    // The interval is returned when the last argument is 0x2000 and -1 when it is 0.
    EXPECT_EQ(DMA_tallgrass_FUMO_checkCIRetryTimer(0, 3600, 0x2000), 3600);
    EXPECT_EQ(DMA_tallgrass_FUMO_checkCIRetryTimer(0, 3600, 0), -1);
    // The value is matched as a whole, not bit by bit: 1 and 2 each give 1, yet 3 gives 0.
    const int actions[][2] = {{0, 0}, {1, 1}, {2, 1}, {3, 0}, {4, 2}, {8, 0}};
    for (const auto &a : actions) EXPECT_EQ(DMA_tallgrass_FUMO_checkActions(0, a[0]), a[1]);
    // Four different arguments show that the last one is what comes back.
    EXPECT_EQ(DMA_harborfwu_FUMO_deviceInit(1, 2, 3, 44), 44);

    EXPECT_EQ(DMA_tallgrass_FUMO_resumeDownload(0), 0);
    EXPECT_EQ(DMA_tallgrass_FUMO_deviceInit(0), 0);
    // The recorded mode starts at -1, so a 1 also proves that the trigger was reached.
    EXPECT_EQ(state().fumoTriggerMode, 1);
    EXPECT_EQ(DMA_tallgrass_FUMO_startUpdate(0), 0);
    EXPECT_EQ(DMA_tallgrass_FUMO_resumeNIAtrigger_AfterUpdateDefered(0), 0);
    // The four actions above post three events between them, kept in the order in which they were
    // posted.
    ASSERT_EQ(state().posts.size(), 3u);
    EXPECT_EQ(state().posts[0].event, DMA_MSG_NIA_RESUME_TRIGGER);
    EXPECT_EQ(state().posts[1].event, DMA_MSG_NIA_RESUME_TRIGGER);
    EXPECT_EQ(state().posts[2].event, DMA_MSG_NIA_START_TRIGGER);

    // Three unlike engine codes, to show that each action turns its refusal into the same -1.
    state().engine.resumeDl = 0x8002;
    state().engine.executeUpdate = kQxaNoCallback;
    state().engine.fumoTrigger = 0x11;
    EXPECT_EQ(DMA_tallgrass_FUMO_resumeDownload(0), -1);
    EXPECT_EQ(DMA_tallgrass_FUMO_startUpdate(0), -1);
    EXPECT_EQ(DMA_tallgrass_FUMO_deviceInit(0), -1);

    fumoMO = nullptr;
    // The engine accepts everything again, so the -1 results below are due to the missing object.
    state().engine = fumo_fake::Engine();
    EXPECT_EQ(DMA_tallgrass_FUMO_checkSeverity(0), 1);
    EXPECT_EQ(DMA_tallgrass_FUMO_resumeDownload(0), -1);
    EXPECT_EQ(DMA_tallgrass_FUMO_startUpdate(0), -1);
    EXPECT_EQ(DMA_tallgrass_FUMO_deviceInit(0), -1);
}

}  // namespace
