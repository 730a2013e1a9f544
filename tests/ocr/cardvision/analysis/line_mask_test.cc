// Ruling-line masks and block binarisers: long runs kept and short ones dropped in both
// directions, gaps bridged, the strip Otsu binariser's refusal of a rectangle off the image,
// the speck remover and the cell binarisers on drawn text.
#include <gtest/gtest.h>

#include <vector>

#include "ocr/cardvision/analysis/line_mask.h"
#include "tests/ocr/cardvision/support/cv_test_util.h"

namespace {

using tavi::test::cv::agreement;
using tavi::test::cv::Image;
using tavi::test::cv::litText;
using tavi::test::cv::Plane;
using tavi::test::cv::ScopedArena;
using tavi::test::cv::textMask;

TEST(LineMask, ExtractorsKeepLongRunsOnly) {
    ScopedArena arena;
    struct Case {
        const char *name;
        int (*run)(unsigned char *, int, int);
        bool vertical;
    } cases[] = {
        {"xx",
         [](unsigned char *p, int w, int h) { return xxBaseLineExtract(p, w, h, 3, 10, 100); },
         false},
        {"yy",
         [](unsigned char *p, int w, int h) { return yyBaseLineExtract(p, w, h, 3, 10, 100); },
         true},
        {"x1", [](unsigned char *p, int w, int h) { return x1BaseLineExtract(p, w, h, 0, 100); },
         false},
        {"y1", [](unsigned char *p, int w, int h) { return y1BaseLineExtract(p, w, h, 3, 100); },
         true},
        {"xL", [](unsigned char *p, int w, int h) { return xBaseLLineMark(p, w, h, 0, 100, 0); },
         false},
        {"yL", [](unsigned char *p, int w, int h) { return yBaseLLineMark(p, w, h, 0, 100, 0); },
         true},
    };
    for (const Case &c : cases) {
        Plane im(200, 200);
        // A long line with a 2-pixel gap, a short stroke of the same direction and a blob.
        if (c.vertical) {
            im.rect(50, 10, 51, 80);
            im.rect(50, 83, 51, 195);
            im.rect(120, 20, 121, 60);
        } else {
            im.rect(10, 50, 80, 51);
            im.rect(83, 50, 195, 51);
            im.rect(20, 120, 60, 121);
        }
        im.rect(150, 150, 158, 158);
        ASSERT_EQ(c.run(im.p.data(), im.w, im.h), 1) << c.name;
        const bool bridged = c.name[1] != '1' && c.name[1] != 'L';
        // Bridged, the two pieces are one line; alone, only the second reaches 100.
        for (int k = bridged ? 12 : 85; k < 190; ++k) {
            ASSERT_EQ(c.vertical ? im.at(50, k) : im.at(k, 50), 0) << c.name << " " << k;
        }
        EXPECT_EQ(c.vertical ? im.at(120, 40) : im.at(40, 120), 255) << c.name << " short stroke";
        EXPECT_EQ(im.at(154, 154), 255) << c.name << " blob";
    }
}

TEST(LineMask, EdgeOtsuStripsAndRefusals) {
    Image im(130, 40, 220);
    im.rect(10, 10, 120, 20, 40);
    CdImage src = im.view();
    Image out(130, 40, 128);
    CdImage dst = out.view();
    const CdRect outside{100, 10, 140, 20}, inverted{50, 30, 40, 20};
    EXPECT_EQ(CDimg_EdgeOTSU(&src, &outside, &dst, 0, 0), 0);
    EXPECT_EQ(CDimg_EdgeOTSU(&src, &inverted, &dst, 0, 0), 0);
    EXPECT_EQ(out.at(110, 15), 128) << "nothing written";
    ASSERT_EQ(CDimg_EdgeOTSU(&src, nullptr, &dst, 10, 0), 1);
    EXPECT_EQ(out.at(60, 15), 0);
    EXPECT_EQ(out.at(60, 30), 255);
}

TEST(LineMask, NoiseAndEdges) {
    ScopedArena arena;
    Plane im(30, 30);
    im.at(5, 5) = 0;
    im.at(6, 6) = 0;
    im.rect(15, 15, 20, 20);
    ASSERT_EQ(Delete_Noise1(im.p.data(), im.w, im.h), 1);
    EXPECT_EQ(im.at(5, 5), 255);
    EXPECT_EQ(im.at(17, 17), 0);

    Image g(60, 40, 220);
    g.rect(20, 10, 40, 30, 30);
    CdImage src = g.view(), edge{};
    ASSERT_EQ(Get_EdgeCDIMG(&src, &edge, 200, 100, 0), 1);
    ASSERT_NE(edge.pixels, nullptr);
    EXPECT_EQ(edge.pixels[20 * edge.bytesPerLine + 20], 0) << "on the left edge";
    EXPECT_EQ(edge.pixels[20 * edge.bytesPerLine + 5], 255);
    Mpree(edge.pixels);
}

TEST(LineMask, CellBinarisersOnText) {
    const int w = 200, h = 64;
    const std::vector<unsigned char> mask = textMask(w, h, "ABCDE", 10, 10, 5);
    Image lit = litText(w, h, mask, 200, 200, 3);
    std::vector<unsigned char> gray(static_cast<size_t>(w) * h), out(gray.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) gray[static_cast<size_t>(y) * w + x] = lit.at(x, y);
    ASSERT_EQ(binary_QuadArea(gray.data(), out.data(), w, h, 0, 1), 1);
    CdImage view{out.data(), w, 8, w, h, 0};
    EXPECT_GE(agreement(view, mask, 3), 0.95);
    // Grown from a seed mask of the ink: the ink stays, the paper stays white.
    std::vector<unsigned char> seed(gray.size());
    for (size_t i = 0; i < seed.size(); ++i) seed[i] = mask[i] ? 0 : 255;
    ASSERT_EQ(binary_area32(gray.data(), seed.data(), w, h), 1);
    CdImage sv{seed.data(), w, 8, w, h, 0};
    EXPECT_GE(agreement(sv, mask, 3), 0.95);
}

}  // namespace
