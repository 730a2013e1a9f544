// Link behaviour over seconds: the serial line's open check (starts one second apart keep the
// line open; it closes at the end of the first whole two-second period without a start, and the
// next start reopens it with the same threads), and a setting start that the driver keeps busy.
#include <dirent.h>

#include <thread>

#include "tests/nfc/controller/link_env.h"

namespace {

using namespace tavi::test;
using namespace tavi::test::nfc;

testing::Environment *const g_env = testing::AddGlobalTestEnvironment(new LinkEnv);

size_t threadCount() {
    size_t n = 0;
    DIR *d = opendir("/proc/self/task");
    if (d == nullptr) return 0;
    while (dirent *e = readdir(d)) n += e->d_name[0] != '.' ? 1 : 0;
    closedir(d);
    return n;
}

TEST_F(LinkTest, LineStaysOpenWhileStartsComeAndClosesAfterAnIdlePeriod) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const size_t threadsBefore = threadCount();
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(VNFC_local_startProc(kOccSetting, 0), kOccOk);
        ASSERT_EQ(VNFC_local_endProc(kOccSetting), 0);
        EXPECT_GE(fd(), 0) << i;
        std::this_thread::sleep_for(std::chrono::seconds(1));
        EXPECT_GE(fd(), 0) << i;
    }
    const auto t0 = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    ASSERT_TRUE(waitUntil([this] { return fd() == -1; }, 6000));
    const long closedAfter = msSince(t0);
    EXPECT_GE(closedAfter, 1900);
    EXPECT_LE(closedAfter, 4500);
    ASSERT_EQ(VNFC_local_startProc(kOccSetting, 0), kOccOk);
    EXPECT_GE(fd(), 0);
    // The line works again, on the same serial-line threads.
    const uint8_t packet[] = {0x81, 0x03};
    uint8_t seq = 0;
    EXPECT_EQ(URT_send(fd(), 2, packet, &seq), 0);
    EXPECT_TRUE(ackSettled());
    EXPECT_EQ(VNFC_local_endProc(kOccSetting), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_LE(threadCount(), threadsBefore);
}

}  // namespace

namespace {

using namespace tavi::test::nfc;

TEST_F(LinkTest, SettingStartGivesUpAfterFiveBusyAnswers) {
    driver().setDefaultAnswer(0xFE00, -1);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(VNFC_local_startProc(kOccSetting, 0), kOccRefused);
    EXPECT_GE(msSince(t0), 4900);  // five 1-second sleeps
    EXPECT_EQ(driver().requests(0xFE00), 5u);
    EXPECT_EQ(VNFC_getStartProcStatus(), kOccHolderNone);
}

}  // namespace
