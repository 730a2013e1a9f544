// Shared fixture of the e-mail bridge's tests: the bridge loaded into the test's JVM, the native
// class, calls of its static natives by name and signature, Java strings from UTF-16, and a
// clean engine stand-in record for every test.
#pragma once

#include <gtest/gtest.h>
#include <jni.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/engines/eas/eas_standin.h"
#include "tests/support/jvm_host.h"

namespace tavi::test::eas {

inline constexpr const char *kNativeClass = "com/kve/email/jni/eas/EmailEASJNI";

inline std::string handleText(jlong handle) {
    return eas_standin::pointerText(reinterpret_cast<const void *>(static_cast<uintptr_t>(handle)));
}

// T is not checked: it must be the type of the record behind the handle, and that record must
// still exist when the pointer is used.
template <typename T>
T *recordAt(jlong handle) {
    return reinterpret_cast<T *>(static_cast<uintptr_t>(handle));
}

// The inverse of recordAt. Going through uintptr_t keeps the conversion valid where pointers are
// narrower than the 64-bit jlong.
inline jlong handleOf(const void *record) {
    return static_cast<jlong>(reinterpret_cast<uintptr_t>(record));
}

// A local reference dropped at the end of the scope.
template <typename T>
class Local {
  public:
    explicit Local(T ref = nullptr) : ref_(ref) {}
    ~Local() {
        if (ref_ != nullptr) env()->DeleteLocalRef(ref_);
    }
    // A copy would delete the same reference a second time.
    Local(const Local &) = delete;
    Local &operator=(const Local &) = delete;
    // Use this to pass a Local variable to the call helpers below: they deduce argument types and
    // take them by value, which the deleted copy forbids.
    T get() const { return ref_; }
    operator T() const { return ref_; }

  private:
    T ref_;
};

// The length is passed explicitly, so an embedded U+0000 survives. The caller owns the new local
// reference.
inline jstring utf16(const std::u16string &text) {
    return env()->NewString(reinterpret_cast<const jchar *>(text.data()),
                            static_cast<jsize>(text.size()));
}

inline std::u16string javaText(jstring s) {
    JNIEnv *e = env();
    std::u16string out(static_cast<size_t>(e->GetStringLength(s)), u'\0');
    e->GetStringRegion(s, 0, static_cast<jsize>(out.size()), reinterpret_cast<jchar *>(out.data()));
    return out;
}

class EasTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        loadNative(LIB_PATH);
        cls_ = findClass(kNativeClass);
    }

    void SetUp() override { eas_standin::reset(); }
    void TearDown() override {
        JNIEnv *e = env();
        if (e->ExceptionCheck()) {
            e->ExceptionDescribe();
            e->ExceptionClear();
            ADD_FAILURE() << "a Java exception was left pending";
        }
        eas_standin::reset();
    }

    static jmethodID method(const char *name, const char *signature) {
        jmethodID id = env()->GetStaticMethodID(cls_, name, signature);
        // A failed lookup leaves a NoSuchMethodError pending, which has to be cleared before
        // further JNI calls.
        if (id == nullptr) {
            env()->ExceptionClear();
            ADD_FAILURE() << "no native " << name << signature;
        }
        return id;
    }

    // Fails the test on an exception the call left, and clears it.
    static void checkException(const char *name) {
        JNIEnv *e = env();
        if (e->ExceptionCheck()) {
            e->ExceptionDescribe();
            e->ExceptionClear();
            ADD_FAILURE() << name << " threw";
        }
    }

    // The arguments end up in C varargs, where nothing is converted to fit the signature: a J
    // parameter needs a jlong, not a plain int literal.
    template <typename... Args>
    static void callVoid(const char *name, const char *signature, Args... args) {
        if (jmethodID id = method(name, signature)) env()->CallStaticVoidMethod(cls_, id, args...);
        checkException(name);
    }
    template <typename... Args>
    static jint callInt(const char *name, const char *signature, Args... args) {
        jmethodID id = method(name, signature);
        // A missing native also yields 0, but method() has already failed the test by then.
        jint out = id != nullptr ? env()->CallStaticIntMethod(cls_, id, args...) : 0;
        checkException(name);
        return out;
    }
    template <typename... Args>
    static jlong callLong(const char *name, const char *signature, Args... args) {
        jmethodID id = method(name, signature);
        jlong out = id != nullptr ? env()->CallStaticLongMethod(cls_, id, args...) : 0;
        checkException(name);
        return out;
    }
    // The result is a local reference that the caller owns, so it can be put into a Local.
    template <typename... Args>
    static jobject callObject(const char *name, const char *signature, Args... args) {
        jmethodID id = method(name, signature);
        jobject out = id != nullptr ? env()->CallStaticObjectMethod(cls_, id, args...) : nullptr;
        checkException(name);
        return out;
    }

    static inline jclass cls_ = nullptr;
};

}  // namespace tavi::test::eas
