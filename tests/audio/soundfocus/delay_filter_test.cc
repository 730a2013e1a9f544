// Tests of the Thiran fractional delay and the direct-form IIR filter under it.
#include "audio/soundfocus/audio_delayed_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "audio/soundfocus/qv_params.h"

using qvutil::AudioDelayedFilter;
using qvutil::DefaultParam;
using qvutil::Iir;

namespace {

std::shared_ptr<DefaultParam> setFrom(const qvutil::AEParams *table) {
    auto p = std::make_shared<DefaultParam>(table);
    p->set_params("");
    return p;
}

// Impulse response of the delay filter on channel b (positive delay), over `blocks` blocks.
std::vector<float> impulseResponse(float delay, int N, int blocks, int at = 0) {
    AudioDelayedFilter f(delay, N);
    std::vector<float> out;
    for (int b = 0; b < blocks; ++b) {
        std::vector<float> a(N, 0.0f), x(N, 0.0f);
        if (b == 0) x[at] = 1.0f;
        f.Process(a.data(), x.data());
        out.insert(out.end(), x.begin(), x.end());
    }
    return out;
}

TEST(Thiran, WholeNumberDelaysArePureDelays) {
    const auto a10 = AudioDelayedFilter::thiran(10.0f);
    ASSERT_EQ(a10.size(), 11u);
    EXPECT_EQ(a10[0], 1.0f);
    for (size_t k = 1; k < a10.size(); ++k) EXPECT_EQ(a10[k], 0.0f) << k;
    const auto a0 = AudioDelayedFilter::thiran(0.0f);
    ASSERT_EQ(a0.size(), 1u);
    EXPECT_EQ(a0[0], 1.0f);
}

TEST(Thiran, FirstOrderCoefficientIsTheTextbookValue) {
    // Order 1: a1 = (1 - d) / (1 + d).
    for (float d : {0.25f, 0.5f, 0.9f}) {
        const auto a = AudioDelayedFilter::thiran(d);
        ASSERT_EQ(a.size(), 2u);
        EXPECT_NEAR(a[1], (1 - d) / (1 + d), 1e-6f) << d;
    }
}

TEST(Thiran, BinomialsAndFactorials) {
    struct Case {
        int n, k;
        double expect;
    };
    const Case cases[] = {{5, 2, 10},
                          {0, 0, 1},
                          {4, 0, 1},
                          {4, 4, 1},
                          {13, 6, 1716},
                          {30, 15, 155117520},
                          {40, 20, 137846528820.0},
                          {3, 5, 0}};
    for (const auto &c : cases) {
        EXPECT_EQ(AudioDelayedFilter::NCR(c.n, c.k), c.expect) << c.n << " " << c.k;
    }
    EXPECT_EQ(AudioDelayedFilter::fact(0), 1.0);
    EXPECT_EQ(AudioDelayedFilter::fact(-3), 1.0);
    EXPECT_EQ(AudioDelayedFilter::fact(13), 6227020800.0);  // beyond 32 bits
}

TEST(DelayedFilter, WholeShiftMovesAnImpulseAcrossBlocks) {
    const int N = 256;
    // An impulse near the end of the first block lands 10 samples later, in the second block.
    const auto h = impulseResponse(10.0f, N, 2, 250);
    for (int i = 0; i < 2 * N; ++i) EXPECT_EQ(h[i], i == 260 ? 1.0f : 0.0f) << i;
}

TEST(DelayedFilter, ShiftSignPicksTheChannel) {
    const int N = 256;
    for (float shift : {-10.0f, 10.0f}) {
        SCOPED_TRACE(shift);
        AudioDelayedFilter f(shift, N);
        std::vector<float> a(N), b(N);
        for (int i = 0; i < N; ++i) a[i] = b[i] = float(i + 1);
        const std::vector<float> orig(a);
        f.Process(a.data(), b.data());
        const std::vector<float> &delayed = shift < 0 ? a : b;
        const std::vector<float> &kept = shift < 0 ? b : a;
        EXPECT_EQ(kept, orig);
        for (int i = 0; i < N; ++i) EXPECT_EQ(delayed[i], i < 10 ? 0.0f : orig[i - 10]) << i;
    }
}

TEST(DelayedFilter, ZeroShiftIsUntouched) {
    AudioDelayedFilter f(0.0f, 16);
    std::vector<float> a(16, 3.5f), b(16, -2.0f);
    f.Process(a.data(), b.data());
    EXPECT_EQ(a, std::vector<float>(16, 3.5f));
    EXPECT_EQ(b, std::vector<float>(16, -2.0f));
}

TEST(DelayedFilter, FractionalShiftsAreStableAllPassesWithTheirDelay) {
    // An all-pass keeps the energy of an impulse, and the centroid of its impulse response is the
    // delay at low frequencies. Orders above 12 would overflow a 32-bit factorial.
    const int N = 256;
    for (float d : {0.5f, 2.5f, 3.3f, 10.25f, 13.7f, 20.5f}) {
        SCOPED_TRACE(d);
        const auto h = impulseResponse(d, N, 16);
        double energy = 0, sum = 0, moment = 0;
        for (size_t i = 0; i < h.size(); ++i) {
            ASSERT_TRUE(std::isfinite(h[i]));
            energy += double(h[i]) * h[i];
            sum += h[i];
            moment += double(i) * h[i];
        }
        EXPECT_NEAR(energy, 1.0, 1e-3);
        EXPECT_NEAR(sum, 1.0, 1e-3);  // unit gain at DC
        EXPECT_NEAR(moment / sum, d, 0.02);
        // The tail dies out: nothing left in the last block.
        for (int i = 15 * N; i < 16 * N; ++i) ASSERT_LT(std::fabs(h[i]), 1e-5f) << i;
    }
}

TEST(DelayedFilter, TakesItsShiftFromParameter90) {
    const int N = 256;
    struct Case {
        const qvutil::AEParams *table;
        float shift;
    };
    const Case cases[] = {{left_steer_params1, -10.0f},
                          {center_steer_params1, 0.0f},
                          {right_steer_params1, 10.0f},
                          {zoom_params1, 0.0f}};
    for (const auto &c : cases) {
        AudioDelayedFilter f(setFrom(c.table), N);
        EXPECT_EQ(f.getDelay(), c.shift);
    }
    AudioDelayedFilter f(setFrom(center_steer_params1), N);
    f.Set(90, 3.0f);
    EXPECT_EQ(f.getDelay(), 3.0f);
    f.Set(47, 2.0f);  // other ids are ignored
    EXPECT_EQ(f.getDelay(), 3.0f);
    EXPECT_THROW(f.Set(90, std::nanf("")), std::invalid_argument);
}

TEST(DelayedFilter, SixteenBitFormSaturates) {
    // A fractional all-pass overshoots on a full-scale step; the 16-bit form must saturate.
    const int N = 256;
    AudioDelayedFilter f(0.5f, N);
    std::vector<short> a(N, 0), b(N, 0);
    for (int i = 0; i < N; ++i) b[i] = (i / 3) % 2 ? 32767 : -32768;
    f.Process(a.data(), b.data());
    for (int i = 1; i < N; ++i) {
        // No wrap: a sample near full scale never flips to the other end of the range.
        if (b[i - 1] > 30000) {
            EXPECT_GT(b[i], -30000) << i;
        }
    }
}

TEST(Iir, DirectFormWithSubtractedFeedback) {
    // y[i] = x[i] + 0.5 y[i-1]  is  b = {1}, a = {1, -0.5}.
    Iir f({1.0f}, {1.0f, -0.5f});
    float x[4] = {1, 0, 0, 0};
    f.Process(4, x);
    EXPECT_FLOAT_EQ(x[0], 1.0f);
    EXPECT_FLOAT_EQ(x[1], 0.5f);
    EXPECT_FLOAT_EQ(x[2], 0.25f);
    EXPECT_FLOAT_EQ(x[3], 0.125f);
    // History carries across calls.
    float more[1] = {0};
    f.Process(1, more);
    EXPECT_FLOAT_EQ(more[0], 0.0625f);
    EXPECT_THROW(Iir({}, {1.0f}), std::invalid_argument);
}

}  // namespace
