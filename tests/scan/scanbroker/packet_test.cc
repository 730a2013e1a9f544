// Packet framing of the scan daemon over a socket pair: assembly of packets that arrive in
// pieces, the largest payload, complete sends on a socket that takes little at a time, and the
// payload cursor.
#include "scan/scanbroker/packet.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

using namespace scanbroker;

namespace {

// Checks framing by putting a Connection on one end of a socket pair and raw bytes on the other. A
// packet is a two-byte payload length, a two-byte type, both most significant byte first, and then
// the payload. Tests write or read these bytes through peer_ and compare them with what
// receivePacket and sendPacket make of them. Transfers that may exceed the socket buffers use a
// second thread, since one thread would block with nobody at the other end. The string cursor,
// byte order and constants are tested without a socket.
class PacketTest : public ::testing::Test {
  protected:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        conn_ = connNew(fds[0]);
        ASSERT_NE(conn_, nullptr);
        peer_ = fds[1];
    }
    void TearDown() override {
        connFree(conn_);
        // A test that closes the peer itself sets peer_ to -1, so the same descriptor number is
        // not closed twice.
        if (peer_ >= 0) close(peer_);
    }
    void peerWrite(const std::vector<unsigned char> &bytes) {
        // The socket is blocking, so a single write normally waits until everything has been
        // taken. Large data therefore needs a reader running at the same time.
        ASSERT_EQ(write(peer_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    std::vector<unsigned char> peerRead(size_t n) {
        std::vector<unsigned char> out(n);
        size_t done = 0;
        while (done < n) {
            ssize_t r = read(peer_, out.data() + done, n - done);
            // End of stream or an error ends the loop early, and the caller sees this as a result
            // shorter than n.
            if (r <= 0) break;
            done += static_cast<size_t>(r);
        }
        out.resize(done);
        return out;
    }

    Connection *conn_ = nullptr;
    int peer_ = -1;
};

TEST_F(PacketTest, PacketInPiecesIsAssembledAcrossPolls) {
    // Must answer without waiting for data: nothing has been sent yet, and this same thread does
    // the sending.
    EXPECT_FALSE(connHasPacket(conn_));
    peerWrite({0x00});
    EXPECT_FALSE(connHasPacket(conn_));
    // Together with the earlier 0x00 the header is now 00 03 2a 40, that is length 3 and type
    // 0x2a40, but only one of the three payload bytes is there.
    peerWrite({0x03, 0x2a, 0x40, 'a'});
    EXPECT_FALSE(connHasPacket(conn_));
    peerWrite({'b'});
    EXPECT_FALSE(connHasPacket(conn_));
    // The first zero completes the payload "ab\0"; the other two are the length of the next
    // packet.
    peerWrite({0x00, 0x00, 0x00});  // rest of this packet and the start of the next
    EXPECT_TRUE(connHasPacket(conn_));
    Packet *p = receivePacket(conn_);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->type, 0x2a40);
    ASSERT_EQ(p->length, 3);
    // The explicit length 3 makes the comparison include the NUL, at which a plain C string would
    // end.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(p->payload), 3), std::string("ab\0", 3));

    // The following bytes stay for the next packet: an empty READY.
    peerWrite({0x24, 0x00});
    p = receivePacket(conn_);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->type, CMD_READY);
    EXPECT_EQ(p->length, 0);
    EXPECT_FALSE(connBroken(conn_));

    // End of stream closes the connection.
    close(peer_);
    peer_ = -1;
    EXPECT_EQ(receivePacket(conn_), nullptr);
    EXPECT_TRUE(connBroken(conn_));
    EXPECT_FALSE(sendPacket(conn_, CMD_READY, 0, nullptr));
}

TEST_F(PacketTest, LargestPayloadBothWays) {
    std::vector<unsigned char> payload(kMaxPayload);
    // Since 7 is odd, the pattern repeats only after 256 bytes, so a lost or shifted piece shows
    // up in the comparison.
    for (size_t i = 0; i < payload.size(); i++) payload[i] = static_cast<unsigned char>(i * 7);
    std::vector<unsigned char> received;
    std::thread reader([&] { received = peerRead(4 + kMaxPayload); });
    EXPECT_TRUE(sendPacket(conn_, MSG_SCAN_ERROR, payload.size(), payload.data()));
    reader.join();
    ASSERT_EQ(received.size(), 4 + kMaxPayload);
    EXPECT_EQ(received[0], 0xFF);
    EXPECT_EQ(received[1], 0xFF);
    EXPECT_EQ(received[2], 0x2d);
    EXPECT_EQ(received[3], 0x02);
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), received.begin() + 4));
    // 65536 does not fit the two length bytes, where it would be cut to 0, so the send has to be
    // refused.
    EXPECT_FALSE(sendPacket(conn_, MSG_SCAN_ERROR, kMaxPayload + 1, payload.data()));

    std::vector<unsigned char> incoming(4 + payload.size());
    incoming[0] = 0xFF;
    incoming[1] = 0xFF;
    incoming[2] = 0x2a;
    incoming[3] = 0x01;
    std::copy(payload.begin(), payload.end(), incoming.begin() + 4);
    std::thread writer([&] { peerWrite(incoming); });
    Packet *p = receivePacket(conn_);
    // Joined before the assertions, because a fatal one returns at once, and destroying a thread
    // that was not joined ends the program.
    writer.join();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->length, 0xFFFF);
    EXPECT_EQ(p->type, CMD_SCAN_DIR);
    EXPECT_EQ(memcmp(p->payload, payload.data(), payload.size()), 0);
}

TEST_F(PacketTest, SlowReaderStillGetsWholePackets) {
    int small = 4096;
    // With small buffers on both ends a 60000-byte payload cannot be handed over in one go, so
    // sendPacket has to carry on after partial writes.
    setsockopt(conn_->socket, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(peer_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    std::vector<unsigned char> payload(60000, 0x5a);
    std::vector<unsigned char> received;
    std::thread reader([&] {
        while (received.size() < 3 * (4 + payload.size())) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            unsigned char chunk[1500];
            ssize_t n = read(peer_, chunk, sizeof chunk);
            if (n <= 0) break;
            received.insert(received.end(), chunk, chunk + n);
        }
    });
    for (int i = 0; i < 3; i++) {
        EXPECT_TRUE(sendPacket(conn_, MSG_SCAN_ERROR, payload.size(), payload.data()));
    }
    reader.join();
    ASSERT_EQ(received.size(), 3 * (4 + payload.size()));
    for (int i = 0; i < 3; i++) {
        // Packets start at 0, 60004 and 120008. One byte lost or doubled would move the later
        // headers away from these places. The length 60000 is 0xEA60, sent as EA 60.
        size_t at = static_cast<size_t>(i) * (4 + payload.size());
        EXPECT_EQ(received[at], 60000 >> 8);
        EXPECT_EQ(received[at + 1], 60000 & 0xFF);
        EXPECT_EQ(received[at + 4], 0x5a);
    }
}

// Each string taken uses up its NUL as well: 6 bytes less "a" and its NUL leave 4, less "bc" and
// its NUL leave 1.
TEST(TakeStringTest, Cursor) {
    const unsigned char payload[] = {'a', 0, 'b', 'c', 0, 'd'};
    const unsigned char *cursor = payload;
    size_t remaining = sizeof payload;
    EXPECT_STREQ(takeString(&cursor, &remaining), "a");
    EXPECT_EQ(remaining, 4u);
    EXPECT_STREQ(takeString(&cursor, &remaining), "bc");
    EXPECT_EQ(remaining, 1u);
    EXPECT_EQ(takeString(&cursor, &remaining), nullptr);  // no NUL in what is left
    EXPECT_EQ(remaining, 1u);
    // The byte 'd' is still in the array, but a remaining count of 0 must stop the search before
    // it is read.
    remaining = 0;
    EXPECT_EQ(takeString(&cursor, &remaining), nullptr);
}

TEST(ByteOrderTest, SixtyFourBitsMostSignificantFirst) {
    // 4294967296 is 2 to the power 32, so its single set bit belongs in the fourth byte. Swapping
    // only the halves, or only the bytes within them, would put it elsewhere.
    uint64_t net = hostToNet64(4294967296ull);
    const auto *b = reinterpret_cast<const unsigned char *>(&net);
    const unsigned char expected[8] = {0, 0, 0, 1, 0, 0, 0, 0};
    EXPECT_EQ(memcmp(b, expected, 8), 0);
    unsigned char out[8];
    putU64(out, 0x0102030405060708ull);
    const unsigned char ordered[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(memcmp(out, ordered, 8), 0);
}

// Clients speak these exact numbers: each named value keeps its raw number.
TEST(WireValuesTest, RawNumbersPeersRelyOn) {
    // The numbers are written out again so that changing a constant fails here. 1001 stands under
    // two names, so a number alone does not identify a result.
    struct Case {
        uint32_t named, raw;
    } cases[] = {
        {CMD_READY, 0x2400},
        {CMD_CONFIG, 0x2800},
        {CMD_SCAN_FILE, 0x2a00},
        {CMD_SCAN_DIR, 0x2a01},
        {CMD_CLEAR_DATA, 0x2a20},
        {CMD_CAN_SCAN_FILE, 0x2a40},
        {CMD_UPDATE, 0x2a80},
        {CMD_UPDATE_FILE, 0x2a90},
        {RSP_SCAN_FILE, 0x2b00},
        {RSP_SCAN_DIR, 0x2b01},
        {RSP_CLEAR_DATA, 0x2b20},
        {RSP_CAN_SCAN_FILE, 0x2b40},
        {RSP_UPDATE, 0x2b80},
        {RSP_UPDATE_FILE, 0x2b90},
        {CMD_STOP_SCAN, 0x2c00},
        {CMD_STOP_UPDATE, 0x2c02},
        {MSG_SCAN_PROGRESS, 0x2d00},
        {MSG_SCAN_ERROR, 0x2d02},
        {MSG_UPDATE_PROGRESS, 0x2d03},
        {MSG_DETECTION, 0x2e00},
        {CMD_DETECTION_ANSWER, 0x2e80},
        {MSG_REMOVE_RESULT, 0x2f00},
        {kResultOk, 0},
        {kResultFailed, 1000},
        {kResultStopped, 1001},
        {kResultUpdated, 1},
        {kResultNothingNewer, 2},
        {kResultServerUnreachable, 1001},
        {kAnswerGoOn, 0},
        {kAnswerRemove, 1},
        {kAnswerStop, 2},
        {kScanFlagRemove, 1},
        {kScanFlagOption, 2},
        {kAnswerSize, 2},
        {kScanReplySize, 40},
        {kProgressFixedSize, 32},
        {kDetectionFixedSize, 6},
        {kUpdateProgressSize, 8},
    };
    for (size_t i = 0; i < std::size(cases); i++) {
        // The table holds no names, so a failure reports the position counted from 0; entry 3 is
        // CMD_SCAN_DIR.
        EXPECT_EQ(cases[i].named, cases[i].raw) << "entry " << i;
    }
}

}  // namespace
