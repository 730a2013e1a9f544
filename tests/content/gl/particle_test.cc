// Particle casts drawn through the GL back end: a scripted generator (entry points set on the
// binding in-process) sets particles through the host block's vertex callback; the sprites are
// read back from the software context. Also the host's words around each update, the reset on a
// track restart, distance-scaled point sizes, blocks shorter than the host's words, and the
// binding's library-owner rule.
#include <GLES/gl.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "content/gl/gl_particle.h"
#include "content/gl/gl_stage.h"
#include "content/stage/pz_stage_neighbours.h"
#include "tests/support/gl_offscreen.h"
#include "tests/support/gl_recorder.h"

namespace {

using tavi::test::GlOffscreen;
using tavi::test::Rgba;

struct Scripted {
    int index;
    _GLVECTOR position;
    COLORVALUE colour;
    float size;
};

// What the scripted generator does and saw.
std::vector<Scripted> gScript;
std::vector<std::string> gCalls;
int32_t gSeenRestart = -1;
float gSeenRate = 0;
MATRIX *gSeenMatrix = nullptr;

int32_t scriptedInit(void *) {
    gCalls.push_back("init");
    return 0;
}
int32_t scriptedRelease(void *) {
    gCalls.push_back("release");
    return 0;
}
int32_t scriptedUpdate(void *block) {
    auto *host = static_cast<PARTICLE_HOST *>(block);
    gCalls.push_back("update");
    gSeenRestart = host->emitter[4];
    gSeenRate = host->floats[0];
    gSeenMatrix = host->frameMatrix;
    host->emitter[9] = 77;  // the host clears it afterwards
    for (Scripted &s : gScript)
        host->SetParticleVertexVB(s.index, &s.position, &s.colour, s.size, host->object);
    return 0;
}

class GlParticle : public testing::Test {
  protected:
    static constexpr int kW = 64, kH = 48;

    void SetUp() override {
        ASSERT_TRUE(GlOffscreen::get(kW, kH).ready());
        gScript.clear();
        gCalls.clear();
        std::memset(&instance_, 0, sizeof instance_);
        instance_.textureDepth = 32;
        stage_ = std::make_unique<CStageGL>();
        stage_->instance = &instance_;
        stage_->screenWidth = stage_->stageWidth = kW;
        stage_->screenHeight = stage_->stageHeight = kH;
        stage_->EXCreateStage();
        stage_->options = &options_;
        score_.castIndex = 0;
        score_.parentIndex = -1;
        score_.transform[kTransScaleX] = score_.transform[kTransScaleX + 1] =
            score_.transform[kTransScaleX + 2] = 1;
        scorePointer_ = &score_;
        stage_->renderScores = &scorePointer_;
        stage_->renderScoreCount = 1;
        geomIdentityMatrix(stage_->view.viewProjection);
        viewports_[0].screenRect = RECT{0, 0, kW, kH};
        stage_->viewports = viewports_;
        emitter_[1] = 3;  // capacity
        record_.value = -1;
        record_.intBlock = emitter_;
        record_.floatBlock = floats_;
        record_.intCount = 10;
        record_.floatCount = 50;
        record_.libraryIndex = -1;
        recordPointer_ = &record_;
        stage_->casts.particles = &recordPointer_;
        stage_->casts.particleCount = 1;
    }
    void TearDown() override {
        frame_.reset();
        ReleaseParticle(record_.binding);
        stage_->frameTable = nullptr;
        stage_->casts.particles = nullptr;
        stage_->casts.particleCount = 0;
        stage_->renderScores = nullptr;
        stage_->renderScoreCount = 0;
        stage_->viewports = nullptr;
        stage_.reset();
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
    // Binds the record to the scripted generator and makes the particle frame of track 0.
    CGLParticleObject *makeFrame(bool bound = true) {
        CreateCParticle(stage_.get(), &record_);
        auto *binding = static_cast<CGLParticle *>(record_.binding);
        EXPECT_NE(binding, nullptr);
        if (bound && binding) {
            binding->init = scriptedInit;
            binding->release = scriptedRelease;
            binding->update = scriptedUpdate;
        }
        frame_ = std::make_unique<CParticleFrame>(stage_.get(), 0, nullptr, -1);
        geomIdentityMatrix(frame_->worldMatrix);
        frame_->accumulatedScale = {1, 1, 1};
        table_[0] = frame_.get();
        stage_->frameTable = table_;
        return static_cast<CGLParticleObject *>(frame_->object);
    }
    void clearTo(float r, float g, float b) {
        glViewport(0, 0, kW, kH);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_SCISSOR_TEST);
        glClearColor(r, g, b, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    Rgba at(int x, int y) { return GlOffscreen::get(kW, kH).pixel(x, y); }

    PZE_INSTANCE instance_;
    STAGEOPTION options_{};
    std::unique_ptr<CStageGL> stage_;
    RENDERSCORE score_{};
    RENDERSCORE *scorePointer_ = nullptr;
    STAGEVIEWPORT viewports_[kStageViewports]{};
    int32_t emitter_[10] = {};
    float floats_[50] = {};
    PARTICLEDATA record_{};
    PARTICLEDATA *recordPointer_ = nullptr;
    std::unique_ptr<CParticleFrame> frame_;
    CFrame *table_[1] = {};
};

const COLORVALUE kRed{1, 0, 0, 1};

TEST_F(GlParticle, SetIndexesDrawAtTheirProjectedPlacesAndOutOfRangeOnesAreIgnored) {
    CGLParticleObject *object = makeFrame();
    ASSERT_NE(object, nullptr);
    ASSERT_TRUE(object->ready);
    EXPECT_EQ(gCalls, (std::vector<std::string>{"init"}));
    gScript = {{0, {-0.5f, 0, 0}, kRed, 4},
               {2, {0.5f, 0.5f, 0}, {0, 1, 0, 1}, 4},
               {3, {0, 0, 0}, {0, 0, 1, 1}, 8},    // the capacity: ignored
               {-1, {0, 0, 0}, {0, 0, 1, 1}, 8}};  // ignored, nothing written before the arrays
    clearTo(0, 0, 0);
    frame_->frameCounter = 5;
    stage_->Render3DSector(&frame_->entry);
    EXPECT_EQ(object->count, 3);
    // Clip (-0.5, 0) is pixel (16, 24); clip (0.5, 0.5) is pixel (48, 12).
    EXPECT_EQ(at(16, 24), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(at(48, 12), (Rgba{0, 255, 0, 255}));
    // Index 1 was never set this frame (size 0, alpha 0) and the ignored blue ones never land.
    EXPECT_EQ(at(32, 24), (Rgba{0, 0, 0, 255}));
    EXPECT_EQ(at(24, 24), (Rgba{0, 0, 0, 255}));
    // The host's words around the update.
    EXPECT_EQ(gSeenRestart, 5);
    EXPECT_FLOAT_EQ(gSeenRate, 10.0f);  // the lowest rate without a player
    EXPECT_EQ(gSeenMatrix, &frame_->worldMatrix);
    EXPECT_EQ(emitter_[5], 0);  // no room for a 64-bit address: the block's last field has it
    EXPECT_EQ(emitter_[9], 0);
    EXPECT_EQ(object->host.frameMatrix, nullptr);

    // A frame that sets nothing draws nothing.
    gScript.clear();
    clearTo(0, 0, 0);
    stage_->Render3DSector(&frame_->entry);
    EXPECT_EQ(object->count, 0);
    EXPECT_EQ(at(16, 24), (Rgba{0, 0, 0, 255}));
}

TEST_F(GlParticle, BlendModesOverAKnownBackground) {
    struct Case {
        int mode;
        Rgba want;
    } cases[] = {
        // Background (0.5, 0.25, 0), particle (1, 0, 0) with alpha 0.5.
        {0, {191, 32, 0, 255}},  // alpha blending
        {1, {255, 64, 0, 255}},  // additive
        {2, {128, 64, 0, 255}},  // src x (1 - alpha) + dst x (1 - src)
        {7, {191, 32, 0, 255}},  // any other mode blends like 0
    };
    CGLParticleObject *object = makeFrame();
    ASSERT_NE(object, nullptr);
    gScript = {{0, {0, 0, 0}, {1, 0, 0, 0.5f}, 6}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        emitter_[2] = c.mode;
        clearTo(0.5f, 0.25f, 0);
        stage_->Render3DSector(&frame_->entry);
        const Rgba got = at(32, 24);
        EXPECT_NEAR(got.r, c.want.r, 3);
        EXPECT_NEAR(got.g, c.want.g, 3);
        EXPECT_NEAR(got.b, c.want.b, 3);
    }
}

TEST_F(GlParticle, DistanceScalingUsesTheCameraAndTheViewportHeight) {
    struct Case {
        const char *name;
        int32_t flags;
        float z;
        float want;
    } cases[] = {
        // The frame sits at z 1: a world particle at local z 1 is 2 from the camera.
        {"world, distance 2", 4, 1, 228},
        {"local, distance 1", 4 | 1, 1, 456},
        {"unscaled", 0, 1, 1},
        {"at the camera", 4 | 1, 0, 1},  // kept as given rather than infinite
    };
    viewports_[0].screenRect = RECT{0, 0, 640, 480};
    stage_->view.cameraPosition = {0, 0, 0};
    CGLParticleObject *object = makeFrame();
    ASSERT_NE(object, nullptr);
    frame_->worldMatrix.at(3, 2) = 1;  // translation row
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        emitter_[3] = c.flags;
        gScript = {{0, {0, 0, c.z}, kRed, 1}};
        stage_->Render3DSector(&frame_->entry);
        const std::vector<float> drawn = tavi::test::gl::drawnPointSizes();
        ASSERT_EQ(drawn.size(), 1u);
        EXPECT_NEAR(drawn[0], c.want, 0.01f);
    }
}

TEST_F(GlParticle, ARestartResetsOnlyAnEmitterThatAsksForIt) {
    struct Case {
        int32_t flags;
        int32_t restart;
        std::vector<std::string> calls;
    } cases[] = {
        {2, 1, {"release", "init", "update"}},
        {2, 2, {"update"}},
        {0, 1, {"update"}},
    };
    CGLParticleObject *object = makeFrame();
    ASSERT_NE(object, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.flags << " " << c.restart);
        gCalls.clear();
        emitter_[3] = c.flags;
        frame_->frameCounter = c.restart;
        stage_->Render3DSector(&frame_->entry);
        EXPECT_EQ(gCalls, c.calls);
    }
    gCalls.clear();
    frame_.reset();
    EXPECT_EQ(gCalls, (std::vector<std::string>{"release"}));
}

TEST_F(GlParticle, ObjectsThatAreNotReadyNeverCallTheGenerator) {
    emitter_[1] = 0;
    CGLParticleObject *object = makeFrame();
    ASSERT_NE(object, nullptr);
    EXPECT_FALSE(object->ready);
    gScript = {{0, {0, 0, 0}, kRed, 6}};
    clearTo(0, 0, 0);
    stage_->Render3DSector(&frame_->entry);
    object->ResetParticle();
    EXPECT_TRUE(gCalls.empty());
    EXPECT_EQ(at(32, 24), (Rgba{0, 0, 0, 255}));
    // The callback on an object that is not ready stores nothing.
    _GLVECTOR p{0, 0, 0};
    COLORVALUE colour = kRed;
    SetParticleVertexVB(0, &p, &colour, 1, object);
    EXPECT_EQ(object->count, 0);
}

TEST_F(GlParticle, BlocksShorterThanTheHostsWordsAreExtendedWithZeros) {
    // Content that stored only the first two emitter words and one float.
    int32_t shortInts[2] = {0, 2};
    float shortFloats[1] = {3.5f};
    record_.intBlock = shortInts;
    record_.intCount = 2;
    record_.floatBlock = shortFloats;
    record_.floatCount = 1;
    CGLParticleObject *object = makeFrame();
    ASSERT_NE(object, nullptr);
    ASSERT_TRUE(object->ready);
    EXPECT_EQ(object->capacity, 2);
    EXPECT_NE(object->intParams, shortInts);
    EXPECT_FLOAT_EQ(object->floatParams[1], 0.0f);
    gScript = {{1, {0, 0, 0}, kRed, 6}};
    clearTo(0, 0, 0);
    stage_->Render3DSector(&frame_->entry);  // writes words 4, 5, 9 and floats 0, 2-4
    EXPECT_EQ(object->count, 2);
    EXPECT_EQ(at(32, 24), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(shortInts[1], 2);
}

TEST_F(GlParticle, WithoutEntryPointsTheObjectIsMadeAndDrawsNothing) {
    CGLParticleObject *object = makeFrame(false);
    ASSERT_NE(object, nullptr);
    EXPECT_TRUE(object->ready);
    clearTo(0, 0, 0);
    stage_->Render3DSector(&frame_->entry);
    EXPECT_EQ(object->count, 0);
    EXPECT_EQ(at(32, 24), (Rgba{0, 0, 0, 255}));
}

TEST(GlParticleBinding, TheLibraryOwnerSharesItsHandleOnlyWhenItIsAnotherBoundCast) {
    CStageGL stage;
    PARTICLEDATA records[2] = {};
    PARTICLEDATA *table[2] = {&records[0], &records[1]};
    stage.casts.particles = table;
    stage.casts.particleCount = 2;
    records[0].libraryIndex = -1;
    CreateCParticle(&stage, &records[0]);
    auto *owner = static_cast<CGLParticle *>(records[0].binding);
    ASSERT_NE(owner, nullptr);
    EXPECT_EQ(owner->library, nullptr);  // no file name: nothing opened, no entry points
    EXPECT_EQ(owner->init, nullptr);
    owner->library = dlopen(nullptr, RTLD_LAZY);  // stands in for an opened plug-in
    ASSERT_NE(owner->library, nullptr);
    struct Case {
        int32_t libraryIndex;
        bool shared;
    } cases[] = {{0, true}, {1, false}, {2, false}, {-5, false}, {INT32_MAX, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.libraryIndex);
        records[1].libraryIndex = c.libraryIndex;
        CreateCParticle(&stage, &records[1]);
        auto *b = static_cast<CGLParticle *>(records[1].binding);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->library, c.shared ? owner->library : nullptr);
        EXPECT_EQ(b->libraryOwner, c.shared ? 0 : -1);
        ReleaseParticle(b);  // a shared handle stays open for its owner
    }
    ReleaseParticle(owner);
    ReleaseParticle(nullptr);
    stage.casts.particles = nullptr;
    stage.casts.particleCount = 0;
}

}  // namespace
