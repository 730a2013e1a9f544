// The engine's TCP socket lists on its core, against a listener on an ephemeral loopback port:
// connecting and adding, finding by address, descriptor and node, deleting one or all, the
// shutdown that wakes a reader while keeping its node, and the reset when the group is lost
// (every socket and neighbour gone, status 6, a second reset skipped).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "wifidirect/connection/mn_conabs.h"
#include "wifidirect/engine/mn_api_app_reg_manager.h"
#include "wifidirect/engine/mn_api_neighbor_manager.h"
#include "wifidirect/engine/mn_api_sa_meta_manager.h"
#include "wifidirect/engine/mn_client.h"
#include "wifidirect/engine/mn_client_tcp.h"
#include "wifidirect/engine/mn_client_transfer.h"

namespace {

const uint32_t kLoop = htonl(INADDR_LOOPBACK);

bool isOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

// The peer's side of a connection reads end-of-stream once the engine's side is shut down.
bool peerSeesEnd(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10000) != 1) return false;
    char c;
    return recv(fd, &c, 1, 0) == 0;
}

class SockList : public ::testing::Test {
  protected:
    void SetUp() override {
        mn_client_reset_ctx();
        g_conabsNetDevPath = "/nonexistent/net/dev";
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(listener_, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = kLoop;
        ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr *>(&at), sizeof at), 0);
        ASSERT_EQ(listen(listener_, 16), 0);
        socklen_t len = sizeof at;
        getsockname(listener_, reinterpret_cast<sockaddr *>(&at), &len);
        saved_port_ = IDLS_TCP_PORT;
        IDLS_TCP_PORT = ntohs(at.sin_port);
    }
    void TearDown() override {
        IDLS_TCP_PORT = saved_port_;
        for (int fd : accepted_)
            if (fd >= 0) close(fd);
        close(listener_);
        mn_client_close_all_tcp_msg_sock();
        mn_api_neighbor_manager_del_all();
        meshon_rx_bye_from_go = 0;
    }
    // Connects a node into the list and returns the peer's end of that connection.
    int connectInto(mn_tcp_data_node **list, int kind, mn_tcp_data_node **node = nullptr) {
        mn_tcp_data_node *n = mn_client_insert_tcp_data_sock_for_sender(list, kLoop, kind);
        if (node != nullptr) *node = n;
        if (n == nullptr) return -1;
        int fd = accept(listener_, nullptr, nullptr);
        accepted_.push_back(fd);
        return fd;
    }

    int listener_ = -1;
    uint16_t saved_port_ = 0;
    std::vector<int> accepted_;
};

TEST_F(SockList, InsertFindAndDeleteBySocket) {
    mn_tcp_data_node *list = nullptr;
    mn_tcp_data_node *send = nullptr, *msg = nullptr;
    int peer_send = connectInto(&list, MN_TCP_DATA_SEND, &send);
    int peer_msg = connectInto(&list, MN_TCP_MSG_OPENED, &msg);
    ASSERT_GE(peer_send, 0);
    ASSERT_GE(peer_msg, 0);
    // New nodes go to the front; lookups match the address and the kind together.
    EXPECT_EQ(list, msg);
    EXPECT_EQ(mn_client_tcp_list_count(list), 2);
    EXPECT_EQ(mn_client_find_tcp_data_sock_by_ip(list, kLoop, MN_TCP_DATA_SEND), send);
    EXPECT_EQ(mn_client_find_tcp_data_sock_by_ip(list, kLoop, MN_TCP_DATA_RECV), nullptr);
    EXPECT_EQ(mn_client_find_tcp_data_sock_by_ip(list, htonl(0x0a000002), MN_TCP_DATA_SEND),
              nullptr);
    int fd = mn_client_tcp_data_node_sock(send);
    EXPECT_TRUE(mn_client_is_tcp_data_sock_by_fd(list, fd, MN_TCP_DATA_SEND));
    EXPECT_FALSE(mn_client_is_tcp_data_sock_by_fd(list, fd, MN_TCP_MSG_OPENED));
    EXPECT_TRUE(mn_client_is_tcp_node_by_node_addr(list, msg, MN_TCP_MSG_OPENED));
    EXPECT_FALSE(mn_client_is_tcp_node_by_node_addr(list, msg, MN_TCP_DATA_SEND));

    // Deleting the node of one socket closes that socket only.
    EXPECT_EQ(mn_client_delete_tcp_data_sock_by_sock(&list, fd, 1), 0);
    EXPECT_EQ(mn_client_delete_tcp_data_sock_by_sock(&list, fd, 1), -1);
    EXPECT_FALSE(isOpen(fd));
    EXPECT_TRUE(peerSeesEnd(peer_send));
    EXPECT_EQ(mn_client_tcp_list_count(list), 1);
    EXPECT_FALSE(mn_client_is_tcp_node_by_node_addr(list, send, MN_TCP_DATA_SEND));

    mn_client_delete_all_tcp_data_sock_in_one_content(&list);
    EXPECT_EQ(list, nullptr);
    EXPECT_TRUE(peerSeesEnd(peer_msg));
}

TEST_F(SockList, AcceptedSocketAndDeleteByAddress) {
    mn_tcp_data_node *list = nullptr;
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    accepted_.push_back(pair[1]);
    const uint32_t other = htonl(0x0a000005);
    mn_tcp_data_node *n =
        mn_client_insert_tcp_data_sock_for_receiver(&list, pair[0], other, MN_TCP_DATA_RECV);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->sock, pair[0]);
    EXPECT_EQ(n->state, MN_TCP_STATE_NEW);
    int peer = connectInto(&list, MN_TCP_DATA_SEND);
    ASSERT_GE(peer, 0);
    // Only the node of that address goes, and its socket with it.
    mn_client_delete_one_tcp_data_sock_by_ip_in_one_content(&list, other);
    EXPECT_EQ(mn_client_tcp_list_count(list), 1);
    EXPECT_FALSE(isOpen(pair[0]));
    EXPECT_EQ(mn_client_find_tcp_data_sock_by_ip(list, kLoop, MN_TCP_DATA_SEND), list);
    mn_client_delete_all_tcp_data_sock_in_one_content(&list);
}

TEST_F(SockList, CloseAllWakesTheReaderAndKeepsTheNodes) {
    mn_tcp_data_node *list = nullptr;
    int peer = connectInto(&list, MN_TCP_DATA_SEND);
    ASSERT_GE(peer, 0);
    int fd = mn_client_tcp_data_node_sock(list);
    mn_client_close_all_tcp_data_sock_in_one_content(&list);
    // The node stays for the thread that owns it; the connection is already ended both ways.
    ASSERT_EQ(mn_client_tcp_list_count(list), 1);
    EXPECT_TRUE(peerSeesEnd(peer));
    char c;
    EXPECT_EQ(recv(fd, &c, 1, 0), 0);
    mn_client_delete_all_tcp_data_sock_in_one_content(&list);
    EXPECT_FALSE(isOpen(fd));
}

TEST_F(SockList, MissingListAndFailedConnect) {
    EXPECT_EQ(mn_client_insert_tcp_data_sock_for_sender(nullptr, kLoop, MN_TCP_DATA_SEND), nullptr);
    EXPECT_EQ(mn_client_insert_tcp_data_sock_for_receiver(nullptr, 5, kLoop, MN_TCP_DATA_RECV),
              nullptr);
    EXPECT_EQ(mn_client_delete_tcp_data_sock_by_sock(nullptr, 5, 1), -1);
    mn_client_delete_all_tcp_data_sock_in_one_content(nullptr);
    mn_client_close_all_tcp_data_sock_in_one_content(nullptr);
    mn_client_delete_one_tcp_data_sock_by_ip_in_one_content(nullptr, kLoop);
    EXPECT_EQ(mn_client_tcp_data_node_sock(nullptr), -1);
    // Nothing listens on the port any more: no node, and no descriptor left behind.
    close(listener_);
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    mn_tcp_data_node *list = nullptr;
    int probe = dup(0);
    close(probe);
    EXPECT_EQ(mn_client_insert_tcp_data_sock_for_sender(&list, kLoop, MN_TCP_DATA_SEND), nullptr);
    EXPECT_EQ(list, nullptr);
    int after = dup(0);
    EXPECT_EQ(after, probe);
    close(after);
}

TEST_F(SockList, GroupLossResetsEverySocket) {
    mn_client_set_fsm_status("t", MN_FSM_P2P_RECV);
    int peer_opened = connectInto(&mc.tcp_msg_socks, MN_TCP_MSG_OPENED);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    accepted_.push_back(pair[1]);
    mn_client_insert_tcp_data_sock_for_receiver(&mc.tcp_accepted_socks, pair[0], kLoop,
                                                MN_TCP_MSG_ACCEPTED);
    auto *record = static_cast<mn_sa_meta *>(calloc(1, sizeof(mn_sa_meta)));
    record->fd = -1;
    mc.meta_head = record;
    int peer_data = connectInto(&record->tcp_socks, MN_TCP_DATA_SEND);
    ASSERT_GE(peer_opened, 0);
    ASSERT_GE(peer_data, 0);
    mn_neighbor_node n{};
    n.ip = htonl(0x0a000007);
    ASSERT_NE(mn_api_neighbor_manager_add(&n), nullptr);

    EXPECT_EQ(mn_client_reset_network_stat(), 0);
    EXPECT_EQ(mc.tcp_msg_socks, nullptr);
    EXPECT_EQ(mc.tcp_accepted_socks, nullptr);
    EXPECT_EQ(record->tcp_socks, nullptr);
    // The accepted socket is only shut down: its connection's thread closes it.
    EXPECT_TRUE(isOpen(pair[0]));
    EXPECT_TRUE(peerSeesEnd(pair[1]));
    close(pair[0]);
    EXPECT_TRUE(peerSeesEnd(peer_opened));
    EXPECT_TRUE(peerSeesEnd(peer_data));
    EXPECT_EQ(mc.nbr_head, nullptr);
    EXPECT_EQ(mc.nbr_count, 0);
    EXPECT_EQ(meshon_rx_bye_from_go, 1);
    EXPECT_TRUE(mn_client_is_fsm_status(MN_FSM_NOT_ASSOC));
    // Already apart from the group: nothing more is done.
    EXPECT_EQ(mn_client_reset_network_stat(), 1);
    EXPECT_TRUE(mn_client_is_fsm_status(MN_FSM_NOT_ASSOC));
    mc.meta_head = nullptr;
    free(record);
}

TEST_F(SockList, DataPacketSendResults) {
    mn_sa_meta record{};
    record.apptag = 0x1234;
    mn_tcp_data_node *send = nullptr;
    int peer = connectInto(&record.tcp_socks, MN_TCP_DATA_SEND, &send);
    ASSERT_GE(peer, 0);
    int fd = mn_client_tcp_data_node_sock(send);
    uint8_t buf[MN_DATA_PKT_SIZE];
    uint8_t payload[MN_PKT_SIZE];
    for (int i = 0; i < MN_PKT_SIZE; ++i) payload[i] = static_cast<uint8_t>(i * 7);

    struct Row {
        const char *what;
        uint8_t fin;
        int rc;
        int type;
        size_t size;
    } rows[] = {
        {"data packet", 3, 0, MN_DATA_TCP, MN_DATA_PKT_SIZE},
        {"nothing left: only the head", MN_FIN_NONE, 1, MN_DATA_TCP_EMPTY, MN_DATA_HEAD},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_EQ(mn_client_send_p2p_data_tcp(buf, fd, 0x01020304, 5, 9, r.fin, payload, &record),
                  r.rc);
        std::vector<uint8_t> got(r.size);
        ASSERT_EQ(recv(peer, got.data(), got.size(), MSG_WAITALL),
                  static_cast<ssize_t>(got.size()));
        EXPECT_EQ(got[0], r.type);
        if (r.size > MN_DATA_HEAD) {
            EXPECT_EQ(memcmp(got.data() + MN_DATA_HEAD, payload, MN_PKT_SIZE), 0);
        }
    }
    // Nothing else went out: the head-only packet is exactly its 10 bytes.
    pollfd p{peer, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0);

    // Refused before anything is sent.
    EXPECT_EQ(mn_client_send_p2p_data_tcp(nullptr, fd, 1, 0, 0, 3, payload, &record), -1);
    EXPECT_EQ(mn_client_send_p2p_data_tcp(buf, fd, 1, 0, 0, 3, nullptr, &record), -1);
    EXPECT_EQ(mn_client_send_p2p_data_tcp(buf, fd, 1, 0, 0, 3, payload, nullptr), -1);
    send->kind = MN_TCP_DATA_RECV;
    EXPECT_EQ(mn_client_send_p2p_data_tcp(buf, fd, 1, 0, 0, 3, payload, &record), -1);
    send->kind = MN_TCP_DATA_SEND;
    EXPECT_EQ(poll(&p, 1, 0), 0);

    // The peer has gone: the send fails part way.
    close(peer);
    accepted_.back() = -1;
    int rc = 0;
    for (int i = 0; i < 50 && rc == 0; ++i)
        rc = mn_client_send_p2p_data_tcp(buf, fd, 1, 0, 0, 3, payload, &record);
    EXPECT_EQ(rc, -3);
    mn_client_delete_all_tcp_data_sock_in_one_content(&record.tcp_socks);
}

}  // namespace
