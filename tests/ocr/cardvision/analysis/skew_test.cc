// Skew estimation and deskew: the sine tables, the vote's pick and floors on score arrays, the
// preview estimate on drawn pages and cards tilted in half-degree steps, the deskew levelling a
// tilted page, and angles that must change nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ocr/cardvision/analysis/rotation.h"
#include "ocr/cardvision/analysis/skew.h"
#include "tests/ocr/cardvision/support/cv_pictures.h"

namespace {

using tavi::test::cv::Image;
using tavi::test::cv::Picture;
using tavi::test::cv::ScopedArena;

TEST(Skew, SineTables) {
    SineTableInit();
    EXPECT_EQ(cosin_flg, 1);
    EXPECT_EQ(sin256[0], -181);
    EXPECT_EQ(cos256[0], 181);
    EXPECT_EQ(sin256[180], 0);
    EXPECT_EQ(cos256[180], 256);
    EXPECT_EQ(sin256[359], static_cast<int>(256 * std::sin(44.75 / 57.29577951)));
}

TEST(Skew, VotePickAndFloors) {
    struct Case {
        const char *name;
        std::vector<std::pair<int, int>> scores;  // index, score
        int h, w, scale;
        int index;
    };
    const Case cases[] = {
        {"pair above the floor of 60", {{200, 100}, {201, 90}}, 240, 320, 0, 200},
        {"lone peak under the floor", {{200, 50}}, 240, 320, 0, 180},
        {"everything under the floor", {{100, 20}, {101, 20}, {300, 30}}, 240, 320, 0, 180},
        {"307200 pixels need more than 120", {{200, 60}, {201, 55}}, 480, 640, 0, 180},
        {"307200 pixels and enough evidence", {{200, 100}, {201, 90}}, 480, 640, 0, 200},
        {"the stronger member of the pair", {{199, 70}, {200, 90}}, 240, 320, 0, 200},
        {"the level band wins without scale",
         {{180, 400}, {181, 300}, {200, 150}, {201, 150}},
         240,
         320,
         0,
         180},
        {"strong evidence outside the band with scale 400",
         {{181, 200}, {200, 300}, {201, 250}},
         240,
         320,
         400,
         200},
        {"band within the level band", {{182, 300}, {183, 100}}, 240, 320, 0, 182},
        {"thin band evidence on a tall image", {{182, 80}, {183, 60}}, 240, 320, 0, 180},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int score[360] = {};
        for (auto [k, v] : c.scores) score[k] = v;
        int evidence = -1;
        EXPECT_EQ(cdHoughPick(score, c.h, c.w, c.scale, &evidence), c.index);
        EXPECT_GE(evidence, 0);
    }
}

Image tilted(const Picture &pic, double deg) { return tavi::test::cv::rotate(pic, deg).toImage(); }

// The vote's angle steps are a quarter degree, but it cannot always tell neighbouring steps apart.
// An index votes in the direction of its truncated table entries, atan(sin256 / cos256), up to
// 0.21 degrees short of its nominal angle (-1.5 degrees is -6 / 255, -1.35 degrees, so a line at
// -1.5 lies nearer index -1.75). And across the window of the half-size image (160 pixels for a
// 640-wide frame, 320 for 1280) a quarter-degree step moves a line's far end by less than one
// distance bin, so neighbouring angles often tie in a distance column, where the lower index
// wins. The estimate is within half a degree of the tilt, and within one degree on a small card
// whose window holds little text.
TEST(Skew, PreviewEstimateFollowsTheTilt) {
    ScopedArena arena(64 << 20);
    for (auto [w, h] : {std::pair{1280, 720}, std::pair{640, 480}}) {
        for (bool page : {true, false}) {
            const double tolerance = !page && w == 640 ? 1.0 : 0.5;
            const Picture pic =
                page ? tavi::test::cv::drawPage(w, h) : tavi::test::cv::drawCard(w, h);
            for (int step = -20; step <= 20; ++step) {
                const double tilt = step * 0.5;
                SCOPED_TRACE(testing::Message()
                             << w << "x" << h << (page ? " page " : " card ") << tilt);
                Image im = tilted(pic, tilt);
                CdImage v = im.view();
                const float est = GetAngle_ForSegBlockImage(&v);
                EXPECT_NEAR(est, tilt, tolerance);
                if (step == 0 && page) {
                    EXPECT_EQ(est, 0.0f);
                }
            }
        }
    }
}

TEST(Skew, DeskewLevelsATiltedPage) {
    ScopedArena arena(64 << 20);
    const Picture pic = tavi::test::cv::drawPage(640, 480);
    for (double tilt : {-6.0, -2.5, 3.0, 8.0}) {
        SCOPED_TRACE(tilt);
        Image im = tilted(pic, tilt);
        CdImage v = im.view();
        const float applied = stdDegAngle_Proc(&v, 0.0f, 0);
        EXPECT_NEAR(applied, tilt, 0.5);
        EXPECT_LE(std::fabs(GetAngle_ForSegBlockImage(&v)), 0.5f) << "estimating again";
    }
}

TEST(Skew, DeskewWithAnAngleOutsideTheBandTurnsNothing) {
    ScopedArena arena;
    Image im = tilted(tavi::test::cv::drawPage(320, 240), 5.0);
    const Image before = im;
    CdImage v = im.view();
    EXPECT_EQ(stdDegAngle_Proc(&v, 60.0f, 0), 60.0f);
    EXPECT_EQ(im.data, before.data);
    // A given angle is applied without estimating.
    EXPECT_EQ(stdDegAngle_Proc(&v, 5.0f, 0), 5.0f);
    EXPECT_NE(im.data, before.data);
}

TEST(Skew, ColourDeskewAndEnlargedCopy) {
    ScopedArena arena(64 << 20);
    const Picture pic = tavi::test::cv::drawPage(640, 480);
    Image colour = tavi::test::cv::rotate(pic, 4.0).toColour(24);
    CdImage v = colour.view();
    EXPECT_NEAR(stdDegAngle_Proc(&v, 0.0f, 0), 4.0f, 0.5);

    Image src = tilted(pic, -3.0);
    const Image before = src;
    CdImage s = src.view(), out{};
    const float found = stdExDegAngle_Proc(&s, &out, 0.0f);
    EXPECT_NEAR(found, -3.0f, 0.5);
    EXPECT_EQ(src.data, before.data) << "the input stays untouched";
    ASSERT_NE(out.pixels, nullptr);
    EXPECT_GT(out.width, 640);
    EXPECT_GT(out.height, 480);
    EXPECT_EQ(out.bytesPerLine % 4, 0);
    EXPECT_EQ(GetAngle_ForSegBlockImage(&out), 0.0f);
}

TEST(Skew, RefusedInputChangesNothing) {
    ScopedArena arena;
    Image im = tilted(tavi::test::cv::drawPage(320, 240), 5.0);
    const Image before = im;
    CdImage v = im.view();
    for (float a : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                    -1e9f, 10000.5f}) {
        EXPECT_EQ(stdDegAngle_Proc(&v, a, 0), 0.0f);
        EXPECT_EQ(DegAngle_ProcFillV(&v, a, 0, 0), 0.0f);
        CdImage out{};
        EXPECT_EQ(stdExDegAngle_Proc(&v, &out, a), 0.0f);
        EXPECT_EQ(out.pixels, nullptr);
    }
    EXPECT_EQ(im.data, before.data);
    // Images under 64 bytes, without pixels, tiny reduced images.
    Image tiny(7, 7);
    CdImage t = tiny.view();
    EXPECT_EQ(stdDegAngle_Proc(&t, 0.0f, 0), 0.0f);
    CdImage none{nullptr, 320, 8, 320, 240, 0};
    EXPECT_EQ(stdDegAngle_Proc(&none, 3.0f, 0), 0.0f);
    EXPECT_EQ(GetAngle_ForSegBlockImage(&none), 0.0f);
    unsigned char small[16] = {};
    int mode = 0;
    EXPECT_EQ(GetAngle_FrameWhiteImage(small, 3, 4, &mode, 0), 0.0f);
    EXPECT_EQ(GetAngle_FrameWhiteImage(small, 4, 4, &mode, 0), 0.0f);
    for (int w = 1; w <= 3; ++w)
        for (int h = 1; h <= 3; ++h) {
            Image s(w, h, 0);
            CdImage sv = s.view();
            EXPECT_EQ(GetAngle_ForSegBlockImage(&sv), 0.0f);
            EXPECT_EQ(old_GetAngle_ForSegBlockImage(&sv), 0.0f);
        }
}

}  // namespace
