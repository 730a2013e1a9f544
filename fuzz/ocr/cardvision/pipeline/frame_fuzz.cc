// NV21 conversion and the overlay routines with fuzzed sizes, boxes, points and origins. Every
// buffer is exactly as large as its image (the frame exactly as large as its layout), so a write
// or read outside it is reported by the sanitizer.
#include <cstdlib>
#include <memory>
#include <vector>

#include "fuzz/ocr/cardvision/analysis/fuzz_input.h"
#include "ocr/cardvision/analysis/mem_mana.h"
#include "ocr/cardvision/analysis/pipeline_hooks.h"
#include "ocr/cardvision/pipeline/frame_convert.h"

namespace {

// An image whose pixel buffer is a heap block of exactly bytesPerLine x height bytes.
struct Exact {
    Exact(int w, int h, int bits) {
        int bpl = (w * (bits / 8) + 3) / 4 * 4;
        size_t n = static_cast<size_t>(bpl) * h;
        px.reset(new unsigned char[n ? n : 1]);
        for (size_t i = 0; i < n; ++i) px[i] = static_cast<unsigned char>(i * 29);
        im = CdImage{n ? px.get() : nullptr, bpl, bits, w, h, 0};
    }
    std::unique_ptr<unsigned char[]> px;
    CdImage im;
};

CdRect fuzzRect(cvfuzz::Input &in) {
    return CdRect{in.signedWord() % 80, in.signedWord() % 80, in.signedWord() % 80,
                  in.signedWord() % 80};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    cvfuzz::Input in(data, size);
    const int w = in.range(0, 40), h = in.range(0, 40);
    // The frame: luma, (h + 1) / 2 chroma rows of w bytes and one more byte for odd widths.
    const size_t frameBytes =
        static_cast<size_t>(w) * h + static_cast<size_t>(w) * ((h + 1) / 2) + (w & 1);
    std::unique_ptr<unsigned char[]> frame(new unsigned char[frameBytes ? frameBytes : 1]);
    for (size_t i = 0; i < frameBytes; ++i) frame[i] = in.byte();
    std::unique_ptr<int[]> argb(new int[static_cast<size_t>(w) * h + 1]);
    Yuv420Data32(argb.get(), frame.get(), w, h);
    for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i)
        if ((static_cast<unsigned>(argb[i]) >> 24) != 0xFF) abort();

    Start_MemMana(1 << 16);
    Exact im32(in.range(0, 30), in.range(0, 30), 32), gray(in.range(0, 30), in.range(0, 30), 8);
    Exact colour(in.range(0, 30), in.range(0, 30), in.byte() & 1 ? 24 : 32);
    Exact small32(in.range(0, 30), in.range(0, 30), 32);
    const CdRect r = fuzzRect(in);
    const int origin[2] = {in.signedWord() % 60, in.signedWord() % 60};
    const int x = in.signedWord() % 60, y = in.signedWord() % 60;
    mProcessStatus = in.range(0, 4);
    Yuv420DataCD8_rect(&gray.im, &r, frame.get(), w, h);
    cd32BoxDisplay(&im32.im, &r, in.word());
    cd32BoxDimAlpha(&im32.im, &r, in.byte());
    cdDimBoxCD32(&im32.im, &r, in.byte());
    cd32FontDisplay(&im32.im, x, y, &gray.im, in.word(), in.byte() & 1 ? 100 : 0);
    cd32IconDisplay(&im32.im, x, y, &gray.im, in.byte(), in.range(0, 2) * 50);
    copyCD8CD32(&gray.im, &r, &im32.im, origin);
    cd32_AlphaProcessing(&im32.im);
    copyCD24CD32_all(&colour.im, &r, &im32.im, origin);
    copyCD24CD32(&colour.im, &r, &im32.im, origin);
    copyRectCDsCDi(&im32.im, &r, &small32.im);
    MarkTestProcessing();
    mProcessStatus = 0;
    if (useMsize != 0 || !cdArenaConsistent()) abort();
    End_MemMana();
    return 0;
}
