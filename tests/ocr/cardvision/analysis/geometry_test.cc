// Crops, pastes, resizers, half images, edge maps, shears and Otsu thresholds.
#include <gtest/gtest.h>

#include <cstring>

#include "ocr/cardvision/analysis/crop_resize.h"
#include "ocr/cardvision/analysis/half_image.h"
#include "tests/ocr/cardvision/support/cv_test_util.h"

namespace {

using tavi::test::cv::Image;
using tavi::test::cv::px;
using tavi::test::cv::ScopedArena;

// Byte values run from 20 to 219, so a 255, 254 or 7 found in a result comes from a fill and not
// from the picture. The inner loop counts bytes, not pixels: at 24 bits the three channels of one
// pixel step by 7, modulo 200.
Image ramp(int w, int h, int bits = 8) {
    Image im(w, h, 255, bits);
    for (int y = 0; y < h; ++y)
        for (int i = 0; i < w * bits / 8; ++i)
            im.at(i, y) = static_cast<unsigned char>((7 * i + 13 * y) % 200 + 20);
    return im;
}

TEST(Crop, WholeImageWithSpareRows) {
    ScopedArena arena;
    Image src = ramp(7, 5);
    CdImage s = src.view(), out{};
    out.reserved = 5;
    // Clamped to the 7 x 5 source, this covers columns 0 to 6 and rows 0 to 4. Seven bytes a row
    // then round up to 8, the next multiple of 4.
    CdRect all{-10, -10, 100, 100};
    ASSERT_EQ(GetRectCDImage(&s, &all, &out), 1);
    EXPECT_EQ(out.width, 7);
    EXPECT_EQ(out.height, 5);
    EXPECT_EQ(out.bytesPerLine, 8);
    EXPECT_EQ(out.reserved, 5u) << "left as it was";
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) ASSERT_EQ(px(out, x, y), src.at(x, y));
    // The four rows below the picture must exist and be white, so the buffer holds more than width
    // and height tell.
    for (int i = 0; i < 4 * out.bytesPerLine; ++i)
        EXPECT_EQ(out.pixels[5 * out.bytesPerLine + i], 255);
}

TEST(Crop, SizesAndFailures) {
    ScopedArena arena;
    Image gray = ramp(10, 10), colour = ramp(10, 10, 24);
    CdImage g = gray.view(), c = colour.view();
    struct Case {
        const char *what;
        CdImage *src;
        CdRect rect;
        int result, width, bpl;
    };
    // Both rectangle edges are inclusive, so the width is right - left + 1 after clamping:
    // "inverted" gives 2 - 6 + 1 = -3, and "outside" has its right edge clamped to 9, giving 9 -
    // 20 + 1 = -10. Rows round up to 4 bytes: 5 gray pixels take 8, and 5 colour pixels need 15
    // and take 16.
    Case cases[] = {
        {"2 x 2", &g, {3, 3, 4, 4}, 1, 2, 4},
        {"1 wide", &g, {3, 3, 3, 6}, 0, 1, 0},
        {"inverted", &g, {6, 3, 2, 6}, 0, -3, 0},
        {"outside", &g, {20, 20, 30, 30}, 0, -10, 0},
        {"8-bit width 5", &g, {0, 0, 4, 4}, 1, 5, 8},
        {"24-bit width 5", &c, {0, 0, 4, 4}, 1, 5, 16},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        CdImage out{};
        EXPECT_EQ(GetRectCDImage(k.src, &k.rect, &out), k.result);
        // Checked for refused crops too: the width is filled in even then, so a caller must go by
        // the result or the null pixels.
        EXPECT_EQ(out.width, k.width);
        if (k.result) {
            EXPECT_EQ(out.bytesPerLine, k.bpl);
        } else {
            EXPECT_EQ(out.pixels, nullptr);
        }
    }
}

TEST(Crop, UnclampedCropsAndPastesRefuseWhatDoesNotFit) {
    ScopedArena arena;
    Image src = ramp(10, 8);
    CdImage s = src.view(), out{};
    // The 10-pixel rows end at column 9, so a right edge of 12 lies outside. Where GetRectCDImage
    // would clamp it, the next three calls must refuse it.
    CdRect beyond{5, 2, 12, 6}, inside{2, 2, 6, 5};
    EXPECT_EQ(GetRectCD8Image(&s, &beyond, &out), 0);
    EXPECT_EQ(Get_RectImage(&s, &beyond, &out), 0);
    EXPECT_EQ(GetRectCDImage_withSp(&s, &beyond, &out, 2), 0);
    ASSERT_EQ(GetRectCDImage_withSp(&s, &inside, &out, 2), 1);
    // Columns 2 to 6 are 5 pixels, and a margin of 2 on both sides makes 9. The crop's own first
    // pixel, source (2, 2), therefore lands at (2, 2), with white around it.
    EXPECT_EQ(out.width, 9);
    EXPECT_EQ(px(out, 1, 1), 255);
    EXPECT_EQ(px(out, 2, 2), src.at(2, 2));
    // Here 4 and 2 are totals shared by opposite sides: half of each, 2 columns and 1 row, comes
    // before the crop, which puts source (2, 2) at (2, 1).
    ASSERT_EQ(GetRectCDImage_Exp(&s, &inside, &out, 4, 2), 1);
    EXPECT_EQ(px(out, 2, 1), src.at(2, 2));
    Image dst(12, 12, 255);
    CdImage d = dst.view();
    Image patch(3, 3, 9);
    CdImage p = patch.view();
    EXPECT_EQ(SetRectCDImage(&d, 10, 0, &p), 0);
    EXPECT_EQ(SetRectCDImage(&d, -1, 0, &p), 0);
    // The last position that fits: 9 + 3 = 12 in both directions. Column 10 above would have
    // needed 13.
    EXPECT_EQ(SetRectCDImage(&d, 9, 9, &p), 1);
    EXPECT_EQ(dst.at(11, 11), 9);
    // Right edge 11 is the last column of the 12-pixel image, so this still counts as inside.
    CdRect edge{5, 2, 11, 6};
    EXPECT_EQ(ReduceRectCDImage(&d, &edge), 1);
    CdRect tooBig{0, 0, 20, 3};
    EXPECT_EQ(ReduceRectCDImage(&d, &tooBig), 0);
}

TEST(Crop, InPlaceCropOfAColourImage) {
    Image im = ramp(10, 6, 24);
    CdImage v = im.view();
    v.reserved = 9;
    // Read before the call, because the crop moves pixels within this same buffer. Byte 12 of row
    // 2 is the first channel of column 4: (84 + 26) % 200 + 20 = 130.
    unsigned char want = im.at(3 * 4, 2);
    CdRect r{4, 2, 6, 4};
    ASSERT_EQ(ReduceRectCDImage(&v, &r), 1);
    // Columns 4 to 6 are 3 pixels or 9 bytes, rounded up to 12. Unlike GetRectCDImage, the
    // in-place crop clears the reserved field.
    EXPECT_EQ(v.bytesPerLine, 12);
    EXPECT_EQ(v.width, 3);
    EXPECT_EQ(v.reserved, 0u);
    EXPECT_EQ(v.pixels[0], want);
}

TEST(Resize, ColourFramesOfTheFillValue) {
    Image src = ramp(8, 6, 24);
    CdImage s = src.view();
    struct Case {
        int w, h, frame;
    };
    // Doubling the size must leave a frame of fill 2 pixels wide, while halving must leave none.
    for (Case c : {Case{16, 12, 2}, Case{4, 3, 0}}) {
        SCOPED_TRACE(c.w);
        Image dst(c.w, c.h, 0, 24);
        CdImage d = dst.view();
        ASSERT_EQ(stdImage2432_ResizeConverter(&s, &d, 7), 1);
        for (int y = 0; y < c.h; ++y) {
            for (int x = 0; x < c.w; ++x) {
                bool frame = x < c.frame || y < c.frame || x >= c.w - c.frame || y >= c.h - c.frame;
                if (frame) {
                    ASSERT_EQ(dst.at(3 * x, y), 7) << x << "," << y;
                } else {
                    // The source has no byte below 20, so a 7 inside the frame means that the
                    // pixel was not computed.
                    ASSERT_NE(dst.at(3 * x, y), 7) << x << "," << y;
                }
            }
        }
    }
    // Same size: inner pixels copied, row and column 1 repeated into 0, the last ones left filled.
    Image same(8, 6, 0, 24);
    CdImage d = same.view();
    stdImage2432_ResizeConverter(&s, &d, 7);
    for (int y = 1; y < 5; ++y)
        for (int x = 1; x < 7; ++x) ASSERT_EQ(same.at(3 * x + 1, y), src.at(3 * x + 1, y));
    // Pixel (0, 0) repeats source pixel (1, 1), whose first channel is byte 3 of row 1: 21 + 13 +
    // 20 = 54.
    EXPECT_EQ(same.at(0, 0), src.at(3, 1));
    EXPECT_EQ(same.at(3 * 7, 2), 7);
    // Byte 3 is column 1, so the last row keeps the fill even below copied pixels.
    EXPECT_EQ(same.at(3, 5), 7);
}

TEST(Resize, NewImagesAndInPlace) {
    ScopedArena arena;
    Image src = ramp(9, 7);
    CdImage s = src.view(), out{};
    s.reserved = 0xDEADBEEF;
    // A scale of 1 still has to give a separate buffer with equal bytes, row padding included, and
    // carry the reserved value over.
    ASSERT_EQ(CD2CD_Resizing(&s, &out, 1.0f, 1.0f), 1);
    EXPECT_EQ(out.reserved, 0xDEADBEEFu);
    EXPECT_EQ(out.bytesPerLine, s.bytesPerLine);
    EXPECT_EQ(std::memcmp(out.pixels, s.pixels, static_cast<size_t>(s.bytesPerLine) * s.height), 0);
    EXPECT_NE(out.pixels, s.pixels);
    // 9 * 0.05 = 0.45 truncates to 0 and is raised to 1, while the height becomes 14. A negative
    // scale is refused instead.
    ASSERT_EQ(CD2CD_Resizing(&s, &out, 0.05f, 2.0f), 1);
    EXPECT_EQ(out.width, 1) << "a size 0 becomes 1";
    EXPECT_EQ(out.height, 14);
    EXPECT_EQ(CD2CD_Resizing(&s, &out, -1.0f, 1.5f), 0);
    CdImage copy{};
    ASSERT_EQ(CD2CD_Resizing(&s, &copy, 1.0f, 1.0f), 1);
    // The in-place version does not raise 0 to 1 as CD2CD_Resizing does: it refuses and leaves the
    // image as it was.
    EXPECT_EQ(CD_Resizing(&copy, 0.05f, 1.0f), 0) << "a new width of 0 changes nothing";
    EXPECT_EQ(copy.width, 9);
    // Sizes truncate, 4.5 to 4 and 3.5 to 3, so tripling afterwards gives a width of 12 and not
    // the 9 * 1.5 = 13 of the first size.
    ASSERT_EQ(CD_Resizing(&copy, 0.5f, 0.5f), 1);
    EXPECT_EQ(copy.width, 4);
    EXPECT_EQ(copy.height, 3);
    ASSERT_EQ(CD_Resizing(&copy, 3.0f, 3.0f), 1);
    EXPECT_EQ(copy.width, 12);
    // The image has outgrown its halved size, so the block behind it must cover the new rows and
    // not just the old ones.
    EXPECT_EQ(cdArenaBlockSpan(copy.pixels) >= static_cast<size_t>(copy.bytesPerLine * copy.height),
              true);
}

TEST(Resize, GrayResizeOfATwoLevelImageStaysTwoLevel) {
    Image src(20, 20, 255);
    src.rect(5, 5, 14, 6, 0);
    Image dst(33, 27);
    EXPECT_EQ(RawImageResizing(src.data.data(), src.bpl, 20, 20, dst.data.data(), dst.bpl, 33, 27),
              0);
    int ink = 0;
    for (int y = 0; y < 27; ++y)
        for (int x = 0; x < 33; ++x) {
            // Blending would show up here as a value between 0 and 255, so a two-level source must
            // come out without any.
            ASSERT_TRUE(dst.at(x, y) == 0 || dst.at(x, y) == 255);
            ink += dst.at(x, y) == 0;
        }
    // The bar has 10 x 2 = 20 black pixels. Scaled by 33/20 and 27/20 it should cover about 44, so
    // more than 20 shows that it grew.
    EXPECT_GT(ink, 20);
    Image gray = ramp(20, 20);
    EXPECT_GT(
        RawImageResizing(gray.data.data(), gray.bpl, 20, 20, dst.data.data(), dst.bpl, 33, 27), 0);
    // A target width of 0 returns 0, the same value as a two-level source, so 0 alone does not
    // tell the two apart.
    EXPECT_EQ(RawImageResizing(gray.data.data(), gray.bpl, 20, 20, dst.data.data(), dst.bpl, 0, 27),
              0);
}

TEST(HalfImages, ThickHalfComputesOnlyInnerPixels) {
    ScopedArena arena;
    Image src(5, 5, 200);
    src.at(2, 1) = 30;  // above the centre's source position (2, 2)
    src.at(4, 4) = 0;   // on the border: ignored
    CdImage s = src.view(), d{};
    ASSERT_EQ(make_ThickHalfImage(&s, &d), 1);
    EXPECT_EQ(d.width, 3);
    EXPECT_EQ(d.height, 3);
    EXPECT_EQ(d.bytesPerLine, 4);
    // Only the centre is computed, and it takes the darkest value found, 30. The other eight
    // pixels are 255 although the source paper is 200.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(px(d, x, y), x == 1 && y == 1 ? 30 : 255);
    CdImage lo{}, hi{};
    ASSERT_EQ(gCD_DoubleHalfimage(&s, &lo, &hi), 1);
    // The double half image does read the border: the black corner (4, 4), which the thick half
    // ignored, appears here.
    EXPECT_EQ(px(lo, 2, 2), 0);
    EXPECT_EQ(px(hi, 1, 0), 200);
}

TEST(EdgeMaps, BrighterNeighbourRule) {
    struct Case {
        int centre;
        std::vector<int> neighbours;  // set around (5, 5), the rest equal to the centre
        int threshold;
        int want;
    };
    // A pixel turns black only if at least two neighbours are brighter and their summed excess
    // passes the threshold: 31 + 31 = 62 is above 60, 29 + 30 = 59 is not.
    const Case cases[] = {
        {100, {200}, 60, 255},       // one brighter neighbour: excess 100 but not two of them
        {100, {131, 131}, 60, 0},    // two neighbours of 131: excess 62
        {100, {129, 130}, 60, 255},  // excess 59
        {255, {255, 255}, 0, 255},   // white pixels are never edges
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.want);
        Image src(11, 11, c.centre), dst(11, 11, 0);
        const int off[][2] = {{-1, -1}, {0, -1}, {1, -1}, {1, 0}};
        for (size_t i = 0; i < c.neighbours.size(); ++i)
            src.at(5 + off[i][0], 5 + off[i][1]) = static_cast<unsigned char>(c.neighbours[i]);
        CdImage s = src.view();
        unsigned char *out = dst.data.data();
        ASSERT_EQ(CDimg_kEdge(&s, &out, c.threshold), 1);
        EXPECT_EQ(dst.at(5, 5), c.want);
        EXPECT_EQ(dst.at(0, 0), 255);
    }
    // The output starts at 0, so the 255s below must have been written by the call, even though
    // there is no inner row to examine.
    Image flat(11, 2, 0), dst(11, 2, 0);
    CdImage s = flat.view();
    unsigned char *out = dst.data.data();
    CDimg_kEdge(&s, &out, 0);
    for (int x = 0; x < 11; ++x) EXPECT_EQ(dst.at(x, 1), 255) << "fewer than 3 rows: all white";
}

TEST(Shears, FillValues) {
    Image im = ramp(20, 20);
    CdImage v = im.view();
    ASSERT_EQ(ySlope_AdjustShape(&v, 0.5f), 1);
    // Both opposite corners are filled, since the shear moves columns up on one side and down on
    // the other. This shear fills with 254, the one along x with 255.
    EXPECT_EQ(im.at(19, 19), 254);
    EXPECT_EQ(im.at(0, 0), 254);
    Image row = ramp(20, 20);
    CdImage r = row.view();
    ASSERT_EQ(xSlope_AdjustShape(&r, 0.5f), 1);
    EXPECT_EQ(row.at(19, 0), 255);
    EXPECT_EQ(row.at(0, 19), 255);
    Image before = ramp(20, 20);
    CdImage b = before.view();
    // A slope of 0 returns 0, so that result means nothing to do here and not only a failure.
    EXPECT_EQ(ySlope_AdjustShape(&b, 0.0f), 0);
    CdRect rect{2, 3, 15, 12};
    EXPECT_EQ(xSlope_AdjustRECT(&b, 1e30f, &rect), 1) << "a huge slope clamps";
    EXPECT_EQ(rect.left, 0);
}

TEST(Otsu, TwoClasses) {
    int hist[256] = {};
    hist[50] = 100;
    hist[200] = 100;
    // The threshold is the top value of the dark class, so pixels equal to it belong to the dark
    // side.
    EXPECT_EQ(Valof_OTSU(hist, 200), 50);
    // With a total of 0 the histogram is not used and the middle value 128 comes back. An empty
    // rectangle, like columns 5 to 4 below, gives the same.
    EXPECT_EQ(Valof_OTSU(hist, 0), 128);
    int flat[256] = {};
    flat[90] = 10;
    EXPECT_EQ(Valof_OTSU(flat, 10), 0) << "one class: no positive measure";
    Image im(10, 10, 200);
    // Columns 0 to 4 are dark and 5 to 9 bright, 50 pixels each, which repeats the two equal
    // classes of the histogram above.
    im.rect(0, 0, 4, 9, 50);
    EXPECT_EQ(Getv_OTSU(im.data.data(), im.bpl, 0, 9, 0, 9), 50);
    EXPECT_EQ(Getv_OTSU(im.data.data(), im.bpl, 5, 4, 0, 9), 128);
}

}  // namespace
