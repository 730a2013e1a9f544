// The frame driver through the natives of the test build of the library, with recording doubles of
// the player, script machine and stage: the start, frames, catching up, results, the end callback
// and a jump.
#include <gtest/gtest.h>

#include <string>

#include "tests/content/bridge/player_doubles.h"
#include "tests/content/support/prism_jvm.h"
#include "tests/support/log_capture.h"

namespace {

using tavi::test::LogCapture;
using namespace tavi::test::content;

std::string joined(const std::vector<std::string> &events) {
    std::string out;
    for (const auto &e : events) out += (out.empty() ? "" : " ") + e;
    return out;
}

std::string take() {
    std::string out = joined(driverEvents());
    driverEvents().clear();
    return out;
}

size_t occurrences(const std::string &text, const std::string &word) {
    size_t n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
    return n;
}

constexpr char kFirstFrame[] =
    "DLWindowProc(0) DLWindowProc(1) DLWindowProc(2) DLWindowProc(3) DLWindowProc(4) "
    "CheckCastPick MakeScore ExecScript(0) RenderStage FrameTimeWait";
constexpr char kLaterFrame[] =
    "DLWindowProc(0) DLWindowProc(1) DLWindowProc(2) DLWindowProc(3) DLWindowProc(4) "
    "CheckCastPick ExecScript(1) ExecScript(2) MakeScore ExecScript(0) RenderStage FrameTimeWait";

class DriverTest : public PrismJvm {
  protected:
    static void SetUpTestSuite() { loadLibrary(PRISMENGINE_TEST_PATH); }
    void SetUp() override {
        PrismJvm::SetUp();
        resetDriverDoubles();
    }
};

TEST_F(DriverTest, PrepareStartsTheProjectAndTellsJavaTheStageSize) {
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
    std::string events = take();
    EXPECT_EQ(events.find("CloseScript"), std::string::npos) << events;
    EXPECT_NE(events.find("ReleaseProject ReleaseScript"), std::string::npos) << events;
    driverScript().execResults.clear();
    EXPECT_EQ(update(h), 0);
    EXPECT_EQ(take().rfind("LoadProject(/p/a.pze)", 0), 0u);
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
    EXPECT_EQ(take().rfind("LoadProject(/p/sub/b.pze)", 0), 0u);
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

}  // namespace
