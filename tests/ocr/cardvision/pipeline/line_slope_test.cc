// Straightening of a curved line: two words drawn slanted up and down become level, a level
// line and lines without profiles are left as they were; it and the recognition aids, refused
// by small arenas, change nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "ocr/cardvision/pipeline/line_slope.h"
#include "ocr/cardvision/pipeline/recog_image.h"
#include "tests/ocr/cardvision/support/cv_pictures.h"
#include "tests/ocr/cardvision/support/cv_test_util.h"

namespace {

using tavi::test::cv::Image;
using tavi::test::cv::Picture;
using tavi::test::cv::ScopedArena;

// A word drawn level and turned by deg, as a binary picture.
Picture word(const char *text, double deg) {
    Picture p;
    p.width = 200;
    p.height = 120;
    p.gray.assign(static_cast<size_t>(p.width) * p.height, 255);
    p.mask.assign(p.gray.size(), 0);
    tavi::test::cv::drawText(p, text, 30, 45, 28);
    return tavi::test::cv::rotate(p, deg);
}

// A line image of the words side by side, 40 px apart.
Image lineOf(const std::vector<Picture> &words) {
    Image line(static_cast<int>(words.size()) * 240, 120);
    for (size_t k = 0; k < words.size(); ++k)
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 200; ++x)
                if (words[k].at(x, y) < 128) line.at(static_cast<int>(k) * 240 + 20 + x, y) = 0;
    return line;
}

// The profiles of a line image: per column, the first and last ink row (0, 0 when none).
struct Profiles {
    std::vector<int16_t> block;
    DicSeg seg{};
    explicit Profiles(const Image &line) : block(2 * static_cast<size_t>(line.width + 2), 0) {
        seg.width = line.width;
        seg.upper = block.data();
        seg.lower = block.data() + line.width + 2;
        for (int x = 0; x < line.width; ++x)
            for (int y = 0; y < line.height; ++y)
                if (line.at(x, y) == 0) {
                    if (seg.lower[x] == 0) seg.upper[x] = static_cast<int16_t>(y);
                    seg.lower[x] = static_cast<int16_t>(y);
                }
    }
};

// The slope of the midline of columns from..to (least squares).
double slope(const Profiles &p, int from, int to) {
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (int x = from; x <= to; ++x) {
        if (p.seg.lower[x] == 0) continue;
        const double y = (p.seg.upper[x] + p.seg.lower[x]) / 2.0;
        n += 1, sx += x, sy += y, sxx += double(x) * x, sxy += x * y;
    }
    return n < 2 ? 0 : (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

TEST(LineSlope, ACurvedLineBecomesFlatter) {
    ScopedArena arena;
    ASSERT_TRUE(arena.ok());
    Image line = lineOf({word("harbour", 20), word("lanterns", -20)});
    const Profiles before(line);
    const double b1 = slope(before, 0, 239), b2 = slope(before, 240, 479);
    ASSERT_GT(std::fabs(b1), 0.25);
    ASSERT_GT(std::fabs(b2), 0.25);
    const long inUse = useMemorySize();
    CdImage v = line.view();
    ASSERT_EQ(Adjust_LineSlope(&v, &before.seg, 0), 1);
    EXPECT_EQ(useMemorySize(), inUse);
    EXPECT_EQ(v.width, 480);
    EXPECT_EQ(v.pixels, line.data.data());
    // Each word's midline is flatter, and the words keep their ink. (The resize into the line's
    // geometry stretches the trimmed line upright, which steepens what slant is left.)
    const Profiles after(line);
    const double a1 = slope(after, 0, 239), a2 = slope(after, 240, 479);
    EXPECT_LT(std::fabs(a1), std::fabs(b1) * 3 / 4) << b1 << " -> " << a1;
    EXPECT_LT(std::fabs(a2), std::fabs(b2) * 3 / 4) << b2 << " -> " << a2;
    EXPECT_GT(std::count(line.data.begin(), line.data.begin() + line.bpl * line.height, 0), 500);
}

TEST(LineSlope, LevelLinesAndBadInputStayAsTheyAre) {
    ScopedArena arena;
    ASSERT_TRUE(arena.ok());
    Image line = lineOf({word("harbour", 4), word("lanes", -3)});
    const Image before = line;
    const Profiles p(line);
    CdImage v = line.view();
    EXPECT_EQ(Adjust_LineSlope(&v, &p.seg, 0), 0);
    EXPECT_EQ(line.data, before.data);
    DicSeg empty = p.seg;
    empty.upper = nullptr;
    EXPECT_EQ(Adjust_LineSlope(&v, &empty, 0), 0);
    EXPECT_EQ(Adjust_LineSlope(&v, &p.seg, -1), 0);
    EXPECT_EQ(Adjust_LineSlope(&v, &p.seg, 480), 0);
    EXPECT_EQ(Adjust_LineSlope(nullptr, &p.seg, 0), 0);
    // A start column that leaves part of the profiles outside the image reads only what fits.
    Image steep = lineOf({word("harbour", 20)});
    const Profiles sp(steep);
    CdImage sv = steep.view();
    EXPECT_EQ(Adjust_LineSlope(&sv, &sp.seg, 100), 0);
    EXPECT_EQ(line.data, before.data);
}

// In arenas from far too small to large enough: a refusal gives back everything and leaves the
// image as it was; once an operation succeeds it keeps doing so.
TEST(LineSlope, ArenaRefusalsChangeNothing) {
    const Image curved = lineOf({word("harbour", 20), word("lanterns", -20)});
    const Profiles prof(curved);
    // Light text on a dark ground, for the reverse-video test.
    Image dark = curved;
    for (auto &b : dark.data) b = b == 0 ? 230 : 25;
    struct Op {
        const char *name;
        std::function<bool(Image &)> run;
    };
    const Op ops[] = {
        {"Adjust_LineSlope",
         [&](Image &im) {
             CdImage v = im.view();
             return Adjust_LineSlope(&v, &prof.seg, 0) == 1;
         }},
        {"Check_ReverseImg",
         [&](Image &im) {
             im = dark;
             CdImage v = im.view();
             return Check_ReverseImg(&v) == 1;
         }},
        {"GetRecogCDImg8",
         [](Image &im) {
             CdImage v = im.view(), out{};
             const CdRect box{10, 10, 300, 100};
             if (!GetRecogCDImg8(&v, &box, &out, 6)) {
                 EXPECT_EQ(out.pixels, nullptr);
                 return false;
             }
             Mpree(out.pixels);
             return true;
         }},
    };
    for (const Op &op : ops) {
        SCOPED_TRACE(op.name);
        bool succeeded = false;
        for (int size : {300, 3000, 20000, 100000, 400000, 1 << 20, 4 << 20}) {
            SCOPED_TRACE(size);
            if (Start_MemMana(size) != 1) continue;
            Image im = curved;
            const bool ok = op.run(im);
            if (!ok) {
                EXPECT_FALSE(succeeded) << "failed in a larger arena after succeeding";
                EXPECT_EQ(useMsize, 0);
                EXPECT_TRUE(im.data == curved.data || im.data == dark.data);
            }
            succeeded = succeeded || ok;
            End_MemMana();
        }
        EXPECT_TRUE(succeeded) << "never succeeded";
    }
}

}  // namespace
