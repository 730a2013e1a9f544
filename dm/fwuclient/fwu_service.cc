// Start-up, shut-down and the Java service bridge of the firmware-update client: the order in which
// the framework, the engine on its thread, the client's machines and binding and the queue thread
// come up and go down, the engine-thread glue, and the two directions of event bytes between the
// framework and com.coastline.android.fwu.ClientService.
#include "dm/fwuclient/fwu_service.h"

#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>

#include "dm/dma/bl/dma_mmi.h"
#include "dm/dma/bl/fumo_binding.h"
#include "dm/dma/bl/fumo_sm.h"
#include "dm/dma/core/dma_engine.h"
#include "dm/dma/core/dma_ipc.h"
#include "dm/dma/core/dma_names.h"
#include "dm/fwuclient/fwu_ipl.h"
#include "dm/sdk/source/engine/core/qxa_api.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/platform/qxa_client_pl_storage.h"
#include "dm/sdk/source/platform/qxa_pl.h"
#include "dm/sdk/source/platform/tg_pl_thread.h"

namespace {

// The values whose kind the client's machines rely on: an action reads a string or a byte string
// as a pointer word and an integer as a number, so an event from Java that carries one of these
// ids with another kind is refused before it reaches a machine.
struct ValueKind {
    int id;
    int kind;
};
// fwu_checkEventKinds searches this table. An id that is not listed passes with whatever kind it
// has, so a new variable that an action reads as a pointer or a number needs an entry here.
constexpr ValueKind kValueKinds[] = {
    {FWU_VAR_NIA_MESSAGE, DMA_KIND_BIN},
    {DMA_VAR_UI_ALERT_TEXT, DMA_KIND_STR},
    {FWU_VAR_UPDATE_DESCRIPTION, DMA_KIND_STR},
    {DMA_VAR_DP_SIZE, DMA_KIND_INT},
    {DMA_VAR_DL_PROGRESS, DMA_KIND_INT},
    {DMA_VAR_ERROR, DMA_KIND_INT},
    {DMA_VAR_FUMO_UPDATE_RESULT, DMA_KIND_INT},
    {DMA_VAR_UI_ALERT_TYPE, DMA_KIND_INT},
    {DMA_VAR_UI_ALERT_MAXDT, DMA_KIND_INT},
    {DMA_VAR_UI_ALERT_DEFAULT_CMD, DMA_KIND_INT},
    {FWU_VAR_ERROR, DMA_KIND_INT},
    {FWU_VAR_IS_NIA_SESSION, DMA_KIND_INT},
    {FWU_VAR_IS_ALLOW_TO_NOTIFY, DMA_KIND_INT},
    {FWU_VAR_SCHEDULED_DNLD_TIME, DMA_KIND_INT},
    {FWU_VAR_RESUME_EXPIRE_AT_TIME, DMA_KIND_INT},
    {FWU_VAR_UPDATE_AT_TIME, DMA_KIND_INT},
    {FWU_VAR_UPDATE_DURATION_TIME, DMA_KIND_INT},
    {FWU_VAR_DOWNLOAD_BEARER, DMA_KIND_INT},
    {FWU_VAR_DOWNLOAD_RESUME_COUNT, DMA_KIND_INT},
    {FWU_VAR_DOWNLOAD_RESUME_REASON, DMA_KIND_INT},
    {FWU_VAR_INSTAL_DELAY_REASON, DMA_KIND_INT},
    {FWU_VAR_ACCEPTABLE_BEARER, DMA_KIND_INT},
    {FWU_VAR_UI_MODE_OVERRIDE, DMA_KIND_INT},
    {FWU_VAR_DOWNLOAD_ON_CONFIRM, DMA_KIND_INT},
    {FWU_VAR_DOWNLOADING_TERMINATED, DMA_KIND_INT},
    {FWU_VAR_REBOOT_ON_UPDATED, DMA_KIND_INT},
};

// Sender name that DMA_postEvent receives with events from the Java service.
constexpr const char kSenderJava[] = "DIL";
constexpr const char kFumoRoot[] = "./FwUpdate/FwPkg";

// The bridge and the parts start-up made, so that shut-down undoes only those.
struct Service {
    // Lets rcvEvent find its thread's environment and DmaQueueThread attach itself. If null,
    // events for Java are logged and dropped.
    JavaVM *vm = nullptr;
    jobject service = nullptr;  // global reference from initEngine to destroyEngine
    // Usable as long as the service's class stays loaded, which the global reference above
    // ensures.
    jmethodID recvEvent = nullptr;
    // Set once DMA_init has succeeded, even if start-up stops later. It blocks a second initEngine
    // and tells destroyEngine that there is a framework to stop and release.
    bool frameworkStarted = false;
    pthread_t queueThread{};
    // A pthread_t has no value for "no thread", so this flag decides whether shut-down may join.
    bool haveQueueThread = false;
    TG_PL_Thread *engineThread = nullptr;
    // Separate from engineThread because the thread can exist when QXA_create has failed.
    bool engineCreated = false;
    std::string treeFile;  // the override g_QXATreeFile points into
};
Service g;

// Guards the decision to post an event from Java against shut-down releasing the framework.
std::mutex g_postLock;
// Becomes true as the last step of startEngine and false as the first step of destroyEngine.
// ipcSendEvent reads it under g_postLock.
std::atomic<bool> g_accepting{false};

// GetEnv does not attach a thread: one unknown to the VM gets null here, which is why
// DmaQueueThread attaches itself before it runs the queue.
JNIEnv *envOf(JavaVM *vm) {
    if (vm == nullptr) return nullptr;
    void *env = nullptr;
    if (vm->GetEnv(&env, JNI_VERSION_1_2) != JNI_OK) return nullptr;
    return static_cast<JNIEnv *>(env);
}

// Hands one event's bytes to "recvEvent"; exceptions are cleared and logged.
void callRecvEvent(JNIEnv *env, const uint8_t *bytes, int length) {
    jbyteArray array = env->NewByteArray(length);
    // A failed allocation leaves an exception pending, which must be cleared before this thread
    // makes further JNI calls.
    if (array == nullptr) {
        env->ExceptionClear();
        DMA_LOGE("rcvEvent: cannot make the byte array of %d bytes", length);
        return;
    }
    env->SetByteArrayRegion(array, 0, length, reinterpret_cast<const jbyte *>(bytes));
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        env->DeleteLocalRef(array);
        DMA_LOGE("rcvEvent: cannot fill the byte array of %d bytes", length);
        return;
    }
    env->CallVoidMethod(g.service, g.recvEvent, array);
    // The queue thread has no Java caller to take the exception. Left pending, it would upset the
    // JNI calls for the next event.
    if (env->ExceptionCheck()) {
        env->ExceptionDescribe();
        env->ExceptionClear();
        DMA_LOGE("rcvEvent: recvEvent threw");
    }
    // The queue thread stays in native code between events, so the VM does not release its local
    // references until it detaches. Without this line each event would leave one array behind.
    env->DeleteLocalRef(array);
}

int32_t dma_qxa_run(void *) {
    DMA_LOGI("starting QXA_run()");
    // Runs the engine on the engine thread until QXA_run returns. Its result goes to the log only;
    // the thread function returns 1 either way.
    uint16_t result = QXA_run();
    DMA_LOGI("QXA_run() finished with %#x", result);
    return 1;
}

// Binds the service object and its "recvEvent" before anything can call Java: false when the
// class has no such method (the service then is not kept).
bool bindService(JNIEnv *env, jobject service) {
    if (env->GetJavaVM(&g.vm) != JNI_OK) g.vm = nullptr;
    jclass cls = env->GetObjectClass(service);
    jmethodID method = cls != nullptr ? env->GetMethodID(cls, "recvEvent", "([B)V") : nullptr;
    if (cls != nullptr) env->DeleteLocalRef(cls);
    // A failed lookup leaves a NoSuchMethodError pending; it is cleared so that initEngine returns
    // to Java normally.
    if (method == nullptr) {
        env->ExceptionClear();
        DMA_LOGE("initEngine: the service has no recvEvent([B)V");
        return false;
    }
    // The service argument is a local reference, valid only during the initEngine call, while the
    // queue thread uses the object long afterwards.
    g.service = env->NewGlobalRef(service);
    g.recvEvent = method;
    return g.service != nullptr;
}

// The queue thread reads these fields without a lock, so call this only when that thread has ended
// or was never started. A second call finds null and does nothing.
void releaseService(JNIEnv *env) {
    if (g.service != nullptr && env != nullptr) env->DeleteGlobalRef(g.service);
    g.service = nullptr;
    g.recvEvent = nullptr;
}

}  // namespace

extern "C" {

int fwu_checkEventKinds(const DMA_Event *event) {
    if (event == nullptr) return 0;
    // Stops at the first mismatch. For example, an event whose DMA_VAR_DP_SIZE is a string returns
    // that id, while the same value as an integer passes and the walk goes on. A null event or one
    // without values gives 0.
    for (const DMA_Value *v = event->values; v != nullptr; v = v->next) {
        for (const ValueKind &expected : kValueKinds) {
            if (v->id == expected.id && v->kind != expected.kind) return v->id;
        }
    }
    return 0;
}

/* ---- Engine glue ------------------------------------------------------------------------------
 */

int DMA_qxa_init(void) {
    // Makes the thread first, because QXA_create takes it. If the engine then fails, the thread
    // stays in g.engineThread and DMA_qxa_term destroys it.
    g.engineThread = TG_PL_Thread_create();
    if (g.engineThread == nullptr) {
        DMA_LOGE("Failed to create the engine thread");
        return -1;
    }
    TG_PL_Thread_setEventFunc(g.engineThread, dma_qxa_run, nullptr);
    uint16_t result = QXA_create(g.engineThread);
    if (result != 0) {
        DMA_LOGE("Failed to create qXA: error %#x", result);
        return -1;
    }
    g.engineCreated = true;
    QXA_UTL_Logger_setDefaultLevel(QXA_LOG_LEVEL_VERBOSE);
    return 0;
}

int DMA_qxa_start(void) {
    uint16_t result = QXA_start();
    if (result != 0) {
        DMA_LOGE("Failed to start qXA: error %#x", result);
        return -1;
    }
    return 0;
}

int DMA_qxa_stop(void) {
    // Without an engine there is nothing to stop, and 0 is returned as for success.
    if (!g.engineCreated) return 0;
    return QXA_stop();
}

int DMA_qxa_term(void) {
    // The engine goes before the thread it was created with. Clearing both fields makes a repeated
    // call do nothing.
    if (g.engineCreated) QXA_destroy();
    g.engineCreated = false;
    if (g.engineThread != nullptr) TG_PL_Thread_destroy(g.engineThread);
    g.engineThread = nullptr;
    return 0;
}

/* ---- Framework side ----------------------------------------------------------------------------
 */

void rcvEvent(DMA_Event *event) {
    JNIEnv *env = envOf(g.vm);
    if (env == nullptr || g.service == nullptr) {
        DMA_LOGE("rcvEvent: no Java service to receive event %#x",
                 event != nullptr ? static_cast<unsigned>(event->id) : 0u);
        return;
    }
    uint8_t stackBuffer[FWU_EVENT_BUFFER_SIZE];
    // ipc_genEvent returns the full length of the event even when the buffer is too small. With
    // the 256-byte buffer, an event of 200 bytes goes out from the stack; one of 300 returns 300
    // and is generated again into a heap block of that size. Exactly 256 still fits.
    int length = ipc_genEvent(event, stackBuffer, sizeof stackBuffer);
    if (length < 0) {
        DMA_LOGE("rcvEvent: the event has no byte form");
        return;
    }
    if (length <= static_cast<int>(sizeof stackBuffer)) {
        callRecvEvent(env, stackBuffer, length);
        return;
    }
    DMA_LOGI("overflow, allocating data for the receive event buffer, size=%d", length);
    auto *heapBuffer = static_cast<uint8_t *>(QXA_PL_malloc(static_cast<size_t>(length)));
    if (heapBuffer == nullptr) {
        DMA_LOGE("The received event buffer allocation failed");
        return;
    }
    // The second pass must give the same length as the first; otherwise the bytes are not handed
    // to Java.
    if (ipc_genEvent(event, heapBuffer, length) == length) {
        callRecvEvent(env, heapBuffer, length);
    } else {
        DMA_LOGE("The received event buffer allocation failed");
    }
    QXA_PL_free(heapBuffer);
}

void *DmaQueueThread(void *) {
    JNIEnv *env = nullptr;
    // The queue runs even if attaching fails, so the machines keep working; rcvEvent then finds no
    // environment and drops what was meant for Java.
    const bool attached =
        g.vm != nullptr &&
        g.vm->AttachCurrentThread(reinterpret_cast<void **>(&env), nullptr) == JNI_OK;
    if (!attached) DMA_LOGE("DmaQueueThread: cannot attach to the Java VM");
    DMA_LOGI("starting queue\n");
    runQueue();
    // A thread that attached itself must detach before it exits. destroyEngine waits in
    // pthread_join for this function to return.
    if (attached) g.vm->DetachCurrentThread();
    return nullptr;
}

int startEngine(const char *workingDirectory) {
    // A failed change of directory is only a warning. The registry file name is relative, so it
    // then resolves against the directory the process was already in.
    if (workingDirectory == nullptr || chdir(workingDirectory) != 0) {
        DMA_LOGW("Cannot change the directory to '%s'",
                 workingDirectory != nullptr ? workingDirectory : "<null>");
    }
    if (DMA_init(rcvEvent, DmaVarNameTable, DmaEventNameTable) != 0) {
        DMA_LOGE("Cannot start the state-machine framework");
        return 1;
    }
    // Set before the steps that may return early, so that destroyEngine still releases the
    // framework after such a return.
    g.frameworkStarted = true;
    DMA_LOGI("Starting Harbor OS Update Client version %s\n", FWU_CLIENT_VERSION);
    // Java's veto comes before any engine part is made. A missing method or an unregistered Ipl
    // also gives 0 here and stops the start, so Ipl must have registered before initEngine is
    // called.
    if (!harbor_fwu_ipl_on_dmc_init()) {
        DMA_LOGI("The update client may not run now");
        return 1;
    }
    // The getter's buffer is overwritten by its next call: the override keeps a copy.
    const char *treePath = harbor_fwu_ipl_get_tree_path();
    g.treeFile = treePath != nullptr ? treePath : "";
    // Points into g.treeFile, so that string must not change while the override is in use. Without
    // a path from Java the override is null, not an empty name.
    g_QXATreeFile = treePath != nullptr ? g.treeFile.c_str() : nullptr;
    g_QXAConfigFile = FWU_REGISTRY_FILE;
    DMA_qxa_init();
    DMA_harbor_qxa_init();
    DMA_harbor_fumo_init();
    // The engine's screens reach the user through this machine.
    DMA_uialert_init();
    if (g_debug_qxa) DMA_LOGI("changed the directory to '%s'\n", workingDirectory);
    DMA_qxa_start();
    DMA_harbor_fumo_postInit(kFumoRoot);
    DMA_LOGI("starting the threads...\n");
    // Comes after the machines and the binding are set up, so that the queue thread does not
    // dispatch events to machines that do not exist yet.
    if (pthread_create(&g.queueThread, nullptr, DmaQueueThread, nullptr) != 0) {
        DMA_LOGE("Cannot start the queue thread");
        return 1;
    }
    g.haveQueueThread = true;
    // From here on ipcSendEvent posts; events that Java sent earlier were dropped with a warning.
    g_accepting = true;
    return 0;
}

/* ---- JNI ---------------------------------------------------------------------------------------
 */

JNIEXPORT void JNICALL Java_com_coastline_android_fwu_ClientService_initEngine(
    JNIEnv *env, jobject service, jstring workingDirectory) {
    // A start that Java's veto ended early also counts as started: destroyEngine has to run before
    // initEngine can try again.
    if (g.frameworkStarted) {
        DMA_LOGE("initEngine: the client is already started");
        return;
    }
    if (!bindService(env, service)) return;
    const char *directory =
        workingDirectory != nullptr ? env->GetStringUTFChars(workingDirectory, nullptr) : nullptr;
    // Only a string that cannot be read ends the start. A null workingDirectory goes on to
    // startEngine, which warns and stays in the current directory.
    if (workingDirectory != nullptr && directory == nullptr) {
        env->ExceptionClear();
        DMA_LOGE("initEngine: cannot read the working directory");
        releaseService(env);
        return;
    }
    startEngine(directory);
    if (directory != nullptr) env->ReleaseStringUTFChars(workingDirectory, directory);
}

JNIEXPORT void JNICALL Java_com_coastline_android_fwu_ClientService_ipcSendEvent(
    JNIEnv *env, jobject, jbyteArray eventBytes) {
    if (eventBytes == nullptr) return;
    const jsize length = env->GetArrayLength(eventBytes);
    jbyte *elements = env->GetByteArrayElements(eventBytes, nullptr);
    if (elements == nullptr) {
        env->ExceptionClear();
        return;
    }
    DMA_Event *event = ipc_parseEvent(reinterpret_cast<const uint8_t *>(elements), length);
    env->ReleaseByteArrayElements(eventBytes, elements, 0);
    if (event == nullptr) return;
    DMA_LOGI("Receiving event(%#x) from application", static_cast<unsigned>(event->id));
    // Must come before posting: the machines' actions use these values without asking for their
    // kind.
    const int wrongId = fwu_checkEventKinds(event);
    if (wrongId != 0) {
        DMA_LOGE("Refusing event(%#x) from application: value %#x has the wrong kind",
                 static_cast<unsigned>(event->id), static_cast<unsigned>(wrongId));
        DMA_freeEvent(event);
        return;
    }
    DMA_logEventVars(event);
    // Held over both the check and the post. destroyEngine needs the same lock to clear
    // g_accepting, so a post already under way ends before the framework is stopped, and a later
    // one sees false.
    std::lock_guard<std::mutex> hold(g_postLock);
    if (!g_accepting) {
        DMA_LOGW("Dropping event(%#x) from application: the client is not running",
                 static_cast<unsigned>(event->id));
        DMA_freeEvent(event);
        return;
    }
    // The refused paths above free the event; once posted, it is no longer freed here.
    DMA_postEvent(event, kSenderJava);
}

JNIEXPORT void JNICALL Java_com_coastline_android_fwu_ClientService_destroyEngine(JNIEnv *env,
                                                                                  jobject) {
    {
        // Closes the door to Java's events first. The lock is released before the join below, so
        // an ipcSendEvent that is waiting for it can go on and drop its event.
        std::lock_guard<std::mutex> hold(g_postLock);
        g_accepting = false;
    }
    if (g.frameworkStarted) {
        DMA_stop();
        // The queue thread may be inside recvEvent, so it has to end before releaseService deletes
        // the service reference.
        if (g.haveQueueThread) pthread_join(g.queueThread, nullptr);
        g.haveQueueThread = false;
    }
    releaseService(env);
    // The engine is stopped first, then the client's binding is released, and only then are the
    // engine and its thread destroyed.
    DMA_qxa_stop();
    // The object and the observer exist only where start-up made them; the release is harmless
    // either way.
    if (g.engineCreated || fumoMO != nullptr) DMA_harbor_fumo_unInit();
    DMA_qxa_term();
    // The framework goes last, after the parts that were set up on top of it. Clearing the flag
    // allows a new initEngine.
    if (g.frameworkStarted) DMA_term();
    g.frameworkStarted = false;
}

}  // extern "C"
