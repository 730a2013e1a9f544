// A 3D generator plug-in for the procedural host's tests. Its Render3D entry draws the model
// sector that the track's parameter block names ({model cast, sector, override}) at the frame's
// matrix through the host's model callback, in plain red when the third value asks for an
// override; it reads the sector's material first. Every entry appends what it saw to a log that
// the test reads through `modelGeneratorLog`, and Render3D raises the track's word by one, so the
// test can see the word carried from call to call.
#include <cstdint>
#include <vector>

#include "content/stage/pz_generator_abi.h"
#include "tests/content/testlibs/generator_log.h"

namespace {
std::vector<ModelGeneratorCall> g_calls;
}  // namespace

PZ_GENERATOR_EXPORT void *modelGeneratorLog() { return &g_calls; }

PZ_GENERATOR_EXPORT int32_t ProceduralGenInit(PROCEDURAL_HOST *host, int32_t castIndex, int32_t *) {
    ModelGeneratorCall c = seenCall<ModelGeneratorCall>('I', host);
    c.castIndex = castIndex;
    g_calls.push_back(c);
    host->userData = 2000 + static_cast<int32_t>(g_calls.size());
    return 0;
}

PZ_GENERATOR_EXPORT int32_t ProceduralGenRelease(PROCEDURAL_HOST *host, int32_t zero,
                                                 int32_t word) {
    ModelGeneratorCall c = seenCall<ModelGeneratorCall>('R', host);
    c.castIndex = zero;
    c.word = word;
    g_calls.push_back(c);
    return 0;
}

PZ_GENERATOR_EXPORT int32_t ProceduralGenRender3D(PROCEDURAL_HOST *host, MATRIX *frameMatrix,
                                                  void *parentData, int32_t word) {
    ModelGeneratorCall c = seenCall<ModelGeneratorCall>('3', host);
    c.word = word;
    c.frameMatrix = frameMatrix;
    c.parentData = parentData;
    if (const int32_t *p = host->trackParams) {
        c.sectorCount = host->GetModelMaterial(p[0], p[1], &c.material, host->stage);
        MATERIAL_PARAM red{};
        red.diffuse[0] = red.diffuse[3] = 1;
        red.texture = -1;
        host->Render3DModel(p[0], p[1], p[2] ? &red : nullptr, frameMatrix, host->stage);
    }
    g_calls.push_back(c);
    host->userData += 1;
    return 0;
}
