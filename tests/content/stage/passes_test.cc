// Tests of the stage's rendering passes, view mathematics, sorting, special frames and picking
// without a graphics interface: a stage that logs every back-end call shows what each pass
// asks the back end to draw, in which order, and with which values; the view results are
// checked against the formulas computed here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "content/base/render_score.h"
#include "content/stage/pz_model.h"
#include "content/stage/pz_special_frames.h"
#include "tests/content/stage/stage_support.h"

namespace {

using tavi::test::content::DrawCall;
using tavi::test::content::RecordingBitmap;
using tavi::test::content::ScoreList;

// The surface is 4:3, and the fixture gives screen and stage this same size, so surface and stage
// coordinates agree here. The ratio 320 / 240 enters the projection check, and 320 / 4 = 80 is the
// tile width of the background test.
constexpr int kW = 320;
constexpr int kH = 240;
constexpr float kPi = 3.14159265f;

// A stage that logs the back-end operations the passes call.
class PassStage : public CStageNull {
  public:
    void FillBuffer(unsigned int colour, RECT *rect) override {
        log.push_back("fill");
        // A null rectangle is stored as -1 on all four sides, so a test can tell a fill of the
        // whole surface from one of a real rectangle.
        fills.push_back({colour, rect ? *rect : RECT{-1, -1, -1, -1}});
    }
    void DrawLine2D(int layer) override { log.push_back("line" + std::to_string(layer)); }
    void RenderBegin() override { log.push_back("begin"); }
    void RenderFinish() override { log.push_back("finish"); }
    void RenderBitmapInit() override { log.push_back("init2d"); }
    void RenderViewInit(STAGEVIEWPORT *vp) override {
        // The index is the distance of vp from the start of the viewports array, so vp has to
        // point into the array the stage holds. SetViewWorld still runs, because the view results
        // that tests read are computed there.
        log.push_back("view" + std::to_string(vp - viewports));
        SetViewWorld(vp);
    }
    int Render3DMain(int lights) override {
        log.push_back("3d");
        lightCounts.push_back(lights);
        return main3DResult;
    }
    struct Fill {
        unsigned colour;
        RECT rect;
    };
    std::vector<std::string> log;
    std::vector<Fill> fills;
    std::vector<int> lightCounts;
    int main3DResult = 1;
};

// A bitmap object whose blits are recorded, with a picture size.
RecordingBitmap *bitmapOf(BMPDATA &record, int w, int h) {
    // Record and object point at each other through stageObject and castRecord. The record keeps
    // the object until TearDown deletes it, so the returned pointer is only for reading the calls
    // and changing the size.
    auto *b = new RecordingBitmap();
    b->castRecord = &record;
    b->width = w;
    b->height = h;
    record.stageObject = b;
    return b;
}

class PassesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        stage_.CStageInit(nullptr, nullptr, nullptr, nullptr, 4);
        stage_.screenWidth = stage_.stageWidth = kW;
        stage_.screenHeight = stage_.stageHeight = kH;
        stage_.ready = 1;
        for (auto &v : viewports_) {
            // Zeroing alone is not enough: 0 is a valid track or cast index, so the fields that
            // select a camera, bitmap or movie need an explicit -1 to mean none.
            v = {};
            v.cameraTrack = -1;
            v.bgMode = 6;  // nothing
            v.bgBitmap = -1;
            v.bgMovie = -1;
            v.bgScrollX = v.bgScrollY = 1;
            v.screenRect = v.stageRect = {0, 0, kW, kH};
        }
        viewports_[0].enabled = 1;
        stage_.viewports = viewports_;
        bitmaps_.resize(4);
        for (auto &b : bitmaps_) b.linkedCast = -1;
        // The pointers are taken after the resize, once the four records have their final
        // addresses; the cast table then hands out these same pointers.
        for (auto &b : bitmaps_) bitmapPtrs_.push_back(&b);
        stage_.casts.bitmaps = bitmapPtrs_.data();
        stage_.casts.bitmapCount = 4;
        camera_.nearClip = 1;
        camera_.farClip = 100;
        camera_.fieldOfView = 60;
        cameraPtrs_[0] = &camera_;
        stage_.casts.cameras = cameraPtrs_;
        stage_.casts.cameraCount = 1;
    }
    void TearDown() override {
        // Frames go first, while the score list, cast records and bitmap objects they were built
        // over still exist. Records that bitmapOf never touched hold a null stageObject, on which
        // delete does nothing.
        destroyFrames();
        for (auto &b : bitmaps_) delete static_cast<CBitmapCast *>(b.stageObject);
    }
    // Hands the tracks to the stage and makes their frames.
    void build() {
        scores_.attach(stage_);
        // A failed ASSERT leaves build() only, not the calling test. Tracks have to be added
        // before this call, because the frames are made from the list attached above.
        ASSERT_TRUE(stage_.CreateTrack());
    }
    void destroyFrames() {
        // Tests that never built frames return here. A test that puts a frame of its own into a
        // slot must null that slot before it ends, since each entry is deleted as a heap object.
        if (!stage_.frameTable) return;
        for (int t = 0; t < stage_.renderScoreCount; ++t) delete stage_.frameTable[t];
        delete[] stage_.frameTable;
        delete[] stage_.movieTracks;
        delete[] stage_.lightTracks;
        stage_.frameTable = nullptr;
        stage_.movieTracks = stage_.lightTracks = nullptr;
    }
    int render(int cleared = 1, int mode = 0) {
        // The log and fills describe one render only. Calls recorded by a bitmap object are not
        // cleared here, so tests that compare blits clear them before rendering.
        stage_.log.clear();
        stage_.fills.clear();
        return stage_.EXRenderStageView(viewports_, cleared, 0, mode);
    }

    PassStage stage_;
    STAGEVIEWPORT viewports_[4];
    ScoreList scores_;
    std::deque<BMPDATA> bitmaps_;
    std::vector<BMPDATA *> bitmapPtrs_;
    CAMERADATA camera_{};
    CAMERADATA *cameraPtrs_[1] = {};
};

TEST_F(PassesTest, ReadinessModesAndEmptyLists) {
    // No records comes first, then readiness, then the suppressing modes.
    EXPECT_EQ(render(), 0);
    EXPECT_TRUE(stage_.log.empty());
    scores_.add(13);
    build();
    // With a track present but the stage not ready, the answer is 1 in the suppressing modes too,
    // which shows that readiness is checked before the mode. Once ready, modes 1 and 3 answer 0
    // and draw nothing.
    stage_.ready = 0;
    for (int mode : {0, 1, 3}) {
        EXPECT_EQ(render(1, mode), 1);
        EXPECT_TRUE(stage_.log.empty());
    }
    stage_.ready = 1;
    for (int mode : {1, 3}) {
        EXPECT_EQ(render(1, mode), 0);
        EXPECT_TRUE(stage_.log.empty());
    }
    // The counter is read after the suppressed calls, so the difference of 1 belongs to the single
    // mode 0 render below.
    const int views = stage_.viewCounter;
    EXPECT_EQ(render(1, 0), 0);
    EXPECT_EQ(stage_.viewCounter, views + 1);
}

TEST_F(PassesTest, PassesRunInLayerOrder) {
    scores_.add(7, 0);  // camera
    build();
    viewports_[1].enabled = 1;
    viewports_[1].bgMode = 1;
    viewports_[1].bgColor = 0x00112233;
    ASSERT_EQ(render(), 0);
    // The back 2D layer comes before the viewports and the front layer after them. 2D state is set
    // up again after each 3D pass, because a background fill or the front layer follows. Viewport
    // 0 has mode 6 and so adds no fill, while viewport 1 fills before its view is set.
    const std::vector<std::string> expected = {"begin", "init2d", "line2", "view0",
                                               "3d",    "init2d", "fill",  "view1",
                                               "3d",    "init2d", "line0", "finish"};
    EXPECT_EQ(stage_.log, expected);
    // Viewport 1's background colour goes out with red and blue exchanged.
    ASSERT_EQ(stage_.fills.size(), 1u);
    EXPECT_EQ(stage_.fills[0].colour, 0x00332211u);
    EXPECT_EQ(stage_.enabledViewportCount, 2);

    // A failing 3D pass leaves the later viewports without background or scene, while the
    // front 2D layer still runs.
    stage_.main3DResult = 0;
    ASSERT_EQ(render(), 0);
    const std::vector<std::string> stopped = {"begin", "init2d", "line2", "view0",
                                              "3d",    "init2d", "line0", "finish"};
    EXPECT_EQ(stage_.log, stopped);
}

TEST_F(PassesTest, UnclearedSurfaceIsFilledOnlyAroundASmallerFirstViewport) {
    scores_.add(13);
    build();
    stage_.screenBGColor = 0x00ABCDEF;
    // Viewport 0 covers all of 320 x 240, so even an uncleared surface needs no fill. The smaller
    // rectangle below leaves a border, and one fill in the screen colour results. Mode 6 draws no
    // background, so that fill can only come from the clearing step.
    ASSERT_EQ(render(0), 0);
    EXPECT_TRUE(stage_.fills.empty());
    viewports_[0].screenRect = {10, 10, 100, 100};
    ASSERT_EQ(render(0), 0);
    ASSERT_EQ(stage_.fills.size(), 1u);
    EXPECT_EQ(stage_.fills[0].colour, 0x00ABCDEFu);
    EXPECT_EQ(stage_.fills[0].rect.left, -1);  // the whole surface
}

TEST_F(PassesTest, BackgroundModes) {
    scores_.add(7, 0);
    build();
    RecordingBitmap *bitmap = bitmapOf(bitmaps_[1], kW, kH);
    bitmaps_[1].pixels = reinterpret_cast<uint8_t *>(&bitmaps_[1]);  // any non-null pixels
    camera_.fogColor = 0x00332211;                                   // 0x00BBGGRR
    // Red and blue change places and the alpha byte becomes FF: 0x00332211 turns into 0xFF112233.
    // The viewport's own colour is exchanged the same way but keeps alpha 0, and the screen colour
    // goes out unchanged.
    const uint32_t fog = 0xFF112233u;
    const uint32_t screen = 0x00445566u;
    stage_.screenBGColor = screen;
    viewports_[0].bgColor = 0x00778899;
    const uint32_t own = 0x00998877u;
    struct Case {
        int mode;
        bool withBitmap, fogOn, word3;
        int cleared;
        std::vector<uint32_t> fills;
        bool blits;
    };
    // Mode -1 tries the bitmap, then the fog colour, then the screen colour if the surface is
    // uncleared. Mode 2 uses the fog colour even with fog off, and mode 3 falls back from the
    // bitmap to the screen colour. Mode 4 fills only under the clear-mode word. Modes 0 and 7 draw
    // nothing although bitmap, fog and word are all on.
    const std::vector<Case> cases = {
        {-1, true, false, false, 1, {}, true},
        {-1, false, true, false, 1, {fog}, false},
        {-1, false, false, false, 1, {}, false},
        {-1, false, false, false, 0, {screen}, false},
        {0, true, true, true, 1, {}, false},
        {1, false, false, false, 1, {own}, false},
        {2, false, false, false, 1, {fog}, false},
        {3, true, false, false, 1, {}, true},
        {3, false, false, false, 1, {screen}, false},
        {4, false, false, false, 1, {}, false},
        {4, false, false, true, 1, {screen}, false},
        {5, false, false, false, 1, {screen}, false},  // no movie object
        {7, true, true, true, 1, {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " bitmap " << c.withBitmap
                                        << " fog " << c.fogOn << " word3 " << c.word3);
        viewports_[0].bgMode = c.mode;
        viewports_[0].bgBitmap = c.withBitmap ? 1 : -1;
        camera_.fogFlags = c.fogOn;
        // The fog word stays on in every case, so the camera's fogFlags alone decide whether fog
        // counts. All inputs are set anew on each turn, so the order of the cases does not matter.
        stage_.renderState.word[kRsFog] = 1;
        stage_.renderState.word[kRsClearMode] = c.word3;
        bitmap->calls.clear();
        ASSERT_EQ(render(c.cleared), 0);
        std::vector<uint32_t> colours;
        for (auto &f : stage_.fills) colours.push_back(f.colour);
        EXPECT_EQ(colours, c.fills);
        EXPECT_EQ(!bitmap->calls.empty(), c.blits);
    }
}

TEST_F(PassesTest, TiledBackgroundStartsByHeadingAndNeverDividesByZero) {
    scores_.add(13);
    build();
    BMPDATA &record = bitmaps_[0];
    record.pixels = reinterpret_cast<uint8_t *>(&record);
    RecordingBitmap *bitmap = bitmapOf(record, kW / 4, kH);
    STAGEVIEWPORT &vp = viewports_[0];
    vp.bgBitmap = 0;
    vp.bgOffsetX = vp.bgOffsetY = 0;
    struct Case {
        float heading;
        int firstX;
    };
    // A heading of half pi starts at x = 0 and one of pi at -3 * 320 / 4 = -240, three tiles of 80
    // further left. Both runs end with a tile at 240, whose right edge is the screen's right edge
    // at 320.
    for (const Case &c : {Case{kPi / 2, 0}, Case{kPi, -3 * kW / 4}}) {
        bitmap->calls.clear();
        ASSERT_EQ(stage_.RenderBackBitMap(&vp, 0, c.heading), 1);
        ASSERT_FALSE(bitmap->calls.empty());
        EXPECT_EQ(bitmap->calls[0].quad[0].x, c.firstX) << c.heading;
        // Tiles step by the bitmap's width and cover the screen.
        EXPECT_EQ(bitmap->calls.back().quad[0].x, kW - kW / 4);
    }
    // A bitmap or screen side of 0 tiles nothing, and mode 3 then fills.
    for (int side : {0, 1}) {
        bitmap->width = side ? kW / 4 : 0;
        stage_.screenWidth = side ? 0 : kW;
        bitmap->calls.clear();
        EXPECT_EQ(stage_.RenderBackBitMap(&vp, 0, 1), 0);
        EXPECT_TRUE(bitmap->calls.empty());
    }
    stage_.screenWidth = kW;
    bitmap->width = 0;
    vp.bgMode = 3;
    ASSERT_EQ(render(), 0);
    EXPECT_EQ(stage_.fills.size(), 1u);
}

TEST_F(PassesTest, CameraFieldOfViewAndFog) {
    scores_.add(15);  // material track
    scores_.add(7, 0, 0);
    float material[kMaterialValueCount] = {};
    // Ones leave a multiplied value as it was, so changes in the camera's results come from the
    // limits tested here and not from the material's numbers.
    for (float &m : material) m = 1;
    scores_[0].attachment = material;
    build();
    stage_.ModifyFrame();
    camera_.fieldOfView = 180;
    camera_.fogFlags = 1;
    camera_.fogStart = camera_.fogEnd = 20;
    stage_.renderState.word[kRsFog] = 1;
    ASSERT_TRUE(stage_.SetCamera());
    auto *cam = asCameraFrame(stage_.frameTable[1]);
    ASSERT_NE(cam, nullptr);
    // 180 degrees are about 3.1415923 radians; under the material track the result is held at
    // 2.1415923, which is 1 less. The equal fog distances of 20 are spread to an end of 21, so the
    // fog range does not have zero length.
    EXPECT_FLOAT_EQ(cam->fov, 2.1415923f);
    EXPECT_EQ(stage_.fogOn, 1);
    EXPECT_FLOAT_EQ(stage_.fogEnd, 21);
    // Without the material track the field of view is not limited.
    camera_.ignoreMaterial = 1;
    // SetCamera reads the camera record afresh and writes the same frame, so cam shows the new
    // value without another ModifyFrame.
    ASSERT_TRUE(stage_.SetCamera());
    EXPECT_FLOAT_EQ(cam->fov, 180 * 0.01745329f);
    // Fog needs render-state word 4.
    stage_.renderState.word[kRsFog] = 0;
    ASSERT_TRUE(stage_.SetCamera());
    EXPECT_EQ(stage_.fogOn, 0);
}

TEST_F(PassesTest, ViewportLightMasksApplyOnlyUnderWord13) {
    LIGHTDATA light{};
    light.kind = kLightDirectional;
    light.color = 0xFFFFFF;
    light.viewportMask = 0x00010000;  // viewport 2 only
    LIGHTDATA *lights[1] = {&light};
    stage_.casts.lights = lights;
    stage_.casts.lightCount = 1;
    stage_.renderState.word[kRsLighting] = 1;
    scores_.add(7, 0);
    scores_.add(8, 0);
    build();
    auto *lf = asLightFrame(stage_.frameTable[1]);
    ASSERT_NE(lf, nullptr);
    // Each viewport owns one byte of the mask. Viewport 0 owns 0xFF, which shares no bit with
    // 0x00010000, so the light goes off once word 13 is set. The viewport mask itself is computed
    // in both turns; the word only decides whether it is applied.
    for (int word13 : {0, 1}) {
        stage_.renderState.word[kRsViewportLightMasks] = word13;
        ASSERT_EQ(render(), 0);
        EXPECT_EQ(stage_.viewportLightMask, 0xFFu);
        EXPECT_EQ(lf->on, word13 ? 0 : 1) << word13;
    }
    // Word 13 is still 1 from the loop. Viewport 2 is rendered last, so the stage keeps its
    // values: 0x00FF0000 overlaps the light's 0x00010000 and the light is on again.
    viewports_[2].enabled = 1;
    ASSERT_EQ(render(), 0);
    EXPECT_EQ(stage_.viewportLightMask, 0x00FF0000u);
    EXPECT_EQ(stage_.viewportStencilValue, 0x44u);
    EXPECT_EQ(lf->on, 1);
}

// A camera at the origin looking down +z with the test's projection values.
class ViewTest : public PassesTest {
  protected:
    void SetUp() override {
        // The base set-up is called explicitly because gtest runs only the most derived SetUp. The
        // steps after it depend on each other: frames are built, then modified, then the camera is
        // chosen, and only then can a view be computed for viewport 0.
        PassesTest::SetUp();
        scores_.add(7, 0);
        build();
        stage_.ModifyFrame();
        ASSERT_TRUE(stage_.SetCamera());
        stage_.SetViewWorld(&viewports_[0]);
        cam_ = stage_.camera;
    }
    CCameraFrame *cam_ = nullptr;
};

TEST_F(ViewTest, ProjectionClipAndConversions) {
    // Half of 60 degrees has the tangent 0.577, so the x scale is 1.732 and the y scale 4/3 times
    // that, 2.309: the field of view is horizontal. The depth terms take z = 1 to 0 and z = 100 to
    // 1 after division by z.
    const float t = tanf(60 * 0.01745329f * 0.5f);
    EXPECT_FLOAT_EQ(stage_.view.projection.at(0, 0), 1 / t);
    EXPECT_FLOAT_EQ(stage_.view.projection.at(1, 1), (float(kW) / kH) / t);
    EXPECT_FLOAT_EQ(stage_.view.projection.at(2, 2), 100 / 99.0f);
    EXPECT_FLOAT_EQ(stage_.view.projection.at(3, 2), -100 / 99.0f);

    // Spheres of radius 1 at three distances.
    CModelFrame frame;
    frame.accumulatedScale = {1, 1, 1};
    geomIdentityMatrix(frame.transView);
    struct Sphere {
        float z;
        bool visible;
    };
    // The far plane lies at 100. A centre at 102 leaves the whole sphere beyond it, while one at
    // 100.5 still reaches back to 99.5 and is kept. The depth is written for rejected spheres as
    // well.
    for (const Sphere &s : {Sphere{5, true}, Sphere{102, false}, Sphere{100.5f, true}}) {
        float depth = -1;
        EXPECT_EQ(stage_.ClipCheck(&frame, {0, 0, s.z}, 1, &depth), s.visible) << s.z;
        EXPECT_FLOAT_EQ(depth, s.z);
    }
    // Far to the side is outside.
    float depth;
    EXPECT_FALSE(stage_.ClipCheck(&frame, {50, 0, 5}, 1, &depth));

    // Behind the camera: false and the zero vector.
    _GLVECTOR v{0, 0, -5};
    EXPECT_FALSE(stage_.WorldToViewport(&viewports_[0], &v));
    EXPECT_EQ(v.x, 0);
    EXPECT_EQ(v.y, 0);
    EXPECT_EQ(v.z, 0);
    v = {0, 0, 10};
    EXPECT_TRUE(stage_.WorldToViewport(&viewports_[0], &v));
    EXPECT_FLOAT_EQ(v.z, 10);

    float vx, vy;
    EXPECT_TRUE(stage_.ViewPort2ViewCordXY(viewports_, 0, 0, kH / 2, &vx, &vy));
    EXPECT_FLOAT_EQ(vx, -1);
    // The right edge is exclusive: x = 320 is already outside a rectangle that ends at 320. Index
    // 4 is refused because there are four viewports, 0 to 3.
    EXPECT_FALSE(stage_.ViewPort2ViewCordXY(viewports_, 0, kW, kH / 2, &vx, &vy));
    EXPECT_FALSE(stage_.ViewPort2ViewCordXY(viewports_, 4, 0, 0, &vx, &vy));
    viewports_[0].flags = 2;  // mirrored: the left edge is the far right
    EXPECT_TRUE(stage_.ViewPort2ViewCordXY(viewports_, 0, 0, kH / 2, &vx, &vy));
    EXPECT_FLOAT_EQ(vx, 1);
}

TEST_F(ViewTest, MirrorFlagsAndSortOrder) {
    for (auto [flags, count] : {std::pair{0u, 0}, {2u, 1}, {4u, 1}, {6u, 2}}) {
        viewports_[0].flags = flags;
        stage_.SetViewWorld(&viewports_[0]);
        EXPECT_EQ(stage_.mirrorCount, count) << flags;
    }
    FSECTORTBL a{}, b{};
    a.depth = 3;
    b.depth = 7;
    const FSECTORTBL *pa = &a, *pb = &b;
    // The comparator takes pointers to table entries, which are pointers themselves. Depth 3
    // against depth 7 gives 1, so the nearer entry sorts behind the farther one and drawing runs
    // from back to front.
    EXPECT_EQ(CompareRenderSectTbl(&pa, &pb), 1);
    EXPECT_EQ(CompareRenderSectTbl(&pb, &pa), -1);
    EXPECT_EQ(CompareRenderSectTbl(&pa, &pa), 0);
}

TEST_F(PassesTest, SortNeverWritesPastItsTable) {
    BMPDATA textures[1] = {};
    BMPTEXPARAM param{};
    textures[0].texParam = &param;
    BMPDATA *table[1] = {&textures[0]};
    stage_.casts.textures = table;
    stage_.casts.textureCount = 1;
    scores_.add(7, 0);
    for (float z : {5.0f, 10.0f, 7.0f}) scores_.add(1, 0).transform[kTransPosX + 2] = z;
    build();
    EXPECT_EQ(stage_.totalSectors, 3);
    FSECTORTBL *slots[2] = {};
    stage_.sortBuffer.table = slots;
    stage_.sortBuffer.capacity = 2;  // smaller than the entries
    stage_.trackRangeEnd = stage_.renderScoreCount;
    stage_.ModifyFrame();
    ASSERT_TRUE(stage_.SetCamera());
    stage_.SetViewWorld(&viewports_[0]);
    // The table is cut before it is sorted: the entries at 5 and 10 fill both slots in track
    // order, the one at 7 finds no room, and the two kept are then put in order as 10, 5.
    stage_.Sort3Dobject();
    ASSERT_EQ(stage_.sortBuffer.count, 2);
    EXPECT_FLOAT_EQ(slots[0]->depth, 10);  // farthest first
    EXPECT_FLOAT_EQ(slots[1]->depth, 5);
    // slots is local to this test while the stage lives on into TearDown, so the stage must give
    // up the pointer before it dangles.
    stage_.sortBuffer.table = nullptr;
    stage_.sortBuffer.capacity = 0;
}

TEST_F(PassesTest, SpecialFrameEdgeCases) {
    MOVIEDATA movie{};
    movie.color = {1, 1, 1, 0.5f};
    MOVIEDATA *movies[2] = {nullptr, &movie};
    stage_.casts.movies = movies;
    stage_.casts.movieCount = 2;
    BMPTEXPARAM param{};
    param.color = {1, 1, 1, 0.75f};
    param.flags = 1;  // follows the material track
    BMPDATA texture{};
    texture.texParam = &param;
    BMPDATA *textures[1] = {&texture};
    stage_.casts.textures = textures;
    stage_.casts.textureCount = 1;
    float material[kMaterialValueCount] = {};
    for (float &m : material) m = 1;
    material[kMatAlpha] = 2;
    scores_.add(15).attachment = material;  // 0
    scores_.add(16, 0);                     // 1: movie billboard, null record
    scores_.add(16, 1);                     // 2: movie billboard
    scores_.add(1, 0, 0);                   // 3: texture billboard under the material
    scores_.add(26, 5);                     // 4: particle out of range
    scores_.add(13);                        // 5
    scores_.add(11, -1, 5);                 // 6: sound under 5
    build();
    EXPECT_FALSE(asBillboardFrame(stage_.frameTable[1])->CheckMaterialTrack());
    EXPECT_TRUE(asBillboardFrame(stage_.frameTable[2])->CheckMaterialTrack());
    auto *b = asBillboardFrame(stage_.frameTable[3]);
    EXPECT_FALSE(b->CheckMaterialTrack());
    // The texture's alpha of 0.75 times the material's alpha of 2 would be 1.5; the stored colour
    // is held at 1.
    EXPECT_FLOAT_EQ(b->colour[3], 1);
    auto *p = asParticleFrame(stage_.frameTable[4]);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->object, nullptr);
    EXPECT_EQ(p->entry.flag1, 1);
    EXPECT_EQ(stage_.totalSectors, 4);

    // The sound frame: first visible frame after an invisible one keeps its velocity.
    auto *s = asSoundFrame(stage_.frameTable[6]);
    ASSERT_NE(s, nullptr);
    CFrame *parent = stage_.frameTable[5];
    parent->worldMatrix.at(3, 0) = 4;
    // The hidden call marks the history as broken. The next visible call sets the position to 4
    // but has no earlier visible position to subtract, so the 9 stays. The call after it gives 6 -
    // 4 = 2.
    s->velocity = {9, 9, 9};
    s->Modify3DSound(false);
    s->Modify3DSound(true);
    EXPECT_FLOAT_EQ(s->position.x, 4);
    EXPECT_FLOAT_EQ(s->velocity.x, 9);
    parent->worldMatrix.at(3, 0) = 6;
    s->Modify3DSound(true);
    EXPECT_FLOAT_EQ(s->velocity.x, 2);

    // Copy on write of the particle parameters.
    float floats[CParticleObject::kFloatParams] = {};
    int32_t ints[CParticleObject::kIntParams] = {};
    CParticleObject object;
    object.floatParams = floats;
    object.intParams = ints;
    EXPECT_TRUE(object.SetPTFloatParam(3, 2.5f));
    EXPECT_TRUE(object.SetPTIntParam(9, 7));
    EXPECT_FALSE(object.SetPTIntParam(10, 7));
    EXPECT_EQ(floats[3], 0);
    EXPECT_EQ(ints[9], 0);
    EXPECT_FLOAT_EQ(object.floatParams[3], 2.5f);
    EXPECT_EQ(object.intParams[9], 7);

    // Replacing a billboard's cast keeps the count balanced.
    scores_[3].castIndex = -1;
    // ModifyFrame notices the cast index of -1 and leaves a plain frame in slot 3; the total falls
    // from 4 to 3. The frame is looked up in the table again instead of through b, which refers to
    // the billboard.
    stage_.ModifyFrame();
    EXPECT_EQ(stage_.frameTable[3]->kind, kFramePlain);
    EXPECT_EQ(stage_.totalSectors, 3);
}

TEST_F(PassesTest, MotionBlurHistory) {
    scores_.add(0, 0);
    build();
    CModelFrame frame(&stage_);
    frame.CreateFrame(&stage_, 0, nullptr);
    // The fixture supplies no model record, so the frame is built on the stack and marked as a
    // model by hand before it takes over slot 0.
    frame.kind = kFrameModel;
    delete stage_.frameTable[0];
    stage_.frameTable[0] = &frame;
    // A count of 0 is accepted and leaves no history, while 101 and a track outside the list are
    // refused. The first reset finds the history of 3 and answers true; the second has nothing
    // left to drop.
    EXPECT_TRUE(stage_.EXSetMotionBlur(0, 0, 3));
    EXPECT_EQ(frame.blurWords[0], 0);
    EXPECT_FALSE(stage_.EXSetMotionBlur(0, 101, 1));
    EXPECT_FALSE(stage_.EXSetMotionBlur(1, 3, 1));
    ASSERT_TRUE(stage_.EXSetMotionBlur(0, 3, -0.5f));
    EXPECT_FLOAT_EQ(frame.blurFloat, 0.5f);
    EXPECT_EQ(frame.blurWords[0], 3);
    EXPECT_TRUE(stage_.EXResetMotionBlur(0));
    EXPECT_FALSE(stage_.EXResetMotionBlur(0));
    // The frame lives on the stack, so the slot must be empty before TearDown deletes the table's
    // entries.
    stage_.frameTable[0] = nullptr;
}

TEST_F(PassesTest, PickListsViewportsAndSwitches) {
    viewports_[1].enabled = viewports_[2].enabled = 1;
    viewports_[1].stageRect = {0, 0, 100, 100};
    viewports_[2].stageRect = {50, 50, 150, 150};
    // Point (75, 75) lies in all three rectangles and the highest index wins. (10, 10) misses
    // viewport 2 and gives 1. After viewport 0 is disabled, (300, 200) still answers 0, so 0 is
    // also the answer when no enabled viewport matches.
    EXPECT_EQ(stage_.EXFindViewport(75, 75), 2);
    EXPECT_EQ(stage_.EXFindViewport(10, 10), 1);
    viewports_[0].enabled = 0;
    EXPECT_EQ(stage_.EXFindViewport(300, 200), 0);

    int list[] = {4, -1};
    // The list ends at -1. With the first switch on, the listed tracks are excluded; with it off,
    // only they can be picked. A null list with the last switch on allows picking again.
    stage_.EXSetPickUpTrack(list, true, false);
    EXPECT_FALSE(stage_.IsPickUpCheckOn(4));
    EXPECT_TRUE(stage_.IsPickUpCheckOn(3));
    stage_.EXSetPickUpTrack(list, false, false);
    EXPECT_TRUE(stage_.IsPickUpCheckOn(4));
    EXPECT_FALSE(stage_.IsPickUpCheckOn(3));
    stage_.EXSetPickUpTrack(nullptr, false, true);
    EXPECT_TRUE(stage_.IsPickUpCheckOn(3));

    scores_.add(13);
    build();
    int track = 5, sector = 5, viewport = 5;
    // The outputs start at 5 to show that they are written. The pick hits no track and reports -1,
    // but the viewport under the point is still found.
    stage_.EXGetPickedModelEX(75, 75, 0, 0, 0, 0, 0, &track, &sector, &viewport);
    EXPECT_EQ(track, -1);
    EXPECT_EQ(viewport, 2);

    int cast = 0;
    stage_.pickedTrack = -1;
    EXPECT_FALSE(stage_.SerachPickedBoneName(&cast, &sector, const_cast<char *>("b")));
    EXPECT_EQ(cast, -1);
    EXPECT_EQ(sector, -1);
}

TEST_F(PassesTest, BoneNameWalkStopsAtIndexesOutsideTheModel) {
    SECTDATA sectors[3] = {};
    char names[3][4] = {"a", "b", "c"};
    for (int i = 0; i < 3; ++i) {
        // Unused bone slots need -1, because 0 would link back to sector 0.
        for (int &b : sectors[i].bones) b = -1;
        sectors[i].name = names[i];
    }
    sectors[0].bones[0] = 1;
    sectors[1].bones[0] = 77;  // outside: ends the walk
    sectors[2].bones[0] = 2;   // itself: visited marks end it
    SECTDATA *ptrs[3] = {&sectors[0], &sectors[1], &sectors[2]};
    MODELDATA model{};
    model.sectors = ptrs;
    model.sectorCount = 3;
    MODELDATA *models[1] = {&model};
    stage_.casts.models = models;
    stage_.casts.modelCount = 1;
    scores_.add(0, 0);
    scores_.attach(stage_);
    stage_.pickedTrack = 0;
    stage_.pickedModelCast = -1;
    struct Case {
        int sector;
        const char *name;
        bool found;
    };
    // The walk starts with the picked sector itself and follows its links. From 0 it reaches 1,
    // where 77 ends it before "c" can be found. Cast and sector are reported whether or not the
    // name is found.
    for (const Case &c : {Case{0, "b", true}, Case{0, "c", false}, Case{2, "c", true},
                          Case{2, "a", false}, Case{1, "zz", false}}) {
        stage_.pickedSector = c.sector;
        int cast, sector;
        EXPECT_EQ(stage_.SerachPickedBoneName(&cast, &sector, const_cast<char *>(c.name)), c.found)
            << c.sector << " " << c.name;
        EXPECT_EQ(cast, 0);
        EXPECT_EQ(sector, c.sector);
    }
    // This table was not made by CreateTrack, so it is withheld from destroyFrames, which would
    // delete it.
    stage_.frameTable = nullptr;
}

TEST(ScreenMapping, SurfaceToStageAndBack) {
    CStageNull stage;
    stage.screenWidth = 1280;
    stage.screenHeight = 720;
    stage.stageWidth = 640;
    stage.stageHeight = 360;
    struct Case {
        int x, y, sx, sy;
    };
    // The surface is twice the stage size, so coordinates halve and round toward zero: 1279 gives
    // 639 and -3 gives -1. INT32_MAX times 640 does not fit in 32 bits, so the last case needs a
    // wider intermediate value.
    for (const Case &c : {Case{1279, 719, 639, 359}, Case{0, 0, 0, 0}, Case{-3, -3, -1, -1},
                          Case{INT32_MAX, INT32_MIN, INT32_MAX / 2, INT32_MIN / 2}}) {
        int x = c.x, y = c.y;
        stage.RealToVertualMousePosition(&x, &y);
        EXPECT_EQ(x, c.sx) << c.x;
        EXPECT_EQ(y, c.sy) << c.y;
    }
    // With an offset, and back again; large values saturate instead of wrapping.
    stage.screenOffsetX = 100;
    stage.screenOffsetY = 20;
    // The offset comes off before scaling: (101 - 100) / 2 gives 0. On the way back it is added
    // after scaling: 320 * 2 + 100 = 740 and 180 * 2 + 20 = 380.
    int x = 101, y = 21;
    stage.RealToVertualMousePosition(&x, &y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    x = 320, y = 180;
    stage.VertualToRealMousePosition(&x, &y);
    EXPECT_EQ(x, 740);
    EXPECT_EQ(y, 380);
    x = INT32_MAX, y = INT32_MIN;
    stage.VertualToRealMousePosition(&x, &y);
    EXPECT_EQ(x, INT32_MAX);
    EXPECT_EQ(y, INT32_MIN);
    // A side of 0 in the divisor gives 0 instead of a division. In the other direction a screen
    // height of 0 zeroes x as well, although the width is still valid.
    stage.stageWidth = 0;
    stage.VertualToRealMousePosition(&x, &y);
    EXPECT_EQ(x, 0);
    stage.stageWidth = 640;
    stage.screenHeight = 0;
    x = y = 5;
    stage.RealToVertualMousePosition(&x, &y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
}

}  // namespace
