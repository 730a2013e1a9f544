// Frame nodes: world matrices from render records (every rotation composition, direct matrices,
// parents), the hierarchy walk, the inverse transform, the node-linked rules of model frames and
// their billboard and model-view matrices, checked against double-precision reference maths.
#include "content/stage/pz_frame.h"

#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "content/base/pz_quaternion.h"
#include "content/stage/pz_stage.h"
#include "tests/content/base/maths_reference.h"

namespace tavi::test::content {
namespace {

// The reference matrices use row vectors: a product mul(a, b) applies a first and b second, and
// translation sits in row 3. The expected values below are to be read from left to right in that
// order.
Mat scaleOf(_GLVECTOR s) {
    Mat r{};
    r.m[0][0] = s.x, r.m[1][1] = s.y, r.m[2][2] = s.z, r.m[3][3] = 1;
    return r;
}

Mat translationOf(_GLVECTOR t) {
    Mat r = identity();
    r.m[3][0] = t.x, r.m[3][1] = t.y, r.m[3][2] = t.z;
    return r;
}

// The row-vector rotation of a unit quaternion (x, y, z, w).
Mat quaternionRotation(double x, double y, double z, double w) {
    // A quarter turn about z has z = w = sin 45 degrees, so m[0][1] = 2zw = 1 and the x axis goes
    // to y. The formula assumes unit length; any other length would mix a scale into the result.
    Mat r = identity();
    r.m[0][0] = 1 - 2 * (y * y + z * z), r.m[0][1] = 2 * (x * y + z * w),
    r.m[0][2] = 2 * (x * z - y * w);
    r.m[1][0] = 2 * (x * y - z * w), r.m[1][1] = 1 - 2 * (x * x + z * z),
    r.m[1][2] = 2 * (y * z + x * w);
    r.m[2][0] = 2 * (x * z + y * w), r.m[2][1] = 2 * (y * z - x * w),
    r.m[2][2] = 1 - 2 * (x * x + y * y);
    return r;
}

// The node-linked rules below multiply by some stored matrices in transposed form, so the
// reference needs the transpose to rebuild them.
Mat transposed(const Mat &a) {
    Mat r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) r.m[i][j] = a.m[j][i];
    return r;
}

// A stage with its own render records, and frames made over them.
class Scene {
  public:
    // Both vectors get their final size here and are not resized afterwards, because the stage and
    // the pointer table keep raw addresses into them. The pointer table has one more entry than
    // there are records, and that last entry stays null.
    explicit Scene(int count) : records(count), pointers(count + 1) {
        for (int i = 0; i < count; ++i) {
            records[i].parentIndex = -1;
            records[i].castIndex = -1;
            // The unit scale matters: freshly zeroed records would have scale 0, which hides a
            // frame for good and makes its size test fail.
            setComponents(i, {0, 0, 0}, {0, 0, 0}, {1, 1, 1});
            pointers[i] = &records[i];
        }
        stage.renderScores = pointers.data();
        stage.renderScoreCount = count;
    }

    // The transform holds translation in 0 to 2, rotation in 3 to 5, scale in 6 to 8 and w in 9.
    // Euler angles and the x, y, z of a quaternion share slots 3 to 5; w counts only for the
    // quaternion order.
    void setComponents(int i, _GLVECTOR t, _GLVECTOR r, _GLVECTOR s, float w = 0) {
        float *f = records[i].transform;
        const float v[10] = {t.x, t.y, t.z, r.x, r.y, r.z, s.x, s.y, s.z, w};
        std::copy(v, v + 10, f);
    }

    // The scene keeps ownership and hands out a plain pointer that stays valid as long as the
    // scene does, even when the vector of owners grows, since only the owning pointers move.
    CFrame *plain(int track, CFrame *parent = nullptr) {
        owned.push_back(std::make_unique<CFrame>());
        return owned.back()->CreateFrame(&stage, track, parent);
    }

    CModelFrame *model(int track, CFrame *parent = nullptr) {
        auto frame = std::make_unique<CModelFrame>();
        CModelFrame *raw = frame.get();
        raw->CreateFrame(&stage, track, parent);
        // The kind is set by hand once CreateFrame has run, because a test builds its frames
        // without the stage's own attaching step.
        raw->kind = kFrameModel;
        owned.push_back(std::move(frame));
        return raw;
    }

    CStageNull stage;
    std::vector<RENDERSCORE> records;
    std::vector<RENDERSCORE *> pointers;
    // The frames are declared last so that they are destroyed first, while the stage and the
    // records they point to still exist.
    std::vector<std::unique_ptr<CFrame>> owned;
};

// The three angles differ and none is 0, and the scale is uneven, so a swapped axis, a wrong order
// of rotations or a scale applied on the wrong side changes the result visibly.
const _GLVECTOR kAngles{0.3f, -0.7f, 1.1f};
const _GLVECTOR kScale{2, 3, 0.5f};
const _GLVECTOR kTrans{1, -2, 5};

// The two records differ in type to show that the cast index is copied by type: the record with
// type 0 has cast 4 but its plain frame reports -1, while type 13 passes its 6 on.
TEST(Frame, ConstructionAndCreation) {
    Scene scene(2);
    scene.records[0].type = 0;
    scene.records[0].castIndex = 4;
    scene.records[1].type = 13;
    scene.records[1].castIndex = 6;
    CFrame fresh;
    EXPECT_EQ(fresh.materialTrack, -1);
    EXPECT_EQ(fresh.visible, 1);
    expectNear(fresh.worldMatrix, identity(), 0);
    CFrame *model = scene.plain(0);
    CFrame *plain = scene.plain(1, model);
    EXPECT_EQ(model->kind, kFramePlain);
    EXPECT_EQ(model->castIndex, -1);  // type 0 keeps no cast index in a plain frame
    EXPECT_EQ(plain->castIndex, 6);
    EXPECT_EQ(plain->parent, model);
    EXPECT_EQ(plain->renderScore(), &scene.records[1]);
    EXPECT_EQ(plain->GetOwnMatrix(), &plain->worldMatrix);
    EXPECT_EQ(plain->GetLocalMatrix(), &plain->worldMatrix);
}

// Every rotation composition, alone and under a parent: the Euler orders scale first and then
// post-multiply one axis rotation per step; the quaternion order rotates before it scales.
TEST(Frame, CulcFrameComposesEveryRotationOrder) {
    // This is a turn of 0.9 about the axis (1/3, 2/3, 2/3), so the half angle 0.45 appears. The
    // squares of the axis add up to 1/9 + 4/9 + 4/9 = 1, which makes the quaternion unit length.
    const double qx = 1 / 3.0 * std::sin(0.45), qy = 2 / 3.0 * std::sin(0.45),
                 qz = 2 / 3.0 * std::sin(0.45), qw = std::cos(0.45);
    const Mat rx = rotation('x', kAngles.x), ry = rotation('y', kAngles.y),
              rz = rotation('z', kAngles.z);
    const Mat zxy = mul(mul(rz, rx), ry);
    // Orders 0 and 5 both expect the rotation about z, then x, then y, so 0 works as a default for
    // records that choose no order. Order 7 is not an Euler order and reads the rotation slots as
    // a quaternion.
    const struct {
        uint16_t order;
        Mat rotationPart;  // what follows S (or, for the quaternion, precedes it)
    } cases[] = {
        {0, zxy},
        {1, mul(mul(rx, ry), rz)},
        {2, mul(mul(rx, rz), ry)},
        {3, mul(mul(ry, rx), rz)},
        {4, mul(mul(ry, rz), rx)},
        {5, zxy},
        {6, mul(mul(rz, ry), rx)},
        {7, quaternionRotation(qx, qy, qz, qw)},
    };
    const _GLVECTOR parentScale{1, 2, 4};
    for (bool withParent : {false, true}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(testing::Message() << "order " << c.order << " parent " << withParent);
            Scene scene(2);
            scene.setComponents(0, {3, 0, -1}, {0.2f, 0.1f, -0.4f}, parentScale);
            CFrame *root = scene.plain(0);
            // CulcFrame computes one frame and takes the parent's world matrix as it stands, so
            // the parent has to be computed first; otherwise the child would be placed under an
            // identity matrix.
            root->CulcFrame();
            if (c.order == 7) {
                scene.setComponents(1, kTrans, {float(qx), float(qy), float(qz)}, kScale,
                                    float(qw));
            } else {
                scene.setComponents(1, kTrans, kAngles, kScale);
            }
            scene.records[1].rotationMode = c.order;
            CFrame *frame = scene.plain(1, withParent ? root : nullptr);
            frame->CulcFrame();
            // The sides of the scale are swapped for the quaternion. With an uneven scale the two
            // products differ, so treating order 7 like the others would shear the result and
            // fail.
            Mat local = c.order == 7 ? mul(c.rotationPart, scaleOf(kScale))
                                     : mul(scaleOf(kScale), c.rotationPart);
            // The translation is written into row 3 after the product and is not multiplied in, so
            // neither the frame's own scale nor its rotation affects it. Only the parent's matrix
            // does.
            local.m[3][0] = kTrans.x, local.m[3][1] = kTrans.y, local.m[3][2] = kTrans.z;
            const Mat want = withParent ? mul(local, fromFloat(root->worldMatrix)) : local;
            expectNear(frame->worldMatrix, want, 2e-5);
            // The accumulated scale is the product axis by axis: 2 * 1, 3 * 2 and 0.5 * 4 give (2,
            // 6, 2). The rotations between the two frames play no part in it.
            const _GLVECTOR s = withParent ? _GLVECTOR{2, 6, 2} : kScale;
            expectNear(frame->accumulatedScale, s, 1e-6f);
            EXPECT_EQ(frame->visible, 1);
        }
    }
}

// A user block replaces the components as the world matrix. Rotation keeps the length of a row, so
// the row lengths of the scaled rotation give back the scale (2, 3, 4).
TEST(Frame, DirectMatrixGivesScaleFromRowsAndStopsScaleInheritance) {
    Scene scene(2);
    Mat direct = mul(scaleOf({2, 3, 4}), rotation('y', 0.6));
    direct.m[3][0] = 7;
    const MATRIX m = toFloat(direct);
    float block[16];
    std::copy(m.m, m.m + 16, block);
    scene.records[0].userBlock = block;
    scene.records[0].rotationMode = 0x4003;  // ignored by a plain frame, never a mode here
    CFrame *root = scene.plain(0);
    root->CulcFrame();
    expectNear(root->worldMatrix, direct, 1e-6);
    expectNear(root->accumulatedScale, {2, 3, 4}, 1e-5f);
    scene.setComponents(1, {1, 1, 1}, {0, 0, 0}, {5, 6, 7});
    CFrame *child = scene.plain(1, root);
    child->CulcFrame();
    // The child keeps its own (5, 6, 7); a normal parent would have made it (10, 18, 28). Its
    // world matrix still goes through the direct matrix, so only the scale bookkeeping stops
    // there.
    expectNear(child->accumulatedScale, {5, 6, 7}, 0);
    expectNear(child->worldMatrix, mul(mul(scaleOf({5, 6, 7}), translationOf({1, 1, 1})), direct),
               1e-5);
}

// Computing a frame can only clear visible. After one pass at scale 0, a later pass with a good
// scale leaves it at 0, so whoever wants the frame back has to set the flag, as the test does
// before the last part.
TEST(Frame, ZeroScaleHidesAndNothingShowsAgain) {
    Scene scene(1);
    scene.setComponents(0, kTrans, kAngles, {0, 0, 0});
    CFrame *frame = scene.plain(0);
    frame->CulcFrame();
    EXPECT_EQ(frame->visible, 0);
    scene.setComponents(0, kTrans, kAngles, kScale);
    frame->CulcFrame();
    EXPECT_EQ(frame->visible, 0);
    // One zero axis leaves the upper 3x3 non-zero: still visible when set again.
    frame->visible = 1;
    scene.setComponents(0, kTrans, kAngles, {1, 0, 1});
    frame->CulcFrame();
    EXPECT_EQ(frame->visible, 1);
}

TEST(Frame, HierarchyIsTheProductRootFirst) {
    Scene scene(3);
    scene.setComponents(0, {1, 2, 3}, {0.1f, 0.2f, 0.3f}, {2, 2, 2});
    scene.setComponents(1, {-1, 0, 4}, {0.5f, -0.2f, 0}, {1, 0.5f, 1});
    scene.setComponents(2, {0, 3, 0}, {0, 0, 1.2f}, {1, 1, 3});
    CFrame *a = scene.plain(0);
    CFrame *b = scene.plain(1, a);
    CFrame *c = scene.plain(2, b);
    // One call on the leaf is enough: the walk goes up to the root and computes downwards from
    // there, so each parent's matrix is ready before its child reads it.
    c->CulcHierarchy();
    Mat want = identity();
    // The indices run from leaf to root because, with row vectors, the innermost local matrix
    // stands leftmost: the product is local 2, then local 1, then local 0.
    for (int i : {2, 1, 0}) {
        const float *t = scene.records[i].transform;
        Mat local = mul(scaleOf({t[6], t[7], t[8]}),
                        mul(mul(rotation('z', t[5]), rotation('x', t[3])), rotation('y', t[4])));
        local.m[3][0] = t[0], local.m[3][1] = t[1], local.m[3][2] = t[2];
        want = mul(want, local);
    }
    expectNear(c->worldMatrix, want, 2e-5);
    EXPECT_EQ(a->child, b);
    EXPECT_EQ(b->child, c);
    EXPECT_EQ(c->child, nullptr);

    // On a root exactly one frame is computed.
    Scene fresh(2);
    fresh.setComponents(0, {4, 4, 4}, {0, 0, 0}, {1, 1, 1});
    CFrame *root = fresh.plain(0);
    CFrame *leaf = fresh.plain(1, root);
    root->CulcHierarchy();
    EXPECT_EQ(root->worldMatrix.at(3, 0), 4);
    // The leaf has identity components, so computing it under this root would give an x
    // translation of 4. Still finding the identity proves that the walk covers ancestors and not
    // children.
    expectNear(leaf->worldMatrix, identity(), 0);
}

// A parent that is not at a smaller track index ends every walk as a top-level track would.
TEST(Frame, WalksStopAtAParentNotBelow) {
    // Track 1 has a zero x scale while tracks 0 and 2 have none, so the size tests at the end show
    // which frames each walk visited.
    Scene scene(3);
    scene.setComponents(1, {1, 0, 0}, {0, 0, 0}, {0, 1, 1});
    scene.setComponents(2, {0, 2, 0}, {0, 0, 0}, {1, 1, 1});
    CFrame *one = scene.plain(1);
    CFrame *two = scene.plain(2, one);
    // Track 1 now points up to track 2, which points back to 1. Requiring a parent to have a
    // smaller track index breaks this loop, as well as the frame that is its own parent; without
    // the rule the three calls below would not return.
    one->parent = two;  // a cycle
    CFrame *self = scene.plain(0);
    self->parent = self;
    two->CulcHierarchy();
    one->CulcHierarchy();
    self->CulcHierarchy();
    EXPECT_EQ(one->walkParent(), nullptr);
    EXPECT_EQ(self->walkParent(), nullptr);
    EXPECT_EQ(two->worldMatrix.at(3, 0), 1);  // the parent below is still taken
    EXPECT_TRUE(self->IsSizeExist());
    EXPECT_FALSE(one->IsSizeExist());
    // Frame two has unit scale itself but fails through its parent one, which it still reaches
    // since 1 is below 2.
    EXPECT_FALSE(two->IsSizeExist());
}

// This is a round trip: a local point and direction go out through the world matrix and must come
// back. The uneven root scale, combined with rotations, rules out an inverse made by transposing
// the rotation part.
TEST(Frame, WorldToLocalUndoesTheWorldMatrix) {
    Scene scene(2);
    scene.setComponents(0, {3, -1, 2}, {0.4f, 0.9f, -0.3f}, {2, 1, 0.5f});
    scene.setComponents(1, kTrans, kAngles, {1.5f, 1.5f, 1.5f});
    CFrame *root = scene.plain(0);
    CFrame *frame = scene.plain(1, root);
    frame->CulcHierarchy();
    const _GLVECTOR local{0.25f, -1.5f, 2}, dir = Normalize({1, 2, -0.5f});
    const _GLVECTOR world = VecMultiMatPos(frame->worldMatrix, local);
    // The direction is transformed without the translation row, so the inverse must leave the
    // translation out as well, or the result would be shifted.
    const _GLVECTOR worldDir = VecMultiMat(frame->worldMatrix, dir);
    // For a plain frame both matrix accessors return the world matrix, so the flag must not change
    // the answer here.
    for (bool own : {false, true}) {
        _GLVECTOR gotPoint{}, gotDir{};
        frame->GetWorldToLocal(world, &gotPoint, worldDir, &gotDir, own);
        expectNear(gotPoint, local, 1e-4f);
        expectNear(gotDir, dir, 1e-5f);
    }
    frame->GetWorldToLocal(world, nullptr, worldDir, nullptr, true);  // both outputs optional
}

// No matrix is computed in this test, and the answers still follow each change, so the size test
// reads the scales in the records directly while it climbs. A zero at the root affects the whole
// chain, a zero at the leaf only the leaf.
TEST(Frame, SizeExistsOnlyWithoutAZeroScaleOnThePath) {
    Scene scene(3);
    CFrame *a = scene.plain(0);
    CFrame *b = scene.plain(1, a);
    CFrame *c = scene.plain(2, b);
    EXPECT_TRUE(c->IsSizeExist());
    scene.setComponents(0, {}, {}, {1, 1, 0});
    EXPECT_FALSE(c->IsSizeExist());
    EXPECT_FALSE(a->IsSizeExist());
    scene.setComponents(0, {}, {}, {1, 1, 1});
    scene.setComponents(2, {}, {}, {0, 1, 1});
    EXPECT_FALSE(c->IsSizeExist());
    EXPECT_TRUE(b->IsSizeExist());
}

// Node-offset mode: the node offset (10, 20, 30) joins the translation, then the parent.
Mat offsetWorld(const Mat &local, const Mat &parentWorld) {
    // The offset is added before the parent's matrix is applied, so the parent rotates and scales
    // it together with the frame's own translation.
    Mat m = local;
    m.m[3][0] += 10, m.m[3][1] += 20, m.m[3][2] += 30;
    return mul(m, parentWorld);
}

// Node-linked model frames: the transform modes, with pivots and bind matrices, giving the world
// matrix W and the skin matrix K.
TEST(ModelFrame, NodeLinkedModes) {
    // The lambdas below repeat these vectors as literals, because they are converted to plain
    // function pointers and cannot capture anything. When a value changes here, its negative, its
    // sums and the differences in the table have to change too.
    const _GLVECTOR pivot{1, 2, 3}, parentPivot{0.5f, 0, -1}, offset{10, 20, 30};
    const Mat bind = mul(rotation('x', 0.5), translationOf({0, 1, 0}));
    const Mat parentBind = translationOf({0, 0, 4});
    const Mat driven = mul(rotation('z', -0.3), translationOf({2, 0, 0}));
    const MATRIX bindF = toFloat(bind), parentBindF = toFloat(parentBind),
                 drivenF = toFloat(driven);
    const Mat local = mul(rotation('y', 0.7), translationOf(kTrans));  // angle about Y, scale 1
    // With the last setup both the track's own matrix and the driven node's are present and
    // differ, so the result shows which one a mode really uses.
    enum Setup { kNone, kBind, kBindAndDriven };
    const struct {
        const char *name;
        uint16_t flags;
        int skinFormat;
        bool parentLinked;
        Setup setup;
        Mat (*world)(const Mat &local, const Mat &parentWorld);
        Mat (*skin)(const Mat &world);
    } cases[] = {
        // node-offset mode: the node offset joins the translation; K = T(-p).B.W, B the driven
        // node's bind matrix transposed.
        {"offset", 0x4000, 2, false, kBindAndDriven, offsetWorld,
         [](const Mat &w) {
             const Mat d = mul(rotation('z', -0.3), translationOf({2, 0, 0}));
             return mul(translationOf({-1, -2, -3}), mul(transposed(d), w));
         }},
        // node-offset mode without a driven node's bind matrix: the track's own.
        {"offset, own bind", 0x4000, 2, false, kBind, offsetWorld,
         [](const Mat &w) {
             const Mat b = mul(rotation('x', 0.5), translationOf({0, 1, 0}));
             return mul(translationOf({-1, -2, -3}), mul(transposed(b), w));
         }},
        // node-offset mode on skin format 1 is the general rule.
        {"offset, format 1", 0x4000, 1, false, kBindAndDriven,
         [](const Mat &l, const Mat &pw) {
             // The driven matrix is supplied but has to be ignored, and the track's own is used.
             // The parent is not node-linked, so the pivot (1, 2, 3) enters whole, with no parent
             // pivot taken off and no parent bind matrix.
             const Mat b = mul(rotation('x', 0.5), translationOf({0, 1, 0}));
             return mul(mul(mul(transposed(b), l), translationOf({1, 2, 3})), pw);
         },
         [](const Mat &w) {
             return mul(translationOf({-1, -2, -3}), w);
         }},
        // pivot mode: W = T(-p).(local with translation t + p), K = W.
        {"pivot", 0x8000, 2, false, kBind,
         [](const Mat &l, const Mat &pw) {
             // Moving by -p first brings the pivot to the origin, so the rotation leaves it in
             // place, and t + p = (2, 0, 8) carries it on. The part turns about its pivot and ends
             // up displaced by t.
             Mat m = l;
             m.m[3][0] += 1, m.m[3][1] += 2, m.m[3][2] += 3;
             return mul(mul(translationOf({-1, -2, -3}), m), pw);
         },
         [](const Mat &w) { return w; }},
        // general rule under a node-linked parent: B.L.PB.T(p - parent pivot).PW.
        {"general, linked parent", 0x0000, 2, true, kBind,
         [](const Mat &l, const Mat &pw) {
             // The pivot difference is (1 - 0.5, 2 - 0, 3 + 1) = (0.5, 2, 4). The frame's own bind
             // matrix goes in transposed, but the parent's goes in as stored.
             const Mat b = mul(rotation('x', 0.5), translationOf({0, 1, 0}));
             return mul(mul(mul(mul(transposed(b), l), translationOf({0, 0, 4})),
                            translationOf({0.5, 2, 4})),
                        pw);
         },
         [](const Mat &w) {
             return mul(translationOf({-1, -2, -3}), w);
         }},
        // general rule without a bind matrix: the parent only.
        {"general, no bind", 0x0000, 2, true, kNone,
         [](const Mat &l, const Mat &pw) { return mul(l, pw); },
         [](const Mat &w) {
             // Without its own bind matrix the frame also drops the parent's bind matrix and the
             // pivot difference, although both are available. The skin matrix still takes off the
             // pivot.
             return mul(translationOf({-1, -2, -3}), w);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene(2);
        float bindBlock[16], parentBlock[16], drivenBlock[16];
        std::copy(bindF.m, bindF.m + 16, bindBlock);
        std::copy(parentBindF.m, parentBindF.m + 16, parentBlock);
        std::copy(drivenF.m, drivenF.m + 16, drivenBlock);
        scene.setComponents(0, {0, 1, -2}, {0, 0.4f, 0}, {1, 1, 1});
        // The parent gets its matrix in each case, linked or not, so the cases with an unlinked
        // parent also show that it is then left out.
        scene.records[0].trackMatrix = parentBlock;
        CModelFrame *parent = scene.model(0);
        parent->nodeLinked = c.parentLinked;
        parent->pivot = parentPivot;
        scene.setComponents(1, kTrans, {0, 0.7f, 0}, {1, 1, 1});
        scene.records[1].rotationMode = c.flags | 0x3;  // order 3: Y only matters here
        scene.records[1].trackMatrix = c.setup == kNone ? nullptr : bindBlock;
        CModelFrame *frame = scene.model(1, parent);
        frame->nodeLinked = 1;
        frame->pivot = pivot;
        frame->nodeOffset = offset;
        frame->skinFormat = c.skinFormat;
        frame->drivenBind = c.setup == kBindAndDriven ? drivenBlock : nullptr;
        // The walk computes the parent before the frame. The parent's resulting world matrix is
        // then taken as given, which keeps this test about the child's rule and independent of how
        // the parent got its own.
        frame->CulcHierarchy();
        const Mat parentWorld = fromFloat(parent->worldMatrix);
        const Mat world = c.world(local, parentWorld);
        expectNear(frame->worldMatrix, world, 2e-5);
        expectNear(frame->skinMatrix, c.skin(world), 2e-5);
        EXPECT_EQ(frame->GetOwnMatrix(), &frame->skinMatrix);
        // In node-offset mode the local matrix is the world matrix W, also for skin format 1; in
        // the other modes it is the skin matrix K. The own matrix is K throughout, so callers that
        // mix up the two accessors are off by the pivot.
        EXPECT_EQ(frame->GetLocalMatrix(),
                  c.flags == 0x4000 ? &frame->worldMatrix : &frame->skinMatrix);
    }
}

// A missing bind matrix of a node-linked parent counts as identity.
TEST(ModelFrame, MissingParentBindCountsAsIdentity) {
    Scene scene(2);
    float bindBlock[16];
    MATRIX ident;
    geomIdentityMatrix(ident);
    // The child needs a bind matrix of its own, even an identity one: without it the parent's bind
    // matrix would not be consulted and the test would pass for the wrong reason.
    std::copy(ident.m, ident.m + 16, bindBlock);
    CModelFrame *parent = scene.model(0);
    parent->nodeLinked = 1;
    scene.setComponents(1, kTrans, {}, {1, 1, 1});
    scene.records[1].trackMatrix = bindBlock;
    CModelFrame *frame = scene.model(1, parent);
    frame->nodeLinked = 1;
    frame->CulcHierarchy();
    expectNear(frame->worldMatrix, translationOf(kTrans), 1e-6);
}

TEST(ModelFrame, AccessorsPreferTheBillboardMatrix) {
    Scene scene(1);
    CModelFrame *frame = scene.model(0);
    EXPECT_EQ(frame->GetOwnMatrix(), &frame->worldMatrix);
    EXPECT_EQ(frame->GetLocalMatrix(), &frame->worldMatrix);
    // Only addresses are compared in this test, so the contents of the new matrix do not matter.
    frame->billboardY = new MATRIX;
    EXPECT_EQ(frame->GetOwnMatrix(), frame->billboardY);
    // A node-linked frame would otherwise answer with its skin matrix, so this settles that the
    // billboard matrix takes precedence over that too.
    frame->nodeLinked = 1;
    EXPECT_EQ(frame->GetLocalMatrix(), frame->billboardY);
    EXPECT_EQ(frame->GetBlurMatrix(), &frame->glModelView);
}

TEST(ModelFrame, TransViewMatrix) {
    const MATRIX view = toFloat(mul(rotation('x', 0.2), translationOf({0, 0, 9})));

    // A Y billboard turns about its vertical axis until its Z row faces the camera's.
    {
        Scene scene(1);
        scene.setComponents(0, {1, 2, 3}, {}, {1, 1, 1});
        CModelFrame *frame = scene.model(0);
        frame->billboardY = new MATRIX;
        // The billboard step starts from a world matrix that is already computed; it keeps its
        // position and changes only the facing.
        frame->CulcFrame();
        const MATRIX camera = toFloat(mul(rotation('y', 0.8), translationOf({0, 5, -4})));
        MATRIX cam = camera, v = view;
        frame->CulcTransViewMatrix(&cam, &v);
        // The frame has no rotation of its own and takes over the camera's 0.8 about y. It stays
        // at (1, 2, 3), so the camera's position (0, 5, -4) has no influence on it.
        expectNear(*frame->billboardY, mul(rotation('y', 0.8), translationOf({1, 2, 3})), 1e-5);
        Mat g = mul(fromFloat(*frame->billboardY), fromFloat(view));
        // The model-view matrix has its third column negated, which turns the view's z axis round.
        // The fourth row is included, so depths change sign along with directions.
        for (int r = 0; r < 4; ++r) g.m[r][2] = -g.m[r][2];
        expectNear(*frame->GetBlurMatrix(), g, 1e-5);
    }
    // Screen-facing: the scale diagonal replaces the upper 3x3; the fourth row stays.
    {
        Scene scene(1);
        // The scale has a negative x and a z of 5 to show what survives: the expected diagonal is
        // 2, 3 and 1, so the sign is lost and the depth scale is not used.
        scene.setComponents(0, {1, 2, 3}, {0.3f, 0.2f, 0.1f}, {-2, 3, 5});
        scene.records[0].trackWord = 7;
        CModelFrame *frame = scene.model(0);
        frame->CulcFrame();
        MATRIX cam;
        geomIdentityMatrix(cam);
        MATRIX v = view;
        frame->CulcTransViewMatrix(&cam, &v);
        Mat want = mul(fromFloat(frame->worldMatrix), fromFloat(view));
        // Clearing the block removes the rotations of both the frame and the view, which is what
        // turns the picture to the screen; the fourth row still holds the position as the view
        // sees it.
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) want.m[r][c] = 0;
        want.m[0][0] = 2, want.m[1][1] = 3, want.m[2][2] = 1;
        // The flip comes after the diagonal is put in, so its third entry ends as -1 and the depth
        // in the fourth row changes sign too.
        for (int r = 0; r < 4; ++r) want.m[r][2] = -want.m[r][2];
        expectNear(*frame->GetBlurMatrix(), want, 1e-5);
    }
}

}  // namespace
}  // namespace tavi::test::content
