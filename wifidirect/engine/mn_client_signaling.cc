// The control port's receive path: peer control messages of neighbouring engines and application
// requests share one UDP socket. The filter drops malformed and repeated datagrams and takes
// application requests only from this host (127.0.0.1 or the engine's own address); the peer
// dispatcher hands each control message to its handler, and the application dispatcher runs the
// requests.
#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "wifidirect/engine/mn_api_app_reg_manager.h"
#include "wifidirect/engine/mn_api_common_func.h"
#include "wifidirect/engine/mn_api_neighbor_manager.h"
#include "wifidirect/engine/mn_client.h"
#include "wifidirect/engine/mn_client_tcp.h"
#include "wifidirect/engine/mn_client_transfer.h"

namespace {

constexpr int kRecvBuffer = 1500;
constexpr int kPollMs = 100;
// Types 249 to 255 are dropped. The receive loop repeats this bound as a literal, so the two must
// change together.
constexpr int kFirstRejectedType = 249;

// An own address of 0 is not compared, since otherwise a sender address of 0 would pass as local
// while the engine has no address.
bool isLocalSender(const sockaddr_in *sender) {
    if (sender == nullptr) return false;
    uint32_t a = sender->sin_addr.s_addr;
    return a == htonl(INADDR_LOOPBACK) || (mc.my_ip != 0 && a == mc.my_ip);
}

// The sender is checked here because the filter returns early for types up to 100, before its own
// test of the sender. A second byte of 1, 2 or 3 sets exit reason 27, 28 or 29; with another value
// or a one-byte message the reason stays as it was and the exit is still requested.
void handleDestroy(const uint8_t *message, int length, const sockaddr_in *sender) {
    if (!isLocalSender(sender)) {
        MN_WARN("destroy from a foreign host ignored\n");
        return;
    }
    if (length >= 2) {
        switch (message[1]) {
            case 1:
                mc.exit_reason = 27;
                break;
            case 2:
                mc.exit_reason = 28;
                break;
            case 3:
                mc.exit_reason = 29;
                break;
            default:
                break;
        }
    }
    mn_client_request_exit(SIGTERM);
}

// Both the tag and the address must match, so a neighbour known only under another tag does not
// count.
bool isNeighbourOf(const sockaddr_in *sender, uint16_t tag) {
    if (sender == nullptr) return false;
    pthread_mutex_lock(&mc.nbr_lock);
    bool found = false;
    for (mn_neighbor_node *n = mn_api_neighbor_manager_find_first_by_apptag(tag);
         n != nullptr && !found; n = mn_api_neighbor_manager_find_next_by_apptag(n, tag))
        found = n->ip == sender->sin_addr.s_addr;
    pthread_mutex_unlock(&mc.nbr_lock);
    return found;
}

}  // namespace

extern "C" {

// A result of 0 means that no fixed size is known, not that the message is empty.
int mn_client_get_packet_size(int type) {
    switch (type) {
        case 1:
            return 40;
        case 3:
            return 44;
        case 5:
        case 18:
            return 50;
        case 7:
        case 15:
            return 15;
        case 10:
            return 197;
        default:
            return 0;
    }
}

// Type 7 passes with 15 bytes and fails with 14, while types 9 and 14 have no entry in the size
// table and pass with any length.
int mn_client_is_correct_packet(int type, int length) {
    switch (type) {
        case 1:
        case 3:
        case 5:
        case 7:
        case 9:
        case 10:
        case 14:
        case 15:
        case 18: {
            int size = mn_client_get_packet_size(type);
            return size == 0 || size == length ? 1 : 0;
        }
        default:
            return 1;
    }
}

int mn_client_is_ignore_packet(const uint8_t *message, int length, const sockaddr_in *sender) {
    if (message == nullptr || length < 1) return 1;
    int type = message[0];
    if (type >= kFirstRejectedType) return 1;
    if (!mn_client_is_correct_packet(type, length)) return 1;
    if (type <= 100) return 0;
    // Must precede the reads of the transaction byte and the tag, which lie in the head.
    if (length < MN_HEAD_SIZE) return 1;
    uint16_t tag = static_cast<uint16_t>(message[2] << 8 | message[3]);
    // Application requests come from this host only; the one exception is the remote progress
    // (137) that a neighbour running the same application sends about a shared content.
    if (!isLocalSender(sender) && !(type == MN_REQ_ECHO && isNeighbourOf(sender, tag))) return 1;
    // For a registered tag, a transaction already in the queue marks a repeat and is dropped. An
    // unknown tag gets through only with a registration, which could otherwise never arrive.
    if (mn_api_app_reg_manager_find_by_apptag(tag) != nullptr)
        return mn_util_adq_is_exist_data(&mc.adq, message[1], tag) ? 1 : 0;
    return type == MN_REQ_REGISTER ? 0 : 1;
}

int mn_client_process_signaling(const uint8_t *message, int length, const sockaddr_in *sender) {
    if (message == nullptr || length < 1) return MN_PEER_NOT_HANDLED;
    int t = message[0];
    if (t > 100) return MN_PEER_NOT_HANDLED;
    uint32_t from = sender != nullptr ? sender->sin_addr.s_addr : 0;
    bool own = mc.my_ip != 0 && from == mc.my_ip;
    // The engine's own datagrams must not refresh the neighbours' last receive times.
    if (!own) mn_client_update_all_neighbor_last_rx_time(from);
    switch (t) {
        case 1:
        case 2: {
            if (own) break;
            // A request that arrives in this state ends it: the timer is stopped and the state set
            // to INIT, so the test below accepts the same request. In other states apart from INIT
            // the request is dropped.
            if (mn_client_is_fsm_status(MN_FSM_P2P_SEND_FIN)) {
                mn_client_timer_off(__func__);
                mn_client_set_fsm_status(__func__, MN_FSM_INIT);
            }
            if (mn_client_is_fsm_status(MN_FSM_INIT)) mn_client_recv_pkt_req(message, length, from);
            break;
        }
        case 3:
        case 4:
            mn_client_recv_pkt_idls_req(message, length, from);
            break;
        case 5:
        case 6:
            mn_client_recv_pkt_idls_resp(message, length, 0, from);
            break;
        case 18:
        case 19:
            // Shares the handler of types 5 and 6, told apart by the third argument, but ignores
            // the engine's own datagrams.
            if (!own) mn_client_recv_pkt_idls_resp(message, length, 1, from);
            break;
        case 7:
        case 8:
            mn_client_recv_pkt_idls_ack(message, length, from);
            break;
        case 15:
        case 16:
            mn_client_recv_pkt_ack_data_fin(message, length, from);
            break;
        case 14:
            // The length test protects only the debug print, where bytes 1 and 44 give 300; the
            // state returns to INIT for a message of any length.
            if ((mc.debug & 0x2) && length >= 3)
                MN_INFO("RECV ASSO ACK CTID %d", message[1] << 8 | message[2]);
            mn_client_set_fsm_status(__func__, MN_FSM_INIT);
            break;
        case MN_CTRL_DESTROY:
            handleDestroy(message, length, sender);
            break;
        // Has no handler, but counts as handled and has already refreshed the sender's receive
        // time above.
        case 9:
            break;
        default:
            MN_WARN("Control Message Type not supported: %d", t);
            return MN_PEER_NOT_HANDLED;
    }
    return MN_PEER_HANDLED;
}

void mn_client_debug_we_pkt(const uint8_t *message, int length) {
    if (message == nullptr || length < 29 || message[6] != 1) return;
    uint32_t n = static_cast<uint32_t>(message[25]) << 24 |
                 static_cast<uint32_t>(message[26]) << 16 |
                 static_cast<uint32_t>(message[27]) << 8 | message[28];
    uint8_t copy[1024];
    size_t avail = static_cast<size_t>(length) - 29;
    size_t take = n < avail ? n : avail;
    if (take > sizeof copy) take = sizeof copy;
    memcpy(copy, message + 29, take);
}

int mn_client_init_rs_socket(void) {
    if (mc.sock_ctrl > 0) return mc.sock_ctrl;
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        MN_FATAL("error exit");
        return -1;
    }
    int on = 1;
    // Has to come before bind, which is where the option takes effect.
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0) {
        perror("setsockopt");
        close(fd);
        MN_FATAL("error exit");
        return -1;
    }
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_ANY);
    at.sin_port = htons(IDLS_PORT);
    if (bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof at) < 0)
        MN_WARN("bind of the control port %d failed\n", IDLS_PORT);
    mc.sock_ctrl = fd;
    return fd;
}

void *mn_client_idls_signaling_recv(void *) {
    // The extra byte holds the zero written at buffer[n] when a datagram fills all 1500 bytes.
    uint8_t buffer[kRecvBuffer + 1];
    if (mn_client_init_rs_socket() < 0) return nullptr;
    int fd = mc.sock_ctrl;
    while (!mn_client_is_exiting()) {
        pollfd p{fd, POLLIN, 0};
        // The 100 ms timeout lets the loop notice an exit request even when no traffic arrives.
        if (poll(&p, 1, kPollMs) <= 0) continue;
        sockaddr_in from{};
        socklen_t from_len = sizeof from;
        ssize_t n =
            recvfrom(fd, buffer, kRecvBuffer, 0, reinterpret_cast<sockaddr *>(&from), &from_len);
        if (n <= 0) continue;
        buffer[n] = 0;
        int length = static_cast<int>(n);
        if (mn_client_is_ignore_packet(buffer, length, &from)) {
            // A local request that the filter dropped, such as a repeat, is still passed to the
            // queue by transaction and tag. The length test ensures that those bytes were
            // received.
            if (buffer[0] > 100 && length >= MN_HEAD_SIZE && buffer[0] < 249 &&
                isLocalSender(&from))
                mn_util_adq_send_data(&mc.adq, buffer[1],
                                      static_cast<uint16_t>(buffer[2] << 8 | buffer[3]));
            continue;
        }
        mn_client_process_signaling(buffer, length, &from);
        // The peer dispatcher above declines types over 100, so a datagram is acted on by just one
        // of the two.
        if (buffer[0] > 100) mn_client_process_ae_signaling(buffer, length);
    }
    return nullptr;
}

}  // extern "C"
