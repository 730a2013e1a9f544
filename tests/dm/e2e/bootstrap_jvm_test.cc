// Bootstrap end to end: the engine runs on its engine thread inside the JVM and is driven only
// through its public calls. A plain-profile bootstrap message (one Add of a DMAcc account whose
// address is the scripted DM server), written here as XML and made WBXML with
// "xml2wbxml -v 1.2", is handed to QXA_triggerBootstrapSession with a NETWPIN MAC computed by
// OpenSSL's HMAC-SHA-1 (the openssl tool) keyed with the NSS that the application's getNss gives.
// The bootstrap is reported complete, the account is in the saved tree file, and a DM session then
// runs on it against the scripted server. A MAC with one digit changed is reported aborted with
// 0x6202 and leaves the tree file as it was.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dm/sdk/source/engine/core/qxa_api.h"
#include "dm/sdk/source/engine/core/qxa_session.h"
#include "tests/dm/support/build_paths.h"
#include "tests/dm/support/boot_app.cc"  // NOLINT: the recording application, not yet in a library
#include "tests/dm/support/engine_codes.h"
#include "tests/dm/support/engine_harness.h"
#include "tests/dm/support/mmi_script.h"
#include "tests/dm/support/server_message.h"

using namespace tavi::test::dm::codes;

namespace {

using namespace std::chrono_literals;
using namespace tavi::test::dm;

// The same text goes to the application as app_.nss and to openssl as the HMAC key, so the engine
// and the test can only agree on a MAC while both use this constant.
constexpr char kNss[] = "31415926535897AB";
// The tree file already holds an account at ./DMAcc/srv. This node has another name, so the tests
// can tell an added account from the one that was there before.
constexpr char kAccount[] = "./DMAcc/boot";
// Serves as the ServerID leaf, as the name in the server's credentials and as the server name in
// the script, so all three change together.
constexpr char kBootServerId[] = "bootsrv";
constexpr char kBootClientName[] = "boot-user";
constexpr char kBootClientSecret[] = "boot-client-secret";
constexpr char kBootServerSecret[] = "boot-server-secret";
// Goes into both AAuthData leaves of the message and both nonce fields of the script, which have
// to match.
constexpr char kBootNonce[] = "Ym9vdC1ub25jZQ==";

// The HMAC-SHA-1 of the bytes keyed with the text, as lowercase hex, from the openssl tool.
std::string opensslHmac(const std::string &key, const Bytes &bytes) {
    // TAVI_TEST_TMPDIR wins over TMPDIR, and /tmp is used when neither is set.
    const char *base = std::getenv("TAVI_TEST_TMPDIR");
    if (base == nullptr) base = std::getenv("TMPDIR");
    // The process id in the name keeps test processes that run at the same time from overwriting
    // each other's input.
    const std::string file =
        std::string(base != nullptr ? base : "/tmp") + "/boot-" + std::to_string(getpid()) + ".bin";
    {
        // The stream lives only in this block, so the file is flushed and closed before openssl
        // opens it.
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char *>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
    // With -r the digest comes first on the line, followed by a space and the file name. The key
    // and the path stand in single quotes, so neither may contain one.
    const std::string cmd =
        "openssl dgst -sha1 -mac HMAC -macopt 'key:" + key + "' -r '" + file + "' 2>/dev/null";
    // Stays empty when the pipe can't be opened or openssl prints nothing. Its error output is
    // discarded, so the caller sees a failure only as an empty result.
    std::string text;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, p) != nullptr) text += buffer;
        pclose(p);
    }
    std::remove(file.c_str());
    // Keeps the text before the first space: 40 hex digits for the 20 bytes of a SHA-1 MAC.
    // Without a space, find gives npos and the whole text is returned, which for empty text is "".
    return text.substr(0, text.find(' '));
}

// Target and data are pasted in without XML escaping, so they must not contain characters such as
// & or <.
std::string bootItem(const std::string &target, const std::string &data,
                     const std::string &format = "chr") {
    std::string s = "<Item><Target><LocURI>" + target + "</LocURI></Target>";
    s += "<Meta><Format xmlns=\"syncml:metinf\">" + format + "</Format></Meta>";
    // An interior node has no value, so for "node" the data argument is ignored and no Data
    // element is written.
    if (format != "node") s += "<Data>" + data + "</Data>";
    return s + "</Item>";
}

// The bootstrap message: the account of the scripted server, Basic both ways.
std::string bootXml(const std::string &serverUrl, int port) {
    const std::string a = kAccount;
    // The account node comes before its leaves. Nodes in between, such as AppAddr/A or AppAuth/CL,
    // get no item of their own, so the test depends on the engine making them.
    const std::string items =
        bootItem(a, "", "node") + bootItem(a + "/AppID", "w7") +
        bootItem(a + "/ServerID", kBootServerId) + bootItem(a + "/Name", "Bootstrapped Server") +
        bootItem(a + "/AAuthPref", "BASIC") + bootItem(a + "/AppAddr/A/Addr", serverUrl) +
        bootItem(a + "/AppAddr/A/AddrType", "URI") +
        bootItem(a + "/AppAddr/A/Port/P/PortNbr", std::to_string(port)) +
        bootItem(a + "/AppAuth/CL/AAuthLevel", "CLCRED") +
        bootItem(a + "/AppAuth/CL/AAuthType", "BASIC") +
        bootItem(a + "/AppAuth/CL/AAuthName", kBootClientName) +
        bootItem(a + "/AppAuth/CL/AAuthSecret", kBootClientSecret) +
        bootItem(a + "/AppAuth/CL/AAuthData", kBootNonce) +
        bootItem(a + "/AppAuth/SR/AAuthLevel", "SRVCRED") +
        bootItem(a + "/AppAuth/SR/AAuthType", "BASIC") +
        bootItem(a + "/AppAuth/SR/AAuthName", kBootServerId) +
        bootItem(a + "/AppAuth/SR/AAuthSecret", kBootServerSecret) +
        bootItem(a + "/AppAuth/SR/AAuthData", kBootNonce);
    // All items share one Add command. The server URL appears twice, as the Source of the header
    // and as the account's Addr leaf.
    return "<?xml version=\"1.0\"?>\n"
           "<!DOCTYPE SyncML PUBLIC \"-//SYNCML//DTD SyncML 1.2//EN\" "
           "\"http://www.openmobilealliance.org/tech/DTD/OMA-TS-SyncML_RepPro_DTD-V1_2.dtd\">\n"
           "<SyncML xmlns=\"SYNCML:SYNCML1.2\"><SyncHdr><VerDTD>1.2</VerDTD>"
           "<VerProto>DM/1.2</VerProto><SessionID>0</SessionID><MsgID>0</MsgID>"
           "<Target><LocURI>IMEI:493005100592800</LocURI></Target>"
           "<Source><LocURI>" +
           serverUrl + "</LocURI></Source></SyncHdr><SyncBody><Add><CmdID>1</CmdID>" + items +
           "</Add><Final/></SyncBody></SyncML>\n";
}

// One DM session on the bootstrapped account: package 1 with its Basic credentials, accepted.
std::string dmScenario() {
    // Alert 1201 marks a session started by the client. Requiring credentials here is what makes
    // the session prove that the bootstrapped ones work.
    const std::string pkg1 =
        R"({"cred": true, "final": true, "commands": [{"cmd": "Alert", "data": "1201"}]})";
    // An empty, final reply gives the client nothing more to do, so the session ends after this
    // single step.
    const std::string reply = R"({"hdrStatus": "200", "body": "", "final": true})";
    // Names, secrets and nonces are the constants bootXml puts in the message, so the script
    // expects the credentials of the new account.
    return std::string("{\"auth\": \"basic\", \"encoding\": \"wbxml\", \"version\": \"1.2\"") +
           ", \"client\": {\"name\": " + quoted(kBootClientName) +
           ", \"secret\": " + quoted(kBootClientSecret) + ", \"nonce\": " + quoted(kBootNonce) +
           "}, \"server\": {\"name\": " + quoted(kBootServerId) +
           ", \"secret\": " + quoted(kBootServerSecret) + ", \"nonce\": " + quoted(kBootNonce) +
           "}, \"steps\": [{\"name\": \"package 1\", \"expect\": " + pkg1 +
           ", \"reply\": " + reply + "}]}";
}

// A w7 provisioning document for server "cpsrv" made WBXML with "xml2wbxml -v 1.3".
Bytes cpDocument(const std::string &serverUrl) {
    auto parm = [](const std::string &n, const std::string &v) {
        return "<parm name=\"" + n + "\" value=\"" + v + "\"/>";
    };
    auto ch = [](const std::string &t, const std::string &b) {
        return "<characteristic type=\"" + t + "\">" + b + "</characteristic>";
    };
    // PROVIDER-ID "cpsrv" returns in the name of the account node. The two APPAUTH blocks carry
    // different levels and secrets, so the test can check how each level is translated.
    const std::string xml =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE wap-provisioningdoc PUBLIC \"-//WAPFORUM//DTD PROV "
        "1.0//EN\" \"http://www.wapforum.org/DTD/prov.dtd\">\n<wap-provisioningdoc "
        "version=\"1.1\">" +
        ch("APPLICATION",
           parm("APPID", "w7") + parm("PROVIDER-ID", "cpsrv") + parm("NAME", "CP Server") +
               parm("ADDR", serverUrl) +
               ch("APPAUTH", parm("AAUTHLEVEL", "APPSRV") + parm("AAUTHNAME", "cpsrv") +
                                 parm("AAUTHSECRET", "cp-srv-secret") + parm("AAUTHDATA", "n1")) +
               ch("APPAUTH", parm("AAUTHLEVEL", "CLIENT") + parm("AAUTHNAME", "cp-user") +
                                 parm("AAUTHSECRET", "cp-cl-secret") + parm("AAUTHDATA", "n2"))) +
        "</wap-provisioningdoc>";
    const char *base = std::getenv("TAVI_TEST_TMPDIR");
    if (base == nullptr) base = std::getenv("TMPDIR");
    const std::string stem =
        std::string(base != nullptr ? base : "/tmp") + "/cp-" + std::to_string(getpid());
    { std::ofstream(stem + ".xml", std::ios::binary) << xml; }
    const std::string cmd =
        "xml2wbxml -v 1.3 -o '" + stem + ".wbxml' '" + stem + ".xml' > /dev/null 2>&1";
    // Left empty when the converter fails or is not installed. The caller has to check for that
    // before using the bytes.
    Bytes out;
    if (std::system(cmd.c_str()) == 0) {
        std::ifstream f(stem + ".wbxml", std::ios::binary);
        out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    // Both files are removed whether or not the conversion worked; removing an output that was
    // never made merely returns an error, which is ignored.
    std::remove((stem + ".xml").c_str());
    std::remove((stem + ".wbxml").c_str());
    return out;
}

// The user's PIN as the application's dialogue gives it: answered at once from getPin.
std::string g_userPin;
// The context must be the BootApp that bootstrap() passes along with the callbacks. g_userPin has
// to be set before the session is triggered, because the answer is given inside this call.
uint16_t answerPin(void *context) {
    ++static_cast<BootApp *>(context)->pinCalls;
    return QXA_notifyUserPinSet(g_userPin.c_str(), 1);
}

// Each test starts with a running server, a tree file holding only the "srv" account, a running
// engine and a WBXML message in message_. A test computes a MAC over message_, passes it to
// bootstrap(), then checks the recorded end reports and the saved tree. Whoever replaces message_
// must compute the MAC afterwards.
class Bootstrap : public testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_TRUE(ProxyFixture::setUp(TDM_TESTLIB_PATH)); }

    void SetUp() override {
        // The recorder is static and outlives a test, so old reports would spoil the counts of
        // this one.
        SessionRecorder::reset();
        MmiScript::instance().reset();  // the engine's MMI bridge needs a platform layer
        ProxyFixture::setReadTimeout(5000);
        app_.nss = kNss;
        // The server comes first because its URL and port go into both the tree file and the
        // message.
        ASSERT_TRUE(server_.start(dmScenario())) << server_.error();
        TreeFileOptions tree;
        tree.serverUrl = server_.url("/dm");
        tree.authType = "BASIC";
        // The file must be in place before the engine starts, so that the engine begins with this
        // account.
        ASSERT_TRUE(writeTreeFile(treeFileText(tree)));
        ASSERT_EQ(engine_.start(), 0);
        message_ = convertXmlToWbxml(bootXml(server_.url("/dm"), server_.port()), true);
        ASSERT_FALSE(message_.empty());
    }

    // The engine stops before the server it talks to. A test may have stopped the engine already,
    // so stop() is sometimes called twice.
    void TearDown() override {
        engine_.stop();
        server_.stop();
    }

    // The defaults mean a plain-profile message checked with the NETWPIN; types 1 and 2 bring in
    // the user's PIN. A failed assertion leaves only this helper, and the caller's check of the
    // number of end reports then catches it.
    void bootstrap(const std::string &mac, int32_t securityType = 0, int32_t isWap = 0) {
        QXA_BSCallbacks callbacks = app_.callbacks();
        callbacks.getPin = &answerPin;
        ASSERT_EQ(
            QXA_triggerBootstrapSession(isWap, securityType, mac.c_str(), message_.data(),
                                        static_cast<uint32_t>(message_.size()), &callbacks,
                                        app_.context(), QXA_createSessionContext("boot", nullptr)),
            0);
        // Waiting here also keeps the local callbacks structure alive until the session has ended.
        ASSERT_TRUE(SessionRecorder::waitForEnd(QXA_SESSION_TYPE_BOOTSTRAP, 30s));
        // Leaves a moment after the end report, so a second report would be counted.
        std::this_thread::sleep_for(100ms);
    }

    Engine engine_;
    DmServer server_;
    BootApp app_;
    Bytes message_;
};

TEST_F(Bootstrap, NetwPinBootstrapAddsTheAccountAndADmSessionRunsOnIt) {
    const std::string mac = opensslHmac(kNss, message_);
    // Stops at once when openssl gave nothing, instead of letting the bootstrap fail later with a
    // misleading authentication error.
    ASSERT_EQ(40u, mac.size()) << mac;
    bootstrap(mac);
    const std::vector<SessionReport> ends = SessionRecorder::ends(QXA_SESSION_TYPE_BOOTSTRAP);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].state, QXA_SESSION_STATE_COMPLETE);
    EXPECT_EQ(ends[0].error, 0) << std::hex << ends[0].error;
    // Type 0 needs the network's key alone: the application is asked for it once and the user is
    // never asked.
    EXPECT_EQ(app_.nssCalls, 1);
    EXPECT_EQ(app_.pinCalls, 0);

    const TreeFileReader saved(readTreeFile());
    EXPECT_EQ(saved.value(std::string(kAccount) + "/ServerID"),
              std::optional<std::string>(kBootServerId));
    EXPECT_EQ(saved.value(std::string(kAccount) + "/AppAddr/A/Addr"),
              std::optional<std::string>(server_.url("/dm")));
    // The bootstrap must add its account beside the existing one, not replace it.
    EXPECT_TRUE(saved.has("./DMAcc/srv/ServerID"));

    // A DM session on the new account, with its credentials.
    static const char kAlertData[] = "<Result>ready</Result>";
    // The size leaves out the terminating zero: the array has 23 bytes and 22 are passed.
    ASSERT_EQ(QXA_triggerDMSession(kAccount, "org.example.test.ready",
                                   reinterpret_cast<const uint8_t *>(kAlertData),
                                   sizeof kAlertData - 1, QXA_createSessionContext("e2e", nullptr)),
              0);
    ASSERT_TRUE(SessionRecorder::waitForEnd(QXA_SESSION_TYPE_DM, 60s))
        << testing::PrintToString(server_.log());
    std::this_thread::sleep_for(200ms);
    const std::vector<SessionReport> dm = SessionRecorder::ends(QXA_SESSION_TYPE_DM);
    ASSERT_EQ(dm.size(), 1u);
    EXPECT_EQ(dm[0].state, QXA_SESSION_STATE_COMPLETE) << testing::PrintToString(server_.log());
    EXPECT_EQ(server_.failures(), std::vector<std::string>{});
    // dmScenario has a single step, so 1 means the whole script ran.
    EXPECT_EQ(server_.stepsPassed(), 1);
}

// The cases share one engine and one message, and differ in the security type, the key of the MAC
// and the PIN the user gives. In the last case the MAC is keyed with 8642 but the user answers
// 8643, so the check must fail.
TEST_F(Bootstrap, PinMethodsAskTheUserAndCheckWithThePin) {
    const struct {
        const char *name;
        int32_t type;
        // For USERNETWPIN this is the NSS followed directly by the PIN, here 31415926535897AB8642.
        std::string key;  // what the MAC is keyed with
        std::string pin;  // what the user answers
        uint16_t error;
    } cases[] = {
        {"USERPIN", 1, "8642", "8642", 0},
        {"USERNETWPIN", 2, std::string(kNss) + "8642", "8642", 0},
        {"USERPIN, wrong PIN", 1, "8642", "8643", kQxaBootAuthFirst},
    };
    for (const auto &c : cases) {
        // Without this, the reports of earlier cases would add up and the check for exactly one
        // end would fail from the second case on.
        SessionRecorder::reset();
        app_.pinCalls = 0;
        g_userPin = c.pin;
        bootstrap(opensslHmac(c.key, message_), c.type);
        const std::vector<SessionReport> ends = SessionRecorder::ends(QXA_SESSION_TYPE_BOOTSTRAP);
        ASSERT_EQ(ends.size(), 1u) << c.name;
        EXPECT_EQ(app_.pinCalls, 1) << c.name;
        // Only the low 16 bits are compared, since the expected code is a 16-bit value.
        EXPECT_EQ(static_cast<uint16_t>(ends[0].error), c.error)
            << c.name << std::hex << ends[0].error;
        EXPECT_EQ(ends[0].state,
                  c.error == 0 ? QXA_SESSION_STATE_COMPLETE : QXA_SESSION_STATE_ABORTED)
            << c.name;
        const TreeFileReader saved(readTreeFile());
        EXPECT_EQ(saved.has(std::string(kAccount) + "/ServerID"), c.error == 0) << c.name;
        // Only a successful case changes the tree. The engine is stopped before the file is
        // rewritten and then starts from it, while the server keeps running, so its URL and
        // message_ stay valid.
        if (c.error == 0) {
            // The next case bootstraps the same account again: start from the tree without it.
            engine_.stop();
            TreeFileOptions tree;
            tree.serverUrl = server_.url("/dm");
            tree.authType = "BASIC";
            ASSERT_TRUE(writeTreeFile(treeFileText(tree)));
            ASSERT_EQ(engine_.start(), 0);
        }
    }
}

TEST_F(Bootstrap, ProvisioningDocumentGivesABootAccount) {
    // Replaces the message made in SetUp, so the MAC below is computed over the new bytes.
    message_ = cpDocument(server_.url("/dm"));
    ASSERT_FALSE(message_.empty());
    app_.addrType = "URI";
    // Type 0 keeps the NETWPIN check, and the final 1 marks the message as a provisioning
    // document.
    bootstrap(opensslHmac(kNss, message_), 0, 1);
    const std::vector<SessionReport> ends = SessionRecorder::ends(QXA_SESSION_TYPE_BOOTSTRAP);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].state, QXA_SESSION_STATE_COMPLETE) << std::hex << ends[0].error;
    // The application is handed the document's ADDR exactly once, and the "URI" set above is the
    // type expected in the saved account.
    ASSERT_EQ(app_.addresses.size(), 1u);
    EXPECT_EQ(app_.addresses[0], server_.url("/dm"));
    const TreeFileReader saved(readTreeFile());
    const std::string acc = "./DMAcc/BootAcc_cpsrv";
    EXPECT_EQ(saved.value(acc + "/AppAddr/APPSRV/Addr"),
              std::optional<std::string>(server_.url("/dm")));
    EXPECT_EQ(saved.value(acc + "/AppAddr/APPSRV/AddrType"), std::optional<std::string>("URI"));
    // The levels change names on the way into the tree: APPSRV becomes CLCRED, the credentials the
    // client shows to the server, and CLIENT becomes SRVCRED.
    EXPECT_EQ(saved.value(acc + "/AppAuth/APPSRV/AAuthLevel"),
              std::optional<std::string>("CLCRED"));
    EXPECT_EQ(saved.value(acc + "/AppAuth/CLIENT/AAuthLevel"),
              std::optional<std::string>("SRVCRED"));
}

TEST_F(Bootstrap, OneMacDigitChangedIsRefusedAndTheTreeStays) {
    const std::string before = readTreeFile();
    std::string mac = opensslHmac(kNss, message_);
    ASSERT_EQ(40u, mac.size()) << mac;
    // A '0' becomes '1' and any other digit becomes '0', so the MAC always differs yet remains 40
    // valid hex digits. The refusal therefore comes from the comparison, not from a malformed MAC.
    mac[5] = mac[5] == '0' ? '1' : '0';
    bootstrap(mac);
    const std::vector<SessionReport> ends = SessionRecorder::ends(QXA_SESSION_TYPE_BOOTSTRAP);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].state, QXA_SESSION_STATE_ABORTED);
    EXPECT_EQ(static_cast<uint16_t>(ends[0].error), kQxaBootAuthFirst) << std::hex << ends[0].error;
    // Stopping first means that anything the engine writes while it shuts down is also in the file
    // read below.
    engine_.stop();
    const TreeFileReader saved(readTreeFile());
    EXPECT_FALSE(saved.has(std::string(kAccount) + "/ServerID"));
    EXPECT_TRUE(saved.has("./DMAcc/srv/ServerID"));
}

}  // namespace
