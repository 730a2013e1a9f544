// Tests of the TCP client connection and its byte rings: the ring against a model, the connection
// states and error codes against a loopback peer, the send gathering and flushing, the receive
// buffer's all-or-nothing reads, the ring limit under a flooding peer, and Close in every phase.
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "content/net/rj_socket.h"
#include "tests/content/net/net_test.h"
#include "tests/support/tcp_peer.h"

namespace {

using namespace std::chrono_literals;
using tavi::test::TcpPeer;

using tavi::test::net::waitFor;

// Counts the entries of /proc/self/task, which on Linux holds one directory per thread, leaving
// out the dot entries. The answer is -1 if it cannot be opened. Tests compare it with a count
// taken earlier, since the absolute number depends on the process.
int threadCount() {
    int n = 0;
    DIR *d = opendir("/proc/self/task");
    if (d == nullptr) return -1;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] != '.') ++n;
    }
    closedir(d);
    return n;
}

// The mt19937 sequence is fixed by the C++ standard, so a seed gives the same bytes on each run.
// Unlike a constant fill, random bytes reveal blocks that were swapped, repeated or dropped.
std::string pattern(size_t n, unsigned seed = 1) {
    std::string s(n, '\0');
    std::mt19937 rng(seed);
    for (auto &c : s) c = static_cast<char>(rng());
    return s;
}

// A socket released at the end of the test.
struct Socket {
    IRJSocket *s = nullptr;
    Socket() { EXPECT_EQ(0, CreateIRJSocket(&s)); }
    // Also runs when an ASSERT leaves the test early. Several tests have already called Close by
    // then, so a second Close must do no harm.
    ~Socket() {
        if (s != nullptr) {
            s->Close();
            s->Release();
        }
    }
    IRJSocket *operator->() const { return s; }
};

// Connects to the peer and waits until the client is connected on both sides.
void connectTo(Socket &sock, TcpPeer &peer) {
    // A failed ASSERT leaves only this helper, and the calling test goes on. The socket may be one
    // whose earlier connection attempt failed.
    ASSERT_EQ(1, sock->Open(2, "127.0.0.1", peer.port()));
    ASSERT_TRUE(waitFor([&] { return sock->GetConnectionStatus() == kRjSocketConnected; }));
    ASSERT_TRUE(peer.waitAccepted());
}

// Sets the ring limit through the environment, which is shared by the whole process. Tests declare
// it before their Socket, so the variable is there before the socket is made and goes only after
// it is released.
class RingLimit {
  public:
    explicit RingLimit(const char *value) { setenv(kRjRingMaxVariable, value, 1); }
    ~RingLimit() { unsetenv(kRjRingMaxVariable); }
};

// ---- the ring ----

TEST(SocketRing, AgreesWithAModelOverRandomOperations) {
    CRJSocket::CRingBuf ring;
    std::deque<char> model;
    // The fixed seed makes a failing step number repeatable.
    std::mt19937 rng(7);
    // Runs on across enqueues, so neighbouring bytes differ and a shift by one position shows.
    char counter = 0;
    for (int step = 0; step < 6000; ++step) {
        unsigned op = rng() % 3;
        // Every 500th step may move up to 4999 bytes, well past the 1024 the ring starts with. The
        // others stay below 700 and mostly move the positions around.
        unsigned n = rng() % (step % 500 == 0 ? 5000 : 700);
        if (op == 0) {
            std::string bytes(n, '\0');
            for (auto &c : bytes) c = counter++;
            ASSERT_EQ(1, ring.Enqueue(bytes.data(), n));
            model.insert(model.end(), bytes.begin(), bytes.end());
        } else if (op == 1) {
            // Capped at the model's length, so each dequeue here must succeed.
            n = std::min<unsigned>(n, static_cast<unsigned>(model.size()));
            std::string out(n, '\0');
            ASSERT_EQ(1, ring.Dequeue(out.data(), n));
            ASSERT_EQ(std::string(model.begin(), model.begin() + n), out) << "step " << step;
            model.erase(model.begin(), model.begin() + n);
        } else {
            char c = 0;
            // The position may equal the length, one past the last byte, where Peek has to answer
            // 0. The same goes for position 0 of an empty ring.
            unsigned pos = model.empty() ? 0 : rng() % (model.size() + 1);
            ASSERT_EQ(pos < model.size() ? 1 : 0, ring.Peek(&c, pos));
            if (pos < model.size()) {
                ASSERT_EQ(model[pos], c);
            }
        }
        ASSERT_EQ(model.size(), ring.GetQueueLength());
        ASSERT_TRUE(ring.Check());
        // One byte of the capacity always stays free, so the length never reaches the capacity.
        // Code that fills the ring has to count that byte as needed room.
        ASSERT_GT(ring.GetCapacity(), ring.GetQueueLength());
    }
    ring.Clear();
    EXPECT_EQ(0u, ring.GetQueueLength());
}

TEST(SocketRing, GrowsInOneStepAndKeepsOrderAfterAWrap) {
    CRJSocket::CRingBuf fresh;
    std::string big = pattern(3000);
    ASSERT_EQ(1, fresh.Enqueue(big.data(), 3000));
    // 3000 bytes and the free one need 3001, and the next multiple of 1024 is 3072. Doubling from
    // 1024 would have given 4096.
    EXPECT_EQ(3072u, fresh.GetCapacity());

    // Wrap the positions (write below read), then grow.
    CRJSocket::CRingBuf ring;
    std::string a = pattern(900, 2), b = pattern(600, 3), c = pattern(2000, 4);
    ASSERT_EQ(1, ring.Enqueue(a.data(), 900));
    // A null destination drops the bytes. 100 of the 900 remain, with the read position at 800 and
    // the write position at 900.
    ASSERT_EQ(1, ring.Dequeue(nullptr, 800));
    ASSERT_EQ(1, ring.Enqueue(b.data(), 600));  // wraps past the end of the 1024 bytes
    // The 600 bytes before this fill the last 124 places and then 476 from the start. With 700
    // queued in two pieces, these 2000 force a growth that must join the pieces in the right
    // order.
    ASSERT_EQ(1, ring.Enqueue(c.data(), 2000));
    EXPECT_GT(ring.GetCapacity(), 1024u);
    std::string out(ring.GetQueueLength(), '\0');
    ASSERT_EQ(1, ring.Dequeue(out.data(), static_cast<unsigned>(out.size())));
    EXPECT_EQ(a.substr(800) + b + c, out);

    // A length of 0 succeeds with a null pointer, while Peek on the empty ring fails before it
    // would need its output.
    EXPECT_EQ(1, ring.Enqueue(nullptr, 0));
    EXPECT_EQ(1, ring.Dequeue(nullptr, 0));
    EXPECT_EQ(0, ring.Peek(nullptr, 0));
}

TEST(SocketRing, RefusesToGrowPastItsLimitAndStaysUnchanged) {
    CRJSocket::CRingBuf ring(4096);
    std::string bytes = pattern(4095);
    ASSERT_EQ(1, ring.Enqueue(bytes.data(), 4000));
    EXPECT_EQ(0, ring.Enqueue(bytes.data(), 96));  // would need 4097 bytes of room
    EXPECT_EQ(4000u, ring.GetQueueLength());
    // 4000 + 95 = 4095 is the most a ring of 4096 can hold. The source continues at offset 4000,
    // so the comparison at the end also shows that the refused 96 bytes left nothing behind.
    EXPECT_EQ(1, ring.Enqueue(bytes.data() + 4000, 95));
    EXPECT_EQ(4096u, ring.GetCapacity());
    std::string out(4095, '\0');
    ASSERT_EQ(1, ring.Dequeue(out.data(), 4095));
    EXPECT_EQ(bytes, out);
}

// ---- the connection ----

TEST(Socket, FreshStateAndInterface) {
    Socket sock;
    EXPECT_EQ(kRjSocketClosed, sock->GetConnectionStatus());
    EXPECT_EQ(kRjSocketNoError, sock->GetError());
    EXPECT_EQ(0, sock->GetSendSize());
    EXPECT_EQ(0, sock->GetRecvSize());
    EXPECT_EQ(0, sock->GetSendMax());
    EXPECT_EQ(0, sock->GetRecvMax());
    char c = 'x';
    EXPECT_EQ(0, sock->Recv(&c, 0, 1));
    EXPECT_EQ(0, sock->PeekRecvBuffer(&c, 0));
    EXPECT_EQ(0, sock->Send("a", 0, 1));  // not connected
    PZGUID id{};
    void *out = &c;
    // The constant does not fit a signed 32-bit integer, so the cast turns it into the negative
    // value that the call returns.
    EXPECT_EQ(static_cast<int32_t>(0x80004005u), sock->QueryInterface(id, &out));
    EXPECT_EQ(nullptr, out);
    // Creation gives one reference. This pair returns to it, leaving exactly the one that the
    // Socket destructor releases.
    EXPECT_EQ(2, sock->AddRef());
    EXPECT_EQ(1, sock->Release());
    EXPECT_EQ(1, RJSocketInitialize());
}

TEST(Socket, UnknownHostKeepsStatusOneWithErrorTwoAndNoThreads) {
    // Keeps the resolver to one short attempt, so the failure comes well before the deadline of
    // waitFor. It must be set before Open starts the lookup.
    setenv("RES_OPTIONS", "timeout:1 attempts:1", 1);
    int before = threadCount();
    Socket sock;
    // The top-level name "invalid" is reserved and never resolves.
    ASSERT_EQ(1, sock->Open(2, "host.invalid", 80));
    ASSERT_TRUE(waitFor([&] { return sock->GetError() != kRjSocketNoError; }));
    EXPECT_EQ(kRjSocketErrorResolve, sock->GetError());
    // A failure leaves the status at the phase it reached. A caller that watches only the status
    // would wait forever, so it has to check GetError too.
    EXPECT_EQ(kRjSocketResolving, sock->GetConnectionStatus());
    // The threads end without a Close. The count is polled because the error can be seen before
    // the thread that set it is gone.
    EXPECT_TRUE(waitFor([&] { return threadCount() == before; }));
}

// A port on which nothing listens.
uint16_t closedPort() {
    // Binding picks a port and closing the descriptor frees it again, so a connection to it is
    // refused at once instead of hanging.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    uint16_t port = tavi::test::bindLoopback(fd);
    close(fd);
    return port;
}

TEST(Socket, RefusedPortGivesErrorFiveAndReopenClearsIt) {
    Socket sock;
    ASSERT_EQ(1, sock->Open(2, "127.0.0.1", closedPort()));
    ASSERT_TRUE(waitFor([&] { return sock->GetError() != kRjSocketNoError; }));
    EXPECT_EQ(kRjSocketErrorConnect, sock->GetError());
    EXPECT_EQ(kRjSocketConnecting, sock->GetConnectionStatus());

    TcpPeer peer;
    // Opens the same socket again with no Close in between. The old error must be gone once the
    // new connection stands.
    connectTo(sock, peer);
    EXPECT_EQ(kRjSocketNoError, sock->GetError());
}

TEST(Socket, ConnectsThroughTheStatesAndEndsWithEveryThreadJoined) {
    TcpPeer peer;
    // Taken after the peer is made, so that any threads it runs belong to the baseline.
    int before = threadCount();
    {
        Socket sock;
        ASSERT_EQ(1, sock->Open(2, "127.0.0.1", peer.port()));
        // Read once into a variable, since the status can move on between the comparisons. Which
        // of the three it is depends on how far the connection has come.
        int first = sock->GetConnectionStatus();
        EXPECT_TRUE(first == kRjSocketResolving || first == kRjSocketConnecting ||
                    first == kRjSocketConnected);
        ASSERT_TRUE(waitFor([&] { return sock->GetConnectionStatus() == kRjSocketConnected; }));
        EXPECT_TRUE(waitFor([&] { return threadCount() == before + 2; }));  // send and receive
        sock->Close();
        EXPECT_EQ(kRjSocketClosed, sock->GetConnectionStatus());
        // Checked without polling: Close must have joined both threads before it returns.
        EXPECT_EQ(before, threadCount());
        EXPECT_EQ(kRjSocketNoError, sock->GetError());
        EXPECT_TRUE(peer.waitEndOfStream());
    }
}

TEST(Socket, FirstBytesGoOutAtOnceLaterShortWritesWaitForAFlush) {
    TcpPeer peer;
    Socket sock;
    connectTo(sock, peer);
    ASSERT_EQ(1, sock->Send("hello", 0, 5));
    ASSERT_TRUE(peer.waitReceived(5));
    EXPECT_EQ("hello", peer.received());
    // Empties the count first, so that the 3 seen later can only be the new bytes.
    ASSERT_TRUE(waitFor([&] { return sock->GetSendSize() == 0; }));

    // Offset 2 and length 3 pick "abc" out of the text, and the x on either side must not reach
    // the peer.
    ASSERT_EQ(1, sock->Send("xxabcxx", 2, 3));
    std::this_thread::sleep_for(100ms);  // nothing may go out without a flush
    EXPECT_EQ("hello", peer.received());
    EXPECT_EQ(3, sock->GetSendSize());
    sock->SendFlush();
    ASSERT_TRUE(peer.waitReceived(8));
    EXPECT_EQ("helloabc", peer.received());

    // 3000 bytes: two full blocks go out by themselves, the 440 left wait for the flush.
    std::string big = pattern(3000);
    ASSERT_EQ(1, sock->Send(big.data(), 0, 3000));
    // A block is 1280 bytes, so two make 2560, on top of the 8 bytes sent before.
    ASSERT_TRUE(peer.waitReceived(8 + 2560));
    ASSERT_TRUE(waitFor([&] { return sock->GetSendSize() == 440; }));
    sock->SendFlush();
    ASSERT_TRUE(peer.waitReceived(3008));
    EXPECT_EQ("helloabc" + big, peer.received());
    EXPECT_TRUE(waitFor([&] { return sock->GetSendSize() == 0; }));
}

// A flush sends everything queued when it came, however long: a tail behind many blocks does not
// wait for the next flush.
TEST(Socket, AFlushSendsEveryQueuedByteEvenBehindManyBlocks) {
    TcpPeer peer;
    peer.setReading(false);
    Socket sock;
    connectTo(sock, peer);
    ASSERT_EQ(1, sock->Send("a", 0, 1));  // takes the first flush
    ASSERT_TRUE(waitFor([&] { return sock->GetSendSize() == 0; }));
    // 256077 bytes: 200 full blocks and a tail of 77 that is too short to go out without a flush.
    const std::string big = pattern(200 * 1280 + 77);
    ASSERT_EQ(1, sock->Send(big.data(), 0, static_cast<int>(big.size())));
    sock->SendFlush();
    // Reading starts only after the one flush, so the tail has to remember that flush while the
    // blocks ahead of it drain.
    peer.setReading(true);
    ASSERT_TRUE(peer.waitReceived(1 + big.size()));
    EXPECT_EQ("a" + big, peer.received());
    EXPECT_TRUE(waitFor([&] { return sock->GetSendSize() == 0; }));
}

TEST(Socket, SendSizeCountsTheBlockInFlightWhileThePeerStopsReading) {
    TcpPeer peer;
    peer.setReading(false);
    Socket sock;
    connectTo(sock, peer);
    std::string chunk = pattern(64 * 1024);
    size_t total = 0;
    // 200 chunks of 64 KiB are 12.5 MiB. Each Send must still be accepted, as the queue grows
    // instead of blocking the caller.
    for (int i = 0; i < 200; ++i) {  // far more than the loopback buffers hold
        ASSERT_EQ(1, sock->Send(chunk.data(), 0, static_cast<int>(chunk.size())));
        total += chunk.size();
    }
    // Wait until the send thread is stuck: the size stays put.
    int last = -1, size = sock->GetSendSize();
    // Two equal readings half a second apart count as stuck.
    while (size != last) {
        last = size;
        std::this_thread::sleep_for(500ms);
        size = sock->GetSendSize();
    }
    ASSERT_GT(size, 0);
    // What the queue and the block in flight hold is what the peer never gets once Close drops it.
    sock->Close();
    peer.setReading(true);
    // The peer still has to read what the system's buffers hold before it sees the end, hence the
    // longer wait.
    ASSERT_TRUE(peer.waitEndOfStream(60s));
    // Holds only if the size includes the block in flight and Close still lets the bytes already
    // given to the system arrive.
    EXPECT_EQ(total - static_cast<size_t>(size), peer.received().size());
}

TEST(Socket, RecvIsAllOrNothingAndPeekStopsAtTheQueuedLength) {
    TcpPeer peer;
    Socket sock;
    connectTo(sock, peer);
    ASSERT_TRUE(peer.send("0123456789"));
    ASSERT_TRUE(waitFor([&] { return sock->GetRecvSize() == 10; }));
    char buf[32] = {};
    EXPECT_EQ(0, sock->Recv(buf, 0, 11));
    EXPECT_EQ(10, sock->GetRecvSize());
    char c = 0;
    // An index equal to the length is one past the last byte, so 9 is the highest that works with
    // 10 queued.
    EXPECT_EQ(0, sock->PeekRecvBuffer(&c, sock->GetRecvSize()));
    EXPECT_EQ(1, sock->PeekRecvBuffer(&c, 9));
    EXPECT_EQ('9', c);
    // The 4 is an offset into the caller's buffer, not into the queue: bytes 0 to 4 of the stream
    // land at buf + 4.
    EXPECT_EQ(1, sock->Recv(buf, 4, 5));
    EXPECT_EQ("01234", std::string(buf + 4, 5));
    EXPECT_EQ(5, sock->GetRecvSize());
    EXPECT_EQ(1, sock->Recv(buf, 0, 0));
    EXPECT_EQ(0, sock->Recv(buf, 0, -1));
}

TEST(Socket, PeerCloseEndsTheConnectionWithoutAnErrorAndKeepsTheBytes) {
    TcpPeer peer;
    Socket sock;
    connectTo(sock, peer);
    ASSERT_TRUE(peer.send("bye"));
    peer.closeConnection();
    ASSERT_TRUE(waitFor([&] { return sock->GetConnectionStatus() == kRjSocketClosed; }));
    EXPECT_EQ(kRjSocketNoError, sock->GetError());
    char buf[3];
    // Not polled: once the status reads closed, everything sent before the close must already be
    // queued.
    ASSERT_EQ(1, sock->Recv(buf, 0, 3));
    EXPECT_EQ("bye", std::string(buf, 3));
    EXPECT_EQ(0, sock->Send("x", 0, 1));
}

TEST(Socket, PeerResetEndsTheConnectionWithAReceiveError) {
    TcpPeer peer;
    Socket sock;
    connectTo(sock, peer);
    // The argument makes the peer end with a reset, which the receiving side gets as an error and
    // not as an orderly end of stream.
    peer.closeConnection(true);
    ASSERT_TRUE(waitFor([&] { return sock->GetConnectionStatus() == kRjSocketClosed; }));
    EXPECT_EQ(kRjSocketErrorRecv, sock->GetError());
}

TEST(Socket, CloseWhileConnectingReturnsWithEveryThreadJoined) {
    // A listener whose backlog is full drops new connection requests, so connect hangs.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(tavi::test::bindLoopback(fd));
    ASSERT_EQ(0, listen(fd, 0));
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        // Non-blocking, because some of these connections stay pending and would hold up the test.
        // Their results are ignored, as they only serve to fill the backlog.
        int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(c, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        fillers.push_back(c);
    }
    std::this_thread::sleep_for(100ms);
    int before = threadCount();
    {
        Socket sock;
        ASSERT_EQ(1, sock->Open(2, "127.0.0.1", ntohs(addr.sin_port)));
        ASSERT_TRUE(waitFor([&] { return sock->GetConnectionStatus() == kRjSocketConnecting; }));
        // Still connecting after this pause means that the attempt really hangs, so the Close
        // below has to break off a pending connect.
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(kRjSocketConnecting, sock->GetConnectionStatus());
        sock->Close();
        EXPECT_EQ(kRjSocketClosed, sock->GetConnectionStatus());
        EXPECT_EQ(before, threadCount());
        EXPECT_EQ(kRjSocketNoError, sock->GetError());
    }
    for (int c : fillers) close(c);
    close(fd);
}

TEST(Socket, CloseWhileThePeerStopsReadingReturnsWithEveryThreadJoined) {
    TcpPeer peer;
    peer.setReading(false);
    // Counted before the socket opens, so the check after Close covers both of its threads.
    int before = threadCount();
    Socket sock;
    connectTo(sock, peer);
    std::string chunk = pattern(64 * 1024);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(1, sock->Send(chunk.data(), 0, static_cast<int>(chunk.size())));
    // Gives the send thread time to block on the full connection. Close must wake it there, or
    // joining it would never end.
    std::this_thread::sleep_for(200ms);
    sock->Close();
    EXPECT_EQ(before, threadCount());
    EXPECT_EQ(kRjSocketNoError, sock->GetError());
    // Close throws away what was queued.
    EXPECT_EQ(0, sock->GetSendSize());
}

TEST(Socket, FloodingPeerIsHeldBackAtTheRingLimitAndNothingIsLost) {
    RingLimit limit("65536");
    TcpPeer peer;
    Socket sock;
    connectTo(sock, peer);
    // 2 MiB is 32 times the ring limit, so the flood can only pass if the reader makes room again
    // and again.
    std::string flood = pattern(2 * 1024 * 1024, 9);
    // Sending needs its own thread: it blocks while the receiver holds the peer back, and the
    // reading happens here.
    std::thread writer([&] { peer.send(flood); });
    // Let the ring fill up before reading.
    ASSERT_TRUE(waitFor([&] { return sock->GetRecvSize() > 60000; }));
    std::this_thread::sleep_for(200ms);
    std::string got;
    std::vector<char> buf(4000);
    // A deadline of its own, so that lost bytes end in a failed comparison instead of an endless
    // loop.
    auto end = std::chrono::steady_clock::now() + 120s;
    while (got.size() < flood.size() && std::chrono::steady_clock::now() < end) {
        int size = sock->GetRecvSize();
        ASSERT_LT(size, 65536);
        // Recv gives all or nothing, so the last request must not exceed what is left. After 524
        // reads of 4000 bytes, 1152 remain, and asking for 4000 would fail forever.
        int want = static_cast<int>(std::min<size_t>(buf.size(), flood.size() - got.size()));
        if (sock->Recv(buf.data(), 0, want) == 1) {
            got.append(buf.data(), static_cast<size_t>(want));
        } else {
            std::this_thread::sleep_for(1ms);
        }
    }
    writer.join();
    // Compared inside EXPECT_TRUE, so a failure prints the two counts and not megabytes of random
    // bytes.
    EXPECT_TRUE(got == flood) << got.size() << " of " << flood.size();
    EXPECT_EQ(kRjSocketConnected, sock->GetConnectionStatus());
    EXPECT_EQ(0, sock->GetRecvMax());
}

TEST(Socket, SendRefusesAtTheRingLimit) {
    RingLimit limit("65536");
    TcpPeer peer;
    peer.setReading(false);
    Socket sock;
    connectTo(sock, peer);
    std::string chunk = pattern(4096);
    int refused = 0;
    // At most 16 MiB are offered, which bounds the loop. The variable holds the number of the
    // refused send counted from 1, so 0 means that none was refused.
    for (int i = 0; i < 4096 && refused == 0; ++i) {
        if (sock->Send(chunk.data(), 0, static_cast<int>(chunk.size())) == 0) refused = i + 1;
    }
    EXPECT_GT(refused, 0);
    // Up to 65535 bytes can sit in the ring, and the block in flight counts on top of them.
    EXPECT_LT(sock->GetSendSize(), 65536 + kRjSocketBlockSize);
}

}  // namespace
