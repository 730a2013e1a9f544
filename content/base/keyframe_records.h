// The 3D keyframe records of a track, shared by the content loader (which fills them), the
// timeline (which prepares and evaluates them) and the curve functions (pz_curve.h): one
// T3DELEMENT per frame, a T3DKEY on key frames, per-component EASING records and an optional
// T3DSPLINE of control points.
#pragma once

#include <cstdint>

#include "content/base/pz_geom.h"

// Curve parameters of one component of a key.
struct EASING {
    uint16_t span;    // length of the eased segment in frames
    uint8_t type;     // 1 power, 2 exponential, 3 sine, 4 circular, 5 back; else no easing
    uint8_t mode;     // 0 in, 1 out, 2 in-out; else no easing
    float parameter;  // exponent (1), steepness (2), overshoot (5)
};

// One component's part of a spline record: the segment length to the next key of the same
// spline and the two inner control points.
struct T3DSPLINEPART {
    uint16_t segmentLength;
    float control1[4];
    float control2[4];
};

struct T3DSPLINE {
    T3DSPLINEPART position;
    T3DSPLINEPART rotation;
    T3DSPLINEPART scale;
};

// Bits of T3DKEY::keyInterp (and, for bits 0 to 5, of T3DELEMENT::interpFlags).
constexpr uint8_t kKeyEasePosition = 0x01;
constexpr uint8_t kKeyEaseRotation = 0x02;
constexpr uint8_t kKeyEaseScale = 0x04;
constexpr uint8_t kKeySplinePosition = 0x08;
constexpr uint8_t kKeySplineRotation = 0x10;
constexpr uint8_t kKeySplineScale = 0x20;
constexpr uint8_t kKeyNegateQuaternion = 0x40;  // read this key's quaternion negated

struct T3DKEY {
    uint8_t components;  // bits 0 to 2: position, rotation, scale present; 3 to 5: land flags
    uint8_t keyInterp;   // easing bits 0 to 2, spline bits 3 to 5, kKeyNegateQuaternion
    uint16_t segmentLength;
    _GLVECTOR position;
    _GLVECTOR rotation;  // Euler angles, or the vector part of a quaternion
    _GLVECTOR scale;
    float rotationW;  // quaternion w
    float nextRotationW;
    _GLVECTOR positionStep;
    _GLVECTOR rotationStep;
    _GLVECTOR scaleStep;
    EASING positionEasing;
    EASING rotationEasing;
    EASING scaleEasing;
    T3DSPLINE *spline;  // null when the key has no spline record
};

struct T3DELEMENT {
    uint8_t motionFlags;  // bit 7 visible; bits 0 to 2 linear motion of this segment
    uint8_t interpFlags;  // easing bits 0 to 2, spline bits 3 to 5
    uint16_t sinceKey;    // frames since this segment's key frame
    T3DKEY *key;          // key record of a key frame, null elsewhere
};
