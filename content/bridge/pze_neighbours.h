// Services of the stage and the text layer that the frame driver and the natives call. Until each
// is built, the defaults in pze_neighbours.cc answer as an empty service: a bare stage, nothing to
// draw, restore or name.
#pragma once

#include <cstdint>

#include "content/base/pze_instance.h"

struct TEXTDATA;

// The instance's stage: the GL stage in the shipped file (null when it cannot be made).
CStage *CreateCStage();
// Initialises the stage for the instance with the address of its stage flag and the capacity of
// 2D lines; an ETYPE code.
int32_t CStageInit(CStage *stage, PZE_INSTANCE *instance, uint8_t *stageFlag, int lineCapacity);
void RenderLogo(CStage *stage);
// Lets the GL stage take the instance's new view scale.
void SetStageScaling(PZE_INSTANCE *instance);
// End of a rendered frame: shows the text views whose tracks were drawn, hides the others;
// `rescaled` re-sends every property first.
void UpdateTextVisible(TEXTDATA *text, bool rescaled);
// Rebuilds the textures of an instance after Java recreated its GL context.
int32_t RestoreTexture(PZE_INSTANCE *instance);
// The GL texture name of the stage object of cast `index` of kind 1 (texture) or 2 (bitmap), or
// null when that cast has no stage object.
uint32_t *PzeCastTextureId(PZE_INSTANCE *instance, int kind, int index);
// Forgets the GL texture name of that stage object, and for a texture the pixels kept for it.
void PzeForgetCastTexture(PZE_INSTANCE *instance, int kind, int index);
