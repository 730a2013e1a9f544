// Tests of the inner steps of the preview helpers that the JNI surface does not show on its own:
// the mean level of a strip, the strip layout, the marking rules of the border test, the luma
// crop's addressing, and the chroma address helper.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ocr/frameprep/frame_convert.h"
#include "ocr/frameprep/frame_measure.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(FramePrepMean, InnerAreaOfEveryOtherRow) {
    struct Case {
        const char *what;
        int w, h;
        Bytes img;
        int want;
    } cases[] = {
        // 7 rows: no margin rows; rows 0, 2, 4 and 6 count, the odd rows (255) do not.
        {"seven rows", 1, 7, {10, 255, 20, 255, 30, 255, 40}, 25},
        {"no rows", 4, 0, {}, 0},
        {"no columns left inside the margins", 0, 8, {}, 0},
        {"mean truncates", 2, 1, {1, 2}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Get_avgValueCard(c.img.data(), c.w, c.h), c.want);
    }

    // 16 x 16: margins of 2 rows and 2 columns; rows 2, 4, ..., 12 and columns 2 .. 13 count.
    Bytes img(16 * 16, 255);
    for (int y = 2; y < 14; y++) {
        for (int x = 2; x < 14; x++) img[y * 16 + x] = (y % 2 == 0) ? 100 : 0;
    }
    EXPECT_EQ(Get_avgValueCard(img.data(), 16, 16), 100);
}

TEST(FramePrepStrips, LayoutAlongTheRectangle) {
    ASSERT_EQ(Set_edge_area(10, 20, 110, 220, 5, 7), 1);
    const KelRect want[4] = {
        {10, 20, 17, 220},    // left
        {10, 20, 110, 25},    // top
        {103, 20, 110, 220},  // right
        {10, 215, 110, 220},  // bottom
    };
    for (int side = 0; side < 4; side++) {
        SCOPED_TRACE(side);
        EXPECT_EQ(m_pSidesRect[side].left, want[side].left);
        EXPECT_EQ(m_pSidesRect[side].top, want[side].top);
        EXPECT_EQ(m_pSidesRect[side].right, want[side].right);
        EXPECT_EQ(m_pSidesRect[side].bottom, want[side].bottom);
    }
    EXPECT_EQ(KelSetRect(nullptr, 1, 2, 3, 4), 0);
    KelRect r{};
    EXPECT_EQ(KelSetRect(&r, 1, 2, 3, 4), 1);
    EXPECT_EQ(r.right, 3);
}

// A strip w x h with a dark side (60) and a light side: vertical edge between columns
// edge - 1 and edge, or horizontal edge between rows.
Bytes edgeStrip(int w, int h, int edge, bool vertical, uint8_t light) {
    Bytes s(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) s[y * w + x] = ((vertical ? x : y) < edge) ? 60 : light;
    }
    return s;
}

TEST(FramePrepBorder, MarksAndJudgement) {
    struct Case {
        const char *what;
        int w, h;
        Bytes strip;
        int percent, threshold;
        int want;
    } cases[] = {
        {"tall strip, vertical edge", 20, 40, edgeStrip(20, 40, 10, true, 200), 50, 100, 1},
        {"wide strip, horizontal edge", 40, 20, edgeStrip(40, 20, 10, false, 200), 50, 100, 1},
        // 38 of 40 rows hold a mark: enough for 90 %, not for 100 %.
        {"tall strip, 90 %", 20, 40, edgeStrip(20, 40, 10, true, 200), 90, 100, 1},
        {"tall strip, 100 %", 20, 40, edgeStrip(20, 40, 10, true, 200), 100, 100, 0},
        // Dark pixels next to a saturated (255) row above or below are never marked.
        {"vertical edge against 255", 20, 40, edgeStrip(20, 40, 10, true, 255), 50, 100, 0},
        {"vertical edge against 254", 20, 40, edgeStrip(20, 40, 10, true, 254), 50, 100, 1},
        // Strongest response at the edge: 3 x 140 = 420; it must exceed the threshold.
        {"threshold at the response", 20, 40, edgeStrip(20, 40, 10, true, 200), 50, 420, 0},
        {"threshold just below", 20, 40, edgeStrip(20, 40, 10, true, 200), 50, 419, 1},
        // An edge across a tall strip (a top or bottom border seen from the side strip) spreads
        // over one row only.
        {"tall strip, horizontal edge", 20, 40, edgeStrip(20, 40, 20, false, 200), 50, 100, 0},
        {"uniform", 20, 40, Bytes(800, 60), 0, 0, 0},
        {"two columns", 2, 40, edgeStrip(2, 40, 1, true, 200), 0, 0, 0},
        {"two rows", 40, 2, edgeStrip(40, 2, 20, true, 200), 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        invalidateEdgeValue = c.threshold;
        EXPECT_EQ(IsEdgeDetected(c.strip.data(), c.w, c.h, c.percent), c.want);
    }
}

TEST(FramePrepBorder, StripCopiesAreReleased) {
    Bytes frame(100 * 100, 60);
    for (int y = 20; y < 80; y++) {
        for (int x = 20; x < 80; x++) frame[y * 100 + x] = 200;
    }
    EXPECT_EQ(EdgeDetection(frame.data(), 100, 100, 10, 10, 90, 90, 20, 20, 50, 100), 0xF);
    EXPECT_EQ(invalidateEdgeValue, 100);
    for (uint8_t *block : m_pSideData) EXPECT_EQ(block, nullptr);
}

TEST(FramePrepGrayCrop, EveryPixelComesFromItsRowAndColumn) {
    // A 6 x 5 luma plane of distinct bytes. Crops as wide as the stride run into the next row
    // when they start past column 0: each pixel (x, y) is still byte y * stride + x.
    Bytes plane(6 * 5);
    for (size_t i = 0; i < plane.size(); i++) plane[i] = static_cast<uint8_t>(i + 1);
    struct Case {
        int stride, left, top, right, bottom;
    } cases[] = {
        {6, 0, 0, 6, 5},  // the whole plane
        {6, 0, 1, 6, 3},  // whole rows
        {6, 2, 1, 8, 3},  // as wide as the stride, from column 2
        {5, 1, 0, 6, 4},  // the same with rows of 5 bytes
        {6, 1, 2, 4, 5},  // inner crop
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "stride " << c.stride << " crop " << c.left << ","
                                        << c.top << "," << c.right << "," << c.bottom);
        Bytes want;
        for (int y = c.top; y < c.bottom; y++) {
            for (int x = c.left; x < c.right; x++) want.push_back(plane[y * c.stride + x]);
        }
        Bytes got(want.size() + 1, 0xEE);
        glyphYUV422SPtoGRAY(plane.data(), got.data(), c.stride, c.left, c.top, c.right, c.bottom);
        want.push_back(0xEE);
        EXPECT_EQ(got, want);
    }
}

TEST(FramePrepChroma, PairAddressInNv21) {
    unsigned char frame[16 * 4 * 3 / 2] = {};
    struct Case {
        int x, y;
        int want;
    } cases[] = {{0, 0, 64}, {1, 0, 64}, {5, 3, 84}, {5, 2, 84}, {15, 1, 78}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        EXPECT_EQ(GetUV(frame, c.x, c.y, 16, 4) - frame, c.want);
    }
}

}  // namespace
