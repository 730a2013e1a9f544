// Contour-based cleaning and line removal (see contour_clean.h).
//
// The contour members share one pass: prepare the image as a trace image, trace every outline
// once in raster order, let the member record its box or erase its outline pixels, and restore
// the image. The line members run the run extractor on packed copies and whiten what it keeps.
#include "ocr/cardvision/analysis/contour_clean.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "ocr/cardvision/analysis/bounds.h"
#include "ocr/cardvision/analysis/half_image.h"
#include "ocr/cardvision/analysis/image_util.h"
#include "ocr/cardvision/analysis/line_mask.h"
#include "ocr/cardvision/analysis/trace_prep.h"

namespace {

using cdtrace::contourPass;
using cdtrace::Verdict;

// A packed plane the members accept: pixels given, at least minSide pixels each way, and its
// byte count an int.
bool planeFits(const unsigned char *p, int width, int height, int minSide) {
    // The product is formed in 64 bits before the comparison, so a 50000 x 50000 plane (2.5
    // billion bytes) is refused instead of wrapping round to a small int.
    return p && width >= minSide && height >= minSide &&
           static_cast<long long>(width) * height <= INT_MAX;
}

// A packed width x height copy of an image's pixels (the extractors work on packed planes).
struct Packed {
    // Empty when the arena had no room. The constructor cannot report that, so users test block
    // before calling at or commit or using the view's pixels.
    cdimg::ArenaBlock block;
    // w is also the row stride: the copy has no padding, whatever the source's bytesPerLine was.
    int w, h;
    explicit Packed(const CdImage *im)
        : block(static_cast<long long>(im->width) * im->height), w(im->width), h(im->height) {
        if (!block) return;
        for (int y = 0; y < h; ++y)
            std::memcpy(block.get() + static_cast<long long>(y) * w,
                        im->pixels + static_cast<long long>(y) * im->bytesPerLine,
                        static_cast<size_t>(w));
    }
    // There is no range check; callers keep x in 0..w-1 and y in 0..h-1.
    unsigned char at(int x, int y) const { return block.get()[static_cast<long long>(y) * w + x]; }
    // The copy as an image of its own, so that a member can work on it and commit at the end.
    CdImage view(const CdImage *like) const {
        // The view borrows the block's memory, so it must not be used after this Packed is gone.
        return CdImage{block.get(), w, like->bitsPerPixel, w, h, 0};
    }
    // Writes w bytes a row, leaving the padding of im alone; im must have the dimensions the copy
    // was taken with.
    void commit(CdImage *im) const {
        for (int y = 0; y < h; ++y)
            std::memcpy(im->pixels + static_cast<long long>(y) * im->bytesPerLine,
                        block.get() + static_cast<long long>(y) * w, static_cast<size_t>(w));
    }
};

using cdimg::rowOf;

// Whitens in the image every pixel the extracted copy keeps black, with `across` pixels on each
// side across the line direction.
void whitenLines(CdImage *im, const Packed &lines, bool horizontal, int across) {
    // lines must be a copy with the dimensions of im, since both are indexed with the same x and
    // y.
    for (int y = 0; y < im->height; ++y)
        for (int x = 0; x < im->width; ++x) {
            if (lines.at(x, y) != 0) continue;
            // With across 1, a horizontal line pixel at row 10 whitens rows 9 to 11 of its column,
            // which also takes the ragged rim the extractor did not keep.
            for (int d = -across; d <= across; ++d) {
                const int xx = horizontal ? x : x + d, yy = horizontal ? y + d : y;
                if (xx >= 0 && yy >= 0 && xx < im->width && yy < im->height)
                    rowOf(im, yy)[xx] = 255;
            }
        }
}

void whitenEdgeRows(CdImage *im, int rows) {
    // An image of at most 2 * rows rows turns white completely: with rows 2 and height 4, y < 2
    // and y >= 2 cover everything.
    for (int y = 0; y < im->height; ++y)
        if (y < rows || y >= im->height - rows)
            std::memset(rowOf(im, y), 255, static_cast<size_t>(im->width));
}

// Horizontal then vertical line removal with the given run extractors, each called as
// (plane, width, height, length) on a packed copy; lengths of 0 skip a direction. Everything
// happens on a work copy, committed only when every step had its memory.
template <typename Horizontal, typename Vertical>
int lineRemovalWith(CdImage *image, int vlen, int hlen, Horizontal horizontal, Vertical vertical,
                    float slope = 0.0f) {
    if (!cdimg::usable(image, 1)) return 0;
    Packed work(image);
    if (!work.block) return 0;
    CdImage view = work.view(image);
    CdImage *im = &view;
    // One direction: the extractor overwrites its plane with the lines it keeps, so it gets a
    // fresh copy, which then serves as the mask for whitening the work image.
    auto pass = [&](int len, auto fn, bool rows) {
        Packed copy(im);
        if (!copy.block) return false;
        CdImage cv = copy.view(im);
        if (slope != 0.0f && !ySlope_AdjustShape(&cv, slope)) return false;
        if (!fn(copy.block.get(), copy.w, copy.h, len)) return false;
        // The mask has to be sheared back by the opposite slope before use, because whitenLines
        // matches it pixel by pixel with the work image, which was never sheared.
        if (slope != 0.0f && !ySlope_AdjustShape(&cv, -slope)) return false;
        // Horizontal lines lose one extra row on either side; vertical lines lose only the pixels
        // the extractor kept.
        whitenLines(im, copy, rows, rows ? 1 : 0);
        return true;
    };
    // Horizontal lines go first, so the vertical pass copies an image already cut at the
    // crossings. A failing pass returns before the commit and the caller's image keeps its pixels.
    if (hlen && !pass(hlen, horizontal, true)) return 0;
    if (vlen && !pass(vlen, vertical, false)) return 0;
    // Runs even when both lengths are 0, so such a call still whitens the edge rows and returns 1.
    whitenEdgeRows(im, 2);
    work.commit(image);
    return 1;
}

int lineRemoval(CdImage *image, int vlen, int hlen, int vgap, int hgap) {
    // A third of the length is the shortest run that counts: for hlen 90, ink runs of 30 pixels or
    // more are joined across hgap, and the joined line must reach 90.
    return lineRemovalWith(
        image, vlen, hlen,
        [hgap](unsigned char *p, int w, int h, int len) {
            return xxBaseLineExtract(p, w, h, hgap, len / 3, len);
        },
        [vgap](unsigned char *p, int w, int h, int len) {
            return yyBaseLineExtract(p, w, h, vgap, len / 3, len);
        });
}

int boxCollect(CdImage *image, CdRect *boxes, int capacity, int minMoves, int minExtent) {
    if (!boxes || capacity <= 0) return 0;
    int n = 0;
    const bool ok =
        contourPass(image, 1, false, [&](const cdtrace::Outline &o, const unsigned char *) {
            // Box edges are inclusive, so an extent is one less than the pixel count: 40 means 41
            // columns or rows.
            const int ex = o.box.right - o.box.left, ey = o.box.bottom - o.box.top;
            // One large extent is enough, which lets long flat outlines through. Once the array is
            // full the pass goes on, but further boxes are dropped.
            if (o.moves > minMoves && (ex >= minExtent || ey >= minExtent) && n < capacity)
                boxes[n++] = o.box;
            return Verdict::Keep;
        });
    return ok ? n : 0;
}

}  // namespace

extern "C" {

int TRAXO_GetTraceElement(CdImage *image, int minlen, CdRect *boxes) {
    if (!boxes) return 0;
    int n = 0;
    const bool ok =
        contourPass(image, 1, false, [&](const cdtrace::Outline &o, const unsigned char *) {
            // Short outlines are neither reported nor erased. The length test comes first so that
            // small flat marks, such as dots, survive the erasing below.
            if (o.moves < minlen) return Verdict::Keep;
            // A difference below 3 means at most three rows; the width plays no part.
            if (o.box.bottom - o.box.top < 3) return Verdict::Erase;
            // The caller's array must have room for 256 boxes. Later outlines find no place in it,
            // but flat ones among them are still erased.
            if (n < 256) boxes[n++] = o.box;
            return Verdict::Keep;
        });
    return ok ? n : 0;
}

int ContourReferNoise_Delete(const CdImage *ref, CdImage *image, int maxlen) {
    // image is checked for null here because its size is read before contourPass sees it.
    if (!cdimg::usable(ref, 1) || !image || ref->width != image->width ||
        ref->height != image->height)
        return 0;
    return contourPass(image, 1, false,
                       [&](const cdtrace::Outline &o, const unsigned char *) {
                           // The outline's start pixel alone decides for the whole outline, and it
                           // is looked up with ref's own stride, which may differ from that of
                           // image.
                           const unsigned char r =
                               ref->pixels[static_cast<long long>(o.y) * ref->bytesPerLine + o.x];
                           return o.moves <= maxlen && r == 255 ? Verdict::Erase : Verdict::Keep;
                       })
               ? 1
               : 0;
}

int ContourNoise_Delete(CdImage *image, int maxlen) {
    return contourPass(image, 1, false,
                       [&](const cdtrace::Outline &o, const unsigned char *) {
                           return o.moves <= maxlen ? Verdict::Erase : Verdict::Keep;
                       })
               ? 1
               : 0;
}

int ContourWhiteNoise_Delete(CdImage *image, int maxsize, CdRect *boxes, int capacity) {
    if (!boxes || capacity <= 0) return 0;
    int n = 0;
    const bool ok =
        contourPass(image, 4, false, [&](const cdtrace::Outline &o, const unsigned char *) {
            const int ex = o.box.right - o.box.left, ey = o.box.bottom - o.box.top;
            // All three limits must hold. The move limit also rejects a convoluted shape that fits
            // a small box but has a long outline.
            if (o.moves < 160 && ex <= maxsize && ey <= maxsize && n < capacity) boxes[n++] = o.box;
            return Verdict::Keep;
        });
    return ok ? n : 0;
}

int Contour_RectOut(CdImage *image, CdRect *boxes, int capacity) {
    // A filled square of 41 pixels a side has extents of 40 but only 4 * 40 = 160 moves, so it
    // just fails; 42 pixels a side give 164 and pass.
    return boxCollect(image, boxes, capacity, 160, 40);
}

int Contour_ALLOut(CdImage *image, CdRect *boxes, int capacity) {
    // The extent limit of 0 accepts every box, so only the move count filters: an isolated pixel,
    // with no moves, is left out.
    return boxCollect(image, boxes, capacity, 1, 0);
}

int Delete_yochol(unsigned char *bw, int width, int height) {
    if (!planeFits(bw, width, height, 3)) return OCR_FAILED;
    const long long size = static_cast<long long>(width) * height;
    cdimg::ArenaBlock copy(size);
    if (!copy) return OCR_FAILED;
    // Decisions read the copy and results go to bw, so a pixel changed in this pass cannot
    // influence its neighbours and the scan order does not matter.
    std::memcpy(copy.get(), bw, static_cast<size_t>(size));
    const unsigned char *c = copy.get();
    auto ink = [&](int x, int y) { return c[static_cast<long long>(y) * width + x] == 0; };
    // The outermost rows and columns are skipped because every test reads all eight neighbours
    // unchecked; those pixels keep their values.
    for (int y = 1; y < height - 1; ++y)
        for (int x = 1; x < width - 1; ++x) {
            const bool l = ink(x - 1, y), r = ink(x + 1, y), u = ink(x, y - 1), d = ink(x, y + 1);
            // Counts the inked sides, 0 to 4. A white pixel is filled at 3 and also at 4, so
            // one-pixel holes close along with notches.
            const int straight = l + r + u + d;
            unsigned char &out = bw[static_cast<long long>(y) * width + x];
            // A bump: ink touching the stroke on one side only, white on the three others.
            if (ink(x, y) && straight == 1) {
                // The touched side must show three inked pixels in a row. The end of a
                // one-pixel-wide line has only one there and therefore stays.
                const bool onEdge = (u && ink(x - 1, y - 1) && ink(x + 1, y - 1)) ||
                                    (d && ink(x - 1, y + 1) && ink(x + 1, y + 1)) ||
                                    (l && ink(x - 1, y - 1) && ink(x - 1, y + 1)) ||
                                    (r && ink(x + 1, y - 1) && ink(x + 1, y + 1));
                if (onEdge) out = 255;
            }
            // A notch: white surrounded by ink on three straight sides.
            if (!ink(x, y) && straight >= 3) out = 0;
        }
    return OCR_OK;
}

int Delete_yochol2(unsigned char *bw, int width, int height) {
    if (!planeFits(bw, width, height, 1)) return OCR_FAILED;
    const long long size = static_cast<long long>(width) * height;
    cdimg::ArenaBlock copy(size);
    if (!copy) return OCR_FAILED;
    std::memcpy(copy.get(), bw, static_cast<size_t>(size));
    const unsigned char *c = copy.get();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            if (c[static_cast<long long>(y) * width + x] != 0) continue;
            int n = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int xx = x + dx, yy = y + dy;
                    // Positions outside the plane count as white, so a stroke that runs into the
                    // image edge is treated as ending there.
                    if ((dx || dy) && xx >= 0 && yy >= 0 && xx < width && yy < height)
                        n += c[static_cast<long long>(yy) * width + xx] == 0;
                }
            // An isolated pixel (n = 0) stays. A straight one-pixel line of 5 pixels becomes 3,
            // and a pair of pixels vanishes, since each sees the other in the copy.
            if (n == 1) bw[static_cast<long long>(y) * width + x] = 255;
        }
    return OCR_OK;
}

int RectAreaCpy(const CdImage *src, const CdRect *rect, CdImage *dst) {
    if (!cdimg::usable(src, 1) || !cdimg::usable(dst, 1) || !rect) return OCR_FAILED;
    const int l = std::max(rect->left, 0), t = std::max(rect->top, 0);
    const int r = std::min({rect->right, src->width - 1, dst->width - 1});
    const int b = std::min({rect->bottom, src->height - 1, dst->height - 1});
    // Reached for an inverted rectangle as well as for one entirely outside either image.
    if (l > r || t > b) return OCR_FAILED;
    for (int y = t; y <= b; ++y)
        std::memcpy(dst->pixels + static_cast<long long>(y) * dst->bytesPerLine + l,
                    src->pixels + static_cast<long long>(y) * src->bytesPerLine + l,
                    static_cast<size_t>(r - l + 1));
    return OCR_OK;
}

int Get_RectCDImg(const CdImage *src, const CdRect *rect, CdImage *dst) {
    // Past this check dst is reset before anything else can fail, so its old pointer is lost and a
    // failed call leaves null pixels.
    if (!dst) return OCR_FAILED;
    *dst = CdImage{nullptr, 0, 8, 0, 0, 0};
    if (!cdimg::usable(src, 1) || !rect) return OCR_FAILED;
    const int l = std::max(rect->left, 0), t = std::max(rect->top, 0);
    const int r = std::min(rect->right, src->width - 1),
              b = std::min(rect->bottom, src->height - 1);
    if (l > r || t > b) return OCR_FAILED;
    const int w = r - l + 1, h = b - t + 1;
    // A crop 10 pixels wide gets rows of 12 bytes; the 255 fill below also sets the two padding
    // bytes.
    const long long bpl = cdimg::round4(w);
    unsigned char *p = cdimg::arenaBytes(bpl * h);
    if (!p) return OCR_FAILED;
    std::memset(p, 255, static_cast<size_t>(bpl * h));
    for (int y = 0; y < h; ++y)
        std::memcpy(p + y * bpl,
                    src->pixels + static_cast<long long>(t + y) * src->bytesPerLine + l,
                    static_cast<size_t>(w));
    *dst = CdImage{p, static_cast<int32_t>(bpl), src->bitsPerPixel, w, h, 0};
    return OCR_OK;
}

int Delete_CHxLineComponent(CdImage *image, int vlen, int hlen) {
    // Multiplying before dividing keeps the rounding small: 50 * 3 / 4 is 37, while 50 / 4 * 3
    // would give 36.
    return lineRemoval(image, vlen, hlen, vlen * 3 / 4, hlen * 3 / 4);
}

int Delete_CarLineComponent(CdImage *image, int vlen, int hlen) {
    return lineRemoval(image, vlen, hlen, vlen / 2, hlen / 2);
}

int stdDelete_xLineComponent(CdImage *image, int vlen, int hlen) {
    return lineRemoval(image, vlen, hlen, vlen / 4, hlen / 4);
}

int stdDelete_LLineComponent(CdImage *image, int vlen, int hlen) {
    return lineRemovalWith(
        image, vlen, hlen,
        [](unsigned char *p, int w, int h, int len) { return xBaseLLineMark(p, w, h, 0, len, 0); },
        [](unsigned char *p, int w, int h, int len) { return yBaseLLineMark(p, w, h, 0, len, 0); });
}

int stdDelete_LineOnlyComponent(CdImage *image, int vlen, int hlen) {
    // The directions are not symmetrical: the horizontal extractor gets 0 where the vertical one
    // gets an eighth of the length, 10 for vlen 80.
    return lineRemovalWith(
        image, vlen, hlen,
        [](unsigned char *p, int w, int h, int len) { return x1BaseLineExtract(p, w, h, 0, len); },
        [](unsigned char *p, int w, int h, int len) {
            return y1BaseLineExtract(p, w, h, len / 8, len);
        });
}

int stdDelete_1stLineComponent(CdImage *image, int vlen, int hlen, float slope) {
    // Checked before any work because the shear is applied with both signs; a slope of 0 passes
    // through lineRemovalWith without shearing.
    if (!cdimg::usableAngle(slope)) return 0;
    return lineRemovalWith(
        image, vlen, hlen,
        [](unsigned char *p, int w, int h, int len) {
            return xBaseLineExtract(p, w, h, len / 4, len / 3, len);
        },
        [](unsigned char *p, int w, int h, int len) {
            return yBaseLineExtract(p, w, h, len / 4, len / 3, len);
        },
        slope);
}

int Get_LineComponent(const CdImage *image, int gap, int maxlen, int minlen, unsigned char **hLines,
                      unsigned char **vLines) {
    // Both outputs are cleared before anything can fail, so the caller can test the pointers after
    // any return. With maxlen 0, *vLines stays null although the call succeeds.
    if (vLines) *vLines = nullptr;
    if (!hLines) return OCR_FAILED;
    *hLines = nullptr;
    if (!cdimg::usable(image, 1)) return OCR_FAILED;
    const int w = image->width, h = image->height;
    Packed horizontal(image);
    if (!horizontal.block ||
        !xBaseLineExtract(horizontal.block.get(), w, h, gap, minlen / 3, std::min(minlen, 200)))
        return OCR_FAILED;
    if (vLines && maxlen) {
        Packed vertical(image);
        // The vertical limit is never below the horizontal one. With minlen 60, a maxlen of 40
        // gives 60, 150 gives 150 and 300 gives 200.
        const int limit = std::min(std::max(maxlen, minlen), 200);
        if (!vertical.block ||
            !yBaseLineExtract(vertical.block.get(), w, h, gap, minlen / 3, limit))
            return OCR_FAILED;
        *vLines = vertical.block.release();
    }
    *hLines = horizontal.block.release();
    return OCR_OK;
}

int ElimSoloLine_ByContour(unsigned char *bw, int width, int height, int mode) {
    if (!planeFits(bw, width, height, 3)) return 0;
    const long long size = static_cast<long long>(width) * height;
    // contourPass turns bw into a trace image while it runs, so the neighbour test needs the ink
    // as it was before the pass.
    cdimg::ArenaBlock original(size);
    if (!original) return 0;
    std::memcpy(original.get(), bw, static_cast<size_t>(size));
    auto inkAt = [&](int x, int y) {
        return x >= 0 && y >= 0 && x < width && y < height &&
               original.get()[static_cast<long long>(y) * width + x] == 0;
    };
    // Ink within 6 pixels beside the stroke along its length, 5 beyond its ends.
    auto neighbours = [&](const CdRect &b, bool level) {
        // For a level stroke in columns 10 to 80 and rows 20 to 21 the search covers columns 5 to
        // 85 and rows 14 to 27, leaving out the box itself.
        const int ax = level ? 5 : 6, ay = level ? 6 : 5;
        for (int y = b.top - ay; y <= b.bottom + ay; ++y)
            for (int x = b.left - ax; x <= b.right + ax; ++x)
                if ((x < b.left || x > b.right || y < b.top || y > b.bottom) && inkAt(x, y))
                    return true;
        return false;
    };
    std::vector<CdRect> removed;
    CdImage im{bw, width, 8, width, height, 0};
    const bool ok =
        contourPass(&im, 1, true, [&](const cdtrace::Outline &o, const unsigned char *) {
            // A one-pixel-wide stroke is traced out and back: 31 pixels give 60 moves and stay, 32
            // pixels give 62 and go on to the shape test.
            if (o.moves < 61) return Verdict::Keep;
            const int ex = o.box.right - o.box.left, ey = o.box.bottom - o.box.top;
            const bool upright = ey <= 160 && ex <= 2, level = ey <= 2 && ex <= 160;
            if (!upright && !level) return Verdict::Keep;
            if ((mode == 0 || mode == 1) && neighbours(o.box, level)) return Verdict::Keep;
            // Only noted here; the whitening waits until the pass has finished and bw is black and
            // white again.
            removed.push_back(o.box);
            // Switches the neighbour test off for the remaining outlines, so the result depends on
            // the raster order. mode is a by-value parameter, so the caller's variable does not
            // change.
            mode = 2;
            return Verdict::Keep;
        });
    if (!ok) return 0;
    // The whole box is whitened, including ink of other components that happens to lie inside it.
    for (const CdRect &b : removed)
        for (int y = std::max(b.top, 0); y <= std::min(b.bottom, height - 1); ++y)
            for (int x = std::max(b.left, 0); x <= std::min(b.right, width - 1); ++x)
                bw[static_cast<long long>(y) * width + x] = 255;
    return static_cast<int>(removed.size());
}

int Get_QuadEdge(const unsigned char *gray, unsigned char *out, int bpl, int height, int bias) {
    if (!out || !planeFits(gray, bpl, height, 1)) return OCR_FAILED;
    // out is filled before gray is read, so the two must be separate planes. The one-pixel frame
    // the loops skip keeps this 255 and never counts as edge.
    std::memset(out, 255, static_cast<size_t>(bpl) * height);
    for (int y = 1; y < height - 1; ++y)
        for (int x = 1; x < bpl - 1; ++x) {
            const unsigned char *p = gray + static_cast<long long>(y) * bpl + x;
            int strongest = 0;
            cdCompassRange(p, bpl, &strongest, nullptr);
            // A larger bias lowers the bar and marks more pixels: bias 13 accepts responses from
            // 30 upwards.
            if (strongest < 43 - bias) continue;
            unsigned char darkest = 255;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if (dx || dy) darkest = std::min(darkest, p[dy * bpl + dx]);
            out[static_cast<long long>(y) * bpl + x] = darkest;
        }
    return OCR_OK;
}

int Binary_2d(int bias, int percent, unsigned char *gray, int width, int height) {
    if (!planeFits(gray, width, height, 1)) return OCR_FAILED;
    const long long size = static_cast<long long>(width) * height;
    cdimg::ArenaBlock edge(size);
    // The edge map has to be complete before the last loop overwrites gray with black and white.
    if (!edge || !Get_QuadEdge(gray, edge.get(), width, height, bias)) return OCR_FAILED;
    long long hist[256];
    const long long n = cdimg::centreQuarterHistogram(gray, width, height, hist);
    // Stays 255 when no value passes the share, and then every pixel turns black; percent
    // therefore has to be below 97.
    int level = 255;
    long long cum = 0;
    for (int v = 0; v < 256; ++v) {
        cum += hist[v];
        if (cum * 100 > static_cast<long long>(percent + 3) * n) {
            // Steps one level down when this value lifts the total above 80 percent. With percent
            // 20 and n 1000, a value 90 that raises cum from 200 to 850 gives level 89, so that
            // large peak stays white.
            level = cum * 100 > 80 * n && v > 0 ? v - 1 : v;
            break;
        }
    }
    for (long long i = 0; i < size; ++i)
        gray[i] = gray[i] > level && edge.get()[i] == 255 ? 255 : 0;
    return OCR_OK;
}

int yBaseLineExtract(unsigned char *bw, int width, int height, int gap, int minrun, int minlen) {
    // Both length limits are capped, so a minlen of 300 acts as 200; gap is passed on as given.
    return cdExtractRuns(bw, width, height,
                         CdRunRule{true, gap, std::min(minrun, 200), std::min(minlen, 200), 200,
                                   false, false, false});
}

int xBaseLineExtract(unsigned char *bw, int width, int height, int gap, int minrun, int minlen) {
    return cdExtractRuns(bw, width, height,
                         CdRunRule{false, gap, std::min(minrun, 200), std::min(minlen, 200), 200,
                                   false, false, false});
}

int stdDelete_LineComponent(CdImage *original, int margin, int gap, int maxlen, int minlen,
                            int *counts) {
    if (!cdimg::usable(original, 1)) return OCR_FAILED;
    // All steps work on this copy, so a failure on the way leaves the caller's image as it was.
    Packed work(original);
    if (!work.block) return OCR_FAILED;
    CdImage view = work.view(original);
    CdImage *image = &view;
    const int w = image->width, h = image->height;
    CdRect b{0, 0, w - 1, h - 1};
    // Takes no stride, which works because the view's rows are packed.
    Get_Bound(image->pixels, w, h, &b);
    // A band of margin pixels inside the bounds (and everything outside them) turns white: the
    // card's edge and its shadow are not content.
    for (int y = 0; y < h; ++y) {
        unsigned char *row = rowOf(image, y);
        // With bounds 12 to 200 and margin 5, columns up to 16 and from 196 on turn white, five on
        // each side within the bounds. The 64-bit sums keep a huge margin from overflowing.
        for (int x = 0; x < w; ++x)
            if (x < static_cast<long long>(b.left) + margin ||
                x > static_cast<long long>(b.right) - margin ||
                y < static_cast<long long>(b.top) + margin ||
                y > static_cast<long long>(b.bottom) - margin)
                row[x] = 255;
    }
    {
        Packed copy(image);
        if (!copy.block ||
            !xBaseLineExtract(copy.block.get(), w, h, gap, minlen / 3, std::min(minlen, 200)))
            return OCR_FAILED;
        whitenLines(image, copy, true, 1);
    }
    if (maxlen) {
        // Copied after the horizontal lines went. A one-row line removed with its neighbours
        // leaves three white rows in a vertical line crossing it, so a gap below 3 splits that
        // line.
        Packed copy(image);
        const int limit = std::min(std::max(maxlen, minlen), 200);
        if (!copy.block || !yBaseLineExtract(copy.block.get(), w, h, gap, minlen / 3, limit))
            return OCR_FAILED;
        // Unlike lineRemovalWith, this also whitens one column on either side of a vertical line.
        whitenLines(image, copy, false, 1);
    }
    if (counts)
        for (int x = 1; x < w - 1; ++x) {
            int runs = 0;
            for (int y = 0; y < h; ++y)
                runs += rowOf(image, y)[x] == 0 && (y == 0 || rowOf(image, y - 1)[x] != 0);
            counts[x] = runs;
        }
    work.commit(original);
    return OCR_OK;
}

}  // extern "C"
