// Tests of the e-mail bridge's record accessors through a real JVM. One table, made from the
// bridge's own field table, drives the cases of every generated accessor: fields set from Java
// read back, and through the shared record header C++ sees that exactly that field changed;
// fields that the engine fills read the same in Java. Then the text forms, the special setters
// of the request record, the settings natives and the destructors.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "mail/easbridge/easglue_fields.h"
#include "tests/mail/easbridge/easglue_test.h"
#include "tests/support/log_capture.h"

namespace tavi::test::eas {
namespace {

using Calls = std::vector<std::string>;
using Bytes = std::vector<uint8_t>;

// One past the largest 32-bit value. Adding 7 gives a jlong whose low word is 7, so a setter that
// stores 32 bits must read back 7 and not the whole number.
constexpr jlong kAbove32 = jlong{1} << 32;

// How a field is stored and passed through JNI. kInt is a signed 32-bit value passed as jint, and
// kLong an unsigned 32-bit value passed as jlong. The handle kinds hold a pointer passed as jlong,
// and the setter of an owned one takes a further object. Both text kinds hold a char pointer:
// kText keeps modified UTF-8, kBytes the plain UTF-8 of getBytes, which ends at U+0000.
enum class Kind { kInt, kLong, kHandle, kOwnedHandle, kText, kBytes };

// One accessor pair to test. The names build the native's name, while offset and size let a test
// reach the field in raw memory without knowing the record's type.
struct Field {
    const char *record;
    const char *name;
    Kind kind;
    bool settable;
    size_t offset;
    size_t size;
    size_t recordSize;
};

// Turns one row of the bridge's field table into a Field. The kind is pasted after k, so a kind
// new to that table fails to compile here until Kind has it. The macro mrec is not used. Only an
// access spelled exactly GetSet marks the field settable; any other word makes it read-only for
// these tests.
#define EAS_TEST_FIELD(rec, mrec, field, kind, access) \
    Field{#rec,                                        \
          #field,                                      \
          Kind::k##kind,                               \
          std::string_view(#access) == "GetSet",       \
          offsetof(rec, field),                        \
          sizeof(rec::field),                          \
          sizeof(rec)},
const Field kFields[] = {EASGLUE_FIELDS(EAS_TEST_FIELD)};
#undef EAS_TEST_FIELD

// The JNI signature of a getter: record handle, owner object, then the result by kind. The switch
// has no default, so a compiler that checks enum switches can point out a kind left unhandled; the
// text kinds leave it for the final return.
const char *getSignature(Kind kind) {
    switch (kind) {
        case Kind::kInt:
            return "(JLjava/lang/Object;)I";
        case Kind::kLong:
        case Kind::kHandle:
        case Kind::kOwnedHandle:
            return "(JLjava/lang/Object;)J";
        case Kind::kText:
        case Kind::kBytes:
            break;
    }
    return "(JLjava/lang/Object;)Ljava/lang/String;";
}

// The setter counterpart of getSignature. The arguments passed by setNumber and setText must agree
// with it in number and type, since JNI interprets them by the signature.
const char *setSignature(Kind kind) {
    switch (kind) {
        case Kind::kInt:
            return "(JLjava/lang/Object;I)V";
        case Kind::kLong:
        case Kind::kHandle:
            return "(JLjava/lang/Object;J)V";
        case Kind::kOwnedHandle:
            return "(JLjava/lang/Object;JLjava/lang/Object;)V";
        case Kind::kText:
        case Kind::kBytes:
            break;
    }
    return "(JLjava/lang/Object;Ljava/lang/String;)V";
}

bool isText(Kind kind) { return kind == Kind::kText || kind == Kind::kBytes; }

// Copies the record's raw bytes, so that a snapshot taken before a call can be compared with the
// memory after it.
Bytes bytesOf(const void *record, size_t size) {
    const auto *p = static_cast<const uint8_t *>(record);
    return Bytes(p, p + size);
}

// Views the bytes at the offset as a T. The caller picks a T that fits the field's kind; nothing
// here checks it against Field::size.
template <typename T>
T &at(void *record, size_t offset) {
    return *reinterpret_cast<T *>(static_cast<uint8_t *>(record) + offset);
}

// Null becomes the text "(null)", which keeps it apart from an empty string. The chars are
// modified UTF-8, where U+0000 is the two bytes C0 80, so building the std::string does not stop
// early at one.
std::string toUtf8(jstring s) {
    if (s == nullptr) return "(null)";
    JNIEnv *e = env();
    const char *chars = e->GetStringUTFChars(s, nullptr);
    std::string out(chars);
    e->ReleaseStringUTFChars(s, chars);
    return out;
}

// Calls the accessors by names built from Field, so that one loop over kFields can drive them all.
// Records travel as jlong handles, and 0 stands for no record.
class EasAccessors : public EasTest {
  protected:
    void SetUp() override {
        EasTest::SetUp();
        // AllocObject makes a plain Object without running a constructor, which is enough for an
        // argument that only has to be a valid reference. The global reference keeps it usable
        // until TearDown deletes it.
        owner_ = env()->NewGlobalRef(
            Local<jobject>(env()->AllocObject(Local<jclass>(env()->FindClass("java/lang/Object"))))
                .get());
    }
    void TearDown() override {
        // Released before the base fixture is torn down, the reverse of the order in SetUp.
        env()->DeleteGlobalRef(owner_);
        EasTest::TearDown();
    }

    // Builds, for example, stEASRequestData_t_pcServerId_get from the record, the field and the
    // direction.
    std::string native(const Field &f, const char *direction) const {
        return std::string(f.record) + "_" + f.name + "_" + direction;
    }

    // What Java's getter returns, as text: a number or the string's modified UTF-8.
    std::string get(const Field &f, jlong h) const {
        std::string name = native(f, "get");
        const char *sig = getSignature(f.kind);
        switch (f.kind) {
            case Kind::kInt:
                return std::to_string(callInt(name.c_str(), sig, h, owner_));
            case Kind::kLong:
            case Kind::kHandle:
            case Kind::kOwnedHandle:
                return std::to_string(callLong(name.c_str(), sig, h, owner_));
            case Kind::kText:
            case Kind::kBytes:
                break;
        }
        // Only the two text kinds reach this point; the numeric kinds have returned from the
        // switch.
        Local<jstring> s(static_cast<jstring>(callObject(name.c_str(), sig, h, owner_)));
        return toUtf8(s);
    }

    void setNumber(const Field &f, jlong h, jlong value) const {
        std::string name = native(f, "set");
        const char *sig = setSignature(f.kind);
        if (f.kind == Kind::kInt) {
            callVoid(name.c_str(), sig, h, owner_, static_cast<jint>(value));
        } else if (f.kind == Kind::kOwnedHandle) {
            // The signature for an owned handle has one more object after the number; owner_ fills
            // both object places.
            callVoid(name.c_str(), sig, h, owner_, value, owner_);
        } else {
            callVoid(name.c_str(), sig, h, owner_, value);
        }
    }

    // A null value is allowed and is passed on as a Java null.
    void setText(const Field &f, jlong h, jstring value) const {
        callVoid(native(f, "set").c_str(), setSignature(f.kind), h, owner_, value);
    }

    static jlong construct(const char *record) {
        return callLong((std::string("new_") + record).c_str(), "()J");
    }

    jobject owner_ = nullptr;
};

// Frees the text a field holds, so a record can be freed whole.
void freeText(void *record, const Field &f) {
    // A reference to the pointer inside the record, so that setting it to null clears the field
    // itself and no dangling pointer stays behind.
    char *&text = at<char *>(record, f.offset);
    free(text);
    text = nullptr;
}

// For each settable field: build a record, check that it reads zero, snapshot it, set the field,
// then check the value through the getter, through the field's memory and against the snapshot.
// The read-only fields are covered by the next test.
TEST_F(EasAccessors, FieldsSetFromJavaReadBackAndChangeOnlyThemselves) {
    int target = 0;  // any live address serves as a handle value
    const jlong address = handleOf(&target);
    for (const Field &f : kFields) {
        if (!f.settable) continue;
        SCOPED_TRACE(std::string(f.record) + "." + f.name);
        jlong h = construct(f.record);
        ASSERT_NE(h, 0);
        void *record = recordAt<void>(h);
        EXPECT_EQ(get(f, h), isText(f.kind) ? "(null)" : "0") << "a new record reads zero";
        // Taken before the first write, so that the byte comparison below sees every change the
        // setters made.
        const Bytes before = bytesOf(record, f.recordSize);
        std::string expected;
        switch (f.kind) {
            case Kind::kInt:
                // A negative number shows that the sign survives the way in and out.
                setNumber(f, h, -123456);
                expected = "-123456";
                EXPECT_EQ(at<int32_t>(record, f.offset), -123456);
                break;
            case Kind::kLong:
                // The setter keeps the low 32 bits: 2^32 + 7 is stored as 7. The next value,
                // 0xFFFFFFFF, must come back as 4294967295 and not as -1, so the getter has to
                // widen it without a sign.
                setNumber(f, h, kAbove32 + 7);
                EXPECT_EQ(get(f, h), "7");
                setNumber(f, h, 0xFFFFFFFFll);
                expected = "4294967295";
                EXPECT_EQ(at<uint32_t>(record, f.offset), 0xFFFFFFFFu);
                break;
            case Kind::kHandle:
            case Kind::kOwnedHandle:
                setNumber(f, h, address);
                expected = std::to_string(address);
                EXPECT_EQ(at<void *>(record, f.offset), &target);
                break;
            case Kind::kText:
            case Kind::kBytes: {
                // The text contains the field's name, so a getter that reads a neighbouring field
                // would return something else.
                expected = std::string("t-") + f.name;
                Local<jstring> s(env()->NewStringUTF(expected.c_str()));
                setText(f, h, s);
                ASSERT_NE(at<char *>(record, f.offset), nullptr);
                EXPECT_STREQ(at<char *>(record, f.offset), expected.c_str());
                break;
            }
        }
        EXPECT_EQ(get(f, h), expected);
        const Bytes after = bytesOf(record, f.recordSize);
        for (size_t i = 0; i < f.recordSize; ++i) {
            // The field's own bytes, from offset up to but not including offset + size, are meant
            // to change; all the others must equal the snapshot.
            if (i >= f.offset && i < f.offset + f.size) continue;
            EXPECT_EQ(after[i], before[i]) << "byte " << i << " changed";
        }
        // A 0 handle reads 0 or null and writes nothing.
        EXPECT_EQ(get(f, 0), isText(f.kind) ? "(null)" : "0");
        if (isText(f.kind)) {
            Local<jstring> s(env()->NewStringUTF("x"));
            setText(f, 0, s);
            // Freeing the record does not free the text it points to, so the text goes first.
            freeText(record, f);
        } else {
            setNumber(f, 0, 1);
        }
        free(record);
    }
}

// Writes each field directly in memory, as C++ code would, and reads it through the Java getter.
// It skips no field, so the getters of read-only fields are tested here too.
TEST_F(EasAccessors, FieldsFilledByTheEngineReadInJava) {
    int target = 0;
    int index = 0;
    for (const Field &f : kFields) {
        SCOPED_TRACE(std::string(f.record) + "." + f.name);
        void *record = calloc(1, f.recordSize);
        // Each field gets its own number: -1000, -1001 and so on. In a kLong field the first would
        // read as 4294966296, its unsigned 32-bit value.
        const int32_t number = -1000 - index++;
        std::string expected;
        switch (f.kind) {
            case Kind::kInt:
                at<int32_t>(record, f.offset) = number;
                expected = std::to_string(number);
                break;
            case Kind::kLong:
                at<uint32_t>(record, f.offset) = static_cast<uint32_t>(number);
                expected = std::to_string(static_cast<uint32_t>(number));
                break;
            case Kind::kHandle:
            case Kind::kOwnedHandle:
                at<void *>(record, f.offset) = &target;
                expected = std::to_string(handleOf(&target));
                break;
            case Kind::kText:
            case Kind::kBytes:
                expected = std::string("engine ") + f.name;
                // The copy comes from strdup, so freeText can release it with free.
                at<char *>(record, f.offset) = strdup(expected.c_str());
                break;
        }
        EXPECT_EQ(get(f, handleOf(record)), expected);
        if (isText(f.kind)) freeText(record, f);
        free(record);
    }
}

// Looks a field up by record and name. An unknown name marks the test as failed but does not stop
// it, so a valid entry is still returned to keep the reference usable.
const Field &fieldNamed(const char *record, const char *name) {
    for (const Field &f : kFields) {
        if (strcmp(f.record, record) == 0 && strcmp(f.name, name) == 0) return f;
    }
    ADD_FAILURE() << "no field " << record << "." << name;
    return kFields[0];
}

std::string hexOf(const char *text) {
    std::string out;
    // Walks unsigned chars, so a byte such as C3 prints as two digits and is not sign-extended. It
    // stops at the first zero byte, which modified UTF-8 text does not contain before its end.
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != 0; ++p) {
        char hex[4];
        snprintf(hex, sizeof hex, "%02X", *p);
        out += hex;
    }
    return out;
}

// Sends the same string through both text forms and compares the stored bytes, then covers null,
// the empty string and a large text.
TEST_F(EasAccessors, TextFormsOfTheRequestRecord) {
    const Field &serverId = fieldNamed("stEASRequestData_t", "pcServerId");
    const Field &searchStr = fieldNamed("stEASRequestData_t", "pcSearchStr");
    const Field &displayName = fieldNamed("stEASRequestData_t", "pcDisplayName");
    jlong h = construct("stEASRequestData_t");
    auto *r = recordAt<stEASRequestData_t>(h);
    const std::u16string sample = u"\u00E9\U0001F600";
    std::u16string withNul = sample;
    // The NUL is appended as a character because a string built from a literal would end at it.
    // The x behind it shows whether the text after the NUL is kept.
    withNul += u'\0';
    withNul += u'x';

    // Modified UTF-8: U+0000 as C0 80, U+1F600 as a surrogate pair; back to the same string.
    Local<jstring> mixed(utf16(withNul));
    setText(serverId, h, mixed);
    // In order: C3A9 is U+00E9, EDA0BD and EDB880 are the two surrogates of U+1F600, C080 is
    // U+0000 and 78 is x.
    EXPECT_EQ(hexOf(r->pcServerId), "C3A9EDA0BDEDB880C08078");
    Local<jstring> back(static_cast<jstring>(
        callObject("stEASRequestData_t_pcServerId_get", getSignature(Kind::kText), h, owner_)));
    EXPECT_TRUE(javaText(back) == withNul);

    // The bytes of getBytes: UTF-8, cut at U+0000.
    setText(searchStr, h, mixed);
    // Here U+1F600 is one four-byte sequence, F09F9880, and nothing from the NUL onwards is
    // stored.
    EXPECT_EQ(hexOf(r->pcSearchStr), "C3A9F09F9880");
    Local<jstring> search(static_cast<jstring>(
        callObject("stEASRequestData_t_pcSearchStr_get", getSignature(Kind::kBytes), h, owner_)));
    EXPECT_TRUE(javaText(search) == sample);
    // Null frees and stores null; "" is stored in the modified form and keeps a byte-form text.
    setText(serverId, h, nullptr);
    EXPECT_EQ(r->pcServerId, nullptr);
    EXPECT_EQ(get(serverId, h), "(null)");
    Local<jstring> empty(env()->NewStringUTF(""));
    setText(serverId, h, empty);
    ASSERT_NE(r->pcServerId, nullptr);
    EXPECT_STREQ(r->pcServerId, "");
    Local<jstring> name(env()->NewStringUTF("Name"));
    setText(displayName, h, name);
    {
        LogCapture log;
        setText(displayName, h, empty);
        EXPECT_STREQ(r->pcDisplayName, "Name");
        ASSERT_EQ(log.lines().size(), 2u) << log.dump();
        EXPECT_EQ(log.lines()[0].prio, 4);
        EXPECT_EQ(log.lines()[0].tag, "PostDeck");
        EXPECT_EQ(log.lines()[0].text,
                  "[libEAS] GetUTF8CharFromJString() is failed! - Failure to call "
                  "GetArrayLength()\n");
        // rfind with position 0 can match only at the start, so this is a prefix test; the rest of
        // the line is left open.
        EXPECT_EQ(log.lines()[1].text.rfind("-- called from ", 0), 0u);
    }
    setText(displayName, h, nullptr);
    EXPECT_EQ(r->pcDisplayName, nullptr);

    // A 1 MB string in both forms.
    std::u16string big(1 << 20, u'm');
    big[12345] = u'\u00E9';
    Local<jstring> large(utf16(big));
    setText(serverId, h, large);
    setText(searchStr, h, large);
    // 1048576 characters, one of which takes two bytes, make 1048577 bytes. All characters before
    // index 12345 take one byte, so the accented one starts at that same byte index.
    EXPECT_EQ(strlen(r->pcServerId), big.size() + 1);
    EXPECT_EQ(strlen(r->pcSearchStr), big.size() + 1);
    EXPECT_EQ(static_cast<unsigned char>(r->pcSearchStr[12345]), 0xC3);

    free(r->pcServerId);
    free(r->pcSearchStr);
    // The destructor leaves this record's memory in place, so the free after it is the one that
    // releases it. The two texts are already freed, yet their pointers are still set, so the
    // destructor must not touch them.
    callVoid("delete_stEASRequestData_t", "(J)V", h);
    free(r);
}

// Covers setters that do more than store a value or whose signatures differ from the table's. The
// calls with handle 0 must return without writing.
TEST_F(EasAccessors, SpecialSettersOfTheRequestRecord) {
    jlong h = construct("stEASRequestData_t");
    auto *r = recordAt<stEASRequestData_t>(h);
    const char *sizeSig = "(JLjava/lang/Object;J)V";
    const char *sizeSet = "stEASRequestData_t_ulItemOpAttchmntSize_set";
    callVoid(sizeSet, sizeSig, h, owner_, jlong{5});
    // Zero is ignored by this setter: the 5 from the call before must remain.
    callVoid(sizeSet, sizeSig, h, owner_, jlong{0});
    EXPECT_EQ(r->ulItemOpAttchmntSize, 5u);
    callVoid(sizeSet, sizeSig, h, owner_, kAbove32 + 7);
    EXPECT_EQ(r->ulItemOpAttchmntSize, 7u);
    callVoid(sizeSet, sizeSig, jlong{0}, owner_, jlong{9});

    int target = 0;
    callVoid("stEASRequestData_t_pvCmd_set", "(JJ)V", h, handleOf(&target));
    EXPECT_EQ(r->pvCmd, &target);
    // Unlike the size setter, this one does store 0, which clears the pointer.
    callVoid("stEASRequestData_t_pvCmd_set", "(JJ)V", h, jlong{0});
    EXPECT_EQ(r->pvCmd, nullptr);
    callVoid("stEASRequestData_t_pvCmd_set", "(JJ)V", jlong{0}, jlong{1});

    const char *irm = "stEASRequestData_t_uiIrmTemplateID_set";
    const char *irmSig = "(JLjava/lang/String;)V";
    Local<jstring> abc(env()->NewStringUTF("abc"));
    callVoid(irm, irmSig, h, abc.get());
    EXPECT_STREQ(r->uiIrmTemplateID, "abc");
    EXPECT_EQ(r->uiIrmTemplateIDLen, 3u);
    // Null clears the text but leaves the length at 3, the value from "abc".
    callVoid(irm, irmSig, h, nullptr);
    EXPECT_EQ(r->uiIrmTemplateID, nullptr);
    EXPECT_EQ(r->uiIrmTemplateIDLen, 3u);
    Local<jstring> accent(utf16(u"\u00E9"));
    callVoid(irm, irmSig, h, accent.get());
    // The length counts bytes, not characters: U+00E9 is one character and two bytes in UTF-8.
    EXPECT_EQ(r->uiIrmTemplateIDLen, 2u);
    callVoid(irm, irmSig, jlong{0}, abc.get());

    const char *flag = "EASRequestData_RightManagementTemplateSettings_set";
    callVoid(flag, "(JZ)V", h, jboolean{JNI_TRUE});
    EXPECT_EQ(r->bIrmTemplateFlag, 1u);
    callVoid(flag, "(JZ)V", h, jboolean{JNI_FALSE});
    EXPECT_EQ(r->bIrmTemplateFlag, 0u);
    callVoid(flag, "(JZ)V", jlong{0}, jboolean{JNI_TRUE});

    // Nothing but the special fields changed.
    stEASRequestData_t zero{};
    // The values left by the calls above: size 7, the current text pointer and length 2. The
    // command pointer and the flag were last set to 0, so they stay as in a zeroed record.
    zero.ulItemOpAttchmntSize = 7;
    zero.uiIrmTemplateID = r->uiIrmTemplateID;
    zero.uiIrmTemplateIDLen = 2;
    EXPECT_EQ(bytesOf(r, sizeof *r), bytesOf(&zero, sizeof zero));
    free(r->uiIrmTemplateID);
    free(r);
}

TEST_F(EasAccessors, ResponseTextsSettingsAndDestructors) {
    // The two text getters take a handle to this struct, built here by hand with only the address
    // set, so the body must read as null.
    auto *texts = static_cast<EasResponseTexts *>(calloc(1, sizeof(EasResponseTexts)));
    texts->pcToAddress = strdup("+100");
    const char *sig = "(J)Ljava/lang/String;";
    Local<jstring> to(static_cast<jstring>(
        callObject("stEASResponseData_t_pcToAddress_get", sig, handleOf(texts))));
    Local<jstring> body(static_cast<jstring>(
        callObject("stEASResponseData_t_pcSmsBody_get", sig, handleOf(texts))));
    EXPECT_EQ(toUtf8(to), "+100");
    EXPECT_EQ(body.get(), nullptr);
    EXPECT_EQ(callObject("stEASResponseData_t_pcSmsBody_get", sig, jlong{0}), nullptr);
    free(texts->pcToAddress);
    free(texts);

    jlong settings = callLong("get_EASSettingData", "(I)J", jint{4});
    ASSERT_NE(settings, 0);
    auto *s = recordAt<stEASSettingData_t>(settings);
    // With key 4, word 4 holds 4 * 1000 + 4 = 4004, so the value also proves the field's position
    // in the record; 4026 below does the same for word 26.
    EXPECT_EQ(s->bAutoSyncSms, 4004);  // the stand-in fills word i with key * 1000 + i
    EXPECT_EQ(callInt("stEASSettingData_t_bConversationMode_get", "(JLjava/lang/Object;)I",
                      settings, owner_),
              4026);
    callVoid("set_EASSettingData", "(IJLjava/lang/Object;)V", jint{3}, settings, owner_);
    // A 0 handle must not reach the engine: the call list below has one update entry, the one for
    // the real handle.
    callVoid("set_EASSettingData", "(IJLjava/lang/Object;)V", jint{3}, jlong{0}, owner_);
    EXPECT_EQ(eas_standin::calls(),
              (Calls{"ProcessEASGetSettingData(4," + handleText(settings) + ")",
                     "ProcessEASUpdateSettingData(3," + handleText(settings) + ")"}));
    callVoid("delete_stEASSettingData_t", "(J)V", settings);

    // The response owns its attachment name (leak checking sees it freed); the request record
    // stays in place after its destructor; every destructor takes 0.
    jlong response = construct("stEASResponseData_t");
    Local<jstring> file(env()->NewStringUTF("a.bin"));
    callVoid("stEASResponseData_t_pcAttachFileName_set", "(JLjava/lang/Object;Ljava/lang/String;)V",
             response, owner_, file.get());
    callVoid("delete_stEASResponseData_t", "(J)V", response);
    jlong request = construct("stEASRequestData_t");
    callVoid("stEASRequestData_t_nUIReqID_set", "(JLjava/lang/Object;I)V", request, owner_,
             jint{42});
    callVoid("delete_stEASRequestData_t", "(J)V", request);
    // Reading the record after its destructor is valid only because the request destructor does
    // not free it; the test frees it itself on the next line.
    EXPECT_EQ(recordAt<stEASRequestData_t>(request)->nUIReqID, 42);
    free(recordAt<void>(request));
    for (const char *record :
         {"stEASRequestOOFData_t", "stEASRequestData_t", "stOofMsgToInternal_t",
          "stOofMsgToExternalKnown_t", "stOofMsgToExternalUnknown_t", "stOof_t",
          "stEASResponseData_t", "stEASSettingData_t", "stEASSearchElements_t",
          "stEASSearchDocumentElements_t", "stSearchItem_t", "stEASPolicyData_t"}) {
        callVoid((std::string("delete_") + record).c_str(), "(J)V", jlong{0});
    }
}

}  // namespace
}  // namespace tavi::test::eas
