// Speed of the local binarisers and of box extraction on one 1280 x 720 gray frame of drawn text
// under uneven light, against OpenCV doing comparable work on the same frame in the same
// iteration: BinarizeNiblack and CDimg_HalfEdgeThBW against adaptiveThreshold (mean) with the
// binarisers' half-size windows at full size (block sizes 17 and 71), and Contour_bRect against
// findContours (outer contours) with their bounding boxes on the binarised frame. Each benchmark
// reports both times per frame and the ratio ours / OpenCV.
#include <benchmark/benchmark.h>

#include <chrono>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <vector>

#include "ocr/cardvision/analysis/contour_block.h"
#include "ocr/cardvision/analysis/local_thr.h"
#include "ocr/cardvision/analysis/mem_mana.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

// Rows of blocky letters (random 5 x 7 cell patterns) in ink at a third of the paper level, the
// paper lit from 50 on the left to 240 on the right, blurred once and with a little noise.
std::vector<unsigned char> textFrame() {
    std::vector<int> sharp(static_cast<size_t>(kWidth) * kHeight);
    std::mt19937 rng(5);
    std::vector<unsigned char> ink(sharp.size(), 0);
    for (int line = 0; line < 16; ++line) {
        const int scale = 4 + line % 2;
        const int y0 = 10 + line * 44;
        for (int x0 = 10; x0 + 5 * scale < kWidth; x0 += 6 * scale) {
            unsigned pattern = static_cast<unsigned>(rng());
            for (int gy = 0; gy < 7; ++gy)
                for (int gx = 0; gx < 5; ++gx)
                    if ((pattern >> ((gy * 5 + gx) % 32)) & 1)
                        for (int dy = 0; dy < scale; ++dy)
                            for (int dx = 0; dx < scale; ++dx)
                                ink[static_cast<size_t>(y0 + gy * scale + dy) * kWidth + x0 +
                                    gx * scale + dx] = 1;
        }
    }
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            int paper = 50 + 190 * x / (kWidth - 1);
            sharp[static_cast<size_t>(y) * kWidth + x] =
                ink[static_cast<size_t>(y) * kWidth + x] ? paper / 3 : paper;
        }
    std::vector<unsigned char> out(sharp.size());
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            int sum = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    int xx = std::min(std::max(x + dx, 0), kWidth - 1),
                        yy = std::min(std::max(y + dy, 0), kHeight - 1);
                    sum += sharp[static_cast<size_t>(yy) * kWidth + xx];
                }
            out[static_cast<size_t>(y) * kWidth + x] = static_cast<unsigned char>(
                std::min(std::max(sum / 9 + static_cast<int>(rng() % 7) - 3, 0), 254));
        }
    return out;
}

const std::vector<unsigned char> &frame() {
    static const std::vector<unsigned char> f = textFrame();
    return f;
}

using Clock = std::chrono::steady_clock;

template <typename Ours, typename Peer>
void compare(benchmark::State &state, Ours ours, Peer peer) {
    double oursS = 0, peerS = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        ours();
        benchmark::ClobberMemory();
        const auto t1 = Clock::now();
        peer();
        benchmark::ClobberMemory();
        const auto t2 = Clock::now();
        oursS += std::chrono::duration<double>(t1 - t0).count();
        peerS += std::chrono::duration<double>(t2 - t1).count();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_us"] = oursS / n * 1e6;
    state.counters["opencv_us"] = peerS / n * 1e6;
    state.counters["ratio"] = peerS > 0 ? oursS / peerS : 0;
}

// One processing call's arena around each benchmark, as the pipeline starts one per call.
struct Arena {
    Arena() { Start_MemMana(64 << 20); }
    ~Arena() { End_MemMana(); }
};

void adaptiveMean(benchmark::State &state, int ourK, int ourWindow, int block) {
    Arena arena;
    std::vector<unsigned char> src = frame(), dst(src.size());
    CdImage s{src.data(), kWidth, 8, kWidth, kHeight, 0},
        d{dst.data(), kWidth, 8, kWidth, kHeight, 0};
    cv::Mat in(kHeight, kWidth, CV_8UC1, src.data()), out(kHeight, kWidth, CV_8UC1);
    compare(
        state, [&] { BinarizeNiblack(0, &s, &d, ourK, ourWindow); },
        [&] {
            cv::adaptiveThreshold(in, out, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY,
                                  block, 10);
        });
}

void BM_Niblack_200_8_vs_AdaptiveMean17(benchmark::State &state) {
    adaptiveMean(state, 200, 8, 17);
}
void BM_Niblack_25_35_vs_AdaptiveMean71(benchmark::State &state) {
    adaptiveMean(state, 25, 35, 71);
}

void BM_HalfEdgeThBW_vs_AdaptiveMean17(benchmark::State &state) {
    Arena arena;
    std::vector<unsigned char> src = frame(), dst(src.size());
    CdImage s{src.data(), kWidth, 8, kWidth, kHeight, 0},
        d{dst.data(), kWidth, 8, kWidth, kHeight, 0};
    cv::Mat in(kHeight, kWidth, CV_8UC1, src.data()), out(kHeight, kWidth, CV_8UC1);
    compare(
        state, [&] { CDimg_HalfEdgeThBW(&s, &d, 10, 120, 20, 8); },
        [&] {
            cv::adaptiveThreshold(in, out, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY, 17,
                                  10);
        });
}

void BM_ContourBRect_vs_FindContoursExternal(benchmark::State &state) {
    Arena arena;
    std::vector<unsigned char> src = frame(), bw(src.size());
    CdImage s{src.data(), kWidth, 8, kWidth, kHeight, 0},
        b{bw.data(), kWidth, 8, kWidth, kHeight, 0};
    BinarizeNiblack(0, &s, &b, 200, 8);
    // OpenCV traces non-zero pixels: its input is the inverse (ink 255).
    cv::Mat ink(kHeight, kWidth, CV_8UC1);
    for (size_t i = 0; i < bw.size(); ++i) ink.data[i] = bw[i] == 0 ? 255 : 0;
    std::vector<CdRect> boxes(20000);
    std::vector<cv::Rect> peerBoxes;
    int ours = 0;
    compare(
        state, [&] { ours = Contour_bRect(&b, boxes.data(), 4, 20000); },
        [&] {
            cv::Mat work = ink.clone();
            std::vector<std::vector<cv::Point>> contours;
            cv::findContours(work, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
            peerBoxes.clear();
            for (const auto &c : contours) peerBoxes.push_back(cv::boundingRect(c));
        });
    state.counters["boxes"] = ours;
    state.counters["opencv_boxes"] = static_cast<double>(peerBoxes.size());
}

BENCHMARK(BM_Niblack_200_8_vs_AdaptiveMean17)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Niblack_25_35_vs_AdaptiveMean71)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HalfEdgeThBW_vs_AdaptiveMean17)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContourBRect_vs_FindContoursExternal)->Unit(benchmark::kMillisecond);

}  // namespace
