// The shipped liberaseagent.so on a phone where its files directory does not exist yet: the
// start-up creates it for the owner alone (the tree and registry files hold account secrets),
// whatever file-creation mask the process runs with.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/dm/support/build_paths.h"
#include "tests/dm/eraseagent/e2e/shipped_fixture.h"
#include "tests/support/jvm_host.h"
#include "tests/support/log_capture.h"

namespace {

using namespace eraseagent_e2e;

TEST(ShippedFilesDir, StartUpCreatesTheFilesDirectoryForTheOwnerOnly) {
    char cwd[4096];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
    const std::string root = std::string(cwd) + "/data";
    ASSERT_EQ(0, mkdir(root.c_str(), 0700));
    ASSERT_EQ(0, mkdir((root + "/" + kPackage).c_str(), 0700));
    const std::string files = root + "/" + kPackage + "/files";
    setenv("TAVI_ERASEAGENT_DATA_ROOT", root.c_str(), 1);
    setenv("TAVI_ERASEAGENT_TREE_KEY", "0102030405060708", 1);
    umask(0);

    tavi::test::LogCapture log;
    tavi::test::loadNative(ERASEAGENT_PATH);
    registerServices({});
    struct stat st = {};
    ASSERT_TRUE(waitFor([&] { return stat(files.c_str(), &st) == 0; }, 10s)) << log.dump();
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(0700u, st.st_mode & 07777);
    // The start-up runs its course there before the test ends: without a tree file it fails, and
    // says so.
    EXPECT_TRUE(waitFor([&] { return log.contains("qxa_init()"); }, 10s)) << log.dump();
}

}  // namespace
