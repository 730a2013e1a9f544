// The stage's ray hit, nearest-point and oriented-box collision tests on a 100,352-triangle model
// against plain double-precision loops in the same run, reporting times and the ratio ours / plain
// (below 1: ours is faster):
// - EXHitCheckEx over every face against a standard ray-triangle intersection loop;
// - MinimumDistanceFrom against a point-triangle distance by projection onto the plane and
//   clamping to the edges;
// - EXCollisionCheck of two overlapping tracks against a loop that tests the eight corners of each
//   box in the other's local frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "bench/support/compare.h"
#include "content/base/render_score.h"
#include "content/stage/pz_collision.h"
#include "content/stage/pz_frame.h"
#include "content/stage/pz_model.h"
#include "content/stage/pz_special_frames.h"
#include "content/stage/pz_stage.h"

namespace {

// The indices are 16-bit: 225 x 225 = 50,625 vertices fit, and kGrid could rise to 256 at most,
// where the highest index is 65,535.
constexpr int kGrid = 225;  // 224 x 224 cells, two triangles each: 100,352 faces

struct D3 {
    double x, y, z;
};
D3 operator-(D3 a, D3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
D3 operator+(D3 a, D3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
D3 operator*(D3 a, double f) { return {a.x * f, a.y * f, a.z * f}; }
double dot(D3 a, D3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
D3 cross(D3 a, D3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// A height field over one sector, and two model tracks showing it.
struct Scene {
    Scene() {
        auto *s = new CSector();
        s->model = &model;
        s->record = &record;
        s->vertexCount = s->totalVertexCount = kGrid * kGrid;
        s->positions = new float[3 * s->vertexCount];
        for (int y = 0; y < kGrid; ++y)
            for (int x = 0; x < kGrid; ++x) {
                float *p = s->positions + 3 * (y * kGrid + x);
                // Heights cycle through 0 to 0.6, so the field isn't flat: x = 3, y = 5 gives 15 %
                // 7 = 1 and a height of 0.1.
                p[0] = float(x), p[1] = float((x * y) % 7) * 0.1f, p[2] = float(y);
            }
        const int cells = (kGrid - 1) * (kGrid - 1);
        s->faceCount = 2 * cells;
        s->indexCount = 3 * s->faceCount;
        s->indices = new uint16_t[s->indexCount];
        s->faceNormals = new float[3 * s->faceCount];
        int k = 0;
        for (int y = 0; y + 1 < kGrid; ++y)
            for (int x = 0; x + 1 < kGrid; ++x) {
                const int a = y * kGrid + x;
                // Both triangles of a cell share the diagonal from a + 1 to a + kGrid and wind the
                // same way, so their normals point to the same side. Cell 0 gives 0, 225, 1 and 1,
                // 225, 226.
                for (int i : {a, a + kGrid, a + 1, a + 1, a + kGrid, a + kGrid + 1})
                    s->indices[k++] = uint16_t(i);
            }
        for (int f = 0; f < s->faceCount; ++f) {
            const _GLVECTOR n =
                GetNormal(vertex(s, 3 * f + 1), vertex(s, 3 * f + 2), vertex(s, 3 * f));
            s->faceNormals[3 * f] = n.x, s->faceNormals[3 * f + 1] = n.y;
            s->faceNormals[3 * f + 2] = n.z;
        }
        model.sectorCount = 1;
        model.sectors = new CSector *[1] { s };
        model.box = {float(kGrid), 1, float(kGrid), 0, 0, 0};
        for (int t = 0; t < 2; ++t) {
            RENDERSCORE &r = scores[t];
            r.castIndex = 0;
            r.parentIndex = -1;
            r.transform[kTransScaleX] = r.transform[kTransScaleX + 1] =
                r.transform[kTransScaleX + 2] = 1;
            list[t] = &r;
        }
        scores[1].transform[kTransPosX] = 100.5f;
        scores[1].transform[kTransRotX + 1] = 0.3f;
        // The stage keeps pointers into this object's own arrays, so a Scene must not be copied or
        // moved once built.
        stage.renderScores = list;
        stage.renderScoreCount = 2;
        stage.frameTable = table;
        stage.ready = 1;
        for (int t = 0; t < 2; ++t) {
            frames[t].CreateFrame(&stage, t, nullptr);
            frames[t].kind = kFrameModel;
            frames[t].model = &model;
            frames[t].sectorTable = model.sectors;
            table[t] = &frames[t];
            frames[t].CulcHierarchy();
        }
    }
    // Members are destroyed in reverse order, so the frames and their table go before the stage.
    // Clearing the pointer keeps the stage from reaching them during its own destruction.
    ~Scene() { stage.frameTable = nullptr; }
    static _GLVECTOR vertex(const CSector *s, int k) {
        // k counts positions in the index array, not vertices: face f has its corners at 3f, 3f +
        // 1 and 3f + 2.
        const float *p = s->positions + 3 * s->indices[k];
        return {p[0], p[1], p[2]};
    }
    D3 corner(int k) const {
        const _GLVECTOR v = vertex(model.sectors[0], k);
        return {v.x, v.y, v.z};
    }

    SECTDATA record{};
    CModel model;
    RENDERSCORE scores[2] = {};
    RENDERSCORE *list[2] = {};
    CStageNull stage;
    CFrame *table[3] = {};
    CModelFrame frames[2];
};

Scene &scene() {
    // Built on the first call and shared by all three benchmarks, which fetch it before handing
    // over their lambdas, so the construction isn't timed.
    static Scene s;
    return s;
}

// The nearest intersection of a ray with any triangle (t > 0), both faces.
double plainRay(const Scene &s, D3 o, D3 d) {
    double best = 1e300;
    const int faces = s.model.sectors[0]->faceCount;
    for (int f = 0; f < faces; ++f) {
        const D3 a = s.corner(3 * f), b = s.corner(3 * f + 1), c = s.corner(3 * f + 2);
        const D3 e1 = b - a, e2 = c - a, pv = cross(d, e2);
        const double det = dot(e1, pv);
        // A determinant near zero means the ray runs parallel to the face, and the division below
        // would blow up. The absolute value lets hits from either side count.
        if (std::fabs(det) < 1e-12) continue;
        const double inv = 1 / det;
        const D3 tv = o - a;
        const double u = dot(tv, pv) * inv;
        if (u < 0 || u > 1) continue;
        const D3 qv = cross(tv, e1);
        const double v = dot(d, qv) * inv;
        // The single bounds describe a parallelogram; the sum cuts it down to the triangle. u =
        // 0.7 and v = 0.5 pass singly but add up to 1.2, outside.
        if (v < 0 || u + v > 1) continue;
        const double t = dot(e2, qv) * inv;
        // t counts in lengths of d, so it is a distance only for a unit direction, as used here.
        // Without a hit 1e300 comes back.
        if (t > 0 && t < best) best = t;
    }
    return best;
}

double segmentSq(D3 p, D3 a, D3 b) {
    const D3 d = b - a;
    double t = dot(p - a, d) / dot(d, d);
    // Beyond an end, the nearest point is the end itself. With a = (0, 0, 0), b = (2, 0, 0) and p
    // = (3, 1, 0), t is 6 / 4 = 1.5, clamped to 1, and the squared distance is 2.
    t = t < 0 ? 0 : t > 1 ? 1 : t;
    const D3 q = a + d * t;
    return dot(p - q, p - q);
}

// The smallest squared distance: the projection onto the plane when it falls inside the face,
// else the nearest of the three clamped edges.
double plainNearest(const Scene &s, D3 p) {
    double best = 1e300;
    const int faces = s.model.sectors[0]->faceCount;
    for (int f = 0; f < faces; ++f) {
        const D3 a = s.corner(3 * f), b = s.corner(3 * f + 1), c = s.corner(3 * f + 2);
        const D3 n = cross(b - a, c - a);
        // n isn't normalised, so h counts in lengths of n and the squared distance is h * h *
        // dot(n, n). With n = (0, 2, 0) and p 3 above the plane, h = 6 / 4 = 1.5 and 2.25 * 4 = 9.
        const double h = dot(p - a, n) / dot(n, n);
        const D3 q = p - n * h;
        double d;
        // q is inside when it lies on the inner side of all three edges; n comes from the same
        // corners, so either winding works.
        if (dot(cross(b - a, q - a), n) >= 0 && dot(cross(c - b, q - b), n) >= 0 &&
            dot(cross(a - c, q - c), n) >= 0) {
            d = h * h * dot(n, n);
        } else {
            d = std::fmin(segmentSq(p, a, b), std::fmin(segmentSq(p, b, c), segmentSq(p, c, a)));
        }
        best = std::fmin(best, d);
    }
    return best;
}

// Whether a corner of either box lies inside the other, in each box's local frame.
bool plainBoxes(Scene &s) {
    const EXBOX &b = s.model.box;
    MATRIX inverse[2];
    for (int t = 0; t < 2; ++t) geomMakeInverseMatrix(inverse[t], *s.frames[t].GetLocalMatrix());
    // Both directions are needed: a box lying wholly inside the other contains none of the other's
    // corners.
    for (int t = 0; t < 2; ++t) {
        const MATRIX &from = *s.frames[t].GetLocalMatrix();
        const MATRIX &to = inverse[1 - t];
        for (int k = 0; k < 8; ++k) {
            // The three bits of k choose max or min per axis: k = 5 is maxX, minY, maxZ.
            const double x = k & 1 ? b.maxX : b.minX, y = k & 2 ? b.maxY : b.minY,
                         z = k & 4 ? b.maxZ : b.minZ;
            double w[3], l[3];
            // Points multiply as row vectors, with the translation in elements 12 to 14: w is the
            // corner in world space, l the same point in the other box's frame.
            for (int c = 0; c < 3; ++c)
                w[c] = x * from.m[c] + y * from.m[4 + c] + z * from.m[8 + c] + from.m[12 + c];
            for (int c = 0; c < 3; ++c)
                l[c] = w[0] * to.m[c] + w[1] * to.m[4 + c] + w[2] * to.m[8 + c] + to.m[12 + c];
            if (l[0] >= b.minX && l[0] <= b.maxX && l[1] >= b.minY && l[1] <= b.maxY &&
                l[2] >= b.minZ && l[2] <= b.maxZ)
                return true;
        }
    }
    return false;
}

void BM_HitCheckEx(benchmark::State &state) {
    Scene &s = scene();
    tavi::bench::compareWithPeer(
        state, "plain",
        [&] {
            // Track 0 is given neither shift nor turn, so the plain loop can take the same ray
            // without transforming it first.
            _GLVECTOR o{150.3f, 5, 77.7f}, d{0, -1, 0};
            float distance = 0;
            benchmark::DoNotOptimize(s.stage.EXHitCheckEx(0, &o, &d, &distance, 0, -1, -1));
        },
        [&] {
            benchmark::DoNotOptimize(plainRay(s, {150.3, 5, 77.7}, {0, -1, 0}));
        });
}
BENCHMARK(BM_HitCheckEx);

void BM_MinimumDistanceFrom(benchmark::State &state) {
    Scene &s = scene();
    tavi::bench::compareWithPeer(
        state, "plain",
        [&] {
            int sector = -1;
            _GLVECTOR nearest{}, normal{};
            benchmark::DoNotOptimize(
                s.model.MinimumDistanceFrom({80.2f, 3, 90.6f}, &sector, &nearest, &normal, 0, -1));
        },
        [&] {
            benchmark::DoNotOptimize(plainNearest(s, {80.2, 3, 90.6}));
        });
}
BENCHMARK(BM_MinimumDistanceFrom);

void BM_CollisionCheck(benchmark::State &state) {
    Scene &s = scene();
    // plainBoxes stops at the first corner found inside, so its time depends on the placement set
    // in Scene.
    tavi::bench::compareWithPeer(
        state, "plain", [&] { benchmark::DoNotOptimize(s.stage.EXCollisionCheck(0, 1)); },
        [&] { benchmark::DoNotOptimize(plainBoxes(s)); });
}
BENCHMARK(BM_CollisionCheck);

}  // namespace
