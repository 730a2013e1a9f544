// Binds the two progress natives of the Java fixture class to this program's own copy of the
// engine, for tests and benchmarks that host a VM and link the internet library directly (the
// natives are otherwise found in the loaded player library).
#pragma once

#include <jni.h>

#include "content/net/rj_http_client.h"

namespace tavi::test::content {

// True when the natives are bound to `cls` (once per process; later calls only answer true).
inline bool bindHttpNatives(JNIEnv *e, jclass cls) {
    static bool bound = false;
    if (bound) return true;
    const JNINativeMethod methods[] = {
        {const_cast<char *>("httpSetConnectionStatus"), const_cast<char *>("(IIII)V"),
         reinterpret_cast<void *>(
             &Java_com_pix_1lattice_android_1jni_pz_PrismEngineJniLib_httpSetConnectionStatus)},
        {const_cast<char *>("httpSetResultStatus"), const_cast<char *>("(II)V"),
         reinterpret_cast<void *>(
             &Java_com_pix_1lattice_android_1jni_pz_PrismEngineJniLib_httpSetResultStatus)},
    };
    bound = e->RegisterNatives(cls, methods, 2) == 0;
    return bound;
}

}  // namespace tavi::test::content
