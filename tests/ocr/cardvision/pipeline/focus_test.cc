// Focus measures and the refocus decision: the figures of hand-made areas (uniform, one vertical
// edge, too small to sample), the motion figure against the other static buffer, the choice
// between the plain and the half-size road, the decision's branches as call sequences, the fill
// outside a rectangle, and the legacy lens search staying in its range.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "ocr/cardvision/analysis/local_thr.h"
#include "ocr/cardvision/pipeline/focus.h"
#include "tests/ocr/cardvision/support/cv_test_util.h"

namespace {

using tavi::test::cv::Image;
using tavi::test::cv::ScopedArena;

// The clear buffer is passed as null here, so no fill takes place; ClearBufferFilledFirst covers
// that argument. The result starts zeroed, and the default threshold of 2 lets faint steps count.
FocusMetrics measure(Image &cur, Image &prev, int step = 1, int threshold = 2) {
    CdImage c = cur.view(), p = prev.view();
    FocusMetrics m{};
    ztapFocus_Ev(step, &c, &p, nullptr, threshold, &m);
    return m;
}

// Left half 0, right half 200: only the two columns at the edge reach the threshold, each with
// strength 200 and weight 200.
Image edgeImage(int w, int h) {
    Image img(w, h, 200);
    // The rectangle's bounds are inclusive: for w = 40 columns 0..19 become 0 and column 20 is the
    // first at 200. The edge figures in the tests below depend on this split.
    img.rect(0, 0, w / 2 - 1, h - 1, 0);
    return img;
}

// The size matters: 60 x 60 at step 1 samples rows and columns 2..57, 3136 pixels, whose 1 % share
// is 31. The bright figure therefore has to reach an occupied level, 100, unlike in the 12 x 12
// area of the next test.
TEST(FocusMeasure, UniformAreaHasNoFocusAndOneLevel) {
    Image cur(60, 60, 100), prev(60, 60, 100);
    FocusMetrics m = measure(cur, prev);
    EXPECT_EQ(m.focus, 0);
    EXPECT_EQ(m.focus3, 0);
    EXPECT_EQ(m.edgeCount, 0);
    EXPECT_EQ(m.motion, 0);
    EXPECT_EQ(m.mean, 100);
    EXPECT_EQ(m.bright, 100);
    EXPECT_EQ(m.darkest, 100);
}

TEST(FocusMeasure, SampleCountEdges) {
    // 12 x 12 at step 1 samples rows and columns 2..9: 64 pixels, so the 1 % share is 0.
    Image few(12, 12, 100), fewPrev(12, 12, 100);
    FocusMetrics m = measure(few, fewPrev);
    // A share of 0 is met before a single pixel is counted, so bright stays at the top level 255
    // although no pixel is brighter than 100.
    EXPECT_EQ(m.bright, 255);
    EXPECT_EQ(m.darkest, 100);
    EXPECT_EQ(m.mean, 100);
    // 4 x 4 samples nothing.
    Image none(4, 4, 100), nonePrev(4, 4, 100);
    CdImage c = none.view(), p = nonePrev.view();
    FocusMetrics z{};
    // A leftover value shows that the figures are written even when there is nothing to sample, so
    // a caller never reads those of an earlier frame.
    z.focus = 77;
    EXPECT_EQ(ztapFocus_Ev(1, &c, &p, nullptr, 2, &z), 0);
    EXPECT_EQ(z.focus, 0);
    EXPECT_EQ(z.mean, 0);
    EXPECT_EQ(z.bright, 0);
    // A minimum taken over no samples keeps its starting level, 255.
    EXPECT_EQ(z.darkest, 255);
}

TEST(FocusMeasure, OneVerticalEdge) {
    Image cur = edgeImage(40, 30), prev = edgeImage(40, 30);
    FocusMetrics m = measure(cur, prev);
    const int rows = 30 - 4;  // rows 2..27
    EXPECT_EQ(m.edgeCount, 2 * rows);
    // Focus is a mean per edge pixel, not a sum: each of the 52 edge pixels gives strength 200
    // times weight 200, so the figure is 40000 whatever the number of rows. focus3 has one more
    // factor of 200.
    EXPECT_EQ(m.focus, 200 * 200);
    EXPECT_EQ(m.focus3, 200 * 200 * 200);
    EXPECT_EQ(m.edgeMean10, 2000);
    // With 52 edge pixels of strength 200 the sum is 10400, and 200 * 10400 / 100 = 20800. Unlike
    // focus, this figure grows with the length of the edge.
    EXPECT_EQ(m.edgeSum, 200 * (2 * rows * 200) / 100);
    EXPECT_EQ(m.darkest, 0);
    EXPECT_EQ(m.motion, 0);
    // Below the threshold nothing counts.
    FocusMetrics high = measure(cur, prev, 1, 201);
    // 201 is one above the edge's strength of 200, so the edge pixels drop out and the mean has to
    // cope with a count of zero.
    EXPECT_EQ(high.edgeCount, 0);
    EXPECT_EQ(high.focus, 0);
}

// A pixel counts as moved from a difference of 30 levels, and movement is reported only where
// there are edges: the flat area differs by 30 throughout and still gives 0.
TEST(FocusMeasure, MotionAgainstPrevious) {
    struct Case {
        const char *name;
        int shift;  // added to every pixel of the previous area
        bool edges;
        int motion;
    };
    const Case cases[] = {
        {"29 levels is steady", 29, true, 0},
        {"30 levels moved everywhere", 30, true, 100},
        {"moved but without an edge", 30, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Image cur = c.edges ? edgeImage(40, 30) : Image(40, 30, 100);
        Image prev = cur;
        for (auto &v : prev.data) v = static_cast<unsigned char>(std::min(255, v + c.shift));
        // The right half is set afresh from 200, so both halves differ from the current area by
        // exactly the shift: at 30 the previous area holds 30 against 0 and 170 against 200.
        if (c.edges)  // the 200 side cannot rise by 30; lower it instead
            for (int y = 0; y < 30; ++y)
                for (int x = 20; x < 40; ++x)
                    prev.at(x, y) = static_cast<unsigned char>(200 - c.shift);
        EXPECT_EQ(measure(cur, prev).motion, c.motion);
    }
}

TEST(FocusMeasure, ClearBufferFilledFirst) {
    Image cur(20, 10, 100), prev(20, 10, 100);
    std::vector<unsigned char> buf(20 * 10 + 8, 0);
    unsigned char *p = buf.data();
    CdImage c = cur.view(), pv = prev.view();
    FocusMetrics m{};
    ztapFocus_Ev(1, &c, &pv, &p, 2, &m);
    // The fill covers width x height = 200 bytes; the spare bytes behind them show that it stops
    // there.
    for (int i = 0; i < 200; ++i) ASSERT_EQ(buf[i], 255) << i;
    EXPECT_EQ(buf[200], 0);
}

TEST(FocusArea, CopyAndHalf) {
    ScopedArena arena;
    Image colour(8, 6, 0, 24);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) {
            colour.data[y * colour.bpl + 3 * x] = static_cast<unsigned char>(10 * x);
            colour.data[y * colour.bpl + 3 * x + 1] = static_cast<unsigned char>(10 * y);
            colour.data[y * colour.bpl + 3 * x + 2] = 31;
        }
    CdImage img = colour.view();
    // Rectangle bounds are inclusive, so 1..5 by 1..3 is an area of 5 x 3.
    CdRect r{1, 1, 5, 3};
    CdImage cur{}, prev{};
    ASSERT_EQ(Copy_FocusAreaCD8(&img, &r, &cur, &prev), 1);
    EXPECT_EQ(cur.width, 5);
    EXPECT_EQ(cur.bytesPerLine, 5);
    EXPECT_EQ(cur.height, 3);
    EXPECT_EQ(prev.width, 5);
    EXPECT_NE(prev.pixels, cur.pixels);
    // Row 1, column 2 of the copy is pixel (3, 2) of the image, with channels 30, 20 and 31. Gray
    // is their plain mean: 81 / 3 = 27.
    EXPECT_EQ(cur.pixels[1 * 5 + 2], (30 + 20 + 31) / 3);
    CdImage cur2{}, prev2{};
    ASSERT_EQ(Copy_FocusAreaCD8(&img, &r, &cur2, &prev2), 1);
    // The buffer that was previous is overwritten by the next call, and the one just filled
    // becomes the previous area. Pointers kept from an earlier call therefore change content.
    EXPECT_EQ(cur2.pixels, prev.pixels) << "the buffers alternate";

    // The rectangle fits the 300 x 200 image, so the refusal comes from the buffer size alone.
    CdRect big{0, 0, 240, 180};
    Image large(300, 200, 9);
    CdImage l = large.view();
    EXPECT_EQ(Copy_FocusAreaCD8(&l, &big, &cur, &prev), 0) << "241 x 181 exceeds a buffer";

    CdImage half{};
    // 7 x 6 source pixels halve to 3 x 3, the odd column being dropped, and each row is padded to
    // 4 bytes.
    CdRect hr{0, 0, 6, 5};
    ASSERT_EQ(GetRecthalfCD8(&img, &hr, &half), 1);
    EXPECT_EQ(half.width, 3);
    EXPECT_EQ(half.bytesPerLine, 4);
    EXPECT_EQ(half.height, 3);
    // Row 2, column 1 comes from source pixel (2, 4): (20 + 40 + 31) / 3 = 30. One pixel is taken
    // out of each 2 x 2 block; the block is not averaged.
    EXPECT_EQ(half.pixels[2 * 4 + 1], (20 + 40 + 31) / 3);
    EXPECT_EQ(half.pixels[3], 255) << "padding stays background";
    // The half-size picture is an arena block that the caller must give back, unlike the static
    // buffers of the plain copy.
    Mpree(half.pixels);
    // Column 8 is one past the last column of an image 8 wide, so the rectangle is refused rather
    // than clipped.
    CdRect outside{4, 0, 8, 5};
    EXPECT_EQ(GetRecthalfCD8(&img, &outside, &half), 0);
}

// Get_FocusValue's figures equal a measurement of the area the road should take.
TEST(FocusValue, RoadChoice) {
    ScopedArena arena;
    // Noise makes the figures depend on the exact pixels sampled, so a shifted area, a wrong step
    // or the wrong road would show. The fixed seed keeps the run repeatable.
    std::mt19937 rng(7);
    Image frame(320, 240);
    for (auto &v : frame.data) v = static_cast<unsigned char>(rng() % 256);
    CdImage img = frame.view();
    struct Case {
        const char *name;
        float magnification;
        bool half;
        int step;
    };
    const Case cases[] = {
        {"plain at 1.0", 1.0f, false, 1},
        {"plain at 2.9", 2.9f, false, 2},
        {"half at 3.0", 3.0f, true, 2},
        {"half at 4.0", 4.0f, true, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both roads cover the same part of the frame, 200 x 150 from (60, 45); the half-size road
        // reads every second pixel of it, which gives 100 x 75.
        Image area(c.half ? 100 : 200, c.half ? 75 : 150);
        area.bpl = area.width;
        for (int y = 0; y < area.height; ++y)
            for (int x = 0; x < area.width; ++x)
                area.data[y * area.bpl + x] =
                    c.half ? frame.at(60 + 2 * x, 45 + 2 * y) : frame.at(60 + x, 45 + y);
        CdImage a = area.view();
        // The figures are taken after histogram equalisation, so the expected area must go through
        // it too before it is measured.
        LH2_HistoEqualizer(&a, 1, 1);
        FocusMetrics want{};
        // No previous area is given, and motion is left out of the comparison below, because it
        // depends on what the static buffers hold from earlier calls.
        ztapFocus_Ev(c.step, &a, nullptr, nullptr, 2, &want);
        FocusMetrics got{};
        EXPECT_EQ(Get_FocusValue(&img, &got, 0, c.magnification), want.focus);
        EXPECT_EQ(got.focus, want.focus);
        EXPECT_EQ(got.edgeCount, want.edgeCount);
        EXPECT_EQ(got.mean, want.mean);
        EXPECT_EQ(got.bright, want.bright);
    }
}

TEST(FocusValue, MotionComparesWithThePreviousFrame) {
    ScopedArena arena;
    Image a = edgeImage(320, 240), b(320, 240, 100);
    // Stripes four pixels wide put edges all over the area, which the motion figure needs in order
    // to report anything.
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) b.at(x, y) = static_cast<unsigned char>(x % 8 < 4 ? 30 : 220);
    CdImage ia = a.view(), ib = b.view();
    FocusMetrics m{};
    // This call only stores a picture to compare with; its own motion would be measured against
    // whatever an earlier test left behind.
    Get_FocusValue(&ia, &m, 0, 1.0f);
    Get_FocusValue(&ib, &m, 0, 1.0f);
    EXPECT_GT(m.motion, 20) << "a different picture moved";
    Get_FocusValue(&ib, &m, 0, 1.0f);
    EXPECT_EQ(m.motion, 0) << "the same picture again is steady";
    CdImage none{};
    EXPECT_EQ(Get_FocusValue(&none, &m, 0, 1.0f), 0);
    EXPECT_EQ(m.darkest, 255);
}

// One call of the decision: ProcStatus elements 10 (focus), 11 (motion) and 16 (lines read).
struct Call {
    // The first three go in as arguments, the next three through the status array, and the last is
    // the value returned.
    int count, mode, n, focus, motion, lines, expected;
};

// A result of 0 asks for no refocus; the other results here are the count passed in, that count
// plus one, or plus two when the figure falls under a third of the maximum. For example, 2600 / 2
// = 1300 is under 4000 / 3, so a count of 0 gives 2 and a count of 1 gives 3.
TEST(NeedFocus, DecisionBranches) {
    struct Case {
        const char *name;
        std::vector<Call> calls;
    };
    // In mode 0 F = focus / 5, otherwise focus / 2; "M 4000" primes the running maximum.
    const Call primeM4000{0, 1, 0, 8000, 30, 0, 0};
    // Between a third and a half of the maximum, motion decides: 3800 / 2 = 1900 is under 2000,
    // which refocuses at motion 60 but not at 61.
    const Case cases[] = {
        {"mode 0, new second maximum with n above 1", {{3, 0, 2, 5000, 0, 0, 0}}},
        {"mode 0, low figure once", {{0, 0, 1, 2500, 0, 0, 1}}},
        {"mode 0, high figure", {{0, 0, 1, 6000, 0, 0, 0}}},
        {"small M, low figure, still camera", {{0, 1, 0, 1000, 30, 0, 1}}},
        {"small M, low figure, motion 50, nothing read", {{0, 1, 0, 1000, 50, 0, 1}}},
        {"small M, low figure, motion 50, lines read", {{0, 1, 0, 1000, 50, 1, 0}}},
        {"small M, high figure, still", {{5, 1, 0, 7000, 30, 0, 0}}},
        {"small M, high figure, moving, lines read", {{5, 1, 0, 7000, 50, 1, 0}}},
        {"small M, high figure, moving, nothing read", {{5, 1, 0, 7000, 50, 0, 5}}},
        {"motion 80 or more refocuses", {{1, 1, 0, 1000, 85, 0, 2}}},
        {"M 4000, figure under half", {primeM4000, {0, 1, 0, 3000, 50, 0, 1}}},
        {"M 4000, figure 2500", {primeM4000, {0, 1, 0, 5000, 50, 0, 0}}},
        {"M 4000, figure 1900, motion 61", {primeM4000, {0, 1, 0, 3800, 61, 0, 0}}},
        {"M 4000, figure 1900, motion 60", {primeM4000, {0, 1, 0, 3800, 60, 0, 1}}},
        {"M 4000, figure 1300 is under a third", {primeM4000, {0, 1, 0, 2600, 30, 0, 2}}},
        {"M 4000, figure 3500, still", {primeM4000, {4, 1, 0, 7000, 30, 0, 0}}},
        {"M 4000, figure 3500, moving, lines read", {primeM4000, {4, 1, 0, 7000, 50, 1, 0}}},
        {"M 4000, figure 3500, moving", {primeM4000, {4, 1, 0, 7000, 50, 0, 4}}},
        // After a refocus (count above 1) the maximum is forgotten: 1500 with lines read no
        // longer counts as under half of 4000.
        {"refocus forgets M", {primeM4000, {4, 1, 0, 7000, 50, 0, 4}, {0, 1, 0, 3000, 30, 1, 0}}},
        {"M 4000 kept, 1500 with lines read", {primeM4000, {0, 1, 0, 3000, 30, 1, 1}}},
        // A count of 1 keeps V and M: the next figure of 1300 is under a third of 4000.
        {"count 1 keeps M", {primeM4000, {0, 1, 0, 3000, 50, 0, 1}, {1, 1, 0, 2600, 30, 0, 3}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The running maximum outlives a call, so every case starts from a clean state, while the
        // calls within a case build on each other and their order matters.
        tavi::cardvision::resetFocusState();
        int step = 0;
        for (const Call &k : c.calls) {
            int status[40] = {};
            status[10] = k.focus;
            status[11] = k.motion;
            status[16] = k.lines;
            EXPECT_EQ(Ostrel_GetNeedFocus(k.count, k.mode, k.n, status), k.expected)
                << "call " << step;
            ++step;
        }
    }
    EXPECT_EQ(Ostrel_GetNeedFocus(3, 1, 0, nullptr), 0);
}

TEST(RectFill, OutsideAndLowLevels) {
    Image img(10, 8, 100);
    img.at(3, 3) = 0;
    img.at(4, 4) = 8;
    img.at(5, 5) = 9;
    img.at(0, 0) = 2;
    CdImage v = img.view();
    CdRect whole{0, 0, 9, 7};
    Image before = img;
    ASSERT_EQ(CD_RectFill(&v, &whole, 50), 1);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 10; ++x) {
            int was = before.at(x, y);
            // Inside the rectangle levels below 9 are raised to 8, so 0 and 2 become 8 while 9
            // stays. The whole image is inside here, so the fill level 50 appears nowhere.
            EXPECT_EQ(img.at(x, y), was < 9 ? 8 : was) << x << "," << y;
        }
    CdRect inner{2, 2, 6, 5};
    ASSERT_EQ(CD_RectFill(&v, &inner, 50), 1);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 10; ++x) {
            bool inside = x >= 2 && x <= 6 && y >= 2 && y <= 5;
            if (!inside) {
                EXPECT_EQ(img.at(x, y), 50) << x << "," << y;
            }
        }
    EXPECT_EQ(img.at(3, 3), 8);
    EXPECT_EQ(img.at(5, 5), 9);
    Image colour(4, 4, 0, 24);
    CdImage cv = colour.view();
    EXPECT_EQ(CD_RectFill(&cv, &whole, 50), 0);
    EXPECT_EQ(colour.data[0], 0);
}

TEST(LegacyFocus, EdgeFigures) {
    Image cur = edgeImage(40, 30), prev(40, 30, 100);
    CdImage c = cur.view(), p = prev.view();
    FocusMetrics m{};
    int sum1 = Focus_Ev(&c, &p, nullptr, 2, &m);
    // Every row from 2 to H - 3 (26 rows); of the even columns 2..36 only 20 sits at the edge
    // (19 is odd), with strength and weight 200.
    const int rows = 26;
    EXPECT_EQ(m.edgeCount, rows);
    // The return value is the total, 40000 * 26 = 1040000, while focus is that total divided by
    // the 26 edge pixels.
    EXPECT_EQ(sum1, 200 * 200 * rows);
    EXPECT_EQ(m.focus, 40000);
    // Every sampled pixel moved by 100: 26 rows x 18 columns x 200 / (36 x 26).
    EXPECT_EQ(m.motion, rows * 18 * 200 / (36 * 26));
}

TEST(LegacyFocus, LensPositionStaysInRange) {
    tavi::cardvision::resetFocusState();
    std::mt19937 rng(11);
    int stable = -1;
    // The search carries its state from call to call, so a long random run drives it into many
    // combinations; both limits, 50 and 255, are allowed positions.
    for (int i = 0; i < 2000; ++i) {
        FocusMetrics m{};
        m.focus = static_cast<int>(rng() % 20000);
        m.motion = static_cast<int>(rng() % 100);
        m.edgeMean10 = static_cast<int>(rng() % 100);
        int pos = NextFocusValue(&m, 0, static_cast<int>(i % 4), i, &stable);
        ASSERT_GE(pos, 50) << i;
        ASSERT_LE(pos, 255) << i;
    }
    // A steady, sharp scene settles into small steps and reports it.
    tavi::cardvision::resetFocusState();
    // Starting again from -1 means that a value above 3 has to come from the steady calls below.
    stable = -1;
    for (int i = 0; i < 60; ++i) {
        FocusMetrics m{};
        m.focus = 20000;
        m.edgeMean10 = 80;
        NextFocusValue(&m, 0, 1, i, &stable);
    }
    EXPECT_GT(stable, 3);
    ScopedArena arena;
    Image frame = edgeImage(320, 240);
    CdImage img = frame.view();
    // The same limits hold when the figures are measured from a frame instead of handed in; the
    // search state of the loop above is still in place here.
    int pos = stdDic_PreViewFocussing(&img, 2, 0, &stable);
    EXPECT_GE(pos, 50);
    EXPECT_LE(pos, 255);
}

}  // namespace
