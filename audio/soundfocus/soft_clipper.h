// Soft clipper of the directional filter (clipping mode 2): scales each half-wave between zero
// crossings so that its peak stays within the 16-bit range. The gain falls at once to what a loud
// half-wave needs and rises again by at most the factor `release` per half-wave. It looks one
// block ahead, so its output is the previous block.
#pragma once

#include <vector>

namespace qvutil {

class SoftClipper {
  public:
    SoftClipper(int n, float release);
    virtual ~SoftClipper() = default;

    // Replaces x[0..N) by the clipped previous block.
    void Process(float *x);
    static int sgn(float v) { return v > 0.0f ? 1 : (v < 0.0f ? -1 : 0); }

    float currentGain() const { return gain; }

  private:
    int frame_length;
    int history_length;
    std::vector<float> history;  // [previous block, current block]
    float gain = 1.0f;
    int last_sign = 0;
    float release;
    std::vector<float> magnitude, gains;  // per-call work arrays, allocated once
    std::vector<int> signs;
};

}  // namespace qvutil
