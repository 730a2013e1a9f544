// Image rotation (see rotation.h). The general path maps every output pixel back into the source
// with the sine and cosine of the angle in 12-bit fixed point, stepped incrementally along rows and
// columns, and blends the four surrounding source pixels; a fraction below the snap limit takes
// the lower sample unblended, which keeps strokes crisp. Both paths build the result in an arena
// work buffer of the image's byte size and copy it back.
#include "ocr/cardvision/analysis/rotation.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "ocr/cardvision/analysis/image_util.h"

namespace {

constexpr int kSnapMain = 1024;
constexpr int kSnapKeep = 1792;

bool inNoChangeWindow(float angle) {
    double a = angle;
    return a >= -0.01 && a <= 0.02;
}

struct FixedTrig {
    int sinF;
    int cosF;
};

FixedTrig fixedTrig(float angle) {
    float rad = static_cast<float>(angle / 57.29577951);
    float s = std::sin(rad), c = std::cos(rad);
    return {static_cast<int>(s * 4096.0f), static_cast<int>(c * 4096.0f)};
}

// A quarter turn from in into out: new (x, y) = old (nh - 1 - y, x) counter-clockwise, old (y,
// nw - 1 - x) clockwise. srcWidth is the old width.
struct QuarterMap {
    const unsigned char *in;
    long long bpl;
    unsigned char *out;
    long long nbpl;
    int nw, nh;
    int srcWidth;
};

// One new row's run of n pixels from source pixel i on, stepping step bytes between source rows.
// Three-byte pixels move as four-byte words where the fourth byte is the source's next pixel (its
// own row, so never past the buffer) and lands on the next new pixel, written right after; the
// run's last pixel moves as three bytes, so nothing outside the run is touched.
template <int P>
inline void quarterRun(const unsigned char *i, long long step, unsigned char *o, int n,
                       bool wordReads) {
    if constexpr (P == 3) {
        if (wordReads) {
            for (int k = 0; k + 1 < n; ++k, i += step, o += 3) {
                uint32_t v;
                std::memcpy(&v, i, 4);
                std::memcpy(o, &v, 4);
            }
            if (n > 0) std::memcpy(o, i, 3);
            return;
        }
    }
    for (int k = 0; k < n; ++k, i += step, o += P) std::memcpy(o, i, P);
}

// Walks the output in square tiles, so that the strided side of the transpose stays in cache.
template <int P, bool Ccw>
void quarterTurn(const QuarterMap &m) {
    constexpr int kTile = 32;
    const long long step = Ccw ? m.bpl : -m.bpl;
    for (int ty = 0; ty < m.nh; ty += kTile) {
        const int yEnd = std::min(ty + kTile, m.nh);
        for (int tx = 0; tx < m.nw; tx += kTile) {
            const int n = std::min(tx + kTile, m.nw) - tx;
            for (int y = ty; y < yEnd; ++y) {
                const long long sx = Ccw ? m.nh - 1 - y : y;
                const long long sy = Ccw ? tx : m.nw - 1 - tx;
                quarterRun<P>(m.in + sy * m.bpl + sx * P, step,
                              m.out + y * m.nbpl + static_cast<long long>(tx) * P, n,
                              sx + 1 < m.srcWidth);
            }
        }
    }
}

template <int P>
void quarterTurn(const QuarterMap &m, bool ccw) {
    if (ccw)
        quarterTurn<P, true>(m);
    else
        quarterTurn<P, false>(m);
}

// The exact quarter or half turn of the image in its own buffer.
CdTurn exactTurn(CdImage *im, int quarter, const CdTurnParams &how) {
    const int p = how.bytesPerPixel;
    const long long s = cdimg::byteSize(im);
    cdimg::ArenaBlock work(p == 1 ? s : s + 4LL * im->bytesPerLine);
    if (!work) return CdTurn::kNoMemory;
    unsigned char *out = work.get();
    const unsigned char *in = im->pixels;
    const long long bpl = im->bytesPerLine;
    int nw = im->width, nh = im->height;
    long long nbpl = bpl;
    if (quarter == 2) {
        std::memcpy(out, in, static_cast<size_t>(s));
        for (int y = 0; y < nh; ++y)
            for (int x = 0; x < nw; ++x)
                std::memcpy(
                    out + y * nbpl + static_cast<long long>(x) * p,
                    in + (im->height - 1 - y) * bpl + static_cast<long long>(im->width - 1 - x) * p,
                    static_cast<size_t>(p));
    } else {
        nw = static_cast<int>(
            std::min<long long>(im->height, s / (static_cast<long long>(im->width) * p)));
        nbpl = how.padRows ? cdimg::round4(static_cast<long long>(nw) * p)
                           : static_cast<long long>(nw) * p;
        nh = static_cast<int>(std::min<long long>(im->width, s / nbpl));
        const QuarterMap map{in, bpl, out, nbpl, nw, nh, im->width};
        const bool ccw = quarter == 1;
        switch (p) {
            case 1:
                quarterTurn<1>(map, ccw);
                break;
            case 3:
                quarterTurn<3>(map, ccw);
                break;
            default:
                quarterTurn<4>(map, ccw);
                break;
        }
        // What the turned rows do not cover (row padding, rows past the new height) becomes 0.
        for (int y = 0; y < nh; ++y)
            std::memset(out + y * nbpl + static_cast<long long>(nw) * p, 0,
                        static_cast<size_t>(nbpl - static_cast<long long>(nw) * p));
        std::memset(out + nh * nbpl, 0, static_cast<size_t>(s - nh * nbpl));
    }
    std::memcpy(im->pixels, out, static_cast<size_t>(s));
    im->width = nw;
    im->height = nh;
    im->bytesPerLine = static_cast<int>(nbpl);
    return CdTurn::kTurned;
}

// Only 0 and 255 in columns 0 to bytesPerLine - 5 of every row.
bool twoLevel(const CdImage *im) {
    for (int y = 0; y < im->height; ++y) {
        const unsigned char *row = im->pixels + static_cast<long long>(y) * im->bytesPerLine;
        for (int x = 0; x <= im->bytesPerLine - 5; ++x)
            if (row[x] != 0 && row[x] != 255) return false;
    }
    return true;
}

inline int blend(int p00, int p10, int p01, int p11, int fx, int fy, int snap) {
    bool lowX = fx < snap, lowY = fy < snap;
    if (lowX && lowY) return p00;
    if (lowX) return ((4096 - fy) * p00 + fy * p01) >> 12;
    if (lowY) return ((4096 - fx) * p00 + fx * p10) >> 12;
    return (fy * (((4096 - fx) * p01 + fx * p11) >> 10) +
            (4096 - fy) * (((4096 - fx) * p00 + fx * p10) >> 10)) >>
           14;
}

CdTurn generalTurn(CdImage *im, const CdTurnParams &how) {
    const int p = how.bytesPerPixel;
    const long long s = cdimg::byteSize(im);
    const bool binary = how.binaryMode && twoLevel(im);
    cdimg::ArenaBlock work(s);
    if (!work) return CdTurn::kNoMemory;
    unsigned char *out = work.get();
    std::memset(out, how.fill & 0xFF, static_cast<size_t>(s));
    const FixedTrig t = fixedTrig(how.angle);
    const long long bpl = im->bytesPerLine;
    const int w = im->width, h = im->height;
    const long long cx = w / 2, cy = h / 2;
    const unsigned char *in = im->pixels;
    for (int y = 1; y <= h - 2; ++y) {
        long long r = y - cy, c = 1 - cx;
        long long sx = cx * 4096 + t.cosF * c + t.sinF * r;
        long long sy = cy * 4096 + t.cosF * r - t.sinF * c;
        unsigned char *dst = out + y * bpl + p;
        for (int x = 1; x <= w - 2; ++x, sx += t.cosF, sy -= t.sinF, dst += p) {
            long long xi = sx >> 12, yi = sy >> 12;
            if (xi < 4 || xi >= w - 5 || yi < 4 || yi >= h - 5) continue;
            int fx = static_cast<int>(sx & 4095), fy = static_cast<int>(sy & 4095);
            const unsigned char *a = in + yi * bpl + xi * p;
            const unsigned char *b = a + bpl;
            for (int k = 0; k < p; ++k)
                dst[k] = static_cast<unsigned char>(
                    blend(a[k], a[k + p], b[k], b[k + p], fx, fy, how.snap));
        }
    }
    if (binary)
        for (long long i = 0; i < s; ++i) out[i] = out[i] > 192 ? 255 : 0;
    std::memcpy(im->pixels, out, static_cast<size_t>(s));
    return CdTurn::kTurned;
}

int result(CdTurn t) { return t == CdTurn::kTurned ? 1 : 0; }

int colourBytes(const CdImage *im) {
    if (!im) return 0;
    if (im->bitsPerPixel == 24) return 3;
    if (im->bitsPerPixel == 32) return 4;
    return 0;
}

}  // namespace

CdTurn cdRotate(CdImage *im, const CdTurnParams &how) {
    if (!cdimg::usableAngle(how.angle) || inNoChangeWindow(how.angle)) return CdTurn::kUnchanged;
    if (!cdimg::usable(im, how.bytesPerPixel)) return CdTurn::kUnchanged;
    if (how.exact) {
        if (how.angle == 90.0f) return exactTurn(im, 1, how);
        if (how.angle == 180.0f) return exactTurn(im, 2, how);
        if (how.angle == 270.0f) return exactTurn(im, 3, how);
    }
    return generalTurn(im, how);
}

extern "C" {

int DegreeAngleCW_RotationCD8(int fill, float angle, CdImage *image) {
    if (angle == -90.0f) angle = 270.0f;
    if (!image || image->bitsPerPixel != 8) return 0;
    return result(cdRotate(image, {fill, angle, 1, kSnapMain, true, true, false}));
}

int DegreeAngleCW_RotationCD24(int fill, float angle, CdImage *image) {
    if (angle == -90.0f) angle = 270.0f;
    int p = colourBytes(image);
    if (!p) return 0;
    return result(cdRotate(image, {fill, angle, p, kSnapMain, true, true, false}));
}

int DegreeAngleCW_KeepRotationCD8(int fill, float angle, CdImage *image) {
    return result(cdRotate(image, {fill, angle, 1, kSnapKeep, false, true, false}));
}

int DegreeAngleCW_KeepRotationCD24(int fill, float angle, CdImage *image) {
    int p = colourBytes(image);
    if (!p) return 0;
    return result(cdRotate(image, {fill, angle, p, kSnapKeep, false, true, false}));
}

int DegreeAngleCW_RotationImage(int mode, int fill, float angle, unsigned char *buffer,
                                int rowBytes, int rows) {
    CdImage im{buffer, rowBytes, 8, rowBytes, rows, 0};
    return result(cdRotate(&im, {fill, angle, 1, kSnapMain, true, false, mode == 8}));
}

int DegreeAngleCW_RotationImage24bit(int, int fill, float angle, unsigned char *buffer, int width,
                                     int height) {
    if (width <= 0 || width > INT_MAX / 3) return 0;
    CdImage im{buffer, width * 3, 24, width, height, 0};
    return result(cdRotate(&im, {fill, angle, 3, kSnapMain, true, true, false}));
}

int Rotate_RGBrawImage(float angle, unsigned char *buffer, int width, int height) {
    if (!buffer || width <= 0 || height <= 0) return 0;
    long long plane = static_cast<long long>(width) * height;
    if (plane * 3 > INT_MAX) return 0;
    int r = 0;
    for (int k = 0; k < 3; ++k)
        r = DegreeAngleCW_RotationImage(0, 255, angle, buffer + k * plane, width, height);
    return r;
}

int CD8_RotationImage(CdImage *image, float angle) {
    if (!image) return 0;
    return DegreeAngleCW_RotationImage(image->bitsPerPixel, 255, angle, image->pixels,
                                       image->bytesPerLine, image->height);
}

void DegAng90(int angle, unsigned char *buffer, int width, int height) {
    if (angle != 90 && angle != 180 && angle != 270) return;
    CdImage im{buffer, width, 8, width, height, 0};
    CdTurnParams how{0, static_cast<float>(angle), 1, kSnapMain, true, false, false};
    if (!cdimg::usable(&im, 1)) return;
    cdRotate(&im, how);
}

}  // extern "C"
