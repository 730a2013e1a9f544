// The stage's frame nodes against a plain loop in the same run: CulcFrame over 1,000 tracks three
// levels deep, in track order, against the same scale, rotation and translation builders and
// MatrixMult products written as one loop over arrays. Reports per-frame times and the ratio
// ours / plain (below 1: ours is faster).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "content/base/render_score.h"
#include "content/stage/pz_frame.h"
#include "content/stage/pz_stage.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTracks = 1000;

// Tracks 0-99 roots, 100-399 their children, 400-999 grandchildren.
int parentOf(int i) {
    if (i < 100) return -1;
    if (i < 400) return (i - 100) % 100;
    return 100 + (i - 400) % 300;
}

struct Scene {
    Scene() : records(kTracks), pointers(kTracks + 1) {
        for (int i = 0; i < kTracks; ++i) {
            RENDERSCORE &r = records[i];
            r.parentIndex = parentOf(i);
            const float f = 0.001f * float(i);
            const float t[10] = {f, 1 - f, 2 * f, 0.3f + f, -0.7f, 1.1f - f, 1 + f, 1, 2 - f, 0};
            std::copy(t, t + 10, r.transform);
            pointers[i] = &r;
        }
        stage.renderScores = pointers.data();
        stage.renderScoreCount = kTracks;
        for (int i = 0; i < kTracks; ++i) {
            frames.push_back(std::make_unique<CFrame>());
            const int p = parentOf(i);
            frames.back()->CreateFrame(&stage, i, p < 0 ? nullptr : frames[p].get());
        }
    }
    CStageNull stage;
    std::vector<RENDERSCORE> records;
    std::vector<RENDERSCORE *> pointers;
    std::vector<std::unique_ptr<CFrame>> frames;
};

void BM_CulcFrame(benchmark::State &state) {
    Scene scene;
    std::vector<MATRIX> world(kTracks);
    double ours = 0, plain = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        for (auto &f : scene.frames) f->CulcFrame();
        auto t1 = Clock::now();
        for (int i = 0; i < kTracks; ++i) {
            const float *t = scene.records[i].transform;
            MATRIX local;
            geomCulcS(local, {t[6], t[7], t[8]});
            geomCulcZXY(local, {t[3], t[4], t[5]});
            geomCulcT(local, {t[0], t[1], t[2]});
            const int p = parentOf(i);
            world[i] = p < 0 ? local : MatrixMult(local, world[p]);
        }
        auto t2 = Clock::now();
        benchmark::DoNotOptimize(scene.frames.back()->worldMatrix);
        benchmark::DoNotOptimize(world.back());
        ours += std::chrono::duration<double>(t1 - t0).count();
        plain += std::chrono::duration<double>(t2 - t1).count();
    }
    const double n = double(state.iterations()) * kTracks;
    state.counters["ours_ns"] = ours / n * 1e9;
    state.counters["plain_ns"] = plain / n * 1e9;
    state.counters["ratio_vs_plain"] = ours / plain;
}
BENCHMARK(BM_CulcFrame);

}  // namespace

BENCHMARK_MAIN();
