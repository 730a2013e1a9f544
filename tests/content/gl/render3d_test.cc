// The GL back end's 3D set-up read back from the software context: hardware light values of each
// light kind, the light limit and the disabling of unused lights, the ambient light, the clip
// coordinates of billboards and the billboard size read-out. Every case ends with no GL error.
#include <GLES/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "content/gl/gl_bitmap.h"
#include "content/gl/gl_model.h"
#include "content/gl/gl_stage.h"
#include "content/stage/pz_render_target.h"
#include "content/stage/pz_special_frames.h"
#include "tests/content/support/scene_builder.h"
#include "tests/support/gl_offscreen.h"
#include "tests/support/gl_recorder.h"
#include "tests/support/log_capture.h"

namespace {

using tavi::test::GlOffscreen;
using tavi::test::content::PictureRecord;

class GlRender3D : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(GlOffscreen::get(64, 48).ready());
        std::memset(&instance_, 0, sizeof instance_);
        instance_.textureDepth = 16;
        stage_ = std::make_unique<CStageGL>();
        stage_->instance = &instance_;
        stage_->screenWidth = stage_->stageWidth = 64;
        stage_->screenHeight = stage_->stageHeight = 48;
        stage_->EXCreateStage();
        stage_->options = &options_;
        scores_.resize(12);
        for (auto &r : scores_) {
            r.castIndex = r.parentIndex = -1;
            r.transform[kTransScaleX] = r.transform[kTransScaleX + 1] =
                r.transform[kTransScaleX + 2] = 1;
        }
        for (auto &r : scores_) pointers_.push_back(&r);
        stage_->renderScores = pointers_.data();
        stage_->renderScoreCount = static_cast<int32_t>(pointers_.size());
    }
    void TearDown() override {
        tavi::test::gl::setPaletteMode(false);
        lights_.clear();
        stage_->renderScores = nullptr;
        stage_->renderScoreCount = 0;
        stage_.reset();
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
    CLightFrame &light(int kind) {
        lights_.push_back(std::make_unique<CLightFrame>(
            stage_.get(), kind, static_cast<int>(lights_.size()), nullptr, -1));
        CLightFrame &l = *lights_.back();
        l.on = 1;
        l.colour[0] = l.colour[1] = l.colour[2] = l.colour[3] = 1;
        return l;
    }
    float lightValue(int number, GLenum what) {
        GLfloat v[4] = {};
        glGetLightfv(GL_LIGHT0 + number, what, v);
        return v[0];
    }

    PZE_INSTANCE instance_;
    STAGEOPTION options_{};
    std::unique_ptr<CStageGL> stage_;
    std::vector<RENDERSCORE> scores_;
    std::vector<RENDERSCORE *> pointers_;
    std::vector<std::unique_ptr<CLightFrame>> lights_;
};

TEST_F(GlRender3D, LightKindsGiveTheirSpotAndAttenuationValues) {
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    struct Case {
        int kind;
        float outer, inner;
        float exponent, cutoff;
        float linear;  // GL's linear attenuation for a linear value of 10
    };
    const std::vector<Case> cases = {
        {kLightSpot, 1, 1, 0.2f, 28.647894f, 0.001f},
        {kLightSpot, 1, 0.001f, 128, 28.647894f, 0.001f},
        {kLightPoint, 1, 1, 0, 180, 0.001f},
        {kLightDirectional, 1, 1, 0, 180, 0},
        {7, 1, 1, 0, 180, 0},  // other kinds: attenuation (1, 0, 0)
    };
    int next = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        CLightFrame &l = light(c.kind);
        l.outerCone = c.outer;
        l.innerCone = c.inner;
        l.attenuation[0] = 1;
        l.attenuation[1] = 10;
        l.worldMatrix.at(2, 0) = 0, l.worldMatrix.at(2, 1) = -1, l.worldMatrix.at(2, 2) = 0;
        l.SetLightParam(&next);
        ASSERT_EQ(l.glLight, GL_LIGHT0 + next - 1);
        EXPECT_NEAR(lightValue(next - 1, GL_SPOT_EXPONENT), c.exponent, 1e-4);
        EXPECT_NEAR(lightValue(next - 1, GL_SPOT_CUTOFF), c.cutoff, 1e-4);
        EXPECT_NEAR(lightValue(next - 1, GL_LINEAR_ATTENUATION), c.linear, 1e-6);
        EXPECT_TRUE(glIsEnabled(static_cast<GLenum>(l.glLight)));
        if (c.kind == kLightDirectional) {
            GLfloat p[4];
            glGetLightfv(static_cast<GLenum>(l.glLight), GL_POSITION, p);
            EXPECT_FLOAT_EQ(p[1], 1);  // toward the light: minus its direction
            EXPECT_FLOAT_EQ(p[3], 0);
        }
    }
    // With the physical-light option the linear value is divided by the range.
    options_.flags = kStageOptionPhysicalLight;
    CLightFrame &p = light(kLightPoint);
    p.attenuation[1] = 10;
    p.range = 4;
    p.SetLightParam(&next);
    EXPECT_NEAR(lightValue(next - 1, GL_LINEAR_ATTENUATION), 2.5f, 1e-6);
}

TEST_F(GlRender3D, LightsBeyondTheLimitGetNoNumberAndUnusedLightsAreOff) {
    ASSERT_EQ(stage_->maxLights, 8);
    int next = 0;
    for (int i = 0; i < 10; ++i) light(kLightPoint).SetLightParam(&next);
    EXPECT_EQ(next, 8);
    EXPECT_EQ(lights_[7]->glLight, GL_LIGHT0 + 7);
    EXPECT_EQ(lights_[8]->glLight, -1);
    EXPECT_EQ(lights_[9]->glLight, -1);
    lights_[9]->SetLightFlip();  // no number: nothing
    CLightFrame &off = light(kLightPoint);
    off.on = 0;
    next = 0;
    off.SetLightParam(&next);
    EXPECT_EQ(off.glLight, -1);
    EXPECT_EQ(next, 0);
    // A view that used three lights switches the other five off before drawing.
    EXPECT_EQ(stage_->Render3DMain(3), 1);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(glIsEnabled(GL_LIGHT0 + i), i < 3) << i;
    lights_[0]->on = 0;
    lights_[0]->SetLightFlip();
    EXPECT_FALSE(glIsEnabled(GL_LIGHT0));
}

TEST_F(GlRender3D, AmbientIsCappedAndFullWithoutLighting) {
    stage_->renderState.word[kRsLighting] = 1;
    stage_->ambient[0] = 0.25f, stage_->ambient[1] = 1.5f, stage_->ambient[2] = 0.5f;
    stage_->SetAmbientLight();
    GLfloat a[4];
    glGetFloatv(GL_LIGHT_MODEL_AMBIENT, a);
    EXPECT_FLOAT_EQ(a[0], 0.25f);
    EXPECT_FLOAT_EQ(a[1], 1);
    EXPECT_FLOAT_EQ(a[2], 0.5f);
    EXPECT_FLOAT_EQ(a[3], 1);
    stage_->renderState.word[kRsLighting] = 0;
    stage_->ambient[0] = 0.25f;
    stage_->SetAmbientLight();
    glGetFloatv(GL_LIGHT_MODEL_AMBIENT, a);
    EXPECT_FLOAT_EQ(a[0], 1);
}

TEST(GlRender3DMath, ClipCoordinatesOfARowThreePoint) {
    MATRIX a{}, p{};
    a.at(3, 0) = 2, a.at(3, 1) = 3, a.at(3, 2) = 5, a.at(3, 3) = 1;
    p.at(0, 0) = 1.5f, p.at(1, 1) = 2, p.at(2, 2) = 1.25f, p.at(3, 2) = -0.5f, p.at(2, 3) = 1;
    float out[4];
    MatrixSubMult(a, p, out);
    EXPECT_FLOAT_EQ(out[0], 3);
    EXPECT_FLOAT_EQ(out[1], 6);
    EXPECT_FLOAT_EQ(out[2], -1.25f * 5 + 0.5f);
    EXPECT_FLOAT_EQ(out[3], -5);
}

TEST_F(GlRender3D, BillboardSizeKinds) {
    STAGEVIEWPORT vp[4] = {};
    vp[0].screenRect = {0, 0, 64, 48};
    stage_->viewports = vp;
    scores_[2].type = kTrackTypeTextureBillboard;
    scores_[2].castIndex = 0;
    CFrame *table[13] = {};
    stage_->frameTable = table;
    CBillBoardFrame b(stage_.get(), 2, nullptr, -1, kTrackTypeTextureBillboard);
    table[2] = &b;
    b.cache[0] = {-0.5f, 0.5f, 0.25f, -0.25f, -3};
    EXPECT_EQ(stage_->GetTexBillboardSize(2, 0), 16);  // (x0 + 1) x 32
    EXPECT_EQ(stage_->GetTexBillboardSize(2, 1), 12);  // (1 - y0) x 24
    EXPECT_EQ(stage_->GetTexBillboardSize(2, 2), 24);  // (x1 - x0) x 32
    EXPECT_EQ(stage_->GetTexBillboardSize(2, 3), 18);  // (y0 - y1) x 24
    EXPECT_EQ(stage_->GetTexBillboardSize(2, 4), 0);
    EXPECT_EQ(stage_->GetTexBillboardSize(3, 0), 0);  // no billboard frame
    table[2] = nullptr;
    stage_->frameTable = nullptr;
    stage_->viewports = nullptr;
}

// A square of side 2 at depth 10 in front of a 60-degree camera at the origin, drawn unlit in red
// over a black surface, by a hand-built sector. Skinned by one bone whose frame moves it, it
// must land where the moved mesh would.
class GlSectorDraw : public GlRender3D {
  protected:
    void SetUp() override {
        GlRender3D::SetUp();
        camera_.nearClip = 1;
        camera_.farClip = 100;
        camera_.fieldOfView = 60;
        cameras_[0] = &camera_;
        stage_->casts.cameras = cameras_;
        stage_->casts.cameraCount = 1;
        scores_[0].type = kTrackTypeCamera;
        scores_[0].castIndex = 0;
        scores_[0].visible = 1;
        table_[0] = cameraFrame_ = new CCameraFrame(stage_.get(), 0, nullptr, -1);
        stage_->frameTable = table_;
        for (auto &v : viewports_) v.cameraTrack = -1;
        viewports_[0].screenRect = viewports_[0].stageRect = {0, 0, 64, 48};
        viewports_[0].enabled = 1;
        viewports_[0].clearDepth = 1;
        stage_->viewports = viewports_;
        stage_->defaultCameraTrack = 0;
        stage_->ready = 1;
        stage_->scaleX = stage_->scaleY = 1;  // the surface is the screen

        sector_ = new CSectorGL();
        const float square[12] = {-1, -1, 10, 1, -1, 10, 1, 1, 10, -1, 1, 10};
        sector_->positions = new float[12];
        std::memcpy(sector_->positions, square, sizeof square);
        // Two triangles, both wound clockwise as seen from the camera (the front face).
        const uint16_t idx[6] = {0, 3, 2, 0, 2, 1};
        sector_->indices = new uint16_t[6];
        std::memcpy(sector_->indices, idx, sizeof idx);
        sector_->vertexCount = sector_->totalVertexCount = 4;
        sector_->faceCount = 2;
        sector_->indexCount = 6;
        sector_->record = &record_;
        record_.drawDistance = 1;  // the loader's default
        material_.record = &record_;
        material_.diffuse = {1, 0, 0, 1};
        sector_->material = &material_;
        model_.sectors = new CSector *[1] { sector_ };
        model_.sectorCount = 1;
        sector_->model = &model_;
        frame_.model = &model_;
        frame_.accumulatedScale = {1, 1, 1};
    }
    void TearDown() override {
        // Unhook the model track that addModelTrack linked into the stage, so that the frame
        // neither is reached through the stage nor reaches back into it once the stage is gone.
        table_[1] = nullptr;
        stage_->totalSectors = 0;
        frame_.stage = nullptr;
        sector_->material = nullptr;
        delete cameraFrame_;
        stage_->frameTable = nullptr;
        stage_->viewports = nullptr;
        GlRender3D::TearDown();
    }
    void addModelTrack();
    // Clears to black, sets the view up and draws the sector once.
    void draw() {
        ASSERT_TRUE(stage_->SetCamera());
        stage_->FillBuffer(0xFF000000, nullptr);
        stage_->RenderViewInit(&viewports_[0]);
        frame_.CulcTransViewMatrix(stage_->cameraMatrix, &stage_->view.view);
        stage_->DrawSector(&frame_, sector_, nullptr, nullptr, false);
        glFinish();
        GlOffscreen::get().readPixels();
        EXPECT_EQ(stage_->drawAbortCode, 0);
    }
    bool red(int x, int y) { return GlOffscreen::get().pixel(x, y).r > 200; }
    // A half side of 1 at `depth` projected by hand, over t = tan(30 degrees).
    int halfWidthPixels(float depth = 10) const {
        const float t = std::tan(30 * 0.01745329f);
        return static_cast<int>(1 / (depth * t) * 32);
    }

    CAMERADATA camera_{};
    CAMERADATA *cameras_[1] = {};
    CFrame *table_[13] = {};
    CCameraFrame *cameraFrame_ = nullptr;
    STAGEVIEWPORT viewports_[4] = {};
    SECTDATA record_{};
    CMaterialGL material_;
    CModelGL model_;
    CSectorGL *sector_ = nullptr;
    CModelFrame frame_;
};

TEST_F(GlSectorDraw, SquareFillsItsProjectedBoxAndBackFacesAreCulled) {
    draw();
    const int h = halfWidthPixels();
    EXPECT_TRUE(red(32, 24));
    EXPECT_TRUE(red(32 - h + 2, 24));
    EXPECT_TRUE(red(32 + h - 2, 24));
    EXPECT_FALSE(red(32 - h - 2, 24));
    EXPECT_FALSE(red(32 + h + 2, 24));
    // Seen from behind (wound the other way) nothing is drawn.
    std::swap(sector_->indices[1], sector_->indices[2]);
    std::swap(sector_->indices[4], sector_->indices[5]);
    draw();
    EXPECT_FALSE(red(32, 24));
    // Mirrored views swap the front face with the picture, so the front stays the front: the
    // back winding is still culled and the front winding drawn, with one or both axes mirrored.
    for (uint32_t flags : {2u, 6u}) {
        SCOPED_TRACE(flags);
        viewports_[0].flags = flags;
        draw();
        EXPECT_FALSE(red(32, 24));
        std::swap(sector_->indices[1], sector_->indices[2]);
        std::swap(sector_->indices[4], sector_->indices[5]);
        draw();
        EXPECT_TRUE(red(32, 24));
        std::swap(sector_->indices[1], sector_->indices[2]);
        std::swap(sector_->indices[4], sector_->indices[5]);
    }
    // Drawn with half the far distance, the square at 10 is clipped away at a factor of 0.05.
    viewports_[0].flags = 0;
    std::swap(sector_->indices[1], sector_->indices[2]);
    std::swap(sector_->indices[4], sector_->indices[5]);
    record_.drawDistance = 0.05f;  // 5 units
    draw();
    EXPECT_FALSE(red(32, 24));
    record_.drawDistance = 0.2f;  // 20 units
    draw();
    EXPECT_TRUE(red(32, 24));
}

TEST_F(GlSectorDraw, CubeFillsTheProjectedBoxOfItsNearFace) {
    // A cube of side 2 centred 10 ahead: every face wound clockwise as seen from outside, the
    // near face (depth 9) last. The far and side faces all turn away from the camera.
    const float corners[24] = {-1, -1, 9,  1, -1, 9,  -1, 1, 9,  1, 1, 9,
                               -1, -1, 11, 1, -1, 11, -1, 1, 11, 1, 1, 11};
    const uint16_t faces[36] = {4, 6, 2, 4, 2, 0, 1, 3, 7, 1, 7, 5, 1, 5, 4, 1, 4, 0,
                                2, 6, 7, 2, 7, 3, 4, 5, 7, 4, 7, 6, 2, 3, 1, 2, 1, 0};
    delete[] sector_->positions;
    sector_->positions = new float[24];
    std::memcpy(sector_->positions, corners, sizeof corners);
    delete[] sector_->indices;
    sector_->indices = new uint16_t[36];
    std::memcpy(sector_->indices, faces, sizeof faces);
    sector_->vertexCount = sector_->totalVertexCount = 8;
    sector_->faceCount = 12;
    sector_->indexCount = 36;
    draw();
    const int h = halfWidthPixels(9);
    EXPECT_TRUE(red(32, 24));
    EXPECT_TRUE(red(32 - h + 2, 24));
    EXPECT_TRUE(red(32 + h - 2, 24));
    EXPECT_FALSE(red(32 - h - 2, 24));
    EXPECT_FALSE(red(32 + h + 2, 24));
    // Without the near face, what is left is seen from inside: back faces only, all culled.
    sector_->faceCount = 10;
    sector_->indexCount = 30;
    draw();
    for (int x = 32 - h; x <= 32 + h; ++x) EXPECT_FALSE(red(x, 24)) << x;
}

TEST_F(GlSectorDraw, AGlErrorAfterASectorEndsTheView) {
    namespace rec = tavi::test::gl;
    ASSERT_TRUE(stage_->SetCamera());
    stage_->RenderViewInit(&viewports_[0]);
    frame_.CulcTransViewMatrix(stage_->cameraMatrix, &stage_->view.view);
    rec::startRecording();
    rec::failGetErrorAfter("glDrawElements", 1, GL_OUT_OF_MEMORY);
    stage_->DrawSector(&frame_, sector_, nullptr, nullptr, false);
    rec::stopRecording();
    EXPECT_EQ(stage_->drawAbortCode, ERR_RENDER);
    // The next view starts clean: an empty view draws and answers 1.
    EXPECT_EQ(stage_->Render3DMain(0), 1);
    EXPECT_EQ(stage_->drawAbortCode, 0);
}

// Track 1 is the square's model track; its frame keeps cast 0, so the per-frame update keeps it.
void GlSectorDraw::addModelTrack() {
    scores_[1].type = kTrackTypeModel;
    scores_[1].castIndex = 0;
    scores_[1].visible = 1;
    frame_.CreateFrame(stage_.get(), 1, nullptr);
    frame_.kind = kFrameModel;
    frame_.castIndex = 0;
    frame_.nodeIndex = kNodePlain;
    frame_.renderEntries = new FSECTORTBL[2]();
    frame_.renderEntries[0].track = 1;
    model_.centre = sector_->centre = {0, 0, 10};
    model_.radius = sector_->radius = 1.5f;
    table_[1] = &frame_;
    stage_->totalSectors = 1;
    stage_->trackRangeEnd = stage_->renderScoreCount;
}

TEST_F(GlSectorDraw, AWholeViewDrawsTheBackgroundAndTheSortedSector) {
    // The view draws the model track over viewport 0's background colour.
    addModelTrack();
    viewports_[0].bgMode = 1;
    viewports_[0].bgColor = 0x00FF0000;  // blue, red and blue exchanged on the way out
    ASSERT_EQ(stage_->EXRenderStageView(viewports_, 1, 0, 0), 0);
    glFinish();
    GlOffscreen::get().readPixels();
    EXPECT_TRUE(red(32, 24));
    const auto corner = GlOffscreen::get().pixel(1, 1);
    EXPECT_EQ(corner.b, 0xFF);
    EXPECT_EQ(corner.r, 0);
    EXPECT_EQ(stage_->sortBuffer.count, 1);
    // Hidden, the track draws nothing over the background.
    scores_[1].visible = 0;
    ASSERT_EQ(stage_->EXRenderStageView(viewports_, 1, 0, 0), 0);
    glFinish();
    GlOffscreen::get().readPixels();
    EXPECT_FALSE(red(32, 24));
}

TEST_F(GlSectorDraw, ARenderTargetShowsTheCamerasViewOnItsBitmap) {
    // The camera's view of the red square is rendered into a bitmap cast, whose picture then
    // shows the square in the middle over the target's own background. With the content lit and
    // no light but a black ambient, the square is black unless the target draws unlit; limited to
    // a subtree, only that subtree's tracks are drawn.
    addModelTrack();
    sector_->normals = new float[12]();
    for (int v = 0; v < 4; ++v) sector_->normals[3 * v + 2] = -1;
    PictureRecord pic(64, 48, 24, [](int, int) { return 0x0000FFu; });
    BMPDATA *bitmaps[1] = {&pic.record};
    stage_->casts.bitmapCount = 1;
    stage_->casts.bitmaps = bitmaps;
    stage_->CreateBMPSub(&pic.record);
    std::unique_ptr<CBitmapCast> bitmap(static_cast<CBitmapCast *>(pic.record.stageObject));
    ASSERT_TRUE(EXSetRenderdTextureBitmap(stage_.get(), 0, true, kRtCreate, 64, 48, 0));
    ASSERT_TRUE(EXSetRenderdTextureBitmap(stage_.get(), 0, true, kRtBackground, 0x0000FF00, 0, 0));
    // The main view is switched off so that only the target draws the scene.
    viewports_[0].enabled = 0;
    // Draws the target's picture over the whole surface on black and reads the pixels back.
    auto showTarget = [&] {
        stage_->RenderBitmapInit();
        stage_->FillBuffer(0xFF000000, nullptr);
        POINT q[4] = {{0, 0}, {64, 0}, {64, 48}, {0, 48}};
        bitmap->RenderTRBitmap(q, 0xFF, nullptr, nullptr);
        glFinish();
        GlOffscreen::get().readPixels();
    };
    struct Case {
        int lighting, unlit;
        bool red;
    } cases[] = {{0, 0, true}, {1, 0, false}, {1, 1, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lighting * 10 + c.unlit);
        stage_->renderState.word[kRsLighting] = c.lighting;
        ASSERT_TRUE(EXSetRenderdTextureBitmap(stage_.get(), 0, true, kRtFlags, c.unlit, 0, 0));
        ASSERT_EQ(stage_->EXRenderStageView(viewports_, 1, 0, 0), 0);
        EXPECT_EQ(stage_->renderState.word[kRsLighting], c.lighting);
        glDisable(GL_LIGHTING);
        showTarget();
        EXPECT_EQ(red(32, 24), c.red);
        const auto corner = GlOffscreen::get().pixel(2, 2);
        EXPECT_EQ(corner.g, 0xFF);
        EXPECT_EQ(corner.r, 0);
    }
    // Limited to a subtree (every track is a root here, so the subtree of track t is t alone),
    // the target draws the square only when its track is in it; 0 limits nothing. The stage's
    // track range is whole again after the pass.
    stage_->renderState.word[kRsLighting] = 0;
    ASSERT_TRUE(EXSetRenderdTextureBitmap(stage_.get(), 0, true, kRtFlags, 0, 0, 0));
    struct Subtree {
        int track;
        bool red;
    } subtrees[] = {{1, true}, {2, false}, {0, true}};
    for (const Subtree &c : subtrees) {
        SCOPED_TRACE(c.track);
        ASSERT_TRUE(EXSetRenderdTextureBitmap(stage_.get(), 0, true, kRtSubtree, 0, 0, c.track));
        ASSERT_EQ(stage_->EXRenderStageView(viewports_, 1, 0, 0), 0);
        EXPECT_EQ(stage_->trackRangeBegin, 0);
        EXPECT_EQ(stage_->trackRangeEnd, stage_->renderScoreCount);
        showTarget();
        EXPECT_EQ(red(32, 24), c.red);
    }
    EXPECT_FALSE(EXSetRenderdTextureBitmap(stage_.get(), 0, true, kRtSubtree, 0, 0, -1));
    EXPECT_FALSE(EXSetRenderdTextureBitmap(stage_.get(), 0, true, kRtSubtree, 0, 0,
                                           stage_->renderScoreCount));
    EXPECT_TRUE(EXSetRenderdTextureBitmap(stage_.get(), 0, true, kRtRelease, 0, 0, 0));
    stage_->casts.bitmapCount = 0;
    stage_->casts.bitmaps = nullptr;
    pic.record.stageObject = nullptr;
}

TEST_F(GlSectorDraw, FrontLinesLieOverTheSceneAndBackLinesUnderIt) {
    addModelTrack();
    stage_->CStageInit(&instance_, nullptr, nullptr, nullptr, 128);
    for (int i = 0; i < stage_->lineCapacity; ++i) stage_->lines[i] = LINE2D{};
    ASSERT_TRUE(EXLine2DOn(stage_.get(), 0, 0, 0, 24, 64, 24, 0, 255, 0, 255, 0));
    ASSERT_TRUE(EXLine2DOn(stage_.get(), 1, 0, 0, 26, 64, 26, 0, 0, 255, 255, 2));
    ASSERT_EQ(stage_->EXRenderStageView(viewports_, 0, 0, 0), 0);
    glFinish();
    GlOffscreen::get().readPixels();
    const auto front = GlOffscreen::get().pixel(32, 24);
    EXPECT_EQ(front.g, 0xFF);
    EXPECT_EQ(front.r, 0);
    EXPECT_TRUE(red(32, 26));  // the square covers the back line
    EXPECT_EQ(GlOffscreen::get().pixel(2, 26).b, 0xFF);
}

TEST_F(GlSectorDraw, ARenderErrorInTheFirstViewportLeavesTheLaterViewportsUndrawn) {
    // Two side-by-side viewports over one camera, each with a blue background, each showing the
    // square at its centre; a GL error after the first drawn sector ends the 3D pass there.
    addModelTrack();
    viewports_[0].screenRect = viewports_[0].stageRect = {0, 0, 32, 48};
    viewports_[1] = viewports_[0];
    viewports_[1].screenRect = viewports_[1].stageRect = {32, 0, 64, 48};
    for (int v = 0; v < 2; ++v) {
        viewports_[v].bgMode = 1;
        viewports_[v].bgColor = 0x00FF0000;
    }
    namespace rec = tavi::test::gl;
    struct Case {
        bool inject;
        bool secondDrawn;
    } cases[] = {{false, true}, {true, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.inject);
        tavi::test::LogCapture log;
        stage_->FillBuffer(0xFF000000, nullptr);
        rec::startRecording();
        if (c.inject) rec::failGetErrorAfter("glDrawElements", 1, GL_OUT_OF_MEMORY);
        ASSERT_EQ(stage_->EXRenderStageView(viewports_, 1, 0, 0), 0);
        rec::stopRecording();
        glFinish();
        GlOffscreen::get().readPixels();
        EXPECT_TRUE(red(16, 24));
        EXPECT_EQ(red(48, 24), c.secondDrawn);
        EXPECT_EQ(stage_->drawAbortCode, c.inject ? ERR_RENDER : 0);
        EXPECT_EQ(log.count("ERR_RENDER(14) line=896 file=GLXRender3D"), c.inject ? 1u : 0u)
            << log.dump();
        while (glGetError() != GL_NO_ERROR) {
        }
    }
}

TEST_F(GlSectorDraw, OpaqueSectorsDrawFirstAndTranslucentOnesFarthestFirst) {
    // A second, green square at depth 5 covers the middle of the red one at 10. Translucent
    // sectors blend over what is already there, so the centre pixel shows the order.
    addModelTrack();
    CSectorGL *nearSector = new CSectorGL();
    const float square[12] = {-.25f, -.25f, 5, .25f, -.25f, 5, .25f, .25f, 5, -.25f, .25f, 5};
    nearSector->positions = new float[12];
    std::memcpy(nearSector->positions, square, sizeof square);
    nearSector->indices = new uint16_t[6];
    std::memcpy(nearSector->indices, sector_->indices, 6 * sizeof(uint16_t));
    nearSector->vertexCount = nearSector->totalVertexCount = 4;
    nearSector->faceCount = 2;
    nearSector->indexCount = 6;
    nearSector->record = &record_;
    nearSector->centre = {0, 0, 5};
    nearSector->radius = 0.5f;
    nearSector->model = &model_;
    CMaterialGL green;
    green.record = &record_;
    nearSector->material = &green;
    delete[] model_.sectors;
    model_.sectors = new CSector *[2] { sector_, nearSector };
    model_.sectorCount = 2;
    frame_.renderEntries[1].track = 1;
    frame_.renderEntries[1].sector = 1;
    stage_->totalSectors = 2;
    viewports_[0].bgMode = 1;
    viewports_[0].bgColor = 0;

    struct Case {
        float farAlpha, nearAlpha;
        tavi::test::Rgba want;
    } cases[] = {
        {1, 1, {0, 255, 0, 255}},       // opaque: the nearer one hides the farther one
        {1, .5f, {128, 128, 0, 255}},   // the opaque far one first, the near one over it
        {.5f, .5f, {64, 128, 0, 255}},  // translucent: the far one first
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.nearAlpha + 2 * c.farAlpha);
        material_.diffuse = {1, 0, 0, c.farAlpha};
        material_.translucent = c.farAlpha < 1;
        green.diffuse = {0, 1, 0, c.nearAlpha};
        green.translucent = c.nearAlpha < 1;
        EXPECT_EQ(stage_->EXRenderStageView(viewports_, 1, 0, 0), 0);
        glFinish();
        EXPECT_EQ(stage_->sortBuffer.count, 2);
        // Colour only: the surface's alpha takes the blend too.
        const auto px = GlOffscreen::get().pixel(32, 24);
        EXPECT_NEAR(px.r, c.want.r, 2);
        EXPECT_NEAR(px.g, c.want.g, 2);
        EXPECT_NEAR(px.b, c.want.b, 2);
    }
    nearSector->material = nullptr;
}

TEST_F(GlSectorDraw, MotionBlurLeavesGhostsAtTheEarlierPlacesWithFallingAlphas) {
    // Three earlier model-views, the square moved 4 and 2 to the left and 2 to the right; the
    // last one written (slot 2) is the most opaque ghost. Each ghost blends red over black.
    struct Case {
        int count;
        int want[3];  // red at the ghosts' centres, slots 0 to 2
    } cases[] = {
        {3, {64, 128, 191}},
        {0, {0, 0, 0}},
    };
    const float offsets[3] = {-4, -2, 2};
    const float pixelsPerUnit = 1 / (10 * std::tan(30 * 0.01745329f)) * 32;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.count);
        draw();
        frame_.blurHistory = new MATRIX[3];
        for (int k = 0; k < 3; ++k) {
            frame_.blurHistory[k] = frame_.glModelView;
            frame_.blurHistory[k].m[12] += offsets[k];
        }
        frame_.blurWords[0] = c.count;
        frame_.blurWords[1] = 3;
        frame_.blurFloat = 1;
        stage_->DoMotionBlur(&frame_, sector_);
        glFinish();
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        for (int k = 0; k < 3; ++k) {
            const int x = 32 + static_cast<int>(std::lround(offsets[k] * pixelsPerUnit));
            EXPECT_NEAR(GlOffscreen::get().pixel(x, 24).r, c.want[k], 2) << "slot " << k;
        }
        EXPECT_TRUE(red(32, 24));  // the square itself stays as it was drawn
        delete[] frame_.blurHistory;
        frame_.blurHistory = nullptr;
        glDisable(GL_BLEND);
        glDepthMask(GL_TRUE);
    }
}

TEST_F(GlSectorDraw, AViewThatIsNotReadyOrSkippedDrawsNothing) {
    addModelTrack();
    viewports_[0].bgMode = 1;
    viewports_[0].bgColor = 0x00FF0000;
    struct Case {
        int ready, scores, mode, result;
        bool drawn;
    } cases[] = {
        {1, 12, 0, 0, true},  {0, 12, 0, 1, false}, {1, 0, 0, 0, false},
        {1, 12, 1, 0, false}, {1, 12, 3, 0, false}, {1, 12, 2, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.ready << " " << c.scores << " " << c.mode);
        stage_->FillBuffer(0xFF000000, nullptr);
        glFinish();
        stage_->ready = c.ready;
        stage_->renderScoreCount = c.scores;
        EXPECT_EQ(stage_->EXRenderStageView(viewports_, 1, 0, c.mode), c.result);
        glFinish();
        EXPECT_EQ(red(32, 24), c.drawn);
        EXPECT_EQ(GlOffscreen::get().pixel(1, 1).b == 0xFF, c.drawn);  // the background
    }
    stage_->ready = 1;
    stage_->renderScoreCount = static_cast<int32_t>(pointers_.size());
}

TEST_F(GlSectorDraw, AnUnclearedFrameWithASmallFirstViewportFillsTheSurfaceFirst) {
    // The left half is the viewport; the right half shows whether the surface was filled.
    addModelTrack();
    viewports_[0].screenRect = viewports_[0].stageRect = {0, 0, 32, 48};
    viewports_[0].bgMode = 1;
    viewports_[0].bgColor = 0x00FF0000;
    stage_->screenBGColor = 0;  // black
    for (int cleared : {0, 1}) {
        SCOPED_TRACE(cleared);
        stage_->FillBuffer(0xFFFFFFFF, nullptr);
        EXPECT_EQ(stage_->EXRenderStageView(viewports_, cleared, 0, 0), 0);
        glFinish();
        EXPECT_TRUE(red(16, 24));
        const auto outside = GlOffscreen::get().pixel(48, 24);
        EXPECT_EQ(outside.g, cleared ? 0xFF : 0);
    }
}

TEST_F(GlSectorDraw, TheTracksSectionOverridesAnimateTheWrapOfTheirSectionOnly) {
    addModelTrack();
    SECTOROVERRIDE entry{};
    entry.firstWrapSet = 1;
    entry.firstWrap[0] = entry.firstWrap[1] = 1;
    entry.firstWrap[2] = 0.25f;
    SECTOROVERRIDETABLE table{1, &entry};
    scores_[1].sectorOverrides = &table;
    ASSERT_EQ(stage_->EXRenderStageView(viewports_, 1, 0, 0), 0);
    EXPECT_EQ(sector_->layer0Animated, 1);
    EXPECT_EQ(sector_->layer1Animated, 0);
    // Without the table the animated layer is reset; a table made for fewer sections than the
    // model has gives the section no entry (and reads nothing past its count).
    scores_[1].sectorOverrides = nullptr;
    ASSERT_EQ(stage_->EXRenderStageView(viewports_, 1, 0, 0), 0);
    EXPECT_EQ(sector_->layer0Animated, 0);
    table.count = 0;
    scores_[1].sectorOverrides = &table;
    ASSERT_EQ(stage_->EXRenderStageView(viewports_, 1, 0, 0), 0);
    EXPECT_EQ(sector_->layer0Animated, 0);
    scores_[1].sectorOverrides = nullptr;
}

TEST_F(GlSectorDraw, ADirectionalLightGivesAmbientPlusDiffuseTimesNDotL) {
    // Normals toward the camera; the light shines along (0, -s, c): N.L = cos of its tilt.
    sector_->normals = new float[12];
    for (int v = 0; v < 4; ++v)
        sector_->normals[3 * v] = 0, sector_->normals[3 * v + 1] = 0,
                             sector_->normals[3 * v + 2] = -1;
    material_.diffuse = {0.5f, 0.5f, 0.5f, 1};
    stage_->renderState.word[kRsLighting] = 1;
    const float tilt = 0.6f;
    CLightFrame &l = light(kLightDirectional);
    l.worldMatrix.at(2, 0) = 0, l.worldMatrix.at(2, 1) = -std::sin(tilt),
                        l.worldMatrix.at(2, 2) = std::cos(tilt);
    ASSERT_TRUE(stage_->SetCamera());
    stage_->FillBuffer(0xFF000000, nullptr);
    stage_->RenderViewInit(&viewports_[0]);
    stage_->ambient[0] = stage_->ambient[1] = stage_->ambient[2] = 0.2f;
    stage_->SetAmbientLight();
    int next = 0;
    l.SetLightParam(&next);
    frame_.CulcTransViewMatrix(stage_->cameraMatrix, &stage_->view.view);
    stage_->DrawSector(&frame_, sector_, nullptr, nullptr, false);
    glFinish();
    GlOffscreen::get().readPixels();
    const float expected = 0.2f * 0.5f + 0.5f * std::cos(tilt);
    const int want = static_cast<int>(expected * 255 + 0.5f);
    const auto px = GlOffscreen::get().pixel(32, 24);
    EXPECT_NEAR(px.r, want, 3);
    EXPECT_NEAR(px.g, want, 3);
    EXPECT_NEAR(px.b, want, 3);
    glDisable(GL_LIGHTING);
}

TEST_F(GlSectorDraw, LinearFogAtAKnownDepthAndEqualEnds) {
    camera_.fogFlags = 1;
    camera_.fogColor = 0x00FFFFFF;
    camera_.fogStart = 5;
    camera_.fogEnd = 15;
    stage_->renderState.word[kRsFog] = 1;
    ASSERT_TRUE(stage_->SetCamera());
    ASSERT_EQ(stage_->fogOn, 1);
    stage_->fogSector = 1;
    stage_->FillBuffer(0xFF000000, nullptr);
    stage_->RenderViewInit(&viewports_[0]);
    frame_.CulcTransViewMatrix(stage_->cameraMatrix, &stage_->view.view);
    stage_->DrawSector(&frame_, sector_, nullptr, nullptr, false);
    glFinish();
    GlOffscreen::get().readPixels();
    // At depth 10 the fog factor is (15 - 10) / (15 - 5) = 0.5: half red, half white.
    const auto px = GlOffscreen::get().pixel(32, 24);
    EXPECT_NEAR(px.r, 255, 3);
    EXPECT_NEAR(px.g, 128, 3);
    EXPECT_NEAR(px.b, 128, 3);
    glDisable(GL_FOG);
    // Equal ends leave a one-unit fog range.
    camera_.fogEnd = 5;
    ASSERT_TRUE(stage_->SetCamera());
    EXPECT_FLOAT_EQ(stage_->fogEnd, 6);
    stage_->fogSector = 0;
}

TEST_F(GlSectorDraw, CpuSkinningMovesTheSquareWithItsBone) {
    ASSERT_FALSE(stage_->paletteExtension);
    sector_->influenceCount = 1;
    sector_->weights = new float[4]{1, 1, 1, 1};
    sector_->vertexUnits = 1;
    sector_->boneIndices = new uint8_t[4]();
    // The bone is the frame's fallback bone frame, moved 1 to the right.
    CModelFrame bone;
    bone.accumulatedScale = {1, 1, 1};
    bone.worldMatrix.at(3, 0) = 1;
    frame_.fallbackBone = &bone;
    ASSERT_TRUE(stage_->SetCamera());
    stage_->SetViewWorld(&viewports_[0]);
    bone.CulcTransViewMatrix(stage_->cameraMatrix, &stage_->view.view);
    draw();
    const int h = halfWidthPixels();
    const int shift = static_cast<int>(1 / (10 * std::tan(30 * 0.01745329f)) * 32);
    EXPECT_TRUE(red(32 + shift + h - 2, 24));
    EXPECT_FALSE(red(32 + shift - h - 2, 24));
    // The vertex arrays were the scratch ones: the sector's own positions stay unchanged.
    EXPECT_FLOAT_EQ(sector_->positions[0], -1);
    frame_.fallbackBone = nullptr;
}

TEST_F(GlSectorDraw, WithThePaletteExtensionTheBonesGoToThePaletteAndNothingIsBlendedHere) {
    namespace rec = tavi::test::gl;
    rec::setPaletteMode(true);
    stage_->EXCreateStage();  // reads the extension list again
    ASSERT_TRUE(stage_->paletteExtension);
    EXPECT_EQ(PaletteLimit(), 3);
    // Two bones: the frame's own (straight) and one moved 1 to the right; every vertex half
    // of each.
    CModelFrame straight, moved;
    straight.accumulatedScale = moved.accumulatedScale = {1, 1, 1};
    moved.worldMatrix.at(3, 0) = 1;
    delete[] model_.sectors;
    model_.sectors = new CSector *[2] { sector_, new CSectorGL() };
    model_.sectorCount = 2;
    frame_.boneFrames = new CFrame *[2] { &straight, &moved };
    sector_->influenceCount = 2;
    sector_->bones[0] = 0, sector_->bones[1] = 1;
    sector_->vertexUnits = 2;
    sector_->weights = new float[8]{.5f, .5f, .5f, .5f, .5f, .5f, .5f, .5f};
    sector_->boneIndices = new uint8_t[8]{0, 1, 0, 1, 0, 1, 0, 1};
    ASSERT_TRUE(stage_->SetCamera());
    stage_->SetViewWorld(&viewports_[0]);
    straight.CulcTransViewMatrix(stage_->cameraMatrix, &stage_->view.view);
    moved.CulcTransViewMatrix(stage_->cameraMatrix, &stage_->view.view);
    rec::startRecording();
    draw();
    rec::stopRecording();
    const rec::PaletteState state = rec::paletteState();
    EXPECT_EQ(rec::countOf("glCurrentPaletteMatrixOES"), 2);
    ASSERT_EQ(state.loaded.size(), 2u);
    for (int j = 0; j < 2; ++j) {
        SCOPED_TRACE(j);
        EXPECT_TRUE(state.loaded[j]);
        const MATRIX &want = j == 0 ? straight.glModelView : moved.glModelView;
        for (int k = 0; k < 16; ++k) EXPECT_FLOAT_EQ(state.matrices[j][k], want.m[k]) << k;
    }
    EXPECT_EQ(state.weightSize, 2);
    EXPECT_EQ(state.weightType, static_cast<unsigned>(GL_FLOAT));
    EXPECT_EQ(state.weights, sector_->weights);
    EXPECT_EQ(state.indexSize, 2);
    EXPECT_EQ(state.indexType, static_cast<unsigned>(GL_UNSIGNED_BYTE));
    EXPECT_EQ(state.indices, sector_->boneIndices);
    EXPECT_FALSE(state.enabled) << "the palette is switched off after the sector";
    // The GL library (which has no palette) drew the mesh as given, unblended by this side:
    // the square sits at its rest place, not half a unit to the right.
    const int h = halfWidthPixels();
    EXPECT_TRUE(red(32 - h + 2, 24));
    EXPECT_FALSE(red(32 + h + 2, 24));
    delete[] frame_.boneFrames;
    frame_.boneFrames = nullptr;
}

TEST_F(GlSectorDraw, ATwoBoneStripBentBy45DegreesMatchesTheSameMeshBentByHand) {
    ASSERT_FALSE(stage_->paletteExtension);
    // A strip of two quads along x: the left column follows bone 0 (identity), the right one
    // bone 1 (45 degrees about the view axis), the middle one half of each.
    const float xs[3] = {-1.5f, 0, 1.5f}, ys[2] = {-0.3f, 0.3f};
    const float w1[3] = {0, 0.5f, 1};
    delete[] sector_->positions;
    delete[] sector_->indices;
    sector_->positions = new float[18];
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c) {
            float *v = sector_->positions + 3 * (3 * r + c);
            v[0] = xs[c], v[1] = ys[r], v[2] = 10;
        }
    const uint16_t idx[12] = {0, 3, 4, 0, 4, 1, 1, 4, 5, 1, 5, 2};
    sector_->indices = new uint16_t[12];
    std::memcpy(sector_->indices, idx, sizeof idx);
    sector_->vertexCount = sector_->totalVertexCount = 6;
    sector_->faceCount = 4;
    sector_->indexCount = 12;
    std::vector<float> bent(18);
    const float cs = std::cos(0.78539816f), sn = std::sin(0.78539816f);
    for (int v = 0; v < 6; ++v) {
        const float *p = sector_->positions + 3 * v;
        const float w = w1[v % 3];
        bent[3 * v] = (1 - w) * p[0] + w * (p[0] * cs - p[1] * sn);
        bent[3 * v + 1] = (1 - w) * p[1] + w * (p[0] * sn + p[1] * cs);
        bent[3 * v + 2] = p[2];
    }
    // Drawn unskinned at the positions bent by hand: the reference picture.
    std::vector<float> flat(sector_->positions, sector_->positions + 18);
    std::memcpy(sector_->positions, bent.data(), 18 * sizeof(float));
    draw();
    const auto want = GlOffscreen::get().readPixels();
    std::memcpy(sector_->positions, flat.data(), 18 * sizeof(float));

    // The same strip skinned: bone frames come from the frame's table, one per sector.
    model_.sectorCount = 0;
    delete[] model_.sectors;
    model_.sectors = new CSector *[2] { sector_, new CSectorGL() };
    model_.sectorCount = 2;
    CModelFrame straight, turned;
    straight.accumulatedScale = turned.accumulatedScale = {1, 1, 1};
    turned.worldMatrix.at(0, 0) = cs, turned.worldMatrix.at(0, 1) = sn;
    turned.worldMatrix.at(1, 0) = -sn, turned.worldMatrix.at(1, 1) = cs;
    frame_.boneFrames = new CFrame *[2] { &straight, &turned };
    sector_->influenceCount = 2;
    sector_->bones[0] = 0, sector_->bones[1] = 1;
    sector_->vertexUnits = 2;
    sector_->weights = new float[12];
    sector_->boneIndices = new uint8_t[12];
    for (int v = 0; v < 6; ++v) {
        sector_->weights[2 * v] = 1 - w1[v % 3], sector_->weights[2 * v + 1] = w1[v % 3];
        sector_->boneIndices[2 * v] = 0, sector_->boneIndices[2 * v + 1] = 1;
    }
    ASSERT_TRUE(stage_->SetCamera());
    stage_->SetViewWorld(&viewports_[0]);
    straight.CulcTransViewMatrix(stage_->cameraMatrix, &stage_->view.view);
    turned.CulcTransViewMatrix(stage_->cameraMatrix, &stage_->view.view);
    draw();
    const auto got = GlOffscreen::get().readPixels();

    // Every pixel that differs has its reference colour within one pixel (edges only).
    const int w = GlOffscreen::get().width(), h = GlOffscreen::get().height();
    int covered = 0, strays = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const auto &g = got[static_cast<size_t>(y) * w + x];
            covered += g.r > 200;
            bool near = false;
            for (int dy = -1; dy <= 1 && !near; ++dy)
                for (int dx = -1; dx <= 1 && !near; ++dx) {
                    const int xx = x + dx, yy = y + dy;
                    if (xx < 0 || yy < 0 || xx >= w || yy >= h) continue;
                    near = want[static_cast<size_t>(yy) * w + xx] == g;
                }
            strays += !near;
        }
    EXPECT_GT(covered, 40);
    EXPECT_EQ(strays, 0);
    // The bent end rises above the straight strip's top edge.
    EXPECT_TRUE(red(32 + static_cast<int>(1.2f * cs * halfWidthPixels()),
                    24 - static_cast<int>(1.2f * sn * halfWidthPixels())));
    delete[] frame_.boneFrames;
    frame_.boneFrames = nullptr;
}

}  // namespace
