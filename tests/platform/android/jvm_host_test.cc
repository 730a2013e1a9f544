// Self-test of the JVM host: the VM exists, fixture classes load through the application class
// loader, and the VM's own output is captured (so -Xcheck:jni warnings can fail a test).
#include "tests/support/jvm_host.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(JvmHost, FindsFixtureClasses) {
    ASSERT_NE(tavi::test::jvm(), nullptr);
    jclass cls = tavi::test::findClass("tavi/test/NativeLoader");
    ASSERT_NE(cls, nullptr);
    tavi::test::env()->DeleteGlobalRef(cls);
}

TEST(JvmHost, NativeThreadsAttach) {
    bool ok = false;
    std::thread t([&ok] {
        JNIEnv *e = tavi::test::env();
        jclass cls = e->FindClass("tavi/test/NativeLoader");
        ok = cls != nullptr;
        if (cls != nullptr) e->DeleteLocalRef(cls);
        tavi::test::jvm()->DetachCurrentThread();
    });
    t.join();
    EXPECT_TRUE(ok);
}

TEST(JvmHost, LoadsANativeLibrary) { tavi::test::loadNative(LOG_LIB_PATH); }

}  // namespace
