// One accepted TCP connection: data packets of a content being received (12 and 13), application
// messages from the same application on a peer (240, optionally with a file for the download
// folder, or several on a kept connection) and the remote progress-completed message (140). Every
// connection reads its own socket with a receive time-out; no lock is held while it waits for a
// peer.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "wifidirect/engine/mn_api_app_reg_manager.h"
#include "wifidirect/engine/mn_api_common_func.h"
#include "wifidirect/engine/mn_api_neighbor_manager.h"
#include "wifidirect/engine/mn_api_sa_meta_manager.h"
#include "wifidirect/engine/mn_client.h"
#include "wifidirect/engine/mn_client_progress.h"
#include "wifidirect/engine/mn_client_tcp.h"
#include "wifidirect/engine/mn_client_transfer.h"
#include "wifidirect/engine/mn_util.h"

namespace {

constexpr int kTcpMsgToApp = 241;
constexpr int kMsgFixed = 29;  // head and body bytes up to the file name
constexpr int kWarnRemoteProgress = 171;
constexpr size_t kFilePiece = 64 * 1024;

bool readAll(int sock, uint8_t *buf, size_t n) {
    if (n == 0) return true;
    ssize_t got = mn_util_tcp_recv(sock, buf, n, 0);
    if (got != static_cast<ssize_t>(n)) {
        MN_WARN("[#TCP RECV ERROR]- recv_siz[%d] try_siz[%d]\n", static_cast<int>(got),
                static_cast<int>(n));
        return false;
    }
    return true;
}

// A received file name must be a single path component inside the download folder.
bool safeName(const uint8_t *name, size_t n) {
    if (n == 0 || memchr(name, '\0', n) != nullptr || memchr(name, '/', n) != nullptr) return false;
    if ((n == 1 && name[0] == '.') || (n == 2 && name[0] == '.' && name[1] == '.')) return false;
    return true;
}

struct AppInfo {
    uint8_t ueatid;
    uint16_t port;
    char down_path[sizeof(mn_app_node::down_path)];
};

bool appInfo(uint16_t apptag, AppInfo *out) {
    mn_api_app_reg_lock();
    mn_app_node *app = mn_api_app_reg_manager_find_by_apptag(apptag);
    if (app != nullptr) {
        out->ueatid = mn_api_app_reg_manager_get_current_ea_ueatid(app);
        out->port = app->port;
        memcpy(out->down_path, app->down_path, sizeof out->down_path);
        out->down_path[sizeof out->down_path - 1] = '\0';
    }
    mn_api_app_reg_unlock();
    return app != nullptr;
}

// Writes the attached bytes under the given name, piece by piece; false on any failure (the
// rest of the stream is then not read, and the connection ends).
bool receiveFile(int sock, const AppInfo &app, const char *name, uint64_t size) {
    int dir = open(app.down_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        MN_WARN("cannot access[%s]\n", app.down_path);
        return false;
    }
    // A symbolic link planted under the name is never followed.
    int fd = openat(dir, name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        MN_WARN("w-fopen error[%s]\n", name);
        close(dir);
        return false;
    }
    std::vector<uint8_t> piece(kFilePiece);
    bool ok = true;
    for (uint64_t left = size; left > 0 && ok;) {
        size_t n = left < kFilePiece ? static_cast<size_t>(left) : kFilePiece;
        ok = readAll(sock, piece.data(), n);
        for (size_t done = 0; ok && done < n;) {
            ssize_t w = write(fd, piece.data() + done, n - done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                MN_WARN("w-fopen error[%s]\n", name);
                ok = false;
                break;
            }
            done += static_cast<size_t>(w);
        }
        left -= n;
    }
    close(fd);
    if (!ok) unlinkat(dir, name, 0);  // no partial file is left as if it had arrived
    close(dir);
    return ok;
}

void toApp(uint8_t *msg, int length, const AppInfo &app, uint16_t apptag) {
    msg[0] = static_cast<uint8_t>(kTcpMsgToApp);
    msg[1] = app.ueatid;
    if (mn_api_send_local_udp_pkt_with_com_head_port_push_queue(
            kTcpMsgToApp, app.ueatid, apptag, static_cast<uint16_t>(length - MN_HEAD_SIZE),
            msg + MN_HEAD_SIZE, app.port, 0, 1) != MN_OK)
        MN_WARN("[#NG] UDP connected msg send error\n");
}

void report(uint16_t apptag, const uint8_t *msg, int length, int error) {
    mn_client_send_tcpmsg_error_to_app(apptag, msg, length, MN_REQ_TCP_MSG,
                                       static_cast<uint8_t>(error));
}

// Data packets of one content on this connection, as long as they are wanted. The first packet
// names the content; a packet nobody waits for ends the connection without touching any record.
void receiveData(const mn_tcp_client_param &p, const uint8_t *head) {
    std::vector<uint8_t> pkt(MN_DATA_PKT_SIZE);
    memcpy(pkt.data(), head, MN_HEAD_SIZE);
    if (!readAll(p.sock, pkt.data() + MN_HEAD_SIZE, MN_DATA_PKT_SIZE - MN_HEAD_SIZE)) return;
    uint16_t apptag = mn_client_be16(pkt.data() + 1);
    uint8_t sid = pkt[3];
    uint32_t cid = mn_client_be32(pkt.data() + 6);
    pthread_mutex_lock(&mc.meta_list_lock);
    int index = -1;
    mn_sa_meta *r = nullptr;
    if (mn_client_do_i_need_to_download(apptag, cid, sid, &index, nullptr))
        r = mn_api_sa_meta_manager_get_at(mc.meta_head, index);
    if (r != nullptr && r->bNotUsed) r = nullptr;
    mn_api_sa_meta_manager_add_ref(r);
    pthread_mutex_unlock(&mc.meta_list_lock);
    if (r == nullptr) {
        MN_INFO("tcp data not wanted: apptag[0x%x] cid[%u] sid[%d]\n", apptag, cid, sid);
        return;
    }
    // The record's node holds a descriptor of its own: the list may shut it down (which wakes
    // this thread) and close it, while this thread keeps reading and closing its own.
    int own = -1;
    pthread_mutex_lock(&mc.content_sock_lock);
    if (mn_client_find_tcp_data_sock_by_ip(r->tcp_socks, p.ip, MN_TCP_DATA_RECV) == nullptr) {
        own = dup(p.sock);
        if (own >= 0 && mn_client_insert_tcp_data_sock_for_receiver(&r->tcp_socks, own, p.ip,
                                                                    MN_TCP_DATA_RECV) == nullptr) {
            close(own);
            own = -1;
        }
    }
    pthread_mutex_unlock(&mc.content_sock_lock);
    for (unsigned count = 1;; ++count) {
        if (mn_client_is_exiting() || __atomic_load_n(&meshon_rx_bye_from_go, __ATOMIC_ACQUIRE) ||
            r->bNotUsed)
            break;
        if (mn_client_data_recv_process(p.sock, pkt[0], pkt.data(), MN_DATA_PKT_SIZE, p.ip) ==
            MN_DATA_RECV_DONE)
            break;
        ssize_t got = mn_util_tcp_recv(p.sock, pkt.data(), MN_DATA_PKT_SIZE, 0);
        if (got != MN_DATA_PKT_SIZE) {
            if (got < 0)
                MN_WARN("[#TCP DATA-RECV NG]- CLOSE SOCKET and EXIT. recv_siz[%d] try_siz[%d]\n",
                        static_cast<int>(got), MN_DATA_PKT_SIZE);
            else
                MN_WARN("[#TCP DATA-RECV CHK]- CLOSE SOCKET and EXIT. recv_siz[%d] try_siz[%d]\n",
                        static_cast<int>(got), MN_DATA_PKT_SIZE);
            mn_api_send_transfer_file_error_alarm(r, nullptr, nullptr, __func__, __LINE__);
            break;
        }
        if (pkt[0] != MN_DATA_TCP && pkt[0] != MN_DATA_TCP_EMPTY) {
            MN_WARN("[#TCP DATA-RECV CHK]- not a data packet[%d]\n", pkt[0]);
            break;
        }
        if (count % 200 == 0) usleep(1000);
    }
    pthread_mutex_lock(&mc.content_sock_lock);
    if (own >= 0 && mn_client_delete_tcp_data_sock_by_sock(&r->tcp_socks, own, 1) == MN_OK)
        MN_INFO("[handle tcp] RECV TCP DATA IS FIN\n");
    pthread_mutex_unlock(&mc.content_sock_lock);
    if (mn_client_is_fsm_status(MN_FSM_P2P_RECV)) mn_client_set_fsm_status(__func__, MN_FSM_INIT);
    mn_api_sa_meta_manager_release(r);
}

}  // namespace

extern "C" void *mn_client_handle_tcp_client(void *arg) {
    if (arg == nullptr) return nullptr;
    mn_tcp_client_param p = *static_cast<mn_tcp_client_param *>(arg);
    free(arg);
    MN_INFO("IN PARAM: sock[%d] ip[0x%x] port[%d]\n", p.sock, p.ip, p.port);
    if (mn_client_is_exiting()) {
        close(p.sock);
        return nullptr;
    }
    // A quiet peer counts as a short read. A sender holds a kept connection open for its next
    // message at most 18 s, so 30 s covers every wait a working peer makes.
    timeval tv{30, 0};
    setsockopt(p.sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::vector<uint8_t> msg;
    bool kept = false;  // this connection has a node in the accepted-socket list
    bool again = true;
    while (again && !mn_client_is_exiting()) {
        again = false;
        uint8_t head[kMsgFixed];
        if (!readAll(p.sock, head, MN_HEAD_SIZE)) break;
        int type = head[0];
        uint16_t apptag = mn_client_be16(head + 2);
        int body = mn_client_be16(head + 4);
        MN_INFO("handle tcp start[0x%x] type[0x%x]\n", apptag, type);
        if (type == MN_DATA_TCP || type == MN_DATA_TCP_EMPTY) {
            receiveData(p, head);
            break;
        }
        if (type != MN_REQ_TCP_MSG && type != MN_SIG_REMOTE_COMPLETED) {
            MN_INFO("[#TCP EVENT#] handle tcp default case[%d]\n", type);
            break;
        }
        AppInfo app{};
        if (!appInfo(apptag, &app)) {
            MN_WARN("not found app[0x%x]\n", apptag);
            report(0xFFFF, head, MN_HEAD_SIZE, MN_RESULT_NO_APP);
            break;
        }
        int total = MN_HEAD_SIZE + body;
        if (type == MN_SIG_REMOTE_COMPLETED) {
            msg.assign(head, head + MN_HEAD_SIZE);
            msg.resize(static_cast<size_t>(total));
            if (!readAll(p.sock, msg.data() + MN_HEAD_SIZE, static_cast<size_t>(body))) break;
            msg[1] = app.ueatid;
            if (mn_api_send_local_udp_pkt_with_com_head_port_push_queue(
                    MN_SIG_REMOTE_COMPLETED, app.ueatid, apptag, static_cast<uint16_t>(body),
                    msg.data() + MN_HEAD_SIZE, app.port, 0, 1) != MN_OK) {
                MN_WARN("[#NG] UDP EA_INTF_REMOTE_PROGRESS_COMPLETED msg send error\n");
                mn_api_send_engine_warning_alarm(apptag, kWarnRemoteProgress, MN_WARN_KIND, nullptr,
                                                 __func__, __LINE__);
            }
            break;
        }
        // 240: the fixed part first; a body too short for it is malformed.
        if (body < kMsgFixed - MN_HEAD_SIZE) {
            std::vector<uint8_t> part(head, head + MN_HEAD_SIZE);
            part.resize(static_cast<size_t>(total));
            if (readAll(p.sock, part.data() + MN_HEAD_SIZE, static_cast<size_t>(body)))
                report(apptag, part.data(), total, MN_TCPMSG_ERR_MALFORMED);
            break;
        }
        if (!readAll(p.sock, head + MN_HEAD_SIZE, kMsgFixed - MN_HEAD_SIZE)) break;
        int send_type = head[6];
        if (send_type > 3) {
            MN_WARN("not found the receiver tcp data type[%d]\n", send_type);
            report(apptag, head, kMsgFixed, MN_TCPMSG_ERR_MALFORMED);
            break;
        }
        // Only a neighbour running this application, with that identifier, at this address.
        pthread_mutex_lock(&mc.nbr_lock);
        mn_neighbor_node *from = mn_api_neighbor_manager_find_one_by_apptag_uid(apptag, head + 8);
        bool known = from != nullptr && from->ip == p.ip;
        pthread_mutex_unlock(&mc.nbr_lock);
        if (!known) {
            MN_WARN("before handling, not found neighbor\n");
            report(apptag, head, kMsgFixed, MN_TCPMSG_ERR_MALFORMED);
            break;
        }
        bool keep = send_type == 2 || send_type == 3;
        if ((keep && total > MN_TCP_MSG_BUF) || (send_type == 1 && body < kMsgFixed - 5)) {
            report(apptag, head, kMsgFixed, MN_TCPMSG_ERR_MALFORMED);
            break;
        }
        msg.assign(head, head + kMsgFixed);
        msg.resize(static_cast<size_t>(total));
        if (!readAll(p.sock, msg.data() + kMsgFixed, static_cast<size_t>(total - kMsgFixed))) {
            report(apptag, head, kMsgFixed, MN_TCPMSG_ERR_MALFORMED);
            break;
        }
        if (send_type == 1) {
            uint64_t size = mn_client_be32(msg.data() + 25);
            const uint8_t *name = msg.data() + kMsgFixed;
            size_t name_len = static_cast<size_t>(total - kMsgFixed);
            if (size == 0) {
                MN_WARN("data_siz is zero\n");
                report(apptag, msg.data(), total, MN_TCPMSG_ERR_MALFORMED);
                break;
            }
            if (!safeName(name, name_len)) {
                MN_WARN("unsafe file name\n");
                report(apptag, msg.data(), total, MN_TCPMSG_ERR_MALFORMED);
                break;
            }
            uint64_t avail = mn_util_available_size_fs(app.down_path);
            if (avail <= size) {
                MN_WARN("#pNode->app_downPath[%s] #avail[%llu] #write_try_siz[%llu]\n",
                        app.down_path, static_cast<unsigned long long>(avail),
                        static_cast<unsigned long long>(size));
                report(apptag, msg.data(), total, MN_TCPMSG_ERR_NO_SPACE);
                break;
            }
            std::string file(reinterpret_cast<const char *>(name), name_len);
            if (!receiveFile(p.sock, app, file.c_str(), size)) {
                report(apptag, msg.data(), total, MN_TCPMSG_ERR_MALFORMED);
                break;
            }
        }
        if (send_type == 2 && !kept) {
            pthread_mutex_lock(&mc.tcp_sock_lock);
            kept = mn_client_insert_tcp_data_sock_for_receiver(&mc.tcp_accepted_socks, p.sock, p.ip,
                                                               MN_TCP_MSG_ACCEPTED) != nullptr;
            pthread_mutex_unlock(&mc.tcp_sock_lock);
            if (!kept) {
                MN_WARN("[#insert fail] tcp data node\n");
                break;
            }
        }
        toApp(msg.data(), total, app, apptag);
        again = send_type == 2;
    }
    MN_INFO("handle tcp finish[0x%x]\n", p.port);
    int closed = -1;
    if (kept) {
        pthread_mutex_lock(&mc.tcp_sock_lock);
        closed = mn_client_delete_tcp_data_sock_by_sock(&mc.tcp_accepted_socks, p.sock, 1);
        pthread_mutex_unlock(&mc.tcp_sock_lock);
    }
    if (closed != 0) close(p.sock);
    return nullptr;
}
