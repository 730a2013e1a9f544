// Vector and matrix functions: short straight-line float code, each term in the order that the
// header's conventions give, so that results match bit for bit wherever order matters.
#include "content/base/pz_geom.h"

#include <cmath>

namespace {

// The single-precision margin of geomPick: rays closer to parallel than this never hit.
constexpr float kPickParallelMargin = -0.002f;

// Rotates the pair of columns (i, j) of rows 0 to 2: (mi, mj) <- (mi.c - mj.s, mi.s + mj.c).
void rotateColumns(MATRIX &m, int i, int j, float c, float s) {
    for (int r = 0; r < 3; ++r) {
        // Both old values are read before either element is written, since each new one needs the
        // pair. Row 3 is outside the loop, so a translation already in m stays where it is.
        float a = m.at(r, i);
        float b = m.at(r, j);
        m.at(r, i) = a * c - b * s;
        m.at(r, j) = a * s + b * c;
    }
}

// The identity with the 2x2 block (i, j) = (c, -s; s, c).
MATRIX rotation(int i, int j, float a) {
    MATRIX m;
    geomIdentityMatrix(m);
    float c = cosf(a);
    float s = sinf(a);
    // The order of i and j sets the direction of the turn: (2, 0) puts -s in row 2 and s in row 0,
    // while (0, 2) would give the transposed matrix.
    m.at(i, i) = c;
    m.at(i, j) = -s;
    m.at(j, i) = s;
    m.at(j, j) = c;
    return m;
}

}  // namespace

float SquareMagnitude(_GLVECTOR v) { return v.x * v.x + v.y * v.y + v.z * v.z; }

float Magnitude(_GLVECTOR v) { return sqrtf(v.x * v.x + v.y * v.y + v.z * v.z); }

float DotProduct(const _GLVECTOR &a, const _GLVECTOR &b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

_GLVECTOR CrossProduct(const _GLVECTOR &a, const _GLVECTOR &b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

_GLVECTOR Normalize(_GLVECTOR v) {
    float sq = v.x * v.x + v.y * v.y + v.z * v.z;
    // The test is on the computed square, so a vector too small for it also comes back as zero: a
    // length of 1e-30 squares to 1e-60, which single precision rounds to 0.
    if (sq == 0.0f) return {0.0f, 0.0f, 0.0f};
    float len = sqrtf(sq);
    return {v.x / len, v.y / len, v.z / len};
}

_GLVECTOR GetNormal(_GLVECTOR a, _GLVECTOR b, _GLVECTOR c) {
    // The order of the corners picks the side. (0,0,0), (1,0,0), (0,1,0) gives edges (1,0,0) and
    // (-1,1,0) and so the normal (0,0,1); swapping two corners negates it. Corners on one line
    // with an exactly zero cross product give the zero vector.
    return Normalize(CrossProduct(b - a, c - b));
}

MATRIX MatrixMult(const MATRIX &a, const MATRIX &b) {
    // The product is built in a local matrix, so a caller may assign it back to one of the
    // operands.
    MATRIX r;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            r.at(i, j) = a.at(i, 0) * b.at(0, j) + a.at(i, 1) * b.at(1, j) +
                         a.at(i, 2) * b.at(2, j) + a.at(i, 3) * b.at(3, j);
        }
    }
    return r;
}

MATRIX MatrixMultF(const MATRIX &m, float f) {
    MATRIX r;
    // The factor reaches all sixteen elements, row 3 and m33 included.
    for (int i = 0; i < 16; ++i) r.m[i] = m.m[i] * f;
    return r;
}

MATRIX MatrixAdd(const MATRIX &a, const MATRIX &b) {
    MATRIX r;
    for (int i = 0; i < 16; ++i) r.m[i] = a.m[i] + b.m[i];
    return r;
}

MATRIX TransposeMatrix(const MATRIX &m) {
    MATRIX r;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) r.at(i, j) = m.at(j, i);
    }
    return r;
}

_GLVECTOR VecMultiMat(const MATRIX &m, _GLVECTOR v) {
    // The vector is a row, so each result component runs down one column of m. Row 3 takes no
    // part, which is why a translation does not move a direction.
    return {v.x * m.at(0, 0) + v.y * m.at(1, 0) + v.z * m.at(2, 0),
            v.x * m.at(0, 1) + v.y * m.at(1, 1) + v.z * m.at(2, 1),
            v.x * m.at(0, 2) + v.y * m.at(1, 2) + v.z * m.at(2, 2)};
}

_GLVECTOR VecMultiMatPos(const MATRIX &m, _GLVECTOR v) {
    _GLVECTOR d = VecMultiMat(m, v);
    return {d.x + m.m[12], d.y + m.m[13], d.z + m.m[14]};
}

void geomIdentityMatrix(MATRIX &m) {
    // With index 4r + c the diagonal lies at 0, 5, 10 and 15, the multiples of 5.
    for (int i = 0; i < 16; ++i) m.m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

MATRIX geomTranslate(_GLVECTOR v) {
    MATRIX m;
    geomIdentityMatrix(m);
    m.m[12] = v.x;
    m.m[13] = v.y;
    m.m[14] = v.z;
    return m;
}

void geomCulcS(MATRIX &m, _GLVECTOR v) {
    // Clearing wipes any earlier rotation and translation, so this has to come before geomCulcZXY,
    // the in-place rotations and geomCulcT when a world matrix is built.
    for (float &e : m.m) e = 0.0f;
    m.at(0, 0) = v.x;
    m.at(1, 1) = v.y;
    m.at(2, 2) = v.z;
}

void geomCulcT(MATRIX &m, _GLVECTOR v) {
    // Just row 3 is written, so scale and rotation already in the upper 3x3 are kept. Setting m33
    // to 1 completes a matrix that geomCulcS left with 0 there.
    m.m[12] = v.x;
    m.m[13] = v.y;
    m.m[14] = v.z;
    m.m[15] = 1.0f;
}

MATRIX geomRotateX(float a) { return rotation(1, 2, a); }
// The pair is (2, 0), not (0, 2), to keep the cyclic order X, Y, Z, X, so that the three builders
// share one sign convention.
MATRIX geomRotateY(float a) { return rotation(2, 0, a); }
MATRIX geomRotateZ(float a) { return rotation(0, 1, a); }

void geomCulcXrot(MATRIX &m, float a) { rotateColumns(m, 1, 2, cosf(a), sinf(a)); }

void geomCulcYrot(MATRIX &m, float a) {
    // (m0, m2) <- (m0.c + m2.s, -m0.s + m2.c): the column pair (2, 0) turned by a.
    rotateColumns(m, 2, 0, cosf(a), sinf(a));
}

void geomCulcZrot(MATRIX &m, float a) { rotateColumns(m, 0, 1, cosf(a), sinf(a)); }

void geomCulcZXY(MATRIX &m, _GLVECTOR v) {
    // The scale is taken from the diagonal before the lines below overwrite it. It must still be a
    // pure scale here: after a rotation the diagonal holds mixed terms, and a second call would
    // use those as the scale.
    float kx = m.at(0, 0), ky = m.at(1, 1), kz = m.at(2, 2);
    float cX = cosf(v.x), sX = sinf(v.x);
    float cY = cosf(v.y), sY = sinf(v.y);
    float cZ = cosf(v.z), sZ = sinf(v.z);
    m.at(0, 0) = kx * (cZ * cY + sZ * sX * sY);
    m.at(0, 1) = kx * (sZ * cX);
    m.at(0, 2) = kx * (-cZ * sY + sZ * sX * cY);
    m.at(1, 0) = ky * (-sZ * cY + cZ * sX * sY);
    m.at(1, 1) = ky * (cZ * cX);
    m.at(1, 2) = ky * (sZ * sY + cZ * sX * cY);
    m.at(2, 0) = kz * (cX * sY);
    m.at(2, 1) = kz * (-sX);
    m.at(2, 2) = kz * (cX * cY);
}

void geomMakeInverseMatrix(MATRIX &out, const MATRIX &in) {
    // out is cleared before in is read, so passing the same matrix twice would destroy the input.
    for (float &e : out.m) e = 0.0f;
    float m00 = in.at(0, 0), m01 = in.at(0, 1), m02 = in.at(0, 2);
    float m10 = in.at(1, 0), m11 = in.at(1, 1), m12 = in.at(1, 2);
    float m20 = in.at(2, 0), m21 = in.at(2, 1), m22 = in.at(2, 2);
    float det = m00 * m11 * m22 + m01 * m12 * m20 + m02 * m10 * m21 - m00 * m12 * m21 -
                m01 * m10 * m22 - m02 * m11 * m20;
    // The early return leaves the zeros set above as the result. The comparison is exact, so a
    // determinant that is merely tiny still goes on to the division.
    if (det == 0.0f) return;
    float inv = 1.0f / det;
    // These are the cofactors, transposed, over the determinant. For a diagonal of 2, 4, 5 the
    // determinant is 40 and this element is 20 / 40 = 0.5.
    out.at(0, 0) = (m11 * m22 - m12 * m21) * inv;
    out.at(0, 1) = (m02 * m21 - m01 * m22) * inv;
    out.at(0, 2) = (m01 * m12 - m02 * m11) * inv;
    out.at(1, 0) = (m12 * m20 - m10 * m22) * inv;
    out.at(1, 1) = (m00 * m22 - m02 * m20) * inv;
    out.at(1, 2) = (m02 * m10 - m00 * m12) * inv;
    out.at(2, 0) = (m10 * m21 - m11 * m20) * inv;
    out.at(2, 1) = (m01 * m20 - m00 * m21) * inv;
    out.at(2, 2) = (m00 * m11 - m01 * m10) * inv;
}

void geomMakeViewMatrix(MATRIX &view, const MATRIX &world) {
    _GLVECTOR f = Normalize({world.at(2, 0), world.at(2, 1), world.at(2, 2)});
    _GLVECTOR u = {world.at(1, 0), world.at(1, 1), world.at(1, 2)};
    _GLVECTOR p = {world.at(3, 0), world.at(3, 1), world.at(3, 2)};
    // The right axis comes from up and forward, then up is rebuilt from forward and right, so the
    // world matrix may carry scale or an up row that is not square to forward. If up is parallel
    // to forward, both products are zero and so are their columns.
    _GLVECTOR x = CrossProduct(u, f);
    _GLVECTOR y = CrossProduct(f, x);
    x = Normalize(x);
    y = Normalize(y);
    geomIdentityMatrix(view);
    const _GLVECTOR axes[3] = {x, y, f};
    // The axes go into columns because the inverse of a rotation is its transpose. Row 3 moves the
    // camera position to the origin: with unrotated axes and p = (0,0,-10) it becomes (0,0,10), so
    // the world origin lies 10 ahead.
    for (int c = 0; c < 3; ++c) {
        view.at(0, c) = axes[c].x;
        view.at(1, c) = axes[c].y;
        view.at(2, c) = axes[c].z;
        view.at(3, c) = -DotProduct(axes[c], p);
    }
}

void geomWorldTrs2(_GLVECTOR cosines, _GLVECTOR sines, _GLVECTOR *in, _GLVECTOR *out) {
    // The input is copied first, so in and out may point to the same vector.
    float x = in->x, y = in->y, z = in->z;
    float cX = cosines.x, cY = cosines.y, cZ = cosines.z;
    float sX = sines.x, sY = sines.y, sZ = sines.z;
    float x1 = x * cY - z * sY;
    float z1 = z * cY + x * sY;
    float y2 = y * cX + z1 * sX;
    float z2 = z1 * cX - y * sX;
    out->x = x1 * cZ + y2 * sZ;
    out->y = y2 * cZ - x1 * sZ;
    out->z = z2;
}

void geomWorldTrsReverse(_GLVECTOR *angles, _GLVECTOR *in, _GLVECTOR *out) {
    float x = in->x, y = in->y, z = in->z;
    float cX = cosf(angles->x), cY = cosf(angles->y), cZ = cosf(angles->z);
    float sX = sinf(angles->x), sY = sinf(angles->y), sZ = sinf(angles->z);
    // The turns of geomWorldTrs2 are undone in reverse order, Z, X, then Y, each with the opposite
    // sign. The result equals the vector times the matrix geomCulcZXY builds from the same angles
    // on a unit diagonal.
    float x1 = x * cZ - y * sZ;
    float y1 = x * sZ + y * cZ;
    float y2 = y1 * cX - z * sX;
    float z2 = z * cX + y1 * sX;
    out->x = x1 * cY + z2 * sY;
    out->y = y2;
    out->z = z2 * cY - x1 * sY;
}

int geomPick(_GLVECTOR p0, _GLVECTOR p1, _GLVECTOR p2, _GLVECTOR normal, _GLVECTOR *hit,
             float *distance, _GLVECTOR direction, _GLVECTOR origin) {
    float d = DotProduct(normal, direction);
    // Written as a negated comparison so that a NaN is rejected too. What passes is at most
    // -0.002, so the division below cannot be by zero.
    if (!(d <= kPickParallelMargin)) return 0;
    // t counts lengths of direction, so it is a true distance just when direction has unit length.
    float t = DotProduct(normal, p0 - origin) / d;
    if (t < 0.0f) return 0;
    _GLVECTOR p = origin + direction * t;
    *hit = p;
    *distance = t;
    // Seen from a point inside, the cross products of neighbouring corner vectors all point the
    // same way, so comparing two of them with the first is enough. For corners (0,0), (1,0), (0,1)
    // and the point (0.25,0.25) they are 0.25, 0.5 and 0.25. A point exactly on an edge gives a
    // zero product and counts as a miss.
    _GLVECTOR a = p0 - p, b = p1 - p, c = p2 - p;
    _GLVECTOR ab = CrossProduct(a, b);
    _GLVECTOR bc = CrossProduct(b, c);
    if (DotProduct(ab, bc) <= 0.0f) return 0;
    _GLVECTOR ca = CrossProduct(c, a);
    if (DotProduct(ab, ca) <= 0.0f) return 0;
    return 1;
}
