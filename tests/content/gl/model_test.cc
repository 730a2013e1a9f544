// GL state and streams of models and materials: the palette reduction over given limits, no
// palette query on a GL without the extension, the vertex colour stream, the texture filters by
// quality and mipmaps read back from GL, a mipmapped checkerboard drawn small, and both layers'
// blend tables.
#include <GLES/gl.h>

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "content/gl/gl_bitmap.h"
#include "content/gl/gl_model.h"
#include "tests/content/support/scene_builder.h"
#include "tests/support/gl_offscreen.h"

namespace {

using tavi::test::GlOffscreen;
using tavi::test::content::PictureRecord;

TEST(PaletteReduction, KeepsTheLargestWeightsInBoneOrder) {
    struct Case {
        const char *name;
        std::vector<float> weights;  // one vertex
        int limit;
        std::vector<int> bones;
        std::vector<float> kept;
    };
    const Case cases[] = {
        {"first of equal smallest removed",
         {0.5f, 0.1f, 0.3f, 0.1f},
         3,
         {0, 2, 3},
         {0.5f, 0.3f, 0.1f}},
        {"search ends at a zero weight", {0.6f, 0.0f, 0.4f, 0.0f}, 2, {0, 2}, {0.6f, 0.4f}},
        {"no reduction at the limit", {0.2f, 0.3f, 0.5f}, 3, {0, 1, 2}, {0.2f, 0.3f, 0.5f}},
        {"no limit without the extension", {0.2f, 0.3f, 0.5f}, -1, {0, 1, 2}, {0.2f, 0.3f, 0.5f}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int bones = static_cast<int>(c.weights.size());
        // Two vertices with the same weights, so the second shows the compaction.
        std::vector<float> w = c.weights;
        w.insert(w.end(), c.weights.begin(), c.weights.end());
        std::vector<uint8_t> indices(2 * bones + 1, 0xEE);
        const int units = ReduceBoneWeights(w.data(), 2, bones, c.limit, indices.data());
        ASSERT_EQ(units, static_cast<int>(c.bones.size()));
        for (int v = 0; v < 2; ++v) {
            for (int k = 0; k < units; ++k) {
                EXPECT_EQ(indices[v * units + k], c.bones[k]) << v << "," << k;
                EXPECT_FLOAT_EQ(w[v * units + k], c.kept[k]) << v << "," << k;
            }
        }
    }
    EXPECT_EQ(ReduceBoneWeights(nullptr, 3, 0, 2, nullptr), 0) << "no weights: no units";
}

TEST(VertexColours, FollowTheUsedVerticesWithRedAndBlueExchanged) {
    const uint32_t model[4] = {0x80112233, 0xFF445566, 0x01778899, 0x02AABBCC};
    const uint8_t used[4] = {0, 1, 0, 1};
    uint32_t out[2] = {};
    SectorVertexColours(model, 4, used, out, 2);
    EXPECT_EQ(out[0], 0xFF665544u);
    EXPECT_EQ(out[1], 0x02CCBBAAu);
}

TEST(BlendTables, FirstAndSecondLayer) {
    int word = -1;
    EXPECT_EQ(FirstLayerBlend(-1, &word).destination, static_cast<uint32_t>(GL_ONE));
    EXPECT_EQ(word, kRsDepthWriteAdditive);
    EXPECT_EQ(FirstLayerBlend(2, &word).source, static_cast<uint32_t>(GL_ONE_MINUS_SRC_ALPHA));
    EXPECT_EQ(word, kRsDepthWriteSubtractive);
    EXPECT_EQ(FirstLayerBlend(7, &word).destination, static_cast<uint32_t>(GL_ONE_MINUS_SRC_ALPHA));
    EXPECT_EQ(word, kRsDepthWriteNormal);

    struct Case {
        int m, op;
        bool changes;
        GLenum src, dst;
    };
    const Case cases[] = {
        {1, 0, true, GL_SRC_ALPHA, GL_ONE},
        {1, 2, true, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA},
        {2, 0, true, GL_ONE_MINUS_SRC_ALPHA, GL_ONE_MINUS_SRC_COLOR},
        {2, 1, true, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA},
        {1, 1, true, GL_SRC_ALPHA, GL_ONE},
        {0, 0, true, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA},
        {0, 2, true, GL_ONE_MINUS_SRC_ALPHA, GL_ONE_MINUS_SRC_COLOR},
        {2, 2, true, GL_ONE_MINUS_SRC_ALPHA, GL_ONE_MINUS_SRC_COLOR},
        {1, 3, false, 0, 0},
    };
    for (const Case &c : cases) {
        BlendFunc f{0, 0};
        EXPECT_EQ(SecondLayerBlend(c.m, c.op, &f), c.changes) << c.m << "," << c.op;
        if (c.changes) {
            EXPECT_EQ(f.source, static_cast<uint32_t>(c.src)) << c.m << "," << c.op;
            EXPECT_EQ(f.destination, static_cast<uint32_t>(c.dst)) << c.m << "," << c.op;
        }
    }
}

class GlMaterial : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(GlOffscreen::get().ready()); }
    void TearDown() override { EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)); }
};

TEST_F(GlMaterial, NoPaletteQueryWithoutTheExtension) {
    ASSERT_FALSE(HasGLExtension("GL_OES_matrix_palette")) << "this GL offers a matrix palette";
    EXPECT_EQ(PaletteLimit(), -1);
    EXPECT_FALSE(HasGLExtension("GL_OES_matrix"));  // a prefix of a listed name is no match
}

TEST_F(GlMaterial, TextureFiltersFollowQualityAndMipmaps) {
    struct Case {
        int quality;
        int mipmaps;
        GLint min, mag;
    };
    const Case cases[] = {{0, 1, GL_NEAREST, GL_NEAREST},
                          {-3, 0, GL_NEAREST, GL_NEAREST},
                          {1, 0, GL_LINEAR, GL_LINEAR},
                          {1, 1, GL_NEAREST_MIPMAP_LINEAR, GL_LINEAR},
                          {2, 1, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR},
                          {3, 1, GL_LINEAR, GL_LINEAR}};
    GLuint name = 0;
    glGenTextures(1, &name);
    for (const Case &c : cases) {
        RENDERSTATE rs{};
        rs.word[kRsTextureFilter] = c.quality;
        rs.word[kRsMipmaps] = c.mipmaps;
        glDisable(GL_TEXTURE_2D);
        SetTextureState(nullptr, static_cast<int>(name), &rs);
        EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
        GLint bound = 0, min = 0, mag = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &min);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &mag);
        EXPECT_EQ(bound, static_cast<GLint>(name));
        EXPECT_EQ(min, c.min) << c.quality << "," << c.mipmaps;
        EXPECT_EQ(mag, c.mag) << c.quality << "," << c.mipmaps;
    }
    glDeleteTextures(1, &name);
    glDisable(GL_TEXTURE_2D);
}

TEST_F(GlMaterial, AMipmappedCheckerboardDrawnSmallReadsGrey) {
    PZE_INSTANCE instance{};
    instance.textureDepth = 32;
    CStageGL stage;
    stage.instance = &instance;
    stage.screenWidth = GlOffscreen::get().width();
    stage.screenHeight = GlOffscreen::get().height();
    stage.EXCreateStage();
    stage.renderState.word[kRsMipmaps] = 1;
    stage.renderState.word[kRsTextureFilter] = 2;
    stage.RenderBitmapInit();
    stage.FillBuffer(0xFFFF0000, nullptr);
    PictureRecord board(64, 64, 24,
                        [](int x, int y) { return ((x + y) & 1) ? 0xFFFFFFu : 0x000000u; });
    CTextureGL texture;
    texture.CreateNormalTexture(&stage, &board.record, false);
    const uint32_t name = texture.GetTextureID();
    ASSERT_NE(name, 0u);
    SetTextureState(&texture, static_cast<int>(name), &stage.renderState);
    glDisable(GL_BLEND);
    glColor4f(1, 1, 1, 1);
    // An 8 x 8 quad at (10, 10) in screen pixels.
    const float w = static_cast<float>(stage.screenWidth),
                h = static_cast<float>(stage.screenHeight);
    auto nx = [w](float x) { return 2 * x / w - 1; };
    auto ny = [h](float y) { return 1 - 2 * y / h; };
    const float v[8] = {nx(10), ny(10), nx(18), ny(10), nx(18), ny(18), nx(10), ny(18)};
    const float t[8] = {0, 0, 1, 0, 1, 1, 0, 1};
    glVertexPointer(2, GL_FLOAT, 0, v);
    glTexCoordPointer(2, GL_FLOAT, 0, t);
    DrawQuad();
    std::string message;
    for (auto [x, y] : {std::pair{12, 12}, {14, 15}, {16, 13}})
        EXPECT_TRUE(
            GlOffscreen::get().pixelNear(x, y, {128, 128, 128, 255}, 8, "checkerboard", &message))
            << message;
    glDisable(GL_TEXTURE_2D);
}

}  // namespace
