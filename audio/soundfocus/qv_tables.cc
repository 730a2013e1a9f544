// The built-in default tables of the audio-zoom library. Each filter chain's parameter set is made
// from some of these (see the chain factory); ids are what the filters look values up by, and a
// later row overrides an earlier row with the same id when a set is filled. Every table ends with
// the row ("none", "none", 1000).
#include <cmath>

#include "audio/soundfocus/qv_params.h"

using qvutil::AEParams;
using qvutil::QvParams;

namespace {

AEParams I(const char *section, const char *name, int id, int v) {
    return AEParams{section, name, id, QvParams(v)};
}
AEParams F(const char *section, const char *name, int id, float v) {
    return AEParams{section, name, id, QvParams(v)};
}
AEParams End() { return AEParams{"none", "none", qvutil::AudioEffectParam::kEndId, QvParams(0)}; }

}  // namespace

// The 21 rows of the five-band equaliser: enable, then fc, gain, q, type for bands 1 to 5. Only
// band 1 carries values; its gain differs between the chains.
#define QV_PEQ_ROWS(sec, g1)                                                           \
    I(sec, "enable", 120, 0), F(sec, "fc1", 121, 5500.0f), F(sec, "gain1", 122, g1),   \
        F(sec, "q1", 123, 0.5f), I(sec, "type1", 124, 0), F(sec, "fc2", 125, 0.0f),    \
        F(sec, "gain2", 126, 0.0f), F(sec, "q2", 127, 0.0f), I(sec, "type2", 128, 0),  \
        F(sec, "fc3", 129, 0.0f), F(sec, "gain3", 130, 0.0f), F(sec, "q3", 131, 0.0f), \
        I(sec, "type3", 132, 0), F(sec, "fc4", 133, 0.0f), F(sec, "gain4", 134, 0.0f), \
        F(sec, "q4", 135, 0.0f), I(sec, "type4", 136, 0), F(sec, "fc5", 137, 0.0f),    \
        F(sec, "gain5", 138, 0.0f), F(sec, "q5", 139, 0.0f), I(sec, "type5", 140, 0)

extern "C" {

AEParams common_params1[] = {
    I("common", "reverse", 2, 0),
    I("common", "gain_adjust", 0, 1),
    I("common", "phase_mode", 1, 0),
    F("common", "time_smooth", 4, 0.8f),
    F("common", "time_smooth_high", 5, 0.8f),
    I("common", "frm_len", 6, 256),
    I("common", "deci_len", 7, 32),
    F("common", "freq_smooth_low", 8, 0.0f),
    F("common", "freq_smooth_high", 9, 20.0f),
    F("common", "min_gain_low", 10, 0.0f),
    F("common", "min_gain_high", 11, 0.0f),
    I("common", "use_limiter", 12, 0),
    F("common", "limiter_value", 13, 0.0f),
    F("common", "common_amp", 14, 0.0f),
    I("common", "softclip", 15, 1),
    End(),
};

AEParams gun_params1[] = {
    F("zoomg", "amp_min", 40, 1.0f),      F("zoomg", "amp_max", 41, 20.0f),
    F("zoomg", "supp_min", 43, 0.0f),     F("zoomg", "supp_max", 42, 1.8f),
    I("zoomg", "smooth", 44, 30),         I("zoomg", "smooth_high", 45, 60),
    F("zoomg", "oversub_high", 46, 5.0f), I("zoomg", "bin_high", 25, 48000),
    F("zoomg", "high_supp", 26, 0.0f),    F("zoomg", "post_amp", 27, 0.0f),
    F("common", "de_empf", 3, 0.99f),     End(),
};

AEParams zoom_params1[] = {
    I("zoom", "zoom_shift", 90, 0),        F("zoom", "amp_min", 40, 2.5f),
    F("zoom", "amp_mid", 50, 5.0f),        F("zoom", "amp_max", 41, 9.42f),
    F("zoom", "supp_min", 43, 0.4f),       F("zoom", "supp_max", 42, 1.2f),
    F("zoom", "supp_gradient", 48, 0.05f), I("zoom", "supp_shift", 49, 90),
    I("zoom", "smooth", 44, 30),           I("zoom", "smooth_high", 45, 60),
    F("zoom", "oversub_high", 46, 1.0f),   I("zoom", "bin_high", 25, 48000),
    F("zoom", "high_supp", 26, 0.0f),      F("zoom", "post_amp", 27, 0.0f),
    F("common", "de_empf", 3, 0.99f),      End(),
};

AEParams peq_param[] = {QV_PEQ_ROWS("peq", -8.0f), End()};

AEParams left_steer_params1[] = {
    I("common", "gain_adjust", 0, 1),   F("steer", "left_shift", 90, -10.0f),
    F("steer", "left_amp", 20, 14.0f),  F("steer", "left_supp", 21, 1.2f),
    I("steer", "smooth", 22, 30),       I("gun", "smooth_high", 23, 60),
    F("gun", "oversub_high", 24, 1.0f), F("common", "de_empf", 3, 0.999f),
    QV_PEQ_ROWS("peql", -12.0f),        End(),
};

AEParams center_steer_params1[] = {
    I("common", "gain_adjust", 0, 1),    F("steer", "center_shift", 90, 0.0f),
    F("steer", "center_amp", 20, 9.42f), F("steer", "center_supp", 21, 1.2f),
    I("steer", "smooth", 22, 30),        I("gun", "smooth_high", 23, 60),
    F("gun", "oversub_high", 24, 1.0f),  F("common", "de_empf", 3, 0.999f),
    QV_PEQ_ROWS("peqc", -12.0f),         End(),
};

AEParams right_steer_params1[] = {
    I("common", "gain_adjust", 0, 2),   F("steer", "right_shift", 90, 10.0f),
    F("steer", "right_amp", 20, 9.78f), F("steer", "right_supp", 21, 1.2f),
    I("steer", "smooth", 22, 30),       I("gun", "smooth_high", 23, 60),
    F("gun", "oversub_high", 24, 1.0f), F("common", "de_empf", 3, 0.999f),
    QV_PEQ_ROWS("peqr", -10.0f),        End(),
};

AEParams stereo_params1[] = {
    I("common", "gain_adjust", 0, 1),    F("stereo", "left_amp", 80, 1.0f),
    F("stereo", "left_supp", 81, 0.0f),  F("stereo", "right_amp", 82, 1.0f),
    F("stereo", "right_supp", 83, 0.0f), End(),
};

AEParams reverse_mode[] = {
    I("common", "reverse", 2, 0),
    End(),
};

AEParams lowpass_params[] = {
    I("postfilter", "highcut", 102, 0),
    I("postfilter", "highcut_freq", 103, 300),
    End(),
};

AEParams highpass_params[] = {
    I("postfilter", "lowcut", 100, 0),
    I("postfilter", "lowcut_freq", 101, 4000),
    End(),
};

AEParams alc_param[] = {
    I("alc", "enable", 110, 0),     I("alc", "taget_gain", 111, -21),
    I("alc", "volume", 112, 6),     I("alc", "noise_th", 113, -66),
    I("alc", "decay_ms", 114, 153), I("alc", "hold_ms", 115, 21),
    I("alc", "atk_ms", 116, 24),    End(),
};

float phase1[512];
float phase2[512];
float coeff_l1[512];
float coeff_r1[512];

}  // extern "C"

namespace {

// Fills the reference tables at load time: two unit-length phase tables in the (cosine, sine)
// pair form of the channel equaliser (a linear phase of a quarter and half a sample across the
// 256 bins, first pair (1, 1)), and two small Hann-shaped coefficient sets.
struct ReferenceTables {
    ReferenceTables() {
        const double pi = 3.14159265358979323846;
        for (int k = 0; k < 256; ++k) {
            const double a1 = -pi * 0.25 * k / 256.0, a2 = -pi * 0.5 * k / 256.0;
            phase1[2 * k] = k == 0 ? 1.0f : static_cast<float>(std::cos(a1));
            phase1[2 * k + 1] = k == 0 ? 1.0f : static_cast<float>(std::sin(a1));
            phase2[2 * k] = k == 0 ? 1.0f : static_cast<float>(std::cos(a2));
            phase2[2 * k + 1] = k == 0 ? 1.0f : static_cast<float>(std::sin(a2));
        }
        for (int i = 0; i < 512; ++i) {
            const double w = std::sin(pi * i / 512.0);
            coeff_l1[i] = static_cast<float>(w * w / 512.0);
            coeff_r1[i] = static_cast<float>(w * w / 640.0);
        }
    }
};
const ReferenceTables g_reference_tables;

}  // namespace
