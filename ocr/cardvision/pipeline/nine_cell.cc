// Nine-cell pattern feature (see nine_cell.h). The rotation tables map the marker read in any of
// its four quarter turns back onto its upright reading: slots move with the turn, the light
// sub-cell's index is renumbered, and the mask bits of cells whose code survives are reordered
// so that the dark sub-cells are listed in upright order again.
#include "ocr/cardvision/pipeline/nine_cell.h"

#include <algorithm>
#include <cstdlib>

#include "ocr/cardvision/analysis/image_util.h"

namespace {

constexpr int kSlots = 9;
constexpr int kMaxCells = 10;
constexpr int kEmptySlot = 10;
constexpr int kDarkLevel = 128;    // black-and-white values up to this count as ink
constexpr int kColourMargin = 79;  // a coloured pixel exceeds the other channels by more

// Adjacent slot pairs of the 3 x 3 arrangement that vote for an orientation.
constexpr int kPairs[][2] = {{0, 1}, {0, 3}, {1, 4}, {1, 2}, {2, 5},
                             {3, 4}, {3, 6}, {5, 8}, {6, 7}, {7, 8}};

// For orientations 1 to 3: new slot i takes old slot kSlotPerm[o][i].
constexpr int kSlotPerm[4][kSlots] = {{0, 1, 2, 3, 4, 5, 6, 7, 8},
                                      {2, 5, 8, 1, 4, 7, 0, 3, 6},
                                      {8, 7, 6, 5, 4, 3, 2, 1, 0},
                                      {6, 3, 0, 7, 4, 1, 8, 5, 2}};
// Old code c becomes kCodeRenum[o][c].
constexpr int kCodeRenum[4][kSlots] = {{0, 1, 2, 3, 4, 5, 6, 7, 8},
                                       {0, 3, 0, 7, 4, 1, 8, 5, 2},
                                       {0, 7, 6, 5, 4, 3, 2, 1, 0},
                                       {0, 5, 8, 1, 4, 7, 0, 3, 6}};
// Bit k of the new mask is bit kBitPerm[o][code == 3][k] of the old one.
constexpr int kBitPerm[4][2][8] = {{{0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7}},
                                   {{2, 7, 1, 4, 6, 0, 3, 5}, {1, 4, 7, 3, 6, 0, 2, 5}},
                                   {{7, 6, 5, 4, 3, 2, 1, 0}, {7, 6, 5, 4, 3, 2, 1, 0}},
                                   {{5, 0, 6, 3, 1, 7, 4, 2}, {6, 3, 0, 4, 1, 7, 5, 2}}};

bool isDark(unsigned char v) { return v <= kDarkLevel; }

unsigned char *pixelAt(CdImage *im, int x, int y) {
    return im->pixels + static_cast<long>(y) * im->bytesPerLine +
           static_cast<long>(x) * (im->bitsPerPixel / 8);
}

bool isColoured(int mode, const unsigned char *bgr) {
    int b = bgr[0], g = bgr[1], r = bgr[2];
    if (mode == 0) return (r + g) / 2 - b > kColourMargin;
    return g - (r + b) / 2 > kColourMargin;
}

// Whether an outer row (horizontal) or column of the box keeps: enough ink, and its first and
// last ink far enough apart, both measured against the row's or column's length.
bool lineKeeps(CdImage *bw, bool horizontal, int at, int from, int to) {
    int length = to - from + 1, ink = 0, first = -1, last = -1;
    for (int k = from; k <= to; ++k)
        if (isDark(*(horizontal ? pixelAt(bw, k, at) : pixelAt(bw, at, k)))) {
            ++ink;
            if (first < 0) first = k;
            last = k;
        }
    return ink * 10 >= length * 4 && first >= 0 && (last - first) * 10 >= length * 6;
}

void whitenLine(CdImage *bw, bool horizontal, int at, int from, int to) {
    for (int k = from; k <= to; ++k) *(horizontal ? pixelAt(bw, k, at) : pixelAt(bw, at, k)) = 255;
}

bool usable(const CdImage *im, int bits) {
    return im && im->bitsPerPixel == bits && cdimg::usable(im, bits / 8);
}

// Reads one trimmed cell: its mask and its code (the light sub-cell when exactly eight are dark).
void readCell(int mode, CdImage *colour, CdImage *bw, const CdRect &box, int *mask, int *code) {
    *mask = 0;
    *code = 0;
    if (box.left > box.right || box.top > box.bottom) return;
    int xs[4] = {box.left, (2 * box.left + box.right) / 3, (box.left + 2 * box.right) / 3,
                 box.right + 1};
    int ys[4] = {box.top, (2 * box.top + box.bottom) / 3, (box.top + 2 * box.bottom) / 3,
                 box.bottom + 1};
    int dark = 0, light = -1;
    for (int sub = 0; sub < kSlots; ++sub) {
        int row = sub / 3, col = sub % 3;
        // Inner borders belong to no sub-cell.
        int l = col == 0 ? xs[0] : xs[col] + 1, r = xs[col + 1] - 1;
        int t = row == 0 ? ys[0] : ys[row] + 1, b = ys[row + 1] - 1;
        long area = 0, ink = 0, tinted = 0;
        for (int y = t; y <= b; ++y)
            for (int x = l; x <= r; ++x) {
                ++area;
                if (isDark(*pixelAt(bw, x, y))) ++ink;
                if (isColoured(mode, pixelAt(colour, x, y))) ++tinted;
            }
        unsigned char *centre = area > 0 ? pixelAt(colour, (l + r) / 2, (t + b) / 2) : nullptr;
        if (area == 0 || ink * 10 < area * 4) {
            if (centre) centre[0] = 255, centre[1] = 0, centre[2] = 0;
            light = sub;
            continue;
        }
        // The mask holds eight bits: a ninth dark sub-cell only counts.
        if (tinted * 10 < area * 4) {
            if (dark < 8) *mask |= 1 << dark;
        } else {
            centre[0] = 0, centre[1] = 0, centre[2] = 255;
        }
        ++dark;
    }
    if (dark == 8) *code = light;
}

// The agreed value of two corner masks: equal, or one or two apart (their lower value plus half
// the difference); 0 when they disagree further.
int cornerConsensus(int a, int b) {
    int d = std::abs(a - b);
    if (d > 2) return 0;
    return std::min(a, b) + d / 2;
}

}  // namespace

extern "C" {

void Adjust_PatterncR(CdImage *bw, CdRect *box) {
    if (!usable(bw, 8) || !box) return;
    box->left = std::max(box->left, 0);
    box->top = std::max(box->top, 0);
    box->right = std::min(box->right, bw->width - 1);
    box->bottom = std::min(box->bottom, bw->height - 1);
    // Each side in turn: top, bottom, left, right.
    int *edges[4] = {&box->top, &box->bottom, &box->left, &box->right};
    const int steps[4] = {1, -1, 1, -1};
    for (int side = 0; side < 4; ++side) {
        bool horizontal = side < 2;
        while (box->top <= box->bottom && box->left <= box->right) {
            int at = *edges[side];
            int from = horizontal ? box->left : box->top,
                to = horizontal ? box->right : box->bottom;
            if (lineKeeps(bw, horizontal, at, from, to)) break;
            whitenLine(bw, horizontal, at, from, to);
            *edges[side] += steps[side];
        }
    }
}

int cnvert_RotvCord(int *codes, int *masks) {
    if (!codes || !masks) return 0;
    int votes[4] = {0, 0, 0, 0};
    for (const auto &p : kPairs) {
        int a = codes[p[0]], b = codes[p[1]];
        if (a == 0 || b == 0) continue;
        int lo = std::min(a, b), hi = std::max(a, b);
        if (lo == 1 && hi == 3)
            ++votes[0];
        else if (lo == 1 && hi == 5)
            ++votes[1];
        else if (lo == 5 && hi == 7)
            ++votes[2];
        else if (lo == 3 && hi == 7)
            ++votes[3];
    }
    int o = 0;
    for (int k = 1; k < 4; ++k)
        if (votes[k] > votes[o]) o = k;
    if (o == 0) return 0;
    // A cell's code travels with its mask to the cell's new slot and is renumbered there.
    int oldMasks[kSlots], oldCodes[kSlots];
    std::copy(masks, masks + kSlots, oldMasks);
    std::copy(codes, codes + kSlots, oldCodes);
    for (int i = 0; i < kSlots; ++i) {
        int from = kSlotPerm[o][i], old = oldCodes[from];
        int c = old >= 0 && old < kSlots ? kCodeRenum[o][old] : 0;
        int m = oldMasks[from];
        if (c == 1 || c == 3) {
            const int *q = kBitPerm[o][c == 3 ? 1 : 0];
            int n = 0;
            for (int k = 0; k < 8; ++k)
                if (m & (1 << q[k])) n |= 1 << k;
            m = n;
        } else {
            c = 0;
        }
        codes[i] = c;
        masks[i] = m;
    }
    return o;
}

int GetVal_OctPattern(int mode, CdImage *colour, CdImage *bw, const CdRect *boxes, int count,
                      int *boxIdx, const int *slots, int *masks, int *value1, int *value2) {
    if ((mode != 0 && mode != 2) || !usable(colour, 24) || !usable(bw, 8) || !boxes || !boxIdx ||
        !slots || !masks || colour->width != bw->width || colour->height != bw->height)
        return -1;
    int codes[kSlots] = {}, read[kSlots], where[kSlots];
    std::fill(read, read + kSlots, 0);
    std::fill(where, where + kSlots, kEmptySlot);
    int cells = std::min(count, kMaxCells);
    for (int i = 0; i < cells; ++i) {
        int idx = boxIdx[i], slot = slots[i];
        if (slot < 0 || slot >= kSlots || idx < 0 || idx >= count) continue;
        CdRect box = boxes[idx];
        Adjust_PatterncR(bw, &box);
        readCell(mode, colour, bw, box, &read[slot], &codes[slot]);
        where[slot] = idx;
    }
    int o = cnvert_RotvCord(codes, read);
    for (int i = 0; i < kSlots; ++i) {
        masks[i] = read[i];
        boxIdx[i] = where[kSlotPerm[o][i]];
    }
    // The centre's code picks the row or column whose corners and edge give the two values: the
    // top row for code 1, the left column for code 3.
    int v1 = 0, v2 = 0;
    if (codes[4] == 1) {
        v1 = cornerConsensus(read[0], read[2]);
        v2 = read[1];
    } else if (codes[4] == 3) {
        v1 = cornerConsensus(read[0], read[6]);
        v2 = read[3];
    }
    if (value1) *value1 = v1;
    if (value2) *value2 = v2;
    return o;
}

}  // extern "C"
