// Speed of the preview conversions (a whole 1280 x 720 NV21 frame to gray and to RGB565) against
// libyuv doing the same work on the same frame in the same iteration. Each benchmark reports both
// times per frame and the ratio ours / libyuv, so the figure survives a busy machine.
//
// libyuv has no NV21 to RGB565 conversion of its own; NV12ToRGB565 reads the same layout with the
// two chroma bytes in the other order, which is the same amount of work.
#include <benchmark/benchmark.h>
#include <libyuv/convert_argb.h>
#include <libyuv/planar_functions.h>

#include <cstdint>
#include <vector>

#include "bench/support/compare.h"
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

void BM_Nv21ToGray(benchmark::State &state) {
    const std::vector<uint8_t> src = cameraFrame();
    std::vector<uint8_t> ours_dst(kWidth * kHeight), peer_dst(kWidth * kHeight);
    tavi::bench::compareWithPeer(
        state, "libyuv",
        [&] { glyphYUV422SPtoGRAY(src.data(), ours_dst.data(), kWidth, 0, 0, kWidth, kHeight); },
        [&] { libyuv::CopyPlane(src.data(), kWidth, peer_dst.data(), kWidth, kWidth, kHeight); });
}
BENCHMARK(BM_Nv21ToGray)->Unit(benchmark::kMicrosecond);

void BM_Nv21ToRgb565(benchmark::State &state) {
    const std::vector<uint8_t> src = cameraFrame();
    std::vector<uint8_t> ours_dst(kWidth * kHeight * 2), peer_dst(kWidth * kHeight * 2);
    tavi::bench::compareWithPeer(
        state, "libyuv",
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
