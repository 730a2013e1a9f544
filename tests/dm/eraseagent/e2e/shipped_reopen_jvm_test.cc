// The shipped liberaseagent.so keeps its tree across processes. The parent test keeps the scripted
// DM server running and runs two phases, each this program again in a process of its own with a
// new VM and a new load of the library, on one data root and one tree key. In the first, the
// server replaces the wipe password; the tree file written back holds neither markup nor password.
// In the second, the library reads that file back: the push is verified against the server nonce
// the first session left in the tree, the server's Get of State finds it unchanged, and its Wipe
// calls "tryWipe" with the password the first process stored. That wipe is refused (1405), and the
// refusal reaches the server at once although the wait after a successful wipe is set long.
//
// The phase tests are named ShippedReopenPhase.DISABLED_*: they run only when the parent asks.
#include <gtest/gtest.h>
#include <jni.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/dm/eraseagent/e2e/shipped_session.h"
#include "tests/support/child_phase.h"
#include "tests/support/file_util.h"
#include "tests/support/jvm_host.h"

namespace {

using namespace eraseagent_e2e;
using tavi::test::environment;
using tavi::test::dm::DmServer;
using tavi::test::dm::step;

const std::vector<uint8_t> kKey = {0x5A, 0x4B, 0x3C, 0x2D, 0x1E, 0x0F, 0xA1, 0xB2};
constexpr char kKeyText[] = "5A4B3C2D1E0FA1B2";
constexpr int kLongWipeWait = 40;  // seconds; far beyond the time the refused wipe may take

// Between the parent and its phases: the files directory, the server's port and the push file.
constexpr char kEnvFiles[] = "REOPEN_FILES";
constexpr char kEnvPort[] = "REOPEN_PORT";
constexpr char kEnvPush[] = "REOPEN_PUSH";

std::vector<uint8_t> pushFromFile() { return fileBytes(environment(kEnvPush)); }

// The server's port as the parent passed it; 0 when it is not a port.
int portFromEnvironment() {
    const std::string text = environment(kEnvPort);
    char *end = nullptr;
    const long port = strtol(text.c_str(), &end, 10);
    return end != text.c_str() && *end == '\0' && port > 0 && port < 65536 ? static_cast<int>(port)
                                                                           : 0;
}

class ShippedReopenPhase : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(environment(kEnvFiles).empty()) << "a phase runs only inside the parent test";
    }
    RunningApplication app_;
};

// The first process: the tree is written under the key, and the server replaces the wipe password.
TEST_F(ShippedReopenPhase, DISABLED_First) {
    const int port = portFromEnvironment();
    ASSERT_NE(0, port);
    app_.start(environment(kEnvFiles), kKey, port);
    ASSERT_TRUE(app_.runSession(pushFromFile())) << app_.log().dump();
    EXPECT_TRUE(waitFor([&] { return app_.inState("STATE_INIT"); }, 10s)) << app_.log().dump();
    EXPECT_EQ(0, tryWipeCalls(app_.wipe()));
}

// The second process: the same files and key, the tree as the first process left it.
TEST_F(ShippedReopenPhase, DISABLED_Second) {
    app_.start(environment(kEnvFiles), kKey, 0, /*keepTree=*/true);
    JNIEnv *e = tavi::test::env();
    jclass wipeClass = e->GetObjectClass(app_.wipe());
    e->SetIntField(app_.wipe(), e->GetFieldID(wipeClass, "wipeResult", "I"), 1405);
    e->DeleteLocalRef(wipeClass);

    const auto begin = std::chrono::steady_clock::now();
    ASSERT_TRUE(app_.runSession(pushFromFile(), 60s)) << app_.log().dump();
    const auto took = std::chrono::steady_clock::now() - begin;
    EXPECT_LT(took, std::chrono::seconds(kLongWipeWait / 2));
    EXPECT_EQ(1, tryWipeCalls(app_.wipe()));
    EXPECT_EQ(kNewWipePassword, wipePassword(app_.wipe(), 0));
    EXPECT_TRUE(waitFor([&] { return app_.inState("STATE_INIT"); }, 10s)) << app_.log().dump();
    for (const char *secret : {kDmPassword, kBasic, kWipePassword, kNewWipePassword}) {
        EXPECT_FALSE(app_.log().contains(secret)) << secret;
    }
}

class ShippedReopen : public testing::Test {
  protected:
    void SetUp() override {
        char cwd[4096];
        ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
        work_ = cwd;
    }

    // Runs the phase to its end; its exit status, with its log on failure.
    int runPhase(const char *name, const std::vector<uint8_t> &push,
                 const std::vector<std::string> &more) {
        const std::string pushPath = work_ + "/push-" + name + ".bin";
        putBytes(pushPath, push);
        std::vector<std::string> environment = {
            std::string(kEnvFiles) + "=" + files_, std::string(kEnvPush) + "=" + pushPath,
            std::string(kEnvPort) + "=" + std::to_string(server_.port()),
            "TAVI_ERASEAGENT_DATA_ROOT=" + root_,
            std::string("TAVI_ERASEAGENT_TREE_KEY=") + kKeyText};
        environment.insert(environment.end(), more.begin(), more.end());
        tavi::test::Phase phase;
        const std::string logPath = work_ + "/phase-" + name + ".log";
        if (!phase.start(std::string("ShippedReopenPhase.DISABLED_") + name, work_, logPath,
                         environment)) {
            ADD_FAILURE() << "cannot start the phase " << name;
            return -1;
        }
        const int status = phase.wait(180000);
        if (status != 0) {
            ADD_FAILURE() << "phase " << name << ":\n" << tavi::test::slurp(logPath.c_str());
        }
        return status;
    }

    std::string work_;
    std::string root_;
    std::string files_;
    DmServer server_;
};

TEST_F(ShippedReopen, ASecondProcessWithTheSameKeyReadsTheTreeBack) {
    const std::vector<std::string> steps = {
        step("replace package 1",
             R"({"cred": true, "commands": [{"cmd": "Alert", "data": "1200"}]})",
             reply("212", replaceWipePassword(kNewWipePassword))),
        step("replaced", R"({"statuses": [{"cmd": "Replace", "data": "200"}]})", reply("200", "")),
        step("reopened package 1",
             R"({"cred": true, "commands": [{"cmd": "Alert", "data": "1200"}]})",
             reply("212", command("Get", "./LAWMO/State") + execOn("Wipe"))),
        step("refused wipe",
             R"({"statuses": [{"cmd": "Get", "cmdRef": "2", "data": "200"},
                              {"cmd": "Exec", "cmdRef": "3", "data": "1405"}],
                 "results": [{"source": "./LAWMO/State", "data": "30"}]})",
             reply("200", "")),
    };
    ASSERT_TRUE(server_.start(scenario(steps)));
    root_ = work_ + "/data";
    files_ = root_ + "/" + kPackage + "/files";
    ASSERT_EQ(0, mkdir(root_.c_str(), 0700));
    ASSERT_EQ(0, mkdir((root_ + "/" + kPackage).c_str(), 0700));
    ASSERT_EQ(0, mkdir(files_.c_str(), 0700));

    ASSERT_EQ(0, runPhase("First", signedPush(kServerSecret), {}));
    EXPECT_EQ(2u, count(server_, "STEP")) << logText(server_);
    const std::vector<uint8_t> stored = fileBytes(files_ + "/tree.xml");
    ASSERT_FALSE(stored.empty());
    for (const char *text : {"tdmtree", kWipePassword, kNewWipePassword, kServerSecret}) {
        EXPECT_FALSE(holds(stored, text)) << text;
    }

    // The push is signed with the nonce the first session handed the server, which only the tree
    // the first process wrote holds.
    ASSERT_FALSE(server_.nonces("server").empty()) << logText(server_);
    ASSERT_EQ(0, runPhase("Second", signedPush(kServerSecret, serverNonce(server_)),
                          {"TAVI_ERASEAGENT_WIPE_WAIT=" + std::to_string(kLongWipeWait)}));
    EXPECT_EQ(4u, count(server_, "STEP")) << logText(server_);
    EXPECT_EQ(0u, count(server_, "FAIL")) << logText(server_);
    EXPECT_EQ(std::string::npos, logText(server_).find(kClientSecret));
}

}  // namespace
