// The OpenGL ES 1 back end of the stage: device set-up, the 2D drawing state and its fill, clear
// and line primitives, the view set-up of the 3D pass, render-to-texture targets and the sector
// sort buffer. Every call runs on the thread that drives the stage, with the host's GL context
// current; the stage never makes, binds or swaps a context or surface itself.
//
// 2D drawing maps a point (x, y) in screen pixels to x' = 2x / W - 1, y' = 1 - 2y / H (W, H the
// stage's screen size) under identity projection and model-view matrices, and draws every quad
// as one triangle strip of its corners top-left, top-right, bottom-right, bottom-left
// (DrawQuad).
#pragma once

#include <cstdint>

#include "content/base/pz_geom.h"
#include "content/base/pz_port.h"
#include "content/base/pze_instance.h"
#include "content/base/stage_records.h"
#include "content/gl/gl_texels.h"
#include "content/stage/pz_stage.h"

// Draws the current vertex and texture-coordinate arrays' four points as one triangle strip.
void DrawQuad();

class CStageGL : public CStage {
  public:
    CStageGL() = default;
    ~CStageGL() override;
    CStageGL(const CStageGL &) = delete;
    CStageGL &operator=(const CStageGL &) = delete;

    // Creates the GL bitmap object of a bitmap cast and stores it in the record.
    void CreateBMPSub(BMPDATA *record) override;
    // Draws the 2D lines of one layer; nothing at all while no line is active.
    void DrawLine2D(int layer) override;
    // 1 when the slot got a texture and is linked to its cast, 0 when GL refused it.
    int CreateRenderedTexture(RENDEREDTEXTBL *entry) override;
    void ReleaseRenderdTexture(RENDEREDTEXTBL *entry) override;
    void CopyRenderedTexSurface(RENDEREDTEXTBL *entry) override;
    // Texel formats from option 4097, option 4098, the light and point-size limits; always 0.
    int EXCreateStage() override;
    void EXChangeRenderState(RENDERSTATE *state) override;
    void RenderBitmapInit() override;
    void EXReleaseStageView() override {}
    void EXFlipStageView(int) override {}
    void EXPaintStageView(void *, int) override;
    void EXClearViewport() override;
    // Fills a screen rectangle with 0xAARRGGBB; a null or full-screen rectangle clears.
    void FillBuffer(unsigned int colour, RECT *rect) override;
    void RenderBegin() override {}
    void RenderFinish() override;
    // Grows the sort table to the stage's total sectors; on allocation failure the old table
    // and capacity stay.
    void ModifyDrawBuf() override;
    void RenderViewInit(STAGEVIEWPORT *viewport) override;
    // Draws the sorted render entries of one view: opaque ones nearest first, then translucent
    // ones farthest first. 0 when a GL error stopped the view.
    int Render3DMain(int firstFreeLight) override;
    void SetAmbientLight() override;
    void DrawSector(CModelFrame *frame, CSector *sector, CTexture *tex0, CTexture *tex1,
                    bool backPass) override;
    void DoMotionBlur(CModelFrame *frame, CSector *sector) override;
    void DrawBillboard(CBillBoardFrame *frame, CBitmapCast *texture, BMPTEXPARAM *data) override;
    // Whether GL_OES_matrix_palette is offered (read by EXCreateStage); without it sectors are
    // skinned on the CPU.
    bool paletteExtension = false;

    // Draws a sector with the text texture of its texture for layer `slot` (0 or 1): the given
    // texture, else the stage texture of the material's first texture cast when the layer's
    // texture mode is 1 or 2. Nothing with texturing off, another slot, no sector, or no text
    // texture name.
    void RenderTextTexture(int slot, CSector *sector, CTexture *texture);

    // Text metrics from Java at the text's font size in pixels (wide text: flags bit 31).
    int GetFontWidth(unsigned int flags, TEXTDATA *text, char *string) override;
    int GetFontHeight(unsigned int flags, TEXTDATA *text) override;

    // The texel formats CreateBitmapBuf reads.
    TexelFormats texelFormats() const { return {colourFormat, alphaFormat, colourType, alphaType}; }
    // The bitmap or texture object a render target draws into, null when there is none.
    CBitmapCast *renderTargetCast(const RENDEREDTEXTBL &entry) const;

    // The back end's own fields.
    int32_t maxTextureSize = 0;  // GL_MAX_TEXTURE_SIZE, read by EXCreateStage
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

// The clip coordinates of the point in row 3 of `a` under projection `p` with its z negated.
void MatrixSubMult(const MATRIX &a, const MATRIX &p, float *out);

// Font size in pixels for Java: points x 96 / 72, in integer arithmetic.
int GetAndroidFontSize(int points);

// A new CStageGL, null when memory runs out.
CStage *CreateCStage();
