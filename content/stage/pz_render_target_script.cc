// The script machine's entry points into the render-target, line and text-texture services. A
// file of their own: a program that brings its own stage services links without these.
#include "content/base/pz_port.h"
#include "content/stage/pz_render_target.h"
#include "content/stage/pz_text_texture.h"

// Forwards script calls to the stage services, testing the stage pointer first so that a null
// stage yields false or 0 without the service being entered. Arguments keep their order and values
// apart from conversions between int, bool and unsigned, and range checks are left to the
// services.
bool StageSetRenderdTextureBitmap(CStage *stage, int target, int flag, int command, int value1,
                                  int value2, int track) {
    return stage &&
           EXSetRenderdTextureBitmap(stage, target, flag != 0, command, value1, value2, track);
}
bool StageLine2DOn(CStage *stage, int slot, int first, int x1, int y1, int x2, int y2, int red,
                   int green, int blue, int alpha, int last) {
    return stage && EXLine2DOn(stage, slot, first, x1, y1, x2, y2, red, green, blue, alpha, last);
}
int ScriptStageSetRenderdTexture(CStage *stage, int kind, int cast, int width, int height,
                                 int camera, int extra1, int extra2) {
    // kind is passed as the bitmap flag, so any nonzero value selects a bitmap cast.
    return stage && EXSetRenderdTexture(stage, kind, cast, width, height, camera, extra1, extra2)
               ? 1
               : 0;
}
int ScriptStageSetRenderdTextureState(CStage *stage, int kind, int cast, bool on) {
    return stage && EXSetRenderdTextureState(stage, kind, cast, on ? 1 : 0) ? 1 : 0;
}
int ScriptStageLine2DOff(CStage *stage, int slot) {
    return stage && EXLine2DOff(stage, slot) ? 1 : 0;
}
bool StageRenderTextTexture(CStage *stage, int target, int slot, int text, const RECT *rect,
                            int flags) {
    // The rectangle is dereferenced for the call, so a null one is refused first. The flags keep
    // their bit pattern: -1 arrives as 0xFFFFFFFF.
    return stage && rect &&
           EXRenderTextTexture(stage, target, slot, text, *rect, static_cast<uint32_t>(flags)) != 0;
}
