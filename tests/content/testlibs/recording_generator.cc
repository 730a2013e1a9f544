// A generator plug-in for the procedural host's tests: every entry appends what it was called
// with and the host-block fields it saw to a log that the test reads through
// `recordingGeneratorLog`. Init leaves a per-track word derived from its call number, so the test
// can follow the word from Init to every later call. Built a second time without its release
// entry.
#include <cstdint>
#include <vector>

#include "content/stage/pz_generator_abi.h"
#include "tests/content/testlibs/generator_log.h"

namespace {
std::vector<GeneratorCall> g_calls;
}  // namespace

PZ_GENERATOR_EXPORT void *recordingGeneratorLog() { return &g_calls; }

PZ_GENERATOR_EXPORT int32_t ProceduralGenInit(PROCEDURAL_HOST *host, int32_t castIndex,
                                              int32_t *trackParams) {
    GeneratorCall c = seenCall<GeneratorCall>('I', host);
    c.castIndex = castIndex;
    c.trackParams = trackParams;
    g_calls.push_back(c);
    host->userData = 1000 + static_cast<int32_t>(g_calls.size());
    return 0;
}

#ifndef RECORDING_WITHOUT_RELEASE
PZ_GENERATOR_EXPORT int32_t ProceduralGenRelease(PROCEDURAL_HOST *host, int32_t zero,
                                                 int32_t word) {
    GeneratorCall c = seenCall<GeneratorCall>('R', host);
    c.castIndex = zero;
    c.clip.left = word;
    g_calls.push_back(c);
    return 0;
}
#endif

PZ_GENERATOR_EXPORT int32_t ProceduralGenRender2D(PROCEDURAL_HOST *host, POINT *quad, uint32_t,
                                                  RECT *clip, RECT *) {
    GeneratorCall c = seenCall<GeneratorCall>('2', host);
    for (int i = 0; i < 4; ++i) c.quad[i] = quad[i];
    c.hasClip = clip != nullptr;
    if (clip) c.clip = *clip;
    g_calls.push_back(c);
    return 0;
}

PZ_GENERATOR_EXPORT void PosCopy13(POINT *) {}
