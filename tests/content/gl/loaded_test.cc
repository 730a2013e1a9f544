// A bitmap cast as the loader leaves it, from a project made by the content writer, draws the
// same pixels as the hand-built record of the same picture.
#include <GLES/gl.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "content/bridge/pze_error.h"
#include "content/gl/gl_bitmap.h"
#include "content/player/pz_player.h"
#include "tests/content/support/content_writer.h"
#include "tests/content/support/scene_builder.h"
#include "tests/support/file_util.h"
#include "tests/support/gl_offscreen.h"

namespace {

using namespace tavi::test::content;
using tavi::test::GlOffscreen;

// A 3 x 2 picture of 4 bits over a four-colour palette, rows stored bottom-up and padded.
uint32_t indexAt(int x, int y) { return static_cast<uint32_t>((x + 2 * y) % 4); }
// Colours as 0xRRGGBB. The picture uses all four: row 0 has indexes 0, 1, 2 and row 1 has 2, 3, 0.
const std::vector<uint32_t> kPalette = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};

// Packs two pixels to a byte, the even x in the high half, with the bottom row first. Row 1 (2, 3,
// 0) starts with bytes 0x23 0x00 and row 0 (0, 1, 2) with 0x01 0x20.
std::string packedRows() {
    std::string rows;
    for (int y = 1; y >= 0; --y) {
        // Starting from zero lets the loop OR each half byte in, and leaves the unused half and
        // the padding up to the stride at zero.
        std::string row(static_cast<size_t>(bitmapStride(4, 3)), '\0');
        for (int x = 0; x < 3; ++x)
            row[x / 2] = static_cast<char>(row[x / 2] | indexAt(x, y) << (x % 2 ? 0 : 4));
        rows += row;
    }
    return rows;
}

TEST(LoadedBitmap, DrawsLikeItsHandBuiltRecord) {
    ASSERT_TRUE(GlOffscreen::get().ready());
    const std::string dir = tavi::test::scratchDir("glload");
    ASSERT_FALSE(dir.empty());
    PZE_INSTANCE instance{};
    std::snprintf(instance.tempDir, sizeof instance.tempDir, "%s", dir.c_str());
    instance.textureDepth = 32;
    SetThreadGlobals(&instance);

    ContentWriter w;
    // The size of the bitmap table is declared before the body, under a tag computed from the cast
    // kind.
    w.stageSize(8, 8).endProperties().tableSize(0xE0 + kCastBitmap, 1).scoreCount(1);
    w.body().raw(
        castSection(kCastBitmap,
                    {{0, {castPacket("pic", 16, bitmapRecord(3, 2, 4, kPalette, packedRows()))}}}));
    w.endBody();
    const std::string bytes = w.build();
    CPlayer player(&instance, 0, nullptr, nullptr, nullptr);
    ASSERT_EQ(player.LoadProjectFromMem(bytes.data(), static_cast<int>(bytes.size())), ERR_OK);
    ASSERT_GE(player.casts.bitmapCount, 1);
    BMPDATA *loaded = player.casts.bitmaps[0];
    ASSERT_NE(loaded, nullptr);

    CStageGL stage;
    stage.instance = &instance;
    stage.screenWidth = GlOffscreen::get().width();
    stage.screenHeight = GlOffscreen::get().height();
    stage.EXCreateStage();
    stage.RenderBitmapInit();
    // The same index function and palette as the written content, so any difference in pixels
    // comes from loading.
    PictureRecord hand(3, 2, 4, indexAt, kPalette);
    // Both records are drawn at the same place. The grey fill is no palette colour, so it wipes
    // the first picture and makes a pixel that was not drawn fail.
    for (BMPDATA *record : {loaded, &hand.record}) {
        stage.FillBuffer(0xFF808080, nullptr);
        // Lives for one pass only, so no bitmap object is left on the loaded record when
        // ReleaseProject runs.
        CTRBitmapGL bitmap(&stage, record);
        bitmap.BltBitmap(1, 1, nullptr);
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 3; ++x) {
                // Row 0 is expected at the top, which also shows that the bottom-up storage was
                // turned over.
                const uint32_t c = kPalette[indexAt(x, y)];
                std::string message;
                EXPECT_TRUE(GlOffscreen::get().pixelNear(
                    1 + x, 1 + y,
                    {static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8),
                     static_cast<uint8_t>(c), 0xFF},
                    0, "loaded", &message))
                    << (record == loaded ? "loaded: " : "hand-built: ") << message;
            }
        }
    }
    // Released while the thread still points at the instance.
    player.ReleaseProject();
    SetThreadGlobals(nullptr);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
}

}  // namespace
