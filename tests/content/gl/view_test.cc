// Whole views drawn by EXRenderStageView into a 320 x 240 software surface and read back: the
// layer order of backgrounds, 2D pictures, 2D lines and the 3D scene; the uncleared first fill;
// every background mode; billboard depth modes, reflections and mirrored views; the draw-distance
// factor; and picking over one scene of pictures and models. Expected pixels are worked out here
// from the camera's projection. Every case ends with no GL error.
#include <GLES/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/content/support/stage_scene.h"
#include "tests/support/gl_offscreen.h"
#include "tests/support/gl_recorder.h"
#include "tests/support/log_capture.h"

namespace {

using tavi::test::expectPixel;
using tavi::test::GlOffscreen;
using tavi::test::Rgba;
using tavi::test::content::PictureRecord;
using tavi::test::content::StageScene;

constexpr int kWidth = 320;
constexpr int kHeight = 240;

constexpr Rgba kBlack{0, 0, 0, 255};
constexpr Rgba kWhite{255, 255, 255, 255};
constexpr Rgba kRed{255, 0, 0, 255};
constexpr Rgba kGreen{0, 255, 0, 255};
constexpr Rgba kBlue{0, 0, 255, 255};
constexpr Rgba kYellow{255, 255, 0, 255};
constexpr Rgba kMagenta{255, 0, 255, 255};
constexpr Rgba kCyan{0, 255, 255, 255};
constexpr Rgba kGrey{0x40, 0x40, 0x40, 255};

class GlView : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(GlOffscreen::get(kWidth, kHeight).ready());
        scene = std::make_unique<StageScene>(kWidth, kHeight);
    }
    void TearDown() override {
        scene.reset();
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
    CStageGL &stage() { return *scene->stage; }
    int render(int cleared = 1) {
        const int r = stage().EXRenderStageView(scene->viewports, cleared, 0, 0);
        glFinish();
        return r;
    }
    // Colour channels only: blends also reach the surface's alpha.
    void expectColour(int x, int y, int r, int g, int b, int tolerance) {
        const Rgba p = GlOffscreen::get().pixel(x, y);
        EXPECT_NEAR(p.r, r, tolerance) << x << "," << y;
        EXPECT_NEAR(p.g, g, tolerance) << x << "," << y;
        EXPECT_NEAR(p.b, b, tolerance) << x << "," << y;
    }
    // The surface row of a normalised device y.
    static int rowOf(float ndcY) { return static_cast<int>((1 - ndcY) / 2 * kHeight); }
    static int columnOf(float ndcX) { return static_cast<int>((ndcX + 1) / 2 * kWidth); }

    std::unique_ptr<StageScene> scene;
};

TEST_F(GlView, EachOverlapShowsTheLayerThatIsDrawnLater) {
    // Back to front: a blue viewport background, a green back picture, a yellow layer-2 line,
    // a red square 10 ahead, a white front picture, a magenta layer-0 line.
    scene->viewports[0].bgMode = 1;
    scene->viewports[0].bgColor = 0xFFFF0000;  // stored blue-green-red
    PictureRecord &back = scene->solidPicture(100, 100, 0x00FF00);
    PictureRecord &front = scene->solidPicture(60, 40, 0xFFFFFF);
    scene->addPicture(back, 20, 70, true);
    scene->addSquare(0, 0, 10, 2, {1, 0, 0, 1});  // 55 pixels either side of the centre
    scene->addPicture(front, 190, 110, false);
    scene->addLine(100, 0xFFFFFF00, 2);
    scene->addLine(130, 0xFFFF00FF, 0);
    ASSERT_EQ(render(), 0);
    ASSERT_LT(160 + 2 * scene->pixelsPerUnit(10), 230);
    expectPixel(5, 5, kBlue);         // background alone
    expectPixel(40, 80, kGreen);      // back picture over the background
    expectPixel(40, 100, kYellow);    // layer-2 line over the back picture
    expectPixel(300, 100, kYellow);   // and over the background
    expectPixel(112, 120, kRed);      // the 3D square over the back picture
    expectPixel(160, 100, kRed);      // and over the layer-2 line
    expectPixel(200, 120, kWhite);    // front picture over the square
    expectPixel(200, 130, kMagenta);  // layer-0 line over the front picture
    expectPixel(160, 130, kMagenta);  // and over the square
    expectPixel(240, 145, kWhite);    // front picture over the background
}

TEST_F(GlView, AnUnclearedFrameIsFilledFirstOnlyWhenTheFirstViewportIsSmaller) {
    // Background mode 4 under render-state word 3 = 0 draws nothing of its own, so the surface
    // shows whether the frame filled it with the screen colour (black) or kept it (white).
    scene->viewports[0].bgMode = 4;
    stage().screenBGColor = 0xFF000000;
    struct Case {
        RECT rect;
        int cleared;
        Rgba inside, outside;
    } cases[] = {
        {{0, 0, 160, 240}, 0, kBlack, kBlack},
        {{0, 0, 160, 240}, 1, kWhite, kWhite},
        {{0, 0, kWidth, kHeight}, 0, kWhite, kWhite},
        {{0, 0, kWidth, kHeight}, 1, kWhite, kWhite},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.rect.right << " cleared " << c.cleared);
        scene->viewports[0].screenRect = scene->viewports[0].stageRect = c.rect;
        stage().FillBuffer(0xFFFFFFFF, nullptr);
        ASSERT_EQ(render(c.cleared), 0);
        expectPixel(80, 120, c.inside);
        expectPixel(240, 120, c.outside);
    }
}

TEST_F(GlView, BackgroundModes) {
    // Before each frame the surface is grey; the screen colour is black, the viewport colour red,
    // the fog colour yellow, the background picture a cyan tile.
    PictureRecord &tile = scene->solidPicture(16, 16, 0x00FFFF);
    const int tileCast = scene->addPictureCast(tile);
    stage().screenBGColor = 0xFF000000;
    scene->viewports[0].bgColor = 0xFF0000FF;
    scene->camera.fogColor = 0x0000FFFF;
    scene->camera.fogStart = 5;
    scene->camera.fogEnd = 50;
    struct Case {
        int mode;
        bool picture, fog, word3;
        int cleared;
        Rgba want;
    } cases[] = {
        {-1, true, false, false, 1, kCyan},  {-1, false, true, false, 1, kYellow},
        {-1, false, false, false, 1, kGrey}, {-1, false, false, false, 0, kBlack},
        {0, true, true, true, 1, kGrey},     {1, true, true, false, 1, kRed},
        {2, true, true, false, 1, kYellow},  {2, false, true, false, 0, kYellow},
        {3, true, false, false, 1, kCyan},   {3, false, true, false, 1, kBlack},
        {4, false, false, true, 1, kBlack},  {4, false, false, false, 1, kGrey},
        {5, true, true, true, 1, kBlack},    {7, true, true, true, 0, kGrey},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "mode " << c.mode << " picture " << c.picture << " fog " << c.fog
                     << " word3 " << c.word3 << " cleared " << c.cleared);
        scene->viewports[0].bgMode = c.mode;
        scene->viewports[0].bgBitmap = c.picture ? tileCast : -1;
        scene->camera.fogFlags = c.fog ? 1 : 0;
        stage().renderState.word[kRsFog] = c.fog ? 1 : 0;
        stage().renderState.word[kRsClearMode] = c.word3 ? 1 : 0;
        stage().FillBuffer(0xFF404040, nullptr);
        ASSERT_EQ(render(c.cleared), 0);
        expectPixel(100, 100, c.want);
        expectPixel(kWidth - 1, kHeight - 1, c.want);
        glDisable(GL_FOG);
    }
}

TEST_F(GlView, TheTiledBackgroundStartsWhereTheHeadingPutsIt) {
    // Tiles 100 wide, red on their left half and blue on their right, scrolled once per turn: a
    // heading of pi/2 starts them at x = 0, a heading of pi at -3/4 of the width (-240).
    PictureRecord &tile = scene->keepPicture(std::make_unique<PictureRecord>(
        100, kHeight, 24, [](int x, int) { return x < 50 ? 0xFF0000u : 0x0000FFu; }));
    STAGEVIEWPORT &vp = scene->viewports[0];
    vp.bgBitmap = scene->addPictureCast(tile);
    vp.bgScrollX = 1;
    vp.bgScrollY = 0;
    vp.bgOffsetX = vp.bgOffsetY = 0;
    struct Case {
        float heading;
        int firstX;
    } cases[] = {{3.14159265f / 2, 0}, {3.14159265f, -3 * kWidth / 4}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.heading);
        stage().RenderBitmapInit();
        stage().FillBuffer(0xFF000000, nullptr);
        ASSERT_EQ(stage().RenderBackBitMap(&vp, 0, c.heading), 1);
        glFinish();
        for (int x : {0, 10, 45, 55, 130, 260, kWidth - 1}) {
            const int inTile = ((x - c.firstX) % 100 + 100) % 100;
            if (inTile == 49 || inTile == 50 || inTile == 0 || inTile == 99) continue;  // edges
            expectPixel(x, 120, inTile < 50 ? kRed : kBlue);
        }
    }
}

TEST_F(GlView, AGlErrorInTheFirstViewportLeavesTheOthersBlankAndTheFront2DLayerDrawn) {
    // Three viewports side by side over one camera, each with a blue background and the red
    // square at its centre, and a white front picture along the bottom across all three.
    scene->addSquare(0, 0, 10, 2, {1, 0, 0, 1});
    PictureRecord &front = scene->solidPicture(300, 20, 0xFFFFFF);
    scene->addPicture(front, 10, 210, false);
    const int edges[4] = {0, 106, 213, kWidth};
    for (int v = 0; v < 3; ++v) {
        scene->viewports[v] = scene->viewports[0];
        scene->viewports[v].screenRect =
            scene->viewports[v].stageRect = {edges[v], 0, edges[v + 1], kHeight};
        scene->viewports[v].bgMode = 1;
        scene->viewports[v].bgColor = 0xFFFF0000;
    }
    namespace rec = tavi::test::gl;
    for (bool inject : {false, true}) {
        SCOPED_TRACE(inject);
        tavi::test::LogCapture log;
        stage().FillBuffer(0xFF000000, nullptr);
        rec::startRecording();
        if (inject) rec::failGetErrorAfter("glDrawElements", 1, GL_OUT_OF_MEMORY);
        ASSERT_EQ(render(), 0);
        rec::stopRecording();
        for (int v = 0; v < 3; ++v) {
            SCOPED_TRACE(v);
            const int centre = (edges[v] + edges[v + 1]) / 2;
            const bool drawn = v == 0 || !inject;
            expectPixel(centre, 120, drawn ? kRed : kBlack);
            expectPixel(edges[v] + 3, 10, drawn ? kBlue : kBlack);
            expectPixel(centre, 220, kWhite);  // the front layer still draws
        }
        EXPECT_EQ(log.count("ERR_RENDER(14) line=896 file=GLXRender3D"), inject ? 1u : 0u)
            << log.dump();
    }
    for (int v = 1; v < 3; ++v) scene->viewports[v].enabled = 0;
}

// One red square 10 ahead, drawn by hand, under billboards drawn by hand.
class GlBillboards : public GlView {
  protected:
    void SetUp() override {
        GlView::SetUp();
        square = scene->addSquare(0, 0, 10, 2, {1, 0, 0, 1});
    }
    void drawSquare() {
        ASSERT_TRUE(stage().SetCamera());
        stage().FillBuffer(0xFF000000, nullptr);
        stage().RenderViewInit(&scene->viewports[0]);
        CModelFrame &f = scene->modelFrame(square);
        f.CulcTransViewMatrix(stage().cameraMatrix, &stage().view.view);
        stage().DrawSector(&f, &scene->sector(square), nullptr, nullptr, false);
    }
    void draw(StageScene::Billboard &b) {
        stage().DrawBillboard(b.frame.get(), b.texture.get(), &b.data);
        glFinish();
    }
    int square = -1;
};

TEST_F(GlBillboards, DepthModesPutTheBillboardInFrontOfOrBehindEverything) {
    PictureRecord &white = scene->solidPicture(4, 4, 0xFFFFFF);
    auto &b = scene->addBillboard(white, 1);
    struct Case {
        float z;
        int depthMode;
        bool shows;
    } cases[] = {
        {20, 0, false}, {5, 0, true},   // by their own depth: behind and in front of the square
        {20, 1, true},  {5, 1, true},   // mode 1: in front of everything
        {20, 2, false}, {5, 2, false},  // mode 2: behind everything
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.z << " mode " << c.depthMode);
        drawSquare();
        b.data.depthMode = c.depthMode;
        scene->placeBillboard(b, 0, 0, c.z);
        draw(b);
        expectPixel(160, 120, c.shows ? kWhite : kRed);
        EXPECT_NEAR(b.frame->cache[0].negW, c.z, 1e-3);  // minus the clip w of GL's -z view
        // Beside the square only the billboard decides: mode 2 still draws at the far end.
        if (c.depthMode == 2) {
            stage().FillBuffer(0xFF000000, nullptr);
            glClear(GL_DEPTH_BUFFER_BIT);
            draw(b);
            expectPixel(160, 120, kWhite);
        }
    }
    // Behind the camera nothing is drawn and the cache keeps a last value of 0.
    drawSquare();
    b.data.depthMode = 1;
    scene->placeBillboard(b, 0, 0, -5);
    draw(b);
    expectPixel(160, 120, kRed);
    EXPECT_EQ(b.frame->cache[0].negW, 0);
}

TEST_F(GlBillboards, TheReflectionFadesOutAndAMirroredViewSwapsUUnlessWord15) {
    // A picture red on its left half and blue on its right, 2 units wide at depth 10.
    PictureRecord &halves = scene->keepPicture(std::make_unique<PictureRecord>(
        2, 1, 24, [](int x, int) { return x == 0 ? 0xFF0000u : 0x0000FFu; }));
    auto &b = scene->addBillboard(halves, 2);
    b.data.reflection[0] = 1;
    b.data.reflection[1] = 0;
    scene->sectorRecord(square).drawDistance = 0.01f;  // the square out of the way
    drawSquare();
    scene->placeBillboard(b, 0, 0, 10);
    draw(b);
    const BillboardCache c = b.frame->cache[0];
    const int left = columnOf(c.x0), right = columnOf(c.x1);
    const int x = left + (right - left) / 4;  // a quarter across: the red half
    const int top = rowOf(c.y0), bottom = rowOf(c.y1);
    ASSERT_GT(bottom - top, 20);
    expectPixel(x, (top + bottom) / 2, kRed);
    expectPixel(right - (right - left) / 4, (top + bottom) / 2, kBlue);
    // Below the picture its mirror image fades from full alpha at the seam to 0 at the far edge.
    const float dy = c.y1 - c.y0;
    for (float t : {0.25f, 0.5f, 0.75f}) {
        SCOPED_TRACE(t);
        const int y = rowOf(c.y1 + t * dy);
        expectColour(x, y, static_cast<int>(255 * (1 - t)), 0, 0, 4);
    }
    // A horizontally mirrored view exchanges u: the red half moves to the right. Word 15 keeps
    // the picture as drawn.
    struct Case {
        uint32_t flags;
        int word15;
        bool swapped;
    } cases[] = {{2, 0, true}, {2, 1, false}, {6, 0, false}, {0, 0, false}};
    b.data.reflection[0] = 0;
    for (const Case &m : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << m.flags << " word 15 " << m.word15);
        scene->viewports[0].flags = m.flags;
        stage().renderState.word[kRsMirroredBillboards] = m.word15;
        drawSquare();
        scene->placeBillboard(b, 0, 0, 10);
        draw(b);
        const BillboardCache k = b.frame->cache[0];
        const int l = columnOf(std::min(k.x0, k.x1)), r = columnOf(std::max(k.x0, k.x1));
        const int row = (rowOf(k.y0) + rowOf(k.y1)) / 2;
        // Which half is red on the surface: the view's mirror flips the quad, a swap flips u.
        const bool quadFlipped = k.x0 > k.x1;
        const bool redOnLeft = quadFlipped == m.swapped;
        expectPixel(l + (r - l) / 4, row, redOnLeft ? kRed : kBlue);
        expectPixel(r - (r - l) / 4, row, redOnLeft ? kBlue : kRed);
    }
    scene->viewports[0].flags = 0;
}

TEST_F(GlBillboards, TheDrawDistanceFactorScalesTheFarDistance) {
    // A square as wide on the screen as the one at 10, placed at a fraction of the far
    // distance (100): factor 0.5 clips it at 75, factor 2 still draws it at 150.
    struct Case {
        float z, factor;
        bool drawn;
    } cases[] = {
        {75, 1, true}, {75, 0.5f, false}, {150, 1, false}, {150, 2, true}, {45, 0.5f, true},
    };
    std::vector<float> rest(scene->sector(square).positions, scene->sector(square).positions + 12);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.z << " factor " << c.factor);
        // The square at 10 moved out along the view: its picture keeps its size.
        CSectorGL &s = scene->sector(square);
        for (int k = 0; k < 12; ++k) s.positions[k] = rest[k] * c.z / 10;
        scene->sectorRecord(square).drawDistance = c.factor;
        drawSquare();
        glFinish();
        expectPixel(160, 120, c.drawn ? kRed : kBlack);
    }
}

// One scene for every pick: two red square models 10 ahead with a gap between them, a front
// picture over part of the left one, and a back picture behind everything; cases add models,
// billboards and pictures of their own.
class GlPick : public GlView {
  protected:
    void SetUp() override {
        GlView::SetUp();
        back = &scene->solidPicture(kWidth, kHeight, 0x00FF00);
        front = &scene->solidPicture(20, 20, 0xFFFFFF);
        backTrack = scene->addPicture(*back, 0, 0, true);  // the whole screen, behind
        leftTrack = scene->addSquare(-2, 0, 10, 1, {1, 0, 0, 1});
        rightTrack = scene->addSquare(2, 0, 10, 1, {1, 0, 0, 1});
        frontTrack = scene->addPicture(*front, 85, 100, false);
        scene->viewports[0].bgMode = 1;
        ASSERT_EQ(render(), 0);
        ppu = scene->pixelsPerUnit(10);
    }
    // The pick of (x, y) with every switch on.
    int pick(int x, int y, int *sector = nullptr, int *viewport = nullptr) {
        int track = -9, s = -9, v = -9;
        stage().EXGetPickedModel(x, y, &track, &s, &v);
        if (sector) *sector = s;
        if (viewport) *viewport = v;
        return track;
    }
    int xOf(float worldX) const { return 160 + static_cast<int>(std::lround(worldX * ppu)); }

    PictureRecord *back = nullptr;
    PictureRecord *front = nullptr;
    int backTrack = -1, leftTrack = -1, rightTrack = -1, frontTrack = -1;
    float ppu = 0;
};

TEST_F(GlPick, TheTopmostThingUnderThePointIsPicked) {
    // What the surface shows is what is picked.
    expectPixel(90, 110, kWhite);
    expectPixel(xOf(-2), 120, kRed);
    expectPixel(160, 120, kGreen);
    struct Case {
        int x, y, track;
    } cases[] = {
        {90, 110, frontTrack},          // the front picture over the left square
        {xOf(-2) + 5, 120, leftTrack},  // the square, beside the front picture
        {xOf(2), 120, rightTrack},
        {160, 120, backTrack},  // the gap between the squares shows the back picture
        {5, 5, backTrack},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        int sector = -9;
        EXPECT_EQ(pick(c.x, c.y, &sector), c.track);
        if (c.track == leftTrack || c.track == rightTrack) {
            EXPECT_EQ(sector, 0);
        }
    }
    // With every switch off nothing is picked; with only 3D on, the square or nothing.
    int track = -9, sector = -9, viewport = -9;
    stage().EXGetPickedModelEX(90, 110, 0, 0, 0, 0, 0, &track, &sector, &viewport);
    EXPECT_EQ(track, -1);
    EXPECT_EQ(viewport, 0);
    stage().EXGetPickedModelEX(xOf(-2), 120, 1, 0, 0, 0, 0, &track, &sector, &viewport);
    EXPECT_EQ(track, leftTrack);
    stage().EXGetPickedModelEX(160, 120, 1, 0, 0, 0, 0, &track, &sector, &viewport);
    EXPECT_EQ(track, -1);
    EXPECT_EQ(sector, 0);
}

TEST_F(GlPick, ListsClipsAndUnpickablePicturesLeaveTheNextThingBelow) {
    // Excluding the front picture's track picks the square under it; including only the left
    // square picks nothing 2D.
    int excluded[] = {frontTrack, -1};
    stage().EXSetPickUpTrack(excluded, true, false);
    EXPECT_EQ(pick(90, 110), leftTrack);
    int only[] = {leftTrack, -1};
    stage().EXSetPickUpTrack(only, false, false);
    EXPECT_EQ(pick(90, 110), leftTrack);
    EXPECT_EQ(pick(5, 5), -1);
    EXPECT_EQ(pick(xOf(2), 120), -1);
    stage().EXSetPickUpTrack(nullptr, false, true);
    EXPECT_EQ(pick(90, 110), frontTrack);
    // A clip that leaves the point out, and a not-pickable record.
    RECT clip{0, 0, 95, 240};
    scene->score(frontTrack).clipRect = &clip;
    scene->score(frontTrack).clipChanged = 1;
    EXPECT_EQ(pick(100, 110), leftTrack);
    EXPECT_EQ(pick(90, 110), frontTrack);
    scene->score(frontTrack).clipRect = nullptr;
    scene->score(frontTrack).clipChanged = 0;
    front->record.flags |= kBmpFlagNotPickable;
    EXPECT_EQ(pick(90, 110), leftTrack);
    back->record.flags |= kBmpFlagNotPickable;
    EXPECT_EQ(pick(5, 5), -1);
}

TEST_F(GlPick, SkinnedSectorsArePickedOnlyUnderWord18WhereTheirBonesPutThem) {
    // The right square becomes a mesh skinned to one bone that moves it 2 to the right.
    CSectorGL &s = scene->sector(rightTrack);
    s.kind = kSectorSkinned;
    s.influenceCount = 1;
    s.bones[0] = 0;
    s.weights = new float[4]{1, 1, 1, 1};
    CFrame bone;
    bone.worldMatrix.at(3, 0) = 2;
    CModelFrame &frame = scene->modelFrame(rightTrack);
    frame.boneFrames = new CFrame *[1] { &bone };
    EXPECT_EQ(pick(xOf(4), 120), backTrack);
    stage().renderState.word[kRsBoneSectorsPickable] = 1;
    EXPECT_EQ(pick(xOf(4), 120), rightTrack);
    EXPECT_EQ(pick(xOf(2) - 10, 120), backTrack);  // no longer at its rest place
    delete[] frame.boneFrames;
    frame.boneFrames = nullptr;
}

TEST_F(GlPick, OverlappingPicturesGiveTheLaterTrackInEitherScanOrder) {
    // A second front picture over the first: the later track is drawn on top and picked, whether
    // the list is scanned from its end or (with collapsed records) from its start.
    PictureRecord &over = scene->solidPicture(10, 10, 0x0000FF);
    const int overTrack = scene->addPicture(over, 95, 105, false);
    ASSERT_EQ(render(), 0);
    expectPixel(100, 110, kBlue);
    for (int collapsed : {0, 1}) {
        SCOPED_TRACE(collapsed);
        stage().collapsedScores = collapsed;
        EXPECT_EQ(pick(100, 110), overTrack);
        EXPECT_EQ(pick(90, 110), frontTrack);
    }
    stage().collapsedScores = 0;
}

TEST_F(GlPick, OfOverlappingViewportsTheHigherOneAndOutsideAllNone) {
    scene->viewports[1] = scene->viewports[0];
    scene->viewports[1].screenRect = scene->viewports[1].stageRect = {200, 0, 320, 120};
    scene->viewports[0].screenRect = scene->viewports[0].stageRect = {0, 0, 260, 240};
    int viewport = -9;
    pick(250, 50, nullptr, &viewport);
    EXPECT_EQ(viewport, 1);
    pick(250, 200, nullptr, &viewport);
    EXPECT_EQ(viewport, 0);
    pick(300, 200, nullptr, &viewport);
    EXPECT_EQ(viewport, 0);  // outside every viewport
    scene->viewports[1].enabled = 0;
}

TEST_F(GlPick, TheNearerHitWinsAndHitsNearerThanTheNearPlaneAreIgnored) {
    // A second square between the camera and the left one is picked over it; moved nearer
    // than the near plane (1), it is passed over and the left one is picked again.
    const int nearTrack = scene->addSquare(-1, 0, 5, 1, {0, 0, 1, 1});
    ASSERT_EQ(render(), 0);
    EXPECT_EQ(pick(xOf(-2) + 5, 120), nearTrack);
    CSectorGL &s = scene->sector(nearTrack);
    for (int v = 0; v < 4; ++v) s.positions[3 * v + 2] = 0.5f;
    EXPECT_EQ(pick(xOf(-2) + 5, 120), leftTrack);
    // A square at exactly the left one's place ties with it: the first one met is kept.
    scene->addSquare(-2, 0, 10, 1, {0, 1, 0, 1});
    ASSERT_EQ(render(), 0);
    EXPECT_EQ(pick(xOf(-2) + 5, 120), leftTrack);
    // Billboards are picked only under word 17.
    PictureRecord &white = scene->solidPicture(4, 4, 0xFFFFFF);
    auto &b = scene->addBillboard(white, 1);
    b.frame->visible = 1;
    b.frame->cache[0] = {-0.1f, 0.1f, 0.1f, -0.1f, 3};
    EXPECT_EQ(pick(160, 120), backTrack);
    stage().renderState.word[kRsBillboardsPickable] = 1;
    EXPECT_EQ(pick(160, 120), scene->lastTrack());
}

}  // namespace
