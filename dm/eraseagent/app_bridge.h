/*
 * The lock-and-wipe application's border with Java and its application thread.
 *
 * The library serves two Java services: the device-management framework service DmcService (with
 * its activity DmcActivity) and the wipe application's ClientService. Every JNI native here only
 * posts an {event, data} message to the application thread "APP_THREAD"; that thread hands the
 * messages one at a time, in posting order, to the application state machine (app_sm.h). The
 * engine thread (app_qxa.h) posts back the same way. Data posted with an event is a heap record
 * owned by whoever handles the event: the state machine frees what it takes, and the dispatcher
 * frees the data of every event the machine leaves (download-session records, screen copies).
 *
 * The JNI helpers below are the one way native code calls Java: each finds the method by name on
 * the object's class, releases every local reference it made (the native threads live long and
 * never return to Java), and clears a Java exception it provoked. A missing method is logged and
 * the call has no effect.
 *
 * Log tags: "DMC_JNI" for the Java side, "GENERIC_MQ" for the queue.
 */
#pragma once

#include <jni.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Application events; the numbers are fixed (they appear in log lines by name). */
enum AppEvent {
    EVENT_BOOT = 0,
    EVENT_INIT_FROM_ICON = 1,
    EVENT_LOADED = 2,
    EVENT_DM_STARTED = 3,
    EVENT_DM_COMPLETE = 4,
    EVENT_DM_ABORTED = 5,
    EVENT_DL_STARTED = 6,
    EVENT_DL_COMPLETE = 7,
    EVENT_DL_ABORTED = 8,
    EVENT_UPDATE_AVAILABLE = 9,
    EVENT_PROGRESS_BAR_UPDATE = 10,
    EVENT_BUTTON_CLICKED = 11,
    EVENT_START_DM_SESSION = 12,
    EVENT_INFO_MESSAGE = 13,
    EVENT_INCOMING_WAPPUSH = 14,
    EVENT_CONF_QUERY = 15,
    EVENT_INPUT_QUERY = 16,
    EVENT_CHOICELIST_QUERY = 17,
    EVENT_CHOICELIST_SELECTED = 18,
    EVENT_NOTIFICATION_ICON_CLICKED = 19,
    EVENT_DMC_ALARM_EXPIRED = 20,
    EVENT_ACTIVITY_PAUSED = 21,
    EVENT_ACTIVITY_LOADED = 22,
    EVENT_QXA_LOADED = 23,
    EVENT_WIFI_UNAVAILABLE = 24,
    EVENT_WIFI_AVAILABLE = 25,
    EVENT_APPLICATION_FREEZE = 26,
    EVENT_PARTIAL_LOCK = 27,
    EVENT_FULL_LOCK = 28,
    EVENT_UNLOCK = 29,
    EVENT_GENERIC_LAST = 30,
    EVENT_APP_NIA_STARTING = 31,
    EVENT_APP_BAD_NIA_MSG = 32,
};

/* One {number, name} pair; tables end with {-1, null}. */
typedef struct AppCodeName {
    int32_t code;
    const char *name;
} AppCodeName;

/* One {text, value} pair; tables end with a null text. */
typedef struct AppTextPair {
    const char *text;
    const char *value;
} AppTextPair;

/* The generic events 0 to 30 and the application's own events 31 and 32, each table ended by
 * {-1, null}. */
extern const AppCodeName g_genericEventNames[];
extern const AppCodeName g_appEventNames[];

/* The name paired with the number, null when absent (or for a null table). */
const char *code2str(int32_t code, const AppCodeName *table);
/* The number paired with the name, the terminator's -1 when absent. */
int32_t str2code(const char *name, const AppCodeName *table);
/* The value paired with the text, null when absent. */
const char *str2str(const char *text, const AppTextPair *table);

/* A message of the application queue: allocated by sm, freed by the dispatcher. */
typedef struct AppMessage {
    int32_t event;
    uintptr_t data;
} AppMessage;

/* Data of EVENT_INCOMING_WAPPUSH: a heap copy of the pushed bytes (null when length is 0). */
typedef struct AppPushRecord {
    int32_t length;
    uint8_t *bytes;
} AppPushRecord;

/* A new record holding a copy of length bytes, or null without memory (or for a negative
 * length). Freed with app_push_record_free, which ignores null. */
AppPushRecord *app_push_record_new(const uint8_t *bytes, int32_t length);
void app_push_record_free(AppPushRecord *record);

/* Frees the data an event carries by the event's kind (push record, session record, screen copy,
 * choice-list copies); events whose data is a number, and null data, need nothing. */
void app_event_data_free(int32_t event, uintptr_t data);

/* ---- The application thread ------------------------------------------------------------------ */

/* Posts the event with priority 0, waking the application thread. Without memory or without a
 * queue the event is lost (logged) and its data is freed, as nobody else will. */
void sm(int32_t event, uintptr_t data);
/* Starts "APP_THREAD" with its queue and the dispatcher: 0, or -1 (logged; a queue failure
 * destroys the thread). A second call while the thread runs does nothing and returns 0. */
int32_t mq_init(void);
/* The thread's event function: attaches the thread to the VM and hands every queued message to
 * sm_app until the queue is empty; returns 1 (the thread stays). */
int32_t mq_dispatcher(void *context);

/* ---- JNI helpers ----------------------------------------------------------------------------- */

/* The calling thread's environment (JNI 1.4), null when it is not attached or no VM is kept. */
JNIEnv *jni_env(void);
/* Attaches the calling thread to the VM (logged on failure). */
void attach_current_thread(void);
/* The application thread's attach. */
void set_mq_thread_vm(void);
/* The engine thread's first event after start (a postponed event of the engine): attaches the
 * thread and posts EVENT_QXA_LOADED. */
void set_qxa_thread_vm(void *unused);

/* 1 once setService has given the DmcService object, else 0. */
int32_t jni_get_serviceObj(void);
/* The DmcService and ClientService global references, null before they are set. */
jobject jni_get_serviceObject(void);
jobject jni_get_clientServiceObj(void);

/* Calls by method name on an object (null object: nothing, logged). */
void jni_void(const char *method, jobject object);
/* True only when Java returns 1. */
int32_t jni_get_bool(const char *method, jobject object);
int32_t jni_get_int(const char *method, jobject object);
/* A heap copy (QXA_PL_free) of the method's UTF-8 text, null when the method is missing or
 * returns null. */
char *jni_get_str_dup(const char *method, jobject object);
/* The Java text, else the fallback, copied into the buffer cut to size - 1 bytes and terminated:
 * 1; with neither (or a size of 0) the buffer is left as it was: 0. */
int32_t jni_get_str(const char *method, jobject object, char *buffer, uint32_t size,
                    const char *fallback);
/* The package name from "GetPkgName", fetched while the 128-byte cache is empty; "" while
 * unknown, never null. */
const char *jni_get_pkg_name(void);
/* "<data root>/<package>/files" into the buffer; the data root is "/data/data" unless the
 * environment variable TAVI_ERASEAGENT_DATA_ROOT is set (read on every call). 0; -1 when the
 * package name is unknown or the path does not fit in size - 1 characters. */
int32_t app_files_dir(char *buffer, uint32_t size);

/* Hands the 8 key bytes to "setEncryptionKey"; a Java exception is cleared. */
void jni_set_encryption_key(const uint8_t *key);
/*
 * The tree-file cipher through Java "encrypt" / "decrypt" ([B[B[IZ)I. *outputLength holds the
 * output capacity on entry and the bytes produced on return (0 whenever nothing was copied).
 * Results: 0; a non-zero Java result unchanged (nothing copied; 0x10 when its low 16 bits are 0);
 * the code of a Java exception (cleared; 0x10 when it carries none); 0x10 when Java reports a
 * length below 0 or beyond the capacity (logged, nothing copied) or the method is missing; 0x6001
 * for null arguments or sizes beyond the int range; 0x12 before the service is known.
 */
uint16_t jni_encrypt(const uint8_t *input, uint32_t inputLength, uint8_t *output,
                     uint32_t *outputLength, int32_t last);
uint16_t jni_decrypt(const uint8_t *input, uint32_t inputLength, uint8_t *output,
                     uint32_t *outputLength, int32_t last);

/* ---- Framework up-calls on the DmcService object (offered to the library's callers) --------- */

void screen_info_message(const char *text, int32_t value);
void screen_confirmation_query(const char *text, int32_t value);
/* The items become a String array of count elements, "" where an item is null. */
void screen_choicelist_query(const char *text, int32_t count, const char *const *items,
                             int32_t value, int32_t flag, int32_t last);
void app_exit(void);
void set_alarm_by_interval(int32_t id, int32_t interval, int32_t repeat);
void delete_alarm(int32_t id);
int32_t is_network_available(void);
/* The language text in a 20-byte cache, fetched on every call. */
const char *get_system_lang(void);
int32_t is_wireless_connected(void);
int32_t is_roaming(void);

/* ---- The auto-cancel flag -------------------------------------------------------------------- */

/* Atomic: written by the engine thread and the application thread, read by Java threads. */
void set_auto_qxa_cancel(int32_t flag);
int32_t is_qxa_auto_cancel_requested(void);

#ifdef __cplusplus
}
#endif
