// Transfer negotiation: the holder's and the receiver's handlers of the iDLS exchange, the
// messages they send, the negotiation timer and the end of a sending session. A receiver asks for
// a segment (data request); a holder that has it whole answers with an iDLS response and waits
// for the ack; the ack opens a sending session bounded by MAX_iDLS_T; the receiver's ack data fin
// closes it. Every step is bounded by the timer, whose expiry the state machine handles.
// Handlers run on the control receive thread and take the meta list lock around every look at a
// record; warnings to applications go out after it is released (the dispatcher takes the
// application-list lock before the meta locks).
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "wifidirect/engine/mn_api_app_reg_manager.h"
#include "wifidirect/engine/mn_api_common_func.h"
#include "wifidirect/engine/mn_api_neighbor_manager.h"
#include "wifidirect/engine/mn_client_tcp.h"
#include "wifidirect/engine/mn_client_transfer.h"

// Drives a node's part in a segment transfer, in either role, by turning control datagrams into
// moves of one state machine kept in the shared object mc. A data request is rewritten as an iDLS
// request, so both kinds of request meet in one routine that stores the peer and answers. On the
// receiving side a response stores the holder, and is acknowledged or, for a broadcast meant for
// another node, joined silently. Both roles use the same mc.req_info, mc.cur_channel and single
// timer, so a node takes part in one session at a time, and new negotiations start from
// MN_FSM_INIT. Message builders read those shared fields, so the fields have to be filled before a
// message is built.
int meshon_rx_bye_from_go = 0;

namespace {

constexpr uint8_t kAckFixed[7] = {0x04, 0xD2, 0x7B, 0x00, 0x00, 0x04, 0xD2};
// Timer delays in microseconds: 1000 makes the next request due after 1 ms, and the normal 100000
// after 100 ms.
constexpr long kImmediateUs = 1000;
constexpr long kNormalUs = 100000;
// In seconds, unlike the delays above: an ack that leaves less than 40 ms of the session budget
// does not open a session.
constexpr double kMinSessionLeft = 0.04;
constexpr int kFinWaitSteps = 10000;  // at most one second of 100 µs steps

// A disk-full warning found under the meta list lock, sent once the lock is released.
thread_local uint16_t t_pendingWarnTag;
thread_local bool t_pendingWarn;

// The copy avoids an unaligned read, since addresses sit at arbitrary offsets in the messages. The
// bytes stay in network order, so the result compares directly with a sender address and fits
// in_addr without conversion.
uint32_t ipAt(const uint8_t *p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

// Has to pass before a handler reads fixed offsets, because the handlers index the message without
// further checks. A null message is logged as type -1.
bool longEnough(const uint8_t *message, int length, int need) {
    if (message != nullptr && length >= need) return true;
    MN_WARN("[#NG] control message type %d of %d bytes is shorter than its %d-byte layout\n",
            message != nullptr ? message[0] : -1, length, need);
    return false;
}

// Acks and ack data fins count only from the session's peer.
bool fromSessionPeer(const uint8_t *m, int length, int need, uint32_t sender) {
    if (!longEnough(m, length, need)) return false;
    if (sender == mc.req_info.peer_ip) return true;
    MN_WARN("[#NG] control message type %d from a host outside the session\n", m[0]);
    return false;
}

// The session's peer and segment, from a response this receiver takes.
void takeSessionPeer(const uint8_t *m, uint16_t apptag, uint32_t cid, int sid) {
    // The offsets mirror mn_client_form_idls_resp_struct: address at 8, MAC at 12, channel at 24.
    // The address stored here is what fromSessionPeer later compares senders with.
    mc.req_info.peer_ip = ipAt(m + 8);
    memcpy(mc.req_info.peer_mac, m + 12, 6);
    mc.req_info.apptag = apptag;
    mc.req_info.cid = cid;
    mc.req_info.sid = static_cast<uint8_t>(sid);
    mc.cur_channel = m[24];
}

// Clears the flag before sending, so a further lock release on this thread while the alarm is
// being sent does not send the warning twice.
void flushDeferredWarning() {
    if (!t_pendingWarn) return;
    t_pendingWarn = false;
    mn_api_send_engine_warning_alarm(t_pendingWarnTag, MN_WARN_DISK_FULL, MN_WARN_KIND, nullptr,
                                     __func__, __LINE__);
}

// Scoped hold on the meta list lock. Early returns inside the scope release it as well, and each
// release also delivers a disk-full warning noted by mn_client_check_disk_full_and_notify.
class MetaListGuard {
  public:
    MetaListGuard() { pthread_mutex_lock(&mc.meta_list_lock); }
    ~MetaListGuard() {
        pthread_mutex_unlock(&mc.meta_list_lock);
        flushDeferredWarning();
    }
    // A copy would unlock the same mutex a second time, so copying is ruled out.
    MetaListGuard(const MetaListGuard &) = delete;
    MetaListGuard &operator=(const MetaListGuard &) = delete;
};

// Goes back to the home channel only if the session named a channel of its own; both MN_NO_CHANNEL
// and 0 count as having stayed. mc.cur_channel itself is left unchanged.
void returnHome() {
    if (mc.cur_channel != MN_NO_CHANNEL && mc.cur_channel != 0)
        mn_client_change_channel(mc.home_channel);
}

// Resolves an address text to a socket address at the port; false when it cannot be resolved.
bool resolve(const char *text, uint16_t port, sockaddr_in *out) {
    memset(out, 0, sizeof *out);
    out->sin_family = AF_INET;
    out->sin_port = htons(port);
    // Dotted addresses, which the handlers produce through ipText, are settled here without a name
    // lookup; only other texts reach getaddrinfo, which may block.
    if (inet_pton(AF_INET, text, &out->sin_addr) == 1) return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *found = nullptr;
    if (getaddrinfo(text, nullptr, &hints, &found) != 0 || found == nullptr) return false;
    // The AF_INET hint makes this cast valid. Only the first address found is used, and the list
    // is freed after the copy.
    out->sin_addr = reinterpret_cast<sockaddr_in *>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return true;
}

// One unicast control message from a socket of its own; -1 when it could not go.
int sendUnicast(const uint8_t *message, size_t size, const char *to, const char *failure) {
    sockaddr_in at{};
    if (!resolve(to, IDLS_PORT, &at)) {
        char text[96];
        snprintf(text, sizeof text, "hostname is not found %s", to);
        MN_FATAL(text);
        return MN_FAIL;
    }
    int fd = mn_client_get_socket_control();
    if (fd < 0) return MN_FAIL;
    iovec iov{const_cast<uint8_t *>(message), size};
    msghdr mh{};
    mh.msg_name = &at;
    mh.msg_namelen = sizeof at;
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    ssize_t n = sendmsg(fd, &mh, MSG_NOSIGNAL);
    close(fd);
    // A partial send counts as a failure, as the receiver would drop a message shorter than its
    // layout.
    if (n != static_cast<ssize_t>(size)) {
        printf("%s", failure);
        return MN_FAIL;
    }
    return MN_OK;
}

void ipText(uint32_t ip, char *out, size_t size) {
    in_addr a{};
    a.s_addr = ip;
    inet_ntop(AF_INET, &a, out, static_cast<socklen_t>(size));
}

// Folds a MAC into a number with decimal weights: 1,2,3,0,0,0 gives 1 + 200 + 3000 = 3201. It is
// not unique, as 100,0,0,0,0,0 and 0,1,0,0,0,0 both give 100, and such devices count as one
// requester. The largest result, 255 * 1111101 = 283330755, fits in 32 bits.
uint32_t requesterId(const uint8_t *mac) {
    return mac[0] + 100u * mac[1] + 1000u * mac[2] + 10000u * mac[3] + 100000u * mac[4] +
           1000000u * mac[5];
}

// Requester fairness: true when the request is to be dropped.
bool unfair(mn_sa_meta *r, uint32_t id) {
    bool known = false;
    for (int i = 0; i < r->requester_count; ++i)
        if (r->requester_ids[i] == id) known = true;
    if (!known) {
        if (r->requester_count == MN_MAX_REQUESTERS) {
            // The list keeps the 20 latest requesters: the oldest gives way.
            memmove(r->requester_ids, r->requester_ids + 1,
                    (MN_MAX_REQUESTERS - 1) * sizeof r->requester_ids[0]);
            r->requester_ids[MN_MAX_REQUESTERS - 1] = id;
        } else {
            r->requester_ids[r->requester_count++] = id;
        }
        MN_INFO("new hash in: %d\n", static_cast<int>(id));
    }
    // Only a repeat by the latest requester can be dropped, and only once a second requester is
    // known. The remainder runs from 0 to 99 and 71 to 99 drop, so about 29 in 100 such requests
    // are refused. A drop leaves last_requester as it was, so the next repeat faces the same odds.
    if (r->requester_count > 1 && r->last_requester == id && lrand48() % 100 > 70) return true;
    r->last_requester = id;
    return false;
}

// Step 1 of the data-request handler: the holder's record when it has (cid, sid) whole and sends.
mn_sa_meta *holderRecord(uint16_t apptag, uint32_t cid, int sid) {
    // The segment number comes from a message byte and can reach 255, so it is checked before any
    // lookup. The caller holds the meta list lock for as long as it uses the returned record.
    if (sid < 0 || sid >= MN_SEGS_PER_CHUNK) return nullptr;
    if (!mn_client_do_i_complete(__func__, apptag, cid, sid)) return nullptr;
    mn_sa_meta *r = mn_client_get_pointer_content_from_req_info(apptag, cid, sid);
    if (r == nullptr || r->mode == MN_MODE_RECV) return nullptr;
    return r;
}

// Common path for an iDLS request from the network and for one built from a data request. The
// caller has already checked the length and that the segment is held, and has released the meta
// list lock, because this routine sends and may sleep.
void handleIdlsReq(const uint8_t *m) {
    if (mc.debug & 0x2) printf("RECV iDLS REQ\n");
    int status = mn_client_get_fsm_status();
    // Outside the initial state a negotiation or session is using mc.req_info and mc.cur_channel,
    // which the lines below overwrite, so the request is dropped without an answer.
    if (status != MN_FSM_INIT) {
        if (mc.debug & 0x10) printf("WRONG STATUS for iDLS_REQ %d\n", status);
        return;
    }
    mn_client_timer_off(__func__);
    uint16_t apptag = mn_client_be16(m + 1);
    uint8_t sid = m[3];
    uint32_t cid = mn_client_be32(m + 4);
    char requester[INET_ADDRSTRLEN];
    ipText(ipAt(m + 8), requester, sizeof requester);
    if (mc.debug & 0x2) printf("I am P2P sender to %s %u:%d\n", requester, cid, sid);
    mn_client_set_fsm_status(__func__, MN_FSM_WAIT_IDLS_ACK);
    mc.cur_channel = m[43];
    // Has to come before the response is built: the response carries part of the requester's MAC
    // from mc.req_info, along with mc.cur_channel and mc.resp_seq.
    mn_client_form_meshon_req_data_info(&mc.req_info, m);
    // Start of the session budget; the ack handler charges the time since this moment against
    // mc.max_idls_t.
    mc.t_last_idls_req = mn_client_now();
    ++mc.resp_seq;
    if (mc.idls_pms == 1) {
        mn_client_send_idls_resp_broadcast(m[0], requester, sid, cid, apptag, m + 18);
    } else {
        mn_client_send_idls_resp(m[0], requester, sid, cid, apptag, m + 18);
        usleep(100);
    }
    // The send result is not looked at: a response that failed to go ends like a lost ack, when
    // this timer expires.
    mn_client_timer_on(__func__, 0, mc.max_idls_ack_delay);
}

// Replaces whatever timer is pending with one at the given delay. With the request time zeroed,
// the age check in mn_client_recv_pkt_idls_resp sees the last request as being as old as the clock
// reading itself.
void scheduleRequest(long us) {
    mc.t_last_req_sent = 0;
    mc.t_last_data = 0;
    mc.t_last_new_data = 0;
    mn_client_timer_off(__func__);
    mn_client_timer_on(__func__, 0, us);
}

}  // namespace

extern "C" {

// Seconds on the monotonic clock, so setting the wall clock does not disturb differences: 5 s and
// 250000000 ns give 5.25. Only differences mean anything, and callers multiply them by 1e6 to
// compare with the microsecond limits.
double mn_client_now(void) {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Gives a snapshot: the timer may start or stop as soon as the lock is released.
int mn_client_is_timer_on(void) {
    pthread_mutex_lock(&mc.fsm_timer_lock);
    int on = mc.fsm_timer_on;
    pthread_mutex_unlock(&mc.fsm_timer_lock);
    return on;
}

void mn_client_normal_meshon_request(void) { scheduleRequest(kNormalUs); }
void mn_client_immediate_meshon_request(void) { scheduleRequest(kImmediateUs); }

int mn_client_set_idls_table(const char *, const uint8_t *, const uint8_t *, int) { return 0; }

// Returns an unbound socket that the caller owns and closes, or -1 after reporting the failure; a
// socket whose option could not be set is closed here.
int mn_client_get_socket_control(void) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    int on = 1;
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0) {
        perror("setsockopt");
        if (fd >= 0) close(fd);
        MN_FATAL("error exit");
        return -1;
    }
    return fd;
}

// Sets the limits in microseconds: the whole session, the wait for first data and the holder's
// wait for an ack. UDP gets 300 ms, 225 ms and 225 ms; TCP gets 6 s, 900 ms and 90 ms. An unknown
// protocol keeps the previous values.
void mn_client_set_config_by_data_transfer_proto(int protocol) {
    switch (protocol) {
        case MN_PROTO_UDP:
            mc.max_idls_t = 300000;
            mc.max_idls_t_first_data = 225000;
            mc.max_idls_ack_delay = 225000;
            break;
        case MN_PROTO_TCP:
            mc.max_idls_t = 6000000;
            mc.max_idls_t_first_data = 900000;
            mc.max_idls_ack_delay = 90000;
            break;
        default:
            MN_WARN("unknown tranfer type\n");
            break;
    }
}

// Rewrites the request into the iDLS request layout while the lock is held, then hands it on after
// release. The requester's address is taken from the datagram's sender, since a data request
// carries only a MAC.
void mn_client_recv_pkt_req(const uint8_t *m, int length, uint32_t sender) {
    if (!longEnough(m, length, MN_DATA_REQ_SIZE)) return;
    uint16_t apptag = mn_client_be16(m + 1);
    int sid = m[4];
    uint32_t cid = mn_client_be32(m + 5);
    if (sid >= MN_SEGS_PER_CHUNK) {
        MN_WARN("[#NG] data request for SID %d dropped\n", sid);
        return;
    }
    uint8_t idls[MN_IDLS_REQ_SIZE];
    {
        MetaListGuard hold;
        mn_sa_meta *r = holderRecord(apptag, cid, sid);
        if (r == nullptr) {
            mn_client_timer_off(__func__);
            mn_client_timer_on(__func__, 0, kImmediateUs);
            return;
        }
        if (unfair(r, requesterId(m + 9))) return;
        // Types other than the UDP request become TCP. The bitmap is passed on only when byte 3
        // marks it as a packet bitmap; otherwise the field stays zero.
        mn_client_construct_pkt_idls_req(
            m[0] == MN_CTRL_DATA_REQ_UDP ? MN_CTRL_IDLS_REQ_UDP : MN_CTRL_IDLS_REQ_TCP, idls,
            apptag, cid, static_cast<uint8_t>(sid), sender, m + 9,
            m[3] == MN_BITMAP_KIND_PACKETS ? m + 15 : nullptr);
    }
    // Runs outside the guarded block so that the list is not locked during the send; the local
    // buffer keeps all it needs.
    handleIdlsReq(idls);
}

// Layout: type at 0, tag at 1, segment at 3, chunk at 4, address at 8, MAC at 12, bitmap from 18,
// channel at 43. Tag and chunk are big-endian, so tag 0x1234 is stored as 0x12, 0x34; the address
// is already in network order and is copied as it is.
void mn_client_construct_pkt_idls_req(int type, uint8_t *out, uint16_t apptag, uint32_t cid,
                                      uint8_t sid, uint32_t requester_ip,
                                      const uint8_t *requester_mac, const uint8_t *bitmap) {
    memset(out, 0, MN_IDLS_REQ_SIZE);
    out[0] = static_cast<uint8_t>(type);
    out[1] = static_cast<uint8_t>(apptag >> 8);
    out[2] = static_cast<uint8_t>(apptag);
    out[3] = sid;
    mn_client_put_be32(out + 4, cid);
    memcpy(out + 8, &requester_ip, 4);
    if (requester_mac != nullptr) memcpy(out + 12, requester_mac, 6);
    if (bitmap != nullptr) memcpy(out + 18, bitmap, MN_BITMAP_BYTES);
    // No channel is proposed, so returnHome has nothing to undo when the session ends.
    out[43] = MN_NO_CHANNEL;
}

void mn_client_recv_pkt_idls_req(const uint8_t *m, int length, uint32_t sender) {
    if (!longEnough(m, length, MN_IDLS_REQ_SIZE)) return;
    // The response goes to the address written in the message, not to the datagram's source, so
    // the two have to agree.
    if (ipAt(m + 8) != sender) {
        MN_WARN("[#NG] iDLS request names another requester than its sender\n");
        return;
    }
    {
        MetaListGuard hold;
        // The record serves only as a yes or no here, so no pointer into the list outlives the
        // lock. Unlike the data request path, this one applies no fairness check.
        if (holderRecord(mn_client_be16(m + 1), mn_client_be32(m + 4), m[3]) == nullptr) return;
    }
    handleIdlsReq(m);
}

void mn_client_form_meshon_req_data_info(mn_req_data_info *info, const uint8_t *m) {
    info->kind = m[0] == MN_CTRL_IDLS_REQ_UDP ? 1 : 2;
    info->pkt_time = 11328.0 / mc.idls_sending_bw;
    info->peer_ip = ipAt(m + 8);
    info->apptag = mn_client_be16(m + 1);
    info->cid = mn_client_be32(m + 4);
    info->sid = m[3];
    info->zero = 0;
    memcpy(info->bitmap, m + 18, MN_BITMAP_BYTES);
    memcpy(info->peer_mac, m + 12, 6);
}

// Takes the request's type and picks the matching response type. Besides its arguments it reads
// mc.resp_seq, mc.req_info.peer_mac and mc.cur_channel, which handleIdlsReq sets beforehand.
void mn_client_form_idls_resp_struct(int type, uint8_t *out, uint8_t sid, uint32_t cid,
                                     uint16_t apptag, const uint8_t *bitmap) {
    memset(out, 0, MN_IDLS_RESP_SIZE);
    out[0] = type == MN_CTRL_IDLS_REQ_UDP ? MN_CTRL_IDLS_RESP_UDP : MN_CTRL_IDLS_RESP_TCP;
    out[1] = static_cast<uint8_t>(apptag >> 8);
    out[2] = static_cast<uint8_t>(apptag);
    out[3] = sid;
    mn_client_put_be32(out + 4, cid);
    memcpy(out + 8, &mc.my_ip, 4);
    memcpy(out + 12, mc.my_mac, 6);
    out[18] = mc.resp_seq;
    // The last five bytes of the requester's MAC tell receivers of a broadcast whom it answers:
    // for 02:11:22:33:44:55 these are 11:22:33:44:55.
    memcpy(out + 19, mc.req_info.peer_mac + 1, 5);
    out[24] = static_cast<uint8_t>(mc.cur_channel);
    if (bitmap != nullptr) memcpy(out + 25, bitmap, MN_BITMAP_BYTES);
}

void mn_client_form_idls_resp_pms_struct(int type, uint8_t *out, uint8_t sid, uint32_t cid,
                                         uint16_t apptag, const uint8_t *bitmap) {
    mn_client_form_idls_resp_struct(type, out, sid, cid, apptag, bitmap);
    // The type is replaced after the common builder has run, because that builder clears the
    // buffer and writes its own type.
    out[0] = type == MN_CTRL_IDLS_REQ_UDP ? MN_CTRL_PMS_RESP_UDP : MN_CTRL_PMS_RESP_TCP;
}

int mn_client_send_idls_resp(int type, const char *requester, uint8_t sid, uint32_t cid,
                             uint16_t apptag, const uint8_t *bitmap) {
    uint8_t m[MN_IDLS_RESP_SIZE];
    mn_client_form_idls_resp_struct(type, m, sid, cid, apptag, bitmap);
    return sendUnicast(m, sizeof m, requester, "sendmsg failed-4\n");
}

// The requester's address is not used: it recognises itself by bytes 19 to 23, and other listeners
// can judge from the bitmap whether to join.
int mn_client_send_idls_resp_broadcast(int type, const char *, uint8_t sid, uint32_t cid,
                                       uint16_t apptag, const uint8_t *bitmap) {
    uint8_t m[MN_IDLS_RESP_SIZE];
    mn_client_form_idls_resp_pms_struct(type, m, sid, cid, apptag, bitmap);
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        MN_FATAL("socket error");
        return MN_FAIL;
    }
    int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0) {
        close(fd);
        MN_FATAL("setsockopt");
        return MN_FAIL;
    }
    // Without this option the system refuses a send to a broadcast address.
    if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) < 0) {
        close(fd);
        MN_FATAL("SO_BROADCAST Failed ");
        return MN_FAIL;
    }
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(IDLS_PORT);
    inet_pton(AF_INET, g_broadcast_ip, &at.sin_addr);
    ssize_t n = sendto(fd, m, sizeof m, MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&at), sizeof at);
    close(fd);
    if (n != static_cast<ssize_t>(sizeof m)) {
        perror("sendto");
        MN_FATAL("error exit");
        return MN_FAIL;
    }
    return MN_OK;
}

// Handles an answer to this node's own request, which it acknowledges, and a broadcast answer to
// another node, whose session it may join without an ack. A response that names a host other than
// its sender is dropped first.
void mn_client_recv_pkt_idls_resp(const uint8_t *m, int length, int broadcast, uint32_t sender) {
    if (!longEnough(m, length, MN_IDLS_RESP_SIZE)) return;
    if (ipAt(m + 8) != sender) {
        MN_WARN("[#NG] iDLS response names another holder than its sender\n");
        return;
    }
    // A remembered destination of 0 switches this check off. Broadcasts skip it, as they may
    // answer another node's request.
    if (!broadcast && mc.last_req_dest != 0 && sender != mc.last_req_dest) {
        MN_WARN("[#NG] unicast iDLS response from a host that was not asked\n");
        return;
    }
    mc.t_last_resp = mn_client_now();
    uint16_t apptag = mn_client_be16(m + 1);
    int sid = m[3];
    uint32_t cid = mn_client_be32(m + 4);
    // Sequence number and MAC tail, echoed unchanged in the ack.
    uint8_t ack_part[6];
    memcpy(ack_part, m + 18, 6);
    bool stalled = false;
    int status = mn_client_get_fsm_status();
    // A new broadcast from the current holder, when the last request is older than the first-data
    // limit (0.225 s for UDP), ends the present reception. The state returns to initial so that
    // this same response can be weighed below as a new offer.
    if (broadcast && status == MN_FSM_P2P_RECV && ipAt(m + 8) == mc.req_info.peer_ip &&
        mn_client_now() - mc.t_last_req_sent > mc.max_idls_t_first_data / 1e6) {
        mn_client_timer_off(__func__);
        mn_client_set_fsm_status(__func__, MN_FSM_INIT);
        mc.pms_session = 0;
        mc.seg_pkt_count = 0;
        returnHome();
        stalled = true;
        status = MN_FSM_INIT;
    }
    bool accept = !broadcast;
    if (broadcast && status == MN_FSM_INIT) {
        MetaListGuard hold;
        bool complete = mn_client_do_i_complete(__func__, apptag, cid, sid) != 0;
        if (memcmp(m + 19, mc.my_mac + 1, 5) == 0) {
            // The broadcast answers this node, so it is acknowledged unless the segment has become
            // complete in the meantime.
            accept = !complete;
        } else if (complete) {
            if (mc.debug & 0x2) printf("Don't need to join this PMC group\n");
        } else {
            int index = -1;
            mn_sa_meta *r =
                mn_api_sa_meta_manager_search_by_apptag_and_cid(mc.meta_head, apptag, cid);
            // Joins only if the content is known, the bitmaps show a packet that both this node
            // and the requester lack, and the disk has room. The disk check comes last because it
            // can raise a warning, which should concern only a segment worth taking.
            if (r != nullptr &&
                mn_client_do_i_need_to_download(apptag, cid, static_cast<uint8_t>(sid), &index,
                                                m + 25) == 1 &&
                !mn_client_check_disk_full_and_notify(r)) {
                takeSessionPeer(m, apptag, cid, sid);
                mc.pms_session = 1;
                mn_client_timer_off(__func__);
                mn_client_set_fsm_status(__func__, MN_FSM_WAIT_P2P_DATA);
                // The smaller of the session limit and three first-data waits: UDP takes 300000
                // rather than 675000, TCP takes 2700000 rather than 6000000.
                long wait = mc.max_idls_t < 3 * mc.max_idls_t_first_data
                                ? mc.max_idls_t
                                : 3 * mc.max_idls_t_first_data;
                mn_client_timer_on(__func__, 0, wait);
                mn_client_change_channel(m[24]);
            }
        }
    }
    // The state is read afresh, so an answer that arrives while another session is under way is
    // ignored.
    if (accept && mn_client_get_fsm_status() == MN_FSM_INIT) {
        bool ok;
        {
            MetaListGuard hold;
            mn_sa_meta *r =
                mn_api_sa_meta_manager_search_by_apptag_and_cid(mc.meta_head, apptag, cid);
            ok = r != nullptr && mn_api_sa_meta_manager_has_segment(r, cid, sid) &&
                 !mn_client_check_disk_full_and_notify(r);
        }
        if (ok) {
            takeSessionPeer(m, apptag, cid, sid);
            mn_client_timer_off(__func__);
            mn_client_set_fsm_status(__func__, MN_FSM_WAIT_P2P_DATA);
            char holder[INET_ADDRSTRLEN];
            ipText(ipAt(m + 8), holder, sizeof holder);
            // The ack has to leave before the channel changes: the holder moves only in
            // mn_client_start_p2p_tx, once it has the ack, and until then listens on the old
            // channel.
            mn_client_send_idls_ack(m[0], holder, ack_part);
            mn_client_timer_on(__func__, 0, mc.max_idls_t_first_data);
            if (m[24] != MN_NO_CHANNEL) {
                usleep(static_cast<useconds_t>(3 * mc.freq_swt_cool_t));
                mn_client_change_channel(m[24]);
            }
            mc.seg_pkt_count = 0;
        }
    }
    // The reception was abandoned above and, if no new one replaced it, no timer is running;
    // without this call nothing here would prompt another request.
    if (stalled && !mn_client_is_timer_on()) mn_client_normal_meshon_request();
}

void mn_client_form_idls_ack_struct(int resp_type, uint8_t *out, const uint8_t *resp18_23) {
    memset(out, 0, MN_IDLS_ACK_SIZE);
    out[0] = resp_type == MN_CTRL_IDLS_RESP_UDP ? MN_CTRL_IDLS_ACK_UDP : MN_CTRL_IDLS_ACK_TCP;
    memcpy(out + 1, kAckFixed, sizeof kAckFixed);
    memcpy(out + 8, resp18_23, 6);
    out[14] = static_cast<uint8_t>(mc.cur_channel);
}

int mn_client_send_idls_ack(int resp_type, const char *holder, const uint8_t *resp18_23) {
    uint8_t m[MN_IDLS_ACK_SIZE];
    mn_client_form_idls_ack_struct(resp_type, m, resp18_23);
    return sendUnicast(m, sizeof m, holder, "sendmsg failed-3\n");
}

// Opens the sending session if enough of the budget is left. A repeated ack during sending is
// ignored, so it cannot restart the session.
void mn_client_recv_pkt_idls_ack(const uint8_t *m, int length, uint32_t sender) {
    if (!fromSessionPeer(m, length, MN_IDLS_ACK_SIZE, sender)) return;
    if (mc.debug & 0x2) printf("RECV iDLS ACK\n");
    int status = mn_client_get_fsm_status();
    if (status == MN_FSM_P2P_SEND || status == MN_FSM_P2P_SEND_FIN) return;
    if (status != MN_FSM_WAIT_IDLS_ACK) {
        // The wait for this ack is already over, so it is only counted, in total and by channel.
        // The range check keeps a channel value outside the table from being used as an index.
        ++mc.late_ack_total;
        if (mc.cur_channel >= 0 && mc.cur_channel < MN_CHANNELS) ++mc.late_ack[mc.cur_channel];
        return;
    }
    double now = mn_client_now();
    mc.t_session_start = now;
    // Microseconds spent since the request, plus one and a half channel-switch pauses. For UDP
    // with 50 ms elapsed and a pause of 2000, used is 50000 + 3000 = 53000 and left is 0.247 s.
    double used = (now - mc.t_last_idls_req) * 1e6 + std::floor(1.5 * mc.freq_swt_cool_t);
    double left = (mc.max_idls_t - used) / 1e6;
    if (left < kMinSessionLeft) {
        mn_client_set_fsm_status(__func__, MN_FSM_INIT);
        mn_client_immediate_meshon_request();
        return;
    }
    if (mc.trace && (mc.debug & 0x2)) printf("%f iDLS will be setup for %f\n", now, left);
    mn_client_start_p2p_tx(m + 8, used);
}

// The timer gets only the remainder of the budget, so negotiation and sending together stay within
// mc.max_idls_t. The channel is changed before the state says sending, so code acting on that
// state finds the switch already requested.
void mn_client_start_p2p_tx(const uint8_t *, double used_us) {
    mn_client_timer_off(__func__);
    mn_client_timer_on(__func__, 0, static_cast<long>(mc.max_idls_t - used_us));
    mn_client_change_channel(mc.cur_channel);
    mn_client_set_fsm_status(__func__, MN_FSM_P2P_SEND);
    pthread_mutex_lock(&mc.send_lock);
    mc.sender_progress = 0;
    pthread_mutex_unlock(&mc.send_lock);
}

// Layout: missing count at 3, received count big-endian at 4, six echoed bytes at 8, channel at
// 14. A null six leaves its field zero.
void mn_client_form_idls_ack_data_struct(int data_type, uint8_t *out, const uint8_t *six,
                                         uint8_t missing, uint32_t received) {
    memset(out, 0, MN_ACK_DATA_FIN_SIZE);
    out[0] = data_type == MN_DATA_UDP ? MN_CTRL_ACK_DATA_FIN_UDP : MN_CTRL_ACK_DATA_FIN_TCP;
    out[3] = missing;
    mn_client_put_be32(out + 4, received);
    if (six != nullptr) memcpy(out + 8, six, 6);
    out[14] = static_cast<uint8_t>(mc.cur_channel);
}

int mn_client_send_idls_ack_data_fin(int data_type, const char *holder, const uint8_t *six,
                                     uint8_t missing, uint32_t received) {
    uint8_t m[MN_ACK_DATA_FIN_SIZE];
    mn_client_form_idls_ack_data_struct(data_type, m, six, missing, received);
    return sendUnicast(m, sizeof m, holder, "sendmsg failed-2\n");
}

void mn_client_recv_pkt_ack_data_fin(const uint8_t *m, int length, uint32_t sender) {
    if (!fromSessionPeer(m, length, MN_ACK_DATA_FIN_SIZE, sender)) return;
    // Counts only once the sender has reached its final state; an earlier one is ignored and the
    // session goes on.
    if (mn_client_is_fsm_status(MN_FSM_P2P_SEND_FIN)) mn_client_fin_p2p_session(2);
}

// Stops the timer and returns home before touching the state. Reason 2 ends either sending state
// at once, while reason 1 first passes a session still sending through MN_FSM_IDLS_EXPIRE. Other
// states are left alone, and in each case a new request is scheduled after 100 ms.
void mn_client_fin_p2p_session(int reason) {
    mn_client_timer_off(__func__);
    returnHome();
    if (mc.debug & 0x2) {
        char peer[INET_ADDRSTRLEN];
        ipText(mc.req_info.peer_ip, peer, sizeof peer);
        printf("P2P TX DONE %u:%d to %s for %f \n", mc.req_info.cid, mc.req_info.sid, peer,
               mn_client_now() - mc.t_session_start);
    }
    int status = mn_client_get_fsm_status();
    if (reason == 2) {
        if (status == MN_FSM_P2P_SEND || status == MN_FSM_P2P_SEND_FIN)
            mn_client_set_fsm_status(__func__, MN_FSM_INIT);
    } else if (reason == 1) {
        if (status == MN_FSM_P2P_SEND) {
            mn_client_set_fsm_status(__func__, MN_FSM_IDLS_EXPIRE);
            for (int i = 0; i < kFinWaitSteps && mn_client_is_fsm_status(MN_FSM_P2P_SEND_FIN); ++i)
                usleep(100);
            mn_client_set_fsm_status(__func__, MN_FSM_INIT);
        } else if (status == MN_FSM_P2P_SEND_FIN) {
            mn_client_set_fsm_status(__func__, MN_FSM_INIT);
        }
    }
    mn_client_normal_meshon_request();
}

// Returns a position in the meta list, not the record's own ctid, so it holds only while the list
// is locked. Chunk and segment become one number at 200 segments per chunk: 3:5 is 605, which lies
// in a record running from 2:150 (550) to 3:10 (610). Both ends are included, and 64 bits keep
// large chunk numbers from overflowing.
int mn_client_get_ctid(uint16_t apptag, uint32_t cid, int32_t sid) {
    int64_t at = static_cast<int64_t>(cid) * 200 + sid;
    int index = 0;
    for (mn_sa_meta *r = mn_api_sa_meta_manager_get_first(mc.meta_head); r != nullptr;
         r = mn_api_sa_meta_manager_get_next(r), ++index) {
        if (r->apptag != apptag) continue;
        int64_t lo = static_cast<int64_t>(r->cid_first) * 200 + r->sid_first;
        int64_t hi = static_cast<int64_t>(r->cid_last) * 200 + r->sid_last;
        if (lo <= at && at <= hi) return index;
    }
    return -1;
}

// Walks the list twice, first for the position and then for the record, so the caller has to hold
// the lock across the whole call.
mn_sa_meta *mn_client_get_pointer_content_from_req_info(uint16_t apptag, uint32_t cid,
                                                        int32_t sid) {
    int index = mn_client_get_ctid(apptag, cid, sid);
    if (index < 0) {
        MN_WARN("not found this content from CID[%d]SID[%d]\n", static_cast<int>(cid), sid);
        return nullptr;
    }
    mn_sa_meta *r = mn_api_sa_meta_manager_get_at(mc.meta_head, index);
    if (r == nullptr) MN_WARN("pContent is NULL - index[%d]\n", index);
    return r;
}

// Without a bitmap, this only tells whether a record covers the segment. The index is written only
// when the answer is 1.
int mn_client_do_i_need_to_download(uint16_t apptag, uint32_t cid, uint8_t sid, int *index,
                                    const uint8_t *bitmap) {
    int at = mn_client_get_ctid(apptag, cid, sid);
    if (at < 0) return 0;
    if (bitmap != nullptr) {
        mn_sa_meta *r = mn_api_sa_meta_manager_get_at(mc.meta_head, at);
        const uint8_t *own = r != nullptr ? mn_api_sa_meta_manager_get_pbm(r, cid, sid) : nullptr;
        if (own == nullptr) return 0;
        // Each byte of the two bitmaps is combined: own 0xF0 with 0x0F gives 0xFF, nothing that
        // both lack, while 0xF0 with 0x0E gives 0xFE, one packet still wanted by both.
        bool all = true;
        for (int i = 0; i < MN_BITMAP_BYTES; ++i)
            if ((own[i] | bitmap[i]) != 0xFF) all = false;
        if (all) return 0;
    }
    if (index != nullptr) *index = at;
    return 1;
}

// Returns 1 when nothing may be received, which includes a null record. The disk_full flag limits
// the warning to once per shortage; it is cleared when more than one segment's worth of space is
// free again.
int mn_client_check_disk_full_and_notify(mn_sa_meta *r) {
    if (r == nullptr) return 1;
    if (mn_api_sa_meta_manager_free_space(r->dir) > MN_SEG_BYTES) {
        r->disk_full = 0;
        return 0;
    }
    if (!r->disk_full) {
        r->disk_full = 1;
        if (mn_api_app_reg_manager_find_by_apptag(r->apptag) != nullptr) {
            // Only noted here, because the callers hold the meta list lock; the guard's destructor
            // sends it on the same thread.
            t_pendingWarn = true;
            t_pendingWarnTag = r->apptag;
        } else {
            // The application has gone while its content stays: nothing to warn, nothing to
            // receive.
            MN_WARN("disk full for content %u of an unregistered application 0x%x\n", r->ctid,
                    r->apptag);
        }
    }
    return 1;
}

// Copies the chunk's row of the content's segment bitmap; chunk 7 of a content that starts at
// chunk 5 is row 2. Unknown content gives all zeros. The lock is left to the caller.
void mn_client_construct_sbm(uint8_t *out, uint16_t apptag, uint32_t cid) {
    memset(out, 0, MN_BITMAP_BYTES);
    mn_sa_meta *r = mn_api_sa_meta_manager_search_by_apptag_and_cid(mc.meta_head, apptag, cid);
    if (r != nullptr) memcpy(out, r->local_cbm[cid - r->cid_first], MN_BITMAP_BYTES);
}

// A segment with no packet bitmap yields zeros, the same as one of which nothing has arrived.
void mn_client_construct_pbm(uint8_t *out, uint16_t apptag, uint32_t cid, int32_t sid) {
    memset(out, 0, MN_BITMAP_BYTES);
    mn_sa_meta *r = mn_api_sa_meta_manager_search_by_apptag_and_cid(mc.meta_head, apptag, cid);
    const uint8_t *p = r != nullptr ? mn_api_sa_meta_manager_get_pbm(r, cid, sid) : nullptr;
    if (p != nullptr) memcpy(out, p, MN_BITMAP_BYTES);
}

// Sender's counterpart of mn_client_recv_pkt_req, so the two have to agree on offsets: kind at 3,
// segment at 4, chunk at 5, MAC at 9, bitmap from 15. A holder echoes part of that MAC in its
// response.
void mn_client_form_meshon_request_struct(int protocol, uint8_t *out, const uint8_t *bitmap,
                                          uint16_t apptag, uint32_t cid, uint8_t sid, int kind) {
    memset(out, 0, MN_DATA_REQ_SIZE);
    out[0] = static_cast<uint8_t>(protocol);
    out[1] = static_cast<uint8_t>(apptag >> 8);
    out[2] = static_cast<uint8_t>(apptag);
    out[3] = static_cast<uint8_t>(kind);
    out[4] = sid;
    mn_client_put_be32(out + 5, cid);
    memcpy(out + 9, mc.my_mac, 6);
    if (bitmap != nullptr) memcpy(out + 15, bitmap, MN_BITMAP_BYTES);
}

// Steps to the next segment and carries into the chunk: with 200 segments per chunk, 4:199 is
// followed by 5:0.
void mn_client_inc_cid_sid(int32_t *sid, uint32_t *cid) {
    if (++*sid > MN_SEGS_PER_CHUNK - 1) {
        *sid = 0;
        ++*cid;
    }
}

void mn_client_watchdog_timer(void) {
    if (!mn_client_is_fsm_status(MN_FSM_INIT)) return;
    double since = mn_client_now() - mc.t_last_fsm_run;
    // Restarts an idle node whose request cycle has stopped: after 2 s if no timer is running,
    // after 10 s even if one is. At 3 s with a running timer nothing happens.
    if ((since >= 2 && !mn_client_is_timer_on()) || since >= 10)
        mn_client_immediate_meshon_request();
}

// The state is reset before the timer is armed, so the expiry 1 ms later does not meet the state
// of an earlier session.
void mn_client_request_thread_dist(void) {
    mn_client_set_fsm_status(__func__, MN_FSM_INIT);
    mn_client_immediate_meshon_request();
}

}  // extern "C"
