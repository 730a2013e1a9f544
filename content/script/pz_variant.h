// The values of the script machine: Variant (every variable, argument, stack entry and operation
// result), the array record ARRAY, the procedure record SCPROC and Container, the growable list
// of Variants that holds globals, locals and argument frames. The type rules of the script
// language at run time are the conversions, arithmetic and comparisons of Variant.
//
// The value word is pointer-wide so that it can hold the addresses of strings, referenced
// variables, arrays and procedures; numbers and dates keep their 32-bit meaning in its low half.
// Integer arithmetic wraps in 32 bits.
#pragma once

#include <cstdint>

#include "content/base/pz_port.h"
#include "content/base/pz_str.h"

// Value types (low byte of the type word).
enum VariantType : uint8_t {
    kVarInteger = 0,
    kVarFloat = 1,
    kVarBoolean = 2,
    kVarString = 3,
    kVarDate = 5,
    kVarReference = 6,
    kVarArray = 7,
    kVarProcedure = 8,
};

// The largest element count of an array.
constexpr int32_t kArrayMaxCount = 0x7FFFFF;

struct ARRAY {
    int32_t count;
    uint8_t elementType;  // kVarInteger, kVarFloat, kVarBoolean or kVarString
    int32_t current;      // the element that element-wise operations act on
    // count + 1 slots: 32-bit words for numbers and booleans, owned CPZStr pointers (null for an
    // element never assigned) for strings.
    union {
        int32_t *words;
        CPZStr **strings;
    };
};

struct SCPROC {
    int32_t entry;
    int32_t slotCount;  // arguments plus the result slot
    int32_t spare;
    uint8_t hasResult;
    uint8_t resultType;
};

struct Variant {
    union {
        int32_t i;
        float f;
        char *chars;
        Variant *ref;
        ARRAY *array;
        SCPROC *proc;
        uintptr_t raw;
    };
    uint32_t second;  // a date's seconds word
    CPZStr text;
    uint32_t typeWord;  // low byte the type; a reference's remembered array index above it

    Variant() : raw(0), second(0), typeWord(0) {}
    Variant(const Variant &other) : raw(0), second(0), typeWord(0) { *this = other; }
    ~Variant() = default;

    uint8_t type() const { return static_cast<uint8_t>(typeWord & 0xFF); }
    void setType(uint8_t t) { typeWord = (typeWord & ~0xFFu) | t; }
    // The value word as a 32-bit integer (numbers, booleans, a date's milliseconds).
    uint32_t word() const { return static_cast<uint32_t>(i); }
    void setWord(uint32_t w) {
        raw = 0;
        i = static_cast<int32_t>(w);
    }

    operator int() const;
    float GetFloat() const;
    explicit operator bool() const;
    operator CPZStr() const;
    operator FILETIME() const;
    operator ARRAY *() const;
    operator SCPROC *() const;
    operator Variant *() const;

    Variant &operator=(int value) {
        if (type() == kVarString) text = CPZStr();
        setType(kVarInteger);
        setWord(static_cast<uint32_t>(value));
        return *this;
    }
    Variant &operator=(bool value) {
        if (type() == kVarString) text = CPZStr();
        setType(kVarBoolean);
        setWord(value ? 1 : 0);
        return *this;
    }
    void SetFloat(float value) {
        if (type() == kVarString) text = CPZStr();
        setType(kVarFloat);
        raw = 0;
        f = value;
    }
    Variant &operator=(const CPZStr &value);
    Variant &operator=(const FILETIME &value);
    Variant &operator=(const ARRAY *value);
    Variant &operator=(const SCPROC *value);
    Variant &operator=(const Variant *target);
    Variant &operator=(const Variant &other) {
        if (this != &other && other.type() != kVarString) {
            raw = other.raw;
            second = other.second;
            typeWord = other.typeWord;
            return *this;
        }
        return assignString(other);
    }
    void VarRelease();

    Variant &operator+=(const Variant &right);
    Variant &operator-=(const Variant &right);
    Variant &operator*=(const Variant &right);
    Variant &operator/=(const Variant &right);
    Variant &operator-();

    int operator==(Variant &right);
    int operator!=(Variant &right);
    int operator<(Variant &right);
    int operator>(Variant &right);
    int operator<=(Variant &right);
    int operator>=(Variant &right);

    Variant &assignString(const Variant &other);
    // A shallow copy: the value word, the second word and the type word, the text shared.
    void shareFrom(const Variant &other);
    // The date held in the value and second words.
    FILETIME dateWords() const;
};

ARRAY *VarArrayCreate(int count, unsigned short vartype);
uint8_t VarToValType(unsigned short vartype);
// Frees an array with its element strings.
void ArrayDelete(ARRAY *array);
// The integer a float converts to: truncated toward zero, saturated at the 32-bit bounds, 0 for
// NaN.
int32_t FloatToInt(float value);

class Container {
  public:
    Container();
    explicit Container(bool named);
    ~Container();
    Container(const Container &) = delete;
    Container &operator=(const Container &) = delete;

    // Appends one item: a deep copy with copy set, else a shallow one. False when the container
    // could not grow (nothing appended).
    bool AddItem(Variant *item, bool copy);
    Variant operator[](int i) const;
    void ClearItem();
    // As ClearItem, but the arrays among the first n items are left to their owners.
    void ClearItemByFunc(int n);

    // The item in place (no copy); the index is the caller's to check.
    Variant &at(int i) { return items[i]; }
    int32_t getCount() const { return count; }
    bool isNamed() const { return named != 0; }
    // The structure's rule: a count within the capacity, a name table exactly when named.
    bool valid() const;

    int32_t capacity = 0;
    Variant *items = nullptr;
    char **names = nullptr;
    int32_t count = 0;
    uint8_t named = 0;

  private:
    void init(bool withNames);
    void releaseItems(int keepArrays);
};
