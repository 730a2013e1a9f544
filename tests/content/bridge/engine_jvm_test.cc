// The shipped libprismengine-jni.so through a real JVM (-Xcheck:jni) and the Java fixture: the
// life cycle of an instance over the empty player the library holds so far (nothing loads), its
// handles as ids, the path refusal, the options that show in the log, the view scaling and the
// stage-size pre-reader through the static native.
#include <gtest/gtest.h>

#include <string>

#include "tests/content/support/content_writer.h"
#include "tests/content/support/prism_jvm.h"
#include "tests/support/log_capture.h"
#include "tests/support/file_util.h"

namespace {

using tavi::test::LogCapture;
using tavi::test::content::ContentWriter;

class EngineTest : public tavi::test::content::PrismJvm {
  protected:
    static void SetUpTestSuite() { loadLibrary(PRISMENGINE_PATH); }
};

TEST_F(EngineTest, OpenGivesIdsAndCleansTemporaryFilesForTheFirstLiveInstanceOnly) {
    int a = open("/p/a.pze");
    ASSERT_NE(a, 0);
    EXPECT_EQ(calls(), "deleteTemporaryAll()\ngetTemporaryPath()");
    int b = open("/p/b.pze");
    ASSERT_NE(b, 0);
    EXPECT_NE(a, b);
    EXPECT_EQ(calls(), "getTemporaryPath()");
    close(a);
    close(b);
    // A closed id is never handed out again.
    int c = open("/p/c.pze");
    EXPECT_NE(c, a);
    EXPECT_NE(c, b);
    EXPECT_EQ(calls().rfind("deleteTemporaryAll()\ngetTemporaryPath()", 0), 0u);
    close(c);
}

TEST_F(EngineTest, TheEmptyPlayerFailsTheStartAndKeepsRunning) {
    LogCapture log;
    int h = open("/p/a.pze");
    ASSERT_NE(h, 0);
    calls();
    EXPECT_EQ(prepare(h), 6);  // nothing loads yet: ERR_FILENOTFOUND
    EXPECT_EQ(log.count("ERR_FILENOTFOUND(6) line="), 1u) << log.dump();
    EXPECT_TRUE(log.contains("file=pze_driver.cc")) << log.dump();
    EXPECT_EQ(prepare(h), 0);  // no start pending any more
    // Frames run on the released project; the frame interval is 0, so there is no wait.
    EXPECT_EQ(update(h), 0);
    EXPECT_EQ(update(h), 0);
    EXPECT_EQ(calls(), "");  // Java never heard of a content size
    close(h);
    EXPECT_EQ(calls(), "soundDeleteSoundPool()");
}

TEST_F(EngineTest, ANeverPreparedInstanceStartsInTheCloseStep) {
    LogCapture log;
    int h = open("/p/a.pze");
    ASSERT_NE(h, 0);
    calls();
    close(h);
    EXPECT_EQ(log.count("ERR_FILENOTFOUND(6)"), 1u) << log.dump();
    EXPECT_EQ(calls(), "");  // the start failed: nothing to close in Java
}

TEST_F(EngineTest, ProjectPathsMustBeAbsolute) {
    const struct {
        const char *path;
        int prepared;
    } cases[] = {
        {"a.pze", 1},       // relative: ERR_SYSTEMERROR
        {"sub/a.pze", 1},   //
        {"C:x", 6},         // a drive colon passes; nothing loads
        {"/p/a.pze", 6},    //
        {"\\p\\a.pze", 1},  // a leading backslash is not absolute for the start
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        int h = open(c.path);
        ASSERT_NE(h, 0);
        EXPECT_EQ(prepare(h), c.prepared);
        close(h);
    }
}

TEST_F(EngineTest, APathThatDoesNotFitItsFieldIsRefused) {
    const std::string fits = "/" + std::string(1022, 'a');  // 1023 bytes and the terminator
    int h = open(fits);
    EXPECT_NE(h, 0);
    close(h);
    calls();
    for (size_t length : {1024u, 1025u, 5000u}) {
        SCOPED_TRACE(length);
        EXPECT_EQ(open("/" + std::string(length - 1, 'a')), 0);
        EXPECT_EQ(calls(), "");  // refused before Java is asked anything
    }
}

TEST_F(EngineTest, UnknownAndClosedHandlesActAsNull) {
    int closed = open("/p/a.pze");
    ASSERT_NE(closed, 0);
    close(closed);
    calls();
    for (int h : {0, 0x7FFFFFF0, -1, closed}) {
        SCOPED_TRACE(h);
        EXPECT_EQ(update(h), -2);
        EXPECT_EQ(prepare(h), 1);
        setOptionInt(h, 4099, 1);
        setOptionObject(h, 4103, host_);
        setScalingParams(h, 4, 1280, 720, 2.0f, 2.0f);
        close(h);
    }
    EXPECT_EQ(calls(), "");
}

TEST_F(EngineTest, TheInfoLogOptionGatesInformationalLines) {
    LogCapture log;
    int h = open("/p/a.pze");
    ASSERT_NE(h, 0);
    prepare(h);
    for (int i = 0; i < 60; ++i) update(h);
    setScalingParams(h, 4, 1280, 720, 2.0f, 2.0f);
    EXPECT_FALSE(log.contains("FPS=")) << log.dump();
    EXPECT_FALSE(log.contains("setScalingParams")) << log.dump();
    setOptionInt(h, 4099, 1);
    for (int i = 0; i < 60; ++i) update(h);
    EXPECT_EQ(log.count("FPS=  30.000"), 1u) << log.dump();
    setScalingParams(h, 0x104, 1280, 720, 2.0f, 2.0f);
    EXPECT_TRUE(log.contains("setScalingParams(mode=260): width=1280 height=720 (cur:0 x 0)"))
        << log.dump();
    setScalingParams(h, 8, 640, 480, 1.0f, 1.0f);
    EXPECT_TRUE(log.contains("setScalingParams(mode=8): width=640 height=480 (cur:640 x 480)"))
        << log.dump();
    // Options the instance does not know, and scales that are not usable, change nothing.
    setOptionInt(h, 4101, 7);
    setOptionInt(h, 4104, 7);
    setScalingParams(h, 4, 1280, 720, 0.0f, -1.0f);
    EXPECT_EQ(update(h), 0);
    close(h);
    EXPECT_TRUE(log.contains("PrismEngine closing...")) << log.dump();
}

TEST_F(EngineTest, TheUserObjectIsReplacedAndReleased) {
    int h = open("/p/a.pze");
    ASSERT_NE(h, 0);
    jstring first = e_->NewStringUTF("first");
    jstring second = e_->NewStringUTF("second");
    setOptionObject(h, 4103, first);
    setOptionObject(h, 4103, second);
    setOptionObject(h, 4104, first);  // ignored
    setOptionObject(h, 4103, nullptr);
    setOptionObject(h, 4103, first);
    close(h);
    e_->DeleteLocalRef(first);
    e_->DeleteLocalRef(second);
}

TEST_F(EngineTest, CheckStageSizeReadsTheStageSizeOrLeavesTheArray) {
    const std::string dir = tavi::test::scratchDir("engine_stagesize");
    ContentWriter w;
    w.mode(17).stageSize(320, 240).propInt(18, 30).endProperties().scoreCount(1).endBody();
    w.writeFile(dir + "/c.pze");
    int out[2] = {-5, -6};
    EXPECT_TRUE(checkStageSize(dir + "/c.pze", out));
    EXPECT_EQ(out[0], 320);
    EXPECT_EQ(out[1], 240);
    int untouched[2] = {-5, -6};
    EXPECT_FALSE(checkStageSize(dir + "/missing.pze", untouched));
    EXPECT_EQ(untouched[0], -5);
    EXPECT_EQ(untouched[1], -6);
}

}  // namespace
