// JVM host: creates the test binary's Java VM in a GoogleTest environment and supplies main().
// The VM's own output goes through a vfprintf hook, so warnings of -Xcheck:jni are seen and turned
// into failures of the test during which they appeared.
#include "tests/support/jvm_host.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

// The leak checker's entry, present only in sanitizer builds.
extern "C" __attribute__((weak)) void __lsan_do_leak_check();

namespace tavi::test {
namespace {

JavaVM *g_vm = nullptr;
// JVM threads may still print while the process exits, after static destructors have run, so
// what they write to is never destroyed.
std::mutex &g_out_lock = *new std::mutex;
std::string &g_out = *new std::string;
std::vector<std::string> g_warned_tests;

jint JNICALL vm_vfprintf([[maybe_unused]] FILE *stream, const char *fmt, va_list args) {
    char buf[4096];
    int n = vsnprintf(buf, sizeof buf, fmt, args);
    if (n < 0) return n;
    {
        std::lock_guard<std::mutex> hold(g_out_lock);
        g_out += buf;
    }
    fputs(buf, stderr);
    return n;
}

bool has_warning(const std::string &text) {
    return text.find("WARNING") != std::string::npos ||
           text.find("FATAL ERROR") != std::string::npos;
}

class JvmEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        if (g_vm != nullptr) return;
        std::string class_path = std::string("-Djava.class.path=") + TAVI_FIXTURES_JAR;
        // The phone's default charset, so that String.getBytes() gives UTF-8 whatever the locale.
        JavaVMOption options[4];
        options[0].optionString = const_cast<char *>(class_path.c_str());
        options[1].optionString = const_cast<char *>("-Xcheck:jni");
        options[2].optionString = const_cast<char *>("vfprintf");
        options[2].extraInfo = reinterpret_cast<void *>(&vm_vfprintf);
        options[3].optionString = const_cast<char *>("-Dfile.encoding=UTF-8");
        JavaVMInitArgs args{};
        args.version = JNI_VERSION_1_8;
        args.nOptions = 4;
        args.options = options;
        args.ignoreUnrecognized = JNI_FALSE;
        JNIEnv *e = nullptr;
        jint rc = JNI_CreateJavaVM(&g_vm, reinterpret_cast<void **>(&e), &args);
        ASSERT_EQ(rc, JNI_OK) << "JNI_CreateJavaVM failed";
    }
};

class WarningListener : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo &) override { clearJvmOutput(); }
    void OnTestEnd(const ::testing::TestInfo &info) override {
        std::string out = jvmOutput();
        if (has_warning(out)) {
            std::string name = std::string(info.test_suite_name()) + "." + info.name();
            fprintf(stderr, "[  JVM  ] the JVM printed a warning during %s:\n%s\n", name.c_str(),
                    out.c_str());
            g_warned_tests.push_back(name);
        }
    }
};

}  // namespace

JavaVM *jvm() { return g_vm; }

JNIEnv *env() {
    if (g_vm == nullptr) return nullptr;
    JNIEnv *e = nullptr;
    if (g_vm->GetEnv(reinterpret_cast<void **>(&e), JNI_VERSION_1_6) == JNI_EDETACHED) {
        g_vm->AttachCurrentThread(reinterpret_cast<void **>(&e), nullptr);
    }
    return e;
}

jclass findClass(const char *slashed_name) {
    JNIEnv *e = env();
    jclass local = e->FindClass(slashed_name);
    if (local == nullptr) {
        e->ExceptionDescribe();
        e->ExceptionClear();
        ADD_FAILURE() << "class not found: " << slashed_name;
        return nullptr;
    }
    auto global = static_cast<jclass>(e->NewGlobalRef(local));
    e->DeleteLocalRef(local);
    return global;
}

void loadNative(const char *path) {
    JNIEnv *e = env();
    jclass loader = e->FindClass("tavi/test/NativeLoader");
    ASSERT_NE(loader, nullptr) << "tavi/test/NativeLoader missing from the fixtures";
    jmethodID load = e->GetStaticMethodID(loader, "loadNative", "(Ljava/lang/String;)V");
    ASSERT_NE(load, nullptr);
    jstring jpath = e->NewStringUTF(path);
    e->CallStaticVoidMethod(loader, load, jpath);
    bool failed = e->ExceptionCheck();
    if (failed) {
        e->ExceptionDescribe();
        e->ExceptionClear();
    }
    e->DeleteLocalRef(jpath);
    e->DeleteLocalRef(loader);
    ASSERT_FALSE(failed) << "System.load failed for " << path;
}

std::string jvmOutput() {
    std::lock_guard<std::mutex> hold(g_out_lock);
    return g_out;
}

void clearJvmOutput() {
    std::lock_guard<std::mutex> hold(g_out_lock);
    g_out.clear();
}

std::string takeJavaText(jstring text) {
    JNIEnv *e = env();
    if (e->ExceptionCheck() || text == nullptr) {
        e->ExceptionClear();
        if (text != nullptr) e->DeleteLocalRef(text);
        return "<call failed>";
    }
    const char *chars = e->GetStringUTFChars(text, nullptr);
    std::string out = chars != nullptr ? chars : "";
    if (chars != nullptr) e->ReleaseStringUTFChars(text, chars);
    e->DeleteLocalRef(text);
    return out;
}

}  // namespace tavi::test

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new tavi::test::JvmEnvironment);
    ::testing::UnitTest::GetInstance()->listeners().Append(new tavi::test::WarningListener);
    int rc = RUN_ALL_TESTS();
    if (!tavi::test::g_warned_tests.empty()) {
        fprintf(stderr, "[  JVM  ] %zu test(s) made the JVM print warnings\n",
                tavi::test::g_warned_tests.size());
        rc = 1;
    }
    fflush(stdout);
    fflush(stderr);
    // The VM is never destroyed, so its threads still run while exit() would run the static
    // destructors of libjvm. Among those is the table of the VM's own signal handlers, which the
    // VM's watcher thread keeps comparing with the installed ones under -Xcheck:jni: once freed
    // (and filled by the allocator) it no longer matches, and the VM prints "SIGSEGV handler
    // modified!" with its handler table. The leak checker, which exit() would run, is run here,
    // and the process ends without running those destructors.
    if (__lsan_do_leak_check != nullptr) __lsan_do_leak_check();
    _exit(rc);
}
