// Fuzz target: the recognition periphery on small fuzzed images with fuzzed parameters: the
// nine-cell reader with boxes, slots and box indexes of any value, the reverse-video test and the
// recognition image, the ruled-line removers with and without a mask, the ruled-line lister, the
// character-area and free-area finders and the two-dimensional code finder. Sizes run from 0 to
// 48 (to 120 for the code finder, which needs 68, and to 140 for the lister, which lists only
// lines more than 40 pixels inside the edges); outputs must stay binary where they are,
// rectangles inside their images, and every arena block taken must come back.
#include <cstdlib>
#include <vector>

#include "fuzz/ocr/cardvision/analysis/fuzz_arena.h"
#include "fuzz/ocr/cardvision/analysis/fuzz_input.h"
#include "fuzz/ocr/cardvision/analysis/fuzz_picture.h"
#include "ocr/cardvision/analysis/code_area.h"
#include "ocr/cardvision/analysis/mem_mana.h"
#include "ocr/cardvision/analysis/ruled_lines.h"
#include "ocr/cardvision/pipeline/nine_cell.h"
#include "ocr/cardvision/pipeline/recog_image.h"

namespace {

using cvfuzz::Picture;
using cvfuzz::requireBinary;

CdRect fuzzRect(cvfuzz::Input &in, int span) {
    return CdRect{in.range(-10, span), in.range(-10, span), in.range(-10, span),
                  in.range(-10, span)};
}

void fill(cvfuzz::Input &in, Picture &p, bool binary) {
    for (auto &v : p.px) {
        const unsigned char b = in.left() ? in.byte() : static_cast<unsigned char>(v * 7);
        v = binary ? (b & 1 ? 0 : 255) : b;
    }
}

void nineCell(cvfuzz::Input &in, int w, int h) {
    Picture colour(w, h, in.byte() % 4 ? 24 : 8), bw(w, h, 8);
    fill(in, colour, false);
    fill(in, bw, true);
    const int count = in.range(-1, 12);
    std::vector<CdRect> boxes(12);
    for (auto &b : boxes) b = fuzzRect(in, 60);
    int boxIdx[12], slots[12], masks[9], v1 = 0, v2 = 0;
    for (int i = 0; i < 12; ++i) {
        boxIdx[i] = in.range(-2, 13);
        slots[i] = in.range(-2, 10);
    }
    const int r = GetVal_OctPattern(in.range(-1, 3), &colour.im, &bw.im, boxes.data(), count,
                                    boxIdx, slots, masks, &v1, &v2);
    if (r < -1 || r > 3) abort();
    CdRect box = fuzzRect(in, 60);
    Adjust_PatterncR(&bw.im, &box);
    requireBinary(bw.im);
    int codes[9], m[9];
    for (int i = 0; i < 9; ++i) codes[i] = in.range(-3, 12), m[i] = in.range(-1, 511);
    if (const int o = cnvert_RotvCord(codes, m); o < 0 || o > 3) abort();
}

void reverseAndRecogImage(cvfuzz::Input &in, int w, int h) {
    Picture src(w, h, in.byte() % 4 ? 8 : 24);
    fill(in, src, false);
    const int r = Check_ReverseImg(&src.im);
    if (r != 0 && r != 1) abort();
    const CdRect box = fuzzRect(in, 60);
    CdImage out{};
    if (GetRecogCDImg8(&src.im, &box, &out, in.range(-2, 20))) {
        if (out.bytesPerLine % 8 != 0 || out.width > out.bytesPerLine) abort();
        requireBinary(out);
        Mpree(out.pixels);
    } else if (out.pixels != nullptr) {
        abort();
    }
}

void lineRemoval(cvfuzz::Input &in, int w, int h) {
    Picture img(w, h, 8);
    fill(in, img, true);
    const int vlen = in.range(0, 60), hlen = in.range(0, 60);
    LineComponent_Delete(&img.im, vlen, hlen);
    requireBinary(img.im);
    fill(in, img, true);
    std::vector<unsigned char> mask(img.px.size(), 0x80);
    stdDelete_incLineComponent(&img.im, vlen, hlen, in.byte() & 1 ? mask.data() : nullptr,
                               in.byte() & 1);
    requireBinary(img.im);
}

// The lister: its records lie inside the image, horizontal ones (kind 1) first, their number is
// the one written back, and its line map holds only 0 and 255.
void lineLister(cvfuzz::Input &in) {
    const int w = in.range(0, 140), h = in.range(0, 140);
    Picture img(w, h, 8);
    fill(in, img, true);
    CdImage work = img.im;
    work.pixels = nullptr;
    switch (in.byte() % 4) {  // a work record that does not match the image is refused
        case 0:
            work.width = in.range(-1, 150);
            break;
        case 1:
            work.bytesPerLine = in.range(-1, 150);
            break;
        default:
            break;
    }
    std::vector<CdContourRecord> records(kRuledLineRecords);
    int hcount = -7;
    const int n = LineComponent_DocuCoutourInf(&img.im, &work, records.data(), &hcount,
                                               in.range(0, 150), in.range(0, 150));
    if (n < 0 || n > kRuledLineRecords) abort();
    requireBinary(img.im);
    if (n == 0 && work.pixels == nullptr) return;
    if (work.pixels == nullptr || hcount < 0 || hcount > n) abort();
    for (int i = 0; i < n; ++i) {
        const CdContourRecord &r = records[static_cast<size_t>(i)];
        if (r.kind != (i < hcount ? 1 : 2) || r.left < 0 || r.top < 0 || r.right >= w ||
            r.bottom >= h || r.left > r.right || r.top > r.bottom)
            abort();
    }
    requireBinary(work);
    Mpree(work.pixels);
}

void areaFinders(cvfuzz::Input &in, int w, int h) {
    Picture img(w, h, 8);
    fill(in, img, true);
    CdRect r = fuzzRect(in, 60);
    if (Get_RectCharArea(&img.im, &r) && (r.left < 0 || r.top < 0 || r.right >= w ||
                                          r.bottom >= h || r.left > r.right || r.top > r.bottom))
        abort();
    Find_MaxNoxArea(&img.im);
    requireBinary(img.im);
    fill(in, img, true);
    CdRect out{};
    if (GetAdjust_PostArea(&img.im, &out) &&
        (out.left < 0 || out.top < 0 || out.right >= w || out.bottom >= h))
        abort();
}

void codeFinder(cvfuzz::Input &in) {
    const int w = in.range(0, 120), h = in.range(0, 120);
    Picture img(w, h, in.byte() & 1 ? 24 : 8);
    fill(in, img, false);
    stdFindCode2D_Proc(&img.im);
    const CdRect cand = fuzzRect(in, 40);
    CdRect out{};
    if (Get_2Drange(&img.im, &cand, &out) &&
        (out.left < 0 || out.top < 0 || out.right >= w || out.bottom >= h))
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    cvfuzz::Input in(data, size);
    const int op = in.byte() % 6;
    const int w = in.range(0, 48), h = in.range(0, 48);
    cvfuzz::fuzzArena().start(in.range(0, 1) ? cvfuzz::kKeptArena : in.range(64, 20000));
    switch (op) {
        case 0:
            nineCell(in, w, h);
            break;
        case 1:
            reverseAndRecogImage(in, w, h);
            break;
        case 2:
            lineRemoval(in, w, h);
            break;
        case 3:
            areaFinders(in, w, h);
            break;
        case 5:
            lineLister(in);
            break;
        default:
            codeFinder(in);
            break;
    }
    if (!cvfuzz::fuzzArena().finish()) abort();
    return 0;
}
