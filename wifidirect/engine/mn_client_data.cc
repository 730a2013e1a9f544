// Data packets and content files: the data receive thread and the packet handler that writes each
// payload at its final offset (the content file, or for a streamed content its partial file),
// marks it in the packet bitmap and closes segments with an ack data fin; the sending thread that
// reads one segment at a time and sends the packets the receiver lacks; and the file work of a
// record when it is added (a send file measured against its geometry, a receive file created in
// place, partial files for streaming). Packets count only from the session's peer and only in
// their exact sizes; a SID or PID outside the record is dropped.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "wifidirect/engine/mn_api_app_reg_manager.h"
#include "wifidirect/engine/mn_api_common_func.h"
#include "wifidirect/engine/mn_api_neighbor_manager.h"
#include "wifidirect/engine/mn_client_progress.h"
#include "wifidirect/engine/mn_client_tcp.h"
#include "wifidirect/engine/mn_client_transfer.h"

namespace {

// One datagram is read into this many bytes; a packet is accepted later only at exactly
// MN_DATA_PKT_SIZE or, for the empty TCP type, MN_DATA_HEAD.
constexpr int kRecvBuffer = 1500;
constexpr int kPollMs = 100;
constexpr int kPaceEvery = 50;
constexpr int kProgressEvery = 200;

// Bit 0 is the top bit of byte 0. Bit 10, for example, lies in byte 1 and is read by shifting
// right by 5. The caller must keep the bit inside the bitmap, since no range is checked here.
bool bitOf(const uint8_t *bitmap, int bit) { return (bitmap[bit / 8] >> (7 - bit % 8)) & 1; }

// Numbers segments through the whole record, counted from the start of its first chunk: sid 5 of
// chunk cid_first + 2 becomes 2 * MN_SEGS_PER_CHUNK + 5. The caller must have checked that cid is
// not below cid_first, because the subtraction is unsigned.
int globalSegment(const mn_sa_meta *r, uint32_t cid, int sid) {
    return static_cast<int>(cid - r->cid_first) * MN_SEGS_PER_CHUNK + sid;
}

// Missing packets of a segment, counted over the packets the segment has.
int missingIn(const uint8_t *bitmap, int count) {
    int n = 0;
    for (int pid = 0; pid < count; ++pid)
        if (!bitOf(bitmap, pid)) ++n;
    return n;
}

// Ends the exchange for one segment: stops the negotiation timer, tells the peer how many packets
// are still missing, and returns to the home channel. A null bitmap counts the whole segment as
// missing. In a pms session no ack goes out, but the packet counter and the channel are still
// reset.
void closeSegment(int type, uint32_t peer, const uint8_t *bitmap, int count) {
    int missing = bitmap != nullptr ? missingIn(bitmap, count) : count;
    mn_client_timer_off(__func__);
    if (!mc.pms_session) {
        char holder[INET_ADDRSTRLEN];
        in_addr a{};
        a.s_addr = peer;
        inet_ntop(AF_INET, &a, holder, sizeof holder);
        mn_client_send_idls_ack_data_fin(type, holder, nullptr, static_cast<uint8_t>(missing),
                                         mc.seg_pkt_count);
    }
    mc.seg_pkt_count = 0;
    if (mc.cur_channel != MN_NO_CHANNEL && mc.cur_channel != 0) {
        // The ack has just been handed over on the current channel, so the thread pauses for the
        // configured number of microseconds before it moves to the home channel.
        usleep(static_cast<useconds_t>(mc.freq_swt_cool_t));
        mn_client_change_channel(mc.home_channel);
    }
}

// Chooses between an immediate and a normal request for the next segment. It reads mc.pms_session,
// so it must run before the status goes to MN_FSM_INIT, which clears that flag.
void askForMore(mn_sa_meta *r) {
    if (mc.pms_session) {
        // Remainders 3 to 9 take the immediate request, so about seven of ten closed segments in a
        // pms session ask at once and the rest use the normal request.
        if (lrand48() % 10 > 2)
            mn_client_immediate_meshon_request();
        else
            mn_client_normal_meshon_request();
    } else if (r != nullptr && r->svckind == MN_SVC_STREAMING && r->player_started) {
        // The lead is the distance from the segment last completed to the highest one seen. With
        // the player running, a lead of 4 takes the normal request and a lead of 5 the immediate
        // one.
        if (r->stream_lead <= 4)
            mn_client_normal_meshon_request();
        else
            mn_client_immediate_meshon_request();
    } else {
        if (r != nullptr) r->stream_lead = 5;
        mn_client_immediate_meshon_request();
    }
}

// Writes at an absolute offset with pwrite, so the descriptor's file position plays no part. A
// partial write continues from where it stopped and an interrupted one is repeated. A return of
// zero counts as a failure, because otherwise the loop could spin without progress.
bool writeAll(int fd, const uint8_t *data, size_t size, uint64_t offset) {
    while (size > 0) {
        ssize_t n = pwrite(fd, data, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n < 0)
                MN_WARN("[##write fail##] error occured[%d]\n", errno);
            else
                MN_WARN("[##write fail##] size diff[%d:%d]\n", 0, static_cast<int>(size));
            MN_WARN("Can't write\n");
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

// Fills the ten head bytes: type, apptag high byte first, sid, pid, the last-packet flag, then cid
// in big-endian order. The flag becomes 1 only where pid equals fin_pid, and the receiver reads
// that byte as its cue to close the segment.
void putDataHead(uint8_t *p, int type, uint16_t apptag, uint8_t sid, uint8_t pid, uint8_t fin_pid,
                 uint32_t cid) {
    p[0] = static_cast<uint8_t>(type);
    p[1] = static_cast<uint8_t>(apptag >> 8);
    p[2] = static_cast<uint8_t>(apptag);
    p[3] = sid;
    p[4] = pid;
    p[5] = pid == fin_pid ? 1 : 0;
    mn_client_put_be32(p + 6, cid);
}

void filePath(const mn_sa_meta *r, char *out, size_t size) {
    snprintf(out, size, "%s/%s", r->dir, r->name);
}

void localFileWarning(mn_sa_meta *r, const char *what) {
    MN_WARN("%s", what);
    mn_api_send_engine_warning_alarm(r->apptag, MN_WARN_LOCAL_FILE, MN_WARN_KIND, nullptr, __func__,
                                     __LINE__);
}

// Sleeps for the remaining time and checks the clock again, since usleep can return early on a
// signal. The added microsecond makes up for truncation: with 0.0005 s left it asks for about 501
// microseconds. A deadline already in the past returns at once.
void waitUntil(double until) {
    for (double now = mn_client_now(); now < until; now = mn_client_now())
        usleep(static_cast<useconds_t>((until - now) * 1e6) + 1);
}

}  // namespace

extern "C" {

// Owns the UDP data port for the life of the engine. The poll timeout lets the loop see the exit
// flag within about 100 ms even when no packet arrives, and every datagram is handled on this
// thread before the next one is read.
void *mn_client_data_recv(void *) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    int on = 1;
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0) {
        if (fd >= 0) close(fd);
        MN_FATAL("error exit");
        return nullptr;
    }
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_ANY);
    at.sin_port = htons(DATA_PORT);
    if (bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof at) < 0)
        MN_WARN("bind of the data port %d failed\n", DATA_PORT);
    mc.sock_data_recv = fd;
    // The extra byte holds the terminator written after each read: a datagram of 1500 bytes puts
    // its zero at index 1500.
    std::vector<uint8_t> buffer(kRecvBuffer + 1);
    while (!mn_client_is_exiting()) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, kPollMs) <= 0) continue;
        sockaddr_in from{};
        socklen_t from_len = sizeof from;
        ssize_t n = recvfrom(fd, buffer.data(), kRecvBuffer, 0, reinterpret_cast<sockaddr *>(&from),
                             &from_len);
        if (n <= 0) continue;
        buffer[static_cast<size_t>(n)] = 0;
        mn_client_data_recv_process(fd, buffer[0], buffer.data(), static_cast<int>(n),
                                    from.sin_addr.s_addr);
    }
    return nullptr;
}

// Filters a packet, stores it through mn_client_recv_data_pkt, and then decides whether its
// segment is closed and what to ask for next. MN_DATA_RECV_DONE means that the sender had nothing
// left to send or that the record has all its bytes; packets that are ignored return MN_OK. The
// type comes as its own argument and is not read from the packet again.
int mn_client_data_recv_process(int, int type, const uint8_t *packet, int length, uint32_t peer) {
    if (mn_client_is_exiting()) {
        MN_INFO("mn_client_data_recv_process : exit flag is true\n");
        return MN_DATA_RECV_EXITING;
    }
    if (packet == nullptr) return MN_OK;
    // An empty TCP packet is a bare head that ends the transfer, so it is answered before any lock
    // is taken and before the peer is compared.
    if (type == MN_DATA_TCP_EMPTY) return length == MN_DATA_HEAD ? MN_DATA_RECV_DONE : MN_OK;
    if (type != MN_DATA_PLAIN && type != MN_DATA_UDP && type != MN_DATA_TCP) return MN_OK;
    // The last packet of a content must have the full size too. Its payload is padded by the
    // sender, and mn_client_recv_data_pkt writes only the first epsize bytes of it.
    if (length != MN_DATA_PKT_SIZE) return MN_OK;
    if (peer != mc.req_info.peer_ip) return MN_OK;  // only the session's peer sends data
    // The progress and completion reports made under the record list look the application up:
    // the application list is taken first, in the order the applications' requests take the two.
    MnAppListGuard apps;
    pthread_mutex_lock(&mc.meta_list_lock);
    pthread_mutex_lock(&mc.meta_data_recv_lock);
    if (type != MN_DATA_PLAIN) {
        // The flag stays set until the content completes, so the time of first data is stamped
        // once per content and not once per segment.
        if (mc.first_data_pending == 0) {
            mc.first_data_pending = 1;
            mc.t_first_data = mn_client_now();
        }
        if (mn_client_is_fsm_status(MN_FSM_WAIT_P2P_DATA)) {
            // The first data packet turns the wait for data into a receive. The timer is armed
            // again with what remains of the session time after the share allowed for first data,
            // in microseconds, and a later expiry is then handled as an interrupted receive.
            mn_client_timer_off(__func__);
            mn_client_timer_on(__func__, 0, mc.max_idls_t - mc.max_idls_t_first_data);
            mn_client_set_fsm_status(__func__, MN_FSM_P2P_RECV);
        }
    }
    mc.last_data_sender = peer;
    int duplicate = 0, index = -1;
    int fin = mn_client_recv_data_pkt(packet, type, &duplicate, &index);
    int result = MN_OK;
    // Dropped, repeated and failed packets leave r null, so none of the segment accounting below
    // runs for them. This also covers the second copy of a final UDP packet: the first copy closes
    // the segment and the second is seen as a duplicate.
    mn_sa_meta *r =
        fin != MN_FAIL && !duplicate ? mn_api_sa_meta_manager_get_at(mc.meta_head, index) : nullptr;
    if (r != nullptr) {
        uint32_t cid = mn_client_be32(packet + 6);
        int sid = packet[3], pid = packet[4];
        mc.rx_bytes += static_cast<uint64_t>(length);
        if (mc.pms_session)
            mc.rx_bytes_pms += static_cast<uint64_t>(length);
        else
            mc.rx_bytes_normal += static_cast<uint64_t>(length);
        ++mc.seg_pkt_count;
        int seg = globalSegment(r, cid, sid);
        if (seg > r->highest_seg) r->highest_seg = seg;
        uint8_t *bitmap = mn_api_sa_meta_manager_get_pbm(r, cid, sid);
        int count = mn_api_sa_meta_manager_pkts_in_segment(r, cid, sid);
        uint8_t *row = r->local_cbm[cid - r->cid_first];
        // A segment is complete when no packet is missing and its bit in the chunk row is still
        // clear. The second test keeps the completion steps from running twice for one segment.
        bool full = bitmap != nullptr && missingIn(bitmap, count) == 0;
        bool complete = full && !bitOf(row, sid);
        if (type != MN_DATA_PLAIN && pid == 0) mc.t_seg_first = mn_client_now();
        // A segment closes in two ways: the flagged last packet arrives, perhaps with gaps before
        // it, or a late packet fills the last gap without carrying the flag. Using else here means
        // that a flagged packet which also completes the segment sends a single ack.
        if (fin == MN_DATA_PKT_LAST) {
            if (type != MN_DATA_PLAIN) {
                double took = mn_client_now() - mc.t_seg_first;
                if (mc.debug & 0x2) printf("Actual MCCF is continued for %f\n", took);
                MN_INFO("[SEG] %f s %f bps ch %d rx %llu\n", took,
                        took > 0 ? mc.pkts_data_dbl * MN_PKT_SIZE * 8 / took : 0.0, mc.cur_channel,
                        static_cast<unsigned long long>(mc.rx_bytes));
                mc.pkts_data_dbl = 0;
            }
            closeSegment(type, peer, bitmap, count);
        } else if (complete) {
            closeSegment(type, peer, bitmap, count);
        }
        if (complete) {
            if (r->svckind == MN_SVC_STREAMING) {
                // If segment 12 completes while 15 is the highest seen, the lead becomes 3.
                // askForMore reads it a few lines below, so it has to be updated before that call.
                r->stream_pos = seg;
                r->stream_lead = r->highest_seg - r->stream_pos;
            }
            pthread_mutex_lock(&mc.file_lock);
            // The bit was read as clear above, so finding it set now means that it changed in
            // between. This is reported as fatal, and for a record not yet completed the exit
            // reason is set as well.
            int was = mn_client_write_to_bitmap(row, sid);
            pthread_mutex_unlock(&mc.file_lock);
            if (was) {
                MN_WARN("DUP %d RES %d sid %d\n", seg, was, sid);
                if (!r->completed) mc.exit_reason = MN_EXIT_REASON_ERROR;
                MN_FATAL("SEGMENT_DUP");
            }
            // The request has to go out before the status change, because setting MN_FSM_INIT
            // clears mc.pms_session and askForMore would then take the wrong branch.
            askForMore(r);
            mn_client_set_fsm_status(__func__, MN_FSM_INIT);
        } else if (fin == MN_DATA_PKT_LAST) {
            askForMore(r);
            mn_client_set_fsm_status(__func__, MN_FSM_INIT);
        }
        if (r->completion_report) {
            MN_INFO("DOWN FINISH - P2P END\n");
            result = MN_DATA_RECV_DONE;
        }
    }
    pthread_mutex_unlock(&mc.meta_data_recv_lock);
    pthread_mutex_unlock(&mc.meta_list_lock);
    return result;
}

// Checks a packet against its record, writes the payload and then marks the packet bit. The caller
// holds the record list lock. *duplicate set to 1 means the packet is to be ignored, whether it
// was repeated or out of range; *index is set only for a packet that passed these checks. The file
// is written before the bit is set, so a failed write leaves the packet missing and it is
// requested again.
int mn_client_recv_data_pkt(const uint8_t *packet, int type, int *duplicate, int *index) {
    double now = mn_client_now();
    mc.t_last_data = now;
    // This count of silent periods is advanced by the idle expiry. It is cleared before the
    // duplicate checks, so even a repeated packet shows that the peer is alive.
    __atomic_store_n(&mc.no_data_periods, 0, __ATOMIC_RELAXED);
    uint16_t apptag = mn_client_be16(packet + 1);
    int sid = packet[3], pid = packet[4], fin = packet[5];
    uint32_t cid = mn_client_be32(packet + 6);
    *duplicate = 0;
    int at = -1;
    if (sid >= MN_SEGS_PER_CHUNK || pid >= MN_PKTS_PER_SEG ||
        !mn_client_do_i_need_to_download(apptag, cid, static_cast<uint8_t>(sid), &at, nullptr)) {
        *duplicate = 1;
        return MN_OK;
    }
    mn_sa_meta *r = mn_api_sa_meta_manager_get_at(mc.meta_head, at);
    if (r == nullptr || !mn_api_sa_meta_manager_has_segment(r, cid, sid) ||
        pid >= mn_api_sa_meta_manager_pkts_in_segment(r, cid, sid)) {
        *duplicate = 1;  // beyond the record: dropped
        return MN_OK;
    }
    uint8_t *bitmap = mn_api_sa_meta_manager_get_pbm(r, cid, sid);
    if (bitmap == nullptr) return MN_FAIL;
    if (bitOf(bitmap, pid) || r->completed) {
        *duplicate = 1;
        return MN_OK;
    }
    if (type == MN_DATA_PLAIN) {
        ++mc.pkts_type0;
    } else {
        ++mc.pkts_data;
        mc.pkts_data_dbl += 1;
    }
    pthread_mutex_lock(&mc.data_lock);
    // Only new packets move this stamp, unlike t_last_data above. The idle expiry compares it with
    // the request interval, so a stream of duplicates does not hold back the next request.
    mc.t_last_new_data = now;
    pthread_mutex_unlock(&mc.data_lock);
    *index = at;
    // The final packet of the content carries epsize useful bytes. With an epsize of 300, only 300
    // bytes of its payload are written, so the padding does not lengthen the file.
    bool last = cid == r->cid_last && sid == r->sid_last && pid == r->pid_last;
    uint32_t size = last ? r->epsize : MN_PKT_SIZE;
    mn_api_sa_meta_manager_update_changed_time(r);
    if (r->fd < 0) return MN_FAIL;
    if (mn_client_is_exiting()) {
        MN_INFO("mn_client_recv_data_pkt : exit flag is true");
        return MN_FAIL;
    }
    uint64_t offset = mn_client_bitmap_info_to_offset(r, cid, sid, pid);
    bool written;
    pthread_mutex_lock(&mc.file_lock);
    if (r->svckind == MN_SVC_STREAMING) {
        // A streamed content is split into partial files of MN_PARTIAL_SEGS segments. Segment
        // number MN_PARTIAL_SEGS + 3 belongs to partial file 1, and the offset is reduced modulo
        // MN_PARTIAL_BYTES to give the place inside that file.
        int part = globalSegment(r, cid, sid) / MN_PARTIAL_SEGS;
        int pfd = part < MN_MAX_PARTIAL_FILES ? r->partial_fd[part] : -1;
        if (pfd < 0) {
            pthread_mutex_unlock(&mc.file_lock);
            MN_FATAL("fseek error on partial");
            return MN_FAIL;
        }
        written = writeAll(pfd, packet + MN_DATA_HEAD, size, offset % MN_PARTIAL_BYTES);
    } else {
        written = writeAll(r->fd, packet + MN_DATA_HEAD, size, offset);
    }
    pthread_mutex_unlock(&mc.file_lock);
    if (!written) return MN_FAIL;
    // The same bit was tested as clear before the write, so a set bit here means that the marking
    // is inconsistent, and the packet is not added to the progress.
    if (mn_client_write_to_bitmap(bitmap, pid)) {
        MN_FATAL("WRONG DUPLICATION CHECK OPERATION");
        return MN_FAIL;
    }
    if (type != MN_DATA_PLAIN) ++r->data_pkts;
    r->progress.kind = r->mode == MN_MODE_RECV ? MN_PROGRESS_RECV : MN_PROGRESS_SEND;
    r->progress.moved += size;
    // The count is capped at the total size so that progress cannot pass 100 percent. Reaching the
    // total raises completion_report, which makes mn_client_data_recv_process return
    // MN_DATA_RECV_DONE, and lets the next content stamp its own time of first data.
    if (r->progress.moved >= r->total_size) {
        r->progress.moved = r->total_size;
        r->completion_report = 1;
        mc.first_data_pending = 0;
    }
    // Reports go out when the packet count is a multiple of 200 and once more at completion, so
    // the application is not called for each packet. Streamed contents send none from here.
    if ((r->data_pkts % kProgressEvery == 0 || r->completion_report) &&
        r->svckind != MN_SVC_STREAMING)
        mn_client_send_progress_to_app(r);
    return fin == 1 ? MN_DATA_PKT_LAST : MN_OK;
}

// Polls every millisecond for MN_FSM_P2P_SEND and then serves the request held in mc.req_info. The
// packet and segment buffers are allocated once and reused for every request. After a request the
// status moves to MN_FSM_P2P_SEND_FIN, which keeps the same request from being served twice.
void *mn_client_send_data_from_mc(void *) {
    mc.sock_data_send = mn_util_create_udp_sock(1, 0);
    std::vector<uint8_t> pkt(MN_DATA_PKT_SIZE), seg(MN_SEG_BYTES);
    while (!mn_client_is_exiting()) {
        usleep(1000);
        if (!mn_client_is_fsm_status(MN_FSM_P2P_SEND)) continue;
        // Works on a copy, because a TCP transfer advances cid and sid and clears the bitmap as it
        // moves from segment to segment, and mc.req_info must keep the request as it was received.
        mn_req_data_info item = mc.req_info;
        pthread_mutex_lock(&mc.meta_list_lock);
        int index = mn_client_get_ctid(item.apptag, item.cid, item.sid);
        mn_sa_meta *r = index >= 0 ? mn_api_sa_meta_manager_get_at(mc.meta_head, index) : nullptr;
        // The reference is taken while the list lock is still held and given back after the
        // sending. The list can therefore be unlocked during a long transfer while the record
        // stays in use.
        mn_api_sa_meta_manager_add_ref(r);
        pthread_mutex_unlock(&mc.meta_list_lock);
        if (r == nullptr) {
            MN_WARN("pContent is NULL - index[%d]\n", index);
            mn_client_reset_sending_fsm_stat();
            continue;
        }
        bool tcp = false;
        if (r->bNotUsed != 1) {
            if (item.kind == 2) {
                tcp = true;
                mn_client_set_config_by_data_transfer_proto(MN_PROTO_TCP);
                // Over TCP one request starts a run of segments: MN_OK means that the item was
                // moved to the next segment, and any other result ends the run. Over UDP a request
                // is answered with one segment.
                while (mn_client_send_one_seg_pkt_data(&item, r, pkt.data(), seg.data()) == MN_OK)
                    usleep(1000);
            } else if (item.kind == 1) {
                mn_client_set_config_by_data_transfer_proto(MN_PROTO_UDP);
                mn_client_send_one_seg_pkt_data(&item, r, pkt.data(), seg.data());
            } else {
                MN_WARN("NOT FOUND SEND TYPE\n");
            }
        }
        mn_api_sa_meta_manager_release(r);
        mn_client_reset_sending_fsm_stat();
        if (tcp) mn_client_fin_p2p_session(2);
    }
    mn_util_destroy_udp_sock(&mc.sock_data_send);
    return nullptr;
}

// Reads the whole segment into seg_buf and sends the packets whose bits are clear in item->bitmap.
// MN_OK means the segment went out and, for TCP, that item now points to the next one.
// MN_SEG_STOPPED and MN_SEG_ALL_SENT come from TCP alone. The caller must hold a reference on the
// record, since no list lock is taken here.
int mn_client_send_one_seg_pkt_data(mn_req_data_info *item, mn_sa_meta *r, uint8_t *pkt_buf,
                                    uint8_t *seg_buf) {
    if (item == nullptr || r == nullptr || pkt_buf == nullptr || seg_buf == nullptr) {
        MN_WARN(
            "check param. item[0x%lx] pContent[0x%lx] p_meshon_data_pkt[0x%lx] p_pkt_buf[0x%lx]\n",
            reinterpret_cast<unsigned long>(item), reinterpret_cast<unsigned long>(r),
            reinterpret_cast<unsigned long>(pkt_buf), reinterpret_cast<unsigned long>(seg_buf));
        return MN_FAIL;
    }
    bool tcp = item->kind == 2;
    int tcp_sock = -1;
    if (tcp) {
        pthread_mutex_lock(&mc.content_sock_lock);
        // One sending connection per peer is kept in the record: an existing node is used again
        // and a new one is inserted only when none is found. The socket number is copied out under
        // the lock, because the node itself must not be touched after the unlock.
        mn_tcp_data_node *node =
            mn_client_find_tcp_data_sock_by_ip(r->tcp_socks, item->peer_ip, MN_TCP_DATA_SEND);
        if (node == nullptr)
            node = mn_client_insert_tcp_data_sock_for_sender(&r->tcp_socks, item->peer_ip,
                                                             MN_TCP_DATA_SEND);
        if (node != nullptr) tcp_sock = mn_client_tcp_data_node_sock(node);
        pthread_mutex_unlock(&mc.content_sock_lock);
        if (node == nullptr) {
            MN_WARN("[#insert fail] tcp data node\n");
            return MN_FAIL;
        }
        // Descriptors 0 to 2 are the standard streams, so a number below 3 cannot be a data
        // connection.
        if (tcp_sock < 3) {
            MN_WARN("[#unknown tcp_sock] continue\n");
            return MN_FAIL;
        }
    }
    uint32_t cid = item->cid;
    int sid = item->sid;
    if (!mn_api_sa_meta_manager_has_segment(r, cid, sid)) return MN_FAIL;
    int count = mn_api_sa_meta_manager_pkts_in_segment(r, cid, sid);
    uint32_t length = count == MN_PKTS_PER_SEG
                          ? static_cast<uint32_t>(MN_SEG_BYTES)
                          : static_cast<uint32_t>(r->pid_last) * MN_PKT_SIZE + r->epsize;
    // The last packet to be sent is the highest one the receiver lacks, which need not be the last
    // of the segment. It is the packet that carries the end flag.
    int fin_pid = mn_client_find_fin(item->bitmap, count);
    uint64_t offset = mn_client_bitmap_info_to_offset(r, cid, sid, 0);
    if (mn_client_read_file(r, offset, seg_buf, length) != MN_OK) {
        MN_WARN("ERROR -failure mn_client_read_file\n");
        mn_api_send_transfer_file_error_msgset_alarm(r, nullptr, nullptr,
                                                     "mn_client_read_file() error");
        usleep(100);
        return MN_FAIL;
    }
    // Packets go out with a full payload and seg_buf is reused between segments, so the rest is
    // cleared to keep bytes of an earlier segment out of the final packet.
    if (length < MN_SEG_BYTES) memset(seg_buf + length, 0, MN_SEG_BYTES - length);
    mc.pkts_sent = 0;
    double pace_from = mn_client_now();
    bool stop = false;
    // The own packet bitmap is checked as well, because the record may itself be only partly
    // received. Sending stops at the first wanted packet that is not held.
    const uint8_t *have = mn_api_sa_meta_manager_get_pbm(r, cid, sid);
    for (int pid = 0; pid < count; ++pid) {
        if (bitOf(item->bitmap, pid)) continue;
        int status = mn_client_get_fsm_status();
        if (tcp && (r->bNotUsed == 1 || mn_client_is_exiting())) return MN_FAIL;
        if (tcp && status != MN_FSM_P2P_SEND) stop = true;
        // After every 50 packets sent, the next one waits until 20 times pkt_time has passed since
        // the batch began. With a pkt_time of 0.001 s a batch takes at least 0.02 s; a batch that
        // was slower than that is not delayed.
        if (mc.pkts_sent > 0 && mc.pkts_sent % kPaceEvery == 0) {
            waitUntil(pace_from + 20 * item->pkt_time);
            pace_from = mn_client_now();
        }
        if (have == nullptr || !bitOf(have, pid)) {
            MN_WARN("I don't have %u %d %d\n", cid, sid, pid);
            return MN_FAIL;
        }
        int fin_here = fin_pid;
        // The session time has run out. Over UDP the current packet is turned into the final one,
        // so the receiver closes the segment now and does not wait for its own timer. Over TCP the
        // remaining packets of the segment still go out and the run ends after it.
        if (status == MN_FSM_IDLS_EXPIRE) {
            if (!tcp) fin_here = pid;
            stop = true;
        } else if (!tcp && (status == MN_FSM_INIT || status == MN_FSM_NOT_ASSOC)) {
            return MN_FAIL;
        }
        ++mc.pkts_sent;
        const uint8_t *payload = seg_buf + static_cast<size_t>(pid) * MN_PKT_SIZE;
        if (tcp) {
            if (mn_client_send_p2p_data_tcp(pkt_buf, tcp_sock, cid, static_cast<uint8_t>(sid),
                                            static_cast<uint8_t>(pid),
                                            static_cast<uint8_t>(fin_pid), payload, r) < 0) {
                mn_api_send_transfer_file_error_msgset_alarm(r, nullptr, nullptr, "tcp data send");
                stop = true;
            }
        } else {
            pthread_mutex_lock(&mc.meta_p2p_send_lock);
            int sent =
                mn_client_send_p2p_data(pkt_buf, mc.sock_data_send, cid, static_cast<uint8_t>(sid),
                                        static_cast<uint8_t>(pid), static_cast<uint8_t>(fin_here),
                                        payload, item->peer_ip, item->apptag);
            // The final UDP packet is sent twice, because losing it would leave the receiver
            // waiting for its timer. A second copy that does arrive is dropped there as a
            // duplicate.
            if (sent > 0 && pid == fin_here)
                sent = mn_client_send_p2p_data(pkt_buf, mc.sock_data_send, cid,
                                               static_cast<uint8_t>(sid), static_cast<uint8_t>(pid),
                                               static_cast<uint8_t>(fin_here), payload,
                                               item->peer_ip, item->apptag);
            pthread_mutex_unlock(&mc.meta_p2p_send_lock);
            if (sent < 0) return MN_FAIL;
            if (fin_here == pid && status == MN_FSM_IDLS_EXPIRE) return MN_FAIL;
        }
        mc.t_last_sent = mn_client_now();
        if (stop && !tcp) return MN_FAIL;
    }
    if (cid == r->cid_last && sid == r->sid_last) r->completion_report = 1;
    if (!tcp) return MN_OK;
    if (stop) return MN_SEG_STOPPED;
    // The step to the next segment also clears the item's bitmap, so the segments after the first
    // are sent whole. A nonzero result means that the content has no further segment.
    if (mn_client_next_item_inc(r, item)) {
        MN_INFO("STOP SEND DATA : NORMAL FINISH\n");
        sleep(1);
        pthread_mutex_lock(&mc.content_sock_lock);
        mn_client_delete_one_tcp_data_sock_by_ip_in_one_content(&r->tcp_socks, item->peer_ip);
        pthread_mutex_unlock(&mc.content_sock_lock);
        return MN_SEG_ALL_SENT;
    }
    return MN_OK;
}

// Sends one datagram and returns its size plus one, or -1 on any failure, so callers need to test
// only the sign. The peer address is expected in network byte order, and payload must have
// MN_PKT_SIZE readable bytes even for the last packet of a content.
int mn_client_send_p2p_data(uint8_t *pkt_buf, int sock, uint32_t cid, uint8_t sid, uint8_t pid,
                            uint8_t fin_pid, const uint8_t *payload, uint32_t peer,
                            uint16_t apptag) {
    putDataHead(pkt_buf, MN_DATA_UDP, apptag, sid, pid, fin_pid, cid);
    memcpy(pkt_buf + MN_DATA_HEAD, payload, MN_PKT_SIZE);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(DATA_PORT);
    at.sin_addr.s_addr = peer;
    iovec iov{pkt_buf, MN_DATA_PKT_SIZE};
    msghdr mh{};
    mh.msg_name = &at;
    mh.msg_namelen = sizeof at;
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    ssize_t n = sock >= 0 ? sendmsg(sock, &mh, MSG_NOSIGNAL) : -1;
    if (n != MN_DATA_PKT_SIZE) {
        // A failed send ends the segment; the receiver asks again.
        printf("sendmsg failed-7\n");
        MN_WARN("data packet %u:%d:%d not sent\n", cid, sid, pid);
        return -1;
    }
    return static_cast<int>(n) + 1;
}

// Sends one packet over an established connection. The result tells apart nothing sent, a part
// sent, a bare head sent, and the full packet sent, which is MN_OK.
int mn_client_send_p2p_data_tcp(uint8_t *pkt_buf, int sock, uint32_t cid, uint8_t sid, uint8_t pid,
                                uint8_t fin_pid, const uint8_t *payload, mn_sa_meta *record) {
    if (pkt_buf == nullptr || payload == nullptr || record == nullptr) {
        MN_WARN("param is illegal. p_data_pkt[0x%lx] data[0x%lx] pContent[0x%lx]\n",
                reinterpret_cast<unsigned long>(pkt_buf), reinterpret_cast<unsigned long>(payload),
                reinterpret_cast<unsigned long>(record));
        return MN_FAIL;
    }
    pthread_mutex_lock(&mc.content_sock_lock);
    // The socket number was looked up earlier and its node may have been removed since, so it is
    // checked against the record's list again before use.
    int known = mn_client_is_tcp_data_sock_by_fd(record->tcp_socks, sock, MN_TCP_DATA_SEND);
    pthread_mutex_unlock(&mc.content_sock_lock);
    if (!known) {
        MN_WARN("send data socket is not existed in the list\n");
        return MN_FAIL;
    }
    // A fin PID of 255 marks a segment with nothing left to send: only the head goes.
    bool empty = fin_pid == MN_FIN_NONE;
    putDataHead(pkt_buf, empty ? MN_DATA_TCP_EMPTY : MN_DATA_TCP, record->apptag, sid, pid, fin_pid,
                cid);
    size_t size = MN_DATA_HEAD;
    if (!empty) {
        memcpy(pkt_buf + MN_DATA_HEAD, payload, MN_PKT_SIZE);
        size = MN_DATA_PKT_SIZE;
    }
    ssize_t n = mn_util_tcp_send(sock, pkt_buf, size, MSG_NOSIGNAL);
    if (n == 0) return MN_DATA_NOT_SENT;
    if (n != static_cast<ssize_t>(size)) return MN_DATA_PART_SENT;
    return empty ? MN_DATA_HEAD_SENT : MN_OK;
}

// Searches downwards for the highest clear bit, which is the last packet the receiver lacks. With
// a count of 200 and only bits 0 to 197 and 199 set, the result is 198. If nothing is missing it
// returns MN_FIN_NONE, which no packet index equals.
int mn_client_find_fin(const uint8_t *bitmap, int count) {
    for (int pid = (count > MN_PKTS_PER_SEG ? MN_PKTS_PER_SEG : count) - 1; pid >= 0; --pid)
        if (!bitOf(bitmap, pid)) return pid;
    return MN_FIN_NONE;
}

// Fills the buffer with exactly size bytes or returns an error code. The file is opened on first
// use and the descriptor stays in the record for later segments. file_lock covers both the opening
// and the reading, so the descriptor cannot be closed by mn_client_down_close_file_renaming in the
// middle of a read.
int mn_client_read_file(mn_sa_meta *r, uint64_t offset, uint8_t *buffer, uint32_t size) {
    if (size == 0) {
        MN_WARN("read length is zero\n");
        return MN_FAIL;
    }
    if (r == nullptr || buffer == nullptr) {
        MN_WARN("content is not found. param is null\n");
        return MN_READ_NO_CONTENT;
    }
    char path[2 * MN_META_PATH + 2];
    filePath(r, path, sizeof path);
    if (access(path, F_OK) != 0) {
        MN_WARN("Can't access a file\n");
        return MN_READ_NO_FILE;
    }
    pthread_mutex_lock(&mc.file_lock);
    if (r->fd < 0) {
        r->fd = open(path, O_RDONLY | O_CLOEXEC);
        if (r->fd < 0) {
            pthread_mutex_unlock(&mc.file_lock);
            MN_WARN("[TX]open fail[%d]\n", errno);
            return MN_READ_OPEN_FAILED;
        }
    }
    size_t got = 0;
    int rc = MN_OK;
    while (got < size) {
        ssize_t n = pread(r->fd, buffer + got, size - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            MN_WARN("[##read fail##] error occured[%d]\n", errno);
            rc = MN_READ_FAILED;
            break;
        }
        if (n == 0) {
            // Only the whole size counts: a short read would send stale bytes as content.
            MN_WARN("[##read fail##] size diff[%d:%d]\n", static_cast<int>(got),
                    static_cast<int>(size));
            rc = MN_READ_FAILED;
            break;
        }
        got += static_cast<size_t>(n);
    }
    pthread_mutex_unlock(&mc.file_lock);
    return rc;
}

// Marks the segments that a file to be sent can fill, judged by its size alone. A file of two and
// a half segments for a record of three gets two bits, then the remainder turns negative and the
// result is 0. A failed stat counts as size zero and fails at the first segment. A file longer
// than the record is accepted.
int mn_client_load_library_file(mn_sa_meta *r, int is_new) {
    if (r == nullptr) return 0;
    if (!is_new) return 1;
    char path[2 * MN_META_PATH + 2];
    filePath(r, path, sizeof path);
    struct stat st {};
    int64_t left = 0;
    if (stat(path, &st) != 0)
        MN_WARN("[#NG] stat fail for size\n");
    else
        left = static_cast<int64_t>(st.st_size);
    for (uint32_t cid = r->cid_first; cid <= r->cid_last; ++cid) {
        int segs = mn_api_sa_meta_manager_segs_in_chunk(r, cid);
        for (int sid = 0; sid < segs; ++sid) {
            bool last = cid == r->cid_last && sid == r->sid_last;
            int64_t bytes =
                last ? static_cast<int64_t>(r->pid_last) * MN_PKT_SIZE + r->epsize : MN_SEG_BYTES;
            left -= bytes;
            if (left < 0) return 0;
            mn_client_write_to_bitmap(r->local_cbm[cid - r->cid_first], sid);
        }
    }
    return 1;
}

// Opens the record's file and leaves the descriptor in r->fd. A new record creates the file or
// empties an existing one; otherwise the file must already exist and its content is kept. A
// streamed record also opens its partial files, which are created when absent and emptied only for
// a new record.
int mn_client_check_local_availability(mn_sa_meta *r, int is_new) {
    if (r == nullptr) return 0;
    char path[2 * MN_META_PATH + 2];
    filePath(r, path, sizeof path);
    int flags = is_new ? O_RDWR | O_CREAT | O_TRUNC : O_RDWR;
    r->fd = open(path, flags | O_CLOEXEC, 0666);
    if (r->fd < 0) {
        localFileWarning(r, is_new ? "[RX]CAN NOT OPEN FILE TO WRITE in LIB "
                                   : "[TX]CAN NOT OPEN FILE TO READ in LIB ");
        return 0;
    }
    if (r->svckind == MN_SVC_STREAMING) {
        int n = mn_api_sa_meta_manager_partial_count(r);
        for (int i = 0; i < n && i < MN_MAX_PARTIAL_FILES; ++i) {
            char part[2 * MN_META_PATH + 16];
            snprintf(part, sizeof part, "%s/%s_p_%d", r->dir, r->name, i);
            r->partial_fd[i] =
                open(part, O_RDWR | O_CREAT | (is_new ? O_TRUNC : 0) | O_CLOEXEC, 0666);
            if (r->partial_fd[i] < 0) {
                char text[96];
                snprintf(text, sizeof text,
                         "CAN NOT OPEN Partial #.%d FILE TO WRITE in LIB : errno[%d]", i, errno);
                MN_FATAL(text);
                return 0;
            }
        }
    }
    return 1;
}

// Flushes and closes the finished file, then puts it in place and reports completion. The flush
// runs outside file_lock so that other file work is not held up by it; the close runs inside, so a
// writer cannot lose the descriptor halfway. Setting fd to -1 also keeps completeRecord from
// calling this again.
void mn_client_down_close_file_renaming(mn_sa_meta *r) {
    if (r == nullptr) return;
    MN_INFO("FSYNC S\n");
    if (r->fd >= 0) fsync(r->fd);
    MN_INFO("FSYNC E\n");
    pthread_mutex_lock(&mc.file_lock);
    if (r->fd >= 0) close(r->fd);
    r->fd = -1;
    pthread_mutex_unlock(&mc.file_lock);
    MN_INFO("WRITE DONE\n");
    // A streamed content has its data in the partial files, so there is no swap file to rename and
    // the other records are not updated.
    if (r->svckind != MN_SVC_STREAMING) {
        mn_api_sa_meta_manager_rename_swap_file(r);
        mn_api_sa_meta_manager_update_other_meta(mc.meta_head, r);
    }
    mc.first_data_pending = 0;
    mn_client_send_progress_complete_to_app(r);
}

}  // extern "C"
