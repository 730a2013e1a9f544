// Level-of-detail lists and skin lists over hand-built model records: which cast a model track
// shows at a distance, what the list services accept and refuse, and that by-order and by-name
// skins are kept apart.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <deque>
#include <limits>
#include <string>
#include <vector>

#include "content/stage/pz_lod_skin.h"
#include "tests/content/stage/stage_support.h"

namespace {

using tavi::test::content::RecordingStage;

// Model casts whose sectors are (kind, name) pairs; each record has a model object.
class SkinStage : public ::testing::Test {
  protected:
    using Sectors = std::vector<std::pair<int, const char *>>;
    void SetUp() override {
        // 0 and 1: three bones; 2: two bones; 3: bones named apart from 0's; 4: no model object;
        // 5: no sectors.
        addModel({{2, "hip"}, {2, "spine"}, {0, "mesh"}, {2, "head"}});
        addModel({{0, "coat"}, {2, "hip"}, {2, "spine"}, {2, "head"}});
        addModel({{2, "spine"}, {2, "arm"}});
        addModel({{2, "wing"}, {2, "tail"}, {0, "hip"}});
        addModel({{2, "hip"}, {2, "spine"}, {2, "head"}}, false);
        addModel({});
        for (auto &r : records_) table_.push_back(&r);
        stage_.casts.modelCount = static_cast<int32_t>(table_.size());
        stage_.casts.models = table_.data();
        // Track 0: model frame of cast 0 at (0, 0, z); track 1: a plain frame.
        frames_.push_back(&modelFrame_);
        frames_.push_back(&plainFrame_);
        modelFrame_.castIndex = 0;
        modelFrame_.worldMatrix = MATRIX{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
        plainFrame_.kind = kFramePlain;
        stage_.frameTable = frames_.data();
        stage_.renderScoreCount = 2;
    }
    void TearDown() override {
        stage_.frameTable = nullptr;
        stage_.renderScoreCount = 0;
        for (auto &r : records_) delete static_cast<CModel *>(r.modelObject);
    }
    void addModel(const Sectors &sectors, bool withObject = true) {
        records_.emplace_back();
        MODELDATA &r = records_.back();
        sectorTables_.emplace_back();
        for (const auto &[kind, name] : sectors) {
            sectorData_.emplace_back();
            SECTDATA &s = sectorData_.back();
            s.kind = kind;
            names_.emplace_back(name);
            s.name = names_.back().data();
            sectorTables_.back().push_back(&s);
        }
        r.sectorCount = static_cast<int32_t>(sectors.size());
        r.sectors = sectorTables_.back().empty() ? nullptr : sectorTables_.back().data();
        if (withObject) r.modelObject = new CModel();
    }
    CModel *model(int i) { return static_cast<CModel *>(records_[i].modelObject); }
    std::vector<int> list(int i) {
        CModel *m = model(i);
        return m->externalLinks
                   ? std::vector<int>(m->externalLinks, m->externalLinks + m->externalLinkCount)
                   : std::vector<int>{};
    }
    void placeAt(float z) { modelFrame_.worldMatrix.at(3, 2) = z; }
    int chosen() {
        int c = 0;
        CheckLODTable(&stage_, 0, &c);
        return c;
    }

    RecordingStage stage_;
    std::deque<MODELDATA> records_;
    std::deque<SECTDATA> sectorData_;
    std::deque<std::vector<SECTDATA *>> sectorTables_;
    std::deque<std::string> names_;
    std::vector<MODELDATA *> table_;
    CModelFrame modelFrame_;
    CFrame plainFrame_;
    std::vector<CFrame *> frames_;
};

TEST_F(SkinStage, LevelOfDetailPicksTheLatestEntryInRange) {
    ASSERT_TRUE(EXLODSet3DTrack(&stage_, 0, 2, 0, 100));
    ASSERT_TRUE(EXLODSet3DTrack(&stage_, 0, 3, 50, 200));
    struct Case {
        float z;
        int cast;
    } cases[] = {{20, 2}, {75, 3}, {100, 3}, {200, 3}, {300, 0}, {-20, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.z);
        placeAt(c.z);
        EXPECT_EQ(chosen(), c.cast);
    }
    // The distance is measured from the origin the first viewport's camera set.
    stage_.lodOrigin[2] = 250;
    placeAt(300);
    EXPECT_EQ(chosen(), 3);
    // A NaN position matches no entry.
    placeAt(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(chosen(), 0);
}

TEST_F(SkinStage, LevelOfDetailListLimitsAndClearing) {
    ASSERT_TRUE(EXLODSet3DTrack(&stage_, 0, 1, 10, -1));  // negative far: no upper limit
    placeAt(1e18f);
    EXPECT_EQ(chosen(), 1);
    placeAt(5);
    EXPECT_EQ(chosen(), 0);
    for (int i = 1; i < kLODEntries; ++i) EXPECT_TRUE(EXLODSet3DTrack(&stage_, 0, 2, 0, 1));
    EXPECT_FALSE(EXLODSet3DTrack(&stage_, 0, 2, 0, 1));  // an 11th entry
    EXPECT_EQ(modelFrame_.lodCount, kLODEntries);
    EXPECT_TRUE(EXLODSet3DTrack(&stage_, 0, -1, 0, 0));  // a negative cast clears
    EXPECT_EQ(modelFrame_.lodCount, 0);
    EXPECT_EQ(modelFrame_.lodEntries, nullptr);
    placeAt(1e18f);
    EXPECT_EQ(chosen(), 0);
    // Refusals: a cast past the model table, tracks without a model frame, no stage.
    EXPECT_FALSE(EXLODSet3DTrack(&stage_, 0, 6, 0, 1));
    EXPECT_FALSE(EXLODSet3DTrack(&stage_, 1, 2, 0, 1));
    EXPECT_FALSE(EXLODSet3DTrack(&stage_, 2, 2, 0, 1));
    EXPECT_FALSE(EXLODSet3DTrack(&stage_, -1, 2, 0, 1));
    EXPECT_FALSE(StageLODSet3DTrack(nullptr, 0, 2, 0, 1));
    int c = 7;
    CheckLODTable(&stage_, 1, &c);
    CheckLODTable(&stage_, 99, &c);
    EXPECT_EQ(c, 7);
}

TEST_F(SkinStage, LinkedByOrderNeedsTheSameBoneCount) {
    struct Case {
        const char *what;
        int carrier, skin;
        bool result;
    } cases[] = {
        {"same bone count", 0, 1, true},
        {"again: one entry kept", 0, 1, true},
        {"itself", 0, 0, false},
        {"different bone count", 0, 2, false},
        {"skin outside the table", 0, 9, false},
        {"carrier without model object", 4, 0, false},
        {"carrier outside the table", -1, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(AddExLinkedSkin(&stage_, c.carrier, c.skin), c.result);
    }
    EXPECT_EQ(list(0), std::vector<int>{1});
    EXPECT_EQ(model(0)->linkFlags, kModelSkinListChanged);
    EXPECT_TRUE(IsAttachExSkin(&stage_, 0, 1));
    EXPECT_FALSE(IsAttachExSkin(&stage_, 0, 2));
    EXPECT_FALSE(IsAttachExSkin(&stage_, 4, 1));
    // By track: its own cast, or a skin on its list.
    EXPECT_TRUE(IsAttachExSkin2(&stage_, 0, 0));
    EXPECT_TRUE(StageIsAttachExSkin2(&stage_, 0, 1));
    EXPECT_FALSE(IsAttachExSkin2(&stage_, 0, 2));
    EXPECT_FALSE(IsAttachExSkin2(&stage_, 1, 0));

    // The skin list holds 20; the 21st is refused.
    model(0)->linkFlags = 0;
    for (int i = 0; i < kExLinkCapacity - 1; ++i) model(0)->externalLinks[1 + i] = 100 + i;
    model(0)->externalLinkCount = kExLinkCapacity;
    EXPECT_FALSE(AddExLinkedSkin(&stage_, 0, 1));  // full, even for a listed skin
    RemoveExLinkedSkin(&stage_, 0, 100);
    EXPECT_EQ(list(0).size(), static_cast<size_t>(kExLinkCapacity - 1));
    EXPECT_EQ(list(0)[0], 1);
    EXPECT_EQ(list(0)[1], 101);  // order kept
    EXPECT_EQ(model(0)->linkFlags, kModelSkinListChanged);
    model(0)->linkFlags = 0;
    RemoveExLinkedSkin(&stage_, 0, 555);  // not listed: nothing
    EXPECT_EQ(model(0)->linkFlags, 0);
    ClearExLinkedSkin(&stage_, 0);
    EXPECT_TRUE(list(0).empty());
    EXPECT_EQ(model(0)->linkFlags, kModelSkinListChanged);
    ClearExLinkedSkin(&stage_, 4);
    ClearExLinkedSkin(&stage_, 99);
}

TEST_F(SkinStage, ByNameMatchesBoneNamesAndKeepsTheModesApart) {
    // Skin 3's bones share no name with carrier 0 (its mesh sector "hip" is not a bone).
    EXPECT_FALSE(ChangeExSkinByName(&stage_, 0, 3, false));
    EXPECT_TRUE(list(0).empty());
    EXPECT_EQ(model(0)->linkFlags, 0);
    EXPECT_EQ(model(3)->firstMatchedBone, -1);
    EXPECT_FALSE(ChangeExSkinByName(&stage_, 0, 5, false));  // no sectors
    EXPECT_FALSE(ChangeExSkinByName(&stage_, 0, 0, false));

    // Skin 1's first bone sector with a carrier name is sector 1 ("hip").
    EXPECT_TRUE(ChangeExSkinByName(&stage_, 0, 1, false));
    EXPECT_EQ(model(1)->firstMatchedBone, 1);
    EXPECT_EQ(list(0), std::vector<int>{1});
    EXPECT_EQ(model(0)->linkFlags, kModelSkinListChanged | kModelLinkByName);
    EXPECT_TRUE(ChangeExSkinByName(&stage_, 0, 2, false));  // "spine" is enough
    EXPECT_EQ(model(2)->firstMatchedBone, 0);
    EXPECT_TRUE(ChangeExSkinByName(&stage_, 0, 2, false));
    EXPECT_EQ(list(0), (std::vector<int>{1, 2}));

    // A by-name carrier refuses by-order skins and keeps its list.
    EXPECT_FALSE(AddExLinkedSkin(&stage_, 0, 1));
    RemoveExLinkedSkin(&stage_, 0, 1);
    EXPECT_EQ(list(0), (std::vector<int>{1, 2}));

    // Removal by name.
    EXPECT_TRUE(ChangeExSkinByName(&stage_, 0, 1, true));
    EXPECT_EQ(list(0), std::vector<int>{2});
    EXPECT_FALSE(ChangeExSkinByName(&stage_, 0, 1, true));  // not listed
    ClearExLinkedSkin(&stage_, 0);
    EXPECT_FALSE(ChangeExSkinByName(&stage_, 0, 2, true));  // empty list

    // A carrier with a by-order list refuses by-name skins.
    ASSERT_TRUE(AddExLinkedSkin(&stage_, 1, 0));
    EXPECT_FALSE(ChangeExSkinByName(&stage_, 1, 2, false));
    EXPECT_EQ(list(1), std::vector<int>{0});
    // By track, without swapping: the track's own cast is the carrier.
    EXPECT_EQ(StageChangeExSkinByName2(&stage_, 0, 2, false, false), 1);
    EXPECT_EQ(list(0), std::vector<int>{2});
    EXPECT_FALSE(ChangeExSkinByName2(&stage_, 1, 2, false, false));
    EXPECT_FALSE(ChangeExSkinByName2(&stage_, 0, 0, true, false));  // swap to its own cast
    EXPECT_FALSE(ChangeExSkinByName2(&stage_, 0, 4, true, false));  // skin without object
}

}  // namespace
