// Real-time factor of the audio-zoom library: seconds of 48 kHz stereo processed per second of
// CPU on one thread, for the stereo, centre-steering and zoom modes, in 10 ms calls.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "audio/soundfocus/soundfocus.h"

namespace {

constexpr int kRate = 48000;
constexpr int kSeconds = 60;
constexpr int kCall = 480;

void BM_RealTimeFactor(benchmark::State &state) {
    const int mode = static_cast<int>(state.range(0));
    std::mt19937 gen(1);
    std::uniform_int_distribution<int> d(-3000, 3000);
    std::vector<short> input(2 * static_cast<size_t>(kRate) * kSeconds);
    for (auto &s : input) s = static_cast<short>(d(gen));
    quorvale_init();
    quorvale_process(nullptr, 0, mode);  // the building call
    quorvale_setangle(30);
    std::vector<short> buf;
    for (auto _ : state) {
        state.PauseTiming();
        buf = input;
        state.ResumeTiming();
        for (size_t f = 0; f < buf.size() / 2; f += kCall) {
            quorvale_process(buf.data() + 2 * f, kCall, mode);
        }
        benchmark::DoNotOptimize(buf.data());
    }
    // Seconds of audio per second of CPU time.
    state.counters["realtime_factor"] = benchmark::Counter(
        double(kSeconds) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RealTimeFactor)->Arg(1)->Arg(5)->Arg(7)->Unit(benchmark::kMillisecond);

}  // namespace
