// The legacy capture entry: its roads and option bits (the guide frames checked pixel by pixel,
// the dictionary preview once per frame, the road-4 frame count), its re-entry guards, the
// button map, the KS X 1001 row tests and the stubs.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ocr/cardvision/pipeline/legacy_capture.h"
#include "tests/ocr/cardvision/pipeline/preview_session.h"

namespace {

using tavi::test::cv::Image;
namespace cvp = tavi::cardvision;

// Read during static initialisation, before any test changes it.
const int kOptAtLoad = PreView_Opt;

TEST(LegacyCapture, ButtonsRowsAndStubs) {
    EXPECT_EQ(kOptAtLoad, 0x13);
    struct Case {
        float scale;
        int x, y, expected;
    };
    const Case cases[] = {
        {1.0f, 10, 200, 100}, {1.0f, 50, 200, 13},
        {1.0f, 50, 100, 0},   {1.0f, 16, 173, 100},
        {1.0f, 17, 173, 11},  {1.0f, 111, 200, 16},
        {1.0f, 112, 200, 0},  {1.0f, 50, 172, 0},
        {2.0f, 100, 400, 13}, {0.0f, 10, 200, 0},
        {-1.0f, 10, 200, 0},  {std::numeric_limits<float>::quiet_NaN(), 10, 200, 0},
        {1e-30f, 10, 200, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Check_Button(c.scale, c.x, c.y), c.expected)
            << c.scale << " " << c.x << "," << c.y;
    struct Code {
        unsigned char b[2];
        int hangul, hanja;
    };
    const Code codes[] = {{{0xB0, 0xA1}, 1, 0}, {{0xB0, 0xA0}, 0, 0}, {{0xC8, 0xFE}, 1, 0},
                          {{0xC8, 0xFF}, 0, 0}, {{0xCA, 0xA0}, 0, 1}, {{0xFD, 0xFF}, 0, 1},
                          {{0xCA, 0x9F}, 0, 0}, {{0x41, 0x00}, 0, 0}};
    for (const Code &c : codes) {
        EXPECT_EQ(is_hangul(c.b), c.hangul) << int(c.b[0]) << " " << int(c.b[1]);
        EXPECT_EQ(is_hanja(c.b), c.hanja) << int(c.b[0]) << " " << int(c.b[1]);
    }
    EXPECT_EQ(is_hangul(nullptr), 0);
    EXPECT_EQ(SetCam_ISPdatas(3), 1);
    EXPECT_EQ(UnsharpMask() + NNrcgn_CdNum() + stdCD2Rect_PCRrcgn() + LinesRecognize_Rcg2(), 0);
    unsigned char px[4] = {1, 2, 3, 4};
    View_img(px, 4, 7);
    EXPECT_EQ(px[0], 1);
}

class LegacyEntry : public tavi::test::cv::Preview {
  protected:
    void SetUp() override {
        Preview::SetUp();
        cvp::legacyCapture() = cvp::LegacyCapture{};
        Tch_Mode = 0;
    }
    void TearDown() override {
        PreView_Opt = 0x13;
        PreView_Focus = 0;
        cvp::legacyCapture() = cvp::LegacyCapture{};
        Preview::TearDown();
    }
    Image frame() { return tavi::test::cv::card().toColour(24); }
};

// The colour the guide frames give pixel (x, y) of a box, or -1 when it is not on the box: the
// edges are solid near the corners and dashed between.
int guideTone(const CdRect &r, int x, int y) {
    const int sx = (r.right - r.left + 1) / 6 + 1, sy = (r.bottom - r.top + 1) / 4 + 1;
    const bool onRow = (y == r.top || y == r.bottom) && x >= r.left && x <= r.right &&
                       (x - r.left < sx || r.right - x < sx || (x & 4));
    const bool onCol = (x == r.left || x == r.right) && y >= r.top && y <= r.bottom &&
                       (y - r.top < sy || r.bottom - y < sy || (y & 2));
    return onRow || onCol;
}

TEST_F(LegacyEntry, GuideFramesAroundTheCentredBox) {
    for (int focus : {1, 2}) {
        PreView_Opt = 0x03;
        PreView_Focus = focus;
        Image im = frame();
        const Image before = im;
        CdImage v = im.view();
        const int clock = PELICAN_ImageCapture(&v, 0, 0);
        EXPECT_EQ(clock, cvp::legacyCapture().lastClock);
        const int w = focus < 2 ? 200 : 240, h = focus < 2 ? 150 : 180;
        const CdRect inner{(im.width - w) / 2, (im.height - h) / 2, (im.width - w) / 2 + w - 1,
                           (im.height - h) / 2 + h - 1};
        const CdRect outer{inner.left - 4, inner.top - 4, inner.right + 4, inner.bottom + 4};
        for (int y = 0; y < im.height; ++y)
            for (int x = 0; x < im.width; ++x) {
                const unsigned char *p = &im.data[static_cast<size_t>(y) * im.bpl + x * 3];
                const unsigned char *q = &before.data[static_cast<size_t>(y) * im.bpl + x * 3];
                int b = q[0], g = q[1], r = q[2];
                if (guideTone(inner, x, y)) b = 128, g = 255, r = 255;
                if (guideTone(outer, x, y)) b = 128, g = 0, r = 255;
                ASSERT_EQ(p[0], b) << focus << " " << x << "," << y;
                ASSERT_EQ(p[1], g) << focus << " " << x << "," << y;
                ASSERT_EQ(p[2], r) << focus << " " << x << "," << y;
            }
    }
    // The lens search off: nothing is drawn.
    PreView_Focus = 0;
    Image im = frame();
    const Image before = im;
    CdImage v = im.view();
    PELICAN_ImageCapture(&v, 0, 0);
    EXPECT_EQ(im.data, before.data);
}

TEST_F(LegacyEntry, RoadsCountFramesAndRunTheirPasses) {
    Image im = frame();
    CdImage v = im.view();
    PreView_Opt = 0x13;
    PreView_Focus = 1;
    for (int i = 1; i <= 3; ++i) {
        PELICAN_ImageCapture(&v, 0, 0);
        EXPECT_EQ(cvp::legacyCapture().dicFrames, i);  // once per frame
    }
    EXPECT_EQ(cvp::legacyCapture().focusFrames, 0);
    for (int i = 1; i <= 2; ++i) PELICAN_ImageCapture(&v, 0, 4);
    EXPECT_EQ(cvp::legacyCapture().focusFrames, 2);
    EXPECT_EQ(cvp::legacyCapture().dicFrames, 3);
    // Without the option road 4 counts nothing; other roads do nothing.
    PreView_Opt = 0x03;
    PELICAN_ImageCapture(&v, 0, 4);
    PELICAN_ImageCapture(&v, 0, 2);
    EXPECT_EQ(cvp::legacyCapture().focusFrames, 2);
    // A pass already running, or a skip, is not run again.
    PreView_Opt = 0x13;
    cvp::legacyCapture().dicRunning = true;
    PELICAN_ImageCapture(&v, 0, 0);
    EXPECT_EQ(cvp::legacyCapture().dicFrames, 3);
    cvp::legacyCapture().dicRunning = false;
    AppDic_PreView(&v, 0, 1);
    EXPECT_EQ(cvp::legacyCapture().dicFrames, 3);
    AppDic_PreView(&v, 0, 0);
    EXPECT_EQ(cvp::legacyCapture().dicFrames, 4);
    EXPECT_FALSE(cvp::legacyCapture().dicRunning);
    // An 8-bit frame reaches the preview pass, which segments it and whitens it.
    Image gray = tavi::test::cv::card().toImage();
    CdImage g = gray.view();
    AppDic_PreView(&g, 0, 0);
    EXPECT_EQ(std::count(gray.data.begin(), gray.data.begin() + gray.bpl * gray.height, 255),
              gray.bpl * gray.height);
    EXPECT_GE(cvp::legacyCapture().lastClock, cvp::legacyCapture().firstClock);
    EXPECT_EQ(PELICAN_ImageCapture(nullptr, 0, 0), cvp::legacyCapture().lastClock);
}

}  // namespace
