// Sample conversions shared by the audio-zoom filters: float to int truncation toward zero and
// float to 16-bit sample, both saturating so that an out-of-range or non-finite value can never
// wrap into an audible click (or be undefined behaviour in the conversion itself).
#pragma once

#include <cmath>
#include <cstdint>

namespace qvutil {

// (int)v truncated toward zero, saturated to the int range; NaN gives 0.
inline int truncToInt(float v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483520.0f) return 2147483647;  // largest float below 2^31
    if (v <= -2147483648.0f) return -2147483647 - 1;
    return static_cast<int>(v);
}

// (int)v truncated toward zero, then clamped to lo..hi (both within the 16-bit range).
inline int16_t toSample(float v, int lo, int hi) {
    int i = truncToInt(v);
    if (i < lo) i = lo;
    if (i > hi) i = hi;
    return static_cast<int16_t>(i);
}

// The symmetric range the filters write: -32767..32767, so -32768 never comes out.
inline int16_t toSampleSymmetric(float v) { return toSample(v, -32767, 32767); }

// toSampleSymmetric over n values, as selects the compiler turns into vector operations: NaN
// gives 0, and clamping before the truncation gives what clamping after it gives, as both
// bounds are whole numbers.
inline void toSamplesSymmetric(const float *__restrict in, int16_t *__restrict out, int n) {
    for (int i = 0; i < n; ++i) {
        float v = in[i];
        v = v == v ? v : 0.0f;
        v = v < -32767.0f ? -32767.0f : v;
        v = v > 32767.0f ? 32767.0f : v;
        out[i] = static_cast<int16_t>(static_cast<int>(v));
    }
}

}  // namespace qvutil
