// Direct Java access for content scripts: binding, the handle records, the typed field and method
// operations with their checks, the argument queue and the array copies around a call.
#include "content/bridge/pze_java_access.h"

#include <cstring>
#include <new>

#include "content/base/pze_instance.h"
#include "content/bridge/pze_error.h"
#include "content/bridge/rj_browser_if.h"
#include "content/player/pz_player.h"

// Lets content scripts use Java classes, objects, fields and methods through integer handles. A
// lookup stores a JNI reference or identifier in a Record; later operations resolve the handle
// with find, check type and target, and only then call JNI. Arguments are queued beforehand by the
// Add...Param methods, and a call or NewObject converts them, copies arrays back and empties the
// queue, even when it is refused. Field and method operations need a successful CreateJavaVM and
// refresh jniEnv_ through env(), which the private helpers then rely on. Failures come back as 0,
// false or null, with the Java exception cleared.
const char *const CHARA_CODE_STR[2] = {"SJIS", "UTF-8"};

namespace {

// Slots added when the argument queue is full, and also its starting size.
constexpr int kQueueStep = 8;

// The descriptor of one type at `p` (a parameter or a result): its end, or null when malformed.
const char *typeEnd(const char *p) {
    while (*p == '[') ++p;
    // After the brackets one element type must follow, so "[[I" ends after the I. 'V' is accepted
    // here because a result may be void; describeMethod and describeField refuse it for parameters
    // and fields. "L;" has no name between its ends and gives null.
    switch (*p) {
        case 'Z':
        case 'B':
        case 'C':
        case 'S':
        case 'I':
        case 'J':
        case 'F':
        case 'D':
        case 'V':
            return p + 1;
        case 'L': {
            const char *end = strchr(p, ';');
            return end != nullptr && end > p + 1 ? end + 1 : nullptr;
        }
        default:
            return nullptr;
    }
}

// Whether a name or signature is modified UTF-8 as JNI takes it (one to three byte sequences, each
// in its shortest form; the zero character alone has the two-byte form): content texts may be in
// another encoding, whose bytes JNI must never be handed as a name.
bool isJniText(const char *text) {
    // Unsigned bytes, since the range tests below would go wrong on negative char values.
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    while (*p != 0) {
        int follow = 0;
        uint32_t c = *p;
        // The smallest value the sequence length may carry; anything lower is an overlong form.
        // Bytes C1 81 decode to 0x41, below 0x80, and are refused, while E3 81 82 decode to
        // 0x3042, above 0x800, and pass.
        uint32_t least = 0;
        if (*p < 0x80) {
            follow = 0;
        } else if ((*p & 0xE0) == 0xC0) {
            follow = 1;
            c = *p & 0x1F;
            least = 0x80;
        } else if ((*p & 0xF0) == 0xE0) {
            follow = 2;
            c = *p & 0x0F;
            least = 0x800;
        } else {
            // Stray continuation bytes and four-byte leads end here. Shift-JIS text usually fails
            // at this point or at the continuation test: 82 A0 starts with 0x82, which is no lead
            // byte.
            return false;
        }
        ++p;
        for (int k = 0; k < follow; ++k, ++p) {
            // A sequence cut off by the end of the text fails here too, because the terminating
            // zero is no continuation byte, so the loop does not run past it.
            if ((*p & 0xC0) != 0x80) return false;
            c = (c << 6) | (*p & 0x3F);
        }
        // The exception lets C0 80 through, the two-byte form of the zero character.
        if (c < least && !(follow == 1 && c == 0)) return false;
    }
    return true;
}

// Whether a class name is in descriptor form ("Lpkg/Name;"), which names no class: some JVMs find
// the class anyway and a checking JVM warns, so the form is refused as not found.
bool isDescriptorName(const char *name) {
    const size_t length = strlen(name);
    return length >= 2 && name[0] == 'L' && name[length - 1] == ';';
}

// What a descriptor's first character says: a primitive's letter, 'V', or 'L' for any reference.
char kindOf(const std::string &descriptor) {
    // An array counts as a reference because a Java array is an object: "[I" gives 'L', "I" gives
    // 'I'. An empty descriptor gives 0, which matches no kind.
    if (descriptor.empty()) return 0;
    return descriptor[0] == '[' ? 'L' : descriptor[0];
}

}  // namespace

// What one handle stands for. Global, LocalClass and User records use ref; Field and Method
// records use the identifier members and leave ref null. The record has no destructor of its own
// that frees JNI references: drop does that according to kind, so erasing a record without drop
// needs its references released elsewhere.
struct CJavaDirectAccess::Record {
    CJavaDirectAccess::Kind kind;
    jobject ref = nullptr;  // Global (listed), LocalClass (ours), User (the service's)
    uint32_t call = 0;      // LocalClass: the call from Java that made it
    int8_t isClass = -1;    // whether ref is a class, once asked
    // Identifiers: the last class or object handle found to fit, so that a script calling one
    // method on one target again and again is checked once (handles are never reused).
    JdaHandle fitsTarget = 0;
    // Identifiers.
    jclass cls = nullptr;  // a global reference of the class the identifier came from
    // Fixed at lookup and compared on use, because JNI's static and instance functions must not be
    // given each other's identifiers.
    bool isStatic = false;
    jfieldID field = nullptr;
    jmethodID method = nullptr;
    std::string name;
    std::string sig;
    std::string value;                 // a field's type, a method's result type
    // Runs parallel to paramClasses: index k in both describes the same parameter.
    std::vector<std::string> params;   // a method's parameter types
    std::vector<jclass> paramClasses;  // global references, null for primitives
    jclass typeClass = nullptr;        // a reference field's type
};

// ---- The reference list ----

CGlobalRefList::~CGlobalRefList() { clear(); }

// Takes over a local reference and returns the list's global one, or null. Once there is an
// environment the local reference is gone whether or not the rest succeeds, so the caller must not
// use or delete it afterwards.
jobject CGlobalRefList::add(jobject local) {
    if (local == nullptr) return nullptr;
    JNIEnv *env = *env_;
    if (env == nullptr) return nullptr;
    jobject global = env->NewGlobalRef(local);
    env->DeleteLocalRef(local);
    if (global == nullptr) return nullptr;
    Node *node = new (std::nothrow) Node{global, tail_, nullptr};
    if (node == nullptr) {
        // With no node to remember it, the global reference could not be found again by remove or
        // clear.
        env->DeleteGlobalRef(global);
        return nullptr;
    }
    if (tail_ != nullptr)
        tail_->next = node;
    else
        head_ = node;
    tail_ = node;
    return global;
}

// Matches the reference value itself, not the object behind it: two global references to one
// object are separate entries. The search starts at the tail, so recently added references are
// found first. An unknown reference changes nothing.
void CGlobalRefList::remove(jobject ref) {
    if (ref == nullptr) return;
    for (Node *n = tail_; n != nullptr; n = n->prev) {
        if (n->ref != ref) continue;
        // The node is unlinked and freed even without an environment, so the list stays
        // consistent.
        if (*env_ != nullptr) (*env_)->DeleteGlobalRef(n->ref);
        (n->prev != nullptr ? n->prev->next : head_) = n->next;
        (n->next != nullptr ? n->next->prev : tail_) = n->prev;
        delete n;
        return;
    }
}

// Frees the nodes from the head. Records that still name these references must be gone or dropped
// with them, as DeleteAllGlobalRef does.
void CGlobalRefList::clear() {
    while (head_ != nullptr) {
        Node *n = head_;
        head_ = n->next;
        if (*env_ != nullptr) (*env_)->DeleteGlobalRef(n->ref);
        delete n;
    }
    tail_ = nullptr;
}

// ---- Life cycle ----

CJavaDirectAccess::CJavaDirectAccess(CPlayer *player)
    : player_(player), projectPath_("./"), refs_(new CGlobalRefList(&jniEnv_)) {
    // Starting room for converted arguments; argumentsFor enlarges it for methods with more than
    // eight parameters.
    values_.resize(8);
    pending_.resize(kQueueStep);
}

CJavaDirectAccess::~CJavaDirectAccess() {
    // The environment is refreshed first because the releases below go through jniEnv_. refs_ is
    // deleted last, since DestroyJavaVM still uses it and the list reads jniEnv_ through a
    // pointer.
    env();
    DestroyJavaVM();
    clearQueue();
    delete refs_;
}

// Offers no other interface: the output is set to null and the same refusal code is returned
// whatever is asked for.
int32_t CJavaDirectAccess::QueryInterface(PZGUID &, void **out) {
    if (out != nullptr) *out = nullptr;
    return kRjNoInterface;
}

int32_t CJavaDirectAccess::AddRef() { return ++refCount_; }

int32_t CJavaDirectAccess::Release() {
    // The count is kept in a local because the object may be deleted on the next line and its
    // member can no longer be read.
    const int32_t count = --refCount_;
    if (count == 0) delete this;
    return count;
}

extern "C" int32_t CreateIJavaDirectAccess(IJavaDirectAccess **out, CPlayer *player) {
    if (out == nullptr) return kRjNoInterface;
    *out = new (std::nothrow) CJavaDirectAccess(player);
    return *out != nullptr ? 0 : kRjNoInterface;
}

// Fetches the environment anew from the player's instance, since a JNIEnv belongs to one thread
// and one from an earlier call may not fit. Without an instance the value given to SetJNIEnv
// stays. Entry points call this before helpers that read jniEnv_ directly.
JNIEnv *CJavaDirectAccess::env() {
    if (player_ != nullptr && player_->instance != nullptr) {
        JNIEnv *current = nullptr;
        AndroidJNI_GetJNIInfo(player_->instance, &current, nullptr);
        jniEnv_ = current;
    }
    return jniEnv_;
}

// Returns true when an exception was pending, which callers treat as failure of the JNI call just
// made. It must run before the next ordinary JNI call, as most of those are not allowed with an
// exception pending.
bool CJavaDirectAccess::exceptionCleared() {
    JNIEnv *e = jniEnv_;
    if (e == nullptr || !e->ExceptionCheck()) return false;
    jthrowable thrown = e->ExceptionOccurred();
    // Cleared before the class name is asked for, because calling getName with the exception still
    // pending is not allowed.
    e->ExceptionClear();
    std::string name = "?";
    // getName_ is still null when binding fails early; the log then shows "?".
    if (thrown != nullptr && getName_ != nullptr) {
        jclass cls = e->GetObjectClass(thrown);
        auto text = static_cast<jstring>(e->CallObjectMethod(cls, getName_));
        if (e->ExceptionCheck()) {
            // getName may throw as well; that second exception is dropped so that none is pending
            // on return.
            e->ExceptionClear();
        } else if (text != nullptr) {
            if (const char *chars = e->GetStringUTFChars(text, nullptr)) {
                name = chars;
                e->ReleaseStringUTFChars(text, chars);
            }
        }
        if (text != nullptr) e->DeleteLocalRef(text);
        e->DeleteLocalRef(cls);
    }
    if (thrown != nullptr) e->DeleteLocalRef(thrown);
    AndroidLogWrite(kPzeLogInfo, "ScriptJDA: Java exception %s cleared", name.c_str());
    return true;
}

// A global reference of a class found by name, or null.
static jclass globalClass(JNIEnv *e, const char *name) {
    // A failed lookup leaves its exception pending here; CreateJavaVM clears it once at the end,
    // after its ok chain has skipped the remaining JNI steps.
    jclass local = e->FindClass(name);
    if (e->ExceptionCheck() || local == nullptr) return nullptr;
    auto global = static_cast<jclass>(e->NewGlobalRef(local));
    e->DeleteLocalRef(local);
    return global;
}

// A method of a class found by name (the class is a system class and is never unloaded), or null.
static jmethodID systemMethod(JNIEnv *e, const char *cls, const char *name, const char *sig) {
    // Only the method ID is kept. It stays valid as long as its class is loaded, so the local
    // class reference can go.
    jclass local = e->FindClass(cls);
    if (e->ExceptionCheck() || local == nullptr) return nullptr;
    jmethodID id = e->GetMethodID(local, name, sig);
    e->DeleteLocalRef(local);
    return e->ExceptionCheck() ? nullptr : id;
}

// Collects the classes, method IDs and charset name used by the other methods. It returns 0 on
// success and failure alike; bound_ tells them apart, and later operations test it. A second call
// while bound does nothing, and the argument is not used.
int32_t CJavaDirectAccess::CreateJavaVM(const char *) {
    if (bound_) return 0;
    charCode_ = player_ != nullptr && player_->codePage == kPzCodePageUtf8 ? CHARA_CODE_UTF8
                                                                           : CHARA_CODE_SJIS;
    if (player_ != nullptr && player_->instance != nullptr) {
        JNIEnv *current = nullptr;
        jobject user = nullptr;
        AndroidJNI_GetJNIInfo(player_->instance, &current, &user);
        // Set before SetUserObject, which makes its global reference through jniEnv_.
        SetJNIEnv(current);
        SetUserObject(user);
    }
    JNIEnv *e = jniEnv_;
    // From here each step runs only if the one before it succeeded, so no lookup is made with a
    // null environment or a pending exception.
    bool ok = e != nullptr;
    if (ok) ok = (classClass_ = globalClass(e, "java/lang/Class")) != nullptr;
    if (ok)
        ok = (getName_ = e->GetMethodID(classClass_, "getName", "()Ljava/lang/String;")) != nullptr;
    if (ok) ok = (stringClass_ = globalClass(e, "java/lang/String")) != nullptr;
    if (ok)
        ok = (stringInit_ = e->GetMethodID(stringClass_, "<init>", "([BLjava/lang/String;)V")) !=
             nullptr;
    if (ok)
        ok = (getBytes_ = e->GetMethodID(stringClass_, "getBytes", "(Ljava/lang/String;)[B")) !=
             nullptr;
    if (ok) {
        // Executable is the common base of Method and Constructor, so this one ID serves
        // describeMethod for ordinary methods and for constructors.
        paramTypes_ = systemMethod(e, "java/lang/reflect/Executable", "getParameterTypes",
                                   "()[Ljava/lang/Class;");
        ok = paramTypes_ != nullptr;
    }
    if (ok) {
        fieldType_ = systemMethod(e, "java/lang/reflect/Field", "getType", "()Ljava/lang/Class;");
        ok = fieldType_ != nullptr;
    }
    if (ok) {
        // The encoding name is turned into a Java string once, at binding; CreateJString and
        // JStrToPZStr use charsetName_ and do not look at charCode_.
        jstring name = e->NewStringUTF(CHARA_CODE_STR[charCode_ == CHARA_CODE_UTF8 ? 1 : 0]);
        ok = !e->ExceptionCheck() && name != nullptr;
        if (ok) {
            charsetName_ = e->NewGlobalRef(name);
            e->DeleteLocalRef(name);
            ok = charsetName_ != nullptr;
        }
    }
    if (!ok) {
        // Cleared while getName_ may still be set, so that the log can name the exception; the
        // release below nulls it.
        if (e != nullptr) exceptionCleared();
        bound_ = true;  // so that the release below runs in full
        DestroyJavaVM();
        return 0;
    }
    bound_ = true;
    return 0;
}

// Releases everything held from Java and returns to the unbound state. Listed objects go first in
// bulk, then the remaining records, then the fixed references. The order matters for
// DeleteAllGlobalRef, which does nothing once bound_ is false.
void CJavaDirectAccess::DestroyJavaVM() {
    DeleteAllGlobalRef();
    dropAll();
    JNIEnv *e = jniEnv_;
    for (jobject *ref : {&charsetName_, reinterpret_cast<jobject *>(&stringClass_),
                         reinterpret_cast<jobject *>(&classClass_), &userObject_}) {
        if (*ref != nullptr && e != nullptr) e->DeleteGlobalRef(*ref);
        *ref = nullptr;
    }
    // The method IDs need no release, but nulling them makes JStrToPZStr and exceptionCleared skip
    // their Java calls when unbound.
    stringInit_ = getBytes_ = getName_ = paramTypes_ = fieldType_ = nullptr;
    bound_ = false;
}

// ---- Records ----

JdaHandle CJavaDirectAccess::enrol(std::unique_ptr<Record> record) {
    // The handle number comes from the shared registry, which gets the record's address; the
    // unique_ptr keeps that address stable when the map changes. If registration gives 0 the
    // record is destroyed without drop, so listed and GetObjectClass release their reference
    // themselves.
    const int32_t id = PzeRegisterHandle(PzeHandleKind::JavaAccess, record.get());
    if (id == 0) return 0;
    records_.emplace(id, std::move(record));
    return id;
}

// Releases what the record owns according to its kind, then its registry entry, then the record.
// Pointers from find to this record are dead afterwards. An unknown handle is ignored.
void CJavaDirectAccess::drop(JdaHandle id) {
    auto found = records_.find(id);
    if (found == records_.end()) return;
    Record &r = *found->second;
    JNIEnv *e = jniEnv_;
    switch (r.kind) {
        case Kind::Global:
            // The list owns this reference and deletes it; deleting it here as well would free it
            // twice.
            refs_->remove(r.ref);
            break;
        case Kind::LocalClass:
            if (e != nullptr) e->DeleteGlobalRef(r.ref);
            break;
        case Kind::User:
            // The reference belongs to userObject_ and outlives the handle; forgetting the number
            // makes GetUserObject enrol a new record next time.
            userHandle_ = 0;
            break;
        case Kind::Field:
        case Kind::Method:
            if (e != nullptr) {
                e->DeleteGlobalRef(r.cls);
                if (r.typeClass != nullptr) e->DeleteGlobalRef(r.typeClass);
                for (jclass c : r.paramClasses) {
                    if (c != nullptr) e->DeleteGlobalRef(c);
                }
            }
            break;
    }
    // Done before the erase because the registry is handed the address of the record.
    PzeReleaseHandle(PzeHandleKind::JavaAccess, id, &r);
    records_.erase(found);
}

void CJavaDirectAccess::dropAll() {
    while (!records_.empty()) drop(records_.begin()->first);
}

uint32_t CJavaDirectAccess::currentCall() const {
    // The instance's count of calls from Java, used as a stamp on LocalClass records; it is 0 when
    // there is no instance.
    return player_ != nullptr && player_->instance != nullptr ? player_->instance->nativeCalls : 0;
}

// Resolves a handle, or gives null for 0, unknown and expired ones. A class handle made during
// call 7 is dropped on the first lookup during call 8. Because of this, a mere lookup can change
// records_.
CJavaDirectAccess::Record *CJavaDirectAccess::find(JdaHandle id) {
    if (id == 0) return nullptr;
    auto found = records_.find(id);
    if (found == records_.end()) return nullptr;
    Record *r = found->second.get();
    if (r->kind == Kind::LocalClass && r->call != currentCall()) {
        drop(id);
        return nullptr;
    }
    return r;
}

void CJavaDirectAccess::sweepLocalClasses() {
    // The handles are collected first, as find may erase from the map and must not do so while it
    // is being walked. Those made in the current call survive.
    std::vector<JdaHandle> dead;
    for (auto &[id, r] : records_) {
        if (r->kind == Kind::LocalClass) dead.push_back(id);
    }
    for (JdaHandle id : dead) find(id);
}

// The JNI reference behind a handle, still owned by the record, so callers must not delete it.
// Class handles pass too, since a class is itself a Java object; field and method handles give
// null.
jobject CJavaDirectAccess::objectOf(JdaHandle id) {
    Record *r = find(id);
    if (r == nullptr || r->kind == Kind::Field || r->kind == Kind::Method) return nullptr;
    return r->ref;
}

jclass CJavaDirectAccess::classOf(JdaHandle id) {
    Record *r = find(id);
    if (r == nullptr || r->kind == Kind::Field || r->kind == Kind::Method) return nullptr;
    // Asked from JNI once and then remembered, as a reference does not change its object. There
    // must be an environment by now; callers check env() first.
    if (r->isClass < 0) r->isClass = jniEnv_->IsInstanceOf(r->ref, classClass_) ? 1 : 0;
    return r->isClass != 0 ? static_cast<jclass>(r->ref) : nullptr;
}

// True when cls is the identifier's class or derives from it. An identifier taken from Object fits
// String, but one taken from String does not fit Object. boundTo resolves the target first, so
// handle 0 does not reach the comparison with an unset fitsTarget.
bool CJavaDirectAccess::fitsClass(Record &id, JdaHandle target, jclass cls) {
    if (id.fitsTarget == target) return true;
    if (!jniEnv_->IsAssignableFrom(cls, id.cls)) return false;
    id.fitsTarget = target;
    return true;
}

// The same check for an instance. Both can share fitsTarget because an identifier is either static
// or not, so one record goes through only one of them.
bool CJavaDirectAccess::fitsObject(Record &id, JdaHandle target, jobject obj) {
    if (id.fitsTarget == target) return true;
    if (!jniEnv_->IsInstanceOf(obj, id.cls)) return false;
    id.fitsTarget = target;
    return true;
}

// Turns a local reference into a script handle and consumes it. A null reference gives 0, so for
// object results a script cannot tell a Java null from a failed operation.
JdaHandle CJavaDirectAccess::listed(jobject local) {
    jobject global = refs_->add(local);
    if (global == nullptr) return 0;
    auto record = std::make_unique<Record>();
    record->kind = Kind::Global;
    record->ref = global;
    const JdaHandle id = enrol(std::move(record));
    // Without a handle the script could not release the object, so it leaves the list again.
    if (id == 0) refs_->remove(global);
    return id;
}

// ---- Classes, objects and identifiers ----

JdaHandle CJavaDirectAccess::FindClass(const char *name) {
    if (!bound_ || name == nullptr || !isJniText(name) || isDescriptorName(name) ||
        env() == nullptr)
        return 0;
    jclass local = jniEnv_->FindClass(name);
    // A class that is not found throws; this clears it and reports 0.
    if (exceptionCleared()) return 0;
    return listed(local);
}

JdaHandle CJavaDirectAccess::GetObjectClass(JdaHandle obj) {
    if (!bound_ || env() == nullptr) return 0;
    // Expired class handles would otherwise stay until looked up again, so a script that asks for
    // a class in every call would pile up records and global references.
    sweepLocalClasses();
    jobject o = objectOf(obj);
    if (o == nullptr) return 0;
    jclass local = jniEnv_->GetObjectClass(o);
    if (local == nullptr) return 0;
    // Held as a global reference of our own, so that the call's local frame does not fill up;
    // the handle still dies with the call from Java that made it.
    jobject global = jniEnv_->NewGlobalRef(local);
    jniEnv_->DeleteLocalRef(local);
    if (global == nullptr) return 0;
    auto record = std::make_unique<Record>();
    record->kind = Kind::LocalClass;
    record->ref = global;
    // Stamped with the current call, which find compares later.
    record->call = currentCall();
    const JdaHandle id = enrol(std::move(record));
    if (id == 0) jniEnv_->DeleteGlobalRef(global);
    return id;
}

// Splits the signature and fetches the parameter classes. "(I[FLjava/lang/String;)V" gives the
// parameters "I", "[F" and "Ljava/lang/String;" and the result "V". On false the record may be
// partly filled.
bool CJavaDirectAccess::describeMethod(Record &r) {
    const char *p = r.sig.c_str();
    if (*p != '(') return false;
    ++p;
    while (*p != ')') {
        const char *end = typeEnd(p);
        // A missing ')' ends here as well: typeEnd gives null at the terminating zero.
        if (end == nullptr || *p == 'V') return false;
        r.params.emplace_back(p, end);
        p = end;
    }
    const char *end = typeEnd(++p);
    if (end == nullptr || *end != '\0') return false;
    r.value.assign(p, end);
    JNIEnv *e = jniEnv_;
    // The classes come from the method itself through reflection, so they are the ones its own
    // class loader resolved, which a lookup by name might not find.
    jobject reflected = e->ToReflectedMethod(r.cls, r.method, r.isStatic);
    if (exceptionCleared() || reflected == nullptr) return false;
    auto types = static_cast<jobjectArray>(e->CallObjectMethod(reflected, paramTypes_));
    e->DeleteLocalRef(reflected);
    if (exceptionCleared() || types == nullptr) return false;
    // The parsed signature and Java must agree on the number, or the indices used by argumentsFor
    // would not match.
    bool ok = e->GetArrayLength(types) == static_cast<jsize>(r.params.size());
    for (size_t k = 0; ok && k < r.params.size(); ++k) {
        jclass global = nullptr;
        if (kindOf(r.params[k]) == 'L') {
            jobject type = e->GetObjectArrayElement(types, static_cast<jsize>(k));
            if (exceptionCleared() || type == nullptr) {
                ok = false;
                break;
            }
            global = static_cast<jclass>(e->NewGlobalRef(type));
            e->DeleteLocalRef(type);
            ok = global != nullptr;
        }
        // Primitives get a null entry so that the index stays the parameter's position.
        r.paramClasses.push_back(global);
    }
    e->DeleteLocalRef(types);
    return ok;
}

// For a reference field the class of its type is fetched too, because setField tests new values
// against it; primitive fields need just the descriptor.
bool CJavaDirectAccess::describeField(Record &r) {
    const char *end = typeEnd(r.sig.c_str());
    if (end == nullptr || *end != '\0' || r.sig[0] == 'V') return false;
    r.value = r.sig;
    if (kindOf(r.value) != 'L') return true;
    JNIEnv *e = jniEnv_;
    jobject reflected = e->ToReflectedField(r.cls, r.field, r.isStatic);
    if (exceptionCleared() || reflected == nullptr) return false;
    jobject type = e->CallObjectMethod(reflected, fieldType_);
    e->DeleteLocalRef(reflected);
    if (exceptionCleared() || type == nullptr) return false;
    r.typeClass = static_cast<jclass>(e->NewGlobalRef(type));
    e->DeleteLocalRef(type);
    return r.typeClass != nullptr;
}

// The shared path of the four ID lookups. The text and class checks come before JNI sees anything,
// since it does not verify names itself. Identifier handles last until DestroyJavaVM;
// DeleteGlobalRef leaves them alone.
JdaHandle CJavaDirectAccess::identifier(JdaHandle cls, const char *name, const char *sig,
                                        bool isStatic, bool method) {
    if (!bound_ || name == nullptr || sig == nullptr || !isJniText(name) || !isJniText(sig) ||
        env() == nullptr)
        return 0;
    jclass c = classOf(cls);
    if (c == nullptr) return 0;
    const Kind kind = method ? Kind::Method : Kind::Field;
    // The same identifier asked for again (a script may ask every frame) keeps its handle.
    for (auto &[id, r] : records_) {
        if (r->kind == kind && r->isStatic == isStatic && r->name == name && r->sig == sig &&
            jniEnv_->IsSameObject(r->cls, c))
            return id;
    }
    auto record = std::make_unique<Record>();
    Record &r = *record;
    r.kind = kind;
    r.isStatic = isStatic;
    r.name = name;
    r.sig = sig;
    JNIEnv *e = jniEnv_;
    if (method) {
        r.method = isStatic ? e->GetStaticMethodID(c, name, sig) : e->GetMethodID(c, name, sig);
    } else {
        r.field = isStatic ? e->GetStaticFieldID(c, name, sig) : e->GetFieldID(c, name, sig);
    }
    // An unknown member throws NoSuchFieldError or NoSuchMethodError, which is cleared here and
    // becomes 0.
    if (exceptionCleared() || (r.method == nullptr && r.field == nullptr)) return 0;
    // A constructor is only reached through NewObject, never as a static method.
    if (method && isStatic && r.name == "<init>") return 0;
    // This is the class the script asked, not the one that declares the member. A field found
    // through a derived class therefore fits only targets of that derived class, even if a base
    // declares it.
    r.cls = static_cast<jclass>(e->NewGlobalRef(c));
    if (r.cls == nullptr) return 0;
    const bool described = method ? describeMethod(r) : describeField(r);
    const JdaHandle id = described ? enrol(std::move(record)) : 0;
    if (id == 0) {
        // Not enrolled: release what the record holds.
        if (record) {
            e->DeleteGlobalRef(record->cls);
            if (record->typeClass != nullptr) e->DeleteGlobalRef(record->typeClass);
            for (jclass p : record->paramClasses) {
                if (p != nullptr) e->DeleteGlobalRef(p);
            }
        }
    }
    return id;
}

JdaHandle CJavaDirectAccess::GetStaticFieldID(JdaHandle cls, const char *name, const char *sig) {
    return identifier(cls, name, sig, true, false);
}
JdaHandle CJavaDirectAccess::GetFieldID(JdaHandle cls, const char *name, const char *sig) {
    return identifier(cls, name, sig, false, false);
}
JdaHandle CJavaDirectAccess::GetStaticMethodID(JdaHandle cls, const char *name, const char *sig) {
    return identifier(cls, name, sig, true, true);
}
JdaHandle CJavaDirectAccess::GetMethodID(JdaHandle cls, const char *name, const char *sig) {
    return identifier(cls, name, sig, false, true);
}

// ---- Fields ----

// Whether a field type or a method's result type fits the operation's kind (Result's order).
static bool fits(const std::string &type, int kind) {
    // The match is exact and nothing is widened, so a long or double member fits none of the
    // kinds. A constructor's descriptor ends in V, which is why NewObject asks for Void.
    switch (kind) {
        case 1:
            return type == "Z";
        case 2:
            return type == "I";
        case 3:
            return type == "F";
        case 4:  // a text: any reference type; the value is checked against String
        case 5:
            return kindOf(type) == 'L';
        default:
            return type == "V";
    }
}

// All checks ahead of a field access, as JNI itself does not verify that field, type and target
// belong together. Gives the record and, in *on, the class or object to act on; null means no
// access.
CJavaDirectAccess::Record *CJavaDirectAccess::fieldFor(JdaHandle target, JdaHandle field,
                                                       bool isStatic, Result kind, jobject *on) {
    if (!bound_ || env() == nullptr) return nullptr;
    Record *r = find(field);
    if (r == nullptr || r->kind != Kind::Field || r->isStatic != isStatic) return nullptr;
    if (!fits(r->value, static_cast<int>(kind))) return nullptr;
    // Resolving the target may drop an expired class record, but not r, which is a Field record.
    return boundTo(*r, target, isStatic, on) ? r : nullptr;
}

// Resolves the target before the fit is tested, so a dead handle is refused even if it is the one
// remembered in fitsTarget.
bool CJavaDirectAccess::boundTo(Record &r, JdaHandle target, bool isStatic, jobject *on) {
    if (isStatic) {
        jclass c = classOf(target);
        if (c == nullptr || !fitsClass(r, target, c)) return false;
        *on = c;
    } else {
        jobject o = objectOf(target);
        if (o == nullptr || !fitsObject(r, target, o)) return false;
        *on = o;
    }
    return true;
}

bool CJavaDirectAccess::acceptsString(jclass type) {
    // True for String and for what it extends or implements, such as Object and CharSequence.
    return type != nullptr && jniEnv_->IsAssignableFrom(stringClass_, type);
}

// Reads a field after the checks of fieldFor. For the String and Object kinds out->l is a local
// reference that the caller must consume, which resultText and listed do.
bool CJavaDirectAccess::getField(JdaHandle target, JdaHandle field, bool isStatic, Result kind,
                                 jvalue *out) {
    jobject on = nullptr;
    Record *r = fieldFor(target, field, isStatic, kind, &on);
    if (r == nullptr) return false;
    JNIEnv *e = jniEnv_;
    // Used in the static branches alone; for an instance field the object is no class and the cast
    // value is not touched.
    auto c = static_cast<jclass>(on);
    jfieldID f = r->field;
    switch (kind) {
        case Result::Boolean:
            out->z = isStatic ? e->GetStaticBooleanField(c, f) : e->GetBooleanField(on, f);
            break;
        case Result::Int:
            out->i = isStatic ? e->GetStaticIntField(c, f) : e->GetIntField(on, f);
            break;
        case Result::Float:
            out->f = isStatic ? e->GetStaticFloatField(c, f) : e->GetFloatField(on, f);
            break;
        default:
            out->l = isStatic ? e->GetStaticObjectField(c, f) : e->GetObjectField(on, f);
            break;
    }
    return !exceptionCleared();
}

void CJavaDirectAccess::setField(JdaHandle target, JdaHandle field, bool isStatic, Result kind,
                                 jvalue value) {
    jobject on = nullptr;
    Record *r = fieldFor(target, field, isStatic, kind, &on);
    if (r == nullptr) return;
    JNIEnv *e = jniEnv_;
    auto c = static_cast<jclass>(on);
    jfieldID f = r->field;
    switch (kind) {
        case Result::Boolean:
            isStatic ? e->SetStaticBooleanField(c, f, value.z) : e->SetBooleanField(on, f, value.z);
            break;
        case Result::Int:
            isStatic ? e->SetStaticIntField(c, f, value.i) : e->SetIntField(on, f, value.i);
            break;
        case Result::Float:
            isStatic ? e->SetStaticFloatField(c, f, value.f) : e->SetFloatField(on, f, value.f);
            break;
        // Covers String and Object. JNI would store a wrong type without complaint, hence the test
        // against typeClass: a text for an Integer field is dropped and the field keeps its value.
        default:
            // The value must be null or of the field's type.
            if (value.l != nullptr && !e->IsInstanceOf(value.l, r->typeClass)) return;
            isStatic ? e->SetStaticObjectField(c, f, value.l) : e->SetObjectField(on, f, value.l);
            break;
    }
    exceptionCleared();
}

void CJavaDirectAccess::setStringField(JdaHandle target, JdaHandle field, bool isStatic,
                                       const char *value) {
    // The environment is refreshed here because CreateJString uses it before fieldFor does.
    if (!bound_ || env() == nullptr) return;
    jvalue v{};
    v.l = value != nullptr ? CreateJString(value) : nullptr;
    setField(target, field, isStatic, Result::String, v);
    if (v.l != nullptr) jniEnv_->DeleteLocalRef(v.l);
}

void CJavaDirectAccess::setObjectField(JdaHandle target, JdaHandle field, bool isStatic,
                                       JdaHandle value) {
    if (!bound_ || env() == nullptr) return;
    jvalue v{};
    v.l = objectOf(value);
    // Handle 0 means null and is stored as such; any other handle that gives no object leaves the
    // field unchanged.
    if (value != 0 && v.l == nullptr) return;
    setField(target, field, isStatic, Result::Object, v);
}

// Converts a text result and consumes the local reference. A value that is not a String, possible
// when the declared type is Object, is treated like null. The text is kept in resultText_, so the
// returned pointer holds only until the next text result.
const char *CJavaDirectAccess::resultText(jobject string) {
    if (string != nullptr && !jniEnv_->IsInstanceOf(string, stringClass_)) {
        jniEnv_->DeleteLocalRef(string);
        string = nullptr;
    }
    resultText_ = JStrToPZStr(static_cast<jstring>(string));
    if (string != nullptr) jniEnv_->DeleteLocalRef(string);
    return resultText_.const_ptr();
}

bool CJavaDirectAccess::GetStaticBooleanField(JdaHandle cls, JdaHandle field) {
    jvalue v{};
    return getField(cls, field, true, Result::Boolean, &v) && v.z == 1;
}
int32_t CJavaDirectAccess::GetStaticIntField(JdaHandle cls, JdaHandle field) {
    jvalue v{};
    return getField(cls, field, true, Result::Int, &v) ? v.i : 0;
}
float CJavaDirectAccess::GetStaticFloatField(JdaHandle cls, JdaHandle field) {
    jvalue v{};
    return getField(cls, field, true, Result::Float, &v) ? v.f : 0.0f;
}
const char *CJavaDirectAccess::GetStaticStringField(JdaHandle cls, JdaHandle field) {
    jvalue v{};
    // Unbound gives a null pointer, while a failed read on a bound object goes through resultText
    // with no string.
    if (!bound_) return nullptr;
    return resultText(getField(cls, field, true, Result::String, &v) ? v.l : nullptr);
}
JdaHandle CJavaDirectAccess::GetStaticObjectField(JdaHandle cls, JdaHandle field) {
    jvalue v{};
    return getField(cls, field, true, Result::Object, &v) ? listed(v.l) : 0;
}
bool CJavaDirectAccess::GetBooleanField(JdaHandle obj, JdaHandle field) {
    jvalue v{};
    return getField(obj, field, false, Result::Boolean, &v) && v.z == 1;
}
int32_t CJavaDirectAccess::GetIntField(JdaHandle obj, JdaHandle field) {
    jvalue v{};
    return getField(obj, field, false, Result::Int, &v) ? v.i : 0;
}
float CJavaDirectAccess::GetFloatField(JdaHandle obj, JdaHandle field) {
    jvalue v{};
    return getField(obj, field, false, Result::Float, &v) ? v.f : 0.0f;
}
const char *CJavaDirectAccess::GetStringField(JdaHandle obj, JdaHandle field) {
    jvalue v{};
    if (!bound_) return nullptr;
    return resultText(getField(obj, field, false, Result::String, &v) ? v.l : nullptr);
}
JdaHandle CJavaDirectAccess::GetObjectField(JdaHandle obj, JdaHandle field) {
    jvalue v{};
    return getField(obj, field, false, Result::Object, &v) ? listed(v.l) : 0;
}

void CJavaDirectAccess::SetStaticBooleanField(JdaHandle cls, JdaHandle field, bool value) {
    jvalue v{};
    v.z = value ? JNI_TRUE : JNI_FALSE;
    setField(cls, field, true, Result::Boolean, v);
}
void CJavaDirectAccess::SetStaticIntField(JdaHandle cls, JdaHandle field, int32_t value) {
    jvalue v{};
    v.i = value;
    setField(cls, field, true, Result::Int, v);
}
void CJavaDirectAccess::SetStaticFloatField(JdaHandle cls, JdaHandle field, float value) {
    jvalue v{};
    v.f = value;
    setField(cls, field, true, Result::Float, v);
}
void CJavaDirectAccess::SetStaticStringField(JdaHandle cls, JdaHandle field, const char *value) {
    setStringField(cls, field, true, value);
}
void CJavaDirectAccess::SetStaticObjectField(JdaHandle cls, JdaHandle field, JdaHandle value) {
    setObjectField(cls, field, true, value);
}
void CJavaDirectAccess::SetBooleanField(JdaHandle obj, JdaHandle field, bool value) {
    jvalue v{};
    v.z = value ? JNI_TRUE : JNI_FALSE;
    setField(obj, field, false, Result::Boolean, v);
}
void CJavaDirectAccess::SetIntField(JdaHandle obj, JdaHandle field, int32_t value) {
    jvalue v{};
    v.i = value;
    setField(obj, field, false, Result::Int, v);
}
void CJavaDirectAccess::SetFloatField(JdaHandle obj, JdaHandle field, float value) {
    jvalue v{};
    v.f = value;
    setField(obj, field, false, Result::Float, v);
}
void CJavaDirectAccess::SetStringField(JdaHandle obj, JdaHandle field, const char *value) {
    setStringField(obj, field, false, value);
}
void CJavaDirectAccess::SetObjectField(JdaHandle obj, JdaHandle field, JdaHandle value) {
    setObjectField(obj, field, false, value);
}

// ---- Calls ----

CJavaDirectAccess::Record *CJavaDirectAccess::methodFor(JdaHandle target, JdaHandle method,
                                                        bool isStatic, Result kind, jobject *on) {
    Record *r = find(method);
    if (r == nullptr || r->kind != Kind::Method || r->isStatic != isStatic) return nullptr;
    if (!fits(r->value, static_cast<int>(kind))) return nullptr;
    if (!isStatic) {
        if (on == nullptr) return r;  // a constructor: NewObject checks its class
        // Running a constructor on an existing object through CallVoidMethod is refused.
        if (r->name == "<init>") return nullptr;
    }
    return boundTo(*r, target, isStatic, on) ? r : nullptr;
}

// Converts the queued arguments into values_, one per parameter. Java arrays made on the way are
// also noted in arrays, and stay there when this returns false, so the caller must release them in
// both cases.
bool CJavaDirectAccess::argumentsFor(const Record &m, std::vector<jarray> &arrays) {
    const size_t n = m.params.size();
    // JNI takes no argument count and would read past the values if too few were given.
    if (static_cast<size_t>(pendingCount_) != n) return false;
    if (values_.size() < n) values_.resize(n);
    arrays.assign(n, nullptr);
    JNIEnv *e = jniEnv_;
    for (size_t k = 0; k < n; ++k) {
        const SCRIPTARG &a = pending_[k];
        jvalue &v = values_[k];
        // Cleared so that nothing remains from an earlier call; the paths below that break without
        // a value thus pass null.
        v = jvalue{};
        // Int and bool arguments both store value.i and can stand in for each other. Floats are
        // not converted to integers, nor integers to floats.
        const bool integral = a.type == kJdaArgInt || a.type == kJdaArgBool;
        switch (kindOf(m.params[k])) {
            case 'Z':
                if (!integral) return false;
                // Only the low byte counts: 256 gives false, 257 and -1 give true.
                v.z = (a.value.i & 0xFF) != 0 ? JNI_TRUE : JNI_FALSE;
                break;
            case 'B':
                if (!integral) return false;
                // Keeps the low 8 bits: 200 arrives in Java as -56.
                v.b = static_cast<jbyte>(a.value.i);
                break;
            case 'C':
                if (!integral) return false;
                v.c = static_cast<jchar>(a.value.i);
                break;
            case 'S':
                if (!integral) return false;
                // Keeps the low 16 bits: 70000 arrives as 4464.
                v.s = static_cast<jshort>(a.value.i);
                break;
            case 'I':
                if (!integral) return false;
                v.i = a.value.i;
                break;
            case 'J':
                if (!integral) return false;
                v.j = static_cast<jlong>(a.value.i);
                break;
            case 'F':
                if (a.type != kJdaArgFloat) return false;
                v.f = a.value.f;
                break;
            case 'D':
                if (a.type != kJdaArgFloat) return false;
                v.d = static_cast<double>(a.value.f);
                break;
            default: {  // a reference
                jclass type = m.paramClasses[k];
                if (a.type == kJdaArgString) {
                    if (!acceptsString(type)) return false;
                    // The queue owns this global reference until clearQueue, which runs after the
                    // call. It may be null and is then passed as null.
                    v.l = a.value.string;
                } else if (a.type == kJdaArgInt) {
                    // Content passes objects as their handles; 0 is null.
                    if (a.value.i == 0) break;
                    jobject o = objectOf(a.value.i);
                    // JNI does not check argument types, so an object of the wrong class has to be
                    // stopped here.
                    if (o == nullptr || !e->IsInstanceOf(o, type)) return false;
                    v.l = o;
                } else if (a.type == kJdaArgArray) {
                    // Indexed by the element code, so the order must follow the int, float and
                    // bool constants. The descriptor has to match exactly: an int array is refused
                    // for an Object parameter.
                    static constexpr const char *kArrayTypes[] = {"[I", "[F", "[Z"};
                    if (a.elementType < kJdaArgInt || a.elementType > kJdaArgBool) break;
                    if (m.params[k] != kArrayTypes[a.elementType]) return false;
                    // A count of zero or less makes an empty array, not a null one.
                    const jsize count = a.count > 0 ? a.count : 0;
                    jarray made = a.elementType == kJdaArgInt ? e->NewIntArray(count)
                                  : a.elementType == kJdaArgFloat
                                      ? static_cast<jarray>(e->NewFloatArray(count))
                                      : e->NewBooleanArray(count);
                    if (exceptionCleared()) made = nullptr;
                    // Stored at the parameter's own index, because copyBack pairs arrays[k] with
                    // pending_[k].
                    arrays[k] = made;
                    v.l = made;
                    if (made == nullptr || count == 0 || a.value.data == nullptr) break;
                    if (a.elementType == kJdaArgInt) {
                        e->SetIntArrayRegion(static_cast<jintArray>(made), 0, count,
                                             static_cast<const jint *>(a.value.data));
                    } else if (a.elementType == kJdaArgFloat) {
                        // Java floats have 4 bytes; a script with 8-byte elements has each one
                        // narrowed into this buffer.
                        std::vector<jfloat> f(static_cast<size_t>(count));
                        if (floatSize_ == 4) {
                            memcpy(f.data(), a.value.data, f.size() * sizeof(jfloat));
                        } else if (floatSize_ == 8) {
                            const auto *d = static_cast<const double *>(a.value.data);
                            for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<jfloat>(d[i]);
                        } else {
                            // With any other element size the array goes to Java filled with
                            // zeros, and copyBack skips it as well.
                            break;
                        }
                        e->SetFloatArrayRegion(static_cast<jfloatArray>(made), 0, count, f.data());
                    } else {
                        std::vector<jboolean> z(static_cast<size_t>(count));
                        if (boolSize_ == 1) {
                            memcpy(z.data(), a.value.data, z.size());
                        } else if (boolSize_ == 2) {
                            const auto *w = static_cast<const int16_t *>(a.value.data);
                            // Any non-zero element is true, so the scripts' -1 and 1 both arrive
                            // as true.
                            for (size_t i = 0; i < z.size(); ++i) z[i] = w[i] != 0;
                        } else if (boolSize_ == 4) {
                            const auto *w = static_cast<const int32_t *>(a.value.data);
                            for (size_t i = 0; i < z.size(); ++i) z[i] = w[i] != 0;
                        } else {
                            break;
                        }
                        e->SetBooleanArrayRegion(static_cast<jbooleanArray>(made), 0, count,
                                                 z.data());
                    }
                } else {
                    return false;
                }
                break;
            }
        }
    }
    return true;
}

// Writes the arrays' contents back into the script's buffers, so that changes made by Java are
// seen there. It needs the queue as it was for the call, so it must run before releaseArguments.
void CJavaDirectAccess::copyBack(const std::vector<jarray> &arrays) {
    JNIEnv *e = jniEnv_;
    for (size_t k = 0; k < arrays.size(); ++k) {
        const SCRIPTARG &a = pending_[k];
        jarray made = arrays[k];
        const jsize count = a.count > 0 ? a.count : 0;
        if (made == nullptr || count == 0 || a.value.data == nullptr) continue;
        if (a.elementType == kJdaArgInt) {
            e->GetIntArrayRegion(static_cast<jintArray>(made), 0, count,
                                 static_cast<jint *>(a.value.data));
        } else if (a.elementType == kJdaArgFloat) {
            // Sizes that could not be converted on the way in are not written on the way out,
            // leaving the script's buffer as it was.
            if (floatSize_ != 4 && floatSize_ != 8) continue;
            std::vector<jfloat> f(static_cast<size_t>(count));
            e->GetFloatArrayRegion(static_cast<jfloatArray>(made), 0, count, f.data());
            if (floatSize_ == 4) {
                memcpy(a.value.data, f.data(), f.size() * sizeof(jfloat));
            } else {
                auto *d = static_cast<double *>(a.value.data);
                for (size_t i = 0; i < f.size(); ++i) d[i] = f[i];
            }
        } else {
            if (boolSize_ != 1 && boolSize_ != 2 && boolSize_ != 4) continue;
            std::vector<jboolean> z(static_cast<size_t>(count));
            e->GetBooleanArrayRegion(static_cast<jbooleanArray>(made), 0, count, z.data());
            if (boolSize_ == 1) {
                memcpy(a.value.data, z.data(), z.size());
            } else if (boolSize_ == 2) {
                auto *w = static_cast<int16_t *>(a.value.data);
                // In 16-bit elements true is written as -1, with all bits set; in 32-bit elements
                // it is 1. Elements 1, 0, 1 from Java become -1, 0, -1 in the first case.
                for (size_t i = 0; i < z.size(); ++i) w[i] = z[i] != 0 ? -1 : 0;
            } else {
                auto *w = static_cast<int32_t *>(a.value.data);
                for (size_t i = 0; i < z.size(); ++i) w[i] = z[i] != 0 ? 1 : 0;
            }
        }
        exceptionCleared();
    }
}

// Ends a call attempt: frees the Java arrays and empties the queue. Deleting the local references
// at once keeps a script that makes many calls within one native call from filling the local
// frame.
void CJavaDirectAccess::releaseArguments(std::vector<jarray> &arrays) {
    JNIEnv *e = jniEnv_;
    for (jarray made : arrays) {
        if (made != nullptr && e != nullptr) e->DeleteLocalRef(made);
    }
    arrays.clear();
    clearQueue();
}

// The common path of all method calls: environment, checks, conversion, the call, copying back,
// release. *out is written only once the checks have passed, so it must not be read after false.
bool CJavaDirectAccess::call(JdaHandle target, JdaHandle method, bool isStatic, Result kind,
                             jvalue *out) {
    std::vector<jarray> arrays;
    // The environment of this call is taken first, bound or not: releasing queued texts needs it.
    if (env() == nullptr || !bound_) {
        releaseArguments(arrays);
        return false;
    }
    jobject on = nullptr;
    Record *m = methodFor(target, method, isStatic, kind, &on);
    if (m == nullptr || !argumentsFor(*m, arrays)) {
        // A refused call uses up its arguments too; otherwise they would be counted with those of
        // the next call.
        releaseArguments(arrays);
        return false;
    }
    JNIEnv *e = jniEnv_;
    // Meaningful only for static methods, where on is the class.
    auto c = static_cast<jclass>(on);
    const jvalue *args = values_.data();
    jmethodID id = m->method;
    *out = jvalue{};
    switch (kind) {
        case Result::Void:
            isStatic ? e->CallStaticVoidMethodA(c, id, args) : e->CallVoidMethodA(on, id, args);
            break;
        case Result::Boolean:
            out->z = isStatic ? e->CallStaticBooleanMethodA(c, id, args)
                              : e->CallBooleanMethodA(on, id, args);
            break;
        case Result::Int:
            out->i =
                isStatic ? e->CallStaticIntMethodA(c, id, args) : e->CallIntMethodA(on, id, args);
            break;
        case Result::Float:
            out->f = isStatic ? e->CallStaticFloatMethodA(c, id, args)
                              : e->CallFloatMethodA(on, id, args);
            break;
        default:
            out->l = isStatic ? e->CallStaticObjectMethodA(c, id, args)
                              : e->CallObjectMethodA(on, id, args);
            break;
    }
    // Cleared before copyBack, whose array functions may not run with an exception pending. The
    // arrays are still copied after a throw, so changes made before it reach the script.
    const bool threw = exceptionCleared();
    copyBack(arrays);
    releaseArguments(arrays);
    // The return value of a call that threw is undefined in JNI.
    if (threw) *out = jvalue{};
    return !threw;
}

JdaHandle CJavaDirectAccess::NewObject(JdaHandle cls, JdaHandle ctor) {
    std::vector<jarray> arrays;
    // The environment of this call is taken first, bound or not: releasing queued texts needs it.
    if (env() == nullptr || !bound_) {
        releaseArguments(arrays);
        return 0;
    }
    // No target and a null `on`: methodFor then skips the target check, which is made below
    // instead.
    Record *m = methodFor(0, ctor, false, Result::Void, nullptr);
    jclass c = classOf(cls);
    // The class must be the very one the constructor was looked up in. The fit for derived classes
    // used by other methods would not do, since constructors are not inherited.
    if (m == nullptr || m->name != "<init>" || c == nullptr || !jniEnv_->IsSameObject(c, m->cls) ||
        !argumentsFor(*m, arrays)) {
        releaseArguments(arrays);
        return 0;
    }
    jobject made = jniEnv_->NewObjectA(c, m->method, values_.data());
    const bool threw = exceptionCleared();
    copyBack(arrays);
    releaseArguments(arrays);
    return threw ? 0 : listed(made);
}

void CJavaDirectAccess::CallStaticVoidMethod(JdaHandle cls, JdaHandle method) {
    // Left unset on purpose in these wrappers: call fills it before returning true, and it is not
    // read otherwise.
    jvalue v;
    call(cls, method, true, Result::Void, &v);
}
bool CJavaDirectAccess::CallStaticBooleanMethod(JdaHandle cls, JdaHandle method) {
    jvalue v;
    return call(cls, method, true, Result::Boolean, &v) && v.z == 1;
}
int32_t CJavaDirectAccess::CallStaticIntMethod(JdaHandle cls, JdaHandle method) {
    jvalue v;
    return call(cls, method, true, Result::Int, &v) ? v.i : 0;
}
float CJavaDirectAccess::CallStaticFloatMethod(JdaHandle cls, JdaHandle method) {
    jvalue v;
    return call(cls, method, true, Result::Float, &v) ? v.f : 0.0f;
}
const char *CJavaDirectAccess::CallStaticStringMethod(JdaHandle cls, JdaHandle method) {
    jvalue v;
    // As with text fields, null means unbound, while a failed call gives the text of no string.
    if (!call(cls, method, true, Result::String, &v)) return bound_ ? resultText(nullptr) : nullptr;
    return resultText(v.l);
}
JdaHandle CJavaDirectAccess::CallStaticObjectMethod(JdaHandle cls, JdaHandle method) {
    jvalue v;
    return call(cls, method, true, Result::Object, &v) ? listed(v.l) : 0;
}
void CJavaDirectAccess::CallVoidMethod(JdaHandle obj, JdaHandle method) {
    jvalue v;
    call(obj, method, false, Result::Void, &v);
}
bool CJavaDirectAccess::CallBooleanMethod(JdaHandle obj, JdaHandle method) {
    jvalue v;
    return call(obj, method, false, Result::Boolean, &v) && v.z == 1;
}
int32_t CJavaDirectAccess::CallIntMethod(JdaHandle obj, JdaHandle method) {
    jvalue v;
    return call(obj, method, false, Result::Int, &v) ? v.i : 0;
}
float CJavaDirectAccess::CallFloatMethod(JdaHandle obj, JdaHandle method) {
    jvalue v;
    return call(obj, method, false, Result::Float, &v) ? v.f : 0.0f;
}
const char *CJavaDirectAccess::CallStringMethod(JdaHandle obj, JdaHandle method) {
    jvalue v;
    if (!call(obj, method, false, Result::String, &v))
        return bound_ ? resultText(nullptr) : nullptr;
    return resultText(v.l);
}
JdaHandle CJavaDirectAccess::CallObjectMethod(JdaHandle obj, JdaHandle method) {
    jvalue v;
    return call(obj, method, false, Result::Object, &v) ? listed(v.l) : 0;
}

// ---- References and settings ----

void CJavaDirectAccess::DeleteGlobalRef(JdaHandle ref) {
    if (!bound_ || ref == 0) return;
    env();
    Record *r = find(ref);
    if (r != nullptr && r->kind == Kind::Global) drop(ref);
}

// One handle is kept and returned again as long as its record exists. The record borrows
// userObject_ and holds no reference of its own.
JdaHandle CJavaDirectAccess::GetUserObject() {
    if (!bound_ || userObject_ == nullptr) return 0;
    if (userHandle_ != 0 && find(userHandle_) != nullptr) return userHandle_;
    auto record = std::make_unique<Record>();
    record->kind = Kind::User;
    record->ref = userObject_;
    userHandle_ = enrol(std::move(record));
    return userHandle_;
}

void CJavaDirectAccess::SetProjectPath(const char *path) {
    projectPath_ = CPZStr(path != nullptr ? path : "./");
}

void CJavaDirectAccess::SetUserObject(jobject obj) {
    JNIEnv *e = jniEnv_;
    // The old handle goes first, because its record points at the reference about to be deleted; a
    // script still holding it gets nothing from find.
    if (userHandle_ != 0) drop(userHandle_);
    // A reference of our own: the instance may replace (and release) its object meanwhile.
    if (userObject_ != nullptr && e != nullptr) e->DeleteGlobalRef(userObject_);
    userObject_ = obj != nullptr && e != nullptr ? e->NewGlobalRef(obj) : nullptr;
}

// Drops the listed records without touching their references and then clears the list in one go,
// which avoids a list search for each. Class handles, identifiers and the user object stay.
void CJavaDirectAccess::DeleteAllGlobalRef() {
    if (!bound_) return;
    env();
    std::vector<JdaHandle> listedIds;
    for (auto &[id, r] : records_) {
        if (r->kind == Kind::Global) listedIds.push_back(id);
    }
    for (JdaHandle id : listedIds) {
        Record &r = *records_[id];
        PzeReleaseHandle(PzeHandleKind::JavaAccess, id, &r);
        records_.erase(id);
    }
    refs_->clear();
}

// Lasts only until the next env() when the player has an instance, which then supplies its own
// value.
void CJavaDirectAccess::SetJNIEnv(JNIEnv *e) { jniEnv_ = e; }
void CJavaDirectAccess::SetCharCode(int code) { charCode_ = code; }
// Bytes per bool element in script arrays; 1, 2 and 4 are handled by argumentsFor and copyBack.
void CJavaDirectAccess::SetScriptArrayBooleanSize(int bytes) { boolSize_ = bytes; }
// Bytes per float element in script arrays; 4 and 8 are handled.
void CJavaDirectAccess::SetScriptArrayFloatSize(int bytes) { floatSize_ = bytes; }

// ---- The argument queue ----

void CJavaDirectAccess::queue(const SCRIPTARG &arg) {
    // Grows in steps of eight: the ninth argument makes 16 slots. The vector does not shrink, and
    // the slots are used again by later calls.
    if (pendingCount_ == static_cast<int>(pending_.size()))
        pending_.resize(pending_.size() + kQueueStep);
    pending_[static_cast<size_t>(pendingCount_++)] = arg;
}

void CJavaDirectAccess::clearQueue() {
    JNIEnv *e = jniEnv_;
    // Strings are the one kind of argument that owns a reference. Slots keep their old contents,
    // but pendingCount_ marks them as unused.
    for (int k = 0; k < pendingCount_; ++k) {
        SCRIPTARG &a = pending_[static_cast<size_t>(k)];
        if (a.type == kJdaArgString && a.value.string != nullptr && e != nullptr)
            e->DeleteGlobalRef(a.value.string);
    }
    pendingCount_ = 0;
}

// For script buffers that go away before the queued call is made. The arguments keep their place
// and length, so Java gets arrays of zeros, and nothing is copied back.
void CJavaDirectAccess::DetachQueuedArrays() {
    for (int k = 0; k < pendingCount_; ++k) {
        SCRIPTARG &a = pending_[static_cast<size_t>(k)];
        if (a.type == kJdaArgArray) a.value.data = nullptr;
    }
}

void CJavaDirectAccess::AddIntParam(int value) {
    SCRIPTARG a{};
    a.type = kJdaArgInt;
    // The same argument also carries objects: for a reference parameter argumentsFor reads the
    // number as a handle, with 0 as null.
    a.value.i = value;
    queue(a);
}

void CJavaDirectAccess::AddFloatParam(float value) {
    SCRIPTARG a{};
    a.type = kJdaArgFloat;
    a.value.f = value;
    queue(a);
}

void CJavaDirectAccess::AddBoolParam(bool value) {
    SCRIPTARG a{};
    a.type = kJdaArgBool;
    a.value.i = value ? 1 : 0;
    queue(a);
}

void CJavaDirectAccess::AddStringParam(const char *text) {
    SCRIPTARG a{};
    a.type = kJdaArgString;
    if (env() != nullptr && text != nullptr) {
        jstring local = CreateJString(text);
        if (local != nullptr) {
            // A global reference, because a local one dies when the native call returns to Java,
            // and the queue may be used after that. clearQueue deletes it.
            a.value.string = jniEnv_->NewGlobalRef(local);
            jniEnv_->DeleteLocalRef(local);
        }
    }
    // Queued even when no string could be made, so that the following arguments keep their
    // positions; Java then gets null.
    queue(a);
}

// The data is not copied here. It is read when the call is made and written after it, so the
// buffer must hold count elements and stay alive until then, unless DetachQueuedArrays is called.
void CJavaDirectAccess::AddArrayParam(int elementType, int count, void *data) {
    SCRIPTARG a{};
    a.type = kJdaArgArray;
    a.count = count;
    a.elementType = elementType;
    a.value.data = data;
    queue(a);
}

// ---- Texts ----

jstring CJavaDirectAccess::CreateJString(const char *text) {
    JNIEnv *e = jniEnv_;
    if (e == nullptr || text == nullptr) return nullptr;
    const auto length = static_cast<jsize>(strlen(text));
    jbyteArray bytes = e->NewByteArray(length);
    if (exceptionCleared() || bytes == nullptr) return nullptr;
    e->SetByteArrayRegion(bytes, 0, length, reinterpret_cast<const jbyte *>(text));
    jstring made = nullptr;
    if (stringClass_ != nullptr) {
        made = static_cast<jstring>(e->NewObject(stringClass_, stringInit_, bytes, charsetName_));
        if (exceptionCleared()) made = nullptr;
    }
    e->DeleteLocalRef(bytes);
    return made;
}

// The reverse way, through getBytes with the same charset. The caller keeps ownership of the
// string reference. A null string, an exception or an unbound object gives a default CPZStr.
CPZStr CJavaDirectAccess::JStrToPZStr(jstring text) {
    JNIEnv *e = jniEnv_;
    if (text == nullptr || e == nullptr || getBytes_ == nullptr) return CPZStr();
    auto bytes = static_cast<jbyteArray>(e->CallObjectMethod(text, getBytes_, charsetName_));
    if (exceptionCleared() || bytes == nullptr) return CPZStr();
    const jsize length = e->GetArrayLength(bytes);
    // One byte more than the text for the terminator: 5 bytes of text ask for a capacity of 6. If
    // the buffer did not get that size, nothing is copied into it.
    CPZStr out(length + 1, 0);
    if (out.get_capacity() == length + 1) {
        e->GetByteArrayRegion(bytes, 0, length, reinterpret_cast<jbyte *>(out.ptr()));
        // GetByteArrayRegion copies exactly length bytes and adds no terminator.
        out.ptr()[length] = '\0';
    }
    e->DeleteLocalRef(bytes);
    return out;
}
