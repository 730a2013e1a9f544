// Area binarisers: the capped start threshold, the thin-area refusal, the window layout and the
// mean of the window levels, the windowed members on drawn text under uneven light, the edge
// binariser, the bit expander and the arena failure of the members that need a level row.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "ocr/cardvision/analysis/area_bw.h"
#include "ocr/cardvision/analysis/global_thr.h"
#include "tests/ocr/cardvision/support/cv_test_util.h"

namespace {

using tavi::test::cv::agreement;
using tavi::test::cv::Image;
using tavi::test::cv::litText;
using tavi::test::cv::ScopedArena;
using tavi::test::cv::textMask;

// Runs the area binarisers on small drawn images with known gray levels, then checks the returned
// value and single output pixels. Output images start at 128, neither black nor white, so a pixel
// the call left alone can be told from one it wrote. Rectangles hold inclusive corners. Some tests
// open a ScopedArena around the calls, and the cropped block is freed before that scope ends.
TEST(AreaBinarise, StartThresholdIsCappedAt200) {
    // Paper 245 with ink 200 and probe pixels: the basic search lands high, + 40 passes 200.
    Image im(64, 48, 245);
    im.rect(10, 10, 30, 20, 200);
    im.at(40, 30) = 199;
    im.at(41, 30) = 201;
    CdImage src = im.view();
    const int base = GetBasicThr(im.data.data(), im.bpl, 0, 0, 64, 48, 1);
    // The guard adds only 20 of the 40 that the call adds, so base is at least 181, and 181 + 40 =
    // 221 lies well past the cap. At such a threshold the ink of 200 and the probe of 201 would
    // both come out black.
    ASSERT_GT(base + 20, 200) << "the fixture must reach the cap";
    Image out(64, 48, 128);
    CdImage dst = out.view();
    const CdRect area{2, 2, 61, 45};
    ASSERT_EQ(ConvertAreaG2BW(&src, &area, &dst, 40), 1);
    EXPECT_EQ(out.at(40, 30), 0) << "199 below 200";
    EXPECT_EQ(out.at(41, 30), 255) << "201 at or above the capped 200";
    EXPECT_EQ(out.at(20, 15), 255) << "200 is not below 200";
}

TEST(AreaBinarise, ThinAreaIsWhitened) {
    Image im(40, 40, 30);
    CdImage src = im.view();
    Image out(40, 40, 128);
    CdImage dst = out.view();
    const CdRect area{5, 10, 30, 12};  // two rows apart
    // Returning 0 does not mean the output was left alone: the refusal still writes white over
    // rows 10 to 12 and columns 5 to 30, both corners included, while row 13 and column 4 keep
    // 128.
    EXPECT_EQ(ConvertAreaG2UDmaxBW(&src, &area, &dst, 0, 100), 0);
    EXPECT_EQ(out.at(5, 10), 255);
    EXPECT_EQ(out.at(30, 12), 255);
    EXPECT_EQ(out.at(5, 13), 128) << "nothing outside the area";
    EXPECT_EQ(out.at(4, 10), 128);
}

TEST(AreaBinarise, WindowLayout) {
    struct Case {
        int width;
        // Windows are listed for an area that starts at column 0; the loop shifts them by 10. The
        // counts follow width / 60 with at least one window, so 119 gives 1 and 250 gives 4. At
        // 250 / 4 = 62 columns each, the two left over go to the last window.
        std::vector<CdColumnWindow> want;
    } cases[] = {
        {1, {{0, 0}}},
        {59, {{0, 58}}},
        {60, {{0, 59}}},
        {119, {{0, 118}}},
        {250, {{0, 61}, {62, 123}, {124, 185}, {186, 249}}},
    };
    for (const Case &c : cases) {
        CdColumnWindow got[16];
        const int n = cdAreaWindows(10, 10 + c.width - 1, got, 16);
        ASSERT_EQ(n, static_cast<int>(c.want.size())) << c.width;
        for (int k = 0; k < n; ++k) {
            EXPECT_EQ(got[k].first, c.want[static_cast<size_t>(k)].first + 10) << c.width;
            EXPECT_EQ(got[k].last, c.want[static_cast<size_t>(k)].last + 10) << c.width;
        }
    }
    CdColumnWindow one[1];
    // 600 columns would fill more windows than the single slot offered, so the one window written
    // has to span the whole range. Below, a right edge left of the left edge gives no window.
    EXPECT_EQ(cdAreaWindows(0, 599, one, 1), 1);
    EXPECT_EQ(one[0].last, 599) << "the last window written reaches the right edge";
    EXPECT_EQ(cdAreaWindows(5, 4, one, 1), 0);
}

TEST(AreaBinarise, MeanOfWindowLevelsAbove79) {
    // Four windows of 60 columns, paper 150, 170, 60 and 190 with ink stripes of 20: a window's
    // level at percentage 130 is its paper level; the window at 60 does not take part.
    Image im(240, 40, 0);
    const int paper[4] = {150, 170, 60, 190};
    for (int k = 0; k < 4; ++k) {
        im.rect(60 * k, 0, 60 * k + 59, 39, paper[k]);
        for (int x = 60 * k + 10; x < 60 * k + 50; x += 8) im.rect(x, 10, x + 2, 30, 20);
    }
    CdImage src = im.view();
    Image out(240, 40, 128);
    CdImage dst = out.view();
    // Null stands for the whole image. The three levels sum to 510, giving 170; if the window at
    // 60 took part, the result would be 570 / 4 = 142. Pixel (11, 20) is ink of the first stripe,
    // and (185, 5) is paper of 190, above 170.
    EXPECT_EQ(ConvertAreaG2MinTHBW(&src, nullptr, &dst, 0, 130), (150 + 170 + 190) / 3);
    EXPECT_EQ(out.at(11, 20), 0);
    EXPECT_EQ(out.at(185, 5), 255);
    // Below 130 the result is the smallest listed level or the start threshold of the area.
    const int start = GetBasicThr(im.data.data(), im.bpl, 0, 0, 240, 40, 1);
    EXPECT_EQ(ConvertAreaG2MinTHBW(&src, nullptr, &dst, 0, 120), std::min(start, 150));
}

TEST(AreaBinarise, WindowedMembersOnUnevenlyLitText) {
    const int w = 300, h = 60;
    const std::vector<unsigned char> mask = textMask(w, h, "ABCDEABCD", 8, 12, 5);
    Image uneven = litText(w, h, mask, 90, 230, 4), even = litText(w, h, mask, 200, 200, 4);
    ScopedArena arena;
    ASSERT_TRUE(arena.ok());
    const CdRect area{0, 0, w - 1, h - 1};
    struct Member {
        const char *name;
        int (*run)(const CdImage *, const CdRect *, CdImage *);
        double least;
        bool uneven;
    } members[] = {
        {"MinTHBW",
         [](const CdImage *s, const CdRect *a, CdImage *d) {
             return ConvertAreaG2MinTHBW(s, a, d, 0, 100);
         },
         0.95, false},
        {"BW255",
         [](const CdImage *s, const CdRect *a, CdImage *d) {
             return ConvertAreaG2BW255(s, a, d, 0, 120);
         },
         0.95, true},
        {"LbwTHBW",
         [](const CdImage *s, const CdRect *a, CdImage *d) {
             return ConvertAreaG2LbwTHBW(s, a, d, 0, 120);
         },
         0.9, true},
        {"Trim",
         [](const CdImage *s, const CdRect *a, CdImage *d) {
             return ConvertAreaG2MinTHBW_Trim(s, a, d, 10, 100);
         },
         0.95, false},
        {"PenScan",
         [](const CdImage *s, const CdRect *a, CdImage *d) {
             return ConvertAreaG2PenScanBW(s, a, d, 0, 120);
         },
         0.85, false},
    };
    for (const Member &m : members) {
        Image out(w, h, 128);
        CdImage dst = out.view();
        CdImage src = m.uneven ? uneven.view() : even.view();
        EXPECT_GT(m.run(&src, &area, &dst), 0) << m.name;
        // The first and last rows of the line members are white; measure inside.
        EXPECT_GE(agreement(dst, mask, 3), m.least) << m.name;
    }
}

TEST(AreaBinarise, LineMembersNeedThreeTextColumns) {
    Image im(80, 20, 220);
    im.rect(10, 4, 69, 15, 30);
    CdImage src = im.view();
    Image out(80, 20, 128);
    CdImage dst = out.view();
    std::vector<int16_t> up(80, 8), lo(80, 8);
    ScopedArena arena;
    // Upper and lower row are both 8 in every column, so no column has any height. This refusal
    // leaves the output at 128, unlike the thin-area one, which whitens it.
    EXPECT_EQ(CDLsy2LbwTHBW(&src, up.data(), lo.data(), &dst, 0, 120), 0) << "no tall column";
    EXPECT_EQ(out.at(40, 10), 128);
    // Columns 10 to 69 get a band from row 2 to row 17, which encloses the ink rows 4 to 15 with
    // two rows of paper above and below.
    for (int x = 10; x < 70; ++x) up[static_cast<size_t>(x)] = 2, lo[static_cast<size_t>(x)] = 17;
    EXPECT_GT(CDLsy2LbwTHBW(&src, up.data(), lo.data(), &dst, 0, 120), 0);
    EXPECT_EQ(out.at(40, 10), 0);
    EXPECT_EQ(out.at(40, 0), 255) << "first row white";
    EXPECT_EQ(out.at(5, 10), 128) << "outside the text columns untouched";
    Image out1(80, 20, 128);
    CdImage dst1 = out1.view();
    EXPECT_GT(CDLsy2LbwTHBW1(&src, up.data(), lo.data(), &dst1, 0, 120), 0);
    EXPECT_EQ(out1.at(40, 10), 0);
}

TEST(AreaBinarise, OneRowRampAndSmallAreas) {
    Image im(10, 3, 200);
    im.at(5, 1) = 10;
    CdImage src = im.view();
    Image out(10, 3, 128);
    CdImage dst = out.view();
    const CdRect row{0, 1, 9, 1};
    // Top equals bottom, so a ramp over bottom - top has no distance to divide by. The single row
    // must still be converted, and success is reported as 1, not as a threshold.
    EXPECT_EQ(ConvertAreaG2MinTHBW_UD(&src, &row, &dst, 50, 100), 1);
    EXPECT_EQ(out.at(5, 1), 0);
    const CdRect off{20, 20, 30, 30}, inverted{5, 2, 1, 0};
    for (const CdRect *r : {&off, &inverted}) {
        EXPECT_EQ(ConvertAreaG2BW(&src, r, &dst, 0), 0);
        EXPECT_EQ(ConvertAreaG2MinTHBW(&src, r, &dst, 0, 100), 0);
        EXPECT_EQ(ConvertAreaG2MinTHBW_Trim(&src, r, &dst, 0, 100), 0);
        EXPECT_EQ(ConvertAreaG2BW255(&src, r, &dst, 0, 100), 0);
        EXPECT_EQ(ConvertAreaG2LbwTHBW(&src, r, &dst, 0, 100), 0);
    }
    Image other(11, 3, 0);
    CdImage mismatched = other.view();
    EXPECT_EQ(ConvertAreaG2MaxBW(&src, &row, &mismatched, 0, 100), 0);
}

TEST(AreaBinarise, EdgeBinariserAndByteExpander) {
    Image im(20, 12, 255);
    im.rect(0, 0, 9, 11, 0);
    CdImage src = im.view();
    std::vector<unsigned char> out(static_cast<size_t>(im.bpl) * 12, 7);
    ASSERT_EQ(Edge_ConvertAreaG2BW(&src, nullptr, out.data(), 0, 0), 1);
    auto at = [&](int x, int y) { return out[static_cast<size_t>(y * im.bpl + x)]; };
    // Black ends at column 9, so 10 is the first white column. Flat ground of either colour gives
    // 255: column 5 is black in the source and still comes out white.
    EXPECT_EQ(at(10, 5), 0) << "on the step";
    EXPECT_EQ(at(5, 5), 255);
    EXPECT_EQ(at(14, 5), 255);
    EXPECT_EQ(at(10, 1), at(10, 2)) << "row 1 copies row 2";
    EXPECT_EQ(at(10, 0), 255);

    // Bits are read from the high end and a set bit gives 255: 0xA0 is 1010 0000, so pixels 0 and
    // 2 are set, and 0x01 sets pixel 15.
    const unsigned char bits[2] = {0xA0, 0x01};
    unsigned char bytes[16];
    ASSERT_EQ(ConvertToByteBW(bits, 2, 16, 1, bytes, 16), 1);
    const unsigned char want[16] = {255, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255};
    EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + 16),
              std::vector<unsigned char>(want, want + 16));
    EXPECT_EQ(ConvertToByteBW(bits, 1, 16, 1, bytes, 16), 0) << "bit row too short";
}

TEST(AreaBinarise, RectCrop) {
    Image im(50, 30, 220);
    im.rect(10, 10, 20, 20, 20);
    CdImage src = im.view();
    const CdRect r{5, 5, 30, 25};
    {
        ScopedArena arena;
        CdImage crop{};
        const int t = ConvertBWRect(&src, &r, &crop, 0);
        ASSERT_GT(t, 20);
        ASSERT_NE(crop.pixels, nullptr);
        EXPECT_EQ(crop.width, 26);
        EXPECT_EQ(crop.bytesPerLine, 28);
        // Crop pixel (10, 10) is source pixel (15, 15), inside the ink. The width is 30 - 5 + 1 =
        // 26 and rows are padded to 28, the next multiple of 4, so a row offset must use 28.
        EXPECT_EQ(crop.pixels[10 * 28 + 10], 0);
        EXPECT_EQ(crop.pixels[0], 255);
        Mpree(crop.pixels);
    }
}

}  // namespace
