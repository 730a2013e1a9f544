// Focus measurement and the refocus decision (see focus.h). The measured area is small and
// sampled, so a measurement costs the same whatever the frame size; the two static buffers keep
// the previous area for the motion figure.
#include "ocr/cardvision/pipeline/focus.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "ocr/cardvision/analysis/image_util.h"
#include "ocr/cardvision/analysis/local_thr.h"
#include "ocr/cardvision/analysis/mem_mana.h"
#include "ocr/cardvision/pipeline/recog_flow.h"

namespace {

// Room for the largest measured area, 240 x 180, which stdDic_PreViewFocussing takes for kind 2
// and up.
constexpr int kAreaBytes = 240 * 180;
// A pixel counts as moved when it differs from the previous area by more than this, so by 30 gray
// levels or more.
constexpr int kMovedLevel = 29;

// One buffer takes the new area while the other still holds the one before. Images that point here
// stay valid until a later copy reuses their buffer.
unsigned char g_focusArea[2][kAreaBytes];
// The plain and half-size roads share both buffers, yet each takes turns by its own flag.
int g_plainFlag = 0;  // buffer the plain copy writes next
int g_halfFlag = 0;   // buffer the half-size road writes next

// Running state of the refocus decision: previous figure, running maximum, second maximum.
int g_prevFocus = 0;
int g_maxFocus = 0;
int g_maxFocus2 = 0;

bool validImage(const CdImage *img) {
    return img != nullptr &&
           (img->bitsPerPixel == 8 || img->bitsPerPixel == 24 || img->bitsPerPixel == 32) &&
           cdimg::usable(img, img->bitsPerPixel / 8);
}

// Colour pixels become the plain mean of their first three bytes, so 30, 60, 90 gives 60; the
// fourth byte of a 32-bit pixel is ignored.
int grayAt(const CdImage *img, int x, int y) {
    const unsigned char *p = img->pixels + static_cast<long>(y) * img->bytesPerLine;
    if (img->bitsPerPixel == 8) return p[x];
    const unsigned char *q = p + static_cast<long>(x) * (img->bitsPerPixel / 8);
    return (q[0] + q[1] + q[2]) / 3;
}

void emptyMetrics(FocusMetrics *out) {
    *out = FocusMetrics{};
    // 255 is the neutral start for a minimum, so an area that could not be measured reports 255
    // here and 0 elsewhere.
    out->darkest = 255;
}

// Describes buffer `which` as an 8-bit image of w x h without padding.
CdImage bufferImage(int which, int w, int h) { return CdImage{g_focusArea[which], w, 8, w, h, 0}; }

// The edge figures from the edge histogram: accumulates from the strongest edges down until
// 2 % of the whole weight is taken.
void edgeFigures(const long long *edgeHist, long long totalWeight, FocusMetrics *out,
                 long long *sum1Out) {
    long long sum1 = 0, count = 0;
    double sum2 = 0, sum3 = 0;
    // The bins hold summed weights, not pixel counts. With a total of 5000 the quota is 100:
    // weight 60 at strength 200 and 50 at 150 reach 110 and stop the scan, giving focus (40000 *
    // 60 + 22500 * 50) / 110 = 32045 and edgeMean10 1772.
    const long long quota = totalWeight / 50;
    for (int s = 255; s >= 1; --s) {
        long long w = edgeHist[s];
        sum1 += s * w;
        sum2 += static_cast<double>(s) * s * static_cast<double>(w);
        sum3 += static_cast<double>(s) * s * s * static_cast<double>(w);
        count += w;
        if (count >= quota) break;
    }
    out->edgeSum = static_cast<int32_t>(sum1 / 100);
    // A total weight under 50 makes the quota 0, so the scan ends right after bin 255; if that bin
    // is empty, count is 0 and the divisions below must be skipped.
    if (count == 0) {
        out->focus = out->focus3 = out->edgeMean10 = 0;
    } else {
        out->edgeMean10 =
            static_cast<int32_t>(static_cast<double>(sum1) * 10.0 / static_cast<double>(count));
        // A weighted mean of squared strengths, so at most 65025.
        out->focus = static_cast<int32_t>(sum2 / static_cast<double>(count));
        out->focus3 = static_cast<int32_t>(sum3 / static_cast<double>(count));
    }
    *sum1Out = sum1;
}

// The previous area may be larger than the current one; it is read at the same coordinates with
// its own line length.
bool prevMatches(const CdImage *cur, const CdImage *prev) {
    return prev != nullptr && prev->pixels != nullptr && prev->bitsPerPixel == 8 &&
           prev->width >= cur->width && prev->height >= cur->height;
}

// The caller's buffer must hold bytesPerLine * height bytes of the current image.
void clearFirst(const CdImage *cur, unsigned char **clearBuf) {
    if (clearBuf != nullptr && *clearBuf != nullptr)
        std::memset(*clearBuf, 255, static_cast<size_t>(cur->bytesPerLine) * cur->height);
}

// Edge strength at (x, y) with horizontal neighbours at distance dx and vertical ones at dy:
// s = |hi + lo| with hi, lo the largest positive and negative neighbour differences; the weight
// is hi - lo.
void edgeAt(const CdImage *c, int x, int y, int dx, int dy, int *strength, int *weight) {
    // Nothing is checked against the borders here: callers keep x at least dx and y at least dy
    // away from them. Centre 100 with neighbours 130, 90, 100 and 105 gives hi 30 and lo -10, so
    // strength 20 and weight 40. An even slope, 120 on one side and 80 on the other, cancels to
    // strength 0. Strength cannot pass 255, which lets it index the edge histograms.
    const unsigned char *row = c->pixels + static_cast<long>(y) * c->bytesPerLine;
    int p = row[x];
    int d[4] = {row[x + dx] - p, row[x - dx] - p,
                row[x - static_cast<long>(dy) * c->bytesPerLine] - p,
                row[x + static_cast<long>(dy) * c->bytesPerLine] - p};
    int hi = 0, lo = 0;
    for (int v : d) {
        hi = std::max(hi, v);
        lo = std::min(lo, v);
    }
    *strength = std::abs(hi + lo);
    *weight = hi - lo;
}

// The legacy search's state: lens position, signed step, boundary counter, small-step count and
// the last eight measurements.
struct LensHistory {
    int focus, focus3, edgeSum, motion, edgeMean10, position, step;
};
int g_lensPos = 160;
int g_lensStep = 32;
int g_boundary = 0;
int g_smallSteps = 0;
LensHistory g_history[8];
int g_historyNum = 0;

}  // namespace

namespace tavi::cardvision {
// Restores the starting values of the decision and of the lens search. The two area buffers and
// their flags are left alone, so the next motion figure still compares with the area copied before
// the reset.
void resetFocusState() {
    g_prevFocus = g_maxFocus = g_maxFocus2 = 0;
    g_lensPos = 160;
    g_lensStep = 32;
    g_boundary = g_smallSteps = g_historyNum = 0;
}

// Fills status 9 to 13; slots 10 and 11 are the ones Ostrel_GetNeedFocus reads from its status
// array, so the measurement has to come before that decision.
void writeFocusStatus(const CdImage *img, float magnification) {
    FocusMetrics m{};
    procStatus(10) = Get_FocusValue(img, &m, 0, magnification);
    procStatus(9) = m.darkest;
    procStatus(11) = m.motion;
    procStatus(12) = m.mean;
    procStatus(13) = m.bright;
}
}  // namespace tavi::cardvision

extern "C" {

// Gathers gray levels, moved pixels and edge weights in one pass over a grid of the given step,
// then derives all the figures. Returns the mean gray level, or 0 when the input is refused or the
// area is too small to hold a sample.
int ztapFocus_Ev(int step, const CdImage *cur, const CdImage *prev, unsigned char **clearBuf,
                 int threshold, FocusMetrics *out) {
    if (out == nullptr) return 0;
    emptyMetrics(out);
    if (cur == nullptr || cur->pixels == nullptr || cur->bitsPerPixel != 8 || cur->width <= 0 ||
        cur->height <= 0 || cur->bytesPerLine < cur->width || step < 1)
        return 0;
    clearFirst(cur, clearBuf);
    const int w = cur->width, h = cur->height, s = step;
    const bool withPrev = prevMatches(cur, prev);
    long long grayHist[256] = {}, edgeHist[256] = {};
    long long n = 0, sum = 0, moved = 0, totalWeight = 0;
    int darkest = 255, edgeCount = 0;
    // The margin of two steps keeps the neighbours read by edgeAt inside the image. A side of 4 *
    // step pixels or less yields no sample, and the function leaves at the n == 0 test before any
    // division.
    for (int y = 2 * s; y < h - 2 * s; y += s) {
        const unsigned char *row = cur->pixels + static_cast<long>(y) * cur->bytesPerLine;
        for (int x = 2 * s; x < w - 2 * s; x += s) {
            int p = row[x];
            ++grayHist[p];
            sum += p;
            ++n;
            darkest = std::min(darkest, p);
            if (withPrev &&
                std::abs(p - prev->pixels[static_cast<long>(y) * prev->bytesPerLine + x]) >
                    kMovedLevel)
                ++moved;
            int strength, weight;
            edgeAt(cur, x, y, 1, s, &strength, &weight);
            if (strength >= threshold) {
                edgeHist[strength] += weight;
                totalWeight += weight;
                ++edgeCount;
            }
        }
    }
    if (n == 0) return 0;
    // Finds the level at which the brightest 1 % of the samples is reached. With 10000 samples and
    // 40, 30 and 50 of them at 255, 254 and 253, the sum passes 100 at 253. Under 100 samples the
    // result is 255.
    int bright = 255;
    long long acc = grayHist[255];
    while (acc < n / 100 && bright > 0) acc += grayHist[--bright];
    out->bright = bright;
    out->mean = static_cast<int32_t>(sum / n);
    out->darkest = darkest;
    // Percentage of samples that moved, reported as 0 when no edge reached the threshold.
    out->motion = edgeCount == 0 ? 0 : static_cast<int32_t>(moved * 100 / n);
    long long sum1;
    edgeFigures(edgeHist, totalWeight, out, &sum1);
    out->edgeCount = edgeCount;
    return out->mean;
}

// Clips the rectangle to the image and copies it as gray into the buffer whose turn it is; prev
// describes the other buffer with the size of cur. The comparison therefore means something only
// if the area before had the same size.
int Copy_FocusAreaCD8(const CdImage *img, const CdRect *r, CdImage *cur, CdImage *prev) {
    if (!validImage(img) || r == nullptr || cur == nullptr || prev == nullptr) return OCR_FAILED;
    int l = std::max(r->left, 0), t = std::max(r->top, 0);
    int rt = std::min(r->right, img->width - 1), b = std::min(r->bottom, img->height - 1);
    if (rt < l || b < t) return OCR_FAILED;
    int w = rt - l + 1, h = b - t + 1;
    if (static_cast<long>(w) * h > kAreaBytes) return OCR_FAILED;
    // The turn passes on after all checks, so a refused call leaves the order of the buffers as it
    // was.
    int which = g_plainFlag;
    g_plainFlag ^= 1;
    unsigned char *dst = g_focusArea[which];
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            dst[static_cast<long>(y) * w + x] =
                static_cast<unsigned char>(grayAt(img, l + x, t + y));
    *cur = bufferImage(which, w, h);
    *prev = bufferImage(which ^ 1, w, h);
    return OCR_OK;
}

// Takes each second pixel of each second row without averaging. A rectangle that leaves the image
// is refused, not clipped, and an odd last row or column is dropped. The pixels are an arena block
// that the caller must release with Mpree.
int GetRecthalfCD8(const CdImage *img, const CdRect *r, CdImage *out) {
    if (!validImage(img) || r == nullptr || out == nullptr) return OCR_FAILED;
    if (r->left < 0 || r->top < 0 || r->right >= img->width || r->bottom >= img->height ||
        r->right < r->left || r->bottom < r->top)
        return OCR_FAILED;
    int w = (r->right - r->left + 1) / 2, h = (r->bottom - r->top + 1) / 2;
    if (w <= 0 || h <= 0) return OCR_FAILED;
    // Lines are padded to a multiple of 4 bytes, so a width of 150 takes 152; the padding keeps
    // the white fill.
    int bpl = (w + 3) / 4 * 4;
    auto *px = static_cast<unsigned char *>(Mallok(bpl * h));
    if (px == nullptr) return OCR_FAILED;
    std::memset(px, 255, static_cast<size_t>(bpl) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            px[static_cast<long>(y) * bpl + x] =
                static_cast<unsigned char>(grayAt(img, r->left + 2 * x, r->top + 2 * y));
    *out = CdImage{px, bpl, 8, w, h, 0};
    return OCR_OK;
}

// Measures a centred area of at most 200 x 150 samples. A width of 400 or more is sampled at half
// size from an area twice as large; a narrower image is copied pixel by pixel while the
// magnification is below 3.
int Get_FocusValue(const CdImage *img, FocusMetrics *out, int, float magnification) {
    if (out == nullptr) return 0;
    emptyMetrics(out);
    if (!validImage(img)) return 0;
    const int W = img->width, H = img->height;
    int e = W >= 200 ? 200 : W;
    int f = W >= 200 ? 400 : 2 * W;
    int h = std::min(H, 150);
    CdImage cur{}, prev{};
    if (W < f && magnification < 3.0f) {
        CdRect r{(W - e) / 2, (H - h) / 2, (W - e) / 2 + e - 1, (H - h) / 2 + h - 1};
        if (Copy_FocusAreaCD8(img, &r, &cur, &prev) == OCR_FAILED) return 0;
    } else {
        // A narrow image at high magnification still goes through half size, so the sample area is
        // halved first: width 300 gives 100 x 75 samples out of 200 x 150 pixels.
        if (W < f) {
            e /= 2;
            f = 2 * e;
            h /= 2;
        }
        // Twice this height is cut from the image: a height of 200 brings h from 150 down to 100.
        h = std::min(h, H / 2);
        if (e <= 0 || h <= 0) return 0;
        CdRect r{(W - 2 * e) / 2, (H - 2 * h) / 2, (W - 2 * e) / 2 + f - 1,
                 (H - 2 * h) / 2 + 2 * h - 1};
        CdImage half{};
        if (GetRecthalfCD8(img, &r, &half) == OCR_FAILED) return 0;
        int which = g_halfFlag;
        g_halfFlag ^= 1;
        // The samples move without padding into the static buffer, where they outlive the arena
        // block and serve as the previous area of the next measurement.
        for (int y = 0; y < half.height; ++y)
            std::memcpy(g_focusArea[which] + static_cast<long>(y) * half.width,
                        half.pixels + static_cast<long>(y) * half.bytesPerLine,
                        static_cast<size_t>(half.width));
        cur = bufferImage(which, half.width, half.height);
        prev = bufferImage(which ^ 1, half.width, half.height);
        Mpree(half.pixels);
    }
    int step = magnification <= 2.0f ? 1 : (magnification <= 3.0f ? 2 : 3);
    // cur points into the static buffer, so whatever this does to the pixels is still there when
    // the next call takes them as its previous area.
    LH2_HistoEqualizer(&cur, 1, 1);
    ztapFocus_Ev(step, &cur, &prev, nullptr, 2, out);
    return out->focus;
}

// Takes the caller's count of weak measurements and returns the new one. A first weak figure gives
// 1 and keeps the previous figure and the maximum. From 2 on both are reset, so the next
// measurements build a new maximum. The caller has to hand the result back in for the count to run
// on.
int Ostrel_GetNeedFocus(int count, int mode, int n, int *status) {
    if (status == nullptr) return 0;
    const int b = status[11], c = status[16];
    int &V = g_prevFocus, &M = g_maxFocus, &M2 = g_maxFocus2;
    auto clearByC = [&] {
        if (c > 0) count = 0;
    };
    int F;
    if (mode == 0) {
        // The figure is scaled by mode, here a fifth and below a half, so limits such as 1000 or
        // 3000 apply to the scaled value.
        F = status[10] / 5;
        if (F < V && F < M / 2)
            ++count;
        else if (F < 1000)
            ++count;
        // A new second maximum ends the decision with 0 when n is above 1, whatever was counted
        // just before.
        if (F > M2) {
            M2 = F;
            if (n > 1) {
                V = F;
                return 0;
            }
        }
    } else {
        F = status[10] / 2;
        // Once the maximum has reached 3000, a figure is judged mostly against it. With M at 6000
        // and b at 20, F = 2800 is below half and counts; F = 4000 is below 70 % and clears the
        // count only if c is positive; F = 5000 clears it outright.
        if (M >= 3000) {
            if (F <= 4999 && F < M / 2 && b <= 59) {
                ++count;
                if (F >= 3000) clearByC();
            } else if (F <= 999 && b <= 40) {
                ++count;
            } else if (F <= 2999) {
                if (F < M / 2 && b <= 60)
                    ++count;
                else if (F <= 1999 && F < 7 * M / 10 && b <= 60 && c == 0)
                    ++count;
            } else if (F < 7 * M / 10) {
                clearByC();
            } else if (b <= 40) {
                count = 0;
            } else {
                clearByC();
            }
        } else {
            // With a lower maximum the relative limit is tighter: at M = 2500 and b up to 59, a
            // figure under 2000 already counts.
            if (F <= 3999 && F < 8 * M / 10 && b <= 59) {
                ++count;
                if (F >= 3000) clearByC();
            } else if (F <= 999 && b <= 40) {
                ++count;
            } else if (F <= 1999 && b <= 60 && c == 0) {
                ++count;
            } else if (F >= 3000) {
                if (b <= 39)
                    count = 0;
                else
                    clearByC();
            }
        }
        // Raised after the tests above, so the new figure was judged against the earlier maximum.
        if (F > M) M = F;
        M2 = 0;
    }
    V = F;
    if (count <= 0) return count;
    // Strong motion or a fall below a third of the maximum adds one more, so even a first weak
    // measurement returns 2 and skips the wait for a second.
    if (b >= 80 || F < M / 3) {
        ++count;
        V = 0;
        M = 0;
        return count;
    }
    if (count == 1) return 1;
    V = 0;
    M = 0;
    return count;
}

// Paints everything outside the inclusive rectangle with the low byte of fill. A rectangle larger
// than the image is fine: there is then nothing outside it.
int CD_RectFill(CdImage *img, const CdRect *r, int fill) {
    if (img == nullptr || img->pixels == nullptr || img->bitsPerPixel != 8 || img->width <= 0 ||
        img->height <= 0 || img->bytesPerLine < img->width || r == nullptr)
        return OCR_FAILED;
    const size_t total = static_cast<size_t>(img->bytesPerLine) * img->height;
    // Lifts the darkest levels to 8 first, so a fill value below 8 cannot occur inside the
    // rectangle and marks the outside unmistakably.
    for (size_t i = 0; i < total; ++i)
        if (img->pixels[i] < 9) img->pixels[i] = 8;
    const auto v = static_cast<unsigned char>(fill);
    for (int y = 0; y < img->height; ++y) {
        unsigned char *row = img->pixels + static_cast<long>(y) * img->bytesPerLine;
        for (int x = 0; x < img->width; ++x)
            if (y < r->top || y > r->bottom || x < r->left || x > r->right) row[x] = v;
    }
    return OCR_OK;
}

// Looks at each row but each second column, with all neighbours at distance 1. It writes the edge
// and motion fields; mean, bright and darkest keep what the caller had in out, and a refused input
// leaves out as it was.
int Focus_Ev(const CdImage *cur, const CdImage *prev, unsigned char **clearBuf, int threshold,
             FocusMetrics *out) {
    if (out == nullptr || cur == nullptr || cur->pixels == nullptr || cur->bitsPerPixel != 8 ||
        cur->width <= 0 || cur->height <= 0 || cur->bytesPerLine < cur->width)
        return 0;
    clearFirst(cur, clearBuf);
    const int w = cur->width, h = cur->height;
    const bool withPrev = prevMatches(cur, prev);
    long long edgeHist[256] = {};
    long long moved = 0, totalWeight = 0;
    int edgeCount = 0;
    for (int y = 2; y <= h - 3; ++y)
        for (int x = 2; x < w - 2; x += 2) {
            int p = cur->pixels[static_cast<long>(y) * cur->bytesPerLine + x];
            if (withPrev &&
                std::abs(p - prev->pixels[static_cast<long>(y) * prev->bytesPerLine + x]) >
                    kMovedLevel)
                ++moved;
            int strength, weight;
            edgeAt(cur, x, y, 1, 1, &strength, &weight);
            if (strength >= threshold) {
                edgeHist[strength] += weight;
                totalWeight += weight;
                ++edgeCount;
            }
        }
    long long sum1;
    edgeFigures(edgeHist, totalWeight, out, &sum1);
    long long area = static_cast<long long>(w - 4) * (h - 4);
    // Half the columns are sampled, hence 200 for a percentage: a 204 x 154 area has 15000
    // samples, and 1500 moved ones give 1500 * 200 / 30000 = 10.
    out->motion = area > 0 ? static_cast<int32_t>(moved * 200 / area) : 0;
    out->edgeCount = edgeCount;
    return static_cast<int>(std::min<long long>(sum1, 0x7fffffff));
}

// One step of the lens search: picks a step from the new figure and the best remembered one,
// records the measurement, moves, and turns round at the ends of the range. Returns the new
// position, or -1 with the state untouched when there are no metrics.
int NextFocusValue(const FocusMetrics *m, int, int kind, int, int *stableCount) {
    if (m == nullptr) return -1;
    const int bigStep = g_boundary >= 9 ? 12 : 32;
    const int backStep = g_boundary >= 9 ? 12 : 24;
    // The finest step shrinks as small steps follow one another: 8, then 4 from the second, 2 from
    // the eighth and 1 from the thirty-second.
    const int smallStep = g_smallSteps > 31 ? 1 : g_smallSteps > 7 ? 2 : g_smallSteps > 1 ? 4 : 8;
    static const int kLow[4] = {10000, 5000, 2000, 1000};
    static const int kHigh[4] = {5000, 2000, 1000, 100};
    // Each turn at an end of the range adds 4 to g_boundary, so the focus threshold drops with
    // each of the first three turns: 10000, 5000, 2000, 1000 for kind up to 1.
    const int band = g_boundary > 8 ? 3 : g_boundary > 4 ? 2 : g_boundary > 0 ? 1 : 0;
    const int threshold = kind <= 1 ? kLow[band] : kHigh[band];

    if (m->motion > 50 || (m->motion > 40 && g_boundary > 16)) {
        // The camera moved: restart the search from the current position.
        g_smallSteps = 0;
        if (g_boundary > 4 || m->motion <= 50) g_boundary = 4;
        g_lensStep = (m->focus > threshold && m->edgeMean10 > 59) ? 24 : 32;
        g_historyNum = 0;
    } else {
        // The new figure falls into one of three ranges. With a best of 4000 and a step of 32,
        // 1100 is under 30 % and reverses the direction; 3000 keeps it and halves the step to 16;
        // 6000, half as much again as the best, keeps the step within its limits.
        int best = 0;
        for (int i = 0; i < g_historyNum; ++i) best = std::max(best, g_history[i].focus);
        int mag = std::abs(g_lensStep);
        int sign = g_lensStep < 0 ? -1 : 1;
        if (g_historyNum > 0 && m->focus * 10 < best * 3) {
            // Fell well below the best: move back towards it with the reverse step.
            sign = -sign;
            mag = std::min(mag, backStep);
        } else if (g_historyNum == 0 || m->focus * 2 >= best * 3) {
            mag = std::min(bigStep, std::max(mag, smallStep));
        } else {
            mag = std::max(smallStep, mag / 2);
        }
        // Above the threshold the lens goes gently: with a finest step of 8, a step of 32 becomes
        // 16.
        if (m->focus > threshold) mag = std::max(smallStep, std::min(mag, smallStep * 2));
        g_smallSteps = mag <= smallStep ? g_smallSteps + 1 : 0;
        g_lensStep = sign * mag;
    }
    // Pairs the figures with the position they were measured at, before the move, and with the
    // step about to be taken.
    LensHistory rec{m->focus,      m->focus3, m->edgeSum, m->motion,
                    m->edgeMean10, g_lensPos, g_lensStep};
    if (g_historyNum == 8) {
        std::memmove(g_history, g_history + 1, sizeof(LensHistory) * 7);
        g_historyNum = 7;
    }
    g_history[g_historyNum++] = rec;

    int pos = g_lensPos + g_lensStep;
    if (pos > 254) {
        g_boundary += 4;
        // Reflects the overshoot back into the range: 270 becomes 240, less 4 on the first turn,
        // so 236. The changing remainder shifts the turning point from one turn to the next.
        pos = (pos == 255 ? 255 : 510 - pos) - g_boundary % 16;
        g_lensStep = -std::abs(g_lensStep);
    } else if (pos <= 50) {
        g_boundary += 4;
        // From 60 with step -24 the target is 36; the first turn puts the lens at 50 + 4 = 54 and
        // the step becomes positive.
        pos = (pos < 0 ? 100 - pos : 50) + g_boundary % 16;
        g_lensStep = std::abs(g_lensStep);
    }
    g_lensPos = std::clamp(pos, 50, 255);
    // Written only after more than three small steps in a row, so the caller must set a starting
    // value itself.
    if (stableCount != nullptr && g_smallSteps > 3) *stableCount = std::min(g_smallSteps, 10000);
    return g_lensPos;
}

// Copies a centred area at full resolution, measures it and advances the lens search by one step.
// It uses the same buffers and turn flag as the plain road of Get_FocusValue, so mixing the two
// changes what counts as the previous area. Returns -1 when the image cannot be measured.
int stdDic_PreViewFocussing(const CdImage *img, int kind, int frameCount, int *stableCount) {
    if (!validImage(img)) return -1;
    int w = kind < 2 ? 200 : 240, h = kind < 2 ? 150 : 180;
    w = std::min(w, img->width);
    h = std::min(h, img->height);
    int l = (img->width - w) / 2, t = (img->height - h) / 2;
    CdRect r{l, t, l + w - 1, t + h - 1};
    CdImage cur{}, prev{};
    if (Copy_FocusAreaCD8(img, &r, &cur, &prev) == OCR_FAILED) return -1;
    LH2_HistoEqualizer(&cur, 1, 1);
    FocusMetrics m{};
    Focus_Ev(&cur, &prev, nullptr, 2, &m);
    return NextFocusValue(&m, 0, kind, frameCount, stableCount);
}

}  // extern "C"
