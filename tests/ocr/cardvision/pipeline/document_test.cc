// The document flow over a real capture of a drawn card: one line per call with element 32
// counting, every line of the card, the end status; and, on the captured records rearranged by
// hand, the a, b, a, b walk of a two-line group, the one-call end when no line is tall enough or
// nothing was captured, and a deskewed capture whose rectangle is turned back into the page.
#include "ocr/cardvision/pipeline/document.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/ocr/cardvision/pipeline/preview_session.h"

namespace {

namespace cv = tavi::test::cv;
using cv::narrow;

class Document : public cv::Preview {
  protected:
    // Captures the card: a frame entering at status 3 is stored as the capture.
    void capture(const cv::Picture &p) {
        mProcessStatus = 3;
        frame(p);
        ASSERT_NE(capDic, nullptr);
        ASSERT_EQ(mProcessStatus, 3);
        page_ = cv::Image(p.width, p.height);
    }
    // Document steps until status 190 (at most limit); the lines read, one per step.
    std::vector<std::string> readAll(int limit = 40) {
        std::vector<std::string> lines;
        CdImage page = page_.view();
        for (int step = 0; step < limit && mProcessStatus != kDocumentDone; ++step) {
            const int before = DocuLnNum;
            const long inUse = useMsize;
            EXPECT_EQ(Dic_DocumentProcessing(&page, 10), 2);
            EXPECT_EQ(useMsize, inUse) << "a step gives back its arena blocks";
            EXPECT_EQ(params_[32], DocuLnNum);
            EXPECT_LE(DocuLnNum, before + 1) << "one line per call";
            if (DocuLnNum > before) lines.push_back(narrow(DocuLnStr[DocuLnNum - 1]));
            ++steps_;
        }
        return lines;
    }
    cv::Image page_{1, 1};
    int steps_ = 0;
};

TEST_F(Document, ReadsEveryLineOfTheCaptureThenEnds) {
    capture(cv::card());
    const std::vector<std::string> lines = readAll();
    EXPECT_EQ(mProcessStatus, kDocumentDone);
    EXPECT_EQ(params_[20], kDocumentDone);
    for (const char *want : {"Northwind Traders", cv::kLine, "call 555 0142"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << want;
    EXPECT_EQ(static_cast<int>(lines.size()), DocuLnNum);
    EXPECT_EQ(capDic_iblk, capDic_cnt);
}

TEST_F(Document, GroupOfTwoIsReadABAB) {
    capture(cv::card());
    ASSERT_GE(capDic_cnt, 2);
    // The title and the centre line become one group of two marked lines, the rest drops out.
    int a = -1, b = -1;
    for (int i = 0; i < capDic_cnt; ++i) {
        capDic[i].areaCount = 0;
        capDic[i].side = 0;
        if (capDic[i].box.top < 120 && a < 0) a = i;
        if (capDic[i].box.top > 150 && capDic[i].box.top < 200 && b < 0) b = i;
    }
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    for (int i : {a, b}) {
        capDic[i].areaId = 77;
        capDic[i].areaCount = 1;
        capDic[i].side = 1;
    }
    const std::vector<std::string> lines = readAll();
    const std::vector<std::string> want = {"Northwind Traders", cv::kLine, "Northwind Traders",
                                           cv::kLine};
    EXPECT_EQ(lines, want);
    EXPECT_EQ(mProcessStatus, kDocumentDone);
}

TEST_F(Document, EndsInOneCallWithoutAReadableLine) {
    struct Case {
        const char *name;
        bool keepCapture;
    } cases[] = {{"no line taller than 7", true}, {"nothing captured", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tavi::cardvision::resetPreviewState();
        capture(cv::card());
        if (c.keepCapture) {
            for (int i = 0; i < capDic_cnt; ++i) capDic[i].box.bottom = capDic[i].box.top + 6;
        } else {
            Free_CapData();
        }
        steps_ = 0;
        EXPECT_TRUE(readAll().empty());
        EXPECT_EQ(steps_, 1);
        EXPECT_EQ(params_[20], kDocumentDone);
        EXPECT_EQ(DocuLnNum, 0);
    }
}

TEST_F(Document, DeskewedCaptureMapsTheLineBackIntoThePage) {
    cv::Box drawn{};
    const cv::Picture p = cv::rotate(cv::card(0, &drawn), 3.0);
    capture(p);
    ASSERT_NE(capCDgs_fdeg, 0.0f);
    EXPECT_GT(capCDgs.width, p.width) << "the capture keeps the enlarged canvas";
    bool seen = false;
    CdImage page = page_.view();
    for (int step = 0; step < 40 && mProcessStatus != kDocumentDone && !seen; ++step) {
        const int before = DocuLnNum;
        Dic_DocumentProcessing(&page, 10);
        if (DocuLnNum > before && narrow(DocuLnStr[DocuLnNum - 1]) == cv::kLine) {
            seen = true;
            EXPECT_NEAR(params_[22], drawn.left, 8);
            EXPECT_NEAR((params_[23] + params_[25]) / 2, (drawn.top + drawn.bottom) / 2, 14);
        }
    }
    EXPECT_TRUE(seen);
}

}  // namespace
