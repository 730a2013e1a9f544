// The stage against plain loops in the same run, reporting times and the ratio ours / plain (below
// 1: ours is faster):
// - CulcFrame over 1,000 tracks three levels deep, in track order, against the same scale,
//   rotation and translation builders and MatrixMult products written as one loop over arrays;
// - CreateModel of a 100,352-triangle grid whose every vertex has a coincident twin, with merge
//   flags, against a std::sort of the same vertex references plus one pass of face normals.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "bench/support/compare.h"
#include "content/base/render_score.h"
#include "content/stage/pz_frame.h"
#include "content/stage/pz_model.h"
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

// A grid of kGrid x kGrid vertices, each twice (v and v + kGrid^2 at one position), with two
// triangles per cell taken from alternate copies; the upper half of the rows is sector 0, the
// lower sector 1, so that no sector passes 16-bit indices.
constexpr int kGrid = 225;

struct Mesh {
    Mesh() {
        const int n = kGrid * kGrid;
        for (int copy = 0; copy < 2; ++copy)
            for (int y = 0; y < kGrid; ++y)
                for (int x = 0; x < kGrid; ++x)
                    positions.insert(positions.end(), {float(x), float(y), float((x * y) % 7)});
        for (int y = 0; y + 1 < kGrid; ++y)
            for (int x = 0; x + 1 < kGrid; ++x) {
                const int a = y * kGrid + x, off = ((x + y) & 1) * n;
                words.insert(words.end(), {3, a + off, a + 1 + off, a + kGrid + 1 + off});
                words.insert(words.end(),
                             {3, a + n - off, a + kGrid + 1 + n - off, a + kGrid + n - off});
                const uint16_t sector = y < kGrid / 2 ? 0 : 1;
                numbers.insert(numbers.end(), {sector, sector});
            }
        merge.assign(2 * n, 1);
        for (SECTDATA &s : sectorRecords) s.alphaTexture = -1;
        sectors = {&sectorRecords[0], &sectorRecords[1]};
        data.indexWidth = 1;
        data.vertexCount = 2 * n;
        data.vertices = positions.data();
        data.polygonCount = int32_t(numbers.size());
        data.indexCount = int32_t(words.size());
        data.polygons = words.data();
        data.polygonSectors = numbers.data();
        data.mergeFlags = merge.data();
        data.sectorCount = 2;
        data.sectors = sectors.data();
    }
    std::vector<float> positions;
    std::vector<int32_t> words;
    std::vector<uint16_t> numbers;
    std::vector<uint8_t> merge;
    SECTDATA sectorRecords[2] = {};
    std::vector<SECTDATA *> sectors;
    MODELDATA data{};
};

void BM_CreateModel(benchmark::State &state) {
    Mesh mesh;
    CStageNull stage;
    std::vector<VertexRef> refs(size_t(mesh.data.vertexCount));
    std::vector<float> normals(mesh.numbers.size() * 3);
    bool created = true;
    tavi::bench::compareWithPeer(
        state, "plain",
        [&] {
            CModel model;
            model.CreateModel(&mesh.data, false, nullptr, nullptr, &stage, false, false);
            created = created && model.created;
            benchmark::DoNotOptimize(model.sectors);
        },
        [&] {
            for (int v = 0; v < mesh.data.vertexCount; ++v)
                refs[size_t(v)] = {v, &mesh.positions[size_t(3 * v)]};
            std::sort(refs.begin(), refs.end(), [](const VertexRef &a, const VertexRef &b) {
                return CompareVertex(&a, &b) < 0;
            });
            const float *p = mesh.positions.data();
            for (size_t f = 0, w = 0; f < mesh.numbers.size(); ++f, w += 4) {
                const int32_t *c = &mesh.words[w + 1];
                const _GLVECTOR n = GetNormal({p[3 * c[2]], p[3 * c[2] + 1], p[3 * c[2] + 2]},
                                              {p[3 * c[1]], p[3 * c[1] + 1], p[3 * c[1] + 2]},
                                              {p[3 * c[0]], p[3 * c[0] + 1], p[3 * c[0] + 2]});
                normals[3 * f] = n.x, normals[3 * f + 1] = n.y, normals[3 * f + 2] = n.z;
            }
            benchmark::DoNotOptimize(refs.front());
            benchmark::DoNotOptimize(normals.back());
        });
    if (!created) state.SkipWithError("the model was not created");
}
BENCHMARK(BM_CreateModel)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
