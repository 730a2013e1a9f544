// Device-service and alarm bridges of the firmware-update client: the Utils and AlarmHandler
// registrations, the getters and notifications that call their Java methods, the clock, and the
// DM client password derived from the device id and the session id.
#include "dm/fwuclient/fwu_utils.h"

#include <string.h>

#include <initializer_list>

#include "dm/fwuclient/fwu_java.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/pkg/util/md5.h"
#include "dm/sdk/source/platform/jnu.h"
#include "dm/sdk/source/platform/qxa_pl.h"

namespace {

using fwu::bridgeCall;

constexpr int32_t kLog = E_QXA_COMPONENT_DMC;
// "IMEI:" (or another five-character prefix) before the digits of the device id.
constexpr size_t kImeiPrefixLength = 5;

// The two registrations are independent: AlarmHandler serves only harbor_fwu_utils_set_alarm, and
// either object may be registered while the other is not.
fwu::JavaBridge g_utils{"Utils"};
fwu::JavaBridge g_alarms{"AlarmHandler"};

// The getters return pointers into these buffers, and the next successful call overwrites the
// text. harbor_fwu_utils_get_auth_imei also refreshes g_devId, so a caller that keeps a device id
// across it should hold a copy.
char g_devId[FWU_UTILS_DEVID_SIZE];
char g_msisdn[FWU_UTILS_MSISDN_SIZE];
char g_authImei[FWU_UTILS_AUTH_IMEI_LENGTH + 1];
char g_password[FWU_UTILS_PASSWORD_LENGTH + 1];

int32_t asFlag(jboolean value) { return value != JNI_FALSE ? 1 : 0; }

// A failed call gives 0, the same as a Java method that returns 0.
int32_t callInt(const char *method) { return bridgeCall(g_utils, method, "()I").i; }
int32_t callIntArg(const char *method, int32_t argument) {
    return bridgeCall(g_utils, method, "(I)I", static_cast<jint>(argument)).i;
}
int32_t callFlag(const char *method) { return asFlag(bridgeCall(g_utils, method, "()Z").z); }
void callVoid(const char *method) { bridgeCall(g_utils, method, "()V"); }

// MD5 of the pieces, written as 32 lower-case hexadecimal digits into out (33 bytes).
bool md5Hex(std::initializer_list<const char *> pieces, char *out) {
    // The pieces are fed into one running hash, so {"a", ":", "b"} gives the digest of "a:b"
    // without joining the strings in memory.
    QXA_UTL_MD5 context;
    if (QXA_UTL_MD5_init(&context) != 0) return false;
    for (const char *piece : pieces) {
        const auto length = static_cast<uint32_t>(strlen(piece));
        if (QXA_UTL_MD5_update(&context, reinterpret_cast<const uint8_t *>(piece), length) != 0) {
            return false;
        }
    }
    uint8_t digest[QXA_UTL_MD5_DIGEST_SIZE];
    // The output is written only after this point, so a failure leaves out as it was.
    if (QXA_UTL_MD5_final(digest, &context) != 0) return false;
    static const char kDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < sizeof digest; ++i) {
        // Each byte becomes two digits, high half first: 0x3A gives "3" at 2 * i and "a" at 2 * i
        // + 1. The sixteen bytes fill positions 0 to 31, and the terminator goes to 32.
        out[2 * i] = kDigits[digest[i] >> 4];
        out[2 * i + 1] = kDigits[digest[i] & 0xF];
    }
    out[2 * sizeof digest] = '\0';
    QXA_PL_wipe(digest, sizeof digest);
    return true;
}

}  // namespace

extern "C" {

JNIEXPORT void JNICALL Java_com_coastline_android_fwu_Utils_initN(JNIEnv *env, jobject object) {
    fwu::bridgeRegister(g_utils, env, object);
}

JNIEXPORT void JNICALL Java_com_coastline_android_fwu_AlarmHandler_initN(JNIEnv *env,
                                                                         jobject object) {
    fwu::bridgeRegister(g_alarms, env, object);
}

char *harbor_fwu_utils_get_devid(void) {
    return fwu::bridgeCallString(g_utils, "getDeviceId", "()Ljava/lang/String;", g_devId,
                                 sizeof g_devId);
}

char *harbor_fwu_utils_get_msisdn(void) {
    return fwu::bridgeCallString(g_utils, "getMsisdn", "()Ljava/lang/String;", g_msisdn,
                                 sizeof g_msisdn);
}

int32_t harbor_fwu_utils_getConnectedNetworks(void) { return callInt("getConnectedNetworks"); }

int32_t harbor_fwu_utils_is_apn_supported(void) {
    return bridgeCall(g_utils, "isAPNSupported", "()I").i;
}

int32_t harbor_fwu_utils_is_mcc_mnc_supported(void) {
    return bridgeCall(g_utils, "isMCCAndMNCSupported", "()I").i;
}

void harbor_fwu_utils_show_wifi_settings(void) { bridgeCall(g_utils, "showWifiSettings", "()V"); }

int32_t harbor_fwu_utils_is_external_storage_ready(void) {
    return callFlag("isExternalStorageReady");
}

int32_t harbor_fwu_utils_is_in_call(void) { return callFlag("isInCall"); }

int32_t harbor_fwu_utils_listen_external_storage(int32_t on) {
    // The argument reaches Java unchanged, and Java's integer comes back as it is; it is not
    // reduced to 0 or 1 as the flag calls are.
    return callIntArg("listenExternalStorage", on);
}

int32_t harbor_fwu_utils_listen_network_connection(int32_t on) {
    return callIntArg("listenNetworkConnection", on);
}

int32_t harbor_fwu_utils_listen_service_state(int32_t on) {
    return callIntArg("listenServiceState", on);
}

void harbor_fwu_utils_acuqire_wakelock(int32_t kind) {
    bridgeCall(g_utils, "acuqireWakeLock", "(I)V", static_cast<jint>(kind));
}

void harbor_fwu_utils_release_wakelock(void) { callVoid("releaseWakeLock"); }

void harbor_fwu_utils_acquire_wifilock(void) { callVoid("acquireWifiLock"); }

void harbor_fwu_utils_release_wifilock(void) { callVoid("releaseWifiLock"); }

int32_t harbor_fwu_utils_check_fota_status(void) { return callFlag("checkFOTAStatus"); }

void harbor_fwu_utils_reset_fwu_status(void) { callVoid("resetFWUStatus"); }

void harbor_fwu_utils_set_update_description(const char *text) {
    // Does by hand what bridgeCall does, because the Java string has to be made with the calling
    // thread's environment before the call. The target's destructor releases the object on each
    // return path.
    fwu::BridgeTarget target;
    if (!fwu::bridgeTarget(g_utils, target)) return;
    JNIEnv *env = target.env;
    // A null text stays a null string and is still passed to Java.
    jstring string = nullptr;
    if (text != nullptr) {
        // The VM aborts on text that is not modified UTF-8: such a description is not shown.
        if (!JNU_checkUtfString(env, text)) {
            QXA_LOG_ERROR(kLog, "setUpdateDescription: description is not valid UTF-8\n");
            return;
        }
        string = env->NewStringUTF(text);
        if (string == nullptr) {
            fwu::clearJavaException(env, g_utils.name, "NewStringUTF");
            return;
        }
    }
    jboolean pending = JNI_FALSE;
    JNU_CallMethodByName(env, &pending, target.object, "setUpdateDescription",
                         "(Ljava/lang/String;)V", string);
    fwu::clearJavaException(env, g_utils.name, "setUpdateDescription");
    // Deleted here because the caller may be a native thread that does not return to Java, where
    // local references would pile up.
    if (string != nullptr) env->DeleteLocalRef(string);
}

int32_t harbor_fwu_utils_is_free_space(void) { return callFlag("isFreeSpace"); }

uint32_t harbor_fwu_utils_get_utc_time(void) {
    QXA_Time now = 0;
    if (QXA_PL_getCurrentTime(&now) != 0) {
        QXA_LOG_ERROR(kLog, "harbor_fwu_utils_get_utc_time: the clock cannot be read\n");
        // 0 means that the clock could not be read, so callers must not take it for a time.
        return 0;
    }
    return static_cast<uint32_t>(now);
}

char *harbor_fwu_utils_get_auth_imei(void) {
    const char *devId = harbor_fwu_utils_get_devid();
    if (devId == nullptr) return nullptr;
    // Fewer than prefix and fourteen characters hold no authentication IMEI.
    if (strlen(devId) < kImeiPrefixLength + FWU_UTILS_AUTH_IMEI_LENGTH) {
        QXA_LOG_ERROR(kLog, "harbor_fwu_utils_get_auth_imei: device id too short\n");
        return nullptr;
    }
    memcpy(g_authImei, devId + kImeiPrefixLength, FWU_UTILS_AUTH_IMEI_LENGTH);
    g_authImei[FWU_UTILS_AUTH_IMEI_LENGTH] = '\0';
    return g_authImei;
}

char *harbor_fwu_utils_generate_authentication_password(const char *user, const char *password,
                                                        const char *sessionId) {
    if (user == nullptr || password == nullptr || sessionId == nullptr) {
        QXA_LOG_ERROR(kLog, "generate_authentication_password: missing argument\n");
        return nullptr;
    }
    // The session id arrives as hexadecimal text but is hashed in decimal: "1F" becomes "31". The
    // largest 32-bit value, 4294967295, needs ten digits and a terminator, so 16 bytes are enough.
    char decimalSessionId[16];
    QXA_PL_IU32toa(QXA_PL_atoIU32(sessionId, 16, nullptr), decimalSessionId, 10);
    const char *imei = harbor_fwu_utils_get_auth_imei();
    if (imei == nullptr) {
        QXA_LOG_ERROR(kLog, "generate_authentication_password: no authentication IMEI\n");
        return nullptr;
    }
    char first[FWU_UTILS_PASSWORD_LENGTH + 1];
    // The password is the MD5 of "first:session:imei", where first is the hexadecimal MD5 of
    // "user:password". The second hash runs only if the first succeeded. md5Hex gets no buffer
    // size, so both buffers must hold its 33 bytes.
    const bool ok = md5Hex({user, ":", password}, first) &&
                    md5Hex({first, ":", decimalSessionId, ":", imei}, g_password);
    // The intermediate hash is derived from the password, so it is wiped on success and on failure
    // alike.
    QXA_PL_wipe(first, sizeof first);
    if (!ok) {
        // Without this, the password of an earlier session would remain in the shared buffer.
        g_password[0] = '\0';
        return nullptr;
    }
    return g_password;
}

int32_t harbor_fwu_utils_set_alarm(int32_t id, int32_t atTime, int32_t interval) {
    // Id 0 is refused before Java is asked.
    if (id == 0) return -1;
    {
        // Only a test: bridgeCall gives 0 for an unregistered object, which would look like an
        // answer from Java, so that case is turned into -1 here. The inner block releases this
        // reference before the real call takes its own.
        fwu::BridgeTarget target;
        if (!fwu::bridgeTarget(g_alarms, target)) return -1;
    }
    // Both zero means cancel. For example, atTime 0 with interval 60 still sets an alarm, while 0
    // and 0 cancels the one with this id.
    if (atTime != 0 || interval != 0) {
        return bridgeCall(g_alarms, "setAlarm", "(III)I", static_cast<jint>(id),
                          static_cast<jint>(atTime), static_cast<jint>(interval))
            .i;
    }
    return bridgeCall(g_alarms, "cancelAlarm", "(I)I", static_cast<jint>(id)).i;
}

}  // extern "C"
