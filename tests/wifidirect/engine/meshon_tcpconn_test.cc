// One accepted TCP connection's thread on the core, fed through a socket pair: application
// messages from a neighbour (one message, one with a file, several on a kept connection), the
// file names and senders it refuses with report 244, malformed heads, and the remote
// progress-completed message handed to the application.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/file_util.h"
#include "tests/wifidirect/engine/meshon_messages.h"
#include "tests/wifidirect/engine/meshon_registered_app.h"
#include "tests/wifidirect/engine/meshon_tcp_peer.h"
#include "wifidirect/engine/mn_api_app_reg_manager.h"
#include "wifidirect/engine/mn_api_native_jni.h"
#include "wifidirect/engine/mn_api_neighbor_manager.h"
#include "wifidirect/engine/mn_client.h"
#include "wifidirect/engine/mn_client_tcp.h"
#include "wifidirect/engine/mn_util.h"

namespace {

using namespace tavi::test::meshon;

std::vector<Bytes> g_delivered;
void tap(const uint8_t *m, int n, void *) { g_delivered.emplace_back(m, m + n); }

constexpr uint16_t kTag = 0x71;
const uint32_t kPeerIp = htonl(0x0a000009);
const uint8_t kPeerUid[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// A 240 message: send data type, the sender's identifier, and for type 1 the file size and name.
Bytes tcpMsg(uint8_t send_type, const std::string &name = "", uint32_t file_size = 0,
             const uint8_t *uid = kPeerUid, size_t extra = 0) {
    Bytes body(23, 0);
    body[0] = send_type;
    memcpy(body.data() + 2, uid, 16);
    body[19] = static_cast<uint8_t>(file_size >> 24);
    body[20] = static_cast<uint8_t>(file_size >> 16);
    body[21] = static_cast<uint8_t>(file_size >> 8);
    body[22] = static_cast<uint8_t>(file_size);
    body.insert(body.end(), name.begin(), name.end());
    for (size_t i = 0; i < extra; ++i) body.push_back(static_cast<uint8_t>(i));
    return head(240, 7, kTag, body);
}

Bytes cutShort(Bytes m, size_t by) {
    m.resize(m.size() - by);
    return m;
}

std::vector<Bytes> ofType(uint8_t type) {
    std::vector<Bytes> out;
    for (const Bytes &m : g_delivered)
        if (m[0] == type) out.push_back(m);
    return out;
}

class TcpConn : public ::testing::Test {
  protected:
    void SetUp() override {
        mn_client_reset_ctx();
        mn_client_read_config();
        // The download folder is one level down, so that an escaping name would land beside it.
        top_ = tavi::test::scratchDir("meshon_tcpconn");
        dir_ = top_ + "/down";
        ASSERT_EQ(mkdir(dir_.c_str(), 0755), 0);
        ASSERT_NO_FATAL_FAILURE(meshon_test::registerApp(tap, kTag, "-down\t" + dir_, 2));
        mn_neighbor_node n{};
        n.ip = kPeerIp;
        n.apptag = kTag;
        memcpy(n.uid, kPeerUid, 16);
        ASSERT_NE(mn_api_neighbor_manager_add(&n), nullptr);
        g_delivered.clear();
    }
    void TearDown() override { meshon_test::unregisterAll(); }
    // Runs one connection from kPeerIp (or from).
    void run(const Bytes &bytes, uint32_t from = 0) {
        meshon_test::runTcpConnection(bytes, from != 0 ? from : kPeerIp);
    }
    std::string path(const std::string &name) { return dir_ + "/" + name; }

    std::string top_, dir_;
};

TEST_F(TcpConn, OneMessageReachesTheApplicationAs241) {
    Bytes m = tcpMsg(0, "", 0, kPeerUid, 40);
    run(m);
    auto got = ofType(241);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0][2] << 8 | got[0][3], kTag);
    EXPECT_EQ(Bytes(got[0].begin() + 6, got[0].end()), Bytes(m.begin() + 6, m.end()));
    EXPECT_TRUE(ofType(244).empty());
}

TEST_F(TcpConn, AttachedFileIsWrittenUnderItsName) {
    std::string content(200000, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 13);
    Bytes m = tcpMsg(1, "note.txt", static_cast<uint32_t>(content.size()));
    Bytes all = m;
    all.insert(all.end(), content.begin(), content.end());
    run(all);
    ASSERT_EQ(ofType(241).size(), 1u);
    EXPECT_EQ(ofType(241)[0].size(), m.size());  // the message without the file
    EXPECT_EQ(tavi::test::slurp(path("note.txt").c_str()), content);
}

TEST_F(TcpConn, RefusedMessagesGetReport33) {
    // A symbolic link planted under the name is not followed.
    std::string target = dir_ + "/target";
    tavi::test::put(target.c_str(), "keep");
    ASSERT_EQ(symlink(target.c_str(), path("link").c_str()), 0);
    const uint8_t stranger[16] = {0xEE};
    struct Row {
        const char *what;
        Bytes bytes;
        uint32_t from;
    } rows[] = {
        {"parent name", tcpMsg(1, "../x", 4), 0},
        {"name with a folder", tcpMsg(1, "a/b", 4), 0},
        {"dot dot", tcpMsg(1, "..", 4), 0},
        {"dot", tcpMsg(1, ".", 4), 0},
        {"empty name", tcpMsg(1, "", 4), 0},
        {"NUL in the name", tcpMsg(1, std::string("a\0b", 3), 4), 0},
        {"symbolic link", tcpMsg(1, "link", 4), 0},
        {"empty file", tcpMsg(1, "zero", 0), 0},
        {"send data type 4", tcpMsg(4), 0},
        {"unknown sender", tcpMsg(0, "", 0, stranger), 0},
        {"neighbour at another address", tcpMsg(0), htonl(0x0a000063)},
        {"kept message over 1500 bytes", tcpMsg(2, "", 0, kPeerUid, 1500), 0},
        {"short body", head(240, 7, kTag, Bytes(10, 0)), 0},
        {"body cut short", cutShort(tcpMsg(0, "", 0, kPeerUid, 40), 5), 0},
    };
    for (Row &r : rows) {
        SCOPED_TRACE(r.what);
        g_delivered.clear();
        Bytes all = r.bytes;
        all.insert(all.end(), {'d', 'a', 't', 'a'});
        run(all, r.from);
        EXPECT_TRUE(ofType(241).empty());
        auto reports = ofType(244);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0][6], 240);
        EXPECT_EQ(reports[0][7], 33);
    }
    EXPECT_EQ(tavi::test::slurp(target.c_str()), "keep");
    struct stat st;
    EXPECT_NE(stat((top_ + "/x").c_str(), &st), 0);
    EXPECT_NE(stat(path("zero").c_str(), &st), 0);
}

TEST_F(TcpConn, FileLargerThanTheFreeSpaceGetsReport20) {
    // A download folder that holds 64 KiB at most.
    if (mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a small file system here: " << strerror(errno);
    // Only the announced size counts: the check comes before any byte of the file is read.
    Bytes m = tcpMsg(1, "big.bin", 1u << 20);
    Bytes all = m;
    all.insert(all.end(), 4096, 'x');
    run(all);
    auto reports = ofType(244);
    struct stat st;
    bool written = stat(path("big.bin").c_str(), &st) == 0;
    umount2(dir_.c_str(), MNT_DETACH);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0][7], MN_TCPMSG_ERR_NO_SPACE);
    EXPECT_TRUE(ofType(241).empty());
    EXPECT_FALSE(written);
}

TEST_F(TcpConn, ApplicationMissingOrOtherTypes) {
    // An unregistered application's message is dropped: its report would go to no one.
    Bytes other = tcpMsg(0);
    other[3] = 0x72;
    Bytes unknown_type = head(99, 1, kTag, Bytes(4, 0));
    for (const Bytes &m : {other, unknown_type}) {
        g_delivered.clear();
        run(m);
        EXPECT_TRUE(g_delivered.empty());
    }
}

TEST_F(TcpConn, KeptConnectionCarriesSeveralMessages) {
    Bytes all;
    for (uint8_t t : {2, 2, 3}) {
        Bytes m = tcpMsg(t, "", 0, kPeerUid, 10 + t);
        all.insert(all.end(), m.begin(), m.end());
    }
    run(all);
    auto got = ofType(241);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2][6], 3);
    // The connection's node is gone with it.
    EXPECT_EQ(mc.tcp_accepted_socks, nullptr);
}

TEST_F(TcpConn, RemoteProgressCompletedReachesTheApplication) {
    Bytes m = head(140, 9, kTag, Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13});
    run(m);
    auto got = ofType(140);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(Bytes(got[0].begin() + 6, got[0].end()), Bytes(m.begin() + 6, m.end()));
}

TEST(TcpServer, ListensOnAnyAddressAndReportsTheChosenPort) {
    uint16_t port = 0;
    int fd = mn_tcp_server_conf(&port, 4);
    ASSERT_GE(fd, 0);
    EXPECT_NE(port, 0);
    sockaddr_in at{};
    socklen_t len = sizeof at;
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr *>(&at), &len), 0);
    EXPECT_EQ(at.sin_addr.s_addr, htonl(INADDR_ANY));
    EXPECT_EQ(ntohs(at.sin_port), port);
    // The port is taken now: a second server on it fails without ending anything.
    EXPECT_EQ(mn_tcp_server_conf(&port, 4), -1);
    close(fd);
}

TEST_F(TcpConn, AcceptThreadServesEachConnectionUntilExit) {
    // A free port for the engine's server, and the neighbour at the loopback address.
    uint16_t port = 0;
    int probe = mn_tcp_server_conf(&port, 1);
    ASSERT_GE(probe, 0);
    close(probe);
    uint16_t saved = IDLS_TCP_PORT;
    IDLS_TCP_PORT = port;
    mc.nbr_head->ip = htonl(INADDR_LOOPBACK);
    pthread_t t;
    ASSERT_EQ(pthread_create(&t, nullptr, mn_client_idls_tcp_srv, nullptr), 0);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        int c = -1;
        for (int tries = 0; tries < 200; ++tries) {
            c = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(port);
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (connect(c, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0) break;
            close(c);
            c = -1;
            usleep(50000);
        }
        ASSERT_GE(c, 0);
        Bytes m = tcpMsg(0, "", 0, kPeerUid, 8);
        ASSERT_EQ(send(c, m.data(), m.size(), MSG_NOSIGNAL), static_cast<ssize_t>(m.size()));
        shutdown(c, SHUT_WR);
        char x;
        EXPECT_EQ(recv(c, &x, 1, 0), 0);  // the connection's thread ends it
        close(c);
    }
    EXPECT_EQ(ofType(241).size(), 2u);
    __atomic_store_n(&mc.exit_flag, 1, __ATOMIC_RELEASE);
    pthread_join(t, nullptr);
    close(mc.sock_tcp_srv);
    mc.sock_tcp_srv = -1;
    IDLS_TCP_PORT = saved;
}

}  // namespace

TEST_F(TcpConn, UnwantedDataPacketsCloseTheConnection) {
    // No content is being received: a data packet (whole or cut short) is not wanted, the
    // connection ends without a report and no record appears.
    Bytes packet(1426, 0);
    packet[0] = 12;
    packet[1] = kTag >> 8;
    packet[2] = kTag & 0xFF;
    Bytes empty_head = packet;
    empty_head[0] = 13;
    Bytes two = packet;
    two.insert(two.end(), packet.begin(), packet.end());
    for (const Bytes &m : {packet, empty_head, two, Bytes(packet.begin(), packet.begin() + 100)}) {
        g_delivered.clear();
        run(m);
        EXPECT_TRUE(g_delivered.empty());
        EXPECT_EQ(mc.meta_head, nullptr);
    }
}
