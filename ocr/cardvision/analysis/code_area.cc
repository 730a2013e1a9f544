// The two-dimensional code finder (see code_area.h).
#include "ocr/cardvision/analysis/code_area.h"

#include <algorithm>
#include <cstring>

#include "ocr/cardvision/analysis/contour_clean.h"
#include "ocr/cardvision/analysis/image_util.h"
#include "ocr/cardvision/analysis/region_fill.h"
#include "ocr/cardvision/analysis/thr_map.h"

namespace {

constexpr int kQuarter = 4;
constexpr int kMargin = 8;          // quarter pixels left alone around the search
constexpr int kEdgeThreshold = 20;  // edge binarisation of both searches
constexpr int kSearchLevel = 100;
constexpr int kMeasureLevel = 120;
constexpr int kLineLength = 120;  // straight quarter-image lines removed before the search
constexpr int kDenseRun = 36;     // quarter pixels a dense run exceeds in each direction
constexpr int kCandidates = 4;    // capacity of the candidate table
constexpr int kRegionPad = 16;    // full pixels searched around a candidate
constexpr int kFrame = 4;         // whitened frame of the measuring image
constexpr int kMinRegion = 10;

// The gray of a B, G, R pixel in which red, dark green and blue print fade towards white.
int fadingGray(const unsigned char *p) {
    const int b0 = p[0], b1 = p[1], b2 = p[2];
    int g = (b0 + b1 + b2) / 3;
    const int d = b2 - (b0 + b1) / 2;
    if (d > 40) g = std::min(g + std::min(d * 120 / 100, 220), 255);
    if (b2 < (b0 + b1) / 2 && b2 + 10 < b1 && b1 <= 81)
        g = std::min(g + std::min(((b0 + b1) / 2 - b2) * 140 / 100, 220), 255);
    const int e = b0 - (b1 + b2) / 2;
    if (e >= 11) g = std::min(g + std::min(e * 190 / 100, 250), 255);
    return g;
}

int bytesOf(const CdImage *im) {
    if (!im) return 0;
    return im->bitsPerPixel == 8 ? 1 : im->bitsPerPixel == 24 ? 3 : 0;
}

// The gray of pixel (x, y) of an 8- or 24-bit image.
int grayAt(const CdImage &im, int bytes, int x, int y) {
    const unsigned char *p =
        im.pixels + static_cast<long long>(y) * im.bytesPerLine + static_cast<long long>(x) * bytes;
    return bytes == 1 ? *p : fadingGray(p);
}

// An 8-bit work image of width x height whose pixels the arena holds for the scope.
struct WorkImage {
    CdImage im{};
    cdimg::ArenaBlock block;
    WorkImage(int width, int height)
        : block(cdimg::round4(width) * static_cast<long long>(height)) {
        im = CdImage{block.get(), static_cast<int>(cdimg::round4(width)), 8, width, height, 0};
    }
    explicit operator bool() const { return static_cast<bool>(block); }
    unsigned char &at(int x, int y) {
        return im.pixels[static_cast<long long>(y) * im.bytesPerLine + x];
    }
};

// Two passes that widen ink by one pixel up and left, then down and right; then two that fill a
// pixel between ink to its right (or left) and ink above or below.
void thicken(WorkImage &e) {
    const int x0 = kMargin, y0 = kMargin, x1 = e.im.width - kMargin, y1 = e.im.height - kMargin;
    for (int it = 0; it < 2; ++it) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                if (e.at(x, y) == 0) e.at(x, y - 1) = e.at(x - 1, y) = 0;
        for (int y = y1 - 1; y >= y0; --y)
            for (int x = x1 - 1; x >= x0; --x)
                if (e.at(x, y) == 0) e.at(x, y + 1) = e.at(x + 1, y) = 0;
    }
    for (int it = 0; it < 2; ++it) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                if (e.at(x + 1, y) == 0 && (e.at(x, y - 1) == 0 || e.at(x, y + 1) == 0))
                    e.at(x, y) = 0;
        for (int y = y1 - 1; y >= y0; --y)
            for (int x = x1 - 1; x >= x0; --x)
                if (e.at(x - 1, y) == 0 && (e.at(x, y - 1) == 0 || e.at(x, y + 1) == 0))
                    e.at(x, y) = 0;
    }
}

// Keeps the pixels inside the margin that lie on a run of ink (pixels equal to ink) longer than
// kDenseRun both along their row and along their column: those become on, all others off.
void keepDense(WorkImage &e, unsigned char *marks, unsigned char ink, unsigned char on,
               unsigned char off) {
    const int x0 = kMargin, y0 = kMargin, x1 = e.im.width - kMargin, y1 = e.im.height - kMargin;
    const int w = e.im.width;
    std::memset(marks, 0, static_cast<size_t>(w) * e.im.height);
    auto mark = [&](int x, int y) -> unsigned char & {
        return marks[static_cast<long long>(y) * w + x];
    };
    // Along each line o (rows, or columns with the coordinates swapped) the runs of ink longer
    // than kDenseRun get bit.
    auto markRuns = [&](int o0, int o1, int i0, int i1, bool columns, unsigned char bit) {
        auto pixel = [&](int o, int i) { return columns ? e.at(o, i) : e.at(i, o); };
        for (int o = o0; o < o1; ++o)
            for (int i = i0; i < i1;) {
                int end = i;
                while (end < i1 && pixel(o, end) == ink) ++end;
                if (end - i > kDenseRun)
                    for (int k = i; k < end; ++k) (columns ? mark(o, k) : mark(k, o)) |= bit;
                i = std::max(end, i + 1);
            }
    };
    markRuns(y0, y1, x0, x1, false, 2);
    markRuns(x0, x1, y0, y1, true, 4);
    for (int y = 0; y < e.im.height; ++y)
        for (int x = 0; x < w; ++x) e.at(x, y) = mark(x, y) == 6 ? on : off;
}

// Rows (or columns) from..to stepping by step: the first pair of consecutive lines that each hold
// an ink run of at least minRun pixels; the outer line of the pair, or -1.
template <typename RunOf>
int firstLongPair(int from, int to, int step, int minRun, RunOf runOf) {
    for (int c = from; step > 0 ? c + step <= to : c + step >= to; c += step)
        if (runOf(c) >= minRun && runOf(c + step) >= minRun) return c + step;
    return -1;
}

// Longest ink run of row y between columns l and r (or of column x between rows t and b).
int rowRun(WorkImage &e, int y, int l, int r) {
    int best = 0, run = 0;
    for (int x = l; x <= r; ++x) best = std::max(best, run = e.at(x, y) == 0 ? run + 1 : 0);
    return best;
}
int colRun(WorkImage &e, int x, int t, int b) {
    int best = 0, run = 0;
    for (int y = t; y <= b; ++y) best = std::max(best, run = e.at(x, y) == 0 ? run + 1 : 0);
    return best;
}

// Cuts the box at a long line (two consecutive lines each with a run of 7/10 of the box's extent)
// found from its middle outwards, whitening what lies beyond.
void trimAtLines(WorkImage &e, CdRect &b) {
    const int w = b.right - b.left + 1, h = b.bottom - b.top + 1;
    const int midY = (b.top + b.bottom) / 2, midX = (b.left + b.right) / 2;
    auto row = [&](int y) { return rowRun(e, y, b.left, b.right); };
    auto whitenRows = [&](int from, int to) {
        for (int y = from; y <= to; ++y)
            for (int x = b.left; x <= b.right; ++x) e.at(x, y) = 255;
    };
    if (int t = firstLongPair(midY, b.top, -1, w * 7 / 10, row); t >= 0) {
        whitenRows(b.top, t - 1);
        b.top = t;
    }
    if (int t = firstLongPair(midY, b.bottom, 1, w * 7 / 10, row); t >= 0) {
        whitenRows(t + 1, b.bottom);
        b.bottom = t;
    }
    auto col = [&](int x) { return colRun(e, x, b.top, b.bottom); };
    auto whitenCols = [&](int from, int to) {
        for (int y = b.top; y <= b.bottom; ++y)
            for (int x = from; x <= to; ++x) e.at(x, y) = 255;
    };
    if (int t = firstLongPair(midX, b.left, -1, h * 7 / 10, col); t >= 0) {
        whitenCols(b.left, t - 1);
        b.left = t;
    }
    if (int t = firstLongPair(midX, b.right, 1, h * 7 / 10, col); t >= 0) {
        whitenCols(t + 1, b.right);
        b.right = t;
    }
}

// Moves each edge of the box to the first row (then column) from it inwards that holds at least a
// quarter of the box's width in ink.
void settleEdges(WorkImage &e, CdRect &b) {
    const int q = (b.right - b.left + 1) / 4;
    auto rowInk = [&](int y) {
        int n = 0;
        for (int x = b.left; x <= b.right; ++x) n += e.at(x, y) == 0;
        return n;
    };
    int top = b.top, bottom = b.bottom;
    while (top < b.bottom && rowInk(top) < q) ++top;
    while (bottom > top && rowInk(bottom) < q) --bottom;
    auto colInk = [&](int x) {
        int n = 0;
        for (int y = top; y <= bottom; ++y) n += e.at(x, y) == 0;
        return n;
    };
    int left = b.left, right = b.right;
    while (left < b.right && colInk(left) < q) ++left;
    while (right > left && colInk(right) < q) --right;
    b = CdRect{left + 2, top - 2, right - 2, bottom + 2};
}

}  // namespace

extern "C" {

int stdFindCode2D_Proc(const CdImage *image) {
    const int bytes = bytesOf(image);
    if (!bytes || !cdimg::usable(image, bytes)) return 0;
    const int qw = image->width / kQuarter, qh = image->height / kQuarter;
    if (qw <= 2 * kMargin || qh <= 2 * kMargin) return 0;
    WorkImage q(qw, qh), e(qw, qh);
    cdimg::ArenaBlock marks(static_cast<long long>(qw) * qh);
    if (!q || !e || !marks) return 0;
    for (int y = 0; y < qh; ++y)
        for (int x = 0; x < qw; ++x)
            q.at(x, y) =
                static_cast<unsigned char>(grayAt(*image, bytes, x * kQuarter, y * kQuarter));
    std::memset(e.im.pixels, 255, static_cast<size_t>(cdimg::byteSize(&e.im)));
    CDimg_EdgeThBW(0, &q.im, &e.im, kEdgeThreshold, 0, kSearchLevel);
    stdDelete_xLineComponent(&e.im, kLineLength, kLineLength);
    thicken(e);
    keepDense(e, marks.get(), 0, 1, 0);
    keepDense(e, marks.get(), 1, 0, 255);
    CdRect found[kCandidates] = {};
    const int n = Contour_RectOut(&e.im, found, kCandidates);
    if (n <= 0) return n;
    for (int i = 0; i < n && i < kCandidates; ++i) {
        CdRect measured{};
        Get_2Drange(image, &found[i], &measured);
    }
    return n;
}

int Get_2Drange(const CdImage *image, const CdRect *candidate, CdRect *out) {
    const int bytes = bytesOf(image);
    if (!bytes || !cdimg::usable(image, bytes) || !candidate || !out) return OCR_FAILED;
    const long long l =
        std::max(kQuarter * static_cast<long long>(candidate->left) - kRegionPad, 0LL);
    const long long t =
        std::max(kQuarter * static_cast<long long>(candidate->top) - kRegionPad, 0LL);
    const long long r = std::min(kQuarter * static_cast<long long>(candidate->right) + kRegionPad,
                                 image->width - 1LL);
    const long long b = std::min(kQuarter * static_cast<long long>(candidate->bottom) + kRegionPad,
                                 image->height - 1LL);
    if (r - l + 1 < kMinRegion || b - t + 1 < kMinRegion) return OCR_FAILED;
    const int w = static_cast<int>(r - l + 1), h = static_cast<int>(b - t + 1);
    WorkImage g(w, h), e(w, h);
    if (!g || !e) return OCR_FAILED;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            g.at(x, y) = static_cast<unsigned char>(
                grayAt(*image, bytes, static_cast<int>(l) + x, static_cast<int>(t) + y));
    std::memset(e.im.pixels, 255, static_cast<size_t>(cdimg::byteSize(&e.im)));
    CDimg_EdgeThBW(0, &g.im, &e.im, kEdgeThreshold, 0, kMeasureLevel);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (x < kFrame || y < kFrame || x >= w - kFrame || y >= h - kFrame) e.at(x, y) = 255;
    CdRect box{kFrame, kFrame, w - 1 - kFrame, h - 1 - kFrame};
    Onech_Rect(e.im.pixels, e.im.bytesPerLine, &box, 0);
    trimAtLines(e, box);
    settleEdges(e, box);
    box.left = std::clamp(box.left, 0, w - 1);
    box.right = std::clamp(box.right, box.left, w - 1);
    box.top = std::clamp(box.top, 0, h - 1);
    box.bottom = std::clamp(box.bottom, box.top, h - 1);
    *out = CdRect{box.left + static_cast<int>(l), box.top + static_cast<int>(t),
                  box.right + static_cast<int>(l), box.bottom + static_cast<int>(t)};
    return OCR_OK;
}

}  // extern "C"
