// The GL side of models, sectors and materials that stands on its own: the texture state of a
// material layer, the per-vertex streams a sector hands GL (vertex colours in GL byte order, and
// the bone indices and weights of the matrix-palette extension, reduced to what the device
// takes), and the blend functions of the two layers. The sector and material classes that carry
// these streams and call these functions derive from the portable model objects.
//
// Without the matrix-palette extension (this machine's GL has none) nothing asks GL for its
// palette limits, since a refused query leaves an error that would end the next view, and no
// weights are reduced: every vertex keeps all its weights with indices 0 ... n - 1, for skinning
// on the CPU.
#pragma once

#include <cstdint>

#include "content/base/stage_records.h"
#include "content/stage/pz_model.h"

class CTexture;
class CStage;

// Enables texturing, binds `name` and sets its filters from render-state word 6 (quality) and
// word 8 (mipmaps): nearest at quality <= 0; linear above, with nearest-mipmap-linear (quality 1)
// or linear-mipmap-linear (quality 2) minification under mipmaps. Wrap modes are left alone.
void SetTextureState(CTexture *texture, int name, RENDERSTATE *rs);

// min(GL_MAX_PALETTE_MATRICES_OES, GL_MAX_VERTEX_UNITS_OES) when the extension string lists the
// matrix palette, each 0 when its query fails; -1 (no limit) without the extension.
int PaletteLimit();

// Fills `indices` (vertexCount x boneCount bytes) with each vertex's palette indices and returns
// the vertex units: with limit < 0 or boneCount <= limit, indices 0 ... boneCount - 1 and the
// weights untouched; otherwise each vertex drops its (boneCount - limit) smallest weights (the
// first of equal ones, a search ending at a weight of exactly 0), keeps the rest in ascending bone
// order, and its kept weights move, unrenormalised, to weights[v x limit ...].
int ReduceBoneWeights(float *weights, int vertexCount, int boneCount, int limit, uint8_t *indices);

// The colours of the model vertices this sector uses (used[i] != 0), in model order, with red
// and blue exchanged (0xAARRGGBB becomes bytes R, G, B, A); writes at most `sectorVertices`.
void SectorVertexColours(const uint32_t *modelColours, int modelVertices, const uint8_t *used,
                         uint32_t *out, int sectorVertices);

struct BlendFunc {
    uint32_t source;
    uint32_t destination;
};

// The first layer's blend function and the render-state word that decides depth writes, by the
// sector's blend mode (-1 or 1 additive, 2 subtractive, other normal).
BlendFunc FirstLayerBlend(int blendMode, int *depthWriteWord);
// The second layer's blend function by blend mode and operation; false where the table leaves
// the blend function unchanged.
bool SecondLayerBlend(int blendMode, int operation, BlendFunc *out);

// glDrawElements of a sector's uint16 index list, as a strip or as triangles.
void DrawSectorElements(bool strip, int indexCount, const uint16_t *indices);

// A model whose sectors are GL sectors; it adds nothing to the portable model.
class CModelGL : public CModel {
  public:
    ~CModelGL() override = default;
    // Builds the GL streams of every sector in order.
    void CreateStream(CStage *stage) override;
};

// A sector with the streams GL draws it from beyond its own arrays: the vertex colours in GL
// byte order, and the bone indices that go with its weights.
class CSectorGL : public CSector {
  public:
    ~CSectorGL() override;
    // Once, after the sector is built; nothing for a sector without faces. When the vertex
    // colours cannot be allocated the sector gets neither colours nor palette streams; when the
    // bone indices cannot, it keeps no vertex units (the weights stay for CPU skinning).
    void CreateStream(CStage *stage) override;
    // Changes nothing: GL draws the wrapped coordinates as they are.
    void WrapMarge(int) override {}

    int32_t vertexUnits = 0;  // (bone index, weight) pairs per vertex handed to GL
    int32_t reserved = 0;
    uint8_t *boneIndices = nullptr;  // owned; vertexCount x vertexUnits used
};

// A material that sets the GL state of the two texture layers of a sector.
class CMaterialGL : public CMaterial {
  public:
    ~CMaterialGL() override = default;
    // The first layer's material colours, blending, depth writes, alpha test and texture.
    // `texture` replaces the layer's own texture cast for texture modes 1 and 2; `stage` is the
    // CStage the texture casts are looked up in.
    void RenderStatePath0(CTexture *texture, RENDERSTATE *rs, void *stage);
    // The second layer's colour, texture and blend function, drawn over the first; depth writes
    // and the alpha test stay as the first layer set them.
    void RenderStatePath1(CTexture *texture, RENDERSTATE *rs, void *stage);
};

// glDrawElements of the sector's index list: a strip when bit 0 of its record's strip flags is
// set, else triangles.
void DrawElements(CSectorGL *sector);
