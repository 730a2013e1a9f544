// Every operation that takes memory from the arena, run in arenas from far too small to large
// enough: a failure returns the operation's failure value, gives back everything it took, leaves
// the arena consistent, and a failed binariser leaves its output all background.
#include <gtest/gtest.h>

#include <functional>

#include "ocr/cardvision/analysis/contour_block.h"
#include "ocr/cardvision/analysis/crop_resize.h"
#include "ocr/cardvision/analysis/global_thr.h"
#include "ocr/cardvision/analysis/half_image.h"
#include "ocr/cardvision/analysis/local_thr.h"
#include "ocr/cardvision/analysis/rect_line_bw.h"
#include "tests/ocr/cardvision/analysis/cv_test_util.h"

namespace {

using tavi::test::cv::Image;
using tavi::test::cv::litText;
using tavi::test::cv::textMask;

struct Op {
    const char *name;
    // Runs the operation on fresh inputs; true when it reports success. On failure, *background
    // tells whether its binary output must be all 255 (binarisers only).
    std::function<bool(bool *background)> run;
};

Image textImage() { return litText(120, 60, textMask(120, 60, "HOT", 4, 8, 5), 60, 230, 3); }

bool allWhite(const Image &im) {
    for (int y = 0; y < im.height; ++y)
        for (int x = 0; x < im.width; ++x)
            if (im.at(x, y) != 255) return false;
    return true;
}

const std::vector<Op> &ops() {
    static const std::vector<Op> table = {
        {"Contour_SegBlock",
         [](bool *) {
             Image bw(120, 60);
             bw.rect(10, 10, 60, 20, 0);
             CdImage v = bw.view();
             std::vector<SegBlock> blocks(100);
             return Contour_SegBlock(&v, blocks.data(), 2, 100) > 0;
         }},
        {"Contour_bRect",
         [](bool *) {
             Image bw(120, 60);
             bw.rect(10, 10, 60, 20, 0);
             CdImage v = bw.view();
             std::vector<CdRect> boxes(10);
             return Contour_bRect(&v, boxes.data(), 2, 10) > 0;
         }},
        {"xyComponent_Bycontour",
         [](bool *) {
             std::vector<unsigned char> px(200 * 20, 255);
             for (int x = 10; x < 190; ++x) px[8 * 200 + x] = 0;
             return xyComponent_Bycontour(px.data(), 200, 20) != 0;
         }},
        {"Get_RectBox",
         [](bool *) {
             Image g(120, 60);
             g.rect(10, 10, 100, 40, 0);
             CdImage v = g.view();
             std::vector<CdRect> boxes(100);
             return Get_RectBox(&v, boxes.data()) > 0;
         }},
        {"MakeDivCDImg",
         [](bool *) {
             Image g = textImage();
             CdImage v = g.view(), d{};
             int r = MakeDivCDImg(1, &v, &d, 2);
             EXPECT_EQ(r == 0, d.pixels == nullptr);
             return r == 1;
         }},
        {"ChkReverseAreaBW",
         [](bool *) {
             Image bw(260, 30, 0);
             CdImage v = bw.view();
             CdRect r{0, 0, 259, 29};
             return ChkReverseAreaBW(&v, &r) == 1;
         }},
        {"BinarizeNiblack",
         [](bool *background) {
             Image g = textImage(), out(120, 60, 7);
             CdImage s = g.view(), d = out.view();
             bool ok = BinarizeNiblack(0, &s, &d, 200, 8) == 1;
             *background = allWhite(out);
             return ok;
         }},
        {"CDimg_HalfEdgeThBW",
         [](bool *background) {
             Image g = textImage(), out(120, 60, 7);
             CdImage s = g.view(), d = out.view();
             CDimg_HalfEdgeThBW(&s, &d, 10, 120, 20, 8);
             bool ok = !allWhite(out);
             *background = !ok;
             return ok;
         }},
        {"RectLineCDBW level 2",
         [](bool *background) {
             Image g = textImage(), out(120, 60, 7);
             CdImage s = g.view(), d = out.view();
             bool ok = RectLineCDBW(2, &s, nullptr, nullptr, &d, 10, 120, 20, 8) == 1;
             RectLineCDBW(0, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0);
             *background = true;  // a failure of the threshold rows keeps the first binarisation
             return ok;
         }},
        {"GetRectCDImage",
         [](bool *) {
             Image g = textImage();
             CdImage s = g.view(), out{};
             CdRect r{5, 5, 80, 40};
             return GetRectCDImage(&s, &r, &out) == 1;
         }},
        {"CD2CD_Resizing",
         [](bool *) {
             Image g = textImage();
             CdImage s = g.view(), out{};
             return CD2CD_Resizing(&s, &out, 1.5f, 1.5f) == 1;
         }},
        {"make_ThickHalfImage",
         [](bool *) {
             Image g = textImage();
             CdImage s = g.view(), out{};
             return make_ThickHalfImage(&s, &out) == 1;
         }},
        {"gCD_DoubleHalfimage",
         [](bool *) {
             Image g = textImage();
             CdImage s = g.view(), a{}, b{};
             return gCD_DoubleHalfimage(&s, &a, &b) == 1;
         }},
        {"CDimg_BwSegEdge",
         [](bool *) {
             Image g = textImage(), out(120, 60);
             CdImage s = g.view();
             unsigned char *o = out.data.data();
             return CDimg_BwSegEdge(&s, &o) == 1;
         }},
        {"CDimg_EdgeProg",
         [](bool *) {
             Image g = textImage(), out(120, 60);
             CdImage s = g.view(), d = out.view();
             return CDimg_EdgeProg(&s, &d, 30, 128, 256) == 1;
         }},
    };
    return table;
}

TEST(SmallArena, EveryOperationFailsCleanly) {
    for (const Op &op : ops()) {
        SCOPED_TRACE(op.name);
        bool succeeded = false;
        for (int size : {100, 300, 1000, 3000, 8000, 20000, 60000, 200000, 1 << 20}) {
            SCOPED_TRACE(size);
            if (Start_MemMana(size) != 1) {
                // Too small to lay out at all: every request then starts no arena of its own.
                EXPECT_EQ(MemMana_Ptr, nullptr);
                continue;
            }
            unsigned char *arena = MemMana_Ptr;
            bool background = true;
            bool ok = op.run(&background);
            EXPECT_EQ(MemMana_Ptr, arena) << "the arena was not replaced";
            EXPECT_TRUE(cdArenaConsistent());
            if (!ok) {
                EXPECT_FALSE(succeeded)
                    << "failed in a larger arena after succeeding in a smaller one";
                EXPECT_EQ(useMsize, 0) << "everything taken was given back";
                EXPECT_TRUE(background);
            }
            succeeded = succeeded || ok;
            End_MemMana();
        }
        EXPECT_TRUE(succeeded) << "never succeeded";
    }
}

}  // namespace
