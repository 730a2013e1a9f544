// Threshold-map binarisation: the map builders, the gap filler, the blend, the histogram cuts of
// the two-threshold binarisers, the cropped and half-size variants and arena shortage.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ocr/cardvision/analysis/contour_clean.h"
#include "ocr/cardvision/analysis/thr_map.h"
#include "tests/ocr/cardvision/support/cv_test_util.h"

namespace {

using tavi::test::cv::Image;
using tavi::test::cv::ScopedArena;

// Soft-edged dark vertical strokes (a ramp of 4 pixels on each side) on a white page, the way a
// camera blurs ink; the flat patch of patchLevel at the right has no edges inside it.
Image strokesPage(int strokeLevel, int patchLevel) {
    Image im(160, 80, 255);
    for (int s = 0; s < 8; ++s) {
        int cx = 8 + s * 12;
        for (int y = 6; y < 74; ++y)
            for (int dx = -5; dx <= 5; ++dx) {
                int d = dx < 0 ? -dx : dx;
                int v = d <= 1 ? strokeLevel : strokeLevel + (255 - strokeLevel) * (d - 1) / 4;
                im.at(cx + dx, y) = static_cast<unsigned char>(std::min(v, 255));
            }
    }
    im.rect(110, 10, 150, 70, patchLevel);
    return im;
}

int countBlack(const Image &im, int l, int t, int r, int b) {
    int n = 0;
    for (int y = t; y <= b; ++y)
        for (int x = l; x <= r; ++x) n += im.at(x, y) == 0;
    return n;
}

int blendRef(int k, int L, int H) {
    return (k == 0 || k == 128) ? (L + H) >> 1 : ((256 - k) * L + k * H) >> 8;
}

TEST(ThrMap, NoQualifyingPixel) {
    ScopedArena arena;
    ASSERT_TRUE(arena.ok());
    // A gentle ramp: no valley and no bright neighbours worth a threshold of 30.
    Image ramp(256, 20, 0);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 256; ++x) ramp.at(x, y) = static_cast<unsigned char>(x);
    CdImage src = ramp.view();
    Image out(256, 20, 7);
    CdImage dst = out.view();
    CDimg_2thBW(0, &src, &dst, 30, 90, 10, 1);
    EXPECT_EQ(countBlack(out, 0, 0, 255, 19), 0);
    EXPECT_EQ(out.at(100, 10), 255);
    EXPECT_EQ(rpt_thdata, nullptr);
    // The half-size binariser's dark cut defaults to level 200.
    CDHalfimg_2thBW(&src, &dst, 30, 90, 10, 5);
    for (int x = 0; x < 256; ++x) EXPECT_EQ(out.at(x, 10), x <= 200 ? 0 : 255) << x;
    // Images too small for any scan leave the maps at their start values.
    Image tiny(5, 5, 255);
    tiny.at(2, 2) = 0;
    tiny.at(3, 1) = 40;
    CdImage t = tiny.view();
    Image tout(5, 5, 9);
    CdImage to = tout.view();
    CDimg_PattBW(&t, &to, 30, 90);
    EXPECT_EQ(countBlack(tout, 0, 0, 4, 4), 1);
    EXPECT_EQ(tout.at(2, 2), 0);
    CDimg_EdgeBW(&t, &to, 30, 90);
    EXPECT_EQ(countBlack(tout, 0, 0, 4, 4), 0);
}

TEST(ThrMap, TwoThresholdBinariserDarkAndWhiteCuts) {
    ScopedArena arena;
    ASSERT_TRUE(arena.ok());
    // The dark cut (the 5 % level of the black pixels, the patch's or the strokes') blackens the
    // edgeless inside of the patch when that level is at most 159; the level 0 is taken as 1.
    struct Case {
        int stroke, patch;
        bool patchBlack;
    } cases[] = {{150, 140, true}, {170, 165, false}, {0, 1, true}, {0, 2, false}};
    for (const Case &c : cases) {
        Image page = strokesPage(c.stroke, c.patch);
        CdImage src = page.view();
        Image out(page.width, page.height, 7);
        CdImage dst = out.view();
        CDimg_2thBW(0, &src, &dst, 30, 90, 10, 0);
        EXPECT_GT(countBlack(out, 0, 6, 100, 73), 500) << c.stroke;
        EXPECT_EQ(countBlack(out, 120, 20, 140, 60) == 21 * 41, c.patchBlack)
            << c.stroke << "/" << c.patch;
        EXPECT_EQ(rpt_thdata, nullptr);
    }
}

TEST(ThrMap, WhiteBalanceOverrideLastsOneCall) {
    ScopedArena arena;
    ASSERT_TRUE(arena.ok());
    Image page = strokesPage(40, 255);
    CdImage src = page.view();
    Image plain(page.width, page.height), low(page.width, page.height),
        again(page.width, page.height);
    CdImage p = plain.view(), l = low.view(), a = again.view();
    CDimg_2thBW(0, &src, &p, 30, 90, 10, 0);
    // A white cut of 1 % whitens everything at or above twice the darkest black level.
    DelWhiteBalance = 1;
    CDimg_2thBW(0, &src, &l, 30, 90, 10, 0);
    EXPECT_EQ(DelWhiteBalance, 0);
    CDimg_2thBW(0, &src, &a, 30, 90, 10, 0);
    EXPECT_LT(countBlack(low, 0, 0, 159, 79), countBlack(plain, 0, 0, 159, 79));
    EXPECT_EQ(again.data, plain.data);
}

TEST(ThrMap, BlendWeightOfTheLevel) {
    ScopedArena arena;
    ASSERT_TRUE(arena.ok());
    Image page = strokesPage(40, 255);
    CdImage src = page.view();
    unsigned char *maps = GetTh4_BWThPatt(&src, 30);
    ASSERT_NE(maps, nullptr);
    std::vector<unsigned char> mn(maps, maps + page.bpl * page.height),
        mx(maps + page.bpl * page.height, maps + 2 * page.bpl * page.height);
    Mpree(maps);
    auto expected = [&](int k) {
        Image e(page.width, page.height, 255);
        for (int y = 2; y <= page.height - 5; ++y)
            for (int x = 2; x <= page.width - 5; ++x) {
                int i = y * page.bpl + x;
                if (mn[i] <= mx[i] && page.at(x, y) <= blendRef(k, mn[i], mx[i])) e.at(x, y) = 0;
            }
        e.data.resize(static_cast<size_t>(page.bpl) * page.height);
        return e.data;
    };
    // 80 gives 128 and 0 gives 0, both the midpoint; 160 and more give 255.
    struct Case {
        int level, k;
    } cases[] = {{80, 128}, {0, 0}, {50, 80}, {160, 255}, {300, 255}};
    for (const Case &c : cases) {
        Image out(page.width, page.height, 7);
        CdImage dst = out.view();
        CDimg_EdgeBW(&src, &dst, 30, c.level);
        out.data.resize(static_cast<size_t>(page.bpl) * page.height);
        EXPECT_EQ(out.data, expected(c.k)) << c.level;
    }
    EXPECT_NE(expected(0), expected(1)) << "the picture must tell the midpoint from the min map";
}

TEST(ThrMap, RectBinariserGrowsInwardAndCopiesOnlyItsRectangle) {
    ScopedArena arena;
    ASSERT_TRUE(arena.ok());
    Image page = strokesPage(40, 255);
    CdImage src = page.view();
    Image out(page.width, page.height, 77);
    CdImage o = out.view();
    CdRect rect{0, 0, 30, 40};
    CDimg_2thRectBW(0, &src, &rect, &o, 30, 90, 10, 1);
    // The same binarisation of the grown area, made by hand.
    CdRect grown{0, 0, 38, 48};
    CdImage crop{};
    ASSERT_EQ(Get_RectCDImg(&src, &grown, &crop), 1);
    Image bin(crop.width, crop.height);
    CdImage b = bin.view();
    ASSERT_EQ(b.bytesPerLine, crop.bytesPerLine);
    CDimg_2thBW(0, &crop, &b, 30, 90, 10, 1);
    Mpree(crop.pixels);
    int inked = 0;
    for (int y = 0; y < page.height; ++y)
        for (int x = 0; x < page.width; ++x) {
            if (x <= 30 && y <= 40) {
                ASSERT_EQ(out.at(x, y), bin.at(x, y)) << x << "," << y;
                inked += out.at(x, y) == 0;
            } else {
                ASSERT_EQ(out.at(x, y), 77) << x << "," << y;
            }
        }
    EXPECT_GT(inked, 0);
    // A rectangle outside the image touches nothing.
    CdRect outside{200, 5, 220, 9};
    CDimg_2thRectBW(0, &src, &outside, &o, 30, 90, 10, 1);
    EXPECT_EQ(out.at(100, 60), 77);
}

TEST(ThrMap, DistMinMaxFillsShortGaps) {
    const int w = 10, h = 5;
    std::vector<unsigned char> mn(w * h, 254), mx(w * h, 0), s1(w * h), s2(w * h);
    mn[2 * w + 3] = 100;
    mx[2 * w + 3] = 90;
    DistMinMax(mn.data(), mx.data(), s1.data(), s2.data(), w, w, h);
    // Two bytes on each side along the row, one above and below in the column walks.
    const char *filled[h] = {"..........", "...#......", ".#####....", "...#......", ".........."};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            bool f = filled[y][x] == '#';
            EXPECT_EQ(mn[y * w + x], f ? 100 : 254) << x << "," << y;
            EXPECT_EQ(mx[y * w + x], f ? 90 : 0) << x << "," << y;
        }
    EXPECT_EQ(s1[2 * w + 3], 100);
    EXPECT_EQ(s1[2 * w + 4], 254);
}

TEST(ThrMap, MapBuildersOnAValley) {
    ScopedArena arena;
    ASSERT_TRUE(arena.ok());
    Image page = strokesPage(40, 255);
    CdImage src = page.view();
    const long long n = static_cast<long long>(page.bpl) * page.height;
    const int at = 40 * page.bpl + 8;  // a stroke's centre
    const int white = 40 * page.bpl + 130;
    using Builder = unsigned char *(*)(const CdImage *, int);
    struct Case {
        const char *name;
        Builder make;
    } cases[] = {
        {"4patt", GetTh4_BWThPatt},
        {"bwth", GetTh_BWThData},
        {"fast", GetTh_FastBWThData},
        {"minmax0", [](const CdImage *i, int t) { return GetTh_MinMaxData(0, i, t); }},
        {"minmax1", [](const CdImage *i, int t) { return GetTh_MinMaxData(1, i, t); }},
        {"new", [](const CdImage *i, int t) { return new_GetTh_BWThData(0, i, t); }},
    };
    for (const Case &c : cases) {
        unsigned char *b = c.make(&src, 30);
        ASSERT_NE(b, nullptr) << c.name;
        EXPECT_LE(b[at], 60) << c.name;         // the stroke's darkest values reach the min map
        EXPECT_GE(b[n + at], b[at]) << c.name;  // and lie below the max map
        EXPECT_GE(b[white], 254) << c.name;     // white page far from ink keeps its start
        Mpree(b);
    }
    unsigned char *mask = GetTh_BWThPatt0(&src, 30);
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(mask[white], 255);
    int edges = 0;
    for (long long i = 0; i < n; ++i) edges += mask[i] == 0;
    EXPECT_GT(edges, 100);
    Mpree(mask);
    Image minOut(page.width, page.height);
    CdImage mo = minOut.view();
    unsigned char *mx = GetTh8_BWThPatt(&src, &mo, 30);
    ASSERT_NE(mx, nullptr);
    EXPECT_LE(minOut.at(8, 40), 60);
    Mpree(mx);
    Image gray(8, 8, 0, 24);
    CdImage colour = gray.view();
    EXPECT_EQ(GetTh_BWThData(&colour, 30), nullptr);
}

TEST(ThrMap, ShortArenaLeavesOutputsWhite) {
    Image page = strokesPage(40, 255);
    CdImage src = page.view();
    ScopedArena arena(4 << 10);
    ASSERT_TRUE(arena.ok());
    EXPECT_EQ(GetTh_BWThData(&src, 30), nullptr);
    EXPECT_EQ(new_GetTh_BWThData(0, &src, 30), nullptr);
    using Binarise = void (*)(const CdImage *, CdImage *);
    Binarise runs[] = {
        [](const CdImage *s, CdImage *d) { CDimg_PattBW(s, d, 30, 90); },
        [](const CdImage *s, CdImage *d) { CDimg_EdgeBW(s, d, 30, 90); },
        [](const CdImage *s, CdImage *d) { CDimg_2thPureBW(s, d, 30, 90, 10); },
        [](const CdImage *s, CdImage *d) { CDimg_2thBW(0, s, d, 30, 90, 10, 1); },
        [](const CdImage *s, CdImage *d) { CDHalfimg_2thBW(s, d, 30, 90, 10, 5); },
    };
    for (Binarise r : runs) {
        Image out(page.width, page.height, 7);
        CdImage d = out.view();
        r(&src, &d);
        EXPECT_EQ(countBlack(out, 0, 0, page.width - 1, page.height - 1), 0);
        EXPECT_EQ(out.at(8, 40), 255);
        EXPECT_EQ(rpt_thdata, nullptr);
    }
    CdImage rec{};
    EXPECT_EQ(Get2CDimg_EdgeThBW(0, &src, &rec, 30, 0, 90), 0);
    EXPECT_EQ(rec.pixels, nullptr);
}

TEST(ThrMap, EdgeThresholdCopyGetsItsOwnPixels) {
    ScopedArena arena;
    ASSERT_TRUE(arena.ok());
    Image page = strokesPage(40, 255);
    CdImage src = page.view();
    CdImage rec{};
    ASSERT_EQ(Get2CDimg_EdgeThBW(0, &src, &rec, 30, 0, 90), 1);
    ASSERT_NE(rec.pixels, nullptr);
    EXPECT_NE(rec.pixels, src.pixels);
    EXPECT_EQ(rec.width, src.width);
    Image direct(page.width, page.height);
    CdImage d = direct.view();
    CDimg_EdgeThBW(0, &src, &d, 30, 0, 90);
    EXPECT_EQ(
        std::memcmp(rec.pixels, direct.data.data(), static_cast<size_t>(page.bpl) * page.height),
        0);
    Mpree(rec.pixels);
}

}  // namespace
