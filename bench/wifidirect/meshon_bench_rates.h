// What the sharing engine's transfer benchmarks report: the pacing bound of the sender (50 data
// packets of 1416 payload bytes per 20 packet times of 11328 / iDLS_SENDING_BW seconds), and the
// counters of a road timed against plain TCP and against that bound.
#pragma once

#include <benchmark/benchmark.h>

#include "wifidirect/engine/mn_api_sa_meta_manager.h"

namespace tavi::bench::meshon {

// The bound in payload bytes per second for the engine's sending bandwidth setting.
inline double pacingBound(double sendingBw) {
    return 50.0 * MN_PKT_SIZE / (20.0 * 11328.0 / sendingBw);
}

// `runs` runs of `bytes` each took `ours` seconds in all through the engine and `plain` seconds
// by plain send and recv: both times, both rates, the bound and both rate ratios.
inline void reportRoad(benchmark::State &state, double bytes, double runs, double ours,
                       double plain, double bound) {
    const double oursRate = bytes * runs / ours, plainRate = bytes * runs / plain;
    state.counters["ours_s"] = ours / runs;
    state.counters["plain_tcp_s"] = plain / runs;
    state.counters["ours_MBps"] = oursRate / 1e6;
    state.counters["plain_tcp_MBps"] = plainRate / 1e6;
    state.counters["bound_MBps"] = bound / 1e6;
    state.counters["rate_vs_plain_tcp"] = oursRate / plainRate;
    state.counters["rate_vs_bound"] = oursRate / bound;
}

}  // namespace tavi::bench::meshon
