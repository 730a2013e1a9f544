// Render-target slots and their pass, and the 2D line table.
#include "content/stage/pz_render_target.h"

#include "content/base/cast_records.h"
#include "content/base/render_score.h"
#include "content/base/stage_records.h"
#include "content/stage/pz_frame.h"
#include "content/stage/pz_special_frames.h"
#include "content/stage/pz_stage.h"

namespace {

// Keeps the stage's render-target slots and 2D line table, and runs the pass that draws the
// enabled targets. The two setters look a cast up by its index and bitmap flag together, drop its
// old texture and fill a slot through create; the other commands mostly edit slot fields, which
// take effect when the pass next runs. RenderRenderedTexture borrows the stage's render-state
// words, track range and viewport fields for each slot and resets them at the end.
// renderTargetCount and activeLineCount have to move together with the inUse flags.
constexpr int kMinTargetSize = 8;

// Whether the cast can take a render target: inside its table, with a record that has its
// stage object already.
bool castUsable(CStage *stage, bool isBitmap, int cast) {
    BMPDATA *record = isBitmap ? recordAt(stage->casts.bitmaps, stage->casts.bitmapCount, cast)
                               : recordAt(stage->casts.textures, stage->casts.textureCount, cast);
    return record && record->stageObject;
}

// A texture cast and a bitmap cast may share an index, so both parts of the key must agree.
bool matches(const RENDEREDTEXTBL &slot, bool isBitmap, int cast) {
    return slot.castIndex == cast && (slot.isBitmap != 0) == isBitmap;
}

// The slot in use for the cast, null when none.
RENDEREDTEXTBL *slotInUse(CStage *stage, bool isBitmap, int cast) {
    for (RENDEREDTEXTBL &slot : stage->renderTargets)
        if (slot.inUse && matches(slot, isBitmap, cast)) return &slot;
    return nullptr;
}

// The slot must be in use, because the count drops unconditionally. Only inUse is cleared; the
// other fields keep their old values until create overwrites them.
void release(CStage *stage, RENDEREDTEXTBL *slot) {
    stage->ReleaseRenderdTexture(slot);
    slot->inUse = 0;
    --stage->renderTargetCount;
}

bool isCameraTrack(CStage *stage, int track) {
    const RENDERSCORE *rs = recordAt(stage->renderScores, stage->renderScoreCount, track);
    return rs && rs->type == kTrackTypeCamera;
}

// Fills the first free slot and asks the back end for its texture; the slot stays free when
// that fails.
bool create(CStage *stage, bool isBitmap, int cast, int width, int height, int camera,
            uint8_t flags, int effect, int effectParam) {
    for (RENDEREDTEXTBL &slot : stage->renderTargets) {
        if (slot.inUse) continue;
        slot.isBitmap = isBitmap ? 1 : 0;
        slot.flags = flags;
        slot.cameraTrack = camera;
        slot.castIndex = cast;
        slot.width = width;
        slot.height = height;
        slot.effect = effect;
        slot.effectParam = effectParam;
        // The back end receives nothing but the slot, so size, camera and flags have to be filled
        // in before this call. A failure ends the search; later free slots are not tried.
        if (!stage->CreateRenderedTexture(&slot)) return false;
        ++stage->renderTargetCount;
        slot.inUse = 1;
        slot.enabled = 1;
        // A reused slot still holds its former subtree and colour, so both go back to defaults:
        // every track, and the screen colour as it is now.
        slot.subtreeEnd = 0;
        slot.bgColor = stage->screenBGColor;
        return true;
    }
    return false;
}

// 0x00BBGGRR to the stored form: red and blue exchanged, top byte cleared.
uint32_t swapRedBlue(uint32_t c) { return (c & 0xFF) << 16 | (c & 0xFF00) | ((c >> 16) & 0xFF); }

}  // namespace

bool EXSetRenderdTexture(CStage *stage, int isBitmap, int cast, int width, int height, int camera,
                         int effect, int effectParam) {
    const bool bitmap = isBitmap != 0;
    if (!castUsable(stage, bitmap, cast)) return false;
    bool found = false;
    for (RENDEREDTEXTBL &slot : stage->renderTargets) {
        if (!matches(slot, bitmap, cast)) continue;
        found = true;
        if (slot.inUse) release(stage, &slot);
        break;
    }
    if (camera == -1) return found;
    // effect has only an upper bound here, since a negative number means no effect.
    if (!isCameraTrack(stage, camera) || width <= 0 || height <= 0 ||
        effect >= stage->casts.effectCount)
        return false;
    // Small sizes are raised rather than refused: 5 by 300 becomes 8 by 300.
    if (width < kMinTargetSize) width = kMinTargetSize;
    if (height < kMinTargetSize) height = kMinTargetSize;
    return create(stage, bitmap, cast, width, height, camera, 0, effect, effectParam);
}

bool EXSetRenderdTextureBitmap(CStage *stage, int cast, bool isBitmap, int command, int a, int b,
                               int c) {
    if (cast < 0 || command < 0 || !castUsable(stage, isBitmap, cast)) return false;
    RENDEREDTEXTBL *slot = slotInUse(stage, isBitmap, cast);
    if (command == kRtCreate || command == kRtCreateTransparent) {
        // These checks come before the release, so arguments refused here leave the cast's present
        // target in place.
        if (!isCameraTrack(stage, c) || a <= 0 || b <= 0 ||
            stage->renderTargetCount >= kRenderTargetSlots)
            return false;
        if (slot) release(stage, slot);
        // The command number doubles as the initial flags: 0 sets none and 1 is kRtTransparent.
        // Renumbering either enum breaks this.
        return create(stage, isBitmap, cast, a, b, c, static_cast<uint8_t>(command), -1, 0);
    }
    if (!slot) return false;
    switch (command) {
        case kRtEnable:
            slot->enabled = a != 0;
            return true;
        case kRtRelease:
            release(stage, slot);
            return true;
        case kRtBackground:
            // Zero copies the screen colour at this moment; later changes to it are not followed.
            // Any other value is swapped, so 0x00FF8000 is stored as 0x000080FF.
            slot->bgColor = a == 0 ? stage->screenBGColor : swapRedBlue(static_cast<uint32_t>(a));
            return true;
        case kRtSubtree: {
            if (c < 0 || c >= stage->renderScoreCount) return false;
            slot->subtreeFirst = c;
            if (c == 0) {
                slot->subtreeEnd = 0;
                return true;
            }
            // The range ends before the next track without a parent, which relies on descendants
            // directly following their root. With c = 5, children at 6 and 7 and a root at 8, end
            // is 8 and tracks 5 to 7 are drawn. Null tracks do not stop the scan; with no later
            // root the range runs to the last track.
            int end = stage->renderScoreCount;
            for (int t = c + 1; t < stage->renderScoreCount; ++t) {
                const RENDERSCORE *rs = stage->renderScores[t];
                if (rs && rs->parentIndex < 0) {
                    end = t;
                    break;
                }
            }
            slot->subtreeEnd = end;
            return true;
        }
        case kRtEffect:
            if (a >= stage->casts.effectCount) return false;
            slot->effect = a < 0 ? -1 : a;
            slot->effectParam = b;
            return true;
        case kRtFlags:
            // The transparent bit chosen at creation survives: flags 1 with a = 1 and b = 0 become
            // 3.
            slot->flags =
                static_cast<uint8_t>((slot->flags & ~(kRtUnlit | kRtNoTextures)) |
                                     (a != 0 ? kRtUnlit : 0) | (b != 0 ? kRtNoTextures : 0));
            return true;
        default:
            return false;
    }
}

bool EXSetRenderdTextureState(CStage *stage, int isBitmap, int cast, int on) {
    RENDEREDTEXTBL *slot = slotInUse(stage, isBitmap != 0, cast);
    if (!slot) return false;
    // Switching off keeps the slot and its texture, so switching on again needs no new create.
    slot->enabled = on != 0;
    return true;
}

void RenderRenderedTexture(CStage *stage) {
    // Each slot derives its words from these saved values, not from the current ones, so an unlit
    // slot does not darken the next.
    const int32_t textures = stage->renderState.word[kRsTextures];
    const int32_t lighting = stage->renderState.word[kRsLighting];
    stage->renderingToTexture = 1;
    for (int n = 0; n < kRenderTargetSlots; ++n) {
        RENDEREDTEXTBL *slot = &stage->renderTargets[n];
        if (!slot->inUse || !slot->enabled) continue;
        if (slot->effect >= 0) stage->effectTarget = n;
        STAGEVIEWPORT view{};
        view.cameraTrack = slot->cameraTrack;
        view.screenRect = RECT{0, 0, slot->width, slot->height};
        view.flags = 5;
        view.enabled = 1;
        view.clearDepth = 1.0f;
        // A slot that cannot begin is skipped before the track range or render state is touched.
        if (!stage->RenderedTextureBegin(slot)) continue;
        // An end of 0 stands for no subtree, whatever subtreeFirst holds. The end is exclusive in
        // both branches.
        if (slot->subtreeEnd != 0) {
            stage->trackRangeBegin = slot->subtreeFirst;
            stage->trackRangeEnd = slot->subtreeEnd;
        } else {
            stage->trackRangeBegin = 0;
            stage->trackRangeEnd = stage->renderScoreCount;
        }
        stage->renderState.word[kRsTextures] = (slot->flags & kRtNoTextures) ? 0 : textures;
        stage->renderState.word[kRsLighting] = (slot->flags & kRtUnlit) ? 0 : lighting;
        stage->RenderBegin();
        // The stored top byte is replaced either way: 0x123456 clears as 0x00123456 when
        // transparent and as 0xFF123456 otherwise.
        const uint32_t colour = (slot->flags & kRtTransparent) ? (slot->bgColor & 0xFFFFFFu)
                                                               : (slot->bgColor | 0xFF000000u);
        stage->FillBuffer(colour, nullptr);
        stage->SetAmbientLight();
        stage->Render3DInit();
        stage->viewportLightMask = 0xFF;
        stage->viewport3DFlag = 0;
        // SetCamera has no parameter, so the camera track is handed over negated in
        // currentViewport, which returns to 0 before the view is set up.
        stage->currentViewport = -slot->cameraTrack;
        stage->SetCamera();
        stage->currentViewport = 0;
        stage->RenderViewInit(&view);
        int counter = 0;
        // Ambient tracks are left out of this loop. The counter is shared by all SetLightParam
        // calls, and its final value goes to Render3DMain.
        for (int k = 0; k < stage->lightTrackCount && stage->lightTracks; ++k) {
            CLightFrame *light = asLightFrame(stage->frameAt(stage->lightTracks[k]));
            if (!light || light->lightType == kLightAmbient) continue;
            light->on = light->visible;
            light->SetLightParam(&counter);
        }
        stage->Render3DMain(counter);
        stage->RenderFinish();
        stage->CopyRenderedTexSurface(slot);
    }
    stage->renderingToTexture = 0;
    stage->renderState.word[kRsTextures] = textures;
    stage->renderState.word[kRsLighting] = lighting;
    stage->trackRangeBegin = 0;
    stage->trackRangeEnd = stage->renderScoreCount;
}

bool EXLine2DOn(CStage *stage, int index, int value, int x1, int y1, int x2, int y2, int red,
                int green, int blue, int alpha, int layer) {
    if (!stage->ready || index < 0 || index >= stage->lineCapacity || !stage->lines) return false;
    LINE2D &line = stage->lines[index];
    // Only a line that was off raises the count; setting an active line again just replaces its
    // values.
    if (!line.inUse) {
        line.inUse = 1;
        ++stage->activeLineCount;
    }
    line.extra = value;
    line.x1 = x1;
    line.y1 = y1;
    line.x2 = x2;
    line.y2 = y2;
    // Bytes outside 0-255 carry into their neighbours, as a 32-bit sum; formed unsigned so that
    // a large alpha wraps instead of overflowing.
    line.color = static_cast<uint32_t>(blue) + static_cast<uint32_t>(green) * 256u +
                 static_cast<uint32_t>(red) * 65536u + static_cast<uint32_t>(alpha) * 16777216u;
    line.layer = layer;
    return true;
}

bool EXLine2DOff(CStage *stage, int index) {
    // A line already off is refused, which keeps the count from dropping twice.
    if (!stage->ready || index < 0 || index >= stage->lineCapacity || !stage->lines ||
        !stage->lines[index].inUse)
        return false;
    stage->lines[index].inUse = 0;
    --stage->activeLineCount;
    return true;
}
