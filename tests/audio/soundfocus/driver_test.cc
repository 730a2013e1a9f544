// Tests of the C interface and the processing driver: mode and region mapping, the build on the
// first processing call, the gain-only path, the fixed latency of the chain path whatever the
// call sizes, mode switches, rebuilds, and the conversion of failures into result codes.
#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <vector>

#include "audio/soundfocus/qv_driver.h"
#include "audio/soundfocus/qv_params.h"
#include "audio/soundfocus/soundfocus.h"
#include "tests/audio/soundfocus/signal_util.h"
#include "tests/support/fault_injection.h"
#include "tests/support/log_capture.h"

using qvutil::convert_mode;
using qvutil::qvState;

namespace {

// Interleaved stereo noise.
std::vector<short> stereoNoise(int frames, unsigned seed, int amp) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> d(-amp, amp);
    std::vector<short> v(2 * static_cast<size_t>(frames));
    for (auto &s : v) s = static_cast<short>(d(gen));
    return v;
}

// A fresh build: QvCreate, then an empty processing call that builds.
void rebuild() {
    ASSERT_EQ(QvCreate(), 0);
    ASSERT_EQ(QvProcess(nullptr, 0, 0), 0);
    ASSERT_TRUE(qvState().initialised);
}

// Processes `input` (interleaved) in calls of `chunk` frames after a fresh build.
std::vector<short> stream(const std::vector<short> &input, int chunk, int mode, int position = 0) {
    rebuild();
    if (position != 0) QvSetSteerAngle(position);
    std::vector<short> out(input);
    const int frames = static_cast<int>(input.size() / 2);
    for (int start = 0; start < frames; start += chunk) {
        const int n = std::min(chunk, frames - start);
        EXPECT_EQ(QvProcess(out.data() + 2 * start, n, mode), 0);
    }
    return out;
}

// Edits one row of a built-in table for the life of the object.
class TableEdit {
  public:
    TableEdit(qvutil::AEParams *table, int id, qvutil::QvParams value) {
        for (row_ = table; row_->id != id; ++row_) {
        }
        saved_ = row_->value;
        row_->value = value;
    }
    ~TableEdit() { row_->value = saved_; }

  private:
    qvutil::AEParams *row_;
    qvutil::QvParams saved_;
};

class Driver : public testing::Test {
  protected:
    void SetUp() override { QvCreate(); }
    void TearDown() override { tavi::test::allocFaults().disarm(); }
};

TEST_F(Driver, VersionTexts) {
    EXPECT_STREQ(getQvVersion(), "Z5_HARBOR");
    EXPECT_STREQ(QvInfo(), "RELEASE");
}

TEST_F(Driver, ModesMapToChainSlots) {
    // Slot -> mode, in table order.
    const int slot_modes[] = {0, 7, 4, 5, 6, 1};
    for (int slot = 1; slot < 6; ++slot) EXPECT_EQ(convert_mode(slot, 0), slot_modes[slot]);

    struct Case {
        int position;  // steering position set before (0 = none)
        int mode;
        int slot;
    };
    const Case cases[] = {
        {0, 0, 0},
        {0, 7, 1},
        {0, 5, 3},
        {0, 6, 4},
        {0, 1, 5},
        {0, 2, 0},
        {0, 3, 0},
        {0, 8, 0},
        {0, -1, 0},
        {0, 4, 0},
        {1, 4, 2},
        {2, 4, 2},
        {3, 4, 3},
        {4, 4, 3},
        {5, 4, 4},
        {6, 4, 4},
        {3, 5, 3},
        {1, 6, 4},
        // Positions outside 1..6 leave mode 4 on the gain-only path, never on another chain.
        {7, 4, 0},
        {9, 4, 0},
        {-3, 4, 0},
        {-5, 4, 0},
    };
    for (const auto &c : cases) {
        QvSetSteerAngle(c.position);
        EXPECT_EQ(convert_mode(0, c.mode), c.slot)
            << "position " << c.position << " mode " << c.mode;
    }
}

TEST_F(Driver, ZoomRangeIsClamped) {
    EXPECT_EQ(qvState().zoom_angle, 89);  // after QvCreate
    const std::pair<int, int> cases[] = {{-5, 0}, {0, 0}, {45, 45}, {89, 89}, {90, 89}, {120, 89}};
    for (auto [angle, stored] : cases) {
        EXPECT_EQ(quorvale_setangle(angle), 0);
        EXPECT_EQ(qvState().zoom_angle, stored) << angle;
    }
}

TEST_F(Driver, SteeringPositionsAndResults) {
    EXPECT_EQ(qvState().steer_region, -1);  // after QvCreate
    struct Case {
        int position, region, result;
    };
    const Case cases[] = {{0, -1, 1},
                          {1, 0, 0},
                          {2, 0, 0},
                          {3, 1, 0},
                          {4, 1, 0},
                          {5, 2, 0},
                          {6, 2, 0},
                          {7, 3, 1},
                          {-3, -2, 1},
                          {INT_MIN, -1073741825, 1},
                          {INT_MAX, 1073741823, 1}};
    for (const auto &c : cases) {
        EXPECT_EQ(setSteeringRegion(c.position), c.result) << c.position;
        EXPECT_EQ(qvState().steer_region, c.region) << c.position;
    }
}

TEST_F(Driver, PrintAndNoiseSwitchNeedABuild) {
    EXPECT_EQ(quorvale_print(7), 1);
    EXPECT_EQ(setNSEffect(1), 1);
    rebuild();
    EXPECT_EQ(setNSEffect(1), 0);
    EXPECT_EQ(setNSEffect(0), 0);
    tavi::test::LogCapture cap;
    EXPECT_EQ(quorvale_print(5), 0);
    EXPECT_EQ(cap.lines().size(), 29u + 15u + 29u) << cap.dump();
    cap.clear();
    EXPECT_EQ(quorvale_print(1), 0);
    EXPECT_EQ(cap.lines().size(), 5u);
    EXPECT_TRUE(cap.contains("stereo : right_supp = 0.000"));
}

TEST_F(Driver, TheBuildingCallTakesTheGainOnlyPath) {
    const auto input = stereoNoise(300, 1, 20000);
    auto buf = input;
    tavi::test::LogCapture cap;
    EXPECT_EQ(quorvale_process(buf.data(), 300, 7), 0);
    EXPECT_EQ(buf, input);
    EXPECT_TRUE(qvState().initialised);
    EXPECT_EQ(qvState().queue->processedSize(), 256);  // queue untouched
    EXPECT_EQ(qvState().queue->waitedSize(), 0);
    EXPECT_EQ(qvState().zoom_slot, 1);
    EXPECT_FLOAT_EQ(qvState().common_gain, 1.0f);
    ASSERT_EQ(cap.lines().size(), 2u) << cap.dump();
    EXPECT_EQ(cap.lines()[0].text, "Quorvale Init Success.");
    EXPECT_EQ(cap.lines()[0].prio, 2);
    EXPECT_EQ(cap.lines()[1].text, "Quorval LIB Ver = RELEASE");
    EXPECT_EQ(cap.lines()[0].tag, "libqv");
}

TEST_F(Driver, GainOnlyModesLeaveTheBufferAlone) {
    rebuild();
    const auto input = stereoNoise(500, 2, 32767);
    for (int mode : {0, 2, 3, 8, -1, 4 /* no steering region after QvCreate */}) {
        auto buf = input;
        EXPECT_EQ(QvProcess(buf.data(), 500, mode), 0) << mode;
        EXPECT_EQ(buf, input) << mode;
    }
    EXPECT_EQ(qvState().queue->processedSize(), 256);
}

TEST_F(Driver, CommonAmplificationClampsTheGainOnlyPath) {
    {
        TableEdit amp(common_params1, 14, qvutil::QvParams(6.0f));
        rebuild();
    }
    EXPECT_NEAR(qvState().common_gain, 1.995f, 1e-3f);
    std::vector<short> buf = {20000, -20000, 1000, -1000, 0, 32767};
    EXPECT_EQ(QvProcess(buf.data(), 3, 0), 0);
    EXPECT_EQ(buf, (std::vector<short>{32767, -32768, 1995, -1995, 0, 32767}));

    // A negative amplification counts as 0 dB.
    {
        TableEdit amp(common_params1, 14, qvutil::QvParams(-6.0f));
        rebuild();
    }
    EXPECT_EQ(qvState().common_amp_db, 0.0f);
    std::vector<short> same = {20000, -20000};
    QvProcess(same.data(), 1, 0);
    EXPECT_EQ(same, (std::vector<short>{20000, -20000}));
}

TEST_F(Driver, ChainPathLatencyDoesNotDependOnCallSizes) {
    const int frames = 4000;
    const auto input = stereoNoise(frames, 3, 3000);
    // The stereo chain with its default weights is the identity: the output is the input,
    // exactly 256 frames late.
    for (int chunk : {1, 255, 256, 257, 1000}) {
        SCOPED_TRACE(chunk);
        const auto out = stream(input, chunk, 1);
        for (int i = 0; i < 2 * frames; ++i) {
            const short expect = i < 2 * 256 ? 0 : input[i - 2 * 256];
            ASSERT_EQ(out[i], expect) << "sample " << i;
        }
    }
    // The spectral chains give the same stream for every chunking.
    for (int mode : {5, 7, 4}) {
        SCOPED_TRACE(mode);
        const auto reference = stream(input, 256, mode, 1);
        for (int i = 0; i < 2 * 256; ++i) ASSERT_EQ(reference[i], 0) << i;
        EXPECT_NE(reference, input);
        for (int chunk : {1, 255, 257, 1000}) {
            SCOPED_TRACE(chunk);
            EXPECT_EQ(stream(input, chunk, mode, 1), reference);
        }
    }
}

TEST_F(Driver, SpectralChainsAddOneBlockOfTheirOwn) {
    // Identical channels through the centre chain: a scaled copy of the mid signal, 512 frames
    // late (256 in the queue, 256 in the filter).
    const int frames = 48000;
    std::vector<short> input(2 * frames);
    const auto mono = stereoNoise(frames, 4, 800);
    for (int i = 0; i < frames; ++i) input[2 * i] = input[2 * i + 1] = mono[2 * i];
    const auto out = stream(input, 480, 5);
    std::vector<float> in_l(frames), out_l(frames);
    for (int i = 0; i < frames; ++i) {
        in_l[i] = input[2 * i];
        out_l[i] = out[2 * i];
        ASSERT_EQ(out[2 * i], out[2 * i + 1]) << i;
    }
    EXPECT_EQ(tavi::test::soundfocus::bestLag(in_l, out_l, 700, 24000, frames), 512);
    EXPECT_NEAR(tavi::test::soundfocus::rms(out_l, 24000, frames) /
                    tavi::test::soundfocus::rms(in_l, 23488, frames - 512),
                9.42, 0.3);
}

TEST_F(Driver, ZoomAngleSetsTheAmplitudeOfTheNextBlocks) {
    const int frames = 24000;
    std::vector<short> input(2 * frames);
    const auto mono = stereoNoise(frames, 5, 500);
    for (int i = 0; i < frames; ++i) input[2 * i] = input[2 * i + 1] = mono[2 * i];
    QvCreate();
    ASSERT_EQ(QvProcess(nullptr, 0, 7), 0);
    auto first = input, second = input;
    quorvale_setangle(0);
    ASSERT_EQ(QvProcess(first.data(), frames, 7), 0);
    quorvale_setangle(89);
    ASSERT_EQ(QvProcess(second.data(), frames, 7), 0);
    std::vector<float> a(frames / 2), b(frames / 2);
    for (int i = 0; i < frames / 2; ++i) {
        a[i] = first[2 * (frames / 2 + i)];
        b[i] = second[2 * (frames / 2 + i)];
    }
    const double ratio =
        tavi::test::soundfocus::rms(a, 0, a.size()) / tavi::test::soundfocus::rms(b, 0, b.size());
    EXPECT_NEAR(ratio, 9.42 / 2.5, 0.2);
}

TEST_F(Driver, SwitchingModesKeepsTheQueue) {
    rebuild();
    const auto a = stereoNoise(100, 6, 1000), b = stereoNoise(100, 7, 1000),
               c = stereoNoise(200, 8, 1000);
    auto x = a;
    ASSERT_EQ(QvProcess(x.data(), 100, 1), 0);
    EXPECT_EQ(x, std::vector<short>(200, 0));
    auto y = b;
    ASSERT_EQ(QvProcess(y.data(), 100, 0), 0);
    EXPECT_EQ(y, b);  // gain-only path: the queue keeps what it held
    auto z = c;
    ASSERT_EQ(QvProcess(z.data(), 200, 1), 0);
    // Stream position 100..299 of the chain path: zeros up to 256, then the first of `a`.
    for (int i = 0; i < 156 * 2; ++i) ASSERT_EQ(z[i], 0) << i;
    for (int i = 0; i < 44 * 2; ++i) ASSERT_EQ(z[156 * 2 + i], a[i]) << i;
}

TEST_F(Driver, SteeringRegionEnablesModeFour) {
    rebuild();
    const auto input = stereoNoise(600, 9, 1000);
    auto buf = input;
    ASSERT_EQ(QvProcess(buf.data(), 600, 4), 0);
    EXPECT_EQ(buf, input);  // no region yet: gain-only
    ASSERT_EQ(setSteeringRegion(5), 0);
    buf = input;
    ASSERT_EQ(QvProcess(buf.data(), 600, 4), 0);
    for (int i = 0; i < 512; ++i) ASSERT_EQ(buf[i], 0) << i;  // the chain path's latency
    EXPECT_NE(buf, input);
}

TEST_F(Driver, SecondCreateForcesARebuildWithANewQueue) {
    rebuild();
    const auto input = stereoNoise(300, 10, 1000);
    auto buf = input;
    ASSERT_EQ(QvProcess(buf.data(), 300, 1), 0);
    const auto *old_queue = qvState().queue.get();
    QvCreate();
    EXPECT_FALSE(qvState().initialised);
    buf = input;
    ASSERT_EQ(QvProcess(buf.data(), 300, 1), 0);
    EXPECT_EQ(buf, input);  // the rebuilding call is gain-only
    EXPECT_NE(qvState().queue.get(), old_queue);
    buf = input;
    ASSERT_EQ(QvProcess(buf.data(), 300, 1), 0);
    for (int i = 0; i < 512; ++i) ASSERT_EQ(buf[i], 0) << i;
    for (int i = 512; i < 600; ++i) ASSERT_EQ(buf[i], input[i - 512]) << i;
}

TEST_F(Driver, ReverseFlagNegatesTheSecondChannel) {
    {
        TableEdit reverse(common_params1, 2, qvutil::QvParams(1));
        rebuild();
    }
    EXPECT_EQ(qvState().reverse_flag, 1);
    std::vector<short> buf(2 * 512);
    for (int i = 0; i < 512; ++i) {
        buf[2 * i] = static_cast<short>(i);
        buf[2 * i + 1] = static_cast<short>(1000 + i);
    }
    ASSERT_EQ(QvProcess(buf.data(), 512, 1), 0);
    for (int i = 256; i < 512; ++i) {
        EXPECT_EQ(buf[2 * i], i - 256);
        EXPECT_EQ(buf[2 * i + 1], -(1000 + i - 256));
    }
    // The gain-only path does not reverse.
    std::vector<short> g = {5, 6};
    QvProcess(g.data(), 1, 0);
    EXPECT_EQ(g, (std::vector<short>{5, 6}));
}

TEST_F(Driver, BadArgumentsGiveResultCodes) {
    EXPECT_EQ(QvProcess(nullptr, 10, 7), 3);  // before a build
    EXPECT_FALSE(qvState().initialised);
    rebuild();
    EXPECT_EQ(quorvale_process(nullptr, 10, 1), 3);
    EXPECT_EQ(quorvale_process(nullptr, 0, 1), 0);
    EXPECT_EQ(quorvale_process(nullptr, -5, 5), 0);
    std::vector<short> buf = {1, 2, 3, 4};
    for (int frames : {0, -1, -1000}) {
        EXPECT_EQ(quorvale_process(buf.data(), frames, 1), 0);
        EXPECT_EQ(buf, (std::vector<short>{1, 2, 3, 4}));
    }
    EXPECT_EQ(qvState().queue->processedSize(), 256);
    EXPECT_TRUE(qvState().initialised);
    quorvale_deinit();  // no effect
    EXPECT_TRUE(qvState().initialised);
}

TEST_F(Driver, BuildFailureIsReportedAndRetried) {
    tavi::test::LogCapture cap;
    {
        // A frame length of 100 gives transforms of 200 points, which do not exist.
        TableEdit frames(common_params1, 6, qvutil::QvParams(100));
        auto buf = stereoNoise(10, 11, 100);
        EXPECT_EQ(QvProcess(buf.data(), 10, 7), 3);
    }
    EXPECT_FALSE(qvState().initialised);
    ASSERT_TRUE(cap.contains("Quorvale Init Failure. Exception Error.")) << cap.dump();
    EXPECT_EQ(cap.lines().back().prio, 6);
    cap.clear();
    auto buf = stereoNoise(10, 11, 100);
    EXPECT_EQ(QvProcess(buf.data(), 10, 7), 0);
    EXPECT_TRUE(qvState().initialised);
    EXPECT_TRUE(cap.contains("Quorvale Init Success."));
}

TEST_F(Driver, OutOfMemoryWhileBuilding) {
    for (long skip : {0L, 5L, 200L}) {
        SCOPED_TRACE(skip);
        QvCreate();
        tavi::test::LogCapture cap;
        auto buf = stereoNoise(10, 12, 100);
        tavi::test::allocFaults().failOnce(skip);
        const int rc = QvProcess(buf.data(), 10, 1);
        tavi::test::allocFaults().disarm();
        EXPECT_EQ(rc, 3);
        EXPECT_FALSE(qvState().initialised);
        ASSERT_TRUE(cap.contains("Quorvale Init Failure. Not Enough Memory.")) << cap.dump();
        EXPECT_EQ(cap.lines().back().prio, 2);
        // The next call builds again.
        EXPECT_EQ(QvProcess(buf.data(), 10, 1), 0);
        EXPECT_TRUE(qvState().initialised);
    }
}

TEST_F(Driver, EveryAllocationOfTheBuildMayFail) {
    // Fail each allocation of the build in turn: every attempt reports out of memory, leaks
    // nothing (checked by the leak sanitizer at exit) and the next attempt starts cleanly.
    tavi::test::LogCapture quiet;
    long skip = 0;
    for (;; ++skip) {
        QvCreate();
        tavi::test::allocFaults().failOnce(skip);
        const int rc = QvProcess(nullptr, 0, 7);
        const bool failed = tavi::test::allocFaults().failed();
        tavi::test::allocFaults().disarm();
        if (!failed) {
            ASSERT_EQ(rc, 0);
            break;
        }
        ASSERT_EQ(rc, 3) << skip;
        ASSERT_FALSE(qvState().initialised) << skip;
        ASSERT_LT(skip, 100000);
    }
    EXPECT_GT(skip, 100);  // the sweep went through the whole build
    EXPECT_TRUE(qvState().initialised);
}

TEST_F(Driver, FailureWhileProcessingForcesARebuild) {
    rebuild();
    tavi::test::LogCapture cap;
    auto buf = stereoNoise(512, 13, 1000);
    // A block allocates nothing; the first zoom call after a build still enters the zoom angle
    // into the chain's parameter sets, and that allocation is the one refused here.
    tavi::test::allocFaults().failOnce(0);
    const int rc = QvProcess(buf.data(), 512, 7);
    tavi::test::allocFaults().disarm();
    EXPECT_EQ(rc, 3);
    EXPECT_FALSE(qvState().initialised);
    ASSERT_TRUE(cap.contains("Quorvale Process Error. Exception Error.")) << cap.dump();
    EXPECT_EQ(cap.lines().back().prio, 6);
    const auto input = stereoNoise(300, 14, 1000);
    auto again = input;
    EXPECT_EQ(QvProcess(again.data(), 300, 5), 0);
    EXPECT_EQ(again, input);  // the rebuild call is gain-only
    EXPECT_TRUE(qvState().initialised);
}

}  // namespace

namespace {

TEST_F(Driver, RandomCallSequencesStayWellDefined) {
    // Random modes, angles, steering positions and call sizes over full-scale and extreme
    // samples: every call succeeds, and the chain path only ever hands out what a chain wrote
    // (within +-32767) or the queue's initial silence. The sanitizers catch any undefined
    // conversion on the way.
    std::mt19937 gen(2024);
    std::uniform_int_distribution<int> mode_d(-2, 9), angle_d(-20, 120), pos_d(-1, 8),
        frames_d(0, 1300), kind_d(0, 3);
    rebuild();
    for (int call = 0; call < 400; ++call) {
        const int mode = mode_d(gen);
        if (call % 7 == 0) quorvale_setangle(angle_d(gen));
        if (call % 11 == 0) setSteeringRegion(pos_d(gen));
        const int frames = frames_d(gen);
        std::vector<short> buf(2 * static_cast<size_t>(frames));
        const int kind = kind_d(gen);
        for (auto &s : buf) {
            s = kind == 0   ? static_cast<short>(gen())
                : kind == 1 ? (gen() & 1 ? 32767 : -32768)
                : kind == 2 ? 0
                            : static_cast<short>(static_cast<int>(gen() % 2001) - 1000);
        }
        const int slot = convert_mode(0, mode);
        ASSERT_EQ(QvProcess(buf.data(), frames, mode), 0) << "call " << call;
        if (slot != 0) {
            for (short v : buf) ASSERT_GE(v, -32767) << "call " << call;
        }
        // What the queue holds per channel always adds up to one block: the fixed latency.
        ASSERT_EQ(qvState().queue->waitedSize() + qvState().queue->processedSize(), 256)
            << "call " << call;
    }
}

}  // namespace
