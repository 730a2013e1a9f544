// Ruled-line removal and the area finders on drawn forms, characters and pages: the lines of a
// form go and its words stay (slanted lines too with the sheared search, marked by direction in
// the mask), a rectangle tightens to its character, and a page's main free area is found.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

#include "ocr/cardvision/analysis/code_area.h"
#include "ocr/cardvision/analysis/ruled_lines.h"
#include "tests/ocr/cardvision/support/cv_pictures.h"
#include "tests/ocr/cardvision/support/cv_test_util.h"

namespace {

using tavi::test::cv::Box;
using tavi::test::cv::Image;
using tavi::test::cv::Picture;
using tavi::test::cv::ScopedArena;

// Shares of the drawn rule ink and of the drawn text ink still black in img.
struct InkLeft {
    double rules, text;
};
InkLeft inkLeft(const Picture &pic, const Image &before, const Image &img) {
    long rules = 0, rulesLeft = 0, text = 0, textLeft = 0;
    for (int y = 0; y < pic.height; ++y)
        for (int x = 0; x < pic.width; ++x) {
            if (before.at(x, y) != 0) continue;
            const bool left = img.at(x, y) == 0;
            if (pic.maskAt(x, y) == 2) {
                ++rules;
                rulesLeft += left;
            } else if (pic.maskAt(x, y) == 1) {
                ++text;
                textLeft += left;
            }
        }
    return {rules ? double(rulesLeft) / rules : 0, text ? double(textLeft) / text : 0};
}

TEST(RuledLines, NoLengthsOnlyWhitenTheEdgeRows) {
    ScopedArena arena;
    ASSERT_TRUE(arena.ok());
    Image img(64, 40);
    std::mt19937 rng(5);
    for (auto &b : img.data) b = rng() % 3 ? 255 : 0;
    const Image before = img;
    CdImage v = img.view();
    for (int which = 0; which < 2; ++which) {
        img = before;
        v = img.view();
        ASSERT_EQ(which ? stdDelete_incLineComponent(&v, 0, 0, nullptr, 0)
                        : LineComponent_Delete(&v, 0, 0),
                  1);
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x) {
                const bool edge = y < 2 || y >= img.height - 2;
                ASSERT_EQ(img.at(x, y), edge ? 255 : before.at(x, y))
                    << which << " " << x << "," << y;
            }
    }
}

TEST(RuledLines, AFormLosesItsLinesAndKeepsItsWords) {
    ScopedArena arena(16 << 20);
    ASSERT_TRUE(arena.ok());
    const Picture form = tavi::test::cv::drawForm(720, 480);
    const Image before = form.toBinary();
    for (int which = 0; which < 2; ++which) {
        Image img = before;
        CdImage v = img.view();
        ASSERT_EQ(which ? stdDelete_incLineComponent(&v, 120, 120, nullptr, 0)
                        : LineComponent_Delete(&v, 120, 120),
                  1);
        const InkLeft left = inkLeft(form, before, img);
        EXPECT_LT(left.rules, 0.05) << which;
        EXPECT_GT(left.text, 0.85) << which;
    }
}

TEST(RuledLines, TheMaskTellsHorizontalFromVertical) {
    ScopedArena arena(16 << 20);
    ASSERT_TRUE(arena.ok());
    Image img(400, 300);
    img.rect(20, 40, 379, 41, 0);    // horizontal
    img.rect(200, 60, 201, 230, 0);  // vertical
    // A slanted horizontal line, 2 px down every 25 px.
    for (int x = 20; x < 380; ++x)
        img.rect(x, 240 + (x - 20) * 2 / 25, x, 241 + (x - 20) * 2 / 25, 0);
    std::vector<unsigned char> mask(static_cast<size_t>(img.bpl) * img.height, 0x80);
    CdImage v = img.view();
    ASSERT_EQ(stdDelete_incLineComponent(&v, 150, 150, mask.data(), 1), 1);
    auto m = [&](int x, int y) { return mask[static_cast<size_t>(y) * img.bpl + x]; };
    EXPECT_EQ(m(60, 40) & 1, 1);
    EXPECT_EQ(m(200, 100) & 2, 2);
    EXPECT_EQ(m(60, 40) & 2, 0);
    EXPECT_EQ(m(5, 5), 0);  // cleared first
    long black = 0;
    for (int y = 2; y < img.height - 2; ++y)
        for (int x = 0; x < img.width; ++x) black += img.at(x, y) == 0;
    EXPECT_LT(black, 60) << "the lines, the slanted one included, are gone";
    EXPECT_EQ(m(300, 240 + 280 * 2 / 25) & 1, 1);
}

// A page with ruled lines inside its margins, lines too near its edges, a short stroke and a
// word: with each choice of directions the long lines are erased, the inner ones listed with
// their kind and box, and the work image maps the lines found.
TEST(RuledLines, TheListerRecordsTheInnerLines) {
    ScopedArena arena(16 << 20);
    ASSERT_TRUE(arena.ok());
    Image page(400, 300);
    page.rect(20, 100, 379, 101, 0);   // horizontal, listed
    page.rect(20, 20, 379, 21, 0);     // horizontal, too near the top
    page.rect(200, 60, 201, 250, 0);   // vertical, listed
    page.rect(10, 60, 11, 250, 0);     // vertical, too near the left edge
    page.rect(60, 200, 109, 201, 0);   // a stroke shorter than either length
    page.rect(250, 150, 262, 165, 0);  // a word's blot
    const Image before = page;
    struct Case {
        int vlen, hlen, across, total;
    } const cases[] = {{150, 150, 1, 2}, {0, 150, 1, 1}, {150, 0, 0, 1}, {0, 0, 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.vlen << "," << c.hlen);
        Image img = before;
        CdImage v = img.view();
        CdImage work = img.view();
        work.pixels = nullptr;
        std::vector<CdContourRecord> recs(kRuledLineRecords);
        int across = -1;
        ASSERT_EQ(LineComponent_DocuCoutourInf(&v, &work, recs.data(), &across, c.vlen, c.hlen),
                  c.total);
        EXPECT_EQ(across, c.across);
        ASSERT_NE(work.pixels, nullptr);
        Image map(400, 300);
        std::copy(work.pixels, work.pixels + static_cast<size_t>(map.bpl) * map.height,
                  map.data.begin());
        Mpree(work.pixels);
        if (c.hlen) {
            EXPECT_EQ(recs[0].kind, 1);
            EXPECT_NEAR(recs[0].left, 20, 1);
            EXPECT_NEAR(recs[0].right, 379, 1);
            EXPECT_NEAR(recs[0].top, 100, 1);
        }
        if (c.vlen) {
            const CdContourRecord &r = recs[c.across];
            EXPECT_EQ(r.kind, 2);
            EXPECT_NEAR(r.left, 200, 1);
            EXPECT_NEAR(r.top, 60, 1);
            EXPECT_NEAR(r.bottom, 250, 1);
        }
        // Both edge lines are erased all the same, and mapped; the stroke and the word stay.
        EXPECT_EQ(img.at(300, 100), c.hlen ? 255 : 0);
        EXPECT_EQ(img.at(300, 21), c.hlen ? 255 : 0);
        EXPECT_EQ(img.at(201, 230), c.vlen ? 255 : 0);
        EXPECT_EQ(img.at(10, 230), c.vlen ? 255 : 0);
        EXPECT_EQ(map.at(300, 20), c.hlen ? 255 : 0);
        EXPECT_EQ(map.at(10, 230), c.vlen ? 255 : 0);
        EXPECT_EQ(img.at(80, 200), 0);
        EXPECT_EQ(map.at(80, 200), 0);
        EXPECT_EQ(img.at(255, 160), 0);
        EXPECT_EQ(map.at(255, 160), 0);
        for (int y : {0, 1, 298, 299}) EXPECT_EQ(img.at(5, y), 255);
    }
    // A work record of another geometry, or missing outputs, are refused with nothing changed.
    Image img = before;
    CdImage v = img.view();
    std::vector<CdContourRecord> recs(kRuledLineRecords);
    int across = -1;
    CdImage other = Image(200, 300).view();
    other.pixels = nullptr;
    EXPECT_EQ(LineComponent_DocuCoutourInf(&v, &other, recs.data(), &across, 150, 150), 0);
    EXPECT_EQ(LineComponent_DocuCoutourInf(&v, nullptr, recs.data(), &across, 150, 150), 0);
    CdImage work = v;
    EXPECT_EQ(LineComponent_DocuCoutourInf(&v, &work, nullptr, &across, 150, 150), 0);
    EXPECT_EQ(LineComponent_DocuCoutourInf(&v, &work, recs.data(), nullptr, 150, 150), 0);
    EXPECT_EQ(other.pixels, nullptr);
    EXPECT_EQ(across, -1);
    EXPECT_EQ(img.data, before.data);
}

TEST(RuledLines, ARectangleTightensToItsCharacter) {
    ScopedArena arena;
    ASSERT_TRUE(arena.ok());
    Picture pic;
    pic.width = 200;
    pic.height = 120;
    pic.gray.assign(static_cast<size_t>(pic.width) * pic.height, 255);
    pic.mask.assign(pic.gray.size(), 0);
    const Box b = tavi::test::cv::drawText(pic, "K", 70, 30, 48);
    Image img = pic.toBinary();
    img.at(20, 20) = 0;  // a speck inside the rectangle
    CdImage v = img.view();
    CdRect r{10, 10, 180, 110};
    ASSERT_EQ(Get_RectCharArea(&v, &r), 1);
    EXPECT_NEAR(r.left, b.left, 1);
    EXPECT_NEAR(r.top, b.top, 1);
    EXPECT_NEAR(r.right, b.right, 1);
    EXPECT_NEAR(r.bottom, b.bottom, 1);
    // Empty, inside-out, too small and outside rectangles give 0 and stay as they were.
    const CdRect keep[] = {
        {100, 100, 150, 110}, {50, 50, 40, 60}, {5, 5, 5, 5}, {300, 300, 400, 400}};
    for (const CdRect &k : keep) {
        CdRect c = k;
        EXPECT_EQ(Get_RectCharArea(&v, &c), 0);
        EXPECT_EQ(c.left, k.left);
        EXPECT_EQ(c.bottom, k.bottom);
    }
    // A rectangle larger than the image is clipped to it.
    CdRect big{-100, -100, 1000, 1000};
    ASSERT_EQ(Get_RectCharArea(&v, &big), 1);
    EXPECT_NEAR(big.left, b.left, 1);
    EXPECT_NEAR(big.bottom, b.bottom, 1);
}

TEST(RuledLines, APageHasAMainFreeArea) {
    ScopedArena arena(16 << 20);
    ASSERT_TRUE(arena.ok());
    Image blank(600, 500);
    CdImage v = blank.view();
    CdRect out{1, 2, 3, 4};
    EXPECT_EQ(GetAdjust_PostArea(&v, &out), 0);
    EXPECT_EQ(out.left, 1);
    // A dark picture over the left half: the free area is the right half. Text does not count
    // as content: its strokes are cleaned away first.
    Image page(600, 500);
    page.rect(20, 20, 299, 479, 0);
    CdImage p = page.view();
    ASSERT_EQ(GetAdjust_PostArea(&p, &out), 1);
    EXPECT_GE(out.left, 290);
    EXPECT_GE(out.right - out.left + 1, 100);
    EXPECT_GE(out.bottom - out.top + 1, 100);
}

TEST(RuledLines, UnusableImagesAreRefused) {
    ScopedArena arena;
    ASSERT_TRUE(arena.ok());
    Image colour(40, 40, 255, 24);
    CdImage c = colour.view();
    CdRect r{0, 0, 10, 10};
    EXPECT_EQ(LineComponent_Delete(&c, 10, 10), 0);
    EXPECT_EQ(stdDelete_incLineComponent(nullptr, 10, 10, nullptr, 1), 0);
    EXPECT_EQ(Get_RectCharArea(&c, &r), 0);
    EXPECT_EQ(Find_MaxNoxArea(&c), 0);
    EXPECT_EQ(GetAdjust_PostArea(&c, &r), 0);
    Image img(40, 40);
    CdImage v = img.view();
    EXPECT_EQ(Get_RectCharArea(&v, nullptr), 0);
    EXPECT_EQ(GetAdjust_PostArea(&v, nullptr), 0);
}

// Each operation in arenas from far too small to large enough: a refusal gives back everything it
// took and leaves the image (and the rectangle) as they were; once it succeeds it keeps doing so.
TEST(RuledLines, ArenaRefusalsChangeNothing) {
    const Picture form = tavi::test::cv::drawForm(240, 160);
    struct Op {
        const char *name;
        std::function<bool(CdImage *, CdRect *)> run;
    };
    const Op ops[] = {
        {"LineComponent_Delete",
         [](CdImage *im, CdRect *) { return LineComponent_Delete(im, 60, 60) == 1; }},
        {"stdDelete_incLineComponent",
         [](CdImage *im, CdRect *) {
             std::vector<unsigned char> mask(static_cast<size_t>(im->bytesPerLine) * im->height);
             return stdDelete_incLineComponent(im, 60, 60, mask.data(), 1) == 1;
         }},
        {"LineComponent_DocuCoutourInf",
         [](CdImage *im, CdRect *) {
             CdImage work = *im;
             work.pixels = nullptr;
             std::vector<CdContourRecord> recs(kRuledLineRecords);
             int across = 0;
             // A refusal gives 0 and no work buffer; a success may also list no lines.
             LineComponent_DocuCoutourInf(im, &work, recs.data(), &across, 60, 60);
             if (!work.pixels) return false;
             Mpree(work.pixels);
             return true;
         }},
        {"Get_RectCharArea", [](CdImage *im, CdRect *r) { return Get_RectCharArea(im, r) == 1; }},
        {"Get_2Drange",
         [](CdImage *im, CdRect *r) {
             const CdRect cand{10, 10, 40, 30};
             return Get_2Drange(im, &cand, r) == 1;
         }},
    };
    for (const Op &op : ops) {
        SCOPED_TRACE(op.name);
        bool succeeded = false;
        for (int size : {300, 1000, 3000, 8000, 20000, 60000, 200000, 1 << 20}) {
            SCOPED_TRACE(size);
            if (Start_MemMana(size) != 1) continue;
            Image img = form.toBinary();
            const Image before = img;
            CdImage v = img.view();
            CdRect r{20, 20, 200, 140};
            const bool ok = op.run(&v, &r);
            if (!ok) {
                EXPECT_FALSE(succeeded) << "failed in a larger arena after succeeding";
                EXPECT_EQ(useMsize, 0);
                EXPECT_EQ(img.data, before.data);
                EXPECT_EQ(r.left, 20);
                EXPECT_EQ(r.bottom, 140);
            }
            succeeded = succeeded || ok;
            End_MemMana();
        }
        EXPECT_TRUE(succeeded) << "never succeeded";
    }
}

}  // namespace
