// Registered Java objects of the firmware-update client and the one way its bridges call them:
// environment from the saved VM, exceptions cleared and logged, local references released.
#include "dm/fwuclient/fwu_java.h"

#include <stdarg.h>
#include <string.h>

#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/platform/jnu.h"

namespace fwu {
namespace {

constexpr int32_t kLog = E_QXA_COMPONENT_DMC;

// The thread's environment from the bridge's VM, JNI 1.2 as the client asks for it.
JNIEnv *envOf(JavaVM *vm) {
    if (vm == nullptr) return nullptr;
    void *env = nullptr;
    if (vm->GetEnv(&env, JNI_VERSION_1_2) != JNI_OK) return nullptr;
    return static_cast<JNIEnv *>(env);
}

char returnLetter(const char *signature) {
    const char *close = strchr(signature, ')');
    return close != nullptr ? close[1] : '\0';
}

// What a failed call gives: a result object made before the exception is released.
jvalue failed(JNIEnv *env, jvalue value, char letter) {
    if ((letter == 'L' || letter == '[') && value.l != nullptr) env->DeleteLocalRef(value.l);
    memset(&value, 0, sizeof value);
    return value;
}

}  // namespace

void bridgeRegister(JavaBridge &bridge, JNIEnv *env, jobject object) {
    if (env == nullptr) return;
    JavaVM *vm = nullptr;
    if (env->GetJavaVM(&vm) != JNI_OK) vm = nullptr;
    jobject global = object != nullptr ? env->NewGlobalRef(object) : nullptr;
    jobject old = nullptr;
    {
        std::lock_guard<std::mutex> hold(bridge.lock);
        old = bridge.object;
        bridge.vm = vm;
        bridge.object = global;
    }
    if (old != nullptr) env->DeleteGlobalRef(old);
    QXA_LOG_DEBUG(kLog, "%s registered (object %s)\n", bridge.name,
                  global != nullptr ? "kept" : "none");
}

BridgeTarget::~BridgeTarget() {
    if (env != nullptr && object != nullptr) env->DeleteLocalRef(object);
}

bool bridgeTarget(JavaBridge &bridge, BridgeTarget &target) {
    std::lock_guard<std::mutex> hold(bridge.lock);
    if (bridge.object == nullptr) {
        QXA_LOG_ERROR(kLog, "%s is not registered\n", bridge.name);
        return false;
    }
    JNIEnv *env = envOf(bridge.vm);
    if (env == nullptr) {
        QXA_LOG_ERROR(kLog, "%s: the calling thread has no Java environment\n", bridge.name);
        return false;
    }
    // Made under the lock, so that a registration replacing the object cannot delete it first.
    target.object = env->NewLocalRef(bridge.object);
    if (target.object == nullptr) {
        clearJavaException(env, bridge.name, "NewLocalRef");
        return false;
    }
    target.env = env;
    return true;
}

bool clearJavaException(JNIEnv *env, const char *bridgeName, const char *method) {
    if (env == nullptr || !env->ExceptionCheck()) return false;
    env->ExceptionClear();
    QXA_LOG_ERROR(kLog, "%s.%s: Java exception cleared (method missing or failed)\n", bridgeName,
                  method);
    return true;
}

jvalue bridgeCall(JavaBridge &bridge, const char *method, const char *signature, ...) {
    jvalue value;
    memset(&value, 0, sizeof value);
    BridgeTarget target;
    if (!bridgeTarget(bridge, target)) return value;
    va_list args;
    va_start(args, signature);
    jboolean pending = JNI_FALSE;
    value = JNU_CallMethodByNameV(target.env, &pending, target.object, method, signature, args);
    va_end(args);
    if (clearJavaException(target.env, bridge.name, method)) {
        value = failed(target.env, value, returnLetter(signature));
    }
    return value;
}

char *bridgeCallString(JavaBridge &bridge, const char *method, const char *signature, char *buffer,
                       size_t size, ...) {
    BridgeTarget target;
    if (!bridgeTarget(bridge, target)) return nullptr;
    JNIEnv *env = target.env;
    va_list args;
    va_start(args, size);
    jboolean pending = JNI_FALSE;
    jvalue value = JNU_CallMethodByNameV(env, &pending, target.object, method, signature, args);
    va_end(args);
    if (clearJavaException(env, bridge.name, method)) value = failed(env, value, 'L');
    auto text = static_cast<jstring>(value.l);
    if (text == nullptr) return nullptr;
    const char *chars = env->GetStringUTFChars(text, nullptr);
    char *result = nullptr;
    if (chars != nullptr) {
        copyJavaText(chars, buffer, size);
        env->ReleaseStringUTFChars(text, chars);
        result = buffer;
    } else {
        clearJavaException(env, bridge.name, "GetStringUTFChars");
    }
    env->DeleteLocalRef(text);
    return result;
}

void copyJavaText(const char *text, char *buffer, size_t size) {
    if (buffer == nullptr || size == 0) return;
    size_t length = strnlen(text, size);
    if (length >= size) {
        // Cut before the character that crosses the limit, so that what is kept stays valid
        // modified UTF-8 for the next string made from it.
        length = size - 1;
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    }
    memcpy(buffer, text, length);
    buffer[length] = '\0';
}

}  // namespace fwu
