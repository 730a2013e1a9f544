// JNI utility library stand-in: native registration and exception throwing by class name. Both
// leave no local reference behind and report failure instead of leaving a stray exception
// pending, so that a caller's JNI_OnLoad can log and return its own error.
#include <nativehelper/JNIHelp.h>

#define JNIHELP_API extern "C" __attribute__((visibility("default")))

namespace {

jclass findClassCleared(JNIEnv *env, const char *className) {
    jclass cls = env->FindClass(className);
    if (cls == nullptr) env->ExceptionClear();
    return cls;
}

}  // namespace

JNIHELP_API int jniRegisterNativeMethods(JNIEnv *env, const char *className,
                                         const JNINativeMethod *methods, int count) {
    if (env == nullptr || className == nullptr || (methods == nullptr && count != 0) || count < 0) {
        return -1;
    }
    jclass cls = findClassCleared(env, className);
    if (cls == nullptr) return -1;
    jint rc = env->RegisterNatives(cls, methods, count);
    if (rc != JNI_OK) env->ExceptionClear();
    env->DeleteLocalRef(cls);
    return rc == JNI_OK ? 0 : -1;
}

JNIHELP_API int jniThrowException(JNIEnv *env, const char *className, const char *message) {
    if (env == nullptr || className == nullptr) return -1;
    jclass cls = findClassCleared(env, className);
    if (cls == nullptr) return -1;
    jint rc = env->ThrowNew(cls, message);
    env->DeleteLocalRef(cls);
    return rc == 0 ? 0 : -1;
}
