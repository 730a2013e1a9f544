// The stage's side of 3D drawing: one render entry at a time, dispatched by frame kind. Model
// sectors get their material-track values, per-viewport lights, texture layers (with the
// track's texture-animation table) and fog flag here, then go to the back end's DrawSector and
// DoMotionBlur; billboards go to DrawBillboard; particle and procedural frames to their objects.
#include <cmath>

#include "content/base/render_score.h"
#include "content/stage/pz_cast.h"
#include "content/stage/pz_frame.h"
#include "content/stage/pz_model.h"
#include "content/stage/pz_special_frames.h"
#include "content/stage/pz_stage.h"
#include "content/stage/pz_stage_neighbours.h"

// Draws one render entry by testing its frame as a billboard, then a particle, then a 3D
// procedural, and at last as a model; an entry that fails a check is dropped silently. For a model
// the sector's shared material is changed in place from the material track, drawn, and then put
// back, so no return may be added between those two steps. The viewport light mask and fog switch
// it reads come from Render3DAll and SetCamera, which must have run for the current viewport.
void CStage::Render3DSector(FSECTORTBL *entry) {
    CFrame *frame = entry ? frameAt(entry->track) : nullptr;
    if (!frame) return;
    if (CBillBoardFrame *b = asBillboardFrame(frame)) {
        if (!renderState.word[kRsTextures] || b->castIndex < 0) return;
        b->CheckMaterialTrack();
        CBitmapCast *picture = nullptr;
        BMPTEXPARAM *data = nullptr;
        switch (b->trackType) {
            case kTrackTypeBitmapBillboard: {
                BMPDATA *r = recordAt(casts.bitmaps, casts.bitmapCount, b->castIndex);
                picture = r ? GetCBitmap(b->castIndex) : nullptr;
                data = r ? r->texParam : nullptr;
                break;
            }
            case kTrackTypeTextureBillboard: {
                BMPDATA *r = recordAt(casts.textures, casts.textureCount, b->castIndex);
                // A texture set on the frame itself wins over the cast's, but the parameters still
                // come from the cast record, so a billboard without a record is not drawn.
                picture = b->texture ? b->texture : GetCTexture(b->castIndex);
                data = r ? r->texParam : nullptr;
                break;
            }
            default:  // movie billboards need the movie's current texture, built later
                return;
        }
        if (picture && data) DrawBillboard(b, picture, data);
        return;
    }
    if (CParticleFrame *p = asParticleFrame(frame)) {
        if (p->castIndex < 0) return;
        p->CheckMaterialTrack();
        if (!p->object) return;
        // The first frame after the track restarted resets an emitter that asks for it.
        if (p->frameCounter == 1 && p->object->intParams &&
            (p->object->intParams[CParticleObject::kFlagsWord] &
             CParticleObject::kFlagResetOnRestart))
            p->object->ResetParticle();
        p->object->RenderParticle(p);
        return;
    }
    if (CProceduralFrame3D *g = asProcedural3D(frame)) {
        if (g->castIndex >= 0 && g->binding) Render3DProcedural(g->binding, this, g->trackIndex);
        return;
    }
    CModelFrame *mf = asModelFrame(frame);
    const RENDERSCORE *rs = frame->renderScore();
    if (!mf || !rs || rs->castIndex < 0) return;
    if (entry->value >= 0 && mf->linkedFrames && entry->value < mf->linkedFrameCount &&
        mf->linkedFrames[entry->value]) {
        // The entry may name a linked model to draw in place of the track's own. It takes its pose
        // from the bone frame of this sector, and keeps the matrices it has when there is none.
        // From here mf is the linked frame while `frame` and rs stay the track's, so the material
        // track below is still the owner's.
        CModelFrame *linked = mf->linkedFrames[entry->value];
        CFrame *bone = mf->boneFrames && entry->sector < mf->sectorCount()
                           ? mf->boneFrames[entry->sector]
                           : nullptr;
        if (CModelFrame *bm = asModelFrame(bone)) {
            linked->worldMatrix = bm->skinMatrix;
            linked->glModelView = bm->glModelView;
        }
        mf = linked;
    }
    CModel *model = mf->model;
    if (!model || !model->sectors || entry->sector >= model->sectorCount) return;
    CSector *sector = model->sectors[entry->sector];
    CMaterial *material = sector ? sector->material : nullptr;
    if (!material) return;

    float *values = materialValues(this, frame->materialTrack);
    const bool useTrack = values && model->data && !model->data->noMaterialTrack;
    if (useTrack) {
        material->ChangeMaterialProperty(values);
        // The track may have changed the alpha, so the entry's flag is worked out again: 0.5 sets
        // it, 1 clears it.
        entry->flag2 = material->diffuse.a < 1;
    }
    // A sector is skipped when both alphas are 0; the material is still put back at the end.
    if (material->diffuse.a != 0 || material->secondTexture.a != 0) {
        if (renderState.word[kRsViewportLightMasks] && sector->record) {
            const uint32_t mask = sector->record->useModelLightMask && model->data
                                      ? model->data->lightMask
                                      : sector->record->lightMask;
            // The sum ModifyFrame made covers every visible ambient light, so it is rebuilt here
            // from those whose masks reach this sector.
            ambient[0] = ambient[1] = ambient[2] = 0;
            for (int k = 0; k < lightTrackCount && lightTracks; ++k) {
                CLightFrame *light = asLightFrame(frameAt(lightTracks[k]));
                if (!light || !light->visible) continue;
                const RENDERSCORE *lr = light->renderScore();
                const LIGHTDATA *record =
                    lr ? recordAt(casts.lights, casts.lightCount, lr->castIndex) : nullptr;
                // All three masks must share a bit: a sector mask of 0x0F and a light mask of 0x10
                // have none in common, so the light is off in any viewport.
                light->on = record && (mask & viewportLightMask & record->viewportMask) != 0;
                if (light->lightType == kLightAmbient) {
                    if (light->on)
                        for (int c = 0; c < 3; ++c) ambient[c] += light->colour[c];
                } else {
                    light->SetLightFlip();
                }
            }
            SetAmbientLight();
        }
        CTexture *tex0 =
            sector->textureOverride >= 0 ? GetCTexture(sector->textureOverride) : nullptr;
        // Later choices win: this texture replaces the sector's override, and a first-layer
        // texture from the animation table below replaces both.
        if (mf->rtTextures && mf->rtTextures[entry->sector]) tex0 = mf->rtTextures[entry->sector];
        CTexture *tex1 = nullptr;
        const RENDERSCORE *animSource = rs;
        // A linked frame with a score record of its own brings its own animation table.
        if (mf != frame && mf->renderScore()) animSource = mf->renderScore();
        auto *table = static_cast<const SECTOROVERRIDETABLE *>(animSource->sectorOverrides);
        if (table) {
            // The table was made for the track's model; a section past its count has no entry.
            const SECTOROVERRIDE *o = table->entries && entry->sector < table->count
                                          ? &table->entries[entry->sector]
                                          : nullptr;
            for (int layer = 0; layer < 2 && o; ++layer) {
                if (layer == 1 && sector->layerCount < 2) break;
                const int32_t textureSet = layer == 0 ? o->firstChanged : o->secondChanged;
                const int32_t wrapSet = layer == 0 ? o->firstWrapSet : o->secondWrapSet;
                const float *w = layer == 0 ? o->firstWrap : o->secondWrap;
                CTexture *t = textureSet
                                  ? GetCTexture(layer == 0 ? o->firstTexture : o->secondTexture)
                                  : nullptr;
                // A failed lookup keeps the texture chosen so far for the first layer, while the
                // second layer has no earlier choice and stays null.
                if (layer == 0 && t) tex0 = t;
                if (layer == 1) tex1 = t;
                if (wrapSet) {
                    (layer == 0 ? sector->layer0Animated : sector->layer1Animated) = 1;
                    WRAPANIMPARAM p = {w[0], w[1], w[2], w[3]};
                    sector->WrapTextureAnim(layer, &p);
                }
            }
        } else {
            // The sector keeps its wrap settings between draws, so one that an animation table has
            // moved is set back here, once, when it is next drawn for a track without a table.
            if (sector->layer0Animated) sector->WrapTexture(0, 0), sector->layer0Animated = 0;
            if (sector->layer1Animated) sector->WrapTexture(1, 0), sector->layer1Animated = 0;
        }
        fogSector = fogOn && model->data && model->data->fog;
        DrawSector(mf, sector, tex0, tex1, false);
        if (sector->doubleSided) DrawSector(mf, sector, tex0, tex1, true);
        if (mf->blurHistory) DoMotionBlur(mf, sector);
    }
    // Undoes ChangeMaterialProperty, so the next track that draws this sector does not inherit
    // these values.
    if (useTrack) material->ChangeSectorProperty();
}

int CStage::GetTexBillboardSize(int track, int kind) {
    if (!viewports) return 0;
    const CBillBoardFrame *b = asBillboardFrame(frameAt(track));
    if (!b) return 0;
    const RECT &r = viewports[0].screenRect;
    const float hw = static_cast<float>((r.right - r.left) >> 1);
    const float hh = static_cast<float>((r.bottom - r.top) >> 1);
    const BillboardCache &c = b->cache[0];
    float v;
    switch (kind) {
        case 0:
            // The cached corners run from -1 to 1 with y pointing up. On a viewport of 640x480, x0
            // = -0.5 gives 0.5 * 320 = 160 from the left, and y0 = 0.5 gives 0.5 * 240 = 120 from
            // the top. Kinds 2 and 3 give width and height on the same scale. The results are
            // relative to viewport 0, whose own position on the screen is not added.
            v = (c.x0 + 1) * hw;
            break;
        case 1:
            v = (1 - c.y0) * hh;
            break;
        case 2:
            v = (c.x1 - c.x0) * hw;
            break;
        case 3:
            v = (c.y0 - c.y1) * hh;
            break;
        default:
            return 0;
    }
    return saturateToInt(v);
}
