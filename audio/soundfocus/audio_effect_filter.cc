// Base filter and filter chain of the audio-zoom library.
#include "audio/soundfocus/audio_effect_filter.h"

#include <algorithm>

#include "audio/soundfocus/qv_sample.h"

namespace qvutil {

// Gives every stage null-tolerant access to its parameter set and lets a chain act as a single
// filter. Set on a chain stores the value, then doSet pushes it into each member's own set. Init,
// Process and print walk the members in the order they were added, so each stage works in place on
// its predecessor's output.
AudioEffectFilter::AudioEffectFilter() : param(std::make_shared<DefaultParam>()) {}

AudioEffectFilter::AudioEffectFilter(std::shared_ptr<AudioEffectParam> p) : param(std::move(p)) {}

void AudioEffectFilter::print() const {
    if (param) param->print();
}

int AudioEffectFilter::GetInt(int id) const {
    int v = 0;
    if (param) param->Get(id, v);
    return v;
}

float AudioEffectFilter::GetFloat(int id) const {
    float v = 0.0f;
    if (param) param->Get(id, v);
    return v;
}

QvParams AudioEffectFilter::GetValue(int id) const {
    QvParams v;
    if (param) param->Get(id, v);
    return v;
}

AudioFilterArray::AudioFilterArray(int frames)
    : frame_count(frames),
      work_a(static_cast<size_t>(std::max(frames, 0))),
      work_b(static_cast<size_t>(std::max(frames, 0))) {}

void AudioFilterArray::Add(AudioEffectFilter *filter) {
    members.push_back(std::shared_ptr<AudioEffectFilter>(filter));
}

void AudioFilterArray::Add(std::shared_ptr<AudioEffectFilter> filter) {
    members.push_back(std::move(filter));
}

void AudioFilterArray::Init() {
    for (auto &m : members) m->Init();
}

void AudioFilterArray::Process(float *a, float *b) {
    for (auto &m : members) m->Process(a, b);
}

// Samples are converted once for the whole chain, so a value beyond 16 bits survives between
// stages and is clamped only at the end. Members are reached through their float Process; the base
// version leaves the block unchanged.
void AudioFilterArray::Process(short *a, short *b) {
    const int n = static_cast<int>(work_a.size());
    for (int i = 0; i < n; ++i) {
        work_a[i] = static_cast<float>(a[i]);
        work_b[i] = static_cast<float>(b[i]);
    }
    Process(work_a.data(), work_b.data());
    toSamplesSymmetric(work_a.data(), a, n);
    toSamplesSymmetric(work_b.data(), b, n);
}

void AudioFilterArray::print() const {
    for (const auto &m : members) m->print();
}

// Relies on Set having stored the value first.
void AudioFilterArray::doSet(int id) {
    const QvParams value = GetValue(id);
    for (auto &m : members) m->Set(id, value);
}

}  // namespace qvutil
