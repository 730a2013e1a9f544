// Tests of the keyframe curves: Bezier weights and points, the spline and squad walks over
// element arrays (including keys without spline records and a walk that ends at a slot without a
// key), the clamped curve slerp with its 0.999 threshold, and the easing table.
#include "content/base/pz_curve.h"

#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

namespace {

// An element array built from a pattern: 'K' a key with the walk's bit and a spline record,
// 'k' a key without the bit, 'n' a key with the bit but no spline record, '-' no key.
struct Track {
    std::vector<T3DELEMENT> elements;
    std::vector<T3DKEY> keys;
    std::vector<T3DSPLINE> splines;

    Track(const char *pattern, uint8_t bit)
        : elements(strlen(pattern)), keys(strlen(pattern)), splines(strlen(pattern)) {
        for (size_t i = 0; pattern[i] != '\0'; ++i) {
            elements[i] = {};
            keys[i] = {};
            splines[i] = {};
            char c = pattern[i];
            if (c == '-') continue;
            elements[i].key = &keys[i];
            if (c == 'K' || c == 'n') keys[i].keyInterp = bit;
            if (c != 'n') keys[i].spline = &splines[i];
            keys[i].rotationW = 1.0f;
        }
    }
    uint16_t length(size_t i, int part) const {
        const T3DSPLINE &s = splines[i];
        return part == 0   ? s.position.segmentLength
               : part == 1 ? s.rotation.segmentLength
                           : s.scale.segmentLength;
    }
};

TEST(Curve, BezierWeightsAndPoints) {
    for (float t : {0.0f, 0.1f, 0.5f, 0.9f, 1.0f}) {
        float w[4];
        bezierBarycentric(t, w);
        EXPECT_NEAR(w[0] + w[1] + w[2] + w[3], 1.0f, 1e-6f);
        EXPECT_FLOAT_EQ(w[1], 3 * t * (1 - t) * (1 - t));
    }
    const _GLVECTOR p0{0, 0, 0}, p1{1, 2, 0}, p2{3, 2, 1}, p3{4, 0, 2};
    _GLVECTOR a = PZBezierLerp(p0, p1, p2, p3, 0), b = PZBezierLerp(p0, p1, p2, p3, 1);
    EXPECT_EQ(a.x, 0.0f);
    EXPECT_EQ(b.x, 4.0f);
    EXPECT_EQ(b.z, 2.0f);
    _GLVECTOR mid = PZBezierLerp(p0, p1, p2, p3, 0.5f);
    EXPECT_FLOAT_EQ(mid.x, (0 + 3 * 1 + 3 * 3 + 4) / 8.0f);
    EXPECT_FLOAT_EQ(mid.y, (3 * 2 + 3 * 2) / 8.0f);
}

TEST(Curve, BezierWalkMarksKeysAndStoresSegmentLengths) {
    struct Case {
        const char *pattern;
        int first, last;
        unsigned char bit;
        const char *marked;        // 'x' where interpFlags gets the bit
        std::vector<int> lengths;  // segment length stored per slot (0: none)
    } cases[] = {
        {"K--K-L", 0, 5, 8, "x--x--", {3, 0, 0, 2, 0, 0}},
        {"K-kK-L", 0, 5, 32, "x--x--", {3, 0, 0, 2, 0, 0}},  // a key without the bit is a gap
        {"-K-K", 0, 3, 16, "-x--", {0, 2, 0, 0}},
        {"KK", 0, 1, 8, "x-", {1, 0}},
        {"K-n-K", 0, 4, 8, "x-x--", {2, 0, 0, 0, 0}},  // no spline record: no length stored
        {"K--K--K", 2, 5, 8, "---x---", {0, 0, 0, 2, 0, 0, 0}},
        {"K", 0, 0, 8, "-", {0}},
    };
    for (const Case &c : cases) {
        Track t(c.pattern, c.bit);
        CulcBezierControllPoint(t.elements.data(), c.first, c.last, c.bit);
        int part = c.bit == 8 ? 0 : c.bit == 16 ? 1 : 2;
        for (size_t i = 0; i < t.elements.size(); ++i) {
            EXPECT_EQ((t.elements[i].interpFlags & c.bit) != 0, c.marked[i] == 'x')
                << c.pattern << " slot " << i;
            EXPECT_EQ(t.length(i, part), c.lengths[i]) << c.pattern << " slot " << i;
            for (int other = 0; other < 3; ++other) {
                if (other != part) {
                    EXPECT_EQ(t.length(i, other), 0);
                }
            }
        }
    }
}

TEST(Curve, SquadWalkChoosesHemispheres) {
    const float s = std::sqrt(0.5f);
    // q, -q, q, -q, -q: the second is flagged (it lies opposite the first), the third lies with
    // the negated second, the fourth is opposite the third, and so is the key of `last`, which
    // is read whatever its flags.
    Track t("KKKKL", 16);
    const float quats[][4] = {
        {0, 0, s, s}, {0, 0, -s, -s}, {0, 0, s, s}, {0, 0, -s, -s}, {0, 0, -s, -s}};
    for (int i = 0; i < 5; ++i) {
        t.keys[i].rotation = {quats[i][0], quats[i][1], quats[i][2]};
        t.keys[i].rotationW = quats[i][3];
    }
    t.keys[4].keyInterp = 0;  // the slot `last` is read whatever it holds
    CulcSquadControllPoint(t.elements.data(), 0, 4);
    const bool flagged[] = {false, true, false, true, true};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ((t.keys[i].keyInterp & kKeyNegateQuaternion) != 0, flagged[i]) << i;
    }
    for (int i = 0; i < 4; ++i) EXPECT_EQ(t.splines[i].rotation.segmentLength, 1) << i;
    EXPECT_EQ(t.elements[4].interpFlags, 0);

    // The flag is only ever set.
    Track again("KK", 16);
    again.keys[0].keyInterp |= kKeyNegateQuaternion;
    again.keys[1].keyInterp |= kKeyNegateQuaternion;
    CulcSquadControllPoint(again.elements.data(), 0, 1);
    EXPECT_NE(again.keys[0].keyInterp & kKeyNegateQuaternion, 0);
    EXPECT_NE(again.keys[1].keyInterp & kKeyNegateQuaternion, 0);
}

TEST(Curve, SquadWalkEndsAtASlotWithoutAKey) {
    Track t("K-K--", 16);  // the slot `last` (4) has no key record
    t.keys[2].rotationW = -1.0f;
    CulcSquadControllPoint(t.elements.data(), 0, 4);
    EXPECT_EQ(t.splines[0].rotation.segmentLength, 2);
    EXPECT_EQ(t.splines[2].rotation.segmentLength, 2);
    EXPECT_NE(t.keys[2].keyInterp & kKeyNegateQuaternion, 0);
    EXPECT_NE(t.elements[2].interpFlags & 16, 0);
}

TEST(Curve, IsQuatAlign) {
    _GLVECTOR a{0, 0, 1}, b{0, 0, 1}, c{0, 0, -1};
    EXPECT_FALSE(IsQuatAlign(a, 0, b, 0));
    EXPECT_TRUE(IsQuatAlign(a, 0, c, 0));
    EXPECT_FALSE(IsQuatAlign(a, 1, c, 2));  // dot = -1 + 2: the w parts outweigh
    _GLVECTOR zero{0, 0, 0};
    EXPECT_FALSE(IsQuatAlign(zero, 0, zero, 0));
}

TEST(Curve, SlerpClampsAndBlendsLinearlyNearParallel) {
    const PZQUATERNION a{0, 0, 0, 1};
    const PZQUATERNION b = PZQuaternionRotationAxis({0, 0, 1}, 1.0f);
    EXPECT_EQ(slerp(a, b, 1.5f, false), slerp(a, b, 1.0f, false));
    PZQUATERNION end = slerp(a, b, 1.5f, false);
    EXPECT_NEAR(end.z, b.z, 1e-6f);
    EXPECT_NEAR(end.w, b.w, 1e-6f);
    EXPECT_EQ(slerp(a, b, -1.0f, false), a);
    PZQUATERNION mid = slerp(a, b, 0.5f, false);
    EXPECT_NEAR(mid.z, std::sin(0.25f), 1e-6f);

    // dot -0.9995 with the flag off: the plain linear blend, passing near zero.
    const float angle = std::acos(-0.9995f);
    const PZQUATERNION c{0, 0, std::sin(angle), std::cos(angle)};
    ASSERT_LT(PZQuaternionDot(a, c), -0.999f);
    PZQUATERNION lin = slerp(a, c, 0.5f, false);
    EXPECT_FLOAT_EQ(lin.w, 0.5f * a.w + 0.5f * c.w);
    EXPECT_LT(PZQuaternionLength(lin), 0.05f);
    // Just inside the threshold the arc is followed; with the flag the shorter one.
    const float wide = std::acos(-0.99f);
    const PZQUATERNION d{0, 0, std::sin(wide), std::cos(wide)};
    PZQUATERNION arc = slerp(a, d, 0.5f, false);
    EXPECT_NEAR(PZQuaternionLength(arc), 1.0f, 1e-4f);
    PZQUATERNION shorter = slerp(a, d, 0.5f, true);
    EXPECT_NEAR(PZQuaternionLength(shorter), 1.0f, 1e-4f);
    EXPECT_GT(shorter.w, 0.9f);  // halfway along the short arc to -d, close to a
    EXPECT_EQ(PZQuaternionSquad2(a, b, a, b, 0), a);
    EXPECT_NEAR(PZQuaternionSquad2(a, b, a, b, 1).z, b.z, 1e-6f);
}

TEST(Curve, EasingTable) {
    const float pi = 3.1415922f;
    struct Case {
        uint8_t type, mode;
        float parameter, t, want;
    } cases[] = {
        {0, 0, 2, 0.3f, 0.3f},
        {6, 1, 2, 0.3f, 0.3f},
        {1, 3, 2, 0.3f, 0.3f},
        {1, 0, 2, 0.5f, 0.25f},
        {1, 1, 2, 0.5f, 0.75f},
        {1, 2, 2, 0.25f, 0.125f},
        {1, 2, 2, 0.75f, 0.875f},
        {2, 0, 1, 0.5f, (std::exp(0.5f) - 1) / (std::exp(1.0f) - 1)},
        {2, 1, 1, 0.5f, 1 - (std::exp(0.5f) - 1) / (std::exp(1.0f) - 1)},
        {2, 0, 0, 0.3f, 0.3f},  // steepness 0: the straight line
        {2, 1, 0, 0.3f, 0.3f},
        {2, 2, 0, 0.7f, 0.7f},
        {3, 0, 0, 0.5f, std::sin(0.5f * pi * -0.5f) + 1},
        {3, 1, 0, 1.0f, std::sin(1.5707961f)},
        {4, 0, 0, 0.6f, 1 - std::sqrt(1 - 0.36f)},
        {4, 1, 0, 0.4f, std::sqrt(1 - 0.36f)},
        {5, 0, 1.5f, 0.5f, 0.125f + 1.5f * 0.5f * std::sin(-pi * 0.5f)},
        {5, 1, 1.5f, 0.25f, 1 - 0.421875f + 1.5f * 0.75f * std::sin(-pi * 0.75f)},
        {5, 2, 1.5f, 0.75f, (1 - 0.125f + 1.5f * 0.5f * std::sin(-pi * 0.5f)) * 0.5f + 0.5f},
        {1, 0, 2, 1.5f, 2.25f},  // t is not clamped
    };
    for (const Case &c : cases) {
        EASING e{10, c.type, c.mode, c.parameter};
        EXPECT_NEAR(EasingFunction(&e, c.t), c.want, 1e-6f)
            << int(c.type) << "/" << int(c.mode) << " t=" << c.t;
    }
    EASING sine{0, 3, 1, 0};
    EXPECT_EQ(EasingFunction(&sine, 1.0f), std::sin(1.5707961f));  // pi as 3.1415922
    for (uint8_t type = 1; type <= 4; ++type) {  // out mirrors in for types 1 to 4
        EASING in{0, type, 0, 2.5f}, out{0, type, 1, 2.5f};
        for (float t : {0.1f, 0.4f, 0.8f}) {
            EXPECT_NEAR(EasingFunction(&out, t), 1 - EasingFunction(&in, 1 - t), 1e-5f)
                << int(type);
        }
    }
}

}  // namespace
