// Stereo filter, the whole chain of the stereo mode: a per-sample weighting that subtracts a share
// of each channel from the other, widening (or, with the default weights, keeping) the image.
#pragma once

#include <memory>

#include "audio/soundfocus/audio_effect_filter.h"

namespace qvutil {

class AudioStereoFilter : public AudioEffectFilter {
  public:
    static constexpr int kBlockFrames = 256;

    explicit AudioStereoFilter(std::shared_ptr<AudioEffectParam> param);
    AudioStereoFilter(float amp, float supp);
    AudioStereoFilter();

    void Init() override;
    using AudioEffectFilter::Process;
    void Process(short *l, short *r) override;
    void Process(short *l, short *r, int n);
    void Process(float * /*a*/, float * /*b*/) override {}
    void doSet(int id) override;

    // Weights one frame in place: l' = l*left_amp - r*left_supp, r' = r*right_amp - l*right_supp,
    // each clamped to -32767..32767.
    void ProcessOne(short &l, short &r) const;

  private:
    void readWeights();

    float left_amp = 0.0f, left_supp = 0.0f, right_amp = 0.0f, right_supp = 0.0f;
};

}  // namespace qvutil
