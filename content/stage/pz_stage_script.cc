// Coordinate services of the stage for scripts: where a track is in the world and how far from
// the camera, how a point or direction looks in a track's own space and back, where a world point
// lands in a viewport's stage rectangle, and which world point or ray lies under a stage point.
// Track and viewport numbers come from scripts: a track outside the render list answers as a
// track without a frame node, a viewport outside 0 to 3 as one without a camera, and stage
// coordinates are brought to integers saturating (NaN gives 0).
#include "content/stage/pz_stage_script.h"

#include <cmath>

#include "content/stage/pz_frame.h"
#include "content/stage/pz_special_frames.h"
#include "content/stage/pz_stage.h"

namespace {

constexpr int kViewports = 4;

// The position sits in row 3 of the matrix, since points are multiplied as row vectors; rows 0 to
// 2 are not needed here.
_GLVECTOR translation(const MATRIX &m) { return {m.at(3, 0), m.at(3, 1), m.at(3, 2)}; }

}  // namespace

// Every null case is folded into one: no frame table, no frame for the track, or a frame whose
// kind is 0. Callers therefore need a single null test.
CFrame *CStage::scriptFrame(int track) {
    CFrame *f = frameTable ? frameAt(track) : nullptr;
    return f && f->kind != 0 ? f : nullptr;
}

// A hidden frame gets its matrix recalculated here before it is read, while a visible one is used
// as it stands. The conversion methods below do not rely on this and recalculate regardless of
// visibility.
CFrame *CStage::currentFrame(int track) {
    CFrame *f = scriptFrame(track);
    if (f && !f->visible) f->CulcHierarchy();
    return f;
}

// On false the three outputs keep whatever the caller had in them.
bool CStage::EXGetWorldPos(int track, float *x, float *y, float *z) {
    CFrame *f = currentFrame(track);
    if (!f) return false;
    const _GLVECTOR p = translation(*f->GetLocalMatrix());
    *x = p.x, *y = p.y, *z = p.z;
    return true;
}

// The result is -1 when there is no frame, which no real distance can equal. Without a camera
// matrix the identity stands in, so the distance is measured from the world origin: a track at (3,
// 4, 0) then gives 5.
float CStage::EXGetCameraDistance(int track) {
    CFrame *f = currentFrame(track);
    if (!f) return -1.0f;
    MATRIX identity;
    geomIdentityMatrix(identity);
    const _GLVECTOR c = translation(cameraMatrix ? *cameraMatrix : identity);
    return std::sqrt(SquareMagnitude(translation(*f->GetLocalMatrix()) - c));
}

// Without a frame the answer is (0, 0, 0). The inputs are taken by value, so the outputs may point
// at the same variables, as StageWorldToLocal does.
void CStage::EXWorldToLocal(int track, float x, float y, float z, float *lx, float *ly, float *lz) {
    CFrame *f = scriptFrame(track);
    _GLVECTOR r{};
    if (f) {
        f->CulcHierarchy();
        // GetWorldToLocal can convert a point and a direction in one call; the null output leaves
        // the direction out.
        f->GetWorldToLocal({x, y, z}, &r, {x, y, z}, nullptr, false);
    }
    *lx = r.x, *ly = r.y, *lz = r.z;
}

// Unlike the point version, a missing frame leaves the outputs untouched, so a caller converting
// in place keeps its original direction.
void CStage::EXWorldToLocalVector(int track, float x, float y, float z, float *lx, float *ly,
                                  float *lz) {
    CFrame *f = scriptFrame(track);
    if (!f) return;
    f->CulcHierarchy();
    _GLVECTOR r{};
    f->GetWorldToLocal({x, y, z}, nullptr, {x, y, z}, &r, false);
    *lx = r.x, *ly = r.y, *lz = r.z;
}

// Applies the frame's full matrix, translation included; without a frame the result is (0, 0, 0).
void CStage::EXLocalToWorld(int track, float x, float y, float z, float *wx, float *wy, float *wz) {
    CFrame *f = scriptFrame(track);
    _GLVECTOR r{};
    if (f) {
        f->CulcHierarchy();
        r = VecMultiMatPos(*f->GetLocalMatrix(), {x, y, z});
    }
    *wx = r.x, *wy = r.y, *wz = r.z;
}

void CStage::EXLocalToWorldVector(int track, float x, float y, float z, float *wx, float *wy,
                                  float *wz) {
    CFrame *f = scriptFrame(track);
    _GLVECTOR r{};
    if (f) {
        f->CulcHierarchy();
        // Normalizing drops the input's length as well as any scale in the matrix: in an unrotated
        // frame (0, 0, 5) comes back as (0, 0, 1).
        r = Normalize(VecMultiMat(*f->GetLocalMatrix(), {x, y, z}));
    }
    *wx = r.x, *wy = r.y, *wz = r.z;
}

// The range test has to come before GetCameraFrame, because v is an unchecked script number.
CCameraFrame *CStage::viewportCamera(int v) {
    if (!ready || !viewports || v < 0 || v >= kViewports) return nullptr;
    return GetCameraFrame(v);
}

// Converts in place. Without a camera the values stay as they were, but once WorldToViewport has
// run they are overwritten even when it fails, so they mean nothing to the caller on that path.
bool CStage::EXWorldToViewport(int v, float *x, float *y, float *z) {
    if (!viewportCamera(v)) return false;
    _GLVECTOR p{*x, *y, *z};
    const bool ok = WorldToViewport(&viewports[v], &p);
    *x = p.x, *y = p.y, *z = p.z;
    if (!ok) return false;
    const RECT &r = viewports[v].stageRect;
    // Maps -1 to 1 onto the rectangle and flips y, because stage y grows downwards. With left 100
    // and right 740, x = 0 gives 1 * 640 * 0.5 + 100 = 420; with top 0 and bottom 480, y = 1 gives
    // 0 and y = -1 gives 480. z is left as WorldToViewport produced it.
    const float L = float(r.left), T = float(r.top), R = float(r.right), B = float(r.bottom);
    *x = (*x + 1) * (R - L) * 0.5f + L;
    *y = (1 - *y) * (B - T) * 0.5f + T;
    return true;
}

// x and y come in as stage coordinates and z as the depth passed on to the camera. If the camera
// lookup fails after the first conversion, x and y already hold view coordinates although the
// result is false.
bool CStage::EXViewportToWorld(int v, float *x, float *y, float *z) {
    if (!ready || !viewports || v < 0 || v >= kViewports) return false;
    float vx = 0, vy = 0;
    if (!ViewPort2ViewCordXY(viewports, v, saturateToInt(*x), saturateToInt(*y), &vx, &vy))
        return false;
    *x = vx, *y = vy;
    CCameraFrame *selected = viewportCamera(v);
    if (!selected) return false;
    _GLVECTOR p{*x, *y, *z};
    selected->ViewportToWorld(&p);
    *x = p.x, *y = p.y, *z = p.z;
    return true;
}

// Turns a stage point into the direction of the ray under it; the outputs are written only on
// success.
bool CStage::EXCameraToScreenVector(int v, int x, int y, float *dx, float *dy, float *dz) {
    if (!ready || !viewports || v < 0 || v >= kViewports) return false;
    float vx = 0, vy = 0;
    if (!ViewPort2ViewCordXY(viewports, v, x, y, &vx, &vy)) return false;
    CCameraFrame *selected = viewportCamera(v);
    if (!selected) return false;
    _GLVECTOR d{};
    selected->CameraToScreenVector(vx, vy, &d);
    *dx = d.x, *dy = d.y, *dz = d.z;
    return true;
}

bool CStage::EXGetTextureBillboardRect(int track, RECT *rect) {
    *rect = {0, 0, 0, 0};
    // Only the three billboard track types with a cast assigned go further; for others the
    // rectangle stays zeroed.
    const RENDERSCORE *rs = recordAt(renderScores, renderScoreCount, track);
    if (!rs || rs->castIndex < 0 || !viewports) return false;
    if (rs->type != kTrackTypeTextureBillboard && rs->type != kTrackTypeMovieBillboard &&
        rs->type != kTrackTypeBitmapBillboard)
        return false;
    const CBillBoardFrame *b = asBillboardFrame(frameAt(track));
    if (!b || !b->visible) return false;
    const RECT &r = viewports[0].stageRect;
    // Halves of the stage rectangle in 64 bits: a content's rectangle cannot overflow them.
    const float hw = float((int64_t{r.right} - r.left) >> 1);
    const float hh = float((int64_t{r.bottom} - r.top) >> 1);
    const BillboardCache &c = b->cache[0];
    // The drawn quad's corners can lie far outside the int range near the camera plane: they
    // saturate, NaN giving 0.
    rect->left = saturateToInt(double(hw * (c.x0 + 1)));
    rect->top = saturateToInt(double(hh * (1 - c.y0)));
    rect->right = saturateToInt(double(hw * (c.x1 + 1)));
    rect->bottom = saturateToInt(double(hh * (1 - c.y1)));
    // A false result from here on still leaves the computed rectangle in place, unlike the earlier
    // exits, which leave zeros.
    return c.negW > 0 && rect->left <= r.right && r.left <= rect->right && rect->top <= r.bottom &&
           r.top <= rect->bottom;
}

// Works in the listener's own space. The angle is in radians in the x-z plane, 0 along +x and
// about 1.571 along +z, so height counts towards the distance but not the angle: a local (3, 4, 0)
// gives distance 5 and angle 0.
bool CStage::EX3DSoundPosDir(int track, float *distance, float *angle) {
    if (!ready || !listenerFrame) return false;
    const C3DSoundFrame *sound = asSoundFrame(frameAt(track));
    if (!sound) return false;
    _GLVECTOR p{};
    listenerFrame->GetWorldToLocal(sound->position, &p, sound->position, nullptr, false);
    *distance = Magnitude(p);
    *angle = atan2f(p.z, p.x);
    return true;
}

CParticleObject *CStage::particleObject(int track) {
    CParticleFrame *f = asParticleFrame(frameTable ? frameAt(track) : nullptr);
    return f ? f->object : nullptr;
}

void CStage::EXResetParticle(int track) {
    if (CParticleObject *o = particleObject(track)) o->ResetParticle();
}

// 0 also stands for a missing object, a missing array or a bad index, so it cannot be told from a
// stored 0.
int CStage::EXGetPTIntParam(int track, int index) {
    CParticleObject *o = particleObject(track);
    if (!o || !o->intParams || index < 0 || index >= int(CParticleObject::kIntParams)) return 0;
    return o->intParams[index];
}

float CStage::EXGetPTFloatParam(int track, int index) {
    CParticleObject *o = particleObject(track);
    if (!o || !o->floatParams || index < 0 || index >= int(CParticleObject::kFloatParams))
        return 0.0f;
    return o->floatParams[index];
}

// The index is unsigned, so a negative script number such as -1 wraps to a huge value and the
// single upper test rejects it.
void CStage::EXSetPTIntParam(int track, unsigned int index, int value) {
    CParticleObject *o = particleObject(track);
    if (o && index < CParticleObject::kIntParams) o->SetPTIntParam(index, value);
}

void CStage::EXSetPTFloatParam(int track, unsigned int index, float value) {
    CParticleObject *o = particleObject(track);
    if (o && index < CParticleObject::kFloatParams) o->SetPTFloatParam(index, value);
}

// Accepts its arguments and ignores them; the result is always 0.
int CStage::SetStencilShadow(int, int, unsigned int, unsigned int, float) { return 0; }

bool StageGetTextureBillboardRect(CStage *stage, int track, RECT *out) {
    if (!stage) {
        *out = {0, 0, 0, 0};
        return false;
    }
    return stage->EXGetTextureBillboardRect(track, out);
}

bool StageViewportToWorld(CStage *stage, int viewport, float *x, float *y, float *z) {
    return stage && stage->EXViewportToWorld(viewport, x, y, z);
}

bool StageWorldToViewport(CStage *stage, int viewport, float *x, float *y, float *z) {
    return stage && stage->EXWorldToViewport(viewport, x, y, z);
}

// The success flag is dropped, so callers who need to notice a failure must fill out beforehand:
// it is left unchanged then.
void StageCameraToScreenVector(CStage *stage, int viewport, int x, int y, float out[3]) {
    if (stage) stage->EXCameraToScreenVector(viewport, x, y, &out[0], &out[1], &out[2]);
}

// Converts v in place. With no stage both points and directions become zero, matching what the
// methods give for a missing frame.
void StageLocalToWorld(CStage *stage, int track, bool vector, float v[3]) {
    if (!stage) {
        v[0] = v[1] = v[2] = 0;
    } else if (vector) {
        stage->EXLocalToWorldVector(track, v[0], v[1], v[2], &v[0], &v[1], &v[2]);
    } else {
        stage->EXLocalToWorld(track, v[0], v[1], v[2], &v[0], &v[1], &v[2]);
    }
}

void StageWorldToLocal(CStage *stage, int track, bool vector, float v[3]) {
    if (!stage) {
        // A direction is kept as it was, just as EXWorldToLocalVector does without a frame.
        if (!vector) v[0] = v[1] = v[2] = 0;
    } else if (vector) {
        stage->EXWorldToLocalVector(track, v[0], v[1], v[2], &v[0], &v[1], &v[2]);
    } else {
        stage->EXWorldToLocal(track, v[0], v[1], v[2], &v[0], &v[1], &v[2]);
    }
}

bool StageGetWorldPos(CStage *stage, int track, float out[3]) {
    return stage && stage->EXGetWorldPos(track, &out[0], &out[1], &out[2]);
}

float StageGetCameraDistance(CStage *stage, int track) {
    return stage ? stage->EXGetCameraDistance(track) : -1.0f;
}
