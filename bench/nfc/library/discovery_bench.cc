// Time from a type 2 tag entering the field, at a random point of the discovery cycle, to the
// client's tag callback, through the library, the controller link and the pty to the simulated
// front-end. The yardstick, in the same run: the cycle's configured listens (three 5 ms gaps and
// the 100 ms long listen of the library tests' settings, plus the initiator sense's 40 ms wait
// before the tag sense) and the frames of the slowest detection exchanged by a plain write/read
// loop on a pty pair like the link's: each host frame read on the controller side, its
// acknowledgement and an answer of the same length read back on the host side.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>

#include "bench/nfc/library/bench_world.h"

namespace tavi::test::nfc {
namespace {

using Clock = std::chrono::steady_clock;

// pollConfig(): gap listens after types A, B and F 424 of 5 ms each, the long listen of 100 ms.
constexpr double kListensMs = 3 * 5 + 100;
// The wait between the initiator's empty sense and the tag reader's sense.
constexpr double kSenseWaitMs = 40;
// A tag may enter anywhere in a cycle: its listens plus room for its frames.
constexpr int kCycleMs = 130;

// Its sense TLVs: one target, UID 04 A2 24 C2 2D 1E 80, SAK 00, ATQA 00 44.
HciModel::Field type2Tag() {
    HciModel::Field f;
    f.kind = HciModel::Field::Kind::Tag;
    f.technology = 0x0040;
    f.senseTlvs = {0x82, 0x01, 0x01, 0x32, 0x07, 0x04, 0xA2, 0x24, 0xC2, 0x2D, 0x1E,
                   0x80, 0x33, 0x01, 0x00, 0x34, 0x02, 0x44, 0x00, 0x89, 0x01, 0x00};
    return f;
}

// The plain loop: every frame from the host side to the controller side, then the
// acknowledgement and an answer of the same packet length back.
double plainExchangeMs(PtyPair &pty, const std::vector<Bytes> &packets) {
    const auto t0 = Clock::now();
    uint8_t seq = 1;
    for (const Bytes &p : packets) {
        const Bytes frame = SimController::frame(p, seq);
        const Bytes ack = {0x53, seq, 0x00};
        if (!writeAll(pty.slave(), frame) || !readExactly(pty.master(), frame.size())) return -1;
        if (!writeAll(pty.master(), ack) || !readExactly(pty.slave(), ack.size())) return -1;
        if (!writeAll(pty.master(), frame) || !readExactly(pty.slave(), frame.size())) return -1;
        seq = static_cast<uint8_t>(seq == 255 ? 1 : seq + 1);
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void BM_Type2TagEntersTheField(benchmark::State &state) {
    World &w = *world_();
    std::mt19937 rng(43);
    std::uniform_int_distribution<int> entryMs(0, kCycleMs);
    double slowestMs = 0, totalMs = 0;
    std::vector<Bytes> slowestFrames;
    for (auto _ : state) {
        client().reset();
        w.model().setField({});
        w.forget();
        w.discover();
        if (!waitUntil([&] { return !w.testPolls().empty(); }, 3000)) {
            state.SkipWithError("the discovery cycle sent no test poll");
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(entryMs(rng)));
        const size_t framesBefore = w.sim().frames().size();
        const auto t0 = Clock::now();
        w.model().setField(type2Tag());
        const bool found = waitUntil([] { return client().count("tag") == 1; }, 5000);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        if (!found) {
            state.SkipWithError("no tag callback");
            break;
        }
        state.SetIterationTime(ms / 1000);
        totalMs += ms;
        if (ms > slowestMs) {
            slowestMs = ms;
            const auto frames = w.sim().frames();
            slowestFrames.clear();
            for (size_t i = framesBefore; i < frames.size(); ++i)
                slowestFrames.push_back(frames[i].packet);
        }
        LIBTOP_stopReaderAction();
        w.settle();
    }
    if (state.error_occurred()) return;
    // The yardstick on a pty pair of the same kind, averaged over a few loops.
    PtyPair pty;
    double framesMs = 0;
    constexpr int kLoops = 20;
    for (int i = 0; i < kLoops; ++i) framesMs += plainExchangeMs(pty, slowestFrames) / kLoops;
    const double baselineMs = kListensMs + kSenseWaitMs + framesMs;
    state.counters["mean_ms"] = totalMs / static_cast<double>(state.iterations());
    state.counters["slowest_ms"] = slowestMs;
    state.counters["slowest_frames"] = static_cast<double>(slowestFrames.size());
    state.counters["plain_frames_ms"] = framesMs;
    state.counters["baseline_ms"] = baselineMs;
    state.counters["ratio"] = slowestMs / baselineMs;
}
BENCHMARK(BM_Type2TagEntersTheField)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(40);

}  // namespace
}  // namespace tavi::test::nfc
