// The timeline's frame step over 1,000 keyframed tracks (half linear positions, half quaternion
// rotations between two keys) against a plain loop that computes the same linear and slerp values
// into the same records. The ratio (timeline / plain loop) is what to read.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "content/base/pz_quaternion.h"
#include "content/player/pz_player.h"

namespace {

// Both benchmarks build the same fixture, a score whose tracks have a key on the first and last
// frame only, and advance one frame per iteration. One lets the player's MakeScore fill the render
// records; the other computes the values directly into the records of its own player. No ratio is
// computed here: it comes from dividing the two reported times.
constexpr int kTracks = 1000;
constexpr int kFrames = 100;

struct Fixture {
    std::vector<T3DELEMENT> elements[kTracks];
    std::vector<T3DKEY> keys[kTracks];
    std::vector<TRACK> tracks = std::vector<TRACK>(kTracks + 1);
    SCORE score{};
    CPlayer player{nullptr, 0, nullptr, nullptr, nullptr};

    Fixture() {
        for (int t = 0; t < kTracks; ++t) {
            elements[t].assign(kFrames, T3DELEMENT{0x80, 0, 0, nullptr});
            // Elements point into this vector and tracks into the elements, so neither may be
            // resized after this setup.
            keys[t].assign(2, T3DKEY{});
            for (int k = 0; k < 2; ++k) {
                T3DKEY &key = keys[t][k];
                key.components = 7;
                key.scale = {1, 1, 1};
                key.rotationW = 1;
                elements[t][k == 0 ? 0 : kFrames - 1].key = &key;
            }
            // The first key stays at the origin, so every track moves, the odd ones included.
            keys[t][1].position = {static_cast<float>(t), 2, 3};
            TRACK &tr = tracks[t];
            tr.parentTrack = -1;
            tr.length = kFrames;
            tr.elementKind = kElement3D;
            tr.elements = elements[t].data();
            if (t % 2 == 1) {
                tr.quaternionKeys = 1;
                tr.rotationMode = kRotationQuaternion;
                // A unit quaternion holds the half angle: 0.5 here turns 1 radian about y,
                // starting from the identity in the first key.
                keys[t][1].rotation = {0, std::sin(0.5f), 0};
                keys[t][1].rotationW = std::cos(0.5f);
            }
        }
        score.length = kFrames;
        score.trackCount = kTracks;
        score.tracks = tracks.data();
        player.scores = &score;
        player.scoreCount = 1;
        player.InitializeTrack();
    }
    ~Fixture() {
        // The score is a member of the fixture, so the player is detached from it before the
        // player itself is destroyed.
        player.ReleaseRenderScore();
        player.scores = nullptr;
        player.scoreCount = 0;
    }
};

void BM_MakeScore(benchmark::State &state) {
    Fixture f;
    for (auto _ : state) {
        // Restarts at frame 0 once frame 98 is reached; otherwise nextFrame is left as it stands.
        f.score.nextFrame = f.score.currentFrame >= kFrames - 2 ? 0 : f.score.nextFrame;
        f.player.MakeScore();
        benchmark::DoNotOptimize(f.player.renderBlock[kTracks - 1].transform[0]);
    }
}
BENCHMARK(BM_MakeScore);

void BM_PlainLoop(benchmark::State &state) {
    Fixture f;
    int frame = 0;
    for (auto _ : state) {
        frame = frame >= kFrames - 2 ? 0 : frame + 1;
        // The keys are 99 frames apart. Frame 33 gives t = 1/3, so track 30 gets x = 10 and z = 1.
        const float t = static_cast<float>(frame) / (kFrames - 1);
        for (int i = 0; i < kTracks; ++i) {
            RENDERSCORE &r = f.player.renderBlock[i];
            const T3DKEY &a = f.keys[i][0];
            const T3DKEY &b = f.keys[i][1];
            r.visible = 1;
            r.transform[0] = a.position.x + t * (b.position.x - a.position.x);
            r.transform[1] = a.position.y + t * (b.position.y - a.position.y);
            r.transform[2] = a.position.z + t * (b.position.z - a.position.z);
            if (i % 2 == 1) {
                const PZQUATERNION q = PZQuaternionSlerp(
                    PZQUATERNION(a.rotation.x, a.rotation.y, a.rotation.z, a.rotationW),
                    PZQUATERNION(b.rotation.x, b.rotation.y, b.rotation.z, b.rotationW), t);
                // Rotation takes slots 3 to 5 with w in slot 9, since 6 to 8 hold the scale. Even
                // tracks leave their rotation slots untouched.
                r.transform[3] = q.x, r.transform[4] = q.y, r.transform[5] = q.z;
                r.transform[9] = q.w;
            }
            r.transform[6] = r.transform[7] = r.transform[8] = 1;
        }
        benchmark::DoNotOptimize(f.player.renderBlock[kTracks - 1].transform[0]);
    }
}
BENCHMARK(BM_PlainLoop);

}  // namespace

BENCHMARK_MAIN();
