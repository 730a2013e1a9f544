// Frozen copy of the library's code as it stood before its per-block path was made
// allocation-free and vectorised, in a namespace of its own: the reference that the
// equality tests hold the library to, bit for bit. Not part of the library; do not edit.
//
// Window, overlap-add, overlapped FFT and channel level equaliser of the audio-zoom filters.
#include "tests/audio/soundfocus/reference/spectral.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "audio/soundfocus/qv_sample.h"

namespace qvref {
using namespace qvutil;

namespace {
size_t checkedSize(int n) {
    if (n <= 0) throw std::invalid_argument("block length must be positive");
    return static_cast<size_t>(n);
}
}  // namespace

HanningWindow::HanningWindow(int L) : length(L), coefficients(checkedSize(L), 0.0f) { Setup(); }

void HanningWindow::Setup() {
    const double pi = 3.14159265358979323846;
    for (int i = 0; i < length; ++i) {
        coefficients[i] = std::sin(static_cast<float>(i * pi / length));
    }
}

void HanningWindow::Apply(float *x) const {
    for (int i = 0; i < length; ++i) x[i] *= coefficients[i];
}

void HanningWindow::set_number_of_samples(int L) {
    coefficients.resize(checkedSize(L), 0.0f);
    length = L;
    Setup();
}

OverlapAdd::OverlapAdd(int n) : count(n), history(checkedSize(n), 0.0f), tail(history) {}

void OverlapAdd::Store(float *buf) {
    for (int i = 0; i < count; ++i) {
        const float v = buf[i];
        buf[count + i] = v;
        buf[i] = history[i];
        history[i] = v;
    }
}

void OverlapAdd::Store(const float *in, float *out) {
    for (int i = 0; i < count; ++i) {
        out[i] = history[i];
        out[count + i] = in[i];
        history[i] = in[i];
    }
}

void OverlapAdd::Store(const short *in, float *out) {
    for (int i = 0; i < count; ++i) {
        const float v = static_cast<float>(in[i]);
        out[i] = history[i];
        out[count + i] = v;
        history[i] = v;
    }
}

void OverlapAdd::Restore(float *buf) {
    for (int i = 0; i < count; ++i) {
        buf[i] += tail[i];
        tail[i] = buf[count + i];
    }
}

void OverlapAdd::Restore(const float *in, float *out) {
    for (int i = 0; i < count; ++i) {
        out[i] = in[i] + tail[i];
        tail[i] = in[count + i];
    }
}

void OverlapAdd::Restore(const float *in, short *out) {
    // Saturates rather than keeping the low 16 bits, so an overshoot cannot wrap around.
    for (int i = 0; i < count; ++i) {
        out[i] = toSample(in[i] + tail[i], -32768, 32767);
        tail[i] = in[count + i];
    }
}

OverlapFft::OverlapFft(int n)
    : frame_length(n),
      window(std::make_shared<HanningWindow>(2 * static_cast<int>(checkedSize(n)))),
      overlap(std::make_shared<OverlapAdd>(n)),
      transform(std::make_shared<ffft_ref::FFTReal<float>>(2L * n)) {}

void OverlapFft::fft(float *spectrum, float *buf) {
    overlap->Store(buf);
    window->Apply(buf);
    transform->do_fft(spectrum, buf);
}

void OverlapFft::fft(float *spectrum, float *buf, const float *in) {
    overlap->Store(in, buf);
    window->Apply(buf);
    transform->do_fft(spectrum, buf);
}

void OverlapFft::fft(float *spectrum, float *buf, const short *in) {
    overlap->Store(in, buf);
    window->Apply(buf);
    transform->do_fft(spectrum, buf);
}

void OverlapFft::ifft(const float *spectrum, float *buf) {
    transform->do_ifft(spectrum, buf);
    transform->rescale(buf);
    window->Apply(buf);
    overlap->Restore(buf);
}

GainEqualizer::GainEqualizer(int n, int /*d: unused*/, int bins)
    : frame_length(n),
      fft_a(std::make_shared<OverlapFft>(n)),
      fft_b(std::make_shared<OverlapFft>(n)),
      buffer_a(2 * checkedSize(n), 0.0f),
      buffer_b(buffer_a),
      spectrum_a(buffer_a),
      spectrum_b(buffer_a),
      eq_bins(static_cast<float>(bins)) {}

void GainEqualizer::set_phase_table(const float *table, int count) {
    phase_table = table;
    phase_count = count;
}

void GainEqualizer::Process(float *a, float *b) {
    fft_a->fft(spectrum_a.data(), buffer_a.data(), a);
    fft_b->fft(spectrum_b.data(), buffer_b.data(), b);
    if (phase_mode && phase_table != nullptr) ModifyPhase(spectrum_b.data());
    ProcessFreq(spectrum_a.data(), spectrum_b.data());
    fft_a->ifft(spectrum_a.data(), buffer_a.data());
    std::copy_n(buffer_a.begin(), frame_length, a);
    fft_b->ifft(spectrum_b.data(), buffer_b.data());
    std::copy_n(buffer_b.begin(), frame_length, b);
}

void GainEqualizer::ProcessFreq(float *A, float *B) const {
    const int N = frame_length;
    for (int k = 0; static_cast<float>(k) < eq_bins && k < N; ++k) {
        const float pa = A[N + k] * A[N + k] + A[k] * A[k] + 1.0f;
        const float pb = B[N + k] * B[N + k] + B[k] * B[k] + 1.0f;
        // g is the ratio of the two magnitudes (the square root of the power ratio, each power
        // regularised by 1 so that silent bins give g = 1). Dividing A and multiplying B by it
        // makes the two channels trade their levels in this bin; their phases stay, and so
        // (up to the regularisation) do the powers of their sum and of their difference.
        const float g = std::sqrt(pa / pb);
        A[k] /= g;
        A[N + k] /= g;
        B[k] *= g;
        B[N + k] *= g;
    }
}

void GainEqualizer::ModifyPhase(float *S) const {
    const int N = frame_length;
    const int count = std::min(phase_count, N);
    for (int k = 0; k < count; ++k) {
        const float c = phase_table[2 * k], s = phase_table[2 * k + 1];
        const float re = S[k], im = S[N + k];
        S[k] = re * c - im * s;
        S[N + k] = im * c + re * s;
    }
}

}  // namespace qvref
