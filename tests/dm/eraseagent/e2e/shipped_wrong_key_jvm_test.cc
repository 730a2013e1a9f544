// The shipped liberaseagent.so started with a tree key other than the one its tree file is stored
// under: the tree cannot be read, the start-up fails (logged), the machine stays unloaded, no Lock
// And Wipe object exists, and the tree file is left byte for byte as it was.
#include <gtest/gtest.h>
#include <jni.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "tests/dm/support/build_paths.h"
#include "tests/dm/eraseagent/e2e/shipped_fixture.h"
#include "tests/support/jvm_host.h"
#include "tests/support/log_capture.h"

namespace {

using namespace eraseagent_e2e;

const std::vector<uint8_t> kStoredKey = {0x0F, 0x1E, 0x2D, 0x3C, 0x4B, 0x5A, 0x69, 0x78};
constexpr char kOtherKeyText[] = "8877665544332211";

TEST(ShippedWrongKey, AnotherKeyFailsTheStartAndLeavesTheTreeFile) {
    const std::string files = prepareFiles("wrongkey", kStoredKey);
    ASSERT_FALSE(files.empty());
    const std::vector<uint8_t> before = fileBytes(files + "/tree.xml");
    ASSERT_FALSE(before.empty());
    setenv("TAVI_ERASEAGENT_TREE_KEY", kOtherKeyText, 1);

    tavi::test::LogCapture log;
    tavi::test::loadNative(ERASEAGENT_PATH);
    jobject service = registerServices({}).framework;

    // The machine tried the start (the key went to Java, the tree was read through "decrypt")
    // and logged its failure.
    ASSERT_TRUE(waitFor([&] { return log.contains("qxa_init()"); }, 10s)) << log.dump();
    const std::vector<std::string> calls = takeCalls(service);
    EXPECT_NE(calls.end(), std::find(calls.begin(), calls.end(), "setEncryptionKey(8)"));
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(),
                            [](const std::string &c) { return c.rfind("decrypt(", 0) == 0; }));
    auto **lawmo = exported<void *>("lawmo_handle");
    ASSERT_NE(nullptr, lawmo);
    EXPECT_EQ(nullptr, *lawmo);

    log.clear();
    callVoid(service, "wifiOn");
    EXPECT_TRUE(waitFor([&] { return log.contains("event=EVENT_WIFI_AVAILABLE"); }, 5s));
    EXPECT_TRUE(log.contains("state=STATE_UNLOADED")) << log.dump();
    EXPECT_FALSE(log.contains("state=STATE_INIT")) << log.dump();
    EXPECT_EQ(before, fileBytes(files + "/tree.xml"));
    EXPECT_FALSE(log.contains(kWipePassword));
    const std::string output = tavi::test::jvmOutput();
    EXPECT_EQ(std::string::npos, output.find("WARNING")) << output;
}

}  // namespace
