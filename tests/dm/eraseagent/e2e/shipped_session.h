// What the end-to-end sessions of the shipped liberaseagent.so share: the identities of the
// scripted server and of the device, the application's tree pointed at the server (the HarborUser
// account with MD5 both ways), the scenario and push builders, and the running application as a
// test drives it: the tree written under the key, the library loaded, the connection proxy and
// both services registered, pushes handed to "wapPushReceived" and the machine's state asked.
#pragma once

#include <gtest/gtest.h>
#include <jni.h>

#include <string>
#include <vector>

#include "tests/dm/support/build_paths.h"
#include "tests/dm/eraseagent/e2e/shipped_fixture.h"
#include "tests/dm/support/dm_server_driver.h"
#include "tests/support/jvm_host.h"
#include "tests/support/log_capture.h"
#include "tests/support/text_codec.h"

namespace eraseagent_e2e {

namespace dm = tavi::test::dm;

using dm::kClientName;
using dm::kClientNonce;
using dm::kClientSecret;
using dm::kServerId;
using dm::kServerNonce;
using dm::kServerSecret;
inline constexpr char kServerNonceRaw[] = "server-nonce";  // kServerNonce decoded
inline constexpr char kImei[] = "490154203237518";
inline constexpr char kModel[] = "LW-1";
inline constexpr char kMsisdn[] = "15551234567";
inline constexpr char kNewWipePassword[] = "new-wipe-pw";
inline constexpr char kSecretUri[] = "./DMAcc/HarborUser/AppAuth/ClCred/AAuthSecret";
inline constexpr char kWipePasswordUri[] = "./DevDetail/Ext/HBR_WIPE/Password";

inline std::string aclLeaf(const char *name, const std::string &value, const char *acl) {
    return std::string("<leaf><name>") + name +
           "</name><add/><copy/><delete/><exec/><get/><replace/><acl>" + acl +
           "</acl><format>chr</format><value>" + value + "</value></leaf>";
}

// The application's tree with the HarborUser account pointed at the server: MD5 both ways, the
// client's name and secret answered by the wipe service (the secret's ACL grants no Get).
inline std::string sessionTreeText(int port) {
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

// The server's whole log as one text (for failure messages and the secret checks).
inline std::string logText(const dm::DmServer &server) {
    std::string text;
    for (const std::string &line : server.log()) text += line + "\n";
    return text;
}
// How many lines of the server's log begin with the word.
inline size_t count(const dm::DmServer &server, const std::string &word) {
    return server.lines(word).size();
}
// The raw bytes of the last nonce the client challenged the server with (the one the next
// notification is signed with); the tree's nonce before any.
inline std::string serverNonce(const dm::DmServer &server) {
    const std::vector<std::string> nonces = server.nonces("server");
    return nonces.empty() ? std::string(kServerNonceRaw) : tavi::test::unbase64(nonces.back());
}

// A reply that ends the server's message.
inline std::string reply(const std::string &hdrStatus, const std::string &body,
                         const std::string &more = "") {
    return dm::reply(hdrStatus, body, true, more);
}

// A server command on one target.
inline std::string command(const std::string &name, const std::string &target,
                           const std::string &data = "", const std::string &meta = "") {
    return dm::command(name, dm::item(target, data, meta));
}

inline std::string execOn(const std::string &operation) {
    return command("Exec", "./LAWMO/Operations/" + operation);
}

// The server's Replace of the wipe password.
inline std::string replaceWipePassword(const std::string &password) {
    return command("Replace", kWipePasswordUri, password,
                   "<Format xmlns=\"syncml:metinf\">chr</Format>");
}

inline std::string scenario(const std::vector<std::string> &steps) {
    return dm::scenario({}, steps);
}

// The push dm_push.py builds, signed with the password; empty when the builder fails.
inline std::vector<uint8_t> signedPush(const std::string &password,
                                       const std::string &nonce = kServerNonceRaw) {
    const std::string bytes =
        dm::pushBytes(std::string("--server-id ") + kServerId + " --password " + password +
                      " --nonce-hex " + tavi::test::hex(nonce) + " --version 11 --session-id 0x2c");
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// The value of an AtomicInteger field of a fixture.
inline int intField(jobject object, const char *field) {
    JNIEnv *e = tavi::test::env();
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

inline std::string jstringText(jstring text) {
    if (text == nullptr) return "<null>";
    JNIEnv *e = tavi::test::env();
    const char *chars = e->GetStringUTFChars(text, nullptr);
    std::string out = chars != nullptr ? chars : "";
    e->ReleaseStringUTFChars(text, chars);
    return out;
}

// How often the wipe service's "tryWipe" was called, and the password of one call.
inline int tryWipeCalls(jobject wipe) {
    JNIEnv *e = tavi::test::env();
    jclass cls = e->GetObjectClass(wipe);
    const jint calls = e->CallIntMethod(wipe, e->GetMethodID(cls, "tryWipeCalls", "()I"));
    EXPECT_FALSE(e->ExceptionCheck());
    e->DeleteLocalRef(cls);
    return calls;
}
inline std::string wipePassword(jobject wipe, int call) {
    JNIEnv *e = tavi::test::env();
    jclass cls = e->GetObjectClass(wipe);
    auto password = static_cast<jstring>(e->CallObjectMethod(
        wipe, e->GetMethodID(cls, "wipePassword", "(I)Ljava/lang/String;"), call));
    EXPECT_FALSE(e->ExceptionCheck());
    const std::string text = jstringText(password);
    e->DeleteLocalRef(password);
    e->DeleteLocalRef(cls);
    return text;
}

// The shipped library running in this process against a server, driven as the phone drives it.
class RunningApplication {
  public:
    // Writes the tree for the server's port under the key into the files directory (unless
    // keepTree), loads the library, makes the Java connection proxy, registers both services with
    // the device's identity, and waits until the Lock And Wipe object exists and the engine
    // reported itself loaded. Fails the test when a step fails.
    void start(const std::string &files, const std::vector<uint8_t> &key, int port,
               bool keepTree = false) {
        if (!keepTree) {
            const std::string text = sessionTreeText(port);
            const std::vector<uint8_t> stored =
                crypt("encrypt", key, std::vector<uint8_t>(text.begin(), text.end()));
            ASSERT_FALSE(stored.empty());
            putBytes(files + "/tree.xml", stored);
        }

        tavi::test::loadNative(ERASEAGENT_PATH);
        JNIEnv *e = tavi::test::env();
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

    // Hands the bytes to "wapPushReceived" as the telephony side does.
    void push(const std::vector<uint8_t> &bytes) {
        JNIEnv *e = tavi::test::env();
        const jsize size = static_cast<jsize>(bytes.size());
        jbyteArray array = e->NewByteArray(size);
        e->SetByteArrayRegion(array, 0, size, reinterpret_cast<const jbyte *>(bytes.data()));
        jclass cls = e->GetObjectClass(service_);
        e->CallVoidMethod(service_, e->GetMethodID(cls, "wapPushReceived", "([BI)V"), array, size);
        EXPECT_FALSE(e->ExceptionCheck());
        e->DeleteLocalRef(cls);
        e->DeleteLocalRef(array);
    }

    // True when the next event finds the machine in the state (by its name). Only the machine's
    // own line for the event counts (it names the thread): the line it adds for an event it does
    // not take can still arrive from the event before, after the log was cleared.
    bool inState(const char *name) {
        log_.clear();
        callVoid(service_, "wifiOn");
        std::string line;
        waitFor(
            [&] {
                for (const tavi::test::LogLine &l : log_.lines()) {
                    if (l.text.find("event=EVENT_WIFI_AVAILABLE ") != std::string::npos &&
                        l.text.find(" thread=") != std::string::npos) {
                        line = l.text;
                        return true;
                    }
                }
                return false;
            },
            5s);
        return line.find(std::string(" state=") + name + " ") != std::string::npos;
    }

    // Pushes the notification and waits for the session it starts to end (the stored
    // notifications run then); false after the time.
    bool runSession(const std::vector<uint8_t> &notification,
                    std::chrono::milliseconds limit = 30s) {
        const int stored = intField(wipe_, "executeStoredNIACalls");
        push(notification);
        return waitFor([&] { return intField(wipe_, "executeStoredNIACalls") > stored; }, limit);
    }

    tavi::test::LogCapture &log() { return log_; }
    jobject wipe() const { return wipe_; }
    jobject service() const { return service_; }

  private:
    tavi::test::LogCapture log_;
    jobject proxy_ = nullptr;
    jobject wipe_ = nullptr;
    jobject service_ = nullptr;
};

}  // namespace eraseagent_e2e
