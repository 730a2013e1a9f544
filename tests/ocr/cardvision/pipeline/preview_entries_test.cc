// The older preview entries: which road each variant takes by its mode bits, the detection-only
// pass, the byte-string tests, the page capture's boxes, mark and word history, and the
// rectangle mapping between a turned image and its source.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "ocr/cardvision/pipeline/preview_entries.h"
#include "tests/ocr/cardvision/pipeline/preview_session.h"

namespace {

using tavi::test::cv::Image;
using tavi::test::cv::Preview;

class PreviewEntries : public Preview {};

TEST_F(PreviewEntries, ModeBitsChooseTheRoad) {
    using Entry = int (*)(const CdImage *, int);
    struct Case {
        const char *what;
        Entry entry;
        int mode, tchMode;
        bool full;
    };
    const Case cases[] = {
        {"mode & 3 = 3", stdDic_PreViewProcessing, 3, 0, true},
        {"mode & 3 = 3, test entry", TestCNS_PreViewProcessing, 7, 0, true},
        {"word view bit", stdDic_PreViewProcessing, 0, 0x800, true},
        {"bit 0x80", stdDic_PreViewProcessing, 0, 0x80, true},
        {"bit 0x80, test entry", TestCNS_PreViewProcessing, 0, 0x80, false},
        {"no bits", stdDic_PreViewProcessing, 1, 0, false},
        {"no bits, test entry", TestCNS_PreViewProcessing, 2, 0, false},
    };
    for (const Case &c : cases) {
        Image im = tavi::test::cv::card().toImage();
        CdImage v = im.view();
        const CdImage record = v;
        Tch_Mode = c.tchMode;
        mProcessStatus = m2ProcessStatus = 0;
        status_[10] = -5;
        params_[26] = 7;
        const long inUse = useMsize;
        EXPECT_EQ(c.entry(&v, c.mode), 2) << c.what;
        EXPECT_EQ(useMsize, inUse) << c.what;
        EXPECT_EQ(v.pixels, record.pixels);
        // The full pipeline measures focus and starts the steadiness check; the detection pass
        // only segments, whitens the frame and clears the result fields.
        EXPECT_EQ(status_[10] != -5, c.full) << c.what;
        EXPECT_EQ(m2ProcessStatus == 2, c.full) << c.what;
        if (!c.full) {
            EXPECT_EQ(params_[26], -1) << c.what;
            EXPECT_EQ(std::count(im.data.begin(), im.data.begin() + im.bpl * im.height, 255),
                      im.bpl * im.height)
                << c.what;
        }
    }
    // The legacy page entry takes mode 0 and answers 0.
    Tch_Mode = 0;
    Image im = tavi::test::cv::card().toImage();
    CdImage v = im.view();
    EXPECT_EQ(stdSSdocu_PreProc(&v), 0);
    EXPECT_EQ(stdDic_PreViewProcessing(nullptr, 3), 0);
    // A status above 3 goes to the document flow.
    mProcessStatus = 4;
    status_[10] = -5;
    EXPECT_EQ(stdDic_PreViewProcessing(&v, 3), 0);
    EXPECT_EQ(status_[10], -5);
    mProcessStatus = 0;
}

std::vector<uint16_t> u16(std::initializer_list<uint16_t> units) {
    std::vector<uint16_t> v(units);
    v.push_back(0);
    return v;
}

TEST(PreviewStrings, ByteStringTests) {
    // Bytes 2D 4E 87 65 57 5B 26 7B.
    const auto text = u16({0x4E2D, 0x6587, 0x5B57, 0x7B26});
    struct Case {
        const char *what;
        std::vector<uint16_t> text, pattern;
        int cmp, exp;
    };
    const Case cases[] = {
        {"inner, shorter by 4 bytes", text, u16({0x6587, 0x5B57}), 1, 1},
        {"the same string", text, text, 1, 2},
        {"one unit is too short", text, u16({0x6587}), 0, 0},
        {"absent", text, u16({0x1234, 0x5678}), 0, 0},
        // A zero byte ends the byte string: 'A' is 41 00, so the text reads 2D 4E 41.
        {"stops at a zero byte", u16({0x4E2D, 0x0041, 0x6587, 0x5B57}), u16({0x6587, 0x5B57}), 0,
         0},
        // Bytes 11 87 65 57 5B 26: found without the first byte.
        {"less the first byte", text, u16({0x8711, 0x5765, 0x265B}), 0, 1},
        // Bytes 87 65 57 5B 26 99: found without the last byte.
        {"less the last byte", text, u16({0x6587, 0x5B57, 0x9926}), 0, 1},
        // Four bytes get no tolerance.
        {"four bytes, first one wrong", text, u16({0x8711, 0x5765}), 0, 0},
        // Lengths 6 and 6: a match less the first byte of equally long strings gives 2.
        {"equal lengths", u16({0x4E2D, 0x6587, 0x5B57}), u16({0x4E11, 0x6587, 0x5B57}), 0, 2},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(cmpstr(c.text.data(), c.pattern.data()), c.cmp) << c.what;
        EXPECT_EQ(chk_Expcmpstr(c.text.data(), c.pattern.data()), c.exp) << c.what;
    }
    EXPECT_EQ(cmpstr(nullptr, text.data()), 0);
    EXPECT_EQ(chk_Expcmpstr(text.data(), nullptr), 0);
    // An unterminated string is read to 490 bytes at most.
    std::vector<uint16_t> endless(600, 0x4E2D);
    EXPECT_EQ(cmpstr(endless.data(), u16({0x4E2D, 0x4E2D}).data()), 1);
}

void setWord(PageDicEntry &e, const std::string &w, CdRect box, int state) {
    e = PageDicEntry{};
    for (size_t i = 0; i < w.size(); ++i) e.word[i] = static_cast<unsigned char>(w[i]);
    e.imageBox = box;
    e.state = state;
}

std::string narrowOf(const uint16_t *s) { return tavi::test::cv::narrow(s); }

TEST_F(PreviewEntries, PageCaptureMarksAndKeepsThreeWords) {
    Image canvas(400, 200, 255, 24);
    CdImage c = canvas.view();
    const char *words[] = {"Apple", "Berry", "Cherry", "Delta"};
    const CdRect boxes[] = {
        {20, 20, 80, 40}, {120, 20, 180, 40}, {220, 20, 280, 40}, {20, 120, 80, 140}};
    for (int i = 0; i < 4; ++i) {
        setWord(boardPageDic[i], words[i], boxes[i], i % 2);
        setWord(thisPageDic[i], words[i], boxes[i], i % 2);
    }
    boardDicNum = thisDicnum = 4;
    e2k_means_qtr = 0;
    Tch_Mode = 0;
    std::fill(std::begin(TransWord), std::end(TransWord), 0);
    auto pick = [&](int i) {
        const CdRect t{boxes[i].left + 5, boxes[i].top + 5, boxes[i].left + 30, boxes[i].bottom};
        return Get_CapturePageDicLine(&c, &t);
    };
    EXPECT_EQ(pick(1), 0);
    EXPECT_EQ(status_[14], 1);
    EXPECT_EQ(narrowOf(TransWord), "Berry");
    // Every entry is boxed (two pixels out at left and top), the pick marked.
    auto px = [&](int x, int y) {
        return &canvas.data[static_cast<size_t>(y) * canvas.bpl + x * 3];
    };
    for (const CdRect &b : boxes) {
        const unsigned char *p = px(b.left - 2, b.top - 2);
        EXPECT_FALSE(p[0] == 255 && p[1] == 255 && p[2] == 255) << b.left << "," << b.top;
    }
    pick(0);
    pick(1);  // already kept: no shift
    EXPECT_EQ(narrowOf(TransWord), "Apple");
    EXPECT_EQ(narrowOf(TransWord + 300), "Berry");
    EXPECT_EQ(narrowOf(TransWord + 600), "");
    pick(2);
    pick(3);
    EXPECT_EQ(narrowOf(TransWord), "Delta");
    EXPECT_EQ(narrowOf(TransWord + 300), "Cherry");
    EXPECT_EQ(narrowOf(TransWord + 600), "Apple");
    // No overlap: nothing picked.
    const CdRect away{350, 150, 390, 190};
    EXPECT_EQ(Get_CapturePageDicLine(&c, &away), 0);
    EXPECT_EQ(status_[14], 0);
    // Meanings and a document line.
    e2k_means_qtr = 1;
    for (int i = 0; i < 4; ++i) thisPageDic[i].dicText[0] = 'x', thisPageDic[i].dicText[1] = 0;
    Tch_Mode = 0x8000 | 0x800;
    std::fill(std::begin(TransWord), std::end(TransWord), 0);
    EXPECT_EQ(pick(2), 1);
    EXPECT_EQ(narrowOf(TransWord), ">> Cherry: x");
    EXPECT_EQ(narrowOf(DocuLnStr[0]), "Cherry: x");
    e2k_means_qtr = 0;
    boardDicNum = thisDicnum = 0;
    EXPECT_EQ(Get_CapturePageDicLine(nullptr, &away), 0);
}

TEST(PreviewGeometry, RectanglesFollowTheTurn) {
    Image from(200, 100), to(300, 300);
    CdImage f = from.view(), t = to.view();
    CdRect r{90, 40, 110, 60};
    CdPoint last = Get_ExpRotRect(0.0f, &t, &f, &r);
    EXPECT_EQ(r.left, 140);
    EXPECT_EQ(r.top, 140);
    EXPECT_EQ(r.right, 160);
    EXPECT_EQ(r.bottom, 160);
    EXPECT_EQ(last.x, 160);
    EXPECT_EQ(last.y, 160);
    // A quarter turn of a wide box gives a tall one about the same centre.
    r = CdRect{60, 45, 140, 55};
    Get_ExpRotRect(90.0f, &t, &f, &r);
    EXPECT_NEAR(r.right - r.left, 10, 1);
    EXPECT_NEAR(r.bottom - r.top, 80, 1);
    EXPECT_NEAR((r.left + r.right) / 2, 150, 1);
    EXPECT_NEAR((r.top + r.bottom) / 2, 150, 1);
    const CdRect keep{1, 2, 3, 4};
    r = keep;
    Get_ExpRotRect(10.0f, nullptr, &f, &r);
    EXPECT_EQ(r.left, 1);
}

}  // namespace
