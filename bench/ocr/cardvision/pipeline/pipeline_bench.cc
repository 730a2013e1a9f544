// Speed of the preview road's analysis steps on one 1280 x 720 frame of a drawn card, each against
// a peer doing the same work in the same iteration: Yuv420Data32 against libyuv's NV21ToARGB, the
// colour rotation at 90 degrees against OpenCV's rotate and at 3 degrees against a bilinear
// warpAffine, the preview skew estimate against HoughLines with the same 360 angles on the
// estimate's own edge map, Smooth_CDIMG against filter2D with the cross kernel, and
// cam_DistPattern on a 640 x 100 line against an L1 distanceTransform. The rotations turn the
// frame in place, so each iteration turns the result of the last (a quarter turn leaves the 1280
// x 720 buffer whole). Each benchmark reports both times and the ratio ours / peer's.
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <opencv2/imgproc.hpp>
#include <vector>

#include "bench/support/compare.h"
#include "ocr/cardvision/analysis/half_image.h"
#include "ocr/cardvision/analysis/line_elim.h"
#include "ocr/cardvision/analysis/mem_mana.h"
#include "ocr/cardvision/analysis/rotation.h"
#include "ocr/cardvision/analysis/skew.h"
#include "ocr/cardvision/pipeline/frame_convert.h"
#include "ocr/cardvision/pipeline/line_angle.h"
#include "tests/ocr/cardvision/support/cv_pictures.h"

namespace {

using tavi::test::cv::Image;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

const tavi::test::cv::Picture &card() {
    static const auto pic = tavi::test::cv::rotate(tavi::test::cv::drawCard(kWidth, kHeight), 3.0);
    return pic;
}

struct Arena {
    Arena() { Start_MemMana(64 << 20); }
    ~Arena() { End_MemMana(); }
};

void BM_Yuv420Data32_vs_NV21ToARGB(benchmark::State &state) {
    const auto frame = tavi::test::cv::toNv21(card().toColour(32));
    std::vector<int> ours(kWidth * kHeight), peer(kWidth * kHeight);
    tavi::bench::compareWithPeer(
        state, "libyuv", [&] { Yuv420Data32(ours.data(), frame.data(), kWidth, kHeight); },
        [&] {
            libyuv::NV21ToARGB(frame.data(), kWidth, frame.data() + kWidth * kHeight, kWidth,
                               reinterpret_cast<uint8_t *>(peer.data()), kWidth * 4, kWidth,
                               kHeight);
        });
}

void rotateColour(benchmark::State &state, float angle) {
    Arena arena;
    Image ours = card().toColour(24);
    CdImage v = ours.view();
    cv::Mat in(kHeight, kWidth, CV_8UC3, ours.data.data(), static_cast<size_t>(ours.bpl)), out;
    in = in.clone();
    const cv::Mat turn =
        cv::getRotationMatrix2D(cv::Point2f(kWidth / 2.0f, kHeight / 2.0f), -angle, 1.0);
    tavi::bench::compareWithPeer(
        state, "opencv", [&] { DegreeAngleCW_RotationCD24(255, angle, &v); },
        [&] {
            if (angle == 90.0f)
                cv::rotate(in, out, cv::ROTATE_90_COUNTERCLOCKWISE);
            else
                cv::warpAffine(in, out, turn, in.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                               cv::Scalar(255, 255, 255));
        });
}

void BM_RotationCD24_90_vs_Rotate(benchmark::State &state) { rotateColour(state, 90.0f); }
void BM_RotationCD24_3_vs_WarpAffine(benchmark::State &state) { rotateColour(state, 3.0f); }

void BM_SkewEstimate_vs_HoughLines(benchmark::State &state) {
    Arena arena;
    Image gray = card().toImage();
    CdImage v = gray.view();
    // The estimate's own edge map: the thick half image, its edges and their outlines.
    CdImage half{};
    make_ThickHalfImage(&v, &half);
    std::vector<unsigned char> edge(static_cast<size_t>(half.bytesPerLine) * (half.height + 4),
                                    255);
    unsigned char *e = edge.data();
    CDimg_kEdge(&half, &e, 60);
    xExpand_OutLine(e, half.pixels, half.bytesPerLine, half.bytesPerLine, half.height, 8, 0,
                    nullptr);
    cv::Mat points(half.height, half.bytesPerLine, CV_8UC1);
    for (size_t i = 0; i < points.total(); ++i) points.data[i] = edge[i] == 0 ? 255 : 0;
    std::vector<cv::Vec2f> lines;
    float angle = 0;
    tavi::bench::compareWithPeer(
        state, "opencv", [&] { angle = GetAngle_ForSegBlockImage(&v); },
        [&] {
            // 360 angles in quarter degrees around the horizontal (normal angle 45 to 135 degrees).
            cv::HoughLines(points, lines, 1, CV_PI / 720, 60, 0, 0, CV_PI / 4, CV_PI * 3 / 4);
        });
    state.counters["angle"] = angle;
}

void BM_Smooth_vs_Filter2D(benchmark::State &state) {
    Arena arena;
    Image ours = card().toImage();
    CdImage v = ours.view();
    cv::Mat in(kHeight, kWidth, CV_8UC1, ours.data.data(), static_cast<size_t>(ours.bpl)), out;
    in = in.clone();
    const cv::Mat cross = (cv::Mat_<float>(3, 3) << 0, 0.2f, 0, 0.2f, 0.2f, 0.2f, 0, 0.2f, 0);
    tavi::bench::compareWithPeer(
        state, "opencv", [&] { Smooth_CDIMG(&v); }, [&] { cv::filter2D(in, out, -1, cross); });
}

void BM_DistPattern_vs_DistanceTransformL1(benchmark::State &state) {
    Image line(640, 100), ours(640, 100);
    const auto &pic = card();
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 640; ++x) line.at(x, y) = pic.at(x + 100, y + 150) < 128 ? 0 : 255;
    CdImage s = line.view(), t = ours.view();
    cv::Mat in(100, 640, CV_8UC1), out;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 640; ++x) in.at<unsigned char>(y, x) = line.at(x, y);
    tavi::bench::compareWithPeer(
        state, "opencv", [&] { cam_DistPattern(&s, &t, 0); },
        [&] { cv::distanceTransform(in, out, cv::DIST_L1, 3, CV_8U); });
}

BENCHMARK(BM_Yuv420Data32_vs_NV21ToARGB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RotationCD24_90_vs_Rotate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RotationCD24_3_vs_WarpAffine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SkewEstimate_vs_HoughLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Smooth_vs_Filter2D)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DistPattern_vs_DistanceTransformL1)->Unit(benchmark::kMillisecond);

}  // namespace
