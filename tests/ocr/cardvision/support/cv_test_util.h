// Shared helpers of the card image analysis tests: an arena that lives for one test, owned gray
// images with a CdImage view, drawn text in the tests' own bitmap font, and comparisons.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "ocr/cardvision/analysis/cdimage.h"
#include "ocr/cardvision/analysis/mem_mana.h"

namespace tavi::test::cv {

// A copy of an arena header; in the sanitizer build headers are poisoned, so they are read here
// and nowhere else in the tests.
#if defined(__SANITIZE_ADDRESS__)
__attribute__((no_sanitize("address")))
#endif
inline MemNode
nodeAt(const MemNode *n) {
    MemNode c;
    c.retptr = n->retptr;
    c.id = n->id;
    c.freeSize = n->freeSize;
    c.next = n->next;
    c.prev = n->prev;
    c.data = n->data;
    return c;
}

// Starts an arena of the given length for the scope; ends it afterwards.
class ScopedArena {
  public:
    explicit ScopedArena(int len = 8 << 20) { ok_ = Start_MemMana(len) == 1; }
    ~ScopedArena() { End_MemMana(); }
    ScopedArena(const ScopedArena &) = delete;
    ScopedArena &operator=(const ScopedArena &) = delete;
    bool ok() const { return ok_; }

  private:
    bool ok_ = false;
};

// A gray (or colour) image whose pixels live in a vector, with spare bytes behind the last row.
struct Image {
    Image(int w, int h, int fill = 255, int depth = 8) : width(w), height(h), bits(depth) {
        int bytes = bits / 8;
        bpl = (w * bytes + 3) / 4 * 4;
        data.assign(static_cast<size_t>(bpl) * static_cast<size_t>(std::max(h, 0)) + 16,
                    static_cast<unsigned char>(fill));
    }
    CdImage view() { return CdImage{data.data(), bpl, bits, width, height, 0}; }
    unsigned char &at(int x, int y) { return data[static_cast<size_t>(y) * bpl + x]; }
    unsigned char at(int x, int y) const { return data[static_cast<size_t>(y) * bpl + x]; }
    void rect(int l, int t, int r, int b, int v) {
        for (int y = t; y <= b; ++y)
            for (int x = l; x <= r; ++x) at(x, y) = static_cast<unsigned char>(v);
    }
    int width, height, bits, bpl;
    std::vector<unsigned char> data;
};

// A plain binary plane of exactly width bytes per row (0 black, 255 white).
struct Plane {
    int w, h;
    std::vector<unsigned char> p;
    Plane(int width, int height)
        : w(width), h(height), p(static_cast<size_t>(width) * height, 255) {}
    unsigned char &at(int x, int y) { return p[static_cast<size_t>(y) * w + x]; }
    void rect(int l, int t, int r, int b, int v = 0) {
        for (int y = t; y <= b; ++y)
            for (int x = l; x <= r; ++x) at(x, y) = static_cast<unsigned char>(v);
    }
    int black() const { return static_cast<int>(std::count(p.begin(), p.end(), 0)); }
};

inline unsigned char px(const CdImage &im, int x, int y) {
    return im.pixels[static_cast<long>(y) * im.bytesPerLine + x];
}

// The tests' 5 x 7 bitmap font (a few capital letters and digits), one string of 7 rows each.
inline const char *glyphRows(char c) {
    switch (c) {
        case 'A':
            return ".###.#...##...########...##...##...#";
        case 'B':
            return "####.#...##...#####.#...##...#####..";
        case 'C':
            return ".#####.....#....#....#....#.....####";
        case 'D':
            return "####.#...##...##...##...##...#####..";
        case 'E':
            return "######....#....####.#....#....#####";
        case 'H':
            return "#...##...##...#######...##...##...#";
        case 'K':
            return "#...##..#.#.#..##...#.#..#..#.#...#";
        case 'M':
            return "#...###.###.#.##...##...##...##...#";
        case 'N':
            return "#...###..##.#.##..###...##...##...#";
        case 'O':
            return ".###.#...##...##...##...##...#.###.";
        case 'R':
            return "####.#...##...#####.#.#..#..#.#...#";
        case 'T':
            return "#####..#....#....#....#....#....#..";
        case 'X':
            return "#...##...#.#.#...#...#.#.#...##...#";
        case '2':
            return ".###.#...#....#...#...#...#...#####";
        case '7':
            return "#####....#...#...#...#....#....#...";
        default:
            return nullptr;
    }
}

// Draws text with letters `scale` pixels per font cell; returns the glyph mask (1 = ink).
inline std::vector<unsigned char> textMask(int w, int h, const std::string &text, int x0, int y0,
                                           int scale) {
    std::vector<unsigned char> mask(static_cast<size_t>(w) * h, 0);
    int x = x0;
    for (char c : text) {
        const char *rows = glyphRows(c);
        if (rows) {
            for (int gy = 0; gy < 7; ++gy) {
                for (int gx = 0; gx < 5; ++gx) {
                    if (rows[gy * 5 + gx] != '#') continue;
                    for (int dy = 0; dy < scale; ++dy) {
                        for (int dx = 0; dx < scale; ++dx) {
                            int px = x + gx * scale + dx, py = y0 + gy * scale + dy;
                            if (px >= 0 && py >= 0 && px < w && py < h)
                                mask[static_cast<size_t>(py) * w + px] = 1;
                        }
                    }
                }
            }
        }
        x += 6 * scale;
    }
    return mask;
}

// A gray picture of the mask: paper lit from dark on the left to bright on the right, ink at a
// third of the local paper level, a 3 x 3 blur and uniform noise of +-noise.
inline Image litText(int w, int h, const std::vector<unsigned char> &mask, int dark, int bright,
                     int noise, unsigned seed = 7) {
    std::vector<int> sharp(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int paper = dark + (bright - dark) * x / std::max(w - 1, 1);
            sharp[static_cast<size_t>(y) * w + x] =
                mask[static_cast<size_t>(y) * w + x] ? paper / 3 : paper;
        }
    }
    Image im(w, h);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> jitter(-noise, noise);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int sum = 0, n = 0;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    int xx = std::clamp(x + dx, 0, w - 1), yy = std::clamp(y + dy, 0, h - 1);
                    sum += sharp[static_cast<size_t>(yy) * w + xx];
                    ++n;
                }
            }
            im.at(x, y) = static_cast<unsigned char>(std::clamp(sum / n + jitter(rng), 0, 254));
        }
    }
    return im;
}

// Share of the pixels away from glyph edges (all 8 neighbours on the same side of the mask) on
// which a binary image (0 ink) agrees with the mask.
inline double agreement(const CdImage &bw, const std::vector<unsigned char> &mask, int margin = 2) {
    long agree = 0, total = 0;
    for (int y = margin; y < bw.height - margin; ++y) {
        for (int x = margin; x < bw.width - margin; ++x) {
            unsigned char m = mask[static_cast<size_t>(y) * bw.width + x];
            bool uniform = true;
            for (int dy = -1; dy <= 1 && uniform; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if (mask[static_cast<size_t>(y + dy) * bw.width + x + dx] != m) uniform = false;
            if (!uniform) continue;
            ++total;
            agree += (px(bw, x, y) == 0) == (m == 1);
        }
    }
    return total ? static_cast<double>(agree) / static_cast<double>(total) : 0.0;
}

}  // namespace tavi::test::cv
