// Texture-coordinate wrapping of model sectors: coordinates generated once from a projection
// (planar, cylindrical, spherical, two-sided planar) or every frame from the viewing direction
// (reflection, normal map), the texture-animation override, and the model-level set-up. The back
// end calls WrapApply for view-dependent layers while drawing and receives changed coordinates
// through the sector's WrapMarge.
#include <cmath>
#include <memory>
#include <new>

#include "content/stage/pz_model.h"

namespace {

// Turns a texture slot's mapping into a WrapRecord of axes, centre, scale and offset, then
// evaluates that record per vertex into the sector's uv arrays. WrapAll drives the set-up for a
// model: WrapTexture fills the records and WrapApply computes the coordinates, at once for fixed
// projections and later, with matrices, for view-dependent ones. wrapDirty ties these together:
// WrapApply does nothing unless it is set and clears it on entry, so a set-up or animation step
// must come before each recomputation. Sectors that refer to a source sector copy its records in a
// second pass.
constexpr int kLayers = 3;
constexpr float kTwoPi = 6.28318453f;  // 0x40C90FD9

enum WrapType : int32_t {
    kWrapNone = -1,
    kWrapPlanar = 0,
    kWrapCylindrical = 1,
    kWrapSpherical = 2,
    kWrapReflection = 3,
    kWrapNormalMap = 4,
    kWrapTwoSided = 5,
};

// Both types need the model's matrix, and reflection the camera's as well, so they cannot be
// computed during set-up.
bool viewDependent(int32_t type) { return type == kWrapReflection || type == kWrapNormalMap; }

const TEXSLOT *slotOf(const SECTDATA *record, int layer) {
    return record && layer >= 0 && layer < kLayers ? record->slots[layer] : nullptr;
}

float scaleOf(float s) { return s == 0 ? 1.0f : s; }

_GLVECTOR vec(const float *p) { return {p[0], p[1], p[2]}; }

// Placement of a wrap type from the description's (or an animation step's) values.
void placement(int32_t type, float su, float sv, float du, float dv, const _GLVECTOR &box,
               float uOrigin, float vOrigin, float out[4]) {
    // A sector flat along x or y has a box side of 0; dividing by it would give infinite (then
    // NaN) coordinates, so such a side counts as 1.
    const _GLVECTOR size{box.x != 0 ? box.x : 1, box.y != 0 ? box.y : 1, box.z};
    // Scales are divided by the box side where a coordinate comes from a length, so that scale 1
    // spans the box once: scale 2 over a side of 4 gives 0.5 per unit, or two repeats. Coordinates
    // that come from an angle need no division. An unknown type leaves out as the caller filled
    // it.
    switch (type) {
        case kWrapPlanar:
            out[0] = su / size.x, out[1] = sv / size.y, out[2] = uOrigin + du,
            out[3] = vOrigin + dv;
            return;
        case kWrapCylindrical:
            out[0] = su, out[1] = sv / size.y, out[2] = du, out[3] = vOrigin + dv;
            return;
        case kWrapSpherical:
        case kWrapReflection:
        case kWrapNormalMap:
            out[0] = su, out[1] = sv, out[2] = du, out[3] = dv;
            return;
        case kWrapTwoSided:
            // Each side gets half of the texture's width: a side of 4 at scale 1 gives 0.125 per
            // unit, a span of 0.5. WrapApply mirrors the back into the other half.
            out[0] = su / size.x * 0.5f, out[1] = sv / size.y, out[2] = uOrigin + du + 0.25f,
            out[3] = vOrigin + dv;
            return;
        default:
            return;
    }
}

}  // namespace

// Sets up one layer from its slot and, for a fixed projection, computes its coordinates at once.
// With recomputeBox 0 the box kept in wrapBox from an earlier call is used again.
void CSector::WrapTexture(int layer, int recomputeBox) {
    const TEXSLOT *d = slotOf(record, layer);
    if (vertexCount <= 0 || !d) return;
    // The type sits above the two lowest bits: a mapping of 21 gives 5, the two-sided projection.
    const int32_t t = d->mapping >> 2;
    const float su = scaleOf(d->uScale), sv = scaleOf(d->vScale);
    _GLVECTOR angles{d->angles[0], d->angles[1], d->angles[2]};
    // wrapBox holds three vectors in a row: origin, size and centre.
    _GLVECTOR origin = vec(wrapBox), size = vec(wrapBox + 3), boxCentre = vec(wrapBox + 6);
    if (recomputeBox && model) {
        model->GetWrapBox(index, angles, &origin, &size, &boxCentre);
        // The record's centring word: 0 moves the origin by the centre, else no centring.
        if ((record->sectorWord & 0xFFFF) == 0)
            origin = origin + boxCentre;
        else
            boxCentre = {0, 0, 0};
        const float box[9] = {origin.x, origin.y,    origin.z,    size.x,     size.y,
                              size.z,   boxCentre.x, boxCentre.y, boxCentre.z};
        std::copy(box, box + 9, wrapBox);
    }
    // The origin as a fraction of the box side, the unit in which placement adds it to the
    // offsets.
    uOrigin = origin.x / (size.x != 0 ? size.x : 1);
    vOrigin = origin.y / (size.y != 0 ? size.y : 1);
    _GLVECTOR up{0, 1, 0}, forward{0, 0, 1}, a, b;
    geomWorldTrsReverse(&angles, &up, &a);
    geomWorldTrsReverse(&angles, &forward, &b);

    WrapRecord &w = wraps[layer];
    w.type = t;
    w.c = boxCentre;
    // The present values go in first, because placement writes nothing for a type it does not
    // know.
    float p[4] = {w.uScale, w.vScale, w.uOffset, w.vOffset};
    placement(t, su, sv, d->uOffset, d->vOffset, size, uOrigin, vOrigin, p);
    w.uScale = p[0], w.vScale = p[1], w.uOffset = p[2], w.vOffset = p[3];
    switch (t) {
        case kWrapPlanar:
        case kWrapTwoSided:
            w.a = a, w.b = b;
            break;
        // The up axis becomes B here, so the height is read along B and the angle is taken around
        // it.
        case kWrapCylindrical:
            w.a = b, w.b = a;
            break;
        case kWrapSpherical:
        case kWrapReflection:
        case kWrapNormalMap:
            w.a = b, w.b = {a.x, -a.y, a.z};
            break;
        default:
            break;
    }
    wrapSetUp[layer] = 1;
    wrapDirty[layer] = 1;
    // Left dirty on purpose: the coordinates have to wait for a call that brings the matrices.
    if (viewDependent(t)) {
        perFrameWrap = 1;
        return;
    }
    WrapApply(layer, nullptr, nullptr, nullptr);
}

// Turns an animation step into an override that replaces the layer's placement for one
// computation; the coordinates themselves change at the next WrapApply.
void CSector::WrapTextureAnim(int layer, WRAPANIMPARAM *p) {
    if (layer < 0 || layer >= kLayers || !p) return;
    // The placement needs the layer's type and box, so a layer without a set-up gets only that
    // from this call.
    if (!wrapSetUp[layer]) {
        WrapTexture(layer, 1);
        return;
    }
    // Written as a negated comparison so that a NaN becomes 1 along with zero and negative scales.
    // The caller's structure is changed.
    if (!(p->uScale > 0)) p->uScale = 1;
    if (!(p->vScale > 0)) p->vScale = 1;
    const _GLVECTOR size = vec(wrapBox + 3);
    WRAPANIMPARAM &o = wrapOverride[layer];
    float out[4] = {o.uScale, o.vScale, o.uOffset, o.vOffset};
    placement(wraps[layer].type, p->uScale, p->vScale, p->uOffset, p->vOffset, size, uOrigin,
              vOrigin, out);
    o = {out[0], out[1], out[2], out[3]};
    overridePending[layer] = 1;
    wrapDirty[layer] = 1;
}

// Reading an override uses it up, so the next computation returns to the set-up values unless
// another step arrives.
void CSector::GetWrapParam(int layer, float *su, float *sv, float *du, float *dv) {
    if (overridePending[layer]) {
        overridePending[layer] = 0;
        const WRAPANIMPARAM &o = wrapOverride[layer];
        *su = o.uScale, *sv = o.vScale, *du = o.uOffset, *dv = o.vOffset;
        return;
    }
    const WrapRecord &w = wraps[layer];
    *su = w.uScale, *sv = w.vScale, *du = w.uOffset, *dv = w.vOffset;
}

// Computes a layer's coordinates for each vertex and passes them on. The fixed projections take
// null matrices; the view-dependent ones return without writing when a matrix or the normals are
// missing. The dirty flag and a pending override are used up even then.
void CSector::WrapApply(int layer, MATRIX *, MATRIX *m, MATRIX *camera) {
    if (layer < 0 || layer >= kLayers || !wrapDirty[layer]) return;
    wrapDirty[layer] = 0;
    const WrapRecord &w = wraps[layer];
    const int32_t type = w.type;
    if (type < 0) return;
    float su, sv, du, dv;
    GetWrapParam(layer, &su, &sv, &du, &dv);
    const _GLVECTOR A = w.a, B = w.b;
    _GLVECTOR C = w.c;
    // The third axis, perpendicular to the other two. With A = (0, 1, 0) and B = (0, 0, 1) it is
    // (-1, 0, 0), which is why the planar case negates su to make u grow along x.
    const _GLVECTOR W = CrossProduct(B, A);
    float *out = uv[layer];
    if (!out || !positions) return;
    MATRIX M{};
    _GLVECTOR e{};
    std::unique_ptr<float[]> ownNormals;
    const float *n = normals;
    switch (type) {
        case kWrapCylindrical:
            C.z = 0;
            break;
        case kWrapReflection:
            if (!normals || !m || !camera) return;
            M = *m;
            e = {camera->at(3, 0), camera->at(3, 1), camera->at(3, 2)};
            break;
        case kWrapNormalMap:
            if (!normals || !m) return;
            M = *m;
            du = 1 - du;
            dv = 1 - dv;
            break;
        case kWrapTwoSided:
            // Merged normals are shared between faces and would blur which side a vertex belongs
            // to, so separate ones are made; the pointer frees them on return.
            if (model && model->mergedNormals) {
                ownNormals.reset(CreateNormalNoCommon());
                n = ownNormals.get();
            }
            if (!n) return;
            break;
        default:
            break;
    }
    // The merged-normal array holds one normal per vertex and one more; flat-shading copies
    // past it get no normal.
    const int normalCount = ownNormals ? vertexCount + 1 : totalVertexCount;
    minU = minV = kFloatMax;
    // Runs over the flat-shading copies too, since they are drawn with coordinates of their own.
    for (int i = 0; i < totalVertexCount; ++i) {
        const _GLVECTOR P = vec(positions + 3 * i);
        const _GLVECTOR N = n && i < normalCount ? vec(n + 3 * i) : _GLVECTOR{};
        _GLVECTOR q = P + C;
        if (type == kWrapReflection) q = VecMultiMat(M, q);
        if (type == kWrapNormalMap) q = VecMultiMat(M, N);
        float a = DotProduct(W, q), b = DotProduct(A, q), c = DotProduct(B, q);
        float u = 0, v = 0;
        switch (type) {
            case kWrapPlanar:
                u = a * -su - du;
                v = 1 - b * sv + dv;
                break;
            case kWrapCylindrical:
                // The angle covers one turn, so su is the number of repeats around the axis: a
                // quarter turn at scale 1 moves u by -0.25.
                u = atan2f(a, b) * su / -kTwoPi + du;
                v = 1 - c * sv + dv;
                break;
            case kWrapSpherical: {
                const float len = Magnitude({a, b, c});
                u = atan2f(a, b) * su / kTwoPi - du;
                // Before scale and offset, v runs from -1 at one pole through -0.5 at the equator
                // to 0 at the pole along B. A vertex at the centre has no direction and counts as
                // on the equator.
                v = (asinf(len != 0 ? c / len : 0) - kHalfPi) * sv * kInvPi - dv;
                break;
            }
            case kWrapReflection: {
                const _GLVECTOR nn = VecMultiMat(M, N);
                const float sq = DotProduct(nn, nn);
                // Dividing by the squared length makes up for normals that the matrix has scaled;
                // a zero normal leaves the position itself as the direction.
                _GLVECTOR r =
                    sq != 0 ? q + nn * (2 * (DotProduct(nn, q) + DotProduct(nn, e)) / sq) : q;
                r = Normalize(r);
                a = DotProduct(W, r), b = DotProduct(A, r), c = DotProduct(B, r);
                float theta = atan2f(2 * a, b);
                // Moves the angle from -pi ... pi to 0 ... 2 pi, so that u starts out in 0 ... 1.
                if (theta < 0) theta += kTwoPi;
                const float len = Magnitude({a, b, c});
                u = theta / kTwoPi - du;
                v = (asinf(len != 0 ? c / len : 0) - kHalfPi) * kInvPi - dv;
                break;
            }
            case kWrapNormalMap: {
                const _GLVECTOR d = Normalize(VecMultiMat(M, P));
                // An eighth of the direction to the vertex is mixed into the normal, so that
                // vertices of a flat face, whose normals are equal, do not collapse onto one point
                // of the texture.
                const _GLVECTOR t =
                    Normalize({a + 0.125f * d.x, b + 0.125f * d.y, c + 0.125f * d.z});
                u = (t.x * -0.5f + 0.5f) * su + du;
                v = (t.z * 0.5f + 0.5f) * sv + dv;
                break;
            }
            case kWrapTwoSided:
                u = a * su + du;
                // A vertex whose normal points against B belongs to the back and takes the
                // mirrored half: 0.2 becomes 0.8.
                if (DotProduct(B, N) < 0) u = 1 - u;
                v = 1 - b * sv + dv;
                break;
            default:
                break;
        }
        out[2 * i] = u;
        out[2 * i + 1] = v;
        if (u < minU) minU = u;
        if (v < minV) minV = v;
    }
    WrapMarge(layer);
}

// Measures, in the mapping's rotated space, the box around the sectors that share the given
// mapping sector. boxCentre comes back negated, so that adding it to a position centres it.
void CModel::GetWrapBox(int sector, _GLVECTOR angles, _GLVECTOR *origin, _GLVECTOR *size,
                        _GLVECTOR *boxCentre) {
    _GLVECTOR cs{cosf(angles.x), cosf(angles.y), cosf(angles.z)};
    _GLVECTOR sn{sinf(angles.x), sinf(angles.y), sinf(angles.z)};
    EXBOX g{};
    GetGroupBox(&g, 2, sector);
    const _GLVECTOR gc{(g.maxX + g.minX) * 0.5f, (g.maxY + g.minY) * 0.5f,
                       (g.maxZ + g.minZ) * 0.5f};
    // Starts inside out, so that the first vertex sets both ends.
    _GLVECTOR lo{kFloatMax, kFloatMax, kFloatMax}, hi{-kFloatMax, -kFloatMax, -kFloatMax};
    for (int k = sector < 0 ? 0 : sector; k < sectorCount && sectors; ++k) {
        const CSector *s = sectors[k];
        if (!s || s->mappingSector != sector || s->vertexCount <= 0 || !s->positions) continue;
        for (int i = 0; i < s->vertexCount; ++i) {
            _GLVECTOR p = vec(s->positions + 3 * i) - gc, v;
            geomWorldTrs2(cs, sn, &p, &v);
            lo = {std::fmin(lo.x, v.x), std::fmin(lo.y, v.y), std::fmin(lo.z, v.z)};
            hi = {std::fmax(hi.x, v.x), std::fmax(hi.y, v.y), std::fmax(hi.z, v.z)};
        }
    }
    // The corners were measured from the group's centre; adding the rotated centre puts the origin
    // back in terms of the rotated model space.
    _GLVECTOR g0 = gc, rc;
    geomWorldTrs2(cs, sn, &g0, &rc);
    *origin = lo + rc;
    *size = hi - lo;
    *boxCentre = gc * -1.0f;
    _GLVECTOR z{0, 0, 1};
    geomWorldTrs2(cs, sn, &z, &wrapDirection);
}

// Sets up the layers of a model's sectors in two passes. With viewDependentOnly, only reflection
// and normal-map layers are set up, from the box already stored; other layers have just their type
// noted and keep their coordinates.
void CModel::WrapAll(bool recomputeBox, bool viewDependentOnly) {
    if (!data || data->vertexCount <= 0 || sectorCount <= 0 || !sectors) return;
    for (int k = 0; k < sectorCount; ++k) {
        CSector *s = sectors[k];
        if (!s || !s->record || s->record->sourceSector >= 0) continue;
        s->wraps[0].type = s->wraps[1].type = kWrapNone;
        for (int layer = 0; layer < kLayers; ++layer) {
            const TEXSLOT *d = slotOf(s->record, layer);
            // The first slot without a texture ends the sector's layers; later slots are not
            // looked at.
            if (!d || d->texture < 0) break;
            if (viewDependentOnly) {
                const int32_t t = d->mapping >> 2;
                if (viewDependent(t))
                    s->WrapTexture(layer, 0);
                else
                    s->wraps[layer].type = t;
            } else if (d->mapping < 0) {
                // A negative mapping means no projection: the coordinates come from the model
                // data's own set.
                s->SetSectorTextureCoord(layer, data->uvSets[layer]);
            } else {
                s->WrapTexture(layer, recomputeBox);
            }
        }
    }
    // The second pass must follow the first, because it copies the records that the first has
    // filled in.
    for (int k = 0; k < sectorCount; ++k) {
        CSector *s = sectors[k];
        if (!s || !s->record || s->record->sourceSector < 0 || s->vertexCount <= 0) continue;
        const int src = s->mappingSector;
        if (src < 0 || src >= sectorCount || !sectors[src]) continue;
        CSector *from = sectors[src];
        for (int layer = 0; layer < kLayers; ++layer) {
            const TEXSLOT *d = slotOf(from->record, layer);
            if (!d || d->texture < 0) break;
            s->wraps[layer] = from->wraps[layer];
            if (viewDependentOnly) continue;
            if (d->mapping < 0) {
                s->SetSectorTextureCoord(layer, data->uvSets[layer]);
            } else {
                // The record is shared but the vertices are not, so the coordinates are computed
                // again from this sector's positions; view-dependent layers stay dirty until
                // drawing.
                s->wrapDirty[layer] = 1;
                if (!viewDependent(s->wraps[layer].type))
                    s->WrapApply(layer, nullptr, nullptr, nullptr);
            }
        }
    }
}

// Passes the coordinates already held on again for each layer, without computing them anew.
void CModel::RemakeWrap() {
    for (int k = 0; k < sectorCount && sectors; ++k) {
        CSector *s = sectors[k];
        if (!s) continue;
        for (int layer = 0; layer < s->layerCount; ++layer) s->WrapMarge(layer);
    }
}
