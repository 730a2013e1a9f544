// Text-line segmentation on fuzzed gray and binary images up to 200 x 160 with fuzzed scales,
// flags and process status, on exact-size heap buffers: every line box must lie inside the full
// picture and every profile inside its box, and once the result is freed the arena must hold
// what it held before and pass its consistency walk. Also the character blocks and both
// reductions.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "fuzz/ocr/cardvision/analysis/fuzz_input.h"
#include "ocr/cardvision/analysis/mem_mana.h"
#include "ocr/cardvision/analysis/pipeline_hooks.h"
#include "ocr/cardvision/analysis/segment.h"

namespace {

void checkLines(const DicSeg *lines, int n, long long fullW, long long fullH) {
    if (n < 0 || (n == 0) != (lines == nullptr)) abort();
    for (int i = 0; i < n; ++i) {
        const DicSeg &d = lines[i];
        const CdRect &b = d.box;
        if (b.left < 0 || b.top < 0 || b.left > b.right || b.top > b.bottom || b.right >= fullW ||
            b.bottom >= fullH)
            abort();
        if (d.width != b.right - b.left + 1 || !d.upper || d.lower != d.upper + d.width + 2)
            abort();
        if (cdArenaBlockSpan(d.upper) < static_cast<size_t>(d.width + 2) * 4) abort();
        for (int c = 0; c < d.width; ++c)
            if (d.upper[c] < 0 || d.upper[c] > d.lower[c] || d.lower[c] > b.bottom - b.top) abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    cvfuzz::Input in(data, size);
    const int w = in.range(0, 200);
    const int h = in.range(0, 160);
    const int xs = in.range(0, 5);
    const int ys = in.range(0, 5);
    const int flags = static_cast<int>(in.word()) - 32768;
    const int status = in.range(-2, 200);
    const int mode = in.byte();
    const int bpl = (w + 3) / 4 * 4;
    const size_t bytes = static_cast<size_t>(bpl) * h;
    // Exact-size buffers, so that a read past the last row is caught.
    std::vector<unsigned char> gray(std::max<size_t>(bytes, 1), 255),
        bin(std::max<size_t>(bytes, 1), 255);
    int bit = 8;
    uint8_t cur = 0;
    for (size_t i = 0; i < bytes && in.left(); ++i) {
        if (mode & 1) {
            gray[i] = in.byte();
            bin[i] = gray[i] < 128 ? 0 : 255;
        } else {
            if (bit == 8) {
                cur = in.byte();
                bit = 0;
            }
            bin[i] = (cur >> bit++) & 1 ? 0 : 255;
            gray[i] = bin[i] ? 230 : 30;
        }
    }
    if (mode & 2) {
        for (size_t i = 0; i < bytes && in.left(); ++i) bin[i] = in.byte();
    }
    // One small arena for the whole run, kept in use by one block so that no request restarts it:
    // laying out a fresh arena per input would dominate the run. Every input must give back all it
    // took, which the checks below hold it to.
    static const bool started = [] {
        Set_MemSize = 1 << 20;
        Start_MemMana(3 << 20);
        return Mallok(16) != nullptr;
    }();
    if (!started) abort();
    mProcessStatus = status;
    CdImage g{gray.data(), bpl, 8, w, h, 0};
    CdImage b{bin.data(), bpl, 8, w, h, 0};
    const long before = useMsize;
    DicSeg *lines = nullptr;
    const int n = dicCam_SegmentLine(xs, ys, &g, &b, &lines, flags);
    checkLines(lines, n, static_cast<long long>(xs) * w, static_cast<long long>(ys) * h);
    for (int i = 0; i < n; ++i) Mpree(lines[i].upper);
    if (lines) Mpree(lines);
    if (useMsize != before || !cdArenaConsistent()) abort();

    static CdRect rects[2000];
    const int nr = Char_BasicBlock(rects, &g, &b);
    if (nr < 0 || nr > 2000) abort();
    for (int i = 0; i < nr; ++i)
        if (rects[i].left < 0 || rects[i].top < 0 || rects[i].right >= w || rects[i].bottom >= h)
            abort();
    CdImage t{};
    if (make_segHalfImage(&g, &t)) {
        if (t.width != (w + 1) / 2 || t.height != (h + 1) / 2) abort();
        Mpree(t.pixels);
    }
    CdRect r{in.range(-2, 200), in.range(-2, 160), in.range(-2, 200), in.range(-2, 160)};
    if (make_segResizeImage(&g, (mode & 4) ? &r : nullptr, &t, xs, ys)) Mpree(t.pixels);
    if (makeRect_segHalfImage(&g, &r, &t)) Mpree(t.pixels);
    if (useMsize != before || !cdArenaConsistent()) abort();
    mProcessStatus = 0;
    return 0;
}
