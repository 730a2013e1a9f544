// The GL test build's hooks into the stage's particle services (see stage_service_hooks.h).
#include "tests/content/bridge/stage_service_hooks.h"

#include "content/gl/gl_particle.h"
#include "content/stage/pz_stage.h"

// Forwards a test's calls to the particle services of the instance's stage, so the instance and
// its stage must exist before any call. The block query is different: it walks the stage's own
// tables from the track's frame to the particle object and on to the plug-in host inside it.
int pzeGlTestParticleInt(PZE_INSTANCE *instance, int track, int index) {
    return instance->stage->EXGetPTIntParam(track, index);
}

float pzeGlTestParticleFloat(PZE_INSTANCE *instance, int track, int index) {
    return instance->stage->EXGetPTFloatParam(track, index);
}

void pzeGlTestSetParticleInt(PZE_INSTANCE *instance, int track, unsigned index, int value) {
    instance->stage->EXSetPTIntParam(track, index, value);
}

void pzeGlTestSetParticleFloat(PZE_INSTANCE *instance, int track, unsigned index, float value) {
    instance->stage->EXSetPTFloatParam(track, index, value);
}

void pzeGlTestResetParticle(PZE_INSTANCE *instance, int track) {
    instance->stage->EXResetParticle(track);
}

bool pzeGlTestParticleBlocks(PZE_INSTANCE *instance, int track, const float **current,
                             const float **handed) {
    *current = *handed = nullptr;
    CStage *stage = instance->stage;
    // Valid tracks run from 0 to renderScoreCount - 1, checked before the table is indexed. Both
    // outputs are already null here, so an early return leaves no stale pointers.
    if (track < 0 || track >= stage->renderScoreCount || !stage->frameTable) return false;
    CParticleFrame *frame = asParticleFrame(stage->frameTable[track]);
    if (!frame || !frame->object) return false;
    auto *object = static_cast<CGLParticleObject *>(frame->object);
    *current = object->floatParams;
    *handed = object->host.floats;
    return true;
}
