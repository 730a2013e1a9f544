// Texture state, palette streams and blend tables of the GL models and materials.
#include "content/gl/gl_model.h"

#include <GLES/gl.h>
#include <GLES/glext.h>

#include <algorithm>
#include <cstdlib>
#include <new>

#include "content/gl/gl_bitmap.h"
#include "content/stage/pz_stage.h"

// Prepares GL ES 1 drawing of model sectors: it builds the per-vertex streams once, then sets
// fixed-function state for up to two material layers. CreateStream on the model walks its sectors;
// each takes its colours from the model and packs its bone weights to the limit the device
// reports. At draw time RenderStatePath0 sets up the first layer and RenderStatePath1 changes only
// part of that state for a second pass over the same geometry, so the first must run before the
// second. DrawElements then issues the index list. The state lives in the GL context, which must
// be current on the calling thread.
void SetTextureState(CTexture *, int name, RENDERSTATE *rs) {
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(name));
    const int quality = rs ? rs->word[kRsTextureFilter] : 0;
    const bool mipmaps = rs && rs->word[kRsMipmaps] != 0;
    GLint minify = GL_NEAREST, magnify = GL_NEAREST;
    if (quality >= 1) {
        minify = magnify = GL_LINEAR;
        if (mipmaps && quality == 1) minify = GL_NEAREST_MIPMAP_LINEAR;
        if (mipmaps && quality == 2) minify = GL_LINEAR_MIPMAP_LINEAR;
    }
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, minify);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, magnify);
}

// Reading the error flag after a query also clears it, so a refused first query does not count
// against the second. One failed query makes the result 0, and ReduceBoneWeights then drops every
// weight and returns 0 units, whereas -1 leaves the weights alone.
int PaletteLimit() {
    if (!HasGLExtension("GL_OES_matrix_palette")) return -1;
    GLint matrices = 0, units = 0;
    glGetIntegerv(GL_MAX_PALETTE_MATRICES_OES, &matrices);
    if (glGetError() != GL_NO_ERROR) matrices = 0;
    glGetIntegerv(GL_MAX_VERTEX_UNITS_OES, &units);
    if (glGetError() != GL_NO_ERROR) units = 0;
    return std::min(matrices, units);
}

// Works in place on the weights. With 4 bones, a limit of 2 and the row 0.5, 0.1, 0.3, 0.1, the
// first pass drops bone 1 and the second bone 3. Bones 0 and 2 stay with 0.5 and 0.3, which now
// sum to 0.8, and the next vertex starts at weights[2] instead of weights[4].
int ReduceBoneWeights(float *weights, int vertexCount, int boneCount, int limit, uint8_t *indices) {
    if (boneCount <= 0 || vertexCount <= 0) return 0;
    if (limit < 0 || boneCount <= limit) {
        for (int v = 0; v < vertexCount; ++v)
            for (int b = 0; b < boneCount; ++b)
                indices[v * boneCount + b] = static_cast<uint8_t>(b);
        return boneCount;
    }
    constexpr int kMaxBones = 256;
    // The cap matches both the size of the kept array and the range 0 to 255 a byte index can
    // hold. The row stride still uses the full boneCount, because that is how the weights are laid
    // out.
    const int bones = std::min(boneCount, kMaxBones);
    for (int v = 0; v < vertexCount; ++v) {
        // The product is widened to 64 bits before multiplying, so a large mesh cannot overflow
        // int here.
        const float *row = weights + static_cast<int64_t>(v) * boneCount;
        bool kept[kMaxBones];
        std::fill(kept, kept + bones, true);
        for (int removal = 0; removal < bones - limit; ++removal) {
            int smallest = -1;
            for (int b = 0; b < bones; ++b) {
                if (!kept[b]) continue;
                if (smallest < 0 || row[b] < row[smallest]) smallest = b;
                // Among non-negative weights nothing is smaller than 0, so the search can stop at
                // the first zero.
                if (row[smallest] == 0.0f) break;
            }
            kept[smallest] = false;
        }
        // Kept weights move down to v x limit; rows are read before they are overwritten, since
        // v x limit <= v x boneCount and each kept index is at or after its new slot.
        int slot = 0;
        for (int b = 0; b < bones; ++b) {
            if (!kept[b]) continue;
            indices[v * limit + slot] = static_cast<uint8_t>(b);
            weights[static_cast<int64_t>(v) * limit + slot] = row[b];
            ++slot;
        }
    }
    return limit;
}

// Swaps bytes 0 and 2 and keeps alpha and green in place: 0xFF112233 becomes 0xFF332211, which a
// little-endian machine stores as 11 22 33 FF, the R, G, B, A order GL reads. Output is packed, so
// the slot number counts used vertices and not model vertices.
void SectorVertexColours(const uint32_t *modelColours, int modelVertices, const uint8_t *used,
                         uint32_t *out, int sectorVertices) {
    int n = 0;
    for (int i = 0; i < modelVertices && n < sectorVertices; ++i) {
        if (!used[i]) continue;
        const uint32_t c = modelColours[i];
        out[n++] = (c & 0xFF00FF00u) | (c & 0xFF) << 16 | (c >> 16 & 0xFF);
    }
}

// The second result is an index into the render-state words, not the depth-write value itself; the
// caller looks it up. The pointer must not be null, since each path writes it.
BlendFunc FirstLayerBlend(int blendMode, int *depthWriteWord) {
    if (blendMode == -1 || blendMode == 1) {
        *depthWriteWord = kRsDepthWriteAdditive;
        return {GL_SRC_ALPHA, GL_ONE};
    }
    if (blendMode == 2) {
        *depthWriteWord = kRsDepthWriteSubtractive;
        // The destination is scaled by one minus the source colour, so bright source texels darken
        // the picture: an opaque white texel contributes 0 and multiplies what is there by 0,
        // giving black.
        return {GL_ONE_MINUS_SRC_ALPHA, GL_ONE_MINUS_SRC_COLOR};
    }
    *depthWriteWord = kRsDepthWriteNormal;
    return {GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA};
}

bool SecondLayerBlend(int m, int op, BlendFunc *out) {
    constexpr BlendFunc kAdd{GL_SRC_ALPHA, GL_ONE};
    constexpr BlendFunc kNormal{GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA};
    constexpr BlendFunc kInverted{GL_ONE_MINUS_SRC_ALPHA, GL_ONE_MINUS_SRC_COLOR};
    struct Row {
        int m, op;
        BlendFunc f;
    };
    // These pairs are tried before the switch and override it. For mode 1 with operation 0 the
    // result is additive, though operation 0 alone would give normal blending; mode 1 with
    // operation 1 is not listed and falls through to the switch, which also gives additive.
    static constexpr Row kPairs[] = {
        {1, 0, kAdd}, {1, 2, kNormal}, {2, 0, kInverted}, {2, 1, kNormal}};
    for (const Row &r : kPairs) {
        if (r.m == m && r.op == op) {
            *out = r.f;
            return true;
        }
    }
    switch (op) {
        case 0:
            *out = kNormal;
            return true;
        case 1:
            *out = kAdd;
            return true;
        case 2:
            *out = kInverted;
            return true;
        default:
            // The output is left untouched here, so the caller must test the result before using
            // it.
            return false;
    }
}

// The index pointer is an address in client memory, so no buffer may be bound to
// GL_ELEMENT_ARRAY_BUFFER, or GL would take it as an offset.
void DrawSectorElements(bool strip, int indexCount, const uint16_t *indices) {
    glDrawElements(strip ? GL_TRIANGLE_STRIP : GL_TRIANGLES, indexCount, GL_UNSIGNED_SHORT,
                   indices);
}

// ---- GL models, sectors and materials ----

void CModelGL::CreateStream(CStage *stage) {
    // A model without a sector array does nothing, and empty entries in the array are skipped.
    for (int i = 0; sectors && i < sectorCount; ++i)
        if (sectors[i]) sectors[i]->CreateStream(stage);
}

CSectorGL::~CSectorGL() { delete[] boneIndices; }

// Colours come before the palette data because they do not depend on weights: a sector without
// influences still gets its colours and then returns. The reduction packs the weights in place
// while influenceCount keeps its old value, so a second run after a reduction would read rows with
// the wrong stride.
void CSectorGL::CreateStream(CStage *) {
    if (faceCount == 0) return;
    const MODELDATA *data = model ? model->data : nullptr;
    // A pre-split sector brings its colours in GL order already; a split one takes the model's.
    if (data && data->vertexColors && !colors && usedVertices && vertexCount > 0) {
        auto *out = static_cast<uint32_t *>(malloc(sizeof(uint32_t) * vertexCount));
        if (!out) return;
        SectorVertexColours(data->vertexColors, data->vertexCount, usedVertices, out, vertexCount);
        colors = reinterpret_cast<uint8_t *>(out);
    }
    if (!weights || influenceCount <= 0 || vertexCount <= 0) return;
    const int limit = PaletteLimit();
    delete[] boneIndices;
    boneIndices = new (std::nothrow) uint8_t[static_cast<size_t>(vertexCount) * influenceCount + 1];
    vertexUnits = boneIndices
                      ? ReduceBoneWeights(weights, vertexCount, influenceCount, limit, boneIndices)
                      : 0;
}

namespace {

// The texture name, key and alpha of one material layer, 0 where it has no texture.
struct LayerTexture {
    uint32_t name = 0;
    uint8_t keyed = 0;
    uint8_t alpha = 0;
};

// The name and the two flags are filled separately. In mode 3 an alpha index out of range leaves
// the name 0 but still reports the cast's translucency, so the layer is drawn untextured yet
// blended.
LayerTexture layerTexture(int mode, CTexture *given, const TEXSLOT *slot, int alphaIndex,
                          CStage *stage) {
    LayerTexture out;
    if (mode < 1 || mode > 4) return out;
    const int cast = slot ? slot->texture : -1;
    if (mode == 1 || mode == 2) {
        // A texture passed in wins over the slot's own cast. Without a slot the lookup uses cast
        // -1.
        CTexture *t = given ? given : (stage ? stage->GetCTexture(cast) : nullptr);
        if (!t) return out;
        auto *gl = static_cast<CTextureGL *>(t);
        out.name = gl->GetTextureID();
        out.keyed = gl->picture.keyed;
        out.alpha = t->translucent;
    } else if (mode == 3) {
        auto *gl = static_cast<CTextureGL *>(stage ? stage->GetCTexture(cast) : nullptr);
        if (!gl) return out;
        if (alphaIndex >= 0 && alphaIndex < gl->alphaTextureCount && gl->alphaTextures)
            out.name = gl->alphaTextures[alphaIndex];
        out.alpha = gl->translucent;
    }
    // Mode 4 (a movie's current texture) has no texture while movies have no GL back end.
    return out;
}

}  // namespace

void CMaterialGL::RenderStatePath0(CTexture *texture, RENDERSTATE *rs, void *stageIn) {
    auto *stageP = static_cast<CStage *>(stageIn);
    const float alphaOfDiffuse = diffuse.a;
    GLfloat diffuseV[4] = {diffuse.r, diffuse.g, diffuse.b, diffuse.a};
    GLfloat specularV[4] = {0, 0, 0, alphaOfDiffuse};
    // A shininess of 0 raises the highlight term to the power 0, which is 1, so the specular
    // colour would cover the lit surface evenly. Black specular prevents that.
    if (specularPower != 0) {
        specularV[0] = specular.r;
        specularV[1] = specular.g;
        specularV[2] = specular.b;
    }
    // This writes to the material itself and not to a local copy, so its emissive alpha follows
    // the diffuse alpha from here on.
    emissive.a = alphaOfDiffuse;
    GLfloat emissiveV[4] = {emissive.r, emissive.g, emissive.b, emissive.a};
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE, diffuseV);
    const bool lighting = rs && rs->word[kRsLighting] != 0;
    // With lighting off GL ignores material colours and uses the current colour, so the diffuse
    // colour has to go through glColor4f instead.
    if (lighting)
        glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE, diffuseV);
    else
        glColor4f(diffuseV[0], diffuseV[1], diffuseV[2], diffuseV[3]);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, specularV);
    glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, emissiveV);
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, specularPower);

    const bool blendNeeded = translucent != 0 || alphaOfDiffuse < 1.0f;
    LayerTexture layer;
    if (rs && rs->word[kRsTextures] != 0)
        layer = layerTexture(textureMode, texture, record ? record->slots[0] : nullptr,
                             alphaTexture, stageP);
    const int blendMode = record ? record->blendMode : 0;
    GLboolean depthWrite = GL_TRUE;
    // Any one source of transparency is enough: the material's flag, a diffuse alpha below 1, or a
    // keyed or translucent texture. Otherwise blending is off and depth writes stay on, whatever
    // the blend mode says.
    if (blendNeeded || layer.keyed || layer.alpha) {
        glEnable(GL_BLEND);
        int word = kRsDepthWriteNormal;
        const BlendFunc f = FirstLayerBlend(blendMode, &word);
        glBlendFunc(f.source, f.destination);
        // Just the low byte of the word counts, and without a render state depth is written.
        depthWrite = rs ? static_cast<GLboolean>(rs->word[word] & 0xFF) : GL_TRUE;
    } else {
        glDisable(GL_BLEND);
    }
    // Bit 2 of the material flags turns depth writes off even for an opaque material, overriding
    // the choice above.
    const bool neverWrite = record && (record->materialFlags & 4);
    glDepthMask(neverWrite ? GL_FALSE : depthWrite);
    // Only the switch is set here; the comparison and its reference value are whatever the context
    // already holds.
    if (layer.keyed || layer.alpha)
        glEnable(GL_ALPHA_TEST);
    else
        glDisable(GL_ALPHA_TEST);
    // Name 0 stands for no texture. The coordinate array is switched along with texturing, and the
    // second layer relies on that, since it does not touch the array.
    if (layer.name != 0) {
        SetTextureState(texture, static_cast<int>(layer.name), rs);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        const int op = record && record->slots[0] ? record->slots[0]->operation : 0;
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE,
                  op == 1   ? GL_ADD
                  : op == 2 ? GL_BLEND
                            : GL_MODULATE);
    } else {
        glDisable(GL_TEXTURE_2D);
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    }
}

void CMaterialGL::RenderStatePath1(CTexture *texture, RENDERSTATE *rs, void *stageIn) {
    auto *stageP = static_cast<CStage *>(stageIn);
    const GLfloat colour[4] = {secondTexture.r, secondTexture.g, secondTexture.b, secondTexture.a};
    if (rs && rs->word[kRsLighting] != 0)
        glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE, colour);
    else
        glColor4f(colour[0], colour[1], colour[2], colour[3]);
    LayerTexture layer;
    if (rs && rs->word[kRsTextures] != 0)
        layer = layerTexture(secondTextureMode, texture, record ? record->slots[1] : nullptr,
                             alphaTexture, stageP);
    if (layer.name != 0)
        SetTextureState(texture, static_cast<int>(layer.name), rs);
    else
        glDisable(GL_TEXTURE_2D);
    // The second layer is blended even when the first was opaque, because it is drawn over it.
    glEnable(GL_BLEND);
    // The first layer may have left GL_ADD or GL_BLEND as the environment mode.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    const TEXSLOT *first = record ? record->slots[0] : nullptr;
    const TEXSLOT *second = record ? record->slots[1] : nullptr;
    // Operation 1 on the first slot decides for both layers; otherwise the low 16 bits of the
    // second slot's operation count, so 0x00020001 is read as 1. With neither, the operation is 0.
    const int op = first && first->operation == 1 ? 1 : (second ? second->operation & 0xFFFF : 0);
    BlendFunc f{};
    // For an operation outside the table the blend function already set in GL stays in force.
    if (SecondLayerBlend(record ? record->blendMode : 0, op, &f))
        glBlendFunc(f.source, f.destination);
}

void DrawElements(CSectorGL *sector) {
    if (!sector || !sector->indices || sector->indexCount <= 0) return;
    const bool strip = sector->record && (sector->record->stripFlags & 1);
    DrawSectorElements(strip, sector->indexCount, sector->indices);
}

// These factories return null when memory runs out, so callers must check the result.
CModel *CreateCModel() { return new (std::nothrow) CModelGL(); }
CSector *CreateCSector() { return new (std::nothrow) CSectorGL(); }
CMaterial *CreateCMaterial() { return new (std::nothrow) CMaterialGL(); }
