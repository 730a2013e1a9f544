// Straightening of a curved text line (see line_slope.h).
#include "ocr/cardvision/pipeline/line_slope.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ocr/cardvision/analysis/bounds.h"
#include "ocr/cardvision/analysis/crop_resize.h"
#include "ocr/cardvision/analysis/image_util.h"
#include "ocr/cardvision/analysis/skew.h"

namespace {

constexpr int kMinColumnHeight = 7;  // columns this low or lower say nothing of the height
constexpr float kMaxSlant = 10.0f;   // degrees a piece may slant and stay as it is
constexpr double kDegPerRad = 57.29577951308232;

struct Piece {
    int from, to;  // profile columns, inclusive
};

unsigned char *rowOf(const CdImage &im, int y) {
    return im.pixels + static_cast<long long>(y) * im.bytesPerLine;
}

// An arena image of w x h, white.
bool whiteImage(int w, int h, CdImage &out) {
    const long long bpl = cdimg::round4(w);
    out = CdImage{cdimg::arenaBytes(bpl * h), static_cast<int>(bpl), 8, w, h, 0};
    if (!out.pixels) return false;
    std::memset(out.pixels, 255, static_cast<size_t>(bpl * h));
    return true;
}

struct Owned {
    CdImage im{};
    ~Owned() {
        if (im.pixels) Mpree(im.pixels);
    }
};

// The slant in degrees of a piece: the mean of the slopes of its three thirds along the 3:1
// smoothed midline.
float slantOf(const double *mid, const Piece &p) {
    const int n = p.to - p.from + 1;
    double sum = 0;
    for (int t = 0; t < 3; ++t) {
        const int a = p.from + t * n / 3, b = std::max(a + 1, p.from + (t + 1) * n / 3 - 1);
        sum += (mid[std::min(b, p.to)] - mid[a]) / std::max(1, std::min(b, p.to) - a);
    }
    return static_cast<float>(std::atan(sum / 3) * kDegPerRad);
}

}  // namespace

extern "C" {

int Adjust_LineSlope(CdImage *line, const DicSeg *seg, int start) {
    if (!line || !seg || !seg->upper || !seg->lower || !cdimg::usable(line, 1) ||
        line->bitsPerPixel != 8 || seg->width <= 0 || start < 0 || start >= line->width)
        return 0;
    const int cols = std::min(seg->width, line->width - start);
    // Mean ink height over the columns taller than kMinColumnHeight.
    long long sum = 0, counted = 0;
    for (int j = 0; j < cols; ++j) {
        const int hgt = seg->lower[j] - seg->upper[j] + 1;
        if (seg->lower[j] != 0 && hgt > kMinColumnHeight) sum += hgt, ++counted;
    }
    if (counted == 0) return 0;
    const int meanH = static_cast<int>(sum / counted);
    // The 3:1 smoothed midline, restarted after every empty column and carried across it.
    cdimg::ArenaBlock midBlock(static_cast<long long>(cols) * sizeof(double)),
        pieceBlock(static_cast<long long>(cols) * sizeof(Piece));
    if (!midBlock || !pieceBlock) return 0;
    auto *mid = reinterpret_cast<double *>(midBlock.get());
    double s = -1;
    bool prevInk = false;
    for (int j = 0; j < cols; ++j) {
        const bool ink = seg->lower[j] != 0;
        const double m = (seg->upper[j] + seg->lower[j]) / 2.0;
        if (ink) s = s < 0 || !prevInk ? m : (3 * s + m) / 4;
        prevInk = ink;
        mid[j] = s < 0 ? 0 : s;
    }
    // Pieces between white runs of at least half the mean height.
    auto *pieces = reinterpret_cast<Piece *>(pieceBlock.get());
    int pieceCount = 0;
    for (int j = 0, white = 0, first = -1, last = -1; j <= cols; ++j) {
        const bool ink = j < cols && seg->lower[j] != 0;
        if (ink) {
            if (first < 0) first = j;
            last = j;
            white = 0;
            continue;
        }
        ++white;
        if (first >= 0 && (white >= std::max(1, meanH / 2) || j == cols)) {
            pieces[pieceCount++] = Piece{first, last};
            first = -1;
        }
    }
    const int w = line->width, h = line->height, pad = std::max(h / 2, 4);
    Owned out;
    if (!whiteImage(w, h + 2 * pad, out.im)) return 0;
    bool turned = false;
    for (int k = 0; k < pieceCount; ++k) {
        const Piece &p = pieces[k];
        const int x0 = start + p.from, x1 = start + p.to, pw = x1 - x0 + 1;
        const float r = slantOf(mid, p);
        const bool turn = pw > 4 * meanH && std::fabs(r) > kMaxSlant;
        Owned cut;
        const int ch = turn ? h + 2 * (pw / 2) : h;
        if (!whiteImage(pw, ch, cut.im)) return 0;
        const int oy = (ch - h) / 2;
        for (int y = 0; y < h; ++y) std::memcpy(rowOf(cut.im, y + oy), rowOf(*line, y) + x0, pw);
        int dy = pad - oy;
        if (turn) {
            stdDegAngle_Proc(&cut.im, -r, 0);
            turned = true;
            // The turned piece sits on the line's mean midline.
            CdRect box{0, 0, pw - 1, ch - 1};
            if (Get_CompactRectRange(&cut.im, &box)) {
                const int centre = (box.top + box.bottom) / 2;
                dy = pad + static_cast<int>(mid[(p.from + p.to) / 2]) - centre;
            }
        }
        for (int y = 0; y < ch; ++y) {
            const int ty = y + dy;
            if (ty < 0 || ty >= out.im.height) continue;
            const unsigned char *src = rowOf(cut.im, y);
            unsigned char *dst = rowOf(out.im, ty) + x0;
            for (int x = 0; x < pw; ++x)
                if (src[x] == 0) dst[x] = 0;
        }
    }
    if (!turned) return 0;
    // Everything left of the first piece and right of the last stays as it was.
    for (int y = 0; y < h; ++y) {
        const unsigned char *src = rowOf(*line, y);
        unsigned char *dst = rowOf(out.im, y + pad);
        for (int x = 0; x < w; ++x)
            if ((x < start || x >= start + cols) && src[x] == 0) dst[x] = 0;
    }
    CdRect box{0, 0, w - 1, out.im.height - 1};
    if (!Get_CompactRectRange(&out.im, &box)) return 0;
    Owned trimmed, sized;
    const int tw = box.right - box.left + 1, th = box.bottom - box.top + 1;
    if (!whiteImage(tw, th, trimmed.im)) return 0;
    for (int y = 0; y < th; ++y)
        std::memcpy(rowOf(trimmed.im, y), rowOf(out.im, y + box.top) + box.left, tw);
    if (!CD2CD_Resizing(&trimmed.im, &sized.im, static_cast<float>(w) / tw,
                        static_cast<float>(h) / th))
        return 0;
    for (int y = 0; y < h; ++y) {
        unsigned char *dst = rowOf(*line, y);
        std::memset(dst, 255, static_cast<size_t>(w));
        if (y < sized.im.height)
            std::memcpy(dst, rowOf(sized.im, y), static_cast<size_t>(std::min(w, sized.im.width)));
    }
    return 1;
}

}  // extern "C"
