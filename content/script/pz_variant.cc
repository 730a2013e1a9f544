// Script values: conversions, setters, arithmetic and comparisons of Variant, arrays and the
// item containers of globals, locals and argument frames.
#include "content/script/pz_variant.h"

#include <cassert>
#include <cmath>
#include <cstring>
#include <new>

namespace {

// Runs the type rules of script values: the left operand's type decides how an operation works,
// and the right operand is converted to suit. The compound operators go to arith, which sends an
// array to arithElement; that loads the current element into a temporary and calls arith again.
// Ordering tests go through compareValues, which may change its left operand. Destroying a Variant
// frees no array or procedure, and copies share the pointer without counting owners, so exactly
// one holder must call VarRelease. Container does so for its items when cleared or destroyed,
// except for leading ones it is told to spare.
constexpr int kContainerStep = 16;

uint32_t addWrap(uint32_t a, uint32_t b) { return a + b; }

// Joins the two words into one 64-bit number so that date arithmetic carries between them: word
// 0xFFFFFFFF with second 0, plus 1, becomes word 0 with second 1.
int64_t dateNumber(const Variant &v) {
    return static_cast<int64_t>((static_cast<uint64_t>(v.second) << 32) | v.word());
}

void setDateNumber(Variant &v, uint64_t n) {
    v.setWord(static_cast<uint32_t>(n));
    v.second = static_cast<uint32_t>(n >> 32);
}

enum class Arith { kAdd, kSub, kMul, kDiv };

float floatOp(Arith op, float a, float b) {
    switch (op) {
        case Arith::kAdd:
            return a + b;
        case Arith::kSub:
            return a - b;
        case Arith::kMul:
            return a * b;
        case Arith::kDiv:
            return a / b;
    }
    return a;
}

// Works on unsigned copies because signed overflow is undefined in C++, while unsigned arithmetic
// wraps: 2147483647 + 1 gives -2147483648. Division stays signed and truncates toward zero, so -7
// / 2 is -3.
int32_t intOp(Arith op, int32_t a, int32_t b) {
    uint32_t ua = static_cast<uint32_t>(a), ub = static_cast<uint32_t>(b);
    switch (op) {
        case Arith::kAdd:
            return static_cast<int32_t>(addWrap(ua, ub));
        case Arith::kSub:
            return static_cast<int32_t>(ua - ub);
        case Arith::kMul:
            return static_cast<int32_t>(ua * ub);
        case Arith::kDiv:
            // Division by zero gives 0; INT_MIN / -1 wraps to INT_MIN as on the phone.
            if (b == 0) return 0;
            if (a == INT32_MIN && b == -1) return INT32_MIN;
            return a / b;
    }
    return a;
}

// Declared ahead because arith and arithElement call each other. The recursion ends after one
// step, since an element type is integer, float, boolean or string and not array.
void arith(Variant &left, const Variant &right, Arith op);

void arithElement(Variant &left, const Variant &right, Arith op) {
    ARRAY *a = left.array;
    // The block has count + 1 slots, but an operation on an element accepts indexes 0 to count - 1
    // and otherwise does nothing.
    if (a == nullptr || a->current < 0 || a->current >= a->count) return;
    if (a->elementType == kVarString) {
        if (op != Arith::kAdd || right.type() != kVarString) return;
        // A reference to the slot itself, so that a string created below is stored in the array
        // and freed by ArrayDelete. A null slot reads as an empty string, and it stays null if the
        // allocation fails.
        CPZStr *&slot = a->strings[a->current];
        CPZStr joined = (slot != nullptr ? *slot : CPZStr()) + right.text;
        if (slot == nullptr) {
            slot = new (std::nothrow) CPZStr(joined);
        } else {
            *slot = joined;
        }
        return;
    }
    Variant temp;
    temp.setType(a->elementType);
    temp.setWord(static_cast<uint32_t>(a->words[a->current]));
    arith(temp, right, op);
    a->words[a->current] = static_cast<int32_t>(temp.word());
}

// Changes left in place. Combinations with no rule leave it as it was: a boolean, reference or
// procedure on the left, or a string with anything but + and another string.
void arith(Variant &left, const Variant &right, Arith op) {
    switch (left.type()) {
        case kVarInteger:
            if (right.type() == kVarInteger) {
                left.i = intOp(op, left.i, right.i);
                return;
            }
            if (right.type() == kVarDate && (op == Arith::kAdd || op == Arith::kSub)) {
                uint64_t a = static_cast<uint64_t>(dateNumber(left));
                uint64_t b = static_cast<uint64_t>(dateNumber(right));
                setDateNumber(left, op == Arith::kAdd ? a + b : a - b);
                return;
            }
            // An integer meeting a non-integer becomes a float for good: 7 + 0.5 leaves a float
            // 7.5, and 3 + true a float 4. Types without a numeric value count as 0.0 on the
            // right. Integers beyond 2^24 may lose their low digits here.
            left.SetFloat(static_cast<float>(left.i));
            left.f = floatOp(op, left.f, right.GetFloat());
            return;
        case kVarFloat:
            left.f = floatOp(op, left.f, right.GetFloat());
            return;
        case kVarString:
            if (op == Arith::kAdd && right.type() == kVarString) {
                CPZStr joined = left.text + right.text;
                // Assigning through the string operator also points chars at the new text.
                left = joined;
            }
            return;
        case kVarDate:
            if (right.type() == kVarDate && (op == Arith::kAdd || op == Arith::kSub)) {
                uint64_t a = static_cast<uint64_t>(dateNumber(left));
                uint64_t b = static_cast<uint64_t>(dateNumber(right));
                setDateNumber(left, op == Arith::kAdd ? a + b : a - b);
                return;
            }
            {
                // Both operands are read before SetFloat changes the type, so a date multiplied by
                // itself still sees a date on the right.
                float v = left.GetFloat();
                left.SetFloat(floatOp(op, v, right.GetFloat()));
            }
            return;
        case kVarArray:
            arithElement(left, right, op);
            return;
        default:
            return;
    }
}

// -1, 0 or 1 of the comparison; 2 when the operands do not compare (every test false).
int compareValues(Variant &left, Variant &right) {
    switch (left.type()) {
        case kVarInteger:
            if (right.type() == kVarInteger)
                return left.i < right.i ? -1 : left.i > right.i ? 1 : 0;
            // The left operand itself is converted, so an integer variable compared with a
            // non-integer is a float afterwards. operator!= relies on this when it checks the type
            // after the comparison.
            left.SetFloat(static_cast<float>(left.i));
            [[fallthrough]];
        case kVarFloat: {
            float a = left.f, b = right.GetFloat();
            if (a < b) return -1;
            if (a > b) return 1;
            if (a == b) return 0;
            // Reached only when one side is NaN, for which all three tests above fail.
            return 2;
        }
        case kVarString: {
            // A right operand that is not a string converts to an empty one; numbers are not
            // formatted as text.
            CPZStr r = static_cast<CPZStr>(right);
            if (left.text < r) return -1;
            if (left.text > r) return 1;
            return 0;
        }
        case kVarDate: {
            FILETIME a = left.dateWords(), b = right.dateWords();
            return static_cast<int>(CompareFileTime(&a, &b));
        }
        default:
            return 2;
    }
}

}  // namespace

int32_t FloatToInt(float value) {
    if (std::isnan(value)) return 0;
    // 2^31 is exact as a float but INT32_MAX is not, so the test uses 2^31. The next lower float,
    // 2147483520, fits the cast; casting a value outside the range would be undefined.
    if (value >= 2147483648.0f) return INT32_MAX;
    if (value <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(value);
}

FILETIME Variant::dateWords() const {
    FILETIME t;
    t.dwLowDateTime = word();
    t.dwHighDateTime = second;
    return t;
}

Variant::operator int() const {
    switch (type()) {
        case kVarInteger:
            return i;
        case kVarFloat:
            return FloatToInt(f);
        case kVarBoolean:
            return i != 0 ? 1 : 0;
        case kVarDate: {
            FILETIME t = dateWords();
            return FloatToInt(static_cast<float>(FileTimeToFloat(&t)));
        }
        default:
            return 0;
    }
}

float Variant::GetFloat() const {
    switch (type()) {
        case kVarInteger:
            return static_cast<float>(i);
        case kVarFloat:
            return f;
        case kVarBoolean:
            return i != 0 ? 1.0f : 0.0f;
        case kVarDate: {
            FILETIME t = dateWords();
            return static_cast<float>(FileTimeToFloat(&t));
        }
        default:
            return 0.0f;
    }
}

// Strings, dates, arrays, references and procedures are false whatever they hold. A NaN is true,
// since it differs from 0.
Variant::operator bool() const {
    switch (type()) {
        case kVarInteger:
        case kVarBoolean:
            return i != 0;
        case kVarFloat:
            return f != 0.0f;
        default:
            return false;
    }
}

Variant::operator CPZStr() const { return type() == kVarString ? text : CPZStr(); }

Variant::operator FILETIME() const {
    FILETIME t = {0, 0};
    switch (type()) {
        case kVarFloat:
            FloatToFileTime(f, &t);
            break;
        case kVarInteger:
            FloatToFileTime(static_cast<float>(i), &t);
            break;
        case kVarDate:
            t = dateWords();
            break;
        default:
            break;
    }
    return t;
}

Variant::operator ARRAY *() const { return type() == kVarArray ? array : nullptr; }

Variant::operator SCPROC *() const { return type() == kVarProcedure ? proc : nullptr; }

// Following a reference has a side effect: it moves the target array's current element back to the
// one remembered when the reference was made. Two references to different elements of one array
// thus each select their own, as long as the element is used before the other reference is
// followed.
Variant::operator Variant *() const {
    if (type() != kVarReference) return nullptr;
    Variant *target = ref;
    if (target != nullptr && target->type() == kVarArray && target->array != nullptr) {
        int32_t index = static_cast<int32_t>(typeWord >> 8);
        // The array may have been replaced by a shorter one since, so an index no longer in range
        // falls back to element 0.
        target->array->current = index < target->array->count ? index : 0;
    }
    return target;
}

Variant &Variant::operator=(const CPZStr &value) {
    text = value;
    setType(kVarString);
    // Must follow the assignment to text, because chars points into that string's own buffer.
    chars = text.ptr();
    return *this;
}

// The variable keeps its type and the date is converted to fit it; types other than date, float
// and integer ignore the assignment.
Variant &Variant::operator=(const FILETIME &value) {
    switch (type()) {
        case kVarDate:
            setWord(value.dwLowDateTime);
            second = value.dwHighDateTime;
            break;
        case kVarFloat: {
            float v = static_cast<float>(FileTimeToFloat(&value));
            raw = 0;
            f = v;
            break;
        }
        case kVarInteger:
            setWord(static_cast<uint32_t>(FloatToInt(static_cast<float>(FileTimeToFloat(&value)))));
            break;
        default:
            break;
    }
    return *this;
}

// Takes over the array without copying it. An array already held is freed first, so value must not
// be that same array.
Variant &Variant::operator=(const ARRAY *value) {
    if (type() == kVarArray) VarRelease();
    if (type() == kVarString) text = CPZStr();
    setType(kVarArray);
    raw = 0;
    array = const_cast<ARRAY *>(value);
    return *this;
}

Variant &Variant::operator=(const SCPROC *value) {
    if (type() == kVarProcedure) VarRelease();
    if (type() == kVarString) text = CPZStr();
    setType(kVarProcedure);
    raw = 0;
    proc = const_cast<SCPROC *>(value);
    return *this;
}

Variant &Variant::operator=(const Variant *target) {
    if (type() == kVarString) text = CPZStr();
    uint32_t index = 0;
    if (target != nullptr && target->type() == kVarArray && target->array != nullptr) {
        // The index shares the type word with the type byte, leaving it 24 bits, enough for
        // kArrayMaxCount. With element 3 current, the type word becomes 0x306.
        index = static_cast<uint32_t>(target->array->current) & 0xFFFFFF;
    }
    typeWord = (index << 8) | kVarReference;
    raw = 0;
    ref = const_cast<Variant *>(target);
    return *this;
}

Variant &Variant::assignString(const Variant &other) {
    if (this == &other) return *this;
    // Duplicating gives this Variant its own characters, so later changes to one string do not
    // reach the other; shareFrom is the variant that shares them.
    text = other.text.duplicate();
    typeWord = other.typeWord;
    raw = 0;
    chars = text.ptr();
    return *this;
}

// An array or procedure pointer is copied as it stands, so afterwards two Variants name one object
// and only one of them may release it.
void Variant::shareFrom(const Variant &other) {
    if (this == &other) return;
    raw = other.raw;
    second = other.second;
    typeWord = other.typeWord;
    if (other.type() == kVarString) {
        text = other.text;
        chars = text.ptr();
    }
}

// Frees what the value owns and leaves the type as integer, so a second call frees nothing. A
// referenced variable is not touched, as a reference does not own its target.
void Variant::VarRelease() {
    switch (type()) {
        case kVarArray:
            ArrayDelete(array);
            array = nullptr;
            break;
        case kVarProcedure:
            delete proc;
            proc = nullptr;
            break;
        case kVarString:
            text = CPZStr();
            break;
        default:
            break;
    }
    setType(kVarInteger);
}

Variant &Variant::operator+=(const Variant &right) {
    arith(*this, right, Arith::kAdd);
    return *this;
}
Variant &Variant::operator-=(const Variant &right) {
    arith(*this, right, Arith::kSub);
    return *this;
}
Variant &Variant::operator*=(const Variant &right) {
    arith(*this, right, Arith::kMul);
    return *this;
}
Variant &Variant::operator/=(const Variant &right) {
    arith(*this, right, Arith::kDiv);
    return *this;
}

// Negates the variable in place and returns it, rather than producing a new value. For an array,
// the current element is negated if it is an integer or a float.
Variant &Variant::operator-() {
    switch (type()) {
        case kVarFloat:
            // Flipping the sign bit also turns 0.0 into -0.0, which a subtraction from zero would
            // not.
            setWord(word() ^ 0x80000000u);
            break;
        case kVarInteger:
            i = static_cast<int32_t>(0u - word());
            break;
        case kVarArray: {
            ARRAY *a = array;
            if (a == nullptr || a->current < 0 || a->current >= a->count) break;
            if (a->elementType == kVarInteger) {
                a->words[a->current] =
                    static_cast<int32_t>(0u - static_cast<uint32_t>(a->words[a->current]));
            } else if (a->elementType == kVarFloat) {
                a->words[a->current] =
                    static_cast<int32_t>(static_cast<uint32_t>(a->words[a->current]) ^ 0x80000000u);
            }
            break;
        }
        default:
            break;
    }
    return *this;
}

int Variant::operator==(Variant &right) {
    // A boolean on the left compares truth values, so true == 5 holds. With the 5 on the left the
    // test is numeric, 5.0 against 1.0, and fails.
    if (type() == kVarBoolean) return (i != 0) == static_cast<bool>(right) ? 1 : 0;
    return compareValues(*this, right) == 0 ? 1 : 0;
}
int Variant::operator!=(Variant &right) {
    if (type() == kVarBoolean) return (i != 0) != static_cast<bool>(right) ? 1 : 0;
    int c = compareValues(*this, right);
    // NaN differs from everything, so a float answers 1. For other types that do not compare, ==
    // and != both answer 0.
    if (c == 2) return type() == kVarFloat ? 1 : 0;
    return c != 0 ? 1 : 0;
}
int Variant::operator<(Variant &right) { return compareValues(*this, right) == -1 ? 1 : 0; }
int Variant::operator>(Variant &right) { return compareValues(*this, right) == 1 ? 1 : 0; }
int Variant::operator<=(Variant &right) {
    int c = compareValues(*this, right);
    // Tests for -1 and 0 by name, because a plain "not 1" would let the 2 of incomparable operands
    // through.
    return c == -1 || c == 0 ? 1 : 0;
}
int Variant::operator>=(Variant &right) {
    int c = compareValues(*this, right);
    return c == 1 || c == 0 ? 1 : 0;
}

uint8_t VarToValType(unsigned short vartype) {
    switch (vartype) {
        case 4:
        case 5:
            return kVarFloat;
        case 8:
        case 256:
            return kVarString;
        case 11:
            return kVarBoolean;
        default:
            return kVarInteger;
    }
}

ARRAY *VarArrayCreate(int count, unsigned short vartype) {
    if (count < 0 || count > kArrayMaxCount) return nullptr;
    ARRAY *a = new (std::nothrow) ARRAY;
    if (a == nullptr) return nullptr;
    a->count = count;
    a->elementType = VarToValType(vartype);
    a->current = 0;
    // The extra slot means that even an array of 0 elements has a block, and the trailing
    // parentheses below start numbers at 0 and string pointers at null.
    const size_t slots = static_cast<size_t>(count) + 1;
    if (a->elementType == kVarString) {
        a->strings = new (std::nothrow) CPZStr *[slots]();
    } else {
        a->words = new (std::nothrow) int32_t[slots]();
    }
    if (a->words == nullptr && a->strings == nullptr) {
        delete a;
        return nullptr;
    }
    return a;
}

void ArrayDelete(ARRAY *array) {
    if (array == nullptr) return;
    // The element type tells which union member is in use, so it must not change after
    // VarArrayCreate.
    if (array->elementType == kVarString) {
        for (int32_t k = 0; k < array->count; ++k) delete array->strings[k];
        delete[] array->strings;
    } else {
        delete[] array->words;
    }
    delete array;
}

Container::Container() { init(false); }

Container::Container(bool withNames) { init(withNames); }

void Container::init(bool withNames) {
    named = withNames ? 1 : 0;
    items = new (std::nothrow) Variant[kContainerStep];
    if (items == nullptr) return;
    if (withNames) {
        names = new (std::nothrow) char *[kContainerStep]();
        // Capacity is still 0 here, so a failed start leaves an empty container that valid
        // accepts, and the next AddItem tries to allocate again.
        if (names == nullptr) {
            delete[] items;
            items = nullptr;
            return;
        }
    }
    capacity = kContainerStep;
}

Container::~Container() {
    releaseItems(0);
    delete[] items;
    if (names != nullptr) {
        // Runs over the whole capacity, not count, because clearing the items leaves the names in
        // place. Unused entries are null, which delete[] accepts.
        for (int32_t k = 0; k < capacity; ++k) delete[] names[k];
        delete[] names;
    }
}

bool Container::valid() const {
    if (count < 0 || count > capacity) return false;
    if ((names != nullptr) != (named != 0) && capacity > 0) return false;
    return capacity == 0 || items != nullptr;
}

// The item must not lie in this container, since growing frees the old block before the item is
// read.
bool Container::AddItem(Variant *item, bool copy) {
    if (count == capacity) {
        const int32_t grown = capacity + kContainerStep;
        // Both new blocks are obtained before any member changes, so a failure leaves the
        // container as it was.
        Variant *moved = new (std::nothrow) Variant[grown];
        if (moved == nullptr) return false;
        char **movedNames = nullptr;
        if (named != 0) {
            movedNames = new (std::nothrow) char *[grown]();
            if (movedNames == nullptr) {
                delete[] moved;
                return false;
            }
            // The name strings pass to the new table by pointer, so only the old table is deleted
            // below, not the strings.
            if (names != nullptr) memcpy(movedNames, names, sizeof(char *) * capacity);
        }
        // Sharing is enough for the move: deleting the old items drops their hold on the text but
        // frees no arrays or procedures, which the new slots now hold.
        for (int32_t k = 0; k < count; ++k) moved[k].shareFrom(items[k]);
        delete[] items;
        delete[] names;
        items = moved;
        names = movedNames;
        capacity = grown;
    }
    Variant &slot = items[count];
    // Only a slot that still holds a payload has one to drop (the usual slot has none).
    if (slot.text.get_capacity() != 0) slot.text = CPZStr();
    slot.raw = 0;
    slot.second = 0;
    slot.typeWord = 0;
    if (copy) {
        slot = *item;
    } else if (item->type() == kVarString) {
        slot.shareFrom(*item);
    } else {
        slot.raw = item->raw;
        slot.second = item->second;
        slot.setType(item->type());
    }
    ++count;
    assert(valid());
    return true;
}

// Returns a Variant that still shares any array or procedure with the container, so the caller
// must not release it. The index is not checked.
Variant Container::operator[](int k) const {
    Variant v;
    v.shareFrom(items[k]);
    return v;
}

void Container::releaseItems(int keepArrays) {
    if (items == nullptr) return;
    for (int32_t k = 0; k < count; ++k) {
        Variant &v = items[k];
        // Spared arrays and procedures are forgotten, not freed, so the later clean-up cannot
        // reach them. Strings among the first items are still released.
        if (k < keepArrays && (v.type() == kVarArray || v.type() == kVarProcedure)) {
            v.setType(kVarInteger);
            v.raw = 0;
            continue;
        }
        v.VarRelease();
        // VarRelease drops the text only while the type is string. Copying a number over a string
        // Variant leaves the old text behind, so it is dropped here.
        if (v.text.get_capacity() != 0) v.text = CPZStr();
        v.raw = 0;
        v.second = 0;
        v.typeWord = 0;
    }
}

// Keeps the blocks and the capacity, so refilling up to the same size allocates no new item
// storage.
void Container::ClearItem() {
    releaseItems(0);
    count = 0;
    assert(valid());
}

void Container::ClearItemByFunc(int n) {
    releaseItems(n);
    count = 0;
    assert(valid());
}
