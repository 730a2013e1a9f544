// Script values: the type rules of arithmetic and comparison, conversions with their bounds,
// arrays and their resizing, and the growth of containers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "content/script/pz_script.h"
#include "content/script/pz_variant.h"
#include "tests/content/script/script_harness.h"

namespace {

// Checks how script values behave under operators, conversions, references, array resizing and
// container growth. Small builders make typed operands, and tables of cases run them through the
// operators, comparing the raw type and words of the result rather than a printed form. Operators
// and even comparisons may rewrite their left operand, so the table loops work on copies. Arrays
// are released by hand at the end of a test, through VarRelease or ArrayDelete.
Variant intV(int v) {
    Variant r;
    r = v;
    return r;
}
Variant floatV(float v) {
    Variant r;
    r.SetFloat(v);
    return r;
}
Variant boolV(bool v) {
    Variant r;
    r = v;
    return r;
}
Variant strV(const char *s) {
    Variant r;
    r = CPZStr(s);
    return r;
}
// The two FILETIME halves are used as plain counts: milliseconds go to the low half, read back by
// word(), and seconds to the high half, read back as second.
Variant dateV(uint32_t ms, uint32_t seconds) {
    Variant r;
    r.setType(kVarDate);
    FILETIME t = {ms, seconds};
    r = t;
    return r;
}
// Copies the bytes with memcpy because reading a float through an integer pointer is undefined.
// Comparing bits makes the float cases exact, so expected values should be ones a float holds
// exactly, such as 2.5.
uint32_t bitsOf(float f) {
    uint32_t b;
    memcpy(&b, &f, sizeof b);
    return b;
}

enum class Op { kAdd, kSub, kMul, kDiv };

void apply(Variant &a, const Variant &b, Op op) {
    switch (op) {
        case Op::kAdd:
            a += b;
            break;
        case Op::kSub:
            a -= b;
            break;
        case Op::kMul:
            a *= b;
            break;
        case Op::kDiv:
            a /= b;
            break;
    }
}

TEST(ScriptValues, ArithmeticTakesTheLeftOperandsRule) {
    // Integers act as 64-bit pairs against a date: -1 plus (1, 5) overflows the low word to 0 and
    // carries, giving 0 + 5 + 1 = 6 in second. Between two dates, 999 + 1 stays 1000 milliseconds
    // with no carry into the seconds. A string operand counts as 0 and is not parsed, so 5 + "9"
    // is 5.0.
    struct Case {
        const char *name;
        Variant left;
        Variant right;
        Op op;
        uint8_t type;
        uint32_t word;
        uint32_t second;
    } cases[] = {
        {"int+int", intV(5), intV(7), Op::kAdd, kVarInteger, 12, 0},
        {"int wraps", intV(INT32_MAX), intV(1), Op::kAdd, kVarInteger, 0x80000000u, 0},
        {"int*int wraps", intV(0x10000), intV(0x10000), Op::kMul, kVarInteger, 0, 0},
        {"int/int truncates", intV(-7), intV(2), Op::kDiv, kVarInteger, static_cast<uint32_t>(-3),
         0},
        {"int/0 gives 0", intV(7), intV(0), Op::kDiv, kVarInteger, 0, 0},
        {"INT_MIN/-1", intV(INT32_MIN), intV(-1), Op::kDiv, kVarInteger, 0x80000000u, 0},
        {"int+float turns float", intV(1), floatV(1.5f), Op::kAdd, kVarFloat, bitsOf(2.5f), 0},
        {"float+int", floatV(1.5f), intV(2), Op::kAdd, kVarFloat, bitsOf(3.5f), 0},
        {"int+string is float", intV(5), strV("9"), Op::kAdd, kVarFloat, bitsOf(5.0f), 0},
        {"int+date carries", intV(-1), dateV(1, 5), Op::kAdd, kVarInteger, 0, 6},
        {"int-date borrows", intV(0), dateV(1, 0), Op::kSub, kVarInteger, 0xFFFFFFFFu, 0xFFFFFFFFu},
        {"date+date", dateV(999, 10), dateV(1, 2), Op::kAdd, kVarDate, 1000, 12},
        {"bool unchanged", boolV(true), intV(5), Op::kAdd, kVarBoolean, 1, 0},
        {"bool*", boolV(true), intV(0), Op::kMul, kVarBoolean, 1, 0},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The operator changes its left operand in place, so the result is read from this copy.
        Variant a = c.left;
        apply(a, c.right, c.op);
        EXPECT_EQ(a.type(), c.type);
        EXPECT_EQ(a.word(), c.word);
        EXPECT_EQ(a.second, c.second);
    }
}

TEST(ScriptValues, StringsJoinOnlyStrings) {
    Variant s = strV("ab");
    s += intV(5);
    EXPECT_STREQ(s.text.const_ptr(), "ab");
    s += strV("cd");
    EXPECT_STREQ(s.text.const_ptr(), "abcd");
    // Compares addresses, not characters: chars must still point at the current text after an
    // append has changed it.
    EXPECT_EQ(s.chars, s.text.const_ptr());
    s -= strV("x");
    EXPECT_STREQ(s.text.const_ptr(), "abcd");
}

TEST(ScriptValues, ArrayOperatorsActOnTheCurrentElement) {
    Variant ints;
    // The second argument is a type code: 3 gives elements reached through words, 8 gives elements
    // reached through strings.
    ints = VarArrayCreate(3, 3);
    ints.array->words[1] = 10;
    // Operators on an array variant touch only the element that current selects, so it must be set
    // first.
    ints.array->current = 1;
    ints += intV(5);
    EXPECT_EQ(ints.array->words[1], 15);
    -ints;
    EXPECT_EQ(ints.array->words[1], -15);
    EXPECT_EQ(ints.array->words[0], 0);

    Variant strs;
    strs = VarArrayCreate(2, 8);
    strs.array->current = 0;
    strs += strV("x");  // an element never assigned counts as empty
    strs += strV("y");
    strs += intV(1);
    // Stops the test here if the first append made no string, since the next line dereferences it.
    ASSERT_NE(strs.array->strings[0], nullptr);
    EXPECT_STREQ(strs.array->strings[0]->const_ptr(), "xy");
    strs *= strV("z");
    EXPECT_STREQ(strs.array->strings[0]->const_ptr(), "xy");
    EXPECT_EQ(strs.array->strings[1], nullptr);
    ints.VarRelease();
    strs.VarRelease();
}

TEST(ScriptValues, ComparisonsFollowTheLeftType) {
    struct Case {
        const char *name;
        Variant left;
        Variant right;
        int eq, ne, lt, gt;
    } cases[] = {
        {"int 2 vs float 2", intV(2), floatV(2.0f), 1, 0, 0, 0},
        {"int signed", intV(-1), intV(1), 0, 1, 1, 0},
        {"bool truth vs int 5", boolV(true), intV(5), 1, 0, 0, 0},
        {"bool never less", boolV(false), boolV(true), 0, 1, 0, 0},
        {"strings", strV("abc"), strV("abd"), 0, 1, 1, 0},
        {"string vs int is vs empty", strV("a"), intV(1), 0, 1, 0, 1},
        {"dates by seconds first", dateV(999, 1), dateV(0, 2), 0, 1, 1, 0},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The left side is copied afresh before each operator, because a comparison can convert
        // it: after int 2 is compared with a float it is a float, and the next check would no
        // longer test an integer.
        Variant l = c.left;
        EXPECT_EQ(l == c.right, c.eq);
        l = c.left;
        EXPECT_EQ(l != c.right, c.ne);
        l = c.left;
        EXPECT_EQ(l < c.right, c.lt);
        l = c.left;
        EXPECT_EQ(l > c.right, c.gt);
    }
    Variant i = intV(2);
    Variant f = floatV(2.5f);
    EXPECT_EQ(i < f, 1);
    EXPECT_EQ(i.type(), kVarFloat);  // the integer is converted in place
}

TEST(ScriptValues, ConversionsHaveDefinedResults) {
    EXPECT_EQ(static_cast<int>(floatV(3.7f)), 3);
    EXPECT_EQ(static_cast<int>(floatV(-3.7f)), -3);
    // Out-of-range floats clamp to the nearest int limit, as 3e9 exceeds 2147483647, and NaN
    // becomes 0.
    EXPECT_EQ(static_cast<int>(floatV(3e9f)), INT32_MAX);
    EXPECT_EQ(static_cast<int>(floatV(-3e9f)), INT32_MIN);
    EXPECT_EQ(static_cast<int>(floatV(NAN)), 0);
    EXPECT_EQ(static_cast<int>(strV("12")), 0);
    EXPECT_FALSE(static_cast<bool>(strV("1")));
    // Truth is tested on the float itself; going through int would truncate 0.1 to 0 and give
    // false.
    EXPECT_TRUE(static_cast<bool>(floatV(0.1f)));
    EXPECT_EQ(boolV(true).GetFloat(), 1.0f);
    EXPECT_STREQ(static_cast<CPZStr>(intV(3)).const_ptr(), "");
    FILETIME t = static_cast<FILETIME>(dateV(5, 6));
    EXPECT_EQ(t.dwLowDateTime, 5u);
    EXPECT_EQ(t.dwHighDateTime, 6u);
    EXPECT_EQ(static_cast<ARRAY *>(intV(1)), nullptr);
}

TEST(ScriptValues, SettersOfNumbersEmptyAStringAndKeepTheSecondWord) {
    Variant v = strV("text");
    v.second = 77;
    v = 4;
    EXPECT_EQ(v.type(), kVarInteger);
    EXPECT_EQ(v.text.payload(), nullptr);
    // Assigning a number leaves second alone, so code that reuses a variant can still find the old
    // value there.
    EXPECT_EQ(v.second, 77u);
    Variant copy;
    copy = strV("abc");
    Variant other;
    other = copy;
    EXPECT_NE(other.text.payload(), copy.text.payload());  // a private duplicate
}

TEST(ScriptValues, ReferencesRememberTheArrayIndex) {
    Variant arr;
    arr = VarArrayCreate(5, 3);
    arr.array->current = 3;
    Variant ref;
    ref = static_cast<const Variant *>(&arr);
    // Moves the index after the reference was taken, so the check below shows that following the
    // reference writes the remembered 3 back into the array.
    arr.array->current = 0;
    Variant *target = static_cast<Variant *>(ref);
    EXPECT_EQ(target, &arr);
    EXPECT_EQ(arr.array->current, 3);
    arr.VarRelease();
}

TEST(ScriptValues, ArrayCreationAndResizing) {
    EXPECT_EQ(VarArrayCreate(0x800000, 3), nullptr);
    ARRAY *empty = VarArrayCreate(0, 3);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->count, 0);
    EXPECT_EQ(empty->words[0], 0);  // the spare slot exists
    // This array was never put in a Variant, so it is deleted directly.
    ArrayDelete(empty);
    EXPECT_EQ(VarToValType(4), kVarFloat);
    EXPECT_EQ(VarToValType(256), kVarString);
    EXPECT_EQ(VarToValType(11), kVarBoolean);
    // A code without a mapping falls back to integer.
    EXPECT_EQ(VarToValType(99), kVarInteger);

    tavi::test::content::ScriptHarness h;
    Variant strs;
    strs = VarArrayCreate(4, 8);
    for (int k = 0; k < 4; ++k) strs.array->strings[k] = new CPZStr("s");
    // Shrinking frees the dropped strings (the leak checker sees any that stay).
    EXPECT_EQ(h.script->ResizeArray(&strs, 2), 1);
    EXPECT_EQ(strs.array->count, 2);
    // Growing from 2 to 5 keeps the remaining strings and leaves new slots null.
    EXPECT_EQ(h.script->ResizeArray(&strs, 5), 1);
    EXPECT_STREQ(strs.array->strings[1]->const_ptr(), "s");
    EXPECT_EQ(strs.array->strings[4], nullptr);
    // Sizes that are negative or as large as the one creation refuses return 0.
    EXPECT_EQ(h.script->ResizeArray(&strs, 0x800000), 0);
    EXPECT_EQ(h.script->ResizeArray(&strs, -1), 0);
    strs.VarRelease();
}

TEST(ScriptValues, ContainersGrowBySixteenAndKeepEveryItem) {
    Container named(true);
    // Seventeen items are one more than a step of 16, so the last one forces growth to 32.
    for (int k = 0; k < 17; ++k) {
        Variant v = intV(k);
        ASSERT_TRUE(named.AddItem(&v, false));
    }
    EXPECT_EQ(named.capacity, 32);
    EXPECT_TRUE(named.valid());
    for (int k = 0; k < 17; ++k) EXPECT_EQ(named.at(k).i, k);
    // The name slots gained by growth must be null, including slot 16, whose item was added
    // without a name.
    for (int k = 16; k < 32; ++k) EXPECT_EQ(named.names[k], nullptr);

    Container plain;
    Variant date = dateV(12, 34);
    plain.AddItem(&date, false);
    EXPECT_EQ(plain.at(0).word(), 12u);
    EXPECT_EQ(plain.at(0).second, 34u);
    Variant s = strV("shared");
    // With false the item shares the string's payload; with true it gets its own duplicate.
    plain.AddItem(&s, false);
    EXPECT_EQ(plain.at(1).text.payload(), s.text.payload());
    plain.AddItem(&s, true);
    EXPECT_NE(plain.at(2).text.payload(), s.text.payload());
    // Initialising a new Variant from an item shares the payload too, whereas assigning to an
    // existing one duplicates it.
    Variant copy = plain[1];
    EXPECT_EQ(copy.text.payload(), s.text.payload());

    // The arrays of argument slots belong to the caller and survive the frame's clearing.
    Variant arr;
    arr = VarArrayCreate(2, 3);
    plain.AddItem(&arr, false);
    // Four items were added: the date, the shared string, its duplicate and the array.
    plain.ClearItemByFunc(4);
    EXPECT_EQ(plain.count, 0);
    EXPECT_EQ(arr.array->count, 2);
    arr.VarRelease();
}

}  // namespace
