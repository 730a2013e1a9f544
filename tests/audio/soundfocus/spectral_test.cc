// Tests of the window, overlapped FFT and channel level equaliser.
#include "audio/soundfocus/spectral.h"

#include <gtest/gtest.h>

#include <cmath>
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

TEST(GainEqualizer, LowBinsTradeTheirLevels) {
    // Channel b is channel a at a quarter of the level. In the equalised low band each channel
    // comes out at the other's level; above it the levels stay as they were.
    const int N = 256, blocks = 8;
    GainEqualizer eq(N, 32, 32);
    const auto low = tavi::test::soundfocus::sine(N * blocks, 750.0, 8000.0);    // bin 8 of 512
    const auto high = tavi::test::soundfocus::sine(N * blocks, 9375.0, 8000.0);  // bin 100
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
    EXPECT_NEAR(tavi::test::soundfocus::toneAmplitude(out_a, 750.0, from, to), 2000.0, 40.0);
    EXPECT_NEAR(tavi::test::soundfocus::toneAmplitude(out_b, 750.0, from, to), 8000.0, 40.0);
    EXPECT_NEAR(tavi::test::soundfocus::toneAmplitude(out_a, 9375.0, from, to), 8000.0, 40.0);
    EXPECT_NEAR(tavi::test::soundfocus::toneAmplitude(out_b, 9375.0, from, to), 2000.0, 40.0);
}

TEST(GainEqualizer, ProcessFreqScalesByTheRegularisedMagnitudeRatio) {
    // Packed spectra of N = 8: entry k is the real part of bin k, entry N + k its imaginary part
    // (for k = 0 the real part of bin N, which travels with bin 0). Two bins are equalised.
    const int N = 8;
    GainEqualizer eq(N, 2, 2);
    std::vector<float> A(2 * N), B(2 * N);
    for (int i = 0; i < 2 * N; ++i) {
        A[i] = 100.0f + 37.0f * i;
        B[i] = (i % 3 == 0 ? -1.0f : 1.0f) * (20.0f + 11.0f * i);
    }
    A[0] = 3.0f, A[N] = 4.0f, B[0] = 1.0f, B[N] = 0.0f;  // bin 0: g = sqrt(26 / 2)
    const std::vector<float> a0(A), b0(B);
    eq.ProcessFreq(A.data(), B.data());

    const float g0 = std::sqrt(13.0f);
    EXPECT_FLOAT_EQ(A[0], 3.0f / g0);
    EXPECT_FLOAT_EQ(A[N], 4.0f / g0);
    EXPECT_FLOAT_EQ(B[0], 1.0f * g0);
    EXPECT_FLOAT_EQ(B[N], 0.0f);
    // Bin 1: large magnitudes, so the levels trade places almost exactly, the phases stay, and
    // the powers of the sum and of the difference are what they were.
    const auto power = [N](const std::vector<float> &v, int k) {
        return double(v[k]) * v[k] + double(v[N + k]) * v[N + k];
    };
    const double g1 = std::sqrt((power(a0, 1) + 1) / (power(b0, 1) + 1));
    EXPECT_NEAR(A[1], a0[1] / g1, 1e-3);
    EXPECT_NEAR(A[N + 1], a0[N + 1] / g1, 1e-3);
    EXPECT_NEAR(B[1], b0[1] * g1, 1e-3);
    EXPECT_NEAR(B[N + 1], b0[N + 1] * g1, 1e-3);
    EXPECT_NEAR(power(A, 1), power(b0, 1), power(b0, 1) * 1e-3);
    EXPECT_NEAR(power(B, 1), power(a0, 1), power(a0, 1) * 1e-3);
    const auto sumDiff = [N](const std::vector<float> &x, const std::vector<float> &y, int k,
                             int sign) {
        const double re = x[k] + sign * y[k], im = x[N + k] + sign * y[N + k];
        return re * re + im * im;
    };
    for (int sign : {1, -1}) {
        const double before = sumDiff(a0, b0, 1, sign), after = sumDiff(A, B, 1, sign);
        EXPECT_NEAR(after, before, before * 1e-3) << sign;
    }
    // The other bins are untouched.
    for (int k = 2; k < N; ++k) {
        EXPECT_EQ(A[k], a0[k]) << k;
        EXPECT_EQ(A[N + k], a0[N + k]) << k;
        EXPECT_EQ(B[k], b0[k]) << k;
        EXPECT_EQ(B[N + k], b0[N + k]) << k;
    }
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
