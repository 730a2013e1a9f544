// The lock-and-wipe application's JNI entry points, its application thread with the message queue
// and dispatcher, the event-name tables, and the helpers through which native code calls Java
// (app_bridge.h). Natives run on Java threads and only post; everything else runs on the
// application thread or the engine thread, each attached to the VM before it calls Java.
#include "dm/eraseagent/app_bridge.h"

#include <android/log.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "dm/eraseagent/app_mmi.h"
#include "dm/eraseagent/app_qxa.h"
#include "dm/eraseagent/app_sm.h"
#include "dm/sdk/source/engine/core/qxa_mmi.h"
#include "dm/sdk/source/platform/jnu.h"
#include "dm/sdk/source/platform/qxa_pl.h"
#include "dm/sdk/source/platform/tg_pl_thread.h"

namespace {

constexpr char kTagJni[] = "DMC_JNI";
constexpr char kTagQueue[] = "GENERIC_MQ";
constexpr jint kJniVersion = JNI_VERSION_1_4;
constexpr char kDataRoot[] = "/data/data";
constexpr char kDataRootVariable[] = "TAVI_ERASEAGENT_DATA_ROOT";
constexpr char kCryptSignature[] = "([B[B[IZ)I";
constexpr size_t kPkgNameSize = 128;
constexpr size_t kSystemLangSize = 20;
constexpr size_t kKeySize = 8;
constexpr useconds_t kLoadDelayMicros = 100 * 1000;

JavaVM *g_vm = nullptr;
std::atomic<jobject> g_serviceObj{nullptr};
std::atomic<jobject> g_serviceArg{nullptr};
std::atomic<jobject> g_clientServiceObj{nullptr};
TG_PL_Thread *g_appThread = nullptr;
std::atomic<QXA_UTL_MsgQueue *> g_queue{nullptr};
std::atomic<int32_t> g_autoCancel{0};
std::mutex g_cacheLock;
char g_pkgName[kPkgNameSize];
char g_systemLang[kSystemLangSize];

// A local reference that is deleted when the helper returns.
class LocalRef {
  public:
    LocalRef(JNIEnv *env, jobject object) : env_(env), object_(object) {}
    ~LocalRef() {
        if (object_ != nullptr) env_->DeleteLocalRef(object_);
    }
    LocalRef(const LocalRef &) = delete;
    LocalRef &operator=(const LocalRef &) = delete;
    jobject get() const { return object_; }

  private:
    JNIEnv *env_;
    jobject object_;
};

void clearException(JNIEnv *env) {
    if (env->ExceptionCheck()) env->ExceptionClear();
}

// The method of the object's class; null (logged, the lookup's exception cleared) when missing.
// The class reference is released before returning.
jmethodID findMethod(JNIEnv *env, jobject object, const char *method, const char *signature) {
    LocalRef cls(env, env->GetObjectClass(object));
    jmethodID id = cls.get() != nullptr
                       ? env->GetMethodID(static_cast<jclass>(cls.get()), method, signature)
                       : nullptr;
    if (id == nullptr) {
        clearException(env);
        __android_log_print(ANDROID_LOG_ERROR, kTagJni, "GetMethodID()");
    }
    return id;
}

// The environment for a call on the object, or null (logged) when either is missing.
JNIEnv *callEnv(const char *method, jobject object) {
    JNIEnv *env = jni_env();
    if (env == nullptr || object == nullptr) {
        __android_log_print(ANDROID_LOG_ERROR, kTagJni, "%s: no %s", method,
                            env == nullptr ? "JNI environment" : "object");
        return nullptr;
    }
    return env;
}

// A Java string of a text the VM accepts as modified UTF-8; null for null or a text it would not
// accept (logged), so that text from a server never reaches the VM malformed.
jstring newJavaString(JNIEnv *env, const char *text) {
    if (text == nullptr) return nullptr;
    if (!JNU_checkUtfString(env, text)) {
        __android_log_print(ANDROID_LOG_ERROR, kTagJni, "text refused: not modified UTF-8");
        return nullptr;
    }
    jstring result = env->NewStringUTF(text);
    if (result == nullptr) clearException(env);
    return result;
}

void replaceGlobal(JNIEnv *env, std::atomic<jobject> &slot, jobject object) {
    jobject global = object != nullptr ? env->NewGlobalRef(object) : nullptr;
    jobject old = slot.exchange(global);
    if (old != nullptr) env->DeleteGlobalRef(old);
}

void postNumber(int32_t event, jint value) {
    sm(event, static_cast<uintptr_t>(static_cast<intptr_t>(value)));
}

// One call of "encrypt" or "decrypt" (see app_bridge.h for the results).
uint16_t cryptCall(const char *method, const uint8_t *input, uint32_t inputLength, uint8_t *output,
                   uint32_t *outputLength, int32_t last) {
    if ((input == nullptr && inputLength > 0) || outputLength == nullptr ||
        (output == nullptr && *outputLength > 0)) {
        return QXA_ERR_INVALID_ARG;
    }
    const uint32_t capacity = *outputLength;
    *outputLength = 0;
    if (inputLength > INT32_MAX || capacity > INT32_MAX) return QXA_ERR_INVALID_ARG;
    jobject service = g_serviceObj.load();
    JNIEnv *env = callEnv(method, service);
    if (env == nullptr) return QXA_ERR_NO_CONTEXT;
    jmethodID id = findMethod(env, service, method, kCryptSignature);
    if (id == nullptr) return QXA_ERR_FAILURE;
    if (env->PushLocalFrame(10) != JNI_OK) {
        const uint16_t code = JNU_handleException(env);
        return code != QXA_ERR_OK ? code : QXA_ERR_NO_MEMORY;
    }
    uint16_t result = QXA_ERR_OK;
    jintArray lengthArray = env->NewIntArray(1);
    jbyteArray inputArray = lengthArray != nullptr ? env->NewByteArray(inputLength) : nullptr;
    jbyteArray outputArray = inputArray != nullptr ? env->NewByteArray(capacity) : nullptr;
    if (outputArray == nullptr) {
        result = JNU_handleException(env);
        if (result == QXA_ERR_OK) result = QXA_ERR_NO_MEMORY;
    } else {
        if (inputLength > 0) {
            env->SetByteArrayRegion(inputArray, 0, static_cast<jsize>(inputLength),
                                    reinterpret_cast<const jbyte *>(input));
        }
        const jint javaResult = env->CallIntMethod(service, id, inputArray, outputArray,
                                                   lengthArray, last != 0 ? JNI_TRUE : JNI_FALSE);
        if (env->ExceptionCheck()) {
            result = JNU_handleException(env);
            if (result == QXA_ERR_OK) result = QXA_ERR_FAILURE;
            __android_log_print(ANDROID_LOG_ERROR, kTagJni, "%s: Java exception (%x)", method,
                                result);
        } else if (javaResult != 0) {
            result = static_cast<uint16_t>(javaResult);
            if (result == QXA_ERR_OK) result = QXA_ERR_FAILURE;
        } else {
            jint produced = 0;
            env->GetIntArrayRegion(lengthArray, 0, 1, &produced);
            if (produced < 0 || static_cast<uint32_t>(produced) > capacity) {
                __android_log_print(ANDROID_LOG_ERROR, kTagJni,
                                    "%s: output length %d refused (capacity %u)", method,
                                    static_cast<int>(produced), static_cast<unsigned>(capacity));
                result = QXA_ERR_FAILURE;
            } else {
                if (produced > 0) {
                    env->GetByteArrayRegion(outputArray, 0, produced,
                                            reinterpret_cast<jbyte *>(output));
                }
                result = JNU_handleException(env);
                if (result == QXA_ERR_OK) *outputLength = static_cast<uint32_t>(produced);
            }
        }
    }
    env->PopLocalFrame(nullptr);
    return result;
}

}  // namespace

extern "C" {

const AppCodeName g_genericEventNames[] = {
    {EVENT_BOOT, "EVENT_BOOT"},
    {EVENT_INIT_FROM_ICON, "EVENT_INIT_FROM_ICON"},
    {EVENT_LOADED, "EVENT_LOADED"},
    {EVENT_DM_STARTED, "EVENT_DM_STARTED"},
    {EVENT_DM_COMPLETE, "EVENT_DM_COMPLETE"},
    {EVENT_DM_ABORTED, "EVENT_DM_ABORTED"},
    {EVENT_DL_STARTED, "EVENT_DL_STARTED"},
    {EVENT_DL_COMPLETE, "EVENT_DL_COMPLETE"},
    {EVENT_DL_ABORTED, "EVENT_DL_ABORTED"},
    {EVENT_UPDATE_AVAILABLE, "EVENT_UPDATE_AVAILABLE"},
    {EVENT_PROGRESS_BAR_UPDATE, "EVENT_PROGRESS_BAR_UPDATE"},
    {EVENT_BUTTON_CLICKED, "EVENT_BUTTON_CLICKED"},
    {EVENT_START_DM_SESSION, "EVENT_START_DM_SESSION"},
    {EVENT_INFO_MESSAGE, "EVENT_INFO_MESSAGE"},
    {EVENT_INCOMING_WAPPUSH, "EVENT_INCOMING_WAPPUSH"},
    {EVENT_CONF_QUERY, "EVENT_CONF_QUERY"},
    {EVENT_INPUT_QUERY, "EVENT_INPUT_QUERY"},
    {EVENT_CHOICELIST_QUERY, "EVENT_CHOICELIST_QUERY"},
    {EVENT_CHOICELIST_SELECTED, "EVENT_CHOICELIST_SELECTED"},
    {EVENT_NOTIFICATION_ICON_CLICKED, "EVENT_NOTIFICATION_ICON_CLICKED"},
    {EVENT_DMC_ALARM_EXPIRED, "EVENT_DMC_ALARM_EXPIRED"},
    {EVENT_ACTIVITY_PAUSED, "EVENT_ACTIVITY_PAUSED"},
    {EVENT_ACTIVITY_LOADED, "EVENT_ACTIVITY_LOADED"},
    {EVENT_QXA_LOADED, "EVENT_QXA_LOADED"},
    {EVENT_WIFI_UNAVAILABLE, "EVENT_WIFI_UNAVAILABLE"},
    {EVENT_WIFI_AVAILABLE, "EVENT_WIFI_AVAILABLE"},
    {EVENT_APPLICATION_FREEZE, "EVENT_APPLICATION_FREEZE"},
    {EVENT_PARTIAL_LOCK, "EVENT_PARTIAL_LOCK"},
    {EVENT_FULL_LOCK, "EVENT_FULL_LOCK"},
    {EVENT_UNLOCK, "EVENT_UNLOCK"},
    {EVENT_GENERIC_LAST, "EVENT_GENERIC_LAST"},
    {-1, nullptr},
};

const AppCodeName g_appEventNames[] = {
    {EVENT_APP_NIA_STARTING, "EVENT_APP_NIA_STARTING"},
    {EVENT_APP_BAD_NIA_MSG, "EVENT_APP_BAD_NIA_MSG"},
    {-1, nullptr},
};

const char *code2str(int32_t code, const AppCodeName *table) {
    if (table == nullptr) return nullptr;
    for (; table->name != nullptr; ++table) {
        if (table->code == code) return table->name;
    }
    return nullptr;
}

int32_t str2code(const char *name, const AppCodeName *table) {
    if (table == nullptr) return -1;
    for (; table->name != nullptr; ++table) {
        if (name != nullptr && strcmp(table->name, name) == 0) return table->code;
    }
    return table->code;
}

const char *str2str(const char *text, const AppTextPair *table) {
    if (table == nullptr || text == nullptr) return nullptr;
    for (; table->text != nullptr; ++table) {
        if (strcmp(table->text, text) == 0) return table->value;
    }
    return nullptr;
}

AppPushRecord *app_push_record_new(const uint8_t *bytes, int32_t length) {
    if (length < 0 || (bytes == nullptr && length > 0)) return nullptr;
    auto *record = static_cast<AppPushRecord *>(QXA_PL_malloc(sizeof(AppPushRecord)));
    if (record == nullptr) return nullptr;
    record->length = length;
    record->bytes = nullptr;
    if (length > 0) {
        record->bytes = static_cast<uint8_t *>(QXA_PL_malloc(static_cast<size_t>(length)));
        if (record->bytes == nullptr) {
            QXA_PL_free(record);
            return nullptr;
        }
        memcpy(record->bytes, bytes, static_cast<size_t>(length));
    }
    return record;
}

void app_push_record_free(AppPushRecord *record) {
    if (record == nullptr) return;
    QXA_PL_free(record->bytes);
    QXA_PL_free(record);
}

void app_event_data_free(int32_t event, uintptr_t data) {
    void *block = reinterpret_cast<void *>(data);
    if (block == nullptr) return;
    switch (event) {
        case EVENT_INCOMING_WAPPUSH:
            app_push_record_free(static_cast<AppPushRecord *>(block));
            break;
        case EVENT_DM_STARTED:
        case EVENT_DM_COMPLETE:
        case EVENT_DM_ABORTED:
        case EVENT_DL_STARTED:
        case EVENT_DL_COMPLETE:
        case EVENT_DL_ABORTED:
            qxa_status_free(block);
            break;
        case EVENT_INFO_MESSAGE:
        case EVENT_CONF_QUERY:
            free_screen_context(static_cast<QXA_MMI_ScreenContext_t *>(block));
            break;
        case EVENT_CHOICELIST_QUERY:
            free_choice_data(static_cast<AppChoiceData *>(block));
            break;
        default:
            break;  // the data is a number
    }
}

// ---- The application thread ----------------------------------------------------------------

void sm(int32_t event, uintptr_t data) {
    auto *message = static_cast<AppMessage *>(QXA_PL_malloc(sizeof(AppMessage)));
    if (message == nullptr) {
        __android_log_print(ANDROID_LOG_ERROR, kTagQueue, "malloc()");
        app_event_data_free(event, data);
        return;
    }
    message->event = event;
    message->data = data;
    QXA_UTL_MsgQueue *queue = g_queue.load();
    const uint16_t result =
        queue != nullptr ? QXA_UTL_MsgQueue_enqueue(queue, message, 0) : QXA_ERR_NO_CONTEXT;
    if (result != QXA_ERR_OK) {
        __android_log_print(ANDROID_LOG_ERROR, kTagQueue, "%s: event %d lost (%x)", "sm",
                            static_cast<int>(event), result);
        QXA_PL_free(message);
        app_event_data_free(event, data);
    }
}

int32_t mq_init(void) {
    if (g_queue.load() != nullptr) return 0;
    TG_PL_Thread *thread = TG_PL_Thread_createEx("APP_THREAD");
    if (thread == nullptr) {
        __android_log_print(ANDROID_LOG_ERROR, kTagQueue, "TG_PL_Thread_create() failed");
        return -1;
    }
    QXA_UTL_MsgQueue *queue = QXA_UTL_MsgQueue_create(thread);
    if (queue == nullptr) {
        __android_log_print(ANDROID_LOG_ERROR, kTagQueue, "QXA_UTL_MsgQueue_create() failed");
        TG_PL_Thread_destroy(thread);
        return -1;
    }
    g_appThread = thread;
    g_queue.store(queue);
    TG_PL_Thread_setEventFunc(thread, mq_dispatcher, nullptr);
    return 0;
}

int32_t mq_dispatcher([[maybe_unused]] void *context) {
    __android_log_print(ANDROID_LOG_INFO, kTagQueue, "mq_dispatcher>");
    // The worker thread has no name of its own on this platform; give it the one it was made with,
    // which the state machine's log lines show.
    pthread_setname_np(pthread_self(), "APP_THREAD");
    set_mq_thread_vm();
    QXA_UTL_MsgQueue *queue = g_queue.load();
    while (queue != nullptr) {
        auto *message = static_cast<AppMessage *>(QXA_UTL_MsgQueue_dequeue(queue, 0));
        if (message == nullptr) break;
        sm_app(message->event, message->data);
        if (sm_app_takes_data(message->event) == 0) {
            app_event_data_free(message->event, message->data);
        }
        QXA_PL_free(message);
    }
    __android_log_print(ANDROID_LOG_INFO, kTagQueue, "mq_dispatcher<");
    return 1;
}

// ---- Library entry points and natives ---------------------------------------------------------

JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM *vm, [[maybe_unused]] void *reserved) {
    g_vm = vm;
    JNU_SetJVM(vm);
    if (mq_init() != 0) {
        __android_log_print(ANDROID_LOG_ERROR, kTagJni, "%s: mq_init() failed", "JNI_OnLoad");
    }
    usleep(kLoadDelayMicros);
    sm(EVENT_LOADED, 0);
    return kJniVersion;
}

JNIEXPORT void JNICALL JNI_OnUnload([[maybe_unused]] JavaVM *vm, [[maybe_unused]] void *reserved) {
    JNIEnv *env = jni_env();
    if (env == nullptr) return;
    replaceGlobal(env, g_serviceObj, nullptr);
    replaceGlobal(env, g_serviceArg, nullptr);
}

JNIEXPORT void JNICALL Java_com_tallgrass_dmcFramework_DmcService_setService(JNIEnv *env,
                                                                             jobject self,
                                                                             jobject argument) {
    replaceGlobal(env, g_serviceArg, argument);
    replaceGlobal(env, g_serviceObj, self);
}

JNIEXPORT void JNICALL Java_com_tallgrass_dmcFramework_DmcService_bootCompleted(JNIEnv *, jobject) {
    sm(EVENT_BOOT, 0);
}

JNIEXPORT void JNICALL Java_com_tallgrass_dmcFramework_DmcService_wapPushReceived(JNIEnv *env,
                                                                                  jobject,
                                                                                  jbyteArray push,
                                                                                  jint length) {
    const jsize available = push != nullptr ? env->GetArrayLength(push) : 0;
    if (length < 0 || length > available) {
        __android_log_print(ANDROID_LOG_ERROR, kTagJni,
                            "%s: length %d refused (the array holds %d bytes)", "wapPushReceived",
                            static_cast<int>(length), static_cast<int>(available));
        return;
    }
    AppPushRecord *record = app_push_record_new(nullptr, 0);
    if (record == nullptr) {
        __android_log_print(ANDROID_LOG_ERROR, kTagJni, "%s: malloc()", "wapPushReceived");
        return;
    }
    if (length > 0) {
        record->bytes = static_cast<uint8_t *>(QXA_PL_malloc(static_cast<size_t>(length)));
        if (record->bytes == nullptr) {
            __android_log_print(ANDROID_LOG_ERROR, kTagJni, "%s: malloc()", "wapPushReceived");
            app_push_record_free(record);
            return;
        }
        env->GetByteArrayRegion(push, 0, length, reinterpret_cast<jbyte *>(record->bytes));
        record->length = length;
    }
    sm(EVENT_INCOMING_WAPPUSH, reinterpret_cast<uintptr_t>(record));
}

JNIEXPORT void JNICALL Java_com_tallgrass_dmcFramework_DmcService_listItemSelected(JNIEnv *,
                                                                                   jobject,
                                                                                   jint index) {
    postNumber(EVENT_CHOICELIST_SELECTED, index);
}

JNIEXPORT void JNICALL
Java_com_tallgrass_dmcFramework_DmcService_notificationIconClicked(JNIEnv *, jobject, jint value) {
    postNumber(EVENT_NOTIFICATION_ICON_CLICKED, value);
}

JNIEXPORT void JNICALL Java_com_tallgrass_dmcFramework_DmcService_AlarmExpired(JNIEnv *, jobject,
                                                                               jint id) {
    postNumber(EVENT_DMC_ALARM_EXPIRED, id);
}

JNIEXPORT void JNICALL Java_com_tallgrass_dmcFramework_DmcService_activityPaused(JNIEnv *, jobject,
                                                                                 jint value) {
    postNumber(EVENT_ACTIVITY_PAUSED, value);
}

JNIEXPORT void JNICALL Java_com_tallgrass_dmcFramework_DmcService_activityLoaded(JNIEnv *, jobject,
                                                                                 jint value) {
    postNumber(EVENT_ACTIVITY_LOADED, value);
}

JNIEXPORT void JNICALL Java_com_tallgrass_dmcFramework_DmcService_wifiOff(JNIEnv *, jobject) {
    sm(EVENT_WIFI_UNAVAILABLE, 0);
}

JNIEXPORT void JNICALL Java_com_tallgrass_dmcFramework_DmcService_wifiOn(JNIEnv *, jobject) {
    sm(EVENT_WIFI_AVAILABLE, 0);
}

JNIEXPORT void JNICALL Java_com_tallgrass_dmcFramework_DmcService_applicationFreezed(JNIEnv *,
                                                                                     jobject) {
    sm(EVENT_APPLICATION_FREEZE, 0);
}

JNIEXPORT jboolean JNICALL
Java_com_tallgrass_dmcFramework_DmcActivity_isQxaCancelRequested(JNIEnv *, jobject) {
    return is_qxa_auto_cancel_requested() != 0 ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT void JNICALL
Java_com_coastline_android_wipe_ClientService_setClientService(JNIEnv *env, jobject self) {
    replaceGlobal(env, g_clientServiceObj, self);
}

// ---- JNI helpers --------------------------------------------------------------------------------

JNIEnv *jni_env(void) {
    if (g_vm == nullptr) return nullptr;
    void *env = nullptr;
    if (g_vm->GetEnv(&env, kJniVersion) != JNI_OK) return nullptr;
    return static_cast<JNIEnv *>(env);
}

void attach_current_thread(void) {
    jint result = JNI_ERR;
    if (g_vm != nullptr) {
        void *env = nullptr;
        result = g_vm->AttachCurrentThread(&env, nullptr);
    }
    if (result != JNI_OK) {
        __android_log_print(ANDROID_LOG_ERROR, kTagJni,
                            "AttachCurrentThread() returned %d for thread %d",
                            static_cast<int>(result), static_cast<int>(gettid()));
    }
}

void set_mq_thread_vm(void) { attach_current_thread(); }

void set_qxa_thread_vm([[maybe_unused]] void *unused) {
    attach_current_thread();
    sm(EVENT_QXA_LOADED, 0);
}

int32_t jni_get_serviceObj(void) { return g_serviceObj.load() != nullptr ? 1 : 0; }

jobject jni_get_serviceObject(void) { return g_serviceObj.load(); }

jobject jni_get_clientServiceObj(void) { return g_clientServiceObj.load(); }

void jni_void(const char *method, jobject object) {
    JNIEnv *env = callEnv(method, object);
    if (env == nullptr) return;
    jmethodID id = findMethod(env, object, method, "()V");
    if (id == nullptr) return;
    env->CallVoidMethod(object, id);
    JNU_handleException(env);
}

int32_t jni_get_bool(const char *method, jobject object) {
    JNIEnv *env = callEnv(method, object);
    if (env == nullptr) return 0;
    jmethodID id = findMethod(env, object, method, "()Z");
    if (id == nullptr) return 0;
    const jboolean value = env->CallBooleanMethod(object, id);
    if (JNU_handleException(env) != QXA_ERR_OK) return 0;
    return value == 1 ? 1 : 0;
}

int32_t jni_get_int(const char *method, jobject object) {
    JNIEnv *env = callEnv(method, object);
    if (env == nullptr) return 0;
    jmethodID id = findMethod(env, object, method, "()I");
    if (id == nullptr) return 0;
    const jint value = env->CallIntMethod(object, id);
    if (JNU_handleException(env) != QXA_ERR_OK) return 0;
    return value;
}

char *jni_get_str_dup(const char *method, jobject object) {
    JNIEnv *env = callEnv(method, object);
    if (env == nullptr) return nullptr;
    if (env->PushLocalFrame(2) != JNI_OK) {
        clearException(env);
        return nullptr;
    }
    char *copy = nullptr;
    jclass cls = env->GetObjectClass(object);
    jmethodID id = cls != nullptr ? env->GetMethodID(cls, method, "()Ljava/lang/String;") : nullptr;
    if (id == nullptr) {
        clearException(env);
        __android_log_print(ANDROID_LOG_ERROR, kTagJni, "%s: %s not found", "jni_get_str_dup",
                            method);
    } else {
        auto text = static_cast<jstring>(env->CallObjectMethod(object, id));
        if (env->ExceptionCheck()) {
            JNU_handleException(env);
        } else if (text != nullptr) {
            const char *chars = env->GetStringUTFChars(text, nullptr);
            if (chars != nullptr) {
                const size_t length = strlen(chars);
                copy = static_cast<char *>(QXA_PL_malloc(length + 1));
                if (copy != nullptr) memcpy(copy, chars, length + 1);
                env->ReleaseStringUTFChars(text, chars);
            } else {
                clearException(env);
            }
        }
    }
    env->PopLocalFrame(nullptr);
    return copy;
}

int32_t jni_get_str(const char *method, jobject object, char *buffer, uint32_t size,
                    const char *fallback) {
    char *text = jni_get_str_dup(method, object);
    const char *chosen = text != nullptr ? text : fallback;
    int32_t written = 0;
    if (chosen != nullptr && buffer != nullptr && size > 0) {
        size_t length = strlen(chosen);
        if (length > size - 1) length = size - 1;
        memcpy(buffer, chosen, length);
        buffer[length] = '\0';
        written = 1;
    }
    QXA_PL_free(text);
    return written;
}

const char *jni_get_pkg_name(void) {
    std::lock_guard<std::mutex> hold(g_cacheLock);
    if (g_pkgName[0] == '\0') {
        jni_get_str("GetPkgName", g_serviceObj.load(), g_pkgName, sizeof g_pkgName, nullptr);
    }
    return g_pkgName;
}

int32_t app_files_dir(char *buffer, uint32_t size) {
    if (buffer == nullptr || size == 0) return -1;
    const char *pkg = jni_get_pkg_name();
    if (pkg[0] == '\0') return -1;
    const char *root = getenv(kDataRootVariable);
    if (root == nullptr) root = kDataRoot;
    const int written = QXA_PL_snprintf(buffer, size, "%s/%s/files", root, pkg);
    if (written < 0 || static_cast<uint32_t>(written) >= size) {
        buffer[0] = '\0';
        return -1;
    }
    return 0;
}

void jni_set_encryption_key(const uint8_t *key) {
    jobject service = g_serviceObj.load();
    JNIEnv *env = callEnv("setEncryptionKey", service);
    if (env == nullptr || key == nullptr) return;
    jmethodID id = findMethod(env, service, "setEncryptionKey", "([B)V");
    if (id == nullptr) return;
    LocalRef array(env, env->NewByteArray(kKeySize));
    if (array.get() != nullptr) {
        env->SetByteArrayRegion(static_cast<jbyteArray>(array.get()), 0, kKeySize,
                                reinterpret_cast<const jbyte *>(key));
        env->CallVoidMethod(service, id, array.get());
    }
    JNU_handleException(env);
}

uint16_t jni_encrypt(const uint8_t *input, uint32_t inputLength, uint8_t *output,
                     uint32_t *outputLength, int32_t last) {
    return cryptCall("encrypt", input, inputLength, output, outputLength, last);
}

uint16_t jni_decrypt(const uint8_t *input, uint32_t inputLength, uint8_t *output,
                     uint32_t *outputLength, int32_t last) {
    return cryptCall("decrypt", input, inputLength, output, outputLength, last);
}

// ---- Framework up-calls -----------------------------------------------------------------------

namespace {

// Calls a "(Ljava/lang/String;I)V" screen method with a new string of the text.
void screenCall(const char *method, const char *text, int32_t value) {
    jobject service = g_serviceObj.load();
    JNIEnv *env = callEnv(method, service);
    if (env == nullptr) return;
    jmethodID id = findMethod(env, service, method, "(Ljava/lang/String;I)V");
    if (id == nullptr) return;
    LocalRef string(env, newJavaString(env, text));
    env->CallVoidMethod(service, id, string.get(), static_cast<jint>(value));
    JNU_handleException(env);
}

}  // namespace

void screen_info_message(const char *text, int32_t value) {
    screenCall("screenInfoMessage", text, value);
}

void screen_confirmation_query(const char *text, int32_t value) {
    screenCall("screenConfirmationQuery", text, value);
}

void screen_choicelist_query(const char *text, int32_t count, const char *const *items,
                             int32_t value, int32_t flag, int32_t last) {
    jobject service = g_serviceObj.load();
    JNIEnv *env = callEnv("screenChoiceListQuery", service);
    if (env == nullptr) return;
    jmethodID id = findMethod(env, service, "screenChoiceListQuery",
                              "(Ljava/lang/String;I[Ljava/lang/String;IZI)V");
    if (id == nullptr) return;
    const jsize length = count > 0 ? count : 0;
    LocalRef array(env, JNU_NewStringArray(env, length));
    if (array.get() == nullptr) {
        JNU_handleException(env);
        return;
    }
    for (jsize i = 0; items != nullptr && i < length; ++i) {
        if (items[i] == nullptr) continue;
        LocalRef item(env, newJavaString(env, items[i]));
        if (item.get() != nullptr) {
            env->SetObjectArrayElement(static_cast<jobjectArray>(array.get()), i, item.get());
        }
    }
    LocalRef string(env, newJavaString(env, text));
    env->CallVoidMethod(service, id, string.get(), static_cast<jint>(count), array.get(),
                        static_cast<jint>(value), flag != 0 ? JNI_TRUE : JNI_FALSE,
                        static_cast<jint>(last));
    JNU_handleException(env);
}

void app_exit(void) { jni_void("appExit", g_serviceObj.load()); }

void set_alarm_by_interval(int32_t id, int32_t interval, int32_t repeat) {
    jobject service = g_serviceObj.load();
    JNIEnv *env = callEnv("setAlarmByInterval", service);
    if (env == nullptr) return;
    jmethodID method = findMethod(env, service, "setAlarmByInterval", "(IIZ)V");
    if (method == nullptr) return;
    env->CallVoidMethod(service, method, static_cast<jint>(id), static_cast<jint>(interval),
                        repeat != 0 ? JNI_TRUE : JNI_FALSE);
    JNU_handleException(env);
}

void delete_alarm(int32_t id) {
    jobject service = g_serviceObj.load();
    JNIEnv *env = callEnv("deleteAlarm", service);
    if (env == nullptr) return;
    jmethodID method = findMethod(env, service, "deleteAlarm", "(I)V");
    if (method == nullptr) return;
    env->CallVoidMethod(service, method, static_cast<jint>(id));
    JNU_handleException(env);
}

int32_t is_network_available(void) {
    return jni_get_bool("isNetworkAvailable", g_serviceObj.load());
}

const char *get_system_lang(void) {
    std::lock_guard<std::mutex> hold(g_cacheLock);
    jni_get_str("getSystemLang", g_serviceObj.load(), g_systemLang, sizeof g_systemLang, nullptr);
    return g_systemLang;
}

int32_t is_wireless_connected(void) {
    return jni_get_bool("isWirelessNetworkConnected", g_serviceObj.load());
}

int32_t is_roaming(void) { return jni_get_bool("isRoaming", g_serviceObj.load()); }

// ---- The auto-cancel flag -----------------------------------------------------------------------

void set_auto_qxa_cancel(int32_t flag) { g_autoCancel.store(flag); }

int32_t is_qxa_auto_cancel_requested(void) { return g_autoCancel.load(); }

}  // extern "C"
