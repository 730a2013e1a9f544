// The GL test build's hooks into the content player library (see engine_gl_hooks.h).
#include "tests/content/bridge/engine_gl_hooks.h"

#include "content/base/pz_port.h"
#include "content/player/pz_player.h"
#include "content/stage/pz_stage.h"
#include "content/stage/pz_text_texture.h"

// Gives a test access to an engine instance by its handle, then to that instance's stage, text
// drawing and clock. A test first looks up the instance, then passes it to the stage functions,
// which use its stage and player without a null check.
PZE_INSTANCE *pzeGlTestInstance(int handle) { return PzeFindInstance(handle); }

int pzeGlTestMakeStageObjects(PZE_INSTANCE *instance, CASTTABLEBLOCK *casts, int count,
                              RENDERSCORE **list) {
    CStage *stage = instance->stage;
    // A ready stage still holds an earlier set of objects, which must go before the new set is
    // created.
    if (stage->ready) stage->EXDeleteStageObject(false, true);
    return stage->EXCreateStageObject(casts, count, list, nullptr, nullptr, false, true,
                                      instance->player->viewports, true, true, false, true, nullptr,
                                      nullptr, nullptr, instance->player);
}

void pzeGlTestDropStageObjects(PZE_INSTANCE *instance) {
    instance->stage->EXDeleteStageObject(false, true);
}

bool pzeGlTestRenderTextTexture(PZE_INSTANCE *instance, int target, int slot, int text, int left,
                                int top, int right, int bottom, int flags) {
    const RECT rect{left, top, right, bottom};
    return StageRenderTextTexture(instance->stage, target, slot, text, &rect, flags);
}

void pzeGlTestSetClock(uint32_t (*clock)(), void (*sleep)(uint32_t ms)) {
    // Both hooks are stored on each call, so passing a clock alone also puts the real sleep back.
    g_pzGetTimeHook = clock;
    g_pzSleepHook = sleep;
}
