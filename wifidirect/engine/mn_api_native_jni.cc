// The JNI bridge of seabridge.meshon.MeshonManager. Each message native gives its request to the
// dispatcher on the calling Java thread and returns the response-class message that the engine
// produced on that thread meanwhile (a per-call slot, so that concurrent natives never see each
// other's replies; a response made on a thread running no native is dropped). Signal-class
// messages go to the registered Java callback from whatever thread makes them; the callback's
// registration is guarded by a read-write lock, held for reading while the callback runs.
#include "wifidirect/engine/mn_api_native_jni.h"

#include <android/log.h>
#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "wifidirect/engine/mn_api_app_reg_manager.h"
#include "wifidirect/engine/mn_client.h"

namespace {

constexpr const char *kTag = "MN_JNI";
constexpr const char *kCallbackSig = "([B)[B";

// A message is routed by its first byte alone. A type in neither table is logged and dropped by
// mn_api_jni_send_to_app. The response table is tested first, so the two must stay disjoint, as
// they are now, or a signal listed in both would never reach the callback.
const uint8_t kResponseTypes[] = {102, 104, 106, 108, 112, 115, 121, 123, 125, 127, 129,
                                  136, 143, 145, 147, 155, 159, 164, 166, 168, 242};
const uint8_t kSignalTypes[] = {110, 113, 116, 117, 118, 119, 134, 137, 138, 140,
                                150, 151, 152, 153, 156, 169, 171, 241, 244, 246};

// obj and cls are global references owned by this struct, since the local ones of SetSignalCb die
// when it returns and are useless on other threads. They also keep the class loaded, without which
// the method ID would go stale. The vm can outlive a registration, so senders test method and obj
// rather than vm.
struct SignalCbInfo {
    JavaVM *vm;
    jclass cls;
    jobject obj;
    jmethodID method;
    uint8_t releasing;
};

SignalCbInfo g_signalcb_info;
// Readers: every call of the callback (recursive reads on one thread are allowed: a callback may
// call a native that signals again). Writers: registration and release.
pthread_rwlock_t g_cb_lock = PTHREAD_RWLOCK_INITIALIZER;

// The response slot of the native running on this thread, or null.
thread_local std::vector<uint8_t> *t_response = nullptr;

mn_api_jni_tap_fn g_tap;
void *g_tap_context;

bool inTable(const uint8_t *table, size_t n, uint8_t type) {
    for (size_t i = 0; i < n; ++i)
        if (table[i] == type) return true;
    return false;
}

// Sets *attached only when this call did the attaching, so that a caller undoes its own attachment
// and never detaches a thread that Java already owns. The result is null without a VM, when
// attaching fails, or when GetEnv gives any other error.
JNIEnv *envForThread(JavaVM *vm, bool *attached) {
    *attached = false;
    if (vm == nullptr) return nullptr;
    JNIEnv *env = nullptr;
    jint rc = vm->GetEnv(reinterpret_cast<void **>(&env), JNI_VERSION_1_6);
    if (rc == JNI_EDETACHED) {
        if (vm->AttachCurrentThread(reinterpret_cast<void **>(&env), nullptr) != JNI_OK)
            return nullptr;
        *attached = true;
    } else if (rc != JNI_OK) {
        return nullptr;
    }
    return env;
}

// Releases the registration; the caller holds the write lock.
void releaseLocked(bool keep_vm) {
    SignalCbInfo &info = g_signalcb_info;
    // A repeated release is harmless: after a full release the VM is null, and after one that kept
    // the VM the references are already null.
    if (info.vm == nullptr || info.releasing) return;
    info.releasing = 1;
    bool attached = false;
    JNIEnv *env = envForThread(info.vm, &attached);
    // Global references can be deleted only through an env. The fields below are cleared whether
    // or not one was obtained, so senders stop finding the callback either way.
    if (env != nullptr) {
        if (info.obj != nullptr) env->DeleteGlobalRef(info.obj);
        if (info.cls != nullptr) env->DeleteGlobalRef(info.cls);
    }
    if (attached) info.vm->DetachCurrentThread();
    info.obj = nullptr;
    info.cls = nullptr;
    info.method = nullptr;
    info.releasing = 0;
    // Without the VM, mn_api_jni_attach_current_thread returns -1 until SetSignalCb or Start
    // remembers it again, so only UnsetSignalCb drops it.
    if (!keep_vm) info.vm = nullptr;
}

// Both callers hold the write lock. A process has one VM on Android, so a remembered pointer needs
// no refresh.
void rememberVm(JNIEnv *env) {
    if (g_signalcb_info.vm == nullptr) env->GetJavaVM(&g_signalcb_info.vm);
}

}  // namespace

extern "C" {

void mn_api_jni_set_tap(mn_api_jni_tap_fn tap, void *context) {
    g_tap = tap;
    g_tap_context = context;
}

int mn_api_jni_is_response_type(uint8_t type) {
    return inTable(kResponseTypes, sizeof kResponseTypes, type) ? 1 : 0;
}

int mn_api_jni_is_signal_type(uint8_t type) {
    return inTable(kSignalTypes, sizeof kSignalTypes, type) ? 1 : 0;
}

// A later response replaces an earlier one in the slot, so the native returns the last one made.
// The result is 0 only when the copy fails; a response dropped for want of a slot still counts as
// 1. The message must not be null, as its first byte is logged before anything is tested.
int mn_api_jni_set_response(const uint8_t *message, int length) {
    __android_log_print(ANDROID_LOG_DEBUG, kTag, "\t TYPE: %d(0x%X), numbytes: %d\n", message[0],
                        message[0], length);
    if (t_response == nullptr) {
        __android_log_print(ANDROID_LOG_DEBUG, kTag, "\t no native runs here: response dropped\n");
        return 1;
    }
    // The copy can throw when memory runs out. Catching it here keeps a C++ exception from
    // travelling through C callers and the JNI boundary.
    try {
        t_response->assign(message, message + length);
    } catch (...) {
        __android_log_print(ANDROID_LOG_WARN, kTag,
                            "[MeshonManager] fail malloc() - response packet \n");
        return 0;
    }
    return 1;
}

void mn_api_jni_send_signal(const uint8_t *message, int length, uint8_t *reply, size_t reply_size,
                            int *reply_length) {
    // Zeroed before any early return, so a caller reads every failure as "no reply".
    if (reply_length != nullptr) *reply_length = 0;
    if (message == nullptr || length <= 0) return;
    // The lock is held until the callback has returned, because releaseLocked would otherwise
    // delete the references just copied into info. For the same reason registration and release
    // have to be called from outside the callback: they need the write lock that this thread would
    // be blocking.
    pthread_rwlock_rdlock(&g_cb_lock);
    SignalCbInfo info = g_signalcb_info;
    if (info.method == nullptr || info.obj == nullptr) {
        pthread_rwlock_unlock(&g_cb_lock);
        return;
    }
    bool attached = false;
    JNIEnv *env = envForThread(info.vm, &attached);
    if (env == nullptr) {
        pthread_rwlock_unlock(&g_cb_lock);
        return;
    }
    jbyteArray array = env->NewByteArray(length);
    if (array == nullptr) {
        __android_log_print(ANDROID_LOG_WARN, kTag, "\t Send signal ERROR - Fail NewByteArray\n");
        // A failed NewByteArray leaves an OutOfMemoryError pending, and most JNI calls are
        // forbidden until it is cleared.
        if (env->ExceptionCheck()) env->ExceptionClear();
    } else {
        env->SetByteArrayRegion(array, 0, length, reinterpret_cast<const jbyte *>(message));
        jobject result = env->CallObjectMethod(info.obj, info.method, array);
        // Deleted by hand because a native thread has no Java frame whose return would free its
        // local references. DeleteLocalRef is among the few calls allowed while an exception is
        // pending, so it may come before the check.
        env->DeleteLocalRef(array);
        if (env->ExceptionCheck()) {
            env->ExceptionDescribe();
            env->ExceptionClear();
            result = nullptr;
        }
        if (result != nullptr) {
            auto answer = static_cast<jbyteArray>(result);
            jsize n = env->GetArrayLength(answer);
            // A reply is taken whole or not at all: with a buffer of 1500 bytes, 1500 fit and 1501
            // are dropped. A caller that passes size 0 gets the warning for any non-empty answer.
            if (n > 0 && static_cast<size_t>(n) > reply_size) {
                __android_log_print(ANDROID_LOG_WARN, kTag,
                                    "\t callback reply of %d bytes exceeds %zu: dropped\n", n,
                                    reply_size);
            } else if (n > 0 && reply != nullptr) {
                env->GetByteArrayRegion(answer, 0, n, reinterpret_cast<jbyte *>(reply));
                if (reply_length != nullptr) *reply_length = n;
            }
            env->DeleteLocalRef(result);
        }
    }
    if (attached) info.vm->DetachCurrentThread();
    pthread_rwlock_unlock(&g_cb_lock);
}

void mn_api_jni_send_to_app(const uint8_t *message, int length) {
    if (message == nullptr || length <= 0) return;
    if (g_tap != nullptr) g_tap(message, length, g_tap_context);
    uint8_t type = message[0];
    if (mn_api_jni_is_response_type(type)) {
        mn_api_jni_set_response(message, length);
    } else if (mn_api_jni_is_signal_type(type)) {
        uint8_t reply[MN_JNI_REPLY_MAX] = {};
        int reply_length = 0;
        mn_api_jni_send_signal(message, length, reply, sizeof reply, &reply_length);
        if (reply_length > 0) {
            // By now the callback lock has been released, so the handling of this request may
            // signal again or take the lock afresh. A response it makes goes to the slot of the
            // native running on this thread, if there is one.
            int rc = mn_client_process_ae_signaling(reply, reply_length);
            if (rc != MN_OK)
                __android_log_print(ANDROID_LOG_DEBUG, kTag,
                                    "\t Fail process - TYPE: %d(0x%X), res:%d\n", type, type, rc);
        }
    } else {
        __android_log_print(ANDROID_LOG_DEBUG, kTag, "\t Invalid type - TYPE: %d(0x%X)\n", type,
                            type);
    }
}

// Goes straight to the callback without consulting the type tables. No reply buffer is passed, so
// an answer from the callback is never dispatched as a request.
void mn_api_jni_send_engine_stat_to_app(uint8_t status) {
    uint8_t m[2] = {MN_ENGINE_STATUS, status};
    if (g_tap != nullptr) g_tap(m, 2, g_tap_context);
    mn_api_jni_send_signal(m, 2, nullptr, 0, nullptr);
}

void mn_api_jni_destroy(void) {
    pthread_rwlock_wrlock(&g_cb_lock);
    releaseLocked(true);
    pthread_rwlock_unlock(&g_cb_lock);
}

// The thread stays attached after the return, so the caller must pair this with
// mn_api_jni_detach_current_thread before the thread ends. On a thread already attached it changes
// nothing and returns 0.
int mn_api_jni_attach_current_thread(void) {
    bool attached = false;
    return envForThread(g_signalcb_info.vm, &attached) != nullptr ? 0 : -1;
}

int mn_api_jni_detach_current_thread(void) {
    if (g_signalcb_info.vm == nullptr) return MN_FAIL;
    JNIEnv *env = nullptr;
    // GetEnv tells whether the thread is attached at all; if it is not, there is nothing to undo
    // and the answer is MN_OK.
    if (g_signalcb_info.vm->GetEnv(reinterpret_cast<void **>(&env), JNI_VERSION_1_6) == JNI_OK)
        return g_signalcb_info.vm->DetachCurrentThread() == JNI_OK ? MN_OK : MN_FAIL;
    return MN_OK;
}

void mn_api_jni_listener(void) { mn_api_jni_send_engine_stat_to_app(1); }

jbyteArray mn_api_jni_common(JNIEnv *env, jbyteArray message) {
    if (message == nullptr) return nullptr;
    std::vector<uint8_t> slot;
    // Natives can nest on one thread: a native signals, the callback calls a second native. The
    // inner call gets its own slot, and restoring the outer one afterwards lets the first native
    // still receive its own response.
    std::vector<uint8_t> *outer = t_response;
    t_response = &slot;
    jsize length = env->GetArrayLength(message);
    std::vector<uint8_t> request(static_cast<size_t>(length));
    if (length > 0)
        env->GetByteArrayRegion(message, 0, length, reinterpret_cast<jbyte *>(request.data()));
    mn_client_process_ae_signaling(request.data(), length);
    t_response = outer;
    // Java sees null when the dispatcher produced no response, which callers must tell apart from
    // an error reply carrying a code.
    if (slot.empty()) {
        __android_log_print(ANDROID_LOG_DEBUG, kTag, "\t Not found response");
        return nullptr;
    }
    __android_log_print(ANDROID_LOG_DEBUG, kTag, "\t Send response");
    jbyteArray out = env->NewByteArray(static_cast<jsize>(slot.size()));
    if (out == nullptr) return nullptr;
    env->SetByteArrayRegion(out, 0, static_cast<jsize>(slot.size()),
                            reinterpret_cast<const jbyte *>(slot.data()));
    return out;
}

// The Java name serves only for symbol lookup. Every native made here does the same thing, and the
// request is chosen by the type byte inside the message, so a new native needs just a line below
// and its Java declaration.
#define MN_NATIVE(name)                                                                           \
    JNIEXPORT jbyteArray JNICALL Java_seabridge_meshon_MeshonManager_##name(JNIEnv *env, jobject, \
                                                                            jbyteArray m) {       \
        return mn_api_jni_common(env, m);                                                         \
    }

MN_NATIVE(AppReg)
MN_NATIVE(AppUnreg)
MN_NATIVE(AppSetting)
MN_NATIVE(AppStatus)
MN_NATIVE(AutoAppHeartBeatNoack)
MN_NATIVE(ManualNeighbor)
MN_NATIVE(ManualProgress)
MN_NATIVE(AddMeta)
MN_NATIVE(DelMeta)
MN_NATIVE(ResumeMeta)
MN_NATIVE(PauseMeta)
MN_NATIVE(CancelMeta)
MN_NATIVE(SetStorage)
MN_NATIVE(GetStorage)
MN_NATIVE(SetChannel)
MN_NATIVE(GetChannel)
MN_NATIVE(DebugOut)
MN_NATIVE(LocalProgressCompletedAck)
MN_NATIVE(RemoteProgressCompletedAck)
MN_NATIVE(ActiveApp)
MN_NATIVE(InactiveApp)
MN_NATIVE(GetEngineVersion)
MN_NATIVE(ScanAPList)
MN_NATIVE(SelectAPInfoAck)
MN_NATIVE(ConnectedAP)
MN_NATIVE(StreamingProgressNoti)
MN_NATIVE(SendToTCPMsg)
MN_NATIVE(RecvFromTCPMsgAck)
MN_NATIVE(TCPMsgErrorAck)
MN_NATIVE(ConnectDevice)
MN_NATIVE(DisConnectDevice)
MN_NATIVE(DeviceScanList)

JNIEXPORT jboolean JNICALL Java_seabridge_meshon_MeshonManager_SetSignalCb(JNIEnv *env, jobject,
                                                                           jobject callback,
                                                                           jstring method_name) {
    if (callback == nullptr || method_name == nullptr) return JNI_FALSE;
    const char *name = env->GetStringUTFChars(method_name, nullptr);
    if (name == nullptr) return JNI_FALSE;
    pthread_rwlock_wrlock(&g_cb_lock);
    g_signalcb_info.releasing = 0;
    rememberVm(env);
    jclass cls = env->GetObjectClass(callback);
    // The old callback goes before the new method is looked up. A failed lookup therefore returns
    // false and leaves no callback registered, not the previous one.
    if (g_signalcb_info.method != nullptr) releaseLocked(true);
    // The lookup uses the runtime class of the object and demands a method that takes a byte array
    // and returns one; a method of that name with another signature is not found.
    jmethodID method = env->GetMethodID(cls, name, kCallbackSig);
    jboolean ok = JNI_FALSE;
    if (method != nullptr) {
        g_signalcb_info.method = method;
        g_signalcb_info.obj = env->NewGlobalRef(callback);
        g_signalcb_info.cls = static_cast<jclass>(env->NewGlobalRef(cls));
        ok = JNI_TRUE;
    } else if (env->ExceptionCheck()) {
        env->ExceptionClear();  // NoSuchMethodError: the answer is false
    }
    pthread_rwlock_unlock(&g_cb_lock);
    env->DeleteLocalRef(cls);
    env->ReleaseStringUTFChars(method_name, name);
    return ok;
}

JNIEXPORT jint JNICALL Java_seabridge_meshon_MeshonManager_UnsetSignalCb(JNIEnv *, jobject) {
    pthread_rwlock_wrlock(&g_cb_lock);
    releaseLocked(false);
    pthread_rwlock_unlock(&g_cb_lock);
    return 1;
}

JNIEXPORT jint JNICALL Java_seabridge_meshon_MeshonManager_Start(JNIEnv *env, jobject, jint argc,
                                                                 jstring arguments) {
    pthread_rwlock_wrlock(&g_cb_lock);
    // Done before the arguments are checked, so even a refused Start leaves a VM through which
    // native threads can attach.
    rememberVm(env);
    pthread_rwlock_unlock(&g_cb_lock);
    if (argc <= 0 || arguments == nullptr) return 0;
    // The engine starts once per process: a second start would clear the state of the engine
    // whose threads still run.
    static int started = 0;
    // The exchange lets exactly one of several simultaneous callers through. It follows the
    // argument check, so a call with no arguments does not use up the single start.
    if (__atomic_exchange_n(&started, 1, __ATOMIC_ACQ_REL) != 0) {
        __android_log_print(ANDROID_LOG_WARN, kTag, "\t the engine has already been started\n");
        return 0;
    }
    const char *text = env->GetStringUTFChars(arguments, nullptr);
    if (text == nullptr) return 0;
    // strtok_r writes into its text, and the characters lent by the JVM must not be changed, hence
    // a private copy with its terminator.
    std::vector<char> line(text, text + strlen(text) + 1);
    env->ReleaseStringUTFChars(arguments, text);
    // At most one word per two characters of the text; each word in its 256-byte slot.
    int count = argc;
    // Keeps a huge argc from sizing the buffers. For "a b c" the line has 6 bytes with its
    // terminator, so at most 4 slots are made even if argc is 1000.
    if (static_cast<size_t>(count) > line.size() / 2 + 1)
        count = static_cast<int>(line.size() / 2 + 1);
    std::vector<char> store(static_cast<size_t>(count) * MN_START_WORD_SIZE, 0);
    std::vector<char *> words(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) words[i] = store.data() + i * MN_START_WORD_SIZE;
    // Fewer words than announced: the words found are the command line.
    int found = 0;
    {
        char *save = nullptr;
        // Runs of spaces yield no empty words, quotes have no special meaning, and a word longer
        // than 255 characters is cut by snprintf.
        for (char *w = strtok_r(line.data(), " ", &save); w != nullptr && found < count;
             w = strtok_r(nullptr, " ", &save))
            snprintf(words[found++], MN_START_WORD_SIZE, "%s", w);
    }
    // The word buffers are locals and vanish when Start returns, so the pointers hold only during
    // this call.
    mn_client_main(found, words.data());
    return mn_client_exit_requested() ? 0 : 1;
}

JNIEXPORT jint JNICALL Java_seabridge_meshon_MeshonManager_Stop(JNIEnv *, jobject) { return 1; }

}  // extern "C"
