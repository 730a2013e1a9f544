// Start-up without the tree-key setting: the exported key keeps its built-in value and exactly
// that value is handed to Java before the engine reads the tree. (A process starts its engine
// once, so this case has a program of its own.)
//
// The program stands in for the Java side of the application bridge, as app_qxa_test does.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "dm/eraseagent/app_bridge.h"
#include "dm/eraseagent/app_qxa.h"
#include "dm/sdk/source/engine/core/qxa_api.h"
#include "dm/sdk/source/platform/qxa_pl.h"
#include "tests/dm/eraseagent/app/app_fixture.h"

namespace {

std::mutex g_lock;
std::vector<uint8_t> g_keyGiven;
std::vector<uintptr_t> g_postData;

}  // namespace

TEST_STAND_IN const char *jni_get_pkg_name(void) { return "com.coastline.android.wipe"; }
TEST_STAND_IN void jni_set_encryption_key(const uint8_t *key) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_keyGiven.assign(key, key + APP_TREE_KEY_SIZE);
}
TEST_STAND_IN uint16_t jni_encrypt(const uint8_t *in, uint32_t length, uint8_t *out,
                                   uint32_t *outLength, int32_t) {
    return law_app_test::copyThrough(in, length, out, outLength);
}
TEST_STAND_IN uint16_t jni_decrypt(const uint8_t *in, uint32_t length, uint8_t *out,
                                   uint32_t *outLength, int32_t) {
    return law_app_test::copyThrough(in, length, out, outLength);
}
TEST_STAND_IN void set_qxa_thread_vm(void *) {}
TEST_STAND_IN void sm(int32_t event, uintptr_t data) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (event >= EVENT_DM_STARTED && event <= EVENT_DL_ABORTED) g_postData.push_back(data);
}
TEST_STAND_IN jobject jni_get_clientServiceObj(void) { return nullptr; }

namespace {

uint16_t writeTree() {
    std::ofstream("tree.xml")
        << "<tdmtree><version>1.02</version>\n"
           "<node><name>.</name><add/><copy/><delete/><exec/><get/><replace/>"
           "<acl>Add=*&amp;Exec=*&amp;Get=*&amp;Replace=*</acl>"
           "<node><name>LAWMO</name><get/>"
           "<node><name>Operations</name><get/>"
           "<leaf><name>FullyLock</name><exec/><format>null</format><value></value></leaf>"
           "<leaf><name>PartiallyLock</name><exec/><format>null</format><value></value></leaf>"
           "<leaf><name>UnLock</name><exec/><format>null</format><value></value></leaf>"
           "<leaf><name>FactoryReset</name><exec/><format>null</format><value></value></leaf>"
           "</node></node></node>\n</tdmtree>\n";
    return configure_engine();
}

TEST(AppQxaDefaultKey, WithoutTheSettingTheBuiltInKeyIsHandedOver) {
    const uint8_t builtIn[APP_TREE_KEY_SIZE] = {0x5D, 0x13, 0xA8, 0x4E, 0xC7, 0x02, 0x9B, 0x61};
    EXPECT_EQ(0, memcmp(builtIn, tree_crypt_key, sizeof builtIn));
    ASSERT_FALSE(law_app_test::makeDataRoot("appkey", "com.coastline.android.wipe").empty());
    unsetenv(APP_TREE_KEY_SETTING);

    // A tree without Operations/Wipe still gives the object (the node is optional); externals and
    // credentials are missing, which only the account set-up notices.
    ASSERT_EQ(0, qxa_init("./LAWMO/", writeTree, post1));
    EXPECT_NE(nullptr, lawmo_handle);
    std::lock_guard<std::mutex> guard(g_lock);
    EXPECT_EQ(std::vector<uint8_t>(builtIn, builtIn + APP_TREE_KEY_SIZE), g_keyGiven);
    EXPECT_EQ(0, memcmp(builtIn, tree_crypt_key, sizeof builtIn));
    for (uintptr_t data : g_postData) qxa_status_free(reinterpret_cast<void *>(data));
}

}  // namespace
