// The image operations on small fuzzed images with fuzzed parameters: binarisers, equalisers,
// thresholds, crops, pastes, resizers, half images, edge maps, shears, rotations, skew estimators
// and deskews, smoothing, colour and gray-level measures, line angles, content bounds, Otsu
// levels, area binarisers, edge binarisers and gamma curves. Sizes run from 0 to 48
// with odd sizes and rectangles outside the image or inverted; outputs must stay in their images
// and every arena block taken must come back.
#include <algorithm>
#include <cmath>
#include <limits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/ocr/cardvision/analysis/fuzz_arena.h"
#include "fuzz/ocr/cardvision/analysis/fuzz_input.h"
#include "fuzz/ocr/cardvision/analysis/fuzz_picture.h"
#include "ocr/cardvision/analysis/area_bw.h"
#include "ocr/cardvision/analysis/bounds.h"
#include "ocr/cardvision/analysis/contour_clean.h"
#include "ocr/cardvision/analysis/crop_resize.h"
#include "ocr/cardvision/analysis/edge_bw.h"
#include "ocr/cardvision/analysis/gamma.h"
#include "ocr/cardvision/analysis/global_thr.h"
#include "ocr/cardvision/analysis/half_image.h"
#include "ocr/cardvision/analysis/local_thr.h"
#include "ocr/cardvision/analysis/mem_mana.h"
#include "ocr/cardvision/analysis/line_elim.h"
#include "ocr/cardvision/analysis/rect_line_bw.h"
#include "ocr/cardvision/analysis/rotation.h"
#include "ocr/cardvision/analysis/skew.h"
#include "ocr/cardvision/analysis/thr_map.h"
#include "ocr/cardvision/pipeline/frame_measure.h"
#include "ocr/cardvision/pipeline/line_angle.h"

namespace {

using cvfuzz::Picture;
using cvfuzz::requireBinary;

// Edges from -10 to 60 against images of at most 48 x 48 give rectangles partly or wholly outside,
// and left may exceed right. Braces evaluate the four calls in field order, so an input yields the
// same rectangle with any compiler.
CdRect fuzzRect(cvfuzz::Input &in) {
    return CdRect{in.range(-10, 60), in.range(-10, 60), in.range(-10, 60), in.range(-10, 60)};
}

// An angle: mostly small, sometimes a quarter turn, beyond the accepted range or not finite.
float fuzzAngle(cvfuzz::Input &in) {
    switch (in.byte() % 8) {
        case 0:
            // Gives -90, 0, 90 or 180. An input that is used up lands here with -90, since its
            // bytes and words read as 0.
            return static_cast<float>(in.range(0, 3) * 90 - 90);
        case 1:
            return std::numeric_limits<float>::quiet_NaN();
        case 2:
            return in.byte() & 1 ? std::numeric_limits<float>::infinity() : -1e30f;
        case 3:
            // Reaches from -98304, which is -32768 * 3, to 98301.
            return static_cast<float>(in.signedWord()) * 3.0f;
        default:
            // From -128 to just under 128 in steps of 1/256; half of the selector values come
            // here.
            return static_cast<float>(in.signedWord()) / 256.0f;
    }
}

void requireInside(const CdRect &r, const CdImage &im) {
    // Edges are inclusive. The max with 1 lets a box of all zeros pass for an image whose width or
    // height is 0.
    if (r.left < 0 || r.top < 0 || r.right >= std::max(im.width, 1) ||
        r.bottom >= std::max(im.height, 1) || r.left > r.right || r.top > r.bottom)
        abort();
}

// Bounds, equalisers and Otsu levels of an 8-bit picture.
void boundsOps(cvfuzz::Input &in, Picture &src, Picture &dst, const CdRect &r, int a, int b,
               int c) {
    CdImage &im = src.im;
    CdRect box = r;
    // The box is checked only on success. It is not reset before the next call, which starts from
    // whatever this one left in it.
    if (Get_CDBound(&im, &box)) requireInside(box, im);
    if (Get_PostCDBound(&im, &box)) requireInside(box, im);
    // Get_Bound sees the stride and not the width, so its box may reach into the padding: with 5
    // pixels in rows of 8 bytes, right may be 7. The check therefore applies only when the two are
    // equal.
    if (Get_Bound(im.pixels, im.bytesPerLine, im.height, &box) && im.width == im.bytesPerLine)
        requireInside(box, im);
    if (Get_2dBound(im.pixels, im.bytesPerLine, im.height, &box) && im.width == im.bytesPerLine)
        requireInside(box, im);
    box = r;
    if (Get_CompactRectRange(&im, &box)) requireInside(box, im);
    box = r;
    Get_ValidTrimRect_nonClear(&im, &box, a % 40);
    CDclear_RectArea(&im, &r, b % 40);
    Get_DistPattern(&im, &dst.im, c & 255);
    Get_Mindist(im.pixels, im.bytesPerLine, dst.im.pixels, dst.im.bytesPerLine, im.width, im.height,
                a & 255);
    // The selector values without a case, 2 and 3, both go to LH_Equalizer.
    switch (in.byte() % 4) {
        case 0:
            Adjust_Lighten(&im, a, b);
            eAdjust_Lighten(&im, b, c);
            BwRotCD(&im);
            break;
        case 1:
            Chk_AdjustEqualizer(&im);
            histo_Equalizer(&im, in.byte() & 1 ? &r : nullptr);
            break;
        default:
            LH_Equalizer(im.pixels, im.bytesPerLine, im.height, a % 120, b, c % 120, a + b);
            break;
    }
    // Needed for range() itself: on an empty image range(0, width - 1) would take a remainder by
    // zero.
    if (im.width > 0 && im.height > 0) {
        // x1 may be the width, one past the last column, while y1 stops at the last row. The
        // starts are drawn first and bound the ends from below, so a span can be empty in x but
        // not inverted.
        const int x0 = in.range(0, im.width - 1), x1 = in.range(x0, im.width);
        const int y0 = in.range(0, im.height - 1), y1 = in.range(y0, im.height - 1);
        GetTHBy_OTSU(x0, x1, y0, y1, im.pixels, im.bytesPerLine);
        THBy_2dOTSU(a % 120, b % 120, x0, x1, y0, y1, im.pixels, im.bytesPerLine);
        // Two values per column from x0 up to x1, plus one so that an empty span still has a
        // buffer: x0 = 3 and x1 = 10 need 14 and get 15.
        std::vector<int16_t> ranges(2 * static_cast<size_t>(x1 - x0) + 1);
        for (auto &v : ranges) v = in.signedWord();
        int seed = c;
        LseTHBy_OTSU(&seed, in.byte() & 1 ? ranges.data() : nullptr, x0, x1, y0, y1, im.pixels,
                     im.bytesPerLine);
    }
}

// The area binarisers: whatever they write stays two-level (the output starts all white).
void areaOps(cvfuzz::Input &in, Picture &src, Picture &dst, const CdRect &r, int a, int b) {
    const CdImage &s = src.im;
    CdImage *d = &dst.im;
    std::vector<int16_t> up(static_cast<size_t>(s.width) + 1), lo(up.size());
    // One entry per column and a spare one. Rows may lie up to 2 outside the image, and nothing
    // keeps up[i] and lo[i] in order.
    for (size_t i = 0; i < up.size(); ++i) {
        up[i] = static_cast<int16_t>(in.range(-2, s.height + 2));
        lo[i] = static_cast<int16_t>(in.range(-2, s.height + 2));
    }
    // One selector byte in eight passes a null area, as does an input that is used up.
    const CdRect *area = in.byte() % 8 ? &r : nullptr;
    switch (in.byte() % 17) {
        case 0:
            ConvertAreaG2BW(&s, area, d, a);
            break;
        case 1:
            ConvertAreaG2MaxBW(&s, area, d, a, b);
            break;
        case 2:
            ConvertAutoG2BW(&s, area, d, b);
            break;
        case 3:
            ConvertAreaG2UDmaxBW(&s, area, d, a, b);
            break;
        case 4:
            ConvertAreaG2MinTHBW_UD(&s, area, d, a, b);
            break;
        case 5:
            ConvertAreaG2PenScanBW(&s, area, d, a, b);
            break;
        case 6:
            CDrefAreaG2MinTHBW(&s, area, d, a, b);
            break;
        case 7:
            ConvertAreaG2MinTHBW(&s, area, d, a, b);
            break;
        case 8:
            ConvertAreaG2MinTHBW_Trim(&s, area, d, a, b);
            break;
        case 9:
            ConvertAreaG2LbwTHBW(&s, area, d, a, b);
            break;
        case 10:
            ConvertAreaG2BW255(&s, area, d, a, b);
            break;
        case 11:
            CDLsy2LbwTHBW(&s, up.data(), lo.data(), d, a, b);
            break;
        case 12:
            CDLsy2LbwTHBW1(&s, up.data(), lo.data(), d, a, b);
            break;
        case 13: {
            CdImage crop{};
            // crop receives an arena block of its own, which has to be checked before it is freed.
            // A null area skips the call.
            if (area && ConvertBWRect(&s, area, &crop, a) && crop.pixels) {
                requireBinary(crop);
                Mpree(crop.pixels);
            }
            break;
        }
        case 14:
            EdgeCDimg_PattBW(&s, d->pixels, a, 0);
            break;
        case 15:
            Edge_ConvertAreaG2BW(&s, nullptr, d->pixels, 0, 0);
            break;
        default: {
            // One bit per pixel in rows of width / 8 + 1 bytes: 10 pixels take 2 bytes and 48 take
            // 7. The last byte keeps the vector non-empty for a height of 0.
            std::vector<unsigned char> bits(static_cast<size_t>(s.width / 8 + 1) * s.height + 1);
            for (auto &v : bits) v = in.byte();
            ConvertToByteBW(bits.data(), s.width / 8 + 1, s.width, s.height, d->pixels,
                            d->bytesPerLine);
            break;
        }
    }
    // dst started all white, so a binariser that refused its arguments and wrote nothing passes
    // too.
    requireBinary(*d);
}

void gammaOps(cvfuzz::Input &in, Picture &src) {
    // Zero, a negative value and NaN stand beside ordinary gammas, so the curves are also asked
    // for where a power is of no use.
    static const float kGammas[] = {2.0f, 0.8f, 0.5f, 3.0f, 0.3f, 0.2f, 1.0f, 0.0f, -1.0f, NAN};
    Adjust_Gamma(&src.im, kGammas[in.byte() % 10]);
    // The image calls run in turn on the same pixels, so this one sees what Adjust_Gamma made of
    // them.
    Car_AdjustAutoGamma(&src.im);
    carLH_HistoEqualizer(&src.im);
    CxImage_GammaRGB(kGammas[in.byte() % 10], 1.0f, kGammas[in.byte() % 10]);
}

// The threshold-map builders and binarisers: outputs stay two-level, no map block outlives a
// binariser and every builder's block goes back to the arena.
void thresholdMapOps(cvfuzz::Input &in, Picture &src, Picture &dst, const CdRect &r, int a, int b,
                     int c, int d) {
    const CdImage &s = src.im;
    CdImage *o = &dst.im;
    const int op = in.byte() % 16;
    // One selector byte in three passes b on, the others 0. The byte is read for op 0 alone, so
    // the other ops find their data one byte earlier.
    if (op == 0) DelWhiteBalance = in.byte() % 3 ? 0 : b;
    switch (op) {
        case 0:
        case 1:
            CDimg_2thBW(0, &s, o, a, b, c, d % 12);
            break;
        case 2:
            CDimg_PattBW(&s, o, a, b);
            break;
        case 3:
            CDimg_EdgeBW(&s, o, a, b);
            break;
        case 4:
            CDimg_2thPureBW(&s, o, a, b, c);
            break;
        case 5:
            CDimg_EdgeThBW(0, &s, o, a, 0, b);
            break;
        case 6: {
            CdImage copy{};
            // Unlike the neighbouring cases this one makes its own output image, so the two-level
            // check comes before the block is freed.
            if (Get2CDimg_EdgeThBW(0, &s, &copy, a, 0, b)) {
                requireBinary(copy);
                Mpree(copy.pixels);
            }
            break;
        }
        case 7:
            CDimg_2thRectBW(0, &s, &r, o, a, b, c, d % 12);
            break;
        case 8:
            CDHalfimg_2thBW(&s, o, a, b, c, d);
            break;
        case 9: {
            // The min map lands in the output; whiten it again for the two-level check.
            if (unsigned char *mx = GetTh8_BWThPatt(&s, o, a)) {
                Mpree(mx);
                // The output record points into dst.px, so filling the vector whitens the image
                // that the final check reads.
                std::fill(dst.px.begin(), dst.px.end(), 255);
            }
            break;
        }
        default: {
            // Stays null for ops without a builder and when a builder fails; there is then nothing
            // to compare or free.
            unsigned char *maps = nullptr;
            if (op == 10) maps = GetTh_MinMaxData(b & 1, &s, a);
            if (op == 11) maps = GetTh_BWThData(&s, a);
            if (op == 12) maps = GetTh_FastBWThData(&s, a);
            if (op == 13) maps = GetTh4_BWThPatt(&s, a);
            if (op == 14) maps = GetTh_BWThPatt0(&s, a);
            if (op == 15) maps = new_GetTh_BWThData(0, &s, a);
            if (maps) {
                // The block holds two planes of stride * height bytes, the second starting at n:
                // 10 x 6 pixels at 8 bits have a stride of 12, so n is 72.
                const size_t n = static_cast<size_t>(s.bytesPerLine) * s.height;
                std::vector<unsigned char> save1(n), save2(n);
                DistMinMax(maps, maps + n, save1.data(), save2.data(), s.bytesPerLine, s.width,
                           s.height);
                Mpree(maps);
            }
            break;
        }
    }
    // A pointer left in this global would mean that a threshold map outlived the call that built
    // it.
    if (rpt_thdata) abort();
    requireBinary(*o);
}

// The binarisers over half images and edge maps: outputs come back two-level, and a gray plane
// binarised in place that fails stays untouched.
void edgeBinariserOps(cvfuzz::Input &in, Picture &src, Picture &dst, int a, int b, int c, int d) {
    // The functions below mostly take the stride as their row length in pixels, which fits
    // one-byte pixels only.
    if (src.bytes != 1) return;
    // Copied before the call because Binary_zation works in place; on failure the whole buffer,
    // padding included, must equal this copy.
    const std::vector<unsigned char> before = src.px;
    const int rows = src.im.height;
    switch (in.byte() % 4) {
        case 0:
            if (Binary_zation(a, b % 40, src.px.data(), src.bpl, rows)) {
                requireBinary(src.im);
            } else if (src.px != before) {
                abort();
            }
            break;
        case 1:
            CDimg_IEdgeBW(in.range(-1, 1), &src.im, &dst.im, a, b % 12, c, d);
            requireBinary(dst.im);
            break;
        case 2:
            Get_QuadEdge_forBOX(src.px.data(), dst.px.data(), src.bpl, rows, a);
            requireBinary(dst.im);
            break;
        default:
            Edge_Binary(a, b, src.px.data(), src.bpl, rows);
            requireBinary(src.im);
            break;
    }
}

// The operations added over the first layer: each on a picture of its own depth.
void laterOps(int op, cvfuzz::Input &in, Picture &src, Picture &dst, const CdRect &r, int a, int b,
              int c) {
    // Read for all the operations here, also those that use no angle, so the bytes that follow
    // start at the same place for each.
    const float angle = fuzzAngle(in);
    CdImage out{};
    switch (op) {
        case 14:
            // The CD8 and CD24 functions all run whatever the depth of the picture, which is 8, 24
            // or 32 bits for this op.
            DegreeAngleCW_RotationCD8(a, angle, &src.im);
            DegreeAngleCW_RotationCD24(a, angle, &src.im);
            DegreeAngleCW_KeepRotationCD8(a, angle, &dst.im);
            DegreeAngleCW_KeepRotationCD24(a, angle, &dst.im);
            break;
        case 15:
            DegreeAngleCW_RotationImage(in.byte() & 1 ? 8 : 0, a, angle, src.px.data(), src.bpl,
                                        src.im.height);
            // The width is in three-byte pixels here, so the stride is divided by 3 to stay within
            // the row: 48 bytes are 16 pixels.
            DegreeAngleCW_RotationImage24bit(0, a, angle, src.px.data(), src.bpl / 3,
                                             src.im.height);
            Rotate_RGBrawImage(angle, src.px.data(), src.bpl / 3, src.im.height / 3);
            CD8_RotationImage(&dst.im, angle);
            DegAng90(in.range(0, 3) * 90, src.px.data(), src.bpl, src.im.height);
            break;
        case 16: {
            int mode = in.range(0, 3);
            GetAngle_ForSegBlockImage(&src.im);
            old_GetAngle_ForSegBlockImage(&src.im);
            // The last argument is a multiple of 300 from 0 to 1500, with 100 added for an odd
            // byte, so 1600 is the largest.
            GetAngle_FrameWhiteImage(src.px.data(), src.bpl, src.im.height, &mode,
                                     in.range(0, 5) * 300 + (in.byte() & 1) * 100);
            GetAngle_SubImage(&src.im, &mode, in.range(0, 9) * 100, &r, a);
            int evidence = 0;
            GetAngle_byHoughTrans(&src.im, r.left, r.top, r.right, r.bottom, &evidence, b);
            CdRect box{};
            xExpand_OutLine(dst.px.data(), src.px.data(), src.bpl, src.bpl, src.im.height, a % 20,
                            b & 1, c & 1 ? &box : nullptr);
            break;
        }
        case 17:
            stdDegAngle_Proc(&src.im, angle, in.byte() & 1 ? 90 : 0);
            DegAngle_ProcFillV(&dst.im, angle, in.range(0, 2), a);
            // out holds a block to free only after a nonzero result.
            if (stdExDegAngle_Proc(&src.im, &out, angle) != 0.0f && out.pixels) Mpree(out.pixels);
            break;
        case 18: {
            Smooth_CDIMG(&src.im);
            unsigned char *p = dst.px.data();
            // The result goes through p into the pixels of dst, so the call is made only while
            // both images have the same stride.
            if (src.im.bytesPerLine == dst.im.bytesPerLine) Get_DifCDIMG(&src.im, &p, a);
            Adjust_Contrast(&src.im, a, b);
            UpLevel_Reduce(&src.im, in.byte() & 1 ? &r : nullptr, c % 120, a);
            BlackLevel_BW(&src.im, &dst.im, in.byte() & 1 ? &r : nullptr, c % 120);
            CDcord_preproc(&src.im, a % 10);
            // The factor 9 spreads the end points from -90 to 540, far beyond an image of at most
            // 48 x 48, so the line has to be clipped.
            setLine2Line(&dst.im, r.left * 9, r.top * 9, r.right * 9, r.bottom * 9);
            break;
        }
        case 19: {
            int edges[9], counts[4];
            GetValue_ColorEdge(&src.im, &r, a, b, c, edges, counts);
            GetCorValue_Count(&src.im, &r, counts);
            // Each conversion makes a new arena image, given back at once.
            auto release = [&out] {
                // Clearing the pointer matters when the next conversion fails and leaves out as it
                // is: the old block would otherwise be freed a second time.
                if (out.pixels) Mpree(out.pixels);
                out.pixels = nullptr;
            };
            CD32CD8_gray(&src.im, &out);
            release();
            CD32CD8_Gen2(&src.im, &out);
            release();
            CD24CD8_Cor(&src.im, &out, a % 4);
            release();
            Get_SegLineWorkCD(&src.im, &out);
            release();
            int m[6];
            Focus_Ev2(&src.im, &dst.im, a, m);
            RectSmooth_CD24IMG(&src.im, &r);
            break;
        }
        default: {
            getLine_Angle(&src.im);
            cam_DistPattern(&src.im, &dst.im, a & 255);
            GetAngle_LineSlope(&src.im, in.byte() & 1 ? &r : nullptr);
            Get_hLineAngle(&src.im);
            Get_BaseLineAngle(&src.im);
            float h = 0, v = 0;
            Get_RobuBaseAngle(&src.im, &h, &v);
            // Get_weightMy takes a rectangle it may change, so it gets a copy and r stays as
            // drawn.
            CdRect box = r;
            Get_weightMy(&src.im, &box);
            Fast_BW(in.range(-1, 4), &src.im, &dst.im, a, b, c);
            OuterScan_Fill255(&dst.im);
            // Corners near the image (the new image is sized from them: corners anywhere would make
            // most runs turn a few pixels into an image of up to 32768 x 32768), or one far away.
            unsigned char quad[22];
            for (auto &q : quad) q = in.byte();
            quad[2] = 1, quad[3] = 0;
            // Bytes 6 to 21 hold eight 16-bit values, two for each of four corners. memcpy is used
            // because a byte array need not be aligned for int16_t.
            for (int k = 6; k < 22; k += 2) {
                const int16_t at =
                    static_cast<int16_t>(in.byte() % 16 ? in.range(-40, 100) : 32767);
                std::memcpy(quad + k, &at, 2);
            }
            // Copies the record, not the pixels: after a successful call moved holds a new block
            // to free, while dst.im still describes its own vector.
            CdImage moved = dst.im;
            if (Gw_PerspectDegreeAdjust(&moved, nullptr, quad)) Mpree(moved.pixels);
            getLine_ptAngle(&src.im);
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    cvfuzz::Input in(data, size);
    // Ops 0 to 13 are handled in the switch below, 14 to 20 in laterOps and 21 to 25 in the
    // grouped functions.
    const int op = in.byte() % 26;
    const int w = in.range(0, 48);
    const int h = in.range(0, 48);
    // Below op 10 the pictures are 8-bit and no byte is read for the depth. The next line replaces
    // the choice for ops 14, 15, 17 and 19; the others from 10 up keep 8 or 24.
    int bits = op >= 10 && (in.byte() & 1) ? 24 : 8;
    if (op >= 14 && op != 16 && op != 18 && op < 20) bits = (in.byte() % 3 + 1) * 8;
    // 16 is only the middle step of the three-way choice above, so the depths in use are 8, 24 and
    // 32.
    if (bits == 16) bits = 32;
    Picture src(w, h, bits), dst(w, h, bits);
    // Past the end of the input a pixel becomes 255 * 7 modulo 256, which is 249, and not the 0
    // that byte() would give.
    for (auto &v : src.px) v = in.left() ? in.byte() : static_cast<unsigned char>(v * 7);
    // A small arena of 64 to 20000 bytes brings out the paths where memory runs short. If the
    // pixels used up the input, range(0, 1) gives 0 and the size is 64, its low bound.
    cvfuzz::fuzzArena().start(in.range(0, 1) ? cvfuzz::kKeptArena : in.range(64, 20000));
    // The remainder keeps the sign, so these run from -299 to 299, and a further d % 20 runs from
    // -19 to 19.
    const int a = in.signedWord() % 300, b = in.signedWord() % 300, c = in.signedWord() % 300,
              d = in.signedWord() % 300;
    CdRect r = fuzzRect(in);
    CdImage out{};
    // These groups return early, so they repeat the arena check that ends the function for the
    // other ops.
    if (op >= 21) {
        if (op == 21) boundsOps(in, src, dst, r, a, b, c);
        if (op == 22) areaOps(in, src, dst, r, a, b);
        if (op == 23) gammaOps(in, src);
        if (op == 24) thresholdMapOps(in, src, dst, r, a, b, c, d);
        if (op == 25) edgeBinariserOps(in, src, dst, a, b, c, d);
        if (!cvfuzz::fuzzArena().finish()) abort();
        return 0;
    }
    if (op >= 14) {
        laterOps(op, in, src, dst, r, a, b, c);
        if (!cvfuzz::fuzzArena().finish()) abort();
        return 0;
    }
    switch (op) {
        case 0:
            BinarizeNiblack(0, &src.im, &dst.im, a, b);
            requireBinary(dst.im);
            break;
        case 1:
            CDimg_HalfEdgeThBW(&src.im, &dst.im, a, b, c, d % 20);
            requireBinary(dst.im);
            break;
        case 2:
            RectLineCDBW(in.range(0, 3), &src.im, in.byte() & 1 ? &src.im : nullptr,
                         in.byte() & 1 ? &r : nullptr, &dst.im, a, b, c, d % 20);
            RectLineCDBW(in.range(0, 3), &src.im, nullptr, &r, &dst.im, a, b, c, d % 20);
            // With all pointers null the call has to return without reading or writing through
            // them.
            RectLineCDBW(0, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0);
            break;
        case 3:
            LH2_HistoEqualizer(&src.im, a, b);
            LH_RectHistoEqualizer(&src.im, in.byte() & 1 ? &r : nullptr);
            break;
        case 4: {
            // The ends are drawn from the starts up, so x0 <= x1 <= w and y0 <= y1 <= h; a span
            // may be empty.
            int x0 = in.range(0, w), y0 = in.range(0, h);
            int x1 = in.range(x0, w), y1 = in.range(y0, h);
            GetBasicThr(src.px.data(), src.bpl, x0, y0, x1, y1, a % 4);
            GetBasicThr254(src.px.data(), src.bpl, x0, y0, x1, y1, b % 4);
            // Getv_OTSU gets the last column and row themselves, hence the limits w - 1 and h - 1,
            // which an empty picture does not have. With w = 10 and x0 = 10 the end is 9, one
            // before the start.
            if (w && h)
                Getv_OTSU(src.px.data(), src.bpl, x0, std::min(x1, w - 1), y0, std::min(y1, h - 1));
            ZTcheck_BWImageType(&src.im);
            Get_GwDistPattern(&src.im, &dst.im, a & 255);
            break;
        }
        case 5:
            // out is shared by the four calls, so a block is freed before the next call can
            // overwrite its address. The divisor argument includes -1 and 0.
            if (MakeDivCDImg(a & 1, &src.im, &out, in.range(-1, 5))) Mpree(out.pixels);
            if (make_ThickHalfImage(&src.im, &out)) Mpree(out.pixels);
            if (CD_Halfimage(&src.im, &out)) Mpree(out.pixels);
            if (CarDivCDImg(&src.im, &out, in.range(-1, 5))) Mpree(out.pixels);
            break;
        case 6: {
            // A local copy of the address: the calls take a pointer to it, and a change they made
            // would not reach dst.
            unsigned char *p = dst.px.data();
            CDimg_kEdge(&src.im, &p, a);
            CDimg_PattEdge(&src.im, &p, a);
            Get_EdgeData(&src.im, &p, a);
            CDimg_GetEdge(&src.im, &p, a);
            CDimg_BwSegEdge(&src.im, &p);
            CDimg_FastEdgeThBW(&src.im, &dst.im, 0, a);
            CDimg_EdgeProg(&src.im, &dst.im, a, b, c);
            MaxWhiteDistance(&src.im, &dst.im);
            break;
        }
        case 7:
            if (GetRectCDImage(&src.im, &r, &out)) Mpree(out.pixels);
            if (GetRectCD8Image(&src.im, &r, &out)) Mpree(out.pixels);
            if (GetRectCDImage_withSp(&src.im, &r, &out, a % 8)) Mpree(out.pixels);
            if (GetRectCDImage_Exp(&src.im, &r, &out, a % 8, b % 8)) Mpree(out.pixels);
            if (Get_RectImage(&src.im, &r, &out)) Mpree(out.pixels);
            break;
        case 8: {
            Picture patch(in.range(0, 20), in.range(0, 20), 8);
            // Offsets from -59 to 59 put a patch of at most 20 x 20 partly or wholly outside an
            // image of at most 48 x 48.
            SetRectCDImage(&dst.im, a % 60, b % 60, &patch.im);
            ChkReverseAreaBW(&src.im, &r);
            OuterWhiteArea_Clean(&src.im, &dst.im);
            ExpandSimgForLine(src.px.data(), src.bpl, w, h);
            break;
        }
        case 9:
            // Slopes reach 299 / 16, about 18.7 either way, so a shift can be far larger than the
            // image.
            ySlope_AdjustShape(&src.im, static_cast<float>(a) / 16.0f);
            xSlope_AdjustShape(&src.im, static_cast<float>(b) / 16.0f);
            ySlope_AdjustRECT(&src.im, static_cast<float>(c) / 16.0f, &r);
            xSlope_AdjustRECT(&src.im, static_cast<float>(d) / 16.0f, &r);
            OutRectClear(src.px.data(), src.bpl, h, r.left, r.top, r.right, r.bottom);
            break;
        case 10:
        case 11:
            // Factors run from about -9.3 to 9.3 and include 0, so a failed call is an ordinary
            // outcome and leaves nothing to free.
            if (CD2CD_Resizing(&src.im, &out, static_cast<float>(a) / 32.0f,
                               static_cast<float>(b) / 32.0f))
                Mpree(out.pixels);
            {
                CdImage copy{};
                // CD_Resizing works on the image it is given and Mpree then frees the pixels that
                // copy holds, so copy has to start as an arena image. The pixels of src belong to
                // a vector and could not be given back that way.
                if (CD2CD_Resizing(&src.im, &copy, 1.0f, 1.0f)) {
                    CD_Resizing(&copy, static_cast<float>(c) / 32.0f,
                                static_cast<float>(d) / 32.0f);
                    Mpree(copy.pixels);
                }
            }
            break;
        case 12:
            ReduceRectCDImage(&src.im, &r);
            stdCD24_CD8(&src.im, &dst.im);
            break;
        default: {
            // The target size is drawn apart from the source size, so the converters both shrink
            // and enlarge, and either side may be 0. The depth is 8 or 24 bits for this op.
            Picture big(in.range(0, 60), in.range(0, 60), bits);
            if (bits == 8) {
                stdGrayImage_ResizeConverter(&src.im, &big.im);
            } else {
                stdImage2432_ResizeConverter(&src.im, &big.im, a & 255);
            }
            break;
        }
    }
    // Blocks freed along the way are not enough: useMsize must be 0, so one that an operation kept
    // for itself aborts here.
    if (!cvfuzz::fuzzArena().finish()) abort();
    return 0;
}
