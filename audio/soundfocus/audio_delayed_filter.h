// Fractional delay filter: the first stage of every spectral chain. It delays one channel by the
// shift of parameter 90 before the directional filter compares the two, which turns the front
// direction of that filter towards one side (a negative shift delays channel 0, a positive one
// channel 1). The delay is a Thiran all-pass run by the direct-form filter Iir; for a whole
// number of samples it is an exact delay line.
#pragma once

#include <memory>
#include <vector>

#include "audio/soundfocus/audio_effect_filter.h"

namespace qvutil {

// Direct-form IIR filter with a[0] = 1:
//   y[i] = sum_{j=0..L} b[j] x[i-j] - sum_{j=1..M} a[j] y[i-j]
class Iir {
  public:
    Iir(const std::vector<float> &numerator, const std::vector<float> &denominator);
    virtual ~Iir() = default;

    void Process(unsigned int n, float *x);

  private:
    std::vector<float> denominator;     // a[0..M]
    std::vector<float> numerator;       // b[0..L]
    std::vector<float> input_history;   // last L inputs, newest first
    std::vector<float> output_history;  // last M outputs, newest first
};

class AudioDelayedFilter : public AudioEffectFilter {
  public:
    AudioDelayedFilter(std::shared_ptr<AudioEffectParam> param, int n);
    AudioDelayedFilter(float delay, int n);

    using AudioEffectFilter::Process;
    void Process(short *a, short *b) override;
    void Process(float *a, float *b) override;
    void doSet(int id) override;

    void set_delay(float d);
    float getDelay() const { return delay; }

    // Denominator coefficients a[0..N] of the Thiran all-pass of order N = ceil(d) and delay d.
    static std::vector<float> thiran(float d);
    // Binomial coefficient, exact in double for every order a delay line can ask for.
    static double NCR(int n, int k);
    // n! (1 for n <= 0), in double so that it does not overflow for orders above 12.
    static double fact(int n);

  private:
    int frame_count;
    float delay = 0.0f;
    std::shared_ptr<Iir> iir;
    std::vector<float> work_a, work_b;
};

}  // namespace qvutil
