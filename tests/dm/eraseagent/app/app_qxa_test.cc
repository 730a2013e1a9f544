// Engine start-up of the lock-and-wipe application on a real engine thread and tree file: the
// files directory (0700), the tree key from its setting and the refusal of a malformed one, the
// configuration and log levels, the externals and the Basic credentials taken from the tree, the
// Lock And Wipe object with this application's operations (lock and reset report failures, State
// stays), the identity cache behind the external nodes, set_auth's refusals, read_external's
// windows, the session-state observer with the auto-cancel flag, and secrets kept out of the log.
//
// The program stands in for the Java side of the application bridge (package name, key hand-over,
// the tree cipher, the wipe service's getters, the engine thread's VM attach and the posting):
// its visible definitions take the place of the bridge's in the test-visible library.
#include "dm/eraseagent/app_qxa.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dm/eraseagent/app_bridge.h"
#include "dm/eraseagent/app_wipe.h"
#include "dm/sdk/source/engine/core/config.h"
#include "dm/sdk/source/engine/core/qxa_api.h"
#include "dm/sdk/source/engine/core/qxa_comm.h"
#include "dm/sdk/source/engine/core/qxa_tree.h"
#include "dm/sdk/source/engine/tdm/tree/tree.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/platform/qxa_pl.h"
#include "tests/dm/eraseagent/app/app_fixture.h"
#include "tests/dm/support/engine_codes.h"
#include "tests/support/log_capture.h"

using namespace tavi::test::dm::codes;

namespace {

using namespace std::chrono_literals;

constexpr char kPackage[] = "com.coastline.android.wipe";
constexpr char kUser[] = "harbor-user";
constexpr char kPassword[] = "s3cret-pass";
constexpr char kUserPassBase64[] = "aGFyYm9yLXVzZXI6czNjcmV0LXBhc3M=";  // "harbor-user:s3cret-pass"
constexpr char kWipePassword[] = "wipe-pw-1";

struct Post {
    int32_t event;
    uintptr_t data;
};

std::mutex g_lock;
std::vector<Post> g_posts;
std::vector<uint8_t> g_keyGiven;
std::atomic<bool> g_vmAttached{false};
pthread_t g_attachThread = {};
// The wipe service's answers by method (nullopt: Java returns null) and how often each was asked.
std::map<std::string, std::optional<std::string>> g_java;
std::map<std::string, int> g_javaReads;
int g_cryptCalls = 0;
jobject const kFakeService = reinterpret_cast<jobject>(0x1);

std::vector<Post> takePosts() {
    std::lock_guard<std::mutex> guard(g_lock);
    std::vector<Post> posts;
    posts.swap(g_posts);
    return posts;
}

void script(const std::string &method, std::optional<std::string> answer) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_java[method] = std::move(answer);
}

int reads(const std::string &method) {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_javaReads[method];
}

// The tree cipher's stand-in, counting its calls.
uint16_t identityCipher(const uint8_t *in, uint32_t length, uint8_t *out, uint32_t *outLength) {
    {
        std::lock_guard<std::mutex> guard(g_lock);
        ++g_cryptCalls;
    }
    return law_app_test::copyThrough(in, length, out, outLength);
}

}  // namespace

TEST_STAND_IN const char *jni_get_pkg_name(void) { return kPackage; }
TEST_STAND_IN void jni_set_encryption_key(const uint8_t *key) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_keyGiven.assign(key, key + APP_TREE_KEY_SIZE);
}
TEST_STAND_IN uint16_t jni_encrypt(const uint8_t *in, uint32_t length, uint8_t *out,
                                   uint32_t *outLength, int32_t) {
    return identityCipher(in, length, out, outLength);
}
TEST_STAND_IN uint16_t jni_decrypt(const uint8_t *in, uint32_t length, uint8_t *out,
                                   uint32_t *outLength, int32_t) {
    return identityCipher(in, length, out, outLength);
}
TEST_STAND_IN void set_qxa_thread_vm(void *) {
    {
        std::lock_guard<std::mutex> guard(g_lock);
        g_attachThread = pthread_self();
    }
    g_vmAttached = true;
}
TEST_STAND_IN void sm(int32_t event, uintptr_t data) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_posts.push_back({event, data});
}
TEST_STAND_IN jobject jni_get_clientServiceObj(void) { return kFakeService; }
TEST_STAND_IN int32_t jni_get_str(const char *method, jobject object, char *buffer, uint32_t size,
                                  const char *) {
    std::lock_guard<std::mutex> guard(g_lock);
    EXPECT_EQ(kFakeService, object);
    ++g_javaReads[method];
    const std::optional<std::string> &answer = g_java[method];
    if (!answer.has_value() || size == 0) return 0;
    snprintf(buffer, size, "%s", answer->c_str());
    return 1;
}

namespace {

std::string treeText() {
    return law_app_test::applicationTreeText(true, kUser, kPassword, kWipePassword);
}

// The step before the engine's start: the tree file in the (now current) files directory, then
// the application's own configuration.
uint16_t writeTreeThenConfigure() {
    std::ofstream("tree.xml") << treeText();
    return configure_engine();
}

struct StartUp {
    std::string root;
    std::string filesDir;
    int32_t badKeyResult = 0;
    int32_t badKeyEngineState = -1;
    bool badKeyHandedOver = true;
    pthread_t testThread = {};
    mode_t filesDirMode = 0;
    int32_t result = -1;
    std::vector<std::string> log;
    bool logged(const std::string &part) const {
        for (const std::string &line : log) {
            if (line.find(part) != std::string::npos) return true;
        }
        return false;
    }
};
StartUp *g_startUp = nullptr;

class AppQxa : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        g_startUp = new StartUp();
        g_startUp->root = law_app_test::makeDataRoot("appqxa", kPackage);
        ASSERT_FALSE(g_startUp->root.empty());
        g_startUp->filesDir = g_startUp->root + "/" + kPackage + "/files";
        tavi::test::LogCapture capture;
        // A malformed key setting stops the start before anything of the engine is made.
        setenv(APP_TREE_KEY_SETTING, "00112233445566zz", 1);
        g_startUp->badKeyResult = qxa_init("./LAWMO", writeTreeThenConfigure, post1);
        g_startUp->badKeyEngineState = QXA_getEngineState();
        {
            std::lock_guard<std::mutex> guard(g_lock);
            g_startUp->badKeyHandedOver = !g_keyGiven.empty();
        }
        g_startUp->testThread = pthread_self();
        struct stat st = {};
        if (stat(g_startUp->filesDir.c_str(), &st) == 0) g_startUp->filesDirMode = st.st_mode;
        // The directory now exists: the second start goes on after the warning.
        setenv(APP_TREE_KEY_SETTING, "0011223344556677", 1);
        g_startUp->result = qxa_init("./LAWMO", writeTreeThenConfigure, post1);
        for (int i = 0; i < 100 && !g_vmAttached; ++i) std::this_thread::sleep_for(50ms);
        for (const tavi::test::LogLine &line : capture.lines()) {
            g_startUp->log.push_back(line.tag + ": " + line.text);
        }
        unsetenv(APP_TREE_KEY_SETTING);
    }
    static void TearDownTestSuite() {
        for (const Post &p : takePosts()) qxa_status_free(reinterpret_cast<void *>(p.data));
        delete g_startUp;
        g_startUp = nullptr;
    }
    void SetUp() override {
        ASSERT_EQ(0, g_startUp->result);
        takePosts();
    }
    void TearDown() override {
        for (const Post &p : takePosts()) qxa_status_free(reinterpret_cast<void *>(p.data));
    }

    static uint16_t exec(const std::string &op) {
        TREE_Node *n = TREE_findNode(("./LAWMO/Operations/" + op).c_str());
        if (n == nullptr || n->callbacks == nullptr || n->callbacks->execFunc == nullptr) {
            ADD_FAILURE() << "no Exec handler on " << op;
            return 0xFFFF;
        }
        return n->callbacks->execFunc(n->callbacks->execContext, nullptr, 0, "corr-1");
    }
    static uint32_t state() {
        uint32_t value = 0;
        EXPECT_EQ(0, QXA_Tree_getUintValue("./LAWMO/State", &value));
        return value;
    }
    static std::string externalValue(const char *uri, uint16_t *result) {
        char buffer[256] = {};
        uint32_t length = sizeof buffer - 1;
        *result = QXA_Tree_getStringValue(uri, buffer, &length);
        return *result == 0 ? std::string(buffer, length) : std::string();
    }
};

TEST_F(AppQxa, StartUpMakesThePrivateFilesDirectoryAndRefusesABadKey) {
    EXPECT_EQ(-1, g_startUp->badKeyResult);
    EXPECT_NE(QXA_ENGINE_STATE_RUNNING, g_startUp->badKeyEngineState);
    EXPECT_FALSE(g_startUp->badKeyHandedOver);
    EXPECT_TRUE(S_ISDIR(g_startUp->filesDirMode));
    EXPECT_EQ(0700u, g_startUp->filesDirMode & 0777);
    EXPECT_TRUE(g_startUp->logged("Could not mkdir " + g_startUp->filesDir));
    char cwd[1024] = {};
    ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
    EXPECT_EQ(g_startUp->filesDir, cwd);
}

TEST_F(AppQxa, StartUpHandsTheKeyFromTheSettingAndReadsTheTreeThroughTheCipher) {
    const std::vector<uint8_t> expected = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
    {
        std::lock_guard<std::mutex> guard(g_lock);
        EXPECT_EQ(expected, g_keyGiven);
        EXPECT_GT(g_cryptCalls, 0);
    }
    EXPECT_EQ(0, memcmp(tree_crypt_key, expected.data(), expected.size()));
    EXPECT_EQ(QXA_ENGINE_STATE_RUNNING, QXA_getEngineState());
    EXPECT_TRUE(QXA_Tree_nodeExists("./LAWMO/Operations/Wipe"));
    EXPECT_NE(nullptr, lawmo_handle);
    // The engine thread (not the starting thread) attached itself once its first event ran.
    EXPECT_TRUE(g_vmAttached);
    std::lock_guard<std::mutex> guard(g_lock);
    EXPECT_FALSE(pthread_equal(g_startUp->testThread, g_attachThread));
}

TEST_F(AppQxa, StartUpConfiguresTheEngine) {
    EXPECT_EQ(3000u, QXA_Config_getIU32("maxmsgsize"));
    EXPECT_EQ(3, QXA_Config_getEnum("notif"));
    EXPECT_EQ(1u, QXA_Config_getIBool("abort_if_client_command_failed"));
    ASSERT_NE(nullptr, QXA_Config_getOMADMUserAgentName());
    EXPECT_STREQ("HaRbOr/UA(DM)1.2/lock_provision", QXA_Config_getOMADMUserAgentName());
    // Every component logs warnings only, except the application's own (16), which logs all.
    EXPECT_TRUE(QXA_UTL_Logger_isAboveThreshold(E_QXA_COMPONENT_DMC, QXA_LOG_LEVEL_VERBOSE));
    EXPECT_TRUE(QXA_UTL_Logger_isAboveThreshold(0, QXA_LOG_LEVEL_WARNING));
    EXPECT_FALSE(QXA_UTL_Logger_isAboveThreshold(0, QXA_LOG_LEVEL_INFO));
    EXPECT_FALSE(QXA_UTL_Logger_isAboveThreshold(E_QXA_COMPONENT_COUNT - 1, QXA_LOG_LEVEL_INFO));
}

TEST_F(AppQxa, BasicCredentialsComeFromTheTreeAndNoSecretIsLogged) {
    QXA_CommParams *params = QXA_Comm_getDmParams();
    ASSERT_NE(nullptr, params);
    ASSERT_NE(nullptr, params->userNamePassword);
    EXPECT_STREQ(kUserPassBase64, params->userNamePassword);
    for (const std::string &line : g_startUp->log) {
        EXPECT_EQ(std::string::npos, line.find(kPassword)) << line;
        EXPECT_EQ(std::string::npos, line.find(kUserPassBase64)) << line;
        EXPECT_EQ(std::string::npos, line.find(kWipePassword)) << line;
    }
}

TEST_F(AppQxa, SetAuthRefusesBadUserNamesAndPasswords) {
    struct Case {
        std::string user;
        std::string password;
        uint16_t result;
    };
    const Case cases[] = {
        {"abcde", kPassword, kQxaBadArgument},               // 5 characters
        {"abcdef", kPassword, 0},                            // 6
        {std::string(21, 'u'), kPassword, 0},                // 21
        {std::string(22, 'u'), kPassword, kQxaBadArgument},  // 22
        {"user:name", kPassword, kQxaBadArgument},
        {"user\\name", kPassword, kQxaBadArgument},
        {"user~name", kPassword, kQxaBadArgument},
        {"user\tname", kPassword, kQxaBadArgument},
        {"user\x7fname", kPassword, kQxaBadArgument},
        {"us\xc3\xa9rname", kPassword, kQxaBadArgument},  // a top-bit byte
        {"user name!", kPassword, 0},                     // printable characters pass
        {kUser, "short", kQxaBadArgument},
        {kUser, "pass:word1", kQxaBadArgument},
        {"", kPassword, 0},  // no user name: nothing to set
    };
    for (const Case &c : cases) {
        ASSERT_EQ(0, QXA_Tree_replaceStringValue("./Ext/DMAuth/username", c.user.c_str()));
        ASSERT_EQ(0, QXA_Tree_replaceStringValue("./Ext/DMAuth/password", c.password.c_str()));
        tavi::test::LogCapture capture;
        EXPECT_EQ(c.result, set_auth()) << c.user << " / " << c.password;
        if (c.password != kPassword) {
            EXPECT_FALSE(capture.contains(c.password)) << capture.dump();
        }
    }
    EXPECT_EQ(1, is_valid_data("abcdef"));
    EXPECT_EQ(0, is_valid_data(""));
    EXPECT_EQ(0, is_valid_data(nullptr));
    ASSERT_EQ(0, QXA_Tree_replaceStringValue("./Ext/DMAuth/username", kUser));
    ASSERT_EQ(0, QXA_Tree_replaceStringValue("./Ext/DMAuth/password", kPassword));
    EXPECT_EQ(0, set_auth());
}

TEST_F(AppQxa, ProxiesComeFromTheTree) {
    ASSERT_EQ(0, QXA_Tree_replaceStringValue("./Ext/DMProxy", "proxy.example:8080"));
    ASSERT_EQ(0, QXA_Tree_replaceStringValue("./Ext/DLProxy", "dl.example:3128"));
    EXPECT_EQ(0, set_proxy());
    ASSERT_NE(nullptr, QXA_Config_getDMProxy());
    EXPECT_STREQ("proxy.example:8080", QXA_Config_getDMProxy());
    ASSERT_NE(nullptr, QXA_Config_getDLProxy());
    EXPECT_STREQ("dl.example:3128", QXA_Config_getDLProxy());
    // Without the leaf the read's failure comes back and the account set-up reports it.
    ASSERT_EQ(0, QXA_Tree_deleteNode("./Ext/DLProxy"));
    EXPECT_NE(0, set_proxy());
    EXPECT_EQ(1, post1());
    ASSERT_EQ(0, QXA_Tree_addChildLeafNode("./Ext", "DLProxy", "chr", "text/plain", "", 0));
    EXPECT_EQ(0, set_proxy());
}

TEST_F(AppQxa, IdentityIsAskedAgainUntilJavaGivesAValueAndThenKept) {
    uint16_t result = 0;
    script("getDeviceId", std::nullopt);
    EXPECT_EQ("", externalValue("./DevInfo/DevId", &result));
    EXPECT_EQ(kQxaBadArgument, result);
    script("getDeviceId", "");
    EXPECT_EQ("", externalValue("./DevInfo/DevId", &result));
    EXPECT_EQ(kQxaBadArgument, result);
    const int before = reads("getDeviceId");
    script("getDeviceId", "490154203237518");
    EXPECT_EQ("IMEI:490154203237518", externalValue("./DevInfo/DevId", &result));
    EXPECT_EQ(0, result);
    EXPECT_GT(reads("getDeviceId"), before);
    // Once given, the value stays and Java is not asked again.
    const int afterValue = reads("getDeviceId");
    script("getDeviceId", "111111111111111");
    EXPECT_EQ("IMEI:490154203237518", externalValue("./DevInfo/DevId", &result));
    EXPECT_EQ(afterValue, reads("getDeviceId"));

    struct Case {
        const char *uri;
        const char *method;
        const char *value;
    };
    const Case cases[] = {
        {"./DevInfo/Mod", "getModelName", "HB-900"},
        {"./DevInfo/Ext/HBR/Msisdn", "getMSISDN", "+15551234567"},
        {"./DMAcc/HarborUser/AppAuth/ClCred/AAuthName", "getDmAuthUser", "dm-user"},
        {"./DMAcc/HarborUser/AppAuth/ClCred/AAuthSecret", "getDmAuthPass", "dm-secret"},
    };
    tavi::test::LogCapture capture;
    for (const Case &c : cases) {
        script(c.method, c.value);
        EXPECT_EQ(c.value, externalValue(c.uri, &result)) << c.uri;
        EXPECT_EQ(0, result) << c.uri;
    }
    // The DM password went through the tree without reaching the log.
    EXPECT_FALSE(capture.contains("dm-secret")) << capture.dump();
}

TEST_F(AppQxa, ReadExternalCopiesTheAskedWindow) {
    script("getDeviceId", "490154203237518");
    char mode[] = "devid";
    const std::string full = "IMEI:490154203237518";
    uint8_t buffer[64];
    uint32_t length = 0;
    // Too small: 0x6000 with the full length.
    EXPECT_EQ(kQxaBufferTooSmall, read_external(mode, 0, buffer, 4, &length));
    EXPECT_EQ(full.size(), length);
    // Exactly the length: the whole value without terminator.
    memset(buffer, 0xAA, sizeof buffer);
    EXPECT_EQ(0, read_external(mode, 0, buffer, static_cast<uint32_t>(full.size()), &length));
    EXPECT_EQ(full, std::string(reinterpret_cast<char *>(buffer), full.size()));
    EXPECT_EQ(0xAA, buffer[full.size()]);
    // From an offset: the rest.
    EXPECT_EQ(0, read_external(mode, 5, buffer, 64, &length));
    EXPECT_EQ("490154203237518", std::string(reinterpret_cast<char *>(buffer), full.size() - 5));
    // At the end: nothing, and no failure.
    memset(buffer, 0xAA, sizeof buffer);
    EXPECT_EQ(0, read_external(mode, static_cast<uint32_t>(full.size()), buffer, 64, &length));
    EXPECT_EQ(0xAA, buffer[0]);
    // Only the size asked (no buffer).
    EXPECT_EQ(kQxaBufferTooSmall, read_external(mode, 0, nullptr, 0, &length));
    EXPECT_EQ(full.size(), length);
    char bad[] = "imsi";
    EXPECT_EQ(kQxaBadArgument, read_external(bad, 0, buffer, 64, &length));
    EXPECT_EQ(kQxaBadArgument, read_external(nullptr, 0, buffer, 64, &length));
}

TEST_F(AppQxa, TheOperationsReportWhatTheDeviceCanDo) {
    // Lock and factory reset have no service behind them here: they report failure, and the
    // lock operations leave State as it was.
    struct Case {
        const char *op;
        uint16_t status;
    };
    const Case cases[] = {
        {"FullyLock", 0x3000 + 1402}, {"PartiallyLock", 0x3000 + 1403},
        {"UnLock", 0x3000 + 1404},    {"FactoryReset", 0x3000 + 1400},
        {"Wipe", 0x3000 + 1405},  // this program has no VM: the wipe cannot be asked for
    };
    for (const Case &c : cases) {
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(c.status, exec(c.op)) << c.op;
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << c.op;
        EXPECT_EQ(30u, state()) << c.op;
    }
}

TEST_F(AppQxa, SessionStatesBecomeEventsAndDriveTheAutoCancelFlag) {
    struct Case {
        int32_t type, state;
        int16_t error;
        int32_t event;
        int32_t flagAfter;
    };
    set_auto_qxa_cancel(0);
    const Case cases[] = {
        {QXA_SESSION_TYPE_DM, QXA_SESSION_STATE_STARTED, 0, EVENT_DM_STARTED, 0},
        {QXA_SESSION_TYPE_DM, QXA_SESSION_STATE_COMPLETE, 0, EVENT_DM_COMPLETE, 0},
        {QXA_SESSION_TYPE_DM, QXA_SESSION_STATE_STARTED, 0, EVENT_DM_STARTED, 0},
        {QXA_SESSION_TYPE_DM, QXA_SESSION_STATE_ABORTED, kQxaNodeMissing, EVENT_DM_ABORTED, 1},
        // The download that follows is cancelled at its start, and the flag clears.
        {QXA_SESSION_TYPE_DL, QXA_SESSION_STATE_STARTED, 0, EVENT_DL_STARTED, 0},
        {QXA_SESSION_TYPE_DL, QXA_SESSION_STATE_ABORTED, kQxaWrongNodeKind, EVENT_DL_ABORTED, 0},
        {QXA_SESSION_TYPE_DM, QXA_SESSION_STATE_COMPLETE, 0x0191, EVENT_DM_COMPLETE, 1},
        {QXA_SESSION_TYPE_BOOTSTRAP, QXA_SESSION_STATE_STARTED, 0, EVENT_DL_STARTED, 0},
        {QXA_SESSION_TYPE_DL, QXA_SESSION_STATE_COMPLETE, 0, EVENT_DL_COMPLETE, 0},
    };
    for (const Case &c : cases) {
        qxa_session_state_cb(c.type, c.state, c.error, 0, nullptr);
        const std::vector<Post> posts = takePosts();
        ASSERT_EQ(1u, posts.size());
        EXPECT_EQ(c.event, posts[0].event);
        auto *record = reinterpret_cast<AppSessionRecord *>(posts[0].data);
        ASSERT_NE(nullptr, record);
        EXPECT_EQ(static_cast<uint32_t>(c.type), record->sessionType);
        EXPECT_EQ(static_cast<uint16_t>(c.error), record->lastError);
        EXPECT_EQ(c.flagAfter, is_qxa_auto_cancel_requested()) << c.type << "/" << c.state;
        qxa_status_free(record);
    }
    EXPECT_EQ(0, qxa_auto_cancel_session());
    EXPECT_EQ(1, is_qxa_auto_cancel_requested());
    EXPECT_EQ(0, qxa_user_cancel_session());
    EXPECT_EQ(0, is_qxa_auto_cancel_requested());
    qxa_status_free(nullptr);
}

}  // namespace
