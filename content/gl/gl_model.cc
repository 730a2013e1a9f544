// Texture state, palette streams and blend tables of the GL models and materials.
#include "content/gl/gl_model.h"

#include <GLES/gl.h>
#include <GLES/glext.h>

#include <algorithm>

#include "content/gl/gl_bitmap.h"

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

int PaletteLimit() {
    if (!HasGLExtension("GL_OES_matrix_palette")) return -1;
    GLint matrices = 0, units = 0;
    glGetIntegerv(GL_MAX_PALETTE_MATRICES_OES, &matrices);
    if (glGetError() != GL_NO_ERROR) matrices = 0;
    glGetIntegerv(GL_MAX_VERTEX_UNITS_OES, &units);
    if (glGetError() != GL_NO_ERROR) units = 0;
    return std::min(matrices, units);
}

int ReduceBoneWeights(float *weights, int vertexCount, int boneCount, int limit, uint8_t *indices) {
    if (boneCount <= 0 || vertexCount <= 0) return 0;
    if (limit < 0 || boneCount <= limit) {
        for (int v = 0; v < vertexCount; ++v)
            for (int b = 0; b < boneCount; ++b)
                indices[v * boneCount + b] = static_cast<uint8_t>(b);
        return boneCount;
    }
    constexpr int kMaxBones = 256;
    const int bones = std::min(boneCount, kMaxBones);
    for (int v = 0; v < vertexCount; ++v) {
        const float *row = weights + static_cast<int64_t>(v) * boneCount;
        bool kept[kMaxBones];
        std::fill(kept, kept + bones, true);
        for (int removal = 0; removal < bones - limit; ++removal) {
            int smallest = -1;
            for (int b = 0; b < bones; ++b) {
                if (!kept[b]) continue;
                if (smallest < 0 || row[b] < row[smallest]) smallest = b;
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

void SectorVertexColours(const uint32_t *modelColours, int modelVertices, const uint8_t *used,
                         uint32_t *out, int sectorVertices) {
    int n = 0;
    for (int i = 0; i < modelVertices && n < sectorVertices; ++i) {
        if (!used[i]) continue;
        const uint32_t c = modelColours[i];
        out[n++] = (c & 0xFF00FF00u) | (c & 0xFF) << 16 | (c >> 16 & 0xFF);
    }
}

BlendFunc FirstLayerBlend(int blendMode, int *depthWriteWord) {
    if (blendMode == -1 || blendMode == 1) {
        *depthWriteWord = kRsDepthWriteAdditive;
        return {GL_SRC_ALPHA, GL_ONE};
    }
    if (blendMode == 2) {
        *depthWriteWord = kRsDepthWriteSubtractive;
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
            return false;
    }
}

void DrawSectorElements(bool strip, int indexCount, const uint16_t *indices) {
    glDrawElements(strip ? GL_TRIANGLE_STRIP : GL_TRIANGLES, indexCount, GL_UNSIGNED_SHORT,
                   indices);
}
