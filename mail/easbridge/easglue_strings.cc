// Strings and log lines of the e-mail bridge: Java strings turned into the engine's two text
// forms, engine texts turned back into Java strings, and the two exported log functions that
// write through the Android log.
#include <android/log.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "mail/easbridge/easglue.h"

namespace easglue {
namespace {

// Carries text across the JNI border in both directions and formats the bridge's log lines. Java
// strings go out either through JavaChars, which holds the VM's modified UTF-8 characters for its
// own lifetime, or through GetUTF8CharFromJString, which encodes with getBytes() and returns a
// separate heap copy. Engine text comes back through javaString, which hands plain ASCII straight
// to the VM and sends the rest through decodeEngineText to become UTF-16. The two exported log
// functions share writeDebug and differ only in whether the function name reaches it.
constexpr size_t kLogBufferSize = 1024;

// The byte array of string.getBytes(), or null with a log line.
jbyteArray javaGetBytes(JNIEnv *env, jstring string) {
    // The class and method are looked up on each call, so no reference is kept between calls. The
    // caller owns the returned local reference and must delete it.
    jclass cls = env->FindClass("java/lang/String");
    if (cls == nullptr) {
        env->ExceptionClear();
        EASGLUE_LOG("[libEAS] javaGetBytes cls is null\n");
        return nullptr;
    }
    auto stringClass = static_cast<jclass>(env->NewLocalRef(cls));
    if (stringClass == nullptr) {
        env->DeleteLocalRef(cls);
        EASGLUE_LOG("[libEAS] javaGetBytes s_gClass_String is null \n");
        return nullptr;
    }
    jmethodID getBytes = env->GetMethodID(stringClass, "getBytes", "()[B");
    jbyteArray bytes = nullptr;
    if (getBytes == nullptr) {
        // A failed lookup leaves a Java exception pending, and most JNI calls are not allowed
        // until it is cleared.
        env->ExceptionClear();
        EASGLUE_LOG("[libEAS] javaGetBytes MethodID_mid_getBytes is null\n");
    } else {
        bytes = static_cast<jbyteArray>(env->CallObjectMethod(string, getBytes));
        if (env->ExceptionCheck()) {  // out of memory for a long string: the caller gets null
            env->ExceptionClear();
            bytes = nullptr;
        }
    }
    env->DeleteLocalRef(stringClass);
    env->DeleteLocalRef(cls);
    return bytes;
}

// Writes two log entries per call, the message and then the caller's line and file. A null format,
// a lone newline or a message that formats to nothing writes neither.
void writeDebug(int priority, const char *tag, const char *file, int line, const char *function,
                const char *format, va_list args) {
    if (format == nullptr || strcmp(format, "\n") == 0) return;
    char message[kLogBufferSize];
    // Longer messages are cut to 1023 characters plus the terminating NUL.
    vsnprintf(message, sizeof message, format, args);
    if (message[0] == '\0') return;
    if (function != nullptr) {
        __android_log_print(priority, tag, ">>%s(%s)", function, message);
    } else {
        __android_log_print(priority, tag, "%s", message);
    }
    char where[kLogBufferSize];
    snprintf(where, sizeof where, "-- called from %d %s", line, file != nullptr ? file : "");
    __android_log_print(priority, tag, "%s", where);
}

}  // namespace

JavaChars::JavaChars(JNIEnv *env, jstring string) : env_(env), string_(string) {
    // With an exception already pending the characters are not requested, because
    // GetStringUTFChars may not be called in that state.
    if (string_ != nullptr && !env_->ExceptionCheck()) {
        chars_ = env_->GetStringUTFChars(string_, nullptr);
    }
}

JavaChars::~JavaChars() {
    // The release needs the same string reference the characters came from, so that reference must
    // stay valid as long as this object. When kept_ is set the characters are left unreleased
    // here.
    if (chars_ != nullptr && !kept_) env_->ReleaseStringUTFChars(string_, chars_);
}

// Returns a NUL-terminated copy that the caller releases with free(), or null on failure. An
// exception that was pending on entry stays pending.
char *GetUTF8CharFromJString(JNIEnv *env, jstring string) {
    if (string == nullptr) {
        EASGLUE_LOG("[libEAS] GetUTF8CharFromJString() is failed! - Invalid parameter\n");
        return nullptr;
    }
    if (env->ExceptionCheck()) return nullptr;
    jbyteArray bytes = javaGetBytes(env, string);
    if (bytes == nullptr) {
        EASGLUE_LOG(
            "[libEAS] GetUTF8CharFromJString() is failed! - Failure to call javaGetBytes()\n");
        return nullptr;
    }
    jsize n = env->GetArrayLength(bytes);
    // An empty Java string has zero bytes and takes this path too, so callers get null for it and
    // not an empty text.
    if (n <= 0) {
        env->DeleteLocalRef(bytes);
        EASGLUE_LOG(
            "[libEAS] GetUTF8CharFromJString() is failed! - Failure to call GetArrayLength()\n");
        return nullptr;
    }
    jbyte *pinned = env->GetByteArrayElements(bytes, nullptr);
    if (pinned == nullptr) {
        env->ExceptionClear();
        env->DeleteLocalRef(bytes);
        EASGLUE_LOG(
            "[libEAS] GetUTF8CharFromJString() is failed! - Failure to call "
            "GET_BYTE_ARRAY_ELEMENT()\n");
        return nullptr;
    }
    // The extra zeroed byte is the terminator, since getBytes() supplies none: 5 bytes of text
    // take a 6-byte block.
    auto *copy = static_cast<char *>(calloc(static_cast<size_t>(n) + 1, 1));
    if (copy == nullptr) {
        EASGLUE_LOG("[libEAS] GetUTF8CharFromJString() is failed! - szRetStr allocation fail\n");
    } else {
        memcpy(copy, pinned, static_cast<size_t>(n));
    }
    // JNI_ABORT drops the pinned bytes without copying them back, which is enough because they
    // were only read. This runs even when the allocation failed.
    env->ReleaseByteArrayElements(bytes, pinned, JNI_ABORT);
    env->DeleteLocalRef(bytes);
    return copy;
}

// Accepts standard and modified UTF-8, even mixed in one text. Malformed input never fails the
// call; it becomes replacement characters.
std::u16string decodeEngineText(std::string_view text) {
    std::u16string out;
    // No branch emits more units than it consumes bytes (four bytes give two units, a bad byte
    // gives one), so the byte count is enough room.
    out.reserve(text.size());
    const auto *p = reinterpret_cast<const uint8_t *>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    // The bounds test comes first, so a sequence cut off at the end of the text is rejected
    // without reading past it.
    auto continuation = [&](size_t at) { return at < n && (p[at] & 0xC0) == 0x80; };
    while (i < n) {
        const uint8_t lead = p[i];
        if (lead < 0x80) {
            out += static_cast<char16_t>(lead);
            i += 1;
        } else if (lead == 0xC0 && i + 1 < n && p[i + 1] == 0x80) {  // modified UTF-8 U+0000
            out += u'\0';
            i += 2;
        } else if (lead >= 0xC2 && lead <= 0xDF && continuation(i + 1)) {
            // C3 A9 gives (0x03 << 6) | 0x29 = U+00E9. Leads C0 and C1 are kept out because they
            // could only encode ASCII in overlong form.
            out += static_cast<char16_t>(((lead & 0x1F) << 6) | (p[i + 1] & 0x3F));
            i += 2;
        } else if (lead >= 0xE0 && lead <= 0xEF && continuation(i + 1) && continuation(i + 2) &&
                   (lead != 0xE0 || p[i + 1] >= 0xA0)) {
            // Encoded surrogates stay UTF-16 units: a pair of them is the modified form of a
            // supplementary character.
            out += static_cast<char16_t>(((lead & 0x0F) << 12) | ((p[i + 1] & 0x3F) << 6) |
                                         (p[i + 2] & 0x3F));
            // E2 82 AC gives 0x2000 | 0x80 | 0x2C = U+20AC. The A0 limit after lead E0 rejects
            // overlong forms of values below U+0800.
            i += 3;
        } else if (lead >= 0xF0 && lead <= 0xF4 && continuation(i + 1) && continuation(i + 2) &&
                   continuation(i + 3) && (lead != 0xF0 || p[i + 1] >= 0x90) &&
                   (lead != 0xF4 || p[i + 1] < 0x90)) {
            const uint32_t code = ((lead & 0x07u) << 18) | ((p[i + 1] & 0x3Fu) << 12) |
                                  ((p[i + 2] & 0x3Fu) << 6) | (p[i + 3] & 0x3Fu);
            // F0 9F 98 80 decodes to 0x1F600; less 0x10000 that is 0xF600, whose upper bits 0x3D
            // give D83D and lower ten bits 0x200 give DE00.
            out += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
            i += 4;
        } else {
            // Only one byte is skipped, so decoding picks up again at the next possible lead. C0
            // AF therefore yields two replacement characters.
            out += u'\uFFFD';
            i += 1;
        }
    }
    return out;
}

jstring javaString(JNIEnv *env, const char *text) {
    if (text == nullptr) return nullptr;
    const size_t n = strlen(text);
    // Plain ASCII is the same in every form.
    if (std::all_of(text, text + n, [](char c) { return static_cast<uint8_t>(c) < 0x80; })) {
        // An empty text also passes the test above and becomes an empty Java string, while a null
        // text becomes a null reference.
        return env->NewStringUTF(text);
    }
    // NewStringUTF expects modified UTF-8, which has no four-byte sequences, so other text is
    // handed over as UTF-16 units with an explicit length.
    std::u16string units = decodeEngineText(std::string_view(text, n));
    return env->NewString(reinterpret_cast<const jchar *>(units.data()),
                          static_cast<jsize>(units.size()));
}

}  // namespace easglue

extern "C" {

void Android_GpmDebugf(int priority, const char *tag, const char *file, int line,
                       [[maybe_unused]] const char *function, const char *format, ...) {
    va_list args;
    va_start(args, format);
    // The null function name selects the plain message form.
    easglue::writeDebug(priority, tag, file, line, nullptr, format, args);
    va_end(args);
}

void Android_GpmFuncDebugf(int priority, const char *tag, const char *file, int line,
                           const char *function, const char *format, ...) {
    va_list args;
    va_start(args, format);
    // A null name is replaced by an empty one, since null would make writeDebug choose the plain
    // form; the entry then reads ">>(message)".
    easglue::writeDebug(priority, tag, file, line, function != nullptr ? function : "", format,
                        args);
    va_end(args);
}

}  // extern "C"
