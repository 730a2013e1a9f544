/*
 * The Java bridge as the firmware-update machines see it: the update-agent calls (the registered
 * com.coastline.android.fwu.Ipl object) and the device-service and alarm calls (the Utils and
 * AlarmHandler objects). The machines and their actions call them; the client's bridge
 * (dm/fwuclient/fwu_ipl.cc, fwu_utils.cc) defines them, so the machines never include the client.
 *
 * Start-up calls harbor_fwu_ipl_on_dmc_init and harbor_fwu_ipl_get_tree_path on the thread of the
 * service's init native; the state machine calls the rest on the client's queue thread. Any thread
 * attached to the Java VM may call them.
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

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The update agent. Buffer sizes, terminator included: paths keep at most 255 bytes, versions at
 * most 63. */
#define FWU_IPL_PATH_SIZE 256
#define FWU_IPL_VERSION_SIZE 64

int32_t harbor_fwu_ipl_on_dmc_init(void); /* 1 when the client may start, else 0 */
char *harbor_fwu_ipl_get_tree_path(void);
char *harbor_fwu_ipl_get_update_package_path(int32_t kind);
char *harbor_fwu_ipl_get_fw_version(void);
char *harbor_fwu_ipl_get_sw_version(void);
char *harbor_fwu_ipl_get_pkg_version(void);
int32_t harbor_fwu_ipl_is_external_storage(void);              /* 1 or 0 */
int32_t harbor_fwu_ipl_is_tethering(void);                     /* 1 or 0 */
int32_t harbor_fwu_ipl_can_store_update_package(int32_t size); /* 1 or 0 */
int32_t harbor_fwu_ipl_is_battery_sufficient_for_dl(void);     /* 1 or 0 */
int32_t harbor_fwu_ipl_is_update_package_valid(void);          /* 1 or 0 */
int32_t harbor_fwu_ipl_is_battery_sufficient_for_update(void); /* 1 or 0 */
int32_t harbor_fwu_ipl_get_update_time(void);
int32_t harbor_fwu_ipl_update_agent_handoff(void);
int32_t harbor_fwu_ipl_get_update_result(void);
int32_t harbor_fwu_ipl_clear_update_result(void);

/* The device services and alarms. Buffer sizes, terminator included. */
#define FWU_UTILS_DEVID_SIZE 64
#define FWU_UTILS_MSISDN_SIZE 64
#define FWU_UTILS_AUTH_IMEI_LENGTH 14
#define FWU_UTILS_PASSWORD_LENGTH 32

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
