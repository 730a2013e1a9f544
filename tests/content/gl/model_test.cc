// GL state and streams of models and materials: the palette reduction over given limits, no
// palette query on a GL without the extension, the vertex colour stream, the texture filters by
// quality and mipmaps read back from GL, a mipmapped checkerboard drawn small, and both layers'
// blend tables.
#include <GLES/gl.h>

#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "content/gl/gl_bitmap.h"
#include "content/gl/gl_model.h"
#include "content/gl/gl_stage.h"
#include "tests/content/support/scene_builder.h"
#include "tests/support/gl_offscreen.h"
#include "tests/support/gl_recorder.h"

namespace {

using tavi::test::GlOffscreen;
namespace rec = tavi::test::gl;
using tavi::test::content::PictureRecord;

// ReduceBoneWeights works in place: it drops the smallest weights until the limit is met, closes
// the gaps and writes the bone number of each weight it kept.
TEST(PaletteReduction, KeepsTheLargestWeightsInBoneOrder) {
    struct Case {
        const char *name;
        std::vector<float> weights;  // one vertex
        int limit;
        std::vector<int> bones;
        std::vector<float> kept;
    };
    // In the first case bones 1 and 3 tie at 0.1 and bone 1 goes, leaving 0, 2, 3. The kept
    // weights are not scaled up again: they add up to 0.9. A limit of -1, which PaletteLimit
    // answers without the extension, keeps all bones.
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
        // 0xEE is no bone number of these cases, so an index that was never written fails the
        // comparison.
        std::vector<uint8_t> indices(2 * bones + 1, 0xEE);
        // The result is the number of weights left per vertex. It is also the new stride: in the
        // first case vertex 1 starts at entry 3 instead of 4.
        const int units = ReduceBoneWeights(w.data(), 2, bones, c.limit, indices.data());
        ASSERT_EQ(units, static_cast<int>(c.bones.size()));
        for (int v = 0; v < 2; ++v) {
            for (int k = 0; k < units; ++k) {
                EXPECT_EQ(indices[v * units + k], c.bones[k]) << v << "," << k;
                EXPECT_FLOAT_EQ(w[v * units + k], c.kept[k]) << v << "," << k;
            }
        }
    }
    // With no bones the arrays may be null, since there is nothing to read or write.
    EXPECT_EQ(ReduceBoneWeights(nullptr, 3, 0, 2, nullptr), 0) << "no weights: no units";
}

TEST(VertexColours, FollowTheUsedVerticesWithRedAndBlueExchanged) {
    // Colours are 0xAARRGGBB. Only vertices 1 and 3 are used, so they become entries 0 and 1 of
    // the output: 0xFF445566 turns into 0xFF665544, with alpha left in place.
    const uint32_t model[4] = {0x80112233, 0xFF445566, 0x01778899, 0x02AABBCC};
    const uint8_t used[4] = {0, 1, 0, 1};
    uint32_t out[2] = {};
    SectorVertexColours(model, 4, used, out, 2);
    EXPECT_EQ(out[0], 0xFF665544u);
    EXPECT_EQ(out[1], 0x02CCBBAAu);
}

TEST(BlendTables, FirstAndSecondLayer) {
    // FirstLayerBlend also reports which render state word decides on depth writes. Starting at
    // -1, no valid word, shows that it was really set.
    int word = -1;
    // Mode -1 takes the additive function and mode 7 the normal one, so values beyond 0 to 2 still
    // get a defined blend.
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
    // Operation 0 follows the material's blend mode m: 1 additive, 2 subtractive, 0 normal.
    // Operation 1 asks for additive and 2 for subtractive, but the opposite pairs, m 1 with
    // operation 2 and m 2 with operation 1, give the normal function. Operation 3 changes nothing.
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
        // On false no function was chosen, so there is nothing to compare.
        if (c.changes) {
            EXPECT_EQ(f.source, static_cast<uint32_t>(c.src)) << c.m << "," << c.op;
            EXPECT_EQ(f.destination, static_cast<uint32_t>(c.dst)) << c.m << "," << c.op;
        }
    }
}

class GlMaterial : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(GlOffscreen::get().ready()); }
    // GL keeps an error until it is asked for, so this catches one raised anywhere in the test.
    void TearDown() override { EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)); }
};

TEST_F(GlMaterial, NoPaletteQueryWithoutTheExtension) {
    // A precondition: on a GL with the extension the limit would come from a query and the check
    // for -1 would not hold.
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
    // Quality 0 or below is nearest even with mipmaps on. Mipmaps matter at qualities 1 and 2
    // only, where they change the minifying filter; quality 3 stays linear. The magnifying filter
    // has no mipmap form in GL.
    const Case cases[] = {{0, 1, GL_NEAREST, GL_NEAREST},
                          {-3, 0, GL_NEAREST, GL_NEAREST},
                          {1, 0, GL_LINEAR, GL_LINEAR},
                          {1, 1, GL_NEAREST_MIPMAP_LINEAR, GL_LINEAR},
                          {2, 1, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR},
                          {3, 1, GL_LINEAR, GL_LINEAR}};
    GLuint name = 0;
    // This only reserves the name; the texture comes to exist when SetTextureState first binds it.
    glGenTextures(1, &name);
    for (const Case &c : cases) {
        RENDERSTATE rs{};
        rs.word[kRsTextureFilter] = c.quality;
        rs.word[kRsMipmaps] = c.mipmaps;
        // Switched off in each pass, so the check below shows that SetTextureState turns it on by
        // itself.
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
    // Red, so a quad that was not drawn cannot pass for grey.
    stage.FillBuffer(0xFFFF0000, nullptr);
    // Black and white alternate at every texel. Shrunk from 64 to 8, one pixel covers 8 x 8
    // texels, half of them white. Each 2 x 2 block already averages to about 128, so all smaller
    // levels are grey, while a single texel of the full image would read 0 or 255.
    PictureRecord board(64, 64, 24,
                        [](int x, int y) { return ((x + y) & 1) ? 0xFFFFFFu : 0x000000u; });
    CTextureGL texture;
    texture.CreateNormalTexture(&stage, &board.record, false);
    const uint32_t name = texture.GetTextureID();
    ASSERT_NE(name, 0u);
    SetTextureState(&texture, static_cast<int>(name), &stage.renderState);
    // Without blending and with a white colour the texels reach the buffer unchanged.
    glDisable(GL_BLEND);
    glColor4f(1, 1, 1, 1);
    // An 8 x 8 quad at (10, 10) in screen pixels.
    const float w = static_cast<float>(stage.screenWidth),
                h = static_cast<float>(stage.screenHeight);
    // From pixels to the -1 to 1 range of GL: x = 0 gives -1 and x = w gives 1. Screen y grows
    // downwards, so it is turned over: y = 0 gives 1.
    auto nx = [w](float x) { return 2 * x / w - 1; };
    auto ny = [h](float y) { return 1 - 2 * y / h; };
    const float v[8] = {nx(10), ny(10), nx(18), ny(10), nx(18), ny(18), nx(10), ny(18)};
    const float t[8] = {0, 0, 1, 0, 1, 1, 0, 1};
    // GL keeps only the addresses of these arrays, so both must still exist when DrawQuad runs.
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

// ---- Sectors, materials and text textures over the stage's objects ----

TEST(GlFactories, MakeTheGlObjects) {
    // The factories answer base class pointers, so the casts below are needed to see which class
    // was made.
    std::unique_ptr<CModel> model(CreateCModel());
    std::unique_ptr<CSector> sector(CreateCSector());
    std::unique_ptr<CMaterial> material(CreateCMaterial());
    EXPECT_NE(dynamic_cast<CModelGL *>(model.get()), nullptr);
    EXPECT_NE(dynamic_cast<CSectorGL *>(sector.get()), nullptr);
    EXPECT_NE(dynamic_cast<CMaterialGL *>(material.get()), nullptr);
}

// A split sector of a four-vertex model: vertices 1 and 3 are its own.
struct SplitSector {
    // Declared before the model, as is the data record, so both are destroyed after the model that
    // points to them.
    uint32_t modelColours[4] = {0x80112233, 0xFF445566, 0x01778899, 0x02AABBCC};
    MODELDATA data{};
    CModelGL model;
    CSectorGL *sector = new CSectorGL();

    SplitSector() {
        data.vertexCount = 4;
        data.vertexColors = modelColours;
        model.data = &data;
        model.sectorCount = 1;
        model.sectors = new CSector *[1] { sector };
        sector->model = &model;
        // The parentheses clear the flags, so only the vertices marked on the next line count as
        // used. vertexCount must agree with the number of marks, here 2.
        sector->usedVertices = new uint8_t[4]();
        sector->usedVertices[1] = sector->usedVertices[3] = 1;
        sector->vertexCount = 2;
        sector->faceCount = 1;
    }
};

TEST_F(GlMaterial, SectorStreamsKeepEveryWeightWithoutAPalette) {
    SplitSector s;
    s.sector->influenceCount = 3;
    // Three weights for each of the two used vertices, vertex after vertex.
    const float weights[6] = {0.5f, 0.3f, 0.2f, 0.1f, 0.1f, 0.8f};
    s.sector->weights = new float[7]();
    memcpy(s.sector->weights, weights, sizeof weights);
    rec::startRecording();
    // Builds the streams of each sector of the model: the colours of its used vertices, and the
    // bone indices and weights.
    s.model.CreateStream(nullptr);
    rec::stopRecording();
    ASSERT_NE(s.sector->colors, nullptr);
    // Vertex 1, 0xFF445566, becomes the value 0xFF665544, which lies in little-endian memory as 44
    // 55 66 FF. That is the byte order R, G, B, A in which GL reads colours.
    const uint8_t expected[8] = {0x44, 0x55, 0x66, 0xFF, 0xAA, 0xBB, 0xCC, 0x02};
    EXPECT_EQ(0, memcmp(s.sector->colors, expected, sizeof expected)) << "bytes R, G, B, A";
    EXPECT_EQ(s.sector->vertexUnits, 3);
    ASSERT_NE(s.sector->boneIndices, nullptr);
    for (int k = 0; k < 6; ++k) {
        // Without a limit no bone is dropped, so each vertex lists bones 0, 1, 2.
        EXPECT_EQ(s.sector->boneIndices[k], k % 3);
        EXPECT_FLOAT_EQ(s.sector->weights[k], weights[k]) << "weights stay as they are";
    }
    // Asking for the palette size without the extension would raise a GL error that had to be
    // fetched again, so no glGetError call means no such query.
    EXPECT_EQ(rec::countOf("glGetError"), 0) << "no refused palette query to clear";

    SplitSector empty;
    empty.sector->faceCount = 0;
    empty.model.CreateStream(nullptr);
    EXPECT_EQ(empty.sector->colors, nullptr) << "a sector without faces gets no streams";
    EXPECT_EQ(empty.sector->vertexUnits, 0);
}

// A stage with texture cast 0 (2 x 2, opaque or keyed) and a material of one sector record.
class GlMaterialState : public GlMaterial {
  protected:
    void SetUp() override {
        GlMaterial::SetUp();
        instance.textureDepth = 32;
        stage.instance = &instance;
        stage.screenWidth = GlOffscreen::get().width();
        stage.screenHeight = GlOffscreen::get().height();
        stage.EXCreateStage();
        stage.renderState.word[kRsTextures] = 1;
        // The additive word differs from the other two, so the depth mask shows which of the three
        // was read.
        stage.renderState.word[kRsDepthWriteNormal] = 1;
        stage.renderState.word[kRsDepthWriteAdditive] = 0;
        stage.renderState.word[kRsDepthWriteSubtractive] = 1;
        table[0] = &picture.record;
        stage.casts.textureCount = 1;
        stage.casts.textures = table;
        // Both layers name texture cast 0, the only entry of the table.
        slots[0].texture = 0;
        slots[1].texture = 0;
        record.slots[0] = &slots[0];
        record.slots[1] = &slots[1];
        material.record = &record;
        material.diffuse = {1, 1, 1, 1};
    }
    void TearDown() override {
        // The texture object is made through the stage when a test needs it and stays on the
        // record; it is null if none was made.
        delete static_cast<CTexture *>(picture.record.stageObject);
        glDisable(GL_TEXTURE_2D);
        glDisable(GL_BLEND);
        glDisable(GL_ALPHA_TEST);
        glDepthMask(GL_TRUE);
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        // Comes last, so its error check also covers the clean-up above.
        GlMaterial::TearDown();
    }
    static GLint integer(GLenum what) {
        // No state read here is negative, so -1 in a failure message means that the query wrote
        // nothing.
        GLint v = -1;
        glGetIntegerv(what, &v);
        return v;
    }
    static GLint envMode() {
        GLint v = -1;
        glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &v);
        return v;
    }

    PZE_INSTANCE instance{};
    CStageGL stage;
    PictureRecord picture{2, 2, 24, [](int, int) { return 0x00FF00u; }};
    BMPDATA *table[1] = {};
    TEXSLOT slots[2] = {};
    SECTDATA record{};
    CMaterialGL material;
};

TEST_F(GlMaterialState, FirstLayer) {
    struct Case {
        const char *name;
        int textureMode;
        int textureWord;
        float alpha;
        int blendMode;
        int materialFlags;
        int operation;
        bool blend, alphaTest, depthWrite, textured;
        GLint source, destination, env;
    };
    // A diffuse alpha below 1 turns blending on, and the blend mode then picks the function and
    // the depth word. Material flag 4 stops depth writes although the normal word is 1. Operations
    // 0, 1 and 2 select modulate, add and blend as texture environment. Modes 3 and 4 have no
    // texture to show here, so the layer is drawn untextured. -1 means not checked.
    const Case cases[] = {
        {"opaque texture", 1, 1, 1.0f, 0, 0, 0, false, false, true, true, -1, -1, GL_MODULATE},
        {"additive with word 10 off", 1, 1, 0.5f, 1, 0, 0, true, false, false, true, GL_SRC_ALPHA,
         GL_ONE, GL_MODULATE},
        {"subtractive", 0, 1, 0.5f, 2, 0, 0, true, false, true, false, GL_ONE_MINUS_SRC_ALPHA,
         GL_ONE_MINUS_SRC_COLOR, -1},
        {"normal blend, never write depth", 1, 1, 0.5f, 0, 4, 2, true, false, false, true,
         GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_BLEND},
        {"add operation", 2, 1, 1.0f, 0, 0, 1, false, false, true, true, -1, -1, GL_ADD},
        {"texturing off", 1, 0, 1.0f, 0, 0, 0, false, false, true, false, -1, -1, -1},
        {"alpha texture not made", 3, 1, 1.0f, 0, 0, 0, false, false, true, false, -1, -1, -1},
        {"movie without a movie", 4, 1, 1.0f, 0, 0, 0, false, false, true, false, -1, -1, -1},
    };
    // GL state is carried over from case to case, so each pass also shows that RenderStatePath0
    // switches off what the one before had on, such as blending before the add operation.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        material.textureMode = c.textureMode;
        stage.renderState.word[kRsTextures] = c.textureWord;
        material.diffuse.a = c.alpha;
        record.blendMode = static_cast<int16_t>(c.blendMode);
        record.materialFlags = static_cast<int16_t>(c.materialFlags);
        slots[0].operation = c.operation;
        material.RenderStatePath0(nullptr, &stage.renderState, &stage);
        EXPECT_EQ(glIsEnabled(GL_BLEND), c.blend);
        EXPECT_EQ(glIsEnabled(GL_ALPHA_TEST), c.alphaTest);
        EXPECT_EQ(integer(GL_DEPTH_WRITEMASK), c.depthWrite ? 1 : 0);
        EXPECT_EQ(glIsEnabled(GL_TEXTURE_2D), c.textured);
        EXPECT_EQ(glIsEnabled(GL_TEXTURE_COORD_ARRAY), c.textured);
        if (c.source >= 0) {
            EXPECT_EQ(integer(GL_BLEND_SRC), c.source);
            EXPECT_EQ(integer(GL_BLEND_DST), c.destination);
        }
        if (c.env >= 0) {
            EXPECT_EQ(envMode(), c.env);
        }
        EXPECT_FLOAT_EQ(material.emissive.a, c.alpha) << "emission alpha follows the diffuse";
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
}

TEST_F(GlMaterialState, AKeyedTextureTurnsOnTheAlphaTest) {
    // Set before the texture object is first made. No texel of the green picture has this colour,
    // so it is the presence of a key that counts. It turns on blending as well, although the
    // diffuse alpha is 1.
    picture.record.colorKey = 0x0000FF;
    material.textureMode = 1;
    material.RenderStatePath0(nullptr, &stage.renderState, &stage);
    EXPECT_TRUE(glIsEnabled(GL_ALPHA_TEST));
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_EQ(integer(GL_DEPTH_WRITEMASK), 1) << "normal blend: word 9";
}

TEST_F(GlMaterialState, SecondLayerBlendAndTexture) {
    struct Case {
        int blendMode, firstOp, secondOp;
        GLint source, destination;  // -1: as before
    };
    // An operation set in the first layer wins over the second layer's: 1 beats 7, and with blend
    // mode 2 it gives the normal function. Only the low 16 bits of the second operation count, so
    // 0x10002 acts as 2. Operation 5 is unknown and leaves the function as it was.
    const Case cases[] = {
        {1, 0, 0, GL_SRC_ALPHA, GL_ONE},
        {1, 0, 2, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA},
        {2, 0, 0, GL_ONE_MINUS_SRC_ALPHA, GL_ONE_MINUS_SRC_COLOR},
        {2, 1, 7, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA},  // op 1 from the first layer
        {0, 0, 1, GL_SRC_ALPHA, GL_ONE},
        {0, 0, 0x10002, GL_ONE_MINUS_SRC_ALPHA, GL_ONE_MINUS_SRC_COLOR},  // low 16 bits
        {0, 0, 5, -1, -1},
    };
    material.secondTextureMode = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.blendMode << "," << c.firstOp << "," << c.secondOp);
        // No row of the table expects this pair, so a function left alone can be told from one
        // that was set.
        glBlendFunc(GL_DST_COLOR, GL_ZERO);
        record.blendMode = static_cast<int16_t>(c.blendMode);
        slots[0].operation = c.firstOp;
        slots[1].operation = c.secondOp;
        material.RenderStatePath1(nullptr, &stage.renderState, &stage);
        EXPECT_TRUE(glIsEnabled(GL_BLEND));
        EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
        EXPECT_EQ(envMode(), GL_MODULATE);
        EXPECT_EQ(integer(GL_BLEND_SRC), c.source >= 0 ? c.source : GL_DST_COLOR);
        EXPECT_EQ(integer(GL_BLEND_DST), c.destination >= 0 ? c.destination : GL_ZERO);
    }
    // Texturing is still on from the loop, so this shows that a material without a second texture
    // turns it off.
    material.secondTextureMode = 0;
    material.RenderStatePath1(nullptr, &stage.renderState, &stage);
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D)) << "no second texture";
}

TEST_F(GlMaterialState, TextTexturesDrawTheSectorOnlyWhenTheyHaveAName) {
    CSectorGL sector;
    sector.material = &material;
    uint16_t indices[3] = {0, 1, 2};
    // The sector only borrows this local array and the fixture's material; both pointers are
    // cleared at the end, before the sector is destroyed.
    sector.indices = indices;
    sector.indexCount = 3;
    const float vertices[6] = {-1, -1, 1, -1, 0, 1};
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(2, GL_FLOAT, 0, vertices);
    material.textureMode = 1;
    // Makes the cast's texture object, to which the loop below attaches the text texture by hand.
    CTexture *texture = stage.GetCTexture(0);
    ASSERT_NE(texture, nullptr);
    auto *gl = static_cast<CTextureGL *>(texture);

    struct Case {
        const char *name;
        int slot;
        int textureWord;
        bool named;
        int draws;
    };
    // A draw needs three things together: texturing on, a text texture with a name, and a slot
    // that shows a texture. Slot 0 does by textureMode 1; slot 1 does not, as secondTextureMode
    // was never set, and slot 2 is no layer.
    const Case cases[] = {
        {"no text texture", 0, 1, false, 0},
        {"slot 2", 2, 1, true, 0},
        {"texturing off", 0, 0, true, 0},
        {"slot 0", 0, 1, true, 1},
        {"slot 1 without a second texture kind", 1, 1, true, 0},
    };
    GLuint name = 0;
    glGenTextures(1, &name);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        gl->textTexture = c.named ? name : 0;
        stage.renderState.word[kRsTextures] = c.textureWord;
        // Counting starts afresh in each pass: the last case expects 0 right after a case that
        // drew once.
        rec::startRecording();
        stage.RenderTextTexture(c.slot, &sector, nullptr);
        rec::stopRecording();
        EXPECT_EQ(rec::countOf("glDrawElements"), c.draws);
    }
    stage.renderState.word[kRsTextureFilter] = 2;
    stage.renderState.word[kRsMipmaps] = 0;
    gl->textTexture = name;
    // The texture is passed in this time, where the loop passed null and left the stage to find it
    // through the sector's material.
    stage.RenderTextTexture(0, &sector, texture);
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_TRUE(glIsEnabled(GL_ALPHA_TEST));
    // A source factor of ONE suits text pixels whose colours are already multiplied by their
    // alpha.
    EXPECT_EQ(integer(GL_BLEND_SRC), GL_ONE);
    EXPECT_EQ(integer(GL_BLEND_DST), GL_ONE_MINUS_SRC_ALPHA);
    GLint minify = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minify);
    EXPECT_EQ(minify, GL_LINEAR) << "quality 2 without mipmaps";
    // Taken off the texture object before the name is deleted, so that TearDown does not destroy
    // an object still holding a dead name.
    gl->textTexture = 0;
    glDeleteTextures(1, &name);
    glDisableClientState(GL_VERTEX_ARRAY);
    sector.indices = nullptr;
    sector.material = nullptr;
}

}  // namespace
