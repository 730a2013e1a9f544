// Shared pieces of the JVM tests of the firmware-update client's Java bridges: the client's
// test-visible library loaded through Java (so that its natives bind to the copy this program
// calls), Java fixture objects made and scripted through their fields, their call records, and
// the engine's logger so that the bridges' log lines can be seen.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <jni.h>

#include <string>

#include "dm/fwuclient/fwu_utils.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/platform/jnu.h"
#include "tests/support/jvm_host.h"

namespace tavi::test::fwu {

// The file of the library that holds the bridges in this process (the client's test-visible form).
inline std::string clientLibraryPath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&harbor_fwu_utils_get_devid), &info) == 0 ||
        info.dli_fname == nullptr) {
        return std::string();
    }
    return info.dli_fname;
}

// Loads the library through Java once per program and keeps the VM for the engine's JNI calls.
inline void loadClient() {
    static bool loaded = false;
    if (loaded) return;
    const std::string path = clientLibraryPath();
    ASSERT_FALSE(path.empty());
    tavi::test::loadNative(path.c_str());
    JNU_SetJVM(tavi::test::jvm());
    loaded = true;
}

// A new object of the class made with its no-argument constructor, as a global reference.
inline jobject newObject(const char *className) {
    JNIEnv *e = env();
    jclass cls = findClass(className);
    if (cls == nullptr) return nullptr;
    jmethodID init = e->GetMethodID(cls, "<init>", "()V");
    jobject local = e->NewObject(cls, init);
    jobject global = e->NewGlobalRef(local);
    e->DeleteLocalRef(local);
    e->DeleteGlobalRef(cls);
    return global;
}

inline jfieldID fieldOf(jobject object, const char *name, const char *signature) {
    JNIEnv *e = env();
    jclass cls = e->GetObjectClass(object);
    jfieldID field = e->GetFieldID(cls, name, signature);
    e->DeleteLocalRef(cls);
    EXPECT_NE(field, nullptr) << name;
    return field;
}

inline void setInt(jobject object, const char *name, int value) {
    env()->SetIntField(object, fieldOf(object, name, "I"), value);
}

inline void setBool(jobject object, const char *name, bool value) {
    env()->SetBooleanField(object, fieldOf(object, name, "Z"), value ? JNI_TRUE : JNI_FALSE);
}

// Sets a String field to the text (null for a null text).
inline void setString(jobject object, const char *name, const char *text) {
    JNIEnv *e = env();
    jstring value = text != nullptr ? e->NewStringUTF(text) : nullptr;
    e->SetObjectField(object, fieldOf(object, name, "Ljava/lang/String;"), value);
    if (value != nullptr) e->DeleteLocalRef(value);
}

// Calls an instance method of the fixture that takes no argument (or one String) and returns a
// String; "<null>" for a null result.
inline std::string callString(jobject object, const char *method) {
    JNIEnv *e = env();
    jclass cls = e->GetObjectClass(object);
    jmethodID id = e->GetMethodID(cls, method, "()Ljava/lang/String;");
    e->DeleteLocalRef(cls);
    EXPECT_NE(id, nullptr) << method;
    if (id == nullptr) return std::string();
    auto text = static_cast<jstring>(e->CallObjectMethod(object, id));
    EXPECT_FALSE(e->ExceptionCheck()) << method;
    if (text == nullptr) return "<null>";
    const char *chars = e->GetStringUTFChars(text, nullptr);
    std::string result = chars;
    e->ReleaseStringUTFChars(text, chars);
    e->DeleteLocalRef(text);
    return result;
}

// The calls the fixture recorded since the last look.
inline std::string takeCalls(jobject object) { return callString(object, "takeCalls"); }

// Makes the named method of the fixture throw (null: none).
inline void throwIn(jobject object, const char *method) {
    JNIEnv *e = env();
    jclass cls = e->GetObjectClass(object);
    jmethodID id = e->GetMethodID(cls, "throwIn", "(Ljava/lang/String;)V");
    e->DeleteLocalRef(cls);
    jstring name = method != nullptr ? e->NewStringUTF(method) : nullptr;
    e->CallVoidMethod(object, id, name);
    EXPECT_FALSE(e->ExceptionCheck()) << method;
    if (name != nullptr) e->DeleteLocalRef(name);
}

// Calls a "()V" method of the object (a registration native such as initN).
inline void callVoid(jobject object, const char *method) {
    JNIEnv *e = env();
    jclass cls = e->GetObjectClass(object);
    jmethodID id = e->GetMethodID(cls, method, "()V");
    e->DeleteLocalRef(cls);
    ASSERT_NE(id, nullptr) << method;
    e->CallVoidMethod(object, id);
    ASSERT_FALSE(e->ExceptionCheck()) << method;
}

// The engine's logger for the bridges' lines, made once per program.
inline void startLogger() {
    static bool started = false;
    if (started) return;
    ASSERT_EQ(0, QXA_UTL_Logger_init(GetStringE_QXA_COMPONENT_TYPE));
    started = true;
}

}  // namespace tavi::test::fwu
