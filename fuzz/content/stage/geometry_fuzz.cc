// Fuzz target of the nearest-point, collision and hit tests: a small model read from the input
// (up to three sectors of vertices, indices, strip flags and face counts that need not match the
// index lists, vertex coordinates that can be NaN, infinite or huge), two model tracks with
// positions, rotations and scales (0 included), a point, a ray and sector ranges, through the
// triangle distance, the nearest point over sectors, the ray test, the box tests and the
// collision shapes. Every array is allocated at exactly the length its count gives, so a read
// past a mesh array is caught.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "content/base/render_score.h"
#include "content/stage/pz_collision.h"
#include "content/stage/pz_frame.h"
#include "content/stage/pz_model.h"
#include "content/stage/pz_special_frames.h"
#include "content/stage/pz_stage.h"
#include "fuzz/content/stage/fuzz_input.h"

namespace {

using stagefuzz::Input;

// A coordinate: mostly small steps, sometimes NaN, infinite or huge.
float coordinate(Input &in) {
    switch (in.byte() % 16) {
        case 0:
            return std::numeric_limits<float>::quiet_NaN();
        case 1:
            return std::numeric_limits<float>::infinity();
        case 2:
            return -3e38f;
        case 3:
            return 1e30f;
        default:
            return in.real();
    }
}

_GLVECTOR vector(Input &in) { return {coordinate(in), coordinate(in), coordinate(in)}; }

volatile float g_sink;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Input in(data, size);
    const int sectorCount = in.byte() % 4;
    std::vector<SECTDATA> records(static_cast<size_t>(sectorCount));
    auto model = std::make_unique<CModel>();
    model->quadMode = in.flag();
    model->sectorCount = sectorCount;
    model->sectors = sectorCount ? new CSector *[sectorCount] : nullptr;
    for (int i = 0; i < sectorCount; ++i) {
        auto *s = new CSector();
        s->model = model.get();
        s->record = &records[i];
        records[i].stripFlags = in.byte() % 4;
        records[i].joint = vector(in);
        s->kind = in.byte() % 3;
        s->boneIndex = in.byte() % 3;
        s->vertexCount = s->totalVertexCount = in.byte() % 9;
        s->indexCount = in.byte() % 17;
        s->faceCount = in.byte() % 20;
        if (s->vertexCount) s->positions = new float[3 * s->vertexCount];
        for (int v = 0; v < 3 * s->vertexCount; ++v) s->positions[v] = coordinate(in);
        if (s->indexCount) s->indices = new uint16_t[s->indexCount];
        // Indices mostly inside the vertices, sometimes past them.
        for (int k = 0; k < s->indexCount; ++k) s->indices[k] = in.byte() % 10;
        if (s->faceCount && in.byte() % 8) s->faceNormals = new float[3 * s->faceCount];
        for (int k = 0; s->faceNormals && k < 3 * s->faceCount; ++k)
            s->faceNormals[k] = coordinate(in);
        model->sectors[i] = s;
    }
    model->box = {coordinate(in), coordinate(in), coordinate(in),
                  coordinate(in), coordinate(in), coordinate(in)};

    // Two model tracks showing the model, the second under the first.
    RENDERSCORE scores[2] = {};
    RENDERSCORE *list[2] = {&scores[0], &scores[1]};
    for (RENDERSCORE &r : scores) {
        r.visible = 1;
        r.castIndex = 0;
        r.parentIndex = -1;
        r.rotationMode = in.byte() % 6;
        for (int k = 0; k < 9; ++k) r.transform[k] = coordinate(in);
    }
    scores[1].parentIndex = in.flag() ? 0 : -1;
    CStageNull stage;
    CFrame *table[3] = {};
    stage.renderScores = list;
    stage.renderScoreCount = 2;
    stage.frameTable = table;
    stage.ready = 1;
    CModelFrame frames[2];
    for (int t = 0; t < 2; ++t) {
        frames[t].CreateFrame(&stage, t,
                              t == 1 && scores[1].parentIndex == 0 ? &frames[0] : nullptr);
        frames[t].kind = kFrameModel;
        frames[t].model = model.get();
        frames[t].sectorTable = model->sectors;
        frames[t].nodeIndex = in.flag() ? kNodePlain : in.byte() % 3;
        table[t] = &frames[t];
    }

    const _GLVECTOR p = vector(in);
    const int first = in.small(), last = in.small();
    float sum = 0;

    _GLVECTOR a = vector(in), b = vector(in), c = vector(in), nearest{};
    int kind = 0;
    sum += DistanceSq(p, a, b, c, SquareMagnitude(p - a), SquareMagnitude(p - b),
                      SquareMagnitude(p - c), &nearest, &kind);
    int sector = -1;
    _GLVECTOR normal{};
    sum +=
        static_cast<float>(model->MinimumDistanceFrom(p, &sector, &nearest, &normal, first, last));
    float distance = 0;
    for (int i = 0; i < sectorCount; ++i) {
        model->MinimumDistance(p, i, &distance);
        sum += distance;
    }
    const int track = in.byte() % 3;  // 2 lies outside the list
    sum += static_cast<float>(stage.EXGetMinimumDistanceFromModel(track, first, last, p, &distance,
                                                                  &nearest, &sector, &normal));
    _GLVECTOR origin = vector(in), direction = vector(in);
    sum += static_cast<float>(
        stage.EXHitCheckEx(track, &origin, &direction, &distance, in.flag(), first, last));
    sum += distance + origin.x + direction.y;

    _GLVECTOR cornersA[8], cornersB[8], normalsA[6], normalsB[6];
    const EXBOX boxB{coordinate(in), coordinate(in), coordinate(in),
                     coordinate(in), coordinate(in), coordinate(in)};
    frames[0].CulcHierarchy();
    GetBoundingVector(&model->box, cornersA, frames[0].GetLocalMatrix());
    GetBoundingVector(&boxB, cornersB, frames[0].GetLocalMatrix());
    GetNormalBoundingVector(cornersA, normalsA);
    GetNormalBoundingVector(cornersB, normalsB);
    sum += IsInsideCube(p, normalsA, cornersA);
    sum += IsInsidePolygon(normalsA, cornersA, normalsB, cornersB);
    _GLVECTOR centre{};
    EXBOX world{};
    float radius = 0;
    sum += GetCollisionInfo(&frames[0], in.byte() % 3, &centre, &world, &radius);
    sum += stage.EXCollisionCheck(0, 1 + in.byte() % 2);
    sum += stage.EXCollisionCheckEX(0, 1, in.byte() % 3);
    g_sink = sum;
    stage.frameTable = nullptr;
    return 0;
}
