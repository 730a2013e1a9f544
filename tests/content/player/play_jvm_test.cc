// A written content played frame by frame through the Java fixture over the library with its GL
// stage, on an offscreen surface current on the calling thread: two bitmaps moved by their 2D
// elements, a child bitmap turned with its rotated parent, a model keyed at frames 0 and 10 seen
// through a camera under a light. After every update the surface shows each bitmap at its
// element's place, the child where the parent's turn puts it and the model at its interpolated
// position; a pointer pressed over a bitmap picks that bitmap's track; the content ends after its
// 20 frames.
#include <GLES/gl.h>

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "content/base/cast_records.h"
#include "content/bridge/pze_frame.h"
#include "content/player/pz_player.h"
#include "tests/content/bridge/engine_gl_hooks.h"
#include "tests/content/support/content_writer.h"
#include "tests/content/support/prism_jvm.h"
#include "tests/support/file_util.h"
#include "tests/support/gl_offscreen.h"

namespace {

using tavi::test::GlOffscreen;
using tavi::test::Rgba;
namespace wc = tavi::test::content;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kLength = 20;
constexpr float kQuarterTurn = 1.5707964f;

// Track numbers of the main score.
enum { kCameraTrack, kLightTrack, kModelTrack, kRedTrack, kGreenTrack, kParentTrack, kChildTrack };

// Where the 2D tracks are at frame f (top-left corners, stage pixels).
int redX(int f) { return 20 + 4 * f; }
constexpr int kRedY = 20;
constexpr int kGreenX = 260;
int greenY(int f) { return 20 + 3 * f; }
int parentX(int f) { return 40 + 2 * f; }
constexpr int kParentY = 180;
constexpr int kChildOffsetX = 8;  // the child's own place, relative to its parent

// The model's x keyed -1 at frame 0 and 1 at frame 10, held after; at z 5 before a camera at the
// origin with a 90 degree field of view it is seen at 160 + 32 x, on row 120.
float modelX(int f) { return f >= 10 ? 1.0f : -1.0f + 0.2f * static_cast<float>(f); }
float modelScreenX(int f) { return 160.0f + 32.0f * modelX(f); }
constexpr float kModelScreenY = 120.0f;

std::string bitmapCast(const char *name, int width, int height, uint32_t colour) {
    const std::string pixels(static_cast<size_t>(wc::bitmapStride(8, width)) * height, '\1');
    return wc::castPacket(name, 16, wc::bitmapRecord(width, height, 8, {0, colour}, pixels));
}

// A 2D track of `cast` at (x(f), y(f)) of the cast's size in every frame; `angle` turns it.
std::string bitmapTrack(int cast, int parent, int width, int height, int (*x)(int), int (*y)(int),
                        float angle = 0, bool followsTurn = false) {
    wc::ByteWriter places, shown, sizes, angles;
    for (int f = 0; f < kLength; ++f) {
        places.i32(x(f)).i32(y(f));
        shown.i32(cast);
        sizes.i32(width).i32(height);
        angles.f32(angle);
    }
    wc::TrackWriter t;
    t.length(kLength).type(2).cast(cast).parent(parent);
    t.frames(33, kLength, places.bytes()).frames(34, kLength, shown.bytes());
    t.frames(37, kLength, sizes.bytes()).frames(46, kLength, angles.bytes());
    // The child takes its parent's angle and turns about its parent's pivot.
    if (followsTurn) t.tagByte(81, 1).tagByte(82, 1);
    return t.end();
}

std::string track3D(int type, const std::vector<std::pair<int, std::array<float, 3>>> &positions) {
    return wc::TrackWriter()
        .length(kLength)
        .type(type)
        .cast(0)
        .parent(-1)
        .block(32, wc::shownBlock3D(kLength, positions))
        .end();
}

std::string cameraRecord() {
    wc::ByteWriter w;
    w.u8(18).f32(0.5f).u8(19).f32(100).u8(37).i32(1).u8(38).f32(90).u8(255);
    return w.bytes();
}

std::string lightRecord() {
    wc::ByteWriter w;
    w.u8(16).u8(2).u8(17).u8(0xFF).u8(0xFF).u8(0xFF).u8(23).f32(100).u8(24).i32(1).u8(255);
    return w.bytes();
}

std::string playContent(int framesPerSecond = 30) {
    wc::ScoreWriter score;
    score.name("main").tracks(7);
    score.track(track3D(7, {{0, {0, 0, 0}}}));
    score.track(track3D(8, {{0, {0, 5, 0}}}));
    score.track(track3D(0, {{0, {-1, 0, 5}}, {10, {1, 0, 5}}}));
    score.track(bitmapTrack(0, -1, 16, 16, redX, [](int) { return kRedY; }));
    score.track(bitmapTrack(
        1, -1, 16, 16, [](int) { return kGreenX; }, greenY));
    score.track(bitmapTrack(
        2, -1, 32, 16, parentX, [](int) { return kParentY; }, kQuarterTurn));
    score.track(bitmapTrack(
        3, kParentTrack, 8, 8, [](int) { return kChildOffsetX; }, [](int) { return 0; }, 0, true));
    wc::ContentWriter w;
    w.stageSize(kWidth, kHeight).propInt(18, framesPerSecond).endProperties();
    w.tableSize(0xE0, 1).tableSize(0xE2, 4).tableSize(0xE7, 1).tableSize(0xE8, 1).scoreCount(1);
    w.section(0x20, wc::scoreBlock({score.end()}));
    w.body().raw(
        wc::castSection(kCastModel, {{0, {wc::castPacket("square", 1, wc::whiteSquareModel())}}}));
    w.body().raw(wc::castSection(kCastBitmap, {{0, {bitmapCast("red", 16, 16, 0xFF0000)}},
                                               {1, {bitmapCast("green", 16, 16, 0x00FF00)}},
                                               {2, {bitmapCast("parent", 32, 16, 0xFFFF00)}},
                                               {3, {bitmapCast("child", 8, 8, 0x0000FF)}}}));
    w.body().raw(wc::castSection(kCastCamera, {{0, {wc::castPacket("eye", 0, cameraRecord())}}}));
    w.body().raw(wc::castSection(kCastLight, {{0, {wc::castPacket("sun", 0, lightRecord())}}}));
    w.endBody();
    return w.build();
}

uint32_t g_now = 0;
uint32_t testClock() { return g_now; }

struct Box {
    int left = kWidth, top = kHeight, right = -1, bottom = -1;  // inclusive; empty when right < 0
    double sumX = 0, sumY = 0;
    int count = 0;
};

class PlayTest : public wc::PrismJvm {
  protected:
    static void SetUpTestSuite() { loadLibrary(PRISMENGINE_GL_TEST_PATH); }
    void SetUp() override {
        PrismJvm::SetUp();
        ASSERT_TRUE(GlOffscreen::get(kWidth, kHeight).ready());
        dir_ = tavi::test::scratchDir("play");
        ASSERT_FALSE(dir_.empty());
        wc::ContentWriter::writeRaw(dir_ + "/play.pze", playContent());
        wc::ContentWriter::writeRaw(dir_ + "/slow.pze", playContent(7));
    }
    // Opens and prepares a written content, shown 1:1 on the surface.
    void start(const char *name = "play.pze") {
        handle = open(dir_ + "/" + name);
        ASSERT_NE(handle, 0);
        ASSERT_EQ(prepare(handle), 0);
        setScalingParams(handle, kPzeScalingScreen, kWidth, kHeight, 1.0f, 1.0f);
    }
    void TearDown() override {
        if (handle) close(handle);
        pzeGlTestSetClock(nullptr);
        calls();
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        PrismJvm::TearDown();
    }
    void key(const char *name, int code) {
        e_->CallVoidMethod(host_, method(name, "(II)V"), handle, code);
        noException();
    }
    void move(int x, int y, int pointer) {
        e_->CallVoidMethod(host_, method("eventMouseMove", "(IIII)V"), handle, x, y, pointer);
        noException();
    }
    // The pixels of exactly `colour` (red, green and blue) in the last frame's picture.
    Box find(Rgba colour) const {
        Box b;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const Rgba p = picture_[static_cast<size_t>(y) * kWidth + x];
                if (p.r != colour.r || p.g != colour.g || p.b != colour.b) continue;
                b.left = std::min(b.left, x), b.right = std::max(b.right, x);
                b.top = std::min(b.top, y), b.bottom = std::max(b.bottom, y);
                b.sumX += x + 0.5, b.sumY += y + 0.5, ++b.count;
            }
        }
        return b;
    }
    // One update on a cleared surface; its answer.
    int frame() {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        const int wait = update(handle);
        glFinish();
        picture_ = GlOffscreen::get().readPixels();
        return wait;
    }
    int handle = 0;
    std::string dir_;
    std::vector<Rgba> picture_;
};

// The box of a picture drawn whole at (x, y) of size w x h, within one pixel.
void expectAt(const Box &b, int x, int y, int w, int h, const char *what, int frame) {
    SCOPED_TRACE(testing::Message() << what << " at frame " << frame);
    ASSERT_GE(b.right, 0) << "not drawn";
    EXPECT_NEAR(b.left, x, 1);
    EXPECT_NEAR(b.top, y, 1);
    EXPECT_NEAR(b.right, x + w - 1, 1);
    EXPECT_NEAR(b.bottom, y + h - 1, 1);
}

TEST_F(PlayTest, EveryFrameShowsTheTracksAtTheirPlacesUntilTheContentEnds) {
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_NE(calls().find("pzeContentLoaded(0x140, 0xf0)"), std::string::npos);
    const Rgba red{255, 0, 0, 255}, green{0, 255, 0, 255}, yellow{255, 255, 0, 255},
        blue{0, 0, 255, 255}, white{255, 255, 255, 255};
    for (int f = 0; f < kLength; ++f) {
        const int wait = frame();
        EXPECT_GE(wait, 0) << f;
        EXPECT_LE(wait, 33) << f;
        expectAt(find(red), redX(f), kRedY, 16, 16, "red", f);
        expectAt(find(green), kGreenX, greenY(f), 16, 16, "green", f);
        // The parent's picture keeps its upright place; its angle turns the child's place about
        // the parent's pivot (16, 8): the child's offset (8, 0) from the parent's corner, pivot
        // (4, 4), becomes (16, 0).
        const Box parent = find(yellow);
        ASSERT_GE(parent.right, 0) << f;
        EXPECT_NEAR(parent.left, parentX(f), 1) << f;
        EXPECT_NEAR(parent.bottom, kParentY + 15, 1) << f;
        expectAt(find(blue), parentX(f) + 16, kParentY, 8, 8, "child", f);
        // The square's pixels centre on its projected position.
        const Box model = find(white);
        ASSERT_GT(model.count, 0) << "model not drawn at frame " << f;
        EXPECT_NEAR(model.sumX / model.count, modelScreenX(f), 1.0) << f;
        EXPECT_NEAR(model.sumY / model.count, kModelScreenY, 1.0) << f;
    }
    EXPECT_EQ(frame(), -1);
    EXPECT_EQ(frame(), -1);
}

TEST_F(PlayTest, APointerPressedOverABitmapPicksItsTrack) {
    ASSERT_NO_FATAL_FAILURE(start());
    PZE_INSTANCE *instance = pzeGlTestInstance(handle);
    ASSERT_NE(instance, nullptr);
    CPlayer *player = instance->player;
    frame();
    // The green bitmap is drawn at (260, 20 + 3f); the next frame is frame 1.
    move(kGreenX + 8, greenY(0) + 8, 0);
    key("eventMouseDown", 0);
    frame();
    EXPECT_EQ(player->pickedTrack[0], kGreenTrack);
    // Over the red bitmap, after it moved on.
    key("eventMouseUp", 0);
    frame();
    move(redX(2) + 8, kRedY + 8, 0);
    key("eventMouseDown", 0);
    frame();
    EXPECT_EQ(player->pickedTrack[0], kRedTrack);
    // Over nothing.
    move(150, 200, 0);
    frame();
    EXPECT_EQ(player->pickedTrack[0], -1);
}

// The frame pacing of whole updates on the test clock: frames on time wait one interval; a late
// frame is drawn and the frames it missed run in the same update, drawing nothing.
TEST_F(PlayTest, UpdatesPaceTheFramesOnTheTestClock) {
    g_now = 50000;
    pzeGlTestSetClock(testClock);
    ASSERT_NO_FATAL_FAILURE(start());
    CPlayer *player = pzeGlTestInstance(handle)->player;
    // The content leaves skipping off, so that the other cases, on the real clock, draw every
    // frame however loaded the machine is; here it is switched on as its property would.
    player->frameSkipEnabled = 1;
    const Rgba red{255, 0, 0, 255};
    for (int f = 0; f < 2; ++f) {
        EXPECT_EQ(frame(), 33) << f;
        EXPECT_FLOAT_EQ(player->measuredFrameRate, 30.0f);
        g_now += 33;
    }
    EXPECT_EQ(player->renderCount, 2);
    // 100 ms after the last frame was due: frame 2 is drawn, frames 3 to 5 run unseen (3 = 100 /
    // 33, 1 ms left over).
    g_now += 100;
    EXPECT_GE(frame(), 0);
    EXPECT_EQ(player->renderCount, 6);
    EXPECT_EQ(player->skipCount, 0);
    EXPECT_EQ(player->frameNotPresented, 0);
    expectAt(find(red), redX(2), kRedY, 16, 16, "red", 2);
    EXPECT_EQ(player->scores[0].currentFrame, 5);
    // The next frame on time is frame 6, drawn.
    g_now = static_cast<uint32_t>(player->lastFrameTime);
    frame();
    EXPECT_EQ(player->renderCount, 7);
    expectAt(find(red), redX(6), kRedY, 16, 16, "red", 6);
    // A skip limit of 2 caps the frames run unseen.
    player->skipLimit = 2;
    g_now = static_cast<uint32_t>(player->lastFrameTime) + 100;
    frame();
    EXPECT_EQ(player->renderCount, 10);
    expectAt(find(red), redX(7), kRedY, 16, 16, "red", 7);
    // Without skipping a late frame restarts the clock at now.
    player->frameSkipEnabled = 0;
    g_now = static_cast<uint32_t>(player->lastFrameTime) + 100;
    frame();
    EXPECT_EQ(player->renderCount, 11);
    EXPECT_EQ(static_cast<uint32_t>(player->lastFrameTime), g_now);
    // The rate is measured from the eleventh render on.
    EXPECT_NE(player->measuredFrameRate, 30.0f);
}

TEST_F(PlayTest, SevenFramesPerSecondWait142Milliseconds) {
    g_now = 50000;
    pzeGlTestSetClock(testClock);
    ASSERT_NO_FATAL_FAILURE(start("slow.pze"));
    for (int f = 0; f < 3; ++f) {
        EXPECT_EQ(frame(), 142) << f;
        g_now += 142;
    }
}

}  // namespace
