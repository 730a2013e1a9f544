// The stage's coordinate services for scripts: world positions of hidden tracks under moved
// parents, camera distances, local/world conversions of points and directions against the frame's
// world matrix in double precision, and tracks and viewports that do not exist, directly and
// through the script operations' entry points.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "content/stage/pz_stage_script.h"
#include "tests/content/base/maths_reference.h"
#include "tests/content/stage/mesh_model.h"

namespace tavi::test::content {
namespace {

// A turned, unevenly scaled parent at (1, 2, 3) with a child at (4, 0, -1), and a third track
// without a frame node.
struct Scene {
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
    const Mat world = fromFloat(*s.t.frame(1)->GetLocalMatrix());
    expectNear(w, mulPoint(world, p), 1e-4f);
    stage.EXWorldToLocal(1, w.x, w.y, w.z, &back.x, &back.y, &back.z);
    expectNear(back, p, 1e-4f);

    _GLVECTOR wv{}, lv{};
    stage.EXLocalToWorldVector(1, p.x, p.y, p.z, &wv.x, &wv.y, &wv.z);
    EXPECT_NEAR(Magnitude(wv), 1, 1e-6);
    expectNear(wv, Normalize(mulPoint(world, p, 0)), 1e-5f);
    stage.EXWorldToLocalVector(1, wv.x, wv.y, wv.z, &lv.x, &lv.y, &lv.z);
    EXPECT_NEAR(Magnitude(lv), 1, 1e-6);
    expectNear(lv, Normalize(p), 1e-4f);

    // The entry points work in place.
    float v[3] = {p.x, p.y, p.z};
    StageLocalToWorld(&stage, 1, false, v);
    StageWorldToLocal(&stage, 1, false, v);
    expectNear({v[0], v[1], v[2]}, p, 1e-4f);
}

TEST(StageCoordinates, HiddenTracksFollowTheirParentAndTheCameraDistance) {
    Scene s;
    CStage &stage = s.t.stage;
    s.t.frame(1)->CulcHierarchy();  // the last drawn frame
    s.t.scores[0].transform[kTransPosX] = 11;
    s.t.scores[1].visible = 0;
    s.t.frame(1)->visible = 0;
    float x = 0, y = 0, z = 0;
    ASSERT_TRUE(stage.EXGetWorldPos(1, &x, &y, &z));
    s.t.frame(0)->CulcHierarchy();
    const _GLVECTOR want = VecMultiMatPos(*s.t.frame(0)->GetLocalMatrix(), {4, 0, -1});
    expectNear({x, y, z}, want, 1e-4f);

    // Without a camera selection the camera sits at the origin; then at the camera matrix's
    // translation.
    EXPECT_NEAR(stage.EXGetCameraDistance(1), Magnitude(want), 1e-4);
    MATRIX camera = toFloat(identity());
    camera.at(3, 0) = x, camera.at(3, 1) = y + 3, camera.at(3, 2) = z + 4;
    stage.cameraMatrix = &camera;
    EXPECT_NEAR(stage.EXGetCameraDistance(1), 5, 1e-4);
    EXPECT_NEAR(StageGetCameraDistance(&stage, 1), 5, 1e-4);
    stage.cameraMatrix = nullptr;
}

TEST(StageCoordinates, TracksWithoutAFrameNodeOrOutsideTheList) {
    Scene s;
    CStage &stage = s.t.stage;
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

}  // namespace
}  // namespace tavi::test::content
