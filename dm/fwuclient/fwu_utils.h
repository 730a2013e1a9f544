/*
 * Device-service and alarm bridges of the firmware-update client.
 *
 * What only the phone's Java side knows (device identity and phone number, networks, storage,
 * calls, the service state, wake and Wi-Fi locks, the update description shown to the user) comes
 * from the registered com.coastline.android.fwu.Utils object, alarms from the registered
 * AlarmHandler object; each registers itself through its native initN. The client's state-machine
 * actions call the functions below on the client's queue thread; any thread attached to the Java
 * VM may call them.
 *
 * Failures: before registration, on a thread without a Java environment, for a missing method and
 * when the Java method throws (the exception is cleared and logged), a function returns 0 (false)
 * or null, and a void function does nothing. harbor_fwu_utils_set_alarm returns -1 instead when it
 * cannot reach Java at all.
 *
 * Texts are returned in static buffers that the next call of the same getter overwrites; a caller
 * that keeps a text across calls copies it.
 */
#pragma once

#include <jni.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Buffer sizes, terminator included. */
#define FWU_UTILS_DEVID_SIZE 64
#define FWU_UTILS_MSISDN_SIZE 64
#define FWU_UTILS_AUTH_IMEI_LENGTH 14
#define FWU_UTILS_PASSWORD_LENGTH 32

/* Registration natives: save the VM, replace the global reference to the registering object. */
JNIEXPORT void JNICALL Java_com_coastline_android_fwu_Utils_initN(JNIEnv *env, jobject object);
JNIEXPORT void JNICALL Java_com_coastline_android_fwu_AlarmHandler_initN(JNIEnv *env,
                                                                         jobject object);

/* "getDeviceId": at most 63 bytes of the id, or null when Java gives none. */
char *harbor_fwu_utils_get_devid(void);
/* "getMsisdn": at most 63 bytes of the phone number, or null when Java gives none. */
char *harbor_fwu_utils_get_msisdn(void);
int32_t harbor_fwu_utils_getConnectedNetworks(void);
int32_t harbor_fwu_utils_is_apn_supported(void);
int32_t harbor_fwu_utils_is_mcc_mnc_supported(void);
void harbor_fwu_utils_show_wifi_settings(void);
int32_t harbor_fwu_utils_is_external_storage_ready(void); /* 1 or 0 */
int32_t harbor_fwu_utils_is_in_call(void);                /* 1 or 0 */
int32_t harbor_fwu_utils_listen_external_storage(int32_t on);
int32_t harbor_fwu_utils_listen_network_connection(int32_t on);
int32_t harbor_fwu_utils_listen_service_state(int32_t on);
void harbor_fwu_utils_acuqire_wakelock(int32_t kind);
void harbor_fwu_utils_release_wakelock(void);
void harbor_fwu_utils_acquire_wifilock(void);
void harbor_fwu_utils_release_wifilock(void);
int32_t harbor_fwu_utils_check_fota_status(void); /* 1 or 0 */
void harbor_fwu_utils_reset_fwu_status(void);
/* "setUpdateDescription" with a Java string of the text (null passes null). A text that is not
 * valid modified UTF-8 is not passed: it is logged and Java is not called. */
void harbor_fwu_utils_set_update_description(const char *text);
int32_t harbor_fwu_utils_is_free_space(void); /* 1 or 0 */

/* Seconds since 1970 (UTC) from the platform clock (QXA_PL_getCurrentTime); 0 when it fails. */
uint32_t harbor_fwu_utils_get_utc_time(void);

/* The 14 characters after the first five of the device id ("IMEI:" and fifteen digits gives the
 * first fourteen digits), or null without a device id or for one shorter than 19 characters. */
char *harbor_fwu_utils_get_auth_imei(void);

/* The DM client password: MD5 hex of (MD5 hex of user ":" password) ":" the session id read as
 * hexadecimal and written in decimal ":" the authentication IMEI; 32 lower-case hexadecimal
 * characters. Null when an argument is null or the authentication IMEI cannot be had. The password
 * is never logged. */
char *harbor_fwu_utils_generate_authentication_password(const char *user, const char *password,
                                                        const char *sessionId);

/* Sets alarm id (atTime or interval non-zero: "setAlarm"(id, atTime, interval)) or cancels it (both
 * zero: "cancelAlarm"(id)) on the AlarmHandler object; the Java int. -1 for id 0, before the
 * AlarmHandler registered or without a Java environment; 0 for a missing or throwing method. */
int32_t harbor_fwu_utils_set_alarm(int32_t id, int32_t atTime, int32_t interval);

#ifdef __cplusplus
}
#endif
