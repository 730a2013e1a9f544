// A frame of procedural tracks drawn by the tile-repeat plug-in through the procedural host on the
// GL stage, in an offscreen software context, against a plain GLES1 loop of the same quads with
// the same texture in the same run (one glLoadMatrixf and one glDrawElements per tile), each frame
// ending with glFinish: 50 tracks of 10 tiles of a 32 x 32 bitmap. The plug-in is the shipped
// libtilerepeat.so, opened from the build tree as the host opens it. The counters give medians and
// the ratio host / plain loop.
#include <GLES/gl.h>
#include <benchmark/benchmark.h>

#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "bench/support/compare.h"
#include "bench/support/offscreen_gl.h"
#include "content/gl/gl_bitmap.h"
#include "content/gl/gl_stage.h"
#include "content/stage/pz_procedural.h"
#include "content/stage/pz_special_frames.h"
#include "content/stage/pz_stage_neighbours.h"
#include "tests/content/support/andr_func_stub.h"
#include "tests/content/support/scene_builder.h"

namespace {

using tavi::test::content::PictureRecord;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kTracks = 50;
// Ten tiles of 32 pixels make a row of 320, exactly kWidth, so no tile is clipped at the right
// edge.
constexpr int kTiles = 10;
constexpr int kSide = 32;

void clearSurface() {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
}

class LibraryFolder : public tavi::test::content::AndrFuncStub {
  public:
    int GetSoLibraryPath(char *buf) override {
        // strncpy fills the rest of the 1000 bytes with zeros, so buf needs room for all 1000
        // however short the path is.
        std::strncpy(buf, TILEREPEAT_DIR, 1000);
        return 1;
    }
};

void BM_TileRepeatFrame(benchmark::State &state) {
    if (!tavi::bench::makeOffscreenContext(kWidth, kHeight)) {
        state.SkipWithError("no GL context");
        return;
    }
    LibraryFolder folder;
    PZE_INSTANCE instance{};
    instance.textureDepth = 32;
    instance.callbacks = &folder;
    // The thread globals now point at a local of this function, so each return below must reset
    // them to null first.
    SetThreadGlobals(&instance);
    CStageGL stage;
    stage.instance = &instance;
    stage.screenWidth = stage.stageWidth = kWidth;
    stage.screenHeight = stage.stageHeight = kHeight;
    stage.EXCreateStage();
    stage.RenderBitmapInit();
    // With x and y up to 31 the products stop at 248 and stay inside their bytes; the constant
    // 0x40 keeps even pixel (0, 0) from being black.
    PictureRecord picture(kSide, kSide, 24, [](int x, int y) {
        return static_cast<uint32_t>((x * 8) << 16 | (y * 8) << 8 | 0x40);
    });
    BMPDATA *bitmaps[1] = {&picture.record};
    stage.casts.bitmaps = bitmaps;
    stage.casts.bitmapCount = 1;
    char name[] = "tilerepeat";
    // The record holds plain pointers to name, cast and mode, so these locals must live as long as
    // it is in use.
    int32_t cast[1] = {0}, mode[1] = {1};
    PROCEDURALDATA record{};
    record.pluginName = name;
    record.libraryIndex = -1;
    record.blockA = cast;
    record.blockC = mode;
    PROCEDURALDATA *procedurals[1] = {&record};
    stage.casts.procedurals = procedurals;
    stage.casts.proceduralCount = 1;
    CreateCProcedural(&stage, &record, 0);
    auto *binding = static_cast<CProcedural *>(record.binding);
    if (!binding || !binding->library) {
        state.SkipWithError("libtilerepeat.so did not open");
        ReleaseProcedural(binding);
        SetThreadGlobals(nullptr);
        return;
    }
    // The stage gets raw pointers to these elements, so scores must not be resized after the loop
    // below.
    std::deque<RENDERSCORE> scores(kTracks);
    std::vector<RENDERSCORE *> pointers;
    std::vector<CFrame *> frames(kTracks + 1, nullptr);
    stage.frameTable = frames.data();
    for (int k = 0; k < kTracks; ++k) {
        RENDERSCORE &rs = scores[k];
        rs.type = kTrackTypeProcedural2D;
        rs.renderFlags = 0xFF;
        // Rows step down by 4 pixels and overlap: track 49 starts at 196, below the modulus of
        // 208, and ends at 228, inside the stage.
        const int y = (k * 4) % (kHeight - kSide);
        // Corners as x, y pairs from the top left, clockwise on screen.
        const int32_t q[8] = {0, y, kTiles * kSide, y, kTiles * kSide, y + kSide, 0, y + kSide};
        std::memcpy(rs.quad, q, sizeof q);
        pointers.push_back(&rs);
    }
    stage.renderScores = pointers.data();
    stage.renderScoreCount = kTracks;
    std::vector<std::unique_ptr<CProceduralFrame>> owned;
    for (int k = 0; k < kTracks; ++k) {
        // The constructor receives only the stage and an index, so the render scores are put in
        // place first. The frame table borrows the pointer; owned keeps the object.
        owned.push_back(std::make_unique<CProceduralFrame>(&stage, k, nullptr, -1));
        frames[k] = owned.back().get();
    }
    auto ours = [&] {
        for (int k = 0; k < kTracks; ++k) Render2DProcedural(&stage, k);
        glFinish();
    };
    clearSurface();
    // This untimed draw gives the pixel count and comes before stageObject is read, so that the
    // plain loop can bind the host's own texture.
    ours();
    const long oursLit = tavi::bench::litPixels(kWidth, kHeight);
    auto *bitmap = static_cast<CTRBitmapGL *>(picture.record.stageObject);
    const GLuint texture = bitmap ? static_cast<GLuint>(bitmap->GetTextureID()) : 0;
    const GLfloat square[8] = {0, 0, kSide, 0, kSide, kSide, 0, kSide};
    const GLfloat uvs[8] = {0, 0, 1, 0, 1, 1, 0, 1};
    const GLushort quad[6] = {0, 1, 2, 0, 2, 3};
    auto plain = [&] {
        // Matrices, blending and texture state are set on every call, because the host draws in
        // the same context between runs.
        glViewport(0, 0, kWidth, kHeight);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        // Bottom is kHeight and top is 0, so y grows downwards as in the track quads.
        glOrthof(0, kWidth, kHeight, 0, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glDisable(GL_DEPTH_TEST);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        glColor4f(1, 1, 1, 1);
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glVertexPointer(2, GL_FLOAT, 0, square);
        glTexCoordPointer(2, GL_FLOAT, 0, uvs);
        for (const RENDERSCORE &rs : scores) {
            for (int t = 0; t < kTiles; ++t) {
                // Column-major, so the translation sits in elements 12 to 14: tile 3 of track 2
                // lands at x = 96, y = 8.
                const GLfloat moved[16] = {
                    1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, float(t * kSide), float(rs.quad[1]), 0, 1};
                glLoadMatrixf(moved);
                glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, quad);
            }
        }
        glFinish();
    };
    clearSurface();
    plain();
    const long plainLit = tavi::bench::litPixels(kWidth, kHeight);
    // The plain loop must light at least nine tenths of the host's pixels: against 72,960, a count
    // of 65,664 passes and 65,663 does not.
    if (oursLit == 0 || plainLit * 10 < oursLit * 9) {
        // There is no return here, so the counters and the teardown below still run.
        state.SkipWithError("a side drew nothing or less than the other");
    } else {
        tavi::bench::compareWithPeerMedian(state, "plain", ours, plain);
    }
    state.counters["lit_pixels"] = static_cast<double>(oursLit);
    state.counters["plain_lit_pixels"] = static_cast<double>(plainLit);
    // The stage's table is emptied before the frames it points to are destroyed, and the plug-in
    // binding is released only after them.
    for (CFrame *&f : frames) f = nullptr;
    owned.clear();
    ReleaseProcedural(binding);
    delete bitmap;
    picture.record.stageObject = nullptr;
    SetThreadGlobals(nullptr);
}
BENCHMARK(BM_TileRepeatFrame)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
