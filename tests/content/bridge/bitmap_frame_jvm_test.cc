// A written content with one bitmap track, opened and prepared through the Java fixture over the
// library as shipped: one update draws the bitmap's pixels at the track's place on the surface.
// The project starts in the default run mode, so the player drops each picture's pixels once the
// stage holds it; placing the track must not need them.
#include <GLES/gl.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "content/base/cast_records.h"
#include "content/bridge/pze_frame.h"
#include "tests/content/support/content_writer.h"
#include "tests/content/bridge/content_frame.h"
#include "tests/support/gl_offscreen.h"

namespace {

using tavi::test::GlOffscreen;
using tavi::test::Rgba;
namespace wc = tavi::test::content;

constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr int kSide = 8;
constexpr int kFrames = 4;
constexpr int kX = 20;
constexpr int kY = 12;

// Stage 64 x 48, one 8 x 8 bitmap of palette colour 1 (pure green) on one track at (20, 12).
std::string oneBitmapContent() {
    const std::string pixels(static_cast<size_t>(wc::bitmapStride(8, kSide)) * kSide, '\1');
    wc::ContentWriter w;
    w.stageSize(kWidth, kHeight).propInt(18, 30).endProperties().tableSize(0xE2, 1).scoreCount(1);
    w.section(0x20, wc::scoreBlock({wc::oneTrackScore(2, 0, kFrames, kX, kY, kSide, kSide)}));
    w.body().raw(wc::castSection(
        kCastBitmap,
        {{0,
          {wc::castPacket("green", 16,
                          wc::bitmapRecord(kSide, kSide, 8, {0x000000, 0x00FF00}, pixels))}}}));
    w.endBody();
    return w.build();
}

class BitmapFrame : public wc::ContentFrameJvm {
  protected:
    static void SetUpTestSuite() { loadLibrary(PRISMENGINE_GL_TEST_PATH); }
    void SetUp() override {
        ContentFrameJvm::SetUp();
        start("bitmap_frame", "one.pze", oneBitmapContent(), kWidth, kHeight);
    }
};

TEST_F(BitmapFrame, OneUpdateDrawsTheBitmapAtItsTrackPlace) {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    const int wait = update(handle);
    EXPECT_GE(wait, 0);
    glFinish();
    GlOffscreen &surface = GlOffscreen::get();
    // Colours only: the cleared background's alpha is the content's background colour's.
    const Rgba green{0, 255, 0, 255}, black{0, 0, 0, 0};
    struct Probe {
        int x, y;
        Rgba want;
    };
    const std::vector<Probe> probes = {
        {kX, kY, green},
        {kX + kSide - 1, kY, green},
        {kX, kY + kSide - 1, green},
        {kX + kSide - 1, kY + kSide - 1, green},
        {kX + kSide / 2, kY + kSide / 2, green},
        {kX - 1, kY, black},
        {kX + kSide, kY + kSide / 2, black},
        {kX, kY - 1, black},
        {kX, kY + kSide, black},
        {0, 0, black},
    };
    for (const Probe &p : probes) {
        const Rgba got = surface.pixel(p.x, p.y);
        EXPECT_TRUE(got.r == p.want.r && got.g == p.want.g && got.b == p.want.b)
            << "at " << p.x << ", " << p.y << ": " << int(got.r) << " " << int(got.g) << " "
            << int(got.b) << ", want " << int(p.want.r) << " " << int(p.want.g) << " "
            << int(p.want.b);
    }
}

}  // namespace
