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
    // Weak references tell which objects the engine still holds once Java has collected.
    auto weak = [&](const char *text) {
        jstring s = e_->NewStringUTF(text);
        jweak w = e_->NewWeakGlobalRef(s);
        e_->DeleteLocalRef(s);
        return w;
    };
    auto collected = [&](jweak w) {
        jclass system = e_->FindClass("java/lang/System");
        e_->CallStaticVoidMethod(system, e_->GetStaticMethodID(system, "gc", "()V"));
        noException();
        e_->DeleteLocalRef(system);
        return e_->IsSameObject(w, nullptr) == JNI_TRUE;
    };
    auto set = [&](int option, jweak w) {
        jobject strong = e_->NewLocalRef(w);
        ASSERT_NE(strong, nullptr);
        setOptionObject(h, option, strong);
        e_->DeleteLocalRef(strong);
    };
    jweak first = weak("first"), second = weak("second"), ignored = weak("ignored");
    set(4103, first);
    set(4103, second);  // the first is released
    set(4104, ignored);
    EXPECT_TRUE(collected(first));
    EXPECT_TRUE(collected(ignored));
    EXPECT_FALSE(collected(second));
    setOptionObject(h, 4103, nullptr);  // clears, and releases the second
    EXPECT_TRUE(collected(second));
    jweak third = weak("third");
    set(4103, third);
    close(h);  // releases the object held at close
    EXPECT_TRUE(collected(third));
    for (jweak w : {first, second, ignored, third}) e_->DeleteWeakGlobalRef(w);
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

// The pre-reader through the static native, from a file and from "/assets/" (read through the
// Java object of the thread's current instance): both must agree, and out[] changes only on
// success.
class EngineStageSizeTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        dir_ = useScratchAssetFolder("engine_assets");
        h_ = open("/p/a.pze");  // the thread's current instance from now on
        ASSERT_NE(h_, 0);
        calls();
    }
    void TearDown() override {
        close(h_);
        EngineTest::TearDown();
    }
    // The result from both sources; out[] as both left it.
    bool check(const ContentWriter &w, int out[2]) {
        w.writeAsset(dir_, "c.pze");
        int fromFile[2] = {out[0], out[1]}, fromAsset[2] = {out[0], out[1]};
        bool a = checkStageSize(dir_ + "/c.pze", fromFile);
        bool b = checkStageSize("/assets/c.pze", fromAsset);
        EXPECT_EQ(a, b);
        EXPECT_EQ(fromFile[0], fromAsset[0]);
        EXPECT_EQ(fromFile[1], fromAsset[1]);
        out[0] = fromFile[0];
        out[1] = fromFile[1];
        return a;
    }

    std::string dir_;
    int h_ = 0;
};

TEST_F(EngineStageSizeTest, EveryMagicAndModeFromAFileAndFromTheAssets) {
    for (const char *magic : {"VORNAKELPLY", "PZENGINEPZR", "PZ-EMBEDDED"}) {
        for (int mode : {0, 17, 18, 21}) {
            for (bool block : {true, false}) {
                SCOPED_TRACE(std::string(magic) + " mode " + std::to_string(mode) +
                             (block ? "" : " without the platform block"));
                ContentWriter w;
                w.magic(magic).mode(mode).platformBlock(block);
                w.propInt(18, 24).propText(49, "t").propByte(253, 1).stageSize(480, 800);
                w.endProperties().scoreCount(2).endBody();
                int out[2] = {-1, -1};
                EXPECT_TRUE(check(w, out));
                EXPECT_EQ(out[0], 480);
                EXPECT_EQ(out[1], 800);
            }
        }
    }
    ContentWriter wide;
    wide.mode(18).wideStrings(true).propText(50, "wide title").stageSize(2, 3).endProperties();
    int out[2] = {};
    EXPECT_TRUE(check(wide, out));
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(out[1], 3);
    // Java saw the asset opened and closed again each time.
    EXPECT_NE(calls().find("assetClose()"), std::string::npos);
}

TEST_F(EngineStageSizeTest, OnFalseTheArrayIsUntouched) {
    auto make = [](auto &&edit) {
        ContentWriter w;
        edit(w);
        return w;
    };
    const struct {
        const char *what;
        ContentWriter writer;
    } cases[] = {
        {"wrong magic", make([](ContentWriter &w) { w.magic("PZENGINEPZX").stageSize(1, 1); })},
        {"unknown mode", make([](ContentWriter &w) { w.mode(19).stageSize(1, 1); })},
        {"no tag 17", make([](ContentWriter &w) { w.propInt(16, 5).endProperties(); })},
        {"a tag the pre-reader refuses",
         make([](ContentWriter &w) { w.propInt(200, 1).stageSize(1, 1); })},
        {"a range-coded block longer than the file", make([](ContentWriter &w) {
             w.mode(21).propInt(16, 5).propTag(162).properties().i32(0x7FFFFFFF);
         })},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        int out[2] = {-5, -6};
        EXPECT_FALSE(check(c.writer, out));
        EXPECT_EQ(out[0], -5);
        EXPECT_EQ(out[1], -6);
    }
    int out[2] = {-5, -6};
    EXPECT_FALSE(checkStageSize("/assets/missing.pze", out));
    EXPECT_EQ(out[0], -5);
    // A null path and a short array are refused too.
    jintArray one = e_->NewIntArray(1);
    jstring path = e_->NewStringUTF((dir_ + "/c.pze").c_str());
    jmethodID native = e_->GetStaticMethodID(cls_, "checkStageSize", "(Ljava/lang/String;[I)Z");
    EXPECT_FALSE(e_->CallStaticBooleanMethod(cls_, native, path, one));
    noException();
    jintArray two = e_->NewIntArray(2);
    EXPECT_FALSE(e_->CallStaticBooleanMethod(cls_, native, nullptr, two));
    noException();
    EXPECT_FALSE(e_->CallStaticBooleanMethod(cls_, native, path, nullptr));
    noException();
    for (jobject local :
         {static_cast<jobject>(one), static_cast<jobject>(two), static_cast<jobject>(path)}) {
        e_->DeleteLocalRef(local);
    }
}

TEST_F(EngineTest, AssetsNeedALiveInstanceOnTheThread) {
    const std::string dir = useScratchAssetFolder("engine_closed_assets");
    ContentWriter w;
    w.stageSize(7, 8).endProperties();
    w.writeAsset(dir, "c.pze");
    int h = open("/p/a.pze");
    int out[2] = {0, 0};
    EXPECT_TRUE(checkStageSize("/assets/c.pze", out));
    EXPECT_EQ(out[0], 7);
    close(h);  // the thread's current instance was this one: now there is none
    calls();
    int after[2] = {-1, -1};
    EXPECT_FALSE(checkStageSize("/assets/c.pze", after));
    EXPECT_EQ(after[0], -1);
    EXPECT_EQ(calls(), "");  // the closed instance's Java object is not asked
    // A file path needs no instance.
    EXPECT_TRUE(checkStageSize(dir + "/c.pze", after));
    EXPECT_EQ(after[1], 8);
}

}  // namespace
