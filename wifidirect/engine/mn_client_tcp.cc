// The engine's TCP socket lists and the reset of every socket when the group is lost.
#include "wifidirect/engine/mn_client_tcp.h"

#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include "wifidirect/connection/mn_conabs.h"
#include "wifidirect/engine/mn_api_neighbor_manager.h"
#include "wifidirect/engine/mn_api_sa_meta_manager.h"
#include "wifidirect/engine/mn_client.h"
#include "wifidirect/engine/mn_client_transfer.h"
#include "wifidirect/engine/mn_util.h"

namespace {

// Ends a node's socket: a shutdown wakes a thread still reading it, a close releases it.
void endSocket(mn_tcp_data_node *n, int shut) {
    // A negative socket is already ended, so a second call does nothing and close never sees -1.
    if (n->sock < 0) return;
    // Shutdown acts on the connection, not on one descriptor. receiveData puts a dup of its socket
    // in the node, so closing that copy alone would leave the thread blocked on its own
    // descriptor.
    if (shut) shutdown(n->sock, SHUT_RDWR);
    close(n->sock);
    n->sock = -1;
}

// Leaves the socket alone: the caller ends it first, or leaves it to the thread that owns it.
void freeNode(mn_tcp_data_node *n) {
    free(n->msg);
    free(n);
}

mn_tcp_data_node *newNode(mn_tcp_data_node **list, int sock, uint32_t ip, int kind) {
    // Zeroed memory leaves msg null, which mn_client_send_tcp_msg_request tests to allocate the
    // buffer when the first message is handed over.
    auto *n = static_cast<mn_tcp_data_node *>(calloc(1, sizeof(mn_tcp_data_node)));
    if (n == nullptr) {
        MN_FATAL("malloc fail");
        return nullptr;
    }
    n->kind = static_cast<int8_t>(kind);
    n->sock = sock;
    n->ip = ip;
    n->state = MN_TCP_STATE_NEW;
    n->next = *list;
    *list = n;
    return n;
}

// Unlinks, ends and frees the first node that matches; false when none does.
template <typename Match>
bool deleteFirst(mn_tcp_data_node **list, Match match, int shut) {
    // The loop walks the links rather than the nodes, so removing the head needs no special case.
    // With A, B and a match on B, at is the address of A's next, which then takes B's next.
    for (mn_tcp_data_node **at = list; *at != nullptr; at = &(*at)->next) {
        mn_tcp_data_node *n = *at;
        if (!match(n)) continue;
        *at = n->next;
        endSocket(n, shut);
        freeNode(n);
        return true;
    }
    return false;
}

void deleteAll(mn_tcp_data_node **list) {
    mn_tcp_data_node *n = *list;
    while (n != nullptr) {
        // Read before freeNode, since n is gone afterwards.
        mn_tcp_data_node *next = n->next;
        endSocket(n, 1);
        freeNode(n);
        n = next;
    }
    *list = nullptr;
}

}  // namespace

extern "C" {

mn_tcp_data_node *mn_client_insert_tcp_data_sock_for_sender(mn_tcp_data_node **list, uint32_t ip,
                                                            int kind) {
    if (list == nullptr) {
        MN_WARN("p_tcp_head is null\n");
        return nullptr;
    }
    int fd = mn_client_connect_tcp_peer(ip);
    if (fd < 0) return nullptr;
    return newNode(list, fd, ip, kind);
}

int mn_client_connect_tcp_peer(uint32_t ip) {
    int fd = mn_util_create_tcp_socket(AF_INET, SOCK_STREAM, 0, 0x80 | 0x40);
    if (fd < 0) return -1;
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(IDLS_TCP_PORT);
    // Only the port is converted; ip is already in network order.
    at.sin_addr.s_addr = ip;
    // The connect may wait for the peer, so sendKept calls this with tcp_sock_lock released and
    // searches the list again afterwards.
    if (connect(fd, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0) {
        MN_WARN("[#NG] connect fail\n");
        close(fd);
        return -1;
    }
    return fd;
}

// On a null return the socket is not closed and still belongs to the caller; receiveData and
// sendKept both close it then.
mn_tcp_data_node *mn_client_insert_tcp_data_sock_for_receiver(mn_tcp_data_node **list, int sock,
                                                              uint32_t ip, int kind) {
    if (list == nullptr) {
        MN_WARN("p_tcp_head is null\n");
        return nullptr;
    }
    return newNode(list, sock, ip, kind);
}

// The newest match wins, as nodes are added at the front. The result stays valid only while the
// list's lock is held.
mn_tcp_data_node *mn_client_find_tcp_data_sock_by_ip(mn_tcp_data_node *list, uint32_t ip,
                                                     int kind) {
    for (mn_tcp_data_node *n = list; n != nullptr; n = n->next)
        if (n->ip == ip && n->kind == kind) return n;
    return nullptr;
}

int mn_client_is_tcp_data_sock_by_fd(const mn_tcp_data_node *list, int sock, int kind) {
    for (const mn_tcp_data_node *n = list; n != nullptr; n = n->next)
        if (n->sock == sock && n->kind == kind) return 1;
    return 0;
}

// Compares addresses and never reads through node, so a pointer kept across an unlock may be
// passed even if its node was freed. stillKept reads node->ip only after this succeeds.
int mn_client_is_tcp_node_by_node_addr(const mn_tcp_data_node *list, const mn_tcp_data_node *node,
                                       int kind) {
    for (const mn_tcp_data_node *n = list; n != nullptr; n = n->next)
        if (n == node && n->kind == kind) return 1;
    return 0;
}

int mn_client_tcp_data_node_sock(const mn_tcp_data_node *node) {
    return node != nullptr ? node->sock : -1;
}

int mn_client_tcp_list_count(const mn_tcp_data_node *list) {
    int count = 0;
    for (const mn_tcp_data_node *n = list; n != nullptr; n = n->next) ++count;
    return count;
}

// The result says whether a node was found and its socket closed here. An accepted connection's
// thread closes its descriptor itself when the node had already gone.
int mn_client_delete_tcp_data_sock_by_sock(mn_tcp_data_node **list, int sock, int shut) {
    if (list == nullptr) {
        MN_WARN("p_tcp_head is null\n");
        return MN_FAIL;
    }
    MN_INFO("DELETE ONE BY SOCK[%d] IN\n", sock);
    auto bySock = [sock](const mn_tcp_data_node *n) { return n->sock == sock; };
    bool found = deleteFirst(list, bySock, shut);
    MN_INFO("DELETE ONE BY SOCK OUT\n");
    return found ? MN_OK : MN_FAIL;
}

void mn_client_delete_one_tcp_data_sock_by_ip_in_one_content(mn_tcp_data_node **list, uint32_t ip) {
    if (list == nullptr) {
        MN_WARN("p_tcp_head is null\n");
        return;
    }
    // The kind is not compared, so the newest node at this address goes, whether it sends or
    // receives.
    auto byIp = [ip](const mn_tcp_data_node *n) { return n->ip == ip; };
    deleteFirst(list, byIp, 1);
}

void mn_client_delete_all_tcp_data_sock_in_one_content(mn_tcp_data_node **list) {
    if (list == nullptr) {
        MN_WARN("p_tcp_head is null\n");
        return;
    }
    MN_INFO("DELETE ALL IN\n");
    deleteAll(list);
    MN_INFO("DELETE ALL OUT\n");
}

void mn_client_close_all_tcp_data_sock_in_one_content(mn_tcp_data_node **list) {
    if (list == nullptr) {
        MN_WARN("p_tcp_head is null\n");
        return;
    }
    MN_INFO("CLOSE ALL IN\n");
    // Only a shutdown: the threads still reading these sockets wake up and delete their nodes;
    // the descriptors are closed with the nodes, so a reused number never reaches them.
    for (mn_tcp_data_node *n = *list; n != nullptr; n = n->next)
        if (n->sock >= 0) shutdown(n->sock, SHUT_RDWR);
    MN_INFO("CLOSE ALL OUT\n");
}

void mn_client_show_all_tcp_data_sock_in_cur_content(const mn_tcp_data_node *list) { (void)list; }

void mn_client_close_all_tcp_msg_sock(void) {
    // These can be closed at once because the sending threads use node->sock only under
    // tcp_sock_lock. A thread in serveKept finds its node missing at its next poll and leaves.
    deleteAll(&mc.tcp_msg_socks);
    // An accepted socket belongs to its connection's thread, which closes it: here it is only
    // shut down, so that the thread wakes and no reused descriptor number reaches it.
    for (mn_tcp_data_node *n = mc.tcp_accepted_socks; n != nullptr;) {
        mn_tcp_data_node *next = n->next;
        if (n->sock >= 0) shutdown(n->sock, SHUT_RDWR);
        // The thread keeps its own copy of the descriptor and looks its node up by number, so it
        // never touches this freed memory.
        freeNode(n);
        n = next;
    }
    mc.tcp_accepted_socks = nullptr;
}

int mn_client_reset_network_stat(void) {
    MN_INFO("[## MN_GO_DISCONNECT ##] IN\n");
    if (mn_client_is_fsm_status(MN_FSM_NOT_ASSOC)) {
        MN_INFO("[## MN_GO_DISCONNECT ##] OUT - skip it. return\n");
        return 1;
    }
    // Of several threads reporting the loss together, only the one that reads 0 does the work; the
    // others return 0 without waiting for it. The flag also ends receiveData's loop, and it is not
    // cleared here.
    if (__atomic_exchange_n(&meshon_rx_bye_from_go, 1, __ATOMIC_ACQ_REL) == 0) {
        mn_client_bye_bcn();
        // Each lock is released before the next is taken, so this function imposes no lock order.
        pthread_mutex_lock(&mc.tcp_sock_lock);
        mn_client_close_all_tcp_msg_sock();
        pthread_mutex_unlock(&mc.tcp_sock_lock);
        mn_api_sa_meta_cur_delete_all_tcp_sock();
        // From here another caller gets 1, even though the neighbours and the group may not be
        // removed yet.
        mn_client_set_fsm_status(__func__, MN_FSM_NOT_ASSOC);
        pthread_mutex_lock(&mc.nbr_lock);
        mn_api_neighbor_manager_del_all();
        pthread_mutex_unlock(&mc.nbr_lock);
        MN_INFO("[## MN_GO_DISCONNECT ##]call MNHLRemoveGroup\n");
        MNHLRemoveGroup();
    }
    MN_INFO("[## MN_GO_DISCONNECT ##] OUT\n");
    return 0;
}

}  // extern "C"
