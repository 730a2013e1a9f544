// Line choice at the touch rectangle, clean binary line images with the neighbours' ink erased,
// and the recognition of a line part through the OCR engine binding with its boxes mapped back.
#include "ocr/cardvision/pipeline/line_image.h"

#include <algorithm>
#include <cstring>

#include "ocr/cardvision/analysis/crop_resize.h"
#include "ocr/cardvision/analysis/image_util.h"
#include "ocr/cardvision/analysis/local_thr.h"
#include "ocr/cardvision/analysis/mem_mana.h"
#include "ocr/cardvision/analysis/skew.h"
#include "ocr/cardvision/pipeline/line_angle.h"

namespace {

// Picks the text line under a touch rectangle, cuts it out of the work image as clean black ink on
// white, and reads parts of it through the OCR engine. Get_LineFitIdx groups the segments and
// orders them; the two Get_Dic functions share buildLineImage and differ in their LineKind
// settings. Recognition does not take their output as an argument: it reads the binary line that
// the global NetCDp points to, so that must be set first. Images come from the arena, and a
// builder that fails gives back what it took.
constexpr int kMaxRecogHeight = 200;
constexpr float kSlantLimit = 0.2f;
// Choice admits pieces up to twice as high as buildLineImage accepts, so a chosen piece with a
// height difference of 121 to 240 is still refused when its image is built.
constexpr int kMaxChoiceHeight = 240;
constexpr int kMaxLineHeight = 120;
constexpr int kWiden = 6;
constexpr int kMinCrop = 8;
// Segments whose pass number is 10 or more have their crop inverted before binarising.
constexpr int kReversePass = 10;
// Spare rows enlarge the allocation only; the height stored in the image does not count them.
constexpr int kBinSpareRows = 8;
constexpr int kCropSpareRows = 4;

// Clearing the pointer makes a second call harmless; the geometry fields stay as they were.
void freeImage(CdImage *image) {
    if (image != nullptr && image->pixels != nullptr) {
        Mpree(image->pixels);
        image->pixels = nullptr;
    }
}

// A new 8-bit image of the geometry of like, with extra spare rows, filled with 255.
bool newLikeImage(const CdImage &like, int spareRows, CdImage *out) {
    // Computed in 64 bits, so a large stride times height cannot wrap before the arena sees the
    // request.
    long long bytes = static_cast<long long>(like.bytesPerLine) * (like.height + spareRows);
    unsigned char *p = cdimg::arenaBytes(bytes);
    if (p == nullptr) {
        return false;
    }
    std::memset(p, 255, static_cast<size_t>(bytes));
    *out = like;
    // Must follow the copy of like, otherwise out would share and later free the pixels of like.
    out->pixels = p;
    return true;
}

// The settings in which a line crop and a word crop differ; ownMargin is the number of rows from
// the line's own ink at which applyOwnBand starts to erase.
struct LineKind {
    bool words;
    int leftLimit;   // widened left at least this
    int rightInset;  // widened right at most width - rightInset
    int niblackWindow;
    int ownMargin;
};

constexpr LineKind kLine{false, 4, 4, 35, 8};
constexpr LineKind kWord{true, 0, 1, 40, 2};

bool hasProfiles(const DicSeg &s) { return s.upper != nullptr && s.lower != nullptr; }

// Whitens rows from up to but not including to. Both ends and the column are clipped, so callers
// may pass positions outside the crop.
void whitenColumn(CdImage &bin, int x, int from, int to) {
    if (x < 0 || x >= bin.width) {
        return;
    }
    from = std::max(from, 0);
    to = std::min(to, bin.height);
    for (int y = from; y < to; ++y) {
        bin.pixels[static_cast<size_t>(y) * bin.bytesPerLine + x] = 255;
    }
}

// Box edges are inclusive, so boxes that share a single row or column count as overlapping.
bool overlaps(const CdRect &a, const CdRect &b) {
    return a.left <= b.right && b.left <= a.right && a.top <= b.bottom && b.top <= a.bottom;
}

// Erases the ink that neighbour k leaves in this line's crop, and reports whether k counts as a
// neighbour at all (taller than half of this line).
bool eraseNeighbour(const DicSeg &self, const DicSeg &k, const LineKind &kind, int dx, int dy,
                    CdImage &bin) {
    const int h = self.box.bottom - self.box.top;
    // Heights are compared as differences: for h = 40 a neighbour of 20 is ignored and one of 21
    // counts.
    if (k.box.bottom - k.box.top <= h / 2) {
        return false;
    }
    // For words, a piece counts only if it starts no lower than 3 rows below this top or reaches
    // to within 3 rows of this bottom; one lying well inside is taken as part of the word.
    if (kind.words && !(k.box.top - self.box.top <= 3 || k.box.bottom >= self.box.bottom - 3)) {
        return false;
    }
    // Still reported as a neighbour although nothing is erased here, which makes the caller trim
    // the crop to the line's own band.
    if (!overlaps(self.box, k.box) || !hasProfiles(self) || !hasProfiles(k)) {
        return true;
    }
    const int from = std::max(self.box.left, k.box.left);
    const int to = std::min(self.box.right, k.box.right);
    for (int x = from; x <= to; ++x) {
        const int kx = x - k.box.left, sx = x - self.box.left;
        if (kx < 0 || kx >= k.width || sx < 0 || sx >= self.width) {
            continue;
        }
        // Moves the neighbour's ink rows into this box's coordinates. The end is exclusive, so
        // erasing runs from one row above the neighbour's ink through its last ink row.
        int start = k.box.top + k.upper[kx] - self.box.top - 1;
        int end = k.box.top + k.lower[kx] - self.box.top + 1;
        if (end <= start) {
            continue;
        }
        // When the neighbour lies clearly below the own ink, the erased span grows a third of the
        // way towards it. With start 50 and own lowest ink 34, selfLow is 38 and start becomes
        // (100 + 38) / 3 = 46.
        const int selfLow = self.lower[sx] + 4;
        if (selfLow < start) {
            start = (2 * start + selfLow) / 3;
        }
        // The same for a neighbour above: end 10 with own upper ink at 22 becomes (20 + 22) / 3 =
        // 14.
        if (end < self.upper[sx]) {
            end = (2 * end + self.upper[sx]) / 3;
        }
        start = std::clamp(start + dy, 0, bin.height);
        end = std::clamp(end + dy, 0, bin.height);
        // Words lose one row more below the neighbour's ink than lines do.
        whitenColumn(bin, sx + dx, start, kind.words ? end + 1 : end);
    }
    return true;
}

// Keeps a band around the own profile and whitens the rest of each inked column. With ownMargin 8
// the rows from upper - 7 to lower + 7 survive, with 2 those from upper - 1 to lower + 1.
void applyOwnBand(const DicSeg &self, const LineKind &kind, int dx, int dy, CdImage &bin) {
    if (!hasProfiles(self)) {
        return;
    }
    for (int l = 0; l < self.width && dx + l < bin.width; ++l) {
        // A lower profile of 0 marks a column without ink; there is no band to keep, so the column
        // stays untouched.
        if (self.lower[l] > 0 && self.upper[l] >= 0) {
            whitenColumn(bin, dx + l, 0, self.upper[l] + dy - kind.ownMargin + 1);
            whitenColumn(bin, dx + l, self.lower[l] + dy + kind.ownMargin, bin.height);
        }
    }
}

// Binarises gray into bin: the Niblack pass with a wide window, and the ink of a second pass.
bool binarise(CdImage &gray, CdImage &bin, bool reverse, int window) {
    // Works on gray in place, so the caller's grey crop comes back inverted or with its zeros
    // turned white.
    for (int y = 0; y < gray.height; ++y) {
        unsigned char *row = gray.pixels + static_cast<size_t>(y) * gray.bytesPerLine;
        for (int x = 0; x < gray.width; ++x) {
            if (reverse) {
                row[x] = row[x] == 0 ? 255 : static_cast<unsigned char>(255 - row[x]);
            } else if (row[x] == 0) {
                row[x] = 255;  // canvas a rotation added
            }
        }
    }
    if (reverse) {
        LH2_HistoEqualizer(&gray, 1, 1);
    }
    CdImage tmp{};
    if (!newLikeImage(gray, 0, &tmp)) {
        return false;
    }
    // Both passes read the same prepared gray. Their results are joined below: a pixel is ink if
    // either pass made it 0, and one row offset serves both because the images share a stride.
    BinarizeNiblack(0, &gray, &bin, 200, 8);
    BinarizeNiblack(0, &gray, &tmp, 25, window);
    for (int y = 0; y < gray.height; ++y) {
        const size_t row = static_cast<size_t>(y) * gray.bytesPerLine;
        for (int x = 0; x < gray.width; ++x) {
            if (tmp.pixels[row + x] == 0) {
                bin.pixels[row + x] = 0;
            }
        }
    }
    freeImage(&tmp);
    return true;
}

// Crops, binarises, erases foreign ink and optionally adds the distance image, in that order. On 1
// the caller owns the pixels of gray, bin and a filled dist; on 0 whatever was taken here has been
// freed. Refusals before the crop leave the output images as they were.
int buildLineImage(const LineKind &kind, const CdImage *work, CdImage *gray, CdImage *bin,
                   CdImage *dist, CdRect *outBox, DicSeg *segs, int row, int row2, int count) {
    if (work == nullptr || work->pixels == nullptr || gray == nullptr || bin == nullptr ||
        segs == nullptr || row < 0 || row >= count) {
        return 0;
    }
    DicSeg &self = segs[row];
    // Refusing a line also sets its state to 0, which makes Get_LineFitIdx skip it from then on. A
    // refused word keeps its state.
    auto refuse = [&] {
        if (!kind.words) {
            self.state = 0;
        }
        return 0;
    };
    if (kind.words && self.pass >= kReversePass && self.state < 4) {
        return 0;
    }
    const CdRect &b = self.box;
    if (b.bottom - b.top > kMaxLineHeight) {
        return refuse();
    }
    // The limits can push the crop inside the box: with left 3 the line kind gives max(3 - 6, 4) =
    // 4, so dx becomes -1. The erasing steps cope because whitenColumn drops negative columns.
    CdRect wide{std::max(b.left - kWiden, kind.leftLimit), std::max(b.top - kWiden, 0),
                std::min(b.right + kWiden, work->width - kind.rightInset),
                std::min(b.bottom + kWiden, work->height - 1)};
    // Sizes are inclusive, so the smallest accepted crop is 9 by 9 pixels.
    if (wide.right - wide.left + 1 <= kMinCrop || wide.bottom - wide.top + 1 <= kMinCrop) {
        return refuse();
    }
    const int dx = b.left - wide.left, dy = b.top - wide.top;
    *gray = CdImage{};
    if (!GetRectCDImage(work, &wide, gray) || gray->pixels == nullptr) {
        return refuse();
    }
    if (!newLikeImage(*gray, kBinSpareRows, bin)) {
        freeImage(gray);
        return refuse();
    }
    if (!binarise(*gray, *bin, self.pass >= kReversePass, kind.niblackWindow)) {
        freeImage(bin);
        freeImage(gray);
        return refuse();
    }
    // The rows gained by widening gave the local thresholds some surroundings and are now
    // whitened. With dy = 6 and a box of 30 rows, rows 6 to 35 remain; the extra columns are kept.
    for (int y = 0; y < bin->height; ++y) {
        if (y < dy || y >= dy + (b.bottom - b.top) + 1) {
            std::memset(bin->pixels + static_cast<size_t>(y) * bin->bytesPerLine, 255,
                        static_cast<size_t>(bin->width));
        }
    }
    bool neighbours = false;
    for (int k = 0; k < count; ++k) {
        // The call erases as well as tests, so the loop must visit the remaining segments even
        // after a neighbour is found.
        if (k != row && eraseNeighbour(self, segs[k], kind, dx, dy, *bin)) {
            neighbours = true;
        }
    }
    if (neighbours) {
        applyOwnBand(self, kind, dx, dy, *bin);
    }
    // dist is cleared even when row differs from row2, so its null pixels tell the caller that
    // none was made.
    if (dist != nullptr) {
        *dist = CdImage{};
        if (row == row2) {
            if (!newLikeImage(*bin, 0, dist)) {
                freeImage(bin);
                freeImage(gray);
                return refuse();
            }
            // Runs last so that it reads bin with the neighbours' ink already gone.
            cam_DistPattern(bin, dist, 0);
        }
    }
    // The widened box in work-image coordinates, which a caller needs to map crop positions back;
    // written on success only.
    if (outBox != nullptr) {
        *outBox = wide;
    }
    return 1;
}

}  // namespace

// The limit itself counts: 0.2 and -0.2 degrees are turned, 0.19 is not.
bool lineSlantTurns(float degrees) { return degrees >= kSlantLimit || degrees <= -kSlantLimit; }

extern "C" {

NetCDImages *NetCDp = nullptr;

// Places the crop h columns in from the left of an image w + 2h wide. A 100 by 30 box gives a
// width of 160 with the crop starting at column 30, an offset that ZTCDP_AndroidRectLineOCR
// subtracts again.
int GetRectCDImage_expForVorn(const CdImage *src, const CdRect *box, CdImage *out) {
    if (src == nullptr || src->pixels == nullptr || box == nullptr || out == nullptr) {
        return OCR_FAILED;
    }
    const int left = std::max(box->left, 0), top = std::max(box->top, 0);
    const int right = std::min(box->right, src->width - 1);
    const int bottom = std::min(box->bottom, src->height - 1);
    const int h = bottom - top + 1, w = right - left + 1;
    if (h <= 1 || w <= 1) {
        return OCR_FAILED;
    }
    const int bpp = src->bitsPerPixel < 24 ? 1 : src->bitsPerPixel / 8;
    const long long width = 2LL * h + w;
    const long long bpl = cdimg::round4(width * bpp);
    const long long bytes = bpl * (h + kCropSpareRows);
    unsigned char *p = cdimg::arenaBytes(bytes);
    if (p == nullptr) {
        return OCR_FAILED;
    }
    std::memset(p, 255, static_cast<size_t>(bytes));
    for (int y = 0; y < h; ++y) {
        std::memcpy(p + static_cast<size_t>(y) * bpl + static_cast<size_t>(h) * bpp,
                    src->pixels + static_cast<size_t>(top + y) * src->bytesPerLine +
                        static_cast<size_t>(left) * bpp,
                    static_cast<size_t>(w) * bpp);
    }
    *out =
        CdImage{p, static_cast<int32_t>(bpl), src->bitsPerPixel, static_cast<int32_t>(width), h, 0};
    return OCR_OK;
}

int ZTCDP_AndroidRectLineOCR(int, RcgnLineInfo *info, const CdRect *box, RcgnChar *out) {
    // Zeroed before any check, so a refused call does not leave the previous line's count behind.
    if (info != nullptr) {
        info->count = 0;
    }
    if (box == nullptr || out == nullptr || NetCDp == nullptr || NetCDp->binLine == nullptr) {
        return 0;
    }
    const int height = box->bottom - box->top + 1, width = box->right - box->left + 1;
    // Refuses only boxes that are both high and narrow: 300 rows by 140 columns fails, 300 by 200
    // passes.
    if (height > kMaxRecogHeight && height > 2 * width) {
        return 0;
    }
    CdImage line{};
    if (!GetRectCDImage_expForVorn(NetCDp->binLine, box, &line)) {
        return 0;
    }
    const float slant = getLine_Angle(&line);
    if (lineSlantTurns(slant)) {
        stdDegAngle_Proc(&line, -slant, 0);
    }
    const int n = AndroidKelvarOCR(&line, out);
    // Takes the white margin, as wide as the line is high, out of the engine's columns. With box
    // left 50 and height 30, dx is 20, so engine column 40 becomes 60.
    const int dx = static_cast<int16_t>(box->left) - line.height;
    const int dy = static_cast<int16_t>(box->top);
    for (int i = 0; i < n; ++i) {
        out[i].left += dx;
        out[i].right += dx;
        out[i].top += dy;
        out[i].bottom += dy;
    }
    for (int i = 0; i + 1 < n; ++i) {
        // Both boxes carry the same shift, so the gap is unaffected by it. The gap must exceed the
        // line height, 31 columns or more at height 30; the last character has no successor and is
        // not marked here.
        if (out[i + 1].left - out[i].right > line.height) {
            out[i].blanksAfter = 1;
        }
    }
    freeImage(&line);
    if (info != nullptr) {
        info->count = n;
    }
    return n;
}

int ZTCDP_Recog_RectLine(int, RcgnLineInfo *info, int, const CdRect *box, int, int, int,
                         RcgnChar *out) {
    return ZTCDP_AndroidRectLineOCR(0, info, box, out);
}

// On success, flag is kLineFitChosen at the chosen positions and 0 elsewhere, and index at those
// positions lists the segments left to right. During the work flag 1 means candidate and index
// holds a group label. Returns the first chosen position or -1.
int Get_LineFitIdx(const CdImage *, const CdRect *touch, DicSeg *segs, int count, int16_t *index,
                   int16_t *flag) {
    if (touch == nullptr || segs == nullptr || index == nullptr || flag == nullptr || count <= 0) {
        return -1;
    }
    count = std::min(count, static_cast<int>(INT16_MAX));
    for (int i = 0; i < count; ++i) {
        index[i] = -1;
        flag[i] = 0;
        DicSeg &s = segs[i];
        // Changes the caller's segment for good, not just for this choice.
        if (s.box.bottom - s.box.top > kMaxChoiceHeight) {
            s.state = 0;
            continue;
        }
        if (s.state <= 0 || s.state == 2) {
            continue;
        }
        const int t = s.box.top - 2, b = s.box.bottom + 2, l = s.box.left, r = s.box.right;
        const int hh = (b - t) / 2;
        const int lowTop = std::min(touch->bottom, b);
        const int ov = lowTop - std::max(touch->top, t);
        // The first test compares the line with the lowest part of the touch rectangle, taken as
        // high as the line, so a thin touch area still counts. For rows 100 to 140 and a touch
        // from 135 to 150, that part starts at 110 and overlaps by 30, above the 20 needed.
        const bool down = lowTop - std::max(t, touch->bottom - (b - t)) >= hh ||
                          (ov > 2 && (ov >= hh || touch->bottom >= b));
        const bool across = std::min(touch->right, r) - std::max(l, touch->left) > (r - l) / 2;
        if (down && across) {
            flag[i] = 1;
            // Every candidate starts as a group of its own, labelled with its number.
            index[i] = static_cast<int16_t>(i);
        }
    }
    // Pieces of one text line share an index.
    for (int j = 0; j < count; ++j) {
        if (flag[j] != 1) {
            continue;
        }
        const CdRect &bj = segs[j].box;
        const int h = bj.bottom - bj.top;
        const int16_t jIndex = index[j];
        for (int k = 0; k < count; ++k) {
            if (k == j || flag[k] != 1) {
                continue;
            }
            const CdRect &bk = segs[k].box;
            const int hk = bk.bottom - bk.top;
            const int ov = std::min(bj.bottom, bk.bottom) - std::max(bj.top, bk.top);
            const int gap = std::max(bk.left, bj.left) - std::min(bk.right, bj.right);
            // Pieces join when their common rows are at least 60 percent of both heights and the
            // gap is at most four heights of j. Heights 30 and 40 need 24 common rows and a gap up
            // to 120; overlapping pieces have a negative gap and pass that part.
            if (10 * ov >= 6 * h && 10 * ov >= 6 * hk && gap <= 4 * h) {
                const int16_t kIndex = index[k];
                // Relabels the whole group of k, not just k, so earlier joins are carried along.
                for (int m = 0; m < count; ++m) {
                    if (m != j && flag[m] == 1 && index[m] == kIndex) {
                        index[m] = jIndex;
                    }
                }
            }
        }
    }
    // The group of the largest union box wins.
    long long bestArea = 0;
    int16_t winner = -1;
    for (int p = 0; p < count; ++p) {
        if (flag[p] != 1) {
            continue;
        }
        CdRect u = segs[p].box;
        for (int q = p + 1; q < count; ++q) {
            if (flag[q] == 1 && index[q] == index[p]) {
                const CdRect &bq = segs[q].box;
                u = {std::min(u.left, bq.left), std::min(u.top, bq.top),
                     std::max(u.right, bq.right), std::max(u.bottom, bq.bottom)};
                // Already counted in this union, so it must not open a group again. Its label
                // stays, and the winner's members are found by label below.
                flag[q] = 0;
            }
        }
        const long long area = static_cast<long long>(u.right - u.left) * (u.bottom - u.top);
        // Strictly greater, so the earlier group keeps a tie, and groups without area cannot win.
        if (area > bestArea) {
            bestArea = area;
            winner = index[p];
        }
    }
    if (bestArea == 0) {
        for (int i = 0; i < count; ++i) flag[i] = 0;
        return -1;
    }
    for (int i = 0; i < count; ++i) {
        if (index[i] == winner) {
            flag[i] = kLineFitChosen;
            index[i] = static_cast<int16_t>(i);
        } else {
            flag[i] = 0;
        }
    }
    // Left to right.
    int first = count;
    // Selection sort over the chosen positions; only index entries move. If segments 2 and 5 are
    // chosen with lefts 300 and 40, index[2] becomes 5, index[5] becomes 2, and 2 is returned.
    for (int p = 0; p < count; ++p) {
        if (flag[p] != kLineFitChosen) {
            continue;
        }
        first = std::min(first, p);
        int best = p;
        int bestLeft = segs[index[p]].box.left;
        for (int q = p + 1; q < count; ++q) {
            if (flag[q] == kLineFitChosen && segs[index[q]].box.left < bestLeft) {
                best = q;
                bestLeft = segs[index[q]].box.left;
            }
        }
        std::swap(index[p], index[best]);
    }
    return first;
}

int Get_DicLine_CDbw(const CdImage *work, CdImage *gray, CdImage *bin, CdImage *dist,
                     CdRect *outBox, DicSeg *segs, int row, int row2, int count) {
    return buildLineImage(kLine, work, gray, bin, dist, outBox, segs, row, row2, count);
}

// Unlike the line variant, this may crop up to the image's left edge and erases closer to the
// word's own ink.
int Get_DicWord_CDbw(const CdImage *work, CdImage *gray, CdImage *bin, CdImage *dist,
                     CdRect *outBox, DicSeg *segs, int row, int row2, int count) {
    return buildLineImage(kWord, work, gray, bin, dist, outBox, segs, row, row2, count);
}

}  // extern "C"
