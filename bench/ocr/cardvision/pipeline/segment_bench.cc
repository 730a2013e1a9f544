// Speed of the text-line segmentation on the preview road's 4 x 3 reduction of a 1280 x 720 drawn
// card, each against OpenCV doing comparable work in the same iteration: dicCam_SegmentLine
// against a one-pass line finder on the same binary image (closing with a horizontal kernel,
// external contours, bounding boxes), make_segResizeImage and make_segHalfImage against resize
// with area averaging to the same sizes, and Char_BasicBlock against external contours with
// bounding boxes on the same map. Each benchmark reports both times and the ratio ours / peer's.
#include <benchmark/benchmark.h>

#include <cstring>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "bench/support/compare.h"
#include "ocr/cardvision/analysis/local_thr.h"
#include "ocr/cardvision/analysis/mem_mana.h"
#include "ocr/cardvision/analysis/segment.h"
#include "tests/ocr/cardvision/support/cv_pictures.h"

namespace {

using tavi::test::cv::Image;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

// Drawn once and kept const; the users below take their own copy before making a view of it.
const Image &work() {
    static const Image im = tavi::test::cv::drawCard(kWidth, kHeight).toImage();
    return im;
}

// Ties the memory manager to a scope. Declare it before anything that allocates from it, so that
// it ends after the later locals are gone.
struct Arena {
    Arena() { Start_MemMana(64 << 20); }
    ~Arena() { End_MemMana(); }
};

// The flows' reduction and its binary twin (two local thresholds combined), copied out of the
// arena.
struct Reduced {
    // Both planes share one stride and hold bpl * h bytes, row padding included.
    int w = 0, h = 0, bpl = 0;
    std::vector<unsigned char> gray, binary;
};

const Reduced &reduced() {
    static const Reduced r = [] {
        Arena arena;
        Reduced out;
        Image src = work();
        CdImage s = src.view();
        CdImage red{};
        make_segResizeImage(&s, nullptr, &red, 4, 3);
        // The copies take over size and stride but also red's pixel pointer, so each needs its own
        // block before thresholding; otherwise the results would overwrite the gray reduction.
        CdImage a = red, b = red;
        const size_t bytes = static_cast<size_t>(red.bytesPerLine) * red.height;
        a.pixels = static_cast<unsigned char *>(Mallok(static_cast<int>(bytes)));
        b.pixels = static_cast<unsigned char *>(Mallok(static_cast<int>(bytes)));
        BinarizeNiblack(0, &red, &a, 200, 8);
        BinarizeNiblack(0, &red, &b, 25, 35);
        // A pixel is ink (0) if either threshold made it ink: 255 in a and 0 in b gives 0.
        for (size_t i = 0; i < bytes; ++i)
            if (b.pixels[i] == 0) a.pixels[i] = 0;
        out.w = red.width;
        out.h = red.height;
        out.bpl = red.bytesPerLine;
        out.gray.assign(red.pixels, red.pixels + bytes);
        out.binary.assign(a.pixels, a.pixels + bytes);
        return out;
    }();
    return r;
}

// Line boxes of a binary image (ink 0) in one pass: ink closed along rows, outer contours, boxes.
std::vector<cv::Rect> peerLines(const cv::Mat &bw) {
    cv::Mat ink, closed;
    // OpenCV treats nonzero as foreground, so ink is inverted: 127 or less becomes 255, 128 and up
    // becomes 0.
    cv::threshold(bw, ink, 127, 255, cv::THRESH_BINARY_INV);
    // Nine wide and one high: gaps of up to 8 pixels along a row are filled, a gap of 9 stays
    // open, and separate rows are not joined.
    static const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(9, 1));
    cv::morphologyEx(ink, closed, cv::MORPH_CLOSE, kernel);
    std::vector<std::vector<cv::Point>> contours;
    // Only outermost contours are kept, so the holes inside letters add no boxes.
    cv::findContours(closed, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    std::vector<cv::Rect> boxes;
    boxes.reserve(contours.size());
    for (const auto &c : contours) boxes.push_back(cv::boundingRect(c));
    return boxes;
}

void BM_SegmentLine_vs_OpenCVLineFinder(benchmark::State &state) {
    Arena arena;
    const Reduced &r = reduced();
    std::vector<unsigned char> gray = r.gray, binary = r.binary;
    CdImage g{gray.data(), r.bpl, 8, r.w, r.h, 0};
    CdImage b{binary.data(), r.bpl, 8, r.w, r.h, 0};
    // A header over the shared pixels, not a copy. The const_cast is there because the constructor
    // takes a non-const pointer; peerLines gets a clone.
    const cv::Mat peerIn(r.h, r.w, CV_8UC1, const_cast<unsigned char *>(r.binary.data()),
                         static_cast<size_t>(r.bpl));
    int lines = 0;
    size_t peerBoxes = 0;
    tavi::bench::compareWithPeer(
        state, "opencv",
        [&] {
            // Refilled before each run, so segmentation starts from the same binary image whatever
            // the last run left in it. The peer's clone() puts a similar copy on its side.
            std::memcpy(binary.data(), r.binary.data(), binary.size());
            DicSeg *out = nullptr;
            // 4 and 3 are the factors reduced() used to make these images.
            lines = dicCam_SegmentLine(4, 3, &g, &b, &out, 10);
            // The upper blocks are released before the array, since the array holds the only
            // pointers to them here. Without these calls each iteration would leave its blocks in
            // the arena.
            for (int i = 0; i < lines; ++i) Mpree(out[i].upper);
            if (out) Mpree(out);
        },
        [&] { peerBoxes = peerLines(peerIn.clone()).size(); });
    // Both counts come from the last iteration. The two methods define a line differently, so the
    // counts need not agree.
    state.counters["lines"] = lines;
    state.counters["peer_boxes"] = static_cast<double>(peerBoxes);
}

void BM_SegResize_vs_ResizeArea(benchmark::State &state) {
    Arena arena;
    Image src = work();
    CdImage s = src.view();
    // Shares src's pixels without copying, so both sides read the same bytes and src must outlive
    // it.
    const cv::Mat in(kHeight, kWidth, CV_8UC1, src.data.data(), static_cast<size_t>(src.bpl));
    cv::Mat out;
    tavi::bench::compareWithPeer(
        state, "opencv",
        [&] {
            CdImage t{};
            // The returned block is released in the same pass, so repeated iterations do not fill
            // the arena; the release is part of our time.
            Mpree(make_segResizeImage(&s, nullptr, &t, 4, 3));
        },
        [&] {
            // 1281 / 4 = 320 and 721 / 3 = 240 in integer division, so each output pixel averages
            // a full 4 x 3 cell.
            cv::resize(in, out, cv::Size((kWidth + 1) / 4, (kHeight + 1) / 3), 0, 0,
                       cv::INTER_AREA);
        });
}

void BM_SegHalf_vs_ResizeArea(benchmark::State &state) {
    Arena arena;
    Image src = work();
    CdImage s = src.view();
    const cv::Mat in(kHeight, kWidth, CV_8UC1, src.data.data(), static_cast<size_t>(src.bpl));
    cv::Mat out;
    tavi::bench::compareWithPeer(
        state, "opencv",
        [&] {
            CdImage t{};
            Mpree(make_segHalfImage(&s, &t));
        },
        [&] {
            // Adding 1 rounds odd sizes up; here 1281 / 2 = 640 and 721 / 2 = 360, which are exact
            // halves.
            cv::resize(in, out, cv::Size((kWidth + 1) / 2, (kHeight + 1) / 2), 0, 0,
                       cv::INTER_AREA);
        });
}

void BM_CharBasicBlock_vs_FindContours(benchmark::State &state) {
    Arena arena;
    const Reduced &r = reduced();
    std::vector<unsigned char> map = r.binary;
    CdImage m{map.data(), r.bpl, 8, r.w, r.h, 0};
    // Laid over map, the buffer m points to, so both sides work on the same bytes.
    const cv::Mat peerIn(r.h, r.w, CV_8UC1, map.data(), static_cast<size_t>(r.bpl));
    // The call is passed no capacity, so the array must have room for all the blocks it finds.
    std::vector<CdRect> rects(2000);
    int ours = 0;
    size_t peer = 0;
    tavi::bench::compareWithPeer(
        state, "opencv", [&] { ours = Char_BasicBlock(rects.data(), &m, &m); },
        [&] {
            cv::Mat ink;
            // The inversion is inside the timed part because findContours needs ink as nonzero,
            // while our side reads the map as it is.
            cv::threshold(peerIn, ink, 127, 255, cv::THRESH_BINARY_INV);
            std::vector<std::vector<cv::Point>> contours;
            cv::findContours(ink, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
            std::vector<cv::Rect> boxes;
            for (const auto &c : contours) boxes.push_back(cv::boundingRect(c));
            peer = boxes.size();
        });
    state.counters["blocks"] = ours;
    state.counters["peer_boxes"] = static_cast<double>(peer);
}

}  // namespace

// No iteration count is fixed for these four, so the benchmark library chooses it from the
// measured time.
BENCHMARK(BM_SegmentLine_vs_OpenCVLineFinder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SegResize_vs_ResizeArea)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SegHalf_vs_ResizeArea)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CharBasicBlock_vs_FindContours)->Unit(benchmark::kMillisecond);
