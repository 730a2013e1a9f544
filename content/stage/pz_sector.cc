// Sectors: one sub-mesh of a model with its material source, texture layers, bone binding and
// box, split out of the model's whole mesh or taken from arrays the sector record holds.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "content/stage/pz_model.h"
#include "content/stage/pz_model_alloc.h"

using pzstage::allocArray;
using pzstage::freeArray;

namespace {

// Builds the separate mesh of one model sector and answers for its box, face normals and texture
// coordinates. CreateSector first settles the material source and the bones, because the array
// steps depend on influenceCount and materialRecord. It then either moves arrays out of the sector
// record or picks the sector's faces from the model mesh and renumbers their vertices. Both ways
// refuse more than kMaxSectorVertices and can append one vertex per face for flat shading. The
// sector owns the resulting arrays until its destructor.
constexpr int kMaterialLinkDepth = 3;
constexpr int kLayers = 3;

_GLVECTOR vec(const float *p) { return {p[0], p[1], p[2]}; }
void put(float *p, _GLVECTOR v) { p[0] = v.x, p[1] = v.y, p[2] = v.z; }

// The record's material-link word when it names another sector of the model, else -1.
int32_t linkOf(const MODELDATA *data, const SECTDATA *record, int self) {
    // A link that is out of range, points to the sector itself or names an empty entry counts as
    // no link.
    const int32_t link = record->sourceSector;
    if (link < 0 || link >= data->sectorCount || link == self || !data->sectors[link]) return -1;
    return link;
}

bool hasLayer(const SECTDATA *record, int n) {
    return record->slots[n] && record->slots[n]->texture >= 0;
}

// A copy of a loader-owned array in a stage array of `count` elements, of which the loader's
// holds `given` (the rest stay 0); the loader's is freed and cleared.
template <typename T>
bool takeArray(T *&from, T *&to, int64_t count, int64_t given = INT64_MAX) {
    // A missing source is a success that leaves the target null, so optional arrays need no test
    // by the caller.
    if (!from) return true;
    if (count > 0) {
        to = allocArray<T>(count);
        if (!to) return false;
        std::memcpy(to, from, sizeof(T) * std::clamp<int64_t>(given, 0, count));
    }
    // Loader arrays come from malloc and go back through free, while stage arrays use allocArray
    // and freeArray; the two must not be mixed. After a failed allocation the record still owns
    // its array.
    free(from);
    from = nullptr;
    return true;
}

}  // namespace

int32_t pzstage::materialLinkOf(const MODELDATA *data, int sector) {
    // The sector number must be in range and have a record, as both are used unchecked.
    return linkOf(data, data->sectors[sector], sector);
}

CSector::~CSector() {
    delete ownMaterial;
    freeArray(positions);
    freeArray(indices);
    freeArray(faceNormals);
    freeArray(normals);
    freeArray(usedVertices);
    for (float *&layer : uv) freeArray(layer);
    freeArray(weights);
    free(colors);  // the loader's array, taken over from a pre-split record
}

void CSector::CreateSector(CModel *owner, int sectorIndex, bool preSplit) {
    model = owner;
    index = sectorIndex;
    MODELDATA *data = owner->data;
    record = data->sectors[sectorIndex];
    if (!record) return;
    materialLink = linkOf(data, record, sectorIndex);
    materialRecord = record;
    // Follows at most three links, which also ends a cycle. In a chain 4, 2, 7, 5, 1 sector 4
    // takes its material from 5. The position moves along so that each record's self-link test
    // uses its own number.
    for (int n = 0, at = sectorIndex; n < kMaterialLinkDepth; ++n) {
        const int32_t next = linkOf(data, materialRecord, at);
        if (next < 0) break;
        materialRecord = data->sectors[next];
        at = next;
    }
    doubleSided = data->doubleSided != 0;
    // Counting stops at the first gap: textures in layers 0 and 2 alone give a count of 1.
    layerCount = 0;
    while (layerCount < kLayers && hasLayer(materialRecord, layerCount)) ++layerCount;
    // This is the first link only, not the end of the chain followed above.
    mappingSector = materialLink >= 0 ? materialLink : sectorIndex;
    kind = record->kind;
    boneIndex = kind == kSectorBoneMesh ? record->bones[0] : kind == kSectorBone ? sectorIndex : -1;
    influenceCount = 0;
    for (int i = 0; i < kSectorInfluences; ++i) {
        // lastBoneSlot is inclusive, so 1 admits slots 0 and 1. Negative entries are kept but not
        // counted as influences.
        bones[i] = kind == kSectorSkinned && i <= record->lastBoneSlot ? record->bones[i] : -1;
        if (bones[i] >= 0) ++influenceCount;
    }
    const bool ok = preSplit ? takeRecordArrays() : splitFromModel();
    created = ok ? 1 : 0;
}

bool CSector::takeRecordArrays() {
    SECTDATA *r = record;
    vertexCount = r->geoVertexCount > 0 ? r->geoVertexCount : 0;
    faceCount = r->geoPolygonCount > 0 ? r->geoPolygonCount : 0;
    const bool strip = r->stripFlags & 1;
    // For a strip the record's polygon count is taken as the number of indices; otherwise 12
    // polygons mean 36 indices.
    indexCount = strip ? faceCount : faceCount * 3;
    totalVertexCount = vertexCount;
    if (vertexCount > kMaxSectorVertices) return false;
    // Ten vertices with two influences need 21 floats. If the record has 15, the last 6 stay 0; if
    // it has 30, only 21 are copied.
    const int64_t weightCount = int64_t{vertexCount} * influenceCount + 1;
    float *recordWeights = reinterpret_cast<float *>(r->weights);
    // The loader checked that positions, normals and coordinates hold every vertex. Weights
    // come in whatever number the file has; the sector's array holds one per vertex and
    // influence, as the split path makes it.
    if (!takeArray(r->geoPositions, positions, int64_t{3} * vertexCount) ||
        !takeArray(r->geoIndices, indices, r->geoIndexCount) ||
        !takeArray(r->geoNormals, normals, int64_t{3} * vertexCount) ||
        !takeArray(r->geoFaceNormals, faceNormals, int64_t{3} * r->geoFaceNormalCount) ||
        !takeArray(recordWeights, weights, weightCount, r->weightCount))
        return false;
    // takeArray cleared only the local float pointer, so the record's own must be cleared too or
    // it would point at freed memory. The same holds for each coordinate layer below.
    r->weights = nullptr;
    for (int k = 0; k < kLayers; ++k) {
        UVCORD *from = r->geoUV[k];
        float *raw = reinterpret_cast<float *>(from);
        if (!takeArray(raw, uv[k], int64_t{2} * vertexCount)) return false;
        r->geoUV[k] = nullptr;
    }
    colors = r->geoBytes;  // the back end frees the vertex colours
    r->geoBytes = nullptr;
    std::memcpy(wrapBox, r->geoBounds, sizeof wrapBox);
    std::memset(r->geoBounds, 0, sizeof r->geoBounds);
    // The loader checked the indices against the vertex count.
    if (!model->flatShaded || influenceCount > 0 || strip || faceCount == 0) return true;

    // Flat shading: every face gets a last vertex of its own carrying the face normal.
    if (!normals || !positions || !indices || !faceNormals || r->geoFaceNormalCount < faceCount ||
        int64_t{3} * faceCount > r->geoIndexCount || vertexCount + faceCount > kMaxSectorVertices)
        return false;
    totalVertexCount = vertexCount + faceCount;
    float *morePositions = allocArray<float>(int64_t{3} * totalVertexCount);
    float *moreNormals = allocArray<float>(int64_t{3} * totalVertexCount);
    // The old arrays are given up only once both larger ones exist.
    if (!morePositions || !moreNormals) {
        freeArray(morePositions);
        freeArray(moreNormals);
        return false;
    }
    std::memcpy(morePositions, positions, sizeof(float) * 3 * vertexCount);
    std::memcpy(moreNormals, normals, sizeof(float) * 3 * vertexCount);
    freeArray(positions);
    freeArray(normals);
    positions = morePositions;
    normals = moreNormals;
    for (int f = 0; f < faceCount; ++f) {
        // With 8 vertices and 12 faces, face 0 gets vertex 8, face 11 gets vertex 19 and the total
        // is 20. The old third index must be read for the position before it is overwritten.
        const int copy = vertexCount + f;
        uint16_t &third = indices[3 * f + 2];
        put(positions + 3 * copy, vec(positions + 3 * third));
        put(normals + 3 * copy, vec(faceNormals + 3 * f));
        third = static_cast<uint16_t>(copy);
    }
    return true;
}

bool CSector::splitFromModel() {
    CModel *m = model;
    // faceCount must already equal the number of model faces assigned to this sector: the arrays
    // are sized from it, and splitFaces writes one entry per matching face.
    if (faceCount == 0) return true;
    const int corners = m->quadMode ? 4 : 3;
    indexCount = faceCount * corners;
    indices = allocArray<uint16_t>(indexCount);
    faceNormals = allocArray<float>(int64_t{3} * faceCount);
    usedVertices = allocArray<uint8_t>(m->vertexCount);
    // Whatever was allocated before a failure stays in the members for the destructor to free.
    if (!indices || !faceNormals || !usedVertices) return false;
    // Model vertex numbers of the sector's faces, renumbered once the used vertices are known.
    int32_t *modelIndices = allocArray<int32_t>(indexCount);
    if (!modelIndices) return false;
    // splitFaces can return early at several points, so the temporary array is freed here for all
    // of them.
    const bool ok = splitFaces(modelIndices, corners);
    freeArray(modelIndices);
    return ok;
}

bool CSector::splitFaces(int32_t *modelIndices, int corners) {
    CModel *m = model;
    int at = 0;
    for (int f = 0; f < m->faceCount; ++f) {
        if (m->faceSectors[f] != index) continue;
        for (int c = 0; c < corners; ++c) {
            const int v = m->faceIndices[corners * f + c];
            modelIndices[corners * at + c] = v;
            usedVertices[v] = 1;
        }
        put(faceNormals + 3 * at, vec(m->faceNormals + 3 * f));
        ++at;
    }
    vertexCount = 0;
    for (int v = 0; v < m->vertexCount; ++v) {
        if (!usedVertices[v]) continue;
        // Used vertices 4, 9 and 10 become 0, 1 and 2. The table belongs to the model and only
        // used entries are written, so it is valid for this sector until another one is split.
        m->renumber[v] = vertexCount++;
    }
    const bool copies = m->flatShaded && influenceCount == 0;
    totalVertexCount = vertexCount + (copies ? faceCount : 0);
    if (totalVertexCount > kMaxSectorVertices) return false;
    normals = allocArray<float>(int64_t{3} * totalVertexCount);
    positions = allocArray<float>(int64_t{3} * totalVertexCount);
    if (!normals || !positions) return false;
    if (influenceCount > 0) {
        // Only room is made here; the weights start at 0.
        weights = allocArray<float>(int64_t{vertexCount} * influenceCount + 1);
        if (!weights) return false;
    }
    // This must visit vertices in the same ascending order as the renumbering, so that local
    // equals renumber[v].
    for (int v = 0, local = 0; v < m->vertexCount; ++v) {
        if (!usedVertices[v]) continue;
        put(positions + 3 * local, vec(m->positions + 3 * v));
        if (m->vertexNormals) put(normals + 3 * local, vec(m->vertexNormals + 3 * v));
        ++local;
    }
    for (int f = 0; f < faceCount; ++f) {
        for (int c = 0; c < corners; ++c) {
            const int v = modelIndices[corners * f + c];
            indices[corners * f + c] = static_cast<uint16_t>(m->renumber[v]);
        }
        if (copies) {
            const int copy = vertexCount + f;
            // The model's vertex number is needed to fetch the position, and the index array
            // already holds local numbers, so it comes from the temporary array.
            const int replaced = modelIndices[corners * f + 2];
            put(positions + 3 * copy, vec(m->positions + 3 * replaced));
            put(normals + 3 * copy, vec(faceNormals + 3 * f));
            indices[corners * f + 2] = static_cast<uint16_t>(copy);
        }
    }
    for (int k = 0; k < kLayers; ++k) {
        if (!hasLayer(materialRecord, k)) continue;
        uv[k] = allocArray<float>(int64_t{2} * totalVertexCount);
        if (!uv[k]) return false;
    }
    return true;
}

void CSector::CulcSectorBox() {
    // A nonzero radius marks a box already held by the record, either stored earlier by this
    // method or present from the start. Radius 0 means compute it again.
    if (record && record->radius != 0) {
        boxMax = record->boundsMax;
        boxMin = record->boundsMin;
        radius = record->radius;
        centre = (boxMax + boxMin) * 0.5f;
        return;
    }
    if (vertexCount == 0 || !positions) {
        boxMax = boxMin = centre = {0, 0, 0};
        radius = 0;
    } else {
        // The limits start reversed so that the first vertex replaces both. Flat-shading copies
        // lie beyond vertexCount and repeat existing positions, so leaving them out does not
        // change the box.
        boxMax = {-kFloatMax, -kFloatMax, -kFloatMax};
        boxMin = {kFloatMax, kFloatMax, kFloatMax};
        for (int v = 0; v < vertexCount; ++v) {
            const _GLVECTOR p = vec(positions + 3 * v);
            boxMax = {p.x > boxMax.x ? p.x : boxMax.x, p.y > boxMax.y ? p.y : boxMax.y,
                      p.z > boxMax.z ? p.z : boxMax.z};
            boxMin = {p.x < boxMin.x ? p.x : boxMin.x, p.y < boxMin.y ? p.y : boxMin.y,
                      p.z < boxMin.z ? p.z : boxMin.z};
        }
        centre = (boxMax + boxMin) * 0.5f;
        // The radius is half the box diagonal: a box of 2 by 4 by 4 has half sizes 1, 2, 2 and
        // radius 3.
        radius = Magnitude((boxMax - boxMin) * 0.5f);
    }
    if (record) {
        record->boundsMax = boxMax;
        record->boundsMin = boxMin;
        record->radius = radius;
    }
}

// Returns a new array the caller must free with freeArray, or null if allocation fails. Each face
// writes its normal at its first vertex; a later face with the same first vertex overwrites it,
// and vertices that are never first stay 0.
float *CSector::CreateNormalNoCommon() {
    float *out = allocArray<float>(int64_t{3} * (vertexCount + 1));
    if (!out || !indices || !faceNormals) return out;
    // Three indices per face; a first index that is a flat-shading copy has no entry.
    for (int f = 0; f < faceCount && 3 * f + 2 < indexCount; ++f) {
        const int first = indices[3 * f];
        if (first <= vertexCount) put(out + 3 * first, vec(faceNormals + 3 * f));
    }
    return out;
}

void CSector::SetSectorTextureCoord(int layer, UVCORD *coords) {
    // The coordinates are numbered by model vertex, so usedVertices is needed to place them. Only
    // the split path makes it; a sector taken from record arrays is left unchanged.
    if (!coords || !usedVertices || layer < 0 || layer >= kLayers || !uv[layer]) return;
    for (int v = 0, local = 0; v < model->vertexCount; ++v) {
        if (!usedVertices[v]) continue;
        // With vertices 4 and 9 used, coords[4] fills floats 0 and 1 and coords[9] fills floats 2
        // and 3.
        uv[layer][2 * local] = coords[v].u;
        uv[layer][2 * local + 1] = coords[v].v;
        ++local;
    }
}
