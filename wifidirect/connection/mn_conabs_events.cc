// Supplicant events of the connection layer: reading one event line and recognising its prefix,
// splitting it into tokens and looking values up, the dispatch of each event, the peer list that
// device-found events build (update, found and lost events, ageing), the stations of an owned
// group and the supplicant's connection state. Group, invitation and discovery events go to
// their own handlers; while a handler is absent its event is logged and dropped.
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "wifidirect/connection/mn_conabs.h"
#include "wifidirect/connection/mn_conabs_log.h"

namespace {

// Longest silence, in milliseconds, before ageing drops a peer; a device-found event restarts the
// count. The same span decides when mn_conabs_update_peer clears the discovery data of a skipped
// peer. Both tests are strict, so an age of exactly 30000 changes nothing and 30001 does.
constexpr uint32_t kPeerMaxAgeMs = 30000;

// The position in this table is the event number that mn_conabs_handle_wpas_event switches on, so
// an entry can't be moved or inserted without changing the cases there. A trailing blank is part
// of the match and makes the line carry the whole word. Entries 0 and 24 are never searched for.
const char *const kEventPrefixes[kWpasEventCount] = {
    "WPAS-EVEN-NULL",
    "CTRL-EVENT-CONNECTED ",
    "CTRL-EVENT-DISCONNECTED ",
    "CTRL-EVENT-ASSOC-REJECT ",
    "P2P-GROUP-STARTED ",
    "P2P-GROUP-REMOVED ",
    "P2P-SERV-DISC-REQ ",
    "P2P-SERV-DISC-RESP ",
    "CTRL-EVENT-STATE-CHANGE ",
    "CTRL-EVENT-TERMINATING ",
    "P2P-DEVICE-FOUND ",
    "P2P-DEVICE-LOST ",
    "P2P-GO-NEG-REQUEST ",
    "P2P-GO-NEG-SUCCESS ",
    "P2P-GO-NEG-FAILURE ",
    "P2P-GROUP-FORMATION-SUCCESS ",
    "P2P-GROUP-FORMATION-FAILURE ",
    "P2P-PROV-DISC-PBC-REQ ",
    "P2P-PROV-DISC-PBC-RESP ",
    "P2P-INVITATION-RECEIVED ",
    "P2P-INVITATION-RESULT ",
    "MESHON_P2P_PROGRESS_EVENT",
    "AP-STA-CONNECTED",
    "AP-STA-DISCONNECTED",
    "WPAS-EVENT-EVENT-UNKNOWN ",
};

const char *const kWpasStatus[] = {
    "MN-WPA-DISCONNECTED", "MN-WPA-INTERFACE-DISABLED", "MN-WPA-INACTIVE",
    "MN-WPA-SCANNING",     "MN-WPA-AUTHENTICATING",     "MN-WPA-ASSOCIATING",
    "MN-WPA-ASSOCIATED",   "MN-WPA-4WAY-HANDSHAKE ",    "MN-WPA-GROUP-HANDSHAKE ",
    "MN-WPA-COMPLETED",    "MN-WPA-MAX-STATUS",
};

// Indexed by a peer's status field, for log text alone, so the order has to follow the numeric
// values of the MN_PEER_ constants.
const char *const kPeerStatus[] = {"INIT",       "LOST",    "ACTIVE",      "CONNECTED",
                                   "SD_PENDING", "SD_SKIP", "SD_COMPLETE", "SD_MAX"};

bool startsWith(const char *s, const char *p) { return strncmp(s, p, strlen(p)) == 0; }

// The bounds must follow kWpasStatus, which has 11 entries. The number comes from event text, so
// one outside the table has to give a fixed name and not an out-of-range read.
const char *statusName(int i) { return i >= 0 && i <= 10 ? kWpasStatus[i] : "(unnamed)"; }

const char *peerStatusName(int i) { return i >= 0 && i <= 7 ? kPeerStatus[i] : "?"; }

void logFramed(const char *text) {
    CONAB_LOGD("===================================\n");
    CONAB_LOGD("%s", text);
    CONAB_LOGD("===================================\n");
}

// The value after `key`, or null.
const char *optValue(const mnc_arg_buf *list, const char *key) {
    // The lookup matches only tokens that have a successor, so i + 1 is in range. The returned
    // pointer belongs to the list and is dead once free_mnc_arg_buf has run.
    int i = getopt_idx_mnc_arg_buf(list, key);
    return i < 0 ? nullptr : list->argv[i + 1];
}

// A missing key and a malformed address both give false; a caller may use `out` only after true.
bool optAddress(const mnc_arg_buf *list, const char *key, uint8_t *out) {
    const char *v = optValue(list, key);
    return v != nullptr && mn_conabs_tool_hwaddr_aton(v, out) == MN_OK;
}

// An absent key and text without a leading number both give 0. For the wfd_ fields that is the
// wanted default, as mn_conabs_notify_new_neighbor reads 0 there as "not a WFD device".
uint64_t numberOr0(const char *text, int base) {
    return text == nullptr ? 0 : strtoull(text, nullptr, base);
}

// The registered callback runs inside this call, so the callers give up the connection lock first
// and pass an address of their own, not one inside a list entry that may be gone by then.
void lostEvent(const uint8_t *addr) {
    MNHLEvent ev{};
    ev.code = CB_MESHON_HSL_EVENT_LOST_DEV;
    memcpy(ev.go_addr, meshonEscnData.goAddr, 6);
    memcpy(ev.own_addr, meshonEscnData.myMac, 6);
    memcpy(ev.peer_addr, addr, 6);
    mn_conabs_do_notify_event(&ev);
}

// Only the join event carries a role, and the group and own addresses stay zero for both station
// events and the accept event. With a null `addr` the peer address stays zero as well.
void peerEvent(uint32_t code, const uint8_t *addr) {
    MNHLEvent ev{};
    ev.code = code;
    if (code == CB_MESHON_HSL_EVENT_NEW_STA_JOIN)
        ev.role = static_cast<uint32_t>(meshonEscnData.be_go);
    if (addr != nullptr) memcpy(ev.peer_addr, addr, 6);
    mn_conabs_do_notify_event(&ev);
}

// `dst` needs room for 33 bytes: up to 32 of the name and the terminator. A name of 40 bytes is
// cut to its first 32, which may split a multi-byte character.
void storeName(char *dst, const char *name) {
    size_t n = strlen(name);
    if (n > 32) {
        fprintf(stderr, "illegal length of devname!!!");
        n = 32;
    }
    memcpy(dst, name, n);
    dst[n] = '\0';
}

// Whether a new peer gets a first discovery request, by policy (0: smaller addresses that are
// no group owner are skipped for good).
bool wantsFirstRequest(mn_p2p_neighbor *p) {
    switch (meshonEscnData.sd_policy) {
        case 0:
            // The status set here stays on the new entry, because the false result keeps
            // mn_conabs_update_peer from overwriting it with MN_PEER_SD_PENDING. The caller holds
            // the lock, so changing the entry is allowed.
            if (!meshonEscnLargerMacLeft(p->p2p_neighbor, meshonEscnData.myMac) && !p->isgo) {
                p->status = MN_PEER_SD_SKIP;
                return false;
            }
            return true;
        case 1:
            // Policy 1 asks for WFD data on top of the target check, so a target that announces no
            // wfd_dev_info gets no request on being listed.
            return mn_is_sd_target_addr(p->p2p_neighbor) && p->wfd_info != 0;
        case 2:
            return mn_is_sd_target_addr(p->p2p_neighbor) != 0;
        default:
            return false;
    }
}

void handleDevFound(const mnc_arg_buf *list) {
    int s = meshonEscnData.status;
    // Found events count in these states only. State 9, in which a group is being formed, is left
    // out, so the list isn't refreshed by events during that time; state 10 is in, so peers are
    // still tracked while a group is up.
    if (s != 0 && s != 1 && s != 3 && s != 6 && s != 10) return;
    const char *devcap = optValue(list, "dev_capab");
    const char *groupcap = optValue(list, "group_capab");
    const char *addrText = optValue(list, "p2p_dev_addr");
    const char *name = optValue(list, "name");
    // These four keys are required and the event is dropped without them; the wfd_ and vendor keys
    // further down are optional.
    if (!devcap || !groupcap || !addrText || !name) return;
    uint8_t addr[6];
    if (mn_conabs_tool_hwaddr_aton(addrText, addr) != MN_OK) return;
    CONAB_LOGD("going to update neighboring peer %d %d %d %d\n", 1, 1, 1, 1);
    uint32_t dc = static_cast<uint32_t>(strtoul(devcap, nullptr, 16));
    uint32_t gc = static_cast<uint32_t>(strtoul(groupcap, nullptr, 16));
    auto port = static_cast<uint16_t>(numberOr0(optValue(list, "wfd_max_tput"), 10));
    auto thpt = static_cast<uint32_t>(numberOr0(optValue(list, "wfd_ctrl_port"), 10));
    auto info = static_cast<uint16_t>(numberOr0(optValue(list, "wfd_dev_info"), 16));
    uint64_t vs = 0;
    if (const char *v = optValue(list, "p2p_vs_capab")) {
        vs = strtoull(v, nullptr, 16);
        // The shift binds before the mask, so bits 16 to 47 are compared and anything above them
        // is ignored. For 0x000F01EF8001 the shift gives 0x000F01EF, and the low half 0x8001 has
        // both bit 15 and bit 0, so the value is kept. 0x000F01EF8000 lacks bit 0 and becomes 0.
        if ((vs >> 16 & 0xFFFFFFFFull) == 0x000F01EF) {
            CONAB_LOGD("DISCOVER CW With SEAB VS CAP - KVE\n");
            if ((vs & 0x8000) && (vs & 1)) {
                CONAB_LOGD("DISCOVER Valid SEAB VS CAP with Valid MeshOn L2 Param");
            } else {
                CONAB_LOGE("MeshOn L2 Param parsing Error\n");
                vs = 0;
            }
        } else {
            CONAB_LOGE("VS CAP Parse Error\n");
            vs = 0;
        }
    }
    // A rejected vendor value arrives as 0 and the peer is listed all the same; its found event
    // then depends on the stored discovery data. This call takes the lock itself, so it has to
    // stay outside the locked dump below.
    mn_conabs_update_peer(addr, dc, gc, name, port, thpt, info, 0, vs);
    mn_conabs_lock();
    mn_conabs_dump_peer_list();
    mn_conabs_unlock();
}

void handleDevLost(const mnc_arg_buf *list) {
    int s = meshonEscnData.status;
    if (s != 0 && s != 1 && s != 3) return;
    uint8_t addr[6];
    if (!optAddress(list, "p2p_dev_addr", addr)) return;
    mn_conabs_lock();
    mn_p2p_neighbor *p = mn_conabs_get_wpas_peer(addr);
    // The entry is only marked and stays in the list: a later found event turns it active again,
    // and ageing removes it if none comes. After the unlock `p` serves just as a "was listed"
    // flag.
    if (p != nullptr) p->status = MN_PEER_LOST;
    mn_conabs_unlock();
    if (p != nullptr) lostEvent(addr);
}

void handleStateChange(const mnc_arg_buf *list) {
    const char *v = optValue(list, "state");
    if (v == nullptr) {
        printf("[WARN] could not track wpas status");
        return;
    }
    int state = static_cast<int>(strtol(v, nullptr, 10));
    meshonEscnData.current_wpas_status = state;
    // The current value is stored on every event, but the change is logged once, since the last
    // value moves only here. Text that isn't a number counts as state 0.
    if (state != meshonEscnData.last_wpas_status) {
        printf("WPAS STATE CHANGES FROM %s => %s\n", statusName(meshonEscnData.last_wpas_status),
               statusName(state));
        meshonEscnData.last_wpas_status = state;
    }
}

// A station's address: the value after "dev_addr", else after `fallback`; logged as `what`.
bool stationAddress(const mnc_arg_buf *list, const char *fallback, const char *what,
                    uint8_t *addr) {
    // For a disconnect the fallback key is the event word itself, so the value is the token right
    // after it. Colons are no delimiters in mn_conabs_dispatch_line, which is why an address is a
    // single token.
    const char *text = optValue(list, "dev_addr");
    if (text == nullptr) text = optValue(list, fallback);
    if (text == nullptr || mn_conabs_tool_hwaddr_aton(text, addr) != MN_OK) {
        CONAB_LOGE("Error: Can't find an address of the connected dev\n");
        return false;
    }
    printf("%s with %s\n", what, text);
    CONAB_LOGI("%s with %s\n", what, text);
    return true;
}

void handleStaConnected(const mnc_arg_buf *list) {
    uint8_t addr[6];
    if (!stationAddress(list, "p2p_dev_addr", "CONNECTED", addr)) return;
    mn_conabs_lock();
    // The mark is read when waitAssocTimer runs out under policy 2: mn_conabs_wpas_timer_check
    // counts the targets that have it and reports the others.
    if (mn_p2p_neighbor *p = mn_conabs_get_wpas_peer_sim(addr)) p->connected = 1;
    mn_conabs_unlock();
    if (meshonEscnData.sd_policy == 2) {
        peerEvent(CB_MESHON_HSL_EVENT_NEW_STA_JOIN, addr);
    } else if (meshonEscnData.sd_policy == 3) {
        CONAB_LOGD("Del WATIMER -- policy %d\n", meshonEscnData.sd_policy);
        mn_conabs_timer_unset(&meshonEscnData.waitAssocTimer);
        // The flag lets the accept event out once, however many stations join; it is cleared again
        // at places such as backToGeneral. The timer is stopped first, because its expiry under
        // policy 3 would tear the group down although a station has come.
        if (!meshonEscnData.notified) {
            meshonEscnData.notified = 1;
            peerEvent(CB_MESHON_HSL_EVENT_SD_ACCEPT, nullptr);
        }
    }
}

void handleStaDisconnected(const mnc_arg_buf *list) {
    uint8_t addr[6];
    if (!stationAddress(list, "AP-STA-DISCONNECTED", "DISCONNECTED", addr)) return;
    mn_conabs_lock();
    if (mn_p2p_neighbor *p = mn_conabs_get_wpas_peer(addr)) p->connected = 0;
    mn_conabs_unlock();
    if (meshonEscnData.sd_policy == 2) peerEvent(CB_MESHON_HSL_EVENT_STA_LEFT, addr);
}

// A handler of another module: run when present, else the event is dropped.
template <typename F>
void delegate(F *handler, mnc_arg_buf *list, const char *what) {
    // The list still belongs to mn_conabs_dispatch_line, which frees it right after the dispatch,
    // so a handler must copy any token it wants to keep.
    if (handler != nullptr)
        handler(list);
    else
        CONAB_LOGD("[EVT HANDLE] %s: no handler, event dropped\n", what);
}

}  // namespace

const char *mn_conabs_wpas_event_prefix(int index) {
    return index >= 0 && index < kWpasEventCount ? kEventPrefixes[index] : nullptr;
}

// Gives the table index of the first prefix that starts the line, with or without a "<digit>"
// priority in front, or 24 when none does. "<3>P2P-DEVICE-LOST ..." is compared again from its
// fourth character and gives 11. The tests on line[0] to line[2] stop at the first mismatch, so a
// short line isn't read past its terminator.
int mn_conabs_match_event(const char *line) {
    bool priority =
        line[0] == '<' && isdigit(static_cast<unsigned char>(line[1])) && line[2] == '>';
    for (int i = 1; i <= 23; ++i) {
        if (startsWith(line, kEventPrefixes[i]) ||
            (priority && startsWith(line + 3, kEventPrefixes[i]))) {
            CONAB_LOGD("found event %d %s\n", i, kEventPrefixes[i]);
            return i;
        }
    }
    return 24;
}

// `buffer` must hold kWpasEventSize bytes; one less is read to leave room for the terminator. The
// call doesn't wait: with nothing pending recv gives -1, the buffer becomes an empty string and
// the result is 0, which no real event has. One or two bytes are treated the same way, but the
// text is kept.
int wpas_read_cb(char *buffer) {
    ssize_t n = recv(meshonEscnData.wpas_cb_sock, buffer, kWpasEventSize - 1, MSG_DONTWAIT);
    if (n <= 2) {
        CONAB_LOGD("wpas_read_cb res:%d\n", static_cast<int>(n));
        buffer[n > 0 ? n : 0] = '\0';
        return 0;
    }
    buffer[n] = '\0';
    return mn_conabs_match_event(buffer);
}

// Splits a line into separately allocated tokens, at most kMncArgMax of them; further text is
// ignored. "<3>P2P-DEVICE-LOST p2p_dev_addr=02:11:22:33:44:55" with "= >" gives "<3",
// "P2P-DEVICE-LOST", "p2p_dev_addr" and the address. Null means out of memory; a line without
// tokens gives a list with argc 0. The caller frees the result with free_mnc_arg_buf.
mnc_arg_buf *alloc_mnc_arg_buf(const char *line, const char *delimiters) {
    auto *list = static_cast<mnc_arg_buf *>(calloc(1, sizeof(mnc_arg_buf)));
    if (list == nullptr) return nullptr;
    const char *p = line;
    while (*p != '\0' && list->argc < kMncArgMax) {
        p += strspn(p, delimiters);
        if (*p == '\0') break;
        size_t n = strcspn(p, delimiters);
        const char *end = p + n;
        if (*p == '\'') {
            // A quoted device name may hold blanks: it runs up to " config_methods". Without
            // that key after it the token stays as split.
            if (const char *cm = strstr(p, " config_methods")) {
                n = static_cast<size_t>(cm - p);
                CONAB_LOGD("MERGED AS %.*s\n", static_cast<int>(n), p);
            }
        }
        char *token = strndup(p, n);
        if (token == nullptr) {
            // argc counts only tokens already stored, so the release frees exactly those.
            free_mnc_arg_buf(list);
            return nullptr;
        }
        list->argv[list->argc++] = token;
        p = end;
    }
    if (list->argc == 0) CONAB_LOGE("ERROR Token is null\n");
    return list;
}

void free_mnc_arg_buf(mnc_arg_buf *list) {
    if (list == nullptr) return;
    for (int i = 0; i < list->argc; ++i) free(list->argv[i]);
    free(list);
}

void dump_mnc_arg_buf(const mnc_arg_buf *list) {
    CONAB_LOGD("ARGC == %d\n", list->argc);
    for (int i = 0; i < list->argc; ++i) CONAB_LOGD("%d: %s\n", i, list->argv[i]);
}

// Finds a key that has a value after it: the last token is never matched, so callers may read
// argv[i + 1] unchecked. The match is by prefix and the first one wins, so a key that begins
// another key can hit the wrong token. "dev_addr" doesn't match "p2p_dev_addr", as the comparison
// starts at the token's first character.
int getopt_idx_mnc_arg_buf(const mnc_arg_buf *list, const char *key) {
    for (int i = 0; i + 1 < list->argc; ++i)
        if (startsWith(list->argv[i], key)) return i;
    return -1;
}

// Unlike getopt_idx_mnc_arg_buf this also looks at the last token, so it suits bare words such as
// "GO". A caller that wants the next token has to check argc itself.
int get_idx_mnc_arg_buf(const mnc_arg_buf *list, const char *key) {
    for (int i = 0; i < list->argc; ++i)
        if (startsWith(list->argv[i], key)) return i;
    return -1;
}

// Both group bits 0x01 and 0x08 must be set, and the device value must be one of the two exactly.
// 0x25 with 0x09 gives 1; 0x25 with 0x0A gives 0, because bit 0x01 is missing.
int mn_is_go(uint32_t devcap, uint32_t groupcap) {
    return (devcap == 0x25 || devcap == 0x21) && (groupcap & 0x01) && (groupcap & 0x08) ? 1 : 0;
}

void mn_conabs_notify_new_neighbor(const mn_p2p_neighbor *p) {
    int flag, auth;
    // The signed test rejects 0 and also values with the top bit set, which pass the check in
    // handleDevFound since it ignores the upper 16 bits. A positive value makes the peer count as
    // capable without any discovery answer; otherwise the stored answer decides.
    if (static_cast<int64_t>(p->vs_capab) > 0) {
        CONAB_LOGD("[BEFORE]neighbor with Mesh-On SD Ver :%d\n", p->sd_info.ver);
        CONAB_LOGD("##############################\n");
        CONAB_LOGD("## MESHON PR DISC NEIGHBOR ###\n");
        CONAB_LOGD("##############################\n");
        CONAB_LOGD("[AFTER]neighbor with Mesh-On SD Ver :%d\n", p->sd_info.ver);
        flag = auth = 1;
    } else {
        CONAB_LOGD("neighbor with Mesh-On SD Ver :%d\n", p->sd_info.ver);
        flag = p->sd_info.common_svc;
        auth = p->sd_info.auth_passwd;
    }
    MNHLEvent ev{};
    if (p->wfd_port != 0 && p->wfd_max_thpt != 0 && p->wfd_info != 0)
        ev.code = flag ? CB_MESHON_HSL_EVENT_FOUND_WFD_DEV : CB_MESHON_HSL_EVENT_FOUND_WFD_DEV_NON;
    else
        ev.code = flag ? CB_MESHON_HSL_EVENT_FOUND_DEV : CB_MESHON_HSL_EVENT_FOUND_DEV_NON;
    CONAB_LOGD("Discover %s %x %x\n", p->dev_name, p->devcap, p->groupcap);
    ev.category =
        (p->devcap == 0x21 || p->devcap == 0x23) && p->groupcap == 0x0A && p->wfd_port ? 9 : 3;
    ev.role = p->isgo;
    memcpy(ev.go_addr, meshonEscnData.goAddr, 6);
    memcpy(ev.own_addr, meshonEscnData.myMac, 6);
    memcpy(ev.peer_addr, p->p2p_neighbor, 6);
    memcpy(ev.peer_name, p->dev_name, strnlen(p->dev_name, sizeof(ev.peer_name)));
    ev.wfd_port = p->wfd_port;
    ev.wfd_max_thpt = static_cast<uint16_t>(p->wfd_max_thpt);
    ev.wfd_info = p->wfd_info & 0x10;
    ev.common_svc = flag;
    ev.auth_passwd = auth;
    mn_conabs_do_notify_event(&ev);
}

// Refreshes a known peer or adds a new one, then raises the found event in both cases. The list is
// kept in descending address order: the search stops at the first entry that isn't greater than
// `addr`, which is either the peer itself or the place to insert. With entries ending in 30 and
// 10, one ending in 20 goes between them.
void mn_conabs_update_peer(const uint8_t *addr, uint32_t devcap, uint32_t groupcap,
                           const char *name, uint16_t wfd_port, uint32_t wfd_max_thpt,
                           uint16_t wfd_info, int, uint64_t vs_capab) {
    if (memcmp(addr, meshonEscnData.myMac, 6) == 0) {
        printf("[WARNING] sense myself as peer");
        return;
    }
    uint32_t now = mn_gettime();
    mn_conabs_lock();
    mn_p2p_neighbor **at = &meshonEscnData.p2p_neighbor_list;
    while (*at != nullptr && memcmp((*at)->p2p_neighbor, addr, 6) > 0) at = &(*at)->next;
    mn_p2p_neighbor *p = *at;
    bool request = false;
    if (p != nullptr && memcmp(p->p2p_neighbor, addr, 6) == 0) {
        p->devcap = devcap;
        p->groupcap = groupcap;
        p->wfd_port = wfd_port;
        p->wfd_max_thpt = wfd_max_thpt;
        p->wfd_info = wfd_info;
        p->isgo = static_cast<uint8_t>(mn_is_go(devcap, groupcap));
        // Only a lost peer changes status here; pending, skipped and completed ones keep theirs,
        // so repeated found events don't restart discovery.
        if (p->status == MN_PEER_LOST) p->status = MN_PEER_ACTIVE;
        p->last_shown_time = now;
        storeName(p->dev_name, name);
        // A peer skipped on arrival never had a transaction, so its time is still 0 from calloc.
        // The unsigned difference stays right when the clock wraps around.
        if (p->status == MN_PEER_SD_SKIP && now - p->last_sd_transaction_time > kPeerMaxAgeMs) {
            p->meshon_enabled = 0;
            p->sd_info.common_svc = 0;
            p->sd_info.auth_passwd = 0;
        }
        p->vs_capab = vs_capab;
    } else {
        p = static_cast<mn_p2p_neighbor *>(calloc(1, sizeof(mn_p2p_neighbor)));
        if (p == nullptr) {
            CONAB_LOGE(" malloc error[%s:%d] \n", __func__, __LINE__);
            mn_conabs_unlock();
            return;
        }
        if (meshonEscnData.p2p_neighbor_list == nullptr) CONAB_LOGD("ADD NEIGHBOR NODE\n");
        memcpy(p->p2p_neighbor, addr, 6);
        storeName(p->dev_name, name);
        p->devcap = devcap;
        p->groupcap = groupcap;
        p->first_shown_time = p->last_shown_time = now;
        p->isgo = static_cast<uint8_t>(mn_is_go(devcap, groupcap));
        p->status = MN_PEER_ACTIVE;
        p->wfd_port = wfd_port;
        p->wfd_max_thpt = wfd_max_thpt;
        p->wfd_info = wfd_info;
        p->vs_capab = vs_capab;
        p->next = *at;
        *at = p;
        ++meshonEscnData.p2p_neighbor_cnt;
        // In state 10 the policy isn't asked at all, so a peer first seen during a group becomes
        // plain active and is neither skipped nor pending.
        if (meshonEscnData.status != 10 && wantsFirstRequest(p)) {
            p->last_sd_transaction_time = now;
            p->status = MN_PEER_SD_PENDING;
            request = true;
        }
    }
    // Once the lock is released another thread may free the entry, so the event is built from a
    // copy, with the link cleared. The request is also sent after the unlock and uses the caller's
    // address.
    mn_p2p_neighbor copy = *p;
    copy.next = nullptr;
    mn_conabs_unlock();
    mn_conabs_notify_new_neighbor(&copy);
    if (request) mn_wpas_sd_req(nullptr, addr);
}

void mn_conabs_lost_peer(const uint8_t *addr) {
    mn_conabs_lock();
    mn_p2p_neighbor *p = mn_conabs_get_wpas_peer(addr);
    if (p != nullptr) p->status = MN_PEER_LOST;
    mn_conabs_unlock();
    if (p != nullptr) lostEvent(addr);
}

// Drops each peer not shown for more than kPeerMaxAgeMs. The addresses are collected under the
// lock and the lost events raised after it. Peers that were already marked lost are reported once
// more when they go.
void mn_conabs_plumb_peer_list() {
    std::vector<std::array<uint8_t, 6>> gone;
    uint32_t now = mn_gettime();
    mn_conabs_lock();
    mn_p2p_neighbor **at = &meshonEscnData.p2p_neighbor_list;
    while (*at != nullptr) {
        mn_p2p_neighbor *p = *at;
        if (now - p->last_shown_time > kPeerMaxAgeMs) {
            *at = p->next;
            std::array<uint8_t, 6> a;
            memcpy(a.data(), p->p2p_neighbor, 6);
            gone.push_back(a);
            free(p);
            --meshonEscnData.p2p_neighbor_cnt;
        } else {
            at = &p->next;
        }
    }
    mn_conabs_unlock();
    for (const auto &a : gone) lostEvent(a.data());
}

void mn_conabs_wpas_age_peers() { mn_conabs_plumb_peer_list(); }

void mn_conabs_delete_peer(const uint8_t *addr) {
    mn_conabs_lock();
    // `at` points to the link that leads to the current entry, so the head of the list is unlinked
    // in the same way as any other entry.
    mn_p2p_neighbor **at = &meshonEscnData.p2p_neighbor_list;
    while (*at != nullptr && memcmp((*at)->p2p_neighbor, addr, 6) != 0) at = &(*at)->next;
    mn_p2p_neighbor *p = *at;
    if (p != nullptr) {
        *at = p->next;
        free(p);
        --meshonEscnData.p2p_neighbor_cnt;
    }
    mn_conabs_unlock();
    if (p != nullptr) lostEvent(addr);
}

// The caller must hold the lock, as handleDevFound does; mn_conabs_print_neighbor, by contrast,
// takes it itself.
void mn_conabs_dump_peer_list() {
    int i = 0;
    for (const mn_p2p_neighbor *p = meshonEscnData.p2p_neighbor_list; p != nullptr; p = p->next) {
        const uint8_t *a = p->p2p_neighbor;
        CONAB_LOGD(
            "dump %d/%d %02x:%02x:%02x:%02x:%02x:%02x name: %s [#meshon: %d] status: %s sd_fail: "
            "%d sd_success: %d (%s) auth %d cosvc %d\n",
            ++i, meshonEscnData.p2p_neighbor_cnt, a[0], a[1], a[2], a[3], a[4], a[5], p->dev_name,
            p->meshon_enabled, peerStatusName(p->status), p->stat_sd_failure, p->stat_sd_success,
            p->isgo ? "GO" : "GC", p->sd_info.auth_passwd, p->sd_info.common_svc);
    }
}

void mn_conabs_handle_wpas_event(int index, mnc_arg_buf *list) {
    const char *prefix = mn_conabs_wpas_event_prefix(index);
    // The second token must begin the prefix of `index`, so a line without the "<digit>" part is
    // refused here even though mn_conabs_match_event accepts it: its event word is then token 0.
    // The check also catches an index that doesn't belong to the line.
    if (prefix == nullptr || list == nullptr || list->argc < 2 ||
        !startsWith(prefix, list->argv[1])) {
        CONAB_LOGE("[FSM] Illegal operation :\n");
        CONAB_LOGE("[FSM] %s %s %d\n", list && list->argc > 0 ? list->argv[0] : "",
                   list && list->argc > 1 ? list->argv[1] : "", index);
        fprintf(stderr, "illegal operation\n");
        return;
    }
    CONAB_LOGD("[EVENT STATUS] meshonEscnData.status[%d]\n", meshonEscnData.status);
    char reply[kWpasReplySize];
    switch (index) {
        case 1:
        case 14:
        case 15:
        case 16:
        case 21:
            logFramed("[EVT HANDLE] ETC SKIP\n");
            break;
        case 2:
            logFramed("[EVT HANDLE] CTRL-EVENT-DISCONNECTED\n");
            break;
        case 3:
            logFramed("[EVT HANDLE] CTRL-EVENT-ASSOC-REJECT\n");
            mn_conabs_send_text("P2P_FLUSH", reply, 5);
            CONAB_LOGE("ERROR : Association Reject\n");
            mn_conabs_timer_unset(&meshonEscnData.joinTimer);
            break;
        case 4:
            logFramed("[EVT HANDLE] P2P-GROUP-STARTED\n");
            g_conabsGroupRemoved = 0;
            mn_handle_groups_started(list);
            meshonEscnData.status = 10;
            break;
        case 5:
            logFramed("[EVT HANDLE] P2P-GROUP-REMOVED\n");
            // removeTries reads this flag between its tries and stops once the group is known to
            // be gone.
            g_conabsGroupRemoved = 1;
            if (mn_handle_groups_removed(list)) printf("[INFO] GROUP REMOVE DETECTED");
            break;
        case 6:
            delegate(mn_handle_sdreq, list, "P2P-SERV-DISC-REQ");
            break;
        case 7:
            delegate(mn_handle_sdresp, list, "P2P-SERV-DISC-RESP");
            break;
        case 8:
            handleStateChange(list);
            break;
        case 9:
            logFramed("[EVT HANDLE] CTRL-EVENT-TERMINATING\n");
            mn_handle_term();
            break;
        case 10:
            logFramed("[EVT HANDLE] P2P-DEVICE-FOUND\n");
            handleDevFound(list);
            break;
        case 11:
            logFramed("[EVT HANDLE] P2P-DEVICE-LOST\n");
            handleDevLost(list);
            break;
        case 12:
            printf("RX GO NEGO REQ");
            // State 9 keeps mn_do_connect and mn_do_listen idle while the other side's negotiation
            // runs; the timer is the way back, as its expiry in mn_conabs_wpas_timer_check sets
            // state 1.
            mn_conabs_timer_set(&meshonEscnData.joinTimer, 28000);
            meshonEscnData.status = 9;
            break;
        case 13:
        case 17:
        case 18:
        case 19:
            logFramed("[EVT HANDLE] LOG ONLY\n");
            break;
        case 20:
            delegate(mn_handle_invitation_result, list, "P2P-INVITATION-RESULT");
            break;
        case 22:
            logFramed("[EVT HANDLE] AP-STA-CONNECTED\n");
            handleStaConnected(list);
            break;
        case 23:
            // Under these policies the departure of one station ends the whole group; otherwise
            // only that station's mark is cleared.
            if (meshonEscnData.sd_policy == 1 || meshonEscnData.sd_policy == 3) {
                CONAB_LOGI("Remove Group for WFD\n");
                mn_conabs_remove_group();
            } else {
                CONAB_LOGI("STA disconnected\n");
                handleStaDisconnected(list);
            }
            break;
        default:
            break;
    }
    if (meshonEscnData.status != meshonEscnData.last_status) {
        printf("[FSM] change status from %d -> %d\n", meshonEscnData.last_status,
               meshonEscnData.status);
        meshonEscnData.last_status = meshonEscnData.status;
    }
}

void mn_conabs_dispatch_line(int index, const char *line) {
    mnc_arg_buf *list = alloc_mnc_arg_buf(line, "= >");
    if (list == nullptr) {
        CONAB_LOGE("[#EVT_LOOP] alloc fail - %s:%d\n", __FILE__, __LINE__);
        return;
    }
    mn_conabs_handle_wpas_event(index, list);
    free_mnc_arg_buf(list);
}

// Sends the command up to six times, since the sixth failure is the first to exceed 5. The 10 ms
// pause follows each try, the accepted one included.
int mn_conabs_wpas_stop_find() {
    char reply[kWpasReplySize];
    for (int failures = 0;;) {
        mn_conabs_send_text("P2P_STOP_FIND", reply, 3);
        usleep(10 * 1000);
        if (strncmp(reply, "OK", 2) == 0) return 1;
        if (++failures > 5) {
            CONAB_LOGE("Fail to stop p2p_find\n");
            return 0;
        }
    }
}

int mn_conabs_wpas_find_social_timeout(int seconds) {
    char cmd[64], reply[kWpasReplySize];
    snprintf(cmd, sizeof(cmd), "P2P_FIND %d type=social", seconds);
    mn_conabs_send_text(cmd, reply, 2);
    bool ok = strncmp(reply, "OK", 2) == 0;
    if (ok)
        CONAB_LOGD("Success : P2P discovery timeout[%s]\n", reply);
    else
        CONAB_LOGE("Fail : P2P discovery timeout[%s]\n", reply);
    return ok ? 1 : 0;
}

int mn_handle_go_neg_succ(mnc_arg_buf *) { return mn_conabs_wpas_stop_find(); }

int mn_do_listen() {
    int s = meshonEscnData.status;
    // About half of the calls end at the random test, and states 6, 9 and 10 rule listening out
    // because a connection is being made or is up.
    if (s == 6 || s == 9 || s == 10 || rand() % 2 != 0) return 0;
    bool pending = false, present = false;
    mn_conabs_lock();
    for (const mn_p2p_neighbor *p = meshonEscnData.p2p_neighbor_list; p != nullptr; p = p->next) {
        pending = pending || p->status == MN_PEER_SD_PENDING;
        present = present || p->status != MN_PEER_LOST;
    }
    mn_conabs_unlock();
    // One pending request anywhere holds listening back, and there must be at least one peer that
    // isn't lost. The timer is asked last.
    if (pending || !present || !mn_conabs_timer_expire(&meshonEscnData.listenTimer)) return 0;
    // The span is 3000 to 3999 ms, and the timer gets the same value, so the next listen isn't
    // sent before this one is over.
    int ms = 3000 + rand() % 1000;
    char cmd[32], reply[kWpasReplySize];
    snprintf(cmd, sizeof(cmd), "P2P_LISTEN %d", ms);
    mn_conabs_send_text(cmd, reply, 1);
    mn_conabs_timer_set(&meshonEscnData.listenTimer, static_cast<uint32_t>(ms));
    return 1;
}

void mn_conabs_print_neighbor(int only_enabled) {
    uint32_t now = mn_gettime();
    mn_conabs_lock();
    int i = 0;
    for (const mn_p2p_neighbor *p = meshonEscnData.p2p_neighbor_list; p != nullptr; p = p->next) {
        // Counted before the filter, so the number printed is the place in the full list.
        ++i;
        if (only_enabled && !p->meshon_enabled) continue;
        const uint8_t *a = p->p2p_neighbor;
        CONAB_LOGD(
            "nbr %d/%d %02x:%02x:%02x:%02x:%02x:%02x name: %s [#meshon: %d] status: %s "
            "shown %u ms ago, sd %u ms ago (%s) auth %d cosvc %d\n",
            i, meshonEscnData.p2p_neighbor_cnt, a[0], a[1], a[2], a[3], a[4], a[5], p->dev_name,
            p->meshon_enabled, peerStatusName(p->status), now - p->last_shown_time,
            now - p->last_sd_transaction_time, p->isgo ? "GO" : "GC", p->sd_info.auth_passwd,
            p->sd_info.common_svc);
    }
    mn_conabs_unlock();
}
