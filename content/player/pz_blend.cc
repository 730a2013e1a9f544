// Motion blend: a score's sixteen blend slots, their assignment to ranges of keyframed tracks by
// the script, and the per-frame mix of a track's keyframe result with the previous frame's
// blended pose (linear for positions and scales; slerp for quaternions; linear or the shorter
// way round for Euler angles). When a blend starts, ends or is dropped is the timeline's step.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "content/base/pz_quaternion.h"
#include "content/player/pz_load_util.h"

namespace {

constexpr int kOptionShortest = 1;
constexpr int kOptionPuppets = 2;
constexpr int kOptionPersistent = 4;
constexpr int kPoseFloats = 10;
// Single-precision values just below 2 pi and pi.
constexpr float kTurn = 6.2831845f;
constexpr float kHalfTurn = 3.1415923f;

// The range of tracks a script names: a negative last means the first alone, a negative first
// the whole score; last is cut to the score. False when the range is empty.
bool trackRange(const SCORE &s, int *first, int *last) {
    if (*last < 0) *last = *first;
    if (*first < 0) {
        *first = 0;
        *last = s.trackCount - 1;
    }
    if (*last > s.trackCount - 1) *last = s.trackCount - 1;
    return *first <= *last && s.tracks != nullptr;
}

}  // namespace

float CulcMR(float a, float b, float wa, float wb) {
    // Angles many turns apart are first brought within a few turns, so that the stepping below
    // ends (it would never end where one step no longer changes a large float).
    constexpr float kFar = 64 * kTurn;
    if (a - b > kFar) a = b + std::fmod(a - b, kTurn) + kTurn;
    if (b - a > kFar) b = a + std::fmod(b - a, kTurn) + kTurn;
    if (a > b) {
        while (a - b > kHalfTurn) a -= kTurn;
    } else {
        while (b - a > kHalfTurn) b -= kTurn;
    }
    return wa * a + wb * b;
}

void CPlayer::SetMotionBlend(int scoreNumber, int first, int last, int frames, int rising,
                             int options) {
    if (scoreNumber < 0 || scoreNumber >= scoreCount || scores == nullptr) return;
    SCORE &s = scores[scoreNumber];
    if (s.motionBlends == nullptr) {
        s.motionBlends = pzload::zeroedArray<MOTIONBLEND>(kMotionBlendSlots);
        if (s.motionBlends == nullptr) return;
    }
    auto *slots = static_cast<MOTIONBLEND *>(s.motionBlends);
    MOTIONBLEND *b = nullptr;
    for (int i = 0; i < kMotionBlendSlots && b == nullptr; ++i) {
        if (slots[i].count == 0) b = &slots[i];
    }
    if (b == nullptr) return;
    b->count = b->total = frames;
    b->risingWeight = rising != 0 ? 1 : 0;
    b->shortestAngle = (options & kOptionShortest) != 0 ? 1 : 0;
    b->applyToPuppet = (options & kOptionPuppets) != 0 ? 1 : 0;
    b->persistent = (options & kOptionPersistent) != 0 ? 1 : 0;
    if (!trackRange(s, &first, &last)) return;
    for (int t = first; t <= last; ++t) {
        TRACK &track = s.tracks[t];
        if (track.elementKind != kElement3D) continue;
        if (track.blendTransform == nullptr) {
            track.blendTransform = pzload::zeroedArray<float>(kPoseFloats);
            if (track.blendTransform == nullptr) continue;
        }
        track.blendReplaced = track.motionBlend != nullptr ? 1 : 0;
        track.motionBlend = b;
    }
}

void CPlayer::ResetMotionBlend(int scoreNumber, int first, int last) {
    if (scoreNumber < 0 || scoreNumber >= scoreCount || scores == nullptr) return;
    SCORE &s = scores[scoreNumber];
    if (first < 0) {
        first = 0;
        last = s.trackCount - 1;
    }
    if (last > s.trackCount - 1) last = s.trackCount - 1;
    for (int t = first; s.tracks != nullptr && t <= last; ++t) s.tracks[t].motionBlend = nullptr;
}

void CPlayer::DoMotionBlend(TRACK *t, MOTIONBLEND *b, RENDERSCORE *r) {
    if (t->puppet != 0 && b->applyToPuppet == 0) return;
    float *prev = static_cast<float *>(t->blendTransform);
    if (prev == nullptr) return;
    float w = 1.0f;
    if (b->count != 0) {
        w = b->risingWeight == 0 ? 1.0f / static_cast<float>(b->count)
                                 : static_cast<float>(b->total + 1 - b->count) /
                                       (2.0f * static_cast<float>(b->total));
    }
    const float v = 1.0f - w;
    float *cur = r->transform;
    for (int i = 0; i < 3; ++i) {
        cur[kTransPosX + i] = w * cur[kTransPosX + i] + v * prev[kTransPosX + i];
        cur[kTransScaleX + i] = w * cur[kTransScaleX + i] + v * prev[kTransScaleX + i];
    }
    if ((r->rotationMode & kRotationOrderMask) == kRotationQuaternion) {
        const PZQUATERNION q =
            PZQuaternionSlerp(PZQUATERNION(cur[kTransRotX], cur[kTransRotX + 1],
                                           cur[kTransRotX + 2], cur[kTransRotW]),
                              PZQUATERNION(prev[kTransRotX], prev[kTransRotX + 1],
                                           prev[kTransRotX + 2], prev[kTransRotW]),
                              v);
        cur[kTransRotX] = q.x;
        cur[kTransRotX + 1] = q.y;
        cur[kTransRotX + 2] = q.z;
        cur[kTransRotW] = q.w;
    } else {
        for (int i = kTransRotX; i < kTransRotX + 3; ++i) {
            cur[i] =
                b->shortestAngle != 0 ? CulcMR(cur[i], prev[i], w, v) : w * cur[i] + v * prev[i];
        }
    }
    memcpy(prev, cur, kPoseFloats * sizeof(float));
}
