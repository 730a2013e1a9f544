// The player's life cycle over a stage that counts what it is asked: stage and project start,
// viewports, backups, text sizes, frame pacing with frame skipping on the test clock (across the
// clock's wrap), the frame-rate measurement, and the release of a project, also after a failed
// start and twice.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "content/bridge/pze_error.h"
#include "content/player/pz_player.h"
#include "content/stage/pz_stage.h"

namespace {

// Milliseconds that the player sees as the current time once testClock is hooked in. The tests
// move it by hand, so pacing does not depend on real time, and as an unsigned value it wraps past
// 0xFFFFFFFF without undefined behaviour.
uint32_t g_now = 0;
uint32_t testClock() { return g_now; }

// A stage that starts, renders and measures text without a back end.
class CountingStage : public CStageNull {
  public:
    int EXCreateStage() override { return createResult; }
    int EXRenderStageView(STAGEVIEWPORT *, int, int, int) override {
        ++renders;
        return renderResult;
    }
    void EXReleaseStageView() override { ++releases; }
    // Seven units per byte and a fixed height of 12 make the measured sizes easy to work out:
    // "abc" is 21 wide.
    int GetFontWidth(unsigned, TEXTDATA *, char *chars) override {
        return 7 * static_cast<int>(strlen(chars));
    }
    int GetFontHeight(unsigned, TEXTDATA *) override { return 12; }

    int createResult = 0;
    int renderResult = 0;
    int renders = 0;
    int releases = 0;
};

class Lifecycle : public testing::Test {
  protected:
    // The clock is set and hooked before the player exists, so no time it reads comes from the
    // real clock. The stage is a member and outlives the player, which TearDown deletes.
    void SetUp() override {
        g_now = 5000;
        g_pzGetTimeHook = testClock;
        player_ = new CPlayer(nullptr, 0, &stage_, nullptr, nullptr);
        player_->stageWidth = 320;
        player_->stageHeight = 240;
    }
    // Several tests have already released the project when this runs, so it relies on a repeated
    // release doing no harm. The hook goes last, once the player can no longer ask for the time.
    void TearDown() override {
        player_->ReleaseProject();
        delete player_;
        g_pzGetTimeHook = nullptr;
    }
    // Starts a project with nothing loaded at `fps` frames per second.
    void start(int fps, bool skipping = true) {
        player_->framesPerSecond = fps;
        player_->frameSkipEnabled = skipping ? 1 : 0;
        ASSERT_EQ(player_->StageInit(nullptr, nullptr, false), ERR_OK);
        ASSERT_EQ(player_->ProjectInit(nullptr, nullptr, 0, true), ERR_OK);
    }
    // One frame as the host bridge runs it: render, then pace.
    void frame() {
        player_->RenderStage();
        player_->FrameTimeWait(nullptr);
    }

    CountingStage stage_;
    CPlayer *player_ = nullptr;
};

TEST_F(Lifecycle, ConstructionCopiesTheStagesOptionByteAndTheStageStartIsStamped) {
    uint8_t option = 5;
    CountingStage stage;
    // The stage is given the option pointer before the player is built, since the constructor
    // reads the byte through the stage. Raising it to 6 later leaves hostOption at 5, while
    // hostData still holds the pointers themselves.
    stage.CStageInit(nullptr, nullptr, reinterpret_cast<bool *>(&option), nullptr, 0);
    int host = 0;
    CPlayer player(nullptr, 9, &stage, &host, &option);
    option = 6;  // a copy taken at construction
    EXPECT_EQ(player.hostOption, 5);
    EXPECT_EQ(player.hostData[0], &host);
    EXPECT_EQ(player.hostData[1], &option);
    EXPECT_EQ(player.stageOption.playerWords[1], 9);
    EXPECT_EQ(player.stageOption.playerWords[2], 9);
    EXPECT_EQ(CPlayer(nullptr, 0, nullptr, nullptr, nullptr).hostOption, 0);
    EXPECT_EQ(player_->hostOption, 0);  // a stage without an option pointer

    g_now = 7777;
    ASSERT_EQ(player_->StageInit(nullptr, nullptr, false), ERR_OK);
    EXPECT_EQ(stage_.startTime, 7777);
    EXPECT_EQ(player_->lastFrameTime, 7777);
    EXPECT_EQ(player_->rateTime, 7777);
}

TEST_F(Lifecycle, TheStageObjectModeSetsTheModelFlagOfTheStageObjects) {
    struct Case {
        uint8_t mode250, value251;
        uint8_t flag;
    };
    for (Case c : {Case{2, 0, 1}, Case{0, 2, 0}, Case{1, 2, 0}}) {
        SCOPED_TRACE(testing::Message() << int(c.mode250) << " " << int(c.value251));
        player_->stageObjectMode = c.mode250;
        player_->property251 = c.value251;
        // Neither 0 nor 1, so the check below proves that the start wrote the flag. Only mode 2
        // gives 1; the other byte has no influence, as the case with 0 and 2 shows.
        stage_.modelBuildFlag = 7;
        start(30);
        EXPECT_EQ(stage_.modelBuildFlag, c.flag);
        player_->ReleaseProject();
    }
}

TEST_F(Lifecycle, FrameIntervalsFromTheRate) {
    struct Case {
        int fps;
        int interval;
        int skipLimit;
    };
    // A missing rate plays at 30; a rate above 1000 still waits 1 ms.
    for (Case c : {Case{30, 33, 29}, Case{7, 142, 6}, Case{0, 33, 29}, Case{-5, 33, 29},
                   Case{2000, 1, 1999}}) {
        SCOPED_TRACE(c.fps);
        start(c.fps);
        EXPECT_EQ(player_->frameInterval, c.interval);
        EXPECT_EQ(player_->skipLimit, c.skipLimit);
        EXPECT_EQ(player_->projectReady, 1);
        player_->ReleaseProject();
    }
}

TEST_F(Lifecycle, OnTimeFramesAreDueOneIntervalApart) {
    start(30);
    ASSERT_EQ(player_->lastFrameTime, 5000);
    g_now = 5010;
    frame();
    // The next frame counts from the due time, 5000 + 33, and not from the 5010 at which this one
    // finished; otherwise each early frame would shift the beat.
    EXPECT_EQ(player_->lastFrameTime, 5033);
    EXPECT_EQ(player_->skipCount, 0);
    EXPECT_EQ(player_->frameNotPresented, 0);
}

TEST_F(Lifecycle, ALateFrameSkipsTheFramesItMissed) {
    start(30);
    g_now = 5100;  // 100 ms after the last frame
    frame();
    EXPECT_EQ(stage_.renders, 1);
    // 100 ms hold 100 / 33 = 3 whole intervals with 1 ms left over, which is kept as the
    // remainder.
    EXPECT_EQ(player_->skipCount, 3);
    EXPECT_EQ(player_->skipRemainder, 1);
    EXPECT_EQ(player_->frameNotPresented, 1);
    // The three frames run back to back, drawing nothing; the last clears the flag.
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_EQ(stage_.renders, 1);
    // The skipped frames still count as rendered, one drawn and three not, although the stage was
    // asked to draw just once.
    EXPECT_EQ(player_->renderCount, 4);
    EXPECT_EQ(player_->skipCount, 0);
    EXPECT_EQ(player_->frameNotPresented, 0);
    frame();
    EXPECT_EQ(stage_.renders, 2);
}

TEST_F(Lifecycle, TheSkipLimitCapsTheSkip) {
    start(30);
    // Set after start(), because the project start derives the limit from the rate and would
    // overwrite it. The 100 ms delay would otherwise skip three frames.
    player_->skipLimit = 2;
    g_now = 5100;
    frame();
    EXPECT_EQ(player_->skipCount, 2);
}

TEST_F(Lifecycle, WithoutSkippingALateFrameRestartsTheClock) {
    start(30, false);
    g_now = 5100;
    frame();
    EXPECT_EQ(player_->skipCount, 0);
    EXPECT_EQ(player_->lastFrameTime, 5100);
    EXPECT_EQ(player_->frameNotPresented, 0);
}

TEST_F(Lifecycle, PacingCarriesOnAcrossTheClocksWrap) {
    // The first base makes the due time cross from positive to negative as a signed number,
    // 0x7FFFFFF0 + 33 = 0x80000011; the second makes it pass zero, 0xFFFFFFF0 + 33 = 0x11.
    // Comparing times directly would fail at one or the other; their difference stays right at
    // both.
    for (uint32_t base : {0x7FFFFFF0u, 0xFFFFFFF0u}) {
        SCOPED_TRACE(base);
        g_now = base;
        start(30);
        g_now = base + 10;  // on time, the due time past the wrap
        frame();
        EXPECT_EQ(static_cast<uint32_t>(player_->lastFrameTime), base + 33);
        EXPECT_EQ(player_->skipCount, 0);
        g_now = base + 33 + 100;  // late across the wrap
        frame();
        EXPECT_EQ(player_->skipCount, 3);
        // After a late frame the last frame time is the clock itself, base + 133, which is 100 ms
        // after the due time and gives the three skips.
        EXPECT_EQ(static_cast<uint32_t>(player_->lastFrameTime), base + 133);
        player_->ReleaseProject();
    }
}

TEST_F(Lifecycle, TheRateIsMeasuredOverTenRenders) {
    start(30);
    for (int i = 0; i < 10; ++i) {
        g_now += 50;
        player_->RenderStageView();
        // Until ten renders have passed the measured rate repeats the project's own. The eleventh
        // call sees ten renders in 10 x 50 = 500 ms and reports 20.
        EXPECT_FLOAT_EQ(player_->measuredFrameRate, 30.0f) << i;
    }
    player_->RenderStageView();  // 500 ms after the stage start
    EXPECT_FLOAT_EQ(player_->measuredFrameRate, 20.0f);
}

TEST_F(Lifecycle, AFailedRenderIsARenderError) {
    start(30);
    stage_.renderResult = 1;
    EXPECT_EQ(player_->RenderStageView(), ERR_RENDER);
    EXPECT_EQ(player_->renderCount, 1);
}

TEST_F(Lifecycle, AStageThatCannotStartIsReportedUnchanged) {
    stage_.createResult = ERR_GRAPHICSAPIINIT;
    EXPECT_EQ(player_->StageInit(nullptr, nullptr, true), ERR_GRAPHICSAPIINIT);
    EXPECT_EQ(player_->stageReady, 0);
    EXPECT_EQ(player_->stageOption.playerWords[3], 0);  // full screen: not windowed
    // The options are filled in before the stage is asked to start, so the size is there even
    // after the failure.
    EXPECT_EQ(player_->stageOption.stageWidth, 320);
}

TEST_F(Lifecycle, Viewports) {
    player_->backgroundColour = 0x00112233;
    player_->CreateViewport();
    for (int i = 0; i < kStageViewports; ++i) {
        const STAGEVIEWPORT &v = player_->viewports[i];
        EXPECT_EQ(v.cameraTrack, -1);
        EXPECT_EQ(v.screenRect.right, 320);
        EXPECT_EQ(v.screenRect.bottom, 240);
        EXPECT_EQ(v.enabled, i == 0 ? 1 : 0);
        EXPECT_EQ(v.bgColor, 0x00112233u);
        EXPECT_EQ(v.bgMode, -1);
        EXPECT_FLOAT_EQ(v.clearDepth, 1.0f);
        EXPECT_EQ(v.changed, 1);
    }
    // The screen colour has the first and third bytes swapped against the project's colour, while
    // the viewports keep the original order.
    EXPECT_EQ(stage_.screenBGColor, 0x00332211u);

    struct Case {
        int mode, bitmap, movie, source, changed;
        int wantMode;
    };
    // An open mode of -1 is settled by what the viewport names: a bitmap gives 3, a movie beats it
    // with 4, and a source beats both with 5. A mode set explicitly stays, and a viewport not
    // marked as changed is not looked at.
    const Case cases[] = {
        {-1, 2, -1, -1, 1, 3},   {-1, 2, 1, -1, 1, 4}, {-1, 2, 1, 0, 1, 5},
        {-1, -1, -1, -1, 1, -1}, {1, 2, 2, 2, 1, 1},   {-1, 2, -1, -1, 0, -1},
    };
    for (const Case &c : cases) {
        player_->CreateViewport();
        // CreateViewport marks every viewport as changed; without clearing them the check would
        // return true even for the unchanged case.
        for (STAGEVIEWPORT &v : player_->viewports) v.changed = 0;
        STAGEVIEWPORT &v = player_->viewports[2];
        v.bgMode = c.mode, v.bgBitmap = c.bitmap, v.bgMovie = c.movie, v.bgSource = c.source;
        v.changed = c.changed;
        EXPECT_EQ(player_->CheckViewPort2(), c.changed != 0);
        EXPECT_EQ(v.bgMode, c.wantMode);
        EXPECT_EQ(v.changed, 0);
    }
}

TEST_F(Lifecycle, TextsAreMeasuredAndBackedUpAsPrivateCopies) {
    char line0[] = "abc", line1[] = "abcdef";
    char *lines[3] = {line0, line1, nullptr};
    int32_t widths[3] = {};
    TEXTDATA text{};
    text.lines = lines;
    text.lineCount = 2;
    text.lineWidths = widths;
    text.value22 = 3;  // line gap
    text.style = 2;    // italic: wider by a quarter of the pitch
    TEXTDATA *texts[2] = {&text, nullptr};
    player_->casts.texts = texts;
    player_->casts.textCount = 1;
    CAMERADATA camera{};
    camera.nearClip = 0.5f;
    CAMERADATA *cameras[2] = {&camera, nullptr};
    player_->casts.cameras = cameras;
    player_->casts.cameraCount = 1;

    player_->InitTextCast();
    EXPECT_EQ(text.style, 2 | (2 << 8));
    EXPECT_EQ(widths[0], 21);
    EXPECT_EQ(widths[1], 42);
    // The pitch is the font height plus the gap, 12 + 3 = 15. Two lines take 30 less the last gap,
    // 27, and the italic width is 42 + 3 = 45.
    EXPECT_EQ(text.pitch, 15);
    EXPECT_EQ(text.height, 2 * 15 - 3);
    EXPECT_EQ(text.width, 42 + (15 >> 2));

    ASSERT_EQ(player_->MakeBackupCast(), ERR_OK);
    auto *textCopy = static_cast<TEXTDATA *>(player_->textBackup);
    ASSERT_NE(textCopy[0].lines, nullptr);
    EXPECT_NE(textCopy[0].lines, text.lines);
    EXPECT_NE(textCopy[0].lines[1], line1);
    EXPECT_STREQ(textCopy[0].lines[1], "abcdef");
    line1[0] = 'X';
    EXPECT_STREQ(textCopy[0].lines[1], "abcdef");
    auto *cameraCopy = static_cast<CAMERADATA *>(player_->cameraBackup);
    camera.nearClip = 9;
    EXPECT_FLOAT_EQ(cameraCopy[0].nearClip, 0.5f);
    player_->ReleaseProject();  // frees the copies (LeakSanitizer checks)
    EXPECT_EQ(player_->textBackup, nullptr);
    player_->casts.texts = nullptr;
    player_->casts.textCount = 0;
    player_->casts.cameras = nullptr;
    player_->casts.cameraCount = 0;
}

TEST_F(Lifecycle, ABackupOfA32BitTextKeepsWholeCharacters) {
    // 32-bit characters hold zero bytes: the copy must run to the zero character, not the first
    // zero byte. A byte text beside it is still copied to its zero byte.
    const uint32_t chars[] = {0x41, 0x3042, 0x1F600, 0};
    char *wideLine = static_cast<char *>(calloc(4, sizeof(uint32_t)));
    ASSERT_NE(wideLine, nullptr);
    memcpy(wideLine, chars, sizeof chars);
    char *wideLines[2] = {wideLine, nullptr};
    TEXTDATA wide{};
    wide.lines = wideLines;
    wide.lineCount = 1;
    wide.style = static_cast<int32_t>(0x80000000u);
    char byteLine[] = "ab\0cd";
    char *byteLines[2] = {byteLine, nullptr};
    TEXTDATA bytes{};
    bytes.lines = byteLines;
    bytes.lineCount = 1;
    TEXTDATA *texts[3] = {&wide, &bytes, nullptr};
    player_->casts.texts = texts;
    player_->casts.textCount = 2;

    ASSERT_EQ(player_->MakeBackupCast(), ERR_OK);
    auto *copies = static_cast<TEXTDATA *>(player_->textBackup);
    ASSERT_NE(copies[0].lines, nullptr);
    ASSERT_NE(copies[0].lines[0], nullptr);
    EXPECT_NE(copies[0].lines[0], wideLine);
    // Checked before the comparison, which reads all 16 bytes: a copy that stopped at the first
    // zero byte could be shorter than that.
    ASSERT_GE(malloc_usable_size(copies[0].lines[0]), sizeof chars);
    EXPECT_EQ(memcmp(copies[0].lines[0], chars, sizeof chars), 0);
    ASSERT_NE(copies[1].lines[0], nullptr);
    EXPECT_STREQ(copies[1].lines[0], "ab");
    player_->ReleaseProject();
    free(wideLine);
    player_->casts.texts = nullptr;
    player_->casts.textCount = 0;
}

TEST_F(Lifecycle, ReleaseAfterAFailedStartAndTwiceIsClean) {
    player_->casts2.soundCount = 1;  // without the sound layer such a content cannot start
    ASSERT_EQ(player_->StageInit(nullptr, nullptr, false), ERR_OK);
    EXPECT_EQ(player_->ProjectInit(nullptr, nullptr, 1, false), ERR_OBJECT);
    EXPECT_EQ(player_->projectReady, 0);
    // The table and the queued name come from the heap because the release frees them. They stand
    // in for work left over from a start that failed halfway.
    player_->delayedTable = malloc(16);
    player_->delayedCount = 1;
    player_->packageQueue[0] = strdup("queued.pck");
    player_->packageQueueCount = 1;
    player_->ReleaseProject();
    EXPECT_EQ(stage_.releases, 1);
    EXPECT_EQ(player_->stageReady, 0);
    EXPECT_EQ(player_->delayedTable, nullptr);
    EXPECT_EQ(player_->renderScores, nullptr);
    player_->ReleaseProject();
    // The count stays at 1: the first release took the stage down, and the second finds nothing to
    // release.
    EXPECT_EQ(stage_.releases, 1);
    // The same player starts again.
    player_->casts2.soundCount = 0;
    start(30);
}

}  // namespace
