// Whole DM sessions of the lock-and-wipe engine release, embedded as the lock-and-wipe client
// embeds it: the engine on a worker thread inside the JVM, "maxmsgsize" 3000, the DM account
// configuration and user agent of the client, C++ external readers for the "./DevInfo" leaves, C++
// operation callbacks and the Lock And Wipe object on "./LAWMO/", talking over the Java connection
// proxy fixture to the scripted DM server (tests/dm/support/dm_server.py). Scenarios:
// - Lock, wipe and a late unlock: package 1 carries Alert 1201 and one Replace with every
//   "./DevInfo" leaf in walk order; FullyLock answered at once with 1200 (status 1200, State 10 in
//   the tree file), PartiallyLock with 1250 (State 20) and with 1201 (State unchanged), Wipe over
//   items marked true, false, true (the callback gets the two "true" names), UnLock answered
//   later: the report session carries Generic Alert 1226 with the UnLock node, the lock-and-wipe
//   type, the Exec's correlator and 1400 for the late 1300; once it completes, the stored
//   operation is reset.
// - Server credentials: the release accepts nothing below MD5 unless the account or the tree says
//   otherwise, so a server that sends no credentials or wrong ones is challenged and the session
//   aborted; no Exec reaches a callback.
// - HMAC: the "x-syncml-hmac" mac the server received equals OpenSSL's computation over the bytes
//   it received.
// Every run captures the log at the most verbose levels with every debug area on: it holds no
// password, no Basic header text and no credential intermediate.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dm/jni/app/lawmo/qxa_lawmo.h"
#include "dm/sdk/source/engine/core/config.h"
#include "dm/sdk/source/engine/core/qxa_api.h"
#include "dm/sdk/source/engine/core/qxa_comm.h"
#include "dm/sdk/source/engine/core/qxa_core.h"
#include "dm/sdk/source/engine/core/qxa_tree.h"
#include "dm/sdk/source/engine/tdm/tdm_debug.h"
#include "dm/sdk/source/platform/tg_pl_thread.h"
#include "tests/dm/support/build_paths.h"
#include "tests/dm/eraseagent/law_crypto.h"
#include "tests/dm/support/engine_codes.h"
#include "tests/dm/support/engine_harness.h"
#include "tests/dm/support/mmi_script.h"
#include "tests/dm/support/session_tree.h"
#include "tests/dm/support/lawmo_tree.h"
#include "tests/support/jvm_host.h"
#include "tests/support/log_capture.h"

using namespace tavi::test::dm::codes;

namespace {

using namespace std::chrono_literals;
using namespace tavi::test::dm;

constexpr char kUserAgent[] = "HaRbOr/UA(DM)1.2/lock_provision";
constexpr char kRoot[] = "./LAWMO/";
constexpr char kStateUri[] = "./LAWMO/State";
// The HTTP Basic credentials of the DM connection, which the log must never show.
constexpr char kHttpUser[] = "http-user";
constexpr char kHttpPassword[] = "http-password";

// ---- The tree ---------------------------------------------------------------------------------

// The Lock And Wipe object as these sessions meet it: three wipe-list items, NotifyUser "false".
std::string sessionLawmoSubtree() {
    const std::string ops = leaf("FullyLock", "", "null") + leaf("PartiallyLock", "", "null") +
                            leaf("UnLock", "", "null") + leaf("FactoryReset", "", "null") +
                            leaf("Wipe", "", "null");
    const std::string items = wipeListItem("1", "Contacts", true) +
                              wipeListItem("2", "Photos", false) +
                              wipeListItem("3", "Messages", true);
    return node("LAWMO", leaf("State", "30", "int") + node("Operations", ops) +
                             node("LAWMOConfig", leaf("NotifyUser", "false", "bool")) +
                             node("AvailableWipeList", items));
}

// The session tree pointed at the server, with the LAWMO subtree and without "./Ext/MinServerAuth":
// the account names no server entry of its own, so the release's default minimum decides.
std::string lawTreeText(const std::string &serverUrl, const std::string &authType) {
    TreeFileOptions options;
    options.serverUrl = serverUrl;
    options.authType = authType;
    std::string text = treeFileText(options);
    const size_t min = text.find("<leaf><name>MinServerAuth</name>");
    if (min != std::string::npos) text.erase(min, text.find("</leaf>", min) + 7 - min);
    const size_t at = text.rfind("</node>");
    text.insert(at, sessionLawmoSubtree());
    return text;
}

// ---- The application's side -------------------------------------------------------------------

// The external "./DevInfo" leaves and their values, in the tree's order.
struct DevInfoLeaf {
    const char *uri;
    std::string value;
};

std::vector<DevInfoLeaf> &devInfo() {
    static std::vector<DevInfoLeaf> leaves = {{"./DevInfo/DevId", kDeviceId},
                                              {"./DevInfo/Man", "ext-Tallgrass"},
                                              {"./DevInfo/Mod", "ext-LW-1"},
                                              {"./DevInfo/DmV", "1.2"},
                                              {"./DevInfo/Lang", "en-GB"}};
    return leaves;
}

uint16_t readDevInfo(void *context, uint32_t offset, uint8_t *buffer, uint32_t size,
                     uint32_t *length) {
    const std::string &value = static_cast<DevInfoLeaf *>(context)->value;
    *length = static_cast<uint32_t>(value.size());
    if (buffer != nullptr && offset < value.size()) {
        std::memcpy(buffer, value.data() + offset, std::min<size_t>(size, value.size() - offset));
    }
    return 0;
}

// What the operation callbacks saw (engine thread) and what they answer.
struct App {
    std::mutex lock;
    std::vector<std::string> calls;
    std::vector<std::string> wiped;
    std::vector<std::string> stateInFile;  // the tree file's State at each PartiallyLock
    void record(const std::string &call) {
        std::lock_guard<std::mutex> guard(lock);
        calls.push_back(call);
    }
    std::vector<std::string> callsSoFar() {
        std::lock_guard<std::mutex> guard(lock);
        return calls;
    }
};

App &app() {
    static App a;
    return a;
}

int32_t onFullyLock(QXA_LAWMO *, void *, int32_t *result) {
    app().record("FullyLock");
    *result = 1200;
    return 1;
}

// The server's Exec data names the result the test wants.
int32_t onPartiallyLock(QXA_LAWMO *, const uint8_t *data, uint32_t size, void *, int32_t *result) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    app().record("PartiallyLock " + text);
    app().stateInFile.push_back(TreeFileReader(readTreeFile()).value(kStateUri).value_or("?"));
    *result = static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
    return 1;
}

int32_t onUnLock(QXA_LAWMO *, const uint8_t *, uint32_t, void *, int32_t *) {
    app().record("UnLock");
    return 0;  // finishes later
}

int32_t onFactoryReset(QXA_LAWMO *, void *, int32_t *) {
    app().record("FactoryReset");
    return 0;
}

int32_t onWipe(QXA_LAWMO *, void *, QXA_UTL_DynArray *list, int32_t *result) {
    app().record("Wipe");
    for (uint32_t i = 0; list != nullptr && i < list->count; i++) {
        app().wiped.emplace_back(static_cast<const char *>(QXA_UTL_DynArray_getItem(list, i)));
    }
    *result = 1200;
    return 1;
}

const QXA_LAWMO_Callbacks kCallbacks = {onFullyLock, onPartiallyLock, onUnLock, onFactoryReset,
                                        onWipe};

int32_t runEngine(void *) {
    (void)QXA_run();
    return 1;
}

// The engine started as the lock-and-wipe client starts it, with the object made after start.
class LawEngine {
  public:
    ~LawEngine() { stop(); }

    uint16_t start() {
        thread_ = TG_PL_Thread_createEx("QXA_THREAD");
        if (thread_ == nullptr) return kQxaNoMemory;
        TG_PL_Thread_setEventFunc(thread_, runEngine, nullptr);
        uint16_t r = QXA_create(thread_);
        if (r != 0) {
            TG_PL_Thread_destroy(thread_);
            thread_ = nullptr;
            return r;
        }
        // The most verbose log and every debug area, message dumps included.
        QXA_UTL_Logger_setDefaultLevel(QXA_LOG_LEVEL_VERBOSE);
        if (void *debug = QXA_CORE_TDMContext_getDebugData()) {
            *static_cast<uint32_t *>(debug) = 0xFFFFFFFFu;
        }
        r = QXA_Config_setIU32("maxmsgsize", 3000);
        if (r == 0) r = QXA_Config_setDMAccountConfiguration(2, "./DMAcc");
        if (r == 0) r = QXA_Config_setOMADMUserAgentName(kUserAgent);
        if (r == 0) r = QXA_Config_setDMHttpAuthentication(1, kHttpUser, kHttpPassword);
        if (r == 0) r = QXA_registerSessionStateObserver(SessionRecorder::observe);
        if (r == 0) r = QXA_start();
        if (r == 0) {
            QXA_lockMutex();
            for (DevInfoLeaf &leafEntry : devInfo()) {
                if (r == 0) {
                    r = QXA_Tree_registerExternalStorage(leafEntry.uri, readDevInfo, nullptr,
                                                         &leafEntry);
                }
            }
            if (r == 0) r = QXA_Tree_replaceProperty("./DevInfo/Mod", "Type", "text/plain", 10);
            lawmo = QXA_LAWMO_create(kRoot, &kCallbacks, &app());
            if (r == 0 && lawmo == nullptr) r = kQxaNodeMissing;
            QXA_releaseMutex();
        }
        if (r != 0) stop();
        return r;
    }

    void stop() {
        if (thread_ == nullptr) return;
        QXA_stop();
        QXA_LAWMO_destroy(&lawmo);
        QXA_destroy();
        TG_PL_Thread_destroy(thread_);
        thread_ = nullptr;
    }

    QXA_LAWMO *lawmo = nullptr;

  private:
    TG_PL_Thread *thread_ = nullptr;
};

// ---- Scenario text ----------------------------------------------------------------------------

std::string scenario(const char *auth, const std::vector<std::string> &steps) {
    tavi::test::dm::ScenarioHead head;
    head.auth = auth;
    return tavi::test::dm::scenario(head, steps);
}

std::string execOn(const std::string &operation, const std::string &correlator,
                   const std::string &data = "") {
    return command("Exec", "<Correlator>" + correlator + "</Correlator>" +
                               item(std::string("./LAWMO/Operations/") + operation, data));
}

std::string getState() { return command("Get", item(kStateUri)); }

// ---- Reading the client's messages --------------------------------------------------------------

std::string between(const std::string &text, const std::string &open, const std::string &close,
                    size_t from, size_t limit) {
    const size_t a = text.find(open, from);
    if (a == std::string::npos || a >= limit) return "<none>";
    const size_t start = text.find('>', a) + 1;
    const size_t end = text.find(close, start);
    if (end == std::string::npos || end > limit) return "<none>";
    std::string value = text.substr(start, end - start);
    const size_t first = value.find_first_not_of(" \n\t");
    const size_t last = value.find_last_not_of(" \n\t");
    value = first == std::string::npos ? "" : value.substr(first, last - first + 1);
    // Values travel as CDATA sections ("pcdataopaque" "cdata").
    const std::string cdata = "<![CDATA[";
    if (value.rfind(cdata, 0) == 0 && value.size() >= cdata.size() + 3 &&
        value.compare(value.size() - 3, 3, "]]>") == 0) {
        value = value.substr(cdata.size(), value.size() - cdata.size() - 3);
    }
    return value;
}

// The items of every Replace of a decoded message: "path=value type format" each.
std::vector<std::string> replaceItems(const std::string &message, int *replaces) {
    std::vector<std::string> items;
    *replaces = 0;
    for (size_t at = message.find("<Replace>"); at != std::string::npos;
         at = message.find("<Replace>", at + 1)) {
        ++*replaces;
        const size_t end = message.find("</Replace>", at);
        for (size_t i = message.find("<Item>", at); i != std::string::npos && i < end;
             i = message.find("<Item>", i + 1)) {
            const size_t itemEnd = message.find("</Item>", i);
            items.push_back(between(message, "<LocURI", "</LocURI>", i, itemEnd) + "=" +
                            between(message, "<Data", "</Data>", i, itemEnd) + " " +
                            between(message, "<Type", "</Type>", i, itemEnd) + " " +
                            between(message, "<Format", "</Format>", i, itemEnd));
        }
    }
    return items;
}

std::string fileText(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// ---- Fixture ----------------------------------------------------------------------------------

class LawSession : public testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_TRUE(ProxyFixture::setUp(TDM_LAW_TESTLIB_PATH)); }

    void SetUp() override {
        SessionRecorder::reset();
        // The engine starts its MMI platform layer; the scripted one answers nothing here.
        MmiScript::instance().reset();
        ProxyFixture::setReadTimeout(5000);
        tavi::test::clearJvmOutput();
        unlink("reg.conf");
        {
            std::lock_guard<std::mutex> guard(app().lock);
            app().calls.clear();
        }
        app().wiped.clear();
        app().stateInFile.clear();
    }

    void TearDown() override {
        engine_.stop();
        server_.stop();
        EXPECT_EQ("", tavi::test::jvmOutput());
    }

    void begin(const std::string &scenarioJson, const std::string &authType) {
        ASSERT_TRUE(server_.start(scenarioJson)) << server_.error();
        ASSERT_TRUE(writeTreeFile(lawTreeText(server_.url("/dm"), authType)));
        ASSERT_EQ(engine_.start(), 0);
    }

    void runClientSession() {
        QXA_SessionContext *context = QXA_createSessionContext("law-test", nullptr);
        const uint16_t r = QXA_triggerDMSession(kAccountRoot, nullptr, nullptr, 0, context);
        if (r != 0) QXA_destroySessionContext(&context);
        ASSERT_EQ(r, 0);
        waitForEnds(1);
    }

    void waitForEnds(size_t count) {
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (SessionRecorder::ends(QXA_SESSION_TYPE_DM).size() < count) {
            ASSERT_LT(std::chrono::steady_clock::now(), until)
                << testing::PrintToString(server_.log());
            std::this_thread::sleep_for(20ms);
        }
        std::this_thread::sleep_for(200ms);
    }

    int64_t storedInt(const char *name) const {
        uint32_t value = 0;
        if (QXA_PersistentData_readInt(engine_.lawmo->persistentData, name, &value) != 0) {
            return -1;
        }
        return value;
    }
    std::string storedText(const char *name) const {
        char *text = nullptr;
        if (QXA_LAWMO_utl_getStringFromPersistentData(QXA_PersistentData_readString, name,
                                                      engine_.lawmo->persistentData, &text) != 0) {
            return "<absent>";
        }
        std::string s = text != nullptr ? text : "";
        QXA_PL_free(text);
        return s;
    }

    // No line of the captured log holds a secret, or a credential intermediate of the session.
    void expectNoSecrets(const tavi::test::LogCapture &log, std::vector<std::string> more = {}) {
        const tavi::test::law::Crypto &crypto = tavi::test::law::Crypto::instance();
        std::vector<std::string> secrets = {
            kClientSecret,
            kServerSecret,
            kHttpPassword,
            crypto.b64(std::string(kHttpUser) + ":" + kHttpPassword),  // the Basic header
            crypto.credentialHash(kClientName, kClientSecret),
            crypto.credentialHash(kServerId, kServerSecret),
        };
        secrets.insert(secrets.end(), more.begin(), more.end());
        // The log is there, at the verbose level, with the message dumps.
        EXPECT_TRUE(log.contains("Data to write out")) << log.dump().substr(0, 2000);
        for (const std::string &secret : secrets) {
            EXPECT_FALSE(log.contains(secret)) << secret;
        }
    }

    LawEngine engine_;
    DmServer server_;
};

// ---- Lock, wipe and a late unlock --------------------------------------------------------------

TEST_F(LawSession, LockWipeAndLateUnlockWithItsReport) {
    const std::vector<std::string> steps = {
        step("package 1",
             R"({"cred": true, "commands": [{"cmd": "Alert", "data": "1201"},
                                             {"cmd": "Replace", "source": "./DevInfo/DevId"}]})",
             reply("212", execOn("FullyLock", "fl-corr"))),
        step("fully locked", R"({"statuses": [{"cmd": "Exec", "cmdRef": "2", "data": "1200"}]})",
             reply("200", getState() + execOn("PartiallyLock", "pl-1", "1250"))),
        step("partially locked with 1250",
             R"({"statuses": [{"cmd": "Get", "cmdRef": "2", "data": "200"},
                              {"cmd": "Exec", "cmdRef": "3", "data": "1250"}],
                 "results": [{"source": "./LAWMO/State", "data": "10"}]})",
             reply("200", getState() + execOn("PartiallyLock", "pl-2", "1201"))),
        step("partially locked with 1201",
             R"({"statuses": [{"cmd": "Exec", "cmdRef": "3", "data": "1201"}],
                 "results": [{"source": "./LAWMO/State", "data": "20"}]})",
             reply("200",
                   getState() + execOn("Wipe", "wipe-corr") + execOn("UnLock", "unlock-corr"))),
        step("wiped, unlock pending",
             R"({"statuses": [{"cmd": "Exec", "cmdRef": "3", "data": "1200"},
                              {"cmd": "Exec", "cmdRef": "4", "data": "202"}],
                 "results": [{"source": "./LAWMO/State", "data": "20"}]})",
             reply("200", "")),
        step("report",
             R"({"cred": true, "commands": [{"cmd": "Alert", "data": "1226",
                 "source": "./LAWMO/Operations/UnLock", "itemData": "1400"}]})",
             reply("212", "")),
    };
    tavi::test::LogCapture log;
    begin(scenario("md5", steps), "DIGEST");
    runClientSession();
    EXPECT_EQ(server_.failures(), std::vector<std::string>{});
    EXPECT_EQ(server_.stepsPassed(), 5) << testing::PrintToString(server_.log());
    ASSERT_EQ(SessionRecorder::ends(QXA_SESSION_TYPE_DM).size(), 1u);
    EXPECT_EQ(SessionRecorder::ends(QXA_SESSION_TYPE_DM)[0].state, QXA_SESSION_STATE_COMPLETE);

    // Package 1: one Replace with every "./DevInfo" leaf in walk order, from the external
    // readers, with Type and Format.
    const std::string first = server_.message(1);
    int replaces = 0;
    const std::vector<std::string> items = replaceItems(first, &replaces);
    EXPECT_EQ(replaces, 1) << first;
    EXPECT_EQ(items,
              (std::vector<std::string>{
                  std::string("./DevInfo/DevId=") + kDeviceId + " <none> chr",
                  "./DevInfo/Man=ext-Tallgrass <none> chr", "./DevInfo/Mod=ext-LW-1 text/plain chr",
                  "./DevInfo/DmV=1.2 <none> chr", "./DevInfo/Lang=en-GB <none> chr"}))
        << first;
    EXPECT_EQ(app().callsSoFar(),
              (std::vector<std::string>{"FullyLock", "PartiallyLock 1250", "PartiallyLock 1201",
                                        "Wipe", "UnLock"}));
    // The tree file held 10 after FullyLock, 20 after PartiallyLock with 1250.
    EXPECT_EQ(app().stateInFile, (std::vector<std::string>{"10", "20"}));
    EXPECT_EQ(app().wiped, (std::vector<std::string>{"Contacts", "Messages"}));
    EXPECT_EQ(TreeFileReader(readTreeFile()).value(kStateUri), "20");
    EXPECT_EQ(storedInt(QXA_LAWMO_VALUE_OPERATION_TYPE), QXA_LAWMO_OPERATION_UNLOCK);
    EXPECT_EQ(storedText(QXA_LAWMO_VALUE_CORRELATOR), "unlock-corr");
    EXPECT_EQ(storedText(QXA_LAWMO_VALUE_ACCOUNT), kAccountRoot);

    // The application finishes the unlock late, with a result outside the valid codes.
    ASSERT_EQ(QXA_LAWMO_triggerReportSession(engine_.lawmo, 0, 1300), 0);
    waitForEnds(2);
    EXPECT_EQ(server_.failures(), std::vector<std::string>{});
    EXPECT_EQ(server_.stepsPassed(), 6) << testing::PrintToString(server_.log());
    EXPECT_EQ(SessionRecorder::ends(QXA_SESSION_TYPE_DM)[1].state, QXA_SESSION_STATE_COMPLETE);
    const std::string report = server_.message(6);
    EXPECT_NE(report.find(QXA_LAWMO_ALERT_TYPE), std::string::npos) << report;
    EXPECT_NE(report.find("unlock-corr"), std::string::npos) << report;
    // The four stored values are reset once the report completed.
    EXPECT_EQ(storedText(QXA_LAWMO_VALUE_ACCOUNT), "");
    EXPECT_EQ(storedText(QXA_LAWMO_VALUE_CORRELATOR), "");
    EXPECT_EQ(storedInt(QXA_LAWMO_VALUE_OPERATION_TYPE), QXA_LAWMO_OPERATION_NONE);
    EXPECT_EQ(storedInt(QXA_LAWMO_VALUE_RESULT_CODE), 1200);
    expectNoSecrets(log);
}

// ---- Server credentials -----------------------------------------------------------------------

TEST_F(LawSession, ServerWithoutOrWithWrongCredentialsIsChallengedAndStopped) {
    struct Case {
        const char *cred;
        const char *status;  // the client's Status for the server's header
    } cases[] = {{"none", "407"}, {"wrong", "401"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cred);
        SessionRecorder::reset();
        const std::string more = std::string(", \"cred\": \"") + c.cred + "\"";
        const std::vector<std::string> steps = {
            step("package 1", R"({"cred": true, "commands": [{"cmd": "Alert", "data": "1201"}]})",
                 reply("212", execOn("FullyLock", "c1") + execOn("Wipe", "c2"), true, more)),
            step("challenged",
                 std::string(R"({"statuses": [{"cmd": "SyncHdr", "cmdRef": "0", "data": ")") +
                     c.status + R"(", "chal": "md5"}]})",
                 reply("212", execOn("FullyLock", "c3"), true, more)),
        };
        tavi::test::LogCapture log;
        begin(scenario("md5", steps), "DIGEST");
        runClientSession();
        const std::vector<SessionReport> ends = SessionRecorder::ends(QXA_SESSION_TYPE_DM);
        ASSERT_EQ(ends.size(), 1u);
        EXPECT_EQ(ends[0].state, QXA_SESSION_STATE_ABORTED);
        EXPECT_EQ(ends[0].error, kQxaHttpAuth) << std::hex << ends[0].error;
        EXPECT_EQ(server_.failures(), std::vector<std::string>{});
        EXPECT_EQ(server_.stepsPassed(), 2) << testing::PrintToString(server_.log());
        EXPECT_EQ(app().callsSoFar(), std::vector<std::string>{});
        engine_.stop();
        server_.stop();
        expectNoSecrets(log);
    }
}

// ---- HMAC -------------------------------------------------------------------------------------

TEST_F(LawSession, HmacHeaderCarriesTheMacOfTheBytesSent) {
    const std::vector<std::string> steps = {
        step("package 1", R"({"hmac": true, "commands": [{"cmd": "Alert", "data": "1201"}]})",
             reply("200", execOn("FullyLock", "h1"))),
        step("locked", R"({"hmac": true, "statuses": [{"cmd": "Exec", "data": "1200"}]})",
             reply("200", "")),
    };
    tavi::test::LogCapture log;
    begin(scenario("hmac", steps), "HMAC");
    runClientSession();
    EXPECT_EQ(server_.failures(), std::vector<std::string>{});
    EXPECT_EQ(server_.stepsPassed(), 2) << testing::PrintToString(server_.log());
    EXPECT_EQ(app().callsSoFar(), std::vector<std::string>{"FullyLock"});
    engine_.stop();
    server_.stop();

    const tavi::test::law::Crypto &crypto = tavi::test::law::Crypto::instance();
    // The client's first message is signed with the nonce it starts with ("client-nonce").
    const std::string body = fileText(server_.directory() + "/msg-1.raw");
    const std::string hdr = fileText(server_.directory() + "/msg-1.hdr");
    ASSERT_FALSE(body.empty());
    const size_t mac = hdr.find("mac=");
    ASSERT_NE(mac, std::string::npos) << hdr;
    const std::string sent = hdr.substr(mac + 4, hdr.find_first_of("\r\n,", mac) - mac - 4);
    EXPECT_EQ(sent, crypto.hmac(kClientName, kClientSecret, "client-nonce", body)) << hdr;
    EXPECT_NE(hdr.find("username=\"client-user\""), std::string::npos) << hdr;
    expectNoSecrets(log, {crypto.b64md5(body)});
}

}  // namespace
