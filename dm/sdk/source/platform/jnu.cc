// JNI utilities: the kept Java VM, per-thread environments, attach and detach of native threads,
// the translation between engine result codes and com.tallgrass.qxa.QxaException, and calls,
// field reads and object creation by name and signature.
#include "dm/sdk/source/platform/jnu.h"

#include <android/log.h>
#include <string.h>

#include <atomic>
#include <mutex>

#include "dm/sdk/source/platform/qxa_pl.h"

namespace {

// Atomic because any thread may read it while JNU_SetJVM stores it. Once set it is not changed
// again here.
std::atomic<JavaVM *> g_vm{nullptr};

std::once_flag g_getMessageOnce;
// A method id stays valid while its class is loaded, and Throwable is not unloaded, so no global
// reference to the class is needed.
jmethodID g_getMessage = nullptr;  // java/lang/Throwable.getMessage, held for the process's life

std::mutex g_stringClassLock;
// A local reference would end with the native call that made it, and belongs to one thread; the
// global one can be shared by later calls on any thread.
jclass g_stringClass = nullptr;  // global reference to java/lang/String, made on first need

// The return letter of a method signature: the character after the first ')'.
char returnLetter(const char *signature) {
    // "(I)J" gives 'J' and "()[B" gives '['. A null signature or one without ')' gives '\0', which
    // the caller's switch treats as illegal.
    const char *close = signature != nullptr ? strchr(signature, ')') : nullptr;
    return close != nullptr ? close[1] : '\0';
}

// FatalError does not return: the VM ends the process.
void fatalSignature(JNIEnv *env, const char *message) { env->FatalError(message); }

}  // namespace

extern "C" {

jint JNU_SetJVM(JavaVM *vm) {
    JavaVM *expected = nullptr;
    // Stores vm only while the kept pointer is still null, in one atomic step, so of two threads
    // calling at once exactly one sets it.
    g_vm.compare_exchange_strong(expected, vm);
    return JNU_JNI_VERSION;
}

JNIEnv *JNU_GetEnv(void) {
    JavaVM *vm = g_vm.load();
    if (vm == nullptr) return nullptr;
    void *env = nullptr;
    // Does not attach: a thread unknown to the VM gets JNI_EDETACHED and so null here. Such a
    // thread must call JNU_AttachCurrentThread first.
    if (vm->GetEnv(&env, JNU_JNI_VERSION) != JNI_OK) return nullptr;
    return static_cast<JNIEnv *>(env);
}

jint JNU_AttachCurrentThread(void) {
    JavaVM *vm = g_vm.load();
    jint result = JNI_ERR;
    if (vm != nullptr) {
        void *env = nullptr;
        // On a thread that is already attached this does nothing and succeeds. The environment is
        // not returned; JNU_GetEnv fetches it afterwards.
        result = vm->AttachCurrentThread(&env, nullptr);
    }
    __android_log_print(result == JNI_OK ? ANDROID_LOG_DEBUG : ANDROID_LOG_ERROR, "qxa_native",
                        "JNU_AttachCurrentThread() returned %d for thread %d", result,
                        QXA_PL_getCurrentThreadId());
    return result;
}

// A native thread that was attached must be detached before it exits. Its local references and its
// environment must not be used after this.
void JNU_DetachCurrentThread(void) {
    JavaVM *vm = g_vm.load();
    if (vm != nullptr) vm->DetachCurrentThread();
}

// The exception is only made pending; native code runs on after the call and should return to Java
// without making further ordinary JNI calls. Nothing is raised on a thread without an environment.
void JNU_throw(uint16_t code) {
    if (code == 0) return;
    JNIEnv *env = JNU_GetEnv();
    if (env == nullptr) return;
    jclass cls = env->FindClass(JNU_QXA_EXCEPTION_CLASS);
    if (cls == nullptr) return;  // the VM's NoClassDefFoundError stays pending
    // Widened with its sign, then written unsigned: 0x8001 reads back as 0xFFFF8001. The text is
    // formatted in a buffer of this call, so two threads may throw at once.
    char message[11];
    // The largest case needs ten digits and a terminator, the 11 bytes of the buffer: 0x8001 is
    // written as 4294934529. Codes below 0x8000 keep their value, so 0x6303 is written as 25347.
    QXA_PL_IU32toa(static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(code))), message,
                   10);
    env->ThrowNew(cls, message);
    env->DeleteLocalRef(cls);
}

uint16_t JNU_handleException(JNIEnv *env) {
    if (env == nullptr || !env->ExceptionCheck()) return 0;
    // The reference is taken before clearing, since clearing drops the VM's own hold on the
    // exception. Clearing must come before the lookups and calls below, which are not allowed
    // while an exception is pending.
    jthrowable exception = env->ExceptionOccurred();
    env->ExceptionClear();

    // Looked up by the first thread that handles an exception; others arriving meanwhile wait
    // until the id is settled. A failed lookup raises an exception of its own, which is cleared
    // here.
    std::call_once(g_getMessageOnce, [env] {
        jclass throwable = env->FindClass("java/lang/Throwable");
        if (throwable == nullptr) {
            env->ExceptionClear();
            return;
        }
        g_getMessage = env->GetMethodID(throwable, "getMessage", "()Ljava/lang/String;");
        if (g_getMessage == nullptr) env->ExceptionClear();
        env->DeleteLocalRef(throwable);
    });
    if (g_getMessage == nullptr) {
        env->DeleteLocalRef(exception);
        return 0;
    }

    // Stands for each case below that yields no usable code: a null message, unreadable
    // characters, or text that is not a complete number.
    uint16_t code = QXA_ERR_FAILURE;
    jstring message = static_cast<jstring>(env->CallObjectMethod(exception, g_getMessage));
    if (env->ExceptionCheck()) {
        // getMessage itself failed: report a general failure.
        env->ExceptionClear();
        message = nullptr;
    }
    if (message != nullptr) {
        const char *text = env->GetStringUTFChars(message, nullptr);
        if (text != nullptr) {
            bool complete = false;
            // Reverses the text made by JNU_throw: 4294934529 is 0xFFFF8001, and the cast to 16
            // bits restores 0x8001.
            uint32_t value = QXA_PL_atoIU32(text, 10, &complete);
            // A pending exception is a failure even when its message reads 0 (or any multiple of
            // 65536): report it as a general failure rather than as success.
            if (complete && static_cast<uint16_t>(value) != 0) code = static_cast<uint16_t>(value);
            env->ReleaseStringUTFChars(message, text);
        } else {
            // A null from GetStringUTFChars comes with an OutOfMemoryError pending, which must not
            // outlive this call.
            env->ExceptionClear();
        }
        env->DeleteLocalRef(message);
    }
    // Deleted by hand because a native thread that stays attached has no return to Java that would
    // release its local references.
    env->DeleteLocalRef(exception);
    return code;
}

// The array is a local reference for the caller. When a VM call fails, null is returned with the
// VM's exception still pending, unlike JNU_GetStringArrayElement, which clears it.
jobjectArray JNU_NewStringArray(JNIEnv *env, jsize length) {
    if (env == nullptr || length < 0) return nullptr;
    jclass stringClass;
    {
        // Held over both the test and the creation, so two threads cannot each make a global
        // reference. After a failure the pointer is still null and the next call tries again.
        std::lock_guard<std::mutex> guard(g_stringClassLock);
        if (g_stringClass == nullptr) {
            jclass local = env->FindClass("java/lang/String");
            if (local == nullptr) return nullptr;
            g_stringClass = static_cast<jclass>(env->NewGlobalRef(local));
            env->DeleteLocalRef(local);
            if (g_stringClass == nullptr) return nullptr;
        }
        stringClass = g_stringClass;
    }
    jstring empty = env->NewStringUTF("");
    if (empty == nullptr) return nullptr;
    // The third argument is stored in each slot, so no element starts as null. The array keeps the
    // string alive after the local reference is deleted.
    jobjectArray array = env->NewObjectArray(length, stringClass, empty);
    env->DeleteLocalRef(empty);
    return array;
}

uint16_t JNU_GetStringArrayElement(JNIEnv *env, jobjectArray array, jsize index, char **text) {
    if (text != nullptr) *text = nullptr;
    if (env == nullptr || array == nullptr || text == nullptr) return QXA_ERR_INVALID_ARG;
    // Assumed until the copy is made, so an index out of range, a null element and a failed
    // allocation all give this result.
    uint16_t result = QXA_ERR_NO_MEMORY;
    jstring element = static_cast<jstring>(env->GetObjectArrayElement(array, index));
    if (element != nullptr && !env->ExceptionCheck()) {
        const char *chars = env->GetStringUTFChars(element, nullptr);
        if (chars != nullptr) {
            size_t length = strlen(chars);
            char *copy = static_cast<char *>(QXA_PL_malloc(length + 1));
            if (copy != nullptr) {
                // Takes the terminator along. Modified UTF-8 writes the character U+0000 as two
                // non-zero bytes, so strlen has measured the whole string.
                memcpy(copy, chars, length + 1);
                *text = copy;
                result = QXA_ERR_OK;
            }
            env->ReleaseStringUTFChars(element, chars);
        }
    }
    if (element != nullptr) env->DeleteLocalRef(element);
    if (env->ExceptionCheck()) env->ExceptionClear();
    return result;
}

// Walks the text one character at a time: the lead byte tells how many continuation bytes (0x80 to
// 0xBF) must follow. C3 A9 passes, while E2 82 followed by the terminator fails at the missing
// third byte.
bool JNU_checkUtfString(JNIEnv *, const char *text) {
    if (text == nullptr) return false;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    while (*p != '\0') {
        unsigned char lead = *p++;
        int continuation;
        if (lead < 0x80) {
            continuation = 0;
        } else if (lead >= 0xC0 && lead <= 0xDF) {
            continuation = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            // Three bytes is the longest form: modified UTF-8 writes characters above U+FFFF as
            // two surrogates of three bytes each, so the four-byte form of standard UTF-8 is
            // refused below.
            continuation = 2;
        } else {
            return false;  // a continuation byte in lead position, or 0xF0 to 0xFF
        }
        for (int i = 0; i < continuation; ++i, ++p) {
            // The terminator is not a continuation byte, so the walk never passes it.
            if (*p < 0x80 || *p > 0xBF) return false;
        }
    }
    return true;
}

jvalue JNU_CallMethodByNameV(JNIEnv *env, jboolean *hasException, jobject object, const char *name,
                             const char *signature, va_list args) {
    jvalue value;
    // Clears the whole union, so a caller reads zero or null when no method is called.
    memset(&value, 0, sizeof value);
    if (env == nullptr || name == nullptr || signature == nullptr) return value;
    const char letter = returnLetter(signature);
    if (env->EnsureLocalCapacity(3) == JNI_OK && object != nullptr) {
        jclass cls = env->GetObjectClass(object);
        // Inherited methods are found as well. A missing one gives null and leaves
        // NoSuchMethodError pending, which the check after the switch reports.
        jmethodID method = env->GetMethodID(cls, name, signature);
        if (method != nullptr) {
            // The call must match the method's return type, and it fills only that member of the
            // union, so the caller has to read the member of the same letter.
            switch (letter) {
                case 'Z':
                    value.z = env->CallBooleanMethodV(object, method, args);
                    break;
                case 'B':
                    value.b = env->CallByteMethodV(object, method, args);
                    break;
                case 'C':
                    value.c = env->CallCharMethodV(object, method, args);
                    break;
                case 'S':
                    value.s = env->CallShortMethodV(object, method, args);
                    break;
                case 'I':
                    value.i = env->CallIntMethodV(object, method, args);
                    break;
                case 'J':
                    value.j = env->CallLongMethodV(object, method, args);
                    break;
                case 'F':
                    value.f = env->CallFloatMethodV(object, method, args);
                    break;
                case 'D':
                    value.d = env->CallDoubleMethodV(object, method, args);
                    break;
                case 'L':
                case '[':
                    // Arrays are objects too, so both letters share this call. The result is a
                    // local reference that passes to the caller.
                    value.l = env->CallObjectMethodV(object, method, args);
                    break;
                case 'V':
                    env->CallVoidMethodV(object, method, args);
                    break;
                default:
                    fatalSignature(env, "JNU_CallMethodByNameV: illegal signature");
                    break;
            }
        }
        // Checked at once, as the VM requires after a call, whether or not the caller asks.
        const jboolean pending = env->ExceptionCheck();
        // DeleteLocalRef is one of the few JNI calls allowed while an exception is pending.
        env->DeleteLocalRef(cls);
        if (hasException != nullptr) *hasException = pending;
        return value;
    }
    // Reached for a null object or when the local references could not be reserved. A null object
    // raises nothing by itself, so this reports only what is already pending.
    if (hasException != nullptr) *hasException = env->ExceptionCheck();
    return value;
}

jvalue JNU_CallMethodByName(JNIEnv *env, jboolean *hasException, jobject object, const char *name,
                            const char *signature, ...) {
    va_list args;
    va_start(args, signature);
    // Small arguments arrive promoted, jfloat as double and jboolean as int, which is the form the
    // VM's va_list calls expect.
    jvalue value = JNU_CallMethodByNameV(env, hasException, object, name, signature, args);
    va_end(args);
    return value;
}

jvalue JNU_GetFieldByName(JNIEnv *env, jboolean *hasException, jobject object, const char *name,
                          const char *signature) {
    jvalue value;
    memset(&value, 0, sizeof value);
    if (env == nullptr || name == nullptr || signature == nullptr) return value;
    if (env->EnsureLocalCapacity(3) == JNI_OK && object != nullptr) {
        jclass cls = env->GetObjectClass(object);
        jfieldID field = env->GetFieldID(cls, name, signature);
        if (field != nullptr) {
            // A field signature is the type itself, so its first character decides: "I" reads an
            // int, "Ljava/lang/String;" an object. There is no void case.
            switch (signature[0]) {
                case 'Z':
                    value.z = env->GetBooleanField(object, field);
                    break;
                case 'B':
                    value.b = env->GetByteField(object, field);
                    break;
                case 'C':
                    value.c = env->GetCharField(object, field);
                    break;
                case 'S':
                    value.s = env->GetShortField(object, field);
                    break;
                case 'I':
                    value.i = env->GetIntField(object, field);
                    break;
                case 'J':
                    value.j = env->GetLongField(object, field);
                    break;
                case 'F':
                    value.f = env->GetFloatField(object, field);
                    break;
                case 'D':
                    value.d = env->GetDoubleField(object, field);
                    break;
                case 'L':
                case '[':
                    value.l = env->GetObjectField(object, field);
                    break;
                default:
                    fatalSignature(env, "JNU_GetFieldByName: illegal signature");
                    break;
            }
        }
        // Checked at once, as the VM requires after a call, whether or not the caller asks.
        const jboolean pending = env->ExceptionCheck();
        // Drops only the class reference; an object read from the field stays a local reference
        // for the caller.
        env->DeleteLocalRef(cls);
        if (hasException != nullptr) *hasException = pending;
        return value;
    }
    if (hasException != nullptr) *hasException = env->ExceptionCheck();
    return value;
}

jobject JNU_NewObjectByName(JNIEnv *env, const char *className, const char *constructorSignature,
                            ...) {
    if (env == nullptr || className == nullptr || constructorSignature == nullptr) return nullptr;
    // Room for the two local references made here, the class and the new object.
    if (env->EnsureLocalCapacity(2) != JNI_OK) return nullptr;
    jclass cls = env->FindClass(className);
    if (cls == nullptr) return nullptr;
    jobject object = nullptr;
    // Constructors go by the name "<init>" and their signatures return void, as in "(I)V".
    jmethodID constructor = env->GetMethodID(cls, "<init>", constructorSignature);
    if (constructor != nullptr) {
        va_list args;
        va_start(args, constructorSignature);
        // Null when the constructor throws. As with a missing class or constructor, the exception
        // stays pending for the caller, who can clear it with JNU_handleException.
        object = env->NewObjectV(cls, constructor, args);
        va_end(args);
    }
    env->DeleteLocalRef(cls);
    return object;
}

}  // extern "C"
