// Small helpers of the image operations built over the arena: size arithmetic in 64 bits, the
// validity test of an image record, arena blocks sized by a 64-bit count, and the RAII holder that
// gives an arena block back on every path. Internal to the library.
#pragma once

#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "ocr/cardvision/analysis/cdimage.h"
#include "ocr/cardvision/analysis/mem_mana.h"

namespace cdimg {

inline long long round4(long long n) { return (n + 3) / 4 * 4; }

// Eight bytes as one word, in memory order (the first byte lowest), so that countr_zero of a
// per-byte mask divided by 8 is the index of the first marked byte on any byte order.
inline uint64_t load8(const unsigned char *p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    return w;
}

// An image whose rows hold at least width pixels of bytesPerPixel bytes and whose byte size fits
// an int (the arena's request type).
inline bool usable(const CdImage *im, int bytesPerPixel) {
    if (!im || !im->pixels || im->width <= 0 || im->height <= 0) return false;
    if (static_cast<long long>(im->bytesPerLine) <
        static_cast<long long>(im->width) * bytesPerPixel)
        return false;
    return static_cast<long long>(im->bytesPerLine) * im->height <= INT_MAX;
}

inline long long byteSize(const CdImage *im) {
    return static_cast<long long>(im->bytesPerLine) * im->height;
}

// An arena block of n bytes, or null when n is not positive, exceeds an int or does not fit.
inline unsigned char *arenaBytes(long long n) {
    if (n <= 0 || n > INT_MAX) return nullptr;
    return static_cast<unsigned char *>(Mallok(static_cast<int>(n)));
}

// Owns one arena block for a scope.
class ArenaBlock {
  public:
    explicit ArenaBlock(long long n) : p_(arenaBytes(n)) {}
    ~ArenaBlock() {
        if (p_) Mpree(p_);
    }
    ArenaBlock(const ArenaBlock &) = delete;
    ArenaBlock &operator=(const ArenaBlock &) = delete;
    unsigned char *get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // Hands the block to the caller, who frees it.
    unsigned char *release() {
        unsigned char *p = p_;
        p_ = nullptr;
        return p;
    }

  private:
    unsigned char *p_;
};

// Angles the operations accept: finite and within +-10000 degrees. Any other angle changes
// nothing.
inline bool usableAngle(float a) { return std::isfinite(a) && std::fabs(a) <= 10000.0f; }

// The first byte of row y of an image.
inline unsigned char *rowOf(const CdImage *im, int y) {
    return im->pixels + static_cast<long long>(y) * im->bytesPerLine;
}

// A plane of height rows rowLength bytes apart that the plane operations accept: pixels given,
// both sides positive, and its byte count an int (the arena's request type).
inline bool planeFits(const unsigned char *p, int rowLength, int height) {
    return p && rowLength > 0 && height > 0 &&
           static_cast<long long>(rowLength) * height <= INT_MAX;
}

// Copies row 2 into row 1 and row h - 3 into row h - 2 of a map plane with row pitch s, so the
// rows a 5-pixel scan cannot reach take their neighbours' values; a map under 5 rows is left.
inline void borderRows(unsigned char *map, int s, int w, int h) {
    if (h < 5) return;
    std::memcpy(map + s, map + 2 * s, static_cast<size_t>(w));
    std::memcpy(map + static_cast<long long>(h - 2) * s, map + static_cast<long long>(h - 3) * s,
                static_cast<size_t>(w));
}

// Histogram of the centre quarter of a packed grey plane (the middle half in each direction),
// where the card's text lies; returns the number of pixels counted.
inline long long centreQuarterHistogram(const unsigned char *gray, int width, int height,
                                        long long hist[256]) {
    std::memset(hist, 0, 256 * sizeof(long long));
    long long n = 0;
    for (int y = height / 4; y < height - height / 4; ++y)
        for (int x = width / 4; x < width - width / 4; ++x) {
            ++hist[gray[static_cast<long long>(y) * width + x]];
            ++n;
        }
    return n;
}

}  // namespace cdimg
