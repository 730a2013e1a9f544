// The frame nodes beside model frames: camera-facing quads (billboards), cameras, lights, 3D
// sound emitters, particle emitters and procedural generators. Each derives directly from CFrame
// and uses its world-matrix computation. Billboards, particle frames and 3D procedural frames
// each embed one render entry laid out like a model frame's, so the stage's depth sort handles
// every kind alike; each raises the stage's render-entry count by one while it exists.
//
// The particle object and the procedural binding belong to later layers; they are reached
// through weak neighbours (pz_stage_neighbours.h). While those are absent there is no particle
// object and no plug-in call.
#pragma once

#include <cstdint>

#include "content/base/pz_geom.h"
#include "content/stage/pz_frame.h"
#include "content/stage/pz_stage.h"

class CProcedural;
struct LIGHTDATA;

// Track types of the render records.
enum TrackType : int32_t {
    kTrackTypeModel = 0,
    kTrackTypeTextureBillboard = 1,
    kTrackTypeBitmap = 2,
    kTrackTypeText = 3,
    kTrackTypeCamera = 7,
    kTrackTypeLight = 8,
    kTrackTypeMovie = 9,
    kTrackTypeGroup = 10,
    kTrackType3DSound = 11,
    kTrackTypePlain = 13,
    kTrackTypeMaterial = 15,
    kTrackTypeMovieBillboard = 16,
    kTrackTypeBitmapBillboard = 25,
    kTrackTypeParticle = 26,
    kTrackTypeProcedural2D = 29,
    kTrackTypeProcedural3D = 30,
};

// Light kinds of a light record's first word.
enum LightKind : int32_t {
    kLightDirectional = 0,
    kLightPoint = 1,
    kLightSpot = 2,
    kLightAmbient = 3,
};

// Indexes of a material track's values (the render record's material values pointer) that the
// stage's lights, cameras and billboards read.
enum MaterialValue : int {
    kMatRed = 0,
    kMatGreen = 1,
    kMatBlue = 2,
    kMatLinearAttenuation = 3,
    kMatInnerCone = 4,
    kMatRange = 5,
    kMatFovScale = 6,
    kMatFarScale = 7,
    kMatFogRed = 8,
    kMatFogGreen = 9,
    kMatFogBlue = 10,
    kMatFogStart = 11,
    kMatFogEnd = 12,
    kMatOuterCone = 13,
    kMatAlpha = 10,  // of a model, particle or billboard track's 26 values
};
constexpr int kMaterialValueCount = 26;

// Per-viewport drawing record of a billboard: the drawn quad's left, top, right, bottom in
// normalised device coordinates and minus its clip-space w (0: not drawn this frame).
struct BillboardCache {
    float x0, y0, x1, y1;
    float negW;
};

// A camera-facing quad of a texture (type 1), movie (16) or bitmap (25) track.
class CBillBoardFrame : public CFrame {
  public:
    CBillBoardFrame(CStage *stage, int track, CFrame *parent, int materialTrack, int trackType);
    ~CBillBoardFrame() override;

    // Takes the colour from the cast's colour record, scaled by the material track when the
    // record asks for it. True when the result is translucent (alpha below 1).
    bool CheckMaterialTrack();

    uint8_t flagByte = 0;
    int32_t trackType = 0;
    MATRIX viewMatrix{};  // view-space matrix, written by the sort pass
    FSECTORTBL entry{};
    float colour[4] = {};
    CBitmapCast *texture = nullptr;  // owned; made by the back end
    BillboardCache cache[kStageViewports] = {};
};

class CCameraFrame : public CFrame {
  public:
    CCameraFrame(CStage *stage, int track, CFrame *parent, int materialTrack);

    // Stores the near and far values and the field of view (radians) for the projection set-up.
    void SetActiveCamera(float nearValue, float farValue, float fov, int);
    // A point in normalised view units (x, y) at depth z becomes the world point.
    void ViewportToWorld(_GLVECTOR *v);
    // The unit world direction through the normalised view point (x, y); answers its z.
    float CameraToScreenVector(float x, float y, _GLVECTOR *out);

    float nearValue = 0;
    float farValue = 0;
    float fov = 0;
    float tanHalfFov = 0;
};

class CLightFrame : public CFrame {
  public:
    CLightFrame(CStage *stage, int lightType, int track, CFrame *parent, int materialTrack);

    // Numbers this light (GL light *next) when it is on and a hardware light is free, and sets
    // it up; defined by the graphics back end.
    void SetLightParam(int *next);
    // Switches the hardware light on or off by the on flag; nothing without a light number.
    void SetLightFlip();

    uint8_t on = 0;
    int32_t lightType = 0;
    int32_t glLight = -1;
    float direction[3] = {};
    float position[4] = {};
    float colour[4] = {};
    float range = 0;
    float attenuation[3] = {};  // constant, linear, quadratic
    float outerCone = 0;        // radians
    float innerCone = 0;
};

class C3DSoundFrame : public CFrame {
  public:
    C3DSoundFrame(CStage *stage, int track, CFrame *parent);

    // Follows the parent's position and direction while visible; velocity from the last
    // visible frame's position.
    void Modify3DSound(bool visible);

    uint8_t previousVisible = 0;
    _GLVECTOR position{};
    _GLVECTOR previousPosition{};
    _GLVECTOR velocity{};
    _GLVECTOR direction{};
};

// Base of the particle drawing object. The parameter blocks start as the particle cast record's
// arrays; the first write copies a block into one of the object's own.
class CParticleObject {
  public:
    static constexpr unsigned kIntParams = 10;
    static constexpr unsigned kFloatParams = 50;
    // The emitter's flags word, and its flag asking for a reset on the first frame after the
    // track restarted.
    static constexpr int kFlagsWord = 3;
    static constexpr int32_t kFlagResetOnRestart = 2;

    CParticleObject() = default;
    virtual ~CParticleObject();
    CParticleObject(const CParticleObject &) = delete;
    CParticleObject &operator=(const CParticleObject &) = delete;

    virtual void RemakeParticleVBuffer() {}
    virtual void ReleaseParticleVBuffer() {}
    virtual void ResetParticle() {}
    virtual void RenderParticle(CFrame *) {}

    // Copy on write; an index outside the block is ignored. False when the copy cannot be made.
    bool SetPTIntParam(unsigned index, int value);
    bool SetPTFloatParam(unsigned index, float value);

    void *glData = nullptr;
    int32_t *intParams = nullptr;
    float *floatParams = nullptr;
    int32_t glWord = 0;
    uint8_t intOwned = 0;
    uint8_t floatOwned = 0;
};

class CParticleFrame : public CFrame {
  public:
    CParticleFrame(CStage *stage, int track, CFrame *parent, int materialTrack);
    ~CParticleFrame() override;

    // Copies the object's float block into the stage's particle parameters, scaled by the
    // material track. 0 for a negative cast index or no object.
    int CheckMaterialTrack();

    MATRIX viewMatrix{};
    FSECTORTBL entry{};
    int32_t frameCounter = 0;
    CParticleObject *object = nullptr;  // owned
};

class CProceduralFrame : public CFrame {
  public:
    CProceduralFrame(CStage *stage, int track, CFrame *parent, int materialTrack);
    ~CProceduralFrame() override;

    CProcedural *binding = nullptr;  // not owned
    int32_t pluginWord = 0;
    RECT pickRect{};  // the track's rectangle at its last 2D draw, stage units

  protected:
    // Builds a frame of `kind` (8 or 9) and binds it to its generator's plug-in.
    CProceduralFrame(CStage *stage, int track, CFrame *parent, int materialTrack, int kind);
};

class CProceduralFrame3D : public CProceduralFrame {
  public:
    CProceduralFrame3D(CStage *stage, int track, CFrame *parent, int materialTrack);
    ~CProceduralFrame3D() override;

    MATRIX viewMatrix{};
    FSECTORTBL entry{};
};

// The render entry of a stage-made frame: sector 1, first flag byte 1, link value -1.
void setStageEntry(FSECTORTBL &entry, int track);

// The frame of `track` as the class its kind names; null for another kind or no frame.
template <class T, int Kind>
T *frameAs(CFrame *frame) {
    return frame && frame->kind == Kind ? static_cast<T *>(frame) : nullptr;
}
inline CModelFrame *asModelFrame(CFrame *f) { return frameAs<CModelFrame, kFrameModel>(f); }
inline CCameraFrame *asCameraFrame(CFrame *f) { return frameAs<CCameraFrame, kFrameCamera>(f); }
inline CLightFrame *asLightFrame(CFrame *f) { return frameAs<CLightFrame, kFrameLight>(f); }
inline CBillBoardFrame *asBillboardFrame(CFrame *f) {
    return frameAs<CBillBoardFrame, kFrameBillboard>(f);
}
inline C3DSoundFrame *asSoundFrame(CFrame *f) { return frameAs<C3DSoundFrame, kFrame3DSound>(f); }
inline CParticleFrame *asParticleFrame(CFrame *f) {
    return frameAs<CParticleFrame, kFrameParticle>(f);
}
inline CProceduralFrame3D *asProcedural3D(CFrame *f) {
    return frameAs<CProceduralFrame3D, kFrameProcedural3D>(f);
}

// The 26 material values of a material track, null when the track is outside the list or has
// none.
float *materialValues(CStage *stage, int materialTrack);
