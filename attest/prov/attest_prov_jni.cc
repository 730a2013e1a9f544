// JNI surface of the provisioning library: JNI_OnLoad registers the one native "mlexecute" on the
// hidden MLTest class, which runs verification (1), index write (2) or index read (3).
#include <jni.h>

#include <android/log.h>
#include <nativehelper/JNIHelp.h>

#include <cstdio>

#include "attest/prov/attest_prov.h"

#define JNI_LOGE(...) __android_log_print(ANDROID_LOG_ERROR, "AttestProv_jni", __VA_ARGS__)

namespace {

constexpr jint kJniVersion = JNI_VERSION_1_4;
constexpr const char *kClassName = "com/kve/pr/hidden/MLTest";

// mlexecute commands.
constexpr jint kCmdVerify = 1;
constexpr jint kCmdWriteIndex = 2;
constexpr jint kCmdReadIndex = 3;

jint mlexecute(JNIEnv *env, jclass, jint command, jbyteArray, jint value) {
    switch (command) {
        case kCmdVerify:
            return MLProv_Verify(1);
        case kCmdWriteIndex: {
            // Room for any int's text; MLProv_WriteIndex refuses what is longer than an index.
            char text[16];
            int length = snprintf(text, sizeof text, "%d", static_cast<int>(value));
            return MLProv_WriteIndex(text, static_cast<unsigned>(length));
        }
        case kCmdReadIndex: {
            int index = 0;
            return MLProv_ReadIndex(&index) == ATTEST_OK ? index : ATTEST_FAILED;
        }
        default:
            jniThrowException(env, "java/lang/IllegalArgumentException", "Invalid cmd");
            return ATTEST_FAILED;
    }
}

const JNINativeMethod kMethods[] = {
    {const_cast<char *>("mlexecute"), const_cast<char *>("(I[BI)I"),
     reinterpret_cast<void *>(&mlexecute)},
};

}  // namespace

extern "C" JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM *vm, void *) {
    JNIEnv *env = nullptr;
    if (vm->GetEnv(reinterpret_cast<void **>(&env), kJniVersion) != JNI_OK || env == nullptr) {
        JNI_LOGE("%s : Fail to get JNIEnv", __func__);
        return JNI_ERR;
    }
    if (jniRegisterNativeMethods(env, kClassName, kMethods, 1) != 0) {
        JNI_LOGE("%s : Fail to register methods", __func__);
        return JNI_ERR;
    }
    return kJniVersion;
}
