// The lock-and-wipe application's operations and its wipe-service calls (see app_wipe.h).
//
// The wipe password travels from the tree to Java and nowhere else: it is not logged, and its
// copy is cleared before it is freed. Java strings are made from the UTF-8 bytes through
// String(byte[], "UTF-8"), because a server-written tree value need not be the modified UTF-8 that
// NewStringUTF expects.
#include "dm/eraseagent/app_wipe.h"

#include <android/log.h>
#include <jni.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <thread>

#include "dm/eraseagent/app_bridge.h"
#include "dm/sdk/source/engine/core/qxa_tree.h"
#include "dm/sdk/source/platform/qxa_pl.h"

namespace {

constexpr const char *kTag = "SM";
constexpr long kWipeWaitLimit = 86400;

// One identity text: filled from Java while empty, kept once Java gave a value.
struct Identity {
    const char *method;
    char text[APP_IDENTITY_SIZE];
};

Identity g_devid = {"getDeviceId", {}};
Identity g_mod = {"getModelName", {}};
Identity g_msisdn = {"getMSISDN", {}};
Identity g_dmauthUser = {"getDmAuthUser", {}};
Identity g_dmauthPass = {"getDmAuthPass", {}};

const char *identityOf(Identity &identity) {
    if (identity.text[0] != '\0') return identity.text;
    jobject service = jni_get_clientServiceObj();
    if (service == nullptr) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "%s: no wipe service", identity.method);
        return identity.text;
    }
    // A null or empty answer leaves the buffer empty, so the next use asks again.
    if (jni_get_str(identity.method, service, identity.text, sizeof identity.text, nullptr) == 0) {
        identity.text[0] = '\0';
    }
    return identity.text;
}

void callVoid(const char *method) {
    jobject service = jni_get_clientServiceObj();
    if (service == nullptr) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "%s: no wipe service", method);
        return;
    }
    jni_void(method, service);
}

// A Java string of the UTF-8 text in the current local frame; null for a null text or when it
// cannot be made (the exception is cleared).
jstring newUtf8String(JNIEnv *env, const char *text) {
    if (text == nullptr) return nullptr;
    const jsize length = static_cast<jsize>(strlen(text));
    jbyteArray bytes = env->NewByteArray(length);
    jclass stringClass = bytes != nullptr ? env->FindClass("java/lang/String") : nullptr;
    jmethodID make = stringClass != nullptr
                         ? env->GetMethodID(stringClass, "<init>", "([BLjava/lang/String;)V")
                         : nullptr;
    jstring charset = make != nullptr ? env->NewStringUTF("UTF-8") : nullptr;
    jstring result = nullptr;
    if (charset != nullptr) {
        env->SetByteArrayRegion(bytes, 0, length, reinterpret_cast<const jbyte *>(text));
        result = static_cast<jstring>(env->NewObject(stringClass, make, bytes, charset));
    }
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        return nullptr;
    }
    return result;
}

// The wait after a successful wipe, from its setting; the default when unset or malformed.
long wipeWaitSeconds() {
    const char *setting = getenv(APP_WIPE_WAIT_SETTING);
    if (setting == nullptr || *setting == '\0') return APP_WIPE_WAIT_DEFAULT;
    char *end = nullptr;
    const long seconds = strtol(setting, &end, 10);
    if (*end != '\0' || seconds < 0 || seconds > kWipeWaitLimit) {
        __android_log_print(ANDROID_LOG_WARN, kTag, "Invalid %s (%s), waiting %d s",
                            APP_WIPE_WAIT_SETTING, setting, APP_WIPE_WAIT_DEFAULT);
        return APP_WIPE_WAIT_DEFAULT;
    }
    return seconds;
}

}  // namespace

extern "C" {

/* ---- Operations ------------------------------------------------------------------------------ */

int32_t lawmo_fully_lock(QXA_LAWMO *, void *, int32_t *result) {
    __android_log_write(ANDROID_LOG_WARN, kTag, "Fully lock is not available on this device");
    *result = APP_WIPE_RESULT_FULLY_LOCK_FAILED;
    return 1;
}

int32_t lawmo_partial_lock(QXA_LAWMO *, const uint8_t *, uint32_t, void *, int32_t *result) {
    *result = APP_WIPE_RESULT_PARTIALLY_LOCK_FAILED;
    return 1;
}

int32_t lawmo_unlock(QXA_LAWMO *, const uint8_t *, uint32_t, void *, int32_t *result) {
    *result = APP_WIPE_RESULT_UNLOCK_FAILED;
    return 1;
}

int32_t lawmo_factory_reset(QXA_LAWMO *, void *, int32_t *result) {
    __android_log_write(ANDROID_LOG_WARN, kTag, "Factory reset is not available on this device");
    *result = APP_WIPE_RESULT_CLIENT_ERROR;
    return 1;
}

int32_t lawmo_wipe(QXA_LAWMO *, void *, QXA_UTL_DynArray *, int32_t *result) {
    uint16_t readResult = 0;
    char *password = QXA_Tree_getStringValueDup(APP_WIPE_PASSWORD_URI, &readResult);
    if (password == nullptr) {
        __android_log_print(ANDROID_LOG_WARN, kTag, "No wipe password (%x)", readResult);
    }
    *result = try_wipe(password);
    app_free_secret(password);
    if (*result == APP_WIPE_RESULT_SUCCESS) {
        std::this_thread::sleep_for(std::chrono::seconds(wipeWaitSeconds()));
    }
    return 1;
}

int32_t try_wipe(const char *password) {
    jobject service = jni_get_clientServiceObj();
    JNIEnv *env = service != nullptr ? jni_env() : nullptr;
    if (env == nullptr) {
        __android_log_write(ANDROID_LOG_ERROR, kTag, "try_wipe: no wipe service");
        return APP_WIPE_RESULT_WIPE_FAILED;
    }
    if (env->PushLocalFrame(8) != 0) {
        env->ExceptionClear();
        return APP_WIPE_RESULT_WIPE_FAILED;
    }
    int32_t code = APP_WIPE_RESULT_WIPE_FAILED;
    jclass serviceClass = env->GetObjectClass(service);
    jmethodID tryWipe = env->GetMethodID(serviceClass, "tryWipe", "(Ljava/lang/String;)I");
    if (tryWipe == nullptr) {
        env->ExceptionClear();
        __android_log_write(ANDROID_LOG_ERROR, kTag, "try_wipe: tryWipe not found");
    } else {
        jstring text = newUtf8String(env, password);
        if (password != nullptr && text == nullptr) {
            __android_log_write(ANDROID_LOG_ERROR, kTag, "try_wipe: cannot pass the password");
        } else {
            code = env->CallIntMethod(service, tryWipe, text);
            if (env->ExceptionCheck()) {
                env->ExceptionClear();
                __android_log_write(ANDROID_LOG_ERROR, kTag, "try_wipe: tryWipe threw");
                code = APP_WIPE_RESULT_WIPE_FAILED;
            }
        }
    }
    env->PopLocalFrame(nullptr);
    __android_log_print(ANDROID_LOG_INFO, kTag, "tryWipe returned %d", code);
    return code;
}

void app_free_secret(char *secret) {
    if (secret != nullptr) QXA_PL_wipeFree(secret, strlen(secret));
}

/* ---- Identity -------------------------------------------------------------------------------- */

const char *get_devid(void) { return identityOf(g_devid); }
const char *get_mod(void) { return identityOf(g_mod); }
const char *get_msisdn(void) { return identityOf(g_msisdn); }
const char *get_dmauth_user(void) { return identityOf(g_dmauthUser); }
const char *get_dmauth_pass(void) { return identityOf(g_dmauthPass); }

/* ---- State-machine calls --------------------------------------------------------------------- */

void can_not_handle_current_nia(void) { callVoid("canNotHandleCurrentNIA"); }
void execute_stored_nia(void) { callVoid("executeStoredNIA"); }
void release_wake_lock(void) { callVoid("releaseWakeLock"); }

}  // extern "C"
