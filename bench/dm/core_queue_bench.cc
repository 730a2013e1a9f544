// Trigger throughput of the engine core against a plain queue, measured in the same run.
//
// Four producer threads call QXA_notifyCommTransport on a started engine whose run table does
// nothing; the time runs until the engine thread has run every trigger. The peer is a
// std::mutex + std::condition_variable queue with one consumer thread and the same producers.
// At log level 3 (the client's) the per-pass queue dump costs nothing; the second case runs at the
// default level 4, where every enqueue, dispatch and dump line is written (send standard error to
// /dev/null to keep the console quiet). Each case also reports the processor time of the whole
// process per iteration (cpu_ms: producers, engine or consumer thread and all): on a loaded
// machine it scatters far less than the wall clock. After the table the program prints both
// ratios (ours / the peer's).
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <cstdio>
#include <map>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/compare.h"
#include "dm/sdk/source/engine/core/qxa_api.h"
#include "dm/sdk/source/pkg/util/logger.h"

namespace {

constexpr int kProducers = 4;

std::atomic<long> g_runs{0};
long g_target = 0;

// Waits until the counter reaches the total, woken by the thread that gets it there.
void waitForCount(std::atomic<long> &counter, long total) {
    for (long seen = counter.load(); seen < total; seen = counter.load()) counter.wait(seen);
}

uint16_t noInit() { return 0; }
uint16_t countRun(TRG_Data *) {
    if (g_runs.fetch_add(1) + 1 == g_target) g_runs.notify_all();
    return 0;
}
void noTerm() {}

int32_t runEngine(void *) {
    (void)QXA_run();
    return 1;
}

void produce(long total, const std::function<void(int)> &one) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kProducers; ++t) {
        threads.emplace_back([&, t] {
            for (long i = t; i < total; i += kProducers) one(static_cast<int>(i));
        });
    }
    for (auto &thread : threads) thread.join();
}

void engineCase(benchmark::State &state, int32_t level) {
    const long total = state.range(0);
    TG_PL_Thread *thread = TG_PL_Thread_create();
    TG_PL_Thread_setEventFunc(thread, runEngine, nullptr);
    QXA_create(thread);
    const QXA_CORE_TDMVtable table = {noInit, countRun, noTerm};
    QXA_CORE_TDMAdapater_setExtension(&table);
    QXA_UTL_Logger_setDefaultLevel(level);
    QXA_start();
    double cpu = 0;
    for (auto _ : state) {
        const double c0 = tavi::bench::processCpuSeconds();
        g_runs = 0;
        g_target = total;
        produce(total, [](int i) { QXA_notifyCommTransport(nullptr, i); });
        waitForCount(g_runs, total);
        cpu += tavi::bench::processCpuSeconds() - c0;
    }
    state.counters["cpu_ms"] = cpu / static_cast<double>(state.iterations()) * 1e3;
    state.SetItemsProcessed(state.iterations() * total);
    QXA_stop();
    QXA_destroy();
    TG_PL_Thread_destroy(thread);
}

void peerCase(benchmark::State &state) {
    const long total = state.range(0);
    std::mutex lock;
    std::condition_variable ready;
    std::queue<int> items;
    std::atomic<long> consumed{0};
    bool stop = false;
    std::thread consumer([&] {
        std::unique_lock<std::mutex> guard(lock);
        for (;;) {
            ready.wait(guard, [&] { return stop || !items.empty(); });
            if (stop && items.empty()) return;
            items.pop();
            if (consumed.fetch_add(1) + 1 == total) consumed.notify_all();
        }
    });
    double cpu = 0;
    for (auto _ : state) {
        const double c0 = tavi::bench::processCpuSeconds();
        consumed = 0;
        produce(total, [&](int i) {
            {
                std::lock_guard<std::mutex> guard(lock);
                items.push(i);
            }
            ready.notify_one();
        });
        waitForCount(consumed, total);
        cpu += tavi::bench::processCpuSeconds() - c0;
    }
    state.counters["cpu_ms"] = cpu / static_cast<double>(state.iterations()) * 1e3;
    {
        std::lock_guard<std::mutex> guard(lock);
        stop = true;
    }
    ready.notify_one();
    consumer.join();
    state.SetItemsProcessed(state.iterations() * total);
}

void BM_EngineLevel3(benchmark::State &state) { engineCase(state, 3); }
void BM_PeerLevel3(benchmark::State &state) { peerCase(state); }
void BM_EngineLevel4(benchmark::State &state) { engineCase(state, 4); }
void BM_PeerLevel4(benchmark::State &state) { peerCase(state); }

BENCHMARK(BM_EngineLevel3)
    ->Arg(100000)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeerLevel3)->Arg(100000)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineLevel4)->Arg(1000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeerLevel4)->Arg(1000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Keeps each case's real time and prints our time over the peer's at the end.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            times_[run.benchmark_name()] = run.GetAdjustedRealTime();
            const auto cpu = run.counters.find("cpu_ms");
            if (cpu != run.counters.end()) cpuTimes_[run.benchmark_name()] = cpu->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nengine / mutex+condition queue (time ratio, < 1 is faster)\n");
        printRatio("level 3, 100000 triggers", "BM_EngineLevel3/100000", "BM_PeerLevel3/100000",
                   times_);
        printRatio("level 4, 1000 triggers", "BM_EngineLevel4/1000", "BM_PeerLevel4/1000", times_);
        std::printf("\nthe same, processor time of the process\n");
        printRatio("level 3, 100000 triggers", "BM_EngineLevel3/100000", "BM_PeerLevel3/100000",
                   cpuTimes_);
        printRatio("level 4, 1000 triggers", "BM_EngineLevel4/1000", "BM_PeerLevel4/1000",
                   cpuTimes_);
    }

  private:
    static void printRatio(const char *label, const std::string &ours, const std::string &peer,
                           const std::map<std::string, double> &times) {
        auto a = findPrefix(ours, times), b = findPrefix(peer, times);
        if (a > 0 && b > 0) std::printf("  %-28s %8.2f\n", label, a / b);
    }
    static double findPrefix(const std::string &name, const std::map<std::string, double> &times) {
        for (const auto &entry : times) {
            if (entry.first.rfind(name, 0) == 0) return entry.second;
        }
        return 0;
    }
    std::map<std::string, double> times_, cpuTimes_;
};

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
