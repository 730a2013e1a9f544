// 64 MiB of a shared file through the engine's paced segment sender on a TCP data connection
// (protocol 2 as the sending thread runs it: the file read a segment at a time, 1426-byte data
// packets, a pause after every 50 packets of a segment until 20 packet times have passed since the
// last pause, 1 ms between segments) into a plain receiver on 127.0.0.1, against plain send and
// recv with 64 KiB buffers on the same kind of connection in the same run, and against the pacing
// bound itself (50 packets of 1416 payload bytes per 20 packet times of 11328 / iDLS_SENDING_BW
// seconds). Each iteration times ours (from the first segment to the receiver holding every byte)
// and plain TCP; the counters give both times, both payload rates, the bound, and both ratios: ours
// over plain TCP, and ours over the bound (the goal is at least 0.5; plain TCP is far faster, since
// the sender paces itself).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/wifidirect/meshon_bench_engine.h"
#include "bench/wifidirect/meshon_bench_rates.h"

namespace {

using namespace tavi::bench::meshon;

constexpr uint64_t kPackets = (kTotal + MN_PKT_SIZE - 1) / MN_PKT_SIZE;
constexpr size_t kPeerBuffer = 64u << 10;

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

struct Listener {
    int fd = -1;
    uint16_t port = 0;
    Listener() {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0 ||
            listen(fd, 4) != 0)
            abort();
        socklen_t len = sizeof at;
        getsockname(fd, reinterpret_cast<sockaddr *>(&at), &len);
        port = ntohs(at.sin_port);
    }
    ~Listener() { close(fd); }
};

// Accepts one connection and reads it in 64 KiB pieces until `expected` bytes came (or the peer
// closed); returns the seconds from `began` to the last byte.
double drain(const Listener &l, uint64_t expected, std::chrono::steady_clock::time_point began,
             uint64_t *got) {
    int c = accept(l.fd, nullptr, nullptr);
    std::vector<uint8_t> buf(kPeerBuffer);
    *got = 0;
    while (*got < expected) {
        ssize_t n = recv(c, buf.data(), buf.size(), 0);
        if (n <= 0) break;
        *got += static_cast<uint64_t>(n);
    }
    double took = seconds(began);
    close(c);
    return took;
}

std::string g_dir;

void setUp(uint16_t port) {
    g_dir = startEngine();
    IDLS_TCP_PORT = port;
    std::vector<uint8_t> content(kTotal);
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 131 + 7);
    FILE *f = fopen((g_dir + "/shared.bin").c_str(), "wb");
    if (f == nullptr || fwrite(content.data(), 1, content.size(), f) != content.size()) abort();
    fclose(f);
}

// The shared file as the application adds it (mode 1), its record held for the sender.
mn_sa_meta *addShare() {
    addContent(MN_MODE_SEND, g_dir + "/shared.bin");
    pthread_mutex_lock(&mc.meta_list_lock);
    mn_sa_meta *r = mn_api_sa_meta_manager_get_at(mc.meta_head, 0);
    mn_api_sa_meta_manager_add_ref(r);
    pthread_mutex_unlock(&mc.meta_list_lock);
    if (r == nullptr) abort();
    return r;
}

// One whole share through the engine's sender; returns the seconds to the receiver's last byte.
double runOurs(const Listener &l, uint64_t *received) {
    mn_sa_meta *r = addShare();
    mn_req_data_info item{};
    item.kind = 2;
    item.pkt_time = 11328.0 / mc.idls_sending_bw;
    item.peer_ip = htonl(INADDR_LOOPBACK);
    item.apptag = kTag;
    mc.req_info = item;
    mc.fsm_status = MN_FSM_P2P_SEND;
    std::vector<uint8_t> pkt(MN_DATA_PKT_SIZE), seg(MN_SEG_BYTES);
    auto began = std::chrono::steady_clock::now();
    double took = 0;
    std::thread receiver([&] { took = drain(l, kPackets * MN_DATA_PKT_SIZE, began, received); });
    // As the sending thread runs a TCP session: protocol 2, segment after segment while the
    // result is 0, 1 ms between segments.
    mn_client_set_config_by_data_transfer_proto(MN_PROTO_TCP);
    int rc = 0;
    while ((rc = mn_client_send_one_seg_pkt_data(&item, r, pkt.data(), seg.data())) == 0)
        usleep(1000);
    receiver.join();
    if (rc != 2) abort();
    mn_api_sa_meta_manager_release(r);
    mc.fsm_status = MN_FSM_INIT;
    return took;
}

double runPlain(const Listener &l, const std::vector<uint8_t> &data) {
    auto began = std::chrono::steady_clock::now();
    uint64_t got = 0;
    double took = 0;
    std::thread receiver([&] { took = drain(l, data.size(), began, &got); });
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(l.port);
    if (connect(fd, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0) abort();
    for (size_t sent = 0; sent < data.size();) {
        ssize_t n = send(fd, data.data() + sent, std::min(kPeerBuffer, data.size() - sent), 0);
        if (n <= 0) abort();
        sent += static_cast<size_t>(n);
    }
    receiver.join();
    close(fd);
    if (got != data.size()) abort();
    return took;
}

void BM_PacedSenderVsPlainTcpAndBound(benchmark::State &state) {
    static Listener listener;
    static bool ready = (setUp(listener.port), true);
    (void)ready;
    std::vector<uint8_t> data(kTotal, 0x5A);
    double ours = 0, plain = 0;
    for (auto _ : state) {
        uint64_t received = 0;
        ours += runOurs(listener, &received);
        if (received != kPackets * MN_DATA_PKT_SIZE) {
            state.SkipWithError("the receiver did not get every data packet");
            break;
        }
        plain += runPlain(listener, data);
    }
    mn_api_sa_meta_manager_del_all();
    removeScratch(g_dir);
    const double n = static_cast<double>(state.iterations());
    reportRoad(state, static_cast<double>(kTotal), n, ours, plain, pacingBound(mc.idls_sending_bw));
}

}  // namespace

BENCHMARK(BM_PacedSenderVsPlainTcpAndBound)->Unit(benchmark::kMillisecond)->Iterations(3);
