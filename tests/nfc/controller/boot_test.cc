// The handset boot sequence run inside a recovery the way the adapter runs it (recovery marker,
// setting occupation, kve_nfc_tavi_boot_pre, end of the occupation), against the simulated
// front-end: the full exchange, rejected answers, silence, duplicates, late packets.
#include <map>
#include <thread>

#include "nfc/controller/hbs.h"
#include "tests/nfc/controller/link_env.h"
#include "tests/support/log_capture.h"

namespace {

using namespace tavi::test;
using namespace tavi::test::nfc;

testing::Environment *const g_env = testing::AddGlobalTestEnvironment(new LinkEnv);

const std::vector<Bytes> kCommands = {
    {0x81, 0x03},
    {0x81, 0x10, 0x20, 0x00, 0x02},
    {0x8A, 0x03},
    {0x8A, 0x21, 0x00, 0x34, 0x68, 0x00, 0x00, 0x00},
    {0x81, 0x10, 0x32, 0x00, 0x32},
    {0x89, 0x03},
    {0x89, 0x01, 0x03, 0xFF, 0xFF},
    {0x81, 0x01, 0x03, 0x02},
    {0x89, 0x01, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
    {0x89, 0x63},
    {0x89, 0x62},
};

const std::vector<Bytes> kAnswers = {{0x81, 0x80}, {0x81, 0x80, 0x01, 0x02, 0x03, 0x04, 0x05},
                                     {0x8A, 0x80}, {0x8A, 0x80, 0x00},
                                     {0x81, 0x84}, {0x89, 0x80},
                                     {0x89, 0x80}, {0x81, 0x80},
                                     {0x89, 0x80}};

class BootTest : public LinkTest {
  protected:
    // Answers each command as a healthy controller does, with `changes` in place of some answers.
    void answerWith(std::map<size_t, std::vector<Bytes>> changes = {}) {
        sim().setResponder([changes](const SimController::HostFrame &f) {
            for (size_t i = 0; i < kAnswers.size(); ++i) {
                if (f.packet != kCommands[i]) continue;
                auto it = changes.find(i);
                return it != changes.end() ? it->second : std::vector<Bytes>{kAnswers[i]};
            }
            return std::vector<Bytes>{};
        });
    }
    int runRecovery() {
        recovery_running.store(kRecoveryRunning);
        EXPECT_EQ(VNFC_local_startProc(kOccSetting, 0), kOccOk);
        const int result = kve_nfc_tavi_boot_pre();
        EXPECT_EQ(VNFC_local_endProc(kOccSetting), 0);
        recovery_running.store(kRecoveryIdle);
        return result;
    }
    std::vector<SimController::HostFrame> framesSince(size_t base) {
        auto all = sim().frames();
        return {all.begin() + static_cast<long>(base), all.end()};
    }
};

TEST_F(BootTest, NineAnswersBootTheController) {
    answerWith();
    const size_t base = sim().frames().size();
    EXPECT_EQ(runRecovery(), kHbsResultOk);
    const auto frames = framesSince(base);
    ASSERT_EQ(frames.size(), kCommands.size());
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i].packet, kCommands[i]) << i;
    // 10 ms pass on the host between the two writes. The simulator stamps a frame when it reads
    // it, and on a loaded machine the first read can come late, so only half the pause is
    // required: without the pause the two frames arrive together.
    EXPECT_GE(frames[10].at - frames[9].at, std::chrono::microseconds(5000));
    EXPECT_EQ(HBS_R_getStatus(), 0);
}

TEST_F(BootTest, RejectedAnswersEndTheSequenceWithFailure) {
    struct Case {
        const char *name;
        size_t step;
        std::vector<Bytes> answer;
        const char *log;
        size_t framesSent;
    } cases[] = {
        {"81 82 to the admin pipe open",
         0,
         {{0x81, 0x82}},
         "HBS_R_recvAction_anyOkRes() errNo = 4",
         1},
        {"8A 80 to the adjust value",
         3,
         {{0x8A, 0x80}},
         "HBS_R_recvAction_setAdjustValue_anyOkRes() errNo = 2",
         4},
        {"wrong pipe", 5, {{0x81, 0x80}}, "HBS_R_recvAction_anyOkRes() errNo = 3", 6},
        {"pipe create with a bad code",
         1,
         {{0x81, 0x81}},
         "HBS_R_recvAction_createPipeRes() errNo = 4",
         2},
        {"adjust value with a bad third byte",
         3,
         {{0x8A, 0x80, 0x01}},
         "HBS_R_recvAction_setAdjustValue_anyOkRes() errNo = 5",
         4},
        {"duplicated answer",
         2,
         {{0x8A, 0x80}, {0x8A, 0x80}},
         "HBS_R_recvAction_setAdjustValue_anyOkRes() errNo = 2",
         4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        LogCapture log;
        answerWith({{c.step, c.answer}});
        const size_t base = sim().frames().size();
        EXPECT_EQ(runRecovery(), kHbsResultFail);
        EXPECT_TRUE(log.contains(c.log)) << log.dump();
        EXPECT_EQ(framesSince(base).size(), c.framesSent);
        TearDown();
    }
}

TEST_F(BootTest, SilenceFailsAfterFiveSeconds) {
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(runRecovery(), kHbsResultFail);
    EXPECT_GE(msSince(t0), 4900);
}

TEST_F(BootTest, AbnormalEndFromOutside) {
    std::thread outside([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        HBS_R_recvUartAbnormal();
    });
    EXPECT_EQ(runRecovery(), kHbsResultAbnormal);
    outside.join();
}

TEST_F(BootTest, LatePacketsAreIgnored) {
    answerWith();
    ASSERT_EQ(runRecovery(), kHbsResultOk);
    LogCapture log;
    recovery_running.store(kRecoveryRunning);
    ASSERT_EQ(VNFC_local_startProc(kOccSetting, 0), kOccOk);
    const size_t base = sim().frames().size();
    sim().inject(SimController::frame({0x81, 0x80}));
    EXPECT_TRUE(waitUntil([&] { return log.contains("HBS_R_recvData() seq already finish"); },
                          kGenerousWaitMs));
    EXPECT_EQ(neighbours().packetCount(), 0u);
    EXPECT_EQ(sim().frames().size(), base);  // nothing was sent in answer
    EXPECT_EQ(HBS_R_internal_recvData(3, 2, kAnswers[0].data()), 0);
}

}  // namespace
