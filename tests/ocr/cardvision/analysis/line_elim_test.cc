// Smoothing and contour line elimination: the smoothing filters' edge cases, which strokes the
// sliding-window elimination removes and what it leaves beside them, the bottom-sixteenth rule of
// the vertical extractor, gap bridging, a drawn form cleaned of its rules, and tiny planes.
#include <gtest/gtest.h>

#include "ocr/cardvision/analysis/line_elim.h"
#include "tests/ocr/cardvision/support/cv_pictures.h"

namespace {

using tavi::test::cv::Image;
using tavi::test::cv::ScopedArena;

// Both corners are inclusive and only an exact 0 counts, so a rectangle from 80 to 90 by 30 to 34
// holds at most 11 * 5 = 55.
int blackIn(const Image &im, int l, int t, int r, int b) {
    int n = 0;
    for (int y = t; y <= b; ++y)
        for (int x = l; x <= r; ++x) n += im.at(x, y) == 0;
    return n;
}

TEST(LineElim, SmoothingEdgeCases) {
    ScopedArena arena;
    struct Case {
        const char *name;
        int w, h;
    };
    // None of these sizes has a pixel with neighbours on all four sides, so the filter must change
    // nothing.
    for (const Case &c :
         {Case{"two rows", 9, 2}, Case{"two columns", 2, 9}, Case{"one pixel", 1, 1}}) {
        SCOPED_TRACE(c.name);
        Image im(c.w, c.h, 0);
        for (size_t i = 0; i < im.data.size(); ++i) im.data[i] = static_cast<unsigned char>(i * 37);
        const Image before = im;
        CdImage v = im.view();
        Smooth_CDIMG(&v);
        EXPECT_EQ(im.data, before.data);
    }
    // The cross mean of the inner pixels, read from the input as it was; the border stays.
    Image im(5, 4, 100);
    im.at(2, 1) = 200;
    CdImage v = im.view();
    Smooth_CDIMG(&v);
    // All three crosses contain the bright pixel once: 600 / 5 = 120. Reading already smoothed
    // values would give 124 here, since the left neighbour would be 120 by then.
    EXPECT_EQ(im.at(2, 1), (200 + 4 * 100) / 5);
    EXPECT_EQ(im.at(1, 1), (200 + 4 * 100) / 5);
    EXPECT_EQ(im.at(2, 2), (200 + 4 * 100) / 5);
    EXPECT_EQ(im.at(2, 0), 100);
    // Limit 0 blends nothing; a small limit keeps an edge.
    Image g(16, 8, 0);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) g.at(x, y) = static_cast<unsigned char>(x < 8 ? 20 : 220);
    CdImage gv = g.view();
    std::vector<unsigned char> out(g.data.size());
    unsigned char *o = out.data();
    Get_DifCDIMG(&gv, &o, 0);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 16 * 8, g.data.begin()));
    // The step of 200 between columns 7 and 8 is far above the limit of 30, so neither side may
    // take on any of the other.
    Get_DifCDIMG(&gv, &o, 30);
    EXPECT_EQ(out[3 * 16 + 7], 20);
    EXPECT_EQ(out[3 * 16 + 8], 220);
}

TEST(LineElim, WindowDecidesWhichStrokesGo) {
    ScopedArena arena(16 << 20);
    struct Case {
        const char *name;
        int length;
        bool removed;
    };
    for (const Case &c : {Case{"150 pixels stay", 150, false}, Case{"400 pixels go", 400, true}}) {
        SCOPED_TRACE(c.name);
        Image im(600, 100);
        // Three rows thick, so a stroke that stays must still have 3 * length black pixels: 450
        // for the short one.
        im.rect(50, 40, 50 + c.length - 1, 42, 0);
        // Ink more than 5 rows above and below the stroke, in the same columns, survives.
        im.rect(80, 30, 90, 34, 0);
        im.rect(120, 48, 130, 52, 0);
        CdImage v = im.view();
        EXPECT_EQ(stdEliminate_Line(&v), 1);
        if (c.removed)
            EXPECT_EQ(blackIn(im, 50, 40, 50 + c.length - 1, 42), 0);
        else
            EXPECT_EQ(blackIn(im, 50, 40, 50 + c.length - 1, 42), 3 * c.length);
        EXPECT_EQ(blackIn(im, 80, 30, 90, 34), 55);
        EXPECT_EQ(blackIn(im, 120, 48, 130, 52), 55);
        // Removal may only write white: a helper mark left behind would show up as some other
        // value.
        for (unsigned char b : im.data) ASSERT_TRUE(b == 0 || b == 255);
    }
    // A vertical stroke goes as well.
    Image im(100, 500);
    im.rect(40, 30, 42, 460, 0);
    CdImage v = im.view();
    ElimLine_ByContour(v.pixels, v.bytesPerLine, v.height, 160);
    EXPECT_EQ(blackIn(im, 40, 30, 42, 460), 0);
}

TEST(LineElim, BottomSixteenthRuleOfTheVerticalExtractor) {
    ScopedArena arena(32 << 20);
    const int w = 64, h = 1024;
    for (bool marked : {false, true}) {
        SCOPED_TRACE(marked);
        std::vector<unsigned char> plane(w * h, 255), marks(w * h, marked ? 1 : 0);
        // The stroke covers rows 965 to 1014. The bottom sixteenth of 1024 rows starts at 960, so
        // all of it lies there and the marks decide its fate.
        for (int y = 965; y < 1015; ++y)
            for (int x = 30; x < 33; ++x) plane[y * w + x] = 0;
        EXPECT_EQ(yLine_ContourExtract(marks.data(), plane.data(), w, h, 40), 1);
        int written = 0;
        // The plane is both input and output. Afterwards 0 is the background, so any other byte
        // belongs to an extracted line.
        for (unsigned char b : plane) written += b != 0;
        if (marked) {
            EXPECT_EQ(written, 0) << "left out";
        } else {
            EXPECT_GT(written, 80);
            // The value written is the stroke's height divided by its width, 50 / 3 = 16 in whole
            // numbers.
            EXPECT_EQ(plane[990 * w + 30], 50 / 3);
        }
    }
}

TEST(LineElim, GapBridging) {
    // Row 1 of an 10 x 4 plane: runs 1-2 and 4-5 (gap 1) bridge, 7-8 after a gap of... 1 as well;
    // a gap of three columns stays.
    std::vector<unsigned char> plane(12 * 4, 0), scratch(12 * 4);
    for (int x : {1, 2, 4, 5, 9, 10}) plane[12 + x] = 1;
    xBox_preProcessing(plane.data(), scratch.data(), 12, 4);
    EXPECT_EQ(plane[12 + 3], 1);
    // Columns 6 to 8 separate the runs ending at 5 and starting at 9, which is too wide to bridge.
    EXPECT_EQ(plane[12 + 6], 0);
    EXPECT_EQ(plane[12 + 7], 0);
    std::vector<unsigned char> col(4 * 12, 0);
    // The same layout turned by a quarter: row 3 is the gap of one between rows 1-2 and 4-5.
    for (int y : {1, 2, 4, 5}) col[y * 4 + 1] = 1;
    yBox_preProcessing(col.data(), scratch.data(), 4, 12);
    EXPECT_EQ(col[3 * 4 + 1], 1);
}

TEST(LineElim, FormLosesItsRulesAndKeepsItsText) {
    ScopedArena arena(32 << 20);
    const auto form = tavi::test::cv::drawForm(800, 720);
    Image bw(800, 720);
    // The form has gray shades, while the elimination works on 0 and 255, so it is split at 128
    // first.
    for (int y = 0; y < 720; ++y)
        for (int x = 0; x < 800; ++x) bw.at(x, y) = form.at(x, y) < 128 ? 0 : 255;
    CdImage v = bw.view();
    stdEliminate_Line(&v);
    long rule = 0, ruleLeft = 0, text = 0, textLeft = 0;
    for (int y = 0; y < 720; ++y)
        for (int x = 0; x < 800; ++x) {
            if (form.at(x, y) >= 128) continue;
            bool left = bw.at(x, y) == 0;
            // Mask value 2 marks rules and 1 marks text. Only pixels that were dark in the form
            // are counted, so the shares below measure what remained of the ink.
            if (form.maskAt(x, y) == 2) rule++, ruleLeft += left;
            if (form.maskAt(x, y) == 1) text++, textLeft += left;
        }
    // Guards the divisions below and makes sure that the shares rest on enough pixels to mean
    // something.
    ASSERT_GT(rule, 1000);
    ASSERT_GT(text, 1000);
    EXPECT_LT(static_cast<double>(ruleLeft) / rule, 0.05);
    EXPECT_GT(static_cast<double>(textLeft) / text, 0.95);
}

TEST(LineElim, RunDeletions) {
    ScopedArena arena(16 << 20);
    Image im(300, 60);
    // The line is 261 pixels long, well over the run length of 100, while the 10 x 10 block is far
    // below it and must keep all 100 pixels.
    im.rect(20, 30, 280, 31, 0);
    im.rect(40, 10, 49, 19, 0);
    CdImage v = im.view();
    EXPECT_EQ(stdContourLongLine_Delete(&v, 100), 1);
    EXPECT_EQ(blackIn(im, 20, 30, 280, 31), 0);
    EXPECT_EQ(blackIn(im, 40, 10, 49, 19), 100);
    // Contours shorter than twice the run length: nothing is erased.
    Image s(300, 60);
    s.rect(20, 30, 120, 31, 0);
    const Image before = s;
    CdImage sv = s.view();
    // The stroke is 101 x 2, so its outline is a little over 200 pixels, below 2 * 110 = 220. With
    // 40 the bound is 80 and erasing begins.
    EXPECT_EQ(stdContourxLine_Delete(&sv, 110), 1);
    EXPECT_EQ(s.data, before.data);
    EXPECT_EQ(stdContourxLine_Delete(&sv, 40), 1);
    // Any loss from the full 101 * 2 = 202 pixels passes; the stroke need not vanish completely.
    EXPECT_LT(blackIn(s, 20, 30, 120, 31), 202);
}

TEST(LineElim, TinyAndRefusedPlanes) {
    ScopedArena arena;
    for (int w = 1; w <= 3; ++w)
        for (int h = 1; h <= 3; ++h) {
            Image im(w, h, 0);
            CdImage v = im.view();
            EXPECT_EQ(stdEliminate_Line(&v), 1);
            EXPECT_EQ(stdContourLongLine_Delete(&v, 1), 1);
            EXPECT_EQ(stdContourxLine_Delete(&v, 1), 1);
            std::vector<unsigned char> p(static_cast<size_t>(w) * h, 0), a(p.size(), 0);
            EXPECT_EQ(xLine_ContourExtract(a.data(), p.data(), w, h, 40), 1);
            // The marks may be null here, unlike the filled plane passed to the horizontal
            // extractor above.
            EXPECT_EQ(yLine_ContourExtract(nullptr, p.data(), w, h, 40), 1);
            xBox_preProcessing(p.data(), a.data(), w, h);
            yBox_preProcessing(p.data(), a.data(), w, h);
        }
    // Null planes and images return 1 like a finished run, so the result does not tell a caller
    // that nothing was done.
    EXPECT_EQ(ElimLine_ByContour(nullptr, 10, 10, 160), 1);
    EXPECT_EQ(stdEliminate_Line(nullptr), 1);
    Smooth_CDIMG(nullptr);
}

}  // namespace
