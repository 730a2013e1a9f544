// Skew estimation and deskew (see skew.h).
//
// The vote: every outline point votes, for each of the 360 angles, for the distance of its line
// from the origin (rho = x sin + y cos in 8-bit fixed point, offset by half the height). Each rho
// column of the accumulator then gives its strongest angle that column's count, so a long straight
// outline counts once at its own angle. The pick looks for the strongest pair of neighbouring
// angles outside the level band (+-1 degree) above a floor taken from the band itself, then lets
// the band compete; small images with little evidence fall back to level.
#include "ocr/cardvision/analysis/skew.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "ocr/cardvision/analysis/contour_block.h"
#include "ocr/cardvision/analysis/half_image.h"
#include "ocr/cardvision/analysis/image_util.h"
#include "ocr/cardvision/analysis/rect_line_bw.h"
#include "ocr/cardvision/analysis/rotation.h"

extern "C" {
// SineTableInit fills both tables: entry k holds 256 times the sine or cosine of (2k - 360) / 8
// degrees, cut to an integer. They stay zero until it has run, so each estimator calls it before
// voting.
int sin256[360];
int cos256[360];
// Non-zero once both tables are filled; it is set after the last entry, and later calls of
// SineTableInit then return at once.
int cosin_flg = 0;
CdRect GetAngle_Range = {0, 0, 0, 0};
}

namespace {

constexpr int kAngles = 360;
// The index of the level angle: (2 * 180 - 360) / 8 is 0 degrees. The level band 176 to 184 lies
// symmetrically around it.
constexpr int kLevel = 180;

// One index step is a quarter of a degree, so 0 to 359 cover -45 to 44.75 degrees; index 184, for
// example, gives 8 * 0.125 = 1 degree. Tilts beyond that range cannot be reported and need the
// quarter-turn logic of the mode argument.
float angleOf(int index) { return static_cast<float>(2 * index - 360) * 0.125f; }

// The dead zone of the preview estimates: only index 180 falls inside it.
float previewResult(float angle) { return angle >= -0.1f && angle <= 0.2f ? 0.0f : angle; }

// The pair rule: the stronger neighbour of j forms a pair with it; returns the pair's sum and its
// stronger member (j itself on a tie).
int pairAt(const int *score, int j, int *member) {
    // Both neighbours are read, so j must stay within 1 to 358. With scores 5, 9, 7 the right
    // neighbour wins, the sum is 16 and the member is j; with 5, 6, 7 the sum is 13 and the member
    // is j + 1.
    int l = score[j - 1], c = score[j], r = score[j + 1];
    if (r < l) {
        *member = c >= l ? j : j - 1;
        return c + l;
    }
    *member = c >= r ? j : j + 1;
    return c + r;
}

// Clearing the pointer makes a second call on the same record do nothing.
void arenaFree(CdImage *im) {
    if (im->pixels) Mpree(im->pixels);
    im->pixels = nullptr;
}

// A record of the given geometry over a new arena buffer of bpl x (h + extraRows) bytes.
bool newPlane(CdImage *im, int w, int h, int bpl, int extraRows) {
    *im =
        CdImage{cdimg::arenaBytes(static_cast<long long>(bpl) * (h + extraRows)), bpl, 8, w, h, 0};
    return im->pixels != nullptr;
}

// The content span along one axis of `size` lines, an 8-line margin ignored: hi is the last line
// from size - 8 down to 9 with ink (8 when none), lo the first from 8 up to hi - 1 (hi when none,
// 8 when hi < 9).
template <typename HasInk>
void inkSpan(int size, HasInk has, int *lo, int *hi) {
    *hi = 8;
    // Scanning from the far end finds hi first, because the search for lo is bounded by it. With
    // fewer than 17 lines this loop does not run and both ends stay at 8, an empty span.
    for (int k = size - 8; k >= 9; --k)
        if (has(k)) {
            *hi = k;
            break;
        }
    *lo = *hi < 9 ? 8 : *hi;
    if (*hi < 9) return;
    for (int k = 8; k < *hi; ++k)
        if (has(k)) {
            *lo = k;
            break;
        }
}

// The line-edge extraction behind xExpand_OutLine; false (nothing changed) without memory.
bool outline(unsigned char *edge, const unsigned char *gray, int pitch, int width, int height,
             int gapLimit, bool scoreFlag, CdRect *box, int *score) {
    // The score is cleared before the checks, so a caller sees 0 for each early return.
    if (score) *score = 0;
    if (!edge || !gray || width <= 0 || height <= 0 || pitch < width) return false;
    if (static_cast<long long>(pitch) * height > INT_MAX) return false;
    // The row loops multiply in 64 bits, but the buffer must still fit an int because the helpers
    // take int sizes; the test above guarantees that.
    const long long size = static_cast<long long>(pitch) * height;
    cdimg::ArenaBlock block(size);
    if (!block) return false;
    unsigned char *wk = block.get();
    std::memcpy(wk, gray, static_cast<size_t>(size));
    // Both planes share one pitch, so a single accessor serves them; the product is widened before
    // the multiplication to avoid overflow in int.
    auto at = [pitch](unsigned char *b, int x, int y) -> unsigned char & {
        return b[static_cast<long long>(y) * pitch + x];
    };
    // White margins and the outermost edge point of each column.
    for (int x = 0; x < width; ++x) {
        int y = 0;
        while (y < height && at(wk, x, y) == 255) at(edge, x, y++) = 255;
        // A column that is white from top to bottom has no outline point to remove, and its edge
        // column is already blank.
        if (y >= height) continue;
        at(edge, x, y) = 255;
        // The upward scan stops at this row, so a column with ink in a single row is not handled
        // twice. Edge points strictly between the two outermost ink pixels are kept.
        const int topEnd = y;
        int yb = height - 1;
        while (yb > topEnd && at(wk, x, yb) == 255) at(edge, x, yb--) = 255;
        if (yb > topEnd) at(edge, x, yb) = 255;
    }
    // Gaps of up to gapLimit between edge points are closed, smearing the text of a line.
    std::memcpy(wk, edge, static_cast<size_t>(size));
    // Gaps are measured in edge but filled in wk, so a filled gap cannot count as ink and lengthen
    // the next one. Two rows and two columns at the border stay out of the smear.
    for (int y = 2; y <= height - 3; ++y) {
        int run = 0, zeros = 0;
        for (int x = 2; x <= width - 3; ++x) {
            if (at(edge, x, y)) {
                ++run;
                continue;
            }
            // A gap is closed only when at least two edge points lie to its left in the row, which
            // keeps the left margin open. With gapLimit 8 and points at x = 10, 11 and 16, the run
            // before 10 has zeros at 0 and stays, while 12 to 15 is a run of 4 with zeros at 2 and
            // turns black. A run that reaches the right border without another point is never
            // filled.
            if (run >= 1 && run <= gapLimit && zeros >= 2)
                for (int k = x - run; k < x; ++k) at(wk, k, y) = 0;
            run = 0;
            ++zeros;
        }
    }
    // The score is taken from the smeared plane, before edge is rewritten, so it measures the
    // joined text rather than single strokes.
    if (scoreFlag && score) *score = xyComponent_Bycontour(wk, pitch, height);
    if (box) {
        // A row or column counts as content only with more than 7 black pixels inside the 8-pixel
        // margin, so that small specks do not widen the box.
        auto rowInk = [&](int y) {
            int n = 0;
            for (int x = 8; x < width - 8; ++x) n += at(wk, x, y) == 0;
            return n > 7;
        };
        auto colInk = [&](int x) {
            int n = 0;
            for (int y = 8; y < height - 8; ++y) n += at(wk, x, y) == 0;
            return n > 7;
        };
        int top, bottom, left, right;
        inkSpan(height, rowInk, &top, &bottom);
        inkSpan(width, colInk, &left, &right);
        *box = CdRect{left, top, right, bottom};
    }
    // The upper and lower outlines of the smeared text remain.
    for (int y = 0; y < height; ++y)
        std::memset(edge + static_cast<long long>(y) * pitch, 255, static_cast<size_t>(width));
    // A black pixel pair survives only on the border of a smear: if the pixels above and below are
    // both black it is interior and is skipped. Of the rest, a point is kept when the pair above
    // or the pair below has equal values, which holds along level stretches; where both pairs
    // differ the outline is stepping, and the point is dropped. One border row and column are left
    // out because the neighbours are read directly.
    for (int y = 1; y <= height - 2; ++y) {
        for (int x = 1; x <= width - 2; ++x) {
            if (at(wk, x, y) != 0 || at(wk, x + 1, y) != 0) continue;
            if (at(wk, x, y + 1) == 0 && at(wk, x, y - 1) == 0) continue;
            if (at(wk, x + 1, y + 1) == at(wk, x, y + 1) ||
                at(wk, x, y - 1) == at(wk, x + 1, y - 1))
                at(edge, x, y) = 0;
        }
    }
    return true;
}

// Vote on the outline points of E (made from gray image t) over the window; E and t share pitch.
float voteOutlines(CdImage *e, const CdImage *t, int gap, int x0, int y0, int x1, int y1) {
    // The full row pitch is passed as the width, so padding columns are outlined too. A failure
    // gives 0, which callers cannot tell from a level result. Since e is overwritten, a second
    // vote needs a fresh edge map.
    if (!outline(e->pixels, t->pixels, e->bytesPerLine, e->bytesPerLine, e->height, gap, false,
                 nullptr, nullptr))
        return 0.0f;
    int evidence = 0;
    return GetAngle_byHoughTrans(e, x0, y0, x1, y1, &evidence, 0);
}

// The gray work copy of a deskew (row pitch pitch): 24- and 32-bit pixels as the mean of their
// first three bytes, 8-bit rows copied.
unsigned char *grayCopy(const CdImage *im, int p, long long pitch) {
    long long s = pitch * im->height;
    unsigned char *g = cdimg::arenaBytes(s + 8LL * im->bytesPerLine);
    if (!g) return nullptr;
    // The white fill covers the padding right of the image width, which would otherwise reach the
    // estimators as random ink, because they treat the pitch as the width.
    std::memset(g, 255, static_cast<size_t>(s));
    for (int y = 0; y < im->height; ++y) {
        const unsigned char *row = im->pixels + static_cast<long long>(y) * im->bytesPerLine;
        unsigned char *out = g + y * pitch;
        if (p == 1) {
            std::memcpy(out, row, static_cast<size_t>(im->width));
            continue;
        }
        for (int x = 0; x < im->width; ++x, row += p)
            out[x] = static_cast<unsigned char>((row[0] + row[1] + row[2]) / 3);
    }
    return g;
}

// The result doubles as the pixel step in bytes; 0 marks a depth the deskew functions refuse.
int depthBytes(const CdImage *im) {
    switch (im->bitsPerPixel) {
        case 8:
            return 1;
        case 24:
            return 3;
        case 32:
            return 4;
        default:
            return 0;
    }
}

// Estimate from the gray copy of an image (mode 0 unless given); 0 without memory.
float estimateImage(const CdImage *im, int p, int *mode) {
    long long pitch = cdimg::round4(im->width);
    // The copy belongs to this function and is released before returning, whatever the estimate.
    // The fixed scale 0 selects the default reduction by 4 and the default voting window.
    unsigned char *g = grayCopy(im, p, pitch);
    if (!g) return 0.0f;
    float a = GetAngle_FrameWhiteImage(g, static_cast<int>(pitch), im->height, mode, 0);
    Mpree(g);
    return a;
}

// -90 is rewritten as 270, the form in which the quarter turn is passed on. Any depth but 8 bits
// is left as it is and reported as unchanged, not as a failure.
CdTurn turn8(CdImage *im, int fill, float angle) {
    if (angle == -90.0f) angle = 270.0f;
    if (im->bitsPerPixel != 8) return CdTurn::kUnchanged;
    return cdRotate(im, {fill, angle, 1, 1024, true, true, false});
}

// The counterpart of turn8 for 24- and 32-bit pixels; an 8-bit image comes back unchanged, so the
// caller has to pick the right one of the two.
CdTurn turnColour(CdImage *im, int fill, float angle) {
    if (angle == -90.0f) angle = 270.0f;
    int p = im->bitsPerPixel == 24 ? 3 : im->bitsPerPixel == 32 ? 4 : 0;
    if (!p) return CdTurn::kUnchanged;
    return cdRotate(im, {fill, angle, p, 1024, true, true, false});
}

// 32-bit images are measured but, taking the 8-bit branch, not turned.
float deskew(CdImage *im, float angle, int mode, int fill) {
    if (!im || !im->pixels || !cdimg::usableAngle(angle)) return 0.0f;
    int p = depthBytes(im);
    if (!p) return 0.0f;
    if (!cdimg::usable(im, p)) return 0.0f;
    long long s = cdimg::round4(im->width) * im->height;
    if (s < 64) return 0.0f;
    // An angle of exactly 0 asks for an estimate. A caller's non-zero angle is used as given, and
    // mode then keeps the caller's value; during an estimate a non-zero mode may be changed to 90.
    if (angle == 0.0f) {
        // Without memory for the copy the estimate is 0, and nothing turns.
        if (s + 8LL * im->bytesPerLine > INT_MAX) return 0.0f;
        angle = estimateImage(im, p, &mode);
    }
    if (p == 3) {
        if (mode == 90 && turnColour(im, fill, 90.0f) == CdTurn::kNoMemory) return 0.0f;
        if (turnColour(im, fill, angle) == CdTurn::kNoMemory) return 0.0f;
        return angle;
    }
    // Estimates lie between -45 and 44.75 degrees, so they always pass this test; it matters for
    // angles supplied by the caller, where only small tilts and the three right angles are turned.
    if ((angle >= -50.0f && angle <= 50.0f) || angle == 90.0f || angle == 270.0f ||
        angle == 180.0f) {
        if (turn8(im, fill, angle) == CdTurn::kNoMemory) return 0.0f;
    }
    if (mode == 90) {
        if (turn8(im, fill, 270.0f) == CdTurn::kNoMemory) return 0.0f;
        // The returned angle includes the quarter turn on this branch: a tilt of 2 degrees with
        // mode 90 gives 272.
        angle += 270.0f;
    }
    return angle;
}

}  // namespace

int cdHoughPick(const int *score, int h, int w, int scale, int *evidence) {
    // The level band sets its own bar: a tilt must beat the strongest level pair, though never
    // more than 120. Images over 200 rows need at least 60, and from 307200 pixels (640 x 480) the
    // bar is always 120.
    int base = std::max(score[kLevel - 1], score[kLevel + 1]) + score[kLevel];
    if (base < 60 && h > 200) base = 60;
    int floor = static_cast<long long>(h) * w >= 307200 ? 120 : std::min(base, 120);
    int t = floor, best = kLevel;
    // The range keeps clear of both ends of the table, where pairAt would read outside it. As the
    // comparison is strict, the lowest index wins among equal pairs.
    for (int j = 4; j <= 355; ++j) {
        if (j >= 176 && j <= 184) continue;
        int member = j, sum = pairAt(score, j, &member);
        if (sum > t) {
            t = sum;
            best = member;
        }
    }
    // The evidence is the best sum outside the level band, or the floor when no tilt passed it;
    // the band's own sum is not reported.
    if (evidence) *evidence = t;
    // The band starts from the tilt's sum, so a near-level pair replaces the tilt only by being
    // strictly stronger.
    int band = t, best2 = best;
    for (int j = 176; j <= 184; ++j) {
        int member = j, sum = pairAt(score, j, &member);
        if (sum > band) {
            band = sum;
            best2 = member;
        }
    }
    // Thin evidence falls back to level: below 160 for images over 200 rows, below 100 for those
    // over 120 rows. Smaller images keep their pick however weak it is.
    if (band < 160 && (h > 200 || (band < 100 && h > 120))) best2 = kLevel;
    // At these two scales a clear tilt is preferred even if the band is slightly stronger. With t
    // = 150 and band = 160 the limit is 144, so the tilt is returned; with band = 170 it is 153
    // and best2 is returned. This test comes after the fallback and overrides it.
    if ((scale == 400 || scale == 800) && t > 120 && t > band * 9 / 10) return best;
    return best2;
}

extern "C" {

void SineTableInit() {
    if (cosin_flg) return;
    // Index 0 is -45 degrees, where 256 * 0.7071 gives 181; the loop starts at 1.
    sin256[0] = -181;
    cos256[0] = 181;
    for (int k = 1; k < kAngles; ++k) {
        float theta = static_cast<float>(2 * k - 360) * 0.125f;
        float rad = static_cast<float>(theta / 57.29577951);
        // The cast cuts towards zero: index 181, a quarter of a degree, gives sine 1 (from 1.117)
        // and cosine 255 (from 255.998), while index 180 gives exactly 0 and 256.
        sin256[k] = static_cast<int>(256.0f * std::sin(rad));
        cos256[k] = static_cast<int>(256.0f * std::cos(rad));
    }
    cosin_flg = 1;
}

float GetAngle_byHoughTrans(const CdImage *image, int x0, int y0, int x1, int y1, int *evidence,
                            int scale) {
    if (evidence) *evidence = 0;
    if (!cdimg::usable(image, 1)) return 0.0f;
    SineTableInit();
    const int h = image->height, w = image->width;
    // Distances are offset by half the height and kept in 2 * h bins per angle, so the accumulator
    // takes 2 * h * 360 ints; the next test keeps its byte size within an int.
    const long long rhos = 2LL * h;
    if (rhos * kAngles * 4 > INT_MAX) return 0.0f;
    cdimg::ArenaBlock block(rhos * kAngles * 4);
    if (!block) return 0.0f;
    int *acc = reinterpret_cast<int *>(block.get());
    std::memset(acc, 0, static_cast<size_t>(rhos * kAngles * 4));
    // The window is half open and clipped to the image. A window that is empty after clipping
    // casts no votes, and the pick then returns level.
    x0 = std::clamp(x0, 0, w);
    x1 = std::clamp(x1, 0, w);
    y0 = std::clamp(y0, 0, h);
    y1 = std::clamp(y1, 0, h);
    for (int y = y0; y < y1; ++y) {
        const unsigned char *row = image->pixels + static_cast<long long>(y) * image->bytesPerLine;
        for (int x = x0; x < x1; ++x) {
            // Only pixels of value 0 vote, so the edge map must use 0 for its points.
            if (row[x]) continue;
            for (int k = 0; k < kAngles; ++k) {
                // For a level line at y = 100 in a 400-row image, index 180 gives 200 + (256 * 100
                // >> 8) = 300 for every x, so the whole line lands in one bin. At index 0 the
                // point x = 400, y = 0 gives 200 - 283 = -83 and is dropped by the range test
                // below. The products are 64-bit so that large coordinates cannot overflow.
                long long rho = h / 2 + ((static_cast<long long>(sin256[k]) * x +
                                          static_cast<long long>(cos256[k]) * y) >>
                                         8);
                if (rho > 0 && rho < rhos) ++acc[k * rhos + rho];
            }
        }
    }
    int score[kAngles] = {};
    for (long long rho = 0; rho < rhos; ++rho) {
        // Each distance gives its votes to one angle alone, the lowest index on a tie. Otherwise a
        // long line would also score at the many angles it crosses.
        int bestK = 0, bestV = acc[rho];
        for (int k = 1; k < kAngles; ++k) {
            int v = acc[k * rhos + rho];
            if (v > bestV) {
                bestV = v;
                bestK = k;
            }
        }
        // A line needs at least nine points in its bin; shorter alignments are treated as chance
        // and add nothing.
        if (bestV > 8) score[bestK] += bestV;
    }
    return angleOf(cdHoughPick(score, h, w, scale, evidence));
}

int xExpand_OutLine(unsigned char *edge, const unsigned char *gray, int pitch, int width,
                    int height, int gapLimit, int scoreFlag, CdRect *box) {
    int score = 0;
    // The outcome of outline is not passed on: 0 comes back for a failure as well as for a
    // scoreFlag of 0, and in the latter case edge and box have still been written.
    outline(edge, gray, pitch, width, height, gapLimit, scoreFlag != 0, box, &score);
    return score;
}

float GetAngle_ForSegBlockImage(const CdImage *image) {
    if (!cdimg::usable(image, 1) || image->bitsPerPixel != 8) return 0.0f;
    SineTableInit();
    CdImage t{}, e{};
    if (!make_ThickHalfImage(image, &t)) return 0.0f;
    float angle = 0.0f;
    if (newPlane(&e, t.width, t.height, t.bytesPerLine, 4)) {
        CDimg_kEdge(&t, &e.pixels, 60);
        const int p = t.bytesPerLine, h = t.height;
        // The vote covers the middle half of the width and the middle three fifths of the height,
        // leaving out the borders of the picture.
        angle = voteOutlines(&e, &t, 8, p / 4, h / 5, p * 3 / 4, h * 4 / 5);
        arenaFree(&e);
    }
    arenaFree(&t);
    return previewResult(angle);
}

float old_GetAngle_ForSegBlockImage(const CdImage *image) {
    if (!cdimg::usable(image, 1) || image->bitsPerPixel != 8) return 0.0f;
    SineTableInit();
    CdImage t{}, e{};
    if (!make_ThickHalfImage(image, &t)) return 0.0f;
    float angle = 0.0f;
    if (newPlane(&e, t.width, t.height, t.bytesPerLine, 4)) {
        if (RectLineCDBW(0, &t, nullptr, nullptr, &e, 10, 110, 30, 0)) {
            const int p = t.bytesPerLine, h = t.height;
            RectLineCDBW(0, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0);
            // xExpand_OutLine changes E in place, so each window votes on its own copy.
            cdimg::ArenaBlock copy(static_cast<long long>(p) * h);
            if (copy) {
                std::memcpy(copy.get(), e.pixels, static_cast<size_t>(p) * h);
                float a1 = voteOutlines(&e, &t, 8, p / 4, h / 4, p * 3 / 4, 3 * h / 4);
                std::memcpy(e.pixels, copy.get(), static_cast<size_t>(p) * h);
                float a2 = voteOutlines(&e, &t, 8, p / 3, h / 3, p * 2 / 3, h * 2 / 3);
                // The reading further from level wins, so 0.5 and -1.25 give -1.25; on equal size
                // the larger window's value is kept.
                angle = std::fabs(a2) > std::fabs(a1) ? a2 : a1;
            }
        }
        RectLineCDBW(0, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0);
        arenaFree(&e);
    }
    arenaFree(&t);
    return previewResult(angle);
}

float GetAngle_FrameWhiteImage(const unsigned char *gray, int pitch, int rows, int *mode,
                               int scale) {
    if (!gray || pitch < 4 || rows <= 0) return 0.0f;
    SineTableInit();
    // The reduction factor depends on the scale: 1600 is used at full size, 800 is halved, 300 is
    // cut to a third and the rest to a quarter. Scale 400 is halved only up to 400 rows.
    int f = 4;
    if (scale == 1600)
        f = 1;
    else if (scale == 800 || (scale == 400 && rows <= 400))
        f = 2;
    else if (scale == 300)
        f = 3;
    const int rp = pitch / f, rh = rows / f;
    if (rp <= 0 || rh <= 0) return 0.0f;
    CdImage r{};
    if (!newPlane(&r, rp, rh, rp, 4)) return 0.0f;
    auto src = [&](int x, int y) { return gray[static_cast<long long>(y) * pitch + x]; };
    // Counts sampled pixels that are neither near black nor near white. It tells GetAngle_SubImage
    // whether the picture is still gray; at factor 1 it stays 0, so the image is then taken as
    // already two-level.
    int n = 0;
    for (int y = 0; y < rh; ++y) {
        for (int x = 0; x < rp; ++x) {
            int sx = f * x, sy = f * y, v;
            if (f == 1) {
                v = src(sx, sy);
            } else if (f == 2) {
                v = std::min({src(sx, sy), src(sx + 1, sy), src(sx, sy + 1)});
                n += v >= 0 && src(sx, sy) >= 2 && src(sx, sy) <= 253;
            } else {
                // The darkest of the 2 x 2 pixels is kept, so dark strokes thinner than the
                // reduction step are less likely to vanish. The + 1 reads stay inside the image
                // because the factor here is at least 3.
                v = std::min({src(sx, sy), src(sx + 1, sy), src(sx, sy + 1), src(sx + 1, sy + 1)});
                n += src(sx, sy) >= 1 && src(sx, sy) <= 254;
            }
            r.pixels[static_cast<long long>(y) * rp + x] = static_cast<unsigned char>(v);
        }
    }
    CdRect hint{GetAngle_Range.left / f, GetAngle_Range.top / f, GetAngle_Range.right / f,
                GetAngle_Range.bottom / f};
    float a = GetAngle_SubImage(&r, mode, scale, &hint, n);
    arenaFree(&r);
    return a;
}

float GetAngle_SubImage(const CdImage *reduced, int *mode, int scale, const CdRect *, int count) {
    if (!cdimg::usable(reduced, 1)) return 0.0f;
    SineTableInit();
    // A copy of the record allows the depth to be set to 8 without touching the caller's; the
    // pixels are shared, not copied.
    CdImage s = *reduced;
    s.bitsPerPixel = 8;
    const int p = s.bytesPerLine, rows = s.height;
    const long long size = static_cast<long long>(p) * rows;
    CdImage e{};
    if (!newPlane(&e, s.width, rows, p, 4)) return 0.0f;
    bool made = true;
    if (count < 1) {
        // With no intermediate gray values the reduced image serves as its own edge map.
        std::memcpy(e.pixels, s.pixels, static_cast<size_t>(size));
    } else {
        made = RectLineCDBW(0, &s, nullptr, nullptr, &e, 20, 110, 20, 1) == OCR_OK;
        RectLineCDBW(0, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0);
    }
    int m = mode ? *mode : 0;
    int w = p, h = rows;
    int evidence = 50;  // mode 0 always votes: the vote's floors reject thin evidence
    float angle = 0.0f;
    if (!made) {
        arenaFree(&e);
        return 0.0f;
    }
    // Mode 0 looks for tilt in the given orientation only, and *mode is not written, so such a
    // caller never gets 90 back.
    if (m == 0) {
        if (!outline(e.pixels, s.pixels, p, p, rows, 16, false, nullptr, nullptr)) {
            arenaFree(&e);
            return 0.0f;
        }
    } else {
        cdimg::ArenaBlock ts(size), te(size);
        if (!ts || !te) {
            arenaFree(&e);
            return 0.0f;
        }
        std::memcpy(ts.get(), s.pixels, static_cast<size_t>(size));
        std::memcpy(te.get(), e.pixels, static_cast<size_t>(size));
        // Both the image and its edge map are turned by a quarter, so that columns of text can be
        // scored as rows. The turned planes have rows as their pitch and p lines, which is why the
        // second outline call swaps these arguments.
        DegAng90(270, ts.get(), p, rows);
        DegAng90(270, te.get(), p, rows);
        CdRect box{};
        int hs = 0, vs = 0;
        if (!outline(e.pixels, s.pixels, p, p, rows, 16, true, (m & 2) ? &box : nullptr, &hs) ||
            !outline(te.get(), ts.get(), rows, rows, p, 16, true, nullptr, &vs)) {
            arenaFree(&e);
            return 0.0f;
        }
        // The turned orientation is taken only if it scores higher and reaches at least 16. Its
        // plane has the same byte size, so it can be copied over e once the geometry is swapped;
        // the vote below then works in turned coordinates.
        if (hs < vs && vs > 15) {
            std::memcpy(e.pixels, te.get(), static_cast<size_t>(size));
            e.width = rows;
            e.bytesPerLine = rows;
            e.height = p;
            w = rows;
            h = p;
            m = 90;
        }
        // 90 itself has bit 1 set, so this test also runs after the swap above. If the caller's
        // mode lacked the bit, box is still all zero and the comparison fails.
        if ((m & 2) && box.bottom - box.top > box.right - box.left) m = 90;
        evidence = vs;
        if (mode) *mode = m;
    }
    // Below 50 no vote is held and the angle stays 0, although *mode may already say 90.
    if (evidence >= 50) {
        int x0, x1, y0, y1;
        switch (scale) {
            case 100:
                x0 = w / 8, x1 = w * 3 / 4, y0 = h / 16, y1 = h / 2;
                break;
            case 200:
                x0 = w / 4, x1 = w * 14 / 16, y0 = h / 4, y1 = h * 10 / 16;
                break;
            case 900:
                x0 = w / 5, x1 = w * 4 / 5, y0 = h / 4, y1 = h * 3 / 4;
                break;
            default:
                // Most of the picture votes by default: for 800 x 480 that is x from 100 to 750
                // and y from 30 to 450.
                x0 = w / 8, x1 = w * 15 / 16, y0 = h / 16, y1 = h * 15 / 16;
                break;
        }
        int ev = 0;
        angle = GetAngle_byHoughTrans(&e, x0, y0, x1, y1, &ev, scale);
    }
    arenaFree(&e);
    return angle;
}

float stdDegAngle_Proc(CdImage *image, float angle, int mode) {
    return deskew(image, angle, mode, 255);
}

float DegAngle_ProcFillV(CdImage *image, float angle, int mode, int fill) {
    return deskew(image, angle, mode, fill);
}

float stdExDegAngle_Proc(const CdImage *src, CdImage *out, float angle) {
    if (!src || !out || !src->pixels || !cdimg::usableAngle(angle)) return 0.0f;
    const int p = depthBytes(src);
    if (!p || !cdimg::usable(src, p)) return 0.0f;
    const bool colour = p > 1;
    // Right angles are applied without measuring. Another usable value is not applied: the tilt is
    // estimated from the image instead. *out is written only on success and then holds a new arena
    // buffer, while src stays untouched.
    if (angle == 90.0f || angle == 180.0f || angle == 270.0f) {
        const long long s = cdimg::byteSize(src);
        CdImage copy = *src;
        copy.pixels = cdimg::arenaBytes(s);
        if (!copy.pixels) return 0.0f;
        std::memcpy(copy.pixels, src->pixels, static_cast<size_t>(s));
        // The choice goes by pixel size, so 32-bit images are really turned here, unlike in
        // deskew.
        CdTurn t = colour ? turnColour(&copy, 255, angle) : turn8(&copy, 255, angle);
        if (t == CdTurn::kNoMemory) {
            Mpree(copy.pixels);
            return 0.0f;
        }
        *out = copy;
        return angle;
    }
    int mode = 0;
    long long pitch = cdimg::round4(src->width);
    if (pitch * src->height + 8LL * src->bytesPerLine > INT_MAX) return 0.0f;
    float found = estimateImage(src, p, &mode);
    // Estimates come in quarter degrees, so only an exact 0 falls in this range; *out is then left
    // as it was.
    if (static_cast<double>(found) >= -0.01 && static_cast<double>(found) <= 0.02) return 0.0f;
    const float s = std::sin(static_cast<float>(found / 57.29577951));
    // The canvas grows on each side by the shift the tilt causes across the other dimension. For
    // 1000 x 800 at 2 degrees the sine is 0.0349, so the margins are 27 and 34 and the canvas is
    // 1054 x 868. It is enlarged before the turn so that the corners have room.
    const long long ow = src->width + 2LL * std::llabs(static_cast<long long>(src->height * s));
    const long long oh = src->height + 2LL * std::llabs(static_cast<long long>(src->width * s));
    const long long obpl = cdimg::round4(ow * p);
    if (obpl * oh > INT_MAX) return 0.0f;
    CdImage o{cdimg::arenaBytes(obpl * oh), static_cast<int>(obpl), src->bitsPerPixel,
              static_cast<int>(ow),         static_cast<int>(oh),   src->reserved};
    if (!o.pixels) return 0.0f;
    std::memset(o.pixels, 255, static_cast<size_t>(obpl * oh));
    // The source is centred on the white canvas; dx counts pixels and is scaled by p when the row
    // address is formed.
    const long long dx = (ow - src->width) / 2, dy = (oh - src->height) / 2;
    for (int y = 0; y < src->height; ++y)
        std::memcpy(o.pixels + (y + dy) * obpl + dx * p,
                    src->pixels + static_cast<long long>(y) * src->bytesPerLine,
                    static_cast<size_t>(src->width) * p);
    CdTurn t = colour ? turnColour(&o, 255, found) : turn8(&o, 255, found);
    if (t == CdTurn::kNoMemory) {
        Mpree(o.pixels);
        return 0.0f;
    }
    *out = o;
    return found;
}

}  // extern "C"
