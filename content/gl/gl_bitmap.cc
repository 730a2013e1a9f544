// Preparation, upload, 2D drawing and destruction of the GL picture objects, and the combined
// alpha textures of materials.
#include "content/gl/gl_bitmap.h"

#include <EGL/egl.h>
#include <GLES/gl.h>
#include <GLES/glext.h>

#include <cstring>
#include <memory>
#include <new>

#include "content/base/pz_andr_func.h"

namespace {

// Turns cast pixels into GL textures and draws them as 2D quads. The Prepare methods share
// preparePicture, which loads and converts the pixels and then runs the class's own upload step;
// picture.state keeps that from being repeated until an unload. Drawing methods prepare on demand,
// bind the texture, set its parameters and draw, then undo the scissor, winding and colour-array
// state they switched on. Sizes, scales, the cast table and the pixel loader come from the shared
// stage, and a GL context must be current wherever textures are made, drawn or deleted.
bool is16BitType(int32_t type) {
    return type == GL_UNSIGNED_SHORT_5_5_5_1 || type == GL_UNSIGNED_SHORT_4_4_4_4 ||
           type == GL_UNSIGNED_SHORT_5_6_5;
}

// No record has a separate palette owner here, so the conversion is always given null for it.
BITMAPINFOHEADER *paletteOwnerOf(const BMPDATA *) { return nullptr; }

bool convert(CBitmapCast *cast, GLPicture *picture, CStageGL *stage) {
    return CreateBitmapBuf(cast, picture, stage->texelFormats(), paletteOwnerOf(cast->castRecord),
                           stage->maxTextureSize);
}

// Asks the player for the record's delayed pixels; false when there is no loader or it fails.
bool loadPixels(CStageGL *stage, BMPDATA *record) {
    if (record->pixels) return true;
    // A callback that reports success but leaves the record without pixels still counts as a
    // failure.
    return stage->loadDelayedPixels &&
           stage->loadDelayedPixels(record, stage->callbackContext) == 0 && record->pixels;
}

// The common preparation steps around an object's own upload, which answers whether the object
// keeps its texel buffer; 1 once uploaded.
template <typename Upload>
int preparePicture(CBitmapCast *cast, GLPicture *picture, CStageGL *stage, bool load,
                   Upload upload) {
    if (picture->state == 1) return 1;
    if (picture->state == -1 || !stage || !cast->castRecord) return 0;
    BMPDATA *record = cast->castRecord;
    if (!record->pixels) {
        if (!load) {
            // Converting without pixels serves to size the picture. The state stays 0, so a later
            // Prepare(true) still loads and uploads.
            convert(cast, picture, stage);
            return 0;
        }
        if (!loadPixels(stage, record)) {
            picture->state = -1;
            return 0;
        }
    }
    // Set before the conversion, so a failed one answers 0 now but 1 on later calls. Callers
    // therefore also have to check the texture name or the texel buffer, not just the result.
    picture->state = 1;
    if (!convert(cast, picture, stage)) return 0;
    if (!upload()) cast->DeletePixBuffer();  // an object that keeps its texels says so
    return 1;
}

// The texels copied into the top-left corner of a zeroed image of power-of-two sides (the padded
// sizes are stored); null when memory runs out.
uint8_t *paddedImage(CBitmapCast *cast, GLPicture *picture) {
    picture->paddedWidth = PaddedSize(cast->width);
    picture->paddedHeight = PaddedSize(cast->height);
    const int64_t texel = is16BitType(picture->texelType) ? 2 : 4;
    const int64_t paddedRow = picture->paddedWidth * texel;
    // The trailing parentheses zero the buffer, so the area right of and below the picture holds
    // no stray memory. The sizes are 64-bit to keep the products from overflowing.
    uint8_t *padded = new (std::nothrow) uint8_t[paddedRow * picture->paddedHeight]();
    if (!padded) return nullptr;
    const int64_t row = int64_t{cast->width} * texel;
    // Rows are copied one by one because the strides differ. If a 100-wide picture of 4-byte
    // texels is padded to 128, 400 bytes are copied and the next row starts at byte 512.
    for (int y = 0; y < cast->height; ++y)
        std::memcpy(padded + y * paddedRow, cast->pixBuffer + y * row, row);
    return padded;
}

// GL counts scissor rows from the bottom, so the clip's lower edge becomes the origin: with a
// screen height of 480, a bottom of 100 and a scale of 2, y is (480 - 100) * 2 = 760. The test
// stays enabled; the caller has to switch it off.
void setScissor(const CStageGL *stage, const RECT &clip, float sx, float sy) {
    glEnable(GL_SCISSOR_TEST);
    glScissor(static_cast<GLint>(static_cast<float>(clip.left) * sx),
              static_cast<GLint>(static_cast<float>(stage->screenHeight - clip.bottom) * sy),
              static_cast<GLsizei>(static_cast<float>(clip.right - clip.left) * sx),
              static_cast<GLsizei>(static_cast<float>(clip.bottom - clip.top) * sy));
}

// Maps screen pixels to GL's -1 to 1 range with y pointing up. On a 640 by 480 screen, (0, 0)
// becomes (-1, 1) and (320, 240) becomes (0, 0). A screen side that is not positive counts as 1 to
// avoid dividing by zero.
void toDevice(const CStageGL *stage, float x, float y, float *out) {
    const float w = stage->screenWidth > 0 ? static_cast<float>(stage->screenWidth) : 1.0f;
    const float h = stage->screenHeight > 0 ? static_cast<float>(stage->screenHeight) : 1.0f;
    out[0] = 2.0f * x / w - 1.0f;
    out[1] = 1.0f - 2.0f * y / h;
}

// Works on the bound texture, so bind first. GL's default minifying filter needs mipmaps, and a
// texture without them would be incomplete and not be sampled; clamping keeps the edges from
// blending with the opposite side.
void setFilters(GLint filter) {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// Draws the cast's picture unscaled with its top-left corner at screen position (x, y) from the
// bound texture, whose used part is width / padded width by height / padded height.
void drawUnscaled(const CStageGL *stage, const CBitmapCast &cast, const GLPicture &picture, int x,
                  int y) {
    const float u = static_cast<float>(cast.width) / static_cast<float>(picture.paddedWidth);
    const float v = static_cast<float>(cast.height) / static_cast<float>(picture.paddedHeight);
    const float fx = static_cast<float>(x), fy = static_cast<float>(y);
    const float fw = static_cast<float>(cast.width), fh = static_cast<float>(cast.height);
    float corners[8];
    toDevice(stage, fx, fy, &corners[0]);
    toDevice(stage, fx + fw, fy, &corners[2]);
    toDevice(stage, fx + fw, fy + fh, &corners[4]);
    toDevice(stage, fx, fy + fh, &corners[6]);
    const float coords[8] = {0, 0, u, 0, u, v, 0, v};
    // GL keeps only the addresses of these local arrays, so the quad has to be drawn before the
    // function returns. Both arrays list the corners in the same order, starting at the top left.
    glVertexPointer(2, GL_FLOAT, 0, corners);
    glTexCoordPointer(2, GL_FLOAT, 0, coords);
    glEnable(GL_TEXTURE_2D);
    glColor4f(1, 1, 1, 1);
    DrawQuad();
}

// Back to "not prepared" with the texture deleted, so that the next use uploads again.
void unloadPicture(GLPicture *picture, uint32_t *texture) {
    // A failed object (-1) passes this test too and returns to 0, so unloading allows another
    // attempt at loading.
    if (picture->state == 0) return;
    if (*texture != 0) glDeleteTextures(1, texture);
    *texture = 0;
    picture->state = 0;
}

// The render target's texture when one is linked, else the prepared picture's.
template <typename Picture>
uint32_t textureOf(Picture *object) {
    // A linked render target takes precedence, and the object's own pixels are then not even
    // loaded.
    if (object->renderTarget) return object->renderTarget->textureName;
    object->Prepare(true);
    return object->texture;
}

}  // namespace

bool HasGLExtension(const char *name) {
    const char *list = reinterpret_cast<const char *>(glGetString(GL_EXTENSIONS));
    // glGetString gives null when no context is current, which reads as not supported.
    if (!list || !name || !*name) return false;
    const size_t n = std::strlen(name);
    for (const char *p = list; (p = std::strstr(p, name)) != nullptr; p += n) {
        // A plain substring search would also find a name inside a longer one, such as
        // GL_OES_texture in GL_OES_texture_npot. The start of the list is tested first so that
        // p[-1] is never read before it.
        const bool starts = p == list || p[-1] == ' ';
        const bool ends = p[n] == ' ' || p[n] == '\0';
        if (starts && ends) return true;
    }
    return false;
}

void (*MipmapGenerator())(unsigned target) {
    // The extension is checked first because eglGetProcAddress may return a non-null address for a
    // function the context does not support.
    if (!HasGLExtension("GL_OES_framebuffer_object")) return nullptr;
    return reinterpret_cast<PFNGLGENERATEMIPMAPOESPROC>(eglGetProcAddress("glGenerateMipmapOES"));
}

void UploadTexture(int32_t internalFormat, int width, int height, int32_t type, const void *texels,
                   bool mipmaps) {
    const PFNGLGENERATEMIPMAPOESPROC generate = mipmaps ? MipmapGenerator() : nullptr;
    if (mipmaps && !generate) glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, GL_TRUE);
    // Rows are tightly packed. Three 16-bit texels take 6 bytes, but the default alignment of 4
    // would make GL step 8 and skew the picture.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, width, height, 0, GL_RGBA,
                 static_cast<GLenum>(type), texels);
    if (generate) generate(GL_TEXTURE_2D);
}

// ---- CTRBitmapGL ----

CTRBitmapGL::CTRBitmapGL(CStageGL *stageIn, BMPDATA *record) : stage(stageIn) {
    textured = 1;
    castRecord = record;
    // Without delayed pixels this already uploads, so constructing the object can need a current
    // context. The virtual call resolves to this class's own Prepare.
    Prepare(false);
}

CTRBitmapGL::~CTRBitmapGL() {
    // A name whose context is gone must be dropped with forgetTexture beforehand, or this could
    // delete an unrelated texture of the new context.
    if (texture != 0) glDeleteTextures(1, &texture);
    DeletePixBuffer();
}

int CTRBitmapGL::Prepare(bool load) {
    return preparePicture(this, &picture, stage, load, [this] {
        std::unique_ptr<uint8_t[]> padded(paddedImage(this, &picture));
        // The state is already 1 here, so the object counts as prepared with texture 0 and the
        // drawing methods return early.
        if (!padded) return false;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        UploadTexture(picture.internalFormat, picture.paddedWidth, picture.paddedHeight,
                      picture.texelType, padded.get(), false);
        // GL has copied the texels by now, so the padded image is freed on return and
        // preparePicture drops the unpadded buffer.
        return false;
    });
}

void CTRBitmapGL::UnloadDelaydPix() { unloadPicture(&picture, &texture); }

uint32_t CTRBitmapGL::GetTextureID() { return textureOf(this); }

bool CTRBitmapGL::GetPickedBitmap(int x, int y, RENDERSCORE *record) {
    POINT quad[4];
    // The record stores the corners as x, y pairs. Only the outline is tested, so a transparent
    // texel inside the quad still counts as a hit.
    for (int i = 0; i < 4; ++i) quad[i] = {record->quad[2 * i], record->quad[2 * i + 1]};
    return Geo_PolygonPixelCheck(quad, x, y) != 0;
}

void CTRBitmapGL::BltBitmap(int x, int y, RECT *clip) {
    const GLuint name = GetTextureID();
    // The padded sizes are divisors in drawUnscaled and are 0 or less only when there is nothing
    // to draw.
    if (name == 0 || picture.paddedWidth <= 0 || picture.paddedHeight <= 0) return;
    glBindTexture(GL_TEXTURE_2D, name);
    glDisable(GL_BLEND);
    if (clip) setScissor(stage, *clip, stage->scaleX, stage->scaleY);
    setFilters(GL_NEAREST);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    drawUnscaled(stage, *this, picture, x, y);
    if (clip) glDisable(GL_SCISSOR_TEST);
}

void CTRBitmapGL::RenderTRBitmap(POINT *p, uint32_t flags, uint32_t *colours, RECT *clip) {
    const GLuint name = GetTextureID();
    // The low byte is the opacity: 0x80 gives 128 / 255, about 0.5, and 0 skips the draw before
    // any GL drawing state is touched.
    const uint32_t alpha = flags & 0xFF;
    if (name == 0 || alpha == 0) return;
    glBindTexture(GL_TEXTURE_2D, name);
    setFilters((flags & 0x4000) ? GL_LINEAR : GL_NEAREST);
    glEnable(GL_BLEND);
    // 0x2000 wins when both blend bits are set; with neither, normal alpha blending applies.
    if (flags & 0x2000)
        glBlendFunc(GL_ONE_MINUS_SRC_ALPHA, GL_ONE_MINUS_SRC_COLOR);
    else if (flags & 0x8000)
        glBlendFunc(GL_SRC_ALPHA, GL_ONE);
    else
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // Twice the signed area of the quad, in 64 bits: content gives the points.
    int64_t winding = 0;
    // Only records with flag bit 0 get the orientation test; for the others winding stays 0 and
    // the front face is left alone. The corners (0,0), (10,0), (10,10), (0,10) give 100 + 100 =
    // 200, twice the area, and the mirrored quad gives -200. A sum of 0 means a collapsed quad,
    // which is not drawn.
    if (castRecord && (castRecord->flags & 1)) {
        winding = int64_t{p[0].x} * (int64_t{p[1].y} - p[3].y) +
                  int64_t{p[1].x} * (int64_t{p[2].y} - p[0].y) +
                  int64_t{p[2].x} * (int64_t{p[3].y} - p[1].y) +
                  int64_t{p[3].x} * (int64_t{p[0].y} - p[2].y);
        if (winding == 0) return;
    }
    float u, v;
    // The used share of the texture must come from whichever texture textureOf chose: a target 300
    // wide in a texture 512 wide gives u = 0.586.
    if (renderTarget && renderTarget->textureWidth > 0 && renderTarget->textureHeight > 0) {
        u = static_cast<float>(renderTarget->width) /
            static_cast<float>(renderTarget->textureWidth);
        v = static_cast<float>(renderTarget->height) /
            static_cast<float>(renderTarget->textureHeight);
    } else if (picture.paddedWidth > 0 && picture.paddedHeight > 0) {
        u = static_cast<float>(width) / static_cast<float>(picture.paddedWidth);
        v = static_cast<float>(height) / static_cast<float>(picture.paddedHeight);
    } else {
        return;
    }
    float corners[8];
    for (int i = 0; i < 4; ++i)
        toDevice(stage, static_cast<float>(p[i].x), static_cast<float>(p[i].y), &corners[2 * i]);
    const float coords[8] = {0, 0, u, 0, u, v, 0, v};
    glVertexPointer(2, GL_FLOAT, 0, corners);
    glTexCoordPointer(2, GL_FLOAT, 0, coords);
    // Per-corner colours replace the opacity from the flags, which then matters only for the zero
    // test above. The array needs one 4-byte colour per corner, in the order of the points.
    if (colours) {
        glShadeModel(GL_SMOOTH);
        glEnableClientState(GL_COLOR_ARRAY);
        glColorPointer(4, GL_UNSIGNED_BYTE, 0, colours);
    } else {
        glColor4f(1, 1, 1, static_cast<float>(alpha) / 255.0f);
    }
    glEnable(GL_TEXTURE_2D);
    if (clip) {
        // With a render target linked the clip is applied in unscaled pixels; otherwise it is
        // scaled from stage to screen.
        const bool target = renderTarget != nullptr;
        setScissor(stage, *clip, target ? 1.0f : stage->scaleX, target ? 1.0f : stage->scaleY);
    }
    // A mirrored quad runs the other way round, so the front-face rule is turned for this one draw
    // to keep face culling from dropping it. GL_CW is put back afterwards for later draws.
    if (winding < 0) glFrontFace(GL_CCW);
    DrawQuad();
    if (winding < 0) glFrontFace(GL_CW);
    if (clip) glDisable(GL_SCISSOR_TEST);
    // Left enabled, the colour array would make the next draw read through this call's pointer.
    if (colours) {
        glShadeModel(GL_FLAT);
        glDisableClientState(GL_COLOR_ARRAY);
    }
}

// ---- CBitmapCastGL ----

CBitmapCastGL::CBitmapCastGL(CStageGL *stageIn, BMPDATA *record) : stage(stageIn) {
    castRecord = record;
    Prepare(false);
}

CBitmapCastGL::~CBitmapCastGL() { DeletePixBuffer(); }

int CBitmapCastGL::Prepare(bool load) {
    return preparePicture(this, &picture, stage, load, [this] {
        // The padded copy reads pixBuffer, so it has to be made before that buffer is released.
        // When memory runs out pixBuffer ends up null, which BltBitmap checks for.
        uint8_t *padded = paddedImage(this, &picture);
        DeletePixBuffer();
        pixBuffer = padded;
        return true;
    });
}

void CBitmapCastGL::UnloadDelaydPix() {
    if (picture.state == 0) return;
    DeletePixBuffer();
    picture.state = 0;
}

void CBitmapCastGL::BltBitmap(int x, int y, RECT *clip) {
    // Both tests are needed, since Prepare also answers 1 for an object whose conversion or
    // padding failed earlier.
    if (!Prepare(true) || !pixBuffer) return;
    glDisable(GL_BLEND);
    if (clip) setScissor(stage, *clip, stage->scaleX, stage->scaleY);
    if (picture.paddedWidth <= 1024 && picture.paddedHeight <= 1024) {
        GLuint name = 0;
        glGenTextures(1, &name);
        glBindTexture(GL_TEXTURE_2D, name);
        // The texels are uploaded again for each blit and the texture is deleted after the draw,
        // so no texture name outlives the call.
        UploadTexture(picture.internalFormat, picture.paddedWidth, picture.paddedHeight,
                      picture.texelType, pixBuffer, false);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        setFilters(GL_NEAREST);
        drawUnscaled(stage, *this, picture, x, y);
        glDeleteTextures(1, &name);
    }
    if (clip) glDisable(GL_SCISSOR_TEST);
}

// ---- CTextureGL ----

CTexture *CreateCTexture() { return new (std::nothrow) CTextureGL(); }

CTextureGL::~CTextureGL() {
    if (texture != 0) glDeleteTextures(1, &texture);
    if (textTexture != 0) glDeleteTextures(1, &textTexture);
    DeletePixBuffer();
    if (alphaTextures && alphaTextureCount >= 1) glDeleteTextures(alphaTextureCount, alphaTextures);
    delete[] alphaTextures;
}

int CTextureGL::CreateNormalTexture(CStage *stageIn, BMPDATA *record, bool) {
    stage = static_cast<CStageGL *>(stageIn);
    castRecord = record;
    ownCastIndex = -1;
    const CASTTABLEBLOCK &t = stage->casts;
    // The record is matched by address, not by content. If it is not in the table the index stays
    // -1, and that value is what RenderTextTexture passes to Java.
    for (int32_t i = 0; t.textures && i < t.textureCount; ++i) {
        if (t.textures[i] == record) {
            ownCastIndex = i;
            break;
        }
    }
    DeletePixBuffer();
    delete[] alphaTextures;
    alphaTextures = nullptr;
    alphaTextureCount = 0;
    // A 0 here can simply mean that the pixels are delayed; the upload then follows on first use.
    const int result = Prepare(false);
    translucent = picture.alpha;
    return result;
}

int CTextureGL::Prepare(bool load) {
    return preparePicture(this, &picture, stage, load, [this] {
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        // Uploaded at its own size, without the padding of the 2D bitmaps. The mipmap setting is
        // read at this moment, so a later change shows only after an unload and a new upload.
        UploadTexture(picture.internalFormat, width, height, picture.texelType, pixBuffer,
                      stage->renderState.word[kRsMipmaps] != 0);
        return false;
    });
}

void CTextureGL::UnloadDelaydPix() { unloadPicture(&picture, &texture); }

uint32_t CTextureGL::GetTextureID() { return textureOf(this); }

void CTextureGL::forgetTextures() {
    // picture.state is left alone, so a prepared object does not upload again until
    // UnloadDelaydPix resets it.
    texture = textTexture = 0;
    DeletePixBuffer();
}

void CTextureGL::forgetAlphaTextures() {
    // The array itself is kept; a zero entry is what makes CreateAlphaTexture build that mask
    // again.
    for (int32_t i = 0; alphaTextures && i < alphaTextureCount; ++i) alphaTextures[i] = 0;
}

int CTextureGL::CreateAlphaTexture(int, int mask) {
    if (!stage || !castRecord || !castRecord->header) return 0;
    const CASTTABLEBLOCK &t = stage->casts;
    if (!alphaTextures) {
        if (t.textureCount <= 0) return 0;
        alphaTextures = new (std::nothrow) uint32_t[t.textureCount]();
        if (!alphaTextures) return 0;
        alphaTextureCount = t.textureCount;
    }
    // The array keeps the size the table had at the first call, so the index is checked against
    // both in case the table has changed since.
    if (mask < 0 || mask >= alphaTextureCount || mask >= t.textureCount || !t.textures) return 0;
    if (alphaTextures[mask] != 0) return 1;
    BMPDATA *maskRecord = t.textures[mask];
    if (!maskRecord || !maskRecord->header ||
        maskRecord->header->biWidth != castRecord->header->biWidth ||
        maskRecord->header->biHeight != castRecord->header->biHeight)
        return 0;
    // The texel buffer is normally dropped after an upload, so the picture has to be converted
    // again to get at its colours.
    if (!loadPixels(stage, castRecord) || !convert(this, &picture, stage)) return 0;
    // A temporary that only holds the converted mask. It never gets a texture name, so its
    // destructor has just the texel buffer to free.
    CTextureGL maskObject;
    maskObject.stage = stage;
    maskObject.castRecord = maskRecord;
    if (!loadPixels(stage, maskRecord) || !convert(&maskObject, &maskObject.picture, stage)) {
        DeletePixBuffer();
        return 0;
    }
    const int64_t count = int64_t{width} * height;
    const bool own32 = !is16BitType(picture.texelType);
    const bool mask32 = !is16BitType(maskObject.picture.texelType);
    std::unique_ptr<uint8_t[]> combined;
    uint8_t *out = pixBuffer;
    // The result can be built in place only in a private 32-bit buffer. A 16-bit buffer is half
    // the size needed, and writing into the record's own pixels would change the cast itself.
    if (!own32 || pixBuffer == castRecord->pixels) {
        combined.reset(new (std::nothrow) uint8_t[count * 4]);
        if (!combined) {
            DeletePixBuffer();
            return 0;
        }
        out = combined.get();
    }
    for (int64_t i = 0; i < count; ++i) {
        uint8_t *o = out + i * 4;
        if (own32) {
            // Source and destination are the same bytes when working in place, which memcpy does
            // not allow.
            std::memmove(o, pixBuffer + i * 4, 3);
        } else {
            uint16_t d;
            std::memcpy(&d, pixBuffer + i * 2, 2);
            // Widens 5-5-5-1 texels: 0x07C1 has red 0, green 31 and blue 0, giving 0, 248, 0. Full
            // intensity becomes 248, not 255, as the low three bits stay zero.
            o[0] = static_cast<uint8_t>((d >> 11) << 3);
            o[1] = static_cast<uint8_t>(((d >> 6) & 31) << 3);
            o[2] = static_cast<uint8_t>(((d >> 1) & 31) << 3);
        }
        if (mask32) {
            o[3] = maskObject.pixBuffer[i * 4];
        } else {
            uint16_t m;
            std::memcpy(&m, maskObject.pixBuffer + i * 2, 2);
            o[3] = static_cast<uint8_t>(((m >> 1) & 31) << 3);
        }
    }
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    UploadTexture(GL_RGBA, width, height, GL_UNSIGNED_BYTE, out,
                  stage->renderState.word[kRsMipmaps] != 0);
    alphaTextures[mask] = name;
    // Only now, because out may point into this buffer until the upload has copied it.
    DeletePixBuffer();
    picture.alpha = 1;
    translucent = 1;
    return 1;
}

// ---- Texts rendered into textures by Java ----

namespace {

CPZAndrFunc *javaOf(CStageGL *stage) {
    return stage && stage->instance ? stage->instance->callbacks : nullptr;
}

// Colour of the text record with alpha 0xFF.
uint32_t opaque(const TEXTDATA &text) { return static_cast<uint32_t>(text.color) | 0xFF000000u; }

// Has Java draw the text's lines into the texture named, at the origin's corner.
void renderText(CPZAndrFunc *java, int castIndex, uint32_t texture, int width, int height,
                const TEXTDATA &text, const RECT *origin) {
    // The top bit of the style travels as a separate flag, and a missing origin means (0, 0).
    java->TextRenderToTexture(castIndex, static_cast<int>(texture), width, height,
                              reinterpret_cast<const void *const *>(text.lines), text.lineCount,
                              (static_cast<uint32_t>(text.style) & 0x80000000u) != 0,
                              origin ? origin->left : 0, origin ? origin->top : 0, opaque(text),
                              GetAndroidFontSize(text.fontSize), text.pitch);
}

}  // namespace

int CTextureGL::RenderTextTexture(CStage *, TEXTDATA *text, RECT *origin, uint32_t) {
    // The stage parameter is ignored; the one stored in the object decides which Java callbacks
    // are used.
    CPZAndrFunc *java = javaOf(stage);
    if (!java) return 0;
    if (!text || text->lineCount <= 0 || !text->lines) {
        if (textTexture != 0) glDeleteTextures(1, &textTexture);
        textTexture = 0;
        java->TextRenderToTexture(ownCastIndex, 0, 0, 0, nullptr, 0, false, 0, 0, 0, 0, 0);
        return 0;
    }
    if (textTexture != 0) glDeleteTextures(1, &textTexture);
    // Only a name is made here, without size or texels; Java fills the texture under that name.
    glGenTextures(1, &textTexture);
    renderText(java, ownCastIndex, textTexture, width, height, *text, origin);
    return 1;
}

int CTRBitmapGL::RenderTextBitmap(CStage *, TEXTDATA *text, RECT *origin, uint32_t) {
    CPZAndrFunc *java = javaOf(stage);
    if (!java || !text) return 0;
    picture.internalFormat = GL_RGBA;
    picture.texelType = GL_UNSIGNED_BYTE;
    // Supplies the texture name and padded sizes that are passed on below; a bitmap already
    // prepared keeps the ones it has.
    Prepare(true);
    // A 2D bitmap has no index in the texture table, so Java gets -1.
    renderText(java, -1, texture, picture.paddedWidth, picture.paddedHeight, *text, origin);
    return 1;
}
