// Small services of the segmentation: one quicksort scheme over its records (rectangles, block
// records, pointers to block records and line records, each by one key), the debug drawing of the
// block chains, and the character blocks of an edge image (the first merge steps of the
// segmentation, boxes of the resulting chains).
#include <algorithm>
#include <cstring>
#include <utility>

#include "ocr/cardvision/analysis/contour_block.h"
#include "ocr/cardvision/analysis/image_util.h"
#include "ocr/cardvision/analysis/pipeline_hooks.h"
#include "ocr/cardvision/analysis/seg_util.h"

extern "C" {
int file_debug = 0;
int View_Enable = 0;
}

namespace {

// Pivot at first; i scans up over keys below the pivot (stopping at last), j down over keys at
// least the pivot (stopping above first); the pivot lands at j. Equal keys fall where this
// scheme puts them. Recursion on the left part, a loop on the right part.
template <typename T, typename Key>
void quickSort(T *a, int first, int last, Key key) {
    if (!a) return;
    while (first < last) {
        const auto pivot = key(a[first]);
        int i = first + 1;
        int j = last;
        for (;;) {
            while (i < last && key(a[i]) < pivot) ++i;
            while (j > first && key(a[j]) >= pivot) --j;
            if (i < j) {
                std::swap(a[i], a[j]);
            } else {
                break;
            }
        }
        if (j != first) std::swap(a[first], a[j]);
        quickSort(a, first, j - 1, key);
        first = j + 1;
    }
}

}  // namespace

using namespace cdseg;

extern "C" {

void RECT_xQuickSort(CdRect *rects, int first, int last) {
    quickSort(rects, first, last, [](const CdRect &r) { return r.left; });
}
void RECT_yQuickSort(CdRect *rects, int first, int last) {
    quickSort(rects, first, last, [](const CdRect &r) { return r.top; });
}
void SegBlock_xQuickSort(SegBlock *blocks, int first, int last) {
    quickSort(blocks, first, last, [](const SegBlock &b) { return b.ownBox.left; });
}
void SegBlock_yQuickSort(SegBlock *blocks, int first, int last) {
    quickSort(blocks, first, last, [](const SegBlock &b) { return b.ownBox.top; });
}
void idxSegBlock_xQuickSort(SegBlock **blocks, int first, int last) {
    quickSort(blocks, first, last, [](const SegBlock *b) { return b->ownBox.left; });
}
void dicSeg_yQuickSort(DicSeg *lines, int first, int last) {
    quickSort(lines, first, last, [](const DicSeg &d) { return d.box.top; });
}

void Display_SegBlock(const CdImage *image, const SegBlock *blocks, int count) {
    if (!View_Enable || !file_debug || !usableGray(image) || !blocks) return;
    CdImage scratch{};
    scratch.width = image->width + 2;
    scratch.height = image->height + 2;
    scratch.bitsPerPixel = 8;
    scratch.bytesPerLine = static_cast<int>(cdimg::round4(scratch.width));
    // The picture, then the top and bottom row of each column of one chain.
    const long long pictureBytes = static_cast<long long>(scratch.bytesPerLine) * scratch.height;
    cdimg::ArenaBlock hold(pictureBytes +
                           2LL * scratch.width * static_cast<long long>(sizeof(int)));
    if (!hold) return;
    scratch.pixels = hold.get();
    int *colTop = reinterpret_cast<int *>(hold.get() + pictureBytes);
    int *colBottom = colTop + scratch.width;
    std::memset(scratch.pixels, 255, static_cast<size_t>(scratch.bytesPerLine) * scratch.height);
    auto put = [&scratch](int x, int y, unsigned char v) {
        if (x < 0 || y < 0 || x >= scratch.width || y >= scratch.height) return;
        scratch.pixels[static_cast<long>(y) * scratch.bytesPerLine + x] = v;
    };
    // The bounds are held in locals: a byte store could otherwise alias them, and the loop
    // would not run on vectors.
    const int iw = image->width, ih = image->height;
    for (int y = 0; y < ih; ++y) {
        const unsigned char *in = image->pixels + static_cast<long>(y) * image->bytesPerLine;
        unsigned char *out = scratch.pixels + static_cast<long>(y) * scratch.bytesPerLine;
        for (int x = 0; x < iw; ++x) out[x] = in[x] != 255 ? 128 : 255;
    }
    for (int i = 0; i < count; ++i) {
        const SegBlock &h = blocks[i];
        if (!isHead(h)) continue;
        for (int y = h.frontBox.top; y <= h.frontBox.bottom && y - h.frontBox.top < 4096; ++y)
            put(h.frontBox.left, y, 0);
        for (int y = h.rearBox.top; y <= h.rearBox.bottom && y - h.rearBox.top < 4096; ++y)
            put(h.rearBox.right, y, 0);
        for (int d = 0; d < 8; ++d) {
            put(h.frontBox.left + d, h.frontBox.top, 0);
            put(h.frontBox.left + d, h.frontBox.bottom, 0);
            put(h.rearBox.right - d, h.rearBox.top, 0);
            put(h.rearBox.right - d, h.rearBox.bottom, 0);
        }
        // Each column's rows are the smallest top and the largest bottom of the pieces that
        // cover it, found in one walk of the chain.
        const int from = std::max(h.box.left, 0);
        const int to = std::min(h.box.right, scratch.width - 1);
        if (from > to) continue;
        std::fill(colTop + from, colTop + to + 1, -1);
        std::fill(colBottom + from, colBottom + to + 1, -1);
        forChain(&h, [&](const SegBlock *p) {
            const int a = std::max(p->ownBox.left, from);
            const int b = std::min(p->ownBox.right, to);
            for (int x = a; x <= b; ++x) {
                colTop[x] = colTop[x] < 0 ? p->ownBox.top : std::min(colTop[x], p->ownBox.top);
                colBottom[x] = std::max(colBottom[x], p->ownBox.bottom);
            }
        });
        int lastTop = -1, lastBottom = -1;
        for (int x = from; x <= to; ++x) {
            int top = colTop[x], bottom = colBottom[x];
            if (top < 0) {
                top = lastTop;
                bottom = lastBottom;
            }
            if (top < 0) continue;
            put(x, top, 0);
            put(x, bottom, 0);
            lastTop = top;
            lastBottom = bottom;
        }
    }
    xView_CDimg(&scratch, nullptr);
}

int Get_BasicDictBlock(CdImage *image, SegBlock *blocks, int count) {
    file_debug = 0;
    View_Enable = 0;
    SegLineInfo.charHeight = GetHT_SegBlock(0, 80, blocks, count);
    dic_UnvalidSegBlock(0, image, blocks, count);
    Display_SegBlock(image, blocks, count);
    dicFirst_SegxMerge(0, image, blocks, count);
    Display_SegBlock(image, blocks, count);
    ChkOverlap_SegBlock(0, blocks, count);
    ChkOverlap_SegBlock(1, blocks, count);
    dicFirst_SegxMerge(1, image, blocks, count);
    Display_SegBlock(image, blocks, count);
    dicFirst_SegyMerge(0, image, blocks, count);
    dicFirst_SegxMerge(2, image, blocks, count);
    Display_SegBlock(image, blocks, count);
    return 1;
}

int Char_BasicBlock(CdRect *rects, CdImage *image, CdImage *binary) {
    if (!rects || !usableGray(binary)) return 0;
    cdimg::ArenaBlock hold(static_cast<long long>(kSegCapacity) * sizeof(SegBlock));
    if (!hold) return 0;
    auto *buffer = reinterpret_cast<SegBlock *>(hold.get());
    int n = Get_OutCoutourInf(image, binary, buffer);
    if (n > 0) Get_BasicDictBlock(binary, buffer, n);
    int out = 0;
    for (int i = 0; i < n; ++i)
        if (isHead(buffer[i])) rects[out++] = buffer[i].box;
    return out;
}

}  // extern "C"
