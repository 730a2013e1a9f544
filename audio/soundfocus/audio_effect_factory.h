// Builds the filter chain of each processing mode from the built-in tables:
//   mode 1          the stereo filter alone;
//   modes 4, 5, 6   delay filter + directional filter, steering left, centre, right;
//   mode 7          delay filter + zoom filter;
//   any other       the default chain: delay filter + zoom filter over the generic zoom table.
#pragma once

#include <memory>
#include <string>

#include "audio/soundfocus/audio_effect_filter.h"

namespace qvutil {

class AudioEffectFactory {
  public:
    AudioEffectFactory(const std::string &path, int flags);
    virtual ~AudioEffectFactory() = default;

    // Noise suppression has no stage of its own in these chains; the switch is accepted and
    // ignored.
    void SetNsEnable(bool /*on*/) {}

    std::shared_ptr<AudioEffectFilter> CreateAudioFilter(const std::string &path, int mode);
    std::shared_ptr<AudioEffectFilter> CreateStereoFilter(const std::string &path);
    std::shared_ptr<AudioEffectFilter> CreateSteerFilter(const std::string &path, int side);
    std::shared_ptr<AudioEffectFilter> CreateZoomFilter(const std::string &path);
    std::shared_ptr<AudioEffectFilter> CreateGunFilter(const std::string &path);

  private:
    // Builds delay filter (set from delay_table) + a spectral filter over common_params1 and the
    // extra tables; `zoom` picks the zoom filter rather than the plain directional filter.
    std::shared_ptr<AudioEffectFilter> CreateSpectralChain(const std::string &path,
                                                           const AEParams *main_table,
                                                           const AEParams *eq_table,
                                                           const AEParams *delay_table, bool zoom);

    const AEParams *common;
    const AEParams *gun;
    const AEParams *zoom;
    const AEParams *stereo;
    const AEParams *left_steer;
    const AEParams *center_steer;
    const AEParams *right_steer;
};

}  // namespace qvutil
