// Tests of the firmware-update client library's load hooks inside a real Java VM: loading the
// library binds its natives, the load hook keeps the VM and answers JNI 1.2, the unload hook is
// there, and only the library's interface is visible.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "tests/dm/support/build_paths.h"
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
    using OnUnload = void (*)(JavaVM *, void *);
    auto onUnload = reinterpret_cast<OnUnload>(dlsym(library, "JNI_OnUnload"));
    ASSERT_NE(onUnload, nullptr);
    onUnload(tavi::test::jvm(), nullptr);  // nothing to release: the service stopped the client
    // Engine and framework internals stay hidden; the event codec and the storage overrides are
    // part of the interface.
    EXPECT_EQ(dlsym(library, "JNU_SetJVM"), nullptr);
    EXPECT_EQ(dlsym(library, "QXA_PL_malloc"), nullptr);
    EXPECT_EQ(dlsym(library, "DMA_postEvent"), nullptr);
    EXPECT_EQ(dlsym(library, "startEngine"), nullptr);
    EXPECT_NE(dlsym(library, "ipc_parseEvent"), nullptr);
    EXPECT_NE(dlsym(library, "g_QXATreeFile"), nullptr);
    dlclose(library);
}

}  // namespace
