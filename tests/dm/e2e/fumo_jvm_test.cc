// Firmware updates end to end: the engine on its thread inside the JVM, the firmware-update object
// on "./FwUpdate/FwPkg" made after QXA_start, the scripted server (dm_server.py with its download
// side) and the recording application of fumo_app.h. Scenarios:
// - Download and update: the server replaces DownloadAndUpdate/PkgURL with a descriptor URL and
//   Execs DownloadAndUpdate with a Correlator (202); the download runs through the object's
//   callbacks (State 30, confirmDownloadCB, the package file, 40, 60), then confirmUpdateCB and
//   executeUpdateCB, which answers 0. A new engine with a new object (as after the update agent's
//   restart) reports 200: package and resume file go, package 1 carries Generic Alert 1226 with
//   the operation's node, the downloadandupdate type, 200 and the Correlator; the server's Get of
//   State reads 90, the tree file holds 10 afterwards and nothing is left to report.
// - Download only: State 40 and a download report at once (the server reads 40), 50 after it; a
//   later Exec on Update reaches 60 and executeUpdateCB finishes at once with 200, reported with
//   the update type.
// - Package in the tree: an Exec on Update before any package is refused with 405; Update/PkgData
//   arrives as a large object over three messages; with "server_202_unsupported" the Exec on
//   Update gets 200 and the agent gets exactly the bytes.
// - Interruption: the server cuts the object; with "maxnetretries" 0 the download aborts (State
//   20, result 401); QXA_FUMO_resumeDLSession resumes with a Range and the stored ETag, without
//   HEAD and without asking confirmDownloadCB again, and the agent gets the whole object.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dm/sdk/source/engine/core/qxa_api.h"
#include "dm/sdk/source/mo/fumo/fumo.h"
#include "dm/sdk/source/mo/fumo/fumo_session.h"
#include "tests/dm/support/build_paths.h"
#include "tests/dm/support/download_log.h"
#include "tests/dm/support/engine_harness.h"
#include "tests/dm/support/fumo_app.cc"  // until the support library links it
#include "tests/dm/support/mmi_script.h"
#include "tests/dm/support/session_tree.h"
#include "tests/support/jvm_host.h"
#include "tests/dm/support/engine_codes.h"

using namespace tavi::test::dm::codes;

namespace {

using namespace std::chrono_literals;
using namespace tavi::test::dm;

constexpr char kCorrelator[] = "fw-corr-77";
constexpr char kObjectText[] = "firmware image bytes 0123456789 ";
constexpr int kObjectRepeats = 2000;  // 64000 bytes
// The package file the platform layer derives from the descriptor's name.
constexpr char kPackageName[] = "fw.bin";
constexpr char kStateUri[] = "./FwUpdate/FwPkg/State";

// The credentials of the session tree's account; the nonces are the ones the client starts with
// (after a session, the last ones handed out).
std::string credentials(const std::string &clientNonce = kClientNonce,
                        const std::string &serverNonce = kServerNonce) {
    return std::string(R"("client": {"name": ")") + kClientName + R"(", "secret": ")" +
           kClientSecret + R"(", "nonce": ")" + clientNonce + R"("}, "server": {"name": ")" +
           kServerId + R"(", "secret": ")" + kServerSecret + R"(", "nonce": ")" + serverNonce +
           R"("})";
}

std::string objectBytes() {
    std::string s;
    for (int i = 0; i < kObjectRepeats; ++i) s += kObjectText;
    return s;
}

// The session of the server's operation, and the download side serving the descriptor and the
// object (from a file of the test).
std::string updateScenario(const std::string &objectPath, const std::string &pkgPath = "/dl/dd/pkg",
                           const std::string &dlLog = "", const char *alert = "1201") {
    const std::string pkgUrl = std::string(kFumoRoot) + "/DownloadAndUpdate/PkgURL";
    const std::string node = std::string(kFumoRoot) + "/DownloadAndUpdate";
    const std::string body = "<Replace><CmdID>{id}</CmdID><Item><Target><LocURI>" + pkgUrl +
                             "</LocURI></Target><Data>{base}" + pkgPath +
                             "</Data></Item></Replace><Exec><CmdID>{id}</CmdID><Correlator>" +
                             kCorrelator + "</Correlator><Item><Target><LocURI>" + node +
                             "</LocURI></Target></Item></Exec>";
    return "{\"encoding\": \"wbxml\", \"auth\": \"md5\", " + credentials() +
           R"(, "steps": [{"name": "package 1", "expect": {"cred": true, "commands": )"
           R"([{"cmd": "Alert", "data": ")" +
           alert + R"("}]}, "reply": {"hdrStatus": "212", "body": ")" + body +
           R"("}}, {"name": "statuses", "expect": {"statuses": [)"
           R"({"cmd": "Replace", "data": "200"}, {"cmd": "Exec", "data": "202"}]}, )"
           R"("reply": {"hdrStatus": "200"}}], "download": {)" +
           (dlLog.empty() ? std::string() : "\"log\": \"" + dlLog + "\", ") +
           R"("objects": {"pkg": {"file": ")" + objectPath +
           R"("}}, "descriptors": {"pkg": {"installNotify": false, "extra": "<name>)" +
           kPackageName + R"(</name>"}}}})";
}

// The report session: package 1 must carry the Generic Alert; the server reads State.
std::string reportScenario(const std::string &clientNonce, const std::string &serverNonce) {
    const std::string state = std::string(kFumoRoot) + "/State";
    const std::string node = std::string(kFumoRoot) + "/DownloadAndUpdate";
    return "{\"encoding\": \"wbxml\", \"auth\": \"md5\", " + credentials(clientNonce, serverNonce) +
           R"(, "steps": [{"name": "report", "expect": {"cred": true, "commands": )"
           R"([{"cmd": "Alert", "data": "1226", "source": ")" +
           node +
           R"(", "itemData": "200"}]}, "reply": {"hdrStatus": "212", "body": ")"
           R"(<Get><CmdID>{id}</CmdID><Item><Target><LocURI>)" +
           state +
           R"(</LocURI></Target></Item></Get>"}}, {"name": "state", "expect": {"statuses": )"
           R"([{"cmd": "Get", "data": "200"}], "results": [{"source": ")" +
           state + R"(", "data": "90"}]}, "reply": {"hdrStatus": "200"}}]})";
}

// The package delivered in the session: a Replace of Update/PkgData as a large object over three
// messages, then an Exec on Update. execStatus is what the Exec must be answered with; a first
// Exec on Update, sent before any package is there, must get refusedStatus.
std::string pkgDataScenario(const std::string &chunk1, const std::string &chunk2,
                            const std::string &chunk3, const char *execStatus,
                            const char *refusedStatus) {
    const std::string pkgData = std::string(kFumoRoot) + "/Update/PkgData";
    const std::string update = std::string(kFumoRoot) + "/Update";
    const size_t total = chunk1.size() + chunk2.size() + chunk3.size();
    auto replace = [&](const std::string &data, bool first, bool more) {
        std::string meta;
        if (first) {
            meta = "<Meta><Format xmlns='syncml:metinf'>bin</Format><Size xmlns='syncml:metinf'>" +
                   std::to_string(total) + "</Size></Meta>";
        }
        return "<Replace><CmdID>{id}</CmdID><Item><Target><LocURI>" + pkgData +
               "</LocURI></Target>" + meta + "<Data>" + data + "</Data>" +
               (more ? "<MoreData/>" : "") + "</Item></Replace>";
    };
    const std::string exec =
        "<Exec><CmdID>{id}</CmdID><Correlator>pkg-corr</Correlator><Item>"
        "<Target><LocURI>" +
        update + "</LocURI></Target></Item></Exec>";
    auto step = [](const std::string &name, const std::string &expect, const std::string &body,
                   bool final) {
        return "{\"name\": \"" + name + "\", \"expect\": " + expect +
               ", \"reply\": {\"hdrStatus\": \"" + (name == "package 1" ? "212" : "200") +
               "\", \"body\": \"" + body + "\", \"final\": " + (final ? "true" : "false") + "}}";
    };
    std::string steps;
    steps += step("package 1", R"({"cred": true, "commands": [{"cmd": "Alert", "data": "1201"}]})",
                  exec, true);
    steps += ", " + step("refused exec",
                         std::string(R"({"statuses": [{"cmd": "Exec", "data": ")") + refusedStatus +
                             R"("}]})",
                         replace(chunk1, true, true), false);
    steps += ", " + step("first chunk",
                         R"({"statuses": [{"cmd": "Replace", "data": "213"}],
                             "commands": [{"cmd": "Alert", "data": "1222"}]})",
                         replace(chunk2, false, true), false);
    steps += ", " + step("second chunk",
                         R"({"statuses": [{"cmd": "Replace", "data": "213"}],
                             "commands": [{"cmd": "Alert", "data": "1222"}]})",
                         replace(chunk3, false, false), true);
    steps += ", " +
             step("last chunk", R"({"statuses": [{"cmd": "Replace", "data": "200"}]})", exec, true);
    steps += ", " + step("exec",
                         std::string(R"({"statuses": [{"cmd": "Exec", "data": ")") + execStatus +
                             R"("}]})",
                         "", true);
    std::string json = "{\"encoding\": \"wbxml\", \"auth\": \"md5\", " + credentials() +
                       ", \"steps\": [" + steps + "]}";
    // The JSON text must carry the XML's line breaks as escapes.
    std::string out;
    for (char c : json) {
        if (c == '\n') continue;
        out += c;
    }
    return out;
}

// Download only, then an update in a later session: the Exec on Download's session, the download
// report's session (the server reads State), the session of the Exec on Update, and the update
// report's session.
std::string downloadOnlyScenario(const std::string &objectPath) {
    const std::string root = kFumoRoot;
    auto step = [](const std::string &name, const std::string &expect, const std::string &hdr,
                   const std::string &body) {
        return "{\"name\": \"" + name + "\", \"expect\": " + expect +
               ", \"reply\": {\"hdrStatus\": \"" + hdr + "\", \"body\": \"" + body + "\"}}";
    };
    auto target = [](const std::string &uri) {
        return "<Item><Target><LocURI>" + uri + "</LocURI></Target></Item>";
    };
    const std::string getState = "<Get><CmdID>{id}</CmdID>" + target(root + "/State") + "</Get>";
    const std::string pkg1 = R"({"cred": true, "commands": [{"cmd": "Alert", "data": "1201"}]})";
    auto report = [&](const std::string &node) {
        return R"({"cred": true, "commands": [{"cmd": "Alert", "data": "1226", "source": ")" +
               root + "/" + node + R"(", "itemData": "200"}]})";
    };
    auto stateIs = [&](const char *value) {
        return R"({"statuses": [{"cmd": "Get", "data": "200"}], "results": [{"source": ")" + root +
               R"(/State", "data": ")" + value + R"("}]})";
    };
    std::vector<std::string> steps = {
        step("exec download", pkg1, "212",
             "<Replace><CmdID>{id}</CmdID><Item><Target><LocURI>" + root +
                 "/Download/PkgURL</LocURI></Target><Data>{base}/dl/dd/pkg</Data></Item>"
                 "</Replace><Exec><CmdID>{id}</CmdID><Correlator>dl-corr</Correlator>" +
                 target(root + "/Download") + "</Exec>"),
        step("download statuses",
             R"({"statuses": [{"cmd": "Replace", "data": "200"}, {"cmd": "Exec", "data": "202"}]})",
             "200", ""),
        step("download report", report("Download"), "212", getState),
        step("state in the download report", stateIs("40"), "200", ""),
        step("exec update", pkg1, "212",
             "<Exec><CmdID>{id}</CmdID><Correlator>up-corr</Correlator>" +
                 target(root + "/Update") + "</Exec>"),
        step("update status", R"({"statuses": [{"cmd": "Exec", "data": "202"}]})", "200", ""),
        step("update report", report("Update"), "212", getState),
        step("state in the update report", stateIs("90"), "200", ""),
    };
    std::string json =
        "{\"encoding\": \"wbxml\", \"auth\": \"md5\", " + credentials() + ", \"steps\": [";
    for (size_t i = 0; i < steps.size(); ++i) json += (i ? ", " : "") + steps[i];
    return json + R"(], "download": {"objects": {"pkg": {"file": ")" + objectPath +
           R"("}}, "descriptors": {"pkg": {"installNotify": false}}}})";
}

// The operation's session, and a download whose first object answer the server cuts at 40%.
std::string interruptedScenario(const std::string &objectPath, const std::string &dlLog) {
    const std::string root = kFumoRoot;
    const std::string body =
        "<Replace><CmdID>{id}</CmdID><Item><Target><LocURI>" + root +
        "/DownloadAndUpdate/PkgURL</LocURI></Target><Data>{base}/dl/dd/pkg</Data></Item>"
        "</Replace><Exec><CmdID>{id}</CmdID><Correlator>cut-corr</Correlator><Item><Target>"
        "<LocURI>" +
        root + "/DownloadAndUpdate</LocURI></Target></Item></Exec>";
    return "{\"encoding\": \"wbxml\", \"auth\": \"md5\", " + credentials() +
           R"(, "steps": [{"name": "package 1", "expect": {"cred": true, "commands": )"
           R"([{"cmd": "Alert", "data": "1201"}]}, "reply": {"hdrStatus": "212", "body": ")" +
           body +
           R"("}}, {"name": "statuses", "expect": {"statuses": [)"
           R"({"cmd": "Replace", "data": "200"}, {"cmd": "Exec", "data": "202"}]}, )"
           R"("reply": {"hdrStatus": "200"}}], "download": {"log": ")" +
           dlLog + R"(", "objects": {"pkg": {"file": ")" + objectPath +
           R"(", "cutPercent": 40}}, "descriptors": {"pkg": {"installNotify": false}}}})";
}

// The object requests of the download log: "<range> <ifrange> <status>" per GET of the object.
std::vector<std::string> objectGets(const std::string &dlLog) {
    return downloadGets(dlLog, "/dl/obj/pkg", {"range", "ifrange", "status"});
}

// Lines of the download log whose method is HEAD.
int headRequests(const std::string &dlLog) {
    std::ifstream in(dlLog);
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line.rfind("DL HEAD ", 0) == 0 ? 1 : 0;
    return n;
}

void replaceAll(std::string &text, const std::string &from, const std::string &to) {
    for (size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// The notification callback of a pushed session: it lets the session go on.
struct NiaCallback {
    static inline std::atomic<int> calls{0};
    static uint16_t run(int32_t, uint16_t, const uint8_t *, uint16_t, QXA_SessionContext *) {
        ++calls;
        return QXA_notifyNIASessionProceed();
    }
};

// A WSP push of a notification for the session tree's account (tests/dm/support/dm_push.py),
// signed with its server secret and nonce; its bytes, or "" when the builder fails.
std::string pushedNotification() {
    std::string nonceHex;
    for (unsigned char c : std::string("server-nonce")) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", c);
        nonceHex += two;
    }
    return pushBytes(std::string("--server-id ") + kServerId + " --password " + kServerSecret +
                     " --nonce-hex " + nonceHex + " --session-id 0x2c --ui-mode 0");
}

class FumoEndToEnd : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(ProxyFixture::setUp(TDM_TESTLIB_PATH));
        SessionRecorder::reset();
        MmiScript::instance().reset();
        tavi::test::clearJvmOutput();
        unlink("dlresume.dat");
        unlink("reg.conf");
        unlink(kPackageName);
    }
    void TearDown() override {
        stopEngine();
        server.stop();
        EXPECT_EQ("", tavi::test::jvmOutput());
    }
    void startEngine(const std::vector<std::pair<std::string, std::string>> &config = {}) {
        ASSERT_EQ(0, engine.start(config));
        callbacks = app.callbacks();
        fumo = QXA_FUMO_createInstance(kFumoRoot, &callbacks, &app);
        ASSERT_NE(nullptr, fumo);
    }
    // The object goes after the engine has stopped.
    void stopEngine() {
        if (engine.running()) {
            engine.stop();
        }
        QXA_FUMO_destroyInstance(&fumo);
    }
    void updateAndReport(bool operatorConfig);
    bool waitFor(int32_t type, size_t ends) {
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (SessionRecorder::ends(type).size() < ends) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    DmServer server;
    Engine engine;
    FumoApp app;
    QXA_FUMO_Callbacks callbacks{};
    QXA_FUMO_Instance *fumo = nullptr;
};

// The operator's engine configuration (the firmware-update client's): extended result codes,
// the alternative download (HEAD instead of a descriptor), no network retries, strict
// notifications, small messages.
const std::vector<std::pair<std::string, std::string>> kOperatorConfig = {
    {"use_extended_fumo_status_codes", "True"},
    {"alternativeDL", "harbor"},
    {"maxnetretries", "0"},
    {"abort_if_client_command_failed", "True"},
    {"notif", "strict"},
    {"maxmsgsize", "10000"},
};

// The download-and-update road and the report after a restart; with the operator's
// configuration the PkgURL names the object itself, which the client asks with HEAD first.
void FumoEndToEnd::updateAndReport(bool operatorConfig) {
    const std::string object = objectBytes();
    char cwd[4096];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
    const std::string objectPath = std::string(cwd) + "/fumo-object.bin";
    const std::string dlLog = std::string(cwd) + "/fumo-dl-1.log";
    unlink(dlLog.c_str());
    {
        std::ofstream out(objectPath, std::ios::binary);
        out << object;
    }
    ASSERT_TRUE(
        server.start(updateScenario(objectPath, operatorConfig ? "/dl/obj/pkg" : "/dl/dd/pkg",
                                    dlLog, operatorConfig ? "1200" : "1201")))
        << server.error();
    TreeFileOptions options;
    options.serverUrl = server.url();
    ASSERT_TRUE(writeTreeFile(withFumoSubtree(treeFileText(options))));
    const std::vector<std::pair<std::string, std::string>> config =
        operatorConfig ? kOperatorConfig : std::vector<std::pair<std::string, std::string>>{};
    ASSERT_NO_FATAL_FAILURE(startEngine(config));

    if (operatorConfig) {
        // The server's push starts the session; the notification callback lets it go on.
        NiaCallback::calls = 0;
        const std::string push = pushedNotification();
        ASSERT_FALSE(push.empty());
        ASSERT_EQ(0, QXA_triggerNIADMSession(reinterpret_cast<const uint8_t *>(push.data()),
                                             static_cast<uint32_t>(push.size()), NiaCallback::run,
                                             nullptr));
    } else {
        ASSERT_EQ(0, QXA_FUMO_triggerSession(fumo, nullptr, 0, 2));  // no Generic Alert
    }
    ASSERT_TRUE(waitFor(QXA_SESSION_TYPE_DM, 1)) << testing::PrintToString(server.log());
    ASSERT_TRUE(waitFor(QXA_SESSION_TYPE_DL, 1)) << testing::PrintToString(server.log());
    EXPECT_EQ(operatorConfig ? 1 : 0, NiaCallback::calls.load());
    // Stopping the engine lets the observers of the last report finish on the engine thread.
    engine.stop();
    EXPECT_EQ(std::vector<std::string>{}, server.failures());
    EXPECT_EQ(2, server.stepsPassed()) << testing::PrintToString(server.log());
    const std::vector<SessionReport> dm = SessionRecorder::ends(QXA_SESSION_TYPE_DM);
    EXPECT_EQ(QXA_SESSION_STATE_COMPLETE, dm[0].state) << std::hex << dm[0].error;
    const std::vector<SessionReport> dl = SessionRecorder::ends(QXA_SESSION_TYPE_DL);
    EXPECT_EQ(QXA_SESSION_STATE_COMPLETE, dl[0].state) << std::hex << dl[0].error;
    EXPECT_EQ((std::vector<std::string>{"confirmDownload", "confirmUpdate", "executeUpdate"}),
              app.calls);
    EXPECT_EQ(object.size(), app.descriptorSize);
    EXPECT_EQ(60u, app.stateAtExecute);
    EXPECT_TRUE(object == app.executedPackage)
        << app.executedPackage.size() << " bytes handed over";
    EXPECT_EQ("60", TreeFileReader(readTreeFile()).value(kStateUri).value_or("(missing)"));
    uint32_t status = 0;
    EXPECT_EQ(0, QXA_FUMO_getUpdateStatus(fumo, &status));
    EXPECT_EQ(2u, status);
    const std::string packagePath = app.executedPath;
    EXPECT_TRUE(fileExists(packagePath)) << packagePath;
    EXPECT_EQ(operatorConfig ? 1 : 0, headRequests(dlLog));
    EXPECT_EQ(1u, objectGets(dlLog).size());
    const std::string oldUrl = server.url();
    const std::string oldPort = std::to_string(server.port());
    std::vector<std::string> clientNonces = server.nonces("client");
    std::vector<std::string> serverNonces = server.nonces("server");
    const std::string clientNonce = clientNonces.empty() ? kClientNonce : clientNonces.back();
    const std::string serverNonce = serverNonces.empty() ? kServerNonce : serverNonces.back();
    stopEngine();
    server.stop();

    // After the update agent's restart: a new engine and a new object report the result.
    ASSERT_TRUE(server.start(reportScenario(clientNonce, serverNonce))) << server.error();
    std::string tree = readTreeFile();
    replaceAll(tree, oldUrl, server.url());
    replaceAll(tree, "<value>" + oldPort + "</value>",
               "<value>" + std::to_string(server.port()) + "</value>");
    ASSERT_TRUE(writeTreeFile(tree));
    SessionRecorder::reset();
    app = FumoApp();
    ASSERT_NO_FATAL_FAILURE(startEngine(config));
    ASSERT_EQ(0, QXA_FUMO_triggerReportSession(fumo, 200));
    EXPECT_FALSE(fileExists(packagePath));
    EXPECT_FALSE(fileExists("dlresume.dat"));
    ASSERT_TRUE(waitFor(QXA_SESSION_TYPE_DM, 1)) << testing::PrintToString(server.log());
    engine.stop();
    const std::vector<SessionReport> reportEnd = SessionRecorder::ends(QXA_SESSION_TYPE_DM);
    EXPECT_EQ(QXA_SESSION_STATE_COMPLETE, reportEnd[0].state) << std::hex << reportEnd[0].error;
    EXPECT_EQ(std::vector<std::string>{}, server.failures());
    EXPECT_EQ(2, server.stepsPassed()) << testing::PrintToString(server.log());
    const std::string report = server.message(1);
    EXPECT_NE(std::string::npos,
              report.find("org.openmobilealliance.dm.firmwareupdate.downloadandupdate"))
        << report;
    EXPECT_NE(std::string::npos, report.find(kCorrelator)) << report;
    EXPECT_EQ("10", TreeFileReader(readTreeFile()).value(kStateUri).value_or("(missing)"));
    // The stored report data are cleared: nothing is left to report.
    EXPECT_EQ(kQxaStorageFailure, QXA_FUMO_SessionController_triggerDMReport(fumo));
    EXPECT_TRUE(app.calls.empty());
}

TEST_F(FumoEndToEnd, ServerInitiatedUpdateAndReportAfterRestart) {
    ASSERT_NO_FATAL_FAILURE(updateAndReport(false));
}

TEST_F(FumoEndToEnd, UpdateUnderTheOperatorConfiguration) {
    ASSERT_NO_FATAL_FAILURE(updateAndReport(true));
}

TEST_F(FumoEndToEnd, PackageDeliveredInTheTreeIsInstalled) {
    const std::string chunk1(40, 'a'), chunk2(40, 'b'), chunk3(20, 'c');
    ASSERT_TRUE(server.start(pkgDataScenario(chunk1, chunk2, chunk3, "200", "405")))
        << server.error();
    TreeFileOptions options;
    options.serverUrl = server.url();
    ASSERT_TRUE(writeTreeFile(withFumoSubtree(treeFileText(options))));
    ASSERT_EQ(0, engine.start({{"server_202_unsupported", "True"}}));
    callbacks = app.callbacks();
    fumo = QXA_FUMO_createInstance(kFumoRoot, &callbacks, &app);
    ASSERT_NE(nullptr, fumo);
    ASSERT_EQ(0, QXA_FUMO_triggerSession(fumo, nullptr, 0, 2));
    ASSERT_TRUE(waitFor(QXA_SESSION_TYPE_DM, 1)) << testing::PrintToString(server.log());
    engine.stop();
    EXPECT_EQ(std::vector<std::string>{}, server.failures());
    EXPECT_EQ(6, server.stepsPassed()) << testing::PrintToString(server.log());
    EXPECT_EQ((std::vector<std::string>{"confirmUpdate", "executeUpdate"}), app.calls);
    EXPECT_EQ(chunk1 + chunk2 + chunk3, app.executedPackage);
    EXPECT_EQ(60u, app.stateAtExecute);
    uint32_t status = 0;
    EXPECT_EQ(0, QXA_FUMO_getUpdateStatus(fumo, &status));
    EXPECT_EQ(2u, status);
}

TEST_F(FumoEndToEnd, DownloadOnlyThenUpdateInALaterSession) {
    char cwd[4096];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
    const std::string objectPath = std::string(cwd) + "/fumo-object-2.bin";
    const std::string object(5000, 'Z');
    {
        std::ofstream out(objectPath, std::ios::binary);
        out << object;
    }
    ASSERT_TRUE(server.start(downloadOnlyScenario(objectPath))) << server.error();
    TreeFileOptions options;
    options.serverUrl = server.url();
    ASSERT_TRUE(writeTreeFile(withFumoSubtree(treeFileText(options))));
    app.executeAnswer = 1;  // the agent finishes during the call
    app.executeResult = 200;
    ASSERT_NO_FATAL_FAILURE(startEngine());
    ASSERT_EQ(0, QXA_FUMO_triggerSession(fumo, nullptr, 0, 2));
    // The operation's session, the download, and the download report's session.
    ASSERT_TRUE(waitFor(QXA_SESSION_TYPE_DM, 2)) << testing::PrintToString(server.log());
    EXPECT_EQ(1u, SessionRecorder::ends(QXA_SESSION_TYPE_DL).size());
    ASSERT_EQ(0, QXA_FUMO_triggerSession(fumo, nullptr, 0, 2));
    // The update's session and its report's session.
    ASSERT_TRUE(waitFor(QXA_SESSION_TYPE_DM, 4)) << testing::PrintToString(server.log());
    engine.stop();
    EXPECT_EQ(std::vector<std::string>{}, server.failures());
    EXPECT_EQ(8, server.stepsPassed()) << testing::PrintToString(server.log());
    for (const SessionReport &end : SessionRecorder::ends(QXA_SESSION_TYPE_DM)) {
        EXPECT_EQ(QXA_SESSION_STATE_COMPLETE, end.state) << std::hex << end.error;
    }
    EXPECT_EQ((std::vector<std::string>{"confirmDownload", "confirmUpdate", "executeUpdate"}),
              app.calls);
    EXPECT_TRUE(object == app.executedPackage) << app.executedPackage.size() << " bytes";
    EXPECT_EQ(60u, app.stateAtExecute);
    EXPECT_NE(std::string::npos,
              server.message(3).find("org.openmobilealliance.dm.firmwareupdate.download"));
    EXPECT_NE(std::string::npos, server.message(3).find("dl-corr"));
    EXPECT_NE(std::string::npos,
              server.message(7).find("org.openmobilealliance.dm.firmwareupdate.update"));
    EXPECT_NE(std::string::npos, server.message(7).find("up-corr"));
    EXPECT_EQ("10", TreeFileReader(readTreeFile()).value(kStateUri).value_or("(missing)"));
}

TEST_F(FumoEndToEnd, InterruptedDownloadResumes) {
    char cwd[4096];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
    const std::string objectPath = std::string(cwd) + "/fumo-object-3.bin";
    const std::string dlLog = std::string(cwd) + "/fumo-dl-3.log";
    unlink(dlLog.c_str());
    std::string object;
    for (int i = 0; i < 20000; ++i) object += static_cast<char>('A' + i % 23);
    {
        std::ofstream out(objectPath, std::ios::binary);
        out << object;
    }
    ASSERT_TRUE(server.start(interruptedScenario(objectPath, dlLog))) << server.error();
    TreeFileOptions options;
    options.serverUrl = server.url();
    ASSERT_TRUE(writeTreeFile(withFumoSubtree(treeFileText(options))));
    ASSERT_EQ(0, engine.start({{"maxnetretries", "0"}}));
    callbacks = app.callbacks();
    fumo = QXA_FUMO_createInstance(kFumoRoot, &callbacks, &app);
    ASSERT_NE(nullptr, fumo);
    ASSERT_EQ(0, QXA_FUMO_triggerSession(fumo, nullptr, 0, 2));
    ASSERT_TRUE(waitFor(QXA_SESSION_TYPE_DL, 1)) << testing::PrintToString(server.log());
    // Let the observers of the abort finish before the State is read.
    std::this_thread::sleep_for(300ms);
    std::vector<SessionReport> dl = SessionRecorder::ends(QXA_SESSION_TYPE_DL);
    EXPECT_EQ(QXA_SESSION_STATE_ABORTED, dl[0].state);
    EXPECT_EQ(20u, QXA_FUMO_getState(fumo));
    EXPECT_EQ(401, QXA_FUMO_getResultCode(fumo));
    EXPECT_EQ(1, app.count("confirmDownload"));

    ASSERT_EQ(0, QXA_FUMO_resumeDLSession(fumo));
    ASSERT_TRUE(waitFor(QXA_SESSION_TYPE_DL, 2)) << testing::PrintToString(server.log());
    engine.stop();
    dl = SessionRecorder::ends(QXA_SESSION_TYPE_DL);
    EXPECT_EQ(QXA_SESSION_STATE_COMPLETE, dl[1].state) << std::hex << dl[1].error;
    EXPECT_EQ((std::vector<std::string>{"confirmDownload", "confirmUpdate", "executeUpdate"}),
              app.calls);  // not asked again for the resumed download
    EXPECT_TRUE(object == app.executedPackage) << app.executedPackage.size() << " bytes";
    EXPECT_EQ(0, headRequests(dlLog));
    const std::vector<std::string> gets = objectGets(dlLog);
    ASSERT_EQ(2u, gets.size()) << testing::PrintToString(gets);
    EXPECT_EQ("- - 200", gets[0]);  // cut after 40% (8000 of 20000 bytes)
    EXPECT_EQ(0u, gets[1].rfind("bytes=8000- ", 0)) << gets[1];      // from where the cut stopped
    EXPECT_NE(std::string::npos, gets[1].find("pkg-1")) << gets[1];  // the stored ETag
    EXPECT_NE(std::string::npos, gets[1].find(" 206")) << gets[1];
}

}  // namespace
