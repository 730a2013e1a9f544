// The engine's TCP stream loops against a piece-by-piece reference (one send or recv per piece of
// at most 1500 bytes, as the loops first worked): for random and edge lengths, through socket
// pairs with small buffers so that writes and reads come back short, both give the same results
// and the same bytes, and a receive leaves what follows its length in the socket. Also the
// errors, signals interrupting a call, a peer closing in the middle of a message, and the
// one-shot sender on an ephemeral loopback port.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "wifidirect/engine/mn_util.h"

namespace {

// The loops as they were before they gathered pieces: kept as the oracle.
ssize_t referenceLoop(int sock, void *data, size_t length, int flags, bool sending, bool retry) {
    // done is both the count so far and the offset of the next call, so a short count needs no
    // special case: the next piece starts right after the last byte moved.
    size_t done = 0;
    auto *p = static_cast<uint8_t *>(data);
    while (done < length) {
        // With a length of 3001 and full counts the calls ask for 1500, 1500 and 1 bytes. If the
        // first moves only 700, the second asks for 1500 from offset 700.
        size_t piece = length - done < size_t{MN_TCP_PIECE} ? length - done : size_t{MN_TCP_PIECE};
        ssize_t n = sending ? send(sock, p + done, piece, flags | MSG_NOSIGNAL)
                            : recv(sock, p + done, piece, flags);
        if (n < 0) {
            // Nothing was moved, so the same piece is tried again at once. On a non-blocking
            // socket this spins until the other end makes room or sends something.
            if (retry && (errno == EINTR || errno == EAGAIN)) continue;
            // An error drops the count: the caller gets -1 even when earlier pieces went through.
            return -1;
        }
        // For a receive, 0 is the peer's end of stream. The loop then returns fewer bytes than
        // asked for, which is how a caller tells an early close from an error.
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

using Loop = ssize_t (*)(int, void *, size_t, int);

// These wrappers bring all the loops to the one signature Loop, so that a table row can hold ours
// and the reference side by side. The last two arguments choose the direction and whether EINTR
// and EAGAIN are retried.
ssize_t refSend(int s, void *d, size_t n, int f) { return referenceLoop(s, d, n, f, true, false); }
ssize_t refRecv(int s, void *d, size_t n, int f) { return referenceLoop(s, d, n, f, false, false); }
ssize_t refSendNb(int s, void *d, size_t n, int f) { return referenceLoop(s, d, n, f, true, true); }
ssize_t refRecvNb(int s, void *d, size_t n, int f) {
    return referenceLoop(s, d, n, f, false, true);
}
ssize_t oursSend(int s, void *d, size_t n, int f) { return mn_util_tcp_send(s, d, n, f); }
ssize_t oursRecv(int s, void *d, size_t n, int f) { return mn_util_tcp_recv(s, d, n, f); }
ssize_t oursSendNb(int s, void *d, size_t n, int f) {
    return mn_util_tcp_send_nonblock(s, d, n, f);
}
ssize_t oursRecvNb(int s, void *d, size_t n, int f) {
    return mn_util_tcp_recv_nonblock(s, d, n, f);
}

// Owns both ends of a socket pair. The stream tests write into fd[0] and read from fd[1], so only
// that direction gets small buffers. It is handed on by reference, since a copy's destructor would
// close the same descriptors again.
struct Pair {
    int fd[2] = {-1, -1};
    Pair() {
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0);
        int small = 4096;  // small buffers make the kernel take and give short counts
        setsockopt(fd[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        setsockopt(fd[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
    ~Pair() {
        // An end already closed by closeEnd is -1 and is skipped. Closing its old number again
        // could hit a descriptor opened since.
        for (int f : fd)
            if (f >= 0) close(f);
    }
    void closeEnd(int i) {
        close(fd[i]);
        fd[i] = -1;
    }
};

// Reads the flags first and adds one, so the other status flags stay as they are.
void setNonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Takes one draw per byte from the caller's generator. As the tests seed that with a constant, the
// lengths, bytes and seeds drawn from it repeat from run to run, as long as the order of draws is
// kept.
std::vector<uint8_t> randomBytes(size_t n, std::mt19937 &rng) {
    std::vector<uint8_t> v(n);
    for (auto &b : v) b = static_cast<uint8_t>(rng());
    return v;
}

// Lengths around the piece size, around one gathered call's worth (128 pieces) and random ones.
std::vector<size_t> lengths(std::mt19937 &rng) {
    // The last fixed length is 1048583 bytes: 699 full pieces and 83 bytes over, so it takes
    // several gathered calls and ends in a partial piece.
    std::vector<size_t> v = {0,
                             1,
                             1499,
                             1500,
                             1501,
                             2999,
                             3000,
                             3001,
                             128 * 1500 - 1,
                             128 * 1500,
                             128 * 1500 + 1,
                             256 * 1500,
                             (1u << 20) + 7};
    // Twelve more, each from 0 to 399999 bytes, which makes 25 lengths per call.
    for (int i = 0; i < 12; ++i) v.push_back(rng() % 400000);
    return v;
}

// Reads the other end in random small chunks until it closes; returns what came.
std::vector<uint8_t> drain(int fd, unsigned seed) {
    // A generator of its own, because drain may run on another thread than the test's. The same
    // seed also gives our loop and the reference a reader that draws its chunk sizes from the same
    // sequence.
    std::mt19937 rng(seed);
    std::vector<uint8_t> got;
    uint8_t buf[5000];
    for (;;) {
        // Asks for 1 to 5000 bytes. The 1 matters: a receive of 0 bytes returns 0, which the check
        // below would take for the end of the stream.
        ssize_t n = recv(fd, buf, 1 + rng() % sizeof buf, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        got.insert(got.end(), buf, buf + n);
    }
    return got;
}

// What the loop returned, and what the other end really read; the two are checked separately.
struct SendOutcome {
    ssize_t result;
    std::vector<uint8_t> wire;
};

// The message comes by value because Loop takes a non-const pointer: each run works on its own
// copy, and the caller's stays fit for comparing.
SendOutcome sendThrough(Loop loop, std::vector<uint8_t> data, bool nonblocking, unsigned seed) {
    Pair p;
    if (nonblocking) setNonblocking(p.fd[0]);
    std::vector<uint8_t> wire;
    // The reader must run beside the loop. Most messages are larger than the socket buffers, so
    // without it a blocking send would wait forever and a retrying one would spin forever.
    std::thread reader([&] { wire = drain(p.fd[1], seed); });
    ssize_t r = loop(p.fd[0], data.data(), data.size(), 0);
    // Gives drain its end of stream; without it the join below would never return.
    shutdown(p.fd[0], SHUT_WR);
    reader.join();
    return {r, wire};
}

TEST(TcpLoops, SendGivesTheReferenceStream) {
    struct Case {
        const char *name;
        Loop ours, ref;
        bool nonblocking;
    } cases[] = {
        {"blocking", oursSend, refSend, false},
        {"nonblocking, EAGAIN retried", oursSendNb, refSendNb, true},
    };
    std::mt19937 rng(63);
    for (const Case &c : cases) {
        // The lengths are drawn anew for each case, so the two cases share the fixed lengths but
        // not the random ones.
        for (size_t n : lengths(rng)) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << n << " bytes");
            auto data = randomBytes(n, rng);
            // Drawn once and used for both runs, so both loops face the same reader.
            unsigned seed = rng();
            SendOutcome ours = sendThrough(c.ours, data, c.nonblocking, seed);
            SendOutcome ref = sendThrough(c.ref, data, c.nonblocking, seed);
            EXPECT_EQ(ours.result, ref.result);
            // Agreement alone is not enough, as both loops could stop short in the same way; the
            // result must also be the full length.
            EXPECT_EQ(ours.result, static_cast<ssize_t>(n));
            EXPECT_TRUE(ours.wire == data) << "bytes differ from the message";
            EXPECT_TRUE(ref.wire == data);
        }
    }
}

// One receive seen from both sides of its length: result and got show what the loop took, rest
// shows what it left for the next reader.
struct RecvOutcome {
    ssize_t result;
    std::vector<uint8_t> got;   // the buffer's first result bytes
    std::vector<uint8_t> rest;  // what the socket still held afterwards
};

// The peer writes `stream` in random chunks, pausing now and then so reads come back short, and
// closes; the loop asks for `want` bytes.
RecvOutcome recvThrough(Loop loop, const std::vector<uint8_t> &stream, size_t want,
                        bool nonblocking, unsigned seed) {
    Pair p;
    // Here the receiving end is the one made non-blocking; the writer's end stays blocking.
    if (nonblocking) setNonblocking(p.fd[1]);
    std::thread writer([&] {
        std::mt19937 rng(seed);
        size_t at = 0;
        while (at < stream.size()) {
            // Between 1 and 4000 bytes, but never more than is left. The chunks therefore do not
            // line up with the 1500-byte pieces.
            size_t chunk = std::min<size_t>(stream.size() - at, 1 + rng() % 4000);
            ssize_t n = send(p.fd[0], stream.data() + at, chunk, MSG_NOSIGNAL);
            if (n <= 0) break;
            at += static_cast<size_t>(n);
            if (rng() % 8 == 0) std::this_thread::yield();
        }
        shutdown(p.fd[0], SHUT_WR);
    });
    // One guard byte past the length, checked after the loop. It also keeps the buffer from being
    // empty when want is 0.
    std::vector<uint8_t> buf(want + 1, 0xEE);
    ssize_t r = loop(p.fd[1], buf.data(), want, 0);
    // Back to blocking, so that drain waits for the writer's remaining bytes instead of spinning
    // on EAGAIN.
    if (nonblocking) fcntl(p.fd[1], F_SETFL, fcntl(p.fd[1], F_GETFL) & ~O_NONBLOCK);
    // Must come before the join: the writer may still be blocked on a full socket, and only
    // reading the rest lets it finish.
    std::vector<uint8_t> rest = drain(p.fd[1], seed);
    writer.join();
    EXPECT_EQ(buf[want], 0xEE) << "wrote past the length";
    // Cuts the guard and the unfilled part away; an error leaves an empty vector.
    buf.resize(r > 0 ? static_cast<size_t>(r) : 0);
    return {r, buf, rest};
}

TEST(TcpLoops, RecvMatchesTheReferenceAndStopsAtItsLength) {
    struct Case {
        const char *name;
        Loop ours, ref;
        bool nonblocking;
    } cases[] = {
        {"blocking", oursRecv, refRecv, false},
        {"nonblocking, EAGAIN retried", oursRecvNb, refRecvNb, true},
    };
    std::mt19937 rng(64);
    for (const Case &c : cases) {
        for (size_t n : lengths(rng)) {
            // The peer sends exactly n, n plus a following message, or closes early.
            size_t sent[] = {n, n + 1 + rng() % 3000, n / 2};
            // For n = 1500 the peer sends 1500 bytes, then 1501 to 4500, then 750. For n = 0 or 1
            // the last is 0, so the peer closes without sending a byte.
            for (size_t s : sent) {
                SCOPED_TRACE(testing::Message()
                             << c.name << ", want " << n << ", peer sends " << s);
                auto stream = randomBytes(s, rng);
                unsigned seed = rng();
                RecvOutcome ours = recvThrough(c.ours, stream, n, c.nonblocking, seed);
                RecvOutcome ref = recvThrough(c.ref, stream, n, c.nonblocking, seed);
                EXPECT_EQ(ours.result, ref.result);
                // An early close is a short count, not an error: wanting 3001 from a peer that
                // sends 1500 gives 1500.
                EXPECT_EQ(ours.result, static_cast<ssize_t>(std::min(n, s)));
                EXPECT_TRUE(ours.got == ref.got);
                EXPECT_TRUE(ours.rest == ref.rest) << "left a different tail in the socket";
                // Taken and left bytes put together must be the whole stream, so a loop that read
                // beyond its length and dropped the surplus would show here.
                std::vector<uint8_t> joined = ours.got;
                joined.insert(joined.end(), ours.rest.begin(), ours.rest.end());
                EXPECT_TRUE(joined == stream) << "bytes lost or reordered";
            }
        }
    }
}

TEST(TcpLoops, ErrorsMatchTheReference) {
    // Far more than the small buffers hold, so that with nobody reading a non-blocking send must
    // meet a full socket.
    std::vector<uint8_t> data(70000, 0x5A);
    struct Case {
        const char *name;
        Loop ours, ref;
        int (*setup)(Pair &, int pipeRead);  // the descriptor to use
    } cases[] = {
        {"send after the peer closed: EPIPE, no signal", oursSend, refSend,
         [](Pair &p, int) {
             // The loops are called with flags 0, so each must itself keep SIGPIPE from being
             // raised; its default action would end the whole test program.
             p.closeEnd(1);
             return p.fd[0];
         }},
        {"send on a full non-blocking socket: EAGAIN fails the blocking form", oursSend, refSend,
         [](Pair &p, int) {
             // The first pieces are accepted and a later one meets the full buffer, so this also
             // checks that bytes already moved do not turn the failure into a count.
             setNonblocking(p.fd[0]);
             return p.fd[0];
         }},
        {"recv on an empty non-blocking socket: EAGAIN fails the blocking form", oursRecv, refRecv,
         [](Pair &p, int) {
             setNonblocking(p.fd[1]);
             return p.fd[1];
         }},
        {"send on a closed descriptor", oursSend, refSend, [](Pair &, int) { return -1; }},
        {"recv on a closed descriptor", oursRecv, refRecv, [](Pair &, int) { return -1; }},
        {"recv on a pipe: not a socket", oursRecv, refRecv,
         [](Pair &, int pipeRead) { return pipeRead; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ssize_t results[2];
        Loop loops[2] = {c.ours, c.ref};
        for (int i = 0; i < 2; ++i) {
            // A fresh pair for each run, because the run before may have filled the socket or
            // closed an end.
            Pair p;
            int pipeFd[2];
            ASSERT_EQ(pipe(pipeFd), 0);
            int fd = c.setup(p, pipeFd[0]);
            results[i] = loops[i](fd, data.data(), data.size(), 0);
            close(pipeFd[0]);
            close(pipeFd[1]);
        }
        EXPECT_EQ(results[0], -1);
        EXPECT_EQ(results[1], -1);
    }
    Pair p;
    EXPECT_EQ(mn_util_tcp_send(p.fd[0], data.data(), 0, 0), 0) << "nothing to send";
    // Both ends are open and nothing was sent, so the call has to return without touching the
    // socket or it would block.
    EXPECT_EQ(mn_util_tcp_recv(p.fd[1], data.data(), 0, 0), 0) << "nothing to read";
}

// Atomic because the handler adds to it on the interrupted thread while the test's thread resets
// and reads it.
std::atomic<int> signalsTaken{0};
void countSignal(int) { signalsTaken.fetch_add(1); }

// A SIGUSR1 handler installed without SA_RESTART, so that a signal makes a blocked send or
// receive return EINTR (or a short count) instead of restarting it.
struct InterruptingSignal {
    struct sigaction old {};
    InterruptingSignal() {
        struct sigaction sa {};
        sa.sa_handler = countSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;
        sigaction(SIGUSR1, &sa, &old);
    }
    // Has to run after the signalling has stopped: under the default action one more SIGUSR1 would
    // end the process. underSignals joins its sender before it returns, which keeps that order.
    ~InterruptingSignal() { sigaction(SIGUSR1, &old, nullptr); }
};

// Runs call on a thread of its own and signals that thread every millisecond until the call
// returns, while `feed` runs on this thread.
template <typename Call, typename Feed>
void underSignals(Call call, Feed feed) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
        call();
        done = true;
    });
    std::thread sender([&] {
        while (!done) {
            // Aimed at the worker alone, so the feeding thread is not interrupted. A signal that
            // lands before the call has begun to wait is harmless to the test, as another follows
            // a millisecond later.
            pthread_kill(worker.native_handle(), SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // feed must end by itself, since the joins come only after it.
    feed();
    worker.join();
    sender.join();
}

TEST(TcpLoops, SignalsInterruptingACall) {
    InterruptingSignal handler;
    std::mt19937 rng(66);
    // 200 pieces of 1500 bytes, more than the 128 of one gathered call.
    constexpr size_t kLength = 300000;
    {
        SCOPED_TRACE("retrying receive: interrupted while waiting and between reads, gets all");
        Pair p;
        auto data = randomBytes(kLength, rng);
        std::vector<uint8_t> got(kLength);
        // A value neither outcome gives, so a call that never ran cannot pass for one that did.
        ssize_t r = -2;
        signalsTaken = 0;
        underSignals(
            [&] {
                // The socket is left blocking here, so the receive really sleeps in the kernel and
                // it is the EINTR retry that gets exercised.
                r = mn_util_tcp_recv_nonblock(p.fd[1], got.data(), kLength, 0);
                // Once the receive is over, a feeder still sending fails instead of waiting.
                shutdown(p.fd[1], SHUT_RDWR);
            },
            [&] {
                // Nothing is sent for 20 ms, so the first signals find the receive waiting with no
                // bytes at all.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                for (size_t at = 0; at < kLength;) {
                    size_t chunk = std::min<size_t>(kLength - at, 1 + rng() % 20000);
                    ssize_t n = send(p.fd[0], data.data() + at, chunk, MSG_NOSIGNAL);
                    if (n < 0 && errno == EINTR) continue;
                    if (n <= 0) {
                        ADD_FAILURE() << "the feeding send failed";
                        break;
                    }
                    at += static_cast<size_t>(n);
                    // Longer than the 1 ms between signals, so that some also arrive after part of
                    // the message has been read.
                    if (rng() % 4 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
                shutdown(p.fd[0], SHUT_WR);
            });
        // Without a signal taken the checks below would show nothing about interruption.
        EXPECT_GT(signalsTaken.load(), 0);
        EXPECT_EQ(r, static_cast<ssize_t>(kLength));
        EXPECT_TRUE(got == data) << "bytes lost or reordered";
    }
    {
        SCOPED_TRACE("retrying send: interrupted while the socket is full, delivers all");
        Pair p;
        auto data = randomBytes(kLength, rng);
        ssize_t r = -2;
        std::vector<uint8_t> wire;
        signalsTaken = 0;
        underSignals(
            [&] {
                r = mn_util_tcp_send_nonblock(p.fd[0], data.data(), kLength, 0);
                // Ends the stream for the reading loop below, which would otherwise wait for more
                // and never reach the joins.
                shutdown(p.fd[0], SHUT_WR);
            },
            [&] {
                // Nobody reads for 20 ms, so the send fills the buffers and is waiting when the
                // signals come.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                uint8_t buf[3000];
                for (;;) {
                    ssize_t n = recv(p.fd[1], buf, sizeof buf, 0);
                    if (n < 0 && errno == EINTR) continue;
                    if (n <= 0) break;
                    wire.insert(wire.end(), buf, buf + n);
                    if (rng() % 16 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            });
        EXPECT_GT(signalsTaken.load(), 0);
        EXPECT_EQ(r, static_cast<ssize_t>(kLength));
        EXPECT_TRUE(wire == data) << "bytes lost or reordered";
    }
    {
        SCOPED_TRACE("plain receive: a signal while nothing came fails with EINTR");
        Pair p;
        uint8_t buf[100];
        ssize_t r = -2;
        int error = 0;
        underSignals(
            [&] {
                // The peer stays open and silent, so only a signal can end this call.
                r = mn_util_tcp_recv(p.fd[1], buf, sizeof buf, 0);
                // errno belongs to the thread that made the call, so it is copied here; the test's
                // thread would read its own.
                error = errno;
            },
            [] {});
        EXPECT_EQ(r, -1);
        EXPECT_EQ(error, EINTR);
    }
}

// The reader takes the first part of a large message and closes: the send fails (EPIPE or
// ECONNRESET, no SIGPIPE) rather than reporting the message as sent, in every form, as the
// reference does.
TEST(TcpLoops, PeerClosingMidMessageFailsTheSend) {
    // 1 MiB, far beyond what the buffers hold, so the send is still under way when the reader
    // closes after some 10000 bytes.
    std::vector<uint8_t> data(1u << 20, 0xA5);
    struct Case {
        const char *name;
        Loop loop;
    } cases[] = {
        {"ours", oursSend},
        {"ours, retrying", oursSendNb},
        {"reference", refSend},
        {"reference, retrying", refSendNb},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Pair p;
        std::thread reader([&] {
            uint8_t buf[1000];
            for (size_t got = 0; got < 10000;) {
                ssize_t n = recv(p.fd[1], buf, sizeof buf, 0);
                if (n <= 0) break;
                got += static_cast<size_t>(n);
            }
            p.closeEnd(1);
        });
        ssize_t r = c.loop(p.fd[0], data.data(), data.size(), 0);
        // Saved before the join, which could change errno.
        int error = errno;
        reader.join();
        EXPECT_EQ(r, -1);
        EXPECT_TRUE(error == EPIPE || error == ECONNRESET) << "errno " << error;
    }
}

// A loopback socket on a port of the kernel's choosing, listening or only bound. Port 0 in the
// bind asks for a free one, and getsockname then tells which it was.
struct Listener {
    int fd = -1;
    uint16_t port = 0;
    explicit Listener(bool listening) {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof at), 0);
        if (listening) {
            EXPECT_EQ(listen(fd, 4), 0);
        }
        socklen_t len = sizeof at;
        getsockname(fd, reinterpret_cast<sockaddr *>(&at), &len);
        port = ntohs(at.sin_port);
    }
    ~Listener() { close(fd); }
};

TEST(TcpLoops, OneShotSenderDeliversTheWholeMessageOrFails) {
    std::mt19937 rng(65);
    for (size_t n : {size_t{0}, size_t{1}, size_t{1500}, size_t{3 << 20}}) {
        SCOPED_TRACE(testing::Message() << n << " bytes");
        Listener l(true);
        auto data = randomBytes(n + 1, rng);  // never empty: a null message is refused
        data.resize(n);
        // One byte more than is sent, so the receive cannot finish on the count and goes on until
        // the sender closes. A result of exactly n then shows that nothing extra came and that the
        // connection was ended.
        std::vector<uint8_t> got(n + 1);
        ssize_t received = -2;
        std::thread receiver([&] {
            int c = accept(l.fd, nullptr, nullptr);
            received = mn_util_tcp_recv(c, got.data(), got.size(), 0);  // one more: sees close
            close(c);
        });
        int rc =
            mn_util_send_tcp_pkt(data.data(), static_cast<int>(n), htonl(INADDR_LOOPBACK), l.port);
        EXPECT_EQ(rc, 0);
        if (rc != 0) {  // let the receiver's accept return
            int s = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            to.sin_port = htons(l.port);
            connect(s, reinterpret_cast<sockaddr *>(&to), sizeof to);
            close(s);
        }
        receiver.join();
        // Asserted only after the join: leaving the test with the thread still joinable would end
        // the program.
        ASSERT_EQ(received, static_cast<ssize_t>(n));
        got.resize(n);
        EXPECT_TRUE(got == data);
    }
    {
        SCOPED_TRACE("the receiver closes after the first bytes of a message no buffer holds");
        Listener l(true);
        // 32 MiB, which still fits the int length the sender takes.
        std::vector<uint8_t> big(32u << 20, 0x3C);
        std::thread receiver([&] {
            int c = accept(l.fd, nullptr, nullptr);
            uint8_t buf[1000];
            // Waiting for the first bytes makes sure the close comes after the message has begun,
            // not before it.
            ASSERT_GT(recv(c, buf, sizeof buf, 0), 0);
            close(c);  // unread data: the sender's connection is reset
        });
        EXPECT_EQ(mn_util_send_tcp_pkt(big.data(), static_cast<int>(big.size()),
                                       htonl(INADDR_LOOPBACK), l.port),
                  -1);
        receiver.join();
    }
    // Keeping the port bound stops another program from listening on it in the meantime.
    Listener refusing(false);  // bound, not listening: the connect is refused
    uint8_t b[4] = {};
    EXPECT_EQ(mn_util_send_tcp_pkt(b, 4, htonl(INADDR_LOOPBACK), refusing.port), -1);
    EXPECT_EQ(mn_util_send_tcp_pkt(nullptr, 4, htonl(INADDR_LOOPBACK), refusing.port), -1);
    EXPECT_EQ(mn_util_send_tcp_pkt(b, -1, htonl(INADDR_LOOPBACK), refusing.port), -1);
}

}  // namespace
