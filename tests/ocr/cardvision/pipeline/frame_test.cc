// Camera-frame conversion and overlays: BT.601 bars through NV21 (V first), every (Y, U, V) and
// widths around the converter's blocks against the fixed-point formula, the luma floor, a
// one-pixel-wide frame, agreement with libyuv on random frames (a slip in pairing luma with chroma
// would show far beyond the two converters' rounding), a drawn card's frame, and overlays whose
// boxes reach the image's edges.
#include <gtest/gtest.h>
#include <libyuv.h>

#include <algorithm>
#include <random>

#include "ocr/cardvision/analysis/pipeline_hooks.h"
#include "ocr/cardvision/pipeline/frame_convert.h"
#include "tests/ocr/cardvision/support/cv_pictures.h"

namespace {

using tavi::test::cv::Image;

// A frame of one colour: Y everywhere, and (V, U) in every chroma pair.
std::vector<unsigned char> flatFrame(int w, int h, int y, int u, int v) {
    std::vector<unsigned char> f(
        static_cast<size_t>(w) * h + static_cast<size_t>(w) * ((h + 1) / 2) + 1, 128);
    std::fill(f.begin(), f.begin() + w * h, static_cast<unsigned char>(y));
    for (size_t i = static_cast<size_t>(w) * h; i + 1 < f.size(); i += 2) {
        f[i] = static_cast<unsigned char>(v);
        f[i + 1] = static_cast<unsigned char>(u);
    }
    return f;
}

TEST(Frame, Bt601Bars) {
    struct Case {
        int y, u, v;
        uint32_t argb;
    };
    const Case cases[] = {
        {235, 128, 128, 0xFFFEFEFE}, {16, 128, 128, 0xFF000000}, {0, 128, 128, 0xFF000000},
        {10, 128, 128, 0xFF000000},  {81, 90, 240, 0xFFFE0000},  {145, 54, 34, 0xFF00FF00},
        {41, 240, 110, 0xFF0000FF},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.y << "," << c.u << "," << c.v);
        // Odd widths read their last pair across the row's end, so they get neutral chroma only.
        const bool neutral = c.u == 128 && c.v == 128;
        for (auto [w, h] : {std::pair{4, 4}, std::pair{1, 3}, std::pair{5, 1}}) {
            if (w % 2 && !neutral) continue;
            auto f = flatFrame(w, h, c.y, c.u, c.v);
            std::vector<uint32_t> out(static_cast<size_t>(w) * h, 0);
            Yuv420Data32(reinterpret_cast<int *>(out.data()), f.data(), w, h);
            for (uint32_t p : out) ASSERT_EQ(p, c.argb) << std::hex << p;
        }
    }
}

// The converter's arithmetic, pixel by pixel: BT.601 in 10-bit fixed point, luma floored at 16,
// each channel clamped to 18 bits before the shift.
uint32_t bt601Pixel(int y, int u, int v) {
    const int l = std::max(y - 16, 0) * 1192;
    auto channel = [](int sum) { return static_cast<uint32_t>(std::clamp(sum, 0, 0x3FFFF) >> 10); };
    return 0xFF000000u | channel(l + 1634 * (v - 128)) << 16 |
           channel(l - 833 * (v - 128) - 400 * (u - 128)) << 8 | channel(l + 2066 * (u - 128));
}

TEST(Frame, EveryLumaAndChromaGivesTheFormulasPixel) {
    // Every (Y, U, V): chroma row r holds V = r and pair k holds U = k, and the luma of the frame's
    // pixels runs through all 256 values, two per pair, in 128 frames of 512 x 512.
    const int w = 512, h = 512;
    std::vector<unsigned char> f(static_cast<size_t>(w) * h * 3 / 2);
    for (int r = 0; r < h / 2; ++r)
        for (int k = 0; k < w / 2; ++k) {
            f[w * h + r * w + 2 * k] = static_cast<unsigned char>(r);
            f[w * h + r * w + 2 * k + 1] = static_cast<unsigned char>(k);
        }
    std::vector<uint32_t> out(static_cast<size_t>(w) * h);
    for (int base = 0; base < 256; base += 2) {
        for (int i = 0; i < w * h; ++i) f[i] = static_cast<unsigned char>(base + (i & 1));
        Yuv420Data32(reinterpret_cast<int *>(out.data()), f.data(), w, h);
        for (int i = 0; i < w * h; ++i) {
            const int x = i % w, y = i / w;
            ASSERT_EQ(out[i], bt601Pixel(f[i], x / 2, y / 2))
                << f[i] << "," << x / 2 << "," << y / 2;
        }
    }
    // Widths around the converter's blocks of sixteen, odd ones included, and odd heights.
    std::mt19937 rng(5);
    for (int fw : {15, 16, 17, 31, 33, 47, 64, 71}) {
        for (int fh : {1, 2, 3}) {
            SCOPED_TRACE(testing::Message() << fw << " x " << fh);
            std::vector<unsigned char> g(static_cast<size_t>(fw) * fh + fw * ((fh + 1) / 2) + 1);
            for (auto &b : g) b = static_cast<unsigned char>(rng());
            std::vector<uint32_t> o(static_cast<size_t>(fw) * fh);
            Yuv420Data32(reinterpret_cast<int *>(o.data()), g.data(), fw, fh);
            for (int y = 0; y < fh; ++y)
                for (int x = 0; x < fw; ++x) {
                    const unsigned char *c = g.data() + fw * fh + fw * (y / 2) + (x & ~1);
                    if (fw % 2 && x == fw - 1) c = g.data() + fw * fh + fw * (y / 2) + x;
                    ASSERT_EQ(o[y * fw + x], bt601Pixel(g[y * fw + x], c[1], c[0]))
                        << x << "," << y;
                }
        }
    }
}

TEST(Frame, AgreesWithLibyuvOnRandomFrames) {
    const int w = 1280, h = 720;
    std::mt19937 rng(11);
    for (int round = 0; round < 3; ++round) {
        // Luma from 16 up: below it this converter counts 16 and the peer does not.
        std::vector<unsigned char> f(static_cast<size_t>(w) * h * 3 / 2);
        for (size_t i = 0; i < f.size(); ++i)
            f[i] = static_cast<unsigned char>(i < static_cast<size_t>(w) * h ? 16 + rng() % 240
                                                                             : rng());
        std::vector<uint32_t> ours(static_cast<size_t>(w) * h), peer(static_cast<size_t>(w) * h);
        Yuv420Data32(reinterpret_cast<int *>(ours.data()), f.data(), w, h);
        libyuv::NV21ToARGB(f.data(), w, f.data() + w * h, w,
                           reinterpret_cast<uint8_t *>(peer.data()), w * 4, w, h);
        // Both are integer BT.601 with different fixed-point rounding: at most 3 levels apart.
        int worst = 0;
        for (size_t i = 0; i < ours.size(); ++i)
            for (int s = 0; s < 32; s += 8)
                worst = std::max(worst, std::abs(static_cast<int>((ours[i] >> s) & 255) -
                                                 static_cast<int>((peer[i] >> s) & 255)));
        EXPECT_LE(worst, 3);
    }
}

TEST(Frame, DrawnCardThroughNv21) {
    const auto card = tavi::test::cv::drawCard(320, 200);
    const Image colour = card.toColour(32);
    const auto f = tavi::test::cv::toNv21(colour);
    std::vector<uint32_t> out(320 * 200);
    Yuv420Data32(reinterpret_cast<int *>(out.data()), f.data(), 320, 200);
    // Paper comes back light and ink dark.
    long agree = 0, n = 0;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) {
            int g = static_cast<int>(((out[y * 320 + x] >> 8) & 255));
            if (card.maskAt(x, y) == 1) agree += g < 128, ++n;
            if (card.at(x, y) > 200) agree += g > 180, ++n;
        }
    EXPECT_GT(static_cast<double>(agree) / n, 0.97);
    // The gray of a rectangle of the frame.
    Image gray(100, 50, 0);
    CdImage gv = gray.view();
    CdRect r{10, 20, 109, 69};
    Yuv420DataCD8_rect(&gv, &r, f.data(), 320, 200);
    EXPECT_NEAR(gray.at(0, 0), card.at(10, 20), 12);
}

TEST(Frame, OverlaysStayInsideExactSizeImages) {
    // Exact-size buffers: anything written past the last row is an overrun the sanitizer reports.
    std::vector<unsigned char> px(20 * 10 * 4, 0);
    CdImage im{px.data(), 80, 32, 20, 10, 0};
    CdRect lastRow{2, 3, 17, 9};
    cd32BoxDimAlpha(&im, &lastRow, 77);
    EXPECT_EQ(px[(9 * 20 + 5) * 4 + 3], 77);
    EXPECT_EQ(px[(3 * 20 + 5) * 4 + 3], 77);
    EXPECT_EQ(px[(5 * 20 + 5) * 4 + 3], 0);
    CdRect outside{-50, -50, 500, 500};
    cd32BoxDisplay(&im, &outside, 0xFF112233u);
    cd32BoxDimAlpha(&im, &outside, 1);
    cdDimBoxCD32(&im, &outside, 2);
    CdRect box{4, 2, 12, 6};
    cd32BoxDisplay(&im, &box, 0x80112233u);
    EXPECT_EQ(px[(2 * 20 + 8) * 4 + 0], 0x33);
    EXPECT_EQ(px[(2 * 20 + 8) * 4 + 3], 0x80);
    EXPECT_EQ(px[(4 * 20 + 8) * 4 + 0], 0) << "inside the frame";
}

TEST(Frame, MarksBelowAndFromStatusThree) {
    std::vector<unsigned char> px(8 * 4 * 4, 100);
    CdImage im{px.data(), 32, 32, 8, 4, 0};
    Image marks(8, 4, 0);
    marks.at(1, 1) = 1, marks.at(2, 1) = 2, marks.at(3, 1) = 3, marks.at(4, 1) = 4;
    CdImage mv = marks.view();
    CdRect r{0, 0, 7, 3};
    const int origin[2] = {0, 0};
    const int saved = mProcessStatus;
    mProcessStatus = 2;
    copyCD8CD32(&mv, &r, &im, origin);
    for (int x = 1; x <= 3; ++x) {
        const unsigned char *p = &px[(1 * 8 + x) * 4];
        EXPECT_EQ(std::vector<int>(p, p + 4), (std::vector<int>{0, 0, 255, 128}));
    }
    EXPECT_EQ(px[(1 * 8 + 4) * 4], 100) << "mark 4 paints nothing";
    std::fill(px.begin(), px.end(), 100);
    mProcessStatus = 3;
    copyCD8CD32(&mv, &r, &im, origin);
    EXPECT_EQ(px[(1 * 8 + 1) * 4], 50);
    EXPECT_EQ(px[(1 * 8 + 2) * 4], 100 + 155 / 2);
    EXPECT_EQ(px[(1 * 8 + 3) * 4 + 0], 255);
    EXPECT_EQ(px[(1 * 8 + 3) * 4 + 1], 240);
    EXPECT_EQ(px[(1 * 8 + 3) * 4 + 2], 0);
    EXPECT_EQ(px[(1 * 8 + 3) * 4 + 3], 255);
    // An origin that puts the marks beyond the image touches nothing.
    const auto before = px;
    const int far[2] = {100, -100};
    copyCD8CD32(&mv, &r, &im, far);
    EXPECT_EQ(px, before);
    copyCD8CD32(nullptr, &r, &im, origin);
    mProcessStatus = saved;
}

TEST(Frame, CopiesGlyphsAndIcons) {
    std::vector<unsigned char> px(16 * 12 * 4, 10);
    CdImage im{px.data(), 64, 32, 16, 12, 0};
    Image colour(4, 3, 0, 24);
    colour.data[0] = 0, colour.data[1] = 0, colour.data[2] = 0;  // black: not copied
    colour.data[3] = 9, colour.data[4] = 8, colour.data[5] = 7;
    CdImage cv = colour.view();
    CdRect r{0, 0, 3, 2};
    const int origin[2] = {14, 11};
    copyCD24CD32(&cv, &r, &im, origin);
    EXPECT_EQ(px[(11 * 16 + 14) * 4 + 3], 0);
    EXPECT_EQ(px[(11 * 16 + 15) * 4 + 0], 9);
    EXPECT_EQ(px[(11 * 16 + 15) * 4 + 3], 255);
    copyCD24CD32_all(&cv, &r, &im, origin);
    EXPECT_EQ(px[(11 * 16 + 14) * 4 + 3], 255);
    Image glyph(6, 6, 0);
    CdImage gv = glyph.view();
    cd32FontDisplay(&im, 13, 9, &gv, 0xFF010203u, 0);
    cd32FontDisplay(&im, -20, -20, &gv, 0xFF010203u, 100);
    cd32IconDisplay(&im, 12, 8, &gv, 0, 0);
    std::fill(glyph.data.begin(), glyph.data.end(), 200);
    cd32IconDisplay(&im, 0, 0, &gv, 99, 100);
    EXPECT_EQ(px[0], 80);
    EXPECT_EQ(px[3], 99);
    CdRect whole{0, 0, 15, 11};
    cd32_AlphaProcessing(&im);
    EXPECT_EQ(px[0], 80) << "alpha 99 leaves the pixel";
    std::vector<unsigned char> small(4 * 2 * 4, 0);
    CdImage sm{small.data(), 16, 32, 4, 2, 0};
    copyRectCDsCDi(&im, &whole, &sm);
    EXPECT_EQ(small[0], 80);
}

}  // namespace
