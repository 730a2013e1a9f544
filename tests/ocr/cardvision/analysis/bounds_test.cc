// Content bounds, contrast and Otsu levels: the card bounds of a drawn card lying on a dark
// table, the Otsu levels of two-level histograms, the equalisers on flat images, the lightening
// table, the run cleaner and the along-line distance map against a brute-force reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "ocr/cardvision/analysis/bounds.h"
#include "tests/ocr/cardvision/support/cv_pictures.h"
#include "tests/ocr/cardvision/support/cv_test_util.h"

namespace {

using tavi::test::cv::drawCard;
using tavi::test::cv::Image;
using tavi::test::cv::Picture;

// A drawn card pasted onto a dark table at (x, y).
Image cardOnTable(int tableW, int tableH, int x, int y, const Picture &card) {
    Image im(tableW, tableH, 30);
    for (int r = 0; r < card.height; ++r)
        for (int c = 0; c < card.width; ++c) im.at(x + c, y + r) = card.at(c, r);
    return im;
}

TEST(Bounds, CardOnDarkTableIsFoundWithinTwelvePixels) {
    const Picture card = drawCard(600, 360);
    struct Case {
        int x, y;
    } cases[] = {{100, 80}, {20, 30}, {180, 200}};
    for (const Case &c : cases) {
        Image im = cardOnTable(800, 600, c.x, c.y, card);
        CdImage v = im.view();
        CdRect r{};
        ASSERT_EQ(Get_CDBound(&v, &r), 1);
        EXPECT_LE(std::abs(r.left - c.x), 12) << c.x;
        EXPECT_LE(std::abs(r.right - (c.x + card.width - 1)), 12) << c.x;
        EXPECT_LE(std::abs(r.top - c.y), 12) << c.y;
        EXPECT_LE(std::abs(r.bottom - (c.y + card.height - 1)), 12) << c.y;
        CdRect p{};
        ASSERT_EQ(Get_PostCDBound(&v, &p), 1);
        EXPECT_EQ(std::tie(p.left, p.top, p.right, p.bottom),
                  std::tie(r.left, r.top, r.right, r.bottom));
    }
}

TEST(Bounds, TrimWhitensOutsideTheCardOnly) {
    const Picture card = drawCard(600, 360);
    Image im = cardOnTable(800, 600, 100, 80, card);
    CdImage v = im.view();
    CdRect r{};
    ASSERT_EQ(Get_ValidTrimRect_nonClear(&v, &r, 4), 1);
    EXPECT_EQ(im.at(10, 10), 255);
    EXPECT_EQ(im.at(799, 599), 255);
    EXPECT_EQ(im.at(400, 260), card.at(300, 180));
    // A bright strip too narrow for a card: the whole image, 2 (the bounds are large enough),
    // nothing whitened.
    Image strip(900, 600, 30);
    strip.rect(400, 0, 599, 599, 220);
    CdImage s = strip.view();
    ASSERT_EQ(Get_ValidTrimRect_nonClear(&s, &r, 4), 2);
    EXPECT_EQ(std::tie(r.left, r.top, r.right, r.bottom), std::make_tuple(0, 0, 899, 599));
    EXPECT_EQ(strip.at(10, 10), 30);
}

TEST(Bounds, DarkContentAndCompactRange) {
    Image im(60, 40, 255);
    im.rect(10, 8, 30, 20, 0);
    CdRect r{};
    ASSERT_EQ(Get_2dBound(im.data.data(), im.bpl, im.height, &r), 1);
    EXPECT_EQ(std::tie(r.left, r.top, r.right, r.bottom), std::make_tuple(10, 8, 30, 20));
    Image white(60, 40, 255);
    EXPECT_EQ(Get_2dBound(white.data.data(), white.bpl, white.height, &r), 0);

    CdImage v = im.view();
    struct Case {
        CdRect in, out;
        int result;
    } cases[] = {
        {{0, 0, 59, 39}, {10, 8, 30, 20}, 1},
        {{12, 0, 200, 15}, {12, 8, 30, 15}, 1},       // right and bottom past the ink
        {{20, 10, 5000, 5000}, {20, 10, 30, 20}, 1},  // beyond the last column: clipped first
        {{40, 0, 59, 39}, {40, 0, 59, 39}, 0},        // no black inside
        {{70, 0, 90, 39}, {70, 0, 90, 39}, 0},        // off the image: refused, untouched
    };
    for (const Case &c : cases) {
        CdRect io = c.in;
        EXPECT_EQ(Get_CompactRectRange(&v, &io), c.result) << c.in.left;
        EXPECT_EQ(std::tie(io.left, io.top, io.right, io.bottom),
                  std::tie(c.out.left, c.out.top, c.out.right, c.out.bottom))
            << c.in.left;
    }
}

TEST(Bounds, ClearRectAreaRemovesOnlyEndedShortRuns) {
    Image im(20, 20, 255);
    im.rect(2, 2, 2, 3, 0);      // a 2-pixel vertical run: cleared
    im.rect(5, 2, 9, 12, 0);     // runs of 11 and 5: kept
    im.rect(12, 17, 16, 19, 0);  // 3-pixel columns reaching the rectangle's bottom: not ended
    im.rect(2, 15, 4, 16, 0);    // 3 wide, 2 tall: the column pass clears it
    CdImage v = im.view();
    CdRect r{0, 0, 19, 19};
    ASSERT_EQ(CDclear_RectArea(&v, &r, 4), 1);
    EXPECT_EQ(im.at(2, 2), 255);
    EXPECT_EQ(im.at(5, 7), 0);
    EXPECT_EQ(im.at(14, 18), 0);
    EXPECT_EQ(im.at(3, 15), 255);
}

TEST(Bounds, MindistEqualsTheAlongLineDistance) {
    Image bw(37, 23, 255);
    std::srand(7);
    for (int i = 0; i < 25; ++i) bw.at(std::rand() % 37, std::rand() % 23) = 0;
    Image dist(37, 23, 255);
    ASSERT_EQ(Get_Mindist(bw.data.data(), bw.bpl, dist.data.data(), dist.bpl, 37, 23, 0), 1);
    for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 37; ++x) {
            // Reference: the nearest value pixel on the same row or column, counted from 120
            // after a scan's start without one and at most 127.
            int best = 255;
            auto consider = [&](int d, bool found, int fromStart) {
                best = std::min(best, found ? std::min(d, 127) : std::min(120 + fromStart, 127));
            };
            for (int dir : {-1, 1}) {
                int d = 0, xx = x;
                while (xx >= 0 && xx < 37 && bw.at(xx, y) != 0) xx += dir, ++d;
                consider(d, xx >= 0 && xx < 37, dir < 0 ? x : 36 - x);
                int yy = y;
                d = 0;
                while (yy >= 0 && yy < 23 && bw.at(x, yy) != 0) yy += dir, ++d;
                consider(d, yy >= 0 && yy < 23, dir < 0 ? y : 22 - y);
            }
            ASSERT_EQ(dist.at(x, y), best) << x << "," << y;
        }
    // A full row and column of ink: the along-line distance is the breadth-first distance.
    Image cross(21, 21, 255);
    cross.rect(0, 10, 20, 10, 0);
    cross.rect(10, 0, 10, 20, 0);
    CdImage src = cross.view();
    Image out(21, 21, 0);
    CdImage dst = out.view();
    ASSERT_EQ(Get_DistPattern(&src, &dst, 0), 1);
    for (int y = 0; y < 21; ++y)
        for (int x = 0; x < 21; ++x)
            EXPECT_EQ(out.at(x, y), std::min(std::abs(x - 10), std::abs(y - 10)));
}

TEST(Contrast, LightenTable) {
    Image im(256, 1, 0);
    for (int v = 0; v < 256; ++v) im.at(v, 0) = static_cast<unsigned char>(v);
    CdImage view = im.view();
    ASSERT_EQ(Adjust_Lighten(&view, 10, 100), 1);
    for (int v = 0; v < 256; ++v) {
        const int want = std::clamp(static_cast<int>(std::floor(2.0 * (v - 128) + 138.5)), 0, 255);
        ASSERT_EQ(im.at(v, 0), want) << v;
    }
    for (int v = 0; v < 256; ++v) im.at(v, 0) = static_cast<unsigned char>(v);
    ASSERT_EQ(eAdjust_Lighten(&view, -50, 0), 1);
    EXPECT_EQ(im.at(255, 0), 255) << "white kept";
    EXPECT_EQ(im.at(254, 0), 204);
    EXPECT_EQ(im.at(10, 0), 0);
    EXPECT_EQ(Adjust_Lighten(nullptr, 0, 0), 0);
}

TEST(Contrast, EqualisersOnFlatAndSpreadImages) {
    // A flat image: no division by zero; the flat cut keeps the level at 0 below and at.
    Image flat(60, 60, 128);
    CdImage f = flat.view();
    EXPECT_EQ(Chk_AdjustEqualizer(&f), 128);
    Image flat2(60, 60, 128);
    CdImage f2 = flat2.view();
    EXPECT_EQ(histo_Equalizer(&f2, nullptr), 1);
    EXPECT_EQ(flat2.at(30, 30), 0);
    Image flat3(60, 60, 128);
    EXPECT_EQ(LH_Equalizer(flat3.data.data(), flat3.bpl, 60, 1, 90, 1, 160), 1);
    EXPECT_EQ(flat3.at(30, 30), 90) << "held at 90 / 128 of the input";

    // A spread image: levels 60 to 180 stretched onto the full range.
    Image ramp(120, 60, 0);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 120; ++x) ramp.at(x, y) = static_cast<unsigned char>(60 + x);
    CdImage r = ramp.view();
    ASSERT_EQ(histo_Equalizer(&r, nullptr), 1);
    EXPECT_EQ(ramp.at(0, 30), 0);
    EXPECT_EQ(ramp.at(119, 30), 255);
    EXPECT_LT(ramp.at(50, 30), ramp.at(70, 30));
    Image ramp2(120, 60, 0);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 120; ++x) ramp2.at(x, y) = static_cast<unsigned char>(60 + x);
    EXPECT_EQ(LH_Equalizer(ramp2.data.data(), ramp2.bpl, 60, 1, 0, 1, 1000), 0);
    EXPECT_EQ(ramp2.at(119, 30), 255);
    // An all-white image: no level passes, the lightening of -20 with contrast 100 skips white.
    Image white(30, 30, 255);
    CdImage w = white.view();
    EXPECT_EQ(Chk_AdjustEqualizer(&w), 0);
    EXPECT_EQ(white.at(15, 15), 255);
    // A 2 x 2 image is its own central area: low 1, contrast 100, brightness 20.
    Image tiny(2, 2, 1);
    CdImage t = tiny.view();
    EXPECT_EQ(Chk_AdjustEqualizer(&t), 1);
    EXPECT_EQ(tiny.at(0, 0), 0);
    EXPECT_EQ(histo_Equalizer(&t, nullptr), 0) << "all black: no level from 1 counts";
}

TEST(Otsu, TwoLevelHistogramsSplitBetweenTheLevels) {
    struct Case {
        int dark, bright, darkColumns;
    } cases[] = {{30, 200, 20}, {80, 160, 10}, {0, 255, 30}, {100, 220, 5}};
    for (const Case &c : cases) {
        Image im(64, 32, c.bright);
        im.rect(0, 0, c.darkColumns - 1, 31, c.dark);
        const int t = GetTHBy_OTSU(0, 64, 0, 31, im.data.data(), im.bpl);
        EXPECT_GE(t, c.dark) << c.dark;
        EXPECT_LT(t, c.bright) << c.dark;
        if (c.dark != 0 || c.bright != 255) {
            const int t2 = THBy_2dOTSU(1, 99, 0, 64, 0, 31, im.data.data(), im.bpl);
            EXPECT_GE(t2, c.dark);
            EXPECT_LT(t2, c.bright);
            int seed = 0;
            const int t3 = LseTHBy_OTSU(&seed, nullptr, 0, 64, 0, 31, im.data.data(), im.bpl);
            EXPECT_GE(t3, c.dark) << c.dark;
            EXPECT_LT(t3, c.bright) << c.dark;
        }
    }
    Image binary(16, 16, 255);
    binary.rect(0, 0, 7, 15, 0);
    EXPECT_EQ(THBy_2dOTSU(1, 99, 0, 16, 0, 15, binary.data.data(), binary.bpl), 1);
    Image black(16, 16, 0);
    EXPECT_EQ(THBy_2dOTSU(1, 99, 0, 16, 0, 15, black.data.data(), black.bpl), 1);
    Image nearBlack(16, 16, 0);
    nearBlack.at(3, 3) = 1;
    EXPECT_EQ(THBy_2dOTSU(1, 99, 0, 16, 0, 15, nearBlack.data.data(), nearBlack.bpl), 0);
    EXPECT_EQ(GetTHBy_OTSU(5, 5, 0, 15, binary.data.data(), binary.bpl), 0) << "empty";
    EXPECT_EQ(THBy_2dOTSU(1, 99, 5, 5, 0, 15, binary.data.data(), binary.bpl), 1) << "empty";
}

TEST(Otsu, ColumnRangesCountOnlyTheirRows) {
    // Dark text rows 4..11 over a bright band; the rest of each column is mid gray, which the
    // ranges leave out.
    Image im(20, 30, 120);
    im.rect(0, 4, 19, 11, 220);
    im.rect(5, 6, 14, 9, 20);
    int16_t ranges[40];
    for (int i = 0; i < 20; ++i) {
        ranges[i] = 4;
        ranges[20 + i] = 11;
    }
    int seed = 0;
    const int t = LseTHBy_OTSU(&seed, ranges, 0, 20, 0, 29, im.data.data(), im.bpl);
    EXPECT_GE(t, 20);
    EXPECT_LT(t, 220);
    EXPECT_LE(seed, t);
}

TEST(Bounds, RefusesUnusableInput) {
    CdRect r{};
    Image im(4, 4, 255);
    CdImage bad = im.view();
    bad.bytesPerLine = 2;
    EXPECT_EQ(Get_CDBound(&bad, &r), 0);
    EXPECT_EQ(Get_CDBound(nullptr, &r), 0);
    EXPECT_EQ(Get_Bound(nullptr, 4, 4, &r), 0);
    EXPECT_EQ(BwRotCD(&bad), 0);
    EXPECT_EQ(Get_Mindist(im.data.data(), 2, im.data.data(), 4, 4, 4, 0), 0);
    // Sizes 1 and 2: bounds stay on the image.
    for (int s : {1, 2, 3}) {
        Image t(s, s, 200);
        CdImage v = t.view();
        for (int which = 0; which < 2; ++which) {
            ASSERT_EQ(which ? Get_Bound(t.data.data(), s, s, &r) : Get_CDBound(&v, &r), 1);
            EXPECT_GE(r.left, 0) << s;
            EXPECT_LE(r.left, r.right) << s;
            EXPECT_LE(r.right, s - 1) << s;
            EXPECT_GE(r.top, 0) << s;
            EXPECT_LE(r.top, r.bottom) << s;
            EXPECT_LE(r.bottom, s - 1) << s;
        }
    }
}

}  // namespace
