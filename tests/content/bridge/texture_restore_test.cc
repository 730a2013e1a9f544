// The GL texture names of picture objects as the host sees them, and the rebuild after the host
// made a new GL context: over the GL stage in the offscreen context, with the call recorder
// watching deletions, a recording callback object in place of Java, hand-built texture and bitmap
// records and a model loaded from written content whose material takes its alpha from a second
// texture.
#include <GLES/gl.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "content/bridge/pze_driver.h"
#include "content/bridge/pze_error.h"
#include "content/bridge/pze_neighbours.h"
#include "content/gl/gl_bitmap.h"
#include "content/gl/gl_stage.h"
#include "tests/content/stage/stage_support.h"
#include "tests/content/support/andr_func_stub.h"
#include "tests/content/support/scene_builder.h"
#include "tests/content/support/text_record.h"
#include "tests/support/gl_offscreen.h"
#include "tests/support/gl_recorder.h"

namespace {

using tavi::test::GlOffscreen;
using tavi::test::Rgba;
using tavi::test::content::ModelFiles;
using tavi::test::content::ModelRecord;
using tavi::test::content::PictureRecord;
using tavi::test::content::SectorWriter;
namespace rec = tavi::test::gl;

constexpr int kWidth = 64;
constexpr int kHeight = 48;

// Java's side of texts drawn into textures: each re-render answers the name scripted for its
// texture cast.
class RestoringJava : public tavi::test::content::AndrFuncStub {
  public:
    int TextReRenderToTexture(int id) override {
        reRendered.push_back(id);
        return names.count(id) ? names[id] : 0;
    }
    std::vector<int> reRendered;
    std::map<int, int> names;
};

// A one-triangle model whose sector shows texture 0 with the alpha of texture 1.
std::string maskedTriangle() {
    ModelRecord m;
    m.vertices = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    m.polygons = {{0, 1, 2}};
    m.polygonSectors = {0};
    m.sectors = {SectorWriter().kind(0).name("s").texture(0).alphaTexture(1).bytes()};
    return m.bytes();
}

// Textures 0 (green) and 1 (its mask), bitmap 0 (red) and the masked model on the GL stage of an
// instance that keeps its cast data, made the way the player makes them at the project start.
class TextureRestore : public testing::Test {
  protected:
    void SetUp() override {
        GlOffscreen &surface = GlOffscreen::get(kWidth, kHeight);
        ASSERT_TRUE(surface.ready());
        instance.runMode = kPzeRunModeKeepCasts;
        instance.textureDepth = 32;
        instance.callbacks = &java;
        instance.stage = &stage;
        stage.instance = &instance;
        stage.screenWidth = stage.stageWidth = kWidth;
        stage.screenHeight = stage.stageHeight = kHeight;
        stage.EXCreateStage();
        models = files.load({maskedTriangle()});
        ASSERT_NE(models, nullptr);
        textureTable = {&green.record, &mask.record};
        bitmapTable = {&red.record};
        block.modelCount = 1;
        block.models = models;
        block.textureCount = 2;
        block.textures = textureTable.data();
        block.bitmapCount = 1;
        block.bitmaps = bitmapTable.data();
        ASSERT_EQ(
            stage.EXCreateStageObject(&block, 0, nullptr, nullptr, nullptr, false, true, viewports,
                                      true, true, false, true, nullptr, nullptr, nullptr, nullptr),
            ERR_OK);
    }
    void TearDown() override {
        rec::stopRecording();
        stage.EXDeleteStageObject(false, true);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }

    CTextureGL *texture(int k) { return static_cast<CTextureGL *>(textureTable[k]->stageObject); }
    CTRBitmapGL *bitmap() { return static_cast<CTRBitmapGL *>(red.record.stageObject); }

    // The red bitmap drawn at (3, 2) over black shows at its corners and nowhere around.
    void expectBitmapDrawn() {
        stage.RenderBitmapInit();
        stage.FillBuffer(0xFF000000, nullptr);
        ASSERT_NE(bitmap(), nullptr);
        bitmap()->BltBitmap(3, 2, nullptr);
        const GlOffscreen &surface = GlOffscreen::get();
        const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        std::string message;
        for (auto [x, y] : {std::pair{3, 2}, {6, 5}})
            EXPECT_TRUE(surface.pixelNear(x, y, Rgba{255, 0, 0, 255}, 0, name, &message))
                << message;
        for (auto [x, y] : {std::pair{2, 2}, {7, 5}, {3, 6}})
            EXPECT_TRUE(surface.pixelNear(x, y, Rgba{0, 0, 0, 255}, 0, name, &message)) << message;
    }

    RestoringJava java;
    PZE_INSTANCE instance{};
    CStageGL stage;
    ModelFiles files;
    MODELDATA **models = nullptr;
    PictureRecord green{4, 4, 24, [](int, int) { return 0x00FF00u; }};
    PictureRecord mask{4, 4, 24, [](int x, int) { return x < 2 ? 0xFFFFFFu : 0u; }};
    PictureRecord red{4, 4, 24, [](int, int) { return 0xFF0000u; }};
    std::vector<BMPDATA *> textureTable, bitmapTable;
    CASTTABLEBLOCK block{};
    STAGEVIEWPORT viewports[kStageViewports]{};
};

TEST_F(TextureRestore, ANewContextGetsNewObjectsAndNoStaleNameIsDeleted) {
    // In the old context: the textures uploaded, texture 0's text drawn by Java, the material's
    // alpha texture combined, the bitmap drawn.
    ASSERT_NE(texture(0), nullptr);
    ASSERT_NE(texture(0)->GetTextureID(), 0u);
    ASSERT_NE(texture(1)->GetTextureID(), 0u);
    tavi::test::content::TextRecord text;
    ASSERT_EQ(texture(0)->RenderTextTexture(&stage, &text.text, nullptr, 0), 1);
    ASSERT_NE(texture(0)->textTexture, 0u);
    ASSERT_NE(texture(0)->alphaTextures, nullptr);
    ASSERT_NE(texture(0)->alphaTextures[1], 0u);
    expectBitmapDrawn();

    // The host loses the context and makes a new one, where its own textures take the first
    // names again: a delete of any name of the old context would hit one of them.
    GlOffscreen &surface = GlOffscreen::get();
    surface.loseContext();
    ASSERT_TRUE(surface.recreate());
    GLuint hosts[16];
    glGenTextures(16, hosts);
    for (GLuint name : hosts) glBindTexture(GL_TEXTURE_2D, name);
    java.names = {{0, static_cast<int>(hosts[0])}, {1, static_cast<int>(hosts[1])}};

    rec::startRecording();
    EXPECT_EQ(RestoreTexture(&instance), ERR_OK);
    rec::stopRecording();
    // Every name generated is still there: no name, old or new, was deleted.
    EXPECT_EQ(rec::liveTextures(), rec::countOf("glGenTextures"));
    for (GLuint name : hosts) EXPECT_EQ(glIsTexture(name), GL_TRUE) << name;

    // Both textures were made again, each asking Java for its text once, in cast order.
    EXPECT_EQ(java.reRendered, (std::vector<int>{0, 1}));
    ASSERT_NE(texture(0), nullptr);
    ASSERT_NE(texture(1), nullptr);
    EXPECT_EQ(texture(0)->textTexture, hosts[0]);
    EXPECT_EQ(texture(1)->textTexture, hosts[1]);
    // The model's material has its alpha texture again, made in the new context.
    ASSERT_NE(texture(0)->alphaTextures, nullptr);
    EXPECT_NE(texture(0)->alphaTextures[1], 0u);
    EXPECT_EQ(glIsTexture(texture(0)->alphaTextures[1]), GL_TRUE);
    EXPECT_EQ(texture(0)->translucent, 1);
    const GLuint picture = texture(0)->GetTextureID();
    EXPECT_EQ(glIsTexture(picture), GL_TRUE);
    for (GLuint name : hosts) EXPECT_NE(picture, name);
    expectBitmapDrawn();
}

TEST_F(TextureRestore, NothingIsRebuiltOutsideTheKeepingRunModeOrWithoutAStage) {
    texture(0)->GetTextureID();
    CBitmapCast *before[3] = {texture(0), texture(1), bitmap()};
    const uint32_t name = texture(0)->texture;
    instance.runMode = 0;
    rec::startRecording();
    EXPECT_EQ(RestoreTexture(&instance), ERR_OK);
    instance.runMode = kPzeRunModeKeepCasts;
    instance.stage = nullptr;
    EXPECT_EQ(RestoreTexture(&instance), ERR_OK);
    EXPECT_EQ(RestoreTexture(nullptr), ERR_OK);
    instance.stage = &stage;
    rec::stopRecording();
    EXPECT_TRUE(rec::recordedCalls().empty());
    EXPECT_TRUE(java.reRendered.empty());
    EXPECT_EQ(texture(0), before[0]);
    EXPECT_EQ(texture(1), before[1]);
    EXPECT_EQ(bitmap(), before[2]);
    EXPECT_EQ(texture(0)->texture, name);
}

TEST_F(TextureRestore, JavaSetsReadsAndForgetsTheNamesOfTexturesAndBitmaps) {
    ASSERT_NE(texture(1)->GetTextureID(), 0u);
    ASSERT_NE(bitmap()->GetTextureID(), 0u);
    // Cast kinds other than 1 and 2, and indexes outside the tables, have no name.
    for (auto [kind, index] : {std::pair{0, 0}, {3, 0}, {1, -1}, {1, 2}, {2, 1}})
        EXPECT_EQ(PzeCastTextureId(&instance, kind, index), nullptr) << kind << " " << index;
    EXPECT_EQ(PzeCastTextureId(nullptr, 1, 0), nullptr);
    uint32_t *slot = PzeCastTextureId(&instance, 1, 1);
    ASSERT_EQ(slot, &texture(1)->texture);
    ASSERT_EQ(PzeCastTextureId(&instance, 2, 0), &bitmap()->texture);

    // Forgetting drops the names and the kept texels without deleting a texture: Java owns them.
    tavi::test::content::TextRecord text;
    ASSERT_EQ(texture(1)->RenderTextTexture(&stage, &text.text, nullptr, 0), 1);
    const GLuint names[3] = {texture(1)->texture, texture(1)->textTexture, bitmap()->texture};
    rec::startRecording();
    PzeForgetCastTexture(&instance, 1, 1);
    PzeForgetCastTexture(&instance, 2, 0);
    PzeForgetCastTexture(&instance, 1, 5);
    PzeForgetCastTexture(&instance, 0, 0);
    EXPECT_EQ(texture(1)->texture, 0u);
    EXPECT_EQ(texture(1)->textTexture, 0u);
    EXPECT_EQ(texture(1)->pixBuffer, nullptr);
    EXPECT_EQ(bitmap()->texture, 0u);
    stage.EXDeleteCast(1, 1);
    stage.EXDeleteCast(2, 0);
    rec::stopRecording();
    EXPECT_EQ(rec::liveTextures(), 0) << "no name deleted";
    // The text texture's name was only generated (Java binds it), so it is no texture yet.
    EXPECT_EQ(glIsTexture(names[0]), GL_TRUE);
    EXPECT_EQ(glIsTexture(names[2]), GL_TRUE);
    glDeleteTextures(3, names);
}

}  // namespace
