// Tests of the log output towards the Java logger inside a real Java VM: once the natives of
// com.tallgrass.qxa.log.QxaAgnosticLog bind, engine lines reach its logMsg with their prefix and
// engine level; lines that Java cannot take, threads without Java and pending exceptions fall
// back to the Android log; after `terminate` the engine is silent and direct lines go to Android.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/platform/jnu.h"
#include "tests/dm/support/build_paths.h"
#include "tests/support/jvm_host.h"
#include "tests/support/log_capture.h"
#include "tests/dm/support/engine_codes.h"

using namespace tavi::test::dm::codes;

// Declared here so that a test can run the binding step directly with a class of its choice, which
// a call through Java cannot do.
extern "C" JNIEXPORT void JNICALL Java_com_tallgrass_qxa_log_QxaAgnosticLog_initIDs(JNIEnv *,
                                                                                    jclass);

namespace {

using tavi::test::env;

// Each test starts with the engine's logger registered, the Java class bound and both outputs
// empty. A test that calls terminate itself must register the engine's logger again before it
// ends.
class JavaLog : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        tavi::test::loadNative(TDM_TESTLIB_PATH);
        JNU_SetJVM(tavi::test::jvm());
        logClass = tavi::test::findClass("com/tallgrass/qxa/log/QxaAgnosticLog");
    }

    void SetUp() override {
        // The engine's logger has to be registered before engine lines can flow: once terminate
        // has unregistered it, the QXA_LOG macros write nothing.
        ASSERT_EQ(QXA_UTL_Logger_init(GetStringE_QXA_COMPONENT_TYPE), 0);
        callStatic("initIDs");
        takeJavaLines();  // the banner may or may not have reached Java: start empty
        // A direct line takes the level of the line before it, so without this reset a level 6
        // left by an earlier test would turn an expected "4|" into "6|".
        QXA_Client_PL_logPrefix(4, "%s", "");  // an empty pending line at the default level
        cap.clear();
    }

    // Unbinding comes first, so the banner that QXA_UTL_Logger_term writes goes to the Android log
    // and not to Java.
    void TearDown() override {
        callStatic("terminate");
        QXA_UTL_Logger_term();
        EXPECT_FALSE(env()->ExceptionCheck());
    }

    static void callStatic(const char *name) {
        JNIEnv *e = env();
        jmethodID method = e->GetStaticMethodID(logClass, name, "()V");
        // A failed assertion returns from this helper only; the calling test goes on.
        ASSERT_NE(method, nullptr) << name;
        e->CallStaticVoidMethod(logClass, method);
        ASSERT_FALSE(e->ExceptionCheck()) << name;
    }

    // Fetches and empties the lines the Java class has collected, each as "level|text". The
    // calling thread must be attached and have no exception pending.
    static std::vector<std::string> takeJavaLines() {
        JNIEnv *e = env();
        jmethodID take = e->GetStaticMethodID(logClass, "takeLines", "()[Ljava/lang/String;");
        auto array = static_cast<jobjectArray>(e->CallStaticObjectMethod(logClass, take));
        if (e->ExceptionCheck() || array == nullptr) {
            // ExceptionDescribe prints the exception and also clears it, so TearDown does not
            // report it a second time. ASSERT macros cannot be used here because the function
            // returns a value.
            e->ExceptionDescribe();
            ADD_FAILURE() << "takeLines failed";
            return {};
        }
        std::vector<std::string> out;
        for (jsize i = 0; i < e->GetArrayLength(array); ++i) {
            auto s = static_cast<jstring>(e->GetObjectArrayElement(array, i));
            const char *chars = e->GetStringUTFChars(s, nullptr);
            out.emplace_back(chars);
            e->ReleaseStringUTFChars(s, chars);
            // Local references of a native thread are not freed until it detaches, and the
            // threaded tests fetch up to 1200 strings in one call.
            e->DeleteLocalRef(s);
        }
        e->DeleteLocalRef(array);
        return out;
    }

    // Builds the prefix expected for a line logged from this source file. The line number is
    // padded to five places, so 42 becomes "   42".
    static std::string prefix(unsigned line, const char *component) {
        char text[128];
        snprintf(text, sizeof text, "%s.%5u: [%s] ", QXA_UTL_Logger_shortPath(__FILE__), line,
                 component);
        return text;
    }

    static jclass logClass;
    tavi::test::LogCapture cap;
};
jclass JavaLog::logClass = nullptr;

TEST_F(JavaLog, EngineLinesReachJavaWithTheirLevel) {
    // The verbose line below has level 6 and would be dropped under a lower threshold.
    ASSERT_EQ(QXA_UTL_Logger_setDefaultLevel(6), 0);
    // The log macro must stay on the line directly after this one; anything inserted between them
    // makes the expected prefix wrong.
    unsigned first = __LINE__ + 1;
    QXA_LOG_ERROR(E_QXA_COMPONENT_HTTP, "status %d\n", 500);
    unsigned second = __LINE__ + 1;
    QXA_LOG_WARNING(E_QXA_COMPONENT_FUMO, "low battery\n");
    unsigned third = __LINE__ + 1;
    QXA_LOG_VERBOSE(E_QXA_COMPONENT_CORE_MSGQ, "+MsgQueue_create\n");
    QXA_Client_PL_logMsg("direct line\n");  // carries the level of the line before
    EXPECT_EQ(takeJavaLines(), (std::vector<std::string>{
                                   "1|" + prefix(first, "HTTP") + "status 500\n",
                                   "3|" + prefix(second, "FUMO") + "low battery\n",
                                   "6|" + prefix(third, "Core_MsgQ") + "+MsgQueue_create\n",
                                   "6|direct line\n",
                               }));
    EXPECT_TRUE(cap.lines().empty()) << cap.dump();
}

TEST_F(JavaLog, AfterTerminateTheEngineIsSilentAndDirectLinesGoToAndroid) {
    callStatic("terminate");
    EXPECT_EQ(QXA_Client_PL_logGetContext(), nullptr);
    EXPECT_FALSE(QXA_UTL_Logger_isAboveThreshold(E_QXA_COMPONENT_HTTP, 1));
    QXA_LOG_ERROR(E_QXA_COMPONENT_HTTP, "engine line\n");
    // The prefix stays pending until the next message and is joined to it, giving the single line
    // "P after terminate".
    QXA_Client_PL_logPrefix(1, "P ");
    QXA_Client_PL_logMsg("after terminate\n");
    EXPECT_TRUE(takeJavaLines().empty());
    auto lines = cap.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "P after terminate\n");
    // Engine level 1 is an error, which maps to ANDROID_LOG_ERROR, priority 6; this is not the
    // engine's own level 6, verbose.
    EXPECT_EQ(lines[0].prio, 6);
    // term now finds no registered logger: it writes its banner (to Android) and still frees the
    // record (the leak checker watches).
    cap.clear();
    QXA_UTL_Logger_term();
    EXPECT_TRUE(cap.contains("TERMINATING LOGGER"));
    ASSERT_EQ(QXA_UTL_Logger_init(GetStringE_QXA_COMPONENT_TYPE), 0);  // for TearDown
}

TEST_F(JavaLog, BindingAClassWithoutLogMsgKeepsTheAndroidLog) {
    callStatic("terminate");
    ASSERT_EQ(QXA_UTL_Logger_init(GetStringE_QXA_COMPONENT_TYPE), 0);  // re-register the engine
    jclass other = tavi::test::findClass("tavi/dmtest/JnuProbe");
    Java_com_tallgrass_qxa_log_QxaAgnosticLog_initIDs(env(), other);
    EXPECT_FALSE(env()->ExceptionCheck()) << "the failed look-up is cleared";
    cap.clear();
    QXA_LOG_ERROR(E_QXA_COMPONENT_UTIL, "still android\n");
    EXPECT_TRUE(cap.contains("still android"));
    EXPECT_TRUE(takeJavaLines().empty());
    // findClass returns a global reference, which the caller has to release.
    env()->DeleteGlobalRef(other);
}

TEST_F(JavaLog, IsRlsIsFalse) {
    JNIEnv *e = env();
    jmethodID isRls = e->GetStaticMethodID(logClass, "isRls", "()Z");
    EXPECT_EQ(e->CallStaticBooleanMethod(logClass, isRls), JNI_FALSE);
    EXPECT_FALSE(e->ExceptionCheck());
}

TEST_F(JavaLog, TextJavaCannotTakeGoesToAndroidInstead) {
    // JNI strings use modified UTF-8, which has no four-byte sequences, so this emoji cannot be
    // passed on. The next line ends in a lead byte without its continuation byte; the two-byte
    // \xC3\xA9 after it is valid.
    QXA_Client_PL_logMsg("bad \xF0\x9F\x98\x80 emoji\n");
    QXA_Client_PL_logMsg("cut \xC3");
    QXA_Client_PL_logMsg("good \xC3\xA9\n");
    EXPECT_EQ(takeJavaLines(), (std::vector<std::string>{"4|good \xC3\xA9\n"}));
    EXPECT_TRUE(cap.contains("bad \xF0\x9F\x98\x80 emoji"));
    EXPECT_TRUE(cap.contains("cut \xC3"));
}

TEST_F(JavaLog, AJavaLoggerFailureIsCleared) {
    JNIEnv *e = env();
    jmethodID fail = e->GetStaticMethodID(logClass, "failNextCall", "()V");
    e->CallStaticVoidMethod(logClass, fail);
    ASSERT_FALSE(e->ExceptionCheck());
    QXA_Client_PL_logMsg("lost to the failing logger\n");
    EXPECT_FALSE(e->ExceptionCheck());
    QXA_Client_PL_logMsg("next line\n");
    // Only "next line" was recorded: the failure costs one line and leaves the binding working.
    EXPECT_EQ(takeJavaLines().size(), 1u);
}

TEST_F(JavaLog, APendingExceptionStaysTheCallersAndTheLineGoesToAndroid) {
    JNIEnv *e = env();
    JNU_throw(kQxaBadArgument);
    ASSERT_TRUE(e->ExceptionCheck());
    QXA_Client_PL_logMsg("while failing\n");
    EXPECT_TRUE(e->ExceptionCheck()) << "logging must not swallow the caller's exception";
    // This also clears the exception, which must happen before takeJavaLines makes further JNI
    // calls.
    EXPECT_EQ(JNU_handleException(e), kQxaBadArgument);
    EXPECT_TRUE(cap.contains("while failing"));
    EXPECT_TRUE(takeJavaLines().empty());
}

TEST_F(JavaLog, ThreadsWithoutJavaUseTheAndroidLog) {
    // This thread never attaches to the VM, so it has no JNIEnv to call Java with.
    std::thread([] {
        pthread_setname_np(pthread_self(), "plain-native");
        QXA_LOG_ERROR(E_QXA_COMPONENT_COMM, "from a plain thread\n");
    }).join();
    EXPECT_TRUE(takeJavaLines().empty());
    auto lines = cap.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].tag, "qXA (plain-native)");
}

TEST_F(JavaLog, EightAttachedThreadsDeliverWholeLines) {
    constexpr int kThreads = 8;
    constexpr int kLines = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            JavaVM *vm = tavi::test::jvm();
            JNIEnv *e = nullptr;
            vm->AttachCurrentThread(reinterpret_cast<void **>(&e), nullptr);
            for (int i = 0; i < kLines; ++i) {
                // The run of x differs in length per thread, 30 for t=0 up to 37 for t=7, so a cut
                // or mixed line does not match its own t.
                QXA_LOG_INFO(E_QXA_COMPONENT_CORE_DL, "t=%d i=%d %s\n", t, i,
                             std::string(30 + t, 'x').c_str());
            }
            vm->DetachCurrentThread();
        });
    }
    for (auto &th : threads) th.join();
    auto lines = takeJavaLines();
    ASSERT_EQ(lines.size(), size_t(kThreads * kLines));
    std::vector<int> next(kThreads, 0);
    for (const std::string &line : lines) {
        int t = -1, i = -1;
        size_t at = line.find("] t=");
        ASSERT_NE(at, std::string::npos) << line;
        ASSERT_EQ(sscanf(line.c_str() + at, "] t=%d i=%d", &t, &i), 2);
        // Checked before t is used as an index into next.
        ASSERT_TRUE(t >= 0 && t < kThreads);
        EXPECT_EQ(line.substr(0, 2), "4|");
        // The leading space anchors the run: for t=0, a line with 31 x would otherwise still end
        // in the expected 30.
        std::string tail(1, ' ');
        tail.append(static_cast<size_t>(30 + t), 'x');
        tail.push_back('\n');
        EXPECT_TRUE(line.ends_with(tail)) << line;
        EXPECT_NE(line.find("[Core_DL] t="), std::string::npos);
        // Threads may interleave, but each one's lines must arrive in order. Together with the
        // total of 800 this rules out lost and repeated lines.
        EXPECT_EQ(i, next[t]);
        next[t] = i + 1;
    }
    EXPECT_TRUE(cap.lines().empty());
}

TEST_F(JavaLog, BindingAndUnbindingWhileThreadsLogLosesNoLine) {
    // Lines written straight to the platform log while the Java side binds and unbinds its
    // logger must each arrive exactly once, at Java or at the Android log, and never touch a
    // released class reference.
    constexpr int kThreads = 4;
    constexpr int kLines = 300;
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &go] {
            JavaVM *vm = tavi::test::jvm();
            JNIEnv *e = nullptr;
            vm->AttachCurrentThread(reinterpret_cast<void **>(&e), nullptr);
            while (!go) std::this_thread::yield();
            // Direct lines are used because engine lines are silenced between terminate and the
            // next registration, so their number could not be predicted.
            for (int i = 0; i < kLines; ++i) QXA_Client_PL_logMsg("toggle t=%d i=%d\n", t, i);
            vm->DetachCurrentThread();
        });
    }
    // Releases all threads together, so that their logging overlaps the rebinding below.
    go = true;
    for (int round = 0; round < 50; ++round) {
        callStatic("terminate");
        callStatic("initIDs");
    }
    for (auto &th : threads) th.join();
    size_t atJava = 0;
    for (const std::string &line : takeJavaLines()) {
        // Counts only the marked lines, since binding and unbinding may log lines of their own.
        if (line.find("toggle t=") != std::string::npos) ++atJava;
    }
    // How the lines split between the two logs varies from run to run, but the sum must be 4 * 300
    // = 1200: a lost line lowers it and a line delivered twice raises it.
    EXPECT_EQ(atJava + cap.count("toggle t="), size_t(kThreads * kLines));
    // terminate also unregistered the engine's logger: give TearDown one to end.
    QXA_UTL_Logger_term();
    ASSERT_EQ(QXA_UTL_Logger_init(GetStringE_QXA_COMPONENT_TYPE), 0);
}

}  // namespace
