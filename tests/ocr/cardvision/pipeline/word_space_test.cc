// Word-space estimation: the character classes and the histogram percentiles on small drawn
// histograms, the estimator on hand-made records (short lines, wide gaps, gaps between
// syllables, records with no size) and on the records of drawn English lines recognised by the
// real engine, with their blanks cleared; and the reverse-video test and recognition image on
// drawn lines.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "ocr/cardvision/pipeline/ocr_engine.h"
#include "ocr/cardvision/pipeline/recog_image.h"
#include "ocr/cardvision/pipeline/word_space.h"
#include "tests/ocr/cardvision/pipeline/ocr_session.h"
#include "tests/ocr/cardvision/support/cv_pictures.h"
#include "tests/ocr/cardvision/support/cv_test_util.h"

namespace {

using tavi::test::cv::Image;
using tavi::test::cv::Picture;
using tavi::test::cv::ScopedArena;

TEST(WordSpace, CharacterClasses) {
    for (int ch = 0; ch < 256; ++ch) {
        int expected =
            std::string_view("!():;[]1il|").find(static_cast<char>(ch)) != std::string_view::npos &&
                    ch
                ? 1
            : ch == ',' || ch == '.' ? 2
                                     : 0;
        EXPECT_EQ(SpaceExpType(ch), expected) << ch;
    }
    EXPECT_EQ(SpaceExpType('l'), 1);
    EXPECT_EQ(SpaceExpType(','), 2);
    EXPECT_EQ(SpaceExpType('a'), 0);
}

TEST(WordSpace, HistogramPercentiles) {
    std::array<uint8_t, 120> h{};
    h[20] = 10, h[40] = 10;
    std::array<uint8_t, 120> copy = h;
    EXPECT_EQ(Get_histoCHwidth(copy.data(), 60), 40);
    EXPECT_EQ(copy[119], 20);  // running sums, in place
    copy = h;
    EXPECT_EQ(Get_histoCHwidth(copy.data(), 50), 20);
    std::array<uint8_t, 120> empty{};
    EXPECT_EQ(Get_histoCHwidth(empty.data(), 60), 2);
    std::array<uint8_t, 120> gaps{};
    gaps[5] = 10, gaps[20] = 10;
    EXPECT_EQ(Get_histoSpace(gaps.data()), 20);
    // The answer lies past 1.2 times the median even when the counts end sooner.
    gaps = {};
    gaps[10] = 10, gaps[11] = 10;
    EXPECT_EQ(Get_histoSpace(gaps.data()), 13);
    EXPECT_EQ(Get_histoSpace(empty.data()), 120);
}

// A record of a letter at x of the given width on a line 20 px high.
RcgnChar letter(uint16_t code, int x, int width, int height = 20, int cls = 1) {
    RcgnChar r{};
    r.code = code;
    r.scriptClass = static_cast<int16_t>(cls);
    r.left = x;
    r.right = x + width - 1;
    r.top = 30 - height;
    r.bottom = 29;
    return r;
}

// Letters of text, each 10 px wide with 2 px between, and extra px more after each blank.
std::vector<RcgnChar> lineOf(std::string_view text, int extra) {
    std::vector<RcgnChar> out;
    int x = 5;
    for (char c : text) {
        if (c == ' ') {
            x += extra;
            continue;
        }
        out.push_back(letter(static_cast<uint16_t>(c), x, 10));
        x += 12;
    }
    return out;
}

std::vector<int> blanks(const std::vector<RcgnChar> &v) {
    std::vector<int> out;
    for (const RcgnChar &r : v) out.push_back(r.blanksAfter);
    return out;
}

TEST(WordSpace, ShortLinesAndLinesWithoutSizeStayUnchanged) {
    struct Case {
        const char *what;
        std::vector<RcgnChar> chars;
        bool estimatorToo;  // the estimator alone also leaves it
    };
    std::vector<Case> cases = {
        {"two records", {letter('a', 0, 10), letter('b', 200, 10)}, true},
        {"one record", {letter('a', 0, 10)}, true},
        // The widening would divide by the tallest height.
        {"no height",
         {letter('a', 0, 10, 0), letter('b', 40, 10, 0), letter('c', 200, 10, 0)},
         false},
        {"negative sizes",
         {letter('a', 0, -5, -3), letter('b', 40, -9, -1), letter('c', 90, 0, -7)},
         true},
        {"too narrow to measure",
         {letter('a', 0, 3), letter('b', 40, 3), letter('c', 200, 3)},
         true},
    };
    for (Case &c : cases) {
        std::vector<int> before = blanks(c.chars);
        Adjust_SpaceRange(static_cast<int>(c.chars.size()), c.chars.data());
        EXPECT_EQ(blanks(c.chars), before) << c.what;
        if (!c.estimatorToo) continue;
        Add_engWidSpace(0, static_cast<int>(c.chars.size()), c.chars.data());
        EXPECT_EQ(blanks(c.chars), before) << c.what;
    }
    EXPECT_EQ(Adjust_SpaceRange(0, nullptr), 0);
    EXPECT_EQ(Add_engWidSpace(0, 5, nullptr), 0);
}

TEST(WordSpace, WideGapsGetSpacesAndLettersDoNot) {
    // Gaps of more than twice the mean width (10 px) between words, letters 2 px apart: a word
    // gap of 33 px counts in half line limits (20 px): 3 blanks.
    std::vector<RcgnChar> v = lineOf("word gap here", 30);
    EXPECT_EQ(Add_engWidSpace(0, static_cast<int>(v.size()), v.data()),
              static_cast<int>(v.size()) - 1);
    std::vector<int> expected(v.size(), 0);
    expected[3] = 3, expected[6] = 3;
    EXPECT_EQ(blanks(v), expected);
    // A smaller gap that reaches the gap threshold (the 13 px gaps themselves) is one blank.
    v = lineOf("ab cd", 10);
    Add_engWidSpace(0, static_cast<int>(v.size()), v.data());
    EXPECT_EQ(blanks(v), (std::vector<int>{0, 1, 0, 0}));
    // The widening counts the gap in half line heights: 33 px over 20 px is 2 blanks; an existing
    // larger count stays.
    v = lineOf("word gap here", 30);
    v[6].blanksAfter = 5;
    Adjust_SpaceRange(static_cast<int>(v.size()), v.data());
    EXPECT_EQ(v[3].blanksAfter, 33 * 3 / (2 * 20));
    EXPECT_EQ(v[6].blanksAfter, 33 * 3 / (2 * 20));
    EXPECT_EQ(v[0].blanksAfter, 0);
}

TEST(WordSpace, SyllablesBreakAtTheGapThreshold) {
    // Four Hangul syllables 24 px wide: a 14 px gap reaches the gap threshold (14) and 45 % of the
    // wide width (30) and is a space; 2 px is none.
    std::vector<RcgnChar> v = {letter(0xAC00, 0, 24, 24, 2), letter(0xAC01, 26, 24, 24, 2),
                               letter(0xAC02, 64, 24, 24, 2), letter(0xAC03, 90, 24, 24, 2)};
    Add_engWidSpace(0, 4, v.data());
    EXPECT_EQ(blanks(v), (std::vector<int>{0, 1, 0, 0}));
}

// Drawn English lines, recognised by the real engine.
class WordSpaceReal : public tavi::test::cv::OcrSession {};

TEST_F(WordSpaceReal, RecognisedLinesGetTheirWordBreaksBack) {
    const std::vector<std::pair<std::string, int>> lines = {
        {"Senior Field Engineer at the harbour", 24},
        {"Northgate Instruments Ltd of Leith", 28},
        {"Tel 020 7946 0321 and fax 0322", 22},
        {"Quarterly report on the works, phase two", 26},
        {"www example net is our web address", 20},
        {"fifty quick brown foxes jump over a lazy dog", 24},
    };
    int breaks = 0, found = 0, inside = 0, wrong = 0;
    for (const auto &[text, px] : lines) {
        Picture pic;
        pic.width = px * static_cast<int>(text.size()) * 7 / 10 + 40;
        pic.height = px * 2;
        pic.gray.assign(static_cast<size_t>(pic.width) * pic.height, 255);
        pic.mask.assign(pic.gray.size(), 0);
        tavi::test::cv::drawText(pic, text, 12, px / 2, px);
        Image img = pic.toImage();
        CdImage view = img.view();
        std::vector<RcgnChar> chars(kRcgnCharMax);
        const int n = AndroidKelvarOCR(&view, chars.data());
        ASSERT_GT(n, 3) << text;
        for (int i = 0; i < n; ++i) chars[i].blanksAfter = 0;
        Adjust_SpaceRange(n, chars.data());
        // The drawn word holding each record's centre.
        auto wordOf = [&](const RcgnChar &r) {
            const int cx = (r.left + r.right) / 2;
            for (size_t w = 0; w < pic.words.size(); ++w)
                if (cx >= pic.words[w].left - 12 && cx <= pic.words[w].right)
                    if (w + 1 == pic.words.size() || cx < pic.words[w + 1].left - 2)
                        return static_cast<int>(w);
            return -1;
        };
        for (int i = 0; i + 1 < n; ++i) {
            const bool isBreak = wordOf(chars[i]) != wordOf(chars[i + 1]);
            const bool spaced = chars[i].blanksAfter > 0;
            if (isBreak) {
                ++breaks;
                found += spaced;
            } else {
                ++inside;
                wrong += spaced;
            }
        }
    }
    ASSERT_GT(breaks, 30);
    EXPECT_GE(found * 100, breaks * 90) << found << " of " << breaks << " breaks";
    EXPECT_LE(wrong * 100, inside * 5) << wrong << " of " << inside << " letters";
    std::printf("word breaks spaced: %d of %d; letters spaced: %d of %d\n", found, breaks, wrong,
                inside);
}

// A text line drawn black on white, and the same line inverted.
Picture drawnLine(bool inverse) {
    Picture pic;
    pic.width = 360;
    pic.height = 60;
    pic.gray.assign(static_cast<size_t>(pic.width) * pic.height, inverse ? 20 : 235);
    pic.mask.assign(pic.gray.size(), 0);
    tavi::test::cv::drawText(pic, "Harbour Lane 14", 20, 14, 30, false, inverse);
    return pic;
}

TEST(ReverseVideo, WhiteOnBlackIsReverse) {
    ScopedArena arena;
    ASSERT_TRUE(arena.ok());
    const long before = useMemorySize();
    for (bool inverse : {true, false}) {
        Image img = drawnLine(inverse).toImage();
        CdImage v = img.view();
        EXPECT_EQ(Check_ReverseImg(&v), inverse ? 1 : 0) << inverse;
    }
    EXPECT_EQ(useMemorySize(), before);  // every work buffer given back
    Image colour = drawnLine(true).toColour(24);
    CdImage c = colour.view();
    EXPECT_EQ(Check_ReverseImg(&c), 0);
    EXPECT_EQ(Check_ReverseImg(nullptr), 0);
    Image tiny(2, 2, 0);
    CdImage t = tiny.view();
    EXPECT_EQ(Check_ReverseImg(&t), 0);
}

TEST(RecognitionImage, MarginsAndRowsInEights) {
    ScopedArena arena;
    ASSERT_TRUE(arena.ok());
    Image src(40, 30, 200);
    src.rect(10, 5, 14, 9, 0);  // a black square inside the box
    CdImage s = src.view();
    struct Case {
        CdRect box;
        int margin, width, height, bpl;
    };
    const Case cases[] = {
        {{8, 4, 20, 12}, 3, 19, 15, 24},
        {{0, 0, 39, 29}, 0, 40, 30, 40},
        {{10, 5, 10, 5}, 4, 9, 9, 16},
    };
    for (const Case &c : cases) {
        CdImage out{};
        ASSERT_EQ(GetRecogCDImg8(&s, &c.box, &out, c.margin), 1);
        EXPECT_EQ(out.width, c.width);
        EXPECT_EQ(out.height, c.height);
        EXPECT_EQ(out.bytesPerLine, c.bpl);
        EXPECT_EQ(out.bitsPerPixel, 8);
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < out.bytesPerLine; ++x) {
                const int sx = x - c.margin + c.box.left, sy = y - c.margin + c.box.top;
                const bool inBox = x < out.width && sx >= c.box.left && sx <= c.box.right &&
                                   sy >= c.box.top && sy <= c.box.bottom;
                const int expected = inBox && src.at(sx, sy) == 0 ? 0 : 255;
                ASSERT_EQ(out.pixels[y * out.bytesPerLine + x], expected) << x << "," << y;
            }
        Mpree(out.pixels);
    }
    // Boxes that leave the image or are inside out, a negative margin and a colour source.
    const CdRect bad[] = {{-1, 0, 5, 5}, {0, 0, 40, 5}, {0, 0, 5, 30}, {6, 0, 5, 5}, {0, 6, 5, 5}};
    for (const CdRect &b : bad) {
        CdImage out{};
        out.pixels = src.data.data();
        EXPECT_EQ(GetRecogCDImg8(&s, &b, &out, 2), 0);
        EXPECT_EQ(out.pixels, nullptr);
    }
    const CdRect ok{0, 0, 5, 5};
    CdImage out{};
    EXPECT_EQ(GetRecogCDImg8(&s, &ok, &out, -1), 0);
    EXPECT_EQ(GetRecogCDImg8(&s, &ok, &out, 1 << 30), 0);
    Image colour(10, 10, 0, 24);
    CdImage cv = colour.view();
    EXPECT_EQ(GetRecogCDImg8(&cv, &ok, &out, 1), 0);
    EXPECT_EQ(GetRecogCDImg8(&s, &ok, nullptr, 1), 0);
}

}  // namespace
