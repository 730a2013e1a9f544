/*
 * Device-service and alarm bridges of the firmware-update client.
 *
 * What only the phone's Java side knows (device identity and phone number, networks, storage,
 * calls, the service state, wake and Wi-Fi locks, the update description shown to the user) comes
 * from the registered com.coastline.android.fwu.Utils object, alarms from the registered
 * AlarmHandler object; each registers itself through its native initN. The calls themselves, with
 * their threads and failures, are the machines' interface, dm/dma/bl/fumo_bridge.h, which this
 * bridge implements.
 */
#pragma once

#include <jni.h>
#include <stdint.h>

#include "dm/dma/bl/fumo_bridge.h"  // the calls this bridge defines

#ifdef __cplusplus
extern "C" {
#endif

/* Registration natives: save the VM, replace the global reference to the registering object. */
JNIEXPORT void JNICALL Java_com_coastline_android_fwu_Utils_initN(JNIEnv *env, jobject object);
JNIEXPORT void JNICALL Java_com_coastline_android_fwu_AlarmHandler_initN(JNIEnv *env,
                                                                         jobject object);

#ifdef __cplusplus
}
#endif
