// Contrast stretch, blur test and card-border test on 8-bit gray preview frames.
//
// The border test looks only at four strips along the rectangle where the application expects the
// card: each strip is copied out, its dark pixels next to a bright edge are marked with a compass
// edge operator, and the marks are judged by how widely they spread along the strip and by how
// unevenly they fall into the two halves of each line across it.
#include "ocr/frameprep/frame_measure.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

int invalidateEdgeValue = 0;
KelRect m_pSidesRect[4] = {};
uint8_t *m_pSideData[4] = {};

namespace {

constexpr int kLevels = 256;

// Frees the strip copies however EdgeDetection leaves.
struct SideDataRelease {
    ~SideDataRelease() {
        for (uint8_t *&block : m_pSideData) {
            delete[] block;
            block = nullptr;
        }
    }
};

int64_t rectWidth(const KelRect &r) { return static_cast<int64_t>(r.right) - r.left; }
int64_t rectHeight(const KelRect &r) { return static_cast<int64_t>(r.bottom) - r.top; }

}  // namespace

extern "C" {

int glyphContrastStrech(uint8_t *gray, int width, int height) {
    if (width <= 0 || height <= 0) return GLYPH_FRAME_KEPT;
    const int64_t n = static_cast<int64_t>(width) * height;

    int64_t hist[kLevels] = {};
    for (int64_t i = 0; i < n; i++) hist[gray[i]]++;

    int64_t dark = 0;    // levels 0 to 99
    int64_t bright = 0;  // levels 200 to 249
    for (int l = 0; l <= 99; l++) dark += hist[l];
    for (int l = 200; l <= 249; l++) bright += hist[l];

    int mode;
    if (static_cast<int>(0.8 * static_cast<double>(n)) < dark - bright) {
        mode = GLYPH_STRETCHED_DARK;
    } else if (static_cast<int>(0.98 * static_cast<double>(n)) < bright - dark) {
        mode = GLYPH_STRETCHED_BRIGHT;
    } else {
        return GLYPH_FRAME_KEPT;
    }

    // The far end of the range is cut where the few outlying pixels (t of them) end, so that a
    // handful of specks does not keep the stretch from happening.
    const int64_t t = static_cast<int>(static_cast<double>(n) * 0.00002);
    int low = 0;
    int high = kLevels - 1;
    if (mode == GLYPH_STRETCHED_DARK) {
        while (hist[low] == 0) low++;
        int64_t run = 0;
        for (int l = kLevels - 1; l >= 0; l--) {
            if (hist[l] == 0) continue;
            run += hist[l];
            if (run >= t) {
                high = l;
                break;
            }
        }
    } else {
        while (hist[high] == 0) high--;
        int64_t run = 0;
        for (int l = 0; l < kLevels; l++) {
            if (hist[l] == 0) continue;
            run += hist[l];
            if (run >= t) {
                low = l;
                break;
            }
        }
    }

    uint8_t table[kLevels];
    const float scale = high > low ? static_cast<float>(255.0 / (high - low)) : 0.0f;
    for (int level = 0; level < kLevels; level++) {
        if (level < low) {
            table[level] = 0;
        } else if (level > high) {
            table[level] = 255;
        } else if (high == low) {
            table[level] = 0;
        } else {
            const float stretched = static_cast<float>(level - low) * scale;
            table[level] = static_cast<uint8_t>(std::min(static_cast<unsigned>(stretched), 255u));
        }
    }
    for (int64_t i = 0; i < n; i++) gray[i] = table[gray[i]];
    return mode;
}

int checkBlurredFields(const uint8_t *gray, int width, int height, int threshold, int countLimit,
                       int lineLimit) {
    if (width <= 0 || height <= 0) return 1;
    const int64_t w = width;
    const int64_t x_first = w / 4 + 1;
    const int64_t x_last = (3 * w) / 4 - 1;
    const int64_t y_first = height / 4 + 1;
    const int64_t y_last = (3 * static_cast<int64_t>(height)) / 4 - 1;

    auto differs = [threshold](int a, int b) { return std::abs(a - b) > threshold; };

    // Rows, bottom up: a row with more than countLimit transitions is sharp, and more than
    // lineLimit sharp rows make a sharp frame.
    int sharp_rows = 0;
    for (int64_t y = y_last; y >= y_first; y--) {
        const uint8_t *row = gray + y * w;
        int transitions = 0;
        for (int64_t x = x_last; x > x_first; x--) {
            if (differs(row[x], row[x - 1])) transitions++;
        }
        if (transitions > countLimit && ++sharp_rows > lineLimit) return 0;
    }

    // Columns, right to left, with the two limits in swapped roles.
    int sharp_columns = 0;
    for (int64_t x = x_last; x >= x_first; x--) {
        int transitions = 0;
        for (int64_t y = y_last; y > y_first; y--) {
            if (differs(gray[y * w + x], gray[(y - 1) * w + x])) transitions++;
        }
        if (transitions > lineLimit && ++sharp_columns > countLimit) return 0;
    }
    return 1;
}

int KelSetRect(KelRect *rect, int left, int top, int right, int bottom) {
    if (rect == nullptr) return OCR_FAILED;
    rect->left = left;
    rect->top = top;
    rect->right = right;
    rect->bottom = bottom;
    return OCR_OK;
}

int Set_edge_area(int left, int top, int right, int bottom, int stripHeight, int stripWidth) {
    int ok = OCR_OK;
    ok &= KelSetRect(&m_pSidesRect[KEL_SIDE_LEFT], left, top, left + stripWidth, bottom);
    ok &= KelSetRect(&m_pSidesRect[KEL_SIDE_TOP], left, top, right, top + stripHeight);
    ok &= KelSetRect(&m_pSidesRect[KEL_SIDE_RIGHT], right - stripWidth, top, right, bottom);
    ok &= KelSetRect(&m_pSidesRect[KEL_SIDE_BOTTOM], left, bottom - stripHeight, right, bottom);
    return ok;
}

int Get_avgValueCard(const uint8_t *img, int width, int height) {
    const int b = height / 8;
    const int c = width / 8;
    if (b >= height - b) return 0;
    int64_t sum = 0;
    int64_t count = 0;
    for (int y = b; y < height - b; y += 2) {
        const uint8_t *row = img + static_cast<ptrdiff_t>(y) * width;
        for (int x = c; x <= width - c - 1; x++) {
            sum += row[x];
            count++;
        }
    }
    return static_cast<int>(count != 0 ? sum / count : sum);
}

int IsEdgeDetected(const uint8_t *strip, int width, int height, int percent) {
    if (width <= 0 || height <= 0) return 0;
    const ptrdiff_t sw = width;
    const ptrdiff_t sh = height;
    const int mean = Get_avgValueCard(strip, width, height);
    std::unique_ptr<uint8_t[]> marks(new (std::nothrow) uint8_t[sw * sh]());
    if (!marks) return OCR_NO_BUFFER;

    // Mark the dark pixels whose strongest compass response (+1 on three sides of the ring, -2 in
    // the centre, -1 on the opposite three, turned through the eight directions) passes the
    // threshold: the background side of a light card's edge.
    for (ptrdiff_t y = 1; y < sh - 1; y++) {
        const uint8_t *up = strip + (y - 1) * sw;
        const uint8_t *mid = strip + y * sw;
        const uint8_t *down = strip + (y + 1) * sw;
        for (ptrdiff_t x = 1; x < sw - 1; x++) {
            const int c = mid[x];
            if (c >= mean - 10) continue;
            const int tl = up[x - 1], t = up[x], tr = up[x + 1];
            const int l = mid[x - 1], r = mid[x + 1];
            const int bl = down[x - 1], b = down[x], br = down[x + 1];
            if (tl == 255 || t == 255 || tr == 255 || bl == 255 || b == 255 || br == 255) continue;
            int resp = tl + t + tr + l + r - 2 * c - bl - b - br;
            int best = resp;
            resp += 2 * bl - 2 * r;
            best = std::max(best, resp);
            resp += 2 * b - 2 * tr;
            best = std::max(best, resp);
            resp += 2 * br - 2 * t;
            best = std::max(best, resp);
            resp += 2 * r - 2 * tl;
            best = std::max(best, resp);
            resp += 2 * tr - 2 * l;
            best = std::max(best, resp);
            resp += 2 * t - 2 * bl;
            best = std::max(best, resp);
            resp += 2 * tl - 2 * b;
            best = std::max(best, resp);
            if (best > invalidateEdgeValue) marks[y * sw + x] = 1;
        }
    }

    // A border runs along the strip: its marks must reach across enough of the strip's length (k
    // against need), and the lines across the strip must split their marks unevenly between the
    // two halves of the strip's length.
    int64_t k = 0;
    int64_t need;
    std::vector<int64_t> halves;
    if (sh < sw) {
        for (ptrdiff_t x = 0; x < sw; x++) {
            for (ptrdiff_t y = 0; y < sh; y++) {
                if (marks[y * sw + x]) {
                    k++;
                    break;
                }
            }
        }
        halves.reserve(2 * sh);
        for (ptrdiff_t y = 0; y < sh; y++) {
            int64_t first = 0;
            int64_t second = 0;
            for (ptrdiff_t x = 0; x < sw; x++) (x < sw / 2 ? first : second) += marks[y * sw + x];
            halves.push_back(first);
            halves.push_back(second);
        }
        need = static_cast<int64_t>(sw) * percent / 100;
    } else {
        for (ptrdiff_t y = 0; y < sh; y++) {
            const uint8_t *row = marks.get() + y * sw;
            if (std::find(row, row + sw, 1) != row + sw) k++;
        }
        halves.reserve(2 * sw);
        for (ptrdiff_t x = 0; x < sw; x++) {
            int64_t first = 0;
            int64_t second = 0;
            for (ptrdiff_t y = 0; y < sh; y++) (y < sh / 2 ? first : second) += marks[y * sw + x];
            halves.push_back(first);
            halves.push_back(second);
        }
        need = static_cast<int64_t>(sh) * percent / 100;
    }

    const auto [smallest, largest] = std::minmax_element(halves.begin(), halves.end());
    const int64_t split = (*smallest + *largest) / 2;
    int64_t high_sum = 0, high_n = 0, low_sum = 0, low_n = 0;
    for (int64_t h : halves) {
        if (h > split) {
            high_sum += h;
            high_n++;
        } else {
            low_sum += h;
            low_n++;
        }
    }
    const int64_t hi = high_n ? high_sum / high_n : 0;
    const int64_t lo = low_n ? low_sum / low_n : 0;
    return (k > need && lo * invalidateEdgeValue < hi) ? 1 : 0;
}

int EdgeDetection(const uint8_t *gray, int width, [[maybe_unused]] int height, int left, int top,
                  int right, int bottom, int stripHeight, int stripWidth, int percent,
                  int edgeThreshold) {
    SideDataRelease release;
    invalidateEdgeValue = edgeThreshold;
    Set_edge_area(left, top, right, bottom, stripHeight, stripWidth);

    for (int side = 0; side < 4; side++) {
        const KelRect &r = m_pSidesRect[side];
        const int64_t sw = rectWidth(r);
        const int64_t sh = rectHeight(r);
        if (sw <= 0 || sh <= 0) continue;  // a strip without pixels holds no border
        m_pSideData[side] = new (std::nothrow) uint8_t[sw * sh];
        if (m_pSideData[side] == nullptr) return OCR_NO_BUFFER;
        for (int64_t y = 0; y < sh; y++) {
            std::memcpy(m_pSideData[side] + y * sw,
                        gray + (r.top + y) * static_cast<int64_t>(width) + r.left,
                        static_cast<size_t>(sw));
        }
    }

    int mask = 0;
    for (int side = 0; side < 4; side++) {
        if (m_pSideData[side] == nullptr) continue;
        const KelRect &r = m_pSidesRect[side];
        const int found = IsEdgeDetected(m_pSideData[side], static_cast<int>(rectWidth(r)),
                                         static_cast<int>(rectHeight(r)), percent);
        if (found == OCR_NO_BUFFER) return OCR_NO_BUFFER;
        if (found) mask |= 1 << side;
    }
    return mask;
}

}  // extern "C"
