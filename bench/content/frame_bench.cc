// Whole frames of a written content through the driver step, as update runs it, on the GL stage in
// an offscreen software context, against the same draws from a plain GLES1 loop in the same run:
// - 2D: 50 bitmap tracks of 32 x 32 pictures, each moved by its 2D elements every frame;
// - 3D: a lit model of 4,050 triangles keyed to move and turn across the score, seen through a
//   camera under a light; the plain loop draws the same triangles lit, through the same view.
// The test clock advances one frame interval per frame, and glFinish closes every frame. The
// counters give milliseconds per frame and the ratio driver step / plain loop.
// The same two contents also play through the shipped library, loaded by the Java fixture class
// in a real VM: open, prepare and one update per frame, on the real clock, each update waited for
// as Java waits for it (untimed) and timed with its glFinish, against the 16 ms a frame of a
// 60 Hz display allows.
#include <GLES/gl.h>
#include <benchmark/benchmark.h>
#include <jni.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/java_vm.h"
#include "bench/support/offscreen_gl.h"
#include "content/base/pz_port.h"
#include "content/base/pze_instance.h"
#include "content/bridge/pze_driver.h"
#include "content/bridge/pze_error.h"
#include "content/bridge/pze_frame.h"
#include "content/gl/gl_stage.h"
#include "content/player/pz_player.h"
#include "tests/content/support/andr_func_stub.h"
#include "tests/content/support/content_writer.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace wc = tavi::test::content;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kFrames = 120;
constexpr int kTracks2D = 50;
constexpr int kSide = 32;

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

// Plays `bytes` through the driver step against `plain.frame(f)` for the same frames, and sets
// the counters.
template <typename Plain>
void measure(benchmark::State &state, const std::string &bytes, Plain &plain) {
    char folder[] = "/tmp/tavi-frame-bench.XXXXXX";
    if (mkdtemp(folder) == nullptr) return state.SkipWithError("no scratch folder");
    const std::string path = std::string(folder) + "/frames.pze";
    wc::ContentWriter::writeRaw(path, bytes);
    g_pzGetTimeHook = benchClock;
    double ours = 0, theirs = 0;
    long frames = 0, oursLit = 0, plainLit = 0;
    bool failed = false;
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
            if (f == kFrames / 2) oursLit = tavi::bench::litPixels(kWidth, kHeight);
            t1 = Clock::now();
            plain.frame(f);
            auto t2 = Clock::now();
            if (f == kFrames / 2) plainLit = tavi::bench::litPixels(kWidth, kHeight);
            if (r != ERR_OK) failed = true;
            theirs += std::chrono::duration<double>(t2 - t1).count();
            ++frames;
        }
    }
    g_pzGetTimeHook = nullptr;
    unlink(path.c_str());
    rmdir(folder);
    if (failed) return state.SkipWithError("the content did not play");
    if (oursLit == 0) return state.SkipWithError("the driver step drew no pixel");
    state.counters["ours_ms"] = ours / double(frames) * 1e3;
    state.counters["plain_ms"] = theirs / double(frames) * 1e3;
    state.counters["ratio_vs_plain"] = ours / theirs;
    state.counters["ours_lit_px"] = double(oursLit);
    state.counters["plain_lit_px"] = double(plainLit);
}

void BM_Frame2D(benchmark::State &state) {
    if (!tavi::bench::makeOffscreenContext(kWidth, kHeight))
        return state.SkipWithError("no offscreen GL context");
    PlainQuads quads;
    measure(state, content2D(), quads);
}
BENCHMARK(BM_Frame2D)->Unit(benchmark::kMillisecond)->Iterations(3);

// ---- 3D ----

constexpr int kGrid = 45;  // squares per side: 2 x 45 x 45 = 4,050 triangles
constexpr float kModelZ = 2.5f;

// The model's keyed place and turn at frame f: x from -0.5 to 0.5 and a turn about y from 0 to 1
// radian across the score.
float modelX(int f) { return -0.5f + float(f) / float(kFrames - 1); }
float modelTurn(int f) { return float(f) / float(kFrames - 1); }

std::vector<float> gridVertices() {
    std::vector<float> v;
    for (int j = 0; j <= kGrid; ++j) {
        for (int i = 0; i <= kGrid; ++i) {
            v.push_back(-1.0f + 2.0f * float(i) / kGrid);
            v.push_back(-1.0f + 2.0f * float(j) / kGrid);
            v.push_back(0.0f);
        }
    }
    return v;
}

std::vector<uint16_t> gridTriangles() {
    std::vector<uint16_t> t;
    for (int j = 0; j < kGrid; ++j) {
        for (int i = 0; i < kGrid; ++i) {
            const auto at = [](int x, int y) { return uint16_t(y * (kGrid + 1) + x); };
            for (uint16_t k : {at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j), at(i + 1, j + 1),
                               at(i, j + 1)})
                t.push_back(k);
        }
    }
    return t;
}

// A 3D block: every frame shown, keys at frames 0 and the last with position, turn and scale.
std::string block3D(_GLVECTOR first, _GLVECTOR last, float firstTurn, float lastTurn) {
    wc::ByteWriter w;
    w.u8(16).i32(kFrames).u8(32);
    for (int i = 0; i < (kFrames + 7) / 8; ++i) w.u8(0xFF);
    for (int component = 0; component < 3; ++component) {
        w.u8(48 + component);
        wc::intPack(w, 0);
        wc::intPack(w, 1);
        const _GLVECTOR a = component == 0   ? first
                            : component == 1 ? _GLVECTOR{0, firstTurn, 0}
                                             : _GLVECTOR{1, 1, 1};
        w.f32(a.x).f32(a.y).f32(a.z);
        wc::intPack(w, kFrames - 2);
        wc::intPack(w, 1);
        const _GLVECTOR b = component == 0   ? last
                            : component == 1 ? _GLVECTOR{0, lastTurn, 0}
                                             : _GLVECTOR{1, 1, 1};
        w.f32(b.x).f32(b.y).f32(b.z);
    }
    w.u8(255);
    return w.bytes();
}

std::string track3D(int type, const std::string &block) {
    return wc::TrackWriter().length(kFrames).type(type).cast(0).parent(-1).block(32, block).end();
}

std::string content3D() {
    wc::ModelRecord m;
    m.vertices = gridVertices();
    const std::vector<uint16_t> triangles = gridTriangles();
    for (size_t k = 0; k < triangles.size(); k += 3)
        m.polygons.push_back({triangles[k], triangles[k + 1], triangles[k + 2]});
    m.polygonSectors.assign(m.polygons.size(), 0);
    wc::ByteWriter sector;
    sector.u8(112).i32(0).u8(144).f32(0.8f).f32(0.6f).f32(0.4f).f32(1);
    m.sectors = {sector.bytes()};
    wc::ByteWriter camera, light;
    camera.u8(18).f32(0.5f).u8(19).f32(100).u8(37).i32(1).u8(38).f32(90).u8(255);
    light.u8(16).u8(2).u8(17).u8(0xFF).u8(0xFF).u8(0xFF).u8(23).f32(100).u8(24).i32(1).u8(255);
    wc::ScoreWriter score;
    score.name("main").tracks(3);
    score.track(track3D(7, block3D({0, 0, 0}, {0, 0, 0}, 0, 0)));
    score.track(track3D(8, block3D({0, 0, 0}, {0, 0, 0}, 0, 0)));
    score.track(track3D(0, block3D({modelX(0), 0, kModelZ}, {modelX(kFrames - 1), 0, kModelZ},
                                   modelTurn(0), modelTurn(kFrames - 1))));
    wc::ContentWriter w;
    w.stageSize(kWidth, kHeight).propInt(18, 30).endProperties();
    w.tableSize(0xE0, 1).tableSize(0xE7, 1).tableSize(0xE8, 1).scoreCount(1);
    w.section(0x20, wc::scoreBlock({score.end()}));
    w.body().raw(wc::castSection(kCastModel, {{0, {wc::castPacket("grid", 1, m.bytes())}}}));
    w.body().raw(wc::castSection(kCastCamera, {{0, {wc::castPacket("eye", 0, camera.bytes())}}}));
    w.body().raw(wc::castSection(kCastLight, {{0, {wc::castPacket("sun", 0, light.bytes())}}}));
    w.endBody();
    return w.build();
}

// The plain loop: the same triangles with normals, lit by one light, through a 90 degree
// perspective, moved and turned as the keys move them, cleared and finished each frame.
struct PlainModel {
    PlainModel() : vertices(gridVertices()), triangles(gridTriangles()) {
        for (size_t k = 0; k < vertices.size(); k += 3) normals.insert(normals.end(), {0, 0, 1});
    }
    void frame(int f) {
        glViewport(0, 0, kWidth, kHeight);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        const float n = 0.5f, aspect = float(kHeight) / float(kWidth);
        glFrustumf(-n, n, -n * aspect, n * aspect, n, 100);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        // Whatever the stage left set is put back to GL's defaults first.
        for (GLenum cap : {GL_TEXTURE_2D, GL_BLEND, GL_ALPHA_TEST, GL_CULL_FACE, GL_SCISSOR_TEST,
                           GL_STENCIL_TEST, GL_FOG, GL_COLOR_MATERIAL, GL_NORMALIZE})
            glDisable(cap);
        for (GLenum array : {GL_COLOR_ARRAY, GL_TEXTURE_COORD_ARRAY, GL_POINT_SIZE_ARRAY_OES})
            glDisableClientState(array);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glDepthMask(GL_TRUE);
        glDepthFunc(GL_LESS);
        glClearColor(0, 0, 0, 1);
        glClearDepthf(1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        glEnable(GL_LIGHTING);
        glEnable(GL_LIGHT0);
        const GLfloat lightPosition[] = {0, 0, 0, 1}, white[] = {1, 1, 1, 1};
        const GLfloat diffuse[] = {0.8f, 0.6f, 0.4f, 1};
        glLightfv(GL_LIGHT0, GL_POSITION, lightPosition);
        glLightfv(GL_LIGHT0, GL_DIFFUSE, white);
        glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE, diffuse);
        glTranslatef(modelX(f), 0, -kModelZ);
        glRotatef(modelTurn(f) * 57.29578f, 0, 1, 0);
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_NORMAL_ARRAY);
        glVertexPointer(3, GL_FLOAT, 0, vertices.data());
        glNormalPointer(GL_FLOAT, 0, normals.data());
        glDrawElements(GL_TRIANGLES, GLsizei(triangles.size()), GL_UNSIGNED_SHORT,
                       triangles.data());
        glDisableClientState(GL_VERTEX_ARRAY);
        glDisableClientState(GL_NORMAL_ARRAY);
        glDisable(GL_LIGHTING);
        glDisable(GL_LIGHT0);
        glDisable(GL_DEPTH_TEST);
        glFinish();
    }
    std::vector<float> vertices;
    std::vector<uint16_t> triangles;
    std::vector<float> normals;
};

void BM_Frame3D(benchmark::State &state) {
    if (!tavi::bench::makeOffscreenContext(kWidth, kHeight))
        return state.SkipWithError("no offscreen GL context");
    PlainModel model;
    measure(state, content3D(), model);
}
BENCHMARK(BM_Frame3D)->Unit(benchmark::kMillisecond)->Iterations(3);

// ---- Through the shipped library and Java ----

constexpr char kFixture[] = "com/pix_lattice/android_jni/pz/PrismEngineJniLib";
constexpr double kFrameGoalMs = 16.0;

// The VM, the fixture class with the shipped library loaded into it, and a fixture object.
struct JavaHost {
    JavaVM *vm = nullptr;
    JNIEnv *env = nullptr;
    jclass cls = nullptr;
    jobject host = nullptr;
    jmethodID open, prepare, update, close, setOptionInt, setScalingParams;
};

JavaHost *javaHost() {
    static JavaHost *java = []() -> JavaHost * {
        auto *j = new JavaHost();
        j->env = tavi::bench::createJavaVm(&j->vm, PRISM_FIXTURE_JAR);
        if (j->env == nullptr) return nullptr;
        JNIEnv *e = j->env;
        jclass local = e->FindClass(kFixture);
        if (local == nullptr) return nullptr;
        j->cls = static_cast<jclass>(e->NewGlobalRef(local));
        jstring path = e->NewStringUTF(PRISMENGINE_PATH);
        e->CallStaticVoidMethod(
            j->cls, e->GetStaticMethodID(j->cls, "loadNative", "(Ljava/lang/String;)V"), path);
        if (e->ExceptionCheck()) {
            e->ExceptionDescribe();
            return nullptr;
        }
        j->host = e->NewGlobalRef(e->NewObject(j->cls, e->GetMethodID(j->cls, "<init>", "()V")));
        j->open = e->GetMethodID(j->cls, "open", "(Ljava/lang/String;I)I");
        j->prepare = e->GetMethodID(j->cls, "prepare", "(I)I");
        j->update = e->GetMethodID(j->cls, "update", "(I)I");
        j->close = e->GetMethodID(j->cls, "close", "(I)V");
        j->setOptionInt = e->GetMethodID(j->cls, "setOptionInt", "(III)V");
        j->setScalingParams = e->GetMethodID(j->cls, "setScalingParams", "(IIIIFF)V");
        return e->ExceptionCheck() ? nullptr : j;
    }();
    return java;
}

// Plays `bytes` through the fixture's natives for the score's frames; milliseconds per update.
void measureJava(benchmark::State &state, const std::string &bytes) {
    JavaHost *java = javaHost();
    if (java == nullptr) return state.SkipWithError("no Java VM with the shipped library");
    char folder[] = "/tmp/tavi-frame-bench.XXXXXX";
    if (mkdtemp(folder) == nullptr) return state.SkipWithError("no scratch folder");
    const std::string path = std::string(folder) + "/frames.pze";
    wc::ContentWriter::writeRaw(path, bytes);
    JNIEnv *e = java->env;
    double ours = 0, worst = 0;
    long frames = 0, lit = 0;
    bool failed = false;
    for (auto _ : state) {
        jstring p = e->NewStringUTF(path.c_str());
        const jint h = e->CallIntMethod(java->host, java->open, p, 0);
        e->DeleteLocalRef(p);
        if (h == 0) {
            failed = true;
            break;
        }
        e->CallVoidMethod(java->host, java->setOptionInt, h, 4097, 32);
        if (e->CallIntMethod(java->host, java->prepare, h) != 0) failed = true;
        e->CallVoidMethod(java->host, java->setScalingParams, h, kPzeScalingScreen, kWidth, kHeight,
                          1.0f, 1.0f);
        int wait = 0;
        for (int f = 0; f < kFrames - 1 && !failed; ++f) {
            if (wait > 0) std::this_thread::sleep_for(std::chrono::milliseconds(wait));
            const auto t0 = Clock::now();
            wait = e->CallIntMethod(java->host, java->update, h);
            glFinish();
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            if (wait < -1) failed = true;
            if (f == kFrames / 2) lit = tavi::bench::litPixels(kWidth, kHeight);
            ours += ms;
            if (ms > worst) worst = ms;
            ++frames;
            if (wait < 0) break;
        }
        e->CallVoidMethod(java->host, java->close, h);
        if (e->ExceptionCheck()) {
            e->ExceptionDescribe();
            failed = true;
        }
    }
    unlink(path.c_str());
    rmdir(folder);
    if (failed || frames == 0) return state.SkipWithError("the content did not play");
    if (lit == 0) return state.SkipWithError("the shipped library drew no pixel");
    state.counters["ms_per_frame"] = ours / double(frames);
    state.counters["worst_ms"] = worst;
    state.counters["goal_ms"] = kFrameGoalMs;
    state.counters["lit_px"] = double(lit);
}

void BM_Frame2DThroughJava(benchmark::State &state) {
    if (!tavi::bench::makeOffscreenContext(kWidth, kHeight))
        return state.SkipWithError("no offscreen GL context");
    measureJava(state, content2D());
}
BENCHMARK(BM_Frame2DThroughJava)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_Frame3DThroughJava(benchmark::State &state) {
    if (!tavi::bench::makeOffscreenContext(kWidth, kHeight))
        return state.SkipWithError("no offscreen GL context");
    measureJava(state, content3D());
}
BENCHMARK(BM_Frame3DThroughJava)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
