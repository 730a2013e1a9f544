// The OpenGL ES 1 back end of the stage: device set-up, the 2D drawing state and its fill, clear
// and line primitives, the view set-up of the 3D pass, render-to-texture targets and the sector
// sort buffer. Every call runs on the thread that drives the stage, with the host's GL context
// current; the stage never makes, binds or swaps a context or surface itself.
//
// 2D drawing maps a point (x, y) in screen pixels to x' = 2x / W - 1, y' = 1 - 2y / H (W, H the
// stage's screen size) under identity projection and model-view matrices, and draws every quad
// as one triangle strip of its corners top-left, top-right, bottom-right, bottom-left
// (DrawQuad).
//
// The stage fields this back end reads that the base stage does not carry yet (the instance,
// the render state, viewports, lines, fog and view values, the cast tables and the delayed-pixel
// callback) are kept here under the names below.
#pragma once

#include <cstdint>

#include "content/base/pz_geom.h"
#include "content/base/pz_port.h"
#include "content/base/pze_instance.h"
#include "content/base/stage_records.h"
#include "content/gl/gl_texels.h"
#include "content/stage/pz_stage.h"

class CBitmapCast;

// One 2D line entry.
struct LINE2D {
    uint8_t inUse;
    int32_t x1, y1, x2, y2;  // surface pixels
    uint32_t colour;         // 0xAARRGGBB
    int32_t layer;           // 2 behind the 3D scene, 0 in front
    int32_t spare;
};

// One render-to-texture slot.
struct RENDEREDTEXTBL {
    uint8_t inUse;
    uint8_t enabled;
    uint8_t isBitmap;  // the target is a bitmap cast, else a texture cast
    uint8_t flags;
    int32_t castIndex;
    int32_t width;  // the used part, pixels
    int32_t height;
    int32_t cameraTrack;
    int32_t effect;
    int32_t effectParam;
    int32_t subtreeFirst;
    int32_t subtreeEnd;
    uint32_t bgColour;
    uint32_t texture;  // GL texture name
    int32_t textureWidth;
    int32_t textureHeight;
};

// The player's loader of a bitmap's delayed pixels: 0 (ERR_OK) when they are in memory.
using LoadDelayedPixels = int32_t (*)(BMPDATA *record, void *context);

// Draws the current vertex and texture-coordinate arrays' four points as one triangle strip.
void DrawQuad();

class CStageGL : public CStage {
  public:
    CStageGL() = default;
    virtual ~CStageGL();
    CStageGL(const CStageGL &) = delete;
    CStageGL &operator=(const CStageGL &) = delete;

    // Creates the GL bitmap object of a bitmap cast, stores it in the record and returns it.
    virtual CBitmapCast *CreateBMPSub(BMPDATA *record);
    // Draws the 2D lines of one layer; nothing at all while no line is active.
    virtual void DrawLine2D(int layer);
    virtual bool RenderedTextureBegin() { return true; }
    // 1 when the slot got a texture and is linked to its cast, 0 when GL refused it.
    virtual int CreateRenderedTexture(RENDEREDTEXTBL *entry);
    virtual void ReleaseRenderdTexture(RENDEREDTEXTBL *entry);
    virtual void CopyRenderedTexSurface(RENDEREDTEXTBL *entry);
    // Texel formats from option 4097, option 4098, the light and point-size limits; always 0.
    virtual int32_t EXCreateStage();
    virtual void EXChangeRenderState(RENDERSTATE *state);
    virtual void RenderBitmapInit();
    virtual void EXReleaseStageView() {}
    virtual void EXFlipStageView(int) {}
    virtual int EXPaintStageView(void *, int);
    virtual void EXClearViewport();
    // Fills a screen rectangle with 0xAARRGGBB; a null or full-screen rectangle clears.
    virtual void FillBuffer(uint32_t colour, RECT *rect);
    virtual void RenderBegin() {}
    virtual void RenderFinish();
    // Grows the sort table to the stage's total sectors; on allocation failure the old table
    // and capacity stay.
    virtual void ModifyDrawBuf();
    virtual void RenderViewInit(STAGEVIEWPORT *viewport);
    // Nothing is drawn in 3D until the sector drawing is built.
    virtual int Render3DMain() { return 0; }

    // Text metrics from Java at the text's font size in pixels (wide text: flags bit 31).
    virtual int GetFontWidth(uint32_t flags, TEXTDATA *text, char *string);
    virtual int GetFontHeight(uint32_t flags, TEXTDATA *text);

    // Stores the options and the render state and takes the stage size from the options.
    void EXInitStage(STAGEOPTION *options, RENDERSTATE *state);

    // The texel formats CreateBitmapBuf reads.
    TexelFormats texelFormats() const { return {colourFormat, alphaFormat, colourType, alphaType}; }
    // The bitmap or texture object a render target draws into, null when there is none.
    CBitmapCast *renderTargetCast(const RENDEREDTEXTBL &entry) const;

    // Stage fields read by the back end.
    PZE_INSTANCE *instance = nullptr;
    STAGEOPTION *options = nullptr;
    RENDERSTATE renderState = {};
    STAGEVIEWPORT *viewports = nullptr;
    CASTTABLEBLOCK castTables = {};
    LoadDelayedPixels loadDelayedPixels = nullptr;
    void *callbackContext = nullptr;
    int32_t maxLights = 0;
    int32_t lineCapacity = 0;
    LINE2D *lines = nullptr;  // not owned here
    int32_t activeLineCount = 0;
    uint8_t renderingToTexture = 0;
    int32_t sortCapacity = 0;
    void **sortTable = nullptr;  // owned
    int32_t totalSectors = 0;
    uint8_t fogOn = 0;
    int32_t fogColour[3] = {};
    float fogStart = 0;
    float fogEnd = 0;
    MATRIX projection = {};
    MATRIX view = {};
    int32_t maxTextureSize = 0;  // GL_MAX_TEXTURE_SIZE, read by EXCreateStage

    // The back end's own fields.
    int32_t colourFormat = 0;
    int32_t alphaFormat = 0;
    int32_t colourType = 0;
    int32_t alphaType = 0;
    MATRIX glView = {};  // the view matrix with its z column negated, as loaded
    uint32_t textTexture = 0;
    uint8_t transparentBg = 0;
    float scaleX = 0;
    float scaleY = 0;

  private:
    // x' = 2x / W - 1 and y' = 1 - 2y / H.
    void toDevice(float x, float y, float *out) const;
};

// Font size in pixels for Java: points x 96 / 72, in integer arithmetic.
int GetAndroidFontSize(int points);

// A new CStageGL, null when memory runs out.
CStage *CreateCStage();
