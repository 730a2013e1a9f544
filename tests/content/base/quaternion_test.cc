// Tests of the quaternion functions against the matrix reference: product order, matrix round
// trips through every branch, slerp thresholds and extrapolation, squad set-up hemispheres,
// yaw-pitch-roll against the axis products, logarithm and exponential, and the operators.
#include "content/base/pz_quaternion.h"

#include <cmath>

#include <gtest/gtest.h>

#include "tests/content/base/maths_reference.h"

namespace {

using namespace tavi::test::content;

PZQUATERNION randomUnit() {
    // The braces fix the order of the four draws from left to right. The engine is shared, so the
    // values also depend on which tests drew from it earlier in the run.
    PZQUATERNION q{uniform(-1, 1), uniform(-1, 1), uniform(-1, 1), uniform(-1, 1)};
    return PZQuaternionNormalize(q);
}

void expectQuat(const PZQUATERNION &got, const PZQUATERNION &want, float tol) {
    // A tolerance of 0 makes this an exact comparison.
    EXPECT_NEAR(got.x, want.x, tol);
    EXPECT_NEAR(got.y, want.y, tol);
    EXPECT_NEAR(got.z, want.z, tol);
    EXPECT_NEAR(got.w, want.w, tol);
}

// The same rotation: q or -q.
void expectSameRotation(const PZQUATERNION &got, const PZQUATERNION &want, float tol) {
    // A negative dot product means the two lie in opposite hemispheres, so got is negated before
    // comparing. Without this a correct rotation of opposite sign would fail.
    expectQuat(PZQuaternionDot(got, want) < 0 ? -got : got, want, tol);
}

TEST(Quaternion, ProductMatrixIsTheMatrixProduct) {
    for (int round = 0; round < 20; ++round) {
        PZQUATERNION a = randomUnit(), b = randomUnit();
        Mat want =
            mul(fromFloat(PZMatrixRotationQuaternion(a)), fromFloat(PZMatrixRotationQuaternion(b)));
        // With row vectors the left factor acts first, so multiplying a by b means a and then b,
        // in quaternions and matrices alike.
        expectNear(PZMatrixRotationQuaternion(PZQuaternionMultiply(a, b)), want, 1e-5);
        expectQuat(a * b, PZQuaternionMultiply(a, b), 0);
    }
    const _GLVECTOR x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1};
    // The loop above takes both sides from the same quaternion-to-matrix function. These fixed
    // rotations are checked against the reference matrices instead, so a shared error in axis or
    // direction would show.
    Mat want = mul(rotation('x', 0.7), rotation('y', -1.1));
    expectNear(PZMatrixRotationQuaternion(PZQuaternionMultiply(PZQuaternionRotationAxis(x, 0.7f),
                                                               PZQuaternionRotationAxis(y, -1.1f))),
               want, 1e-6);
    expectNear(PZMatrixRotationQuaternion(PZQuaternionRotationAxis(z, 0.4f)), rotation('z', 0.4),
               1e-6);
    // The conversion does not normalise: a quaternion of length 2 scales the upper 3x3 part by its
    // squared length, 4, while the corner element stays 1.
    MATRIX four = PZMatrixRotationQuaternion({0, 0, 0, 2});
    for (int i = 0; i < 3; ++i) EXPECT_EQ(four.at(i, i), 4.0f);
    EXPECT_EQ(four.at(3, 3), 1.0f);
}

TEST(Quaternion, MatrixRoundTripsThroughEveryBranch) {
    const _GLVECTOR x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1};
    const PZQUATERNION cases[] = {
        PZQuaternionRotationAxis(Normalize({1, 2, 3}), 0.8f),  // trace > 0
        PZQuaternionRotationAxis(x, float(M_PI)),              // m00 largest
        PZQuaternionRotationAxis(y, float(M_PI)),              // m11 largest
        PZQuaternionRotationAxis(z, float(M_PI)),              // m22 largest
        PZQuaternionRotationAxis(Normalize({1, 0.2f, 0.1f}), 3.0f),
        PZQuaternionRotationAxis(Normalize({0.1f, 1, 0.3f}), 3.1f),
        PZQuaternionRotationAxis(Normalize({0.2f, 0.1f, 1}), 3.0f),
    };
    for (const PZQUATERNION &q : cases) {
        // The trace of a rotation matrix is 1 + 2cos(angle), so a half turn gives -1 and the
        // largest diagonal element picks the branch. A matrix cannot keep the sign of its
        // quaternion, so the comparison ignores it.
        expectSameRotation(PZQuaternionRotationMatrix(PZMatrixRotationQuaternion(q)), q, 5e-5f);
    }
    for (int round = 0; round < 20; ++round) {
        PZQUATERNION q = randomUnit();
        expectSameRotation(PZQuaternionRotationMatrix(PZMatrixRotationQuaternion(q)), q, 1e-4f);
    }
}

TEST(Quaternion, SlerpThresholdsFlipAndExtrapolation) {
    const PZQUATERNION id = PZQuaternionIdentity();
    const PZQUATERNION a = PZQuaternionRotationAxis({0, 0, 1}, 0.5f);
    // Equal ends must give the key back exactly, with no rounding from trigonometry.
    EXPECT_EQ(PZQuaternionSlerp(a, a, 0.3f), a);
    EXPECT_EQ(PZQuaternionSlerp(id, -id, 0.7f), id);  // flipped onto a: dot exactly 1

    // On the arc: a quarter turn about Z, interpolated and extrapolated.
    const PZQUATERNION b = PZQuaternionRotationAxis({0, 0, 1}, float(M_PI / 2));
    // Values of t outside 0..1 carry on along the same arc at the same rate: 1.5 gives 135 degrees
    // and -0.5 gives -45.
    for (float t : {0.0f, 0.25f, 1.0f, 1.5f, -0.5f}) {
        expectQuat(PZQuaternionSlerp(id, b, t),
                   PZQuaternionRotationAxis({0, 0, 1}, t * float(M_PI / 2)), 1e-5f);
        expectQuat(PZQuaternionSlerp(id, -b, t),  // the shorter arc
                   PZQuaternionRotationAxis({0, 0, 1}, t * float(M_PI / 2)), 1e-5f);
    }

    // dot 0.995: the normalised linear blend.
    float half = acosf(0.995f);
    // The dot product with the identity is simply w, so cos(half) sets it to 0.995; half is about
    // 0.1 radian.
    const PZQUATERNION c{0, 0, sinf(half), cosf(half)};
    ASSERT_NEAR(PZQuaternionDot(id, c), 0.995f, 1e-6f);
    PZQUATERNION lerp = PZQuaternionNormalize(id * 0.6f + c * 0.4f);
    // At t = 0.4 the true arc would put z about 8e-6 higher than the blend, so a tolerance of 1e-7
    // tells the two methods apart.
    expectQuat(PZQuaternionSlerp(id, c, 0.4f), lerp, 1e-7f);
    expectQuat(PZQuaternionLerp(id, c, 0.4f), lerp, 0);
}

TEST(Quaternion, SquadSetupHemispheres) {
    const PZQUATERNION q0 = PZQuaternionRotationAxis(Normalize({1, 1, 0}), 0.3f);
    const PZQUATERNION q1 = PZQuaternionRotationAxis(Normalize({0, 1, 1}), 0.9f);
    const PZQUATERNION q2 = PZQuaternionRotationAxis(Normalize({1, 0, 1}), 1.4f);
    const PZQUATERNION q3 = PZQuaternionRotationAxis(Normalize({1, 2, 3}), 2.0f);
    PZQUATERNION a, b, c;
    // The control points belong to the segment from q1 to q2, with q0 and q3 as its outer
    // neighbours. These four keys already share a hemisphere, so c is q2 unchanged.
    PZQuaternionSquadSetup(a, b, c, q0, q1, q2, q3);
    EXPECT_EQ(c, q2);
    // Neighbours given in the other hemisphere are flipped back: the same control points.
    const PZQUATERNION flips[][4] = {{-q0, q1, q2, q3}, {q0, q1, q2, -q3}, {-q0, q1, q2, -q3}};
    for (auto &f : flips) {
        PZQUATERNION fa, fb, fc;
        PZQuaternionSquadSetup(fa, fb, fc, f[0], f[1], f[2], f[3]);
        expectQuat(fa, a, 1e-6f);
        expectQuat(fb, b, 1e-6f);
        EXPECT_EQ(fc, q2);
    }
    // q2 given flipped is flipped back for the segment...
    PZQUATERNION fa, fb, fc;
    PZQuaternionSquadSetup(fa, fb, fc, q0, q1, -q2, q3);
    EXPECT_EQ(fc, q2);
    expectQuat(fa, a, 1e-6f);
    // ...but q3 is compared with q2 as passed, so it is flipped against -q2 and lands opposite.
    PZQUATERNION ga, gb, gc;
    PZQuaternionSquadSetup(ga, gb, gc, q0, q1, -q2, -q3);
    // In the earlier call q3 was flipped to -q3 to match -q2; here -q3 is passed and stays. Both
    // calls therefore use the same q3 and agree on b.
    expectQuat(gb, fb, 1e-6f);
    // Shows that this control point really differs from the one made with q2 unflipped, so the
    // match above is not trivial.
    EXPECT_GT(PZQuaternionLengthSq(fb - b), 1e-4f);
    // The squad curve passes through its keys.
    expectQuat(PZQuaternionSquad(q1, a, b, c, 0), q1, 1e-6f);
    // The end key is compared up to sign, since q2 and -q2 are the same orientation.
    expectSameRotation(PZQuaternionSquad(q1, a, b, c, 1), q2, 1e-5f);
}

TEST(Quaternion, YawPitchRollIsRollThenPitchThenYaw) {
    const _GLVECTOR x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1};
    const float angles[][3] = {{0.3f, 0.2f, 0.1f},    {-1.2f, 0.8f, 2.5f}, {2.0f, -1.0f, -0.4f},
                               {float(M_PI), 0, 0},   {0, float(M_PI), 0}, {0, 0, float(M_PI)},
                               {1.0f, float(M_PI), 0}};
    // Each row holds yaw about Y, pitch about X and roll about Z, in that order. The expected
    // product lists them from roll to yaw because its left factor acts first.
    for (auto &a : angles) {
        PZQUATERNION want =
            PZQuaternionMultiply(PZQuaternionMultiply(PZQuaternionRotationAxis(z, a[2]),
                                                      PZQuaternionRotationAxis(x, a[1])),
                                 PZQuaternionRotationAxis(y, a[0]));
        PZQUATERNION got = PZQuaternionRotationYawPitchRoll(a[0], a[1], a[2]);
        // The half turns bring w close to 0, where a careless division or square root could yield
        // NaN.
        EXPECT_TRUE(std::isfinite(got.x) && std::isfinite(got.w)) << a[0] << " " << a[1];
        // The result is given in the hemisphere with w not negative. The product may have the
        // other sign, hence the sign-blind comparison below.
        EXPECT_GE(got.w, 0.0f);
        expectSameRotation(got, want, 1e-4f);
    }
    EXPECT_EQ(PZQuaternionRotationYawPitchRoll(0, 0, 0), PZQuaternionIdentity());
}

TEST(Quaternion, LnExpAxisAngle) {
    const PZQUATERNION zero{0, 0, 0, 0};
    EXPECT_EQ(PZQuaternionLn(PZQuaternionIdentity()), zero);
    EXPECT_EQ(PZQuaternionExp(zero), PZQuaternionIdentity());
    // The exponential uses only the vector part, so a w of 5 has no effect.
    EXPECT_EQ(PZQuaternionExp({0, 0, 0, 5}), PZQuaternionIdentity());
    for (int round = 0; round < 20; ++round) {
        PZQUATERNION q = randomUnit();
        // Keeps to the hemisphere where the half angle is at most 90 degrees. The round trip below
        // compares components and so would not accept -q.
        if (q.w < 0) q = -q;
        PZQUATERNION ln = PZQuaternionLn(q);
        EXPECT_EQ(ln.w, 0.0f);
        expectQuat(PZQuaternionExp(ln), q, 1e-4f);
    }
    const _GLVECTOR axis = Normalize({1, -2, 0.5f});
    _GLVECTOR gotAxis{};
    float angle = 0;
    PZQuaternionToAxisAngle(PZQuaternionRotationAxis(axis, 1.2f), gotAxis, angle);
    EXPECT_NEAR(angle, 1.2f, 1e-5f);
    expectNear(gotAxis, axis, 1e-5f);
    // The identity has no axis of its own; the answer is a zero vector with angle 0, so callers
    // must not expect a unit axis here.
    PZQuaternionToAxisAngle(PZQuaternionIdentity(), gotAxis, angle);
    EXPECT_EQ(angle, 0.0f);
    expectNear(gotAxis, {0, 0, 0}, 0);
    // w just outside -1..1 (a key that is not quite unit): clamped, so no NaN.
    for (float w : {1.0001f, -1.0001f, 3.0f}) {
        PZQuaternionToAxisAngle({0, 0, 0.01f, w}, gotAxis, angle);
        EXPECT_TRUE(std::isfinite(angle) && std::isfinite(gotAxis.x)) << w;
        PZQUATERNION ln = PZQuaternionLn({0.01f, 0, 0, w});
        EXPECT_TRUE(std::isfinite(ln.x)) << w;
    }
}

TEST(Quaternion, InverseNormalizeBaryCentric) {
    PZQUATERNION inv = PZQuaternionInverse({0, 0, 0, 0});
    // Negative zero compares equal to zero, so only the sign bits can show that the vector part
    // was negated and w was not.
    EXPECT_TRUE(std::signbit(inv.x) && std::signbit(inv.y) && std::signbit(inv.z));
    EXPECT_FALSE(std::signbit(inv.w));
    // A zero quaternion has no direction and comes back as zero, not NaN.
    EXPECT_EQ(PZQuaternionNormalize({0, 0, 0, 0}), PZQUATERNION(0, 0, 0, 0));
    const PZQUATERNION q = randomUnit();
    expectQuat(PZQuaternionMultiply(q, PZQuaternionInverse(q)), PZQuaternionIdentity(), 1e-6f);
    // The inverse divides by the squared length: 2 / 4 = 0.5. The conjugate alone would leave 2.
    expectQuat(PZQuaternionInverse({0, 0, 0, 2}), {0, 0, 0, 0.5f}, 0);
    EXPECT_TRUE(PZQuaternionIsIdentity(PZQuaternionIdentity()));
    // The identity test is exact; even 1e-30 in one component fails it.
    EXPECT_FALSE(PZQuaternionIsIdentity({0, 0, 1e-30f, 1}));
    EXPECT_FLOAT_EQ(PZQuaternionLength({1, 2, 2, 4}), 5.0f);

    const PZQUATERNION q1 = randomUnit(), q2 = randomUnit(), q3 = randomUnit();
    // The last step divides by f + g, so a zero sum has to be answered earlier, with q1.
    EXPECT_EQ(PZQuaternionBaryCentric(q1, q2, q3, 0.4f, -0.4f), q1);  // f + g = 0
    EXPECT_EQ(PZQuaternionBaryCentric(q1, q2, q3, 0, 0), q1);
    // Both inner slerps run to f + g = 0.8, and the outer one mixes them at g / (f + g) = 0.625.
    expectQuat(PZQuaternionBaryCentric(q1, q2, q3, 0.3f, 0.5f),
               PZQuaternionSlerp(PZQuaternionSlerp(q1, q2, 0.8f), PZQuaternionSlerp(q1, q3, 0.8f),
                                 0.5f / 0.8f),
               0);
}

TEST(Quaternion, Operators) {
    PZQUATERNION a{1, 2, 3, 4}, b{0.5f, -1, 2, 0};
    const float raw[4] = {1, 2, 3, 4};
    EXPECT_EQ(PZQUATERNION(raw), a);
    // The conversion gives a view of the four floats in the order x, y, z, w, so index 3 is w.
    const float *f = a;
    EXPECT_EQ(f[3], 4.0f);
    EXPECT_EQ(a + b, PZQUATERNION(1.5f, 1, 5, 4));
    EXPECT_EQ(a - b, PZQUATERNION(0.5f, 3, 1, 4));
    EXPECT_EQ(-a, PZQUATERNION(-1, -2, -3, -4));
    EXPECT_EQ(+a, a);
    EXPECT_EQ(a * 2.0f, PZQUATERNION(2, 4, 6, 8));
    EXPECT_EQ(2.0f * a, a * 2.0f);
    EXPECT_EQ(a / 2.0f, PZQUATERNION(0.5f, 1, 1.5f, 2));
    PZQUATERNION c = a;
    c += b;
    c -= b;
    // Exact equality works because these small values and their sums are represented exactly in
    // float.
    EXPECT_EQ(c, a);
    c *= 2.0f;
    c /= 2.0f;
    EXPECT_EQ(c, a);
    // The left operand stays on the left, which matters because the quaternion product does not
    // commute.
    c *= b;
    EXPECT_EQ(c, PZQuaternionMultiply(a, b));
    EXPECT_TRUE(a != b);
    EXPECT_FLOAT_EQ(PZQuaternionDot(a, b), 0.5f - 2 + 6);
    EXPECT_EQ(PZQuaternionConjugate(a), PZQUATERNION(-1, -2, -3, 4));
    EXPECT_EQ(PZQuaternionVector({1, 2, 3}, 9), PZQUATERNION(1, 2, 3, 9));
}

}  // namespace
