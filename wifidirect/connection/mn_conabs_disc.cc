// The running vendor service-discovery exchange of the connection layer: the discovery step of
// the event loop with its peer choice, the requests and responses other devices send through the
// supplicant, the parser that reads a peer's record text into its peer entry, and the two policy
// steps through which a request or response starts a targeted connection. The records, queries
// and policies themselves live in mn_conabs_sd.cc, the peer list in mn_conabs_events.cc.
//
// Locking: every read and change of a peer entry happens under the layer lock; the lock is
// dropped around each supplicant wait and each event delivery, and the entry is looked up again
// by its address afterwards (it may have gone meanwhile).
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "wifidirect/connection/mn_conabs.h"
#include "wifidirect/connection/mn_conabs_log.h"

namespace {

// Bits 15 and 20, the ones the table below logs as "wait go" and "with ondemand leave".
constexpr uint32_t kCapWaitGo = 0x8000;
constexpr uint32_t kCapLeave = 0x100000;
// A request still unanswered after this time counts as failed and the peer may be asked again.
constexpr uint32_t kPendingLimitMs = 7500;
// A peer that has completed an exchange becomes due again after this time.
constexpr uint32_t kRepeatAfterMs = 10500;
constexpr const char *kControlPrefix = "12EC2FD2FFFFFF";
// Must equal the number of characters in the prefix, since both the comparison and the start of
// the code depend on it.
constexpr size_t kControlPrefixLen = 14;

// Capability bits and the names the parser logs them by.
constexpr struct {
    // The names serve the log alone; decisions use the constants above.
    uint32_t bit;
    const char *name;
} kCapNames[] = {
    {1u << 0, "dhcp"},
    {1u << 12, "search only"},
    {1u << 13, "trigger auto"},
    {1u << 15, "wait go"},
    {1u << 16, "become go"},
    {1u << 17, "with key S"},
    {1u << 18, "with key L"},
    {1u << 19, "with ondemand policy"},
    {1u << 20, "with ondemand leave"},
};

// The control code of a query text ("FFE4", "FACC", ...) when it is one of the fixed control
// queries, else null.
const char *controlCode(const char *query) {
    // The length check guarantees four readable characters at the returned position. The result
    // points into the query, so a caller can read on behind the code, as the display request does
    // for its number.
    if (strlen(query) < kControlPrefixLen + 4) return nullptr;
    if (strncasecmp(query, kControlPrefix, kControlPrefixLen) != 0) return nullptr;
    return query + kControlPrefixLen;
}

bool codeIs(const char *code, const char *want) {
    return code != nullptr && strncasecmp(code, want, 4) == 0;
}

// Reads `n` hex characters at `offset` of `text` (of length `len`); false when they are not all
// there or not all hex.
bool hexField(const char *text, size_t len, size_t offset, size_t n, uint32_t *out) {
    // Checked before any character is read, so a record that was cut short fails here. The output
    // is written only on success, and callers rely on their initial zero staying in place
    // otherwise.
    if (offset + n > len) return false;
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) {
        char c = text[offset + i];
        if (!isxdigit(static_cast<unsigned char>(c))) return false;
        // Each digit moves the value up by four bits: "A2" gives 10, then 10 * 16 + 2 = 162. Up to
        // eight digits fit the 32-bit result.
        v = v << 4 | static_cast<uint32_t>(isdigit(static_cast<unsigned char>(c))
                                               ? c - '0'
                                               : tolower(static_cast<unsigned char>(c)) - 'a' + 10);
    }
    *out = v;
    return true;
}

// A source address token: exactly a colon-separated hardware address, nothing before or after.
bool parseSource(const char *token, uint8_t *addr) {
    // Six pairs and five colons make 17 characters. The length is tested first so that the
    // conversion sees neither a shortened address nor one with text behind it.
    return token != nullptr && strlen(token) == 17 &&
           mn_conabs_tool_hwaddr_aton(token, addr) == MN_OK;
}

void raiseEvent(uint32_t code, const uint8_t *addr, const char *name) {
    // Zeroed first, so a null address or name leaves that field all zero. The name is cut to the
    // size of the field.
    MNHLEvent ev{};
    ev.code = code;
    if (addr != nullptr) memcpy(ev.peer_addr, addr, 6);
    if (name != nullptr) memcpy(ev.peer_name, name, strnlen(name, sizeof(ev.peer_name)));
    mn_conabs_do_notify_event(&ev);
}

bool stopping() { return meshonEscnData.trigger_stop == 1 || meshonEscnData.trigger_term == 1; }

// Sends `command` every 300 ms until the supplicant accepts it, or the layer stops.
void sendUntilAccepted(const char *command) {
    char reply[kWpasReplySize];
    // There is no limit on the tries. The command goes out at least once, even when the layer is
    // stopping, and the caller is blocked until the OK or the stop, so it must not hold the layer
    // lock.
    for (;;) {
        mn_conabs_send_text(command, reply, 5);
        if (strncmp(reply, "OK", 2) == 0 || stopping()) return;
        usleep(300 * 1000);
    }
}

void removeDirectNetworks() { mn_conabs_remove_all_direct_networks(); }

// The sink configuration for `addr`, written by this layer (never the peer's text).
void configureSink(const uint8_t *a, bool upper) {
    char cmd[64];
    snprintf(cmd, sizeof(cmd),
             upper ? "MESHON_CONFIG snk_config %02X:%02X:%02X:%02X:%02X:%02X\n"
                   : "MESHON_CONFIG snk_config %02x:%02x:%02x:%02x:%02x:%02x\n",
             a[0], a[1], a[2], a[3], a[4], a[5]);
    sendUntilAccepted(cmd);
}

// Counts an answer from the listed peer `a`: its entry (null when unlisted), with its name and
// whether it is a target.
mn_p2p_neighbor *countAnswer(const uint8_t *a, char *name, bool *target) {
    // The name and the target flag are written only when the peer is listed, so callers test the
    // returned pointer before using them. The name buffer must be as large as dev_name.
    mn_conabs_lock();
    mn_p2p_neighbor *peer = mn_conabs_get_wpas_peer(a);
    if (peer != nullptr) {
        ++peer->stat_sd_success;
        memcpy(name, peer->dev_name, sizeof(peer->dev_name));
        *target = mn_is_sd_target_addr(a) != 0;
    }
    mn_conabs_unlock();
    return peer;
}

bool onDemandRate() {
    // True on the side that asks for an on-demand connection: policy 2, the "wait go" bit in its
    // own capabilities, and ispeer still 0. Accepting another device's request sets ispeer to 1
    // and so ends this role.
    return meshonEscnData.sd_policy == 2 && (meshonEscnData.meshon_cap & kCapWaitGo) &&
           meshonEscnData.ispeer == 0;
}

// Chooses the next peer due for a request and marks it SD_PENDING; `wasPending` says whether it
// waited for an answer already (its outstanding request is then cancelled).
int chooseSdTarget(uint8_t *out, bool *wasPending) {
    // The choice has two stages. The policy first decides whether a peer is eligible, then its
    // status and the age of its last exchange decide whether it is due. The walk ends at the first
    // peer that passes both; if none does, the result is 0 and neither output is written.
    uint32_t limit = kPendingLimitMs;
    if (onDemandRate()) {
        CONAB_LOGD("Increase SD Rate two times\n");
        // Gives 3750 ms, so an unanswered on-demand request is repeated twice as often.
        limit = kPendingLimitMs / 2;
    }
    // Only noted during the walk; the cancel call itself waits until the lock is released.
    bool cancelOthers = false;
    int chosen = 0;
    uint32_t now = mn_gettime();
    mn_conabs_lock();
    int policy = meshonEscnData.sd_policy;
    for (mn_p2p_neighbor *p = meshonEscnData.p2p_neighbor_list; p != nullptr && !chosen;
         p = p->next) {
        bool target = mn_is_sd_target_addr(p->p2p_neighbor) != 0;
        bool eligible = false;
        // Open discovery. A peer is asked if the comparison of the two addresses selects it or if
        // it is a group owner; the others are marked as skipped.
        if (policy == 0 || (policy == 2 && meshonEscnData.sd_proceed == 1)) {
            // The signed test passes over zero and values with the top bit set, so those peers
            // remain candidates for a request.
            if (policy == 2 && static_cast<int64_t>(p->vs_capab) > 0) {
                CONAB_LOGD("SKIP to probing the peer already discovered\n");
                p->status = MN_PEER_SD_SKIP;
            } else if (meshonEscnLargerMacLeft(p->p2p_neighbor, meshonEscnData.myMac) || p->isgo) {
                eligible = true;
            } else {
                p->status = MN_PEER_SD_SKIP;
            }
        } else if (policy == 2) {
            // Targeted on-demand discovery: only a target is asked, and only while this device is
            // the asking side.
            if (target && meshonEscnData.ispeer == 0) {
                const uint8_t *a = p->p2p_neighbor;
                CONAB_LOGD("CW REQ to %x:%x:%x:%x:%x:%x status: %s\n", a[0], a[1], a[2], a[3], a[4],
                           a[5], p->status == MN_PEER_SD_PENDING ? "pending" : "other");
                cancelOthers = true;
                eligible = true;
            }
        } else if (policy == 1) {
            // Under policy 1 a target is asked only if it has display information and has neither
            // completed an exchange nor been enabled, so a finished peer is not asked again.
            eligible = target && p->wfd_info != 0 && p->status != MN_PEER_SD_COMPLETE &&
                       !p->meshon_enabled;
        } else {
            CONAB_LOGE("ERROR Can't be happen yet: unknown policy\n");
        }
        if (!eligible) continue;
        switch (p->status) {
            case MN_PEER_ACTIVE:
                chosen = 1;
                break;
            case MN_PEER_SD_PENDING:
                // Unsigned subtraction keeps the age right when the clock wraps: now 100 and last
                // 0xFFFFFF00 give 356.
                if (now - p->last_sd_transaction_time >= limit) {
                    ++p->stat_sd_failure;
                    CONAB_LOGD("PENDING still means failure %u cnt: %d\n",
                               now - p->last_sd_transaction_time, p->stat_sd_failure);
                    chosen = 1;
                }
                break;
            case MN_PEER_SD_COMPLETE:
                chosen = now - p->last_sd_transaction_time >= kRepeatAfterMs;
                break;
            case MN_PEER_SD_SKIP:
                // A skipped peer is taken up again only when it is a group owner.
                chosen = p->isgo ? 1 : 0;
                break;
            default:
                break;
        }
        // The old status is noted before it is overwritten, because the caller must know whether
        // an earlier request is still outstanding.
        if (chosen) {
            *wasPending = p->status == MN_PEER_SD_PENDING;
            // Marked here, under the lock, so that the next walk passes over this peer.
            p->status = MN_PEER_SD_PENDING;
            memcpy(out, p->p2p_neighbor, 6);
        }
    }
    mn_conabs_unlock();
    if (cancelOthers) mn_wpas_sd_cancel_all();
    return chosen;
}

}  // namespace

extern "C" {

// More than a query: the chosen peer is marked SD_PENDING, so a second call passes it over until
// its limit has run out.
int mn_conabs_get_sd_target_peer(uint8_t *out) {
    bool wasPending = false;
    return chooseSdTarget(out, &wasPending);
}

void mn_do_sd_req() {
    int policy = meshonEscnData.sd_policy, status = meshonEscnData.status;
    // Policies 3 and 4 send no requests, nor do the three statuses in which the periodic find also
    // stands back.
    if (policy == 3 || policy == 4 || status == 6 || status == 9 || status == 10) return;
    uint8_t addr[6];
    // Each choice marks its peer; the bound only guards against a list that keeps changing.
    bool pending = false;
    for (int guard = 0; guard < 1000 && !stopping() && chooseSdTarget(addr, &pending); ++guard) {
        mn_conabs_lock();
        mn_p2p_neighbor *p = mn_conabs_get_wpas_peer(addr);
        // The waiting time starts here, before the send. If the request cannot be sent, the peer
        // stays pending and comes up again once the limit has passed.
        if (p != nullptr) p->last_sd_transaction_time = mn_gettime();
        mn_conabs_unlock();
        if (p == nullptr) continue;
        // The outstanding request is withdrawn before a new one replaces it.
        if (pending) mn_wpas_sd_cancel(p);
        if (mn_wpas_sd_req(nullptr, addr) == MN_SD_REQ_NOT_SENT) {
            CONAB_LOGE("Failed to issue REQ\n");
            continue;
        }
        if (!onDemandRate()) continue;
        mn_conabs_lock();
        // Asked again because the lock was dropped for the send and the target may have changed
        // since the choice.
        bool target = mn_is_sd_target_addr(addr) != 0;
        if (target) {
            meshonEscnData.notified = 1;
            if (mn_p2p_neighbor *q = mn_conabs_get_wpas_peer(addr)) {
                CONAB_LOGD("ONDEMAND REQ TO Target %x:%x:%x:%x:%x:%x tid: %d\n", addr[0], addr[1],
                           addr[2], addr[3], addr[4], addr[5], q->sd_info.tid_req);
                // Zero means no id noted yet. Only the first on-demand request to this peer
                // records its id; repeats leave it as it is.
                if (q->sd_info.tid_req_ondemand == 0) {
                    q->sd_info.tid_req_ondemand = q->sd_info.tid_req;
                    CONAB_LOGD("ONDEMAND REQ TID=%d\n", q->sd_info.tid_req_ondemand);
                }
            }
        }
        mn_conabs_unlock();
        if (target) {
            raiseEvent(CB_MESHON_HSL_EVENT_MN_TX_ONDEMAND_REQ, addr, nullptr);
        } else {
            CONAB_LOGE("something wrong in here\n");
            fprintf(stderr, "something wrong in here\n");
        }
    }
}

void mn_conabs_wpas_discovery_step() { mn_do_sd_req(); }

// The text is hex: characters 0 to 19 are the hash, 20 and 21 the header, 22 to 29 the
// capabilities, and from 30 on four for each tag. The result is 0 only for a null peer; a short or
// malformed text still returns 1 after updating what could be read.
int mn_parse_meshon_sd_header(const char *text, mn_p2p_neighbor *peer, int is_request) {
    if (peer == nullptr) {
        CONAB_LOGE("Peer in null\n");
        return 0;
    }
    if (text == nullptr) text = "";
    const char *mine = is_request ? meshonEscnData.sd_req_str : meshonEscnData.sd_resp_str;
    const char *kind = is_request ? "REQ" : "RESP";
    size_t len = strlen(text);
    // Called without the layer lock (the entry is freed only by the event loop's own ageing);
    // the stores are made under it and the event is delivered after it.
    mn_conabs_lock();
    mn_sd_info &sd = peer->sd_info;
    // The policy steps set the lock once an on-demand connection is under way. From then on later
    // records leave the match, capabilities and tags alone; the version is still updated, and a
    // leave still takes effect.
    bool locked = sd.lock == 1;
    bool changed = false;
    CONAB_LOGD("RX: %s\n", text);
    CONAB_LOGD("mine: %s\n", mine);
    // Both texts must have the full 20 characters, so a short record, or an own record not yet
    // built, does not count as a match.
    bool same = len >= 20 && strlen(mine) >= 20 && strncasecmp(text, mine, 20) == 0;
    if (!locked) {
        if (same && sd.auth_passwd == 0) changed = true;
        if (!same && sd.auth_passwd == 1) changed = true;
        sd.auth_passwd = same ? 1 : 0;
    }
    CONAB_LOGD(same ? "%s Auth passed\n" : "%s Auth NOT passed\n", kind);
    CONAB_LOGD("header_after: %s\n", len > 20 ? text + 20 : "");
    uint32_t header = 0, cap = 0;
    bool haveHeader = hexField(text, len, 20, 2, &header);
    // Header A2 gives version 2, ece 2 and two tags.
    int ver = static_cast<int>(header & 0x0F), ece = static_cast<int>(header >> 4 & 0x03),
        tagc = static_cast<int>(header >> 6 & 0x03);
    CONAB_LOGD("Ver %d ece %d app_tagc %d\n", ver, ece, tagc);
    CONAB_LOGD("upper %x low %x header %x\n", header >> 4, header & 0x0F, header);
    if (haveHeader) {
        sd.ver = ver;
        if (!locked) {
            sd.ece = ece;
            sd.apptag_cnt = tagc;
        }
    }
    bool shared = false;
    // If the capabilities are missing or not hex, cap stays 0 and the tags are not read. The leave
    // check further down then finds its bit clear.
    if (haveHeader && hexField(text, len, 22, 8, &cap)) {
        for (const auto &c : kCapNames)
            if (cap & c.bit) CONAB_LOGD("MeshOn-Cap: %s\n", c.name);
        if (cap != sd.meshon_cap && !locked) {
            CONAB_LOGD("meshon_cap changed\n");
            changed = true;
            sd.meshon_cap = cap;
        }
        if (ver < 2) {
            CONAB_LOGD("Ver1 peer detected compatability mode\n");
            size_t whole = strlen(mine);
            if (whole > 0 && len >= whole && strncasecmp(text, mine, whole) == 0 && !locked) {
                if (peer->meshon_enabled == 0) changed = true;
                peer->meshon_enabled = sd.common_svc = sd.auth_passwd = 1;
            }
        }
        for (int i = 0; i < tagc; ++i) {
            uint32_t tag;
            // The tags start at characters 30, 34 and 38, so three of them need 42 characters. The
            // first one missing ends the loop, and those already read are kept.
            if (!hexField(text, len, 30 + 4 * static_cast<size_t>(i), 4, &tag)) break;
            CONAB_LOGD("APP Tag: %d %s=> %02X\n", i, kind, tag);
            if (tag != sd.tag[i] && !locked) {
                CONAB_LOGD("apptag  changed 0x%X=>0x%X\n", sd.tag[i], tag);
                changed = true;
                sd.tag[i] = static_cast<uint16_t>(tag);
            }
            // Own tags are compared as they read on the wire: little-endian, read as hex.
            for (int j = 0; j < meshonEscnData.meshon_apptag_cnt && j < 4; ++j) {
                uint16_t t = meshonEscnData.tag[j];
                // Own tag 0x1234 is sent as the bytes 34 12 and read back as 0x3412, so its halves
                // are swapped before comparing.
                uint32_t wire = static_cast<uint32_t>((t & 0xFF) << 8 | t >> 8);
                if (wire == tag) {
                    CONAB_LOGD("match %02X == %0X\n", tag, wire);
                    // One common tag is enough; the remaining ones are still read so that they get
                    // stored.
                    shared = true;
                } else {
                    CONAB_LOGD("NOT match %02X == %0X\n", tag, wire);
                }
            }
        }
    }
    if (!locked) {
        if ((sd.common_svc != 0) != shared) changed = true;
        sd.common_svc = shared ? 1 : 0;
        // A peer is enabled only if it both shares a tag and matches the hash.
        int enabled = sd.common_svc && sd.auth_passwd ? 1 : 0;
        if (enabled != peer->meshon_enabled) changed = true;
        peer->meshon_enabled = enabled;
    }
    bool report = changed;
    // A leave overrides the lock and is reported even if no field changed. The lock flag itself is
    // left as it was.
    if (cap & kCapLeave) {
        peer->meshon_enabled = sd.common_svc = sd.auth_passwd = 0;
        CONAB_LOGD("A STA LEAVE:\n");
        report = true;
    }
    // Taken under the lock, so the notification can run without it and still see one consistent
    // state.
    mn_p2p_neighbor copy = *peer;
    mn_conabs_unlock();
    if (report) {
        CONAB_LOGD("Neighbor MN SD Status Changed\n");
        mn_conabs_notify_new_neighbor(&copy);
    }
    return 1;
}

// Turns this device into the answering side of an on-demand connection. It relies on the parser
// having just stored the sender's capabilities and hash result. The return value is 0 only for a
// null peer, so 1 does not mean that a connection was started.
int mn_handle_sd_req_policy_specific(mn_p2p_neighbor *peer) {
    if (peer == nullptr) return 0;
    int policy = meshonEscnData.sd_policy;
    if (policy != 0 && policy != 2) {
        CONAB_LOGD("NO-OP\n");
        return 1;
    }
    uint8_t a[6];
    mn_conabs_lock();
    memcpy(a, peer->p2p_neighbor, 6);
    bool waitGo = (peer->sd_info.meshon_cap & kCapWaitGo) != 0;
    bool auth = peer->sd_info.auth_passwd == 1;
    if (waitGo && auth) {
        // Target, sd_proceed and ispeer change together. In the peer choice under policy 2 this
        // ends open discovery and also keeps this device from sending targeted requests, leaving
        // the asking to the other side.
        memcpy(meshonEscnData.sd_target, a, 6);
        meshonEscnData.sd_proceed = 0;
        meshonEscnData.ispeer = 1;
    }
    mn_conabs_unlock();
    if (!waitGo) return 1;
    if (!auth) {
        CONAB_LOGD("NOT ERROR RX ondemand req from a non-authorized device\n");
        return 1;
    }
    CONAB_LOGD("Connect to %x:%x:%x:%x:%x:%x\n", a[0], a[1], a[2], a[3], a[4], a[5]);
    // From here to the forced find the lock is not held, because the sink command repeats until
    // accepted and the pause alone takes half a second.
    removeDirectNetworks();
    configureSink(a, true);
    usleep(500 * 1000);
    mn_conabs_wpas_find_social_force();
    mn_conabs_lock();
    // Looked up again by address after the long wait. The lock flag keeps later records from
    // undoing the match that led here.
    if (mn_p2p_neighbor *p = mn_conabs_get_wpas_peer(a)) p->sd_info.lock = 1;
    // Tested and set under one lock, so repeated requests raise the event and start the ten-second
    // timer only once until notified is cleared.
    bool notify = meshonEscnData.notified == 0;
    if (notify) {
        meshonEscnData.notified = 1;
        mn_conabs_timer_set(&meshonEscnData.sdOndemandTimer, 10000);
    }
    mn_conabs_unlock();
    if (notify) raiseEvent(CB_MESHON_HSL_EVENT_MN_RX_ONDEMAND_REQ, a, nullptr);
    return 1;
}

int mn_handle_sd_resp_policy_specific(mn_p2p_neighbor *peer) {
    if (peer == nullptr) return 0;
    if (meshonEscnData.sd_policy != 2) {
        CONAB_LOGD("NO-OP\n");
        return 1;
    }
    uint8_t a[6];
    bool failed = false;
    mn_conabs_lock();
    memcpy(a, peer->p2p_neighbor, 6);
    // Only a targeted exchange matters here; responses collected during open discovery change
    // nothing.
    if (meshonEscnData.sd_proceed == 0 && mn_is_sd_target_addr(a)) {
        if (peer->sd_info.auth_passwd == 1) {
            CONAB_LOGD("Received Response for On-demand Req - AUTH-successed\n");
            // The hash match alone enables the target here, whereas the parser also wants a common
            // tag. Locking the entry keeps the next record from reversing that.
            peer->sd_info.lock = 1;
            peer->meshon_enabled = 1;
            peer->ondemand_acked = 1;
        } else {
            CONAB_LOGD("Received Response for On-demand Req - AUTH-failed\n");
            // Remembered so that the event goes out after the lock is released.
            failed = true;
        }
    }
    mn_conabs_unlock();
    if (failed) raiseEvent(CB_MESHON_HSL_EVENT_NEIGHBOR_AUTH_FAIL, a, nullptr);
    return 1;
}

// Returns 0 on every path, so the caller cannot tell a refused request from a handled one. A
// display request ends inside its own branch; an accept or cancel goes on to the record check
// below it.
int mn_handle_sdreq(mnc_arg_buf *list) {
    int status = meshonEscnData.status;
    // Status 10 counts only when this device is to be group owner.
    if (!(status == 0 || status == 1 || status == 3 || (status == 10 && meshonEscnData.be_go == 1)))
        return 0;
    int at = get_idx_mnc_arg_buf(list, "P2P-SERV-DISC-REQ");
    // A request carries its source address two arguments behind the event name, a response
    // directly behind it.
    if (at < 0 || at + 2 >= list->argc) return 0;
    const char *source = list->argv[at + 2];
    uint8_t a[6];
    if (!parseSource(source, a)) {
        CONAB_LOGE("Refused discovery request: bad source address\n");
        return 0;
    }
    CONAB_LOGD("mac str: %s %x:%x:%x:%x:%x:%x \n", source, a[0], a[1], a[2], a[3], a[4], a[5]);
    mn_conabs_lock();
    bool listed = mn_conabs_get_wpas_peer(a) != nullptr;
    mn_conabs_unlock();
    if (!listed) {
        CONAB_LOGD("Couldn't find the peer - Add Manual\n");
        // An unlisted sender gets an entry with a placeholder name, since everything below records
        // its results in one. If adding fails, countAnswer returns null and the request is
        // dropped.
        mn_conabs_update_peer(a, 1, 1, "resolving...", 0, 0, 0, 0, 0);
    }
    char name[33];
    bool target = false;
    mn_p2p_neighbor *peer = countAnswer(a, name, &target);
    if (peer == nullptr) {
        CONAB_LOGE("Couldn't find the peer - Add Manual - fail\n");
        return 0;
    }
    // The last argument would then be the address itself, with no message behind it.
    if (list->argc - 1 <= at + 2) {
        CONAB_LOGE("Couldn't find REQ MSG \n");
        return 0;
    }
    const char *tlv = list->argv[list->argc - 1];
    // A request has eight hex characters before its query. A response has ten, which is why
    // mn_handle_sdresp starts two characters later.
    const char *query = strlen(tlv) > 8 ? tlv + 8 : "";
    const char *code = controlCode(query);
    if (codeIs(code, "FFE4")) {
        // Under policy 3 a new sender becomes the target and the policy moves to 1, while a sender
        // that already is a target is rejected as an overlap. Under policy 1 any further display
        // request is refused.
        if (meshonEscnData.sd_policy == 3) {
            if (target) {
                CONAB_LOGD("###################################\n");
                CONAB_LOGD("REJECT REQUEST: overlap\n");
                CONAB_LOGD("###################################\n");
                meshonEscnData.notified = 0;
                raiseEvent(CB_MESHON_HSL_EVENT_SD_REQ_REJECT, a, name);
                return 0;
            }
            mn_conabs_lock();
            memcpy(meshonEscnData.sd_target, a, 6);
            meshonEscnData.sd_policy = 1;
            meshonEscnData.wfd_accept = 0;
            mn_conabs_unlock();
        } else if (meshonEscnData.sd_policy == 1) {
            CONAB_LOGD("REJECT REQUEST: wrong state\n");
            return 0;
        }
        uint32_t digits = 0;
        for (int i = 0; i < 4; ++i) {
            char c = code[4 + i];
            // The terminator is not a digit, so a query that ends early stops here and is not read
            // past its end. "0427" builds 0, 4, 42, 427.
            if (!isdigit(static_cast<unsigned char>(c))) {
                CONAB_LOGE("Refused display request: bad number\n");
                return 0;
            }
            digits = digits * 10 + static_cast<uint32_t>(c - '0');
        }
        mn_conabs_reconfig_wfd_ssid(static_cast<int>(digits));
        configureSink(a, false);
        mn_conabs_lock();
        // Looked up again because configuring the sink can wait a long time without the lock.
        if (mn_p2p_neighbor *p = mn_conabs_get_wpas_peer(a)) {
            p->status = MN_PEER_SD_COMPLETE;
            p->meshon_enabled = 1;
        }
        meshonEscnData.notified = 1;
        mn_conabs_unlock();
        CONAB_LOGD("####### RX: WFD_REQ; meshon_enabled\n");
        raiseEvent(CB_MESHON_HSL_EVENT_SD_REQ_RX, a, name);
        mn_conabs_wpas_find_social_force();
        return 0;
    }
    if (codeIs(code, "FFCC") || codeIs(code, "F6CC") || codeIs(code, "FAAC")) {
        bool accept = codeIs(code, "FAAC"), srcCancel = codeIs(code, "F6CC");
        // Accept and both cancels count only from a target; another device cannot end or confirm
        // the running exchange.
        if (!target) {
            CONAB_LOGD(codeIs(code, "FFCC") ? "### Cancel from WRONG PEER \n"
                                            : "### SRC Cancel from WRONG PEER \n");
            return 0;
        }
        uint32_t event = CB_MESHON_HSL_EVENT_SD_ACCEPT;
        mn_conabs_lock();
        if (accept) {
            meshonEscnData.notified = 1;
        } else {
            if (srcCancel) {
                // The source's cancel resets the targets through the shared routine, while the
                // plain cancel clears just the single target address.
                mn_init_sd_target_addrs();
                event = CB_MESHON_HSL_EVENT_SD_SRC_CANCEL;
            } else {
                memset(meshonEscnData.sd_target, 0, 6);
                event = CB_MESHON_HSL_EVENT_SD_CANCEL;
            }
            if (mn_p2p_neighbor *p = mn_conabs_get_wpas_peer(a)) {
                p->status = MN_PEER_ACTIVE;
                p->meshon_enabled = 0;
            }
        }
        mn_conabs_unlock();
        raiseEvent(event, a, nullptr);
        mn_conabs_wpas_find_social_force();
    }
    // Every request that got here: the record text, then the peer's state.
    if (strlen(query) < strlen(meshonEscnData.sd_req_str)) {
        mn_conabs_lock();
        if (mn_p2p_neighbor *p = mn_conabs_get_wpas_peer(a)) {
            p->meshon_enabled = 0;
            p->sd_info.auth_passwd = 0;
        }
        mn_conabs_unlock();
    } else {
        CONAB_LOGD("Let's Parse\n");
        // Must run before the policy step, which reads the capabilities and hash result stored
        // here.
        mn_parse_meshon_sd_header(query, peer, 1);
        mn_handle_sd_req_policy_specific(peer);
    }
    mn_conabs_lock();
    if (mn_p2p_neighbor *p = mn_conabs_get_wpas_peer(a)) {
        // While this device is asking its target, the target's status stays as it is, so an
        // outstanding request is still followed up. The times below are refreshed in either case.
        if (mn_is_sd_target_addr(a) && meshonEscnData.sd_policy == 2 && meshonEscnData.ispeer == 0)
            CONAB_LOGD("Now connecting, so don't change the state of peer\n");
        else
            p->status = MN_PEER_SD_COMPLETE;
        p->last_shown_time = p->last_sd_transaction_time = mn_gettime();
    }
    mn_conabs_unlock();
    return 0;
}

int mn_handle_sdresp(mnc_arg_buf *list) {
    int status = meshonEscnData.status;
    // Unlike requests, responses are not taken in status 10, and one from an unlisted device is
    // dropped instead of adding an entry.
    if (!(status == 0 || status == 1 || status == 3)) return 0;
    int at = get_idx_mnc_arg_buf(list, "P2P-SERV-DISC-RESP");
    if (at < 0 || at + 1 >= list->argc) return 0;
    uint8_t a[6];
    if (!parseSource(list->argv[at + 1], a)) return 0;
    char name[33];
    bool target = false;
    mn_p2p_neighbor *peer = countAnswer(a, name, &target);
    if (peer == nullptr) return 0;
    if (target) CONAB_LOGD("RESP FROM SD_TARGET \n");
    const char *tlv = list->argv[list->argc - 1];
    size_t len = strlen(tlv);
    // Ten characters precede the data, so a text of exactly ten passes and leaves the data empty.
    if (len <= 9) {
        CONAB_LOGD("Too short SD RESP %s\n", tlv);
    } else {
        uint32_t tid = 0;
        // Characters 6 and 7 hold the transaction id: "05" there is stored as 5. If they are not
        // hex, the previous id stays.
        if (hexField(tlv, len, 6, 2, &tid)) {
            mn_conabs_lock();
            peer->sd_info.tid_resp = static_cast<int32_t>(tid);
            mn_conabs_unlock();
            CONAB_LOGD("Transid: %d\n", tid);
        }
        const char *data = tlv + 10;
        CONAB_LOGD("RX SD RESP %s\n", data);
        const char *code = controlCode(data);
        if (codeIs(code, "FAAC")) {
            CONAB_LOGD("AUTH SUCCESS from %s\n", name);
        } else if (codeIs(code, "FF4A")) {
            CONAB_LOGE("AUTH FAIL from %s\n", name);
            // A refusal takes down the direct networks and is reported to the application; the
            // accept code above is only logged.
            removeDirectNetworks();
            raiseEvent(CB_MESHON_HSL_EVENT_SD_RESP, a, name);
        }
        // Only a text at least as long as this device's own response is parsed. A shorter one
        // costs a peer its marks only if it is the target under policy 2.
        if (strlen(data) >= strlen(meshonEscnData.sd_resp_str)) {
            mn_parse_meshon_sd_header(data, peer, 0);
        } else if (meshonEscnData.sd_policy == 2 && target) {
            CONAB_LOGD("Too short Don't Parse\n");
            mn_conabs_lock();
            peer->meshon_enabled = 0;
            peer->sd_info.auth_passwd = 0;
            mn_conabs_unlock();
        }
    }
    // Comes after the parse because it reads the hash result. For a target whose short response
    // has just cleared that mark, it raises the authentication failure while sd_proceed is 0.
    mn_handle_sd_resp_policy_specific(peer);
    mn_conabs_lock();
    // Ends the waiting state, and the fresh time starts the 10.5 s interval before this peer may
    // be asked again.
    peer->status = MN_PEER_SD_COMPLETE;
    peer->last_shown_time = peer->last_sd_transaction_time = mn_gettime();
    mn_conabs_unlock();
    return 0;
}

}  // extern "C"
