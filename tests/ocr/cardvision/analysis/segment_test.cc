// Text-line segmentation: the flow driven as the preview pipeline drives it over drawn cards and
// pages (line boxes, records, profiles, reading order, reverse video, column separators, areas),
// the merge and drop rules on small hand-made buffers, the sorts, the reductions on exact-size
// sources, and the flow in arenas too small for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ocr/cardvision/analysis/local_thr.h"
#include "ocr/cardvision/analysis/pipeline_hooks.h"
#include "ocr/cardvision/analysis/segment.h"
#include "tests/ocr/cardvision/support/cv_pictures.h"

namespace {

using tavi::test::cv::Box;
using tavi::test::cv::drawText;
using tavi::test::cv::Image;
using tavi::test::cv::Picture;
using tavi::test::cv::ScopedArena;

// Light and dark grey levels. Normal text is dark on kPaper. The reverse-video tests swap the
// roles by filling a bar or the whole card with kInk.
constexpr int kPaper = 236;
constexpr int kInk = 28;

// The mask starts at all zeros and no line boxes are added, so only what is drawn later counts as
// expected text. The level is cut to one byte.
Picture paper(int w, int h, int level = kPaper) {
    Picture p;
    p.width = w;
    p.height = h;
    p.gray.assign(static_cast<size_t>(w) * h, static_cast<unsigned char>(level));
    p.mask.assign(static_cast<size_t>(w) * h, 0);
    return p;
}

// Both ends are inclusive and nothing is clipped, so the caller must keep the rectangle inside the
// picture: 160..760 by 270..370 paints 601 x 101 pixels. Only the grey plane changes, not the
// mask.
void fill(Picture &p, int l, int t, int r, int b, int v) {
    for (int y = t; y <= b; ++y)
        for (int x = l; x <= r; ++x)
            p.gray[static_cast<size_t>(y) * p.width + x] = static_cast<unsigned char>(v);
}

// The segmentation as the preview pipeline runs it: reduce by 4 x 3, binarise the reduction with
// the two local thresholds combined, segment. Everything lives in the running arena.
struct Segmented {
    // Both headers point at pixels in the arena, so the ScopedArena of a test must be created
    // before this struct is filled and must outlive it.
    CdImage reduced{};
    CdImage binary{};
    DicSeg *lines = nullptr;
    int n = 0;
    int xs = 4, ys = 3;
    // Copies the records, but the profile pointers in the copies still lead into the arena. With
    // no lines this is a null pointer and a count of 0, which gives an empty vector.
    std::vector<DicSeg> list() const { return {lines, lines + n}; }
};

Segmented segment(const Picture &pic, int xs = 4, int ys = 3) {
    Segmented r;
    r.xs = xs;
    r.ys = ys;
    Image work = pic.toImage();
    CdImage w = work.view();
    // When the reduction refuses the picture, the result keeps n = 0 and a null line list, so
    // callers that loop over n simply do nothing.
    if (!make_segResizeImage(&w, nullptr, &r.reduced, xs, ys)) return r;
    // Counts whole rows including their padding, so the combining loop below can run over the
    // buffer without regard to the width.
    const int bytes = r.reduced.bytesPerLine * r.reduced.height;
    // Copying the header gives the binary image the same size and stride. It then needs pixels of
    // its own, because the segmentation reads the grey reduction and the binary image side by
    // side.
    r.binary = r.reduced;
    r.binary.pixels = static_cast<unsigned char *>(Mallok(bytes));
    CdImage second = r.reduced;
    second.pixels = static_cast<unsigned char *>(Mallok(bytes));
    BinarizeNiblack(0, &r.reduced, &r.binary, 200, 8);
    BinarizeNiblack(0, &r.reduced, &second, 25, 35);
    // Ink is 0, so the combination is a union: a pixel is black when either threshold made it
    // black, and keeps the first result otherwise.
    for (int i = 0; i < bytes; ++i)
        if (second.pixels[i] == 0) r.binary.pixels[i] = 0;
    // The second binary image is finished with here, and its room goes back to the arena before
    // the segmentation makes its own requests.
    Mpree(second.pixels);
    // The steps must be the ones the reduction used, because line boxes come back in the pixels of
    // the unreduced picture, where the tests compare them with the drawn boxes.
    r.n = dicCam_SegmentLine(xs, ys, &r.reduced, &r.binary, &r.lines, 10);
    return r;
}

// Last shared row minus first shared row, so it is one less than the number of shared rows. Rows
// 10..20 against 20..30 give 0, although row 20 is common, and a negative result means that no row
// is shared.
int vOver(const CdRect &a, const Box &b) {
    return std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
}
int hOver(const CdRect &a, const Box &b) {
    return std::min(a.right, b.right) - std::max(a.left, b.left);
}

// The box covers the drawn line and reaches beyond the widening by at most one reduced pixel.
void expectCovers(const DicSeg &d, const Box &b, int xs, int ys) {
    // The widening is uneven: 2 columns to the left, 3 to the right, 1 row above and below. With
    // steps 4 and 3, a drawn left edge at 100 accepts 94..104, a right edge at 200 accepts
    // 196..207, and a top at 50 accepts 46..53.
    EXPECT_LE(d.box.left, b.left + xs);
    EXPECT_GE(d.box.left, b.left - 2 - xs);
    EXPECT_GE(d.box.right, b.right - xs);
    EXPECT_LE(d.box.right, b.right + 3 + xs);
    EXPECT_LE(d.box.top, b.top + ys);
    EXPECT_GE(d.box.top, b.top - 1 - ys);
    EXPECT_GE(d.box.bottom, b.bottom - ys);
    EXPECT_LE(d.box.bottom, b.bottom + 1 + ys);
}

// The drawn line whose box the record overlaps most.
int matchLine(const Picture &pic, const DicSeg &d) {
    // Stays -1 when the record touches no drawn line, which can't equal a line index and so fails
    // the caller's comparison.
    int best = -1;
    long long bestArea = 0;
    for (size_t i = 0; i < pic.lines.size(); ++i) {
        const Box &b = pic.lines[i];
        // Adding 1 turns the differences into pixel counts. Each factor is cut at 0 on its own,
        // since two negative gaps would otherwise multiply into a positive area for a line that
        // lies diagonally away.
        long long a = static_cast<long long>(std::max(0, hOver(d.box, b) + 1)) *
                      std::max(0, vOver(d.box, b) + 1);
        // The strict comparison lets the earlier line win a tie.
        if (a > bestArea) {
            bestArea = a;
            best = static_cast<int>(i);
        }
    }
    return best;
}

void expectSaneProfiles(const DicSeg &d) {
    // A fatal assertion in a helper ends only the helper, not the test that called it. It is
    // needed here because the loop below reads through the pointer.
    ASSERT_NE(d.upper, nullptr);
    // Both profiles live in one block, each with width + 2 entries. Freeing upper therefore frees
    // lower as well, and lower must not be freed by itself.
    EXPECT_EQ(d.lower, d.upper + d.width + 2);
    // Profile values are row offsets from the top of the box, not picture rows, so the largest
    // allowed value is bottom - top.
    const int h = d.box.bottom - d.box.top;
    for (int c = 0; c < d.width; ++c) {
        EXPECT_GE(d.upper[c], 0);
        EXPECT_LE(d.upper[c], d.lower[c]);
        EXPECT_LE(d.lower[c], h);
    }
}

TEST(SegmentFlow, PlainCardGivesItsLinesInReadingOrder) {
    ScopedArena arena(64 << 20);
    // This global outlives a test, so each flow test sets the value it needs instead of relying on
    // what an earlier one left.
    mProcessStatus = 0;
    const Picture pic = tavi::test::cv::drawCard(1280, 720);
    Segmented r = segment(pic);
    // Fatal, because the loop uses the same index for the found records and for the drawn boxes.
    ASSERT_EQ(r.n, static_cast<int>(pic.lines.size()));
    for (int i = 0; i < r.n; ++i) {
        SCOPED_TRACE(i);
        const DicSeg &d = r.lines[i];
        EXPECT_EQ(matchLine(pic, d), i) << "reading order";
        expectCovers(d, pic.lines[i], r.xs, r.ys);
        for (size_t k = 0; k < pic.lines.size(); ++k)
            if (static_cast<int>(k) != i) {
                // A neighbouring line may be grazed by less than one reduced row. More would mean
                // that two printed lines had run into one box.
                EXPECT_LT(vOver(d.box, pic.lines[k]), r.ys) << "covers line " << k;
            }
        EXPECT_EQ(d.state, 1);
        EXPECT_EQ(d.pass, 0);
        // Side 1 is what lines carry when no column separator was found. Side 0 appears in the
        // two-column test, for the left column.
        EXPECT_EQ(d.side, 1);
        EXPECT_EQ(d.areaCount, 1);
        EXPECT_EQ(d.width, d.box.right - d.box.left + 1);
        expectSaneProfiles(d);
        // Every inked column of the line lies within the profile, give or take a reduced pixel.
        const Box &b = pic.lines[i];
        int inked = 0, covered = 0;
        // Limited to columns that both boxes contain, which keeps the profile index c within
        // 0..width - 1.
        for (int x = std::max(b.left, d.box.left); x <= std::min(b.right, d.box.right); ++x) {
            int top = -1, bottom = -1;
            for (int y = b.top; y <= b.bottom; ++y) {
                if (pic.maskAt(x, y) != 1) continue;
                if (top < 0) top = y;
                bottom = y;
            }
            if (top < 0) continue;
            ++inked;
            const int c = x - d.box.left;
            // An empty column holds 0 and 0, so lower > 0 is asked first. The column then counts
            // when the profile encloses its ink, with ys + 1 = 4 rows of tolerance at either end.
            covered += d.lower[c] > 0 && d.box.top + d.upper[c] <= top + r.ys + 1 &&
                       d.box.top + d.lower[c] >= bottom - r.ys - 1;
        }
        // Without this, a line in which no inked column was found would pass the next check as 0
        // == 0.
        EXPECT_GT(inked, 0);
        EXPECT_EQ(covered, inked);
    }
}

TEST(SegmentFlow, BlankAndHostilePicturesGiveSaneResults) {
    ScopedArena arena(64 << 20);
    mProcessStatus = 0;
    {
        // An even sheet has nothing to trace: no lines, and the list pointer stays null instead of
        // pointing at an empty array.
        Segmented r = segment(paper(640, 480));
        EXPECT_EQ(r.n, 0);
        EXPECT_EQ(r.lines, nullptr);
    }
    struct Case {
        const char *name;
        int w, h, level;
    };
    for (const Case &c : {Case{"all black", 200, 150, 0}, Case{"all white", 200, 150, 255},
                          Case{"tiny", 3, 2, 0}, Case{"odd", 37, 23, 90}}) {
        SCOPED_TRACE(c.name);
        Picture p = paper(c.w, c.h, c.level);
        // Scatters inverted dots on every second row and every third column, with the start
        // alternating between x = 0 and x = 1. The 3 x 2 picture gets exactly one dot, at its top
        // left corner.
        for (int y = 0; y < c.h; y += 2)
            for (int x = (y / 2) % 2; x < c.w; x += 3)
                p.gray[static_cast<size_t>(y) * c.w + x] = 255 - c.level;
        // How many lines such noise yields is left open. The test only requires that boxes stay
        // inside the picture despite the widening, that profiles are well formed, and that the
        // list is null exactly when the count is 0.
        Segmented r = segment(p);
        for (int i = 0; i < r.n; ++i) {
            EXPECT_GE(r.lines[i].box.left, 0);
            EXPECT_GE(r.lines[i].box.top, 0);
            EXPECT_LT(r.lines[i].box.right, c.w);
            EXPECT_LT(r.lines[i].box.bottom, c.h);
            expectSaneProfiles(r.lines[i]);
        }
        EXPECT_EQ(r.n == 0, r.lines == nullptr);
    }
}

TEST(SegmentFlow, LinesSideBySideComeLeftOneFirst) {
    ScopedArena arena(64 << 20);
    mProcessStatus = 0;
    Picture p = paper(1280, 720);
    drawText(p, "Invoice number", 100, 300, 30);
    // Drawn 4 rows higher than the left text, so ordering by the top edge alone would put it
    // first. Lines at nearly the same height have to be ordered from left to right.
    drawText(p, "Delivery date", 820, 296, 30);
    Segmented r = segment(p);
    ASSERT_EQ(r.n, 2);
    EXPECT_LT(r.lines[0].box.right, r.lines[1].box.left);
    EXPECT_GT(r.lines[0].box.top, r.lines[1].box.top) << "the right line starts higher";
}

TEST(SegmentFlow, ReverseVideoLines) {
    ScopedArena arena(64 << 20);
    mProcessStatus = 0;
    {
        SCOPED_TRACE("white text on a dark bar");
        Picture p = paper(1280, 720);
        drawText(p, "Dark Bar", 200, 120, 30);
        // The bar has to be painted before its text, as fill overwrites whatever grey is there.
        fill(p, 160, 270, 760, 370, kInk);
        Box bar = drawText(p, "OPENING HOURS", 200, 300, 36, true, true);
        Segmented r = segment(p);
        int reverse = 0;
        for (const DicSeg &d : r.list()) {
            // Pass 10 marks lines found in the reverse-video pass. The plain line above the bar is
            // skipped here, and exactly one reverse record must remain.
            if (d.pass != 10) continue;
            ++reverse;
            EXPECT_GT(d.state, 3);
            // The record must span more than 80 % of the drawn text's width, so a fragment of the
            // words isn't enough.
            EXPECT_GT(hOver(d.box, bar), (bar.right - bar.left) * 8 / 10);
            EXPECT_GT(vOver(d.box, bar), 0);
        }
        EXPECT_EQ(reverse, 1);
    }
    {
        SCOPED_TRACE("dark text in a white bar on a dark card");
        Picture p = paper(1280, 720, kInk);
        fill(p, 120, 220, 1160, 420, kPaper);
        Box a = drawText(p, "Harbour Lane Office", 180, 250, 34);
        Box b = drawText(p, "Open every weekday", 180, 330, 34);
        Segmented r = segment(p);
        int normal = 0;
        for (const DicSeg &d : r.list()) {
            if (d.pass == 10) {
                // The larger of the two overlaps is negative only when the record shares no column
                // with either text. Rows aren't looked at, so a reverse line above or below the
                // text fails too.
                EXPECT_LT(std::max(hOver(d.box, a), hOver(d.box, b)), 0)
                    << "a reverse line over the text: " << d.box.left << " " << d.box.top;
            } else {
                ++normal;
            }
        }
        // A lower bound only: both texts must be found in the normal pass, and further normal
        // lines are tolerated.
        EXPECT_GE(normal, 2);
    }
}

// A line record with its own profile block.
DicSeg line(int pass, int state, CdRect box, int charNum = 4) {
    DicSeg d{};
    d.state = state;
    d.pass = pass;
    d.side = 1;
    d.charNum = charNum;
    d.box = d.areaBox = box;
    d.width = box.right - box.left + 1;
    d.height = box.bottom - box.top + 1;
    // Two int16_t arrays of width + 2 entries, hence 4 bytes per entry pair. A box from 100 to 120
    // has width 21, so the block is 92 bytes and lower begins 23 entries after upper.
    d.upper = static_cast<int16_t *>(Zmallok((d.width + 2) * 4));
    d.lower = d.upper + d.width + 2;
    return d;
}

TEST(SegmentReverse, NarrowReverseLineIsDropped) {
    ScopedArena arena;
    Image gray(400, 200, 200);
    CdImage g = gray.view();
    // The full segmentation writes this global. Tests that call a single rule directly have to set
    // it themselves.
    SegLineInfo.charHeight = 20;
    // Boxes are left, top, right, bottom. Measured as right - left and bottom - top, the first is
    // 20 by 29 and the second 21 by 31, so they sit on either side of the limit.
    std::vector<DicSeg> rev = {line(10, 4, {100, 100, 120, 129}),
                               line(10, 4, {200, 100, 221, 131})};
    DicSeg *nor = nullptr;
    // The return value is the number of reverse lines still alive, here 1 of 2. The normal list is
    // empty, so nothing but their own size can decide.
    const int left = Chk_ValidRvsDic(&g, 1, 1, nor, 0, rev.data(), 2);
    EXPECT_EQ(rev[0].state, 0);
    EXPECT_EQ(rev[0].upper, nullptr) << "the dropped line's profiles are freed";
    EXPECT_EQ(rev[1].state, 4) << "21 wide or 31 high is not narrow";
    EXPECT_EQ(left, 1);
    // Only the surviving record still owns a block. The dropped one was freed inside the call and
    // its pointer cleared.
    Mpree(rev[1].upper);
}

// Two columns of text lines with a gutter between them.
Picture twoColumns(int columns, int lineCount, int leftMargin, int colWidth, int gutter) {
    Picture p = paper(1280, 720);
    static const char *kWords[] = {"Harbour works", "Quay survey",  "Stone piles",
                                   "Tidal season",  "Spring plans", "Level held"};
    // Column c begins at leftMargin + c * (colWidth + gutter), so 80, 380 and 220 put the second
    // one at 680. The width only sets the pitch and clips no text. Adding c to the word index
    // gives neighbours in a row different words.
    for (int c = 0; c < columns; ++c)
        for (int k = 0; k < lineCount; ++k)
            drawText(p, kWords[(k + c) % 6], leftMargin + c * (colWidth + gutter), 80 + k * 48, 24);
    return p;
}

TEST(SegmentFlow, SeparatorStripsKeepColumnsApart) {
    ScopedArena arena(64 << 20);
    mProcessStatus = 0;
    const Picture p = twoColumns(2, 6, 80, 380, 220);
    Segmented r = segment(p);
    ASSERT_EQ(r.n, 12);
    // The segmentation writes into the caller's binary image: separator strips appear there with
    // the value 64, distinct from the ink value 0.
    int strip = 0;
    for (int y = 0; y < r.binary.height; ++y)
        for (int x = 0; x < r.binary.width; ++x)
            strip += r.binary.pixels[y * r.binary.bytesPerLine + x] == 64;
    EXPECT_GT(strip, 0) << "strips drawn into the binary image";
    const int gutterLeft = 80 + 380, gutterRight = 80 + 380 + 220;
    // The gutter ends at 680, and 3 columns of slack allow for the widening to the left. This
    // catches a line that bridges both columns, while the loop below holds the left lines to the
    // left of 460.
    for (const DicSeg &d : r.list())
        EXPECT_TRUE(d.box.right < gutterRight || d.box.left >= gutterRight - 3);
    // Reading order: the left column's lines, top to bottom, with side 0, then the right column's.
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_LT(r.lines[i].box.right, gutterLeft);
        EXPECT_EQ(r.lines[i].side, 0);
        // With six lines per column, record i + 6 is the right-hand partner of record i.
        EXPECT_GE(r.lines[i + 6].box.left, gutterRight - 3);
        EXPECT_EQ(r.lines[i + 6].side, 1);
        if (i > 0) {
            EXPECT_GT(r.lines[i].box.top, r.lines[i - 1].box.top);
            EXPECT_GT(r.lines[i + 6].box.top, r.lines[i + 5].box.top);
        }
    }
}

TEST(SegmentFlow, OneColumnNearTheEdgeGivesNoStrip) {
    ScopedArena arena(64 << 20);
    mProcessStatus = 0;
    const Picture p = twoColumns(1, 6, 6, 380, 0);
    Segmented r = segment(p);
    ASSERT_EQ(r.n, 6);
    // The strip count is a global that can be read after the call. With a single column it has to
    // be 0, although the text starts only 6 pixels from the edge.
    EXPECT_EQ(prohibitNum, 0);
    for (int i = 0; i < r.n; ++i) {
        EXPECT_EQ(r.lines[i].side, 1);
        if (i > 0) {
            EXPECT_GT(r.lines[i].box.top, r.lines[i - 1].box.top);
        }
    }
}

TEST(SegmentFlow, ManyNarrowColumnsStayWithinTheStripLists) {
    ScopedArena arena(64 << 20);
    mProcessStatus = 3;
    Picture p = paper(1280, 720);
    // Fourteen columns at a pitch of 90 with twelve short words each make 168 small texts and 13
    // gutters, which puts pressure on the strip lists.
    for (int c = 0; c < 14; ++c)
        for (int k = 0; k < 12; ++k) drawText(p, k % 2 ? "ab" : "cd", 10 + c * 90, 20 + k * 56, 22);
    Segmented r = segment(p);
    mProcessStatus = 0;
    EXPECT_GT(r.n, 0);
    // The count keeps its value after the call while the list itself is released, so it must not
    // be used to index prohibitRect afterwards.
    EXPECT_LE(prohibitNum, 32);
    EXPECT_EQ(prohibitRect, nullptr) << "the list is gone after the call";
    EXPECT_TRUE(cdArenaConsistent());
}

TEST(SegmentFlow, AreasGroupParagraphs) {
    ScopedArena arena(64 << 20);
    mProcessStatus = 3;
    Picture p = paper(1280, 720);
    static const char *kText[] = {"The survey of the eastern quay", "found settling of a few",
                                  "centimetres along the older", "stone sections of the pier"};
    for (int k = 0; k < 4; ++k) drawText(p, kText[k], 100, 100 + k * 40, 24);
    // Far from the paragraph in both directions, so it has to form an area of its own.
    drawText(p, "Page 7", 1000, 620, 24);
    Segmented r = segment(p);
    // Reset before the first fatal assertion. A failure there leaves the test at once, and the
    // value 3 would carry over into the next one.
    mProcessStatus = 0;
    ASSERT_EQ(r.n, 5);
    const int id = r.lines[0].areaId;
    int leaders = 0, chains = 0;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(r.lines[i].areaId, id);
        // One record in an area holds the number of its lines and the others hold 0. The test
        // accepts any of the four as that record, but only one.
        if (r.lines[i].areaCount > 0) {
            ++leaders;
            chains = r.lines[i].areaCount;
        }
    }
    EXPECT_EQ(leaders, 1);
    EXPECT_EQ(chains, 4);
    EXPECT_NE(r.lines[4].areaId, id);
    EXPECT_EQ(r.lines[4].areaCount, 1);
}

TEST(SegmentFlow, CharHeightDoublesOnlyAtYScaleTwo) {
    ScopedArena arena(64 << 20);
    mProcessStatus = 0;
    Picture p = paper(640, 480);
    drawText(p, "Harbour", 60, 100, 40);
    drawText(p, "Survey", 60, 200, 40);
    Image work = p.toImage();
    CdImage w = work.view();
    CdImage red{};
    // One reduction serves both runs, so the ys argument passed to the segmentation is the only
    // thing that differs between them.
    ASSERT_NE(make_segResizeImage(&w, nullptr, &red, 2, 2), nullptr);
    CdImage bin = red;
    bin.pixels = static_cast<unsigned char *>(Mallok(red.bytesPerLine * red.height));
    const std::vector<unsigned char> before(red.pixels, red.pixels + red.bytesPerLine * red.height);
    int heights[2] = {};
    for (int k = 0; k < 2; ++k) {
        // Binarised afresh in each round, because the segmentation may have drawn strips into the
        // previous image.
        BinarizeNiblack(0, &red, &bin, 200, 8);
        DicSeg *lines = nullptr;
        dicCam_SegmentLine(2, k == 0 ? 2 : 3, &red, &bin, &lines, 10);
        heights[k] = SegLineInfo.charHeight;
    }
    EXPECT_EQ(heights[0], 2 * heights[1]);
}

// Hand-made chain heads for the rule tests: box, own box and end boxes alike.
SegBlock head(int l, int t, int r, int b, int charNum = 1) {
    SegBlock s{};
    s.box = s.ownBox = s.frontBox = s.rearBox = s.areaBox = {l, t, r, b};
    s.width = r - l + 1;
    s.height = b - t + 1;
    s.charNum = charNum;
    s.mergeNum = 1;
    s.state = 0;
    return s;
}

std::vector<SegBlock> buffer(std::initializer_list<SegBlock> heads) {
    std::vector<SegBlock> v(heads);
    // Reserving may move the blocks, so it has to come before the loop that stores their own
    // addresses in last. Returning the vector hands over the same storage, which keeps those
    // addresses valid.
    v.reserve(2000);
    for (SegBlock &s : v) s.last = &s;
    return v;
}

TEST(SegmentRules, MergesAndDrops) {
    ScopedArena arena;
    Image white(400, 200);
    CdImage im = white.view();
    SegLineInfo.charHeight = 20;
    {
        SCOPED_TRACE("an underline is dropped by mode 0");
        // The first block is 200 wide and only 3 high, the second 41 by 20, so the rule has to
        // tell a rule line from a word by shape.
        auto v = buffer({head(20, 100, 219, 102), head(20, 60, 60, 79)});
        dic_UnvalidSegBlock(0, &im, v.data(), 2);
        EXPECT_EQ(v[0].state, 1);
        EXPECT_EQ(v[1].state, 0);
    }
    {
        SCOPED_TRACE("a frame around six text lines is dropped");
        std::vector<SegBlock> v = buffer({head(10, 10, 300, 180, 1)});
        for (int k = 0; k < 6; ++k) v.push_back(head(30, 20 + k * 25, 200, 39 + k * 25, 6));
        // The pushed heads still have a null last pointer. They fit into the reserved room, so the
        // addresses stored here remain valid.
        for (SegBlock &s : v) s.last = &s;
        ChkOverlap_SegBlock(0, v.data(), static_cast<int>(v.size()));
        EXPECT_EQ(v[0].state, 1);
        for (size_t k = 1; k < v.size(); ++k) EXPECT_EQ(v[k].state, 0);
    }
    {
        SCOPED_TRACE("an accent joins its letter");
        auto v = buffer({head(12, 14, 17, 18), head(10, 20, 19, 39)});
        dicFirst_SegyMerge(0, &im, v.data(), 2);
        // Either block may end up as the head, so the live one is looked up before its box is
        // checked. The joined box runs from the accent's top at 14 to the letter's bottom at 39.
        const SegBlock &h = v[0].state == 0 ? v[0] : v[1];
        EXPECT_EQ((v[0].state == 0) + (v[1].state == 0), 1) << "one chain left";
        EXPECT_EQ(h.box.top, 14);
        EXPECT_EQ(h.box.bottom, 39);
    }
    {
        SCOPED_TRACE("kind 1 takes the accent pre-filter from its second round on");
        for (int kind : {0, 1}) {
            auto v = buffer({head(12, 14, 17, 18), head(10, 20, 39, 39)});
            dic_SegxMerge(3, &im, v.data(), 2, 0, kind);
            // Adds up the live heads: 1 means that the accent was joined, 2 that both blocks
            // stayed separate.
            EXPECT_EQ((v[0].state == 0) + (v[1].state == 0), kind == 1 ? 1 : 2) << kind;
        }
    }
    {
        SCOPED_TRACE("two letters 2 px apart join");
        auto v = buffer({head(10, 10, 19, 29), head(21, 10, 30, 29)});
        dicFirst_SegxMerge(0, &im, v.data(), 2);
        EXPECT_EQ(v[0].state, 0);
        EXPECT_EQ(v[1].state, 1);
        EXPECT_EQ(v[0].charNum, 2);
        EXPECT_EQ(v[0].box.right, 30);
        // The joined block stays in its place in the buffer and is only linked in. The head's next
        // and last both lead to it, and its character is added to the head's count.
        EXPECT_EQ(v[0].next, &v[1]);
        EXPECT_EQ(v[0].last, &v[1]);
    }
    {
        SCOPED_TRACE("a separator strip between two letters keeps them apart");
        Image strip(400, 200);
        strip.rect(40, 0, 42, 199, 64);
        CdImage sv = strip.view();
        auto v = buffer({head(10, 10, 29, 29), head(49, 10, 68, 29)});
        dicFirst_SegxMerge(1, &sv, v.data(), 2);
        EXPECT_EQ(v[1].state, 0);
        // The counterpart on a plain image: the same two heads at the same distance do join, so it
        // is the strip at columns 40..42 that kept them apart above.
        auto w = buffer({head(10, 10, 29, 29), head(49, 10, 68, 29)});
        dicFirst_SegxMerge(1, &im, w.data(), 2);
        EXPECT_EQ(w[1].state, 1) << "joined without the strip";
    }
    struct Drop {
        const char *name;
        SegBlock b;
        int afterMode;
        int dropped;
    };
    // Height 2 is dropped in both modes. A single character of normal height is dropped only in
    // mode 1, the reverse pass. The eight-character block beside each candidate gives the rule an
    // ordinary line to work with.
    for (const Drop &d : {Drop{"height 2", head(10, 10, 60, 11, 5), 0, 1},
                          Drop{"height 2, reverse pass", head(10, 10, 60, 11, 5), 1, 1},
                          Drop{"one character, normal pass", head(10, 10, 29, 33, 1), 0, 0},
                          Drop{"one character, reverse pass", head(10, 10, 29, 33, 1), 1, 1}}) {
        SCOPED_TRACE(d.name);
        auto v = buffer({d.b, head(40, 10, 200, 33, 8)});
        dicAfter_UnvalidSegBlock(d.afterMode, &im, v.data(), 2);
        EXPECT_EQ(v[0].state, d.dropped);
    }
}

// A chain of hand-made pieces: the head's own box is the first piece; box spans boxRight.
std::vector<SegBlock> chains(std::initializer_list<std::vector<CdRect>> pieces,
                             std::initializer_list<int> boxRights) {
    std::vector<SegBlock> v;
    v.reserve(2000);
    auto right = boxRights.begin();
    for (const std::vector<CdRect> &c : pieces) {
        const size_t first = v.size();
        for (const CdRect &r : c) {
            SegBlock s = head(r.left, r.top, r.right, r.bottom, static_cast<int>(c.size()));
            s.state = v.size() == first ? 0 : 1;
            v.push_back(s);
        }
        SegBlock &h = v[first];
        // The right edge is given, not computed, so a chain can claim columns beyond its last
        // piece. Top and bottom are still taken as the union of the pieces.
        h.box = {c.front().left, c.front().top, *right++, c.front().bottom};
        for (const CdRect &r : c) {
            h.box.top = std::min(h.box.top, r.top);
            h.box.bottom = std::max(h.box.bottom, r.bottom);
        }
        h.width = h.box.right - h.box.left + 1;
        h.height = h.box.bottom - h.box.top + 1;
    }
    // Links are set only after all blocks are stored. Pieces of a chain are adjacent, so a block
    // with state 1 always belongs to the one before it. The first block is a head, so i - 1 can't
    // fall below 0.
    for (size_t i = 0; i < v.size(); ++i) {
        v[i].last = &v[i];
        if (v[i].state == 1) {
            v[i].prev = &v[i - 1];
            v[i - 1].next = &v[i];
        }
    }
    // Walks each head to its tail, which supplies last and the rear box. The front box is already
    // the head's own. Testing before decrementing lets the unsigned index stop at 0.
    for (size_t i = v.size(); i-- > 0;)
        if (v[i].state == 0) {
            SegBlock *last = &v[i];
            while (last->next) last = last->next;
            v[i].last = last;
            v[i].rearBox = last->ownBox;
        }
    return v;
}

TEST(SegmentFlow, ProfilesFollowThePiecesAndBridgeGaps) {
    ScopedArena arena;
    mProcessStatus = 0;
    Image white(200, 200);
    CdImage im = white.view();
    auto v = chains({{{10, 10, 20, 16}, {30, 10, 40, 16}},
                     {{10, 70, 40, 76}},
                     {{10, 130, 20, 133}, {30, 134, 40, 137}}},
                    {46, 41, 40});
    DicSeg *lines = nullptr;
    // Steps of 1 across and 3 down. The first chain, columns 10..46 and rows 10..16, becomes 8..49
    // and 29..49: columns widened by 2 and 3, rows multiplied by 3 and widened by 1.
    ASSERT_EQ(Get_DicSegLine(0, &lines, &im, v.data(), static_cast<int>(v.size()), 1, 3, 0), 3);
    {
        SCOPED_TRACE("a gap between pieces and two or more empty last columns are bridged");
        const DicSeg &d = lines[0];
        ASSERT_EQ(d.box.left, 8);
        ASSERT_EQ(d.box.right, 49);
        ASSERT_EQ(d.box.top, 29);
        // The widened pieces cover columns 8..23 and 28..43. Columns 24..27 lie between them and
        // 44..49 after them, yet all have to carry the full height of 0 to 20.
        for (int c = 0; c < d.width; ++c) {
            EXPECT_EQ(d.upper[c], 0) << c;
            EXPECT_EQ(d.lower[c], 49 - 29) << c;
        }
    }
    {
        SCOPED_TRACE("a single empty last column holds 0 and 0");
        const DicSeg &d = lines[1];
        ASSERT_EQ(d.width, 44 - 8 + 1);
        // The piece ends at column 43 after widening and the box at 44, so exactly one column is
        // empty. The column before it still has the real bottom, 229 - 209 = 20.
        EXPECT_EQ(d.lower[d.width - 2], 3 * 76 + 1 - d.box.top);
        EXPECT_EQ(d.upper[d.width - 1], 0);
        EXPECT_EQ(d.lower[d.width - 1], 0);
    }
    {
        SCOPED_TRACE("neighbours that share no row: the gap takes the right one's rows");
        const DicSeg &d = lines[2];
        const int gap = 25 - d.box.left;  // between the pieces' widened columns 23 and 28
        // The rows are 389..400 on the left and 401..412 on the right, so the gap must hold 12 and
        // 23. Taking only the rows common to both would give upper 12 and lower 11, a crossed
        // profile, which the last loop rules out.
        EXPECT_EQ(d.upper[gap], 3 * 134 - 1 - d.box.top);
        EXPECT_EQ(d.lower[gap], 3 * 137 + 1 - d.box.top);
        EXPECT_EQ(d.lower[0], 3 * 133 + 1 - d.box.top);
        for (int c = 0; c < d.width; ++c) EXPECT_LE(d.upper[c], d.lower[c]);
    }
}

TEST(SegmentRules, ChainPrimitives) {
    ScopedArena arena;
    SegLineInfo.charHeight = 20;
    {
        SCOPED_TRACE("equal left: the first argument's chain is the head");
        // Run in both argument orders, because with equal left edges the position in the buffer
        // must not decide which chain becomes the head.
        for (int first : {0, 1}) {
            auto v = buffer({head(10, 10, 20, 30), head(10, 40, 25, 60)});
            EXPECT_EQ(Merge_VerticalSegBlock(v.data(), first, 1 - first), 1);
            EXPECT_EQ(v[first].state, 0);
            EXPECT_EQ(v[first].box.top, 10);
            EXPECT_EQ(v[first].box.bottom, 60);
        }
    }
    {
        SCOPED_TRACE("a tall end box stays as it is");
        auto v = buffer({head(10, 10, 29, 29), head(35, 11, 80, 29)});
        ASSERT_EQ(Merge_SegBlock(v.data(), 0, 1), 1);
        // The rear box covers 19 rows of a chain 20 rows high, above the 90 % mark of 18, so it
        // isn't stretched to the chain's top at 10.
        EXPECT_EQ(v[0].rearBox.top, 11);
        EXPECT_EQ(v[0].rearBox.bottom, 29);
        EXPECT_EQ(v[0].frontBox.top, 10);
        EXPECT_EQ(v[0].frontBox.bottom, 29);
        SCOPED_TRACE("a low end box grows towards the chain box");
        auto w = buffer({head(10, 10, 29, 39), head(35, 30, 90, 39)});
        w[1].height = 8;
        ASSERT_EQ(Merge_SegBlock(w.data(), 0, 1), 1);
        // Short by 18 rows of 90 % of 30, with all the room above: the top moves up by 18.
        EXPECT_EQ(w[0].rearBox.top, 12);
        EXPECT_EQ(w[0].rearBox.bottom, 39);
    }
    {
        SCOPED_TRACE("no qualifying heads: height 250");
        auto v = buffer({head(10, 10, 20, 30)});
        v[0].state = 1;
        // Tried once with a single record that is no longer a live head and once with a count of
        // 0. Both give the same fallback height.
        EXPECT_EQ(GetHT_SegBlock(0, 80, v.data(), 1), 250);
        EXPECT_EQ(GetHT_SegBlock(1, 75, v.data(), 0), 250);
    }
    {
        SCOPED_TRACE("no shared column: stacked chains touch");
        auto v = buffer({head(10, 10, 20, 30), head(100, 40, 120, 60)});
        EXPECT_EQ(vMrgChk_Frontier(v.data(), 0, 1), 1);
    }
    {
        SCOPED_TRACE("without memory a merge leaves both chains and reports no join");
        auto v = buffer({head(10, 10, 20, 30), head(12, 40, 25, 60)});
        const auto before = v;
        // Take everything the arena has left.
        for (int size = 1 << 24; size >= 4; size /= 2)
            while (Mallok(size)) {
            }
        EXPECT_EQ(Merge_VerticalSegBlock(v.data(), 0, 1), 0);
        // Comparing raw bytes covers the chain pointers and states as well as the boxes, so a
        // half-finished join would show up.
        EXPECT_EQ(std::memcmp(v.data(), before.data(), 2 * sizeof(SegBlock)), 0);
    }
}

TEST(SegmentRules, PassesWithoutHeadsChangeNothing) {
    ScopedArena arena;
    Image white(200, 100);
    CdImage im = white.view();
    SegLineInfo.charHeight = 20;
    auto v = buffer({head(10, 10, 30, 30), head(32, 10, 52, 30), head(10, 40, 30, 60)});
    // The first two blocks are as close as letters that join elsewhere in these tests. With no
    // live head among them, nothing may happen. The passes still return 1, so that value isn't a
    // number of joins.
    for (SegBlock &s : v) s.state = 1;
    const auto before = v;
    const int n = static_cast<int>(v.size());
    EXPECT_EQ(dicFirst_SegxMerge(0, &im, v.data(), n), 1);
    EXPECT_EQ(dicFirst_SegxMerge(2, &im, v.data(), n), 1);
    EXPECT_EQ(dic_SegxMerge(4, &im, v.data(), n, 10, 1), 1);
    EXPECT_EQ(dicAfter_SegxMerge(0, &im, v.data(), n), 1);
    EXPECT_EQ(dicFirst_SegyMerge(1, &im, v.data(), n), 1);
    EXPECT_EQ(dic_SegyMerge(3, &im, v.data(), n), 1);
    EXPECT_EQ(dic_includeMerge(0, &im, v.data(), n, 4), 1);
    EXPECT_EQ(std::memcmp(v.data(), before.data(), v.size() * sizeof(SegBlock)), 0);
}

TEST(SegmentRules, FirstHeadIsNeverTheIncludedOne) {
    ScopedArena arena;
    Image white(200, 100);
    CdImage im = white.view();
    SegLineInfo.charHeight = 20;
    // A small head inside a line: included when it comes second, never when it comes first.
    auto v = buffer({head(20, 12, 26, 20, 1), head(10, 10, 120, 29, 6)});
    dic_includeMerge(1, &im, v.data(), 2, 4);
    EXPECT_EQ(v[0].state, 0);
    EXPECT_EQ(v[1].state, 0);
    auto w = buffer({head(10, 10, 120, 29, 6), head(20, 12, 26, 20, 1)});
    dic_includeMerge(1, &im, w.data(), 2, 4);
    EXPECT_EQ(w[0].state, 0);
    EXPECT_NE(w[1].state, 0);
    EXPECT_EQ(w[0].box.top, 10);
}

TEST(SegmentAreas, TallHeadsAndFolding) {
    ScopedArena arena;
    Image white(400, 300);
    CdImage im = white.view();
    SegLineInfo.charHeight = 20;
    for (int status : {0, 3}) {
        SCOPED_TRACE(status);
        mProcessStatus = status;
        auto v = buffer({head(10, 10, 300, 120, 8), head(10, 200, 200, 220, 8)});
        // The image is 300 rows high and the first head covers 111, more than a third. Status 3
        // takes it out with state 10 while status 0 leaves it alone. The 21-row head becomes area
        // 1 in both cases.
        Get_BlockArea(&im, v.data(), 2, nullptr, 0);
        EXPECT_EQ(v[0].state, status ? 10 : 0) << "a head higher than a third of the image";
        EXPECT_EQ(v[1].state, 0);
        EXPECT_EQ(v[1].areaId, 1);
        EXPECT_EQ(v[1].areaCount, 1);
    }
    mProcessStatus = 0;
    std::vector<DicSeg> lines = {line(0, 1, {0, 0, 100, 50}), line(0, 1, {0, 60, 100, 80}),
                                 line(10, 4, {10, 10, 50, 30})};
    lines[0].areaId = lines[1].areaId = 5;
    lines[0].areaCount = 2;
    lines[1].areaCount = 0;
    lines[2].areaId = 7;
    lines[2].areaCount = 1;
    // The reverse line lies inside the first normal line. Its area 7 is absorbed, its own count
    // drops to 0 and the leader's rises from 2 to 3. The surviving area 5 is renumbered to 1.
    MrgFwdRvs_DicArea(lines.data(), 3);
    EXPECT_EQ(lines[0].areaId, 1);
    EXPECT_EQ(lines[1].areaId, 1);
    EXPECT_EQ(lines[2].areaId, 1) << "folded into the normal area";
    EXPECT_EQ(lines[2].areaCount, 0);
    EXPECT_EQ(lines[0].areaCount, 3);
}

TEST(SegmentFlow, ManySpecksAreTracedAgain) {
    ScopedArena arena(64 << 20);
    struct Case {
        const char *name;
        int dominoes, squares, big, expected;
    };
    // Dominoes (1 x 2) have outlines of 2 moves, squares (3 x 3) of 8: a second trace with
    // minimum 4 drops the dominoes; the size filter then drops squares only when still too many.
    for (const Case &c : {Case{"dominoes and squares", 1000, 700, 0, 700},
                          Case{"squares and big blocks", 0, 1700, 10, 10}}) {
        SCOPED_TRACE(c.name);
        Image bw(400, 200);
        int k = 0;
        // Hands out cells of a grid with 78 places per row and a pitch of 5. A block is at most 3
        // wide, so at least 2 white pixels separate neighbours and no two outlines merge.
        auto next = [&](int *x, int *y) {
            *x = 2 + (k % 78) * 5;
            *y = 2 + (k / 78) * 5;
            ++k;
        };
        int x, y;
        for (int i = 0; i < c.dominoes; ++i) {
            next(&x, &y);
            bw.rect(x, y, x + 1, y, 0);
        }
        for (int i = 0; i < c.squares; ++i) {
            next(&x, &y);
            bw.rect(x, y, x + 2, y + 2, 0);
        }
        for (int i = 0; i < c.big; ++i) bw.rect(10 + i * 30, 190, 16 + i * 30, 196, 0);
        // Fewer than 78 * 37 cells keeps the grid to 37 rows, the last of which ends at y = 184.
        // The big blocks begin at 190 and so stay separate.
        ASSERT_LT(k, 78 * 37);
        CdImage v = bw.view();
        std::vector<SegBlock> buf(2000);
        // In the first case the 1000 dominoes go and 700 squares stay. In the second the squares
        // survive the repeated trace with their 8 moves, and only the size filter reduces 1710
        // blocks to the 10 big ones.
        EXPECT_EQ(Get_OutCoutourInf(nullptr, &v, buf.data()), c.expected);
    }
}

TEST(SegmentSorts, SchemeAndEdgeCases) {
    // Packs key and tag into one number, left * 10 + top, so 13 is key 1 with tag 3. This makes
    // the order among equal keys visible, as long as the tags stay below 10.
    auto lefts = [](const std::vector<CdRect> &v) {
        std::vector<int> out;
        for (const CdRect &r : v) out.push_back(r.left * 10 + r.top);
        return out;
    };
    // Keys 2, 1, 2, 1 tagged 0..3: the scheme puts the second 1 before the first.
    std::vector<CdRect> r = {{2, 0, 0, 0}, {1, 1, 0, 0}, {2, 2, 0, 0}, {1, 3, 0, 0}};
    // Both bounds are inclusive. The sort isn't stable, and the exact order of equal keys is
    // pinned here: 20, 11, 22, 13 becomes 13, 11, 20, 22.
    RECT_xQuickSort(r.data(), 0, 3);
    EXPECT_EQ(lefts(r), (std::vector<int>{13, 11, 20, 22}));
    std::vector<CdRect> same(9, CdRect{5, 0, 0, 0});
    for (int i = 0; i < 9; ++i) same[i].top = i;
    RECT_xQuickSort(same.data(), 0, 8);
    std::vector<int> tops;
    for (const CdRect &s : same) tops.push_back(s.top);
    std::sort(tops.begin(), tops.end());
    EXPECT_EQ(tops, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8})) << "equal keys all kept";
    std::vector<CdRect> one = {{9, 1, 0, 0}, {3, 2, 0, 0}};
    const auto keep = one;
    // A range of one element and an empty range with the end before the start must both leave the
    // array alone.
    RECT_xQuickSort(one.data(), 1, 1);
    RECT_yQuickSort(one.data(), 1, 0);
    EXPECT_EQ(lefts(one), lefts(keep));
    RECT_yQuickSort(one.data(), 0, 1);
    EXPECT_EQ(one[0].top, 1);
    std::vector<DicSeg> d(4);
    // Gives the tops 0, 3, 2, 1.
    for (int i = 0; i < 4; ++i) d[i].box.top = (7 * i) % 4;
    dicSeg_yQuickSort(d.data(), 0, 3);
    for (int i = 1; i < 4; ++i) EXPECT_LE(d[i - 1].box.top, d[i].box.top);
    std::vector<SegBlock> b(3);
    b[0].ownBox.left = 5;
    b[1].ownBox.left = 1;
    b[2].ownBox.left = 3;
    std::vector<SegBlock *> p = {&b[0], &b[1], &b[2]};
    // Sorts only the pointers and leaves the blocks where they are. It has to be checked before
    // the block sort below, which moves the contents under these same addresses.
    idxSegBlock_xQuickSort(p.data(), 0, 2);
    EXPECT_EQ(p, (std::vector<SegBlock *>{&b[1], &b[2], &b[0]}));
    SegBlock_xQuickSort(b.data(), 0, 2);
    EXPECT_EQ(b[0].ownBox.left, 1);
    EXPECT_EQ(b[2].ownBox.left, 5);
}

TEST(SegmentSorts, CharacterBlocksAndDisplay) {
    ScopedArena arena;
    Image white(120, 80);
    CdImage w = white.view();
    // The -1 entries act as markers: a blank image must return 0 and leave the first rectangle
    // unwritten.
    std::vector<CdRect> rects(2000, CdRect{-1, -1, -1, -1});
    EXPECT_EQ(Char_BasicBlock(rects.data(), &w, &w), 0);
    EXPECT_EQ(rects[0].left, -1);
    Image edges(200, 80);
    edges.rect(20, 20, 27, 35, 0);
    edges.rect(30, 20, 37, 35, 0);
    edges.rect(120, 50, 150, 70, 0);
    CdImage e = edges.view();
    EXPECT_GE(Char_BasicBlock(rects.data(), &e, &e), 1);
    auto v = buffer({head(10, 10, 30, 30)});
    for (int fd : {0, 1}) {
        for (int ve : {0, 1}) {
            file_debug = fd;
            View_Enable = ve;
            // Whether anything was displayed is seen indirectly, through the memory id: it may
            // change only when both switches are on.
            const int id = Get_MemID();
            Display_SegBlock(&w, v.data(), 1);
            EXPECT_EQ(Get_MemID() != id, fd && ve);
        }
    }
    // Both switches are globals, so they are turned off again for the tests that follow.
    file_debug = View_Enable = 0;
}

TEST(SegmentReduce, ExactSizeOddSources) {
    ScopedArena arena;
    for (int w : {1, 2, 5, 7}) {
        for (int h : {1, 2, 3, 6}) {
            SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
            // The buffer has exactly w * h bytes and the rows no padding, so a read past the last
            // column or row isn't hidden by spare memory.
            std::vector<unsigned char> px(static_cast<size_t>(w) * h);
            // The factor 53 is odd, so values repeat only after 256 pixels. Each pixel of these
            // small sources is different, and a sample taken from the wrong place changes the
            // result.
            for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<unsigned char>(i * 53 + 11);
            CdImage s{px.data(), w, 8, w, h, 0};
            // Reference reader that repeats the last column and row, which is what the reductions
            // are expected to do where a neighbour is absent.
            auto S = [&](int x, int y) { return px[std::min(y, h - 1) * w + std::min(x, w - 1)]; };
            CdImage half{};
            ASSERT_NE(make_segHalfImage(&s, &half), nullptr);
            EXPECT_EQ(half.width, (w + 1) / 2);
            EXPECT_EQ(half.height, (h + 1) / 2);
            EXPECT_EQ(half.bytesPerLine % 4, 0);
            // Each result weighs the pixel twice and its right and lower neighbours once. For the
            // 2 x 2 source 11, 64, 117, 170 this is (22 + 64 + 117) >> 2 = 50.
            for (int y = 0; y < half.height; ++y)
                for (int x = 0; x < half.width; ++x)
                    EXPECT_EQ(
                        half.pixels[y * half.bytesPerLine + x],
                        (2 * S(2 * x, 2 * y) + S(2 * x + 1, 2 * y) + S(2 * x, 2 * y + 1)) >> 2);
            Mpree(half.pixels);
            for (int step : {1, 2, 3}) {
                CdImage red{};
                unsigned char *p = make_segResizeImage(&s, nullptr, &red, step, step);
                // The reduced size is (w + 1) / step, rounded down. A width of 1 still gives one
                // column at step 2 but none at step 3, and an empty result is refused with null.
                if ((w + 1) / step == 0 || (h + 1) / step == 0) {
                    EXPECT_EQ(p, nullptr);
                    continue;
                }
                ASSERT_NE(p, nullptr);
                EXPECT_EQ(red.width, (w + 1) / step);
                EXPECT_EQ(red.height, (h + 1) / step);
                auto a = [&](int x, int y) {
                    return (2 * S(x, y) + S(x + 1, y) + S(x, y + 1)) >> 2;
                };
                // The expected value is the darker of two smoothed samples that lie step / 2
                // columns apart. The last reduced column and row are left out of the comparison,
                // so a width of 7 at step 3 checks only column 0 of 2.
                for (int y = 0; y + 1 < red.height; ++y)
                    for (int x = 0; x + 1 < red.width; ++x)
                        EXPECT_EQ(
                            red.pixels[y * red.bytesPerLine + x],
                            std::min(a(x * step, y * step), a(x * step + step / 2, y * step)));
                Mpree(p);
                // Over a rectangle that ends at the source's last column and row.
                if (w < 2 || h < 2) continue;
                const CdRect rect{1, 1, w - 1, h - 1};
                p = make_segResizeImage(&s, &rect, &red, step, step);
                // For a rectangle the limit is its own size, w - 1 columns, without the extra one
                // that the whole image gets. A width of 2 at step 2 is therefore refused here,
                // though it was accepted above.
                if ((w - 1) / step == 0 || (h - 1) / step == 0) {
                    EXPECT_EQ(p, nullptr);
                    continue;
                }
                ASSERT_NE(p, nullptr);
                for (int y = 0; y + 1 < red.height; ++y)
                    for (int x = 0; x + 1 < red.width; ++x)
                        EXPECT_EQ(red.pixels[y * red.bytesPerLine + x],
                                  std::min(a(1 + x * step, 1 + y * step),
                                           a(1 + x * step + step / 2, 1 + y * step)));
                Mpree(p);
            }
        }
    }
    CdImage none{};
    EXPECT_EQ(make_segHalfImage(nullptr, &none), nullptr);
    std::vector<unsigned char> px(12, 0);
    CdImage s{px.data(), 4, 8, 4, 3, 0};
    // Right edges are inclusive, so 4 is one past the last column of a 4-wide image. The call must
    // refuse it and leave the output header without pixels.
    CdRect outside{0, 0, 4, 2};
    EXPECT_EQ(make_segResizeImage(&s, &outside, &none, 1, 1), nullptr);
    EXPECT_EQ(none.pixels, nullptr);
}

TEST(SegmentFlow, SmallArenasGiveNothingAndLeakNothing) {
    const Picture pic = tavi::test::cv::drawCard(640, 360);
    bool some = false;
    for (int size : {20000, 200000, 600000, 1200000, 3000000, 16 << 20}) {
        SCOPED_TRACE(size);
        ASSERT_EQ(Start_MemMana(size), 1);
        void *keep = Mallok(16);  // the arena is in use, so no request restarts it
        // Kept so that the check at the end can tell whether the arena was moved or restarted in
        // the meantime.
        unsigned char *arena = MemMana_Ptr;
        Image work = pic.toImage();
        CdImage w = work.view();
        CdImage red{};
        if (make_segResizeImage(&w, nullptr, &red, 4, 3)) {
            CdImage bin = red;
            bin.pixels = static_cast<unsigned char *>(Mallok(red.bytesPerLine * red.height));
            if (bin.pixels) {
                BinarizeNiblack(0, &red, &bin, 200, 8);
                // Taken after both images are in place, so it measures only what the segmentation
                // adds and has to give back.
                const long used = useMsize;
                // Starts as a non-null dummy, its own address. The check after the call then
                // passes for a failed run only if the function itself wrote null.
                DicSeg *lines = reinterpret_cast<DicSeg *>(&lines);
                const int n = dicCam_SegmentLine(4, 3, &red, &bin, &lines, 10);
                EXPECT_EQ(n == 0, lines == nullptr);
                // The profile blocks go first, because their addresses are stored in the line
                // array that is freed after them.
                for (int i = 0; i < n; ++i) Mpree(lines[i].upper);
                if (lines) Mpree(lines);
                EXPECT_EQ(useMsize, used) << "every block given back";
                some = some || n > 0;
            }
        }
        EXPECT_EQ(MemMana_Ptr, arena);
        EXPECT_TRUE(cdArenaConsistent());
        Mpree(keep);
        End_MemMana();
    }
    // At least one size must yield lines. Otherwise the balance checks would hold merely because
    // no run got that far.
    EXPECT_TRUE(some);
}

}  // namespace
