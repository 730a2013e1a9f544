// The stage's walks over the track hierarchy and its small state services.
#include "content/stage/pz_stage.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "content/base/render_score.h"
#include "content/stage/pz_cast.h"
#include "content/stage/pz_frame.h"
#include "content/stage/pz_model.h"
#include "content/stage/pz_model_alloc.h"

// The factories' defaults: a back end's own definitions take their place.
#define PZ_WEAK __attribute__((weak))

namespace {

// Must stay equal to kTrackTypeMaterial in pz_special_frames.h, which is not included here.
constexpr int32_t kTrackMaterial = 15;

bool is2DType(int32_t type) { return type == 2 || type == 3 || type == 29; }

}  // namespace

// Requiring the parent to lie below `below` makes each walk move strictly towards track 0 and so
// end. With `below` 7, a record naming parent 7 gives -1. An empty slot in the list also ends the
// chain.
int CStage::parentOf(const RENDERSCORE *rs, int below) const {
    const int p = rs->parentIndex;
    if (p < 0 || p >= below || p >= renderScoreCount || !renderScores || !renderScores[p])
        return -1;
    return p;
}

CFrame *CStage::SearchParentFrame(RENDERSCORE *rs) {
    // The record does not tell its own index, so the first step is bounded only by the list
    // length; later steps use the index just reached.
    for (int p = parentOf(rs, renderScoreCount); p >= 0; p = parentOf(renderScores[p], p)) {
        // The first ancestor of another type decides the answer, even when it has no frame; the
        // walk does not look further up for one.
        if (renderScores[p]->type != kTrackMaterial) return frameTable ? frameTable[p] : nullptr;
    }
    return nullptr;
}

int CStage::SearchParentMaterial(RENDERSCORE *rs) {
    for (int p = parentOf(rs, renderScoreCount); p >= 0; p = parentOf(renderScores[p], p)) {
        if (renderScores[p]->type == kTrackMaterial) return p;
    }
    return -1;
}

bool CStage::IsTrackVisible(RENDERSCORE *rs) {
    if (!rs->visible) return false;
    for (int p = parentOf(rs, renderScoreCount); p >= 0; p = parentOf(renderScores[p], p)) {
        const RENDERSCORE *up = renderScores[p];
        // A hidden material track does not hide what lies under it, but the record asked about is
        // tested above whatever its type.
        if (!up->visible && up->type != kTrackMaterial) return false;
    }
    return true;
}

// Tests cast indexes only and never reads the visible flags, so it does not replace
// IsTrackVisible.
bool CStage::Is2DVisivble(RENDERSCORE *rs) {
    int below = renderScoreCount;
    for (const RENDERSCORE *r = rs;;) {
        if (r->castIndex < 0) return false;
        const int p = parentOf(r, below);
        if (p < 0 || !is2DType(renderScores[p]->type)) return true;
        r = renderScores[p];
        below = p;
    }
}

void CStage::AdjustChildPointer(int track, CFrame *frame) {
    if (track < 0 || !renderScores || !frameTable) return;
    // Children lie at larger indexes than their parent, so the scan can start just after the
    // track.
    for (int i = track + 1; i < renderScoreCount; ++i) {
        if (renderScores[i] && renderScores[i]->parentIndex == track && frameTable[i])
            frameTable[i]->parent = frame;
    }
}

void CStage::EXSetScreenBGColor(unsigned int colour) {
    // Green and the top byte stay in place while the outer two colour bytes change sides:
    // 0x00112233 becomes 0x00332211.
    screenBGColor = (colour & 0xFF) << 16 | ((colour >> 16) & 0xFF) | (colour & 0xFF00FF00);
}

CStage::CStage() {
    // A slot that never held a target names no cast: otherwise its zero cast index would make
    // texture cast 0 look as if it had a target.
    for (RENDEREDTEXTBL &slot : renderTargets) slot.castIndex = -1;
}

CStage::~CStage() {
    delete[] lines;
    free(inlineMovieScreen);
}

void CStage::CStageInit(void *instanceIn, void *userDataIn, bool *flag, void *, int lineCount) {
    instance = static_cast<PZE_INSTANCE *>(instanceIn);
    userData = userDataIn;
    instanceFlag = flag;
    // Freeing the old table first lets the stage be initialised again without leaking it.
    delete[] lines;
    lines = lineCount > 0 ? new (std::nothrow) LINE2D[lineCount] : nullptr;
    lineCapacity = lines ? lineCount : 0;
    geomIdentityMatrix(defaultCameraMatrix);
}

// The options are kept by pointer, so they must outlive their use by the stage, while the render
// state is copied. A null state leaves the earlier copy unchanged.
void CStage::EXInitStage(STAGEOPTION *optionsIn, RENDERSTATE *state) {
    options = optionsIn;
    if (state) renderState = *state;
    if (options) {
        stageWidth = options->stageWidth;
        stageHeight = options->stageHeight;
    }
}

int CStage::GetFontWidth(unsigned int codePage, TEXTDATA *text, char *chars) {
    if (!text || !chars) return 0;
    int64_t count = 0;
    // The top bit of the code page selects 16-bit characters; otherwise bytes are counted, so a
    // multibyte character counts more than once. Five units at font size 12 give 60, whatever the
    // glyphs' real widths.
    if (static_cast<int32_t>(codePage) < 0) {
        const auto *wide = reinterpret_cast<const uint16_t *>(chars);
        while (wide[count]) ++count;
    } else {
        count = static_cast<int64_t>(std::strlen(chars));
    }
    return static_cast<int>(count * text->fontSize);
}

int CStage::GetFontHeight(unsigned int, TEXTDATA *text) {
    // Multiplying before dividing keeps the fraction's effect in integer arithmetic: size 10 gives
    // 40 / 3 = 13, whereas 4 / 3 taken first would give 10.
    return text ? text->fontSize * 4 / 3 : 0;
}

bool CStage::pixelsLoaded(BMPDATA *record, int kind, int index) {
    if (record->pixels) return true;
    if ((record->flags & kBmpFlagNoExternalData) || !loadExternal) return false;
    loadExternal(kind, index, callbackContext);
    // The callback's success is judged by whether the record now has pixels.
    return record->pixels != nullptr;
}

CBitmapCast *CStage::GetCBitmap(int index) {
    BMPDATA *record = pzstage::entry(casts.bitmaps, casts.bitmapCount, index);
    if (!record || (record->flags & kBmpFlagNotAvailable)) return nullptr;
    if (record->stageObject) return static_cast<CBitmapCast *>(record->stageObject);
    if (!pixelsLoaded(record, kCastBitmap, index)) return nullptr;
    // CreateBMPSub returns nothing; the new object is expected in record->stageObject. If it
    // stores none, as in CStageNull, this method answers null.
    CreateBMPSub(record);
    // The player may drop its cast data only now, because the object has just been built from the
    // loaded pixels.
    if (releaseCastData) releaseCastData(kCastBitmap, index, callbackContext);
    return static_cast<CBitmapCast *>(record->stageObject);
}

CTexture *CStage::GetCTexture(int index) {
    BMPDATA *record = pzstage::entry(casts.textures, casts.textureCount, index);
    if (!record) return nullptr;
    if (record->stageObject) return static_cast<CTexture *>(record->stageObject);
    if (!pixelsLoaded(record, kCastTexture, index)) return nullptr;
    CTexture *texture = CreateCTexture();
    // Nothing is stored and the release callback is not called, so a later request tries again.
    if (!texture) return nullptr;
    texture->CreateNormalTexture(this, record, true);
    // Storing the object in the record makes later calls return it without loading or building
    // again.
    record->stageObject = texture;
    if (releaseCastData) releaseCastData(kCastTexture, index, callbackContext);
    return texture;
}

// The stage object is cast from an untyped pointer, so only bitmap cast records may be passed, not
// texture records, although both are BMPDATA.
void CStage::PrepareDelayedBitmap(BMPDATA *record) {
    if (record && record->stageObject)
        static_cast<CBitmapCast *>(record->stageObject)->Prepare(true);
}

void CStage::UnloadDelayedBitmap(BMPDATA *record) {
    if (record && record->stageObject)
        static_cast<CBitmapCast *>(record->stageObject)->UnloadDelaydPix();
}

CFrame *CStage::frameAt(int t) const { return pzstage::entry(frameTable, renderScoreCount, t); }

MODELDATA *CStage::modelRecord(int index) const {
    return pzstage::entry(casts.models, casts.modelCount, index);
}

CModel *CStage::modelAt(int index) const {
    const MODELDATA *record = modelRecord(index);
    return record ? static_cast<CModel *>(record->modelObject) : nullptr;
}

int CStageNull::EXCreateStage() { return ERR_GRAPHICSAPIINIT; }

// With this default GetCTexture answers null for each texture that has no stage object yet.
PZ_WEAK CTexture *CreateCTexture() { return nullptr; }
PZ_WEAK CModel *CreateCModel() { return new (std::nothrow) CModel(); }
PZ_WEAK CSector *CreateCSector() { return new (std::nothrow) CSector(); }
PZ_WEAK CMaterial *CreateCMaterial() { return new (std::nothrow) CMaterial(); }
