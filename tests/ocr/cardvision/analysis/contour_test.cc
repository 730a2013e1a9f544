// Contour tracing and block extraction: chain codes of small shapes, holes, the move limit, the
// stroke growing rule, SegBlock records of bars and squares, the record limit, boxes against the
// test's own 8-connected labelling, and the orientation measure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "ocr/cardvision/analysis/contour_block.h"
#include "ocr/cardvision/analysis/contour_trace.h"
#include "tests/ocr/cardvision/support/cv_test_util.h"

namespace {

using tavi::test::cv::Image;
using tavi::test::cv::ScopedArena;

// A trace image with a one-pixel margin of the black pixels of a picture given as rows of text.
struct TraceImage {
    // The picture needs at least one row, and no row may be shorter than the first, because the
    // width is taken from rows[0]. Only '#' counts as ink. A 3 x 3 picture gives a 5 x 5 buffer,
    // so all eight neighbours of an ink pixel lie inside px.
    explicit TraceImage(const std::vector<std::string> &rows)
        : w(static_cast<int>(rows[0].size()) + 2),
          h(static_cast<int>(rows.size()) + 2),
          px(w * h, 0) {
        for (int y = 0; y < h - 2; ++y)
            for (int x = 0; x < w - 2; ++x) px[(y + 1) * w + x + 1] = rows[y][x] == '#';
        // Run marking reads the finished 0/1 pixels, so it comes after the copy. Get_CCWtrace is
        // handed only a pixel pointer, so the line step has to be set beforehand; build a new
        // TraceImage right before tracing it, since the step set last is the one in force.
        cdMarkRuns(px.data(), w, w, h);
        cdSetTracePosi(w);
    }
    // Takes picture coordinates and adds the margin: at(0, 0) is px[w + 1].
    unsigned char *at(int x, int y) { return &px[(y + 1) * w + x + 1]; }
    // Declared ahead of px because members are initialised in declaration order and px is sized
    // from w and h.
    int w, h;
    std::vector<unsigned char> px;
};

TEST(Trace, SmallShapes) {
    std::vector<unsigned char> codes(kCdTraceCodes);
    {
        TraceImage t({"###", "###", "###"});
        int hole = -1;
        ASSERT_EQ(Get_CCWtrace(t.at(0, 0), codes.data(), &hole), 8);
        // The walk starts at the top left and goes down the left side (6), right along the bottom
        // (0), up (2) and back left (4), two moves a side. The return value counts 8 moves, but a
        // ninth code is stored that repeats the first, so nine entries are compared.
        const unsigned char want[] = {6, 6, 0, 0, 2, 2, 4, 4, 6};
        EXPECT_TRUE(std::equal(want, want + 9, codes.begin()));
        EXPECT_EQ(hole, 0);
        EXPECT_EQ(innerLoop, 0);
    }
    {
        TraceImage t({"#"});
        // A marker value: a lone pixel has length 1 yet leaves the code buffer untouched, so
        // callers must not read codes[0] for it.
        codes[0] = 77;
        int hole = -1;
        EXPECT_EQ(Get_CCWtrace(t.at(0, 0), codes.data(), &hole), 1);
        EXPECT_EQ(codes[0], 77) << "no code written";
        EXPECT_EQ(hole, 0);
    }
    {
        TraceImage t({"##"});
        // Two pixels are walked there and back, which makes 2 moves. The hole pointer is optional.
        EXPECT_EQ(Get_CCWtrace(t.at(0, 0), codes.data(), nullptr), 2);
    }
    {
        TraceImage t({"##"});
        EXPECT_EQ(Get_CCWtrace(t.at(0, 0), nullptr, nullptr), 0);
    }
}

TEST(Trace, RingHasAnOuterOutlineAndAHole) {
    std::vector<unsigned char> codes(kCdTraceCodes);
    TraceImage t({"#####", "#####", "##.##", "#####", "#####"});
    int hole = -1;
    int n = Get_CCWtrace(t.at(0, 0), codes.data(), &hole);
    // Four moves on each of the four sides of the 5 x 5 square; the missing centre pixel does not
    // affect the outer outline.
    EXPECT_EQ(n, 16);
    EXPECT_EQ(hole, 0);
    // (2, 1) lies above the hole; its bottom-of-run flag starts the hole's outline.
    ASSERT_NE(*t.at(2, 1) & 0xF0, 0);
    n = Get_CCWtrace(t.at(2, 1), codes.data(), &hole);
    EXPECT_GE(n, 2);
    EXPECT_EQ(hole, 1);
    EXPECT_EQ(innerLoop, 1);
}

TEST(Trace, OutlinesBeyondTheMoveLimitGiveZero) {
    // A one-pixel-wide spiral: its outline goes there and back along every stroke.
    const int size = 401;
    // Each round draws the top, right, bottom and left strokes of a rectangle that shrinks by two
    // pixels a side, leaving one white line between windings. That comes to roughly 80,000 ink
    // pixels, so an outline of roughly 160,000 moves.
    std::vector<std::string> rows(size, std::string(size, '.'));
    int l = 0, t = 0, r = size - 1, b = size - 1;
    while (l <= r && t <= b) {
        for (int x = l; x <= r; ++x) rows[t][x] = '#';
        for (int y = t; y <= b; ++y) rows[y][r] = '#';
        // The way out for this size: the rectangle has shrunk to the single pixel (200, 200), and
        // there is no room for a bottom stroke.
        if (t + 2 > b) break;
        for (int x = l; x <= r; ++x) rows[b][x] = '#';
        if (l + 2 > r) break;
        // Starting two rows down keeps the left stroke off the top stroke; if they met, the ring
        // would close and the figure would no longer be one long path.
        for (int y = t + 2; y <= b; ++y) rows[y][l] = '#';
        l += 2;
        t += 2;
        r -= 2;
        b -= 2;
        // Joins the left stroke just drawn to the next top stroke. After the first round the left
        // stroke ends at (0, 2), the next top stroke starts at (2, 2), and this sets (1, 2)
        // between them.
        if (l <= r) rows[t][l - 1] = '#';
        t += 0;
    }
    TraceImage img(rows);
    std::vector<unsigned char> codes(kCdTraceCodes);
    EXPECT_EQ(Get_CCWtrace(img.at(0, 0), codes.data(), nullptr), 0);
}

TEST(StrokeGrowing, BrightnessRuleAndReach) {
    struct Case {
        int gray;
        int gap;
        int want;
    };
    // The first two cases pin the brightness limit for a stroke whose brightest gray is 100: 105
    // is still taken and 106 is not. The last two pin the reach: gray 100 is taken two pixels
    // away, across a pixel of gray 250 that lies between, but not three away.
    const Case cases[] = {{105, 1, 0}, {106, 1, 255}, {100, 2, 0}, {100, 3, 255}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "gray " << c.gray << " at distance " << c.gap);
        Image gray(12, 12, 250), bw(12, 12, 255);
        gray.rect(2, 2, 3, 9, 100);  // a black stroke two columns wide whose brightest gray is 100
        bw.rect(2, 2, 3, 9, 0);
        int x = 3 + c.gap;
        gray.at(x, 5) = static_cast<unsigned char>(c.gray);
        CdImage g = gray.view(), b = bw.view();
        // The return value is just the gray image passed in; the grown stroke is written into bw,
        // which is why the check below reads bw.
        EXPECT_EQ(bDistBwCheck(&g, &b, 2), &g);
        EXPECT_EQ(bw.at(x, 5), c.want);
    }
}

TEST(StrokeGrowing, WhiteGrowingOnlyWrites254) {
    Image gray(10, 10, 120), bw(10, 10, 0);
    gray.rect(0, 0, 9, 3, 200);
    bw.rect(0, 0, 9, 3, 255);
    CdImage g = gray.view(), b = bw.view();
    wDistBwCheck(&g, &b, 2);
    int changed = 0;
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 10; ++x) {
            int v = bw.at(x, y);
            EXPECT_TRUE(v == 0 || v == 254 || (v == 255 && y <= 3));
            // Grown pixels get 254, which tells them apart from the 255 of pixels that were white
            // before the call.
            changed += v == 254;
        }
    }
    EXPECT_EQ(changed, 0) << "darker neighbours than the white run's darkest stay";
    // The view g points at this image's pixels, so the changed row is seen by the next call
    // without making a new view.
    gray.rect(0, 4, 9, 4, 230);  // brighter than the run's darkest (200) and next to it
    wDistBwCheck(&g, &b, 2);
    for (int x = 0; x < 10; ++x) EXPECT_EQ(bw.at(x, 4), 254);
}

TEST(SegBlock, BarIsCutIntoFourPieces) {
    ScopedArena arena;
    Image bw(60, 20);
    bw.rect(5, 4, 44, 13, 0);  // 40 x 10
    CdImage im = bw.view();
    // The records link to each other by address inside this vector, so it must not be resized
    // while prev, next and last are in use.
    std::vector<SegBlock> blocks(2000);
    ASSERT_EQ(Contour_SegBlock(&im, blocks.data(), 2, 2000), 4);
    // Neighbouring pieces share their cut column: the first ends at 15 and the second begins
    // there. The middle pieces are therefore 11 columns wide and the last one 10, although the
    // cuts are 10 apart.
    const int left[] = {5, 15, 25, 35}, right[] = {15, 25, 35, 44};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const SegBlock &r = blocks[i];
        EXPECT_EQ(r.blockNo, i);
        EXPECT_EQ(r.ownBox.left, left[i]);
        EXPECT_EQ(r.ownBox.right, right[i]);
        EXPECT_EQ(r.ownBox.top, 4);
        EXPECT_EQ(r.ownBox.bottom, 13);
        EXPECT_EQ(r.frontBox.left, left[i]);
        EXPECT_EQ(r.height, 10);
        EXPECT_EQ(r.charNum, 1);
        EXPECT_EQ(r.state, i == 0 ? 0 : 1);
        EXPECT_EQ(r.prev, i == 0 ? nullptr : &blocks[i - 1]);
        EXPECT_EQ(r.next, i == 3 ? nullptr : &blocks[i + 1]);
        // Only the head record leads to the end of the chain; each later piece names itself as
        // last.
        EXPECT_EQ(r.last, i == 0 ? &blocks[3] : &blocks[i]);
        if (i > 0) {
            EXPECT_EQ(r.width, right[i] - left[i] + 1);
            EXPECT_EQ(r.box.left, left[i]);
            EXPECT_EQ(r.rearBox.left, left[i]);
        }
    }
    // The head does double duty: its ownBox is the first piece (5 to 15), while width, box and
    // rearBox describe the whole chain, with rearBox being the box of the last piece.
    const SegBlock &head = blocks[0];
    EXPECT_EQ(head.width, 40);
    EXPECT_EQ(head.box.left, 5);
    EXPECT_EQ(head.box.right, 44);
    EXPECT_EQ(head.rearBox.left, 35);
    EXPECT_EQ(head.traceHeight, 10);
    EXPECT_EQ(head.mergeNum, 1);
}

TEST(SegBlock, SquaresSpecksAndEmptyImages) {
    ScopedArena arena;
    std::vector<SegBlock> blocks(2000);
    {
        Image bw(50, 20);
        bw.rect(30, 5, 39, 14, 0);  // drawn right first: records come in left-to-right order
        bw.rect(5, 5, 14, 14, 0);
        CdImage im = bw.view();
        ASSERT_EQ(Contour_SegBlock(&im, blocks.data(), 2, 2000), 2);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(blocks[i].box.left, i == 0 ? 5 : 30);
            EXPECT_EQ(blocks[i].height, 10);
            EXPECT_EQ(blocks[i].width, 10);
            EXPECT_EQ(blocks[i].charNum, 1);
            // An uncut component is a chain of one, so it is its own last record.
            EXPECT_EQ(blocks[i].last, &blocks[i]);
            EXPECT_EQ(blocks[i].blockNo, i);
        }
    }
    {
        Image bw(20, 20);
        bw.at(5, 5) = 0;
        CdImage im = bw.view();
        EXPECT_EQ(Contour_SegBlock(&im, blocks.data(), 2, 2000), 0) << "a lone pixel traces to 1";
        std::vector<CdRect> boxes(10);
        EXPECT_EQ(Contour_bRect(&im, boxes.data(), 2, 10), 0);
        bw.at(5, 5) = 255;
        EXPECT_EQ(Contour_SegBlock(&im, blocks.data(), 2, 2000), 0);
    }
    {
        Image bw(30, 30);
        bw.rect(5, 5, 20, 20, 0);
        bw.rect(10, 10, 14, 14, 255);
        CdImage im = bw.view();
        EXPECT_EQ(Contour_SegBlock(&im, blocks.data(), 2, 2000), 1) << "the hole is skipped";
    }
    {
        // 2500 specks: scanning stops at capacity - 20 records.
        Image bw(200, 200);
        // A pitch of four leaves two white pixels between the 2 x 2 specks, so none of them join.
        // Each outline has 4 moves and passes the minimum of 2, which leaves the record limit as
        // the only thing that can stop the scan.
        for (int y = 0; y < 50; ++y)
            for (int x = 0; x < 50; ++x) bw.rect(4 * x + 1, 4 * y + 1, 4 * x + 2, 4 * y + 2, 0);
        CdImage im = bw.view();
        EXPECT_EQ(Contour_SegBlock(&im, blocks.data(), 2, 2000), 1980);
    }
}

TEST(SegBlock, ComponentOnTheRightEdgeReadsNothingBeyondIt) {
    ScopedArena arena;
    // A wide comb touching the right edge: the estimate looks at the pixel right of each run.
    Image bw(40, 12);
    bw.rect(0, 2, 39, 3, 0);
    // Teeth stand at columns 0, 3 and so on up to 39, so the last one lies on the right edge, as
    // do the two full rows above the teeth.
    for (int x = 0; x < 40; x += 3) bw.rect(x, 4, x, 9, 0);
    CdImage im = bw.view();
    im.bytesPerLine = 40;  // lines of exactly the width: no padding to hide an overread
    // The first 480 bytes are the picture only as long as Image adds no padding at width 40. In
    // this packed copy the byte after column 39 is column 0 of the next row, which holds ink
    // through the rows of the teeth.
    std::vector<unsigned char> exact(bw.data.begin(), bw.data.begin() + 40 * 12);
    im.pixels = exact.data();
    std::vector<SegBlock> blocks(100);
    EXPECT_GT(Contour_SegBlock(&im, blocks.data(), 2, 100), 0);
}

// The test's own labelling: boxes of the 8-connected components of the black pixels.
std::set<std::tuple<int, int, int, int>> labelBoxes(const Image &bw) {
    std::vector<int> label(bw.width * bw.height, 0);
    std::set<std::tuple<int, int, int, int>> out;
    for (int y = 0; y < bw.height; ++y) {
        for (int x = 0; x < bw.width; ++x) {
            if (bw.at(x, y) != 0 || label[y * bw.width + x]) continue;
            int l = x, r = x, t = y, b = y;
            std::vector<std::pair<int, int>> stack{{x, y}};
            label[y * bw.width + x] = 1;
            while (!stack.empty()) {
                // The pair is copied out, which the pop and the later pushes require: both can
                // invalidate a reference into the stack.
                auto [cx, cy] = stack.back();
                stack.pop_back();
                l = std::min(l, cx), r = std::max(r, cx), t = std::min(t, cy), b = std::max(b, cy);
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        int nx = cx + dx, ny = cy + dy;
                        if (nx < 0 || ny < 0 || nx >= bw.width || ny >= bw.height) continue;
                        if (bw.at(nx, ny) != 0 || label[ny * bw.width + nx]) continue;
                        // Marked when pushed, not when popped, so a pixel reached from several
                        // neighbours enters the stack once.
                        label[ny * bw.width + nx] = 1;
                        stack.emplace_back(nx, ny);
                    }
                }
            }
            // A set loses nothing here. Two separate components cannot have the same box: one
            // would reach from left to right and the other from top to bottom, and where they
            // cross they would touch and be one component.
            out.emplace(l, t, r, b);
        }
    }
    return out;
}

TEST(BoundingBoxes, MatchAnIndependentLabelling) {
    ScopedArena arena;
    std::mt19937 rng(99);
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        int w = 10 + static_cast<int>(rng() % 90), h = 10 + static_cast<int>(rng() % 60);
        Image bw(w, h);
        int blobs = 1 + static_cast<int>(rng() % 25);
        for (int i = 0; i < blobs; ++i) {
            int cx = static_cast<int>(rng() % w), cy = static_cast<int>(rng() % h);
            int rx = 1 + static_cast<int>(rng() % 6), ry = 1 + static_cast<int>(rng() % 6);
            // Fills an ellipse clipped to the image, tested in whole numbers by multiplying out
            // the radii. About one pixel in five inside it is left white, which gives ragged
            // outlines, small holes and loose pixels.
            for (int y = std::max(cy - ry, 0); y <= std::min(cy + ry, h - 1); ++y)
                for (int x = std::max(cx - rx, 0); x <= std::min(cx + rx, w - 1); ++x)
                    if ((x - cx) * (x - cx) * ry * ry + (y - cy) * (y - cy) * rx * rx <=
                            rx * rx * ry * ry &&
                        rng() % 5)
                        bw.at(x, y) = 0;
        }
        auto want = labelBoxes(bw);
        CdImage im = bw.view();
        std::vector<CdRect> boxes(4000);
        // A minimum of 0 is needed because the labelling also counts lone pixels, whose trace
        // length is 1. The capacity cannot be reached: 99 x 69 pixels hold at most 50 x 35 = 1750
        // components that do not touch.
        int n = Contour_bRect(&im, boxes.data(), 0, 4000);
        std::set<std::tuple<int, int, int, int>> got;
        for (int i = 0; i < n; ++i)
            got.emplace(boxes[i].left, boxes[i].top, boxes[i].right, boxes[i].bottom);
        // Catches a box reported twice, which the comparison of the two sets would hide.
        EXPECT_EQ(static_cast<size_t>(n), want.size());
        EXPECT_EQ(got, want);
    }
}

TEST(BoundingBoxes, CapacityAndMinimumLength) {
    ScopedArena arena;
    Image bw(100, 20);
    for (int i = 0; i < 10; ++i) bw.rect(i * 10 + 1, 2, i * 10 + 5, 6, 0);
    bw.at(50, 15) = 0;
    CdImage im = bw.view();
    std::vector<CdRect> boxes(20);
    EXPECT_EQ(Contour_bRect(&im, boxes.data(), 2, 20), 10);
    // The eleventh box is the lone pixel, which the minimum of 2 above leaves out.
    EXPECT_EQ(Contour_bRect(&im, boxes.data(), 0, 20), 11);
    EXPECT_EQ(Contour_bRect(&im, boxes.data(), 2, 6), 4) << "at most capacity - 2";
    EXPECT_EQ(Contour_bRect(&im, boxes.data(), 17, 20), 0) << "5 x 5 squares have 16 moves";
}

TEST(BlockOutlines, KeepBlockShapedOutlinesAndTheirCodes) {
    ScopedArena arena;
    Image im(80, 40);
    im.rect(5, 5, 20, 20, 0);   // a block
    im.rect(30, 5, 33, 25, 0);  // too narrow
    im.rect(0, 30, 79, 39, 0);  // reaches the edge rows, which are not traced
    im.rect(45, 8, 60, 22, 0);
    CdImage v = im.view();
    std::vector<ContourItem> items(10);
    // Room for one outline only: the first block takes 60 codes and the second, 16 x 15 pixels,
    // needs 58 more. An outline that no longer fits still gets its item, with a codeStart of -1.
    std::vector<unsigned char> codes(100);
    int n =
        Contour_AllRect(&v, items.data(), 10, 20, codes.data(), static_cast<int>(codes.size()), 0);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(items[0].box.left, 5);
    EXPECT_EQ(items[0].length, 60);
    EXPECT_EQ(items[0].codeStart, 0);
    EXPECT_EQ(items[1].box.left, 45);
    EXPECT_EQ(items[1].codeStart, -1) << "the code buffer is full";
    EXPECT_EQ(im.at(10, 10), 0);
    EXPECT_EQ(im.at(40, 35), 0) << "inside the traced rows";
    EXPECT_EQ(im.at(40, 39), 255) << "edge rows are not objects";
    EXPECT_EQ(Contour_AllRect(&v, items.data(), 10, 20, codes.data(), 200, 1), 0)
        << "wider than a fifth";
}

TEST(Orientation, LongBarsAcrossAndUpright) {
    ScopedArena arena;
    // Draws one black bar on white in a packed buffer and returns its orientation measure. The
    // call works on the buffer itself, so the lambda also checks that only 0 and 255 are left in
    // it afterwards.
    auto measure = [](int w, int h, int l, int t, int r, int b) {
        std::vector<unsigned char> px(w * h, 255);
        for (int y = t; y <= b; ++y)
            for (int x = l; x <= r; ++x) px[y * w + x] = 0;
        int v = xyComponent_Bycontour(px.data(), w, h);
        for (unsigned char p : px) EXPECT_TRUE(p == 0 || p == 255);
        EXPECT_EQ(px[0], 255);
        return v;
    };
    // The sign gives the direction: positive for bars lying across, negative for upright ones.
    // This bar's outline has 366 moves, 358 of them along its length, and the next case is the
    // same bar turned by a quarter.
    EXPECT_GT(measure(200, 20, 10, 5, 189, 9), 300);
    EXPECT_LT(measure(20, 200, 5, 10, 9, 189), -300);
    EXPECT_EQ(measure(20, 20, 5, 5, 9, 9), -1) << "no outline above 160 moves counts one vertical";
}

// Contour_bRect as it first worked: the margin trace image built, then run-marked by cdMarkRuns,
// scanned pixel by pixel, each outline's box walked from its codes. Kept as the oracle of the
// one-pass trace image and the skipping scan.
std::vector<CdRect> referenceBoxes(const CdImage &bw, int minlen, int capacity) {
    std::vector<CdRect> out;
    // The limit below is tested only after a box has been added, so without this exit a capacity
    // of 2 or less would still return one box.
    if (capacity <= 2) return out;
    const int w = bw.width + 2, h = bw.height + 2;
    std::vector<unsigned char> t(static_cast<size_t>(w) * h, 0);
    for (int y = 0; y < bw.height; ++y)
        for (int x = 0; x < bw.width; ++x)
            t[static_cast<size_t>(y + 1) * w + x + 1] =
                bw.pixels[static_cast<size_t>(y) * bw.bytesPerLine + x] == 0;
    cdMarkRuns(t.data(), w, w, h);
    cdSetTracePosi(w);
    // The tracer is not told the size of the buffer, so it must never be smaller than
    // kCdTraceCodes, even for a tiny picture.
    std::vector<unsigned char> codes(std::max<size_t>(t.size(), kCdTraceCodes));
    for (int cy = 0; cy < h; ++cy) {
        for (int cx = 0; cx < w; ++cx) {
            unsigned char *p = &t[static_cast<size_t>(cy) * w + cx];
            // The scan keeps no record of visited pixels. It relies on the trace clearing the
            // start flags along its outline; otherwise the same component would be boxed again
            // from its next flagged pixel.
            if (!(*p & 0xF0)) continue;
            int hole = 0;
            int n = Get_CCWtrace(p, codes.data(), &hole);
            // A length of 0 is an outline beyond the move limit and is dropped whatever minlen
            // says. Holes are traced too, but give no box.
            if (n == 0 || n < minlen || hole) continue;
            int x = cx - 1, y = cy - 1;
            CdRect b{x, y, x, y};
            // The last move only returns to the start pixel, which the box already holds. For a
            // lone pixel n is 1 and the loop does not run, which matters because no code was
            // written for it and the buffer still holds those of an earlier outline.
            for (int k = 0; k < n - 1; ++k) {
                x += Xdir_ccwtrace[codes[k]];
                y += Ydir_ccwtrace[codes[k]];
                b = CdRect{std::min(b.left, x), std::min(b.top, y), std::max(b.right, x),
                           std::max(b.bottom, y)};
            }
            out.push_back(b);
            if (static_cast<int>(out.size()) >= capacity - 2) return out;
        }
    }
    return out;
}

// A picture with its own line length: padding bytes past the width are random and must not count.
struct Picture {
    int width, height, bpl;
    std::vector<unsigned char> px;
    Picture(int w, int h, int pad, std::mt19937 &rng)
        : width(w), height(h), bpl(w + pad), px(static_cast<size_t>(bpl) * h) {
        // Random padding contains some zeros, the value of ink, so a scan that ran past the width
        // would see false components. The pixels inside the width are overwritten by the tests.
        for (auto &v : px) v = static_cast<unsigned char>(rng());
    }
    unsigned char &at(int x, int y) { return px[static_cast<size_t>(y) * bpl + x]; }
    // Points into px without copying, so the Picture has to outlive the view.
    CdImage view() { return CdImage{px.data(), bpl, 8, width, height, 0}; }
};

void expectSameBoxes(Picture &pic, const char *what) {
    SCOPED_TRACE(testing::Message()
                 << what << " " << pic.width << " x " << pic.height << ", line " << pic.bpl);
    const std::vector<unsigned char> before = pic.px;
    for (int minlen : {0, 4, 30}) {
        // At most capacity - 2 boxes are returned, so 3 stops after the first box and 5 after the
        // third, while 4000 is more than these pictures can fill.
        for (int capacity : {3, 5, 4000}) {
            CdImage im = pic.view();
            std::vector<CdRect> want = referenceBoxes(im, minlen, capacity);
            std::vector<CdRect> got(static_cast<size_t>(capacity));
            int n = Contour_bRect(&im, got.data(), minlen, capacity);
            // Has to be fatal, since the loop below indexes want up to n. It leaves only this
            // helper; the calling test goes on with its next picture.
            ASSERT_EQ(n, static_cast<int>(want.size()))
                << "minlen " << minlen << ", capacity " << capacity;
            // Compared position by position, so the order of the boxes must match as well, not
            // just the boxes themselves.
            for (int i = 0; i < n; ++i) {
                EXPECT_EQ(std::tie(got[i].left, got[i].top, got[i].right, got[i].bottom),
                          std::tie(want[i].left, want[i].top, want[i].right, want[i].bottom))
                    << "box " << i;
            }
        }
    }
    EXPECT_TRUE(pic.px == before) << "the input was changed";
}

TEST(BoundingBoxes, MatchTheReferenceOnRandomAndEdgePictures) {
    ScopedArena arena;
    std::mt19937 rng(163);
    // Random ink of every density, sizes around the scan's eight-byte steps, any line padding.
    for (int round = 0; round < 150; ++round) {
        Picture pic(1 + static_cast<int>(rng() % 70), 1 + static_cast<int>(rng() % 50),
                    static_cast<int>(rng() % 5), rng);
        // Runs from 0 to 100 inclusive, so a round can be entirely white or entirely black. White
        // pixels take any value from 1 to 255, which checks that only an exact 0 counts as ink.
        const unsigned density = rng() % 101;
        for (int y = 0; y < pic.height; ++y)
            for (int x = 0; x < pic.width; ++x)
                pic.at(x, y) =
                    rng() % 100 < density ? 0 : static_cast<unsigned char>(1 + rng() % 255);
        expectSameBoxes(pic, "random");
    }
    // Single pixels and lines, full and empty frames, a checkerboard, ink on every border.
    struct Edge {
        const char *name;
        int w, h;
        // A plain function pointer, so the lambdas below cannot capture anything and get the
        // picture size as arguments.
        bool (*black)(int x, int y, int w, int h);
    } edges[] = {
        {"one black pixel", 1, 1, [](int, int, int, int) { return true; }},
        {"one white pixel", 1, 1, [](int, int, int, int) { return false; }},
        {"black row", 17, 1, [](int, int, int, int) { return true; }},
        {"black column", 1, 17, [](int, int, int, int) { return true; }},
        {"all black", 16, 9, [](int, int, int, int) { return true; }},
        {"all white", 16, 9, [](int, int, int, int) { return false; }},
        {"checkerboard", 9, 8, [](int x, int y, int, int) { return (x + y) % 2 == 0; }},
        {"border ring", 24, 12,
         [](int x, int y, int w, int h) { return x == 0 || y == 0 || x == w - 1 || y == h - 1; }},
        {"one pixel at each step end", 33, 3,
         [](int x, int y, int, int) { return y == 1 && (x % 8 == 7 || x % 8 == 0); }},
        {"ring with a hole and a dot inside", 15, 15,
         [](int x, int y, int, int) {
             // Distance from the centre (7, 7) in square rings: 5 and 6 make a frame two pixels
             // thick from 1 to 13, and 0 is the dot. Two boxes are expected, since the dot is a
             // component of its own although it lies inside the hole.
             int d = std::max(std::abs(x - 7), std::abs(y - 7));
             return d == 5 || d == 6 || d == 0;
         }},
    };
    for (const Edge &e : edges) {
        // Each shape runs once with packed rows and once with three random bytes after each row.
        for (int pad : {0, 3}) {
            Picture pic(e.w, e.h, pad, rng);
            for (int y = 0; y < e.h; ++y)
                for (int x = 0; x < e.w; ++x) pic.at(x, y) = e.black(x, y, e.w, e.h) ? 0 : 255;
            expectSameBoxes(pic, e.name);
        }
    }
}

}  // namespace
