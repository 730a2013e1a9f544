// The Java callback object of a content instance over JNI: each operation of CPZAndrFunc calls
// one method of the Java object that opened the instance (or answers without Java where the
// engine knows the answer). Every call uses the JNI environment stored in the owning instance,
// that of the native call running now.
//
// The constructor takes a global reference to the Java object and looks up the 69 method ids
// once; a method the Java class lacks keeps a null id (its lookup error is cleared) and its
// operation answers 0 without calling. Strings cross as byte arrays of their bytes without
// terminator; arrays coming back are copied out, never past the caller's room, and terminated.
// Every local reference made for a call is deleted before the operation returns, and an
// exception a Java method throws is cleared so that the engine goes on.
#pragma once

#include <jni.h>

#include "content/base/pz_andr_func.h"
#include "content/base/pze_instance.h"

// Embedded-value ids the callback object answers itself.
constexpr int kEmbeddedScreenOrientation = 0x5800004;
constexpr int kEmbeddedCreateSoundPool = 0x5800201;
constexpr int kEmbeddedSoundCastToPool = 0x5800203;
constexpr int kEmbeddedSoundTrackToPool = 0x5800204;

// Number of Java methods the callback object looks up.
constexpr int kPzJavaMethods = 69;

// A new callback object for the Java object `javaObject` of `instance` (whose environment is
// set); null when it cannot be made.
CPZAndrFunc *CreateCPZAndrFunc(jobject javaObject, PZE_INSTANCE *instance);

// The Java method names and signatures, in lookup order (for tests and diagnostics).
struct PzJavaMethod {
    const char *name;
    const char *signature;
};
extern const PzJavaMethod kPzJavaMethodTable[kPzJavaMethods];

// Colours cross to Java as 0xAARRGGBB with alpha 0xFF.
uint32_t pzJavaColour(uint32_t bgr);
// Android gravity of a text alignment: 1 centre (1), 2 right (5), anything else left (3).
int pzJavaGravity(int align);
