// The recognition flows over drawn cards read through the Tesseract-backed engine stand-in: the
// one-line flow's text, rectangle and dictionary-line judgement, the word view's word, box and
// appended dictionary text, the capture flow's line buffer; and, on hand-made line records, the
// skipped reverse-video line, the empty touch, the line outlines and the resize test routine.
#include "ocr/cardvision/pipeline/recog_flow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ocr/cardvision/pipeline/result_text.h"
#include "tests/ocr/cardvision/pipeline/ocr_session.h"
#include "tests/ocr/cardvision/pipeline/preview_segments.h"
#include "tests/ocr/cardvision/support/cv_pictures.h"

namespace {

namespace cv = tavi::test::cv;
using cv::Image;
using cv::narrow;
using cv::Picture;

// gray and mask each need one entry per pixel, 480 x 200 = 96000.
Picture blankCard() {
    Picture p;
    p.width = 480;
    p.height = 200;
    p.gray.assign(static_cast<size_t>(p.width) * p.height, 236);
    p.mask.assign(p.gray.size(), 0);
    return p;
}

// The flows report through globals, so this fixture points T_datas and T_status at its own arrays
// and the tests read the elements from there. Unlike the preview fixture it switches a word list
// on, which the dictionary-line judgement needs.
class Flows : public cv::OcrSession {
  protected:
    void SetUp() override {
        cv::OcrSession::SetUp();
        T_datas = params_;
        T_status = status_;
        IS_LangType = 11;  // English word list
        e2k_means_qtr = 0;
    }
    void TearDown() override {
        cv::OcrSession::TearDown();
        // The arrays die with the test object, so the global pointers must not outlive it.
        T_datas = T_status = nullptr;
        IS_LangType = 0;
        e2k_means_qtr = 0;
        thisDicnum = boardDicNum = DocuLnNum = 0;
    }
    int params_[64] = {};
    int status_[40] = {};
};

// A band-wide touch rectangle around row y.
CdRect bandAt(int y) { return CdRect{0, y - 6, 479, y + 6}; }

// The title line is there to be ignored: only the line that the touch band crosses may be read.
// thisDicnum is then 3, one entry for each word of that line.
TEST_F(Flows, OneLineReadsTheLineUnderTheTouch) {
    Picture p = blankCard();
    cv::drawText(p, "Northwind Traders", 40, 20, 22);
    cv::Box drawn = cv::drawText(p, "quality service daily", 60, 86, 24);
    DicSeg *lines = nullptr;
    const int n = segment(p, &lines);
    ASSERT_GE(n, 2);
    // Starting at -1 shows that all four edges get written.
    CdRect touch = bandAt((drawn.top + drawn.bottom) / 2), res{-1, -1, -1, -1};
    // Taken after segment(), whose lines and images stay in the arena; the comparison covers the
    // flow's own blocks only.
    const long inUse = useMemorySize();
    EXPECT_EQ(Rcgn_TranslatorOneLine(&w_, &touch, &res, lines, n, 0x1000), 0);
    EXPECT_EQ(useMemorySize(), inUse) << "every arena block is given back";
    EXPECT_EQ(narrow(TransLineStr), "quality service daily");
    EXPECT_EQ(narrow(TransLineStr0), "quality service daily");
    EXPECT_EQ(status_[16], 1);
    EXPECT_EQ(thisDicnum, 3);
    EXPECT_NEAR(res.left, drawn.left, 4);
    EXPECT_NEAR(res.right, drawn.right, 4);
    EXPECT_NEAR(res.top, drawn.top, 4);
    EXPECT_NEAR(res.bottom, drawn.bottom, 4);
    // Elements 22 to 25 repeat the rectangle as left, top, right, bottom; the first and the last
    // are checked.
    EXPECT_EQ(params_[22], res.left);
    EXPECT_EQ(params_[25], res.bottom);
    EXPECT_EQ(params_[18], 4) << "every word is in the English list";
}

// Letters of words found in the list are added up and the sum must exceed 7. "quality" gives just
// 7 and fails, "quality stop" gives 7 + 4 = 11 and sets element 18 to 4. Without a list the same
// text is still read, but not judged.
TEST_F(Flows, DictionaryLineNeedsMoreThanSevenLetters) {
    struct Case {
        const char *text;
        int lang;
        int element18;
    };
    const Case cases[] = {
        {"quality", 11, 0},       // 7 matched letters
        {"quality stop", 11, 4},  // 7 + 4
        {"quality stop", 0, 0},   // no word list for the language
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        IS_LangType = c.lang;
        // The second case leaves a 4 behind, which would spoil the 0 expected from the third.
        params_[18] = 0;
        Picture p = blankCard();
        cv::Box drawn = cv::drawText(p, c.text, 120, 86, 24);
        DicSeg *lines = nullptr;
        const int n = segment(p, &lines);
        ASSERT_GE(n, 1);
        CdRect touch = bandAt((drawn.top + drawn.bottom) / 2), res{};
        Rcgn_TranslatorOneLine(&w_, &touch, &res, lines, n, 0x1000);
        EXPECT_EQ(narrow(TransLineStr), c.text);
        EXPECT_EQ(params_[18], c.element18);
    }
}

// Two ways to get no text: no line under the touch, and a line that is found but skipped. They
// differ in the rectangle: the first clears only the right edge, the second clears the left edge
// too.
TEST_F(Flows, NothingUnderTheTouchOrASkippedReverseLine) {
    Picture p = blankCard();
    cv::Box drawn = cv::drawText(p, "quality service", 60, 86, 24);
    DicSeg *lines = nullptr;
    const int n = segment(p, &lines);
    ASSERT_GE(n, 1);
    // Rows 180 to 195 lie well below the text, which is drawn from row 86. The sevens show which
    // edges the call touches.
    CdRect far{0, 180, 479, 195}, res{7, 7, 7, 7};
    EXPECT_EQ(Rcgn_TranslatorOneLine(&w_, &far, &res, lines, n, 0x1000), 0);
    EXPECT_EQ(res.right, 0);
    EXPECT_EQ(res.left, 7) << "only the right edge is cleared";
    // The same line as a reverse-video line of state 3 is not read.
    for (int i = 0; i < n; ++i) {
        // Both fields are needed: pass 10 makes the line reverse video and state 3 is too low for
        // such a line. All records are changed, so it doesn't matter which one holds the text.
        lines[i].pass = 10;
        lines[i].state = 3;
    }
    CdRect touch = bandAt((drawn.top + drawn.bottom) / 2);
    // Forgetting the earlier calls lets the empty list below prove that the engine was not asked
    // at all.
    kelocr_standin::forgetCalls();
    Rcgn_TranslatorOneLine(&w_, &touch, &res, lines, n, 0x1000);
    EXPECT_EQ(TransLineStr[0], 0);
    EXPECT_EQ(res.left, 0);
    EXPECT_EQ(res.right, 0);
    EXPECT_EQ(status_[16], 0);
    EXPECT_TRUE(kelocr_standin::calls().empty());
    EXPECT_EQ(Rcgn_TranslatorOneLine(nullptr, &touch, &res, lines, n, 0), 0);
}

// The text has 21 characters, so its middle falls near the eleventh, inside "service", which takes
// the ninth to the fifteenth. The whole line is still read into TransLineStr, while TransWord gets
// the touched word.
TEST_F(Flows, WordViewMarksTheTouchedWord) {
    Picture p = blankCard();
    cv::drawText(p, "Northwind Traders", 40, 20, 22);
    cv::Box line = cv::drawText(p, "quality service daily", 60, 86, 24);
    DicSeg *lines = nullptr;
    const int n = segment(p, &lines);
    ASSERT_GE(n, 2);
    // The touch point sits in the middle word.
    const int cx = line.left + (line.right - line.left) / 2, cy = (line.top + line.bottom) / 2;
    CdRect touch{cx - 4, cy - 4, cx + 4, cy + 4};
    for (int withMeaning = 0; withMeaning < 2; ++withMeaning) {
        SCOPED_TRACE(withMeaning);
        // With 0 TransWord holds the bare word; with 1 a colon, a space and the dictionary text
        // follow, so only the beginning is compared.
        e2k_means_qtr = withMeaning;
        // A fresh white canvas for each pass: any byte other than 255 must then come from the mark
        // of this pass.
        Image canvas(480, 200, 255, 24);
        CdImage c = canvas.view();
        CdRect box{};
        const long inUse = useMemorySize();
        const int marked = Rcgn_DicWordViewDicLine(&c, &w_, &touch, &box, lines, n, 0x1800);
        EXPECT_EQ(useMemorySize(), inUse) << "every arena block is given back";
        std::string word = narrow(TransWord);
        if (withMeaning == 0) {
            EXPECT_EQ(word, "service");
        } else {
            EXPECT_EQ(word.rfind("service: ", 0), 0u) << word;
        }
        EXPECT_EQ(marked, status_[14]);
        EXPECT_EQ(narrow(TransLineStr), "quality service daily");
        EXPECT_LE(box.left, cx);
        EXPECT_GE(box.right, cx);
        EXPECT_GT(params_[25], 0);
        EXPECT_EQ(boardDicNum, thisDicnum);
        int changed = 0;
        for (unsigned char v : canvas.data) changed += v != 255;
        EXPECT_GT(changed, 0) << "the word is marked";
    }
}

// The touch band covers only the lower line, yet both lines must arrive, in order from top to
// bottom. The words run on across lines, 2 + 3 = 5.
TEST_F(Flows, CaptureReadsEveryLine) {
    Picture p = blankCard();
    cv::drawText(p, "Northwind Traders", 40, 20, 22);
    cv::drawText(p, "quality service daily", 60, 86, 24);
    DicSeg *lines = nullptr;
    const int n = segment(p, &lines);
    ASSERT_GE(n, 2);
    Image canvas(480, 200, 255, 24);
    CdImage c = canvas.view();
    CdRect touch = bandAt(98);
    const long inUse = useMemorySize();
    EXPECT_EQ(Rcgn_CaptureDicLine(&c, &w_, &touch, lines, n), 1);
    EXPECT_EQ(useMemorySize(), inUse) << "every arena block is given back";
    ASSERT_EQ(captureLnNum, 2);
    EXPECT_EQ(narrow(captureLnStr[0]), "Northwind Traders");
    EXPECT_EQ(narrow(captureLnStr[1]), "quality service daily");
    EXPECT_EQ(thisDicnum, 5);
    // Entry 4 is "daily", the last word, and capture lines count from 0, so its line is 1.
    EXPECT_EQ(thisPageDic[4].fourth, 1) << "a word records its capture line";
    EXPECT_GT(status_[15], 0);
}

// Profile values count from the top of the line's box. With top 4, an upper value of 2 puts the
// outline at 4 + 2 - 1 = 5 and a lower value of 6 at 4 + 6 + 1 = 11.
TEST(FlowMarks, OutlinesAndResizeTest) {
    cv::ScopedArena arena;
    // Two lines of 3 columns in a 20 x 20 reference, no turn: the outline points land one row
    // above the upper and one below the lower profile.
    int16_t prof[2][10] = {{2, 2, 2, 0, 0, 6, 6, 6, 0, 0}, {2, 2, 2, 0, 0, 6, 6, 6, 0, 0}};
    DicSeg segs[2] = {};
    segs[0].state = 2;
    segs[0].box = {4, 4, 6, 10};
    segs[0].upper = prof[0];
    // Each row of prof holds both profiles, the upper in its first five values and the lower in
    // the last five; three of each are used, one per box column.
    segs[0].lower = prof[0] + 5;
    segs[1].state = 4;
    segs[1].pass = 10;
    segs[1].box = {10, 4, 12, 10};
    segs[1].upper = prof[1];
    segs[1].lower = prof[1] + 5;
    Image ref(20, 20), img(20, 20, 255);
    CdImage r = ref.view(), g = img.view();
    SetMarkCD24_DicLine(0.0f, &g, &r, segs, 2);
    EXPECT_EQ(img.at(5, 4 + 2 - 1), 64);
    EXPECT_EQ(img.at(5, 4 + 6 + 1), 64);
    // The second line has pass 10, so it is drawn in 200 instead of 64.
    EXPECT_EQ(img.at(11, 5), 200);
    EXPECT_EQ(img.at(4, 8), 64) << "the first column joins its two points";
    EXPECT_EQ(img.at(5, 8), 255);
    Image colour(20, 20, 0, 32);
    CdImage c = colour.view();
    segs[1].state = 3;  // a reverse line below state 4 is not drawn
    SetMarkCD24_DicLine(0.0f, &c, &r, segs, 2);
    // Row 5, column 5 at four bytes a pixel: a point on the first line's upper outline. The fourth
    // byte must be set to 255 as well, since the image starts at 0.
    const unsigned char *px = &colour.data[5 * colour.bpl + 5 * 4];
    EXPECT_EQ(px[0], 255);
    EXPECT_EQ(px[1], 128);
    EXPECT_EQ(px[2], 64);
    EXPECT_EQ(px[3], 255);
    EXPECT_EQ(colour.data[5 * colour.bpl + 11 * 4], 0);

    // The block comes from the arena, 8 x 8 = 64 bytes. The routine must hand the image back with
    // a null pointer, so the test frees nothing.
    CdImage flags{static_cast<unsigned char *>(Mallok(64)), 8, 8, 8, 8, 0};
    Test_MarkArea_ResizeConverter(&r, &flags, 0.0f);
    EXPECT_EQ(flags.pixels, nullptr);
}

}  // namespace
