// Tests of the e-mail bridge's service natives through a real JVM, the engine stand-in recording
// each engine call: the export table, a sweep of every native with empty arguments, service
// requests, string results, the request list's item operations, the two result builders, the
// HTTP-queue callbacks and the exported log functions.
#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <set>
#include <thread>

#include "tests/mail/easbridge/easglue_test.h"
#include "tests/support/log_capture.h"

namespace tavi::test::eas {
namespace {

using Calls = std::vector<std::string>;
using eas_standin::calls;
using eas_standin::script;

// Only bit 32 is set, so adding a small number gives a jlong whose low half is that number.
// kAbove32 + 34 reads as 34 once narrowed to 32 bits, which lets a test tell narrowing from range
// checking.
constexpr jlong kAbove32 = jlong{1} << 32;

// The dynamic symbols a library defines, without the linker's and the sanitizers' own.
std::set<std::string> definedSymbols(const char *path) {
    std::set<std::string> out;
    std::string command = std::string("nm -D --defined-only ") + path;
    // A popen failure gives an empty set. The caller's expected set holds at least the six helper
    // names, so the comparison then fails rather than passing on nothing.
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char line[512];
    while (fgets(line, sizeof line, pipe) != nullptr) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        // In an nm line the name follows the last space. With no space at all, rfind gives npos,
        // npos + 1 wraps to 0 and the whole line is taken.
        std::string symbol = text.substr(text.rfind(' ') + 1);
        // Drops a symbol version: "name@@V1" becomes "name". Without an '@' find gives npos and
        // substr keeps the whole name.
        symbol = symbol.substr(0, symbol.find('@'));
        static const char *kIgnored[] = {"_init",  "_fini",       "_edata",
                                         "_end",   "__bss_start", "__odr_asan",
                                         "__asan", "__ubsan",     "__sanitizer"};
        bool ignored = false;
        for (const char *prefix : kIgnored) {
            // rfind with position 0 can match only at the start, so these are prefix tests:
            // "__asan" also covers "__asan_init".
            ignored = ignored || symbol.rfind(prefix, 0) == 0;
        }
        if (!ignored) out.insert(symbol);
    }
    pclose(pipe);
    return out;
}

// The prefix is already in JNI's escaped form, so only the method name is translated. JNI writes
// an underscore inside a name as "_1": "delete_EASRequestData" ends up as
// "..._EmailEASJNI_delete_1EASRequestData". Other characters are copied unchanged.
std::string jniName(const std::string &method) {
    std::string out = "Java_com_kve_email_jni_eas_EmailEASJNI_";
    for (char c : method) out += c == '_' ? std::string("_1") : std::string(1, c);
    return out;
}

class EasService : public EasTest {
  protected:
    // The static local looks the class up on the first call and hands the same reference to every
    // later caller, so that reference has to stay valid across tests.
    static jclass sweep() {
        static jclass cls = findClass("tavi/eastest/Sweep");
        return cls;
    }
    static jclass render() {
        static jclass cls = findClass("tavi/eastest/Render");
        return cls;
    }

    // A request list made from Java; the stand-in frees it at the end of the test.
    static jlong newList() {
        jlong list = callLong("new_EASRequestData", "()J");
        eas_standin::takeOver(recordAt<void>(list));
        return list;
    }

    // The resolve-recipients graph built from an engine record, as one line.
    static std::string recipientsOf(const void *result) {
        // handleOf turns the record pointer into the jlong the native expects. A null graph is
        // still passed to the Java renderer, which answers with the text "null"; that differs from
        // the "(no text)" of renderWith.
        Local<jobject> graph(callObject(
            "getEASResolceRcipientElements_t",
            "(J)Lcom/kve/email/jni/eas/stEASResolveRecipientElements_t;", handleOf(result)));
        return renderWith("recipients",
                          "(Lcom/kve/email/jni/eas/stEASResolveRecipientElements_t;)"
                          "Ljava/lang/String;",
                          graph);
    }

    // Calls a static String method of the Java renderer, so a whole object graph can be compared
    // as one string. The signature must match both the method and the type of the graph passed in.
    static std::string renderWith(const char *name, const char *signature, jobject graph) {
        JNIEnv *e = env();
        jmethodID id = e->GetStaticMethodID(render(), name, signature);
        Local<jstring> text(static_cast<jstring>(e->CallStaticObjectMethod(render(), id, graph)));
        // Checked before any further JNI work, because most JNI functions must not be called while
        // an exception is pending.
        checkException(name);
        if (text.get() == nullptr) return "(no text)";
        const char *chars = e->GetStringUTFChars(text, nullptr);
        // The characters belong to the JVM and are valid only until the release below, so they are
        // copied first.
        std::string out(chars);
        e->ReleaseStringUTFChars(text, chars);
        return out;
    }
};

TEST_F(EasService, ExportsAreTheFixtureNativesAndTheSixHelpers) {
    JNIEnv *e = env();
    jmethodID names = e->GetStaticMethodID(sweep(), "nativeNames", "()[Ljava/lang/String;");
    Local<jobjectArray> list(static_cast<jobjectArray>(e->CallStaticObjectMethod(sweep(), names)));
    checkException("nativeNames");
    // Starts with the plain C exports, which have no JNI prefix; the loop below adds the escaped
    // name of each native the Java fixture declares.
    std::set<std::string> expected = {
        "Set_JAVA_Object_String_field", "Set_JAVA_Object_Int_field", "Set_Java_IntArray_field",
        "Set_JAVA_Object_Enum_field",   "Android_GpmDebugf",         "Android_GpmFuncDebugf"};
    jsize n = e->GetArrayLength(list);
    for (jsize i = 0; i < n; ++i) {
        Local<jstring> name(static_cast<jstring>(e->GetObjectArrayElement(list, i)));
        const char *chars = e->GetStringUTFChars(name, nullptr);
        expected.insert(jniName(chars));
        e->ReleaseStringUTFChars(name, chars);
    }
    // The count catches a native dropped from both the fixture and the library, which the set
    // comparison alone would not notice.
    EXPECT_EQ(n, 293);
    // Equality works in both directions: a native without an export fails, and so does an export
    // that nobody declared.
    EXPECT_EQ(definedSymbols(LIB_PATH), expected);
}

TEST_F(EasService, EveryNativeBindsAndTakesEmptyArguments) {
    JNIEnv *e = env();
    jmethodID call = e->GetStaticMethodID(sweep(), "callEveryNative", "()[J");
    Local<jlongArray> made(static_cast<jlongArray>(e->CallStaticObjectMethod(sweep(), call)));
    checkException("callEveryNative");
    ASSERT_NE(made.get(), nullptr);
    std::vector<jlong> handles(static_cast<size_t>(e->GetArrayLength(made)));
    e->GetLongArrayRegion(made, 0, static_cast<jsize>(handles.size()), handles.data());
    EXPECT_EQ(handles.size(), 10u);  // 9 constructors and the settings fetch
    for (jlong h : handles) {
        EXPECT_NE(h, 0);
        // The sweep hands these records to the test, which has to free them. If a handle were 0
        // the expectation above reports it and free(nullptr) does nothing.
        free(recordAt<void>(h));
    }
}

// Each row sends the arguments 11, kind, data and 5. Kinds 1 and 2 pass the JNIEnv on, and 2 adds
// the 11. Kinds 3 and 8 both reach EAS_ProcessEvent, but data is the first argument for 3 and the
// last for 8. Kinds 6 and 7 pass the kind itself. Kind 8 with data 0, and the kinds -1, 0 and 9,
// call nothing.
TEST_F(EasService, RequestKindsCallTheirEngineFunction) {
    const jlong data = kAbove32 + 34;  // the engine sees the low 32 bits
    // A JNIEnv belongs to one thread. The natives are called on this same thread, so they receive
    // the pointer whose text is taken here.
    const std::string envText = eas_standin::pointerText(env());
    struct Case {
        jint kind;
        jlong data;
        Calls expected;
    } cases[] = {
        {-1, data, {}},
        {0, data, {}},
        {1, data, {"JNI_StartEAS(" + envText + ")"}},
        {2, data, {"JNI_TerminateEAS(" + envText + ",11)"}},
        {3, data, {"EAS_ProcessEvent(34,5,132)"}},
        {4, data, {"EAS_ProcessNWSigChange(34)"}},
        {5, data, {"EAS_ProcessHttpEvent(34)"}},
        {6, data, {"EAS_ProcessCallEvent(6)"}},
        {7, data, {"EAS_ProcessCallEvent(7)"}},
        {8, data, {"EAS_ProcessEvent(35,5,34)"}},
        {8, 0, {}},
        {9, data, {}},
    };
    for (const Case &c : cases) {
        eas_standin::reset();
        callVoid("requestEASService", "(IIJI)V", jint{11}, c.kind, c.data, jint{5});
        EXPECT_EQ(calls(), c.expected) << "kind " << c.kind << " data " << c.data;
        if (c.kind == 1) {
            ASSERT_NE(eas_standin::startedClass(), nullptr);
            // Two JNI references to one class can differ in value, so they are compared with
            // IsSameObject rather than with ==.
            EXPECT_TRUE(env()->IsSameObject(eas_standin::startedClass(), cls_));
        }
    }
}

// The natives give the engine the address of their text pointer, shown as "&text" or "&null".
// EAS_freemem is expected even when the engine returned no text, and the Java result is then null.
TEST_F(EasService, StringResultsAreGivenBackToTheEngine) {
    struct Case {
        bool deviceId;
        std::optional<std::string> text;
        Calls expected;
    } cases[] = {
        {false, "coll-7", {"EAS_ProcessGetClassCollectionID(1,2)", "EAS_freemem(&text)"}},
        {false, std::nullopt, {"EAS_ProcessGetClassCollectionID(1,2)", "EAS_freemem(&null)"}},
        {true, "prefix", {"EAS_GetDeviceIdPrefix()", "EAS_freemem(&text)"}},
        {true, std::nullopt, {"EAS_GetDeviceIdPrefix()", "EAS_freemem(&null)"}},
    };
    for (const Case &c : cases) {
        eas_standin::reset();
        // Both sources get the same text; the deviceId flag picks the native that is called, and
        // the expected calls show which source was read.
        script().classCollectionId = c.text;
        script().deviceIdPrefix = c.text;
        Local<jstring> got(static_cast<jstring>(
            c.deviceId
                ? callObject("getDeviceIdPrefix", "()Ljava/lang/String;")
                : callObject("getClassCollectionID", "(II)Ljava/lang/String;", jint{1}, jint{2})));
        EXPECT_EQ(calls(), c.expected);
        if (c.text) {
            ASSERT_NE(got.get(), nullptr);
            // Widening char by char to UTF-16 is enough because the texts in the table are plain
            // ASCII.
            std::u16string expected(c.text->begin(), c.text->end());
            EXPECT_TRUE(javaText(got) == expected);
        } else {
            EXPECT_EQ(got.get(), nullptr);
        }
    }
}

TEST_F(EasService, NumberResultsAndQueueCallsPassThrough) {
    // Each int native below must return this value unchanged, which shows that the engine's result
    // reaches Java.
    script().result = 77;
    Local<jobject> lock(env()->AllocObject(env()->FindClass("java/lang/Object")));
    EXPECT_EQ(callInt("ProcessEASResetSyncStatus", "(II)I", jint{3}, jint{4}), 77);
    EXPECT_EQ(callInt("getEASProtocolVersion", "(I)I", jint{9}), 77);
    // The value is reduced to a flag on the way: 5 reaches the engine as 1, while 0 stays 0.
    callVoid("LoggingEnableEAS", "(I)V", jint{5});
    callVoid("LoggingEnableEAS", "(I)V", jint{0});
    EXPECT_EQ(callInt("progressCB", "(Ljava/lang/Object;IIII)I", lock.get(), jint{1}, jint{2},
                      jint{3}, jint{-4}),
              77);
    EXPECT_EQ(callInt("destroyCB", "(Ljava/lang/Object;II)I", lock.get(), jint{6}, jint{7}), 77);
    // This native takes a null lock object and still calls the engine, unlike stopCB, which does
    // nothing without one.
    callVoid("enablePkgLog", "(Ljava/lang/Object;I)V", nullptr, jint{1});
    EXPECT_EQ(calls(), (Calls{"ProcessEASResetSyncStatus(3,4)", "ProcessEASGetProtocolVersion(9)",
                              "EAS_LOG_ENABLE(1)", "EAS_LOG_ENABLE(0)",
                              "EASHttpQ_PROGRESS_JAVA_CB(1,2,3,-4)",
                              "EASHttpQ_DESTROY_JAVA_CB(6,7)", "EASHttpQ_enablePkgLog(1)"}));
}

// The three string forms of the item tests: null, empty, and "é" with U+1F600, as the engine
// receives them in modified UTF-8 and as the bytes of getBytes.
struct TextForm {
    const char *label;
    bool isNull;
    std::u16string text;
    // The argument as it appears in a recorded call: quoted, with non-ASCII bytes as hex escapes,
    // or the bare word null.
    std::string modified;
    // The same for an argument that travels as a byte array. An empty string arrives as null here,
    // not as "".
    std::string bytes;
};
// The two encodings agree on é (C3 A9) and differ on U+1F600. Modified UTF-8 encodes each half of
// the surrogate pair D83D DE00 in three bytes, ED A0 BD and ED B8 80. Standard UTF-8 uses the four
// bytes F0 9F 98 80.
const TextForm kTextForms[] = {
    {"null", true, u"", "null", "null"},
    {"empty", false, u"", "\"\"", "null"},
    {"non-ASCII", false, u"\u00E9\U0001F600", "\"\\xC3\\xA9\\xED\\xA0\\xBD\\xED\\xB8\\x80\"",
     "\"\\xC3\\xA9\\xF0\\x9F\\x98\\x80\""},
};

jstring makeText(const TextForm &form) { return form.isNull ? nullptr : utf16(form.text); }

// Every operation runs with every text form, the same string filling all its text slots. Two
// engine calls are expected: the builder, which yields item #1, then ItemOp_AppendList with that
// item and the operation's kind. In the search operation only the fifth string travels as bytes.
TEST_F(EasService, ItemOperationsHandTheirArgumentsAndAppendWithTheirKind) {
    for (const TextForm &form : kTextForms) {
        SCOPED_TRACE(form.label);
        const std::string m = form.modified;
        struct Op {
            // The complete text of the expected builder call, arguments in engine order. The
            // closing #1 is the item it makes.
            std::string builder;
            // The number given to ItemOp_AppendList, which also shows up in the list entry: kind 3
            // reads back as "3:#1".
            int kind;
            std::function<void(jlong, jstring)> call;
        } ops[] = {
            {"ItemOp_CreateItem_Search(" + m + "," + m + "," + m + "," + m + "," + form.bytes +
                 "," + m + ",1,2,3,4,5,#1)",
             3,
             [](jlong list, jstring s) {
                 // The jlong argument kAbove32 + 4 is expected as plain 4, so only its low 32 bits
                 // reach the engine.
                 callVoid("EASRequestData_severSearchValues_set",
                          "(JLjava/lang/String;Ljava/lang/String;Ljava/lang/String;"
                          "Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;IIIJI)V",
                          list, s, s, s, s, s, s, jint{1}, jint{2}, jint{3}, kAbove32 + 4, jint{5});
             }},
            {"ItemOpAddList_Move(7,1,0," + m + ",#1)", 4,
             [](jlong list, jstring s) {
                 // The two booleans differ so that a swap would show: true and false must arrive
                 // as 1 and 0, in that order.
                 callVoid("EASRequestData_moveData", "(JIZZLjava/lang/String;)V", list, jint{7},
                          jboolean{JNI_TRUE}, jboolean{JNI_FALSE}, s);
             }},
            {"ItemOpAddList_Fetch(" + m + "," + m + "," + m + "," + m + "," + m + ",9," + m + "," +
                 m + "," + m + ",#1)",
             1,
             [](jlong list, jstring s) {
                 callVoid("EASRequestData_fetchData",
                          "(JLjava/lang/String;Ljava/lang/String;Ljava/lang/String;"
                          "Ljava/lang/String;Ljava/lang/String;JLjava/lang/String;"
                          "Ljava/lang/String;Ljava/lang/String;)V",
                          list, s, s, s, s, s, kAbove32 + 9, s, s, s);
             }},
            {"ItemOpAddList_RR(" + m + "," + m + "," + m + ",1,-2,3,#1)", 5,
             [](jlong list, jstring s) {
                 callVoid("EASResolveRecipientRequestData_Values_set",
                          "(JLjava/lang/String;Ljava/lang/String;Ljava/lang/String;III)V", list, s,
                          s, s, jint{1}, jint{-2}, jint{3});
             }},
            {"ItemOpAddList_RemoveIRMProtection(" + m + "," + m + ",#1)", 7,
             [](jlong list, jstring s) {
                 callVoid("EASRequestData_removeIRMProtection_set",
                          "(JLjava/lang/String;Ljava/lang/String;)V", list, s, s);
             }},
        };
        for (const Op &op : ops) {
            // Item numbers start again at #1 after a reset, so each operation can expect #1
            // whatever ran before it.
            eas_standin::reset();
            jlong list = newList();
            Local<jstring> s(makeText(form));
            op.call(list, s);
            EXPECT_EQ(calls(), (Calls{op.builder, "ItemOp_AppendList(" + handleText(list) + ",#1," +
                                                      std::to_string(op.kind) + ")"}));
            // Checks the list itself as well as the recorded calls: exactly one entry, holding the
            // kind and the item the builder made.
            EXPECT_EQ(eas_standin::listItems(recordAt<EASRequestData>(list)),
                      (Calls{std::to_string(op.kind) + ":#1"}));
            EXPECT_TRUE(eas_standin::listIsSound(recordAt<EASRequestData>(list)));
            // A 0 list reaches no engine call.
            eas_standin::reset();
            op.call(0, s);
            EXPECT_EQ(calls(), Calls{});
        }
    }
}

// Unlike the other operations, this one hands the list to the engine function, which adds the item
// of kind 2 itself, so no ItemOp_AppendList call is expected.
TEST_F(EasService, EmptyFolderAddsByIdAndANullIdClearsTheList) {
    for (const TextForm &form : kTextForms) {
        // A null id means clear, not add, and is tested below. An empty id is still an id and adds
        // an item.
        if (form.isNull) continue;
        eas_standin::reset();
        jlong list = newList();
        Local<jstring> id(makeText(form));
        callVoid("EASRequestData_emptyFolderContent", "(JLjava/lang/String;I)V", list, id.get(),
                 jint{4});
        EXPECT_EQ(calls(), Calls{"ItemOpAddList_EmptyFolder(" + handleText(list) + "," +
                                 form.modified + ",4)"})
            << form.label;
        EXPECT_EQ(eas_standin::listItems(recordAt<EASRequestData>(list)), Calls{"2:#1"});
    }
    eas_standin::reset();
    jlong list = newList();
    // Puts an item in the list so that the null id has something to clear; the assertion after it
    // makes sure of that.
    callVoid("EASRequestData_moveData", "(JIZZLjava/lang/String;)V", list, jint{1},
             jboolean{JNI_FALSE}, jboolean{JNI_FALSE}, nullptr);
    ASSERT_NE(recordAt<EASRequestData>(list)->head, nullptr);
    // Drops the recorded calls but keeps the list and its item, so the later empty expectation
    // covers the clearing alone.
    eas_standin::forgetCalls();
    callVoid("EASRequestData_emptyFolderContent", "(JLjava/lang/String;I)V", list, nullptr,
             jint{4});
    EXPECT_EQ(recordAt<EASRequestData>(list)->head, nullptr);
    // The list is empty although no engine call was recorded, so the native does the clearing
    // itself.
    EXPECT_EQ(calls(), Calls{});
    // A 0 list together with a null id must simply return; getting past this line is the check.
    callVoid("EASRequestData_emptyFolderContent", "(JLjava/lang/String;I)V", jlong{0}, nullptr,
             jint{4});
    callVoid("delete_EASRequestData", "(J)V", list);  // frees nothing: the engine's list
    EXPECT_EQ(recordAt<EASRequestData>(list)->head, nullptr);
}

TEST_F(EasService, ListKeepsItemsInOrderAndStartsAgainOnceCleared) {
    jlong list = newList();
    const char *moveSig = "(JIZZLjava/lang/String;)V";
    // 1 << 20 is 1,048,576 characters, long enough to show a fixed-size buffer or a cut anywhere
    // on the way to the engine.
    std::u16string big(1 << 20, u'q');
    Local<jstring> large(utf16(big));
    callVoid("EASRequestData_moveData", moveSig, list, jint{1}, jboolean{JNI_FALSE},
             jboolean{JNI_FALSE}, large.get());
    callVoid("EASRequestData_removeIRMProtection_set", "(JLjava/lang/String;Ljava/lang/String;)V",
             list, large.get(), nullptr);
    Local<jstring> id(utf16(u"7"));
    callVoid("EASRequestData_emptyFolderContent", "(JLjava/lang/String;I)V", list, id.get(),
             jint{0});
    auto *record = recordAt<EASRequestData>(list);
    // Three different operations share one list: entries keep the order of the calls, and each
    // carries its own kind.
    EXPECT_EQ(eas_standin::listItems(record), (Calls{"4:#1", "7:#2", "2:#3"}));
    EXPECT_TRUE(eas_standin::listIsSound(record));
    // Move and IRM removal make two calls each, builder and append, and the emptied folder makes
    // one: 2 + 2 + 1 = 5.
    ASSERT_EQ(calls().size(), 5u);
    // Each 'q' takes one byte, so the recorded call must be longer than the same call with an
    // empty string by exactly big.size().
    EXPECT_EQ(calls()[0].size(),
              std::string("ItemOpAddList_Move(1,0,0,\"\",#1)").size() + big.size());

    callVoid("EASRequestData_emptyFolderContent", "(JLjava/lang/String;I)V", list, nullptr,
             jint{0});
    callVoid("EASRequestData_moveData", moveSig, list, jint{2}, jboolean{JNI_TRUE},
             jboolean{JNI_TRUE}, nullptr);
    // Only the new move is left. It is #4 because item numbers go on counting when a list is
    // cleared; only a reset restarts them.
    EXPECT_EQ(eas_standin::listItems(record), Calls{"4:#4"});
    EXPECT_TRUE(eas_standin::listIsSound(record));
}

TEST_F(EasService, CertificateValidationAndNullItems) {
    // Only the address of this variable matters: it serves as a non-zero certificate handle that
    // the expected calls can name.
    int certificate = 0;
    const jlong cert = handleOf(&certificate);
    const char *sig = "(JJ)V";
    jlong list = newList();
    // A certificate handle of 0 stops before the builder, so neither a builder call nor an append
    // is recorded.
    callVoid("EASValidateCertRequestData_Values_set", sig, list, jlong{0});
    EXPECT_EQ(calls(), Calls{});
    callVoid("EASValidateCertRequestData_Values_set", sig, list, cert);
    EXPECT_EQ(calls(), (Calls{"ItemOpAddList_ValidateCert(" + handleText(cert) + ",#1)",
                              "ItemOp_AppendList(" + handleText(list) + ",#1,6)"}));

    eas_standin::reset();
    // Makes the builders yield no item. The certificate native then skips the append, whereas the
    // IRM native below still appends the null item with kind 7.
    script().nullItems = true;
    list = newList();
    callVoid("EASValidateCertRequestData_Values_set", sig, list, cert);
    EXPECT_EQ(calls(), Calls{"ItemOpAddList_ValidateCert(" + handleText(cert) + ",null)"});
    eas_standin::reset();
    script().nullItems = true;
    list = newList();
    callVoid("EASRequestData_removeIRMProtection_set", "(JLjava/lang/String;Ljava/lang/String;)V",
             list, nullptr, nullptr);
    EXPECT_EQ(calls(), (Calls{"ItemOpAddList_RemoveIRMProtection(null,null,null)",
                              "ItemOp_AppendList(" + handleText(list) + ",null,7)"}));
}

// Engine records of a resolve-recipients result, built as the engine would and freed here.
class RecipientsBuilder {
  public:
    // Frees block by block without following the pointers between records. Records may therefore
    // share a text or point at one another, but the builder must outlive every use of them.
    ~RecipientsBuilder() {
        for (void *p : blocks_) free(p);
    }
    template <typename T>
    T *make(size_t extraPointers = 0) {
        // calloc leaves unset counts at 0 and unset pointers null, which the tests rely on. The
        // extra pointers make room for the array at the end of a record: two pictures need
        // make<T>(2).
        void *p = calloc(1, sizeof(T) + extraPointers * sizeof(void *));
        blocks_.push_back(p);
        return static_cast<T *>(p);
    }
    char *text(const char *s) {
        char *copy = strdup(s);
        blocks_.push_back(copy);
        return copy;
    }

  private:
    std::vector<void *> blocks_;
};

TEST_F(EasService, ResolveRecipientsGraphFieldByField) {
    RecipientsBuilder b;
    auto *plain = b.make<stEASRRRecipient_t>();
    *plain = {1, b.text("Ann"), b.text("ann@x"), nullptr, nullptr, 0};
    auto *full = b.make<stEASRRRecipient_t>(2);
    auto *avail = b.make<stEASRRAvailability_t>();
    *avail = {3, b.text("0120")};
    auto *cert = b.make<stEASRRCertificate_t>();
    cert->status = 4;
    cert->certCount = 3;
    cert->recipientCount = 1;
    cert->certs[0] = b.text("c0");
    cert->certs[1] = b.text("c1");
    cert->certs[2] = b.text("c2");
    // A fourth text beyond a certCount of 3: it must not appear in the list, which shows that the
    // count decides and not the first null slot.
    cert->certs[3] = b.text("not counted");
    cert->pcMiniCert = b.text("mini");
    full->type = 2;
    full->pcDisplayName = b.text("Bob");
    // A missing text must come out as a null Java string, not as an empty one.
    full->pcEmailAddress = nullptr;
    full->availability = avail;
    full->certificate = cert;
    full->pictureCount = 2;
    auto *pic0 = b.make<stEASRRPicture_t>();
    *pic0 = {5, b.text("p0")};
    auto *pic1 = b.make<stEASRRPicture_t>();
    *pic1 = {6, nullptr};
    full->pictures[0] = pic0;
    full->pictures[1] = pic1;
    auto *noCerts = b.make<stEASRRRecipient_t>();
    // certCount stays 0 from calloc, so the certificate object exists but its list is null. The
    // recipient that holds it has a picture count of -3, which must read as 0.
    auto *emptyCert = b.make<stEASRRCertificate_t>();
    emptyCert->status = 8;
    emptyCert->recipientCount = 2;
    *noCerts = {3, b.text("Cy"), b.text("cy@x"), nullptr, emptyCert, -3};
    auto *first = b.make<stEASRRResolve_t>(2);
    first->pcTo = b.text("a@x");
    first->status = 1;
    first->recipientCount = 2;
    first->recipients[0] = plain;
    first->recipients[1] = full;
    auto *second = b.make<stEASRRResolve_t>(1);
    second->pcTo = nullptr;
    second->status = 7;
    second->recipientCount = 1;
    second->recipients[0] = noCerts;
    auto *result = b.make<stEASRRResult_t>(2);
    result->count = 2;
    result->results[0] = first;
    result->results[1] = second;

    // Counts are printed beside the array lengths, so a count that disagrees with its array shows
    // up. Zero pictures or certificates give a null array.
    EXPECT_EQ(recipientsOf(result),
              "count=2 results=2"
              " {to='a@x' status=1 recipientCount=2 recipients=2"
              " [type=1 name='Ann' email='ann@x' pictureCount=0 pictures=null cert=null"
              " avail=null]"
              " [type=2 name='Bob' email=null pictureCount=2 pictures=2 (5 'p0') (6 null)"
              " cert=(status=4 certCount=3 recipientCount=1 mini='mini' list=[c0, c1, c2])"
              " avail=(3 '0120')]}"
              " {to=null status=7 recipientCount=1 recipients=1"
              " [type=3 name='Cy' email='cy@x' pictureCount=0 pictures=null"
              " cert=(status=8 certCount=0 recipientCount=2 mini=null list=null) avail=null]}");
    EXPECT_EQ(calls(), Calls{});  // the engine's records stay the engine's

    // Counts from the engine: none or negative gives null, a certificate count above what the
    // record holds is cut to it, a negative recipient count reads as none.
    for (int32_t count : {0, -1}) {
        result->count = count;
        EXPECT_EQ(recipientsOf(result), "null");
    }
    EXPECT_EQ(recipientsOf(nullptr), "null");
    // The second result is still linked in the record, but with a count of 1 it must no longer be
    // read.
    result->count = 1;
    first->recipientCount = 1;
    first->recipients[0] = full;
    full->pictureCount = 0;
    full->availability = nullptr;
    // Every slot the record has gets a valid text, since the clamped count makes the native read
    // all of them. Sharing one text is fine because the builder frees blocks, not slots.
    for (int i = 0; i < EAS_RR_MAX_CERTIFICATES; ++i) cert->certs[i] = cert->certs[0];
    // 1000 more than the record can hold. The expected 9999 is the maximum itself, both as
    // certCount and as the list length.
    cert->certCount = EAS_RR_MAX_CERTIFICATES + 1000;
    EXPECT_EQ(recipientsOf(result),
              "count=1 results=1 {to='a@x' status=1 recipientCount=1 recipients=1"
              " [type=2 name='Bob' email=null pictureCount=0 pictures=null"
              " cert=(status=4 certCount=9999 recipientCount=1 mini='mini' list=9999 texts)"
              " avail=null]}");
    // A negative recipient count gives an empty array, not the null that missing pictures or
    // certificates give.
    first->recipientCount = -5;
    EXPECT_EQ(recipientsOf(result),
              "count=1 results=1 {to='a@x' status=1 recipientCount=0 recipients=0}");
}

// Each recipient turns into several Java objects. If their local references were all kept until
// the native returned, they would pile up by the tens of thousands, so they have to be released
// along the way.
TEST_F(EasService, ResolveRecipientsKeepsLocalReferencesBounded) {
    constexpr int kRecipients = 20000;
    RecipientsBuilder b;
    auto *resolve = b.make<stEASRRResolve_t>(kRecipients);
    resolve->pcTo = b.text("many@x");
    resolve->recipientCount = kRecipients;
    char *name = b.text("R");
    // All the recipients share one availability record and one name; each must still get its own
    // Java objects.
    auto *avail = b.make<stEASRRAvailability_t>();
    *avail = {1, name};
    for (int i = 0; i < kRecipients; ++i) {
        auto *r = b.make<stEASRRRecipient_t>();
        *r = {i, name, name, avail, nullptr, 0};
        resolve->recipients[i] = r;
    }
    auto *result = b.make<stEASRRResult_t>(1);
    result->count = 1;
    result->results[0] = resolve;
    std::string text = recipientsOf(result);
    EXPECT_EQ(text.rfind("count=1 results=1 {to='many@x' status=0 recipientCount=20000", 0), 0u);
    // The type field holds the index, so finding 19999 proves that the walk reached the last
    // recipient.
    EXPECT_NE(text.find("[type=19999 name='R'"), std::string::npos);
}

TEST_F(EasService, ValidationResultIsCopiedAndReleasedOnce) {
    constexpr const char *kSig = "(J)Lcom/kve/email/data/EASValidateCertRespElements;";
    constexpr const char *kRenderSig =
        "(Lcom/kve/email/data/EASValidateCertRespElements;)Ljava/lang/String;";
    struct Case {
        int32_t count;
        std::string expected;
    } cases[] = {
        {3, "status=9 total=3 statuses=[11, -12, 13]"},
        {0, "status=9 total=0 statuses=[]"},
        {-2, "status=9 total=0 statuses=[]"},
    };
    for (const Case &c : cases) {
        eas_standin::reset();
        // Plain malloc rather than RecipientsBuilder, because the native passes the record to the
        // engine's free function and the test must not free it again. There is room for three
        // statuses in every row, so counts of 0 and -2 must leave out values that are really
        // there.
        auto *response = static_cast<stEASValidateCertResp_t *>(
            malloc(sizeof(stEASValidateCertResp_t) + 3 * sizeof(int32_t)));
        response->validationStatus = 9;
        response->count = c.count;
        response->statuses[0] = 11;
        response->statuses[1] = -12;
        response->statuses[2] = 13;
        // Taken before the call, since the record is released during it and its pointer should not
        // be used afterwards.
        const std::string address = eas_standin::pointerText(response);
        Local<jobject> got(callObject("getEASValidateCertRespElements", kSig, handleOf(response)));
        EXPECT_EQ(renderWith("validation", kRenderSig, got), c.expected);
        EXPECT_EQ(calls(), Calls{"ValidateCert_FreeRespData(" + address + ")"});
    }
    eas_standin::reset();
    // A handle of 0 gives a null object, and there is no record to release.
    EXPECT_EQ(callObject("getEASValidateCertRespElements", kSig, jlong{0}), nullptr);
    EXPECT_EQ(calls(), Calls{});
}

// The length must lie between 0 and the array's 5, judged on all 64 bits. kAbove32 + 1 would look
// like a valid 1 after narrowing and must still be refused. A null array is refused even with
// length 0.
TEST_F(EasService, DataCallbackHandsOnlyBytesWithinTheArray) {
    JNIEnv *e = env();
    const jbyte content[] = {1, 2, 3, 4, 5};
    Local<jbyteArray> bytes(e->NewByteArray(5));
    e->SetByteArrayRegion(bytes, 0, 5, content);
    constexpr const char *kSig = "(Ljava/lang/Object;I[BJI)I";
    struct Case {
        bool nullArray;
        jlong length;
        jint result;
        std::vector<uint8_t> seen;
    } cases[] = {
        {false, 3, 77, {1, 2, 3}}, {false, 5, 77, {1, 2, 3, 4, 5}},
        {false, 0, 77, {}},        {false, 6, -1, {}},
        {false, -1, -1, {}},       {false, kAbove32 + 1, -1, {}},
        {true, 0, -1, {}},
    };
    for (const Case &c : cases) {
        eas_standin::reset();
        script().result = 77;
        LogCapture log;
        // The lock is null in every row, and the accepted rows still reach the engine, so this
        // callback needs no lock object.
        jint got = callInt("dataCB", kSig, nullptr, jint{8}, c.nullArray ? nullptr : bytes.get(),
                           c.length, jint{1});
        EXPECT_EQ(got, c.result) << "length " << c.length;
        // The engine is scripted to return 77, so -1 can only come from the native's own refusal.
        // A refusal makes no engine call and logs a message.
        if (c.result == -1) {
            EXPECT_EQ(calls(), Calls{});
            EXPECT_TRUE(log.contains("dataCB() is failed!")) << log.dump();
        } else {
            EXPECT_EQ(calls(),
                      Calls{"EASHttpQ_DATA_JAVA_CB(8," + std::to_string(c.length) + ",1)"});
            EXPECT_EQ(eas_standin::lastData(), c.seen);
        }
    }
}

TEST_F(EasService, StopCallbackRunsInsideTheLockMonitor) {
    JNIEnv *e = env();
    Local<jclass> objectClass(e->FindClass("java/lang/Object"));
    Local<jobject> lock(e->AllocObject(objectClass));
    Local<jclass> thread(e->FindClass("java/lang/Thread"));
    jmethodID holdsLock = e->GetStaticMethodID(thread, "holdsLock", "(Ljava/lang/Object;)Z");
    std::vector<bool> held;
    // The hook runs inside the native's own frame: it reaches the objects through global refs.
    jobject globalLock = e->NewGlobalRef(lock);
    jobject globalThread = e->NewGlobalRef(thread);
    // The hook runs while the engine's stop function is being called, on the thread that called
    // stopCB. holdsLock asks about the current thread, so it reports whether the native has
    // entered the monitor.
    script().onStop = [&](int32_t) {
        held.push_back(env()->CallStaticBooleanMethod(static_cast<jclass>(globalThread), holdsLock,
                                                      globalLock));
        checkException("holdsLock");
    };
    constexpr const char *kSig = "(Ljava/lang/Object;IILjava/lang/String;JI)V";
    Local<jstring> text(utf16(u"done"));
    callVoid("stopCB", kSig, lock.get(), jint{1}, jint{2}, text.get(), kAbove32 + 3, jint{4});
    callVoid("stopCB", kSig, lock.get(), jint{1}, jint{2}, nullptr, jlong{3}, jint{4});
    EXPECT_EQ(calls(), (Calls{"EASHttpQ_STOP_JAVA_CB(1,2,\"done\",3,4)",
                              "EASHttpQ_STOP_JAVA_CB(1,2,null,3,4)"}));
    EXPECT_EQ(held, (std::vector<bool>{true, true}));
    // The monitor must be free again after both calls; an enter without its matching exit would
    // leave this thread as the owner.
    EXPECT_FALSE(e->CallStaticBooleanMethod(thread.get(), holdsLock, lock.get()));
    checkException("holdsLock");
    // The hook uses globalThread and captures locals by reference, so it is removed before either
    // goes away.
    script().onStop = nullptr;
    e->DeleteGlobalRef(globalThread);

    // Another thread takes the monitor once the callback has returned.
    jobject shared = globalLock;
    // Monitors are reentrant, so entering again from the main thread would succeed even if it
    // still held the lock. Only a second thread would block.
    auto other = std::async(std::launch::async, [shared] {
        JNIEnv *te = env();
        bool entered = te->MonitorEnter(shared) == JNI_OK;
        if (entered) te->MonitorExit(shared);
        // A thread attached to the JVM has to detach before it ends. The JNIEnv from env() belongs
        // to this thread and is not used after this.
        jvm()->DetachCurrentThread();
        return entered;
    });
    // The wait is limited so that a monitor still held shows up as a failed assertion, not as a
    // get() that waits for ever.
    ASSERT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(other.get());
    e->DeleteGlobalRef(shared);

    eas_standin::reset();
    // Without a lock object there is no monitor to enter, and the engine must not be called at
    // all.
    callVoid("stopCB", kSig, nullptr, jint{1}, jint{2}, text.get(), jlong{3}, jint{4});
    EXPECT_EQ(calls(), Calls{});
}

// An exported C function of the bridge, as the engine would call it.
template <typename Fn>
Fn exported(const char *name) {
    // RTLD_NOLOAD finds the library only if it is already loaded, so the function comes from the
    // copy the JVM uses. The dlclose below gives back just the reference taken here, and the
    // pointer stays good while the JVM keeps the library loaded.
    void *lib = dlopen(LIB_PATH, RTLD_NOW | RTLD_NOLOAD);
    if (lib == nullptr) return nullptr;
    auto fn = reinterpret_cast<Fn>(dlsym(lib, name));
    dlclose(lib);
    return fn;
}

using DebugFn = void (*)(int, const char *, const char *, int, const char *, const char *, ...);
// The arguments are priority, tag, file, line, function name and a printf format with its values.
// The result is null if the library is not loaded or lacks the name.
DebugFn logFunction(const char *name) { return exported<DebugFn>(name); }

TEST_F(EasService, FieldSettersForTheEngine) {
    using StringFn = void (*)(jobject, const char *, const char *, JNIEnv *, jclass);
    using IntFn = void (*)(jobject, const char *, int, JNIEnv *, jclass);
    using ArrayFn = void (*)(jobject, const char *, const int *, int, JNIEnv *, jclass);
    using EnumFn =
        void (*)(jobject, const char *, int, JNIEnv *, jclass, const char *, const char *);
    auto setString = exported<StringFn>("Set_JAVA_Object_String_field");
    auto setInt = exported<IntFn>("Set_JAVA_Object_Int_field");
    auto setArray = exported<ArrayFn>("Set_Java_IntArray_field");
    auto setEnum = exported<EnumFn>("Set_JAVA_Object_Enum_field");
    ASSERT_TRUE(setString && setInt && setArray && setEnum);
    JNIEnv *e = env();
    Local<jclass> picture(
        e->FindClass("com/kve/email/jni/eas/stEASResolveRecipientElements_t$Picture"));
    Local<jclass> validation(e->FindClass("com/kve/email/data/EASValidateCertRespElements"));
    // AllocObject runs no constructor, so fields start at zero or null. The expected total=0 below
    // shows that setting the array leaves the total untouched.
    Local<jobject> v(e->AllocObject(validation));
    const int statuses[] = {4, 5};
    setInt(v, "mValidationStatus", 3, e, validation);
    setArray(v, "mCertStatus", statuses, 2, e, validation);
    // A failed field lookup raises a Java error, which the setter has to clear; otherwise it would
    // still be pending for the next JNI call.
    setInt(v, "noSuchField", 1, e, validation);  // a missing field sets nothing
    EXPECT_FALSE(e->ExceptionCheck());
    EXPECT_EQ(renderWith("validation",
                         "(Lcom/kve/email/data/EASValidateCertRespElements;)Ljava/lang/String;", v),
              "status=3 total=0 statuses=[4, 5]");
    Local<jobject> p(e->AllocObject(picture));
    jfieldID data = e->GetFieldID(picture, "data", "Ljava/lang/String;");
    setString(p, "data", nullptr, e, picture);
    EXPECT_EQ(Local<jobject>(e->GetObjectField(p, data)).get(), nullptr);
    setString(p, "data", "d", e, picture);
    Local<jstring> got(static_cast<jstring>(e->GetObjectField(p, data)));
    EXPECT_TRUE(javaText(got) == u"d");
    setEnum(p, "status", 9, e, picture, "com/kve/email/data/enPicturesStatus_t",
            "Lcom/kve/email/data/enPicturesStatus_t;");
    // An unknown enum class must leave the field alone and no exception pending: the object read
    // back below still holds the 9 from the call before.
    setEnum(p, "status", 9, e, picture, "com/kve/email/data/noSuchEnum", "Lx;");
    EXPECT_FALSE(e->ExceptionCheck());
    Local<jobject> status(e->GetObjectField(
        p, e->GetFieldID(picture, "status", "Lcom/kve/email/data/enPicturesStatus_t;")));
    Local<jclass> statusClass(e->FindClass("com/kve/email/data/enPicturesStatus_t"));
    EXPECT_EQ(e->GetIntField(status, e->GetFieldID(statusClass, "swigValue", "I")), 9);
}

// A written message produces two log lines, the text and then a "called from" line with line
// number and file. The function variant wraps its text as ">>fn(...)".
TEST_F(EasService, DebugLinesAreWrittenCutAndSkipped) {
    DebugFn debugf = logFunction("Android_GpmDebugf");
    DebugFn funcDebugf = logFunction("Android_GpmFuncDebugf");
    ASSERT_NE(debugf, nullptr);
    ASSERT_NE(funcDebugf, nullptr);
    auto texts = [](const LogCapture &log) {
        std::vector<std::string> out;
        for (const LogLine &l : log.lines()) {
            out.push_back(std::to_string(l.prio) + "/" + l.tag + ": " + l.text);
        }
        return out;
    };
    {
        LogCapture log;
        debugf(4, "T", "f.c", 12, "fn", "\n");
        // Emptiness is judged on the formatted text, not on the format: "%s" with "" is skipped
        // just like a lone newline, and the "called from" line is left out too.
        debugf(4, "T", "f.c", 12, "fn", "%s", "");
        EXPECT_EQ(texts(log), Calls{});
        debugf(5, "T", "f.c", 12, "fn", "hello %d", 5);
        funcDebugf(3, "U", "g.c", 7, "fn", "v=%s", "x");
        EXPECT_EQ(texts(log), (Calls{"5/T: hello 5", "5/T: -- called from 12 f.c", "3/U: >>fn(v=x)",
                                     "3/U: -- called from 7 g.c"}));
    }
    {
        LogCapture log;
        std::string longText(2000, 'a');
        debugf(4, "T", "f.c", 1, "fn", "%s", longText.c_str());
        ASSERT_FALSE(log.lines().empty());
        // Of 2000 characters the first 1023 are kept. Only the first captured line is compared,
        // because the caller line may follow it.
        EXPECT_EQ(log.lines()[0].text, std::string(1023, 'a'));
    }
}

}  // namespace
}  // namespace tavi::test::eas
