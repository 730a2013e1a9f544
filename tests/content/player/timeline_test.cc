// The timeline over scores built in memory: frame kinds, seeks, the finish callback, nested
// scores shown and collapsed, event tracks that switch their parent's cast, the render records'
// layout for malformed score layouts, and a frame step that allocates nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "content/player/pz_player.h"
#include "content/stage/pz_stage.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's allocation hooks (its interface header is not installed with g++).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void *, size_t),
                                                         void (*)(const volatile void *));
#define TAVI_COUNT_MALLOCS 1
#endif

namespace {

// Scores and tracks owned by the test; the player only borrows them.
class Timeline {
  public:
    Timeline() : player_(nullptr, 0, &stage_, nullptr, nullptr) {}
    ~Timeline() {
        player_.ReleaseRenderScore();
        for (SCORE &s : scores_) {
            free(s.motionBlends);
            for (int t = 0; t < s.trackCount; ++t) free(s.tracks[t].blendTransform);
        }
        player_.scores = nullptr;
        player_.scoreCount = 0;
        player_.stage = nullptr;
    }
    Timeline(const Timeline &) = delete;
    Timeline &operator=(const Timeline &) = delete;

    // A score of `length` frames with n tracks (one spare record past them).
    SCORE &addScore(int length, int tracks) {
        tracks_.emplace_back(static_cast<size_t>(tracks) + 1);
        for (TRACK &t : tracks_.back()) t.parentTrack = -1;
        SCORE s{};
        s.length = length;
        s.trackCount = tracks;
        scores_.push_back(s);
        relink();
        return scores_.back();
    }
    SCORE &score(int i) { return scores_[i]; }
    TRACK &track(int s, int t) { return scores_[s].tracks[t]; }

    // Gives a track a 2D element per frame showing `cast` at (x, y).
    void give2D(int s, int t, int length, int16_t cast, int16_t x = 0, int16_t y = 0) {
        auto &e = elements2D_.emplace_back(static_cast<size_t>(length));
        for (T2DELEMENT &el : e) el = T2DELEMENT{cast, 0xFF, x, y, 10, 10, 0.0f};
        TRACK &tr = track(s, t);
        tr.elements = e.data();
        tr.elementKind = kElement2D;
        tr.length = length;
        tr.type = 2;
    }
    void giveEvents(int s, int t, int type, std::vector<int16_t> numbers) {
        auto &e = events_.emplace_back(numbers.size());
        for (size_t i = 0; i < numbers.size(); ++i) e[i] = ETCELEMENT{numbers[i], 0, 0};
        TRACK &tr = track(s, t);
        tr.elements = e.data();
        tr.elementKind = kElementEtc;
        tr.length = static_cast<int32_t>(numbers.size());
        tr.type = type;
    }

    CPlayer &player() { return player_; }
    CStageNull &stage() { return stage_; }
    RENDERSCORE &record(int s, int t) {
        return *player_.renderScores[player_.ScoreNumToRSNum(s, t)];
    }

  private:
    void relink() {
        for (size_t i = 0; i < scores_.size(); ++i) scores_[i].tracks = tracks_[i].data();
        player_.scores = scores_.data();
        player_.scoreCount = static_cast<int32_t>(scores_.size());
    }

    CStageNull stage_;
    CPlayer player_;
    std::vector<SCORE> scores_;
    std::vector<std::vector<TRACK>> tracks_;
    std::vector<std::vector<T2DELEMENT>> elements2D_;
    std::vector<std::vector<ETCELEMENT>> events_;
};

void countFinish(void *data) { ++*static_cast<int *>(data); }

struct FrameCase {
    const char *name;
    int length;
    std::vector<std::pair<int, uint8_t>> kinds;  // frame, kind
    int kindCount;
    std::vector<int> shown;  // frames shown by successive steps
};

TEST(Timeline, FramesFollowTheFrameKinds) {
    const FrameCase cases[] = {
        {"plain", 10, {}, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10, 10}},
        {"loop", 10, {{2, 1}, {5, 3}}, 10, {0, 1, 2, 3, 4, 5, 2, 3, 4, 5, 2}},
        {"hold", 10, {{7, 4}}, 10, {0, 1, 2, 3, 4, 5, 6, 7, 7, 7}},
        // A loop end with no loop start before it plays on (the search stops at frame 0).
        {"loop without start", 6, {{3, 3}}, 6, {0, 1, 2, 3, 4, 5, 6, 6}},
    };
    for (const FrameCase &c : cases) {
        SCOPED_TRACE(c.name);
        Timeline tl;
        SCORE &s = tl.addScore(c.length, 1);
        std::vector<uint8_t> kinds(static_cast<size_t>(c.kindCount) + 1);
        for (auto [frame, kind] : c.kinds) kinds[static_cast<size_t>(frame)] = kind;
        if (c.kindCount > 0) {
            s.frameKinds = kinds.data();
            s.frameKindCount = c.kindCount;
        }
        tl.give2D(0, 0, c.length, 0);
        int finished = 0;
        tl.player().finishCallback = countFinish;
        tl.player().finishData = &finished;
        ASSERT_EQ(tl.player().InitializeTrack(), 0);
        std::vector<int> shown;
        int expectedFinishes = 0;
        for (size_t i = 0; i < c.shown.size(); ++i) {
            tl.player().MakeScore();
            shown.push_back(s.currentFrame);
            if (s.currentFrame >= c.length && s.currentFrame >= s.frameKindCount)
                ++expectedFinishes;
        }
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(finished, expectedFinishes);
    }
}

TEST(Timeline, ASeekShowsTheRequestedFrameNext) {
    Timeline tl;
    SCORE &s = tl.addScore(20, 1);
    tl.give2D(0, 0, 20, 0);
    ASSERT_EQ(tl.player().InitializeTrack(), 0);
    tl.player().MakeScore();
    tl.player().MakeScore();
    s.seekPending = 1;
    s.requestedFrame = 12;
    tl.player().MakeScore();
    EXPECT_EQ(s.currentFrame, 12);
    s.seekPending = 0;
    tl.player().MakeScore();
    EXPECT_EQ(s.currentFrame, 13);
}

TEST(Timeline, ATrackPastItsLengthIsHiddenWithNoCast) {
    Timeline tl;
    tl.addScore(10, 1);
    tl.give2D(0, 0, 3, 5, 7, 9);
    ASSERT_EQ(tl.player().InitializeTrack(), 0);
    tl.player().MakeScore();
    EXPECT_EQ(tl.record(0, 0).visible, 1);
    EXPECT_EQ(tl.record(0, 0).castIndex, 5);
    EXPECT_EQ(tl.record(0, 0).x, 7);
    for (int i = 0; i < 3; ++i) tl.player().MakeScore();
    EXPECT_EQ(tl.record(0, 0).visible, 0);
    EXPECT_EQ(tl.record(0, 0).castIndex, -1);
}

TEST(Timeline, RenderIndexLookups) {
    Timeline tl;
    tl.addScore(5, 3);
    ASSERT_EQ(tl.player().InitializeTrack(), 0);
    EXPECT_EQ(tl.player().ScoreNumToRSNum(0, 2), 2);
    EXPECT_EQ(tl.player().ScoreNumToRSNum(0, 3), -1);
    EXPECT_EQ(tl.player().ScoreNumToRSNum(0, -1), -1);
    EXPECT_EQ(tl.player().ScoreNumToRSNum(1, 0), -1);
    EXPECT_EQ(tl.player().ScoreNumToRSNum(-1, 0), -1);
}

TEST(Timeline, NestedScoresFollowTheirTrackAndCollapseWhenItIsHidden) {
    Timeline tl;
    tl.addScore(10, 2);
    tl.addScore(10, 3);
    // Track 0 shows score 1 for 2 frames; track 1 is an ordinary track after the nested records.
    TRACK &nest = tl.track(0, 0);
    nest.type = 10;
    nest.castIndex = 1;
    nest.length = 2;
    std::vector<T2DELEMENT> nestFrames(2, T2DELEMENT{-1, 0, 0, 0, 0, 0, 0});
    nest.elements = nestFrames.data();
    nest.elementKind = kElement2D;
    tl.give2D(0, 1, 10, 0);
    tl.score(1).scoreFlags = 2;
    for (int t = 0; t < 3; ++t) tl.give2D(1, t, 10, 1);
    tl.track(1, 2).parentTrack = 1;
    ASSERT_EQ(tl.player().InitializeTrack(), 0);
    CPlayer &p = tl.player();
    ASSERT_EQ(p.renderScoreCount, 5);
    // Records in walk order: the nesting track, its score's tracks, then the rest of score 0.
    EXPECT_EQ(p.ScoreNumToRSNum(0, 0), 0);
    EXPECT_EQ(p.ScoreNumToRSNum(1, 0), 1);
    EXPECT_EQ(p.ScoreNumToRSNum(1, 2), 3);
    EXPECT_EQ(p.ScoreNumToRSNum(0, 1), 4);
    EXPECT_EQ(p.renderBlock[0].type, 0);
    EXPECT_EQ(p.renderBlock[0].castIndex, -1);
    EXPECT_EQ(p.renderBlock[1].parentIndex, 0);  // no parent of its own: the nesting record
    EXPECT_EQ(p.renderBlock[3].parentIndex, 2);  // its parent track's record
    EXPECT_EQ(p.renderBlock[3].scoreNumber, 1);
    EXPECT_EQ(p.renderBlock[3].trackNumber, 2);

    // A blend slot counting down in the nested score.
    p.SetMotionBlend(1, 0, 0, 50, 0, 0);
    auto *blends = static_cast<MOTIONBLEND *>(tl.score(1).motionBlends);
    ASSERT_NE(blends, nullptr);

    p.MakeScore();  // frame 0: the nesting track's record is visible
    p.MakeScore();  // frame 1
    EXPECT_EQ(blends[0].count, 48);
    p.MakeScore();  // frame 2: the nesting track is past its length and hidden
    EXPECT_EQ(p.renderBlock[0].visible, 0);
    p.renderBlock[2].x = -77;  // a collapsed score evaluates nothing
    p.MakeScore();
    EXPECT_EQ(tl.score(1).currentFrame, 3);  // still advances
    EXPECT_EQ(blends[0].count, 48);          // no countdown while collapsed
    EXPECT_NE(p.renderBlock[1].renderFlags & kRenderCollapsed, 0);
    EXPECT_EQ(p.renderBlock[1].skipFollowing, 2);
    EXPECT_EQ(p.renderBlock[2].x, -77);
    EXPECT_EQ(tl.stage().collapsedScores, 1);
}

TEST(Timeline, EventTracksSwitchTheirParentsCast) {
    for (int type : {17, 20}) {
        SCOPED_TRACE(type);
        Timeline tl;
        tl.addScore(4, 2);
        tl.give2D(0, 0, 4, 0);
        tl.giveEvents(0, 1, type, {3, -1, 6, 2});
        tl.track(0, 1).parentTrack = 0;
        ASSERT_EQ(tl.player().InitializeTrack(), 0);
        // Each event sets the parent's record after the parent was evaluated, and a negative
        // number leaves it.
        const int expected[] = {3, 0, 6, 2};
        for (int f = 0; f < 4; ++f) {
            tl.player().MakeScore();
            EXPECT_EQ(tl.record(0, 0).castIndex, expected[f]) << "frame " << f;
        }
    }
}

TEST(Timeline, TextureNumberEventsReachTheParentModelsOverrides) {
    Timeline tl;
    tl.addScore(3, 2);
    MODELDATA model{};
    SECTDATA sectors[2]{};
    SECTDATA *list[2] = {&sectors[0], &sectors[1]};
    model.sectors = list;
    model.sectorCount = 2;
    MODELDATA *models[2] = {&model, nullptr};
    tl.player().casts.models = models;
    tl.player().casts.modelCount = 1;
    TRACK &parent = tl.track(0, 0);
    parent.type = 1;
    parent.castIndex = 0;
    tl.giveEvents(0, 1, 18, {4, 4, 9});
    tl.track(0, 1).parentTrack = 0;
    tl.track(0, 1).sectorMode = 1;  // all first textures
    ASSERT_EQ(tl.player().InitializeTrack(), 0);
    auto *table = static_cast<SECTOROVERRIDETABLE *>(tl.record(0, 0).sectorOverrides);
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->count, 2);
    tl.player().MakeScore();
    EXPECT_EQ(table->entries[1].firstTexture, 4);
    EXPECT_EQ(table->entries[1].firstChanged, 1);
    EXPECT_EQ(table->entries[1].secondTexture, 0);
    tl.player().MakeScore();
    EXPECT_EQ(table->entries[1].firstChanged, 0);  // the same number again
    tl.player().MakeScore();
    EXPECT_EQ(table->entries[0].firstTexture, 9);
    tl.player().casts.models = nullptr;
    tl.player().casts.modelCount = 0;
}

// Layouts that break the rules the records rely on are built without the nesting or the parent,
// and the sanitizer build checks that nothing is written past the records.
TEST(Timeline, MalformedLayoutsStayInsideTheRecords) {
    struct Case {
        const char *name;
        std::vector<int> nestedScores;  // cast number of each type-10 track of score 0
        int parentOfTrack1;
        int expectedParent;
    };
    const Case cases[] = {
        {"score named twice", {1, 1}, -1, -1},
        {"score 0 nested", {0}, -1, -1},
        {"score out of range", {5, -3}, -1, -1},
        {"parent not earlier", {}, 1, -1},
        {"parent later", {}, 2, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Timeline tl;
        const int n = static_cast<int>(c.nestedScores.size());
        tl.addScore(5, n + 3);
        tl.addScore(5, 4);
        for (int i = 0; i < n; ++i) {
            tl.track(0, i).type = 10;
            tl.track(0, i).castIndex = c.nestedScores[i];
        }
        tl.track(0, n + 1).parentTrack = c.parentOfTrack1 >= 0 ? n + c.parentOfTrack1 : -1;
        for (int t = 0; t < 4; ++t) tl.give2D(1, t, 5, 0);
        ASSERT_EQ(tl.player().InitializeTrack(), 0);
        CPlayer &p = tl.player();
        int records = 0;
        for (int s = 0; s < 2; ++s) {
            for (int t = 0; t < tl.score(s).trackCount; ++t) {
                const int r = p.ScoreNumToRSNum(s, t);
                if (r < 0) continue;
                ASSERT_LT(r, p.renderScoreCount);
                ++records;
            }
        }
        EXPECT_LE(records, p.renderScoreCount);
        EXPECT_EQ(p.renderBlock[p.ScoreNumToRSNum(0, n + 1)].parentIndex, c.expectedParent);
        for (int i = 0; i < 20; ++i) p.MakeScore();
    }
}

TEST(Timeline, AFrameStepAllocatesNothing) {
#if !defined(TAVI_COUNT_MALLOCS)
    GTEST_SKIP() << "allocations are counted through the sanitizer's hooks";
#else
    Timeline tl;
    tl.addScore(30, 3);
    tl.addScore(30, 2);
    tl.track(0, 0).type = 10;
    tl.track(0, 0).castIndex = 1;
    tl.give2D(0, 1, 30, 0, 5, 5);
    tl.giveEvents(0, 2, 17, std::vector<int16_t>(30, 1));
    tl.track(0, 2).parentTrack = 1;
    tl.give2D(1, 0, 30, 0);
    tl.give2D(1, 1, 10, 0);
    std::vector<uint8_t> kinds(31);
    kinds[3] = 1;
    kinds[20] = 3;
    tl.score(0).frameKinds = kinds.data();
    tl.score(0).frameKindCount = 30;
    ASSERT_EQ(tl.player().InitializeTrack(), 0);
    tl.player().SetMotionBlend(1, -1, -1, 5, 1, 1);
    // The hooks stay installed for the program; they count only while `counting` is set.
    static long allocations;
    static bool counting;
    ASSERT_EQ(__sanitizer_install_malloc_and_free_hooks(
                  [](const volatile void *, size_t) { allocations += counting ? 1 : 0; },
                  [](const volatile void *) {}),
              1);
    counting = true;
    free(malloc(8));  // the hook sees an allocation
    counting = false;
    ASSERT_EQ(allocations, 1);
    allocations = 0;
    counting = true;
    for (int i = 0; i < 100; ++i) {
        if (i == 40) {
            tl.score(0).seekPending = 1;
            tl.score(0).requestedFrame = 1;
        }
        if (i == 41) tl.score(0).seekPending = 0;
        tl.player().MakeScore();
    }
    counting = false;
    EXPECT_EQ(allocations, 0);
#endif
}

TEST(Timeline, CastLookupsByType) {
    Timeline tl;
    CPlayer &p = tl.player();
    BMPDATA bitmap{};
    BMPDATA *bitmaps[3] = {nullptr, &bitmap, nullptr};
    p.casts.bitmaps = bitmaps;
    p.casts.bitmapCount = 2;
    EXPECT_TRUE(p.CastCheck(1, 2));
    EXPECT_TRUE(p.CastCheck(1, 25));  // the bitmap table again
    EXPECT_FALSE(p.CastCheck(0, 2));  // empty slot
    EXPECT_FALSE(p.CastCheck(2, 2));  // at the count
    EXPECT_FALSE(p.CastCheck(-1, 2));
    EXPECT_FALSE(p.CastCheck(0, 6));  // no table of that type
    EXPECT_FALSE(p.CastCheck(0, 0));  // a missing table
    EXPECT_EQ(p.CastCount(2), 2);
    EXPECT_EQ(p.CastCount(25), 0);
    EXPECT_EQ(p.CastCount(12), 0);
    p.casts.bitmaps = nullptr;
    p.casts.bitmapCount = 0;
}

}  // namespace
