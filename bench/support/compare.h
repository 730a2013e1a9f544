// Shared timing loops of the benchmarks that compare our code with a peer library in one run: each
// iteration runs ours and the peer's on the same input, and the benchmark reports each one's time
// and their ratio (ours / peer's; below 1 means ours is faster). compareWithPeer reports means;
// the transfer benchmarks, whose iterations take long enough to be timed one by one on a loaded
// machine, use PairedTimes (or compareWithPeerMedian over it): ours and the peer's alternate in
// order from one iteration to the next, so that a change of the machine's load falls on both
// alike, and the figures are medians (the ratio is the median of the iterations' own ratios).
// compareWithPeer also reports the processor time each side used (ours_cpu_us, <peer>_cpu_us,
// cpu_ratio): on a loaded machine a side that is descheduled loses wall time but not processor
// time, so the processor-time ratio scatters far less between runs.
#pragma once

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace tavi::bench {

// The processor time used so far by every thread of this process, in seconds, so that a side
// that hands work to threads of its own is charged for it.
inline double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

template <typename Ours, typename Peer>
void compareWithPeer(benchmark::State &state, const std::string &peerName, Ours ours, Peer peer) {
    using Clock = std::chrono::steady_clock;
    double oursSeconds = 0, peerSeconds = 0, oursCpu = 0, peerCpu = 0;
    for (auto _ : state) {
        const double c0 = processCpuSeconds();
        const auto t0 = Clock::now();
        ours();
        benchmark::ClobberMemory();
        const auto t1 = Clock::now();
        const double c1 = processCpuSeconds();
        peer();
        benchmark::ClobberMemory();
        const auto t2 = Clock::now();
        const double c2 = processCpuSeconds();
        oursSeconds += std::chrono::duration<double>(t1 - t0).count();
        peerSeconds += std::chrono::duration<double>(t2 - t1).count();
        oursCpu += c1 - c0;
        peerCpu += c2 - c1;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_us"] = oursSeconds / n * 1e6;
    state.counters[peerName + "_us"] = peerSeconds / n * 1e6;
    state.counters["ratio"] = peerSeconds > 0 ? oursSeconds / peerSeconds : 0;
    state.counters["ours_cpu_us"] = oursCpu / n * 1e6;
    state.counters[peerName + "_cpu_us"] = peerCpu / n * 1e6;
    state.counters["cpu_ratio"] = peerCpu > 0 ? oursCpu / peerCpu : 0;
}

class PairedTimes {
  public:
    // Whether the peer runs first in the iteration with this index (every other one).
    static bool peerFirst(size_t iteration) { return iteration % 2 == 1; }
    size_t size() const { return ours_.size(); }
    void add(double oursSeconds, double peerSeconds) {
        ours_.push_back(oursSeconds);
        peer_.push_back(peerSeconds);
    }
    // Sets the counters ours_ms, <peer>_ms (medians), ratio (median of the iterations' ratios),
    // ratio_min and ratio_max; the ratio, 0 without iterations.
    double report(benchmark::State &state, const std::string &peerName) const {
        if (ours_.empty()) return 0;
        std::vector<double> ratios;
        for (size_t i = 0; i < ours_.size(); ++i) {
            if (peer_[i] > 0) ratios.push_back(ours_[i] / peer_[i]);
        }
        state.counters["ours_ms"] = median(ours_) * 1e3;
        state.counters[peerName + "_ms"] = median(peer_) * 1e3;
        const double ratio = ratios.empty() ? 0 : median(ratios);
        state.counters["ratio"] = ratio;
        if (!ratios.empty()) {
            state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
            state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
        }
        return ratio;
    }
    static double median(std::vector<double> values) {
        std::sort(values.begin(), values.end());
        const size_t n = values.size();
        return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    }

  private:
    std::vector<double> ours_, peer_;
};

// Times ours and the peer's per iteration in alternating order; medians as PairedTimes reports
// them. The ratio.
template <typename Ours, typename Peer>
double compareWithPeerMedian(benchmark::State &state, const std::string &peerName, Ours ours,
                             Peer peer) {
    using Clock = std::chrono::steady_clock;
    PairedTimes times;
    const auto timed = [](auto &run) {
        const auto t0 = Clock::now();
        run();
        benchmark::ClobberMemory();
        return std::chrono::duration<double>(Clock::now() - t0).count();
    };
    for (auto _ : state) {
        double oursSeconds = 0, peerSeconds = 0;
        if (PairedTimes::peerFirst(times.size())) {
            peerSeconds = timed(peer);
            oursSeconds = timed(ours);
        } else {
            oursSeconds = timed(ours);
            peerSeconds = timed(peer);
        }
        times.add(oursSeconds, peerSeconds);
    }
    return times.report(state, peerName);
}

}  // namespace tavi::bench
