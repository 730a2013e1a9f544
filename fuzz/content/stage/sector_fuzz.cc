// Fuzz target of a sector's geometry replacement: a model of two sectors is built, then a sector
// file's record read from the input (counts, strip flags, and each array present or not, in an
// allocation of exactly the size it declares) replaces one of them. Whatever is accepted must
// leave every array as long as the sector's counts and every index below its vertex count.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "content/stage/pz_model.h"
#include "content/stage/pz_stage.h"
#include "fuzz/content/stage/fuzz_input.h"

namespace {

using stagefuzz::Input;

// A malloc'd array of `bytes` bytes from the input, or null; *declared gets its byte size.
template <typename T>
T *array(Input &in, int32_t *declared) {
    if (!in.flag()) return nullptr;
    const int32_t bytes = in.byte();
    if (declared) *declared = bytes;
    auto *p = static_cast<uint8_t *>(std::malloc(bytes ? bytes : 1));
    for (int32_t i = 0; i < bytes; ++i) p[i] = in.byte() % 8;
    return reinterpret_cast<T *>(p);
}

void freeData(SECTDATA &d) {
    std::free(d.geoPositions);
    std::free(d.geoIndices);
    std::free(d.geoNormals);
    std::free(d.geoFaceNormals);
    std::free(d.weights);
    for (UVCORD *uv : d.geoUV) std::free(uv);
    std::free(d.geoBytes);
}

volatile float g_sink;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Input in(data, size);
    float vertices[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
    uint16_t polygons[] = {3, 0, 1, 2, 3, 1, 3, 2};
    uint16_t numbers[] = {0, 1};
    SECTDATA sectors[2] = {};
    SECTDATA *sectorTable[2] = {&sectors[0], &sectors[1]};
    char name[] = "s";
    for (SECTDATA &s : sectors) {
        s.alphaTexture = -1;
        s.name = name;
        s.sourceSector = -1;
    }
    MODELDATA model{};
    model.vertexCount = 4;
    model.vertices = vertices;
    model.polygonCount = 2;
    model.indexCount = 8;
    model.polygons = polygons;
    model.polygonSectors = numbers;
    model.sectorCount = 2;
    model.sectors = sectorTable;
    model.name = name;
    model.flatShading = in.flag();

    CStageNull stage;
    auto *built = new CModel();
    built->CreateModel(&model, model.flatShading, nullptr, nullptr, &stage, false, false);
    MODELDATA *casts[1] = {&model};
    model.modelObject = built->created ? built : nullptr;
    stage.casts.models = casts;
    stage.casts.modelCount = 1;

    SECTDATA d{};
    d.geoVertexCount = in.byte() % 12;
    d.geoPolygonCount = in.byte() % 12;
    d.stripFlags = in.byte() % 4;
    d.geoPositions = array<float>(in, &d.geoPositionBytes);
    int32_t indexBytes = 0;
    d.geoIndices = array<uint16_t>(in, &indexBytes);
    d.geoIndexCount = indexBytes / 2;
    d.geoNormals = array<float>(in, &d.geoNormalBytes);
    int32_t faceBytes = 0;
    d.geoFaceNormals = array<float>(in, &faceBytes);
    d.geoFaceNormalCount = faceBytes / 12;
    int32_t weightBytes = 0;
    d.weights = array<uint32_t>(in, &weightBytes);
    d.weightCount = weightBytes / 4;
    for (int k = 0; k < 3; ++k) d.geoUV[k] = array<UVCORD>(in, &d.geoUVBytes[k]);
    d.geoBytes = array<uint8_t>(in, &d.geoByteCount);

    const int which = in.byte() % 2;
    if (built->created && stage.EXChangeModelSector(0, which, &d)) {
        CSector *s = built->sectors[which];
        float sum = 0;
        for (int64_t i = 0; s->positions && i < 3 * s->vertexCount; ++i) sum += s->positions[i];
        for (int64_t i = 0; s->normals && i < 3 * s->vertexCount; ++i) sum += s->normals[i];
        for (int k = 0; k < 3; ++k)
            for (int64_t i = 0; s->uv[k] && i < 2 * s->vertexCount; ++i) sum += s->uv[k][i];
        for (int64_t i = 0; s->colors && i < 4 * s->vertexCount; ++i) sum += s->colors[i];
        for (int64_t i = 0; s->faceNormals && i < 3 * s->faceCount; ++i) sum += s->faceNormals[i];
        for (int64_t i = 0; s->indices && i < s->indexCount; ++i) {
            if (s->indices[i] >= s->vertexCount) __builtin_trap();
            if (s->positions) sum += s->positions[3 * s->indices[i]];
        }
        g_sink = sum;
        s->CulcSectorBox();
        delete[] s->CreateNormalNoCommon();
    }
    freeData(d);
    delete built;
    return 0;
}
