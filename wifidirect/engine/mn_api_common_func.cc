// Application message head, senders, alarms and standard responses. A local message goes to the
// application through the JNI bridge (or as a UDP broadcast) and is kept in the reply cache, so
// that a repeated request gets the same answer; peer messages go by UDP or one TCP connection.
#include "wifidirect/engine/mn_api_common_func.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "wifidirect/engine/mn_api_app_reg_manager.h"
#include "wifidirect/engine/mn_api_native_jni.h"
#include "wifidirect/engine/mn_api_neighbor_manager.h"
#include "wifidirect/engine/mn_api_sa_meta_manager.h"
#include "wifidirect/engine/mn_client.h"
#include "wifidirect/engine/mn_client_tcp.h"

namespace {

// Frames messages as a six-byte head and a body and delivers them to applications or peers. The
// local senders that take a port share sendLocal, which can also leave a copy in the send queue of
// `mc`; alarms and responses fill a body at fixed offsets and go through it. Alarms look up their
// application, or copy the registry as addressees, and carry the application's next transaction id
// or the fixed engine one. Responses take the tag from the request's head and echo its transaction
// id, so they need a request with a full head.
constexpr int kAlarmText = 64;  // 63 characters and a NUL
constexpr int kNbrLine = 168;

uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

void putBe32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// The caller owns the result and deletes it on every way out. The length written to the head
// counts the body alone. A zero length skips the copy, so body may then be null.
std::vector<uint8_t> *buildMessage(uint8_t type, uint8_t ueatid, uint16_t apptag, uint16_t length,
                                   const uint8_t *body) {
    auto *m = new (std::nothrow) std::vector<uint8_t>(MN_HEAD_SIZE + length, 0);
    if (m == nullptr) return nullptr;
    mn_api_make_com_head(type, ueatid, apptag, length, m->data());
    if (length != 0) memcpy(m->data() + MN_HEAD_SIZE, body, length);
    return m;
}

// The order is: build, open the socket, queue if asked, deliver, add to the reply cache. The
// socket is opened for the JNI path as well, so without a descriptor nothing is delivered there
// either. The port serves the address and the queue; the bridge is not given it.
int sendLocal(uint8_t type, uint8_t ueatid, uint16_t apptag, uint16_t length, const uint8_t *body,
              uint16_t port, int broadcast, int queue) {
    if (body == nullptr && length != 0) {
        MN_WARN("[#NG] pPkt_body-param is null\n");
        return MN_FAIL;
    }
    std::vector<uint8_t> *m = buildMessage(type, ueatid, apptag, length, body);
    if (m == nullptr) {
        MN_WARN("[#NG] fail malloc() - send packet \n");
        return MN_SEND_NO_MEMORY;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port != 0 ? port : static_cast<uint16_t>(MN_DEFAULT_APP_PORT));
    to.sin_addr.s_addr = inet_addr(g_broadcast);
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        MN_WARN("[#NG] fail to create sock with option\n");
        delete m;
        return MN_SEND_NO_SOCKET;
    }
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (broadcast) setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    // Queued before delivery, because the application's acknowledgement can arrive during the call
    // into Java and removes the queued message by tag and transaction id; queued later, the
    // message would miss it. The lock is released first, so the callback does not run under
    // sendq_lock.
    if (queue == 1) {
        pthread_mutex_lock(&mc.sendq_lock);
        mn_util_push_send_msg_queue(m->data(), static_cast<int>(m->size()), to.sin_addr.s_addr,
                                    port);
        pthread_mutex_unlock(&mc.sendq_lock);
    }
    if (broadcast) {
        ssize_t n = sendto(fd, m->data(), m->size(), MSG_NOSIGNAL,
                           reinterpret_cast<sockaddr *>(&to), sizeof to);
        // A datagram goes out whole or not at all, so a difference here means that the send
        // failed. The return skips the reply cache, while a copy already queued stays queued.
        if (n != static_cast<ssize_t>(m->size())) {
            MN_WARN("[#NG] sendto size error - try-cnt[%zu]-real-cnt[%zd]\n", m->size(), n);
            close(fd);
            delete m;
            return MN_SEND_SHORT;
        }
    } else {
        // No result is looked at here, so MN_OK on this path means that the message was handed to
        // the bridge, not that the application handled it.
        mn_api_jni_send_to_app(m->data(), static_cast<int>(m->size()));
    }
    mn_util_adq_add(&mc.adq, ueatid, apptag, static_cast<uint32_t>(m->size()), m->data());
    close(fd);
    delete m;
    return MN_OK;
}

// Takes ip in host order and converts it; port 0 selects the default application port. Unlike
// sendLocal it refuses a null body even when the length is 0, and it touches neither the send
// queue nor the reply cache.
int sendRemoteUdp(uint8_t type, uint8_t ueatid, uint16_t apptag, uint16_t length,
                  const uint8_t *body, uint32_t ip, uint16_t port) {
    if (body == nullptr) {
        MN_WARN("[#NG] pPkt_body-param is null\n");
        return MN_FAIL;
    }
    std::vector<uint8_t> *m = buildMessage(type, ueatid, apptag, length, body);
    if (m == nullptr) return MN_SEND_NO_MEMORY;
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        delete m;
        return MN_SEND_NO_SOCKET;
    }
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port != 0 ? port : static_cast<uint16_t>(MN_DEFAULT_APP_PORT));
    to.sin_addr.s_addr = htonl(ip);
    ssize_t n = sendto(fd, m->data(), m->size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&to),
                       sizeof to);
    close(fd);
    int rc = MN_OK;
    if (n != static_cast<ssize_t>(m->size())) {
        MN_WARN("[#NG] sendto size error - try-cnt[%zu]-real-cnt[%zd]\n", m->size(), n);
        rc = MN_SEND_SHORT;
    }
    delete m;
    return rc;
}

// One addressee of a message to every application, copied under the application-list lock. The
// sends call into Java and run after the lock is released: a callback may re-enter the engine,
// on this thread (its reply is dispatched as a request) or on another, and may register or
// unregister applications; the copies stay valid whatever it changes.
struct Addressee {
    uint16_t apptag;
    uint16_t port;
    uint8_t ueatid;
    uint8_t uid[16];
};

// The first `limit` registered applications in list order (all for a negative limit), each with
// its next engine transaction id when `advance` is set; false when the list does not exist or
// the copy cannot be made.
bool copyAddressees(std::vector<Addressee> *out, bool advance, int limit) {
    // The ids are taken while the lock is held, since handing one out changes the record. The
    // vector must come in empty, because its size is what the limit is compared with.
    MnAppListGuard hold;
    if (pAM_H == nullptr) return false;
    try {
        for (mn_app_node *app = pAM_H->next;
             app != pAM_T && (limit < 0 || static_cast<int>(out->size()) < limit);
             app = app->next) {
            Addressee a{app->apptag,
                        app->port,
                        advance ? mn_api_app_reg_manager_get_current_ea_ueatid(app)
                                : static_cast<uint8_t>(MN_ENGINE_UEATID),
                        {}};
            memcpy(a.uid, app->app_uid, sizeof a.uid);
            out->push_back(a);
        }
    } catch (const std::bad_alloc &) {
        MN_WARN("[#NG] fail malloc() - list of applications\n");
        // Clearing leaves nothing to send for a caller that ignores the result, as the heartbeat
        // does. Ids already advanced stay used.
        out->clear();
        return false;
    }
    return true;
}

// Application of a request's tag and its port, looked up under the list lock.
mn_app_node *appOfRequest(const uint8_t *request) {
    // The find function gives up its own hold on return, so the caller must hold the
    // application-list lock for as long as it uses the node. The tag is in bytes 2 and 3 of the
    // head.
    return mn_api_app_reg_manager_find_by_apptag(be16(request + 2));
}

}  // namespace

extern "C" {

// Writes six bytes, with the two 16-bit fields high byte first. Type 102, id 5, tag 0x1234 and a
// body of 261 bytes give 66 05 12 34 01 05 in hex.
int mn_api_make_com_head(uint8_t type, uint8_t ueatid, uint16_t apptag, uint16_t length,
                         uint8_t *out) {
    if (out == nullptr) return MN_FAIL;
    out[0] = type;
    out[1] = ueatid;
    out[2] = static_cast<uint8_t>(apptag >> 8);
    out[3] = static_cast<uint8_t>(apptag);
    out[4] = static_cast<uint8_t>(length >> 8);
    out[5] = static_cast<uint8_t>(length);
    return MN_OK;
}

// Reverses mn_api_make_com_head. It has no size to check, so the caller must make sure that six
// bytes are there. The length it reports is what the head claims, which still has to be compared
// with what arrived.
int mn_api_get_head_info_from_input_pkt(mn_com_head *out, const uint8_t *in) {
    if (out == nullptr || in == nullptr) return MN_FAIL;
    out->type = in[0];
    out->ueatid = in[1];
    out->apptag = be16(in + 2);
    out->length = be16(in + 4);
    return MN_OK;
}

// Copies 23 bytes and then turns the big-endian number in the last four into host order in place,
// so 00 00 01 00 becomes the integer 256. It is stored by memcpy because offset 19 is not aligned
// for a 32-bit write. The two buffers must not overlap.
int mn_api_get_sub_head_info_from_input_pkt(const uint8_t *in, uint8_t *out) {
    if (in == nullptr || out == nullptr) return MN_FAIL;
    memcpy(out, in, 23);
    uint32_t v = static_cast<uint32_t>(out[19]) << 24 | static_cast<uint32_t>(out[20]) << 16 |
                 static_cast<uint32_t>(out[21]) << 8 | out[22];
    memcpy(out + 19, &v, 4);
    return MN_OK;
}

int mn_api_send_local_udp_pkt_with_com_head_port(uint8_t type, uint8_t ueatid, uint16_t apptag,
                                                 uint16_t length, const uint8_t *body,
                                                 uint16_t port, int broadcast) {
    return sendLocal(type, ueatid, apptag, length, body, port, broadcast, 0);
}

int mn_api_send_local_udp_pkt_with_com_head_port_push_queue(uint8_t type, uint8_t ueatid,
                                                            uint16_t apptag, uint16_t length,
                                                            const uint8_t *body, uint16_t port,
                                                            int broadcast, int queue) {
    return sendLocal(type, ueatid, apptag, length, body, port, broadcast, queue);
}

// Goes straight to the JNI bridge without a socket, the send queue or the reply cache, so the
// message cannot be found there when a request is repeated.
int mn_api_send_local_udp_pkt_with_com_head_port_sock(uint8_t type, uint8_t ueatid, uint16_t apptag,
                                                      uint16_t length, const uint8_t *body) {
    if (body == nullptr) return MN_FAIL;
    std::vector<uint8_t> *m = buildMessage(type, ueatid, apptag, length, body);
    if (m == nullptr) return MN_SEND_NO_MEMORY;
    mn_api_jni_send_to_app(m->data(), static_cast<int>(m->size()));
    delete m;
    return MN_OK;
}

int mn_api_send_remote_udp_pkt_with_com_head_port_ip(uint8_t type, uint8_t ueatid, uint16_t apptag,
                                                     uint16_t length, const uint8_t *body,
                                                     uint32_t ip, uint16_t port) {
    return sendRemoteUdp(type, ueatid, apptag, length, body, ip, port);
}

int mn_api_send_remote_udp_pkt_with_com_head_port_ip_push_queue(uint8_t type, uint8_t ueatid,
                                                                uint16_t apptag, uint16_t length,
                                                                const uint8_t *body, uint32_t ip,
                                                                uint16_t port, int queue) {
    if (queue == 1 && body != nullptr) {
        pthread_mutex_lock(&mc.sendq_lock);
        mn_util_push_send_msg_queue(body, length, htonl(ip), port);
        pthread_mutex_unlock(&mc.sendq_lock);
    }
    return sendRemoteUdp(type, ueatid, apptag, length, body, ip, port);
}

// Takes ip in host order and hands it on in network order. Whatever reason the TCP sender gives is
// folded into MN_FAIL, while running out of memory keeps its own code.
int mn_api_send_remote_tcp_pkt_with_com_head_port_ip(uint8_t type, uint8_t ueatid, uint16_t apptag,
                                                     uint16_t length, const uint8_t *body,
                                                     uint32_t ip, uint16_t port) {
    if (body == nullptr) return MN_FAIL;
    std::vector<uint8_t> *m = buildMessage(type, ueatid, apptag, length, body);
    if (m == nullptr) return MN_SEND_NO_MEMORY;
    int rc = mn_util_send_tcp_pkt(m->data(), static_cast<int>(m->size()), htonl(ip),
                                  port != 0 ? port : static_cast<uint16_t>(MN_DEFAULT_APP_PORT));
    delete m;
    if (rc != MN_OK) {
        MN_WARN("[#NG] mn_util_send_tcp_pkt send fail\n");
        return MN_FAIL;
    }
    return MN_OK;
}

// The 101-byte transfer-file error: content id, the two identifiers, the direction and the text.
static int sendTransferError(const struct mn_sa_meta *content, const uint8_t *id1,
                             const uint8_t *id2, const char *text) {
    if (content == nullptr) {
        MN_WARN("[#NG] find node\n");
        return MN_FAIL;
    }
    mn_api_app_reg_lock();
    mn_app_node *app = mn_api_app_reg_manager_find_by_apptag(content->apptag);
    if (app == nullptr) {
        mn_api_app_reg_unlock();
        MN_WARN("[#NG] find node\n");
        return MN_FAIL;
    }
    // Bytes 0 to 3 hold the content id high byte first, 4 to 19 and 20 to 35 the identifiers, 36
    // the direction and 37 to 100 the text: 4 + 16 + 16 + 1 + 64 = 101. An identifier passed as
    // null stays zero.
    uint8_t body[MN_TRANSFER_ERROR_BODY] = {};
    for (int i = 0; i < 4; ++i) body[i] = static_cast<uint8_t>(content->ctid >> (24 - 8 * i));
    if (id1 != nullptr) memcpy(body + 4, id1, 16);
    if (id2 != nullptr) memcpy(body + 20, id2, 16);
    body[36] = content->mode == MN_MODE_SEND ? 1 : 2;
    char cut[kAlarmText];
    mn_util_omit_string(text != nullptr ? text : "", cut, kAlarmText - 1);
    snprintf(reinterpret_cast<char *>(body + 37), kAlarmText, "%s", cut);
    MN_WARN("[#EA_INTF_TRANSDATA_ERROR#] ctid[0x%x] err_direct[%d] err_detail[%s]", content->ctid,
            body[36], cut);
    int rc = mn_api_send_local_udp_pkt_with_com_head_port_push_queue(
        MN_SIG_TRANSFER_ERROR, mn_api_app_reg_manager_get_current_ea_ueatid(app), app->apptag,
        sizeof body, body, app->port, 0, 1);
    mn_api_app_reg_unlock();
    // A failed send has a code of its own, so the caller can tell it from the MN_FAIL of an
    // unknown application or missing content.
    if (rc != MN_OK) {
        MN_WARN("engine warning alarm fail\n");
        return MN_SEND_ALARM_FAILED;
    }
    return MN_OK;
}

int mn_api_send_transfer_file_error_alarm(const struct mn_sa_meta *content, const uint8_t *id1,
                                          const uint8_t *id2, const char *function, int line) {
    char text[kAlarmText];
    // The text is cut after 63 characters, so a very long function name costs the line number
    // first.
    snprintf(text, sizeof text, "%s:%d", function != nullptr ? function : "", line);
    return sendTransferError(content, id1, id2, text);
}

int mn_api_send_transfer_file_error_msgset_alarm(const struct mn_sa_meta *content,
                                                 const uint8_t *id1, const uint8_t *id2,
                                                 const char *text) {
    return sendTransferError(content, id1, id2, text);
}

// MN_FAIL means that the tag is not registered; a failed send is logged and still answers MN_OK.
// The function argument selects the form of the log line and does not change the body.
static int sendWarning(uint16_t apptag, uint8_t number, char kind, const uint8_t *id16,
                       const char *text, const char *function, int line) {
    uint8_t body[MN_WARNING_BODY] = {};
    body[0] = number;
    body[1] = static_cast<uint8_t>(kind);
    if (id16 != nullptr) memcpy(body + 2, id16, 16);
    // The text fills bytes 18 to 81, after the number, the kind and 16 identifier bytes, so
    // MN_WARNING_BODY has to be at least 82.
    snprintf(reinterpret_cast<char *>(body + 18), kAlarmText, "%s", text);
    mn_api_app_reg_lock();
    mn_app_node *app = mn_api_app_reg_manager_find_by_apptag(apptag);
    if (app == nullptr) {
        mn_api_app_reg_unlock();
        MN_WARN("[#NG] find node\n");
        return MN_FAIL;
    }
    // Id and port are copied while the lock keeps the node alive. After the unlock another thread
    // may free it, so app must not be used again.
    uint8_t ueatid = mn_api_app_reg_manager_get_current_ea_ueatid(app);
    uint16_t port = app->port;
    mn_api_app_reg_unlock();  // the send calls into Java (see Addressee)
    if (function != nullptr)
        MN_WARN(
            "[#EA_INTF_WARN_ENGINE_ALRM#] APP_TAG[0x%x] ERR_NUM[%d] ERR_KIND[%c] ERR_MSG[%s] "
            "ERR_LIN[%d]",
            apptag, number, kind, text, line);
    else
        MN_WARN("[#EA_INTF_WARN_ENGINE_ALRM#] APP_TAG[0x%x] ERR_NUM[%d] ERR_KIND[%c] ERR_MSG[%s]",
                apptag, number, kind, text);
    int rc = mn_api_send_local_udp_pkt_with_com_head_port_push_queue(
        MN_SIG_ENGINE_WARNING, ueatid, apptag, sizeof body, body, port, 0, 1);
    if (rc != MN_OK) MN_WARN("engine warning alarm fail\n");
    return MN_OK;
}

int mn_api_send_engine_warning_alarm(uint16_t apptag, uint8_t number, char kind,
                                     const uint8_t *id16, const char *function, int line) {
    char text[kAlarmText];
    snprintf(text, sizeof text, "%s:%d", function ? function : "", line);
    return sendWarning(apptag, number, kind, id16, text, function ? function : "", line);
}

int mn_api_send_engine_warning_msgset_alarm(uint16_t apptag, uint8_t number, char kind,
                                            const uint8_t *id16, const char *text) {
    return sendWarning(apptag, number, kind, id16, text ? text : "", nullptr, 0);
}

int mn_api_send_engine_warning_alarm2all(uint8_t number, char kind, const char *function,
                                         int line) {
    std::vector<Addressee> to;
    // The ids advance because these messages are queued, and an acknowledgement finds its message
    // by tag and id.
    if (!copyAddressees(&to, true, -1)) {
        MN_WARN("pF is null[%s:%d]\n", __func__, __LINE__);
        return MN_FAIL;
    }
    uint8_t body[MN_WARNING_BODY] = {};
    body[0] = number;
    body[1] = static_cast<uint8_t>(kind);
    snprintf(reinterpret_cast<char *>(body + 18), kAlarmText, "%s:%d", function ? function : "",
             line);
    if (!to.empty())
        MN_WARN("[#EA_INTF_WARN_ENGINE_ALRM#] ERR_NUM[%d] ERR_KIND[%c] ERR_MSG[%s] ERR_LIN[%d]",
                number, kind, reinterpret_cast<char *>(body + 18), line);
    // The body is built once, and between sends just bytes 2 to 17, the application's identifier,
    // change. A failed send is logged and the remaining applications still get theirs. An empty
    // registry sends nothing and counts as success.
    for (const Addressee &a : to) {
        memcpy(body + 2, a.uid, 16);
        if (mn_api_send_local_udp_pkt_with_com_head_port_push_queue(MN_SIG_ENGINE_WARNING, a.ueatid,
                                                                    a.apptag, sizeof body, body,
                                                                    a.port, 0, 1) != MN_OK)
            MN_WARN("engine warning alarm fail\n");
    }
    return MN_OK;
}

// Unlike the warnings, this message uses the fixed engine id and is not queued. Its first byte is
// mc.exit_reason, so the reason must be set before the call.
int mn_api_send_engine_error_alarm2all(const char *message, const char *function, int line) {
    char full[512];
    snprintf(full, sizeof full, "%s:%d %s", function ? function : "", line, message ? message : "");
    uint8_t body[MN_WARNING_BODY] = {};
    body[0] = mc.exit_reason;
    body[1] = MN_ERROR_KIND;
    char cut[kAlarmText];
    mn_util_omit_string(full, cut, kAlarmText - 1);
    // The terminator is copied too, so cut may hold at most 63 characters if the text is to stay
    // within bytes 18 to 81.
    memcpy(body + 18, cut, strlen(cut) + 1);
    std::vector<Addressee> to;
    if (!copyAddressees(&to, false, -1)) return MN_FAIL;
    if (!to.empty())
        MN_WARN("[#EA_INTF_ERROR_ENGINE_EXIT#] ERR_MSG[%s] ERR_FUN[%s] ERR_LIN[%d]", message,
                function, line);
    for (const Addressee &a : to) {
        memcpy(body + 2, a.uid, 16);
        if (mn_api_send_local_udp_pkt_with_com_head_port(MN_SIG_ENGINE_ERROR, a.ueatid, a.apptag,
                                                         sizeof body, body, a.port, 0) != MN_OK)
            MN_WARN("engine exit alarm fail\n");
    }
    return MN_OK;
}

int mn_api_send_engine_heartbeat2all(void) {
    uint8_t body[4];
    putBe32(body, static_cast<uint32_t>(getpid()));
    std::vector<Addressee> to;
    // With the newest applications first, an mc.app_count below the list's length leaves out the
    // oldest; a negative one would mean all. The result can be ignored because a failure leaves
    // the vector empty.
    copyAddressees(&to, false, mc.app_count);
    for (const Addressee &a : to)
        mn_api_send_local_udp_pkt_with_com_head_port(MN_SIG_HEARTBEAT, a.ueatid, a.apptag,
                                                     sizeof body, body, a.port, 0);
    return 0;
}

// The id in request[1] is echoed so that the application can match the answer to its request, as
// in the responses below. The value goes out in its memory order, so an address held in network
// order arrives unchanged.
int mn_api_ea_manual_send_match_ip_resp(const uint8_t *request, uint8_t type, uint32_t value) {
    mn_api_app_reg_lock();
    mn_app_node *app = appOfRequest(request);
    int rc = MN_FAIL;
    if (app != nullptr) {
        uint8_t body[4];
        memcpy(body, &value, 4);
        rc = mn_api_send_local_udp_pkt_with_com_head_port(type, request[1], app->apptag, 4, body,
                                                          app->port, 0);
        if (rc != MN_OK) rc = MN_FAIL;
    }
    mn_api_app_reg_unlock();
    return rc;
}

int mn_api_ea_manual_send_com_rslt_resp(const uint8_t *request, uint8_t type, uint8_t result) {
    mn_api_app_reg_lock();
    mn_app_node *app = appOfRequest(request);
    int rc = MN_FAIL;
    if (app != nullptr) {
        rc = mn_api_send_local_udp_pkt_with_com_head_port(type, request[1], app->apptag, 1, &result,
                                                          app->port, 0);
        if (rc != MN_OK) rc = MN_FAIL;
    }
    mn_api_app_reg_unlock();
    return rc;
}

// Looks up no record, so a refused registration can be answered too: the tag comes from the
// request itself. Port 0 is enough, because a message that is not broadcast goes through the
// bridge, which takes no port.
int mn_api_ea_manual_send_register_resp(const uint8_t *request, uint8_t result) {
    uint8_t body[MN_REGISTER_RSP_BODY] = {};
    body[0] = result;
    putBe32(body + 1, static_cast<uint32_t>(getpid()));
    memcpy(body + 5, MN_ENGINE_VERSION, sizeof MN_ENGINE_VERSION);
    int rc = mn_api_send_local_udp_pkt_with_com_head_port(
        MN_RSP_REGISTER, request[1], be16(request + 2), sizeof body, body, 0, 0);
    return rc != MN_OK ? MN_FAIL : MN_OK;
}

int mn_api_ea_manual_send_status_resp(const uint8_t *request) {
    mn_api_app_reg_lock();
    mn_app_node *app = appOfRequest(request);
    int rc = MN_FAIL;
    if (app != nullptr) {
        uint8_t status = 0;
        // Combines the status bits of the whole registry, not those of the asking application
        // alone: states 1, 0 and 4 give 5. The head cannot be null here, since the lookup has just
        // found a record.
        for (mn_app_node *a = pAM_H->next; a != pAM_T; a = a->next) status |= a->app_stat;
        rc = mn_api_send_local_udp_pkt_with_com_head_port(MN_RSP_STATUS, request[1], app->apptag, 1,
                                                          &status, app->port, 0);
        if (rc != MN_OK) rc = MN_FAIL;
    }
    mn_api_app_reg_unlock();
    return rc;
}

int mn_api_ea_manual_send_nbr_resp(const uint8_t *request, int request_length) {
    if (request_length < MN_HEAD_SIZE + 1) return MN_FAIL;
    // The first body byte selects the form: 1 lists this host and its neighbours, 0 asks for the
    // one address in the four bytes after it. Each length is tested before the bytes it covers are
    // read.
    uint8_t which = request[MN_HEAD_SIZE];
    if (which > 1) return MN_FAIL;
    uint32_t ip = 0;
    if (which == 0) {
        if (request_length < MN_HEAD_SIZE + 5) return MN_FAIL;
        memcpy(&ip, request + MN_HEAD_SIZE + 1, 4);
    }
    mn_api_app_reg_lock();
    mn_app_node *app = appOfRequest(request);
    if (app == nullptr) {
        mn_api_app_reg_unlock();
        MN_WARN("not found the app[0x%x]\n", be16(request + 2));
        return MN_FAIL;
    }
    std::vector<uint8_t> body(1 + MN_NBR_ENTRY * MN_NBR_MAX_ENTRIES, 0);
    int count = 0;
    // Entries follow the count byte without gaps, so the third begins at 1 + 2 * MN_NBR_ENTRY.
    // Nothing is bounded here: the host's entry goes in first, and the loop below tests count
    // before it adds more.
    auto putEntry = [&](uint16_t tag, const char *line) {
        uint8_t *e = body.data() + 1 + MN_NBR_ENTRY * count;
        e[0] = static_cast<uint8_t>(tag >> 8);
        e[1] = static_cast<uint8_t>(tag);
        memcpy(e + 2, line, kNbrLine);
        ++count;
    };
    char line[kNbrLine];
    // The address is compared as its bytes came, so mc.my_ip has to be in the same order. Zero is
    // excluded, or a query for 0 would match an mc.my_ip that is still 0.
    bool own = which == 1 || (which == 0 && ip == mc.my_ip && ip != 0);
    if (own) {
        memset(line, 0, sizeof line);
        uint16_t tag = mn_client_make_ea_host_str_info(line, app, 0);
        if (tag != 0) putEntry(tag, line);
    }
    // A query for the host's own address is finished at this point. Otherwise rows are fetched by
    // index until the call answers non-zero or the reply is full; a query for one address stops
    // after its first hit.
    if (!(which == 0 && own)) {
        for (int i = 0; count < MN_NBR_MAX_ENTRIES; ++i) {
            uint16_t tag = 0;
            // Cleared in each round, since all 168 bytes are copied and a shorter text would
            // otherwise carry the end of the previous one along.
            memset(line, 0, sizeof line);
            if (mn_client_make_ea_nbr_str_info_at(app->apptag, i, which == 0 ? ip : 0, line,
                                                  &tag) != 0)
                break;
            putEntry(tag, line);
            if (which == 0) break;
        }
    }
    body[0] = static_cast<uint8_t>(count);
    // Stays -1 when the application's port is 0, so no reply goes out and the caller gets MN_FAIL.
    int rc = -1;
    if (app->port != 0) {
        uint16_t len = static_cast<uint16_t>(1 + MN_NBR_ENTRY * count);
        rc = mn_api_send_local_udp_pkt_with_com_head_port(MN_RSP_NEIGHBOR, request[1], app->apptag,
                                                          len, body.data(), app->port, 0);
    }
    mn_api_app_reg_unlock();
    return rc != MN_OK ? MN_FAIL : MN_OK;
}

int mn_api_ea_manual_send_progress_resp(const uint8_t *request, int request_length) {
    if (request_length < MN_HEAD_SIZE + 1) return MN_FAIL;
    uint8_t which = request[MN_HEAD_SIZE];
    if (which > 1) return MN_FAIL;
    uint32_t ctid = 0;
    if (which == 0) {
        if (request_length < MN_HEAD_SIZE + 5) return MN_FAIL;
        const uint8_t *p = request + MN_HEAD_SIZE + 1;
        // The content id is read high byte first, whereas the address in a neighbour request keeps
        // its bytes as they came.
        ctid = static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
               static_cast<uint32_t>(p[2]) << 8 | p[3];
    }
    mn_api_app_reg_lock();
    mn_app_node *app = appOfRequest(request);
    if (app == nullptr) {
        mn_api_app_reg_unlock();
        return MN_FAIL;
    }
    uint8_t body[1 + MN_PROGRESS_ENTRY * MN_PROGRESS_MAX_ENTRIES] = {};
    int count = 0;
    count = mn_api_sa_meta_manager_progress_entries(app->apptag, which, ctid, body + 1,
                                                    which == 0 ? 1 : MN_PROGRESS_MAX_ENTRIES);
    int rc = -1;
    // A negative count sends no reply and ends in MN_FAIL. For one content the whole body goes out
    // with byte 0 left at zero, or an empty body when nothing matched; the list form sends the
    // count and that many entries.
    if (count >= 0) {
        uint16_t len = which == 0 ? (count > 0 ? sizeof body : 0)
                                  : static_cast<uint16_t>(1 + MN_PROGRESS_ENTRY * count);
        if (which == 1) body[0] = static_cast<uint8_t>(count);
        rc = mn_api_send_local_udp_pkt_with_com_head_port(MN_RSP_PROGRESS, request[1], app->apptag,
                                                          len, body, app->port, 0);
    }
    mn_api_app_reg_unlock();
    return rc != MN_OK ? MN_FAIL : MN_OK;
}

}  // extern "C"
