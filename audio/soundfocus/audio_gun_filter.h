// Directional gain filter, the spectral heart of the audio-zoom effect. Per block of N frames it
// forms the mid signal (mean of the two microphones) and the side signal (their difference),
// compares their short-time power spectra bin by bin, and lowers the bins where the side power
// comes close to the mid power, that is where the sound does not come from the front. The gains
// are smoothed over bands, time and frequency, applied to the mid signal by overlap-add
// filtering, amplified, optionally equalised and limited; both channels then carry the same mono
// result, N frames after the input.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "audio/soundfocus/audio_effect_filter.h"
#include "audio/soundfocus/peq.h"
#include "audio/soundfocus/soft_clipper.h"
#include "audio/soundfocus/spectral.h"

namespace qvutil {

class AudioGunFilter : public AudioEffectFilter {
  public:
    AudioGunFilter(std::shared_ptr<AudioEffectParam> param, int N, int D);
    AudioGunFilter(int N, int D);
    ~AudioGunFilter() override;

    void Init() override;
    using AudioEffectFilter::Process;
    void Process(short *a, short *b) override;
    void Process(float *a, float *b) override;
    void doSet(int id) override;

    // Copies the block into the channel inputs and returns the mid signal in a 2N vector.
    virtual std::vector<float> SetOuputSource(float *a, float *b);
    virtual void doSetup() {}
    // out[0] = (in[0] + in[1]) / 2, out[1] = in[1] - in[0], for n samples.
    virtual void SumAndDiff(const float *const in[2], float *const out[2], int n);

    static float TimeSmooth(float previous, float current, float factor, float floor);
    static std::vector<float> Smooth(const std::vector<float> &v, int width);

    std::vector<float> CalculateFilterCoeffs();
    void ExtendCoeffs(std::vector<float> &v);
    void ApplyGain(float *source, const float *gain);
    void CreateDeemphasisTable(float a);
    void ProtectClip(float *x);
    float CaculateHighbandGain(const std::vector<float> &c) const;

    int set_parameter(int id, const std::string &text);
    // Results of getFloat and getInt, which leave `out` alone when the text holds no number.
    static constexpr int kParsed = 0;
    static constexpr int kNotParsed = -1;
    static int getFloat(const std::string &text, float &out);
    static int getInt(const std::string &text, int &out);

    // Read access for diagnostics and tests.
    float amplitude() const { return amp; }
    float suppression() const { return supp; }
    int peqEnabled() const { return peq_on; }
    int highBand() const { return high_band_start; }
    const std::vector<float> &deemphasisTable() const { return deemphasis; }
    const std::vector<std::pair<int, int>> &bandList() const { return bands; }
    const std::vector<float> &timeGains() const { return gains; }

  protected:
    void doInit();

    int frame_length;
    int fft_length;
    int low_bins;
    int limit_bins;
    std::shared_ptr<OverlapFft> fft_sum, fft_diff, fft_out;
    std::shared_ptr<GainEqualizer> equalizer;
    std::shared_ptr<SoftClipper> clipper;
    std::vector<float> deemphasis;
    std::vector<float> input0, input1;
    std::vector<float> sum_buffer, diff_buffer;
    std::vector<float> sum_spectrum, diff_spectrum;
    std::vector<float> sum_power, diff_power;
    std::vector<float> diff_power_smoothed;
    std::vector<float> gains;
    std::vector<std::pair<int, int>> bands;
    std::vector<float> band_means;
    float amp = 0.0f;
    float supp = 0.0f;
    float oversub_high = 1.0f;
    int smooth = 0, smooth_high = 0;
    int high_band_start = 0;
    float high_supp = 0.0f;
    float post_amp = 0.0f;
    float power_smooth = 0.0f;
    int peq_on = 1;
    // Owned; released with Peq_Free, also when a later step of construction throws.
    struct PeqFree {
        void operator()(PeqState *s) const { Peq_Free(s); }
    };
    std::unique_ptr<PeqState, PeqFree> peq_state;

  private:
    void construct();
    // The allocation-free forms behind SetOuputSource, CalculateFilterCoeffs, ExtendCoeffs and
    // Smooth: each writes into memory the caller provides (src holds 2N floats, the others N).
    void setOutputSource(const float *a, const float *b, float *src);
    void calculateFilterCoeffs(float *c);
    void extendCoeffs(float *v);
    static void smoothInto(const float *v, int size, int width, float *out);

    std::vector<float> work_a, work_b;  // float copies for the 16-bit Process
    // Working memory of one block, allocated with the filter so that a block allocates nothing.
    std::vector<float> mid;             // the mid signal, 2N
    std::vector<float> coeffs;          // the bins' gains before time smoothing
    std::vector<float> high_weights;    // the high band's mapping onto low bins
    std::vector<float> smoothed_bands;  // band_means smoothed across bands
    std::vector<float> smoothed_high;   // the gains smoothed for the bins from low_bins on
    std::vector<float> block_gains;     // the block's gain per bin
    std::vector<float> magnitudes;      // ProtectClip's sample magnitudes
    // Bins [begin, end) are covered by the bands run_bands[first .. first + count), in order.
    struct BandRun {
        int begin, end, first, count;
    };
    std::vector<BandRun> band_runs;
    std::vector<int> run_bands;
};

}  // namespace qvutil
