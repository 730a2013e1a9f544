// One firmware update end to end through the shipped libfotaclient.so, driven from Java as the
// operator's service drives it. The parent test keeps the scripted DM server (dm_server.py with its
// download side) running for the whole road and runs each phase as a process of its own, this
// program again with the phase's filter, in one working directory, so that every restart of the
// service is a real one: a new VM, a new library load, the client's state read back from its files.
//
// The road: start-up; a user-started check (package 1 with the user-request Generic Alert, Basic
// header and client password as computed here, nothing to do, a refused Get of the client secret);
// a server push (strict digest, session id 0x0AB3) whose session replaces PkgURL and Execs
// DownloadAndUpdate, the download confirmed by the user, the server stalling after 40% of the
// package and the phase killed; the restart resuming it with a Range request; the install put off
// by a call, scheduled and started; after the update agent's result a report that first waits for
// the network; a server UI alert answered yes and then no. Afterwards: no secret in any log of the
// run (debug on) or on the wire, and the client's files with their modes although every phase runs
// with the file-creation mask at 0.
//
// The phase tests are named RoadPhase.DISABLED_*: they run only when the parent asks for them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "dm/dma/core/dma_names.h"
#include "tests/dm/support/build_paths.h"
#include "tests/dm/fwuclient/road/road_fixture.h"
#include "tests/dm/fwuclient/road/road_host.h"
#include "tests/dm/support/download_log.h"
#include "tests/dm/support/engine_harness.h"
#include "tests/support/jvm_host.h"

namespace {

namespace dm = tavi::test::dm;
using namespace tavi::test::fwu::road;

constexpr uint32_t kPackageSize = 3 * 1048576 + 4321;  // several MB
constexpr char kCorrelator[] = "road-corr-21";
constexpr int kUpdateTime = 600;  // what Ipl reports as the install duration
constexpr int kUpdateResult = 200;

// Session ids of the road's four DM sessions, as the client reads them for its password.
constexpr char kCheckSession[] = "2B";   // the user-started check (./Ext/LastSessionID + 1)
constexpr char kNiaSession[] = "0ab3";   // the push's session id bytes 0x0A 0xB3
constexpr char kReportSession[] = "2C";  // the report, the next client-started session
constexpr char kAlertSession[] = "0c0d";

// Alarm ids as the client passes them to AlarmHandler.
constexpr int kResumeExpireAlarm = FWU_MSG_RESUME_EXPIRE_AT_TIME_COME;  // 0x4722
constexpr int kDownloadAlarm = FWU_MSG_DOWNLOAD_AT_TIME_COME;           // 0x4713
constexpr int kInstallAlarm = FWU_MSG_UPDATE_AT_TIME_COME;              // 0x4502

// The status word of the report as the road makes it: result 200 in bits 22 to 31, bearer 2 (Wi-Fi)
// in 18 to 21, an install delay (bit 17) for a call (3, bits 14 to 16), one resumption (bit 13,
// count 1 in bits 6 to 12) whose first reason is the restart during the download (5, bits 3 to 5).
constexpr uint32_t kReportStatus =
    (200u << 22) | (2u << 18) | (1u << 17) | (3u << 14) | (1u << 13) | (1u << 6) | (5u << 3);
static_assert(kReportStatus == 0x320AE068u);

// ---- Environment between the parent and its phases --------------------------------------------

constexpr char kEnvDir[] = "ROAD_DIR";    // the client's working directory
constexpr char kEnvWork[] = "ROAD_WORK";  // the parent's directory: markers, event logs
constexpr char kEnvServerLog[] = "ROAD_SERVER_LOG";

std::string roadDir() { return environment(kEnvDir); }
std::string workDir() { return environment(kEnvWork); }

// Lines of the scripted server's log that begin with the word.
int serverLines(const std::string &word) {
    int n = 0;
    std::istringstream lines(fileText(environment(kEnvServerLog)));
    for (std::string line; std::getline(lines, line);) n += line.rfind(word + " ", 0) == 0;
    return n;
}

bool stepPassed(const std::string &name) {
    std::istringstream lines(fileText(environment(kEnvServerLog)));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("STEP ", 0) == 0 && line.find(" " + name + " ok") != std::string::npos) {
            return true;
        }
    }
    return false;
}

// The integer values of every UI event with the id in the text of all events.
std::vector<int64_t> valuesOfAll(const std::string &events, int id, int var) {
    std::vector<int64_t> out;
    std::istringstream lines(events);
    for (std::string line; std::getline(lines, line);) {
        if (idOf(line) == id) out.push_back(intOf(line, var));
    }
    return out;
}

int countOf(const std::string &events, int id) {
    return static_cast<int>(valuesOfAll(events, id, 0).size());
}

// ---- A phase: the Java service on the road's directory -----------------------------------------

class RoadPhase : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(roadDir().empty()) << "a phase runs only inside the road test";
        // Every phase runs with the file-creation mask at 0: the client must give its files their
        // modes itself.
        umask(0);
        ASSERT_TRUE(java.create(FOTACLIENT_PATH));
        // A phone on Wi-Fi with room, battery, a ready service and no call.
        phoneOnWifi(java, roadDir());
        RoadJava::setInt(java.ipl(), "updateTime", kUpdateTime);
    }

    void start(const char *phase) {
        ASSERT_TRUE(java.start(roadDir(), workDir() + "/events-" + phase + ".log"));
    }

    // Waits for the UI event; its text, or a failure naming what came instead.
    std::string expectEvent(int id, int timeoutMs = 90000) {
        std::optional<std::string> event = java.await(id, timeoutMs);
        if (!event) {
            ADD_FAILURE() << "no UI event " << std::hex << id << "; all events:\n" << java.all();
            return std::string();
        }
        return *event;
    }

    // The alarm calls since the last look, with more polled for until one holds the text.
    std::string alarmCallsWith(const std::string &text) {
        std::string calls;
        eventually([&] {
            const std::string more = RoadJava::takeCalls(java.alarms());
            if (!more.empty()) calls += (calls.empty() ? "" : " ") + more;
            return calls.find(text) != std::string::npos;
        });
        return calls;
    }

    LogWatch log;
    RoadJava java;
};

std::string alarmCall(int id, int64_t delay, int interval) {
    return "setAlarm(" + std::to_string(id) + "," + std::to_string(delay) + "," +
           std::to_string(interval) + ")";
}

// The server's nonce as the client holds it now: the last one the client handed out in a
// challenge (the server log's "NONCE server" lines), else the tree file's.
std::string serverNonce() {
    std::string nonce = kServerNonceText;
    std::istringstream lines(fileText(environment(kEnvServerLog)));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("NONCE server ", 0) == 0) nonce = unbase64(line.substr(13));
    }
    return nonce;
}

// The push of a DM notification for the account (dm_push.py), signed with the server's password
// and its current nonce, or with another password.
std::string push(const char *sessionId, const char *password = kServerSecret) {
    return dm::pushBytes(std::string("--server-id ") + kServerId + " --password " + password +
                         " --nonce-hex " + hex(serverNonce()) + " --session-id " + sessionId +
                         " --ui-mode 0");
}

// The user-started check. First without free space: the check error 0x4000 and no session. Then
// with room: a session on which the server does nothing but try to read the client secret; the
// session ends without firmware-update action, so the client reports that no package is needed.
TEST_F(RoadPhase, DISABLED_Check) {
    start("check");
    RoadJava::setBool(java.utils(), "freeSpace", false);
    ASSERT_TRUE(java.send(DMA_MSG_USER_RESPONSE_CHECK_NEW));
    const std::string error = expectEvent(FWU_MSG_CI_CHECK_ERROR);
    EXPECT_EQ(0x4000, intOf(error, FWU_VAR_ERROR)) << error;
    EXPECT_EQ(0, serverLines("REQUEST"));

    RoadJava::setBool(java.utils(), "freeSpace", true);
    ASSERT_TRUE(java.send(DMA_MSG_USER_RESPONSE_CHECK_NEW));
    expectEvent(DMA_MSG_USER_RESPONSE_CHECK_NEW);
    expectEvent(FWU_MSG_NOT_NEEDED);
    // The end of a session without action: first no package, then the session's completion,
    // posted and handled in that order (no machine takes the completion).
    ASSERT_TRUE(log.waitFor("event DMA_MSG_DM_COMPLETED(0x802) sent from"));
    const size_t posted = log.find("Posted event DMA_MSG_DNLD_NO_PACKAGE");
    ASSERT_NE(std::string::npos, posted);
    EXPECT_NE(std::string::npos, log.find("Posted event DMA_MSG_DM_COMPLETED", posted + 1));
    const size_t handled = log.find("Finished handling event DMA_MSG_DNLD_NO_PACKAGE");
    ASSERT_NE(std::string::npos, handled);
    EXPECT_NE(std::string::npos, log.find("event DMA_MSG_DM_COMPLETED(0x802) sent from", handled));
    EXPECT_EQ(2, serverLines("REQUEST"));
    EXPECT_TRUE(java.stop());
}

// The server's push and the download it starts, up to the server's stall at 40%: the parent kills
// this process there. Before the good push, one with a wrong digest and one while notifications
// are manual are dropped without a session.
TEST_F(RoadPhase, DISABLED_Nia) {
    // The connection must wait for the stalled server rather than time out before the kill.
    RoadJava::setReadTimeout(600000);
    start("nia");
    const std::string good = push("0x0ab3");
    const std::string forged = push("0x0ab3", "not-the-password");
    ASSERT_FALSE(good.empty());
    ASSERT_FALSE(forged.empty());

    // A push failing the digest check: nothing, no session. The settings screen that follows shows
    // that the push has been handled.
    ASSERT_TRUE(java.send(FWU_MSG_NIA, {byteString(FWU_VAR_NIA_MESSAGE, forged)}));
    ASSERT_TRUE(java.send(DMA_MSG_USER_CONFIG));
    EXPECT_EQ(1, intOf(expectEvent(DMA_MSG_USER_REQUEST_CONFIG), FWU_VAR_IS_ALLOW_TO_NOTIFY));
    // With notifications manual even a good push is dropped.
    ASSERT_TRUE(java.send(DMA_MSG_USER_RESPONSE_MANUAL));
    expectEvent(DMA_MSG_USER_REQUEST_CHECK_NEW);
    ASSERT_TRUE(java.send(FWU_MSG_NIA, {byteString(FWU_VAR_NIA_MESSAGE, good)}));
    ASSERT_TRUE(java.send(DMA_MSG_USER_CONFIG));
    EXPECT_EQ(0, intOf(expectEvent(DMA_MSG_USER_REQUEST_CONFIG), FWU_VAR_IS_ALLOW_TO_NOTIFY));
    ASSERT_TRUE(java.send(DMA_MSG_USER_RESPONSE_AUTOMATIC));
    expectEvent(DMA_MSG_USER_REQUEST_CHECK_NEW);
    EXPECT_EQ(0, countOf(java.all(), FWU_MSG_SHOW_CHECK_FWU)) << java.all();
    EXPECT_EQ(2, serverLines("REQUEST"));  // the check's two messages only

    // The good push: the session, the server's Exec, the download offered for confirmation.
    ASSERT_TRUE(java.send(FWU_MSG_NIA, {byteString(FWU_VAR_NIA_MESSAGE, good)}));
    const std::string confirm = expectEvent(DMA_MSG_DNLD_CONFIRM);
    EXPECT_EQ(kPackageSize, intOf(confirm, DMA_VAR_DP_SIZE)) << confirm;
    EXPECT_EQ(2, intOf(confirm, FWU_VAR_ACCEPTABLE_BEARER)) << confirm;
    RoadJava::takeCalls(java.alarms());

    ASSERT_TRUE(java.send(DMA_MSG_DNLD_ACCEPT));
    expectEvent(DMA_MSG_DNLD_INIT_PROGRESS);
    const std::string calls = alarmCallsWith(alarmCall(kResumeExpireAlarm, 259200, 0));
    EXPECT_NE(std::string::npos, calls.find(alarmCall(kResumeExpireAlarm, 259200, 0))) << calls;
    // Progress up to the stall, each percentage once.
    int64_t last = -1;
    while (last < 39) {
        const std::string progress = expectEvent(DMA_MSG_DNLD_PROGRESS);
        if (progress.empty()) break;
        const int64_t percent = intOf(progress, DMA_VAR_DL_PROGRESS);
        EXPECT_GT(percent, last) << java.all();
        EXPECT_LE(percent, 40) << "the server stalls at 40%";
        last = percent;
    }
    ASSERT_GE(last, 39);
    ASSERT_TRUE(writeFile(workDir() + "/nia.stalled", "stalled\n"));
    // The parent kills the process now; it must not get further.
    eventually([] { return false; }, 120000);
    ADD_FAILURE() << "the phase was not killed";
}

// The restart after the kill: the machine comes back in the download, arms the resume triggers and
// offers the resumption; power-on resumes it from the resume record's offset; the completed
// download leads to the install confirmation.
TEST_F(RoadPhase, DISABLED_Resume) {
    start("resume");
    const std::string offer = expectEvent(FWU_MSG_RESUME_DNLD_CONFIRM);
    EXPECT_EQ(2, intOf(offer, FWU_VAR_ACCEPTABLE_BEARER)) << offer;
    const int64_t next = intOf(offer, FWU_VAR_SCHEDULED_DNLD_TIME);
    EXPECT_GT(next, static_cast<int64_t>(std::time(nullptr))) << offer;
    // The automatic-resume alarm repeats every eight hours.
    const std::string calls = alarmCallsWith(",28800)");
    EXPECT_NE(std::string::npos, calls.find("setAlarm(" + std::to_string(kDownloadAlarm) + ","))
        << calls;

    ASSERT_TRUE(java.send(DMA_MSG_STS_POWERED));
    expectEvent(DMA_MSG_DNLD_INIT_PROGRESS);
    const std::string update = expectEvent(DMA_MSG_UPD_CONFIRM_UPDATE, 180000);
    EXPECT_EQ(kPackageSize, intOf(update, DMA_VAR_DP_SIZE)) << update;
    EXPECT_EQ(kUpdateTime, intOf(update, FWU_VAR_UPDATE_DURATION_TIME)) << update;
    const std::vector<int64_t> progress =
        valuesOfAll(java.all(), DMA_MSG_DNLD_PROGRESS, DMA_VAR_DL_PROGRESS);
    ASSERT_FALSE(progress.empty());
    for (size_t i = 1; i < progress.size(); i++) EXPECT_GT(progress[i], progress[i - 1]);
    EXPECT_EQ(100, progress.back());
    EXPECT_TRUE(java.stop());
}

// The install: an accept during a call is refused with 0x8000000 and its dismissal returns to the
// confirmation; the user puts the install off to the proposed night-time, the install alarm comes
// and the next accept hands the package to the update agent.
TEST_F(RoadPhase, DISABLED_Install) {
    start("install");
    RoadJava::setBool(java.utils(), "inCall", true);
    ASSERT_TRUE(java.send(DMA_MSG_UPD_ACCEPT));
    const std::string refused = expectEvent(FWU_MSG_UPDATE_CHECK_ERROR);
    EXPECT_EQ(0x8000000, intOf(refused, FWU_VAR_ERROR)) << refused;
    EXPECT_EQ(0, intOf(refused, FWU_VAR_UPDATE_AT_TIME)) << refused;
    RoadJava::setBool(java.utils(), "inCall", false);
    ASSERT_TRUE(java.send(FWU_MSG_UPDATE_ERROR_DISMISS));
    expectEvent(DMA_MSG_UPD_CONFIRM_UPDATE);

    ASSERT_TRUE(java.send(DMA_MSG_USER_DEFER_CHOICE));
    const std::string proposal = expectEvent(DMA_MSG_UPD_POSTPONE);
    const int64_t at = intOf(proposal, FWU_VAR_UPDATE_AT_TIME);
    const int64_t now = std::time(nullptr);
    EXPECT_GT(at, now) << proposal;
    EXPECT_LE(at, now + 86400) << proposal;
    const int64_t local = (at + 32400) % 86400;  // time of day at UTC+9
    EXPECT_GE(local, 2 * 3600) << proposal;
    EXPECT_LT(local, 5 * 3600) << proposal;

    RoadJava::takeCalls(java.alarms());
    ASSERT_TRUE(java.send(FWU_MSG_SET_UPDATE_AT_TIME,
                          {integer(FWU_VAR_UPDATE_AT_TIME, static_cast<int32_t>(at))}));
    const std::string scheduled = expectEvent(FWU_MSG_SCHEDULED_INSTALL_CONFIRM);
    EXPECT_EQ(at, intOf(scheduled, FWU_VAR_UPDATE_AT_TIME)) << scheduled;
    const std::string prefix = "setAlarm(" + std::to_string(kInstallAlarm) + ",";
    const std::string calls = alarmCallsWith(prefix);
    const size_t found = calls.find(prefix);
    ASSERT_NE(std::string::npos, found) << calls;
    const int64_t delay = std::stoll(calls.substr(found + prefix.size()));
    EXPECT_NEAR(static_cast<double>(at - now), static_cast<double>(delay), 30.0) << calls;

    // Java fires the alarm; the install is confirmed again and this time accepted.
    ASSERT_TRUE(java.send(FWU_MSG_UPDATE_AT_TIME_COME));
    const std::string come = expectEvent(FWU_MSG_UPDATE_AT_TIME_COME);
    EXPECT_EQ(kUpdateTime, intOf(come, FWU_VAR_UPDATE_DURATION_TIME)) << come;
    RoadJava::takeCalls(java.ipl());
    ASSERT_TRUE(java.send(DMA_MSG_UPD_ACCEPT));
    expectEvent(FWU_MSG_UPDATING);
    std::string iplCalls;
    EXPECT_TRUE(eventually([&] {
        iplCalls += RoadJava::takeCalls(java.ipl());
        return iplCalls.find("iplUpdateAgentHandoff()") != std::string::npos;
    })) << iplCalls;
    EXPECT_TRUE(java.stop());
}

// After the update agent's restart: the result 200 is reported, first without network (the report
// waits), then, when Java tells of a network, in a report session.
TEST_F(RoadPhase, DISABLED_Report) {
    RoadJava::setInt(java.utils(), "connectedNetworks", 0);
    RoadJava::setInt(java.ipl(), "updateResult", kUpdateResult);
    start("report");
    ASSERT_TRUE(java.send(DMA_MSG_STS_POWERED));
    const std::string completed = expectEvent(DMA_MSG_UPD_COMPLETED);
    EXPECT_EQ(kUpdateResult, intOf(completed, DMA_VAR_FUMO_UPDATE_RESULT)) << completed;
    // The report clears the agent's result at once and, finding no network, listens for one.
    std::string utilsCalls, iplCalls;
    EXPECT_TRUE(eventually([&] {
        utilsCalls += RoadJava::takeCalls(java.utils()) + " ";
        return utilsCalls.find("listenNetworkConnection(") != std::string::npos;
    })) << utilsCalls;
    EXPECT_TRUE(eventually([&] {
        iplCalls += RoadJava::takeCalls(java.ipl()) + " ";
        return iplCalls.find("iplClearUpdateResult()") != std::string::npos;
    })) << iplCalls;
    ASSERT_TRUE(log.waitFor("Finished handling event FWU_MSG_SEND_REPORT"));
    EXPECT_TRUE(eventually([] {
        return registryValue(fileText(roadDir() + "/reg.conf"), "SMM\\FUMO/state") ==
               std::optional<std::string>("FUMO_reportPending");
    })) << fileText(roadDir() + "/reg.conf");
    EXPECT_EQ(4, serverLines("REQUEST"));  // no report session yet

    RoadJava::setInt(java.utils(), "connectedNetworks", 2);
    ASSERT_TRUE(java.send(FWU_MSG_NETWORK_CONNECTED));
    EXPECT_TRUE(eventually([] { return stepPassed("state after the report"); }, 90000));
    EXPECT_TRUE(log.waitFor("sessionStateCB: type: 1, state: 1"));
    EXPECT_TRUE(java.stop());
}

// A server UI alert in a pushed session: Java sees it, answers yes to the first and no to the
// second; the session then ends without firmware-update action.
TEST_F(RoadPhase, DISABLED_UiAlert) {
    start("uialert");
    const std::string pushed = push("0x0c0d");
    ASSERT_FALSE(pushed.empty());
    ASSERT_TRUE(java.send(FWU_MSG_NIA, {byteString(FWU_VAR_NIA_MESSAGE, pushed)}));
    const std::string first = expectEvent(DMA_MSG_UI_ALERT);
    EXPECT_EQ(2, intOf(first, DMA_VAR_UI_ALERT_TYPE)) << first;
    EXPECT_EQ("Install the update tonight?", valueOf(first, DMA_VAR_UI_ALERT_TEXT).value_or(""))
        << first;
    EXPECT_EQ(30, intOf(first, DMA_VAR_UI_ALERT_MAXDT)) << first;
    ASSERT_TRUE(java.send(DMA_MSG_UIALERT_CONFIRMATION_ACCEPT));
    const std::string second = expectEvent(DMA_MSG_UI_ALERT);
    EXPECT_EQ("Keep the old firmware?", valueOf(second, DMA_VAR_UI_ALERT_TEXT).value_or(""))
        << second;
    ASSERT_TRUE(java.send(DMA_MSG_UIALERT_CONFIRMATION_CANCEL));
    expectEvent(FWU_MSG_NOT_NEEDED);
    EXPECT_TRUE(java.stop());
}

// Start-up on a fresh directory: the calls in the service's order, the client password copied to
// a registry only the client can read, and events still queued at "destroyEngine" handled, their
// UI events delivered, before it returns.
TEST_F(RoadPhase, DISABLED_StartUp) {
    start("startup");
    const std::string calls = RoadJava::takeCalls(java.ipl());
    EXPECT_EQ(0u, calls.find("iplOnDMCInit() iplCfgGetTreePath()")) << calls;
    const std::string registry = roadDir() + "/reg.conf";
    EXPECT_EQ(kStoredPassword,
              registryValue(fileText(registry), "/clientPassword").value_or("(missing)"));
    EXPECT_EQ(0600, modeOf(registry));
    constexpr int kQueued = 20;
    for (int i = 0; i < kQueued; i++) ASSERT_TRUE(java.send(DMA_MSG_USER_CONFIG));
    EXPECT_TRUE(java.stop());
    EXPECT_EQ(kQueued, countOf(java.all(), DMA_MSG_USER_REQUEST_CONFIG)) << java.all();
}

// Start-up refused by Java ("iplOnDMCInit" false): nothing starts, events go unhandled, and
// "destroyEngine" does nothing harmful. The client leaves the file-creation mask alone.
TEST_F(RoadPhase, DISABLED_StartUpRefused) {
    umask(027);
    RoadJava::setBool(java.ipl(), "mayStart", false);
    start("refused");
    EXPECT_EQ(027u, umask(0));
    EXPECT_EQ("iplOnDMCInit()", RoadJava::takeCalls(java.ipl()));
    ASSERT_TRUE(java.send(DMA_MSG_USER_CONFIG));
    EXPECT_TRUE(java.stop());
    EXPECT_EQ("", java.all());
    EXPECT_FALSE(exists(roadDir() + "/reg.conf"));
}

// ---- The parent --------------------------------------------------------------------------------

// The server's side of the road: the four DM sessions in their order, and the package for the
// download side, cut after 40% the first time and then held until the client goes away.
std::string roadScenario(const std::string &packagePath, const std::string &dlLog) {
    using dm::command;
    using dm::item;
    using dm::quoted;
    using dm::reply;
    using dm::step;
    const std::string root = kFumoRoot;
    const std::string httpAuth =
        quoted("Basic " + base64(std::string(kDmUser) + ":" + kDmPassword));
    auto firstMessage = [&](const char *session, const std::string &commands) {
        return "{\"cred\": true, \"secret\": " + quoted(clientPassword(session)) +
               ", \"httpAuth\": " + httpAuth + ", \"commands\": [" + commands + "]}";
    };
    const std::string getSecret = command("Get", item(kSecretUri));
    const std::string exec = "<Exec><CmdID>{id}</CmdID><Correlator>" + std::string(kCorrelator) +
                             "</Correlator>" + item(root + "/DownloadAndUpdate") + "</Exec>";
    const std::string replaceUrl =
        command("Replace", item(root + "/DownloadAndUpdate/PkgURL", "{base}/dl/obj/pkg"));
    auto alert = [](const std::string &text) {
        return command("Alert", "<Data>1101</Data>" +
                                    std::string("<Item><Data>MINDT=5&amp;MAXDT=30"
                                                "</Data></Item><Item><Data>") +
                                    text + "</Data></Item>");
    };
    const std::string getState = command("Get", item(root + "/State"));
    const std::vector<std::string> steps = {
        // The user-started check.
        step("check package 1",
             firstMessage(kCheckSession, R"({"cmd": "Alert", "data": "1226", "source": ")" + root +
                                             R"(/DownloadAndUpdate"})"),
             reply("212", getSecret)),
        step("secret refused",
             R"({"statuses": [{"cmd": "Get", "data": "425"}], "absent": [{"cmd": "Results"}]})",
             reply("200", "")),
        // The pushed session with the server's operation.
        step("nia package 1", firstMessage(kNiaSession, R"({"cmd": "Alert", "data": "1200"})"),
             reply("212", replaceUrl + exec)),
        step("operation accepted",
             R"({"statuses": [{"cmd": "Replace", "data": "200"}, {"cmd": "Exec", "data": "202"}]})",
             reply("200", "")),
        // The report after the update agent's result.
        step("report",
             firstMessage(kReportSession, R"({"cmd": "Alert", "data": "1226", "source": ")" + root +
                                              R"(/DownloadAndUpdate", "itemData": ")" +
                                              std::to_string(kReportStatus) + R"("})"),
             reply("212", getState)),
        step("state after the report", R"({"statuses": [{"cmd": "Get", "data": "200"}]})",
             reply("200", "")),
        // The pushed session with two UI alerts.
        step("alert package 1", firstMessage(kAlertSession, R"({"cmd": "Alert", "data": "1200"})"),
             reply("212", alert("Install the update tonight?"))),
        step("alert accepted", R"({"statuses": [{"cmd": "Alert", "data": "200"}]})",
             reply("200", alert("Keep the old firmware?"))),
        step("alert cancelled", R"({"statuses": [{"cmd": "Alert", "data": "304"}]})",
             reply("200", "")),
    };
    std::string json = "{\"encoding\": \"wbxml\", \"auth\": \"md5\", \"client\": {\"name\": " +
                       quoted(kClientName) + ", \"secret\": \"per-step\", \"nonce\": " +
                       quoted(base64(kClientNonceText)) +
                       "}, \"server\": {\"name\": " + quoted(kServerId) +
                       ", \"secret\": " + quoted(kServerSecret) +
                       ", \"nonce\": " + quoted(base64(kServerNonceText)) + "}, \"steps\": [";
    for (size_t i = 0; i < steps.size(); i++) json += (i ? ", " : "") + steps[i];
    return json + "], \"download\": {\"log\": " + quoted(dlLog) +
           ", \"objects\": {\"pkg\": {\"file\": " + quoted(packagePath) +
           ", \"cutPercent\": 40, \"hold\": true}}}}";
}

// The object requests of the download log: "<range> <ifrange> <status> <sent>" per GET.
std::vector<std::string> objectGets(const std::string &dlLog) {
    return dm::downloadGets(dlLog, "/dl/obj/pkg", {"range", "ifrange", "status", "sent"});
}

class UpdateRoad : public testing::Test {
  protected:
    void SetUp() override {
        char cwd[4096];
        ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
        work = cwd;
    }

    // Runs the phase to its end in the directory; its exit status, with its log on failure.
    int runPhase(const char *name, const std::string &dir) {
        Phase phase;
        const std::string logPath = work + "/phase-" + name + ".log";
        phaseLogs.push_back(logPath);
        if (!phase.start(std::string("RoadPhase.DISABLED_") + name, dir, logPath,
                         phaseEnvironment(dir))) {
            ADD_FAILURE() << "cannot start the phase " << name;
            return -1;
        }
        const int status = phase.wait();
        if (status != 0) ADD_FAILURE() << "phase " << name << ":\n" << fileText(logPath);
        return status;
    }

    std::vector<std::string> phaseEnvironment(const std::string &dir) const {
        return {std::string(kEnvDir) + "=" + dir, std::string(kEnvWork) + "=" + work,
                std::string(kEnvServerLog) + "=" + server.directory() + "/server.log"};
    }

    std::string work;
    dm::DmServer server;
    std::vector<std::string> phaseLogs;
};

TEST_F(UpdateRoad, StartUpAndRefusedStartUp) {
    const std::string fresh = work + "/fresh";
    ASSERT_EQ(0, mkdir(fresh.c_str(), 0700));
    // No server is asked: the account's address is never used.
    ASSERT_TRUE(writeFile(fresh + "/tree.xml", treeText("http://127.0.0.1:9/dm", 9)));
    EXPECT_EQ(0, runPhase("StartUp", fresh));
    const std::string refused = work + "/refused";
    ASSERT_EQ(0, mkdir(refused.c_str(), 0700));
    ASSERT_TRUE(writeFile(refused + "/tree.xml", treeText("http://127.0.0.1:9/dm", 9)));
    EXPECT_EQ(0, runPhase("StartUpRefused", refused));
}

TEST_F(UpdateRoad, FromCheckToReport) {
    const std::string road = work + "/road";
    ASSERT_EQ(0, mkdir(road.c_str(), 0700));
    const std::string package = packageBytes(kPackageSize);
    const std::string packagePath = work + "/served-package.bin";
    ASSERT_TRUE(writeFile(packagePath, package));
    const std::string dlLog = work + "/download.log";
    ASSERT_TRUE(server.start(roadScenario(packagePath, dlLog))) << server.error();
    ASSERT_TRUE(writeFile(road + "/tree.xml", treeText(server.url(), server.port())));
    // The whole run logs with the client's debug setting on.
    ASSERT_TRUE(writeFile(road + "/reg.conf", "/debug_qxa=y\n"));
    const std::string registry = road + "/reg.conf";
    const std::string resume = road + "/dlresume.dat";
    const std::string updatePackage = road + "/update.zip";

    // The user-started check.
    ASSERT_EQ(0, runPhase("Check", road));
    EXPECT_TRUE(server.failures().empty()) << testing::PrintToString(server.log());
    EXPECT_EQ(2, server.stepsPassed()) << testing::PrintToString(server.log());
    const std::string check1 = server.message(1);
    EXPECT_NE(std::string::npos,
              check1.find("org.openmobilealliance.dm.firmwareupdate.userrequest"))
        << check1;
    EXPECT_NE(std::string::npos, check1.find(">10000</MaxMsgSize>")) << check1;
    EXPECT_EQ(kStoredPassword, registryValue(fileText(registry), "/clientPassword").value_or(""));

    // The push, the operation and the download up to the server's stall; then the kill.
    {
        Phase nia;
        const std::string logPath = work + "/phase-Nia.log";
        phaseLogs.push_back(logPath);
        ASSERT_TRUE(nia.start("RoadPhase.DISABLED_Nia", road, logPath, phaseEnvironment(road)));
        const bool stalled =
            eventually([&] { return exists(work + "/nia.stalled") || !nia.running(); }, 240000);
        ASSERT_TRUE(stalled && exists(work + "/nia.stalled")) << fileText(logPath);
        nia.kill();
    }
    EXPECT_TRUE(server.failures().empty()) << testing::PrintToString(server.log());
    EXPECT_EQ(4, server.stepsPassed()) << testing::PrintToString(server.log());
    const std::string afterKill = fileText(registry);
    EXPECT_EQ("0ab3", registryValue(afterKill, "/wap_session_id").value_or("")) << afterKill;
    EXPECT_EQ("FUMO_downloadProgress",
              registryValue(afterKill, "SMM\\FUMO/state").value_or("(missing)"))
        << afterKill;
    // The server sent 40% and held the connection; the resume record names what was stored.
    const uint32_t cut = kPackageSize * 40 / 100;
    std::vector<std::string> gets = objectGets(dlLog);
    ASSERT_EQ(1u, gets.size()) << fileText(dlLog);
    EXPECT_EQ("- - 200 " + std::to_string(cut), gets[0]);
    const std::optional<uint32_t> offset = resumeOffset(fileText(resume));
    ASSERT_TRUE(offset.has_value());
    EXPECT_GT(*offset, 0u);
    EXPECT_LE(*offset, cut);

    // The restart and the resumed download.
    ASSERT_EQ(0, runPhase("Resume", road));
    gets = objectGets(dlLog);
    ASSERT_EQ(2u, gets.size()) << fileText(dlLog);
    // Both object requests carry the download server's Basic credentials.
    std::istringstream dlLines(fileText(dlLog));
    for (std::string line; std::getline(dlLines, line);) {
        if (line.rfind("DL GET /dl/obj/pkg ", 0) == 0) {
            EXPECT_NE(std::string::npos, line.find(",Authorization,")) << line;
        }
    }
    EXPECT_EQ(0u, gets[1].find("bytes=" + std::to_string(*offset) + "- ")) << gets[1];
    EXPECT_NE(std::string::npos, gets[1].find(" 206 " + std::to_string(kPackageSize - *offset)))
        << gets[1];
    EXPECT_TRUE(fileText(updatePackage) == package)
        << fileText(updatePackage).size() << " bytes in the package";
    // The client's files, all made with the file-creation mask at 0.
    EXPECT_EQ(0600, modeOf(registry));
    EXPECT_EQ(0600, modeOf(road + "/tree.xml"));
    EXPECT_EQ(0600, modeOf(resume));
    EXPECT_EQ(0644, modeOf(updatePackage));

    // The install, put off by a call, scheduled and handed to the update agent.
    ASSERT_EQ(0, runPhase("Install", road));
    EXPECT_EQ("FUMO_updateHandoffed",
              registryValue(fileText(registry), "SMM\\FUMO/state").value_or("(missing)"));

    // The report after the agent's result.
    EXPECT_EQ(0, runPhase("Report", road));
    EXPECT_TRUE(server.failures().empty()) << testing::PrintToString(server.log());
    EXPECT_EQ(6, server.stepsPassed()) << testing::PrintToString(server.log());
    const std::string report = server.message(5);
    EXPECT_NE(std::string::npos, report.find(std::string("<Correlator>") + kCorrelator)) << report;
    EXPECT_NE(std::string::npos,
              report.find("org.openmobilealliance.dm.firmwareupdate.downloadandupdate"))
        << report;
    EXPECT_FALSE(exists(updatePackage));
    EXPECT_FALSE(exists(resume));
    EXPECT_EQ("FUMO_idle",
              registryValue(fileText(registry), "SMM\\FUMO/state").value_or("(missing)"));

    // The server's UI alerts.
    EXPECT_EQ(0, runPhase("UiAlert", road));
    EXPECT_TRUE(server.failures().empty()) << testing::PrintToString(server.log());
    EXPECT_EQ(9, server.stepsPassed()) << testing::PrintToString(server.log());

    // Secrets: neither the stored nor any computed client password in the run's logs (written at
    // the debug level) or in any message on the wire.
    std::vector<std::string> secrets = {kStoredPassword};
    for (const char *session : {kCheckSession, kNiaSession, kReportSession, kAlertSession}) {
        secrets.push_back(clientPassword(session));
    }
    std::string logs;
    for (const std::string &path : phaseLogs) logs += fileText(path);
    EXPECT_NE(std::string::npos, logs.find("sessionStateCB: type: 1")) << "no debug lines";
    std::string wire;
    for (int n = 1; n <= server.requests(); n++) {
        wire += server.message(n) +
                fileText(server.directory() + "/msg-" + std::to_string(n) + ".raw") +
                fileText(server.directory() + "/msg-" + std::to_string(n) + ".hdr");
    }
    for (const std::string &secret : secrets) {
        EXPECT_EQ(std::string::npos, logs.find(secret)) << secret << " in a log";
        EXPECT_EQ(std::string::npos, wire.find(secret)) << secret << " on the wire";
    }
}

}  // namespace
