// The call layer over NV21 frames and 32-bit pages of drawn cards, read through the
// Tesseract-backed engine stand-in: the guide mapping with its margin, the preview road upright and
// at direction 90 on a portrait screen (line, word and turned colour frame, capture and document),
// the focus-only and skip codes, document steps from the preview road, the still-page road to its
// end status, refused sizes and pages, refused heap blocks, the session calls and the work
// directory.
#include "ocr/cardvision/pipeline/call_layer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ocr/cardvision/pipeline/document.h"
#include "tests/ocr/cardvision/pipeline/call_session.h"
#include "tests/ocr/cardvision/pipeline/card_frames.h"
#include "tests/ocr/cardvision/pipeline/preview_session.h"
#include "tests/support/fault_injection.h"

namespace {

namespace cv = tavi::test::cv;
namespace cvp = tavi::cardvision;
using cv::callParams;
using cv::frameCard;
using cv::frameParams;
using cv::kFrameH;
using cv::kFrameW;
using cv::narrow;

// The picture turned a quarter counter-clockwise on screen (its right edge on top): a portrait
// card as it lies in a landscape frame that the library turns by 270 degrees.
cv::Picture turnForPortrait(const cv::Picture &p) {
    // Width and height trade places, so a 720 wide portrait picture becomes a frame of 720 rows.
    // No pixel is lost or scaled, which is why the gray size stays the same.
    cv::Picture t;
    t.width = p.height;
    t.height = p.width;
    t.gray.resize(p.gray.size());
    // The ink mask is left blank and the text boxes are not carried over, so tests must compare
    // results with the upright picture and not with the turned one.
    t.mask.assign(p.gray.size(), 0);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            t.gray[static_cast<size_t>(p.width - 1 - x) * t.width + y] = p.at(x, y);
    // Pixel (x, y) has landed in column y of row p.width - 1 - x: with a width of 720, the right
    // edge x = 719 becomes row 0 and the left edge becomes row 719.
    return t;
}

// Gives the tests one call for a camera frame. GoogleTest builds a new fixture object for each
// test, so status_ starts at zero every time, while the library's globals outlive the object.
class CallLayer : public cv::CallSession {
  protected:
    // The parameter array is both input and output: the call writes its state and results back
    // into it. Tests that need several frames must therefore pass the same vector again. A null
    // argb asks for no colour frame.
    int preview(const std::vector<unsigned char> &nv21, std::vector<int> &params,
                int *argb = nullptr) {
        return Ostrel_imgLibJNI_cdYuvImageProcess(argb, nv21.data(), params.data(), status_);
    }
    int status_[cvp::kProcStatusLen] = {};
};

// Calls the mapping directly, with no session. The half-size screen shows the scaling: guide left
// 50 on a 640 wide screen becomes 100 in the 1280 wide image. The bottom cases show the margin
// shrinking to the rows left: a guide ending at 715 leaves 719 - 715 = 4 instead of 20.
TEST(CallLayerMapping, GuideToWorkArea) {
    struct Case {
        const char *name;
        int sw, sh;
        CdRect guide;
        // Expected return value. When it is false, want and margin are placeholders that the loop
        // does not look at.
        bool ok;
        CdRect want;
        int margin;
    } cases[] = {
        {"screen the size of the frame",
         1280,
         720,
         {100, 200, 1100, 500},
         true,
         {100, 200, 1100, 500},
         20},
        {"half-size screen", 640, 360, {50, 100, 550, 250}, true, {100, 200, 1100, 500}, 20},
        {"guide partly outside", 1280, 720, {-40, 200, 1500, 500}, true, {0, 200, 1279, 500}, 20},
        {"guide at the top", 1280, 720, {100, 0, 1100, 300}, true, {100, 0, 1100, 300}, 0},
        {"guide on the last row", 1280, 720, {100, 300, 1100, 719}, true, {100, 300, 1100, 719}, 0},
        {"guide near the bottom", 1280, 720, {100, 300, 1100, 715}, true, {100, 300, 1100, 715}, 4},
        {"no screen", 0, 720, {100, 200, 1100, 500}, false, {}, 0},
        {"guide beyond the image", 1280, 720, {1300, 200, 1400, 500}, false, {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<int> p = callParams(1280, 720, c.sw, c.sh, c.guide);
        cvp::WorkArea a{};
        ASSERT_EQ(cvp::mapWorkArea(p.data(), 1280, 720, &a), c.ok);
        // A refused mapping promises no work area, so its fields are not compared.
        if (!c.ok) continue;
        EXPECT_EQ(a.guide.left, c.want.left);
        EXPECT_EQ(a.guide.top, c.want.top);
        EXPECT_EQ(a.guide.right, c.want.right);
        EXPECT_EQ(a.guide.bottom, c.want.bottom);
        EXPECT_EQ(a.margin, c.margin);
        // Both edge rows count and the margin lies above and below: rows 200 to 500 with a margin
        // of 20 give 300 + 40 + 1 = 341.
        EXPECT_EQ(a.height, c.want.bottom - c.want.top + 2 * c.margin + 1);
        EXPECT_EQ(a.bytesPerLine % 4, 0);
        EXPECT_GE(a.rect().bottom, a.rect().top);
        // Row 719 is the last of a 720 row image, so guide and margin together must not reach past
        // it, even for the guide that ends there.
        EXPECT_LE(a.rect().bottom, 719);
    }
}

// Reading takes two frames. The first is compared and moves element 17 to 2, the second moves it
// to 3 and yields the line. The second call passes no colour buffer, which shows that reading does
// not depend on one.
TEST_F(CallLayer, PreviewReadsTheCentreLineInFramePixels) {
    cv::Box drawn{};
    const std::vector<unsigned char> nv21 = cv::toNv21(frameCard(&drawn).toColour(32));
    std::vector<int> p = frameParams();
    // Starts at zero so that a nonzero pixel after the call can only come from the conversion.
    std::vector<int> argb(static_cast<size_t>(kFrameW) * kFrameH, 0);
    EXPECT_EQ(preview(nv21, p, argb.data()), 0);
    EXPECT_EQ(p[17], 2) << "the first frame is compared";
    EXPECT_NE(argb[static_cast<size_t>(kFrameW) * 10 + 10], 0) << "the colour frame is returned";
    EXPECT_EQ(preview(nv21, p), 0);
    EXPECT_EQ(p[17], 3);
    EXPECT_EQ(narrow(TransLineStr), cv::kLine);
    // Elements 40 to 43 hold the left, top, right and bottom of the line, and 44 and 45 hold its
    // right and top again. Four pixels of slack allow for the edges found in the image differing a
    // little from the drawn box.
    EXPECT_NEAR(p[40], drawn.left, 4);
    EXPECT_NEAR(p[41], drawn.top, 4);
    EXPECT_NEAR(p[42], drawn.right, 4);
    EXPECT_NEAR(p[43], drawn.bottom, 4);
    EXPECT_NEAR(p[44], drawn.right, 4);
    EXPECT_NEAR(p[45], drawn.top, 4);
    EXPECT_EQ(T_datas, nullptr) << "the arrays are let go after the call";
}

// The portrait card of the direction-90 tests, upright, and its frame as the camera gives it. Its
// top line keeps clear of the guide's margin band, where the pipeline drops lines.
struct PortraitCard {
    // Width and height are deliberately given in the order kFrameH, kFrameW, because the upright
    // card is as wide as the landscape frame is high.
    cv::Picture upright = cv::blankCard(kFrameH, kFrameW);
    cv::Box centre{};
    std::vector<unsigned char> nv21;
    // The frame is made last because it must contain all the text. The drawing order also fixes
    // the order of upright.words, which the word test pairs with its own list of texts by index.
    PortraitCard() {
        cv::drawText(upright, "Harbour", 120, 525, 40);
        centre = cv::drawText(upright, "river bank", 150, 620, 44);
        cv::drawText(upright, "north", 120, 740, 36);
        nv21 = cv::toNv21(turnForPortrait(upright).toColour(32));
    }
    // The frame is landscape and the screen portrait, so the two sizes are passed swapped, and
    // element 27 gives the direction. The guide is in screen pixels; its centre is ((60 + 660) /
    // 2, (500 + 780) / 2) = (360, 640), which must fall inside the centre line.
    static std::vector<int> params(int mode, int status) {
        std::vector<int> p = callParams(kFrameW, kFrameH, kFrameH, kFrameW, {60, 500, 660, 780});
        p[10] = mode;
        p[20] = status;
        p[27] = 90;
        return p;
    }
};

TEST_F(CallLayer, PortraitScreenTurnsTheFrame) {
    // A portrait card lying turned in the landscape frame; direction 90 turns it upright.
    const PortraitCard card;
    // Mode 0x1000 asks for the line; the word test uses 0x800 for the same card.
    std::vector<int> p = PortraitCard::params(0x1000, 0);
    preview(card.nv21, p);
    preview(card.nv21, p);
    EXPECT_EQ(narrow(TransLineStr), "river bank");
    // The box is compared with the upright drawing, so this also checks that coordinates are
    // reported after the turn and not in the landscape frame.
    EXPECT_NEAR(p[40], card.centre.left, 4);
    EXPECT_NEAR(p[41], card.centre.top, 4);
    EXPECT_NEAR(p[42], card.centre.right, 4);
    EXPECT_NEAR(p[43], card.centre.bottom, 4);
}

TEST_F(CallLayer, PortraitScreenReadsTheWordAndReturnsTheTurnedFrame) {
    const PortraitCard card;
    std::vector<int> p = PortraitCard::params(0x800, 0);
    std::vector<int> argb(static_cast<size_t>(kFrameW) * kFrameH, 0);
    EXPECT_EQ(preview(card.nv21, p, argb.data()), 0);
    EXPECT_EQ(preview(card.nv21, p, argb.data()), 0);
    ASSERT_EQ(p[17], 3);
    // argbOut holds the frame turned upright: 720 pixels a row, the ink where it was drawn.
    int inkDark = 0, inkPixels = 0;
    // The row stride is kFrameH, not kFrameW, since the returned frame has been turned. A frame
    // returned unturned would have its ink elsewhere and fail the count below.
    for (int y = card.centre.top; y <= card.centre.bottom; ++y)
        for (int x = card.centre.left; x <= card.centre.right; ++x) {
            // Background pixels inside the box are passed over, so the dark share is taken over
            // drawn ink alone.
            if (card.upright.maskAt(x, y) != 1) continue;
            ++inkPixels;
            inkDark += (argb[static_cast<size_t>(y) * kFrameH + x] & 0xFF) < 160;
        }
    ASSERT_GT(inkPixels, 0);
    // More than nine in ten ink pixels must be dark, which leaves room for soft letter edges lost
    // in the colour conversion.
    EXPECT_GT(inkDark * 10, inkPixels * 9) << "the returned frame is upright";
    EXPECT_EQ(static_cast<unsigned>(argb[0]) >> 24, 0xFFu);
    // The word at the guide centre (360, 640) and its box, in the upright frame's pixels.
    const char *const texts[] = {"Harbour", "river", "bank", "north"};
    // The texts are matched to the boxes by index, so a changed number of drawn words must stop
    // the test before the loop.
    ASSERT_EQ(card.upright.words.size(), 4u);
    const cv::Box *drawn = nullptr;
    for (size_t i = 0; i < 4; ++i) {
        const cv::Box &b = card.upright.words[i];
        // The box edges are inclusive. If the centre falls in the gap between two words, drawn
        // stays null and the test stops before using it.
        if (b.left <= 360 && 360 <= b.right && b.top <= 640 && 640 <= b.bottom) {
            drawn = &b;
            EXPECT_EQ(narrow(TransWord), texts[i]);
        }
    }
    ASSERT_NE(drawn, nullptr) << "a word lies under the guide centre";
    EXPECT_NEAR(p[22], drawn->left, 6);
    EXPECT_NEAR(p[23], drawn->top, 6);
    EXPECT_NEAR(p[24], drawn->right, 6);
    EXPECT_NEAR(p[25], drawn->bottom, 6);
}

TEST_F(CallLayer, PortraitScreenCapturesAndReadsTheDocument) {
    const PortraitCard card;
    // Status 1 requests a capture. The first frame moves it to 2 and the second, now steady,
    // captures the page and moves it to 3; from then on each call is a document step.
    std::vector<int> p = PortraitCard::params(0, 1);
    EXPECT_EQ(preview(card.nv21, p), 0);
    EXPECT_EQ(p[20], 2);
    EXPECT_EQ(preview(card.nv21, p), 0);
    ASSERT_EQ(p[20], 3);
    ASSERT_GT(p[30], 0);
    ASSERT_GT(p[31], 0);
    // Every box lies inside the upright frame, and one of them holds the centre line.
    bool centreBoxed = false;
    for (int k = 0; k < p[30]; ++k) {
        // Boxes are stored from element 40 on, five integers each, so box 1 starts at element 45.
        // The first four are left, top, right and bottom; the fifth is not checked here.
        const int *e = &p[40 + 5 * k];
        EXPECT_GE(e[0], 0);
        EXPECT_GE(e[1], 0);
        // The x limit is kFrameH and the y limit kFrameW, because the boxes are in the upright
        // frame.
        EXPECT_LT(e[2], kFrameH);
        EXPECT_LT(e[3], kFrameW);
        centreBoxed |= e[0] <= card.centre.left + 4 && e[2] >= card.centre.right - 4 &&
                       e[1] <= card.centre.top + 4 && e[3] >= card.centre.bottom - 4;
    }
    EXPECT_TRUE(centreBoxed);
    std::vector<std::string> lines;
    // The step limit keeps a reader that never reaches the end status from hanging the test; the
    // status check after the loop then reports it.
    for (int step = 0; step < 20 && p[20] != kDocumentDone; ++step) {
        const int before = p[32];
        EXPECT_EQ(preview(card.nv21, p), 1);
        // Element 32 counts the lines read so far, so the newest line is at index p[32] - 1.
        // Comparing with the count before the step keeps a step that added nothing from pushing an
        // old line twice.
        if (p[32] > before) lines.push_back(narrow(DocuLnStr[p[32] - 1]));
    }
    EXPECT_EQ(p[20], kDocumentDone);
    for (const char *want : {"Harbour", "river bank", "north"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << want;
}

TEST_F(CallLayer, FocusOnlyAndSkipCodeReadNothing) {
    const std::vector<unsigned char> nv21 = cv::toNv21(frameCard().toColour(32));
    struct Case {
        const char *name;
        int mode, skip;
    } cases[] = {{"mode 0x04", 0x1004, 0}, {"element 39 = 39", 0x1000, 39}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> p = frameParams();
        p[10] = c.mode;
        p[39] = c.skip;
        p[17] = 3;  // already steady: the frame would be read
        // Fills the record with a value that stands out, so that entries the call leaves alone can
        // be told from those it writes. Entries 9 to 16 are the ones it may change.
        for (int &s : status_) s = -5;
        const std::vector<int> before = p;
        EXPECT_EQ(preview(nv21, p), 0);
        EXPECT_EQ(narrow(TransLineStr), "");
        for (int i = 0; i < cvp::kProcStatusLen; ++i)
            if (i < 9 || i > 16) {
                EXPECT_EQ(status_[i], -5) << i;
            }
        EXPECT_GT(status_[10], 0) << "the focus is measured";
        // The whole parameter array is compared just for the focus-only mode; the skip code is not
        // held to leaving it unchanged.
        if (c.mode & 0x04) {
            EXPECT_EQ(p, before) << "nothing but the status record changes";
        }
    }
}

TEST_F(CallLayer, StatusThreeFramesAreDocumentSteps) {
    const cv::Picture card = frameCard();
    const std::vector<unsigned char> nv21 = cv::toNv21(card.toColour(32));
    std::vector<int> p = frameParams();
    p[20] = 1;
    preview(nv21, p);
    EXPECT_EQ(p[20], 2) << "a waiting status becomes 2";
    preview(nv21, p);
    ASSERT_EQ(p[20], 3);
    ASSERT_GT(p[30], 0);
    // Filled with 7 so that a frame conversion during a document step would show in the first
    // pixel.
    std::vector<int> argb(static_cast<size_t>(kFrameW) * kFrameH, 7);
    std::vector<std::string> lines;
    for (int step = 0; step < 20 && p[20] != kDocumentDone; ++step) {
        const int before = p[32];
        EXPECT_EQ(preview(nv21, p, argb.data()), 1);
        // One step may add one line at most, which lets the caller collect lines by looking at the
        // newest one.
        EXPECT_LE(p[32], before + 1);
        if (p[32] > before) lines.push_back(narrow(DocuLnStr[p[32] - 1]));
    }
    EXPECT_EQ(p[20], kDocumentDone);
    EXPECT_EQ(argb[0], 7) << "document steps convert no frame";
    for (const char *want : {"Northwind Traders", cv::kLine, "call 555 0142"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << want;
}

TEST_F(CallLayer, StillPageIsReadToTheEnd) {
    const cv::Picture card = cv::drawCard(1000, 600);
    cv::Image colour = card.toColour(32);
    std::vector<int> pixels(1000 * 600);
    // Rows are copied one by one because the image has its own row stride in bytes, while the page
    // buffer is packed: 1000 pixels of 4 bytes make 4000.
    for (int y = 0; y < 600; ++y)
        std::memcpy(&pixels[static_cast<size_t>(y) * 1000],
                    &colour.data[static_cast<size_t>(y) * colour.bpl], 4000);
    std::vector<int> p = callParams(1000, 600, 1000, 600, {0, 0, 999, 599});
    // The set-up writes the screen picture back into the buffer it is given, so it gets a copy and
    // pixels stays as the reference. Page and screen are the same size here, so the first pixel
    // must come back equal.
    std::vector<int> screen(pixels);
    ASSERT_EQ(Ostrel_imgLibJNI_JpgImg32CdImage(nullptr, screen.data(), 0, p.data()), 1);
    EXPECT_EQ(screen[0], pixels[0]) << "the page comes back at screen size";
    EXPECT_EQ(Ostrel_imgLibJNI_CdImage2DocuArea(p.data()), 1);
    EXPECT_EQ(CDi8docu.pixels, nullptr) << "the gray page is used up";
    ASSERT_EQ(p[20], 3);
    std::vector<std::string> lines;
    for (int step = 0; step < 30 && p[20] != kDocumentDone; ++step) {
        const int before = p[32];
        EXPECT_EQ(Ostrel_imgLibJNI_cdDocuRcgnProcess(p.data()), 1);
        if (p[32] > before) lines.push_back(narrow(DocuLnStr[p[32] - 1]));
    }
    EXPECT_EQ(p[20], kDocumentDone);
    int found = 0;
    for (const char *want :
         {"Senior Field Engineer", "Tel +44 20 7946 0321", "www.northgate-instr.example"})
        found += std::find(lines.begin(), lines.end(), want) != lines.end();
    // Two of the three lines are enough, so a single misread by the engine does not fail a test
    // about the call sequence.
    EXPECT_GE(found, 2);
    EXPECT_EQ(Ostrel_imgLibJNI_CdImage2DocuArea(p.data()), -1)
        << "a second recognition needs a set-up";
}

TEST_F(CallLayer, JpegBytesLeaveNoPage) {
    std::vector<int> pixels(64 * 48, -1);
    std::vector<int> p = callParams(64, 48, 64, 48, {0, 0, 63, 47});
    const unsigned char jpeg[4] = {0xFF, 0xD8, 0xFF, 0xD9};
    EXPECT_EQ(Ostrel_imgLibJNI_JpgImg32CdImage(jpeg, pixels.data(), 4, p.data()), 0);
    // The set-up returned 0 and kept no page, so the capture has nothing to work on and must fail.
    EXPECT_EQ(Ostrel_imgLibJNI_CdImage2DocuArea(p.data()), -1);
}

TEST_F(CallLayer, DebugBitWritesNothing) {
    const std::filesystem::path dir = std::filesystem::current_path() / "external";
    std::filesystem::create_directories(dir);
    // The path is a global that later tests would see, so it is saved here and put back at the
    // end.
    const std::string saved = External_OCRPath;
    std::snprintf(External_OCRPath, sizeof External_OCRPath, "%s", dir.c_str());
    std::vector<int> pixels(200 * 120, 0x00F0F0F0);
    std::vector<int> p = callParams(200, 120, 200, 120, {0, 0, 199, 119});
    p[10] = 0x08;
    EXPECT_EQ(Ostrel_imgLibJNI_JpgImg32CdImage(nullptr, pixels.data(), 0, p.data()), 1);
    // The directory may already exist when the test starts, and files left in it from before would
    // fail this check too.
    EXPECT_TRUE(std::filesystem::is_empty(dir));
    std::snprintf(External_OCRPath, sizeof External_OCRPath, "%s", saved.c_str());
}

TEST_F(CallLayer, RefusedSizes) {
    struct Case {
        const char *name;
        int w, h;
    } cases[] = {
        {"no width", 0, 720}, {"negative height", 1280, -1}, {"W x 4 x H overflows", 40000, 40000}};
    // Sixteen elements suffice because the sizes must be refused before any pixel is read. For
    // 40000 x 40000, the product 40000 x 4 x 40000 is 6,400,000,000, well over the largest 32-bit
    // int, 2,147,483,647.
    std::vector<unsigned char> nv21(16, 0);
    std::vector<int> pixels(16, 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> p = callParams(c.w, c.h, 1280, 720, {0, 0, 100, 100});
        EXPECT_EQ(Ostrel_imgLibJNI_cdYuvImageProcess(nullptr, nv21.data(), p.data(), status_), -1);
        EXPECT_EQ(Ostrel_imgLibJNI_JpgImg32CdImage(nullptr, pixels.data(), 0, p.data()), -1);
        EXPECT_EQ(CDdocu.pixels, nullptr);
        EXPECT_EQ(CDi8docu.pixels, nullptr);
    }
}

TEST_F(CallLayer, RefusedHeapBlocksFailTheCall) {
    const std::vector<unsigned char> nv21 = cv::toNv21(frameCard().toColour(32));
    std::vector<int> pixels(640 * 360, 0x00E0E0E0);
    cvp::heapAlloc = tavi::test::faultyMalloc;
    std::vector<int> p;
    // The first function prepares a run, the second makes the call under test and the third checks
    // it, told whether a request was refused. Parameters are made anew for each run, so one failed
    // run cannot colour the next.
    tavi::test::forEachAllocationFailure([&] { p = frameParams(); },
                                         [&] { EXPECT_NE(preview(nv21, p), 1); },
                                         [&](long, bool refused) {
                                             if (refused) {
                                                 EXPECT_EQ(p[20], 0);
                                             }
                                         },
                                         tavi::test::AllocationRuns{});
    tavi::test::forEachAllocationFailure(
        [&] {
            p = callParams(640, 360, 640, 360, {0, 0, 639, 359});
        },
        [&] { Ostrel_imgLibJNI_JpgImg32CdImage(nullptr, pixels.data(), 0, p.data()); },
        [&](long, bool refused) {
            if (refused) {
                EXPECT_EQ(CDi8docu.pixels, nullptr);
                EXPECT_EQ(CDdocu.pixels, nullptr);
            } else {
                // The run with nothing refused must leave a gray page; otherwise the null checks
                // above would also pass for a set-up that never works.
                EXPECT_NE(CDi8docu.pixels, nullptr);
            }
        },
        tavi::test::AllocationRuns{});
}

// Every arena and heap request of a call refused in turn: a preview frame that would capture, the
// still-page set-up and capture, and a document step. Each refused call ends below the capture
// status with no result, or returns its failure value, and ends the arena it opened.
TEST_F(CallLayer, RefusedArenaRequestsFailTheCall) {
    const cv::Picture card = frameCard();
    const std::vector<unsigned char> nv21 = cv::toNv21(card.toColour(32));
    cvp::heapAlloc = tavi::test::faultyMalloc;
    // Routes the arena's requests to the fault injector as well, so that they can be refused like
    // heap blocks.
    cvp::arenaRefuses = [] { return tavi::test::allocFaults().shouldFail(); };
    struct Reset {
        // Clearing the hook in a destructor also covers a failed ASSERT, which returns from the
        // test early and would otherwise leave the hook set for later tests.
        ~Reset() { cvp::arenaRefuses = nullptr; }
    } reset;
    std::vector<int> p;
    const long frameRequests = tavi::test::forEachAllocationFailure(
        [&] {
            // Preparation clears the state kept between frames and then runs the first frame,
            // bringing the status to 2. The call under test is thus the second frame, the one that
            // would capture.
            cvp::resetPreviewState();
            mProcessStatus = m2ProcessStatus = 0;
            p = frameParams();
            p[20] = 1;
            preview(nv21, p);
            ASSERT_EQ(p[20], 2);
            TransLineStr[0] = 0;
        },
        [&] { preview(nv21, p); },
        [&](long, bool refused) {
            EXPECT_EQ(MemMana_Ptr, nullptr) << "the frame ends its arena";
            if (refused) {
                // A refused frame must stay below status 3 and leave no boxes and no captured
                // picture, so that a caller never starts document steps on half a capture.
                EXPECT_LE(p[20], 2);
                EXPECT_EQ(p[30], 0);
                EXPECT_EQ(capDic, nullptr);
                EXPECT_EQ(capCDgs.pixels, nullptr);
            } else {
                EXPECT_EQ(p[20], 3);
                EXPECT_GT(p[30], 0);
            }
        },
        tavi::test::AllocationRuns{});
    EXPECT_GT(frameRequests, 3) << "the frame's arena blocks were asked about";

    const int w = 640, h = 360;
    const cv::Picture page = cv::drawCard(w, h);
    const cv::Image colour = page.toColour(32);
    std::vector<int> pixels(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        std::memcpy(&pixels[static_cast<size_t>(y) * w],
                    &colour.data[static_cast<size_t>(y) * colour.bpl], static_cast<size_t>(w) * 4);
    // Set by the call under test and read by its check, so they live outside both functions.
    int setUp = 0, capture = 0;
    tavi::test::forEachAllocationFailure(
        [&] {
            cvp::resetPreviewState();
            cvp::resetCallLayer();
            mProcessStatus = m2ProcessStatus = 0;
            p = callParams(w, h, w, h, {0, 0, w - 1, h - 1});
        },
        [&] {
            std::vector<int> screen(pixels);
            setUp = Ostrel_imgLibJNI_JpgImg32CdImage(nullptr, screen.data(), 0, p.data());
            // The capture is skipped after a failed set-up, and -1 is recorded so that the check
            // sees one failure value for both cases.
            capture = setUp == 1 ? Ostrel_imgLibJNI_CdImage2DocuArea(p.data()) : -1;
        },
        [&](long, bool refused) {
            EXPECT_EQ(MemMana_Ptr, nullptr) << "the capture ends the set-up's arena";
            if (refused) {
                // A refusal may show in the set-up, in the capture or in a status short of 3; one
                // of these is enough.
                EXPECT_TRUE(setUp == -1 || capture == -1 || p[20] != 3)
                    << setUp << " " << capture << " " << p[20];
            } else {
                EXPECT_EQ(capture, 1);
                EXPECT_EQ(p[20], 3);
            }
        },
        tavi::test::AllocationRuns{});

    int step = 0;
    // Brings the library to a freshly captured page with no line read. It serves both the
    // reference run below and the preparation of each refused run, so all of them start from the
    // same state.
    const auto pageCaptured = [&] {
        cvp::resetPreviewState();
        cvp::resetCallLayer();
        mProcessStatus = m2ProcessStatus = 0;
        DocuLnNum = 0;
        p = callParams(w, h, w, h, {0, 0, w - 1, h - 1});
        std::vector<int> screen(pixels);
        // An ASSERT inside a lambda leaves only the lambda, so a failure here is recorded but the
        // code that called it carries on.
        ASSERT_EQ(Ostrel_imgLibJNI_JpgImg32CdImage(nullptr, screen.data(), 0, p.data()), 1);
        ASSERT_EQ(Ostrel_imgLibJNI_CdImage2DocuArea(p.data()), 1);
    };
    pageCaptured();
    ASSERT_EQ(Ostrel_imgLibJNI_cdDocuRcgnProcess(p.data()), 1);
    ASSERT_EQ(p[32], 1);
    // Copied before the runs begin, because each of them writes its line into the same global
    // slot.
    const std::string firstLine = narrow(DocuLnStr[0]);
    tavi::test::forEachAllocationFailure(
        pageCaptured, [&] { step = Ostrel_imgLibJNI_cdDocuRcgnProcess(p.data()); },
        [&](long, bool refused) {
            EXPECT_EQ(MemMana_Ptr, nullptr) << "the step ends its arena";
            if (refused) {
                // A refused step need not report failure, but it may not end below zero; whether a
                // line came out is judged by the count in element 32.
                EXPECT_GE(step, 0);
                ASSERT_LE(p[32], 1);
                if (p[32] == 0) {
                    // The line the refused step could not read is the next step's line.
                    EXPECT_EQ(Ostrel_imgLibJNI_cdDocuRcgnProcess(p.data()), 1);
                    EXPECT_EQ(MemMana_Ptr, nullptr);
                    ASSERT_EQ(p[32], 1);
                }
                // Whether the refused step still read the line or the repeated step did, the text
                // must equal the reference, so no line is lost or garbled by a refusal.
                EXPECT_EQ(narrow(DocuLnStr[0]), firstLine);
            } else {
                EXPECT_EQ(step, 1);
                EXPECT_EQ(narrow(DocuLnStr[0]), firstLine);
            }
        },
        tavi::test::AllocationRuns{});
}

TEST_F(CallLayer, SessionOpenAndClose) {
    EXPECT_EQ(Ostrel_SetInit(1), 0) << "no font image";
    EXPECT_EQ(KelVAREng_able, 1);
    EXPECT_STREQ(DLLPath, "/sdcard/Orvanta/");
    struct Case {
        // Higher levels release more: 0 keeps the capture and the engine, 5 drops the capture, 10
        // also stops the engine. The level that stops the engine must come last, since nothing in
        // the loop starts it again.
        int level;
        bool captureKept, engineRuns;
    } cases[] = {{0, true, true}, {5, false, true}, {10, false, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.level);
        KelVAREng_able = 1;
        // Stands in for a captured picture, so that the check can tell whether closing let it go.
        // At level 0 it survives and is released at the end of the round.
        capCDgs.pixels = static_cast<unsigned char *>(std::malloc(16));
        EXPECT_EQ(Ostrel_SetClose(c.level), 1);
        EXPECT_EQ(KelVAREng_able, 0);
        EXPECT_EQ(capCDgs.pixels != nullptr, c.captureKept);
        EXPECT_EQ(ocrEngineRunning(), c.engineRuns);
        Free_CapData();
    }
}

// A separator is added when the path lacks one; a trailing slash or backslash is kept as it is,
// and an empty path stays empty.
TEST(CallLayerPaths, WorkDirectory) {
    struct Case {
        const char *dir, *want;
    } cases[] = {
        {"", ""}, {"/data/x", "/data/x/"}, {"/data/x/", "/data/x/"}, {"c:\\w\\", "c:\\w\\"}};
    for (const Case &c : cases) {
        EXPECT_EQ(CD_OpenCard(c.dir, 0), 1);
        EXPECT_STREQ(DLLPath, c.want);
    }
    const std::string longDir(3000, 'a');
    CD_OpenCard(longDir.c_str(), 0);
    // A path longer than the buffer is cut to fill it, with the last byte kept for the terminating
    // zero.
    EXPECT_EQ(std::string(DLLPath).size(), sizeof DLLPath - 1);
    // DLLPath is a global, so the directory that the session test expects is put back.
    CD_OpenCard("/sdcard/Orvanta/", 0);
}

}  // namespace
