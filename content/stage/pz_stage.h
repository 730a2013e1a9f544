// The stage: the scene of one content instance. It holds one frame node per track, a copy of the
// player's cast tables with the stage object made for each cast, the four viewports, the player's
// render-score list, the render-to-texture slots and the 2D line table. The base class carries
// what does not touch a graphics interface; a back end derives it and implements the pure
// operations. Without a back end the stage is a CStageNull: its pure operations do nothing and
// EXCreateStage answers ERR_GRAPHICSAPIINIT.
//
// Track hierarchy: a record's parent field names its parent track, -1 for a top-level track, and
// ancestors lie at smaller track indexes. The walks take a parent index that is outside the list,
// or (after the first step) not below the current track, as the end of the chain, so a malformed
// list can neither loop nor be read outside.
#pragma once

#include <cmath>
#include <cstdint>

#include "content/base/cast_records.h"
#include "content/base/pz_geom.h"
#include "content/base/pz_port.h"
#include "content/base/pz_result.h"
#include "content/base/stage_records.h"

struct RENDERSCORE;
struct PZE_INSTANCE;
struct SHADOWSLOT;
class CFrame;
class CModel;
class CSector;
class CModelFrame;
class CBillBoardFrame;
class CCameraFrame;
class CLightFrame;
class CBitmapCast;
class CTexture;
class CMovie;
class CParticleObject;

// The float angles the stage's passes share, kept to the exact bits the renders were tuned with.
constexpr float kHalfPi = 1.57079613f;  // 0x3FC90FD9
constexpr float kInvPi = 0.318309933f;  // 0x3EA2F985
// The largest finite float: the starting distance of nearest-hit searches and empty bounds.
constexpr float kFloatMax = 3.4028235e38f;

// A float or double brought to int toward zero, saturating at the int32 range; NaN gives 0.
inline int32_t saturateToInt(double f) {
    if (std::isnan(f)) return 0;
    if (f >= 2147483648.0) return INT32_MAX;
    if (f <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(f);
}

// A 64-bit integer saturated to the int32 range.
inline int32_t clampToInt32(int64_t v) {
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

// The record at `index` of a cast or frame table of `count`, null outside it or without a table.
template <class T>
T *recordAt(T **table, int count, int index) {
    return table && index >= 0 && index < count ? table[index] : nullptr;
}

// Bit 29 of a bitmap or texture record's flags: the cast has no external data to load.
constexpr uint32_t kBmpFlagNoExternalData = 0x20000000u;

// One render-to-texture slot.
struct RENDEREDTEXTBL {
    uint8_t inUse;
    uint8_t enabled;
    uint8_t isBitmap;  // the target is a bitmap cast, else a texture cast
    uint8_t flags;  // bit 0 clear with alpha 0, bit 1 lighting off, bit 2 render-state word 0 off
    int32_t castIndex;
    int32_t width;  // pixels
    int32_t height;
    int32_t cameraTrack;
    int32_t effect;  // -1 none
    int32_t effectParam;
    int32_t subtreeFirst;
    int32_t subtreeEnd;  // 0: all tracks
    uint32_t bgColor;
    uint32_t textureName;  // the back end's
    int32_t textureWidth;
    int32_t textureHeight;
};

// One 2D line.
struct LINE2D {
    uint8_t inUse;
    int32_t x1, y1, x2, y2;  // surface pixels
    uint32_t color;          // 0xAARRGGBB
    int32_t layer;           // 2 behind the 3D scene, 0 in front
    int32_t extra;
};

// A render entry: one drawn sector of a model frame (or one billboard, particle or procedural
// frame), sorted by view depth each frame.
struct FSECTORTBL {
    float depth;
    uint16_t track;
    uint16_t sector;
    int16_t value;  // -1 for stage-made frames; the link number for linked model frames
    uint8_t flag1;
    uint8_t flag2;
};

// A box: maximum x, y, z, then minimum x, y, z.
struct EXBOX {
    float maxX, maxY, maxZ;
    float minX, minY, minZ;
};

// The stage's three calls back into the player.
using StageCastCallback = void (*)(int kind, int index, void *context);
using StageDelayedPixelsCallback = int32_t (*)(BMPDATA *record, void *context);

constexpr int kRenderTargetSlots = 32;
constexpr int kParticleParamBytes = 200;

class CStage {
  public:
    CStage();
    virtual ~CStage();
    CStage(const CStage &) = delete;
    CStage &operator=(const CStage &) = delete;

    // Virtual operations. Those that belong to the passes, picking and the cast services do
    // nothing until those are built.
    // The 2D pass of one layer (1 back, 0 front).
    virtual void RenderBitmapStage(int layer);
    // Per-frame updates of the frame nodes: visibility, model and billboard changes, the default
    // camera, lights, motion-blur history and world matrices, in track order.
    virtual void ModifyFrame();
    // Per-frame updates of the cast objects (movies, texts).
    virtual void ModifyCast();
    // Destroys the stage object of cast `index` of cast type `type` (models, textures, bitmaps,
    // texts, movies) and clears the record's pointer; nothing while the stage is not ready.
    virtual void EXDeleteCast(int type, int index);
    // Makes the cast's stage object again; false for another type, an index outside the table, a
    // missing record, a record without what the object is made from, or a stage not ready.
    virtual bool EXReCreateCast(int type, int index, bool modelFlag);
    // Raises the stage's count of a cast type (models, textures, bitmaps, texts, cameras, lights,
    // movies) to `value`; false for another type or a value past the table the player handed in.
    virtual bool ChangeMaxValue(int type, int value);
    // Draws text cast `textCast` into the picture of bitmap cast `bitmapCast`, inside (left, top,
    // width - right, height - bottom); the bitmap's answer, 0 for a missing object.
    virtual int EXBMPTexLoadFromText(int bitmapCast, int textCast, int, int, int left, int right,
                                     int top, int bottom);
    // The 3D pick at a stage point in viewport v: Pick's answer, 0 outside the viewport or
    // without a camera.
    virtual int PickModel(int x, int y, int *track, int *sector, int v);
    virtual int EXURLMovieOpen(int, int, char *, char *) { return 0; }
    virtual void SetQTVRparam(float, float, float, float) {}
    virtual int EXGetQTVRRange(int, float *, float *, float *, float *, float *, float *) {
        return 0;
    }
    virtual int EXSetQTVRParam(int, float, float, float, float, float, float) { return 0; }
    // Renders one frame: 0 on success and when there is nothing to render, 1 when the stage
    // objects do not exist. Modes 1 and 3 draw nothing. `cleared`: the surface is cleared.
    virtual int EXRenderStageView(STAGEVIEWPORT *viewports, int cleared, int, int mode);
    // 3D ray pick at view coordinates in `viewport`: the nearest model sector or billboard.
    virtual int Pick(float vx, float vy, int *track, int *sector, int *, int viewport);
    virtual void Render3DInit() {}
    virtual int Render3DMain(int lights) = 0;
    virtual void CreateBMPSub(BMPDATA *record) = 0;
    virtual void SetAmbientLight() = 0;
    virtual void DrawLine2D(int layer) = 0;
    // Tiles the viewport's background bitmap; 1 when it was drawn.
    virtual int RenderBackBitMap(STAGEVIEWPORT *viewport, float elevation, float heading);
    virtual int RenderedTextureBegin(RENDEREDTEXTBL *) { return 1; }
    virtual int CreateRenderedTexture(RENDEREDTEXTBL *slot) = 0;
    virtual void ReleaseRenderdTexture(RENDEREDTEXTBL *slot) = 0;
    virtual void CopyRenderedTexSurface(RENDEREDTEXTBL *slot) = 0;
    virtual void DrawOutLine(_GLVECTOR *, CModel *, unsigned char *, float) {}
    virtual int CanUseStencil() { return 0; }
    virtual void RenderStencilShadow(SHADOWSLOT *) {}
    virtual int DrawPolygonShadow() { return 0; }
    virtual int EXSetDisplaceMapTexture(int, int, int, int, float) { return 0; }
    virtual int EXSetDisplaceMapMovieTexture(int, int, int, int, float) { return 0; }
    // Stores the options, a copy of the render state and the stage size.
    virtual void EXInitStage(STAGEOPTION *options, RENDERSTATE *state);
    // 0 on success.
    virtual int EXCreateStage() = 0;
    virtual void EXChangeRenderState(RENDERSTATE *state) = 0;
    virtual void RenderBitmapInit() = 0;
    virtual void EXReleaseStageView() = 0;
    virtual void EXFlipStageView(int) = 0;
    virtual void EXPaintStageView(void *, int) = 0;
    virtual void EXClearViewport() = 0;
    // Fills the rectangle, or the whole surface when it is null.
    virtual void FillBuffer(unsigned int colour, RECT *rect) = 0;
    virtual void RenderBegin() = 0;
    virtual void RenderFinish() = 0;
    virtual void RenderLogo() {}
    virtual void RenderCustom() {}
    virtual int CreateBackSceneBuffer() { return 0; }
    virtual void BlitToBackSceneBuffer() {}
    virtual void BlitFromBackSceneBuffer() {}
    virtual void TurnOffBackSceneBufferMode() {}
    virtual void BltNoneBuffer(RECT *) {}
    virtual int IsDeviceLost() { return 0; }
    virtual void WaitDeviceRestart() {}
    virtual int EXCopyPalette(int, int, bool) { return 0; }
    virtual void BlitStage(void *, RECT *, int, int) {}
    virtual void GeomMeshPick(_GLVECTOR, _GLVECTOR, float *, int *, int) {}
    // Character count (wide characters when the code page is negative as a signed value) times
    // the font size.
    virtual int GetFontWidth(unsigned int codePage, TEXTDATA *text, char *chars);
    // Font size x 4 / 3.
    virtual int GetFontHeight(unsigned int codePage, TEXTDATA *text);
    virtual void ModifyDrawBuf() = 0;
    virtual void RenderViewInit(STAGEVIEWPORT *viewport) = 0;
    virtual void DrawSector(CModelFrame *, CSector *, CTexture *, CTexture *, bool) = 0;
    virtual void DrawBillboard(CBillBoardFrame *, CBitmapCast *, BMPTEXPARAM *) = 0;
    virtual void DoMotionBlur(CModelFrame *, CSector *) {}
    virtual void ControllWindowMovie(int, int, RENDERSCORE *) {}

    // Stores the instance, user data and flag address, allocates the 2D line table of
    // `lineCount` entries and sets the default camera matrix to identity. The line table's
    // allocation failure leaves the capacity at 0.
    void CStageInit(void *instance, void *userData, bool *instanceFlag, void *, int lineCount);

    // The stage object of bitmap cast `index`, created on demand; null when the record is
    // missing, flagged not available, or its data cannot be loaded.
    CBitmapCast *GetCBitmap(int index);
    // The same for texture cast `index`.
    CTexture *GetCTexture(int index);
    // The record's stage object prepares or drops its delayed pixels; nothing without one.
    void PrepareDelayedBitmap(BMPDATA *record);
    void UnloadDelayedBitmap(BMPDATA *record);

    // Movie services of the script machine, by movie cast index (0 to the movie count, the last
    // being the player's inline movie). Each answers 0, or does nothing, for an index outside the
    // table or a cast without a movie object. EXAVIControl takes a MovieCommand (pz_movie.h);
    // the seek by second takes milliseconds; EXAVIStatus answers 1, 3, 4, 5 for states 0 to 3
    // and 6 beyond, and takes the movie's end report into *ended.
    int EXAVIInlineOpen(int cast);
    int EXAVIControl(int cast, int command);
    int EXSetAVIPriority(int cast, int priority);
    int EXAVIInlineSeekFrame(int cast, int frame);
    int EXAVIInlineSeekSecond(int cast, int milliseconds);
    int EXGetAVICurrentPos(int cast, int *frame, int *milliseconds);
    int EXAVIStatus(int cast, int *ended);
    int EXGetMovieLengthMSecond(int cast);
    int EXGetMovieLengthFrame(int cast);
    void CheckMP3SoundLoop(int cast);
    void EXSetAVIBGPos(int, int) {}
    void EXSetAVIBGScale(float) {}
    // Stores the inline movie's screen rectangle, making the record on first use.
    int EXSetAVIInlineScreen(int cast, int left, int top, int right, int bottom);
    // The movie object of movie cast `cast`; null outside the table or without one.
    CMovie *movieAt(int cast) const;

    // The frame of the first ancestor of rs that is not a material track (type 15); null when the
    // walk reaches the top first.
    CFrame *SearchParentFrame(RENDERSCORE *rs);
    // The track index of the first material-track ancestor of rs, -1 when none.
    int SearchParentMaterial(RENDERSCORE *rs);
    // False when rs or an ancestor other than a material track is hidden.
    bool IsTrackVisible(RENDERSCORE *rs);
    // Whether a 2D track has something to show: it and each 2D ancestor (types 2, 3 and 29) up to
    // the first ancestor of another type name a cast.
    bool Is2DVisivble(RENDERSCORE *rs);
    // Every later track whose parent is `track` and that has a frame gets `frame` as its parent.
    void AdjustChildPointer(int track, CFrame *frame);
    // Tells skinned model frames which node-linked frames drive their bones.
    void MakeReverseReference();
    // The background of the current viewport by its mode.
    int Render2DStage(int cleared);
    // 1 when the viewport's background movie was drawn.
    int RenderBGMovie(int viewport, float elevation, float heading);
    // The 3D scene of each enabled viewport; stops when Render3DMain answers 0.
    void Render3DAll();
    // The movie tracks of one movie layer.
    void RenderAVI(int layer);
    // Empty steps of the 3D pass.
    void Render3DBG() {}
    void RenderOutLine() {}
    // Selects the camera: viewport n (0 to 3, above 3 the last), or track -n. Answers the
    // track used; camera and cameraMatrix are set (the default matrix without a camera).
    int GetCameraNum(int n);
    CCameraFrame *GetCameraFrame(int n);
    // Camera, projection values and fog of the current viewport; false without a camera.
    bool SetCamera();
    // The light's colour and parameters for this frame; ambient lights add to the ambient.
    void SetStageLight(CLightFrame *frame, LIGHTDATA *light);
    // Motion blur of a model track: `count` (0 to 100) earlier matrices, strength min(|s|, 1).
    bool EXSetMotionBlur(int track, int count, float strength);
    bool EXResetMotionBlur(int track);
    void EXSetBackSceneBuffer();
    void EXResetBackSceneBuffer();
    void EXSetBackSceneBufferRect(int mode, int left, int top, int right, int bottom);

    // View mathematics of a viewport. View coordinates of stage point (x, y) in viewport
    // `index`; false outside its stage rectangle or for an index above 3.
    bool ViewPort2ViewCordXY(STAGEVIEWPORT *list, int index, int x, int y, float *vx, float *vy);
    // View, projection, viewport and derived matrices, the aspect and the mirror count.
    void SetViewWorld(STAGEVIEWPORT *viewport);
    // Projects a world point in place to (x / w, y / w, w); false (and (0, 0, 0)) when it lies
    // outside the view.
    bool WorldToViewport(STAGEVIEWPORT *viewport, _GLVECTOR *v);
    void GetWorldViewAngles(float *yaw, float *pitch, float *roll, float *fov);
    // Bounding-sphere test against the view frustum; *depth gets the view depth.
    bool ClipCheck(CModelFrame *frame, _GLVECTOR centre, float radius, float *depth);
    // Adds a model frame's visible sectors to the sort table (owner: the frame a linked frame
    // belongs to, null for a frame of its own). Entries past the table's capacity are dropped.
    void SetUpFrameSector(CModelFrame *frame, CModelFrame *owner);
    // Builds the sort table of the current view, farthest entry first.
    void Sort3Dobject();
    // Appends an entry to the sort table; false (entry dropped) when the table is full.
    bool appendSortEntry(FSECTORTBL *entry);
    void SectorPick(CModelFrame *frame, int s, bool viewSpace, MATRIX *m, float *best, float nearSq,
                    _GLVECTOR origin, _GLVECTOR direction, _GLVECTOR rayOrigin,
                    _GLVECTOR rayDirection, int *track, int *sector, int cast);

    // Picking. The viewport under a stage point: the highest enabled one containing it, else 0.
    int EXFindViewport(int x, int y);
    // The pick track list (not copied; ends at its first negative entry) and its mode.
    void EXSetPickUpTrack(int *list, bool excludes, bool clear);
    bool IsPickUpCheckOn(int track);
    // The topmost pickable 2D track of a layer (1 back, 0 front) under the point, or -1.
    int GetPicked2DObject(int x, int y, int layer, int bitmaps, int texts);
    bool picked2DAt(int track, int x, int y, int layer, int bitmaps, int texts);
    // Front 2D layer, then the 3D scene, then the back 2D layer.
    void EXGetPickedModel(int x, int y, int *track, int *sector, int *viewport);
    void EXGetPickedModelEX(int x, int y, int pick3D, int frontBitmaps, int backBitmaps,
                            int frontTexts, int backTexts, int *track, int *sector, int *viewport);
    // Whether the last 3D pick's sector or one of its bone ancestors is named `name`.
    bool SerachPickedBoneName(int *modelCast, int *sector, char *name);

    // Draws one render entry: a billboard, particle, 3D procedural or model sector.
    void Render3DSector(FSECTORTBL *entry);
    // A billboard's drawn size or place in the first viewport, in pixels: kind 0 left, 1 top,
    // 2 width, 3 height; 0 for other kinds or tracks.
    int GetTexBillboardSize(int track, int kind);

    // Coordinate services for scripts (pz_stage_script.h). A track outside the list, or without
    // a frame node, has no position (false), camera distance -1.0 and zero conversions, except
    // EXWorldToLocalVector, which then leaves its outputs. A hidden track's world matrix is
    // brought up to date first; the conversions always do so.
    bool EXGetWorldPos(int track, float *x, float *y, float *z);
    // Distance to the translation of the camera matrix the last camera selection left.
    float EXGetCameraDistance(int track);
    void EXWorldToLocal(int track, float x, float y, float z, float *lx, float *ly, float *lz);
    void EXWorldToLocalVector(int track, float x, float y, float z, float *lx, float *ly,
                              float *lz);
    void EXLocalToWorld(int track, float x, float y, float z, float *wx, float *wy, float *wz);
    void EXLocalToWorldVector(int track, float x, float y, float z, float *wx, float *wy,
                              float *wz);
    // A world point to viewport v's stage coordinates and depth, in place (floats); false
    // without a camera (unchanged) or when the point lies outside the view ((0, 0, 0)).
    bool EXWorldToViewport(int v, float *x, float *y, float *z);
    // The world point under stage point (x, y) at depth z, in place; false, unchanged, outside
    // the viewport; false with x, y the view coordinates without a camera.
    bool EXViewportToWorld(int v, float *x, float *y, float *z);
    // The unit world direction of the ray through a stage point; false, nothing written, outside
    // the viewport or without a camera.
    bool EXCameraToScreenVector(int v, int x, int y, float *dx, float *dy, float *dz);
    // The stage rectangle of a camera-facing quad (texture, movie or bitmap track with a cast and
    // a visible frame) from its drawing record of the first viewport; true when it was drawn
    // there in the last frame and meets the viewport. The rectangle is written in any case,
    // (0, 0, 0, 0) for other tracks.
    bool EXGetTextureBillboardRect(int track, RECT *rect);
    // Distance and bearing (atan2 of z and x, radians) of a 3D-sound track in the listener's
    // space; false without a listener, a ready stage or a sound frame.
    bool EX3DSoundPosDir(int track, float *distance, float *angle);
    // Parameters of a particle track's emitter: 10 ints and 50 floats, read from the cast
    // record's blocks until a value is set, which gives the object its own copy (the record is
    // never changed). Other indexes read 0 and change nothing; tracks without a particle object
    // likewise. Reset releases and initialises the emitter again.
    void EXResetParticle(int track);
    int EXGetPTIntParam(int track, int index);
    float EXGetPTFloatParam(int track, int index);
    void EXSetPTIntParam(int track, unsigned int index, int value);
    void EXSetPTFloatParam(int track, unsigned int index, float value);
    CParticleObject *particleObject(int track);
    // Stencil shadows are not available: 0.
    int SetStencilShadow(int, int, unsigned int, unsigned int, float);
    // The frame of a track for these services (null outside the list, without a frame or of kind
    // 0); currentFrame also recomputes a hidden one.
    CFrame *scriptFrame(int track);
    CFrame *currentFrame(int track);
    // Selects viewport v's camera (0 to 3, stage ready); null without one.
    CCameraFrame *viewportCamera(int v);

    // Collisions, hits and nearest points of model tracks (pz_collision.h). Oriented boxes:
    // whether a corner of either box lies inside the other or an edge of either crosses a face of
    // the other. Mode 0 bounding spheres (touching is apart), 1 world-aligned boxes (sharing a
    // face collides), other modes never. Not for tracks without a model frame or whose frame or
    // an ancestor has a scale of 0.
    bool EXCollisionCheck(int a, int b);
    bool EXCollisionCheckEX(int a, int b, int mode);
    // The ray from *origin along *direction against the faces of sectors first to last (-1: to
    // the last): the nearest hit's sector, with the world hit point in *origin, the world face
    // normal in *direction and the distance in *distance (negative for a hit behind the origin,
    // found only with bothDirections). -1 with the outputs untouched when nothing is hit or the
    // range is empty; a track that is not a model track also sets *distance to 0.
    int EXHitCheckEx(int track, _GLVECTOR *origin, _GLVECTOR *direction, float *distance,
                     int bothDirections, int firstSector, int lastSector);
    // The nearest point of the track's sectors first to last to a world point: where it lies
    // (face 0, edge 1, corner 2) with the distance, point, unnormalised world normal and sector;
    // -1 with the outputs untouched when the track has no model or no face gives a distance.
    int EXGetMinimumDistanceFromModel(int track, int firstSector, int lastSector, _GLVECTOR point,
                                      float *distance, _GLVECTOR *nearest, int *sector,
                                      _GLVECTOR *normal);
    // The model frame of a model track for the collision tests, its world matrix brought up to
    // date; null for a track that cannot collide.
    CModelFrame *collisionFrame(int track);

    // Surface pixels to stage coordinates and back, in place; a screen (or stage) size of 0
    // gives (0, 0).
    void RealToVertualMousePosition(int *x, int *y);
    void VertualToRealMousePosition(int *x, int *y);

    // Stores the script's colour with red and blue exchanged.
    void EXSetScreenBGColor(unsigned int colour);

    // Stage objects of the cast tables and frame nodes of the render records. The player hands
    // its cast-table block, render list and viewports over once per project; the stage writes
    // the object it makes into each record and owns it until EXDeleteStageObject, which clears
    // every record's pointer again. Answers ERR_OK, or ERR_PROJECT when the frame
    // table cannot be built.
    int32_t EXCreateStageObject(void *castBlock, int count, RENDERSCORE **list, BMPDATA *, void *,
                                bool restore, bool, STAGEVIEWPORT *viewports,
                                bool makeBitmapsAndTexts, bool, bool modelFlag, bool makeTextures,
                                StageCastCallback releaseCastData, StageCastCallback loadExternal,
                                StageDelayedPixelsCallback loadDelayedPixels, void *context);
    // The frame table (one entry per track and one more) and the movie- and light-track lists;
    // false when a table cannot be allocated (nothing is kept then).
    bool CreateTrack();
    // A new render list; with `rebuild` every frame is made again (CreateTrack's answer).
    bool EXChangeRenderScore(int count, RENDERSCORE **list, bool rebuild);
    // Destroys the frames and the stage objects; `restore` keeps what survives a lost surface.
    void EXDeleteStageObject(bool restore, bool withTextures);
    // Pairs (type, index) rebuild a cast's object, pairs (negative type, count) raise a count;
    // ends at (-1, -1). False when a step fails; the model and movie objects are re-linked to
    // their records in any case.
    bool EXCastChangeByTable(int *table);
    bool EXCastChangeRun(int type, int index);
    bool EXCopyCast(int type, int index, int, int);
    // Replaces the frame of `track` for model cast `cast` (a plain frame when the cast has no
    // model object) and re-parents the track's children.
    void ChangeModelFrame(int track, int cast, CFrame *frame);
    // Replaces a sector's geometry with a sector file's. False, with the sector unchanged and the
    // data's arrays left to the caller, when the model or sector is missing, an index passes the
    // new vertex count, or an array is shorter than the new counts need; on success the sector
    // has the data's arrays (copied; the data's are freed and cleared) and new streams.
    bool EXChangeModelSector(int cast, int sector, SECTDATA *data);
    bool EXModelWrapChange(int cast, int on);
    // Every sector showing texture `oldTexture` shows `newTexture`.
    bool ChangeModelTexture(int cast, int oldTexture, int newTexture);
    // Every textured sector named `sectorName` shows `texture`.
    bool ChangeModelTextureByName(int cast, char *sectorName, int texture);

    // The index of rs's parent when it lies inside the list and below `below`, else -1.
    int parentOf(const RENDERSCORE *rs, int below) const;
    // The frame of track t when t is inside the list, else null.
    CFrame *frameAt(int t) const;
    // Whether the picture record has its pixels, asking the player to load them when it may.
    bool pixelsLoaded(BMPDATA *record, int kind, int index);
    // The model frame of a model track with a cast, for the motion-blur services.
    CModelFrame *blurFrame(int track);
    // The model record of model cast `index`, null outside the table.
    MODELDATA *modelRecord(int index) const;
    // The model object of model cast `index`, null when the cast or its model is missing.
    CModel *modelAt(int index) const;

    PZE_INSTANCE *instance = nullptr;
    CFrame **frameTable = nullptr;  // one frame node per track, null where a track has none
    STAGEOPTION *options = nullptr;
    RENDERSTATE renderState{};
    RENDERSCORE **renderScores = nullptr;  // the player's render records, not owned
    int32_t renderScoreCount = 0;
    int32_t first2DTrack = 0;
    int32_t stageWidth = 0;  // the content's stage size, stage coordinates
    int32_t stageHeight = 0;
    STAGEVIEWPORT *viewports = nullptr;  // the player's four, not owned
    int32_t currentViewport = 0;
    int32_t movieTrackCount = 0;
    int32_t lightTrackCount = 0;
    int32_t *movieTracks = nullptr;
    int32_t *lightTracks = nullptr;
    float ambient[4] = {};
    uint8_t ready = 0;
    uint8_t collapsedScores = 0;
    int32_t startTime = 0;  // PZGetTime when the player started the stage
    uint8_t textureDataReleased = 0;
    bool *instanceFlag = nullptr;
    RECT *inlineMovieScreen = nullptr;  // malloc'd
    int32_t viewCounter = 0;
    int32_t effectTarget = 0;
    int32_t trackRangeBegin = 0;
    int32_t trackRangeEnd = 0;
    CASTTABLEBLOCK casts{};
    // Counts of the cast tables as the player handed them in (indexed by cast type, models to
    // movies): the tables never grow, so no count may be raised past them.
    int32_t castTableCounts[10] = {};
    uint32_t screenBGColor = 0;  // 0x00RRGGBB, red and blue exchanged from the script's value
    int32_t defaultCameraTrack = 0;
    int32_t enabledViewportCount = 0;
    uint32_t viewportLightMask = 0;
    uint32_t viewportStencilValue = 0;
    int32_t maxLights = 0;
    int32_t lightFrameCounter = 0;
    int32_t lineCapacity = 0;
    LINE2D *lines = nullptr;  // owned
    int32_t activeLineCount = 0;
    CFrame *listenerFrame = nullptr;
    void *userData = nullptr;
    StageCastCallback loadExternal = nullptr;
    StageCastCallback releaseCastData = nullptr;
    StageDelayedPixelsCallback loadDelayedPixels = nullptr;
    void *callbackContext = nullptr;
    int32_t *pickTracks = nullptr;
    uint8_t pickListExcludes = 0;
    uint8_t viewport3DFlag = 0;
    int32_t renderTargetCount = 0;
    float lodOrigin[3] = {};
    uint8_t backSceneCapture = 0;
    uint8_t backSceneValid = 0;
    uint8_t backSceneRestore = 0;
    uint8_t renderingToTexture = 0;
    int32_t backSceneState = 0;
    RECT backSceneRect{};
    int32_t backSceneRectMode = 0;
    uint8_t modelBuildFlag = 0;
    RENDEREDTEXTBL renderTargets[kRenderTargetSlots]{};
    uint8_t particleParams[kParticleParamBytes]{};
    struct {
        int32_t capacity;
        int32_t count;
        int32_t flags;
        FSECTORTBL **table;
    } sortBuffer{};
    int32_t maxSectorVertices = 0;
    int32_t maxSectorFaces = 0;
    struct {
        _GLVECTOR cameraPosition;
        float *aspect;
        MATRIX projection;
        MATRIX view;
        MATRIX viewProjection;
        MATRIX viewportMatrix;
        float frustum[8];
    } view{};
    MATRIX defaultCameraMatrix{};
    int32_t drawAbortCode = 0;
    uint8_t fogMode = 0;
    float fogStart = 0;
    float fogEnd = 0;
    // Render entries: the sector counts of all model frames, plus one per billboard, particle and
    // 3D procedural frame.
    int32_t totalSectors = 0;
    CCameraFrame *camera = nullptr;
    MATRIX *cameraMatrix = nullptr;
    uint8_t fogOn = 0;
    uint8_t fogSector = 0;
    int32_t fogColor[3] = {};
    int32_t screenWidth = 0;  // the size the stage picture is scaled to, surface pixels
    int32_t screenHeight = 0;
    int32_t pickedProcedural = 0;
    // The pointer-down byte all procedural tracks share, and the render record of the procedural
    // draw in progress (read by the text callback).
    uint8_t proceduralPointerDown = 0;
    RENDERSCORE *currentRenderScore = nullptr;
    // The ray pick of a 3D procedural track in progress: while its generator draws, every model
    // it hands the host is tested against this ray instead of drawn. Meaningful during one pick.
    struct {
        float nearest;  // best squared distance so far
        float minimum;  // hits at or below this squared distance are ignored
        _GLVECTOR origin;
        _GLVECTOR direction;
        uint8_t hit;
        int32_t model;  // the model cast hit
    } proceduralPick{};
    uint8_t aspectDiffers = 0;  // the screen size differs from the stage size
    int32_t screenOffsetX = 0;  // where the stage picture lies on the surface, surface pixels
    int32_t screenOffsetY = 0;
    CModelFrame *workModelFrame = nullptr;
    int32_t pickedTrack = -1;
    int32_t pickedModelCast = 0;
    int32_t pickedSector = 0;
    // Two fields that the frame driver and the 2D code read beside the others.
    uint8_t sizeChange = 0;     // 2D tracks keep their unscaled size and move by their anchors
    int32_t viewportWidth = 0;  // the 3D view's size
    int32_t viewportHeight = 0;
    // The view set-up's results beside the view matrices.
    uint32_t viewportFlags = 0;  // the current viewport's flags: bit 1 mirror x, bit 2 mirror y
    float aspect = 0;
    int32_t mirrorCount = 0;  // mirrored axes of the view; odd swaps the front face
    MATRIX projectionViewport{};
    // Two display values a script reads and writes, and the byte that marks them changed.
    int32_t displayValues[2] = {};
    uint8_t displayChanged = 0;
};

// A stage without a graphics back end: nothing is drawn, and EXCreateStage answers
// ERR_GRAPHICSAPIINIT.
class CStageNull : public CStage {
  public:
    int Render3DMain(int) override { return 0; }
    void CreateBMPSub(BMPDATA *) override {}
    void SetAmbientLight() override {}
    void DrawLine2D(int) override {}
    int CreateRenderedTexture(RENDEREDTEXTBL *) override { return 0; }
    void ReleaseRenderdTexture(RENDEREDTEXTBL *) override {}
    void CopyRenderedTexSurface(RENDEREDTEXTBL *) override {}
    int EXCreateStage() override;
    void EXChangeRenderState(RENDERSTATE *) override {}
    void RenderBitmapInit() override {}
    void EXReleaseStageView() override {}
    void EXFlipStageView(int) override {}
    void EXPaintStageView(void *, int) override {}
    void EXClearViewport() override {}
    void FillBuffer(unsigned int, RECT *) override {}
    void RenderBegin() override {}
    void RenderFinish() override {}
    void ModifyDrawBuf() override {}
    void RenderViewInit(STAGEVIEWPORT *) override {}
    void DrawSector(CModelFrame *, CSector *, CTexture *, CTexture *, bool) override {}
    void DrawBillboard(CBillBoardFrame *, CBitmapCast *, BMPTEXPARAM *) override {}
};

// Object factories of the stage's objects. A back end gives its own definitions; the defaults make
// the base objects (a texture needs a back end, so none is made). Null when memory runs out.
CModel *CreateCModel();
CSector *CreateCSector();
class CMaterial;
CMaterial *CreateCMaterial();
CTexture *CreateCTexture();

// qsort order of render entries: farthest (largest depth) first.
int CompareRenderSectTbl(const void *a, const void *b);
