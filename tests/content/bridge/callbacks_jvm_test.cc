// The Java callback object through a real JVM (-Xcheck:jni): what each operation passes to the
// Java fixture, what it answers, the operations that answer without Java, and a host class that
// lacks methods.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "content/base/pz_str.h"
#include "content/base/pze_instance.h"
#include "content/bridge/pz_andr_func_impl.h"
#include "content/player/pz_player.h"
#include "tests/support/jvm_host.h"

namespace {

constexpr char kFixture[] = "com/pix_lattice/android_jni/pz/PrismEngineJniLib";

class CallbacksTest : public ::testing::Test {
  protected:
    void SetUp() override {
        e_ = tavi::test::env();
        jclass cls = tavi::test::findClass(kFixture);
        host_ = e_->NewObject(cls, e_->GetMethodID(cls, "<init>", "()V"));
        noException();
        ASSERT_NE(host_, nullptr);
        instance_.env = e_;
        instance_.screenOrientation = -1;
        callbacks_.reset(CreateCPZAndrFunc(host_, &instance_));
        ASSERT_NE(callbacks_, nullptr);
        tavi::test::clearJvmOutput();
    }
    void TearDown() override {
        callbacks_.reset();
        e_->DeleteLocalRef(host_);
        EXPECT_EQ(tavi::test::jvmOutput(), "");
    }

    // The fixture's call records since the last look.
    std::string calls() {
        jclass cls = e_->GetObjectClass(host_);
        auto text = static_cast<jstring>(
            e_->CallObjectMethod(host_, e_->GetMethodID(cls, "takeCalls", "()Ljava/lang/String;")));
        noException();
        const char *chars = e_->GetStringUTFChars(text, nullptr);
        std::string out(chars);
        e_->ReleaseStringUTFChars(text, chars);
        e_->DeleteLocalRef(text);
        e_->DeleteLocalRef(cls);
        return out;
    }
    void answerInt(const char *method, int value) {
        jclass integer = e_->FindClass("java/lang/Integer");
        jobject boxed = e_->CallStaticObjectMethod(
            integer, e_->GetStaticMethodID(integer, "valueOf", "(I)Ljava/lang/Integer;"), value);
        noException();
        answer(method, boxed);
        e_->DeleteLocalRef(boxed);
        e_->DeleteLocalRef(integer);
    }
    void answerBytes(const char *method, const std::string &bytes) {
        jbyteArray a = e_->NewByteArray(static_cast<jsize>(bytes.size()));
        e_->SetByteArrayRegion(a, 0, static_cast<jsize>(bytes.size()),
                               reinterpret_cast<const jbyte *>(bytes.data()));
        answer(method, a);
        e_->DeleteLocalRef(a);
    }
    void answer(const char *method, jobject value) {
        jclass cls = e_->GetObjectClass(host_);
        jstring name = e_->NewStringUTF(method);
        e_->CallVoidMethod(
            host_, e_->GetMethodID(cls, "answer", "(Ljava/lang/String;Ljava/lang/Object;)V"), name,
            value);
        noException();
        e_->DeleteLocalRef(name);
        e_->DeleteLocalRef(cls);
    }
    void putEmbeddedStrings(int id, const char *const *texts, int n) {
        jclass byteArray = e_->FindClass("[B");
        jobjectArray array = e_->NewObjectArray(n, byteArray, nullptr);
        for (int i = 0; i < n; ++i) {
            jbyteArray a = e_->NewByteArray(static_cast<jsize>(strlen(texts[i])));
            e_->SetByteArrayRegion(a, 0, static_cast<jsize>(strlen(texts[i])),
                                   reinterpret_cast<const jbyte *>(texts[i]));
            e_->SetObjectArrayElement(array, i, a);
            e_->DeleteLocalRef(a);
        }
        jclass cls = e_->GetObjectClass(host_);
        jobject map = e_->GetObjectField(host_, e_->GetFieldID(cls, "embedded", "Ljava/util/Map;"));
        jclass mapClass = e_->GetObjectClass(map);
        jclass integer = e_->FindClass("java/lang/Integer");
        jobject key = e_->CallStaticObjectMethod(
            integer, e_->GetStaticMethodID(integer, "valueOf", "(I)Ljava/lang/Integer;"), id);
        noException();
        jobject old = e_->CallObjectMethod(
            map,
            e_->GetMethodID(mapClass, "put",
                            "(Ljava/lang/Object;Ljava/lang/Object;)Ljava/lang/Object;"),
            key, array);
        noException();
        for (jobject local : {static_cast<jobject>(byteArray), static_cast<jobject>(array),
                              static_cast<jobject>(cls), map, static_cast<jobject>(mapClass),
                              static_cast<jobject>(integer), key, old}) {
            if (local != nullptr) e_->DeleteLocalRef(local);
        }
    }

    // Every call into the fixture is checked, as -Xcheck:jni asks.
    void noException() {
        if (!e_->ExceptionCheck()) return;
        e_->ExceptionDescribe();
        e_->ExceptionClear();
        ADD_FAILURE() << "the fixture threw";
    }

    JNIEnv *e_ = nullptr;
    jobject host_ = nullptr;
    PZE_INSTANCE instance_{};
    std::unique_ptr<CPZAndrFunc> callbacks_;
};

TEST_F(CallbacksTest, OperationsPassTheirArgumentsAsJavaReceivesThem) {
    CPZAndrFunc &f = *callbacks_;
    const wchar_t wide[] = L"ab";
    struct Case {
        const char *what;
        int (*run)(CPZAndrFunc &, const wchar_t *);
        const char *calls;
    };
    const Case cases[] = {
        {"content loaded",
         [](CPZAndrFunc &c, const wchar_t *) { return c.PzeContentLoaded(320, 240); },
         "pzeContentLoaded(0x140, 0xf0)"},
        {"scaling", [](CPZAndrFunc &c, const wchar_t *) { return c.PzeScalingChanged(1.5f, 2.0f); },
         "pzeScalingChanged(1.5, 2.0)"},
        {"url", [](CPZAndrFunc &c, const wchar_t *) { return c.UrlExecute("http://a/"); },
         "urlExecute([68 74 74 70 3a 2f 2f 61 2f])"},
        {"empty url", [](CPZAndrFunc &c, const wchar_t *) { return c.UrlExecute(""); }, ""},
        {"empty message", [](CPZAndrFunc &c, const wchar_t *) { return c.MessageBox(""); },
         "messageBox([00])"},
        {"null message", [](CPZAndrFunc &c, const wchar_t *) { return c.MessageBox(nullptr); },
         "messageBox([00])"},
        {"message", [](CPZAndrFunc &c, const wchar_t *) { return c.MessageBox("hi"); },
         "messageBox([68 69])"},
        {"null handle", [](CPZAndrFunc &c, const wchar_t *) { return c.TextSetPos(nullptr, 1, 2); },
         ""},
        {"backup",
         [](CPZAndrFunc &c, const wchar_t *) { return c.TextCreateRenderToTextureBackup(4); },
         "textCreateRenderToTextureBackup(0x4)"},
        {"null line list",
         [](CPZAndrFunc &c, const wchar_t *) {
             return c.TextRenderToTexture(3, 9, 64, 32, nullptr, 2, true, 1, 2, 0xFF, 12, 14);
         },
         "textRenderToTexture(0x3, 0x0, 0x0, 0x0, null, false, 0x0, 0x0, 0x0, 0x0, 0x0)"},
        {"lines",
         [](CPZAndrFunc &c, const wchar_t *) {
             const char *lines[] = {"x", "", nullptr};
             return c.TextRenderToTexture(1, 9, 64, 32,
                                          reinterpret_cast<const void *const *>(lines), 3, false, 1,
                                          2, 0x00112233, 12, 14);
         },
         "textRenderToTexture(0x1, 0x9, 0x40, 0x20, {[78], null, null}, false, 0x1, 0x2, "
         "0xff332211, 0xc, 0xe)"},
        {"empty font width",
         [](CPZAndrFunc &c, const wchar_t *) { return c.TextGetFontWidth(10, false, ""); }, ""},
        {"wide font width",
         [](CPZAndrFunc &c, const wchar_t *w) { return c.TextGetFontWidth(10, true, w); },
         "textGetFontWidth(0xa, true, [61 00 62 00])"},
        {"http without file",
         [](CPZAndrFunc &c, const wchar_t *) {
             return c.httpOpen(1, "http://a/", "", "u", "p", "d", 0, false) != nullptr ? 1 : 0;
         },
         ""},
        {"http without url",
         [](CPZAndrFunc &c, const wchar_t *) {
             return c.httpOpen(1, nullptr, "f", "u", "p", "d", 0, false) != nullptr ? 1 : 0;
         },
         ""},
        {"combine without relative part",
         [](CPZAndrFunc &c, const wchar_t *) {
             return c.httpCombineUrl("http://a/", "") != nullptr ? 1 : 0;
         },
         ""},
        {"empty asset name", [](CPZAndrFunc &c, const wchar_t *) { return c.assetOpen(""); }, ""},
        {"screen orientation",
         [](CPZAndrFunc &c, const wchar_t *) {
             int v = 5;
             return c.EmbeddedGetState(kEmbeddedScreenOrientation, &v) && v == -1 ? 1 : 0;
         },
         ""},
        {"sound pool id",
         [](CPZAndrFunc &c, const wchar_t *) {
             return c.EmbeddedSetState(kEmbeddedCreateSoundPool, 8) ? 1 : 0;
         },
         "soundCreateSoundPool(0x8)"},
        {"sound cast to the pool without the sound layer",
         [](CPZAndrFunc &c, const wchar_t *) {
             return c.EmbeddedSetState(kEmbeddedSoundCastToPool, 2) ? 1 : 0;
         },
         ""},
    };
    const int results[] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 20, 0, 0, 0, -1, 1, 1, 0};
    static_assert(sizeof results / sizeof results[0] == sizeof cases / sizeof cases[0]);
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(cases[i].run(f, wide), results[i]);
        EXPECT_EQ(calls(), cases[i].calls);
    }
}

TEST_F(CallbacksTest, TextPropertiesConvertColourAndAlignment) {
    jobject text = callbacks_->TextCreate();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(e_->GetObjectRefType(text), JNIGlobalRefType);
    const wchar_t wide[] = L"\x3042z";
    struct Case {
        int align;
        const void *string;
        bool wide;
        const char *call;
    };
    const Case cases[] = {
        {1, "ab", false,
         "textSetProperty(text#1, [61 62], false, 0x64, 0x10, 0xff332211, 0xc, 0x1)"},
        {2, "", false, "textSetProperty(text#1, null, false, 0x64, 0x10, 0xff332211, 0xc, 0x5)"},
        {7, wide, true,
         "textSetProperty(text#1, [42 30 7a 00], true, 0x64, 0x10, 0xff332211, 0xc, 0x3)"},
    };
    calls();
    for (const Case &c : cases) {
        callbacks_->TextSetProperty(text, c.string, c.wide, 100, 16, 0x00112233, 12, c.align);
        EXPECT_EQ(calls(), c.call);
    }
    callbacks_->TextDelete(text);  // releases the handle
    EXPECT_EQ(calls(), "textDelete(text#1)");
}

TEST_F(CallbacksTest, StringArraysCopyOnlyTheSlotsAsked) {
    const char *five[] = {"one", "", "three", "four", "five"};
    putEmbeddedStrings(77, five, 5);
    CPZStr *slots[4] = {new CPZStr("old0"), new CPZStr("old1"), nullptr, new CPZStr("keep")};
    EXPECT_EQ(callbacks_->EmbeddedGetStringArray(77, 3, slots), 3);
    ASSERT_NE(slots[0], nullptr);
    EXPECT_STREQ(slots[0]->const_ptr(), "one");
    EXPECT_EQ(slots[1], nullptr);  // an empty element leaves its slot null
    ASSERT_NE(slots[2], nullptr);
    EXPECT_STREQ(slots[2]->const_ptr(), "three");
    EXPECT_STREQ(slots[3]->const_ptr(), "keep");
    for (CPZStr *s : slots) delete s;
    EXPECT_EQ(calls(), "embeddedGetStringArray(0x4d, 0x3)");

    CPZStr out("before");
    EXPECT_FALSE(callbacks_->EmbeddedGetString(78, &out));
    EXPECT_STREQ(out.const_ptr(), "before");
}

TEST_F(CallbacksTest, PathsThatDoNotFitAreRefused) {
    char buf[kPzAndrPathSize];
    for (size_t length : {size_t{1021}, size_t{1022}, size_t{1100}}) {
        SCOPED_TRACE(length);
        answerBytes("getTemporaryPath", std::string(length, 'p'));
        memset(buf, 'x', sizeof buf);
        int fits = length < static_cast<size_t>(kPzAndrPathSize) ? 1 : 0;
        EXPECT_EQ(callbacks_->GetTemporaryPath(buf), fits);
        EXPECT_EQ(strlen(buf), fits ? length : 0u);
    }
    answer("getSoLibraryPath", nullptr);
    EXPECT_EQ(callbacks_->GetSoLibraryPath(buf), 0);
    EXPECT_STREQ(buf, "");
}

TEST_F(CallbacksTest, AssetReadsNeverPassTheCallersBuffer) {
    char one = 0;
    answerInt("assetReadByte", 0x41);
    EXPECT_EQ(callbacks_->assetReadBuf(&one, 1), 1);
    EXPECT_EQ(one, 'A');
    EXPECT_EQ(calls(), "assetReadByte()");

    // Java claims more than was asked and hands back a longer array: four bytes are copied.
    char buf[8] = "-------";
    answerInt("assetReadBytes", 100);
    answerBytes("assetGetBytes", std::string(50, 'z'));
    EXPECT_EQ(callbacks_->assetReadBuf(buf, 4), 4);
    EXPECT_EQ(std::string(buf), "zzzz---");
    // A shorter array than the count: only its bytes.
    answerBytes("assetGetBytes", "yy");
    EXPECT_EQ(callbacks_->assetReadBuf(buf, 4), 2);
    EXPECT_EQ(std::string(buf), "yyzz---");
    answerInt("assetReadBytes", -1);
    EXPECT_EQ(callbacks_->assetReadBuf(buf, 4), -1);
}

TEST_F(CallbacksTest, SjisConversion) {
    const std::string group("\x83\x4f\x83\x8b\x81\x5b\x83\x76\x30");
    const std::string groupUtf8("\xe3\x82\xb0\xe3\x83\xab\xe3\x83\xbc\xe3\x83\x97\x30");
    char out[64];
    EXPECT_EQ(callbacks_->getSizeSJIStoUTF8("plain"), 5);
    EXPECT_EQ(callbacks_->convertSJIStoUTF8(out, sizeof out, "plain"), 1);
    EXPECT_STREQ(out, "plain");
    EXPECT_EQ(callbacks_->getSizeSJIStoUTF8(group.c_str()), static_cast<int>(groupUtf8.size()));
    EXPECT_EQ(callbacks_->convertSJIStoUTF8(out, sizeof out, group.c_str()), 1);
    EXPECT_EQ(std::string(out), groupUtf8);
    EXPECT_EQ(calls(), "");  // neither needed Java

    const std::string other("\x82\xa0\x82\xa2");  // two hiragana, converted by Java
    EXPECT_EQ(callbacks_->getSizeSJIStoUTF8(other.c_str()), 6);
    EXPECT_EQ(callbacks_->convertSJIStoUTF8(out, sizeof out, other.c_str()), 1);
    EXPECT_EQ(std::string(out), "\xe3\x81\x82\xe3\x81\x84");
    EXPECT_EQ(calls(), "getSizeSJIStoUTF8([82 a0 82 a2])\nconvertSJIStoUTF8([82 a0 82 a2])");
    // The caller's capacity holds: six bytes and the terminator do not fit in six.
    EXPECT_EQ(callbacks_->convertSJIStoUTF8(out, 6, other.c_str()), 0);
    EXPECT_STREQ(out, "");
    answer("convertSJIStoUTF8", nullptr);
    EXPECT_EQ(callbacks_->convertSJIStoUTF8(out, sizeof out, other.c_str()), 0);
}

TEST_F(CallbacksTest, SoundPoolSwapReplacesTheHandle) {
    CPlayer player(&instance_, 0, nullptr, nullptr, nullptr);
    snprintf(player.projectDirectory, sizeof player.projectDirectory, "/p/");
    instance_.player = &player;
    jobject sound = callbacks_->SoundOpen("a.wav");  // taken against the project directory
    ASSERT_NE(sound, nullptr);
    jobject pooled = callbacks_->SoundChangeToSoundPool(sound);  // the old handle is released
    ASSERT_NE(pooled, nullptr);
    EXPECT_EQ(e_->GetObjectRefType(pooled), JNIGlobalRefType);
    callbacks_->SoundPlay(pooled);
    EXPECT_TRUE(callbacks_->SoundGetPlaying(pooled));
    callbacks_->SoundClose(pooled);
    EXPECT_EQ(calls(),
              "soundOpen([2f 70 2f 61 2e 77 61 "
              "76])\nsoundChangeToSoundPool(sound#1)\nsoundPlay(pooled#2)\n"
              "soundGetPlaying(pooled#2)\nsoundClose(pooled#2)");
    EXPECT_EQ(callbacks_->SoundOpen(""), nullptr);
    instance_.player = nullptr;
}

TEST_F(CallbacksTest, ManyArrayCallsLeaveNoLocalReferences) {
    int values[3] = {1, 2, 3};
    for (int i = 0; i < 10000; ++i) callbacks_->EmbeddedSetIntArray(5, 3, values);
    int back[3] = {};
    EXPECT_EQ(callbacks_->EmbeddedGetIntArray(5, 3, back), 3);
    EXPECT_EQ(back[2], 3);
    EXPECT_EQ(e_->PushLocalFrame(16), 0);  // the frame still has room
    e_->PopLocalFrame(nullptr);
    jclass cls = e_->GetObjectClass(host_);
    EXPECT_EQ(e_->CallIntMethod(host_, e_->GetMethodID(cls, "callCount", "()I")), 10001);
    noException();
    e_->DeleteLocalRef(cls);
    calls();
}

TEST(CallbacksPartialHostTest, MissingMethodsAnswerZeroWithoutCalling) {
    JNIEnv *e = tavi::test::env();
    jclass cls = tavi::test::findClass("tavi/prismtest/PartialHost");
    jobject host = e->NewObject(cls, e->GetMethodID(cls, "<init>", "()V"));
    ASSERT_FALSE(e->ExceptionCheck());
    PZE_INSTANCE instance{};
    instance.env = e;
    tavi::test::clearJvmOutput();
    std::unique_ptr<CPZAndrFunc> f(CreateCPZAndrFunc(host, &instance));
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(e->ExceptionCheck());
    f->PzeContentLoaded(3, 4);
    EXPECT_EQ(e->GetIntField(host, e->GetFieldID(cls, "contentLoaded", "I")), 30004);
    EXPECT_EQ(f->MessageBox("x"), 0);  // wrong signature: not found
    EXPECT_EQ(f->TextGetFontHeight(12), 0);
    EXPECT_EQ(f->TextCreate(), nullptr);
    EXPECT_EQ(f->assetOpen("a"), -1);
    char buf[kPzAndrPathSize] = "x";
    EXPECT_EQ(f->GetTemporaryPath(buf), 0);
    EXPECT_FALSE(e->ExceptionCheck());
    f.reset();
    e->DeleteLocalRef(host);
    EXPECT_EQ(tavi::test::jvmOutput(), "");
}

}  // namespace
