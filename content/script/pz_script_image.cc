// The code image: operand readers that stay inside the image, the serialized variables of the
// globals and local blocks, variable addresses and the typed loads and stores every operation
// uses, and the start of a project's script.
#include <cassert>
#include <cstring>
#include <new>

#include "content/base/pz_result.h"
#include "content/base/pz_str_code.h"
#include "content/script/pz_script.h"
#include "content/stage/pz_stage.h"

namespace {

// Kind bytes of a serialized variable. 128 has constants only when the caller asks for them, 129
// always has them. 130 is a procedure with a result type; 131 to 133 are procedures without one.
constexpr uint8_t kKindVariable = 128;
constexpr uint8_t kKindInitialised = 129;
constexpr uint8_t kKindFunction = 130;
constexpr uint8_t kKindProcedureLast = 133;
// A vartype word is split in two: 0x2003 has the array bit set and base type 3.
constexpr uint16_t kVartypeArray = 0x2000;
constexpr uint16_t kVartypeMask = 0x0FFF;
// Mode byte after an address in GetAddress2: 128 means an index expression follows, 130 reuses
// lastIndex, any other value means no index.
constexpr uint8_t kModeIndex = 128;
constexpr uint8_t kModeLastIndex = 130;

}  // namespace

// Error bits accumulate until something clears errorFlags, so one check after several reads covers
// them all. The report carries codePos as it stands, which after a failed take() is the end of the
// image.
void CScript::raise(uint32_t codeBits, int line, const char *file) {
    errorFlags |= codeBits;
    if (ErrorOutScript != nullptr) ErrorOutScript(codeBits, line, file, codePos);
}

// Checks that n bytes remain but does not move on; the caller advances codePos. The size is
// compared by subtraction because codePos + n could wrap. With codeSize 100 and codePos 98, a
// request for 4 fails since only 2 are left.
bool CScript::take(uint32_t n) {
    if (code != nullptr && codePos >= 0 && static_cast<uint32_t>(codePos) <= codeSize &&
        n <= codeSize - static_cast<uint32_t>(codePos))
        return true;
    // Parking at the end makes later reads of one byte or more fail too, so no reader resumes in
    // the middle of an operand.
    codePos = static_cast<int32_t>(codeSize);
    SC_RAISE(kScErrCode);
    return false;
}

// A failed read gives 0, the same as a stored 0; only errorFlags tells them apart. The word and
// integer readers behave alike.
uint8_t CScript::readByteAtEnd() {
    if (!take(1)) return 0;
    return code[codePos++];
}

// Little-endian, put together byte by byte because operands need not be aligned: bytes 34 12 give
// 0x1234.
uint16_t CScript::SCReadWord() {
    if (!take(2)) return 0;
    uint16_t v = static_cast<uint16_t>(code[codePos] | (code[codePos + 1] << 8));
    codePos += 2;
    return v;
}

int32_t CScript::readIntAtEnd() {
    if (!take(4)) return 0;
    // The bytes are widened to unsigned first, as a top byte of 0x80 or more shifted by 24 would
    // overflow a signed int. FF FF FF FF comes out as -1.
    uint32_t v = static_cast<uint32_t>(code[codePos]) |
                 (static_cast<uint32_t>(code[codePos + 1]) << 8) |
                 (static_cast<uint32_t>(code[codePos + 2]) << 16) |
                 (static_cast<uint32_t>(code[codePos + 3]) << 24);
    codePos += 4;
    return static_cast<int32_t>(v);
}

// Reinterprets the stored bits through memcpy, which avoids aliasing trouble. Format 1 with low
// 0x3F800000 gives 1.0, format 2 with low 7 gives 7.0, and any other format with high 0x3FF00000
// and low 0 gives the double 1.0, narrowed to float.
float CScript::floatConstant(uint8_t format, uint32_t low, uint32_t high) {
    if (format == 1) {
        float f;
        memcpy(&f, &low, sizeof f);
        return f;
    }
    if (format == 2) return static_cast<float>(low);
    const uint64_t bits = (static_cast<uint64_t>(high) << 32) | low;
    double d;
    memcpy(&d, &bits, sizeof d);
    return static_cast<float>(d);
}

float CScript::SCReadFloat() {
    const uint8_t format = numberFormat();
    const uint32_t low = static_cast<uint32_t>(SCReadInt());
    // The low word comes first. The second word is read only for 8-byte constants; reading it for
    // a shorter format would swallow the start of the next operand.
    const uint32_t high = floatConstantSize(format) == 8 ? static_cast<uint32_t>(SCReadInt()) : 0;
    return floatConstant(format, low, high);
}

// Reads a byte count and then that many bytes. A count of zero or less is an empty string with no
// bytes behind it.
CPZStr CScript::SCReadString() {
    int32_t n = SCReadInt();
    if (n <= 0) return CPZStr();
    if (!take(static_cast<uint32_t>(n))) return CPZStr();
    const uint8_t *bytes = code + codePos;
    // The position passes the text before any decoding, so a failed allocation below loses the
    // string but leaves the next operand in place.
    codePos += n;
    if (host.stringEncoding != nullptr && *host.stringEncoding == 1) {
        // An odd last byte is dropped: n = 5 gives 2 units while codePos still moves by 5. Each
        // 16-bit unit becomes one wchar_t, and surrogate pairs are not joined here.
        const int units = n / 2;
        wchar_t *wide = new (std::nothrow) wchar_t[static_cast<size_t>(units) + 1];
        if (wide == nullptr) return CPZStr();
        for (int k = 0; k < units; ++k)
            wide[k] = static_cast<wchar_t>(bytes[2 * k] | (bytes[2 * k + 1] << 8));
        wide[units] = 0;
        CPZStr s{CPZWStr(wide)};
        delete[] wide;
        return s;
    }
    CPZStr s(n + 1, 0);
    // Without room for the text and its terminator the copy below would run past the buffer, so
    // the result is empty instead.
    if (s.get_capacity() < n + 1) return CPZStr();
    memcpy(s.ptr(), bytes, static_cast<size_t>(n));
    s.ptr()[n] = '\0';
    if (ConvertStrCode != nullptr) {
        // The length passed includes the terminator. Null or the same pointer back means the text
        // stays as it is; any other result is a separate array that is copied and then freed here.
        char *converted = ConvertStrCode(s.ptr(), n + 1, false, false, true);
        if (converted != nullptr && converted != s.ptr()) {
            CPZStr c(converted);
            delete[] converted;
            return c;
        }
    }
    return s;
}

// The vartype decides how many bytes are consumed: 3 takes an integer, 5 a number in the project's
// format, 8 and 256 a counted string, 11 a single byte kept as an integer. An unknown type
// consumes nothing and leaves *out alone.
void CScript::ReadConst(unsigned short vartype, Variant *out) {
    switch (vartype) {
        case 3:
            *out = static_cast<int>(SCReadInt());
            break;
        case 5:
            out->SetFloat(SCReadFloat());
            break;
        case 8:
        case 256:
            *out = SCReadString();
            break;
        case 11:
            *out = static_cast<int>(SCReadByte());
            break;
        default:
            SC_RAISE(kScErrVarType);
            break;
    }
}

// Builds one variable or procedure from the image; the caller owns the result. Null comes back
// only when the Variant itself cannot be allocated. After other errors the partly filled variable
// is returned, so callers must look at errorFlags.
Variant *CScript::LoadFromStream(bool withValue) {
    Variant *v = new (std::nothrow) Variant();
    if (v == nullptr) {
        SC_RAISE(kScErrCallStack);
        return nullptr;
    }
    // This byte is not used, but it has to be consumed to reach the kind byte.
    SCReadByte();
    const uint8_t kind = SCReadByte();
    if (kind == kKindVariable || kind == kKindInitialised) {
        const uint16_t vartype = SCReadWord();
        const unsigned short base = vartype & kVartypeMask;
        const bool valued = withValue || kind == kKindInitialised;
        if ((vartype & kVartypeArray) != 0) {
            SCReadInt();
            // The image stores the last index, not the count: 9 means 10 elements and -1 means
            // none. The sum is made in 64 bits because the largest int32_t plus 1 would overflow.
            const int64_t count = static_cast<int64_t>(SCReadInt()) + 1;
            // A count outside the array bounds gives an empty array; its constants are not there.
            ARRAY *a = VarArrayCreate(
                count >= 0 && count <= kArrayMaxCount ? static_cast<int>(count) : 0, base);
            if (a == nullptr) {
                SC_RAISE(kScErrCallStack);
                return v;
            }
            *v = a;
            if (valued) {
                // Stops at a fatal error instead of working through the remaining elements of a
                // large array.
                for (int32_t k = 0; k < a->count && (errorFlags & kScErrFatalBit) == 0; ++k) {
                    Variant c;
                    ReadConst(base, &c);
                    // Strings live in their own pointer table; all other element types share
                    // 32-bit words. A float is kept there as its bit pattern, so 1.0 is stored as
                    // 0x3F800000, not as 1.
                    if (a->elementType == kVarString) {
                        if (c.type() == kVarString)
                            a->strings[k] = new (std::nothrow) CPZStr(c.text);
                    } else if (a->elementType == kVarFloat) {
                        float f = c.GetFloat();
                        memcpy(&a->words[k], &f, sizeof f);
                    } else if (a->elementType == kVarBoolean) {
                        a->words[k] = static_cast<bool>(c) ? 1 : 0;
                    } else {
                        a->words[k] = static_cast<int>(c);
                    }
                }
            }
            return v;
        }
        const uint8_t t = VarToValType(base);
        if (valued) {
            ReadConst(base, v);
            // A boolean constant reads as its byte: the variable holds an integer.
            if (t == kVarFloat && v->type() == kVarInteger) v->SetFloat(static_cast<float>(v->i));
        } else if (t == kVarString) {
            *v = CPZStr();
        } else if (t == kVarFloat) {
            v->SetFloat(0.0f);
        } else if (t == kVarBoolean) {
            *v = false;
        }
        return v;
    }
    if (kind >= kKindFunction && kind <= kKindProcedureLast) {
        SCPROC *p = new (std::nothrow) SCPROC();
        if (p == nullptr) {
            SC_RAISE(kScErrCallStack);
            return v;
        }
        p->entry = SCReadInt();
        p->slotCount = SCReadInt();
        // Only kind 130 has a result type word. Reading one for the other kinds would take the
        // spare word in its place.
        p->hasResult = kind == kKindFunction ? 1 : 0;
        if (p->hasResult != 0)
            p->resultType = VarToValType(static_cast<unsigned short>(SCReadInt()));
        p->spare = SCReadInt();
        *v = static_cast<const SCPROC *>(p);
        return v;
    }
    SC_RAISE(kScErrEvaluate);
    return v;
}

// On success the container holds the value, so only the carrier is deleted and VarRelease is not
// called on it. VarRelease runs only when the container refused the item.
void CScript::appendFromStream(Container *c, bool withValue) {
    Variant *v = LoadFromStream(withValue);
    if (v == nullptr) return;
    if (!c->AddItem(v, false)) {
        v->VarRelease();
        SC_RAISE(kScErrCallStack);
    }
    v->text = CPZStr();
    delete v;
}

Variant *CScript::scratch() {
    scratchVar.VarRelease();
    scratchVar.text = CPZStr();
    scratchVar.raw = 0;
    scratchVar.typeWord = 0;
    return &scratchVar;
}

// Never returns null: a slot that does not exist raises an error and yields the scratch variable.
// GetAddress and GetAddress2 dereference the result without a check because of this.
Variant *CScript::GetAddressOnly() {
    Variant *v = variableAt(static_cast<uint32_t>(SCReadInt()));
    if (v == nullptr) {
        SC_RAISE(kScErrCode);
        return scratch();
    }
    return v;
}

// For an array the index expression follows the address, and the chosen element is recorded in
// array->current, where Load and SaveV pick it up. Index 7 in an array of 5 raises an error and
// selects element 0.
Variant *CScript::GetAddress() {
    Variant *v = GetAddressOnly();
    if (v->type() == kVarArray && v->array != nullptr) {
        int index = static_cast<int>(*EvalExecute());
        if (index < 0 || index >= v->array->count) {
            SC_RAISE(kScErrArrayIndex);
            index = 0;
        }
        // Set only after the expression has run. In a[a[2]] the inner access first selects element
        // 2 of the same array, and the outer index then replaces it.
        v->array->current = index;
        lastIndex = index;
    }
    return v;
}

// Like GetAddress, but also hands back the indexed element. Without an index, *index is -1 and
// *element is untouched. A string gives the unsigned byte at the position, so "AB" at 1 gives 66;
// an array gives the loaded element.
Variant *CScript::GetAddress2(int *index, Variant *element) {
    Variant *v = GetAddressOnly();
    const uint8_t mode = SCReadByte();
    int k;
    if (mode == kModeIndex) {
        k = static_cast<int>(*EvalExecute());
        // Remembered before the range check, so mode 130 meets the same index and checks it again,
        // without evaluating the expression a second time.
        lastIndex = k;
    } else if (mode == kModeLastIndex) {
        k = lastIndex;
    } else {
        *index = -1;
        return v;
    }
    if (v->type() == kVarString) {
        if (k < 0 || k >= v->text.length()) {
            SC_RAISE(kScErrStringPosition);
            k = 0;
        }
        *element = static_cast<int>(static_cast<uint8_t>(v->text.const_ptr()[k]));
    } else if (v->type() == kVarArray && v->array != nullptr) {
        ARRAY *a = v->array;
        if (k < 0 || k >= a->count) {
            SC_RAISE(kScErrArrayIndex);
            k = 0;
        }
        a->current = k;
        *element = Load(v);
    } else {
        SC_RAISE(kScErrInvalidType);
    }
    *index = k;
    return v;
}

Variant CScript::Load(Variant *var) {
    Variant out;
    loadInto(var, out);
    return out;
}

// Reads a variable, or an array's current element, into an existing Variant. Strings are shared,
// not copied, so code that changes text in place must duplicate it first, as SaveItem does.
void CScript::loadInto(Variant *var, Variant &out) {
    if (var->type() != kVarArray || var->array == nullptr) {
        if (var->type() == kVarString) {
            out.shareFrom(*var);
        } else {
            if (out.type() == kVarString) out.text = CPZStr();
            out = *var;
        }
        return;
    }
    ARRAY *a = var->array;
    // current can be stale, since ResizeArray does not adjust it: after shrinking from 10 to 3
    // with current at 7, element 0 is used.
    const int k = a->current >= 0 && a->current < a->count ? a->current : 0;
    switch (a->elementType) {
        case kVarString:
            // A null slot is a string element that was never set, or whose allocation failed; it
            // reads as an empty string.
            out = a->count > 0 && a->strings[k] != nullptr ? *a->strings[k] : CPZStr();
            break;
        case kVarFloat: {
            float f;
            memcpy(&f, &a->words[k], sizeof f);
            out.SetFloat(f);
            break;
        }
        case kVarBoolean:
            out = a->words[k] != 0;
            break;
        default:
            out = static_cast<int>(a->words[k]);
            break;
    }
}

namespace {

// Converts the value to the array's element type and stores it. The index is not checked here;
// callers bring it into range and skip empty arrays.
void storeElement(ARRAY *a, int k, Variant &value) {
    switch (a->elementType) {
        case kVarString: {
            // The value gets its own copy, made before the old string is deleted, so a value taken
            // from this very slot can be stored back.
            CPZStr *s = new (std::nothrow) CPZStr(static_cast<CPZStr>(value).duplicate());
            delete a->strings[k];
            a->strings[k] = s;
            break;
        }
        case kVarFloat: {
            float f = value.GetFloat();
            memcpy(&a->words[k], &f, sizeof f);
            break;
        }
        case kVarBoolean:
            a->words[k] = static_cast<bool>(value) ? 1 : 0;
            break;
        default:
            a->words[k] = static_cast<int>(value);
            break;
    }
}

}  // namespace

// The variable keeps its type and the value is converted to it, with one exception for dates. An
// empty array ignores the store without an error.
void CScript::SaveV(Variant *var, Variant &value) {
    switch (var->type()) {
        case kVarInteger:
            *var = value.type() == kVarInteger ? value.i : static_cast<int>(value);
            break;
        case kVarFloat:
            // A date cannot be held as a float, so the variable itself turns into a date; later
            // stores then go through the kVarDate case.
            if (value.type() == kVarDate) {
                var->setType(kVarDate);
                *var = value.dateWords();
            } else {
                var->SetFloat(value.GetFloat());
            }
            break;
        case kVarBoolean:
            *var = static_cast<bool>(value);
            break;
        case kVarString:
            // Strings accept only strings: storing the number 5 raises an error and leaves the old
            // text.
            if (value.type() != kVarString) {
                SC_RAISE(kScErrInvalidType);
                break;
            }
            *var = value.text.duplicate();
            break;
        case kVarDate:
            *var = static_cast<FILETIME>(value);
            break;
        case kVarArray: {
            ARRAY *a = var->array;
            if (a == nullptr || a->count == 0) break;
            const int k = a->current >= 0 && a->current < a->count ? a->current : 0;
            storeElement(a, k, value);
            break;
        }
        default:
            SC_RAISE(kScErrInvalidType);
            break;
    }
}

// Goes through SaveV, so the target's type wins: 3 saved to a float variable becomes 3.0, and
// saved to a string variable it raises an error.
void CScript::SaveI(Variant *var, int value) {
    Variant v;
    v = value;
    SaveV(var, v);
}

void CScript::SaveF(Variant *var, float value) {
    Variant v;
    v.SetFloat(value);
    SaveV(var, v);
}

// Selects the element and then stores. The selection stays behind in current for later loads, and
// for a variable that is not an array the index is ignored.
void CScript::SaveVIndex(Variant *var, int index, Variant &value) {
    if (var->type() == kVarArray && var->array != nullptr) {
        if (index < 0 || index >= var->array->count) {
            SC_RAISE(kScErrArrayIndex);
            index = 0;
        }
        var->array->current = index;
    }
    SaveV(var, value);
}

// Writes one byte of a string or one array element, leaving the array's current element alone,
// unlike SaveVIndex. A bad string position changes nothing, while a bad array index raises an
// error and writes element 0.
void CScript::SaveItem(Variant *var, Variant &value, int position) {
    if (var->type() == kVarString) {
        const int length = var->text.length();
        if (position < 0 || position >= length) {
            SC_RAISE(kScErrStringPosition);
            return;
        }
        // The payload may be shared with other copies: the change is made on the variable's own.
        var->text = var->text.duplicate();
        // The duplicate lives in a new buffer, so chars has to follow it.
        var->chars = var->text.ptr();
        CPZStr s = static_cast<CPZStr>(value);
        var->text.ptr()[position] = s.const_ptr()[0];
        return;
    }
    if (var->type() == kVarArray && var->array != nullptr) {
        ARRAY *a = var->array;
        if (position < 0 || position >= a->count) {
            SC_RAISE(kScErrArrayIndex);
            position = 0;
        }
        if (a->count > 0) storeElement(a, position, value);
        return;
    }
    SC_RAISE(kScErrInvalidType);
}

// Returns 1 on success. On 0 the array is unchanged, because the new block is allocated before the
// old one is touched. Added elements start as zero or as null strings.
int CScript::ResizeArray(Variant *var, int n) {
    if (var->type() != kVarArray || var->array == nullptr) return 0;
    if (n < 0 || n >= 0x800000) return 0;
    ARRAY *a = var->array;
    const int keep = n < a->count ? n : a->count;
    // The extra slot keeps element 0 readable when n is 0, as loadInto looks at words[0] even in
    // an empty array.
    const size_t slots = static_cast<size_t>(n) + 1;
    if (a->elementType == kVarString) {
        CPZStr **moved = new (std::nothrow) CPZStr *[slots]();
        if (moved == nullptr) return 0;
        // The string pointers move to the new table and are not copied; only those past the new
        // end are deleted. Going from 5 to 3 keeps 0 to 2 and frees 3 and 4.
        for (int k = 0; k < keep; ++k) moved[k] = a->strings[k];
        for (int k = keep; k < a->count; ++k) delete a->strings[k];
        delete[] a->strings;
        a->strings = moved;
    } else {
        int32_t *moved = new (std::nothrow) int32_t[slots]();
        if (moved == nullptr) return 0;
        if (keep > 0) memcpy(moved, a->words, sizeof(int32_t) * static_cast<size_t>(keep));
        delete[] a->words;
        a->words = moved;
    }
    a->count = n;
    return 1;
}

// Each record is a serialized variable, a name length, the name bytes and a flag byte. The flag
// must be read even without a name, or the next record would start one byte early. Any error ends
// the loop.
void CScript::readGlobals(int32_t n) {
    for (int32_t k = 0; k < n; ++k) {
        appendFromStream(globals, true);
        if (errorFlags != 0) return;
        int32_t length = SCReadInt();
        char *name = nullptr;
        if (length > 0 && take(static_cast<uint32_t>(length))) {
            name = new (std::nothrow) char[static_cast<size_t>(length) + 1];
            if (name != nullptr) {
                memcpy(name, code + codePos, static_cast<size_t>(length));
                name[length] = '\0';
            }
            // Moves on even when the name could not be allocated, so the flag byte is still found.
            codePos += length;
        }
        // A nonzero flag hands the name to the container, replacing the one held for the item just
        // added; otherwise it is freed here.
        if (SCReadByte() != 0 && name != nullptr && globals->count > 0) {
            delete[] globals->names[globals->count - 1];
            globals->names[globals->count - 1] = name;
        } else {
            delete[] name;
        }
        if (errorFlags != 0) return;
    }
}

// Prepares the machine for an image and returns 0, or an error after releasing everything. The
// image is not copied, so it must outlive the script. It opens with two integers: the offset of
// the globals block, then the value the event table base is derived from.
int32_t CScript::InitScript(uint8_t *image, int size) {
    if (loaded != 0) ReleaseScript();
    if (ScriptBindPlayer != nullptr && player != nullptr) ScriptBindPlayer(player, &host);
    code = image;
    codeSize = image != nullptr && size > 0 ? static_cast<uint32_t>(size) : 0;
    codePos = 0;
    jumpRequested = 0;
    loopDepth = 0;
    caseDepth = 0;
    errorFlags = 0;
    // A project without script code has a machine without scripts: no globals and no handlers.
    const bool empty = codeSize == 0;
    const int32_t g = empty ? 0 : SCReadInt();
    const int32_t e = empty ? 0 : SCReadInt();
    // E near the top of the range names no slot inside the image: the base wraps, as on the phone.
    eventTableBase = static_cast<int32_t>(static_cast<uint32_t>(e) + 4u);
    if (host.keyDownCount != nullptr) *host.keyDownCount = 0;
    if (host.keyUpCount != nullptr) *host.keyUpCount = 0;
    moviePriority = 0;
    movieFlag = 0;
    // Drops errors from the two header reads; a bad image is caught at the globals instead. With 3
    // bytes both reads fail and give 0, reading the count at 0 fails again, and the check after
    // readGlobals ends the start.
    errorFlags = 0;
    const STAGEOPTION *options = stage != nullptr ? stage->options : nullptr;
    // Debugging is on unless bit 0 of scriptFlags is set, and so also when there is no stage or it
    // has no options.
    debug = options == nullptr || (options->scriptFlags & 1) == 0 ? 1 : 0;

    globals = new (std::nothrow) Container(true);
    eventArgs = new (std::nothrow) Container();
    directArgs = new (std::nothrow) Container();
    callFrames = new (std::nothrow) Container[kScriptCallFrames];
    stack = new (std::nothrow) Variant[kScriptStackSize];
    stackDepth = 0;
    callDepth = 0;
    loaded = 1;
    if (globals == nullptr || eventArgs == nullptr || directArgs == nullptr ||
        callFrames == nullptr || stack == nullptr) {
        ReleaseScript();
        return ErrorOut != nullptr ? ErrorOut(ERR_SCRIPT, __LINE__, __FILE__) : ERR_SCRIPT;
    }
    locals = directArgs;
    // The offset comes straight from the image and may be negative or past the end; take() refuses
    // it at the next read.
    codePos = g;
    const int32_t n = empty ? 0 : SCReadInt();
    if (n > 0) readGlobals(n);
    if (errorFlags != 0) {
        ReleaseScript();
        return ErrorOut != nullptr ? ErrorOut(ERR_SCRIPT, __LINE__, __FILE__) : ERR_SCRIPT;
    }
    LoadExternalVar();

    endFlag = 0;
    midiEndPending = 0;
    movieEndPending = 0;
    midiEndHandler = -1;
    movieEndHandler = -1;
    closeHandler = -1;
    storedFlag = 0;
    storedInt = 0;
    readFile = nullptr;
    writeFile = nullptr;
    if (host.charCount != nullptr) *host.charCount = 0;
    notifyHandler = 0;
    if (host.notifyText != nullptr) *host.notifyText = nullptr;
    if (host.notifyPending != nullptr) *host.notifyPending = 0;
    pickUpTracks = nullptr;
    releaseLibraries = 1;
    assert(valid());
    return 0;
}

// codePos may equal codeSize, since take() parks there. The stack and call depths may equal their
// limits when full, but the loop and case depths must stay below theirs.
bool CScript::valid() const {
    if (code != nullptr && (codePos < 0 || static_cast<uint32_t>(codePos) > codeSize)) return false;
    if (loopDepth < 0 || loopDepth >= kScriptNestLimit) return false;
    if (caseDepth < 0 || caseDepth >= kScriptNestLimit) return false;
    if (stackDepth < 0 || stackDepth > kScriptStackSize) return false;
    if (callDepth < 0 || callDepth > kScriptCallFrames) return false;
    return globals == nullptr || globals->valid();
}

// Goes through the host's pointers at every call, so a score table the player has moved is still
// found. If the player supplies no count it is taken as 0, and every n raises an error.
SCORE *CScript::scoreAt(int n) {
    const int count = host.scoreCount != nullptr ? *host.scoreCount : 0;
    if (n < 0 || n >= count || host.scores == nullptr || *host.scores == nullptr) {
        SC_RAISE(kScErrInvalidScore);
        return nullptr;
    }
    return &(*host.scores)[n];
}

// Each of these four consumes one expression from the code, so they must run in operand order.
// Call them in separate statements: C++ does not fix the order in which function arguments are
// evaluated.
int CScript::evalInt() { return static_cast<int>(*EvalExecute()); }
float CScript::evalFloat() { return EvalExecute()->GetFloat(); }
bool CScript::evalBool() { return static_cast<bool>(*EvalExecute()); }
CPZStr CScript::evalString() { return static_cast<CPZStr>(*EvalExecute()); }
