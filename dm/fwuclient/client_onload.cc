// Load and unload hooks of the firmware-update client library: the Java VM that loads the library
// is kept for the engine's own JNI calls (worker thread, log output, connection layer) and for the
// client's bridges; unloading needs nothing, since the service stops the client first.
#include <jni.h>

#include "dm/sdk/source/platform/jnu.h"

extern "C" JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM *vm, void *) {
    JNU_SetJVM(vm);
    return JNI_VERSION_1_2;
}

extern "C" JNIEXPORT void JNICALL JNI_OnUnload(JavaVM *, void *) {}
