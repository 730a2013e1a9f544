// The client's start-up, shut-down and service bridge inside a real Java VM, driven as the Java
// service drives it: Utils, AlarmHandler and Ipl register, ClientService calls "initEngine" on a
// working directory with a tree file, sends event bytes and calls "destroyEngine". Checked: the
// order of the Java calls, the operator's configuration, the stored client password, Basic
// credentials and the device leaves served by the binding (the computed password against the
// test's own computation), a start that Java refuses, shut-down with events still queued, long
// events, events whose values have the wrong kind, file modes with the file-creation mask at 0,
// and that no secret reaches the log.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "dm/dma/bl/fumo_act_common.h"
#include "dm/dma/bl/fumo_binding.h"
#include "dm/fwuclient/fwu_service.h"
#include "dm/sdk/source/engine/core/config.h"
#include "dm/sdk/source/engine/core/qxa_api.h"
#include "dm/sdk/source/engine/core/qxa_comm.h"
#include "dm/sdk/source/engine/core/qxa_tree.h"
#include "dm/sdk/source/pkg/util/md5.h"
#include "tests/dm/fwuclient/fwu_java_fixture.h"
#include "tests/dm/support/engine_codes.h"
#include "tests/dm/support/tree_text.h"
#include "tests/support/case_directory.h"
#include "tests/support/log_capture.h"

using namespace tavi::test::dm::codes;

namespace {

using namespace tavi::test::fwu;
using tavi::test::env;

constexpr char kTreeFile[] = "fwu_tree.xml";
constexpr char kAccountSecret[] = "stored-client-secret";
constexpr char kAccountName[] = "harbor-user";
constexpr char kLastSessionId[] = "1f3";  // hexadecimal: 499
constexpr char kDeviceId[] = "IMEI:123456789012345";

// ---- The tree file --------------------------------------------------------------------------

using tavi::test::dm::leaf;
using tavi::test::dm::node;

std::string treeText() {
    const std::string account = node(
        "HarborUser",
        leaf("AppID", "w7") + leaf("ServerID", "harbor-server") + leaf("Name", "Harbor") +
            leaf("AAuthPref", "BASIC") +
            node("AppAddr",
                 node("A1", leaf("Addr", "http://127.0.0.1:9/dm") + leaf("AddrType", "URI") +
                                node("Port", node("P1", leaf("PortNbr", "9"))))) +
            node("AppAuth",
                 node("ClCred", leaf("AAuthLevel", "CLCRED") + leaf("AAuthType", "BASIC") +
                                    leaf("AAuthName", kAccountName) +
                                    leaf("AAuthSecret", kAccountSecret)) +
                     node("SrvCred", leaf("AAuthLevel", "SRVCRED") + leaf("AAuthType", "BASIC") +
                                         leaf("AAuthName", "harbor-server") +
                                         leaf("AAuthSecret", "server-secret"))));
    const std::string fumo = node(
        "FwUpdate",
        node("FwPkg", leaf("PkgName", "firmware") + leaf("PkgVersion", "tree-version") +
                          leaf("State", "10", "int") + node("Update", leaf("PkgData", "", "bin")) +
                          node("Download", leaf("PkgURL", "")) +
                          node("DownloadAndUpdate", leaf("PkgURL", ""))));
    const std::string children =
        node("DMAcc", account) +
        node("DevInfo", leaf("DevId", "tree-devid") + leaf("Man", "Maker") + leaf("Mod", "Model") +
                            leaf("DmV", "1.2") + leaf("Lang", "en-US") +
                            node("Ext", node("HBR", leaf("Msisdn", "tree-msisdn")))) +
        node("DevDetail", leaf("FwV", "tree-fw") + leaf("SwV", "tree-sw") +
                              node("Ext", node("HBR_FWU", leaf("Bearer", "100000") +
                                                              leaf("Message", "Better radio")))) +
        node("Ext", node("DMAuth", leaf("username", "dm-user") + leaf("password", "dm-pass")) +
                        node("DLAuth", leaf("username", "dl-user") + leaf("password", "dl-pass")) +
                        leaf("LastSessionID", kLastSessionId)) +
        fumo;
    return tavi::test::dm::treeFileText(children);
}

// ---- The password as the operator defines it, computed here on its own ------------------------

std::string md5Hex(const std::string &text) {
    QXA_UTL_MD5 context;
    uint8_t digest[16];
    QXA_UTL_MD5_init(&context);
    QXA_UTL_MD5_update(&context, reinterpret_cast<const uint8_t *>(text.data()),
                       static_cast<uint32_t>(text.size()));
    QXA_UTL_MD5_final(digest, &context);
    std::string hex;
    char pair[3];
    for (uint8_t b : digest) {
        std::snprintf(pair, sizeof pair, "%02x", b);
        hex += pair;
    }
    return hex;
}

// MD5 hex of (MD5 hex of user ":" password) ":" the session id in decimal ":" the fourteen
// characters after "IMEI:".
std::string expectedPassword(const std::string &user, const std::string &password,
                             const std::string &hexSessionId, const std::string &deviceId) {
    const unsigned long sessionId = std::stoul(hexSessionId, nullptr, 16);
    return md5Hex(md5Hex(user + ":" + password) + ":" + std::to_string(sessionId) + ":" +
                  deviceId.substr(5, 14));
}

std::string slurp(const char *path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

mode_t modeOf(const char *path) {
    struct stat st;
    return ::stat(path, &st) == 0 ? (st.st_mode & 0777) : 0;
}

// A leaf read through the public tree interface: its text, or "error <code>".
std::string treeValue(const char *uri) {
    char buffer[256];
    uint32_t length = sizeof buffer - 1;
    uint16_t result = QXA_Tree_getStringValue(uri, buffer, &length);
    if (result != 0) return "error " + std::to_string(result);
    buffer[length < sizeof buffer ? length : sizeof buffer - 1] = '\0';
    return buffer;
}

// Polls until the condition holds (at most ten seconds); its last result.
template <typename Condition>
bool eventually(Condition condition) {
    for (int i = 0; i < 2000 && !condition(); ++i) usleep(5000);
    return condition();
}

// The engine stays "not started" until its first work is queued; without an engine it answers
// "stopped".
bool engineExists() { return QXA_getEngineState() != QXA_ENGINE_STATE_STOPPED; }

class Service : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        loadClient();
        oldMask_ = ::umask(0);
        ASSERT_NE(getcwd(workDir_, sizeof workDir_), nullptr);
        std::ofstream(kTreeFile) << treeText();
        ASSERT_EQ(::chmod(kTreeFile, 0644), 0);
        utils_ = newObject("com/coastline/android/fwu/Utils");
        alarms_ = newObject("com/coastline/android/fwu/AlarmHandler");
        ipl_ = newObject("com/coastline/android/fwu/Ipl");
        service_ = newObject("com/coastline/android/fwu/ClientService");
        ASSERT_NE(service_, nullptr);
        setString(ipl_, "treePath", kTreeFile);
        setString(utils_, "deviceId", kDeviceId);
        for (jobject o : {utils_, alarms_, ipl_}) callVoid(o, "initN");
    }
    void TearDown() override {
        destroy();  // harmless when the case already stopped the client
        ::umask(oldMask_);
        for (jobject o : {utils_, alarms_, ipl_, service_}) env()->DeleteGlobalRef(o);
    }

    void start() {
        JNIEnv *e = env();
        jstring dir = e->NewStringUTF(workDir_);
        call("initEngine", "(Ljava/lang/String;)V", dir);
        e->DeleteLocalRef(dir);
    }
    void destroy() { call("destroyEngine", "()V"); }
    void send(const std::string &text) {
        JNIEnv *e = env();
        jstring event = e->NewStringUTF(text.c_str());
        call("send", "(Ljava/lang/String;)V", event);
        e->DeleteLocalRef(event);
    }
    // The first received event with this id in text form, or "" after the time-out.
    std::string waitFor(int eventId, int millis = 10000) {
        JNIEnv *e = env();
        jclass cls = e->GetObjectClass(service_);
        jmethodID wait =
            e->GetMethodID(cls, "waitFor", "(IJ)Lcom/coastline/android/fwu/ClientService$Event;");
        e->DeleteLocalRef(cls);
        jobject event = e->CallObjectMethod(service_, wait, eventId, static_cast<jlong>(millis));
        EXPECT_FALSE(e->ExceptionCheck());
        if (event == nullptr) return "";
        jclass eventClass = e->GetObjectClass(event);
        jmethodID toString = e->GetMethodID(eventClass, "toString", "()Ljava/lang/String;");
        auto text = static_cast<jstring>(e->CallObjectMethod(event, toString));
        EXPECT_FALSE(e->ExceptionCheck());
        const char *chars = e->GetStringUTFChars(text, nullptr);
        std::string out = chars;
        e->ReleaseStringUTFChars(text, chars);
        e->DeleteLocalRef(text);
        e->DeleteLocalRef(eventClass);
        e->DeleteLocalRef(event);
        return out;
    }
    int count(int eventId) {
        JNIEnv *e = env();
        jclass cls = e->GetObjectClass(service_);
        jmethodID method = e->GetMethodID(cls, "count", "(I)I");
        e->DeleteLocalRef(cls);
        const int n = e->CallIntMethod(service_, method, eventId);
        EXPECT_FALSE(e->ExceptionCheck());
        return n;
    }
    int intField(jobject object, const char *name) {
        return env()->GetIntField(object, fieldOf(object, name, "I"));
    }
    template <typename... Args>
    void call(const char *method, const char *signature, Args... args) {
        JNIEnv *e = env();
        jclass cls = e->GetObjectClass(service_);
        jmethodID id = e->GetMethodID(cls, method, signature);
        e->DeleteLocalRef(cls);
        ASSERT_NE(id, nullptr) << method;
        e->CallVoidMethod(service_, id, args...);
        ASSERT_FALSE(e->ExceptionCheck()) << method;
    }

    tavi::test::CaseDirectory dir_;
    tavi::test::LogCapture log_;
    char workDir_[PATH_MAX] = {};
    mode_t oldMask_ = 0;
    jobject utils_ = nullptr, alarms_ = nullptr, ipl_ = nullptr, service_ = nullptr;
};

TEST_F(Service, StartsInOrderWithTheOperatorsConfiguration) {
    // The service's own file-creation mask is not the client's to change.
    ::umask(027);
    start();
    EXPECT_EQ(::umask(0), 027u);
    // Java is asked first whether the client may run, then for the tree file.
    const std::string iplCalls = takeCalls(ipl_);
    EXPECT_EQ(iplCalls.rfind("iplOnDMCInit() iplCfgGetTreePath()", 0), 0u) << iplCalls;
    EXPECT_TRUE(log_.contains("Starting Harbor OS Update Client version 01.04.07"));
    EXPECT_TRUE(log_.contains("added SM UIALERT"));
    EXPECT_TRUE(eventually([&] { return log_.contains("starting queue"); }));
    EXPECT_TRUE(engineExists());
    EXPECT_NE(fumoMO, nullptr);

    EXPECT_EQ(QXA_Config_getIU32("maxmsgsize"), 10000u);
    EXPECT_EQ(QXA_Config_getEnum("notif"), 3);
    EXPECT_EQ(QXA_Config_getIU32("maxnetretries"), 0u);
    EXPECT_EQ(QXA_Config_getIBool("abort_if_client_command_failed"), 1u);
    EXPECT_EQ(QXA_Config_getIBool("use_extended_fumo_status_codes"), 1u);
    EXPECT_STREQ(QXA_Config_getOMADMUserAgentName(), "HaRbOr/UA(DM)1.2/fota");
    EXPECT_STREQ(QXA_Config_getOMADLUserAgentName(), "HARBOR/2.0/fota");
    // Basic credentials of both servers, from ./Ext/DMAuth and ./Ext/DLAuth.
    ASSERT_NE(QXA_Comm_getDmParams(), nullptr);
    EXPECT_EQ(QXA_Comm_getDmParams()->authLevel, 1);
    EXPECT_STREQ(QXA_Comm_getDmParams()->userNamePassword, "ZG0tdXNlcjpkbS1wYXNz");
    EXPECT_EQ(QXA_Comm_getDlParams()->authLevel, 1);
    EXPECT_STREQ(QXA_Comm_getDlParams()->userNamePassword, "ZGwtdXNlcjpkbC1wYXNz");

    // The first account's stored secret is kept in the registry for the password computation.
    EXPECT_NE(slurp("reg.conf").find(std::string("/clientPassword=") + kAccountSecret),
              std::string::npos);

    // The device's leaves come from Java, not from the tree file.
    struct Leaf {
        const char *uri;
        std::string value;
    } const leaves[] = {
        {"./DevInfo/DevId", kDeviceId},
        {"./DevInfo/Ext/HBR/Msisdn", "+15550100"},
        {"./DevDetail/FwV", "FW-1.0"},
        {"./DevDetail/SwV", "SW-2.0"},
        {"./FwUpdate/FwPkg/PkgVersion", "PKG-3.0"},
        {"./DMAcc/HarborUser/AppAuth/ClCred/AAuthSecret",
         expectedPassword(kAccountName, kAccountSecret, kLastSessionId, kDeviceId)},
    };
    for (const Leaf &l : leaves) EXPECT_EQ(treeValue(l.uri), l.value) << l.uri;
    EXPECT_TRUE(log_.contains("read_external called with mode pkgversion"));
    EXPECT_TRUE(log_.contains("LastSessionID is  0x1f3"));

    destroy();
    EXPECT_EQ(fumoMO, nullptr);
    EXPECT_FALSE(engineExists());
}

TEST_F(Service, ExternalReadsServeFromTheOffsetOrAskForRoom) {
    start();
    const std::string devId = kDeviceId;
    struct Case {
        uint32_t offset, size;
        uint16_t result;
        const char *copied;
    } const cases[] = {
        {0, 64, 0, kDeviceId},
        {5, 64, 0, "123456789012345"},
        {static_cast<uint32_t>(devId.size()), 64, 0, ""},  // at the end: nothing, still 0
        {1000, 64, 0, ""},
        {0, static_cast<uint32_t>(devId.size()), 0, kDeviceId},  // exactly fits
        {0, 4, kQxaBufferTooSmall, ""},                          // the tree manager retries
        {18, 2, 0, "45"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + "/" + std::to_string(c.size));
        uint8_t buffer[64];
        std::memset(buffer, '#', sizeof buffer);
        uint32_t length = 0;
        EXPECT_EQ(read_external(const_cast<char *>("devid"), c.offset, buffer, c.size, &length),
                  c.result);
        EXPECT_EQ(length, devId.size());  // the full length in every case
        const size_t n = std::strlen(c.copied);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), n), c.copied);
        EXPECT_EQ(buffer[n], '#');  // no terminator, nothing beyond
    }
}

TEST_F(Service, PasswordFollowsTheSessionKindAndTheSwitch) {
    // A push-started session takes the push's session id from the registry.
    std::ofstream("reg.conf") << "/wap_session_id=0ab3\n";
    start();
    set_nia_session(1);
    EXPECT_EQ(treeValue("./DMAcc/HarborUser/AppAuth/ClCred/AAuthSecret"),
              expectedPassword(kAccountName, kAccountSecret, "0ab3", kDeviceId));
    EXPECT_TRUE(log_.contains("LastSessionID is 0x0ab3"));
    set_nia_session(0);
    // A device id too short for the password: the read fails instead of serving garbage.
    setString(utils_, "deviceId", "IMEI:1234");
    EXPECT_EQ(treeValue("./DMAcc/HarborUser/AppAuth/ClCred/AAuthSecret").rfind("error ", 0), 0u);
    destroy();

    // With the switch set the tree file's own value is served.
    std::ofstream("reg.conf") << "/disable_dmpasswd=yes\n";
    log_.clear();
    start();
    EXPECT_TRUE(log_.contains("Disable DM passwd"));
    EXPECT_EQ(treeValue("./DMAcc/HarborUser/AppAuth/ClCred/AAuthSecret"), kAccountSecret);
}

TEST_F(Service, RefusedStartMakesNothingAndStopsHarmlessly) {
    setBool(ipl_, "mayStart", false);
    start();
    EXPECT_EQ(takeCalls(ipl_), "iplOnDMCInit()");
    EXPECT_FALSE(log_.contains("starting queue"));
    EXPECT_FALSE(engineExists());
    EXPECT_EQ(fumoMO, nullptr);
    // Without a queue thread nothing would ever handle an event: it is dropped at once.
    send("80c 1d=1 1a='lost' 1b=5");
    EXPECT_TRUE(log_.contains("Dropping event(0x80c) from application"));
    destroy();
    destroy();
    EXPECT_EQ(count(0x80c), 0);
    EXPECT_EQ(modeOf("reg.conf"), 0u);  // nothing was written

    // The same process starts normally afterwards.
    setBool(ipl_, "mayStart", true);
    start();
    EXPECT_TRUE(engineExists());
    send("80c 1d=1 1a='found' 1b=5");
    EXPECT_EQ(waitFor(0x80c), "80c 1d=1 1a='found' 1b=5 1c=-1");
}

TEST_F(Service, StopHandlesTheQueuedEventsAndJavaStillGetsThem) {
    start();
    setInt(service_, "recvDelayMillis", 20);  // the queue thread falls behind
    for (int i = 0; i < 15; ++i)
        send("80c 1d=1 1a='n" + std::to_string(i) + "' 1b=" + std::to_string(i));
    destroy();
    EXPECT_EQ(count(0x80c), 15);
    JNIEnv *e = env();
    jclass cls = e->GetObjectClass(service_);
    jmethodID take = e->GetMethodID(cls, "takeReceived", "()Ljava/lang/String;");
    e->DeleteLocalRef(cls);
    auto text = static_cast<jstring>(e->CallObjectMethod(service_, take));
    ASSERT_FALSE(e->ExceptionCheck());
    const char *chars = e->GetStringUTFChars(text, nullptr);
    const std::string received = chars;
    e->ReleaseStringUTFChars(text, chars);
    e->DeleteLocalRef(text);
    std::string expected;
    for (int i = 0; i < 15; ++i) {
        expected += "80c 1d=1 1a='n" + std::to_string(i) + "' 1b=" + std::to_string(i) + " 1c=-1";
        if (i < 14) expected += "\n";
    }
    EXPECT_EQ(received, expected);
    // Events after the stop are dropped, not posted into a released framework.
    send("80c 1d=1 1a='late' 1b=0");
    EXPECT_TRUE(log_.contains("Dropping event(0x80c) from application"));
}

TEST_F(Service, LongEventsReachJavaWhole) {
    start();
    const std::string text(1000, 'x');
    send("80c 1d=2 1a='" + text + "' 1b=30 1c=1");
    EXPECT_EQ(waitFor(0x80c), "80c 1d=2 1a='" + text + "' 1b=30 1c=1");
    EXPECT_GT(intField(service_, "largestEventLength"), 1000);
    EXPECT_EQ(intField(service_, "malformedEvents"), 0);
    EXPECT_TRUE(log_.contains("overflow, allocating data for the receive event buffer, size="));
}

TEST_F(Service, EventsWithValuesOfTheWrongKindAreRefused) {
    start();
    struct Case {
        const char *event;
        const char *refusal;  // null: accepted
    } const cases[] = {
        // A push message sent as an integer would reach the action as a pointer word.
        {"4401 fa1=5", "Refusing event(0x4401) from application: value 0xfa1 has the wrong kind"},
        {"e05 1a=7", "Refusing event(0xe05) from application: value 0x1a has the wrong kind"},
        {"80c 1d='two' 1a='x' 1b=1",
         "Refusing event(0x80c) from application: value 0x1d has the wrong kind"},
        {"4402 fb9=#0102",
         "Refusing event(0x4402) from application: value 0xfb9 has the wrong kind"},
        // Ids the machines do not know pass as they are; no values is fine too.
        {"e04", nullptr},
        {"80c 1d=3 1a='ok' 1b=2 5f='intent'", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.event);
        log_.clear();
        send(c.event);
        if (c.refusal != nullptr) {
            EXPECT_TRUE(log_.contains(c.refusal)) << log_.dump();
        } else {
            EXPECT_FALSE(log_.contains("Refusing event"));
        }
    }
    // Only the accepted screen is shown.
    EXPECT_EQ(waitFor(0x80c), "80c 1d=3 1a='ok' 1b=2 1c=-1");
    destroy();
    EXPECT_EQ(count(0x80c), 1);
}

TEST_F(Service, ClientFilesGetTheirOwnModesWithTheMaskAtZero) {
    start();
    // A change of the tree is written back through the tree file.
    ASSERT_EQ(QXA_Tree_replaceStringValue("./Ext/LastSessionID", "2a"), 0);
    ASSERT_EQ(QXA_Tree_writeToPersistentStorage(), 0);
    destroy();
    EXPECT_EQ(modeOf("reg.conf"), 0600u);
    EXPECT_EQ(modeOf(kTreeFile), 0600u);
}

TEST_F(Service, SecretsStayOutOfTheLogInDebugMode) {
    std::ofstream("reg.conf") << "/debug_qxa=yes\n";
    start();
    EXPECT_EQ(g_debug_qxa, 1);
    const std::string computed =
        expectedPassword(kAccountName, kAccountSecret, kLastSessionId, kDeviceId);
    EXPECT_EQ(treeValue("./DMAcc/HarborUser/AppAuth/ClCred/AAuthSecret"), computed);
    destroy();
    ASSERT_TRUE(log_.contains("changed the directory to"));
    for (const std::string &secret :
         {std::string(kAccountSecret), computed, std::string("dm-pass"), std::string("dl-pass")}) {
        EXPECT_FALSE(log_.contains(secret)) << secret;
    }
    g_debug_qxa = 0;
}

}  // namespace
