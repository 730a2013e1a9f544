// Push acceptance of the lock-and-wipe application over the real engine: the application starts
// its engine (strict notification verification) on a tree whose account "srv" holds the server's
// credentials, and pushes reach the state machine as they would from Java. A notification signed
// with the server's secret and nonce (by tests/dm/support/dm_push.py, independently of the
// engine's MD5) gets through the engine's digest check to the machine's notification callback; one
// signed with another secret never does; one whose header is not 02 C8 never reaches the engine.
//
// The program stands in for the Java side of the bridge (package name, the tree cipher, the engine
// thread's VM attach, the posting): its visible definitions take the place of the bridge's.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dm/eraseagent/app_bridge.h"
#include "dm/eraseagent/app_qxa.h"
#include "dm/eraseagent/app_sm.h"
#include "dm/sdk/source/engine/core/qxa_api.h"
#include "dm/sdk/source/platform/qxa_pl.h"
#include "tests/dm/eraseagent/app/app_fixture.h"
#include "tests/dm/support/dm_server_driver.h"
#include "tests/dm/support/lawmo_tree.h"
#include "tests/dm/support/tree_text.h"
#include "tests/support/text_codec.h"

namespace {

using namespace std::chrono_literals;
using law_app_test::copyThrough;
using tavi::test::base64;
using tavi::test::dm::lawmoSubtree;
using tavi::test::dm::leaf;
using tavi::test::dm::node;
using tavi::test::dm::treeFileText;

constexpr char kPackage[] = "com.coastline.android.wipe";
constexpr char kServerId[] = "srvid";
constexpr char kServerSecret[] = "server-secret";
constexpr char kServerNonce[] = "server-nonce";  // stored in the tree in Base64

std::mutex g_lock;
std::vector<std::pair<int32_t, uintptr_t>> g_posts;
std::atomic<bool> g_engineThreadReady{false};

std::vector<int32_t> postedEvents() {
    std::lock_guard<std::mutex> guard(g_lock);
    std::vector<int32_t> events;
    for (const auto &post : g_posts) events.push_back(post.first);
    return events;
}

bool posted(int32_t event) {
    for (int32_t e : postedEvents()) {
        if (e == event) return true;
    }
    return false;
}

}  // namespace

TEST_STAND_IN const char *jni_get_pkg_name(void) { return kPackage; }
TEST_STAND_IN void jni_set_encryption_key(const uint8_t *) {}
TEST_STAND_IN uint16_t jni_encrypt(const uint8_t *in, uint32_t length, uint8_t *out,
                                   uint32_t *outLength, int32_t) {
    return copyThrough(in, length, out, outLength);
}
TEST_STAND_IN uint16_t jni_decrypt(const uint8_t *in, uint32_t length, uint8_t *out,
                                   uint32_t *outLength, int32_t) {
    return copyThrough(in, length, out, outLength);
}
TEST_STAND_IN void set_qxa_thread_vm(void *) { g_engineThreadReady = true; }
TEST_STAND_IN void sm(int32_t event, uintptr_t data) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_posts.emplace_back(event, data);
}
TEST_STAND_IN int32_t jni_get_str(const char *, jobject, char *, uint32_t, const char *) {
    return 0;
}

namespace {

std::string treeText() {
    const std::string account = node(
        "srv",
        leaf("AppID", "w7") + leaf("ServerID", kServerId) + leaf("Name", "Test Server") +
            leaf("AAuthPref", "DIGEST") +
            node("AppAddr",
                 node("A1", leaf("Addr", "https://dm.example.com/dm") + leaf("AddrType", "URI"))) +
            node("AppAuth",
                 node("SR", leaf("AAuthLevel", "SRVCRED") + leaf("AAuthType", "DIGEST") +
                                leaf("AAuthName", kServerId) + leaf("AAuthSecret", kServerSecret) +
                                leaf("AAuthData", base64(kServerNonce), "bin"))));
    return treeFileText(lawmoSubtree() + node("DMAcc", account));
}

uint16_t writeTreeThenConfigure() {
    std::ofstream("tree.xml") << treeText();
    return configure_engine();
}

// The push dm_push.py builds for a version field of 11 (header bytes 02 C8 ...), signed with the
// password; empty when the builder fails.
std::vector<uint8_t> signedPush(const std::string &password, int version = 11) {
    const std::string bytes =
        tavi::test::dm::pushBytes(std::string("--server-id ") + kServerId + " --password " +
                                  password + " --nonce-hex " + tavi::test::hex(kServerNonce) +
                                  " --version " + std::to_string(version) + " --session-id 0x2c");
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

bool waitFor(bool (*done)(), std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

class AppPushEngine : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_FALSE(law_app_test::makeDataRoot("push", kPackage).empty());
        g_started = qxa_init("./LAWMO", writeTreeThenConfigure, post1);
        for (int i = 0; i < 200 && !g_engineThreadReady; ++i) std::this_thread::sleep_for(25ms);
    }
    void SetUp() override {
        ASSERT_EQ(g_started, 0);
        ASSERT_TRUE(g_engineThreadReady.load());
        set_state(STATE_INIT);
    }
    static void TearDownTestSuite() {
        std::lock_guard<std::mutex> guard(g_lock);
        for (const auto &[event, data] : g_posts) app_event_data_free(event, data);
        g_posts.clear();
    }

    static void push(const std::vector<uint8_t> &bytes) {
        AppPushRecord *record =
            app_push_record_new(bytes.data(), static_cast<int32_t>(bytes.size()));
        ASSERT_NE(record, nullptr);
        sm_app(EVENT_INCOMING_WAPPUSH, reinterpret_cast<uintptr_t>(record));
    }

    static inline int32_t g_started = -1;
};

// One test, in order: the refused pushes first, so that a verified one waiting for its session
// cannot hold back the others in the engine's queue.
TEST_F(AppPushEngine, OnlyAWellSignedServerNotificationReachesTheCallback) {
    const std::vector<uint8_t> good = signedPush(kServerSecret);
    const std::vector<uint8_t> forged = signedPush("not-the-secret");
    const std::vector<uint8_t> version12 = signedPush(kServerSecret, 12);
    ASSERT_FALSE(good.empty()) << "dm_push.py failed";
    ASSERT_EQ(good[6 + 16], 0x02);
    ASSERT_EQ(good[6 + 17], 0xC8);

    // A correct digest over a header the application does not take: refused before the engine.
    push(version12);
    EXPECT_EQ(get_state(), STATE_INIT);

    // A wrong digest: the format passes, the engine's strict check refuses it and the session it
    // had queued ends aborted without reaching the callback.
    push(forged);
    EXPECT_EQ(get_state(), STATE_WAPPUSH_RECEIVED);
    ASSERT_TRUE(waitFor([] { return posted(EVENT_DM_ABORTED); }, 10s));
    EXPECT_FALSE(posted(EVENT_APP_NIA_STARTING)) << "a forged notification reached the callback";
    EXPECT_FALSE(posted(EVENT_APP_BAD_NIA_MSG));

    // The right digest: the engine calls the machine's callback, which lets the session go on.
    set_state(STATE_INIT);
    push(good);
    EXPECT_EQ(get_state(), STATE_WAPPUSH_RECEIVED);
    EXPECT_TRUE(waitFor([] { return posted(EVENT_APP_NIA_STARTING); }, 10s));
    EXPECT_FALSE(posted(EVENT_APP_BAD_NIA_MSG));
}

}  // namespace
