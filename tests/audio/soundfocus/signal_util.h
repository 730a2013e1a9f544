// Small signal helpers for the audio-zoom tests: tone generation, level measures and the delay
// between two signals.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace tavi::test::soundfocus {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRate = 48000.0;

inline std::vector<float> sine(int n, double freq, double amp, double phase = 0.0) {
    std::vector<float> x(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) x[i] = float(amp * std::sin(2 * kPi * freq * i / kRate + phase));
    return x;
}

// Amplitude of the component at `freq` over x[from, to).
template <class T>
double toneAmplitude(const std::vector<T> &x, double freq, size_t from, size_t to) {
    double re = 0, im = 0;
    for (size_t i = from; i < to; ++i) {
        const double a = 2 * kPi * freq * double(i) / kRate;
        re += double(x[i]) * std::cos(a);
        im += double(x[i]) * std::sin(a);
    }
    return 2.0 * std::sqrt(re * re + im * im) / double(to - from);
}

template <class T>
double rms(const std::vector<T> &x, size_t from, size_t to) {
    double s = 0;
    for (size_t i = from; i < to; ++i) s += double(x[i]) * double(x[i]);
    return std::sqrt(s / double(to - from));
}

template <class T>
double peak(const std::vector<T> &x, size_t from, size_t to) {
    double p = 0;
    for (size_t i = from; i < to; ++i) p = std::max(p, std::fabs(double(x[i])));
    return p;
}

// The lag (0..max_lag) at which y best matches x delayed, by normalised cross-correlation.
template <class A, class B>
int bestLag(const std::vector<A> &x, const std::vector<B> &y, int max_lag, size_t from, size_t to) {
    int best = 0;
    double best_c = -2;
    for (int lag = 0; lag <= max_lag; ++lag) {
        double sxy = 0, sxx = 0, syy = 0;
        for (size_t i = from; i < to; ++i) {
            const double a = double(x[i - lag]), b = double(y[i]);
            sxy += a * b;
            sxx += a * a;
            syy += b * b;
        }
        const double c = (sxx > 0 && syy > 0) ? sxy / std::sqrt(sxx * syy) : 0;
        if (c > best_c) {
            best_c = c;
            best = lag;
        }
    }
    return best;
}

}  // namespace tavi::test::soundfocus
