// Edge-driven binarisers and contour measures: how far the maps spread per mode and pass count,
// the blend midpoint, the dark cut's limit, the centre-level cut with edge outlines, the contour
// outline filter, the wide-contour rectangle, the largest block and the anchors, and heap
// failures that must leave outputs white and images unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "ocr/cardvision/analysis/edge_bw.h"
#include "tests/ocr/cardvision/support/cv_test_util.h"
#include "tests/support/fault_injection.h"

namespace {

using tavi::test::cv::Image;
using tavi::test::cv::ScopedArena;

// Pixels of the min map below 255 and of the max map above 0.
struct Reach {
    long minSet = 0, maxSet = 0;
};

Reach mapReach(int mode, const Image &g, int passes) {
    Image copy = g;
    CdImage v = copy.view();
    const long long n = static_cast<long long>(v.bytesPerLine) * v.height;
    std::vector<unsigned char> block(static_cast<size_t>(4 * n));
    cdedge::buildMaps(mode, &v, v.pixels, 30, passes, block.data());
    Reach r;
    for (long long i = 0; i < n; ++i) {
        r.minSet += block[static_cast<size_t>(cdedge::kMin * n + i)] < 255;
        r.maxSet += block[static_cast<size_t>(cdedge::kMax * n + i)] > 0;
    }
    return r;
}

TEST(EdgeBw, SpreadingPassesPerMode) {
    Image g(48, 48, 200);
    g.rect(23, 23, 24, 24, 40);
    const Reach none = mapReach(0, g, 0), one = mapReach(0, g, 1), four = mapReach(0, g, 4),
                five = mapReach(0, g, 5), six = mapReach(0, g, 6);
    EXPECT_GT(none.maxSet, 0) << "the maps are built without spreading";
    EXPECT_GT(one.maxSet, none.maxSet);
    EXPECT_GT(one.minSet, none.minSet);
    // Mode 0: the max map stops after four passes, the min map goes on.
    EXPECT_GT(four.maxSet, one.maxSet);
    EXPECT_EQ(five.maxSet, four.maxSet);
    EXPECT_EQ(six.maxSet, four.maxSet);
    EXPECT_GT(five.minSet, four.minSet);
    EXPECT_GT(six.minSet, five.minSet);
    // Other modes spread both maps on every pass.
    EXPECT_GT(mapReach(1, g, 6).maxSet, mapReach(1, g, 4).maxSet);
    EXPECT_EQ(mapReach(0, g, -3).maxSet, none.maxSet) << "a negative count spreads nothing";
}

// A vertical step through a one-column middle level: 100, then 150 at column 20, then 200.
Image step() {
    Image g(40, 30, 200);
    g.rect(0, 0, 19, 29, 100);
    g.rect(20, 0, 20, 29, 150);
    return g;
}

TEST(EdgeBw, BlendLevelHundredIsTheMidpoint) {
    struct Case {
        int level;
        unsigned char middle;
    } cases[] = {{100, 0}, {99, 255}, {200, 0}, {50, 255}};
    for (const Case &c : cases) {
        Image g = step(), out(40, 30, 7);
        CdImage s = g.view(), o = out.view();
        CDimg_IEdgeBW(0, &s, &o, 30, 1, c.level, 0);
        EXPECT_EQ(out.at(20, 10), c.middle) << c.level;
        EXPECT_EQ(out.at(19, 10), 0) << c.level;
        EXPECT_EQ(out.at(30, 10), 255) << c.level;
        EXPECT_EQ(out.at(20, 0), 255) << "outside the scan rows " << c.level;
    }
}

TEST(EdgeBw, DarkCutOnlyUpToNinety) {
    struct Case {
        int blockLevel;
        bool cut;
    } cases[] = {{50, true}, {90, true}, {91, false}, {120, false}};
    for (const Case &c : cases) {
        Image g(64, 64, 220), out(64, 64);
        g.rect(16, 16, 47, 47, c.blockLevel);
        CdImage s = g.view(), o = out.view();
        CDimg_IEdgeBW(0, &s, &o, 30, 2, 100, 10);
        EXPECT_EQ(out.at(16, 30), 0) << "the block's edge " << c.blockLevel;
        EXPECT_EQ(out.at(32, 32), c.cut ? 0 : 255) << "the block's inside " << c.blockLevel;
        EXPECT_EQ(out.at(5, 5), 255) << c.blockLevel;
    }
    // Too small for the scan range and no dark cut: all white.
    Image tiny(6, 6, 0), out(6, 6, 7);
    CdImage s = tiny.view(), o = out.view();
    CDimg_IEdgeBW(1, &s, &o, 30, 2, 100, 0);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) EXPECT_EQ(out.at(x, y), 255);
}

TEST(EdgeBw, SmoothedAndEqualisedModesBinarise) {
    for (int mode : {-1, 1}) {
        Image g(64, 48, 210), out(64, 48);
        g.rect(10, 10, 14, 37, 60);  // an upright stroke
        g.rect(30, 20, 55, 23, 60);  // a level one
        CdImage s = g.view(), o = out.view();
        CDimg_IEdgeBW(mode, &s, &o, 30, 3, 100, 0);
        EXPECT_EQ(out.at(12, 20), 0) << mode;
        EXPECT_EQ(out.at(40, 21), 0) << mode;
        EXPECT_EQ(out.at(40, 40), 255) << mode;
        for (unsigned char v : out.data) ASSERT_TRUE(v == 0 || v == 255 || v == 7);
    }
    // The output must share the input's geometry; otherwise it is only whitened.
    Image g(64, 48, 210), other(32, 48, 7);
    CdImage s = g.view(), o = other.view();
    CDimg_IEdgeBW(0, &s, &o, 30, 3, 100, 0);
    EXPECT_EQ(other.at(3, 3), 255);
}

TEST(EdgeBw, HeapFailureLeavesTheOutputWhite) {
    Image g = step();
    // Mode 0 takes the map block, other modes the smoothed copy too: each refusal leaves the
    // output white, and the first run that refuses nothing binarises.
    cdedge::heapAlloc = tavi::test::faultyMalloc;
    for (int mode : {0, 1}) {
        for (long n = 0;; ++n) {
            SCOPED_TRACE(n);
            tavi::test::allocFaults().failOnce(n);
            Image out(40, 30, 7);
            CdImage s = g.view(), o = out.view();
            CDimg_IEdgeBW(mode, &s, &o, 30, 1, 100, 0);
            const bool refused = tavi::test::allocFaults().failed();
            tavi::test::allocFaults().disarm();
            const long black = std::count(out.data.begin(), out.data.begin() + 40 * 30, 0);
            if (!refused) {
                EXPECT_EQ(n, mode ? 2 : 1) << mode;
                EXPECT_GT(black, 0) << mode;
                break;
            }
            EXPECT_EQ(black, 0) << mode;
            ASSERT_LT(n, 3);
        }
    }
    // The tracers' code buffers: a refused one finds nothing and leaves the image as it was.
    Image bw(80, 80);
    bw.rect(2, 2, 30, 30, 0);
    const Image before = bw;
    CdImage v = bw.view();
    CdRect rects[100];
    tavi::test::allocFaults().failOnce(0);
    EXPECT_EQ(stdGet_MaxBlock(&v), 0);
    tavi::test::allocFaults().failOnce(0);
    EXPECT_EQ(Contour_Anchor(&v, rects), 0);
    tavi::test::allocFaults().disarm();
    cdedge::heapAlloc = std::malloc;
    EXPECT_EQ(bw.data, before.data);
    EXPECT_EQ(stdGet_MaxBlock(&v), 29 * 29);
    EXPECT_EQ(Contour_Anchor(&v, rects), 1);
}

TEST(EdgeBw, QuadEdgeOutlinesTheDarkSide) {
    ScopedArena arena;
    const int w = 64, h = 64;
    Image g(w, h, 200);
    g.rect(20, 20, 43, 43, 40);
    std::vector<unsigned char> out(static_cast<size_t>(w) * h, 7);
    Get_QuadEdge_forBOX(g.data.data(), out.data(), w, h, 0);
    long edges = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const unsigned char v = out[static_cast<size_t>(y) * w + x];
            ASSERT_TRUE(v == 0 || v == 255);
            if (v) continue;
            ++edges;
            EXPECT_TRUE(x >= 18 && x <= 45 && y >= 18 && y <= 45) << x << "," << y;
        }
    EXPECT_GT(edges, 40);
    EXPECT_EQ(out[32 * w + 32], 255) << "the inside of the square";
    EXPECT_LT(g.at(32, 32), 40) << "the gray plane is stretched";
}

TEST(EdgeBw, EdgeBinaryCutsAtTheCentreLevel) {
    ScopedArena arena;
    struct Case {
        int percent;
        unsigned char background;
    } cases[] = {{0, 255}, {60, 0}};
    for (const Case &c : cases) {
        const int w = 80, h = 80;
        Image g(w, h, 200);
        g.rect(30, 30, 50, 50, 40);
        Edge_Binary(0, c.percent, g.data.data(), w, h);
        EXPECT_EQ(g.at(40, 40), 0) << c.percent;
        EXPECT_EQ(g.at(5, 5), c.background) << c.percent;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) ASSERT_TRUE(g.at(x, y) == 0 || g.at(x, y) == 255);
    }
}

TEST(EdgeBw, FeatContourKeepsOutlinesBySize) {
    ScopedArena arena;
    const int w = 120, h = 60;
    std::vector<unsigned char> bw(static_cast<size_t>(w) * h, 255);
    auto rect = [&](int l, int t, int r, int b) {
        for (int y = t; y <= b; ++y)
            for (int x = l; x <= r; ++x) bw[static_cast<size_t>(y) * w + x] = 0;
    };
    auto at = [&](int x, int y) { return bw[static_cast<size_t>(y) * w + x]; };
    rect(5, 5, 6, 6);     // 4 moves: not traced
    rect(12, 5, 14, 7);   // 8 moves, 2 across: too small for a short outline
    rect(20, 5, 23, 8);   // 12 moves, 3 across: kept
    rect(30, 5, 39, 14);  // 36 moves, over the limit, kept as an outline
    rect(5, 30, 80, 30);  // a one-pixel line: too flat
    rect(5, 40, 80, 42);  // three rows: kept
    ASSERT_EQ(feat_contour(bw.data(), w, h, 16), 1);
    EXPECT_EQ(at(5, 5), 255);
    EXPECT_EQ(at(12, 5), 255);
    EXPECT_EQ(at(20, 5), 0);
    EXPECT_EQ(at(30, 10), 0) << "outline";
    EXPECT_EQ(at(34, 10), 255) << "inside";
    EXPECT_EQ(at(40, 30), 255);
    EXPECT_EQ(at(40, 40), 0);
    EXPECT_EQ(feat_contour(nullptr, w, h, 16), 0);
}

TEST(EdgeBw, MaxValidAreaNarrowsToWideContours) {
    ScopedArena arena;
    Image bw(100, 60);
    bw.rect(20, 20, 70, 24, 0);  // wide
    bw.rect(75, 40, 78, 44, 0);  // narrow
    struct Case {
        const char *name;
        int l, t, r, b;
        int el, et, er, eb;
    } cases[] = {
        {"narrowed", 10, 10, 90, 50, 20, 20, 70, 24},
        {"nothing wide enough", 72, 30, 95, 55, 72, 30, 95, 55},
        {"inverted", 90, 10, 10, 50, 90, 10, 10, 50},
        {"past the stride", 10, 10, 120, 50, 10, 10, 120, 50},
    };
    for (const Case &c : cases) {
        int l = c.l, t = c.t, r = c.r, b = c.b;
        Get_MaxValidArea(bw.data.data(), bw.bpl, &l, &t, &r, &b);
        EXPECT_EQ(l, c.el) << c.name;
        EXPECT_EQ(t, c.et) << c.name;
        EXPECT_EQ(r, c.er) << c.name;
        EXPECT_EQ(b, c.eb) << c.name;
    }
}

TEST(EdgeBw, LargestBlockAndAnchors) {
    Image white(60, 60, 255);
    CdImage wv = white.view();
    EXPECT_EQ(stdGet_MaxBlock(&wv), 0);
    for (unsigned char v : white.data) ASSERT_EQ(v, 255);
    Image bw(200, 200, 128);  // not black: white
    bw.rect(10, 10, 19, 19, 0);
    bw.rect(50, 50, 89, 89, 0);
    bw.rect(60, 60, 69, 69, 255);  // a hole in the large block
    CdImage v = bw.view();
    EXPECT_EQ(stdGet_MaxBlock(&v), 40 * 40 - 100);
    EXPECT_EQ(bw.at(150, 150), 255) << "strictly black and white";
    // Anchors: the large blobs outside the central band; never the centre, never a thin ring.
    Image page(300, 300);
    page.rect(5, 5, 40, 40, 0);        // a corner blob: an anchor
    page.rect(130, 130, 170, 170, 0);  // the centre
    page.rect(250, 100, 290, 140, 0);  // right edge, central rows: inside the band vertically
    page.rect(5, 250, 45, 290, 0);     // another corner
    page.rect(250, 250, 290, 290, 0);
    page.rect(252, 252, 288, 288, 255);  // hollowed: a ring, less than half black
    CdImage pv = page.view();
    CdRect rects[100];
    ASSERT_EQ(Contour_Anchor(&pv, rects), 2);
    EXPECT_EQ(rects[0].left, 5);
    EXPECT_EQ(rects[0].bottom, 40);
    EXPECT_EQ(rects[1].top, 250);
    // At most 100, however many qualify (about 190 blobs lie in the corners).
    Image many(1000, 1000);
    for (int y = 0; y + 26 < 1000; y += 30)
        for (int x = 0; x + 26 < 1000; x += 30) many.rect(x + 2, y + 2, x + 25, y + 25, 0);
    CdImage mv = many.view();
    std::vector<CdRect> lots(100);
    EXPECT_EQ(Contour_Anchor(&mv, lots.data()), 100);
}

}  // namespace
