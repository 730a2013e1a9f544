// The script machine's operations in the same run as their yardsticks:
// - a frame script over a loaded content that writes position x, rotation y and alpha of 50
//   puppet tracks, as a share of the 16 ms frame goal;
// - the string built-ins insert, delete and position over a 1 KB text, each called on the
//   machine's expression stack, against std::string insert, erase and find (ratio ours / peer's,
//   processor time; below 1: ours is faster).
#include <benchmark/benchmark.h>

#include <string>

#include "bench/support/compare.h"
#include "content/script/pz_script_ops.h"
#include "tests/content/script/loaded_machine.h"

namespace {

using tavi::test::content::ByteWriter;
using tavi::test::content::kSvInteger;
using tavi::test::content::LoadedMachine;
using tavi::test::content::scoreBlock;
using tavi::test::content::ScoreWriter;
using tavi::test::content::ScriptAssembler;
using tavi::test::content::TrackWriter;
namespace ss = tavi::test::content::ss;

constexpr int kTracks = 50;
constexpr double kFrameGoalMs = 16.0;
constexpr uint8_t kTrackProperty = 112;

std::string fiftyTracks() {
    ScoreWriter s;
    s.tracks(kTracks).name("main").frameKinds(std::string("\x00\x00", 2));
    for (int k = 0; k < kTracks; ++k) {
        TrackWriter t;
        t.parent(-1).length(2).type(0).cast(-1);
        s.track(t.end());
    }
    return ByteWriter().u8(0xEF).i32(1).bytes() + std::string(1, '\x20') + scoreBlock({s.end()});
}

void BM_PuppetWritesOverFiftyTracks(benchmark::State &state) {
    ScriptAssembler a;
    const int mark = a.global("mark", kSvInteger);
    const int entry = a.newLabel();
    a.body(entry);
    for (int k = 0; k < kTracks; ++k) {
        auto write = [&](int p, auto value) {
            a.stmt(ss::kExtended)
                .u8(kTrackProperty)
                .intExpr(0)
                .intExpr(k)
                .u8(static_cast<uint8_t>(p));
            value();
        };
        write(17, [&] { a.intExpr(1); });
        write(36, [&] { a.pushFloat(k * 0.5).end(); });
        write(40, [&] { a.pushFloat(0.25).end(); });
        write(45, [&] { a.intExpr(200); });
    }
    auto m = LoadedMachine::runMarked(a, entry, mark, fiftyTracks(),
                                      [](LoadedMachine &lm) { lm.startTimeline(); });
    if (!m->ready() || m->result != 0) {
        state.SkipWithError("the frame script did not run");
        return;
    }
    double total = 0;
    for (auto _ : state) {
        const double t0 = tavi::bench::processCpuSeconds();
        m->run(a.at(entry));
        total += tavi::bench::processCpuSeconds() - t0;
    }
    const double ms = total / static_cast<double>(state.iterations()) * 1e3;
    state.counters["frame_script_cpu_ms"] = ms;
    state.counters["share_of_16ms"] = ms / kFrameGoalMs;
}
BENCHMARK(BM_PuppetWritesOverFiftyTracks);

// One operator over operands placed on the machine's stack, as the evaluator calls it.
struct StackOp {
    ScriptAssembler a;
    std::unique_ptr<LoadedMachine> m;
    StackOp() {
        const int mark = a.global("mark", kSvInteger);
        const int entry = a.newLabel();
        a.body(entry);
        m = LoadedMachine::runMarked(a, entry, mark, ByteWriter().u8(0xEF).i32(0).bytes());
    }
    template <typename... Args>
    Variant call(void (*op)(CScript *), const Args &...args) {
        CScript *s = m->script;
        const int base = s->stackDepth;
        (push(args), ...);
        op(s);
        Variant r = s->stack[base];
        s->stackDepth = base;
        return r;
    }
    void push(const std::string &text) { *m->script->push() = CPZStr(text.c_str()); }
    void push(int v) { *m->script->push() = v; }
};

void BM_TextEditing(benchmark::State &state) {
    StackOp ops;
    std::string text;
    for (int i = 0; text.size() < 1024; ++i) text += "word" + std::to_string(i) + " ";
    text.resize(1024);
    const std::string needle = "word199 ";
    tavi::bench::compareWithPeer(
        state, "std_string",
        [&] {
            benchmark::DoNotOptimize(ops.call(EvalStrInsert, std::string("XY"), text, 512));
            benchmark::DoNotOptimize(ops.call(EvalStrDelete, text, 512, 16));
            benchmark::DoNotOptimize(ops.call(EvalStrPos, needle, text));
        },
        [&] {
            std::string inserted = text;
            inserted.insert(511, "XY");
            benchmark::DoNotOptimize(inserted);
            std::string erased = text;
            erased.erase(511, 16);
            benchmark::DoNotOptimize(erased);
            benchmark::DoNotOptimize(text.find(needle));
        });
}
BENCHMARK(BM_TextEditing);

}  // namespace
