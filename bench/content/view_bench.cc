// Whole views through EXRenderStageView on the GL stage in an offscreen software context, against
// a plain GLES1 loop of the same arrays, matrices and textures in the same run (one glLoadMatrixf
// and one glDrawElements per sector or quad), each frame ending with glFinish:
// - 3D: 40 lit, textured models of 100 triangles each under one directional light;
// - 2D: 50 picture tracks of 32 x 32 pictures;
// - the same 3D scene (4,000 triangles) with one 128 x 128 render target of the scene camera shown
//   on a picture track, against the same frame with the target switched off (goal: within 16 ms).
// The counters give milliseconds per frame (medians) and the ratio view / plain loop.
#include <GLES/gl.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "bench/support/compare.h"
#include "bench/support/offscreen_gl.h"
#include "content/stage/pz_render_target.h"
#include "tests/content/support/stage_scene.h"

namespace {

using Clock = std::chrono::steady_clock;
using tavi::test::content::PictureRecord;
using tavi::test::content::StageScene;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kModels = 40;
constexpr int kTracks2D = 50;
constexpr int kSide = 32;

uint32_t pattern(int k, int x, int y) {
    return static_cast<uint32_t>(((x * 8 + k * 40) & 0xFF) << 16 | ((y * 8) & 0xFF) << 8 |
                                 ((k * 97) & 0xFF) | 0x202020);
}

// Times frames of ours and of the peer (the plain loop unless named), alternating which goes
// first, and reports them.
template <typename Ours, typename Plain>
void run(benchmark::State &state, Ours ours, Plain plain, const char *peerName = "plain") {
    tavi::bench::PairedTimes times;
    for (auto _ : state) {
        const bool plainFirst = tavi::bench::PairedTimes::peerFirst(times.size());
        double oursSeconds = 0, plainSeconds = 0;
        for (int side = 0; side < 2; ++side) {
            const bool doPlain = (side == 0) == plainFirst;
            const auto t0 = Clock::now();
            if (doPlain) {
                plain();
            } else {
                ours();
            }
            glFinish();
            const double s = std::chrono::duration<double>(Clock::now() - t0).count();
            (doPlain ? plainSeconds : oursSeconds) = s;
        }
        times.add(oursSeconds, plainSeconds);
    }
    times.report(state, peerName);
}

// The lit, textured scene of kModels grids; their track numbers.
std::vector<int> addLitModels(StageScene &scene) {
    CStageGL &stage = *scene.stage;
    stage.renderState.word[kRsTextures] = 1;
    stage.renderState.word[kRsLighting] = 1;
    scene.viewports[0].bgMode = 1;
    scene.viewports[0].bgColor = 0xFF000000;
    scene.addDirectionalLight();
    std::vector<int> tracks;
    for (int k = 0; k < kModels; ++k) {
        const float x = -7.7f + 2.2f * static_cast<float>(k % 8);
        const float y = -4.4f + 2.2f * static_cast<float>(k / 8);
        const int t = scene.addGrid(x, y, 20, 0.9f, 10, 5, {0.8f, 0.8f, 0.8f, 1});
        scene.setTexture(
            t, scene.keepPicture(std::make_unique<PictureRecord>(
                   kSide, kSide, 24, [k](int px, int py) { return pattern(k, px, py); })));
        tracks.push_back(t);
    }
    stage.ambient[0] = stage.ambient[1] = stage.ambient[2] = 0.2f;
    return tracks;
}

void BM_View3D(benchmark::State &state) {
    if (!tavi::bench::makeOffscreenContext(kWidth, kHeight)) {
        state.SkipWithError("no GL context");
        return;
    }
    StageScene scene(kWidth, kHeight);
    CStageGL &stage = *scene.stage;
    const std::vector<int> tracks = addLitModels(scene);
    if (stage.EXRenderStageView(scene.viewports, 1, 0, 0) != 0 ||
        stage.sortBuffer.count != kModels) {
        state.SkipWithError("the view did not draw every model");
        return;
    }
    glFinish();
    const long oursLit = tavi::bench::litPixels(kWidth, kHeight);

    // The plain loop's inputs, taken from what the view just drew.
    // The view's projection as the 3D pass loads it (GL's z runs the other way).
    MATRIX projection = stage.view.projection;
    projection.at(2, 2) = -projection.at(2, 2);
    projection.at(2, 3) = -projection.at(2, 3);
    struct Draw {
        MATRIX modelView;
        CSectorGL *sector;
        GLuint texture;
    };
    std::vector<Draw> draws;
    for (int t : tracks) {
        CSectorGL &s = scene.sector(t);
        auto *texture = static_cast<CTextureGL *>(
            stage.casts.textures[s.record->slots[0]->texture]->stageObject);
        draws.push_back({scene.modelFrame(t).glModelView, &s,
                         texture ? static_cast<GLuint>(texture->GetTextureID()) : 0});
    }
    const GLfloat ambient[4] = {0.2f, 0.2f, 0.2f, 1}, white[4] = {1, 1, 1, 1},
                  toLight[4] = {0, 0, -1, 0}, grey[4] = {0.8f, 0.8f, 0.8f, 1};
    auto plain = [&] {
        glViewport(0, 0, kWidth, kHeight);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glMatrixMode(GL_PROJECTION);
        glLoadMatrixf(projection.m);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glEnable(GL_DEPTH_TEST);
        glDisable(GL_BLEND);
        glEnable(GL_CULL_FACE);
        glFrontFace(GL_CW);
        glEnable(GL_LIGHTING);
        glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
        glEnable(GL_LIGHT0);
        glLightfv(GL_LIGHT0, GL_POSITION, toLight);
        glLightfv(GL_LIGHT0, GL_DIFFUSE, white);
        glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE, grey);
        glEnable(GL_TEXTURE_2D);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_NORMAL_ARRAY);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        for (const Draw &d : draws) {
            glBindTexture(GL_TEXTURE_2D, d.texture);
            glLoadMatrixf(d.modelView.m);
            glVertexPointer(3, GL_FLOAT, 0, d.sector->positions);
            glNormalPointer(GL_FLOAT, 0, d.sector->normals);
            glTexCoordPointer(2, GL_FLOAT, 0, d.sector->uv[0]);
            glDrawElements(GL_TRIANGLES, d.sector->indexCount, GL_UNSIGNED_SHORT,
                           d.sector->indices);
        }
        glDisable(GL_LIGHTING);
    };
    plain();
    glFinish();
    const long plainLit = tavi::bench::litPixels(kWidth, kHeight);
    if (plainLit * 10 < oursLit * 9) {
        state.SkipWithError("the plain loop drew less than the view");
        return;
    }
    run(
        state, [&] { stage.EXRenderStageView(scene.viewports, 1, 0, 0); }, plain);
    state.counters["lit_pixels"] = static_cast<double>(oursLit);
    state.counters["plain_lit_pixels"] = static_cast<double>(plainLit);
}
BENCHMARK(BM_View3D)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_View2D(benchmark::State &state) {
    if (!tavi::bench::makeOffscreenContext(kWidth, kHeight)) {
        state.SkipWithError("no GL context");
        return;
    }
    StageScene scene(kWidth, kHeight);
    CStageGL &stage = *scene.stage;
    scene.viewports[0].bgMode = 1;
    scene.viewports[0].bgColor = 0xFF000000;
    std::vector<int> tracks;
    for (int k = 0; k < kTracks2D; ++k) {
        PictureRecord &p = scene.keepPicture(std::make_unique<PictureRecord>(
            kSide, kSide, 24, [k](int x, int y) { return pattern(k, x, y); }));
        tracks.push_back(scene.addPicture(p, (k % 10) * 30 + 4, (k / 10) * 44 + 8, k % 2 == 0));
    }
    if (stage.EXRenderStageView(scene.viewports, 1, 0, 0) != 0) {
        state.SkipWithError("the view did not draw");
        return;
    }
    glFinish();
    const long oursLit = tavi::bench::litPixels(kWidth, kHeight);

    // One square of the picture's size, moved to each track's corner; each picture's texture.
    const GLfloat square[8] = {0, 0, kSide, 0, kSide, kSide, 0, kSide};
    const GLfloat uvs[8] = {0, 0, 1, 0, 1, 1, 0, 1};
    const GLushort quad[6] = {0, 1, 2, 0, 2, 3};
    struct Draw {
        GLfloat moved[16];
        GLuint texture;
    };
    std::vector<Draw> draws;
    for (int t : tracks) {
        const RENDERSCORE &rs = scene.score(t);
        auto *bitmap = static_cast<CTRBitmapGL *>(stage.casts.bitmaps[rs.castIndex]->stageObject);
        Draw d{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, float(rs.quad[0]), float(rs.quad[1]), 0, 1},
               bitmap ? static_cast<GLuint>(bitmap->GetTextureID()) : 0};
        draws.push_back(d);
    }
    auto plain = [&] {
        glViewport(0, 0, kWidth, kHeight);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrthof(0, kWidth, kHeight, 0, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_LIGHTING);
        glDisable(GL_CULL_FACE);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glEnable(GL_TEXTURE_2D);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        glColor4f(1, 1, 1, 1);
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glDisableClientState(GL_NORMAL_ARRAY);
        glVertexPointer(2, GL_FLOAT, 0, square);
        glTexCoordPointer(2, GL_FLOAT, 0, uvs);
        for (const Draw &d : draws) {
            glBindTexture(GL_TEXTURE_2D, d.texture);
            glLoadMatrixf(d.moved);
            glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, quad);
        }
    };
    plain();
    glFinish();
    if (tavi::bench::litPixels(kWidth, kHeight) * 10 < oursLit * 9) {
        state.SkipWithError("the plain loop drew less than the view");
        return;
    }
    run(
        state, [&] { stage.EXRenderStageView(scene.viewports, 1, 0, 0); }, plain);
    state.counters["lit_pixels"] = static_cast<double>(oursLit);
}
BENCHMARK(BM_View2D)->Unit(benchmark::kMillisecond)->MinTime(2);

// The 3D scene's frame with one 128 x 128 render target of the scene camera, its picture shown on
// a front picture track at the top left, against the same frame with the target switched off.
void BM_View3DRenderTarget(benchmark::State &state) {
    constexpr int kTarget = 128;
    constexpr uint32_t kUnrendered = 0x0000FF;  // the picture before the target first draws
    if (!tavi::bench::makeOffscreenContext(kWidth, kHeight)) {
        state.SkipWithError("no GL context");
        return;
    }
    StageScene scene(kWidth, kHeight);
    CStageGL &stage = *scene.stage;
    addLitModels(scene);
    PictureRecord &picture = scene.keepPicture(std::make_unique<PictureRecord>(
        kTarget, kTarget, 24, [](int, int) { return kUnrendered; }));
    scene.addPicture(picture, 0, 0, false);
    const int cast = scene.pictureCast(picture);
    if (!picture.record.stageObject) stage.CreateBMPSub(&picture.record);
    if (!EXSetRenderdTextureBitmap(&stage, cast, true, kRtCreate, kTarget, kTarget, 0)) {
        state.SkipWithError("the render target was not created");
        return;
    }
    // The target's picture must show the camera's view (not its first colour) where it is drawn.
    if (stage.EXRenderStageView(scene.viewports, 1, 0, 0) != 0 ||
        stage.EXRenderStageView(scene.viewports, 1, 0, 0) != 0) {
        state.SkipWithError("the view did not draw");
        return;
    }
    glFinish();
    uint8_t rgba[4] = {};
    glReadPixels(kTarget / 2, kHeight - 1 - kTarget / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    if (rgba[2] == 0xFF && rgba[0] == 0 && rgba[1] == 0) {
        state.SkipWithError("the picture track does not show the render target");
        return;
    }
    auto frame = [&](bool withTarget) {
        EXSetRenderdTextureState(&stage, 1, cast, withTarget ? 1 : 0);
        stage.EXRenderStageView(scene.viewports, 1, 0, 0);
    };
    run(
        state, [&] { frame(true); }, [&] { frame(false); }, "no_target");
    state.counters["goal_ms"] = 16;
    EXSetRenderdTextureBitmap(&stage, cast, true, kRtRelease, 0, 0, 0);
}
BENCHMARK(BM_View3DRenderTarget)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
