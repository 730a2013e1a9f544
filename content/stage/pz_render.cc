// The stage's rendering passes: once per frame EXRenderStageView updates the stage objects and
// frame nodes, then draws the layers back to front (viewport background, movie layer 3, back 2D
// layer, movie layer 2, 2D lines of layer 2, the 3D scene of each enabled viewport, movie layer
// 1, front 2D layer, movie layer 0, 2D lines of layer 0). The drawing itself is the back end's;
// this file only decides what is drawn, in which order, with which camera, fog and lights.
#include <climits>
#include <cmath>
#include <cstring>
#include <new>

#include "content/base/render_score.h"
#include "content/stage/pz_cast.h"
#include "content/stage/pz_frame.h"
#include "content/stage/pz_lod_skin.h"
#include "content/stage/pz_model.h"
#include "content/stage/pz_render_target.h"
#include "content/stage/pz_movie.h"
#include "content/stage/pz_special_frames.h"
#include "content/stage/pz_stage.h"
#include "content/stage/pz_stage_neighbours.h"

namespace {

constexpr float kPiApprox = 3.1415923f;
constexpr float kDegToRad = 0.01745329f;
// Equals kPiApprox minus 1 radian, about 122.7 degrees. SetCamera caps the angle with it after a
// material track has scaled it.
constexpr float kMaxFov = 2.1415923f;
constexpr int kBackLayerBit = 31;
constexpr int kMaxBlurHistory = 100;

// Background modes of a viewport.
enum BackgroundMode : int32_t {
    kBgBitmapOrFog = -1,
    kBgNone = 0,
    kBgColour = 1,
    kBgFog = 2,
    kBgBitmap = 3,
    kBgClearWord = 4,
    kBgMovie = 5,
};

// x brought into (-size, 0] and then taken mod size; size > 0.
int32_t startOffset(int64_t x, int64_t size) {
    // Positive x moves left by enough whole sizes to land at or below 0: with size 100, 250
    // becomes 250 - 300 = -50, and 200 becomes 0. Negative x needs no such step because the C++
    // remainder keeps its sign, so -250 also gives -50. A tiling loop that starts at the result
    // leaves no gap at the left or top edge.
    if (x > 0) x -= ((x + size - 1) / size) * size;
    return static_cast<int32_t>(x % size);
}

}  // namespace

// ---- The frame ----

int CStage::EXRenderStageView(STAGEVIEWPORT *list, int cleared, int, int mode) {
    // An empty score answers 0 without touching the stage, a stage that is not ready answers 1,
    // and modes 1 and 3 answer 0 with no update and no drawing.
    if (renderScoreCount == 0) return 0;
    if (!ready) return 1;
    if (mode == 1 || mode == 3) return 0;
    // The caller's list is kept by pointer, not copied. GetCameraNum and GetTexBillboardSize read
    // it outside this call too, so it must stay valid after the frame is drawn.
    viewports = list;
    // A pending capture turns restoring off, so the frame that is to be captured paints its
    // background in the normal way.
    const bool restore = backSceneValid && !backSceneCapture && backSceneState == 1;
    // Updates come before every pass: the drawing below reads the visible flags, the default
    // camera track, the light colours and the ambient sum that ModifyFrame leaves behind.
    ModifyCast();
    ModifyFrame();
    if (renderTargetCount > 0) RenderRenderedTexture(this);
    effectTarget = -1;
    RenderBegin();
    SetAmbientLight();
    RenderBitmapInit();
    if (restore) {
        BlitFromBackSceneBuffer();
        SetCamera();
    } else if (viewports) {
        const RECT &r = viewports[0].screenRect;
        // When viewport 0 does not cover the screen exactly, the whole screen is filled first, so
        // the area outside it holds no old pixels. On a 640x480 screen a viewport of 640x360 takes
        // this path. Setting `cleared` then spares Render2DStage a second fill with the same
        // colour.
        if (!cleared &&
            !(r.left == 0 && r.top == 0 && r.right == screenWidth && r.bottom == screenHeight)) {
            FillBuffer(screenBGColor, nullptr);
            cleared = 1;
        }
        currentViewport = 0;
        Render2DStage(cleared);
    }
    enabledViewportCount = 0;
    for (int v = 0; viewports && v < kStageViewports; ++v)
        enabledViewportCount += viewports[v].enabled != 0;

    RenderAVI(3);
    RenderBitmapStage(1);
    RenderAVI(2);
    DrawLine2D(2);
    Render3DAll();
    RenderBitmapInit();
    RenderAVI(1);
    RenderBitmapStage(0);
    RenderAVI(0);
    DrawLine2D(0);
    RenderCustom();
    RenderFinish();

    // Runs after RenderFinish. With state 0 the buffer is created, and a failure stores -1, which
    // matches neither branch here nor the restore test above, so creation is not tried again while
    // that value stays. The request is dropped whatever the outcome.
    if (backSceneCapture) {
        backSceneValid = 1;
        if (backSceneState == 0) {
            backSceneState = CreateBackSceneBuffer() ? 1 : -1;
        } else if (backSceneState == 1) {
            BlitToBackSceneBuffer();
        }
        backSceneCapture = 0;
    }
    ++viewCounter;
    return 0;
}

void CStage::ModifyCast() {
    // The movie table has one entry more than its count: the player's inline movie, which the
    // script plays from a file, gets its updates and end reports too.
    for (int i = 0; i <= casts.movieCount && casts.movies; ++i) {
        MOVIEDATA *record = casts.movies[i];
        if (record && record->movieObject)
            ModifyMovie(static_cast<CMovie *>(record->movieObject), record);
    }
    // A model's sector records carry no property-changed word in this player's records, so
    // material changes reach the sectors through the cast services instead.
    for (int i = 0; i < casts.textCount && casts.texts; ++i) {
        TEXTDATA *record = casts.texts[i];
        if (!record || record->changed == 0) continue;
        // The flag is cleared before the work, so each change is handled once. A text without an
        // object gets one here when a change leaves it with a positive width; until then
        // RenderBitmapStage passes over its record.
        record->changed = 0;
        if (record->textObject) {
            static_cast<CText *>(record->textObject)->ChangeTextProperty(record);
        } else if (record->width > 0 && CreateCText) {
            record->textObject = CreateCText(this, record);
        }
    }
}

// Walks the score in track order and rebuilds the per-frame state from nothing: ambient sum,
// default camera and listener. 2D tracks get their visible flag on the score record, the others on
// their frame. A track whose cast has changed may get a new frame object in its frameTable slot,
// so a CFrame pointer must not be held across this call.
void CStage::ModifyFrame() {
    ambient[0] = ambient[1] = ambient[2] = ambient[3] = 0;
    defaultCameraTrack = -1;
    listenerFrame = nullptr;
    bool rebuildReferences = false;
    for (int i = 0; i < renderScoreCount && renderScores; ++i) {
        RENDERSCORE *rs = renderScores[i];
        if (!rs) continue;
        if (rs->renderFlags & kRenderCollapsed) {
            // Jumps over the tracks a collapsed one covers: at i = 10 with skipFollowing 3, the
            // loop's own increment goes on at 14. RenderBitmapStage makes the same jump, and the
            // two must agree.
            if (rs->skipFollowing > 0) i += rs->skipFollowing;
            continue;
        }
        const int type = rs->type;
        if (type == kTrackTypeBitmap || type == kTrackTypeText || type == kTrackTypeProcedural2D) {
            rs->visible = Is2DVisivble(rs);
            continue;
        }
        CFrame *frame = frameAt(i);
        if (!frame) continue;
        if (type == kTrackType3DSound) {
            if (C3DSoundFrame *sound = asSoundFrame(frame)) {
                // A sound track follows the visibility of its parent track rather than its own,
                // and it leaves the loop without CulcFrame.
                const int p = parentOf(rs, i);
                if (p >= 0) sound->Modify3DSound(IsTrackVisible(renderScores[p]));
            }
            continue;
        }
        frame->visible = IsTrackVisible(rs);
        if (type == kTrackTypeParticle && !frame->visible) {
            // The counter restarts at 0 while the track is hidden, so the first visible update
            // raises it to 1. Render3DSector takes that 1 as the sign to reset the emitter.
            if (CParticleFrame *particle = asParticleFrame(frame)) particle->frameCounter = 0;
        }
        // A hidden frame stops here and keeps its old cast and matrices; a cast change made
        // meanwhile is picked up in the first update that finds it visible.
        if (!frame->visible) continue;
        int c = rs->castIndex;
        switch (type) {
            case kTrackTypeModel: {
                // c goes in by address, so the cast compared and loaded below is the one
                // CheckLODTable leaves there, which may differ from the record's.
                CheckLODTable(this, i, &c);
                CModelFrame *mf = asModelFrame(frame);
                const bool linked = mf && mf->hasLinkedFollowers;
                // Frames that are linked to a node, or that have linked followers, keep their
                // model even when the cast differs; the rest are switched by ChangeModelFrame.
                const bool changes = !frame->nodeLinked && !linked && frame->castIndex != c;
                if (c >= 0) {
                    const MODELDATA *record =
                        modelRecord((linked ? frame->castIndex : c) & ~kCastFollowers);
                    auto *model = record ? static_cast<CModel *>(record->modelObject) : nullptr;
                    if (model && (model->linkFlags & kModelSkinListChanged)) {
                        model->linkFlags &= ~kModelSkinListChanged;
                        if (mf) mf->ChangeExLinkedFrame();
                        // Only noted here: the references are rebuilt once after the loop, when
                        // the frames are settled, however many models changed.
                        rebuildReferences = true;
                    }
                }
                frame->parent = SearchParentFrame(rs);
                if (changes) {
                    ChangeModelFrame(i, c, frame);
                    // ChangeModelFrame may put another object into the slot, so both pointers are
                    // read again before use.
                    frame = frameAt(i);
                    if (!frame) continue;
                    mf = asModelFrame(frame);
                }
                if (mf && mf->blurHistory && mf->blurWords[0] > 0) {
                    // The history is a ring: blurWords[0] is its size and blurWords[1] the number
                    // of matrices written. With size 4 and 6 written, slot 2 is overwritten, which
                    // holds the oldest. The matrix is taken before CulcFrame runs at the end of
                    // this pass, so it comes from before this update. The count stops at INT32_MAX
                    // instead of overflowing to a negative index.
                    mf->blurHistory[mf->blurWords[1] % mf->blurWords[0]] = *mf->GetBlurMatrix();
                    if (mf->blurWords[1] < INT32_MAX) ++mf->blurWords[1];
                }
                break;
            }
            case kTrackTypeTextureBillboard:
            case kTrackTypeMovieBillboard:
            case kTrackTypeBitmapBillboard:
                if (c != frame->castIndex) {
                    // The parent is read before the old frame is deleted, because the replacement
                    // takes it over.
                    CFrame *parent = frame->parent;
                    delete frame;
                    // The slot is emptied before anything new is built, so a lookup made during
                    // construction finds null rather than the deleted frame.
                    frameTable[i] = nullptr;
                    CFrame *made = nullptr;
                    if (c < 0) {
                        // A negative cast still gets a plain frame, so the track keeps a node in
                        // the hierarchy although it has no picture.
                        made = new (std::nothrow) CFrame();
                        if (made) made->CreateFrame(this, i, parent);
                    } else {
                        made = new (std::nothrow)
                            CBillBoardFrame(this, i, parent, SearchParentMaterial(rs), type);
                        if (made) made->visible = 1;
                    }
                    frameTable[i] = frame = made;
                    // Called even when the allocation failed and `made` is null, so that child
                    // frames do not go on pointing at the deleted object.
                    AdjustChildPointer(i, made);
                    if (!frame) continue;
                }
                break;
            case kTrackTypeCamera:
                // The last visible camera track in score order wins. GetCameraNum falls back on it
                // when a viewport names no track.
                defaultCameraTrack = i;
                break;
            case kTrackTypeLight:
                if (c >= 0) {
                    if (CLightFrame *light = asLightFrame(frame))
                        SetStageLight(light, recordAt(casts.lights, casts.lightCount, c));
                }
                break;
            case kTrackTypeGroup:
                break;
            case kTrackTypePlain:
                listenerFrame = frame;
                break;
            case kTrackTypeParticle: {
                CParticleFrame *particle = asParticleFrame(frame);
                if (particle && c == frame->castIndex) {
                    if (particle->frameCounter < INT32_MAX) ++particle->frameCounter;
                } else {
                    delete frame;
                    frameTable[i] = nullptr;
                    frame = new (std::nothrow)
                        CParticleFrame(this, i, SearchParentFrame(rs), SearchParentMaterial(rs));
                    frameTable[i] = frame;
                    AdjustChildPointer(i, frame);
                    if (!frame) continue;
                }
                break;
            }
            case kTrackTypeProcedural3D:
                // The top bit of the cast word is left out of the comparison, so 0x80000005
                // matches a frame made for cast 5 and does not rebuild it. A slot that holds
                // another kind of frame is rebuilt even if the numbers agree.
                if ((c & 0x7FFFFFFF) != frame->castIndex || !asProcedural3D(frame)) {
                    delete frame;
                    frameTable[i] = nullptr;
                    frame = new (std::nothrow) CProceduralFrame3D(this, i, SearchParentFrame(rs),
                                                                  SearchParentMaterial(rs));
                    frameTable[i] = frame;
                    AdjustChildPointer(i, frame);
                    if (!frame) continue;
                }
                break;
            default:
                continue;
        }
        frame->CulcFrame();
    }
    if (rebuildReferences) MakeReverseReference();
    ModifyDrawBuf();
}

// ---- Backgrounds ----

int CStage::Render2DStage(int cleared) {
    // Paints the background of currentViewport and answers 1 when a bitmap or movie covered it, 0
    // otherwise. SetCamera must run first: it sets the fog colour and switch used below and the
    // view angles that scroll the picture. The camera it leaves in place is also the one
    // Render3DAll draws with.
    if (!viewports || currentViewport < 0 || currentViewport >= kStageViewports) return 0;
    STAGEVIEWPORT &vp = viewports[currentViewport];
    float heading = 0, elevation = 0, roll = 0, fov = 0;
    if (SetCamera()) {
        GetWorldViewAngles(&heading, &elevation, &roll, &fov);
        SetQTVRparam(heading, elevation, roll, fov);
    } else {
        SetQTVRparam(0, 0, 0, 0);
    }
    RECT *rect = &vp.screenRect;
    const uint32_t fog = 0xFF000000u | static_cast<uint32_t>(fogColor[0] & 0xFF) << 16 |
                         static_cast<uint32_t>(fogColor[1] & 0xFF) << 8 |
                         static_cast<uint32_t>(fogColor[2] & 0xFF);
    const uint32_t bg = vp.bgColor;
    // bgColor holds red in its low byte while FillBuffer takes red in bits 16 to 23, as the fog
    // value above shows, so red and blue change places: 0xFF112233 becomes 0xFF332211.
    const uint32_t bgSwapped = (bg & 0xFF00FF00u) | (bg & 0xFF) << 16 | ((bg >> 16) & 0xFF);
    switch (vp.bgMode) {
        case kBgBitmapOrFog:
            // Tries the bitmap first, then the camera's fog colour, then the screen colour; the
            // last is skipped when the caller has already cleared.
            if (RenderBackBitMap(&vp, elevation, heading)) return 1;
            if (fogOn) {
                FillBuffer(fog, rect);
            } else if (!cleared) {
                FillBuffer(screenBGColor, rect);
            }
            return 0;
        case kBgNone:
            BltNoneBuffer(rect);
            return 0;
        case kBgColour:
            FillBuffer(bgSwapped, rect);
            return 0;
        case kBgFog:
            FillBuffer(fog, rect);
            return 0;
        case kBgBitmap:
            if (RenderBackBitMap(&vp, elevation, heading)) return 1;
            FillBuffer(screenBGColor, rect);
            return 0;
        case kBgClearWord:
            if (renderState.word[kRsClearMode] == 1) FillBuffer(screenBGColor, rect);
            return 0;
        case kBgMovie:
            if (RenderBGMovie(currentViewport, elevation, heading)) return 1;
            FillBuffer(screenBGColor, rect);
            return 0;
        default:
            return 0;
    }
}

int CStage::RenderBackBitMap(STAGEVIEWPORT *vp, float elevation, float heading) {
    if (!vp || vp->bgBitmap < 0 || vp->bgBitmap >= casts.bitmapCount) return 0;
    CBitmapCast *bitmap = GetCBitmap(vp->bgBitmap);
    if (!bitmap) return 0;
    const int32_t w = screenWidth, h = screenHeight;
    // A side of 0 cannot be tiled (and would never end the loops): nothing is drawn.
    if (w <= 0 || h <= 0 || bitmap->width <= 0 || bitmap->height <= 0) return 0;
    // The heading moves the picture by half of the scaled value: with heading * kInvPi = 1,
    // bgScrollX = 1 and a width of 640, shiftX is 320 and the shift 160. With no offset,
    // startOffset then starts the tiles at 160 - 640 = -480.
    const int32_t shiftX =
        saturateToInt((heading * kInvPi - 0.5f) * vp->bgScrollX * static_cast<float>(w));
    const int32_t x0 = startOffset(static_cast<int64_t>(vp->bgOffsetX) + (shiftX >> 1), w);
    float whole;
    // Just the signed fraction counts, so whole screen heights drop out: with elevation * kInvPi =
    // 0.75 and bgScrollY = 2 the product is -0.5, which on a height of 480 gives -240.
    const float frac = modff((elevation * kInvPi - 1.0f) * vp->bgScrollY, &whole);
    const int32_t y0 = startOffset(
        static_cast<int64_t>(saturateToInt(frac * static_cast<float>(h))) + vp->bgOffsetY, h);
    // The 64-bit counters keep the step past the screen edge from overflowing when a bitmap side
    // is very large.
    for (int64_t y = y0; y < h; y += bitmap->height) {
        for (int64_t x = x0; x < w; x += bitmap->width)
            bitmap->BltBitmap(static_cast<int>(x), static_cast<int>(y), &vp->screenRect);
    }
    return 1;
}

int CStage::RenderBGMovie(int v, float elevation, float heading) {
    if (!viewports || v < 0 || v >= kStageViewports) return 0;
    CMovie *movie = movieAt(viewports[v].bgMovie);
    if (!movie) return 0;
    // Turns the angles into picture positions: heading 0 gives u = 0.5, kPiApprox gives 0 and
    // -kPiApprox gives 1. Elevation 0 gives w = 1 and -kPiApprox gives 0.
    const float u = (heading / -kPiApprox + 1.0f) * 0.5f;
    const float w = elevation / kPiApprox + 1.0f;
    movie->RenderBackMovie(&viewports[v], u, w);
    return 1;
}

// ---- 3D ----

void CStage::Render3DAll() {
    for (int v = 0; viewports && v < kStageViewports; ++v) {
        // Must be set before Render2DStage, which picks both the background and the camera by it.
        currentViewport = v;
        STAGEVIEWPORT &vp = viewports[v];
        if (!vp.enabled) continue;
        // The background of viewport 0 was handled by EXRenderStageView before the back layers;
        // painting it here would cover them.
        if (v >= 1) {
            RenderBitmapInit();
            Render2DStage(0);
        }
        if (!camera) continue;
        // Each viewport owns eight bits of the light mask and one bit in each half of the stencil
        // byte: v = 2 gives 0xFF0000 and 0x44.
        viewportLightMask = 0xFFu << (8 * v);
        viewportStencilValue = 0x11u << v;
        // The origin is taken from the camera of viewport 0 alone, so the other viewports do not
        // move it.
        if (v == 0 && cameraMatrix) {
            lodOrigin[0] = cameraMatrix->at(3, 0);
            lodOrigin[1] = cameraMatrix->at(3, 1);
            lodOrigin[2] = cameraMatrix->at(3, 2);
        }
        viewport3DFlag = (vp.flags >> 4) & 1;
        Render3DInit();
        Render3DBG();
        RenderViewInit(&vp);
        int counter = 0;
        for (int k = 0; k < lightTrackCount && lightTracks; ++k) {
            CLightFrame *light = asLightFrame(frameAt(lightTracks[k]));
            // Ambient lights take no light slot here; SetStageLight has already added their colour
            // to the ambient sum.
            if (!light || light->lightType == kLightAmbient) continue;
            light->on = light->visible;
            if (renderState.word[kRsViewportLightMasks]) {
                const RENDERSCORE *rs = renderScores[lightTracks[k]];
                const LIGHTDATA *record =
                    rs ? recordAt(casts.lights, casts.lightCount, rs->castIndex) : nullptr;
                // With viewport masks on, a light needs a record that shares at least one bit with
                // this viewport's eight, otherwise it is off here even though its track is
                // visible.
                if (!record || !(viewportLightMask & record->viewportMask)) light->on = 0;
            }
            light->SetLightParam(&counter);
        }
        // A zero result ends the whole pass, including the viewports not yet drawn.
        if (!Render3DMain(counter)) return;
        RenderOutLine();
    }
}

// ---- 2D layers ----

void CStage::RenderBitmapStage(int layer) {
    // Draws one 2D layer in score order, so later tracks land on top of earlier ones; layer 1 lies
    // behind the 3D scene and layer 0 in front of it. A negative first2DTrack starts the walk at
    // 0.
    for (int i = first2DTrack < 0 ? 0 : first2DTrack; i < renderScoreCount && renderScores; ++i) {
        RENDERSCORE *rs = renderScores[i];
        if (!rs) continue;
        if (rs->renderFlags & kRenderCollapsed) {
            if (rs->skipFollowing > 0) i += rs->skipFollowing;
            continue;
        }
        if (!rs->visible || rs->castIndex < 0) continue;
        const int c = rs->castIndex;
        switch (rs->type) {
            case kTrackTypeBitmap: {
                BMPDATA *record = recordAt(casts.bitmaps, casts.bitmapCount, c);
                if (!record || static_cast<int>((record->flags >> kBackLayerBit) & 1) != layer)
                    break;
                if (CBitmapCast *bitmap = GetCBitmap(c)) bitmap->RenderBitmap(this, rs);
                break;
            }
            case kTrackTypeText: {
                TEXTDATA *record = recordAt(casts.texts, casts.textCount, c);
                // A text picks its layer with a whole word, as a procedural does with `option`. A
                // value other than 0 or 1 appears in neither layer, since EXRenderStageView asks
                // for just those two.
                if (!record || record->lineCount == 0 || record->value8 != layer ||
                    !record->textObject)
                    break;
                static_cast<CText *>(record->textObject)->RenderText(this, rs);
                break;
            }
            case kTrackTypeMovie:
                // Tied to one layer, so that the two calls in a frame handle a movie track once.
                if (layer == 1) ControllWindowMovie(i, c, rs);
                break;
            case kTrackTypeProcedural2D: {
                PROCEDURALDATA *record = recordAt(casts.procedurals, casts.proceduralCount, c);
                if (!record || record->option != layer || !record->binding) break;
                Render2DProcedural(this, i);
                break;
            }
            default:
                break;
        }
    }
}

void CStage::RenderAVI(int layer) {
    for (int k = 0; k < movieTrackCount && movieTracks; ++k) {
        const int t = movieTracks[k];
        if (t < 0 || t >= renderScoreCount || !renderScores[t]) continue;
        RENDERSCORE *rs = renderScores[t];
        MOVIEDATA *record = recordAt(casts.movies, casts.movieCount, rs->castIndex);
        if (!record || !record->movieObject) continue;
        auto *movie = static_cast<CMovie *>(record->movieObject);
        // EXRenderStageView calls this with 3, 2, 1 and 0, so a movie is drawn in the one pass
        // that equals its priority, and not at all with a priority outside that range.
        if (moviePriority(record) != layer) continue;
        RECT rect{rs->x, rs->y, rs->x + rs->width, rs->y + rs->height};
        movie->RenderMovieStage(&rect);
    }
}

// ---- Cameras ----

int CStage::GetCameraNum(int n) {
    int track;
    if (n < 0) {
        // A negative number names a track directly: -5 means track 5. INT32_MIN has no positive
        // counterpart, so it becomes -1, no track. Numbers from 0 up name a viewport, and those
        // above 3 count as 3.
        track = n == INT32_MIN ? -1 : -n;
    } else {
        const int v = n > 3 ? 3 : n;
        track = viewports ? viewports[v].cameraTrack : -1;
        if (track < 0) track = defaultCameraTrack;
    }
    CCameraFrame *found = nullptr;
    if (track >= 0 && track < renderScoreCount && renderScores && renderScores[track] &&
        renderScores[track]->type == kTrackTypeCamera)
        found = asCameraFrame(frameAt(track));
    // Both members change together: without a usable camera track, camera is null and cameraMatrix
    // points at the default matrix. The track is returned even then, so callers must test camera,
    // not the result.
    camera = found;
    cameraMatrix = found ? &found->worldMatrix : &defaultCameraMatrix;
    return track;
}

// More than a lookup: through GetCameraNum it also makes the camera found, or none, the stage's
// current one.
CCameraFrame *CStage::GetCameraFrame(int n) {
    GetCameraNum(n);
    return camera;
}

bool CStage::SetCamera() {
    // Cleared first, so the early returns below leave fog off.
    fogOn = 0;
    const int track = GetCameraNum(currentViewport);
    if (!camera) return false;
    const CAMERADATA *cam =
        recordAt(casts.cameras, casts.cameraCount, renderScores[track]->castIndex);
    if (!cam) {
        // A camera track without a cast record counts as no camera, and both members go back to
        // the state GetCameraNum leaves in that case.
        camera = nullptr;
        cameraMatrix = &defaultCameraMatrix;
        return false;
    }
    float nearValue = cam->nearClip, farValue = cam->farClip;
    float fov = cam->fieldOfView * kDegToRad;
    const float *m = cam->ignoreMaterial ? nullptr : materialValues(this, camera->materialTrack);
    if (m) {
        // Keeps the far plane at least 1 beyond the near one: near 10 and far 100 scaled by 0.05
        // would give 5, so 11 is used.
        farValue = std::fmax(farValue * m[kMatFarScale], nearValue + 1.0f);
        fov = std::fmin(fov * m[kMatFovScale], kMaxFov);
    }
    if (aspectDiffers && renderState.word[kRsWord19] && stageHeight != 0 && screenHeight != 0) {
        const float a = static_cast<float>(stageWidth) / static_cast<float>(stageHeight);
        const float s = static_cast<float>(screenWidth) / static_cast<float>(screenHeight);
        // On a screen wider than the stage the angle grows by the ratio of the arctangents: a 4:3
        // stage on a 16:9 screen turns 60 degrees into about 68.5. A narrower screen leaves it
        // unchanged.
        if (s > a) fov = atanf(s) * fov / atanf(a);
    }
    camera->SetActiveCamera(nearValue, farValue, fov, cam->projection);
    int32_t rgb[3] = {static_cast<int32_t>(cam->fogColor & 0xFF),
                      static_cast<int32_t>((cam->fogColor >> 8) & 0xFF),
                      static_cast<int32_t>((cam->fogColor >> 16) & 0xFF)};
    fogStart = cam->fogStart;
    fogEnd = cam->fogEnd;
    fogMode = (cam->fogFlags >> 1) & 1;
    if ((cam->fogFlags & 1) && renderState.word[kRsFog]) {
        fogOn = 1;
        if (m) {
            for (int k = 0; k < 3; ++k) {
                const int32_t scaled =
                    saturateToInt(static_cast<float>(rgb[k]) * m[kMatFogRed + k]);
                // Caps a brightened channel at 255: 200 scaled by 1.5 is 300 and becomes 255.
                rgb[k] = scaled > 255 ? 255 : scaled;
            }
            fogStart *= m[kMatFogStart];
            fogEnd *= m[kMatFogEnd];
        }
        // An empty or reversed range is widened to 1, so start and end differ when fog is on.
        if (fogStart >= fogEnd) fogEnd = fogStart + 1.0f;
    }
    std::memcpy(fogColor, rgb, sizeof rgb);
    return true;
}

// ---- Lights ----

void CStage::SetStageLight(CLightFrame *frame, LIGHTDATA *light) {
    if (!frame) return;
    if (!renderState.word[kRsLighting]) {
        // ModifyFrame has just set this flag from the track; clearing it here keeps the light off
        // in the passes that follow.
        frame->visible = 0;
        return;
    }
    if (!light) return;
    const float *m = light->ignoreMaterial ? nullptr : materialValues(this, frame->materialTrack);
    // Light colours hold red in bits 16 to 23, the reverse of the camera's fogColor, which holds
    // it in the low byte.
    float rgb[3] = {static_cast<float>((light->color >> 16) & 0xFF) / 255.0f,
                    static_cast<float>((light->color >> 8) & 0xFF) / 255.0f,
                    static_cast<float>(light->color & 0xFF) / 255.0f};
    if (m) {
        for (int k = 0; k < 3; ++k) rgb[k] *= m[kMatRed + k];
    }
    frame->colour[0] = rgb[0];
    frame->colour[1] = rgb[1];
    frame->colour[2] = rgb[2];
    frame->colour[3] = 1.0f;
    float linear = light->linearAttenuation, inner = light->innerCone;
    float outer = light->outerCone, range = light->range;
    if (m) {
        linear *= m[kMatLinearAttenuation];
        inner *= m[kMatInnerCone];
        outer *= m[kMatOuterCone];
        range *= m[kMatRange];
    }
    if (light->kind == kLightAmbient) {
        if (frame->visible) {
            for (int k = 0; k < 3; ++k) ambient[k] += rgb[k];
        }
    } else if (light->kind != kLightDirectional) {
        frame->range = range;
        frame->attenuation[0] = light->constantAttenuation;
        frame->attenuation[1] = linear;
        frame->attenuation[2] = light->quadraticAttenuation;
        // The outer cone is never narrower than the inner one: inner 40 with outer 30 stores 40
        // for both.
        frame->outerCone = std::fmax(outer, inner);
        frame->innerCone = inner;
    }
}

// ---- Motion blur ----

CModelFrame *CStage::blurFrame(int track) {
    if (!ready || track < 0 || track >= renderScoreCount || !renderScores) return nullptr;
    const RENDERSCORE *rs = renderScores[track];
    if (!rs || rs->type != kTrackTypeModel || rs->castIndex < 0) return nullptr;
    return asModelFrame(frameAt(track));
}

bool CStage::EXSetMotionBlur(int track, int count, float strength) {
    CModelFrame *frame = blurFrame(track);
    if (!frame || count < 0 || count > kMaxBlurHistory) return false;
    // The new history is allocated before the old one is freed, so a failed allocation leaves the
    // running blur as it was. A count of 0 allocates nothing and ends with a null history, which
    // turns the blur off.
    MATRIX *history = count > 0 ? new (std::nothrow) MATRIX[count] : nullptr;
    if (count > 0 && !history) return false;
    delete[] frame->blurHistory;
    // Each slot starts with the present matrix, so slots that ModifyFrame has not yet filled hold
    // a valid position.
    for (int k = 0; k < count; ++k) history[k] = *frame->GetBlurMatrix();
    frame->blurHistory = history;
    frame->blurWords[0] = count;
    frame->blurWords[1] = 0;
    // The sign is dropped and the strength capped at 1: -0.5 is stored as 0.5 and 3 as 1.
    frame->blurFloat = std::fmin(std::fabs(strength), 1.0f);
    return true;
}

bool CStage::EXResetMotionBlur(int track) {
    CModelFrame *frame = blurFrame(track);
    // Answers false when there is no history to drop, so a second reset in a row reports failure.
    if (!frame || !frame->blurHistory) return false;
    frame->blurWords[0] = 0;
    delete[] frame->blurHistory;
    frame->blurHistory = nullptr;
    return true;
}

// ---- Back-scene buffer ----

void CStage::EXSetBackSceneBuffer() { backSceneCapture = 1; }

void CStage::EXResetBackSceneBuffer() {
    backSceneRectMode = 0;
    // With this at 0, EXRenderStageView stops restoring the saved picture and paints the
    // background again.
    backSceneValid = 0;
    TurnOffBackSceneBufferMode();
}

void CStage::EXSetBackSceneBufferRect(int mode, int left, int top, int right, int bottom) {
    if (mode != 1) {
        backSceneRectMode = mode;
        return;
    }
    backSceneRect = {left < 0 ? 0 : left, top < 0 ? 0 : top,
                     right > stageWidth ? stageWidth : right,
                     bottom > stageHeight ? stageHeight : bottom};
    // The mode ends as 1 only if something is left after clamping. On a stage 640 wide, left 700
    // with right 800 clamps right to 640, which is empty, so the mode becomes 0.
    backSceneRectMode =
        backSceneRect.top < backSceneRect.bottom && backSceneRect.left < backSceneRect.right;
}
