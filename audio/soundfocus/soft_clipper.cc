// Half-wave soft clipper.
#include "audio/soundfocus/soft_clipper.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace qvutil {

SoftClipper::SoftClipper(int n, float rel) : frame_length(n), history_length(2 * n), release(rel) {
    if (n <= 0) throw std::invalid_argument("clipper block length must be positive");
    history.assign(static_cast<size_t>(history_length), 0.0f);
    magnitude.assign(history.size(), 0.0f);
    gains.assign(history.size(), 0.0f);
    signs.assign(history.size(), 0);
}

void SoftClipper::Process(float *x) {
    const int N = frame_length, L = history_length;
    std::copy_n(x, N, history.begin() + N);
    for (int i = 0; i < L; ++i) {
        magnitude[i] = std::fabs(history[i]);
        signs[i] = sgn(history[i]);
    }
    std::fill(gains.begin(), gains.end(), 0.0f);

    int prev = last_sign;
    int start = 0;
    bool first_segment = true;
    for (int i = 0; i < L; ++i) {
        if (signs[i] != prev) {
            if (i > 0) {
                // A half-wave [start, i) is complete. The first one of the call keeps the gain
                // in force: its beginning was already played with that gain.
                if (!first_segment) {
                    const float peak =
                        *std::max_element(magnitude.begin() + start, magnitude.begin() + i);
                    const float c = peak > 32767.0f ? 32767.0f / peak : 1.0f;
                    gain = (c <= gain * release || gain <= 0.0f) ? c : gain * release;
                }
                std::fill(gains.begin() + start, gains.begin() + i, gain);
            }
            first_segment = false;
            start = i;
        }
        prev = signs[i];
    }
    // The half-wave still open at the end of the window keeps the gain in force. (Leaving it at
    // 0 would silence every half-wave longer than a block, that is tones below about 94 Hz.) A
    // window without any sign change is digital silence or one long half-wave: same rule.
    std::fill(gains.begin() + start, gains.end(), gain);

    for (int i = 0; i < N; ++i) x[i] = history[i] * gains[i];
    gain = gains[N - 1];
    last_sign = sgn(history[N - 1]);
    std::copy(history.begin() + N, history.end(), history.begin());
}

}  // namespace qvutil
