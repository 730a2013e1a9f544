// The trace-image steps that the contour cleaners, the region fill's box collector, the anchors
// and the contour angles share: turning a binary plane into a trace image (ink 1, a cleared
// frame, run ends flagged, tracePosi set for its line length), walking every outline once in
// raster order, and turning the plane back into black and white. Internal to the library.
#pragma once

#include <algorithm>
#include <climits>
#include <cstring>

#include "ocr/cardvision/analysis/contour_trace.h"
#include "ocr/cardvision/analysis/image_util.h"

namespace cdtrace {

// A plane of bpl x height bytes: ink (0) becomes 1 and everything else 0; a frame of `frame`
// rows and columns (at least 1) is cleared; runs are marked and tracePosi is set.
inline void prepare(unsigned char *p, int bpl, int width, int height, int frame = 1) {
    const long long size = static_cast<long long>(bpl) * height;
    for (long long i = 0; i < size; ++i) p[i] = p[i] == 0 ? 1 : 0;
    frame = std::max(frame, 1);
    for (int y = 0; y < height; ++y) {
        unsigned char *row = p + static_cast<long long>(y) * bpl;
        if (y < frame || y >= height - frame) {
            std::memset(row, 0, static_cast<size_t>(bpl));
            continue;
        }
        std::memset(row, 0, static_cast<size_t>(std::min(frame, width)));
        if (width > frame) std::memset(row + width - frame, 0, static_cast<size_t>(frame));
        if (bpl > width) std::memset(row + width, 0, static_cast<size_t>(bpl - width));
    }
    cdMarkRuns(p, bpl, width, height);
    cdSetTracePosi(bpl);
}

// Back to black and white: anything not 0 (object, flagged or visited) becomes 0, the rest 255.
inline void restore(unsigned char *p, long long size) {
    for (long long i = 0; i < size; ++i) p[i] = p[i] ? 0 : 255;
}

// One traced outline: its start pixel, move count, hole flag and box.
struct Outline {
    int x, y, moves, hole;
    CdRect box;
};

// Calls fn(outline) for every outline of a prepared plane, in raster order of its start pixel;
// codes holds at least kCdTraceCodes bytes. fn returns false to stop the walk.
template <typename Fn>
void forEach(unsigned char *p, int bpl, int width, int height, unsigned char *codes, Fn fn) {
    for (int y = 0; y < height; ++y) {
        unsigned char *row = p + static_cast<long long>(y) * bpl;
        for (int x = 0; x < width; ++x) {
            if (row[x] < 16) continue;
            Outline o{x, y, 0, 0, CdRect{x, y, x, y}};
            o.moves = GetBound_CCWtrace(row + x, codes, &o.box, &o.hole);
            if (o.moves > 0 && !fn(o)) return;
        }
    }
}

// Calls visit(x, y) at the start point and after each of the moves codes make from it.
template <typename Visit>
void walk(int x, int y, const unsigned char *codes, int moves, Visit visit) {
    for (int i = 0;; ++i) {
        visit(x, y);
        if (i >= moves) break;
        x += Xdir_ccwtrace[codes[i] & 15];
        y += Ydir_ccwtrace[codes[i] & 15];
    }
}

// Sets the outline's pixels (from its start, following codes) to v, inside the plane only.
inline void paint(unsigned char *p, int bpl, int width, int height, const Outline &o,
                  const unsigned char *codes, unsigned char v) {
    walk(o.x, o.y, codes, o.moves, [&](int x, int y) {
        if (x >= 0 && y >= 0 && x < width && y < height) p[static_cast<long long>(y) * bpl + x] = v;
    });
}

enum class Verdict { Keep, Erase };

// Runs fn(outline) over every outer outline of the image, and over the holes too when `holes`
// is set; fn returns Erase to erase the outline's pixels, and sees the outline's codes in the
// buffer it is given. The image is prepared in place (frame rows and columns cleared) and turned
// back into black and white. False, with the image unchanged, when the arena cannot give the
// code buffer.
template <typename Fn>
bool contourPass(CdImage *im, int frame, bool holes, Fn fn) {
    if (!cdimg::usable(im, 1) || im->width < 3 || im->height < 3) return false;
    cdimg::ArenaBlock codes(kCdTraceCodes);
    if (!codes) return false;
    unsigned char *p = im->pixels;
    const int bpl = im->bytesPerLine, w = im->width, h = im->height;
    prepare(p, bpl, w, h, frame);
    forEach(p, bpl, w, h, codes.get(), [&](const Outline &o) {
        if ((holes || !o.hole) && fn(o, codes.get()) == Verdict::Erase)
            paint(p, bpl, w, h, o, codes.get(), 0);
        return true;
    });
    restore(p, cdimg::byteSize(im));
    return true;
}

}  // namespace cdtrace
