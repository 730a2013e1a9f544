// The stage objects of a project over model records from written content files and hand-built
// picture and text records: what EXCreateStageObject makes per cast kind and per track type, the
// order of the player callbacks, that EXDeleteStageObject leaves no record pointing at an object,
// the per-cast operations, frame replacement, the model edits and allocation failures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <vector>

#include "content/stage/pz_lod_skin.h"
#include "content/stage/pz_render_target.h"
#include "content/stage/pz_special_frames.h"
#include "content/stage/pz_text_texture.h"
#include "tests/content/stage/stage_support.h"
#include "tests/support/fault_injection.h"

namespace {

using tavi::test::content::factories;
using tavi::test::content::GeometryBlock;
using tavi::test::content::ModelFiles;
using tavi::test::content::ModelRecord;
using tavi::test::content::RecordingStage;
using tavi::test::content::RecordingTexture;
using tavi::test::content::ScoreList;
using tavi::test::content::SectorWriter;

// One release callback as logRelease saw it. The equality lets whole vectors be compared, so the
// tests check the order of the calls as well as their number.
struct Call {
    int kind, index;
    bool operator==(const Call &o) const { return kind == o.kind && index == o.index; }
};

// A one-triangle model whose sectors name the given textures (-1: none) and names.
std::string triangleModel(std::vector<int> textures, std::vector<const char *> names = {}) {
    // The three vertices are shared by all the polygons. Entry i of the textures adds one polygon
    // and one sector and ties them together by the number i, so {0, -1} gives two sectors of one
    // triangle each, the second without a texture.
    ModelRecord m;
    m.vertices = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    for (size_t i = 0; i < textures.size(); ++i) {
        m.polygons.push_back({0, 1, 2});
        m.polygonSectors.push_back(static_cast<uint16_t>(i));
        SectorWriter w;
        // A names list shorter than the textures is allowed; the remaining sectors are called "s".
        w.kind(0).name(i < names.size() ? names[i] : "s");
        if (textures[i] >= 0) w.texture(textures[i]);
        m.sectors.push_back(w.bytes());
    }
    return m.bytes();
}

// The recording stage with its render-target calls counted.
class TargetStage : public RecordingStage {
  public:
    // The cast is logged before the answer is chosen, so a creation made to fail shows up in made
    // as well.
    int CreateRenderedTexture(RENDEREDTEXTBL *slot) override {
        made.push_back(slot->castIndex);
        return failCreate ? 0 : 1;
    }
    void ReleaseRenderdTexture(RENDEREDTEXTBL *slot) override {
        released.push_back(slot->castIndex);
    }
    // What the render-target pass asked of the back end, one entry per drawn target.
    struct Drawn {
        // The fill colour as the pass handed it over, with the alpha in its top byte.
        uint32_t fill;
        RECT view;
        int32_t textures, lighting, rangeBegin, rangeEnd;
        bool toTexture;
        int copiedCast;
    };
    // Opens a new entry in drawn. The hooks below write into drawn.back(), so they rely on the
    // pass filling a target before it sets the view, renders and copies; on an empty vector back()
    // would be undefined.
    void FillBuffer(unsigned int colour, RECT *) override {
        Drawn d{};
        d.fill = colour;
        drawn.push_back(d);
    }
    void RenderViewInit(STAGEVIEWPORT *v) override { drawn.back().view = v->screenRect; }
    // Copies the settings at the moment of drawing. The pass puts the stage's own values back
    // afterwards, so a test looking at the stage later could not see what a target was drawn with.
    int Render3DMain(int lights) override {
        Drawn &d = drawn.back();
        d.textures = renderState.word[kRsTextures];
        d.lighting = renderState.word[kRsLighting];
        d.rangeBegin = trackRangeBegin;
        d.rangeEnd = trackRangeEnd;
        d.toTexture = renderingToTexture != 0;
        return RecordingStage::Render3DMain(lights);
    }
    void CopyRenderedTexSurface(RENDEREDTEXTBL *slot) override {
        drawn.back().copiedCast = slot->castIndex;
    }
    // Cast indexes in the order of the calls, one entry per call.
    std::vector<int> made, released;
    std::vector<Drawn> drawn;
    bool failCreate = false;
};

// A small project for the stage: model 0 with two sectors, model 1 with one, model 2 empty; three
// textures and three bitmaps, of which some lack pixels and one of each kind is linked to another;
// one text and one light. A test adds its tracks to scores_ and then calls create(), which hands
// the block and the render list to the stage.
class StageObjectsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        factories().reset();
        // Model 0 has the sector "body" with texture 0 and the sector "bare" without a texture.
        // Model 1 has a single sector with texture 1, which is a texture record without pixels.
        models_ = files_.load({triangleModel({0, -1}, {"body", "bare"}), triangleModel({1})});
        ASSERT_NE(models_, nullptr);
        // The third record has no sectors and so never gets a model object; tests use index 2
        // where they need a cast that exists but cannot be made.
        modelTable_ = {models_[0], models_[1], &emptyModel_};
        for (int i = 0; i < 3; ++i) {
            textures_.emplace_back();
            // -1 means that the record is not linked to another cast. A zeroed record would name
            // cast 0.
            textures_.back().linkedCast = -1;
            bitmaps_.emplace_back();
            bitmaps_.back().linkedCast = -1;
        }
        // Sized once before addresses into it are taken, as a vector that grows moves its
        // elements. Entries 0 to 2 belong to the textures and 3 to 5 to the bitmaps.
        headers_.resize(6);
        for (int i = 0; i < 3; ++i) {
            textures_[i].header = &headers_[i];
            bitmaps_[i].header = &headers_[3 + i];
            // Different counts within a kind make a copied one visible: texture 2 starts with 12
            // and must end with the 10 of texture 0, and bitmap 2 starts with 12 and must end with
            // the 11 of bitmap 1.
            headers_[i].biClrUsed = headers_[3 + i].biClrUsed = 10 + i;
        }
        // Texture 1 is left without pixels, as is bitmap 0 further down, so both kinds have a
        // record that gets no object.
        textures_[0].pixels = textures_[2].pixels = pixels_;
        textures_[2].linkedCast = 0;
        bitmaps_[1].pixels = bitmaps_[2].pixels = pixels_;
        bitmaps_[2].linkedCast = 1;
        // The tables hold addresses of the records, so they are filled after the records are
        // complete. A deque also keeps its elements in place when it grows at the end.
        for (auto &t : textures_) textureTable_.push_back(&t);
        for (auto &b : bitmaps_) bitmapTable_.push_back(&b);
        textTable_ = {&text_};
        lightTable_ = {&light_};
        block_.modelCount = 3;
        // The block points at the vector's storage, so a test can swap an entry of modelTable_
        // before create() without touching the block.
        block_.models = modelTable_.data();
        block_.textureCount = 3;
        block_.textures = textureTable_.data();
        block_.bitmapCount = 3;
        block_.bitmaps = bitmapTable_.data();
        block_.textCount = 1;
        block_.texts = textTable_.data();
        block_.lightCount = 1;
        block_.lights = lightTable_.data();
    }
    // Runs after a failed assertion too, and while the records are still alive. Tests that deleted
    // the objects themselves come through here a second time, so the deletion must also work on an
    // emptied stage.
    void TearDown() override { stage_.EXDeleteStageObject(false, true); }

    // The context is the fixture itself, given to the stage as the last argument in
    // createAttached().
    static void logRelease(int kind, int index, void *c) {
        static_cast<StageObjectsTest *>(c)->releases_.push_back({kind, index});
    }

    // The usual way in: hands the tracks added so far to the stage and makes the objects. Tracks
    // have to be added to scores_ before this call.
    int32_t create(bool withRelease = true) {
        attach();
        return createAttached(withRelease);
    }
    // The render list without the list's own frame table: the stage makes its own.
    void attach() {
        // Gives the stage the list and its count, which createAttached() reads back from the
        // stage. The call must therefore come first.
        scores_.attach(stage_);
        stage_.frameTable = nullptr;
    }
    // The same over the list attached already (allocates nothing of the test's own).
    int32_t createAttached(bool withRelease) {
        // The sixth argument is false for a first creation and true when restoring after a lost
        // surface. The ninth switches the making of pictures on; without it textures and bitmaps
        // get no objects.
        return stage_.EXCreateStageObject(&block_, stage_.renderScoreCount, stage_.renderScores,
                                          nullptr, nullptr, false, true, viewports_, true, true,
                                          false, true, withRelease ? logRelease : nullptr, nullptr,
                                          nullptr, this);
    }
    // Tracks for render targets: 0 camera, 1 model with child 2, 3 a second top-level model.
    int32_t createWithTargetTracks() {
        // The camera comes first because the render-target calls name their camera by track index,
        // and 0 is the one used. The model tracks behind it give two top-level subtrees, 1 to 2
        // and 3 alone, for the subtree command.
        scores_.add(kTrackTypeCamera, 0);
        scores_.add(0, 0);
        scores_.add(0, 0, 1);
        scores_.add(0, 1);
        return create();
    }
    // Null while the record has no object, as for the empty model or after a deletion.
    CModel *model(int i) { return static_cast<CModel *>(modelTable_[i]->modelObject); }

    ModelFiles files_;
    MODELDATA **models_ = nullptr;
    MODELDATA emptyModel_{};
    std::deque<BMPDATA> textures_, bitmaps_;
    std::vector<BITMAPINFOHEADER> headers_;
    TEXTDATA text_{};
    LIGHTDATA light_{};
    // The contents do not matter to these tests; a record counts as having pixels when its pointer
    // is not null.
    uint8_t pixels_[16] = {};
    std::vector<MODELDATA *> modelTable_;
    std::vector<BMPDATA *> textureTable_, bitmapTable_;
    std::vector<TEXTDATA *> textTable_;
    std::vector<LIGHTDATA *> lightTable_;
    CASTTABLEBLOCK block_{};
    STAGEVIEWPORT viewports_[kStageViewports]{};
    ScoreList scores_;
    // Declared after the records, tables and render list that it points into, so it is destroyed
    // before them.
    TargetStage stage_;
    std::vector<Call> releases_;
};

TEST_F(StageObjectsTest, MakesTheObjectOfEveryCastKindAndReleasesTheirDataInOrder) {
    // Viewport 1 gets a rectangle of its own so that the check on stageRect further down can tell
    // a copied rectangle from a zeroed one.
    viewports_[1].screenRect = {1, 2, 30, 40};
    ASSERT_EQ(create(), ERR_OK);
    EXPECT_TRUE(stage_.ready);
    // Models: one object per record with sectors.
    ASSERT_NE(model(0), nullptr);
    EXPECT_TRUE(model(0)->created);
    EXPECT_EQ(model(0)->data, models_[0]);
    ASSERT_NE(model(1), nullptr);
    EXPECT_EQ(model(2), nullptr);
    // Textures: every record is flagged, those with pixels get an object, links copy the count.
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        // The flag is set on texture 1 as well, which has no pixels and no object.
        EXPECT_TRUE(textures_[k].flags & 0x2);
        EXPECT_EQ(textures_[k].stageObject != nullptr, textures_[k].pixels != nullptr);
    }
    EXPECT_EQ(headers_[2].biClrUsed, 10u);
    // Textures 0 and 2. A linked texture has an object of its own besides taking over the palette
    // count.
    EXPECT_EQ(tavi::test::content::RecordingTexture::live(), 2);
    EXPECT_EQ(
        static_cast<tavi::test::content::RecordingTexture *>(textures_[0].stageObject)->created,
        &textures_[0]);
    // Bitmaps: those with pixels, through the back end's maker.
    EXPECT_EQ(bitmaps_[0].stageObject, nullptr);
    EXPECT_NE(bitmaps_[1].stageObject, nullptr);
    EXPECT_NE(bitmaps_[2].stageObject, nullptr);
    EXPECT_EQ(headers_[5].biClrUsed, 11u);
    // Bitmaps 1 and 2; bitmap 0 has no pixels and does not reach the back end.
    EXPECT_EQ(stage_.bitmapsMade, 2);
    // A text without a box width has no object.
    EXPECT_EQ(text_.textObject, nullptr);
    EXPECT_EQ(viewports_[1].stageRect.right, 30);
    EXPECT_EQ(stage_.effectTarget, -1);
    EXPECT_EQ(stage_.defaultCameraTrack, -1);
    EXPECT_NE(stage_.workModelFrame, nullptr);
    // Kind 0 is the models, 1 the textures, 2 the bitmaps. The empty model is not released and
    // neither is the bitmap without pixels, while texture 1 is released although it has none.
    EXPECT_EQ(releases_,
              (std::vector<Call>{{0, 0}, {0, 1}, {1, 0}, {1, 1}, {1, 2}, {2, 1}, {2, 2}}));
    EXPECT_TRUE(stage_.textureDataReleased);

    // Deleting clears the records as well as the stage: a pointer left in a record would look like
    // a made object to the next creation.
    stage_.EXDeleteStageObject(false, true);
    EXPECT_FALSE(stage_.ready);
    for (MODELDATA *m : modelTable_) EXPECT_EQ(m->modelObject, nullptr);
    for (auto &t : textures_) EXPECT_EQ(t.stageObject, nullptr);
    for (auto &b : bitmaps_) EXPECT_EQ(b.stageObject, nullptr);
    EXPECT_EQ(tavi::test::content::RecordingTexture::live(), 0);
    EXPECT_EQ(stage_.frameTable, nullptr);
    EXPECT_EQ(stage_.workModelFrame, nullptr);
    EXPECT_EQ(stage_.casts.modelCount, 0);
    EXPECT_EQ(stage_.casts.textureCount, 0);
    EXPECT_EQ(stage_.casts.bitmapCount, 0);
    EXPECT_EQ(stage_.renderScoreCount, 0);
}

TEST_F(StageObjectsTest, WithoutTexturesTheStageKeepsItsTextureCountAndDeletesNoTexture) {
    attach();
    // A count set by hand that differs from the block's 3, so that a creation which took over the
    // block's textures would be noticed.
    stage_.casts.textureCount = 1;
    ASSERT_EQ(
        stage_.EXCreateStageObject(&block_, 0, nullptr, nullptr, nullptr, false, true, viewports_,
                                   false, true, false, false, nullptr, nullptr, nullptr, this),
        ERR_OK);
    EXPECT_EQ(stage_.casts.textureCount, 1);
    EXPECT_EQ(stage_.casts.bitmapCount, 0);
    EXPECT_EQ(textures_[0].stageObject, nullptr);
    EXPECT_EQ(bitmaps_[1].stageObject, nullptr);
    // The flag that a normal creation puts on each texture record is missing too, so the texture
    // step was skipped as a whole.
    EXPECT_EQ(textures_[0].flags & 0x2, 0u);
    // Without the texture switch the texture objects survive the deletion.
    stage_.EXDeleteStageObject(false, false);
    EXPECT_EQ(stage_.casts.textureCount, 1);
}

TEST_F(StageObjectsTest, FramesFollowTheTrackTypes) {
    struct Track {
        // The cast may carry the kCastFollowers bit; the parent is a track index, with -1 for a
        // top-level track.
        int type, cast, parent;
        int kind;  // 0: no frame
    };
    // A type 0 track becomes a plain frame when its cast is -1 or has no model object (cast 2).
    // The kCastFollowers bit does not hinder the lookup of model 1. The light track with cast 5
    // lies past the single light and gets no frame. Type 9 has no frame but is listed among the
    // movie tracks.
    const std::vector<Track> tracks = {
        {0, 0, -1, kFrameModel},
        {0, -1, 0, kFramePlain},
        {0, 2, -1, kFramePlain},
        {0, 1 | kCastFollowers, 0, kFrameModel},
        {13, -1, 1, kFramePlain},
        {9, 0, -1, 0},
        {8, 0, -1, kFrameLight},
        {8, 5, -1, 0},
        {1, 0, -1, kFrameBillboard},
        {7, 0, -1, kFrameCamera},
        {11, 0, -1, kFrame3DSound},
        {16, 0, -1, kFrameBillboard},
        {25, 0, -1, kFrameBillboard},
        {26, 0, -1, kFrameParticle},
        {29, 0, -1, kFrameProcedural},
        {30, 0, -1, kFrameProcedural3D},
        {5, 0, -1, 0},
        {9, 0, 0, 0},
    };
    for (const Track &t : tracks) scores_.add(t.type, t.cast, t.parent);
    ASSERT_EQ(create(), ERR_OK);
    for (size_t i = 0; i < tracks.size(); ++i) {
        SCOPED_TRACE(i);
        CFrame *f = stage_.frameTable[i];
        if (!tracks[i].kind) {
            EXPECT_EQ(f, nullptr);
            continue;
        }
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->kind, tracks[i].kind);
        EXPECT_EQ(f->trackIndex, static_cast<int>(i));
    }
    // The table has one entry more than there are tracks, and that last one is null.
    EXPECT_EQ(stage_.frameTable[tracks.size()], nullptr);
    // Parents are given as track indexes and end up as pointers to the frames of those tracks.
    EXPECT_EQ(stage_.frameTable[1]->parent, stage_.frameTable[0]);
    EXPECT_EQ(stage_.frameTable[4]->parent, stage_.frameTable[1]);
    // Tracks 5 and 17 are the two of type 9. They keep their order in the list, and the second is
    // found although it has a parent.
    EXPECT_EQ(stage_.movieTrackCount, 2);
    EXPECT_EQ(stage_.movieTracks[0], 5);
    EXPECT_EQ(stage_.movieTracks[1], 17);
    // The light track without a light record gets no place in the list.
    ASSERT_EQ(stage_.lightTrackCount, 1);
    EXPECT_EQ(stage_.lightTracks[0], 6);
    // Three model sectors, and one render entry each for the three billboards, the particle
    // frame and the 3D procedural frame.
    EXPECT_EQ(stage_.totalSectors, 8);

    stage_.EXDeleteStageObject(false, true);
    EXPECT_EQ(stage_.totalSectors, 0);
    EXPECT_EQ(stage_.movieTracks, nullptr);
    EXPECT_EQ(stage_.lightTracks, nullptr);
}

TEST_F(StageObjectsTest, AFailedModelGivesItsTracksPlainFramesAndNoObject) {
    // With a limit of 0 the first sector is refused already, so both models with sectors fail. The
    // creation as a whole still succeeds, and the track falls back to the frame it would get
    // without a cast.
    factories().failing = tavi::test::content::FactoryLog::kSector;
    factories().failAfter = 0;
    scores_.add(0, 0);
    ASSERT_EQ(create(), ERR_OK);
    EXPECT_EQ(model(0), nullptr);
    EXPECT_EQ(model(1), nullptr);
    ASSERT_NE(stage_.frameTable[0], nullptr);
    EXPECT_EQ(stage_.frameTable[0]->kind, kFramePlain);
}

TEST_F(StageObjectsTest, EveryAllocationFailureEndsInAStageThatDeletesCleanly) {
    // One track each for a model, a plain child, a movie and a light, so that the frames and both
    // track lists are among the allocations that fail in turn.
    scores_.add(0, 0).visible = 1;
    scores_.add(13, -1, 0);
    scores_.add(9, 0);
    scores_.add(8, 0);
    // The recording back end's bitmaps are not made under the injector.
    for (auto &b : bitmaps_) b.pixels = nullptr;
    // Set when a run ends in an error, to prove at the end that failures did reach the creation.
    bool errors = false;
    const long calls = tavi::test::forEachAllocationFailure(
        [&] { attach(); },
        [&] {
            // No release callback here: logRelease pushes into a vector, and that allocation would
            // be counted and failed along with the stage's.
            const int32_t result = createAttached(false);
            EXPECT_TRUE(result == ERR_OK || result == ERR_PROJECT);
            // The result and the ready flag must agree, since the flag is what the per-cast
            // operations look at.
            EXPECT_EQ(stage_.ready != 0, result == ERR_OK);
            // A failed allocation may still give ERR_OK, as with a model that could not be made.
            // What must then be there is the frame table and both track lists at full length.
            if (result == ERR_OK) {
                ASSERT_NE(stage_.frameTable, nullptr);
                EXPECT_EQ(stage_.movieTrackCount, 1);
                EXPECT_EQ(stage_.lightTrackCount, 1);
            } else {
                // An error leaves no half-built frame table behind.
                EXPECT_EQ(stage_.frameTable, nullptr);
                // Not ready: the per-cast operations refuse.
                EXPECT_FALSE(stage_.EXCastChangeRun(kCastModel, 0));
                EXPECT_FALSE(stage_.EXCopyCast(kCastBitmap, 1, 0, 0));
                EXPECT_FALSE(stage_.EXReCreateCast(kCastTexture, 0, false));
                errors = true;
            }
        },
        [&](long, bool) {
            // Runs after each attempt, successful or not, and must bring the records back to the
            // state without objects, from which the next attempt starts.
            stage_.EXDeleteStageObject(false, true);
            for (MODELDATA *m : modelTable_) EXPECT_EQ(m->modelObject, nullptr);
            for (auto &t : textures_) EXPECT_EQ(t.stageObject, nullptr);
            EXPECT_EQ(stage_.totalSectors, 0);
            // The deletion cleared the counts; the next run starts from the same block.
        },
        tavi::test::AllocationRuns{});
    // Together with the flag below this guards against a loop that injected nothing and so passed
    // without testing anything.
    EXPECT_GT(calls, 5);
    EXPECT_TRUE(errors);
}

TEST_F(StageObjectsTest, ALostSurfaceKeepsModelsAndFramesAndRemakesRenderTargets) {
    scores_.add(0, 0);
    scores_.add(13);
    ASSERT_EQ(create(), ERR_OK);
    // A slot in use made by hand, without a creation call. Slot 3 and not 0, so that the stage has
    // to look past free slots to find it.
    stage_.renderTargets[3].inUse = 1;
    stage_.renderTargets[3].castIndex = 7;
    CModel *kept = model(0);
    CFrame *frame = stage_.frameTable[0];
    void *texture = textures_[0].stageObject;

    // The first argument says that the surface was lost, the second that textures stay.
    stage_.EXDeleteStageObject(true, false);
    EXPECT_FALSE(stage_.ready);
    EXPECT_EQ(stage_.released, std::vector<int>{7});
    // The slot stays marked while its surface is gone. That mark tells the restoring creation
    // which targets to make again.
    EXPECT_TRUE(stage_.renderTargets[3].inUse);
    EXPECT_EQ(model(0), kept);
    EXPECT_EQ(stage_.frameTable[0], frame);
    EXPECT_EQ(textures_[0].stageObject, texture);
    // Bitmaps do not survive a lost surface, unlike textures, models and frames.
    EXPECT_EQ(bitmaps_[1].stageObject, nullptr);

    releases_.clear();
    // The same block and render list as before, with the sixth argument true: what survived is
    // kept, and the bitmaps and render targets are made again.
    ASSERT_EQ(stage_.EXCreateStageObject(&block_, stage_.renderScoreCount, stage_.renderScores,
                                         nullptr, nullptr, true, true, viewports_, true, true,
                                         false, false, logRelease, nullptr, nullptr, this),
              ERR_OK);
    EXPECT_TRUE(stage_.ready);
    EXPECT_EQ(stage_.made, std::vector<int>{7});
    EXPECT_EQ(model(0), kept);
    EXPECT_EQ(stage_.frameTable[0], frame);
    EXPECT_EQ(textures_[0].stageObject, texture);
    EXPECT_NE(bitmaps_[1].stageObject, nullptr);
    // Restoring releases no model data again.
    EXPECT_EQ(releases_, (std::vector<Call>{{1, 0}, {1, 1}, {1, 2}, {2, 1}, {2, 2}}));
    // The slot was set by hand, so it is freed by hand before TearDown deletes the objects.
    stage_.renderTargets[3].inUse = 0;
}

TEST_F(StageObjectsTest, RebuildingTheRenderListMakesEveryFrameAgain) {
    scores_.add(0, 0);
    ASSERT_EQ(create(), ERR_OK);
    // The new list has a plain frame, a child of it with model 1, and a movie track. It differs
    // from the old single track in its length and in the kind of frame at track 0.
    ScoreList next;
    next.add(13);
    next.add(0, 1, 0);
    next.add(9);
    // The stage takes an array of pointers to the tracks, not the tracks themselves, so next has
    // to stay alive as long as the list is in use.
    std::vector<RENDERSCORE *> list = {&next[0], &next[1], &next[2]};
    std::vector<CFrame *> keep(stage_.frameTable, stage_.frameTable + 1);
    ASSERT_TRUE(stage_.EXChangeRenderScore(3, list.data(), true));
    EXPECT_EQ(stage_.renderScoreCount, 3);
    // The range of tracks to draw follows the new length, with a rebuild and without one.
    EXPECT_EQ(stage_.trackRangeEnd, 3);
    EXPECT_EQ(stage_.frameTable[0]->kind, kFramePlain);
    EXPECT_EQ(stage_.frameTable[1]->kind, kFrameModel);
    EXPECT_EQ(stage_.frameTable[1]->parent, stage_.frameTable[0]);
    EXPECT_EQ(stage_.movieTrackCount, 1);
    // Model 1 has one sector, and the plain and the movie track add none. The two sectors of the
    // old frame of model 0 must have been taken off, or the sum would be 3.
    EXPECT_EQ(stage_.totalSectors, 1);
    // Without rebuild only the list changes.
    ASSERT_TRUE(stage_.EXChangeRenderScore(2, list.data(), false));
    EXPECT_EQ(stage_.trackRangeEnd, 2);
    // The frame past the shortened list is still there, since the frames were not touched.
    EXPECT_EQ(stage_.frameTable[1]->kind, kFrameModel);
    // Puts the length back to the three tracks for which the frames were built.
    stage_.EXChangeRenderScore(3, list.data(), false);
}

TEST_F(StageObjectsTest, PerCastOperationsAndTheirEdges) {
    scores_.add(0, 0);
    scores_.add(0, 1);
    // Track 2 names the same model as track 0 but carries the kCastFollowers bit, to see whether
    // the rebuilding finds it as well.
    scores_.add(0, 0 | kCastFollowers);
    ASSERT_EQ(create(), ERR_OK);
    struct Case {
        const char *what;
        std::function<bool()> call;
        bool result;
    };
    // The cases run in this order on one stage, and the checks below the loop look at their sum.
    // True does not always mean that an object was made: the texture without pixels answers true
    // and ends without one. Each table of models and pictures has three entries, so index 3 is the
    // first outside.
    const std::vector<Case> cases = {
        {"recreate model 0", [&] { return stage_.EXReCreateCast(kCastModel, 0, false); }, true},
        {"model without sectors", [&] { return stage_.EXReCreateCast(kCastModel, 2, false); },
         false},
        {"model outside the table", [&] { return stage_.EXReCreateCast(kCastModel, 3, false); },
         false},
        {"negative index", [&] { return stage_.EXReCreateCast(kCastBitmap, -1, false); }, false},
        {"texture with pixels", [&] { return stage_.EXCastChangeRun(kCastTexture, 0); }, true},
        {"texture without pixels", [&] { return stage_.EXCastChangeRun(kCastTexture, 1); }, true},
        {"bitmap copy", [&] { return stage_.EXCopyCast(kCastBitmap, 1, 0, 0); }, true},
        {"text", [&] { return stage_.EXReCreateCast(kCastText, 0, false); }, true},
        {"movie table missing", [&] { return stage_.EXReCreateCast(kCastMovie, 0, false); }, false},
        {"camera is no object kind", [&] { return stage_.EXReCreateCast(kCastCamera, 0, false); },
         false},
        {"max value of a sound", [&] { return stage_.ChangeMaxValue(kCastSound, 50); }, false},
        {"max value of a midi", [&] { return stage_.ChangeMaxValue(kCastMidi, 50); }, false},
        {"max value of a string list", [&] { return stage_.ChangeMaxValue(kCastStringList, 50); },
         false},
        {"max value lower", [&] { return stage_.ChangeMaxValue(kCastLight, 0); }, true},
        {"wrap of model 1", [&] { return stage_.EXModelWrapChange(1, 1); }, true},
        {"wrap of model without object", [&] { return stage_.EXModelWrapChange(2, 0); }, false},
        {"texture change to a missing texture", [&] { return stage_.ChangeModelTexture(0, 0, 7); },
         false},
        {"texture change of a model without object",
         [&] { return stage_.ChangeModelTexture(2, 0, 1); }, true},
        {"texture by name of a missing model",
         [&] { return stage_.ChangeModelTextureByName(9, const_cast<char *>("body"), 1); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), c.result);
    }
    // Asking for 0 lights was answered with true, but a count is not lowered.
    EXPECT_EQ(stage_.casts.lightCount, 1);
    EXPECT_EQ(stage_.casts.cameraCount, 0);
    // Rebuilding model 0 marked its frames only.
    EXPECT_EQ(stage_.frameTable[0]->castIndex, -1);
    // The frame of track 2 is marked in spite of the extra bit in its cast number, so the bit is
    // left out of the comparison.
    EXPECT_EQ(stage_.frameTable[2]->castIndex, -1);
    EXPECT_EQ(stage_.frameTable[1]->castIndex, 1);
    ASSERT_NE(model(0), nullptr);
    EXPECT_NE(textures_[0].stageObject, nullptr);
    EXPECT_EQ(textures_[1].stageObject, nullptr);
    EXPECT_NE(bitmaps_[1].stageObject, nullptr);
    // Two from the creation and one from the bitmap copy; the refused calls and the text made
    // none.
    EXPECT_EQ(stage_.bitmapsMade, 3);
}

TEST_F(StageObjectsTest, CastChangeTablesRebuildRaiseAndRelink) {
    ASSERT_EQ(create(), ERR_OK);
    // Cleared by hand to see the link between model and record renewed, which happens even when
    // the table has no entry before its end.
    model(0)->data = nullptr;
    // A table is a row of pairs, kind and index, closed by the pair -1, -1.
    int endOnly[] = {-1, -1};
    EXPECT_TRUE(stage_.EXCastChangeByTable(endOnly));
    EXPECT_EQ(model(0)->data, models_[0]);

    // A kind with the top bit set asks for a larger count instead of a rebuilt object. The bitmaps
    // (2) ask for the 3 they have already. The textures (1) ask for a huge number; the call
    // answers true, yet the count stays at 3.
    int raise[] = {
        static_cast<int>(0x80000002u), 3, static_cast<int>(0x80000001u), 0x7F000001, -1, -1};
    EXPECT_TRUE(stage_.EXCastChangeByTable(raise));
    EXPECT_EQ(stage_.casts.bitmapCount, 3);
    EXPECT_EQ(stage_.casts.textureCount, 3);

    void *before = bitmaps_[2].stageObject;
    // Bitmap 2 is rebuilt, then model 2 fails because it has no sectors, and the entry for bitmap
    // 1 is not reached. The work done before the failure stays.
    int rebuild[] = {kCastBitmap, 2, kCastModel, 2, kCastBitmap, 1, -1, -1};
    EXPECT_FALSE(stage_.EXCastChangeByTable(rebuild));
    EXPECT_NE(bitmaps_[2].stageObject, nullptr);
    EXPECT_NE(bitmaps_[2].stageObject, before);
    EXPECT_EQ(stage_.bitmapsMade, 3);  // the failed model entry stopped the table

    // Kind 5 has no count that could be raised, so the table is refused.
    int badType[] = {static_cast<int>(0x80000005u), 3, -1, -1};
    EXPECT_FALSE(stage_.EXCastChangeByTable(badType));
}

TEST_F(StageObjectsTest, ModelFramesAreReplacedAndChildrenFollow) {
    // Track 0 starts without a cast and so with a plain frame. Track 1 is its child and shows
    // whether parents are corrected. Track 2 is a bystander whose frame must not change.
    scores_.add(0, -1);
    scores_.add(13, -1, 0);
    scores_.add(0, 0);
    ASSERT_EQ(create(), ERR_OK);
    CFrame *plain = stage_.frameTable[0];
    // A plain frame without a cast, asked for a cast without a model object, stays.
    stage_.ChangeModelFrame(0, 2, plain);
    EXPECT_EQ(stage_.frameTable[0], plain);

    // The arguments are the track, the new cast and the frame the track has now. Model 1 has an
    // object, so this time the plain frame is replaced.
    stage_.ChangeModelFrame(0, 1, plain);
    CFrame *made = stage_.frameTable[0];
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->kind, kFrameModel);
    EXPECT_EQ(made->castIndex, 1);
    EXPECT_EQ(made->visible, 1);
    // The child pointed at the frame that has just been replaced. Without the correction it would
    // keep a pointer to a deleted object.
    EXPECT_EQ(stage_.frameTable[1]->parent, made);

    // The level-of-detail list moves to the new frame.
    auto *asModel = static_cast<CModelFrame *>(made);
    asModel->lodCount = 2;
    // Allocated with new[] and handed to the frame; the test does not free it. The two different
    // values show later that the contents moved along and not just the count.
    asModel->lodEntries = new uint8_t[2]{7, 8};
    stage_.ChangeModelFrame(0, 0, made);
    auto *again = static_cast<CModelFrame *>(stage_.frameTable[0]);
    ASSERT_EQ(again->kind, kFrameModel);
    EXPECT_EQ(again->lodCount, 2);
    ASSERT_NE(again->lodEntries, nullptr);
    EXPECT_EQ(again->lodEntries[1], 8);

    // A model frame asked for a cast without an object becomes a plain frame.
    stage_.ChangeModelFrame(0, 2, again);
    ASSERT_NE(stage_.frameTable[0], nullptr);
    // The track does not end up without a frame, so the child still has a parent to point at.
    EXPECT_EQ(stage_.frameTable[0]->kind, kFramePlain);
    EXPECT_EQ(stage_.frameTable[1]->parent, stage_.frameTable[0]);
    // Tracks outside the list are left alone.
    stage_.ChangeModelFrame(7, 0, nullptr);
    stage_.ChangeModelFrame(-1, 0, nullptr);
    EXPECT_EQ(stage_.totalSectors, 2);  // track 2's frame of model 0 alone
}

TEST_F(StageObjectsTest, LevelOfDetailSwitchesTheModelAndSurvivesTheChange) {
    scores_.add(0, 0);
    ASSERT_EQ(create(), ERR_OK);
    // Cast 1 is to serve the distances 0 to 100, and the next call gives cast 0 the distances 50
    // to 200.
    ASSERT_TRUE(EXLODSet3DTrack(&stage_, 0, 1, 0, 100));
    ASSERT_TRUE(EXLODSet3DTrack(&stage_, 0, 0, 50, 200));
    struct Case {
        float z;
        int cast;
    } cases[] = {{20, 1}, {75, 0}, {20, 1}, {300, 0}};
    // 20 lies in the first range alone. 75 lies in both and gives cast 0. 300 lies past both, and
    // cast 0, the track's own, comes back although cast 1 had just been chosen for 20.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.z);
        scores_[0].transform[kTransPosX + 2] = c.z;
        // The choice reads the frame's position from the update before.
        stage_.ModifyFrame();
        stage_.ModifyFrame();
        // Fetched again in each round, because a change of model replaces the frame object and an
        // older pointer would be stale.
        CFrame *f = stage_.frameTable[0];
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(f->kind, kFrameModel);
        EXPECT_EQ(f->castIndex, c.cast);
        // The list went along with every model change.
        EXPECT_EQ(static_cast<CModelFrame *>(f)->lodCount, 2);
    }
}

TEST_F(StageObjectsTest, SwappingToASkinReplacesTheTrackFrame) {
    scores_.add(0, 0);
    scores_.add(0, 0);
    ASSERT_EQ(create(), ERR_OK);
    model(1)->externalLinkCount = 0;
    EXPECT_FALSE(ChangeExSkinByName2(&stage_, 0, 0, true, true));  // its own cast
    EXPECT_FALSE(ChangeExSkinByName2(&stage_, 0, 2, true, true));  // no model object
    // Track 0 takes cast 1. Track 1 shows the same model but is not named in the call, so it must
    // keep cast 0.
    ASSERT_TRUE(ChangeExSkinByName2(&stage_, 0, 1, true, true));
    ASSERT_EQ(stage_.frameTable[0]->kind, kFrameModel);
    EXPECT_EQ(stage_.frameTable[0]->castIndex, 1);
    EXPECT_EQ(stage_.frameTable[1]->castIndex, 0);
    EXPECT_TRUE(IsAttachExSkin2(&stage_, 0, 1));
    EXPECT_FALSE(IsAttachExSkin2(&stage_, 0, 0));
}

TEST_F(StageObjectsTest, RenderTargetSlotsAreCreatedReplacedAndReleased) {
    ASSERT_EQ(createWithTargetTracks(), ERR_OK);
    stage_.screenBGColor = 0x00102030;
    // Width 3 becomes 8 through the set-up service, and stays 3 through command 0.
    ASSERT_TRUE(EXSetRenderdTexture(&stage_, 0, 0, 3, 200, 0, -1, 0));
    EXPECT_EQ(stage_.renderTargets[0].width, 8);
    // 200 passes through unchanged: a size above the minimum is not rounded to a power of two.
    EXPECT_EQ(stage_.renderTargets[0].height, 200);
    // The call takes no background colour, so the slot starts with the one of the stage.
    EXPECT_EQ(stage_.renderTargets[0].bgColor, 0x00102030u);
    ASSERT_TRUE(EXSetRenderdTextureBitmap(&stage_, 1, true, kRtCreateTransparent, 3, 5, 0));
    EXPECT_EQ(stage_.renderTargets[1].width, 3);
    EXPECT_EQ(stage_.renderTargets[1].flags, kRtTransparent);
    EXPECT_EQ(stage_.renderTargets[1].effect, -1);
    EXPECT_EQ(stage_.renderTargetCount, 2);
    // A second target for the same cast replaces the first and keeps the count.
    ASSERT_TRUE(EXSetRenderdTexture(&stage_, 0, 0, 64, 64, 0, -1, 0));
    EXPECT_EQ(stage_.renderTargetCount, 2);
    EXPECT_EQ(stage_.released, std::vector<int>{0});
    // The same replacement through command 0. Bitmap 1 had a transparent target and now gets one
    // without that flag.
    ASSERT_TRUE(EXSetRenderdTextureBitmap(&stage_, 1, true, kRtCreate, 16, 16, 0));
    EXPECT_EQ(stage_.renderTargetCount, 2);

    struct Case {
        const char *what;
        bool result;
        std::function<bool()> call;
    } cases[] = {
        {"camera -1 for a cast without a slot", false,
         [&] { return EXSetRenderdTexture(&stage_, 1, 2, 8, 8, -1, -1, 0); }},
        {"camera track not a camera", false,
         [&] { return EXSetRenderdTexture(&stage_, 1, 2, 8, 8, 1, -1, 0); }},
        {"camera track outside the list", false,
         [&] { return EXSetRenderdTextureBitmap(&stage_, 2, true, kRtCreate, 8, 8, 9); }},
        {"zero width", false, [&] { return EXSetRenderdTexture(&stage_, 1, 2, 0, 8, 0, -1, 0); }},
        {"negative height", false,
         [&] { return EXSetRenderdTextureBitmap(&stage_, 2, true, kRtCreate, 8, -4, 0); }},
        {"effect past the effect table", false,
         [&] { return EXSetRenderdTexture(&stage_, 1, 2, 8, 8, 0, 0, 0); }},
        {"texture cast without an object", false,
         [&] { return EXSetRenderdTexture(&stage_, 0, 1, 8, 8, 0, -1, 0); }},
        {"cast outside the table", false,
         [&] { return EXSetRenderdTextureBitmap(&stage_, 3, true, kRtCreate, 8, 8, 0); }},
        {"negative cast", false,
         [&] { return EXSetRenderdTextureBitmap(&stage_, -1, true, kRtEnable, 1, 0, 0); }},
        {"negative command", false,
         [&] { return EXSetRenderdTextureBitmap(&stage_, 1, true, -1, 0, 0, 0); }},
        {"unknown command", false,
         [&] { return EXSetRenderdTextureBitmap(&stage_, 1, true, 8, 0, 0, 0); }},
        {"command on a cast without a slot", false,
         [&] { return EXSetRenderdTextureBitmap(&stage_, 2, true, kRtEnable, 1, 0, 0); }},
        {"the texture's slot is not the bitmap's", false,
         [&] { return EXSetRenderdTextureBitmap(&stage_, 0, true, kRtEnable, 1, 0, 0); }},
        {"subtree outside the list", false,
         [&] { return EXSetRenderdTextureBitmap(&stage_, 1, true, kRtSubtree, 0, 0, 4); }},
        {"effect past the table", false,
         [&] { return EXSetRenderdTextureBitmap(&stage_, 1, true, kRtEffect, 0, 0, 0); }},
        {"state of a cast without a slot", false,
         [&] { return EXSetRenderdTextureState(&stage_, 1, 2, 1); }},
    };
    // These are refusals throughout, and the count checked after the loop shows that none of them
    // took or freed a slot.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), c.result);
    }
    EXPECT_EQ(stage_.renderTargetCount, 2);

    // A replaced target need not keep its slot number, so the bitmap's slot is found by its kind
    // instead of by a fixed index.
    RENDEREDTEXTBL &bitmapSlot =
        stage_.renderTargets[0].isBitmap ? stage_.renderTargets[0] : stage_.renderTargets[1];
    // Red and blue change places on the way in: the bytes 33 66 99 are stored as 99 66 33.
    ASSERT_TRUE(EXSetRenderdTextureBitmap(&stage_, 1, true, kRtBackground, 0x00336699, 0, 0));
    EXPECT_EQ(bitmapSlot.bgColor, 0x00996633u);
    ASSERT_TRUE(EXSetRenderdTextureBitmap(&stage_, 1, true, kRtBackground,
                                          static_cast<int>(0xFF336699u), 0, 0));
    EXPECT_EQ(bitmapSlot.bgColor, 0x00996633u);  // the top byte cleared
    // A colour of 0 stands for the background of the stage, so black cannot be asked for with this
    // command.
    ASSERT_TRUE(EXSetRenderdTextureBitmap(&stage_, 1, true, kRtBackground, 0, 0, 0));
    EXPECT_EQ(bitmapSlot.bgColor, 0x00102030u);
    // The subtree of track 1 ends at the next top-level track; the last one runs to the end.
    ASSERT_TRUE(EXSetRenderdTextureBitmap(&stage_, 1, true, kRtSubtree, 0, 0, 1));
    EXPECT_EQ(bitmapSlot.subtreeFirst, 1);
    EXPECT_EQ(bitmapSlot.subtreeEnd, 3);
    // No top-level track follows track 3, so the end is the length of the list, 4.
    ASSERT_TRUE(EXSetRenderdTextureBitmap(&stage_, 1, true, kRtSubtree, 0, 0, 3));
    EXPECT_EQ(bitmapSlot.subtreeEnd, 4);
    // Track 0 takes the restriction away again; an end of 0 means that the whole list is drawn.
    ASSERT_TRUE(EXSetRenderdTextureBitmap(&stage_, 1, true, kRtSubtree, 0, 0, 0));
    EXPECT_EQ(bitmapSlot.subtreeEnd, 0);
    // An effect below 0 is stored as -1, no effect, while the parameter is kept as it came.
    ASSERT_TRUE(EXSetRenderdTextureBitmap(&stage_, 1, true, kRtEffect, -7, 4, 0));
    EXPECT_EQ(bitmapSlot.effect, -1);
    EXPECT_EQ(bitmapSlot.effectParam, 4);
    // The two arguments are switches for unlit and for no textures. Any value but 0 counts as on,
    // as the 9 further down shows, and each call sets both switches, so the second call drops
    // kRtUnlit again.
    ASSERT_TRUE(EXSetRenderdTextureBitmap(&stage_, 1, true, kRtFlags, 1, 0, 0));
    EXPECT_EQ(bitmapSlot.flags, kRtUnlit);
    ASSERT_TRUE(EXSetRenderdTextureBitmap(&stage_, 1, true, kRtFlags, 0, 9, 0));
    EXPECT_EQ(bitmapSlot.flags, kRtNoTextures);
    ASSERT_TRUE(EXSetRenderdTextureBitmap(&stage_, 1, true, kRtEnable, 0, 0, 0));
    EXPECT_EQ(bitmapSlot.enabled, 0);
    // The state is stored as 0 or 1, so 5 becomes 1.
    ASSERT_TRUE(EXSetRenderdTextureState(&stage_, 1, 1, 5));
    EXPECT_EQ(bitmapSlot.enabled, 1);

    // Release by command and by camera -1.
    ASSERT_TRUE(EXSetRenderdTextureBitmap(&stage_, 1, true, kRtRelease, 0, 0, 0));
    EXPECT_EQ(stage_.renderTargetCount, 1);
    // The slot is free now, and commands other than creation need one in use. A release through
    // camera -1 is more lenient, as shown below.
    EXPECT_FALSE(EXSetRenderdTextureBitmap(&stage_, 1, true, kRtRelease, 0, 0, 0));
    EXPECT_TRUE(EXSetRenderdTexture(&stage_, 0, 0, 8, 8, -1, -1, 0));
    EXPECT_EQ(stage_.renderTargetCount, 0);
    // A slot that was used once is found again, and camera -1 answers true for it.
    EXPECT_TRUE(EXSetRenderdTexture(&stage_, 0, 0, 8, 8, -1, -1, 0));
    EXPECT_EQ(stage_.renderTargetCount, 0);
    for (const RENDEREDTEXTBL &slot : stage_.renderTargets) EXPECT_FALSE(slot.inUse);
}

TEST_F(StageObjectsTest, RenderTargetsRefuseA33rdAndFailedCreationsLeaveNoSlot) {
    scores_.add(kTrackTypeCamera, 0);
    ASSERT_EQ(create(), ERR_OK);
    // Both ways of making a target are tried with a back end that refuses. The slot was chosen
    // before the back end was asked, so it has to be given back.
    stage_.failCreate = true;
    EXPECT_FALSE(EXSetRenderdTexture(&stage_, 1, 1, 8, 8, 0, -1, 0));
    EXPECT_FALSE(EXSetRenderdTextureBitmap(&stage_, 1, true, kRtCreate, 8, 8, 0));
    EXPECT_EQ(stage_.renderTargetCount, 0);
    for (const RENDEREDTEXTBL &slot : stage_.renderTargets) EXPECT_FALSE(slot.inUse);
    stage_.failCreate = false;
    // Every slot taken (by hand: the fixture has few casts); the next target is refused both ways.
    ASSERT_TRUE(EXSetRenderdTexture(&stage_, 1, 1, 8, 8, 0, -1, 0));
    // Slot 0 holds the real target made above. The others get cast numbers from 101 on, which
    // match no cast of the fixture, so no request can be taken for a replacement.
    for (int n = 1; n < kRenderTargetSlots; ++n) {
        stage_.renderTargets[n].inUse = 1;
        stage_.renderTargets[n].castIndex = 100 + n;
    }
    stage_.renderTargetCount = kRenderTargetSlots;
    EXPECT_FALSE(EXSetRenderdTextureBitmap(&stage_, 2, true, kRtCreate, 8, 8, 0));
    EXPECT_FALSE(EXSetRenderdTexture(&stage_, 1, 2, 8, 8, 0, -1, 0));
    // The count now claims a free place while all the slots are in use. The refusal must then come
    // from the search for a slot and not from the count.
    stage_.renderTargetCount = kRenderTargetSlots - 1;
    EXPECT_FALSE(EXSetRenderdTexture(&stage_, 1, 2, 8, 8, 0, -1, 0));  // no free slot
    // The slots filled by hand go back to free and the count to the one real target, so that
    // TearDown sees a consistent table.
    for (int n = 1; n < kRenderTargetSlots; ++n) stage_.renderTargets[n].inUse = 0;
    stage_.renderTargetCount = 1;
}

TEST_F(StageObjectsTest, TheRenderTargetPassDrawsEachEnabledTargetWithItsSettings) {
    ASSERT_EQ(createWithTargetTracks(), ERR_OK);
    // Both settings are switched on so that a target which turns them off can be told apart from
    // one that leaves them alone.
    stage_.renderState.word[kRsTextures] = 1;
    stage_.renderState.word[kRsLighting] = 1;
    // The first target differs from the defaults in each respect: transparent, its own background,
    // unlit, without textures and limited to the subtree of track 1. The second keeps the defaults
    // and shows that nothing carries over from the first.
    ASSERT_TRUE(EXSetRenderdTextureBitmap(&stage_, 1, true, kRtCreateTransparent, 32, 16, 0));
    ASSERT_TRUE(EXSetRenderdTextureBitmap(&stage_, 1, true, kRtBackground, 0x00336699, 0, 0));
    ASSERT_TRUE(EXSetRenderdTextureBitmap(&stage_, 1, true, kRtFlags, 1, 1, 0));
    ASSERT_TRUE(EXSetRenderdTextureBitmap(&stage_, 1, true, kRtSubtree, 0, 0, 1));
    ASSERT_TRUE(EXSetRenderdTexture(&stage_, 1, 2, 8, 8, 0, -1, 0));
    ASSERT_TRUE(EXSetRenderdTexture(&stage_, 0, 0, 8, 8, 0, -1, 0));
    ASSERT_TRUE(EXSetRenderdTextureState(&stage_, 0, 0, 0));  // switched off: not drawn

    RenderRenderedTexture(&stage_);
    // Three slots are in use, but the disabled one does not reach the back end at all.
    ASSERT_EQ(stage_.drawn.size(), 2u);
    const auto &first = stage_.drawn[0];
    EXPECT_EQ(first.fill, 0x00996633u);  // alpha 0 for a transparent target
    EXPECT_EQ(first.view.right, 32);
    EXPECT_EQ(first.view.bottom, 16);
    EXPECT_EQ(first.textures, 0);
    EXPECT_EQ(first.lighting, 0);
    EXPECT_EQ(first.rangeBegin, 1);
    EXPECT_EQ(first.rangeEnd, 3);
    EXPECT_TRUE(first.toTexture);
    EXPECT_EQ(first.copiedCast, 1);
    const auto &second = stage_.drawn[1];
    // A target that is not transparent is filled with the stage's colour and an alpha of 255.
    EXPECT_EQ(second.fill, 0xFF000000u | stage_.screenBGColor);
    EXPECT_EQ(second.textures, 1);
    EXPECT_EQ(second.lighting, 1);
    // Without a subtree the range is the whole list of four tracks, not the 1 to 3 of the target
    // before.
    EXPECT_EQ(second.rangeBegin, 0);
    EXPECT_EQ(second.rangeEnd, 4);
    EXPECT_EQ(second.copiedCast, 2);
    // The content's own settings come back.
    EXPECT_EQ(stage_.renderState.word[kRsTextures], 1);
    EXPECT_EQ(stage_.renderState.word[kRsLighting], 1);
    EXPECT_EQ(stage_.renderingToTexture, 0);
    // The range and the viewport are shared with the normal drawing, so a value left over from a
    // target would cut off the next picture.
    EXPECT_EQ(stage_.trackRangeEnd, 4);
    EXPECT_EQ(stage_.currentViewport, 0);
}

TEST(StageLines, LinesCountOnceAndPackTheirColourAsA32BitSum) {
    tavi::test::content::RecordingStage stage;
    stage.CStageInit(nullptr, nullptr, nullptr, nullptr, 128);
    // Creating the stage objects switches every line off; this stage has none.
    for (int i = 0; i < stage.lineCapacity; ++i) stage.lines[i] = LINE2D{};
    EXPECT_FALSE(EXLine2DOn(&stage, 0, 0, 0, 0, 1, 1, 255, 0, 0, 255, 0));  // not ready
    stage.ready = 1;
    ASSERT_TRUE(EXLine2DOn(&stage, 5, 9, 1, 2, 3, 4, 0x12, 0x34, 0x56, 0x78, 2));
    // The same line switched on again: its entry is written anew, but it must not be counted
    // twice.
    ASSERT_TRUE(EXLine2DOn(&stage, 5, 9, 1, 2, 3, 4, 0x12, 0x34, 0x56, 0x78, 2));
    EXPECT_EQ(stage.activeLineCount, 1);
    const LINE2D &line = stage.lines[5];
    // Alpha 0x78, red 0x12, green 0x34 and blue 0x56, from the top byte down. With values from 0
    // to 255 the sum is the usual packed colour; the cases below leave that range.
    EXPECT_EQ(line.color, 0x78123456u);
    EXPECT_EQ(line.layer, 2);
    EXPECT_EQ(line.x2, 3);
    EXPECT_EQ(line.extra, 9);
    // The parts are shifted and added modulo 2^32, without clamping. For the two largest values
    // red gives 0xFFFF0000 and alpha 0xFF000000, whose sum without the carry is 0xFEFF0000.
    // INT32_MIN shifted by 24 bits leaves nothing.
    struct Case {
        int red, green, blue, alpha;
        uint32_t colour;
    } colours[] = {
        {0, 0, 256, 0, 0x00000100u},  // blue carries into green
        {0, 0, -1, 0, 0xFFFFFFFFu},   // a negative byte borrows from every byte above
        {0, 0, 0, 200, 0xC8000000u},  // alpha above 127 wraps, no signed overflow
        {0x7FFFFFFF, 0, 0, 0x7FFFFFFF, 0xFEFF0000u},
        {0, 0, 0, INT32_MIN, 0x00000000u},
    };
    for (const Case &c : colours) {
        SCOPED_TRACE(c.colour);
        ASSERT_TRUE(EXLine2DOn(&stage, 6, 0, 0, 0, 0, 0, c.red, c.green, c.blue, c.alpha, 0));
        EXPECT_EQ(stage.lines[6].color, c.colour);
    }
    EXPECT_EQ(stage.activeLineCount, 2);
    // The capacity is 128, so 127 is the last valid line.
    EXPECT_FALSE(EXLine2DOn(&stage, 128, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    EXPECT_FALSE(EXLine2DOn(&stage, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    EXPECT_TRUE(EXLine2DOff(&stage, 5));
    // A line that is off already is refused, which keeps the count from falling below the number
    // of lines that are on.
    EXPECT_FALSE(EXLine2DOff(&stage, 5));
    EXPECT_FALSE(EXLine2DOff(&stage, 128));
    EXPECT_EQ(stage.activeLineCount, 1);
    EXPECT_EQ(ScriptStageLine2DOff(&stage, 6), 1);
    EXPECT_EQ(stage.activeLineCount, 0);
    EXPECT_FALSE(StageLine2DOn(nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    stage.ready = 0;
    EXPECT_FALSE(EXLine2DOff(&stage, 6));
}

// RECT is a plain struct without a comparison operator, so the four sides are compared one by one.
bool sameRect(const RECT &a, const RECT &b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Tracks: 0 model of cast 0 (sector 0 textured by texture 0, sector 1 bare), 1 a billboard of
// texture 0, 2 a camera.
TEST_F(StageObjectsTest, TextIsDrawnIntoTexturesOfCastsAndTracks) {
    scores_.add(0, 0);
    scores_.add(kTrackTypeTextureBillboard, 0);
    scores_.add(kTrackTypeCamera, 0);
    ASSERT_EQ(create(), ERR_OK);
    // Text needs a picture that is not a palette one; 16 bits per pixel is enough, 8 is refused
    // further down.
    headers_[0].biBitCount = 16;
    text_.width = 200;
    text_.height = 10;
    auto *castTexture = static_cast<RecordingTexture *>(textures_[0].stageObject);
    ASSERT_NE(castTexture, nullptr);
    // Its size, 45 by 53, differs from the text box of 200 by 10, so the rectangle that was used
    // can be recognised.
    const RECT given{5, 7, 50, 60};

    // The target is a texture cast or, with kTextTargetIsTrack, a track; the sector matters for
    // model tracks.
    struct Case {
        const char *what;
        int target, sector, text;
        uint32_t flags;
        int result;
    } refusals[] = {
        {"texture cast without an object", 1, 0, 0, 0, 0},
        {"texture cast outside the table", 3, 0, 0, 0, 0},
        {"negative texture cast", -1, 0, 0, 0, 0},
        {"camera track", 2, 0, 0, kTextTargetIsTrack, 0},
        {"track outside the list", 3, 0, 0, kTextTargetIsTrack, 0},
        {"sector without a texture", 0, 1, 0, kTextTargetIsTrack, 0},
        {"sector past the model", 0, 2, 0, kTextTargetIsTrack, 0},
        {"negative sector", 0, -1, 0, kTextTargetIsTrack, 0},
    };
    for (const Case &c : refusals) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(EXRenderTextTexture(&stage_, c.target, c.sector, c.text, given, c.flags),
                  c.result);
    }

    // A texture cast: the rectangle as given, or the text box from its corner.
    EXPECT_EQ(EXRenderTextTexture(&stage_, 0, 0, 0, given, 0), 1);
    EXPECT_EQ(castTexture->textDrawn, &text_);
    EXPECT_TRUE(sameRect(castTexture->textRect, given));
    // The corner of the given rectangle is kept and the text box sets the size: 5 + 200 = 205 and
    // 7 + 10 = 17.
    EXPECT_EQ(EXRenderTextTexture(&stage_, 0, 0, 0, given, kTextUseTextBox | kTextMarkRecord), 1);
    EXPECT_TRUE(sameRect(castTexture->textRect, RECT{5, 7, 205, 17}));
    // The mark asked for with kTextMarkRecord is written into the text record's style.
    EXPECT_EQ(text_.style, 2);
    // Without a text record the texture is still asked (with none).
    EXPECT_EQ(EXRenderTextTexture(&stage_, 0, 0, 9, given, kTextUseTextBox), 1);
    EXPECT_EQ(castTexture->textDrawn, nullptr);
    // There is no box to take a size from, so the given rectangle is used in spite of
    // kTextUseTextBox.
    EXPECT_TRUE(sameRect(castTexture->textRect, given));
    // A palette picture takes no text; a fixed-size text is not drawn.
    headers_[0].biBitCount = 8;
    EXPECT_EQ(EXRenderTextTexture(&stage_, 0, 0, 0, given, 0), 0);
    headers_[0].biBitCount = 16;
    text_.style = kTextFixedSize;
    EXPECT_EQ(EXRenderTextTexture(&stage_, 0, 0, 0, given, 0), 0);
    text_.style = 0;
    // Kept to prove later that text for a track does not land on the shared texture of the cast.
    const int drawsOnCast = castTexture->textDraws;

    // A model sector gets a texture of the frame's own, built from the sector's texture cast
    // while the cast data is kept.
    stage_.textureDataReleased = 0;
    EXPECT_EQ(EXRenderTextTexture(&stage_, 0, 0, 0, given, kTextTargetIsTrack), 1);
    auto *modelFrame = static_cast<CModelFrame *>(stage_.frameTable[0]);
    ASSERT_NE(modelFrame->rtTextures, nullptr);
    auto *own = static_cast<RecordingTexture *>(modelFrame->rtTextures[0]);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->created, &textures_[0]);
    EXPECT_EQ(own->textDraws, 1);
    // The frame has one place per sector, and the one for the bare sector stays empty.
    EXPECT_EQ(modelFrame->rtTextures[1], nullptr);
    EXPECT_EQ(EXRenderTextTexture(&stage_, 0, 0, 0, given, kTextTargetIsTrack), 1);
    EXPECT_EQ(modelFrame->rtTextures[0], own);  // made once
    EXPECT_EQ(own->textDraws, 2);

    // Once the texture data is released, a billboard's texture is a copy of the cast's.
    stage_.textureDataReleased = 1;
    EXPECT_EQ(EXRenderTextTexture(&stage_, 1, 0, 0, given, kTextTargetIsTrack), 1);
    auto *billboard = static_cast<CBillBoardFrame *>(stage_.frameTable[1]);
    auto *copy = static_cast<RecordingTexture *>(billboard->texture);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->duplicated, castTexture);
    // The copy was not built from the record, whose pixels may be gone once the data is released.
    EXPECT_EQ(copy->created, nullptr);
    // Other users of texture 0 do not see the text, since it went to the billboard's own copy.
    EXPECT_EQ(castTexture->textDraws, drawsOnCast);
    RECT r{1, 2, 3, 4};
    // This entry takes the rectangle by pointer and refuses a null one.
    EXPECT_TRUE(StageRenderTextTexture(&stage_, 1, 0, 0, &r, kTextTargetIsTrack));
    EXPECT_FALSE(StageRenderTextTexture(&stage_, 1, 0, 0, nullptr, kTextTargetIsTrack));
}

TEST_F(StageObjectsTest, TextIsDrawnIntoABitmapInsideItsMargins) {
    ASSERT_EQ(create(), ERR_OK);
    // Entry 4 is the header of bitmap 1, as the bitmaps' headers start at 3.
    headers_[4].biWidth = 64;
    headers_[4].biHeight = 32;
    auto *bitmap = static_cast<tavi::test::content::RecordingBitmap *>(bitmaps_[1].stageObject);
    ASSERT_NE(bitmap, nullptr);
    // The last four numbers are the margins left, right, top and bottom. On a picture of 64 by 32
    // that gives 64 - 2 = 62 for the right side and 32 - 4 = 28 for the bottom. The two 99s do not
    // show in the rectangle.
    EXPECT_EQ(stage_.EXBMPTexLoadFromText(1, 0, 99, 99, 1, 2, 3, 4), 1);
    EXPECT_EQ(bitmap->textDrawn, &text_);
    EXPECT_TRUE(sameRect(bitmap->textRect, RECT{1, 3, 62, 28}));
    // Margins that pass the int range saturate.
    EXPECT_EQ(stage_.EXBMPTexLoadFromText(1, 0, 0, 0, 0, INT32_MIN, 0, INT32_MIN), 1);
    // 64 - INT32_MIN is 2147483712, more than an int can hold, so the side stops at INT32_MAX
    // instead of wrapping to a negative number.
    EXPECT_EQ(bitmap->textRect.right, INT32_MAX);
    struct Case {
        const char *what;
        int bitmap, text;
    } refusals[] = {
        {"bitmap without an object", 0, 0},
        {"bitmap outside the table", 3, 0},
        {"text outside the table", 1, 1},
        {"negative text", 1, -1},
    };
    for (const Case &c : refusals) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(stage_.EXBMPTexLoadFromText(c.bitmap, c.text, 0, 0, 0, 0, 0, 0), 0);
    }
    text_.style = kTextFixedSize;
    // The same bitmap and text worked above, so the fixed size alone is the reason for the
    // refusal.
    EXPECT_EQ(stage_.EXBMPTexLoadFromText(1, 0, 0, 0, 0, 0, 0, 0), 0);
}

TEST_F(StageObjectsTest, TexturesChangeOnlyOnSectorsThatHaveOne) {
    ASSERT_EQ(create(), ERR_OK);
    CModel *m = model(0);
    ASSERT_EQ(m->sectorCount, 2);
    // The arguments are the model, the texture to look for and the one to put in its place. Sector
    // 0 uses texture 0 and changes; sector 1 has no texture and keeps -1, which means no override.
    EXPECT_TRUE(stage_.ChangeModelTexture(0, 0, 2));
    EXPECT_EQ(m->sectors[0]->textureOverride, 2);
    EXPECT_EQ(m->sectors[1]->textureOverride, -1);
    // The override is now the current texture.
    EXPECT_TRUE(stage_.ChangeModelTexture(0, 0, 1));
    // The call answered true but changed nothing: sector 0 shows texture 2 by now, so a search for
    // texture 0 no longer finds it.
    EXPECT_EQ(m->sectors[0]->textureOverride, 2);
    EXPECT_TRUE(stage_.ChangeModelTexture(0, 2, 1));
    EXPECT_EQ(m->sectors[0]->textureOverride, 1);

    EXPECT_TRUE(stage_.ChangeModelTextureByName(0, const_cast<char *>("bare"), 2));
    // The name matched, but a sector without a texture does not get one this way.
    EXPECT_EQ(m->sectors[1]->textureOverride, -1);
    EXPECT_TRUE(stage_.ChangeModelTextureByName(0, const_cast<char *>("bod"), 2));
    // "bod" is just the beginning of "body"; the whole name has to match.
    EXPECT_EQ(m->sectors[0]->textureOverride, 1);
    EXPECT_TRUE(stage_.ChangeModelTextureByName(0, const_cast<char *>("body"), 0));
    // Back at the texture from the file, but as an override of 0, not as -1.
    EXPECT_EQ(m->sectors[0]->textureOverride, 0);
}

// A sector file's record as the loader leaves it: model 1 of the second load's only sector.
class ModelSectorTest : public StageObjectsTest {
  protected:
    // Wraps a geometry block into a model file with one sector and loads it. The triangle of the
    // model record is there to make the file complete; the tests use the block's arrays. Answers
    // null when the loading fails. The record stays with sectorFiles_, so callers do not free it.
    SECTDATA *sectorFile(const GeometryBlock &g) {
        ModelRecord r;
        r.vertices = {0, 0, 0, 1, 0, 0, 0, 1, 0};
        r.polygons = {{0, 1, 2}};
        r.polygonSectors = {0};
        r.sectors = {SectorWriter().kind(0).geometry(g).bytes()};
        MODELDATA **d = sectorFiles_.load({r.bytes()});
        return d ? d[0]->sectors[0] : nullptr;
    }
    // Separate from the fixture's files, so that loading a sector does not disturb the models the
    // stage is using.
    ModelFiles sectorFiles_;
};

TEST_F(ModelSectorTest, AFileWithIndicesPastItsVerticesIsRefusedAndLeftToTheCaller) {
    ASSERT_EQ(create(), ERR_OK);
    GeometryBlock g;
    g.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    g.indices = {0, 1, 2};
    g.polygons = 1;
    SECTDATA *data = sectorFile(g);
    ASSERT_NE(data, nullptr);
    ASSERT_NE(data->geoIndices, nullptr);
    // Three vertices allow the indexes 0 to 2. The bad index is written after the loading, so it
    // is the check in the stage that has to find it and not one in the loader.
    data->geoIndices[2] = 3;
    CSector *s = model(0)->sectors[0];
    // The sector's own state is noted first: a refusal must come before anything is replaced.
    const float *positions = s->positions;
    const int vertices = s->vertexCount;
    EXPECT_FALSE(stage_.EXChangeModelSector(0, 0, data));
    EXPECT_EQ(s->positions, positions);
    EXPECT_EQ(s->vertexCount, vertices);
    // After a refusal the arrays still belong to the record, and its owner frees them. Had the
    // stage freed or taken them, that would free them twice.
    EXPECT_NE(data->geoPositions, nullptr);
    EXPECT_NE(data->geoIndices, nullptr);
    // Missing model, sector or data.
    EXPECT_FALSE(stage_.EXChangeModelSector(2, 0, data));
    EXPECT_FALSE(stage_.EXChangeModelSector(0, 2, data));
    EXPECT_FALSE(stage_.EXChangeModelSector(0, -1, data));
    EXPECT_FALSE(stage_.EXChangeModelSector(0, 0, nullptr));
}

TEST_F(ModelSectorTest, ANewGeometryReplacesTheArraysAndTheCounts) {
    ASSERT_EQ(create(), ERR_OK);
    GeometryBlock g;
    // Four vertices and two triangles against the three vertices and one triangle of the old
    // sector, so arrays kept at their old length would be too short.
    g.positions = {0, 0, 0, 4, 0, 0, 0, 4, 0, 4, 4, 0};
    g.indices = {0, 1, 2, 2, 1, 3};
    g.normals = std::vector<float>(12, 1.0f);
    g.uv0 = {0, 0, 1, 0, 0, 1, 1, 1};
    g.polygons = 2;
    // Face normals: the sector's own hold one face only.
    tavi::test::content::ByteWriter faceNormals;
    // The length is in bytes: 24 for six floats, which are the normals of two faces, both (0, 0,
    // 1).
    faceNormals.u8(6).i32(24);
    for (int i = 0; i < 6; ++i) faceNormals.f32(i % 3 == 2 ? 1.0f : 0.0f);
    g.extra = faceNormals.bytes();
    SECTDATA *data = sectorFile(g);
    ASSERT_NE(data, nullptr);
    CSector *s = model(0)->sectors[0];
    ASSERT_TRUE(stage_.EXChangeModelSector(0, 0, data));
    EXPECT_EQ(s->vertexCount, 4);
    EXPECT_EQ(s->totalVertexCount, 4);
    EXPECT_EQ(s->faceCount, 2);
    EXPECT_EQ(s->indexCount, 6);
    // The last elements are the ones to look at, since they lie past the end of the old arrays:
    // the x of vertex 3, the last index, the last texture coordinate and the z of the second face
    // normal.
    EXPECT_EQ(s->positions[9], 4);
    EXPECT_EQ(s->indices[5], 3);
    EXPECT_EQ(s->uv[0][7], 1);
    EXPECT_EQ(s->faceNormals[5], 1);
    // On success the arrays pass to the sector and the record's pointers are cleared, so that they
    // have a single owner.
    EXPECT_EQ(data->geoPositions, nullptr);
    EXPECT_EQ(data->geoIndices, nullptr);
    EXPECT_EQ(data->geoUV[0], nullptr);

    // A file without positions needs the kept positions to hold all its vertices.
    GeometryBlock same = g;
    same.normals.clear();
    same.uv0.clear();
    same.extra.clear();
    SECTDATA *wider = sectorFile(same);
    ASSERT_NE(wider, nullptr);
    // The loader's arrays come from the C allocator, so they are released with free and not with
    // delete[].
    free(wider->geoPositions);
    wider->geoPositions = nullptr;
    // The record now claims six vertices while the sector keeps positions for four, so the change
    // is refused. With a count of four the same record is accepted below.
    wider->geoVertexCount = 6;
    EXPECT_FALSE(stage_.EXChangeModelSector(0, 0, wider));
    EXPECT_EQ(s->vertexCount, 4);
    EXPECT_NE(wider->geoIndices, nullptr);
    wider->geoVertexCount = 4;
    EXPECT_TRUE(stage_.EXChangeModelSector(0, 0, wider));
    // The positions taken over from the first file are still there, since the second brought none.
    EXPECT_EQ(s->positions[9], 4);
}

TEST_F(ModelSectorTest, AShortWeightBlockFillsOneWeightPerVertexAndInfluence) {
    ModelRecord r;
    r.vertices = {0, 0, 0, 10, 0, 0, 0, 10, 0};
    r.polygons = {{0, 1, 2}};
    r.polygonSectors = {0};
    // The first sector is skinned to the two joint sectors behind it, which gives it two
    // influences per vertex.
    r.sectors = {SectorWriter().kind(1).bones({1, 2}).bytes(),
                 SectorWriter().kind(2).joint({0, 1, 0}).bytes(),
                 SectorWriter().kind(2).joint({0, -3, 0}).bytes()};
    ModelFiles skinned;
    MODELDATA **d = skinned.load({r.bytes()});
    ASSERT_NE(d, nullptr);
    // Takes the place of the empty model. The block points into this table, so the change must
    // come before the creation.
    modelTable_[2] = d[0];
    ASSERT_EQ(create(), ERR_OK);
    CSector *s = model(2)->sectors[0];
    ASSERT_EQ(s->influenceCount, 2);

    GeometryBlock g;
    g.positions = {0, 0, 0, 4, 0, 0, 0, 4, 0, 4, 4, 0};
    g.indices = {0, 1, 2, 2, 1, 3};
    g.normals = std::vector<float>(12, 1.0f);
    g.polygons = 2;
    tavi::test::content::ByteWriter extra;
    extra.u8(6).i32(24);
    for (int i = 0; i < 6; ++i) extra.f32(1.0f);
    // The weight block has 12 bytes, three floats, where four vertices with two influences each
    // need 4 * 2 = 8.
    extra.u8(8).i32(12).f32(0.5f).f32(0.25f).f32(0.125f);
    g.extra = extra.bytes();
    SECTDATA *data = sectorFile(g);
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(data->weightCount, 3);
    ASSERT_TRUE(stage_.EXChangeModelSector(2, 0, data));
    EXPECT_EQ(data->weights, nullptr);
    ASSERT_NE(s->weights, nullptr);
    // The last weight the file had. From here on the array must be filled up, because skinning
    // reads a weight for each vertex and influence.
    EXPECT_EQ(s->weights[2], 0.125f);
    // One weight per vertex and influence (and one more), the missing ones 0: ASan checks the
    // length.
    for (int i = 3; i < 4 * 2 + 1; ++i) EXPECT_EQ(s->weights[i], 0.0f) << i;
    // The local files hold the model's record and go away at the end of this test, before TearDown
    // runs. So the objects are deleted here and the empty model is put back into the table.
    stage_.EXDeleteStageObject(false, true);
    modelTable_[2] = &emptyModel_;
}

}  // namespace
