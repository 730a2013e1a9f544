// Frozen copy of the library's code as it stood before its per-block path was made
// allocation-free and vectorised, in a namespace of its own: the reference that the
// equality tests hold the library to, bit for bit. Not part of the library; do not edit.
//
// Zoom filter: the directional gain filter with its amplitude and side suppression following the
// camcorder's zoom angle (0 = zoomed in: strongest amplification and suppression; 89 = wide),
// through two tables of 90 entries, one per whole degree. It can also switch its equaliser stage
// on by zoom. The main filter of the zoom chain and of the default chain.
#pragma once

#include <memory>

#include "tests/audio/soundfocus/reference/audio_gun_filter.h"

namespace qvref {
using namespace qvutil;

class AudioZoomFilter : public AudioGunFilter {
  public:
    static constexpr int kAngles = 90;

    AudioZoomFilter(std::shared_ptr<AudioEffectParam> param, int N, int D);
    AudioZoomFilter(int N, int D);

    void doSet(int id) override;
    void doSetup() override;
    void SumAndDiff(const float *const in[2], float *const out[2], int n) override;

    void set_range_table();
    void set_amp_table();

    const float *rangeValues() const { return range_table; }
    const float *ampValues() const { return amp_table; }
    int equaliserMode() const { return peq_mode; }

  private:
    float range_table[kAngles] = {};  // side suppression per angle
    float amp_table[kAngles] = {};    // amplitude per angle
    int peq_mode = 0;                 // 0 off, 1 always on, 2 on at angle 0 only
};

}  // namespace qvref
