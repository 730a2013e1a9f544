// The library's transform, smoothing and spectral chains held to the frozen reference copy of
// their earlier code (tests/audio/soundfocus/reference/), bit for bit: the vectorised loops and
// the allocation-free block path may change how the work is laid out, never a single output
// bit. Also checks that a block, once the chains are built, allocates nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <ffft/FFTReal.h>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "audio/soundfocus/audio_delayed_filter.h"
#include "audio/soundfocus/audio_effect_factory.h"
#include "audio/soundfocus/audio_gun_filter.h"
#include "audio/soundfocus/audio_zoom_filter.h"
#include "audio/soundfocus/qv_params.h"
#include "audio/soundfocus/qv_sample.h"
#include "audio/soundfocus/soundfocus.h"
#include "tests/audio/soundfocus/reference/audio_gun_filter.h"
#include "tests/audio/soundfocus/reference/audio_zoom_filter.h"
#include "tests/audio/soundfocus/reference/fft_real.h"
#include "tests/support/fault_injection.h"

namespace {

using qvutil::AEParams;

uint32_t bitsOf(float v) {
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Index of the first value whose bits differ, or -1.
// Two NaNs count as equal: which operand's NaN (and so which sign) a sum passes on depends on
// the order the compiler gives the operands, which optimised builds may swap.
long firstDifference(const float *a, const float *b, long n) {
    for (long i = 0; i < n; ++i) {
        if (std::isnan(a[i]) && std::isnan(b[i])) continue;
        if (bitsOf(a[i]) != bitsOf(b[i])) return i;
    }
    return -1;
}

// Signals for the transforms: noise at several scales, and the edges (silence, signed zeros,
// impulses, full-scale alternation, constants, the smallest and the largest floats).
std::vector<std::vector<float>> transformInputs(long n, unsigned seed) {
    std::mt19937 gen(seed);
    std::vector<std::vector<float>> out;
    for (float amp : {1.0f, 32767.0f, 1e-30f, 1e30f}) {
        std::uniform_real_distribution<float> d(-amp, amp);
        std::vector<float> x(n);
        for (auto &v : x) v = d(gen);
        out.push_back(x);
    }
    out.emplace_back(n, 0.0f);
    out.emplace_back(n, -0.0f);
    out.emplace_back(n, 32767.0f);
    out.emplace_back(n, std::numeric_limits<float>::denorm_min());
    std::vector<float> impulse(n, 0.0f);
    impulse[0] = 1.0f;
    out.push_back(impulse);
    std::vector<float> late(n, 0.0f);
    late[n - 1] = -32768.0f;
    out.push_back(late);
    std::vector<float> alternate(n);
    for (long i = 0; i < n; ++i) alternate[i] = (i % 2 == 0) ? 32767.0f : -32768.0f;
    out.push_back(alternate);
    std::vector<float> huge(n, std::numeric_limits<float>::max());
    out.push_back(huge);
    return out;
}

TEST(ReferenceEquality, TransformsMatchToTheBitForEveryLength) {
    for (long n = 1; n <= 4096; n *= 2) {
        ffft::FFTReal<float> ours(n);
        ffft_ref::FFTReal<float> ref(n);
        unsigned seed = static_cast<unsigned>(n);
        for (const auto &x : transformInputs(n, seed)) {
            std::vector<float> f1(n), f2(n), x1(n), x2(n);
            ours.do_fft(f1.data(), x.data());
            ref.do_fft(f2.data(), x.data());
            ASSERT_EQ(firstDifference(f1.data(), f2.data(), n), -1) << "forward, n = " << n;
            // The inverse of an arbitrary spectrum too, not only of one a forward made.
            ours.do_ifft(x.data(), x1.data());
            ref.do_ifft(x.data(), x2.data());
            ASSERT_EQ(firstDifference(x1.data(), x2.data(), n), -1) << "inverse, n = " << n;
            ours.rescale(x1.data());
            ref.rescale(x2.data());
            ASSERT_EQ(firstDifference(x1.data(), x2.data(), n), -1) << "rescale, n = " << n;
        }
    }
}

TEST(ReferenceEquality, SmoothingMatchesForEverySizeAndWidth) {
    std::mt19937 gen(11);
    std::uniform_real_distribution<float> d(0.0f, 1.0f);
    for (int size = 0; size <= 70; ++size) {
        std::vector<float> v(static_cast<size_t>(size));
        for (auto &x : v) x = d(gen) * (size % 3 == 0 ? 1e20f : 1.0f);
        for (int width = -1; width <= 80; ++width) {
            const std::vector<float> a = qvutil::AudioGunFilter::Smooth(v, width);
            const std::vector<float> b = qvref::AudioGunFilter::Smooth(v, width);
            ASSERT_EQ(a.size(), b.size());
            ASSERT_EQ(firstDifference(a.data(), b.data(), size), -1)
                << "size " << size << ", width " << width;
        }
    }
}

// The chain of a mode built twice from the same tables, once from the library's classes and once
// from the reference's: the same delay stage in front of the two spectral filters.
struct ChainPair {
    std::shared_ptr<qvutil::AudioEffectFilter> ours, ref;
};

ChainPair makeChains(const AEParams *main_table, const AEParams *eq_table,
                     const AEParams *delay_table, bool zoom) {
    auto build = [&](bool reference) {
        auto p = std::make_shared<qvutil::DefaultParam>(common_params1);
        p->put_params(main_table);
        if (eq_table != nullptr) p->put_params(eq_table);
        p->set_params("");
        int N = 0, D = 0;
        p->Get(6, N);
        p->Get(7, D);
        std::shared_ptr<qvutil::AudioEffectFilter> spectral;
        if (reference) {
            spectral = zoom ? std::shared_ptr<qvutil::AudioEffectFilter>(
                                  std::make_shared<qvref::AudioZoomFilter>(p, N, D))
                            : std::make_shared<qvref::AudioGunFilter>(p, N, D);
        } else {
            spectral = zoom ? std::shared_ptr<qvutil::AudioEffectFilter>(
                                  std::make_shared<qvutil::AudioZoomFilter>(p, N, D))
                            : std::make_shared<qvutil::AudioGunFilter>(p, N, D);
        }
        auto q = std::make_shared<qvutil::DefaultParam>(delay_table);
        q->set_params("");
        auto chain = std::make_shared<qvutil::AudioFilterArray>(N);
        chain->Add(std::make_shared<qvutil::AudioDelayedFilter>(q, N));
        chain->Add(spectral);
        chain->Init();
        return std::shared_ptr<qvutil::AudioEffectFilter>(chain);
    };
    return {build(false), build(true)};
}

struct ModeCase {
    const char *name;
    const AEParams *main_table;
    const AEParams *eq_table;
    const AEParams *delay_table;
    bool zoom;
};

const ModeCase kModes[] = {
    {"gun (mode 0)", gun_params1, peq_param, center_steer_params1, true},
    {"left steering (mode 4)", left_steer_params1, nullptr, left_steer_params1, false},
    {"centre steering (mode 5)", center_steer_params1, nullptr, center_steer_params1, false},
    {"right steering (mode 6)", right_steer_params1, nullptr, right_steer_params1, false},
    {"zoom (mode 7)", zoom_params1, peq_param, zoom_params1, true},
};

// Parameter changes that reach the branches the default tables leave alone: the limiter, the
// soft clipper, the post amplifier's tanh, a high band that starts inside the block, smoothing
// widths of none, one and more than a block, no time smoothing of the side power.
struct Tweak {
    int id;
    float value;
};
const std::vector<std::vector<Tweak>> kTweaks = {
    {},
    {{12, 1.0f}, {13, 0.5f}},
    {{15, 2.0f}},
    {{15, 0.0f}, {27, 2.0f}},
    {{25, 3000.0f}, {26, 0.5f}},
    {{22, 0.0f}, {23, 1.0f}, {44, 0.0f}, {45, 1.0f}},
    {{22, 400.0f}, {23, 7.0f}, {44, 400.0f}, {45, 7.0f}},
    {{28, 0.0f}, {20, 40.0f}},
};

// Blocks of 256 frames: noise at a low and a clipping level, silence, full-scale square waves,
// a lone impulse and a channel difference only.
std::vector<std::vector<short>> blocks(unsigned seed) {
    std::mt19937 gen(seed);
    std::vector<std::vector<short>> out;
    for (int amp : {300, 3000, 32767}) {
        std::uniform_int_distribution<int> d(-amp, amp);
        for (int r = 0; r < 4; ++r) {
            std::vector<short> b(512);
            for (auto &s : b) s = static_cast<short>(d(gen));
            out.push_back(b);
        }
    }
    out.emplace_back(512, 0);
    std::vector<short> square(512);
    for (int i = 0; i < 512; ++i) square[i] = (i / 16) % 2 == 0 ? 32767 : -32768;
    out.push_back(square);
    std::vector<short> impulse(512, 0);
    impulse[7] = -32768;
    out.push_back(impulse);
    std::vector<short> side(512);
    for (int i = 0; i < 256; ++i) {
        side[i] = static_cast<short>(i * 97 % 20000 - 10000);
        side[256 + i] = static_cast<short>(-side[i]);
    }
    out.push_back(side);
    return out;
}

TEST(ReferenceEquality, EverySpectralModeGivesTheSameSamples) {
    for (const ModeCase &mode : kModes) {
        for (size_t t = 0; t < kTweaks.size(); ++t) {
            ChainPair chains =
                makeChains(mode.main_table, mode.eq_table, mode.delay_table, mode.zoom);
            for (const Tweak &tw : kTweaks[t]) {
                chains.ours->Set(tw.id, tw.value);
                chains.ref->Set(tw.id, tw.value);
            }
            int block_index = 0;
            // Twice through the blocks, so that the filters' state carries across every kind.
            for (int pass = 0; pass < 2; ++pass) {
                for (const auto &b : blocks(static_cast<unsigned>(t))) {
                    if (mode.zoom) {
                        const float angle = static_cast<float>((block_index * 37) % 95 - 2);
                        chains.ours->Set(47, qvutil::QvParams(angle));
                        chains.ref->Set(47, qvutil::QvParams(angle));
                    }
                    std::vector<short> a = b, r = b;
                    chains.ours->Process(a.data(), a.data() + 256);
                    chains.ref->Process(r.data(), r.data() + 256);
                    ASSERT_EQ(a, r) << mode.name << ", tweak " << t << ", block " << block_index;
                    ++block_index;
                }
            }
        }
    }
}

// Float blocks straight into the spectral filters, beyond the 16-bit range and with non-finite
// values, where the clip protection and the quotients meet infinities and NaNs.
TEST(ReferenceEquality, SpectralFiltersAgreeOnFloatEdgeInput) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const ModeCase &mode : kModes) {
        ChainPair chains = makeChains(mode.main_table, mode.eq_table, mode.delay_table, mode.zoom);
        std::mt19937 gen(5);
        std::uniform_real_distribution<float> d(-1e6f, 1e6f);
        for (int k = 0; k < 12; ++k) {
            std::vector<float> b(512);
            for (auto &v : b) v = d(gen);
            if (k == 6) b[3] = inf;
            if (k == 8) b[300] = nan;
            if (k == 10) b.assign(512, -inf);
            std::vector<float> a = b, r = b;
            chains.ours->Process(a.data(), a.data() + 256);
            chains.ref->Process(r.data(), r.data() + 256);
            for (int i = 0; i < 512; ++i) {
                const bool both_nan = std::isnan(a[i]) && std::isnan(r[i]);
                ASSERT_TRUE(both_nan || bitsOf(a[i]) == bitsOf(r[i]))
                    << mode.name << ", block " << k << ", sample " << i;
            }
        }
    }
}

// The block conversion to 16-bit samples against the one-value conversion, on the values where
// truncation, clamping and NaN handling could part: every half step around zero and both bounds,
// the bounds' neighbours in float, infinities, NaNs of both signs and random values.
TEST(ReferenceEquality, BlockSampleConversionMatchesTheOneValueForm) {
    std::vector<float> in;
    for (float v = -8.0f; v <= 8.0f; v += 0.25f) in.push_back(v);
    for (float bound : {32767.0f, 32768.0f, 32766.0f}) {
        for (float sign : {1.0f, -1.0f}) {
            const float b = sign * bound;
            in.insert(in.end(), {b, std::nextafter(b, 0.0f), std::nextafter(b, 2 * b), b + 0.5f,
                                 b - 0.5f, b + 0.99f, b - 0.99f});
        }
    }
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    in.insert(in.end(), {inf, -inf, nan, -nan, 0.0f, -0.0f, 1e-45f, -1e-45f, 3e9f, -3e9f,
                         std::numeric_limits<float>::max(), std::numeric_limits<float>::lowest()});
    std::mt19937 gen(7);
    std::uniform_real_distribution<float> d(-70000.0f, 70000.0f);
    for (int i = 0; i < 1000; ++i) in.push_back(d(gen));
    // Odd lengths and offsets, so that vector bodies and their scalar ends both see every value.
    for (int offset = 0; offset < 5; ++offset) {
        const int n = static_cast<int>(in.size()) - offset;
        std::vector<int16_t> out(static_cast<size_t>(n) + 1, 12345);
        qvutil::toSamplesSymmetric(in.data() + offset, out.data(), n);
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(out[static_cast<size_t>(i)], qvutil::toSampleSymmetric(in[offset + i]))
                << "value " << in[offset + i];
        EXPECT_EQ(out.back(), 12345) << "wrote past the block";
    }
}

TEST(ReferenceEquality, TheReferenceIsNotTheLibrary) {
    // Guards the comparisons above against comparing a class with itself.
    ChainPair chains = makeChains(zoom_params1, peq_param, zoom_params1, true);
    const auto *ours = dynamic_cast<const qvutil::AudioFilterArray *>(chains.ours.get());
    const auto *ref = dynamic_cast<const qvutil::AudioFilterArray *>(chains.ref.get());
    ASSERT_NE(ours, nullptr);
    ASSERT_NE(ref, nullptr);
    EXPECT_NE(dynamic_cast<qvutil::AudioZoomFilter *>(ours->membersList().back().get()), nullptr);
    EXPECT_NE(dynamic_cast<qvref::AudioZoomFilter *>(ref->membersList().back().get()), nullptr);
}

TEST(BlockPath, ABuiltChainAllocatesNothingPerBlock) {
    qvutil::AudioEffectFactory factory("", 0);
    for (int mode : {0, 4, 5, 6, 7}) {
        auto chain = factory.CreateAudioFilter("", mode);
        std::vector<short> b(512);
        std::mt19937 gen(3);
        std::uniform_int_distribution<int> d(-32768, 32767);
        for (auto &s : b) s = static_cast<short>(d(gen));
        // Warm: the first change of the angle enters it in the sets that lack it.
        if (mode == 7) chain->Set(47, qvutil::QvParams(1.0f));
        chain->Process(b.data(), b.data() + 256);
        tavi::test::allocFaults().failFrom(1L << 40);  // counts, refuses nothing
        for (int k = 0; k < 8; ++k) {
            if (mode == 7) chain->Set(47, qvutil::QvParams(static_cast<float>(k * 11)));
            chain->Process(b.data(), b.data() + 256);
        }
        const long seen = tavi::test::allocFaults().seen();
        tavi::test::allocFaults().disarm();
        EXPECT_EQ(seen, 0) << "mode " << mode;
    }
}

TEST(BlockPath, TheDriverAllocatesNothingPerCallInTheSpectralModes) {
    std::vector<short> buf(2 * 480);
    for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<short>((i * 7919) % 6000 - 3000);
    ASSERT_EQ(quorvale_init(), 0);
    ASSERT_EQ(quorvale_process(buf.data(), 480, 5), 0);  // builds
    for (int mode : {5, 7}) {
        ASSERT_EQ(quorvale_process(buf.data(), 480, mode), 0);
        tavi::test::allocFaults().failFrom(1L << 40);
        for (int k = 0; k < 6; ++k) ASSERT_EQ(quorvale_process(buf.data(), 480, mode), 0);
        const long seen = tavi::test::allocFaults().seen();
        tavi::test::allocFaults().disarm();
        EXPECT_EQ(seen, 0) << "mode " << mode;
    }
}

}  // namespace
