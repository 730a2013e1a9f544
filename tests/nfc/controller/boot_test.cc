// The handset boot sequence run inside a recovery the way the adapter runs it (recovery marker,
// setting occupation, kve_nfc_tavi_boot_pre, end of the occupation), against the simulated
// front-end: the full exchange, rejected answers, silence, duplicates, late packets.
#include <map>
#include <mutex>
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

// When each command's answer was last about to be written. Kept for the whole program: the
// simulator's thread may still answer a late frame after a test has ended.
struct AnswerTimes {
    std::mutex lock;
    std::map<size_t, std::chrono::steady_clock::time_point> at;
    void stamp(size_t command) {
        std::lock_guard<std::mutex> g(lock);
        at[command] = std::chrono::steady_clock::now();
    }
    std::chrono::steady_clock::time_point of(size_t command) {
        std::lock_guard<std::mutex> g(lock);
        return at[command];
    }
};
AnswerTimes &answerTimes() {
    static AnswerTimes t;
    return t;
}

class BootTest : public LinkTest {
  protected:
    // Answers each command as a healthy controller does, with `changes` in place of some answers.
    // Each command's answer is stamped just before it is written (answerTimes()).
    void answerWith(std::map<size_t, std::vector<Bytes>> changes = {}) {
        sim().setResponder([changes](const SimController::HostFrame &f) {
            for (size_t i = 0; i < kAnswers.size(); ++i) {
                if (f.packet != kCommands[i]) continue;
                answerTimes().stamp(i);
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
    // 10 ms pass on the host between the last two writes. The host writes the first of them
    // only once the answer before it came, so the last one is read at least 10 ms after that
    // answer was written, however late the simulator reads either of them on a loaded machine.
    // Without the pause the whole exchange after that answer takes a few round trips.
    EXPECT_GE(frames[10].at - answerTimes().of(8), std::chrono::milliseconds(10));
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
