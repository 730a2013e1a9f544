// The tile-repeat plug-in as the player loads it: a written content names "plugins\tilerepeat.dll"
// for a procedural cast, Java's native-library folder holds the shipped libtilerepeat.so, and
// one update through the fixture draws a 30 x 20 bitmap of distinct columns over a 100 x 20
// track, repeated or stretched by the cast's mode; a frame script that points the cast's first
// block at another bitmap makes the next update draw that one.
#include <GLES/gl.h>

#include <string>

#include <gtest/gtest.h>

#include "content/base/cast_records.h"
#include "content/bridge/pze_frame.h"
#include "tests/content/support/content_writer.h"
#include "tests/content/support/script_assembler.h"
#include "tests/content/bridge/content_frame.h"
#include "tests/support/gl_offscreen.h"

namespace {

using tavi::test::GlOffscreen;
using tavi::test::Rgba;
namespace wc = tavi::test::content;
namespace ss = tavi::test::content::ss;
namespace sx = tavi::test::content::sx;

constexpr int kWidth = 100;
constexpr int kHeight = 20;
constexpr int kColumns = 30;
constexpr int kFrames = 2;

// Column c of the bitmap has palette colour c: red 8c, green 255 - 8c, blue 0x40.
uint32_t columnColour(int c) {
    return static_cast<uint32_t>((c * 8) << 16 | (255 - c * 8) << 8 | 0x40);
}

constexpr uint32_t kSolid = 0x1020F0;

// Stage 100 x 20; bitmap cast 0 of 30 x 20; procedural cast 0 of the plug-in with the bitmap in
// its first block and `mode` in its third; one procedural track over the whole stage. With a
// script image, bitmap cast 1 is a 30 x 20 block of kSolid and every frame of the track names
// script object 0.
std::string tileContent(int mode, const std::vector<uint8_t> &script = {}) {
    std::vector<uint32_t> palette;
    for (int c = 0; c < kColumns; ++c) palette.push_back(columnColour(c));
    std::string pixels;
    const int stride = wc::bitmapStride(8, kColumns);
    for (int y = 0; y < kHeight; ++y) {
        std::string row(static_cast<size_t>(stride), '\0');
        for (int c = 0; c < kColumns; ++c) row[static_cast<size_t>(c)] = static_cast<char>(c);
        pixels += row;
    }
    wc::ByteWriter generator;
    generator.u8(254).text("plugins\\tilerepeat.dll").u8(20).i32(-1);
    generator.u8(49).i32(1).i32(0).u8(51).i32(1).i32(mode).u8(255);
    wc::ByteWriter places, shown, sizes;
    for (int f = 0; f < kFrames; ++f) {
        places.i32(0).i32(0);
        shown.i32(0);
        sizes.i32(kWidth).i32(kHeight);
    }
    wc::TrackWriter track;
    track.length(kFrames).type(29).cast(0).parent(-1);
    track.frames(33, kFrames, places.bytes())
        .frames(34, kFrames, shown.bytes())
        .frames(37, kFrames, sizes.bytes());
    if (!script.empty()) wc::scriptTrack(track, std::vector<int16_t>(kFrames, 0));
    wc::ScoreWriter score;
    score.name("main").tracks(1).track(track.end());
    wc::ContentWriter w;
    w.stageSize(kWidth, kHeight).propInt(18, 30);
    if (!script.empty()) wc::ScriptSettings{0, 2, 0}.properties(w);
    w.endProperties();
    w.tableSize(0xE2, script.empty() ? 1 : 2).tableSize(0xEE, 1).scoreCount(1);
    w.section(0x20, wc::scoreBlock({score.end()}));
    std::vector<wc::CastList> bitmaps = {
        {0,
         {wc::castPacket("columns", 16, wc::bitmapRecord(kColumns, kHeight, 8, palette, pixels))}}};
    if (!script.empty()) {
        const std::string solid(static_cast<size_t>(stride) * kHeight, '\0');
        bitmaps.push_back(
            {1,
             {wc::castPacket("solid", 16,
                             wc::bitmapRecord(kColumns, kHeight, 8, {kSolid}, solid))}});
    }
    w.body().raw(wc::castSection(kCastBitmap, bitmaps));
    w.body().raw(wc::castSection(29, {{0, {wc::castPacket("tiles", 0, generator.bytes())}}}));
    if (!script.empty()) wc::ScriptSettings::code(w, script);
    w.endBody();
    return w.build();
}

class TileRepeatFrame : public wc::ContentFrameJvm, public ::testing::WithParamInterface<int> {
  protected:
    static void SetUpTestSuite() { loadLibrary(PRISMENGINE_GL_TEST_PATH); }
    void SetUp() override {
        ContentFrameJvm::SetUp();
        // Java's native-library folder is the one beside the shipped plug-in's copy.
        setSoLibraryPath(PRISM_TESTLIBS_DIR);
        start("tilerepeat_frame", "tiles.pze", tileContent(GetParam()), kWidth, kHeight, 32);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        EXPECT_GE(update(handle), 0);
        glFinish();
    }
    // Which bitmap column shows at pixel (x, y); -1 for none.
    static int columnAt(int x, int y) {
        const Rgba got = GlOffscreen::get().pixel(x, y);
        for (int c = 0; c < kColumns; ++c) {
            const uint32_t want = columnColour(c);
            if (got.r == (want >> 16 & 0xFF) && got.g == (want >> 8 & 0xFF) &&
                got.b == (want & 0xFF))
                return c;
        }
        return -1;
    }
};

TEST_P(TileRepeatFrame, TheBitmapRepeatsOrStretchesOverTheTrack) {
    for (int y : {0, kHeight / 2, kHeight - 1}) {
        for (int x = 0; x < kWidth; ++x) {
            // Mode 1 repeats the columns from 0, 30, 60 and 90 (the last tile cut at 100); mode
            // 0 stretches them by nearest sampling.
            const int want =
                GetParam() == 1 ? x % kColumns : static_cast<int>((x + 0.5) * kColumns / kWidth);
            EXPECT_EQ(columnAt(x, y), want) << "at " << x << ", " << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, TileRepeatFrame, ::testing::Values(1, 0));

class TileRepeatScripted : public wc::ContentFrameJvm {
  protected:
    static void SetUpTestSuite() { loadLibrary(PRISMENGINE_GL_TEST_PATH); }
};

TEST_F(TileRepeatScripted, AScriptPointingTheFirstBlockAtAnotherBitmapDrawsThatBitmap) {
    constexpr uint8_t kProcedural = 141, kBlockA = 17;
    // Object 0's frame-end handler: procedural cast 0's block A value 0 = bitmap 1.
    wc::ScriptAssembler a;
    const int handler = a.newLabel();
    a.body(handler);
    a.stmt(ss::kExtended).u8(kProcedural).intExpr(0).u8(kBlockA).intExpr(0).intExpr(1);
    a.endBody();
    a.event(0, 0, handler);
    setSoLibraryPath(PRISM_TESTLIBS_DIR);
    start("tilerepeat_script", "tiles.pze", tileContent(1, a.build()), kWidth, kHeight, 32);
    auto frame = [&] {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        EXPECT_GE(update(handle), 0);
        glFinish();
    };
    frame();
    frame();
    for (int x : {0, 31, 64, 99}) {
        const Rgba got = GlOffscreen::get().pixel(x, kHeight / 2);
        EXPECT_EQ((got.r << 16) | (got.g << 8) | got.b, static_cast<int>(kSolid)) << "at " << x;
    }
}

}  // namespace
