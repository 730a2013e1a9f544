// The name and linkage of a native of the Java engine class: PZE_NATIVE(ret, name) opens the
// definition of Java_..._PrismEngineJniLib_<name> returning `ret`.
#pragma once

#include <jni.h>

#define PZE_NATIVE(ret, name) \
    extern "C" JNIEXPORT ret JNICALL Java_com_pix_1lattice_android_1jni_pz_PrismEngineJniLib_##name
