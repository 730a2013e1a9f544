// Contour extraction on fuzzed binary images up to 160 x 160: run marking and tracing through
// Contour_SegBlock, Contour_bRect and xyComponent_Bycontour, the contour line eliminations, the
// region fill and its removers, component boxes, plate and line-component records, anchors and
// the largest block, and the contour angles, whose results must stay two-level.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "fuzz/ocr/cardvision/analysis/fuzz_arena.h"
#include "fuzz/ocr/cardvision/analysis/fuzz_input.h"
#include "ocr/cardvision/analysis/contour_block.h"
#include "ocr/cardvision/analysis/contour_clean.h"
#include "ocr/cardvision/analysis/edge_bw.h"
#include "ocr/cardvision/analysis/line_mask.h"
#include "ocr/cardvision/analysis/line_elim.h"
#include "ocr/cardvision/analysis/mem_mana.h"
#include "ocr/cardvision/analysis/region_fill.h"
#include "ocr/cardvision/analysis/trace_angle.h"

// The picture is drawn first, then window, run, the marks and the case selector. Once the input is
// used up, byte() yields 0 and range() its low bound, so a short input ends with window and run at
// -1 and case 0. The largest picture takes 8 bytes of sizes and 3200 of pixels.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    cvfuzz::Input in(data, size);
    const int w = in.range(0, 160);
    const int h = in.range(0, 160);
    const int minlen = in.range(-2, 40);
    const int capacity = in.range(0, 300);
    // Rows are padded to a multiple of 4, so w = 5 gives 8 bytes. The extra byte in px keeps the
    // vector non-empty for an image without pixels.
    const int bpl = (w + 3) / 4 * 4;
    std::vector<unsigned char> px(static_cast<size_t>(bpl) * h + 1, 255);
    // Pixels come as bits, so short inputs still give dense strokes.
    int bit = 8;
    uint8_t cur = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (bit == 8) {
                // The rest of the picture stays white: bit is still 8, so later rows break at
                // their first pixel too.
                if (!in.left()) break;
                cur = in.byte();
                bit = 0;
            }
            // Bits are used from the lowest up and a set bit is black: 0x05 gives black, white,
            // black and then five white pixels. Bits left at the end of a row carry over into the
            // next.
            px[static_cast<size_t>(y) * bpl + x] = (cur >> bit++) & 1 ? 0 : 255;
        }
    }
    cvfuzz::fuzzArena().start(cvfuzz::kKeptArena);
    CdImage im{px.data(), bpl, 8, w, h, 0};
    std::vector<SegBlock> blocks(static_cast<size_t>(capacity) + 1);
    int n = Contour_SegBlock(&im, blocks.data(), minlen, capacity);
    if (n < 0 || n > capacity) abort();
    for (int i = 0; i < n; ++i) {
        // Box edges are inclusive, so right may be at most w - 1 and bottom at most h - 1.
        const CdRect &b = blocks[i].ownBox;
        if (b.left < 0 || b.top < 0 || b.right >= w || b.bottom >= h || b.left > b.right) abort();
    }
    std::vector<CdRect> boxes(static_cast<size_t>(capacity) + 1);
    n = Contour_bRect(&im, boxes.data(), minlen, capacity);
    // A capacity above 2 must leave two places unused: with 10, at most 8 boxes may come back. For
    // 0 to 2 only a negative count is refused.
    if (n < 0 || (capacity > 2 && n > capacity - 2)) abort();
    if (w > 0 && h > 0) {
        // xyComponent_Bycontour gets no stride, so the rows are copied without their padding: for
        // w = 5 they start 5 bytes apart instead of 8.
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
    // Covers the padding columns too, which start at 255, but not the spare last byte.
    auto twoLevel = [&] {
        for (size_t i = 0; i < static_cast<size_t>(bpl) * h; ++i)
            if (px[i] != 0 && px[i] != 255) abort();
    };
    // Twelve cases are listed for the 13 selector values; the one left over, 5, takes the default.
    switch (in.byte() % 13) {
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
        case 6: {
            // The region fill's removers on the exact plane; the result stays two-level.
            std::vector<unsigned char> exact(static_cast<size_t>(w) * h + 1, 255);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    exact[static_cast<size_t>(y) * w + x] = px[static_cast<size_t>(y) * bpl + x];
            const int which = in.byte() % 3;
            if (which == 0) Delete_BoxNoise(exact.data(), w, h);
            if (which == 1) Delete_BoxNoise_ByEgdePost(exact.data(), w, h);
            if (which == 2) {
                // The reference is two pixels wider and two higher than the plane it is used with:
                // 10 x 8 for 8 x 6.
                std::vector<unsigned char> ref(static_cast<size_t>(w + 2) * (h + 2));
                for (auto &v : ref) v = in.byte() & 1 ? 255 : 0;
                Delete_RefNoise(ref.data(), exact.data(), w, h, window);
            }
            for (unsigned char v : exact)
                if (v != 0 && v != 255) abort();
            CdRect box{};
            Del_AreaBoxwidth(exact.data(), &box, w, h);
            std::vector<CdRect> rects(4096 + 4);
            // Counting starts at 4, so the result may not fall below that, nor pass 4100, the
            // length of rects.
            const int n2 = traceBlock(4, 0, rects.data(), exact.data(), w, h, 0, 0);
            if (n2 < 4 || n2 > 4096 + 4) abort();
            CdRect r{in.range(-5, 170), in.range(-5, 170), in.range(-5, 170), in.range(-5, 170)};
            // Onech_Rect gets the width but no height, so the bottom edge is held to the last row
            // here, while the other edges may lie outside the image.
            r.bottom = std::min(r.bottom, h - 1);
            if (w > 0) Onech_Rect(exact.data(), w, &r, 0);
            break;
        }
        case 7:
            Get_TraceAngle(&im, run);
            getAngle_ChecklineComponet(&im);
            Get_xLineAvgLength(px.data(), bpl, w, h);
            XLineDel_Image(&im, window);
            twoLevel();
            break;
        case 9: {
            // The contour cleaners and their box lists.
            std::vector<CdRect> list(static_cast<size_t>(capacity) + 300);
            const int which = in.byte() % 6;
            int got = 0;
            if (which == 0) got = TRAXO_GetTraceElement(&im, minlen, list.data());
            if (which == 1) got = ContourWhiteNoise_Delete(&im, window, list.data(), capacity);
            if (which == 2) got = Contour_RectOut(&im, list.data(), capacity);
            if (which == 3) got = Contour_ALLOut(&im, list.data(), capacity);
            if (which == 4) ContourNoise_Delete(&im, window);
            if (which == 5) {
                std::vector<unsigned char> ref(px.size());
                for (auto &v : ref) v = in.byte() & 1 ? 255 : 0;
                CdImage rv{ref.data(), bpl, 8, w, h, 0};
                ContourReferNoise_Delete(&rv, &im, window);
            }
            // TRAXO_GetTraceElement is given no capacity and may return up to 256 even when
            // capacity is smaller; the list, at least 300 long, has room for that. The two
            // cleaners that fill no list leave got at 0.
            if (got < 0 || got > std::max(capacity, which == 0 ? 256 : 0)) abort();
            twoLevel();
            break;
        }
        case 10: {
            // The line removers and extractors; a packed plane when the row has no padding.
            const int which = in.byte() % 5;
            std::vector<int> counts(static_cast<size_t>(w) + 1);
            // run and window can be -1 and the remainder keeps the sign, so negative arguments
            // reach the removers as well.
            if (which == 0)
                stdDelete_LineComponent(&im, in.range(-2, 20), run % 20, window, run,
                                        counts.data());
            if (which == 1) Delete_CHxLineComponent(&im, run, window % 200);
            if (which == 2) Delete_CarLineComponent(&im, run, window % 200);
            // These functions take bpl as their width, so the padding columns count as part of the
            // plane. They run in turn on the same pixels, which means a later one works on what
            // the earlier ones left.
            if (which == 3 && w > 0) {
                Delete_yochol(px.data(), bpl, h);
                Delete_yochol2(px.data(), bpl, h);
                yBaseLineExtract(px.data(), bpl, h, run % 30, minlen, window);
                xxBaseLineExtract(px.data(), bpl, h, run % 30, minlen, window);
            }
            if (which == 4 && w > 0) {
                ElimSoloLine_ByContour(px.data(), bpl, h, run % 3);
                stdDelete_LLineComponent(&im, run, window % 200);
                stdDelete_LineOnlyComponent(&im, run, window % 200);
                stdDelete_1stLineComponent(&im, run, window % 200, static_cast<float>(run) / 64);
                Delete_Noise1(px.data(), bpl, h);
                yyBaseLineExtract(px.data(), bpl, h, run % 30, minlen, window);
                x1BaseLineExtract(px.data(), bpl, h, 0, run);
            }
            twoLevel();
            break;
        }
        case 11: {
            // The plate members, line components and the contour records of the box scan.
            const int which = in.byte() % 4;
            if (which == 0) {
                std::vector<unsigned char> out(px);
                CdImage ov{out.data(), bpl, 8, w, h, 0};
                Contour_GreenLineUDClear(&ov, &im, 0, 0);
                for (unsigned char v : out)
                    if (v != 0 && v != 255) abort();
            }
            if (which == 1) {
                std::vector<CdPlateRecord> plates(1020);
                int traces = 0, density = 0;
                // Contour_CarNumRcgn is not told how many records fit, so its result is held to
                // the 1020 provided.
                const int got = Contour_CarNumRcgn(&im, plates.data(), &traces, &density);
                if (got < 0 || got > 1020 || density < 0) abort();
            }
            if (which == 2) {
                CdLineComponent *recs = nullptr;
                const int got = Contour_CarNumRect(&im, &recs, capacity, minlen);
                if (got < 0 || got > capacity || (got > 0 && !recs)) abort();
                // The records are an arena block that the caller must give back, even if the count
                // is 0. Without the Mpree, finish() would find memory in use and the run would
                // abort.
                if (recs) {
                    // got is at most capacity here, so cap is never below got: 7 records with a
                    // capacity of 9 give a cap from 7 to 9.
                    const int cap = std::min(capacity, got + in.range(0, 4));
                    const int kept = Del_OvrpHLine(&im, recs, got, cap);
                    if (kept < 0 || kept > cap) abort();
                    Mpree(recs);
                }
            }
            if (which == 3) {
                std::vector<CdContourRecord> recs(static_cast<size_t>(capacity) + 1);
                const int got = Contour_RtCheck(&im, recs.data(), minlen, capacity);
                // The same two places stay unused as with Contour_bRect.
                if (got < 0 || (capacity > 2 && got > capacity - 2)) abort();
                for (int i = 0; i < got; ++i)
                    if (recs[i].left < 0 || recs[i].right >= w || recs[i].top < 0 ||
                        recs[i].bottom >= h || recs[i].height < 0 || recs[i].height > h)
                        abort();
            }
            twoLevel();
            break;
        }
        case 12: {
            // The contour outline filter, the wide-contour rectangle, the largest block and the
            // anchors.
            const int which = in.byte() % 4;
            if (which == 0) feat_contour(px.data(), bpl, h, run);
            if (which == 1 && w > 0) {
                // Only the bottom edge is held to the image, since Get_MaxValidArea gets a row
                // length but no height.
                int l = in.range(-5, 170), t = in.range(-5, 170), r = in.range(-5, 170),
                    b = std::min(in.range(-5, 170), h - 1);
                const int l0 = l, r0 = r, t0 = t, b0 = b;
                Get_MaxValidArea(px.data(), bpl, &l, &t, &r, &b);
                // An unchanged rectangle passes whatever it was. A changed one must have shrunk
                // without inverting: going from l = 10, r = 50 to 12 and 40 passes, while 8 and 50
                // aborts.
                if ((l != l0 || r != r0 || t != t0 || b != b0) &&
                    (l < l0 || r > r0 || t < t0 || b > b0 || l > r || t > b))
                    abort();
            }
            if (which == 2) {
                const int black = stdGet_MaxBlock(&im);
                if (black < 0 || black > w * h) abort();
            }
            if (which == 3) {
                CdRect anchors[100];
                // The function gets no array length, so the result is held to the 100 places of
                // anchors.
                const int got = Contour_Anchor(&im, anchors);
                if (got < 0 || got > 100) abort();
                for (int i = 0; i < got; ++i)
                    if (anchors[i].left < 0 || anchors[i].right >= w || anchors[i].top < 0 ||
                        anchors[i].bottom >= h)
                        abort();
            }
            twoLevel();
            break;
        }
        case 8: {
            // A fill on a work plane of fuzzed marks with a fuzzed limit and a small queue.
            std::vector<unsigned char> plane(px.size());
            // Marks run from 0 to 3, so besides the values given to sMARK and dMARK the fill meets
            // two that are neither.
            for (auto &v : plane) v = in.byte() & 3;
            std::vector<int16_t> queue(2 * 64);
            // The fill works on globals that outlive an input, so the plane, queue, marks, limit
            // and counter are all set before Que_search. The queue has 64 entries of two values,
            // hence 128 int16_t.
            cdQueAttach(plane.data(), bpl, h, queue.data(), 64);
            nBoxChk = nullptr;
            sMARK = 1;
            dMARK = 2;
            tPos_Limit = in.range(0, 5000);
            tpNum = 0;
            // The start point may lie up to 2 pixels outside the image on any side.
            Que_search(in.range(-2, w + 2), in.range(-2, h + 2));
            check_Bounary(in.range(0, 4));
            if (eQue > 64) abort();
            // Detaches the globals from plane and queue, which are destroyed at the end of this
            // case.
            cdQueAttach(nullptr, 0, 0, nullptr, 0);
            break;
        }
        default: {
            std::vector<unsigned char> plane(px.size()), scratch(px.size());
            // 1 stands for a black pixel and 0 for any other; both passes must keep to these two
            // values.
            for (size_t i = 0; i < px.size(); ++i) plane[i] = px[i] == 0;
            xBox_preProcessing(plane.data(), scratch.data(), bpl, h);
            yBox_preProcessing(plane.data(), scratch.data(), bpl, h);
            for (unsigned char v : plane)
                if (v > 1) abort();
            stdEliminate_Line(&im);
            break;
        }
    }
    // useMsize must be back at 0, so a block that an operation kept aborts here, as does an
    // inconsistent arena.
    if (!cvfuzz::fuzzArena().finish()) abort();
    return 0;
}
