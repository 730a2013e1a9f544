// Cast counts that a cast-change table raises: never past the tables the player handed in, so
// that the per-frame updates, which read every entry up to the counts (the movie table one
// more, the inline movie), stay inside them.
#include <gtest/gtest.h>

#include <vector>

#include "content/stage/pz_stage.h"

namespace {

constexpr int raiseOf(int type) {
    return static_cast<int>(0x80000000u | static_cast<unsigned>(type));
}

class CastCounts : public ::testing::Test {
  protected:
    void SetUp() override {
        // Tables sized as the player makes them: count entries and one more.
        movies_.assign(3, nullptr);  // two movies and the inline movie's entry
        bitmaps_.assign(4, nullptr);
        block_.movieCount = 2;
        block_.movies = movies_.data();
        block_.bitmapCount = 3;
        block_.bitmaps = bitmaps_.data();
    }
    void TearDown() override { stage_.EXDeleteStageObject(false, true); }
    int32_t create(bool bitmapsAndTexts = true) {
        return stage_.EXCreateStageObject(&block_, 0, nullptr, nullptr, nullptr, false, true,
                                          nullptr, bitmapsAndTexts, true, false, true, nullptr,
                                          nullptr, nullptr, nullptr);
    }

    CStageNull stage_;
    CASTTABLEBLOCK block_{};
    std::vector<MOVIEDATA *> movies_;
    std::vector<BMPDATA *> bitmaps_;
};

TEST_F(CastCounts, ARaisePastTheMovieTableIsRefusedAndTheFrameUpdateStaysInside) {
    ASSERT_EQ(create(), 0);
    int table[] = {raiseOf(kCastMovie), 6, -1, -1};
    EXPECT_FALSE(stage_.EXCastChangeByTable(table));
    EXPECT_EQ(stage_.casts.movieCount, 2);
    stage_.ModifyCast();  // reads entries 0 to the count: inside the table
}

TEST_F(CastCounts, RaisesUpToTheTablesAreTaken) {
    struct Case {
        const char *what;
        bool bitmapsAndTexts;
        int type, value;
        bool ok;
        int bitmapCount;
    };
    const Case cases[] = {
        {"bitmaps at their table", true, kCastBitmap, 3, true, 3},
        {"bitmaps past their table", true, kCastBitmap, 4, false, 3},
        {"a lower value", true, kCastBitmap, 1, true, 3},
        // Without bitmaps the stage's count starts at 0 while the table holds three.
        {"bitmaps held back, raised to the table", false, kCastBitmap, 3, true, 3},
        {"bitmaps held back, raised past it", false, kCastBitmap, 9, false, 0},
        {"cameras without a table", true, kCastCamera, 1, false, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(create(c.bitmapsAndTexts), 0);
        EXPECT_EQ(stage_.ChangeMaxValue(c.type, c.value), c.ok);
        EXPECT_EQ(stage_.casts.bitmapCount, c.bitmapCount);
        stage_.EXDeleteStageObject(false, true);
    }
}

}  // namespace
