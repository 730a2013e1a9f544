// An application's message to a peer (request 240) on the core: the dispatcher's answer, the
// sending thread's bytes as a listener on the peer's TCP port receives them (one message, one
// with its file, a kept connection carrying the next messages, every neighbour at once), and the
// failures it reports as 244 with their error numbers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/file_util.h"
#include "tests/wifidirect/engine/meshon_messages.h"
#include "tests/wifidirect/engine/meshon_registered_app.h"
#include "wifidirect/engine/mn_api_app_reg_manager.h"
#include "wifidirect/engine/mn_api_native_jni.h"
#include "wifidirect/engine/mn_api_neighbor_manager.h"
#include "wifidirect/engine/mn_client.h"
#include "wifidirect/engine/mn_client_tcp.h"
#include "wifidirect/engine/mn_util.h"

namespace {

using namespace tavi::test::meshon;

pthread_mutex_t g_tapLock = PTHREAD_MUTEX_INITIALIZER;
std::vector<Bytes> g_delivered;
void tap(const uint8_t *m, int n, void *) {
    pthread_mutex_lock(&g_tapLock);
    g_delivered.emplace_back(m, m + n);
    pthread_mutex_unlock(&g_tapLock);
}
std::vector<Bytes> ofType(uint8_t type) {
    pthread_mutex_lock(&g_tapLock);
    std::vector<Bytes> out;
    for (const Bytes &m : g_delivered)
        if (m[0] == type) out.push_back(m);
    pthread_mutex_unlock(&g_tapLock);
    return out;
}
// Waits (generously: the machine may be loaded) for n messages of a type.
std::vector<Bytes> waitFor(uint8_t type, size_t n) {
    for (int i = 0; i < 600 && ofType(type).size() < n; ++i) usleep(50000);
    return ofType(type);
}

constexpr uint16_t kTag = 0x71;
const uint8_t kPeerUid[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const uint8_t kOwnUid[16] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                             0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};

// A request 240 as the application sends it: send data type, query type, destination, then the
// file name for type 1 (or filler bytes).
Bytes request(uint8_t send_type, uint8_t query, const std::string &tail,
              const uint8_t *dest = kPeerUid) {
    Bytes body(23, 0);
    body[0] = send_type;
    body[1] = query;
    memcpy(body.data() + 2, dest, 16);
    body[18] = 0x5A;
    body.insert(body.end(), tail.begin(), tail.end());
    return head(240, 3, kTag, body);
}

// What the peer must receive for a request: own identifier, query type cleared.
Bytes onWire(Bytes m) {
    memcpy(m.data() + 8, kOwnUid, 16);
    m[7] = 0;
    return m;
}

// The peer's side: a listener on the engine's TCP port that collects each connection's bytes.
class Listener {
  public:
    Listener() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_ANY);
        bind(fd_, reinterpret_cast<sockaddr *>(&at), sizeof at);
        listen(fd_, 8);
        socklen_t len = sizeof at;
        getsockname(fd_, reinterpret_cast<sockaddr *>(&at), &len);
        port_ = ntohs(at.sin_port);
    }
    ~Listener() { close(fd_); }
    uint16_t port() const { return port_; }
    // The next connection's bytes up to end-of-stream; empty when none comes.
    Bytes nextConnection() {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 30000) != 1) return {};
        int c = accept(fd_, nullptr, nullptr);
        Bytes got;
        uint8_t buf[65536];
        for (;;) {
            pollfd q{c, POLLIN, 0};
            if (poll(&q, 1, 30000) != 1) break;
            ssize_t n = recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            got.insert(got.end(), buf, buf + n);
        }
        close(c);
        return got;
    }

  private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

class TcpSend : public ::testing::Test {
  protected:
    void SetUp() override {
        mn_client_reset_ctx();
        mn_client_read_config();
        saved_port_ = IDLS_TCP_PORT;
        IDLS_TCP_PORT = listener_.port();
        dir_ = tavi::test::scratchDir("meshon_tcpsend");
        ASSERT_NO_FATAL_FAILURE(meshon_test::registerApp(tap, kTag, "-down\t" + dir_, 2));
        addNeighbour(htonl(INADDR_LOOPBACK), kPeerUid);
        g_delivered.clear();
    }
    void TearDown() override {
        // Every sending thread has ended once its kept connection is gone.
        for (int i = 0; i < 600 && mc.tcp_msg_socks != nullptr; ++i) usleep(50000);
        EXPECT_EQ(mc.tcp_msg_socks, nullptr);
        meshon_test::unregisterAll();
        IDLS_TCP_PORT = saved_port_;
    }
    void addNeighbour(uint32_t ip, const uint8_t *uid) {
        mn_neighbor_node n{};
        n.ip = ip;
        n.apptag = kTag;
        memcpy(n.uid, uid, 16);
        ASSERT_NE(mn_api_neighbor_manager_add(&n), nullptr);
    }
    int dispatch(const Bytes &m) {
        return mn_client_process_ae_signaling(m.data(), static_cast<int>(m.size()));
    }

    Listener listener_;
    uint16_t saved_port_ = 0;
    std::string dir_;
};

TEST_F(TcpSend, OneMessageGoesOutWithTheSendersIdentifier) {
    Bytes m = request(0, 0, "hello peer");
    ASSERT_EQ(dispatch(m), 0);
    EXPECT_EQ(listener_.nextConnection(), onWire(m));
    auto answers = ofType(242);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0][6], 0);
}

TEST_F(TcpSend, FileFollowsTheMessageWithItsSize) {
    std::string content(300000, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + 1);
    tavi::test::put((dir_ + "/note.txt").c_str(), content);
    Bytes m = request(1, 0, "note.txt");
    ASSERT_EQ(dispatch(m), 0);
    Bytes want = onWire(m);
    want[25] = static_cast<uint8_t>(content.size() >> 24);
    want[26] = static_cast<uint8_t>(content.size() >> 16);
    want[27] = static_cast<uint8_t>(content.size() >> 8);
    want[28] = static_cast<uint8_t>(content.size());
    want.insert(want.end(), content.begin(), content.end());
    Bytes got = listener_.nextConnection();
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
}

TEST_F(TcpSend, FailuresAreReportedWithTheirErrorNumbers) {
    tavi::test::put((dir_ + "/empty").c_str(), "");
    const uint8_t stranger[16] = {0xEE};
    struct Row {
        const char *what;
        Bytes m;
        int error;
    } rows[] = {
        {"missing file", request(1, 0, "absent.txt"), MN_TCPMSG_ERR_NO_FILE},
        {"no file name", request(1, 0, ""), MN_TCPMSG_ERR_NO_FILE},
        {"empty file", request(1, 0, "empty"), MN_TCPMSG_ERR_EMPTY_FILE},
        {"destination not a neighbour", request(0, 0, "x", stranger), MN_TCPMSG_ERR_NO_DEST},
    };
    for (Row &r : rows) {
        SCOPED_TRACE(r.what);
        g_delivered.clear();
        ASSERT_EQ(dispatch(r.m), 0);
        auto reports = waitFor(244, 1);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0][6], 240);
        EXPECT_EQ(reports[0][7], r.error);
        // The report carries the message as the application sent it.
        EXPECT_EQ(Bytes(reports[0].begin() + 8, reports[0].begin() + 27),
                  Bytes(r.m.begin() + 6, r.m.begin() + 25));
    }
    // A peer that refuses the connection (nothing listens on port 1): 170, for a single message
    // and for a kept one.
    IDLS_TCP_PORT = 1;
    for (uint8_t type : {0, 2}) {
        SCOPED_TRACE(type);
        g_delivered.clear();
        ASSERT_EQ(dispatch(request(type, 0, "x")), 0);
        auto reports = waitFor(244, 1);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0][7], MN_RESULT_TCP_BUSY);
    }
    IDLS_TCP_PORT = listener_.port();
}

TEST_F(TcpSend, MalformedRequestsAreRefused) {
    Bytes short_one = head(240, 3, kTag, Bytes(10, 0));
    Bytes claims_more = request(0, 0, "abc");
    claims_more[5] += 20;  // the head says 20 bytes more than there are
    for (const Bytes &m : {short_one, claims_more}) {
        g_delivered.clear();
        EXPECT_EQ(dispatch(m), 1);
        EXPECT_TRUE(ofType(242).empty());
    }
}

TEST_F(TcpSend, KeptConnectionCarriesTheNextMessages) {
    Bytes first = request(2, 0, "one");
    Bytes second = request(2, 0, "two!");
    Bytes last = request(3, 0, "three");
    ASSERT_EQ(dispatch(first), 0);
    // The next message is handed over once the first is out and its node waits.
    for (int i = 0; i < 600; ++i) {
        pthread_mutex_lock(&mc.tcp_sock_lock);
        bool waiting = mc.tcp_msg_socks != nullptr && mc.tcp_msg_socks->state == MN_TCP_STATE_SENT;
        pthread_mutex_unlock(&mc.tcp_sock_lock);
        if (waiting) break;
        usleep(50000);
    }
    ASSERT_EQ(dispatch(second), 0);
    ASSERT_EQ(dispatch(last), 0);
    Bytes want = onWire(first);
    for (const Bytes &m : {second, last}) {
        Bytes w = onWire(m);
        want.insert(want.end(), w.begin(), w.end());
    }
    // All three on one connection, which the sender closes after the last.
    EXPECT_EQ(listener_.nextConnection(), want);
    auto answers = ofType(242);
    ASSERT_EQ(answers.size(), 3u);
    for (const Bytes &a : answers) EXPECT_EQ(a[6], 0);
}

TEST_F(TcpSend, QueryOneReachesEveryNeighbourOfTheApplication) {
    const uint8_t other_uid[16] = {0x33};
    // A second neighbour of the application on another loopback address, the same port.
    addNeighbour(htonl(0x7f000002), other_uid);
    Bytes m = request(0, 1, "to all");
    ASSERT_EQ(dispatch(m), 0);
    EXPECT_EQ(listener_.nextConnection(), onWire(m));
    EXPECT_EQ(listener_.nextConnection(), onWire(m));
}

}  // namespace
