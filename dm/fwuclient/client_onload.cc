// Load hook of the firmware-update client library: the Java VM that loads the library is kept for
// the engine's own JNI calls (worker thread, log output, connection layer).
#include <jni.h>

#include "dm/sdk/source/platform/jnu.h"

extern "C" JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM *vm, void *) {
    JNU_SetJVM(vm);
    return JNI_VERSION_1_2;
}
