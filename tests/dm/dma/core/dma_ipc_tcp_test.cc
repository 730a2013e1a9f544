// Tests of the TCP event server and client on loopback: events from a client to the server and
// from the server to several clients, a stop request from another thread, frames whose bytes
// arrive one at a time or stop in the middle, and the server's limits: its loopback-only default
// address, the maximum frame length, the client limit and the drop of a client that stops reading.
//
// Peers that must misbehave are plain sockets of the test (RawPeer), which send exactly the bytes
// a case needs.
#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dm/dma/core/dma_ipc.h"
#include "dm/dma/core/dma_sm.h"
#include "tests/dm/dma/core/dma_ipc_fixture.h"
#include "tests/support/log_capture.h"

namespace {

using namespace tavi::test::ipc;
using namespace std::chrono_literals;

// A port that was free a moment ago.
int freePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length), 0);
    close(fd);
    return ntohs(address.sin_port);
}

std::vector<uint8_t> frameOf(const std::vector<uint8_t> &event, uint32_t length) {
    std::vector<uint8_t> frame;
    put32(frame, length);
    frame.insert(frame.end(), event.begin(), event.end());
    return frame;
}
std::vector<uint8_t> frameOf(const std::vector<uint8_t> &event) {
    return frameOf(event, static_cast<uint32_t>(event.size()));
}

// A plain socket connected to a port on a loopback address.
class RawPeer {
  public:
    explicit RawPeer(int port, const char *address = "127.0.0.1", int receiveBuffer = 0) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        if (receiveBuffer > 0) {
            setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        }
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, address, &remote.sin_addr);
        connected_ = connect(fd_, reinterpret_cast<sockaddr *>(&remote), sizeof remote) == 0;
        connectErrno_ = connected_ ? 0 : errno;
    }
    ~RawPeer() { shut(); }
    RawPeer(const RawPeer &) = delete;
    RawPeer &operator=(const RawPeer &) = delete;

    bool connected() const { return connected_; }
    int connectErrno() const { return connectErrno_; }
    int fd() const { return fd_; }
    void send(const std::vector<uint8_t> &bytes, size_t from = 0, size_t to = SIZE_MAX) {
        to = std::min(to, bytes.size());
        for (size_t at = from; at < to;) {
            const ssize_t n = ::send(fd_, bytes.data() + at, to - at, MSG_NOSIGNAL);
            ASSERT_GT(n, 0) << strerror(errno);
            at += static_cast<size_t>(n);
        }
    }
    void shut() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    // Whether the other side closed the connection within the time.
    bool closedWithin(std::chrono::milliseconds wait) const {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
            uint8_t scratch[65536];
            const ssize_t n = recv(fd_, scratch, sizeof scratch, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
        }
    }

  private:
    int fd_ = -1;
    bool connected_ = false;
    int connectErrno_ = 0;
};

// A blocking call on another thread, with a bound on how long a test waits for it.
template <typename F>
auto onThread(F f) {
    return std::async(std::launch::async, std::move(f));
}

struct ReadResult {
    int result;
    EventPtr event;
};

class IpcServerTest : public testing::Test {
  protected:
    void SetUp() override {
        port_ = freePort();
        server_ = ipc_initServer("127.0.0.1", port_);
        ASSERT_NE(server_, nullptr);
    }
    void TearDown() override {
        ipc_termServer(server_);
        ipc_setMaxFrameLength(0);
    }

    // One blocking read, bounded for the test's sake: a read that hangs is stopped and fails.
    ReadResult readBlocking(std::chrono::milliseconds bound = 5s) {
        auto pending = onThread([this] {
            DMA_Event *event = nullptr;
            const int result = ipc_serverReadEvent(server_, &event, 0);
            return ReadResult{result, EventPtr(event)};
        });
        if (pending.wait_for(bound) != std::future_status::ready) {
            ADD_FAILURE() << "the blocking read did not return";
            ipc_serverStopRead(server_);
        }
        return pending.get();
    }

    // Accepts until the server holds the number of clients.
    void awaitClients(int count) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (ipc_getNumberOfClients(server_) != count) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline)
                << ipc_getNumberOfClients(server_) << " clients";
            std::this_thread::sleep_for(5ms);
        }
    }

    // Connects peers one by one, each accepted before the next (the listening backlog is short).
    std::vector<std::unique_ptr<RawPeer>> connectPeers(int count) {
        std::vector<std::unique_ptr<RawPeer>> peers;
        for (int i = 0; i < count; ++i) {
            peers.push_back(std::make_unique<RawPeer>(port_));
            EXPECT_TRUE(peers.back()->connected());
            awaitClients(i + 1);
        }
        return peers;
    }

    int port_ = 0;
    IpcServer *server_ = nullptr;
    tavi::test::LogCapture log_;
};

// Events that cross the boundary of the transfer buffers and need a heap buffer.
std::vector<EventPtr> sampleEvents() {
    std::vector<EventPtr> events;
    events.push_back(makeEvent(0x401, {}));
    events.push_back(makeEvent(0x801, {{6, int32_t{-1}}, {0x1a, std::string("ab")}, {7, nullptr}}));
    events.push_back(makeEvent(0xa01, {{0x11, pattern(1460 - 20)}}));
    events.push_back(makeEvent(0xa01, {{0x11, pattern(1461 - 20)}}));
    events.push_back(makeEvent(0xa02, {{0x11, pattern(40000)}, {0x10, int32_t{3}}}));
    return events;
}

TEST_F(IpcServerTest, ClientEventsReachTheServer) {
    const int client = ipc_initClient("127.0.0.1", port_);
    ASSERT_GE(client, 0);
    EXPECT_TRUE(log_.contains("Initialized client on port")) << log_.dump();
    for (const EventPtr &event : sampleEvents()) {
        SCOPED_TRACE(describe(event.get()));
        ASSERT_EQ(ipc_clientPostEvent(client, event.get()), 1);
        ReadResult got = readBlocking();
        ASSERT_EQ(got.result, 1);
        EXPECT_EQ(describe(got.event.get()), describe(event.get()));
    }
    EXPECT_TRUE(log_.contains("connected fd")) << log_.dump();
    // Nothing more to read: a poll returns at once.
    DMA_Event *none = reinterpret_cast<DMA_Event *>(1);
    EXPECT_EQ(ipc_serverReadEvent(server_, &none, 1), 0);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(ipc_termClient(client), 0);
}

TEST_F(IpcServerTest, ServerEventsReachEveryClient) {
    int clients[3];
    for (int &c : clients) {
        c = ipc_initClient("127.0.0.1", port_);
        ASSERT_GE(c, 0);
    }
    awaitClients(3);
    for (const EventPtr &event : sampleEvents()) {
        SCOPED_TRACE(describe(event.get()));
        ASSERT_EQ(ipc_serverPostUiEvent(server_, event.get()), 1);
        for (int c : clients) {
            DMA_Event *got = nullptr;
            ASSERT_EQ(ipc_clientReadUiEvent(c, &got, 0), 1);
            EventPtr owned(got);
            EXPECT_EQ(describe(owned.get()), describe(event.get()));
        }
    }
    DMA_Event *none = reinterpret_cast<DMA_Event *>(1);
    EXPECT_EQ(ipc_clientReadUiEvent(clients[0], &none, 1), 0);
    EXPECT_EQ(none, nullptr);
    for (int c : clients) EXPECT_EQ(ipc_termClient(c), 0);
}

TEST_F(IpcServerTest, StopRequestEndsABlockedReadAndTheNextReadBlocksAgain) {
    auto first = onThread([this] {
        DMA_Event *event = reinterpret_cast<DMA_Event *>(1);
        const int result = ipc_serverReadEvent(server_, &event, 0);
        return ReadResult{result, EventPtr(event)};
    });
    EXPECT_EQ(first.wait_for(200ms), std::future_status::timeout);
    std::thread stopper([this] { EXPECT_EQ(ipc_serverStopRead(server_), 0); });
    stopper.join();
    ASSERT_EQ(first.wait_for(5s), std::future_status::ready);
    ReadResult stopped = first.get();
    EXPECT_EQ(stopped.result, 0);
    EXPECT_EQ(stopped.event, nullptr);
    EXPECT_TRUE(log_.contains("Received a request to interrupt the blocking wait"));

    auto second = onThread([this] {
        DMA_Event *event = nullptr;
        const int result = ipc_serverReadEvent(server_, &event, 0);
        return ReadResult{result, EventPtr(event)};
    });
    EXPECT_EQ(second.wait_for(300ms), std::future_status::timeout) << "the read did not block";
    const int client = ipc_initClient("127.0.0.1", port_);
    EventPtr event = makeEvent(0x102, {{1, int32_t{2}}});
    ASSERT_EQ(ipc_clientPostEvent(client, event.get()), 1);
    ASSERT_EQ(second.wait_for(5s), std::future_status::ready);
    ReadResult got = second.get();
    EXPECT_EQ(got.result, 1);
    EXPECT_EQ(describe(got.event.get()), describe(event.get()));
    ipc_termClient(client);

    // A request made while nobody waits ends the next wait.
    EXPECT_EQ(ipc_serverStopRead(server_), 0);
    EXPECT_EQ(readBlocking().result, 0);
}

// A frame whose bytes come one at a time is assembled, and a client that stops in the middle of
// its frame holds up neither another client nor the server.
TEST_F(IpcServerTest, FramesAreAssembledHoweverTheirBytesArrive) {
    EventPtr slowEvent = makeEvent(0x801, {{6, int32_t{-1}}, {0x1a, std::string("slow")}});
    EventPtr fastEvent = makeEvent(0x802, {{0x11, pattern(3000)}});
    const std::vector<uint8_t> slowFrame = frameOf(generate(slowEvent.get()));
    const std::vector<uint8_t> fastFrame = frameOf(generate(fastEvent.get()));

    RawPeer slow(port_);
    ASSERT_TRUE(slow.connected());
    awaitClients(1);
    slow.send(slowFrame, 0, 2);  // half the length prefix, then silence

    RawPeer fast(port_);
    ASSERT_TRUE(fast.connected());
    auto writer = std::thread([&] {
        // The length one byte at a time, then the body in uneven pieces.
        for (size_t i = 0; i < 4; ++i) {
            fast.send(fastFrame, i, i + 1);
            std::this_thread::sleep_for(10ms);
        }
        fast.send(fastFrame, 4, 5);
        std::this_thread::sleep_for(10ms);
        fast.send(fastFrame, 5, 1000);
        std::this_thread::sleep_for(10ms);
        fast.send(fastFrame, 1000);
    });
    ReadResult got = readBlocking();
    writer.join();
    ASSERT_EQ(got.result, 1);
    EXPECT_EQ(describe(got.event.get()), describe(fastEvent.get()));

    // The slow client's remaining bytes, one at a time, while the server waits in a read.
    auto slowWriter = std::thread([&] {
        for (size_t i = 2; i < slowFrame.size(); ++i) {
            slow.send(slowFrame, i, i + 1);
            std::this_thread::sleep_for(2ms);
        }
    });
    got = readBlocking();
    slowWriter.join();
    ASSERT_EQ(got.result, 1);
    EXPECT_EQ(describe(got.event.get()), describe(slowEvent.get()));
    EXPECT_EQ(ipc_getNumberOfClients(server_), 2);
}

TEST_F(IpcServerTest, PollReadsTakeInPartsAndReturnTheEventWhenWhole) {
    EventPtr event = makeEvent(0x501, {{3, int32_t{77}}});
    const std::vector<uint8_t> frame = frameOf(generate(event.get()));
    RawPeer peer(port_);
    awaitClients(1);
    DMA_Event *got = nullptr;
    for (size_t i = 0; i + 1 < frame.size(); ++i) {
        peer.send(frame, i, i + 1);
        std::this_thread::sleep_for(2ms);
        EXPECT_EQ(ipc_serverReadEvent(server_, &got, 1), 0) << "byte " << i;
        EXPECT_EQ(got, nullptr);
    }
    peer.send(frame, frame.size() - 1);
    int result = 0;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while ((result = ipc_serverReadEvent(server_, &got, 1)) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_EQ(result, 1);
    EventPtr owned(got);
    EXPECT_EQ(describe(owned.get()), describe(event.get()));
}

TEST_F(IpcServerTest, PeerClosingMidFrameFreesItsSlot) {
    EventPtr event = makeEvent(0xa01, {{0x11, pattern(2000)}});
    const std::vector<uint8_t> frame = frameOf(generate(event.get()));
    struct Cut {
        const char *name;
        size_t bytes;
    };
    const Cut cuts[] = {{"nothing sent", 0},
                        {"inside the length", 3},
                        {"after the length", 4},
                        {"inside the body", 1500}};
    for (const Cut &cut : cuts) {
        SCOPED_TRACE(cut.name);
        {
            RawPeer peer(port_);
            awaitClients(1);
            peer.send(frame, 0, cut.bytes);
            std::this_thread::sleep_for(20ms);
            DMA_Event *none = nullptr;
            // Whatever was sent is taken in; no event comes of it.
            ipc_serverReadEvent(server_, &none, 1);
            EXPECT_EQ(none, nullptr);
        }
        ReadResult got = readBlocking();
        EXPECT_EQ(got.result, 0);
        EXPECT_EQ(got.event, nullptr);
        EXPECT_EQ(ipc_getNumberOfClients(server_), 0);
    }
    // All eight slots are free again.
    std::vector<std::unique_ptr<RawPeer>> peers = connectPeers(IPC_MAX_CLIENTS);
}

TEST_F(IpcServerTest, FrameThatIsNoEventIsDroppedAndTheConnectionGoesOn) {
    RawPeer peer(port_);
    std::vector<uint8_t> bad;
    put32(bad, 0x401);
    put32(bad, 1);
    put32(bad, 1);
    put32(bad, 7);  // unknown kind
    put32(bad, 0);
    peer.send(frameOf(bad));
    peer.send(frameOf({}));  // an empty frame
    EventPtr good = makeEvent(0x402, {{1, int32_t{1}}});
    peer.send(frameOf(generate(good.get())));
    EXPECT_EQ(readBlocking().result, 0);
    EXPECT_EQ(readBlocking().result, 0);
    ReadResult got = readBlocking();
    ASSERT_EQ(got.result, 1);
    EXPECT_EQ(describe(got.event.get()), describe(good.get()));
}

TEST_F(IpcServerTest, FrameOverTheMaximumLengthClosesTheConnectionUnallocated) {
    struct Case {
        const char *name;
        uint32_t setting;      // 0: the default
        uint32_t eventLength;  // a valid event of this length
        uint32_t announced;    // what the frame announces
        bool accepted;
    };
    const Case cases[] = {
        {"default limit, largest event", 0, 65536, 65536, true},
        {"default limit, one byte more", 0, 65537, 65537, false},
        {"default limit, largest length", 0, 20, 0xFFFFFFFF, false},
        {"limit 100, 100 bytes", 100, 100, 100, true},
        {"limit 100, 101 bytes", 100, 101, 101, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ipc_setMaxFrameLength(c.setting);
        EventPtr event = makeEvent(0xa01, {{0x11, pattern(c.eventLength - 20)}});
        const std::vector<uint8_t> bytes = generate(event.get());
        ASSERT_EQ(bytes.size(), c.eventLength);
        RawPeer peer(port_);
        awaitClients(1);
        trackAllocations();
        peer.send(frameOf(bytes, c.announced), 0, c.accepted ? SIZE_MAX : 4);
        ReadResult got = readBlocking();
        const size_t largest = largestAllocation();
        if (c.accepted) {
            EXPECT_EQ(got.result, 1);
            EXPECT_EQ(describe(got.event.get()), describe(event.get()));
            peer.shut();
            EXPECT_EQ(readBlocking().result, 0);
        } else {
            EXPECT_EQ(got.result, 0);
            EXPECT_LT(largest, IPC_INLINE_BUFFER_SIZE) << "allocated for the announced length";
            EXPECT_TRUE(peer.closedWithin(2s));
        }
        EXPECT_EQ(ipc_getNumberOfClients(server_), 0);
    }
    // The setter returns the setting it replaced; 0 restores the default.
    EXPECT_EQ(ipc_setMaxFrameLength(0), 100u);
    EXPECT_EQ(ipc_setMaxFrameLength(0), static_cast<uint32_t>(IPC_DEFAULT_MAX_FRAME_LENGTH));
}

TEST_F(IpcServerTest, NinthConnectionIsClosedAndTheServerGoesOn) {
    std::vector<std::unique_ptr<RawPeer>> peers = connectPeers(IPC_MAX_CLIENTS);
    RawPeer ninth(port_);
    ASSERT_TRUE(ninth.connected());
    // The server sees the ninth connection in its next wait and closes it.
    DMA_Event *none = nullptr;
    EXPECT_EQ(ipc_serverReadEvent(server_, &none, 1), 0);
    EXPECT_TRUE(ninth.closedWithin(2s));
    EXPECT_EQ(ipc_getNumberOfClients(server_), IPC_MAX_CLIENTS);
    EXPECT_TRUE(log_.contains("fdAdd: reached maximum number of IPC clients - 8")) << log_.dump();
    EXPECT_TRUE(log_.contains("Error allocating space for the new IPC connection")) << log_.dump();

    EventPtr event = makeEvent(0x403, {{1, int32_t{8}}});
    peers[7]->send(frameOf(generate(event.get())));
    ReadResult got = readBlocking();
    ASSERT_EQ(got.result, 1);
    EXPECT_EQ(describe(got.event.get()), describe(event.get()));
    EXPECT_EQ(ipc_serverPostUiEvent(server_, event.get()), 1);
}

// A client that stops reading is dropped once it has taken no byte for two seconds; a client that
// reads gets every event meanwhile.
TEST_F(IpcServerTest, ClientThatStopsReadingIsDropped) {
    RawPeer stalled(port_, "127.0.0.1", 4096);
    ASSERT_TRUE(stalled.connected());
    const int reader = ipc_initClient("127.0.0.1", port_);
    ASSERT_GE(reader, 0);
    awaitClients(2);
    std::atomic<int> received{0};
    std::atomic<bool> done{false};
    std::thread readerThread([&] {
        while (!done) {
            DMA_Event *got = nullptr;
            const int r = ipc_clientReadUiEvent(reader, &got, 1);
            if (r == 1) {
                received++;
                DMA_freeEvent(got);
            } else {
                std::this_thread::sleep_for(1ms);
            }
        }
    });
    EventPtr event = makeEvent(0xa01, {{0x11, pattern(60000)}});
    int posted = 0;
    int last = 1;
    // A full socket that cannot take the length either only misses that event.
    while ((last == 1 || last == -EAGAIN) && posted < 2000) {
        last = ipc_serverPostUiEvent(server_, event.get());
        posted++;
    }
    EXPECT_EQ(last, -ETIMEDOUT);
    EXPECT_EQ(ipc_getNumberOfClients(server_), 1);
    EXPECT_TRUE(stalled.closedWithin(10s));  // after the bytes it had not read
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (received < posted && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    done = true;
    readerThread.join();
    EXPECT_EQ(received.load(), posted);
    EXPECT_TRUE(log_.contains("dropping it")) << log_.dump();
    // The remaining client still gets events.
    EXPECT_EQ(ipc_serverPostUiEvent(server_, event.get()), 1);
    ipc_termClient(reader);
}

TEST(IpcServerAddress, NullAddressListensOnLoopbackOnly) {
    const int port = freePort();
    IpcServer *server = ipc_initServer(nullptr, port);
    ASSERT_NE(server, nullptr);
    RawPeer local(port, "127.0.0.1");
    EXPECT_TRUE(local.connected());
    // Another loopback address reaches a server on every interface, not one on 127.0.0.1.
    RawPeer other(port, "127.0.0.2");
    EXPECT_FALSE(other.connected());
    EXPECT_EQ(other.connectErrno(), ECONNREFUSED);
    EXPECT_EQ(ipc_getNumberOfClients(server), 1);
    ipc_termServer(server);
    EXPECT_TRUE(local.closedWithin(2s)) << "the server's end of a connection stays open";
}

TEST(IpcOpening, FailuresAreLoggedAndReturnNothing) {
    tavi::test::LogCapture log;
    const int port = freePort();
    EXPECT_EQ(ipc_initServer("999.0.0.1", port), nullptr);
    EXPECT_TRUE(log.contains("IPC: inet_aton 999.0.0.1")) << log.dump();

    IpcServer *first = ipc_initServer("127.0.0.1", port);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(ipc_initServer("127.0.0.1", port), nullptr);
    EXPECT_TRUE(log.contains("IPC: socket--bind")) << log.dump();
    EXPECT_EQ(ipc_initServer("127.0.0.1", 70000), nullptr);
    ipc_termServer(first);
    ipc_termServer(nullptr);

    EXPECT_EQ(ipc_initClient("127.0.0.1", port), -1);
    EXPECT_TRUE(log.contains("Connect ")) << log.dump();
    EXPECT_EQ(ipc_initClient("not an address", port), -1);
    EXPECT_EQ(ipc_initClient(nullptr, port), -1);
    EXPECT_EQ(ipc_termClient(-7), -7);
    EXPECT_EQ(ipc_termClient(-1), -1);
}

// The client's read against a plain listening socket of the test.
class IpcClientReadTest : public testing::Test {
  protected:
    void SetUp() override {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        ASSERT_EQ(listen(listener_, 1), 0);
        socklen_t length = sizeof address;
        ASSERT_EQ(getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length), 0);
        client_ = ipc_initClient("127.0.0.1", ntohs(address.sin_port));
        ASSERT_GE(client_, 0);
        peer_ = accept(listener_, nullptr, nullptr);
        ASSERT_GE(peer_, 0);
    }
    void TearDown() override {
        if (peer_ >= 0) close(peer_);
        close(listener_);
        ipc_termClient(client_);
        ipc_setMaxFrameLength(0);
    }
    void sendBytes(const std::vector<uint8_t> &bytes, size_t from, size_t to) {
        ASSERT_EQ(::send(peer_, bytes.data() + from, to - from, MSG_NOSIGNAL),
                  static_cast<ssize_t>(to - from));
    }

    int listener_ = -1;
    int client_ = -1;
    int peer_ = -1;
};

TEST_F(IpcClientReadTest, FrameSentOneByteAtATimeIsAssembled) {
    EventPtr event = makeEvent(0x821, {{0x60, int32_t{4}}, {0x63, pattern(1500)}});
    const std::vector<uint8_t> frame = frameOf(generate(event.get()));
    for (int poll : {0, 1}) {
        SCOPED_TRACE(poll);
        std::thread writer([&] {
            for (size_t i = 0; i < frame.size(); ++i) {
                sendBytes(frame, i, i + 1);
                if (i < 8) std::this_thread::sleep_for(5ms);
            }
        });
        if (poll != 0) std::this_thread::sleep_for(2ms);  // the first byte is there
        DMA_Event *got = nullptr;
        int result = 0;
        while ((result = ipc_clientReadUiEvent(client_, &got, poll)) == 0 && poll != 0) {
            std::this_thread::sleep_for(1ms);
        }
        writer.join();
        ASSERT_EQ(result, 1);
        EventPtr owned(got);
        EXPECT_EQ(describe(owned.get()), describe(event.get()));
    }
}

TEST_F(IpcClientReadTest, RefusesFramesOverTheLimitAndReportsClosedConnections) {
    std::vector<uint8_t> prefix;
    put32(prefix, 0x7FFFFFFF);
    sendBytes(prefix, 0, 4);
    trackAllocations();
    DMA_Event *got = reinterpret_cast<DMA_Event *>(1);
    EXPECT_EQ(ipc_clientReadUiEvent(client_, &got, 0), -EMSGSIZE);
    EXPECT_LT(largestAllocation(), IPC_INLINE_BUFFER_SIZE);
    EXPECT_EQ(got, nullptr);

    // A frame cut by the peer's close.
    EventPtr event = makeEvent(0x821, {{0x63, pattern(100)}});
    const std::vector<uint8_t> frame = frameOf(generate(event.get()));
    sendBytes(frame, 0, 50);
    close(peer_);
    peer_ = -1;
    EXPECT_EQ(ipc_clientReadUiEvent(client_, &got, 0), 0);
    EXPECT_EQ(ipc_clientReadUiEvent(client_, &got, 1), 0);
    EXPECT_EQ(got, nullptr);
}

TEST_F(IpcClientReadTest, PostToAClosedPeerFailsWithoutASignal) {
    close(peer_);
    peer_ = -1;
    EventPtr event = makeEvent(0x401, {});
    int result = 1;
    // The first send may still be taken by the kernel; a later one sees the reset.
    for (int i = 0; i < 50 && result == 1; ++i) {
        result = ipc_clientPostEvent(client_, event.get());
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_LT(result, 0);
}

// The client does not wait for a peer that takes nothing: a send that would block fails.
TEST_F(IpcClientReadTest, PostThatWouldBlockFails) {
    EventPtr event = makeEvent(0xa01, {{0x11, pattern(60000)}});
    int result = 1;
    for (int i = 0; i < 2000 && result == 1; ++i)
        result = ipc_clientPostEvent(client_, event.get());
    EXPECT_EQ(result, -EAGAIN);
}

// Out of memory for the heap buffer of a long event: the post sends nothing and reports it; the
// server cannot take the frame in and closes that connection, and nothing leaks.
TEST_F(IpcServerTest, OutOfMemoryForLongEvents) {
    using tavi::test::allocFaults;
    const int client = ipc_initClient("127.0.0.1", port_);
    ASSERT_GE(client, 0);
    awaitClients(1);
    EventPtr longEvent = makeEvent(0xa01, {{0x11, pattern(3000)}});
    EventPtr shortEvent = makeEvent(0x401, {});

    allocFaults().failOnce(0);
    EXPECT_EQ(ipc_clientPostEvent(client, longEvent.get()), 0);
    allocFaults().disarm();
    allocFaults().failOnce(0);
    EXPECT_EQ(ipc_serverPostUiEvent(server_, longEvent.get()), 0);
    allocFaults().disarm();
    EXPECT_TRUE(log_.contains("The transmitted event buffer allocation failed")) << log_.dump();
    // Neither side sent a byte of it: the short event is the next on both.
    ASSERT_EQ(ipc_serverPostUiEvent(server_, shortEvent.get()), 1);
    DMA_Event *got = nullptr;
    ASSERT_EQ(ipc_clientReadUiEvent(client, &got, 0), 1);
    EXPECT_EQ(describe(got), describe(shortEvent.get()));
    DMA_freeEvent(got);
    ASSERT_EQ(ipc_clientPostEvent(client, shortEvent.get()), 1);
    ReadResult read = readBlocking();
    ASSERT_EQ(read.result, 1);
    EXPECT_EQ(describe(read.event.get()), describe(shortEvent.get()));

    // The server's buffer for the long frame cannot be had.
    ASSERT_EQ(ipc_clientPostEvent(client, longEvent.get()), 1);
    std::this_thread::sleep_for(20ms);
    allocFaults().failFrom(0);
    DMA_Event *none = nullptr;
    const int result = ipc_serverReadEvent(server_, &none, 1);
    allocFaults().disarm();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(none, nullptr);
    EXPECT_TRUE(log_.contains("The received event buffer allocation failed")) << log_.dump();
    EXPECT_EQ(ipc_getNumberOfClients(server_), 0);
    ipc_termClient(client);
}

TEST(IpcOpening, OutOfMemoryForTheServerRecord) {
    tavi::test::allocFaults().failOnce(0);
    EXPECT_EQ(ipc_initServer("127.0.0.1", freePort()), nullptr);
    tavi::test::allocFaults().disarm();
}

}  // namespace
