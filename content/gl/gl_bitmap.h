// The GL picture objects: texture casts uploaded for 3D surfaces (CTextureGL), bitmap casts
// uploaded padded to powers of two and drawn in 2D (CTRBitmapGL), and textures that take their
// alpha from a second texture cast.
//
// Each object is prepared on first use (GetTextureID): the delayed pixels are loaded through the
// stage's callback when the record has none, the picture is converted (CreateBitmapBuf) and
// uploaded, and the texel buffer is dropped. Preparation state: 0 not prepared, 1 prepared (even
// when there was nothing to upload, so a bad picture is converted once), -1 loading failed
// (final). UnloadDelaydPix deletes the texture and returns the object to 0, so the next use
// uploads again. Texture parameters are set by each drawing path, not at upload.
#pragma once

#include <cstdint>

#include "content/gl/gl_stage.h"
#include "content/gl/gl_texels.h"
#include "content/stage/pz_cast.h"

class CTRBitmapGL : public CBitmapCast {
  public:
    CTRBitmapGL(CStageGL *stage, BMPDATA *record);
    ~CTRBitmapGL() override;

    // Draws the bitmap unscaled with its top-left corner at screen position (x, y), opaque.
    void BltBitmap(int x, int y, RECT *clip) override;
    bool GetPickedBitmap(int x, int y, RENDERSCORE *record) override;
    // Draws the bitmap onto the quad `points` (top-left, top-right, bottom-right, bottom-left)
    // with the render flags' alpha, blend and filter bits and optional per-corner colours.
    void RenderTRBitmap(POINT *points, uint32_t flags, uint32_t *colours, RECT *clip) override;
    int Prepare(bool load) override;
    void UnloadDelaydPix() override;
    // Java renders the text's lines into the bitmap's texture from the origin.
    int RenderTextBitmap(CStage *stage, TEXTDATA *text, RECT *origin, uint32_t) override;

    // The render target's texture when one is linked, else the prepared picture's (0: none).
    uint32_t GetTextureID();
    // Drops the texture's name without deleting it: Java owns it, or its context is gone.
    void forgetTexture() { texture = 0; }

    CStageGL *stage;
    uint32_t texture = 0;
    RENDEREDTEXTBL *renderTarget = nullptr;
    GLPicture picture;
};

// A bitmap that keeps its padded texels in memory and draws them through a temporary texture;
// the stage's factories make CTRBitmapGL instead.
class CBitmapCastGL : public CBitmapCast {
  public:
    CBitmapCastGL(CStageGL *stage, BMPDATA *record);
    ~CBitmapCastGL() override;

    // Opaque blit at (x, y); nothing for padded sides above 1024.
    void BltBitmap(int x, int y, RECT *clip) override;
    int Prepare(bool load) override;
    void UnloadDelaydPix() override;

    CStageGL *stage;
    int32_t reserved = -1;
    GLPicture picture;
};

class CTextureGL : public CTexture {
  public:
    CTextureGL() = default;
    ~CTextureGL() override;

    int Prepare(bool load) override;
    void UnloadDelaydPix() override;
    // Finds the record in the stage's texture table, keeps stage and record, sizes the picture.
    int CreateNormalTexture(CStage *stage, BMPDATA *record, bool) override;
    // Java renders the text's lines into the object's text texture (a name kept from before is
    // deleted and a fresh one made); without lines the name is dropped and Java told so.
    int RenderTextTexture(CStage *stage, TEXTDATA *text, RECT *origin, uint32_t) override;
    // Once per mask cast: a texture of this picture's colours with the red (alpha) of texture
    // cast `mask`, kept at alphaTextures[mask]. Nothing for a mask outside the array made at the
    // first call, a mask of another size, or pixels that cannot be had.
    int CreateAlphaTexture(int, int mask) override;
    // Movies play their sound only on this platform: a movie texture stays empty.
    void CreateMovieTexture(CStage *, CMovie *) override {}

    uint32_t GetTextureID();
    // Drops the names of the picture's texture and of the text texture without deleting them
    // (Java owns them, or their context is gone) and frees the texels kept for them.
    void forgetTextures();
    // Drops the names of the combined alpha textures without deleting them: their context is
    // gone, and a later CreateAlphaTexture makes them again.
    void forgetAlphaTextures();

    CStageGL *stage = nullptr;
    uint32_t texture = 0;
    uint32_t textTexture = 0;
    uint32_t *alphaTextures = nullptr;  // owned, alphaTextureCount entries
    RENDEREDTEXTBL *renderTarget = nullptr;
    int32_t alphaTextureCount = 0;
    int32_t ownCastIndex = -1;
    GLPicture picture;
};

// A new CTextureGL, null when memory runs out.
CTexture *CreateCTexture();

// Whether the GL extension string lists `name` (an exact, space-separated entry).
bool HasGLExtension(const char *name);
// glGenerateMipmapOES where the framebuffer-object extension offers it, else null.
void (*MipmapGenerator())(unsigned target);
// Level-0 upload of `texels` into the bound texture, with mipmaps when `mipmaps` is set:
// glGenerateMipmapOES after the upload where the framebuffer-object extension offers it, else
// GL_GENERATE_MIPMAP set before it.
void UploadTexture(int32_t internalFormat, int width, int height, int32_t type, const void *texels,
                   bool mipmaps);
