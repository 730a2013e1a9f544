// Contour line angles and straight-line erasure: empty and tilted text lines, a ruled line
// erased beside isolated ink, and the run-length mean.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ocr/cardvision/analysis/trace_angle.h"
#include "tests/ocr/cardvision/support/cv_pictures.h"
#include "tests/ocr/cardvision/support/cv_test_util.h"

namespace {

using tavi::test::cv::drawText;
using tavi::test::cv::Image;
using tavi::test::cv::Picture;
using tavi::test::cv::ScopedArena;

// A binary image of a drawn, underlined text line turned by deg degrees (counter-clockwise on
// screen). Only the underline's outline holds runs long enough for the minimum run used below;
// the letters' short runs are too short to count.
Image tiltedLine(double deg) {
    Picture pic;
    pic.width = 1000;
    pic.height = 360;
    pic.gray.assign(static_cast<size_t>(pic.width) * pic.height, 235);
    pic.mask.assign(pic.gray.size(), 0);
    const tavi::test::cv::Box line = drawText(pic, "Measured baselines run straight", 60, 90, 40);
    for (int y = line.bottom + 4; y <= line.bottom + 7; ++y)
        for (int x = line.left; x <= line.right; ++x)
            pic.gray[static_cast<size_t>(y) * pic.width + x] = 20;
    Picture turned = tavi::test::cv::rotate(pic, deg);
    Image bw(pic.width, pic.height, 255);
    for (int y = 0; y < pic.height; ++y)
        for (int x = 0; x < pic.width; ++x) bw.at(x, y) = turned.at(x, y) < 128 ? 0 : 255;
    return bw;
}

TEST(TraceAngle, NothingToMeasureGivesZero) {
    ScopedArena arena;
    Image white(200, 120, 255);
    CdImage v = white.view();
    EXPECT_EQ(getAngle_ChecklineComponet(&v), 0.0f);
    EXPECT_EQ(Get_TraceAngle(&v, 20), 0.0f);
    // Short contours only (specks of 4 x 4): no 200-step contour, index 180.
    Image specks(200, 120, 255);
    for (int y = 10; y < 110; y += 12)
        for (int x = 10; x < 190; x += 12) specks.rect(x, y, x + 3, y + 3, 0);
    CdImage s = specks.view();
    EXPECT_EQ(getAngle_ChecklineComponet(&s), 0.0f);
    Image tiny(2, 2, 0);
    CdImage t = tiny.view();
    EXPECT_EQ(getAngle_ChecklineComponet(&t), 0.0f);
    EXPECT_EQ(Get_TraceAngle(&t, 1), 0.0f);
}

TEST(TraceAngle, TiltedTextLineGivesItsTilt) {
    ScopedArena arena;
    float plus = 0, minus = 0;
    for (double deg : {3.0, -3.0}) {
        Image bw = tiltedLine(deg);
        CdImage v = bw.view();
        const float a = Get_TraceAngle(&v, 150);
        EXPECT_NEAR(std::fabs(a), 3.0f, 0.5f) << deg;
        (deg > 0 ? plus : minus) = a;
    }
    EXPECT_LT(plus * minus, 0.0f) << "opposite tilts give opposite signs";
    Image level = tiltedLine(0.0);
    CdImage v = level.view();
    EXPECT_NEAR(Get_TraceAngle(&v, 150), 0.0f, 0.5f);
}

TEST(TraceAngle, XLineDelErasesALevelLineAndKeepsIsolatedInk) {
    ScopedArena arena;
    Image bw(320, 160, 255);
    bw.rect(10, 80, 309, 81, 0);   // a level ruled line, from outside the vote window
    bw.rect(100, 30, 103, 33, 0);  // isolated ink
    bw.rect(200, 120, 201, 126, 0);
    CdImage v = bw.view();
    ASSERT_EQ(XLineDel_Image(&v, 60), 1);
    for (int x = 20; x < 300; ++x) {
        ASSERT_EQ(bw.at(x, 80), 255) << x;
        ASSERT_EQ(bw.at(x, 81), 255) << x;
    }
    EXPECT_EQ(bw.at(101, 31), 0);
    EXPECT_EQ(bw.at(200, 123), 0);
    EXPECT_EQ(bw.at(12, 80), 0) << "outside the vote window";
}

TEST(TraceAngle, RunLengthMean) {
    ScopedArena arena;
    struct Case {
        std::vector<std::vector<int>> runs;  // {x0, y, length}
        int want;
    } cases[] = {
        {{}, 0},
        {{{5, 5, 2}, {20, 8, 1}}, 0},  // two pixels measure 3: no run over 3
        {{{5, 5, 3}}, 4},              // three pixels: 2, then one per step
        {{{5, 5, 10}}, 11},
        {{{5, 5, 10}, {5, 12, 20}}, 16},
    };
    for (const Case &c : cases) {
        Image im(60, 20, 255);
        for (const auto &r : c.runs) im.rect(r[0], r[1], r[0] + r[2] - 1, r[1], 0);
        EXPECT_EQ(Get_xLineAvgLength(im.data.data(), im.bpl, im.width, im.height), c.want);
    }
    // A bridged gap and a step down belong to one run.
    Image im(60, 20, 255);
    im.rect(5, 5, 14, 5, 0);
    im.rect(16, 5, 25, 5, 0);  // one white pixel bridged
    im.rect(26, 6, 35, 6, 0);  // steps down a row
    EXPECT_EQ(Get_xLineAvgLength(im.data.data(), im.bpl, im.width, im.height), 32);
    EXPECT_EQ(Get_xLineAvgLength(nullptr, 4, 4, 4), 0);
}

}  // namespace
