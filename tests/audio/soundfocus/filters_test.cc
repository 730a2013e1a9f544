// Tests of the directional gain, zoom and stereo filters and of the chains the factory builds.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "audio/soundfocus/audio_delayed_filter.h"
#include "audio/soundfocus/audio_effect_factory.h"
#include "audio/soundfocus/audio_gun_filter.h"
#include "audio/soundfocus/audio_stereo_filter.h"
#include "audio/soundfocus/audio_zoom_filter.h"
#include "audio/soundfocus/qv_params.h"
#include "tests/audio/soundfocus/signal_util.h"
#include "tests/support/log_capture.h"

using namespace qvutil;

namespace {

// N is the block length that run() feeds to a filter and also the size of the de-emphasis table
// checked below; D is where that table's low band ends. The two belong together: (256 - 32) / 32 =
// 7 is the repeat count written out in the table check, so changing either constant breaks that
// test.
constexpr int N = 256, D = 32;

// The first table goes to the constructor and the others are added in list order, so the list must
// hold at least one table; an empty one would dereference the end iterator.
std::shared_ptr<DefaultParam> makeSet(std::initializer_list<const AEParams *> tables) {
    auto it = tables.begin();
    auto p = std::make_shared<DefaultParam>(*it);
    for (++it; it != tables.end(); ++it) p->put_params(*it);
    p->set_params("");
    return p;
}

// The fixed seed makes a run repeatable. Tests that need unrelated signals pass different seeds,
// because equal seeds with equal amplitudes give identical samples.
std::vector<float> noise(int n, unsigned seed, float amp) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> d(-amp, amp);
    std::vector<float> x(static_cast<size_t>(n));
    for (auto &v : x) v = d(gen);
    return x;
}

// Runs a filter's float Process over whole blocks; returns channel a (and b in *out_b).
std::vector<float> run(AudioEffectFilter &f, const std::vector<float> &a,
                       const std::vector<float> &b, std::vector<float> *out_b = nullptr) {
    // Process works in place, so each block is copied out first and the caller's input stays
    // intact for later comparison. Channel b must be at least as long as a.
    std::vector<float> ra, rb;
    // Only whole blocks are processed and a shorter tail is dropped: 600 input samples give 512
    // output samples. The filter's state survives between calls, so two calls in a row act as one
    // continuous stream.
    for (size_t s = 0; s + N <= a.size(); s += N) {
        std::vector<float> x(a.begin() + s, a.begin() + s + N), y(b.begin() + s, b.begin() + s + N);
        f.Process(x.data(), y.data());
        ra.insert(ra.end(), x.begin(), x.end());
        rb.insert(rb.end(), y.begin(), y.end());
    }
    if (out_b) *out_b = rb;
    return ra;
}

TEST(GunFilter, IdenticalChannelsGiveTheScaledMidSignalOneBlockLate) {
    auto f =
        std::make_shared<AudioGunFilter>(makeSet({common_params1, center_steer_params1}), N, D);
    f->Init();
    EXPECT_FLOAT_EQ(f->amplitude(), 9.42f);
    EXPECT_FLOAT_EQ(f->suppression(), 1.2f);
    const int blocks = 60;
    const auto x = noise(N * blocks, 11, 1000.0f);
    std::vector<float> out_b;
    const auto out = run(*f, x, x, &out_b);
    // The comparison is exact, not within a tolerance: both outputs must be the same samples, not
    // two separately computed versions of them.
    EXPECT_EQ(out, out_b);  // both channels carry the mono result
    // The time-smoothed gains start at 0 and approach 1 (0.8 per block).
    for (int i = 0; i < N; ++i) EXPECT_NEAR(out[i], 0.0f, 1e-3f);
    // With 0.8 kept per block, the distance of the gains from 1 after 40 blocks is about 0.8^40 =
    // 0.00013. On a peak of 9.42 * 1000 = 9420 that leaves an error near 1.3, inside the tolerance
    // of 2. Checking from a much earlier block would fail.
    for (size_t i = 40 * N; i < out.size(); ++i) {
        ASSERT_NEAR(out[i], 9.42f * x[i - N], 2.0f) << i;
    }
}

// The mid signal is 0.5 * (x - x) = 0, so the output has to vanish whatever gains the analysis
// arrives at.
TEST(GunFilter, OppositeChannelsGiveSilence) {
    auto f =
        std::make_shared<AudioGunFilter>(makeSet({common_params1, center_steer_params1}), N, D);
    f->Init();
    const auto x = noise(N * 20, 12, 10000.0f);
    std::vector<float> y(x);
    for (auto &v : y) v = -v;
    const auto out = run(*f, x, y);
    for (size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(out[i], 0.0f, 1e-3f) << i;
}

TEST(GunFilter, SideSoundIsSuppressed) {
    // Half a second of noise from the front (equal in both channels), then half a second of
    // noise from one side (left channel only). Relative to the mid signal, the side sound comes
    // out far lower than the front sound.
    auto f =
        std::make_shared<AudioGunFilter>(makeSet({common_params1, center_steer_params1}), N, D);
    f->Init();
    // 94 blocks are 24064 samples, about half a second at 48 kHz. A whole number of blocks puts
    // the change from front to side exactly on a block boundary.
    const int half = 94 * N;
    const auto front = noise(half, 13, 1000.0f), side = noise(half, 14, 1000.0f);
    std::vector<float> l(front), r(front);
    l.insert(l.end(), side.begin(), side.end());
    r.insert(r.end(), half, 0.0f);
    std::vector<float> mid(l.size());
    // With the right channel silent, the mid signal is half of the left one. Measuring against mid
    // keeps that halving from being counted as suppression by the filter.
    for (size_t i = 0; i < l.size(); ++i) mid[i] = 0.5f * (l[i] + r[i]);
    const auto out = run(*f, l, r);
    // Each half skips 30 blocks so that the smoothed gains can settle. The output windows then
    // start and end one block after the mid windows, which cancels the filter's latency and
    // compares the same stretch of sound.
    const size_t settle = 30 * N;
    const double front_gain = tavi::test::soundfocus::rms(out, settle + N, half) /
                              tavi::test::soundfocus::rms(mid, settle, half - N);
    const double side_gain = tavi::test::soundfocus::rms(out, half + settle + N, 2 * half) /
                             tavi::test::soundfocus::rms(mid, half + settle, 2 * half - N);
    EXPECT_NEAR(front_gain, 9.42, 0.5);
    EXPECT_LT(side_gain, front_gain * 0.1) << side_gain << " vs " << front_gain;
}

TEST(GunFilter, GainAdjustSelectsWhetherTheChannelsAreEqualised) {
    // The channel equaliser hands its channels to the analysis one block late, and above its low
    // band it changes nothing else. After a long run of front noise, a block of side noise (left
    // only) lowers the high-band gains at once when the equaliser is skipped (gain_adjust 0 or
    // 3); with the equaliser (1, or 2 in swapped order) the analysis still sees the front noise
    // there and the gains stay at 1.
    struct Case {
        int gain_adjust;
        bool equalised;
    };
    const Case cases[] = {{0, false}, {1, true}, {2, true}, {3, false}};
    const int front_blocks = 60;
    const auto front = noise(N * front_blocks, 21, 1000.0f);
    const auto side = noise(N, 22, 1000.0f);
    // Averages the smoothed gains of the 128 bins 96 to 223, well above the low band that the
    // equaliser alters, so that single noisy bins do not decide the result.
    const auto highBandGain = [](const AudioGunFilter &f) {
        double sum = 0;
        for (int k = 96; k < 224; ++k) sum += f.timeGains()[k];
        return sum / 128;
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.gain_adjust);
        auto p = makeSet({common_params1, center_steer_params1});
        // The value is written straight into the set before the filter is constructed and
        // initialised, so the whole run uses the chosen setting.
        p->values[0] = QvParams(c.gain_adjust);
        AudioGunFilter f(p, N, D);
        f.Init();
        run(f, front, front);
        // Confirms the starting point: unless the gains have reached 1 on front noise, a low value
        // after the side block would prove nothing.
        ASSERT_NEAR(highBandGain(f), 1.0, 1e-3);
        // Exactly one block of side noise is run on the same filter. A second one would push the
        // side noise through the equaliser's one-block delay and the two groups of cases would no
        // longer differ. Without the equaliser one block is enough: with 0.8 kept, the gain
        // becomes 0.8 + 0.2 * g, which is below 0.9 once the new raw gain g averages under 0.5.
        run(f, side, std::vector<float>(N, 0.0f));
        if (c.equalised) {
            EXPECT_NEAR(highBandGain(f), 1.0, 0.01);
        } else {
            EXPECT_LT(highBandGain(f), 0.9);
        }
    }
}

TEST(GunFilter, OutputStagesFollowTheirParameters) {
    // Identical loud channels (mid 6000, amplified 9.42 times) through the centre filter with
    // each clipping stage, and with the output saturation on.
    struct Case {
        const char *name;
        int softclip;
        float post_amp;
        double min_peak, max_peak;
    };
    // Unclipped, the peak would be near 6000 * 9.42 = 56520, so the first row shows that the
    // signal really overflows the 16-bit range. The lower bounds of the other rows make sure a
    // stage limits the peak without simply muting the signal.
    const Case cases[] = {
        {"no clipping", 0, 0.0f, 40000, 1e9},
        {"peak compression", 1, 0.0f, 30000, 32767},
        {"half-wave clipper", 2, 0.0f, 30000, 32767.5},
        {"saturation", 0, 1.0f, 20000, 32767},
    };
    const int blocks = 60;
    const auto x = tavi::test::soundfocus::sine(N * blocks, 440.0, 6000.0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto p = makeSet({common_params1, center_steer_params1});
        p->values[15] = QvParams(c.softclip);
        p->values[27] = QvParams(c.post_amp);
        AudioGunFilter f(p, N, D);
        f.Init();
        const auto out = run(f, x, x);
        // The first 40 blocks are left out because the gains are still rising there and the peak
        // would come out too low.
        const double pk = tavi::test::soundfocus::peak(out, 40 * N, out.size());
        EXPECT_GT(pk, c.min_peak);
        EXPECT_LE(pk, c.max_peak);
    }
}

TEST(ZoomFilter, EnabledEqualiserCutsItsBand) {
    // The zoom set's equaliser band (5.5 kHz, -8 dB) applies when id 120 switches it on.
    const int blocks = 80;
    const auto x = tavi::test::soundfocus::sine(N * blocks, 5531.25, 500.0);  // bin 59 of 512
    // The level is measured with the band off and then on. The ratio of the two cancels the zoom
    // amplitude and everything else both runs share, leaving the band's own cut: -8 dB is a factor
    // of about 0.4.
    double level[2];
    for (int enable = 0; enable < 2; ++enable) {
        auto p = makeSet({common_params1, zoom_params1, peq_param});
        p->values[120] = QvParams(enable);
        AudioZoomFilter f(p, N, D);
        f.Init();
        f.Set(47, QvParams(0));
        const auto out = run(f, x, x);
        // The tone lies exactly on a bin (59 * 48000 / 512), and the 40 measured blocks hold 59 *
        // 20 = 1180 whole cycles, so no part cycle disturbs the amplitude estimate.
        level[enable] = tavi::test::soundfocus::toneAmplitude(out, 5531.25, 40 * N, out.size());
    }
    EXPECT_NEAR(20 * std::log10(level[1] / level[0]), -8.0, 0.3);
}

TEST(GunFilter, StructureOfBandsAndTables) {
    auto f =
        std::make_shared<AudioGunFilter>(makeSet({common_params1, center_steer_params1}), N, D);
    f->Init();
    const auto &bands = f->bandList();
    // Each band starts 5 bins after the one before and spans 10, so neighbours overlap by half.
    // The 50th starts at 49 * 5 = 245 and ends at 255, the last bin.
    ASSERT_EQ(bands.size(), 50u);
    EXPECT_EQ(bands.front(), std::make_pair(0, 10));
    EXPECT_EQ(bands[1], std::make_pair(5, 15));
    EXPECT_EQ(bands.back(), std::make_pair(245, 255));
    // ids 25 and 26 are not applied by the plain directional filter.
    EXPECT_EQ(f->highBand(), 16);

    const auto &de = f->deemphasisTable();
    ASSERT_EQ(de.size(), size_t(N));
    // Bin 0 of a 0.999 de-emphasis: 1 / (0.001 + 0.0001).
    EXPECT_NEAR(de[0], 1.0 / 0.0011, 1.0);
    // Bins 32..255 repeat the low band in reverse order, 7 times each (oversub_high 1).
    for (int j = D; j < N; ++j) {
        // The integer division gives seven neighbouring bins the same source: j = 32 to 38 give i
        // = 0 and read de[31], while j = 249 to 255 give i = 31 and read de[0].
        const int i = (j - D) / 7;
        ASSERT_FLOAT_EQ(de[j], de[D - 1 - i]) << j;
    }
}

TEST(GunFilter, SmoothAveragesOverAShrinkingWindowAtTheEdges) {
    std::vector<float> v(50);
    // Squares are used because the mean of a centred window then differs from its middle value: at
    // index 2 it is 30 / 5 = 6, not 4. On a straight line a filter that did nothing would pass
    // there.
    for (int i = 0; i < 50; ++i) v[i] = float(i * i);
    const auto s = AudioGunFilter::Smooth(v, 5);
    EXPECT_FLOAT_EQ(s[0], (0 + 1 + 4) / 3.0f);
    EXPECT_FLOAT_EQ(s[1], (0 + 1 + 4 + 9) / 4.0f);
    EXPECT_FLOAT_EQ(s[2], (0 + 1 + 4 + 9 + 16) / 5.0f);
    EXPECT_FLOAT_EQ(s[48], (46 * 46 + 47 * 47 + 48 * 48 + 49 * 49) / 4.0f);
    EXPECT_FLOAT_EQ(s[49], (47 * 47 + 48 * 48 + 49 * 49) / 3.0f);
    EXPECT_EQ(AudioGunFilter::Smooth(v, 0), v);
    // A width beyond the size is cut to it.
    const auto all = AudioGunFilter::Smooth(std::vector<float>{1, 2, 3}, 99);
    EXPECT_FLOAT_EQ(all[1], 2.0f);
    // The previous value is weighted with 0.8 and the new one with 0.2: 0.8 * 10 + 0.2 * 0 = 8.
    // The next call would give 0.2 by that rule alone, but the fourth argument, 0.5, is expected
    // instead.
    EXPECT_FLOAT_EQ(AudioGunFilter::TimeSmooth(10, 0, 0.8f, 0), 8.0f);
    EXPECT_FLOAT_EQ(AudioGunFilter::TimeSmooth(0, 1, 0.8f, 0.5f), 0.5f);
}

TEST(GunFilter, ProtectClipCompressesOnlyTheRegionsThatOverflow) {
    AudioGunFilter f(makeSet({common_params1, center_steer_params1}), N, D);
    std::vector<float> x(N, 0.0f);
    // Two separate half-sine bumps, the first peaking at 40000 in x[40] and the second at -30000
    // in x[140]. Only the first exceeds 32767, which shows that the compression works per region
    // and not on the whole block.
    for (int i = 0; i < 40; ++i) x[20 + i] = 40000.0f * std::sin(3.14159265f * i / 40.0f);
    for (int i = 0; i < 40; ++i) x[120 + i] = -30000.0f * std::sin(3.14159265f * i / 40.0f);
    const std::vector<float> orig(x);
    f.ProtectClip(x.data());
    float peak = 0;
    for (int i = 20; i < 60; ++i) peak = std::max(peak, std::fabs(x[i]));
    EXPECT_NEAR(peak, 32766.0f, 0.5f);
    // Inside the compressed region, samples up to 16383, half of full scale, must stay exactly as
    // they were. Louder ones may change and are bounded only by the peak check above.
    for (int i = 20; i < 60; ++i) {
        if (std::fabs(orig[i]) <= 16383.0f) {
            EXPECT_EQ(x[i], orig[i]) << i;
        }
    }
    for (int i = 100; i < N; ++i) EXPECT_EQ(x[i], orig[i]) << i;  // never above 32767
}

TEST(ZoomFilter, AngleTablesRunFromZoomedInToWide) {
    AudioZoomFilter f(makeSet({common_params1, zoom_params1, peq_param}), N, D);
    f.Init();
    const float *amp = f.ampValues(), *range = f.rangeValues();
    EXPECT_NEAR(amp[0], 9.42f, 1e-4f);
    EXPECT_NEAR(amp[44], 5.0f, 1e-4f);
    EXPECT_NEAR(amp[45], 5.0f, 1e-4f);
    EXPECT_NEAR(amp[89], 2.5f, 1e-4f);
    EXPECT_NEAR(range[0], 1.2f, 1e-4f);
    EXPECT_NEAR(range[89], 0.4f, 1e-4f);
    // Both tables may stay level but never rise as the angle grows; the small allowance absorbs
    // float rounding on level stretches.
    for (int i = 1; i < 90; ++i) {
        EXPECT_LE(amp[i], amp[i - 1] + 1e-5f) << i;
        EXPECT_LE(range[i], range[i - 1] + 1e-5f) << i;
    }
    // bin_high 48000 puts the high band beyond the 256 bins.
    EXPECT_EQ(f.highBand(), 512);

    struct Case {
        float angle;
        float amp, supp;
    };
    // The last two rows lie outside 0 to 89 and must take the nearest end entry, so -3 acts like 0
    // and 150 like 89, with no read outside the tables.
    const Case cases[] = {{0, 9.42f, 1.2f}, {89, 2.5f, 0.4f}, {-3, 9.42f, 1.2f}, {150, 2.5f, 0.4f}};
    for (const auto &c : cases) {
        f.Set(47, QvParams(static_cast<int>(c.angle)));
        EXPECT_NEAR(f.amplitude(), c.amp, 1e-4f) << c.angle;
        EXPECT_NEAR(f.suppression(), c.supp, 1e-4f) << c.angle;
    }
}

TEST(ZoomFilter, EqualiserModeFollowsTheZoom) {
    struct Case {
        int mode;
        int on_at_0, on_at_30;
    };
    const Case cases[] = {{0, 0, 0}, {1, 1, 1}, {2, 1, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        auto p = makeSet({common_params1, zoom_params1, peq_param});
        p->values[120] = QvParams(c.mode);
        AudioZoomFilter f(p, N, D);
        f.Init();
        // Both angles are set on one filter, so the switch has to be worked out again at each
        // change of angle. Mode 2 shows this: on at 0, off at 30.
        f.Set(47, QvParams(0));
        EXPECT_EQ(f.peqEnabled(), c.on_at_0);
        f.Set(47, QvParams(30));
        EXPECT_EQ(f.peqEnabled(), c.on_at_30);
    }
}

TEST(ZoomFilter, DefaultChainSetHasAFlatTableAndTheMidpointAmplitude) {
    // gun_params1 has no gradient and no amp_mid: the midpoint is (20 - 1) / 2.
    AudioZoomFilter f(makeSet({common_params1, gun_params1, peq_param}), N, D);
    f.Init();
    EXPECT_NEAR(f.ampValues()[0], 20.0f, 1e-4f);
    EXPECT_NEAR(f.ampValues()[44], 9.5f, 1e-4f);
    EXPECT_NEAR(f.ampValues()[89], 1.0f, 1e-4f);
    // This set lacks values that the zoom set supplies, so every entry is checked for NaN and
    // infinity; the three angles above could miss a bad one in between.
    for (int i = 0; i < 90; ++i) {
        ASSERT_TRUE(std::isfinite(f.ampValues()[i])) << i;
        ASSERT_TRUE(std::isfinite(f.rangeValues()[i])) << i;
    }
}

TEST(StereoFilter, WeightsAndSaturation) {
    struct Case {
        float la, ls, ra, rs;
        short l, r;
        short expect_l, expect_r;
    };
    const Case cases[] = {
        {1, 0, 1, 0, 1234, -4321, 1234, -4321},    // default weights pass unchanged
        {1, 0.5f, 1, 0.5f, 1000, 0, 1000, -500},   // each side loses half of the other
        {2, 0, 2, 0, 30000, 30000, 32767, 32767},  // 60000 saturates instead of wrapping
        {2, 0, 2, 0, -30000, -20000, -32767, -32767}, {1, 1, 1, 1, 32767, -32767, 32767, -32767},
    };
    // Each side is its own weight times its own sample minus the other weight times the opposite
    // sample, clamped to +-32767. In the second row the right side is 1 * 0 - 0.5 * 1000 = -500;
    // in the last the left side is 32767 + 32767 = 65534, held at 32767.
    for (const auto &c : cases) {
        auto p = std::make_shared<DefaultParam>();
        p->values[80] = QvParams(c.la);
        p->values[81] = QvParams(c.ls);
        p->values[82] = QvParams(c.ra);
        p->values[83] = QvParams(c.rs);
        AudioStereoFilter f(p);
        short l = c.l, r = c.r;
        f.ProcessOne(l, r);
        EXPECT_EQ(l, c.expect_l) << c.l << "," << c.r;
        EXPECT_EQ(r, c.expect_r) << c.l << "," << c.r;
    }
    // Weights follow later Set calls.
    AudioStereoFilter f(makeSet({stereo_params1}));
    // Only the left side's subtraction weight changes: 100 - 0.25 * 400 = 0, while the right
    // sample keeps its default weights and stays 400.
    f.Set(81, 0.25f);
    short l = 100, r = 400;
    f.ProcessOne(l, r);
    EXPECT_EQ(l, 0);
    EXPECT_EQ(r, 400);
}

// A chain member that writes fixed values, to see the chain's 16-bit conversion.
class FixedOutput : public AudioEffectFilter {
  public:
    explicit FixedOutput(std::vector<float> v) : values(std::move(v)) {}
    using AudioEffectFilter::Process;
    // The input is ignored and as many samples are written as there are values, so the list must
    // not be longer than the chain's block.
    void Process(float *a, float *b) override {
        for (size_t i = 0; i < values.size(); ++i) a[i] = b[i] = values[i];
    }
    void doSet(int id) override { seen.push_back(id); }
    std::vector<float> values;
    std::vector<int> seen;
};

TEST(FilterArray, SixteenBitProcessTruncatesAndClamps) {
    AudioFilterArray a(6);
    auto member = std::make_shared<FixedOutput>(
        std::vector<float>{40000.7f, -40000.0f, 100.9f, -100.9f, -32768.0f, std::nanf("")});
    a.Add(member);
    short x[6] = {}, y[6] = {};
    a.Process(x, y);
    // Clamping is symmetric, so even -32768 becomes -32767. Fractions are cut towards zero:
    // rounding would give 101 for 100.9, and rounding down would give -101 for -100.9. NaN must
    // become 0 before the conversion, since converting it to an integer is undefined in C++.
    const short expect[6] = {32767, -32767, 100, -100, -32767, 0};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(x[i], expect[i]) << i;
        EXPECT_EQ(y[i], expect[i]) << i;
    }
}

TEST(FilterArray, DoSetForwardsTheChainsValueToEveryMember) {
    AudioFilterArray a(4);
    auto m1 = std::make_shared<FixedOutput>(std::vector<float>{});
    auto m2 = std::make_shared<FixedOutput>(std::vector<float>{});
    a.Add(m1);
    a.Add(m2);
    a.Set(47, QvParams(33));
    for (auto *m : {m1.get(), m2.get()}) {
        ASSERT_EQ(m->seen, std::vector<int>{47});
        // Starting from 0 makes the check fail if Get leaves v alone. The members must hold the
        // value in their own parameter sets, not just be told the id.
        int v = 0;
        m->parameters()->Get(47, v);
        EXPECT_EQ(v, 33);
    }
}

TEST(Factory, BuildsTheChainOfEachMode) {
    AudioEffectFactory factory("/data/local/qvconfig2.txt", 0);
    struct Case {
        int mode;
        bool stereo;
        float shift;
        float amp;  // amplitude of the spectral member after construction
        bool zoom;
    };
    const Case cases[] = {
        {1, true, 0, 0, false},
        {4, false, -10, 14.0f, false},
        {5, false, 0, 9.42f, false},
        {6, false, 10, 9.78f, false},
        // The zoom filters start at angle 0 (no value for id 47 yet): their largest amplitude.
        {7, false, 0, 9.42f, true},
        {0, false, 0, 20.0f, true},
        {-1, false, 0, 20.0f, true},
        {2, false, 0, 20.0f, true},
        {8, false, 0, 20.0f, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        auto chain = factory.CreateAudioFilter("", c.mode);
        ASSERT_TRUE(chain);
        // The stereo mode returns the bare filter with no array around it, so the member checks
        // below do not apply to it.
        if (c.stereo) {
            EXPECT_NE(dynamic_cast<AudioStereoFilter *>(chain.get()), nullptr);
            continue;
        }
        auto *array = dynamic_cast<AudioFilterArray *>(chain.get());
        ASSERT_NE(array, nullptr);
        EXPECT_EQ(array->frames(), 256);
        ASSERT_EQ(array->membersList().size(), 2u);
        auto *delay = dynamic_cast<AudioDelayedFilter *>(array->membersList().front().get());
        // This cast also succeeds for a zoom filter, which is a kind of directional filter; the
        // later cast to the zoom type tells the two apart. The raw pointers are valid only while
        // chain is alive.
        auto *gun = dynamic_cast<AudioGunFilter *>(array->membersList().back().get());
        ASSERT_NE(delay, nullptr);
        ASSERT_NE(gun, nullptr);
        EXPECT_EQ(delay->getDelay(), c.shift);
        EXPECT_EQ(dynamic_cast<AudioZoomFilter *>(gun) != nullptr, c.zoom);
        EXPECT_NEAR(gun->amplitude(), c.amp, 1e-4f);
    }
    // An unknown steering side builds the left chain.
    auto left = factory.CreateSteerFilter("", 3);
    auto *array = dynamic_cast<AudioFilterArray *>(left.get());
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(dynamic_cast<AudioDelayedFilter *>(array->membersList().front().get())->getDelay(),
              -10.0f);
}

TEST(Factory, ZoomChainTakesTheAngleOnBothMembers) {
    AudioEffectFactory factory("", 0);
    auto chain = factory.CreateAudioFilter("", 7);
    chain->Set(47, QvParams(0));
    auto *array = dynamic_cast<AudioFilterArray *>(chain.get());
    ASSERT_NE(array, nullptr);
    for (const auto &m : array->membersList()) {
        // Zero is the angle being sent, so v starts at -1 to tell a stored 0 from a value that
        // never arrived.
        int v = -1;
        m->parameters()->Get(47, v);
        EXPECT_EQ(v, 0);
    }
    auto *zoom = dynamic_cast<AudioZoomFilter *>(array->membersList().back().get());
    EXPECT_NEAR(zoom->amplitude(), 9.42f, 1e-4f);
    auto *delay = dynamic_cast<AudioDelayedFilter *>(array->membersList().front().get());
    EXPECT_EQ(delay->getDelay(), 0.0f);
}

TEST(Factory, PrintOfASteeringChainLogsBothParameterSets) {
    AudioEffectFactory factory("", 0);
    auto chain = factory.CreateAudioFilter("", 6);
    // Capturing starts after the chain is built, so messages logged during construction cannot
    // disturb the line count or the fixed indices below.
    tavi::test::LogCapture cap;
    chain->print();
    const auto lines = cap.lines();
    ASSERT_EQ(lines.size(), 29u + 15u + 29u) << cap.dump();
    EXPECT_EQ(lines[0].text, "common : gain_adjust = 2");
    EXPECT_EQ(lines[1].text, "steer : right_shift = 10.000");
    EXPECT_EQ(lines[29].text, "common : reverse = 0");
}

}  // namespace
