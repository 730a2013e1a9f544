// Models, sectors and materials built from written model files loaded by the content loader:
// faces and normals, quad mode, normal merging, flat-shading copies, the split by sector number,
// pre-split sectors, material links, boxes, bone weights, refusals of malformed records, the
// material values and allocation failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "tests/content/base/maths_reference.h"
#include "tests/content/stage/stage_support.h"
#include "tests/support/fault_injection.h"

namespace {

using tavi::test::content::factories;
using tavi::test::content::ModelFiles;
using tavi::test::content::ModelRecord;
using tavi::test::content::RecordingStage;
using tavi::test::content::SectorWriter;

// Reads triple i from a flat xyz array, so i = 2 takes p[6] to p[8]. Nothing is checked: the
// caller must know that the array holds at least 3 * (i + 1) floats.
_GLVECTOR at(const float *p, int i) { return {p[3 * i], p[3 * i + 1], p[3 * i + 2]}; }

// The tolerance is absolute and applies to each component separately. A mismatch is reported at
// these lines rather than at the caller's, and the test carries on.
void expectNear(_GLVECTOR got, _GLVECTOR want, float eps = 1e-5f) {
    EXPECT_NEAR(got.x, want.x, eps);
    EXPECT_NEAR(got.y, want.y, eps);
    EXPECT_NEAR(got.z, want.z, eps);
}

// Copies the sector's index list so that it can be compared as a whole, including its length.
std::vector<int> indicesOf(const CSector *s) {
    return std::vector<int>(s->indices, s->indices + s->indexCount);
}

// One plain sector per entry of `sectors` (at least one).
ModelRecord plainModel(std::vector<float> vertices, std::vector<std::vector<int>> polygons,
                       int sectorCount = 1, std::vector<uint16_t> numbers = {}) {
    ModelRecord m;
    m.vertices = std::move(vertices);
    m.polygons = std::move(polygons);
    // Without sector numbers all polygons go to sector 0. A list that is given is used as it is,
    // so it needs one entry per polygon.
    m.polygonSectors = numbers.empty() ? std::vector<uint16_t>(m.polygons.size(), 0) : numbers;
    // Sectors that no polygon names are still written. Tests use them as bones or empty sectors,
    // often after replacing their bytes in `sectors`.
    for (int i = 0; i < sectorCount; ++i) m.sectors.push_back(SectorWriter().kind(0).bytes());
    return m;
}

// Members are destroyed in reverse order of declaration, so the models go before the stage and the
// loaded files they were built from. Keep `models_` below `files_` and `stage_`.
class ModelTest : public ::testing::Test {
  protected:
    // The factories are shared between tests, and
    // MaterialLinksAreFollowedThreeDeepAndBadLinksCountAsNone expects an exact material count, so
    // counting has to start afresh here.
    void SetUp() override { factories().reset(); }
    // Loads the records and builds model 0.
    CModel *build(const std::vector<std::string> &records, bool quads = false, bool flat = false,
                  bool preSplit = false) {
        // The records stay reachable through `data_` after the build, so a test can look at what
        // the model took from them or wrote back. Another call replaces `data_` with the newer
        // records.
        data_ = files_.load(records);
        if (!data_) return nullptr;
        return buildFrom(data_[0], quads, flat, preSplit);
    }
    CModel *buildFrom(MODELDATA *d, bool quads = false, bool flat = false, bool preSplit = false) {
        // Models are held by pointer, so the CModel returned earlier stays valid when the vector
        // grows. This lets a test build a second model from the same record and compare the two.
        models_.push_back(std::make_unique<CModel>());
        CModel *m = models_.back().get();
        // CreateModel takes `flat` second and `quads` near the end, unlike the helper's own order.
        // The two maxima are not cleared between builds of one test.
        m->CreateModel(d, flat, &maxVertices_, &maxFaces_, &stage_, quads, preSplit);
        return m;
    }

    ModelFiles files_;
    MODELDATA **data_ = nullptr;
    RecordingStage stage_;
    std::vector<std::unique_ptr<CModel>> models_;
    int maxVertices_ = 0, maxFaces_ = 0;
};

TEST_F(ModelTest, PentagonFansAroundItsLastCorner) {
    // A regular pentagon in the z = 0 plane, counter-clockwise.
    std::vector<float> v;
    // The step 1.2566371 is a fifth of a full turn in radians, so the five corners are evenly
    // spaced on the unit circle.
    for (int i = 0; i < 5; ++i) {
        v.push_back(std::cos(1.2566371f * i)), v.push_back(std::sin(1.2566371f * i));
        v.push_back(0);
    }
    CModel *m = build({plainModel(v, {{0, 1, 2, 3, 4}}).bytes()});
    ASSERT_TRUE(m && m->created);
    EXPECT_EQ(m->faceCount, 3);
    EXPECT_FALSE(m->trianglesOnly);
    const CSector *s = m->sectors[0];
    // Five corners give 5 - 2 = 3 triangles. All start at corner 4 and walk the others downwards,
    // so the winding is the reverse of the polygon's order in the record.
    EXPECT_EQ(indicesOf(s), (std::vector<int>{4, 3, 2, 4, 2, 1, 4, 1, 0}));
    // The corners are passed as 2, 1, 0 to match the reversed winding of the built triangles.
    // Passing them upwards would flip the sign and fail the comparisons below.
    const _GLVECTOR want = GetNormal(at(v.data(), 2), at(v.data(), 1), at(v.data(), 0));
    // Guards the reference itself: a zero or slanted normal here would make the comparisons that
    // follow worthless.
    EXPECT_NEAR(std::fabs(want.z), 1, 1e-5);
    for (int f = 0; f < 3; ++f) expectNear(at(s->faceNormals, f), want);
    for (int i = 0; i < 5; ++i) expectNear(at(s->normals, i), want);
    EXPECT_EQ(maxVertices_, 5);
    EXPECT_EQ(maxFaces_, 3);
}

TEST_F(ModelTest, QuadModeNeedsEveryPolygonToBeAQuad) {
    const std::vector<float> cube = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0,
                                     0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1};
    const std::vector<std::vector<int>> faces = {{0, 1, 2, 3}, {4, 7, 6, 5}, {0, 4, 5, 1},
                                                 {1, 5, 6, 2}, {2, 6, 7, 3}, {3, 7, 4, 0}};
    // Six quads give 6 * 4 = 24 indices in quad mode, or 12 triangles with 36 indices otherwise.
    // Adding one triangle to the quads makes 13 faces and 39 indices, because the whole model then
    // falls back to triangles.
    struct Case {
        const char *name;
        bool quads;
        bool withTriangle;
        int faces, indices, quadMode;
    } cases[] = {
        {"quad mode", true, false, 6, 24, 1},
        {"triangle mode", false, false, 12, 36, 0},
        {"one triangle turns quad mode off", true, true, 13, 39, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the model in the same scope, so the record outlives the model built from
        // it.
        ModelFiles files;
        auto polygons = faces;
        if (c.withTriangle) polygons.push_back({0, 1, 2});
        MODELDATA **d = files.load({plainModel(cube, polygons).bytes()});
        ASSERT_TRUE(d);
        CModel m;
        // Both maxima may be null when the caller does not want them.
        m.CreateModel(d[0], false, nullptr, nullptr, &stage_, c.quads, false);
        ASSERT_TRUE(m.created);
        EXPECT_EQ(m.quadMode, c.quadMode);
        EXPECT_EQ(m.faceCount, c.faces);
        EXPECT_EQ(m.sectors[0]->indexCount, c.indices);
        if (c.quadMode) {
            // A quad is stored with its corners reversed, as triangles are: polygon {0, 1, 2, 3}
            // becomes 3, 2, 1, 0.
            EXPECT_EQ(std::vector<int>(m.sectors[0]->indices, m.sectors[0]->indices + 4),
                      (std::vector<int>{3, 2, 1, 0}));
        }
    }
}

TEST_F(ModelTest, MergeFlagsSumTheNormalsOfCoincidentVerticesThatSortAfter) {
    // Vertices 0, 1 and 2 lie at one point, each the first corner of a triangle in another plane.
    ModelRecord r = plainModel({0, 0, 0, 0, 0, 0, 0, 0, 0,  // the shared point
                                1, 0, 0, 0, 1, 0,           // xy plane
                                1, 0, 0, 0, 0, 1,           // xz plane
                                0, 1, 0, 0, 0, 1},          // yz plane
                               {{0, 3, 4}, {1, 5, 6}, {2, 7, 8}});
    // The length has to be given because the string holds zero bytes; without it the text would
    // end after the first byte. Nine flag bytes follow that byte, one per model vertex.
    r.tail = std::string("\x16\x00\x01\x01\x00\x00\x00\x00\x00\x00", 10);  // merge flags 0, 1, 1
    CModel *m = build({r.bytes()});
    ASSERT_TRUE(m && m->created);
    EXPECT_TRUE(m->mergedNormals);
    const CSector *s = m->sectors[0];
    const _GLVECTOR n0 = at(s->faceNormals, 0), n1 = at(s->faceNormals, 1),
                    n2 = at(s->faceNormals, 2);
    expectNear(at(s->normals, 0), Normalize(n0));  // its flag is clear: no pass of its own
    // Vertex 1 adds the normal of vertex 2, and both end up with the sum. The normal of vertex 0
    // is left out although it lies at the same point, since n0 would otherwise show up in the
    // result.
    expectNear(at(s->normals, 1), Normalize(n1 + n2));
    expectNear(at(s->normals, 2), Normalize(n1 + n2));
    // Vertex 3 belongs to the first triangle alone and has no merge flag, so it simply carries
    // that face's normal.
    expectNear(at(s->normals, 3), Normalize(n0));
}

TEST_F(ModelTest, FlatShadingGivesEveryFaceACopyOfItsThirdVertexExceptWhenSkinned) {
    const std::vector<float> v = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    for (bool skinned : {false, true}) {
        SCOPED_TRACE(skinned ? "skinned" : "plain");
        ModelRecord r = plainModel(v, {{0, 1, 2}, {0, 2, 3}}, 2, {0, 0});
        // The skinned variant names sector 1 as its bone, which is why the record has a second
        // sector without faces.
        r.sectors[0] = skinned ? SectorWriter().kind(1).bones({1}).bytes() : r.sectors[0];
        r.sectors[1] = SectorWriter().kind(2).bytes();
        ModelFiles files;
        MODELDATA **d = files.load({r.bytes()});
        ASSERT_TRUE(d);
        CModel m;
        m.CreateModel(d[0], true, nullptr, nullptr, &stage_, false, false);
        ASSERT_TRUE(m.created);
        const CSector *s = m.sectors[0];
        EXPECT_EQ(m.vertexNormals, nullptr);
        if (skinned) {
            // Vertices of a skinned sector stay shared, so the count remains 4 and both triangles
            // still end at vertex 0.
            EXPECT_EQ(s->totalVertexCount, 4);
            EXPECT_EQ(indicesOf(s), (std::vector<int>{2, 1, 0, 3, 2, 0}));
            continue;
        }
        EXPECT_EQ(s->totalVertexCount, 6);
        // Reversed, the triangles are 2, 1, 0 and 3, 2, 0. Their third index is replaced by a new
        // vertex, 4 for the first face and 5 for the second, which gives 4 + 2 = 6 vertices.
        EXPECT_EQ(indicesOf(s), (std::vector<int>{2, 1, 4, 3, 2, 5}));
        expectNear(at(s->positions, 4), at(v.data(), 0));
        expectNear(at(s->positions, 5), at(v.data(), 0));
        // The copies carry the face normals, so two faces that meet at vertex 0 no longer have to
        // share one normal there.
        expectNear(at(s->normals, 4), at(s->faceNormals, 0));
        expectNear(at(s->normals, 5), at(s->faceNormals, 1));
        // No triangle refers to the original vertex 0 any more, and its normal is left at zero.
        expectNear(at(s->normals, 0), {0, 0, 0});
    }
}

TEST_F(ModelTest, SplitBySectorNumberRenumbersLocally) {
    const std::vector<float> v = {0, 0, 0, 1, 0, 0, 1, 1, 0, 5, 5, 5, 6, 5, 5, 6, 6, 5};
    // The first polygon goes to sector 1 and the second to sector 0, so polygon order and sector
    // order differ. A split that ignored the sector numbers would swap the two.
    CModel *m = build({plainModel(v, {{3, 4, 5}, {0, 1, 2}}, 3, {1, 0}).bytes()});
    ASSERT_TRUE(m && m->created);
    const CSector *s0 = m->sectors[0], *s1 = m->sectors[1], *s2 = m->sectors[2];
    EXPECT_EQ(s0->vertexCount, 3);
    EXPECT_EQ(indicesOf(s0), (std::vector<int>{2, 1, 0}));
    expectNear(at(s0->positions, 2), {1, 1, 0});
    // Model vertices 3, 4 and 5 become 0, 1 and 2 inside sector 1, so the two sectors have equal
    // index lists but different positions.
    EXPECT_EQ(indicesOf(s1), (std::vector<int>{2, 1, 0}));
    expectNear(at(s1->positions, 0), {5, 5, 5});
    // A sector without faces is made with nothing in it.
    EXPECT_TRUE(s2->created);
    EXPECT_EQ(s2->vertexCount, 0);
    EXPECT_EQ(s2->positions, nullptr);
    EXPECT_EQ(s2->indices, nullptr);
    EXPECT_EQ(m->totalVertices, 6);
    EXPECT_EQ(m->totalFaces, 2);
}

TEST_F(ModelTest, PreSplitSectorTakesTheRecordsArrays) {
    tavi::test::content::GeometryBlock g;
    // These positions differ from the model's own vertices below (x = 2 against x = 1 for vertex
    // 1), so the checks can tell which set the sector was built from.
    g.positions = {0, 0, 0, 2, 0, 0, 0, 2, 0};
    g.indices = {0, 1, 2};
    g.normals = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    g.uv0 = {0, 0, 1, 0, 0, 1};
    g.polygons = 1;
    ModelRecord r = plainModel({0, 0, 0, 1, 0, 0, 0, 1, 0}, {{0, 1, 2}});
    r.sectors[0] = SectorWriter().kind(0).geometry(g).bytes();
    CModel *m = build({r.bytes()}, false, false, true);
    ASSERT_TRUE(m && m->created);
    const CSector *s = m->sectors[0];
    EXPECT_EQ(s->vertexCount, 3);
    EXPECT_EQ(s->faceCount, 1);
    // Ready-made indices are kept in their stored order; the reversal applied to polygons does not
    // happen here.
    EXPECT_EQ(indicesOf(s), (std::vector<int>{0, 1, 2}));
    expectNear(at(s->positions, 1), {2, 0, 0});
    ASSERT_NE(s->uv[0], nullptr);
    EXPECT_EQ(s->uv[0][2], 1);
    const SECTDATA *record = data_[0]->sectors[0];
    // The arrays move from the record to the sector and the record's pointers become null, so that
    // they have one owner and are not freed twice.
    EXPECT_EQ(record->geoPositions, nullptr);
    EXPECT_EQ(record->geoIndices, nullptr);
    EXPECT_EQ(record->geoNormals, nullptr);
    EXPECT_EQ(record->geoUV[0], nullptr);
    // SetSectorTextureCoord changes nothing on a pre-split sector.
    UVCORD coords[3] = {{9, 9}, {9, 9}, {9, 9}};
    m->sectors[0]->SetSectorTextureCoord(0, coords);
    EXPECT_EQ(s->uv[0][0], 0);
    // A second model from the same record finds no arrays to take.
    CModel *again = buildFrom(data_[0], false, false, true);
    EXPECT_EQ(again->sectors[0]->positions, nullptr);
}

TEST_F(ModelTest, PreSplitSkinnedSectorWithAShortWeightBlockHasOneWeightPerVertexAndInfluence) {
    tavi::test::content::GeometryBlock g;
    g.positions = {0, 0, 0, 2, 0, 0, 0, 2, 0};
    g.indices = {0, 1, 2};
    g.polygons = 1;
    // Three weights where three vertices with two bones each need six.
    tavi::test::content::ByteWriter weights;
    weights.u8(8).i32(12).f32(0.5f).f32(0.25f).f32(0.125f);
    g.extra = weights.bytes();
    ModelRecord r = plainModel({0, 0, 0, 1, 0, 0, 0, 1, 0}, {{0, 1, 2}}, 3);
    r.sectors[0] = SectorWriter().kind(1).bones({1, 2}).geometry(g).bytes();
    r.sectors[1] = SectorWriter().kind(2).joint({0, 1, 0}).bytes();
    r.sectors[2] = SectorWriter().kind(2).joint({0, -3, 0}).bytes();
    CModel *m = build({r.bytes()}, false, false, true);
    ASSERT_TRUE(m && m->created);
    CSector *s = m->sectors[0];
    ASSERT_EQ(s->influenceCount, 2);
    ASSERT_NE(s->weights, nullptr);
    // The weight block changes owner in the same way as the geometry arrays, even when it is too
    // short.
    EXPECT_EQ(data_[0]->sectors[0]->weights, nullptr);
    EXPECT_EQ(std::vector<float>(s->weights, s->weights + 3),
              (std::vector<float>{0.5f, 0.25f, 0.125f}));
    // The missing ones are 0 (ASan checks the length), and a weight table made later stays
    // inside the array.
    for (int i = 3; i < 3 * 2 + 1; ++i) EXPECT_EQ(s->weights[i], 0.0f) << i;
    m->MakeBoneWeightTable(0);
}

TEST_F(ModelTest, MaterialLinksAreFollowedThreeDeepAndBadLinksCountAsNone) {
    const std::vector<float> v = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    ModelRecord r =
        plainModel(v, {{0, 1, 2}, {0, 1, 2}, {0, 1, 2}, {0, 1, 2}, {0, 1, 2}, {0, 1, 2}, {0, 1, 2}},
                   7, {0, 1, 2, 3, 4, 5, 6});
    // Sectors 1 to 4 form the chain 4 -> 3 -> 2 -> 1 -> 0, one link longer than is followed at
    // once.
    for (int i = 1; i < 5; ++i) r.sectors[i] = SectorWriter().kind(0).link(i - 1).bytes();
    r.sectors[5] = SectorWriter().kind(0).link(5).bytes();  // itself
    data_ = files_.load({r.bytes()});
    ASSERT_TRUE(data_);
    data_[0]->sectors[6]->sourceSector = 40;  // outside the table, as a script may leave it
    CModel *m = buildFrom(data_[0]);
    ASSERT_TRUE(m && m->created);
    MODELDATA *d = data_[0];
    // Starting from sector 4, three steps lead to 3, 2 and 1, so the record is that of sector 1
    // and not sector 0. `materialLink` and `mappingSector` still hold the direct link, 3.
    EXPECT_EQ(m->sectors[4]->materialRecord, d->sectors[1]);
    EXPECT_EQ(m->sectors[4]->materialLink, 3);
    EXPECT_EQ(m->sectors[4]->mappingSector, 3);
    EXPECT_TRUE(m->sectors[3]->materialSource);
    // Every linked sector shares the material its chain ends at.
    for (int i = 1; i < 5; ++i) {
        EXPECT_EQ(m->sectors[i]->ownMaterial, nullptr);
        // Sector 4 reaches sector 0's material although its walk stops at sector 1, because sector
        // 1 itself uses the material of sector 0.
        EXPECT_EQ(m->sectors[i]->material, m->sectors[0]->material);
    }
    for (int i : {5, 6}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(m->sectors[i]->materialLink, -1);
        EXPECT_EQ(m->sectors[i]->materialRecord, d->sectors[i]);
        EXPECT_NE(m->sectors[i]->ownMaterial, nullptr);
    }
    // Sectors 0, 5 and 6 make a material of their own; the four linked ones make none.
    EXPECT_EQ(factories().materials, 3);
}

TEST_F(ModelTest, StoredBoxesAreTakenAsStoredAndComputedOnesAreStored) {
    const std::vector<float> v = {0, 0, 0, 4, 0, 0, 0, 2, 0};
    ModelRecord r = plainModel(v, {{0, 1, 2}, {0, 1, 2}}, 2, {0, 1});
    // The stored box disagrees with the sector's triangle on purpose, so a recomputed box would be
    // noticed.
    r.sectors[1] = SectorWriter().kind(0).box({9, 9, 9}, {-9, -9, -9}, 5).bytes();
    CModel *m = build({r.bytes()});
    ASSERT_TRUE(m && m->created);
    const CSector *s0 = m->sectors[0], *s1 = m->sectors[1];
    // Sector 0 has no stored box. Its corners span 4 by 2, which gives the centre (2, 1, 0) and
    // the radius sqrt(2 * 2 + 1 * 1) = sqrt(5).
    expectNear(s0->boxMax, {4, 2, 0});
    expectNear(s0->centre, {2, 1, 0});
    EXPECT_NEAR(s0->radius, std::sqrt(5.0f), 1e-5);
    EXPECT_NEAR(data_[0]->sectors[0]->radius, std::sqrt(5.0f), 1e-5);  // stored for the next model
    EXPECT_EQ(s1->radius, 5);
    expectNear(s1->boxMin, {-9, -9, -9});
    EXPECT_EQ(m->box.maxX, 9);
    EXPECT_EQ(m->box.minY, -9);
    // The model's box joins those of both sectors and runs from -9 to 9 on each axis, so the
    // radius is sqrt(3 * 81) = sqrt(243). Sector 1's stored radius of 5 plays no part in it.
    EXPECT_NEAR(m->radius, std::sqrt(243.0f), 1e-4);
    // The model's box is stored into the record and taken from it the next time, whatever the
    // geometry says then.
    EXPECT_EQ(data_[0]->radius, m->radius);
    // Moves model vertex 1 far outside the stored box. A recomputed box would reach x = 100, but
    // the second model still reports 9.
    data_[0]->vertices[3] = 100;
    CModel *again = buildFrom(data_[0]);
    EXPECT_EQ(again->radius, m->radius);
    EXPECT_EQ(again->box.maxX, 9);
}

TEST_F(ModelTest, BoneWeightsFollowInverseDistances) {
    // Sector 0 is skinned by bones 1 and 2, whose sectors have no vertices: their joints count.
    ModelRecord r = plainModel({0, 0, 0, 10, 0, 0, 0, 10, 0}, {{0, 1, 2}}, 3);
    r.sectors[0] = SectorWriter().kind(1).bones({1, 2}).bytes();
    r.sectors[1] = SectorWriter().kind(2).joint({0, 1, 0}).bytes();
    r.sectors[2] = SectorWriter().kind(2).joint({0, -3, 0}).bytes();
    CModel *m = build({r.bytes()});
    ASSERT_TRUE(m && m->created);
    EXPECT_TRUE(m->skinned);
    const CSector *s = m->sectors[0];
    ASSERT_EQ(s->influenceCount, 2);
    // Local vertex 0 is model vertex 0: distances 1 and 3.
    EXPECT_NEAR(s->weights[0], 0.75f, 1e-6);
    EXPECT_NEAR(s->weights[1], 0.25f, 1e-6);
    // A vertex on a bone gets that bone alone.
    m->sectors[0]->positions[3] = 0, m->sectors[0]->positions[4] = -3,
    m->sectors[0]->positions[5] = 0;
    m->MakeBoneWeightTable(0);
    // Weights are laid out by vertex, then by influence, so entries 2 and 3 belong to vertex 1. It
    // now lies exactly on the second joint, where an inverse distance would divide by zero.
    EXPECT_EQ(s->weights[2], 0);
    EXPECT_EQ(s->weights[3], 1);
    float d = 0;
    // The nearest vertex is the one at the origin, sqrt(9 + 16) = 5 away. The others, now at (0,
    // -3, 0) and (0, 10, 0), are about 7.6 and 6.7 away.
    m->MinimumDistance({3, 4, 0}, 0, &d);
    EXPECT_NEAR(d, 5, 1e-5);
}

TEST_F(ModelTest, StoredWeightsAreCopiedAndAShortListRefusesTheModel) {
    for (bool shortList : {false, true}) {
        SCOPED_TRACE(shortList ? "short" : "complete");
        ModelRecord r = plainModel({0, 0, 0, 10, 0, 0, 0, 10, 0}, {{0, 1, 2}}, 3);
        std::vector<float> w = {0.5f, 0.5f, 0.1f, 0.9f, 1, 0};
        // Three vertices with two bones each need six weights; this leaves five.
        if (shortList) w.pop_back();
        r.sectors[0] = SectorWriter().kind(1).bones({1, 2}).weights(w).bytes();
        r.sectors[1] = SectorWriter().kind(2).bytes();
        r.sectors[2] = SectorWriter().kind(2).bytes();
        CModel *m = build({r.bytes()});
        // The loader accepts the short list. It is the building of the model that refuses it, so
        // the model exists but is not marked as created.
        ASSERT_TRUE(m);
        EXPECT_EQ(m->created, shortList ? 0 : 1);
        if (!shortList) {
            EXPECT_EQ(std::vector<float>(m->sectors[0]->weights, m->sectors[0]->weights + 6), w);
        }
    }
}

TEST_F(ModelTest, GroupBoxByMode) {
    ModelRecord r = plainModel({0, 0, 0, 1, 0, 0, 0, 1, 0, 5, 5, 5, 6, 5, 5, 5, 7, 5},
                               {{0, 1, 2}, {3, 4, 5}}, 3, {0, 1});
    // Parent bone numbers serve here as keys to match. Sector 1 uses 7, although the model has
    // three sectors.
    r.sectors[0] = SectorWriter().kind(0).parentBone(2).bytes();
    r.sectors[1] = SectorWriter().kind(0).parentBone(7).link(0).bytes();
    CModel *m = build({r.bytes()});
    ASSERT_TRUE(m && m->created);
    // Sector 0 spans (0, 0, 0) to (1, 1, 0) and sector 1 spans (5, 5, 5) to (6, 7, 5). Mode 0
    // joins all sectors, mode 1 picks those with the given parent bone, and mode 2 those with the
    // given mapping sector. With no match, or with mode 5, the box is all zeros.
    struct Case {
        int mode, key;
        EXBOX want;
    } cases[] = {
        {0, 0, {6, 7, 5, 0, 0, 0}},
        {1, 2, {1, 1, 0, 0, 0, 0}},
        {1, 7, {6, 7, 5, 5, 5, 5}},
        {2, 0, {6, 7, 5, 0, 0, 0}},  // sector 1 maps to sector 0 through its link
        {2, 2, {}},                  // sector 2 has no vertices
        {5, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " key " << c.key);
        // Starts with ones so that an all-zero result proves GetGroupBox wrote the box and did not
        // merely leave it alone.
        EXBOX b{1, 1, 1, 1, 1, 1};
        m->GetGroupBox(&b, c.mode, c.key);
        EXPECT_EQ(std::memcmp(&b, &c.want, sizeof b), 0)
            << b.maxX << " " << b.maxY << " " << b.maxZ << " " << b.minX << " " << b.minY << " "
            << b.minZ;
    }
}

// A loaded record whose polygon list, counts or sector numbers are replaced for one case and
// restored before the loader frees them.
TEST_F(ModelTest, MalformedRecordsRefuseTheModel) {
    data_ = files_.load({plainModel({0, 0, 0, 1, 0, 0, 0, 1, 0}, {{0, 1, 2}}, 2).bytes()});
    ASSERT_TRUE(data_);
    MODELDATA *d = data_[0];
    // A shallow copy: it keeps the loader's own pointers, which must be back in place before the
    // record is freed, since the cases below point it at local arrays.
    const MODELDATA saved = *d;
    std::vector<float> many(3 * 65537);
    for (int i = 0; i < 65537; ++i) many[3 * i] = static_cast<float>(i);
    std::vector<uint16_t> bigList;  // one triangle fan over 65537 vertices, 32-bit words
    // A polygon is stored as its corner count followed by its corner indices, so the first word is
    // 65537 and the indices follow.
    std::vector<int32_t> wideList = {65537};
    for (int i = 0; i < 65537; ++i) wideList.push_back(i);
    // Each refused case breaks one rule at its edge: with three vertices index 3 is already too
    // high, and with two sectors so is number 2. The control uses sector 1, the last valid number,
    // to show that the replaced fields alone do not cause a refusal.
    struct Case {
        const char *name;
        std::vector<uint16_t> words;
        int polygons;
        uint16_t sector;
    } cases[] = {
        {"corner count past the list", {5, 0, 1, 2}, 1, 0},
        {"a second polygon past the list", {3, 0, 1, 2}, 2, 0},
        {"index at the vertex count", {3, 0, 1, 3}, 1, 0},
        {"sector number at the sector count", {3, 0, 1, 2}, 1, 2},
        {"a well-formed control", {3, 0, 1, 2}, 1, 1},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        uint16_t sector = c.sector;
        d->polygons = c.words.data();
        // Counts all words of the list, corner counts included, so one triangle has 4.
        d->indexCount = static_cast<int32_t>(c.words.size());
        d->polygonCount = c.polygons;
        d->polygonSectors = &sector;
        CModel m;
        m.CreateModel(d, false, nullptr, nullptr, &stage_, false, false);
        // These checks do not end the test on failure, so the record is still restored afterwards.
        EXPECT_EQ(m.created, std::string(c.name) == "a well-formed control" ? 1 : 0);
    }
    {
        SCOPED_TRACE("a sector over 65,536 vertices");
        uint16_t sector = 0;
        // Selects 32-bit polygon words. With 16-bit ones neither the count 65537 nor the index
        // 65536 could be written.
        d->indexWidth = 1;
        d->vertices = many.data();
        d->vertexCount = 65537;
        d->polygons = wideList.data();
        d->indexCount = static_cast<int32_t>(wideList.size());
        d->polygonCount = 1;
        d->polygonSectors = &sector;
        CModel m;
        m.CreateModel(d, false, nullptr, nullptr, &stage_, false, false);
        EXPECT_EQ(m.created, 0);
    }
    *d = saved;
    // The restored record must build again, which shows that the refused attempts left the
    // loader's data usable.
    CModel m;
    m.CreateModel(d, false, nullptr, nullptr, &stage_, false, false);
    EXPECT_TRUE(m.created);
}

TEST_F(ModelTest, ModelWithoutPolygonWordsIsNotCreated) {
    ModelRecord r;
    r.sectors = {SectorWriter().kind(0).bytes()};
    CModel *m = build({r.bytes()});
    ASSERT_TRUE(m);
    EXPECT_EQ(m->created, 0);
    // The record does have a sector, but the refused model reports none.
    EXPECT_EQ(m->sectorCount, 0);
}

TEST_F(ModelTest, AllocationFailuresLeaveTheModelNotCreated) {
    // The record is chosen to reach many allocating steps: vertex 3 coincides with vertex 0 and
    // all merge flags are set, sector 1 needs bone weights, and sector 2 has no faces.
    ModelRecord r =
        plainModel({0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0}, {{0, 1, 2}, {3, 1, 2}}, 3, {0, 1});
    r.sectors[1] = SectorWriter().kind(1).bones({2}).bytes();
    r.sectors[2] = SectorWriter().kind(2).bytes();
    r.tail = std::string("\x16\x01\x01\x01\x01", 5);
    // Loading happens outside the repeated function, so the failures hit the building of the model
    // and not the loader.
    data_ = files_.load({r.bytes()});
    ASSERT_TRUE(data_);
    const long calls = tavi::test::forEachAllocationFailure(
        [&] {
            // A new model for each run, destroyed at its end, so the clean-up of a half-built
            // model is exercised as well.
            CModel m;
            m.CreateModel(data_[0], false, nullptr, nullptr, &stage_, false, false);
            if (tavi::test::allocFaults().failed())
                EXPECT_EQ(m.created, 0);
            else
                EXPECT_EQ(m.created, 1);
        },
        [](long, bool) {});
    EXPECT_GT(calls, 5);
}

// ---- Materials ----

class MaterialTest : public ModelTest {
  protected:
    // Model 0 with one sector written by `sector`, and its material.
    CMaterial *material(const SectorWriter &sector) {
        ModelRecord r = plainModel({0, 0, 0, 1, 0, 0, 0, 1, 0}, {{0, 1, 2}});
        r.sectors[0] = sector.bytes();
        CModel *m = build({r.bytes()});
        // Null when the load or the build failed. Otherwise the material belongs to a model kept
        // by the fixture, so it stays valid until the test ends.
        return m && m->created ? m->sectors[0]->material : nullptr;
    }
};

TEST_F(MaterialTest, ShininessGivesTheSpecularPower) {
    struct Case {
        // The power is 15 at half shininess but drops to 0.003 at full shininess, and 0.99995
        // already counts as full.
        float shininess, power;
    } cases[] = {{0, 0}, {0.5f, 15}, {1, 0.003f}, {0.99995f, 0.003f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shininess);
        CMaterial *m = material(SectorWriter().kind(0).shininess(c.shininess));
        ASSERT_TRUE(m);
        EXPECT_NEAR(m->specularPower, c.power, 1e-4);
    }
}

TEST_F(MaterialTest, SecondTextureDarkensTheDiffuseUnlessTheLayerSaysNot) {
    for (int darkening : {0, 1}) {
        SCOPED_TRACE(darkening);
        CMaterial *m =
            material(SectorWriter().kind(0).colour(0, {1, 1, 1, 1}).secondTexture(0, 0.25f));
        ASSERT_TRUE(m);
        // The flag is changed in the record after the material was made, so ChangeSectorProperty
        // has to run again to take it in.
        m->record->slots[1]->darkening = darkening;
        m->ChangeSectorProperty();
        EXPECT_EQ(m->secondTextureMode, 1);
        // With the flag at 0 the diffuse colour is reduced by the second texture's share: 1 * (1 -
        // 0.25) = 0.75. With 1 it stays at 1. The base diffuse is untouched either way.
        EXPECT_FLOAT_EQ(m->diffuse.r, darkening ? 1 : 0.75f);
        EXPECT_FLOAT_EQ(m->baseDiffuse.g, 1);
        EXPECT_FLOAT_EQ(m->secondTexture.a, 0.25f);
        EXPECT_EQ(m->emissive.r, 0);
    }
}

TEST_F(MaterialTest, TranslucentRules) {
    // Every row after the first changes a single input of the opaque one, so each condition is
    // shown to be enough by itself.
    struct Case {
        const char *name;
        float alpha;
        int blendMode;
        bool alphaTexture, vertexColour, textureTranslucent;
        uint8_t want;
    } cases[] = {
        {"opaque", 1, 0, false, false, false, 0},
        {"diffuse alpha below 1", 0.5f, 0, false, false, false, 1},
        {"always blend", 1, 1, false, false, false, 1},
        {"alpha texture", 1, 0, true, false, false, 1},
        {"vertex colours", 1, 0, false, true, false, 1},
        {"translucent texture", 1, 0, false, false, true, 1},
    };
    stage_.pictureTables(2);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        stage_.textureRecords[0]->pixels = stage_.pixels;
        CMaterial *m = material(SectorWriter().kind(0).colour(0, {1, 1, 1, c.alpha}).texture(0));
        ASSERT_TRUE(m);
        m->record->blendMode = static_cast<int16_t>(c.blendMode);
        // -1 stands for no alpha texture, because 0 is a valid texture number.
        m->alphaTexture = c.alphaTexture ? 1 : -1;
        m->vertexColor = c.vertexColour;
        // Written in every case, also when false, so that a value left by an earlier case cannot
        // decide the result.
        static_cast<CTexture *>(stage_.textureRecords[0]->stageObject)->translucent =
            c.textureTranslucent;
        m->ChangeSectorProperty();
        EXPECT_EQ(m->translucent, c.want);
    }
}

TEST_F(MaterialTest, TrackValuesAreCappedWhileTheBaseDiffuseKeepsTheProduct) {
    CMaterial *m = material(SectorWriter()
                                .kind(0)
                                .colour(0, {0.5f, 0.8f, 1, 0.9f})
                                .colour(1, {0.5f, 0.5f, 0.5f, 1})
                                .colour(2, {0.25f, 0.5f, 1, 1})
                                .shininess(0.5f));
    ASSERT_TRUE(m);
    float k[26];
    for (float &v : k) v = 3;
    k[6] = 0.5f;
    m->ChangeMaterialProperty(k);
    // The factor 3 gives 0.5 * 3 = 1.5 and 0.8 * 3 = 2.4, kept in full here, while the diffuse
    // colour actually used is cut to 1.
    EXPECT_FLOAT_EQ(m->baseDiffuse.r, 1.5f);
    EXPECT_FLOAT_EQ(m->baseDiffuse.g, 2.4f);
    EXPECT_FLOAT_EQ(m->diffuse.r, 1);
    EXPECT_FLOAT_EQ(m->diffuse.a, 1);
    EXPECT_FLOAT_EQ(m->specular.g, 1);
    // 0.25 * 3 = 0.75 stays below the cap, whereas blue would be 3 and is cut to 1.
    EXPECT_FLOAT_EQ(m->emissive.r, 0.75f);
    EXPECT_FLOAT_EQ(m->emissive.b, 1);
    // The specular power is not held to 1 as the colours are; it rises above the 15 that a
    // shininess of 0.5 gives by itself.
    EXPECT_FLOAT_EQ(m->specularPower, 22.5f);
    m->ChangeMaterialProperty(nullptr);  // nothing
    EXPECT_FLOAT_EQ(m->diffuse.r, 1);
}

TEST_F(MaterialTest, TextureModes) {
    stage_.pictureTables(2);
    {
        SCOPED_TRACE("alpha texture whose texture cannot be made");
        CMaterial *m = material(SectorWriter().kind(0).texture(0).alphaTexture(1));
        ASSERT_TRUE(m);
        EXPECT_EQ(m->textureMode, 0);
    }
    {
        SCOPED_TRACE("alpha texture with a texture");
        // Record 1 now has pixels, so its texture can be made, unlike that of record 0 in the
        // block above.
        stage_.textureRecords[1]->pixels = stage_.pixels;
        CMaterial *m = material(SectorWriter().kind(0).texture(1).alphaTexture(0));
        ASSERT_TRUE(m);
        EXPECT_EQ(m->textureMode, 3);
        auto *t = static_cast<tavi::test::content::RecordingTexture *>(
            stage_.textureRecords[1]->stageObject);
        ASSERT_TRUE(t);
        // The pair holds the texture's own number first and the alpha texture's second.
        // RemakeAlfaTexture below adds another call.
        EXPECT_EQ(t->alphaCalls, (std::vector<std::pair<int, int>>{{1, 0}}));
        m->RemakeAlfaTexture();
        EXPECT_EQ(t->alphaCalls.size(), 2u);
    }
    {
        SCOPED_TRACE("a movie layer keeps mode 4");
        MOVIEDATA movie{};
        int movieObject = 0;
        // Just the address matters: the material is expected to hold this same pointer as its
        // movie.
        movie.movieObject = &movieObject;
        MOVIEDATA *movies[1] = {&movie};
        stage_.casts.movies = movies;
        stage_.casts.movieCount = 1;
        ModelRecord r = plainModel({0, 0, 0, 1, 0, 0, 0, 1, 0}, {{0, 1, 2}});
        r.sectors[0] = SectorWriter().kind(0).texture(0).alphaTexture(1).bytes();
        data_ = files_.load({r.bytes()});
        ASSERT_TRUE(data_);
        // The layer is turned into a movie between loading and building, which is why this block
        // does not use `material`. Its number 0 then selects the first entry of the movie table.
        data_[0]->sectors[0]->slots[0]->kind = 1;
        CModel *m = buildFrom(data_[0]);
        ASSERT_TRUE(m->created);
        EXPECT_EQ(m->sectors[0]->material->textureMode, 4);
        EXPECT_EQ(m->sectors[0]->material->movie, reinterpret_cast<CMovie *>(&movieObject));
        EXPECT_TRUE(m->hasMovieMaterial);
        // The table and the movie are locals of this block, while the stage lives on until the
        // fixture is destroyed, so the pointer must not remain there.
        stage_.casts.movies = nullptr;
        stage_.casts.movieCount = 0;
    }
}

}  // namespace
