// Defaults of the neighbours the host bridge calls before they are built: each answers as an
// empty service (nothing loaded, no stage), never with a faked result. The module that builds a
// neighbour gives its own definition, which takes the place of the weak default here; that
// module's issue then deletes the default. The shipped file links the GL stage and the Java texts
// whole, so their CreateCStage, SetStageScaling and UpdateTextVisible replace the three defaults
// below there; the bridge's own test libraries keep the defaults, so that a test's doubles can
// take their place.
#include <new>

#include "content/bridge/pze_error.h"
#include "content/bridge/pze_neighbours.h"
#include "content/player/pz_player.h"
#include "content/stage/pz_stage.h"

#define PZE_NEIGHBOUR_DEFAULT __attribute__((weak))

PZE_NEIGHBOUR_DEFAULT CStage *CreateCStage() { return new (std::nothrow) CStageNull(); }
PZE_NEIGHBOUR_DEFAULT int32_t CStageInit(CStage *stage, PZE_INSTANCE *instance, uint8_t *flag,
                                         int lineCapacity) {
    stage->CStageInit(instance, nullptr, reinterpret_cast<bool *>(flag), nullptr, lineCapacity);
    return ERR_OK;
}
PZE_NEIGHBOUR_DEFAULT void RenderLogo(CStage *) {}
PZE_NEIGHBOUR_DEFAULT void SetStageScaling(PZE_INSTANCE *) {}
PZE_NEIGHBOUR_DEFAULT void UpdateTextVisible(TEXTDATA *, bool) {}
PZE_NEIGHBOUR_DEFAULT int32_t RestoreTexture(PZE_INSTANCE *) { return ERR_OK; }
PZE_NEIGHBOUR_DEFAULT uint32_t *PzeCastTextureId(PZE_INSTANCE *, int, int) { return nullptr; }
PZE_NEIGHBOUR_DEFAULT void PzeForgetCastTexture(PZE_INSTANCE *, int, int) {}
