// Nearest points on models: the squared distance from a point to one triangle with the nearest
// point and where it lies (inside the face, on an edge, at a corner), and the nearest point over
// a range of a model's sectors. Everything works in the model's own coordinates; the stage's
// distance service (pz_collision.cc) converts world points first.
//
// Meshes come from content: a face whose indices run past the sector's index list or vertex
// count is not read, and a sector without positions or indices gives no triangle.
#include <memory>
#include <new>

#include "content/stage/pz_collision.h"
#include "content/stage/pz_model.h"

namespace {

_GLVECTOR vertexAt(const float *positions, int i) {
    return {positions[3 * i], positions[3 * i + 1], positions[3 * i + 2]};
}

// Squared distance from p to segment (a, b), with the nearest point; kind becomes a corner when
// p lies beyond an end (a foot exactly on an end stays on the edge).
float nearestOnSegment(_GLVECTOR p, _GLVECTOR a, _GLVECTOR b, _GLVECTOR *nearest, int *kind) {
    const _GLVECTOR d = b - a;
    const float len = SquareMagnitude(d);
    float t = len > 0 ? DotProduct(p - a, d) / len : 0;
    if (!(t >= 0)) t = 0, *kind = kNearestCorner;  // NaN included
    if (t > 1) t = 1, *kind = kNearestCorner;
    *nearest = a + d * t;
    return SquareMagnitude(p - *nearest);
}

// Whether the foot of p on the plane of (S, E, T) lies inside the triangle, with the foot and
// the squared height; false for a triangle of no area.
bool footInside(_GLVECTOR p, _GLVECTOR S, _GLVECTOR E, _GLVECTOR T, _GLVECTOR *foot, float *h2) {
    const _GLVECTOR n = Normalize(CrossProduct(E - S, T - S));
    if (SquareMagnitude(n) == 0) return false;
    const float h = DotProduct(n, p) - DotProduct(n, S);
    const _GLVECTOR q = p - n * h;
    auto sameSide = [&](_GLVECTOR from, _GLVECTOR to, _GLVECTOR other) {
        const _GLVECTOR edge = to - from;
        return DotProduct(CrossProduct(edge, q - from), n) *
                   DotProduct(CrossProduct(edge, other - from), n) >=
               0;
    };
    if (!sameSide(S, E, T) || !sameSide(E, T, S) || !sameSide(T, S, E)) return false;
    *foot = q;
    *h2 = h * h;
    return true;
}

}  // namespace

float DistanceSq(_GLVECTOR p, _GLVECTOR a, _GLVECTOR b, _GLVECTOR c, float da, float db, float dc,
                 _GLVECTOR *nearest, int *kind) {
    if (da == 0) return *nearest = a, 0.0f;
    if (db == 0) return *nearest = b, 0.0f;
    if (dc == 0) return *nearest = c, 0.0f;
    *kind = kNearestCorner;

    // The farthest corner is set apart as T; S and E make the first edge.
    _GLVECTOR S, E, T;
    float dS, dE;
    if (da >= db && da >= dc) {
        S = b, E = c, T = a, dS = db, dE = dc;
    } else if (db <= da) {  // db <= da < dc
        S = b, E = a, T = c, dS = db, dE = da;
    } else if (dc <= db) {  // da < db, dc <= db
        S = a, E = c, T = b, dS = da, dE = dc;
    } else {  // da < db < dc
        S = b, E = a, T = c, dS = db, dE = da;
    }

    // Past the corner regions of S and E and outside the first edge's far side, p is nearest to
    // the face, when its foot on the plane lies inside it, or else to one of the two edges at T.
    // (Thin or obtuse triangles put the nearest point on either of them, whichever test led
    // here; a triangle of no area has no face, and those two edges cover its corners' line.)
    auto faceOrEdgesAtT = [&]() {
        float h2 = 0;
        if (footInside(p, S, E, T, nearest, &h2)) return *kind = kNearestFace, h2;
        int kindE = kNearestEdge, kindS = kNearestEdge;
        _GLVECTOR onE{}, onS{};
        const float viaE = nearestOnSegment(p, E, T, &onE, &kindE);
        const float viaS = nearestOnSegment(p, S, T, &onS, &kindS);
        const bool takeE = viaE <= viaS;
        *nearest = takeE ? onE : onS;
        *kind = takeE ? kindE : kindS;
        return takeE ? viaE : viaS;
    };

    const _GLVECTOR e = E - S;
    const _GLVECTOR w = p - S;
    const float t1 = DotProduct(e, w);
    if (t1 < 0) {  // p lies behind S along the first edge
        const _GLVECTOR st = T - S;
        const float t2 = DotProduct(st, w);
        if (t2 < 0) return *nearest = S, dS;
        if (SquareMagnitude(st) == 0) return kFloatMax;
        return faceOrEdgesAtT();
    }
    const _GLVECTOR pe = p - E;
    const float t3 = DotProduct(S - E, pe);
    if (t3 < 0) {  // p lies beyond E
        const _GLVECTOR et = T - E;
        const float t4 = DotProduct(et, pe);
        if (t4 < 0) return *nearest = E, dE;
        if (SquareMagnitude(et) == 0) return kFloatMax;
        return faceOrEdgesAtT();
    }
    const float len = SquareMagnitude(e);
    if (len == 0) return kFloatMax;
    const float f = t1 / len;
    const _GLVECTOR q = S + e * f;       // the foot on the first edge
    if (DotProduct(T - q, p - q) < 0) {  // p lies on the far side of the first edge
        *nearest = q;
        *kind = kNearestEdge;
        return dS - t1 * f;
    }
    return faceOrEdgesAtT();
}

int CModel::MinimumDistanceFrom(_GLVECTOR p, int *sectorOut, _GLVECTOR *nearest, _GLVECTOR *normal,
                                int first, int last) {
    if (sectorCount <= 0 || !sectors) return kNearestNone;
    const int lastSector = sectorCount - 1;
    if (last < 0) last = lastSector;
    if (first < 0) first = 0;
    if (first > lastSector) first = lastSector;
    if (last > lastSector) last = lastSector;

    float best = kFloatMax;
    int bestKind = kNearestNone, bestSector = -1;
    _GLVECTOR bestPoint{}, bestNormal{};
    const int corners = quadMode ? 4 : 3;
    for (int si = first; si <= last; ++si) {
        const CSector *s = sectors[si];
        if (!s || !s->positions || !s->indices || s->vertexCount <= 0) continue;
        std::unique_ptr<float[]> d(new (std::nothrow) float[s->vertexCount]);
        if (!d) continue;
        for (int v = 0; v < s->vertexCount; ++v)
            d[v] = SquareMagnitude(vertexAt(s->positions, v) - p);

        const bool strip = s->record && (s->record->stripFlags & 1);
        const int64_t triangles = strip ? int64_t{s->faceCount} - 2 : s->faceCount;
        for (int64_t i = 0; i < triangles; ++i) {
            const int64_t base = strip ? i : i * corners;
            if (base + 3 > s->indexCount) break;
            const uint16_t *ix = s->indices + base;
            // Odd strip triangles are turned back to the strip's winding.
            const int i0 = ix[0];
            const int i1 = strip && (i & 1) ? ix[2] : ix[1];
            const int i2 = strip && (i & 1) ? ix[1] : ix[2];
            if (i0 == i1 || i1 == i2 || i0 == i2) continue;
            if (i0 >= s->vertexCount || i1 >= s->vertexCount || i2 >= s->vertexCount) continue;
            _GLVECTOR point{};
            int kind = kNearestCorner;  // an exact corner is a corner
            const float dist =
                DistanceSq(p, vertexAt(s->positions, i1), vertexAt(s->positions, i2),
                           vertexAt(s->positions, i0), d[i1], d[i2], d[i0], &point, &kind);
            if (!(dist < best)) continue;
            best = dist;
            bestPoint = point;
            bestKind = kind;
            bestNormal =
                s->faceNormals ? vertexAt(s->faceNormals, static_cast<int>(i)) : _GLVECTOR{};
            bestSector = si;
        }
    }
    if (bestKind == kNearestNone) return kNearestNone;
    if (sectorOut) *sectorOut = bestSector;
    if (nearest) *nearest = bestPoint;
    if (normal) *normal = bestNormal;
    return bestKind;
}
