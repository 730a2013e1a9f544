// Five-band parametric equaliser of the directional filter's output: biquad bands designed for
// 48000 Hz (peaking, low and high shelf, low- and high-pass), run in band order over a block of
// samples in place. The plain C interface (Peq_Create, Peq_Init, Peq_Process, Peq_Free) is
// exported; the state is a malloc'd record owned by its creator.
#pragma once

#include "audio/soundfocus/qv_log.h"

namespace qvutil {
class AudioEffectParam;
}

struct PEQPara_t_ {
    float fc;    // centre or corner frequency in Hz; 0 disables the band
    float gain;  // dB
    float q;
    int type;  // 0 peaking, 1 low shelf, 2 high shelf, 3 low-pass, 4 high-pass
    float a0, a1, a2, b0, b1, b2;
    float y0, y1, y2;  // newest output and the two before it
    float x0, x1, x2;  // newest input and the two before it
};

struct PeqState {
    int reserved;
    int enable;
    PEQPara_t_ band[5];
};

// Samples per call of Peq_Process: the block length of the filter chains.
constexpr int kPeqBlockFrames = 256;

// Results of the equaliser's functions.
constexpr int kPeqOk = 0;
constexpr int kPeqNotRun = 1;   // no state or samples given, or the equaliser is disabled
constexpr int kPeqFailed = -1;  // no state made

extern "C" {
// Allocates a zeroed state into *out; kPeqOk, or kPeqFailed when out is null or the allocation
// fails.
QV_EXPORT int Peq_Create(PeqState **out);
// Reads enable (id 120) and the five bands (ids 121..140) and designs them; kPeqNotRun for a null
// state.
QV_EXPORT int Peq_Init(PeqState *state, const qvutil::AudioEffectParam *param);
// Runs the enabled bands over 256 samples in place; kPeqNotRun for null samples or state, or
// when disabled.
QV_EXPORT int Peq_Process(PeqState *state, float *samples);
QV_EXPORT int Peq_Free(PeqState *state);
}

namespace qvutil {
// Designs one band's coefficients and clears its memories.
void create_eq(PEQPara_t_ &band);
// Filters n samples through one band in place.
void peq(PEQPara_t_ &band, float *samples, int n = kPeqBlockFrames);
// Peq_Process over a block of n samples (the exported form always works on 256).
int peqProcessBlock(PeqState *state, float *samples, int n);
}  // namespace qvutil
