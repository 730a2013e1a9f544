// Shared pieces of the e-mail bridge libeasglue: handles (record addresses carried whole in a
// Java long), the two forms in which Java strings reach the engine (modified UTF-8 characters
// held for one call, or a heap copy of the bytes of "getBytes"), and the exported log and
// Java-field helpers that the natives and the result builders use.
#pragma once

#include <jni.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#define EASGLUE_EXPORT __attribute__((visibility("default")))

// Defines the static native `name` of com.kve.email.jni.eas.EmailEASJNI, given in its JNI
// spelling (each '_' of the Java name written "_1").
#define EASGLUE_NATIVE(ret, name) \
    extern "C" JNIEXPORT ret JNICALL Java_com_kve_email_jni_eas_EmailEASJNI_##name

extern "C" {

// Log calls of the bridge and the engine: the message (cut to 1023 bytes), then a line naming
// the caller's line and file. A format of exactly "\n" or an empty message writes nothing.
EASGLUE_EXPORT void Android_GpmDebugf(int priority, const char *tag, const char *file, int line,
                                      const char *function, const char *format, ...)
    __attribute__((format(printf, 6, 7)));
// The same, its first line ">>function(message)".
EASGLUE_EXPORT void Android_GpmFuncDebugf(int priority, const char *tag, const char *file, int line,
                                          const char *function, const char *format, ...)
    __attribute__((format(printf, 6, 7)));

// Field setters on Java objects of class `cls`; each does nothing when the field is missing.
EASGLUE_EXPORT void Set_JAVA_Object_String_field(jobject object, const char *name, const char *text,
                                                 JNIEnv *env, jclass cls);
EASGLUE_EXPORT void Set_JAVA_Object_Int_field(jobject object, const char *name, int value,
                                              JNIEnv *env, jclass cls);
EASGLUE_EXPORT void Set_Java_IntArray_field(jobject object, const char *name, const int *values,
                                            int count, JNIEnv *env, jclass cls);
EASGLUE_EXPORT void Set_JAVA_Object_Enum_field(jobject object, const char *name, int value,
                                               JNIEnv *env, jclass cls, const char *enumClass,
                                               const char *signature);
}

namespace easglue {

// Tag and priority of the bridge's own log lines.
inline constexpr const char *kLogTag = "PostDeck";
inline constexpr int kLogInfo = 4;

// The bridge's one result of its own: a callback native that refuses its arguments before the
// engine sees them answers kCallbackRefused. Every other native returns the engine's result
// unchanged.
inline constexpr jint kCallbackRefused = -1;

#define EASGLUE_LOG(...)                                                                     \
    Android_GpmDebugf(::easglue::kLogInfo, ::easglue::kLogTag, __FILE__, __LINE__, __func__, \
                      __VA_ARGS__)

template <typename T>
T *recordAt(jlong handle) {
    return reinterpret_cast<T *>(static_cast<uintptr_t>(handle));
}

inline jlong handleOf(const void *record) {
    return static_cast<jlong>(reinterpret_cast<uintptr_t>(record));
}

// The 32-bit engine value a Java long stands for.
inline uint32_t low32(jlong value) { return static_cast<uint32_t>(value); }

// The modified UTF-8 characters of a Java string for the lifetime of the object. A null string,
// a failed conversion or an exception already pending gives null characters.
class JavaChars {
  public:
    JavaChars(JNIEnv *env, jstring string);
    ~JavaChars();
    JavaChars(const JavaChars &) = delete;
    JavaChars &operator=(const JavaChars &) = delete;

    const char *get() const { return chars_; }
    // The string was not null but its characters could not be had.
    bool failed() const { return string_ != nullptr && chars_ == nullptr; }
    // Keeps the characters past the object's life: the engine call that got them may keep them.
    void keep() { kept_ = true; }

  private:
    JNIEnv *env_;
    jstring string_;
    const char *chars_ = nullptr;
    bool kept_ = false;
};

struct FreeDeleter {
    void operator()(char *p) const { free(p); }
};
using HeapText = std::unique_ptr<char, FreeDeleter>;

// The bytes of the string's "getBytes" (the default charset, UTF-8) as a new NUL-terminated heap
// copy, or null (with a log line) for a null or empty string or any failure.
char *GetUTF8CharFromJString(JNIEnv *env, jstring string);

// The UTF-16 of an engine text, which holds either form that Java strings reach the engine in:
// modified UTF-8 (U+0000 as C0 80, supplementary characters as two encoded surrogates) or UTF-8
// (supplementary characters in four bytes). Each byte that starts no well-formed sequence gives
// U+FFFD.
std::u16string decodeEngineText(std::string_view text);

// A new Java string of an engine text (in either form); null for a null text.
jstring javaString(JNIEnv *env, const char *text);

}  // namespace easglue
