// The shipped libprismengine-jni.so through a real JVM (-Xcheck:jni) and the Java fixture: the
// life cycle of an instance over the empty player the library holds so far (nothing loads), its
// handles as ids, the path refusal, the options that show in the log, the view scaling and the
// stage-size pre-reader through the static native.
#include <gtest/gtest.h>

#include <string>

#include "tests/content/support/content_writer.h"
#include "tests/support/jvm_host.h"
#include "tests/support/log_capture.h"
#include "tests/support/file_util.h"

namespace {

using tavi::test::LogCapture;
using tavi::test::content::ContentWriter;

constexpr char kFixture[] = "com/pix_lattice/android_jni/pz/PrismEngineJniLib";

class EngineTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        JNIEnv *e = tavi::test::env();
        jclass cls = tavi::test::findClass(kFixture);
        jstring path = e->NewStringUTF(PRISMENGINE_PATH);
        e->CallStaticVoidMethod(
            cls, e->GetStaticMethodID(cls, "loadNative", "(Ljava/lang/String;)V"), path);
        ASSERT_FALSE(e->ExceptionCheck());
        e->DeleteLocalRef(path);
        e->DeleteGlobalRef(cls);
    }
    void SetUp() override {
        e_ = tavi::test::env();
        cls_ = tavi::test::findClass(kFixture);
        host_ = e_->NewObject(cls_, e_->GetMethodID(cls_, "<init>", "()V"));
        ASSERT_NE(host_, nullptr);
        tavi::test::clearJvmOutput();
    }
    void TearDown() override {
        e_->DeleteLocalRef(host_);
        e_->DeleteGlobalRef(cls_);
        EXPECT_FALSE(e_->ExceptionCheck());
        EXPECT_EQ(tavi::test::jvmOutput(), "");
    }

    // A Java exception fails the test; looking also satisfies -Xcheck:jni.
    void noException() {
        if (!e_->ExceptionCheck()) return;
        e_->ExceptionDescribe();
        e_->ExceptionClear();
        ADD_FAILURE() << "Java exception";
    }
    jmethodID method(const char *name, const char *sig) {
        jmethodID m = e_->GetMethodID(cls_, name, sig);
        EXPECT_NE(m, nullptr) << name;
        return m;
    }
    int open(const std::string &path, int argument = 0) {
        jstring p = e_->NewStringUTF(path.c_str());
        int h = e_->CallIntMethod(host_, method("open", "(Ljava/lang/String;I)I"), p, argument);
        noException();
        e_->DeleteLocalRef(p);
        return h;
    }
    int prepare(int h) {
        int r = e_->CallIntMethod(host_, method("prepare", "(I)I"), h);
        noException();
        return r;
    }
    int update(int h) {
        int r = e_->CallIntMethod(host_, method("update", "(I)I"), h);
        noException();
        return r;
    }
    void close(int h) {
        e_->CallVoidMethod(host_, method("close", "(I)V"), h);
        noException();
    }
    void setOptionInt(int h, int option, int value) {
        e_->CallVoidMethod(host_, method("setOptionInt", "(III)V"), h, option, value);
        noException();
    }
    void setOptionObject(int h, int option, jobject value) {
        e_->CallVoidMethod(host_, method("setOptionObject", "(IILjava/lang/Object;)V"), h, option,
                           value);
        noException();
    }
    void setScalingParams(int h, int mode, int w, int hgt, float sx, float sy) {
        e_->CallVoidMethod(host_, method("setScalingParams", "(IIIIFF)V"), h, mode, w, hgt, sx, sy);
        noException();
    }
    std::string calls() {
        auto text = static_cast<jstring>(
            e_->CallObjectMethod(host_, method("takeCalls", "()Ljava/lang/String;")));
        noException();
        const char *chars = e_->GetStringUTFChars(text, nullptr);
        std::string out(chars);
        e_->ReleaseStringUTFChars(text, chars);
        e_->DeleteLocalRef(text);
        return out;
    }
    // The static pre-reader native: its result, and out[] as it is afterwards.
    bool checkStageSize(const std::string &path, int out[2]) {
        jintArray a = e_->NewIntArray(2);
        e_->SetIntArrayRegion(a, 0, 2, out);
        jstring p = e_->NewStringUTF(path.c_str());
        bool ok = e_->CallStaticBooleanMethod(
            cls_, e_->GetStaticMethodID(cls_, "checkStageSize", "(Ljava/lang/String;[I)Z"), p, a);
        noException();
        e_->GetIntArrayRegion(a, 0, 2, out);
        e_->DeleteLocalRef(p);
        e_->DeleteLocalRef(a);
        return ok;
    }

    JNIEnv *e_ = nullptr;
    jclass cls_ = nullptr;
    jobject host_ = nullptr;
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
