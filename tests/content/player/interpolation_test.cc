// Keyframe interpolation, 2D placement and motion blend against values worked out by hand: linear
// segments, inherited keys, easing, Bezier splines, slerp and squad, material keys; the corners of
// placed pictures; the course of a blend and the shortest-way angle mix.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "content/base/pz_curve.h"
#include "content/player/pz_player.h"
#include "content/stage/pz_stage.h"

namespace {

// Single precision, like the angles it feeds, so results derived from it are compared with a
// tolerance and not for equality.
constexpr float kPi = 3.14159265f;

// A kind-1 element array of `length` frames with keys added by frame.
class Keys {
  public:
    // Both vectors get their full size here and must not grow: the track points into the element
    // storage and key() stores pointers into the key storage, so a reallocation would leave them
    // dangling. A copy of the track, as the Blend fixture makes, still points at these elements
    // and needs this object to outlive it.
    explicit Keys(int length) : elements_(static_cast<size_t>(length)), keys_(length) {
        track_.length = length;
        track_.elementKind = kElement3D;
        track_.elements = elements_.data();
        for (T3DELEMENT &e : elements_) e.motionFlags = 0x80;
    }
    // Attaches the record to its frame and returns it for the test to fill in. Every call resets
    // the components, scale and rotation W, so a second call for the same frame would undo a scale
    // set earlier. The frame indexes the vector unchecked and must be below the length.
    T3DKEY &key(int frame, uint8_t components = 7) {
        T3DKEY &k = keys_[static_cast<size_t>(frame)];
        k.components = components;
        k.scale = _GLVECTOR{1, 1, 1};
        k.rotationW = 1;
        elements_[static_cast<size_t>(frame)].key = &k;
        return k;
    }
    T3DELEMENT *elements() { return elements_.data(); }
    TRACK &track() { return track_; }
    int length() const { return track_.length; }

  private:
    std::vector<T3DELEMENT> elements_;
    std::vector<T3DKEY> keys_;
    TRACK track_{};
};

// As the tests read it, the position starts at 0, the rotation at 3 and the scale at 6; index 9
// holds the W of a quaternion.
struct Evaluated {
    float out[10];
};

// Fills the result with -99 before the call, a value that no key here produces, so a test can tell
// a record that was left alone from one that was written with zeros.
Evaluated evaluate(CPlayer &p, Keys &k, int frame, bool quaternion = false) {
    Evaluated e{};
    for (float &v : e.out) v = -99.0f;
    p.CulcCordFromKeyFrame(k.elements(), frame, e.out, quaternion, k.length());
    return e;
}

class Interpolation : public testing::Test {
  protected:
    CPlayer player_{nullptr, 0, nullptr, nullptr, nullptr};
};

TEST_F(Interpolation, LinearSegmentsAndWhatFollowsTheLastKey) {
    Keys k(15);
    k.key(0).position = {0, 0, 0};
    k.key(10).position = {10, 0, 0};
    player_.InitEachTrack3DElement(k.elements(), &k.track());
    // The step is 10 / 10 = 1 per frame, so frame 4 gives 0 + 4 x 1 = 4. Past the last key nothing
    // extrapolates: frame 13 still gives 10, and its element counts 13 - 10 = 3 frames since that
    // key.
    EXPECT_FLOAT_EQ(evaluate(player_, k, 4).out[0], 4.0f);
    EXPECT_FLOAT_EQ(evaluate(player_, k, 10).out[0], 10.0f);
    EXPECT_FLOAT_EQ(evaluate(player_, k, 13).out[0], 10.0f);
    EXPECT_EQ(k.elements()[13].sinceKey, 3);
    // Equal scales give no step: the segment keeps the key's scale exactly.
    EXPECT_EQ(k.elements()[0].motionFlags & 4, 0);
    EXPECT_FLOAT_EQ(evaluate(player_, k, 5).out[6], 1.0f);
}

TEST_F(Interpolation, AKeyWithoutAPositionCarriesTheMotionOn) {
    Keys k(21);
    k.key(0).position = {0, 0, 0};
    k.key(10).position = {10, 0, 0};
    k.key(5, 4).scale = {2, 2, 2};  // sets scale only
    k.key(20).position = {0, 0, 0};
    player_.InitEachTrack3DElement(k.elements(), &k.track());
    // Key 5 inherits 0 + 5 x 1 and the step of 1 per frame.
    EXPECT_FLOAT_EQ(k.elements()[5].key->position.x, 5.0f);
    // Frame 7 starts from the inherited key, 5 + 2 x 1 = 7, just as if key 5 were not there. Frame
    // 15 lies on the way back from 10 to 0, so 10 - 5 x 1 = 5.
    EXPECT_FLOAT_EQ(evaluate(player_, k, 7).out[0], 7.0f);
    EXPECT_FLOAT_EQ(evaluate(player_, k, 15).out[0], 5.0f);
}

TEST_F(Interpolation, KeysAtTheFirstTwoFramesOnlyAreNotPrepared) {
    Keys k(5);
    k.key(0).position = {0, 0, 0};
    k.key(1).position = {4, 0, 0};
    // A marker that preparation would overwrite with the distance to the governing key, 3 - 1 = 2.
    // It survives because keys on frames 0 and 1 alone leave the later elements untouched; for the
    // same reason frame 2 keeps 0 and does not become 1.
    k.elements()[3].sinceKey = 7;
    player_.InitEachTrack3DElement(k.elements(), &k.track());
    EXPECT_EQ(k.elements()[3].sinceKey, 7);
    EXPECT_EQ(k.elements()[2].sinceKey, 0);
}

TEST_F(Interpolation, EasingFollowsTheCurve) {
    Keys k(11);
    T3DKEY &first = k.key(0);
    first.keyInterp = kKeyEasePosition;
    first.positionEasing = EASING{0, 1, 0, 2.0f};  // power in, exponent 2
    k.key(10).position = {10, 0, 0};
    player_.InitEachTrack3DElement(k.elements(), &k.track());
    // The span is filled in by the preparation from the distance to the next key. Halfway, 5 / 10
    // = 0.5 is raised to the exponent 2, giving 0.25, and 0.25 x 10 = 2.5 where a linear segment
    // would give 5.
    EXPECT_EQ(first.positionEasing.span, 10);
    EXPECT_NEAR(evaluate(player_, k, 5).out[0], 2.5f, 1e-5f);
}

TEST_F(Interpolation, SplineSegmentsAreBezierCurves) {
    Keys k(9);
    T3DSPLINE spline{};
    T3DKEY &first = k.key(0);
    first.keyInterp = kKeySplinePosition;
    first.spline = &spline;
    k.key(8).position = {8, 4, 0};
    spline.position.control1[0] = 1;
    spline.position.control1[1] = 6;
    spline.position.control2[0] = 5;
    spline.position.control2[1] = -2;
    player_.InitEachTrack3DElement(k.elements(), &k.track());
    ASSERT_EQ(spline.position.segmentLength, 8) << "the run's segment length";
    // The control points as the content gave them are kept for the curve.
    spline.position.control1[0] = 1;
    spline.position.control1[1] = 6;
    spline.position.control2[0] = 5;
    spline.position.control2[1] = -2;
    // One frame on each side of the middle, at parameters 2 / 8 = 0.25 and 5 / 8 = 0.625, so that
    // swapped control points would show.
    for (int f : {2, 5}) {
        const _GLVECTOR want = PZBezierLerp(_GLVECTOR{0, 0, 0}, _GLVECTOR{1, 6, 0},
                                            _GLVECTOR{5, -2, 0}, _GLVECTOR{8, 4, 0}, f / 8.0f);
        const Evaluated got = evaluate(player_, k, f);
        EXPECT_NEAR(got.out[0], want.x, 1e-5f) << f;
        EXPECT_NEAR(got.out[1], want.y, 1e-5f) << f;
    }
}

TEST_F(Interpolation, QuaternionKeysSlerp) {
    Keys k(11);
    k.track().quaternionKeys = 1;
    k.key(0);
    T3DKEY &end = k.key(10);
    // A quaternion holds the sine and cosine of half its angle, so 90 degrees takes 45 here. Key 0
    // is the identity that key() sets up. Halfway the turn is 45 degrees, kPi / 4, and the test
    // gets it back by doubling the half angle that atan2 takes from Y and W.
    const float h = std::sin(kPi / 4);  // 90 degrees about y
    end.rotation = {0, h, 0};
    end.rotationW = std::cos(kPi / 4);
    player_.InitEachTrack3DElement(k.elements(), &k.track());
    const Evaluated e = evaluate(player_, k, 5, true);
    const float angle = 2 * std::atan2(e.out[4], e.out[9]);
    EXPECT_NEAR(angle, kPi / 4, 1e-4f);
    EXPECT_NEAR(e.out[3], 0.0f, 1e-6f);
}

TEST_F(Interpolation, SquadSplinesOfRotations) {
    Keys k(7);
    k.track().quaternionKeys = 1;
    T3DSPLINE spline{};
    T3DKEY &first = k.key(0);
    first.keyInterp = kKeySplineRotation;
    first.spline = &spline;
    T3DKEY &end = k.key(6);
    end.rotation = {0, std::sin(kPi / 6), 0};
    end.rotationW = std::cos(kPi / 6);
    player_.InitEachTrack3DElement(k.elements(), &k.track());
    ASSERT_EQ(spline.rotation.segmentLength, 6);
    // The expected value reads the control points after the preparation, so both sides use the
    // same ones even if that step changes them. Frame 3 of 6 is parameter 0.5, and the end key is
    // a turn of 60 degrees about Y.
    const PZQUATERNION want = PZQuaternionSquad2(
        PZQUATERNION(0, 0, 0, 1), PZQUATERNION(0, end.rotation.y, 0, end.rotationW),
        PZQUATERNION(spline.rotation.control1), PZQUATERNION(spline.rotation.control2), 0.5f);
    const Evaluated e = evaluate(player_, k, 3, true);
    EXPECT_NEAR(e.out[4], want.y, 1e-5f);
    EXPECT_NEAR(e.out[9], want.w, 1e-5f);
}

TEST_F(Interpolation, AFrameWithoutAGoverningKeyKeepsThePreviousTransform) {
    Keys k(6);
    k.key(0).position = {1, 2, 3};
    k.key(5).position = {1, 2, 3};
    player_.InitEachTrack3DElement(k.elements(), &k.track());
    // Element 0 loses its key: no frame of the first segment can be evaluated.
    k.elements()[0].key = nullptr;
    const Evaluated e = evaluate(player_, k, 3);
    for (float v : e.out) EXPECT_EQ(v, -99.0f);
    // An eased frame whose walk runs off the start leaves the record too.
    Keys m(6);
    m.key(0).keyInterp = kKeyEasePosition;
    m.key(5);
    player_.InitEachTrack3DElement(m.elements(), &m.track());
    // The easing bit is cleared only after the preparation, through the element and not through
    // key(), which would reset the record. The frames were thus prepared for an eased segment
    // whose eased key can no longer be found.
    m.elements()[0].key->keyInterp = 0;
    EXPECT_EQ(evaluate(player_, m, 2).out[0], -99.0f);
}

TEST_F(Interpolation, MaterialKeys) {
    std::vector<MATELEMENT> e(6);
    std::vector<float> first(2 * kMaterialValues), last(2 * kMaterialValues);
    first[3] = 0.0f;
    last[3] = 1.0f;
    e[0].values = first.data();
    e[4].values = last.data();
    player_.InitEachTrackMatElement(e.data(), 6, kMaterialValues);
    float out[kMaterialValues] = {};
    player_.CulcMatFromKeyFrame(e.data(), 2, out, kMaterialValues);
    // Frame 2 lies halfway between the keys on frames 0 and 4, so value 3 is 0 + 2 x 0.25 = 0.5.
    // Frame 5 follows the last key and holds its 1.
    EXPECT_FLOAT_EQ(out[3], 0.5f);
    player_.CulcMatFromKeyFrame(e.data(), 5, out, kMaterialValues);
    EXPECT_FLOAT_EQ(out[3], 1.0f);
}

// ---- 2D placement ----

class Placement : public testing::Test {
  protected:
    void SetUp() override {
        header_.biWidth = 64;
        header_.biHeight = -32;  // bottom-up: placed by its size
        bitmap_.header = &header_;
        bitmap_.pixels = pixels_;
        table_[0] = &bitmap_;
        player_.casts.bitmaps = table_;
        player_.casts.bitmapCount = 1;
        records_[0] = &parent_;
        records_[1] = &child_;
        player_.renderScores = records_;
        player_.renderScoreCount = 2;
    }
    // The tables are members of this fixture, so the player has to let go of them before its
    // destructor releases what it holds.
    void TearDown() override {
        player_.casts.bitmaps = nullptr;
        player_.casts.bitmapCount = 0;
        player_.renderScores = nullptr;
        player_.renderScoreCount = 0;
    }
    // The width and height are what the record asks for; whether they count depends on the flags,
    // because an unstretched picture takes its size from the cast. Parent -1 means that the
    // position is not relative to another record.
    RENDERSCORE bitmapRecord(int x, int y, int w, int h, uint16_t flags, int parent = -1) {
        RENDERSCORE r{};
        r.type = 2;
        r.castIndex = 0;
        r.parentIndex = parent;
        r.x = x, r.y = y, r.width = w, r.height = h;
        r.renderFlags = flags;
        r.scaleX = r.scaleY = 1;
        return r;
    }

    CPlayer player_{nullptr, 0, nullptr, nullptr, nullptr};
    BITMAPINFOHEADER header_{};
    uint8_t pixels_[4] = {};
    BMPDATA bitmap_{};
    BMPDATA *table_[2] = {};
    RENDERSCORE parent_{}, child_{};
    RENDERSCORE *records_[3] = {};
};

TEST_F(Placement, SizeFromTheCastUnlessStretched) {
    struct Case {
        uint16_t flags;
        int w, h;
        float scale;
    };
    for (const Case &c : {Case{0, 64, 32, 1.0f}, Case{kRenderTile, 128, 64, 2.0f}}) {
        RENDERSCORE r = bitmapRecord(10, 20, 128, 64, c.flags);
        player_.Culc2DCord(&r, 0);
        // The corners run top left, top right, bottom right, bottom left, each as an x, y pair.
        // Without a flag the 64 x 32 cast overrides the requested 128 x 64 and the scale is 1;
        // with the tile flag the requested size stands and the scale becomes 128 / 64 = 2.
        const int want[8] = {10, 20, 10 + c.w, 20, 10 + c.w, 20 + c.h, 10, 20 + c.h};
        EXPECT_EQ(std::vector<int>(r.quad, r.quad + 8), std::vector<int>(want, want + 8));
        EXPECT_FLOAT_EQ(r.scaleX, c.scale);
        EXPECT_FLOAT_EQ(r.scaleY, c.scale);
    }
}

TEST_F(Placement, AChildSitsAtItsOffsetFromTheParent) {
    // The parent's angle does not turn the offset: at 0 and at 0.7 the child lands on 100 + 10 =
    // 110 and 50 + 20 = 70. The parent is placed first, because the child's position builds on it.
    for (float angle : {0.0f, 0.7f}) {
        parent_ = bitmapRecord(100, 50, 64, 32, 0);
        parent_.angle = angle;
        player_.Culc2DCord(&parent_, 0);
        child_ = bitmapRecord(10, 20, 64, 32, 0, 0);
        player_.Culc2DCord(&child_, 0);
        EXPECT_EQ(child_.absX, 110) << angle;
        EXPECT_EQ(child_.absY, 70) << angle;
        EXPECT_EQ(child_.quad[0], 110);
        EXPECT_EQ(child_.quad[1], 70);
    }
}

TEST_F(Placement, AFreePictureTurnsAboutItsPivot) {
    bitmap_.flags = 1;  // free transform
    RENDERSCORE r = bitmapRecord(100, 100, 64, 32, 0);
    r.angle = kPi / 6;  // 30 degrees
    player_.Culc2DCord(&r, 0);
    // Pivot at the centre (32, 16): corners at (+-32, +-16) turned by 30 degrees.
    const double c = std::cos(kPi / 6), s = std::sin(kPi / 6);
    // The products are truncated one by one, so a pixel of tolerance is allowed. Corner 0 at (-32,
    // -16) gives 132 - 27 + 8 = 113 across and 116 - 16 - 13 = 87 down.
    auto at = [&](double u, double v, int i) {
        EXPECT_NEAR(r.quad[i], 132 + static_cast<int>(u * c) - static_cast<int>(v * s), 1) << i;
        EXPECT_NEAR(r.quad[i + 1], 116 + static_cast<int>(u * s) + static_cast<int>(v * c), 1) << i;
    };
    at(-32, -16, 0);
    at(32, -16, 2);
    at(32, 16, 4);
    at(-32, 16, 6);
    // Angle 0 is axis-aligned even for a free picture.
    r.angle = 0;
    player_.Culc2DCord(&r, 0);
    EXPECT_EQ(r.quad[0], 100);
    EXPECT_EQ(r.quad[4], 164);
}

TEST_F(Placement, TextureAnimationOfTheParentsSections) {
    MODELDATA model{};
    SECTDATA sectors[3]{};
    TEXSLOT slots[3][2]{};
    SECTDATA *list[3];
    for (int i = 0; i < 3; ++i) {
        list[i] = &sectors[i];
        sectors[i].slots[0] = &slots[i][0];
        sectors[i].slots[1] = &slots[i][1];
    }
    model.sectors = list;
    model.sectorCount = 3;
    MODELDATA *models[1] = {&model};
    player_.casts.models = models;
    player_.casts.modelCount = 1;
    struct {
        SECTOROVERRIDETABLE table;
        SECTOROVERRIDE entries[3];
    } overrides{};
    overrides.table.count = 3;
    overrides.table.entries = overrides.entries;
    RENDERSCORE r{};
    r.castIndex = 0;
    r.sectorOverrides = &overrides.table;
    TRACK t{};
    uint8_t flags[1] = {1};
    t.sectorFlags = flags;
    t.sectorFlagCount = 1;
    ETCELEMENT e{7, 0, 0};
    player_.SetTexNumAnim(&r, &t, &e);  // mode 0, one flag byte: section 0 only
    EXPECT_EQ(overrides.entries[0].firstTexture, 7);
    EXPECT_EQ(overrides.entries[0].firstChanged, 1);
    EXPECT_EQ(overrides.entries[1].firstTexture, 0);
    EXPECT_EQ(overrides.entries[0].secondTexture, 0);
    // The same number again is not a change, so the changed mark of the first call drops back to
    // 0.
    player_.SetTexNumAnim(&r, &t, &e);
    EXPECT_EQ(overrides.entries[0].firstChanged, 0);
    // The walk stops at the table's size when the model has more sections than it.
    t.sectorMode = 2;
    overrides.table.count = 2;
    player_.SetTexNumAnim(&r, &t, &e);
    EXPECT_EQ(overrides.entries[1].secondTexture, 7);
    EXPECT_EQ(overrides.entries[2].secondTexture, 0);

    // Direct wraps write the layers and tell the stage.
    CStageNull stage;
    player_.stage = &stage;
    t.sectorMode = -1;
    const float wrap[4] = {2, 3, 0.5f, 0.25f};
    player_.SetTexWrapAnim(&r, &t, wrap);
    // Mode -1 reaches both layers of the sections, even section 2, which has no flag byte. The
    // four floats arrive in order, with the horizontal scale first and the vertical offset last.
    EXPECT_FLOAT_EQ(slots[2][1].uScale, 2);
    EXPECT_FLOAT_EQ(slots[0][0].vOffset, 0.25f);
    player_.stage = nullptr;
    // A record that names no model does nothing.
    r.castIndex = 3;
    player_.SetTexNumAnim(&r, &t, &e);
    player_.casts.models = nullptr;
    player_.casts.modelCount = 0;
}

// ---- Motion blend ----

TEST(MotionBlend, ShortestAngleMix) {
    // The plain mean of 3 and -3 would be 0, on the opposite side of the circle. The short way
    // takes 3 - 2 pi = -3.2832, whose mean with -3 is -3.1416.
    EXPECT_NEAR(CulcMR(3.0f, -3.0f, 0.5f, 0.5f), -3.1416f, 1e-3f);
    EXPECT_NEAR(CulcMR(-3.0f, 3.0f, 0.5f, 0.5f), -3.1416f, 1e-3f);
    EXPECT_NEAR(CulcMR(1.0f, 0.5f, 0.5f, 0.5f), 0.75f, 1e-6f);
    // Angles far apart end, whatever their size.
    EXPECT_TRUE(std::isfinite(CulcMR(1e30f, 0.0f, 0.5f, 0.5f)));
    // One turn is far smaller than the spacing of floats of this size, so taking off turns one at
    // a time would make no progress; the call must still return a finite value.
    EXPECT_TRUE(std::isfinite(CulcMR(0.0f, 3e38f, 0.5f, 0.5f)));
}

class Blend : public testing::Test {
  protected:
    // One score of one kind-1 track held at x = 8.
    void SetUp() override {
        // Equal keys at both ends hold the pose at 8 for all 40 frames, so a change of x in these
        // tests comes from the blend alone.
        keys_.key(0).position = {8, 0, 0};
        keys_.key(39).position = {8, 0, 0};
        score_.length = 40;
        score_.trackCount = 1;
        tracks_[0] = keys_.track();
        tracks_[0].parentTrack = -1;
        score_.tracks = tracks_;
        player_.scores = &score_;
        player_.scoreCount = 1;
        ASSERT_EQ(player_.InitializeTrack(), 0);
    }
    // The blend tables hang on the score and the track, which belong to this fixture, so they are
    // freed here by hand. The player's score pointer is cleared afterwards so that its destructor
    // does not reach the fixture's members.
    void TearDown() override {
        player_.ReleaseRenderScore();
        free(score_.motionBlends);
        free(tracks_[0].blendTransform);
        player_.scores = nullptr;
        player_.scoreCount = 0;
    }
    float x() { return player_.renderBlock[0].transform[0]; }

    Keys keys_{40};
    SCORE score_{};
    TRACK tracks_[2]{};
    CPlayer player_{nullptr, 0, nullptr, nullptr, nullptr};
};

TEST_F(Blend, FourFramesTowardAFixedTarget) {
    player_.MakeScore();
    // The record exists only after the first MakeScore, and the blend takes its starting pose from
    // it, so the value is overwritten between the two calls. From 0 to 8 in four frames is 2 per
    // frame; after that the keyframe pose stays and the blend is gone.
    player_.renderBlock[0].transform[0] = 0;  // the pose the blend starts from
    player_.SetMotionBlend(0, 0, 0, 4, 0, 0);
    for (float want : {2.0f, 4.0f, 6.0f, 8.0f, 8.0f, 8.0f}) {
        player_.MakeScore();
        EXPECT_NEAR(x(), want, 1e-5f);
    }
    EXPECT_EQ(tracks_[0].motionBlend, nullptr);
}

TEST_F(Blend, RisingWeights) {
    player_.MakeScore();
    player_.renderBlock[0].transform[0] = 0;
    player_.SetMotionBlend(0, 0, 0, 4, 1, 0);
    // Each frame mixes w x 8 + (1 - w) x the previous result.
    float previous = 0;
    // The weight grows by 1 / 8 per frame over four frames, giving 1, 2.75, 4.71875 and 6.359375.
    // The fifth frame has weight 1 because the blend is over, so x jumps to the keyframe's 8.
    for (float w : {0.125f, 0.25f, 0.375f, 0.5f, 1.0f}) {
        player_.MakeScore();
        EXPECT_NEAR(x(), w * 8 + (1 - w) * previous, 1e-5f) << w;
        previous = x();
    }
}

TEST_F(Blend, ASeventeenthBlendIsIgnoredAndAnUnchangedPoseIsDropped) {
    player_.MakeScore();  // the record shows the keyframe pose
    for (int i = 0; i < 16; ++i) player_.SetMotionBlend(0, 0, 0, 100, 0, 0);
    auto *slots = static_cast<MOTIONBLEND *>(score_.motionBlends);
    MOTIONBLEND *before = static_cast<MOTIONBLEND *>(tracks_[0].motionBlend);
    // A length of 3 sets this call apart from the sixteen before it: were it to take over a slot,
    // that slot's total would no longer read 100.
    player_.SetMotionBlend(0, 0, 0, 3, 0, 0);
    EXPECT_EQ(tracks_[0].motionBlend, before);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(slots[i].total, 100);
    // The first blended pose equals the snapshot: the blend is dropped at once.
    player_.MakeScore();
    EXPECT_EQ(tracks_[0].motionBlend, nullptr);
    // Scores a script names outside the table get no blend.
    player_.SetMotionBlend(3, 0, 0, 4, 0, 0);
    player_.SetMotionBlend(-1, 0, 0, 4, 0, 0);
    player_.ResetMotionBlend(7, 0, 0);
}

}  // namespace
