// Models: the polygon list split into faces (fans, or quads), face and merged vertex normals, the
// sectors with their materials and boxes, and the bone weights of skinned sectors.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "content/stage/pz_model.h"
#include "content/stage/pz_model_alloc.h"

using pzstage::allocArray;
using pzstage::freeArray;

namespace {

// Builds a model's sectors from its record. The polygon list is checked in full, then cut into
// triangles or quads with face and vertex normals in temporary whole-mesh arrays, which the
// sectors are split from and which are then freed. Materials, boxes and bone weights follow in
// that order, each relying on all sectors being present. A record that comes already split skips
// the mesh and weight steps. The created flag is set last, so a build that stops early leaves it
// 0.
constexpr float kOnBone = 1e-06f;  // 0x358637BD
constexpr int32_t kModelVertexColours = 4;

_GLVECTOR vec(const float *p) { return {p[0], p[1], p[2]}; }
void put(float *p, _GLVECTOR v) { p[0] = v.x, p[1] = v.y, p[2] = v.z; }

bool vertexBefore(const VertexRef &a, const VertexRef &b) { return CompareVertex(&a, &b) < 0; }

}  // namespace

// Positions are compared exactly, with no tolerance. The index breaks ties, so vertices at one
// position stand in rising index order, which mergeNormals relies on.
int CompareVertex(const void *a, const void *b) {
    const auto *va = static_cast<const VertexRef *>(a);
    const auto *vb = static_cast<const VertexRef *>(b);
    for (int k = 0; k < 3; ++k) {
        if (va->position[k] < vb->position[k]) return -1;
        if (va->position[k] > vb->position[k]) return 1;
    }
    return va->index < vb->index ? -1 : va->index > vb->index ? 1 : 0;
}

CModel::~CModel() {
    delete[] externalLinks;
    freeBuildArrays();
    if (sectors) {
        // sectorCount rises only as each sector is made, so after a failed build this loop still
        // meets only real sectors.
        for (int i = 0; i < sectorCount; ++i) delete sectors[i];
        delete[] sectors;
    }
}

// Runs on failure, after the split and again from the destructor, so it has to cope with arrays
// that are already released. The positions are not freed here because they belong to the record.
void CModel::freeBuildArrays() {
    freeArray(faceIndices);
    freeArray(faceSectors);
    freeArray(faceNormals);
    freeArray(vertexNormals);
    freeArray(polygonWords);
    freeArray(renumber);
}

void CModel::CreateStream(CStage *stage) {
    for (int i = 0; i < sectorCount; ++i)
        if (sectors[i] && sectors[i]->faceCount > 0) sectors[i]->CreateStream(stage);
}

bool CModel::buildWholeMesh() {
    const MODELDATA *d = data;
    const int64_t words = d->indexCount;
    if (!d->polygons || words <= 0) return false;
    polygonWords = allocArray<int32_t>(words);
    if (!polygonWords) return false;
    for (int64_t i = 0; i < words; ++i) {
        // Width 0 means 16-bit words; both widths are widened to 32 bits so the rest reads one
        // form. The list is a corner count followed by that many vertex indices, polygon after
        // polygon.
        polygonWords[i] = d->indexWidth == 0 ? static_cast<const uint16_t *>(d->polygons)[i]
                                             : static_cast<const int32_t *>(d->polygons)[i];
    }

    // Faces per polygon; every corner count and index is checked before anything is built.
    int64_t faces = 0, at = 0;
    // Starts false for a model without polygons, so such a model does not enter quad mode.
    bool allQuads = d->polygonCount > 0;
    trianglesOnly = 1;
    for (int32_t p = 0; p < d->polygonCount; ++p) {
        if (at >= words) return false;
        const int32_t n = polygonWords[at++];
        // Compares with the words left instead of adding n to the position, so a huge count cannot
        // carry the test past the end.
        if (n < 0 || n > words - at) return false;
        for (int32_t c = 0; c < n; ++c)
            if (polygonWords[at + c] < 0 || polygonWords[at + c] >= vertexCount) return false;
        const int32_t sector = d->polygonSectors ? d->polygonSectors[p] : 0;
        // Only polygons of three or more corners make faces, so the sector number of a smaller one
        // is not checked.
        if (n >= 3 && sector >= d->sectorCount) return false;
        // A fan of n corners gives n - 2 triangles: a pentagon gives 3.
        if (n >= 3) faces += n - 2;
        if (n >= 4) trianglesOnly = 0;
        if (n != 4) allQuads = false;
        at += n;
    }
    // One polygon of another size sends the whole model to triangles, because all faces share one
    // corner count.
    quadMode = quads_ && allQuads;
    if (quadMode) faces = d->polygonCount;
    // Tested while the count is still 64-bit, before it is narrowed.
    if (faces > pzstage::kArrayCeiling) return false;
    faceCount = static_cast<int32_t>(faces);
    const int corners = quadMode ? 4 : 3;
    if (faceCount > 0) {
        faceIndices = allocArray<int32_t>(int64_t{corners} * faceCount);
        faceSectors = allocArray<uint16_t>(faceCount);
        faceNormals = allocArray<float>(int64_t{3} * faceCount);
        if (!faceIndices || !faceSectors || !faceNormals) return false;
    }
    // Flat shading leaves vertexNormals null, which also turns off the summing, merging and
    // normalizing below.
    if (!flatShaded) {
        vertexNormals = allocArray<float>(int64_t{3} * vertexCount);
        if (!vertexNormals) return false;
    }

    at = 0;
    int32_t f = 0;
    for (int32_t p = 0; p < d->polygonCount; ++p) {
        const int32_t n = polygonWords[at++];
        const int32_t *c = polygonWords + at;
        at += n;
        if (n < 3) continue;
        // One normal from the first three corners serves the whole polygon. The corners are taken
        // in reverse, matching the reversed order in which the faces are written.
        const _GLVECTOR fn = GetNormal(vec(positions + 3 * c[2]), vec(positions + 3 * c[1]),
                                       vec(positions + 3 * c[0]));
        if (vertexNormals) {
            for (int32_t k = 0; k < n; ++k)
                put(vertexNormals + 3 * c[k], vec(vertexNormals + 3 * c[k]) + fn);
        }
        const uint16_t sector = d->polygonSectors ? d->polygonSectors[p] : 0;
        if (quadMode) {
            for (int k = 0; k < 4; ++k) faceIndices[4 * f + k] = c[3 - k];
            put(faceNormals + 3 * f, fn);
            faceSectors[f++] = sector;
            continue;
        }
        for (int32_t k = 0; k <= n - 3; ++k) {
            // The fan turns about the last corner. For n = 5 the triangles are c4 c3 c2, then c4
            // c2 c1, then c4 c1 c0.
            faceIndices[3 * f] = c[n - 1];
            faceIndices[3 * f + 1] = c[n - 2 - k];
            faceIndices[3 * f + 2] = c[n - 3 - k];
            put(faceNormals + 3 * f, fn);
            faceSectors[f++] = sector;
        }
    }
    freeArray(polygonWords);
    // Merging comes before normalizing, so it adds the raw sums and each polygon's share is kept.
    // Normalizing first would give every merged vertex equal say, however many polygons meet
    // there.
    if (d->mergeFlags && vertexNormals && !mergeNormals()) return false;
    if (vertexNormals) {
        for (int32_t v = 0; v < vertexCount; ++v)
            put(vertexNormals + 3 * v, Normalize(vec(vertexNormals + 3 * v)));
    }
    return true;
}

// A vertex with its flag set gathers the vertices of higher index at the same position. If 2, 5
// and 9 coincide and only 5 is flagged, 5 and 9 share a sum and 2 keeps its own normal.
bool CModel::mergeNormals() {
    mergedNormals = 1;
    VertexRef *sorted = allocArray<VertexRef>(vertexCount);
    int32_t *rank = allocArray<int32_t>(vertexCount);
    uint8_t *flags = allocArray<uint8_t>(vertexCount);
    const bool ok = sorted && rank && flags;
    if (ok) {
        for (int32_t v = 0; v < vertexCount; ++v) sorted[v] = {v, positions + 3 * v};
        std::sort(sorted, sorted + vertexCount, vertexBefore);
        // The inverse of the sorted order: where each vertex number stands in it.
        for (int32_t i = 0; i < vertexCount; ++i) rank[sorted[i].index] = i;
        // A copy, because mergeRun clears flags and the record's own must stay as they were.
        std::memcpy(flags, data->mergeFlags, static_cast<size_t>(vertexCount));
        // The last vertex is left out: it has the highest index, so no coincident vertex can
        // follow it in sorted order.
        for (int32_t v = 0; v + 1 < vertexCount; ++v) {
            if (flags[v]) mergeRun(v, sorted, rank[v], flags);
        }
    }
    freeArray(sorted);
    freeArray(rank);
    freeArray(flags);
    return ok;
}

// v's normal and those of the run of vertices that follow v in sorted order at exactly v's
// position all become their sum; the run's members are not merged again.
void CModel::mergeRun(int32_t v, const VertexRef *sorted, int32_t from, uint8_t *flags) {
    const float *pv = positions + 3 * v;
    auto coincident = [&](int32_t i) {
        const float *pi = sorted[i].position;
        return pi[0] == pv[0] && pi[1] == pv[1] && pi[2] == pv[2];
    };
    // end is one past the run; from + 1 means v has no coincident follower and its normal stays as
    // it is.
    int32_t end = from + 1;
    while (end < vertexCount && coincident(end)) ++end;
    if (end == from + 1) return;
    _GLVECTOR sum = vec(vertexNormals + 3 * v);
    for (int32_t i = from + 1; i < end; ++i) sum = sum + vec(vertexNormals + 3 * sorted[i].index);
    put(vertexNormals + 3 * v, sum);
    for (int32_t i = from + 1; i < end; ++i) {
        put(vertexNormals + 3 * sorted[i].index, sum);
        flags[sorted[i].index] = 0;
    }
}

// The material in use of a linked sector: that of the sector its chain of links ends at.
static CMaterial *linkedMaterial(CSector **sectors, int count, int from) {
    int at = from;
    // A chain without a cycle passes through at most count sectors, so running out of steps proves
    // a cycle. With links 0 to 1 to 2, the third step returns sector 2's material.
    for (int steps = 0; steps < count; ++steps) {
        const int next = sectors[at]->materialLink;
        if (next < 0) return sectors[at]->material;
        at = next;
    }
    return nullptr;  // a cycle of links
}

void CModel::CreateModel(MODELDATA *recordIn, bool flat, int *maxVertices, int *maxFaces,
                         CStage *stage, bool quads, bool preSplit) {
    // Early returns below leave created at 0 and keep the sectors made so far for the destructor.
    // The caller's maximums may already have been raised by then.
    data = recordIn;
    if (!data || data->indexCount == 0) return;
    vertexCount = data->vertexCount > 0 ? data->vertexCount : 0;
    positions = data->vertices;
    flatShaded = flat || data->flatShading != 0;
    // Stands only for a pre-split record; otherwise buildWholeMesh decides it again.
    quadMode = data->quad;
    quads_ = quads;
    if (!preSplit) {
        if (vertexCount > 0 && !positions) return;
        if (!buildWholeMesh()) return freeBuildArrays();
    }

    if (data->sectorCount < 0 || (data->sectorCount > 0 && !data->sectors))
        return freeBuildArrays();
    sectorCount = 0;
    if (data->sectorCount > 0) {
        sectors = new (std::nothrow) CSector *[static_cast<size_t>(data->sectorCount)]();
        if (!sectors) return freeBuildArrays();
    }
    for (int i = 0; i < data->sectorCount; ++i) {
        sectors[i] = CreateCSector();
        if (!sectors[i]) return freeBuildArrays();
        ++sectorCount;
    }
    if (!preSplit) {
        // The index is in range because buildWholeMesh refused any face whose sector number
        // reaches data->sectorCount.
        for (int f = 0; f < faceCount; ++f) ++sectors[faceSectors[f]]->faceCount;
        renumber = vertexCount > 0 ? allocArray<int32_t>(vertexCount) : nullptr;
        if (vertexCount > 0 && !renumber) return freeBuildArrays();
    }

    for (int i = 0; i < sectorCount; ++i) {
        CSector *s = sectors[i];
        s->CreateSector(this, i, preSplit);
        if (!s->created) return freeBuildArrays();
        // Marks the lender so that it gets a material even without faces. A link may point to a
        // later sector, which is why all sectors are created before this loop.
        if (s->materialLink >= 0) sectors[s->materialLink]->materialSource = 1;
        if (maxVertices && s->vertexCount > *maxVertices) *maxVertices = s->vertexCount;
        if (maxFaces && s->faceCount > *maxFaces) *maxFaces = s->faceCount;
        totalVertices += s->vertexCount;
        totalFaces += s->faceCount;
        if (s->kind == kSectorSkinned) skinnedFaces += s->faceCount;
    }
    freeBuildArrays();

    // Materials: a sector without a link owns one when it has faces or lends it.
    auto ownMaterial = [&](CSector *s) {
        CMaterial *m = CreateCMaterial();
        if (!m) return false;
        s->ownMaterial = s->material = m;
        const bool coloured =
            (data->flags & kModelVertexColours) && (data->vertexColors || s->colors);
        // Must be set before CreateMaterial, which falls back to it for the translucent flag when
        // nothing else asks for blending.
        m->vertexColor = coloured && s->record ? (s->record->vertexColorWord & 1) : 0;
        m->CreateMaterial(s->record, stage);
        if (m->textureMode == 4 || m->secondTextureMode == 4) hasMovieMaterial = 1;
        return true;
    };
    for (int i = 0; i < sectorCount; ++i) {
        CSector *s = sectors[i];
        if (s->materialLink < 0 && (s->faceCount > 0 || s->materialSource) && !ownMaterial(s))
            return;
    }
    // A second pass, because a link can lead to a later sector whose material must exist first.
    // Sectors linked in a cycle find no material and each get their own: if 0 and 1 link to each
    // other, both own one.
    for (int i = 0; i < sectorCount; ++i) {
        CSector *s = sectors[i];
        if (s->materialLink < 0) continue;
        s->material = linkedMaterial(sectors, sectorCount, i);
        if (!s->material && !ownMaterial(s)) return;
    }

    for (int i = 0; i < sectorCount; ++i) sectors[i]->CulcSectorBox();
    // A radius other than 0 means the record already holds bounds. Otherwise they are computed
    // from the sector boxes and stored in the record, so a later build from it can reuse them.
    if (data->radius != 0) {
        box = {data->boundsMax.x, data->boundsMax.y, data->boundsMax.z,
               data->boundsMin.x, data->boundsMin.y, data->boundsMin.z};
        radius = data->radius;
    } else {
        GetGroupBox(&box, 0, 0);
        // Half the box diagonal: a box of 2 by 4 by 4 has half sizes 1, 2 and 2 and so a radius of
        // 3.
        radius = Magnitude(
            _GLVECTOR{box.maxX - box.minX, box.maxY - box.minY, box.maxZ - box.minZ} * 0.5f);
        data->boundsMax = {box.maxX, box.maxY, box.maxZ};
        data->boundsMin = {box.minX, box.minY, box.minZ};
        data->radius = radius;
    }
    centre = _GLVECTOR{box.maxX + box.minX, box.maxY + box.minY, box.maxZ + box.minZ} * 0.5f;

    if (!preSplit) {
        for (int i = 0; i < sectorCount; ++i) {
            CSector *s = sectors[i];
            if (s->kind == kSectorBone) skinned = 1;
            if (s->influenceCount == 0) continue;
            skinned = 1;
            // One float per vertex and bone: 100 vertices with 3 bones need 300. A record with
            // fewer refuses the model.
            const int64_t needed = int64_t{s->vertexCount} * s->influenceCount;
            if (s->record->weights) {
                if (s->record->weightCount < needed) return;
                if (needed > 0) std::memcpy(s->weights, s->record->weights, sizeof(float) * needed);
            } else {
                // Measures against the bones' vertices, so every sector must have been split by
                // now.
                MakeBoneWeightTable(i);
            }
        }
    }
    created = 1;
}

// Weights fall with distance and lie vertex by vertex, m floats each. The answer is 1 even when
// there was nothing to do.
int CModel::MakeBoneWeightTable(int sectorIndex) {
    if (sectorIndex < 0 || sectorIndex >= sectorCount) return 1;
    CSector *s = sectors[sectorIndex];
    const int m = s->influenceCount;
    if (m == 0 || !s->weights || !s->positions) return 1;
    int32_t bones[kSectorInfluences];
    // Closes the gaps between used bone slots: {4, -1, 7} becomes {4, 7}, and weight j belongs to
    // the j-th used slot. influenceCount must not exceed the number of used slots, or the loops
    // below read unset entries.
    for (int i = 0, j = 0; i < kSectorInfluences; ++i)
        if (s->bones[i] >= 0) bones[j++] = s->bones[i];
    for (int v = 0; v < s->vertexCount; ++v) {
        float *w = s->weights + int64_t{v} * m;
        const _GLVECTOR p = vec(s->positions + 3 * v);
        float d[kSectorInfluences];
        int onBone = -1;
        for (int j = 0; j < m && onBone < 0; ++j) {
            MinimumDistance(p, bones[j], &d[j]);
            // The first bone closer than kOnBone takes the whole weight, which also keeps a zero
            // distance out of the divisions below.
            if (d[j] < kOnBone) onBone = j;
        }
        if (onBone >= 0) {
            for (int j = 0; j < m; ++j) w[j] = j == onBone ? 1.0f : 0.0f;
            continue;
        }
        float sum = 0;
        // Distances 1 and 3 sum to 1.333, giving weights 0.75 and 0.25; the cap only catches
        // rounding above 1.
        for (int j = 0; j < m; ++j) sum += 1 / d[j];
        for (int j = 0; j < m; ++j) w[j] = std::min(1.0f, (1 / d[j]) / sum);
    }
    return 1;
}

void CModel::MinimumDistance(_GLVECTOR p, int sectorIndex, float *distance) {
    // Squared distances are compared and the root is taken once at the end. A sector number
    // outside the model leaves the root of kFloatMax as the distance.
    float best = kFloatMax;
    if (sectorIndex >= 0 && sectorIndex < sectorCount && sectors[sectorIndex]) {
        const CSector *s = sectors[sectorIndex];
        if (s->vertexCount > 0 && s->positions) {
            for (int v = 0; v < s->vertexCount; ++v)
                best = std::min(best, SquareMagnitude(vec(s->positions + 3 * v) - p));
        } else if (s->record) {
            best = SquareMagnitude(s->record->joint - p);
        }
    }
    if (distance) *distance = std::sqrt(best);
}

void CModel::GetGroupBox(EXBOX *out, int mode, int key) {
    bool any = false;
    EXBOX b{};
    for (int i = 0; i < sectorCount; ++i) {
        const CSector *s = sectors[i];
        const bool taken = mode == 0 || (mode == 1 && s->boneIndex == key) ||
                           (mode == 2 && s->mappingSector == key);
        // A sector without vertices has no extent to add, whichever mode picked it.
        if (!taken || s->vertexCount == 0) continue;
        // The first sector taken sets the box outright. Growing from the zero box would pull the
        // origin into it: 2 to 5 would become 0 to 5. If none is taken, the result is all zeros.
        if (!any) {
            b = {s->boxMax.x, s->boxMax.y, s->boxMax.z, s->boxMin.x, s->boxMin.y, s->boxMin.z};
            any = true;
            continue;
        }
        b.maxX = std::max(b.maxX, s->boxMax.x), b.maxY = std::max(b.maxY, s->boxMax.y);
        b.maxZ = std::max(b.maxZ, s->boxMax.z);
        b.minX = std::min(b.minX, s->boxMin.x), b.minY = std::min(b.minY, s->boxMin.y);
        b.minZ = std::min(b.minZ, s->boxMin.z);
    }
    if (out) *out = b;
}

// Goes through ownMaterial, so a material lent to other sectors is recomputed once and the
// borrowers see the change.
void CModel::ChangeModelProperty() {
    for (int i = 0; i < sectorCount; ++i)
        if (sectors[i] && sectors[i]->ownMaterial) sectors[i]->ownMaterial->ChangeSectorProperty();
}

void CModel::RemakeAlfaTexture() {
    for (int i = 0; i < sectorCount; ++i)
        if (sectors[i] && sectors[i]->ownMaterial) sectors[i]->ownMaterial->RemakeAlfaTexture();
}
