// A particle plug-in for the particle host's tests: it counts its calls in emitter words the host
// leaves to plug-ins (6 Init, 7 Release, 8 Update), logs the order of its Init (1) and Release (2)
// calls as the decimal digits of emitter word 0, and sets one red particle at the origin on every
// update, of the size in float value 10 when that is above 0, else of size 6.
#include "content/stage/pz_generator_abi.h"

namespace {

PARTICLE_HOST *hostOf(void *block) { return static_cast<PARTICLE_HOST *>(block); }

constexpr int kOrderWord = 0;
constexpr int kSizeValue = 10;
constexpr float kDefaultSize = 6;

// Appends one digit to the order log, keeping it within eight digits.
void logCall(PARTICLE_HOST *host, int digit) {
    int32_t &log = host->emitter[kOrderWord];
    log = (log % 10000000) * 10 + digit;
}

}  // namespace

PZ_GENERATOR_EXPORT int32_t ParticleGenInit(void *block) {
    hostOf(block)->emitter[6] += 1;
    logCall(hostOf(block), 1);
    return 0;
}

PZ_GENERATOR_EXPORT int32_t ParticleGenRelease(void *block) {
    hostOf(block)->emitter[7] += 1;
    logCall(hostOf(block), 2);
    return 0;
}

PZ_GENERATOR_EXPORT int32_t ParticleGenUpdate(void *block) {
    PARTICLE_HOST *host = hostOf(block);
    host->emitter[8] += 1;
    _GLVECTOR position{0, 0, 0};
    COLORVALUE colour{1, 0, 0, 1};
    const float size =
        host->floats && host->floats[kSizeValue] > 0 ? host->floats[kSizeValue] : kDefaultSize;
    host->SetParticleVertexVB(0, &position, &colour, size, host->object);
    return 0;
}
