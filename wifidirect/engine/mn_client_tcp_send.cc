// An application's message to the same application on other phones (request 240): the
// dispatcher's side, which hands a message to a kept connection that waits for it or starts a
// sending thread, and that thread, which finds the destination, attaches a file from the
// download folder when asked and sends over IDLS_TCP_PORT, once or on a kept connection that
// carries the application's next messages. Every failure goes back to the application as report
// 244 (mn_client_tcp_srv.cc); the receiving side is mn_client_tcp_conn.cc.
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "wifidirect/engine/mn_api_app_reg_manager.h"
#include "wifidirect/engine/mn_api_common_func.h"
#include "wifidirect/engine/mn_api_neighbor_manager.h"
#include "wifidirect/engine/mn_client.h"
#include "wifidirect/engine/mn_client_tcp.h"
#include "wifidirect/engine/mn_client_transfer.h"
#include "wifidirect/engine/mn_util.h"

namespace {

constexpr int kUidAt = 8;        // the destination's, then the sender's, device id
constexpr int kFileSizeAt = 25;  // big-endian, for send data type 1
constexpr int kFileNameAt = 29;  // up to the end of the body
constexpr int kMinMessage = kUidAt + 16;
constexpr int kLookupTries = 10;  // a destination not (yet) in the neighbour table
constexpr useconds_t kLookupWait = 400000;
constexpr int kKeptPolls = 180;  // a kept connection waits 18 s for the next message
constexpr useconds_t kKeptPoll = 100000;
constexpr size_t kFilePiece = 64 * 1024;

struct Sender {
    uint16_t apptag;
    int send_type, query;
    std::vector<uint8_t> original;  // as the application sent it, for the reports
    std::vector<uint8_t> message;   // as it goes out
    std::string file;               // the attachment's path (send data type 1)
    uint64_t file_size;
};

void report(const Sender &s, int error) {
    mn_client_send_tcpmsg_error_to_app(s.apptag, s.original.data(),
                                       static_cast<int>(s.original.size()), MN_REQ_TCP_MSG,
                                       static_cast<uint8_t>(error));
}

// The message as it leaves: the sender's own device id in place of the destination's, and the
// query type cleared.
void prepare(uint8_t *m, const uint8_t *own_uid) {
    memcpy(m + kUidAt, own_uid, 16);
    m[7] = 0;
}

bool sendAll(int fd, const uint8_t *data, size_t n) {
    return mn_util_tcp_send(fd, data, n, 0) == static_cast<ssize_t>(n);
}

int connectTo(uint32_t ip) {
    int fd = mn_client_connect_tcp_peer(ip);
    if (fd < 0) return -1;
    // A peer that stops reading cannot hold a sender (or the socket lock it sends under) for long.
    timeval tv{18, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    return fd;
}

// One message with its file: the head and body, then the file read piece by piece, so that no
// buffer of the file's size is ever needed.
bool sendWithFile(const Sender &s, uint32_t ip) {
    int fd = connectTo(ip);
    if (fd < 0) return false;
    bool ok = sendAll(fd, s.message.data(), s.message.size());
    int in = ok ? open(s.file.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    if (ok && in < 0) {
        MN_WARN("r-fopen error[%s]\n", s.file.c_str());
        ok = false;
    }
    std::vector<uint8_t> piece(kFilePiece);
    for (uint64_t left = s.file_size; ok && left > 0;) {
        size_t want = left < kFilePiece ? static_cast<size_t>(left) : kFilePiece;
        ssize_t got = read(in, piece.data(), want);
        if (got < 0 && errno == EINTR) continue;
        // A file that shrank since its size was taken cannot fill what the head announced.
        if (got <= 0) {
            MN_WARN("r-fopen error[%s]\n", s.file.c_str());
            ok = false;
            break;
        }
        ok = sendAll(fd, piece.data(), static_cast<size_t>(got));
        left -= static_cast<uint64_t>(got);
    }
    if (in >= 0) close(in);
    close(fd);
    return ok;
}

// Finds or opens the kept connection to ip and sends m on it; the node then waits in state 2
// for the next message. Connecting is done without the socket lock held.
mn_tcp_data_node *sendKept(uint32_t ip, const uint8_t *m, size_t n) {
    pthread_mutex_lock(&mc.tcp_sock_lock);
    mn_tcp_data_node *node =
        mn_client_find_tcp_data_sock_by_ip(mc.tcp_msg_socks, ip, MN_TCP_MSG_OPENED);
    pthread_mutex_unlock(&mc.tcp_sock_lock);
    int fd = -1;
    if (node == nullptr && (fd = connectTo(ip)) < 0) {
        MN_WARN("[#insert fail] tcp msg node\n");
        return nullptr;
    }
    pthread_mutex_lock(&mc.tcp_sock_lock);
    node = mn_client_find_tcp_data_sock_by_ip(mc.tcp_msg_socks, ip, MN_TCP_MSG_OPENED);
    if (node == nullptr && fd >= 0) {
        node = mn_client_insert_tcp_data_sock_for_receiver(&mc.tcp_msg_socks, fd, ip,
                                                           MN_TCP_MSG_OPENED);
        if (node != nullptr) fd = -1;
    }
    bool ok = false;
    if (node != nullptr) {
        node->state = MN_TCP_STATE_SENT;
        ok = mn_util_send_keep_tcp_pkt(node->sock, m, static_cast<int>(n)) == MN_OK;
        if (!ok) mn_client_delete_tcp_data_sock_by_sock(&mc.tcp_msg_socks, node->sock, 0);
    }
    pthread_mutex_unlock(&mc.tcp_sock_lock);
    if (fd >= 0) close(fd);  // another sender opened one first, or no node could be made
    if (node == nullptr) {
        MN_WARN("[#insert fail] tcp msg node\n");
        return nullptr;
    }
    if (!ok) {
        MN_WARN("[#NG] mn_util_send_keep_tcp_pkt\n");
        return nullptr;
    }
    return node;
}

// Whether node is still the kept connection to ip (a freed node's address may come back).
bool stillKept(const mn_tcp_data_node *node, uint32_t ip) {
    return mn_client_is_tcp_node_by_node_addr(mc.tcp_msg_socks, node, MN_TCP_MSG_OPENED) &&
           node->ip == ip;
}

// A kept connection that no thread serves any more is closed, so that a message handed to it
// later is never left in its buffer unsent; the next message opens a new one.
void dropKept(mn_tcp_data_node *node, uint32_t ip) {
    pthread_mutex_lock(&mc.tcp_sock_lock);
    if (stillKept(node, ip))
        mn_client_delete_tcp_data_sock_by_sock(&mc.tcp_msg_socks, node->sock, 0);
    pthread_mutex_unlock(&mc.tcp_sock_lock);
}

// Serves a kept connection: every message the application hands over (state 1) is sent in turn,
// until a closing message (type 3), a failure, or 18 s without one.
void serveKept(Sender &s, mn_tcp_data_node *node, uint32_t ip, const uint8_t *own_uid) {
    for (int polls = 0; polls < kKeptPolls && !mn_client_is_exiting(); ++polls) {
        usleep(kKeptPoll);
        pthread_mutex_lock(&mc.tcp_sock_lock);
        if (!stillKept(node, ip)) {
            pthread_mutex_unlock(&mc.tcp_sock_lock);
            MN_INFO("===[SENDER: UNKNOWN NODE] tcp_msg_node[0x%x] is not exist in the list ===\n",
                    static_cast<unsigned>(reinterpret_cast<uintptr_t>(node)));
            return;
        }
        if (node->state == MN_TCP_STATE_CLOSED) {
            pthread_mutex_unlock(&mc.tcp_sock_lock);
            break;
        }
        if (node->state != MN_TCP_STATE_NEXT_READY || node->msg == nullptr) {
            pthread_mutex_unlock(&mc.tcp_sock_lock);
            continue;
        }
        // The dispatcher stored a whole message of at most MN_TCP_MSG_BUF bytes.
        int length = MN_HEAD_SIZE + mn_client_be16(node->msg + 4);
        if (length > MN_TCP_MSG_BUF) length = MN_TCP_MSG_BUF;
        s.original.assign(node->msg, node->msg + length);
        s.message = s.original;
        prepare(s.message.data(), own_uid);
        int send_type = s.message[6];
        bool ok = mn_util_send_keep_tcp_pkt(node->sock, s.message.data(), length) == MN_OK;
        node->state = MN_TCP_STATE_SENT;
        pthread_mutex_unlock(&mc.tcp_sock_lock);
        if (!ok) {
            MN_WARN("[#NG] mn_util_send_keep_tcp_pkt\n");
            report(s, MN_RESULT_TCP_BUSY);
            break;
        }
        if (send_type == 3) break;
        polls = -1;  // the next message gets the whole wait again
    }
    pthread_mutex_lock(&mc.tcp_sock_lock);
    if (stillKept(node, ip)) node->state = MN_TCP_STATE_CLOSED;
    pthread_mutex_unlock(&mc.tcp_sock_lock);
}

bool sendTo(Sender &s, uint32_t ip, const uint8_t *own_uid) {
    if (s.send_type == 0 || s.send_type == 1) {
        bool ok = s.send_type == 1
                      ? sendWithFile(s, ip)
                      : mn_util_send_tcp_pkt(s.message.data(), static_cast<int>(s.message.size()),
                                             ip, IDLS_TCP_PORT) == MN_OK;
        if (!ok) {
            MN_WARN("[#NG] mn_util_send_tcp_pkt\n");
            report(s, MN_RESULT_TCP_BUSY);
        }
        return ok;
    }
    mn_tcp_data_node *node = sendKept(ip, s.message.data(), s.message.size());
    if (node == nullptr) {
        report(s, MN_RESULT_TCP_BUSY);
        return false;
    }
    if (s.send_type == 2 && s.query == 0) serveKept(s, node, ip, own_uid);
    dropKept(node, ip);
    return true;
}

// The attachment: its path in the download folder and its size, or the report's code.
int attach(Sender &s, const char *down_path) {
    int length = static_cast<int>(s.message.size());
    if (length <= kFileNameAt) {
        MN_WARN("r-fopen error[]\n");
        return MN_TCPMSG_ERR_NO_FILE;
    }
    std::string name(reinterpret_cast<const char *>(s.message.data()) + kFileNameAt,
                     static_cast<size_t>(length - kFileNameAt));
    s.file = std::string(down_path) + "/" + name.c_str();
    struct stat st {};
    int fd = open(s.file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        MN_WARN("r-fopen error[%s]\n", s.file.c_str());
        if (access(s.file.c_str(), F_OK) != 0) MN_WARN("cannot access[%s]\n", s.file.c_str());
        if (fd >= 0) close(fd);
        return MN_TCPMSG_ERR_NO_FILE;
    }
    close(fd);
    if (st.st_size < 1) {
        MN_WARN("ref-path file size[%d]\n", static_cast<int>(st.st_size));
        return MN_TCPMSG_ERR_EMPTY_FILE;
    }
    // The size field holds 32 bits; a larger file cannot be announced truthfully.
    if (static_cast<uint64_t>(st.st_size) > 0xFFFFFFFFu) {
        MN_WARN("ref-path file size[%lld] does not fit\n", static_cast<long long>(st.st_size));
        return MN_TCPMSG_ERR_NO_FILE;
    }
    s.file_size = static_cast<uint64_t>(st.st_size);
    mn_client_put_be32(s.message.data() + kFileSizeAt, static_cast<uint32_t>(s.file_size));
    return 0;
}

uint32_t lookUp(uint16_t apptag, const uint8_t *uid) {
    for (int tries = 0;; ++tries) {
        pthread_mutex_lock(&mc.nbr_lock);
        uint32_t ip = mn_api_neighbor_manager_matching_addr_find_one_by_apptag_uid(apptag, uid);
        pthread_mutex_unlock(&mc.nbr_lock);
        if (ip != 0) return ip;
        if (tries >= kLookupTries || mn_client_is_exiting()) return 0;
        MN_INFO("[#RETRY:%d]not found the matching addr from DUID\n", tries + 1);
        usleep(kLookupWait);
    }
}

// The addresses of every neighbour that runs the application, taken at once.
std::vector<uint32_t> everyNeighbour(uint16_t apptag) {
    std::vector<uint32_t> out;
    pthread_mutex_lock(&mc.nbr_lock);
    for (mn_neighbor_node *n = mn_api_neighbor_manager_find_first_by_apptag(apptag); n != nullptr;
         n = mn_api_neighbor_manager_find_next_by_apptag(n, apptag))
        out.push_back(n->ip);
    pthread_mutex_unlock(&mc.nbr_lock);
    return out;
}

}  // namespace

extern "C" void *mn_client_send_connected_msg_from_app(void *arg) {
    auto *param = static_cast<mn_tcp_msg_param *>(arg);
    if (param == nullptr || param->length < kMinMessage || param->length > MN_TCP_MSG_BUF) {
        MN_WARN("PARAM IS WRONG. EXIT TCP SEND THREAD. param[0x%x] recv_len[%d]\n",
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(param)),
                param != nullptr ? param->length : -1);
        free(param);
        return nullptr;
    }
    Sender s{};
    s.original.assign(param->message, param->message + param->length);
    free(param);
    if (mn_client_is_exiting()) {
        MN_INFO("[%s:%d]exit flag is true. return\n", __func__, __LINE__);
        return nullptr;
    }
    s.message = s.original;
    s.apptag = mn_client_be16(s.message.data() + 2);
    uint8_t own_uid[16];
    char down_path[sizeof(mn_app_node::down_path)];
    mn_api_app_reg_lock();
    mn_app_node *app = mn_api_app_reg_manager_find_by_apptag(s.apptag);
    if (app != nullptr) {
        memcpy(own_uid, app->app_uid, 16);
        memcpy(down_path, app->down_path, sizeof down_path);
        down_path[sizeof down_path - 1] = '\0';
    }
    mn_api_app_reg_unlock();
    if (app == nullptr) {
        MN_WARN("not found app[0x%x]\n", s.apptag);
        return nullptr;
    }
    uint8_t dest[16];
    memcpy(dest, s.message.data() + kUidAt, 16);
    s.query = s.message[7];
    s.send_type = s.message[6];
    prepare(s.message.data(), own_uid);
    if (s.send_type > 3) {
        MN_WARN("not found the send tcp data type[%d]\n", s.send_type);
        return nullptr;
    }
    if (s.send_type == 1) {
        int error = attach(s, down_path);
        if (error != 0) {
            report(s, error);
            return nullptr;
        }
    }
    if (s.query == 0) {
        uint32_t ip = lookUp(s.apptag, dest);
        if (ip == 0) {
            MN_WARN("[#NG] not found the matching addr from DUID\n");
            report(s, MN_TCPMSG_ERR_NO_DEST);
            return nullptr;
        }
        sendTo(s, ip, own_uid);
    } else if (s.query == 1) {
        std::vector<uint32_t> all = everyNeighbour(s.apptag);
        if (all.empty()) MN_WARN("not found the first nei-node[0x%x]\n", s.apptag);
        for (uint32_t ip : all) sendTo(s, ip, own_uid);
    } else {
        MN_WARN("not found query type[%d]\n", s.query);
    }
    return nullptr;
}

extern "C" int mn_client_send_tcp_msg_request(const uint8_t *message, int length) {
    if (message == nullptr || length < kMinMessage || length > MN_TCP_MSG_BUF) return 1;
    // The message is what its head says; one that claims more than it has is malformed.
    int claimed = MN_HEAD_SIZE + mn_client_be16(message + 4);
    if (claimed > length || claimed < kMinMessage) return 1;
    length = claimed;
    uint16_t apptag = mn_client_be16(message + 2);
    int send_type = message[MN_HEAD_SIZE];
    pthread_mutex_lock(&mc.nbr_lock);
    uint32_t ip =
        mn_api_neighbor_manager_matching_addr_find_one_by_apptag_uid(apptag, message + kUidAt);
    pthread_mutex_unlock(&mc.nbr_lock);
    if (ip != 0 && (send_type == 2 || send_type == 3)) {
        // A kept connection to that peer takes the message when its sender waits for one.
        pthread_mutex_lock(&mc.tcp_sock_lock);
        mn_tcp_data_node *node =
            mn_client_find_tcp_data_sock_by_ip(mc.tcp_msg_socks, ip, MN_TCP_MSG_OPENED);
        // The previous message is still being sent; its sender takes it within one poll.
        for (int waits = 0; node != nullptr && node->state == MN_TCP_STATE_NEXT_READY &&
                            waits < kKeptPolls && !mn_client_is_exiting();
             ++waits) {
            pthread_mutex_unlock(&mc.tcp_sock_lock);
            usleep(kKeptPoll);
            pthread_mutex_lock(&mc.tcp_sock_lock);
            node = mn_client_find_tcp_data_sock_by_ip(mc.tcp_msg_socks, ip, MN_TCP_MSG_OPENED);
        }
        if (node != nullptr) {
            int result = MN_RESULT_OK;
            if (node->state != MN_TCP_STATE_SENT) {
                // Nobody waits on it: closed, so that the next message opens a new one.
                node->state = MN_TCP_STATE_CLOSED;
                result = MN_RESULT_TCP_BUSY;
            } else {
                if (node->msg == nullptr)
                    node->msg = static_cast<uint8_t *>(malloc(MN_TCP_MSG_BUF));
                if (node->msg == nullptr) {
                    pthread_mutex_unlock(&mc.tcp_sock_lock);
                    MN_FATAL("malloc fail");
                    return 0;
                }
                memcpy(node->msg, message, static_cast<size_t>(length));
                node->state = MN_TCP_STATE_NEXT_READY;
            }
            pthread_mutex_unlock(&mc.tcp_sock_lock);
            if (result != MN_RESULT_OK) MN_WARN("[#DMY NG]EA_INTF_SEND_TO_TCPMSG_ACK\n");
            mn_api_ea_manual_send_com_rslt_resp(message, MN_RSP_TCP_MSG,
                                                static_cast<uint8_t>(result));
            return 0;
        }
        pthread_mutex_unlock(&mc.tcp_sock_lock);
    }
    auto *param = static_cast<mn_tcp_msg_param *>(malloc(sizeof(mn_tcp_msg_param)));
    if (param == nullptr) {
        MN_WARN("malloc fail. tcp server can't create the param info for client\n");
        return 0;
    }
    param->length = length;
    memcpy(param->message, message, static_cast<size_t>(length));
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t t;
    int rc = pthread_create(&t, &attr, mn_client_send_connected_msg_from_app, param);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        free(param);
        MN_FATAL("mn_client_handle_tcp_client thread create error");
        return 0;
    }
    mn_api_ea_manual_send_com_rslt_resp(message, MN_RSP_TCP_MSG, MN_RESULT_OK);
    return 0;
}
