// Tests of the touch-point line fitting, the dictionary language table, the ink range, the index
// sort, the page-table comparisons and the spelling check of a drawn card's central line read
// through the Tesseract-backed engine stand-in.
#include "ocr/cardvision/pipeline/word_fit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ocr/cardvision/analysis/local_thr.h"
#include "ocr/cardvision/analysis/segment.h"
#include "ocr/cardvision/pipeline/ocr_engine.h"
#include "ocr/cardvision/pipeline/result_text.h"
#include "platform/engines/kelocr/kelocr_standin.h"
#include "tests/ocr/cardvision/pipeline/ocr_session.h"
#include "tests/ocr/cardvision/pipeline/preview_segments.h"
#include "tests/ocr/cardvision/support/cv_pictures.h"

namespace {

namespace cv = tavi::test::cv;
using cv::Image;
using cv::Picture;

DicSeg lineAt(int l, int t, int r, int b) {
    DicSeg s{};
    s.state = 1;
    s.box = {l, t, r, b};
    // Both edges belong to the box, hence the added 1.
    s.width = r - l + 1;
    return s;
}

TEST(WordFit, LineUnderTheTouchPoint) {
    std::vector<int16_t> order(4), score(4);
    CdRect touch{100, 100, 140, 130};
    {
        std::vector<DicSeg> lines = {lineAt(0, 0, 50, 20)};
        EXPECT_EQ(Get_wordFitIdx(&touch, lines.data(), 1, order.data(), score.data()), -1);
        EXPECT_EQ(score[0], kFitScoreNone) << "a line that does not score keeps the start value";
    }
    {
        // The two bottoms lie on either side of the height limit. Dropping a line means writing
        // state 0 into the caller's array, so the call changes its input.
        std::vector<DicSeg> lines = {lineAt(0, 0, 300, 240), lineAt(0, 0, 300, 241)};
        EXPECT_EQ(Get_wordFitIdx(&touch, lines.data(), 2, order.data(), score.data()), 0);
        EXPECT_EQ(lines[1].state, 0) << "241 tall is dropped";
        EXPECT_EQ(lines[0].state, 1);
    }
    {
        // Both lines hold the touch centre (120, 115); only the lower one spans the touch width.
        std::vector<DicSeg> lines = {lineAt(110, 90, 125, 140), lineAt(0, 110, 300, 125),
                                     lineAt(0, 300, 300, 320)};
        EXPECT_EQ(Get_wordFitIdx(&touch, lines.data(), 3, order.data(), score.data()), 1);
        EXPECT_EQ(order[0], 0) << "the higher score sorts first";
        EXPECT_EQ(order[1], 1);
        EXPECT_EQ(order[2], 2);
        EXPECT_EQ(score[0], 30);
        EXPECT_EQ(score[1], 19);
    }
}

TEST(WordFit, DictionaryLanguages) {
    struct Case {
        // The value 100 is kNoWordList, as code 0 is checked against both the number and the name.
        int code, value;
    } cases[] = {{11, 0},  {14, 1}, {15, 2},   {21, 4},   {23, 70}, {31, 5},
                 {33, 60}, {37, 3}, {10, 100}, {38, 100}, {0, 100}, {12, 100}};
    for (const Case &c : cases) {
        IS_LangType = c.code;
        EXPECT_EQ(ValidDictLang(), c.value) << c.code;
    }
    // The loop leaves code 12 in the global, so this also restores it for later tests.
    IS_LangType = 0;
    EXPECT_EQ(ValidDictLang(), kNoWordList) << "as built, nothing sets the language code";
}

TEST(WordFit, InkRange) {
    Image img(20, 12, 0);
    img.at(5, 7) = 1;
    CdImage v = img.view();
    CdRect box{};
    Get_CDCompactRange(&v, &box);
    EXPECT_EQ(box.left, 5);
    EXPECT_EQ(box.right, 5);
    EXPECT_EQ(box.top, 7);
    EXPECT_EQ(box.bottom, 7);
    img.at(5, 7) = 0;
    Get_CDCompactRange(&v, &box);
    // Without ink the range comes back inside out: left is the width, 20, and right is one less.
    // Then right - left + 1 is 0, and a caller can tell an empty image from a single pixel.
    EXPECT_EQ(box.left, 20);
    EXPECT_EQ(box.right, 19);
    EXPECT_EQ(box.top, 12);
    EXPECT_EQ(box.bottom, 11);
}

TEST(WordFit, IndexSortDescends) {
    std::vector<int16_t> values = {5, 9, -3, 9, 0, 7, 1, 1, 12, -8};
    std::vector<int16_t> order(values.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int16_t>(i);
    // The values stay where they are and only the indexes move. The last argument is the count,
    // 10, not the last index, 9.
    Quick_idxValSort(values.data(), order.data(), 0, static_cast<int>(order.size()));
    for (size_t i = 1; i < order.size(); ++i) EXPECT_GE(values[order[i - 1]], values[order[i]]);
    // The descending check alone would pass if one index were repeated and another lost, so this
    // confirms that each index is still there once.
    std::vector<int16_t> sorted(order);
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 0; i < sorted.size(); ++i) EXPECT_EQ(sorted[i], static_cast<int16_t>(i));
}

TEST(WordFit, SamePageSkipsLineValuesOutsideTheMatrix) {
    auto entry = [](PageDicEntry &e, int lineValue, int x) {
        std::memset(&e, 0, sizeof e);
        e.lineValue = lineValue;
        e.wordLength = 10;
        e.state = 2;
        e.imageBox = {x, 50, x + 60, 70};
        const char16_t w[] = u"hello";
        std::memcpy(e.word, w, sizeof w);
    };
    entry(thisPageDic[0], 3, 104);
    entry(boardPageDic[0], 4, 100);
    // Line value 250 would address cell 250 * 128 + 5 = 32005, far past the 16384 cells of the
    // matrix, so this pair must not be written there.
    entry(thisPageDic[1], 250, 300);
    entry(boardPageDic[1], 5, 300);
    thisDicnum = 2;
    boardDicNum = 2;
    std::vector<unsigned char> matrix(128 * 128, 0);
    int dx = -99, dy = -99;
    EXPECT_EQ(check_SamePage(matrix.data(), &dx, &dy), 20);
    EXPECT_EQ(matrix[3 * 128 + 4], 10);
    EXPECT_EQ(dx, 4);
    EXPECT_EQ(dy, 0);
    EXPECT_EQ(check_UnValidString(), 0);
    thisDicnum = boardDicNum = 0;
}

class SpellCheck : public cv::OcrSession {
  protected:
    void SetUp() override {
        cv::OcrSession::SetUp();
        // The test expects exactly one document line after its first call, so the count has to
        // start at 0.
        DocuLnNum = 0;
    }
    void TearDown() override {
        cv::OcrSession::TearDown();
        // Reading a line enters its words in the global table, and they would otherwise remain for
        // tests that use other fixtures.
        thisDicnum = 0;
        DocuLnNum = 0;
    }
};

Picture card() {
    Picture p;
    p.width = 480;
    p.height = 200;
    p.gray.assign(static_cast<size_t>(p.width) * p.height, 236);
    p.mask.assign(p.gray.size(), 0);
    cv::drawText(p, "Northwind Traders", 40, 20, 22);
    // Drawn at 86 with size 24, this line crosses the picture's middle height of 100, which makes
    // it the central one.
    cv::drawText(p, "quality service daily", 60, 86, 24);
    cv::drawText(p, "x", 230, 150, 20);  // a line under 40 wide
    return p;
}

TEST_F(SpellCheck, CentralLineScoresItsMatchLengths) {
    Picture p = card();
    DicSeg *lines = nullptr;
    const int n = segment(p, &lines);
    ASSERT_GE(n, 2);
    // The sum is the letters of "quality", "service" and "daily"; the upper line adds nothing.
    EXPECT_EQ(CheckLine_SpellWord(&w_, lines, n, 0, 3), 7 + 7 + 5);
    EXPECT_EQ(DocuLnNum, 1);
    EXPECT_EQ(thisDicnum, 3);
    // The longest word has 7 letters, so a minimum of 8 rules out all three.
    EXPECT_EQ(CheckLine_SpellWord(&w_, lines, n, 0, 8), 0) << "every match is below minMatch";
    EXPECT_EQ(CheckLine_SpellWord(&w_, lines, n, 6, 3), 0) << "the empty list matches nothing";
    EXPECT_EQ(CheckLine_SpellWord(&w_, lines, 0, 0, 3), 0);
}

TEST_F(SpellCheck, NarrowAndOffCentreLinesAreIgnored) {
    Picture p;
    p.width = 480;
    p.height = 200;
    p.gray.assign(static_cast<size_t>(p.width) * p.height, 236);
    p.mask.assign(p.gray.size(), 0);
    cv::drawText(p, "ok", 230, 86, 24);    // under 40 wide
    // The middle half of 480 runs from 120 to 360, so this text has to end by about 140.
    cv::drawText(p, "margin", 5, 20, 22);  // reaches the middle half by 20 px or less
    DicSeg *lines = nullptr;
    const int n = segment(p, &lines);
    // Without a segmented line the checks below would pass with nothing to ignore.
    ASSERT_GE(n, 1);
    // A score of 0 could also come from a line that was read and matched nothing, so the engine's
    // call record is cleared here and must still be empty afterwards.
    kelocr_standin::forgetCalls();
    EXPECT_EQ(CheckLine_SpellWord(&w_, lines, n, 0, 1), 0);
    EXPECT_TRUE(kelocr_standin::calls().empty()) << "no line was read";
}

}  // namespace
