// End to end through the shipped library: a stereo 48 kHz recording made with sox (a tone panned
// to the left, speech-like noise in the centre) is processed in 10 ms calls through every mode,
// and the output is measured: per-channel energy, delay, tone-to-noise ratio and range.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "audio/soundfocus/soundfocus.h"
#include "tests/audio/soundfocus/signal_util.h"

namespace {

struct Wav {
    int channels = 0;
    int rate = 0;
    int bits = 0;
    std::vector<short> samples;  // interleaved
};

uint32_t le32(const unsigned char *p) {
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(const unsigned char *p) { return uint16_t(p[0] | p[1] << 8); }

// Reads a PCM WAV file (RIFF chunks "fmt " and "data").
bool readWav(const std::string &path, Wav &wav) {
    std::ifstream f(path, std::ios::binary);
    std::vector<unsigned char> d((std::istreambuf_iterator<char>(f)), {});
    if (d.size() < 12 || std::memcmp(d.data(), "RIFF", 4) != 0 ||
        std::memcmp(d.data() + 8, "WAVE", 4) != 0) {
        return false;
    }
    for (size_t pos = 12; pos + 8 <= d.size();) {
        const uint32_t size = le32(&d[pos + 4]);
        const unsigned char *body = &d[pos + 8];
        if (pos + 8 + size > d.size()) return false;
        if (std::memcmp(&d[pos], "fmt ", 4) == 0 && size >= 16) {
            wav.channels = le16(body + 2);
            wav.rate = static_cast<int>(le32(body + 4));
            wav.bits = le16(body + 14);
        } else if (std::memcmp(&d[pos], "data", 4) == 0) {
            wav.samples.resize(size / 2);
            for (size_t i = 0; i < wav.samples.size(); ++i) {
                wav.samples[i] = static_cast<short>(le16(body + 2 * i));
            }
        }
        pos += 8 + size + (size & 1);
    }
    return wav.channels > 0 && !wav.samples.empty();
}

int run(const std::string &cmd) { return std::system((cmd + " 2>sox.err").c_str()); }

class WavEndToEnd : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        // 4 s: a 1 kHz tone in the left channel only; band-limited pink noise, modulated at the
        // syllable rate of speech, equal in both channels.
        ASSERT_EQ(run("sox -R -D -n -r 48000 -b 16 -c 1 tone.wav synth 4 sine 1000 vol 0.1"), 0);
        ASSERT_EQ(run("sox -R -D -n -r 48000 -b 16 -c 1 noise.wav synth 4 pinknoise sinc 300-3400 "
                      "tremolo 4 90 gain -n -20"),
                  0);
        ASSERT_EQ(run("sox -R -D -M tone.wav noise.wav mix.wav remix 1v1,2v1 2v1"), 0);
        ASSERT_EQ(
            run("sox -R -D -n -r 48000 -b 16 -c 2 loud.wav synth 2 sine 300 sine 300 vol 0.9"), 0);
        // 2 s of the noise from the front (both channels), then 2 s from the side (left only).
        ASSERT_EQ(run("sox -R -D noise.wav front.wav trim 0 2 remix 1 1"), 0);
        ASSERT_EQ(run("sox -R -D noise.wav side.wav trim 2 2 remix 1 0"), 0);
        ASSERT_EQ(run("sox -R -D front.wav side.wav turn.wav"), 0);
        ASSERT_TRUE(readWav("turn.wav", turn()));
        ASSERT_TRUE(readWav("mix.wav", input()));
        ASSERT_TRUE(readWav("loud.wav", loud()));
    }
    static Wav &input() {
        static Wav w;
        return w;
    }
    static Wav &turn() {
        static Wav w;
        return w;
    }
    static Wav &loud() {
        static Wav w;
        return w;
    }

    // Processes the recording in calls of 480 frames after a fresh build.
    static std::vector<short> process(const std::vector<short> &in, int mode, int position = 0,
                                      int angle = 0) {
        EXPECT_EQ(quorvale_init(), 0);
        EXPECT_EQ(quorvale_process(nullptr, 0, mode), 0);
        if (position) {
            EXPECT_EQ(setSteeringRegion(position), 0);
        }
        EXPECT_EQ(quorvale_setangle(angle), 0);
        std::vector<short> out(in);
        const int frames = static_cast<int>(in.size() / 2);
        for (int start = 0; start < frames; start += 480) {
            const int n = std::min(480, frames - start);
            EXPECT_EQ(quorvale_process(out.data() + 2 * start, n, mode), 0);
        }
        return out;
    }

    static std::vector<float> channel(const std::vector<short> &s, int c) {
        std::vector<float> v(s.size() / 2);
        for (size_t i = 0; i < v.size(); ++i) v[i] = s[2 * i + c];
        return v;
    }
    static std::vector<float> mid(const std::vector<short> &s) {
        std::vector<float> v(s.size() / 2);
        for (size_t i = 0; i < v.size(); ++i) v[i] = 0.5f * (s[2 * i] + s[2 * i + 1]);
        return v;
    }
    // Tone amplitude over noise level (dB) of x over [from, to).
    static double toneToNoiseDb(const std::vector<float> &x, size_t from, size_t to) {
        const double tone = tavi::test::soundfocus::toneAmplitude(x, 1000.0, from, to);
        const double total = tavi::test::soundfocus::rms(x, from, to);
        const double noise = std::sqrt(std::max(total * total - tone * tone / 2, 1e-9));
        return 20 * std::log10(tone / std::sqrt(2.0) / noise);
    }
};

TEST_F(WavEndToEnd, RecordingIsWhatWasAskedFor) {
    const Wav &w = input();
    EXPECT_EQ(w.channels, 2);
    EXPECT_EQ(w.rate, 48000);
    EXPECT_EQ(w.bits, 16);
    EXPECT_EQ(w.samples.size(), 2u * 4 * 48000);
    const auto l = channel(w.samples, 0), r = channel(w.samples, 1);
    EXPECT_NEAR(tavi::test::soundfocus::toneAmplitude(l, 1000.0, 0, l.size()), 3277, 30);
    EXPECT_LT(tavi::test::soundfocus::toneAmplitude(r, 1000.0, 0, r.size()), 30);
}

TEST_F(WavEndToEnd, GainOnlyModeIsTransparent) {
    EXPECT_EQ(process(input().samples, 0), input().samples);
}

TEST_F(WavEndToEnd, StereoModeDelaysBy256Frames) {
    const auto &in = input().samples;
    const auto out = process(in, 1);
    for (size_t i = 0; i < out.size(); ++i) {
        ASSERT_EQ(out[i], i < 512 ? 0 : in[i - 512]) << i;
    }
}

TEST_F(WavEndToEnd, DirectionalModesGiveAMonoResultOneBlockLater) {
    const auto &in = input().samples;
    const auto in_mid = mid(in);
    const size_t frames = in_mid.size(), from = 48000, to = frames - 1024;
    const double in_ratio = toneToNoiseDb(in_mid, from - 512, to - 512);
    struct Case {
        int mode, position, angle;
        int min_lag, max_lag;       // the steering shift of 10 samples moves the best match
        double min_gain, max_gain;  // output rms over input mid rms
        bool front;                 // a front-facing chain: the side tone is lowered
    };
    const Case cases[] = {
        {4, 1, 0, 512, 522, 0.2, 14.0, false}, {5, 0, 0, 512, 512, 3.0, 9.42, true},
        {6, 0, 0, 512, 522, 0.2, 9.78, false}, {7, 0, 0, 512, 512, 3.0, 9.42, true},
        {7, 0, 89, 512, 512, 1.0, 2.5, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " angle " << c.angle);
        const auto out = process(in, c.mode, c.position, c.angle);
        const auto l = channel(out, 0), r = channel(out, 1);
        ASSERT_EQ(l, r);  // both channels carry the mono result
        for (short s : out) ASSERT_GT(s, -32768);
        for (size_t i = 0; i < 256; ++i) ASSERT_EQ(l[i], 0.0f) << i;  // the queue's silence
        const int lag = tavi::test::soundfocus::bestLag(in_mid, l, 700, from, to);
        EXPECT_GE(lag, c.min_lag);
        EXPECT_LE(lag, c.max_lag);
        const double gain = tavi::test::soundfocus::rms(l, from, to) /
                            tavi::test::soundfocus::rms(in_mid, from - 512, to - 512);
        EXPECT_GT(gain, c.min_gain);
        EXPECT_LT(gain, c.max_gain);
        const double out_ratio = toneToNoiseDb(l, from, to);
        // The gains are smoothed over about 3 kHz, so a narrow tone is lowered only a little.
        if (c.front) {
            EXPECT_LT(out_ratio, in_ratio - 0.3) << in_ratio << " -> " << out_ratio;
        }
        std::printf("mode %d angle %d: lag %d, gain %.2f, tone/noise %.1f dB -> %.1f dB\n", c.mode,
                    c.angle, lag, gain, in_ratio, out_ratio);
    }
}

TEST_F(WavEndToEnd, SoundTurningToTheSideIsLowered) {
    // The same noise first from the front, then from the side: the front-facing chains pass the
    // first half at their amplitude and lower the second far below it; the stereo mode keeps the
    // energy of each channel.
    const auto &in = turn().samples;
    const auto in_mid = mid(in);
    const size_t half = 96000, settle = 9600;
    const auto level = [&](const std::vector<float> &out, size_t start) {
        return tavi::test::soundfocus::rms(out, start + settle, start + half - 1024) /
               tavi::test::soundfocus::rms(in_mid, start + settle - 512, start + half - 1536);
    };
    for (auto [mode, angle] : {std::pair{5, 0}, std::pair{7, 0}, std::pair{7, 60}}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode << " angle " << angle);
        const auto out = channel(process(in, mode, 0, angle), 0);
        const double front = level(out, 0), side = level(out, half);
        EXPECT_GT(front, 2.0);
        EXPECT_LT(side, 0.2 * front) << side << " vs " << front;
        std::printf("mode %d angle %d: front %.2f side %.2f\n", mode, angle, front, side);
    }
    const auto stereo = process(in, 1);
    for (int c = 0; c < 2; ++c) {
        const auto x = channel(in, c), y = channel(stereo, c);
        for (size_t start : {size_t(0), half}) {
            EXPECT_NEAR(tavi::test::soundfocus::rms(y, start + settle + 256, start + half),
                        tavi::test::soundfocus::rms(x, start + settle, start + half - 256), 1e-6)
                << "channel " << c;
        }
    }
    EXPECT_LT(tavi::test::soundfocus::rms(channel(stereo, 1), half + 1024, 2 * half),
              1.0);  // right stays silent
}

TEST_F(WavEndToEnd, LoudInputStaysInRange) {
    // A 0.9 full-scale centre tone amplified by up to 14 times: the clipping stage and the
    // 16-bit conversion keep every sample within +-32767.
    const auto &in = loud().samples;
    for (int mode : {1, 4, 5, 6, 7}) {
        SCOPED_TRACE(mode);
        const auto out = process(in, mode, mode == 4 ? 2 : 0, 0);
        double peak = 0;
        for (short s : out) {
            ASSERT_GE(s, -32767);
            peak = std::max(peak, std::fabs(double(s)));
        }
        EXPECT_GT(peak, 20000);
    }
}

}  // namespace
