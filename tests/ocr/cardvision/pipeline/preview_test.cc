// The preview pipeline over drawn cards read through the Tesseract-backed engine stand-in: the
// steadiness protocol of both statuses, the capture and its two-frame confirmation, the one-line
// and word-view roads with a deskewed frame among them, the capture store under refused heap
// blocks; and, on hand-made records and small images, the line choice, the capture walk, the
// deskew threshold, the geometry helpers and the colour rules of the gray work image.
#include "ocr/cardvision/pipeline/preview.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ocr/cardvision/analysis/mem_mana.h"
#include "ocr/cardvision/analysis/pipeline_hooks.h"
#include "ocr/cardvision/pipeline/frame_measure.h"
#include "ocr/cardvision/pipeline/marks_font.h"
#include "ocr/cardvision/pipeline/recog_flow.h"
#include "ocr/cardvision/pipeline/result_text.h"
#include "tests/ocr/cardvision/pipeline/preview_session.h"
#include "tests/ocr/cardvision/support/cv_pictures.h"
#include "tests/support/fault_injection.h"

namespace {

namespace cv = tavi::test::cv;
namespace cvp = tavi::cardvision;
using cv::card;
using cv::Image;
using cv::kLine;
using cv::kW;
using cv::narrow;
using cv::Picture;
using cv::Preview;

// m2ProcessStatus goes 0, 2, 3 here, and frame() hands it back in element 17, so each call depends
// on the one before. mProcessStatus stays 0, so the frames read the line without capturing the
// page.
TEST_F(Preview, LivePreviewComparesUntilSteadyThenReadsEveryFrame) {
    cv::Box drawn{};
    const Picture p = card(0, &drawn);
    EXPECT_EQ(frame(p), 2);
    EXPECT_EQ(m2ProcessStatus, 2) << "the first frame is only compared";
    EXPECT_EQ(narrow(TransLineStr), "");
    EXPECT_EQ(frame(p), 2);
    EXPECT_EQ(m2ProcessStatus, 3) << "the same card again is steady";
    EXPECT_EQ(params_[17], 3);
    EXPECT_EQ(narrow(TransLineStr), kLine);
    // Elements 40 to 43 are left, top, right and bottom in frame pixels; 44 and 45 repeat the
    // right edge and the top.
    EXPECT_NEAR(params_[40], drawn.left, 4);
    EXPECT_NEAR(params_[41], drawn.top, 4);
    EXPECT_NEAR(params_[42], drawn.right, 4);
    EXPECT_NEAR(params_[43], drawn.bottom, 4);
    EXPECT_EQ(params_[44], params_[42]);
    EXPECT_EQ(params_[45], params_[41]);
    // Emptying the string proves that the text checked next was read from the shifted card and not
    // left by the last frame.
    TransLineStr[0] = 0;
    EXPECT_EQ(frame(card(40)), 2) << "once steady, every frame is read";
    EXPECT_EQ(narrow(TransLineStr), kLine);
    EXPECT_EQ(mProcessStatus, 0);
}

// Status 1 only lets the frame pass: it stays 1 and nothing is stored. Status 2 asks for the
// capture, and the same card seen again takes it to 3.
TEST_F(Preview, SteadySecondFrameIsCapturedWithItsBoxes) {
    mProcessStatus = 1;
    const Picture p = card();
    EXPECT_EQ(frame(p), 2);
    EXPECT_EQ(mProcessStatus, 1);
    EXPECT_EQ(capDic, nullptr);
    mProcessStatus = 2;
    EXPECT_EQ(frame(p), 2);
    EXPECT_EQ(mProcessStatus, 3);
    ASSERT_NE(capCDgs.pixels, nullptr);
    EXPECT_EQ(capCDgs.width, kW);
    ASSERT_NE(capDic, nullptr);
    EXPECT_GE(capDic_cnt, 1);
    EXPECT_GT(params_[30], 0);
    EXPECT_GE(params_[31], params_[30]);
    // Element 30 counts the boxes, and each takes five elements from 40 on: left, top, right,
    // bottom, type. For k = 1 the right edge is element 47 and the type 49. Edges must stay a
    // pixel inside the page, so within 1 to 898 for a width of 900.
    for (int k = 0; k < params_[30]; ++k) {
        EXPECT_GE(params_[40 + 5 * k], 1);
        EXPECT_LE(params_[42 + 5 * k], kW - 2);
        EXPECT_EQ(params_[44 + 5 * k], 1);
    }
    EXPECT_EQ(capDic_idx, 0);
    EXPECT_EQ(capDic_iblk, 0);
}

// The first frame of a case sets the reference and the second is judged against it. From a focus
// of 100, 91 is a loss of 9 and still steady, while 89 is a loss of 11 and is not.
TEST_F(Preview, FramesThatMovedOrLostFocusAreNotSteady) {
    struct Case {
        const char *name;
        int dy;
        int focus;
        int status;
    } cases[] = {
        {"same card, same focus", 0, 100, 3},
        {"focus fell by less than a tenth", 0, 91, 3},
        {"focus fell by more than a tenth", 0, 89, 2},
        {"card shifted by a line", 50, 100, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cvp::resetPreviewState();
        mProcessStatus = 2;
        status_[10] = 100;
        frame(card());
        // The state was just reset, so this frame has nothing to match and must leave status 2;
        // otherwise the second frame would prove nothing.
        ASSERT_EQ(mProcessStatus, 2);
        status_[10] = c.focus;
        frame(card(0, nullptr, c.dy));
        EXPECT_EQ(mProcessStatus, c.status);
        // Cases that reach status 3 hold a stored capture, which has to go before the next case
        // starts.
        Free_CapData();
    }
}

// Element 19 set to 1 turns the confirmation on. The calls then return 2, 2, 3: okProcessStatus
// rises to 1 at the first steady frame and falls back to 0 when the second one completes the
// capture.
TEST_F(Preview, ConfirmedCaptureTakesTwoSteadyFrames) {
    params_[19] = 1;
    mProcessStatus = 2;
    const Picture p = card();
    EXPECT_EQ(frame(p), 2);  // the first compared frame
    EXPECT_EQ(frame(p), 2);
    EXPECT_EQ(mProcessStatus, 2) << "the first steady frame reports 2";
    EXPECT_EQ(okProcessStatus, 1);
    EXPECT_EQ(capCDgs.pixels, nullptr) << "without a word list that frame stores nothing";
    EXPECT_EQ(frame(p), 3);
    EXPECT_EQ(mProcessStatus, 3);
    EXPECT_EQ(okProcessStatus, 0);
}

// 0x1800 is both bits, 0x1000 for one line and 0x800 for the word view; with both set only the
// word view may run. m2ProcessStatus starts at 3 so that a single frame already reads.
TEST_F(Preview, WordViewWinsOverOneLine) {
    struct Case {
        int mode;
        bool word, line;
    } cases[] = {
        {0x800, true, false}, {0x1000, false, true}, {0x1800, true, false}, {0, false, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        m2ProcessStatus = 3;
        Tch_Mode = c.mode;
        // The -7 and the empty word are markers: whichever is still there after the frame shows a
        // road that was not taken.
        params_[40] = -7;
        TransWord[0] = 0;
        frame(card());
        EXPECT_EQ(TransWord[0] != 0, c.word);
        EXPECT_EQ(params_[40] != -7, c.line);
        if (c.line) {
            EXPECT_EQ(narrow(TransLineStr), kLine);
        }
    }
}

// drawn is the box on the level card, before the turn. The text is only right if the frame was
// deskewed first, and the angle is tested by size alone, so its sign is left open.
TEST_F(Preview, SkewedCardIsDeskewedAndItsLineMappedBack) {
    m2ProcessStatus = 3;
    cv::Box drawn{};
    const Picture p = cv::rotate(card(0, &drawn), 3.0);
    float a = 0;
    frame(p, &a);
    EXPECT_GT(std::abs(a), 1.5f);
    EXPECT_EQ(narrow(TransLineStr), kLine);
    // The back-mapped line starts where the turned line starts, within the turn of its height.
    EXPECT_NEAR(params_[40], drawn.left, 8);
    // The line is drawn from x = 180, 270 pixels left of the card's middle at 450. A turn of 3
    // degrees about that middle shifts such a point by about 270 x sin 3 = 14 rows, hence the
    // wider tolerance here.
    EXPECT_NEAR((params_[41] + params_[43]) / 2, (drawn.top + drawn.bottom) / 2, 14);
}

// Heap blocks for the capture come through cvp::heapAlloc, so replacing it lets each request be
// refused in turn. After a refusal the status must fall from 3 to 2 with no page and no records
// left. Preview::TearDown puts std::malloc back.
TEST_F(Preview, CaptureStoreKeepsNothingHalfBuiltWhenTheHeapRefuses) {
    const Picture p = card();
    cvp::heapAlloc = tavi::test::faultyMalloc;
    const long n = tavi::test::forEachAllocationFailure(
        [&] {
            Free_CapData();
            // Starting at status 3 skips the steadiness comparison, so one frame goes straight to
            // storing the capture.
            mProcessStatus = 3;
            // No count is negative, so the 0 expected after a refusal must have been written by
            // the frame itself.
            params_[30] = -1;
        },
        [&] { frame(p); },
        [&](long, bool refused) {
            if (refused) {
                EXPECT_EQ(mProcessStatus, 2);
                EXPECT_EQ(capDic, nullptr);
                EXPECT_EQ(capDic_cnt, 0);
                EXPECT_EQ(capCDgs.pixels, nullptr);
                EXPECT_EQ(params_[30], 0);
            } else {
                EXPECT_EQ(mProcessStatus, 3);
                EXPECT_NE(capDic, nullptr);
            }
        },
        tavi::test::AllocationRuns{});
    EXPECT_GE(n, 3) << "the page, the record array and a profile block";
}

// Hand-made line records: one group per record unless given.
DicSeg seg(int group, int count, CdRect core, CdRect line) {
    DicSeg s{};
    // Records start out marked, so a side of 0 after select() can only come from the selection.
    s.state = 1;
    s.side = 1;
    s.areaId = group;
    s.areaCount = count;
    s.areaBox = core;
    s.box = line;
    // Box edges are inclusive: 118 to 282 is a width of 165.
    s.width = line.right - line.left + 1;
    return s;
}

// A 400 x 200 crop with a 200 x 30 phrase box, lines hit at half their width.
class PreviewLines : public ::testing::Test {
  protected:
    // These tests call the selection and the walk directly, without engine or arena, so the
    // globals those read are set by hand here and put back in TearDown().
    void SetUp() override {
        T_datas = params_.data();
        params_[35] = 50;
        PhraseBox_wd = 200;
        PhraseBox_ht = 30;
        MarginTopDn = 0;
    }
    void TearDown() override {
        T_datas = nullptr;
        MarginTopDn = 0;
        cblkNum = 0;
    }
    // The selection works in place: it changes side and areaCount of the caller's records.
    void select(std::vector<DicSeg> &segs) {
        cvp::selectPhraseLines(segs.data(), static_cast<int>(segs.size()), im_.view(), centre_);
    }
    std::vector<int> params_ = std::vector<int>(cvp::kProcParamsLen, 0);
    Image im_{400, 200};
    // 40 x 32 pixels with its middle at 199.5, 99.5, the middle of the 400 x 200 crop.
    const CdRect centre_{180, 84, 219, 115};
};

// Every record has a group of its own, so no line can keep another's group alive: a kept line has
// side 1 and its old count, a dropped one has 0 for both. The second core runs from row 90 to 97,
// a difference of 7.
TEST_F(PreviewLines, PhraseBandChoice) {
    struct Case {
        const char *name;
        DicSeg s;
        int side, count;
    } cases[] = {
        {"line through the centre", seg(1, 3, {120, 90, 280, 110}, {118, 88, 282, 112}), 1, 3},
        {"core under 8 rows", seg(2, 3, {120, 90, 280, 97}, {118, 88, 282, 99}), 0, 0},
        {"short line at the left edge", seg(3, 2, {10, 30, 60, 50}, {8, 28, 62, 52}), 0, 0},
        {"line above inside the band", seg(4, 2, {150, 30, 250, 50}, {148, 28, 252, 52}), 1, 2},
        {"line in the top margin", seg(5, 2, {150, 6, 250, 20}, {148, 3, 252, 22}), 0, 0},
    };
    std::vector<DicSeg> segs;
    for (const Case &c : cases) segs.push_back(c.s);
    select(segs);
    for (size_t i = 0; i < segs.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(segs[i].side, cases[i].side);
        EXPECT_EQ(segs[i].areaCount, cases[i].count);
    }
}

// A group's count stands on one record, here the first, while its partner carries 0. The first
// record loses its mark but keeps the count of 2 because the partner stays marked; group 2 has no
// partner, so its count falls to 0.
TEST_F(PreviewLines, MarginLineKeepsItsGroupOnlyThroughOthers) {
    MarginTopDn = 10;
    std::vector<DicSeg> segs = {
        seg(1, 2, {120, 12, 280, 30}, {118, 10, 282, 32}),    // in the margin band (top <= 14)
        seg(1, 0, {120, 90, 280, 110}, {118, 88, 282, 112}),  // same group, centre
        seg(2, 2, {120, 12, 280, 30}, {118, 12, 282, 32}),    // alone in the margin band
    };
    select(segs);
    EXPECT_EQ(segs[0].side, 0);
    EXPECT_EQ(segs[0].areaCount, 2) << "its group lives through the marked partner";
    EXPECT_EQ(segs[1].side, 1);
    EXPECT_EQ(segs[2].areaCount, 0);
}

// Each marked record is paired with every record of its group, itself included. Group 7 holds a
// and b, which makes 2 x 2 = 4 entries, with the phrase box in the order a, a, b, b.
TEST_F(PreviewLines, CaptureWalkGivesEveryPartnerPair) {
    std::vector<int> &params = params_;
    const CdRect a{10, 10, 100, 30}, b{120, 10, 200, 30}, c{10, 60, 100, 80};
    std::vector<DicSeg> recs = {seg(7, 1, a, a), seg(7, 1, b, b), seg(8, 1, c, c)};
    recs[2].side = 0;  // a group without a marked line gives nothing
    // The store needs a heap block of its own, not the vector's memory, because Free_CapData()
    // gives it up below.
    capDic = static_cast<DicSeg *>(std::malloc(sizeof(DicSeg) * recs.size()));
    std::copy(recs.begin(), recs.end(), capDic);
    capDic_cnt = 3;
    cblkNum = 0;
    cvp::walkCaptureStore();
    ASSERT_EQ(cblkNum, 4);
    EXPECT_EQ(params[30], 4);
    EXPECT_EQ(params[31], 4);
    const CdRect want[] = {a, a, b, b};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(rblkPhrase[k].left, want[k].left) << k;
        EXPECT_EQ(rblkType[k], 1);
    }
    Free_CapData();
    EXPECT_EQ(capDic, nullptr);
}

// The limits are uneven: 0.2 itself turns the frame, but on the negative side the angle has to go
// beyond -0.2.
TEST(PreviewGeometry, DeskewThreshold) {
    struct Case {
        float a;
        bool turns;
    } cases[] = {{0.2f, true}, {-0.2f, false}, {0.19f, false}, {-0.21f, true}, {0.0f, false}};
    for (const Case &c : cases) EXPECT_EQ(cvp::previewDeskews(c.a), c.turns) << c.a;
}

// The centre is 50, 50, so the point lies 10 to its right and ends 10 above it: with y growing
// downwards, a positive angle turns counterclockwise on the screen. Coordinates are whole numbers,
// so turning there and back may be off by one.
TEST(PreviewGeometry, PointTurnsAboutTheCentre) {
    Image im(100, 100);
    const CdImage img = im.view();
    int x = 60, y = 50;
    Adjust_degRect(&img, 90.0f, &x, &y);
    EXPECT_EQ(x, 50);
    EXPECT_EQ(y, 40);
    x = 70, y = 20;
    Adjust_degRect(&img, 12.0f, &x, &y);
    Adjust_degRect(&img, -12.0f, &x, &y);
    EXPECT_NEAR(x, 70, 1);
    EXPECT_NEAR(y, 20, 1);
}

// Width is 100 x cos 10 + 50 x sin 10 = 98.5 + 8.7, cut to 107. Height would be 17.4 + 49.2 = 66,
// but the cap of 50 x 11 / 10 holds it at 55.
TEST(PreviewGeometry, EnlargedTurnedCopy) {
    cv::ScopedArena arena(4 << 20);
    Image im(100, 50, 200);
    CdImage src = im.view(), dst{};
    const long inUse = useMsize;
    ASSERT_EQ(ExpCD_DegAngle(&src, &dst, 10.0f), 1);
    EXPECT_EQ(dst.width, 107);
    EXPECT_EQ(dst.height, 55) << "capped at 11 / 10 of the height";
    EXPECT_EQ(dst.bytesPerLine % 4, 0);
    EXPECT_EQ(cv::px(dst, 0, 0), 0) << "uncovered canvas stays 0";
    EXPECT_EQ(cv::px(dst, 53, 27), 200);
    // The copy lives in the arena and belongs to the caller; only after this does the use return
    // to its starting value.
    Mpree(dst.pixels);
    EXPECT_EQ(useMsize, inUse);
    CdImage bad = src;
    // An unsupported depth must give 0 and a null pointer, so the caller has nothing to free.
    bad.bitsPerPixel = 12;
    EXPECT_EQ(ExpCD_DegAngle(&bad, &dst, 10.0f), 0);
    EXPECT_EQ(dst.pixels, nullptr);
}

// A 24-bit image: paper of the given B, G, R with dark text strokes.
Image colourCard(int b, int g, int r) {
    Image im(120, 60, 0, 24);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 120; ++x) {
            // Strokes are 6 columns wide in every 18 and cover rows 16 to 44. Ink has a quarter of
            // each paper channel, which roughly keeps the hue.
            const bool ink = (x / 6) % 3 == 0 && y > 15 && y < 45;
            unsigned char *p = &im.data[static_cast<size_t>(y) * im.bpl + x * 3];
            p[0] = static_cast<unsigned char>(ink ? b / 4 : b);
            p[1] = static_cast<unsigned char>(ink ? g / 4 : g);
            p[2] = static_cast<unsigned char>(ink ? r / 4 : r);
        }
    return im;
}

// The gray work image the 8-bit road makes of a gray picture holding value(B, G, R) per pixel.
template <typename F>
Image expectedGray(const Image &colour, F value) {
    cv::ScopedArena arena(1 << 20);
    Image gray(colour.width, colour.height, 0);
    for (int y = 0; y < colour.height; ++y)
        for (int x = 0; x < colour.width; ++x) {
            const unsigned char *p = &colour.data[static_cast<size_t>(y) * colour.bpl + x * 3];
            gray.at(x, y) = static_cast<unsigned char>(value(p[0], p[1], p[2]));
        }
    // Sending the hand-made gray through the same function applies its later steps to both images,
    // so a difference can only come from the colour rule.
    Image out(colour.width, colour.height, 0);
    CdImage g = gray.view(), o = out.view();
    const CdRect r{0, 0, colour.width - 1, colour.height - 1};
    EXPECT_EQ(GetColorHueGray(&g, &r, &o), 1);
    return out;
}

// Paper of the first card becomes (200 + 190) / 2 = 195, that of the second (3 x 220 + 60) / 4 =
// 180. The results must match byte for byte.
TEST(PreviewGray, ColourRules) {
    cv::ScopedArena arena(1 << 20);
    const CdRect whole{0, 0, 119, 59};
    struct Case {
        const char *name;
        Image im;
        int (*value)(int b, int g, int r);
    } cases[] = {
        {"colourless: mean of green and red", colourCard(210, 200, 190),
         [](int, int g, int r) { return (g + r) / 2; }},
        {"one strong colour: three parts of it, one of the next", colourCard(60, 50, 220),
         [](int b, int, int r) { return (3 * r + b) / 4; }},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        Image out(120, 60, 0);
        CdImage src = c.im.view(), o = out.view();
        ASSERT_EQ(GetColorHueGray(&src, &whole, &o), 1);
        const Image want = expectedGray(c.im, c.value);
        EXPECT_EQ(out.data, want.data);
    }
    Image out(120, 60, 0);
    Image im = colourCard(1, 2, 3);
    CdImage src = im.view(), o = out.view();
    // This area is 120 x 60 like the output, but it ends at 129, 69 while the source ends at 119,
    // 59.
    const CdRect outside{10, 10, 129, 69};
    EXPECT_EQ(GetColorHueGray(&src, &outside, &o), 0) << "an area beyond the source";
}

}  // namespace
