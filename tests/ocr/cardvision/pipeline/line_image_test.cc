// Tests of line choice, line images and line recognition: the padded crop, the refusal and
// mapping rules of the recognition on scripted engine trees, the line choice's drop, grouping and
// order, the line images' refusals and neighbour erasure, and real recognition of drawn lines
// (segmented, cut and read through the Tesseract-backed engine stand-in) with its accuracy over a
// fixed-seed set of clean and distorted lines.
#include "ocr/cardvision/pipeline/line_image.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "ocr/cardvision/analysis/local_thr.h"
#include "ocr/cardvision/analysis/mem_mana.h"
#include "ocr/cardvision/analysis/segment.h"
#include "ocr/cardvision/pipeline/result_text.h"
#include "platform/engines/kelocr/kelocr_standin.h"
#include "tests/ocr/cardvision/pipeline/ocr_data_dir.h"
#include "tests/ocr/cardvision/pipeline/preview_segments.h"
#include "tests/ocr/cardvision/support/cv_pictures.h"

namespace {

namespace ks = kelocr_standin;
namespace cv = tavi::test::cv;
using cv::Image;
using cv::Picture;
using cv::ScopedArena;

constexpr int kEnglishOption = 7;

class LineImage : public ::testing::Test {
  protected:
    void SetUp() override {
        ocrEngineRelease();
        ks::reset();
        KelVAREng_able = 1;
        whichDBStorage = 1;
        // A fatal failure in SetUp keeps gtest from running the test body, so no test works
        // without an arena.
        ASSERT_TRUE(arena_.ok());
    }
    void TearDown() override {
        // recogniseBox leaves the global pointing at set_, a member of this fixture, so it is
        // cleared before the fixture is destroyed.
        NetCDp = nullptr;
        ocrEngineRelease();
        ks::reset();
    }
    // Starts the engine with a scripted success and makes the next recognition return these glyphs
    // as one entry in one block. Glyph boxes are in the coordinates of the padded image the engine
    // receives, not of the page.
    void scripted(std::vector<ks::ScriptGlyph> glyphs) {
        ks::script().initResult = 0;
        ASSERT_EQ(Ostrel_SetCJKOCR(kEnglishOption), 1);
        ks::ScriptTree t;
        t.blocks.push_back({{{glyphs, std::nullopt, false}}, std::nullopt, false});
        ks::script().tree = t;
        // Drops the calls made while the engine was starting, so a test that counts calls sees
        // recognition alone.
        ks::forgetCalls();
    }
    // Reads one box of bin through NetCDp and returns the number of records. out is refilled with
    // 512 blank records each time, so nothing from an earlier read can pass for a result.
    int recogniseBox(CdImage &bin, CdRect box, std::vector<RcgnChar> &out) {
        set_.binLine = &bin;
        NetCDp = &set_;
        out.assign(512, RcgnChar{});
        // The count starts at -1, which is no valid result, so the comparison below also proves
        // that the call wrote it, even when nothing was read.
        RcgnLineInfo info{-1, out.data()};
        int n = ZTCDP_Recog_RectLine(0, &info, 7, &box, 7, 100, 0, out.data());
        EXPECT_EQ(info.count, n);
        return n;
    }
    ScopedArena arena_{32 << 20};
    NetCDImages set_{};
};

// The crop gains a white margin one box height wide on the left and right, and none above or
// below. The 20 x 10 box becomes 40 x 10, with its ink in output columns 10 to 29.
TEST_F(LineImage, PaddedCrop) {
    Image src(100, 60, 255);
    src.rect(10, 20, 29, 29, 0);
    CdImage s = src.view();
    CdImage out{};
    auto crop = [&](CdRect r) { return GetRectCDImage_expForVorn(&s, &r, &out); };
    ASSERT_EQ(crop({10, 20, 29, 29}), 1);
    EXPECT_EQ(out.height, 10);
    EXPECT_EQ(out.width, 40);
    EXPECT_EQ(out.bytesPerLine, 40);
    EXPECT_EQ(out.bitsPerPixel, 8);
    EXPECT_EQ(cv::px(out, 9, 5), 255);
    EXPECT_EQ(cv::px(out, 10, 5), 0);
    EXPECT_EQ(cv::px(out, 29, 5), 0);
    EXPECT_EQ(cv::px(out, 30, 5), 255);
    // The caller owns the pixels of a successful crop and must give them back before out is filled
    // again.
    Mpree(out.pixels);
    // Clipped to the source; one row or column is refused.
    ASSERT_EQ(crop({-5, 50, 200, 80}), 1);
    // Clipping leaves columns 0 to 99 and rows 50 to 59. The margin follows the clipped height of
    // 10, not the requested 31 rows, so the width is 100 + 2 x 10 = 120.
    EXPECT_EQ(out.height, 10);
    EXPECT_EQ(out.width, 120);
    Mpree(out.pixels);
    EXPECT_EQ(crop({10, 20, 29, 20}), 0);
    // This box is 52 columns wide as asked but only column 99 lies inside the source, so the size
    // check has to come after the clipping.
    EXPECT_EQ(crop({99, 0, 150, 20}), 0);
}

// Refusal needs both conditions: more than 200 rows and at most 100 columns. The cases sit on each
// side of both limits.
TEST_F(LineImage, RecognitionRefusesTallNarrowBoxes) {
    Image bin(400, 400, 255);
    CdImage b = bin.view();
    struct Case {
        CdRect box;
        bool read;
    } cases[] = {
        {{0, 0, 99, 200}, false},  // 201 x 100
        {{0, 0, 99, 199}, true},   // 200 tall
        {{0, 0, 100, 200}, true},  // 201 tall, 101 wide
        {{0, 0, 9, 199}, true},    // 200 tall whatever the width
    };
    for (const Case &c : cases) {
        // Scripting again for each case restarts the call count, and the single glyph makes a
        // successful read return 1.
        scripted({{'a', 0, 0, 4, 4}});
        std::vector<RcgnChar> out;
        EXPECT_EQ(recogniseBox(b, c.box, out), c.read ? 1 : 0);
        // A refused box must be turned away before the engine is called, not by throwing away its
        // answer.
        EXPECT_EQ(ks::calls().size(), c.read ? 1u : 0u);
    }
}

TEST_F(LineImage, BoxesMapBackAndWideGapsBecomeSpaces) {
    Image bin(400, 100, 255);
    CdImage b = bin.view();
    // Line box from x 100, 30 rows tall: the padded image has a 30-pixel margin.
    scripted({{'a', 5, 3, 20, 25}, {'b', 50, 3, 60, 25}, {'c', 91, 3, 95, 25}});
    std::vector<RcgnChar> out;
    ASSERT_EQ(recogniseBox(b, CdRect{100, 40, 199, 69}, out), 3);
    // Page x is the box's left plus the glyph's x minus the margin: 100 + 5 - 30 = 75 and 100 + 20
    // - 30 = 90. There is no margin above, so y only gains the box's top: 40 + 3 = 43.
    EXPECT_EQ(out[0].left, 75);
    EXPECT_EQ(out[0].right, 90);
    EXPECT_EQ(out[0].top, 43);
    EXPECT_EQ(out[0].bottom, 65);
    // Gaps are the next left minus this right, compared with the 30-row height: 50 - 20 = 30 gives
    // none, 91 - 60 = 31 gives one. The last glyph has no successor and so no space.
    EXPECT_EQ(out[0].blanksAfter, 0) << "a gap equal to the height is no space";
    EXPECT_EQ(out[1].blanksAfter, 1) << "one pixel more is a space";
    EXPECT_EQ(out[2].blanksAfter, 0);
}

// The limit is on the size of the angle whatever its sign, and 0.2 itself already turns the line.
TEST_F(LineImage, SlantThreshold) {
    for (float a : {0.19f, -0.19f, 0.0f}) EXPECT_FALSE(lineSlantTurns(a)) << a;
    for (float a : {0.2f, -0.2f, 3.0f}) EXPECT_TRUE(lineSlantTurns(a)) << a;
}

TEST_F(LineImage, NoLineSetOrEngineFailureReadsNothing) {
    std::vector<RcgnChar> out(512);
    // The count begins at a stale 5 to show that the call zeroes it even when no line set exists.
    RcgnLineInfo info{5, out.data()};
    CdRect box{0, 0, 10, 10};
    NetCDp = nullptr;
    EXPECT_EQ(ZTCDP_AndroidRectLineOCR(0, &info, &box, out.data()), 0);
    EXPECT_EQ(info.count, 0);
    Image bin(100, 100, 255);
    CdImage b = bin.view();
    scripted({});
    ks::script().recognizeResult = KELOCR_ERR_RECOGNITION;
    EXPECT_EQ(recogniseBox(b, box, out), 0);
}

// Box edges are inclusive, hence the + 1. Every other field is zero, so the segment has no ink
// profiles; tests that need them use SegWithProfiles.
DicSeg segAt(int l, int t, int r, int b, int state = 1) {
    DicSeg s{};
    s.state = state;
    s.box = {l, t, r, b};
    s.width = r - l + 1;
    s.height = b - t + 1;
    return s;
}

// The first segment has 251 - 10 + 1 = 242 rows and is dropped by setting its state to 0; the
// second, with 241, is the tallest still kept.
TEST_F(LineImage, LineChoiceDropsTallLines) {
    std::vector<DicSeg> segs = {segAt(10, 10, 200, 251), segAt(10, 10, 200, 250)};
    std::vector<int16_t> index(2), flag(2);
    CdRect touch{0, 0, 300, 260};
    EXPECT_EQ(Get_LineFitIdx(nullptr, &touch, segs.data(), 2, index.data(), flag.data()), 1);
    EXPECT_EQ(segs[0].state, 0);
    EXPECT_EQ(segs[1].state, 1);
    EXPECT_EQ(flag[1], kLineFitChosen);
    EXPECT_EQ(flag[0], 0);
}

TEST_F(LineImage, LineChoiceGroupsPiecesLeftToRight) {
    // Two pieces of one line 3 heights (60 px) apart, the right one first; a line below.
    std::vector<DicSeg> segs = {segAt(180, 100, 300, 120), segAt(10, 100, 120, 120),
                                segAt(10, 200, 300, 220)};
    std::vector<int16_t> index(3), flag(3);
    CdRect touch{0, 100, 400, 120};
    // The result is the first chosen slot, not a segment number: flag[p] tells whether slot p is
    // chosen and index[p] which segment it holds. Here slot 0 holds segment 1.
    int first = Get_LineFitIdx(nullptr, &touch, segs.data(), 3, index.data(), flag.data());
    ASSERT_EQ(first, 0);
    EXPECT_EQ(flag[0], kLineFitChosen);
    EXPECT_EQ(flag[1], kLineFitChosen);
    EXPECT_EQ(flag[2], 0);
    EXPECT_EQ(index[0], 1) << "the left piece is read first";
    EXPECT_EQ(index[1], 0);
    // Nothing under the touch.
    CdRect away{500, 500, 510, 510};
    EXPECT_EQ(Get_LineFitIdx(nullptr, &away, segs.data(), 3, index.data(), flag.data()), -1);
}

// A synthetic line of ink with profiles covering rows [top + upper, top + lower] in every column.
struct SegWithProfiles {
    DicSeg seg;
    std::vector<int16_t> profiles;
    // One vector holds both profiles, each with width + 2 entries of which the last two stay 0.
    // Columns 20 to 200 give a width of 181, so lower starts at entry 183. Copies of seg share
    // these pointers, so this object must outlive them; a copy of the whole struct would still
    // point into the original's vector.
    SegWithProfiles(int l, int t, int r, int b, int up, int low) : seg(segAt(l, t, r, b)) {
        profiles.assign(static_cast<size_t>(2 * (seg.width + 2)), 0);
        for (int x = 0; x < seg.width; ++x) {
            profiles[x] = static_cast<int16_t>(up);
            profiles[seg.width + 2 + x] = static_cast<int16_t>(low);
        }
        seg.upper = profiles.data();
        seg.lower = profiles.data() + seg.width + 2;
    }
};

TEST_F(LineImage, LineImagesRefuseTallLinesAndTinyCrops) {
    Image work(400, 400, 230);
    CdImage w = work.view();
    CdImage gray{}, bin{}, dist{};
    CdRect out{};
    // Heights are 122 and 121 rows, one on each side of the limit. The last segment touches the
    // right edge of the 400-pixel image, so its crop can only grow to the left.
    std::vector<DicSeg> segs = {segAt(10, 10, 300, 131), segAt(10, 10, 300, 130),
                                segAt(398, 10, 399, 20)};
    EXPECT_EQ(Get_DicLine_CDbw(&w, &gray, &bin, &dist, &out, segs.data(), 0, 0, 3), 0);
    EXPECT_EQ(segs[0].state, 0);
    ASSERT_EQ(Get_DicLine_CDbw(&w, &gray, &bin, &dist, &out, segs.data(), 1, 1, 3), 1);
    // The accepted crop is the box widened by 6 pixels on every side.
    EXPECT_EQ(out.left, 4);
    EXPECT_EQ(out.top, 4);
    EXPECT_EQ(out.right, 306);
    EXPECT_EQ(out.bottom, 136);
    EXPECT_EQ(bin.width, gray.width);
    ASSERT_NE(dist.pixels, nullptr) << "row equals row2: the distance pattern is made";
    Mpree(dist.pixels);
    Mpree(bin.pixels);
    Mpree(gray.pixels);
    EXPECT_EQ(Get_DicLine_CDbw(&w, &gray, &bin, nullptr, &out, segs.data(), 2, 0, 3), 0)
        << "a crop 8 pixels wide or less";
    // The line builder has just accepted this segment; with pass at 10 the word builder refuses
    // it. State 3 differs from the 0 a refused line gets, so a change would show.
    segs[1].pass = 10;
    segs[1].state = 3;
    EXPECT_EQ(Get_DicWord_CDbw(&w, &gray, &bin, nullptr, &out, segs.data(), 1, 0, 3), 0);
    EXPECT_EQ(segs[1].state, 3) << "the word builder keeps the state";
}

TEST_F(LineImage, NeighbourInkIsErasedAndALoneLineKeepsItsOwn) {
    // This line: box rows 30 to 80, its ink band rows 50 to 69, a stray mark at rows 33 and 34
    // inside its box; the next line's box reaches up to row 62, its ink starts at row 80.
    Image work(300, 200, 235);
    work.rect(20, 50, 200, 69, 20);
    work.rect(20, 80, 200, 94, 20);
    work.rect(100, 33, 110, 34, 20);
    CdImage w = work.view();
    // Profile rows count from the box's top: 30 + 20 = 50 to 30 + 39 = 69 here, and 62 + 18 = 80
    // to 62 + 32 = 94 for the neighbour.
    SegWithProfiles self(20, 30, 200, 80, 20, 39);
    SegWithProfiles other(20, 62, 200, 94, 18, 32);
    // Takes page coordinates and subtracts the crop's origin, so the probes below can use the rows
    // drawn above.
    auto inked = [](const CdImage &bin, const CdRect &crop, int x, int y) {
        return cv::px(bin, x - crop.left, y - crop.top) == 0;
    };
    CdImage gray{}, bin{};
    CdRect crop{};
    {
        // With no neighbour in the list the box decides, not the profiles: row 80 is its last row
        // and stays although the ink belongs to the next line.
        std::vector<DicSeg> segs = {self.seg};
        ASSERT_EQ(Get_DicLine_CDbw(&w, &gray, &bin, nullptr, &crop, segs.data(), 0, 1, 1), 1);
        EXPECT_TRUE(inked(bin, crop, 105, 33)) << "a lone line keeps its own ink";
        EXPECT_TRUE(inked(bin, crop, 105, 80)) << "a lone line keeps the ink in its box";
        EXPECT_TRUE(inked(bin, crop, 105, 60));
        EXPECT_FALSE(inked(bin, crop, 105, 84)) << "rows below the box are white";
        Mpree(bin.pixels);
        Mpree(gray.pixels);
    }
    {
        // Once the neighbour is listed and its box overlaps this one, only the band of rows 50 to
        // 69 survives; the probe at row 69 checks that its last row is not cut off.
        std::vector<DicSeg> segs = {self.seg, other.seg};
        ASSERT_EQ(Get_DicLine_CDbw(&w, &gray, &bin, nullptr, &crop, segs.data(), 0, 1, 2), 1);
        EXPECT_FALSE(inked(bin, crop, 105, 33)) << "ink above the own band is erased";
        EXPECT_FALSE(inked(bin, crop, 105, 80)) << "the neighbour's ink is erased";
        EXPECT_TRUE(inked(bin, crop, 105, 60)) << "the line's own ink stays";
        EXPECT_TRUE(inked(bin, crop, 30, 69));
        Mpree(bin.pixels);
        Mpree(gray.pixels);
    }
}

// Real recognition of drawn lines.
struct DrawnLine {
    std::string text;
    Picture pic;
};

DrawnLine drawLine(const std::string &text, int px) {
    DrawnLine d{text, {}};
    // Allows 0.7 of the text size per character plus 40 pixels for the sides: 19 characters at 24
    // give 40 + 319 = 359. The size counts bytes, so the text should be plain ASCII.
    d.pic.width = 40 + static_cast<int>(text.size()) * px * 7 / 10;
    d.pic.height = px * 3;
    d.pic.gray.assign(static_cast<size_t>(d.pic.width) * d.pic.height, 236);
    d.pic.mask.assign(d.pic.gray.size(), 0);
    cv::drawText(d.pic, text, 20, px, px);
    return d;
}

class LineImageReal : public LineImage {
  protected:
    void SetUp() override {
        LineImage::SetUp();
        // The model data must be in place before the engine starts, and after the base SetUp,
        // which releases the engine. TearDown runs in reverse, releasing the engine before the
        // data is restored.
        tavi::test::cv::useTestOcrData(KELOCR_ENG_MODEL);
        ASSERT_EQ(Ostrel_SetCJKOCR(kEnglishOption), 1);
    }
    void TearDown() override {
        LineImage::TearDown();
        tavi::test::cv::restoreOcrData();
    }
    // Segments the picture, cuts the line under the centre and reads it; the text and records.
    std::string readLine(const Picture &pic, std::vector<RcgnChar> &chars, CdRect &lineBox) {
        Image work = pic.toImage();
        CdImage w = work.view();
        DicSeg *lines = nullptr;
        int n = cv::segmentLikePreview(w, 2, 2, &lines);
        // Failures come back as bracketed markers that match no drawn text, so callers see them as
        // misreads.
        if (n <= 0) return "<no lines>";
        std::vector<int16_t> index(n), flag(n);
        // A full-width strip of 17 rows about the centre: a picture 72 rows tall is touched at
        // rows 28 to 44.
        CdRect touch{0, pic.height / 2 - 8, pic.width - 1, pic.height / 2 + 8};
        int first = Get_LineFitIdx(&w, &touch, lines, n, index.data(), flag.data());
        if (first < 0 || first >= n) {
            for (int i = 0; i < n; ++i)
                std::printf("seg %d state %d box %d %d %d %d (touch %d %d %d %d)\n", i,
                            lines[i].state, lines[i].box.left, lines[i].box.top, lines[i].box.right,
                            lines[i].box.bottom, touch.left, touch.top, touch.right, touch.bottom);
            return "<no line chosen>";
        }
        std::string text;
        chars.clear();
        for (int p = first; p < n; ++p) {
            if (flag[p] != kLineFitChosen) continue;
            CdImage gray{}, bin{}, dist{};
            // The -1 equals no segment number, so no distance pattern is made and only bin and
            // gray are freed below. A refused piece is skipped and owns nothing.
            if (!Get_DicLine_CDbw(&w, &gray, &bin, &dist, &lineBox, lines, index[p], -1, n))
                continue;
            std::vector<RcgnChar> out;
            CdRect whole{0, 0, bin.width - 1, bin.height - 1};
            int count = recogniseBox(bin, whole, out);
            uint16_t u16[260];
            Make_UniStr_Space(0, count - 1, out.data(), u16);
            if (!text.empty()) text += ' ';
            for (int i = 0; u16[i] != 0; ++i)
                text += u16[i] < 0x80 ? static_cast<char>(u16[i]) : '?';
            for (int i = 0; i < count; ++i) {
                // The whole crop was passed as the box, so records are relative to it and need the
                // crop's origin to become page positions. lineBox keeps the last piece's crop.
                out[i].left += lineBox.left;
                out[i].right += lineBox.left;
                out[i].top += lineBox.top;
                out[i].bottom += lineBox.top;
                chars.push_back(out[i]);
            }
            Mpree(bin.pixels);
            Mpree(gray.pixels);
        }
        return text;
    }
};

TEST_F(LineImageReal, ReadsDrawnLinesWithSpacesAndBoxes) {
    DrawnLine d = drawLine("Call 555 0199 today", 24);
    std::vector<RcgnChar> chars;
    CdRect box{};
    EXPECT_EQ(readLine(d.pic, chars, box), d.text);
    ASSERT_EQ(d.pic.words.size(), 4u);
    // Each word's first and last record lie within 3 pixels of the drawn word box.
    size_t w = 0;
    // Spaces are not records; blanksAfter on the last letter marks the word's end. "Call" ends at
    // record 3, which moves w to 1. The bound on w keeps extra words from reading past the drawn
    // ones, and the final check catches missing ones.
    for (size_t i = 0; i < chars.size() && w < d.pic.words.size(); ++i) {
        const bool starts = i == 0 || chars[i - 1].blanksAfter > 0;
        const bool ends = i + 1 == chars.size() || chars[i].blanksAfter > 0;
        if (starts) {
            EXPECT_NEAR(chars[i].left, d.pic.words[w].left, 3) << "word " << w;
        }
        if (ends) {
            EXPECT_NEAR(chars[i].right, d.pic.words[w].right, 3) << "word " << w;
            ++w;
        }
    }
    EXPECT_EQ(w, d.pic.words.size());
}

TEST_F(LineImageReal, AccuracyOverAFixedSeedSet) {
    const char *words[] = {"North", "Street", "phone",   "office", "Manager", "data",   "42",
                           "Sales", "email",  "River",   "Design", "Studio",  "market", "2024",
                           "Green", "Tower",  "project", "light",  "Harbour", "union"};
    // The standard fixes this generator's sequence, and plain remainders avoid library-dependent
    // distributions, so the same 20 texts of two to four words appear on every platform.
    std::mt19937 rng(20240917);
    std::vector<std::string> texts;
    for (int i = 0; i < 20; ++i) {
        std::string t;
        int n = 2 + static_cast<int>(rng() % 3);
        for (int k = 0; k < n; ++k) {
            if (k) t += ' ';
            t += words[rng() % (sizeof words / sizeof words[0])];
        }
        texts.push_back(t);
    }
    struct Distortion {
        const char *name;
        Picture (*apply)(const Picture &, unsigned);
        // Shares are out of 20 texts: 0.98 lets no text fail, since 19 gives 0.95, while 0.90
        // allows two misses.
        double required;
    } distortions[] = {
        {"clean", [](const Picture &p, unsigned) { return p; }, 0.98},
        {"blur", [](const Picture &p, unsigned) { return cv::gaussianBlur(p, 0.8); }, 0.90},
        {"noise", [](const Picture &p, unsigned s) { return cv::addNoise(p, 16, s); }, 0.90},
        {"low contrast", [](const Picture &p, unsigned) { return cv::lowContrast(p, 90, 190); },
         0.90},
        {"uneven light", [](const Picture &p, unsigned) { return cv::unevenLight(p, 0.35); }, 0.90},
        {"jpeg", [](const Picture &p, unsigned) { return cv::jpegRoundTrip(p, 60); }, 0.90},
    };
    for (const Distortion &d : distortions) {
        int exact = 0;
        for (size_t i = 0; i < texts.size(); ++i) {
            // Text sizes cycle through 22, 26 and 30, and the text's index seeds the noise, so
            // each text gets its own repeatable pattern.
            DrawnLine line = drawLine(texts[i], 22 + static_cast<int>(i % 3) * 4);
            Picture pic = d.apply(line.pic, static_cast<unsigned>(i));
            std::vector<RcgnChar> chars;
            CdRect box{};
            std::string got = readLine(pic, chars, box);
            // The whole text must match; one wrong letter or lost space counts as a miss.
            if (got == texts[i])
                ++exact;
            else
                std::printf("[%s] \"%s\" read as \"%s\"\n", d.name, texts[i].c_str(), got.c_str());
        }
        const double share = static_cast<double>(exact) / texts.size();
        std::printf("accuracy %-13s %d/%zu\n", d.name, exact, texts.size());
        EXPECT_GE(share, d.required) << d.name;
    }
}

}  // namespace

namespace {

// Line images and the recognition crop in arenas too small for them: each either succeeds or
// refuses the line with everything it took given back.
TEST(LineImageSmallArena, RefusesCleanly) {
    Image work(300, 120, 230);
    work.rect(20, 40, 260, 60, 20);
    CdImage w = work.view();
    // These flags prove that the range of sizes reached both outcomes; without them a run that
    // only ever refused, or only ever succeeded, would pass.
    bool built = false, cropped = false, refused = false;
    // The sizes must stay in ascending order, because a refusal after a success is treated as an
    // error.
    for (int size : {2000, 8000, 20000, 60000, 200000, 1 << 20}) {
        SCOPED_TRACE(size);
        ASSERT_EQ(Start_MemMana(size), 1);
        std::vector<DicSeg> segs = {segAt(20, 40, 260, 60), segAt(20, 70, 260, 90)};
        CdImage gray{}, bin{}, dist{};
        CdRect box{};
        // Equal row numbers ask for the distance pattern too, so a success leaves three images to
        // give back and a refusal may come after some were already taken.
        if (Get_DicLine_CDbw(&w, &gray, &bin, &dist, &box, segs.data(), 0, 0, 2)) {
            built = true;
            Mpree(dist.pixels);
            Mpree(bin.pixels);
            Mpree(gray.pixels);
        } else {
            EXPECT_FALSE(built) << "failed in a larger arena after succeeding in a smaller one";
            EXPECT_EQ(segs[0].state, 0);
            refused = true;
        }
        EXPECT_EQ(useMsize, 0) << "everything taken was given back";
        CdImage crop{};
        // The padded crop is 300 + 2 x 120 = 540 columns by 120 rows, or 64,800 pixels. A refusal
        // is accepted at any size, provided nothing stays taken.
        CdRect whole{0, 0, 299, 119};
        if (GetRectCDImage_expForVorn(&w, &whole, &crop)) {
            cropped = true;
            Mpree(crop.pixels);
        }
        EXPECT_EQ(useMsize, 0);
        End_MemMana();
    }
    EXPECT_TRUE(built);
    EXPECT_TRUE(cropped);
    EXPECT_TRUE(refused) << "no arena was small enough to refuse the line";
}

}  // namespace
