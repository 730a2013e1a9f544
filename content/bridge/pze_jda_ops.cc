// Java-access operations of the script machine: the function and procedure handlers over the
// script machine's Java-access service, and the reader of a Java call's variadic arguments. Every
// operand is read whether or not the service exists, so the next statement starts where it
// should; handles travel as integers.
#include <cstdint>
#include <utility>
#include <vector>

#include "content/bridge/pze_java_access.h"
#include "content/script/pz_ops_values.h"
#include "content/script/pz_script.h"
#include "content/script/pz_script_ops.h"

using pzops::booleanValue;
using pzops::floatValue;
using pzops::integerValue;

namespace {

// Passed with each error raised here, whether for an undefined sub-operation or a refused
// argument.
constexpr const char *kJdaModule = "ScriptJDA";

// Sub-operations.
enum : uint8_t {
    // Both handlers share one numbering. Each First to Last range holds five codes in ValueKind
    // order, so the kind is the code less the first of its range: 66 is 66 - 64 = 2, kFloat, a
    // float getter on an object. A range whose order differs from ValueKind would call the wrong
    // Java method.
    kJdaBind = 16,
    kJdaUnbind = 17,
    kJdaFindClass = 24,
    kJdaObjectClass = 25,
    kJdaNewObject = 26,
    kJdaStaticFieldId = 32,
    kJdaMethodIdLast = 35,
    kJdaStaticGetFirst = 48,
    kJdaStaticGetLast = 52,
    kJdaStaticSetFirst = 56,
    kJdaStaticSetLast = 60,
    kJdaGetFirst = 64,
    kJdaGetLast = 68,
    kJdaSetFirst = 72,
    kJdaSetLast = 76,
    kJdaStaticVoid = 80,
    kJdaStaticCallFirst = 81,
    kJdaStaticCallLast = 85,
    kJdaVoid = 88,
    kJdaCallFirst = 89,
    kJdaCallLast = 93,
    kJdaDeleteRef = 96,
    kJdaUserObject = 97,
};

// Kinds of a variadic argument in the code.
constexpr uint8_t kArgArray = 0;
// A value is evaluated and an array is taken by the address of its variable. A reference has its
// address read, to get past the operand, and is then refused.
constexpr uint8_t kArgValue = 1;
constexpr uint8_t kArgReference = 2;

// The value kinds of the getters, setters and calls, in sub-operation order.
enum ValueKind { kBool, kInt, kFloat, kText, kObject };

// A null text becomes the empty string, so a text getter or call still gives the script a string
// when Java returned nothing.
Variant textResult(const char *text) {
    Variant r;
    r = CPZStr(text != nullptr ? text : "");
    return r;
}

// The variadic arguments of a call; true when the call may be made. Arguments of a statement that
// makes no call stay queued for the next one, but not their script buffers, which the script may
// free meanwhile.
bool arguments(CScript *s) {
    // This call stands first because it also moves the code position past the arguments, which is
    // needed even when no call follows.
    if (s->JDASetVariadicArgs() != 0) return true;
    // The cast gives null both for a missing service and for one of another class; then there is
    // nothing to detach.
    if (auto *service = dynamic_cast<CJavaDirectAccess *>(s->javaAccess))
        service->DetachQueuedArrays();
    return false;
}

// `on` is a class handle when `isStatic` is set and an object handle otherwise. The caller has
// already ruled out a null service. The default case is kObject, whose handle goes back to the
// script as an integer.
Variant get(IJavaDirectAccess *j, bool isStatic, ValueKind kind, JdaHandle on, JdaHandle field) {
    switch (kind) {
        case kBool:
            return booleanValue(isStatic ? j->GetStaticBooleanField(on, field)
                                         : j->GetBooleanField(on, field));
        case kInt:
            return integerValue(isStatic ? j->GetStaticIntField(on, field)
                                         : j->GetIntField(on, field));
        case kFloat:
            return floatValue(isStatic ? j->GetStaticFloatField(on, field)
                                       : j->GetFloatField(on, field));
        case kText:
            return textResult(isStatic ? j->GetStaticStringField(on, field)
                                       : j->GetStringField(on, field));
        default:
            return integerValue(isStatic ? j->GetStaticObjectField(on, field)
                                         : j->GetObjectField(on, field));
    }
}

// The method's arguments are not passed here: the `arguments` call made just before has queued
// them on the service. Anything that queues or calls between the two would disturb them.
Variant callFor(IJavaDirectAccess *j, bool isStatic, ValueKind kind, JdaHandle on,
                JdaHandle method) {
    switch (kind) {
        case kBool:
            return booleanValue(isStatic ? j->CallStaticBooleanMethod(on, method)
                                         : j->CallBooleanMethod(on, method));
        case kInt:
            return integerValue(isStatic ? j->CallStaticIntMethod(on, method)
                                         : j->CallIntMethod(on, method));
        case kFloat:
            return floatValue(isStatic ? j->CallStaticFloatMethod(on, method)
                                       : j->CallFloatMethod(on, method));
        case kText:
            return textResult(isStatic ? j->CallStaticStringMethod(on, method)
                                       : j->CallStringMethod(on, method));
        default:
            return integerValue(isStatic ? j->CallStaticObjectMethod(on, method)
                                         : j->CallObjectMethod(on, method));
    }
}

// A setter: reads the value operand of its kind, then sets the field.
void set(CScript *s, bool isStatic, ValueKind kind) {
    // The operands stand in the code as target, field, value. The value's type depends on the
    // kind, so each branch reads its own operand and only then tests for a missing service; an
    // earlier return would leave the value unread.
    IJavaDirectAccess *j = s->javaAccess;
    const JdaHandle on = s->evalInt();
    const JdaHandle field = s->evalInt();
    switch (kind) {
        case kBool: {
            const bool v = s->evalBool();
            if (j == nullptr) return;
            isStatic ? j->SetStaticBooleanField(on, field, v) : j->SetBooleanField(on, field, v);
            return;
        }
        case kInt:
        case kObject: {
            // An object value is a handle and so an integer operand, which lets both kinds share
            // the read and differ only in the setter.
            const int v = s->evalInt();
            if (j == nullptr) return;
            if (kind == kInt)
                isStatic ? j->SetStaticIntField(on, field, v) : j->SetIntField(on, field, v);
            else
                isStatic ? j->SetStaticObjectField(on, field, v) : j->SetObjectField(on, field, v);
            return;
        }
        case kFloat: {
            const float v = s->evalFloat();
            if (j == nullptr) return;
            isStatic ? j->SetStaticFloatField(on, field, v) : j->SetFloatField(on, field, v);
            return;
        }
        default: {
            // The local string keeps the characters alive until the setter has returned.
            const CPZStr v = s->evalString();
            if (j == nullptr) return;
            isStatic ? j->SetStaticStringField(on, field, v.const_ptr())
                     : j->SetStringField(on, field, v.const_ptr());
            return;
        }
    }
}

// No operand is skipped, since an unknown sub-operation gives no layout to read by.
Variant undefinedCode(CScript *s) {
    s->raise(kScErrCode, __LINE__, kJdaModule);
    return Variant();
}

}  // namespace

// Returns 1 when every argument was read and none refused, and 0 after a refused type or when the
// code ran out. It knows nothing of the call itself: without a service it can still return 1, so
// callers test the service separately. A count of zero or less reads nothing and returns 1.
int CScript::JDASetVariadicArgs() {
    const int32_t count = SCReadInt();
    IJavaDirectAccess *j = javaAccess;
    // Every argument is read before any is queued: an argument may itself be a Java call, which
    // must find only its own arguments on the queue. Values up to the first refused one are
    // queued, as they would have been one by one.
    struct Argument {
        Variant value;
        Variant *array = nullptr;  // an array argument's variable
    };
    std::vector<Argument> read;
    // `ok` falls on a refused argument and stops further ones from being kept; `result` falls when
    // the code ends early. Either one makes the call fail.
    bool ok = true;
    int result = 1;
    // The loop goes on after a refusal, because the remaining arguments still have to be read. For
    // the arguments 1, an unsupported type and 3, the 1 is kept, one error is raised, 3 is
    // evaluated and dropped, and the result is 0.
    for (int32_t k = 0; k < count; ++k) {
        // A count beyond the code stops at its end, with the reader's code error.
        if (codePos < 0 || static_cast<uint32_t>(codePos) >= codeSize) {
            // Reading at the end is deliberate: it makes the reader report the error. Leaving the
            // loop then keeps a huge count from spinning on a code that has no bytes left.
            SCReadByte();
            result = 0;
            break;
        }
        const uint8_t kind = SCReadByte();
        if (kind == kArgValue) {
            Variant value(*EvalExecute());
            switch (value.type()) {
                case kVarInteger:
                case kVarFloat:
                case kVarBoolean:
                case kVarString:
                    if (ok) read.push_back(Argument{std::move(value)});
                    break;
                default:
                    if (ok) raise(kScErrInvalidType, __LINE__, kJdaModule);
                    ok = false;
                    break;
            }
        } else if (kind == kArgArray) {
            // Only the variable's address is kept. Its array is looked up in the queueing loop
            // below, after all arguments have been evaluated, so a change made by a later argument
            // is seen. A null address adds no argument.
            Variant *variable = GetAddressOnly();
            if (ok && variable != nullptr) read.push_back(Argument{Variant(), variable});
        } else if (kind == kArgReference) {
            GetAddressOnly();
            if (ok) raise(kScErrInvalidType, __LINE__, kJdaModule);
            ok = false;
        }
        // Any other kind reads nothing and queues nothing.
    }
    // Queueing happens even after a refusal; `arguments` then detaches the array buffers of what
    // was queued.
    if (j != nullptr) {
        for (const Argument &a : read) {
            if (a.array != nullptr) {
                Variant *variable = a.array;
                // A reference is followed one step, to the variable it names. That may be null,
                // which the next line allows for.
                if (variable->type() == kVarReference) variable = variable->ref;
                ARRAY *array = variable != nullptr ? static_cast<ARRAY *>(*variable) : nullptr;
                // A variable that yields no array queues nothing. Otherwise the service is given
                // the script's own buffer, which is why a statement that makes no call must detach
                // it.
                if (array != nullptr)
                    j->AddArrayParam(array->elementType, array->count, array->words);
                continue;
            }
            switch (a.value.type()) {
                case kVarInteger:
                    j->AddIntParam(a.value.i);
                    break;
                case kVarFloat:
                    j->AddFloatParam(a.value.GetFloat());
                    break;
                case kVarBoolean:
                    j->AddBoolParam(static_cast<bool>(a.value));
                    break;
                // Only a string can arrive here, as the reading loop keeps just the four types of
                // this switch.
                default: {
                    const CPZStr text = static_cast<CPZStr>(a.value);
                    j->AddStringParam(text.const_ptr());
                    break;
                }
            }
        }
    }
    // An early end of the code and a refused argument both give 0, whatever was queued before.
    return ok ? result : 0;
}

// Handles the sub-operations that give a value. Without a service the operands are still read and
// the default Variant is returned.
Variant OP_JavaDirectAccessFunc(CScript *s) {
    const uint8_t sub = s->SCReadByte();
    IJavaDirectAccess *j = s->javaAccess;
    Variant result;
    if (sub == kJdaBind) {
        const CPZStr options = s->evalString();
        if (j != nullptr) result = integerValue(j->CreateJavaVM(options.const_ptr()));
        return result;
    }
    if (sub == kJdaFindClass) {
        const CPZStr name = s->evalString();
        if (j != nullptr) result = integerValue(j->FindClass(name.const_ptr()));
        return result;
    }
    if (sub == kJdaObjectClass) {
        const JdaHandle obj = s->evalInt();
        if (j != nullptr) result = integerValue(j->GetObjectClass(obj));
        return result;
    }
    if (sub == kJdaNewObject) {
        const JdaHandle cls = s->evalInt();
        const JdaHandle ctor = s->evalInt();
        // `arguments` must stay on the left of the test: with the null check first, a missing
        // service would leave the arguments in the code and the next statement would start inside
        // them.
        if (arguments(s) && j != nullptr) result = integerValue(j->NewObject(cls, ctor));
        return result;
    }
    // The four lookups share the operands class, name and signature. The offset picks the lookup:
    // 32 a static field, 33 a field, 34 a static method, 35 a method.
    if (sub >= kJdaStaticFieldId && sub <= kJdaMethodIdLast) {
        const JdaHandle cls = s->evalInt();
        const CPZStr name = s->evalString();
        const CPZStr sig = s->evalString();
        if (j == nullptr) return result;
        // Both pointers lead into the local strings, so they are good only until this block
        // returns.
        const char *n = name.const_ptr();
        const char *g = sig.const_ptr();
        switch (sub - kJdaStaticFieldId) {
            case 0:
                return integerValue(j->GetStaticFieldID(cls, n, g));
            case 1:
                return integerValue(j->GetFieldID(cls, n, g));
            case 2:
                return integerValue(j->GetStaticMethodID(cls, n, g));
            default:
                return integerValue(j->GetMethodID(cls, n, g));
        }
    }
    const bool staticGet = sub >= kJdaStaticGetFirst && sub <= kJdaStaticGetLast;
    if (staticGet || (sub >= kJdaGetFirst && sub <= kJdaGetLast)) {
        const JdaHandle on = s->evalInt();
        const JdaHandle field = s->evalInt();
        if (j == nullptr) return result;
        // For example 67 - 64 = 3 is kText on an object, and 51 - 48 = 3 is kText on a class.
        const auto kind =
            static_cast<ValueKind>(sub - (staticGet ? kJdaStaticGetFirst : kJdaGetFirst));
        return get(j, staticGet, kind, on, field);
    }
    // The void calls 80 and 88 lie just below these ranges and belong to the procedure handler;
    // here they end in the code error.
    const bool staticCall = sub >= kJdaStaticCallFirst && sub <= kJdaStaticCallLast;
    if (staticCall || (sub >= kJdaCallFirst && sub <= kJdaCallLast)) {
        const JdaHandle on = s->evalInt();
        const JdaHandle method = s->evalInt();
        // The arguments are read before the service is tested, as for a new object.
        if (!arguments(s) || j == nullptr) return result;
        const auto kind =
            static_cast<ValueKind>(sub - (staticCall ? kJdaStaticCallFirst : kJdaCallFirst));
        return callFor(j, staticCall, kind, on, method);
    }
    if (sub == kJdaUserObject) {
        if (j != nullptr) result = integerValue(j->GetUserObject());
        return result;
    }
    // Reached by codes in the gaps between ranges and by those of procedures, such as 17 or 56.
    return undefinedCode(s);
}

// Handles the sub-operations run for their effect; its result is the default Variant on every
// path.
Variant OP_JavaDirectAccessProc(CScript *s) {
    const uint8_t sub = s->SCReadByte();
    IJavaDirectAccess *j = s->javaAccess;
    if (sub == kJdaUnbind) {
        if (j != nullptr) j->DestroyJavaVM();
        return Variant();
    }
    // `set` reads the operands and tests the service itself, so neither is done here.
    const bool staticSet = sub >= kJdaStaticSetFirst && sub <= kJdaStaticSetLast;
    if (staticSet || (sub >= kJdaSetFirst && sub <= kJdaSetLast)) {
        set(s, staticSet,
            static_cast<ValueKind>(sub - (staticSet ? kJdaStaticSetFirst : kJdaSetFirst)));
        return Variant();
    }
    if (sub == kJdaStaticVoid || sub == kJdaVoid) {
        const JdaHandle on = s->evalInt();
        const JdaHandle method = s->evalInt();
        // The same order again: a missing service must not keep the arguments from being read.
        if (!arguments(s) || j == nullptr) return Variant();
        sub == kJdaStaticVoid ? j->CallStaticVoidMethod(on, method) : j->CallVoidMethod(on, method);
        return Variant();
    }
    if (sub == kJdaDeleteRef) {
        const JdaHandle ref = s->evalInt();
        // The handle has been read by now, so skipping the call leaves the code position right.
        if (j != nullptr) j->DeleteGlobalRef(ref);
        return Variant();
    }
    return undefinedCode(s);
}
