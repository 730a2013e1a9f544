// Directory scans of the scan daemon against peers, in the same run and on the same tree of
// 20,000 files: with the no-op engine, which makes no system call per item, the daemon's own cost
// (walk, path checks, framing, progress) is compared with `find`, with and without a full-size
// property file; with the libclamav engine the whole scan is compared with a walk that opens and
// closes each file, and with `clamscan` given the same signature file. Each benchmark reports
// both times and their ratio (ours / peer's).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "scan/scanbroker/packet.h"
#include "tests/scan/scanbroker/daemon_harness.h"

using namespace tavi::test::scan;

namespace {

constexpr int kFiles = 20000;

// 150 lines, as a phone's build.prop has: comments, blank lines and properties, with the
// platform level that switches the emulated-storage mapping on.
std::string propertyFileText() {
    std::string text = "# build properties\nro.build.version.sdk=17\n";
    for (int i = 0; i < 148; i++) {
        text += (i % 10 == 0) ? std::string("\n")
                              : "ro.bench.property" + std::to_string(i) + "=value " +
                                    std::to_string(i * 7919) + "\n";
    }
    return text;
}

struct Tree {
    std::string base;
    std::string root;  // the tree, with its trailing '/'
    std::string signatures;
    std::string properties;  // a property file of the phone's size, with emulated storage on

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
        properties = base + "/build.prop";
        writeFile(properties, propertyFileText());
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

// The peer of a scan whose engine reads each item: a depth-first walk that opens and closes
// every regular file, by readdir's entry type as `find -type f` decides.
size_t openEachFile(const std::string &dir) {
    size_t opened = 0;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return 0;
    while (struct dirent *entry = readdir(d)) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
        std::string child = dir + entry->d_name;
        if (entry->d_type == DT_DIR) {
            opened += openEachFile(child + "/");
        } else if (entry->d_type == DT_REG) {
            int fd = open(child.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                close(fd);
                opened++;
            }
        }
    }
    closedir(d);
    return opened;
}

// Starts the daemon as configured, then times one daemon scan and one run of the peer per
// iteration and reports the mean of each.
void scanAgainst(benchmark::State &state, Daemon &daemon, const std::function<void()> &peer) {
    if (!daemon.start()) {
        state.SkipWithError("daemon did not start");
        return;
    }
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        ours += daemonScan(daemon);
        theirs += secondsOf(peer);
    }
    report(state, ours / state.iterations(), theirs / state.iterations());
}

std::function<void()> shellCommand(std::string command) {
    return [command] { benchmark::DoNotOptimize(system(command.c_str())); };
}

void BM_WalkNoopEngineVsFind(benchmark::State &state) {
    Tree &t = tree();
    auto daemon = std::make_unique<Daemon>();
    daemon->setEngineDir(ZRS_NOOP_DIR);
    scanAgainst(state, *daemon, shellCommand("find " + t.root + " -type f > /dev/null"));
}

void BM_ScanClamEngineVsClamscan(benchmark::State &state) {
    Tree &t = tree();
    auto daemon = std::make_unique<Daemon>();
    daemon->writeSignatures(readFile(t.signatures));
    scanAgainst(state, *daemon,
                shellCommand("clamscan --quiet --no-summary -r -d " + t.signatures + " " + t.root +
                             " > /dev/null 2>&1"));
}

void BM_WalkNoopEngineWithPropertiesVsFind(benchmark::State &state) {
    Tree &t = tree();
    auto daemon = std::make_unique<Daemon>();
    daemon->setEngineDir(ZRS_NOOP_DIR);
    daemon->setEnv("TAVI_BUILD_PROP", t.properties);
    scanAgainst(state, *daemon, shellCommand("find " + t.root + " -type f > /dev/null"));
}

void BM_ScanClamEngineVsOpenWalk(benchmark::State &state) {
    Tree &t = tree();
    auto daemon = std::make_unique<Daemon>();
    daemon->writeSignatures(readFile(t.signatures));
    scanAgainst(state, *daemon, [&t] {
        if (openEachFile(t.root) != kFiles + 1) {
            fprintf(stderr, "unexpected walk result\n");
            abort();
        }
    });
}

BENCHMARK(BM_WalkNoopEngineVsFind)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WalkNoopEngineWithPropertiesVsFind)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ScanClamEngineVsOpenWalk)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ScanClamEngineVsClamscan)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
