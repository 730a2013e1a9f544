// 10,000 particles drawn through the particle host on the GL stage, in an offscreen software
// context, against one plain glDrawArrays of the same points with a point-size array in the same
// run, each frame ending with glFinish. The generator is an in-process update entry that sets
// every particle through the host block's vertex callback, as a plug-in does. The counters give
// medians and the ratio host / plain draw.
#include <GLES/gl.h>
#include <GLES/glext.h>
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "bench/support/compare.h"
#include "bench/support/offscreen_gl.h"
#include "content/gl/gl_particle.h"
#include "content/gl/gl_stage.h"
#include "content/stage/pz_stage_neighbours.h"

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kParticles = 10000;

// One point of the shared test data: emitAll hands it to the host, and the plain side copies it
// into arrays.
struct Particle {
    _GLVECTOR position;
    COLORVALUE colour;
    float size;
};

// Built once as a grid of 100 by 100 points, 0.02 apart, from -0.99 to 0.99 on both axes. Particle
// 250 is column 50 of row 2, at x = 0.01 and y = -0.95. The whole grid stays within the clip range
// -1 to 1, so no point centre is cut off under identity matrices.
std::vector<Particle> &particles() {
    static std::vector<Particle> all = [] {
        std::vector<Particle> p(kParticles);
        for (int i = 0; i < kParticles; ++i) {
            const float x = static_cast<float>(i % 100) / 50.0f - 0.99f;
            const float y = static_cast<float>(i / 100) / 50.0f - 0.99f;
            p[i] = {{x, y, 0.0f}, {1.0f, 0.5f, 0.25f, 1.0f}, 3.0f};
        }
        return p;
    }();
    return all;
}

// Stands in for the init and release entries, where this generator has nothing to do.
int32_t noop(void *) { return 0; }

// The host passes its block as an untyped pointer. Each particle goes through the callback with
// its own index, 0 to 9999, and host->object is handed back so the callback knows which object to
// fill.
int32_t emitAll(void *block) {
    auto *host = static_cast<PARTICLE_HOST *>(block);
    int i = 0;
    for (Particle &p : particles())
        host->SetParticleVertexVB(i++, &p.position, &p.colour, p.size, host->object);
    return 0;
}

// Clears to black before each counted drawing, so the lit pixels belong to one side only.
void clearSurface() {
    glViewport(0, 0, kWidth, kHeight);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
}

void BM_ParticleFrame(benchmark::State &state) {
    // The GL calls below need a current context, so the benchmark stops here without one.
    if (!tavi::bench::makeOffscreenContext(kWidth, kHeight)) {
        state.SkipWithError("no GL context");
        return;
    }
    PZE_INSTANCE instance{};
    instance.textureDepth = 32;
    auto stage = std::make_unique<CStageGL>();
    stage->instance = &instance;
    stage->screenWidth = stage->stageWidth = kWidth;
    stage->screenHeight = stage->stageHeight = kHeight;
    stage->EXCreateStage();
    STAGEOPTION options{};
    stage->options = &options;
    RENDERSCORE score{};
    score.parentIndex = -1;
    // The zeroed score would scale everything to nothing, so the three scale factors are set to 1.
    score.transform[kTransScaleX] = score.transform[kTransScaleX + 1] =
        score.transform[kTransScaleX + 2] = 1;
    RENDERSCORE *scorePointer = &score;
    stage->renderScores = &scorePointer;
    stage->renderScoreCount = 1;
    // With this matrix and the frame's world matrix both identity, the particle positions reach
    // the screen unchanged, just as under the identity matrices of the plain side.
    geomIdentityMatrix(stage->view.viewProjection);
    STAGEVIEWPORT viewports[kStageViewports]{};
    viewports[0].screenRect = RECT{0, 0, kWidth, kHeight};
    stage->viewports = viewports;
    int32_t emitter[10] = {};
    // The capacity is written before the particle is created from this record, and must hold every
    // index that emitAll uses.
    emitter[CGLParticleObject::kCapacityWord] = kParticles;
    float floats[50] = {};
    PARTICLEDATA record{};
    record.value = -1;
    record.intBlock = emitter;
    record.floatBlock = floats;
    record.intCount = 10;
    record.floatCount = 50;
    record.libraryIndex = -1;
    PARTICLEDATA *recordPointer = &record;
    stage->casts.particles = &recordPointer;
    stage->casts.particleCount = 1;
    CreateCParticle(stage.get(), &record);
    auto *binding = static_cast<CGLParticle *>(record.binding);
    if (binding) {
        // The entries are replaced before the CParticleFrame is constructed, so the frame finds
        // the in-process functions already in place.
        binding->init = noop;
        binding->release = noop;
        binding->update = emitAll;
    }
    auto frame = std::make_unique<CParticleFrame>(stage.get(), 0, nullptr, -1);
    geomIdentityMatrix(frame->worldMatrix);
    frame->accumulatedScale = {1, 1, 1};
    CFrame *table[1] = {frame.get()};
    stage->frameTable = table;
    auto *object = static_cast<CGLParticleObject *>(frame->object);

    // glFinish waits until the drawing is done; without it the time would cover little more than
    // handing over the commands.
    auto ours = [&] {
        object->RenderParticle(frame.get());
        glFinish();
    };
    clearSurface();
    if (object) ours();
    const long oursLit = tavi::bench::litPixels(kWidth, kHeight);

    // The same points, colours and sizes as ready arrays, drawn once.
    std::vector<GLfloat> positions, colours, sizes;
    for (const Particle &p : particles()) {
        positions.insert(positions.end(), {p.position.x, p.position.y, p.position.z});
        colours.insert(colours.end(), {p.colour.r, p.colour.g, p.colour.b, p.colour.a});
        sizes.push_back(p.size);
    }
    // Both sides share one GL context, so this one sets its matrices, blending and arrays again on
    // each run instead of relying on what the other left behind. The arrays are filled beforehand,
    // so their generation is not part of its time.
    auto plain = [&] {
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glDisable(GL_TEXTURE_2D);
        glDisable(GL_LIGHTING);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glEnable(GL_POINT_SPRITE_OES);
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_COLOR_ARRAY);
        glEnableClientState(GL_POINT_SIZE_ARRAY_OES);
        glVertexPointer(3, GL_FLOAT, 0, positions.data());
        glColorPointer(4, GL_FLOAT, 0, colours.data());
        glPointSizePointerOES(GL_FLOAT, 0, sizes.data());
        glDrawArrays(GL_POINTS, 0, kParticles);
        glDisableClientState(GL_POINT_SIZE_ARRAY_OES);
        glDisableClientState(GL_COLOR_ARRAY);
        glDisable(GL_POINT_SPRITE_OES);
        glFinish();
    };
    clearSurface();
    plain();
    const long plainLit = tavi::bench::litPixels(kWidth, kHeight);
    // The comparison runs only if the host holds all 10,000 particles and the plain side lights at
    // least nine tenths as many pixels: with 10,000 lit by the host, 9,000 are enough. This also
    // keeps a null object from reaching ours().
    if (!object || object->count != kParticles || oursLit == 0 || plainLit * 10 < oursLit * 9) {
        state.SkipWithError("a side drew nothing or less than the other");
    } else {
        tavi::bench::compareWithPeerMedian(state, "plain", ours, plain);
    }
    state.counters["lit_pixels"] = static_cast<double>(oursLit);
    state.counters["plain_lit_pixels"] = static_cast<double>(plainLit);
    // The frame was made from the stage and the binding, so it goes first, then the binding, and
    // the stage last.
    frame.reset();
    ReleaseParticle(record.binding);
    // The stage is declared before the locals these pointers refer to and is therefore destroyed
    // after them, so the pointers are cleared while the locals still exist.
    stage->frameTable = nullptr;
    stage->casts.particles = nullptr;
    stage->renderScores = nullptr;
    stage->viewports = nullptr;
}
BENCHMARK(BM_ParticleFrame)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
