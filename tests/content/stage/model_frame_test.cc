// Model frames over models loaded from written files: render entries of plain, skinned and
// node-linked frames and the stage's count of them, the follower set-up by node name, linked model
// frames by order and by name, the reverse-reference pass and blend matrices, malformed links and
// allocation failures.
#include <gtest/gtest.h>

#include <memory>

#include "tests/content/stage/stage_support.h"
#include "tests/support/fault_injection.h"

namespace {

using tavi::test::content::factories;
using tavi::test::content::ModelFiles;
using tavi::test::content::ModelRecord;
using tavi::test::content::RecordingStage;
using tavi::test::content::ScoreList;
using tavi::test::content::SectorWriter;

// A skinned mesh (sector 0, bones 1 and 2) and three bone sectors named `names`.
std::string skinnedModel(std::vector<const char *> names, int skinFormat = 1,
                         const char *modelName = nullptr) {
    ModelRecord m;
    m.vertices = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    m.polygons = {{0, 1, 2}};
    m.polygonSectors = {0};
    m.sectors.push_back(SectorWriter().kind(1).bones({1, 2}).bytes());
    for (size_t i = 0; i < names.size(); ++i) {
        SectorWriter s;
        s.kind(2).origin({float(i), 0, 0}).joint({0, float(i), 0}).parentBone(int(i));
        if (names[i]) s.name(names[i]);
        m.sectors.push_back(s.bytes());
    }
    tavi::test::content::ByteWriter head;
    head.u8(159).i32(skinFormat << 24);
    if (modelName) head.u8(119).text(modelName);
    m.head = head.bytes();
    return m.bytes();
}

class ModelFrameTest : public ::testing::Test {
  protected:
    void SetUp() override { factories().reset(); }
    void TearDown() override {
        for (auto &f : frames_) f.reset();
        EXPECT_EQ(stage_.totalSectors, 0);
        for (auto &m : models_) m.reset();
    }
    // Loads the model records and makes their model objects.
    void models(const std::vector<std::string> &records) {
        data_ = files_.load(records);
        ASSERT_TRUE(data_);
        for (size_t i = 0; i < records.size(); ++i) {
            models_.push_back(std::make_unique<CModel>());
            models_.back()->CreateModel(data_[i], false, nullptr, nullptr, &stage_, false, false);
            ASSERT_TRUE(models_.back()->created);
            data_[i]->modelObject = models_.back().get();
        }
        stage_.casts.models = data_;
        stage_.casts.modelCount = static_cast<int32_t>(records.size());
    }
    // The frame of track t with the cast of its record, entered in the frame table.
    CModelFrame *frame(int t, int cast = -1) {
        RENDERSCORE &r = scores_[static_cast<size_t>(t)];
        frames_.push_back(std::make_unique<CModelFrame>(&stage_, t, cast < 0 ? r.castIndex : cast,
                                                        -1, nullptr, -1));
        stage_.frameTable[t] = frames_.back().get();
        return frames_.back().get();
    }
    void drop(CModelFrame *f) {
        stage_.frameTable[f->trackIndex] = nullptr;
        for (auto &owned : frames_)
            if (owned.get() == f) owned.reset();
    }

    ModelFiles files_;
    MODELDATA **data_ = nullptr;
    RecordingStage stage_;
    ScoreList scores_;
    std::vector<std::unique_ptr<CModel>> models_;
    std::vector<std::unique_ptr<CModelFrame>> frames_;
};

TEST_F(ModelFrameTest, RenderEntriesOfPlainSkinnedAndNodeLinkedFrames) {
    models({skinnedModel({"hip", "arm", "leg"})});
    scores_.add(0, 0).soundParams.perSectorBones = 1;
    scores_.nodeLinked(0, 1, 0);
    scores_.nodeLinked(0, 2, 0);
    scores_.add(0, 0);
    scores_.attach(stage_);

    CModelFrame *skinned = frame(0);
    ASSERT_TRUE(skinned->constructed);
    EXPECT_EQ(skinned->nodeIndex, kNodeSkinned);
    ASSERT_NE(skinned->boneFrames, nullptr);
    EXPECT_EQ(stage_.totalSectors, 4);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(skinned->renderEntries[k].track, 0);
        EXPECT_EQ(skinned->renderEntries[k].sector, k);
        EXPECT_EQ(skinned->renderEntries[k].value, -1);
    }
    CModelFrame *arm = frame(1);
    CModelFrame *leg = frame(2);
    ASSERT_TRUE(arm->constructed && leg->constructed);
    EXPECT_EQ(arm->renderEntries, skinned->renderEntries);
    EXPECT_EQ(skinned->renderEntries[1].track, 1);
    EXPECT_EQ(skinned->renderEntries[2].track, 2);
    EXPECT_EQ(skinned->renderEntries[3].track, 0);
    EXPECT_EQ(skinned->renderEntries[0].track, 0);
    EXPECT_TRUE(arm->singleSectorNode);
    // The node's origin is the pivot; skin format 1 keeps no node offset.
    EXPECT_EQ(leg->pivot.x, 1);
    EXPECT_EQ(leg->nodeOffset.y, 0);
    EXPECT_EQ(stage_.totalSectors, 12);
    CModelFrame *plain = frame(3);
    EXPECT_EQ(plain->nodeIndex, kNodePlain);
    EXPECT_EQ(plain->boneFrames, nullptr);
    EXPECT_NE(plain->renderEntries, skinned->renderEntries);
    EXPECT_EQ(stage_.totalSectors, 16);
    drop(arm);  // the shared entries stay with their owner
    EXPECT_EQ(stage_.totalSectors, 12);
    EXPECT_EQ(skinned->renderEntries[1].track, 1);
}

TEST_F(ModelFrameTest, FollowerSetUpFindsNodesByName) {
    models({skinnedModel({"hip", "arm", "arm", nullptr}, 2)});
    scores_.add(0, 0).soundParams.perSectorBones = 1;
    scores_.nodeLinked(0, 3, 0);  // the second "arm": found as the first
    scores_.nodeLinked(0, 4, 0);  // its node has no name: not found
    scores_.nodeLinked(0, 5, 0);  // a node the model has no record of
    scores_.add(0, 0);            // another model track ends the followers
    scores_.attach(stage_);
    CModelFrame *source = frame(0);
    CModelFrame *arm = frame(1), *unnamed = frame(2), *missing = frame(3);
    ASSERT_TRUE(arm->constructed && unnamed->constructed && missing->constructed);
    EXPECT_EQ(missing->nodeIndex, kNodeNotFound);
    EXPECT_TRUE(missing->bindCached);
    // The follower set-up of track 0 (bit 30) redoes the node-linked frames after it.
    arm->bindCached = true;
    scores_[0].castIndex = kCastFollowers;
    drop(source);
    CModelFrame *leader = frame(0);
    ASSERT_TRUE(leader->constructed);
    EXPECT_EQ(leader->castIndex, 0);
    EXPECT_TRUE(leader->hasLinkedFollowers);
    EXPECT_EQ(arm->renderEntries, leader->renderEntries);
    EXPECT_EQ(arm->nodeIndex, 2);
    EXPECT_FALSE(arm->bindCached);  // rebuilt on next use
    EXPECT_EQ(arm->pivot.x, 1);
    EXPECT_EQ(arm->nodeOffset.y, 1);  // skin format 2
    EXPECT_EQ(leader->renderEntries[2].track, 1);
    EXPECT_EQ(unnamed->nodeIndex, kNodeNotFound);
    MATRIX identity;
    geomIdentityMatrix(identity);
    EXPECT_EQ(std::memcmp(unnamed->bindCache.m, identity.m, sizeof identity.m), 0);
    EXPECT_TRUE(unnamed->bindCached);
}

TEST_F(ModelFrameTest, FollowersAdjustOnlyNodeLinkedModelFramesThatExist) {
    models({skinnedModel({"hip", "arm"})});
    scores_.add(0, kCastFollowers).soundParams.perSectorBones = 1;
    scores_.nodeLinked(0, 1, 0);
    scores_.nodeLinked(0, 1, 0);
    scores_.attach(stage_);
    CFrame plain;
    plain.CreateFrame(&stage_, 2, nullptr);
    stage_.frameTable[2] = &plain;   // a plain frame where a model frame might be
    CModelFrame *leader = frame(0);  // track 1 has no frame yet
    ASSERT_TRUE(leader->constructed);
    EXPECT_EQ(plain.kind, kFramePlain);
    stage_.frameTable[2] = nullptr;
}

TEST_F(ModelFrameTest, MalformedLinksLeaveTheFrameNotConstructed) {
    models({skinnedModel({"hip", "arm"}), skinnedModel({})});
    scores_.add(0, 0).soundParams.perSectorBones = 1;  // 0
    scores_.add(0, 1);                                 // 1: the smaller model
    scores_.nodeLinked(0, 1, 0);                       // 2: good
    scores_.nodeLinked(0, 1, 2);                       // 3: through another node-linked frame
    scores_.nodeLinked(0, 1, 5);                       // 4: source is not an earlier track
    scores_.nodeLinked(0, 1, 1);                       // 5: source has fewer sectors
    scores_.nodeLinked(0, 1, -7);                      // 6: outside the list
    scores_.add(0, 9);                                 // 7: cast outside the table
    scores_.add(0, 0);                                 // 8: cast without a model object
    scores_.attach(stage_);
    frame(0), frame(1);
    struct Case {
        int track;
        bool constructed;
    } cases[] = {{2, true}, {3, true}, {4, false}, {5, false}, {6, false}, {7, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.track);
        EXPECT_EQ(frame(c.track)->constructed, c.constructed);
    }
    data_[0]->modelObject = nullptr;
    EXPECT_FALSE(frame(8)->constructed);
    data_[0]->modelObject = models_[0].get();
}

TEST_F(ModelFrameTest, ReverseReferenceAndBlendMatrices) {
    models({skinnedModel({"hip", "arm", "leg"})});
    scores_.add(0, 0).soundParams.perSectorBones = 1;
    scores_.nodeLinked(0, 1, 0);
    scores_.nodeLinked(0, 2, 0);
    scores_.attach(stage_);
    CModelFrame *skin = frame(0), *arm = frame(1), *leg = frame(2);
    stage_.MakeReverseReference();
    EXPECT_EQ(skin->boneFrames[1], arm);
    EXPECT_EQ(skin->boneFrames[2], leg);
    EXPECT_EQ(skin->boneFrames[0], nullptr);
    arm->skinMatrix.m[12] = 7;
    leg->skinMatrix.m[12] = 9;
    skin->worldMatrix.m[12] = 3;
    CSector *mesh = models_[0]->sectors[0];
    MATRIX out{};
    skin->GetBlendMatrix(mesh, &out, 0);
    EXPECT_EQ(out.m[12], 7);
    skin->GetBlendMatrix(mesh, &out, 1);
    EXPECT_EQ(out.m[12], 9);
    skin->GetBlendMatrix(mesh, &out, 2);  // no bone in that slot: the world matrix
    EXPECT_EQ(out.m[12], 3);
    mesh->bones[0] = 99;  // outside the bone table
    skin->GetBlendMatrix(mesh, &out, 0);
    EXPECT_EQ(out.m[12], 3);
    skin->fallbackBone = leg;
    skin->GetBlendMatrix(mesh, &out, 0);
    EXPECT_EQ(out.m[12], 9);
    mesh->bones[0] = 1;
}

TEST_F(ModelFrameTest, LinkedModelFramesByOrderAndByName) {
    // The skin's sectors: 0 mesh, then bones named as in the base with the skin's model name.
    models({skinnedModel({"hip", "arm", "leg"}), skinnedModel({"hip", "leg", "arm"}, 3, "coat")});
    scores_.add(0, 0).soundParams.perSectorBones = 1;
    scores_.add(0, 0);
    scores_.nodeLinked(0, 2, 0);  // drives the base's "arm"
    scores_.attach(stage_);
    CModelFrame *skin = frame(0);
    CModelFrame *plain = frame(1);
    models_[0]->externalLinks = new int32_t[1]{1};
    models_[0]->externalLinkCount = 1;
    plain->ChangeExLinkedFrame();  // a plain frame changes nothing
    EXPECT_EQ(plain->linkedFrames, nullptr);

    skin->ChangeExLinkedFrame();
    ASSERT_EQ(skin->linkedFrameCount, 1);
    CModelFrame *linked = skin->linkedFrames[0];
    ASSERT_TRUE(linked && linked->constructed);
    EXPECT_EQ(linked->castIndex, 1);
    EXPECT_EQ(linked->renderEntries[0].value, 0);  // the link number
    // By order: base sector k whose bone index is k pairs with the next such linked sector.
    EXPECT_EQ(std::vector<int>(linked->linkMap, linked->linkMap + 4),
              (std::vector<int>{-1, 1, 2, 3}));
    EXPECT_EQ(stage_.totalSectors, 12);

    models_[0]->linkFlags = kModelLinkByName;
    data_[1]->sectors[2]->name[0] = 'X';  // the skin's "leg" becomes "Xeg"
    skin->ChangeExLinkedFrame();
    linked = skin->linkedFrames[0];
    ASSERT_TRUE(linked);
    EXPECT_TRUE(skin->linkByName);
    // hip matches hip; arm matches sector 3; leg matches nothing by its own name.
    EXPECT_EQ(std::vector<int>(linked->linkMap, linked->linkMap + 4),
              (std::vector<int>{-1, 1, 3, -1}));
    CModel *coat = models_[1].get();
    EXPECT_EQ(coat->sectors[1]->linkedSector, 1);
    EXPECT_EQ(coat->sectors[3]->linkedSector, 3);
    EXPECT_EQ(coat->sectors[2]->linkedSector, 1);  // its nearest ancestor's (its parent is 1)
    EXPECT_EQ(stage_.totalSectors, 12);

    // The reverse-reference pass reaches the linked skin's bone table through its link map.
    coat->firstMatchedBone = 3;
    CModelFrame *arm = frame(2);
    ASSERT_TRUE(arm->constructed);
    stage_.MakeReverseReference();
    EXPECT_EQ(skin->boneFrames[2], arm);
    ASSERT_NE(linked->boneFrames, nullptr);
    EXPECT_EQ(linked->boneFrames[3], arm);
    EXPECT_EQ(linked->boneFrames[1], nullptr);
    EXPECT_EQ(linked->fallbackBone, arm);
}

TEST(CompairSectorName, OwnNameAndJoinedNameForSkinFormat3) {
    char hip[] = "hip", joined[] = "coat_hip", other[] = "coat_arm", model[] = "coat";
    SECTDATA record{};
    record.name = hip;
    CSector sector;
    sector.record = &record;
    MODELDATA data{};
    data.name = model;
    struct Case {
        int format;
        char *name;
        int want;
    } cases[] = {{1, hip, 1}, {1, joined, 0}, {3, hip, 1}, {3, joined, 1}, {3, other, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.format << " " << c.name);
        data.skinFormat = static_cast<uint8_t>(c.format);
        EXPECT_EQ(CompairSectorName(&data, &sector, c.name), c.want);
    }
    std::string longName(1100, 'a');
    data.name = longName.data();
    data.skinFormat = 3;
    EXPECT_EQ(CompairSectorName(&data, &sector, joined), 0);
    sector.record = nullptr;
}

TEST_F(ModelFrameTest, AllocationFailuresLeaveFramesNotConstructedAndCountsBalanced) {
    models({skinnedModel({"hip", "arm"})});
    scores_.add(0, 0).soundParams.perSectorBones = 1;
    scores_[0].trackWord = kBillboardAxisY;
    scores_.nodeLinked(0, 1, 0).trackWord = kBillboardAxisY;
    scores_.attach(stage_);
    CModelFrame *source = frame(0);
    ASSERT_TRUE(source->constructed);
    for (int track : {0, 1}) {
        SCOPED_TRACE(track);
        const long calls = tavi::test::forEachAllocationFailure(
            [&] {
                CModelFrame f(&stage_, track, 0, -1, nullptr, -1);
                EXPECT_EQ(f.constructed, tavi::test::allocFaults().failed() ? 0 : 1);
            },
            [&](long, bool) { EXPECT_EQ(stage_.totalSectors, 3); });
        EXPECT_GE(calls, 1);
    }
}

}  // namespace
