// Tests of texture-coordinate wrapping on a hand-built model: a unit quad sector whose layer
// descriptions pick the mapping, with generated coordinates checked against the formulas.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "content/stage/pz_model.h"

namespace {

constexpr float kTwoPi = 6.28318453f;

// A sector that counts the coordinate uploads.
class CountingSector : public CSector {
  public:
    void WrapMarge(int layer) override { merges.push_back(layer); }
    std::vector<int> merges;
};

// A model of one sector over the given vertices, each layer described by `slots`.
class WrapFixture : public ::testing::Test {
  protected:
    void make(const std::vector<float> &xyz, bool withNormals = false) {
        if (model_.sectors) {
            delete model_.sectors[0];
            delete[] model_.sectors;
            model_.sectors = nullptr;
        }
        data_ = {};
        data_.vertexCount = static_cast<int32_t>(xyz.size() / 3);
        record_ = {};
        record_.sourceSector = -1;
        for (int k = 0; k < 3; ++k) record_.slots[k] = &slots_[k];
        for (auto &s : slots_) {
            s = {};
            s.texture = -1;
        }
        model_.data = &data_;
        sector_ = new CountingSector();
        sector_->model = &model_;
        sector_->record = &record_;
        sector_->vertexCount = sector_->totalVertexCount = data_.vertexCount;
        sector_->positions = new float[xyz.size()];
        std::copy(xyz.begin(), xyz.end(), sector_->positions);
        if (withNormals) {
            sector_->normals = new float[xyz.size()]();
            for (size_t i = 0; i < xyz.size() / 3; ++i) sector_->normals[3 * i + 2] = -1;
        }
        for (auto &layer : sector_->uv) layer = new float[xyz.size() / 3 * 2]();
        sector_->layerCount = 3;
        model_.sectors = new CSector *[1] { sector_ };
        model_.sectorCount = 1;
    }
    float u(int layer, int v) const { return sector_->uv[layer][2 * v]; }
    float v(int layer, int v) const { return sector_->uv[layer][2 * v + 1]; }

    CModel model_;
    MODELDATA data_{};
    SECTDATA record_{};
    TEXSLOT slots_[3] = {};
    CountingSector *sector_ = nullptr;
};

const std::vector<float> kQuad = {0, 0, 0, 2, 0, 0, 2, 4, 0, 0, 4, 0};

TEST_F(WrapFixture, PlanarCornersForEitherCentringWordAndZeroScale) {
    for (int word : {0, 1}) {
        make(kQuad);
        record_.sectorWord = word;
        slots_[0].texture = 0;
        slots_[0].mapping = 0 << 2;  // planar
        slots_[0].uScale = 0;        // counts as 1
        slots_[0].vScale = 1;
        model_.WrapAll(true, false);
        SCOPED_TRACE(word);
        // The minimum corner gives (0, 1), the opposite corner (1, 0).
        EXPECT_NEAR(u(0, 0), 0, 1e-5);
        EXPECT_NEAR(v(0, 0), 1, 1e-5);
        EXPECT_NEAR(u(0, 2), 1, 1e-5);
        EXPECT_NEAR(v(0, 2), 0, 1e-5);
        EXPECT_EQ(sector_->merges, std::vector<int>{0});
        EXPECT_EQ(sector_->wrapDirty[0], 0);
    }
}

TEST_F(WrapFixture, CylindricalAndSphericalValues) {
    make({1, 0, 0, 0, 1, 1, -1, 0, 0});
    for (int layer : {0, 1}) {
        slots_[layer].texture = 0;
        slots_[layer].mapping = (layer + 1) << 2;
        slots_[layer].uScale = slots_[layer].vScale = 1;
    }
    // A centring word of 1 keeps the box centre out of the projections.
    record_.sectorWord = 1;
    model_.WrapAll(true, false);
    const CSector::WrapRecord &cyl = sector_->wraps[0];
    const CSector::WrapRecord &sph = sector_->wraps[1];
    ASSERT_EQ(cyl.type, 1);
    ASSERT_EQ(sph.type, 2);
    const float *p = sector_->positions;
    for (int i = 0; i < 3; ++i) {
        const _GLVECTOR q{p[3 * i], p[3 * i + 1], p[3 * i + 2]};
        const _GLVECTOR qc = q;  // no centring: the centre offset is 0
        const _GLVECTOR w = CrossProduct(cyl.b, cyl.a);
        const float a = DotProduct(w, qc), b = DotProduct(cyl.a, qc), c = DotProduct(cyl.b, qc);
        EXPECT_NEAR(u(0, i), atan2f(a, b) * cyl.uScale / -kTwoPi + cyl.uOffset, 1e-5) << i;
        EXPECT_NEAR(v(0, i), 1 - c * cyl.vScale + cyl.vOffset, 1e-5) << i;
        const _GLVECTOR ws = CrossProduct(sph.b, sph.a);
        const float as = DotProduct(ws, q), bs = DotProduct(sph.a, q), cs = DotProduct(sph.b, q);
        const float len = std::sqrt(as * as + bs * bs + cs * cs);
        EXPECT_NEAR(u(1, i), atan2f(as, bs) / kTwoPi - sph.uOffset, 1e-5) << i;
        EXPECT_NEAR(v(1, i), (asinf(cs / len) - 1.57079613f) * 0.318309933f - sph.vOffset, 1e-5)
            << i;
    }
    // The vertex (0, 0, 1) straight ahead and the two sides differ in u.
    EXPECT_NE(u(0, 0), u(0, 2));

    // A sector flat along y keeps finite coordinates.
    make({1, 0, 0, 0, 0, 1, -1, 0, 0});
    for (int layer : {0, 1}) {
        slots_[layer].texture = 0;
        slots_[layer].mapping = layer << 2;
    }
    model_.WrapAll(true, false);
    for (int layer : {0, 1})
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(std::isfinite(u(layer, i)));
            EXPECT_TRUE(std::isfinite(v(layer, i)));
        }
}

TEST_F(WrapFixture, ReflectionNeedsNormalsAndFollowsTheCamera) {
    make(kQuad);
    slots_[0].texture = 0;
    slots_[0].mapping = 3 << 2;
    model_.WrapAll(true, false);
    EXPECT_EQ(sector_->perFrameWrap, 1);
    EXPECT_EQ(sector_->wrapDirty[0], 1);
    MATRIX m, cam;
    geomIdentityMatrix(m);
    geomIdentityMatrix(cam);
    sector_->WrapApply(0, nullptr, &m, &cam);
    EXPECT_EQ(sector_->wrapDirty[0], 0);  // skipped, but no longer dirty
    EXPECT_TRUE(sector_->merges.empty());

    make(kQuad, true);
    slots_[0].texture = 0;
    slots_[0].mapping = 3 << 2;
    model_.WrapAll(true, false);
    sector_->WrapApply(0, nullptr, &m, &cam);
    ASSERT_EQ(sector_->merges, std::vector<int>{0});
    const float before = v(0, 2);
    cam.at(3, 2) = -50;  // the camera moves: the reflection changes
    sector_->wrapDirty[0] = 1;
    sector_->WrapApply(0, nullptr, &m, &cam);
    EXPECT_NE(v(0, 2), before);
}

TEST_F(WrapFixture, AnimationOverrideIsUsedOnce) {
    make(kQuad);
    slots_[0].texture = 0;
    slots_[0].mapping = 2 << 2;  // spherical: the step's values are taken as they are
    slots_[0].uScale = slots_[0].vScale = 1;
    WRAPANIMPARAM step{0, -2, 0.5f, 0.25f};
    // Not set up yet: only the set-up runs, the step is not applied nor changed.
    sector_->WrapTextureAnim(0, &step);
    EXPECT_EQ(sector_->wrapSetUp[0], 1);
    EXPECT_EQ(sector_->overridePending[0], 0);
    EXPECT_EQ(step.uScale, 0);
    sector_->WrapTextureAnim(0, &step);
    EXPECT_EQ(step.uScale, 1);  // scales not above 0 become 1 in the caller's record
    EXPECT_EQ(step.vScale, 1);
    float su, sv, du, dv;
    sector_->GetWrapParam(0, &su, &sv, &du, &dv);
    EXPECT_FLOAT_EQ(du, 0.5f);
    sector_->GetWrapParam(0, &su, &sv, &du, &dv);
    EXPECT_FLOAT_EQ(du, sector_->wraps[0].uOffset);  // the record again
}

TEST_F(WrapFixture, ViewDependentPassLeavesExplicitAndFixedLayersAlone) {
    make(kQuad, true);
    UVCORD explicitUv[4] = {{0.1f, 0.2f}, {0.3f, 0.4f}, {0.5f, 0.6f}, {0.7f, 0.8f}};
    data_.uvSets[0] = explicitUv;
    slots_[0].texture = 0;
    slots_[0].mapping = -1;  // explicit coordinates
    slots_[1].texture = 0;
    slots_[1].mapping = 0;  // planar
    slots_[2].texture = 0;
    slots_[2].mapping = 4 << 2;  // normal map
    for (auto &layer : sector_->uv) std::fill(layer, layer + 8, 9.0f);
    model_.WrapAll(false, true);
    EXPECT_EQ(u(0, 0), 9.0f);
    EXPECT_EQ(u(1, 0), 9.0f);
    EXPECT_EQ(sector_->wraps[1].type, 0);
    EXPECT_EQ(sector_->wrapSetUp[2], 1);
    EXPECT_TRUE(sector_->merges.empty());
    // RemakeWrap uploads every layer again.
    model_.RemakeWrap();
    EXPECT_EQ(sector_->merges, (std::vector<int>{0, 1, 2}));
}

}  // namespace
