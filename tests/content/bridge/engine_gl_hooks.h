// Hooks of the GL test build of the content player library: the library as shipped (the GL stage
// and the Java texts in place of the neighbour defaults) plus these functions, through which a
// test reaches the instance behind a handle and hands its stage the cast and render records the
// player hands it at the start and end of a project, and replaces its clock. The shipped library
// has none of them.
#pragma once

#include <cstdint>

#include "content/base/pze_instance.h"
#include "content/base/render_score.h"
#include "content/base/stage_records.h"

extern "C" {
// The live instance of `handle`, null for none.
PZE_INSTANCE *pzeGlTestInstance(int handle);
// Replaces the stage objects of the instance's stage by objects of `casts` and frames of the
// `count` render records of `list`, as the player does at a project start in the run mode that
// keeps cast data (no release or delayed-loading callbacks); the stage's ETYPE result.
int pzeGlTestMakeStageObjects(PZE_INSTANCE *instance, CASTTABLEBLOCK *casts, int count,
                              RENDERSCORE **list);
// Destroys them again, as the player does when the project ends.
void pzeGlTestDropStageObjects(PZE_INSTANCE *instance);
// The script machine's text-into-texture service on the instance's stage, with the rectangle
// (left, top, right, bottom); its answer.
bool pzeGlTestRenderTextTexture(PZE_INSTANCE *instance, int target, int slot, int text, int left,
                                int top, int right, int bottom, int flags);
// Replaces the library's clock and sleep (null: the real ones again).
void pzeGlTestSetClock(uint32_t (*clock)(), void (*sleep)(uint32_t ms) = nullptr);
}
