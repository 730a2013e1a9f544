// Quaternion operators and functions. The product is written in the engine's order (rotation a
// then b), the matrix conversions follow the row-vector convention of the geometry functions, and
// the acos-based functions clamp w so that slightly non-unit input cannot give NaN.
#include "content/base/pz_quaternion.h"

#include <cmath>

namespace {

// Below this dot product slerp follows the arc; at or above it, the normalised linear blend.
constexpr float kSlerpLinearThreshold = 0.99f;

// A NaN fails both comparisons and is returned unchanged; only values outside -1 to 1 are pulled
// in, so 1.0000001 becomes 1 and acosf gives 0.
float clampUnit(float w) { return w < -1.0f ? -1.0f : (w > 1.0f ? 1.0f : w); }

// ln(q1^-1 . q2): the tangent of the arc from q1 to q2.
PZQUATERNION lnOfStep(const PZQUATERNION &q1, const PZQUATERNION &q2) {
    // The inverse is the first factor, so the product undoes q1 and then applies q2; swapping the
    // factors would measure the step in another frame.
    return PZQuaternionLn(PZQuaternionMultiply(PZQuaternionInverse(q1), q2));
}

// q2 or -q2, whichever lies in the hemisphere of q1.
PZQUATERNION sameHemisphere(const PZQUATERNION &q1, const PZQUATERNION &q2) {
    // The two squared lengths differ by four times the dot product, so the test asks whether that
    // dot is negative. For q1 = (0, 0, 0, 1) and q2 = (0, 0, 0, -1) they are 0 and 4, and -q2 is
    // returned. A tie keeps q2.
    return PZQuaternionLengthSq(q1 + q2) < PZQuaternionLengthSq(q1 - q2) ? -q2 : q2;
}

}  // namespace

PZQUATERNION &PZQUATERNION::operator+=(const PZQUATERNION &q) {
    x += q.x;
    y += q.y;
    z += q.z;
    w += q.w;
    return *this;
}

PZQUATERNION &PZQUATERNION::operator-=(const PZQUATERNION &q) {
    x -= q.x;
    y -= q.y;
    z -= q.z;
    w -= q.w;
    return *this;
}

// The product is built as a separate value before the assignment, so q *= q works although the
// argument is the object being changed.
PZQUATERNION &PZQUATERNION::operator*=(const PZQUATERNION &q) {
    *this = PZQuaternionMultiply(*this, q);
    return *this;
}

PZQUATERNION &PZQUATERNION::operator*=(float f) {
    x *= f;
    y *= f;
    z *= f;
    w *= f;
    return *this;
}

PZQUATERNION &PZQUATERNION::operator/=(float f) {
    x /= f;
    y /= f;
    z /= f;
    w /= f;
    return *this;
}

PZQUATERNION PZQUATERNION::operator+(const PZQUATERNION &q) const {
    return {x + q.x, y + q.y, z + q.z, w + q.w};
}

PZQUATERNION PZQUATERNION::operator-(const PZQUATERNION &q) const {
    return {x - q.x, y - q.y, z - q.z, w - q.w};
}

PZQUATERNION PZQUATERNION::operator*(const PZQUATERNION &q) const {
    return PZQuaternionMultiply(*this, q);
}

PZQUATERNION PZQUATERNION::operator*(float f) const { return {x * f, y * f, z * f, w * f}; }

// The divisor is not tested here; PZQuaternionInverse and PZQuaternionNormalize check theirs for
// zero before they divide.
PZQUATERNION PZQUATERNION::operator/(float f) const { return {x / f, y / f, z / f, w / f}; }

// Exact comparison of the components: q and -q describe the same rotation but compare unequal.
bool PZQUATERNION::operator==(const PZQUATERNION &q) const {
    return x == q.x && y == q.y && z == q.z && w == q.w;
}

PZQUATERNION operator*(float f, const PZQUATERNION &q) { return q * f; }

// The cross product is subtracted, which makes a the rotation applied first. For example (1, 0, 0,
// 0) times (0, 1, 0, 0) gives z = -1, where the textbook Hamilton product gives +1.
PZQUATERNION PZQuaternionMultiply(const PZQUATERNION &a, const PZQUATERNION &b) {
    return {a.w * b.x + b.w * a.x - (a.y * b.z - a.z * b.y),
            a.w * b.y + b.w * a.y - (a.z * b.x - a.x * b.z),
            a.w * b.z + b.w * a.z - (a.x * b.y - a.y * b.x),
            a.w * b.w - (a.x * b.x + a.y * b.y + a.z * b.z)};
}

float PZQuaternionDot(const PZQUATERNION &a, const PZQUATERNION &b) {
    return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}

float PZQuaternionLengthSq(const PZQUATERNION &q) {
    return q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
}

float PZQuaternionLength(const PZQUATERNION &q) { return sqrtf(PZQuaternionLengthSq(q)); }

PZQUATERNION PZQuaternionIdentity() { return {0.0f, 0.0f, 0.0f, 1.0f}; }

bool PZQuaternionIsIdentity(const PZQUATERNION &q) {
    return q.x == 0.0f && q.y == 0.0f && q.z == 0.0f && q.w == 1.0f;
}

PZQUATERNION PZQuaternionConjugate(const PZQUATERNION &q) { return {-q.x, -q.y, -q.z, q.w}; }

// Dividing by the squared length also makes this right for non-unit input: (0, 0, 0, 2) gives 2 /
// 4 = 0.5 in w, and the product of both is the identity.
PZQUATERNION PZQuaternionInverse(const PZQUATERNION &q) {
    float sq = PZQuaternionLengthSq(q);
    PZQUATERNION c = PZQuaternionConjugate(q);
    return sq > 0.0f ? c / sq : c;
}

// A zero quaternion comes back unchanged instead of being divided by zero.
PZQUATERNION PZQuaternionNormalize(const PZQUATERNION &q) {
    float len = PZQuaternionLength(q);
    return len > 0.0f ? q / len : q;
}

PZQUATERNION PZQuaternionVector(const _GLVECTOR &v, float w) { return {v.x, v.y, v.z, w}; }

// The axis must have length 1 for a unit result, as it is used unscaled. A quarter turn about Z
// gives (0, 0, 0.7071, 0.7071).
PZQUATERNION PZQuaternionRotationAxis(_GLVECTOR axis, float angle) {
    float s = sinf(angle * 0.5f);
    return {s * axis.x, s * axis.y, s * axis.z, cosf(angle * 0.5f)};
}

void PZQuaternionToAxisAngle(const PZQUATERNION &q, _GLVECTOR &axis, float &angle) {
    float theta = acosf(clampUnit(q.w));
    float s = sinf(theta);
    // w = 1 gives theta 0, where no axis can be recovered; the zero vector is returned with angle
    // 0.
    if (s == 0.0f) {
        axis = {0.0f, 0.0f, 0.0f};
    } else {
        axis = {q.x / s, q.y / s, q.z / s};
    }
    angle = 2.0f * theta;
}

PZQUATERNION PZQuaternionRotationYawPitchRoll(float yaw, float pitch, float roll) {
    float cy = cosf(yaw), sy = sinf(yaw);
    float cp = cosf(pitch), sp = sinf(pitch);
    float cr = cosf(roll), sr = sinf(roll);
    // This is one plus the trace of the rotation matrix, equal to 4w². With yaw a quarter turn and
    // the rest 0, t is 2, w is 0.7071, k is 2.828 and y is 2 / 2.828 = 0.7071.
    float t = 1.0f + cy * cp + cy * cr + cp * cr + sy * sp * sr;
    if (t > 1e-6f) {
        float w = 0.5f * sqrtf(t);
        float k = 4.0f * w;
        return {(sp + cy * sp * cr + sy * sr) / k, (sy * cp + sy * cr - cy * sp * sr) / k,
                (cp * sr + cy * sr - sy * sp * cr) / k, w};
    }
    // A half turn: the trace form divides by zero there, so take the product of the three axis
    // rotations, which it equals everywhere else.
    PZQUATERNION q = PZQuaternionMultiply(
        PZQuaternionMultiply(PZQuaternionRotationAxis({0.0f, 0.0f, 1.0f}, roll),
                             PZQuaternionRotationAxis({1.0f, 0.0f, 0.0f}, pitch)),
        PZQuaternionRotationAxis({0.0f, 1.0f, 0.0f}, yaw));
    // Negating all four components keeps the rotation and restores w >= 0, which the square root
    // ensures in the branch above.
    return q.w < 0.0f ? -q : q;
}

// Non-unit input scales the upper 3x3 part by its squared length: (0, 0, 0, 2) puts 4 on the first
// three diagonal entries, while the last stays 1.
MATRIX PZMatrixRotationQuaternion(const PZQUATERNION &q) {
    float xx = q.x * q.x, yy = q.y * q.y, zz = q.z * q.z, ww = q.w * q.w;
    MATRIX m;
    m.at(0, 0) = xx - yy - zz + ww;
    m.at(1, 1) = yy - xx - zz + ww;
    m.at(2, 2) = -xx - yy + zz + ww;
    m.at(0, 1) = 2.0f * (q.x * q.y + q.z * q.w);
    m.at(1, 0) = 2.0f * (q.x * q.y - q.z * q.w);
    m.at(0, 2) = 2.0f * (q.x * q.z - q.y * q.w);
    m.at(2, 0) = 2.0f * (q.x * q.z + q.y * q.w);
    m.at(1, 2) = 2.0f * (q.y * q.z + q.x * q.w);
    m.at(2, 1) = 2.0f * (q.y * q.z - q.x * q.w);
    m.at(0, 3) = m.at(1, 3) = m.at(2, 3) = 0.0f;
    m.at(3, 0) = m.at(3, 1) = m.at(3, 2) = 0.0f;
    m.at(3, 3) = 1.0f;
    return m;
}

// Expects a pure rotation, since the square roots read the diagonal as unscaled.
PZQUATERNION PZQuaternionRotationMatrix(const MATRIX &m) {
    float m00 = m.at(0, 0), m01 = m.at(0, 1), m02 = m.at(0, 2);
    float m10 = m.at(1, 0), m11 = m.at(1, 1), m12 = m.at(1, 2);
    float m20 = m.at(2, 0), m21 = m.at(2, 1), m22 = m.at(2, 2);
    float t = m00 + m11 + m22 + 1.0f;
    // For a rotation t is 4w², so this branch divides by a multiple of w. The identity has t = 4
    // and s = 0.25, giving w = 1.
    if (t > 0.0f) {
        float s = 0.5f / sqrtf(t);
        return {(m12 - m21) * s, (m20 - m02) * s, (m01 - m10) * s, 0.25f / s};
    }
    // With w at zero, the largest diagonal entry picks the largest of x, y and z as divisor,
    // keeping it away from zero. A half turn about X has diagonal 1, -1, -1, so s = 4 and x = 1.
    if (m00 > m11 && m00 > m22) {
        float s = 2.0f * sqrtf(1.0f + m00 - m11 - m22);
        return {0.25f * s, (m01 + m10) / s, (m02 + m20) / s, (m12 - m21) / s};
    }
    if (m11 > m22) {
        float s = 2.0f * sqrtf(1.0f + m11 - m00 - m22);
        return {(m01 + m10) / s, 0.25f * s, (m12 + m21) / s, (m20 - m02) / s};
    }
    float s = 2.0f * sqrtf(1.0f + m22 - m00 - m11);
    return {(m02 + m20) / s, (m12 + m21) / s, 0.25f * s, (m01 - m10) / s};
}

// For a unit quaternion the result is the axis times half the turning angle, with w = 0.
PZQUATERNION PZQuaternionLn(const PZQUATERNION &q) {
    float theta = acosf(clampUnit(q.w));
    float s = sinf(theta);
    if (s == 0.0f) return {0.0f, 0.0f, 0.0f, 0.0f};
    return {theta * (q.x / s), theta * (q.y / s), theta * (q.z / s), 0.0f};
}

// Undoes PZQuaternionLn and ignores the input's w. A zero vector part gives the identity, because
// cosf(0) is 1.
PZQUATERNION PZQuaternionExp(const PZQUATERNION &q) {
    float theta = sqrtf(q.x * q.x + q.y * q.y + q.z * q.z);
    float s = sinf(theta);
    if (theta == 0.0f) return {0.0f, 0.0f, 0.0f, cosf(theta)};
    return {s * (q.x / theta), s * (q.y / theta), s * (q.z / theta), cosf(theta)};
}

// The sign of b is taken as given; PZQuaternionSlerp passes the end it has already flipped.
PZQUATERNION PZQuaternionLerp(const PZQUATERNION &a, const PZQUATERNION &b, float t) {
    return PZQuaternionNormalize(a * (1.0f - t) + b * t);
}

PZQUATERNION PZQuaternionSlerp(const PZQUATERNION &a, const PZQUATERNION &b, float t) {
    PZQUATERNION to = b;
    float d = PZQuaternionDot(a, b);
    // A negative dot means the other sign of b is nearer, so the shorter arc is taken; at t = 1
    // the result is then -b, the same rotation.
    if (d < 0.0f) {
        to = -b;
        d = -d;
    }
    if (d == 1.0f) return a;
    // d lies in 0 to 0.99 here, so acosf is defined and sinf(theta) stays well above zero. Closer
    // pairs would divide by a tiny sine and use the blend below.
    if (d < kSlerpLinearThreshold) {
        float theta = acosf(d);
        return (a * sinf((1.0f - t) * theta) + to * sinf(t * theta)) / sinf(theta);
    }
    return PZQuaternionLerp(a, to, t);
}

PZQUATERNION PZQuaternionBaryCentric(PZQUATERNION q1, PZQUATERNION q2, PZQUATERNION q3, float f,
                                     float g) {
    float s = f + g;
    // Guards the division g / s. Otherwise f = g = 0.25 goes halfway from q1 towards q2 and q3,
    // then halfway between those two points.
    if (s == 0.0f) return q1;
    return PZQuaternionSlerp(PZQuaternionSlerp(q1, q2, s), PZQuaternionSlerp(q1, q3, s), g / s);
}

PZQUATERNION PZQuaternionSquad(const PZQUATERNION &q1, const PZQUATERNION &a, const PZQUATERNION &b,
                               const PZQUATERNION &q2, float t) {
    // The weight 2t(1 - t) is 0 at both ends and 0.5 in the middle, so the curve meets q1 and q2
    // and is only drawn towards a and b between them.
    return PZQuaternionSlerp(PZQuaternionSlerp(q1, q2, t), PZQuaternionSlerp(a, b, t),
                             2.0f * t * (1.0f - t));
}

void PZQuaternionSquadSetup(PZQUATERNION &outA, PZQUATERNION &outB, PZQUATERNION &outC,
                            const PZQUATERNION &q0, const PZQUATERNION &q1, const PZQUATERNION &q2,
                            const PZQUATERNION &q3) {
    // Neighbours are brought to q1's side first so that the logarithms below measure the short way
    // round.
    PZQUATERNION q0s = sameHemisphere(q1, q0);
    PZQUATERNION q2s = sameHemisphere(q1, q2);
    // q3 is compared with q2 as passed, not with the flipped q2.
    PZQUATERNION q3s = sameHemisphere(q2, q3);
    // Evenly spaced keys about one axis give opposite logarithms that cancel, leaving outA = q1.
    // outA must not be the same object as q1, which is read again for outB.
    outA =
        PZQuaternionMultiply(q1, PZQuaternionExp((lnOfStep(q1, q2s) + lnOfStep(q1, q0s)) * -0.25f));
    outB = PZQuaternionMultiply(q2s,
                                PZQuaternionExp((lnOfStep(q2s, q3s) + lnOfStep(q2s, q1)) * -0.25f));
    // Squad needs this possibly negated copy as its q2, since outB was computed from it.
    outC = q2s;
}
