// Double-precision reference maths for the geometry and quaternion tests: row-vector matrices
// built independently of the code under test, and random inputs from a fixed seed.
#pragma once

#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "content/base/pz_geom.h"

namespace tavi::test::content {

struct Mat {
    double m[4][4];
};

inline Mat identity() {
    Mat r{};
    for (int i = 0; i < 4; ++i) r.m[i][i] = 1.0;
    return r;
}

inline Mat mul(const Mat &a, const Mat &b) {
    Mat r{};
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            for (int k = 0; k < 4; ++k) r.m[i][j] += a.m[i][k] * b.m[k][j];
        }
    }
    return r;
}

// Rotation by a about one axis for row vectors, turning +X toward +Y about Z, +Y toward +Z about
// X and +Z toward +X about Y.
inline Mat rotation(char axis, double a) {
    Mat r = identity();
    double c = std::cos(a), s = std::sin(a);
    int i = axis == 'x' ? 1 : axis == 'y' ? 2 : 0;
    int j = axis == 'x' ? 2 : axis == 'y' ? 0 : 1;
    r.m[i][i] = c;
    r.m[i][j] = s;
    r.m[j][i] = -s;
    r.m[j][j] = c;
    return r;
}

inline Mat fromFloat(const MATRIX &f) {
    Mat r{};
    for (int i = 0; i < 16; ++i) r.m[i / 4][i % 4] = f.m[i];
    return r;
}

inline MATRIX toFloat(const Mat &d) {
    MATRIX r;
    for (int i = 0; i < 16; ++i) r.m[i] = static_cast<float>(d.m[i / 4][i % 4]);
    return r;
}

// Expects every element of the rows [r0, r1) to match within tol.
inline void expectNear(const MATRIX &got, const Mat &want, double tol, int r0 = 0, int r1 = 4) {
    for (int r = r0; r < r1; ++r) {
        for (int c = 0; c < 4; ++c) {
            EXPECT_NEAR(got.m[4 * r + c], want.m[r][c], tol) << "element " << r << "," << c;
        }
    }
}

inline void expectNear(_GLVECTOR got, _GLVECTOR want, float tol) {
    EXPECT_NEAR(got.x, want.x, tol);
    EXPECT_NEAR(got.y, want.y, tol);
    EXPECT_NEAR(got.z, want.z, tol);
}

inline std::mt19937 &rng() {
    static std::mt19937 engine(20240917);
    return engine;
}

inline float uniform(float lo, float hi) {
    return std::uniform_real_distribution<float>(lo, hi)(rng());
}

inline MATRIX randomMatrix() {
    MATRIX m;
    for (float &e : m.m) e = uniform(-3.0f, 3.0f);
    return m;
}

}  // namespace tavi::test::content
