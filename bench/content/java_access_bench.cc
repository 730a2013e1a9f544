// Direct Java access from scripts against plain JNI in the same run: 10,000 script calls of a
// static int method through the Java-access operations of a loaded content, against the same
// 10,000 calls made by a C++ loop over JNI (ratio ours / peer's; below 1: ours is faster).
#include <benchmark/benchmark.h>

#include <functional>
#include <memory>

#include "bench/support/compare.h"
#include "bench/support/java_vm.h"
#include "content/base/pze_instance.h"
#include "tests/content/script/loaded_machine.h"
#include "tests/content/support/empty_content.h"

namespace {

using tavi::test::content::emptyContent;
using tavi::test::content::kSvInteger;
using tavi::test::content::LoadedMachine;
using tavi::test::content::ScriptAssembler;
namespace sx = tavi::test::content::sx;
namespace ss = tavi::test::content::ss;

// These bytes go into the script's code stream: func() writes kExtendedFunc, then kJda, then one
// of the four operation codes below. They have to agree with what the script machine decodes.
constexpr uint8_t kExtendedFunc = 241;
constexpr uint8_t kJda = 182;
constexpr uint8_t kBind = 16;
constexpr uint8_t kFindClass = 24;
constexpr uint8_t kStaticMethodId = 34;
constexpr uint8_t kStaticInt = 82;
// The calls body is assembled with 100 call statements in a row and run 100 times, which gives the
// 10,000 calls. The JNI loop uses the product of both constants, so the two sides stay equal when
// either changes.
constexpr int kCallsPerBody = 100;
constexpr int kBodyRuns = 100;  // 10,000 calls an iteration
constexpr const char *kProbe = "tavi/prismtest/JdaProbe";

struct Java {
    JavaVM *vm = nullptr;
    JNIEnv *env = nullptr;
};

// The static local makes the VM start on the first call only, and a failed start is remembered as
// null as well, since JNI allows one VM per process. The Java object lives until the process ends.
Java *startJava() {
    static Java *java = [] {
        auto *j = new Java();
        j->env = tavi::bench::createJavaVm(&j->vm, PRISM_PROBE_JAR);
        return j->env != nullptr ? j : static_cast<Java *>(nullptr);
    }();
    return java;
}

// Assembles one statement that stores the result of operation sub in global r. The ops callback
// writes the operands between the operation code and the closing end(), so it must close each
// operand expression itself.
void func(ScriptAssembler &a, int r, uint8_t sub, const std::function<void()> &ops) {
    a.stmt(ss::kSymbol).global(r).u8(sx::kCall).u8(kExtendedFunc).u8(kJda).u8(sub);
    ops();
    a.end();
}

void BM_StaticIntCalls(benchmark::State &state) {
    Java *java = startJava();
    if (java == nullptr) {
        state.SkipWithError("no Java VM");
        return;
    }
    JNIEnv *e = java->env;
    // The instance carries the JNI environment and is made the thread's current one before any
    // script code runs.
    PZE_INSTANCE instance{};
    instance.env = e;
    SetThreadGlobals(&instance);
    ScriptAssembler a;
    const int bound = a.global("bound", kSvInteger);
    const int cls = a.global("cls", kSvInteger);
    const int seven = a.global("seven", kSvInteger);
    const int sum = a.global("sum", kSvInteger);
    const int mark = a.global("mark", kSvInteger);
    const int setup = a.newLabel();
    const int calls = a.newLabel();
    a.body(setup);
    // The class and the method id are looked up here and kept in globals, so the calls body only
    // reads them and the lookups stay out of the timing.
    func(a, bound, kBind, [&] { a.pushString("").end(); });
    func(a, cls, kFindClass, [&] { a.pushString(kProbe).end(); });
    func(a, seven, kStaticMethodId,
         [&] { a.readGlobal(cls).end().pushString("seven").end().pushString("()I").end(); });
    a.endBody();
    a.body(calls);
    // The calls are written out one after another, with no script loop, so no loop statements are
    // timed along with them.
    for (int k = 0; k < kCallsPerBody; ++k)
        func(a, sum, kStaticInt, [&] { a.readGlobal(cls).end().readGlobal(seven).end().i32(0); });
    a.assignInt(mark, 1);
    a.endBody();
    auto m = std::make_unique<LoadedMachine>(emptyContent(), a);
    if (!m->ready()) {
        state.SkipWithError("the content did not load");
        return;
    }
    m->player.instance = &instance;
    // Setup has to run first, because the calls body reads cls and seven from the globals that
    // setup fills.
    m->run(a.at(setup));
    m->run(a.at(calls));
    // One untimed run of the calls body must leave 7 in sum. Otherwise a script whose calls never
    // happened would be reported as a fast one.
    if (m->global(sum).i != 7) {
        state.SkipWithError("the script's call did not reach Java");
        return;
    }
    // The peer also resolves its class and method before the timing, to match the script's setup
    // body.
    jclass probe = e->FindClass(kProbe);
    jmethodID method = e->GetStaticMethodID(probe, "seven", "()I");
    tavi::bench::compareWithPeer(
        state, "jni_loop",
        [&] {
            for (int r = 0; r < kBodyRuns; ++r) m->run(a.at(calls));
            benchmark::DoNotOptimize(m->global(sum).i);
        },
        [&] {
            int last = 0;
            for (int k = 0; k < kCallsPerBody * kBodyRuns; ++k) {
                last = e->CallStaticIntMethodA(probe, method, nullptr);
                if (e->ExceptionCheck()) e->ExceptionClear();
            }
            benchmark::DoNotOptimize(last);
        });
    // Local references are released by themselves only when a native method returns to Java, which
    // does not happen here, so this one is deleted by hand.
    e->DeleteLocalRef(probe);
    m.reset();
    // The instance is a local of this function, so the thread's pointer to it is dropped once the
    // machine is gone and before the function returns.
    SetThreadGlobals(nullptr);
}
BENCHMARK(BM_StaticIntCalls)->Unit(benchmark::kMillisecond);

}  // namespace
