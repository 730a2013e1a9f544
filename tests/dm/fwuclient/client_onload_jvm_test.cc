// Tests of the firmware-update client library's load hook inside a real Java VM: loading the
// library binds its natives, and the hook keeps the VM and answers JNI 1.2.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "tests/support/jvm_host.h"

namespace {

TEST(ClientOnLoad, LoadsAndBindsTheLoggerNatives) {
    // Only this library is loaded through Java here, so the logger's natives bind to its copy.
    tavi::test::loadNative(FOTACLIENT_PATH);
    JNIEnv *e = tavi::test::env();
    jclass logClass = tavi::test::findClass("com/tallgrass/qxa/log/QxaAgnosticLog");
    jmethodID isRls = e->GetStaticMethodID(logClass, "isRls", "()Z");
    EXPECT_EQ(e->CallStaticBooleanMethod(logClass, isRls), JNI_FALSE);
    EXPECT_FALSE(e->ExceptionCheck());
    for (const char *name : {"initIDs", "terminate"}) {
        jmethodID method = e->GetStaticMethodID(logClass, name, "()V");
        e->CallStaticVoidMethod(logClass, method);
        EXPECT_FALSE(e->ExceptionCheck()) << name;
    }
    e->DeleteGlobalRef(logClass);

    void *library = dlopen(FOTACLIENT_PATH, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    using OnLoad = jint (*)(JavaVM *, void *);
    auto onLoad = reinterpret_cast<OnLoad>(dlsym(library, "JNI_OnLoad"));
    ASSERT_NE(onLoad, nullptr);
    EXPECT_EQ(onLoad(tavi::test::jvm(), nullptr), 0x10002);
    // Engine internals stay hidden: only the load hook and the natives are exported.
    EXPECT_EQ(dlsym(library, "JNU_SetJVM"), nullptr);
    EXPECT_EQ(dlsym(library, "QXA_PL_malloc"), nullptr);
    dlclose(library);
}

}  // namespace
