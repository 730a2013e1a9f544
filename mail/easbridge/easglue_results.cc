// Result builders of the e-mail bridge: the engine's resolve-recipients and certificate-validation
// records turned into Java object graphs, and the exported Java-field setters they use. Objects
// are allocated without running a constructor; every local reference made for one element is
// dropped once the element is stored, so a result of any size stays within a fixed number of
// live references. Counts read from engine records are bounded before use.
#include <algorithm>

#include "mail/easbridge/easglue.h"
#include "platform/engines/eas/eas_engine.h"

namespace {

// Class names are in the form FindClass takes: slashes between packages and a dollar sign before a
// nested class. The field signatures used further down wrap the same names in L and a semicolon,
// so a renamed Java class has to change in both places.
constexpr const char *kElementsClass = "com/kve/email/jni/eas/stEASResolveRecipientElements_t";
constexpr const char *kResultClass =
    "com/kve/email/jni/eas/stEASResolveRecipientElements_t$ResolveResult";
constexpr const char *kRecipientClass =
    "com/kve/email/jni/eas/stEASResolveRecipientElements_t$Recipient";
constexpr const char *kPictureClass =
    "com/kve/email/jni/eas/stEASResolveRecipientElements_t$Picture";
constexpr const char *kCertificateClass =
    "com/kve/email/jni/eas/stEASResolveRecipientElements_t$Certificate";
constexpr const char *kAvailabilityClass =
    "com/kve/email/jni/eas/stEASResolveRecipientElements_t$Availability";
constexpr const char *kValidateClass = "com/kve/email/data/EASValidateCertRespElements";

// One Java class in two spellings: `cls` for FindClass and `signature` for GetFieldID. Both must
// name the same class, because an object made from the first is stored in a field looked up by the
// second.
struct EnumType {
    const char *cls;
    const char *signature;
};
constexpr EnumType kResponseStatus = {"com/kve/email/data/enResponseStatus_t",
                                      "Lcom/kve/email/data/enResponseStatus_t;"};
constexpr EnumType kRecipientType = {"com/kve/email/data/enRecipientType",
                                     "Lcom/kve/email/data/enRecipientType;"};
constexpr EnumType kPicturesStatus = {"com/kve/email/data/enPicturesStatus_t",
                                      "Lcom/kve/email/data/enPicturesStatus_t;"};
constexpr EnumType kCertificatesStatus = {"com/kve/email/data/enCertificatesStatus_t",
                                          "Lcom/kve/email/data/enCertificatesStatus_t;"};
constexpr EnumType kAvailabilityStatus = {"com/kve/email/data/enAvailabilityStatus_t",
                                          "Lcom/kve/email/data/enAvailabilityStatus_t;"};

// Live local references a builder needs at most at one time, with room to spare.
constexpr jint kLocalCapacity = 32;

// Turns a negative count into 0 and leaves others as they are: -3 gives 0, 5 stays 5.
// NewObjectArray must not be given a negative length.
int32_t countOf(int32_t engineCount) { return std::max(engineCount, 0); }

// The six classes of a resolve-recipients result, found once per build.
struct Classes {
    JNIEnv *env;
    // Null from the start, so the destructor can run after a search that stopped halfway and skip
    // what was not found.
    jclass elements = nullptr, result = nullptr, recipient = nullptr, picture = nullptr,
           certificate = nullptr, availability = nullptr;

    explicit Classes(JNIEnv *e) : env(e) {}
    // Runs on every way out of the native method that owns the object, including returns with a
    // Java exception pending; DeleteLocalRef is among the JNI calls allowed in that state.
    ~Classes() {
        for (jclass c : {elements, result, recipient, picture, certificate, availability}) {
            if (c != nullptr) env->DeleteLocalRef(c);
        }
    }
    // A copy would delete the same six local references a second time.
    Classes(const Classes &) = delete;
    Classes &operator=(const Classes &) = delete;

    // Checking the last class is enough, because a failed lookup leaves an exception pending and
    // each later lookup then yields null. If the picture class is missing, certificate and
    // availability stay null as well and the result is false. The exception is left for the Java
    // caller.
    bool find() {
        elements = find(kElementsClass);
        result = find(kResultClass);
        recipient = find(kRecipientClass);
        picture = find(kPictureClass);
        certificate = find(kCertificateClass);
        availability = find(kAvailabilityClass);
        return availability != nullptr;
    }

  private:
    // FindClass may not be called while an exception is pending, hence the test before each
    // lookup.
    jclass find(const char *name) { return env->ExceptionCheck() ? nullptr : env->FindClass(name); }
};

// The field of the class, or null (with no exception left pending) when it has none.
jfieldID fieldOf(JNIEnv *env, jclass cls, const char *name, const char *signature) {
    jfieldID field = env->GetFieldID(cls, name, signature);
    // GetFieldID throws when the class has no such field. Clearing that lets the builders carry on
    // with their next JNI call, so a Java class lacking a field merely goes without that value.
    if (field == nullptr) env->ExceptionClear();
    return field;
}

// Stores `value` (a local reference) in the object field and drops the reference.
void storeObject(JNIEnv *env, jobject object, jclass cls, const char *name, const char *signature,
                 jobject value) {
    jfieldID field = fieldOf(env, cls, name, signature);
    if (field != nullptr) env->SetObjectField(object, field, value);
    // Dropped even when the field is missing, so the caller gives up `value` in either case and
    // must not use it afterwards.
    env->DeleteLocalRef(value);
}

void setEnum(JNIEnv *env, jobject object, jclass cls, const char *name, int value, EnumType type) {
    Set_JAVA_Object_Enum_field(object, name, value, env, cls, type.cls, type.signature);
}

jobject buildPictures(JNIEnv *env, const Classes &k, const stEASRRRecipient_t &recipient,
                      int32_t count) {
    jobjectArray list = env->NewObjectArray(count, k.picture, nullptr);
    if (list == nullptr) return nullptr;
    for (int32_t i = 0; i < count; ++i) {
        const stEASRRPicture_t *picture = recipient.pictures[i];
        // The slot stays null and the other pictures keep their index: three entries with the
        // second one null give a Java array of length 3 with a gap in the middle.
        if (picture == nullptr) continue;
        jobject item = env->AllocObject(k.picture);
        if (item == nullptr) break;
        setEnum(env, item, k.picture, "status", picture->status, kPicturesStatus);
        Set_JAVA_Object_String_field(item, "data", picture->pcData, env, k.picture);
        env->SetObjectArrayElement(list, i, item);
        // The array now keeps the picture alive. Without this, each pass would leave one more
        // local reference until the native method returns.
        env->DeleteLocalRef(item);
    }
    return list;
}

jobject buildCertificate(JNIEnv *env, const Classes &k, const stEASRRCertificate_t &certificate) {
    jobject item = env->AllocObject(k.certificate);
    if (item == nullptr) return nullptr;
    // The limited count sizes the array, ends the loop and goes into certCount, so the Java side
    // sees a length and a number that agree. With a count of 0 no array is made, and certList
    // stays null.
    int32_t count = std::min(countOf(certificate.certCount), EAS_RR_MAX_CERTIFICATES);
    if (count > 0) {
        jclass stringClass = env->FindClass("java/lang/String");
        jobjectArray list =
            stringClass == nullptr ? nullptr : env->NewObjectArray(count, stringClass, nullptr);
        // The class is needed just to create the array. It is released before the null check, so a
        // failed lookup and a failed allocation share one exit.
        if (stringClass != nullptr) env->DeleteLocalRef(stringClass);
        if (list == nullptr) {
            env->DeleteLocalRef(item);
            return nullptr;
        }
        for (int32_t i = 0; i < count; ++i) {
            jstring text = easglue::javaString(env, certificate.certs[i]);
            // A certificate that yields no string leaves its slot null, and those after it keep
            // their positions.
            if (text == nullptr) continue;
            env->SetObjectArrayElement(list, i, text);
            env->DeleteLocalRef(text);
        }
        storeObject(env, item, k.certificate, "certList", "[Ljava/lang/String;", list);
    }
    setEnum(env, item, k.certificate, "status", certificate.status, kCertificatesStatus);
    Set_JAVA_Object_Int_field(item, "certCount", count, env, k.certificate);
    // Passed on as the engine gave it, without the limit applied to certCount; nothing here uses
    // it as an index or a size.
    Set_JAVA_Object_Int_field(item, "recipientCount", certificate.recipientCount, env,
                              k.certificate);
    Set_JAVA_Object_String_field(item, "miniCert", certificate.pcMiniCert, env, k.certificate);
    return item;
}

jobject buildAvailability(JNIEnv *env, const Classes &k, const stEASRRAvailability_t &avail) {
    jobject item = env->AllocObject(k.availability);
    if (item == nullptr) return nullptr;
    setEnum(env, item, k.availability, "status", avail.status, kAvailabilityStatus);
    Set_JAVA_Object_String_field(item, "mergedFreeBusy", avail.pcMergedFreeBusy, env,
                                 k.availability);
    return item;
}

// Stores a part of a recipient in it; a part that could not be made drops the recipient.
bool attach(JNIEnv *env, jobject recipient, jclass cls, const char *name, const char *signature,
            jobject part) {
    if (part == nullptr) {
        // On false the recipient reference is already gone, so the caller just returns null. On
        // true the part has been consumed by storeObject and the recipient still belongs to the
        // caller.
        env->DeleteLocalRef(recipient);
        return false;
    }
    storeObject(env, recipient, cls, name, signature, part);
    return true;
}

// A Recipient object, or null when one of its parts cannot be made.
jobject buildRecipient(JNIEnv *env, const Classes &k, const stEASRRRecipient_t &recipient) {
    jobject item = env->AllocObject(k.recipient);
    if (item == nullptr) return nullptr;
    int32_t pictures = countOf(recipient.pictureCount);
    // The builder runs only when there is at least one picture, so a null from it means failure. A
    // recipient without pictures keeps a null pictureList, not an empty array, and a pictureCount
    // of 0.
    if (pictures > 0 && !attach(env, item, k.recipient, "pictureList",
                                "[Lcom/kve/email/jni/eas/stEASResolveRecipientElements_t$Picture;",
                                buildPictures(env, k, recipient, pictures))) {
        return nullptr;
    }
    // A null pointer in the engine record means the part is absent and its field stays null; a
    // part that is present but cannot be built makes the whole recipient fail.
    if (recipient.certificate != nullptr &&
        !attach(env, item, k.recipient, "certificate",
                "Lcom/kve/email/jni/eas/stEASResolveRecipientElements_t$Certificate;",
                buildCertificate(env, k, *recipient.certificate))) {
        return nullptr;
    }
    if (recipient.availability != nullptr &&
        !attach(env, item, k.recipient, "availability",
                "Lcom/kve/email/jni/eas/stEASResolveRecipientElements_t$Availability;",
                buildAvailability(env, k, *recipient.availability))) {
        return nullptr;
    }
    setEnum(env, item, k.recipient, "type", recipient.type, kRecipientType);
    Set_JAVA_Object_String_field(item, "displayName", recipient.pcDisplayName, env, k.recipient);
    Set_JAVA_Object_String_field(item, "emailAddress", recipient.pcEmailAddress, env, k.recipient);
    Set_JAVA_Object_Int_field(item, "pictureCount", pictures, env, k.recipient);
    return item;
}

// A ResolveResult object, or null when an array or a recipient cannot be made.
jobject buildResult(JNIEnv *env, const Classes &k, const stEASRRResolve_t &resolve) {
    int32_t count = countOf(resolve.recipientCount);
    // Made even for a count of 0, so a result without recipients carries an empty recipientList,
    // unlike pictureList and certList, which stay null.
    jobjectArray list = env->NewObjectArray(count, k.recipient, nullptr);
    if (list == nullptr) return nullptr;
    jobject item = env->AllocObject(k.result);
    if (item == nullptr) {
        env->DeleteLocalRef(list);
        return nullptr;
    }
    for (int32_t j = 0; j < count; ++j) {
        if (resolve.recipients[j] == nullptr) continue;
        jobject recipient = buildRecipient(env, k, *resolve.recipients[j]);
        // One failed recipient gives up the whole result. The caller in turn drops everything
        // built so far, so Java gets a complete graph or null.
        if (recipient == nullptr) {
            env->DeleteLocalRef(item);
            env->DeleteLocalRef(list);
            return nullptr;
        }
        env->SetObjectArrayElement(list, j, recipient);
        env->DeleteLocalRef(recipient);
    }
    Set_JAVA_Object_String_field(item, "to", resolve.pcTo, env, k.result);
    setEnum(env, item, k.result, "status", resolve.status, kResponseStatus);
    Set_JAVA_Object_Int_field(item, "recipientCount", count, env, k.result);
    storeObject(env, item, k.result, "recipientList",
                "[Lcom/kve/email/jni/eas/stEASResolveRecipientElements_t$Recipient;", list);
    return item;
}

}  // namespace

extern "C" {

void Set_JAVA_Object_String_field(jobject object, const char *name, const char *text, JNIEnv *env,
                                  jclass cls) {
    // Leaves the field untouched, which on an object fresh from AllocObject means null.
    if (text == nullptr) return;
    jfieldID field = fieldOf(env, cls, name, "Ljava/lang/String;");
    if (field == nullptr) return;
    jstring value = easglue::javaString(env, text);
    if (value == nullptr) return;
    env->SetObjectField(object, field, value);
    env->DeleteLocalRef(value);
}

void Set_JAVA_Object_Int_field(jobject object, const char *name, int value, JNIEnv *env,
                               jclass cls) {
    // The lookup includes the type, so a field of this name that is not a Java int counts as
    // missing and is skipped.
    jfieldID field = fieldOf(env, cls, name, "I");
    if (field != nullptr) env->SetIntField(object, field, value);
}

void Set_Java_IntArray_field(jobject object, const char *name, const int *values, int count,
                             JNIEnv *env, jclass cls) {
    jfieldID field = fieldOf(env, cls, name, "[I");
    if (field == nullptr) return;
    count = std::max(count, 0);
    jintArray array = env->NewIntArray(count);
    if (array == nullptr) return;
    // With a count of 0 or less, `values` is not read and may be null; the field then receives an
    // empty array.
    if (count > 0) env->SetIntArrayRegion(array, 0, count, values);
    env->SetObjectField(object, field, array);
    env->DeleteLocalRef(array);
}

void Set_JAVA_Object_Enum_field(jobject object, const char *name, int value, JNIEnv *env,
                                jclass cls, const char *enumClass, const char *signature) {
    jclass type = env->FindClass(enumClass);
    if (type == nullptr) {
        // An enum class that cannot be found leaves the field as it was, and the remaining fields
        // can still be filled.
        env->ExceptionClear();
        return;
    }
    // This is a new object with its number in swigValue, not one of the class's own constants, so
    // a reference comparison with a constant is false in Java.
    jobject item = env->AllocObject(type);
    if (item != nullptr) {
        Set_JAVA_Object_Int_field(item, "swigValue", value, env, type);
        storeObject(env, object, cls, name, signature, item);
    }
    env->DeleteLocalRef(type);
}

}  // extern "C"

EASGLUE_NATIVE(jobject, getEASResolceRcipientElements_1t)(JNIEnv *env, jclass, jlong handle) {
    const auto *engineResult = easglue::recordAt<stEASRRResult_t>(handle);
    if (engineResult == nullptr) return nullptr;
    int32_t count = countOf(engineResult->count);
    // No results gives null rather than an object with an empty list, and no exception is raised.
    if (count < 1) return nullptr;
    // The deepest point is the enum setter for a picture: six classes, two references here, two in
    // buildResult, one in buildRecipient and four below it make 15, well under the 32 requested. A
    // new nesting level adds to that sum.
    if (env->EnsureLocalCapacity(kLocalCapacity) != JNI_OK) return nullptr;
    Classes k(env);
    if (!k.find()) return nullptr;
    jobjectArray list = env->NewObjectArray(count, k.result, nullptr);
    if (list == nullptr) return nullptr;
    jobject top = env->AllocObject(k.elements);
    if (top == nullptr) {
        env->DeleteLocalRef(list);
        return nullptr;
    }
    for (int32_t i = 0; i < count; ++i) {
        if (engineResult->results[i] == nullptr) continue;
        jobject item = buildResult(env, k, *engineResult->results[i]);
        if (item == nullptr) {
            env->DeleteLocalRef(top);
            env->DeleteLocalRef(list);
            return nullptr;
        }
        env->SetObjectArrayElement(list, i, item);
        env->DeleteLocalRef(item);
    }
    storeObject(env, top, k.elements, "resultList",
                "[Lcom/kve/email/jni/eas/stEASResolveRecipientElements_t$ResolveResult;", list);
    // Counts null entries too, so it equals the length of resultList.
    Set_JAVA_Object_Int_field(top, "count", count, env, k.elements);
    return top;
}

EASGLUE_NATIVE(jobject, getEASValidateCertRespElements)(JNIEnv *env, jclass, jlong handle) {
    auto *response = easglue::recordAt<stEASValidateCertResp_t>(handle);
    if (response == nullptr) return nullptr;
    jobject out = nullptr;
    jclass cls = env->FindClass(kValidateClass);
    // A failed lookup or allocation skips the filling but does not return early, because the
    // record must still be handed back below.
    if (cls != nullptr) {
        out = env->AllocObject(cls);
        if (out != nullptr) {
            int32_t count = countOf(response->count);
            Set_JAVA_Object_Int_field(out, "mValidationStatus", response->validationStatus, env,
                                      cls);
            Set_JAVA_Object_Int_field(out, "mTotStatus", count, env, cls);
            Set_Java_IntArray_field(out, "mCertStatus", response->statuses, count, env, cls);
        }
        env->DeleteLocalRef(cls);
    }
    // Has to come last, since the status array is copied out of the record above. The handle is
    // used up by this call, even when null is returned, so Java must not pass it again.
    ValidateCert_FreeRespData(response);
    return out;
}
