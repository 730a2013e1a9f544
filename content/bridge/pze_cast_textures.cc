// The GL texture names of the GL stage's picture objects as the host sees them: Java sets and
// reads a texture or bitmap cast's name, makes every name forgotten when it closes an instance
// (it owns the context and the names), and, after it made a new GL context for an instance that
// keeps its cast data in memory, has every picture object rebuilt in that context. Every name
// the old context gave is dropped without a delete: in the new context the same number may
// already name another texture.
#include "content/base/pz_andr_func.h"
#include "content/bridge/pze_driver.h"
#include "content/bridge/pze_error.h"
#include "content/bridge/pze_neighbours.h"
#include "content/gl/gl_bitmap.h"
#include "content/gl/gl_stage.h"
#include "content/stage/pz_model.h"
#include "content/stage/pz_model_alloc.h"

namespace {

CStageGL *stageOf(PZE_INSTANCE *instance) {
    return instance ? static_cast<CStageGL *>(instance->stage) : nullptr;
}

// The record of cast `index` of kind 1 (texture) or 2 (bitmap), null when there is none.
BMPDATA *pictureRecord(CStageGL *stage, int kind, int index) {
    if (!stage) return nullptr;
    const CASTTABLEBLOCK &t = stage->casts;
    if (kind == kCastTexture) return pzstage::entry(t.textures, t.textureCount, index);
    if (kind == kCastBitmap) return pzstage::entry(t.bitmaps, t.bitmapCount, index);
    return nullptr;
}

// Drops the object of every record in the table, its names forgotten first.
template <typename Object, typename Forget>
void dropObjects(BMPDATA **table, int count, Forget forget) {
    for (int k = 0; table && k < count; ++k) {
        BMPDATA *record = table[k];
        if (!record || !record->stageObject) continue;
        auto *object = static_cast<Object *>(record->stageObject);
        forget(object);
        delete object;
        record->stageObject = nullptr;
    }
}

}  // namespace

uint32_t *PzeCastTextureId(PZE_INSTANCE *instance, int kind, int index) {
    BMPDATA *record = pictureRecord(stageOf(instance), kind, index);
    if (!record || !record->stageObject) return nullptr;
    if (kind == kCastTexture) return &static_cast<CTextureGL *>(record->stageObject)->texture;
    return &static_cast<CTRBitmapGL *>(record->stageObject)->texture;
}

void PzeForgetCastTexture(PZE_INSTANCE *instance, int kind, int index) {
    BMPDATA *record = pictureRecord(stageOf(instance), kind, index);
    if (!record || !record->stageObject) return;
    if (kind == kCastTexture)
        static_cast<CTextureGL *>(record->stageObject)->forgetTextures();
    else
        static_cast<CTRBitmapGL *>(record->stageObject)->forgetTexture();
}

int32_t RestoreTexture(PZE_INSTANCE *instance) {
    CStageGL *stage = stageOf(instance);
    if (!stage || instance->runMode != kPzeRunModeKeepCasts) return ERR_OK;
    CASTTABLEBLOCK &t = stage->casts;
    // The old context is gone with every texture in it: forget, then destroy.
    dropObjects<CTextureGL>(t.textures, t.textureCount, [](CTextureGL *texture) {
        texture->forgetTextures();
        texture->forgetAlphaTextures();
    });
    dropObjects<CTRBitmapGL>(t.bitmaps, t.bitmapCount,
                             [](CTRBitmapGL *bitmap) { bitmap->forgetTexture(); });
    CPZAndrFunc *java = instance->callbacks;
    for (int k = 0; t.textures && k < t.textureCount; ++k) {
        BMPDATA *record = t.textures[k];
        if (!record) continue;
        stage->EXReCreateCast(kCastTexture, k, false);
        // Java draws the texture's text again, into a name of the new context.
        if (record->stageObject && java)
            static_cast<CTextureGL *>(record->stageObject)->textTexture =
                static_cast<uint32_t>(java->TextReRenderToTexture(k));
    }
    for (int k = 0; t.bitmaps && k < t.bitmapCount; ++k)
        stage->EXReCreateCast(kCastBitmap, k, false);
    for (int j = 0; t.models && j < t.modelCount; ++j) {
        if (MODELDATA *record = t.models[j]; record && record->modelObject)
            static_cast<CModel *>(record->modelObject)->RemakeAlfaTexture();
    }
    return ERR_OK;
}
