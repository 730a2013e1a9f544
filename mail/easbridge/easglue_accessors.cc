// Record accessors of the e-mail bridge: the get and set natives of every field in
// easglue_fields.h, generated from that table, then the hand-written exceptions (the special
// setters of stEASRequestData_t, the two texts read off a response, the account settings), and a
// constructor and a destructor per record. A 0 handle reads 0 or null and writes nothing; long
// fields keep the low 32 bits of what Java sets and read back zero-extended; handle fields keep
// the whole address.
#include <cstring>
#include <type_traits>

#include "mail/easbridge/easglue.h"
#include "mail/easbridge/easglue_fields.h"
#include "platform/engines/eas/eas_engine.h"

using easglue::handleOf;
using easglue::low32;
using easglue::recordAt;

namespace {

// Replaces a record's text by a heap copy of `chars` (null stores null); the old text is freed.
// An allocation failure leaves the field as it was.
void replaceText(char *&field, const char *chars) {
    char *copy = nullptr;
    if (chars != nullptr) {
        size_t size = strlen(chars) + 1;
        copy = static_cast<char *>(malloc(size));
        if (copy == nullptr) return;
        memcpy(copy, chars, size);
    }
    free(field);
    field = copy;
}

// Text set, modified UTF-8 form: characters that cannot be had leave the field unchanged.
void setText(JNIEnv *env, char *&field, jstring value) {
    easglue::JavaChars chars(env, value);
    if (chars.failed()) return;
    replaceText(field, chars.get());
}

// Text set, byte form: an empty string (which converts to nothing) leaves the field unchanged.
void setBytes(JNIEnv *env, char *&field, jstring value) {
    if (value == nullptr) {
        replaceText(field, nullptr);
        return;
    }
    easglue::HeapText bytes(easglue::GetUTF8CharFromJString(env, value));
    if (bytes != nullptr) replaceText(field, bytes.get());
}

template <typename Pointer>
Pointer addressOf(jlong value) {
    return recordAt<std::remove_pointer_t<Pointer>>(value);
}

}  // namespace

// Getters by kind.
#define EASGLUE_GET_Int(rec, mrec, field)                                              \
    EASGLUE_NATIVE(jint, mrec##_1##field##_1get)(JNIEnv *, jclass, jlong h, jobject) { \
        const auto *r = recordAt<rec>(h);                                              \
        return r != nullptr ? r->field : 0;                                            \
    }
#define EASGLUE_GET_Long(rec, mrec, field)                                              \
    EASGLUE_NATIVE(jlong, mrec##_1##field##_1get)(JNIEnv *, jclass, jlong h, jobject) { \
        const auto *r = recordAt<rec>(h);                                               \
        return r != nullptr ? static_cast<jlong>(r->field) : 0;                         \
    }
#define EASGLUE_GET_Handle(rec, mrec, field)                                            \
    EASGLUE_NATIVE(jlong, mrec##_1##field##_1get)(JNIEnv *, jclass, jlong h, jobject) { \
        const auto *r = recordAt<rec>(h);                                               \
        return r != nullptr ? handleOf(r->field) : 0;                                   \
    }
#define EASGLUE_GET_OwnedHandle EASGLUE_GET_Handle
#define EASGLUE_GET_Text(rec, mrec, field)                                                    \
    EASGLUE_NATIVE(jstring, mrec##_1##field##_1get)(JNIEnv * env, jclass, jlong h, jobject) { \
        const auto *r = recordAt<rec>(h);                                                     \
        return r != nullptr ? easglue::javaString(env, r->field) : nullptr;                   \
    }
#define EASGLUE_GET_Bytes EASGLUE_GET_Text

// Setters by kind.
#define EASGLUE_SET_Int(rec, mrec, field)                                                      \
    EASGLUE_NATIVE(void, mrec##_1##field##_1set)(JNIEnv *, jclass, jlong h, jobject, jint v) { \
        if (auto *r = recordAt<rec>(h)) r->field = v;                                          \
    }
#define EASGLUE_SET_Long(rec, mrec, field)                                                      \
    EASGLUE_NATIVE(void, mrec##_1##field##_1set)(JNIEnv *, jclass, jlong h, jobject, jlong v) { \
        if (auto *r = recordAt<rec>(h)) r->field = low32(v);                                    \
    }
#define EASGLUE_SET_Handle(rec, mrec, field)                                                    \
    EASGLUE_NATIVE(void, mrec##_1##field##_1set)(JNIEnv *, jclass, jlong h, jobject, jlong v) { \
        if (auto *r = recordAt<rec>(h)) r->field = addressOf<decltype(r->field)>(v);            \
    }
#define EASGLUE_SET_OwnedHandle(rec, mrec, field)                                    \
    EASGLUE_NATIVE(void, mrec##_1##field##_1set)                                     \
    (JNIEnv *, jclass, jlong h, jobject, jlong v, jobject) {                         \
        if (auto *r = recordAt<rec>(h)) r->field = addressOf<decltype(r->field)>(v); \
    }
#define EASGLUE_SET_Text(rec, mrec, field)                         \
    EASGLUE_NATIVE(void, mrec##_1##field##_1set)                   \
    (JNIEnv * env, jclass, jlong h, jobject, jstring v) {          \
        if (auto *r = recordAt<rec>(h)) setText(env, r->field, v); \
    }
#define EASGLUE_SET_Bytes(rec, mrec, field)                         \
    EASGLUE_NATIVE(void, mrec##_1##field##_1set)                    \
    (JNIEnv * env, jclass, jlong h, jobject, jstring v) {           \
        if (auto *r = recordAt<rec>(h)) setBytes(env, r->field, v); \
    }

#define EASGLUE_ACCESS_Get(rec, mrec, field, kind) EASGLUE_GET_##kind(rec, mrec, field)
#define EASGLUE_ACCESS_GetSet(rec, mrec, field, kind) \
    EASGLUE_GET_##kind(rec, mrec, field) EASGLUE_SET_##kind(rec, mrec, field)
#define EASGLUE_ACCESSORS(rec, mrec, field, kind, access) \
    EASGLUE_ACCESS_##access(rec, mrec, field, kind)

EASGLUE_FIELDS(EASGLUE_ACCESSORS)

// A size of 0 leaves the attachment size as it was.
EASGLUE_NATIVE(void, stEASRequestData_1t_1ulItemOpAttchmntSize_1set)
(JNIEnv *, jclass, jlong h, jobject, jlong v) {
    auto *r = recordAt<stEASRequestData_t>(h);
    if (r != nullptr && v != 0) r->ulItemOpAttchmntSize = low32(v);
}

EASGLUE_NATIVE(void, stEASRequestData_1t_1pvCmd_1set)(JNIEnv *, jclass, jlong h, jlong v) {
    if (auto *r = recordAt<stEASRequestData_t>(h)) r->pvCmd = recordAt<void>(v);
}

// The template id and its byte length; null clears the id (freeing it) and keeps the length.
EASGLUE_NATIVE(void, stEASRequestData_1t_1uiIrmTemplateID_1set)
(JNIEnv *env, jclass, jlong h, jstring v) {
    auto *r = recordAt<stEASRequestData_t>(h);
    if (r == nullptr) return;
    easglue::JavaChars chars(env, v);
    if (chars.failed()) return;
    char *old = r->uiIrmTemplateID;
    replaceText(r->uiIrmTemplateID, chars.get());
    if (chars.get() != nullptr && r->uiIrmTemplateID != old) {
        r->uiIrmTemplateIDLen = static_cast<uint32_t>(strlen(chars.get()));
    }
}

EASGLUE_NATIVE(void, EASRequestData_1RightManagementTemplateSettings_1set)
(JNIEnv *, jclass, jlong h, jboolean flag) {
    if (auto *r = recordAt<stEASRequestData_t>(h)) r->bIrmTemplateFlag = flag ? 1 : 0;
}

EASGLUE_NATIVE(jstring, stEASResponseData_1t_1pcToAddress_1get)(JNIEnv *env, jclass, jlong h) {
    const auto *r = recordAt<EasResponseTexts>(h);
    return r != nullptr ? easglue::javaString(env, r->pcToAddress) : nullptr;
}

EASGLUE_NATIVE(jstring, stEASResponseData_1t_1pcSmsBody_1get)(JNIEnv *env, jclass, jlong h) {
    const auto *r = recordAt<EasResponseTexts>(h);
    return r != nullptr ? easglue::javaString(env, r->pcSmsBody) : nullptr;
}

// The settings record stays Java's; the engine reads it during the call.
EASGLUE_NATIVE(void, set_1EASSettingData)(JNIEnv *, jclass, jint key, jlong h, jobject) {
    if (auto *r = recordAt<stEASSettingData_t>(h)) ProcessEASUpdateSettingData(key, r);
}

// A new settings record filled by the engine, freed by Java with delete_stEASSettingData_t.
EASGLUE_NATIVE(jlong, get_1EASSettingData)(JNIEnv *, jclass, jint key) {
    auto *r = static_cast<stEASSettingData_t *>(calloc(1, sizeof(stEASSettingData_t)));
    if (r == nullptr) return 0;
    ProcessEASGetSettingData(key, r);
    return handleOf(r);
}

// Constructors: a zeroed record of the engine's layout.
#define EASGLUE_CONSTRUCTOR(rec, mrec)                     \
    EASGLUE_NATIVE(jlong, new_1##mrec)(JNIEnv *, jclass) { \
        return handleOf(calloc(1, sizeof(rec)));           \
    }
EASGLUE_CONSTRUCTOR(stEASRequestOOFData_t, stEASRequestOOFData_1t)
EASGLUE_CONSTRUCTOR(stEASRequestData_t, stEASRequestData_1t)
EASGLUE_CONSTRUCTOR(stEASResponseData_t, stEASResponseData_1t)
EASGLUE_CONSTRUCTOR(stEASSettingData_t, stEASSettingData_1t)
EASGLUE_CONSTRUCTOR(stEASSearchElements_t, stEASSearchElements_1t)
EASGLUE_CONSTRUCTOR(stEASSearchDocumentElements_t, stEASSearchDocumentElements_1t)
EASGLUE_CONSTRUCTOR(stSearchItem_t, stSearchItem_1t)
EASGLUE_CONSTRUCTOR(stEASPolicyData_t, stEASPolicyData_1t)

// Destructors free the record alone: the texts it points to may be the engine's.
#define EASGLUE_DESTRUCTOR(mrec) \
    EASGLUE_NATIVE(void, delete_1##mrec)(JNIEnv *, jclass, jlong h) { free(recordAt<void>(h)); }
EASGLUE_DESTRUCTOR(stEASRequestOOFData_1t)
EASGLUE_DESTRUCTOR(stOofMsgToInternal_1t)
EASGLUE_DESTRUCTOR(stOofMsgToExternalKnown_1t)
EASGLUE_DESTRUCTOR(stOofMsgToExternalUnknown_1t)
EASGLUE_DESTRUCTOR(stOof_1t)
EASGLUE_DESTRUCTOR(stEASSettingData_1t)
EASGLUE_DESTRUCTOR(stEASSearchElements_1t)
EASGLUE_DESTRUCTOR(stEASSearchDocumentElements_1t)
EASGLUE_DESTRUCTOR(stSearchItem_1t)
EASGLUE_DESTRUCTOR(stEASPolicyData_1t)

// The engine may still hold a request record that Java deletes: it stays in place.
EASGLUE_NATIVE(void, delete_1stEASRequestData_1t)(JNIEnv *, jclass, jlong) {}

// A response owns its attachment file name.
EASGLUE_NATIVE(void, delete_1stEASResponseData_1t)(JNIEnv *, jclass, jlong h) {
    auto *r = recordAt<stEASResponseData_t>(h);
    if (r == nullptr) return;
    free(r->pcAttachFileName);
    free(r);
}
