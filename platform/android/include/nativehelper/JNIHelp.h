/*
 * JNI utility library of this machine's platform layer: registering a class's native methods and
 * throwing an exception by class name, for libraries that bind their natives in JNI_OnLoad.
 */
#pragma once

#include <jni.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Registers `count` natives on the class of slashed name `className`. 0, or -1 when the class is
 * not found or the registration fails (the pending exception is cleared). */
int jniRegisterNativeMethods(JNIEnv *env, const char *className, const JNINativeMethod *methods,
                             int count);

/* Throws a new exception of class `className` with message `message` (may be null). 0, or -1
 * when the class cannot be found or the exception cannot be made. */
int jniThrowException(JNIEnv *env, const char *className, const char *message);

#ifdef __cplusplus
}
#endif
