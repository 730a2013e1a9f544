// Direct Java access for content scripts: CJavaDirectAccess, the one service per script machine
// behind IJavaDirectAccess (content/script/pz_script_host.h), its list of global references and
// its queue of method arguments. The script operations (pze_jda_ops.cc) call it.
//
// Binding takes the instance's user object and looks up the String class and the charset used to
// convert texts (SJIS, or UTF-8 for content of code page 65001). Every JNI call uses the
// environment of the call from Java now running, which the instance holds, so the instance may be
// driven from any Java thread.
//
// Handles: every class, object and identifier handed to a script is a record registered in the
// player's handle table, so a script only ever holds 32-bit ids. A record says what it names: a
// global reference of the reference list; a class from GetObjectClass, valid during the call from
// Java that made it; the instance's user object; or a field or method identifier with its class
// (held here), name, signature, static flag and, for methods, the parameter classes. Each
// operation checks the handles it is given against the operation before any JNI call: static
// against instance, field against method, the value kind of the field or the result kind of the
// method, and the class or object against the identifier's class. Queued arguments are checked
// against the method's parameters and converted as a 32-bit argument slot reads them. Unbinding
// releases every record, so old handles are dead after a new binding.
//
// After every JNI call that may raise, a pending Java exception is cleared (its class logged at
// info level) and the operation gives its empty result.
#pragma once

#include <jni.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "content/base/pz_str.h"
#include "content/script/pz_script_host.h"

class CPlayer;

constexpr int CHARA_CODE_SJIS = 0;
constexpr int CHARA_CODE_UTF8 = 1;
extern const char *const CHARA_CODE_STR[2];

// Kinds of a queued argument, and of an array argument's elements.
enum : int32_t {
    kJdaArgInt = 0,
    kJdaArgFloat = 1,
    kJdaArgBool = 2,
    kJdaArgString = 3,
    kJdaArgArray = 7,
};

// One queued method argument.
struct SCRIPTARG {
    int32_t type;         // kJdaArg...
    int32_t count;        // arrays: elements
    int32_t elementType;  // arrays: kJdaArgInt, kJdaArgFloat or kJdaArgBool
    union {
        int32_t i;
        float f;
        jobject string;  // a global reference, so that a queue kept to a later call stays valid
        void *data;      // the script array's element buffer, the caller's
    } value;
};

// Global references handed to scripts, newest last. The list reads the environment through its
// owner's field on every use; without an environment it keeps nodes but makes or deletes nothing.
class CGlobalRefList {
  public:
    explicit CGlobalRefList(JNIEnv **env) : env_(env) {}
    virtual ~CGlobalRefList();
    CGlobalRefList(const CGlobalRefList &) = delete;
    CGlobalRefList &operator=(const CGlobalRefList &) = delete;

    // A global reference of `local` (whose local reference is deleted) appended; null for null, or
    // when there is no environment or no reference could be made (nothing is added then).
    jobject add(jobject local);
    // Deletes `ref` when the list holds it (searched newest first); anything else is ignored.
    void remove(jobject ref);
    // Deletes every reference.
    void clear();

  private:
    struct Node {
        jobject ref;
        Node *prev;
        Node *next;
    };
    JNIEnv **env_;
    Node *head_ = nullptr;
    Node *tail_ = nullptr;
};

class CJavaDirectAccess : public IJavaDirectAccess {
  public:
    explicit CJavaDirectAccess(CPlayer *player);
    CJavaDirectAccess(const CJavaDirectAccess &) = delete;
    CJavaDirectAccess &operator=(const CJavaDirectAccess &) = delete;

    int32_t QueryInterface(PZGUID &id, void **out) override;
    int32_t AddRef() override;
    int32_t Release() override;
    int32_t CreateJavaVM(const char *options) override;
    void DestroyJavaVM() override;
    JdaHandle FindClass(const char *name) override;
    JdaHandle GetObjectClass(JdaHandle obj) override;
    JdaHandle NewObject(JdaHandle cls, JdaHandle ctor) override;
    JdaHandle GetStaticFieldID(JdaHandle cls, const char *name, const char *sig) override;
    JdaHandle GetFieldID(JdaHandle cls, const char *name, const char *sig) override;
    JdaHandle GetStaticMethodID(JdaHandle cls, const char *name, const char *sig) override;
    JdaHandle GetMethodID(JdaHandle cls, const char *name, const char *sig) override;
    bool GetStaticBooleanField(JdaHandle cls, JdaHandle field) override;
    int32_t GetStaticIntField(JdaHandle cls, JdaHandle field) override;
    float GetStaticFloatField(JdaHandle cls, JdaHandle field) override;
    const char *GetStaticStringField(JdaHandle cls, JdaHandle field) override;
    JdaHandle GetStaticObjectField(JdaHandle cls, JdaHandle field) override;
    void SetStaticBooleanField(JdaHandle cls, JdaHandle field, bool value) override;
    void SetStaticIntField(JdaHandle cls, JdaHandle field, int32_t value) override;
    void SetStaticFloatField(JdaHandle cls, JdaHandle field, float value) override;
    void SetStaticStringField(JdaHandle cls, JdaHandle field, const char *value) override;
    void SetStaticObjectField(JdaHandle cls, JdaHandle field, JdaHandle value) override;
    bool GetBooleanField(JdaHandle obj, JdaHandle field) override;
    int32_t GetIntField(JdaHandle obj, JdaHandle field) override;
    float GetFloatField(JdaHandle obj, JdaHandle field) override;
    const char *GetStringField(JdaHandle obj, JdaHandle field) override;
    JdaHandle GetObjectField(JdaHandle obj, JdaHandle field) override;
    void SetBooleanField(JdaHandle obj, JdaHandle field, bool value) override;
    void SetIntField(JdaHandle obj, JdaHandle field, int32_t value) override;
    void SetFloatField(JdaHandle obj, JdaHandle field, float value) override;
    void SetStringField(JdaHandle obj, JdaHandle field, const char *value) override;
    void SetObjectField(JdaHandle obj, JdaHandle field, JdaHandle value) override;
    void CallStaticVoidMethod(JdaHandle cls, JdaHandle method) override;
    bool CallStaticBooleanMethod(JdaHandle cls, JdaHandle method) override;
    int32_t CallStaticIntMethod(JdaHandle cls, JdaHandle method) override;
    float CallStaticFloatMethod(JdaHandle cls, JdaHandle method) override;
    const char *CallStaticStringMethod(JdaHandle cls, JdaHandle method) override;
    JdaHandle CallStaticObjectMethod(JdaHandle cls, JdaHandle method) override;
    void CallVoidMethod(JdaHandle obj, JdaHandle method) override;
    bool CallBooleanMethod(JdaHandle obj, JdaHandle method) override;
    int32_t CallIntMethod(JdaHandle obj, JdaHandle method) override;
    float CallFloatMethod(JdaHandle obj, JdaHandle method) override;
    const char *CallStringMethod(JdaHandle obj, JdaHandle method) override;
    JdaHandle CallObjectMethod(JdaHandle obj, JdaHandle method) override;
    void DeleteGlobalRef(JdaHandle ref) override;
    JdaHandle GetUserObject() override;
    void SetProjectPath(const char *path) override;
    void SetUserObject(jobject obj) override;
    void DeleteAllGlobalRef() override;
    void SetJNIEnv(JNIEnv *env) override;
    void SetCharCode(int code) override;
    void SetScriptArrayBooleanSize(int bytes) override;
    void SetScriptArrayFloatSize(int bytes) override;
    void AddIntParam(int value) override;
    void AddFloatParam(float value) override;
    void AddBoolParam(bool value) override;
    void AddStringParam(const char *text) override;
    void AddArrayParam(int elementType, int count, void *data) override;
    virtual ~CJavaDirectAccess();

    // Cuts the queued array arguments loose from their script buffers: they go to the next call
    // as zero-filled arrays and nothing is copied back. The script operations call it when a
    // statement ends with arguments still queued, since the script may free the buffers before
    // the next call.
    void DetachQueuedArrays();
    bool bound() const { return bound_; }
    int pendingCount() const { return pendingCount_; }

    // A Java string (local reference) of the text in the binding's charset, or null.
    jstring CreateJString(const char *text);
    // The text of a Java string in the binding's charset; empty for null.
    CPZStr JStrToPZStr(jstring text);

  private:
    enum class Kind : uint8_t { Global, LocalClass, User, Field, Method };
    struct Record;
    enum class Result : uint8_t { Void, Boolean, Int, Float, String, Object };

    JNIEnv *env();
    bool exceptionCleared();
    // The instance's count of calls from Java (0 without an instance).
    uint32_t currentCall() const;
    Record *find(JdaHandle id);
    JdaHandle enrol(std::unique_ptr<Record> record);
    void drop(JdaHandle id);
    void dropAll();
    void sweepLocalClasses();
    jobject objectOf(JdaHandle id);
    jclass classOf(JdaHandle id);
    // Whether the class or object of handle `target` fits identifier `id`'s class.
    bool fitsClass(Record &id, JdaHandle target, jclass cls);
    bool fitsObject(Record &id, JdaHandle target, jobject obj);
    JdaHandle listed(jobject local);
    JdaHandle identifier(JdaHandle cls, const char *name, const char *sig, bool isStatic,
                         bool method);
    bool describeMethod(Record &record);
    bool describeField(Record &record);
    Record *fieldFor(JdaHandle target, JdaHandle field, bool isStatic, Result kind, jobject *on);
    // The class (static) or object that `target` names into *on when the member fits it (a fit
    // is remembered on the member).
    bool boundTo(Record &member, JdaHandle target, bool isStatic, jobject *on);
    Record *methodFor(JdaHandle target, JdaHandle method, bool isStatic, Result kind, jobject *on);
    bool acceptsString(jclass type);
    bool argumentsFor(const Record &method, std::vector<jarray> &arrays);
    void copyBack(const std::vector<jarray> &arrays);
    void releaseArguments(std::vector<jarray> &arrays);
    bool call(JdaHandle target, JdaHandle method, bool isStatic, Result kind, jvalue *out);
    void setField(JdaHandle target, JdaHandle field, bool isStatic, Result kind, jvalue value);
    // A text (made a Java string here and freed after) or a listed object (null, or one still
    // listed) into a field through setField.
    void setStringField(JdaHandle target, JdaHandle field, bool isStatic, const char *value);
    void setObjectField(JdaHandle target, JdaHandle field, bool isStatic, JdaHandle value);
    bool getField(JdaHandle target, JdaHandle field, bool isStatic, Result kind, jvalue *out);
    const char *resultText(jobject string);
    void queue(const SCRIPTARG &arg);
    void clearQueue();

    int32_t refCount_ = 1;
    bool bound_ = false;
    CPlayer *player_;
    CPZStr projectPath_;
    jobject userObject_ = nullptr;  // a global reference of our own
    JNIEnv *jniEnv_ = nullptr;
    CPZStr resultText_;
    int charCode_ = CHARA_CODE_SJIS;
    int boolSize_ = 4;
    int floatSize_ = 4;
    std::vector<jvalue> values_;
    CGlobalRefList *refs_;
    jobject charsetName_ = nullptr;
    jclass stringClass_ = nullptr;
    jclass classClass_ = nullptr;
    jmethodID stringInit_ = nullptr;
    jmethodID getBytes_ = nullptr;
    jmethodID getName_ = nullptr;
    jmethodID paramTypes_ = nullptr;
    jmethodID fieldType_ = nullptr;
    std::vector<SCRIPTARG> pending_;
    int pendingCount_ = 0;
    std::unordered_map<JdaHandle, std::unique_ptr<Record>> records_;
    JdaHandle userHandle_ = 0;
};
