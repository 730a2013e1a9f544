// Gamma and tone correction: the cached curves, the automatic brightening of dark centres and
// the stretch of the present range after equalisation.
#include <gtest/gtest.h>

#include <cmath>

#include "ocr/cardvision/analysis/gamma.h"
#include "tests/ocr/cardvision/support/cv_test_util.h"

namespace {

using tavi::test::cv::Image;

Image allLevels() {
    Image im(256, 2, 0);
    for (int y = 0; y < 2; ++y)
        for (int v = 0; v < 256; ++v) im.at(v, y) = static_cast<unsigned char>(v);
    return im;
}

TEST(Gamma, CurvesFromCachedTables) {
    Image im = allLevels();
    CdImage v = im.view();
    ASSERT_EQ(Adjust_Gamma(&v, 2.0f), 1);
    EXPECT_EQ(im.at(64, 0), 127);
    EXPECT_EQ(im.at(0, 0), 0);
    EXPECT_EQ(im.at(255, 1), 255);
    // Unsupported and non-positive gammas change nothing.
    for (float g : {1.0f, 0.0f, -2.0f, 0.25f, NAN}) {
        Image same = allLevels();
        CdImage s = same.view();
        EXPECT_EQ(Adjust_Gamma(&s, g), 0) << g;
        EXPECT_EQ(same.at(64, 0), 64) << g;
    }
    // Each gamma applies its own curve, also one after another.
    struct Case {
        float gamma;
        int in, out;
    } cases[] = {
        {0.2f, 128, static_cast<int>(255 * std::pow(128 / 255.0, 5.0))},
        {0.3f, 128, static_cast<int>(std::pow(128.0, 1 / 0.3f) / 412344.52240431384)},
        {0.5f, 100, 100 * 100 / 255},
        {0.8f, 200, static_cast<int>(std::pow(200.0, 1 / 0.8f) / 3.996088014880467)},
        {3.0f, 8,
         static_cast<int>(std::pow(8.0, static_cast<double>(1 / 3.0f)) / 0.024867945311604633)}};
    for (const Case &c : cases) {
        Image one = allLevels();
        CdImage o = one.view();
        ASSERT_EQ(Adjust_Gamma(&o, c.gamma), 1);
        EXPECT_NEAR(one.at(c.in, 0), c.out, 1) << c.gamma;
    }
    EXPECT_EQ(CxImage_GammaRGB(1, 2, 3), 1);
    EXPECT_EQ(CxImage_GammaRGB(1, 0, 3), 0);
}

TEST(Gamma, AutoGammaBrightensOnlyDarkCentres) {
    Image dark(60, 60, 40);
    CdImage d = dark.view();
    EXPECT_EQ(Car_AdjustAutoGamma(&d), 1);
    EXPECT_EQ(dark.at(30, 30), static_cast<int>(std::sqrt(40.0 / 255) * 255));
    Image mid(60, 60, 80);
    CdImage m = mid.view();
    EXPECT_EQ(Car_AdjustAutoGamma(&m), 0);
    EXPECT_EQ(mid.at(30, 30), 80);
    // Bright frame, dark centre: only the centre is measured.
    Image framed(60, 60, 230);
    framed.rect(10, 10, 49, 49, 30);
    CdImage f = framed.view();
    EXPECT_EQ(Car_AdjustAutoGamma(&f), 1);
    Image white(60, 60, 255);
    CdImage w = white.view();
    EXPECT_EQ(Car_AdjustAutoGamma(&w), 0) << "white takes no part: nothing counted";
}

TEST(Gamma, HistoEqualizerStretchesThePresentRange) {
    Image im(120, 60, 0);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 120; ++x) im.at(x, y) = static_cast<unsigned char>(90 + x / 2);
    CdImage v = im.view();
    // The equaliser already reaches 0 and 255 in the centre: nothing more to stretch.
    ASSERT_EQ(carLH_HistoEqualizer(&v), 0);
    int lo = 255, hi = 0;
    for (int y = 10; y < 50; ++y)
        for (int x = 20; x < 100; ++x) {
            lo = std::min<int>(lo, im.at(x, y));
            hi = std::max<int>(hi, im.at(x, y));
        }
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 255);
    // Already full range with black present: unchanged after the equaliser, result 0.
    Image full(60, 60, 255);
    full.rect(20, 20, 39, 29, 0);
    CdImage fv = full.view();
    EXPECT_EQ(carLH_HistoEqualizer(&fv), 0);
    EXPECT_EQ(full.at(25, 25), 0);
    EXPECT_EQ(full.at(25, 35), 255);
    Image tiny(2, 2, 1);
    CdImage t = tiny.view();
    EXPECT_EQ(carLH_HistoEqualizer(&t), 1);
    EXPECT_EQ(tiny.at(0, 0), 0);
}

}  // namespace
