// How far transfers have come: local progress (116) to the application and remote progress (137)
// to the peers taking part in a content, completion (138 locally, 140 to the peers over TCP), the
// start-playout message (117) for a streaming download that has gathered enough segments, and the
// measurement step that the state machine runs after every timer expiry (the application status
// and the engine's statistics). Also the engine's small self checks and the option-tail matcher.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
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
#include "wifidirect/engine/mn_qos_http.h"
#include "wifidirect/engine/mn_util.h"

// Turns the counters of a content record into messages, status bits and statistics. Both send
// functions first look up the application and give up without it, then write to the peers found
// through the record list and last to the application's local port. The measurement step takes the
// application list and then the record list, picks the record at mc.meta_cur_index and, with both
// locks held, stores the status, may start the player, reports streaming progress and publishes
// statistics. The globals below are filled by that step, and the file's static variables carry
// state from one call to the next.
char gUrl[MN_URL_SIZE];
char gStreamingFilename[MN_META_PATH];
char gHttpPath[MN_META_PATH];

namespace {

constexpr uint8_t kNoTransaction = 255;
constexpr double kUploadLinger = 1.5;       // an upload counts as running this long after
constexpr double kStreamReportEvery = 1.0;  // seconds between streaming progress reports

// Counts remote reports; while it is odd one round of remote progress is skipped.
uint32_t g_reportCounter;
// The measurement step's memory between two expiries (the state machine's thread alone).
double g_lastStreamReport;
bool g_wasComplete;
// Starts at -1 so that a first result of 0 percent also counts as a change and is published.
int g_lastPercent = -1;

// Wraps the array so that a function can return eight bytes by value.
struct Bytes8 {
    uint8_t b[8];
};

// Writes the lowest byte last and shifts down, so the result is big-endian on any host: 0x0102
// gives p[6] = 1 and p[7] = 2, with zeros before them.
void putBe64(uint8_t *p, uint64_t v) {
    for (int i = 7; i >= 0; --i, v >>= 8) p[i] = static_cast<uint8_t>(v);
}

// The application's fields copied out of its node, so that the senders can use them after the list
// guard is released.
struct AppView {
    uint8_t ueatid;
    uint16_t port;
    uint8_t uid[16];
};

// Fills the copy under the guard and leaves it untouched when the tag is unknown. The measurement
// step reaches this through the senders while it already holds the guard, so the guard must allow
// a second acquisition by the same thread.
bool appView(uint16_t apptag, AppView *out) {
    MnAppListGuard hold;
    mn_app_node *app = mn_api_app_reg_manager_find_by_apptag(apptag);
    if (app == nullptr) return false;
    out->ueatid = mn_api_app_reg_manager_get_current_ea_ueatid(app);
    out->port = app->port;
    memcpy(out->uid, app->app_uid, 16);
    return true;
}

// The records whose holders hear of this record's progress: the record itself and, for a
// download, every other visible record of the content with another sender. The caller holds
// mc.meta_list_lock.
std::vector<mn_sa_meta *> peersOf(mn_sa_meta *r) {
    // The record itself comes first and is not checked for being paused or unused; those tests
    // apply to the others. A download with txid 7 and two more active records of the same ctid,
    // with txids 7 and 9, yields itself and the record with 9.
    std::vector<mn_sa_meta *> out{r};
    if (r->mode != MN_MODE_RECV) return out;
    for (mn_sa_meta *o = mc.meta_head; o != nullptr; o = o->next)
        if (o != r && !o->bNotUsed && !o->paused && o->ctid == r->ctid && o->txid != r->txid)
            out.push_back(o);
    return out;
}

// Holds the neighbour lock for the lookup alone, so no network send happens under it. The callers
// treat a result of 0 as no known address.
uint32_t peerAddress(const mn_sa_meta *peer) {
    pthread_mutex_lock(&mc.nbr_lock);
    uint32_t ip =
        mn_api_neighbor_manager_matching_addr_find_one_by_apptag_uid(peer->apptag, peer->peer_duid);
    pthread_mutex_unlock(&mc.nbr_lock);
    return ip;
}

// The bytes moved, or for a streaming content the position its application last reported.
Bytes8 movedOrStreamed(const mn_sa_meta *r) {
    Bytes8 v{};
    // The streaming position is a single engine-wide value under its own lock, and its bytes are
    // copied as they stand. The other branch converts the record's count to big-endian.
    if (r->svckind == MN_SVC_STREAMING) {
        pthread_mutex_lock(&mc.add_meta_lock);
        memcpy(v.b, mc.streaming_pos, 8);
        pthread_mutex_unlock(&mc.add_meta_lock);
    } else {
        putBe64(v.b, r->progress.moved);
    }
    return v;
}

void sendRemoteProgress(mn_sa_meta *r, const AppView &app) {
    // The counter grows by one for each peer that has an address, even if the send fails. With one
    // peer it goes 0 to 1, the next call only raises it to 2, and the one after sends again; with
    // two peers it stays even and no round is skipped.
    if (__atomic_load_n(&g_reportCounter, __ATOMIC_RELAXED) % 2 == 1) {
        __atomic_add_fetch(&g_reportCounter, 1, __ATOMIC_RELAXED);
        return;
    }
    for (mn_sa_meta *peer : peersOf(r)) {
        uint32_t ip = peerAddress(peer);
        if (ip == 0) {
            MN_WARN("[#WARN] SEND REMOTE PROGRESS - ENGINE_FAILURE_NOADDR_FROM_DUID\n");
            mn_api_neighbor_manager_show_all();
            continue;
        }
        uint8_t m[MN_HEAD_SIZE + MN_REMOTE_PROGRESS_BODY];
        mn_api_make_com_head(MN_REQ_ECHO, kNoTransaction, r->apptag, MN_REMOTE_PROGRESS_BODY, m);
        uint8_t *b = m + MN_HEAD_SIZE;
        memcpy(b, app.uid, 16);
        // The txid is that of the peer's record, while the byte count below is that of r. The body
        // is 16 + 4 + 8 + 1 = 29 bytes.
        mn_client_put_be32(b + 16, peer->txid);
        memcpy(b + 20, movedOrStreamed(r).b, 8);
        b[28] = 1;
        if (mn_util_send_udp_pkt(m, sizeof m, ip, IDLS_PORT) != MN_OK)
            MN_WARN("[#NG] remote progress to ip[0x%x]\n", ip);
        __atomic_add_fetch(&g_reportCounter, 1, __ATOMIC_RELAXED);
    }
}

}  // namespace

extern "C" {

// Sends to the peers first; a peer that can't be reached does not stop the local message. Without
// a registered application neither is sent, since the uid and the port come from it.
void mn_client_send_progress_to_app(mn_sa_meta *r) {
    if (r == nullptr) return;
    AppView app{};
    if (!appView(r->apptag, &app)) {
        MN_WARN("[#NG] not found the dest-application\n");
        return;
    }
    sendRemoteProgress(r, app);
    r->progress.ctid_be = htonl(r->ctid);
    uint8_t body[MN_LOCAL_PROGRESS_BODY];
    mn_client_put_be32(body, r->ctid);
    putBe64(body + 4, r->progress.moved);
    // Converts the chunk and segment position into bytes, widened to 64 bits before multiplying so
    // that large contents don't overflow. With cid_first 5, cur_cid 7 and cur_sid 3 it is two full
    // chunks plus three segments, times MN_SEG_BYTES.
    uint64_t position = ((static_cast<uint64_t>(r->cur_cid) - r->cid_first) * MN_SEGS_PER_CHUNK +
                         static_cast<uint64_t>(static_cast<int64_t>(r->cur_sid))) *
                        static_cast<uint64_t>(MN_SEG_BYTES);
    putBe64(body + 12, position);
    body[20] = r->progress.kind;
    if (mn_api_send_local_udp_pkt_with_com_head_port_push_queue(
            MN_SIG_LOCAL_PROGRESS, kNoTransaction, r->apptag, sizeof body, body, app.port, 0, 0) !=
        0)
        MN_WARN("[#NG] local progress ueatid[%d]\n", app.ueatid);
}

void mn_client_send_progress_complete_to_app(mn_sa_meta *r) {
    if (r == nullptr) return;
    AppView app{};
    if (!appView(r->apptag, &app)) {
        MN_WARN("[#NG] not found the dest-application\n");
        return;
    }
    // The flag governs both directions: when it is clear, neither the peers nor the application
    // get a completion message.
    if (!r->completion_report) return;
    for (mn_sa_meta *peer : peersOf(r)) {
        uint32_t ip = peerAddress(peer);
        if (ip == 0) {
            MN_WARN("[#WARN] SEND REMOTE COMPLETE PROGRESS - ENGINE_FAILURE_NOADDR_FROM_DUID\n");
            continue;
        }
        // The body is 16 bytes of uid, 4 of txid, 8 of count, 1 flag, 4 of address and 1 ueatid,
        // 34 in all. A new field needs a larger MN_REMOTE_COMPLETED_BODY, as the array has no
        // spare room.
        uint8_t m[MN_HEAD_SIZE + MN_REMOTE_COMPLETED_BODY];
        mn_api_make_com_head(MN_SIG_REMOTE_COMPLETED, app.ueatid, r->apptag,
                             MN_REMOTE_COMPLETED_BODY, m);
        uint8_t *b = m + MN_HEAD_SIZE;
        memcpy(b, app.uid, 16);
        mn_client_put_be32(b + 16, peer->txid);
        putBe64(b + 20, r->progress.moved);
        b[28] = 1;
        memcpy(b + 29, &mc.my_ip, 4);  // network order already
        b[33] = app.ueatid;
        if (mn_util_send_tcp_pkt(m, sizeof m, ip, IDLS_TCP_PORT) != MN_OK)
            MN_WARN(
                "[#NG:EA_INTF_REMOTE_PROGRESS_COMPLETED] pContent[0x%x] my-dest_ip[0x%x] "
                "my-ueatid[%d] tx_ctid[%u]\n",
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(r)), ip, app.ueatid, r->ctid);
    }
    r->progress.ctid_be = htonl(r->ctid);
    uint8_t body[MN_LOCAL_COMPLETED_BODY];
    mn_client_put_be32(body, r->ctid);
    putBe64(body + 4, r->progress.moved);
    body[12] = r->progress.kind;
    if (mn_api_send_local_udp_pkt_with_com_head_port_push_queue(MN_SIG_LOCAL_COMPLETED, app.ueatid,
                                                                r->apptag, sizeof body, body,
                                                                app.port, 0, 1) != MN_OK)
        MN_WARN("[#NG:EA_INTF_LOCAL_PROGRESS_COMPLETED] pContent[0x%x] ueatid[%d]\n",
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(r)), app.ueatid);
}

// Uses a socket of its own, closed on each path after it is opened. The length is checked before
// that, so a URL that is too long costs no descriptor.
int mn_client_send_start_player(const char *url, uint16_t apptag) {
    if (url == nullptr) return -1;
    size_t n = strlen(url);
    // The message holds at most MN_START_PLAYOUT_URL bytes of text; a longer URL cannot be sent.
    if (n > MN_START_PLAYOUT_URL) {
        MN_WARN("[#WARN] start playout: URL of %zu bytes does not fit\n", n);
        return -1;
    }
    int fd = mn_util_create_udp_sock(1, 0);
    if (fd < 0) return -1;  // an error exit is under way
    AppView app{};
    if (!appView(apptag, &app)) {
        // The application left while its contents stay: there is no player to start.
        MN_WARN("[#WARN] start playout: no application[0x%x]\n", apptag);
        close(fd);
        return -1;
    }
    // Zeroed because the message has a fixed size: the bytes after a shorter URL go out as zeros.
    uint8_t m[MN_HEAD_SIZE + MN_START_PLAYOUT_BODY] = {};
    mn_api_make_com_head(MN_SIG_START_PLAYOUT, app.ueatid, apptag, MN_START_PLAYOUT_BODY, m);
    // The length goes first in big-endian order, so 300 becomes 1 and 44. A URL of exactly 1024
    // bytes has no NUL after it, so a reader must go by this length. The offsets 6 and 8 are
    // literals and must follow any change of MN_HEAD_SIZE.
    m[6] = static_cast<uint8_t>(n >> 8);
    m[7] = static_cast<uint8_t>(n);
    memcpy(m + 8, url, n);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(app.port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    iovec iov{m, sizeof m};
    msghdr h{};
    h.msg_name = &to;
    h.msg_namelen = sizeof to;
    h.msg_iov = &iov;
    h.msg_iovlen = 1;
    int rc = 0;
    if (sendmsg(fd, &h, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof m)) {
        MN_WARN("EA_INTF_SC_START_PLAYOUT_ACTION\n");
        rc = -1;
    }
    close(fd);
    return rc;
}

// Downloads count only for the given tag and only until complete, while uploads count whatever
// application they belong to.
uint8_t mn_client_confirm_app_status(uint16_t apptag) {
    uint8_t s = 0;
    bool any = false;
    double now = mn_client_now();
    for (mn_sa_meta *r = mc.meta_head; r != nullptr; r = r->next) {
        if (r->bNotUsed) continue;
        any = true;
        if (r->mode == MN_MODE_RECV) {
            if (r->apptag != apptag || r->completed) continue;
            // One download record adds one bit: paused wins over removing, and removing over
            // downloading.
            s |= r->paused         ? MN_APP_STAT_DOWN_PAUSED
                 : r->remove_files ? MN_APP_STAT_DOWN_REMOVING
                                   : MN_APP_STAT_DOWNLOADING;
        } else {
            // A finished upload still counts while the engine's last send is recent: at 1.2 s it
            // does, at 1.5 s it no longer does.
            if (!r->completed || now - mc.t_last_sent < kUploadLinger)
                s |= MN_APP_STAT_UPLOADING;
            else
                s &= static_cast<uint8_t>(~MN_APP_STAT_UPLOADING);
            if (r->paused)
                s |= MN_APP_STAT_UP_PAUSED;
            else if (r->remove_files)
                s |= MN_APP_STAT_UP_REMOVING;
        }
    }
    if (!any) return 0;
    // These bits derive from the ones gathered above, so they come after the loop: 0x02 and 0x04
    // together add 0x08 and then 0x01, giving 0x0F.
    if ((s & MN_APP_STAT_DOWNLOADING) && (s & MN_APP_STAT_UPLOADING)) s |= MN_APP_STAT_BOTH;
    if (s & (MN_APP_STAT_DOWNLOADING | MN_APP_STAT_UPLOADING)) s |= MN_APP_STAT_ACTIVE;
    return s;
}

void mn_client_do_measurement(void) {
    // The application list before the record list, the order in which the applications' requests
    // take them: the step reads and writes both.
    MnAppListGuard apps;
    pthread_mutex_lock(&mc.meta_list_lock);
    mn_sa_meta *r = mc.meta_count > 0
                        ? mn_api_sa_meta_manager_get_at(mc.meta_head, mc.meta_cur_index)
                        : nullptr;
    // With no current record there is nothing to measure, and the stored statistics keep their
    // last values.
    if (r == nullptr) {
        g_amitxrx = 0;
        pthread_mutex_unlock(&mc.meta_list_lock);
        return;
    }
    uint8_t status = mn_client_confirm_app_status(r->apptag);
    mn_app_node *app = mn_api_app_reg_manager_find_by_apptag(r->apptag);
    if (app != nullptr) app->app_stat = status;
    bool streaming = r->mode == MN_MODE_RECV && r->svckind == MN_SVC_STREAMING;
    if (streaming && r->stream_pos > r->stream_start_threshold && !r->player_started &&
        !mn_client_is_fsm_status(MN_FSM_NOT_ASSOC)) {
        // Set before the attempt, so later expiries don't start the player again, whatever the
        // outcome of the send.
        r->player_started = 1;
        int port = mn_qos_get_port();
        snprintf(gStreamingFilename, sizeof gStreamingFilename, "%s", r->name);
        // Leaves room for each byte to become a three-character escape, plus a NUL: a 3-byte name
        // gets 10 bytes. The resize below drops the unused zeros so that url.size() is the real
        // length.
        std::string encoded(3 * strlen(r->name) + 1, '\0');
        mn_util_url_encode(r->name, encoded.data());
        encoded.resize(strlen(encoded.c_str()));
        char base[64];
        snprintf(base, sizeof base, "%s:%d/", "http://127.0.0.1", port);
        std::string url = std::string(base) + encoded;
        snprintf(gHttpPath, sizeof gHttpPath, "%s", r->dir);
        size_t len = strlen(gHttpPath);
        // Drops one trailing slash, but keeps a path that is just "/".
        if (len > 1 && gHttpPath[len - 1] == '/') gHttpPath[len - 1] = '\0';
        // The buffer needs room for the NUL, so 1279 characters is the longest URL stored. The
        // sender has the tighter limit of 1024 and refuses anything between the two.
        if (url.size() >= sizeof gUrl) {
            MN_WARN("[#WARN] start playout: URL of %zu bytes does not fit\n", url.size());
        } else {
            snprintf(gUrl, sizeof gUrl, "%s", url.c_str());
            mn_client_send_start_player(gUrl, r->apptag);
        }
    }
    double now = mn_client_now();
    // The call runs under mc.meta_list_lock, as the search for peers requires.
    if (streaming && now - g_lastStreamReport > kStreamReportEvery) {
        g_lastStreamReport = now;
        mn_client_send_progress_to_app(r);
    }
    // Acts only on the change from incomplete to complete, so a finished record does not set the
    // flag again at each expiry.
    if (r->completed && !g_wasComplete) mc.first_data_pending = 1;
    g_wasComplete = r->completed != 0;
    uint64_t whole = (static_cast<uint64_t>(r->cid_last) - r->cid_first) * MN_SEGS_PER_CHUNK +
                     static_cast<uint64_t>(static_cast<int64_t>(r->sid_last));
    uint64_t done = (static_cast<uint64_t>(r->cur_cid) - r->cid_first) * MN_SEGS_PER_CHUNK +
                    static_cast<uint64_t>(static_cast<int64_t>(r->cur_sid));
    // The guard avoids a division by zero for a content whose first and last positions coincide.
    // With whole 200 and done 50 the result is 25; fractions are cut off.
    int percent = whole == 0 ? 0 : static_cast<int>(done * 100 / whole);
    if (percent != g_lastPercent) {
        g_lastPercent = percent;
        // Types 11 and 12 against every data packet, type 0 included.
        uint64_t coded = __atomic_load_n(&mc.pkts_data, __ATOMIC_RELAXED);
        uint64_t all = coded + __atomic_load_n(&mc.pkts_type0, __ATOMIC_RELAXED);
        // With 75 counted in pkts_data and 25 in pkts_type0 the share is 1 - 75/100 = 0.25; with
        // no packets yet it is 0 instead of a division by zero.
        double share = all == 0 ? 0.0 : 1.0 - static_cast<double>(coded) / static_cast<double>(all);
        __atomic_store_n(&mc.stat_percent, percent, __ATOMIC_RELAXED);
        __atomic_store(&mc.stat_plain_share, &share, __ATOMIC_RELAXED);
        __atomic_store_n(&mc.stat_segments, static_cast<uint32_t>(whole), __ATOMIC_RELAXED);
    }
    pthread_mutex_unlock(&mc.meta_list_lock);
}

void mn_client_debug_self_info(void) {
    MN_INFO("[#DEBUG] my ifname[%s]\n", ifname);
    // Printed as stored, in network order, so on a little-endian host the first octet appears
    // last.
    MN_INFO("[#DEBUG] my ip[0x%x]\n", mc.my_ip);
    MN_INFO("[#DEBUG] my brd_ip[0x%x]\n", mc.my_bcast);
    MN_INFO("[#DEBUG] my mac[%02x:%02x:%02x:%02x:%02x:%02x]\n", mc.my_mac[0], mc.my_mac[1],
            mc.my_mac[2], mc.my_mac[3], mc.my_mac[4], mc.my_mac[5]);
}

// A length of 0 matches the first non-null string, and null entries are passed over but keep their
// index.
int mn_client_get_opt_tail(int count, char **strings, const char *text, int length) {
    if (strings == nullptr || text == nullptr || length < 0) return -1;
    for (int i = 0; i < count; ++i) {
        if (strings[i] == nullptr) continue;
        size_t n = strlen(strings[i]);
        // Shorter strings must be skipped, or the pointer below would land before their start. For
        // "if=wlan0" and length 5, n is 8 and the comparison starts at offset 3.
        if (n < static_cast<size_t>(length)) continue;
        if (strncmp(strings[i] + n - static_cast<size_t>(length), text,
                    static_cast<size_t>(length)) == 0)
            return i;
    }
    return -1;
}

}  // extern "C"
