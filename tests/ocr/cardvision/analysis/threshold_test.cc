// Thresholds and binarisers: the worked cases of the variance search, the two-level test, the
// reduced copy and the distance map; the local threshold map's windows; the equalisers; drawn text
// under uneven light binarised against its glyph mask; and the line binariser's kept map.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstring>

#include "ocr/cardvision/analysis/global_thr.h"
#include "ocr/cardvision/analysis/local_thr.h"
#include "ocr/cardvision/analysis/rect_line_bw.h"
#include "tests/ocr/cardvision/support/cv_test_util.h"

namespace {

using tavi::test::cv::agreement;
using tavi::test::cv::Image;
using tavi::test::cv::litText;
using tavi::test::cv::px;
using tavi::test::cv::ScopedArena;
using tavi::test::cv::textMask;

// The bounds run left, top, right, bottom with right and bottom exclusive, so 0, 0, 40, 40 covers
// the whole 40 by 40 picture and 5, 5, 5, 5 holds no pixel.
TEST(GlobalThreshold, WorkedCases) {
    Image uniform(40, 40, 100);
    // An empty rectangle: cut 0, levels 1 and 254, every measure 0, coarse best 249, fine to 252.
    EXPECT_EQ(GetBasicThr(uniform.data.data(), uniform.bpl, 5, 5, 5, 5, 0), 252);
    EXPECT_EQ(GetBasicThr254(uniform.data.data(), uniform.bpl, 5, 5, 5, 5, 1), 252);
    // A uniform rectangle: levels 127 and 129; the fine pass re-evaluates 127 and 128.
    EXPECT_EQ(GetBasicThr(uniform.data.data(), uniform.bpl, 0, 0, 40, 40, 0), 128);
    // Ties go to the later cut. With every pixel at 100, neither 127 nor 128 splits the picture,
    // so both measure 0 and 128 is returned.
    EXPECT_EQ(GetBasicThr254(uniform.data.data(), uniform.bpl, 0, 0, 40, 40, 1), 128);
    // In steps of 3 the candidate after 127 is 130, past the upper level of 129, so 128 is not
    // tried and 127 stands.
    EXPECT_EQ(GetBasicThr254(uniform.data.data(), uniform.bpl, 0, 0, 40, 40, 2), 127)
        << "fine steps of 3";
    int high = 0, low = 0;
    Image ends(40, 40, 0);
    // The corners of rect are inclusive: columns 0 to 19 stay 0 and 20 to 39 become 255. With
    // samples only at the two extremes the levels still meet around the middle, at 127 and 129.
    ends.rect(20, 0, 39, 39, 255);
    GetUpDnThr(ends.data.data(), ends.bpl, 0, 0, 40, 40, &high, &low);
    EXPECT_EQ(low, 127);
    EXPECT_EQ(high, 129);
    GetUpDnThr(uniform.data.data(), uniform.bpl, 0, 0, 10, 10, &high, &low);  // 25 samples: cut 0
    EXPECT_EQ(low, 1);
    EXPECT_EQ(high, 254);
}

TEST(GlobalThreshold, SplitsTwoLevelsAndKeepsTheirMeans) {
    Image im(64, 64, 200);
    im.rect(0, 0, 31, 63, 40);
    int t = GetBasicThr(im.data.data(), im.bpl, 0, 0, 64, 64, 0);
    EXPECT_GT(t, 40);
    // A cut of exactly 200 is allowed because pixels equal to the cut count as bright; 40 would
    // not do, as it would leave the dark side empty.
    EXPECT_LE(t, 200);
    int bright = 0, dark = 0;
    // Takes no picture: it reads back the means that the GetBasicThr call above left behind, so it
    // has to follow that call directly.
    GetBWAvgLevel(&bright, &dark);
    EXPECT_EQ(bright, 200);
    EXPECT_EQ(dark, 40);
    double v = GetGrayVariance(im.data.data(), im.bpl, 0, 0, 64, 64, t, 0, 0, 255, &bright, &dark);
    // The measure is dark count times bright count times the squared difference of the means, over
    // the pixel count. Each half has 32 x 64 = 2048 pixels, the means differ by 200 - 40 = 160,
    // and 64 x 64 = 4096 pixels are counted.
    EXPECT_DOUBLE_EQ(v, 2048.0 * 2048.0 * 160.0 * 160.0 / 4096.0);
    // Top equals bottom, so the area is empty: the measure is 0 instead of a division by zero, and
    // bright is reset rather than keeping the 200 from before.
    EXPECT_EQ(GetGrayVariance(im.data.data(), im.bpl, 0, 10, 64, 10, t, 0, 0, 255, &bright, &dark),
              0.0);
    EXPECT_EQ(bright, 0);
}

TEST(ImageType, SamplesEveryThirdPixel) {
    Image im(30, 30, 255);
    // Only pixels with both coordinates divisible by 3 get 1 or 250; the rest are 128, which would
    // spoil a two-level verdict if they were sampled.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x) im.at(x, y) = (x % 3 || y % 3) ? 128 : ((x + y) % 2 ? 1 : 250);
    CdImage v = im.view();
    EXPECT_EQ(ZTcheck_BWImageType(&v), 1);
    // (3, 3) lies on the sampled grid. One sample of 2 is enough to reject the picture, while 1
    // still passes as black.
    im.at(3, 3) = 2;
    EXPECT_EQ(ZTcheck_BWImageType(&v), 0);
}

TEST(ReducedCopy, GeometryAndAveraging) {
    ScopedArena arena;
    Image src(7, 5);
    // Each pixel encodes its own position, 10 per column and 1 per row, so a wrong source
    // coordinate shows up as a wrong value.
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) src.at(x, y) = static_cast<unsigned char>(10 * x + y);
    CdImage s = src.view(), d{};
    s.reserved = 77;
    ASSERT_EQ(MakeDivCDImg(0, &s, &d, 2), 1);
    // Sizes round up: 7 x 5 divided by 2 gives 4 x 3, so the last column and row of an odd-sized
    // source are kept.
    EXPECT_EQ(d.width, 4);
    EXPECT_EQ(d.height, 3);
    EXPECT_EQ(d.bytesPerLine, 4);
    EXPECT_EQ(d.reserved, 77u);
    EXPECT_EQ(px(d, 3, 2), src.at(6, 4));
    ASSERT_EQ(MakeDivCDImg(1, &s, &d, 2), 1);
    // Mode 1 averages the pixel with its right and lower neighbours: (22 + 32 + 23) / 3 = 25 after
    // truncation. Mode 0 just picks the pixel.
    EXPECT_EQ(px(d, 1, 1), (src.at(2, 2) + src.at(3, 2) + src.at(2, 3)) / 3);
    EXPECT_EQ(px(d, 0, 1), src.at(0, 2)) << "first column plain";
    EXPECT_EQ(MakeDivCDImg(0, &s, &d, 0), 0);
    EXPECT_EQ(d.pixels, nullptr);
}

TEST(DistanceMap, CityBlockDistanceCappedFar) {
    ScopedArena arena;
    Image src(20, 10), dst(20, 10, 0);
    CdImage s = src.view(), d = dst.view();
    Get_GwDistPattern(&s, &d, 0);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x) {
            EXPECT_GE(dst.at(x, y), 121);
            EXPECT_LE(dst.at(x, y), 127);
        }
    src.at(4, 3) = 0;
    Get_GwDistPattern(&s, &d, 0);
    // With one ink pixel at (4, 3) the farthest corner is (19, 9), at 15 + 6 = 21, so no distance
    // here comes near the 121 to 127 of a picture without ink.
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x) EXPECT_EQ(dst.at(x, y), std::abs(x - 4) + std::abs(y - 3));
}

// Threshold map computed straight from its definition with a window of cols x rows.
std::vector<int> referenceMap(const Image &im, int k, int cols, int rows) {
    // The map starts at 0 and the loops skip the outermost rows and columns, so a one-pixel border
    // of zeros remains. It has no row padding, unlike the maps it is compared with.
    std::vector<int> map(static_cast<size_t>(im.width) * im.height, 0);
    int hx = cols / 2, hy = rows / 2;
    for (int y = 1; y <= im.height - 2; ++y) {
        int t = std::max(y - hy, 0), b = std::min(y + hy, im.height - 1);
        if (b - t < hy) t = std::max(b - hy, 0);
        for (int x = 1; x <= im.width - 2; ++x) {
            // The window includes both ends and is cut off at the picture's edges. With cols 8, hx
            // is 4: x = 20 covers 16 to 24, nine columns, and x = 1 covers only 0 to 5. Hence n is
            // counted rather than assumed.
            int l = std::max(x - hx, 0), r = std::min(x + hx, im.width - 1);
            if (r - l < hx) l = std::max(r - hx, 0);
            unsigned long long sum = 0, sq = 0, n = 0;
            for (int yy = t; yy <= b; ++yy)
                for (int xx = l; xx <= r; ++xx) {
                    sum += im.at(xx, yy);
                    sq += im.at(xx, yy) * im.at(xx, yy);
                    ++n;
                }
            // Unsigned subtraction cannot wrap here: the mean of the squares is at least the
            // square of the mean, and m is rounded down. For byte pixels the truncated root s is
            // at most 128, so 128 - s below does not wrap either.
            unsigned long long m = sum / n, var = sq / n - m * m;
            unsigned long long s =
                static_cast<unsigned long long>(std::sqrt(static_cast<float>(var)));
            // The drop below the mean shrinks as contrast grows. For k = 200 and m = 100, a flat
            // window (s = 0) gives 100 * 10 * 128 / 12800 = 10 and a threshold of 90; s = 64 gives
            // a drop of 5 and a threshold of 95.
            unsigned long long drop = m * (2000 / k) * (128 - s) / 12800;
            // A small k can make the drop exceed the mean: k = 10 in a flat window drops by 2m.
            // The threshold then stops at 0 instead of wrapping.
            map[static_cast<size_t>(y) * im.width + x] = drop > m ? 0 : static_cast<int>(m - drop);
        }
    }
    return map;
}

TEST(LocalThreshold, WindowSizes) {
    struct Case {
        int w, h, window, cols, rows;
    };
    // cols and rows are the window really used. A request of 8 is taken as it is; 40 shrinks to 9
    // x 13 on a 10 x 20 picture, and to 8 x 8 on a 6 x 6 one, where the window is larger than the
    // picture.
    const Case cases[] = {{100, 60, 8, 8, 8}, {10, 20, 40, 9, 13}, {6, 6, 40, 8, 8}};
    ScopedArena arena;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " window " << c.window);
        Image im(c.w, c.h);
        // Seeding with the width makes the noise repeatable, so a failing case fails again with
        // the same pixels.
        std::mt19937 rng(c.w);
        for (auto &v : im.data) v = static_cast<unsigned char>(rng() % 256);
        CdImage v = im.view();
        unsigned char *map = GetTh_Binarize(0, &v, 200, c.window);
        ASSERT_NE(map, nullptr);
        auto want = referenceMap(im, 200, c.cols, c.rows);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                ASSERT_EQ(map[y * im.bpl + x], want[y * c.w + x]) << x << "," << y;
        Mpree(map);
    }
}

TEST(LocalThreshold, UniformImagesThresholdAtNineTenths) {
    ScopedArena arena;
    // 9 and 10 straddle the rounding of the drop. For 9 it truncates to 0, the threshold stays 9
    // and the pixel is ink; for 10 it is 1, the threshold is 9 and the pixel is white.
    for (int v : {9, 10, 100, 250}) {
        SCOPED_TRACE(v);
        Image src(40, 30, v), dst(40, 30, 77);
        CdImage s = src.view(), d = dst.view();
        ASSERT_EQ(BinarizeNiblack(0, &s, &d, 200, 8), 1);
        // Pixels on the map's zero border come out white unless they are 0 themselves.
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x) {
                // The map is made at half size, 20 x 15, so its one-pixel zero border covers two
                // pixels on each side of the full picture.
                bool border = x < 2 || y < 2 || x >= 38 || y >= 28;
                ASSERT_EQ(dst.at(x, y), v >= 10 || border ? 255 : 0) << x << "," << y;
            }
        CdImage half{};
        ASSERT_EQ(MakeDivCDImg(0, &s, &half, 2), 1);
        unsigned char *map = GetTh_Binarize(0, &half, 200, 8);
        EXPECT_EQ(map[5 * half.bytesPerLine + 5], v - v / 10);
        EXPECT_EQ(map[0], 0) << "the map's border rows stay 0";
    }
}

TEST(EdgeThreshold, NoEdgesMakeEveryDarkPixelInk) {
    ScopedArena arena;
    // Starts from a value other than the level passed below, so that the later check proves the
    // call stored its 200 in this global.
    ISWHITE = 254;
    Image src(30, 30, 150), dst(30, 30);
    src.rect(0, 0, 29, 9, 230);  // a soft step below the edge strength
    src.rect(0, 10, 29, 10, 226);
    CdImage s = src.view(), d = dst.view();
    CDimg_HalfEdgeThBW(&s, &d, 200, 120, 20, 0);
    EXPECT_EQ(ISWHITE, 200);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x) ASSERT_EQ(dst.at(x, y), src.at(x, y) <= 200 ? 0 : 255);
}

TEST(Equalisers, StretchOfAUniformCentre) {
    Image im(60, 60, 100);
    im.at(0, 0) = 255;
    im.at(1, 0) = 240;
    im.at(2, 0) = 40;
    CdImage v = im.view();
    EXPECT_EQ(LH2_HistoEqualizer(&v, 1, 1), 50);
    EXPECT_EQ(im.at(30, 30), 100);
    EXPECT_EQ(im.at(0, 0), 255) << "255 never changes";
    EXPECT_EQ(im.at(1, 0), 250) << "above mid (177) maps to 250";
    EXPECT_EQ(im.at(2, 0), 0) << "below low maps to 0";
    Image tiny(1, 5, 100);
    CdImage t = tiny.view();
    EXPECT_EQ(LH2_HistoEqualizer(&t, 1, 1), 1) << "no central region";
    EXPECT_EQ(tiny.at(0, 2), 100);
    // The rectangle variant clamps a rectangle beyond the image to it.
    CdRect far{10, 10, 200, 200};
    // The picture was already stretched in place above, but the rectangle starts at (10, 10) and
    // so leaves out the three altered corner pixels.
    EXPECT_EQ(LH_RectHistoEqualizer(&v, &far), 100);
    CdImage none{};
    EXPECT_EQ(LH_RectHistoEqualizer(&none, nullptr), 0);
    // A histogram of only black and white is degenerate: nothing changes.
    Image bi(60, 60, 0);
    bi.rect(0, 0, 29, 59, 255);
    std::vector<unsigned char> before = bi.data;
    CdImage b = bi.view();
    EXPECT_EQ(LH_RectHistoEqualizer(&b, nullptr), 0);
    EXPECT_EQ(bi.data, before);
}

struct DrawnText {
    static constexpr int kW = 260, kH = 100;
    // The image is drawn from the mask, and members are initialised in declaration order, so mask
    // must stay declared before image.
    DrawnText() : mask(makeMask()), image(litText(kW, kH, mask, 40, 240, 4)) {}
    static std::vector<unsigned char> makeMask() {
        auto a = textMask(kW, kH, "MARKED 27", 8, 8, 4);
        auto b = textMask(kW, kH, "BOX ON", 8, 50, 5);
        for (size_t i = 0; i < a.size(); ++i) a[i] |= b[i];
        return a;
    }
    std::vector<unsigned char> mask;
    Image image;
};

TEST(DrawnText, LocalBinarisersFollowTheGlyphsWhereOneThresholdCannot) {
    ScopedArena arena;
    DrawnText t;
    CdImage src = t.image.view();
    const double kTolerance = 0.97;  // share of pixels away from glyph edges that must agree
    Image out(DrawnText::kW, DrawnText::kH);
    CdImage dst = out.view();
    for (int window : {8, 10}) {
        ASSERT_EQ(BinarizeNiblack(0, &src, &dst, 200, window), 1);
        EXPECT_GE(agreement(dst, t.mask), kTolerance) << "window " << window;
    }
    ASSERT_EQ(RectLineCDBW(0, &src, nullptr, nullptr, &dst, 10, 120, 20, 8), 1);
    EXPECT_GE(agreement(dst, t.mask), kTolerance);
    // The kept map lives in globals that outlast this test, so it is released while the arena it
    // came from still exists.
    RectLineCDBW(0, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0);
    int thr = GetBasicThr(src.pixels, src.bytesPerLine, 0, 0, src.width, src.height, 0);
    for (int y = 0; y < src.height; ++y)
        for (int x = 0; x < src.width; ++x) out.at(x, y) = px(src, x, y) < thr ? 0 : 255;
    // Guards the test itself: if one global cut also followed the glyphs, the light would be too
    // even for the checks above to prove anything.
    EXPECT_LT(agreement(dst, t.mask), 0.9);
}

// RectLineCDBW keeps its map in globals between calls, so each test begins and ends with a
// release. TearDown releases before ending the arena, because the map's block belongs to it.
// Calling Start_MemMana and End_MemMana directly lets a test swap the arena midway.
class KeptMap : public ::testing::Test {
  protected:
    void SetUp() override {
        Start_MemMana(4 << 20);
        RectLineCDBW(0, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0);
    }
    void TearDown() override {
        RectLineCDBW(0, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0);
        End_MemMana();
    }
};

TEST_F(KeptMap, NullSourceReleasesTheMap) {
    EXPECT_EQ(RectLineCDBW(0, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0), 0) << "nothing kept";
    DrawnText t;
    CdImage src = t.image.view();
    Image out(DrawnText::kW, DrawnText::kH);
    CdImage dst = out.view();
    ASSERT_EQ(RectLineCDBW(0, &src, nullptr, nullptr, &dst, 10, 120, 20, 8), 1);
    // Saved because the release clears rdCD.pixels. The final Mpree on this address must return 0,
    // showing that the block is no longer allocated.
    unsigned char *map = rdCD.pixels;
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(FrdCD.pixels, src.pixels);
    EXPECT_EQ(rdCD.width, (DrawnText::kW + 1) / 2);
    const long used = useMsize;
    EXPECT_EQ(RectLineCDBW(0, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0), 0);
    EXPECT_EQ(rdCD.pixels, nullptr);
    EXPECT_LT(useMsize, used) << "the map's block went back to the arena";
    EXPECT_EQ(Mpree(map), 0);
}

TEST_F(KeptMap, CacheHitBinarisesOnlyTheRectangle) {
    DrawnText t;
    CdImage src = t.image.view();
    Image out(DrawnText::kW, DrawnText::kH);
    CdImage dst = out.view();
    ASSERT_EQ(RectLineCDBW(1, &src, nullptr, nullptr, &dst, 10, 120, 20, 8), 1);
    for (int x = 0; x < DrawnText::kW; ++x) {
        EXPECT_EQ(out.at(x, 0), 255);
        EXPECT_EQ(out.at(x, DrawnText::kH - 1), 255);
    }
    // 99 is neither ink nor white, so any byte the second call writes is recognisable. The size is
    // unchanged, so dst still describes the same buffer.
    out.data.assign(out.data.size(), 99);
    CdRect r{40, 45, 200, 95};
    ASSERT_EQ(RectLineCDBW(1, &src, nullptr, &r, &dst, 10, 120, 20, 8), 1);
    for (int y = 0; y < DrawnText::kH; ++y)
        for (int x = 0; x < DrawnText::kW; ++x) {
            // CdRect includes its right and bottom edges: 40 to 200 is 161 columns and 45 to 95 is
            // 51 rows.
            bool inside = x >= r.left && x <= r.right && y >= r.top && y <= r.bottom;
            if (inside) {
                ASSERT_TRUE(out.at(x, y) == 0 || out.at(x, y) == 255);
            } else {
                ASSERT_EQ(out.at(x, y), 99) << x << "," << y;
            }
        }
    // A rectangle reaching outside the picture is refused here, not clamped as
    // LH_RectHistoEqualizer does.
    CdRect outside{-1, 0, 10, 10};
    EXPECT_EQ(RectLineCDBW(1, &src, nullptr, &outside, &dst, 10, 120, 20, 8), 0);
    CdRect oneRow{10, 20, 100, 20};
    EXPECT_EQ(RectLineCDBW(1, &src, nullptr, &oneRow, &dst, 10, 120, 20, 8), 0) << "a one-row area";
}

TEST_F(KeptMap, TwoLevelSourcesAreCopied) {
    Image src(30, 20, 255), out(30, 20, 7);
    src.rect(3, 3, 10, 10, 0);
    CdImage s = src.view(), d = out.view();
    EXPECT_EQ(RectLineCDBW(2, &s, nullptr, nullptr, &d, 10, 120, 20, 8), 1);
    EXPECT_TRUE(std::equal(src.data.begin(), src.data.begin() + src.bpl * 20, out.data.begin()))
        << "copied whole, whatever the level";
    // The copy needs no threshold map, so none is kept.
    EXPECT_EQ(rdCD.pixels, nullptr);
    Image empty(0, 0);
    CdImage e = empty.view();
    EXPECT_EQ(RectLineCDBW(0, &e, nullptr, nullptr, &e, 10, 120, 20, 8), 0);
}

TEST_F(KeptMap, MapOfAnEndedArenaIsForgotten) {
    DrawnText t;
    CdImage src = t.image.view();
    Image out(DrawnText::kW, DrawnText::kH);
    CdImage dst = out.view();
    ASSERT_EQ(RectLineCDBW(0, &src, nullptr, nullptr, &dst, 10, 120, 20, 8), 1);
    ASSERT_NE(rdCD.pixels, nullptr);
    // Ends the arena while rdCD still points into it. The release that follows must only forget
    // the pointer: handing it to the new arena would free a block that arena never gave out, which
    // the unchanged useMsize rules out.
    End_MemMana();
    ASSERT_EQ(Start_MemMana(4 << 20), 1);
    const long used = useMsize;
    EXPECT_EQ(RectLineCDBW(0, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0), 0);
    EXPECT_EQ(rdCD.pixels, nullptr);
    EXPECT_EQ(useMsize, used);
    // A non-zero level after the arena changed makes a fresh map instead of reading the old one.
    ASSERT_EQ(RectLineCDBW(0, &src, nullptr, nullptr, &dst, 10, 120, 20, 8), 1);
    End_MemMana();
    ASSERT_EQ(Start_MemMana(4 << 20), 1);
    EXPECT_EQ(RectLineCDBW(1, &src, nullptr, nullptr, &dst, 10, 120, 20, 8), 1);
    EXPECT_NE(rdCD.pixels, nullptr);
}

}  // namespace
