// Stereo weighting filter.
#include "audio/soundfocus/audio_stereo_filter.h"

#include "audio/soundfocus/qv_sample.h"

namespace qvutil {

// Mixes two channels in place, each scaled by its own gain minus a share of the other. The four
// weights are cached from parameters 80 to 83, so the sample loop does no lookups. A change made
// directly in a shared set takes effect only after Init or doSet rereads it.
AudioStereoFilter::AudioStereoFilter(std::shared_ptr<AudioEffectParam> p)
    : AudioEffectFilter(std::move(p)) {
    readWeights();
}

AudioStereoFilter::AudioStereoFilter(float amp, float supp)
    : left_amp(amp), left_supp(supp), right_amp(amp), right_supp(supp) {
    // Without these stored copies, Init would reread the missing ids as 0 and mute both channels.
    Set(80, amp);
    Set(81, supp);
    Set(82, amp);
    Set(83, supp);
}

AudioStereoFilter::AudioStereoFilter() : AudioStereoFilter(1.5f, 0.5f) {}

void AudioStereoFilter::readWeights() {
    left_amp = GetFloat(80);
    left_supp = GetFloat(81);
    right_amp = GetFloat(82);
    right_supp = GetFloat(83);
}

void AudioStereoFilter::Init() { readWeights(); }

void AudioStereoFilter::doSet(int id) {
    switch (id) {
        case 80:
            left_amp = GetFloat(80);
            break;
        case 81:
            left_supp = GetFloat(81);
            break;
        case 82:
            right_amp = GetFloat(82);
            break;
        case 83:
            right_supp = GetFloat(83);
            break;
        default:
            break;
    }
}

void AudioStereoFilter::ProcessOne(short &l, short &r) const {
    const float lf = static_cast<float>(l), rf = static_cast<float>(r);
    // Both results come from the untouched inputs before either is written: with weights 1.5 and
    // 0.5, 1000 and 200 give 1400 and -200.
    const float lo = lf * left_amp - rf * left_supp;
    const float ro = rf * right_amp - lf * right_supp;
    // Saturate: keeping only the low 16 bits of an overflowing result would turn it into a
    // full-scale jump of the opposite sign, an audible click.
    l = toSampleSymmetric(lo);
    r = toSampleSymmetric(ro);
}

void AudioStereoFilter::Process(short *l, short *r, int n) {
    for (int i = 0; i < n; ++i) ProcessOne(l[i], r[i]);
}

// Both arrays must hold kBlockFrames samples.
void AudioStereoFilter::Process(short *l, short *r) { Process(l, r, kBlockFrames); }

}  // namespace qvutil
