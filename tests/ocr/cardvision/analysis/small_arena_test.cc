// Every operation that takes memory from the arena, run in arenas from far too small to large
// enough: a failure returns the operation's failure value, gives back everything it took, leaves
// the arena consistent, and a failed binariser leaves its output all background.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "ocr/cardvision/analysis/area_bw.h"
#include "ocr/cardvision/analysis/contour_block.h"
#include "ocr/cardvision/analysis/contour_clean.h"
#include "ocr/cardvision/analysis/region_fill.h"
#include "ocr/cardvision/analysis/crop_resize.h"
#include "ocr/cardvision/analysis/edge_bw.h"
#include "ocr/cardvision/analysis/global_thr.h"
#include "ocr/cardvision/analysis/half_image.h"
#include "ocr/cardvision/analysis/local_thr.h"
#include "ocr/cardvision/analysis/line_elim.h"
#include "ocr/cardvision/analysis/line_mask.h"
#include "ocr/cardvision/analysis/rect_line_bw.h"
#include "ocr/cardvision/analysis/rotation.h"
#include "ocr/cardvision/analysis/skew.h"
#include "ocr/cardvision/analysis/thr_map.h"
#include "ocr/cardvision/analysis/trace_angle.h"
#include "ocr/cardvision/pipeline/frame_measure.h"
#include "ocr/cardvision/pipeline/line_angle.h"
#include "tests/ocr/cardvision/support/cv_pictures.h"
#include "tests/ocr/cardvision/support/cv_test_util.h"

namespace {

using tavi::test::cv::Image;
using tavi::test::cv::litText;
using tavi::test::cv::textMask;

// One row of the table that the test at the end of the file walks through. The test calls run once
// for each arena size that could be started, so run has to build its images anew inside the call
// and keep no state between calls. A result of false stands for the clean failure expected in a
// small arena, not for a broken test.
struct Op {
    const char *name;
    // Runs the operation on fresh inputs; true when it reports success. On failure, *background
    // tells whether its binary output must be all 255 (binarisers only).
    std::function<bool(bool *background)> run;
};

// The entries built on this picture rely on its size of 120 by 60: their output images and
// full-area rectangles (0 to 119, 0 to 59) repeat those numbers by hand, so a change here has to
// be carried through the table.
Image textImage() { return litText(120, 60, textMask(120, 60, "HOT", 4, 8, 5), 60, 230, 3); }

// Compares pixels inside the width and height, so padding bytes at the end of a row have no
// influence. One pixel that is not 255, whether black, grey or left over from the starting fill,
// makes the answer false.
bool allWhite(const Image &im) {
    for (int y = 0; y < im.height; ++y)
        for (int x = 0; x < im.width; ++x)
            if (im.at(x, y) != 255) return false;
    return true;
}

// Runs a threshold-map binariser on the text image: success is any black pixel, and a failure
// must leave the output all white.
template <class F>
bool binarises(bool *background, F run) {
    // The output starts at 7, which is neither ink nor background, so an all-white result proves
    // that the binariser itself wrote the 255s.
    Image g = textImage(), out(120, 60, 7);
    CdImage s = g.view(), d = out.view();
    run(&s, &d);
    *background = allWhite(out);
    // A pointer left in rpt_thdata turns a run with black pixels into a failure whose background
    // is false, and the test then reports it. The pointer must therefore be null again after each
    // run, as a later run gets a new arena.
    return !*background && rpt_thdata == nullptr;
}

// A page tilted by 5 degrees (the deskews' and estimators' input).
Image tiltedPage() {
    // The tilt has to differ from zero, because the estimators return 0.0 both for a level page
    // and on failure. With 5 degrees a nonzero answer can be read as success.
    return tavi::test::cv::rotate(tavi::test::cv::drawPage(320, 240), 5.0).toImage();
}

// A black-and-white image with a long rule and a word beside it.
Image ruled() {
    // Both corners of a rectangle are drawn, so the rule covers columns 10 to 390 and rows 40 to
    // 42, which is 381 by 3 pixels. The word is a solid block of 21 by 16 pixels ending at row 25,
    // so the 14 rows from 26 to 39 separate the two shapes. Several entries below depend on these
    // coordinates.
    Image bw(400, 80);
    bw.rect(10, 40, 390, 42, 0);
    bw.rect(50, 10, 70, 25, 0);
    return bw;
}

// Runs an operation that changes an image in place; on failure the image must be as it was.
bool changes(Image im, const std::function<bool(CdImage *)> &op) {
    // The image comes in by value, so the operation works on a private copy, and a second copy is
    // kept for comparison.
    const Image before = im;
    CdImage v = im.view();
    // Success needs both a true result and changed bytes. Entries for operations without a return
    // value simply return true, so for them the changed bytes alone decide. A true result with no
    // change counts as a failure and must meet the same demands on the arena.
    bool ok = op(&v) && im.data != before.data;
    if (!ok) {
        EXPECT_EQ(im.data, before.data) << "a failed operation changed its image";
    }
    return ok;
}

// The table is a local static, built on the first call and shared afterwards. Its lambdas capture
// nothing from outside, so the rows stay independent of each other and of the order in which they
// run.
const std::vector<Op> &ops() {
    static const std::vector<Op> table = {
        {"ConvertAreaG2BW255",
         [](bool *background) {
             Image g = textImage(), out(120, 60, 255);
             CdImage s = g.view(), d = out.view();
             // The corners are inclusive: 119 and 59 are the last column and row, so the rectangle
             // covers the whole picture. The output already starts white here, so a failure that
             // writes nothing also passes the background check.
             const CdRect r{0, 0, 119, 59};
             const bool ok = ConvertAreaG2BW255(&s, &r, &d, 0, 100) > 0;
             *background = allWhite(out);
             return ok;
         }},
        {"ConvertAreaG2LbwTHBW",
         [](bool *background) {
             Image g = textImage(), out(120, 60, 255);
             CdImage s = g.view(), d = out.view();
             const bool ok = ConvertAreaG2LbwTHBW(&s, nullptr, &d, 0, 100) > 0;
             *background = allWhite(out);
             return ok;
         }},
        {"CDLsy2LbwTHBW",
         [](bool *background) {
             Image g = textImage(), out(120, 60, 255);
             CdImage s = g.view(), d = out.view();
             // Each array has 120 entries, as many as the picture has columns, and the values 2
             // and 57 stay inside its rows 0 to 59.
             std::vector<int16_t> up(120, 2), lo(120, 57);
             const bool ok = CDLsy2LbwTHBW(&s, up.data(), lo.data(), &d, 0, 100) > 0;
             *background = allWhite(out);
             return ok;
         }},
        {"CDimg_2thBW",
         [](bool *background) {
             return binarises(background, [](const CdImage *s, CdImage *d) {
                 CDimg_2thBW(0, s, d, 30, 90, 10, 1);
             });
         }},
        {"CDHalfimg_2thBW",
         [](bool *background) {
             return binarises(background, [](const CdImage *s, CdImage *d) {
                 CDHalfimg_2thBW(s, d, 30, 90, 10, 0);
             });
         }},
        {"CDimg_PattBW",
         [](bool *background) {
             return binarises(background,
                              [](const CdImage *s, CdImage *d) { CDimg_PattBW(s, d, 30, 90); });
         }},
        {"CDimg_EdgeBW",
         [](bool *background) {
             return binarises(background,
                              [](const CdImage *s, CdImage *d) { CDimg_EdgeBW(s, d, 30, 90); });
         }},
        {"CDimg_2thPureBW",
         [](bool *background) {
             return binarises(background, [](const CdImage *s, CdImage *d) {
                 CDimg_2thPureBW(s, d, 30, 90, 10);
             });
         }},
        {"CDimg_2thRectBW",
         [](bool *background) {
             return binarises(background, [](const CdImage *s, CdImage *d) {
                 // The rectangle covers a part of the picture, but the helper looks at the whole
                 // output. A run counts as failed when all 120 by 60 pixels are 255, those outside
                 // the rectangle included.
                 CdRect r{10, 5, 100, 50};
                 CDimg_2thRectBW(0, s, &r, d, 30, 90, 10, 1);
             });
         }},
        {"Get2CDimg_EdgeThBW",
         [](bool *) {
             Image g = textImage();
             CdImage s = g.view(), out{};
             // A zero return counts as a failure only when out.pixels is null as well. After a
             // success the buffer belongs to the caller and is given back while the arena is still
             // running, so the consistency check that follows also covers this release.
             if (!Get2CDimg_EdgeThBW(0, &s, &out, 30, 0, 90)) return out.pixels != nullptr;
             Mpree(out.pixels);
             return true;
         }},
        {"GetTh_MinMaxData",
         [](bool *) {
             Image g = textImage();
             CdImage s = g.view();
             // The maps come back as a block the caller has to release, and null is the failure
             // value. The null test guards the release, since small arenas are expected to end
             // here without a block.
             unsigned char *maps = GetTh_MinMaxData(1, &s, 30);
             if (maps) Mpree(maps);
             return maps != nullptr;
         }},
        {"new_GetTh_BWThData",
         [](bool *) {
             Image g = textImage();
             CdImage s = g.view();
             unsigned char *maps = new_GetTh_BWThData(0, &s, 30);
             if (maps) Mpree(maps);
             return maps != nullptr;
         }},
        {"Delete_BoxNoise",
         [](bool *) {
             Image bw(40, 20);
             // A single black pixel is enough input: the function returns nothing, so the pixel's
             // disappearance is the sign that it ran, and its survival the sign that it gave up.
             bw.at(5, 5) = 0;
             return changes(bw, [](CdImage *v) {
                 Delete_BoxNoise(v->pixels, v->bytesPerLine, v->height);
                 return true;
             });
         }},
        {"Delete_BoxNoise_ByEgdePost",
         [](bool *) {
             Image bw(40, 20);
             bw.rect(5, 5, 10, 10, 0);
             return changes(bw, [](CdImage *v) {
                 Delete_BoxNoise_ByEgdePost(v->pixels, v->bytesPerLine, v->height);
                 return true;
             });
         }},
        {"Del_AreaBoxwidth",
         [](bool *) {
             Image bw(40, 20);
             bw.rect(5, 5, 30, 15, 0);
             bw.rect(35, 2, 36, 3, 0);
             return changes(bw, [](CdImage *v) {
                 CdRect box{};
                 return Del_AreaBoxwidth(v->pixels, &box, v->bytesPerLine, v->height) == 1;
             });
         }},
        {"traceBlock",
         [](bool *) {
             Image bw(40, 20);
             bw.rect(5, 5, 12, 15, 0);
             // The call receives no capacity for this list, so the vector has to be large enough
             // for whatever the operation may write. It lives on the ordinary heap and takes
             // nothing from the arena under test.
             std::vector<CdRect> rects(4096);
             return traceBlock(0, 0, rects.data(), bw.data.data(), bw.bpl, bw.height, 0, 0) == 1;
         }},
        {"stdDelete_LineComponent",
         [](bool *) {
             return changes(ruled(), [](CdImage *v) {
                 return stdDelete_LineComponent(v, 1, 2, 60, 60, nullptr) == 1;
             });
         }},
        {"Delete_CHxLineComponent",
         [](bool *) {
             return changes(ruled(),
                            [](CdImage *v) { return Delete_CHxLineComponent(v, 60, 60) == 1; });
         }},
        {"ElimSoloLine_ByContour",
         [](bool *) {
             Image bw(200, 60);
             // The line is 100 pixels long (columns 40 to 139) and a single row high, with nothing
             // else near it.
             bw.rect(40, 30, 139, 30, 0);
             return changes(bw, [](CdImage *v) {
                 return ElimSoloLine_ByContour(v->pixels, v->bytesPerLine, v->height, 0) == 1;
             });
         }},
        {"Binary_2d",
         [](bool *) {
             Image g = textImage();
             return changes(g, [](CdImage *v) {
                 return Binary_2d(0, 10, v->pixels, v->bytesPerLine, v->height) == 1;
             });
         }},
        {"Get_LineComponent",
         [](bool *) {
             Image bw = ruled();
             CdImage v = bw.view();
             unsigned char *hl = nullptr, *vl = nullptr;
             const int r = Get_LineComponent(&v, 2, 30, 60, &hl, &vl);
             // The return value and the first mask must agree: 0 goes with a null hl, any other
             // value with a buffer to release. The second mask has no such expectation and is
             // released if it was set.
             EXPECT_EQ(r == 0, hl == nullptr);
             if (hl) Mpree(hl);
             if (vl) Mpree(vl);
             return r == 1;
         }},
        {"Contour_GreenLineUDClear",
         [](bool *) {
             // The destination starts as the same drawing as the input, so pixels cleared in it
             // show up as a difference. The helper guards the destination, and the separate copy
             // guards the input when the call fails.
             Image bw = ruled(), out = ruled();
             CdImage v = bw.view();
             const Image before = bw;
             return changes(out, [&](CdImage *o) {
                 const bool ok = Contour_GreenLineUDClear(o, &v, 0, 0) == 1;
                 if (!ok) {
                     EXPECT_EQ(bw.data, before.data) << "the input changed";
                 }
                 return ok;
             });
         }},
        {"Contour_CarNumRcgn",
         [](bool *) {
             Image bw = ruled();
             bw.at(5, 5) = 0;  // erased
             // No capacity is passed here either, so the number of records must cover all that the
             // operation can fill in.
             std::vector<CdPlateRecord> recs(1020);
             return changes(bw, [&](CdImage *v) {
                 int traces = 0, density = 0;
                 return Contour_CarNumRcgn(v, recs.data(), &traces, &density) == 1;
             });
         }},
        {"Contour_CarNumRect and Del_OvrpHLine",
         [](bool *) {
             Image bw(200, 70);
             bw.rect(10, 20, 24, 40, 0);
             bw.rect(60, 14, 74, 34, 0);
             // The bar on rows 36 and 37 runs through the first box, which spans rows 20 to 40,
             // but passes under the second, which ends at row 34. The picture thus holds one box
             // touched by the line and one clear of it.
             bw.rect(5, 36, 110, 37, 0);
             return changes(bw, [](CdImage *v) {
                 CdLineComponent *recs = nullptr;
                 const int n = Contour_CarNumRect(v, &recs, 300, 8);
                 // The count and the pointer must agree, because the code below uses the pointer
                 // alone to decide whether there are records to process and release.
                 EXPECT_EQ(n == 0, recs == nullptr);
                 if (!recs) return false;
                 // This step needs the records of the first one, so they are released after it. If
                 // it runs out of memory and changes nothing, the entry still returns true, and
                 // the helper turns that into a failure because the pixels are equal.
                 Del_OvrpHLine(v, recs, n, 300);
                 Mpree(recs);
                 return true;
             });
         }},
        {"Contour_RtCheck",
         [](bool *) {
             Image bw = ruled();
             CdImage v = bw.view();
             CdContourRecord recs[10];
             // The drawing has two separate black shapes, the rule and the block, and 2 is the
             // value expected for them. The array of 10 matches the limit passed as the last
             // argument.
             return Contour_RtCheck(&v, recs, 4, 10) == 2;
         }},
        {"Binary_zation",
         [](bool *) {
             Image g = textImage();
             return changes(g, [](CdImage *v) {
                 return Binary_zation(40, 2, v->pixels, v->bytesPerLine, v->height) == 1;
             });
         }},
        {"Get_QuadEdge_forBOX",
         [](bool *) {
             Image g = textImage(), out(120, 60, 7);
             const Image before = g;
             Get_QuadEdge_forBOX(g.data.data(), out.data.data(), g.bpl, g.height, 0);
             // The output started at 7, so a zero must have been written by the call. Counting the
             // first 120 * 60 bytes treats the rows as 120 bytes long without padding, which fits
             // a width that is a multiple of 4.
             const bool edges = std::count(out.data.begin(), out.data.begin() + 120 * 60, 0) > 0;
             if (!edges) {
                 // The failure conditions are checked here because this entry leaves the
                 // background flag alone. The input is compared only in this branch, so a
                 // successful call is free to modify it.
                 EXPECT_TRUE(allWhite(out));
                 EXPECT_EQ(g.data, before.data) << "a failed call stretched its plane";
             }
             return edges;
         }},
        {"Edge_Binary",
         [](bool *background) {
             Image g = textImage();
             // The operation overwrites its own input and reports nothing, so the pixels have to
             // tell the outcome: a plane of nothing but 255 is read as failure. This differs from
             // the entries using the helper above, where a failed call must leave the picture as
             // it was.
             Edge_Binary(0, 10, g.data.data(), g.bpl, g.height);
             *background = allWhite(g);
             return !*background;
         }},
        {"feat_contour",
         [](bool *) {
             Image bw = ruled();
             return changes(bw, [](CdImage *v) {
                 return feat_contour(v->pixels, v->bytesPerLine, v->height, 16) == 1;
             });
         }},
        {"Get_MaxValidArea",
         [](bool *) {
             Image bw = ruled();
             // The four bounds go in as the full image, 0 to 399 and 0 to 79, and are narrowed by
             // the call. Success means exactly the rule's box, 10, 40, 390, 42, so the block on
             // rows 10 to 25 must have been left out. Bounds that stay as they were count as
             // failure.
             int l = 0, t = 0, r = 399, b = 79;
             Get_MaxValidArea(bw.data.data(), bw.bpl, &l, &t, &r, &b);
             return l == 10 && t == 40 && r == 390 && b == 42;
         }},
        {"ContourNoise_Delete",
         [](bool *) {
             Image bw = ruled();
             // A speck of 2 by 2 pixels, far smaller than the rule and the block, gives the
             // operation something to remove.
             bw.rect(5, 5, 6, 6, 0);
             return changes(bw, [](CdImage *v) { return ContourNoise_Delete(v, 10) == 1; });
         }},
        {"Contour_RectOut",
         [](bool *) {
             Image bw = ruled();
             CdImage v = bw.view();
             CdRect boxes[4];
             return Contour_RectOut(&v, boxes, 4) > 0;
         }},
        {"xxBaseLineExtract",
         [](bool *) {
             return changes(ruled(), [](CdImage *v) {
                 return xxBaseLineExtract(v->pixels, v->bytesPerLine, v->height, 3, 10, 100) == 1;
             });
         }},
        {"Get_EdgeCDIMG",
         [](bool *) {
             Image g = textImage();
             CdImage s = g.view(), d{};
             const int r = Get_EdgeCDIMG(&s, &d, 60, 100, 0);
             // A failed call must not hand out a buffer and a successful one must, since the next
             // line releases whatever is there.
             EXPECT_EQ(r == 0, d.pixels == nullptr);
             if (d.pixels) Mpree(d.pixels);
             return r == 1;
         }},
        {"XLineDel_Image",
         [](bool *) {
             return changes(ruled(), [](CdImage *v) { return XLineDel_Image(v, 40) == 1; });
         }},
        {"Get_xLineAvgLength",
         [](bool *) {
             Image bw = ruled();
             return Get_xLineAvgLength(bw.data.data(), bw.bpl, bw.width, bw.height) > 0;
         }},
        {"Get_TraceAngle",
         [](bool *) {
             Image bw = tiltedPage();
             // The drawn page is made two-level before tracing: a value of 127 becomes 0 and 128
             // becomes 255. The loop runs over all bytes of the image, row padding included.
             for (auto &p : bw.data) p = p < 128 ? 0 : 255;
             CdImage v = bw.view();
             return Get_TraceAngle(&v, 30) != 0.0f;
         }},
        {"ConvertBWRect",
         [](bool *) {
             Image g = textImage();
             CdImage s = g.view(), d{};
             const CdRect r{0, 0, 119, 59};
             const int t = ConvertBWRect(&s, &r, &d, 0);
             // The return value serves as result and status at once: a positive number means the
             // binary image was made, and 0 must come with a null pixel pointer.
             EXPECT_EQ(t == 0, d.pixels == nullptr);
             if (d.pixels) Mpree(d.pixels);
             return t > 0;
         }},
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
             // Draws a line of 180 pixels, columns 10 to 189 of row 8, in a plane with 200 bytes
             // per row. Its first pixel is at offset 8 * 200 + 10 = 1610.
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
             // The buffer in d is not released after a success. That is allowed because the test
             // demands an empty arena only after a failure, and the arena is ended after each run
             // in any case.
             EXPECT_EQ(r == 0, d.pixels == nullptr);
             return r == 1;
         }},
        {"ChkReverseAreaBW",
         [](bool *) {
             // The area is filled with 0 from edge to edge, the plainest case of a region that is
             // dark where background is expected.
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
             // This call with level 0 and no images is made whether or not the first one worked.
             // It comes before the test reads the amount of memory in use and ends the arena, so
             // its effect is already included in those checks.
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
             // Enlarging 120 by 60 by 1.5 gives about 180 by 90 pixels, or some 16200 bytes. The
             // arenas up to 8000 bytes therefore cannot hold the result, and this entry has to
             // fail in them.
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
        {"DegreeAngleCW_RotationCD8",
         [](bool *) {
             return changes(textImage(), [](CdImage *v) {
                 return DegreeAngleCW_RotationCD8(255, 10.0f, v) == 1;
             });
         }},
        {"DegreeAngleCW_RotationCD8 quarter turn",
         [](bool *) {
             return changes(textImage(), [](CdImage *v) {
                 return DegreeAngleCW_RotationCD8(255, 90.0f, v) == 1;
             });
         }},
        {"DegreeAngleCW_RotationCD24",
         [](bool *) {
             Image c(60, 40, 9, 24);
             // Puts one differing byte into an otherwise flat picture, so that a turn has
             // something to move. With 3 bytes per pixel, byte 90 of row 20 is the first channel
             // of pixel 30, the middle of the 60 by 40 image.
             c.data[static_cast<size_t>(c.bpl) * 20 + 90] = 0;
             return changes(
                 c, [](CdImage *v) { return DegreeAngleCW_RotationCD24(255, 90.0f, v) == 1; });
         }},
        {"DegreeAngleCW_KeepRotationCD24",
         [](bool *) {
             // This picture is flat, so moving its pixels about would not show. The change has to
             // come from bytes with a value other than 9, such as the 255 passed as fill.
             return changes(Image(60, 40, 9, 32), [](CdImage *v) {
                 return DegreeAngleCW_KeepRotationCD24(255, 3.0f, v) == 1;
             });
         }},
        {"DegreeAngleCW_RotationImage",
         [](bool *) {
             return changes(textImage(), [](CdImage *v) {
                 return DegreeAngleCW_RotationImage(8, 255, 4.0f, v->pixels, v->bytesPerLine,
                                                    v->height) == 1;
             });
         }},
        {"DegAng90",
         [](bool *) {
             return changes(textImage(), [](CdImage *v) {
                 // The function returns nothing, so the entry depends on text that looks different
                 // after the turn. H and O survive a half turn, but T does not, and the order of
                 // the letters is reversed.
                 DegAng90(180, v->pixels, v->bytesPerLine, v->height);
                 return true;
             });
         }},
        {"GetAngle_ForSegBlockImage",
         [](bool *) {
             Image im = tiltedPage();
             CdImage v = im.view();
             // Zero is the failure value and also the estimate for a level page, which is why the
             // input is tilted.
             return GetAngle_ForSegBlockImage(&v) != 0.0f;
         }},
        {"old_GetAngle_ForSegBlockImage",
         [](bool *) {
             Image im = tiltedPage();
             CdImage v = im.view();
             return old_GetAngle_ForSegBlockImage(&v) != 0.0f;
         }},
        {"stdDegAngle_Proc estimating",
         [](bool *) {
             return changes(tiltedPage(),
                            [](CdImage *v) { return stdDegAngle_Proc(v, 0.0f, 0) != 0.0f; });
         }},
        {"stdDegAngle_Proc given",
         [](bool *) {
             return changes(tiltedPage(),
                            [](CdImage *v) { return stdDegAngle_Proc(v, -5.0f, 0) != 0.0f; });
         }},
        {"stdExDegAngle_Proc",
         [](bool *) {
             Image im = tiltedPage();
             CdImage v = im.view(), out{};
             bool ok = stdExDegAngle_Proc(&v, &out, 0.0f) != 0.0f;
             // The angle and the output image must agree: a nonzero angle comes with a picture,
             // and zero with none. The picture stays in the arena until the arena is ended.
             EXPECT_EQ(ok, out.pixels != nullptr);
             return ok;
         }},
        {"Smooth_CDIMG",
         [](bool *) {
             return changes(textImage(), [](CdImage *v) {
                 Smooth_CDIMG(v);
                 return true;
             });
         }},
        {"stdEliminate_Line",
         [](bool *) {
             return changes(ruled(), [](CdImage *v) { return stdEliminate_Line(v) == 1; });
         }},
        {"stdContourLongLine_Delete",
         [](bool *) {
             return changes(ruled(),
                            [](CdImage *v) { return stdContourLongLine_Delete(v, 100) == 1; });
         }},
        {"stdContourxLine_Delete",
         [](bool *) {
             return changes(ruled(), [](CdImage *v) { return stdContourxLine_Delete(v, 60) == 1; });
         }},
        {"xLine_ContourExtract",
         [](bool *) {
             return changes(ruled(), [](CdImage *v) {
                 return xLine_ContourExtract(nullptr, v->pixels, v->bytesPerLine, v->height, 60) ==
                        1;
             });
         }},
        {"yLine_ContourExtract",
         [](bool *) {
             return changes(ruled(), [](CdImage *v) {
                 return yLine_ContourExtract(nullptr, v->pixels, v->bytesPerLine, v->height, 60) ==
                        1;
             });
         }},
        {"Get_SegLineWorkCD",
         [](bool *) {
             Image c(60, 40, 90, 32);
             CdImage v = c.view(), out{};
             Get_SegLineWorkCD(&v, &out);
             // The function has no return value, so the pixel pointer, null before the call, is
             // the evidence that the output was made.
             return out.pixels != nullptr;
         }},
        {"Get_hLineAngle",
         [](bool *) {
             Image bw = ruled();
             CdImage v = bw.view();
             // Here 90 degrees is the value that stands for failure. The rule in the picture is
             // level, so a real measurement is far from it.
             return Get_hLineAngle(&v) != 90.0f;
         }},
        {"getLine_ptAngle",
         [](bool *) {
             // A bent line: straightening moves its columns, so success shows as a change.
             Image line(200, 40);
             // The two halves are 3 rows thick and 10 rows apart, on rows 10 to 12 and 20 to 22.
             // Both include column 100, where the step lies.
             line.rect(10, 10, 100, 12, 0);
             line.rect(100, 20, 190, 22, 0);
             return changes(line, [](CdImage *v) {
                 getLine_ptAngle(v);
                 return true;
             });
         }},
        {"RectSmooth_CD24IMG",
         [](bool *) {
             Image c(60, 40, 9, 24);
             // Smoothing a flat picture would leave it as it is. One byte of 200 among the 9s
             // gives the filter a difference to spread, and with it a visible change.
             c.data[static_cast<size_t>(c.bpl) * 20 + 90] = 200;
             return changes(c, [](CdImage *v) {
                 CdRect box{0, 0, 59, 39};
                 RectSmooth_CD24IMG(v, &box);
                 return true;
             });
         }},
        {"Gw_PerspectDegreeAdjust",
         [](bool *) {
             Image page = textImage();
             CdImage v = page.view();
             unsigned char quad[22] = {0, 0, 1, 0};  // type 1 at byte 2
             // Four corners as x, y pairs, in the order top left, bottom left, top right, bottom
             // right. They form an upright rectangle from (20, 10) to (100, 50), well inside the
             // 120 by 60 picture.
             const short pts[8] = {20, 10, 20, 50, 100, 10, 100, 50};
             // The 8 coordinates take 16 bytes after a head of 6, which fills the 22 bytes
             // exactly. Copying the bytes avoids writing shorts through a pointer into a char
             // array.
             std::memcpy(quad + 6, pts, sizeof pts);
             return Gw_PerspectDegreeAdjust(&v, nullptr, quad) == 1;
         }},
    };
    return table;
}

// Runs each entry in arenas of growing size and expects failures up to some size and successes
// from there on. Each arena is started, used by one run, checked and ended before the next, so
// nothing carries over except whether the entry has succeeded yet.
TEST(SmallArena, EveryOperationFailsCleanly) {
    for (const Op &op : ops()) {
        SCOPED_TRACE(op.name);
        bool succeeded = false;
        // The sizes must stay in ascending order, because a failure after a success is reported as
        // an error. An entry that fails at 8000 and works at 20000 has to work at 60000 too.
        for (int size : {100, 300, 1000, 3000, 8000, 20000, 60000, 200000, 1 << 20, 3 << 20}) {
            SCOPED_TRACE(size);
            if (Start_MemMana(size) != 1) {
                // Too small to lay out at all: every request then starts no arena of its own.
                EXPECT_EQ(MemMana_Ptr, nullptr);
                // No arena was started, so there is none to end, and the entry is not run at this
                // size.
                continue;
            }
            // Remembers the address so that the check after the run can tell whether the operation
            // ended this arena and started another, for example to get more memory.
            unsigned char *arena = MemMana_Ptr;
            // Starts as true so that entries which ignore the flag pass the background check after
            // a failure.
            bool background = true;
            bool ok = op.run(&background);
            EXPECT_EQ(MemMana_Ptr, arena) << "the arena was not replaced";
            // Checked after success and failure alike, since a run that worked can damage the
            // arena's bookkeeping as well.
            EXPECT_TRUE(cdArenaConsistent());
            if (!ok) {
                EXPECT_FALSE(succeeded)
                    << "failed in a larger arena after succeeding in a smaller one";
                // Demanded only after a failure. Several entries, such as GetRectCDImage, leave
                // their output image in the arena when they succeed, so memory in use is normal
                // then.
                EXPECT_EQ(useMsize, 0) << "everything taken was given back";
                EXPECT_TRUE(background);
            }
            succeeded = succeeded || ok;
            End_MemMana();
        }
        // Without this check an entry that fails at every size, say because of unsuitable
        // arguments, would satisfy all the failure conditions and pass without ever having done
        // its work. The largest arena, 3 << 20 or 3145728 bytes, must therefore be enough for each
        // entry.
        EXPECT_TRUE(succeeded) << "never succeeded";
    }
}

}  // namespace
