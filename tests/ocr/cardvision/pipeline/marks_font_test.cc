// Tests of the result marks and the overlay font: the ink box of a result, the corner brackets,
// a few of the marks, the font's code search, loading (one slot per name, malformed images
// refused) and rendering of a test-written 2-bit font.
#include "ocr/cardvision/pipeline/marks_font.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "tests/ocr/cardvision/support/cv_test_util.h"

namespace {

using tavi::test::cv::Image;
using tavi::test::cv::px;

// A font image: glyphs of (code, width, height, 2-bit values in row order).
struct TestGlyph {
    uint16_t code;
    uint8_t w, h;
    std::vector<int> values;
};

// Packs glyphs into the byte layout the loader reads: a 2-byte glyph count and a 4-byte bitmap
// length, both low byte first, then for each glyph a 2-byte code, width, height and its own
// bitmap. bitmapDelta changes only the declared length, never the bytes that follow, which is how
// a test makes header and content disagree.
std::vector<unsigned char> fontImage(const std::vector<TestGlyph> &glyphs, int bitmapDelta = 0) {
    std::vector<unsigned char> img(6);
    uint32_t bitmap = 0;
    // Four 2-bit values share a byte and each glyph is rounded up on its own, so a 3 by 2 glyph
    // takes (6 + 3) / 4 = 2 bytes.
    for (const TestGlyph &g : glyphs) bitmap += (g.w * g.h + 3) / 4;
    bitmap += bitmapDelta;
    img[0] = static_cast<unsigned char>(glyphs.size());
    img[1] = static_cast<unsigned char>(glyphs.size() >> 8);
    for (int i = 0; i < 4; ++i) img[2 + i] = static_cast<unsigned char>(bitmap >> (8 * i));
    for (const TestGlyph &g : glyphs) {
        img.push_back(static_cast<unsigned char>(g.code));
        img.push_back(static_cast<unsigned char>(g.code >> 8));
        img.push_back(g.w);
        img.push_back(g.h);
        // Starting from zeros lets a test pass fewer values than w * h, or none at all; the rest
        // of the glyph then reads as 0.
        std::vector<unsigned char> bits((g.w * g.h + 3) / 4, 0);
        // The first value lands in the lowest two bits: 1, 2, 3, 0 packs to 1 + 8 + 48 = 57.
        for (size_t k = 0; k < g.values.size(); ++k)
            bits[k / 4] |= static_cast<unsigned char>(g.values[k] << (2 * (k % 4)));
        img.insert(img.end(), bits.begin(), bits.end());
    }
    return img;
}

// The font table, the image pointer with its length, and the touch mode are globals, so they are
// put back after each test to keep one case from leaking into the next.
class MarksFont : public ::testing::Test {
  protected:
    void TearDown() override {
        // Unloading comes first, while image_ and the global pointer to it are still valid.
        fontUnloadAll();
        gulrim16_fnt = nullptr;
        gulrim16_fnt_len = 0;
        Tch_Mode = 0;
    }
    void provide(const std::vector<unsigned char> &image) {
        // The global points into this member copy, not into the argument, which may be a
        // temporary. A second call replaces the bytes, so a pointer taken from the earlier image
        // must not be used afterwards.
        image_ = image;
        gulrim16_fnt = image_.data();
        gulrim16_fnt_len = image_.size();
    }
    std::vector<unsigned char> image_;
};

TEST_F(MarksFont, InkBoxOfOnePixel) {
    Image bin(100, 80, 255);
    bin.at(30, 20) = 0;
    CdImage b = bin.view();
    CdRect base{100, 200, 0, 0}, out{}, r{25, 15, 40, 30};
    // The box is reported in the coordinates of base: the pixel at (30, 20) plus the origin (100,
    // 200) gives (130, 220). Both edges are inclusive, so one pixel has left equal to right.
    CheckGroudColor(&base, &out, &b, &b, &r);
    EXPECT_EQ(out.left, 130);
    EXPECT_EQ(out.right, 130);
    EXPECT_EQ(out.top, 220);
    EXPECT_EQ(out.bottom, 220);
    bin.at(30, 20) = 255;
    CheckGroudColor(&base, &out, &b, &b, &r);
    EXPECT_GT(out.left, out.right) << "no ink gives an inverted box";
}

TEST_F(MarksFont, CornerBrackets) {
    struct Case {
        CdRect r;
        // A box 10 pixels wide gets bars along its whole side. In the box 40 pixels wide they stop
        // early: 16 columns, 10 to 25, and 18 rows, 10 to 27.
        int barLength, verticalEnd;
    } cases[] = {{{10, 10, 19, 19}, 10, 19}, {{10, 10, 49, 49}, 16, 27}};
    for (const Case &c : cases) {
        Image img(80, 80, 255);
        CdImage v = img.view();
        SetWordMarkCD8(&v, &c.r, 7);
        int run = 0;
        while (px(v, c.r.left + run, c.r.top) == 7) ++run;
        EXPECT_EQ(run, c.barLength);
        // Looking one row ahead leaves down on the last marked row, whereas run above is a count.
        int down = c.r.top;
        while (px(v, c.r.left, down + 1) == 7) ++down;
        EXPECT_EQ(down, c.verticalEnd);
        EXPECT_EQ(px(v, c.r.right, c.r.bottom), 7);
    }
    Image colour(60, 60, 200, 32);
    CdImage cv = colour.view();
    CdRect r{10, 10, 49, 49};
    SetWordMarkCD24(&cv, &r, 0);
    const unsigned char *edge = cv.pixels + 10 * cv.bytesPerLine + 10 * 4;
    EXPECT_EQ(edge[0], 0);
    const unsigned char *inside = cv.pixels + 11 * cv.bytesPerLine + 12 * 4;
    EXPECT_EQ(inside[0], 128);
    EXPECT_EQ(inside[2], 255);
    EXPECT_EQ(inside[3], 255);
    // Marks that reach past the image are clipped.
    CdRect out{-10, -10, 100, 100};
    SetWordMarkCD24(&cv, &out, 0);
    SetPlusMarkCD24(&cv, &out);
    Draw_TBoxMarkCD24(&cv, &out, 1, 5);
}

TEST_F(MarksFont, PlusMarkFollowsTheTouchMode) {
    Image img(30, 30, 255);
    CdImage v = img.view();
    CdRect r{5, 5, 25, 25};
    // The suppressed call has to come first: both calls draw into the same image, and a plus
    // already drawn would hide whether the mode was obeyed.
    Tch_Mode = 0x20;
    SetPlusMarkCD8(&v, &r, 9);
    EXPECT_EQ(px(v, 15, 15), 255);
    Tch_Mode = 0;
    SetPlusMarkCD8(&v, &r, 9);
    EXPECT_EQ(px(v, 15, 15), 9);
    // Row 14 is one above the centre and column 5 is the left edge, so the horizontal bar spans to
    // the box edge and is more than one row thick.
    EXPECT_EQ(px(v, 5, 14), 9);
}

TEST_F(MarksFont, CodeSearchAndLoading) {
    provide(fontImage({{10, 2, 2, {1, 1, 1, 1}}, {20, 3, 2, {}}, {30, 4, 2, {}}}));
    EXPECT_EQ(Font_Load("gulrim16.fnt", 16), 1);
    EXPECT_EQ(Font_Load("gulrim16.fnt", 16), 1);
    EXPECT_EQ(CDFont[0].size, 16);
    EXPECT_EQ(CDFont[1].size, 0) << "the second load used a slot";
    // A missing code gives the index of the next larger one, or the last index when there is none:
    // 15 gives 1 (code 20) and 99 gives 2. Since 1 and 10 both give 0, the index alone does not
    // tell a hit from a miss.
    for (auto [code, index] : {std::pair{15u, 1}, {99u, 2}, {10u, 0}, {20u, 1}, {1u, 0}}) {
        EXPECT_EQ(font_SearchIndex(&CDFont[0], code), index) << code;
    }
    EXPECT_EQ(Font_GetWidth(&CDFont[0], 30), 4);
    // An image is still provided here, so it is the name that gets refused.
    EXPECT_EQ(Font_Load("other.fnt", 16), 0);
}

TEST_F(MarksFont, MalformedFontImagesAreRefused) {
    // Each 4 by 4 glyph has 4 bitmap bytes, so the image is 6 + 2 * (4 + 4) = 22 bytes and
    // declares a bitmap of 8. The cases below break one of these relations each.
    std::vector<unsigned char> good = fontImage({{65, 4, 4, {}}, {66, 4, 4, {}}});
    struct Case {
        const char *name;
        std::vector<unsigned char> image;
    } cases[] = {
        {"cut short", {good.begin(), good.end() - 3}},
        {"declared bitmap too small", fontImage({{65, 4, 4, {}}, {66, 4, 4, {}}}, -1)},
        {"declared bitmap larger than the image", fontImage({{65, 4, 4, {}}}, 1000)},
        {"header only", {1, 0, 0, 0, 0}},
        {"more glyphs than the image holds", {200, 0, 4, 0, 0, 0, 65, 0, 2, 2, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        provide(c.image);
        EXPECT_EQ(Font_Load("gulrim16.fnt", 16), 0);
        // A refused image must leave the first slot free, otherwise the good image at the end
        // could not be told from a leftover.
        EXPECT_EQ(CDFont[0].size, 0);
    }
    provide(good);
    EXPECT_EQ(Font_Load("gulrim16.fnt", 16), 1);
}

TEST_F(MarksFont, RendersTwoBitGlyphs) {
    // The value 1 is only a marker that differs from null, so a call that clears the pointer is
    // noticed too. It must never be read or freed.
    CdImage out{reinterpret_cast<unsigned char *>(1), 0, 0, 0, 0, 0};
    Get_LnCDimg(&out, "A", 16);
    EXPECT_EQ(out.pixels, reinterpret_cast<unsigned char *>(1)) << "no font: out untouched";
    // 'A': three columns of the values 1, 2, 3 over two rows; 0xB0A1 a two-byte glyph.
    provide(fontImage({{'A', 3, 2, {1, 2, 3, 0, 0, 0}}, {'B', 2, 1, {3, 3}}, {0xB0A1, 1, 1, {2}}}));
    ASSERT_EQ(Font_Load("gulrim16.fnt", 16), 1);
    Get_LnCDimg(&out, "AB\xB0\xA1", 16);
    ASSERT_NE(out.pixels, nullptr);
    // The widths add up, 3 + 2 + 1 = 6, the height is that of the tallest glyph, and rows are
    // padded to a multiple of four bytes. 0xB0 and 0xA1 together select one glyph, high byte
    // first.
    EXPECT_EQ(out.width, 6);
    EXPECT_EQ(out.height, 2);
    EXPECT_EQ(out.bytesPerLine, 8);
    // Larger values are darker: 0 gives 255, 1 gives 64, 2 gives 32 and 3 gives 0.
    EXPECT_EQ(px(out, 0, 0), 64);
    EXPECT_EQ(px(out, 1, 0), 32);
    EXPECT_EQ(px(out, 2, 0), 0);
    EXPECT_EQ(px(out, 0, 1), 255);
    EXPECT_EQ(px(out, 3, 0), 0);
    EXPECT_EQ(px(out, 5, 0), 32);
    // The caller owns the pixels and releases them with std::free before out is used again.
    std::free(out.pixels);
    // A lead byte just before the terminator ends the text.
    Get_LnCDimg(&out, "A\xB0", 16);
    EXPECT_EQ(out.width, 3);
    std::free(out.pixels);
    Get_LnCDimg(&out, "", 16);
    // out still held the freed pointer, so null here shows that empty text resets it.
    EXPECT_EQ(out.pixels, nullptr);
}

TEST_F(MarksFont, ColourPick) {
    // Mask 0 everywhere; colours: the first counted pixel of level 10, then levels 200.
    std::vector<unsigned char> mask(16, 0), colour(16 * 3, 200);
    colour[0] = colour[1] = colour[2] = 10;
    // The odd pixel must not tint the result: a plain mean would be (10 + 15 * 200) / 16, about
    // 188, not 200.
    EXPECT_EQ(Get_ChColor(mask.data(), colour.data(), 8, 2, 8, 24, 0),
              200 * 65536 + 200 * 256 + 200);
    std::vector<unsigned char> none(16, 1);
    // With no pixel counted, the last argument decides the answer: -1 for 1, and 0 for 0.
    EXPECT_EQ(Get_ChColor(none.data(), colour.data(), 8, 2, 8, 24, 1), -1);
    EXPECT_EQ(Get_ChColor(none.data(), colour.data(), 8, 2, 8, 24, 0), 0);
}

}  // namespace
