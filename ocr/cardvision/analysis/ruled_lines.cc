// Ruled-line removal and area finders (see ruled_lines.h).
#include "ocr/cardvision/analysis/ruled_lines.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "ocr/cardvision/analysis/bounds.h"
#include "ocr/cardvision/analysis/contour_block.h"
#include "ocr/cardvision/analysis/half_image.h"
#include "ocr/cardvision/analysis/image_util.h"
#include "ocr/cardvision/analysis/line_mask.h"
#include "ocr/cardvision/analysis/trace_prep.h"

namespace {

constexpr float kShear = 0.08f;      // slant of the extra horizontal searches
constexpr int kMaxCharBoxes = 256;   // character boxes one rectangle yields
constexpr int kMinCharTrace = 8;     // outlines of at most this many moves are specks
constexpr int kFreeRun = 110;        // runs of a free area exceed this in both directions
constexpr int kPostBoxes = 1000;     // boxes listed while cleaning a page
constexpr int kBigBox = 100;         // boxes at least this large are content
constexpr int kShortRun = 19;        // ink runs this short are specks
constexpr int kSmallBox = 50;        // boxes this small are whitened
constexpr int kAreaTrace = 200;      // outlines of a free area are at least this long
constexpr int kLineTrace = 40;       // outlines of a listed ruled line are at least this long
constexpr int kLineMargin = 40;      // listed lines lie more than this inside the page's edges
constexpr int kAcrossRecords = 500;  // record slots the horizontal lines may take

bool binaryImage(const CdImage *im) { return cdimg::usable(im, 1) && im->bitsPerPixel == 8; }

using cdimg::rowOf;

// A packed copy (width bytes a row) of an image's pixels in the arena.
struct Plane {
    cdimg::ArenaBlock block;
    int w, h;
    explicit Plane(const CdImage *im)
        : block(static_cast<long long>(im->width) * im->height), w(im->width), h(im->height) {
        if (block) load(im);
    }
    void load(const CdImage *im) {
        for (int y = 0; y < h; ++y) std::memcpy(at(0, y), rowOf(im, y), static_cast<size_t>(w));
    }
    unsigned char *at(int x, int y) const {
        return block.get() + static_cast<long long>(y) * w + x;
    }
    CdImage view() const { return CdImage{block.get(), w, 8, w, h, 0}; }
    explicit operator bool() const { return static_cast<bool>(block); }
};

void whitenEdgeRows(CdImage *im) {
    for (int y : {0, 1, im->height - 2, im->height - 1})
        if (y >= 0 && y < im->height)
            std::memset(rowOf(im, y), 255, static_cast<size_t>(im->width));
}

// Whitens in the image every pixel that is 0 in the line map, with `across` pixels above and
// below it, in rows first..last.
void eraseLines(CdImage *im, const Plane &lines, int across, int first, int last) {
    for (int y = std::max(first, 0); y <= std::min(last, im->height - 1); ++y)
        for (int x = 0; x < im->width; ++x) {
            if (*lines.at(x, y) != 0) continue;
            for (int d = -across; d <= across; ++d)
                if (y + d >= 0 && y + d < im->height) rowOf(im, y + d)[x] = 255;
        }
}

// Pixels that are 0 in the line map get bit in the mask (bytesPerLine a row).
void markLines(const CdImage *im, const Plane &lines, unsigned char *mask, unsigned char bit) {
    if (!mask) return;
    for (int y = 0; y < im->height; ++y)
        for (int x = 0; x < im->width; ++x)
            if (*lines.at(x, y) == 0) mask[static_cast<long long>(y) * im->bytesPerLine + x] |= bit;
}

// Horizontal line map of a sheared copy, sheared back; false when the memory ran out.
bool shearedLines(const CdImage *im, Plane &out, float slope, int hlen) {
    out.load(im);
    CdImage v = out.view();
    return ySlope_AdjustShape(&v, slope) &&
           xxBaseLineExtract(out.block.get(), out.w, out.h, 0, hlen / 2, hlen) &&
           ySlope_AdjustShape(&v, -slope);
}

// Marks runs longer than minRun of pixels for which `in` holds, along rows (or columns), by
// calling mark on each of their pixels.
template <typename In, typename Mark>
void markRuns(int w, int h, bool columns, int minRun, In in, Mark mark) {
    const int outer = columns ? w : h, inner = columns ? h : w;
    for (int o = 0; o < outer; ++o)
        for (int i = 0; i < inner;) {
            int end = i;
            while (end < inner && (columns ? in(o, end) : in(end, o))) ++end;
            if (end - i > minRun)
                for (int k = i; k < end; ++k) columns ? mark(o, k) : mark(k, o);
            i = std::max(end, i + 1);
        }
}

// One pass of the free-area search: pixels on a row run longer than hRun of pixels other than
// 255 and on a column run longer than vRun of such row-run pixels become 0, all others 255.
// Returns how many became 0.
long long freeAreaPass(CdImage *im, unsigned char *marks, int vRun, int hRun) {
    const int w = im->width, h = im->height;
    std::memset(marks, 0, static_cast<size_t>(w) * h);
    auto mark = [&](int x, int y) -> unsigned char & {
        return marks[static_cast<size_t>(y) * w + x];
    };
    markRuns(
        w, h, false, hRun, [&](int x, int y) { return rowOf(im, y)[x] != 255; },
        [&](int x, int y) { mark(x, y) = 1; });
    markRuns(
        w, h, true, vRun, [&](int x, int y) { return mark(x, y) != 0; },
        [&](int x, int y) { mark(x, y) = 2; });
    long long n = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool on = mark(x, y) == 2;
            rowOf(im, y)[x] = on ? 0 : 255;
            n += on;
        }
    return n;
}

// The boxes of one character rectangle, merged where one holds another, lies on the same line
// or column of strokes, or overlaps it mostly.
// Returns the number kept, compacted to the front.
size_t mergeBoxes(std::span<CdRect> boxes) {
    bool valid[kMaxCharBoxes];
    std::fill(valid, valid + boxes.size(), true);
    auto wd = [](const CdRect &r) { return r.right - r.left; };
    auto ht = [](const CdRect &r) { return r.bottom - r.top; };
    for (size_t i = 0; i < boxes.size(); ++i) {
        if (!valid[i]) continue;
        for (size_t j = i + 1; j < boxes.size(); ++j) {
            if (!valid[j]) continue;
            CdRect &a = boxes[i];
            const CdRect &b = boxes[j];
            const int ov = std::min(a.right, b.right) - std::max(a.left, b.left);
            const int oh = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
            if (ov >= wd(b) && oh >= ht(b)) {
                valid[j] = false;
            } else if (ov >= wd(a) && oh >= ht(a)) {
                a = b;
                valid[j] = false;
            } else if (((ov >= wd(a) * 8 / 10 || ov >= wd(b) * 8 / 10) &&
                        std::max(a.top, b.top) - std::min(a.bottom, b.bottom) <= 4) ||
                       (oh >= ht(a) * 8 / 10 &&
                        std::max(a.left, b.left) - std::min(a.right, b.right) < 5)) {
                a = CdRect{std::min(a.left, b.left), std::min(a.top, b.top),
                           std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
                valid[j] = false;
            }
        }
    }
    size_t k = 0;
    for (size_t i = 0; i < boxes.size(); ++i)
        if (valid[i]) boxes[k++] = boxes[i];
    return k;
}

// The union of the largest box and the boxes that belong with it (not small in both extents,
// not a narrow piece beside it or a low piece above or below it).
CdRect mainArea(std::span<const CdRect> boxes) {
    size_t m = 0;
    auto area = [](const CdRect &r) {
        return static_cast<long long>(r.right - r.left) * (r.bottom - r.top);
    };
    for (size_t i = 1; i < boxes.size(); ++i)
        if (area(boxes[i]) > area(boxes[m])) m = i;
    const CdRect M = boxes[m];
    const int mw = M.right - M.left, mh = M.bottom - M.top;
    CdRect u = M;
    for (size_t i = 0; i < boxes.size(); ++i) {
        if (i == m) continue;
        const CdRect &b = boxes[i];
        const int bw = b.right - b.left, bh = b.bottom - b.top;
        const bool small = bh < mh / 2 && bw < mw / 2;
        const bool beside = (b.right < M.left - 2 || b.left > M.right + 2) && bw < mw / 3;
        const bool aboveBelow = (b.bottom < M.top - 2 || b.top > M.bottom + 2) && bh < mh / 3;
        if (small || beside || aboveBelow) continue;
        u = CdRect{std::min(u.left, b.left), std::min(u.top, b.top), std::max(u.right, b.right),
                   std::max(u.bottom, b.bottom)};
    }
    return u;
}

// The blocks Contour_RtCheck takes for an image of w x h pixels, in its order: the column
// profile, the margin trace image with its white row, and the code buffer. It reports an arena
// too short for them as no records; trying them first lets a short arena refuse the whole call.
bool contourRoomFor(int w, int h) {
    const long long traced = (static_cast<long long>(w) + 2) * (h + 2);
    const long long sizes[] = {(w + 2LL) * 4, (w + 2LL) * 4, traced, w,
                               std::max<long long>(traced, kCdTraceCodes)};
    cdimg::ArenaBlock a(sizes[0]), b(sizes[1]), c(sizes[2]), d(sizes[3]), e(sizes[4]);
    return a && b && c && d && e;
}

// Keeps, moved to the front as the given kind, the records that keep() accepts; returns how many.
template <typename Keep>
int keepRecords(CdContourRecord *records, int n, int16_t kind, Keep keep) {
    int k = 0;
    for (int i = 0; i < n; ++i)
        if (keep(records[i])) {
            records[k] = records[i];
            records[k++].kind = kind;
        }
    return k;
}

bool anyInk(const CdImage *im) {
    for (int y = 0; y < im->height; ++y)
        if (std::memchr(rowOf(im, y), 0, static_cast<size_t>(im->width))) return true;
    return false;
}

void setBox(CdImage *im, const CdRect &b, unsigned char v) {
    for (int y = std::max(b.top, 0); y <= std::min(b.bottom, im->height - 1); ++y)
        for (int x = std::max(b.left, 0); x <= std::min(b.right, im->width - 1); ++x)
            rowOf(im, y)[x] = v;
}

}  // namespace

extern "C" {

int LineComponent_Delete(CdImage *image, int vlen, int hlen) {
    if (!binaryImage(image)) return OCR_FAILED;
    const int w = image->width, h = image->height;
    Plane first(image), second(image);
    if (!first || !second) return OCR_FAILED;
    if (hlen) {
        // Ink widened by one pixel sideways: a pixel stays white only when it and both its
        // horizontal neighbours are white.
        for (int y = 0; y + 1 < h; ++y) {
            const unsigned char *src = rowOf(image, y);
            for (int x = 1; x + 1 < w; ++x)
                *first.at(x, y) = src[x - 1] && src[x] && src[x + 1] ? 255 : 0;
            if (w > 1) *first.at(w - 1, y) = 255;
        }
        if (vlen) std::memcpy(second.block.get(), first.block.get(), static_cast<size_t>(w) * h);
        if (!xxBaseLineExtract(first.block.get(), w, h, 1, hlen * 2 / 5, hlen)) return OCR_FAILED;
    }
    if (vlen && !yyBaseLineExtract(second.block.get(), w, h, 1, vlen / 2, vlen)) return OCR_FAILED;
    if (hlen) eraseLines(image, first, 0, 1, h - 2);
    if (vlen) eraseLines(image, second, 0, 0, h - 1);
    whitenEdgeRows(image);
    return OCR_OK;
}

int LineComponent_DocuCoutourInf(CdImage *image, CdImage *work, CdContourRecord *records,
                                 int *hcount, int vlen, int hlen) {
    if (!binaryImage(image) || !work || !records || !hcount) return 0;
    const int w = image->width, h = image->height;
    if (work->width != w || work->height != h || work->bytesPerLine != image->bytesPerLine)
        return 0;
    // The caller's work buffer, then the two line maps (width-packed, as the extractors read
    // them); everything is had before anything changes.
    cdimg::ArenaBlock out(cdimg::byteSize(image));
    Plane across(image), upDown(image);
    if (!out || !across || !upDown || !contourRoomFor(w, h)) return 0;
    CdImage acrossView = across.view(), upDownView = upDown.view();
    int nh = 0, nv = 0;
    if (hlen && !xxBaseLineExtract(across.block.get(), w, h, 0, hlen * 2 / 5, hlen)) return 0;
    if (vlen && !yyBaseLineExtract(upDown.block.get(), w, h, 0, vlen / 2, vlen)) return 0;
    if (hlen) {
        nh = Contour_RtCheck(&acrossView, records, kLineTrace, kAcrossRecords);
        nh = keepRecords(records, nh, 1, [&](const CdContourRecord &r) {
            return r.top > kLineMargin && r.bottom < h - kLineMargin && r.right - r.left >= hlen;
        });
        eraseLines(image, across, 1, 1, h - 2);
    }
    if (vlen) {
        nv = Contour_RtCheck(&upDownView, records + nh, kLineTrace, kRuledLineRecords - nh);
        nv = keepRecords(records + nh, nv, 2, [&](const CdContourRecord &r) {
            return r.left > kLineMargin && r.right < w - kLineMargin && r.bottom - r.top >= vlen;
        });
        eraseLines(image, upDown, 0, 0, h - 1);
    }
    unsigned char *map = out.get();
    std::memset(map, 0, static_cast<size_t>(cdimg::byteSize(image)));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if ((hlen && *across.at(x, y) == 0) || (vlen && *upDown.at(x, y) == 0))
                map[static_cast<long long>(y) * image->bytesPerLine + x] = 255;
    work->pixels = out.release();
    whitenEdgeRows(image);
    *hcount = nh;
    return nh + nv;
}

int stdDelete_incLineComponent(CdImage *image, int vlen, int hlen, unsigned char *mask,
                               int clearMask) {
    if (!binaryImage(image)) return OCR_FAILED;
    const int w = image->width, h = image->height;
    Plane lines(image), work(image);
    if (!lines || !work) return OCR_FAILED;
    if (clearMask && mask) std::memset(mask, 0, static_cast<size_t>(cdimg::byteSize(image)));
    if (hlen) {
        if (!xxBaseLineExtract(lines.block.get(), w, h, 0, hlen * 2 / 5, hlen)) return OCR_FAILED;
        for (float slope : {kShear, -kShear}) {
            if (!shearedLines(image, work, slope, hlen)) return OCR_FAILED;
            for (long long i = 0, n = static_cast<long long>(w) * h; i < n; ++i)
                if (work.block.get()[i] == 0) lines.block.get()[i] = 0;
        }
        markLines(image, lines, mask, 1);
        eraseLines(image, lines, 1, 1, h - 2);
    }
    if (vlen) {
        lines.load(image);
        if (!yyBaseLineExtract(lines.block.get(), w, h, 0, vlen / 2, vlen)) return OCR_FAILED;
        markLines(image, lines, mask, 2);
        eraseLines(image, lines, 0, 0, h - 1);
    }
    whitenEdgeRows(image);
    return OCR_OK;
}

int Get_RectCharArea(const CdImage *image, CdRect *rect) {
    if (!binaryImage(image) || !rect) return OCR_FAILED;
    const CdRect r{std::max(rect->left, 0), std::max(rect->top, 0),
                   std::min(rect->right, image->width - 1),
                   std::min(rect->bottom, image->height - 1)};
    if (r.left > r.right || r.top > r.bottom) return OCR_FAILED;
    const int cw = r.right - r.left + 3, ch = r.bottom - r.top + 3;
    if (cw <= 3 || ch <= 3) return OCR_FAILED;
    const int bpl = static_cast<int>(cdimg::round4(cw));
    cdimg::ArenaBlock canvas(static_cast<long long>(bpl) * ch), codes(kCdTraceCodes);
    if (!canvas || !codes) return OCR_FAILED;
    unsigned char *c = canvas.get();
    std::memset(c, 255, static_cast<size_t>(bpl) * ch);
    for (int y = r.top; y <= r.bottom; ++y)
        for (int x = r.left; x <= r.right; ++x)
            if (rowOf(image, y)[x] == 0)
                c[static_cast<long long>(y - r.top + 1) * bpl + (x - r.left + 1)] = 0;
    cdtrace::prepare(c, bpl, cw, ch);
    CdRect boxes[kMaxCharBoxes];
    size_t n = 0;
    cdtrace::forEach(c, bpl, cw, ch, codes.get(), [&](const cdtrace::Outline &o) {
        if (!o.hole && o.moves > kMinCharTrace) boxes[n++] = o.box;
        return n < static_cast<size_t>(kMaxCharBoxes);
    });
    if (n == 0) return OCR_FAILED;
    n = mergeBoxes(std::span<CdRect>(boxes, n));
    const CdRect u = mainArea(std::span<const CdRect>(boxes, n));
    *rect =
        CdRect{u.left + r.left - 1, u.top + r.top - 1, u.right + r.left - 1, u.bottom + r.top - 1};
    return OCR_OK;
}

int Find_MaxNoxArea(CdImage *image) {
    if (!binaryImage(image)) return 0;
    const int w = image->width, h = image->height;
    Plane saved(image);
    cdimg::ArenaBlock marks(static_cast<long long>(w) * h);
    if (!saved || !marks) return 0;
    for (int y = 0; y < h; ++y) {
        unsigned char *row = rowOf(image, y);
        if (y == 0 || y == h - 1) std::memset(row, 255, static_cast<size_t>(w));
        row[0] = row[w - 1] = 255;
    }
    for (int it = 0; it < 2; ++it) freeAreaPass(image, marks.get(), kFreeRun, kFreeRun);
    saved.load(image);
    static constexpr int kTries[][2] = {{110, 240}, {240, 110}, {150, 150}};
    for (int t = 0; t < 3; ++t) {
        if (t > 0)
            for (int y = 0; y < h; ++y)
                std::memcpy(rowOf(image, y), saved.at(0, y), static_cast<size_t>(w));
        const int v = kTries[t][0], hr = kTries[t][1];
        if (freeAreaPass(image, marks.get(), v, hr) >= static_cast<long long>(v) * hr) return 1;
    }
    return 0;
}

int GetAdjust_PostArea(CdImage *image, CdRect *out) {
    if (!binaryImage(image) || !out) return 0;
    const int w = image->width, h = image->height;
    cdimg::ArenaBlock boxBlock(static_cast<long long>(kPostBoxes) * sizeof(CdRect));
    if (!boxBlock) return 0;
    auto *boxes = reinterpret_cast<CdRect *>(boxBlock.get());
    const CdRect whole{0, 0, w - 1, h - 1};
    CDclear_RectArea(image, &whole, 4);
    int n = Contour_bRect(image, boxes, kBigBox, kPostBoxes);
    for (int i = 0; i < n; ++i) {
        const CdRect &b = boxes[i];
        if (b.right - b.left + 1 < kBigBox || b.bottom - b.top + 1 < kBigBox)
            CDclear_RectArea(image, &b, 10);
    }
    for (int y = 0; y < h; ++y) {
        unsigned char *row = rowOf(image, y);
        for (int x = 0; x < w;) {
            int end = x;
            while (end < w && row[end] == 0) ++end;
            if (end > x && end < w && end - x <= kShortRun) std::memset(row + x, 255, end - x);
            x = std::max(end, x + 1);
        }
    }
    n = Contour_bRect(image, boxes, 4, kPostBoxes);
    for (int i = 0; i < n; ++i) {
        const CdRect &b = boxes[i];
        if (b.right - b.left + 1 <= kSmallBox || b.bottom - b.top + 1 <= kSmallBox)
            setBox(image, b, 255);
    }
    // The main area lies among the page's content: a page with none has no area.
    if (!anyInk(image)) return 0;
    for (long long i = 0, size = cdimg::byteSize(image); i < size; ++i)
        image->pixels[i] = static_cast<unsigned char>(255 - image->pixels[i]);
    Find_MaxNoxArea(image);
    n = Contour_bRect(image, boxes, kAreaTrace, kPostBoxes);
    for (int i = 0; i < n; ++i) {
        const CdRect &b = boxes[i];
        if (b.right - b.left + 1 >= kBigBox && b.bottom - b.top + 1 >= kBigBox) {
            *out = b;
            return 1;
        }
    }
    return 0;
}

}  // extern "C"
