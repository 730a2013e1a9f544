// Contour-based cleaning and line removal: ruled lines of a drawn form removed while the text
// away from them keeps its ink, speck and stroke-end removal, the box lists and their limits,
// and rectangle copies.
#include <gtest/gtest.h>

#include <vector>

#include "ocr/cardvision/analysis/contour_clean.h"
#include "tests/ocr/cardvision/support/cv_pictures.h"
#include "tests/ocr/cardvision/support/cv_test_util.h"

namespace {

using tavi::test::cv::drawForm;
using tavi::test::cv::Image;
using tavi::test::cv::Picture;
using tavi::test::cv::ScopedArena;

// The form as a binary image of exactly width bytes per row (the width is a multiple of 4).
Image binaryForm(const Picture &form) { return form.toBinary(); }

// Share of rule ink removed, and share of text ink kept among text pixels farther than `away`
// from any rule ink.
void measure(const Picture &form, const Image &bw, int away, double *rulesGone, double *textKept) {
    long rules = 0, gone = 0, text = 0, kept = 0;
    for (int y = 0; y < form.height; ++y)
        for (int x = 0; x < form.width; ++x) {
            const unsigned char m = form.maskAt(x, y);
            if (m == 2) {
                ++rules;
                gone += bw.at(x, y) == 255;
            }
            if (m != 1 || form.at(x, y) >= 128) continue;
            bool nearRule = false;
            for (int dy = -away; dy <= away && !nearRule; ++dy)
                for (int dx = -away; dx <= away && !nearRule; ++dx) {
                    const int xx = x + dx, yy = y + dy;
                    nearRule = xx >= 0 && yy >= 0 && xx < form.width && yy < form.height &&
                               form.maskAt(xx, yy) == 2;
                }
            if (nearRule) continue;
            ++text;
            kept += bw.at(x, y) == 0;
        }
    *rulesGone = rules ? static_cast<double>(gone) / rules : 0;
    *textKept = text ? static_cast<double>(kept) / text : 0;
}

// Runs a line remover on the binary form and checks how much rule ink went and text ink stayed.
void expectRulesRemoved(const Picture &form, const char *name, bool (*run)(CdImage *),
                        double leastGone) {
    Image bw = binaryForm(form);
    CdImage v = bw.view();
    ASSERT_TRUE(run(&v)) << name;
    double gone = 0, kept = 0;
    measure(form, bw, 3, &gone, &kept);
    EXPECT_GE(gone, leastGone) << name;
    EXPECT_GE(kept, 0.97) << name;
}

TEST(ContourClean, RuledLinesOfAFormAreRemoved) {
    ScopedArena arena;
    const Picture form = drawForm(480, 320);
    // Without bridging, the cells' upright rules are cut where the level rules went: shorter
    // upright lengths, so less removed, for the variants that join nothing.
    struct Case {
        const char *name;
        bool (*run)(CdImage *);
        double leastGone;
    } cases[] = {
        {"stdDelete_LineComponent",
         [](CdImage *v) { return stdDelete_LineComponent(v, 2, 2, 60, 60, nullptr) == 1; }, 0.95},
        {"Delete_CHxLineComponent",
         [](CdImage *v) { return Delete_CHxLineComponent(v, 90, 90) == 1; }, 0.95},
        {"x", [](CdImage *v) { return stdDelete_xLineComponent(v, 90, 90) == 1; }, 0.9},
        {"L", [](CdImage *v) { return stdDelete_LLineComponent(v, 40, 90) == 1; }, 0.9},
        {"LineOnly", [](CdImage *v) { return stdDelete_LineOnlyComponent(v, 40, 90) == 1; }, 0.9},
        {"1st", [](CdImage *v) { return stdDelete_1stLineComponent(v, 90, 90, 0.0f) == 1; }, 0.9},
    };
    for (const Case &c : cases) expectRulesRemoved(form, c.name, c.run, c.leastGone);
}

TEST(ContourClean, LineCountsPerColumn) {
    ScopedArena arena;
    Image bw(120, 80, 255);
    bw.rect(5, 40, 114, 41, 0);  // a ruled line: removed
    bw.rect(30, 10, 33, 20, 0);  // two strokes in the same columns: two runs
    bw.rect(30, 50, 33, 60, 0);
    CdImage v = bw.view();
    std::vector<int> counts(120, -1);
    ASSERT_EQ(stdDelete_LineComponent(&v, 1, 2, 0, 60, counts.data()), 1);
    EXPECT_EQ(bw.at(60, 40), 255);
    EXPECT_EQ(counts[31], 2);
    EXPECT_EQ(counts[60], 0);
    EXPECT_EQ(counts[0], -1) << "only inner columns";
}

TEST(ContourClean, LineComponentsKeptForTheCaller) {
    ScopedArena arena;
    Image bw(120, 80, 255);
    bw.rect(5, 40, 114, 41, 0);  // level line
    bw.rect(60, 2, 61, 77, 0);   // upright line
    bw.rect(20, 10, 25, 20, 0);  // a blob
    const Image before = bw;
    CdImage v = bw.view();
    unsigned char *hl = nullptr, *vl = nullptr;
    ASSERT_EQ(Get_LineComponent(&v, 2, 60, 60, &hl, &vl), 1);
    ASSERT_NE(hl, nullptr);
    ASSERT_NE(vl, nullptr);
    EXPECT_EQ(hl[40 * 120 + 30], 0);
    EXPECT_EQ(hl[15 * 120 + 22], 255);
    EXPECT_EQ(vl[10 * 120 + 60], 0);
    EXPECT_EQ(vl[40 * 120 + 30], 255);
    EXPECT_EQ(bw.data, before.data) << "the image is not changed";
    Mpree(hl);
    Mpree(vl);
    ASSERT_EQ(Get_LineComponent(&v, 2, 0, 60, &hl, &vl), 1);
    EXPECT_EQ(vl, nullptr) << "no vertical pass without maxlen";
    Mpree(hl);
}

TEST(ContourClean, SpecksAndStrokeEnds) {
    ScopedArena arena;
    Image bw(60, 40, 255);
    bw.rect(5, 5, 6, 6, 0);      // a speck: 4 moves
    bw.rect(20, 10, 40, 25, 0);  // a block
    CdImage v = bw.view();
    ASSERT_EQ(ContourNoise_Delete(&v, 10), 1);
    EXPECT_EQ(bw.at(5, 5), 255);
    EXPECT_EQ(bw.at(30, 18), 0);
    EXPECT_EQ(bw.at(20, 10), 0) << "long outlines keep their pixels";

    // The reference decides: a speck on black reference stays.
    Image two(60, 40, 255), ref(60, 40, 255);
    two.rect(5, 5, 6, 6, 0);
    two.rect(30, 5, 31, 6, 0);
    ref.rect(28, 3, 33, 8, 0);
    CdImage tv = two.view(), rv = ref.view();
    ASSERT_EQ(ContourReferNoise_Delete(&rv, &tv, 10), 1);
    EXPECT_EQ(two.at(5, 5), 255);
    EXPECT_EQ(two.at(30, 5), 0);

    // A horizontal stroke loses one pixel at each end.
    std::vector<unsigned char> p(20 * 5, 255);
    for (int x = 5; x <= 14; ++x) p[2 * 20 + x] = 0;
    ASSERT_EQ(Delete_yochol2(p.data(), 20, 5), 1);
    EXPECT_EQ(p[2 * 20 + 5], 255);
    EXPECT_EQ(p[2 * 20 + 14], 255);
    EXPECT_EQ(p[2 * 20 + 6], 0);
    EXPECT_EQ(p[2 * 20 + 13], 0);
    // A bump on a straight edge goes, a notch is filled.
    std::vector<unsigned char> q(20 * 12, 255);
    for (int y = 5; y <= 10; ++y)
        for (int x = 2; x <= 17; ++x) q[y * 20 + x] = 0;
    q[4 * 20 + 9] = 0;      // bump above the top edge
    q[10 * 20 + 12] = 255;  // notch in the bottom edge
    ASSERT_EQ(Delete_yochol(q.data(), 20, 12), 1);
    EXPECT_EQ(q[4 * 20 + 9], 255);
    EXPECT_EQ(q[10 * 20 + 12], 0);
}

TEST(ContourClean, BoxLists) {
    ScopedArena arena;
    Image bw(200, 120, 255);
    bw.rect(10, 10, 59, 14, 0);     // 50 x 5: about 108 moves
    bw.rect(10, 30, 100, 34, 0);    // 91 wide: about 190 moves, extent 90
    bw.rect(120, 20, 125, 100, 0);  // 81 tall: about 172 moves
    bw.rect(150, 50, 152, 52, 0);   // small
    {
        Image c = bw;
        CdImage v = c.view();
        CdRect boxes[8];
        const int n = Contour_RectOut(&v, boxes, 8);
        ASSERT_EQ(n, 2);  // in raster order of their start pixels
        EXPECT_EQ(boxes[0].left, 120);
        EXPECT_EQ(boxes[0].bottom, 100);
        EXPECT_EQ(boxes[1].left, 10);
        EXPECT_EQ(boxes[1].right, 100);
        EXPECT_EQ(c.data, bw.data) << "the image comes back as it was";
        EXPECT_EQ(Contour_RectOut(&v, boxes, 1), 1) << "capacity";
        EXPECT_EQ(Contour_ALLOut(&v, boxes, 8), 4);
        EXPECT_EQ(ContourWhiteNoise_Delete(&v, 5, boxes, 8), 1);
        EXPECT_EQ(boxes[0].left, 150);
    }
    // More than 256 qualifying outlines: at most 256 boxes; flat ones are erased.
    Image many(400, 300, 255);
    for (int y = 4; y < 290; y += 10)
        for (int x = 4; x < 390; x += 10) many.rect(x, y, x + 4, y + 4, 0);
    many.rect(5, 295, 200, 296, 0);  // flat: erased
    CdImage mv = many.view();
    std::vector<CdRect> boxes(300);
    EXPECT_EQ(TRAXO_GetTraceElement(&mv, 8, boxes.data()), 256);
    EXPECT_EQ(many.at(100, 295), 255) << "flat outline erased";
    EXPECT_EQ(many.at(6, 6), 0);
}

TEST(ContourClean, RectangleCopies) {
    ScopedArena arena;
    Image src(40, 30, 0), dst(40, 30, 255);
    src.rect(10, 10, 20, 20, 77);
    CdImage s = src.view(), d = dst.view();
    const CdRect r{10, 10, 20, 20};
    ASSERT_EQ(RectAreaCpy(&s, &r, &d), 1);
    EXPECT_EQ(dst.at(15, 15), 77);
    EXPECT_EQ(dst.at(9, 15), 255);
    const CdRect beyond{30, 25, 90, 90};
    ASSERT_EQ(RectAreaCpy(&s, &beyond, &d), 1) << "clamped";
    EXPECT_EQ(dst.at(39, 29), 0);
    CdImage crop{};
    ASSERT_EQ(Get_RectCDImg(&s, &r, &crop), 1);
    EXPECT_EQ(crop.width, 11);
    EXPECT_EQ(crop.bytesPerLine, 12);
    EXPECT_EQ(crop.pixels[5 * 12 + 5], 77);
    EXPECT_EQ(crop.pixels[5 * 12 + 11], 255) << "padding is background";
    Mpree(crop.pixels);
    const CdRect off{50, 50, 60, 60};
    EXPECT_EQ(Get_RectCDImg(&s, &off, &crop), 0);
    EXPECT_EQ(crop.pixels, nullptr);
}

TEST(ContourClean, SoloLinesGoOnlyWhenIsolated) {
    ScopedArena arena;
    struct Case {
        bool neighbour;
        int mode;
        bool removed;
    } cases[] = {{false, 0, true}, {true, 0, false}, {true, 2, true}};
    for (const Case &c : cases) {
        std::vector<unsigned char> p(200 * 60, 255);
        for (int x = 40; x < 140; ++x) p[30 * 200 + x] = 0;  // a 1-pixel, 100-pixel stroke
        if (c.neighbour) p[(30 + 5) * 200 + 90] = p[(30 + 5) * 200 + 91] = 0;  // ink 5 below
        const int n = ElimSoloLine_ByContour(p.data(), 200, 60, c.mode);
        EXPECT_EQ(n, c.removed ? 1 : 0) << c.neighbour << c.mode;
        EXPECT_EQ(p[30 * 200 + 90], c.removed ? 255 : 0) << c.neighbour << c.mode;
        if (c.neighbour) {
            EXPECT_EQ(p[35 * 200 + 90], 0) << "the neighbour stays";
        }
    }
}

TEST(ContourClean, QuadEdgeAndBinary2d) {
    ScopedArena arena;
    const int w = 80, h = 40;
    std::vector<unsigned char> g(static_cast<size_t>(w) * h, 200), e(g.size());
    for (int y = 10; y < 30; ++y)
        for (int x = 30; x < 50; ++x) g[static_cast<size_t>(y) * w + x] = 40;
    ASSERT_EQ(Get_QuadEdge(g.data(), e.data(), w, h, 0), 1);
    EXPECT_EQ(e[20 * w + 29], 40) << "beside the step: the darkest neighbour";
    EXPECT_EQ(e[20 * w + 10], 255) << "flat";
    ASSERT_EQ(Binary_2d(0, 10, g.data(), w, h), 1);
    EXPECT_EQ(g[20 * w + 40], 0);
    EXPECT_EQ(g[5 * w + 5], 255);
    EXPECT_EQ(g[20 * w + 29], 0) << "edge pixels are ink";
}

}  // namespace
