/*
 * JNI utilities of the engine.
 *
 * The engine is loaded into a Java service and calls Java from its own threads (the worker thread,
 * the log output, the connection layer). These JNU_ functions keep the Java VM handle, give each
 * thread its JNI environment, attach and detach native threads, translate between engine result
 * codes and the Java exception com.tallgrass.qxa.QxaException (whose message is the code in
 * decimal), and call Java methods, read fields and create objects by name and JNI signature, so
 * callers need no cached method or field ids.
 *
 * Every function works on the calling thread's environment; environments are never shared.
 */
#pragma once

#include <jni.h>
#include <stdarg.h>
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* JNI version of every environment the engine asks for (1.4). */
#define JNU_JNI_VERSION 0x10004

/* The engine's Java exception class (slash form). */
#define JNU_QXA_EXCEPTION_CLASS "com/tallgrass/qxa/QxaException"

/* Keeps the VM when none is kept yet (the first one stays); returns 0x10004. */
jint JNU_SetJVM(JavaVM *vm);
/* The calling thread's environment, or null when it is not attached (or no VM is kept). */
JNIEnv *JNU_GetEnv(void);
/* Attaches the calling thread and logs the result (tag "qxa_native"); returns the attach result
 * (JNI_ERR when no VM is kept). */
jint JNU_AttachCurrentThread(void);
/* Detaches the calling thread. */
void JNU_DetachCurrentThread(void);

/* Raises a QxaException carrying the code in decimal on the calling thread; 0 raises nothing. Codes
 * from 0x8000 are written as the decimal of their 32-bit sign extension. */
void JNU_throw(uint16_t code);
/* 0 when no exception is pending; else clears it and returns the engine code in its message, or
 * 0x10 when the message is missing or not a complete decimal number. */
uint16_t JNU_handleException(JNIEnv *env);

/* New array of length strings, each the same empty string; null on failure. */
jobjectArray JNU_NewStringArray(JNIEnv *env, jsize length);
/* 0 with a heap copy (free with QXA_PL_free) of the element's modified UTF-8 in *text; 0x11 when it
 * cannot be had or copied (*text null); 0x6001 for a null environment, array or out. Exceptions
 * raised are cleared. */
uint16_t JNU_GetStringArrayElement(JNIEnv *env, jobjectArray array, jsize index, char **text);
/* Whether the VM's string creation accepts the text as modified UTF-8; false for null. */
bool JNU_checkUtfString(JNIEnv *env, const char *text);

/* Calls an instance method by name and signature; the value sits in the member matching the
 * signature's return letter (zero when nothing could be called). *hasException (when given) tells
 * whether a Java exception is pending afterwards. */
jvalue JNU_CallMethodByName(JNIEnv *env, jboolean *hasException, jobject object, const char *name,
                            const char *signature, ...);
jvalue JNU_CallMethodByNameV(JNIEnv *env, jboolean *hasException, jobject object, const char *name,
                             const char *signature, va_list args);
/* Reads an instance field by name and signature. */
jvalue JNU_GetFieldByName(JNIEnv *env, jboolean *hasException, jobject object, const char *name,
                          const char *signature);
/* New object of the class (slash form) through the constructor of the signature, or null. */
jobject JNU_NewObjectByName(JNIEnv *env, const char *className, const char *constructorSignature,
                            ...);

#ifdef __cplusplus
}
#endif
