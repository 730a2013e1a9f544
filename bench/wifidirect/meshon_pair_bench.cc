// 64 MiB shared from device A to device B, two engines in two network namespaces joined by a veth
// pair (the group's addresses configured as a formed group gives them), each engine running its
// own threads in a process of its own: beacons, the control port, the TCP server on 12000, the
// data receiver, the sender and the state machine. B's time runs from its add request (120) to
// its completion message (138). In the same run, the same 64 MiB goes over the same veth by plain
// send and recv with 64 KiB buffers, and the counters give both times, both rates, the pacing
// bound (50 packets of 1416 payload bytes per 20 packet times of 11328 / iDLS_SENDING_BW seconds)
// and both ratios: ours over plain TCP and ours over the bound (the goal is at least 0.5; plain
// TCP is far faster, since the sender paces itself).
//
// The program is its own two devices: run with MESHON_PAIR_ROLE set it is one device's phase;
// the phases meet through files in a scratch directory and write their figures there.
#include <android/log.h>
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "bench/wifidirect/meshon_bench_engine.h"
#include "bench/wifidirect/meshon_bench_rates.h"
#include "tests/wifidirect/engine/meshon_messages.h"
#include "tests/wifidirect/meshon_pair_harness.h"
#include "wifidirect/engine/mn_api_app_reg_manager.h"
#include "wifidirect/engine/mn_api_native_jni.h"
#include "wifidirect/engine/mn_api_neighbor_manager.h"
#include "wifidirect/engine/mn_client.h"
#include "wifidirect/engine/mn_client_progress.h"
#include "wifidirect/engine/mn_client_tcp.h"
#include "wifidirect/engine/mn_client_transfer.h"

namespace {

using namespace tavi::test::meshon_pair;
using namespace tavi::bench::meshon;
using tavi::test::meshon::Bytes;
using tavi::test::meshon::Geometry;

constexpr uint32_t kCtid = 0x00B0B0B0;
const Geometry kRoad = {0, 1, 0, kSidLast, kPidLast, kEpsize};  // kTotal bytes
constexpr int kPlainPort = 23456;
constexpr size_t kBuffer = 64u << 10;
constexpr int kPhaseMs = 600000;

double since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// ---- one device's phase ----

std::mutex g_lock;  // guards g_completedAt (the engine's threads deliver, the phase reads)
std::chrono::steady_clock::time_point g_completedAt;
std::atomic<bool> g_completed{false};

// The application's messages: the completion's arrival is the end of the engine's road.
void tap(const uint8_t *m, int n, void *) {
    if (n >= 6 && m[0] == MN_SIG_LOCAL_COMPLETED && !g_completed) {
        std::lock_guard<std::mutex> hold(g_lock);
        g_completedAt = std::chrono::steady_clock::now();
        g_completed = true;
    }
}

// The engine with its threads, as its start-up runs it, apart from the loader channel and the
// connection layer: the group interface is configured already, under the name the layer would
// report.
bool startDevice(const Device &d) {
    tavi_log_set_sink(dropLine, nullptr);
    mn_api_jni_set_tap(tap, nullptr);
    mn_client_reset_ctx();
    char word[] = "meshon";
    char *args[] = {word, nullptr};
    mn_client_parameter_preprocessing(1, args);
    mn_client_read_config();
    mc.sock_ifq = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (mc.sock_ifq < 0 || mn_api_app_reg_manager_create() != 0) return false;
    mn_client_parameter_processing();
    mn_client_init_mc();
    snprintf(mc.hsl_ifname, sizeof mc.hsl_ifname, "p2p-wlan0-0");
    if (mn_client_init_rs_socket() < 0) return false;
    void *(*const threads[])(void *) = {
        mn_client_idls_tcp_srv,     mn_client_idls_signaling_recv,
        mn_client_idls_beacon_send, mn_client_idls_beacon_recv,
        mn_client_data_recv,        mn_client_send_data_from_mc,
        mn_client_handle_fsm_tr,    mn_client_send_auto_neighbor_to_app_thr,
    };
    for (auto run : threads) {
        pthread_t t;
        if (pthread_create(&t, nullptr, run, nullptr) != 0) return false;
        pthread_detach(t);
    }
    Bytes reg = registrationOf(d, kTag, 100, "-port\t7034", 2);
    return mn_client_process_ae_signaling(reg.data(), static_cast<int>(reg.size())) == 0;
}

int addShare(int mode, const std::string &path) {
    Bytes m = tavi::test::meshon::addMeta(kTag, static_cast<uint8_t>(mode), kCtid, path, kRoad, 0,
                                          kA.uid0);
    return mn_client_process_ae_signaling(m.data(), static_cast<int>(m.size()));
}

bool sameFile(const std::string &a, const std::string &b) {
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    std::vector<char> p(1u << 20), q(1u << 20);
    uint64_t total = 0;
    while (x.read(p.data(), static_cast<std::streamsize>(p.size())),
           y.read(q.data(), static_cast<std::streamsize>(q.size())), x.gcount() > 0) {
        if (x.gcount() != y.gcount() || memcmp(p.data(), q.data(), static_cast<size_t>(x.gcount())))
            return false;
        total += static_cast<uint64_t>(x.gcount());
    }
    return total == kTotal && y.gcount() == 0;
}

// B's side of the plain TCP road: accepts A's connection and reads it in 64 KiB pieces; the
// seconds from the accept to the last byte, or -1.
double plainReceive(const Meeting &meet) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(kPlainPort);
    at.sin_addr.s_addr = ip(kB.address);
    if (bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0 || listen(fd, 1) != 0) {
        close(fd);
        return -1;
    }
    meet.mark("listening");
    int c = accept(fd, nullptr, nullptr);
    close(fd);
    if (c < 0) return -1;
    const auto began = std::chrono::steady_clock::now();
    std::vector<uint8_t> buffer(kBuffer);
    uint64_t got = 0;
    for (ssize_t n; got < kTotal && (n = recv(c, buffer.data(), buffer.size(), 0)) > 0;)
        got += static_cast<uint64_t>(n);
    const double seconds = since(began);
    close(c);
    return got == kTotal ? seconds : -1;
}

bool plainSend(const Meeting &meet) {
    if (!meet.await("listening")) return false;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kPlainPort);
    to.sin_addr.s_addr = ip(kB.address);
    if (connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
        close(fd);
        return false;
    }
    std::vector<uint8_t> buffer(kBuffer, 0x5A);
    uint64_t sent = 0;
    for (ssize_t n; sent < kTotal; sent += static_cast<uint64_t>(n)) {
        size_t part = static_cast<size_t>(std::min<uint64_t>(buffer.size(), kTotal - sent));
        n = send(fd, buffer.data(), part, MSG_NOSIGNAL);
        if (n <= 0) break;
    }
    close(fd);
    return sent == kTotal;
}

// One device's phase; its exit status says whether it got through. B writes its two times to
// "B.figures" in the scratch directory.
int runPhase() {
    const std::string role = getenv("MESHON_PAIR_ROLE");
    const std::string dir = getenv("MESHON_PAIR_DIR");
    const Device &self = role == "A" ? kA : kB;
    const Meeting meet(dir, self.role, role == "A" ? 'B' : 'A');
    if (!enterNamespace(getenv("MESHON_PAIR_NS")) || !startDevice(self)) return 2;
    // The interface found and the other device listed, as a formed group's report tells.
    const auto listed = [] {
        pthread_mutex_lock(&mc.nbr_lock);
        const bool one = mc.nbr_count == 1;
        pthread_mutex_unlock(&mc.nbr_lock);
        return one && mn_client_is_fsm_status(MN_FSM_INIT) != 0;
    };
    if (!waitFor(listed, kMeetingMs)) return 3;
    const std::string file = dir + "/" + self.role + ".bin";
    if (self.role == 'A') {
        {
            std::ofstream out(file, std::ios::binary);
            std::vector<char> block(1u << 20);
            for (uint64_t i = 0; i < kTotal / block.size(); ++i) {
                for (size_t k = 0; k < block.size(); k += 4096) block[k] = static_cast<char>(i + k);
                out.write(block.data(), static_cast<std::streamsize>(block.size()));
            }
        }
        if (addShare(1, file) != 0) return 4;
        meet.mark("added");
        if (!meet.await("received") || !plainSend(meet)) return 5;
        meet.await("done");
    } else {
        if (!meet.await("added")) return 4;
        const auto began = std::chrono::steady_clock::now();
        if (addShare(2, file) != 0) return 5;
        if (!waitFor([] { return g_completed.load(); }, kPhaseMs)) return 6;
        double ours;
        {
            std::lock_guard<std::mutex> hold(g_lock);
            ours = std::chrono::duration<double>(g_completedAt - began).count();
        }
        if (!sameFile(file, dir + "/A.bin")) return 7;
        meet.mark("received");
        const double plain = plainReceive(meet);
        if (plain < 0) return 8;
        std::ofstream(dir + "/B.figures") << ours << " " << plain << "\n";
        meet.mark("done");
    }
    fflush(nullptr);
    _exit(0);  // the engine's threads run on; the process ends with them
}

// ---- the benchmark: both phases, their figures read back ----

void BM_TwoNamespaceShareVsPlainTcpAndBound(benchmark::State &state) {
    mn_client_reset_ctx();
    mn_client_read_config();
    const double bound = pacingBound(mc.idls_sending_bw);
    double ours = 0, plain = 0;
    int n = 0;
    for (auto _ : state) {
        NetPair net;
        if (!net.up() || !net.formGroup(kA) || !net.formGroup(kB)) {
            state.SkipWithError(("no network namespaces: " + net.why()).c_str());
            return;
        }
        const std::string dir = makeScratch("meshon-pair-");
        if (dir.empty()) {
            state.SkipWithError("no scratch directory");
            return;
        }
        bool ok = true;
        for (const std::string &failure : runPhases(net, "", dir, dir, kPhaseMs)) {
            fprintf(stderr, "%s\n", failure.c_str());
            ok = false;
        }
        double o = 0, p = 0;
        std::ifstream figures(dir + "/B.figures");
        ok = ok && static_cast<bool>(figures >> o >> p) && o > 0 && p > 0;
        removeScratch(dir);
        if (!ok) {
            state.SkipWithError("a device's phase failed");
            return;
        }
        state.SetIterationTime(o);
        ours += o;
        plain += p;
        ++n;
    }
    reportRoad(state, static_cast<double>(kTotal), n, ours, plain, bound);
}

BENCHMARK(BM_TwoNamespaceShareVsPlainTcpAndBound)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(2);

}  // namespace

int main(int argc, char **argv) {
    if (getenv("MESHON_PAIR_ROLE") != nullptr) return runPhase();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
