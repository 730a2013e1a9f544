// The two-dimensional code finder on drawn cards: a block of dense small squares is found and
// measured, a plain card gives no area, coloured print fades out of the search, and unusable
// images and candidates are refused.
#include <gtest/gtest.h>

#include <random>

#include "ocr/cardvision/analysis/code_area.h"
#include "tests/ocr/cardvision/support/cv_pictures.h"
#include "tests/ocr/cardvision/support/cv_test_util.h"

namespace {

using tavi::test::cv::Box;
using tavi::test::cv::Image;
using tavi::test::cv::Picture;
using tavi::test::cv::ScopedArena;

// A card with a code-like block at (left, top): modules of module px, a seeded half of them dark,
// inside a full dark frame one module wide so the block's extent is drawn exactly (a long line
// found inside the block cuts the measured box there, so a thicker frame would be cut into).
Picture cardWithCode(int left, int top, int side, int module, unsigned seed) {
    Picture pic = tavi::test::cv::drawCard(1000, 640);
    std::mt19937 rng(seed);
    const int n = side / module;
    for (int my = 0; my < n; ++my)
        for (int mx = 0; mx < n; ++mx) {
            const bool edge = mx == 0 || my == 0 || mx == n - 1 || my == n - 1;
            if (!edge && rng() % 2) continue;
            for (int y = 0; y < module; ++y)
                for (int x = 0; x < module; ++x)
                    pic.gray[static_cast<size_t>(top + my * module + y) * pic.width + left +
                             mx * module + x] = 20;
        }
    return pic;
}

TEST(CodeArea, ADenseBlockIsFoundAndMeasured) {
    ScopedArena arena(32 << 20);
    ASSERT_TRUE(arena.ok());
    struct Case {
        int left, top, side, module, depth;
    };
    const Case cases[] = {{700, 300, 200, 8, 8}, {660, 260, 240, 8, 24}, {720, 360, 160, 8, 8}};
    for (const Case &c : cases) {
        Picture pic = cardWithCode(c.left, c.top, c.side, c.module, 7);
        Image img = c.depth == 8 ? pic.toImage() : pic.toColour(24);
        CdImage v = img.view();
        const long before = useMemorySize();
        EXPECT_GE(stdFindCode2D_Proc(&v), 1) << c.left;
        EXPECT_EQ(useMemorySize(), before);
        const int right = c.left + c.side / c.module * c.module - 1;
        const int bottom = c.top + c.side / c.module * c.module - 1;
        const CdRect candidate{c.left / 4, c.top / 4, right / 4, bottom / 4};
        CdRect out{};
        ASSERT_EQ(Get_2Drange(&v, &candidate, &out), 1);
        EXPECT_NEAR(out.left, c.left, 8) << c.left;
        EXPECT_NEAR(out.top, c.top, 8) << c.left;
        EXPECT_NEAR(out.right, right, 8) << c.left;
        EXPECT_NEAR(out.bottom, bottom, 8) << c.left;
    }
}

TEST(CodeArea, APlainCardHasNoArea) {
    ScopedArena arena(32 << 20);
    ASSERT_TRUE(arena.ok());
    Picture pic = tavi::test::cv::drawCard(1000, 640);
    for (int depth : {8, 24}) {
        Image img = depth == 8 ? pic.toImage() : pic.toColour(24);
        CdImage v = img.view();
        EXPECT_EQ(stdFindCode2D_Proc(&v), 0) << depth;
    }
}

TEST(CodeArea, ColouredPrintFadesOut) {
    ScopedArena arena(32 << 20);
    ASSERT_TRUE(arena.ok());
    // The same block printed in red is no code; in dark neutral ink it is one.
    Picture pic = cardWithCode(700, 300, 200, 8, 3);
    for (int red : {0, 1}) {
        Image img(pic.width, pic.height, 255, 24);
        for (int y = 0; y < pic.height; ++y)
            for (int x = 0; x < pic.width; ++x) {
                const int g = pic.at(x, y);
                unsigned char *p = &img.data[static_cast<size_t>(y) * img.bpl + x * 3];
                const bool inBlock = x >= 700 && x < 900 && y >= 300 && y < 500;
                p[0] = p[1] = static_cast<unsigned char>(g);
                p[2] = static_cast<unsigned char>(red && inBlock ? 230 : g);
            }
        CdImage v = img.view();
        EXPECT_EQ(stdFindCode2D_Proc(&v) >= 1, red == 0) << red;
    }
}

TEST(CodeArea, UnusableInputIsRefused) {
    ScopedArena arena;
    ASSERT_TRUE(arena.ok());
    Image small(60, 300);
    CdImage s = small.view();
    EXPECT_EQ(stdFindCode2D_Proc(&s), 0);
    Image deep(200, 200, 255, 32);
    CdImage d = deep.view();
    EXPECT_EQ(stdFindCode2D_Proc(&d), 0);
    EXPECT_EQ(stdFindCode2D_Proc(nullptr), 0);
    Image page(200, 200);
    CdImage p = page.view();
    const CdRect candidates[] = {{100, 100, 120, 120}, {-50, -50, -40, -40}, {10, 10, 1, 1}};
    for (const CdRect &c : candidates) {
        CdRect out{1, 2, 3, 4};
        EXPECT_EQ(Get_2Drange(&p, &c, &out), 0);
        EXPECT_EQ(out.left, 1);
        EXPECT_EQ(out.bottom, 4);
    }
    CdRect out{};
    const CdRect ok{10, 10, 30, 30};
    EXPECT_EQ(Get_2Drange(&p, &ok, nullptr), 0);
    EXPECT_EQ(Get_2Drange(&d, &ok, &out), 0);
    // A candidate reaching past the image is clipped to it.
    const CdRect wide{-1000, -1000, 1000, 1000};
    EXPECT_EQ(Get_2Drange(&p, &wide, &out), 1);
    EXPECT_GE(out.left, 0);
    EXPECT_LE(out.right, 199);
}

}  // namespace
