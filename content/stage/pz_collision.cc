// Collision and hit tests of model tracks: oriented-box and sphere or world-aligned-box collisions
// between two tracks, a ray against the faces of a range of a track's sectors, and the nearest
// point of a track's surface to a world point. The ray and the point are taken into the model's
// space once; only the winner goes back to world space.
//
// Track numbers, sector ranges and coordinates come from scripts and meshes from content: a track
// outside the list or without a model frame never collides or hits, sector ranges are clamped to
// the model, and a face whose indices run past the index list, the vertex count or the face
// normals is not read.
#include "content/stage/pz_collision.h"

#include <cmath>

#include "content/stage/pz_model.h"
#include "content/stage/pz_special_frames.h"

namespace {

// Corner numbers of the box's edges and of each face's normal and reference point.
constexpr int kBoxEdges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                  {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
// Row f holds the three corners handed to GetNormal for face f. Their order sets the normal's
// direction, so swapping two would turn that face inward.
constexpr int kFaceNormalCorners[6][3] = {{0, 5, 1}, {1, 6, 2}, {2, 7, 3},
                                          {3, 4, 0}, {4, 6, 5}, {3, 1, 2}};
// A corner in the plane of face f, from which distances to that face are measured. The last entry,
// 0, is not in the last row above but shares its minimum-y plane.
constexpr int kFaceReference[6] = {0, 1, 2, 3, 4, 0};

_GLVECTOR floats(const float *v) { return {v[0], v[1], v[2]}; }
void store(float *out, _GLVECTOR v) { out[0] = v.x, out[1] = v.y, out[2] = v.z; }

// The faces of one sector in the hit test's order.
struct FaceWalk {
    // The members initialise in this order, and corners and faces both read strip, so strip has to
    // stay declared before them.
    const CSector *s;
    bool strip;
    int corners;
    int64_t faces;

    // Strip mode wins over quads. A strip with a faceCount of 10 holds 8 triangles; a count below
    // 2 gives a negative number of faces, and the caller's loop then runs no step.
    explicit FaceWalk(const CSector *sector, bool quads)
        : s(sector),
          strip(sector->record && (sector->record->stripFlags & 1)),
          corners(strip   ? 3
                  : quads ? 4
                          : 3),
          faces(strip ? int64_t{sector->faceCount} - 2 : sector->faceCount) {}
    // The indices of face f, null when they or its normal lie outside the sector's arrays.
    const uint16_t *indices(int64_t f, _GLVECTOR *normal) const {
        // Strip faces overlap, each starting one index after the last, while listed faces lie end
        // to end. Face 3 reads indices 3 to 5 in a strip, 9 to 11 as a triangle and 12 to 15 as a
        // quad.
        const int64_t base = strip ? f : f * corners;
        // A strip's normal is stored under its third corner, so strip face 3 uses normal 5.
        const int64_t normalIndex = strip ? f + 2 : f;
        // Both limits are checked before any index is read, in 64 bits so that a large face number
        // cannot wrap.
        if (base + corners > s->indexCount || normalIndex >= s->faceCount) return nullptr;
        const uint16_t *ix = s->indices + base;
        for (int k = 0; k < corners; ++k)
            if (ix[k] >= s->vertexCount) return nullptr;
        *normal = floats(s->faceNormals + 3 * normalIndex);
        return ix;
    }
};

// The ray tests of one triangle in order: its normal, the reversed normal and, with both
// directions, the same against the reversed direction (a hit behind the origin).
bool pickTriangle(_GLVECTOR a, _GLVECTOR b, _GLVECTOR c, _GLVECTOR n, _GLVECTOR o, _GLVECTOR dir,
                  bool bothDirections, _GLVECTOR *hit, float *t, bool *behind) {
    // *hit and *t belong to the first test that succeeds. *behind can be left true after a miss,
    // so it has a meaning only when the function answers true.
    const _GLVECTOR back = n * -1.0f;
    *behind = false;
    if (geomPick(a, b, c, n, hit, t, dir, o) || geomPick(a, b, c, back, hit, t, dir, o))
        return true;
    if (!bothDirections) return false;
    const _GLVECTOR reverse = dir * -1.0f;
    *behind = true;
    return geomPick(a, b, c, n, hit, t, reverse, o) || geomPick(a, b, c, back, hit, t, reverse, o);
}

}  // namespace

void GetBoundingVector(const EXBOX *box, _GLVECTOR *corners, const MATRIX *m) {
    const float x1 = box->maxX, y1 = box->maxY, z1 = box->maxZ;
    const float x0 = box->minX, y0 = box->minY, z0 = box->minZ;
    // This order is what kBoxEdges, kFaceNormalCorners and kFaceReference index; a change here has
    // to be carried into all three tables.
    const _GLVECTOR local[8] = {{x0, y0, z0}, {x1, y0, z0}, {x1, y0, z1}, {x0, y0, z1},
                                {x0, y1, z0}, {x1, y1, z0}, {x1, y1, z1}, {x0, y1, z1}};
    // The corners are transformed one by one, so the result is a box turned with the model, not
    // aligned to the world axes.
    for (int i = 0; i < 8; ++i) corners[i] = VecMultiMatPos(*m, local[i]);
}

void GetNormalBoundingVector(const _GLVECTOR *corners, _GLVECTOR *normals) {
    for (int f = 0; f < 6; ++f) {
        const int *k = kFaceNormalCorners[f];
        // The results are in the same face order as kFaceReference, which lets IsInsideCube pair
        // normal f with reference corner f.
        normals[f] = GetNormal(corners[k[0]], corners[k[1]], corners[k[2]]);
    }
}

bool IsInsideCube(_GLVECTOR point, const _GLVECTOR *normals, const _GLVECTOR *corners) {
    for (int f = 0; f < 6; ++f) {
        // For a face with normal (1,0,0) through (1,0,0), the point (0.5,0,0) gives -1 and is
        // behind it, while (2,0,0) gives 1 and is outside. Normalising changes the size of the
        // product, not its sign.
        const _GLVECTOR v = Normalize(point - corners[kFaceReference[f]]);
        // Written so that a NaN coordinate counts as outside.
        if (!(DotProduct(normals[f], v) <= 0)) return false;
    }
    return true;
}

bool IsInsidePolygon(const _GLVECTOR *normalsA, const _GLVECTOR *cornersA,
                     const _GLVECTOR *normalsB, const _GLVECTOR *cornersB) {
    // Each of A's 6 faces is taken against B's 12 edges, up to 72 plane intersections, stopping at
    // the first that counts.
    for (int f = 0; f < 6; ++f) {
        const _GLVECTOR n = normalsA[f];
        const _GLVECTOR P = cornersA[kFaceReference[f]];
        for (const auto &edge : kBoxEdges) {
            const _GLVECTOR S = cornersB[edge[0]];
            const _GLVECTOR d = Normalize(cornersB[edge[1]] - S);
            const float den = DotProduct(n, d);
            // An edge parallel to the face's plane has no single crossing point, and the division
            // below needs a non-zero divisor.
            if (den == 0) continue;
            const _GLVECTOR ps = P - S;
            // Distance from S along d to the face's plane. With n and d both (1,0,0), P at x = 3
            // and S at x = 1, t is 2 and X lies at x = 3.
            const float t = (ps.x * n.x + ps.y * n.y + ps.z * n.z) / den;
            const _GLVECTOR X = S + d * t;
            // t is not limited to the edge's length. The test against B does that, since the line
            // through a box's edge meets the box along that edge alone; the test against A keeps X
            // within the face.
            if (IsInsideCube(X, normalsB, cornersB) && IsInsideCube(X, normalsA, cornersA))
                return true;
        }
    }
    return false;
}

bool GetCollisionInfo(CModelFrame *frame, int mode, _GLVECTOR *centre, EXBOX *box, float *radius) {
    // The frame must have a model; collisionFrame checks this for the stage's two collision
    // services.
    const EXBOX &b = frame->model->box;
    const MATRIX *m = frame->GetLocalMatrix();
    if (mode == 0) {
        // The radius is half the largest component of the transformed diagonal, not half its
        // length: a diagonal of (2,4,6) gives radius 3 and a centre (1,2,3) from q.
        const _GLVECTOR p = VecMultiMatPos(*m, {b.maxX, b.maxY, b.maxZ});
        const _GLVECTOR q = VecMultiMatPos(*m, {b.minX, b.minY, b.minZ});
        const _GLVECTOR d = p - q;
        *centre = q + d * 0.5f;
        *radius = std::fmax(std::fmax(d.x, d.y), d.z) * 0.5f;
        return true;
    }
    if (mode != 1) return false;
    _GLVECTOR c[8];
    GetBoundingVector(&b, c, m);
    // The box starts at the first corner and grows over the other seven. Starting from zeros would
    // stretch it to the world origin.
    EXBOX w{c[0].x, c[0].y, c[0].z, c[0].x, c[0].y, c[0].z};
    for (int i = 1; i < 8; ++i) {
        w.maxX = std::fmax(w.maxX, c[i].x), w.minX = std::fmin(w.minX, c[i].x);
        w.maxY = std::fmax(w.maxY, c[i].y), w.minY = std::fmin(w.minY, c[i].y);
        w.maxZ = std::fmax(w.maxZ, c[i].z), w.minZ = std::fmin(w.minZ, c[i].z);
    }
    *box = w;
    *centre = {(w.maxX + w.minX) * 0.5f, (w.maxY + w.minY) * 0.5f, (w.maxZ + w.minZ) * 0.5f};
    return true;
}

// Gives the track's frame with its matrices brought up to date, or null when it has no model or a
// zero scale on its parent chain.
CModelFrame *CStage::collisionFrame(int track) {
    CModelFrame *f = blurFrame(track);
    if (!f || !f->model || !f->IsSizeExist()) return nullptr;
    // The collision code reads GetLocalMatrix next, which returns what the last hierarchy
    // computation stored.
    f->CulcHierarchy();
    return f;
}

bool CStage::EXCollisionCheck(int a, int b) {
    CModelFrame *fa = collisionFrame(a);
    CModelFrame *fb = fa ? collisionFrame(b) : nullptr;
    if (!fb) return false;
    _GLVECTOR ca[8], cb[8], na[6], nb[6];
    GetBoundingVector(&fa->model->box, ca, fa->GetLocalMatrix());
    GetBoundingVector(&fb->model->box, cb, fb->GetLocalMatrix());
    GetNormalBoundingVector(ca, na);
    GetNormalBoundingVector(cb, nb);
    // The corner tests find a box that lies wholly inside the other, where no edge of one meets a
    // face of the other.
    for (int i = 0; i < 8; ++i)
        if (IsInsideCube(ca[i], nb, cb)) return true;
    for (int i = 0; i < 8; ++i)
        if (IsInsideCube(cb[i], na, ca)) return true;
    // Crossing boxes may have no corner in each other. Both orders are needed because one call
    // tests the edges of just one box: a thin rod through a slab pierces the slab's faces, while
    // the slab's edges can miss the rod.
    return IsInsidePolygon(nb, cb, na, ca) || IsInsidePolygon(na, ca, nb, cb);
}

bool CStage::EXCollisionCheckEX(int a, int b, int mode) {
    CModelFrame *fa = collisionFrame(a);
    CModelFrame *fb = fa ? collisionFrame(b) : nullptr;
    if (!fb) return false;
    _GLVECTOR centreA{}, centreB{};
    EXBOX boxA{}, boxB{};
    float radiusA = 0, radiusB = 0;
    // A mode other than 0 or 1 ends here as no collision.
    if (!GetCollisionInfo(fa, mode, &centreA, &boxA, &radiusA) ||
        !GetCollisionInfo(fb, mode, &centreB, &boxB, &radiusB))
        return false;
    // The comparison is strict, so spheres of radius 1 and 2 with centres 3 apart do not collide.
    if (mode == 0) return std::sqrt(SquareMagnitude(centreA - centreB)) < radiusA + radiusB;
    auto overlap = [](float a1, float a0, float b1, float b0) {
        // True when b's maximum lies within a's range or a's maximum lies within b's. Touching
        // counts, unlike for spheres: 0 to 5 and 5 to 8 overlap.
        return (a1 >= b1 && b1 >= a0) || (a1 <= b1 && a1 >= b0);
    };
    // A gap on a single axis is enough to keep the boxes apart.
    return overlap(boxA.maxX, boxA.minX, boxB.maxX, boxB.minX) &&
           overlap(boxA.maxY, boxA.minY, boxB.maxY, boxB.minY) &&
           overlap(boxA.maxZ, boxA.minZ, boxB.maxZ, boxB.minZ);
}

int CStage::EXHitCheckEx(int track, _GLVECTOR *origin, _GLVECTOR *direction, float *distance,
                         int bothDirections, int firstSector, int lastSector) {
    const RENDERSCORE *rs = recordAt(renderScores, renderScoreCount, track);
    // This exit sets *distance to 0; the later exits with -1 leave the distance, origin and
    // direction as the caller passed them.
    if (!rs || rs->type != kTrackTypeModel) {
        *distance = 0;
        return -1;
    }
    CModelFrame *frame = blurFrame(track);
    if (!frame || !frame->model) return -1;
    frame->CulcHierarchy();
    _GLVECTOR o{}, dir{};
    // The last argument selects GetLocalMatrix, the same matrix that takes the winning hit back to
    // world space below.
    frame->GetWorldToLocal(*origin, &o, *direction, &dir, false);

    CModel *model = frame->model;
    // A frame's own table replaces the model's, but the model's sectorCount bounds both, so a
    // frame table needs at least that many entries.
    CSector **table = frame->sectorTable ? frame->sectorTable : model->sectors;
    const int lastIndex = model->sectorCount - 1;
    const int first = firstSector > 0 ? firstSector : 0;
    // With 5 sectors, a last of -1 or 9 becomes 4, and a negative first becomes 0. A first of 7 is
    // then above last and ends the search.
    const int last = lastSector < 0 || lastSector > lastIndex ? lastIndex : lastSector;
    if (!table || last < first) return -1;

    float best = kFloatMax;
    int result = -1;
    _GLVECTOR bestHit{}, bestNormal{};
    bool bestBehind = false;
    for (int si = first; si <= last; ++si) {
        const CSector *s = table[si];
        if (!s || s->vertexCount <= 0 || s->kind == kSectorSkinned || !s->positions ||
            !s->indices || !s->faceNormals)
            continue;
        // A frame tied to a node tests just the sectors that carry its bone index.
        if (frame->nodeIndex != kNodePlain && frame->nodeIndex != s->boneIndex) continue;
        const FaceWalk walk(s, model->quadMode);
        auto vertex = [s](int i) { return floats(s->positions + 3 * i); };
        for (int64_t f = 0; f < walk.faces; ++f) {
            _GLVECTOR n{};
            const uint16_t *ix = walk.indices(f, &n);
            if (!ix) continue;
            // Repeated indices in a strip make a triangle without area, which cannot be hit.
            if (walk.strip && (ix[0] == ix[1] || ix[1] == ix[2] || ix[0] == ix[2])) continue;
            _GLVECTOR hit{};
            float t = 0;
            bool behind = false;
            bool found = pickTriangle(vertex(ix[0]), vertex(ix[1]), vertex(ix[2]), n, o, dir,
                                      bothDirections != 0, &hit, &t, &behind);
            // A quad is tested as triangles 0-1-2 and 0-2-3 with one shared normal; the second is
            // tried when the first misses.
            if (!found && walk.corners == 4)
                found = pickTriangle(vertex(ix[0]), vertex(ix[2]), vertex(ix[3]), n, o, dir,
                                     bothDirections != 0, &hit, &t, &behind);
            if (!found) continue;
            t = std::fabs(t);
            // Written so that a NaN distance is rejected. On a tie the earlier face is kept.
            if (!(t < best)) continue;
            best = t;
            bestNormal = n;
            bestHit = hit;
            bestBehind = behind;
            result = si;
        }
    }
    if (result < 0) return -1;
    const MATRIX *m = frame->GetLocalMatrix();
    // The offset is turned into a world vector before it is measured, so scale counts: 2 model
    // units under a scale of 3 give 6. A hit behind the origin is reported as a negative distance.
    const float d = Magnitude(VecMultiMat(*m, bestHit - o));
    *distance = bestBehind ? -d : d;
    *origin = VecMultiMatPos(*m, bestHit);
    *direction = Normalize(VecMultiMat(*m, bestNormal));
    // On a hit, *origin now holds the world hit point and *direction the unit face normal,
    // replacing the ray.
    return result;
}

int CStage::EXGetMinimumDistanceFromModel(int track, int firstSector, int lastSector,
                                          _GLVECTOR point, float *distance, _GLVECTOR *nearest,
                                          int *sector, _GLVECTOR *normal) {
    CModelFrame *frame = ready ? asModelFrame(frameAt(track)) : nullptr;
    if (!frame || !frame->model) return kNearestNone;
    frame->CulcHierarchy();
    _GLVECTOR local{};
    // No direction is needed here, and a null output makes GetWorldToLocal skip it.
    frame->GetWorldToLocal(point, &local, {}, nullptr, false);
    _GLVECTOR nearestLocal{}, normalLocal{};
    const int kind = frame->model->MinimumDistanceFrom(local, sector, &nearestLocal, &normalLocal,
                                                       firstSector, lastSector);
    // Without a nearest point, the distance, the point and the normal are not written here.
    if (kind == kNearestNone) return kNearestNone;
    // The distance is measured after the return to world space, so the model's scale is included.
    const MATRIX *m = frame->GetLocalMatrix();
    *nearest = VecMultiMatPos(*m, nearestLocal);
    *normal = VecMultiMat(*m, normalLocal);
    *distance = Magnitude(point - *nearest);
    return kind;
}

int StageHitCheckEx(CStage *stage, int track, float start[3], float end[3], float *distance,
                    bool flag, int first, int last) {
    if (!stage) return -1;
    _GLVECTOR origin = floats(start), direction = floats(end);
    const int sector = stage->EXHitCheckEx(track, &origin, &direction, distance, flag, first, last);
    // Both arrays are written back even on a miss, when they get the values they came with.
    store(start, origin);
    store(end, direction);
    return sector;
}

bool StageCollisionCheck(CStage *stage, int a, int b, bool withMode, int mode) {
    if (!stage) return false;
    // mode has no effect unless withMode is set.
    return withMode ? stage->EXCollisionCheckEX(a, b, mode) : stage->EXCollisionCheck(a, b);
}

int StageMinimumDistance(CStage *stage, int track, int first, int second, const float point[3],
                         float *distance, float nearest[3], float normal[3], int *sector) {
    if (!stage) return kNearestNone;
    // Locals receive the point and normal so that the caller's arrays stay untouched when nothing
    // is found.
    _GLVECTOR n{}, nn{};
    const int kind = stage->EXGetMinimumDistanceFromModel(track, first, second, floats(point),
                                                          distance, &n, sector, &nn);
    if (kind == kNearestNone) return kind;
    store(nearest, n);
    store(normal, nn);
    return kind;
}
