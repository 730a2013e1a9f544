// Collision and hit tests of model tracks on a ready recording stage: the box tables, point-in-box
// and edge-through-face tests, oriented-box, sphere and world-box collisions, rays against sector
// ranges and strips, the nearest point in world space, the script operations' entry points, and
// hostile tracks, ranges and coordinates.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "content/stage/pz_collision.h"
#include "tests/content/base/maths_reference.h"
#include "tests/content/stage/mesh_model.h"

namespace tavi::test::content {
namespace {

// A NaN fails each ordered comparison, so an inside test written as "reject when beyond the plane"
// would let it through; the tests below pin down that a NaN point or ray counts as a miss.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The default cube is centred on the origin with half extent 0.5, so a track with uniform scale 2
// at z = 10 puts its faces at x and y = -1 and 1 and at z = 9 and 11. The expected distances in
// the ray and nearest-point tests come from these planes.
MeshModel cubeModel(_GLVECTOR min = {-0.5f, -0.5f, -0.5f}, _GLVECTOR max = {0.5f, 0.5f, 0.5f}) {
    return MeshModel({boxSector(min, max)});
}

// The three helpers form a chain: GetBoundingVector places the eight corners,
// GetNormalBoundingVector derives the six face normals from those corners alone, and IsInsideCube
// needs both. The corner order is therefore a contract between them, and changing it in one place
// would turn normals inwards or mix up faces.
TEST(BoxGeometry, CornersFollowTheMatrixAndNormalsPointOut) {
    // The initialiser lists the maxima first and then the minima, so this box spans x from -1 to
    // 1, y from -2 to 2 and z from -3 to 3. Three different extents make swapped axes show up.
    const EXBOX box{1, 2, 3, -1, -2, -3};
    MATRIX m = toFloat(mul(rotation('y', 0.7), identity()));
    m.at(3, 0) = 5;
    _GLVECTOR corners[8], normals[6];
    GetBoundingVector(&box, corners, &m);
    GetNormalBoundingVector(corners, normals);
    const Mat ref = fromFloat(m);
    // Corners 0 to 3 go round the minimum-y face and 4 to 7 repeat the same round at maximum y, so
    // corner i + 4 lies straight above corner i.
    const double local[8][3] = {{-1, -2, -3}, {1, -2, -3}, {1, -2, 3}, {-1, -2, 3},
                                {-1, 2, -3},  {1, 2, -3},  {1, 2, 3},  {-1, 2, 3}};
    // The reference multiplies a row vector by the matrix in double precision and then adds row 3,
    // the translation. The x offset of 5 therefore moves each corner but must not leak into the
    // normals checked further down.
    for (int i = 0; i < 8; ++i) {
        double w[3];
        for (int c = 0; c < 3; ++c)
            w[c] = local[i][0] * ref.m[0][c] + local[i][1] * ref.m[1][c] +
                   local[i][2] * ref.m[2][c] + ref.m[3][c];
        expectNear(corners[i], {float(w[0]), float(w[1]), float(w[2])}, 1e-5f);
    }
    // Faces: minimum z, maximum x, maximum z, minimum x, maximum y, minimum y, as local axes.
    const double axes[6][3] = {{0, 0, -1}, {1, 0, 0}, {0, 0, 1}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
    // Row 3 is left out here because a normal is a direction. With a pure rotation the rotated
    // axes stay unit length, so they can be compared directly with the computed normals.
    for (int f = 0; f < 6; ++f) {
        double w[3];
        for (int c = 0; c < 3; ++c)
            w[c] = axes[f][0] * ref.m[0][c] + axes[f][1] * ref.m[1][c] + axes[f][2] * ref.m[2][c];
        expectNear(normals[f], {float(w[0]), float(w[1]), float(w[2])}, 1e-5f);
    }
    // Inside, on a face, outside, and a NaN point.
    EXPECT_TRUE(IsInsideCube(VecMultiMatPos(m, {0.5f, 1, -2}), normals, corners));
    // The boundary points use an identity matrix so that corners and planes have exact
    // coordinates. Under the 0.7 rotation, rounding could push a point on a face to either side
    // and the result would mean nothing.
    _GLVECTOR plain[8], plainNormals[6];
    const MATRIX one = toFloat(identity());
    GetBoundingVector(&box, plain, &one);
    GetNormalBoundingVector(plain, plainNormals);
    EXPECT_TRUE(IsInsideCube({1, 0.5f, -3}, plainNormals, plain));  // on two faces
    // Corner 6 is (1, 2, 3), which lies on three faces at once, so the inside test has to include
    // its boundary.
    EXPECT_TRUE(IsInsideCube(plain[6], plainNormals, plain));
    // Local x = 1.01 is only 0.01 beyond the maximum of 1, far more than the rounding error of the
    // rotation but small enough to catch a loose tolerance.
    EXPECT_FALSE(IsInsideCube(VecMultiMatPos(m, {1.01f, 0, 0}), normals, corners));
    EXPECT_FALSE(IsInsideCube({kNaN, 0, 0}, normals, corners));
}

// Two model tracks: a and b with their own boxes, placed and scaled; a third track of another
// type; and a parent of b whose scale can be 0.
struct Pair {
    // The tracks hold pointers to these two models, so the models are declared before them:
    // members are destroyed in reverse order, and the tracks go first.
    MeshModel a, b;
    ModelTracks t;
    Pair(const MeshSector &sa, const MeshSector &sb, _GLVECTOR pa, _GLVECTOR pb)
        : a({sa}), b({sb}) {
        // The order of the adds fixes the track numbers used throughout: 0 is a, 1 is the parent,
        // 2 is b and 3 is the bitmap track. Inserting another add before these would silently
        // redirect the checks below.
        place(t.add(&a.model), pa);
        place(t.add(nullptr), {0, 0, 0});  // b's parent
        place(t.add(&b.model, 1), pb);
        t.add(&a.model, -1, 2);  // a bitmap track
        t.attach();
    }
    // The three helpers ask about the same pair, tracks 0 and 2: once with the oriented boxes,
    // then through the extended check with mode 0 for spheres and mode 1 for world boxes.
    bool oriented() { return t.stage.EXCollisionCheck(0, 2); }
    bool spheres() { return t.stage.EXCollisionCheckEX(0, 2, 0); }
    bool boxes() { return t.stage.EXCollisionCheckEX(0, 2, 1); }
};

TEST(Collisions, OrientedBoxesSpheresAndWorldBoxes) {
    // Box a stays at the origin and b moves by bAt; the three flags are the answers of the three
    // methods. In the last case b at (0.5, 3, 0) covers y from 2.5 to 3.5 while a ends at y = 0.5,
    // so the overlap on the other axes must not be enough.
    struct Case {
        const char *name;
        _GLVECTOR aMin, aMax, bMin, bMax, bAt;
        bool oriented, spheres, boxes;
    } cases[] = {
        {"identical unit boxes",
         {-.5f, -.5f, -.5f},
         {.5f, .5f, .5f},
         {-.5f, -.5f, -.5f},
         {.5f, .5f, .5f},
         {0, 0, 0},
         true,
         true,
         true},
        // No corner of either lies inside the other: found by the edges through the faces.
        {"plus sign",
         {-2, -.5f, -.5f},
         {2, .5f, .5f},
         {-.5f, -2, -1},
         {.5f, 2, 1},
         {0, 0, 0},
         true,
         true,
         true},
        // Spheres that exactly touch are apart; boxes sharing a face collide.
        {"sharing a face",
         {-.5f, -.5f, -.5f},
         {.5f, .5f, .5f},
         {-.5f, -.5f, -.5f},
         {.5f, .5f, .5f},
         {1, 0, 0},
         true,
         false,
         true},
        {"apart",
         {-.5f, -.5f, -.5f},
         {.5f, .5f, .5f},
         {-.5f, -.5f, -.5f},
         {.5f, .5f, .5f},
         {1.5f, 0.2f, 0},
         false,
         false,
         false},
        {"diagonal gap: spheres overlap, boxes do not",
         {-.5f, -.5f, -.5f},
         {.5f, .5f, .5f},
         {-.5f, -.5f, -.5f},
         {.5f, .5f, .5f},
         {1.1f, 0, 0},
         false,
         false,
         false},
        {"overlapping on x only",
         {-.5f, -.5f, -.5f},
         {.5f, .5f, .5f},
         {-.5f, -.5f, -.5f},
         {.5f, .5f, .5f},
         {0.5f, 3, 0},
         false,
         false,
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh pair for each case keeps matrices computed for one case from reaching the next.
        Pair p(boxSector(c.aMin, c.aMax), boxSector(c.bMin, c.bMax), {0, 0, 0}, c.bAt);
        EXPECT_EQ(p.oriented(), c.oriented);
        EXPECT_EQ(p.spheres(), c.spheres);
        EXPECT_EQ(p.boxes(), c.boxes);
        EXPECT_EQ(p.t.stage.EXCollisionCheck(2, 0), c.oriented);  // either order
        // Mode 2 must answer false even for the coinciding boxes of the first case, so an unknown
        // mode cannot fall through to one of the two real tests.
        EXPECT_FALSE(p.t.stage.EXCollisionCheckEX(0, 2, 2));      // no other mode
    }
}

// This takes the oriented check apart to prove that the plus sign cannot be found by its corners.
// Box a reaches x = 2 where b stops at 0.5, and b reaches y = 2 where a stops at 0.5, so only the
// long edges of a, crossing b's faces at x = -0.5 and 0.5, reveal the overlap.
TEST(Collisions, ThePlusSignIsFoundByTheEdgesThroughTheFaces) {
    Pair p(boxSector({-2, -.5f, -.5f}, {2, .5f, .5f}), boxSector({-.5f, -2, -1}, {.5f, 2, 1}),
           {0, 0, 0}, {0, 0, 0});
    // The helpers are called directly here, without a collision check on the stage, so the world
    // matrices have to be brought up to date by hand before GetLocalMatrix is read.
    p.t.frame(0)->CulcHierarchy();
    p.t.frame(2)->CulcHierarchy();
    _GLVECTOR ca[8], cb[8], na[6], nb[6];
    GetBoundingVector(&p.a.model.box, ca, p.t.frame(0)->GetLocalMatrix());
    GetBoundingVector(&p.b.model.box, cb, p.t.frame(2)->GetLocalMatrix());
    GetNormalBoundingVector(ca, na);
    GetNormalBoundingVector(cb, nb);
    // Sixteen corner tests, eight each way, must fail; a single success would mean the case no
    // longer exercises the edge test.
    for (int i = 0; i < 8; ++i) {
        EXPECT_FALSE(IsInsideCube(ca[i], nb, cb)) << i;
        EXPECT_FALSE(IsInsideCube(cb[i], na, ca)) << i;
    }
    EXPECT_TRUE(IsInsidePolygon(nb, cb, na, ca));  // edges of a through faces of b
}

// The boxes coincide, so each of these pairs would collide if it were not for the one thing the
// case spoils. That makes a false answer attributable to the spoiled condition and not to the
// geometry.
TEST(Collisions, ZeroScalesOtherTracksAndStagesNeverCollide) {
    struct Case {
        const char *name;
        // The change is applied after the tracks are attached, which shows that the checks read
        // scale, cast index and stage readiness at call time and do not rely on what held when the
        // frames were made.
        std::function<void(Pair &)> spoil;
        int a, b;
    } cases[] = {
        {"scale 0 on the track", [](Pair &p) { p.t.scores[2].transform[kTransScaleX + 1] = 0; }, 0,
         2},
        {"scale 0 on the parent", [](Pair &p) { p.t.scores[1].transform[kTransScaleX + 2] = 0; }, 0,
         2},
        {"not a model track", [](Pair &) {}, 0, 3},
        {"no cast", [](Pair &p) { p.t.scores[2].castIndex = -1; }, 0, 2},
        {"track outside the list", [](Pair &) {}, 0, 99},
        {"negative track", [](Pair &) {}, -1, 2},
        {"stage not ready", [](Pair &p) { p.t.stage.ready = 0; }, 0, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Pair p(boxSector({-.5f, -.5f, -.5f}, {.5f, .5f, .5f}),
               boxSector({-.5f, -.5f, -.5f}, {.5f, .5f, .5f}), {0, 0, 0}, {0, 0, 0});
        c.spoil(p);
        // Both orders are tried because either argument may be the bad one, and an index of 99 or
        // -1 must be rejected whether it arrives first or second.
        EXPECT_FALSE(p.t.stage.EXCollisionCheck(c.a, c.b));
        EXPECT_FALSE(p.t.stage.EXCollisionCheck(c.b, c.a));
        for (int mode : {0, 1}) EXPECT_FALSE(p.t.stage.EXCollisionCheckEX(c.a, c.b, mode));
    }
}

// The cube is stretched to scale (2, 1, 1) at (1, 2, 3). Its x half extent becomes 0.5 * 2 = 1,
// giving x from 0 to 2, while y and z keep 0.5, giving 1.5 to 2.5 and 2.5 to 3.5.
TEST(Collisions, InfoOfAScaledTrack) {
    MeshModel cube = cubeModel();
    ModelTracks t;
    place(t.add(&cube.model), {1, 2, 3}, {2, 1, 1});
    t.attach();
    // GetCollisionInfo is handed a frame and not a stage, so the test computes the frame's world
    // matrix first; the expected centre and extents depend on it.
    t.frame(0)->CulcHierarchy();
    _GLVECTOR centre{};
    // The nines, like the radius of -1, are marker values no correct result produces here, so an
    // output the mode should leave alone can be told from one that was written.
    EXBOX box{9, 9, 9, 9, 9, 9};
    float radius = -1;
    EXPECT_TRUE(GetCollisionInfo(t.frame(0), 0, &centre, &box, &radius));
    expectNear(centre, {1, 2, 3}, 1e-6f);
    // The radius follows the stretched axis: 0.5 times scale 2 is 1, not the 0.5 of the other two
    // axes. A smaller sphere would miss contacts along x.
    EXPECT_FLOAT_EQ(radius, 1);
    EXPECT_EQ(box.maxX, 9);  // mode 0 writes no box
    radius = -1;
    EXPECT_TRUE(GetCollisionInfo(t.frame(0), 1, &centre, &box, &radius));
    EXPECT_EQ(radius, -1);  // mode 1 writes no radius
    const float want[6] = {2, 2.5f, 3.5f, 0, 1.5f, 2.5f};
    const float got[6] = {box.maxX, box.maxY, box.maxZ, box.minX, box.minY, box.minZ};
    for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(got[i], want[i]) << i;
    EXPECT_FALSE(GetCollisionInfo(t.frame(0), 5, &centre, &box, &radius));
}

// A model of three squares at z = 1, 2 and 3 across [-1, 1] x [-1, 1].
MeshSector squareAt(float z) {
    MeshSector s;
    s.vertices = {{-1, -1, z}, {1, -1, z}, {-1, 1, z}, {1, 1, z}};
    // The two triangles share the edge from vertex 1 to vertex 2, the line x + y = 0. The rays
    // used on these squares pass through (0.2, 0.1), clear of that edge and inside the second
    // triangle, so a hit is not decided by rounding.
    s.indices = {0, 1, 2, 2, 1, 3};
    return s;
}

// The hit check works in place: on a hit the origin becomes the hit point and the direction
// becomes the face normal. A Ray is therefore spent after one run, and a second query needs a new
// one.
struct Ray {
    _GLVECTOR origin, direction;
    // The value 123 marks a distance that was not written, and the sector starts at -2 so that the
    // -1 of a miss is visibly an answer and not a leftover.
    float distance = 123;
    int sector = -2;
    void run(CStage &stage, int track, int both, int first = -1, int last = -1) {
        sector = stage.EXHitCheckEx(track, &origin, &direction, &distance, both, first, last);
    }
};

TEST(RayHits, FacesOfACubeFromOutsideInsideAndBehind) {
    MeshModel cube = cubeModel();
    ModelTracks t;
    place(t.add(&cube.model), {0, 0, 10}, {2, 2, 2});
    t.add(&cube.model, -1, 2);  // a bitmap track
    t.attach();
    // The first direction has length 2 yet the expected distance is 9, not 4.5, so distances are
    // in world units whatever the ray's length. In the last case the planes at z = 11 and 9 give
    // -9 and -11 from z = 20, and the one nearer to the origin wins. Normals point out of the cube
    // even when hit from inside.
    struct Case {
        const char *name;
        _GLVECTOR origin, direction;
        int both;
        int sector;
        float distance;
        _GLVECTOR hit, normal;
    } cases[] = {
        {"from outside to the front face",
         {0.2f, 0.1f, 0},
         {0, 0, 2},
         0,
         0,
         9,
         {0.2f, 0.1f, 9},
         {0, 0, -1}},
        // Points off the faces' diagonals, which split each face into its two triangles.
        {"from inside to a back face",
         {0.2f, 0.1f, 10.4f},
         {0, 0, 1},
         0,
         0,
         0.6f,
         {0.2f, 0.1f, 11},
         {0, 0, 1}},
        {"from inside, sideways",
         {0.2f, 0.1f, 10.4f},
         {-1, 0, 0},
         0,
         0,
         1.2f,
         {-1, 0.1f, 10.4f},
         {-1, 0, 0}},
        {"behind the origin, both directions",
         {0.2f, 0.1f, 20},
         {0, 0, 1},
         1,
         0,
         -9,
         {0.2f, 0.1f, 11},
         {0, 0, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Ray r{c.origin, c.direction};
        r.run(t.stage, 0, c.both);
        EXPECT_EQ(r.sector, c.sector);
        EXPECT_NEAR(r.distance, c.distance, 1e-5);
        expectNear(r.origin, c.hit, 1e-5f);
        expectNear(r.direction, c.normal, 1e-6f);
    }
    // Nothing hit: outputs untouched. A track of another type: the distance becomes 0.
    for (const auto &[origin, direction] :
         {std::pair<_GLVECTOR, _GLVECTOR>{{0, 0, 20}, {0, 0, 1}}, {{5, 0, 0}, {0, 0, 1}}}) {
        // The first ray has the cube behind it and the search runs forwards only; the second
        // passes at x = 5, beyond the side at x = 1. The outputs must stay bit for bit, hence the
        // tolerance of 0.
        Ray r{origin, direction};
        r.run(t.stage, 0, 0);
        EXPECT_EQ(r.sector, -1);
        EXPECT_EQ(r.distance, 123);
        expectNear(r.origin, origin, 0);
        expectNear(r.direction, direction, 0);
    }
    // Track 1 is the bitmap track, and 2 is one past the end of a list of two, the tightest
    // out-of-range index.
    for (int track : {1, -1, 2, 99}) {
        Ray r{{0, 0, 0}, {0, 0, 1}};
        r.run(t.stage, track, 1);
        EXPECT_EQ(r.sector, -1) << track;
        EXPECT_EQ(r.distance, 0) << track;
    }
    // A model track without a cast is still a model track: the distance stays.
    t.scores[0].castIndex = -1;
    Ray r{{0, 0, 0}, {0, 0, 1}};
    r.run(t.stage, 0, 1);
    EXPECT_EQ(r.sector, -1);
    EXPECT_EQ(r.distance, 123);
}

TEST(RayHits, SectorRangesSkippedSectorsAndTheNearestFace) {
    MeshModel planes({squareAt(1), squareAt(2), squareAt(3)});
    ModelTracks t;
    t.add(&planes.model);
    t.attach();
    // The range is inclusive and gets clamped: -5 starts at sector 0, 99 ends at the last sector,
    // and a last of -1 means up to the end. A start past the end, such as 3, or an end before the
    // start, such as 1 to 0, leaves nothing to test, so the distance keeps its 123.
    struct Case {
        int first, last;
        int sector;
        float distance;
    } cases[] = {
        {-1, -1, 0, 1},   {1, -1, 1, 2},   {-5, 0, 0, 1},     {2, 99, 2, 3},
        {3, -1, -1, 123}, {1, 0, -1, 123}, {99, 99, -1, 123},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << ".." << c.last);
        Ray r{{0.2f, 0.1f, 0}, {0, 0, 1}};
        r.run(t.stage, 0, 0, c.first, c.last);
        EXPECT_EQ(r.sector, c.sector);
        EXPECT_NEAR(r.distance, c.distance, 1e-6);
    }
    // Skinned sectors, and sectors of another node than a node-linked frame's, are not tested.
    planes.model.sectors[0]->kind = kSectorSkinned;
    // With sector 0 skipped the same ray passes through the square at z = 1 and meets the one at z
    // = 2, which is why sector 1 is expected.
    Ray r{{0.2f, 0.1f, 0}, {0, 0, 1}};
    r.run(t.stage, 0, 0);
    EXPECT_EQ(r.sector, 1);
    planes.model.sectors[1]->boneIndex = 4;
    planes.model.sectors[2]->boneIndex = 5;
    // Node index 5 matches only the bone index of sector 2. Sector 0 is still skinned and sector 1
    // carries 4, so the ray has to travel on to z = 3.
    t.frame(0)->nodeIndex = 5;
    // The previous run replaced origin and direction with its hit point and normal, so the ray is
    // rebuilt before it is used again.
    r = Ray{{0.2f, 0.1f, 0}, {0, 0, 1}};
    r.run(t.stage, 0, 0);
    EXPECT_EQ(r.sector, 2);
}

TEST(RayHits, StripWindowsConsumeTheirFaceNormals) {
    // Face normals tilted by 0.01 k in y tell which one a hit used; a strip's face f uses normal
    // f + 2, and a skipped window still consumes its normal.
    auto stripModel = [](std::vector<uint16_t> indices) {
        MeshSector s;
        // The vertices zigzag so that each run of three consecutive ones is a triangle. Vertices
        // 0, 1, 2 cover x + y below 1 in the unit square, 1, 2, 3 the rest of it, and 2, 3, 4 the
        // triangle from x = 1 to 2.
        s.vertices = {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}, {2, 0, 0}};
        s.indices = std::move(indices);
        s.strip = true;
        for (int k = 0; k < 5; ++k) s.normals.push_back({0, 0.01f * k, -1});
        return MeshModel({s});
    };
    // In the last case the windows are (0, 1, 1), (1, 1, 2) and (1, 2, 3). The first two have a
    // repeated index, so the only real face is window 2, and its normal is 2 + 2 = 4. Counting
    // real faces only would give normal 2.
    struct Case {
        const char *name;
        std::vector<uint16_t> indices;
        _GLVECTOR at;
        int normal;
    } cases[] = {
        {"5 indices, face 2", {0, 1, 2, 3, 4}, {1.6f, 0.2f, -1}, 4},
        {"5 indices, face 1", {0, 1, 2, 3, 4}, {0.8f, 0.7f, -1}, 3},
        {"degenerate windows skipped", {0, 1, 1, 2, 3}, {0.8f, 0.7f, -1}, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MeshModel m = stripModel(c.indices);
        ModelTracks t;
        t.add(&m.model);
        t.attach();
        Ray r{c.at, {0, 0, 1}};
        r.run(t.stage, 0, 0);
        ASSERT_EQ(r.sector, 0);
        expectNear(r.direction, Normalize({0, 0.01f * c.normal, -1}), 1e-6f);
    }
    // Window (0, 1, 1) gives no face: a ray through (0.2, 0.5) finds nothing.
    MeshModel m = stripModel({0, 1, 1, 2, 3});
    ModelTracks t;
    t.add(&m.model);
    t.attach();
    // The point (0.2, 0.5) has x + y = 0.7, so triangle (0, 1, 2) would contain it, but this strip
    // has no such window and its one real face lies where x + y is at least 1.
    Ray r{{0.2f, 0.5f, -1}, {0, 0, 1}};
    r.run(t.stage, 0, 0);
    EXPECT_EQ(r.sector, -1);
}

// Counts and indices in the mesh and coordinates in the ray are made impossible on purpose. The
// check has to bound its reads by the actual arrays and turn non-finite arithmetic into a miss.
TEST(RayHits, HostileRaysAndMeshes) {
    MeshModel cube = cubeModel();
    cube.model.sectors[0]->faceCount = 500;  // more faces than the index list holds
    cube.model.sectors[0]->indices[0] = 60;  // first face past the vertices
    ModelTracks t;
    t.add(&cube.model);
    RENDERSCORE &flat = t.add(&cube.model);
    flat.transform[kTransScaleX] = 0;
    t.attach();
    // The values near 3e38 are finite floats, but their squares overflow to infinity, so testing
    // only the inputs for finiteness would not cover that case. A zero direction cannot be
    // normalised, and a zero scale leaves the world matrix without an inverse.
    struct Case {
        const char *name;
        int track;
        _GLVECTOR origin, direction;
    } cases[] = {
        {"NaN origin", 0, {kNaN, 0, -5}, {0, 0, 1}},
        {"infinite origin", 0, {0, 0, -kInf}, {0, 0, 1}},
        {"zero direction", 0, {0, 0, -5}, {0, 0, 0}},
        {"NaN direction", 0, {0, 0, -5}, {0, kNaN, 1}},
        {"huge origin", 0, {3e38f, -3e38f, 3e38f}, {-1, 1, -1}},
        {"zero scale", 1, {0, 0, -5}, {0, 0, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Ray r{c.origin, c.direction};
        // Searching in both directions is the stricter setting here, because a hit at a negative
        // distance would also be accepted and would show up as a sector other than -1.
        r.run(t.stage, c.track, 1);
        EXPECT_EQ(r.sector, -1);
    }
    // The faces that fit are still tested.
    Ray r{{0.2f, 0.1f, -5}, {0, 0, 1}};
    r.run(t.stage, 0, 0);
    EXPECT_EQ(r.sector, 0);
}

// The cube again spans -1 to 1 in x and y and 9 to 11 in z. The query below (0.25, 0.5) projects
// onto the face at z = 9, while (3, 3, 13) lies beyond the cube on three axes, so the nearest
// point collapses to the corner (1, 1, 11).
TEST(NearestPointOfATrack, WorldPointNormalAndTheEntryPoints) {
    MeshModel cube = cubeModel();
    ModelTracks t;
    place(t.add(&cube.model), {0, 0, 10}, {2, 2, 2});
    t.add(nullptr);
    t.attach();
    float distance = -1;
    _GLVECTOR nearest{}, normal{};
    int sector = -5;
    EXPECT_EQ(t.stage.EXGetMinimumDistanceFromModel(0, -1, -1, {0.25f, 0.5f, 0}, &distance,
                                                    &nearest, &sector, &normal),
              kNearestFace);
    EXPECT_NEAR(distance, 9, 1e-5);
    expectNear(nearest, {0.25f, 0.5f, 9}, 1e-5f);
    expectNear(normal, {0, 0, -2}, 1e-5f);  // through the world matrix, not normalised
    EXPECT_EQ(sector, 0);
    EXPECT_EQ(t.stage.EXGetMinimumDistanceFromModel(0, -1, -1, {3, 3, 13}, &distance, &nearest,
                                                    &sector, &normal),
              kNearestCorner);
    expectNear(nearest, {1, 1, 11}, 1e-5f);

    // Without a model or a face, and for tracks outside the list: -1, nothing written.
    for (const auto &[track, first] : {std::pair{1, -1}, std::pair{7, -1}, std::pair{-1, -1}}) {
        // As in the ray tests, impossible starting values reveal a write: the results must be left
        // untouched when there is nothing to measure against.
        float d = -1;
        int s = -5;
        _GLVECTOR n{9, 9, 9}, q{9, 9, 9};
        EXPECT_EQ(
            t.stage.EXGetMinimumDistanceFromModel(track, first, -1, {0, 0, 0}, &d, &q, &s, &n),
            kNearestNone);
        EXPECT_EQ(d, -1);
        EXPECT_EQ(s, -5);
        expectNear(q, {9, 9, 9}, 0);
    }

    // The script operations' entry points carry the same answers in float arrays.
    float point[3] = {0.25f, 0.5f, 0}, near3[3] = {}, normal3[3] = {};
    // The free function takes the normal before the sector, the reverse of the stage method above,
    // so the arguments cannot simply be copied from one call to the other.
    EXPECT_EQ(StageMinimumDistance(&t.stage, 0, 0, -1, point, &distance, near3, normal3, &sector),
              kNearestFace);
    EXPECT_FLOAT_EQ(near3[2], 9);
    EXPECT_FLOAT_EQ(normal3[2], -2);
    float kept[3] = {7, 7, 7};
    EXPECT_EQ(StageMinimumDistance(&t.stage, 1, 0, -1, point, &distance, kept, kept, &sector),
              kNearestNone);
    EXPECT_EQ(kept[0], 7);

    // The second array is a direction, not an end point: the ray goes along z past 5 and hits the
    // face at z = 9. On return the first array holds the hit point and the second the face normal,
    // which is why end[2] becomes -1.
    float start[3] = {0.2f, 0.1f, 0}, end[3] = {0, 0, 5};
    distance = 0;
    EXPECT_EQ(StageHitCheckEx(&t.stage, 0, start, end, &distance, false, -1, -1), 0);
    EXPECT_NEAR(distance, 9, 1e-5);
    EXPECT_NEAR(start[2], 9, 1e-5);
    EXPECT_NEAR(end[2], -1, 1e-6);
    EXPECT_EQ(StageHitCheckEx(nullptr, 0, start, end, &distance, false, -1, -1), -1);
    // Track 1 has no model, so it cannot collide. The flag that follows the two tracks selects the
    // extended check, and only then does the last argument act as its mode: 1 finds the cube
    // touching itself and 3 is refused.
    EXPECT_FALSE(StageCollisionCheck(&t.stage, 0, 1, false, 0));
    EXPECT_TRUE(StageCollisionCheck(&t.stage, 0, 0, true, 1));
    EXPECT_FALSE(StageCollisionCheck(&t.stage, 0, 0, true, 3));
}

}  // namespace
}  // namespace tavi::test::content
