// Vector and matrix geometry of the content player: the three-component vector _GLVECTOR, the
// 4x4 MATRIX and the free functions over them (products, builders, in-place rotations, the 3x3
// inverse, the camera view matrix, triangle normals and the ray-triangle test of 3D picking).
//
// Conventions: MATRIX element m[r][c] is at index 4r + c; points are row vectors multiplied from
// the left (v' = v.M), rows 0 to 2 hold the images of the axes and row 3 the translation, so
// MatrixMult(A, B) applies A first. The in-place rotations and geomCulcZXY turn +X toward +Y
// about Z, +Y toward +Z about X and +Z toward +X about Y for a positive angle; the builders
// geomRotateX/Y/Z give the transposed matrices. Everything is single precision, stateless and
// allocation-free.
#pragma once

struct _GLVECTOR {
    float x;
    float y;
    float z;
};

struct MATRIX {
    float m[16];
    float &at(int r, int c) { return m[4 * r + c]; }
    float at(int r, int c) const { return m[4 * r + c]; }
};

float SquareMagnitude(_GLVECTOR v);
float Magnitude(_GLVECTOR v);
float DotProduct(const _GLVECTOR &a, const _GLVECTOR &b);
_GLVECTOR CrossProduct(const _GLVECTOR &a, const _GLVECTOR &b);
// v / |v|, or (0, 0, 0) when the squared length is exactly 0.
_GLVECTOR Normalize(_GLVECTOR v);
// The unit normal of triangle a, b, c: Normalize((b - a) x (c - b)).
_GLVECTOR GetNormal(_GLVECTOR a, _GLVECTOR b, _GLVECTOR c);

MATRIX MatrixMult(const MATRIX &a, const MATRIX &b);
MATRIX MatrixMultF(const MATRIX &m, float f);
MATRIX MatrixAdd(const MATRIX &a, const MATRIX &b);
MATRIX TransposeMatrix(const MATRIX &m);
// v times the upper 3x3: a direction.
_GLVECTOR VecMultiMat(const MATRIX &m, _GLVECTOR v);
// v times the upper 3x3 plus row 3: a point (no division by w).
_GLVECTOR VecMultiMatPos(const MATRIX &m, _GLVECTOR v);
void geomIdentityMatrix(MATRIX &m);
MATRIX geomTranslate(_GLVECTOR v);
// Clears m, then sets the diagonal to v (m33 stays 0 until geomCulcT).
void geomCulcS(MATRIX &m, _GLVECTOR v);
// Row 3 = (v, 1).
void geomCulcT(MATRIX &m, _GLVECTOR v);
MATRIX geomRotateX(float a);
MATRIX geomRotateY(float a);
MATRIX geomRotateZ(float a);
// m = m.R on rows 0 to 2, R the builder of the same axis at -a; row 3 and column 3 untouched.
void geomCulcXrot(MATRIX &m, float a);
void geomCulcYrot(MATRIX &m, float a);
void geomCulcZrot(MATRIX &m, float a);
// Upper 3x3 = diag(k).Rz.Rx.Ry with k the current diagonal and angles v = (ax, ay, az).
void geomCulcZXY(MATRIX &m, _GLVECTOR v);
// out = inverse of the upper 3x3 of in, every other element 0; all zero when it is singular.
// out and in must be different matrices.
void geomMakeInverseMatrix(MATRIX &out, const MATRIX &in);
// View matrix of a camera whose world matrix is `world` (+Z forward, +Y up).
void geomMakeViewMatrix(MATRIX &view, const MATRIX &world);

// Rotates *in about Y, then X, then Z by the angles whose cosines and sines are given.
void geomWorldTrs2(_GLVECTOR cosines, _GLVECTOR sines, _GLVECTOR *in, _GLVECTOR *out);
// The inverse of geomWorldTrs2 for the given angles (radians).
void geomWorldTrsReverse(_GLVECTOR *angles, _GLVECTOR *in, _GLVECTOR *out);

// One-sided ray-triangle test: 1 when the ray origin + t.direction (t >= 0) meets the triangle
// from its front (normal.direction <= -0.002). The plane point and t are written to *hit and
// *distance once the plane is met in front of the origin, even when the point is outside.
int geomPick(_GLVECTOR p0, _GLVECTOR p1, _GLVECTOR p2, _GLVECTOR normal, _GLVECTOR *hit,
             float *distance, _GLVECTOR direction, _GLVECTOR origin);

inline _GLVECTOR operator+(_GLVECTOR a, _GLVECTOR b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline _GLVECTOR operator-(_GLVECTOR a, _GLVECTOR b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline _GLVECTOR operator*(_GLVECTOR a, float f) { return {a.x * f, a.y * f, a.z * f}; }
