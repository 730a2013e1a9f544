// The frame driver's viewport geometry, frame rate, end callback and string options.
#include <gtest/gtest.h>

#include <cmath>

#include "content/bridge/pze_error.h"
#include "content/bridge/pze_frame.h"
#include "content/player/pz_player.h"
#include "content/stage/pz_stage.h"
#include "tests/support/log_capture.h"

namespace {

// Tests the frame driver's functions on a hand-linked instance, player and null stage, with no
// content loaded. The fixture starts from a ready 320 x 240 stage; each test then sets the scaling
// mode, screen size or view scale it needs, calls the driver directly and reads the results back
// from the stage and the player's viewports. Tests that make the instance current for the thread
// must clear it again, because the fixture's members die with the test.
class FrameTest : public ::testing::Test {
  protected:
    void SetUp() override {
        stage_.stageWidth = 320;
        stage_.stageHeight = 240;
        instance_.player = &player_;
        instance_.stage = &stage_;
        player_.stageReady = 1;
    }
    PZE_INSTANCE instance_{};
    CStageNull stage_;
    // Declared last because its constructor takes the addresses of the instance and the stage;
    // members are built in declaration order and destroyed in reverse, so the player goes first.
    CPlayer player_{&instance_, 0, &stage_, nullptr, nullptr};
};

TEST_F(FrameTest, ViewportsOfAStageOnALargerScreen) {
    instance_.scalingMode = kPzeScalingScreen;
    stage_.screenWidth = 640;
    stage_.screenHeight = 480;
    struct Case {
        RECT stage;
        RECT screen;
    };
    // The screen is twice the stage on both axes, so (10, 20, 110, 120) becomes (20, 40, 220,
    // 240). The last case is first cut to (300, 200, 320, 240) and then doubled to (600, 400, 640,
    // 480).
    const Case cases[] = {
        {{0, 0, 320, 240}, {0, 0, 640, 480}},
        {{10, 20, 110, 120}, {20, 40, 220, 240}},
        {{-50, -10, 400, 300}, {0, 0, 640, 480}},  // clipped to the stage first
        {{1, 1, 2, 2}, {2, 2, 4, 4}},
        {{300, 200, 500, 500}, {600, 400, 640, 480}},
    };
    for (const Case &c : cases) {
        player_.viewports[0].enabled = 1;
        player_.viewports[0].stageRect = c.stage;
        player_.viewports[1].enabled = 0;
        player_.viewports[1].screenRect = RECT{7, 7, 7, 7};
        SetStageWindowRect(&instance_, &player_, &stage_);
        const RECT &r = player_.viewports[0].screenRect;
        EXPECT_EQ(r.left, c.screen.left);
        EXPECT_EQ(r.top, c.screen.top);
        EXPECT_EQ(r.right, c.screen.right);
        EXPECT_EQ(r.bottom, c.screen.bottom);
        EXPECT_EQ(player_.viewports[1].screenRect.left, 7);  // disabled: untouched
    }
    EXPECT_EQ(stage_.screenWidth, 640);  // mode 8 keeps Java's screen size
    // True although 640 x 480 and 320 x 240 are both 4:3, so the flag does not stand for a
    // comparison of the two ratios.
    EXPECT_TRUE(stage_.aspectDiffers);
}

TEST_F(FrameTest, OtherModesUseTheStageSize) {
    instance_.scalingMode = 0;
    stage_.screenWidth = 640;
    stage_.screenHeight = 480;
    stage_.screenOffsetX = 5;
    player_.viewports[2].enabled = 1;
    player_.viewports[2].stageRect = RECT{10, 10, 20, 20};
    SetStageWindowRect(&instance_, &player_, &stage_);
    // Outside the screen mode the sizes and offset set above are overwritten from the stage, so
    // rectangles map one to one and a right edge of 20 stays 20.
    EXPECT_EQ(stage_.screenWidth, 320);
    EXPECT_EQ(stage_.viewportHeight, 240);
    EXPECT_EQ(stage_.screenOffsetX, 0);
    EXPECT_FALSE(stage_.aspectDiffers);
    EXPECT_EQ(player_.viewports[2].screenRect.right, 20);
}

TEST_F(FrameTest, AStageWithoutASizeGivesEmptyRectangles) {
    stage_.stageWidth = 0;  // the content has no tags 16 and 17
    stage_.stageHeight = 0;
    instance_.scalingMode = kPzeScalingScreen;
    stage_.screenWidth = 640;
    stage_.screenHeight = 480;
    player_.viewports[0].enabled = 1;
    player_.viewports[0].stageRect = RECT{0, 0, 320, 240};
    SetStageWindowRect(&instance_, &player_, &stage_);
    const RECT &r = player_.viewports[0].screenRect;
    // The OR is 0 only if all four edges are 0. A zero stage size cannot serve as a divisor for
    // the screen scale, so this case needs an answer of its own.
    EXPECT_EQ(r.left | r.top | r.right | r.bottom, 0);
}

TEST_F(FrameTest, FrameRateEndCallbackAndStringOptions) {
    EXPECT_EQ(GetFrameRate(), 10.0f);  // no current instance
    SetThreadGlobals(&instance_);
    EXPECT_EQ(GetFrameRate(), 30.0f);
    // A measured rate of 4 is raised to 10, the same answer as without an instance.
    player_.measuredFrameRate = 4.0f;
    EXPECT_EQ(GetFrameRate(), 10.0f);
    SetThreadGlobals(nullptr);

    // Runs with no current instance on the thread: the callback works on the instance it is given.
    ContentsFinishFunc(&instance_);
    EXPECT_EQ(instance_.finished, 1);

    tavi::test::LogCapture log;
    EXPECT_EQ(SetOptionString(&instance_, 1, "x"), ERR_SYSTEMERROR);
    EXPECT_TRUE(log.contains("ERR_SYSTEMERROR(1) line=")) << log.dump();
}

TEST_F(FrameTest, FittingTheStageToTheView) {
    struct Case {
        int32_t viewWidth, viewHeight;
        float scaleX, scaleY;
        bool stageOk;
        int32_t width, height;  // the stage size afterwards
    };
    const float inf = INFINITY;
    // The new size is the view divided by the scale, with the fraction dropped: 1000 / 3 gives 333
    // and 700 / 3 gives 233. One unusable scale leaves both axes alone, and 2000000000 / 1e-6 is
    // about 2e15, far beyond 32 bits. NaN compares false with everything, so a test for scales of
    // 0 or less would not catch it.
    const Case cases[] = {
        {1280, 720, 2.0f, 2.0f, true, 640, 360},        {1000, 700, 3.0f, 3.0f, true, 333, 233},
        {1280, 720, 2.0f, 2.0f, false, 320, 240},  // no stage reported: nothing changes
        {1280, 720, 0.0f, 2.0f, true, 320, 240},        {1280, 720, 2.0f, -1.0f, true, 320, 240},
        {1280, 720, NAN, 2.0f, true, 320, 240},         {1280, 720, inf, 2.0f, true, 320, 240},
        {2000000000, 720, 1e-6f, 2.0f, true, 320, 240},  // too large for an int
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.viewWidth + c.scaleX);
        stage_.stageWidth = 320;
        stage_.stageHeight = 240;
        // Cleared for each case, so that a viewport fitted by an earlier case cannot pass for this
        // one's result.
        player_.viewports[0] = STAGEVIEWPORT{};
        instance_.viewWidth = c.viewWidth;
        instance_.viewHeight = c.viewHeight;
        instance_.scaleX = c.scaleX;
        instance_.scaleY = c.scaleY;
        player_.stageReady = c.stageOk ? 1 : 0;
        FitStageToView(&instance_);
        EXPECT_EQ(stage_.stageWidth, c.width);
        EXPECT_EQ(stage_.stageHeight, c.height);
        // The width alone tells whether the fit took place, since no case that succeeds ends at
        // the starting 320; a new case must keep to that.
        bool changed = c.width != 320;
        EXPECT_EQ(player_.viewports[0].enabled, changed ? 1 : 0);
        EXPECT_EQ(player_.viewports[0].fitted, changed ? 1 : 0);
        EXPECT_EQ(player_.viewports[0].screenRect.right, changed ? c.width : 0);
        EXPECT_EQ(player_.viewports[0].stageRect.bottom, changed ? c.height : 0);
    }
    player_.stageReady = 1;
}

}  // namespace
