// Whole DM sessions end to end: the engine runs on its engine thread inside the JVM, driven only
// through its public calls, and talks over the Java connection proxy fixture to the scripted DM
// server (tests/dm/support/dm_server.py), which checks every message the client sends (its
// credentials or MAC, its commands, every Status and Results the scenario names) and answers
// with the scenario's next message, encoded and signed independently of the engine. After the
// session the test reads the session-state reports and the saved tree file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "dm/sdk/source/engine/core/qxa_api.h"
#include "tests/dm/support/build_paths.h"
#include "tests/dm/support/engine_codes.h"
#include "tests/dm/support/engine_harness.h"
#include "tests/dm/support/mmi_script.h"
#include "tests/support/log_capture.h"

using namespace tavi::test::dm::codes;

namespace {

using namespace std::chrono_literals;
using namespace tavi::test::dm;

constexpr char kClientNonceUri[] = "./DMAcc/srv/AppAuth/CL/AAuthData";
constexpr char kServerNonceUri[] = "./DMAcc/srv/AppAuth/SR/AAuthData";
constexpr char kLargeObject[] = "aaaaaaaaaabbbbbbbbbbcccccccccc";  // sent in three chunks

// ---- Scenario text ----------------------------------------------------------------------------

// The scenario with the credentials of the session tree.
std::string scenario(const char *auth, const char *encoding, const std::vector<std::string> &steps,
                     const std::string &clientNonce = kClientNonce,
                     const std::string &serverNonce = kServerNonce, const char *version = "1.2") {
    return tavi::test::dm::scenario({auth, encoding, version, clientNonce, serverNonce}, steps);
}

// The management exchange after authentication, shared by every full run: the reply that
// accepts the client's package 1 (Get, Replace, Exec and a confirmation alert in one message) and
// the steps after it: a package split over two messages, a large object in three. Each expect
// names the statuses of the previous reply's commands by their CmdIDs (the header's Status is
// CmdID 1). Under MD5 the accepting reply hands the client a nonce for its next session. The
// Exec's status is the one its handler's answer gives.
struct Management {
    std::string firstReply;
    std::vector<std::string> steps;
};

Management management(bool md5, const char *execStatus) {
    const std::string chr = "<Format xmlns='syncml:metinf'>chr</Format>";
    const std::string size = "<Size xmlns='syncml:metinf'>30</Size>";
    Management m;
    const std::string commands =
        command("Get", item("./Ext/Leaf1")) + command("Replace", item("./Ext/Leaf2", "new-two")) +
        command("Exec", item(kExecUri, "run-it")) +
        command("Alert",
                "<Data>1101</Data><Item><Data>MINDT=1&amp;MAXDT=20</Data></Item>"
                "<Item><Data>Proceed with the test?</Data></Item>");
    m.firstReply = reply("212", commands, true, md5 ? ", \"chal\": \"md5\"" : "");
    std::string results =
        R"({"statuses": [{"cmd": "Get", "cmdRef": "2", "data": "200"},
                         {"cmd": "Replace", "cmdRef": "3", "data": "200"},
                         {"cmd": "Exec", "cmdRef": "4", "data": "EXEC"},
                         {"cmd": "Alert", "cmdRef": "5", "data": "200"}],
            "results": [{"source": "./Ext/Leaf1", "data": "one"}], "final": true})";
    results.replace(results.find("EXEC"), 4, execStatus);
    m.steps.push_back(
        step("management results", results,
             reply("200", command("Replace", item("./Ext/Leaf1", "split-one")), false)));
    m.steps.push_back(step("first half of a split package",
                           R"({"statuses": [{"cmd": "Replace", "cmdRef": "2", "data": "200"}],
                               "final": false, "absent": [{"cmd": "Alert", "data": "1222"}]})",
                           reply("200", command("Replace", item("./Ext/Bulk/L00", "split-two")))));
    m.steps.push_back(step(
        "second half of the split package",
        R"({"statuses": [{"cmd": "Replace", "cmdRef": "2", "data": "200"}], "final": true})",
        reply("200", command("Replace", item("./Ext/Bulk/L01", "aaaaaaaaaa", chr + size, true)),
              false)));
    m.steps.push_back(step(
        "first chunk of a large object",
        R"({"statuses": [{"cmd": "Replace", "cmdRef": "2", "data": "213"}],
                               "commands": [{"cmd": "Alert", "data": "1222"}]})",
        reply("200", command("Replace", item("./Ext/Bulk/L01", "bbbbbbbbbb", "", true)), false)));
    m.steps.push_back(step("second chunk of a large object",
                           R"({"statuses": [{"cmd": "Replace", "cmdRef": "2", "data": "213"}],
                               "commands": [{"cmd": "Alert", "data": "1222"}]})",
                           reply("200", command("Replace", item("./Ext/Bulk/L01", "cccccccccc")))));
    m.steps.push_back(
        step("last chunk of a large object",
             R"({"statuses": [{"cmd": "Replace", "cmdRef": "2", "data": "200"}], "final": true})",
             reply("200", "")));
    return m;
}

// A full management run under MD5 or Basic: package 1 is challenged with 401; the reply already
// carries the server's Cred, which the client accepts with 212 in its new package 1 (under MD5
// with a challenge of its own, whose nonce the server uses from then on); then management.
std::string fullRun(const char *auth, const char *encoding, const char *execStatus) {
    const bool md5 = std::string(auth) == "md5";
    const std::string pkg1 =
        R"({"cred": true, "final": true, "commands": [{"cmd": "Alert", "data": "1201"},
             {"cmd": "Replace", "source": "./DevInfo/DevId"},
             {"cmd": "Alert", "data": "1226", "itemData": "<Result>ready</Result>"}])";
    const std::string again = pkg1 +
                              R"(, "statuses": [{"cmd": "SyncHdr", "cmdRef": "0", "data": "212")" +
                              (md5 ? R"(, "chal": "md5")" : "") + "}]}";
    const Management m = management(md5, execStatus);
    std::vector<std::string> steps;
    steps.push_back(step("package 1", pkg1 + "}",
                         reply("401", "", true, std::string(", \"chal\": \"") + auth + "\"")));
    steps.push_back(step("package 1 with new credentials", again, m.firstReply));
    steps.insert(steps.end(), m.steps.begin(), m.steps.end());
    return scenario(auth, encoding, steps);
}

void replaceAll(std::string &text, const std::string &from, const std::string &to) {
    for (size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// ---- Fixture ----------------------------------------------------------------------------------

class DmSessionRun : public testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_TRUE(ProxyFixture::setUp(TDM_TESTLIB_PATH)); }

    void SetUp() override {
        SessionRecorder::reset();
        MmiScript::instance().reset();
        ProxyFixture::setReadTimeout(5000);
    }

    void TearDown() override {
        engine_.stop();
        server_.stop();
    }

    // Starts the server on the scenario, writes the tree file pointing at it and starts the
    // engine with the configuration keys.
    void begin(const std::string &scenarioJson, TreeFileOptions tree,
               const std::vector<std::pair<std::string, std::string>> &config = {}) {
        ASSERT_TRUE(server_.start(scenarioJson)) << server_.error();
        tree.serverUrl = server_.url("/dm");
        ASSERT_TRUE(writeTreeFile(treeFileText(tree)));
        ASSERT_EQ(engine_.start(config), 0);
    }

    // A client-initiated session with a Generic Alert, run to its end report.
    void runClientSession(const char *account = kAccountRoot) {
        static const char kAlertData[] = "<Result>ready</Result>";
        ASSERT_EQ(
            QXA_triggerDMSession(account, "org.example.test.ready",
                                 reinterpret_cast<const uint8_t *>(kAlertData),
                                 sizeof kAlertData - 1, QXA_createSessionContext("e2e", nullptr)),
            0);
        ASSERT_TRUE(SessionRecorder::waitForEnd(QXA_SESSION_TYPE_DM, 60s))
            << testing::PrintToString(server_.log());
        // A second end report would come right behind the first.
        std::this_thread::sleep_for(200ms);
    }

    // The one end report of the DM session.
    void expectEndedOnce(int32_t state, int16_t error) {
        const std::vector<SessionReport> ends = SessionRecorder::ends(QXA_SESSION_TYPE_DM);
        ASSERT_EQ(ends.size(), 1u);
        EXPECT_EQ(ends[0].state, state);
        EXPECT_EQ(ends[0].error, error) << std::hex << ends[0].error;
    }

    void expectEveryStepPassed(int steps) {
        EXPECT_EQ(server_.failures(), std::vector<std::string>{});
        EXPECT_EQ(server_.requests(), steps) << testing::PrintToString(server_.log());
        EXPECT_EQ(server_.stepsPassed(), steps);
    }

    // The saved tree after the engine stopped.
    TreeFileReader savedTree() {
        engine_.stop();
        return TreeFileReader(readTreeFile());
    }

    Engine engine_;
    DmServer server_;
};

// The user's "yes" to the confirmation alert.
MmiAnswer accept() {
    MmiAnswer yes(MmiAnswer::kConfirm);
    yes.accepted = 1;
    return yes;
}

// The management steps' effects on the saved tree.
void expectManagedValues(const TreeFileReader &tree) {
    EXPECT_EQ(tree.value("./Ext/Leaf2"), "new-two");
    EXPECT_EQ(tree.value("./Ext/Leaf1"), "split-one");
    EXPECT_EQ(tree.value("./Ext/Bulk/L00"), "split-two");
    EXPECT_EQ(tree.value("./Ext/Bulk/L01"), kLargeObject);
    EXPECT_EQ(tree.value("./Ext/LastSessionID"), "2B");
}

TEST_F(DmSessionRun, Md5OverWbxmlRunsTheWholeManagementExchange) {
    // The Exec handler's result is final at once: the Exec is answered 200.
    engine_.exec.answer = 0x30C8;
    const std::string steps = fullRun("md5", "wbxml", "200");
    MmiScript::instance().answerNext(accept());
    begin(steps, TreeFileOptions{});
    runClientSession();
    expectEndedOnce(QXA_SESSION_STATE_COMPLETE, 0);
    expectEveryStepPassed(8);
    EXPECT_EQ(engine_.exec.calls, 1);
    EXPECT_EQ(engine_.exec.data, "run-it");
    const std::vector<MmiScreen> screens = MmiScript::instance().screens();
    ASSERT_EQ(screens.size(), 1u);
    EXPECT_EQ(screens[0].type, 3);
    EXPECT_EQ(screens[0].text, "Proceed with the test?");
    const TreeFileReader tree = savedTree();
    expectManagedValues(tree);
    // Both nonces are the last ones handed out: the server's challenge for the client's next
    // session, and the client's own challenge for the server.
    const std::vector<std::string> clientNonces = server_.nonces("client");
    const std::vector<std::string> serverNonces = server_.nonces("server");
    ASSERT_FALSE(clientNonces.empty());
    ASSERT_FALSE(serverNonces.empty());
    EXPECT_EQ(tree.value(kClientNonceUri), clientNonces.back());
    EXPECT_EQ(tree.value(kServerNonceUri), serverNonces.back());
    EXPECT_NE(clientNonces.back(), kClientNonce);
    EXPECT_NE(serverNonces.back(), kServerNonce);

    // The next session starts from the saved tree: its Cred uses the stored client nonce, and
    // the server's Cred made with the stored server nonce is accepted.
    const std::string oldUrl = server_.url("/dm");
    const std::string oldPort = std::to_string(server_.port());
    const std::vector<std::string> next = {
        step("next session's package 1",
             R"({"cred": true, "commands": [{"cmd": "Alert", "data": "1201"}]})",
             reply("212", command("Get", item("./Ext/Leaf2")))),
        step("next session's results",
             R"({"statuses": [{"cmd": "SyncHdr", "cmdRef": "0", "data": "212"},
                              {"cmd": "Get", "cmdRef": "2", "data": "200"}],
                 "results": [{"source": "./Ext/Leaf2", "data": "new-two"}]})",
             reply("200", ""))};
    ASSERT_TRUE(
        server_.start(scenario("md5", "wbxml", next, clientNonces.back(), serverNonces.back())));
    std::string text = readTreeFile();
    replaceAll(text, oldUrl, server_.url("/dm"));
    replaceAll(text, "<value>" + oldPort + "</value>",
               "<value>" + std::to_string(server_.port()) + "</value>");
    ASSERT_TRUE(writeTreeFile(text));
    SessionRecorder::reset();
    ASSERT_EQ(engine_.start(), 0);
    runClientSession();
    expectEndedOnce(QXA_SESSION_STATE_COMPLETE, 0);
    expectEveryStepPassed(2);
    EXPECT_EQ(savedTree().value("./Ext/LastSessionID"), "2C");
}

TEST_F(DmSessionRun, BasicOverXmlRunsTheWholeManagementExchange) {
    MmiScript::instance().answerNext(accept());
    TreeFileOptions tree;
    tree.authType = "BASIC";
    // The Exec handler goes on in the background: the Exec is answered 202.
    begin(fullRun("basic", "xml", "202"), tree, {{"encode", "xml"}});
    runClientSession();
    expectEndedOnce(QXA_SESSION_STATE_COMPLETE, 0);
    expectEveryStepPassed(8);
    EXPECT_EQ(engine_.exec.calls, 1);
    expectManagedValues(savedTree());
    // Every message went out as XML.
    EXPECT_NE(server_.message(1).find("<SyncML"), std::string::npos);
    for (const std::string &line : server_.lines("REQUEST")) {
        EXPECT_NE(line.find("application/vnd.syncml.dm+xml"), std::string::npos) << line;
    }
}

// HMAC both ways: every request carries a MAC the server verifies, every reply one the client
// verifies. The first reply's MAC is wrong: the client challenges the server and goes on.
std::string hmacRun(bool wrongAfterChallenge) {
    const std::string pkg1 = R"({"hmac": true, "commands": [{"cmd": "Alert", "data": "1201"}]})";
    // The client is already accepted (200), so it answers the server's unauthenticated header
    // with a new message of statuses only, challenging the server (407 with a MAC challenge).
    const std::string challenged =
        R"({"hmac": true, "statuses": [{"cmd": "SyncHdr", "cmdRef": "0", "data": "407",
                                        "chal": "hmac"}],
            "absent": [{"cmd": "Alert", "data": "1201"}]})";
    std::vector<std::string> steps;
    // A reply with something to do, under a wrong MAC: the command must not run.
    steps.push_back(step("package 1", pkg1,
                         reply("200", command("Replace", item("./Ext/Leaf2", "unauthenticated")),
                               true, ", \"cred\": \"wrong\"")));
    if (wrongAfterChallenge) {
        steps.push_back(
            step("package 1 challenging the server", challenged,
                 reply("200", command("Get", item("./Ext/Leaf1")), true, ", \"cred\": \"wrong\"")));
        return scenario("hmac", "wbxml", steps);
    }
    steps.push_back(step("package 1 challenging the server", challenged,
                         reply("200", command("Get", item("./Ext/Leaf1")) +
                                          command("Replace", item("./Ext/Leaf2", "mac-two")))));
    steps.push_back(step("management results",
                         R"({"hmac": true,
                             "statuses": [{"cmd": "Get", "cmdRef": "2", "data": "200"},
                                          {"cmd": "Replace", "cmdRef": "3", "data": "200"}],
                             "results": [{"source": "./Ext/Leaf1", "data": "one"}]})",
                         reply("200", "")));
    return scenario("hmac", "wbxml", steps);
}

TEST_F(DmSessionRun, HmacBothWaysChallengesAWrongServerMacAndGoesOn) {
    TreeFileOptions tree;
    tree.authType = "HMAC";
    begin(hmacRun(false), tree);
    runClientSession();
    expectEndedOnce(QXA_SESSION_STATE_COMPLETE, 0);
    expectEveryStepPassed(3);
    for (const std::string &line : server_.lines("REQUEST")) {
        EXPECT_NE(line.find("application/vnd.syncml.dm+wbxml"), std::string::npos) << line;
    }
    const TreeFileReader saved = savedTree();
    EXPECT_EQ(saved.value("./Ext/Leaf2"), "mac-two");
    const std::vector<std::string> serverNonces = server_.nonces("server");
    ASSERT_FALSE(serverNonces.empty());
    EXPECT_EQ(saved.value(kServerNonceUri), serverNonces.back());
}

TEST_F(DmSessionRun, HmacWrongServerMacAfterTheChallengeAbortsTheSession) {
    TreeFileOptions tree;
    tree.authType = "HMAC";
    begin(hmacRun(true), tree);
    runClientSession();
    expectEndedOnce(QXA_SESSION_STATE_ABORTED, kQxaHttpAuth);
    expectEveryStepPassed(2);
    // The command of the unauthenticated message was never run.
    EXPECT_EQ(savedTree().value("./Ext/Leaf2"), "two");
}

// A DM 1.1.2 session on the flat account: address, server id and client name come from its Addr,
// ServerId and UserName, the credentials from ClientPW/ClientNonce and ServerPW/ServerNonce, and
// the messages speak SyncML 1.1 with DM/1.1.
TEST_F(DmSessionRun, Dm112SessionRunsOnTheFlatAccount) {
    const std::vector<std::string> steps = {
        step("package 1", R"({"cred": true, "commands": [{"cmd": "Alert", "data": "1201"}]})",
             reply("212", command("Replace", item("./Ext/Leaf2", "flat-two")), true,
                   ", \"chal\": \"md5\"")),
        step("results",
             R"({"statuses": [{"cmd": "SyncHdr", "cmdRef": "0", "data": "212", "chal": "md5"},
                              {"cmd": "Replace", "cmdRef": "2", "data": "200"}]})",
             reply("200", ""))};
    TreeFileOptions tree;
    tree.dm112 = true;
    // The application names the DM 1.1.2 layout and its account root before start.
    begin(scenario("md5", "wbxml", steps, kClientNonce, kServerNonce, "1.1"), tree,
          {{"dmversion", "112"}, {"12accountroot", "./SyncML/DMAcc"}});
    runClientSession(kAccountRoot112);
    expectEndedOnce(QXA_SESSION_STATE_COMPLETE, 0);
    expectEveryStepPassed(2);
    EXPECT_NE(server_.message(1).find("<VerProto>DM/1.1</VerProto>"), std::string::npos)
        << server_.message(1);
    const TreeFileReader saved = savedTree();
    EXPECT_EQ(saved.value("./Ext/Leaf2"), "flat-two");
    ASSERT_FALSE(server_.nonces("client").empty());
    ASSERT_FALSE(server_.nonces("server").empty());
    EXPECT_EQ(saved.value(std::string(kAccountRoot112) + "/ClientNonce"),
              server_.nonces("client").back());
    EXPECT_EQ(saved.value(std::string(kAccountRoot112) + "/ServerNonce"),
              server_.nonces("server").back());
}

// The bytes of every message dump in the log (rows "OOOO  HH HH ...  text"), in order.
std::string dumpedBytes(const std::vector<tavi::test::LogLine> &lines) {
    std::string bytes;
    for (const tavi::test::LogLine &line : lines) {
        const std::string &t = line.text;
        if (t.size() < 8 || t.compare(4, 2, "  ") != 0 ||
            !std::all_of(t.begin(), t.begin() + 4, [](char c) { return std::isxdigit(c); })) {
            continue;
        }
        for (size_t at = 6; at + 2 <= t.size() && std::isxdigit(t[at]) && std::isxdigit(t[at + 1]);
             at += 3) {
            bytes += static_cast<char>(std::stoi(t.substr(at, 2), nullptr, 16));
            if (at + 2 < t.size() && t[at + 2] != ' ') break;
        }
    }
    return bytes;
}

// With every debug area on, the messages are dumped both ways, but no credential shows: neither
// a Cred's Basic text (name and secret in Base64) nor an "x-syncml-hmac" MAC, in a dump or in
// any other line.
TEST_F(DmSessionRun, MessageDumpsNeverShowCredentials) {
    struct Case {
        const char *name;
        const char *auth;
        const char *encoding;
        const char *treeAuth;
        const char *headerStatus;  // under HMAC every message is signed: 200, never 212
    };
    const Case cases[] = {{"Basic over XML", "basic", "xml", "BASIC", "212"},
                          {"HMAC over WBXML", "hmac", "wbxml", "HMAC", "200"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SessionRecorder::reset();
        const std::vector<std::string> steps = {
            step("package 1", R"({"commands": [{"cmd": "Alert", "data": "1201"}]})",
                 reply(c.headerStatus, command("Get", item("./Ext/Leaf1")))),
            step("results", R"({"results": [{"source": "./Ext/Leaf1", "data": "one"}]})",
                 reply("200", ""))};
        TreeFileOptions tree;
        tree.authType = c.treeAuth;
        engine_.verbose = true;
        tavi::test::LogCapture log;
        begin(scenario(c.auth, c.encoding, steps), tree,
              {{"encode", std::string(c.encoding) == "xml" ? "xml" : "wbxml"}});
        runClientSession();
        engine_.stop();
        server_.stop();
        expectEndedOnce(QXA_SESSION_STATE_COMPLETE, 0);
        expectEveryStepPassed(2);
        std::vector<std::string> secrets;
        if (std::string(c.auth) == "basic") {
            secrets = {"Y2xpZW50LXVzZXI6Y2xpZW50LXNlY3JldA==",  // client-user:client-secret
                       "c3J2aWQ6c2VydmVyLXNlY3JldA=="};         // srvid:server-secret
        } else {
            for (int n = 1; n <= server_.requests(); n++) {
                std::ifstream f(server_.directory() + "/msg-" + std::to_string(n) + ".hdr");
                for (std::string line; std::getline(f, line);) {
                    const size_t mac = line.find("mac=");
                    if (line.rfind("x-syncml-hmac:", 0) == 0 && mac != std::string::npos) {
                        secrets.push_back(line.substr(mac + 4));
                    }
                }
            }
            ASSERT_EQ(secrets.size(), 2u);
        }
        const std::vector<tavi::test::LogLine> lines = log.lines();
        const std::string dumped = dumpedBytes(lines);
        // The dumps are there, with the header that carries the credentials.
        EXPECT_TRUE(log.contains("Data to write out"));
        EXPECT_TRUE(log.contains("Data read in"));
        EXPECT_NE(dumped.find(std::string(c.encoding) == "xml" ? "<SyncHdr>" : "SyncHdr"),
                  std::string::npos);
        for (const std::string &secret : secrets) {
            EXPECT_EQ(dumped.find(secret), std::string::npos) << secret;
            EXPECT_FALSE(log.contains(secret)) << secret;
        }
        engine_.verbose = false;
    }
}

// The server's checks are not vacuous: a scenario that expects what the client does not send
// (another nonce, another credential type, a session alert of the wrong kind, a Status and a
// Results that do not exist) gets one failure line for each.
TEST_F(DmSessionRun, TheScriptedServerReportsEveryExpectationTheClientMisses) {
    const std::vector<std::string> steps = {step("package 1",
                                                 R"({"cred": true, "credType": "syncml:auth-basic",
                 "commands": [{"cmd": "Alert", "data": "1200"}],
                 "statuses": [{"cmd": "SyncHdr", "data": "999"}],
                 "results": [{"source": "./Ext/Nowhere"}]})",
                                                 reply("401", ""))};
    begin(scenario("md5", "wbxml", steps, "b3RoZXItbm9uY2U=" /* "other-nonce" */), {});
    runClientSession();
    const std::vector<std::string> failures = server_.failures();
    const char *expected[] = {"Cred type 'syncml:auth-md5', expected 'syncml:auth-basic'",
                              "Cred data", R"(command {"cmd": "Alert", "data": "1200"})",
                              R"(no Status {"cmd": "SyncHdr", "data": "999"})",
                              R"(no Results {"source": "./Ext/Nowhere"})"};
    EXPECT_EQ(failures.size(), std::size(expected)) << testing::PrintToString(failures);
    for (const char *text : expected) {
        bool found = false;
        for (const std::string &line : failures)
            found = found || line.find(text) != std::string::npos;
        EXPECT_TRUE(found) << text << " in " << testing::PrintToString(failures);
    }
}

}  // namespace
