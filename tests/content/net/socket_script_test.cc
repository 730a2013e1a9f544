// Tests of the socket script service on the wire: the byte layouts of integers, floats and strings
// in both byte orders, all-or-nothing reads, handles that name nothing, flushing every socket, and
// closing every socket with the service.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "content/net/rj_socket_script.h"
#include "tests/content/net/net_test.h"
#include "tests/support/tcp_peer.h"

namespace {

using namespace std::chrono_literals;
using tavi::test::TcpPeer;
using tavi::test::net::waitFor;

// Owns one service for a scope. The tests declare it after their TcpPeer, so it is released first,
// while the peer can still see its sockets close.
struct Service {
    IRJSocketScript *s = nullptr;
    Service() { EXPECT_EQ(0, CreateIRJSocketScript(&s)); }
    ~Service() {
        if (s != nullptr) s->Release();
    }
    IRJSocketScript *operator->() const { return s; }
};

// Returns only the count of received bytes waiting on the socket. It stays 0 if the handle names
// nothing, so a wait for a larger count then runs into its deadline.
int recvSize(IRJSocketScript *s, int32_t h) {
    int r = 0, w = 0, e = 0;
    s->GetStatus(h, &r, &w, &e);
    return r;
}

// Opens a socket to the peer and waits for the connection.
int32_t connectTo(IRJSocketScript *s, TcpPeer &peer) {
    // The handle comes back before the connection stands, hence the polling below. The checks are
    // EXPECT because the fatal ASSERT macros need a void function, so after a failed connection
    // the test goes on with the handle.
    int32_t h = s->OpenTCPClient("127.0.0.1", peer.port());
    EXPECT_NE(0, h);
    int r, w, e;
    EXPECT_TRUE(waitFor([&] { return s->GetStatus(h, &r, &w, &e) == kRjSocketConnected; }));
    EXPECT_TRUE(peer.waitAccepted());
    return h;
}

// Builds the string byte by byte, so zero bytes are kept and values above 0x7F need no cast at the
// call.
std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s.push_back(static_cast<char>(b));
    return s;
}

// All cases run over one connection, and the byte order is set anew for each. The order therefore
// has to act on the next write and not only on a fresh socket.
TEST(SocketScript, WritesValuesInTheSocketsByteOrder) {
    struct Case {
        const char *what;
        int endian;
        std::function<int(IRJSocketScript *, int32_t)> write;
        int result;
        // Exactly the bytes this case adds to the stream, empty where the write is refused or the
        // text is empty.
        std::string wire;
    };
    // Order 1 is big endian, 0 and 2 are little endian, and other values are refused for anything
    // wider than a byte. 300 is 0x12C, so a byte write leaves 0x2C. 1.0 is 0x3F800000 as a single
    // and 0x3FF0000000000000 as a double.
    const std::vector<Case> cases = {
        {"long big", 1, [](auto *s, auto h) { return s->WriteInt(h, 0x12345678, kRjIntLong); }, 1,
         bytes({0x12, 0x34, 0x56, 0x78})},
        {"long little 0", 0, [](auto *s, auto h) { return s->WriteInt(h, 0x12345678, kRjIntLong); },
         1, bytes({0x78, 0x56, 0x34, 0x12})},
        {"long little 2", 2, [](auto *s, auto h) { return s->WriteInt(h, 0x12345678, kRjIntLong); },
         1, bytes({0x78, 0x56, 0x34, 0x12})},
        {"byte keeps the low 8 bits", 1,
         [](auto *s, auto h) { return s->WriteInt(h, 300, kRjIntByte); }, 1, bytes({0x2C})},
        {"byte ignores the order", 7,
         [](auto *s, auto h) { return s->WriteInt(h, 0x41, kRjIntByteToo); }, 1, "A"},
        {"unsigned short of -1", 1,
         [](auto *s, auto h) { return s->WriteInt(h, -1, kRjIntUShort); }, 1, bytes({0xFF, 0xFF})},
        {"short little", 0, [](auto *s, auto h) { return s->WriteInt(h, 0x0102, kRjIntShort); }, 1,
         bytes({0x02, 0x01})},
        {"single big", 1, [](auto *s, auto h) { return s->WriteFloat(h, 1.0f, kRjFloatSingle); }, 1,
         bytes({0x3F, 0x80, 0, 0})},
        {"double big", 1, [](auto *s, auto h) { return s->WriteFloat(h, 1.0f, kRjFloatDouble); }, 1,
         bytes({0x3F, 0xF0, 0, 0, 0, 0, 0, 0})},
        {"single little", 0, [](auto *s, auto h) { return s->WriteFloat(h, 1.0f, kRjFloatSingle); },
         1, bytes({0, 0, 0x80, 0x3F})},
        {"unknown order refused", 5, [](auto *s, auto h) { return s->WriteInt(h, 7, kRjIntLong); },
         0, ""},
        {"unknown order float refused", 5,
         [](auto *s, auto h) { return s->WriteFloat(h, 1.0f, kRjFloatSingle); }, 0, ""},
        {"unknown int type", 1, [](auto *s, auto h) { return s->WriteInt(h, 7, 5); }, 0, ""},
        {"unknown float type", 1, [](auto *s, auto h) { return s->WriteFloat(h, 1.0f, 3); }, 0, ""},
        {"text", 1, [](auto *s, auto h) { return s->WriteStr(h, "hi", kRjCodeNative); }, 1, "hi"},
        {"empty text", 1, [](auto *s, auto h) { return s->WriteStr(h, "", kRjCodeNative); }, 1, ""},
        {"16-bit text cannot be converted", 1,
         [](auto *s, auto h) { return s->WriteStr(h, "hi", kRjCodeUtf16); }, 0, ""},
        {"null text", 1, [](auto *s, auto h) { return s->WriteStr(h, nullptr, kRjCodeNative); }, 0,
         ""},
    };
    TcpPeer peer;
    Service service;
    int32_t h = connectTo(service.s, peer);
    // Grows with each case, because the peer's received text runs from the start of the
    // connection.
    std::string expected;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        service->SetEndian(h, c.endian);
        EXPECT_EQ(c.result, c.write(service.s, h));
        // Short writes after the first bytes of a connection are held back, so without this flush
        // the wait below would time out.
        service->SendFlushAll();
        expected += c.wire;
        // For a refused write this asks for a count already reached and does not wait. A stray
        // byte that arrives late still shows in the next case's comparison.
        ASSERT_TRUE(peer.waitReceived(expected.size()));
        EXPECT_EQ(expected, peer.received());
    }
}

TEST(SocketScript, ReadsValuesAllOrNothing) {
    struct Case {
        const char *what;
        std::string queued;
        int endian;
        bool isFloat;
        int type;
        int result;
        double value;  // the output, or the untouched 99 when nothing was read
        int left;      // bytes still queued
    };
    // The bytes FF FE in big endian are -2 as a signed short and 65534 as an unsigned one. A byte
    // is read unsigned, so F0 gives 240. The little endian single 00 00 C0 3F is 0x3FC00000, which
    // is 1.5.
    const std::vector<Case> cases = {
        {"signed short", bytes({0xFF, 0xFE}), 1, false, kRjIntShort, 1, -2, 0},
        {"unsigned short", bytes({0xFF, 0xFE}), 1, false, kRjIntUShort, 1, 65534, 0},
        {"long big", bytes({0x12, 0x34, 0x56, 0x78}), 1, false, kRjIntLong, 1, 0x12345678, 0},
        {"long little", bytes({0x78, 0x56, 0x34, 0x12}), 2, false, kRjIntLong, 1, 0x12345678, 0},
        {"byte", bytes({0xF0, 0x01}), 1, false, kRjIntByte, 1, 240, 1},
        {"too few for a long", bytes({1, 2, 3}), 1, false, kRjIntLong, 0, 99, 3},
        {"unknown order takes nothing", bytes({1, 2}), 9, false, kRjIntShort, 0, 99, 2},
        {"unknown order still reads a byte", bytes({5}), 9, false, kRjIntByte, 1, 5, 0},
        {"unknown type", bytes({5}), 1, false, 6, 0, 99, 1},
        {"single big", bytes({0x3F, 0x80, 0, 0}), 1, true, kRjFloatSingle, 1, 1.0, 0},
        {"double big narrows", bytes({0x3F, 0xF0, 0, 0, 0, 0, 0, 0}), 1, true, kRjFloatDouble, 1,
         1.0, 0},
        {"single little", bytes({0, 0, 0xC0, 0x3F}), 0, true, kRjFloatSingle, 1, 1.5, 0},
        {"too few for a double", bytes({0x3F, 0xF0, 0}), 1, true, kRjFloatDouble, 0, 99, 3},
    };
    // Each case has its own connection, since bytes left by a refused read would otherwise lead
    // the next case's input.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TcpPeer peer;
        Service service;
        int32_t h = connectTo(service.s, peer);
        service->SetEndian(h, c.endian);
        ASSERT_TRUE(peer.send(c.queued));
        // Waits for the whole input, so that a refused read means too few bytes were sent and not
        // that some were still on their way.
        ASSERT_TRUE(
            waitFor([&] { return recvSize(service.s, h) == static_cast<int>(c.queued.size()); }));
        if (c.isFloat) {
            float out = 99;
            EXPECT_EQ(c.result, service->ReadFloat(h, &out, c.type));
            // The values in the table, 99 included, are exact as floats, so plain equality holds.
            EXPECT_EQ(static_cast<float>(c.value), out);
        } else {
            int out = 99;
            EXPECT_EQ(c.result, service->ReadInt(h, &out, c.type));
            EXPECT_EQ(static_cast<int>(c.value), out);
        }
        EXPECT_EQ(c.left, recvSize(service.s, h));
        // A null output is refused even when a byte is waiting, as after the "byte" case, where
        // one is left.
        EXPECT_EQ(0, service->ReadInt(h, nullptr, kRjIntByte));
    }
}

TEST(SocketScript, ReadsTextsOfAGivenLength) {
    TcpPeer peer;
    Service service;
    int32_t h = connectTo(service.s, peer);
    ASSERT_TRUE(peer.send("abcdef"));
    ASSERT_TRUE(waitFor([&] { return recvSize(service.s, h) == 6; }));
    // A marker that is never dereferenced. The null seen after the failed call proves that ReadStr
    // sets the output even on failure.
    char *text = reinterpret_cast<char *>(1);
    EXPECT_EQ(0, service->ReadStr(h, &text, -1, kRjCodeNative));
    EXPECT_EQ(nullptr, text);
    // Length 0 succeeds with an empty text, not null, and takes no bytes.
    EXPECT_EQ(1, service->ReadStr(h, &text, 0, kRjCodeNative));
    ASSERT_NE(nullptr, text);
    EXPECT_STREQ("", text);
    EXPECT_EQ(1, service->ReadStr(h, &text, 4, kRjCodeNative));  // the previous text is given back
    ASSERT_NE(nullptr, text);
    EXPECT_STREQ("abcd", text);
    service->ReleaseStr(h);
    // Asking for three with two queued fails and keeps both.
    EXPECT_EQ(0, service->ReadStr(h, &text, 3, kRjCodeNative));  // two bytes left
    EXPECT_EQ(2, recvSize(service.s, h));
    // A refused conversion differs from a short queue: the call answers 0, yet the two bytes are
    // gone.
    EXPECT_EQ(0, service->ReadStr(h, &text, 2, kRjCodeUtf16));  // no conversion to the own code
    EXPECT_EQ(0, recvSize(service.s, h));
    EXPECT_EQ(0, service->ReadStr(h, nullptr, 0, kRjCodeNative));
    // The repeated call finds no text left to give back and must be harmless.
    service->ReleaseStr(h);
    service->ReleaseStr(h);
}

TEST(SocketScript, HandlesThatNameNothingGiveTheFailureValues) {
    TcpPeer peer;
    Service service;
    Service other;
    int32_t h = connectTo(service.s, peer);
    // A fresh socket starts with order 1. Handles that name nothing answer 1 as well, so this
    // value cannot tell them apart.
    EXPECT_EQ(1, service->GetEndian(h));
    // Handles must not coincide between services: if this one equalled h, the loop would find a
    // connected socket.
    int32_t foreign = other->OpenTCPClient("127.0.0.1", peer.port());
    ASSERT_NE(0, foreign);
    int32_t closed = service->OpenTCPClient("127.0.0.1", peer.port());
    ASSERT_NE(0, closed);
    service->Close(closed);
    for (int32_t bad : {0, -1, closed, foreign, h + 1000}) {
        SCOPED_TRACE(bad);
        // Starting at 5 shows that GetStatus itself writes the zeros.
        int r = 5, w = 5, e = 5;
        EXPECT_EQ(0, service->GetStatus(bad, &r, &w, &e));
        EXPECT_EQ(0, r + w + e);
        EXPECT_EQ(1, service->GetEndian(bad));
        service->SetEndian(bad, 0);
        int out = 99;
        EXPECT_EQ(0, service->ReadInt(bad, &out, kRjIntByte));
        EXPECT_EQ(0, service->PeekBuffer(bad, &out, 0));
        // ReadInt and PeekBuffer leave the output alone on failure, while ReadStr below sets it to
        // null.
        EXPECT_EQ(99, out);
        char *text = reinterpret_cast<char *>(1);
        EXPECT_EQ(0, service->ReadStr(bad, &text, 0, kRjCodeNative));
        EXPECT_EQ(nullptr, text);
        EXPECT_EQ(0, service->WriteInt(bad, 1, kRjIntByte));
        EXPECT_EQ(0, service->WriteStr(bad, "x", kRjCodeNative));
        EXPECT_EQ(0, service->GetSendMax(bad));
        EXPECT_EQ(0, service->GetRecvMax(bad));
        service->ReleaseStr(bad);
        service->Close(bad);
    }
    // Closing the bad handles must not have touched the live socket. The three size outputs may be
    // null.
    EXPECT_EQ(kRjSocketConnected, service->GetStatus(h, nullptr, nullptr, nullptr));
    EXPECT_EQ(0, service->OpenTCPClient(nullptr, 80));
    PZGUID id{};
    void *out = &id;
    EXPECT_EQ(-1, service->QueryInterface(id, &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(-1, CreateIRJSocketScript(nullptr));
    EXPECT_EQ(1, RJSocketScriptInitialize());
    RJSocketScriptUninitialize();
}

TEST(SocketScript, PeekBufferGivesBytesAsUnsignedValues) {
    TcpPeer peer;
    Service service;
    int32_t h = connectTo(service.s, peer);
    ASSERT_TRUE(peer.send(bytes({0xFE, 0x01})));
    ASSERT_TRUE(waitFor([&] { return recvSize(service.s, h) == 2; }));
    // 0xFE taken as a signed char would give -2, so the expected 254 shows that no sign is carried
    // over.
    int out = -5;
    EXPECT_EQ(1, service->PeekBuffer(h, &out, 0));
    EXPECT_EQ(254, out);
    // Offset 2 is one past the two queued bytes, so the call fails and the output keeps 254.
    EXPECT_EQ(0, service->PeekBuffer(h, &out, 2));
    EXPECT_EQ(254, out);
    EXPECT_EQ(2, recvSize(service.s, h));
}

TEST(SocketScript, FlushAllSendsEveryGatheredWriteAndDestroyingClosesEverySocket) {
    TcpPeer a, b;
    // Held on the heap so that it can be destroyed in mid-test while both peers are still there to
    // notice.
    auto service = std::make_unique<Service>();
    int32_t ha = connectTo(service->s, a);
    int32_t hb = connectTo(service->s, b);
    // The first bytes of a connection go out by themselves; later short writes wait.
    EXPECT_EQ(1, (*service)->WriteInt(ha, 'a', kRjIntByte));
    EXPECT_EQ(1, (*service)->WriteInt(hb, 'b', kRjIntByte));
    // The first bytes must have left before the next writes, or they could go out together.
    ASSERT_TRUE(a.waitReceived(1));
    ASSERT_TRUE(b.waitReceived(1));
    EXPECT_EQ(1, (*service)->WriteStr(ha, "AA", kRjCodeNative));
    EXPECT_EQ(1, (*service)->WriteStr(hb, "BB", kRjCodeNative));
    // There is no event to poll for when nothing should happen, so a fixed pause stands in.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ("a", a.received());
    EXPECT_EQ("b", b.received());
    (*service)->SendFlushAll();
    ASSERT_TRUE(a.waitReceived(3));
    ASSERT_TRUE(b.waitReceived(3));
    EXPECT_EQ("aAA", a.received());
    EXPECT_EQ("bBB", b.received());
    // No socket was closed by hand, so the end of stream at both peers comes from releasing the
    // service.
    service.reset();
    EXPECT_TRUE(a.waitEndOfStream());
    EXPECT_TRUE(b.waitEndOfStream());
}

}  // namespace
