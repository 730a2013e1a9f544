// The GL stage and its bitmap and texture objects drawn into a 64 x 48 software surface and read
// back: fills and clears with and without a transparent background, 2D lines, blits and quads of
// pictures in both texel modes, texture uploads and delayed pixels, and render targets. Every
// case ends with no GL error.
#include <GLES/gl.h>

#include <cmath>
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "content/gl/gl_bitmap.h"
#include "content/gl/gl_stage.h"
#include "content/stage/pz_render_target.h"
#include "content/stage/pz_special_frames.h"
#include "tests/content/support/scene_builder.h"
#include "tests/support/gl_offscreen.h"
#include "tests/support/gl_recorder.h"

namespace {

using tavi::test::expectPixel;
using tavi::test::GlOffscreen;
using tavi::test::Rgba;
using tavi::test::content::PictureRecord;
namespace rec = tavi::test::gl;

// Several expected pixels depend on this size. For example, the 100 x 60 picture drawn at (3, 2)
// is checked up to its pixel (60, 45), which lands on (63, 47), the last pixel of the surface.
constexpr int kWidth = 64;
constexpr int kHeight = 48;

// Each test gets a new stage that is opaque and in 16-bit texel mode. Tests that need other
// settings call makeStage again, which replaces that stage along with everything set on it.
class GlStage : public testing::Test {
  protected:
    // A failed ASSERT here makes googletest skip the test body but still run TearDown, so TearDown
    // must cope with a null stage.
    void SetUp() override {
        GlOffscreen &surface = GlOffscreen::get(kWidth, kHeight);
        ASSERT_TRUE(surface.ready());
        makeStage(16, false);
    }
    // The stage is destroyed before the error check so that a GL error raised by its destructor
    // also fails the test.
    void TearDown() override {
        rec::stopRecording();
        stage.reset();
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }

    // The instance and the sizes are filled in before EXCreateStage, which derives state such as
    // the texel types from them, and the 2D set-up follows. On a second call the old stage is
    // destroyed only at the assignment, after the new one has been constructed, and both refer to
    // the same instance.
    void makeStage(int textureDepth, bool transparent) {
        std::memset(&instance, 0, sizeof instance);
        instance.textureDepth = textureDepth;
        instance.transparentBg = transparent;
        stage = std::make_unique<CStageGL>();
        stage->instance = &instance;
        stage->screenWidth = kWidth;
        stage->screenHeight = kHeight;
        stage->stageWidth = kWidth;
        stage->stageHeight = kHeight;
        stage->EXCreateStage();
        stage->RenderBitmapInit();
    }

    // Checks one pixel, saving the surface on a mismatch.

    void greyBackground() { stage->FillBuffer(0xFF808080, nullptr); }

    // The picture as the stage's only bitmap cast, with its bitmap object (the caller's).
    CTRBitmapGL *onlyBitmap(PictureRecord &pic, BMPDATA **table) {
        // The table must already hold the picture's record and must outlive the stage's use of it,
        // because only the pointer is handed over. CreateBMPSub leaves the new object in the
        // record's stageObject, from where it is returned for the caller to delete.
        stage->casts.bitmapCount = 1;
        stage->casts.bitmaps = table;
        stage->CreateBMPSub(&pic.record);
        return static_cast<CTRBitmapGL *>(pic.record.stageObject);
    }

    // The stage keeps a raw pointer to this member. It is declared first because members are
    // destroyed in reverse order, so it outlives the stage.
    PZE_INSTANCE instance;
    std::unique_ptr<CStageGL> stage;
};

// FillBuffer takes the cheap glClear path only if the rectangle covers the whole surface; one row
// less and it must draw a quad. The call counts tell the two paths apart, and the pixels show that
// both place the colour correctly.
TEST_F(GlStage, FullScreenFillClearsAndAPartialFillDrawsAQuad) {
    rec::startRecording();
    // Right and bottom are exclusive: 64 and 48 cover columns 0 to 63 and rows 0 to 47.
    RECT all{0, 0, kWidth, kHeight};
    stage->FillBuffer(0xFF336699, &all);
    EXPECT_EQ(rec::countOf("glClear"), 1);
    EXPECT_EQ(rec::countOf("glDrawElements"), 0);
    expectPixel(0, 0, {0x33, 0x66, 0x99, 0xFF});
    expectPixel(kWidth - 1, kHeight - 1, {0x33, 0x66, 0x99, 0xFF});

    // Starting again sets the counts back to zero; otherwise the clear from the first fill would
    // still be counted below.
    rec::startRecording();
    // A bottom of 47 ends the fill at row 46, so row 47 must keep the colour of the first fill.
    RECT allButLastRow{0, 0, kWidth, kHeight - 1};
    stage->FillBuffer(0xFFCC0000, &allButLastRow);
    EXPECT_EQ(rec::countOf("glClear"), 0);
    EXPECT_EQ(rec::countOf("glDrawElements"), 1);
    expectPixel(0, 0, {0xCC, 0, 0, 0xFF});
    expectPixel(kWidth - 1, kHeight - 2, {0xCC, 0, 0, 0xFF});
    expectPixel(0, kHeight - 1, {0x33, 0x66, 0x99, 0xFF});
    expectPixel(kWidth - 1, kHeight - 1, {0x33, 0x66, 0x99, 0xFF});
}

// With a transparent background the fill's own alpha is ignored: 0xFF336699 keeps its colour but
// arrives with alpha 0, through the full clear as well as the partial quad. Clearing the viewport
// gives black, with alpha 0 here and 255 on an opaque stage.
TEST_F(GlStage, TransparentBackgroundClearsAndFillsWithAlphaZero) {
    makeStage(16, true);
    stage->FillBuffer(0xFF336699, nullptr);
    expectPixel(5, 5, {0x33, 0x66, 0x99, 0});
    RECT part{0, 0, 10, 10};
    stage->FillBuffer(0xFF112233, &part);
    expectPixel(5, 5, {0x11, 0x22, 0x33, 0});
    stage->EXClearViewport();
    expectPixel(20, 20, {0, 0, 0, 0});

    makeStage(16, false);
    stage->EXClearViewport();
    expectPixel(20, 20, {0, 0, 0, 0xFF});
}

TEST_F(GlStage, LinesOfOneLayerBlendOverTheScene) {
    // The last argument sets the number of line slots, so all three are written below before
    // anything is drawn.
    stage->CStageInit(stage->instance, nullptr, nullptr, nullptr, 3);
    ASSERT_EQ(stage->lineCapacity, 3);
    LINE2D *lines = stage->lines;
    lines[0] = {1, 0, 10, kWidth, 10, 0x80FF0000, 0, 0};  // front layer, half red
    lines[1] = {1, 0, 20, kWidth, 20, 0xFF00FF00, 2, 0};  // back layer: not drawn now
    lines[2] = {0, 0, 30, kWidth, 30, 0xFF0000FF, 0, 0};  // not in use
    // DrawLine2D relies on this counter before it looks at the slots: with 0 it must return
    // without a single GL call, even though slot 0 is marked as in use.
    stage->activeLineCount = 0;
    stage->FillBuffer(0xFF000000, nullptr);

    rec::startRecording();
    stage->DrawLine2D(0);
    EXPECT_TRUE(rec::recordedCalls().empty());
    // Starts as false so that the check passes only if GL really reports culling as enabled.
    GLboolean cull = GL_FALSE;
    glGetBooleanv(GL_CULL_FACE, &cull);
    EXPECT_TRUE(cull) << "no state may change without active lines";

    // Two slots are in use, but only one belongs to layer 0, so a single glDrawArrays is expected.
    stage->activeLineCount = 2;
    rec::startRecording();
    stage->DrawLine2D(0);
    EXPECT_EQ(rec::countOf("glDrawArrays"), 1);
    // Red is 255 · 128/255 = 128 over black. Alpha goes through the same factors: 128 · 128/255 +
    // 255 · 127/255 is about 64 + 127 = 191.
    expectPixel(32, 10, {128, 0, 0, 191}, 1);  // the surface's alpha blends too
    expectPixel(32, 20, {0, 0, 0, 0xFF});
    expectPixel(32, 30, {0, 0, 0, 0xFF});
}

// A 100 x 60 24-bit picture is wider than the surface; its visible corner must match.
uint32_t gradient(int x, int y) {
    // Red, green and blue grow with x, y and their sum, so a shifted or swapped pixel shows up as
    // a wrong colour. Pixel (10, 5) gives 20, 20, 15, that is 0x14140F. The shifts need x below
    // 128 and y below 64, or a channel would spill into the next one.
    return static_cast<uint32_t>((x * 2) << 16 | (y * 4) << 8 | ((x + y) & 0xFF));
}

// A texel mode with the largest error allowed per channel. Five-bit channels step by about 8, so
// 16-bit mode gets 8, while 32-bit mode must be exact.
struct ModeCase {
    int depth;
    int tolerance;
};

class BlitModes : public GlStage, public testing::WithParamInterface<ModeCase> {};

// The constructor uploads the texture, padded to the next powers of two (100 to 128, 60 to 64),
// and BltBitmap then only draws it. That is why the recording starts before construction and why a
// second blit must add no upload.
TEST_P(BlitModes, TwentyFourBitPictureUploadsPaddedAndDrawsAtItsPlace) {
    makeStage(GetParam().depth, false);
    greyBackground();
    PictureRecord pic(100, 60, 24, gradient);
    rec::startRecording();
    CTRBitmapGL bitmap(stage.get(), &pic.record);  // pixels in memory: uploaded at once
    bitmap.BltBitmap(3, 2, nullptr);
    EXPECT_EQ(rec::countOf("glTexImage2D"), 1);
    EXPECT_EQ(bitmap.picture.paddedWidth, 128);
    EXPECT_EQ(bitmap.picture.paddedHeight, 64);
    expectPixel(2, 2, {0x80, 0x80, 0x80, 0xFF});  // left of the picture
    expectPixel(3, 1, {0x80, 0x80, 0x80, 0xFF});  // above it
    // Only the first element names its type; the loop deduces std::pair<int, int> from it, and the
    // bare braces after it convert.
    for (auto [x, y] : {std::pair{0, 0}, {10, 5}, {60, 45}, {40, 20}}) {
        const uint32_t c = gradient(x, y);
        expectPixel(3 + x, 2 + y,
                    {static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8),
                     static_cast<uint8_t>(c), 0xFF},
                    GetParam().tolerance);
    }
    rec::startRecording();
    bitmap.BltBitmap(3, 2, nullptr);
    EXPECT_EQ(rec::countOf("glTexImage2D"), 0) << "a prepared bitmap uploads once";
}

INSTANTIATE_TEST_SUITE_P(Texels, BlitModes, testing::Values(ModeCase{32, 0}, ModeCase{16, 8}),
                         [](const auto &param) {
                             // The outer param is googletest's TestParamInfo and the inner one is
                             // the ModeCase, giving the names depth32 and depth16.
                             return "depth" + std::to_string(param.param.depth);
                         });

// Every bit count drawn by BltBitmap at (3, 2) in both texel modes: the colours the palette or
// the pixels give, within the 16-bit mode's loss.
TEST_F(GlStage, EveryBitCountBlitsItsColours) {
    struct Case {
        int width, height, bits;
    };
    // The rows of the 1, 2 and 4-bit pictures need 9, 14 and 20 bits, so they end inside a byte,
    // and the 24-bit row takes 111 bytes, which is no multiple of four. An error in the row stride
    // would shift the lower rows.
    const Case cases[] = {{9, 3, 1}, {7, 2, 2}, {5, 2, 4}, {6, 3, 8}, {37, 3, 24}, {3, 2, 32}};
    for (int depth : {32, 16}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << c.bits << " bits at depth " << depth);
            makeStage(depth, false);
            greyBackground();
            // Palette sizes are 2, 4, 16 and 256; pictures of 24 and 32 bits get no palette.
            const uint32_t entries = c.bits <= 8 ? 1u << c.bits : 0;
            std::vector<uint32_t> palette;
            // Odd entries are orange and even ones blue. As the number of entries is even, (x + y)
            // % entries keeps the parity of x + y, so the indexed pictures show the same
            // checkerboard as the direct-colour ones. With 2 bits, x + y = 5 gives index 1, which
            // is orange.
            for (uint32_t i = 0; i < entries; ++i) palette.push_back(i & 1 ? 0xF0A010u : 0x2060E0u);
            auto value = [&](int x, int y) -> uint32_t {
                if (c.bits <= 8) return static_cast<uint32_t>(x + y) % entries;
                return (x + y) & 1 ? 0xFFF0A010u : 0xFF2060E0u;  // opaque for 32 bits
            };
            PictureRecord pic(c.width, c.height, c.bits, value, palette);
            CTRBitmapGL bitmap(stage.get(), &pic.record);
            bitmap.BltBitmap(3, 2, nullptr);
            for (int y = 0; y < c.height; ++y) {
                for (int x = 0; x < c.width; ++x) {
                    const uint32_t v = value(x, y);
                    const uint32_t rgb = c.bits <= 8 ? palette[v] : v & 0xFFFFFF;
                    // The 16-bit tolerance of 17 is one step of a four-bit channel (255 / 15),
                    // wide enough for both the 5-5-5-1 and the 4-4-4-4 texel types.
                    expectPixel(3 + x, 2 + y,
                                {static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8),
                                 static_cast<uint8_t>(rgb), 0xFF},
                                depth == 16 ? 17 : 0);
                }
            }
            // The first column to the right of the picture must stay grey, or the padding of the
            // texture has been drawn too.
            expectPixel(3 + c.width, 2, {0x80, 0x80, 0x80, 0xFF});
        }
    }
}

TEST_F(GlStage, PaddingNeverShowsAtTheBitmapsEdge) {
    makeStage(32, false);
    greyBackground();
    // A checkerboard of 9 x 3 pixels, neither side a power of two, so there is padding on the
    // right and below. The last pixel (8, 2) has an even sum and is black; it lands on (11, 4).
    PictureRecord pic(9, 3, 1, [](int x, int y) { return static_cast<uint32_t>((x + y) & 1); },
                      {0x000000, 0xFFFFFF});
    CTRBitmapGL bitmap(stage.get(), &pic.record);
    bitmap.BltBitmap(3, 2, nullptr);
    expectPixel(3, 2, {0, 0, 0, 0xFF});
    expectPixel(4, 2, {0xFF, 0xFF, 0xFF, 0xFF});
    expectPixel(11, 4, {0, 0, 0, 0xFF});
    expectPixel(12, 2, {0x80, 0x80, 0x80, 0xFF});  // right of the picture: grey, not padding
    expectPixel(3, 5, {0x80, 0x80, 0x80, 0xFF});
}

// Unlike CTRBitmapGL, this class uploads nothing when constructed. It holds the padded texels (5 x
// 3 becomes 8 x 4) in pixBuffer and makes a texture for the length of each blit, so none may be
// left alive afterwards.
TEST_F(GlStage, AMemoryBitmapKeepsItsPaddedTexelsAndDrawsThroughATemporaryTexture) {
    makeStage(32, false);
    greyBackground();
    PictureRecord pic(5, 3, 24, [](int x, int) { return x < 2 ? 0xFF0000u : 0x00FF00u; });
    rec::startRecording();
    CBitmapCastGL bitmap(stage.get(), &pic.record);
    EXPECT_EQ(rec::countOf("glTexImage2D"), 0);
    ASSERT_NE(bitmap.pixBuffer, nullptr);
    EXPECT_EQ(bitmap.picture.paddedWidth, 8);
    EXPECT_EQ(bitmap.picture.paddedHeight, 4);
    bitmap.BltBitmap(3, 2, nullptr);
    expectPixel(3, 2, {0xFF, 0, 0, 0xFF});
    expectPixel(7, 4, {0, 0xFF, 0, 0xFF});
    expectPixel(8, 2, {0x80, 0x80, 0x80, 0xFF});
    EXPECT_EQ(rec::liveTextures(), 0) << "the temporary texture is deleted";

    // A width of 1025 would need 2048 as its next power of two. The blit must give up without
    // drawing, and it must not raise a GL error, which TearDown would report.
    PictureRecord wide(1025, 1, 24, [](int, int) { return 0xFF0000u; });
    CBitmapCastGL tooWide(stage.get(), &wide.record);
    rec::startRecording();
    tooWide.BltBitmap(0, 0, nullptr);
    EXPECT_EQ(rec::countOf("glDrawElements"), 0);
}

// RenderTRBitmap of a white 4 x 4 picture over grey.
class Quads : public GlStage {
  protected:
    // The stage made by the base class is replaced by one in 32-bit mode, so that solid colours
    // come back exact.
    void SetUp() override {
        GlStage::SetUp();
        makeStage(32, false);
        greyBackground();
    }
    PictureRecord white{4, 4, 24, [](int, int) { return 0xFFFFFFu; }};
};

// The low byte of the flags is the alpha and the bits above it choose the blend: 0x8000 is
// additive and 0x2000 inverted, both used here with alpha 0x80.
TEST_F(Quads, BlendModesAtHalfAlpha) {
    struct Case {
        const char *name;
        uint32_t flags;
        uint8_t want;
        uint8_t alpha;  // the surface's alpha blends by the same factors
    };
    // Grey 128 under white at alpha 128: normal 0.5·255 + 0.5·128; additive saturates;
    // inverted: src·(1 − src alpha) + dst·(1 − src colour) = 255·0.498 + 0.
    const Case cases[] = {
        {"normal", 0x80, 191, 191}, {"additive", 0x8080, 255, 255}, {"inverted", 0x2080, 127, 191}};
    CTRBitmapGL bitmap(stage.get(), &white.record);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every mode must start from grey 128 with alpha 255; without this the second case would
        // blend over the result of the first.
        greyBackground();
        // The corners run clockwise from the top left and receive the picture's corners in that
        // same order.
        POINT q[4] = {{10, 10}, {30, 10}, {30, 30}, {10, 30}};
        bitmap.RenderTRBitmap(q, c.flags, nullptr, nullptr);
        expectPixel(20, 20, {c.want, c.want, c.want, c.alpha}, 2);
        expectPixel(5, 5, {0x80, 0x80, 0x80, 0xFF});
    }
}

// Two separate reasons to draw nothing: an alpha byte of 0 in the flags, and, with the winding
// test on, a quad without area. All four points of the second quad lie on the diagonal y = x.
TEST_F(Quads, AlphaZeroAndADegenerateQuadDrawNothing) {
    CTRBitmapGL bitmap(stage.get(), &white.record);
    POINT q[4] = {{10, 10}, {30, 10}, {30, 30}, {10, 30}};
    rec::startRecording();
    bitmap.RenderTRBitmap(q, 0x00, nullptr, nullptr);
    white.record.flags |= 1;  // winding test
    POINT line[4] = {{10, 10}, {20, 20}, {30, 30}, {40, 40}};
    bitmap.RenderTRBitmap(line, 0xFF, nullptr, nullptr);
    EXPECT_EQ(rec::countOf("glDrawElements"), 0);
    expectPixel(20, 20, {0x80, 0x80, 0x80, 0xFF});
}

TEST_F(Quads, MirroredQuadDrawsMirroredUnderTheWindingTest) {
    PictureRecord halves(2, 1, 24, [](int x, int) { return x == 0 ? 0xFF0000u : 0x0000FFu; });
    halves.record.flags |= 1;
    CTRBitmapGL bitmap(stage.get(), &halves.record);
    // The picture's top left corner goes to x = 30 and its top right to x = 10, which reverses the
    // winding. The quad must still be drawn, with the picture's blue right half on the left.
    POINT mirrored[4] = {{30, 10}, {10, 10}, {10, 30}, {30, 30}};
    bitmap.RenderTRBitmap(mirrored, 0xFF, nullptr, nullptr);
    expectPixel(12, 20, {0, 0, 0xFF, 0xFF});
    expectPixel(28, 20, {0xFF, 0, 0, 0xFF});
}

TEST_F(Quads, AColourKeyLetsTheBackgroundShow) {
    // Palette index 0 is pure red, the key (0x000000FF as 0x00BBGGRR).
    PictureRecord keyed(2, 1, 8, [](int x, int) { return static_cast<uint32_t>(x); },
                        {0xFF0000, 0x0000FF});
    // The key has red in its low byte while the palette has it in the high byte, so the two must
    // be brought to one order before they are compared. Comparing the raw numbers would knock out
    // the blue entry 0x0000FF instead.
    keyed.record.colorKey = 0x000000FF;
    CTRBitmapGL bitmap(stage.get(), &keyed.record);
    POINT q[4] = {{10, 10}, {30, 10}, {30, 30}, {10, 30}};
    bitmap.RenderTRBitmap(q, 0xFF, nullptr, nullptr);
    expectPixel(12, 20, {0x80, 0x80, 0x80, 0xFF});
    expectPixel(28, 20, {0, 0, 0xFF, 0xFF});
}

// Each texel covers 20 pixels of the 40-pixel quad, so without filtering the colour flips between
// x = 19 and x = 21. With 0x4000 added to the flags, two black and two white texels mix to about
// 127 in the middle.
TEST_F(Quads, AStretchedPictureIsFilteredByFlagBit14) {
    PictureRecord two(2, 2, 24, [](int x, int y) { return (x + y) & 1 ? 0xFFFFFFu : 0x000000u; });
    CTRBitmapGL bitmap(stage.get(), &two.record);
    POINT q[4] = {{0, 0}, {40, 0}, {40, 40}, {0, 40}};
    bitmap.RenderTRBitmap(q, 0xFF, nullptr, nullptr);
    expectPixel(19, 5, {0, 0, 0, 0xFF});  // nearest: the top-left texel up to the middle
    expectPixel(21, 5, {0xFF, 0xFF, 0xFF, 0xFF});
    greyBackground();
    bitmap.RenderTRBitmap(q, 0x40FF, nullptr, nullptr);
    // Linear: the middle of the quad blends all four texels; the texture's right half is padding
    // (the 2 x 2 picture fills its whole 2 x 2 texture), so (20, 20) is the average.
    expectPixel(20, 20, {128, 128, 128, 0xFF}, 12);
}

TEST_F(Quads, AClipIsScaledByTheStageScale) {
    // This has to follow makeStage, which leaves the scale at 1. The screen is halved to 32 x 24
    // while the surface keeps its 64 x 48 pixels, and the 2D set-up is then repeated for the new
    // size.
    stage->scaleX = stage->scaleY = 2.0f;
    stage->screenWidth = kWidth / 2;  // the GL surface is twice the screen
    stage->screenHeight = kHeight / 2;
    stage->RenderBitmapInit();
    greyBackground();
    CTRBitmapGL bitmap(stage.get(), &white.record);
    POINT q[4] = {{0, 0}, {20, 0}, {20, 20}, {0, 20}};
    // The right edge at 10 becomes surface column 20, whereas the quad reaches column 40. Pixel 22
    // is therefore inside the quad and stays grey only because of the clip. The bottom of 24 is
    // the full screen height and cuts nothing.
    RECT clip{0, 0, 10, 24};
    bitmap.RenderTRBitmap(q, 0xFF, nullptr, &clip);
    expectPixel(18, 20, {0xFF, 0xFF, 0xFF, 0xFF});  // surface pixels: the clip ends at 20
    expectPixel(22, 20, {0x80, 0x80, 0x80, 0xFF});
}

// The bitmap and the texture are made from the same record, yet each owns a name of its own.
// Leaving the inner block runs both destructors, and each must delete its name.
TEST_F(Quads, EveryTextureNameIsDeletedWithItsObject) {
    rec::startRecording();
    {
        CTRBitmapGL bitmap(stage.get(), &white.record);
        CTextureGL texture;
        texture.CreateNormalTexture(stage.get(), &white.record, false);
        EXPECT_NE(bitmap.GetTextureID(), 0u);
        EXPECT_NE(texture.GetTextureID(), 0u);
        EXPECT_EQ(rec::liveTextures(), 2);
    }
    EXPECT_EQ(rec::liveTextures(), 0);
}

TEST_F(Quads, CornerColoursAndAClip) {
    CTRBitmapGL bitmap(stage.get(), &white.record);
    // Read as bytes in memory on a little-endian machine, this is R = FF, G = 0, B = 0, A = FF.
    // White texels multiplied by it come out red; taking the value as ARGB would give blue.
    uint32_t colours[4] = {0xFF0000FF, 0xFF0000FF, 0xFF0000FF, 0xFF0000FF};  // R, G, B, A bytes
    POINT q[4] = {{0, 0}, {40, 0}, {40, 40}, {0, 40}};
    RECT clip{0, 0, 20, 40};
    bitmap.RenderTRBitmap(q, 0xFF, colours, &clip);
    expectPixel(10, 10, {0xFF, 0, 0, 0xFF});
    expectPixel(30, 10, {0x80, 0x80, 0x80, 0xFF});
    // Starts as true so that only GL's answer can clear it. The scissor has to be off again after
    // the draw because it would also cut later clears and fills.
    GLboolean scissor = GL_TRUE;
    glGetBooleanv(GL_SCISSOR_TEST, &scissor);
    EXPECT_FALSE(scissor);
}

// CreateNormalTexture only records the picture. The first GetTextureID calls the loader, uploads
// at the true size of 100 x 60 and frees the texels; later calls return the same name until
// UnloadDelaydPix drops it.
TEST_F(GlStage, TextureUploadsUnpaddedAndLoadsDelayedPixelsOnce) {
    makeStage(32, false);
    PictureRecord pic(100, 60, 24, gradient);
    pic.delay();
    struct Loader {
        PictureRecord *pic;
        int calls = 0;
        bool fail = false;
    } loader{&pic};
    stage->callbackContext = &loader;
    // A lambda without captures converts to a plain function pointer, so the loader has to come in
    // through the context pointer. Returning 0 means that the pixels are now in place; any other
    // value here stands for failure.
    stage->loadDelayedPixels = [](BMPDATA *, void *context) -> int32_t {
        auto *l = static_cast<Loader *>(context);
        ++l->calls;
        if (l->fail) return 1;
        l->pic->restore();
        return 0;
    };
    BMPDATA *table[1] = {&pic.record};
    stage->casts.textureCount = 1;
    stage->casts.textures = table;
    CTextureGL texture;
    texture.CreateNormalTexture(stage.get(), &pic.record, false);
    // The index is the position of the record in the texture table. The second picture further
    // down is not in the table and gets -1.
    EXPECT_EQ(texture.ownCastIndex, 0);
    EXPECT_EQ(loader.calls, 0);
    EXPECT_EQ(texture.width, 100);

    rec::startRecording();
    EXPECT_NE(texture.GetTextureID(), 0u);
    EXPECT_EQ(loader.calls, 1);
    EXPECT_EQ(rec::countOf("glTexImage2D"), 1);
    EXPECT_EQ(texture.pixBuffer, nullptr) << "the texels are dropped after the upload";
    texture.GetTextureID();
    EXPECT_EQ(rec::countOf("glTexImage2D"), 1);

    // Unloading sets the name back to 0, so the next request has to upload a second time.
    texture.UnloadDelaydPix();
    EXPECT_EQ(texture.texture, 0u);
    EXPECT_NE(texture.GetTextureID(), 0u);
    EXPECT_EQ(rec::countOf("glTexImage2D"), 2);

    // A failed load is final.
    PictureRecord other(8, 8, 24, gradient);
    other.delay();
    loader.fail = true;
    // The counter restarts so that the final count of 1 shows that the second request did not call
    // the loader again.
    loader.calls = 0;
    CTextureGL failing;
    failing.CreateNormalTexture(stage.get(), &other.record, false);
    EXPECT_EQ(failing.ownCastIndex, -1);
    EXPECT_EQ(failing.GetTextureID(), 0u);
    EXPECT_EQ(failing.GetTextureID(), 0u);
    EXPECT_EQ(loader.calls, 1);
}

// The mask is named by its index in the texture table. A mask is refused with 0, before any
// upload, if its size differs (2 x 2 against 4 x 4) or its index falls outside the three entries;
// an accepted one is kept in alphaTextures under that index.
TEST_F(GlStage, AlphaTextureTakesTheMasksRedAndRefusesOtherSizes) {
    makeStage(32, false);
    PictureRecord colour(4, 4, 24, [](int, int) { return 0x00FF00u; });
    PictureRecord mask(4, 4, 24, [](int x, int) { return x < 2 ? 0xFF0000u : 0x000000u; });
    PictureRecord small(2, 2, 24, [](int, int) { return 0xFF0000u; });
    BMPDATA *table[3] = {&colour.record, &mask.record, &small.record};
    stage->casts.textureCount = 3;
    stage->casts.textures = table;
    CTextureGL texture;
    texture.CreateNormalTexture(stage.get(), &colour.record, false);
    rec::startRecording();
    EXPECT_EQ(texture.CreateAlphaTexture(0, 2), 0);
    EXPECT_EQ(texture.CreateAlphaTexture(0, 7), 0) << "outside the names array";
    EXPECT_EQ(texture.CreateAlphaTexture(0, -1), 0);
    EXPECT_EQ(rec::countOf("glTexImage2D"), 0);
    EXPECT_EQ(texture.CreateAlphaTexture(0, 1), 1);
    ASSERT_NE(texture.alphaTextures[1], 0u);
    EXPECT_EQ(rec::countOf("glTexImage2D"), 1);
    EXPECT_EQ(texture.CreateAlphaTexture(0, 1), 1);
    EXPECT_EQ(rec::countOf("glTexImage2D"), 1) << "once per mask";

    // Draw it over grey to read the alpha back.
    greyBackground();
    glBindTexture(GL_TEXTURE_2D, texture.alphaTextures[1]);
    // GL's default minification filter expects mipmaps, and a texture without them counts as
    // incomplete and is not applied. Nearest filtering also keeps the edge between the mask's two
    // halves sharp.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glColor4f(1, 1, 1, 1);
    // Both arrays are read when the quad is drawn, not when the pointers are set, so they must
    // stay alive until then. The left edge has s = 0, where the mask is red and alpha is 255; the
    // right half has alpha 0 and lets the grey through.
    const float v[8] = {-1, 1, 1, 1, 1, -1, -1, -1};
    const float t[8] = {0, 0, 1, 0, 1, 1, 0, 1};
    glVertexPointer(2, GL_FLOAT, 0, v);
    glTexCoordPointer(2, GL_FLOAT, 0, t);
    DrawQuad();
    expectPixel(4, 24, {0, 0xFF, 0, 0xFF});
    expectPixel(60, 24, {0x80, 0x80, 0x80, 0xFF});
}

TEST_F(GlStage, RenderTargetsHalveToTheStageAndRetryAtPowersOfTwo) {
    // Against a 480 x 320 stage, a width of 600 is too large and is halved to 300, while a height
    // of 300 fits and is kept.
    stage->stageWidth = 480;
    stage->stageHeight = 320;
    PictureRecord pic(4, 4, 24, gradient);
    BMPDATA *table[1] = {&pic.record};
    stage->casts.bitmapCount = 1;
    stage->casts.bitmaps = table;
    stage->CreateBMPSub(&pic.record);
    auto *bitmap = static_cast<CTRBitmapGL *>(pic.record.stageObject);
    ASSERT_NE(bitmap, nullptr);

    RENDEREDTEXTBL entry{};
    entry.isBitmap = 1;
    entry.width = 600;
    entry.height = 300;
    rec::startRecording();
    ASSERT_EQ(stage->CreateRenderedTexture(&entry), 1);
    EXPECT_EQ(entry.width, 300);
    EXPECT_EQ(entry.height, 300);
    EXPECT_EQ(entry.textureWidth, 300);
    // While linked, the bitmap hands out the target's texture name instead of its own. Releasing
    // the target must undo the link, or the bitmap would go on using a deleted name.
    EXPECT_EQ(bitmap->renderTarget, &entry);
    EXPECT_EQ(bitmap->GetTextureID(), entry.textureName);
    stage->ReleaseRenderdTexture(&entry);
    EXPECT_EQ(bitmap->renderTarget, nullptr);

    RENDEREDTEXTBL refused{};
    refused.isBitmap = 1;
    refused.width = 600;
    refused.height = 300;
    // The position is counted from this call, so 1 means the next upload even though one has
    // already been recorded. That upload is refused, and the retry rounds the texture up from 300
    // to 512 while the target itself stays 300 x 300.
    rec::failGetErrorAfter("glTexImage2D", 1, GL_INVALID_VALUE);
    ASSERT_EQ(stage->CreateRenderedTexture(&refused), 1);
    EXPECT_EQ(refused.width, 300);
    EXPECT_EQ(refused.textureWidth, 512);
    EXPECT_EQ(refused.textureHeight, 512);
    // One upload for the first target, one refused and one retried.
    EXPECT_EQ(rec::countOf("glTexImage2D"), 3);
    stage->ReleaseRenderdTexture(&refused);

    // Refused twice: no target, and the name is not kept.
    RENDEREDTEXTBL failed{};
    failed.isBitmap = 1;
    failed.width = 64;
    failed.height = 64;
    const int before = rec::liveTextures();
    // Both the first try and the power-of-two retry are refused. Creation must then return 0,
    // leave the bitmap unlinked and delete the name it had generated.
    rec::failGetErrorAfter("glTexImage2D", 1, GL_INVALID_VALUE);
    rec::failGetErrorAfter("glTexImage2D", 2, GL_OUT_OF_MEMORY);
    EXPECT_EQ(stage->CreateRenderedTexture(&failed), 0);
    EXPECT_EQ(bitmap->renderTarget, nullptr);
    EXPECT_EQ(rec::liveTextures(), before);
    delete bitmap;
    pic.record.stageObject = nullptr;
}

// A render target of a bitmap cast, driven through the script-facing services: its background
// colour reaches the bitmap, and create and release cycles, failed ones among them, leak no
// texture name.
TEST_F(GlStage, RenderTargetsShowTheirBackgroundAndLeakNoTextureName) {
    makeStage(32, false);
    PictureRecord pic(16, 16, 24, [](int, int) { return 0x0000FFu; });
    BMPDATA *table[1] = {&pic.record};
    std::unique_ptr<CTRBitmapGL> bitmap(onlyBitmap(pic, table));
    RENDERSCORE cameraTrack{};
    cameraTrack.type = kTrackTypeCamera;
    cameraTrack.parentIndex = -1;
    RENDERSCORE *scores[1] = {&cameraTrack};
    CFrame *frames[1] = {nullptr};
    stage->renderScores = scores;
    stage->renderScoreCount = 1;
    stage->frameTable = frames;

    ASSERT_TRUE(EXSetRenderdTextureBitmap(stage.get(), 0, true, kRtCreate, 16, 16, 0));
    // This colour has red in its low byte, so 0x00336699 is read back as red 0x99, green 0x66,
    // blue 0x33. The picture itself is blue, so the result can only come from the target.
    ASSERT_TRUE(EXSetRenderdTextureBitmap(stage.get(), 0, true, kRtBackground, 0x00336699, 0, 0));
    RenderRenderedTexture(stage.get());
    stage->RenderBitmapInit();
    greyBackground();
    POINT q[4] = {{20, 20}, {36, 20}, {36, 36}, {20, 36}};
    bitmap->RenderTRBitmap(q, 0xFF, nullptr, nullptr);
    expectPixel(28, 28, {0x99, 0x66, 0x33, 0xFF}, 1);

    rec::startRecording();
    // Taken while the first target is still alive, so its name is included; that explains the one
    // fewer expected at the end.
    const int before = rec::liveTextures();
    for (int i = 0; i < 100; ++i) {
        // Runs for i = 3, 10, 17 and so on up to 94. At i = 3 the target from i = 2 still exists,
        // and the failed create must leave a count of 0, not the old target. The create after it
        // shows that a failure does not block later ones.
        if (i % 7 == 3) {
            rec::failGetErrorAfter("glTexImage2D", 1, GL_INVALID_VALUE);
            rec::failGetErrorAfter("glTexImage2D", 2, GL_OUT_OF_MEMORY);
            EXPECT_FALSE(EXSetRenderdTextureBitmap(stage.get(), 0, true, kRtCreate, 16, 16, 0));
            EXPECT_EQ(stage->renderTargetCount, 0);
            ASSERT_TRUE(EXSetRenderdTextureBitmap(stage.get(), 0, true, kRtCreate, 16, 16, 0));
        }
        ASSERT_TRUE(EXSetRenderdTextureBitmap(stage.get(), 0, true, kRtCreate, 16, 16, 0));
        EXPECT_EQ(stage->renderTargetCount, 1);
        // Only odd rounds release, so each even round leaves a target that the next create has to
        // replace without losing its name. The last round, i = 99, is odd and leaves none.
        if (i % 2) {
            ASSERT_TRUE(EXSetRenderdTextureBitmap(stage.get(), 0, true, kRtRelease, 0, 0, 0));
        }
    }
    EXPECT_TRUE(EXSetRenderdTexture(stage.get(), 1, 0, 16, 16, -1, -1, 0));
    EXPECT_EQ(stage->renderTargetCount, 0);
    EXPECT_EQ(rec::liveTextures(), before - 1);  // the first target's name went too
    // These tables are locals of the test while the stage lives on until TearDown, so its pointers
    // to them are cleared first.
    stage->renderScores = nullptr;
    stage->renderScoreCount = 0;
    stage->frameTable = nullptr;
    pic.record.stageObject = nullptr;
}

// Lines switched on through the line service are drawn by their layer's pass.
TEST_F(GlStage, LinesSwitchedOnAreDrawnInTheirLayer) {
    stage->CStageInit(stage->instance, nullptr, nullptr, nullptr, 128);
    // Clears every slot by hand so that the services below start with no line in use.
    for (int i = 0; i < stage->lineCapacity; ++i) stage->lines[i] = LINE2D{};
    stage->ready = 1;
    ASSERT_TRUE(EXLine2DOn(stage.get(), 0, 0, 0, 10, kWidth, 10, 255, 0, 0, 255, 0));
    // Switching on a slot that is already on must not count it twice: slots 0 and 127 together
    // give an active count of 2.
    ASSERT_TRUE(EXLine2DOn(stage.get(), 0, 0, 0, 10, kWidth, 10, 255, 0, 0, 255, 0));
    ASSERT_TRUE(EXLine2DOn(stage.get(), 127, 0, 0, 20, kWidth, 20, 0, 255, 0, 255, 2));
    EXPECT_EQ(stage->activeLineCount, 2);
    stage->FillBuffer(0xFF000000, nullptr);
    stage->DrawLine2D(0);
    expectPixel(32, 10, {0xFF, 0, 0, 0xFF});
    expectPixel(32, 20, {0, 0, 0, 0xFF});
    stage->DrawLine2D(2);
    expectPixel(32, 20, {0, 0xFF, 0, 0xFF});
    // Switching the line off must take it out of its layer's pass, so the black fill stays
    // untouched.
    ASSERT_TRUE(EXLine2DOff(stage.get(), 0));
    stage->FillBuffer(0xFF000000, nullptr);
    stage->DrawLine2D(0);
    expectPixel(32, 10, {0, 0, 0, 0xFF});
    stage->ready = 0;
}

TEST_F(GlStage, ACopiedFillShowsOnTheLinkedBitmap) {
    stage->stageWidth = kWidth;
    stage->stageHeight = kHeight;
    makeStage(32, false);
    PictureRecord pic(16, 16, 24, [](int, int) { return 0x0000FFu; });
    BMPDATA *table[1] = {&pic.record};
    std::unique_ptr<CTRBitmapGL> bitmap(onlyBitmap(pic, table));
    RENDEREDTEXTBL entry{};
    entry.isBitmap = 1;
    entry.width = 16;
    entry.height = 16;
    ASSERT_EQ(stage->CreateRenderedTexture(&entry), 1);
    // The surface is filled green, copied into the target, and then painted grey. Green at the end
    // can therefore come only from the copied texture, not from the surface or from the blue
    // picture.
    stage->FillBuffer(0xFF00FF00, nullptr);
    stage->RenderBitmapInit();
    stage->CopyRenderedTexSurface(&entry);
    greyBackground();
    POINT q[4] = {{20, 20}, {36, 20}, {36, 36}, {20, 36}};
    bitmap->RenderTRBitmap(q, 0xFF, nullptr, nullptr);
    expectPixel(28, 28, {0, 0xFF, 0, 0xFF});
    stage->ReleaseRenderdTexture(&entry);
    pic.record.stageObject = nullptr;
}

// The table is replaced only if the sector count exceeds its capacity: 5 allocates, 3 keeps the
// very same pointer, and 9 allocates again.
TEST_F(GlStage, SortBufferGrowsAndKeepsItsTableOtherwise) {
    stage->totalSectors = 5;
    stage->ModifyDrawBuf();
    EXPECT_EQ(stage->sortBuffer.capacity, 5);
    FSECTORTBL **first = stage->sortBuffer.table;
    stage->totalSectors = 3;
    stage->ModifyDrawBuf();
    EXPECT_EQ(stage->sortBuffer.table, first);
    stage->totalSectors = 9;
    stage->ModifyDrawBuf();
    EXPECT_EQ(stage->sortBuffer.capacity, 9);
}

TEST_F(GlStage, ViewSetUpNegatesZAndClearsDepthOnlyWhenAsked) {
    STAGEVIEWPORT viewport{};
    viewport.screenRect = {8, 4, 40, 36};
    viewport.clearDepth = -1.0f;
    // A camera turned and moved, so that every column of the view matrix has values.
    MATRIX cameraWorld = MatrixMult(geomRotateY(0.5f), geomRotateX(0.3f));
    // Row 3 of the matrix holds the translation, so the camera stands at (2, -3, 4).
    cameraWorld.at(3, 0) = 2, cameraWorld.at(3, 1) = -3, cameraWorld.at(3, 2) = 4;
    stage->cameraMatrix = &cameraWorld;
    stage->renderState.word[kRsLighting] = 1;
    rec::startRecording();
    stage->RenderViewInit(&viewport);
    EXPECT_EQ(rec::countOf("glClear"), 0) << "a negative clear depth keeps the depth buffer";
    // The view set-up ran for this viewport: its size and the camera's view matrix.
    EXPECT_EQ(stage->viewportWidth, 32);
    MATRIX expectedView;
    geomMakeViewMatrix(expectedView, cameraWorld);
    GLfloat p[16], v[16];
    glGetFloatv(GL_PROJECTION_MATRIX, p);
    glGetFloatv(GL_MODELVIEW_MATRIX, v);
    for (int i = 0; i < 16; ++i) {
        // GL looks down the negative z axis, so z changes sign in eye space. The view matrix has
        // its z column negated and the projection its z row; in their product the two sign changes
        // cancel.
        const bool negP = i == 10 || i == 11;  // elements [2][2] and [2][3]
        const bool negV = i % 4 == 2;          // the z column
        EXPECT_EQ(p[i], (negP ? -1.0f : 1.0f) * stage->view.projection.m[i]) << i;
        EXPECT_FLOAT_EQ(v[i], (negV ? -1.0f : 1.0f) * expectedView.m[i]) << i;
        EXPECT_EQ(stage->glView.m[i], v[i]) << i;
    }
    // The matrix is a local of this test, so the pointer is dropped here. The second
    // RenderViewInit below therefore runs without a camera.
    stage->cameraMatrix = nullptr;
    GLint box[4];
    glGetIntegerv(GL_VIEWPORT, box);
    EXPECT_EQ(box[0], 8);
    // GL measures the viewport from the bottom of the surface, while the rectangle counts from the
    // top: its lower edge at 36 becomes 48 - 36 = 12.
    EXPECT_EQ(box[1], kHeight - 36);
    EXPECT_EQ(box[2], 32);
    EXPECT_EQ(box[3], 32);
    EXPECT_TRUE(glIsEnabled(GL_LIGHTING));
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));

    viewport.clearDepth = 1.0f;
    // Turning the word off between the two runs shows that RenderViewInit also disables lighting
    // again, rather than only enabling it.
    stage->renderState.word[kRsLighting] = 0;
    rec::startRecording();
    stage->RenderViewInit(&viewport);
    EXPECT_EQ(rec::countOf("glClear"), 1);
    EXPECT_FALSE(glIsEnabled(GL_LIGHTING));
    stage->RenderBitmapInit();
}

// In 16-bit mode, opaque and keyed colour can do with one alpha bit and keep five bits per
// channel, while the alpha type gives up colour for four bits of alpha. In 32-bit mode both use
// whole bytes.
TEST_F(GlStage, TexelTypesFollowOption4097) {
    makeStage(16, false);
    EXPECT_EQ(stage->colourType, GL_UNSIGNED_SHORT_5_5_5_1);
    EXPECT_EQ(stage->alphaType, GL_UNSIGNED_SHORT_4_4_4_4);
    makeStage(32, false);
    EXPECT_EQ(stage->colourType, GL_UNSIGNED_BYTE);
    EXPECT_EQ(stage->alphaType, GL_UNSIGNED_BYTE);
    EXPECT_GT(stage->maxLights, 0);
    EXPECT_EQ(stage->scaleX, 1.0f);
}

}  // namespace
