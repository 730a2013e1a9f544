// Contour extraction on fuzzed binary images up to 160 x 160: run marking and tracing through
// Contour_SegBlock, Contour_bRect and xyComponent_Bycontour, and the contour line eliminations,
// whose results must stay two-level.
#include <cstdlib>
#include <vector>

#include "fuzz/ocr/cardvision/analysis/fuzz_arena.h"
#include "fuzz/ocr/cardvision/analysis/fuzz_input.h"
#include "ocr/cardvision/analysis/contour_block.h"
#include "ocr/cardvision/analysis/line_elim.h"
#include "ocr/cardvision/analysis/mem_mana.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    cvfuzz::Input in(data, size);
    const int w = in.range(0, 160);
    const int h = in.range(0, 160);
    const int minlen = in.range(-2, 40);
    const int capacity = in.range(0, 300);
    const int bpl = (w + 3) / 4 * 4;
    std::vector<unsigned char> px(static_cast<size_t>(bpl) * h + 1, 255);
    // Pixels come as bits, so short inputs still give dense strokes.
    int bit = 8;
    uint8_t cur = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (bit == 8) {
                if (!in.left()) break;
                cur = in.byte();
                bit = 0;
            }
            px[static_cast<size_t>(y) * bpl + x] = (cur >> bit++) & 1 ? 0 : 255;
        }
    }
    cvfuzz::fuzzArena().start(cvfuzz::kKeptArena);
    CdImage im{px.data(), bpl, 8, w, h, 0};
    std::vector<SegBlock> blocks(static_cast<size_t>(capacity) + 1);
    int n = Contour_SegBlock(&im, blocks.data(), minlen, capacity);
    if (n < 0 || n > capacity) abort();
    for (int i = 0; i < n; ++i) {
        const CdRect &b = blocks[i].ownBox;
        if (b.left < 0 || b.top < 0 || b.right >= w || b.bottom >= h || b.left > b.right) abort();
    }
    std::vector<CdRect> boxes(static_cast<size_t>(capacity) + 1);
    n = Contour_bRect(&im, boxes.data(), minlen, capacity);
    if (n < 0 || (capacity > 2 && n > capacity - 2)) abort();
    if (w > 0 && h > 0) {
        std::vector<unsigned char> exact(static_cast<size_t>(w) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                exact[static_cast<size_t>(y) * w + x] = px[static_cast<size_t>(y) * bpl + x];
        xyComponent_Bycontour(exact.data(), w, h);
        for (unsigned char v : exact)
            if (v != 0 && v != 255) abort();
    }
    const int window = in.range(-1, 300), run = in.range(-1, 200);
    std::vector<unsigned char> marks(px.size());
    for (auto &m : marks) m = in.byte();
    auto twoLevel = [&] {
        for (size_t i = 0; i < static_cast<size_t>(bpl) * h; ++i)
            if (px[i] != 0 && px[i] != 255) abort();
    };
    switch (in.byte() % 6) {
        case 0:
            ElimLine_ByContour(px.data(), bpl, h, window);
            twoLevel();
            break;
        case 1:
            stdContourLongLine_Delete(&im, run);
            twoLevel();
            break;
        case 2:
            stdContourxLine_Delete(&im, run);
            twoLevel();
            break;
        case 3:
            xLine_ContourExtract(in.byte() & 1 ? marks.data() : nullptr, px.data(), bpl, h, window);
            break;
        case 4:
            yLine_ContourExtract(marks.data(), px.data(), bpl, h, window);
            break;
        default: {
            std::vector<unsigned char> plane(px.size()), scratch(px.size());
            for (size_t i = 0; i < px.size(); ++i) plane[i] = px[i] == 0;
            xBox_preProcessing(plane.data(), scratch.data(), bpl, h);
            yBox_preProcessing(plane.data(), scratch.data(), bpl, h);
            for (unsigned char v : plane)
                if (v > 1) abort();
            stdEliminate_Line(&im);
            break;
        }
    }
    if (!cvfuzz::fuzzArena().finish()) abort();
    return 0;
}
