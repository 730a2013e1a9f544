// Whole frames of a written content through the driver step, as update runs it, on the GL stage in
// an offscreen software context, against the same draws from a plain GLES1 loop in the same run:
// - 2D: 50 bitmap tracks of 32 x 32 pictures, each moved by its 2D elements every frame.
// The test clock advances one frame interval per frame, and glFinish closes every frame. The
// counters give milliseconds per frame and the ratio driver step / plain loop.
#include <GLES/gl.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "content/base/pz_port.h"
#include "content/base/pze_instance.h"
#include "content/bridge/pze_driver.h"
#include "content/bridge/pze_error.h"
#include "content/gl/gl_stage.h"
#include "content/player/pz_player.h"
#include "tests/content/support/andr_func_stub.h"
#include "tests/content/support/content_writer.h"
#include "tests/support/egl_pbuffer.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace wc = tavi::test::content;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kFrames = 120;
constexpr int kTracks2D = 50;
constexpr int kSide = 32;

// A surfaceless pbuffer context made current on the calling thread; false when none can be made.
bool makeContext() {
    static bool made = [] {
        tavi::test::EglPbuffer pbuffer;
        return tavi::test::openEglPbuffer(kWidth, kHeight, 0, &pbuffer) &&
               tavi::test::makeCurrentGles1Context(pbuffer) != nullptr;
    }();
    return made;
}

// Pixels of the surface that differ from black: a frame that drew nothing would time nothing.
long litPixels() {
    std::vector<uint8_t> rgba(size_t(kWidth) * kHeight * 4);
    glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    long lit = 0;
    for (size_t i = 0; i < rgba.size(); i += 4) lit += (rgba[i] | rgba[i + 1] | rgba[i + 2]) != 0;
    return lit;
}

uint32_t g_now = 1000;
uint32_t benchClock() { return g_now; }

// Track t's place at frame f: a slow drift inside the stage.
int placeX(int t, int f) { return (t % 10) * 28 + (f + t) % 24; }
int placeY(int t, int f) { return (t / 10) * 40 + (f * 2 + t) % 16; }

std::string content2D() {
    const std::string pixels(static_cast<size_t>(wc::bitmapStride(8, kSide)) * kSide, '\1');
    std::vector<wc::CastList> casts;
    for (int c = 0; c < 10; ++c) {
        casts.push_back(
            {c,
             {wc::castPacket(
                 "b" + std::to_string(c), 16,
                 wc::bitmapRecord(kSide, kSide, 8, {0, 0x102030u * uint32_t(c + 1)}, pixels))}});
    }
    std::vector<std::string> tracks;
    wc::ScoreWriter score;
    score.name("main").tracks(kTracks2D);
    for (int t = 0; t < kTracks2D; ++t) {
        wc::ByteWriter places;
        wc::ByteWriter shown, sizes;
        for (int f = 0; f < kFrames; ++f) {
            places.i32(placeX(t, f)).i32(placeY(t, f));
            shown.i32(t % 10);
            sizes.i32(kSide).i32(kSide);
        }
        score.track(wc::TrackWriter()
                        .length(kFrames)
                        .type(2)
                        .cast(t % 10)
                        .parent(-1)
                        .frames(33, kFrames, places.bytes())
                        .frames(34, kFrames, shown.bytes())
                        .frames(37, kFrames, sizes.bytes())
                        .end());
    }
    wc::ContentWriter w;
    w.stageSize(kWidth, kHeight).propInt(18, 30).endProperties().tableSize(0xE2, 10).scoreCount(1);
    w.section(0x20, wc::scoreBlock({score.end()}));
    w.body().raw(wc::castSection(kCastBitmap, casts));
    w.endBody();
    return w.build();
}

// An instance set up the way open and prepare set it up, over the file at `path`.
struct Engine {
    explicit Engine(const std::string &path) {
        instance = static_cast<PZE_INSTANCE *>(calloc(1, sizeof(PZE_INSTANCE)));
        SetThreadGlobals(instance);
        instance->callbacks = &java;
        instance->screenOrientation = -1;
        instance->textureDepth = 32;
        instance->scaleX = instance->scaleY = 1.0f;
        instance->viewWidth = kWidth;
        instance->viewHeight = kHeight;
        snprintf(instance->projectPath, kPzePathSize, "%s", path.c_str());
        // The GL stage, not the bare one the driver falls back to.
        ok = InitApp() == ERR_OK && InitClass(instance) == ERR_OK &&
             dynamic_cast<CStageGL *>(instance->stage) != nullptr;
        instance->startPending = 1;
        ok = ok && DoProject(instance) == ERR_OK && instance->player->frameInterval > 0;
    }
    ~Engine() {
        instance->closing = 1;
        DoProject(instance);
        ReleaseClass(instance);
        ReleaseApp();
        SetThreadGlobals(nullptr);
        free(instance);
    }
    wc::AndrFuncStub java;
    PZE_INSTANCE *instance = nullptr;
    bool ok = false;
};

// The plain loop: the same count of 32 x 32 textured quads at the same places, one texture per
// picture, cleared and finished each frame.
struct PlainQuads {
    PlainQuads() {
        glGenTextures(10, names);
        std::vector<uint8_t> texels(kSide * kSide * 4);
        for (int c = 0; c < 10; ++c) {
            for (size_t i = 0; i < texels.size(); ++i) texels[i] = uint8_t(c * 16 + i % 4);
            glBindTexture(GL_TEXTURE_2D, names[c]);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kSide, kSide, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                         texels.data());
        }
    }
    ~PlainQuads() { glDeleteTextures(10, names); }
    void frame(int f) {
        glViewport(0, 0, kWidth, kHeight);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrthof(0, kWidth, kHeight, 0, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_TEXTURE_2D);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        static const GLfloat uv[] = {0, 0, 1, 0, 0, 1, 1, 1};
        for (int t = 0; t < kTracks2D; ++t) {
            const GLfloat x = GLfloat(placeX(t, f)), y = GLfloat(placeY(t, f));
            const GLfloat v[] = {x, y, x + kSide, y, x, y + kSide, x + kSide, y + kSide};
            glBindTexture(GL_TEXTURE_2D, names[t % 10]);
            glVertexPointer(2, GL_FLOAT, 0, v);
            glTexCoordPointer(2, GL_FLOAT, 0, uv);
            glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        }
        glDisableClientState(GL_VERTEX_ARRAY);
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        glDisable(GL_TEXTURE_2D);
        glDisable(GL_BLEND);
        glFinish();
    }
    GLuint names[10] = {};
};

void BM_Frame2D(benchmark::State &state) {
    if (!makeContext()) return state.SkipWithError("no offscreen GL context");
    char folder[] = "/tmp/tavi-frame-bench.XXXXXX";
    if (mkdtemp(folder) == nullptr) return state.SkipWithError("no scratch folder");
    const std::string path = std::string(folder) + "/frames2d.pze";
    wc::ContentWriter::writeRaw(path, content2D());
    g_pzGetTimeHook = benchClock;
    double ours = 0, plain = 0;
    long frames = 0, oursLit = 0, plainLit = 0;
    bool failed = false;
    {
        PlainQuads quads;
        for (auto _ : state) {
            Engine engine(path);
            if (!engine.ok) {
                failed = true;
                break;
            }
            const int interval = engine.instance->player->frameInterval;
            for (int f = 0; f < kFrames - 1; ++f) {
                auto t0 = Clock::now();
                g_now += uint32_t(interval);
                const int32_t r = DoProject(engine.instance);
                glFinish();
                auto t1 = Clock::now();
                ours += std::chrono::duration<double>(t1 - t0).count();
                if (f == kFrames / 2) oursLit = litPixels();
                t1 = Clock::now();
                quads.frame(f);
                auto t2 = Clock::now();
                if (f == kFrames / 2) plainLit = litPixels();
                if (r != ERR_OK) failed = true;
                plain += std::chrono::duration<double>(t2 - t1).count();
                ++frames;
            }
        }
    }
    g_pzGetTimeHook = nullptr;
    unlink(path.c_str());
    rmdir(folder);
    if (failed) return state.SkipWithError("the content did not play");
    if (oursLit == 0) return state.SkipWithError("the driver step drew no pixel");
    state.counters["ours_ms"] = ours / double(frames) * 1e3;
    state.counters["plain_ms"] = plain / double(frames) * 1e3;
    state.counters["ratio_vs_plain"] = ours / plain;
    state.counters["ours_lit_px"] = double(oursLit);
    state.counters["plain_lit_px"] = double(plainLit);
}
BENCHMARK(BM_Frame2D)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
