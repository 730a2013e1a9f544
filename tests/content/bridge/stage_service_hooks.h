// Hooks of the GL test build into the stage's per-track particle services, which no script
// operation reaches: a test drives them on the instance behind a handle between updates and sees
// which parameter blocks the particle object and its plug-in hold. The shipped library has none
// of them.
#pragma once

#include "content/base/pze_instance.h"

extern "C" {
// The stage's per-track particle parameter services on the instance's stage.
int pzeGlTestParticleInt(PZE_INSTANCE *instance, int track, int index);
float pzeGlTestParticleFloat(PZE_INSTANCE *instance, int track, int index);
void pzeGlTestSetParticleInt(PZE_INSTANCE *instance, int track, unsigned index, int value);
void pzeGlTestSetParticleFloat(PZE_INSTANCE *instance, int track, unsigned index, float value);
void pzeGlTestResetParticle(PZE_INSTANCE *instance, int track);
// The float blocks of the particle object of `track`: the object's current block and the one its
// plug-in was last handed; false (both null) when the track has no particle object.
bool pzeGlTestParticleBlocks(PZE_INSTANCE *instance, int track, const float **current,
                             const float **handed);
}
