// Frame comparison and colour and gray-level measures: area coverage between frames, gray work
// images, colour dominance, focus ranking of a sharp card against its blurred copy, level
// adjustments, gap filling and line drawing with points outside the image.
#include <gtest/gtest.h>

#include "ocr/cardvision/pipeline/frame_measure.h"
#include "tests/ocr/cardvision/support/cv_pictures.h"

namespace {

using tavi::test::cv::Image;
using tavi::test::cv::ScopedArena;

// Fills the global box tables of the current and the previous frame. std::copy does not check for
// room, so the lists must fit the tables; entries past the new count keep their old content and
// are ignored through the count.
void setTables(std::vector<CdRect> cur, std::vector<CdRect> prev) {
    CmpAreaNum = static_cast<int>(cur.size());
    std::copy(cur.begin(), cur.end(), rCmpArea);
    t1_CmpAreaNum = static_cast<int>(prev.size());
    std::copy(prev.begin(), prev.end(), t1_rCmpArea);
}

TEST(Measure, AreaCoverage) {
    struct Case {
        const char *name;
        std::vector<CdRect> cur, prev;
        int expected;
    };
    // With the limit 60, the small shift still overlaps by 28 by 19 of 30 by 20, about 89 percent,
    // and passes; the half shift keeps about 50 percent and fails. Sharing just an edge row or
    // column is no coverage, and two empty frames count as equal.
    const Case cases[] = {
        {"equal boxes", {{10, 10, 40, 30}}, {{10, 10, 40, 30}}, 1},
        {"touching in one row", {{10, 10, 40, 30}}, {{10, 30, 40, 50}}, 0},
        {"touching in one column", {{10, 10, 40, 30}}, {{40, 10, 60, 30}}, 0},
        {"both empty", {}, {}, 1},
        {"no previous boxes", {{10, 10, 40, 30}}, {}, 0},
        {"shifted by a little", {{10, 10, 40, 30}}, {{12, 11, 42, 31}}, 1},
        {"shifted by half", {{10, 10, 40, 30}}, {{25, 10, 55, 30}}, 0},
        {"a degenerate box", {{40, 30, 10, 10}}, {{10, 10, 40, 30}}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        setTables(c.cur, c.prev);
        EXPECT_EQ(Chk_CmpAreaBlock(60), c.expected);
    }
    setTables({{10, 10, 40, 30}}, {{11, 10, 41, 30}});
    EXPECT_EQ(SameLike_Area(1, 60), 1);
    EXPECT_EQ(SameLike_Area(5000, 60), 1) << "counts are capped at the table";
    // Counts beyond the tables are read as the tables' size: the previous boxes are uncovered.
    CmpAreaNum = -4;
    t1_CmpAreaNum = 1 << 30;
    EXPECT_EQ(Chk_CmpAreaBlock(60), 0);
    // Puts sane counts back after the out-of-range ones, so the block comparison below starts from
    // empty area tables.
    setTables({}, {});
    cblkNum = t1_cblkNum = 1;
    rblkPhrase[0] = t1_rblkPhrase[0] = CdRect{5, 5, 50, 20};
    rblkType[0] = t1_rblkType[0] = 1;
    EXPECT_EQ(SameLike_Block(1, 60), 1);
    // The boxes stay identical and only the type differs, so position alone is not enough for a
    // match.
    t1_rblkType[0] = 0;
    EXPECT_EQ(SameLike_Block(1, 60), 0);
    // There is no fixture to restore these globals, so the test clears the counts itself.
    cblkNum = t1_cblkNum = 0;
}

TEST(Measure, GrayWorkImages) {
    ScopedArena arena;
    // Row 0 becomes one colour, row 1 white, and row 2 keeps the fill value 0 as the black sample.
    Image colour(6, 3, 0, 32);
    for (int x = 0; x < 6; ++x) {
        unsigned char *p = &colour.data[static_cast<size_t>(x) * 4];
        p[0] = 30, p[1] = 60, p[2] = 90;
        unsigned char *q = &colour.data[static_cast<size_t>(colour.bpl) + x * 4];
        q[0] = q[1] = q[2] = 255;
    }
    CdImage s = colour.view(), t{};
    CD32CD8_gray(&s, &t);
    ASSERT_NE(t.pixels, nullptr);
    EXPECT_EQ(t.bitsPerPixel, 8);
    EXPECT_EQ(t.bytesPerLine, 8);
    // The plain mean of 30, 60 and 90 would be 60; 62 shows that the channels are weighted.
    EXPECT_EQ(t.pixels[0], 62);
    CdImage work{};
    Get_SegLineWorkCD(&s, &work);
    ASSERT_NE(work.pixels, nullptr);
    // The work image keeps away from the ends of the range: 0 becomes 4 and 255 becomes 250.
    EXPECT_EQ(work.pixels[2 * work.bytesPerLine], 4) << "black";
    EXPECT_EQ(work.pixels[work.bytesPerLine], 250) << "white";
    CdImage m{};
    CD32CD8_Gen2(&s, &m);
    EXPECT_EQ(m.pixels[0], 60);
    CD24CD8_Cor(&s, &m, 2);
    EXPECT_EQ(m.pixels[0], 60);
    // A depth the converters do not know writes nothing.
    CdImage odd = s, none{};
    odd.bitsPerPixel = 16;
    CD32CD8_gray(&odd, &none);
    EXPECT_EQ(none.pixels, nullptr);
}

TEST(Measure, ColourDominance) {
    struct Case {
        const char *name;
        unsigned char b, g, r;
        int expected;
    };
    // Channel bytes are stored blue, green, red. Red gives 2 and green gives 1, while 0 covers
    // both a tie and a gray with no leading channel.
    for (const Case &c :
         {Case{"pure red", 0, 0, 255, 2}, Case{"pure green", 0, 255, 0, 1},
          Case{"blue and green tie", 200, 200, 0, 0}, Case{"gray", 128, 128, 128, 0}}) {
        SCOPED_TRACE(c.name);
        Image im(40, 30, 0, 24);
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x) {
                unsigned char *p = &im.data[static_cast<size_t>(y) * im.bpl + x * 3];
                p[0] = c.b, p[1] = c.g, p[2] = c.r;
            }
        CdImage v = im.view();
        // Box edges are inclusive, so this covers all 40 by 30 pixels.
        CdRect box{0, 0, 39, 29};
        int edges[9], counts[4], counts3[3];
        EXPECT_EQ(GetValue_ColorEdge(&v, &box, 80, 120, 160, edges, counts), c.expected);
        // Two separate measures have to agree on the dominant channel.
        EXPECT_EQ(GetCorValue_Count(&v, &box, counts3), c.expected);
        EXPECT_GT(counts[3], 0);
        CdRect outside{-100, -100, 1000, 1000};
        // The box reaches past the image on all sides; the result is not compared, the call just
        // has to cope with it.
        GetValue_ColorEdge(&v, &outside, 80, 120, 160, edges, counts);
    }
    EXPECT_EQ(Get_ColorCheck(), 0);
    EXPECT_EQ(Get_DocuDirtype(), 0);
}

TEST(Measure, FocusRanksSharpAboveBlurred) {
    const auto card = tavi::test::cv::drawCard(640, 400);
    Image sharp = card.toImage(), blurred = tavi::test::cv::gaussianBlur(card, 2.0).toImage();
    CdImage s = sharp.view(), b = blurred.view();
    int ms[6] = {}, mb[6] = {};
    // Passing the frame as its own partner isolates sharpness from movement, which entry 3
    // measures between the two images.
    EXPECT_EQ(Focus_Ev2(&s, &s, 20, ms), 0);
    Focus_Ev2(&b, &b, 20, mb);
    EXPECT_GT(ms[1], mb[1]);
    EXPECT_GT(ms[4], mb[4]);
    EXPECT_EQ(ms[3], 0) << "the same frame twice has not moved";
    // Reuses ms, so entry 3 has to rise from the 0 checked just before.
    Focus_Ev2(&s, &b, 20, ms);
    EXPECT_GT(ms[3], 0);
    Image tiny(4, 4);
    CdImage t = tiny.view();
    // Nonzero starting values prove that an image too small to measure gets its entries written as
    // 0, while entry 2, preset to 77, is not touched.
    int mt[6] = {1, 1, 77, 1, 1, 1};
    Focus_Ev2(&t, &t, 20, mt);
    EXPECT_EQ(mt[0] + mt[1] + mt[3] + mt[4] + mt[5], 0);
    EXPECT_EQ(mt[2], 77);
}

TEST(Measure, LevelAdjustments) {
    Image im(64, 16, 0);
    // A ramp from 0 to 252 in steps of 4, so a column number times 4 is its original level.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 64; ++x) im.at(x, y) = static_cast<unsigned char>(x * 4);
    const Image before = im;
    CdImage v = im.view();
    Adjust_Contrast(&v, 0, 0);
    EXPECT_EQ(im.data, before.data);
    Adjust_Contrast(&v, 1 << 30, 1 << 30);
    // At extreme settings every level from 128 up, columns 32 onward, must saturate at 255 instead
    // of wrapping round; darker columns may take any value.
    for (int x = 0; x < 64; ++x) EXPECT_TRUE(im.at(x, 3) == 255 || x * 4 < 128) << x;
    Image dark(64, 16, 40);
    const Image darkBefore = dark;
    CdImage d = dark.view();
    UpLevel_Reduce(&d, nullptr, 10, 0);
    EXPECT_EQ(dark.data, darkBefore.data) << "clip level below 70";
    // Taken from before, because the contrast call has already altered im.
    Image lit = before;
    CdImage l = lit.view();
    UpLevel_Reduce(&l, nullptr, 25, 0);
    // Only the bright end is pulled down: 252 becomes 188, while level 40 in column 10 stays.
    EXPECT_EQ(lit.at(63, 0), 188);
    EXPECT_EQ(lit.at(10, 0), 40);
    Image target(64, 16, 255);
    CdImage t = target.view();
    CdRect box{-10, -10, 100, 100};
    BlackLevel_BW(&v, &t, &box, 10);
    Image gap(12, 12, 255);
    gap.rect(2, 5, 3, 5, 0);
    CdImage g = gap.view();
    CDcord_preproc(&g, 3);
    // The pixel started as ink, so this tiny isolated mark has been wiped to the background.
    EXPECT_EQ(gap.at(2, 5), 255);
}

TEST(Measure, LinesStayInsideTheImage) {
    Image im(20, 10);
    CdImage v = im.view();
    EXPECT_EQ(setLine2Line(&v, 0, 0, 19, 9), 1);
    // Both end points belong to the line.
    EXPECT_EQ(im.at(0, 0), 0);
    EXPECT_EQ(im.at(19, 9), 0);
    // The ends lie 4,000,000,000 apart, more than a 32-bit int can hold, so the distance cannot be
    // computed in plain int. The visible part must still fill row 5 from edge to edge.
    EXPECT_EQ(setLine2Line(&v, -2000000000, 5, 2000000000, 5), 1);
    for (int x = 0; x < 20; ++x) EXPECT_EQ(im.at(x, 5), 0);
    // The smallest int is written as a subtraction because 2147483648 itself does not fit in an
    // int.
    setLine2Line(&v, 2147483647, -2147483647 - 1, -2147483647 - 1, 2147483647);
    // Runs from the larger coordinates to the smaller, so both steps are negative.
    setLine2Line(&v, 3, 3, 2, 2);
}

}  // namespace
