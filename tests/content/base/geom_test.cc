// Tests of the vector and matrix functions against a double-precision reference: product order,
// the in-place rotations against the builders, the Euler builder, the 3x3 inverse, the view
// matrix, the texture-wrap rotations and the ray-triangle test.
#include "content/base/pz_geom.h"

#include <cfloat>
#include <cmath>

#include <gtest/gtest.h>

#include "tests/content/base/maths_reference.h"

namespace {

using namespace tavi::test::content;

TEST(Geom, VectorFunctions) {
    _GLVECTOR a{1, 2, 3}, b{-2, 0.5f, 4};
    EXPECT_FLOAT_EQ(SquareMagnitude(a), 14.0f);
    EXPECT_FLOAT_EQ(Magnitude({3, 4, 0}), 5.0f);
    EXPECT_FLOAT_EQ(DotProduct(a, b), -2 + 1 + 12);
    expectNear(CrossProduct({1, 0, 0}, {0, 1, 0}), {0, 0, 1}, 0);
    expectNear(CrossProduct(a, b), {2 * 4 - 3 * 0.5f, 3 * -2 - 1 * 4, 1 * 0.5f - 2 * -2}, 1e-6f);
    expectNear(Normalize({0, 3, 4}), {0, 0.6f, 0.8f}, 1e-6f);
    // Squaring 1e-30 gives 1e-60, far below the smallest float, so the length comes out as 0
    // although the vector is not zero. Dividing by it would give infinities, so zeros are expected
    // for both rows.
    const _GLVECTOR zeroes[] = {{0, 0, 0}, {1e-30f, 0, -1e-30f}};  // the second underflows
    for (const _GLVECTOR &z : zeroes) {
        _GLVECTOR n = Normalize(z);
        EXPECT_EQ(n.x, 0.0f);
        EXPECT_EQ(n.y, 0.0f);
        EXPECT_EQ(n.z, 0.0f);
    }
    expectNear(GetNormal({0, 0, 0}, {1, 0, 0}, {0, 1, 0}), {0, 0, 1}, 1e-6f);
    // Two equal corners make one edge zero, and in the next check the three corners lie on one
    // line. Both cross products vanish, so no direction exists and the normal must be exactly
    // zero.
    expectNear(GetNormal({1, 1, 1}, {1, 1, 1}, {0, 1, 0}), {0, 0, 0}, 0);
    expectNear(GetNormal({0, 0, 0}, {1, 1, 1}, {2, 2, 2}), {0, 0, 0}, 0);
}

TEST(Geom, ProductAppliesTheFirstMatrixFirst) {
    for (int round = 0; round < 20; ++round) {
        MATRIX a = randomMatrix(), b = randomMatrix();
        expectNear(MatrixMult(a, b), mul(fromFloat(a), fromFloat(b)), 1e-4);
    }
    // Translate by +X, then turn a quarter about Z: (0,0,0) goes to (0,1,0).
    MATRIX t = geomTranslate({1, 0, 0});
    MATRIX r = toFloat(rotation('z', M_PI / 2));
    expectNear(VecMultiMatPos(MatrixMult(t, r), {0, 0, 0}), {0, 1, 0}, 1e-6f);
    // In the other order the turn leaves the origin where it is and the translation then moves it
    // to (1,0,0), so the two products tell the orders apart.
    expectNear(VecMultiMatPos(MatrixMult(r, t), {0, 0, 0}), {1, 0, 0}, 1e-6f);

    MATRIX m = randomMatrix();
    MATRIX twice = MatrixAdd(m, m);
    MATRIX scaled = MatrixMultF(m, 2.0f);
    MATRIX tt = TransposeMatrix(TransposeMatrix(m));
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(twice.m[i], scaled.m[i]);
        EXPECT_EQ(tt.m[i], m.m[i]);
        // Element i sits at row i / 4, column i % 4, and the index on the right swaps the two: i =
        // 1 reads m[4].
        EXPECT_EQ(TransposeMatrix(m).m[i], m.m[4 * (i % 4) + i / 4]);
    }
}

TEST(Geom, PointsAndDirections) {
    MATRIX m;
    geomIdentityMatrix(m);
    m.at(0, 3) = 5.0f;  // a projective column: ignored, no division
    m.at(3, 3) = 9.0f;
    m.m[12] = 1;
    m.m[13] = 2;
    m.m[14] = 3;
    // Row 3 holds the translation, which is added to a position: 1+1, 1+2, 1+3. A direction leaves
    // it out and comes back unchanged.
    expectNear(VecMultiMatPos(m, {1, 1, 1}), {2, 3, 4}, 0);
    expectNear(VecMultiMat(m, {1, 1, 1}), {1, 1, 1}, 0);
}

TEST(Geom, InPlaceRotationsEqualTheBuildersAtTheNegatedAngle) {
    struct Case {
        void (*inPlace)(MATRIX &, float);
        MATRIX (*builder)(float);
        char axis;
    } cases[] = {{geomCulcXrot, geomRotateX, 'x'},
                 {geomCulcYrot, geomRotateY, 'y'},
                 {geomCulcZrot, geomRotateZ, 'z'}};
    for (const Case &c : cases) {
        for (float a : {0.3f, -1.2f, 2.9f}) {
            MATRIX m = randomMatrix();
            // The full product would also turn the translation in row 3. The in-place functions
            // leave that row alone, so only the first 12 elements are compared with it, and the
            // last four with the matrix before the call.
            MATRIX want = MatrixMult(m, c.builder(-a));
            MATRIX got = m;
            c.inPlace(got, a);
            for (int i = 0; i < 12; ++i) EXPECT_NEAR(got.m[i], want.m[i], 1e-5) << c.axis;
            for (int i = 12; i < 16; ++i) EXPECT_EQ(got.m[i], m.m[i]) << c.axis;
            for (int r = 0; r < 3; ++r) EXPECT_EQ(got.at(r, 3), m.at(r, 3)) << c.axis;
            // The in-place sense: the reference rotation of the same axis at +a.
            expectNear(c.builder(-a), rotation(c.axis, a), 1e-6);
        }
    }
}

TEST(Geom, EulerBuilderIsScaleThenZThenXThenY) {
    for (int round = 0; round < 10; ++round) {
        _GLVECTOR k{uniform(0.5f, 3), uniform(0.5f, 3), uniform(0.5f, 3)};
        _GLVECTOR ang{uniform(-3, 3), uniform(-3, 3), uniform(-3, 3)};
        MATRIX m;
        // geomCulcS has to run first: it fills the matrix, and geomCulcZXY then multiplies the
        // rotations onto what it finds there. This is also why m needs no initial value.
        geomCulcS(m, k);
        EXPECT_EQ(m.at(3, 3), 0.0f);
        m.at(0, 3) = 7.0f;  // column 3 and row 3 are not touched
        m.m[13] = 8.0f;
        geomCulcZXY(m, ang);
        Mat scale = identity();
        scale.m[0][0] = k.x;
        scale.m[1][1] = k.y;
        scale.m[2][2] = k.z;
        // The reference mul applies its left operand first, so the nesting reads from the inside
        // out: scale, then Z, X and Y.
        Mat want =
            mul(mul(mul(scale, rotation('z', ang.z)), rotation('x', ang.x)), rotation('y', ang.y));
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(m.at(r, c), want.m[r][c], 1e-5);
        }
        EXPECT_EQ(m.at(0, 3), 7.0f);
        EXPECT_EQ(m.m[13], 8.0f);
    }
    MATRIX m;
    geomCulcS(m, {2, 3, 4});
    geomCulcZXY(m, {0, 0, 0});
    // With zero angles the rotation changes nothing, so this is the bare result of geomCulcS.
    // Element 15 is still 0 and becomes 1 only when geomCulcT writes the translation.
    const float diag[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(m.m[i], diag[i]);
    geomCulcT(m, {5, 6, 7});
    EXPECT_EQ(m.m[12], 5.0f);
    EXPECT_EQ(m.m[14], 7.0f);
    EXPECT_EQ(m.m[15], 1.0f);
    EXPECT_EQ(m.m[0], 2.0f);
}

TEST(Geom, InverseOfTheUpperBlock) {
    for (int round = 0; round < 30; ++round) {
        MATRIX m = randomMatrix();
        MATRIX inv;
        geomMakeInverseMatrix(inv, m);
        Mat upper = fromFloat(m);
        // Column 3 of the inverse is zero, so the translation row of m adds nothing to the 3x3
        // block of this product, the only part compared with the identity.
        Mat product = mul(fromFloat(inv), upper);
        double det =
            upper.m[0][0] * (upper.m[1][1] * upper.m[2][2] - upper.m[1][2] * upper.m[2][1]) -
            upper.m[0][1] * (upper.m[1][0] * upper.m[2][2] - upper.m[1][2] * upper.m[2][0]) +
            upper.m[0][2] * (upper.m[1][0] * upper.m[2][1] - upper.m[1][1] * upper.m[2][0]);
        // The inverse divides by the determinant, so a small one magnifies float rounding beyond
        // the 1e-3 allowed below.
        if (std::fabs(det) < 0.5) continue;  // keep well-conditioned matrices
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(product.m[r][c], r == c ? 1.0 : 0.0, 1e-3);
        }
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(inv.at(3, i), 0.0f);
            EXPECT_EQ(inv.at(i, 3), 0.0f);
        }
    }
    MATRIX singular = randomMatrix();  // a zero first column: every term of det has a 0 factor
    for (int r = 0; r < 3; ++r) singular.at(r, 0) = 0.0f;
    // Filled with random values so that the zeros expected afterwards must have been written by
    // the call, not left over from before.
    MATRIX inv = randomMatrix();
    geomMakeInverseMatrix(inv, singular);
    for (float e : inv.m) EXPECT_EQ(e, 0.0f);
    MATRIX id;
    geomIdentityMatrix(id);
    geomMakeInverseMatrix(inv, id);
    // Even for the identity, element 15 of the inverse is 0 and not 1: only the 3x3 block is
    // inverted and the rest is cleared.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(inv.m[i], (i == 0 || i == 5 || i == 10) ? 1.0f : 0.0f);
}

TEST(Geom, ViewMatrixOfACamera) {
    MATRIX world = geomTranslate({0, 0, -10});
    MATRIX view;
    geomMakeViewMatrix(view, world);
    // The camera stands at z = -10, so the world origin lies 10 units in front of it. The next
    // point shares the camera's z and therefore gets depth 0.
    expectNear(VecMultiMatPos(view, {0, 0, 0}), {0, 0, 10}, 1e-6f);
    expectNear(VecMultiMatPos(view, {1, 2, -10}), {1, 2, 0}, 1e-6f);
    // A camera turned a quarter about Y, at (5, 0, 0), looks along +X: the point one unit ahead
    // of it lands at (0, 0, 1).
    MATRIX turned = toFloat(rotation('y', M_PI / 2));
    turned.m[12] = 5;
    geomMakeViewMatrix(view, turned);
    // Row 2 of the world matrix is where the camera's own +Z axis points, here +X after the
    // quarter turn.
    _GLVECTOR forward{turned.at(2, 0), turned.at(2, 1), turned.at(2, 2)};
    expectNear(VecMultiMatPos(view, _GLVECTOR{5, 0, 0} + forward), {0, 0, 1}, 1e-5f);
    EXPECT_EQ(view.m[15], 1.0f);
}

TEST(Geom, WorldTrsReverseUndoesWorldTrs2) {
    for (int round = 0; round < 20; ++round) {
        _GLVECTOR ang{uniform(-3, 3), uniform(-3, 3), uniform(-3, 3)};
        _GLVECTOR p{uniform(-5, 5), uniform(-5, 5), uniform(-5, 5)};
        _GLVECTOR cs{cosf(ang.x), cosf(ang.y), cosf(ang.z)};
        _GLVECTOR sn{sinf(ang.x), sinf(ang.y), sinf(ang.z)};
        _GLVECTOR turned{}, back{};
        // The forward function takes ready cosines and sines for each axis, the reverse one the
        // angles themselves, so both must be built from the same ang.
        geomWorldTrs2(cs, sn, &p, &turned);
        geomWorldTrsReverse(&ang, &turned, &back);
        expectNear(back, p, 1e-4f);
        // A rotation keeps lengths. Without this check, a scaling in one function that the other
        // undoes would pass the round trip.
        EXPECT_NEAR(Magnitude(turned), Magnitude(p), 1e-4f);
    }
}

TEST(Geom, PickCases) {
    const _GLVECTOR p0{-1, -1, 0}, p1{1, -1, 0}, p2{0, 1, 0};
    const _GLVECTOR normal = GetNormal(p0, p1, p2);  // +Z: the front faces +Z
    struct Case {
        const char *what;
        _GLVECTOR origin, direction;
        int hit;
        // Tells whether geomPick stores the plane point and the distance. It does so before the
        // inside test decides, so a point outside the triangle has hit 0 and still written true.
        bool written;
        float distance;
    } cases[] = {
        {"straight through the middle", {0, 0, 5}, {0, 0, -1}, 1, true, 5},
        {"with a longer direction, t in its lengths", {0, 0, 5}, {0, 0, -2}, 1, true, 2.5f},
        {"within the parallel margin", {0, 0, 1}, {0, 0, -0.0019f}, 0, false, 0},
        {"at the margin", {0, 0, 0.002f}, {0, 0, -0.002f}, 1, true, 1},
        {"from the back side", {0, 0, -5}, {0, 0, 1}, 0, false, 0},
        {"plane behind the origin", {0, 0, -5}, {0, 0, -1}, 0, false, 0},
        {"plane hit outside the triangle", {3, 3, 5}, {0, 0, -1}, 0, true, 5},
        {"exactly on an edge", {0, -1, 5}, {0, 0, -1}, 0, true, 5},
    };
    for (const Case &c : cases) {
        // The values 99 and -99 are no result of any row, so finding them afterwards proves that
        // the call left its outputs alone.
        _GLVECTOR hit{99, 99, 99};
        float distance = -99;
        EXPECT_EQ(geomPick(p0, p1, p2, normal, &hit, &distance, c.direction, c.origin), c.hit)
            << c.what;
        if (c.written) {
            EXPECT_NEAR(distance, c.distance, 1e-4f) << c.what;
            // The distance counts lengths of the direction, not units: from z = 5 with direction z
            // = -2, 2.5 lengths reach the plane, as 5 - 2 * 2.5 = 0.
            expectNear(hit, c.origin + c.direction * c.distance, 1e-4f);
        } else {
            EXPECT_EQ(distance, -99.0f) << c.what;
            EXPECT_EQ(hit.x, 99.0f) << c.what;
        }
    }
}

}  // namespace
