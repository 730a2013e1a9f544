// The JNI bridge between the Java class seabridge.meshon.MeshonManager and the engine: the
// callback registration, the natives, and the one road by which engine messages reach Java.
// Response-class messages become the result of the native running on the same thread (each native
// call has its own response slot); signal-class messages go to the Java callback at once, and a
// byte array it returns is dispatched as a new request on the same thread.
#pragma once

#include <jni.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { MN_JNI_REPLY_MAX = 1500, MN_START_WORD_SIZE = 256 };

int mn_api_jni_is_response_type(uint8_t type);
int mn_api_jni_is_signal_type(uint8_t type);
void mn_api_jni_send_to_app(const uint8_t *message, int length);
int mn_api_jni_set_response(const uint8_t *message, int length);
// Calls the Java callback; the reply (at most reply_size bytes; a longer one is dropped with a
// warning) goes to reply and its length to reply_length.
void mn_api_jni_send_signal(const uint8_t *message, int length, uint8_t *reply, size_t reply_size,
                            int *reply_length);
void mn_api_jni_send_engine_stat_to_app(uint8_t status);
void mn_api_jni_destroy(void);
int mn_api_jni_attach_current_thread(void);
int mn_api_jni_detach_current_thread(void);
void mn_api_jni_listener(void);
jbyteArray mn_api_jni_common(JNIEnv *env, jbyteArray message);

// Test and fuzz seam: sees every message handed to the bridge before it is classified.
typedef void (*mn_api_jni_tap_fn)(const uint8_t *message, int length, void *context);
void mn_api_jni_set_tap(mn_api_jni_tap_fn tap, void *context);

#ifdef __cplusplus
}
#endif
