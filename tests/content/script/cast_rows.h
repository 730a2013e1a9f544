// Pieces of the cast-property rows: an extended function or statement on a cast with its
// sub-code and operands, runs of statements, and operand lists of integers, texts and numbers.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/content/support/script_assembler.h"

namespace tavi::test::content::rows {

using Emit = std::function<void(ScriptAssembler &)>;

// The extended function `op` (cast, sub-code, operands) as an expression.
inline Emit castFn(uint8_t op, int cast, uint8_t sub, const Emit &more = {}) {
    return [=](ScriptAssembler &a) {
        a.u8(sx::kCall).u8(241).u8(op).intExpr(cast).u8(sub);
        if (more) more(a);
    };
}

// The extended statement `op` (cast, sub-code, operands).
inline Emit castSt(uint8_t op, int cast, uint8_t sub, const Emit &more = {}) {
    return [=](ScriptAssembler &a) {
        a.stmt(ss::kExtended).u8(op).intExpr(cast).u8(sub);
        if (more) more(a);
    };
}

inline Emit seq(std::initializer_list<Emit> list) {
    std::vector<Emit> v(list);
    return [v](ScriptAssembler &a) {
        for (const Emit &e : v) e(a);
    };
}

inline Emit ints(std::initializer_list<int> values) {
    std::vector<int> v(values);
    return [v](ScriptAssembler &a) {
        for (int x : v) a.intExpr(x);
    };
}

inline Emit str(const std::string &s) {
    return [s](ScriptAssembler &a) { a.pushString(s).end(); };
}

inline Emit num(double f) {
    return [f](ScriptAssembler &a) { a.pushFloat(f).end(); };
}

}  // namespace tavi::test::content::rows
