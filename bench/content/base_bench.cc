// Each benchmark times our code and its standard-library peers on the same data in the same
// iteration and reports per-operation times and the ratios ours / peer (below 1: ours is faster).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "content/base/pz_str.h"
#include "content/net/rj_list.h"

namespace {

using Clock = std::chrono::steady_clock;

// compare divides by kBatch whatever a batch really does, so each batch must run exactly that many
// operations. Names must differ within one benchmark, since they become counter keys.
struct Contender {
    const char *name;
    std::function<void()> batch;  // runs kBatch operations
};

// Two clock readings and one std::function call surround a whole batch, which spreads their cost
// over 256 operations.
constexpr int kBatch = 256;

// Times every contender once per iteration; the first is ours. Counters are averaged over the
// benchmark's threads.
void compare(benchmark::State &state, const std::vector<Contender> &contenders) {
    std::vector<double> seconds(contenders.size(), 0.0);
    for (auto _ : state) {
        for (size_t i = 0; i < contenders.size(); ++i) {
            // Contenders run back to back within one iteration, so a slow phase of the machine
            // tends to hit them alike and disturbs the ratios less than the absolute times.
            auto t0 = Clock::now();
            contenders[i].batch();
            seconds[i] += std::chrono::duration<double>(Clock::now() - t0).count();
        }
    }
    // For example, 1000 iterations make 256,000 operations; 0.00256 s summed for a contender then
    // gives 10 ns per operation.
    const double ops = double(state.iterations()) * kBatch;
    const auto avg = benchmark::Counter::kAvgThreads;
    for (size_t i = 0; i < contenders.size(); ++i) {
        state.counters[std::string(contenders[i].name) + "_ns"] =
            benchmark::Counter(seconds[i] / ops * 1e9, avg);
        // Entry 0 is ours and gets no ratio to itself. The operation count cancels out, so the
        // summed seconds can be divided directly.
        if (i > 0) {
            state.counters[std::string("ratio_vs_") + contenders[i].name] =
                benchmark::Counter(seconds[0] / seconds[i], avg);
        }
    }
}

const char kText[] = "a text of about the length of a file name or a form field value";

const CPZStr g_sharedStr(kText);
const std::string g_stdStr(kText);
const std::shared_ptr<const std::string> g_sharedPtr = std::make_shared<const std::string>(kText);

// Copy and destroy one shared string, per thread; with 4 threads all copy the same payload.
void BM_SharedCopy(benchmark::State &state) {
    compare(state, {
                       {"ours",
                        [] {
                            for (int i = 0; i < kBatch; ++i) {
                                // The copy dies at the end of each pass, so one operation is a
                                // copy plus its destruction.
                                CPZStr c(g_sharedStr);
                                benchmark::DoNotOptimize(c);
                            }
                        }},
                       {"std_string",
                        [] {
                            for (int i = 0; i < kBatch; ++i) {
                                // At 63 characters the text exceeds the small-string buffer of the
                                // common standard libraries, so this peer pays for an allocation
                                // and a character copy each time.
                                std::string c(g_stdStr);
                                benchmark::DoNotOptimize(c);
                            }
                        }},
                       {"shared_ptr",
                        [] {
                            for (int i = 0; i < kBatch; ++i) {
                                // Copies the pointer and raises the shared count, then lowers it
                                // on destruction; the characters stay untouched. With 4 threads
                                // all of them change the same count.
                                std::shared_ptr<const std::string> c(g_sharedPtr);
                                benchmark::DoNotOptimize(c);
                            }
                        }},
                   });
}
BENCHMARK(BM_SharedCopy)->Threads(1)->Threads(4)->UseRealTime();

void BM_Concatenate(benchmark::State &state) {
    const CPZStr a("prefix/of/a/path/"), b("file-name.ext");
    const std::string sa("prefix/of/a/path/"), sb("file-name.ext");
    compare(state, {{"ours",
                     [&] {
                         for (int i = 0; i < kBatch; ++i) {
                             // The operands are built outside the batch, so an operation is the
                             // joining and the release of the result. It has 17 + 13 = 30
                             // characters, too long for the usual small-string buffers of the
                             // std::string peer.
                             CPZStr c = a + b;
                             benchmark::DoNotOptimize(c);
                         }
                     }},
                    {"std_string", [&] {
                         for (int i = 0; i < kBatch; ++i) {
                             std::string c = sa + sb;
                             benchmark::DoNotOptimize(c);
                         }
                     }}});
}
BENCHMARK(BM_Concatenate);

void BM_Sub(benchmark::State &state) {
    const CPZStr a(kText);
    const std::string sa(kText);
    compare(state, {{"ours",
                     [&] {
                         for (int i = 0; i < kBatch; ++i) {
                             CPZStr c = a.sub(i % 8, 40);
                             benchmark::DoNotOptimize(c);
                         }
                     }},
                    {"std_string", [&] {
                         for (int i = 0; i < kBatch; ++i) {
                             // The start runs from 0 to 7, so the furthest cut ends at 7 + 40 = 47
                             // of 63 characters: substr neither throws nor shortens the result.
                             std::string c = sa.substr(static_cast<size_t>(i % 8), 40);
                             benchmark::DoNotOptimize(c);
                         }
                     }}});
}
BENCHMARK(BM_Sub);

// Set then RightOf over n keys of form-field length.
void BM_MapSetRightOf(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<CPZStr> keys, values;
    std::vector<std::string> skeys, svalues;
    for (int i = 0; i < n; ++i) {
        skeys.push_back("field_name_" + std::to_string(i));
        svalues.push_back("value " + std::to_string(i));
        keys.emplace_back(skeys.back().c_str());
        values.emplace_back(svalues.back().c_str());
    }
    CRJMap<CPZStr, CPZStr> ours;
    std::map<std::string, std::string> ordered;
    std::unordered_map<std::string, std::string> hashed;
    // All keys go in before timing starts, so the timed writes to the standard maps replace values
    // and their size stays n.
    for (int i = 0; i < n; ++i) {
        ours.Set(keys[i], values[i]);
        ordered[skeys[i]] = svalues[i];
        hashed[skeys[i]] = svalues[i];
    }
    compare(state, {{"ours",
                     [&] {
                         for (int i = 0; i < kBatch; ++i) {
                             // Writes walk the keys in order, while lookups jump by 7, which
                             // shares no factor with 8, 64 or 512, so they don't settle on a few
                             // keys. For n = 8 they go 0, 7, 6, 5 and so on.
                             ours.Set(keys[i % n], values[(i + 1) % n]);
                             benchmark::DoNotOptimize(ours.RightOf(keys[(i * 7) % n]));
                         }
                     }},
                    {"std_map",
                     [&] {
                         for (int i = 0; i < kBatch; ++i) {
                             ordered[skeys[i % n]] = svalues[(i + 1) % n];
                             // Dereferencing the result of find unchecked relies on every key
                             // having been inserted above.
                             benchmark::DoNotOptimize(ordered.find(skeys[(i * 7) % n])->second);
                         }
                     }},
                    {"std_unordered_map", [&] {
                         for (int i = 0; i < kBatch; ++i) {
                             hashed[skeys[i % n]] = svalues[(i + 1) % n];
                             benchmark::DoNotOptimize(hashed.find(skeys[(i * 7) % n])->second);
                         }
                     }}});
}
BENCHMARK(BM_MapSetRightOf)->Arg(8)->Arg(64)->Arg(512);

// A handle list as the socket and HTTP services keep one: add a handle, look one up, drop the
// newest again, over a list of n handles.
void BM_PointerList(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    // The extra kBatch elements give each Add an address not yet in the list. This vector must not
    // grow later, since both lists hold pointers into it.
    std::vector<int> objects(static_cast<size_t>(n) + kBatch);
    CRJList<int *> ours;
    std::vector<int *> peer;
    for (int i = 0; i < n; ++i) {
        ours.Add(&objects[static_cast<size_t>(i)]);
        peer.push_back(&objects[static_cast<size_t>(i)]);
    }
    compare(state, {{"ours",
                     [&] {
                         for (int i = 0; i < kBatch; ++i) {
                             ours.Add(&objects[static_cast<size_t>(n + i)]);
                             benchmark::DoNotOptimize(
                                 ours.IndexOf(&objects[static_cast<size_t>((i * 7) % n)]));
                             // Removing the entry just added brings the list back to n, so every
                             // pass searches a list of the same length.
                             ours.Delete(ours.Count() - 1);
                         }
                     }},
                    {"std_vector", [&] {
                         for (int i = 0; i < kBatch; ++i) {
                             peer.push_back(&objects[static_cast<size_t>(n + i)]);
                             // The wanted address is one of the first n, so the search ends before
                             // the new entry; for n = 4 the positions go 0, 3, 2, 1.
                             auto it = std::find(peer.begin(), peer.end(),
                                                 &objects[static_cast<size_t>((i * 7) % n)]);
                             benchmark::DoNotOptimize(it);
                             peer.erase(peer.end() - 1);
                         }
                     }}});
}
BENCHMARK(BM_PointerList)->Arg(4)->Arg(32);

}  // namespace
