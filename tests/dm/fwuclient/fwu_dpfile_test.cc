// Tests of the firmware-update client's package path: read from the registry value
// "package_path" under the empty key, empty when absent or too long, logged only in debug mode,
// and the path the engine's update-package layer then uses.
//
// The program links the client's test-visible library, whose getDPFileName satisfies the engine
// library's reference to it.
#include "dm/fwuclient/fwu_dpfile.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/platform/qxa_client_pl_registry.h"
#include "dm/sdk/source/platform/qxa_client_pl_storage.h"
#include "dm/sdk/source/platform/qxa_pl.h"
#include "tests/support/log_capture.h"

namespace {

class DpFileName : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(getcwd(home, sizeof home), nullptr);
        std::string dir = testing::UnitTest::GetInstance()->current_test_info()->name();
        ASSERT_TRUE(::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST);
        ASSERT_EQ(::chdir(dir.c_str()), 0);
        QXA_Client_PL_Registry_term();
        g_debug_qxa = 0;
    }
    void TearDown() override {
        QXA_Client_PL_Registry_term();
        ASSERT_EQ(::chdir(home), 0);
    }
    char home[4096];
};

TEST_F(DpFileName, ReadsPackagePathUnderTheEmptyKey) {
    EXPECT_STREQ(getDPFileName(), "");
    std::ofstream("reg.conf") << "/package_path=/data/fota/update.bin\npackage_path=wrong\n";
    const char *path = getDPFileName();
    EXPECT_STREQ(path, "/data/fota/update.bin");
    // The engine's package layer takes the client's path over the one derived from the name.
    char *chosen = nullptr;
    ASSERT_EQ(QXA_Client_PL_Dlpkg_create("./pkg/name", &chosen), 0);
    EXPECT_STREQ(chosen, "/data/fota/update.bin");
    QXA_PL_free(chosen);

    // The buffer is the client's and is overwritten by the next call.
    ASSERT_EQ(QXA_Client_PL_Registry_setStringValue(nullptr, "/package_path", "next"), 0);
    EXPECT_EQ(getDPFileName(), path);
    EXPECT_STREQ(path, "next");

    // Cleared by the client: the name-derived path again.
    ASSERT_EQ(QXA_Client_PL_Registry_setStringValue(nullptr, "/package_path", ""), 0);
    EXPECT_STREQ(getDPFileName(), "");
    ASSERT_EQ(QXA_Client_PL_Dlpkg_create("./pkg/name", &chosen), 0);
    EXPECT_STREQ(chosen, "__pkg_name");
    QXA_PL_free(chosen);
}

TEST_F(DpFileName, TooLongIsEmptyNotCut) {
    std::string longPath(511, 'p');
    ASSERT_EQ(QXA_Client_PL_Registry_setStringValue("", "package_path", longPath.c_str()), 0);
    EXPECT_EQ(getDPFileName(), longPath);
    longPath.push_back('p');
    ASSERT_EQ(QXA_Client_PL_Registry_setStringValue("", "package_path", longPath.c_str()), 0);
    EXPECT_STREQ(getDPFileName(), "");
}

TEST_F(DpFileName, LogsOnlyInDebugMode) {
    ASSERT_EQ(QXA_UTL_Logger_init(GetStringE_QXA_COMPONENT_TYPE), 0);
    ASSERT_EQ(QXA_Client_PL_Registry_setStringValue("", "package_path", "p.bin"), 0);
    tavi::test::LogCapture cap;
    getDPFileName();
    EXPECT_FALSE(cap.contains("getDPFileName"));
    g_debug_qxa = 1;
    getDPFileName();
    EXPECT_TRUE(cap.contains("getDPFileName: dpfilename is p.bin")) << cap.dump();
    QXA_UTL_Logger_term();
}

}  // namespace
