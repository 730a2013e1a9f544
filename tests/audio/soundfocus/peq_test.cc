// Tests of the parametric equaliser against the Audio EQ Cookbook designs.
#include "audio/soundfocus/peq.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "audio/soundfocus/qv_params.h"
#include "tests/audio/soundfocus/signal_util.h"

namespace {

// Zero-initialises the whole band, so fields other than the four design inputs start from 0, then
// lets create_eq derive the coefficients in place.
PEQPara_t_ makeBand(float fc, float gain, float q, int type) {
    PEQPara_t_ b{};
    b.fc = fc;
    b.gain = gain;
    b.q = q;
    b.type = type;
    qvutil::create_eq(b);
    return b;
}

// Magnitude response in dB of a designed band at frequency f.
double responseDb(const PEQPara_t_ &b, double f) {
    // z1 is a delay of one sample at 48 kHz and z2 a delay of two; at 12 kHz, z1 is -j and z2 is
    // -1. Keeping a0 in the denominator lets the coefficients be used without normalising them.
    const std::complex<double> z1 = std::polar(1.0, -2 * tavi::test::soundfocus::kPi * f / 48000.0);
    const std::complex<double> z2 = z1 * z1;
    const auto num = double(b.b0) + double(b.b1) * z1 + double(b.b2) * z2;
    const auto den = double(b.a0) + double(b.a1) * z1 + double(b.a2) * z2;
    return 20 * std::log10(std::abs(num / den));
}

// Gain in dB measured by running a tone through the band in 256-sample blocks.
double measuredDb(PEQPara_t_ b, double f) {
    const int blocks = 80;
    std::vector<float> x = tavi::test::soundfocus::sine(256 * blocks, f, 1000.0);
    for (int i = 0; i < blocks; ++i) qvutil::peq(b, x.data() + 256 * i);
    return 20 *
           std::log10(tavi::test::soundfocus::toneAmplitude(x, f, 256 * 40, 256 * blocks) / 1000.0);
}

TEST(Peq, PeakingBandMatchesTheCookbook) {
    // 1 kHz, +6 dB, Q 1 at 48 kHz; reference values computed from the cookbook formulas.
    const PEQPara_t_ b = makeBand(1000.0f, 6.0f, 1.0f, 0);
    // The designed coefficients are not normalised, so each is divided by a0 before the
    // comparison. For b0, alpha is about 0.0653 and the amplitude factor 10^(6/40) about 1.4125,
    // giving 1.0922 / 1.0462, or about 1.04395.
    const double a0 = b.a0;
    EXPECT_NEAR(b.b0 / a0, 1.0439531, 1e-6);
    EXPECT_NEAR(b.b1 / a0, -1.8953207, 1e-6);
    EXPECT_NEAR(b.b2 / a0, 0.8677223, 1e-6);
    EXPECT_NEAR(b.a1 / a0, -1.8953207, 1e-6);
    EXPECT_NEAR(b.a2 / a0, 0.9116754, 1e-6);
    EXPECT_NEAR(responseDb(b, 1000.0), 6.0, 1e-3);
    EXPECT_NEAR(measuredDb(b, 1000.0), 6.0, 0.05);
    // Far from the centre the band is flat.
    EXPECT_NEAR(measuredDb(b, 50.0), 0.0, 0.2);
    EXPECT_NEAR(measuredDb(b, 15000.0), 0.0, 0.2);
}

// At 0 dB the numerator and denominator coincide and cancel. The recursion still runs, so the
// output may differ by rounding, hence a tolerance of 0.1 on an amplitude of 12345.
TEST(Peq, ZeroGainPeakingBandIsTheIdentity) {
    const PEQPara_t_ b = makeBand(1000.0f, 0.0f, 1.0f, 0);
    EXPECT_FLOAT_EQ(b.b0, b.a0);
    EXPECT_FLOAT_EQ(b.b1, b.a1);
    EXPECT_FLOAT_EQ(b.b2, b.a2);
    std::vector<float> x = tavi::test::soundfocus::sine(256, 440.0, 12345.0), y(x);
    PEQPara_t_ run = b;
    qvutil::peq(run, y.data());
    for (int i = 0; i < 256; ++i) EXPECT_NEAR(y[i], x[i], 0.1f) << i;
}

TEST(Peq, OtherBandTypesShapeTheResponse) {
    struct Case {
        const char *name;
        int type;
        float fc, gain, q;
        // f_pass is where the band should leave the level alone and f_stop where it takes effect,
        // which for a shelf means its full gain and not a stop band.
        double f_pass, db_pass, f_stop, db_stop;
    };
    // The gain of 3 on the last two rows must not lift their pass level. The low-pass reaches
    // -42.74 dB a decade up, not -40, because the bilinear transform warps the frequency axis near
    // the top of the band.
    const Case cases[] = {
        {"low shelf +6", 1, 500, 6, 0.707f, 10000, 0.0, 40, 6.0},
        {"high shelf -6", 2, 4000, -6, 0.707f, 100, 0.0, 20000, -6.0},
        {"low-pass", 3, 1000, 3, 0.707f, 100, 0.0, 10000, -42.74},
        {"high-pass", 4, 1000, 3, 0.707f, 10000, 0.0, 100, -40.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const PEQPara_t_ b = makeBand(c.fc, c.gain, c.q, c.type);
        EXPECT_NEAR(measuredDb(b, c.f_pass), c.db_pass, 0.3);
        EXPECT_NEAR(measuredDb(b, c.f_stop), c.db_stop, 0.3);
    }
}

TEST(Peq, UnusableDesignsPassThrough) {
    // Type 9 matches none of the designs 0 to 4, and a q of 0 would mean dividing by zero. The
    // output must equal the input exactly, without the rounding allowance of the zero-gain case.
    for (auto [type, q] : {std::pair{9, 1.0f}, std::pair{0, 0.0f}}) {
        SCOPED_TRACE(type);
        PEQPara_t_ b = makeBand(1000.0f, 6.0f, q, type);
        std::vector<float> x = tavi::test::soundfocus::sine(256, 1000.0, 1000.0), y(x);
        qvutil::peq(b, y.data());
        EXPECT_EQ(x, y);
    }
}

TEST(Peq, CInterfaceFollowsTheParameterSet) {
    PeqState *state = nullptr;
    ASSERT_EQ(Peq_Create(&state), 0);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(Peq_Create(nullptr), -1);

    qvutil::DefaultParam p(peq_param);
    p.set_params("");
    // Peq_Init loads the band values even while enable is 0.
    EXPECT_EQ(Peq_Init(state, &p), 0);
    EXPECT_EQ(state->enable, 0);
    EXPECT_FLOAT_EQ(state->band[0].fc, 5500.0f);
    EXPECT_FLOAT_EQ(state->band[0].gain, -8.0f);
    EXPECT_EQ(state->band[1].fc, 0.0f);

    // Disabled (the default tables): nothing changes.
    std::vector<float> x = tavi::test::soundfocus::sine(256, 5500.0, 1000.0), y(x);
    EXPECT_EQ(Peq_Process(state, y.data()), 1);
    EXPECT_EQ(x, y);

    // Enabled: the -8 dB band at 5.5 kHz cuts a 5.5 kHz tone.
    p.values[120] = qvutil::QvParams(1);
    // Changing the parameter set takes effect in the state through another Peq_Init. Peq_Process
    // then returns 0 for an enabled equaliser, where it returned 1 when disabled.
    ASSERT_EQ(Peq_Init(state, &p), 0);
    std::vector<float> tone = tavi::test::soundfocus::sine(256 * 60, 5500.0, 1000.0);
    for (int i = 0; i < 60; ++i) ASSERT_EQ(Peq_Process(state, tone.data() + 256 * i), 0);
    EXPECT_NEAR(
        20 * std::log10(tavi::test::soundfocus::toneAmplitude(tone, 5500.0, 256 * 30, 256 * 60) /
                        1000),
        -8.0, 0.1);

    // A band with 0 dB is skipped, whatever its type.
    p.values[122] = qvutil::QvParams(0.0f);
    // Type 3 is a low-pass, which would alter this 5.5 kHz tone if it ran, so an unchanged buffer
    // proves the skip. The return value is still 0, as the equaliser itself is enabled.
    p.values[124] = qvutil::QvParams(3);
    ASSERT_EQ(Peq_Init(state, &p), 0);
    std::vector<float> z(x);
    EXPECT_EQ(Peq_Process(state, z.data()), 0);
    EXPECT_EQ(z, x);

    // Null is reported as 1 by Peq_Init and Peq_Process, but accepted by Peq_Free, which returns 0
    // as it does for a real state.
    EXPECT_EQ(Peq_Init(nullptr, &p), 1);
    EXPECT_EQ(Peq_Process(nullptr, z.data()), 1);
    EXPECT_EQ(Peq_Free(state), 0);
    EXPECT_EQ(Peq_Free(nullptr), 0);
}

}  // namespace
