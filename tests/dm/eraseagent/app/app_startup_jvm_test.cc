// Start-up of the lock-and-wipe application through Java, as the phone does it: the library is
// loaded by the VM (its application thread starts), the wipe service and then the framework
// service register themselves, and the waiting state machine starts the engine: the tree key from
// its setting goes to the framework's "setEncryptionKey", the tree file (stored under that key by
// the framework's cipher) is read through "decrypt", the externals answer from the wipe service,
// the Basic credentials come from the tree, the Lock And Wipe object exists and the state becomes
// 1. A tree write afterwards goes through "encrypt": the file holds neither the tree's markup nor
// the wipe password, and it decrypts under the key to the new content.
#include <gtest/gtest.h>
#include <jni.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "dm/eraseagent/app_qxa.h"
#include "dm/eraseagent/app_sm.h"
#include "dm/sdk/source/engine/core/qxa_api.h"
#include "dm/sdk/source/engine/core/qxa_comm.h"
#include "dm/sdk/source/engine/core/qxa_tree.h"
#include "dm/sdk/source/platform/qxa_pl.h"
#include "tests/dm/support/build_paths.h"
#include "tests/dm/eraseagent/app/app_fixture.h"
#include "tests/support/jvm_host.h"
#include "tests/support/log_capture.h"

namespace {

using namespace std::chrono_literals;
using tavi::test::env;

constexpr char kPackage[] = "com.tallgrass.dmcFramework";  // the fixture's GetPkgName
constexpr char kKeyText[] = "0102030405060708";
const std::vector<uint8_t> kKey = {1, 2, 3, 4, 5, 6, 7, 8};
constexpr char kWipePassword[] = "wipe-pw-1";

// The application's tree as the phone holds it (without LAWMOConfig).
std::string treeText() {
    return law_app_test::applicationTreeText(false, "harbor-user", "s3cret-pass", kWipePassword);
}

using law_app_test::fileBytes;
using law_app_test::holds;
using law_app_test::newObject;

using law_app_test::takeCalls;

TEST(AppStartUp, TheServicesStartTheEngineOnTheTreeStoredUnderTheKey) {
    const std::string root = law_app_test::makeDataRoot("appstart", kPackage);
    ASSERT_FALSE(root.empty());
    const std::string files = root + "/" + kPackage + "/files";
    ASSERT_EQ(0, mkdir(files.c_str(), 0700));
    const std::string text = treeText();
    const std::vector<uint8_t> stored =
        law_app_test::crypt("encrypt", kKey, std::vector<uint8_t>(text.begin(), text.end()));
    ASSERT_FALSE(stored.empty());
    std::ofstream(files + "/tree.xml", std::ios::binary)
        .write(reinterpret_cast<const char *>(stored.data()),
               static_cast<std::streamsize>(stored.size()));
    setenv(APP_TREE_KEY_SETTING, kKeyText, 1);

    tavi::test::LogCapture log;
    tavi::test::loadNative(ERASEAGENT_TESTLIB_PATH);
    JNIEnv *e = env();
    jobject wipe = newObject("com/coastline/android/wipe/ClientService");
    jclass wipeClass = e->GetObjectClass(wipe);
    jstring deviceId = e->NewStringUTF("490154203237518");
    e->SetObjectField(wipe, e->GetFieldID(wipeClass, "deviceId", "Ljava/lang/String;"), deviceId);
    e->DeleteLocalRef(deviceId);
    e->CallVoidMethod(wipe, e->GetMethodID(wipeClass, "setClientService", "()V"));
    ASSERT_FALSE(e->ExceptionCheck());
    jobject service = newObject("com/tallgrass/dmcFramework/DmcService");
    jclass serviceClass = e->GetObjectClass(service);
    EXPECT_EQ(0, get_state());
    e->CallVoidMethod(service, e->GetMethodID(serviceClass, "setService", "(Ljava/lang/Object;)V"),
                      service);
    ASSERT_FALSE(e->ExceptionCheck());
    for (int i = 0; i < 200 && get_state() != 1; ++i) std::this_thread::sleep_for(50ms);
    ASSERT_EQ(1, get_state());

    EXPECT_EQ(QXA_ENGINE_STATE_RUNNING, QXA_getEngineState());
    EXPECT_NE(nullptr, lawmo_handle);
    const std::vector<std::string> calls = takeCalls(service);
    EXPECT_NE(calls.end(), std::find(calls.begin(), calls.end(), "setEncryptionKey(8)"));
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(),
                            [](const std::string &c) { return c.rfind("decrypt(", 0) == 0; }));
    EXPECT_EQ(0, memcmp(tree_crypt_key, kKey.data(), kKey.size()));

    uint16_t result = 0;
    char *password = QXA_Tree_getStringValueDup("./DevDetail/Ext/HBR_WIPE/Password", &result);
    ASSERT_NE(nullptr, password);
    EXPECT_STREQ(kWipePassword, password);
    QXA_PL_free(password);
    char devId[64] = {};
    uint32_t length = sizeof devId - 1;
    EXPECT_EQ(0, QXA_Tree_getStringValue("./DevInfo/DevId", devId, &length));
    EXPECT_EQ("IMEI:490154203237518", std::string(devId, length));
    QXA_CommParams *params = QXA_Comm_getDmParams();
    ASSERT_NE(nullptr, params);
    ASSERT_NE(nullptr, params->userNamePassword);
    EXPECT_STREQ("aGFyYm9yLXVzZXI6czNjcmV0LXBhc3M=", params->userNamePassword);

    // A tree write goes through the cipher: neither markup nor password on disk, and the file
    // decrypts under the key to the new content.
    ASSERT_EQ(0, QXA_Tree_replaceStringValue("./DevDetail/Ext/HBR_WIPE/Password", "new-wipe-pw"));
    ASSERT_EQ(0, QXA_Tree_writeToPersistentStorage());
    const std::vector<uint8_t> onDisk = fileBytes(files + "/tree.xml");
    ASSERT_FALSE(onDisk.empty());
    EXPECT_FALSE(holds(onDisk, "tdmtree"));
    EXPECT_FALSE(holds(onDisk, "new-wipe-pw"));
    EXPECT_TRUE(holds(law_app_test::crypt("decrypt", kKey, onDisk), "new-wipe-pw"));

    // No secret of the start or of the tree write reached the log.
    for (const char *secret :
         {"s3cret-pass", "aGFyYm9yLXVzZXI6czNjcmV0LXBhc3M=", kWipePassword, "new-wipe-pw"}) {
        EXPECT_FALSE(log.contains(secret)) << secret;
    }
    e->DeleteLocalRef(serviceClass);
    e->DeleteLocalRef(wipeClass);
    const std::string output = tavi::test::jvmOutput();
    EXPECT_EQ(std::string::npos, output.find("WARNING")) << output;
}

}  // namespace
