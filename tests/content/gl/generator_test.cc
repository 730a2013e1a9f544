// A procedural track drawn by the shipped tile-repeat plug-in on the GL stage, with the library
// loaded as the host loads it (a cast named "plugins\tilerepeat.dll" opens libtilerepeat.so in
// the native-library folder of the build tree): the pixels of the stretched, across and down
// modes from a 30 x 20 bitmap whose every column and row has its own colour.
#include <GLES/gl.h>

#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "content/gl/gl_stage.h"
#include "content/stage/pz_cast.h"
#include "content/stage/pz_procedural.h"
#include "content/stage/pz_special_frames.h"
#include "content/stage/pz_stage_neighbours.h"
#include "tests/content/support/andr_func_stub.h"
#include "tests/content/support/scene_builder.h"
#include "tests/support/gl_offscreen.h"

namespace {

using tavi::test::GlOffscreen;
using tavi::test::Rgba;
using tavi::test::content::PictureRecord;

constexpr int kWidth = 64;
constexpr int kHeight = 48;

class LibraryFolder : public tavi::test::content::AndrFuncStub {
  public:
    int GetSoLibraryPath(char *buf) override {
        std::strncpy(buf, PRISM_TESTLIBS_DIR, 1000);
        return 1;
    }
};

// Column x and row y of the bitmap.
Rgba texel(int x, int y) {
    return {static_cast<uint8_t>(8 * x), static_cast<uint8_t>(12 * y), 0x40, 0xFF};
}

class TileTrack : public testing::Test {
  protected:
    void SetUp() override {
        GlOffscreen &surface = GlOffscreen::get(kWidth, kHeight);
        ASSERT_TRUE(surface.ready());
        std::memset(&instance, 0, sizeof instance);
        instance.textureDepth = 32;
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
        record.libraryIndex = -1;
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
        stage->frameTable = frames;
    }
    void TearDown() override {
        frames[0] = nullptr;
        frame.reset();
        ReleaseProcedural(static_cast<CProcedural *>(record.binding));
        delete static_cast<CBitmapCast *>(picture.record.stageObject);
        picture.record.stageObject = nullptr;
        stage.reset();
        SetThreadGlobals(nullptr);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
    void draw(int m, int right, int bottom) {
        mode[0] = m;
        const int32_t q[8] = {0, 0, right, 0, right, bottom, 0, bottom};
        std::memcpy(track.quad, q, sizeof q);
        frame = std::make_unique<CProceduralFrame>(stage.get(), 0, nullptr, -1);
        frames[0] = frame.get();
        Render2DProcedural(stage.get(), 0);
    }
    void expectPixel(int x, int y, Rgba want) {
        std::string message;
        EXPECT_TRUE(GlOffscreen::get().pixelNear(
            x, y, want, 1, testing::UnitTest::GetInstance()->current_test_info()->name(), &message))
            << "at " << x << "," << y << ": " << message;
    }

    LibraryFolder folder;
    PZE_INSTANCE instance;
    std::unique_ptr<CStageGL> stage;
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
    EXPECT_NE(binding->render2D, &ProceduralGenRender2D) << "the built-in generator was bound";
}

TEST_F(TileTrack, AcrossRepeatsColumnsAndClipsTheLastTile) {
    draw(1, kWidth, 20);
    for (int x : {0, 17, 29, 30, 45, 59, 60, 63}) expectPixel(x, 5, texel(x % 30, 5));
    expectPixel(10, 25, {0, 0, 0, 0xFF});  // below the track
}

TEST_F(TileTrack, StretchSamplesTheNearestTexel) {
    draw(0, 60, 40);  // twice the size in both directions
    for (int x : {0, 1, 2, 31, 59}) expectPixel(x, 9, texel(x / 2, 4));
    expectPixel(61, 9, {0, 0, 0, 0xFF});
}

TEST_F(TileTrack, DownRepeatsRowsAndClipsTheLastTile) {
    draw(2, 30, kHeight);
    for (int y : {0, 19, 20, 33, 40, 47}) expectPixel(7, y, texel(7, y % 20));
    expectPixel(31, 5, {0, 0, 0, 0xFF});
}

}  // namespace
