// Nearest points on models: the triangle distance in every branch and corner order against a
// double-precision closest-point reference, the sector walk of MinimumDistanceFrom (strips, ties,
// range clamping, empty ranges, faces that run past the mesh) and the vertex distance of
// MinimumDistance, with hostile coordinates.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "content/stage/pz_collision.h"
#include "content/stage/pz_model.h"
#include "tests/content/base/maths_reference.h"
#include "tests/content/stage/mesh_model.h"

namespace tavi::test::content {
namespace {

struct D3 {
    double x, y, z;
};
D3 d3(_GLVECTOR v) { return {v.x, v.y, v.z}; }
D3 operator-(D3 a, D3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
D3 operator+(D3 a, D3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
D3 operator*(D3 a, double f) { return {a.x * f, a.y * f, a.z * f}; }
double dot(D3 a, D3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The closest point of triangle (a, b, c) to p by its Voronoi regions, in double precision.
D3 closestOnTriangle(D3 p, D3 a, D3 b, D3 c) {
    const D3 ab = b - a, ac = c - a, ap = p - a;
    const double d1 = dot(ab, ap), d2 = dot(ac, ap);
    if (d1 <= 0 && d2 <= 0) return a;
    const D3 bp = p - b;
    const double d3 = dot(ab, bp), d4 = dot(ac, bp);
    if (d3 >= 0 && d4 <= d3) return b;
    const double vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0) return a + ab * (d1 / (d1 - d3));
    const D3 cp = p - c;
    const double d5 = dot(ab, cp), d6 = dot(ac, cp);
    if (d6 >= 0 && d5 <= d6) return c;
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) return a + ac * (d2 / (d2 - d6));
    const double va = d3 * d6 - d5 * d4;
    if (va <= 0 && d4 - d3 >= 0 && d5 - d6 >= 0)
        return b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
    const double denom = 1 / (va + vb + vc);
    return a + ab * (vb * denom) + ac * (vc * denom);
}

float sq(_GLVECTOR p, _GLVECTOR q) { return SquareMagnitude(p - q); }

float distanceSq(_GLVECTOR p, _GLVECTOR a, _GLVECTOR b, _GLVECTOR c, _GLVECTOR *nearest,
                 int *kind) {
    return DistanceSq(p, a, b, c, sq(p, a), sq(p, b), sq(p, c), nearest, kind);
}

constexpr _GLVECTOR kA{0, 0, 0}, kB{2, 0, 0}, kC{1, 1.75f, 0};  // acute
constexpr _GLVECTOR kOA{0, 0, 0}, kOB{4, 0, 0}, kOC{1, 1, 0};   // obtuse at C
constexpr int kUnwritten = 7;

TEST(TriangleDistance, EveryCornerOrderAndBranchAgainstTheReference) {
    // The farthest corner is set apart: row 1 (da largest) S=b E=c T=a; row 2 (db <= da < dc)
    // S=b E=a T=c; row 3 (da < db, dc <= db) S=a E=c T=b; row 4 (da < db < dc) S=b E=a T=c.
    struct Case {
        const char *name;
        _GLVECTOR p, a, b, c;
        int kind;
    } cases[] = {
        {"row 1, behind S: corner S", {2.5f, 0, 0}, kA, kB, kC, kNearestCorner},
        {"row 1, beyond E: corner E", {1, 2, 0}, kA, kB, kC, kNearestCorner},
        {"row 1, beside the first edge", {1.25f, 1.5f, 0}, kA, kB, kC, kNearestEdge},
        {"row 1, above the face", {1, 0.75f, 0.5f}, kA, kB, kC, kNearestFace},
        {"row 1, behind S: edge S-T", {3.5f, -2.5f, 0}, kOA, kOB, kOC, kNearestEdge},
        {"row 2, behind S: corner S", {2.5f, -1.5f, 0}, kA, kB, kC, kNearestCorner},
        {"row 2 with da = db, beside the first edge", {1, -1.5f, 0}, kA, kB, kC, kNearestEdge},
        {"row 2, above the face", {1, 0.2f, 0.5f}, kA, kB, kC, kNearestFace},
        {"row 3, behind S: corner S", {-1.5f, -0.5f, 0}, kA, kB, kC, kNearestCorner},
        {"row 3, beyond E: corner E", {-1, 3, 0}, kA, kB, kC, kNearestCorner},
        {"row 3, beside the first edge", {-1.5f, 1, 0}, kA, kB, kC, kNearestEdge},
        {"row 3, below the face", {0.25f, 0.25f, -1}, kA, kB, kC, kNearestFace},
        {"row 3, beyond E: edge E-T", {1.5f, 1, 0}, kOA, kOB, kOC, kNearestEdge},
        {"row 3, behind S: edge S-T", {0, -3, 0}, kOA, kOB, kOC, kNearestEdge},
        {"row 4, beyond E: corner E", {-1.5f, -1.5f, 0}, kA, kB, kC, kNearestCorner},
        {"row 4, beside the first edge", {0, -1.5f, 0}, kA, kB, kC, kNearestEdge},
        {"row 4, above a corner of the face", {0, 0, 0.5f}, kA, kB, kC, kNearestFace},
        {"all three equal: row 1, above the face",
         {0, 1, 0.75f},
         {-1, 0, 0},
         {1, 0, 0},
         {0, 0, 2},
         kNearestFace},
        // The foot on the plane lies outside the face beyond an edge the first tests do not see:
        // the nearest point is on that edge, not on the plane.
        {"foot beyond the third edge", {0.25f, -0.25f, 0.5f}, kOA, kOB, kOC, kNearestEdge},
        // Corners on one line: no face, the nearest point of the edges.
        {"no area", {1, 1, 0}, {0, 0, 0}, {1, 0, 0}, {2, 0, 0}, kNearestEdge},
        {"no area, beyond the end", {3, 1, 0}, {0, 0, 0}, {1, 0, 0}, {2, 0, 0}, kNearestCorner},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        _GLVECTOR nearest{};
        int kind = kUnwritten;
        const float d = distanceSq(c.p, c.a, c.b, c.c, &nearest, &kind);
        const D3 want = closestOnTriangle(d3(c.p), d3(c.a), d3(c.b), d3(c.c));
        const double wantSq = dot(d3(c.p) - want, d3(c.p) - want);
        EXPECT_NEAR(d, wantSq, 1e-5 * (1 + wantSq));
        EXPECT_NEAR(nearest.x, want.x, 1e-5);
        EXPECT_NEAR(nearest.y, want.y, 1e-5);
        EXPECT_NEAR(nearest.z, want.z, 1e-5);
        EXPECT_EQ(kind, c.kind);
    }
}

TEST(TriangleDistance, RandomTrianglesMatchTheReference) {
    std::uniform_real_distribution<float> u(-1, 1);
    for (int i = 0; i < 5000; ++i) {
        const _GLVECTOR a{u(rng()), u(rng()), u(rng())}, b{u(rng()), u(rng()), u(rng())},
            c{u(rng()), u(rng()), u(rng())};
        const _GLVECTOR p{2 * u(rng()), 2 * u(rng()), 2 * u(rng())};
        _GLVECTOR nearest{};
        int kind = kUnwritten;
        const float d = distanceSq(p, a, b, c, &nearest, &kind);
        if (d == kFloatMax) continue;
        const D3 want = closestOnTriangle(d3(p), d3(a), d3(b), d3(c));
        const double wantSq = dot(d3(p) - want, d3(p) - want);
        ASSERT_NEAR(d, wantSq, 1e-4 * (1 + wantSq))
            << i << " p " << p.x << "," << p.y << "," << p.z << " a " << a.x << "," << a.y << ","
            << a.z << " b " << b.x << "," << b.y << "," << b.z << " c " << c.x << "," << c.y << ","
            << c.z << " kind " << kind;
        ASSERT_NEAR(std::sqrt(dot(d3(nearest) - want, d3(nearest) - want)), 0, 1e-3) << i;
    }
}

TEST(TriangleDistance, ExactCornersAndDegenerateEdges) {
    struct Case {
        const char *name;
        _GLVECTOR p, a, b, c;
        float want;
        _GLVECTOR nearest;
        int kind;
    } cases[] = {
        // A point on a corner answers that corner and leaves the kind as it was.
        {"on a", kA, kA, kB, kC, 0, kA, kUnwritten},
        {"on b", kB, kA, kB, kC, 0, kB, kUnwritten},
        {"on c", kC, kA, kB, kC, 0, kC, kUnwritten},
        // a = b: the first edge (b, a) has zero length.
        {"zero-length first edge",
         {0, 1, 0},
         {0, 0, 0},
         {0, 0, 0},
         {1, 0, 0},
         kFloatMax,
         {9, 9, 9},
         kNearestCorner},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        _GLVECTOR nearest{9, 9, 9};
        int kind = kUnwritten;
        EXPECT_EQ(distanceSq(c.p, c.a, c.b, c.c, &nearest, &kind), c.want);
        expectNear(nearest, c.nearest, 0);
        EXPECT_EQ(kind, c.kind);
    }
}

TEST(TriangleDistance, HostileCoordinatesGiveNoBestHit) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const _GLVECTOR p : {_GLVECTOR{nan, 0, 0}, _GLVECTOR{inf, 0, 0}, _GLVECTOR{0, -inf, 1},
                              _GLVECTOR{1e30f, 1e30f, 1e30f}}) {
        _GLVECTOR nearest{};
        int kind = kUnwritten;
        const float d = distanceSq(p, kA, kB, kC, &nearest, &kind);
        EXPECT_FALSE(d < kFloatMax) << p.x << " " << p.y << " " << p.z;
    }
}

// A square of side 2 at height z as two list triangles, or as a strip of four vertices.
MeshSector square(float z, bool strip = false) {
    MeshSector s;
    s.vertices = {{-1, -1, z}, {1, -1, z}, {-1, 1, z}, {1, 1, z}};
    s.indices = strip ? std::vector<uint16_t>{0, 1, 2, 3} : std::vector<uint16_t>{0, 1, 2, 2, 1, 3};
    s.strip = strip;
    return s;
}

TEST(ModelNearestPoint, SectorsInOrderWithRangesClampedAndTiesKeptByTheEarlier) {
    // Sectors 1 and 2 are the same square: the earlier one keeps the tie.
    MeshModel m({square(5), square(2), square(2), square(-3)});
    for (int i = 0; i < 4; ++i) {
        m.model.sectors[i]->faceNormals[0] = m.model.sectors[i]->faceNormals[3] =
            static_cast<float>(i);  // marks the face normals
    }
    struct Case {
        int first, last;
        int kind, sector;
        float z;
    } cases[] = {
        {-1, -1, kNearestFace, 1, 2}, {-5, 0, kNearestFace, 0, 5},   {2, 99, kNearestFace, 2, 2},
        {3, -1, kNearestFace, 3, -3}, {99, 99, kNearestFace, 3, -3}, {2, 1, kNearestNone, -1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << ".." << c.last);
        int sector = -7;
        _GLVECTOR nearest{9, 9, 9}, normal{9, 9, 9};
        const int kind = m.model.MinimumDistanceFrom({0.5f, 0.25f, 0}, &sector, &nearest, &normal,
                                                     c.first, c.last);
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(sector, c.kind == kNearestNone ? -7 : c.sector);
        if (c.kind == kNearestNone) {
            expectNear(nearest, {9, 9, 9}, 0);
            continue;
        }
        expectNear(nearest, {0.5f, 0.25f, c.z}, 1e-6f);
        EXPECT_EQ(normal.x, static_cast<float>(c.sector));
    }
}

TEST(ModelNearestPoint, StripTrianglesAndTheirFaceNormals) {
    // Strip 0 1 2 3: triangle 1 is (1, 3, 2) after turning back the odd winding; the nearest
    // point of (0.9, 0.9, 1) lies on it, so the recorded normal is face normal 1.
    MeshModel m({square(0, true)});
    float *normals = m.model.sectors[0]->faceNormals;
    for (int k = 0; k < 4; ++k) normals[3 * k] = static_cast<float>(10 + k);
    int sector = -1;
    _GLVECTOR nearest{}, normal{};
    EXPECT_EQ(m.model.MinimumDistanceFrom({0.9f, 0.9f, 1}, &sector, &nearest, &normal, 0, -1),
              kNearestFace);
    expectNear(nearest, {0.9f, 0.9f, 0}, 1e-6f);
    EXPECT_EQ(normal.x, 11.0f);
    // A window with two equal indices gives no triangle.
    MeshSector joint = square(0, true);
    joint.indices = {0, 1, 1, 3};
    MeshModel j({joint});
    EXPECT_EQ(j.model.MinimumDistanceFrom({-0.9f, 0.9f, 1}, &sector, &nearest, &normal, 0, -1),
              kNearestNone);
}

TEST(ModelNearestPoint, MeshesThatDoNotHoldTheirFacesAreNotRead) {
    MeshSector past = square(0);
    past.indices = {0, 1, 9, 0, 1, 2};  // an index past the vertices: only the second face counts
    MeshSector empty;                   // no vertices, no faces
    MeshModel m({past, empty});
    m.model.sectors[0]->faceCount = 40;  // more faces than the index list holds
    int sector = -1;
    _GLVECTOR nearest{}, normal{};
    EXPECT_EQ(m.model.MinimumDistanceFrom({1, 1, 0}, &sector, &nearest, &normal, 0, -1),
              kNearestEdge);
    EXPECT_EQ(sector, 0);
    expectNear(nearest, {0, 0, 0}, 1e-6f);
    EXPECT_EQ(m.model.MinimumDistanceFrom({1, 1, 0}, &sector, &nearest, &normal, 1, 1),
              kNearestNone);
    MeshModel none({});
    EXPECT_EQ(none.model.MinimumDistanceFrom({1, 1, 0}, &sector, &nearest, &normal, -1, -1),
              kNearestNone);
    // A NaN point never becomes a best hit.
    EXPECT_EQ(m.model.MinimumDistanceFrom({std::nanf(""), 0, 0}, &sector, &nearest, &normal, 0, -1),
              kNearestNone);
}

TEST(ModelNearestVertex, VerticesOrTheJointOfASectorWithout) {
    MeshSector bone;
    bone.joint = {0, 3, 4};
    MeshModel m({square(0), bone});
    float d = -1;
    m.model.MinimumDistance({1, 1, 2}, 0, &d);
    EXPECT_FLOAT_EQ(d, 2);
    m.model.MinimumDistance({0, 0, 0}, 1, &d);
    EXPECT_FLOAT_EQ(d, 5);
    m.model.MinimumDistance({0, 0, 0}, 7, &d);  // outside the sectors: the starting value
    EXPECT_FLOAT_EQ(d, std::sqrt(kFloatMax));
}

}  // namespace
}  // namespace tavi::test::content
