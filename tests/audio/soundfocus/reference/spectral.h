// Frozen copy of the library's code as it stood before its per-block path was made
// allocation-free and vectorised, in a namespace of its own: the reference that the
// equality tests hold the library to, bit for bit. Not part of the library; do not edit.
//
// Spectral building blocks of the audio-zoom filters. Blocks of N new samples are joined to the N
// samples before them, weighted by a sine window, transformed, changed in the frequency domain,
// transformed back, weighted again and overlap-added: the two sine windows multiply to sin², and
// two sin² frames that overlap by half add up to 1, so an unchanged spectrum gives back the input
// N samples late.
//
// Spectra are 2N floats in the packed real-FFT layout: entry k (k = 0..N) is the real part of bin
// k, entry N + k (k = 1..N-1) its imaginary part. The filters treat entries k and N + k as one
// bin for k = 0..N-1, so the real part of bin N travels with bin 0.
#pragma once

#include <memory>
#include <vector>

#include "tests/audio/soundfocus/reference/fft_real.h"

namespace qvutil {}

namespace qvref {
using namespace qvutil;

class HanningWindow {
  public:
    explicit HanningWindow(int length);
    void Setup();
    void Apply(float *x) const;
    int number_of_samples() const { return length; }
    void set_number_of_samples(int length);
    const std::vector<float> &values() const { return coefficients; }

  private:
    int length;
    std::vector<float> coefficients;  // w[i] = sin(i pi / L)
};

class OverlapAdd {
  public:
    explicit OverlapAdd(int n);

    // buf[0..N) holds the new block; afterwards buf is the frame [previous block, new block].
    void Store(float *buf);
    void Store(const float *in, float *out);
    void Store(const short *in, float *out);
    // Adds the tail of the previous frame; buf[0..N) is then the output block.
    void Restore(float *buf);
    void Restore(const float *in, float *out);
    void Restore(const float *in, short *out);

  private:
    int count;
    std::vector<float> history;
    std::vector<float> tail;
};

class OverlapFft {
  public:
    explicit OverlapFft(int n);
    virtual ~OverlapFft() = default;

    // spectrum <- transform of the windowed frame [previous block, buf[0..N)]; buf holds the frame.
    void fft(float *spectrum, float *buf);
    // The same with the new block taken from `in`.
    void fft(float *spectrum, float *buf, const float *in);
    void fft(float *spectrum, float *buf, const short *in);
    // buf[0..N) <- the block resynthesised from `spectrum`, N samples behind the input.
    void ifft(const float *spectrum, float *buf);

    int length() const { return frame_length; }

  private:
    int frame_length;
    std::shared_ptr<HanningWindow> window;
    std::shared_ptr<OverlapAdd> overlap;
    std::shared_ptr<ffft_ref::FFTReal<float>> transform;
};

// Level equaliser of the two channels in the low bins: in each of the first `bins` bins one
// channel is divided and the other multiplied by the ratio of their magnitudes, so that the two
// exchange their levels there; the phases and the higher bins are left alone.
class GainEqualizer {
  public:
    GainEqualizer(int n, int d, int bins);

    // Equalises N samples of each channel in place; both come back N samples late.
    void Process(float *a, float *b);
    void set_mode(bool on) { phase_mode = on; }
    void set_phase_table(const float *table, int count);
    void ProcessFreq(float *A, float *B) const;
    void ModifyPhase(float *S) const;

  private:
    int frame_length;
    std::shared_ptr<OverlapFft> fft_a, fft_b;
    std::vector<float> buffer_a, buffer_b;
    std::vector<float> spectrum_a, spectrum_b;
    bool phase_mode = false;
    const float *phase_table = nullptr;  // (cos, sin) pairs, not owned
    int phase_count = 0;
    float eq_bins;
};

}  // namespace qvref
