// Picture-to-texel conversion without a GL context: the pixel packers, the 16-bit expanders,
// every bit count in both texel modes with padded rows, ready texels, colour keys and the
// once-only palette rewrite, and pictures that must give no texel buffer.
#include <GLES/gl.h>

#include <cstring>

#include <gtest/gtest.h>

#include "content/gl/gl_texels.h"
#include "content/stage/pz_cast.h"
#include "tests/content/support/scene_builder.h"

namespace {

using tavi::test::content::PictureRecord;

// The two types are chosen by picture: the first serves paletted and 24-bit pictures, the second
// serves 32-bit ones, which carry their own alpha. In this mode both are bytes, so only kMode16
// tells the two apart.
constexpr TexelFormats kMode32{GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE, GL_UNSIGNED_BYTE};
constexpr TexelFormats kMode16{GL_RGBA, GL_RGBA, GL_UNSIGNED_SHORT_5_5_5_1,
                               GL_UNSIGNED_SHORT_4_4_4_4};
constexpr int kMaxTexture = 2048;

// A bitmap object with no back end, as the conversion sees it.
struct Cast : CBitmapCast {
    // The record stays owned by the test's PictureRecord, so each test declares the picture before
    // the Cast and the picture outlives it.
    explicit Cast(BMPDATA *r) { castRecord = r; }
    ~Cast() override { DeletePixBuffer(); }
};

// Texel rows are packed with no padding, unlike the source rows, so the row step is width * 4
// bytes. The width is read from the cast, so a conversion must have succeeded first.
uint32_t texel32(const Cast &c, int x, int y) {
    uint32_t v;
    std::memcpy(&v, c.pixBuffer + (static_cast<size_t>(y) * c.width + x) * 4, 4);
    return v;  // 0xAABBGGRR: R, G, B, A bytes in memory
}

uint16_t texel16(const Cast &c, int x, int y) {
    uint16_t v;
    std::memcpy(&v, c.pixBuffer + (static_cast<size_t>(y) * c.width + x) * 2, 2);
    return v;
}

// 0x00RRGGBB to the 32-bit texel word R, G, B, A with alpha 0xFF.
uint32_t rgbaOf(uint32_t rgb) {
    // The top byte of the input is ignored and alpha is forced to 0xFF: 0x112233 gives 0xFF332211.
    return 0xFF000000u | (rgb & 0xFF) << 16 | (rgb & 0xFF00) | (rgb >> 16 & 0xFF);
}

TEST(PixelPackers, MatchTheirBitLayouts) {
    // Red 0xFF, green 0x80 and blue 0x40 keep their top five bits, 31, 16 and 8: 0xF800 + 0x0400 +
    // 0x0010, plus the alpha bit, is 0xFC11.
    EXPECT_EQ(Pix888to5551(0x00FF8040), 0xFC11);
    EXPECT_EQ(Pix8888to4444(0x80FF8040), 0xF848);
    EXPECT_EQ(Pix888to5551(0), 1);  // alpha bit always set
    // Low nibbles are cut off, not rounded, so 0x0F becomes 0 in all four channels.
    EXPECT_EQ(Pix8888to4444(0x0F0F0F0F), 0);

    const uint8_t t4444[2] = {0x48, 0xF8};  // 0xF848 little-endian
    // Each nibble is repeated to fill its byte, so 0x8 becomes 0x88 and 0xF becomes 0xFF. The
    // returned array belongs to the caller, who frees it with delete[].
    uint8_t *e = ConvertGLES4444toGL8888(t4444, 1, 1);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e[0], 0xFF);
    EXPECT_EQ(e[1], 0x88);
    EXPECT_EQ(e[2], 0x44);
    EXPECT_EQ(e[3], 0x88);
    delete[] e;
    const uint8_t t5551[4] = {0x11, 0xFC, 0x10, 0xFC};  // with and without the alpha bit
    e = ConvertGLES5551toGL8888(t5551, 2, 1);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e[0], 255);
    // The scaling divides and truncates: 16 * 255 / 31 is 131, where repeating the high bits would
    // give 132.
    EXPECT_EQ(e[1], 16 * 255 / 31);
    EXPECT_EQ(e[2], 8 * 255 / 31);
    EXPECT_EQ(e[3], 255);
    EXPECT_EQ(e[7], 0);
    delete[] e;
    EXPECT_EQ(ConvertGLES5551toGL8888(t5551, 0, 1), nullptr);
}

// Pictures of each bit count, their rows padded, drawn with a pattern that tells rows, columns
// and packing order apart; both modes must give the palette's colours at every pixel.
struct BitCase {
    // Becomes part of the generated test name, so it must be unique and hold only letters, digits
    // and underscores.
    const char *name;
    int width, height, bits;
};

class EveryBitCount : public testing::TestWithParam<BitCase> {};

TEST_P(EveryBitCount, ConvertsTopRowFirstInBothModes) {
    const BitCase c = GetParam();
    std::vector<uint32_t> palette;
    // Zero entries for 24 and 32 bits leaves the palette empty; value() takes its remainder by
    // entries only at 8 bits or fewer, so it does not divide by zero.
    const uint32_t entries = c.bits <= 8 ? 1u << c.bits : 0;
    // These products stay distinct and non-zero for up to 256 entries, so a wrong index or an
    // unset colour shows up as a mismatch.
    for (uint32_t i = 0; i < entries; ++i) palette.push_back(0x102030u * (i + 1) & 0xFFFFFF);
    auto value = [&](int x, int y) -> uint32_t {
        // At 2 bits the top row runs 0, 3, 2, 1 and the next row starts at 3, so pixels unpacked
        // from the wrong end of a byte or rows taken in the wrong order do not match.
        const uint32_t i = static_cast<uint32_t>(x * 7 + y * 3);
        if (c.bits <= 8) return i % entries;
        if (c.bits == 24) return (i * 0x0A0B0Cu) & 0xFFFFFF;
        // Alpha 0x80 is neither clear nor opaque, so losing it or forcing it to 0xFF would be
        // noticed.
        return 0x80000000u | ((i * 0x0A0B0Cu) & 0xFFFFFF);
    };
    auto colour = [&](int x, int y) -> uint32_t {  // 0xAARRGGBB the pixel stands for
        const uint32_t v = value(x, y);
        if (c.bits <= 8) return palette[v];
        return v;
    };
    for (bool mode16 : {false, true}) {
        SCOPED_TRACE(mode16 ? "16-bit" : "32-bit");
        // Record, cast and state are built afresh for each mode, so nothing written by the first
        // conversion reaches the second.
        PictureRecord pic(c.width, c.height, c.bits, value, palette);
        Cast cast(&pic.record);
        GLPicture state;
        ASSERT_TRUE(
            CreateBitmapBuf(&cast, &state, mode16 ? kMode16 : kMode32, nullptr, kMaxTexture));
        EXPECT_EQ(cast.width, c.width);
        EXPECT_EQ(cast.height, c.height);
        EXPECT_EQ(state.paletted, c.bits <= 8);
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                const uint32_t want = colour(x, y);
                if (mode16) {
                    const uint16_t w =
                        c.bits == 32 ? Pix8888to4444(want) : Pix888to5551(want & 0xFFFFFF);
                    ASSERT_EQ(texel16(cast, x, y), w) << x << "," << y;
                } else {
                    // rgbaOf forces alpha to 0xFF, so a 32-bit picture gets its own alpha put
                    // back: at (1,0) the pixel 0x80464D54 must give 0x80544D46.
                    const uint32_t w = c.bits == 32
                                           ? (want & 0xFF000000u) | (rgbaOf(want) & 0xFFFFFF)
                                           : rgbaOf(want);
                    ASSERT_EQ(texel32(cast, x, y), w) << x << "," << y;
                }
            }
        }
        EXPECT_EQ(state.texelType,
                  mode16 ? (c.bits == 32 ? GL_UNSIGNED_SHORT_4_4_4_4 : GL_UNSIGNED_SHORT_5_5_5_1)
                         : GL_UNSIGNED_BYTE);
    }
}

// The widths leave rows that do not fill whole 4-byte words, such as 15 bytes for 24 bits at 5
// wide; only the 32-bit rows need no padding.
INSTANTIATE_TEST_SUITE_P(
    Pictures, EveryBitCount,
    testing::Values(BitCase{"bits1_9x3", 9, 3, 1}, BitCase{"bits2_7x2", 7, 2, 2},
                    BitCase{"bits4_5x2", 5, 2, 4}, BitCase{"bits8_6x3", 6, 3, 8},
                    BitCase{"bits24_5x3", 5, 3, 24}, BitCase{"bits32_3x2", 3, 2, 32}),
    [](const auto &param) { return std::string(param.param.name); });

// Entries 0 and 3 are both red, so the key has to match by colour and clear every equal entry, not
// just the first.
TEST(ColourKey, EightBitsIn32BitModeRewritesTheSharedPaletteOnce) {
    // Key 0x000000FF is pure red in 0x00BBGGRR; the palette is 0x00RRGGBB.
    const std::vector<uint32_t> palette = {0xFF0000, 0x00FF00, 0x0000FF, 0xFF0000};
    PictureRecord pic(
        4, 1, 8, [](int x, int) { return static_cast<uint32_t>(x); }, palette);
    pic.record.colorKey = 0x000000FF;
    Cast cast(&pic.record);
    GLPicture state;
    ASSERT_TRUE(CreateBitmapBuf(&cast, &state, kMode32, nullptr, kMaxTexture));
    // In this mode a keyed texel keeps its red and loses only its alpha.
    EXPECT_EQ(texel32(cast, 0, 0), 0x000000FFu);  // red, alpha 0
    EXPECT_EQ(texel32(cast, 1, 0), 0xFF00FF00u);
    EXPECT_EQ(texel32(cast, 2, 0), 0xFFFF0000u);
    EXPECT_EQ(texel32(cast, 3, 0), 0x000000FFu);
    EXPECT_EQ(pic.header()->biPlanes, 0);

    // A second picture reading that palette must not rewrite it again.
    PictureRecord other(2, 1, 8, [](int x, int) { return static_cast<uint32_t>(x); });
    other.record.colorKey = 0x000000FF;
    Cast second(&other.record);
    GLPicture secondState;
    // The first picture's header supplies the palette here, already converted and with biPlanes at
    // 0; the picture's own record was built without colours.
    ASSERT_TRUE(CreateBitmapBuf(&second, &secondState, kMode32, pic.header(), kMaxTexture));
    EXPECT_EQ(texel32(second, 0, 0), 0x000000FFu);
    EXPECT_EQ(texel32(second, 1, 0), 0xFF00FF00u);
}

TEST(ColourKey, TwentyFourBitsIn16BitModeGivesATransparentTexel) {
    PictureRecord pic(2, 1, 24, [](int x, int) { return x == 0 ? 0x0000FFu : 0x123456u; });
    pic.record.colorKey = 0x00FF0000;  // blue as 0x00BBGGRR
    Cast cast(&pic.record);
    GLPicture state;
    ASSERT_TRUE(CreateBitmapBuf(&cast, &state, kMode16, nullptr, kMaxTexture));
    // The whole texel is zero, colour included. Unkeyed black would pack to 1, so the two stay
    // distinguishable.
    EXPECT_EQ(texel16(cast, 0, 0), 0x0000);
    EXPECT_EQ(texel16(cast, 1, 0), Pix888to5551(0x123456));
    EXPECT_EQ(state.internalFormat, GL_RGBA);
}

TEST(ReadyTexels, AreTakenFromTheRecordItself) {
    struct Case {
        int32_t kind;
        int bits;
        int bytesPerTexel;
        GLenum type;
    };
    // The record's kind decides the texel type, whatever the bit count or mode: kind 114 claims 32
    // bits yet holds 2-byte texels, and the 16-bit types come out even under kMode32.
    const Case cases[] = {{113, 16, 2, GL_UNSIGNED_SHORT_5_5_5_1},
                          {114, 32, 2, GL_UNSIGNED_SHORT_4_4_4_4},
                          {130, 16, 2, GL_UNSIGNED_SHORT_5_5_5_1},
                          {2, 32, 4, GL_UNSIGNED_BYTE},
                          {7, 24, 4, GL_UNSIGNED_BYTE}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        PictureRecord pic(3, 2, c.bits, c.kind, std::vector<uint8_t>(3 * 2 * c.bytesPerTexel, 7));
        Cast cast(&pic.record);
        GLPicture state;
        ASSERT_TRUE(CreateBitmapBuf(&cast, &state, kMode32, nullptr, kMaxTexture));
        // The buffer is the record's own pixel memory, not a copy, so the record has to stay alive
        // while the cast uses it.
        EXPECT_EQ(cast.pixBuffer, pic.record.pixels);
        EXPECT_EQ(state.texelType, static_cast<int32_t>(c.type));
        // One byte short of the texels gives no buffer.
        pic.record.pixelSize -= 1;
        Cast shortCast(&pic.record);
        GLPicture shortState;
        EXPECT_FALSE(CreateBitmapBuf(&shortCast, &shortState, kMode32, nullptr, kMaxTexture));
    }
}

TEST(BadPictures, GiveNoTexelBuffer) {
    struct Case {
        const char *name;
        int width, height, bits;
        int32_t sizeDelta;
    };
    // Each row breaks one condition: 4096 exceeds kMaxTexture, and 16 and 3 are bit counts that
    // are refused for pictures without ready texels.
    const Case cases[] = {
        {"zero width", 0, 4, 24, 0},          {"negative height", 4, -2, 24, 0},
        {"above the largest", 4096, 1, 8, 0}, {"pixels one byte short", 5, 3, 24, -1},
        {"sixteen bits", 4, 4, 16, 0},        {"three bits", 4, 4, 3, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PictureRecord pic(
            c.width, c.height, c.bits, [](int, int) { return 1u; },
            std::vector<uint32_t>(c.bits <= 8 ? 2 : 0, 0x808080));
        // Only the recorded size changes, not the data, so the refusal has to come from checking
        // that size.
        pic.record.pixelSize += c.sizeDelta;
        for (const TexelFormats &mode : {kMode16, kMode32}) {
            Cast cast(&pic.record);
            GLPicture state;
            EXPECT_FALSE(CreateBitmapBuf(&cast, &state, mode, nullptr, kMaxTexture));
            EXPECT_EQ(cast.pixBuffer, nullptr);
        }
    }
}

TEST(BadPictures, PaletteIndexPastTheEntriesReadsColourZero) {
    // Two palette entries; indexes 2 and 3 lie past them.
    PictureRecord pic(4, 1, 2, [](int x, int) { return static_cast<uint32_t>(x); },
                      {0x112233, 0x445566});
    for (bool mode16 : {true, false}) {
        Cast cast(&pic.record);
        GLPicture state;
        ASSERT_TRUE(
            CreateBitmapBuf(&cast, &state, mode16 ? kMode16 : kMode32, nullptr, kMaxTexture));
        if (mode16) {
            EXPECT_EQ(texel16(cast, 1, 0), Pix888to5551(0x445566));
            // The missing colour counts as black and still gets the alpha bit, giving 1, an opaque
            // texel. The 32-bit mode below gives 0 instead, with alpha clear as well.
            EXPECT_EQ(texel16(cast, 2, 0), Pix888to5551(0));
        } else {
            EXPECT_EQ(texel32(cast, 1, 0), rgbaOf(0x445566));
            EXPECT_EQ(texel32(cast, 3, 0), 0u);
        }
    }
}

TEST(BadPictures, WithoutPixelsOnlyTheSizesAreKnown) {
    PictureRecord pic(10, 6, 24, [](int, int) { return 0u; });
    pic.delay();
    Cast cast(&pic.record);
    GLPicture state;
    EXPECT_FALSE(CreateBitmapBuf(&cast, &state, kMode16, nullptr, kMaxTexture));
    EXPECT_EQ(cast.width, 10);
    EXPECT_EQ(cast.height, 6);
    // Ten 2-byte texels make 20: this is the row size of the 16-bit output, not the 30 bytes of
    // the 24-bit source, and it is set even though the call returns false.
    EXPECT_EQ(state.rowBytes, 20);
}

}  // namespace
