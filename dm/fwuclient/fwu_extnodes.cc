// External tree nodes bridge: the ExtNodesHandler natives that make tree leaves external or
// executable for the Java side, and the engine callbacks that call its "read", "write" and "exec".
#include "dm/fwuclient/fwu_extnodes.h"

#include <limits.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <set>

#include "dm/sdk/source/engine/core/qxa_tree.h"
#include "dm/sdk/source/engine/tdm/tree/tree.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/pkg/util/text.h"
#include "dm/sdk/source/platform/jnu.h"
#include "dm/sdk/source/platform/qxa_pl.h"

namespace {

constexpr int32_t kLog = E_QXA_COMPONENT_DMC;

// These two values index both ExtNodeIds::ids and kSideNames, so the order of all three has to
// change together.
constexpr int kReadSlot = 0;
constexpr int kWriteSlot = 1;
const char *const kSideNames[] = {"read", "write"};

// The context registered with an external leaf: the Java ids of its read and write sides, written
// by registration on a Java thread and read by the callbacks on the engine thread.
struct ExtNodeIds {
    int32_t ids[2];
};

// Ids are loaded and stored through atomic_ref because the callbacks read them without taking the
// registry lock. Once the tree can reach a context, every access to its ids has to go this way; a
// plain read beside an atomic store would be a data race.
int32_t loadId(ExtNodeIds *context, int slot) {
    return std::atomic_ref<int32_t>(context->ids[slot]).load(std::memory_order_acquire);
}

void storeId(ExtNodeIds *context, int slot, int32_t id) {
    std::atomic_ref<int32_t>(context->ids[slot]).store(id, std::memory_order_release);
}

// The registered object and its three methods.
struct Handler {
    // Guards the object and the three method ids as one set. It is held only while they are copied
    // or swapped, never during a Java call, so a handler method can itself call initExt or termExt
    // without blocking on this non-recursive mutex.
    std::mutex lock;
    jobject object = nullptr;  // global reference
    jmethodID read = nullptr;
    jmethodID write = nullptr;
    jmethodID exec = nullptr;
};
Handler g_handler;

// The contexts this bridge registered. A leaf that another part of the client made external holds
// a context of another kind, which must never be taken for ours.
std::mutex g_registryLock;
std::set<ExtNodeIds *> g_contexts;

// The object and one method as one callback sees them; the local reference is released at the end.
struct Call {
    JNIEnv *env = nullptr;
    jobject object = nullptr;
    jmethodID method = nullptr;
    Call() = default;
    Call(const Call &) = delete;
    Call &operator=(const Call &) = delete;
    // The engine thread may run for a long time without returning to Java, which is when local
    // references would otherwise be dropped, so each callback has to release its own. env is set
    // last in prepareCall, so a half-prepared call releases nothing.
    ~Call() {
        if (env != nullptr && object != nullptr) env->DeleteLocalRef(object);
    }
};

// Fills call with a snapshot of the handler. The method pointer-to-member selects which of the
// three ids to use, so one routine serves read, write and exec. On false, call.env stays null and
// the caller must not use the other fields.
bool prepareCall(jmethodID Handler::*method, const char *name, Call &call) {
    JNIEnv *env = JNU_GetEnv();
    if (env == nullptr) {
        QXA_LOG_ERROR(kLog, "ExtNodesHandler.%s: the thread has no Java environment\n", name);
        return false;
    }
    std::lock_guard<std::mutex> hold(g_handler.lock);
    if (g_handler.object == nullptr || g_handler.*method == nullptr) {
        QXA_LOG_ERROR(kLog, "ExtNodesHandler.%s: no handler registered\n", name);
        return false;
    }
    // The local reference keeps the object, and with it the class its method id belongs to, alive
    // after the lock is released. A termExt on another thread may then delete the global reference
    // while this call is still running.
    call.object = env->NewLocalRef(g_handler.object);
    if (call.object == nullptr) {
        if (env->ExceptionCheck()) env->ExceptionClear();
        return false;
    }
    call.env = env;
    call.method = g_handler.*method;
    return true;
}

// Returns true when an exception was pending. It has to run straight after a Java call or a failed
// JNI allocation, since most JNI functions may not be called while an exception is pending.
bool clearException(JNIEnv *env, const char *name) {
    if (!env->ExceptionCheck()) return false;
    env->ExceptionClear();
    QXA_LOG_ERROR(kLog, "ExtNodesHandler.%s: Java exception cleared\n", name);
    return true;
}

// A failed GetMethodID leaves a NoSuchMethodError pending. Clearing it lets initExt go on to look
// up the remaining methods, so a class lacking one of them can still serve the others.
jmethodID lookUp(JNIEnv *env, jclass cls, const char *name, const char *signature) {
    jmethodID id = env->GetMethodID(cls, name, signature);
    if (id == nullptr) {
        clearException(env, name);
        QXA_LOG_ERROR(kLog, "ExtNodesHandler has no method %s %s\n", name, signature);
    }
    return id;
}

// Only the pointer value is compared and nothing is read through it, so it is fine to ask about a
// context of unknown type. This check must come before any cast to ExtNodeIds that is
// dereferenced.
bool ours(void *context) {
    return g_contexts.count(static_cast<ExtNodeIds *>(context)) != 0;  // registry lock held
}

// Sets or clears one side of the leaf at uri; 0 on success (registry lock held).
uint16_t registerSide(const char *uri, int slot, int32_t id) {
    const char *side = kSideNames[slot];
    void *found = QXA_Tree_getExternalStorageContext(uri);
    if (found != nullptr && !ours(found)) {
        QXA_LOG_ERROR(kLog, "JNI register %s ext id on %s refused: the leaf is served elsewhere\n",
                      side, uri);
        return QXA_ERR_FAILURE;
    }
    auto *context = static_cast<ExtNodeIds *>(found);
    // Clearing works in two stages. With read id 7 and write id 9, clearing read stores 0 and
    // returns success while the leaf stays external because of the 9; clearing write afterwards
    // finds both ids 0 and takes the callbacks out of the tree.
    if (id == 0) {
        if (context == nullptr) return QXA_ERR_FAILURE;
        storeId(context, slot, 0);
        QXA_LOG_INFO(kLog, "JNI unregister %s ext id on %s\n", side, uri);
        if (loadId(context, kReadSlot) != 0 || loadId(context, kWriteSlot) != 0) return 0;
        const uint16_t r = QXA_Tree_registerExternalStorage(uri, nullptr, nullptr, nullptr);
        // Freed only once the tree no longer holds it; otherwise it stays, with both sides cleared.
        if (r == 0) {
            g_contexts.erase(context);
            QXA_PL_free(context);
        }
        QXA_LOG_INFO(kLog, "JNI unregister ext handlers on %s\n", uri);
        return r;
    }
    // The leaf already has our context, so storing the id is enough: the tree keeps the same
    // callbacks and context pointer. This also revives a context that stayed behind with both
    // sides cleared because the tree refused its removal.
    if (context != nullptr) {
        storeId(context, slot, id);
        QXA_LOG_INFO(kLog, "JNI register %s ext id on %s, id %d\n", side, uri, id);
        return 0;
    }
    // The other side's id has to start as 0, since 0 is what tells its callback that the side is
    // not registered.
    context = static_cast<ExtNodeIds *>(QXA_UTL_calloc(sizeof(ExtNodeIds)));
    if (context == nullptr) return QXA_ERR_NO_MEMORY;
    // A plain store is enough here, because no other thread can see the context until the tree is
    // given it below.
    context->ids[slot] = id;
    // The set is updated before the tree, so running out of memory here leaves nothing to undo in
    // the tree. The exception is caught because it must not unwind through the JNI entry point
    // into the Java VM.
    try {
        g_contexts.insert(context);
    } catch (...) {
        QXA_PL_free(context);
        return QXA_ERR_NO_MEMORY;
    }
    const uint16_t r =
        QXA_Tree_registerExternalStorage(uri, onReadExternal, onWriteExternal, context);
    if (r != 0) {
        // The tree did not take it: nothing refers to it.
        g_contexts.erase(context);
        QXA_PL_free(context);
    }
    QXA_LOG_INFO(kLog, "JNI register ext handlers on %s\n", uri);
    QXA_LOG_INFO(kLog, "JNI register %s ext id on %s, id %d\n", side, uri, id);
    return r;
}

// Shared body of registerRead and registerWrite. The URI characters are borrowed from the Java
// string and released on success and failure alike, so nothing may keep the pointer after
// registerSide returns.
jboolean registerNative(JNIEnv *env, jstring uri, jint id, int slot) {
    if (env == nullptr || uri == nullptr) return JNI_FALSE;
    const char *chars = env->GetStringUTFChars(uri, nullptr);
    if (chars == nullptr) {
        clearException(env, "register");
        return JNI_FALSE;
    }
    uint16_t r;
    {
        // Held across the lookup, the tree call and the set update. Otherwise two threads
        // registering the read and write sides of one leaf could both find no context and each
        // create their own.
        std::lock_guard<std::mutex> hold(g_registryLock);
        r = registerSide(chars, slot, static_cast<int32_t>(id));
    }
    env->ReleaseStringUTFChars(uri, chars);
    return r == 0 ? JNI_TRUE : JNI_FALSE;
}

// A new Java byte array of the bytes, or null (exception cleared) when it cannot be made.
jbyteArray newByteArray(JNIEnv *env, const uint8_t *data, uint32_t length, const char *name) {
    // A Java array length is a signed 32-bit int, so anything above 2147483647 would turn negative
    // in the cast. Null data with length 0 is accepted and gives an empty array, not null.
    if (length > static_cast<uint32_t>(INT_MAX) || (data == nullptr && length > 0)) return nullptr;
    jbyteArray array = env->NewByteArray(static_cast<jsize>(length));
    if (array == nullptr) {
        clearException(env, name);
        return nullptr;
    }
    if (length > 0) {
        env->SetByteArrayRegion(array, 0, static_cast<jsize>(length),
                                reinterpret_cast<const jbyte *>(data));
    }
    return array;
}

}  // namespace

extern "C" {

JNIEXPORT void JNICALL Java_com_tallgrass_app_ExtNodesHandler_initExt(JNIEnv *env, jobject object) {
    if (env == nullptr || object == nullptr) return;
    jclass cls = env->GetObjectClass(object);
    jmethodID read = lookUp(env, cls, "read", "(II)[B");
    jmethodID write = lookUp(env, cls, "write", "(II[BI)I");
    jmethodID exec = lookUp(env, cls, "exec", "(I[BLjava/lang/String;)I");
    env->DeleteLocalRef(cls);
    jobject global = env->NewGlobalRef(object);
    jobject old = nullptr;
    {
        // Object and method ids are replaced together under the lock, so a callback can't pair the
        // new object with an id looked up on the previous object's class. The old reference is
        // deleted after the lock is released; a call in progress holds its own local reference.
        std::lock_guard<std::mutex> hold(g_handler.lock);
        old = g_handler.object;
        g_handler.object = global;
        g_handler.read = read;
        g_handler.write = write;
        g_handler.exec = exec;
    }
    if (old != nullptr) env->DeleteGlobalRef(old);
}

// Leaf and Exec registrations are left in the tree with their ids, so a later initExt makes them
// work again without registering anew.
JNIEXPORT void JNICALL Java_com_tallgrass_app_ExtNodesHandler_termExt(JNIEnv *env, jobject) {
    if (env == nullptr) return;
    jobject old = nullptr;
    {
        std::lock_guard<std::mutex> hold(g_handler.lock);
        old = g_handler.object;
        g_handler.object = nullptr;
        g_handler.read = g_handler.write = g_handler.exec = nullptr;
    }
    if (old != nullptr) env->DeleteGlobalRef(old);
}

JNIEXPORT jboolean JNICALL Java_com_tallgrass_app_ExtNodesHandler_registerRead(JNIEnv *env, jobject,
                                                                               jstring uri,
                                                                               jint id) {
    return registerNative(env, uri, id, kReadSlot);
}

JNIEXPORT jboolean JNICALL Java_com_tallgrass_app_ExtNodesHandler_registerWrite(JNIEnv *env,
                                                                                jobject,
                                                                                jstring uri,
                                                                                jint id) {
    return registerNative(env, uri, id, kWriteSlot);
}

JNIEXPORT jboolean JNICALL Java_com_tallgrass_app_ExtNodesHandler_registerExec(JNIEnv *env, jobject,
                                                                               jstring uri,
                                                                               jint id) {
    if (env == nullptr || uri == nullptr) return JNI_FALSE;
    const char *chars = env->GetStringUTFChars(uri, nullptr);
    if (chars == nullptr) {
        clearException(env, "registerExec");
        return JNI_FALSE;
    }
    uint16_t r;
    if (id != 0) {
        QXA_LOG_INFO(kLog, "JNI register Execute on %s, id %d\n", chars, static_cast<int>(id));
        // The id itself travels in the context pointer, so there is no allocation to track or free
        // and the registry is not involved. The sign survives the round trip: -5 is widened to
        // pointer size here and narrowed back to -5 in onExecuteNode.
        r = QXA_Tree_registerExecute(chars, onExecuteNode,
                                     reinterpret_cast<void *>(static_cast<intptr_t>(id)));
    } else {
        QXA_LOG_INFO(kLog, "JNI unregister Execute on %s\n", chars);
        r = QXA_Tree_registerExecute(chars, nullptr, nullptr);
    }
    env->ReleaseStringUTFChars(uri, chars);
    return r == 0 ? JNI_TRUE : JNI_FALSE;
}

uint16_t onReadExternal(void *context, uint32_t offset, uint8_t *buffer, uint32_t bufferSize,
                        uint32_t *dataLength) {
    QXA_LOG_DEBUG(kLog, "+onReadExternal (inOffset=%u, inBuffer=%p, inBufSize=%u)\n", offset,
                  static_cast<void *>(buffer), bufferSize);
    uint32_t scratch = 0;
    // With a null dataLength the count goes to a local variable, so the code below can write it
    // without further checks.
    if (dataLength == nullptr) dataLength = &scratch;
    *dataLength = 0;
    // A null buffer counts as size 0, which turns the call into a size query: a 10-byte value then
    // reports 10 in *dataLength with QXA_ERR_BUFFER_TOO_SMALL, while an empty value succeeds.
    if (buffer == nullptr) bufferSize = 0;
    uint16_t result = QXA_ERR_FAILURE;
    const int32_t id =
        context != nullptr ? loadId(static_cast<ExtNodeIds *>(context), kReadSlot) : 0;
    Call call;
    // Reached when only the write side was registered, because registerSide gives the tree both
    // callbacks whichever side is set.
    if (id == 0) {
        result = TREE_ERR_NO_READ_CB;
    } else if (prepareCall(&Handler::read, "read", call)) {
        JNIEnv *env = call.env;
        auto array = static_cast<jbyteArray>(env->CallObjectMethod(
            call.object, call.method, static_cast<jint>(id), static_cast<jint>(offset)));
        if (clearException(env, "read") && array != nullptr) {
            env->DeleteLocalRef(array);
            array = nullptr;
        }
        // A null array, whether returned by the handler or left after an exception, keeps the
        // initial QXA_ERR_FAILURE. An empty array is different: it is a successful read of zero
        // bytes.
        if (array != nullptr) {
            const auto length = static_cast<uint32_t>(env->GetArrayLength(array));
            *dataLength = length;
            // Nothing is copied in part. With a 4-byte buffer and a 10-byte array the buffer stays
            // untouched and *dataLength is 10, so the caller knows what size to offer.
            if (length > bufferSize) {
                result = QXA_ERR_BUFFER_TOO_SMALL;
            } else {
                if (length > 0) {
                    env->GetByteArrayRegion(array, 0, static_cast<jsize>(length),
                                            reinterpret_cast<jbyte *>(buffer));
                }
                result = 0;
            }
            env->DeleteLocalRef(array);
        }
    }
    QXA_LOG_DEBUG(kLog, "-onReadExternal (result=0x%x, outDataLen=%d)\n", result,
                  static_cast<int>(*dataLength));
    return result;
}

uint16_t onWriteExternal(void *context, uint32_t offset, const uint8_t *data, uint32_t dataLength,
                         uint32_t totalSize) {
    QXA_LOG_DEBUG(kLog, "+onWriteExternal (inOffset=%d, inDataLen=%d, inTotalSize=%d)\n",
                  static_cast<int>(offset), static_cast<int>(dataLength),
                  static_cast<int>(totalSize));
    uint16_t result = QXA_ERR_FAILURE;
    const int32_t id =
        context != nullptr ? loadId(static_cast<ExtNodeIds *>(context), kWriteSlot) : 0;
    Call call;
    if (id == 0) {
        result = TREE_ERR_NO_WRITE_CB;
    } else if (prepareCall(&Handler::write, "write", call)) {
        JNIEnv *env = call.env;
        // The handler gets its own copy of this chunk. If the copy cannot be made, Java is not
        // called at all.
        jbyteArray array = newByteArray(env, data, dataLength, "write");
        if (array == nullptr) {
            result = QXA_ERR_NO_MEMORY;
        } else {
            const jint r =
                env->CallIntMethod(call.object, call.method, static_cast<jint>(id),
                                   static_cast<jint>(offset), array, static_cast<jint>(totalSize));
            // The exception is checked first because the returned int means nothing when the
            // method threw. Otherwise the handler's int becomes the engine's result code, of which
            // 16 bits are kept, so 0 from Java means success.
            result = clearException(env, "write") ? QXA_ERR_FAILURE : static_cast<uint16_t>(r);
            env->DeleteLocalRef(array);
        }
    }
    QXA_LOG_DEBUG(kLog, "-onWriteExternal (result=0x%x)\n", result);
    return result;
}

uint16_t onExecuteNode(void *context, const uint8_t *data, uint32_t size, const char *correlator) {
    QXA_LOG_DEBUG(kLog, "+onExecuteNode (inContext=%p, inData=%p, inSize=%d, inCorrelator=%s)\n",
                  context, static_cast<const void *>(data), static_cast<int>(size),
                  correlator != nullptr ? correlator : "(null)");
    uint16_t result = QXA_ERR_FAILURE;
    // No check for 0 is needed as in the other callbacks: registerExec passes this callback to the
    // tree only with a non-zero id.
    const auto id = static_cast<int32_t>(reinterpret_cast<intptr_t>(context));
    Call call;
    if (prepareCall(&Handler::exec, "exec", call)) {
        JNIEnv *env = call.env;
        jbyteArray array = newByteArray(env, data, size, "exec");
        jstring text = nullptr;
        // Tracks whether every argument could be built. A null correlator is valid and reaches
        // Java as a null string; only a correlator that is present but cannot be converted stops
        // the call.
        bool made = array != nullptr;
        if (made && correlator != nullptr) {
            // A correlator from the server that is not modified UTF-8 cannot become a Java string.
            text = JNU_checkUtfString(env, correlator) ? env->NewStringUTF(correlator) : nullptr;
            if (text == nullptr) {
                clearException(env, "exec");
                made = false;
            }
        }
        if (!made) {
            result = QXA_ERR_NO_MEMORY;
        } else {
            const jint r =
                env->CallIntMethod(call.object, call.method, static_cast<jint>(id), array, text);
            result = clearException(env, "exec") ? QXA_ERR_FAILURE : static_cast<uint16_t>(r);
        }
        // Both references are released here on every path, including the one where the array was
        // made but the string was not.
        if (text != nullptr) env->DeleteLocalRef(text);
        if (array != nullptr) env->DeleteLocalRef(array);
    }
    QXA_LOG_DEBUG(kLog, "-onExecuteNode (result=0x%x)\n", result);
    return result;
}

}  // extern "C"
