// Frozen copy of the library's code as it stood before its per-block path was made
// allocation-free and vectorised, in a namespace of its own: the reference that the
// equality tests hold the library to, bit for bit. Not part of the library; do not edit.
//
// Zoom filter: angle tables and the parameters that drive the directional filter by zoom.
#include "tests/audio/soundfocus/reference/audio_zoom_filter.h"

#include <algorithm>
#include <cmath>

#include "audio/soundfocus/qv_sample.h"

namespace qvref {
using namespace qvutil;

AudioZoomFilter::AudioZoomFilter(std::shared_ptr<AudioEffectParam> p, int N, int D)
    : AudioGunFilter(std::move(p), N, D) {
    peq_mode = 0;
    // The tables are built here already, so that the angle applied below picks real values; Init
    // builds them again with whatever the parameters hold then.
    set_range_table();
    set_amp_table();
    for (int id : {120, 47, 44, 45, 46, 25, 26, 27}) doSet(id);
}

AudioZoomFilter::AudioZoomFilter(int N, int D) : AudioGunFilter(N, D) { peq_mode = 0; }

void AudioZoomFilter::doSet(int id) {
    switch (id) {
        case 47: {
            const int a = std::clamp(truncToInt(GetFloat(47)), 0, kAngles - 1);
            if (peq_mode == 2) peq_on = a == 0 ? 1 : 0;
            amp = amp_table[a];
            supp = range_table[a];
            break;
        }
        case 44:
            smooth = GetInt(44);
            break;
        case 45:
            smooth_high = GetInt(45);
            break;
        case 46:
            oversub_high = GetFloat(46);
            break;
        case 120:
            peq_mode = GetInt(120);
            peq_on = peq_mode == 1 ? 1 : 0;
            break;
        default:
            AudioGunFilter::doSet(id);
            break;
    }
}

void AudioZoomFilter::doSetup() {
    set_range_table();
    set_amp_table();
}

void AudioZoomFilter::SumAndDiff(const float *const in[2], float *const out[2], int n) {
    for (int k = 0; k < n; ++k) {
        out[0][k] = (in[0][k] + in[1][k]) * 0.5f;
        out[1][k] = in[1][k] - in[0][k];
    }
}

void AudioZoomFilter::set_range_table() {
    const float s_max = GetFloat(42), s_min = GetFloat(43), g = GetFloat(48);
    const int sh = GetInt(49);
    const float t0 = std::tanh(g * static_cast<float>(-sh));
    const float t89 = std::tanh(g * static_cast<float>(89 - sh));
    const float div = t0 - t89;
    if (div == 0.0f || !std::isfinite(div)) {
        // A flat curve (no gradient): fall linearly from s_max to s_min instead.
        for (int i = 0; i < kAngles; ++i) {
            range_table[i] = std::fabs(s_max + (s_min - s_max) * static_cast<float>(i) / 89.0f);
        }
        return;
    }
    const float k = (s_max - s_min) / div;
    for (int i = 0; i < kAngles; ++i) {
        range_table[i] =
            std::fabs((s_max - k * t0) + k * std::tanh(g * static_cast<float>(i - sh)));
    }
}

void AudioZoomFilter::set_amp_table() {
    const float a_max = GetFloat(41), a_min = GetFloat(40);
    float a_mid = GetFloat(50);
    if (a_mid == 0.0f) a_mid = (a_max - a_min) * 0.5f;
    const float g = GetFloat(48);
    const int sh = GetInt(49);
    const float t0 = std::tanh(g * static_cast<float>(-sh));
    const float t44 = std::tanh(g * static_cast<float>(44 - sh));
    const float div = t44 - t0;
    float L[kAngles];
    if (div == 0.0f || !std::isfinite(div)) {
        // A flat curve (no gradient): rise linearly from a_min to a_mid instead.
        for (int i = 0; i <= 44; ++i) {
            L[i] = std::fabs(a_min + (a_mid - a_min) * static_cast<float>(i) / 44.0f);
        }
    } else {
        const float k = (a_mid - a_min) / div;
        for (int i = 0; i <= 44; ++i) {
            L[i] = std::fabs((a_mid - k * t44) + k * std::tanh(g * static_cast<float>(i - sh)));
        }
    }
    for (int i = 0; i <= 44; ++i) {
        L[45 + i] = std::fabs(a_mid + ((a_max - a_mid) / 44.0f) * static_cast<float>(i));
    }
    for (int j = 0; j < kAngles; ++j) amp_table[j] = L[89 - j];
}

}  // namespace qvref
