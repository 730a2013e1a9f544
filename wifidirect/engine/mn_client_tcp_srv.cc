// The engine's TCP server: the listening socket on IDLS_TCP_PORT, the thread that gives every
// accepted connection a thread of its own, and the report that tells an application that one of
// its TCP messages failed; and the retransmission monitor of the send-message queue, which the
// engine does not start (the queue never receives a message).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "wifidirect/engine/mn_api_app_reg_manager.h"
#include "wifidirect/engine/mn_api_common_func.h"
#include "wifidirect/engine/mn_client.h"
#include "wifidirect/engine/mn_client_tcp.h"
#include "wifidirect/engine/mn_client_transfer.h"
#include "wifidirect/engine/mn_util.h"

extern "C" {

int mn_tcp_server_conf(uint16_t *port, int backlog) {
    // Peers of the group connect from their own addresses.
    return mn_util_listen_tcp("tcp server", htonl(INADDR_ANY), port, backlog);
}

void *mn_client_idls_tcp_srv(void *) {
    uint16_t port = IDLS_TCP_PORT;
    int srv = mn_tcp_server_conf(&port, 100);
    if (srv < 0) {
        MN_FATAL("tcp_srv_sock creating fail");
        return nullptr;
    }
    __atomic_store_n(&mc.sock_tcp_srv, srv, __ATOMIC_RELEASE);
    // The wait is bounded, so that an exit that came before the socket existed is still seen.
    while (!mn_client_is_exiting()) {
        pollfd p{srv, POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0) continue;
        sockaddr_in from{};
        socklen_t len = sizeof from;
        int fd = accept4(srv, reinterpret_cast<sockaddr *>(&from), &len, SOCK_CLOEXEC);
        if (fd < 0) continue;
        auto *param = static_cast<mn_tcp_client_param *>(malloc(sizeof(mn_tcp_client_param)));
        if (param == nullptr) {
            // Without its parameter the connection has no thread to serve it.
            MN_WARN("malloc fail. tcp server can't create the param info for client\n");
            close(fd);
            continue;
        }
        param->sock = fd;
        param->ip = from.sin_addr.s_addr;
        param->port = ntohs(from.sin_port);
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        pthread_t t;
        int rc = pthread_create(&t, &attr, mn_client_handle_tcp_client, param);
        pthread_attr_destroy(&attr);
        if (rc != 0) {
            free(param);
            close(fd);
            MN_FATAL("mn_client_handle_tcp_client thread create error");
            break;
        }
    }
    return nullptr;
}

void mn_client_form_meshon_tcpmsg_error_struct(uint8_t *out, const uint8_t *body, int body_length,
                                               uint8_t event_type, uint8_t error) {
    memset(out, 0, MN_TCPMSG_ERROR_BODY);
    out[0] = event_type;
    out[1] = error;
    if (body == nullptr || body_length <= 0) return;
    // Bytes 0 to 18 of the failed body (its sub-head and identifier) go to bytes 2 to 20; a
    // shorter body fills only what it has.
    int n = body_length < MN_TCPMSG_ERROR_BODY - 3 ? body_length : MN_TCPMSG_ERROR_BODY - 3;
    memcpy(out + 2, body, static_cast<size_t>(n));
}

int mn_client_send_tcpmsg_error_to_app(uint16_t apptag, const uint8_t *message, int length,
                                       uint8_t event_type, uint8_t error) {
    if (apptag == 0xFFFF || message == nullptr) {
        MN_WARN("[#NG] TCPMSG - apptag[%d]\n", apptag);
        return 0;
    }
    mn_api_app_reg_lock();
    mn_app_node *app = mn_api_app_reg_manager_find_by_apptag(apptag);
    if (app == nullptr) {
        mn_api_app_reg_unlock();
        MN_WARN("[#NG] TCPMSG - not found node\n");
        return 0;
    }
    uint8_t ueatid = mn_api_app_reg_manager_get_current_ea_ueatid(app);
    uint16_t port = app->port;
    mn_api_app_reg_unlock();  // the send may call into Java
    uint8_t body[MN_TCPMSG_ERROR_BODY];
    mn_client_form_meshon_tcpmsg_error_struct(body, message + MN_HEAD_SIZE, length - MN_HEAD_SIZE,
                                              event_type, error);
    MN_INFO("[#EA_INTF_TCPMSG_ERROR#] APP_TAG[0x%x] ERR_EVT_TYP[%d] ERR_NUM[%d]\n", apptag,
            event_type, error);
    if (mn_api_send_local_udp_pkt_with_com_head_port_push_queue(
            MN_SIG_TCP_MSG_ERROR, ueatid, apptag, sizeof body, body, port, 0, 1) != MN_OK)
        MN_WARN("[#NG:EA_INTF_TCPMSG_ERROR] ueatid[%d]\n", ueatid);
    return 1;
}

namespace {

// One pass over the queue: every entry whose wait is over is resent, or dropped once it has
// fewer than two tries left. The wait grows with every try: 0.5 s, then 0.2 s more per try made.
// 1 when the queue held entries.
int monitorPass(double now) {
    mn_api_app_reg_lock();  // the registry before the queue, as every sender takes them
    pthread_mutex_lock(&mc.sendq_lock);
    mn_send_queue &q = mc.sendq;
    int held = q.count > 0;
    for (int i = 0; i < q.count && i < MN_SENDQ_SLOTS;) {
        mn_sendq_entry *e = q.entry[i];
        if (e == nullptr || now - e->last_sent <= 0.5 + 0.2 * (7 - e->tries_left)) {
            ++i;
            continue;
        }
        uint16_t tag = mn_client_be16(e->message + 2);
        // An entry whose application has left is dropped with it; the engine goes on.
        bool drop = e->tries_left < 2 || mn_api_app_reg_manager_find_by_apptag(tag) == nullptr;
        if (drop) {
            free(e);
            for (int j = i; j + 1 < q.count; ++j) q.entry[j] = q.entry[j + 1];
            q.entry[--q.count] = nullptr;
            continue;
        }
        int length = MN_HEAD_SIZE + mn_client_be16(e->message + 4);
        if (mn_util_send_udp_pkt(e->message, length, e->address, e->port) != MN_OK)
            MN_WARN("pkt send error - ip[0x%x] port[%d]\n", e->address, e->port);
        e->last_sent = now;
        --e->tries_left;
        ++i;
    }
    pthread_mutex_unlock(&mc.sendq_lock);
    mn_api_app_reg_unlock();
    return held;
}

}  // namespace

void *mn_client_monitor_sendmsg_queue(void *) {
    while (!mn_client_is_exiting()) usleep(monitorPass(mn_client_now()) ? 300000 : 1000000);
    return nullptr;
}

}  // extern "C"
