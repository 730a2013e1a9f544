// A procedural track drawn by the shipped tile-repeat plug-in on the GL stage, with the library
// loaded as the host loads it (a cast named "plugins\tilerepeat.dll" opens libtilerepeat.so in
// the native-library folder of the build tree): the pixels of the stretched, across and down
// modes from a 30 x 20 bitmap whose every column and row has its own colour; and a particle
// plug-in loaded from the same folder and shared by two casts.
#include <GLES/gl.h>
#include <dlfcn.h>

#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "content/gl/gl_particle.h"
#include "content/gl/gl_stage.h"
#include "content/stage/pz_cast.h"
#include "content/stage/pz_procedural.h"
#include "content/stage/pz_special_frames.h"
#include "content/stage/pz_stage_neighbours.h"
#include "tests/content/support/andr_func_stub.h"
#include "tests/content/testlibs/library_folder.h"
#include "tests/content/support/scene_builder.h"
#include "tests/support/gl_offscreen.h"

namespace {

using tavi::test::GlOffscreen;
using tavi::test::Rgba;
using tavi::test::content::PictureRecord;

constexpr int kWidth = 64;
constexpr int kHeight = 48;

using LibraryFolder = tavi::test::content::TestLibraryFolder;

// Column x and row y of the bitmap.
Rgba texel(int x, int y) {
    // Red steps by 8 per column and green by 12 per row. The largest values, 8 * 29 = 232 and 12 *
    // 19 = 228, still fit a byte, so a pixel read back tells which texel was drawn: texel(17, 5)
    // is red 136, green 60.
    return {static_cast<uint8_t>(8 * x), static_cast<uint8_t>(12 * y), 0x40, 0xFF};
}

// Holds by hand what a loaded project would supply: one bitmap cast, one procedural cast naming
// the plug-in and one 2D track. Each test calls draw() with a mode and a size, then compares
// pixels with texel().
class TileTrack : public testing::Test {
  protected:
    void SetUp() override {
        GlOffscreen &surface = GlOffscreen::get(kWidth, kHeight);
        ASSERT_TRUE(surface.ready());
        // The member has no initialiser, so it is cleared here, before the pointers below are set
        // in it.
        std::memset(&instance, 0, sizeof instance);
        instance.textureDepth = 32;
        // The library folder is reached through these callbacks, so they must be in place before
        // CreateCProcedural binds the plug-in.
        instance.callbacks = &folder;
        SetThreadGlobals(&instance);
        stage = std::make_unique<CStageGL>();
        stage->instance = &instance;
        stage->screenWidth = stage->stageWidth = kWidth;
        stage->screenHeight = stage->stageHeight = kHeight;
        stage->EXCreateStage();
        stage->RenderBitmapInit();
        stage->FillBuffer(0xFF000000, nullptr);
        bitmaps[0] = &picture.record;
        stage->casts.bitmaps = bitmaps;
        stage->casts.bitmapCount = 1;
        record.pluginName = name;
        // -1 names no other cast to share a library with, so this cast loads its own.
        record.libraryIndex = -1;
        // The record keeps pointers to the fixture's arrays, which is how draw() can change the
        // mode later without binding the plug-in again.
        record.blockA = cast;
        record.blockC = mode;
        procedurals[0] = &record;
        stage->casts.procedurals = procedurals;
        stage->casts.proceduralCount = 1;
        CreateCProcedural(stage.get(), &record, 0);
        track.type = kTrackTypeProcedural2D;
        track.renderFlags = 0xFF;
        scores[0] = &track;
        stage->renderScores = scores;
        stage->renderScoreCount = 1;
        // Both entries are still null here; draw() fills entry 0 with the frame of the only track.
        stage->frameTable = frames;
    }
    void TearDown() override {
        // The table entry goes first, so that the stage never points at a destroyed frame. The
        // binding and the bitmap object follow while the stage still exists, and the thread's
        // pointer to the instance is cleared last.
        frames[0] = nullptr;
        frame.reset();
        ReleaseProcedural(static_cast<CProcedural *>(record.binding));
        // The fixture never makes this object itself; drawing leaves it on the record. In a test
        // that draws nothing the pointer may be null, and deleting null does nothing.
        delete static_cast<CBitmapCast *>(picture.record.stageObject);
        picture.record.stageObject = nullptr;
        stage.reset();
        SetThreadGlobals(nullptr);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
    // Draws one frame of the track from the top left corner to (right, bottom) in the plug-in's
    // mode m: 0 stretches, 1 repeats across, 2 repeats down.
    void draw(int m, int right, int bottom) {
        mode[0] = m;
        // Corners as x, y pairs: top left, top right, bottom right, bottom left.
        const int32_t q[8] = {0, 0, right, 0, right, bottom, 0, bottom};
        std::memcpy(track.quad, q, sizeof q);
        // Each call makes a new frame after the mode and the quad are set. The table entry has to
        // be renewed too, because the assignment destroys the frame of an earlier call.
        frame = std::make_unique<CProceduralFrame>(stage.get(), 0, nullptr, -1);
        frames[0] = frame.get();
        Render2DProcedural(stage.get(), 0);
    }
    // Allows a difference of 1 per channel, well below the steps of 8 and 12 between neighbouring
    // texels, so a wrong column or row still fails.
    void expectPixel(int x, int y, Rgba want) {
        std::string message;
        EXPECT_TRUE(GlOffscreen::get().pixelNear(
            x, y, want, 1, testing::UnitTest::GetInstance()->current_test_info()->name(), &message))
            << "at " << x << "," << y << ": " << message;
    }

    LibraryFolder folder;
    PZE_INSTANCE instance;
    std::unique_ptr<CStageGL> stage;
    // Packs the texel as 0xRRGGBB; the alpha of texel() is dropped because the picture has 24
    // bits.
    PictureRecord picture{30, 20, 24, [](int x, int y) {
                              const Rgba c = texel(x, y);
                              return uint32_t{c.r} << 16 | uint32_t{c.g} << 8 | c.b;
                          }};
    BMPDATA *bitmaps[1] = {};
    char name[32] = "plugins\\tilerepeat.dll";
    int32_t cast[1] = {0};
    int32_t mode[1] = {1};
    PROCEDURALDATA record{};
    PROCEDURALDATA *procedurals[1] = {};
    RENDERSCORE track{};
    RENDERSCORE *scores[1] = {};
    CFrame *frames[2] = {};
    std::unique_ptr<CProceduralFrame> frame;
};

TEST_F(TileTrack, TheNamedPluginIsTheShippedLibrary) {
    auto *binding = static_cast<CProcedural *>(record.binding);
    ASSERT_NE(binding, nullptr);
    ASSERT_NE(binding->library, nullptr);
    EXPECT_EQ(binding->usable, 1);
    // A generator built into the program could also draw the track, so the bound function is
    // compared with it to prove that the pixels of the other tests come from the library.
    EXPECT_NE(binding->render2D, &ProceduralGenRender2D) << "the built-in generator was bound";
}

TEST_F(TileTrack, AcrossRepeatsColumnsAndClipsTheLastTile) {
    // The height equals the bitmap's, so rows are not scaled. Tiles start at x = 0, 30 and 60, and
    // the last is cut at 64: x = 63 shows column 3.
    draw(1, kWidth, 20);
    for (int x : {0, 17, 29, 30, 45, 59, 60, 63}) expectPixel(x, 5, texel(x % 30, 5));
    expectPixel(10, 25, {0, 0, 0, 0xFF});  // below the track
}

TEST_F(TileTrack, StretchSamplesTheNearestTexel) {
    draw(0, 60, 40);  // twice the size in both directions
    // Each texel covers 2 x 2 pixels: x = 31 falls in column 15, x = 59 in column 29, and y = 9 in
    // row 4.
    for (int x : {0, 1, 2, 31, 59}) expectPixel(x, 9, texel(x / 2, 4));
    expectPixel(61, 9, {0, 0, 0, 0xFF});
}

TEST_F(TileTrack, DownRepeatsRowsAndClipsTheLastTile) {
    // Tiles start at y = 0, 20 and 40, and the last is cut at 48, so y = 47 shows row 7. Pixel x =
    // 31 lies right of the 30 pixel wide track.
    draw(2, 30, kHeight);
    for (int y : {0, 19, 20, 33, 40, 47}) expectPixel(7, y, texel(7, y % 20));
    expectPixel(31, 5, {0, 0, 0, 0xFF});
}

// A particle plug-in loaded from the folder: two casts of one library owner share one handle,
// the plug-in sees Init, one Update per drawn frame and Release, its particle is drawn, and the
// library is gone once both bindings are released.
TEST(ParticleLibrary, TwoCastsOfOneOwnerShareTheLoadedPlugin) {
    ASSERT_TRUE(GlOffscreen::get(kWidth, kHeight).ready());
    LibraryFolder folder;
    PZE_INSTANCE instance;
    std::memset(&instance, 0, sizeof instance);
    instance.textureDepth = 32;
    instance.callbacks = &folder;
    SetThreadGlobals(&instance);
    auto stage = std::make_unique<CStageGL>();
    stage->instance = &instance;
    stage->screenWidth = stage->stageWidth = kWidth;
    stage->screenHeight = stage->stageHeight = kHeight;
    stage->EXCreateStage();
    // With the frame's world matrix also set to identity below, positions reach the viewport
    // unchanged and the origin lands on the centre pixel (32, 24) read later.
    geomIdentityMatrix(stage->view.viewProjection);

    char name[] = "plugins\\particlegen.dll";
    // One block per cast. The plug-in counts its calls in it: entry 6 for Init, 7 for Release, 8
    // for Update, so the test can tell which cast was called.
    int32_t emitter[2][10] = {{0, 2}, {0, 2}};
    float floats[2][50] = {};
    PARTICLEDATA records[2] = {};
    PARTICLEDATA *table[2] = {&records[0], &records[1]};
    for (int i = 0; i < 2; ++i) {
        records[i].pluginName = name;
        records[i].value = -1;
        records[i].intBlock = emitter[i];
        records[i].floatBlock = floats[i];
        records[i].intCount = 10;
        records[i].floatCount = 50;
        // Cast 0 loads the library; cast 1 names cast 0 as the owner to borrow it from.
        records[i].libraryIndex = i == 0 ? -1 : 0;
    }
    stage->casts.particles = table;
    stage->casts.particleCount = 2;
    // Table order matters: the owner must be bound before the cast that takes its handle.
    for (PARTICLEDATA *r : table) CreateCParticle(stage.get(), r);
    auto *owner = static_cast<CGLParticle *>(records[0].binding);
    auto *sharer = static_cast<CGLParticle *>(records[1].binding);
    ASSERT_NE(owner, nullptr);
    ASSERT_NE(sharer, nullptr);
    ASSERT_NE(owner->library, nullptr);
    EXPECT_EQ(sharer->library, owner->library);
    EXPECT_EQ(sharer->libraryOwner, 0);
    ASSERT_NE(owner->update, nullptr);

    RENDERSCORE track{};
    // The track shows the borrowing cast, so the calls and the drawing go through the shared
    // library.
    track.castIndex = 1;
    track.parentIndex = -1;
    RENDERSCORE *scores[1] = {&track};
    stage->renderScores = scores;
    stage->renderScoreCount = 1;
    auto frame = std::make_unique<CParticleFrame>(stage.get(), 0, nullptr, -1);
    geomIdentityMatrix(frame->worldMatrix);
    CFrame *frames[1] = {frame.get()};
    stage->frameTable = frames;
    EXPECT_EQ(emitter[1][6], 1);  // Init once the object is ready

    glViewport(0, 0, kWidth, kHeight);
    glDisable(GL_DEPTH_TEST);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    frame->frameCounter = 2;
    stage->Render3DSector(&frame->entry);
    EXPECT_EQ(emitter[1][8], 1);
    EXPECT_EQ(GlOffscreen::get().pixel(kWidth / 2, kHeight / 2), (Rgba{255, 0, 0, 255}));
    // Unhooked from the table before it is destroyed; destroying the frame is what makes the
    // plug-in see Release.
    frames[0] = nullptr;
    frame.reset();
    EXPECT_EQ(emitter[1][7], 1);
    EXPECT_EQ(emitter[0][6], 0);  // cast 0 had no frame

    const std::string path = std::string(PRISM_TESTLIBS_DIR) + "/libparticlegen.so";
    ReleaseParticle(sharer);
    // RTLD_NOLOAD loads nothing and answers a handle only if the library is already resident. A
    // handle it does return adds a reference, so it is closed again, or the last check would find
    // the library still loaded.
    void *still = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    EXPECT_NE(still, nullptr) << "the sharer closed its owner's library";
    if (still) dlclose(still);
    // The owner goes last: releasing the sharer first shows that a borrowed handle is left open.
    ReleaseParticle(owner);
    EXPECT_EQ(dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD), nullptr);

    // The arrays are locals of this test and their bindings are released by now, so the stage is
    // detached from them before it is destroyed.
    stage->frameTable = nullptr;
    stage->renderScores = nullptr;
    stage->renderScoreCount = 0;
    stage->casts.particles = nullptr;
    stage->casts.particleCount = 0;
    stage.reset();
    SetThreadGlobals(nullptr);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
