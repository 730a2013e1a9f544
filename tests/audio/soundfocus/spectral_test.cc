// Tests of the window, overlapped FFT and channel level equaliser.
#include "spectral.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tests/audio/soundfocus/signal_util.h"

using qvutil::GainEqualizer;
using qvutil::HanningWindow;
using qvutil::OverlapFft;

namespace {

std::vector<float> noise(int n, unsigned seed, float amp) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> d(-amp, amp);
    std::vector<float> x(static_cast<size_t>(n));
    for (auto &v : x) v = d(gen);
    return x;
}

TEST(HanningWindow, SquaredWindowsOverlapToOne) {
    HanningWindow w(512);
    ASSERT_EQ(w.number_of_samples(), 512);
    EXPECT_EQ(w.values()[0], 0.0f);
    EXPECT_NEAR(w.values()[256], 1.0f, 1e-6f);
    for (int i = 0; i < 256; ++i) {
        const float a = w.values()[i], b = w.values()[i + 256];
        EXPECT_NEAR(a * a + b * b, 1.0f, 1e-6f) << i;
    }
    w.set_number_of_samples(8);
    EXPECT_EQ(w.number_of_samples(), 8);
    EXPECT_NEAR(w.values()[4], 1.0f, 1e-6f);
}

TEST(OverlapFft, UnchangedSpectrumGivesTheInputOneBlockLate) {
    const int N = 256, blocks = 8;
    OverlapFft f(N);
    const auto in = noise(N * blocks, 3, 10000.0f);
    std::vector<float> out;
    std::vector<float> buf(2 * N), spec(2 * N);
    for (int b = 0; b < blocks; ++b) {
        std::copy_n(in.begin() + b * N, N, buf.begin());
        f.fft(spec.data(), buf.data());
        f.ifft(spec.data(), buf.data());
        out.insert(out.end(), buf.begin(), buf.begin() + N);
    }
    for (int i = 0; i < N; ++i) EXPECT_NEAR(out[i], 0.0f, 0.01f) << i;  // zero history first
    for (int i = N; i < N * blocks; ++i) EXPECT_NEAR(out[i], in[i - N], 0.05f) << i;
}

TEST(OverlapFft, ThreeArgumentFormLeavesTheInputAlone) {
    const int N = 64;
    OverlapFft a(N), b(N);
    const auto in = noise(N, 5, 1000.0f);
    std::vector<float> copy(in), buf_a(2 * N), buf_b(2 * N), spec_a(2 * N), spec_b(2 * N);
    std::copy(in.begin(), in.end(), buf_a.begin());
    a.fft(spec_a.data(), buf_a.data());
    b.fft(spec_b.data(), buf_b.data(), copy.data());
    EXPECT_EQ(copy, in);
    EXPECT_EQ(spec_a, spec_b);
}

TEST(GainEqualizer, EqualChannelsComeBackUnchangedOneBlockLate) {
    const int N = 256, blocks = 6;
    GainEqualizer eq(N, 32, 32);
    const auto in = noise(N * blocks, 9, 8000.0f);
    for (int b = 0; b < blocks; ++b) {
        std::vector<float> x(in.begin() + b * N, in.begin() + (b + 1) * N), y(x);
        eq.Process(x.data(), y.data());
        for (int i = 0; i < N; ++i) {
            const float expect = b == 0 ? 0.0f : in[(b - 1) * N + i];
            ASSERT_NEAR(x[i], expect, 0.05f) << "block " << b << " sample " << i;
            ASSERT_NEAR(y[i], expect, 0.05f);
        }
    }
}

TEST(GainEqualizer, BringsLowBinsToTheGeometricMean) {
    // Channel b is channel a at a quarter of the level: in the equalised low band both end at
    // half of a's level (the geometric mean); above it the levels stay apart.
    const int N = 256, blocks = 8;
    GainEqualizer eq(N, 32, 32);
    const auto low = sftest::sine(N * blocks, 750.0, 8000.0);    // bin 8 of 512
    const auto high = sftest::sine(N * blocks, 9375.0, 8000.0);  // bin 100
    std::vector<float> out_a, out_b;
    for (int b = 0; b < blocks; ++b) {
        std::vector<float> x(N), y(N);
        for (int i = 0; i < N; ++i) {
            x[i] = low[b * N + i] + high[b * N + i];
            y[i] = 0.25f * x[i];
        }
        eq.Process(x.data(), y.data());
        out_a.insert(out_a.end(), x.begin(), x.end());
        out_b.insert(out_b.end(), y.begin(), y.end());
    }
    const size_t from = 2 * N, to = blocks * N;
    EXPECT_NEAR(sftest::tone_amplitude(out_a, 750.0, from, to), 4000.0, 40.0);
    EXPECT_NEAR(sftest::tone_amplitude(out_b, 750.0, from, to), 4000.0, 40.0);
    EXPECT_NEAR(sftest::tone_amplitude(out_a, 9375.0, from, to), 8000.0, 40.0);
    EXPECT_NEAR(sftest::tone_amplitude(out_b, 9375.0, from, to), 2000.0, 40.0);
}

TEST(GainEqualizer, PhaseTableRotatesBinsWhenEnabled) {
    const int N = 8;
    GainEqualizer eq(N, 2, 2);
    // Quarter turn on bin 1 only: (re, im) -> (-im, re).
    const float table[] = {1, 0, 0, 1};
    eq.set_phase_table(table, 2);
    std::vector<float> S(2 * N, 0.0f);
    S[1] = 3.0f;
    S[N + 1] = 4.0f;
    S[0] = 5.0f;
    eq.ModifyPhase(S.data());
    EXPECT_FLOAT_EQ(S[0], 5.0f);
    EXPECT_FLOAT_EQ(S[1], -4.0f);
    EXPECT_FLOAT_EQ(S[N + 1], 3.0f);
}

TEST(Spectral, RejectsEmptyBlocks) {
    EXPECT_THROW(OverlapFft(0), std::invalid_argument);
    EXPECT_THROW(HanningWindow(-1), std::invalid_argument);
}

}  // namespace
