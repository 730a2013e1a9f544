// Component records of the contour cleaners: the plate members' records and run density, the long
// bars they clear, line components and the removal of an underline crossing letters, the contour
// records of the box scan with their column heights, and the binariser that works from a
// half-size copy, measured against the drawn text's mask.
#include <gtest/gtest.h>

#include <vector>

#include "ocr/cardvision/analysis/contour_block.h"
#include "ocr/cardvision/analysis/contour_clean.h"
#include "ocr/cardvision/analysis/contour_trace.h"
#include "ocr/cardvision/analysis/mem_mana.h"
#include "tests/ocr/cardvision/support/cv_test_util.h"

namespace {

using tavi::test::cv::agreement;
using tavi::test::cv::Image;
using tavi::test::cv::litText;
using tavi::test::cv::ScopedArena;
using tavi::test::cv::textMask;

// Draws the test font's text as ink (0) into a binary image.
void drawText(Image &bw, const char *text, int x, int y, int scale) {
    const std::vector<unsigned char> m = textMask(bw.width, bw.height, text, x, y, scale);
    for (int yy = 0; yy < bw.height; ++yy)
        for (int xx = 0; xx < bw.width; ++xx)
            if (m[static_cast<size_t>(yy) * bw.width + xx]) bw.at(xx, yy) = 0;
}

// Walks a record's codes from its start point: the outline must close and stay inside its box.
void expectOutlineOf(const CdLineComponent &r) {
    ASSERT_NE(r.codes, nullptr);
    int x = r.x, y = r.y;
    for (int k = 0; k < r.length; ++k) {
        x += Xdir_ccwtrace[r.codes[k] & 15];
        y += Ydir_ccwtrace[r.codes[k] & 15];
        EXPECT_TRUE(x >= r.box.left && x <= r.box.right && y >= r.box.top && y <= r.box.bottom);
    }
    EXPECT_EQ(x, r.x);
    EXPECT_EQ(y, r.y);
}

TEST(ContourParts, LongBarsClearedFromTheOutput) {
    ScopedArena arena;
    Image bw(260, 120);
    bw.rect(20, 50, 219, 55, 0);   // a long bar
    bw.rect(20, 90, 79, 95, 0);    // too short
    bw.rect(150, 10, 160, 30, 0);  // an upright stroke
    Image out = bw;
    CdImage v = bw.view(), o = out.view();
    ASSERT_EQ(Contour_GreenLineUDClear(&o, &v, 0, 0), 1);
    EXPECT_EQ(bw.at(100, 49), 0) << "runs lengthened upwards";
    EXPECT_EQ(bw.at(100, 56), 0) << "and downwards";
    EXPECT_EQ(bw.at(155, 9), 0);
    for (int y = 50; y <= 55; ++y) {
        EXPECT_EQ(out.at(36, y), 255) << y;
        EXPECT_EQ(out.at(203, y), 255) << y;
        EXPECT_EQ(out.at(35, y), 0) << "16 pixels kept at each end " << y;
        EXPECT_EQ(out.at(204, y), 0) << y;
    }
    EXPECT_EQ(out.at(50, 92), 0) << "a short bar stays";
    EXPECT_EQ(out.at(155, 20), 0);
    // Both images must share their geometry.
    Image small(100, 100);
    CdImage s = small.view();
    EXPECT_EQ(Contour_GreenLineUDClear(&s, &v, 0, 0), 0);
}

TEST(ContourParts, PlateRecordsAndDensity) {
    ScopedArena arena;
    Image bw(400, 200);
    bw.rect(10, 10, 19, 19, 0);     // 36 moves: a record
    bw.rect(40, 10, 41, 10, 0);     // 2 moves: erased
    bw.rect(60, 10, 60, 10, 0);     // 1 move: erased
    bw.rect(80, 10, 82, 12, 0);     // 8 moves: neither
    bw.rect(100, 40, 389, 190, 0);  // 880 moves: too long
    CdImage v = bw.view();
    std::vector<CdPlateRecord> recs(1020);
    int traces = -1, density = -1;
    ASSERT_EQ(Contour_CarNumRcgn(&v, recs.data(), &traces, &density), 1);
    EXPECT_EQ(traces, 5);
    EXPECT_EQ(recs[0].box.left, 10);
    EXPECT_EQ(recs[0].box.bottom, 19);
    EXPECT_EQ(recs[0].workBox.right, 19) << "the box twice";
    EXPECT_EQ(recs[0].length, 36);
    EXPECT_EQ(bw.at(40, 10), 255);
    EXPECT_EQ(bw.at(60, 10), 255);
    EXPECT_EQ(bw.at(81, 11), 0);
    EXPECT_EQ(bw.at(200, 100), 0);
    // Fewer runs than the image is wide: the integer quotient is 0.
    EXPECT_EQ(density, 0);
    Image stripes(40, 40);
    for (int x = 0; x < 40; x += 2)
        for (int y = 0; y < 40; ++y) stripes.at(x, y) = 0;
    for (int y = 0; y < 40; y += 2)
        for (int x = 1; x < 40; x += 2) stripes.at(x, y) = 0;
    CdImage sv = stripes.view();
    Contour_CarNumRcgn(&sv, recs.data(), &traces, &density);
    // Full rows and columns have one run, the others 20: 420 runs each way, (420 / 40) squared.
    EXPECT_EQ(density, 100);
    // The count stops growing at 1020.
    Image many(700, 320);
    for (int y = 4; y + 7 < 320; y += 10)
        for (int x = 4; x + 7 < 700; x += 10) many.rect(x, y, x + 6, y + 6, 0);
    CdImage mv = many.view();
    EXPECT_EQ(Contour_CarNumRcgn(&mv, recs.data(), &traces, &density), 1020);
    EXPECT_GT(traces, 1020);
}

TEST(ContourParts, LineComponentRecords) {
    ScopedArena arena;
    Image bw(300, 100);
    bw.rect(10, 10, 29, 29, 0);   // 76 moves
    bw.rect(50, 10, 51, 11, 0);   // 4 moves: below minlen
    bw.rect(70, 10, 239, 14, 0);  // 170 wide: too wide
    bw.at(120, 60) = 0;           // an isolated pixel
    const Image before = bw;
    CdImage v = bw.view();
    CdLineComponent *recs = nullptr;
    ASSERT_EQ(Contour_CarNumRect(&v, &recs, 300, 8), 1);
    ASSERT_NE(recs, nullptr);
    EXPECT_EQ(recs[0].box.left, 10);
    EXPECT_EQ(recs[0].box.right, 29);
    EXPECT_EQ(recs[0].length, 76);
    expectOutlineOf(recs[0]);
    EXPECT_EQ(bw.data, before.data) << "the image comes back as it was";
    Mpree(recs);
    // Near capacity - 200 records, only those of more than 15 moves stay and later short ones are
    // not taken.
    Image mixed(400, 60);
    for (int i = 0; i < 30; ++i) {
        const int x = 4 + 13 * i;
        if (i % 2)
            mixed.rect(x, 10, x + 2, 12, 0);  // 8 moves
        else
            mixed.rect(x, 10, x + 5, 15, 0);  // 20 moves
    }
    CdImage mv = mixed.view();
    const int n = Contour_CarNumRect(&mv, &recs, 210, 4);
    ASSERT_NE(recs, nullptr);
    EXPECT_EQ(n, 15);
    for (int i = 0; i < n; ++i) EXPECT_GT(recs[i].length, 15) << i;
    Mpree(recs);
    EXPECT_EQ(useMsize, 0);
}

// Letters crossed by an underline near their foot, and a word above the line beside them.
struct Underlined {
    Image bw{200, 70};
    Image letters{200, 70};
    Underlined() {
        drawText(letters, "HE", 10, 20, 3);  // rows 20 to 40
        drawText(letters, "KT", 60, 14, 3);  // rows 14 to 34, clear of the line
        bw = letters;
        bw.rect(5, 36, 110, 37, 0);
    }
};

TEST(ContourParts, UnderlineCrossingLettersRemoved) {
    ScopedArena arena;
    Underlined pic;
    CdImage v = pic.bw.view();
    CdLineComponent *recs = nullptr;
    const int n = Contour_CarNumRect(&v, &recs, 300, 8);
    ASSERT_NE(recs, nullptr);
    ASSERT_EQ(n, 3) << "the line with H and E, then K and T";
    const int kept = Del_OvrpHLine(&v, recs, n, 300);
    EXPECT_EQ(kept, 4) << "the line's component split in two";
    for (int x = 5; x <= 110; ++x) {
        if (pic.letters.at(x, 36) == 0) continue;  // a crossed letter's own stroke
        EXPECT_EQ(pic.bw.at(x, 36), 255) << x;
        EXPECT_EQ(pic.bw.at(x, 37), 255) << x;
    }
    long ink = 0, inkKept = 0;
    for (int y = 0; y < 70; ++y)
        for (int x = 0; x < 200; ++x) {
            if (pic.letters.at(x, y) != 0 || (y >= 35 && y <= 38)) continue;
            ++ink;
            inkKept += pic.bw.at(x, y) == 0;
        }
    EXPECT_GE(static_cast<double>(inkKept) / ink, 0.97);
    EXPECT_EQ(pic.bw.at(61, 20), 0) << "K untouched";
    // The line's record now holds the H, and the appended one the E; both lost their codes.
    const CdLineComponent *h = nullptr, *e = nullptr;
    for (int i = 0; i < kept; ++i) {
        if (recs[i].box.left == 10) h = &recs[i];
        if (recs[i].box.left >= 28 && recs[i].box.left < 60) e = &recs[i];
    }
    ASSERT_NE(h, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_LE(h->box.right, 24);
    EXPECT_EQ(h->codes, nullptr) << "the outline changed";
    EXPECT_EQ(e, &recs[3]) << "appended";
    EXPECT_LE(e->box.right, 55);
    Mpree(recs);
}

TEST(ContourParts, LineRemovalNeedsCompanions) {
    ScopedArena arena;
    struct Case {
        const char *name;
        bool companion;  // the word above the line beside the crossed letters
        int capacity;
        int count;
        bool removed;
    } cases[] = {
        {"no overlapping word", false, 300, 1, false},
        {"no room for the split", true, 0, 3, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Image bw(200, 70);
        drawText(bw, "HE", 10, 20, 3);
        if (c.companion) drawText(bw, "KT", 60, 14, 3);
        bw.rect(5, 36, 110, 37, 0);
        CdImage v = bw.view();
        CdLineComponent *recs = nullptr;
        const int n = Contour_CarNumRect(&v, &recs, 300, 8);
        ASSERT_NE(recs, nullptr);
        EXPECT_EQ(Del_OvrpHLine(&v, recs, n, c.capacity), c.count);
        EXPECT_EQ(bw.at(100, 36), c.removed ? 255 : 0);
        Mpree(recs);
    }
    // A lone line is all line: the record empties and goes.
    Image bw(200, 40);
    bw.rect(10, 20, 150, 22, 0);
    CdImage v = bw.view();
    CdLineComponent *recs = nullptr;
    ASSERT_EQ(Contour_CarNumRect(&v, &recs, 300, 8), 1);
    CdLineComponent spare{};
    EXPECT_EQ(Del_LineComponent(&v, &recs[0], &spare), 0);
    EXPECT_EQ(recs[0].length, 0);
    EXPECT_EQ(bw.at(80, 21), 255);
    EXPECT_EQ(Del_LineComponent(&v, &recs[0], &spare), 0) << "an emptied record stays empty";
    Mpree(recs);
}

TEST(ContourParts, ContourRecordsWithColumnHeights) {
    ScopedArena arena;
    Image bw(200, 100);
    bw.rect(10, 10, 19, 19, 0);   // square: no column height
    bw.rect(30, 10, 69, 19, 0);   // 40 x 10 bar: column height 10
    for (int x = 0; x < 60; ++x)  // slanted band: box 19 tall, every column 10
        for (int y = 0; y < 10; ++y) bw.at(100 + x, 40 + x / 6 + y) = 0;
    bw.rect(10, 80, 30, 88, 0);  // 9 rows tall: none
    CdImage v = bw.view();
    std::vector<CdContourRecord> recs(20);
    ASSERT_EQ(Contour_RtCheck(&v, recs.data(), 4, 20), 4);
    struct Expect {
        int left, top, right, bottom, height;
    } expect[] = {
        {10, 10, 19, 19, 0}, {30, 10, 69, 19, 10}, {100, 40, 159, 58, 10}, {10, 80, 30, 88, 0}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(recs[i].kind, 0);
        EXPECT_EQ(recs[i].left, expect[i].left);
        EXPECT_EQ(recs[i].top, expect[i].top);
        EXPECT_EQ(recs[i].right, expect[i].right);
        EXPECT_EQ(recs[i].bottom, expect[i].bottom);
        EXPECT_EQ(recs[i].height, expect[i].height);
    }
    // The same boxes as the plain box scan, and at most capacity - 2 of them.
    std::vector<CdRect> boxes(20);
    ASSERT_EQ(Contour_bRect(&v, boxes.data(), 4, 20), 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(recs[i].left, boxes[i].left);
    EXPECT_EQ(Contour_RtCheck(&v, recs.data(), 4, 4), 2);
    EXPECT_EQ(Contour_RtCheck(&v, recs.data(), 4, 2), 0);
}

TEST(ContourParts, BinarisationOfUnevenlyLitText) {
    ScopedArena arena;
    const int w = 240, h = 80;
    const std::vector<unsigned char> mask = textMask(w, h, "HOT 27", 12, 12, 6);
    Image g = litText(w, h, mask, 100, 230, 4);
    ASSERT_EQ(g.bpl, w);
    ASSERT_EQ(Binary_zation(40, 0, g.data.data(), w, h), 1);
    CdImage v = g.view();
    // Paper from a level of 100 on the left to 230 on the right: away from glyph edges the binary
    // image agrees with the mask on 95 % of the pixels (what is left is a one-pixel halo of the
    // blurred strokes).
    EXPECT_GE(agreement(v, mask), 0.95);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) ASSERT_TRUE(g.at(x, y) == 0 || g.at(x, y) == 255);
    // A margin band drops the ink of a frame drawn along the edges.
    struct Case {
        int margin;
        unsigned char edge;
    } cases[] = {{0, 0}, {30, 255}};
    for (const Case &c : cases) {
        Image f(80, 40, 220);
        f.rect(0, 0, 79, 2, 20);
        f.rect(30, 15, 40, 25, 20);
        ASSERT_EQ(Binary_zation(40, c.margin, f.data.data(), 80, 40), 1);
        EXPECT_EQ(f.at(40, 1), c.edge) << c.margin;
        EXPECT_EQ(f.at(35, 20), 0) << c.margin;
        EXPECT_EQ(f.at(10, 30), 255) << c.margin;
    }
    Image white(64, 32, 255);
    ASSERT_EQ(Binary_zation(40, 4, white.data.data(), 64, 32), 1);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x) ASSERT_EQ(white.at(x, y), 255);
    EXPECT_EQ(Binary_zation(40, 4, nullptr, 64, 32), 0);
    EXPECT_EQ(Binary_zation(40, 4, white.data.data(), 1, 32), 0);
}

}  // namespace
