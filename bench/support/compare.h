// Shared timing loop of the benchmarks that compare our code with a peer library in one run: each
// iteration runs ours, then the peer's, on the same input, and the benchmark reports the mean of
// each and their ratio (ours / peer's; below 1 means ours is faster).
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

namespace tavi::bench {

template <typename Ours, typename Peer>
void compareWithPeer(benchmark::State &state, const std::string &peerName, Ours ours, Peer peer) {
    using Clock = std::chrono::steady_clock;
    double oursSeconds = 0, peerSeconds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        ours();
        benchmark::ClobberMemory();
        const auto t1 = Clock::now();
        peer();
        benchmark::ClobberMemory();
        const auto t2 = Clock::now();
        oursSeconds += std::chrono::duration<double>(t1 - t0).count();
        peerSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_us"] = oursSeconds / n * 1e6;
    state.counters[peerName + "_us"] = peerSeconds / n * 1e6;
    state.counters["ratio"] = peerSeconds > 0 ? oursSeconds / peerSeconds : 0;
}

}  // namespace tavi::bench
