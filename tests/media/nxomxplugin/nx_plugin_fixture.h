// The vendor media plug-in's test fixture: each test opens the plug-in library afresh, as the
// media framework does (its load-time banner captured from standard output), with the system path
// of the vendor core pointed at a file that does not exist, and closes it afterwards.
#pragma once

#include <android/log.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <media/OMXPluginBase.h>

#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/media/testlibs/media_test_util.h"
#include "tests/support/log_capture.h"

namespace tavi::test::media {

inline constexpr char kBanner[] =
    "nxAbout> libnxomxplugin - ARMv6 - jb - master - r8888 - Ver 3.0.0.4 - 16:06:00 Oct 30 "
    "2012\n";
inline constexpr char kSystemPathVariable[] = "TAVI_NXOMX_SYSTEM_PATH";

// The calling thread's id as the plug-in's log lines give it.
inline std::string threadText() {
    char text[16];
    snprintf(text, sizeof text, "%08X", static_cast<unsigned>(gettid()));
    return text;
}

class NxPluginTest : public testing::Test {
  protected:
    void SetUp() override {
        const char *tmp = getenv("TAVI_TEST_TMPDIR");
        const std::string missing =
            std::string(tmp != nullptr ? tmp : "/nonexistent") + "/system/lib/libnxOMXOne.so";
        setenv(kSystemPathVariable, missing.c_str(), 1);
        testing::internal::CaptureStdout();
        library_ = dlopen(NX_PLUGIN_PATH, RTLD_NOW);
        banner_ = testing::internal::GetCapturedStdout();
        ASSERT_NE(library_, nullptr) << dlerror();
        create_ = reinterpret_cast<Create>(dlsym(library_, "createOMXPlugin"));
        destroy_ = reinterpret_cast<Destroy>(dlsym(library_, "destroyOMXPlugin"));
        ASSERT_TRUE(create_ != nullptr && destroy_ != nullptr);
    }
    void TearDown() override {
        if (library_ != nullptr) dlclose(library_);
        EXPECT_FALSE(isLoaded(NX_PLUGIN_PATH));
    }

    using Create = android::OMXPluginBase *(*)();
    using Destroy = void (*)(android::OMXPluginBase *);

    LogCapture log_;
    void *library_ = nullptr;
    std::string banner_;
    Create create_ = nullptr;
    Destroy destroy_ = nullptr;
};

}  // namespace tavi::test::media
