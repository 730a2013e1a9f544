// End-to-end DM sessions that start from the server's push or end in a failure: the whole engine
// on its thread inside the JVM, over the Java connection proxy, against the scripted server
// (tests/dm/support/dm_server.py), driven only through QXA_ calls.
//
// The server-initiated session starts from a WSP push built by tests/dm/support/dm_push.py and
// signed with the account's server credentials; the notification callback lets it proceed (or
// cancels it), and package 1 must carry Alert 1200 under the notification's session id; a forged
// notification ends the session before any message, and a push typed as a bootstrap starts
// nothing. The failures each end the session exactly once, with the error the application is
// told: a reply cut in mid-body is survived by sending the message again (unless retries are
// switched off), and a header without Status, credentials refused after a challenge, a reply
// larger than the workspace, a cancel and the engine's stop end it aborted; a package 2 without
// commands ends it complete.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dm/sdk/source/engine/core/qxa_api.h"
#include "tests/dm/support/build_paths.h"
#include "tests/dm/support/engine_codes.h"
#include "tests/dm/support/engine_harness.h"
#include "tests/dm/support/mmi_script.h"
#include "tests/dm/support/session_tree.h"
#include "tests/support/jvm_host.h"

using namespace tavi::test::dm::codes;

namespace {

using namespace std::chrono_literals;
using namespace tavi::test::dm;

using Config = std::vector<std::pair<std::string, std::string>>;

// The scenario's credentials: the session tree's account, as the server knows it.
std::string credentials() {
    return std::string(R"("client": {"name": ")") + kClientName + R"(", "secret": ")" +
           kClientSecret + R"(", "nonce": ")" + kClientNonce + R"("}, "server": {"name": ")" +
           kServerId + R"(", "secret": ")" + kServerSecret + R"(", "nonce": ")" + kServerNonce +
           R"("})";
}

// A scenario of the given steps (a JSON list's contents), MD5 both ways, WBXML.
std::string scenario(const std::string &steps) {
    return "{\"encoding\": \"wbxml\", \"auth\": \"md5\", " + credentials() + ", \"steps\": [" +
           steps + "]}";
}

// Steps used by several scenarios. The reply to package 1 accepts the client and asks for one
// leaf; the client's answer must carry its Status and Results; the last reply has no commands.
const char kGetLeaf1[] =
    "<Get><CmdID>{id}</CmdID><Item><Target><LocURI>./Ext/Leaf1</LocURI></Target></Item></Get>";

std::string package1Step(const std::string &name, const std::string &alert,
                         const std::string &reply) {
    return R"({"name": ")" + name +
           R"(", "expect": {"cred": true, "commands": [{"cmd": "Alert", "data": ")" + alert +
           R"("}]}, "reply": )" + reply + "}";
}

std::string acceptAndGet(const std::string &extra = "") {
    return std::string(R"({"hdrStatus": "212", "body": ")") + kGetLeaf1 + "\"" + extra + "}";
}

std::string answerStep(const std::string &name,
                       const std::string &reply = R"({"hdrStatus": "200"})") {
    return R"({"name": ")" + name +
           R"(", "expect": {"statuses": [{"cmd": "Get", "data": "200"}], )"
           R"("results": [{"source": "./Ext/Leaf1", "data": "one"}]}, "reply": )" +
           reply + "}";
}

// ---- The fixture ------------------------------------------------------------------------------

class SessionFaults : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(ProxyFixture::setUp(TDM_TESTLIB_PATH));
        SessionRecorder::reset();
        MmiScript::instance().reset();
        tavi::test::clearJvmOutput();
    }
    void TearDown() override {
        engine.stop();
        server.stop();
        EXPECT_EQ("", tavi::test::jvmOutput());
    }

    // Starts the server on the scenario, writes the tree file pointing at it and starts the
    // engine with the configuration.
    void start(const std::string &json, const Config &config = {}) {
        ASSERT_TRUE(server.start(json)) << server.error();
        TreeFileOptions options;
        options.serverUrl = server.url();
        ASSERT_TRUE(writeTreeFile(treeFileText(options)));
        ASSERT_EQ(0, engine.start(config));
    }

    // Waits for the DM session's end, stops the engine (a late second report would come then)
    // and returns the one end report.
    SessionReport ended() {
        if (!engine.running()) {
            ADD_FAILURE() << "the engine did not start";
            return SessionReport{-1, -1, -1};
        }
        EXPECT_TRUE(SessionRecorder::waitForEnd(QXA_SESSION_TYPE_DM, 30s)) << "no end reported";
        engine.stop();
        const std::vector<SessionReport> ends = SessionRecorder::ends(QXA_SESSION_TYPE_DM);
        EXPECT_EQ(1u, ends.size()) << "the session's end must be reported once";
        int started = 0;
        for (const SessionReport &r : SessionRecorder::reports()) {
            if (r.type == QXA_SESSION_TYPE_DM && r.state == QXA_SESSION_STATE_STARTED) ++started;
        }
        EXPECT_EQ(1, started);
        return ends.empty() ? SessionReport{-1, -1, -1} : ends.front();
    }

    void clientSession() {
        ASSERT_EQ(0, QXA_triggerDMSession(nullptr, nullptr, nullptr, 0, nullptr));
    }

    void expectServerHappy() {
        for (const std::string &line : server.failures()) ADD_FAILURE() << line;
    }

    DmServer server;
    Engine engine;
};

// ---- Server-initiated session -----------------------------------------------------------------

// What the notification callback saw, and what it does.
struct NiaCallback {
    static inline int calls = 0;
    static inline int32_t uiMode = -1;
    static inline uint16_t version = 0;
    static inline std::string body;
    static inline bool cancel = false;
    static uint16_t run(int32_t ui, uint16_t v, const uint8_t *b, uint16_t length,
                        QXA_SessionContext *) {
        ++calls;
        uiMode = ui;
        version = v;
        body.assign(reinterpret_cast<const char *>(b), b != nullptr ? length : 0);
        return cancel ? QXA_cancelSession() : QXA_notifyNIASessionProceed();
    }
    static void reset(bool cancelIt) {
        calls = 0;
        uiMode = -1;
        version = 0;
        body.clear();
        cancel = cancelIt;
    }
};

// The push for the session tree's account, signed with its server secret and nonce.
std::string push(const std::string &extra) {
    std::string nonceHex;
    for (char c : std::string("server-nonce")) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(c));
        nonceHex += two;
    }
    return pushBytes(std::string("--server-id ") + kServerId + " --password " + kServerSecret +
                     " --nonce-hex " + nonceHex + " " + extra);
}

uint16_t triggerPush(const std::string &bytes) {
    return QXA_triggerNIADMSession(reinterpret_cast<const uint8_t *>(bytes.data()),
                                   static_cast<uint32_t>(bytes.size()), NiaCallback::run, nullptr);
}

TEST_F(SessionFaults, PushedNotificationStartsAlert1200UnderItsSessionId) {
    NiaCallback::reset(false);
    start(scenario(package1Step("package 1", "1200", acceptAndGet()) + ", " +
                   answerStep("package 3")));
    const std::string bytes = push("--session-id 0x2b1 --ui-mode 1 --body vendor-data");
    ASSERT_FALSE(bytes.empty());
    ASSERT_EQ(0, triggerPush(bytes));
    const SessionReport end = ended();
    EXPECT_EQ(QXA_SESSION_STATE_COMPLETE, end.state);
    EXPECT_EQ(0, end.error);
    EXPECT_EQ(1, NiaCallback::calls);
    EXPECT_EQ(1, NiaCallback::uiMode);
    EXPECT_EQ(12, NiaCallback::version);
    EXPECT_EQ("vendor-data", NiaCallback::body);
    expectServerHappy();
    EXPECT_EQ(2, server.requests());
    const std::string first = server.message(1);
    EXPECT_NE(std::string::npos, first.find("<SessionID>2B1</SessionID>")) << first;
    EXPECT_EQ(std::string::npos, first.find("1201")) << first;
}

TEST_F(SessionFaults, ForgedPushEndsBeforeAnyMessage) {
    NiaCallback::reset(false);
    start(scenario(package1Step("package 1", "1200", acceptAndGet())), {{"notif", "strict"}});
    std::string bytes = push("--session-id 7");
    ASSERT_GT(bytes.size(), 10u);
    bytes[6] = static_cast<char>(bytes[6] ^ 0x55);  // inside the digest, after the WSP header
    ASSERT_EQ(0, triggerPush(bytes));
    const SessionReport end = ended();
    EXPECT_EQ(QXA_SESSION_STATE_ABORTED, end.state);
    EXPECT_EQ(0x6201, end.error);
    EXPECT_EQ(0, NiaCallback::calls);
    EXPECT_EQ(0, server.requests());
}

TEST_F(SessionFaults, BootstrapPushIsRefusedAndStartsNothing) {
    NiaCallback::reset(false);
    start(scenario(package1Step("package 1", "1200", acceptAndGet())));
    const std::string bytes = push("--session-id 5 --content-type 0xd8");
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(QXA_ERR_PUSH_REFUSED, triggerPush(bytes));
    EXPECT_EQ(0u, QXA_NIADMSessionCount());
    std::this_thread::sleep_for(300ms);
    engine.stop();
    EXPECT_TRUE(SessionRecorder::reports().empty());
    EXPECT_EQ(0, NiaCallback::calls);
    EXPECT_EQ(0, server.requests());
}

TEST_F(SessionFaults, CancelWhileTheNotificationWaits) {
    NiaCallback::reset(true);
    start(scenario(package1Step("package 1", "1200", acceptAndGet())));
    ASSERT_EQ(0, triggerPush(push("--session-id 9")));
    const SessionReport end = ended();
    EXPECT_EQ(1, NiaCallback::calls);
    EXPECT_EQ(QXA_SESSION_STATE_ABORTED, end.state);
    EXPECT_EQ(kQxaCancelled, end.error);
    EXPECT_EQ(0, server.requests());
}

// ---- A reply cut in mid-body ------------------------------------------------------------------

TEST_F(SessionFaults, CutReplyToPackage1IsAnsweredBySendingItAgain) {
    start(scenario(package1Step("package 1", "1201", acceptAndGet(R"(, "fault": "cut")")) + ", " +
                   package1Step("package 1 again", "1201", acceptAndGet()) + ", " +
                   answerStep("package 3")));
    clientSession();
    const SessionReport end = ended();
    EXPECT_EQ(QXA_SESSION_STATE_COMPLETE, end.state);
    EXPECT_EQ(0, end.error);
    expectServerHappy();
    EXPECT_EQ(3, server.requests());
    EXPECT_EQ(3, server.stepsPassed());
}

TEST_F(SessionFaults, CutReplyInManagementIsAnsweredBySendingItAgain) {
    start(scenario(package1Step("package 1", "1201", acceptAndGet()) + ", " +
                   answerStep("package 3", R"({"hdrStatus": "200", "body": ")" +
                                               std::string(kGetLeaf1) + R"(", "fault": "cut"})") +
                   ", " +
                   answerStep("package 3 again", R"({"hdrStatus": "200", "body": ")" +
                                                     std::string(kGetLeaf1) + R"("})") +
                   ", " + answerStep("package 5")));
    clientSession();
    const SessionReport end = ended();
    EXPECT_EQ(QXA_SESSION_STATE_COMPLETE, end.state);
    EXPECT_EQ(0, end.error);
    expectServerHappy();
    EXPECT_EQ(4, server.requests());
}

TEST_F(SessionFaults, CutReplyWithoutRetriesEndsAborted) {
    start(scenario(package1Step("package 1", "1201", acceptAndGet(R"(, "fault": "cut")"))),
          {{"maxnetretries", "0"}});
    clientSession();
    const SessionReport end = ended();
    EXPECT_EQ(QXA_SESSION_STATE_ABORTED, end.state);
    // The peer's close in mid-body is a non-fatal break, never error 0.
    EXPECT_EQ(kQxaCommNonFatalFirst, end.error) << std::hex << end.error;
    EXPECT_EQ(1, server.requests());
}

// ---- Cancel and engine stop -------------------------------------------------------------------

TEST_F(SessionFaults, CancelWhileTheReplyIsAwaited) {
    start(scenario(package1Step("package 1", "1201", acceptAndGet(R"(, "delayMs": 4000)"))));
    clientSession();
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (server.requests() == 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(1, server.requests()) << "package 1 never came";
    ASSERT_EQ(0, QXA_cancelSession());
    const SessionReport end = ended();
    EXPECT_EQ(QXA_SESSION_STATE_ABORTED, end.state);
    EXPECT_EQ(kQxaCancelled, end.error);
    EXPECT_EQ(1, server.requests());
}

TEST_F(SessionFaults, EngineStopWhileTheReplyIsAwaitedEndsTheSessionOnce) {
    start(scenario(package1Step("package 1", "1201", acceptAndGet(R"(, "delayMs": 4000)"))));
    clientSession();
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (server.requests() == 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(1, server.requests()) << "package 1 never came";
    engine.stop();
    const std::vector<SessionReport> ends = SessionRecorder::ends(QXA_SESSION_TYPE_DM);
    ASSERT_EQ(1u, ends.size()) << "the session's end must be reported once";
    EXPECT_EQ(QXA_SESSION_STATE_ABORTED, ends[0].state);
    EXPECT_EQ(kQxaEndedByEngine, ends[0].error) << std::hex << ends[0].error;
}

// ---- Replies the session cannot go on with ----------------------------------------------------

struct FailureCase {
    const char *name;
    std::string steps;
    int16_t error;
    int requests;
};

class SessionFailure : public SessionFaults, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SessionFailure, EndsAbortedOnceWithItsError) {
    start(scenario(GetParam().steps));
    clientSession();
    const SessionReport end = ended();
    EXPECT_EQ(QXA_SESSION_STATE_ABORTED, end.state);
    EXPECT_EQ(GetParam().error, end.error) << std::hex << end.error;
    EXPECT_EQ(GetParam().requests, server.requests());
    expectServerHappy();
}

const char kChallenge[] = R"({"hdrStatus": "401", "chal": "md5"})";

INSTANTIATE_TEST_SUITE_P(
    Replies, SessionFailure,
    ::testing::Values(
        FailureCase{
            "HeaderWithoutStatus",
            package1Step("package 1", "1201",
                         std::string(R"({"hdrStatus": null, "body": ")") + kGetLeaf1 + "\"}"),
            kQxaNoHeaderStatus, 1},
        // The server refuses the client's new credentials after its own challenge.
        FailureCase{"ClientRefusedAfterChallenge",
                    package1Step("package 1", "1201", kChallenge) + ", " +
                        package1Step("package 1 with new nonce", "1201", kChallenge),
                    kQxaHttpAuth, 2},
        // The server's credentials are wrong, and still wrong after the client challenged it.
        FailureCase{"ServerWrongAfterChallenge",
                    package1Step("package 1", "1201",
                                 std::string(R"({"hdrStatus": "212", "cred": "wrong", "body": ")") +
                                     kGetLeaf1 + "\"}") +
                        R"(, {"name": "challenge to the server", "expect": {"statuses": )"
                        R"([{"cmd": "SyncHdr", "data": "401", "chal": "md5"}]}, )"
                        R"("reply": {"hdrStatus": "200", "cred": "wrong", "body": ")" +
                        kGetLeaf1 + "\"}}",
                    kQxaHttpAuth, 2},
        FailureCase{"ReplyOverTheWorkspace",
                    package1Step("package 1", "1201", R"({"hdrStatus": "212", "pad": 6000})"),
                    kQxaBufferTooSmall, 1}),
    [](const ::testing::TestParamInfo<FailureCase> &param) { return param.param.name; });

// ---- Package 2 without commands ---------------------------------------------------------------

TEST_F(SessionFaults, Package2OfStatusesOnlyEndsComplete) {
    start(scenario(package1Step("package 1", "1201", R"({"hdrStatus": "212"})")));
    clientSession();
    const SessionReport end = ended();
    EXPECT_EQ(QXA_SESSION_STATE_COMPLETE, end.state);
    EXPECT_EQ(0, end.error);
    EXPECT_EQ(1, server.requests());
    expectServerHappy();
}

}  // namespace
