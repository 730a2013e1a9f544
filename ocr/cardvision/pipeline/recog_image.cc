// Reverse-video test and recognition image (see recog_image.h).
#include "ocr/cardvision/pipeline/recog_image.h"

#include <cstring>
#include <initializer_list>

#include "ocr/cardvision/analysis/global_thr.h"
#include "ocr/cardvision/analysis/image_util.h"
#include "ocr/cardvision/analysis/mem_mana.h"
#include "ocr/cardvision/analysis/thr_map.h"

namespace {

// Tells light text on a dark ground from the reverse by binarising a reduced gray copy twice, as
// it is and inverted, and weighing the black pixels each run leaves in the corners. A second,
// independent entry point copies a box into a padded two-level image. Check_ReverseImg gives its
// arena blocks back through ReverseWork, whereas GetRecogCDImg8 hands its block over to the
// caller.
constexpr int kReduceStep = 3;
constexpr int kPattThreshold = 30;
constexpr int kPattLevel = 90;

// Black pixels of a binary image in its four corner regions: rows in the top or bottom quarter
// and columns in the left or right quarter.
long cornerInk(const CdImage &bw) {
    // For a 40 x 20 image qw is 10 and qh is 5, so rows 0-4 and 15-19 count in columns 0-9 and
    // 30-39. A side under 4 pixels makes its quarter 0, and the result is then 0.
    const int w = bw.width, h = bw.height, qw = w / 4, qh = h / 4;
    long n = 0;
    for (int y = 0; y < h; ++y) {
        if (y >= qh && y < h - qh) continue;
        const unsigned char *row = bw.pixels + static_cast<long>(y) * bw.bytesPerLine;
        for (int x = 0; x < w; ++x)
            if ((x < qw || x >= w - qw) && row[x] == 0) ++n;
    }
    return n;
}

// The arena blocks of the test, freed together however far it got.
struct ReverseWork {
    CdImage small{}, inverted{}, out{};
    ~ReverseWork() {
        for (unsigned char *p : {out.pixels, inverted.pixels, small.pixels})
            if (p) Mpree(p);
    }
};

}  // namespace

extern "C" {

int Check_ReverseImg(const CdImage *img) {
    if (!img || !img->pixels || img->bitsPerPixel != 8 || img->width < 1 || img->height < 1)
        return 0;
    ReverseWork k;
    if (!MakeDivCDImg(0, img, &k.small, kReduceStep)) return 0;
    if (k.small.width < 1 || k.small.height < 1) return 0;
    const int bytes = k.small.bytesPerLine * k.small.height;
    // The header copy briefly shares small's pixel pointer; the next line replaces it before a
    // return could make the destructor free the block twice.
    k.inverted = k.small;
    k.inverted.pixels = static_cast<unsigned char *>(Mallok(bytes));
    k.out = k.small;
    k.out.pixels = static_cast<unsigned char *>(Mallok(bytes));
    if (!k.inverted.pixels || !k.out.pixels) return 0;
    for (int i = 0; i < bytes; ++i) {
        const int v = 255 - k.small.pixels[i];
        k.inverted.pixels[i] = static_cast<unsigned char>(v == 0 ? 254 : v);
    }
    std::memset(k.out.pixels, 255, static_cast<size_t>(bytes));
    CDimg_PattBW(&k.small, &k.out, kPattThreshold, kPattLevel);
    const long asIs = cornerInk(k.out);
    // The buffer is reused, so it goes back to white lest ink of the first run enter the second
    // count.
    std::memset(k.out.pixels, 255, static_cast<size_t>(bytes));
    CDimg_PattBW(&k.inverted, &k.out, kPattThreshold, kPattLevel);
    const long inverse = cornerInk(k.out);
    // The plain copy needs over a fifth more corner ink: with inverse 100, asIs must reach 121,
    // and equal counts give 0.
    return inverse * 120 / 100 < asIs ? 1 : 0;
}

int GetRecogCDImg8(const CdImage *src, const CdRect *box, CdImage *out, int margin) {
    if (!out) return OCR_FAILED;
    // out has to be another object than src, since this would clear src's pixels too and end in
    // failure.
    out->pixels = nullptr;
    if (!src || !src->pixels || !box || src->bitsPerPixel != 8 || margin < 0) return OCR_FAILED;
    const CdRect b = *box;
    if (b.left < 0 || b.top < 0 || b.right < b.left || b.bottom < b.top || b.right >= src->width ||
        b.bottom >= src->height)
        return OCR_FAILED;
    const long long w = static_cast<long long>(b.right) - b.left + 1 + 2LL * margin;
    const long long h = static_cast<long long>(b.bottom) - b.top + 1 + 2LL * margin;
    const long long bpl = (w + 7) / 8 * 8;
    unsigned char *pixels = cdimg::arenaBytes(bpl * h);
    if (!pixels) return OCR_FAILED;
    std::memset(pixels, 255, static_cast<size_t>(bpl * h));
    for (int y = b.top; y <= b.bottom; ++y) {
        const unsigned char *s = src->pixels + static_cast<long>(y) * src->bytesPerLine;
        unsigned char *d = pixels + (y - b.top + margin) * bpl + margin;
        for (int x = b.left; x <= b.right; ++x) d[x - b.left] = s[x] ? 255 : 0;
    }
    out->pixels = pixels;
    out->bytesPerLine = static_cast<int>(bpl);
    out->bitsPerPixel = 8;
    out->width = static_cast<int>(w);
    out->height = static_cast<int>(h);
    out->reserved = src->reserved;
    return OCR_OK;
}

}  // extern "C"
