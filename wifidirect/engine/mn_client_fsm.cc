// Segment and packet bitmaps and the transfer state machine: the bit operations (most significant
// bit first), the engine-wide transfer status with its bye freeze, the negotiation timer and the
// FSM thread that waits for it, the expiry handler of each status, and the receiver's request
// cycle that asks for the first missing segment of the current content. Only the FSM thread runs
// the request cycle; other threads re-arm the timer, which wakes it.
#include <arpa/inet.h>
#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "wifidirect/engine/mn_api_app_reg_manager.h"
#include "wifidirect/engine/mn_api_neighbor_manager.h"
#include "wifidirect/engine/mn_client_progress.h"
#include "wifidirect/engine/mn_client_tcp.h"
#include "wifidirect/engine/mn_client_transfer.h"
#include "wifidirect/engine/mn_conabs_drv_ctrl.h"

namespace {

// With the timer off, the FSM thread still wakes after this many seconds and runs the handler, so
// a status that nobody armed a timer for is looked at again.
constexpr long kIdleWaitSec = 5;
constexpr int kMaxIdlePeriods = 30;

// The FSM thread's wait: a monotonic condition over the FSM-timer wait mutex, and a generation
// that every timer change advances, so that a change made before the wait began is not lost.
pthread_once_t g_condOnce = PTHREAD_ONCE_INIT;
pthread_cond_t g_fsmCond;
uint64_t g_timerGeneration;  // under mc.fsm_wait_mutex

// The condition must use the same clock as the deadline computed in mn_client_handle_fsm_tr. The
// monotonic clock keeps a change of the wall time from stretching or cutting a wait.
void initCond() {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&g_fsmCond, &attr);
    pthread_condattr_destroy(&attr);
}

// Makes the FSM thread drop its current deadline and read the timer again. The condition is
// initialised here too, because another thread may change the timer before the FSM thread has
// started.
void wakeFsm() {
    pthread_once(&g_condOnce, initCond);
    pthread_mutex_lock(&mc.fsm_wait_mutex);
    ++g_timerGeneration;
    pthread_cond_signal(&g_fsmCond);
    pthread_mutex_unlock(&mc.fsm_wait_mutex);
}

// The 256-entry table of clear bits per byte value.
struct ZeroTable {
    // Built at compile time: n[0xF0] is 4 and n[0xFF] is 0. The counting functions below look up
    // whole bytes and do not test single bits.
    uint8_t n[256];
    constexpr ZeroTable() : n() {
        for (int v = 0; v < 256; ++v) {
            int z = 0;
            for (int b = 0; b < 8; ++b)
                if (!(v & (1 << b))) ++z;
            n[v] = static_cast<uint8_t>(z);
        }
    }
};
constexpr ZeroTable kZeros;

bool bitOf(const uint8_t *bitmap, int bit) { return (bitmap[bit / 8] >> (7 - bit % 8)) & 1; }

void leaveChannel() {
    if (mc.cur_channel != MN_NO_CHANNEL && mc.cur_channel != 0)
        mn_client_change_channel(mc.home_channel);
}

// All packets 0..pid_last of the last segment present.
bool lastSegmentFull(mn_sa_meta *r) {
    const uint8_t *p = mn_api_sa_meta_manager_get_pbm(r, r->cid_last, r->sid_last);
    if (p == nullptr) return false;
    for (int pid = 0; pid <= r->pid_last; ++pid)
        if (!bitOf(p, pid)) return false;
    return true;
}

// Moves the current position to the end, marks the last segment and closes the file. The mark is
// needed because the packets of the last segment can all be present while its segment bit is still
// clear. The test on fd runs the closing step once, since closing sets it to -1.
void completeRecord(mn_sa_meta *r) {
    r->cur_cid = r->cid_last;
    r->cur_sid = r->sid_last;
    r->completed = 1;
    mn_client_write_to_bitmap(r->local_cbm[r->cid_last - r->cid_first], r->sid_last);
    if (r->fd >= 0) mn_client_down_close_file_renaming(r);
}

// Status-0 expiry: the garbage pass and the request cycle, or a re-arm while data is fresh.
void idleExpiry() {
    double now = mn_client_now();
    double since_req = now - mc.t_last_req_sent, since_data = now - mc.t_last_new_data;
    // Both the last request and the last new packet must be older than the interval, which is in
    // seconds. If either is more recent, the timer is simply armed for another interval, so a
    // transfer in progress is not disturbed.
    if (since_req > mc.req_intval && since_data > mc.req_intval) {
        // Counts expiries in a row without any data packet, as the data receiver sets the counter
        // back to zero. The branch is taken at the 31st, and the count starts again.
        if (++mc.no_data_periods > kMaxIdlePeriods) {
            mc.no_data_periods = 0;
            mn_client_change_channel(MN_NO_CHANNEL);
            MN_WARN("RETURN to CHANNEL HOME MAYBE LOGIC BROKEN\n");
        }
        // The request cycle may complete the current record and report it to its application:
        // the application list before the record list.
        MnAppListGuard apps;
        pthread_mutex_lock(&mc.meta_list_lock);
        mn_api_sa_meta_manager_garbage();
        pthread_mutex_lock(&mc.idls_table_lock);
        mn_client_set_idls_table(__func__, nullptr, nullptr, 0);
        pthread_mutex_unlock(&mc.idls_table_lock);
        mn_client_send_meshon_request_broadcast();
        pthread_mutex_unlock(&mc.meta_list_lock);
    } else {
        mn_client_timer_on(__func__, 0, static_cast<long>(mc.req_intval * 1e6));
    }
    mn_client_do_measurement();
}

// The wanted segment of a streaming read, or false to use the current one.
bool streamingWanted(mn_sa_meta *r, uint32_t *cid, int32_t *sid) {
    if (!mc.http_stream_on || !r->player_started || !r->stream_read_flag) return false;
    uint32_t c = r->stream_read_cid;
    int32_t s = r->stream_read_sid;
    // Starts at the player's read position and steps over the segments already held, so the
    // request goes to the first gap in front of the player and not to the first gap of the file.
    while (mn_api_sa_meta_manager_has_segment(r, c, s) &&
           mn_client_do_i_complete(__func__, r->apptag, c, s))
        mn_client_inc_cid_sid(&s, &c);
    // The search ran past the end, so nothing ahead of the player is missing. Stream reading is
    // switched off, and the caller falls back to the current segment, which may be an earlier gap.
    if (!mn_api_sa_meta_manager_has_segment(r, c, s)) {
        mc.http_stream_on = 0;
        return false;
    }
    if (c == r->cid_last && s == r->sid_last && lastSegmentFull(r)) {
        mc.http_stream_on = 0;
        return false;
    }
    *cid = c;
    *sid = s;
    return true;
}

// Sends the request straight to the record's source when the neighbor list yields its address, and
// as a broadcast otherwise. last_req_dest holds 0 in the broadcast case. A socket is opened for
// one request and closed again, so nothing is kept between calls.
void sendRequest(const uint8_t *m, mn_sa_meta *r) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    int on = 1;
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0) {
        if (fd >= 0) close(fd);
        MN_FATAL("error exit");
        return;
    }
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(IDLS_PORT);
    static const uint8_t kNoDuid[16] = {};
    uint32_t peer = 0;
    if (memcmp(r->src_duid, kNoDuid, 16) != 0) {
        pthread_mutex_lock(&mc.nbr_lock);
        peer = mn_api_neighbor_manager_matching_addr_find_one_by_apptag_uid(r->apptag, r->src_duid);
        pthread_mutex_unlock(&mc.nbr_lock);
    }
    if (peer != 0) {
        at.sin_addr.s_addr = peer;
    } else {
        if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) < 0) {
            close(fd);
            MN_FATAL("error exit");
            return;
        }
        inet_pton(AF_INET, g_broadcast_ip, &at.sin_addr);
    }
    mc.last_req_dest = peer;
    if (sendto(fd, m, MN_DATA_REQ_SIZE, MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&at),
               sizeof at) != MN_DATA_REQ_SIZE)
        perror("sendto");
    close(fd);
    // Stamped even when sendto failed, so the idle expiry waits a full interval before it tries
    // again.
    mc.t_last_req_sent = mn_client_now();
    if (mc.debug & 0x20)
        printf("send MeshOn Request at %f\n", mc.t_last_req_sent - mc.start_time_rx);
}

}  // namespace

extern "C" {

void mn_client_change_channel(int channel) {
    if (channel != MN_NO_CHANNEL) mn_conabs_freq_ch_to(channel);
}

int mn_client_get_fsm_status(void) {
    pthread_mutex_lock(&mc.fsm_status_lock);
    int s = mc.fsm_status;
    pthread_mutex_unlock(&mc.fsm_status_lock);
    return s;
}

int mn_client_is_fsm_status(int status) { return mn_client_get_fsm_status() == status ? 1 : 0; }

// Changes the status unless it is frozen: once it is MN_FSM_NOT_ASSOC and a bye has been received,
// the new value is dropped without notice to the caller. Entering MN_FSM_INIT also ends a pms
// session, so code that needs pms_session must read it before. The log line is written after the
// unlock, and the range test protects the index into status_name.
void mn_client_set_fsm_status(const char *caller, int status) {
    pthread_mutex_lock(&mc.fsm_status_lock);
    int old = mc.fsm_status;
    bool frozen = old == MN_FSM_NOT_ASSOC && meshon_rx_bye_from_go == 1;
    if (!frozen) {
        mc.fsm_status = status;
        if (status == MN_FSM_INIT) mc.pms_session = 0;
    }
    pthread_mutex_unlock(&mc.fsm_status_lock);
    if (!frozen && old != status && old >= 0 && old < 8 && status >= 0 && status < 8)
        mn_client_log(3, "[FSM][%s] %s -> %s\n", caller != nullptr ? caller : "", status_name[old],
                      status_name[status]);
}

// Replaces any pending time with a new one. The deadline is counted from the moment the FSM thread
// wakes and reads these values. The microseconds may exceed one million, as the thread carries
// them over into seconds.
void mn_client_timer_on(const char *, long seconds, long microseconds) {
    if (pthread_mutex_lock(&mc.fsm_timer_lock) != 0) return;
    mc.fsm_timer_sec = seconds;
    mc.fsm_timer_usec = microseconds;
    mc.fsm_timer_on = 1;
    if (pthread_mutex_unlock(&mc.fsm_timer_lock) != 0) {
        MN_FATAL("UNLOCK is unsuccessful");
        return;
    }
    // Must come after the timer lock is released. The FSM thread takes the wait mutex first and
    // the timer lock inside it, so waking it with the timer lock held would take the two in
    // opposite order and could deadlock.
    wakeFsm();
}

void mn_client_timer_off(const char *) {
    pthread_mutex_lock(&mc.fsm_timer_lock);
    bool was_on = mc.fsm_timer_on != 0;
    if (was_on) {
        mc.fsm_timer_on = 0;
        mc.fsm_timer_sec = mc.fsm_timer_usec = 0;
    }
    pthread_mutex_unlock(&mc.fsm_timer_lock);
    // Wakes the thread only if a timer was really armed. Without the wake it would keep waiting
    // for the cancelled deadline and run the handler when that passed.
    if (was_on) wakeFsm();
}

// Sets a bit and returns its former value, which callers use to detect a second marking. Bit 10 is
// mask 0x20 in byte 1. The read and the write are separate steps, so the caller must hold a lock
// if the bitmap is shared.
int mn_client_write_to_bitmap(uint8_t *bitmap, int bit) {
    uint8_t mask = static_cast<uint8_t>(0x80 >> (bit % 8));
    int was = (bitmap[bit / 8] & mask) ? 1 : 0;
    bitmap[bit / 8] |= mask;
    return was;
}

int mn_client_clear_to_bitmap(uint8_t *bitmap, int bit) {
    uint8_t mask = static_cast<uint8_t>(0x80 >> (bit % 8));
    int was = (bitmap[bit / 8] & mask) ? 1 : 0;
    bitmap[bit / 8] &= static_cast<uint8_t>(~mask);
    return was;
}

int mn_client_is_empty_bitmap(const uint8_t *bytes, int length) {
    for (int i = 0; i < length; ++i)
        if (bytes[i] != 0) return MN_BITMAP_NOT_EMPTY;
    return MN_BITMAP_EMPTY;
}

// Returns the index of the first byte with a clear bit, or -1 if all bits are set. Together with
// the next function it locates the bit: if byte 2 is the first such byte and holds 0xFB, its bit
// is 5 and the position is 2 * 8 + 5 = 21.
int mn_client_get_zerobit_loc_in_map(const uint8_t *bytes, int length) {
    for (int i = 0; i < length; ++i)
        if (bytes[i] != 0xFF) return i;
    return -1;
}

int mn_client_get_zerobit_loc(uint8_t byte) {
    for (int b = 0; b < 8; ++b)
        if (!(byte & (0x80 >> b))) return b;
    return -1;
}

int mn_client_count_ones(const uint8_t *bytes, int length) {
    int n = 0;
    for (int i = 0; i < length; ++i) n += 8 - kZeros.n[bytes[i]];
    return n;
}

int mn_client_count_zeros(const uint8_t *bytes25) {
    int n = 0;
    for (int i = 0; i < MN_BITMAP_BYTES; ++i) n += kZeros.n[bytes25[i]];
    return n;
}

// Reads the segment bit and does not look at the packets, so a segment whose packets are all
// present but which has not been closed yet still returns 0. An unknown content or a sid out of
// range also returns 0.
int mn_client_do_i_complete(const char *, uint16_t apptag, uint32_t cid, int32_t sid) {
    if (sid < 0 || sid >= MN_SEGS_PER_CHUNK) return 0;
    mn_sa_meta *r = mn_api_sa_meta_manager_search_by_apptag_and_cid(mc.meta_head, apptag, cid);
    if (r == nullptr) return 0;
    return bitOf(r->local_cbm[cid - r->cid_first], sid) ? 1 : 0;
}

int mn_client_do_i_have(uint16_t apptag, uint32_t cid, int32_t sid, int pid) {
    if (pid < 0 || pid >= MN_PKTS_PER_SEG) return 0;
    mn_sa_meta *r = mn_api_sa_meta_manager_search_by_apptag_and_cid(mc.meta_head, apptag, cid);
    const uint8_t *p = r != nullptr ? mn_api_sa_meta_manager_get_pbm(r, cid, sid) : nullptr;
    return p != nullptr && bitOf(p, pid) ? 1 : 0;
}

// Sets or clears a run of segments with both ends included, changing the packet bits and the
// segment bit together so that the two levels agree. Sids 3 to 5 of one chunk give a result of 3.
// The run stops early where the record has no further segment.
int mn_client_write_to_bitmap_by_manual(mn_sa_meta *r, uint32_t cid_start, int32_t sid_start,
                                        uint32_t cid_end, int32_t sid_end, int set) {
    if (r == nullptr) return 0;
    uint32_t cid = cid_start;
    int32_t sid = sid_start;
    int n = 0;
    while (mn_api_sa_meta_manager_has_segment(r, cid, sid) &&
           (cid < cid_end || (cid == cid_end && sid <= sid_end))) {
        uint8_t *p = mn_api_sa_meta_manager_get_pbm(r, cid, sid);
        int pkts = mn_api_sa_meta_manager_pkts_in_segment(r, cid, sid);
        for (int pid = 0; p != nullptr && pid < pkts; ++pid)
            set ? mn_client_write_to_bitmap(p, pid) : mn_client_clear_to_bitmap(p, pid);
        uint8_t *row = r->local_cbm[cid - r->cid_first];
        set ? mn_client_write_to_bitmap(row, sid) : mn_client_clear_to_bitmap(row, sid);
        ++n;
        mn_client_inc_cid_sid(&sid, &cid);
    }
    return n;
}

// Turns a byte offset into a packet position, with 200 packets to a segment and 200 segments to a
// chunk. In a record whose first sid and pid are 0, packet 40201 gives pid 1, sid 1 and chunk
// cid_first + 1. An offset past the end wraps round to the first chunk, so callers must check the
// range.
void mn_client_offset_to_bitmap_info(const mn_sa_meta *r, uint64_t offset, uint32_t *cid,
                                     int32_t *sid, int32_t *pid) {
    uint64_t n = offset / MN_PKT_SIZE;
    *pid = static_cast<int32_t>((n + r->pid_first) % 200);
    *sid = static_cast<int32_t>(((n + r->pid_first) / 200 + r->sid_first) % 200);
    *cid = r->cid_first + static_cast<uint32_t>(((n + r->sid_first * 200u + r->pid_first) / 40000) %
                                                (r->cid_last - r->cid_first + 1));
}

uint64_t mn_client_bitmap_info_to_offset(const mn_sa_meta *r, uint32_t cid, int32_t sid,
                                         int32_t pid) {
    // 64-bit throughout: a content of 200 chunks reaches 11 GB.
    int64_t packets = (static_cast<int64_t>(cid) - r->cid_first) * 40000 +
                      (static_cast<int64_t>(sid) - r->sid_first) * 200 + pid;
    return static_cast<uint64_t>(packets) * MN_PKT_SIZE;
}

// Ends a send only if the status still belongs to one. The test and the change share one lock, so
// a status set by another thread in the meantime, such as MN_FSM_INIT, is not overwritten.
void mn_client_reset_sending_fsm_stat(void) {
    pthread_mutex_lock(&mc.fsm_status_lock);
    int old = mc.fsm_status;
    bool ends = old == MN_FSM_P2P_SEND || old == MN_FSM_IDLS_EXPIRE;
    if (ends) mc.fsm_status = MN_FSM_P2P_SEND_FIN;
    pthread_mutex_unlock(&mc.fsm_status_lock);
    if (ends)
        mn_client_log(3, "[FSM][%s] %s -> %s\n", __func__, status_name[old],
                      status_name[MN_FSM_P2P_SEND_FIN]);
}

// Moves the item to the next segment and returns 1 if that lies past the end of the record. The
// item is changed in both cases. Clearing the bitmap means that the receiver is taken to lack the
// whole new segment.
int mn_client_next_item_inc(const mn_sa_meta *r, mn_req_data_info *item) {
    if (r == nullptr || item == nullptr) {
        MN_WARN("check param. item[0x%lx] pContent[0x%lx]\n", reinterpret_cast<unsigned long>(item),
                reinterpret_cast<unsigned long>(r));
        return 0;
    }
    int32_t sid = item->sid;
    uint32_t cid = item->cid;
    mn_client_inc_cid_sid(&sid, &cid);
    item->sid = static_cast<uint8_t>(sid);
    item->cid = cid;
    memset(item->bitmap, 0, sizeof item->bitmap);
    return cid > r->cid_last || (cid == r->cid_last && sid > r->sid_last) ? 1 : 0;
}

void *mn_client_handle_fsm_tr(void *) {
    pthread_once(&g_condOnce, initCond);
    while (!mn_client_is_exiting()) {
        pthread_mutex_lock(&mc.fsm_wait_mutex);
        // The generation is read before the timer values and under the wait mutex. A timer change
        // after this point makes the comparison below fail, so the loop reads the new values and
        // does not sleep on the old ones.
        uint64_t generation = g_timerGeneration;
        pthread_mutex_lock(&mc.fsm_timer_lock);
        bool on = mc.fsm_timer_on != 0;
        long sec = on ? mc.fsm_timer_sec : kIdleWaitSec, usec = on ? mc.fsm_timer_usec : 0;
        pthread_mutex_unlock(&mc.fsm_timer_lock);
        timespec until{};
        clock_gettime(CLOCK_MONOTONIC, &until);
        // Splits the microseconds into seconds and a rest and carries the overflow: 1250000
        // microseconds added to a tv_nsec of 900000000 give two more seconds and a tv_nsec of
        // 150000000.
        long long ns = until.tv_nsec + (usec % 1000000) * 1000LL;
        until.tv_sec += sec + usec / 1000000 + ns / 1000000000LL;
        until.tv_nsec = ns % 1000000000LL;
        int rc = 0;
        // Waits again after a wake without cause. The handler runs only on a real timeout with an
        // unchanged generation, so a timer that was cancelled or moved just before its deadline
        // does not fire.
        while (generation == g_timerGeneration && rc != ETIMEDOUT && !mn_client_is_exiting())
            rc = pthread_cond_timedwait(&g_fsmCond, &mc.fsm_wait_mutex, &until);
        bool expired = generation == g_timerGeneration && rc == ETIMEDOUT;
        pthread_mutex_unlock(&mc.fsm_wait_mutex);
        if (expired && !mn_client_is_exiting()) mn_client_handle_fsm(0);
    }
    return nullptr;
}

// Runs the expiry action of the current status. The flag is exchanged atomically, so a call made
// while another is inside returns at once. The timer is switched off first, because the actions
// below may arm it again and that must not be undone.
void mn_client_handle_fsm(int) {
    mc.t_last_fsm_run = mn_client_now();
    if (__atomic_exchange_n(&mc.fsm_in_handler, 1, __ATOMIC_ACQ_REL) != 0) return;
    mn_client_timer_off(__func__);
    switch (mn_client_get_fsm_status()) {
        case MN_FSM_INIT:
            idleExpiry();
            break;
        case MN_FSM_WAIT_IDLS_ACK:
            ++mc.unanswered_idls;
            if (mc.cur_channel >= 0 && mc.cur_channel < MN_CHANNELS)
                ++mc.unanswered_idls_ch[mc.cur_channel];
            pthread_mutex_lock(&mc.idls_table_lock);
            mn_client_set_idls_table(__func__, nullptr, nullptr, 0);
            pthread_mutex_unlock(&mc.idls_table_lock);
            mn_client_set_fsm_status(__func__, MN_FSM_INIT);
            mn_client_normal_meshon_request();
            break;
        case MN_FSM_WAIT_P2P_DATA:
            ++mc.expired_wait_data;
            if (mc.debug & 0x2) printf("max_idls_duration EXPIRE : NON of P2P pkts received\n");
            // The status goes back to MN_FSM_INIT before the request is made, so the request cycle
            // can run again. The segment asked for stays unmarked and is found again by the next
            // cycle.
            mn_client_set_fsm_status(__func__, MN_FSM_INIT);
            leaveChannel();
            mn_client_normal_meshon_request();
            break;
        case MN_FSM_P2P_SEND:
        case MN_FSM_P2P_SEND_FIN:
            if (mc.debug & 0x2)
                printf(
                    "max_idls_duration EXPIRE : MAYBE Still pended packets at the application\n");
            mn_client_fin_p2p_session(1);
            break;
        case MN_FSM_P2P_RECV:
            ++mc.expired_recv;
            if (mc.debug & 0x2)
                printf("max_idls_duration EXPIRE : MAYBE some of P2P pkts will be lost\n");
            mn_client_set_fsm_status(__func__, MN_FSM_INIT);
            leaveChannel();
            mn_client_normal_meshon_request();
            break;
        default:
            break;
    }
    __atomic_store_n(&mc.fsm_in_handler, 0, __ATOMIC_RELEASE);
}

void mn_client_schedule_multiple_download(void) {
    int n = mc.meta_count;
    if (n <= 0) return;
    int at = mc.meta_cur_index;
    // Takes the next unfinished record in turn, starting after the current one. If all are
    // finished, the n steps lead back to the index it started from, so the current record is kept.
    for (int step = 0; step < n; ++step) {
        at = (at + 1) % n;
        mn_sa_meta *r = mn_api_sa_meta_manager_get_at(mc.meta_head, at);
        if (r != nullptr && !r->completed) break;
    }
    mc.meta_cur_index = at;
}

// Sets the record's position to its first segment with a clear bit, searching from the current
// chunk, or from cid_first if the current chunk lies outside the record. Each chunk is searched
// from sid 0. If no clear bit is found the record is completed, which closes its file.
void mn_client_update_cid_sid(void) {
    if (mc.meta_count == 0) return;
    mn_sa_meta *r = mn_api_sa_meta_manager_get_at(mc.meta_head, mc.meta_cur_index);
    if (r == nullptr || r->completed) return;
    uint32_t cid =
        r->cur_cid < r->cid_first || r->cur_cid > r->cid_last ? r->cid_first : r->cur_cid;
    int32_t sid = -1;
    for (uint32_t c = cid; c <= r->cid_last && sid < 0; ++c) {
        int segs = mn_api_sa_meta_manager_segs_in_chunk(r, c);
        const uint8_t *row = r->local_cbm[c - r->cid_first];
        for (int s = 0; s < segs; ++s)
            if (!bitOf(row, s)) {
                cid = c;
                sid = s;
                break;
            }
    }
    if (sid < 0) {
        completeRecord(r);
        return;
    }
    r->cur_cid = cid;
    r->cur_sid = sid;
    if (bitOf(r->local_cbm[cid - r->cid_first], sid)) {
        char text[64];
        snprintf(text, sizeof text, "I've completed %u %d", cid, sid);
        MN_FATAL(text);
        return;
    }
    if (cid == r->cid_last && sid == r->sid_last && lastSegmentFull(r)) completeRecord(r);
}

// Picks a record and a segment, describes what is already held of it, and sends the request. The
// caller must hold the record list lock and, as a record may be completed and reported here, the
// application list before it.
void mn_client_send_meshon_request_broadcast(void) {
    mn_sa_meta *r = nullptr;
    if (mc.meta_head != nullptr && mc.meta_count > 0) {
        r = mn_api_sa_meta_manager_get_at(mc.meta_head, mc.meta_cur_index);
        if (r == nullptr) {
            mn_client_schedule_multiple_download();
            r = mn_api_sa_meta_manager_get_at(mc.meta_head, mc.meta_cur_index);
        }
    }
    if (r != nullptr) {
        pthread_mutex_lock(&mc.cur_app_lock);
        bool served = mc.cur_app != nullptr && mc.cur_app->apptag == r->apptag;
        pthread_mutex_unlock(&mc.cur_app_lock);
        bool cur_complete = mn_client_do_i_complete(__func__, r->apptag, r->cur_cid, r->cur_sid);
        // Moves on to another record when this one is finished or when it does not belong to the
        // application served at present.
        if ((cur_complete && r->completed) || !served) mn_client_schedule_multiple_download();
        mn_client_update_cid_sid();
        // The record is read again, since the index may have moved and the update may just have
        // completed it.
        r = mn_api_sa_meta_manager_get_at(mc.meta_head, mc.meta_cur_index);
        if (r == nullptr || r->completed) {
            mc.content_deleted = 1;
            r = nullptr;
        }
    }
    if (r != nullptr) {
        uint32_t cid = r->cur_cid;
        int32_t sid = r->cur_sid;
        // The result can be ignored, because cid and sid are changed only when a segment is wanted
        // for the player; otherwise the current position stands.
        streamingWanted(r, &cid, &sid);
        uint8_t bitmap[MN_BITMAP_BYTES];
        mn_client_construct_pbm(bitmap, r->apptag, cid, sid);
        int kind = MN_BITMAP_KIND_PACKETS;
        mn_client_set_config_by_data_transfer_proto(MN_PROTO_TCP);
        // An empty packet bitmap says nothing beyond that the segment is missing, so the segment
        // bitmap of the chunk is sent in its place. The kind field tells the receiver of the
        // request which of the two it holds.
        if (mn_client_is_empty_bitmap(bitmap, MN_BITMAP_BYTES) == MN_BITMAP_EMPTY) {
            kind = MN_BITMAP_KIND_SEGMENTS;
            mn_client_construct_sbm(bitmap, r->apptag, cid);
        }
        uint8_t m[MN_DATA_REQ_SIZE];
        mn_client_form_meshon_request_struct(MN_CTRL_DATA_REQ_TCP, m, bitmap, r->apptag, cid,
                                             static_cast<uint8_t>(sid), kind);
        if (cid != mc.last_req_cid || sid != mc.last_req_sid)
            mn_api_sa_meta_manager_update_changed_time(r);
        mc.last_req_apptag = r->apptag;
        mc.last_req_cid = cid;
        mc.last_req_sid = sid;
        mc.last_req_kind = static_cast<uint8_t>(kind);
        memcpy(mc.last_req_bitmap, bitmap, sizeof bitmap);
        sendRequest(m, r);
    }
    // Armed even when there was no record to ask for, so the cycle goes on and picks up a record
    // added later.
    mn_client_timer_on(__func__, 0, static_cast<long>(mc.req_intval * 1e6));
}

}  // extern "C"
