// Keyframe curves: Bezier weights and points, the spline walks over a track's element array, the
// squad of rotation keys over a clamped slerp, and the easing table.
#include "content/base/pz_curve.h"

#include <cmath>

namespace {

// pi as the engine's easing curves write it: the single-precision value 3.1415922, one step
// below the closest single to pi.
constexpr float kEasingPi = 3.1415922f;
// Above this |dot|, the curve slerp blends linearly.
constexpr float kCurveSlerpLinearThreshold = 0.999f;

// EasingFunction tests the type as a range from kEasePower to kEaseBack, so the values must stay
// contiguous. Type 0 lies outside it and leaves time linear.
enum EasingType : uint8_t { kEasePower = 1, kEaseExponential, kEaseSine, kEaseCircular, kEaseBack };
enum EasingMode : uint8_t { kEaseIn = 0, kEaseOut = 1, kEaseInOut = 2 };

// Answers null for a key without a spline record and for an unknown bit; the walk then stores no
// length and goes on.
T3DSPLINEPART *splinePart(T3DKEY *key, unsigned char bit) {
    if (key == nullptr || key->spline == nullptr) return nullptr;
    switch (bit) {
        case kKeySplinePosition:
            return &key->spline->position;
        case kKeySplineRotation:
            return &key->spline->rotation;
        case kKeySplineScale:
            return &key->spline->scale;
        default:
            return nullptr;
    }
}

// The walk both preparations share: marks every slot before `last` whose key has `bit`, stores
// each marked key's distance to the next marked slot (or to `last`), and calls
// visit(key, hasPrevious) at every marked slot and at `last`; a false result ends the walk.
template <class Visit>
void walkSplineKeys(T3DELEMENT *e, int first, int last, unsigned char bit, Visit visit) {
    // Slots stepped since the last marked one. With first 0, last 5 and marks at 0 and 3, n
    // reaches 3 at slot 3 and key 0 gets length 3; n restarts at 1, and key 3 gets 2 at slot 5.
    int n = 0;
    T3DKEY *previous = nullptr;
    for (int i = first; i <= last; ++i) {
        T3DKEY *key = e[i].key;
        bool marked = key != nullptr && (key->keyInterp & bit) != 0;
        // Slot `last` is handled even when unmarked or empty, because it closes the final segment.
        // Its own flag is left alone.
        if (i < last && !marked) {
            ++n;
            continue;
        }
        if (i < last) e[i].interpFlags |= bit;
        // Still null while no marked slot has been met, so a gap before the first mark is stored
        // nowhere.
        if (previous != nullptr) {
            if (T3DSPLINEPART *part = splinePart(previous, bit)) {
                part->segmentLength = static_cast<uint16_t>(n);
            }
        }
        if (!visit(key, previous != nullptr)) return;
        previous = key;
        n = 1;
    }
}

PZQUATERNION keyQuaternion(const T3DKEY &key) {
    return {key.rotation.x, key.rotation.y, key.rotation.z, key.rotationW};
}

// Maps 0 to 0 and 1 to about 1. The exponential case needs p other than 0, which EasingFunction
// filters out, and the circular one needs t within -1..1 for its root. The default case is
// kEaseBack, since other types are rejected earlier.
float easeIn(uint8_t type, float p, float t) {
    switch (type) {
        case kEasePower:
            return powf(t, p);
        case kEaseExponential:
            return (expf(p * t) - 1.0f) / (expf(p) - 1.0f);
        case kEaseSine:
            return sinf((1.0f - t) * kEasingPi * -0.5f) + 1.0f;
        case kEaseCircular:
            return 1.0f - sqrtf(1.0f - t * t);
        default:
            return powf(t, 3.0f) + p * t * sinf(-kEasingPi * t);
    }
}

// The four named cases equal 1 - easeIn(1 - t): power 2 at t = 0.5 gives 1 - 0.25 = 0.75.
float easeOut(uint8_t type, float p, float t) {
    switch (type) {
        case kEasePower:
            return 1.0f - powf(1.0f - t, p);
        case kEaseExponential:
            return 1.0f - (expf(p * (1.0f - t)) - 1.0f) / (expf(p) - 1.0f);
        case kEaseSine:
            return sinf(t * kEasingPi * 0.5f);
        case kEaseCircular:
            return sqrtf(1.0f - (1.0f - t) * (1.0f - t));
        default: {
            float u = 1.0f - t;
            return 1.0f - powf(u, 3.0f) + p * u * sinf(-kEasingPi * u);
        }
    }
}

}  // namespace

// The weights sum to 1; t = 0.5 gives 0.125, 0.375, 0.375, 0.125.
void bezierBarycentric(float t, float *w) {
    w[0] = (1.0f - t) * (1.0f - t) * (1.0f - t);
    w[1] = t * 3.0f * (1.0f - t) * (1.0f - t);
    w[2] = t * (t * 3.0f) * (1.0f - t);
    w[3] = t * t * t;
}

// The curve starts at p0 and ends at p3, while p1 and p2 only pull on it. t is not clamped, so
// values outside 0..1 extrapolate.
_GLVECTOR PZBezierLerp(_GLVECTOR p0, _GLVECTOR p1, _GLVECTOR p2, _GLVECTOR p3, float t) {
    float w[4];
    bezierBarycentric(t, w);
    return {w[0] * p0.x + w[1] * p1.x + w[2] * p2.x + w[3] * p3.x,
            w[0] * p0.y + w[1] * p1.y + w[2] * p2.y + w[3] * p3.y,
            w[0] * p0.z + w[1] * p1.z + w[2] * p2.z + w[3] * p3.z};
}

void CulcBezierControllPoint(T3DELEMENT *e, int first, int last, unsigned char bit) {
    walkSplineKeys(e, first, last, bit, [](T3DKEY *, bool) { return true; });
}

void CulcSquadControllPoint(T3DELEMENT *e, int first, int last) {
    PZQUATERNION previous{0.0f, 0.0f, 0.0f, 1.0f};
    walkSplineKeys(e, first, last, kKeySplineRotation, [&previous](T3DKEY *key, bool hasPrevious) {
        // Slots before `last` are visited only when marked, hence with a key; a null key can come
        // from `last` alone.
        if (key == nullptr) return false;
        PZQUATERNION k = keyQuaternion(*key);
        _GLVECTOR kv{k.x, k.y, k.z};
        _GLVECTOR pv{previous.x, previous.y, previous.z};
        // The comparison uses the previous key as already negated, so signs carry along the chain.
        // For q, -q, -q the second key is flagged and remembered as q, and the third is then
        // flagged against that q. The stored rotation stays as it is; only the flag records the
        // negation.
        if (hasPrevious && IsQuatAlign(kv, k.w, pv, previous.w)) {
            key->keyInterp |= kKeyNegateQuaternion;
            previous = -k;
        } else {
            previous = k;
        }
        return true;
    });
}

bool IsQuatAlign(_GLVECTOR &a, float wa, _GLVECTOR &b, float wb) {
    PZQUATERNION qa{a.x, a.y, a.z, wa};
    PZQUATERNION qb{b.x, b.y, b.z, wb};
    // The two squared lengths differ by four times the dot product, so this holds exactly when the
    // dot product is negative. Perpendicular quaternions give false.
    return PZQuaternionLengthSq(qa + qb) < PZQuaternionLengthSq(qa - qb);
}

PZQUATERNION slerp(const PZQUATERNION &a, const PZQUATERNION &b, float t, bool shorter) {
    t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
    float d = PZQuaternionDot(a, b);
    bool flip = false;
    if (d < 0.0f && shorter) {
        d = -d;
        flip = true;
    }
    float ka, kb;
    // Near |d| = 1 the sine below approaches 0, and rounding can push d outside acosf's domain;
    // the linear weights avoid both. Their result is not renormalized.
    if (fabsf(d) > kCurveSlerpLinearThreshold) {
        ka = 1.0f - t;
        kb = t;
    } else {
        float theta = acosf(d);
        float s = sinf(theta);
        ka = sinf(theta - t * theta) / s;
        kb = sinf(t * theta) / s;
    }
    // Negating b's weight equals blending towards -b, which matches the angle taken from the
    // negated dot product.
    if (flip) kb = -kb;
    return a * ka + b * kb;
}

PZQUATERNION PZQuaternionSquad2(const PZQUATERNION &q1, const PZQUATERNION &q2,
                                const PZQUATERNION &c1, const PZQUATERNION &c2, float t) {
    // The outer weight is 0 at both ends and 0.5 at t = 0.5, so the curve passes through q1 and q2
    // and c1, c2 bend it in between. No slerp here picks the shorter arc, so the inputs must
    // already have matching signs.
    return slerp(slerp(q1, q2, t, false), slerp(c1, c2, t, false), 2.0f * t * (1.0f - t), false);
}

float EasingFunction(EASING *e, float t) {
    if (e->type < kEasePower || e->type > kEaseBack || e->mode > kEaseInOut) return t;
    const float p = e->parameter;
    // Exponential easing with steepness 0 is the straight line it tends to (0 / 0 otherwise).
    if (e->type == kEaseExponential && p == 0.0f) return t;
    switch (e->mode) {
        case kEaseIn:
            return easeIn(e->type, p, t);
        case kEaseOut:
            return easeOut(e->type, p, t);
        default:
            // Each half runs a full curve at double speed and half height, meeting near 0.5. With
            // power 2, t = 0.25 gives 0.25 * 0.5 = 0.125 and t = 0.75 gives 0.75 * 0.5 + 0.5 =
            // 0.875.
            if (t <= 0.5f) return easeIn(e->type, p, 2.0f * t) * 0.5f;
            return easeOut(e->type, p, 2.0f * t - 1.0f) * 0.5f + 0.5f;
    }
}
