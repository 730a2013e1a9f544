// A particle plug-in for the particle host's tests: it counts its calls in emitter words the host
// leaves to plug-ins (6 Init, 7 Release, 8 Update) and sets one red particle of size 6 at the
// origin on every update.
#include "content/stage/pz_generator_abi.h"

namespace {

PARTICLE_HOST *hostOf(void *block) { return static_cast<PARTICLE_HOST *>(block); }

}  // namespace

PZ_GENERATOR_EXPORT int32_t ParticleGenInit(void *block) {
    hostOf(block)->emitter[6] += 1;
    return 0;
}

PZ_GENERATOR_EXPORT int32_t ParticleGenRelease(void *block) {
    hostOf(block)->emitter[7] += 1;
    return 0;
}

PZ_GENERATOR_EXPORT int32_t ParticleGenUpdate(void *block) {
    PARTICLE_HOST *host = hostOf(block);
    host->emitter[8] += 1;
    _GLVECTOR position{0, 0, 0};
    COLORVALUE colour{1, 0, 0, 1};
    host->SetParticleVertexVB(0, &position, &colour, 6, host->object);
    return 0;
}
