// Line angles, distance pattern and fast binarisation: the slant of a drawn line, the distance
// pattern against a breadth-first search, the refusals that must change nothing, and routines
// given boxes and quadrilaterals outside their images.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <random>

#include "ocr/cardvision/pipeline/line_angle.h"
#include "tests/ocr/cardvision/support/cv_pictures.h"

namespace {

using tavi::test::cv::Image;
using tavi::test::cv::ScopedArena;

TEST(LineAngle, SlantOfALine) {
    struct Case {
        const char *name;
        double slope;  // rows per column through the centre; 0 with `blank`
        bool blank;
        float expected;
    };
    for (const Case &c :
         {Case{"falling to the left", -0.5, false, -26.565f}, Case{"rising", 0.25, false, 14.036f},
          Case{"blank", 0, true, 0.0f}, Case{"steeper than 45", 3.0, false, 0.0f}}) {
        SCOPED_TRACE(c.name);
        Image im(200, 120);
        if (!c.blank)
            for (int x = 0; x < 200; ++x) {
                int y = static_cast<int>(std::lround(60 + c.slope * (x - 100)));
                if (y >= 0 && y < 120) im.at(x, y) = 0;
            }
        // Every second row and column is sampled: draw a 2 x 2 stroke so each sample sees the line.
        Image thick = im;
        for (int y = 0; y + 1 < 120; ++y)
            for (int x = 0; x + 1 < 200; ++x)
                if (im.at(x, y) == 0)
                    thick.at(x + 1, y) = thick.at(x, y + 1) = thick.at(x + 1, y + 1) = 0;
        CdImage v = thick.view();
        EXPECT_NEAR(getLine_Angle(&v), c.expected, 0.6);
    }
    // The exact case: ink only on samples of the line y - cy = -(x - cx) / 2.
    Image im(200, 120);
    for (int x = 0; x < 200; x += 4) im.at(x, 60 - (x - 100) / 2) = 0;
    CdImage v = im.view();
    EXPECT_NEAR(getLine_Angle(&v), -26.57f, 0.05);
}

// The test's own city-block distance by breadth-first search, capped at 127.
std::vector<int> bfsDistance(const Image &src, int value) {
    const int w = src.width, h = src.height;
    std::vector<int> d(static_cast<size_t>(w) * h, 1 << 20);
    std::deque<int> q;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (src.at(x, y) == value) d[y * w + x] = 0, q.push_back(y * w + x);
    while (!q.empty()) {
        int i = q.front();
        q.pop_front();
        int x = i % w, y = i / w;
        for (auto [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
            int nx = x + dx, ny = y + dy;
            if (nx < 0 || ny < 0 || nx >= w || ny >= h || d[ny * w + nx] <= d[i] + 1) continue;
            d[ny * w + nx] = d[i] + 1;
            q.push_back(ny * w + nx);
        }
    }
    for (int &v : d) v = std::min(v, 127);
    return d;
}

TEST(LineAngle, DistancePatternIsTheCityBlockDistance) {
    std::mt19937 rng(3);
    for (auto [w, h, density] :
         {std::tuple{64, 40, 50}, std::tuple{640, 100, 400}, std::tuple{7, 3, 4}}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        Image src(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) src.at(x, y) = rng() % density == 0 ? 0 : 255;
        src.at(w / 2, h / 2) = 0;
        Image dst(w, h, 0);
        CdImage s = src.view(), t = dst.view();
        cam_DistPattern(&s, &t, 0);
        const auto expected = bfsDistance(src, 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (expected[y * w + x] < 120) {
                    ASSERT_EQ(dst.at(x, y), expected[y * w + x]) << x << "," << y;
                }
    }
    // Next to a lone ink pixel: 0, then 1 at its four neighbours and 2 at the diagonals.
    Image src(9, 9), dst(9, 9);
    src.at(4, 4) = 0;
    CdImage s = src.view(), t = dst.view();
    cam_DistPattern(&s, &t, 0);
    EXPECT_EQ(dst.at(4, 4), 0);
    EXPECT_EQ(dst.at(5, 4), 1);
    EXPECT_EQ(dst.at(5, 5), 2);
    // Nothing in reach: 121 plus the distance to the image's edge, at most 127.
    Image blank(300, 3), out(300, 3);
    CdImage b = blank.view(), o = out.view();
    cam_DistPattern(&b, &o, 0);
    for (int x = 0; x < 300; ++x) EXPECT_LE(out.at(x, 1), 127);
    EXPECT_EQ(out.at(150, 1), 122);
    EXPECT_EQ(out.at(150, 0), 121);
}

TEST(LineAngle, RefusalsChangeNothing) {
    ScopedArena arena;
    Image im(120, 60);
    for (int x = 10; x < 110; x += 3) im.at(x, 30) = 0;
    CdImage v = im.view();
    EXPECT_EQ(Get_hLineAngle(&v), 90.0f) << "no long runs";
    // A quadrilateral with a left side of 100 and a right side of 40 rows is refused.
    Image page(300, 200, 128), second(300, 200, 50);
    const Image before = page, secondBefore = second;
    CdImage p = page.view(), q = second.view();
    unsigned char quad[22] = {};
    auto put = [&](int at, int16_t val) { std::memcpy(quad + at, &val, 2); };
    put(2, 1);
    put(6, 20), put(8, 20), put(10, 20), put(12, 120), put(14, 200), put(16, 40), put(18, 200),
        put(20, 80);
    EXPECT_EQ(Gw_PerspectDegreeAdjust(&p, &q, quad), 0);
    EXPECT_EQ(page.data, before.data);
    EXPECT_EQ(second.data, secondBefore.data);
    EXPECT_EQ(p.pixels, page.data.data());
    put(2, 2);
    EXPECT_EQ(Gw_PerspectDegreeAdjust(&p, &q, quad), 0);
}

TEST(LineAngle, PerspectiveCorrectionMakesANewImage) {
    ScopedArena arena(16 << 20);
    Image page(300, 200, 200);
    page.rect(60, 60, 240, 140, 0);
    CdImage p = page.view();
    unsigned char quad[22] = {};
    auto put = [&](int at, int16_t val) { std::memcpy(quad + at, &val, 2); };
    put(2, 1);
    put(6, 50), put(8, 50), put(10, 50), put(12, 150), put(14, 250), put(16, 60), put(18, 250),
        put(20, 140);
    EXPECT_EQ(Gw_PerspectDegreeAdjust(&p, nullptr, quad), 1);
    EXPECT_NE(p.pixels, page.data.data());
    EXPECT_EQ(p.bytesPerLine % 4, 0);
    EXPECT_GT(p.width, 200);
    int black = 0;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) black += p.pixels[y * p.bytesPerLine + x] == 0;
    EXPECT_GT(black, 1000);
}

TEST(LineAngle, FamilyOnDrawnLines) {
    ScopedArena arena(16 << 20);
    // A thick line rising 3 degrees to the right across a line image.
    Image im(400, 60);
    for (int x = 20; x < 380; ++x) {
        int y = static_cast<int>(std::lround(35 - std::tan(3.0 / 57.29578) * (x - 20)));
        im.rect(x, y, x, y + 2, 0);
    }
    CdImage v = im.view();
    EXPECT_NEAR(GetAngle_LineSlope(&v, nullptr), 3.0f, 0.3);
    EXPECT_NEAR(Get_hLineAngle(&v), -3.0f, 0.3);
    CdRect box{0, 0, 399, 59};
    const int cross = Get_weightMy(&v, &box);
    EXPECT_GE(cross, 0);
    EXPECT_LE(box.top, box.bottom);
    Image copy = im;
    CdImage c = copy.view();
    getLine_ptAngle(&c);
    Image target(400, 60);
    CdImage t = target.view();
    for (int mode = 0; mode <= 3; ++mode) Fast_BW(mode, &v, &t, 30, 20, 50);
    EXPECT_GT(Fast_BW(0, &v, &t, 30, 20, 50), 0);
    EXPECT_EQ(Fast_BW(9, &v, &t, 30, 20, 50), 0);
    float h = 1, vert = 1;
    Get_RobuBaseAngle(&v, &h, &vert);
    Get_BaseLineAngle(&v);
    // Boxes outside the image touch nothing outside it.
    Image colour(30, 20, 100, 24);
    CdImage cv = colour.view();
    CdRect huge{-100, -100, 1000, 1000};
    RectSmooth_CD24IMG(&cv, &huge);
    CdRect far{500, 500, 600, 600};
    EXPECT_EQ(Get_weightMy(&v, &far), 500);
    // White margins filled from the first other value; a wide margin stays.
    Image m(40, 4);
    for (int x = 5; x < 40; ++x) m.at(x, 1) = 70;
    for (int x = 20; x < 40; ++x) m.at(x, 2) = 70;
    CdImage mv = m.view();
    OuterScan_Fill255(&mv);
    EXPECT_EQ(m.at(0, 1), 70);
    EXPECT_EQ(m.at(0, 2), 255);
}

TEST(LineAngle, TinyImages) {
    ScopedArena arena;
    for (int w = 1; w <= 3; ++w)
        for (int h = 1; h <= 3; ++h) {
            Image a(w, h, 0), b(w, h);
            CdImage v = a.view(), t = b.view();
            getLine_Angle(&v);
            cam_DistPattern(&v, &t, 0);
            GetAngle_LineSlope(&v, nullptr);
            Get_hLineAngle(&v);
            Get_BaseLineAngle(&v);
            float x, y;
            Get_RobuBaseAngle(&v, &x, &y);
            getLine_ptAngle(&v);
            for (int mode = 0; mode <= 3; ++mode) Fast_BW(mode, &v, &t, 1, 1, 50);
            OuterScan_Fill255(&v);
        }
    EXPECT_EQ(getLine_Angle(nullptr), 0.0f);
    EXPECT_EQ(Get_hLineAngle(nullptr), 90.0f);
}

}  // namespace
