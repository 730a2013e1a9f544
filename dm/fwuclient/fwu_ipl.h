/*
 * Update-agent bridge of the firmware-update client.
 *
 * The registered com.coastline.android.fwu.Ipl object is the client's door to the phone's update
 * machinery: whether the client may start, the paths of the tree file and of the update package,
 * firmware, software and package versions, storage, battery and tethering checks, the validity of
 * a downloaded package, the hand-off to the update agent and the result after the restart. Ipl
 * registers itself through its native initN. Start-up calls the first two functions on the thread
 * of the service's init native; the firmware-update state machine calls the rest on the client's
 * queue thread. Any thread attached to the Java VM may call them.
 *
 * Failures: before registration, on a thread without a Java environment, for a missing method and
 * when the method throws (the exception is cleared and logged), a function returns 0 or null.
 * Texts are returned in static buffers that the next call of the same getter overwrites.
 */
#pragma once

#include <jni.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Buffer sizes, terminator included: paths keep at most 255 bytes, versions at most 63. */
#define FWU_IPL_PATH_SIZE 256
#define FWU_IPL_VERSION_SIZE 64

/* Registration native: saves the VM, replaces the global reference to the registering object. */
JNIEXPORT void JNICALL Java_com_coastline_android_fwu_Ipl_initN(JNIEnv *env, jobject object);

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

#ifdef __cplusplus
}
#endif
