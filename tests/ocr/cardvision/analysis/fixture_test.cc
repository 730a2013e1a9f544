// Binarisers on a kept picture: a PNG of drawn text under light running from very dark to bright,
// with its glyph mask beside it (both read with libpng). Pins the binarisers' output on a fixed
// input that the drawing code of the other tests may no longer produce.
#include <gtest/gtest.h>
#include <png.h>

#include <string>

#include "ocr/cardvision/analysis/contour_block.h"
#include "ocr/cardvision/analysis/global_thr.h"
#include "ocr/cardvision/analysis/local_thr.h"
#include "ocr/cardvision/analysis/rect_line_bw.h"
#include "tests/ocr/cardvision/support/cv_test_util.h"

namespace {

using tavi::test::cv::agreement;
using tavi::test::cv::Image;
using tavi::test::cv::px;
using tavi::test::cv::ScopedArena;

Image readGray(const std::string &name) {
    const std::string path = std::string(CV_FIXTURES) + "/" + name;
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str())) {
        ADD_FAILURE() << "cannot read " << path;
        return Image(0, 0);
    }
    img.format = PNG_FORMAT_GRAY;
    Image out(static_cast<int>(img.width), static_cast<int>(img.height));
    if (!png_image_finish_read(&img, nullptr, out.data.data(), out.bpl, nullptr)) {
        ADD_FAILURE() << "cannot decode " << path;
    }
    return out;
}

TEST(Fixture, UnevenlyLitText) {
    ScopedArena arena;
    Image gray = readGray("uneven_text.png");
    Image maskImage = readGray("uneven_text_mask.png");
    ASSERT_EQ(gray.width, 300);
    ASSERT_EQ(maskImage.width, gray.width);
    std::vector<unsigned char> mask(static_cast<size_t>(gray.width) * gray.height);
    for (int y = 0; y < gray.height; ++y)
        for (int x = 0; x < gray.width; ++x)
            mask[static_cast<size_t>(y) * gray.width + x] = maskImage.at(x, y) == 0;
    CdImage src = gray.view();
    Image out(gray.width, gray.height);
    CdImage dst = out.view();
    const double kTolerance = 0.97;
    for (int window : {8, 10}) {
        ASSERT_EQ(BinarizeNiblack(0, &src, &dst, 200, window), 1);
        EXPECT_GE(agreement(dst, mask), kTolerance) << "window " << window;
    }
    ASSERT_EQ(RectLineCDBW(0, &src, nullptr, nullptr, &dst, 10, 120, 20, 8), 1);
    // Where the paper is darkest (25) the stroke growing bridges the gaps between nearby strokes.
    EXPECT_GE(agreement(dst, mask), 0.95);
    // The strokes of the line binariser's output are the glyphs' components.
    std::vector<CdRect> boxes(200);
    int n = Contour_bRect(&dst, boxes.data(), 8, 200);
    EXPECT_GE(n, 14);
    EXPECT_LE(n, 24);
    RectLineCDBW(0, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0);
    const int thr = GetBasicThr(src.pixels, src.bytesPerLine, 0, 0, src.width, src.height, 0);
    for (int y = 0; y < src.height; ++y)
        for (int x = 0; x < src.width; ++x) out.at(x, y) = px(src, x, y) < thr ? 0 : 255;
    EXPECT_LT(agreement(dst, mask), 0.9);
}

}  // namespace
