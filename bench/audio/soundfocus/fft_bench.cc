// Our real FFT against two well-known FFT libraries in the same run, at the transform lengths
// the audio filters use. Each benchmark times all three on the same data and reports the ratios
// of our time to each peer's (below 1 means ours is faster).
#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <kiss_fftr.h>

#include <chrono>
#include <random>
#include <vector>

#include <ffft/FFTReal.h>

namespace {

using Clock = std::chrono::steady_clock;

void BM_FftAgainstPeers(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    std::mt19937 gen(7);
    std::uniform_real_distribution<float> d(-1, 1);
    std::vector<float> x(n), f(n), y(n);
    for (auto &v : x) v = d(gen);

    ffft::FFTReal<float> ours(n);
    kiss_fftr_cfg kiss = kiss_fftr_alloc(n, 0, nullptr, nullptr);
    std::vector<kiss_fft_cpx> kiss_out(n / 2 + 1);
    float *fftw_in = fftwf_alloc_real(n), *fftw_out = fftwf_alloc_real(n);
    fftwf_plan plan = fftwf_plan_r2r_1d(n, fftw_in, fftw_out, FFTW_R2HC, FFTW_MEASURE);
    std::copy(x.begin(), x.end(), fftw_in);

    constexpr int kRepeat = 64;
    double t_ours = 0, t_kiss = 0, t_fftw = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        for (int r = 0; r < kRepeat; ++r) {
            ours.do_fft(f.data(), x.data());
            benchmark::DoNotOptimize(f.data());
        }
        auto t1 = Clock::now();
        for (int r = 0; r < kRepeat; ++r) {
            kiss_fftr(kiss, x.data(), kiss_out.data());
            benchmark::DoNotOptimize(kiss_out.data());
        }
        auto t2 = Clock::now();
        for (int r = 0; r < kRepeat; ++r) {
            fftwf_execute(plan);
            benchmark::DoNotOptimize(fftw_out);
        }
        auto t3 = Clock::now();
        t_ours += std::chrono::duration<double>(t1 - t0).count();
        t_kiss += std::chrono::duration<double>(t2 - t1).count();
        t_fftw += std::chrono::duration<double>(t3 - t2).count();
    }
    const double runs = double(state.iterations()) * kRepeat;
    state.counters["ours_ns"] = t_ours / runs * 1e9;
    state.counters["kissfft_ns"] = t_kiss / runs * 1e9;
    state.counters["fftw_ns"] = t_fftw / runs * 1e9;
    state.counters["ratio_vs_kissfft"] = t_ours / t_kiss;
    state.counters["ratio_vs_fftw"] = t_ours / t_fftw;

    fftwf_destroy_plan(plan);
    fftwf_free(fftw_in);
    fftwf_free(fftw_out);
    kiss_fftr_free(kiss);
}
BENCHMARK(BM_FftAgainstPeers)->Arg(256)->Arg(512)->Arg(1024);

// Forward and inverse with rescale, the round trip the overlapped filters make per block.
void BM_OursRoundTrip(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<float> x(n, 0.5f), f(n), y(n);
    ffft::FFTReal<float> fft(n);
    for (auto _ : state) {
        fft.do_fft(f.data(), x.data());
        fft.do_ifft(f.data(), y.data());
        fft.rescale(y.data());
        benchmark::DoNotOptimize(y.data());
    }
}
BENCHMARK(BM_OursRoundTrip)->Arg(512);

}  // namespace
