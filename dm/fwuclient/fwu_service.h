/*
 * Start-up and shut-down of the firmware-update client, and its bridge to the Java service.
 *
 * The Java service (com.coastline.android.fwu.ClientService) starts the client with "initEngine",
 * sends it events as event bytes with "ipcSendEvent" and stops it with "destroyEngine". Start-up
 * brings up the state-machine framework, the device-management engine on its own thread, the
 * firmware-update client's machines and binding, and last the framework's queue thread, the one
 * thread that calls the service's "recvEvent" with the bytes of each user-interface event.
 */
#pragma once

#include <jni.h>

#include "dm/dma/core/dma_sm.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The client's version text, logged at start-up. */
#define FWU_CLIENT_VERSION "01.04.07"
/* Registry file name, relative to the working directory. */
#define FWU_REGISTRY_FILE "reg.conf"
/* Size of the stack buffer for one user-interface event's bytes. */
#define FWU_EVENT_BUFFER_SIZE 256

/* The start-up sequence in workingDirectory: 0, or 1 when it stopped early (framework not
 * started, or Java said the client may not run: then no engine and no queue thread exist). */
int startEngine(const char *workingDirectory);

/* The framework's user-interface event sink: hands the event's bytes to Java's "recvEvent". Runs
 * on the queue thread; neither keeps nor frees the event. */
void rcvEvent(DMA_Event *event);

/* Body of the framework's queue thread (attached to the Java VM while it runs). */
void *DmaQueueThread(void *unused);

/* 0 when every value of the event whose id the client's machines know carries that id's kind
 * (the push message a byte string, texts strings, everything else an integer); else the id of the
 * first value of the wrong kind. Events from Java that fail it are refused. */
int fwu_checkEventKinds(const DMA_Event *event);

/* Engine glue: init makes the engine thread and the engine (0 or -1); start starts the engine
 * (0 or -1); stop returns the engine's stop result; term destroys engine and thread (0). Each does
 * nothing harmful for a part that was never made. */
int DMA_qxa_init(void);
int DMA_qxa_start(void);
int DMA_qxa_stop(void);
int DMA_qxa_term(void);

/* The natives of com.coastline.android.fwu.ClientService. */
JNIEXPORT void JNICALL Java_com_coastline_android_fwu_ClientService_initEngine(
    JNIEnv *env, jobject service, jstring workingDirectory);
JNIEXPORT void JNICALL Java_com_coastline_android_fwu_ClientService_ipcSendEvent(
    JNIEnv *env, jobject service, jbyteArray eventBytes);
JNIEXPORT void JNICALL Java_com_coastline_android_fwu_ClientService_destroyEngine(JNIEnv *env,
                                                                                  jobject service);

#ifdef __cplusplus
}
#endif
