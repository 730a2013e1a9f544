// Directional gain filter.
#include "audio/soundfocus/audio_gun_filter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "audio/soundfocus/qv_sample.h"

namespace qvutil {

AudioGunFilter::AudioGunFilter(std::shared_ptr<AudioEffectParam> p, int N, int D)
    : AudioEffectFilter(std::move(p)),
      frame_length(N),
      fft_length(2 * N),
      low_bins(D),
      limit_bins(2 * D) {
    construct();
}

AudioGunFilter::AudioGunFilter(int N, int D)
    : frame_length(N), fft_length(2 * N), low_bins(D), limit_bins(2 * D) {
    construct();
}

void AudioGunFilter::construct() {
    if (frame_length <= 0) throw std::invalid_argument("frame length must be positive");
    const size_t N = static_cast<size_t>(frame_length);
    fft_out = std::make_shared<OverlapFft>(frame_length);
    equalizer = std::make_shared<GainEqualizer>(frame_length, low_bins, low_bins);
    deemphasis.assign(N, 0.0f);
    sum_power.assign(N, 0.0f);
    diff_power.assign(N, 0.0f);
    gains.assign(N, 0.0f);
    diff_power_smoothed.assign(N, 0.0f);
    sum_spectrum.assign(2 * N, 0.0f);
    diff_spectrum.assign(2 * N, 0.0f);
    work_a.assign(N, 0.0f);
    work_b.assign(N, 0.0f);
    mid.assign(2 * N, 0.0f);
    coeffs.assign(N, 0.0f);
    high_weights.assign(N, 0.0f);
    smoothed_high.assign(N, 0.0f);
    block_gains.assign(N, 0.0f);
    magnitudes.assign(N, 0.0f);
    doInit();
    // Virtual calls made here reach this class's doSet, also while a subclass is being built.
    for (int id : {20, 21, 22, 23, 24, 27, 28}) doSet(id);
}

AudioGunFilter::~AudioGunFilter() = default;

void AudioGunFilter::doInit() {
    const size_t N = static_cast<size_t>(frame_length);
    fft_sum = std::make_shared<OverlapFft>(frame_length);
    fft_diff = std::make_shared<OverlapFft>(frame_length);
    sum_buffer.assign(2 * N, 0.0f);
    diff_buffer.assign(2 * N, 0.0f);
    input0.assign(2 * N, 0.0f);
    input1.assign(2 * N, 0.0f);
    oversub_high = 1.0f;
    high_supp = 0.0f;
    peq_on = 1;
    high_band_start = fft_length / 32;
    if (!peq_state) {
        PeqState *state = nullptr;
        if (Peq_Create(&state) == kPeqOk) {
            peq_state.reset(state);
            Peq_Init(peq_state.get(), param.get());
        }
    }
    clipper = std::make_shared<SoftClipper>(frame_length, 1.01f);

    // Overlapping analysis bands of width fft_length / 48, one every half width.
    bands.clear();
    const int w = fft_length / 48;
    const int step = std::max(w / 2, 1);
    for (int s = 0; s < frame_length - w; s += step) bands.emplace_back(s, s + w);
    band_means.assign(bands.size(), 0.0f);
    smoothed_bands.assign(bands.size(), 0.0f);

    // The bands covering each bin (start <= k <= end), in band order, and the runs of bins that
    // share one such list: a block works out each run's correction ratio once.
    band_runs.clear();
    run_bands.clear();
    std::vector<int> cover, previous;
    size_t first_band = 0;
    for (int k = 0; k < frame_length; ++k) {
        // Bands are sorted by start; skip those that end before k.
        while (first_band < bands.size() && bands[first_band].second < k) ++first_band;
        cover.clear();
        for (size_t i = first_band; i < bands.size() && bands[i].first <= k; ++i)
            if (k <= bands[i].second) cover.push_back(static_cast<int>(i));
        if (k > 0 && cover == previous) {
            band_runs.back().end = k + 1;
            continue;
        }
        band_runs.push_back(
            {k, k + 1, static_cast<int>(run_bands.size()), static_cast<int>(cover.size())});
        run_bands.insert(run_bands.end(), cover.begin(), cover.end());
        previous = cover;
    }
}

void AudioGunFilter::doSet(int id) {
    switch (id) {
        case 20:
            amp = GetFloat(20);
            break;
        case 21:
            supp = GetFloat(21);
            break;
        case 22:
            smooth = GetInt(22);
            break;
        case 23:
            smooth_high = GetInt(23);
            break;
        case 24:
            oversub_high = static_cast<float>(GetInt(24));
            break;
        case 25:
            high_band_start =
                static_cast<int>(static_cast<long long>(fft_length) * GetInt(25) / 48000);
            break;
        case 26:
            high_supp = GetFloat(26);
            break;
        case 27:
            post_amp = GetFloat(27);
            break;
        case 28:
            power_smooth = GetFloat(28);
            break;
        default:
            break;
    }
}

void AudioGunFilter::Init() {
    equalizer->set_mode(false);
    CreateDeemphasisTable(GetFloat(3));
    doSetup();
}

void AudioGunFilter::Process(short *a, short *b) {
    const int N = frame_length;
    for (int i = 0; i < N; ++i) {
        work_a[i] = static_cast<float>(a[i]);
        work_b[i] = static_cast<float>(b[i]);
    }
    Process(work_a.data(), work_b.data());
    toSamplesSymmetric(work_a.data(), a, N);
    toSamplesSymmetric(work_b.data(), b, N);
}

std::vector<float> AudioGunFilter::SetOuputSource(float *a, float *b) {
    std::vector<float> src(2 * static_cast<size_t>(frame_length), 0.0f);
    setOutputSource(a, b, src.data());
    return src;
}

void AudioGunFilter::setOutputSource(const float *a, const float *b, float *src) {
    const int N = frame_length;
    std::copy_n(a, N, input0.begin());
    std::copy_n(b, N, input1.begin());
    for (int k = 0; k < N; ++k) src[k] = (a[k] + b[k]) * 0.5f;
    std::fill_n(src + N, N, 0.0f);
}

void AudioGunFilter::SumAndDiff(const float *const in[2], float *const out[2], int n) {
    for (int k = 0; k < n; ++k) {
        out[0][k] = (in[0][k] + in[1][k]) * 0.5f;
        out[1][k] = in[1][k] - in[0][k];
    }
}

float AudioGunFilter::TimeSmooth(float previous, float current, float factor, float floor) {
    const float v = (1.0f - factor) * current + factor * previous;
    return v < floor ? floor : v;
}

std::vector<float> AudioGunFilter::Smooth(const std::vector<float> &v, int width) {
    std::vector<float> out(v.size(), 0.0f);
    smoothInto(v.data(), static_cast<int>(v.size()), width, out.data());
    return out;
}

void AudioGunFilter::smoothInto(const float *__restrict v, int size, int width,
                                float *__restrict out) {
    if (width < 1) {
        std::copy_n(v, size, out);
        return;
    }
    width = std::min(width, size);
    const int h = (width - 1) / 2;
    // Each output is the left-to-right float sum of its window, divided by the window's size.
    const int first = h, last = size - 1 - h;  // the outputs whose window fits
    // The windows cut by the start all begin at 0, so their sums are the running sum's values.
    float running = 0.0f;
    for (int j = 0; j < h; ++j) running += v[j];
    for (int i = 0; i < first; ++i) {
        running += v[i + h];
        out[i] = running / static_cast<float>(i + h + 1);
    }
    // Windows that fit whole are summed a term at a time for all of them at once: every output
    // still adds its terms in the same order, but the loop over the outputs carries nothing, so
    // it runs as vector additions.
    if (first <= last) {
        const int n = last - first + 1;
        float *__restrict acc = out + first;
        const float count = static_cast<float>(2 * h + 1);
        int i0 = 0;
#if defined(__GNUC__)
        // Sixteen outputs at a time keep their sums in four vector registers across all their
        // terms (the compiler would otherwise reload and store every sum for every term). Each
        // lane adds exactly the terms of the plain loop below, in the same order.
        using Lanes = float __attribute__((vector_size(16)));
        for (; i0 + 16 <= n; i0 += 16) {
            Lanes s0 = {}, s1 = {}, s2 = {}, s3 = {};
            for (int t = 0; t <= 2 * h; ++t) {
                Lanes x0, x1, x2, x3;
                const float *term = v + t + i0;
                std::memcpy(&x0, term, sizeof x0);
                std::memcpy(&x1, term + 4, sizeof x1);
                std::memcpy(&x2, term + 8, sizeof x2);
                std::memcpy(&x3, term + 12, sizeof x3);
                s0 += x0;
                s1 += x1;
                s2 += x2;
                s3 += x3;
            }
            s0 /= count;
            s1 /= count;
            s2 /= count;
            s3 /= count;
            std::memcpy(acc + i0, &s0, sizeof s0);
            std::memcpy(acc + i0 + 4, &s1, sizeof s1);
            std::memcpy(acc + i0 + 8, &s2, sizeof s2);
            std::memcpy(acc + i0 + 12, &s3, sizeof s3);
        }
#endif
        const int rest = n - i0;
        float *__restrict left = acc + i0;
        for (int i = 0; i < rest; ++i) left[i] = 0.0f;
        for (int t = 0; t <= 2 * h; ++t) {
            const float *__restrict term = v + t + i0;
            for (int i = 0; i < rest; ++i) left[i] += term[i];
        }
        for (int i = 0; i < rest; ++i) left[i] /= count;
    }
    // The windows cut by the end run from i - h to the last value: summed as above, a term at a
    // time, each output leaving the loop once its window is used up.
    const int tail = std::max(last + 1, first);
    if (tail < size) {
        float *__restrict acc = out + tail;
        const int n = size - tail;
        for (int i = 0; i < n; ++i) acc[i] = 0.0f;
        const float *__restrict from = v + tail - h;  // the first term of output tail
        for (int t = 0; t < size - (tail - h); ++t) {
            // Output tail + i still has a term t while tail + i - h + t <= size - 1.
            const int live = std::min(n, size - 1 + h - t - tail + 1);
            for (int i = 0; i < live; ++i) acc[i] += from[i + t];
        }
        for (int i = 0; i < n; ++i) acc[i] /= static_cast<float>(size - (tail + i) + h);
    }
}

void AudioGunFilter::Process(float *a, float *b) {
    const int N = frame_length;
    float *src = mid.data();
    setOutputSource(a, b, src);

    // Level equalisation of the two channels, in the order the tables ask for.
    const int order = truncToInt(GetFloat(0));
    if (order == 1) {
        equalizer->Process(input0.data(), input1.data());
    } else if (order == 2) {
        equalizer->Process(input1.data(), input0.data());
    }

    float *c = coeffs.data();
    calculateFilterCoeffs(c);

    // Band means, smoothed across bands, give each bin a correction ratio.
    const size_t nb = bands.size();
    for (size_t i = 0; i < nb; ++i) {
        const auto [s, e] = bands[i];
        float sum = 0.0f;
        for (int k = s; k < e; ++k) sum += c[k];
        band_means[i] = e > s ? sum / static_cast<float>(e - s) : 0.0f;
    }
    const float *sm = smoothed_bands.data();
    smoothInto(band_means.data(), static_cast<int>(nb), 5, smoothed_bands.data());
    // Each bin's ratio of the smoothed to the plain mean of the bands covering it, summed in band
    // order; the bins of one run share their bands and so their ratio.
    for (const BandRun &run : band_runs) {
        float sum_m = 0.0f, sum_s = 0.0f;
        const int *covering = run_bands.data() + run.first;
        for (int j = 0; j < run.count; ++j) {
            sum_m += band_means[static_cast<size_t>(covering[j])];
            sum_s += sm[covering[j]];
        }
        const int count = run.count;
        const float mean_m = count > 0 ? sum_m / static_cast<float>(count) : 0.0f;
        const float mean_s = count > 0 ? sum_s / static_cast<float>(count) : 0.0f;
        const float ratio = mean_m == 0.0f ? 0.0f : mean_s / mean_m;
        for (int k = run.begin; k < run.end; ++k) c[k] *= ratio;
    }

    extendCoeffs(c);

    const int D = std::clamp(low_bins, 0, N);
    // The low bins take the gains smoothed with `smooth`, the others those smoothed with
    // `smooth_high`; both smoothings run over all bins, so that the windows near D are the same.
    float *g = block_gains.data();
    smoothInto(gains.data(), N, smooth, g);
    smoothInto(gains.data(), N, smooth_high, smoothed_high.data());
    std::copy(smoothed_high.begin() + D, smoothed_high.end(), g + D);

    ApplyGain(src, g);

    for (int k = 0; k < N; ++k) src[k] *= amp;
    if (post_amp > 0.0f) {
        for (int k = 0; k < N; ++k) src[k] = std::tanh(post_amp * src[k] / 32767.0f) * 32767.0f;
    }
    if (peq_state && peq_on != 0) peqProcessBlock(peq_state.get(), src, N);

    switch (GetInt(15)) {
        case 1:
            ProtectClip(src);
            break;
        case 2:
            clipper->Process(src);
            break;
        default:
            break;
    }
    for (int k = 0; k < N; ++k) a[k] = b[k] = src[k];
}

std::vector<float> AudioGunFilter::CalculateFilterCoeffs() {
    std::vector<float> c(static_cast<size_t>(frame_length));
    calculateFilterCoeffs(c.data());
    return c;
}

void AudioGunFilter::calculateFilterCoeffs(float *__restrict c) {
    const int N = frame_length;
    const float *const in[2] = {input0.data(), input1.data()};
    float *const out[2] = {sum_buffer.data(), diff_buffer.data()};
    SumAndDiff(in, out, N);
    fft_sum->fft(sum_spectrum.data(), sum_buffer.data());
    fft_diff->fft(diff_spectrum.data(), diff_buffer.data());

    const float *__restrict S = sum_spectrum.data();
    const float *__restrict Q = diff_spectrum.data();
    const float *__restrict de = deemphasis.data();
    float *__restrict sp = sum_power.data();
    float *__restrict dp = diff_power.data();
    float *__restrict dps = diff_power_smoothed.data();
    const float sup = supp, ps = power_smooth;
    for (int k = 0; k < N; ++k) {
        sp[k] = S[k] * S[k] + S[N + k] * S[N + k];
        dp[k] = (Q[k] * Q[k] + Q[N + k] * Q[N + k]) * sup * de[k];
    }
    for (int k = 0; k < N; ++k) {
        dps[k] = TimeSmooth(dps[k], dp[k], ps, 0.0f);
        dp[k] = dps[k];
    }
    for (int k = 0; k < N; ++k) {
        // Written as selects so that the loop has no branch; the quotient of a rejected case is
        // computed and thrown away.
        const float ratio = 1.0f - dp[k] / sp[k];
        const float r = sp[k] != 0.0f ? ratio : 1.0f;
        c[k] = dp[k] >= sp[k] ? 0.0f : r;
    }

    // High-band mapping: above high_band_start, bin k also follows the low bin k / d, with d
    // growing through the band.
    float *__restrict w = high_weights.data();
    std::fill_n(w, N, 1.0f);
    long long d = 2;
    for (int k = std::max(high_band_start, 0); k < N; ++k) {
        if (k >= high_band_start * d) ++d;
        w[k] = c[static_cast<size_t>(k / d)];
    }
    const float hs = high_supp;
    for (int k = 0; k < N; ++k) c[k] *= (1.0f - hs) + hs * w[k];
}

void AudioGunFilter::ExtendCoeffs(std::vector<float> &v) { extendCoeffs(v.data()); }

void AudioGunFilter::extendCoeffs(float *__restrict v) {
    const int N = frame_length;
    if (GetInt(12) != 0) {
        const float lim = GetFloat(13);
        const int n = std::min(limit_bins, N);
        for (int k = 0; k < n; ++k) v[k] = v[k] > lim ? 1.0f : 0.0f;
    }
    const int D = std::clamp(low_bins, 0, N);
    float *__restrict g = gains.data();
    const float ts = GetFloat(4), floor_low = GetFloat(10);
    for (int k = 0; k < D; ++k) g[k] = TimeSmooth(g[k], v[k], ts, floor_low);
    const float ts_high = GetFloat(5), floor_high = GetFloat(11);
    for (int k = D; k < N; ++k) g[k] = TimeSmooth(g[k], v[k], ts_high, floor_high);
}

void AudioGunFilter::ApplyGain(float *source, const float *gain) {
    const int N = frame_length;
    fft_out->fft(sum_buffer.data(), source);
    for (int k = 0; k < N; ++k) {
        sum_buffer[k] *= gain[k];
        sum_buffer[N + k] *= gain[k];
    }
    fft_out->ifft(sum_buffer.data(), source);
}

void AudioGunFilter::CreateDeemphasisTable(float a) {
    const int N = frame_length;
    const int D = std::clamp(low_bins, 0, N);
    if (D == 0) {
        std::fill(deemphasis.begin(), deemphasis.end(), 0.0f);
        return;
    }
    const float step = static_cast<float>(3.14159265358979323846 / D);
    for (int k = 0; k < D; ++k) {
        const float w = static_cast<float>(k) * step;
        const float re = 1.0f - a * std::cos(w);
        const float im = -a * std::sin(w);
        const float h = std::sqrt(re * re + im * im);
        deemphasis[k] = static_cast<float>(1.0 / (static_cast<double>(h) + 0.0001));
    }
    // The low band's values fill the rest in reverse order, each repeated.
    const int q = (N - D) / D, r = (N - D) % D;
    int j = D;
    for (int i = 0; i < D; ++i) {
        const int count = q + (i < r ? 1 : 0);
        for (int n = 0; n < count && j < N; ++n)
            deemphasis[j++] = deemphasis[D - 1 - i] * oversub_high;
    }
}

void AudioGunFilter::ProtectClip(float *x) {
    const int N = frame_length;
    float *m = magnitudes.data();
    for (int i = 0; i < N; ++i) m[i] = std::fabs(x[i]);
    auto peak_index = [m, N]() {
        int p = 0;
        for (int i = 1; i < N; ++i) {
            if (m[i] > m[p]) p = i;
        }
        return p;
    };
    // Each pass compresses the region above 16383 around the current peak so that the peak lands
    // on 32766; a pass never leaves a sample of its region above 32767, so the loop ends.
    for (int p = peak_index(); m[p] > 32767.0f; p = peak_index()) {
        const float g = 16383.0f / (m[p] - 16383.0f);
        auto squeeze = [&](int i) {
            const float s = x[i] >= 0.0f ? 1.0f : -1.0f;
            x[i] = s * ((m[i] - 16383.0f) * g + 16383.0f);
            m[i] = std::fabs(x[i]);
        };
        for (int i = p; i < N && m[i] > 16383.0f; ++i) squeeze(i);
        for (int i = p - 1; i >= 0 && m[i] > 16383.0f; --i) squeeze(i);
    }
}

float AudioGunFilter::CaculateHighbandGain(const std::vector<float> &c) const {
    const int N = frame_length;
    const int lo = std::max(GetInt(8), 0);
    const int hi = std::min({GetInt(9), N, static_cast<int>(c.size())});
    float num = 0.0f, den = 0.0f;
    for (int k = lo; k < hi; ++k) {
        num += sum_power[k] * c[k];
        den += sum_power[k];
    }
    return den == 0.0f ? 0.0f : num / den;
}

int AudioGunFilter::set_parameter(int id, const std::string &text) {
    if (id == 20) getFloat(text, amp);
    return 0;
}

int AudioGunFilter::getFloat(const std::string &text, float &out) {
    float v = 0.0f;
    if (std::sscanf(text.c_str(), "%f", &v) != 1) return kNotParsed;
    out = v;
    return kParsed;
}

int AudioGunFilter::getInt(const std::string &text, int &out) {
    int v = 0;
    if (std::sscanf(text.c_str(), "%d", &v) != 1) return kNotParsed;
    out = v;
    return kParsed;
}

}  // namespace qvutil
