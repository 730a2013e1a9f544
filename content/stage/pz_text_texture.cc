// Text drawn into textures and bitmap pictures.
#include "content/stage/pz_text_texture.h"

#include <new>

#include "content/base/cast_records.h"
#include "content/base/render_score.h"
#include "content/stage/pz_cast.h"
#include "content/stage/pz_frame.h"
#include "content/stage/pz_model.h"
#include "content/stage/pz_special_frames.h"
#include "content/stage/pz_stage.h"

namespace {

// Resolves where text is to be drawn, checks the text record and passes both to the drawing method
// of a texture or bitmap picture. EXRenderTextTexture takes a texture cast's shared texture
// directly, while a track goes through trackTexture, which keeps a private texture on the frame so
// that the cast's own stays unchanged. EXBMPTexLoadFromText does the same job for bitmap casts.
// Both refuse text whose style has kTextFixedSize.
constexpr int32_t kTextRecordMarked = 2;

// A texture of the frame's own for texture cast `cast`: built from the cast's data, or a copy of
// the cast's texture once the data has been released.
CTexture *makeFrameTexture(CStage *stage, int cast) {
    BMPDATA *record = recordAt(stage->casts.textures, stage->casts.textureCount, cast);
    if (!record) return nullptr;
    CTexture *texture = CreateCTexture();
    if (!texture) return nullptr;
    if (!stage->textureDataReleased) {
        texture->CreateNormalTexture(stage, record, false);
    } else if (CTexture *source = stage->GetCTexture(cast)) {
        texture->DuplicateTexture(source);
    }
    return texture;
}

// The texture a track-form call draws into, made on first use; null when there is none.
CTexture *trackTexture(CStage *stage, int track, int sector) {
    const RENDERSCORE *rs = recordAt(stage->renderScores, stage->renderScoreCount, track);
    if (!rs || rs->castIndex < 0) return nullptr;
    // A billboard has a single texture, so the sector argument is ignored here.
    if (rs->type == kTrackTypeTextureBillboard) {
        CBillBoardFrame *frame = asBillboardFrame(stage->frameAt(track));
        if (!frame) return nullptr;
        if (!frame->texture) frame->texture = makeFrameTexture(stage, rs->castIndex);
        return static_cast<CTexture *>(frame->texture);
    }
    if (rs->type != kTrackTypeModel) return nullptr;
    CModelFrame *frame = asModelFrame(stage->frameAt(track));
    const MODELDATA *model = stage->modelRecord(rs->castIndex);
    // The sector must fit both counts: one bounds the cast's sector table, the other sizes the
    // frame's rtTextures array.
    if (!frame || !model || sector < 0 || sector >= model->sectorCount || !model->sectors ||
        sector >= frame->sectorCount())
        return nullptr;
    const SECTDATA *data = model->sectors[sector];
    const TEXSLOT *slot = data ? data->slots[0] : nullptr;
    // Only the sector's first texture slot can be replaced; a negative index there means it has no
    // texture.
    if (!slot || slot->texture < 0) return nullptr;
    if (!frame->rtTextures) {
        // The trailing parentheses fill the array with nulls, which mark the sectors whose texture
        // has not been made yet.
        frame->rtTextures = new (std::nothrow) CTexture *[frame->sectorCount()]();
        if (!frame->rtTextures) return nullptr;
    }
    // A reference into the array, so that a texture made here is stored for later calls.
    CTexture *&texture = frame->rtTextures[sector];
    if (!texture) texture = makeFrameTexture(stage, slot->texture);
    return texture;
}

}  // namespace

int EXRenderTextTexture(CStage *stage, int target, int sector, int textCast, RECT rect,
                        uint32_t flags) {
    CTexture *texture = nullptr;
    if (!(flags & kTextTargetIsTrack)) {
        if (target < 0 || target >= stage->casts.textureCount) return 0;
        texture = stage->GetCTexture(target);
        // Palette pictures (8 bits or fewer per pixel) cannot take text.
        const BMPDATA *record = recordAt(stage->casts.textures, stage->casts.textureCount, target);
        if (!texture || (record && record->header && record->header->biBitCount <= 8)) return 0;
    } else {
        texture = trackTexture(stage, target, sector);
        if (!texture) return 0;
    }
    TEXTDATA *text = recordAt(stage->casts.texts, stage->casts.textCount, textCast);
    // A missing text record is not refused here: the null goes on to the texture with the caller's
    // rectangle.
    if (text) {
        if (text->style & kTextFixedSize) return 0;
        if (flags & kTextUseTextBox) {
            // The rectangle is a by-value copy, so the caller's stays as it was. With left 10 and
            // a text width of 100, right becomes 110.
            rect.right = rect.left + text->width;
            rect.bottom = rect.top + text->height;
        }
        if (flags & kTextMarkRecord) text->style |= kTextRecordMarked;
    }
    return texture->RenderTextTexture(stage, text, &rect, flags);
}

// The right and bottom arguments are margins from the picture's far edges, not coordinates: a
// width of 320 and a right of 20 give an area ending at 300. The two unnamed arguments are
// ignored.
int CStage::EXBMPTexLoadFromText(int bitmapCast, int textCast, int, int, int left, int right,
                                 int top, int bottom) {
    BMPDATA *record = recordAt(casts.bitmaps, casts.bitmapCount, bitmapCast);
    TEXTDATA *text = recordAt(casts.texts, casts.textCount, textCast);
    auto *bitmap = record ? static_cast<CBitmapCast *>(record->stageObject) : nullptr;
    if (!record || !bitmap || !text || (text->style & kTextFixedSize)) return 0;
    const int32_t w = record->header ? record->header->biWidth : 0;
    const int32_t h = record->header ? record->header->biHeight : 0;
    // Subtracted in 64 bits and clamped, because a large negative margin would overflow an int.
    RECT area{left, top, clampToInt32(static_cast<int64_t>(w) - right),
              clampToInt32(static_cast<int64_t>(h) - bottom)};
    return bitmap->RenderTextBitmap(this, text, &area, 0);
}
