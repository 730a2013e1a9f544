// Speed of the preview conversions (a whole 1280 x 720 NV21 frame to gray and to RGB565) against
// libyuv doing the same work on the same frame in the same iteration. Each benchmark reports both
// times per frame and the ratio ours / libyuv, so the figure survives a busy machine.
//
// libyuv has no NV21 to RGB565 conversion of its own; NV12ToRGB565 reads the same layout with the
// two chroma bytes in the other order, which is the same amount of work.
#include <benchmark/benchmark.h>
#include <libyuv/convert_argb.h>
#include <libyuv/planar_functions.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "ocr/frameprep/frame_convert.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kFrameSize = kWidth * kHeight * 3 / 2;

std::vector<uint8_t> cameraFrame() {
    std::vector<uint8_t> f(kFrameSize);
    uint32_t seed = 1;
    for (auto &b : f) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(seed >> 24);
    }
    return f;
}

using Clock = std::chrono::steady_clock;

template <typename Ours, typename Peer>
void compare(benchmark::State &state, Ours ours, Peer peer) {
    double ours_s = 0, peer_s = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        ours();
        benchmark::ClobberMemory();
        const auto t1 = Clock::now();
        peer();
        benchmark::ClobberMemory();
        const auto t2 = Clock::now();
        ours_s += std::chrono::duration<double>(t1 - t0).count();
        peer_s += std::chrono::duration<double>(t2 - t1).count();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_us"] = ours_s / n * 1e6;
    state.counters["libyuv_us"] = peer_s / n * 1e6;
    state.counters["ratio"] = peer_s > 0 ? ours_s / peer_s : 0;
}

void BM_Nv21ToGray(benchmark::State &state) {
    const std::vector<uint8_t> src = cameraFrame();
    std::vector<uint8_t> ours_dst(kWidth * kHeight), peer_dst(kWidth * kHeight);
    compare(
        state,
        [&] { glyphYUV422SPtoGRAY(src.data(), ours_dst.data(), kWidth, 0, 0, kWidth, kHeight); },
        [&] { libyuv::CopyPlane(src.data(), kWidth, peer_dst.data(), kWidth, kWidth, kHeight); });
}
BENCHMARK(BM_Nv21ToGray)->Unit(benchmark::kMicrosecond);

void BM_Nv21ToRgb565(benchmark::State &state) {
    const std::vector<uint8_t> src = cameraFrame();
    std::vector<uint8_t> ours_dst(kWidth * kHeight * 2), peer_dst(kWidth * kHeight * 2);
    compare(
        state,
        [&] {
            glyphYUV422SPtoRGB565(src.data(), kFrameSize, ours_dst.data(), kWidth, 0, 0, kWidth,
                                  kHeight);
        },
        [&] {
            libyuv::NV12ToRGB565(src.data(), kWidth, src.data() + kWidth * kHeight, kWidth,
                                 peer_dst.data(), kWidth * 2, kWidth, kHeight);
        });
}
BENCHMARK(BM_Nv21ToRgb565)->Unit(benchmark::kMicrosecond);

}  // namespace
