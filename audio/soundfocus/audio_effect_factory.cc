// Chain factory of the audio-zoom library.
#include "audio/soundfocus/audio_effect_factory.h"

#include "audio/soundfocus/audio_delayed_filter.h"
#include "audio/soundfocus/audio_gun_filter.h"
#include "audio/soundfocus/audio_stereo_filter.h"
#include "audio/soundfocus/audio_zoom_filter.h"

namespace qvutil {

// Turns a mode number and a path into an initialised filter. The constructor only selects the
// built-in tables; each creation call layers them into new parameter sets and applies the path
// last. Stereo yields a single filter, while the other modes share one routine that puts a delay
// stage ahead of a spectral stage.
AudioEffectFactory::AudioEffectFactory(const std::string & /*path*/, int /*flags*/)
    : common(common_params1),
      gun(gun_params1),
      zoom(zoom_params1),
      stereo(stereo_params1),
      left_steer(left_steer_params1),
      center_steer(center_steer_params1),
      right_steer(right_steer_params1) {}

std::shared_ptr<AudioEffectFilter> AudioEffectFactory::CreateAudioFilter(const std::string &path,
                                                                         int mode) {
    // Modes 4 to 6 become sides 0 to 2; unlisted numbers such as 2 or 3 get the gun chain.
    switch (mode) {
        case 1:
            return CreateStereoFilter(path);
        case 4:
            return CreateSteerFilter(path, 0);
        case 5:
            return CreateSteerFilter(path, 1);
        case 6:
            return CreateSteerFilter(path, 2);
        case 7:
            return CreateZoomFilter(path);
        default:
            return CreateGunFilter(path);
    }
}

std::shared_ptr<AudioEffectFilter> AudioEffectFactory::CreateStereoFilter(const std::string &path) {
    auto p = std::make_shared<DefaultParam>(stereo);
    p->set_params(path);
    auto f = std::make_shared<AudioStereoFilter>(p);
    f->Init();
    return f;
}

std::shared_ptr<AudioEffectFilter> AudioEffectFactory::CreateSpectralChain(
    const std::string &path, const AEParams *main_table, const AEParams *eq_table,
    const AEParams *delay_table, bool zoom_filter) {
    auto p = std::make_shared<DefaultParam>(common);
    p->put_params(main_table);
    if (eq_table != nullptr) p->put_params(eq_table);
    p->set_params(path);
    // Read after the path is applied, so the sizes come from the finished set. N also sizes the
    // delay stage and the array, keeping the frame counts equal.
    int N = 0, D = 0;
    p->Get(6, N);
    p->Get(7, D);

    std::shared_ptr<AudioEffectFilter> spectral;
    if (zoom_filter) {
        spectral = std::make_shared<AudioZoomFilter>(p, N, D);
    } else {
        spectral = std::make_shared<AudioGunFilter>(p, N, D);
    }
    // The delay filter's constructor reads parameter 90 at once, so this set must be complete
    // first. A shift beyond 1024 samples throws out of this call.
    auto q = std::make_shared<DefaultParam>(delay_table);
    q->set_params(path);
    auto d = std::make_shared<AudioDelayedFilter>(q, N);

    auto a = std::make_shared<AudioFilterArray>(N);
    // The delay must come first, because the spectral stage compares the channels after the shift.
    a->Add(d);
    a->Add(spectral);
    a->Init();
    return a;
}

std::shared_ptr<AudioEffectFilter> AudioEffectFactory::CreateSteerFilter(const std::string &path,
                                                                         int side) {
    const AEParams *table = side == 1 ? center_steer : side == 2 ? right_steer : left_steer;
    // One table feeds both stages, without an equaliser table.
    return CreateSpectralChain(path, table, nullptr, table, false);
}

std::shared_ptr<AudioEffectFilter> AudioEffectFactory::CreateZoomFilter(const std::string &path) {
    return CreateSpectralChain(path, zoom, peq_param, zoom, true);
}

std::shared_ptr<AudioEffectFilter> AudioEffectFactory::CreateGunFilter(const std::string &path) {
    // Passing true selects AudioZoomFilter here too; only the steer chains build AudioGunFilter.
    // The shift comes from the centre table, not from the gun table.
    return CreateSpectralChain(path, gun, peq_param, center_steer, true);
}

}  // namespace qvutil
