// The content TCP socket against a plain blocking loopback socket in the same run: 64 MiB to a
// peer that reads as fast as it can, and a 1-byte round trip through an echoing peer. Reports the
// throughputs, the round-trip times and the ratios ours / plain (throughput: above 1 is faster).
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "content/net/rj_socket.h"
#include "tests/support/tcp_peer.h"

namespace {

using Clock = std::chrono::steady_clock;

// Each measurement starts a peer thread on a loopback port, connects a client to it and times the
// transfer by the wall clock. For throughput the peer only counts what arrives, and the clock
// stops when that count reaches the total. For round trips the peer sends each byte back and the
// client waits for it before sending the next. The client must be closed before its Sink goes out
// of scope, because the Sink's destructor waits for the peer thread.
constexpr size_t kTotal = size_t{64} << 20;
constexpr size_t kChunk = size_t{1} << 20;

// A listener that accepts one connection and either drains it or echoes every byte.
class Sink {
  public:
    explicit Sink(bool echo) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        port_ = tavi::test::bindLoopback(fd_);
        // Listening starts before the thread does, so a client may connect as soon as the
        // constructor returns, even if accept has not yet been reached.
        listen(fd_, 1);
        thread_ = std::thread([this, echo] {
            int c = accept(fd_, nullptr, nullptr);
            int on = 1;
            // Without this, Nagle's algorithm could hold back a small echo while earlier data is
            // unacknowledged, and the round trip would measure that wait.
            setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            std::vector<char> buf(1 << 16);
            for (;;) {
                ssize_t n = recv(c, buf.data(), buf.size(), 0);
                // Zero means the client closed its end, a negative value an error; either one ends
                // the thread.
                if (n <= 0) break;
                received_ += static_cast<size_t>(n);
                if (echo && send(c, buf.data(), static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
            }
            close(c);
        });
    }
    ~Sink() {
        // Blocks until the peer loop ends, which normally takes the client closing its connection.
        // The listener is closed only after the thread has finished with it.
        thread_.join();
        close(fd_);
    }
    uint16_t port() const { return port_; }
    size_t received() const { return received_.load(); }

  private:
    int fd_;
    uint16_t port_;
    // Written by the peer thread while the benchmark thread polls it, hence atomic.
    std::atomic<size_t> received_{0};
    std::thread thread_;
};

int plainConnect(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

// Polls after Open until the status is connected, so callers can send at once. They end the socket
// with Close, then Release.
IRJSocket *ourConnect(uint16_t port) {
    IRJSocket *s = nullptr;
    CreateIRJSocket(&s);
    s->Open(2, "127.0.0.1", port);
    while (s->GetConnectionStatus() != kRjSocketConnected) std::this_thread::yield();
    return s;
}

double ourThroughput(const std::string &chunk) {
    Sink sink(false);
    IRJSocket *s = ourConnect(sink.port());
    auto t0 = Clock::now();
    for (size_t sent = 0; sent < kTotal;) {
        // A chunk counts only when Send returns 1; otherwise the same chunk is offered again after
        // a short sleep. 64 accepted chunks of 1 MiB make up the total.
        if (s->Send(chunk.data(), 0, static_cast<int>(chunk.size())) == 1) {
            sent += chunk.size();
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }
    // A flush lets one short block go; the script machine flushes after every phase, as here.
    while (sink.received() < kTotal) {
        s->SendFlush();
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    // Taken once the sink has everything, since bytes accepted by Send may still be on their way.
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    s->Close();
    s->Release();
    return double(kTotal) / secs;
}

double plainThroughput(const std::string &chunk) {
    Sink sink(false);
    int fd = plainConnect(sink.port());
    auto t0 = Clock::now();
    for (size_t sent = 0; sent < kTotal; sent += chunk.size()) {
        for (size_t off = 0; off < chunk.size();) {
            // A blocking send may take only part of the chunk, so the offset moves on by what was
            // taken. MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE.
            ssize_t n = send(fd, chunk.data() + off, chunk.size() - off, MSG_NOSIGNAL);
            if (n <= 0) break;
            off += static_cast<size_t>(n);
        }
    }
    while (sink.received() < kTotal) std::this_thread::sleep_for(std::chrono::microseconds(50));
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    close(fd);
    return double(kTotal) / secs;
}

void BM_Throughput64MiB(benchmark::State &state) {
    std::string chunk(kChunk, 'x');
    double ours = 0, plain = 0;
    for (auto _ : state) {
        ours += ourThroughput(chunk);
        plain += plainThroughput(chunk);
    }
    const double n = double(state.iterations());
    // The mean of the per-iteration rates, from bytes to MiB: 64 MiB in 0.05 s gives 1280.
    state.counters["ours_MiB_s"] = ours / n / (1 << 20);
    state.counters["plain_MiB_s"] = plain / n / (1 << 20);
    state.counters["ratio"] = ours / plain;
}
// Real time, because the loops sleep and the peer works in another thread, which this thread's CPU
// time would leave out.
BENCHMARK(BM_Throughput64MiB)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RoundTrip1Byte(benchmark::State &state) {
    constexpr int kTrips = 500;
    Sink oursEcho(true), plainEcho(true);
    IRJSocket *s = ourConnect(oursEcho.port());
    int fd = plainConnect(plainEcho.port());
    double ours = 0, plain = 0;
    char c = 'r';
    for (auto _ : state) {
        auto t0 = Clock::now();
        for (int i = 0; i < kTrips; ++i) {
            s->Send(&c, 0, 1);
            // Only one byte is under way at a time. Recv is polled while it returns 0, so the next
            // trip starts after the echo is back.
            s->SendFlush();
            while (s->Recv(&c, 0, 1) == 0) std::this_thread::yield();
        }
        auto t1 = Clock::now();
        for (int i = 0; i < kTrips; ++i) {
            send(fd, &c, 1, MSG_NOSIGNAL);
            recv(fd, &c, 1, 0);
        }
        auto t2 = Clock::now();
        ours += std::chrono::duration<double>(t1 - t0).count();
        plain += std::chrono::duration<double>(t2 - t1).count();
    }
    s->Close();
    s->Release();
    close(fd);
    const double trips = double(state.iterations()) * kTrips;
    // Seconds over all trips to microseconds for one: 3 iterations of 500 trips taking 0.15 s give
    // 100. These are times, so a ratio below 1 means ours is faster.
    state.counters["ours_us"] = ours / trips * 1e6;
    state.counters["plain_us"] = plain / trips * 1e6;
    state.counters["ratio"] = ours / plain;
}
BENCHMARK(BM_RoundTrip1Byte)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
