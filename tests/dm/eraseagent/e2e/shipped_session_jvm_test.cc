// A server-initiated lock, unlock and wipe session of the shipped liberaseagent.so, end to end:
// the JVM loads the library, the framework and wipe services register, and the scripted DM
// server (tests/dm/support/dm_server.py) on loopback plays the server. A push signed with the
// server's secret (by tests/dm/support/dm_push.py) arrives through "wapPushReceived"; the session
// authenticates both ways with MD5, package 1 carries the identity from the wipe service, the
// HTTP Basic header comes from "./Ext/DMAuth"; the server's lock operations are answered with
// their failure codes and leave State alone, a Get of the client secret is refused, the server
// replaces the wipe password and wipes: "tryWipe" gets exactly that password. At the end the
// wake lock is released, stored notifications are run and the machine is back in its initial
// state. Pushes that must start nothing reach no server, and no secret reaches the log.
#include <gtest/gtest.h>
#include <jni.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/dm/eraseagent/e2e/shipped_fixture.h"
#include "tests/dm/support/dm_server_driver.h"
#include "tests/support/jvm_host.h"
#include "tests/support/log_capture.h"

namespace {

using namespace eraseagent_e2e;
using tavi::test::env;
using tavi::test::dm::DmServer;
using tavi::test::dm::quoted;
using tavi::test::dm::step;
namespace dm = tavi::test::dm;

const std::vector<uint8_t> kKey = {0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x98};
constexpr char kKeyText[] = "2132435465768798";
constexpr char kServerId[] = "srvid";
constexpr char kServerSecret[] = "server-secret";
constexpr char kServerNonceRaw[] = "server-nonce";
constexpr char kServerNonce[] = "c2VydmVyLW5vbmNl";  // Base64 of kServerNonceRaw
constexpr char kClientName[] = "client-user";
constexpr char kClientSecret[] = "client-secret";
constexpr char kClientNonce[] = "Y2xpZW50LW5vbmNl";
constexpr char kImei[] = "490154203237518";
constexpr char kModel[] = "LW-1";
constexpr char kMsisdn[] = "15551234567";
constexpr char kNewWipePassword[] = "new-wipe-pw";
constexpr char kSecretUri[] = "./DMAcc/HarborUser/AppAuth/ClCred/AAuthSecret";

std::string aclLeaf(const char *name, const std::string &value, const char *acl) {
    return std::string("<leaf><name>") + name +
           "</name><add/><copy/><delete/><exec/><get/><replace/><acl>" + acl +
           "</acl><format>chr</format><value>" + value + "</value></leaf>";
}

// The application's tree with the HarborUser account pointed at the server: MD5 both ways, the
// client's name and secret answered by the wipe service (the secret's ACL grants no Get).
std::string sessionTreeText(int port) {
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/dm";
    const std::string account = node(
        "HarborUser",
        leaf("AppID", "w7") + leaf("ServerID", kServerId) + leaf("Name", "Harbor") +
            leaf("AAuthPref", "DIGEST") +
            node("AppAddr",
                 node("A1", leaf("Addr", url) + leaf("AddrType", "URI") +
                                node("Port", node("P1", leaf("PortNbr", std::to_string(port)))))) +
            node(
                "AppAuth",
                node("ClCred", leaf("AAuthLevel", "CLCRED") + leaf("AAuthType", "DIGEST") +
                                   leaf("AAuthName", "") + aclLeaf("AAuthSecret", "", "Replace=*") +
                                   leaf("AAuthData", kClientNonce, "bin")) +
                    node("SR", leaf("AAuthLevel", "SRVCRED") + leaf("AAuthType", "DIGEST") +
                                   leaf("AAuthName", kServerId) +
                                   leaf("AAuthSecret", kServerSecret) +
                                   leaf("AAuthData", kServerNonce, "bin"))));
    tavi::test::dm::LawmoShape lawmo;
    lawmo.withConfig = false;  // the server's operations need no user notification
    return treeFileText(
        lawmoSubtree(lawmo) +
        node("DevInfo", leaf("DevId", "") + leaf("Man", "Tallgrass") + leaf("Mod", "") +
                            leaf("DmV", "1.2") + leaf("Lang", "en-US") +
                            node("Ext", node("HBR", leaf("Msisdn", "")))) +
        node("DMAcc", account) +
        node("Ext", leaf("DMProxy", "") + leaf("DLProxy", "") +
                        node("DMAuth", leaf("username", kDmUser) + leaf("password", kDmPassword))) +
        node("DevDetail", node("Ext", node("HBR_WIPE", leaf("Password", kWipePassword)))));
}

std::string decodeBase64(const std::string &text) {
    static const std::string kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        const size_t value = kAlphabet.find(c);
        if (value == std::string::npos) continue;  // padding
        bits = (bits << 6) | static_cast<uint32_t>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

// The server's whole log as one text (for failure messages and the secret checks).
std::string logText(const DmServer &server) {
    std::string text;
    for (const std::string &line : server.log()) text += line + "\n";
    return text;
}
// How many lines of the server's log begin with the word.
size_t count(const DmServer &server, const std::string &word) { return server.lines(word).size(); }
// The raw bytes of the last nonce the client challenged the server with (the one the next
// notification is signed with); the tree's nonce before any.
std::string serverNonce(const DmServer &server) {
    const std::vector<std::string> nonces = server.nonces("server");
    return nonces.empty() ? std::string(kServerNonceRaw) : decodeBase64(nonces.back());
}

// A reply that ends the server's message.
std::string reply(const std::string &hdrStatus, const std::string &body,
                  const std::string &more = "") {
    return dm::reply(hdrStatus, body, true, more);
}

// A server command on one target.
std::string command(const std::string &name, const std::string &target,
                    const std::string &data = "", const std::string &meta = "") {
    return dm::command(name, dm::item(target, data, meta));
}

std::string execOn(const std::string &operation) {
    return command("Exec", "./LAWMO/Operations/" + operation);
}

std::string scenario(const std::vector<std::string> &steps) {
    std::string s = "{\"auth\": \"md5\", \"encoding\": \"wbxml\"";
    s += ", \"client\": {\"name\": " + quoted(kClientName) +
         ", \"secret\": " + quoted(kClientSecret) + ", \"nonce\": " + quoted(kClientNonce) + "}";
    s += ", \"server\": {\"name\": " + quoted(kServerId) +
         ", \"secret\": " + quoted(kServerSecret) + ", \"nonce\": " + quoted(kServerNonce) + "}";
    s += ", \"steps\": [";
    for (size_t n = 0; n < steps.size(); n++) s += (n ? ",\n" : "\n") + steps[n];
    return s + "]}";
}

// The push dm_push.py builds, signed with the password; empty when the builder fails.
std::vector<uint8_t> signedPush(const std::string &password,
                                const std::string &nonce = kServerNonceRaw) {
    std::string nonceHex;
    for (unsigned char c : nonce) {
        char two[3];
        snprintf(two, sizeof two, "%02x", c);
        nonceHex += two;
    }
    const std::string bytes =
        dm::pushBytes(std::string("--server-id ") + kServerId + " --password " + password +
                      " --nonce-hex " + nonceHex + " --version 11 --session-id 0x2c");
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

int intField(jobject object, const char *field) {
    JNIEnv *e = env();
    jclass cls = e->GetObjectClass(object);
    jobject counter = e->GetObjectField(
        object, e->GetFieldID(cls, field, "Ljava/util/concurrent/atomic/AtomicInteger;"));
    jclass counterClass = e->GetObjectClass(counter);
    const jint value = e->CallIntMethod(counter, e->GetMethodID(counterClass, "get", "()I"));
    EXPECT_FALSE(e->ExceptionCheck());
    e->DeleteLocalRef(counterClass);
    e->DeleteLocalRef(counter);
    e->DeleteLocalRef(cls);
    return value;
}

class ShippedSession : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        files_ = new std::string(prepareFiles("session", kKey));
        setenv("TAVI_ERASEAGENT_TREE_KEY", kKeyText, 1);
        setenv("TAVI_ERASEAGENT_WIPE_WAIT", "1", 1);
    }

    // Writes the tree for the server's port, loads the library (once) and registers the services.
    void startApplication(int port) {
        ASSERT_FALSE(files_->empty());
        const std::string text = sessionTreeText(port);
        const std::vector<uint8_t> stored =
            crypt("encrypt", kKey, std::vector<uint8_t>(text.begin(), text.end()));
        ASSERT_FALSE(stored.empty());
        std::ofstream(*files_ + "/tree.xml", std::ios::binary)
            .write(reinterpret_cast<const char *>(stored.data()),
                   static_cast<std::streamsize>(stored.size()));

        tavi::test::loadNative(ERASEAGENT_PATH);
        JNIEnv *e = env();
        jclass proxyClass = tavi::test::findClass("com/tallgrass/qxa/comm/CommConnProxy");
        e->CallStaticVoidMethod(proxyClass, e->GetStaticMethodID(proxyClass, "initIDs", "()V"));
        ASSERT_FALSE(e->ExceptionCheck());
        jobject proxy = e->NewObject(proxyClass, e->GetMethodID(proxyClass, "<init>", "()V"));
        ASSERT_NE(nullptr, proxy);
        proxy_ = e->NewGlobalRef(proxy);
        e->DeleteLocalRef(proxy);
        callVoid(proxy_, "initInstance");
        jclass raw = tavi::test::findClass("com/tallgrass/qxa/comm/CommRawConnection");
        e->SetStaticIntField(raw, e->GetStaticFieldID(raw, "readTimeoutMs", "I"), 5000);

        const Services services = registerServices({{"deviceId", kImei},
                                                    {"modelName", kModel},
                                                    {"msisdn", kMsisdn},
                                                    {"dmAuthUser", kClientName},
                                                    {"dmAuthPass", kClientSecret}});
        wipe_ = services.wipe;
        service_ = services.framework;
        auto **lawmo = exported<void *>("lawmo_handle");
        ASSERT_NE(nullptr, lawmo);
        ASSERT_TRUE(waitFor([&] { return *lawmo != nullptr; }, 10s)) << log_.dump();
        ASSERT_TRUE(waitFor([&] { return log_.contains("event=EVENT_QXA_LOADED"); }, 10s));
    }

    void push(const std::vector<uint8_t> &bytes) {
        JNIEnv *e = env();
        const jsize size = static_cast<jsize>(bytes.size());
        jbyteArray array = e->NewByteArray(size);
        e->SetByteArrayRegion(array, 0, size, reinterpret_cast<const jbyte *>(bytes.data()));
        jclass cls = e->GetObjectClass(service_);
        e->CallVoidMethod(service_, e->GetMethodID(cls, "wapPushReceived", "([BI)V"), array, size);
        EXPECT_FALSE(e->ExceptionCheck());
        e->DeleteLocalRef(cls);
        e->DeleteLocalRef(array);
    }

    // True when the next event finds the machine in the state (by its name).
    bool inState(const char *name) {
        log_.clear();
        callVoid(service_, "wifiOn");
        if (!waitFor([&] { return log_.contains("event=EVENT_WIFI_AVAILABLE"); }, 5s)) return false;
        return log_.contains(std::string("state=") + name);
    }

    static inline std::string *files_ = nullptr;
    tavi::test::LogCapture log_;
    jobject proxy_ = nullptr;
    jobject wipe_ = nullptr;
    jobject service_ = nullptr;
};

std::string jstringText(jstring text) {
    if (text == nullptr) return "<null>";
    JNIEnv *e = env();
    const char *chars = e->GetStringUTFChars(text, nullptr);
    std::string out = chars != nullptr ? chars : "";
    e->ReleaseStringUTFChars(text, chars);
    return out;
}

// One application and one server play four sessions in order, each started by a push: the lock
// and wipe session (with a push arriving while it runs), two sessions whose server fails to
// authenticate (wrong credentials twice; none at all), and a plain session after them.
TEST_F(ShippedSession, LockWipeThenServersThatFailToAuthenticate) {
    const std::string basic = std::string("Basic ") + kBasic;
    const std::string devInfo =
        std::string(R"([{"cmd": "Alert", "data": "1200"},)") +
        R"({"cmd": "Replace", "source": "./DevInfo/DevId", "itemData": "IMEI:)" + kImei + R"("},)" +
        R"({"cmd": "Replace", "source": "./DevInfo/Mod", "itemData": ")" + kModel + R"("},)" +
        R"({"cmd": "Replace", "source": "./DevInfo/Ext/HBR/Msisdn", "itemData": ")" + kMsisdn +
        R"("}])";
    std::vector<std::string> steps = {
        step("package 1",
             R"({"cred": true, "httpAuth": )" + quoted(basic) + R"(, "commands": )" + devInfo + "}",
             reply("212",
                   execOn("FullyLock") + execOn("PartiallyLock") + execOn("UnLock") +
                       command("Get", "./LAWMO/State") + command("Get", kSecretUri) +
                       command("Replace", "./DevDetail/Ext/HBR_WIPE/Password", kNewWipePassword,
                               "<Format xmlns=\"syncml:metinf\">chr</Format>"))),
        // The answer waits, so that a push arrives while the session runs.
        step("locks answered",
             R"({"statuses": [{"cmd": "Exec", "cmdRef": "2", "data": "1402"},
                              {"cmd": "Exec", "cmdRef": "3", "data": "1403"},
                              {"cmd": "Exec", "cmdRef": "4", "data": "1404"},
                              {"cmd": "Get", "cmdRef": "5", "data": "200"},
                              {"cmd": "Get", "cmdRef": "6", "data": "425"},
                              {"cmd": "Replace", "cmdRef": "7", "data": "200"}],
                 "results": [{"source": "./LAWMO/State", "data": "30"}]})",
             reply("200", execOn("Wipe"), R"(, "delayMs": 3000)")),
        step("wiped", R"({"statuses": [{"cmd": "Exec", "cmdRef": "2", "data": "1200"}]})",
             reply("200", "")),
    };
    // Wrong server credentials, then none: challenged (401, 407) and the session stops.
    for (const auto &[cred, status] :
         std::vector<std::pair<std::string, std::string>>{{"wrong", "401"}, {"none", "407"}}) {
        const std::string more = ", \"cred\": \"" + cred + "\"";
        steps.push_back(step("package 1 (" + cred + ")",
                             R"({"cred": true, "commands": [{"cmd": "Alert", "data": "1200"}]})",
                             reply("212", execOn("Wipe"), more)));
        steps.push_back(step("challenged (" + cred + ")",
                             R"({"statuses": [{"cmd": "SyncHdr", "cmdRef": "0", "data": ")" +
                                 status + R"(", "chal": "md5"}]})",
                             reply("212", execOn("Wipe"), more)));
    }
    steps.push_back(step("plain",
                         R"({"cred": true, "commands": [{"cmd": "Alert", "data": "1200"}]})",
                         reply("212", "")));

    DmServer server;
    ASSERT_TRUE(server.start(scenario(steps)));
    startApplication(server.port());
    ASSERT_TRUE(inState("STATE_INIT")) << log_.dump();

    // Pushes that must start nothing: another signature, another header, a short body, garbage.
    std::vector<uint8_t> forged = signedPush("not-the-secret");
    ASSERT_FALSE(forged.empty());
    std::vector<uint8_t> good = signedPush(kServerSecret);
    ASSERT_GT(good.size(), 6u + 21u);
    ASSERT_EQ(0x02, good[6 + 16]);
    ASSERT_EQ(0xC8, good[6 + 17]);
    std::vector<std::vector<uint8_t>> refused = {
        forged,
        good,
        good,
        std::vector<uint8_t>(good.begin(), good.begin() + 6 + 24),
        {0x01, 0x06, 0x7F, 0xFF, 0x00}};
    refused[1][6 + 17] = 0xD8;
    refused[2][6 + 17] = 0xE8;
    for (const std::vector<uint8_t> &bytes : refused) {
        push(bytes);
        EXPECT_TRUE(waitFor([&] { return inState("STATE_INIT"); }, 10s)) << log_.dump();
    }
    EXPECT_EQ(0u, count(server, "REQUEST")) << logText(server);

    // The lock and wipe session.
    int stored = intField(wipe_, "executeStoredNIACalls");
    int released = intField(wipe_, "releaseWakeLockCalls");
    push(good);
    ASSERT_TRUE(waitFor([&] { return count(server, "REQUEST") >= 2; }, 30s)) << logText(server);
    // The server holds its answer: a push now is one the application cannot take.
    push(good);
    EXPECT_TRUE(waitFor([&] { return intField(wipe_, "canNotHandleCurrentNIACalls") == 1; }, 5s));
    EXPECT_TRUE(inState("STATE_START_DM")) << log_.dump();
    ASSERT_TRUE(waitFor([&] { return intField(wipe_, "executeStoredNIACalls") > stored; }, 30s))
        << log_.dump();
    EXPECT_TRUE(waitFor([&] { return count(server, "STEP") == 3; }, 10s)) << logText(server);
    EXPECT_EQ(0u, count(server, "FAIL")) << logText(server);
    EXPECT_GT(intField(wipe_, "releaseWakeLockCalls"), released);
    EXPECT_TRUE(waitFor([&] { return inState("STATE_INIT"); }, 10s)) << log_.dump();

    JNIEnv *e = env();
    jclass wipeClass = e->GetObjectClass(wipe_);
    const jmethodID tryWipeCalls = e->GetMethodID(wipeClass, "tryWipeCalls", "()I");
    EXPECT_EQ(1, e->CallIntMethod(wipe_, tryWipeCalls));
    ASSERT_FALSE(e->ExceptionCheck());
    auto password = static_cast<jstring>(e->CallObjectMethod(
        wipe_, e->GetMethodID(wipeClass, "wipePassword", "(I)Ljava/lang/String;"), 0));
    ASSERT_FALSE(e->ExceptionCheck());
    EXPECT_EQ(kNewWipePassword, jstringText(password));
    e->DeleteLocalRef(password);

    // The replaced password is stored through the cipher: the file holds neither markup nor
    // password, and a reader with the same key finds the new password and the unchanged State.
    const std::vector<uint8_t> onDisk = fileBytes(*files_ + "/tree.xml");
    EXPECT_FALSE(holds(onDisk, "tdmtree"));
    EXPECT_FALSE(holds(onDisk, kNewWipePassword));
    const std::vector<uint8_t> plain = crypt("decrypt", kKey, onDisk);
    EXPECT_TRUE(holds(plain, std::string("<value>") + kNewWipePassword + "</value>"));
    const std::string plainText(plain.begin(), plain.end());
    const size_t state = plainText.find("<name>State</name>");
    ASSERT_NE(std::string::npos, state);
    const std::string stateLeaf = plainText.substr(state, plainText.find("</leaf>", state) - state);
    EXPECT_NE(std::string::npos, stateLeaf.find("<value>30</value>")) << stateLeaf;

    // The servers that fail to authenticate: challenged, the session aborted, nothing wiped, and
    // the automatic cancel requested.
    jobject activity = newObject("com/tallgrass/dmcFramework/DmcActivity");
    jclass activityClass = e->GetObjectClass(activity);
    const jmethodID cancelRequested = e->GetMethodID(activityClass, "isQxaCancelRequested", "()Z");
    for (size_t passed : {5u, 7u}) {
        SCOPED_TRACE(passed);
        stored = intField(wipe_, "executeStoredNIACalls");
        push(signedPush(kServerSecret, serverNonce(server)));
        ASSERT_TRUE(waitFor([&] { return intField(wipe_, "executeStoredNIACalls") > stored; }, 30s))
            << log_.dump();
        EXPECT_TRUE(waitFor([&] { return count(server, "STEP") == passed; }, 10s))
            << logText(server);
        EXPECT_TRUE(waitFor([&] { return inState("STATE_INIT"); }, 10s)) << log_.dump();
        EXPECT_EQ(1, e->CallIntMethod(wipe_, tryWipeCalls));
        ASSERT_FALSE(e->ExceptionCheck());
        EXPECT_TRUE(e->CallBooleanMethod(activity, cancelRequested));
        ASSERT_FALSE(e->ExceptionCheck());
    }
    EXPECT_EQ(0u, count(server, "FAIL")) << logText(server);

    // The next session's start clears the request.
    stored = intField(wipe_, "executeStoredNIACalls");
    push(signedPush(kServerSecret, serverNonce(server)));
    ASSERT_TRUE(waitFor([&] { return intField(wipe_, "executeStoredNIACalls") > stored; }, 30s))
        << log_.dump();
    EXPECT_TRUE(waitFor([&] { return count(server, "STEP") == 8; }, 10s)) << logText(server);
    EXPECT_FALSE(e->CallBooleanMethod(activity, cancelRequested));
    ASSERT_FALSE(e->ExceptionCheck());
    EXPECT_EQ(0u, count(server, "FAIL")) << logText(server);
    e->DeleteLocalRef(activityClass);
    e->DeleteLocalRef(wipeClass);

    // The client secret never went on the wire, and no secret reached the log.
    EXPECT_EQ(std::string::npos, logText(server).find(kClientSecret));
    for (const char *secret :
         {kDmPassword, kBasic, kWipePassword, kNewWipePassword, kClientSecret, kServerSecret}) {
        EXPECT_FALSE(log_.contains(secret)) << secret;
    }
    const std::string output = tavi::test::jvmOutput();
    EXPECT_EQ(std::string::npos, output.find("WARNING")) << output;
}

}  // namespace
