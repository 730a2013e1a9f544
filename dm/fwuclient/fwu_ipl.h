/*
 * Update-agent bridge of the firmware-update client.
 *
 * The registered com.coastline.android.fwu.Ipl object is the client's door to the phone's update
 * machinery: whether the client may start, the paths of the tree file and of the update package,
 * firmware, software and package versions, storage, battery and tethering checks, the validity of
 * a downloaded package, the hand-off to the update agent and the result after the restart. Ipl
 * registers itself through its native initN. The calls themselves, with their threads and
 * failures, are the machines' interface, dm/dma/bl/fumo_bridge.h, which this bridge implements.
 */
#pragma once

#include <jni.h>
#include <stdint.h>

#include "dm/dma/bl/fumo_bridge.h"  // the calls this bridge defines

#ifdef __cplusplus
extern "C" {
#endif

/* Registration native: saves the VM, replaces the global reference to the registering object. */
JNIEXPORT void JNICALL Java_com_coastline_android_fwu_Ipl_initN(JNIEnv *env, jobject object);

#ifdef __cplusplus
}
#endif
