// The stroke refinements bDistBwCheck / wDistBwCheck against a verbatim copy of their
// pixel-by-pixel scans, kept here as the reference: both must leave the same bytes (pixels and row
// padding) and return the same image, on random and drawn pictures of every small size, odd widths
// and padded rows, with binary pictures of every density, stray marks (1, 254) and gray values
// straddling the growing thresholds, for every reach from INT_MIN to INT_MAX.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <string>
#include <vector>

#include "ocr/cardvision/analysis/contour_trace.h"

namespace reference {

// Distances stop counting here, so a reach of 120 or more covers any gap. It also covers the
// stretch before the first run, where the distance starts at this value and the level is 0: black
// growth then takes grays up to 5 there.
constexpr int kFar = 120;

// State of one scan along a row or column. The level outlives its run, because the pixels after
// the run are compared with it; inRun only tells whether the next run pixel extends that level or
// starts a new one.
struct RunScan {
    int dist = kFar;
    int level = 0;
    bool inRun = false;
};

// Black growth has two forms because its row scans leave a provisional 1 that the column scans
// turn into 0. White growth writes 254 in both directions and needs one form.
enum class Grow { BlackRow, BlackColumn, White };

// Handles one pixel: a run pixel updates the state and stays as it is, any other may be
// overwritten depending on its distance from the last run and its gray value. The caller must feed
// pixels in scan order with one state per line and direction.
template <Grow G>
inline void growStep(unsigned char &b, int g, RunScan &st, int reach) {
    constexpr bool white = G == Grow::White;
    // Only exact 0 or 255 counts as a run. Grown pixels written as 1 or 254 do not, so they cannot
    // start further growth in later scans of that kind.
    if (white ? b == 255 : b == 0) {
        // The level is the run's weakest gray: the brightest for black, the darkest for white. A
        // black run of 40 and 60 has level 60, so a gray of 65 may join it and 66 may not.
        st.level = !st.inRun ? g : white ? std::min(st.level, g) : std::max(st.level, g);
        st.inRun = true;
        st.dist = 0;
        return;
    }
    st.inRun = false;
    // The first pixel after a run has distance 1, so a reach of 0 or below finds nothing near.
    if (st.dist < kFar) ++st.dist;
    if constexpr (white) {
        // White growth needs a gray at least 2 above the level: with level 180, 181 stays and 182
        // becomes 254. It overwrites whatever value was there, black included.
        if (st.dist <= reach && g > st.level + 1) b = 254;
    } else {
        bool near = st.dist <= reach && g <= st.level + 5;
        if (G == Grow::BlackColumn) {
            // A 1 becomes 0 whatever its distance or gray value, which settles the marks of the
            // row scans and also turns stray 1s of the input black.
            if (b == 1 || near) b = 0;
        } else if (near) {
            // Writing 0 here would make the backward scan take the pixel for part of a run, and
            // growth would reach further than asked.
            b = 1;
        }
    }
}

template <Grow G>
void growRows(const CdImage *gray, CdImage *bw, int reach) {
    const int w = gray->width;
    for (int y = 0; y < gray->height; ++y) {
        // Both images use their own row length, since the two paddings may differ. The cast comes
        // first so that the product is computed as long.
        unsigned char *b = bw->pixels + static_cast<long>(y) * bw->bytesPerLine;
        const unsigned char *g = gray->pixels + static_cast<long>(y) * gray->bytesPerLine;
        RunScan st;
        for (int x = 0; x < w; ++x) growStep<G>(b[x], g[x], st, reach);
        // The backward scan must start afresh, or it would carry the distance and level of the
        // forward scan's last run into the right end of the row.
        st = RunScan{};
        for (int x = w - 1; x >= 0; --x) growStep<G>(b[x], g[x], st, reach);
    }
}

template <Grow G>
void growColumns(const CdImage *gray, CdImage *bw, int reach) {
    // Columns are scanned 64 at a time with a state for each, so memory is walked row by row. The
    // columns do not affect each other, and the width of the strip does not change the result.
    constexpr int kStrip = 64;
    const int h = gray->height;
    for (int x0 = 0; x0 < gray->width; x0 += kStrip) {
        // The last strip may be narrower: a width of 300 gives four strips of 64 and one of 44.
        const int n = std::min(kStrip, gray->width - x0);
        for (int pass = 0; pass < 2; ++pass) {
            // Declared inside the pass loop, so the upward scan begins with fresh states. It does
            // see the zeros written by the downward scan and counts them as runs.
            RunScan st[kStrip];
            for (int i = 0; i < h; ++i) {
                const int y = pass == 0 ? i : h - 1 - i;
                unsigned char *b = bw->pixels + static_cast<long>(y) * bw->bytesPerLine + x0;
                const unsigned char *g =
                    gray->pixels + static_cast<long>(y) * gray->bytesPerLine + x0;
                for (int k = 0; k < n; ++k) growStep<G>(b[k], g[k], st[k], reach);
            }
        }
    }
}

// Null images or pixels, differing sizes, empty sizes and rows shorter than the width all fail.
// Row lengths may differ from each other.
bool sameGeometry(const CdImage *a, const CdImage *b) {
    return a && b && a->pixels && b->pixels && a->width == b->width && a->height == b->height &&
           a->width > 0 && a->height > 0 && a->bytesPerLine >= a->width &&
           b->bytesPerLine >= b->width;
}

CdImage *bDistBwCheck(CdImage *gray, CdImage *bw, int reach) {
    if (!sameGeometry(gray, bw)) return gray;
    // Rows must come first: only the column scans turn the 1s written here into 0.
    growRows<Grow::BlackRow>(gray, bw, reach);
    growColumns<Grow::BlackColumn>(gray, bw, reach);
    return gray;
}

CdImage *wDistBwCheck(CdImage *gray, CdImage *bw, int reach) {
    if (!sameGeometry(gray, bw)) return gray;
    growRows<Grow::White>(gray, bw, reach);
    growColumns<Grow::White>(gray, bw, reach);
    return gray;
}

}  // namespace reference

namespace {

// The values 119, 120 and 121 lie around the distance cap, and 0 and below must grow nothing by
// nearness. The two extremes would expose arithmetic on the reach that overflows.
const int kReaches[] = {INT_MIN, -5, -1, 0, 1, 2, 3, 7, 8, 9, 31, 119, 120, 121, 1000, INT_MAX};

// One gray and one binary picture of the same size, each with its own row padding.
struct Pair {
    int w, h, grayPad, bwPad;
    std::vector<unsigned char> gray, bw;
    CdImage grayImage() { return {gray.data(), w + grayPad, 8, w, h, 0}; }
    // Takes the bytes as a parameter so that several copies of the binary picture can be viewed
    // with the same geometry. The view points into the vector, which must outlive it and not be
    // resized.
    CdImage bwImage(std::vector<unsigned char> &bytes) {
        return {bytes.data(), w + bwPad, 8, w, h, 0};
    }
};

// The order matters: name() uses the enumerator's value as an index into its list of names, here
// and for Shade.
enum class Binary { Sparse, Half, Dense, Stray, Blocks, AllBlack, AllWhite };
enum class Shade { Noise, NearLevels, Flat, Ramp };

const char *name(Binary b) {
    static const char *names[] = {"sparse", "half", "dense", "stray", "blocks", "black", "white"};
    return names[static_cast<int>(b)];
}
const char *name(Shade s) {
    static const char *names[] = {"noise", "near-levels", "flat", "ramp"};
    return names[static_cast<int>(s)];
}

// Draws from the caller's generator, so a picture depends on all those made before it. Adding or
// reordering cases changes the later pictures.
Pair makePair(int w, int h, int grayPad, int bwPad, Binary kind, Shade shade, std::mt19937 &rng) {
    Pair p{w, h, grayPad, bwPad, {}, {}};
    p.gray.resize(static_cast<size_t>(w + grayPad) * h);
    p.bw.resize(static_cast<size_t>(w + bwPad) * h);
    for (auto &v : p.gray) v = static_cast<unsigned char>(rng());  // padding stays noise
    // Noise in the padding as well lets the whole-buffer comparison notice a write beyond the
    // picture's width.
    for (auto &v : p.bw) v = static_cast<unsigned char>(rng());
    const int base = static_cast<int>(rng() % 256);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned char &g = p.gray[static_cast<size_t>(y) * (w + grayPad) + x];
            switch (shade) {
                case Shade::Noise:
                    break;
                // Values a few steps around one level, where "level + 5" and "level + 1" decide.
                case Shade::NearLevels:
                    // Offsets run from -7 to 7. Clamping keeps a base near the ends from wrapping,
                    // so 3 - 7 gives 0 and not 252.
                    g = static_cast<unsigned char>(
                        std::clamp(base + static_cast<int>(rng() % 15) - 7, 0, 255));
                    break;
                case Shade::Flat:
                    g = static_cast<unsigned char>(base);
                    break;
                case Shade::Ramp:
                    g = static_cast<unsigned char>((x * 7 + y * 3 + base) % 256);
                    break;
            }
            unsigned char &b = p.bw[static_cast<size_t>(y) * (w + bwPad) + x];
            // Drawn for every pixel, even for kinds that ignore it, so that the kind does not
            // change how many numbers are used up.
            const unsigned r = static_cast<unsigned>(rng() % 100);
            switch (kind) {
                case Binary::Sparse:
                    b = r < 5 ? 0 : 255;
                    break;
                case Binary::Half:
                    b = r < 50 ? 0 : 255;
                    break;
                case Binary::Dense:
                    b = r < 95 ? 0 : 255;
                    break;
                case Binary::Stray: {
                    static const unsigned char values[] = {0, 1, 2, 128, 253, 254, 255};
                    b = values[r % 7];
                    break;
                }
                case Binary::Blocks:
                    // Blocks of 5 x 3 pixels, with every third one black along rows and columns,
                    // give runs and gaps of known length.
                    b = ((x / 5 + y / 3) % 3 == 0) ? 0 : 255;
                    break;
                case Binary::AllBlack:
                    b = 0;
                    break;
                case Binary::AllWhite:
                    b = 255;
                    break;
            }
        }
    return p;
}

// Runs both refinements of one picture through the current and the reference code.
void expectSame(Pair &p, int reach, const std::string &what) {
    for (int white = 0; white < 2; ++white) {
        // Fresh copies for each colour, so the white refinement does not start from the output of
        // the black one.
        std::vector<unsigned char> ours = p.bw, theirs = p.bw;
        const std::vector<unsigned char> grayBefore = p.gray;
        CdImage g1 = p.grayImage(), g2 = p.grayImage();
        CdImage b1 = p.bwImage(ours), b2 = p.bwImage(theirs);
        CdImage *r1 = white ? wDistBwCheck(&g1, &b1, reach) : bDistBwCheck(&g1, &b1, reach);
        CdImage *r2 = white ? reference::wDistBwCheck(&g2, &b2, reach)
                            : reference::bDistBwCheck(&g2, &b2, reach);
        ASSERT_EQ(r1, &g1) << what;
        ASSERT_EQ(r2, &g2) << what;
        ASSERT_EQ(p.gray, grayBefore) << what;
        // The search below has no bound of its own; it ends because the buffers are known to
        // differ.
        if (ours != theirs) {
            size_t at = 0;
            while (ours[at] == theirs[at]) ++at;
            // The offset is split by the full row length, so a reported column at or beyond the
            // width means that padding was changed.
            FAIL() << what << (white ? " white" : " black") << " reach " << reach
                   << ": first difference at byte " << at << " (row " << at / (p.w + p.bwPad)
                   << ", column " << at % (p.w + p.bwPad) << "): " << int(ours[at]) << " vs "
                   << int(theirs[at]);
        }
    }
}

TEST(StrokeGrowing, MatchesTheReferenceOnEverySmallSizeAndReach) {
    // The fixed seed gives the same pictures on each run, so a reported failure can be repeated.
    std::mt19937 rng(11);
    const Binary kinds[] = {Binary::Sparse, Binary::Half,     Binary::Dense,   Binary::Stray,
                            Binary::Blocks, Binary::AllBlack, Binary::AllWhite};
    const Shade shades[] = {Shade::Noise, Shade::NearLevels, Shade::Flat, Shade::Ramp};
    // Widths on both sides of 128 and one equal to the strip of 64 test the seams between strips,
    // and 300 and 2100 leave room for gaps beyond the cap.
    const int sizes[][2] = {{1, 1},   {1, 9},    {9, 1},   {2, 2},    {3, 17},
                            {17, 3},  {15, 16},  {31, 29}, {64, 5},   {127, 7},
                            {128, 9}, {129, 11}, {257, 6}, {300, 33}, {2100, 18}};
    for (const auto &size : sizes)
        for (Binary kind : kinds)
            for (Shade shade : shades) {
                const int pads[][2] = {{0, 0}, {3, 1}, {1, 5}};
                for (const auto &pad : pads) {
                    Pair p = makePair(size[0], size[1], pad[0], pad[1], kind, shade, rng);
                    for (int reach : kReaches)
                        expectSame(p, reach,
                                   std::to_string(size[0]) + "x" + std::to_string(size[1]) + " " +
                                       name(kind) + " " + name(shade) + " pads " +
                                       std::to_string(pad[0]) + "/" + std::to_string(pad[1]));
                    // A fatal failure only leaves expectSame, not this loop. Without the check,
                    // one fault could be reported for each of the 1260 pictures.
                    if (HasFatalFailure() || HasFailure()) return;
                }
            }
}

// Long lines, where the distance to a run passes the scans' cap of 120 pixels: a few runs far
// apart in rows and columns, on a frame larger than one column strip.
TEST(StrokeGrowing, MatchesTheReferenceOnLongGapsAndLargeFrames) {
    std::mt19937 rng(12);
    for (int round = 0; round < 6; ++round) {
        // Sizes go from 300 x 260 to 485 x 315, so even a run in the middle has more than 120
        // pixels on either side.
        const int w = 300 + round * 37, h = 260 + round * 11;
        Pair p = makePair(w, h, round % 3, (round + 1) % 4, Binary::AllWhite,
                          round % 2 ? Shade::NearLevels : Shade::Noise, rng);
        const int strokes = 1 + round * 3;
        for (int k = 0; k < strokes; ++k) {
            const int x0 = static_cast<int>(rng() % w), y0 = static_cast<int>(rng() % h);
            const int len = 1 + static_cast<int>(rng() % 9);
            for (int d = 0; d < len; ++d) {
                // Odd strokes run across and even ones down. The clamp folds a stroke that would
                // leave the frame onto its last column or row.
                const int x = std::min(x0 + (k % 2 ? d : 0), w - 1);
                const int y = std::min(y0 + (k % 2 ? 0 : d), h - 1);
                p.bw[static_cast<size_t>(y) * (w + p.bwPad) + x] = 0;
            }
        }
        for (int reach : kReaches) expectSame(p, reach, "long gaps round " + std::to_string(round));
        // The same picture inverted exercises the white scans' runs.
        Pair q = p;
        // Padding is left out of the inversion, since only picture pixels take part in the scans.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                unsigned char &b = q.bw[static_cast<size_t>(y) * (w + q.bwPad) + x];
                b = static_cast<unsigned char>(255 - b);
            }
        for (int reach : kReaches) expectSame(q, reach, "inverted round " + std::to_string(round));
        if (HasFailure()) return;
    }
}

TEST(StrokeGrowing, RefusesMismatchedPicturesAsTheReferenceDoes) {
    std::mt19937 rng(13);
    Pair p = makePair(8, 6, 0, 0, Binary::Half, Shade::Noise, rng);
    std::vector<unsigned char> before = p.bw;
    CdImage g = p.grayImage();
    struct Case {
        const char *what;
        // These images share the bytes of p.bw, so comparing it with the copy shows whether a
        // refused call wrote anything.
        CdImage bw;
    } cases[] = {
        {"narrower", {p.bw.data(), 8, 8, 7, 6, 0}},
        {"shorter", {p.bw.data(), 8, 8, 8, 5, 0}},
        {"short rows", {p.bw.data(), 7, 8, 8, 6, 0}},
        {"no pixels", {nullptr, 8, 8, 8, 6, 0}},
    };
    for (auto &c : cases) {
        EXPECT_EQ(bDistBwCheck(&g, &c.bw, 3), &g) << c.what;
        EXPECT_EQ(wDistBwCheck(&g, &c.bw, 3), &g) << c.what;
        EXPECT_EQ(p.bw, before) << c.what;
    }
    CdImage b = p.bwImage(p.bw);
    // The result is the gray pointer even on refusal, so a null gray image gives null and a null
    // binary image gives the gray one.
    EXPECT_EQ(bDistBwCheck(nullptr, &b, 3), nullptr);
    EXPECT_EQ(wDistBwCheck(&g, nullptr, 3), &g);
    EXPECT_EQ(p.bw, before);
}

}  // namespace
