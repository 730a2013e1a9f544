// Quaternions of the content player: the record PZQUATERNION {x, y, z, w} with its operators and
// the free functions over it (products, inverses, axis-angle, Euler angles, matrices, logarithm
// and exponential, and the interpolations lerp, slerp, squad and barycentric).
//
// A unit quaternion (sin(t/2).axis, cos(t/2)) turns by t about axis in the sense of the geometry
// functions (pz_geom.h). PZQuaternionMultiply(a, b) is rotation a followed by rotation b: its
// matrix is the product of the two matrices for row vectors. Nothing normalises its input unless
// it says so; the interpolations expect unit quaternions.
#pragma once

#include "content/base/pz_geom.h"

struct PZQUATERNION {
    float x;
    float y;
    float z;
    float w;

    PZQUATERNION() = default;
    explicit PZQUATERNION(const float *f) : x(f[0]), y(f[1]), z(f[2]), w(f[3]) {}
    PZQUATERNION(float fx, float fy, float fz, float fw) : x(fx), y(fy), z(fz), w(fw) {}

    operator float *() { return &x; }
    operator const float *() const { return &x; }

    PZQUATERNION &operator+=(const PZQUATERNION &q);
    PZQUATERNION &operator-=(const PZQUATERNION &q);
    PZQUATERNION &operator*=(const PZQUATERNION &q);
    PZQUATERNION &operator*=(float f);
    PZQUATERNION &operator/=(float f);
    PZQUATERNION operator+() const { return *this; }
    PZQUATERNION operator-() const { return {-x, -y, -z, -w}; }
    PZQUATERNION operator+(const PZQUATERNION &q) const;
    PZQUATERNION operator-(const PZQUATERNION &q) const;
    PZQUATERNION operator*(const PZQUATERNION &q) const;
    PZQUATERNION operator*(float f) const;
    PZQUATERNION operator/(float f) const;
    bool operator==(const PZQUATERNION &q) const;
    bool operator!=(const PZQUATERNION &q) const { return !(*this == q); }
};

PZQUATERNION operator*(float f, const PZQUATERNION &q);

PZQUATERNION PZQuaternionMultiply(const PZQUATERNION &a, const PZQUATERNION &b);
float PZQuaternionDot(const PZQUATERNION &a, const PZQUATERNION &b);
float PZQuaternionLengthSq(const PZQUATERNION &q);
float PZQuaternionLength(const PZQUATERNION &q);
PZQUATERNION PZQuaternionIdentity();
bool PZQuaternionIsIdentity(const PZQUATERNION &q);
PZQUATERNION PZQuaternionConjugate(const PZQUATERNION &q);
// The conjugate over the squared length, or the plain conjugate for length 0.
PZQUATERNION PZQuaternionInverse(const PZQUATERNION &q);
PZQUATERNION PZQuaternionNormalize(const PZQUATERNION &q);
PZQUATERNION PZQuaternionVector(const _GLVECTOR &v, float w);
PZQUATERNION PZQuaternionRotationAxis(_GLVECTOR axis, float angle);
// Axis and angle of q; w is clamped to -1..1 first, so non-unit input gives a defined result.
void PZQuaternionToAxisAngle(const PZQUATERNION &q, _GLVECTOR &axis, float &angle);
// Roll about Z, then pitch about X, then yaw about Y, with w >= 0.
PZQUATERNION PZQuaternionRotationYawPitchRoll(float yaw, float pitch, float roll);
MATRIX PZMatrixRotationQuaternion(const PZQUATERNION &q);
PZQUATERNION PZQuaternionRotationMatrix(const MATRIX &m);
PZQUATERNION PZQuaternionLn(const PZQUATERNION &q);
PZQUATERNION PZQuaternionExp(const PZQUATERNION &q);
PZQUATERNION PZQuaternionLerp(const PZQUATERNION &a, const PZQUATERNION &b, float t);
PZQUATERNION PZQuaternionSlerp(const PZQUATERNION &a, const PZQUATERNION &b, float t);
// q1 when f + g is 0.
PZQUATERNION PZQuaternionBaryCentric(PZQUATERNION q1, PZQUATERNION q2, PZQUATERNION q3, float f,
                                     float g);
PZQUATERNION PZQuaternionSquad(const PZQUATERNION &q1, const PZQUATERNION &a, const PZQUATERNION &b,
                               const PZQUATERNION &q2, float t);
void PZQuaternionSquadSetup(PZQUATERNION &outA, PZQUATERNION &outB, PZQUATERNION &outC,
                            const PZQUATERNION &q0, const PZQUATERNION &q1, const PZQUATERNION &q2,
                            const PZQUATERNION &q3);
