// Directory scans of the scan daemon against peers, in the same run and on the same tree of
// 20,000 files: with the no-op engine the daemon's own cost (walk, path checks, framing,
// progress) is compared with `find`; with the libclamav engine the whole scan is compared with
// `clamscan` given the same signature file. Each benchmark reports both times and their ratio
// (ours / peer's).
#include <benchmark/benchmark.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "scan/scanbroker/packet.h"
#include "tests/scan/scanbroker/daemon_harness.h"

using namespace tavi::test::scan;

namespace {

constexpr int kFiles = 20000;

struct Tree {
    std::string base;
    std::string root;  // the tree, with its trailing '/'
    std::string signatures;

    Tree() {
        char templ[] = "/tmp/scanbench.XXXXXX";
        base = mkdtemp(templ);
        setenv("TAVI_TEST_TMPDIR", base.c_str(), 1);
        root = base + "/tree/";
        for (int d = 0; d < 100; d++) {
            std::string dir = root + "d" + std::to_string(d / 10) + "/e" + std::to_string(d);
            makeDirs(dir);
            for (int f = 0; f < kFiles / 100; f++) {
                writeFile(dir + "/f" + std::to_string(f) + ".txt",
                          "file " + std::to_string(d * 1000 + f) + " of the benchmark tree\n");
            }
        }
        writeFile(root + "d0/e0/eicar.com", kEicar);
        signatures = base + "/bench.hdb";
        writeFile(signatures, hdbLine(kEicar, "Win.Trojan.Eicar-4660"));
    }
    ~Tree() {
        nftw(
            base.c_str(),
            [](const char *p, const struct stat *, int, struct FTW *) { return remove(p); }, 16,
            FTW_DEPTH | FTW_PHYS);
    }
};

Tree &tree() {
    static Tree t;
    return t;
}

double secondsOf(const std::function<void()> &work) {
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double daemonScan(Daemon &daemon) {
    Client client(daemon.socketPath());
    return secondsOf([&] {
        auto replies = client.exchange(scanbroker::CMD_SCAN_DIR, client.scanDir(tree().root),
                                       scanbroker::RSP_SCAN_DIR, scanbroker::kAnswerGoOn);
        if (replies.empty() || countersOf(replies.back()).total != kFiles + 1) {
            fprintf(stderr, "unexpected scan result\n");
            abort();
        }
    });
}

void report(benchmark::State &state, double ours, double peer) {
    state.counters["ours_s"] = ours;
    state.counters["peer_s"] = peer;
    state.counters["ratio"] = ours / peer;
}

void BM_WalkNoopEngineVsFind(benchmark::State &state) {
    Tree &t = tree();
    auto daemon = std::make_unique<Daemon>();
    daemon->setEngineDir(ZRS_NOOP_DIR);
    if (!daemon->start()) {
        state.SkipWithError("daemon did not start");
        return;
    }
    std::string find = "find " + t.root + " -type f > /dev/null";
    double ours = 0, peer = 0;
    for (auto _ : state) {
        ours += daemonScan(*daemon);
        peer += secondsOf([&] { benchmark::DoNotOptimize(system(find.c_str())); });
    }
    report(state, ours / state.iterations(), peer / state.iterations());
}

void BM_ScanClamEngineVsClamscan(benchmark::State &state) {
    Tree &t = tree();
    auto daemon = std::make_unique<Daemon>();
    daemon->writeSignatures(readFile(t.signatures));
    if (!daemon->start()) {
        state.SkipWithError("daemon did not start");
        return;
    }
    std::string clamscan =
        "clamscan --quiet --no-summary -r -d " + t.signatures + " " + t.root + " > /dev/null 2>&1";
    double ours = 0, peer = 0;
    for (auto _ : state) {
        ours += daemonScan(*daemon);
        peer += secondsOf([&] { benchmark::DoNotOptimize(system(clamscan.c_str())); });
    }
    report(state, ours / state.iterations(), peer / state.iterations());
}

BENCHMARK(BM_WalkNoopEngineVsFind)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ScanClamEngineVsClamscan)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
