// Billboard, camera, light, 3D sound, particle and procedural frames: construction, destruction
// and their small per-frame operations. The GL light set-up and billboard drawing belong to the
// graphics back end.
#include "content/stage/pz_special_frames.h"

#include <cmath>
#include <cstring>
#include <new>

#include "content/base/cast_records.h"
#include "content/base/render_score.h"
#include "content/stage/pz_cast.h"
#include "content/stage/pz_stage_neighbours.h"

namespace {

// Kind, track, parent, stage and render-score slot, and the cast index from the track's record.
void initFrame(CFrame &f, int kind, CStage *stage, int track, CFrame *parent, int materialTrack) {
    f.CreateFrame(stage, track, parent);
    f.kind = kind;
    f.materialTrack = materialTrack;
    // renderScore() takes no arguments, so it depends on the stage and track that CreateFrame was
    // given above.
    const RENDERSCORE *rs = f.renderScore();
    // The -1 for a track without a record fails the range checks of the later cast lookups, so
    // such a frame simply shows no cast.
    f.castIndex = rs ? rs->castIndex : -1;
}

}  // namespace

void setStageEntry(FSECTORTBL &entry, int track) {
    entry = {};
    entry.track = static_cast<uint16_t>(track);
    entry.sector = 1;
    entry.value = -1;
    entry.flag1 = 1;
}

// Answers a pointer into the track's record, not a copy. The record's type is not checked, so the
// caller must pass a material track. A track of -1 gives null, which the callers take as no
// scaling.
float *materialValues(CStage *stage, int materialTrack) {
    if (!stage) return nullptr;
    const RENDERSCORE *rs = recordAt(stage->renderScores, stage->renderScoreCount, materialTrack);
    return rs ? static_cast<float *>(rs->attachment) : nullptr;
}

// ---- Billboards ----

CBillBoardFrame::CBillBoardFrame(CStage *owner, int track, CFrame *up, int material, int type) {
    initFrame(*this, kFrameBillboard, owner, track, up, material);
    trackType = type;
    stage->totalSectors += 1;
    setStageEntry(entry, track);
    flagByte = 1;
}

CBillBoardFrame::~CBillBoardFrame() {
    delete texture;
    if (stage) stage->totalSectors -= 1;
}

// Picks the cast record by track type, copies its four colour floats and multiplies them by the
// material values only when the record's flag bit 0 is set. Where no record is found it answers
// false and leaves the previous colour in place.
bool CBillBoardFrame::CheckMaterialTrack() {
    if (castIndex < 0) return false;
    const CASTTABLEBLOCK &c = stage->casts;
    const float *rgba = nullptr;
    bool followsMaterial = false;
    switch (trackType) {
        case kTrackTypeTextureBillboard:
        case kTrackTypeBitmapBillboard: {
            const BMPDATA *record = trackType == kTrackTypeTextureBillboard
                                        ? recordAt(c.textures, c.textureCount, castIndex)
                                        : recordAt(c.bitmaps, c.bitmapCount, castIndex);
            if (!record || !record->texParam) return false;
            // The address of r stands for four consecutive floats in the order red, green, blue,
            // alpha, which the memcpy below reads in one go.
            rgba = &record->texParam->color.r;
            followsMaterial = record->texParam->flags & 1;
            break;
        }
        case kTrackTypeMovieBillboard: {
            // The movie record holds its colour inline; it carries no follow-the-material flag.
            const MOVIEDATA *record = recordAt(c.movies, c.movieCount, castIndex);
            if (!record) return false;
            rgba = &record->color.r;
            break;
        }
        default:
            return false;
    }
    std::memcpy(colour, rgba, sizeof colour);
    const float *m = materialValues(stage, materialTrack);
    if (!m || !followsMaterial) return colour[3] < 1;
    colour[0] *= m[kMatRed];
    colour[1] *= m[kMatGreen];
    colour[2] *= m[kMatBlue];
    colour[3] *= m[kMatAlpha];
    // Only alpha is limited to 1; the other channels may exceed it. A record alpha of 0.8 times a
    // material alpha of 1.5 gives 1.2, stored as 1 and opaque, while 0.5 times 1.5 gives 0.75 and
    // answers true.
    if (colour[3] > 1) {
        colour[3] = 1;
        return false;
    }
    return colour[3] < 1;
}

// ---- Cameras ----

CCameraFrame::CCameraFrame(CStage *owner, int track, CFrame *up, int material) {
    initFrame(*this, kFrameCamera, owner, track, up, material);
}

void CCameraFrame::SetActiveCamera(float a, float b, float f, int) {
    nearValue = a;
    farValue = b;
    fov = f;
    // Both conversions below scale by this cached tangent. Until a camera has been set it is 0,
    // and each view point falls on the view axis.
    tanHalfFov = tanf(f * 0.5f);
}

void CCameraFrame::ViewportToWorld(_GLVECTOR *v) {
    // The offsets from the view axis grow with depth. With tanHalfFov 1, the input (0.5, -0.25,
    // 10) becomes (5, -2.5, 10) in view space before the world matrix is applied. Both axes share
    // one tangent, so any aspect correction must already be in x and y.
    const float z = v->z;
    *v = VecMultiMatPos(worldMatrix, {tanHalfFov * v->x * z, tanHalfFov * v->y * z, z});
}

float CCameraFrame::CameraToScreenVector(float x, float y, _GLVECTOR *out) {
    const _GLVECTOR d = VecMultiMat(worldMatrix, {tanHalfFov * x, tanHalfFov * y, 1});
    // A world matrix that collapses the direction to length 0 gives the zero vector instead of a
    // division by zero.
    const float len = sqrtf(DotProduct(d, d));
    *out = len > 0 ? d * (1 / len) : _GLVECTOR{0, 0, 0};
    return out->z;
}

// ---- Lights ----

CLightFrame::CLightFrame(CStage *owner, int type, int track, CFrame *up, int material) {
    initFrame(*this, kFrameLight, owner, track, up, material);
    lightType = type;
    // Lights are numbered in creation order from the counter's current value; SetLightParam may
    // replace the number later.
    glLight = stage->lightFrameCounter++;
}

// ---- 3D sound ----

C3DSoundFrame::C3DSoundFrame(CStage *owner, int track, CFrame *up) {
    initFrame(*this, kFrame3DSound, owner, track, up, -1);
    previousVisible = 0;
}

// Velocity is the movement between two successive visible calls, not a speed per second. If the
// parent moves from x 2 to x 5, its x is 3. On the first visible call after a hidden one there is
// no usable earlier position, so velocity keeps its old value.
void C3DSoundFrame::Modify3DSound(bool show) {
    previousVisible = visible;
    visible = show;
    CFrame *p = walkParent();
    if (p && show) {
        const MATRIX &w = p->worldMatrix;
        // Row 3 of the world matrix holds the translation, and row 2 the axis used as the
        // emitter's direction.
        position = {w.at(3, 0), w.at(3, 1), w.at(3, 2)};
        direction = Normalize({w.at(2, 0), w.at(2, 1), w.at(2, 2)});
        if (previousVisible) velocity = position - previousPosition;
    } else {
        previousVisible = 0;
        if (!show) return;
    }
    previousPosition = position;
}

// ---- Particles ----

CParticleObject::~CParticleObject() {
    // Blocks without the owned flag are borrowed from the cast record and must not be freed here.
    if (intOwned) delete[] intParams;
    if (floatOwned) delete[] floatParams;
}

namespace {

// Gives the object its own block before the first write. When allocation fails, pointer and flag
// stay as they were, so reads continue from the shared block. A null source leaves the new block
// filled with zeros.
template <class T>
bool copyOnWrite(T *&block, uint8_t &owned, unsigned count) {
    if (owned) return true;
    T *copy = new (std::nothrow) T[count]();
    if (!copy) return false;
    if (block) std::memcpy(copy, block, count * sizeof(T));
    block = copy;
    owned = 1;
    return true;
}

}  // namespace

bool CParticleObject::SetPTIntParam(unsigned index, int value) {
    // The index is tested first, so a bad one never causes a copy. A negative int passed by a
    // caller wraps to a large unsigned value and is refused too.
    if (index >= kIntParams || !copyOnWrite(intParams, intOwned, kIntParams)) return false;
    intParams[index] = value;
    return true;
}

bool CParticleObject::SetPTFloatParam(unsigned index, float value) {
    if (index >= kFloatParams || !copyOnWrite(floatParams, floatOwned, kFloatParams)) return false;
    floatParams[index] = value;
    return true;
}

CParticleFrame::CParticleFrame(CStage *owner, int track, CFrame *up, int material) {
    initFrame(*this, kFrameParticle, owner, track, up, material);
    stage->totalSectors += 1;
    setStageEntry(entry, track);
    // CreateCParticleObject is a weak symbol, so its address is tested before the call; when it is
    // absent, object stays null.
    if (castIndex >= 0 && castIndex < stage->casts.particleCount && CreateCParticleObject)
        object = CreateCParticleObject(stage, castIndex);
}

CParticleFrame::~CParticleFrame() {
    if (stage) stage->totalSectors -= 1;
    delete object;
}

int CParticleFrame::CheckMaterialTrack() {
    if (castIndex < 0 || !object || !object->floatParams) return 0;
    static_assert(kParticleParamBytes == CParticleObject::kFloatParams * sizeof(float));
    float values[CParticleObject::kFloatParams];
    // The scaling works on a local copy because floatParams may still be the cast record's shared
    // block. Scaling in place would change the record and compound on each call.
    std::memcpy(values, object->floatParams, sizeof values);
    if (const float *m = materialValues(stage, materialTrack)) {
        // Only the first 26 of the 50 floats are scaled; the other 24 pass through unchanged.
        for (int i = 0; i < kMaterialValueCount; ++i) values[i] *= m[i];
    }
    std::memcpy(stage->particleParams, values, sizeof values);
    return 1;
}

// ---- Procedural generators ----

CProceduralFrame::CProceduralFrame(CStage *owner, int track, CFrame *up, int material)
    : CProceduralFrame(owner, track, up, material, kFrameProcedural) {}

CProceduralFrame::CProceduralFrame(CStage *owner, int track, CFrame *up, int material,
                                   int frameKind) {
    initFrame(*this, frameKind, owner, track, up, material);
    // Clears bit 31, so 0x80000003 becomes cast 3. A missing cast, -1, becomes 0x7FFFFFFF, which
    // is never below an int count, so recordAt still answers null for it.
    castIndex &= 0x7FFFFFFF;
    if (frameKind == kFrameProcedural3D) stage->totalSectors += 1;
    // The 2D kind's plug-in learns its cast index, the 3D kind's gets 0.
    const int second = frameKind == kFrameProcedural ? castIndex : 0;
    const CASTTABLEBLOCK &c = stage->casts;
    const PROCEDURALDATA *record = recordAt(c.procedurals, c.proceduralCount, castIndex);
    // Leaving here keeps binding null, and the destructor then has nothing to release.
    if (!record) return;
    binding = static_cast<CProcedural *>(record->binding);
    const RENDERSCORE *rs = renderScore();
    // The word returned by the bind call is kept because the release call in the destructor needs
    // it.
    if (binding) pluginWord = BindProceduralTrack(binding, second, rs ? rs->trackData : nullptr);
}

CProceduralFrame::~CProceduralFrame() {
    if (binding) ReleaseProceduralTrack(binding, pluginWord);
}

CProceduralFrame3D::CProceduralFrame3D(CStage *owner, int track, CFrame *up, int material)
    : CProceduralFrame(owner, track, up, material, kFrameProcedural3D) {
    // The entry belongs to this derived class, so the base constructor can raise the count but
    // cannot fill the entry.
    setStageEntry(entry, track);
}

CProceduralFrame3D::~CProceduralFrame3D() {
    // The count was raised on construction; lowering it keeps the render-entry count equal to
    // the entries that exist.
    if (stage) stage->totalSectors -= 1;
}

// Without a graphics back end no hardware light is numbered; the back end's definitions take the
// place of these.
__attribute__((weak)) void CLightFrame::SetLightParam(int *) { glLight = -1; }
__attribute__((weak)) void CLightFrame::SetLightFlip() {}
