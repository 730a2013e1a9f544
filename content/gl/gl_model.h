// The GL side of models, sectors and materials that stands on its own: the texture state of a
// material layer, the per-vertex streams a sector hands GL (vertex colours in GL byte order, and
// the bone indices and weights of the matrix-palette extension, reduced to what the device
// takes), and the blend functions of the two layers. The sector and material classes that carry
// these streams and call these functions derive from the portable model objects.
//
// Without the matrix-palette extension (Mesa has none) nothing asks GL for its palette limits,
// since a refused query leaves an error that would end the next view, and no weights are
// reduced: every vertex keeps all its weights with indices 0 ... n - 1, for skinning on the CPU.
#pragma once

#include <cstdint>

#include "content/base/stage_records.h"

class CTexture;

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
