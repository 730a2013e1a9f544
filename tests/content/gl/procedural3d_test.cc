// A 3D procedural track on the GL stage, drawn by a test plug-in loaded from the native-library
// folder of the build tree: the plug-in draws the model sector its track names at the frame's
// matrix through the host's model callback, in red by an override of the model's green
// material, and the stage's pick at a point of that sector finds the procedural track and the
// model cast. A 60-degree camera at the origin looks along +z; the frame stands 10 ahead.
#include <GLES/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "content/gl/gl_model.h"
#include "content/gl/gl_stage.h"
#include "content/stage/pz_procedural.h"
#include "content/stage/pz_special_frames.h"
#include "tests/content/stage/square_model.h"
#include "tests/content/support/stage_scene.h"
#include "tests/content/testlibs/library_folder.h"
#include "tests/support/gl_offscreen.h"

namespace {

using tavi::test::GlOffscreen;

class ProceduralModelTrack : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(GlOffscreen::get(64, 48).ready());
        std::memset(&instance, 0, sizeof instance);
        instance.callbacks = &folder;
        SetThreadGlobals(&instance);
        scene = std::make_unique<tavi::test::content::StageScene>(64, 48);
        CStageGL &stage = *scene->stage;
        scene->viewports[0].bgMode = 1;  // black background

        // Model cast 1 is the square; cast 0 has no record.
        models[1] = &square.data;
        stage.casts.models = models;
        stage.casts.modelCount = 2;
        stage.workModelFrame = new CModelFrame(&stage);

        record.pluginName = name;
        record.libraryIndex = -1;
        procedurals[0] = &record;
        stage.casts.procedurals = procedurals;
        stage.casts.proceduralCount = 1;
        CreateCProcedural(&stage, &record, 0);
        RENDERSCORE &rs = scene->addTrack(kTrackTypeProcedural3D, 0);
        rs.trackData = block;
        rs.transform[kTransPosX] = 2;
        rs.transform[kTransPosX + 2] = 10;
        track = scene->lastTrack();
        stage.frameTable[track] = new CProceduralFrame3D(&stage, track, nullptr, -1);
    }
    void TearDown() override {
        CStageGL &stage = *scene->stage;
        delete stage.frameTable[track];
        stage.frameTable[track] = nullptr;
        ReleaseProcedural(static_cast<CProcedural *>(record.binding));
        delete stage.workModelFrame;
        stage.workModelFrame = nullptr;
        stage.casts.models = nullptr;
        stage.casts.modelCount = stage.casts.proceduralCount = 0;
        stage.casts.procedurals = nullptr;
        scene.reset();
        SetThreadGlobals(nullptr);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
    void view() {
        ASSERT_EQ(scene->stage->EXRenderStageView(scene->viewports, 1, 0, 0), 0);
        glFinish();
        GlOffscreen::get().readPixels();
    }
    tavi::test::Rgba at(int x, int y) { return GlOffscreen::get().pixel(x, y); }
    // Where the square's centre and half side land: x = 2 at depth 10 over t = tan(30 degrees).
    static int centreX() { return 32 + static_cast<int>(std::lround(2 / (10 * kTan) * 32)); }
    static int halfSide() { return static_cast<int>(1 / (10 * kTan) * 32); }
    static constexpr float kTan = 0.57735027f;

    tavi::test::content::TestLibraryFolder folder;
    PZE_INSTANCE instance;
    std::unique_ptr<tavi::test::content::StageScene> scene;
    tavi::test::content::SquareModel<CModelGL, CSectorGL, CMaterialGL> square;
    MODELDATA *models[2] = {};
    char name[32] = "plugins\\modelgen.dll";
    PROCEDURALDATA record{};
    PROCEDURALDATA *procedurals[1] = {};
    int32_t block[3] = {1, 0, 1};  // model cast 1, sector 0, red override
    int track = 0;
};

TEST_F(ProceduralModelTrack, TheOverrideDrawsTheSectorRedAtTheFrameMatrix) {
    auto *binding = static_cast<CProcedural *>(record.binding);
    ASSERT_NE(binding, nullptr);
    ASSERT_NE(binding->library, nullptr);
    ASSERT_NE(binding->render3D, nullptr);
    view();
    const int cx = centreX(), h = halfSide();
    for (int x : {cx - h + 1, cx, cx + h - 1}) {
        SCOPED_TRACE(x);
        EXPECT_GT(at(x, 24).r, 200);
        EXPECT_LT(at(x, 24).g, 50);
    }
    for (int x : {cx - h - 2, cx + h + 2, 32}) EXPECT_LT(at(x, 24).r, 50) << x;
    // The model keeps its own green outside the generator's draw.
    EXPECT_EQ(square.material.diffuse.r, 0);
    EXPECT_EQ(square.material.diffuse.g, 1);
    EXPECT_EQ(scene->stage->workModelFrame->model, nullptr);

    // Without the override the same sector shows its material.
    block[2] = 0;
    view();
    EXPECT_GT(at(cx, 24).g, 200);
    EXPECT_LT(at(cx, 24).r, 50);
}

TEST_F(ProceduralModelTrack, APickOnTheSectorFindsTheProceduralTrackAndItsModel) {
    view();  // the frame gets its matrix from the track
    struct Case {
        int x;
        int track, model;
    } cases[] = {
        {centreX(), track, 1}, {centreX() - halfSide() + 2, track, 1}, {32, -1, 0}, {8, -1, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.x);
        int picked = -7, sector = -7, viewport = -7;
        scene->stage->EXGetPickedModel(c.x, 24, &picked, &sector, &viewport);
        EXPECT_EQ(picked, c.track);
        EXPECT_EQ(sector, c.model);  // a procedural hit reports the model cast
        EXPECT_EQ(viewport, 0);
        EXPECT_EQ(scene->stage->pickedProcedural, c.track);
    }
    // The host draws again after the pick.
    auto *binding = static_cast<CProcedural *>(record.binding);
    EXPECT_EQ(binding->host.Render3DModel, &Render3DModel);
}

}  // namespace
