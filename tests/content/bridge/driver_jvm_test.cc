// The frame driver through the natives of the test build of the library, with recording doubles of
// the player, script machine and stage: the start, frames, catching up, results, the end callback
// and a jump; the clock of the wait, the options, the scaling modes and the life lines; temporary
// names.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>

#include "content/net/rj_inet.h"
#include "content/player/pz_player.h"
#include "content/stage/pz_stage.h"
#include "tests/content/bridge/driver_fixture.h"
#include "tests/content/support/content_writer.h"
#include "tests/support/file_util.h"
#include "tests/support/log_capture.h"

namespace {

using tavi::test::LogCapture;
using namespace tavi::test::content;
using tavi::test::content::ContentWriter;

std::string take() { return takeEvents(); }

constexpr char kFirstFrame[] =
    "DLWindowProc(0) DLWindowProc(1) DLWindowProc(2) DLWindowProc(3) DLWindowProc(4) "
    "CheckCastPick MakeScore ExecScript(0) RenderStage UpdateTextVisible(0, false) "
    "UpdateTextVisible(1, false) FrameTimeWait";
constexpr char kLaterFrame[] =
    "DLWindowProc(0) DLWindowProc(1) DLWindowProc(2) DLWindowProc(3) DLWindowProc(4) "
    "CheckCastPick ExecScript(1) ExecScript(2) MakeScore ExecScript(0) RenderStage "
    "UpdateTextVisible(0, false) UpdateTextVisible(1, false) FrameTimeWait";

TEST_F(DriverTest, PrepareStartsTheProjectAndTellsJavaTheStageSize) {
    driverScript().textCasts = 2;
    int h = open("/p/a.pze");
    ASSERT_NE(h, 0);
    calls();
    EXPECT_EQ(prepare(h), 0);
    EXPECT_EQ(take(),
              "LoadProject(/p/a.pze) StageInit(null, null, false) ProjectInit(1, false) InitScript "
              "RenderLogo");
    EXPECT_EQ(calls(), "pzeContentLoaded(0x140, 0xf0)");
    EXPECT_EQ(update(h), 0);
    EXPECT_EQ(take(), kFirstFrame);
    EXPECT_EQ(update(h), 0);
    EXPECT_EQ(take(), kLaterFrame);
    close(h);
    EXPECT_EQ(take(), "FrameTimeWait CloseScript ReleaseProject ReleaseScript");
    EXPECT_EQ(calls(), "soundDeleteSoundPool()");
}

TEST_F(DriverTest, RunModeTwoKeepsCastDataAndAsksForTextureBackups) {
    int h = open("/p/a.pze");
    setOptionInt(h, 4100, 2);
    calls();
    EXPECT_EQ(prepare(h), 0);
    EXPECT_NE(take().find("ProjectInit(1, true)"), std::string::npos);
    EXPECT_EQ(calls(), "pzeContentLoaded(0x140, 0xf0)\ntextCreateRenderToTextureBackup(0x0)");
    close(h);
}

TEST_F(DriverTest, CatchingUpRunsFramesWithoutReturning) {
    int h = open("/p/a.pze");
    prepare(h);
    update(h);
    take();
    driverScript().catchUpFrames = 3;
    EXPECT_EQ(update(h), 0);
    std::string events = take();
    EXPECT_EQ(occurrences(events, "RenderStage"), 4u) << events;
    close(h);
}

TEST_F(DriverTest, AFrameErrorClosesTheProjectAndTheNextUpdateStartsItAgain) {
    LogCapture log;
    int h = open("/p/a.pze");
    prepare(h);
    update(h);  // frame 1
    take();
    driverScript().execResults[{1, 0}] = 6;
    EXPECT_EQ(update(h), -7);
    EXPECT_EQ(log.count("ERR_FILENOTFOUND(6) line="), 1u) << log.dump();
    EXPECT_TRUE(log.contains("file=pze_driver.cc")) << log.dump();
    std::string events = take();
    EXPECT_EQ(events.find("CloseScript"), std::string::npos) << events;
    EXPECT_NE(events.find("ReleaseProject ReleaseScript"), std::string::npos) << events;
    driverScript().execResults.clear();
    EXPECT_EQ(update(h), 0);
    events = take();
    EXPECT_EQ(events.rfind("LoadProject(/p/a.pze)", 0), 0u) << events;
    EXPECT_EQ(events.find("RenderLogo"), std::string::npos) << events;  // the first start only
    close(h);
}

TEST_F(DriverTest, AfterTheEndCallbackUpdateGivesMinusOneAndFramesGoOn) {
    int h = open("/p/a.pze");
    driverScript().endAtFrame = 2;
    prepare(h);
    EXPECT_EQ(update(h), 0);
    EXPECT_EQ(update(h), -1);
    take();
    EXPECT_EQ(update(h), -1);
    EXPECT_NE(take().find("RenderStage"), std::string::npos);
    close(h);
}

TEST_F(DriverTest, AJumpClosesWithoutTheClosingScriptAndLoadsTheTargetNext) {
    int h = open("/p/a.pze");
    driverScript().projectDirectory = "/p/";
    driverScript().jumpName = "sub/b.pze";
    prepare(h);
    update(h);  // frame 1
    take();
    driverScript().execResults[{1, 2}] = 20;
    EXPECT_EQ(update(h), 0);  // the wait, as usual
    std::string events = take();
    EXPECT_EQ(events.find("CloseScript"), std::string::npos) << events;
    EXPECT_NE(events.find("ReleaseProject ReleaseScript"), std::string::npos) << events;
    driverScript().execResults.clear();
    EXPECT_EQ(update(h), 0);
    events = take();
    EXPECT_EQ(events,
              "LoadProject(/p/sub/b.pze) StageInit(null, null, false) ProjectInit(1, false) "
              "InitScript")
        << events;
    close(h);
}

TEST_F(DriverTest, AJumpTargetThatDoesNotFitIsNotLoaded) {
    LogCapture log;
    int h = open("/p/a.pze");
    driverScript().projectDirectory = "/p/";
    driverScript().jumpName = std::string(1100, 'b');
    prepare(h);
    update(h);
    driverScript().execResults[{1, 2}] = 20;
    update(h);
    driverScript().execResults.clear();
    take();
    EXPECT_EQ(update(h), ~6);
    EXPECT_EQ(take().find("LoadProject"), std::string::npos);
    close(h);
}

TEST_F(DriverTest, AnUpdateFromInsideAJavaCallbackGetsZeroAndRunsNoFrame) {
    int h = open("/p/a.pze");
    prepare(h);
    update(h);                               // frame 1
    driverScript().execResults[{1, 0}] = 6;  // the frame fails: closing calls Java
    jstring name = e_->NewStringUTF("soundDeleteSoundPool");
    e_->CallVoidMethod(host_, method("nestUpdate", "(Ljava/lang/String;I)V"), name, h);
    noException();
    e_->DeleteLocalRef(name);
    calls();
    take();
    EXPECT_EQ(update(h), -7);
    EXPECT_EQ(calls(), "soundDeleteSoundPool()\nnestedUpdate(0x0)");
    std::string events = take();
    EXPECT_EQ(occurrences(events, "ExecScript(0)"), 1u) << events;  // only the outer frame
    driverScript().execResults.clear();
    close(h);
}

TEST_F(DriverTest, AFailedOpenLeavesNothingBehind) {
    const std::string dir = useScratchAssetFolder("driver_failed_open");
    ContentWriter w;
    w.stageSize(7, 8).endProperties();
    w.writeAsset(dir, "c.pze");
    const struct {
        const char *what;
        int socketInit;
        int32_t stageInit;
        const char *logged;
        int stops;  // the socket script service is stopped only when it had started
    } cases[] = {
        {"the socket script service does not start", 0, 0, "ERR_SYSTEMERROR(1) line=", 0},
        {"the stage does not initialise", 1, 13, "ERR_STAGE(13) line=", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        resetDriverDoubles();
        driverScript().socketInitResult = c.socketInit;
        driverScript().stageInitResult = c.stageInit;
        calls();
        EXPECT_EQ(open("/p/a.pze"), 0);
        EXPECT_EQ(calls(), "deleteTemporaryAll()\ngetTemporaryPath()");
        EXPECT_GE(log.count(c.logged), 1u) << log.dump();
        EXPECT_EQ(driverScript().socketStarts, 1);
        EXPECT_EQ(driverScript().socketStops, c.stops);
        // The freed record is not the thread's current instance: the assets have no Java object
        // to go through.
        int out[2] = {-1, -1};
        EXPECT_FALSE(checkStageSize("/assets/c.pze", out));
        EXPECT_EQ(out[0], -1);
        EXPECT_EQ(calls(), "");
        // Nothing stays live: the next open is again the only live instance.
        driverScript().socketInitResult = 1;
        driverScript().stageInitResult = 0;
        int h = open("/p/a.pze");
        ASSERT_NE(h, 0);
        EXPECT_EQ(calls(), "deleteTemporaryAll()\ngetTemporaryPath()");
        EXPECT_TRUE(checkStageSize("/assets/c.pze", out));
        EXPECT_EQ(out[1], 8);
        close(h);
        calls();
    }
}

uint32_t testClock() { return driverClock(); }

TEST_F(DriverTest, UpdateReturnsTheTimeLeftUntilTheNextFrameIsDue) {
    pzeTestSetClock(testClock);
    driverScript().frameInterval = 33;
    int h = open("/p/a.pze");  // the first frame is due now, at 1000
    ASSERT_NE(h, 0);
    prepare(h);
    const struct {
        const char *what;
        uint32_t start;  // the clock when update is called
        uint32_t workMs;
        int wait;
    } cases[] = {
        {"5 ms of work on time", 1000, 5, 28},  // the next frame is due at 1033
        {"40 ms late", 1033 + 40, 0, 0},        // due at once (1073)
        {"10 ms early", 1073 - 10, 0, 0},       // early: no wait, as given; due at 1063
        {"on time again", 1063, 5, 28},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        driverClock() = c.start;
        driverScript().workMs = c.workMs;
        EXPECT_EQ(update(h), c.wait);
    }
    close(h);
}

TEST_F(DriverTest, LifeLinesAndTheContentLineFollowTheInfoLog) {
    for (bool info : {false, true}) {
        SCOPED_TRACE(info);
        for (bool utf8 : {false, true}) {
            LogCapture log;
            driverScript().utf8Content = utf8;
            int h = open("/p/a.pze");
            ASSERT_NE(h, 0);
            // The new instance is the thread's current one from the start and its info log is
            // off until Java sets the option, so the open line is always dropped.
            EXPECT_FALSE(log.contains("PrismEngine opened.")) << log.dump();
            setOptionInt(h, 4099, info ? 1 : 0);
            prepare(h);
            const char *contents = utf8 ? "PrismEngine contents: code=utf8, debug=yes"
                                        : "PrismEngine contents: code=sjis, debug=yes";
            EXPECT_EQ(log.count(contents), info ? 1u : 0u) << log.dump();
            close(h);
            EXPECT_EQ(log.count("PrismEngine closing..."), info ? 1u : 0u) << log.dump();
            // Written once the record is gone, when the thread has no current instance.
            EXPECT_EQ(log.count("PrismEngine closed."), 1u) << log.dump();
            // Errors pass whatever the option.
            int bad = open("relative.pze");
            setOptionInt(bad, 4099, info ? 1 : 0);
            EXPECT_EQ(prepare(bad), 1);
            EXPECT_EQ(log.count("ERR_SYSTEMERROR(1) line="), 1u) << log.dump();
            close(bad);
        }
    }
}

TEST_F(DriverTest, IntegerOptionsSetTheInstanceAndUnknownOnesChangeNothing) {
    int h = open("/p/a.pze");
    ASSERT_NE(h, 0);
    prepare(h);
    PZE_INSTANCE *instance = driverInstance();
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->textureDepth, 16);
    EXPECT_EQ(instance->transparentBg, 0);
    const struct {
        int option, value;
        int32_t PZE_INSTANCE::*field;
        int32_t expected;
    } cases[] = {
        {4097, 32, &PZE_INSTANCE::textureDepth, 32},
        {4097, 16, &PZE_INSTANCE::textureDepth, 16},
        {4100, 2, &PZE_INSTANCE::runMode, 2},
        {4100, 0, &PZE_INSTANCE::runMode, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.option);
        setOptionInt(h, c.option, c.value);
        EXPECT_EQ(instance->*c.field, c.expected);
    }
    for (int value : {1, 7, 0}) {
        setOptionInt(h, 4098, value);
        EXPECT_EQ(instance->transparentBg, value != 0 ? 1 : 0);
        setOptionInt(h, 4099, value);
        EXPECT_EQ(instance->infoLog, value != 0 ? 1 : 0);
    }
    // 4101, 4104 and other numbers leave the record and the player as they were.
    std::vector<unsigned char> before(sizeof(PZE_INSTANCE));
    memcpy(before.data(), instance, sizeof(PZE_INSTANCE));
    const int32_t codePage = instance->player->codePage;
    for (int option : {4101, 4104, 0, -1, 4096}) {
        setOptionInt(h, option, 123);
        // Only the count of calls from Java moves.
        reinterpret_cast<PZE_INSTANCE *>(before.data())->nativeCalls = instance->nativeCalls;
        EXPECT_EQ(memcmp(before.data(), instance, sizeof(PZE_INSTANCE)), 0) << option;
        EXPECT_EQ(instance->player->codePage, codePage) << option;
    }
    close(h);
}

TEST_F(DriverTest, TheCodePageOptionKeepsUtf8ForUtf8Content) {
    const struct {
        bool utf8Content;
        int value;
        int32_t codePage;
    } cases[] = {
        {false, 1, 65001}, {false, 0, 0}, {false, 5, 65001}, {true, 0, 65001}, {true, 1, 65001},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.utf8Content << " " << c.value);
        driverScript().utf8Content = c.utf8Content;
        int h = open("/p/a.pze");
        prepare(h);
        ASSERT_NE(driverInstance(), nullptr);
        setOptionInt(h, 4102, c.value);
        EXPECT_EQ(driverInstance()->player->codePage, c.codePage);
        close(h);
    }
}

TEST_F(DriverTest, ScalingModesAndTheirLogLine) {
    LogCapture log;
    driverScript().textCasts = 1;
    int h = open("/p/a.pze");
    setOptionInt(h, 4099, 1);
    prepare(h);
    update(h);  // the stage's screen is the stage size now: 320 x 240
    PZE_INSTANCE *instance = driverInstance();
    ASSERT_NE(instance, nullptr);
    CStage *stage = instance->stage;
    take();

    // Mode 0: the log line only.
    setScalingParams(h, 0, 800, 600, 3.0f, 3.0f);
    EXPECT_TRUE(log.contains("setScalingParams(mode=0): width=800 height=600 (cur:320 x 240)"))
        << log.dump();
    EXPECT_EQ(instance->viewWidth, 0);
    EXPECT_EQ(instance->scaleX, 1.0f);
    EXPECT_EQ(take(), "");

    // A mode without bits 4 and 8: the GL stage takes the new scale.
    setScalingParams(h, 1, 800, 600, 1.5f, 2.0f);
    EXPECT_EQ(take(), "SetStageScaling(1.5, 2)");
    EXPECT_EQ(instance->viewWidth, 800);
    EXPECT_EQ(instance->viewHeight, 600);

    // Mode 4 fits the stage to the view: 1280 x 720 at 2.0 is a 640 x 360 stage.
    setScalingParams(h, 4, 1280, 720, 2.0f, 2.0f);
    EXPECT_TRUE(log.contains("setScalingParams(mode=4): width=1280 height=720 (cur:320 x 240)"))
        << log.dump();
    EXPECT_EQ(take(), "");
    EXPECT_EQ(stage->stageWidth, 640);
    EXPECT_EQ(stage->stageHeight, 360);
    const STAGEVIEWPORT &first = instance->player->viewports[0];
    EXPECT_EQ(first.enabled, 1);
    EXPECT_EQ(first.stageRect.right, 640);
    EXPECT_EQ(first.stageRect.bottom, 360);

    // Mode 8 (the low byte counts): Java's screen size stays and the texts are re-sent once.
    setScalingParams(h, 0x108, 640, 480, 1.0f, 1.0f);
    EXPECT_TRUE(log.contains("setScalingParams(mode=264): width=640 height=480 (cur:640 x 480)"))
        << log.dump();
    EXPECT_EQ(take(), "SetStageScaling(1, 1)");
    update(h);
    EXPECT_EQ(stage->screenWidth, 640);
    EXPECT_EQ(stage->screenHeight, 480);
    std::string events = take();
    EXPECT_NE(events.find("UpdateTextVisible(0, true)"), std::string::npos) << events;
    update(h);
    events = take();
    EXPECT_NE(events.find("UpdateTextVisible(0, false)"), std::string::npos) << events;
    close(h);
}

TEST_F(DriverTest, ScreenRectanglesOfAStageOnALargerScreen) {
    // A 320 x 240 stage on Java's 640 x 480 screen; rectangles partly outside the stage are cut
    // to it. The fourth viewport is not active and keeps its rectangle.
    driverScript().viewports = {{0, 0, 320, 240}, {-10, -20, 100, 50}, {300, 200, 400, 300}};
    int h = open("/p/a.pze");
    prepare(h);
    PZE_INSTANCE *instance = driverInstance();
    ASSERT_NE(instance, nullptr);
    STAGEVIEWPORT *v = instance->player->viewports;
    v[3].screenRect = RECT{1, 2, 3, 4};
    setScalingParams(h, 8, 640, 480, 1.0f, 1.0f);
    update(h);
    const RECT expected[] = {
        {0, 0, 640, 480}, {0, 0, 200, 100}, {600, 400, 640, 480}, {1, 2, 3, 4}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(v[i].screenRect.left, expected[i].left);
        EXPECT_EQ(v[i].screenRect.top, expected[i].top);
        EXPECT_EQ(v[i].screenRect.right, expected[i].right);
        EXPECT_EQ(v[i].screenRect.bottom, expected[i].bottom);
    }
    EXPECT_EQ(instance->stage->aspectDiffers, 1);
    // Another mode puts the stage back at its own size on the screen.
    setScalingParams(h, 0, 640, 480, 1.0f, 1.0f);
    update(h);
    EXPECT_EQ(v[1].screenRect.right, 100);
    EXPECT_EQ(v[1].screenRect.bottom, 50);
    EXPECT_EQ(instance->stage->aspectDiffers, 0);
    close(h);
}

// Each instance has its own internet service, with the instance as the context its URL service
// asks Java through; closing the instance releases it, and its temporary files go with it.
TEST_F(DriverTest, AnInstancesInternetServiceLivesFromOpenToClose) {
    const std::string dir = tavi::test::scratchDir("driver_inet");
    ASSERT_FALSE(dir.empty());
    jbyteArray path = e_->NewByteArray(static_cast<jsize>(dir.size()));
    e_->SetByteArrayRegion(path, 0, static_cast<jsize>(dir.size()),
                           reinterpret_cast<const jbyte *>(dir.data()));
    e_->SetObjectField(host_, e_->GetFieldID(cls_, "temporaryPath", "[B"), path);
    e_->DeleteLocalRef(path);
    int h = open("/p/a.pze");
    ASSERT_NE(h, 0);
    ASSERT_EQ(prepare(h), 0);
    std::string temporary;
    inFrame(h, [&](CPZAndrFunc &, PZE_INSTANCE &instance) {
        ASSERT_NE(instance.inet, nullptr);
        EXPECT_EQ(instance.inet->Common()->GetAppContext(), &instance);
        instance.inet->SetCurrentUrl("http://h/a/b");
        char *url = instance.inet->CombineToCurrentUrl("c");
        EXPECT_STREQ(url, "http://h/a/c");
        instance.inet->FreeStr(url);
        temporary = instance.inet->Common()->CreateTempFileName().get_safe_buf();
        tavi::test::put(temporary.c_str(), "x");
    });
    ASSERT_EQ(temporary.rfind(dir, 0), 0u) << temporary;
    EXPECT_EQ(tavi::test::slurp(temporary.c_str()), "x");
    close(h);
    EXPECT_NE(access(temporary.c_str(), F_OK), 0);
}

// Run in a process of its own (a ctest entry of its own): the open serial counts every instance
// the process ever opened.
class FirstInstancesTest : public DriverTest {};

TEST_F(FirstInstancesTest, TemporaryNamesOfTwoInstancesNumberFromOneAndOneHundredThousandAndOne) {
    int a = open("/p/a.pze");
    int b = open("/p/b.pze");
    ASSERT_NE(a, 0);
    ASSERT_NE(b, 0);
    prepare(a);
    prepare(b);
    std::vector<std::string> names;
    auto twoNames = [&](CPZAndrFunc &, PZE_INSTANCE &) {
        char name[kPzTempNameSize];
        for (int i = 0; i < 2; ++i) {
            unsigned number = pzeTestNextTempName("pz", name);
            names.push_back(std::to_string(number) + " " + name);
        }
    };
    inFrame(b, twoNames);
    inFrame(a, twoNames);
    close(a);
    close(b);
    const std::vector<std::string> expected = {
        "100001 /data/data/app/cache/pz00100001", "100002 /data/data/app/cache/pz00100002",
        "1 /data/data/app/cache/pz00000001", "2 /data/data/app/cache/pz00000002"};
    EXPECT_EQ(names, expected);
}

}  // namespace
