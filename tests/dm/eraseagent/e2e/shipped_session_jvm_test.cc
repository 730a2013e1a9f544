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

#include <string>
#include <vector>

#include "tests/dm/eraseagent/e2e/shipped_session.h"
#include "tests/dm/support/dm_server_driver.h"
#include "tests/support/jvm_host.h"
#include "tests/support/log_capture.h"

namespace {

using namespace eraseagent_e2e;
using tavi::test::env;
using tavi::test::dm::DmServer;
using tavi::test::dm::quoted;
using tavi::test::dm::step;

const std::vector<uint8_t> kKey = {0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x98};
constexpr char kKeyText[] = "2132435465768798";

class ShippedSession : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        files_ = new std::string(prepareFiles("session", kKey));
        setenv("TAVI_ERASEAGENT_TREE_KEY", kKeyText, 1);
        setenv("TAVI_ERASEAGENT_WIPE_WAIT", "1", 1);
    }

    void startApplication(int port) {
        ASSERT_FALSE(files_->empty());
        app_.start(*files_, kKey, port);
        wipe_ = app_.wipe();
        service_ = app_.service();
    }
    void push(const std::vector<uint8_t> &bytes) { app_.push(bytes); }
    bool inState(const char *name) { return app_.inState(name); }

    static inline std::string *files_ = nullptr;
    RunningApplication app_;
    jobject wipe_ = nullptr;
    jobject service_ = nullptr;
};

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
             reply("212", execOn("FullyLock") + execOn("PartiallyLock") + execOn("UnLock") +
                              command("Get", "./LAWMO/State") + command("Get", kSecretUri) +
                              replaceWipePassword(kNewWipePassword))),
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
    ASSERT_TRUE(inState("STATE_INIT")) << app_.log().dump();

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
        EXPECT_TRUE(waitFor([&] { return inState("STATE_INIT"); }, 10s)) << app_.log().dump();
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
    EXPECT_TRUE(inState("STATE_START_DM")) << app_.log().dump();
    ASSERT_TRUE(waitFor([&] { return intField(wipe_, "executeStoredNIACalls") > stored; }, 30s))
        << app_.log().dump();
    EXPECT_TRUE(waitFor([&] { return count(server, "STEP") == 3; }, 10s)) << logText(server);
    EXPECT_EQ(0u, count(server, "FAIL")) << logText(server);
    EXPECT_GT(intField(wipe_, "releaseWakeLockCalls"), released);
    // The tree's "./Ext/DMProxy" is empty: no proxy, so every request line toward the server is
    // origin-form.
    for (const std::string &line : server.lines("REQUEST")) {
        EXPECT_NE(std::string::npos, line.find(" POST /dm ")) << line;
    }
    EXPECT_TRUE(waitFor([&] { return inState("STATE_INIT"); }, 10s)) << app_.log().dump();

    EXPECT_EQ(1, tryWipeCalls(wipe_));
    EXPECT_EQ(kNewWipePassword, wipePassword(wipe_, 0));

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
    JNIEnv *e = env();
    jobject activity = newObject("com/tallgrass/dmcFramework/DmcActivity");
    jclass activityClass = e->GetObjectClass(activity);
    const jmethodID cancelRequested = e->GetMethodID(activityClass, "isQxaCancelRequested", "()Z");
    for (size_t passed : {5u, 7u}) {
        SCOPED_TRACE(passed);
        ASSERT_TRUE(app_.runSession(signedPush(kServerSecret, serverNonce(server))))
            << app_.log().dump();
        EXPECT_TRUE(waitFor([&] { return count(server, "STEP") == passed; }, 10s))
            << logText(server);
        EXPECT_TRUE(waitFor([&] { return inState("STATE_INIT"); }, 10s)) << app_.log().dump();
        EXPECT_EQ(1, tryWipeCalls(wipe_));
        EXPECT_TRUE(e->CallBooleanMethod(activity, cancelRequested));
        ASSERT_FALSE(e->ExceptionCheck());
    }
    EXPECT_EQ(0u, count(server, "FAIL")) << logText(server);

    // The next session's start clears the request.
    ASSERT_TRUE(app_.runSession(signedPush(kServerSecret, serverNonce(server))))
        << app_.log().dump();
    EXPECT_TRUE(waitFor([&] { return count(server, "STEP") == 8; }, 10s)) << logText(server);
    EXPECT_FALSE(e->CallBooleanMethod(activity, cancelRequested));
    ASSERT_FALSE(e->ExceptionCheck());
    EXPECT_EQ(0u, count(server, "FAIL")) << logText(server);
    e->DeleteLocalRef(activityClass);

    // The client secret never went on the wire, and no secret reached the log.
    EXPECT_EQ(std::string::npos, logText(server).find(kClientSecret));
    for (const char *secret :
         {kDmPassword, kBasic, kWipePassword, kNewWipePassword, kClientSecret, kServerSecret}) {
        EXPECT_FALSE(app_.log().contains(secret)) << secret;
    }
    const std::string output = tavi::test::jvmOutput();
    EXPECT_EQ(std::string::npos, output.find("WARNING")) << output;
}

}  // namespace
