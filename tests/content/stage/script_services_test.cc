// The stage's coordinate services for scripts: world positions of hidden tracks under moved
// parents, camera distances, local/world conversions of points and directions against the frame's
// world matrix in double precision, and tracks and viewports that do not exist, directly and
// through the script operations' entry points.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

#include "content/stage/pz_stage_script.h"
#include "tests/content/base/maths_reference.h"
#include "tests/content/stage/mesh_model.h"

namespace tavi::test::content {
namespace {

// A turned, unevenly scaled parent at (1, 2, 3) with a child at (4, 0, -1), and a third track
// without a frame node.
struct Scene {
    // The parent is added first because the child names it by index 0. Slot 2 is emptied only
    // after attach, when the stage has its frame table; the track stays in the list, which
    // separates a missing frame from an index out of range.
    Scene() {
        RENDERSCORE &parent = t.add(&cube.model);
        place(parent, {1, 2, 3}, {2, 1, 0.5f});
        parent.transform[kTransRotX] = 0.3f;
        parent.transform[kTransRotX + 1] = 0.5f;
        parent.transform[kTransRotX + 2] = -0.2f;
        place(t.add(&cube.model, 0), {4, 0, -1});
        t.add(nullptr);
        t.attach();
        t.stage.frameTable[2] = nullptr;
    }
    MeshModel cube{{boxSector({-1, -1, -1}, {1, 1, 1})}};
    ModelTracks t;
};

// Points are row vectors, so the translation sits in row 3 and w scales it: 1 for points, 0 for
// directions, which must not move with the origin. Sums are kept in double so that the reference's
// own rounding stays far below the tolerances.
_GLVECTOR mulPoint(const Mat &m, _GLVECTOR p, double w = 1) {
    double r[3];
    for (int c = 0; c < 3; ++c)
        r[c] = p.x * m.m[0][c] + p.y * m.m[1][c] + p.z * m.m[2][c] + w * m.m[3][c];
    return {float(r[0]), float(r[1]), float(r[2])};
}

TEST(StageCoordinates, LocalAndWorldAreInverseAgainstTheReference) {
    Scene s;
    CStage &stage = s.t.stage;
    const _GLVECTOR p{0.7f, -1.3f, 2.2f};
    _GLVECTOR w{}, back{};
    stage.EXLocalToWorld(1, p.x, p.y, p.z, &w.x, &w.y, &w.z);
    // The matrix is read after the conversion, so the reference uses the frame as that call left
    // it.
    const Mat world = fromFloat(*s.t.frame(1)->GetLocalMatrix());
    expectNear(w, mulPoint(world, p), 1e-4f);
    stage.EXWorldToLocal(1, w.x, w.y, w.z, &back.x, &back.y, &back.z);
    expectNear(back, p, 1e-4f);

    _GLVECTOR wv{}, lv{};
    // Directions come back with length 1 whatever the frame's scale. The round trip therefore
    // returns p divided by its length of about 2.65, not p itself.
    stage.EXLocalToWorldVector(1, p.x, p.y, p.z, &wv.x, &wv.y, &wv.z);
    EXPECT_NEAR(Magnitude(wv), 1, 1e-6);
    expectNear(wv, Normalize(mulPoint(world, p, 0)), 1e-5f);
    stage.EXWorldToLocalVector(1, wv.x, wv.y, wv.z, &lv.x, &lv.y, &lv.z);
    EXPECT_NEAR(Magnitude(lv), 1, 1e-6);
    expectNear(lv, Normalize(p), 1e-4f);

    // The entry points work in place.
    float v[3] = {p.x, p.y, p.z};
    // The flag chooses between points (false) and directions (true). Each call overwrites v, so
    // the second one starts from the first one's result and has to lead back to p.
    StageLocalToWorld(&stage, 1, false, v);
    StageWorldToLocal(&stage, 1, false, v);
    expectNear({v[0], v[1], v[2]}, p, 1e-4f);
}

TEST(StageCoordinates, HiddenTracksFollowTheirParentAndTheCameraDistance) {
    Scene s;
    CStage &stage = s.t.stage;
    // This leaves the child with a world matrix for the parent at x = 1. The parent then moves to
    // 11 and the child is hidden, so an answer taken from the old matrix would be 10 off in x.
    s.t.frame(1)->CulcHierarchy();  // the last drawn frame
    s.t.scores[0].transform[kTransPosX] = 11;
    s.t.scores[1].visible = 0;
    s.t.frame(1)->visible = 0;
    float x = 0, y = 0, z = 0;
    ASSERT_TRUE(stage.EXGetWorldPos(1, &x, &y, &z));
    // The parent is refreshed for the expected value only after EXGetWorldPos has answered. Done
    // earlier, it would hide a failure of that call to update the parent itself.
    s.t.frame(0)->CulcHierarchy();
    const _GLVECTOR want = VecMultiMatPos(*s.t.frame(0)->GetLocalMatrix(), {4, 0, -1});
    expectNear({x, y, z}, want, 1e-4f);

    // Without a camera selection the camera sits at the origin; then at the camera matrix's
    // translation.
    EXPECT_NEAR(stage.EXGetCameraDistance(1), Magnitude(want), 1e-4);
    MATRIX camera = toFloat(identity());
    // The camera is placed (0, 3, 4) away from the track's world position, so the distance is the
    // square root of 9 + 16, which is 5.
    camera.at(3, 0) = x, camera.at(3, 1) = y + 3, camera.at(3, 2) = z + 4;
    stage.cameraMatrix = &camera;
    EXPECT_NEAR(stage.EXGetCameraDistance(1), 5, 1e-4);
    EXPECT_NEAR(StageGetCameraDistance(&stage, 1), 5, 1e-4);
    // camera is a local that is destroyed before the scene, so the stage must not keep its
    // address.
    stage.cameraMatrix = nullptr;
}

TEST(StageCoordinates, TracksWithoutAFrameNodeOrOutsideTheList) {
    Scene s;
    CStage &stage = s.t.stage;
    // Track 2 has no frame, 3 is the first index past the list, and the other two lie far outside
    // or below it. The refusals differ: the world position and the world-to-local direction leave
    // the outputs alone, the other three conversions write zeros, and the distance is -1.
    for (int track : {2, -1, 3, 1000000}) {
        SCOPED_TRACE(track);
        float x = 7, y = 7, z = 7;
        EXPECT_FALSE(stage.EXGetWorldPos(track, &x, &y, &z));
        EXPECT_EQ(x, 7);
        EXPECT_EQ(stage.EXGetCameraDistance(track), -1.0f);
        stage.EXWorldToLocalVector(track, 1, 2, 3, &x, &y, &z);
        expectNear(_GLVECTOR{x, y, z}, _GLVECTOR{7, 7, 7}, 0.0f);  // left as it was
        stage.EXWorldToLocal(track, 1, 2, 3, &x, &y, &z);
        expectNear(_GLVECTOR{x, y, z}, _GLVECTOR{0, 0, 0}, 0.0f);
        // The call before wrote zeros, so the 7s are restored; otherwise the next check could not
        // tell a written zero from an untouched one.
        x = y = z = 7;
        stage.EXLocalToWorld(track, 1, 2, 3, &x, &y, &z);
        expectNear(_GLVECTOR{x, y, z}, _GLVECTOR{0, 0, 0}, 0.0f);
        x = y = z = 7;
        stage.EXLocalToWorldVector(track, 1, 2, 3, &x, &y, &z);
        expectNear(_GLVECTOR{x, y, z}, _GLVECTOR{0, 0, 0}, 0.0f);
        float out[3] = {5, 5, 5};
        EXPECT_FALSE(StageGetWorldPos(&stage, track, out));
        StageWorldToLocal(&stage, track, true, out);
        EXPECT_EQ(out[0], 5);
        StageLocalToWorld(&stage, track, true, out);
        EXPECT_EQ(out[0], 0);
    }
}

TEST(StageCoordinates, ViewportsWithoutACameraOrOutsideTheFour) {
    Scene s;
    CStage &stage = s.t.stage;
    STAGEVIEWPORT viewports[4] = {};
    for (STAGEVIEWPORT &v : viewports) {
        v.cameraTrack = -1;
        v.stageRect = {0, 0, 640, 360};
        v.enabled = 1;
    }
    stage.viewports = viewports;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Viewports 0 and 3 exist but have no camera track, and the other indexes lie outside the
    // array. Both kinds are refused with the outputs untouched, even when the input is NaN or far
    // beyond any pixel.
    for (int v : {0, 3, 4, -1, -7}) {
        SCOPED_TRACE(v);
        float x = 10, y = 20, z = 30;
        EXPECT_FALSE(stage.EXWorldToViewport(v, &x, &y, &z));
        expectNear(_GLVECTOR{x, y, z}, _GLVECTOR{10, 20, 30}, 0.0f);
        float dx = 9, dy = 9, dz = 9;
        EXPECT_FALSE(stage.EXCameraToScreenVector(v, 10, 20, &dx, &dy, &dz));
        EXPECT_EQ(dx, 9);
        x = nan, y = 1e30f;
        EXPECT_FALSE(stage.EXViewportToWorld(v, &x, &y, &z));
        float out[3] = {4, 4, 4};
        StageCameraToScreenVector(&stage, v, 10, 20, out);
        EXPECT_EQ(out[0], 4);
    }
    stage.viewports = nullptr;
}

// A billboard track (texture quad, cast 0), a model track, a billboard without a cast, a
// listener track and a 3D-sound track, with viewport 0 over the stage rectangle (0, 0, 640, 360).
struct Billboards {
    Billboards() {
        scores.add(kTrackTypeTextureBillboard, 0);
        scores.add(kTrackTypeModel, 0);
        scores.add(kTrackTypeTextureBillboard, -1);
        scores.add(kTrackTypePlain);
        scores.add(kTrackType3DSound);
        scores.attach(stage);
        stage.ready = 1;
        for (STAGEVIEWPORT &v : viewports) v.stageRect = {0, 0, 640, 360};
        stage.viewports = viewports;
        // The frames are made by hand and put into the slots of their tracks. Slot 1 gets none
        // from here, since the model track only serves as a track of the wrong type.
        quad = std::make_unique<CBillBoardFrame>(&stage, 0, nullptr, -1, 1);
        other = std::make_unique<CBillBoardFrame>(&stage, 2, nullptr, -1, 1);
        listener = std::make_unique<CFrame>();
        listener->CreateFrame(&stage, 3, nullptr);
        sound = std::make_unique<C3DSoundFrame>(&stage, 4, nullptr);
        stage.frameTable[0] = quad.get();
        stage.frameTable[2] = other.get();
        stage.frameTable[3] = listener.get();
        stage.frameTable[4] = sound.get();
        quad->visible = other->visible = 1;
    }
    // The unique_ptr members own the frames, so the table has to let go of them first. Members are
    // destroyed in reverse order, which removes the frames while the stage they were made for
    // still exists.
    ~Billboards() {
        for (int t = 0; t < 5; ++t) stage.frameTable[t] = nullptr;
        stage.viewports = nullptr;
    }
    RecordingStage stage;
    ScoreList scores;
    STAGEVIEWPORT viewports[4] = {};
    std::unique_ptr<CBillBoardFrame> quad, other;
    std::unique_ptr<CFrame> listener;
    std::unique_ptr<C3DSoundFrame> sound;
};

TEST(StageBillboards, RectangleOfTheDrawnQuad) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char *name;
        BillboardCache cache;
        bool visible;
        RECT want;
    } cases[] = {
        {"drawn", {-0.5f, 0.5f, 0.5f, -0.5f, 1}, true, {160, 90, 480, 270}},
        {"not drawn in the last frame", {-0.5f, 0.5f, 0.5f, -0.5f, 0}, false, {160, 90, 480, 270}},
        {"right of the viewport", {2.5f, 0.5f, 3, -0.5f, 1}, false, {1120, 90, 1280, 270}},
        {"touching the right edge", {1, 0.5f, 3, -0.5f, 1}, true, {640, 90, 1280, 270}},
        // Near the camera plane the corners pass the int range: they saturate, NaN gives 0.
        {"huge and NaN corners",
         {-1e30f, nan, 1e30f, -1e30f, 1},
         true,
         {INT32_MIN, 0, INT32_MAX, INT32_MAX}},
    };
    // View coordinates run from -1 to 1 with y upward, over 640 x 360 pixels: left -0.5 gives 0.5
    // * 320 = 160, and top 0.5 gives 0.5 * 180 = 90. The rectangle is filled in even when the
    // answer is false because the quad was not drawn or lies outside. Touching the edge at 640
    // still counts as visible.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Billboards b;
        b.quad->cache[0] = c.cache;
        RECT r{1, 1, 1, 1};
        EXPECT_EQ(b.stage.EXGetTextureBillboardRect(0, &r), c.visible);
        EXPECT_EQ(r.left, c.want.left);
        EXPECT_EQ(r.top, c.want.top);
        EXPECT_EQ(r.right, c.want.right);
        EXPECT_EQ(r.bottom, c.want.bottom);
    }
    // A model track, a quad without a cast, a hidden quad and tracks outside the list: false and
    // (0, 0, 0, 0).
    Billboards b;
    b.quad->cache[0] = {-0.5f, 0.5f, 0.5f, -0.5f, 1};
    // The quad without a cast gets the same drawn corners, so its refusal can only come from the
    // missing cast.
    b.other->cache[0] = b.quad->cache[0];
    for (int track : {1, 2, -1, 9}) {
        RECT r{1, 1, 1, 1};
        EXPECT_FALSE(StageGetTextureBillboardRect(&b.stage, track, &r)) << track;
        EXPECT_EQ(r.left + r.top + r.right + r.bottom, 0) << track;
    }
    b.quad->visible = 0;
    RECT r{1, 1, 1, 1};
    EXPECT_FALSE(b.stage.EXGetTextureBillboardRect(0, &r));
    EXPECT_EQ(r.right, 0);
}

TEST(StageSound, BearingAndDistanceFromTheListener) {
    Billboards b;
    float distance = -1, angle = -1;
    EXPECT_FALSE(b.stage.EX3DSoundPosDir(4, &distance, &angle));  // no listener
    EXPECT_EQ(distance, -1);
    b.stage.listenerFrame = b.listener.get();
    // The listener turned a quarter turn about y: its z axis is world -x, its x axis world +z.
    b.scores[3].transform[kTransRotX + 1] = 1.5707964f;
    b.listener->CulcHierarchy();
    struct Case {
        _GLVECTOR world;
        // The angle is measured in the listener's own axes, from x toward z: a sound 3 along z is
        // at half pi, and one 2 along x is at 0.
        float distance, angle;
    } cases[] = {
        {VecMultiMatPos(*b.listener->GetLocalMatrix(), {0, 0, 3}), 3, 1.5707964f},
        {VecMultiMatPos(*b.listener->GetLocalMatrix(), {2, 0, 0}), 2, 0},
    };
    for (const Case &c : cases) {
        b.sound->position = c.world;
        ASSERT_TRUE(b.stage.EX3DSoundPosDir(4, &distance, &angle));
        EXPECT_NEAR(distance, c.distance, 1e-5);
        EXPECT_NEAR(angle, c.angle, 1e-5);
    }
    EXPECT_FALSE(b.stage.EX3DSoundPosDir(0, &distance, &angle));  // not a sound track
    b.stage.ready = 0;
    EXPECT_FALSE(b.stage.EX3DSoundPosDir(4, &distance, &angle));
}

TEST(StageServicesWithoutSupport, AnswerZeroAndWriteNothing) {
    CStageNull stage;
    float f[6] = {7, 7, 7, 7, 7, 7};
    int hit = 7;
    char text[] = "x";
    RECT r{};
    struct Case {
        const char *name;
        int answer;
    } cases[] = {
        {"SetStencilShadow", stage.SetStencilShadow(0, 1, 2, 3, 0.5f)},
        {"EXURLMovieOpen", stage.EXURLMovieOpen(0, 1, text, text)},
        {"EXGetQTVRRange", stage.EXGetQTVRRange(0, &f[0], &f[1], &f[2], &f[3], &f[4], &f[5])},
        {"EXSetQTVRParam", stage.EXSetQTVRParam(0, 1, 2, 3, 4, 5, 6)},
        {"EXSetDisplaceMapTexture", stage.EXSetDisplaceMapTexture(0, 1, 2, 3, 4)},
        {"EXSetDisplaceMapMovieTexture", stage.EXSetDisplaceMapMovieTexture(0, 1, 2, 3, 4)},
        {"EXCopyPalette", stage.EXCopyPalette(0, 1, true)},
    };
    for (const Case &c : cases) EXPECT_EQ(c.answer, 0) << c.name;
    stage.SetQTVRparam(1, 2, 3, 4);
    stage.BlitStage(nullptr, &r, 0, 0);
    stage.GeomMeshPick({0, 0, 0}, {0, 0, 1}, &f[0], &hit, 0);
    for (float v : f) EXPECT_EQ(v, 7);
    EXPECT_EQ(hit, 7);
}

class CountingParticles : public CParticleObject {
  public:
    void ResetParticle() override { ++resets; }
    int resets = 0;
};

TEST(StageParticles, ParametersAreCopiedPerTrackOnTheFirstSet) {
    RecordingStage stage;
    ScoreList scores;
    scores.add(kTrackTypeParticle, -1);
    scores.add(kTrackTypeParticle, -1);
    scores.add(kTrackTypeModel, 0);
    scores.attach(stage);
    int32_t ints[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    float floats[50] = {};
    floats[3] = 0.25f;
    std::unique_ptr<CParticleFrame> frames[2];
    CountingParticles *objects[2];
    for (int t = 0; t < 2; ++t) {
        frames[t] = std::make_unique<CParticleFrame>(&stage, t, nullptr, -1);
        objects[t] = new CountingParticles();
        // Both objects start on the same two blocks, like two tracks that use one cast. A set that
        // wrote through these pointers would show up in the other track and in the local arrays.
        objects[t]->intParams = ints;  // the cast record's blocks
        objects[t]->floatParams = floats;
        frames[t]->object = objects[t];
        stage.frameTable[t] = frames[t].get();
    }
    stage.EXSetPTFloatParam(0, 3, 9.5f);
    EXPECT_EQ(stage.EXGetPTFloatParam(0, 3), 9.5f);
    EXPECT_EQ(stage.EXGetPTFloatParam(1, 3), 0.25f);  // the other track of the cast
    EXPECT_EQ(floats[3], 0.25f);                      // the cast record
    EXPECT_NE(objects[0]->floatParams, floats);       // the plug-in reads the object's copy
    EXPECT_EQ(objects[1]->floatParams, floats);
    // Track 0 has copied only its floats and track 1 only its integers. The blocks not copied are
    // still shared, which lets the checks below show that a refused set does not even make a copy.
    stage.EXSetPTIntParam(1, 9, -4);
    EXPECT_EQ(stage.EXGetPTIntParam(1, 9), -4);
    EXPECT_EQ(stage.EXGetPTIntParam(0, 9), 9);
    EXPECT_EQ(ints[9], 9);

    // Indexes outside the blocks read 0 and change nothing.
    stage.EXSetPTIntParam(0, 10, 77);
    stage.EXSetPTFloatParam(1, 50, 77);
    EXPECT_EQ(objects[0]->intParams, ints);
    EXPECT_EQ(objects[1]->floatParams, floats);
    // Index 1 << 30 times four bytes is 2 to the power 32, which a 32-bit offset would wrap to the
    // start of the block, so the index itself must be compared with the limit.
    for (int index : {10, -1, 1 << 30}) EXPECT_EQ(stage.EXGetPTIntParam(0, index), 0) << index;
    for (int index : {50, -1}) EXPECT_EQ(stage.EXGetPTFloatParam(0, index), 0.0f) << index;

    stage.EXResetParticle(1);
    EXPECT_EQ(objects[1]->resets, 1);
    EXPECT_EQ(objects[0]->resets, 0);
    // Tracks without a particle object, or outside the list.
    for (int track : {2, -1, 3}) {
        stage.EXResetParticle(track);
        stage.EXSetPTIntParam(track, 0, 5);
        EXPECT_EQ(stage.EXGetPTIntParam(track, 0), 0);
        EXPECT_EQ(stage.EXGetPTFloatParam(track, 3), 0.0f);
    }
    // The unique_ptrs delete these frames before the stage goes, so its table must not keep their
    // addresses.
    for (int t = 0; t < 2; ++t) stage.frameTable[t] = nullptr;
}

}  // namespace
}  // namespace tavi::test::content
