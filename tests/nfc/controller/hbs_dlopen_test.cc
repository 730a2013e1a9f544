// The shipped libnfc_tavi.so as the boot service uses it: the pin calls found with dlsym, each
// against the fake driver, and the pass-through exports.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/fake_vnfc_driver.h"
#include "tests/support/file_util.h"

namespace {

using tavi::test::FakeVnfcDriver;

class HbsDlopenTest : public testing::Test {
  protected:
    // The folder variable and the fake driver are in place before the library is loaded. A failed
    // assertion stops here with lib_ still null, and TearDown runs even then, hence its check.
    void SetUp() override {
        dir_ = tavi::test::scratchDir("hbsd");
        ASSERT_FALSE(dir_.empty());
        setenv("TAVI_VNFC_DEV_DIR", dir_.c_str(), 1);
        driver_ = std::make_unique<FakeVnfcDriver>(dir_);
        ASSERT_TRUE(driver_->ok());
        // RTLD_NOW makes an unresolved function fail at this line instead of at its first call,
        // and RTLD_LOCAL keeps the library's symbols out of the global scope.
        lib_ = dlopen(NFC_TAVI_SO, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib_, nullptr) << dlerror();
    }
    void TearDown() override {
        // The driver is a member, so it outlives this call and is still there while the library
        // unloads.
        if (lib_ != nullptr) dlclose(lib_);
    }
    // F must match the export's real signature: dlsym gives a bare address, and the compiler
    // cannot check the cast.
    template <typename F>
    F sym(const char *name) {
        void *p = dlsym(lib_, name);
        EXPECT_NE(p, nullptr) << name;
        return reinterpret_cast<F>(p);
    }
    std::string dir_;
    std::unique_ptr<FakeVnfcDriver> driver_;
    void *lib_ = nullptr;
};

TEST_F(HbsDlopenTest, GetCenReportsTheLevelOrFails) {
    auto getCen = sym<int (*)(uint8_t *)>("HBS_D_getCen");
    struct Case {
        int level;
        int result;
        // Only 0 and 1 are levels. For 7 or a failed read the result is -1 and the output keeps
        // its preset 0xAA.
        uint8_t out;
    } cases[] = {{1, 0, 1}, {0, 0, 0}, {7, -1, 0xAA}, {FakeVnfcDriver::kFail, -1, 0xAA}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.level);
        driver_->setLevel(kVnfcNodeCen, c.level);
        uint8_t out = 0xAA;
        EXPECT_EQ(getCen(&out), c.result);
        EXPECT_EQ(out, c.out);
    }
    // Each call opens the node for itself and closes it again.
    EXPECT_TRUE(FakeVnfcDriver::waitFor(
        [&] { return driver_->count(FakeVnfcDriver::EventKind::Close, kVnfcNodeCen) == 4; },
        tavi::test::kGenerousWaitMs));
}

TEST_F(HbsDlopenTest, SetCenWritesTheLevel) {
    auto setCen = sym<int (*)(int)>("HBS_D_setCen");
    // Starts from the opposite level, so that reading 1 after the first call proves a write.
    driver_->setLevel(kVnfcNodeCen, 0);
    EXPECT_EQ(setCen(1), 0);
    EXPECT_EQ(driver_->level(kVnfcNodeCen), 1);
    EXPECT_EQ(setCen(0), 0);
    EXPECT_EQ(driver_->level(kVnfcNodeCen), 0);
}

TEST_F(HbsDlopenTest, PinCallsOpenAndCloseTheControlNode) {
    auto setHsel = sym<int (*)(int)>("HBS_D_setHsel");
    auto setPon = sym<int (*)(int)>("HBS_D_setPon");
    EXPECT_EQ(setHsel(1), 0);
    EXPECT_EQ(setPon(0), 0);
    // Both calls use the same node, so one close each makes 2. Once both closes are seen, the
    // opens before them have been counted too.
    EXPECT_TRUE(FakeVnfcDriver::waitFor(
        [&] { return driver_->count(FakeVnfcDriver::EventKind::Close, kVnfcNodeUartControl) == 2; },
        tavi::test::kGenerousWaitMs));
    EXPECT_EQ(driver_->count(FakeVnfcDriver::EventKind::Open, kVnfcNodeUartControl), 2u);
    // Opening and closing is all these calls do to the node; no request reaches the driver.
    EXPECT_EQ(driver_->count(FakeVnfcDriver::EventKind::Request, kVnfcNodeUartControl), 0u);
}

TEST_F(HbsDlopenTest, MissingNodesFail) {
    // Changed after the library was loaded, so the calls must look the folder up when they run.
    // SetUp puts the variable right for the next test.
    setenv("TAVI_VNFC_DEV_DIR", (dir_ + "/absent").c_str(), 1);
    uint8_t out = 0xAA;
    EXPECT_EQ(sym<int (*)(uint8_t *)>("HBS_D_getCen")(&out), -1);
    EXPECT_EQ(out, 0xAA);
    EXPECT_EQ(sym<int (*)(int)>("HBS_D_setCen")(1), -1);
    EXPECT_EQ(sym<int (*)(int)>("HBS_D_setHsel")(1), -1);
    EXPECT_EQ(sym<int (*)(int)>("HBS_D_setPon")(1), -1);
}

TEST_F(HbsDlopenTest, PassThroughExportsReturnTheirArgument) {
    for (const char *name :
         {"UrtCc_VNFC_init", "__urtcc_vnfc_check_close", "LIBCOM_printDB", "phOsalNfc_DbgString",
          "phOsalNfc_DbgTrace", "kve_nfc_tavi_boot_swp_act"}) {
        SCOPED_TRACE(name);
        auto f = sym<intptr_t (*)(intptr_t)>(name);
        EXPECT_EQ(f(42), 42);
        // A negative value also catches a result that was narrowed and then widened without its
        // sign.
        EXPECT_EQ(f(-7), -7);
    }
    EXPECT_EQ(dlsym(lib_, "VNFC_init"), nullptr);  // internals stay hidden
}

}  // namespace
