// Service requests, HTTP-queue callbacks and the request list of the e-mail bridge: each native
// converts its Java arguments, calls the engine and converts the result back. The bridge keeps no
// state; a 0 record handle reaches no engine call and no record.
#include "mail/easbridge/easglue.h"
#include "platform/engines/eas/eas_engine.h"

using easglue::JavaChars;
using easglue::kCallbackRefused;
using easglue::low32;
using easglue::recordAt;

namespace {

// Request kinds of requestEASService.
enum RequestKind : jint {
    kStartEngine = 1,
    kTerminateEngine = 2,
    kProcessEvent = 3,
    kNetworkSignalChange = 4,
    kHttpEvent = 5,
    kCallEventSix = 6,
    kCallEventSeven = 7,
    kDataEvent = 8,
};

// Event numbers the two event kinds hand the engine.
constexpr uint32_t kProcessEventCode = 0x84;
constexpr uint32_t kDataEventCode = 0x23;

// Calls an engine function that hands out a text, makes a Java string of it and gives the text
// back to the engine, also when it is null.
template <typename Fetch>
jstring engineText(JNIEnv *env, Fetch fetch) {
    char *text = fetch();
    jstring out = easglue::javaString(env, text);
    EAS_freemem(&text);
    return out;
}

// Appends an item to the list whose handle `list` is.
void append(EASRequestData *list, EasItem *item, int32_t kind) {
    EASRequestData *variable = list;
    ItemOp_AppendList(&variable, item, kind);
}

}  // namespace

EASGLUE_NATIVE(void, requestEASService)
(JNIEnv *env, jclass cls, jint value, jint kind, jlong data, jint param) {
    switch (kind) {
        case kStartEngine:
            JNI_StartEAS(env, cls);
            break;
        case kTerminateEngine:
            JNI_TerminateEAS(env, value);
            break;
        case kProcessEvent:
            EAS_ProcessEvent(low32(data), param, kProcessEventCode);
            break;
        case kNetworkSignalChange:
            EAS_ProcessNWSigChange(low32(data));
            break;
        case kHttpEvent:
            EAS_ProcessHttpEvent(low32(data));
            break;
        case kCallEventSix:
        case kCallEventSeven:
            EAS_ProcessCallEvent(kind);
            break;
        case kDataEvent:
            if (data != 0) EAS_ProcessEvent(kDataEventCode, param, low32(data));
            break;
        default:
            break;
    }
}

EASGLUE_NATIVE(jstring, getClassCollectionID)(JNIEnv *env, jclass, jint a, jint b) {
    return engineText(env, [&] { return EAS_ProcessGetClassCollectionID(a, b); });
}

EASGLUE_NATIVE(jstring, getDeviceIdPrefix)(JNIEnv *env, jclass) {
    return engineText(env, [] { return EAS_GetDeviceIdPrefix(); });
}

EASGLUE_NATIVE(jint, ProcessEASResetSyncStatus)(JNIEnv *, jclass, jint a, jint b) {
    return ProcessEASResetSyncStatus(a, b);
}

EASGLUE_NATIVE(void, LoggingEnableEAS)(JNIEnv *, jclass, jint on) { EAS_LOG_ENABLE(on != 0); }

EASGLUE_NATIVE(jint, getEASProtocolVersion)(JNIEnv *, jclass, jint a) {
    return ProcessEASGetProtocolVersion(a);
}

EASGLUE_NATIVE(jint, progressCB)(JNIEnv *, jclass, jobject, jint queue, jint a, jint b, jint c) {
    return EASHttpQ_PROGRESS_JAVA_CB(queue, a, b, c);
}

// Only a length within the array reaches the engine: it reads that many pinned bytes.
EASGLUE_NATIVE(jint, dataCB)
(JNIEnv *env, jclass, jobject, jint queue, jbyteArray bytes, jlong length, jint flag) {
    if (bytes == nullptr) {
        EASGLUE_LOG("[libEAS] dataCB() is failed! - Invalid parameter\n");
        return kCallbackRefused;
    }
    jsize size = env->GetArrayLength(bytes);
    if (length < 0 || length > size) {
        EASGLUE_LOG("[libEAS] dataCB() is failed! - Invalid length %lld of %d\n",
                    static_cast<long long>(length), static_cast<int>(size));
        return kCallbackRefused;
    }
    jbyte *pinned = env->GetByteArrayElements(bytes, nullptr);
    if (pinned == nullptr) return kCallbackRefused;
    jint result = EASHttpQ_DATA_JAVA_CB(queue, reinterpret_cast<const uint8_t *>(pinned),
                                        static_cast<uint32_t>(length), flag);
    env->ReleaseByteArrayElements(bytes, pinned, 0);
    return result;
}

// The engine's stop runs inside the monitor of the queue's lock object.
EASGLUE_NATIVE(void, stopCB)
(JNIEnv *env, jclass, jobject lock, jint queue, jint status, jstring text, jlong value, jint flag) {
    if (lock == nullptr || env->MonitorEnter(lock) != JNI_OK) return;
    {
        JavaChars chars(env, text);
        if (!chars.failed()) EASHttpQ_STOP_JAVA_CB(queue, status, chars.get(), low32(value), flag);
    }
    env->MonitorExit(lock);
}

EASGLUE_NATIVE(jint, destroyCB)(JNIEnv *, jclass, jobject, jint queue, jint value) {
    return EASHttpQ_DESTROY_JAVA_CB(queue, value);
}

EASGLUE_NATIVE(void, enablePkgLog)(JNIEnv *, jclass, jobject, jint on) {
    EASHttpQ_enablePkgLog(on);
}

EASGLUE_NATIVE(jlong, new_1EASRequestData)(JNIEnv *, jclass) {
    return easglue::handleOf(calloc(1, sizeof(EASRequestData)));
}

// The list and its items belong to the engine, which may still hold them.
EASGLUE_NATIVE(void, delete_1EASRequestData)(JNIEnv *, jclass, jlong) {}

EASGLUE_NATIVE(void, EASRequestData_1emptyFolderContent)
(JNIEnv *env, jclass, jlong handle, jstring collectionId, jint value) {
    auto *list = recordAt<EASRequestData>(handle);
    if (list == nullptr) return;
    if (collectionId == nullptr) {
        list->head = nullptr;
        return;
    }
    JavaChars id(env, collectionId);
    if (id.failed()) return;
    EASRequestData *variable = list;
    ItemOpAddList_EmptyFolder(&variable, id.get(), value);
}

EASGLUE_NATIVE(void, EASRequestData_1severSearchValues_1set)
(JNIEnv *env, jclass, jlong handle, jstring s1, jstring s2, jstring s3, jstring s4, jstring s5,
 jstring s6, jint a, jint b, jint c, jlong d, jint e) {
    auto *list = recordAt<EASRequestData>(handle);
    if (list == nullptr) return;
    JavaChars c1(env, s1), c2(env, s2), c3(env, s3), c4(env, s4);
    easglue::HeapText c5(s5 != nullptr ? easglue::GetUTF8CharFromJString(env, s5) : nullptr);
    JavaChars c6(env, s6);
    EasItem *item = ItemOp_CreateItem_Search(c1.get(), c2.get(), c3.get(), c4.get(), c5.get(),
                                             c6.get(), a, b, c, low32(d), e);
    append(list, item, EAS_ITEM_SEARCH);
}

EASGLUE_NATIVE(void, EASRequestData_1moveData)
(JNIEnv *env, jclass, jlong handle, jint a, jboolean b, jboolean c, jstring s) {
    auto *list = recordAt<EASRequestData>(handle);
    if (list == nullptr) return;
    JavaChars chars(env, s);
    append(list, ItemOpAddList_Move(a, b, c, chars.get()), EAS_ITEM_MOVE);
}

// The engine may keep the fifth and sixth texts beyond the call, so they stay unreleased.
EASGLUE_NATIVE(void, EASRequestData_1fetchData)
(JNIEnv *env, jclass, jlong handle, jstring s1, jstring s2, jstring s3, jstring s4, jstring s5,
 jlong v, jstring s6, jstring s7, jstring s8) {
    auto *list = recordAt<EASRequestData>(handle);
    if (list == nullptr) return;
    JavaChars c1(env, s1), c2(env, s2), c3(env, s3), c4(env, s4), c5(env, s5);
    JavaChars c6(env, s6), c7(env, s7), c8(env, s8);
    c5.keep();
    c6.keep();
    EasItem *item = ItemOpAddList_Fetch(c1.get(), c2.get(), c3.get(), c4.get(), c5.get(), low32(v),
                                        c6.get(), c7.get(), c8.get());
    append(list, item, EAS_ITEM_FETCH);
}

EASGLUE_NATIVE(void, EASResolveRecipientRequestData_1Values_1set)
(JNIEnv *env, jclass, jlong handle, jstring s1, jstring s2, jstring s3, jint a, jint b, jint c) {
    auto *list = recordAt<EASRequestData>(handle);
    if (list == nullptr) return;
    JavaChars c1(env, s1), c2(env, s2), c3(env, s3);
    append(list, ItemOpAddList_RR(c1.get(), c2.get(), c3.get(), a, b, c),
           EAS_ITEM_RESOLVE_RECIPIENTS);
}

EASGLUE_NATIVE(void, EASValidateCertRequestData_1Values_1set)
(JNIEnv *, jclass, jlong handle, jlong certificate) {
    auto *list = recordAt<EASRequestData>(handle);
    if (list == nullptr || certificate == 0) return;
    EasItem *item = ItemOpAddList_ValidateCert(recordAt<void>(certificate));
    if (item != nullptr) append(list, item, EAS_ITEM_VALIDATE_CERT);
}

EASGLUE_NATIVE(void, EASRequestData_1removeIRMProtection_1set)
(JNIEnv *env, jclass, jlong handle, jstring s1, jstring s2) {
    auto *list = recordAt<EASRequestData>(handle);
    if (list == nullptr) return;
    JavaChars c1(env, s1), c2(env, s2);
    append(list, ItemOpAddList_RemoveIRMProtection(c1.get(), c2.get()), EAS_ITEM_REMOVE_IRM);
}
