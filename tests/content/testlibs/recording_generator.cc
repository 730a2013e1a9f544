// A generator plug-in for the procedural host's tests: every entry appends what it was called
// with and the host-block fields it saw to a log that the test reads through
// `recordingGeneratorLog`. Init leaves a per-track word derived from its call number, so the test
// can follow the word from Init to every later call. Built a second time without its release
// entry.
#include <cstdint>
#include <vector>

#include "content/stage/pz_generator_abi.h"

struct GeneratorCall {
    char entry;  // 'I' init, 'R' release, '2' render 2D
    int32_t castIndex;
    int32_t userData;
    int32_t *trackParams;
    int16_t focused, pressed;
    POINT quad[4];
    bool hasClip;
    RECT clip;
};

namespace {
std::vector<GeneratorCall> g_calls;

GeneratorCall seen(char entry, const PROCEDURAL_HOST *host) {
    GeneratorCall c{};
    c.entry = entry;
    c.userData = host->userData;
    c.trackParams = host->trackParams;
    c.focused = host->focused;
    c.pressed = host->pressed;
    return c;
}
}  // namespace

PZ_GENERATOR_EXPORT void *recordingGeneratorLog() { return &g_calls; }

PZ_GENERATOR_EXPORT int32_t ProceduralGenInit(PROCEDURAL_HOST *host, int32_t castIndex,
                                              int32_t *trackParams) {
    GeneratorCall c = seen('I', host);
    c.castIndex = castIndex;
    c.trackParams = trackParams;
    g_calls.push_back(c);
    host->userData = 1000 + static_cast<int32_t>(g_calls.size());
    return 0;
}

#ifndef RECORDING_WITHOUT_RELEASE
PZ_GENERATOR_EXPORT int32_t ProceduralGenRelease(PROCEDURAL_HOST *host, int32_t zero,
                                                 int32_t word) {
    GeneratorCall c = seen('R', host);
    c.castIndex = zero;
    c.clip.left = word;
    g_calls.push_back(c);
    return 0;
}
#endif

PZ_GENERATOR_EXPORT int32_t ProceduralGenRender2D(PROCEDURAL_HOST *host, POINT *quad, uint32_t,
                                                  RECT *clip, RECT *) {
    GeneratorCall c = seen('2', host);
    for (int i = 0; i < 4; ++i) c.quad[i] = quad[i];
    c.hasClip = clip != nullptr;
    if (clip) c.clip = *clip;
    g_calls.push_back(c);
    return 0;
}

PZ_GENERATOR_EXPORT void PosCopy13(POINT *) {}
