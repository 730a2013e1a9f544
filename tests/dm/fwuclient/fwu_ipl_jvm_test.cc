// The update-agent bridge inside a real Java VM: each function reaches its Ipl method with the
// fixture's values, paths are cut at 255 bytes and versions at 63, and a missing or throwing
// method gives 0 or null with the exception cleared and logged (-Xcheck:jni stays silent).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dm/fwuclient/fwu_ipl.h"
#include "tests/dm/fwuclient/fwu_java_fixture.h"
#include "tests/support/log_capture.h"

namespace {

using namespace tavi::test::fwu;
using tavi::test::env;

// Gives a null result a printable form, because building a std::string from a null pointer is
// undefined. A getter that unexpectedly returns null then fails its comparison with a readable
// message.
std::string text(const char *value) { return value != nullptr ? value : "<null>"; }

// Each test gets a fresh Java object, and initN makes it the one the bridge calls, so fields
// scripted by one test do not carry over to the next.
class IplBridge : public ::testing::Test {
  protected:
    void SetUp() override {
        loadClient();
        startLogger();
        ipl_ = newObject("com/coastline/android/fwu/Ipl");
        ASSERT_NE(ipl_, nullptr);
        callVoid(ipl_, "initN");
    }
    void TearDown() override { env()->DeleteGlobalRef(ipl_); }
    jobject ipl_ = nullptr;
};

// One integer function and the Java call it must cause. The call text is compared whole with what
// the fixture recorded, arguments included.
struct IntCase {
    const char *call;
    const char *field;  // a boolean field set true, or an int field set to expected
    std::function<int32_t()> run;
    // Also selects the field's type: 1 means a boolean field, anything else an int field. An int
    // case expecting 1 would wrongly go through setBool.
    int32_t expected;
};

// No expected value may be 0, since 0 is what the bridge returns on failure and the failure tests
// rely on telling the two apart. The -2 shows that a negative result keeps its sign.
std::vector<IntCase> intCases() {
    return {
        {"iplOnDMCInit()", "mayStart", harbor_fwu_ipl_on_dmc_init, 1},
        {"iplIsExternalStorage()", "externalStorage", harbor_fwu_ipl_is_external_storage, 1},
        {"iplIsTethering()", "tethering", harbor_fwu_ipl_is_tethering, 1},
        {"iplCanStoreUpdatePkg(1048576)", "canStore",
         [] { return harbor_fwu_ipl_can_store_update_package(1048576); }, 1},
        {"iplIsBatterySufficientForDL()", "batteryForDownload",
         harbor_fwu_ipl_is_battery_sufficient_for_dl, 1},
        {"iplIsUpdatePackageValid()", "packageValid", harbor_fwu_ipl_is_update_package_valid, 1},
        {"iplIsBatterySufficientForUpdate()", "batteryForUpdate",
         harbor_fwu_ipl_is_battery_sufficient_for_update, 1},
        {"iplGetUpdateTime()", "updateTime", harbor_fwu_ipl_get_update_time, 1700000123},
        {"iplUpdateAgentHandoff()", "handoffResult", harbor_fwu_ipl_update_agent_handoff, -2},
        {"iplGetUpdateResult()", "updateResult", harbor_fwu_ipl_get_update_result, 200},
        {"iplClearUpdateResult()", "clearResult", harbor_fwu_ipl_clear_update_result, 7},
    };
}

struct TextCase {
    const char *call;
    const char *field;
    std::function<char *()> get;
    // Longest result in bytes, not counting the terminating null.
    size_t limit;
};

std::vector<TextCase> textCases() {
    return {
        {"iplCfgGetTreePath()", "treePath", harbor_fwu_ipl_get_tree_path, 255},
        {"iplCfgGetUpdatePackagePath(2)", "updatePackagePath",
         [] { return harbor_fwu_ipl_get_update_package_path(2); }, 255},
        {"iplCfgGetFwVersion()", "fwVersion", harbor_fwu_ipl_get_fw_version, 63},
        {"iplCfgGetSwVersion()", "swVersion", harbor_fwu_ipl_get_sw_version, 63},
        {"iplCfgGetPkgVersion()", "pkgVersion", harbor_fwu_ipl_get_pkg_version, 63},
    };
}

void scriptTrue(jobject ipl) {
    for (const IntCase &c : intCases()) {
        if (c.expected == 1) {
            setBool(ipl, c.field, true);
        } else {
            setInt(ipl, c.field, c.expected);
        }
    }
}

TEST_F(IplBridge, EachFunctionReachesItsMethod) {
    scriptTrue(ipl_);
    for (const IntCase &c : intCases()) {
        // The values are distinct where the field is an int, and the recorded call must match too,
        // so a function wired to the wrong method is caught even when both return 1.
        EXPECT_EQ(c.expected, c.run()) << c.call;
        EXPECT_EQ(c.call, takeCalls(ipl_));
    }
    for (const IntCase &c : intCases()) {
        if (c.expected == 1) setBool(ipl_, c.field, false);
    }
    // A false from Java and a failed call both give 0; the recorded calls checked below show that
    // these zeros came from Java.
    EXPECT_EQ(0, harbor_fwu_ipl_on_dmc_init());
    EXPECT_EQ(0, harbor_fwu_ipl_is_update_package_valid());
    EXPECT_EQ("iplOnDMCInit() iplIsUpdatePackageValid()", takeCalls(ipl_));
}

TEST_F(IplBridge, TextsAreCopiedAndCut) {
    for (const TextCase &c : textCases()) {
        const std::string exact(c.limit, 'p');
        // 300 bytes exceed both limits, so one string serves the paths (cut to 255) and the
        // versions (cut to 63).
        const std::string longer(300, 'q');
        const std::string shortText = std::string("/data/") + c.field;
        setString(ipl_, c.field, shortText.c_str());
        EXPECT_EQ(shortText, text(c.get())) << c.call;
        setString(ipl_, c.field, exact.c_str());
        EXPECT_EQ(exact, text(c.get())) << c.call;
        setString(ipl_, c.field, longer.c_str());
        EXPECT_EQ(longer.substr(0, c.limit), text(c.get())) << c.call;
        // A two-byte character across the limit is left out whole.
        const std::string straddling = std::string(c.limit - 1, 'r') + "\xc3\xa9";
        // The string is one byte over the limit: for a path, 254 letters and a two-byte character
        // make 256. Cutting at 255 would split the character, so 254 bytes remain; for a version,
        // 62.
        setString(ipl_, c.field, straddling.c_str());
        EXPECT_EQ(std::string(c.limit - 1, 'r'), text(c.get())) << c.call;
        setString(ipl_, c.field, nullptr);
        EXPECT_EQ(nullptr, c.get()) << c.call;
        // Drops the calls recorded by the five reads above, so that the next check sees exactly
        // one.
        takeCalls(ipl_);
        c.get();
        EXPECT_EQ(c.call, takeCalls(ipl_));
    }
    // Each getter has its own buffer.
    setString(ipl_, "treePath", "/t");
    setString(ipl_, "fwVersion", "F1");
    // Both pointers are taken before either is compared; with a shared buffer, the first would now
    // read "F1".
    const char *tree = harbor_fwu_ipl_get_tree_path();
    const char *fw = harbor_fwu_ipl_get_fw_version();
    EXPECT_EQ("/t", text(tree));
    EXPECT_EQ("F1", text(fw));
}

TEST_F(IplBridge, MissingMethodsGiveZeroOrNull) {
    jobject bare = newObject("com/coastline/android/fwu/Bare");
    Java_com_coastline_android_fwu_Ipl_initN(env(), bare);
    // Capture begins after initN, so the messages checked below come from the calls themselves or
    // from later registrations.
    tavi::test::LogCapture log;
    for (const IntCase &c : intCases()) EXPECT_EQ(0, c.run()) << c.call;
    for (const TextCase &c : textCases()) EXPECT_EQ(nullptr, c.get()) << c.call;
    EXPECT_FALSE(env()->ExceptionCheck());
    EXPECT_TRUE(log.contains("Ipl.iplOnDMCInit: Java exception cleared")) << log.dump();
    EXPECT_TRUE(log.contains("Ipl.iplCfgGetTreePath: Java exception cleared")) << log.dump();
    // A null object leaves the bridge unregistered.
    Java_com_coastline_android_fwu_Ipl_initN(env(), nullptr);
    EXPECT_EQ(0, harbor_fwu_ipl_on_dmc_init());
    EXPECT_TRUE(log.contains("Ipl is not registered")) << log.dump();
    callVoid(ipl_, "initN");
    // Nothing in this test sets mayStart, so the 1 is the fixture object's initial value.
    EXPECT_EQ(1, harbor_fwu_ipl_on_dmc_init());
    env()->DeleteGlobalRef(bare);
}

TEST_F(IplBridge, ThrowingMethodsAreClearedAndGiveZeroOrNull) {
    // Gives every integer method a nonzero result, so a 0 below can only come from the exception.
    scriptTrue(ipl_);
    tavi::test::LogCapture log;
    // Cuts the recorded call down to the method name: "iplCanStoreUpdatePkg(1048576)" becomes
    // "iplCanStoreUpdatePkg".
    auto methodOf = [](const char *call) {
        const std::string s = call;
        return s.substr(0, s.find('('));
    };
    for (const IntCase &c : intCases()) {
        const std::string method = methodOf(c.call);
        throwIn(ipl_, method.c_str());
        EXPECT_EQ(0, c.run()) << c.call;
        EXPECT_FALSE(env()->ExceptionCheck()) << c.call;
        // The capture spans the whole loop, so the method name in the message is what ties it to
        // this case.
        EXPECT_TRUE(log.contains("Ipl." + method + ": Java exception cleared")) << method;
    }
    for (const TextCase &c : textCases()) {
        throwIn(ipl_, methodOf(c.call).c_str());
        EXPECT_EQ(nullptr, c.get()) << c.call;
        EXPECT_FALSE(env()->ExceptionCheck()) << c.call;
    }
    // With no method set to throw, the same registered object answers again, without another
    // initN.
    throwIn(ipl_, nullptr);
    EXPECT_EQ(1, harbor_fwu_ipl_on_dmc_init());
    EXPECT_EQ("/data/fwu/tree.xml", text(harbor_fwu_ipl_get_tree_path()));
}

}  // namespace
