// Parametric equaliser: band design from the cookbook biquad formulas and the per-band filter.
#include "audio/soundfocus/peq.h"

#include <cmath>
#include <cstdlib>

#include "audio/soundfocus/qv_params.h"

namespace qvutil {

namespace {

// Every design is tied to this rate: an fc of 5500 Hz becomes w0 = 2 * pi * 5500 / 48000, about
// 0.72 radians per sample.
constexpr double kSampleRate = 48000.0;

// Makes output equal input. Both a0 and b0 are 1 because peq divides by a0; the sample memories
// are left as they are.
void setIdentity(PEQPara_t_ &band) {
    band.b0 = band.a0 = 1.0f;
    band.b1 = band.b2 = band.a1 = band.a2 = 0.0f;
}

}  // namespace

// A band with fc 0 returns before anything is written, so it keeps its earlier coefficients and
// memories; peqProcessBlock skips it anyway.
void create_eq(PEQPara_t_ &band) {
    if (band.fc == 0.0f) return;
    const double pi = 3.14159265358979323846;
    // A is the square root of the linear gain, hence 40 and not 20. At the centre of a peaking
    // band the response is A * A: -8 dB gives A of about 0.63 and a gain of about 0.40.
    const double A = std::pow(10.0, band.gain / 40.0);
    const double w0 = 2.0 * pi * band.fc / kSampleRate;
    const double cs = std::cos(w0), sn = std::sin(w0);
    const double alpha = sn * 0.5 / band.q;
    const double sa = 2.0 * std::sqrt(A) * alpha;
    double b0, b1, b2, a0, a1, a2;
    switch (band.type) {
        case 0:  // peaking
            b0 = 1 + alpha * A;
            b1 = -2 * cs;
            b2 = 1 - alpha * A;
            a0 = 1 + alpha / A;
            a1 = -2 * cs;
            a2 = 1 - alpha / A;
            break;
        case 1:  // low shelf
            b0 = A * ((A + 1) - (A - 1) * cs + sa);
            b1 = 2 * A * ((A - 1) - (A + 1) * cs);
            b2 = A * ((A + 1) - (A - 1) * cs - sa);
            a0 = (A + 1) + (A - 1) * cs + sa;
            a1 = -2 * ((A - 1) + (A + 1) * cs);
            a2 = (A + 1) + (A - 1) * cs - sa;
            break;
        case 2:  // high shelf
            b0 = A * ((A + 1) + (A - 1) * cs + sa);
            b1 = -2 * A * ((A - 1) + (A + 1) * cs);
            b2 = A * ((A + 1) + (A - 1) * cs - sa);
            a0 = (A + 1) - (A - 1) * cs + sa;
            a1 = 2 * ((A - 1) - (A + 1) * cs);
            a2 = (A + 1) - (A - 1) * cs - sa;
            break;
        case 3:  // low-pass
            b0 = (1 - cs) / 2;
            b1 = 1 - cs;
            b2 = (1 - cs) / 2;
            a0 = 1 + alpha;
            a1 = -2 * cs;
            a2 = 1 - alpha;
            break;
        case 4:  // high-pass
            b0 = (1 + cs) / 2;
            b1 = -(1 + cs);
            b2 = (1 + cs) / 2;
            a0 = 1 + alpha;
            a1 = -2 * cs;
            a2 = 1 - alpha;
            break;
        default:
            // An unknown type has no design: the band passes its input through.
            b0 = a0 = 1;
            b1 = b2 = a1 = a2 = 0;
            break;
    }
    // The coefficients are stored without dividing by a0, so peq has to divide by it for each
    // sample.
    band.b0 = static_cast<float>(b0);
    band.b1 = static_cast<float>(b1);
    band.b2 = static_cast<float>(b2);
    band.a0 = static_cast<float>(a0);
    band.a1 = static_cast<float>(a1);
    band.a2 = static_cast<float>(a2);
    // A q of 0 or a wild frequency gives no usable filter; keep such a band harmless.
    const float all[] = {band.b0, band.b1, band.b2, band.a0, band.a1, band.a2};
    // Tested after narrowing to float, since peq divides by the float a0, and a double can become
    // 0 or infinite in the conversion.
    bool finite = band.a0 != 0.0f;
    for (float v : all) finite = finite && std::isfinite(v);
    if (!finite) setIdentity(band);
    // The old history belongs to the previous coefficients, so a redesigned band starts from
    // silence.
    band.x0 = band.x1 = band.x2 = 0.0f;
    band.y0 = band.y1 = band.y2 = 0.0f;
}

void peq(PEQPara_t_ &band, float *samples, int n) {
    for (int i = 0; i < n; ++i) {
        band.x0 = samples[i];
        band.y0 = (band.b0 * band.x0 + band.b1 * band.x1 + band.b2 * band.x2 - band.a1 * band.y1 -
                   band.a2 * band.y2) /
                  band.a0;
        samples[i] = band.y0;
        // The older value moves first; storing x1 before x2 would lose the sample from two steps
        // back. The same holds for y.
        band.x2 = band.x1;
        band.x1 = band.x0;
        band.y2 = band.y1;
        band.y1 = band.y0;
    }
}

// The bands run in series, each filtering the previous one's output. When the result is kPeqNotRun
// the samples are unchanged.
int peqProcessBlock(PeqState *state, float *samples, int n) {
    if (state == nullptr || state->enable == 0) return kPeqNotRun;
    for (PEQPara_t_ &band : state->band) {
        if (band.fc > 0.0f && band.gain != 0.0f) peq(band, samples, n);
    }
    return kPeqOk;
}

}  // namespace qvutil

extern "C" {

int Peq_Create(PeqState **out) {
    if (out == nullptr) return kPeqFailed;
    // Zeroed, so a band that never gets a design holds no indeterminate coefficients.
    auto *state = static_cast<PeqState *>(std::calloc(1, sizeof(PeqState)));
    if (state == nullptr) return kPeqFailed;
    // After calloc a0 is 0, which peq would divide by, and create_eq leaves bands with fc 0
    // untouched.
    for (PEQPara_t_ &band : state->band) qvutil::setIdentity(band);
    *out = state;
    return kPeqOk;
}

// May be called again on a live state; each band with a nonzero fc is then redesigned and loses
// its history. A null param reads as all zeros, which disables the equaliser.
int Peq_Init(PeqState *state, const qvutil::AudioEffectParam *param) {
    if (state == nullptr) return kPeqNotRun;
    auto get_int = [param](int id) {
        int v = 0;
        if (param != nullptr) param->Get(id, v);
        return v;
    };
    auto get_float = [param](int id) {
        float v = 0.0f;
        if (param != nullptr) param->Get(id, v);
        return v;
    };
    state->enable = get_int(120);
    for (int n = 0; n < 5; ++n) {
        // Four consecutive ids per band: n = 2 reads fc, gain, q and type from 129, 130, 131 and
        // 132.
        const int base = 121 + 4 * n;
        PEQPara_t_ &band = state->band[n];
        band.fc = get_float(base);
        band.gain = get_float(base + 1);
        band.q = get_float(base + 2);
        band.type = get_int(base + 3);
    }
    for (PEQPara_t_ &band : state->band) qvutil::create_eq(band);
    return kPeqOk;
}

int Peq_Process(PeqState *state, float *samples) {
    if (samples == nullptr) return kPeqNotRun;
    return qvutil::peqProcessBlock(state, samples, kPeqBlockFrames);
}

int Peq_Free(PeqState *state) {
    std::free(state);
    return kPeqOk;
}

}  // extern "C"
