// Tests of the JNI utilities inside a real Java VM: the kept VM and per-thread environments,
// engine codes carried by com.tallgrass.qxa.QxaException in both directions, calls and field reads
// by name for every type, object creation, string arrays and the modified UTF-8 check.
#include "dm/sdk/source/platform/jnu.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "dm/sdk/source/platform/qxa_pl.h"
#include "tests/support/jvm_host.h"
#include "tests/support/log_capture.h"
#include "tests/dm/support/engine_codes.h"

namespace {

using namespace tavi::test::dm::codes;

using tavi::test::env;

// Native body that the fixture binds to the probe's raise method. JNU_throw only leaves an
// exception pending; Java sees it once this function returns. The cast keeps the low 16 bits of
// the code.
void JNICALL nativeRaise(JNIEnv *, jclass, jint code) { JNU_throw(static_cast<uint16_t>(code)); }

// The kept VM and the probe class are shared by the whole suite, while each test gets a new probe
// object, so its counter and fields do not carry over. The probe is a local reference and may be
// used only on the thread that runs the test.
class Jnu : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Has to come first: JNU_GetEnv and JNU_throw take no environment and depend on the VM
        // kept here.
        JNU_SetJVM(tavi::test::jvm());
        probeClass = tavi::test::findClass("tavi/dmtest/JnuProbe");
        // The signature "(I)V" must agree with the parameters of nativeRaise after the environment
        // and class. RegisterNatives does not check the C++ side, so a mismatch would show only
        // when Java calls the method.
        JNINativeMethod raise = {const_cast<char *>("raise"), const_cast<char *>("(I)V"),
                                 reinterpret_cast<void *>(&nativeRaise)};
        ASSERT_EQ(env()->RegisterNatives(probeClass, &raise, 1), 0);
    }

    void SetUp() override {
        JNIEnv *e = env();
        jmethodID ctor = e->GetMethodID(probeClass, "<init>", "()V");
        probe = e->NewObject(probeClass, ctor);
        ASSERT_NE(probe, nullptr);
    }
    void TearDown() override {
        // A pending exception fails the test that left it and is then cleared, since most JNI
        // calls must not be made while one is pending and the next test would suffer for it.
        EXPECT_FALSE(env()->ExceptionCheck()) << "a test left a Java exception pending";
        env()->ExceptionClear();
        env()->DeleteLocalRef(probe);
    }

    // Reads the probe's call counter. The flag is not looked at: a failed read gives 0 and leaves
    // an exception pending, which TearDown reports.
    int calls() {
        jboolean failed = JNI_TRUE;
        return JNU_GetFieldByName(env(), &failed, probe, "calls", "I").i;
    }

    static jclass probeClass;
    jobject probe = nullptr;
};
jclass Jnu::probeClass = nullptr;

TEST_F(Jnu, KeepsTheFirstVmAndGivesAttachedThreadsTheirEnvironment) {
    EXPECT_EQ(JNU_SetJVM(reinterpret_cast<JavaVM *>(0x1234)), 0x10004);  // ignored: one is kept
    // Getting the test's own environment back shows that the made-up VM pointer above was not
    // stored.
    EXPECT_EQ(JNU_GetEnv(), env());

    // Starts non-null, so the null seen after the join must come from JNU_GetEnv: a thread unknown
    // to the VM gets no environment and is not attached on the quiet.
    JNIEnv *unattached = reinterpret_cast<JNIEnv *>(1);
    std::thread([&unattached] { unattached = JNU_GetEnv(); }).join();
    EXPECT_EQ(unattached, nullptr);

    tavi::test::LogCapture cap;
    JNIEnv *attachedEnv = nullptr;
    JNIEnv *afterDetach = reinterpret_cast<JNIEnv *>(1);
    int32_t id = 0;
    jint result = JNI_ERR;
    // All steps run on one thread because attachment belongs to the calling thread. The captured
    // variables may be read only after the join.
    std::thread([&] {
        id = QXA_PL_getCurrentThreadId();
        result = JNU_AttachCurrentThread();
        attachedEnv = JNU_GetEnv();
        JNU_DetachCurrentThread();
        afterDetach = JNU_GetEnv();
    }).join();
    EXPECT_EQ(result, JNI_OK);
    // Only compared with null: this environment belonged to a thread that has since detached and
    // must not be used here.
    EXPECT_NE(attachedEnv, nullptr);
    EXPECT_EQ(afterDetach, nullptr);
    auto lines = cap.lines();
    // One line in all, so a successful detach logs nothing.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].tag, "qxa_native");
    EXPECT_EQ(lines[0].prio, 3);  // debug when the attach worked
    EXPECT_EQ(lines[0].text,
              "JNU_AttachCurrentThread() returned 0 for thread " + std::to_string(id));
}

// The message is read as an unsigned 32-bit decimal number and cut to its low 16 bits: 65553 is
// 0x10011 and gives 0x11. Text that is not such a number gives 0x10, and so does a number whose
// low bits are zero, such as 65536.
TEST_F(Jnu, JavaFailuresComeBackAsEngineCodes) {
    const struct {
        const char *message;  // null: the exception has no message
        uint16_t code;
    } cases[] = {
        {"25602", 0x6402},
        {"24577", 0x6001},
        {"4294934529", 0x8001},  // a code from 0x8000 as its
                                 // 32-bit sign extension
        {"65553", 0x11},         // only the low 16 bits count
        {nullptr, 0x10},
        {"", 0x10},
        {"abc", 0x10},
        {"12a", 0x10},
        {" 17", 0x10},
        {"-17", 0x10},
        {"4294967296", 0x10},  // overflow
        {"0", 0x10},           // a failure, even when its message reads as success
        {"65536", 0x10},
    };
    JNIEnv *e = env();
    for (const auto &c : cases) {
        jstring message = c.message != nullptr ? e->NewStringUTF(c.message) : nullptr;
        jboolean thrown = JNI_FALSE;
        JNU_CallMethodByName(e, &thrown, probe, "failWith", "(Ljava/lang/String;)V", message);
        EXPECT_TRUE(thrown);
        // JNU_handleException both reads the code and clears the exception, which lets the next
        // pass make JNI calls again.
        EXPECT_EQ(JNU_handleException(e), c.code) << (c.message ? c.message : "(null)");
        EXPECT_FALSE(e->ExceptionCheck());
        if (message != nullptr) e->DeleteLocalRef(message);
    }
    // Zero means that no exception was pending. That is why a message of "0" has to become 0x10
    // above: otherwise a failure would look like success.
    EXPECT_EQ(JNU_handleException(e), 0);  // nothing pending

    // Any other exception is read the same way; its text is no number.
    jboolean thrown = JNI_FALSE;
    JNU_CallMethodByName(e, &thrown, probe, "failPlainly", "(I)V", 9);
    EXPECT_TRUE(thrown);
    EXPECT_EQ(JNU_handleException(e), 0x10);
}

// Checks the text Java sees for a code raised by nativeRaise. Codes from 0x8000 are sign-extended
// to 32 bits and written unsigned: 0x8001 becomes 0xFFFF8001, which is 4294934529, while 0x7FFF
// stays 32767.
TEST_F(Jnu, EngineCodesThrownToJavaCarryTheirDecimalText) {
    JNIEnv *e = env();
    jmethodID raiseAndCatch =
        e->GetStaticMethodID(probeClass, "raiseAndCatch", "(I)Ljava/lang/String;");
    ASSERT_NE(raiseAndCatch, nullptr);
    const struct {
        int code;
        const char *text;  // null: nothing raised
    } cases[] = {
        {0x6001, "24577"},      {0x10, "16"},           {0x7FFF, "32767"},
        {0x8001, "4294934529"}, {0xFFFF, "4294967295"}, {0, nullptr},
    };
    for (const auto &c : cases) {
        auto text =
            static_cast<jstring>(e->CallStaticObjectMethod(probeClass, raiseAndCatch, c.code));
        ASSERT_FALSE(e->ExceptionCheck());
        if (c.text == nullptr) {
            EXPECT_EQ(text, nullptr);
            continue;
        }
        ASSERT_NE(text, nullptr);
        const char *chars = e->GetStringUTFChars(text, nullptr);
        EXPECT_STREQ(chars, c.text);
        e->ReleaseStringUTFChars(text, chars);
        // Released on each pass, because local references otherwise pile up while the native code
        // keeps running.
        e->DeleteLocalRef(text);
    }
}

// Codes on both sides of 0x8000 must survive the trip through text. 0x8003 goes out as 4294934531
// and comes back by its low 16 bits.
TEST_F(Jnu, ThrowAndHandleRoundTrip) {
    JNIEnv *e = env();
    for (int code : {0x11, 0x6003, 0x7FFF, 0x8000, 0x8001, 0x8003, 0xFFFE, 0xFFFF}) {
        JNU_throw(static_cast<uint16_t>(code));
        ASSERT_TRUE(e->ExceptionCheck());
        EXPECT_EQ(JNU_handleException(e), code);
    }
    // Zero is success and raises nothing.
    JNU_throw(0);
    EXPECT_FALSE(e->ExceptionCheck());
}

// The type after the closing bracket of the signature decides which jvalue member holds the
// result, so every check reads the member that matches its signature.
TEST_F(Jnu, CallsByNameForEveryReturnType) {
    JNIEnv *e = env();
    // Starts true, so the call itself must reset it.
    jboolean thrown = JNI_TRUE;
    EXPECT_EQ(JNU_CallMethodByName(e, &thrown, probe, "isFlag", "()Z").z, JNI_TRUE);
    EXPECT_FALSE(thrown);
    EXPECT_EQ(JNU_CallMethodByName(e, nullptr, probe, "getSmall", "()B").b, -7);
    EXPECT_EQ(JNU_CallMethodByName(e, nullptr, probe, "getLetter", "()C").c, 'q');
    EXPECT_EQ(JNU_CallMethodByName(e, nullptr, probe, "getMedium", "()S").s, -1234);
    // Arguments travel as C varargs, which nothing converts to the Java signature: their C++ types
    // have to fit it.
    EXPECT_EQ(JNU_CallMethodByName(e, nullptr, probe, "add", "(II)I", 40, 2).i, 42);
    EXPECT_EQ(JNU_CallMethodByName(e, nullptr, probe, "getBig", "()J").j, 1LL << 40);
    EXPECT_FLOAT_EQ(JNU_CallMethodByName(e, nullptr, probe, "getRatio", "()F").f, 0.5f);
    EXPECT_DOUBLE_EQ(JNU_CallMethodByName(e, nullptr, probe, "getPrecise", "()D").d, -2.25);
    jstring who = e->NewStringUTF("engine");
    auto greeting =
        static_cast<jstring>(JNU_CallMethodByName(e, nullptr, probe, "greet",
                                                  "(Ljava/lang/String;)Ljava/lang/String;", who)
                                 .l);
    ASSERT_NE(greeting, nullptr);
    const char *chars = e->GetStringUTFChars(greeting, nullptr);
    EXPECT_STREQ(chars, "hello engine");
    e->ReleaseStringUTFChars(greeting, chars);
    auto numbers =
        static_cast<jintArray>(JNU_CallMethodByName(e, nullptr, probe, "getNumbers", "()[I").l);
    ASSERT_NE(numbers, nullptr);
    EXPECT_EQ(e->GetArrayLength(numbers), 3);
    // A void method gives a zeroed jvalue, and j spans all eight bytes of the union.
    jvalue none = JNU_CallMethodByName(e, &thrown, probe, "remember", "(I)V", 77);
    EXPECT_EQ(none.j, 0);
    EXPECT_FALSE(thrown);
    EXPECT_EQ(JNU_GetFieldByName(e, nullptr, probe, "lastArgument", "I").i, 77);
    // Eight getters and sums, then greet, getNumbers and remember make eleven. Field reads do not
    // count as calls.
    EXPECT_EQ(calls(), 11);
    e->DeleteLocalRef(who);
    e->DeleteLocalRef(greeting);
    e->DeleteLocalRef(numbers);
}

TEST_F(Jnu, ExceptionFlagIsSetOnlyWhenTheMethodThrew) {
    JNIEnv *e = env();
    jboolean thrown = JNI_TRUE;
    jvalue value = JNU_CallMethodByName(e, &thrown, probe, "remember", "(I)V", 5);
    EXPECT_FALSE(thrown);
    EXPECT_EQ(value.j, 0);
    value = JNU_CallMethodByName(e, &thrown, probe, "failPlainly", "(I)V", 6);
    EXPECT_TRUE(thrown);
    EXPECT_EQ(value.j, 0);
    // The exception has to go before the next field lookup, which must not run while one is
    // pending.
    e->ExceptionClear();
    // The value 6 shows that the method did run and stored its argument before it threw.
    EXPECT_EQ(JNU_GetFieldByName(e, nullptr, probe, "lastArgument", "I").i, 6);
}

// A failed lookup gives a zero value and sets the flag, but the VM's own exception stays pending,
// so the caller has to clear it before going on.
TEST_F(Jnu, MissingMethodsAndFieldsGiveZeroWithTheVmExceptionPending) {
    JNIEnv *e = env();
    jboolean thrown = JNI_FALSE;
    int before = calls();
    jvalue value = JNU_CallMethodByName(e, &thrown, probe, "noSuchMethod", "()I");
    EXPECT_EQ(value.j, 0);
    EXPECT_TRUE(thrown);
    // The text of the VM's lookup error is no number, so it maps to the general code 0x10.
    EXPECT_EQ(JNU_handleException(e), 0x10);
    value = JNU_CallMethodByName(e, &thrown, probe, "add", "(I)I", 1);  // wrong signature
    EXPECT_EQ(value.j, 0);
    EXPECT_TRUE(thrown);
    e->ExceptionClear();
    value = JNU_GetFieldByName(e, &thrown, probe, "noSuchField", "I");
    EXPECT_EQ(value.j, 0);
    EXPECT_TRUE(thrown);
    e->ExceptionClear();
    // The field exists as an int, but lookup goes by name and type together, so asking for a long
    // finds nothing.
    value = JNU_GetFieldByName(e, &thrown, probe, "count", "J");  // wrong type
    EXPECT_TRUE(thrown);
    e->ExceptionClear();
    // The counter has not moved, so none of the failed lookups ran a method.
    EXPECT_EQ(calls(), before);

    // Null arguments call nothing and raise nothing.
    value = JNU_CallMethodByName(e, &thrown, nullptr, "add", "(II)I", 1, 2);
    EXPECT_EQ(value.j, 0);
    // The flag was still true from the field lookup above, so this call must have written it.
    EXPECT_FALSE(thrown);
    value = JNU_CallMethodByName(e, &thrown, probe, nullptr, "(II)I", 1, 2);
    EXPECT_EQ(value.j, 0);
    value = JNU_GetFieldByName(e, &thrown, probe, "count", nullptr);
    EXPECT_EQ(value.j, 0);
    value = JNU_CallMethodByName(nullptr, nullptr, probe, "add", "(II)I", 1, 2);
    EXPECT_EQ(value.j, 0);
}

TEST_F(Jnu, FieldsByNameForEveryType) {
    JNIEnv *e = env();
    jboolean thrown = JNI_TRUE;
    EXPECT_EQ(JNU_GetFieldByName(e, &thrown, probe, "flag", "Z").z, JNI_TRUE);
    EXPECT_FALSE(thrown);
    EXPECT_EQ(JNU_GetFieldByName(e, nullptr, probe, "small", "B").b, -7);
    EXPECT_EQ(JNU_GetFieldByName(e, nullptr, probe, "letter", "C").c, 'q');
    EXPECT_EQ(JNU_GetFieldByName(e, nullptr, probe, "medium", "S").s, -1234);
    EXPECT_EQ(JNU_GetFieldByName(e, nullptr, probe, "count", "I").i, 42);
    // This value has no bit set in its low 32 bits, so a read narrowed to an int would give 0.
    EXPECT_EQ(JNU_GetFieldByName(e, nullptr, probe, "big", "J").j, 1LL << 40);
    EXPECT_FLOAT_EQ(JNU_GetFieldByName(e, nullptr, probe, "ratio", "F").f, 0.5f);
    EXPECT_DOUBLE_EQ(JNU_GetFieldByName(e, nullptr, probe, "precise", "D").d, -2.25);
    jobject name = JNU_GetFieldByName(e, nullptr, probe, "name", "Ljava/lang/String;").l;
    ASSERT_NE(name, nullptr);
    jobject numbers = JNU_GetFieldByName(e, nullptr, probe, "numbers", "[I").l;
    ASSERT_NE(numbers, nullptr);
    // Object fields come back as new local references, which the caller deletes.
    e->DeleteLocalRef(name);
    e->DeleteLocalRef(numbers);
}

TEST_F(Jnu, NewObjectByName) {
    JNIEnv *e = env();
    jstring name = e->NewStringUTF("made");
    // A constructor's signature always returns V. The int and the string after it are passed as
    // varargs.
    jobject made =
        JNU_NewObjectByName(e, "tavi/dmtest/JnuProbe", "(ILjava/lang/String;)V", 9, name);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(JNU_GetFieldByName(e, nullptr, made, "count", "I").i, 9);
    e->DeleteLocalRef(made);
    e->DeleteLocalRef(name);

    // A missing class, like the missing constructor below, gives null with an exception pending
    // that the caller has to clear.
    EXPECT_EQ(JNU_NewObjectByName(e, "tavi/dmtest/NoSuchClass", "()V"), nullptr);
    EXPECT_TRUE(e->ExceptionCheck());
    e->ExceptionClear();
    // The literal is a long long because the J parameter is taken from the varargs as 64 bits.
    EXPECT_EQ(JNU_NewObjectByName(e, "tavi/dmtest/JnuProbe", "(J)V", 1LL), nullptr);
    EXPECT_TRUE(e->ExceptionCheck());
    e->ExceptionClear();
    // A null class name gives null without raising anything; TearDown would report a pending
    // exception.
    EXPECT_EQ(JNU_NewObjectByName(e, nullptr, "()V"), nullptr);
}

TEST_F(Jnu, StringArrays) {
    JNIEnv *e = env();
    jobjectArray array = JNU_NewStringArray(e, 3);
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(e->GetArrayLength(array), 3);
    jobject first = e->GetObjectArrayElement(array, 0);
    jobject last = e->GetObjectArrayElement(array, 2);
    EXPECT_TRUE(e->IsSameObject(first, last)) << "one empty string fills every slot";
    e->DeleteLocalRef(first);
    e->DeleteLocalRef(last);

    char *text = nullptr;
    ASSERT_EQ(JNU_GetStringArrayElement(e, array, 1, &text), 0);
    EXPECT_STREQ(text, "");
    // The element text is a copy from the engine's allocator, and the caller frees it each time.
    QXA_PL_free(text);

    // Modified UTF-8: two- and three-byte sequences, and NUL as C0 80.
    const jchar units[] = {0x00E9, 0x20AC, 0x0000, 'x'};
    // The length is passed explicitly because the third unit is zero and would end a terminated
    // string.
    jstring special = e->NewString(units, 4);
    e->SetObjectArrayElement(array, 1, special);
    ASSERT_EQ(JNU_GetStringArrayElement(e, array, 1, &text), 0);
    // The zero unit takes two non-zero bytes, so the C string does not stop there and the
    // comparison reaches the final x.
    EXPECT_STREQ(text, "\xC3\xA9\xE2\x82\xAC\xC0\x80x");
    EXPECT_TRUE(JNU_checkUtfString(e, text));
    QXA_PL_free(text);
    e->DeleteLocalRef(special);

    e->SetObjectArrayElement(array, 2, nullptr);
    // Junk on entry, so the null below must be written by the failing call. A null slot and an
    // index past the end both give 0x11.
    text = reinterpret_cast<char *>(1);
    EXPECT_EQ(JNU_GetStringArrayElement(e, array, 2, &text), 0x11);
    EXPECT_EQ(text, nullptr);
    text = reinterpret_cast<char *>(1);
    EXPECT_EQ(JNU_GetStringArrayElement(e, array, 3, &text), 0x11);  // beyond the end
    EXPECT_EQ(text, nullptr);
    EXPECT_FALSE(e->ExceptionCheck()) << "the index failure is cleared";
    EXPECT_EQ(JNU_GetStringArrayElement(e, nullptr, 0, &text), kQxaBadArgument);
    EXPECT_EQ(JNU_GetStringArrayElement(e, array, 0, nullptr), kQxaBadArgument);
    e->DeleteLocalRef(array);

    jobjectArray empty = JNU_NewStringArray(e, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(e->GetArrayLength(empty), 0);
    e->DeleteLocalRef(empty);
    // A negative length gives null, and here too no exception may be left for TearDown to find.
    EXPECT_EQ(JNU_NewStringArray(e, -1), nullptr);
}

// The lead byte fixes how many continuation bytes, 0x80 to 0xBF, must follow: 0xE2 asks for two,
// so 0x28 in second place is refused. Four-byte leads are refused because modified UTF-8 writes
// such characters as two three-byte surrogate halves.
TEST_F(Jnu, ModifiedUtf8Check) {
    const struct {
        const char *text;
        bool ok;
    } cases[] = {
        {"", true},
        {"plain ascii", true},
        {"\xC3\xA9", true},
        {"\xE2\x82\xAC", true},
        {"\xC0\x80", true},           // NUL, as modified UTF-8 writes it
        {"\xED\xA0\x80", true},       // a surrogate half, as modified UTF-8 writes it
        {"a\x80", false},             // lone continuation byte
        {"\xC3", false},              // cut at the end
        {"\xE2\x82", false},          // cut at the end
        {"\xE2\x28\xA1", false},      // second byte not a continuation
        {"\xF0\x9F\x98\x80", false},  // four-byte lead
        {"\xFF", false},
        {"ok\xC3\xA9ok\xF8", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(JNU_checkUtfString(env(), c.text), c.ok) << testing::PrintToString(c.text);
        // What the check accepts, the VM takes without complaint.
        if (c.ok) {
            jstring s = env()->NewStringUTF(c.text);
            EXPECT_NE(s, nullptr);
            env()->DeleteLocalRef(s);
        }
    }
    EXPECT_FALSE(JNU_checkUtfString(env(), nullptr));
    // The check looks at the bytes alone and must not touch the environment, so null is accepted
    // for it.
    EXPECT_TRUE(JNU_checkUtfString(nullptr, "no environment needed"));
}

}  // namespace
