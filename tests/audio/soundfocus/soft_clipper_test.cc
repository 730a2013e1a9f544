// Tests of the half-wave soft clipper.
#include "audio/soundfocus/soft_clipper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/audio/soundfocus/signal_util.h"

using qvutil::SoftClipper;

namespace {

constexpr int N = 256;

std::vector<float> run(SoftClipper &c, const std::vector<float> &in) {
    std::vector<float> out;
    for (size_t b = 0; b + N <= in.size(); b += N) {
        std::vector<float> x(in.begin() + b, in.begin() + b + N);
        c.Process(x.data());
        out.insert(out.end(), x.begin(), x.end());
    }
    return out;
}

// Peaks of the half-waves of x between sign changes, from sample `from` on (whole half-waves
// only).
std::vector<double> halfWavePeaks(const std::vector<float> &x, size_t from) {
    std::vector<double> peaks;
    size_t i = from;
    while (i < x.size() && x[i] != 0 && std::signbit(x[i]) == std::signbit(x[from])) ++i;
    double p = 0;
    for (size_t start = i; i < x.size(); ++i) {
        if (i > start && (x[i] > 0) != (x[i - 1] > 0)) {
            peaks.push_back(p);
            p = 0;
            start = i;
        }
        p = std::max(p, double(std::fabs(x[i])));
    }
    return peaks;
}

TEST(SoftClipper, LoudSineHalfWavesPeakAtFullScaleOneBlockLate) {
    SoftClipper c(N, 1.01f);
    const auto in = tavi::test::soundfocus::sine(N * 40, 440.0, 40000.0, 0.3);
    const auto out = run(c, in);
    for (int i = 0; i < N; ++i) EXPECT_EQ(out[i], 0.0f);  // the first block is the zero history
    const auto peaks = halfWavePeaks(out, 3 * N);
    ASSERT_GT(peaks.size(), 20u);
    for (double p : peaks) EXPECT_NEAR(p, 32767.0, 40.0);
    // The output is the input of one block before, scaled down.
    for (size_t i = 3 * N; i < out.size(); ++i) {
        ASSERT_GE(out[i] * in[i - N], 0.0f) << i;
        ASSERT_LE(std::fabs(out[i]), std::fabs(in[i - N]) + 1e-3f) << i;
    }
}

TEST(SoftClipper, GainRecoversByAtMostOnePercentPerHalfWave) {
    SoftClipper c(N, 1.01f);
    auto in = tavi::test::soundfocus::sine(N * 20, 1000.0, 40000.0);
    const auto quiet = tavi::test::soundfocus::sine(N * 40, 1000.0, 20000.0);
    in.insert(in.end(), quiet.begin(), quiet.end());
    const auto out = run(c, in);
    const auto peaks = halfWavePeaks(out, 22 * N);
    ASSERT_GT(peaks.size(), 100u);
    for (size_t k = 1; k < peaks.size(); ++k) {
        EXPECT_LE(peaks[k], peaks[k - 1] * 1.0101 + 1.0) << k;
    }
    // It does recover in the end: 0.2 s are more than 400 half-waves.
    EXPECT_NEAR(peaks.back(), 20000.0, 50.0);
}

TEST(SoftClipper, SilenceStaysSilent) {
    SoftClipper c(N, 1.01f);
    const auto out = run(c, std::vector<float>(N * 4, 0.0f));
    for (float v : out) EXPECT_EQ(v, 0.0f);
}

TEST(SoftClipper, HalfWavesLongerThanABlockAreKept) {
    // A 50 Hz tone has half-waves of 480 samples, longer than the 256-sample block: the part of
    // each half-wave after the last zero crossing of the window must not drop out.
    SoftClipper c(N, 1.01f);
    const auto in = tavi::test::soundfocus::sine(N * 40, 50.0, 10000.0);
    const auto out = run(c, in);
    for (size_t i = 2 * N; i < out.size(); ++i) {
        ASSERT_NEAR(out[i], in[i - N], 1e-3f) << i;
    }
}

TEST(SoftClipper, SignHelper) {
    EXPECT_EQ(SoftClipper::sgn(3.0f), 1);
    EXPECT_EQ(SoftClipper::sgn(-0.5f), -1);
    EXPECT_EQ(SoftClipper::sgn(0.0f), 0);
}

}  // namespace
