// Rotation: the quarter-turn geometry and mapping inside the image's own buffer, the no-change
// window, the fill frame, interpolation of every byte of a pixel, two-level buffers staying
// two-level, where a dot lands for any angle, a drawn card turned and turned back, and angles and
// sizes that must change nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "ocr/cardvision/analysis/rotation.h"
#include "tests/ocr/cardvision/support/cv_pictures.h"

namespace {

using tavi::test::cv::Image;
using tavi::test::cv::ScopedArena;

// The whole buffer is filled, row padding included, so tests that compare data byte for byte also
// notice a change in the padding. The generator is seeded, so one seed and size give the same
// picture on every run.
Image randomImage(int w, int h, int bits, unsigned seed) {
    Image im(w, h, 0, bits);
    std::mt19937 rng(seed);
    for (auto &b : im.data) b = static_cast<unsigned char>(rng());
    return im;
}

TEST(Rotation, QuarterTurnKeepsTheBufferAndDropsColumnsThatDoNotFit) {
    ScopedArena arena;
    Image im = randomImage(100, 50, 8, 1);
    // The expected numbers below rest on rows of exactly 100 bytes, that is, a buffer of 5000
    // bytes.
    ASSERT_EQ(im.bpl, 100);
    // The turn overwrites its source, so the expected pixels must come from a copy taken first.
    const Image before = im;
    CdImage v = im.view();
    ASSERT_EQ(DegreeAngleCW_RotationCD8(255, 90.0f, &v), 1);
    EXPECT_EQ(v.width, 50);
    // The new rows are 50 pixels padded to 52 bytes, and 5000 / 52 = 96 whole rows. Only 96 of the
    // 100 old columns fit, so columns 96 to 99 are lost.
    EXPECT_EQ(v.height, 96);
    EXPECT_EQ(v.bytesPerLine, 52);
    EXPECT_EQ(v.pixels, im.data.data());
    // The old right edge (column 95, the last kept) is the new top row.
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 50; ++x)
            ASSERT_EQ(v.pixels[y * 52 + x], before.at(95 - y, x)) << x << "," << y;
}

TEST(Rotation, HalfAndThreeQuarterTurnsMapEveryPixel) {
    ScopedArena arena;
    Image a = randomImage(40, 24, 8, 2);
    const Image before = a;
    CdImage v = a.view();
    ASSERT_EQ(DegreeAngleCW_RotationCD8(255, 180.0f, &v), 1);
    EXPECT_EQ(v.width, 40);
    EXPECT_EQ(v.height, 24);
    EXPECT_EQ(v.bytesPerLine, 40);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 40; ++x) ASSERT_EQ(v.pixels[y * 40 + x], before.at(39 - x, 23 - y));

    Image b = before;
    CdImage w = b.view();
    ASSERT_EQ(DegreeAngleCW_RotationCD8(255, 270.0f, &w), 1);
    // Nothing is dropped here: 24 is already a multiple of 4, so 40 rows of 24 bytes take exactly
    // the 960 bytes of the 40 x 24 source.
    ASSERT_EQ(w.width, 24);
    ASSERT_EQ(w.height, 40);
    // The old left column becomes the top row, read from the bottom up: the new (0, 0) is the old
    // (0, 23).
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 24; ++x) ASSERT_EQ(w.pixels[y * 24 + x], before.at(y, 23 - x));
}

TEST(Rotation, ColourQuarterTurnsMoveEveryPixelWhole) {
    ScopedArena arena;
    struct Case {
        int bits, w, h;
    };
    // Rows without padding (36 x 3 bytes), padded rows, several tiles, one row and one column; each
    // in a buffer of exactly its bytes, so a read or write past it is reported.
    const Case cases[] = {{24, 36, 45}, {24, 37, 20}, {24, 70, 33}, {32, 41, 65},
                          {24, 1, 5},   {24, 5, 1},   {32, 33, 2}};
    for (const Case &c : cases) {
        for (float angle : {90.0f, 270.0f}) {
            SCOPED_TRACE(testing::Message()
                         << c.bits << " bits " << c.w << " x " << c.h << " at " << angle);
            const int p = c.bits / 8, bpl = (c.w * p + 3) / 4 * 4;
            const long s = static_cast<long>(bpl) * c.h;
            std::vector<unsigned char> px(static_cast<size_t>(s));
            std::mt19937 rng(c.w * 31 + c.h);
            for (auto &b : px) b = static_cast<unsigned char>(rng());
            const std::vector<unsigned char> before = px;
            CdImage v{px.data(), bpl, c.bits, c.w, c.h, 0};
            ASSERT_EQ(DegreeAngleCW_RotationCD24(0, angle, &v), 1);
            // The old stride is at least c.w * p, so the quotient is never below c.h and the new
            // width is always the full old height. Only the number of rows can be cut.
            const int nw = static_cast<int>(std::min<long>(c.h, s / (c.w * p)));
            const int nbpl = (nw * p + 3) / 4 * 4;
            // For 36 x 45 at 24 bits the buffer has 108 * 45 = 4860 bytes and a new row takes 136,
            // so 35 of the 36 columns fit. For 37 x 20 it has 2240 bytes and a row takes 60, so
            // all 37 fit.
            const int nh = static_cast<int>(std::min<long>(c.w, s / nbpl));
            ASSERT_EQ(v.width, nw);
            ASSERT_EQ(v.height, nh);
            ASSERT_EQ(v.bytesPerLine, nbpl);
            for (int y = 0; y < nh; ++y)
                for (int x = 0; x < nbpl; ++x) {
                    // Both directions keep old columns 0 to nh - 1, so a column that does not fit
                    // is lost at the right edge whichever way the picture turns.
                    const int ox = angle == 90.0f ? nh - 1 - y : y;
                    const int oy = angle == 90.0f ? x / p : nw - 1 - x / p;
                    // x counts bytes, not pixels: x / p picks the pixel and x % p the byte within
                    // it, so swapped channels fail too. Bytes past the last pixel of a row must be
                    // 0.
                    const unsigned char want =
                        x < nw * p ? before[static_cast<size_t>(oy) * bpl + ox * p + x % p] : 0;
                    ASSERT_EQ(px[static_cast<size_t>(y) * nbpl + x], want) << x << "," << y;
                }
            // The bytes left after the last new row must be cleared, not keep old pixels: 4860 -
            // 35 * 136 = 100 of them in the 36 x 45 case.
            for (long i = static_cast<long>(nh) * nbpl; i < s; ++i) ASSERT_EQ(px[i], 0) << i;
        }
    }
}

TEST(Rotation, MinusNinetyIsTwoSeventyByteForByte) {
    ScopedArena arena;
    for (int bits : {8, 24, 32}) {
        SCOPED_TRACE(bits);
        Image a = randomImage(37, 21, bits, 3), b = a;
        CdImage va = a.view(), vb = b.view();
        auto turn = bits == 8 ? DegreeAngleCW_RotationCD8 : DegreeAngleCW_RotationCD24;
        ASSERT_EQ(turn(0, -90.0f, &va), 1);
        ASSERT_EQ(turn(0, 270.0f, &vb), 1);
        // Comparing the whole buffers covers padding and any leftover tail as well as the pixels.
        EXPECT_EQ(a.data, b.data);
        EXPECT_EQ(va.width, vb.width);
        EXPECT_EQ(va.height, vb.height);
        EXPECT_EQ(va.bytesPerLine, vb.bytesPerLine);
    }
}

TEST(Rotation, NoChangeWindowIsNotSymmetric) {
    ScopedArena arena;
    Image a = randomImage(64, 64, 8, 4);
    const Image before = a;
    CdImage v = a.view();
    // The same size of angle is tried with both signs: 0.015 returns 0 and leaves the buffer
    // alone, while -0.015 returns 1 and really resamples. The exact ends of the window are not
    // pinned here.
    EXPECT_EQ(DegreeAngleCW_RotationCD8(255, 0.015f, &v), 0);
    EXPECT_EQ(a.data, before.data);
    EXPECT_EQ(DegreeAngleCW_RotationCD8(255, -0.015f, &v), 1);
    EXPECT_NE(a.data, before.data);
}

TEST(Rotation, FortyFiveDegreesLeavesCornersAndFrameAtTheFill) {
    ScopedArena arena;
    // The content is all 0 and the fill is 200, so a pixel at 200 can only have come from the
    // fill.
    Image a(100, 100, 0);
    CdImage v = a.view();
    ASSERT_EQ(DegreeAngleCW_RotationCD8(200, 45.0f, &v), 1);
    for (int k = 0; k < 100; ++k) {
        EXPECT_EQ(a.at(k, 0), 200);
        EXPECT_EQ(a.at(k, 99), 200);
        EXPECT_EQ(a.at(0, k), 200);
        EXPECT_EQ(a.at(99, k), 200);
    }
    // These points lie about 66 pixels from the centre along a diagonal. Turned by 45 degrees they
    // fall on an axis, beyond the 50 pixels the source reaches there.
    for (auto [x, y] : {std::pair{3, 3}, {96, 3}, {3, 96}, {96, 96}}) EXPECT_EQ(a.at(x, y), 200);
    EXPECT_EQ(a.at(50, 50), 0);
}

TEST(Rotation, EveryByteOfAColourPixelIsInterpolated) {
    ScopedArena arena;
    // All four bytes of each pixel equal: after any turn they must still be equal.
    Image a(80, 60, 0, 32);
    std::mt19937 rng(5);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 80; ++x) {
            auto v = static_cast<unsigned char>(rng());
            for (int k = 0; k < 4; ++k) a.data[static_cast<size_t>(y) * a.bpl + x * 4 + k] = v;
        }
    CdImage v = a.view();
    ASSERT_EQ(DegreeAngleCW_RotationCD24(7, 10.0f, &v), 1);
    int blended = 0;
    for (int y = 1; y < 59; ++y)
        for (int x = 1; x < 79; ++x) {
            const unsigned char *p = &a.data[static_cast<size_t>(y) * a.bpl + x * 4];
            // 7 is the fill value. A blended pixel that happens to be 7 is skipped too, which only
            // lowers the count.
            if (p[0] == 7) continue;
            ASSERT_EQ(p[3], p[0]) << x << "," << y;
            ++blended;
        }
    // Without this count the test would pass if every pixel had been filled and skipped. The loop
    // visits 78 * 58 = 4524 pixels.
    EXPECT_GT(blended, 2000);
}

TEST(Rotation, TwoLevelBufferStaysTwoLevelInMode8) {
    ScopedArena arena;
    std::vector<unsigned char> buf(120 * 80, 255);
    // Squares of 6 pixels give many edges that a 7.3 degree turn cuts at a slant, where plain
    // interpolation would leave greys.
    for (int y = 20; y < 60; ++y)
        for (int x = 30; x < 90; ++x) buf[y * 120 + x] = (x / 6 + y / 6) % 2 ? 0 : 255;
    ASSERT_EQ(DegreeAngleCW_RotationImage(8, 255, 7.3f, buf.data(), 120, 80), 1);
    int black = 0;
    for (unsigned char b : buf) {
        ASSERT_TRUE(b == 0 || b == 255);
        black += b == 0;
    }
    // An all-white result would also be two-level, so enough ink must survive; the source has 40
    // rows of 30 black pixels, 1200 in all.
    EXPECT_GT(black, 500);
}

TEST(Rotation, DotLandsWhereTheMappingPutsIt) {
    ScopedArena arena;
    const int w = 161, h = 121, px = 110, py = 40;
    // Steps of 2.5 are exact in float, so the sweep meets 0 itself, the angle the no-change branch
    // below skips.
    for (float deg = -45.0f; deg <= 45.0f; deg += 2.5f) {
        SCOPED_TRACE(deg);
        Image a(w, h);
        a.rect(px - 1, py - 1, px + 1, py + 1, 0);
        CdImage v = a.view();
        if (DegreeAngleCW_RotationCD8(255, deg, &v) == 0) continue;  // the no-change window
        double sx = 0, sy = 0, n = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Ink weights make the centre of the blurred dot accurate to less than a pixel,
                // and the white fill adds nothing to the sums.
                double ink = 255 - a.at(x, y);
                sx += ink * x, sy += ink * y, n += ink;
            }
        ASSERT_GT(n, 0);
        // A positive angle turns the picture clockwise on screen (y downwards).
        const double r = deg / 57.29577951, c = std::cos(r), s = std::sin(r);
        // The integer division is exact for these odd sizes: the centre is pixel (80, 60), and the
        // dot sits 30 right of it and 20 above. At 45 degrees it is expected near (115.4, 67.1).
        // It stays about 36 pixels from the centre, so no angle pushes it off the image.
        const double cx = w / 2, cy = h / 2;
        const double ex = cx + c * (px - cx) - s * (py - cy),
                     ey = cy + s * (px - cx) + c * (py - cy);
        EXPECT_NEAR(sx / n, ex, 1.0);
        EXPECT_NEAR(sy / n, ey, 1.0);
    }
}

TEST(Rotation, CardTurnedAndTurnedBackMatchesAwayFromTheFrame) {
    ScopedArena arena(32 << 20);
    const auto card = tavi::test::cv::drawCard(640, 400);
    Image a = card.toImage();
    CdImage v = a.view();
    ASSERT_EQ(DegreeAngleCW_RotationCD8(255, 7.0f, &v), 1);
    ASSERT_EQ(DegreeAngleCW_RotationCD8(255, -7.0f, &v), 1);
    // Two bilinear passes soften the strokes: the mean difference in the middle stays small.
    long diff = 0, n = 0, far = 0;
    // The margins keep the fill out of the comparison: a corner of this window, 220 and 120 pixels
    // from the centre, moves to at most about 233 and 146, well within the card's 320 and 200.
    for (int y = 80; y < 320; ++y)
        for (int x = 100; x < 540; ++x) {
            int d = std::abs(a.at(x, y) - card.at(x, y));
            // The mean alone could hide a few ruined pixels, so those off by more than 100 are
            // counted separately and held under 1 percent.
            diff += d, ++n, far += d > 100;
        }
    EXPECT_LT(static_cast<double>(diff) / n, 6.0);
    EXPECT_LT(static_cast<double>(far) / n, 0.01);
}

TEST(Rotation, RefusedInputChangesNothing) {
    ScopedArena arena;
    const float nan = std::numeric_limits<float>::quiet_NaN(),
                inf = std::numeric_limits<float>::infinity();
    for (float angle : {nan, inf, -inf, 10001.0f, -20000.0f, 1e30f}) {
        SCOPED_TRACE(angle);
        Image a = randomImage(30, 20, 8, 6), c = randomImage(30, 20, 24, 6);
        const Image before = a, cBefore = c;
        CdImage v = a.view(), vc = c.view();
        EXPECT_EQ(DegreeAngleCW_RotationCD8(255, angle, &v), 0);
        EXPECT_EQ(DegreeAngleCW_KeepRotationCD8(255, angle, &v), 0);
        EXPECT_EQ(DegreeAngleCW_RotationCD24(255, angle, &vc), 0);
        // The raw call takes no stride, so it is given the padded row length, 32, as the width.
        EXPECT_EQ(DegreeAngleCW_RotationImage(8, 255, angle, a.data.data(), 32, 20), 0);
        EXPECT_EQ(a.data, before.data);
        EXPECT_EQ(c.data, cBefore.data);
    }
    // Wrong depths, no pixels, rows shorter than the width.
    Image a = randomImage(30, 20, 8, 7);
    CdImage v = a.view();
    // An 8-bit image is refused by the colour routine even at an ordinary angle.
    EXPECT_EQ(DegreeAngleCW_RotationCD24(255, 10.0f, &v), 0);
    CdImage none{nullptr, 32, 8, 30, 20, 0}, shortRows{a.data.data(), 10, 8, 30, 20, 0};
    EXPECT_EQ(DegreeAngleCW_RotationCD8(255, 10.0f, &none), 0);
    EXPECT_EQ(DegreeAngleCW_RotationCD8(255, 10.0f, &shortRows), 0);
    EXPECT_EQ(DegreeAngleCW_RotationCD8(255, 10.0f, nullptr), 0);
    // Tiny images turn without touching anything outside them.
    for (int w = 1; w <= 3; ++w)
        for (int h = 1; h <= 3; ++h) {
            Image t = randomImage(w, h, 8, 8);
            CdImage tv = t.view();
            DegreeAngleCW_RotationCD8(255, 33.0f, &tv);
            // A fresh view restores the original geometry for the second turn, whatever the first
            // call left in its record.
            CdImage tq = t.view();
            DegreeAngleCW_RotationCD8(255, 90.0f, &tq);
            DegAng90(90, t.data.data(), w, h);
        }
}

TEST(Rotation, RawVariants) {
    ScopedArena arena;
    // DegAng90 transposes without padding: the new width is the old height.
    std::vector<unsigned char> buf(6 * 4);
    for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<unsigned char>(i);
    const auto before = buf;
    // Each byte holds its own index, so the mapping can be read off: the first new row is 18, 12,
    // 6, 0, the old left column from the bottom up.
    DegAng90(270, buf.data(), 6, 4);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(buf[y * 4 + x], before[(3 - x) * 6 + y]);
    DegAng90(45, buf.data(), 4, 6);
    // Three planes turned alike.
    std::vector<unsigned char> planes(3 * 50 * 40, 255);
    // The planes lie one after another, 50 * 40 = 2000 bytes each, with the dot at (25, 20) in
    // each of them.
    for (int k = 0; k < 3; ++k) planes[k * 2000 + 20 * 50 + 25] = 0;
    EXPECT_EQ(Rotate_RGBrawImage(20.0f, planes.data(), 50, 40), 1);
    EXPECT_TRUE(std::equal(planes.begin(), planes.begin() + 2000, planes.begin() + 2000));
    EXPECT_TRUE(std::equal(planes.begin(), planes.begin() + 2000, planes.begin() + 4000));
    // Keep variants sample quarter turns: the geometry never changes.
    Image a = randomImage(40, 30, 8, 9);
    CdImage v = a.view();
    // At this angle the plain variant would swap width and height; here the call still reports a
    // turn, but the record keeps 40 x 30.
    EXPECT_EQ(DegreeAngleCW_KeepRotationCD8(255, 90.0f, &v), 1);
    EXPECT_EQ(v.width, 40);
    EXPECT_EQ(v.height, 30);
}

}  // namespace
