// The expression evaluator: postfix opcodes over the machine's stack of 256 values, ending with
// opcode 255. Pushes beyond the stack are refused; an expression that leaves no value yields the
// integer 0.
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "content/script/pz_script.h"
#include "content/script/pz_script_ops.h"

namespace {

// Evaluates one postfix expression from the script image and returns a pointer to its result.
// EvalExecute notes the stack depth at entry as its base, then alternates between fastSteps, which
// runs stretches of common opcodes on local copies of position and depth, and a general switch
// that decodes one opcode at a time. Both leave their progress in codePos and stackDepth, so each
// resumes where the other stopped. Failures travel through errorFlags: a non-fatal one is cleared
// and evaluation goes on with the next opcode, a fatal one ends the loop.
constexpr uint8_t kOpEnd = 255;

// Copying the bytes with memcpy reinterprets the bits without the aliasing violation that a
// pointer cast would bring.
float floatBits(uint32_t bits) {
    float f;
    memcpy(&f, &bits, sizeof f);
    return f;
}

// These constants are given as bit patterns, so the conversions in opcodes 141, 142, 151, 155 and
// 156 and the sine in 157 use exactly these floats. Retyping them as decimals could change the
// last bit of script results.
const float kTwoPi = floatBits(0x40C90FD9);
const float kDegToRad = floatBits(0x3C8EFA34);
const float kInvTwoPi = floatBits(0x3E22F985);
const float kRadToDeg = floatBits(0x42652EE3);
const float kLn2 = floatBits(0x3F317218);

// Rounds half away from zero first, then corrects exact halves to the even neighbour. For 2.5 the
// first step gives 3, whose remainder by 2 is 1, so the result is 2; 3.5 gives 4, remainder 0, and
// stays 4.
int32_t roundHalfEven(float x) {
    float r = x < 0 ? std::trunc(x - 0.5f) : std::trunc(x + 0.5f);
    // The remainder keeps the sign of r, so one subtraction serves both sides of zero: -2.5
    // becomes -3, the remainder is -1, and the result is -2.
    if (std::fabs(x - std::trunc(x)) == 0.5f) r -= std::fmod(r, 2.0f);
    return FloatToInt(r);
}

// Accepts "$" hexadecimal, "-$" hexadecimal and plain decimal; text with no leading number gives
// 0, and trailing characters are ignored, so "12abc" gives 12. Hexadecimal goes through unsigned,
// so "$FFFFFFFF" gives -1 and "-$10" gives -16.
int32_t parseInteger(const char *s) {
    unsigned int hex = 0;
    int dec = 0;
    if (s[0] == '$') return sscanf(s + 1, "%x", &hex) == 1 ? static_cast<int32_t>(hex) : 0;
    // s[1] is looked at only after s[0] proved to be '-', so an empty string is not read past its
    // terminator.
    if (s[0] == '-' && s[1] == '$') {
        return sscanf(s + 2, "%x", &hex) == 1 ? static_cast<int32_t>(0u - hex) : 0;
    }
    return sscanf(s, "%d", &dec) == 1 ? dec : 0;
}

// Shifts only the ASCII letters, by the 32 that separates the two cases; other bytes stay as they
// are. The edit is made on a duplicate that is then assigned back. A value that is not a string is
// left untouched and reported with false.
bool asciiCase(Variant &v, bool upper) {
    if (v.type() != kVarString) return false;
    CPZStr s = v.text.duplicate();
    for (char *p = s.ptr(); *p != '\0'; ++p) {
        if (upper && *p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 32);
        if (!upper && *p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p + 32);
    }
    v = s;
    return true;
}

}  // namespace

// Gives the caller both signals it needs: the error flag for the evaluation loop and a null
// pointer to test before storing, as the push opcodes in EvalExecute do.
Variant *CScript::pushRefused() {
    SC_RAISE(kScErrStack);
    return nullptr;
}

// Peeks at the four-byte variable word and moves codePos past it only on success. After a null
// return the position is unchanged, so opcode 71 can hand the same operand to GetAddress. Array
// variables with an array attached are among the refused cases.
inline Variant *CScript::plainVariable() {
    if (codePos < 0 || static_cast<uint64_t>(codePos) + 4 > codeSize) return nullptr;
    Variant *v = variableAt(wordAt(code + codePos));
    if (v == nullptr || (v->type() == kVarArray && v->array != nullptr)) return nullptr;
    codePos += 4;
    return v;
}

// The commonest opcodes of loop and call bodies, with the code position and the stack depth held
// in registers: number constants, plain non-string variables, integer and float sums and
// differences, integer comparisons and the end. Each is taken only where it cannot raise; any other
// opcode or case leaves the position at that opcode for the general step, which then does exactly
// what it always does. True when the end was read.
__attribute__((always_inline)) inline bool CScript::fastSteps(int32_t base) {
    // False here means that nothing was run, and the caller falls through to its general step.
    if (codePos < 0 || stack == nullptr) return false;
    const uint8_t *const image = code;
    const uint64_t size = codeSize;
    // The sign was checked above, so the widening is exact, and sums such as pos + 5 cannot wrap
    // when compared with the image size.
    uint64_t pos = static_cast<uint32_t>(codePos);
    // From here on the locals are the truth and the members are stale, so every way out of the
    // loop has to pass the general label, where they are written back.
    int32_t depth = stackDepth;
    Variant *const st = stack;
    bool ended = false;
    auto word = [image](uint64_t at) { return wordAt(image + at); };
    while (pos < size) {
        const uint8_t op = image[pos];
        if (op == kOpEnd) {
            ++pos;
            ended = true;
            break;
        }
        if (op == 64 || op == 71) {
            // Room for the value and the full five bytes, opcode plus word, are checked before
            // anything changes. Leaving with pos still on the opcode lets the general step meet
            // the same condition and raise the error.
            if (depth >= kScriptStackSize || pos + 5 > size) break;
            const uint32_t w = word(pos + 1);
            if (op == 64) {
                st[depth++] = static_cast<int>(w);
            } else {
                const Variant *v = variableAt(w);
                if (v == nullptr || v->type() == kVarString || v->type() == kVarArray) break;
                Variant &slot = st[depth++];
                // A pop only lowers the depth, so this slot may still hold a string from earlier
                // work. Its text is dropped before the non-string value is copied over it.
                if (slot.type() == kVarString) slot.text = CPZStr();
                slot = *v;
            }
            pos += 5;
            continue;
        }
        if (op == 65) {
            // The operand's size depends on the number format, so the step is 1 + n bytes, for
            // example 9 for an eight-byte constant. The second word is read only in that
            // eight-byte case.
            const uint8_t format = numberFormat();
            const int n = floatConstantSize(format);
            if (depth >= kScriptStackSize || pos + 1 + n > size) break;
            st[depth++].SetFloat(floatConstant(format, word(pos + 1), n == 8 ? word(pos + 5) : 0));
            pos += 1 + n;
            continue;
        }
        // Values below base belong to an enclosing evaluation and must not be used as operands.
        // With fewer than two values of its own, the expression goes to the general step, which
        // handles one-operand opcodes and raises the error for the rest.
        if (depth - base < 2) break;
        Variant &a = st[depth - 2];
        const Variant &b = st[depth - 1];
        const bool ints = a.type() == kVarInteger && b.type() == kVarInteger;
        const bool floats = a.type() == kVarFloat && b.type() == kVarFloat;
        switch (op) {
            case 16:
            case 38:
            case 39:
            case 40:
                if (ints) {
                    // Added as unsigned because signed overflow is undefined in C++; the sum
                    // wraps, so 2147483647 + 1 gives -2147483648.
                    a.i = static_cast<int32_t>(static_cast<uint32_t>(a.i) +
                                               static_cast<uint32_t>(b.i));
                } else if (floats) {
                    a.f = a.f + b.f;
                } else {
                    // A plain break would only leave the switch and then drop an operand and skip
                    // the opcode. The jump leaves both in place for the general step.
                    goto general;
                }
                break;
            case 18:
            case 41:
            case 42:
                if (ints) {
                    a.i = static_cast<int32_t>(static_cast<uint32_t>(a.i) -
                                               static_cast<uint32_t>(b.i));
                } else if (floats) {
                    a.f = a.f - b.f;
                } else {
                    goto general;
                }
                break;
            case 29:
            case 30:
            case 31:
            case 32:
            case 33:
            case 34: {
                if (!ints) goto general;
                const int32_t x = a.i, y = b.i;
                const bool r = op == 29   ? x == y
                               : op == 30 ? x != y
                               : op == 31 ? x < y
                               : op == 32 ? x > y
                               : op == 33 ? x <= y
                                          : x >= y;
                // A bool is assigned, just as in the general step's comparison, so both paths
                // leave the same kind of value.
                a = r;
                break;
            }
            default:
                goto general;
        }
        // Shared by the two-operand cases above: the result already sits in a, so lowering the
        // depth drops b.
        --depth;
        ++pos;
    }
general:
    codePos = static_cast<int32_t>(pos);
    stackDepth = depth;
    return ended;
}

// The returned pointer refers to a stack slot above the restored depth, or to the scratch value. A
// later push may overwrite it, so the caller has to use or copy the value before it evaluates
// again.
Variant *CScript::EvalExecute() {
    if (stack == nullptr) {
        Variant *s = scratch();
        *s = 0;
        return s;
    }
    // Nested evaluations share one stack. Everything below base belongs to the expressions still
    // in progress outside this one.
    const int32_t base = stackDepth;
    for (;;) {
        // The fast path is entered only with no error pending. Since it raises nothing itself, the
        // flags are still 0 when it hands over to the general step.
        if (errorFlags == 0 && fastSteps(base)) break;
        // Deals with an error from the previous opcode: a fatal one ends the evaluation, another
        // is forgotten so that the next opcode starts without flags.
        if (errorFlags != 0) {
            if (fatal()) break;
            errorFlags = 0;
        }
        const uint8_t op = SCReadByte();
        // A byte delivered by a failed read must not count as the end marker, hence the flag test.
        // The next line sends such a failure back to the top of the loop, where fatal() decides.
        if (op == kOpEnd && errorFlags == 0) break;
        if (errorFlags != 0) continue;
        // Depth is counted from base, so need() refuses to reach into an outer expression. The
        // pointers a and b are null when their operands are absent; each case must pass need()
        // before it uses them.
        const int depth = stackDepth - base;
        Variant *a = depth >= 2 ? &stack[stackDepth - 2] : nullptr;
        Variant *b = depth >= 1 ? &stack[stackDepth - 1] : nullptr;
        // A two-operand opcode combines b into a and drops b.
        auto pop = [this]() { --stackDepth; };
        // Integers with integers and floats with floats, the loops' common case, are combined
        // here; every other pair goes through the value's own operators.
        auto sameNumbers = [&](uint8_t t) { return a->type() == t && b->type() == t; };
        auto need = [&](int n) {
            if (depth >= n) return true;
            SC_RAISE(kScErrStack);
            return false;
        };
        switch (op) {
            case 16:
            case 38:
            case 39:
            case 40:
                if (!need(2)) break;
                if (sameNumbers(kVarInteger)) {
                    a->i = static_cast<int32_t>(static_cast<uint32_t>(a->i) +
                                                static_cast<uint32_t>(b->i));
                } else if (sameNumbers(kVarFloat)) {
                    a->f = a->f + b->f;
                } else {
                    *a += *b;
                }
                pop();
                break;
            case 17:
                if (need(1)) -*b;
                break;
            case 18:
            case 41:
            case 42:
                if (!need(2)) break;
                if (sameNumbers(kVarInteger)) {
                    a->i = static_cast<int32_t>(static_cast<uint32_t>(a->i) -
                                                static_cast<uint32_t>(b->i));
                } else if (sameNumbers(kVarFloat)) {
                    a->f = a->f - b->f;
                } else {
                    *a -= *b;
                }
                pop();
                break;
            case 19:
                // Tests the whole word: 0 becomes 1 and other values become 0. Opcode 45 flips the
                // single bits instead.
                if (need(1)) b->setWord(b->word() == 0 ? 1 : 0);
                break;
            case 20:
            case 43:
            case 44:
                if (!need(2)) break;
                *a *= *b;
                pop();
                break;
            case 21:
                if (!need(2)) break;
                // An integer dividend is turned into a float before the division; opcode 22
                // divides the operands as they come.
                if (a->type() == kVarInteger) a->SetFloat(static_cast<float>(a->i));
                *a /= *b;
                pop();
                break;
            case 22:
                if (!need(2)) break;
                *a /= *b;
                pop();
                break;
            case 23: {
                if (!need(2)) break;
                // The remainder takes the sign of the dividend, and a zero divisor gives 0 instead
                // of a trap. For -7 and 3 it computes 0 - (7 % 3) = -1. The divisor is read as
                // unsigned, so -3 acts as 4294967293 and leaves 7 unchanged.
                const int32_t x = static_cast<int32_t>(a->word());
                const uint32_t d = b->word();
                uint32_t r = 0;
                if (d != 0) {
                    r = x >= 0 ? static_cast<uint32_t>(x) % d
                               : 0u - ((0u - static_cast<uint32_t>(x)) % d);
                }
                a->setWord(r);
                pop();
                break;
            }
            case 24:
            case 25:
            case 26: {
                if (!need(2)) break;
                const uint32_t x = a->word(), y = b->word();
                a->setWord(op == 24 ? (x & y) : op == 25 ? (x | y) : (x ^ y));
                pop();
                break;
            }
            case 27:
            case 28:
            case 48: {
                if (!need(2)) break;
                const uint32_t x = a->word();
                // Only the low byte of the count is used, so 256 shifts by 0. Counts from 32 up
                // are answered separately because C++ leaves such shifts undefined: 27 and 28 give
                // 0, and 48 fills with the sign, so -8 gives -1.
                const uint32_t n = b->word() & 0xFF;
                uint32_t r;
                if (op == 27) {
                    r = n >= 32 ? 0 : x << n;
                } else if (op == 28) {
                    r = n >= 32 ? 0 : x >> n;
                } else {
                    const int32_t sx = static_cast<int32_t>(x);
                    r = static_cast<uint32_t>(n >= 32 ? (sx < 0 ? -1 : 0) : sx >> n);
                }
                a->setWord(r);
                pop();
                break;
            }
            case 29:
            case 30:
            case 31:
            case 32:
            case 33:
            case 34: {
                if (!need(2)) break;
                int r = 0;
                switch (op) {
                    case 29:
                        r = *a == *b;
                        break;
                    case 30:
                        r = *a != *b;
                        break;
                    case 31:
                        r = *a < *b;
                        break;
                    case 32:
                        r = *a > *b;
                        break;
                    case 33:
                        r = *a <= *b;
                        break;
                    default:
                        r = *a >= *b;
                        break;
                }
                *a = r != 0;
                pop();
                break;
            }
            case 35: {
                if (!need(2)) break;
                const int p = static_cast<int>(*b);
                // The string is taken out of a before the pop, because the result is written into
                // the same slot. Positions start at 1, so position 2 of "abc" asks for offset 1.
                const CPZStr s = static_cast<CPZStr>(*a);
                pop();
                // The operands were already reduced to one, so after a position error the original
                // left value remains as the result.
                if (p < 1 || p > s.length()) {
                    SC_RAISE(kScErrStringPosition);
                    break;
                }
                *a = s.sub(p - 1, 1);
                break;
            }
            case 36:
            case 37: {
                if (!need(2)) break;
                const uint32_t x = static_cast<uint32_t>(static_cast<int>(*a));
                const uint32_t n = static_cast<uint32_t>(static_cast<int>(*b)) & 31;
                // A count of 0 has its own branch because the opposite shift would be by 32, which
                // is undefined. Counts are taken modulo 32: 0x80000001 rotated left by 33 moves
                // one place and gives 3.
                const uint32_t r = n == 0     ? x
                                   : op == 36 ? (x << n) | (x >> (32 - n))
                                              : (x >> n) | (x << (32 - n));
                *a = static_cast<int>(r);
                pop();
                break;
            }
            case 45:
                if (need(1)) b->setWord(~b->word());
                break;
            case 46:
            case 47:
                if (need(1)) b->setWord(op == 46 ? b->word() + 1 : b->word() - 1);
                break;
            case 49:
                if (!need(2)) break;
                // The result has the sign of the dividend, and a zero divisor gives NaN without
                // raising a script error.
                a->SetFloat(std::fmod(a->GetFloat(), b->GetFloat()));
                pop();
                break;
            case 64: {
                // The constant is read before the push, so a refused push still leaves the
                // position at the next opcode and not inside the operand.
                const int32_t v = SCReadInt();
                if (Variant *p = push()) *p = static_cast<int>(v);
                break;
            }
            case 65: {
                const float v = SCReadFloat();
                if (Variant *p = push()) p->SetFloat(v);
                break;
            }
            case 66: {
                CPZStr s = SCReadString();
                if (Variant *p = push()) *p = s;
                break;
            }
            case 67:
            case 68:
                if (Variant *p = push()) *p = op == 67;
                break;
            case 69: {
                const char c[2] = {static_cast<char>(SCReadByte()), '\0'};
                if (Variant *p = push()) *p = CPZStr(c);
                break;
            }
            case 70: {
                // The slot is claimed before the call so that nested evaluations start above it.
                // With three values present, at becomes 4, the nested work uses index 4 and up,
                // and the result lands in stack[3].
                Variant *slot = push();
                if (slot == nullptr) break;
                const int32_t at = stackDepth;
                Variant r = ExecuteFunc();
                // The call's nested evaluations leave the stack at the taken slot.
                if (stackDepth > at) stackDepth = at;
                stack[at - 1] = r;
                break;
            }
            case 71: {
                Variant *slot = push();
                if (slot == nullptr) break;
                if (Variant *v = plainVariable()) {
                    if (v->type() == kVarString) {
                        loadInto(v, *slot);
                    } else {
                        if (slot->type() == kVarString) slot->text = CPZStr();
                        *slot = *v;
                    }
                    break;
                }
                // GetAddress may change the depth, so the position of the claimed slot is kept as
                // an index and the depth is cut back to it before the value is loaded.
                const int32_t at = stackDepth;
                Variant *v = GetAddress();
                if (stackDepth > at) stackDepth = at;
                loadInto(v, stack[at - 1]);
                break;
            }
            case 80:
                if (Variant *p = push()) *p = static_cast<int>(PZGetTime());
                break;
            case 96: {
                if (!need(1)) break;
                char text[16];
                snprintf(text, sizeof text, "%d", static_cast<int>(*b));
                *b = CPZStr(text);
                break;
            }
            case 97: {
                if (!need(2)) break;
                const int digits = static_cast<int>(*b);
                char text[16];
                snprintf(text, sizeof text, "%X", static_cast<unsigned>(static_cast<int>(*a)));
                char out[16] = {};
                // Keeps the last n hexadecimal digits or pads on the left with zeros, with n
                // capped at 8. 255 with 4 digits gives "00FF", and 0x1234 with 2 gives "34". A
                // count below 1 leaves the empty string; the zeroed buffer supplies the
                // terminator.
                if (digits >= 1) {
                    const int n = digits > 8 ? 8 : digits;
                    const int length = static_cast<int>(strlen(text));
                    if (length >= n) {
                        memcpy(out, text + length - n, static_cast<size_t>(n));
                    } else {
                        memset(out, '0', static_cast<size_t>(n - length));
                        memcpy(out + n - length, text, static_cast<size_t>(length));
                    }
                }
                pop();
                *a = CPZStr(out);
                break;
            }
            case 99:
            case 100:
                if (need(1)) asciiCase(*b, op == 100);
                break;
            case 101: {
                if (!need(3)) break;
                Variant *s = &stack[stackDepth - 3];
                const int start = static_cast<int>(*a), n = static_cast<int>(*b);
                // The text is taken before its slot is overwritten. After the drop by two that
                // slot is the top of the stack. The script's start counts from 1, and the guard
                // below keeps start - 1 from overflowing at INT32_MIN.
                CPZStr text = static_cast<CPZStr>(*s);
                stackDepth -= 2;
                *s = text.sub(start > INT32_MIN ? start - 1 : INT32_MIN, n);
                break;
            }
            case 104:
                if (need(1)) *b = static_cast<int>(static_cast<CPZStr>(*b).length());
                break;
            case 106:
                if (need(1))
                    *b = static_cast<int>(parseInteger(static_cast<CPZStr>(*b).const_ptr()));
                break;
            case 107: {
                if (!need(1)) break;
                float v = 0.0f;
                if (PZsscanff(static_cast<CPZStr>(*b).const_ptr(), "%G", &v) != 1) v = 0.0f;
                b->SetFloat(v);
                break;
            }
            case 108:
            case 109:
            case 110:
            case 111: {
                if (!need(2)) break;
                const CPZStr s = static_cast<CPZStr>(*a);
                const int n = static_cast<int>(*b);
                const int length = s.length();
                // Counted in 64 bits: a count near the integer bounds must not wrap.
                const int64_t left = int64_t{length} - n;
                // The length that remains after dropping n characters, held between 0 and the
                // whole length. For "hello" and 2 it is 3: opcode 110 keeps "llo" and 111 keeps
                // "hel". A count of 9 leaves nothing, and -1 leaves the whole string.
                const int rest = left <= 0 ? 0 : left >= length ? length : static_cast<int>(left);
                pop();
                if (op == 108) *a = s.left(n > 0 ? n : 0);
                if (op == 109) *a = s.right(n);
                if (op == 110) *a = s.right(rest);
                if (op == 111) *a = s.left(rest);
                break;
            }
            case 112:
                if (need(1)) *b = static_cast<int>(roundHalfEven(b->GetFloat()));
                break;
            case 113:
            case 147:
                if (need(1)) *b = static_cast<int>(FloatToInt(b->GetFloat()));
                break;
            case 115:
                // The cast to uint8_t keeps bytes above 127 positive where char is signed: 0xE9
                // gives 233, not -23.
                if (need(1)) {
                    *b = static_cast<int>(
                        static_cast<uint8_t>(static_cast<CPZStr>(*b).const_ptr()[0]));
                }
                break;
            case 116:
                if (need(1)) *b = static_cast<int>(static_cast<bool>(*b) ? 1 : 0);
                break;
            case 117:
                if (need(1)) *b = static_cast<bool>(*b);
                break;
            case 118:
                if (need(1)) *b = CPZStr(static_cast<bool>(*b) ? "True" : "False");
                break;
            case 128:
                if (need(1)) {
                    // Negated as unsigned, because -INT32_MIN does not fit an int; that one value
                    // comes back unchanged.
                    const int v = static_cast<int>(*b);
                    *b = static_cast<int>(v < 0 ? static_cast<int>(0u - static_cast<uint32_t>(v))
                                                : v);
                }
                break;
            case 129:
                if (need(1)) b->SetFloat(std::fabs(b->GetFloat()));
                break;
            case 130:
            case 132:
            case 134:
            case 138:
            case 139:
            case 143:
            case 149:
            case 152:
            case 158:
            case 159:
            case 161:
            case 162:
            case 163: {
                if (!need(1)) break;
                const float x = b->GetFloat();
                float r = 0;
                // Arguments outside a function's domain raise no script error here; the square
                // root of -1, for instance, leaves NaN on the stack.
                switch (op) {
                    case 130:
                        r = acosf(x);
                        break;
                    case 132:
                        r = asinf(x);
                        break;
                    case 134:
                        r = atanf(x);
                        break;
                    case 138:
                        r = cosf(x);
                        break;
                    case 139:
                        r = coshf(x);
                        break;
                    case 143:
                        r = expf(x);
                        break;
                    case 149:
                        r = logf(x);
                        break;
                    case 152:
                        r = log10f(x);
                        break;
                    case 158:
                        r = sinf(x);
                        break;
                    case 159:
                        r = sinhf(x);
                        break;
                    case 161:
                        r = sqrtf(x);
                        break;
                    case 162:
                        r = tanf(x);
                        break;
                    default:
                        r = tanhf(x);
                        break;
                }
                b->SetFloat(r);
                break;
            }
            case 131:
            case 133:
            case 136:
            case 140:
            case 141:
            case 142:
            case 151:
            case 155:
            case 156:
            case 160: {
                if (!need(1)) break;
                const float x = b->GetFloat();
                float r = 0;
                // These are written out as formulas, so the limits of their parts show through:
                // 131 gives NaN for 0.5, where the root's argument is negative, and 136 gives
                // infinity for 1, where it divides by zero.
                switch (op) {
                    case 131:
                        r = logf(x + sqrtf(x * x - 1));
                        break;
                    case 133:
                        r = x < 0 ? logf(x + sqrtf(x * x + 1)) : -logf(sqrtf(x * x + 1) - x);
                        break;
                    case 136:
                        r = 0.5f * logf((x + 1) / (1 - x));
                        break;
                    case 140:
                        r = 1 / tanf(x);
                        break;
                    case 141:
                        r = x * kTwoPi;
                        break;
                    case 142:
                        r = x * kDegToRad;
                        break;
                    case 151:
                        r = logf(x) / kLn2;
                        break;
                    case 155:
                        r = x * kInvTwoPi;
                        break;
                    case 156:
                        r = x * kRadToDeg;
                        break;
                    default:
                        r = x * x;
                        break;
                }
                b->SetFloat(r);
                break;
            }
            case 135:
                if (!need(2)) break;
                a->SetFloat(atan2f(a->GetFloat(), b->GetFloat()));
                pop();
                break;
            case 137:
            case 144:
                if (need(1))
                    *b = static_cast<int>(
                        FloatToInt(op == 137 ? ceilf(b->GetFloat()) : floorf(b->GetFloat())));
                break;
            case 148: {
                if (!need(2)) break;
                // Multiplies by a power of two taken from the low byte of the count: 1.5 with 3
                // gives 12. Counts from 32 up give 0, which also keeps the shift of 1u within its
                // width.
                const int n = static_cast<int>(*b) & 0xFF;
                const float x = a->GetFloat();
                a->SetFloat(n >= 32 ? 0.0f : x * static_cast<float>(1u << n));
                pop();
                break;
            }
            case 153:
                if (!need(2)) break;
                // The base is the deeper operand, so pushing 2 and then 8 gives about 3.
                a->SetFloat(logf(b->GetFloat()) / logf(a->GetFloat()));
                pop();
                break;
            case 154:
                if (!need(2)) break;
                a->SetFloat(powf(a->GetFloat(), b->GetFloat()));
                pop();
                break;
            case 157: {
                if (!need(2)) break;
                // A normally distributed value by the Box-Muller method: the first draw sets the
                // radius, the second the angle, and the result is scaled by dev and shifted by
                // mean. The two draws advance the generator shared by other callers of lrand48.
                const long r1 = lrand48(), r2 = lrand48();
                const float mean = a->GetFloat(), dev = b->GetFloat();
                const float g =
                    sqrtf(-2.0f * logf(static_cast<float>(r1) * (1.0f / 2147483648.0f))) *
                    sinf(kTwoPi * static_cast<float>(r2) / 2147483647.0f);
                a->SetFloat(mean + dev * g);
                pop();
                break;
            }
            case 98:
            case 102:
            case 103:
            case 105:
            case 114:
            case 145:
            case 146:
            case 164: {
                // The operands each takes from the stack, the first deepest.
                const int arity = op == 102 || op == 103                ? 3
                                  : op == 105 || op == 146 || op == 164 ? 2
                                                                        : 1;
                // The handlers get only the machine and find their operands on its stack, so the
                // count is checked for them here. No pop follows, which leaves lowering the depth
                // to the handler.
                if (!need(arity)) break;
                void (*handler)(CScript *) = nullptr;
                switch (op) {
                    case 98:
                        handler = EvalFloatToStr;
                        break;
                    case 102:
                        handler = EvalStrDelete;
                        break;
                    case 103:
                        handler = EvalStrInsert;
                        break;
                    case 105:
                        handler = EvalStrPos;
                        break;
                    case 114:
                        handler = EvalChar;
                        break;
                    case 145:
                        handler = EvalFrac;
                        break;
                    case 146:
                        handler = EvalHypot;
                        break;
                    default:
                        handler = EvalStrFillChar;
                        break;
                }
                // A handler whose address is null raises the not-implemented error instead of
                // being called.
                if (handler != nullptr) {
                    handler(this);
                } else {
                    SC_RAISE(kScErrNotImplemented);
                }
                break;
            }
            case 165:
            case 166:
            case 167:
                // Known opcodes without an implementation get their own error, distinct from the
                // one for unknown opcodes below.
                SC_RAISE(kScErrNotImplemented);
                break;
            case 168:
                if (Variant *p = push()) *p = static_cast<int>(lastIndex);
                break;
            default:
                SC_RAISE(kScErrEvaluate);
                break;
        }
    }
    // Counts what this expression left above its base. One value is the normal case; with more,
    // the topmost is returned and the others are dropped. A count of 256 raises the stack error
    // but still returns the top value.
    const int left = stackDepth - base;
    if (left <= 0 || left > 255) {
        // An expression cut short by a fatal error has left nothing: that error is the one to
        // report, not an empty stack.
        if (!fatal()) SC_RAISE(kScErrStack);
        if (left <= 0) {
            // Nothing to return: an integer 0 in the next free slot (or the scratch value).
            if (stackDepth < kScriptStackSize) {
                stack[stackDepth] = 0;
                return &stack[stackDepth];
            }
            Variant *s = scratch();
            *s = 0;
            return s;
        }
    }
    // Gives the expression's slots back while its value stays readable in place: with base 4 and
    // one value left, the depth returns to 4 and the result is stack[4].
    stackDepth = base;
    return &stack[base + left - 1 >= 0 ? base + left - 1 : base];
}
