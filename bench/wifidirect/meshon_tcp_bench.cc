// 64 MiB over 127.0.0.1: the engine's one-shot TCP sender (connect, 1500-byte pieces, close) into
// its receive loop (1500-byte pieces), against plain send and recv with 64 KiB buffers on the
// same kind of connection, after one untimed transfer of each. Each iteration times both; the
// counters give both wall-clock times, both processor times (sender and receiver threads
// together) and their ratios (ours / peer's).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "bench/support/compare.h"
#include "wifidirect/engine/mn_util.h"

namespace {

constexpr size_t kTotal = 64u << 20;
constexpr size_t kPeerBuffer = 64u << 10;

struct Listener {
    int fd = -1;
    uint16_t port = 0;
    Listener() {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof at);
        listen(fd, 4);
        socklen_t len = sizeof at;
        getsockname(fd, reinterpret_cast<sockaddr *>(&at), &len);
        port = ntohs(at.sin_port);
    }
    ~Listener() { close(fd); }
};

void runOurs(const Listener &l, const std::vector<uint8_t> &data, std::vector<uint8_t> &sink) {
    std::thread receiver([&] {
        int c = accept(l.fd, nullptr, nullptr);
        benchmark::DoNotOptimize(mn_util_tcp_recv(c, sink.data(), sink.size(), 0));
        close(c);
    });
    mn_util_send_tcp_pkt(data.data(), static_cast<int>(data.size()), htonl(INADDR_LOOPBACK),
                         l.port);
    receiver.join();
}

void runPeer(const Listener &l, const std::vector<uint8_t> &data, std::vector<uint8_t> &sink) {
    std::thread receiver([&] {
        int c = accept(l.fd, nullptr, nullptr);
        size_t got = 0;
        while (got < sink.size()) {
            size_t piece = std::min(kPeerBuffer, sink.size() - got);
            ssize_t n = recv(c, sink.data() + got, piece, 0);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        close(c);
    });
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(l.port);
    connect(s, reinterpret_cast<sockaddr *>(&to), sizeof to);
    size_t sent = 0;
    while (sent < data.size()) {
        size_t piece = std::min(kPeerBuffer, data.size() - sent);
        ssize_t n = send(s, data.data() + sent, piece, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    close(s);
    receiver.join();
}

void BM_TcpPiecesVsPlainSocket(benchmark::State &state) {
    Listener l;
    std::vector<uint8_t> data(kTotal, 0x5a), sink(kTotal);
    // One untimed transfer of each first: the process's first 64 MiB through the loopback costs
    // several times a later one (memory the kernel and the buffers touch for the first time),
    // and would be charged to whichever side ran first.
    runOurs(l, data, sink);
    runPeer(l, data, sink);
    tavi::bench::compareWithPeer(
        state, "plain", [&] { runOurs(l, data, sink); }, [&] { runPeer(l, data, sink); });
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal * 2));
}

}  // namespace

BENCHMARK(BM_TcpPiecesVsPlainSocket)->Unit(benchmark::kMillisecond)->Iterations(10);
