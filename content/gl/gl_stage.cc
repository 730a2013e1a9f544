// The GL stage's device set-up, 2D state and primitives, view set-up, render targets and sort
// buffer.
#include "content/gl/gl_stage.h"

#include <GLES/gl.h>

#include <new>

#include "content/base/pz_andr_func.h"
#include "content/gl/gl_bitmap.h"
#include "content/gl/gl_model.h"
#include "content/gl/gl_neighbours.h"
#include "content/stage/pz_render_target.h"

namespace {

// Prepares GL for a stage and draws its simplest shapes. EXCreateStage reads the device limits
// that lighting and skinning later obey. RenderBitmapInit sets up flat drawing, where toDevice
// turns pixels into device coordinates, and RenderViewInit switches to a 3D view and fills glView
// for the sector code. A render target is created and linked to its picture object, filled by
// copying from the surface, then unlinked and deleted on release. ModifyDrawBuf sizes the table
// that Render3DMain walks.
constexpr GLubyte kQuadStrip[4] = {0, 1, 3, 2};

// Instance option 4097's value that selects 16-bit texels.
constexpr int32_t kTexture16Bits = 16;

float channel(uint32_t colour, int shift) {
    // The shift binds tighter than the mask, so the byte is moved down first: 0xFF804020 with
    // shift 16 gives 128 / 255, about 0.5.
    return static_cast<float>(colour >> shift & 0xFF) / 255.0f;
}

}  // namespace

// Points to pixels at 96 pixels and 72 points per inch, rounded down: 12 gives 16 and 10 gives 13.
// The 64-bit product can't overflow.
int GetAndroidFontSize(int points) { return static_cast<int>(int64_t{points} * 96 / 72); }

int CStageGL::GetFontWidth(unsigned int flags, TEXTDATA *text, char *string) {
    if (!instance || !instance->callbacks || !text) return 0;
    // The top bit of flags is handed over as a yes or no; the size goes in pixels, not points.
    return instance->callbacks->TextGetFontWidth(GetAndroidFontSize(text->fontSize),
                                                 (flags & 0x80000000u) != 0, string);
}

int CStageGL::GetFontHeight(unsigned int, TEXTDATA *text) {
    if (!instance || !instance->callbacks || !text) return 0;
    return instance->callbacks->TextGetFontHeight(GetAndroidFontSize(text->fontSize));
}

// Takes four corners listed around the edge and reorders them for a strip: 0, 1, 3, 2 yields
// triangles 0-1-3 and 1-3-2. The caller must have set the vertex pointer.
void DrawQuad() { glDrawElements(GL_TRIANGLE_STRIP, 4, GL_UNSIGNED_BYTE, kQuadStrip); }

CStage *CreateCStage() { return new (std::nothrow) CStageGL(); }

CStageGL::~CStageGL() {
    if (textTexture != 0) glDeleteTextures(1, &textTexture);
    // Frees the array of pointers, not the entries they point to.
    delete[] sortBuffer.table;
}

void CStageGL::toDevice(float x, float y, float *out) const {
    // An unset screen size counts as 1 to avoid dividing by zero. On a 640 by 480 screen, (0, 0)
    // maps to (-1, 1) and (320, 240) to (0, 0); y flips because GL counts upward.
    const float w = screenWidth > 0 ? static_cast<float>(screenWidth) : 1.0f;
    const float h = screenHeight > 0 ? static_cast<float>(screenHeight) : 1.0f;
    out[0] = 2.0f * x / w - 1.0f;
    out[1] = 1.0f - 2.0f * y / h;
}

void CStageGL::CreateBMPSub(BMPDATA *record) {
    if (!record) return;
    CTRBitmapGL *bitmap = new (std::nothrow) CTRBitmapGL(this, record);
    // A failed allocation stores null, which renderTargetCast then passes on as no object.
    record->stageObject = bitmap;
}

int CStageGL::EXCreateStage() {
    colourFormat = alphaFormat = GL_RGBA;
    colourType = alphaType = GL_UNSIGNED_BYTE;
    if (instance && instance->textureDepth == kTexture16Bits) {
        // In 16-bit mode plain colour gets one alpha bit, while pictures with alpha give up colour
        // bits for four.
        colourType = GL_UNSIGNED_SHORT_5_5_5_1;
        alphaType = GL_UNSIGNED_SHORT_4_4_4_4;
    }
    transparentBg = instance ? instance->transparentBg : 0;
    // Reset first, so the scale stays 1 when no scaling hook is installed.
    scaleX = scaleY = 1.0f;
    if (SetStageScaling && instance) SetStageScaling(instance);
    GLint lights = 0;
    glGetIntegerv(GL_MAX_LIGHTS, &lights);
    // Bounds both the lights SetLightParam may claim and those Render3DMain switches off.
    maxLights = lights;
    // A negative limit means no matrix palette, and DrawSector then blends bones on the CPU.
    paletteExtension = PaletteLimit() >= 0;
    GLint textureSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &textureSize);
    maxTextureSize = textureSize;
    GLfloat point[2] = {};
    glGetFloatv(GL_POINT_SIZE_MIN, &point[0]);
    glGetFloatv(GL_POINT_SIZE_MAX, &point[1]);
    if (AndroidLogWrite)
        AndroidLogWrite(kGlLogInfo, "Valid GL point size: %5.3f - %5.3f", point[0], point[1]);
    return 0;
}

void CStageGL::EXChangeRenderState(RENDERSTATE *state) {
    if (state) renderState = *state;
}

void CStageGL::RenderBitmapInit() {
    // Culling stays on with clockwise fronts, so 2D quads must list their corners clockwise on
    // screen, as FillBuffer does.
    glEnable(GL_CULL_FACE);
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    // With all matrices at identity, the output of toDevice reaches the screen unchanged.
    glLoadIdentity();
    glFrontFace(GL_CW);
    glShadeModel(GL_FLAT);
    glDisable(GL_FOG);
    // Without a depth test, later 2D drawing simply covers earlier drawing.
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_LIGHTING);
    glDisable(GL_NORMALIZE);
    glDisable(GL_ALPHA_TEST);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    glViewport(0, 0, static_cast<GLsizei>(static_cast<float>(screenWidth) * scaleX),
               static_cast<GLsizei>(static_cast<float>(screenHeight) * scaleY));
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
}

void CStageGL::FillBuffer(unsigned int colour, RECT *rect) {
    const float r = channel(colour, 16), g = channel(colour, 8), b = channel(colour, 0);
    const float a = transparentBg ? 0.0f : channel(colour, 24);
    // A missing or full-screen rectangle becomes a plain clear, which needs no vertex state.
    if (!rect || (rect->left == 0 && rect->top == 0 && rect->right == screenWidth &&
                  rect->bottom == screenHeight)) {
        glClearColor(r, g, b, a);
        glClear(GL_COLOR_BUFFER_BIT);
        return;
    }
    glColor4f(r, g, b, a);
    glDisable(GL_TEXTURE_2D);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    // With blending off the fill replaces what is there, alpha included.
    glDisable(GL_BLEND);
    float corners[8];
    toDevice(static_cast<float>(rect->left), static_cast<float>(rect->top), &corners[0]);
    toDevice(static_cast<float>(rect->right), static_cast<float>(rect->top), &corners[2]);
    toDevice(static_cast<float>(rect->right), static_cast<float>(rect->bottom), &corners[4]);
    toDevice(static_cast<float>(rect->left), static_cast<float>(rect->bottom), &corners[6]);
    glVertexPointer(2, GL_FLOAT, 0, corners);
    DrawQuad();
    // Put back as RenderBitmapInit left it. GL_TEXTURE_2D itself stays off.
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
}

void CStageGL::EXClearViewport() {
    glClearColor(0, 0, 0, transparentBg ? 0.0f : 1.0f);
    glClearDepthf(1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    EXFlipStageView(1);
}

void CStageGL::EXPaintStageView(void *, int) { EXFlipStageView(0); }

void CStageGL::RenderFinish() { glFlush(); }

void CStageGL::RenderTextTexture(int slot, CSector *sector, CTexture *texture) {
    if (renderState.word[kRsTextures] == 0 || (slot != 0 && slot != 1) || !sector) return;
    // Without an explicit texture the material's first slot supplies it, but just for texture
    // modes 1 and 2.
    if (!texture) {
        const CMaterial *material = sector->material;
        if (!material) return;
        const int mode = slot == 0 ? material->textureMode : material->secondTextureMode;
        const TEXSLOT *first = material->record ? material->record->slots[0] : nullptr;
        if ((mode != 1 && mode != 2) || !first) return;
        texture = GetCTexture(first->texture);
        if (!texture) return;
    }
    const uint32_t name = static_cast<CTextureGL *>(texture)->textTexture;
    // Name 0 means the texture carries no text, so nothing is drawn over the sector.
    if (name == 0) return;
    glBindTexture(GL_TEXTURE_2D, name);
    const int m = renderState.word[kRsTextureFilter];
    const bool mipmaps = renderState.word[kRsMipmaps] != 0;
    GLint minify = GL_LINEAR, magnify = GL_LINEAR;
    // Below 1 both filters pick the nearest texel. Mipmaps are used just for settings 1 and 2; any
    // other value stays linear.
    if (m < 1) {
        minify = magnify = GL_NEAREST;
    } else if (mipmaps && (m == 1 || m == 2)) {
        minify = m == 1 ? GL_NEAREST_MIPMAP_LINEAR : GL_LINEAR_MIPMAP_LINEAR;
    }
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, minify);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, magnify);
    // The source colour is added without being multiplied by its alpha, which suits texels that
    // already contain it.
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_BLEND);
    glEnable(GL_ALPHA_TEST);
    // Built before the draw, because GL treats a texture with a mipmap filter and missing levels
    // as if texturing were off.
    if (mipmaps)
        if (const auto generate = MipmapGenerator()) generate(GL_TEXTURE_2D);
    // Reuses the vertex and coordinate pointers of the caller, so they must still match this
    // sector.
    DrawElements(static_cast<CSectorGL *>(sector));
}

void CStageGL::DrawLine2D(int layer) {
    // Returns before touching GL state. Otherwise culling, texturing and the coordinate array are
    // off when the method ends.
    if (activeLineCount == 0) return;
    glDisable(GL_CULL_FACE);
    glDisable(GL_TEXTURE_2D);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // Scans the full capacity, since used slots need not be next to each other.
    for (int i = 0; lines && i < lineCapacity; ++i) {
        const LINE2D &line = lines[i];
        if (!line.inUse || line.layer != layer) continue;
        glColor4f(channel(line.color, 16), channel(line.color, 8), channel(line.color, 0),
                  channel(line.color, 24));
        float ends[4];
        toDevice(static_cast<float>(line.x1), static_cast<float>(line.y1), &ends[0]);
        toDevice(static_cast<float>(line.x2), static_cast<float>(line.y2), &ends[2]);
        glVertexPointer(2, GL_FLOAT, 0, ends);
        glDrawArrays(GL_LINES, 0, 2);
    }
}

void CStageGL::RenderViewInit(STAGEVIEWPORT *viewport) {
    SetViewWorld(viewport);
    // A render target is drawn at unscaled size, because CopyRenderedTexSurface reads unscaled
    // pixels back.
    const float sx = renderingToTexture ? 1.0f : scaleX;
    const float sy = renderingToTexture ? 1.0f : scaleY;
    const RECT &r = viewport->screenRect;
    // GL measures the viewport from the bottom edge: on a screen 480 high, a rectangle ending at
    // 100 starts at 380.
    glViewport(static_cast<GLint>(static_cast<float>(r.left) * sx),
               static_cast<GLint>(static_cast<float>(screenHeight - r.bottom) * sy),
               static_cast<GLsizei>(static_cast<float>(r.right - r.left) * sx),
               static_cast<GLsizei>(static_cast<float>(r.bottom - r.top) * sy));
    MATRIX p = view.projection;
    // Together with the negated column of glView below, this gives GL an eye space looking along
    // -z. The two changes cancel in the projected result: with entry (2, 3) = 1, depth 10 becomes
    // -10 in the eye and w is 10 again.
    p.at(2, 2) = -p.at(2, 2);
    p.at(2, 3) = -p.at(2, 3);
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixf(p.m);
    glView = view.view;
    for (int row = 0; row < 4; ++row) glView.at(row, 2) = -glView.at(row, 2);
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(glView.m);
    if (fogOn) {
        glEnable(GL_FOG);
        const GLfloat colour[4] = {static_cast<float>(fogColor[0]) / 255.0f,
                                   static_cast<float>(fogColor[1]) / 255.0f,
                                   static_cast<float>(fogColor[2]) / 255.0f, 1.0f};
        glFogfv(GL_FOG_COLOR, colour);
        glFogf(GL_FOG_START, fogStart);
        glFogf(GL_FOG_END, fogEnd);
        glFogx(GL_FOG_MODE, GL_LINEAR);
    } else {
        glDisable(GL_FOG);
    }
    // Must come before the clear, which skips the depth buffer while writes are off, as
    // DrawBillboard or DoMotionBlur can leave them.
    glDepthMask(GL_TRUE);
    // A negative value keeps the depth of what was drawn before.
    if (viewport->clearDepth >= 0) {
        glClearDepthf(viewport->clearDepth);
        glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    }
    glEnable(GL_DEPTH_TEST);
    if (renderState.word[kRsLighting]) {
        glEnable(GL_LIGHTING);
        // Scaling in the model-view matrix changes the length of normals, and without this the
        // lighting would change with it.
        glEnable(GL_NORMALIZE);
    } else {
        glDisable(GL_LIGHTING);
        glDisable(GL_NORMALIZE);
    }
    // Equal depth must pass, or the second layer and the text drawn over the same geometry would
    // vanish.
    glDepthFunc(GL_LEQUAL);
    glEnableClientState(GL_VERTEX_ARRAY);
}

CBitmapCast *CStageGL::renderTargetCast(const RENDEREDTEXTBL &entry) const {
    const int32_t count = entry.isBitmap ? casts.bitmapCount : casts.textureCount;
    BMPDATA **table = entry.isBitmap ? casts.bitmaps : casts.textures;
    // A bad index or an empty table slot gives null, which linkTarget accepts and ignores.
    if (!table || entry.castIndex < 0 || entry.castIndex >= count || !table[entry.castIndex])
        return nullptr;
    return static_cast<CBitmapCast *>(table[entry.castIndex]->stageObject);
}

namespace {

// Links (or, with null, unlinks) a render target to the GL object that draws it.
void linkTarget(CBitmapCast *cast, bool isBitmap, RENDEREDTEXTBL *entry) {
    if (!cast) return;
    // static_cast checks nothing, so isBitmap has to match the real class of the object.
    if (isBitmap)
        static_cast<CTRBitmapGL *>(cast)->renderTarget = entry;
    else
        static_cast<CTextureGL *>(cast)->renderTarget = entry;
}

int32_t nextPowerOfTwo(int32_t n) { return PaddedSize(n); }

// A target cleared with alpha 0 keeps the surface's alpha, so that what the target's picture
// leaves empty shows through where it is drawn; every other target is copied without alpha.
GLenum targetFormat(const RENDEREDTEXTBL &entry) {
    return (entry.flags & kRtTransparent) ? GL_RGBA : GL_RGB;
}

}  // namespace

int CStageGL::CreateRenderedTexture(RENDEREDTEXTBL *entry) {
    int32_t w = entry->width, h = entry->height;
    while (stageWidth > 0 && w > stageWidth) w >>= 1;
    while (stageHeight > 0 && h > stageHeight) h >>= 1;
    // The reduced size is written back, and the surface copy uses it. Each side is halved until it
    // fits the stage: 1000 on a stage 640 wide becomes 500.
    entry->width = entry->textureWidth = w;
    entry->height = entry->textureHeight = h;
    CBitmapCast *cast = renderTargetCast(*entry);
    if (cast) cast->Prepare(true);
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    const GLenum format = targetFormat(*entry);
    glTexImage2D(GL_TEXTURE_2D, 0, format, w, h, 0, format, GL_UNSIGNED_BYTE, nullptr);
    // GL reports this for sizes it can't take, so the storage is tried again with padded sides.
    // Width and height keep the picture's size; just the texture sizes grow.
    if (glGetError() == GL_INVALID_VALUE) {
        entry->textureWidth = nextPowerOfTwo(w);
        entry->textureHeight = nextPowerOfTwo(h);
        glTexImage2D(GL_TEXTURE_2D, 0, format, entry->textureWidth, entry->textureHeight, 0, format,
                     GL_UNSIGNED_BYTE, nullptr);
        if (glGetError() != GL_NO_ERROR) {
            glDeleteTextures(1, &name);
            // On failure the entry gets no texture name and no object is linked to it.
            return 0;
        }
    }
    entry->textureName = name;
    linkTarget(cast, entry->isBitmap, entry);
    return 1;
}

void CStageGL::CopyRenderedTexSurface(RENDEREDTEXTBL *entry) {
    glBindTexture(GL_TEXTURE_2D, entry->textureName);
    // The copy starts at the lower left corner, so this offset selects the top of the screen: 480
    // high with a target of 256 starts at row 224.
    glCopyTexImage2D(GL_TEXTURE_2D, 0, targetFormat(*entry), 0, screenHeight - entry->height,
                     entry->width, entry->height, 0);
}

void CStageGL::ReleaseRenderdTexture(RENDEREDTEXTBL *entry) {
    // Unlinked first, so the picture object no longer refers to the target when its texture goes.
    linkTarget(renderTargetCast(*entry), entry->isBitmap, nullptr);
    if (entry->textureName != 0) glDeleteTextures(1, &entry->textureName);
    // With the name at 0, a second release deletes nothing.
    entry->textureName = 0;
}

void CStageGL::ModifyDrawBuf() {
    // The table grows but does not shrink.
    if (sortBuffer.capacity >= totalSectors) return;
    FSECTORTBL **table = new (std::nothrow) FSECTORTBL *[totalSectors];
    // On failure the old table and its capacity stay valid together.
    if (!table) return;
    delete[] sortBuffer.table;
    // Old entries are not carried over, so this has to run before the table is filled.
    sortBuffer.table = table;
    sortBuffer.capacity = totalSectors;
}
