// The script machine against embedded Lua 5.4 and plain C++ loops in the same run, reporting
// processor times and the ratios ours / Lua and ours / plain (below 1: ours is faster):
// - a 1,000,000-step integer loop and the same with floats;
// - recursive fib(24) through script function calls;
// - 10,000 string concatenations, each followed by a two-character substring;
// - phase 0 over 50 scripted tracks, as a share of the 16 ms frame goal.
#include <benchmark/benchmark.h>
#include <lua5.4/lua.hpp>

#include <string>

#include "bench/support/compare.h"
#include "tests/content/script/script_harness.h"

namespace {

// Each side is timed by the processor time it uses: on a loaded machine wall time mostly measures
// descheduling.
struct Clock {
    static double now() { return tavi::bench::processCpuSeconds(); }
};
using tavi::test::content::kArgByValue;
using tavi::test::content::kSvInteger;
using tavi::test::content::kSvNumber;
using tavi::test::content::kSvString;
using tavi::test::content::ScriptAssembler;
using tavi::test::content::ScriptConst;
using tavi::test::content::ScriptHarness;
using tavi::test::content::ScriptLocal;
namespace sx = tavi::test::content::sx;
namespace ss = tavi::test::content::ss;

// The Lua sources below spell out 1000000, 24 and 10000 as text, so a change to one of these three
// constants has to be made there too.
constexpr int kLoopSteps = 1000000;
constexpr int kFib = 24;
constexpr int kStrings = 10000;
constexpr double kFrameGoalMs = 16.0;

// The top bit marks an address as a local slot: slot 1 becomes 0x80000001. The value is combined
// as unsigned and only then turned into the signed form the assembler takes.
int32_t localAddr(int slot) {
    return static_cast<int32_t>(0x80000000u | static_cast<uint32_t>(slot));
}

// One loaded script program and the Lua state of its twin.
struct Twin {
    ScriptHarness h;
    ScriptAssembler a;
    // Reserved here and bound by each benchmark to the code that timeSides runs. It is made from
    // the assembler, so it must stay declared after it.
    int body = a.newLabel();
    lua_State *lua = luaL_newstate();
    Twin() { luaL_openlibs(lua); }
    ~Twin() { lua_close(lua); }
    void luaDefine(const char *code) {
        // On failure Lua leaves an error message on the stack, which is popped to keep the stack
        // level.
        if (luaL_dostring(lua, code) != 0) lua_pop(lua, 1);
    }
    // The call consumes the function and leaves one result, which is popped, so the stack does not
    // grow over the iterations. lua_call is unprotected: an error inside the function ends the
    // process through Lua's panic handler.
    void luaCall(const char *name) {
        lua_getglobal(lua, name);
        lua_call(lua, 0, 1);
        lua_pop(lua, 1);
    }
};

// Declared ahead because timeSides calls it with arguments that do not depend on the template
// parameter, so the name must be known where the template is defined.
void report(benchmark::State &state, double ours, double lua, double plain);

// Runs the script body, the Lua function "run" and the plain loop once per iteration and reports
// their times.
template <typename Plain>
void timeSides(benchmark::State &state, Twin &t, Plain plainSide) {
    double ours = 0, lua = 0, plain = 0;
    for (auto _ : state) {
        // The sides take turns within each iteration, so a change in machine speed affects them
        // alike. Each reading ends one side and starts the next, leaving no gap between them.
        const double t0 = Clock::now();
        t.h.run(t.a.at(t.body));
        const double t1 = Clock::now();
        t.luaCall("run");
        const double t2 = Clock::now();
        plainSide();
        const double t3 = Clock::now();
        ours += t1 - t0;
        lua += t2 - t1;
        plain += t3 - t2;
    }
    report(state, ours, lua, plain);
}

// Turns total seconds into milliseconds per iteration: 0.6 s over 3 iterations gives 200 ms. A
// ratio of 0 means that the other side had no measurable time, not that ours was infinitely fast.
void report(benchmark::State &state, double ours, double lua, double plain) {
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_cpu_ms"] = ours / n * 1e3;
    state.counters["lua_cpu_ms"] = lua / n * 1e3;
    state.counters["plain_cpu_ms"] = plain / n * 1e3;
    state.counters["ratio_vs_lua"] = lua > 0 ? ours / lua : 0;
    state.counters["ratio_vs_plain"] = plain > 0 ? ours / plain : 0;
}

// Builds the same loop three times, as script, Lua and C++, adding either 0.5 or the loop counter
// at each step.
void loop(benchmark::State &state, bool floats) {
    Twin t;
    ScriptAssembler &a = t.a;
    int i = a.global("i", kSvInteger);
    int acc =
        floats ? a.global("acc", kSvNumber, ScriptConst::num(0)) : a.global("acc", kSvInteger);
    int top = a.newLabel(), exit = a.newLabel();
    a.body(t.body);
    // Globals keep their values between runs of the body, so the sum is reset at the start of each
    // one.
    a.assignInt(acc, 0);
    // The loop statement carries its variable, the start, end and step expressions and the label
    // to leave by; kNext leads back to top, which is bound just after this statement, so the
    // bounds are not written again per step.
    a.stmt(ss::kFor).global(i).intExpr(1).intExpr(kLoopSteps).intExpr(1).ref(exit);
    a.bind(top).stmt(ss::kSymbol).global(acc).readGlobal(acc);
    if (floats) {
        a.pushFloat(0.5);
    } else {
        a.readGlobal(i);
    }
    a.op(sx::kAdd).end();
    a.stmt(ss::kNext).ref(top);
    a.bind(exit).stmt(ss::kForEnd);
    a.endBody();
    t.h.load(a, true);
    t.luaDefine(floats ? "function run() local acc = 0.0 for i = 1, 1000000 do acc = acc + 0.5 end "
                         "return acc end"
                       : "function run() local acc = 0 for i = 1, 1000000 do acc = acc + i end "
                         "return acc end");
    timeSides(state, t, [floats]() {
        if (floats) {
            // volatile forces a load and a store at each step; otherwise the compiler could
            // replace the loop by its result.
            volatile float f = 0;
            for (int k = 1; k <= kLoopSteps; ++k) f = f + 0.5f;
            benchmark::DoNotOptimize(f);
        } else {
            volatile int32_t sum = 0;
            // The full sum, 500,000,500,000, does not fit 32 bits, and signed overflow is
            // undefined in C++. The addition is therefore done unsigned, where it wraps, and ends
            // at 1,784,293,664.
            for (int k = 1; k <= kLoopSteps; ++k)
                sum = static_cast<int32_t>(static_cast<uint32_t>(sum) + k);
            benchmark::DoNotOptimize(sum);
        }
    });
}

void BM_IntegerLoop(benchmark::State &state) { loop(state, false); }
void BM_FloatLoop(benchmark::State &state) { loop(state, true); }
BENCHMARK(BM_IntegerLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloatLoop)->Unit(benchmark::kMillisecond);

// Plain double recursion without a memo, so fib(24) takes 150,049 calls.
int plainFib(int n) { return n < 2 ? n : plainFib(n - 1) + plainFib(n - 2); }

void BM_Fib(benchmark::State &state) {
    Twin t;
    ScriptAssembler &a = t.a;
    int fibBody = a.newLabel(), big = a.newLabel();
    // The function is registered before its body exists; the label is bound further down, so the
    // main body and fib itself can already refer to it.
    int fib = a.globalProc("fib", fibBody, 2, true, kSvInteger);
    int out = a.global("out", kSvInteger);
    a.body(t.body);
    a.stmt(ss::kSymbol)
        .global(out)
        .u8(sx::kCall)
        .u8(242)
        .global(fib)
        .u8(kArgByValue)
        .intExpr(kFib)
        .end();
    a.endBody();
    // fib(n): slot 0 the result, slot 1 n.
    a.body(fibBody);
    // Jumps to big when n < 2 does not hold. For n = 1 the next statement copies n into the result
    // slot and the body ends there.
    a.stmt(ss::kIfNot).readLocal(1).pushInt(2).op(sx::kLt).end().ref(big);
    a.stmt(ss::kSymbol).i32(localAddr(0)).readLocal(1).end();
    a.endBody();
    // One statement with two calls: each leaves its result for the closing kAdd, which sums them
    // into slot 0. For n = 2 that is fib(1) + fib(0) = 1.
    a.bind(big).stmt(ss::kSymbol).i32(localAddr(0));
    a.u8(sx::kCall).u8(242).global(fib).u8(kArgByValue).readLocal(1).pushInt(1).op(sx::kSub).end();
    a.u8(sx::kCall).u8(242).global(fib).u8(kArgByValue).readLocal(1).pushInt(2).op(sx::kSub).end();
    a.op(sx::kAdd).end();
    a.endBody();
    t.h.load(a, true);
    t.luaDefine(
        "function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end "
        "function run() return fib(24) end");
    timeSides(state, t, []() {
        // Reading n through a volatile keeps the compiler from working out the result in advance.
        volatile int n = kFib;
        benchmark::DoNotOptimize(plainFib(n));
    });
    // Checks the script's result after the timing, so a wrong recursion is reported as an error
    // and not just as a time.
    if (t.h.global(out).i != 46368) state.SkipWithError("fib(24) came out wrong");
}
BENCHMARK(BM_Fib)->Unit(benchmark::kMillisecond);

void BM_Strings(benchmark::State &state) {
    Twin t;
    ScriptAssembler &a = t.a;
    int i = a.global("i", kSvInteger);
    int s = a.global("s", kSvString, ScriptConst::str(""));
    int u = a.global("u", kSvString, ScriptConst::str(""));
    int top = a.newLabel(), exit = a.newLabel();
    a.body(t.body);
    // Empties s at the start of each run. Without this the string would go on growing from 20,000
    // characters, and later iterations would cost more than the first.
    a.stmt(ss::kSymbol).global(s).u8(0).pushString("").end();
    a.stmt(ss::kFor).global(i).intExpr(1).intExpr(kStrings).intExpr(1).ref(exit);
    a.bind(top).stmt(ss::kSymbol).global(s).u8(0).readGlobal(s).pushString("ab").op(sx::kAdd).end();
    // Takes two characters from position i. After step i the string has 2 * i characters, so the
    // piece always lies inside it: step 1 gives "ab", and step 2 takes "ba" from "abab".
    a.stmt(ss::kSymbol)
        .global(u)
        .u8(0)
        .readGlobal(s)
        .readGlobal(i)
        .pushInt(2)
        .op(sx::kSubStr)
        .end();
    a.stmt(ss::kNext).ref(top);
    a.bind(exit).stmt(ss::kForEnd);
    a.endBody();
    t.h.load(a, true);
    t.luaDefine(
        "function run() local s = '' local u = '' for i = 1, 10000 do s = s .. 'ab' "
        "u = string.sub(s, i, i + 1) end return u end");
    timeSides(state, t, []() {
        std::string ps, pu;
        for (int k = 1; k <= kStrings; ++k) {
            // Builds a new string from the old one at each step instead of appending in place, as
            // the script and Lua expressions are written.
            ps = ps + "ab";
            // Positions count from 1 in the Lua twin and from 0 in std::string, hence k - 1.
            pu = ps.substr(static_cast<size_t>(k - 1), 2);
        }
        benchmark::DoNotOptimize(pu);
    });
}
BENCHMARK(BM_Strings)->Unit(benchmark::kMillisecond);

void BM_PhaseZeroOverFiftyTracks(benchmark::State &state) {
    ScriptHarness h;
    ScriptAssembler a;
    int x = a.global("x", kSvInteger);
    int handler = a.newLabel();
    a.body(handler);
    // x is global, so each handler run goes on from the value the previous one left. The second
    // statement multiplies by 3 and takes the remainder by 7, which keeps x small however many
    // iterations run.
    a.stmt(ss::kSymbol).global(x).readGlobal(x).readLocal(1).op(sx::kAdd).end();
    a.stmt(ss::kSymbol)
        .global(x)
        .readGlobal(x)
        .pushInt(3)
        .op(sx::kMul)
        .pushInt(7)
        .op(sx::kMod)
        .end();
    a.endBody();
    a.event(0, 0, handler);
    // Gives the player the 50 tracks before the program is loaded; the timed loop then runs phase
    // 0 alone.
    h.player.addScore(50, 10, 0);
    h.load(a, true);
    double total = 0;
    for (auto _ : state) {
        const double t0 = Clock::now();
        h.phase(0);
        total += Clock::now() - t0;
    }
    const double ms = total / static_cast<double>(state.iterations()) * 1e3;
    state.counters["phase0_cpu_ms"] = ms;
    // A fraction, not a percentage: 0.4 ms of processor time gives 0.025.
    state.counters["share_of_16ms"] = ms / kFrameGoalMs;
}
BENCHMARK(BM_PhaseZeroOverFiftyTracks);

}  // namespace
