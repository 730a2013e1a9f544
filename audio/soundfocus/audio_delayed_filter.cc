// Thiran fractional delay and the direct-form IIR filter under it.
#include "audio/soundfocus/audio_delayed_filter.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "audio/soundfocus/qv_sample.h"

namespace qvutil {

namespace {
// Orders beyond this are refused: a shift of more than a block is not a steering shift, and
// the coefficient arithmetic would lose all precision long before.
constexpr int kMaxOrder = 1024;
}  // namespace

Iir::Iir(const std::vector<float> &num, const std::vector<float> &den)
    : denominator(den), numerator(num) {
    if (numerator.empty() || denominator.empty()) {
        throw std::invalid_argument("IIR filter needs at least one coefficient on each side");
    }
    input_history.assign(numerator.size() - 1, 0.0f);
    output_history.assign(denominator.size() - 1, 0.0f);
}

void Iir::Process(unsigned int n, float *x) {
    const size_t L = input_history.size(), M = output_history.size();
    for (unsigned int i = 0; i < n; ++i) {
        float acc = numerator[0] * x[i];
        for (size_t j = 1; j <= L; ++j) acc += numerator[j] * input_history[j - 1];
        if (L > 0) {
            std::copy_backward(input_history.begin(), input_history.end() - 1, input_history.end());
            input_history[0] = x[i];
        }
        // The feedback terms are subtracted: with a[0] = 1 this is the transfer function
        // B(z) / A(z), which is what makes the Thiran coefficients an all-pass.
        for (size_t j = 1; j <= M; ++j) acc -= denominator[j] * output_history[j - 1];
        if (M > 0) {
            std::copy_backward(output_history.begin(), output_history.end() - 1,
                               output_history.end());
            output_history[0] = acc;
        }
        x[i] = acc;
    }
}

AudioDelayedFilter::AudioDelayedFilter(std::shared_ptr<AudioEffectParam> p, int n)
    : AudioEffectFilter(std::move(p)),
      frame_count(n),
      work_a(static_cast<size_t>(std::max(n, 0))),
      work_b(work_a) {
    Set(90, GetFloat(90));
}

AudioDelayedFilter::AudioDelayedFilter(float d, int n)
    : frame_count(n), work_a(static_cast<size_t>(std::max(n, 0))), work_b(work_a) {
    set_delay(d);
}

void AudioDelayedFilter::doSet(int id) {
    if (id == 90) set_delay(GetFloat(90));
}

void AudioDelayedFilter::set_delay(float d) {
    if (!std::isfinite(d) || std::fabs(d) > static_cast<float>(kMaxOrder)) {
        throw std::invalid_argument("delay out of range");
    }
    delay = d;
    std::vector<float> a = thiran(std::fabs(d));
    std::vector<float> b(a.rbegin(), a.rend());
    iir = std::make_shared<Iir>(b, a);
}

double AudioDelayedFilter::fact(int n) {
    double r = 1.0;
    for (int i = 2; i <= n; ++i) r *= i;
    return r;
}

double AudioDelayedFilter::NCR(int n, int k) {
    if (n == k || (k == 0 && n != 0)) return 1.0;
    if (k < 0 || k > n) return 0.0;
    // Multiplicative form: every partial product is itself a binomial coefficient, so nothing
    // overflows before the result does.
    k = std::min(k, n - k);
    double r = 1.0;
    for (int i = 1; i <= k; ++i) r = r * (n - k + i) / i;
    return std::round(r);
}

std::vector<float> AudioDelayedFilter::thiran(float d) {
    const int N = static_cast<int>(std::ceil(d));
    std::vector<float> a(static_cast<size_t>(std::max(N, 0)) + 1, 0.0f);
    a[0] = 1.0f;
    if (N <= 0) return a;
    // a[k] = (-1)^k C(N, k) prod_{n=0..N} (d - N + n) / (d - N + k + n). The product telescopes
    // step by step, so each coefficient follows from the previous one without forming the huge
    // binomials of high orders:
    //   a[k] = a[k-1] * -(N - k + 1) / k * (d - N + k - 1) / (d + k).
    // For a whole-number d the factor for k = 1 is 0, and the filter is an exact delay.
    const double dd = d;
    double ak = 1.0;
    for (int k = 1; k <= N; ++k) {
        ak *= -static_cast<double>(N - k + 1) / k * (dd - N + k - 1) / (dd + k);
        a[k] = static_cast<float>(ak);
    }
    return a;
}

void AudioDelayedFilter::Process(float *a, float *b) {
    if (delay == 0.0f || !iir) return;
    if (delay > 0.0f) {
        iir->Process(static_cast<unsigned int>(frame_count), b);
    } else {
        iir->Process(static_cast<unsigned int>(frame_count), a);
    }
}

void AudioDelayedFilter::Process(short *a, short *b) {
    const int n = static_cast<int>(work_a.size());
    for (int i = 0; i < n; ++i) {
        work_a[i] = static_cast<float>(a[i]);
        work_b[i] = static_cast<float>(b[i]);
    }
    Process(work_a.data(), work_b.data());
    // An all-pass can overshoot on sharp transients; saturate instead of wrapping.
    for (int i = 0; i < n; ++i) {
        a[i] = toSample(work_a[i], -32768, 32767);
        b[i] = toSample(work_b[i], -32768, 32767);
    }
}

}  // namespace qvutil
