// Region fill and box-noise removal: the removers' keep-or-delete rules on small fixtures, the
// dominant component, a fill bounded by its limit and its queue, the boxes of drawn characters
// and the rectangle shrinker.
#include <gtest/gtest.h>

#include <vector>

#include "ocr/cardvision/analysis/region_fill.h"
#include "tests/ocr/cardvision/support/cv_test_util.h"

namespace {

using tavi::test::cv::Plane;
using tavi::test::cv::ScopedArena;
using tavi::test::cv::textMask;

TEST(RegionFill, BoxNoiseRules) {
    ScopedArena arena;
    Plane im(30, 30);
    im.at(5, 5) = im.at(6, 6) = 0;                   // a diagonal pair: removed
    im.rect(15, 15, 16, 16);                         // a 2 x 2 block: kept
    im.at(25, 3) = 0;                                // a single pixel: removed
    im.at(3, 25) = im.at(4, 26) = im.at(5, 27) = 0;  // three pixels spanning exactly 3 x 3: kept
    Delete_BoxNoise(im.p.data(), im.w, im.h);
    EXPECT_EQ(im.at(5, 5), 255);
    EXPECT_EQ(im.at(6, 6), 255);
    EXPECT_EQ(im.at(25, 3), 255);
    EXPECT_EQ(im.at(15, 15), 0);
    EXPECT_EQ(im.at(16, 16), 0);
    EXPECT_EQ(im.at(4, 26), 0);
    EXPECT_EQ(im.black(), 7);
}

TEST(RegionFill, EdgePostRemovesSmallAndSolidComponents) {
    ScopedArena arena;
    Plane im(120, 80);
    im.rect(5, 5, 24, 24);  // solid 20 x 20: removed
    // A ring of 200 pixels: a 52 x 50 outline one pixel wide.
    for (int x = 50; x < 102; ++x) im.at(x, 10) = im.at(x, 59) = 0;
    for (int y = 11; y < 59; ++y) im.at(50, y) = im.at(101, y) = 0;
    const int ring = im.black() - 400;
    ASSERT_EQ(ring, 2 * 52 + 2 * 48);
    im.rect(5, 60, 12, 68);  // 72 pixels: fewer than 100, removed
    Delete_BoxNoise_ByEgdePost(im.p.data(), im.w, im.h);
    EXPECT_EQ(im.at(10, 10), 255);
    EXPECT_EQ(im.at(8, 64), 255);
    EXPECT_EQ(im.black(), ring);
}

TEST(RegionFill, RefNoiseOnlyAtWhiteReference) {
    ScopedArena arena;
    Plane im(20, 10);
    im.rect(2, 2, 3, 3);    // 4 pixels, reference white at its seed: removed
    im.rect(10, 2, 11, 3);  // 4 pixels, reference black under it: kept
    im.rect(15, 2, 18, 6);  // 20 pixels: larger than the limit, kept
    std::vector<unsigned char> ref(static_cast<size_t>(22) * 12, 255);
    // Every pixel of a component may seed it: the reference is black under the whole second
    // block (bordered layout, one row and column of offset).
    for (int y = 3; y <= 4; ++y)
        for (int x = 11; x <= 12; ++x) ref[static_cast<size_t>(y) * 22 + x] = 0;
    Delete_RefNoise(ref.data(), im.p.data(), im.w, im.h, 5);
    EXPECT_EQ(im.at(2, 2), 255);
    EXPECT_EQ(im.at(10, 2), 0);
    EXPECT_EQ(im.at(16, 4), 0);
}

TEST(RegionFill, DominantComponent) {
    ScopedArena arena;
    {
        // A lone 20-pixel component clear of the border: too small, (1, 1, 2, 2), but kept.
        Plane im(40, 30);
        im.rect(10, 10, 14, 13);
        CdRect box{};
        ASSERT_EQ(Del_AreaBoxwidth(im.p.data(), &box, im.w, im.h), 1);
        EXPECT_EQ(std::tie(box.left, box.top, box.right, box.bottom), std::make_tuple(1, 1, 2, 2));
        EXPECT_EQ(im.at(12, 11), 0);
        EXPECT_EQ(im.black(), 20);
    }
    {
        // The larger of two qualifying components wins; a component touching the border that
        // is not wide enough is erased.
        Plane im(60, 40);
        im.rect(5, 5, 14, 14);    // 100 pixels
        im.rect(30, 10, 49, 29);  // 400 pixels
        im.rect(0, 35, 3, 39);    // at the border
        CdRect box{};
        ASSERT_EQ(Del_AreaBoxwidth(im.p.data(), &box, im.w, im.h), 1);
        EXPECT_EQ(std::tie(box.left, box.top, box.right, box.bottom),
                  std::make_tuple(30, 10, 49, 29));
        EXPECT_EQ(im.black(), 400);
        EXPECT_EQ(im.at(8, 8), 255);
    }
}

TEST(RegionFill, FillStopsAtItsLimitAndNeverOverrunsTheQueue) {
    std::vector<unsigned char> img(100 * 100, 1);
    std::vector<int16_t> queue(2 * 20);  // exactly 20 pairs: ASan reports a write past them
    cdQueAttach(img.data(), 100, 100, queue.data(), 20);
    nBoxChk = nullptr;
    tPos_Limit = 50;
    sMARK = 1;
    dMARK = 2;
    tpNum = 0;
    tPos[0] = tPos[2] = 50;
    tPos[1] = tPos[3] = 50;
    Que_search(50, 50);
    const long marked = std::count(img.begin(), img.end(), 2);
    EXPECT_GT(marked, 0);
    EXPECT_LT(marked, 100 * 100) << "partly marked";
    EXPECT_LE(eQue, 20);
    // Off the image: nothing.
    tpNum = 0;
    Que_search(-1, 5);
    Que_search(100, 5);
    EXPECT_EQ(tpNum, 0);
    cdQueAttach(nullptr, 0, 0, nullptr, 0);

    // A solid component larger than the removers' limit survives their judgement.
    ScopedArena arena;
    Plane big(80, 80);
    big.rect(5, 5, 74, 74);
    Delete_BoxNoise(big.p.data(), big.w, big.h);
    EXPECT_EQ(big.black(), 70 * 70);
}

TEST(RegionFill, IsolationCheck) {
    std::vector<unsigned char> img(64 * 64, 0);
    std::vector<int16_t> boxes(9 * 9, 0), queue(64);
    cdQueAttach(img.data(), 64, 64, queue.data(), 32);
    nBox_LX = nBox_LY = 9;
    nBoxChk = nullptr;
    EXPECT_EQ(check_Bounary(1), 0) << "no box counts";
    nBoxChk = boxes.data();
    tPos[0] = tPos[2] = 30;
    tPos[1] = tPos[3] = 30;
    img[30 * 64 + 30] = 2;
    EXPECT_EQ(check_Bounary(1), 1) << "nothing else around";
    boxes[4 * 9 + 4] = 12;  // many object pixels in the neighbourhood
    EXPECT_EQ(check_Bounary(1), 0);
    nBoxChk = nullptr;
    cdQueAttach(nullptr, 0, 0, nullptr, 0);
}

TEST(RegionFill, TraceBlockBoxesOfDrawnCharacters) {
    ScopedArena arena;
    const int w = 200, h = 40;
    const std::vector<unsigned char> mask = textMask(w, h, "ABCDE", 10, 8, 4);
    std::vector<unsigned char> bw(mask.size());
    for (size_t i = 0; i < mask.size(); ++i) bw[i] = mask[i] ? 0 : 255;
    std::vector<CdRect> rects(4096 + 2);
    const int n = traceBlock(2, 0, rects.data(), bw.data(), w, h, 100, 50);
    ASSERT_EQ(n, 2 + 5);
    for (int k = 0; k < 5; ++k) {
        const CdRect &r = rects[static_cast<size_t>(2 + k)];
        EXPECT_EQ(r.left, 100 + 10 + 24 * k) << k;
        EXPECT_EQ(r.top, 50 + 8) << k;
        EXPECT_EQ(r.bottom, 50 + 8 + 27) << k;
        EXPECT_LE(r.right, 100 + 10 + 24 * k + 19) << k;
    }
    std::vector<unsigned char> white(static_cast<size_t>(w) * h, 255);
    EXPECT_EQ(traceBlock(3, 0, rects.data(), white.data(), w, h, 0, 0), 3);
}

TEST(RegionFill, OnechRectShrinksToTheInk) {
    Plane im(60, 50);
    im.rect(15, 10, 30, 20);
    im.at(40, 3) = 0;  // a lone speck above: passed over
    struct Case {
        CdRect in, out;
    } cases[] = {
        {{0, 0, 59, 49}, {14, 9, 31, 21}},
        {{15, 10, 30, 20}, {15, 10, 30, 20}},  // already tight: stays inside
        {{20, 12, 25, 18}, {20, 12, 25, 18}},  // all ink
    };
    for (const Case &c : cases) {
        CdRect r = c.in;
        ASSERT_EQ(Onech_Rect(im.p.data(), im.w, &r, 0), 1);
        EXPECT_EQ(std::tie(r.left, r.top, r.right, r.bottom),
                  std::tie(c.out.left, c.out.top, c.out.right, c.out.bottom))
            << c.in.left;
    }
    // A thin stroke: its first row is content.
    Plane thin(20, 20);
    thin.rect(8, 5, 8, 14);
    CdRect r{0, 0, 19, 19};
    ASSERT_EQ(Onech_Rect(thin.p.data(), thin.w, &r, 0), 1);
    EXPECT_EQ(r.top, 4);
    EXPECT_EQ(r.bottom, 15);
    CdRect bad{10, 10, 5, 5};
    EXPECT_EQ(Onech_Rect(thin.p.data(), thin.w, &bad, 0), 0);
}

TEST(RegionFill, BadInputIsLeftAlone) {
    ScopedArena arena;
    Delete_BoxNoise(nullptr, 10, 10);
    Plane im(3, 1);
    im.at(1, 0) = 0;
    Delete_BoxNoise_ByEgdePost(im.p.data(), 0, 1);
    EXPECT_EQ(im.at(1, 0), 0);
    CdRect box{};
    EXPECT_EQ(Del_AreaBoxwidth(im.p.data(), &box, 3, 1), 1);
    EXPECT_EQ(std::tie(box.left, box.top, box.right, box.bottom), std::make_tuple(1, 1, 2, 2));
    EXPECT_EQ(traceBlock(0, 0, nullptr, im.p.data(), 3, 1, 0, 0), 0);
}

}  // namespace
