// Nine-cell pattern feature: a drawn marker read upright and in each quarter turn comes back to
// its upright codes and masks, cell trimming, the rotation vote, and cells, slots and modes that
// must be skipped or refused.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "ocr/cardvision/pipeline/nine_cell.h"
#include "tests/ocr/cardvision/support/cv_test_util.h"

namespace {

using tavi::test::cv::Image;

constexpr int kCell = 30, kGap = 10, kSide = 3 * kCell + 4 * kGap;

struct CellSpec {
    bool present;
    int light;                // light sub-cell, -1 for none
    std::vector<int> tinted;  // dark sub-cells painted orange: coloured in mode 0 only
};

// The upright marker: a (1, 3) pair in the top row, code 1 in the centre, slot 8 empty.
const std::array<CellSpec, 9> kUpright = {{{true, 1, {0, 5}},
                                           {true, 3, {2}},
                                           {true, -1, {}},
                                           {true, -1, {}},
                                           {true, 1, {8}},
                                           {true, -1, {}},
                                           {true, -1, {}},
                                           {true, -1, {}},
                                           {false, -1, {}}}};
// Masks read upright: the dark sub-cells in order, tinted ones clear; nine dark give eight bits.
constexpr int kUprightMasks[9] = {0xEE, 0xFB, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0};

struct Marker {
    Image bw{kSide, kSide, 255, 8};
    Image colour{kSide, kSide, 255, 24};
    std::vector<CdRect> boxes;
    std::vector<int> slots;
};

int cellOrigin(int k) { return kGap + k * (kCell + kGap); }

// Draws the upright marker turned clockwise by `quarters`; box i is upright slot i's cell, with
// a 2-pixel white margin for the trimming to remove.
Marker drawMarker(int quarters) {
    Image bw(kSide, kSide, 255, 8), colour(kSide, kSide, 255, 24);
    for (int s = 0; s < 9; ++s) {
        const CellSpec &c = kUpright[s];
        if (!c.present) continue;
        for (int sub = 0; sub < 9; ++sub) {
            if (sub == c.light) continue;
            bool tint = std::find(c.tinted.begin(), c.tinted.end(), sub) != c.tinted.end();
            int x0 = cellOrigin(s % 3) + (sub % 3) * 10, y0 = cellOrigin(s / 3) + (sub / 3) * 10;
            for (int y = y0; y < y0 + 10; ++y)
                for (int x = x0; x < x0 + 10; ++x) {
                    bw.at(x, y) = 0;
                    unsigned char *p = &colour.data[static_cast<size_t>(y) * colour.bpl + x * 3];
                    p[0] = 0, p[1] = tint ? 160 : 0, p[2] = tint ? 255 : 0;
                }
        }
    }
    Marker m;
    for (int s = 0; s < 9; ++s) {
        int l = cellOrigin(s % 3) - 2, t = cellOrigin(s / 3) - 2;
        CdRect box{l, t, l + kCell + 3, t + kCell + 3};
        int col = s % 3, row = s / 3;
        for (int q = 0; q < quarters; ++q) {
            box = CdRect{kSide - 1 - box.bottom, box.left, kSide - 1 - box.top, box.right};
            int nc = 2 - row, nr = col;
            col = nc, row = nr;
        }
        if (!kUpright[s].present) continue;
        m.boxes.push_back(box);
        m.slots.push_back(row * 3 + col);
    }
    // Clockwise quarter turns of the pictures: new (x, y) shows old (y, side - 1 - x).
    for (int q = 0; q < quarters; ++q) {
        Image nb(kSide, kSide, 255, 8), nc(kSide, kSide, 255, 24);
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) {
                int ox = y, oy = kSide - 1 - x;
                nb.at(x, y) = bw.at(ox, oy);
                for (int k = 0; k < 3; ++k)
                    nc.data[static_cast<size_t>(y) * nc.bpl + x * 3 + k] =
                        colour.data[static_cast<size_t>(oy) * colour.bpl + ox * 3 + k];
            }
        bw = nb, colour = nc;
    }
    m.bw = bw, m.colour = colour;
    return m;
}

TEST(NineCell, QuarterTurnsComeBackUpright) {
    for (int quarters = 0; quarters < 4; ++quarters) {
        SCOPED_TRACE(quarters);
        Marker m = drawMarker(quarters);
        CdImage colour = m.colour.view(), bw = m.bw.view();
        std::vector<int> idx(9, -1);
        for (size_t i = 0; i < m.boxes.size(); ++i) idx[i] = static_cast<int>(i);
        int masks[9], v1 = -1, v2 = -1;
        int o = GetVal_OctPattern(0, &colour, &bw, m.boxes.data(), static_cast<int>(m.boxes.size()),
                                  idx.data(), m.slots.data(), masks, &v1, &v2);
        EXPECT_EQ(o, quarters);
        for (int s = 0; s < 9; ++s) {
            SCOPED_TRACE(s);
            EXPECT_EQ(masks[s], kUprightMasks[s]);
            EXPECT_EQ(idx[s], kUpright[s].present ? s : 10);
        }
        // Centre code 1: the top corners 0xEE and 0xFF disagree, the top edge gives its mask.
        EXPECT_EQ(v1, 0);
        EXPECT_EQ(v2, 0xFB);
    }
}

TEST(NineCell, PaintsLightAndTintedCentres) {
    Marker m = drawMarker(0);
    CdImage colour = m.colour.view(), bw = m.bw.view();
    std::vector<int> idx = {0, 1, 2, 3, 4, 5, 6, 7, 0};
    int masks[9], v1, v2;
    ASSERT_EQ(GetVal_OctPattern(0, &colour, &bw, m.boxes.data(), 8, idx.data(), m.slots.data(),
                                masks, &v1, &v2),
              0);
    auto bgr = [&](int x, int y) {
        const unsigned char *p = &m.colour.data[static_cast<size_t>(y) * m.colour.bpl + x * 3];
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    // Slot 0's light sub-cell 1 and its tinted sub-cell 0, near their centres.
    int x0 = cellOrigin(0), y0 = cellOrigin(0);
    EXPECT_EQ(bgr(x0 + 14, y0 + 4), (std::array<int, 3>{255, 0, 0}));
    EXPECT_EQ(bgr(x0 + 4, y0 + 4), (std::array<int, 3>{0, 0, 255}));
    // In mode 2 orange is not a colour: every dark sub-cell counts in the mask.
    Marker g = drawMarker(0);
    colour = g.colour.view(), bw = g.bw.view();
    idx = {0, 1, 2, 3, 4, 5, 6, 7, 0};
    ASSERT_EQ(GetVal_OctPattern(2, &colour, &bw, g.boxes.data(), 8, idx.data(), g.slots.data(),
                                masks, &v1, &v2),
              0);
    EXPECT_EQ(masks[0], 0xFF);
    EXPECT_EQ(masks[4], 0xFF);
    // Centre code 1 with equal top corners: their mask, and the top edge's.
    EXPECT_EQ(v1, 0xFF);
    EXPECT_EQ(v2, 0xFF);
}

TEST(NineCell, TrimmingDropsThinOuterRowsAndColumns) {
    Image bw(40, 40, 255, 8);
    bw.rect(10, 10, 29, 29, 0);       // the cell
    bw.rect(10, 6, 12, 6, 0);         // a short stroke above: too little ink
    bw.at(10, 7) = bw.at(29, 7) = 0;  // two dots far apart: wide but too little ink
    bw.rect(14, 31, 22, 31, 0);       // a row below with 9 of 22 pixels: enough ink, too narrow
    bw.rect(32, 12, 33, 15, 0);       // short columns to the right
    CdRect box{8, 4, 35, 33};
    Adjust_PatterncR(nullptr, &box);  // no image: nothing
    EXPECT_EQ(box.left, 8);
    CdImage v = bw.view();
    Adjust_PatterncR(&v, &box);
    EXPECT_EQ(box.left, 10);
    EXPECT_EQ(box.top, 10);
    EXPECT_EQ(box.right, 29);
    EXPECT_EQ(box.bottom, 29);
    EXPECT_EQ(bw.at(10, 6), 255);
    EXPECT_EQ(bw.at(18, 31), 255);
    EXPECT_EQ(bw.at(32, 20), 255);
    EXPECT_EQ(bw.at(15, 15), 0);
    // A blank box, partly outside the image, empties itself.
    CdRect blank{-5, 32, 60, 39};
    Adjust_PatterncR(&v, &blank);
    EXPECT_TRUE(blank.top > blank.bottom || blank.left > blank.right);
    EXPECT_GE(blank.left, 0);
    EXPECT_LE(blank.right, 39);
}

TEST(NineCell, RotationVote) {
    struct Case {
        const char *name;
        std::array<int, 9> codes;
        int orientation;
    };
    for (const Case &c : {Case{"no adjacent pair", {5, 0, 0, 0, 0, 0, 0, 0, 7}, 0},
                          Case{"pair (1, 5)", {1, 5, 0, 0, 0, 0, 0, 0, 0}, 1},
                          Case{"pair (7, 5) beats one (1, 3)", {7, 5, 7, 1, 0, 0, 3, 0, 0}, 2},
                          Case{"tie goes to the lower", {5, 1, 0, 0, 0, 0, 3, 7, 0}, 1},
                          Case{"codes outside 0..8", {-4, 99, 0, 0, 0, 0, 0, 0, 0}, 0}}) {
        SCOPED_TRACE(c.name);
        std::array<int, 9> codes = c.codes;
        int masks[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
        EXPECT_EQ(cnvert_RotvCord(codes.data(), masks), c.orientation);
        if (c.orientation == 0) {
            EXPECT_EQ(codes, c.codes);
            for (int i = 0; i < 9; ++i) EXPECT_EQ(masks[i], i + 1);
        } else {
            for (int v : codes) EXPECT_TRUE(v == 0 || v == 1 || v == 3);
        }
    }
}

TEST(NineCell, RefusesAndSkips) {
    Marker m = drawMarker(0);
    CdImage colour = m.colour.view(), bw = m.bw.view();
    int masks[9] = {7, 7, 7, 7, 7, 7, 7, 7, 7}, v1 = 5, v2 = 5;
    std::vector<int> idx = {0, 1, 2, 3, 4, 5, 6, 7, 0};
    EXPECT_EQ(GetVal_OctPattern(1, &colour, &bw, m.boxes.data(), 8, idx.data(), m.slots.data(),
                                masks, &v1, &v2),
              -1);
    CdImage small = bw;
    small.width -= 1;
    EXPECT_EQ(GetVal_OctPattern(0, &colour, &small, m.boxes.data(), 8, idx.data(), m.slots.data(),
                                masks, &v1, &v2),
              -1);
    EXPECT_EQ(masks[0], 7);
    EXPECT_EQ(v1, 5);
    // Slots and box indexes outside their ranges are skipped; boxes of any size are clipped, and
    // an inside-out box reads as an empty cell in its slot.
    const CdRect big{-50, -50, 500, 500}, insideOut{3, 3, 2, 2};
    std::vector<CdRect> boxes = {big, insideOut, insideOut, insideOut, insideOut};
    std::vector<int> slots = {0, 9, -1, 1, 2};
    idx = {0, 0, 0, 7, 1, 0, 0, 0, 0};
    EXPECT_EQ(GetVal_OctPattern(0, &colour, &bw, boxes.data(), static_cast<int>(boxes.size()),
                                idx.data(), slots.data(), masks, &v1, &v2),
              0);
    EXPECT_EQ(idx[0], 0);
    EXPECT_EQ(idx[1], 10) << "box index 7 of 5 is skipped";
    EXPECT_EQ(idx[2], 1);
    for (int s = 3; s < 9; ++s) EXPECT_EQ(idx[s], 10);
    for (int s = 1; s < 9; ++s) EXPECT_EQ(masks[s], 0);
}

}  // namespace
