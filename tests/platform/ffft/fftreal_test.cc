// Tests of the packed real FFT: agreement with a direct DFT, the packed bin layout, the unscaled
// inverse with rescale, and rejection of lengths that are not powers of two.
#include <ffft/FFTReal.h>

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Direct DFT in double, packed the same way as FFTReal's output.
std::vector<double> directPackedDft(const std::vector<double> &x) {
    const long n = static_cast<long>(x.size());
    std::vector<double> f(n, 0.0);
    for (long k = 0; k <= n / 2; ++k) {
        double re = 0, im = 0;
        for (long t = 0; t < n; ++t) {
            const double a = -2.0 * kPi * double(k) * double(t) / double(n);
            re += x[t] * std::cos(a);
            im += x[t] * std::sin(a);
        }
        f[k] = re;
        if (k > 0 && k < n / 2) f[n / 2 + k] = im;
    }
    if (n == 1) f[0] = x[0];
    return f;
}

std::vector<double> randomSignal(long n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<double> x(n);
    for (auto &v : x) v = dist(gen);
    return x;
}

TEST(FFTReal, MatchesDirectDftForEveryLength) {
    for (long n = 1; n <= 1024; n *= 2) {
        SCOPED_TRACE(n);
        const auto x = randomSignal(n, static_cast<unsigned>(n));
        const auto expect = directPackedDft(x);
        ffft::FFTReal<double> fft(n);
        EXPECT_EQ(fft.get_length(), n);
        std::vector<double> f(n);
        fft.do_fft(f.data(), x.data());
        for (long i = 0; i < n; ++i) EXPECT_NEAR(f[i], expect[i], 1e-9 * n) << "entry " << i;
    }
}

TEST(FFTReal, ForwardInverseRescaleRestoresInput) {
    for (long n = 1; n <= 4096; n *= 2) {
        SCOPED_TRACE(n);
        const auto xd = randomSignal(n, 7u + static_cast<unsigned>(n));
        std::vector<float> x(xd.begin(), xd.end());
        ffft::FFTReal<float> fft(n);
        std::vector<float> f(n), y(n);
        fft.do_fft(f.data(), x.data());
        fft.do_ifft(f.data(), y.data());
        // The inverse is unscaled: before rescale it gives n times the input.
        for (long i = 0; i < n; ++i) EXPECT_NEAR(y[i], x[i] * float(n), 2e-5f * n) << i;
        fft.rescale(y.data());
        for (long i = 0; i < n; ++i) EXPECT_NEAR(y[i], x[i], 2e-5f) << i;
    }
}

TEST(FFTReal, PureTonesLandInTheirPackedBins) {
    const long n = 512;
    ffft::FFTReal<float> fft(n);
    struct Case {
        long bin;
        bool sine;
    };
    const Case cases[] = {{0, false}, {1, false},  {37, false},
                          {37, true}, {255, true}, {256, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "bin " << c.bin << (c.sine ? " sine" : " cosine"));
        std::vector<float> x(n), f(n);
        for (long t = 0; t < n; ++t) {
            const double a = 2.0 * kPi * double(c.bin) * double(t) / double(n);
            x[t] = float(c.sine ? std::sin(a) : std::cos(a));
        }
        fft.do_fft(f.data(), x.data());
        // cos gives a real peak of n/2 (n at bins 0 and n/2); sin gives an imaginary peak of -n/2.
        for (long i = 0; i < n; ++i) {
            float expect = 0;
            if (!c.sine && i == c.bin)
                expect = (c.bin == 0 || c.bin == n / 2) ? float(n) : n / 2.0f;
            if (c.sine && i == n / 2 + c.bin) expect = -n / 2.0f;
            EXPECT_NEAR(f[i], expect, 2e-3f) << "entry " << i;
        }
    }
}

TEST(FFTReal, InverseOfSingleBinIsTone) {
    // Imaginary part at n/2 + k synthesises -sin, real part at k synthesises cos (times 2).
    const long n = 64;
    ffft::FFTReal<double> fft(n);
    std::vector<double> f(n, 0.0), x(n);
    f[5] = 1.0;
    f[n / 2 + 9] = 1.0;
    fft.do_ifft(f.data(), x.data());
    for (long t = 0; t < n; ++t) {
        const double expect = 2 * std::cos(2 * kPi * 5 * t / n) - 2 * std::sin(2 * kPi * 9 * t / n);
        EXPECT_NEAR(x[t], expect, 1e-12) << t;
    }
}

TEST(FFTReal, ObjectIsReusable) {
    const long n = 256;
    ffft::FFTReal<float> fft(n);
    const auto a = randomSignal(n, 1), b = randomSignal(n, 2);
    std::vector<float> xa(a.begin(), a.end()), xb(b.begin(), b.end());
    std::vector<float> fa1(n), fb(n), fa2(n);
    fft.do_fft(fa1.data(), xa.data());
    fft.do_fft(fb.data(), xb.data());
    fft.do_fft(fa2.data(), xa.data());
    EXPECT_EQ(fa1, fa2);
}

TEST(FFTReal, RejectsLengthsThatAreNotPowersOfTwo) {
    for (long n : {0L, -4L, 3L, 100L, 384L, 1000L}) {
        SCOPED_TRACE(n);
        EXPECT_THROW(ffft::FFTReal<float> fft(n), std::invalid_argument);
    }
}

}  // namespace
