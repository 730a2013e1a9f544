// The script machine over assembled images: the image readers and their bounds, the evaluator's
// opcodes, statements and control structures, calls, function dispatch and the typed stores.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <pthread.h>
#include <string>
#include <vector>

#include "content/base/pz_port.h"
#include "content/script/pz_script.h"
#include "tests/content/script/script_harness.h"
#include "tests/support/fault_injection.h"

namespace {

using tavi::test::content::HarnessPlayer;
using tavi::test::content::kAddrIndexed;
using tavi::test::content::kArgByReference;
using tavi::test::content::kArgByValue;
using tavi::test::content::kSvBoolean;
using tavi::test::content::kSvInteger;
using tavi::test::content::kSvNumber;
using tavi::test::content::kSvString;
using tavi::test::content::ScriptAssembler;
using tavi::test::content::ScriptConst;
using tavi::test::content::ScriptHarness;
using tavi::test::content::ScriptLocal;
namespace sx = tavi::test::content::sx;
namespace ss = tavi::test::content::ss;

// Gives the bit pattern of a float, so a table can hold float and integer results in one column
// and compare them exactly. 3.5f gives 0x40600000. The bytes go through memcpy because reading a
// float through a uint32_t pointer breaks the aliasing rule.
uint32_t bitsOf(float f) {
    uint32_t b;
    memcpy(&b, &f, sizeof b);
    return b;
}

// Evaluates one expression placed at the start of an image's code.
struct Evaluated {
    // What EvalExecute handed back, taken while the harness still exists. The harness is a local
    // of evaluate and is gone by the time a test looks at this.
    Variant value;
    // The errors raised during the evaluation, in the order they came; several tests look at the
    // first one alone, since later ones can follow from it.
    std::vector<tavi::test::content::RaisedCode> raised;
};

// Loads an image whose code is one bare expression and runs the evaluator on it directly, without
// a body, a frame or a call. `emit` writes the operands and operators but not the end marker,
// which is added here; an empty `emit` therefore evaluates an end with nothing on the stack. With
// `debugOff` true an ordinary fault is noted and evaluation carries on.
Evaluated evaluate(const std::function<void(ScriptAssembler &)> &emit, bool debugOff = false) {
    ScriptHarness h;
    ScriptAssembler a;
    emit(a);
    a.end();
    EXPECT_EQ(h.load(a, debugOff), 0);
    // EvalExecute reads from the machine's current code position. No body is started here to set
    // it, so it has to be put on the first emitted byte after the load and before the call.
    h.script->codePos = ScriptAssembler::kBodyStart;
    Evaluated e;
    e.value = *h.script->EvalExecute();
    e.raised = h.takeRaised();
    return e;
}

// Checks both the type tag and the raw 32-bit word of each numeric result. The rows fix the edge
// rules: division and modulo by zero give 0, halves round to the even neighbour (2.5 to 2, 3.5 to
// 4), logical shifts by 32 or more give 0 while the arithmetic one fills with the sign, and a
// truncation too large for an integer stops at 0x7FFFFFFF. None of these raises an error.
TEST(ScriptEvaluator, NumericOpcodes) {
    struct Case {
        const char *name;
        std::function<void(ScriptAssembler &)> emit;
        uint8_t type;
        // The expected value as bits: a negative integer is cast to unsigned, a float goes through
        // bitsOf or is written as its word. The 2pi row's word is two steps below the float
        // nearest to 2 pi, 0x40C90FDB, so swapping in a freshly computed constant would fail the
        // row.
        uint32_t word;
    } cases[] = {
        {"7/2 integer", [](ScriptAssembler &a) { a.pushInt(7).pushInt(2).op(sx::kIDiv); },
         kVarInteger, 3},
        {"7/2 float", [](ScriptAssembler &a) { a.pushInt(7).pushInt(2).op(sx::kFDiv); }, kVarFloat,
         bitsOf(3.5f)},
        {"x/0", [](ScriptAssembler &a) { a.pushInt(7).pushInt(0).op(sx::kIDiv); }, kVarInteger, 0},
        {"2.5 rounds to 2", [](ScriptAssembler &a) { a.pushFloat(2.5).op(sx::kRound); },
         kVarInteger, 2},
        {"3.5 rounds to 4", [](ScriptAssembler &a) { a.pushFloat(3.5).op(sx::kRound); },
         kVarInteger, 4},
        {"-2.5 rounds to -2", [](ScriptAssembler &a) { a.pushFloat(-2.5).op(sx::kRound); },
         kVarInteger, static_cast<uint32_t>(-2)},
        {"2.6 rounds to 3", [](ScriptAssembler &a) { a.pushFloat(2.6).op(sx::kRound); },
         kVarInteger, 3},
        {"-7 mod 3", [](ScriptAssembler &a) { a.pushInt(-7).pushInt(3).op(sx::kMod); }, kVarInteger,
         static_cast<uint32_t>(-1)},
        {"7 mod -3", [](ScriptAssembler &a) { a.pushInt(7).pushInt(-3).op(sx::kMod); }, kVarInteger,
         7},
        {"mod 0", [](ScriptAssembler &a) { a.pushInt(7).pushInt(0).op(sx::kMod); }, kVarInteger, 0},
        {"shl 32", [](ScriptAssembler &a) { a.pushInt(1).pushInt(32).op(sx::kShl); }, kVarInteger,
         0},
        {"shl 4", [](ScriptAssembler &a) { a.pushInt(1).pushInt(4).op(sx::kShl); }, kVarInteger,
         16},
        {"shr 33", [](ScriptAssembler &a) { a.pushInt(-1).pushInt(33).op(sx::kShr); }, kVarInteger,
         0},
        {"sar 40", [](ScriptAssembler &a) { a.pushInt(-8).pushInt(40).op(sx::kSar); }, kVarInteger,
         0xFFFFFFFFu},
        {"sar 1", [](ScriptAssembler &a) { a.pushInt(-8).pushInt(1).op(sx::kSar); }, kVarInteger,
         static_cast<uint32_t>(-4)},
        {"rol",
         [](ScriptAssembler &a) {
             // A rotation takes its count modulo 32, unlike the shifts: 33 acts as 1. Rotating
             // 0x80000001 left by one moves the top bit to bit 0 and bit 0 to bit 1, which gives
             // 3.
             a.pushInt(static_cast<int32_t>(0x80000001u)).pushInt(33).op(sx::kRol);
         },
         kVarInteger, 3},
        {"ror", [](ScriptAssembler &a) { a.pushInt(3).pushInt(1).op(sx::kRor); }, kVarInteger,
         0x80000001u},
        {"not", [](ScriptAssembler &a) { a.op(sx::kFalse).op(sx::kNot); }, kVarBoolean, 1},
        {"inv", [](ScriptAssembler &a) { a.pushInt(0).op(sx::kInv); }, kVarInteger, 0xFFFFFFFFu},
        {"incr keeps type", [](ScriptAssembler &a) { a.op(sx::kTrue).op(sx::kIncr); }, kVarBoolean,
         2},
        {"eq int float", [](ScriptAssembler &a) { a.pushInt(2).pushFloat(2.0).op(sx::kEq); },
         kVarBoolean, 1},
        {"abs INT_MIN", [](ScriptAssembler &a) { a.pushInt(INT32_MIN).op(sx::kAbs); }, kVarInteger,
         0x80000000u},
        {"trunc", [](ScriptAssembler &a) { a.pushFloat(-3.9).op(sx::kTrunc); }, kVarInteger,
         static_cast<uint32_t>(-3)},
        {"trunc NaN", [](ScriptAssembler &a) { a.pushFloat(NAN).op(sx::kTrunc); }, kVarInteger, 0},
        {"trunc huge", [](ScriptAssembler &a) { a.pushFloat(1e20).op(sx::kTrunc); }, kVarInteger,
         0x7FFFFFFFu},
        {"ceil", [](ScriptAssembler &a) { a.pushFloat(1.2).op(sx::kCeil); }, kVarInteger, 2},
        {"floor", [](ScriptAssembler &a) { a.pushFloat(-1.2).op(sx::kFloor); }, kVarInteger,
         static_cast<uint32_t>(-2)},
        {"2pi constant", [](ScriptAssembler &a) { a.pushFloat(1.0).op(141); }, kVarFloat,
         0x40C90FD9u},
        {"deg constant", [](ScriptAssembler &a) { a.pushFloat(1.0).op(142); }, kVarFloat,
         0x3C8EFA34u},
        {"1/2pi constant", [](ScriptAssembler &a) { a.pushFloat(1.0).op(155); }, kVarFloat,
         0x3E22F985u},
        {"rad constant", [](ScriptAssembler &a) { a.pushFloat(1.0).op(156); }, kVarFloat,
         0x42652EE3u},
        {"ldexp 32", [](ScriptAssembler &a) { a.pushFloat(1.0).pushInt(32).op(sx::kLdexp); },
         kVarFloat, 0},
        {"ldexp 3", [](ScriptAssembler &a) { a.pushFloat(1.5).pushInt(3).op(sx::kLdexp); },
         kVarFloat, bitsOf(12.0f)},
        {"pow", [](ScriptAssembler &a) { a.pushFloat(2.0).pushFloat(10.0).op(sx::kPow); },
         kVarFloat, bitsOf(1024.0f)},
        {"square", [](ScriptAssembler &a) { a.pushInt(3).op(sx::kSquare); }, kVarFloat,
         bitsOf(9.0f)},
        {"parse 12", [](ScriptAssembler &a) { a.pushString("12").op(sx::kParseInt); }, kVarInteger,
         12},
        {"parse $1F", [](ScriptAssembler &a) { a.pushString("$1F").op(sx::kParseInt); },
         kVarInteger, 31},
        {"parse -$10", [](ScriptAssembler &a) { a.pushString("-$10").op(sx::kParseInt); },
         kVarInteger, static_cast<uint32_t>(-16)},
        {"parse x", [](ScriptAssembler &a) { a.pushString("x").op(sx::kParseInt); }, kVarInteger,
         0},
        {"parse float", [](ScriptAssembler &a) { a.pushString("2.5").op(sx::kParseFloat); },
         kVarFloat, bitsOf(2.5f)},
        {"length", [](ScriptAssembler &a) { a.pushString("abcd").op(sx::kLength); }, kVarInteger,
         4},
        {"code", [](ScriptAssembler &a) { a.pushString("A").op(sx::kCode); }, kVarInteger, 65},
        {"code of empty", [](ScriptAssembler &a) { a.pushString("").op(sx::kCode); }, kVarInteger,
         0},
        {"bool int", [](ScriptAssembler &a) { a.pushFloat(0.5).op(sx::kBoolInt); }, kVarInteger, 1},
        {"fmod", [](ScriptAssembler &a) { a.pushFloat(7.5).pushFloat(2.0).op(sx::kFMod); },
         kVarFloat, bitsOf(1.5f)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Evaluated e = evaluate(c.emit);
        EXPECT_TRUE(e.raised.empty());
        // The type is compared as well as the word because words coincide between types: an
        // integer 0 and a float 0.0 are both all zero bits.
        EXPECT_EQ(e.value.type(), c.type);
        EXPECT_EQ(e.value.word(), c.word);
    }
}

// String positions count from 1, so character 2 of "abc" is "b". Counts outside the text are cut
// to what is there instead of raising: dropping 9 from "hi" leaves an empty string, and a negative
// count takes or drops nothing. Hex keeps the lowest digits, so 255 in one digit is "F", and gives
// at most eight of them, as -1 with a width of 12 shows.
TEST(ScriptEvaluator, StringOpcodes) {
    struct Case {
        const char *name;
        std::function<void(ScriptAssembler &)> emit;
        const char *text;
    } cases[] = {
        {"hex padded", [](ScriptAssembler &a) { a.pushInt(255).pushInt(4).op(sx::kHex); }, "00FF"},
        {"hex cut", [](ScriptAssembler &a) { a.pushInt(255).pushInt(1).op(sx::kHex); }, "F"},
        {"hex of -1", [](ScriptAssembler &a) { a.pushInt(-1).pushInt(12).op(sx::kHex); },
         "FFFFFFFF"},
        {"hex of no digits", [](ScriptAssembler &a) { a.pushInt(255).pushInt(0).op(sx::kHex); },
         ""},
        {"hex of negative digits",
         [](ScriptAssembler &a) { a.pushInt(255).pushInt(-5).op(sx::kHex); }, ""},
        {"decimal", [](ScriptAssembler &a) { a.pushInt(-42).op(sx::kIntStr); }, "-42"},
        {"True", [](ScriptAssembler &a) { a.op(sx::kTrue).op(sx::kBoolStr); }, "True"},
        {"False of 0", [](ScriptAssembler &a) { a.pushInt(0).op(sx::kBoolStr); }, "False"},
        {"False of a string", [](ScriptAssembler &a) { a.pushString("yes").op(sx::kBoolStr); },
         "False"},
        {"char at", [](ScriptAssembler &a) { a.pushString("abc").pushInt(2).op(sx::kCharAt); },
         "b"},
        {"substring",
         [](ScriptAssembler &a) { a.pushString("hello").pushInt(2).pushInt(3).op(sx::kSubStr); },
         "ell"},
        {"left", [](ScriptAssembler &a) { a.pushString("hello").pushInt(2).op(sx::kLeft); }, "he"},
        {"left negative",
         [](ScriptAssembler &a) { a.pushString("hello").pushInt(-2).op(sx::kLeft); }, ""},
        {"right", [](ScriptAssembler &a) { a.pushString("hello").pushInt(2).op(sx::kRight); },
         "lo"},
        {"drop left",
         [](ScriptAssembler &a) { a.pushString("hello").pushInt(2).op(sx::kDropLeft); }, "llo"},
        {"drop right",
         [](ScriptAssembler &a) { a.pushString("hello").pushInt(2).op(sx::kDropRight); }, "hel"},
        {"drop too many",
         [](ScriptAssembler &a) { a.pushString("hi").pushInt(9).op(sx::kDropRight); }, ""},
        {"drop INT_MIN",
         [](ScriptAssembler &a) { a.pushString("hi").pushInt(INT32_MIN).op(sx::kDropLeft); }, "hi"},
        {"substring from INT_MIN",
         [](ScriptAssembler &a) {
             // A start far below 1 is treated as the first character, with the count left at 2.
             // Arithmetic on the raw start, such as subtracting 1 from INT32_MIN, would overflow.
             a.pushString("hi").pushInt(INT32_MIN).pushInt(2).op(sx::kSubStr);
         },
         "hi"},
        {"upper", [](ScriptAssembler &a) { a.pushString("aB1z").op(sx::kUpper); }, "AB1Z"},
        {"lower", [](ScriptAssembler &a) { a.pushString("aB1Z").op(sx::kLower); }, "ab1z"},
        {"join", [](ScriptAssembler &a) { a.pushString("ab").pushString("cd").op(sx::kAdd); },
         "abcd"},
        {"char byte", [](ScriptAssembler &a) { a.op(sx::kChar).u8('Q'); }, "Q"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Evaluated e = evaluate(c.emit);
        EXPECT_TRUE(e.raised.empty());
        // The type comes first, since the text member means something for a string value alone.
        EXPECT_EQ(e.value.type(), kVarString);
        EXPECT_STREQ(e.value.text.const_ptr(), c.text);
    }
}

// Goes through the ways an expression can fail and checks which code comes first and, where a
// value is looked at, that it is still usable: the untouched operand or an integer 0.
TEST(ScriptEvaluator, FaultsAreRaisedAndLeaveAValidValue) {
    Evaluated e =
        evaluate([](ScriptAssembler &a) { a.pushString("ab").pushInt(3).op(sx::kCharAt); }, true);
    ASSERT_EQ(e.raised.size(), 1u);
    EXPECT_EQ(e.raised[0].code, kScErrStringPosition);
    // With debug off the failed character lookup leaves its string operand as the result. Position
    // 3 is one past the end of "ab".
    EXPECT_STREQ(e.value.text.const_ptr(), "ab");

    // Just the end marker: there is no value to return, so the stack error is raised and the
    // caller gets an integer 0 in place of a missing result.
    e = evaluate([](ScriptAssembler &) {});
    ASSERT_EQ(e.raised.size(), 1u);
    EXPECT_EQ(e.raised[0].code, kScErrStack);
    EXPECT_EQ(e.value.type(), kVarInteger);
    EXPECT_EQ(e.value.i, 0);

    // Opcode bytes the evaluator has no operation for. One integer is pushed first, so the stack
    // is not empty when the unknown byte is met and the error named is that of the opcode.
    for (uint8_t op : {50, 63, 72, 81, 119, 150, 169, 254}) {
        SCOPED_TRACE(op);
        e = evaluate([op](ScriptAssembler &a) { a.pushInt(1).op(op); });
        ASSERT_FALSE(e.raised.empty());
        EXPECT_EQ(e.raised[0].code, kScErrEvaluate);
    }
    // Built-ins of the string set are not there yet: refused, which is fatal.
    e = evaluate([](ScriptAssembler &a) { a.pushFloat(1.5).op(145); });
    ASSERT_FALSE(e.raised.empty());
    EXPECT_EQ(e.raised[0].code, kScErrNotImplemented);

    // A push past the stack's 256 slots is refused.
    e = evaluate([](ScriptAssembler &a) {
        // Pushes 0 to 255 fill the 256 slots; the push of 256 is the one refused.
        for (int k = 0; k < 257; ++k) a.pushInt(k);
    });
    ASSERT_FALSE(e.raised.empty());
    EXPECT_EQ(e.raised[0].code, kScErrStack);

    // An operator without its operands.
    e = evaluate([](ScriptAssembler &a) { a.op(sx::kAdd); });
    ASSERT_FALSE(e.raised.empty());
    EXPECT_EQ(e.raised[0].code, kScErrStack);

    // The image ends inside an expression: zeros, the end, 0xE0001000.
    ScriptHarness h;
    std::vector<uint8_t> bytes = ScriptAssembler().build();
    // Taken before the insertion below, so it is the offset of the first appended byte, where the
    // incomplete integer constant begins.
    const int32_t at = static_cast<int32_t>(bytes.size());
    bytes.insert(bytes.end(), {sx::kInt, 1, 0});
    ASSERT_EQ(h.loadBytes(bytes), 0);
    h.script->codePos = at;
    EXPECT_EQ(h.script->EvalExecute()->i, 0);
    EXPECT_TRUE(h.raisedCode(kScErrCode));
    // The position comes to rest exactly at the end of the image, although the constant asked for
    // more bytes than were left.
    EXPECT_EQ(h.script->codePos, static_cast<int32_t>(bytes.size()));
}

// Checks the script's normal deviate against the same formula worked out here. The script seeds
// the C library's generator itself and draws from it, so the draws can be repeated by seeding
// again with 1234.
TEST(ScriptEvaluator, GaussianDeviateFollowsTheSeededGenerator) {
    ScriptHarness h;
    ScriptAssembler a;
    int body = a.newLabel();
    int g = a.global("g", kSvNumber, ScriptConst::num(0));
    a.body(body).stmt(ss::kSeed).intExpr(1234);
    // Mean 10 first, then deviation 2: the operator takes them in that order, as the expected
    // value 10 + 2 * deviate shows.
    a.stmt(ss::kSymbol).global(g).pushFloat(10.0).pushFloat(2.0).op(sx::kGauss).end();
    a.endBody();
    ASSERT_EQ(h.load(a), 0);
    ASSERT_EQ(h.run(a.at(body)), 0);
    // The generator is state of the whole process and the run has already advanced it. Without
    // this second seeding r1 and r2 would be the numbers after the ones the script used.
    srand48(1234);
    const long r1 = lrand48(), r2 = lrand48();
    const float twoPi = 6.2831845f;
    // The Box-Muller form: the first draw goes under the logarithm and the second into the sine,
    // so swapping them gives another value. The two divisors look different but agree, because
    // 2147483647.0f rounds to 2147483648 as a float.
    const float expected =
        10.0f + 2.0f * sqrtf(-2.0f * logf(static_cast<float>(r1) * (1.0f / 2147483648.0f))) *
                    sinf(twoPi * static_cast<float>(r2) / 2147483647.0f);
    EXPECT_FLOAT_EQ(h.global(g).f, expected);
    EXPECT_EQ(h.script->lastRandomSeed, 1234);
}

// Address of a slot in the running body's frame: the slot number with the top bit set, so
// localAddr(3) is 0x80000003. Addresses without that bit are indices into the global table. The
// bit is set in unsigned arithmetic, and the result is a negative int32_t.
constexpr int32_t localAddr(int slot) {
    return static_cast<int32_t>(0x80000000u | static_cast<uint32_t>(slot));
}

// Loads one global of several kinds and looks at what each became, then runs a body that writes a
// local and copies it to a global. A boolean is held as an integer, an empty string still has the
// string type, and an array declared with upper bound 9 has 10 elements.
TEST(ScriptImage, GlobalsAndAddresses) {
    ScriptHarness h;
    // The player's number format and the assembler's must agree, since the one decodes what the
    // other encoded. Both are 2 here.
    h.player.numberFormat = 2;
    ScriptAssembler a(2);
    int body = a.newLabel();
    int flag = a.global("flag", kSvBoolean, ScriptConst::of(1));
    int num = a.globalRaw({0, 129, 5, 0, 0x10, 0, 0, 0}, "n");
    int arr = a.globalArray("arr", kSvInteger, 9, {ScriptConst::of(5)});
    int out = a.global("out", kSvInteger);
    int huge = a.globalRaw({0, 128, 3, 0x20, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F}, "huge");
    int empty = a.global("empty", kSvString, ScriptConst::str(""));
    // Four locals give slots 0 to 3, so the address used below is the last valid one.
    a.body(body, std::vector<ScriptLocal>(4));
    a.assignInt(localAddr(3), 9);
    a.stmt(ss::kSymbol).global(out).readLocal(3).end();
    a.endBody();
    ASSERT_EQ(h.load(a), 0);
    EXPECT_EQ(h.global(flag).type(), kVarInteger);
    EXPECT_EQ(h.global(flag).i, 1);
    EXPECT_EQ(h.global(num).type(), kVarFloat);
    EXPECT_EQ(h.global(num).f, 16.0f);
    ASSERT_EQ(h.global(arr).type(), kVarArray);
    EXPECT_EQ(h.global(arr).array->count, 10);
    EXPECT_EQ(h.global(arr).array->words[0], 5);
    ASSERT_EQ(h.global(huge).type(), kVarArray);
    // An array whose declared size cannot be held loads as an empty array and the load still
    // succeeds, so code that walks arrays has to accept a count of 0.
    EXPECT_EQ(h.global(huge).array->count, 0);
    EXPECT_EQ(h.global(empty).type(), kVarString);
    ASSERT_EQ(h.run(a.at(body)), 0);
    EXPECT_EQ(h.global(out).i, 9);
    EXPECT_TRUE(h.takeRaised().empty());
}

// Damaged counts, addresses, event slots and image lengths must not lead a read or write outside
// the image, the global table or the frame. The global starts as "keep", so finding it empty later
// proves that the store ran.
TEST(ScriptImage, ReadsStayInsideTheImageAndTheContainers) {
    ScriptHarness h;
    ScriptAssembler a;
    int body = a.newLabel();
    int g = a.global("g", kSvString, ScriptConst::str("keep"));
    a.body(body);
    // A string constant with a negative count is empty and does not move back.
    a.stmt(ss::kSymbol).global(g).u8(0).u8(sx::kString).i32(-50).end();
    a.endBody();
    ASSERT_EQ(h.load(a), 0);
    ASSERT_EQ(h.run(a.at(body)), 0);
    EXPECT_STREQ(h.global(g).text.const_ptr(), "");
    EXPECT_TRUE(h.takeRaised().empty());
    // A global beyond the table or a local beyond the frame: raised, and nothing outside is
    // written.
    for (int32_t address : {7, localAddr(40)}) {
        SCOPED_TRACE(address);
        ScriptHarness bad;
        ScriptAssembler b;
        int l = b.newLabel();
        b.global("only", kSvInteger);
        b.body(l).assignInt(address, 1);
        b.endBody();
        // Debug is off for this load, yet the run below still ends with 17: an address outside its
        // container stops the content whatever the flag says, unlike a bad array index.
        ASSERT_EQ(bad.load(b, true), 0);
        EXPECT_EQ(bad.run(b.at(l)), 17);
        EXPECT_TRUE(bad.raisedCode(kScErrCode));
        // The table's one global still holds its initial 0, so the refused store of 1 did not land
        // on a neighbouring valid variable.
        EXPECT_EQ(bad.global(0).i, 0);
    }
    // Event slots outside the image name no handler.
    EXPECT_EQ(h.script->ScriptExecute(100000, 0, nullptr, 0), 0);
    // A negative object number takes the same path as one that is too large: no handler, result 0.
    EXPECT_EQ(h.script->ScriptExecute(-5, 0, nullptr, 0), 0);

    // A truncated image: every read past the end is zero and fatal.
    ScriptHarness t;
    std::vector<uint8_t> bytes = a.build();
    // Dropping three bytes leaves an image that starts well and ends early, so it is the load
    // itself that runs off the end and returns 17, before anything is executed.
    bytes.resize(bytes.size() - 3);
    EXPECT_EQ(t.loadBytes(bytes), 17);
    EXPECT_TRUE(t.raisedCode(kScErrCode));
}

// Finding an object's handler adds the object number's share to the start of the event table. With
// the table placed at the top of the positive range that sum must not wrap round to an offset
// inside the image; the largest object number tried pushes it furthest.
TEST(ScriptImage, AnEventTableAtTheTopOfTheRangeNamesNoHandler) {
    ScriptHarness h;
    std::vector<uint8_t> bytes = {12, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(h.loadBytes(bytes), 0);
    for (int object : {0, 1, 0x1FFFFFF})
        EXPECT_EQ(h.script->ScriptExecute(object, 15, nullptr, 0), 0);
    EXPECT_TRUE(h.takeRaised().empty());
}

// Having no script is a legal state, not an error: loading zero bytes returns 0, each phase
// returns 0, and the global table exists with a count of 0. The score is added so that the phases
// have something to go over.
TEST(ScriptImage, AProjectWithoutScriptCodeRunsNothing) {
    ScriptHarness h;
    h.player.addScore(2, 4, 0);
    EXPECT_EQ(h.loadBytes({}), 0);
    EXPECT_EQ(h.phase(1), 0);
    EXPECT_EQ(h.phase(2), 0);
    EXPECT_EQ(h.phase(0), 0);
    EXPECT_EQ(h.script->globals->count, 0);
    EXPECT_TRUE(h.takeRaised().empty());
    // A header cut short is refused.
    EXPECT_EQ(h.loadBytes({1, 2, 3}), 17);
}

// A global record of a kind the loader does not know has no known length, so the records behind it
// could not be found either. The load gives up with 17.
TEST(ScriptImage, ABadVariableKindStopsTheLoad) {
    ScriptHarness h;
    ScriptAssembler a;
    a.globalRaw({0, 127}, "bad");
    EXPECT_EQ(h.load(a), 17);
    EXPECT_TRUE(h.raisedCode(kScErrEvaluate));
}

// A body's statements run through a direct call; the harness keeps what they raise.
struct Program {
    // One machine and one assembler for each program. The cases of a table make a fresh Program on
    // each turn, so labels, globals and raised errors do not carry over.
    ScriptHarness h;
    ScriptAssembler a;
    // Initialised from `a`, which works because members are set up in the order they are declared;
    // this one must stay below the assembler. The test binds the label later, when it begins the
    // body.
    int body = a.newLabel();
};

// The loop statement names the counter, start, limit, step and the place to go when no pass is
// due. From 1 to 3 the counter steps 1, 2, 3 and stops at 4, so the final value lies one step past
// the limit. A loop that runs no pass still stores its start, 3, in the counter.
TEST(ScriptStatements, CountedLoops) {
    struct Case {
        const char *name;
        int start, limit, step;
        bool floatCounter;
        // `final` is the counter after the loop. With step 0 it stays at 1, and the loop ends
        // after one pass instead of running for ever.
        int passes, final;
    } cases[] = {
        {"1 to 3", 1, 3, 1, false, 3, 4},       {"3 to 1 runs none", 3, 1, 1, false, 0, 3},
        {"3 down to 1", 3, 1, -1, false, 3, 0}, {"step 0 runs once", 1, 5, 0, false, 1, 1},
        {"float counter", 1, 2, 1, true, 2, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Program p;
        ScriptAssembler &a = p.a;
        int counter = c.floatCounter ? a.global("i", kSvNumber, ScriptConst::num(0))
                                     : a.global("i", kSvInteger);
        int passes = a.global("passes", kSvInteger);
        int top = a.newLabel(), exit = a.newLabel();
        a.body(p.body);
        a.stmt(ss::kFor).global(counter).intExpr(c.start).intExpr(c.limit).intExpr(c.step).ref(
            exit);
        a.bind(top).stmt(ss::kInc).global(passes).intExpr(1);
        a.stmt(ss::kNext).ref(top);
        // Leaving by `exit` and falling out of the last pass both arrive here, so the loop's
        // record is taken off the stack once on either path and loopDepth returns to 0.
        a.bind(exit).stmt(ss::kForEnd);
        a.endBody();
        ASSERT_EQ(p.h.load(a), 0);
        ASSERT_EQ(p.h.run(a.at(p.body)), 0);
        EXPECT_EQ(p.h.global(passes).i, c.passes);
        // Also true for the counter declared as a number: the loop stores an integer into it and
        // changes the type it held.
        EXPECT_EQ(p.h.global(counter).type(), kVarInteger);
        EXPECT_EQ(p.h.global(counter).i, c.final);
        EXPECT_EQ(p.h.script->loopDepth, 0);
    }
}

// Runs one case statement with different selectors. The single value 5 and the range 10 to 20 lead
// to `match`; both ends of the range belong to it, so 20 gives 1 and 21 gives 2.
TEST(ScriptStatements, CaseLabels) {
    for (auto [selector, expected] : {std::pair{15, 1}, {7, 2}, {5, 1}, {20, 1}, {21, 2}}) {
        SCOPED_TRACE(selector);
        Program p;
        ScriptAssembler &a = p.a;
        int g = a.global("g", kSvInteger);
        int match = a.newLabel(), next = a.newLabel(), done = a.newLabel();
        a.body(p.body);
        a.stmt(ss::kCase).intExpr(selector);
        // The label list: the target for a match, then entries with a leading kind byte, 0 for one
        // value and 1 for a pair of bounds, then 255 to close the list and the target when nothing
        // matched.
        a.stmt(ss::kCaseTest).ref(match).u8(0).i32(5).u8(1).i32(10).i32(20).u8(255).ref(next);
        a.bind(match).assignInt(g, 1);
        // Without this jump the matching branch would run on into the next one and g would end as
        // 2 for each selector.
        a.stmt(ss::kJump).ref(done);
        a.bind(next).assignInt(g, 2);
        a.bind(done).stmt(ss::kCaseEnd);
        a.endBody();
        ASSERT_EQ(p.h.load(a), 0);
        ASSERT_EQ(p.h.run(a.at(p.body)), 0);
        EXPECT_EQ(p.h.global(g).i, expected);
    }
}

TEST(ScriptStatements, LoopAndCaseStatementsOutsideTheirStructures) {
    // Ends without a start change nothing.
    Program p;
    ScriptAssembler &a = p.a;
    int g = a.global("g", kSvInteger);
    a.body(p.body);
    a.stmt(ss::kForEnd);
    a.stmt(ss::kCaseEnd);
    a.assignInt(g, 3);
    a.endBody();
    ASSERT_EQ(p.h.load(a), 0);
    ASSERT_EQ(p.h.run(a.at(p.body)), 0);
    EXPECT_EQ(p.h.global(g).i, 3);
    EXPECT_EQ(p.h.script->loopDepth, 0);
    EXPECT_EQ(p.h.script->caseDepth, 0);
    // Tests without a structure are code that cannot run.
    for (uint8_t op : {ss::kNext, ss::kCaseTest}) {
        Program q;
        // The operand bytes have the shape of a case test with an empty label list: a target, the
        // closing 255 and a second target. The error therefore comes from the missing structure
        // and not from unreadable operands.
        q.a.body(q.body).stmt(op).i32(0).u8(255).i32(0);
        q.a.endBody();
        ASSERT_EQ(q.h.load(q.a, true), 0);
        EXPECT_EQ(q.h.run(q.a.at(q.body)), 17);
        EXPECT_TRUE(q.h.raisedCode(kScErrCode));
    }
}

// A procedure that writes all three of its argument slots shows which writes reach the caller.
// Those through a reference do: the plain global becomes 100 and array element 2 becomes 55. The
// by-value slot is the procedure's own, so that global keeps its 2.
TEST(ScriptStatements, CallsByReferenceAndByValue) {
    Program p;
    ScriptAssembler &a = p.a;
    int procBody = a.newLabel();
    int proc = a.globalProc("set", procBody, 3);
    int byRef = a.global("r", kSvInteger, ScriptConst::of(1));
    int byVal = a.global("v", kSvInteger, ScriptConst::of(2));
    int arr = a.globalArray("arr", kSvInteger, 4);
    a.body(p.body);
    a.stmt(ss::kSymbol).global(proc);
    // After the address comes a byte that tells how it goes on: 0 for the variable itself,
    // kAddrIndexed for an element, followed by the index expression.
    a.u8(kArgByReference).global(byRef).u8(0);
    a.u8(kArgByValue).readGlobal(byVal).end();
    a.u8(kArgByReference).global(arr).u8(kAddrIndexed).intExpr(2);
    a.endBody();
    a.body(procBody);
    a.assignInt(localAddr(0), 100);
    a.assignInt(localAddr(1), 200);
    a.assignInt(localAddr(2), 55);
    a.endBody();
    ASSERT_EQ(p.h.load(a), 0);
    ASSERT_EQ(p.h.run(a.at(p.body)), 0);
    EXPECT_EQ(p.h.global(byRef).i, 100);
    EXPECT_EQ(p.h.global(byVal).i, 2);
    EXPECT_EQ(p.h.global(arr).array->words[2], 55);
    // Element 0 is looked at too, because a reference that lost its index would have written
    // there.
    EXPECT_EQ(p.h.global(arr).array->words[0], 0);
    EXPECT_EQ(p.h.script->callDepth, 0);
}

TEST(ScriptStatements, ASlotCountBeyondTheCodeIsADamagedImage) {
    // A record claiming far more arguments than the code could hold is refused
    // before anything is sized from it, and the call stack is left as it was.
    Program p;
    ScriptAssembler &a = p.a;
    int procBody = a.newLabel();
    int proc = a.globalProc("wide", procBody, 0x7FFFFFF0);
    a.body(p.body);
    a.stmt(ss::kSymbol).global(proc);
    a.u8(kArgByValue).intExpr(1).end();
    a.endBody();
    a.body(procBody).endBody();
    // The load accepts the record; the slot count is judged when the procedure is called, so it is
    // the run that ends with 17.
    ASSERT_EQ(p.h.load(a, true), 0);
    EXPECT_EQ(p.h.run(a.at(p.body)), 17);
    EXPECT_TRUE(p.h.raisedCode(kScErrCode));
    EXPECT_EQ(p.h.script->callDepth, 0);
}

// A function's slot 0 holds its result and its arguments follow from slot 1. The call puts 21 in
// slot 1, the body stores 21 * 2 in slot 0, and the calling expression receives 42.
TEST(ScriptStatements, FunctionsReturnTheirResultSlot) {
    Program p;
    ScriptAssembler &a = p.a;
    int fnBody = a.newLabel();
    // The count 2 takes in the result slot as well as the one argument.
    int fn = a.globalProc("twice", fnBody, 2, true, kSvInteger);
    int out = a.global("out", kSvInteger);
    a.body(p.body);
    a.stmt(ss::kSymbol)
        .global(out)
        .u8(sx::kCall)
        .u8(242)
        .global(fn)
        .u8(kArgByValue)
        .intExpr(21)
        .end();
    a.endBody();
    a.body(fnBody);
    a.stmt(ss::kSymbol).i32(localAddr(0)).readLocal(1).pushInt(2).op(sx::kMul).end();
    a.endBody();
    ASSERT_EQ(p.h.load(a), 0);
    ASSERT_EQ(p.h.run(a.at(p.body)), 0);
    EXPECT_EQ(p.h.global(out).i, 42);
}

// The procedure calls itself without a condition, so the machine's own limit on call depth is what
// ends it. Without that limit the recursion would go on until the native stack gave out.
TEST(ScriptStatements, TheHundredthNestedCallStopsTheContent) {
    Program p;
    ScriptAssembler &a = p.a;
    int procBody = a.newLabel();
    int proc = a.globalProc("deep", procBody, 0);
    int depth = a.global("depth", kSvInteger);
    a.body(procBody);
    a.stmt(ss::kInc).global(depth).intExpr(1);
    a.stmt(ss::kSymbol).global(proc);
    a.endBody();
    ASSERT_EQ(p.h.load(a, true), 0);
    // Starts in the procedure's body itself, so this run already counts as one pass through it
    // before the first nested call.
    EXPECT_EQ(p.h.run(a.at(procBody)), 17);
    // The direct call is level 0; calls 1 to 99 run their bodies.
    EXPECT_EQ(p.h.global(depth).i, 100);
    EXPECT_TRUE(p.h.raisedCode(kScErrStack));
}

TEST(ScriptStatements, NestingStopsAtTheLoopStacksEnd) {
    Program p;
    ScriptAssembler &a = p.a;
    int i = a.global("i", kSvInteger);
    int top = a.newLabel();
    a.body(p.body);
    // An endless chain of loop starts: the 1,000th is refused and writes nothing.
    a.bind(top).stmt(ss::kFor).global(i).intExpr(1).intExpr(2).intExpr(1).i32(0);
    // Jumping back to the loop start, past no loop end, leaves one more open loop behind on each
    // turn.
    a.stmt(ss::kJump).ref(top);
    a.endBody();
    ASSERT_EQ(p.h.load(a, true), 0);
    EXPECT_EQ(p.h.run(a.at(p.body)), 17);
    // A stopped run leaves the loop stack empty, so later handlers do not start with the loops
    // this one left open.
    EXPECT_EQ(p.h.script->loopDepth, 0);
    EXPECT_TRUE(p.h.raisedCode(kScErrStack));
}

// The statement takes an element count, not an upper bound: the array declared with bound 2 has 3
// elements, and asking for 7 gives 7. A refused size leaves the array at 3. With debug off these
// errors are noted and the run still returns 0.
TEST(ScriptStatements, ResizeErrors) {
    struct Case {
        const char *name;
        bool array;
        int size;
        // 0 stands for a row that must raise nothing.
        uint32_t code;
        int count;
    } cases[] = {
        {"negative", true, -1, kScErrInvalidValue, 3},
        {"not an array", false, 2, kScErrInvalidType, 0},
        {"too large", true, 0x800000, kScErrInvalidOperation, 3},
        {"grows", true, 7, 0, 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Program p;
        ScriptAssembler &a = p.a;
        int g = c.array ? a.globalArray("a", kSvString, 2) : a.global("a", kSvInteger);
        a.body(p.body).stmt(ss::kResize).global(g).intExpr(c.size);
        a.endBody();
        ASSERT_EQ(p.h.load(a, true), 0);
        ASSERT_EQ(p.h.run(a.at(p.body)), 0);
        auto raised = p.h.takeRaised();
        if (c.code == 0) {
            EXPECT_TRUE(raised.empty());
        } else {
            ASSERT_EQ(raised.size(), 1u);
            EXPECT_EQ(raised[0].code, c.code);
        }
        if (c.array) {
            EXPECT_EQ(p.h.global(g).array->count, c.count);
        }
    }
}

// The same body runs with the debug flag on and off and ends with 17 both times, but for different
// reasons: with debug on the bad index stops it at the first statement, with debug off it gets as
// far as the halt. The variable `after` tells how far it came, and its 2 is never stored.
TEST(ScriptStatements, HaltAndTheDebugFlag) {
    for (bool debugOff : {false, true}) {
        SCOPED_TRACE(debugOff);
        Program p;
        ScriptAssembler &a = p.a;
        int arr = a.globalArray("arr", kSvInteger, 2);
        int after = a.global("after", kSvInteger);
        a.body(p.body);
        a.stmt(ss::kSymbol).global(arr).intExpr(-1).intExpr(8);
        a.assignInt(after, 1);
        a.halt();
        a.assignInt(after, 2);
        a.endBody();
        ASSERT_EQ(p.h.load(a, debugOff), 0);
        EXPECT_EQ(p.h.run(a.at(p.body)), 17);
        auto raised = p.h.takeRaised();
        ASSERT_FALSE(raised.empty());
        EXPECT_EQ(raised[0].code, kScErrArrayIndex);
        if (debugOff) {
            // The index error is logged, element 0 is used and the body goes on to the halt.
            EXPECT_EQ(p.h.global(arr).array->words[0], 8);
            EXPECT_EQ(p.h.global(after).i, 1);
            ASSERT_EQ(raised.size(), 2u);
            EXPECT_EQ(raised[1].code, kScErrHalted);
            // Statements count from 0: the array store, the assignment, then the halt as number 2.
            // The reported position is one byte past the start of that statement.
            EXPECT_EQ(raised[1].position, a.statementAt(2) + 1);
        } else {
            // The index error alone: the value expression it cut short reports nothing more.
            EXPECT_EQ(raised.size(), 1u);
            EXPECT_EQ(p.h.global(after).i, 0);
        }
    }
}

TEST(ScriptStatements, SleepsRandomSeedsStoredValuesAndTheUrl) {
    Program p;
    ScriptAssembler &a = p.a;
    int g = a.global("g", kSvInteger);
    a.body(p.body);
    // The stored integer is read back below through built-in 89 into g, so this statement has to
    // come before that one.
    a.stmt(ss::kStoreInt).intExpr(77);
    a.stmt(ss::kStoreFlag).u8(sx::kTrue).end();
    a.stmt(ss::kUrl).pushString("http://x.test/").end();
    a.stmt(ss::kSymbol).global(g).u8(sx::kCall).u8(89).end();
    a.stmt(ss::kDebug).pushString("line").end();
    a.stmt(ss::kSleep).intExpr(250);
    a.stmt(ss::kSleep).intExpr(0);
    a.stmt(ss::kSleep).intExpr(-5);
    a.stmt(112);
    a.endBody();
    ASSERT_EQ(p.h.load(a), 0);
    p.h.player.startParameter = 4321;  // handed to the browser with the URL
    // A sleep asks the port for its time; none of 0 or less is asked.
    static std::vector<uint32_t> sleeps;
    // The vector is static so that the lambda without captures can reach it. It outlives the test,
    // and a repeated run in the same process would otherwise find the earlier entries.
    sleeps.clear();
    g_pzSleepHook = [](uint32_t ms) { sleeps.push_back(ms); };
    const int32_t r = p.h.run(a.at(p.body));
    // Taken out before the assertion that follows. A failed ASSERT leaves the function at once,
    // and the hook would then stay in place for the tests after this one.
    g_pzSleepHook = nullptr;
    ASSERT_EQ(r, 0);
    // One entry for three sleep statements: those with 0 and -5 never reached the hook.
    EXPECT_EQ(sleeps, std::vector<uint32_t>{250});
    EXPECT_EQ(p.h.global(g).i, 77);
    EXPECT_EQ(p.h.script->storedFlag, 1);
    ASSERT_EQ(p.h.browser.urls.size(), 1u);
    EXPECT_EQ(p.h.browser.urls[0], "http://x.test/");
    EXPECT_EQ(p.h.browser.contexts[0], reinterpret_cast<void *>(intptr_t{4321}));
    ASSERT_EQ(p.h.debugLines.size(), 1u);
    EXPECT_EQ(p.h.debugLines[0], "line");
}

// Runs one viewport statement at a time and checks the fields it sets, addressed by their word
// index in the record of viewport 0. Statement 34 takes left, top, width and height and stores
// edges: left 10 with width 30 gives 40 in word 3, top 20 with height 40 gives 60 in word 4.
TEST(ScriptStatements, ExtendedViewportAndRateStatements) {
    struct Case {
        uint8_t sub;
        std::function<void(ScriptAssembler &)> emit;
        // Pairs of word index and expected word, with floats given as their bits. The indices
        // depend on the record's layout, so moving a field in it changes what these rows check.
        std::vector<std::pair<int, int32_t>> words;
    } cases[] = {
        {32,
         [](ScriptAssembler &a) { a.intExpr(6); },
         {{15, 6},
          {19, static_cast<int32_t>(bitsOf(1.0f))},
          {20, static_cast<int32_t>(bitsOf(1.0f))},
          {12, 3}}},
        {33, [](ScriptAssembler &a) { a.intExpr(4).intExpr(5); }, {{17, 4}, {18, 5}}},
        {34,
         [](ScriptAssembler &a) { a.intExpr(10).intExpr(20).intExpr(30).intExpr(40).intExpr(2); },
         {{1, 10}, {2, 20}, {3, 40}, {4, 60}, {5, 10}, {8, 60}, {9, 2}, {10, 1}, {0, -1}}},
        {38,
         [](ScriptAssembler &a) { a.pushFloat(0.5).end(); },
         {{19, static_cast<int32_t>(bitsOf(0.5f))}}},
        {40,
         [](ScriptAssembler &a) { a.intExpr(-3).pushFloat(2.0).end(); },
         {{13, -3}, {14, static_cast<int32_t>(bitsOf(2.0f))}, {12, 1}}},
        {42,
         [](ScriptAssembler &a) { a.pushFloat(0.25).end(); },
         {{20, static_cast<int32_t>(bitsOf(0.25f))}}},
        {48, [](ScriptAssembler &a) { a.intExpr(1); }, {{9, 8}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sub);
        Program p;
        ScriptAssembler &a = p.a;
        a.body(p.body).stmt(ss::kExtended).u8(c.sub);
        c.emit(a);
        a.endBody();
        ASSERT_EQ(p.h.load(a), 0);
        ASSERT_EQ(p.h.run(a.at(p.body)), 0);
        const int32_t *w = reinterpret_cast<const int32_t *>(&p.h.player.viewports[0]);
        for (auto [word, value] : c.words) EXPECT_EQ(w[word], value) << "word " << word;
        // Each of the statements in the table leaves 1 in this word, whatever else it sets.
        EXPECT_EQ(w[22], 1);
    }
    // The frame interval is 1000 divided by the rate in whole milliseconds: 10 gives 100. A rate
    // of 0 or less falls back to 30, which gives 33, and 2000 would divide to 0 but is held at 1.
    for (auto [rate, fps, interval] :
         {std::tuple{10, 10, 100}, {0, 30, 33}, {-4, 30, 33}, {2000, 2000, 1}}) {
        SCOPED_TRACE(rate);
        Program p;
        p.a.body(p.body).stmt(ss::kExtended).u8(39).intExpr(rate);
        // The operand has the opposite sense to the field: passing false sets noClear to 1.
        p.a.stmt(ss::kExtended).u8(41).u8(sx::kFalse).end();
        p.a.endBody();
        ASSERT_EQ(p.h.load(p.a), 0);
        ASSERT_EQ(p.h.run(p.a.at(p.body)), 0);
        EXPECT_EQ(p.h.player.framesPerSecond, fps);
        EXPECT_EQ(p.h.player.frameInterval, interval);
        EXPECT_EQ(p.h.player.noClear, 1);
    }
}

// No operands follow these codes in the image. The refusal has to come as soon as the code is
// recognised, because reading on would take the end of the body for operands and report something
// else.
TEST(ScriptStatements, AbsentOperationsAreRefusedBeforeTheirOperands) {
    for (std::vector<uint8_t> code :
         {std::vector<uint8_t>{96}, {240, 112}, {240, 63, 25}, {240, 99 + 30}}) {
        Program p;
        p.a.body(p.body).stmt(code[0]);
        for (size_t k = 1; k < code.size(); ++k) p.a.u8(code[k]);
        p.a.endBody();
        ASSERT_EQ(p.h.load(p.a, true), 0);
        EXPECT_EQ(p.h.run(p.a.at(p.body)), 17);
        EXPECT_TRUE(p.h.raisedCode(kScErrNotImplemented));
    }
    Program p;
    // A byte that is no statement at all raises the code error, which keeps it apart from a known
    // but absent operation.
    p.a.body(p.body).stmt(13).endBody();
    ASSERT_EQ(p.h.load(p.a, true), 0);
    EXPECT_EQ(p.h.run(p.a.at(p.body)), 17);
    EXPECT_TRUE(p.h.raisedCode(kScErrCode));
}

TEST(ScriptFunctions, FileExtensionKeyStateAndScores) {
    Program p;
    ScriptAssembler &a = p.a;
    p.h.player.addScore(3, 10, -1);
    p.h.player.addScore(5, 10, -1);
    // Three different values, so a query that read the wrong field of the score would give a wrong
    // answer and not agree by chance.
    p.h.player.scores[1].currentFrame = 4;
    p.h.player.scores[1].requestedFrame = 6;
    p.h.player.scores[1].seekPending = 1;
    int ext1 = a.global("e1", kSvString, ScriptConst::str("?"));
    int ext2 = a.global("e2", kSvString, ScriptConst::str("?"));
    // Starts true, and the answer expected for key 300 is false; `held` starts false and is
    // expected true. Neither result can be a store that did not happen.
    int key = a.global("k", kSvBoolean, ScriptConst::of(1));
    int held = a.global("held", kSvBoolean, ScriptConst::of(0));
    std::vector<int> ints;
    for (int k = 0; k < 6; ++k)
        ints.push_back(a.global("i" + std::to_string(k), kSvInteger, ScriptConst::of(-9)));
    a.body(p.body);
    a.stmt(ss::kSymbol).global(ext1).u8(0).u8(sx::kCall).u8(147).pushString("a.b.c").end().end();
    a.stmt(ss::kSymbol).global(ext2).u8(0).u8(sx::kCall).u8(147).pushString("abc").end().end();
    a.stmt(ss::kSymbol).global(key).u8(sx::kCall).u8(176).intExpr(300).end();
    // 300 - 256 is 44, the value 300 would have if cut to a byte. Key 44 is held, so a key number
    // cut that way would make the query for 300 answer true.
    a.stmt(ss::kSymbol).global(held).u8(sx::kCall).u8(176).intExpr(300 - 256).end();
    a.stmt(ss::kSymbol).global(ints[0]).u8(sx::kCall).u8(241).u8(16).intExpr(1).end();
    a.stmt(ss::kSymbol).global(ints[1]).u8(sx::kCall).u8(241).u8(17).intExpr(1).end();
    a.stmt(ss::kSymbol).global(ints[2]).u8(sx::kCall).u8(241).u8(18).intExpr(1).end();
    a.stmt(ss::kSymbol).global(ints[3]).u8(sx::kCall).u8(241).u8(103).end();
    a.stmt(ss::kSymbol).global(ints[4]).u8(sx::kCall).u8(241).u8(104).intExpr(1).end();
    // The two scores are numbers 0 and 1, so 2 is the first that does not exist. It answers 0 and
    // raises the one error of this body, and the run goes on.
    a.stmt(ss::kSymbol).global(ints[5]).u8(sx::kCall).u8(241).u8(104).intExpr(2).end();
    a.endBody();
    ASSERT_EQ(p.h.load(a, true), 0);
    memset(p.h.player.keyState, 1, sizeof p.h.player.keyState);  // every key held
    ASSERT_EQ(p.h.run(a.at(p.body)), 0);
    // The extension begins at the last dot and includes it; a name without a dot gives an empty
    // string, which replaces the "?" the variable started with.
    EXPECT_STREQ(p.h.global(ext1).text.const_ptr(), ".c");
    EXPECT_STREQ(p.h.global(ext2).text.const_ptr(), "");
    EXPECT_EQ(p.h.global(key).i, 0);
    EXPECT_EQ(p.h.global(held).i, 1);  // a key in range is asked of the player, not cut to a byte
    EXPECT_EQ(p.h.global(ints[0]).i, 4);
    EXPECT_EQ(p.h.global(ints[1]).i, 6);
    EXPECT_EQ(p.h.global(ints[2]).i, 1);
    EXPECT_EQ(p.h.global(ints[3]).i, 2);
    EXPECT_EQ(p.h.global(ints[4]).i, 5);
    EXPECT_EQ(p.h.global(ints[5]).i, 0);
    auto raised = p.h.takeRaised();
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].code, kScErrInvalidScore);
}

// A store keeps the variable's declared type: 3.7 goes into an integer as 3, and adding 2 to the
// number 1.5 gives 3.5. An integer is not turned into text, so storing 7 in a string raises a type
// error and leaves "abc".
TEST(ScriptFunctions, StoresConvertToTheVariablesType) {
    Program p;
    ScriptAssembler &a = p.a;
    int i = a.global("i", kSvInteger);
    int s = a.global("s", kSvString, ScriptConst::str("abc"));
    int f = a.global("f", kSvNumber, ScriptConst::num(1.5));
    int t = a.global("t", kSvString, ScriptConst::str("xyz"));
    int n = a.global("n", kSvInteger);
    a.body(p.body);
    a.stmt(ss::kSymbol).global(i).pushFloat(3.7).end();
    a.stmt(ss::kSymbol).global(s).u8(0).intExpr(7);
    a.stmt(ss::kInc).global(f).intExpr(2);
    // The byte 128 after the address selects one character, whose position follows and counts from
    // 1. Position 1 turns "xyz" into "Qyz", and the position 0 of the next statement is refused.
    a.stmt(ss::kSymbol).global(t).u8(128).intExpr(1).pushString("Q").end();
    a.stmt(ss::kSymbol).global(t).u8(128).intExpr(0).pushString("R").end();
    a.stmt(ss::kSymbol).global(n).u8(sx::kCall).u8(46).global(i).end();
    a.endBody();
    ASSERT_EQ(p.h.load(a, true), 0);
    ASSERT_EQ(p.h.run(a.at(p.body)), 0);
    EXPECT_EQ(p.h.global(i).type(), kVarInteger);
    EXPECT_EQ(p.h.global(i).i, 3);
    EXPECT_STREQ(p.h.global(s).text.const_ptr(), "abc");
    EXPECT_EQ(p.h.global(f).f, 3.5f);
    EXPECT_STREQ(p.h.global(t).text.const_ptr(), "Qyz");
    EXPECT_EQ(p.h.global(n).i, 0);
    auto raised = p.h.takeRaised();
    // The two errors come in statement order: first the integer stored in a string, then the
    // character position 0.
    ASSERT_EQ(raised.size(), 2u);
    EXPECT_EQ(raised[0].code, kScErrInvalidType);
    EXPECT_EQ(raised[1].code, kScErrStringPosition);
}

TEST(ScriptFunctions, CharacterWritesMakeThePayloadTheVariablesOwn) {
    Program p;
    ScriptAssembler &a = p.a;
    int s = a.global("s", kSvString, ScriptConst::str("abc"));
    a.body(p.body);
    a.stmt(ss::kSymbol).global(s).u8(128).intExpr(2).pushString("Z").end();
    a.endBody();
    ASSERT_EQ(p.h.load(a), 0);
    Variant shared;
    // Done after the load, when the global has its text, and before the run. From here two values
    // refer to the same payload, so a character written in place would show up in both.
    shared.shareFrom(p.h.global(s));
    ASSERT_EQ(p.h.run(a.at(p.body)), 0);
    EXPECT_STREQ(p.h.global(s).text.const_ptr(), "aZc");
    EXPECT_STREQ(shared.text.const_ptr(), "abc");
}

TEST(ScriptFunctions, CharacterWritesOutsideTheStringChangeNothing) {
    // The text has three characters. 0 and 4 are the nearest positions outside it, and the two
    // extremes would overflow if an offset were worked out before the range check.
    for (int32_t position : {0, 4, INT32_MIN, INT32_MAX}) {
        SCOPED_TRACE(position);
        Program p;
        ScriptAssembler &a = p.a;
        int s = a.global("s", kSvString, ScriptConst::str("abc"));
        a.body(p.body);
        a.stmt(ss::kSymbol).global(s).u8(128).intExpr(position).pushString("Z").end();
        a.endBody();
        ASSERT_EQ(p.h.load(a, true), 0);
        ASSERT_EQ(p.h.run(a.at(p.body)), 0);
        EXPECT_STREQ(p.h.global(s).text.const_ptr(), "abc");
        EXPECT_FALSE(p.h.takeRaised().empty());
    }
}

// A copy moves as many elements as the smaller array has, so five into three and three into five
// both give 3. Arrays of different element types are not converted: integer to number copies
// nothing.
TEST(ScriptFunctions, ArrayCopies) {
    struct Case {
        const char *name;
        uint16_t to, from;
        // Upper bounds, not counts: bound 4 means five elements.
        int toUpper, fromUpper;
        int copied;
    } cases[] = {
        {"5 into 3", kSvInteger, kSvInteger, 2, 4, 3},
        {"3 into 5", kSvInteger, kSvInteger, 4, 2, 3},
        {"int to float", kSvNumber, kSvInteger, 4, 4, 0},
        {"strings", kSvString, kSvString, 2, 4, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Program p;
        ScriptAssembler &a = p.a;
        std::vector<ScriptConst> values;
        for (int k = 0; k <= c.fromUpper; ++k) {
            // No source element is 0 or an empty string, so a target element that is set can be
            // counted as copied.
            values.push_back(c.from == kSvString ? ScriptConst::str(std::string(1, 'a' + k))
                                                 : ScriptConst::of(k + 1));
        }
        int to = a.globalArray("to", c.to, c.toUpper);
        int from = a.globalArray("from", c.from, c.fromUpper, values);
        a.body(p.body).stmt(ss::kCopyArray).global(to).global(from);
        a.endBody();
        ASSERT_EQ(p.h.load(a), 0);
        ASSERT_EQ(p.h.run(a.at(p.body)), 0);
        ARRAY *d = p.h.global(to).array;
        int copied = 0;
        for (int k = 0; k < d->count; ++k) {
            // The element type decides which view of the storage applies: string arrays hold
            // pointers, the others 32-bit words.
            if (c.to == kSvString) {
                copied += d->strings[k] != nullptr ? 1 : 0;
            } else {
                copied += d->words[k] != 0 ? 1 : 0;
            }
        }
        EXPECT_EQ(copied, c.copied);
    }
}

// A semicolon after an extension names the extension to use instead: "b.xyz;pze" becomes "b.pze".
// Where no dot stands before the semicolon the name is stored as it is. A name of 1100 characters
// is refused as a whole, not cut: nothing is stored, no jump is requested and an error is raised.
TEST(ScriptFunctions, JumpNames) {
    struct Case {
        std::string name;
        const char *stored;
        bool requested;
    } cases[] = {
        {"b.xyz;pze", "b.pze", true},
        {"base;x.y", "base;x.y", true},
        {"plain;z", "plain;z", true},
        {std::string(1100, 'n'), "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored);
        Program p;
        p.a.body(p.body).stmt(ss::kExtended).u8(144).pushString(c.name).end();
        p.a.endBody();
        ASSERT_EQ(p.h.load(p.a, true), 0);
        ASSERT_EQ(p.h.run(p.a.at(p.body)), 0);
        EXPECT_STREQ(p.h.player.jumpProjectName, c.stored);
        EXPECT_EQ(p.h.script->jumpRequested != 0, c.requested);
        EXPECT_EQ(p.h.raisedCode(kScErrInvalidValue), !c.requested);
    }
}

// Runs the same body twice and counts allocations during the second run alone, when whatever the
// first one had to set up is already there. The loop reads and writes a float and an integer, the
// kinds of value that need no storage of their own.
TEST(ScriptAllocation, AnIntegerAndFloatLoopAllocatesNothingAfterItsFirstPass) {
    Program p;
    ScriptAssembler &a = p.a;
    int i = a.global("i", kSvInteger);
    int f = a.global("f", kSvNumber, ScriptConst::num(0));
    int top = a.newLabel(), exit = a.newLabel();
    a.body(p.body);
    a.stmt(ss::kFor).global(i).intExpr(1).intExpr(50).intExpr(1).ref(exit);
    a.bind(top)
        .stmt(ss::kSymbol)
        .global(f)
        .readGlobal(f)
        .pushFloat(0.5)
        .op(sx::kAdd)
        .readGlobal(i)
        .op(sx::kAdd)
        .end();
    a.stmt(ss::kNext).ref(top);
    a.bind(exit).stmt(ss::kForEnd);
    a.endBody();
    ASSERT_EQ(p.h.load(a), 0);
    ASSERT_EQ(p.h.run(a.at(p.body)), 0);
    // The threshold is far beyond what the run could reach, so no allocation fails and the fault
    // injector serves as a counter.
    tavi::test::allocFaults().failFrom(1L << 40);
    ASSERT_EQ(p.h.run(a.at(p.body)), 0);
    const long seen = tavi::test::allocFaults().seen();
    // Switched off before the checks, with the count already read, so allocations made by the test
    // framework are neither counted nor made to fail.
    tavi::test::allocFaults().disarm();
    EXPECT_EQ(seen, 0);
    // Each run adds 50 * 0.5 = 25 and the sum of 1 to 50, which is 1275. The globals keep their
    // values between direct calls, so two runs give 2600.
    EXPECT_FLOAT_EQ(p.h.global(f).f, 2 * (25.0f + 1275.0f));
}

}  // namespace

namespace {

// The deepest legal nesting on a thread with the 1 MiB stack a JVM gives its threads: 99 nested
// calls, the innermost evaluating an expression 255 values deep.
struct DeepRun {
    Program p;
    int depth = -1;
    int sum = -1;
    // Starts at -1, so a thread that never reached the run cannot pass for one that returned 0.
    int32_t result = -1;
};

// Thread entry point. It makes no checks itself and leaves the outcome in the DeepRun, which the
// test reads after the join.
void *runDeep(void *arg) {
    DeepRun &d = *static_cast<DeepRun *>(arg);
    d.result = d.p.h.run(d.p.a.at(d.p.body));
    return nullptr;
}

TEST(ScriptDepth, TheDeepestLegalNestingRunsOnAJavaThreadsStack) {
    DeepRun d;
    ScriptAssembler &a = d.p.a;
    int procBody = a.newLabel(), deeper = a.newLabel();
    int proc = a.globalProc("deep", procBody, 0);
    int depth = a.global("depth", kSvInteger);
    int sum = a.global("sum", kSvInteger);
    a.body(d.p.body).stmt(ss::kSymbol).global(proc);
    a.endBody();
    a.body(procBody);
    a.stmt(ss::kInc).global(depth).intExpr(1);
    // Jumps to `deeper` when the condition is false, that is when depth has reached 99. The 98
    // calls before it fall through and call the procedure again.
    a.stmt(ss::kIfNot).readGlobal(depth).pushInt(99).op(sx::kLt).end().ref(deeper);
    a.stmt(ss::kSymbol).global(proc);
    // Ends the path of the outer calls. The code after it belongs to the same body but is reached
    // by the jump alone, so the long expression is evaluated once, in the innermost call.
    a.endBody();
    a.bind(deeper).stmt(ss::kSymbol).global(sum);
    // 255 ones are on the value stack before the first addition, one short of its 256 slots. The
    // 254 additions then fold them into a single 255.
    for (int k = 0; k < 255; ++k) a.pushInt(1);
    for (int k = 0; k < 254; ++k) a.op(sx::kAdd);
    a.end();
    a.endBody();
    ASSERT_EQ(d.p.h.load(a), 0);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Has to be set before the thread is created. 1 << 20 is 1 MiB; with the default size, often
    // several times larger, the test would not notice frames that have grown too big for such a
    // thread.
    pthread_attr_setstacksize(&attr, 1 << 20);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, runDeep, &d), 0);
    // The thread works on `d`, which lives in this function's frame, so it must be finished before
    // the results are read and before the function returns.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.p.h.global(depth).i, 99);
    EXPECT_EQ(d.p.h.global(sum).i, 255);
    EXPECT_TRUE(d.p.h.takeRaised().empty());
}

}  // namespace
