// Group formation of the connection layer: the event loop's connect step with its candidate
// choice per policy, the on-demand source invoke, joining another device's group, the timer
// check, the group-started, group-removed and invitation-result handlers, and removing groups
// and "DIRECT" networks. The discovery exchange (mn_conabs_disc.cc) decides which peers are
// usable; this module turns that into groups through the supplicant's configuration commands.
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "wifidirect/connection/mn_conabs.h"
#include "wifidirect/connection/mn_conabs_log.h"

namespace {

// Limits in milliseconds: kInvMs for state 6, waiting for an invitation result; kJoinMs for state
// 9, waiting for the group to start; the last two for waitAssocTimer, which gives stations time to
// join an owned group.
constexpr uint32_t kInvMs = 4000;
constexpr uint32_t kJoinMs = 28000;
constexpr uint32_t kAssocMs = 15000;
constexpr uint32_t kOnDemandAssocMs = 20000;

int g_nfcTimeouts = 0;  // NFC choice: time-outs counted before giving up on the target

bool stopping() { return meshonEscnData.trigger_stop == 1 || meshonEscnData.trigger_term == 1; }

// Sends `command` `pause_ms` apart until accepted, or until the layer stops.
void sendUntilOk(const char *command, int patience, int pause_ms) {
    char reply[kWpasReplySize];
    for (;;) {
        mn_conabs_send_text(command, reply, patience);
        // The answer is tested after the send, so the command goes out at least once even when the
        // layer is stopping. Without a stop a refused command holds the caller here, so a caller
        // can't tell acceptance from a stop.
        if (strncmp(reply, "OK", 2) == 0 || stopping()) return;
        usleep(static_cast<useconds_t>(pause_ms) * 1000);
    }
}

// A timer that isn't set must not count as expired, so both questions are asked; callers can then
// poll on every pass of the loop.
bool timerFired(mn_conabs_timer *t) {
    return mn_conabs_is_timer_set(t) && mn_conabs_timer_expire(t);
}

// Callers hold no lock here, because the registered callback runs inside. A null `peer` leaves the
// peer address zero, for events about the group as a whole.
void raiseAddr(uint32_t code, uint32_t role, const uint8_t *peer) {
    MNHLEvent ev{};
    ev.code = code;
    ev.role = role;
    memcpy(ev.go_addr, meshonEscnData.goAddr, 6);
    memcpy(ev.own_addr, meshonEscnData.myMac, 6);
    if (peer != nullptr) memcpy(ev.peer_addr, peer, 6);
    mn_conabs_do_notify_event(&ev);
}

void markAllLost() {
    mn_conabs_lock();
    mn_conabs_disable_all_peers();
    mn_conabs_unlock();
}

// The targets, copied under the lock.
std::vector<std::vector<uint8_t>> targets() {
    std::vector<std::vector<uint8_t>> out;
    mn_conabs_lock();
    int n = meshonEscnData.sd_target_len;
    // At most five entries are copied, whatever the stored length says. The single target is used
    // only if that gave none, and an all-zero address there means that no target is set.
    for (int i = 0; i < n && i < 5; ++i)
        out.emplace_back(meshonEscnData.sd_target_multi[i], meshonEscnData.sd_target_multi[i] + 6);
    static const uint8_t kZero[6] = {};
    if (out.empty() && memcmp(meshonEscnData.sd_target, kZero, 6) != 0)
        out.emplace_back(meshonEscnData.sd_target, meshonEscnData.sd_target + 6);
    mn_conabs_unlock();
    return out;
}

// Back to general discovery after a targeted connection.
void backToGeneral() {
    mn_conabs_lock();
    // Everything from the flags to the rebuilt packets changes under one lock, so another holder
    // never sees new settings with old packets. Only the log call waits until the lock is
    // released.
    meshonEscnData.notified = meshonEscnData.invoked = meshonEscnData.ispeer = 0;
    mn_init_sd_target_addrs();
    meshonEscnData.sd_proceed = 1;
    meshonEscnData.meshon_cap = 0x1401;
    meshonEscnData.sd_proto_ver = 2;
    int built = mn_conabs_build_sd_pkts_new();
    mn_conabs_unlock();
    if (!built) CONAB_LOGE("can't init SD\n");
}

// Sends the group removal of `netifname` up to five times; stops early once the event loop has
// seen the group go. Returns whether a try was accepted.
void removeTries(int patience) {
    char cmd[64], reply[kWpasReplySize];
    snprintf(cmd, sizeof(cmd), "P2P_GROUP_REMOVE %s", meshonEscnData.netifname);
    // Cleared first so that a removal seen earlier can't end this run before its first send.
    g_conabsGroupRemoved = 0;
    for (int i = 0; i < 5; ++i) {
        if (g_conabsGroupRemoved) {
            g_conabsGroupRemoved = 0;
            return;
        }
        mn_conabs_send_text(cmd, reply, patience);
        if (strncmp(reply, "OK", 2) == 0) {
            CONAB_LOGD("remove group done: %s\n", meshonEscnData.netifname);
            // The command text was built before the loop, so the name can be cleared now. An empty
            // name makes mn_conabs_remove_group_force do nothing until a group start or a device
            // scan fills it again.
            meshonEscnData.netifname[0] = '\0';
            return;
        }
        usleep(300 * 1000);
    }
}

const char *optValue(mnc_arg_buf *list, const char *key) {
    int i = getopt_idx_mnc_arg_buf(list, key);
    return i < 0 ? nullptr : list->argv[i + 1];
}

}  // namespace

extern "C" {

// Where mn_conabs_p2p_device_exist looks for interfaces; the pointer itself isn't constant, so
// another file with the same format can be put in its place.
const char *g_conabsNetDevPath = "/proc/net/dev";

int mn_conabs_wpas_flush() {
    char reply[kWpasReplySize];
    int r = mn_conabs_send_text("P2P_FLUSH", reply, 5);
    CONAB_LOGD("@P2P_FLUSH - RES: %s %d\n", reply, r);
    return r;
}

// Removes each saved network whose name starts with "DIRECT". The listing is cut into words and
// the word before such a name is its id: "3", "DIRECT-ab" leads to REMOVE_NETWORK 3. Returns 0
// only if three tries gave no listing; no matching network is a success.
int mn_conabs_wpas_removeall() {
    char reply[kWpasReplySize];
    bool ok = false;
    for (int i = 0; i < 3 && !ok; ++i) {
        ok = mn_conabs_send_text("LIST_NETWORKS", reply, 5) == MN_WPAS_ANSWERED && reply[0] != '\0';
        if (!ok) usleep(10 * 1000);
    }
    if (!ok) {
        CONAB_LOGE("Can't connect to wpas lib failed to remove group");
        return 0;
    }
    CONAB_LOGD("list all: %s\n", reply);
    // The tokens point into `reply`, which strtok_r cuts up in place, so that buffer must not be
    // reused in the loop below; sendUntilOk has one of its own.
    std::vector<char *> tokens;
    char *save = nullptr;
    for (char *t = strtok_r(reply, " =>[]\t\n", &save); t != nullptr;
         t = strtok_r(nullptr, " =>[]\t\n", &save))
        tokens.push_back(t);
    // Starts at 1 because the id is looked for one token earlier.
    for (size_t i = 1; i < tokens.size(); ++i) {
        if (strncmp(tokens[i], "DIRECT", 6) != 0) continue;
        char *end = nullptr;
        long id = strtol(tokens[i - 1], &end, 10);
        // The word before must be a whole non-negative number. In a name such as "My DIRECT" the
        // word before is "My", so nothing is removed for it.
        if (end == tokens[i - 1] || *end != '\0' || id < 0) continue;  // not a network id
        char cmd[48];
        snprintf(cmd, sizeof(cmd), "REMOVE_NETWORK %ld\n", id);
        sendUntilOk(cmd, 5, 10);
        usleep(10 * 1000);
    }
    return 1;
}

void mn_conabs_remove_all_direct_networks() { mn_conabs_wpas_removeall(); }

// Returns 1 in each case, also when another devtype makes it do nothing, so the result tells a
// caller nothing about the link. The trial count is reset so that the next attempt starts afresh.
int MNHLDisconnect() {
    if (meshonEscnData.devtype != 3) {
        CONAB_LOGE("ERROR: meshonEscnData.devtype unknown in MNHLDisconnect\n");
        return 1;
    }
    CONAB_LOGD("STOP-ics\n");
    CONAB_LOGD("STOP-ics2\n");
    char reply[kWpasReplySize];
    mn_conabs_send_text("DISCONNECT", reply, 3);
    mn_conabs_wpas_flush();
    mn_conabs_wpas_removeall();
    meshonEscnData.connection_trial_cnt = 0;
    return 1;
}

// Has a side effect: it overwrites netifname with the first matching interface, or leaves it empty
// if there is none or the file can't be opened. The line "  p2p-wlan0-3: 120 0" gives
// "p2p-wlan0-3", since the copy ends at the colon.
int mn_conabs_p2p_device_exist() {
    meshonEscnData.netifname[0] = '\0';
    if (FILE *f = fopen(g_conabsNetDevPath, "r")) {
        char line[512];
        while (fgets(line, sizeof(line), f) != nullptr) {
            const char *p = line;
            while (*p == ' ') ++p;
            if (strncmp(p, "p2p-wlan", 8) == 0 || strncmp(p, "p2p-p2p", 7) == 0) {
                snprintf(meshonEscnData.netifname, sizeof(meshonEscnData.netifname), "%.*s",
                         static_cast<int>(strcspn(p, ":")), p);
                break;
            }
        }
        fclose(f);
    }
    CONAB_LOGD("dev name: [%s]", meshonEscnData.netifname);
    return meshonEscnData.netifname[0] != '\0';
}

int mn_conabs_remove_group_force() {
    if (meshonEscnData.netifname[0] == '\0') return 0;
    CONAB_LOGD("remove group req\n");
    removeTries(3);
    return 1;
}

// In state 10 the name from the group start is used. In other states that name may be stale or
// empty, so the interface list is searched first and the forced removal runs only if something was
// found. Clearing `invoked` lets mn_src_invoke create a group again.
int mn_conabs_remove_group() {
    meshonEscnData.invoked = 0;
    if (meshonEscnData.status == 10) {
        CONAB_LOGD("remove group - start %s\n", meshonEscnData.netifname);
        removeTries(5);
        return 1;
    }
    CONAB_LOGD("remove group request but not vaild state %d\n", meshonEscnData.status);
    CONAB_LOGD(" Let's remove current group \n");
    if (mn_conabs_p2p_device_exist()) {
        mn_conabs_remove_group_force();
        mn_conabs_wpas_flush();
        mn_conabs_wpas_removeall();
    }
    return 1;
}

int MNHLRemoveGroup() {
    mn_conabs_remove_group();
    return 1;
}

// Passes on the send result, not the supplicant's verdict, as the reply text isn't looked at.
int mn_wpas_disable_prov() {
    char reply[kWpasReplySize];
    return mn_conabs_send_text("MESHON_CONFIG disable_prov \n", reply, 6);
}

// The address is copied under the lock because the send that follows runs without it. A null peer
// and a refused command both end in disable_prov and 0.
int mn_wpas_connect(mn_p2p_neighbor *peer) {
    if (peer != nullptr) {
        uint8_t a[6];
        mn_conabs_lock();
        memcpy(a, peer->p2p_neighbor, 6);
        mn_conabs_unlock();
        char cmd[160], reply[kWpasReplySize];
        snprintf(cmd, sizeof(cmd), "MESHON_CONFIG connect %s %02X:%02X:%02X:%02X:%02X:%02X\n",
                 meshonEscnData.wifi_ssid, a[0], a[1], a[2], a[3], a[4], a[5]);
        mn_conabs_send_text(cmd, reply, 6);
        if (strncmp(reply, "OK", 2) == 0) {
            CONAB_LOGD("##########################################\n");
            CONAB_LOGD("[TRY CONNECT] info[%s:%d\n", __FILE__, __LINE__);
            CONAB_LOGD("##########################################\n");
            return 1;
        }
    }
    mn_wpas_disable_prov();
    return 0;
}

// Builds an own group for policy 2, at most once until `invoked` is cleared. Old networks and
// groups go first, then the source configuration, then the end of the search, then the new group.
// State 9 with joinTimer waits for the group-started event. The result is 1 also when nothing was
// done.
int mn_src_invoke() {
    CONAB_LOGD("Going to invoke SRC policy: %d invoked: %d\n", meshonEscnData.sd_policy,
               meshonEscnData.invoked);
    if (meshonEscnData.sd_policy != 2 || meshonEscnData.invoked) return 1;
    mn_conabs_wpas_removeall();
    // This clears `invoked`, so the flag has to be set after it, further down.
    mn_conabs_remove_group();
    meshonEscnData.ispeer = 0;
    sendUntilOk("MESHON_CONFIG src_config \n", 5, 10);
    CONAB_LOGD("config success\n");
    mn_conabs_wpas_stop_find();
    sendUntilOk("P2P_GROUP_ADD persistent=0\n", 5, 10);
    meshonEscnData.invoked = 1;
    CONAB_LOGD("##########################################\n");
    CONAB_LOGD("[GROUP ADD] info[%s:%d\n", __FILE__, __LINE__);
    CONAB_LOGD("##########################################\n");
    mn_conabs_timer_set(&meshonEscnData.joinTimer, kJoinMs);
    meshonEscnData.status = 9;
    return 1;
}

// Policy 0: the first enabled group owner in the list wins and ends the search. Otherwise the
// first enabled peer that passes the address test, has completed discovery and has version 0 or 1
// is taken; as the list descends, that is the highest such address. A client found early is still
// replaced by an owner further on.
mn_p2p_neighbor *mn_conabs_get_wpas_peer_to_connect() {
    mn_conabs_lock();
    mn_p2p_neighbor *best = nullptr;
    for (mn_p2p_neighbor *p = meshonEscnData.p2p_neighbor_list; p != nullptr; p = p->next) {
        if (!p->meshon_enabled) continue;
        if (p->isgo) {
            best = p;
            break;
        }
        if (best == nullptr && meshonEscnLargerMacLeft(p->p2p_neighbor, meshonEscnData.myMac) &&
            p->status == MN_PEER_SD_COMPLETE && p->sd_info.ver <= 1)
            best = p;
    }
    if (best != nullptr) {
        const uint8_t *a = best->p2p_neighbor;
        CONAB_LOGD("[INFO] we are connecting to %x:%x:%x:%x:%x:%x\n", a[0], a[1], a[2], a[3], a[4],
                   a[5]);
    }
    mn_conabs_unlock();
    return best;
}

// Policy 1: gives the target only if the sink was accepted and the target is both listed and
// enabled; each other case logs its reason and gives null, so the next pass asks again.
mn_p2p_neighbor *mn_conabs_get_wpas_peer_to_connect_wfd() {
    mn_conabs_lock();
    const uint8_t *t = meshonEscnData.sd_target;
    CONAB_LOGD("[debug] accept[%d] target[%x:%x:%x:%x:%x:%x]", meshonEscnData.wfd_accept, t[0],
               t[1], t[2], t[3], t[4], t[5]);
    mn_p2p_neighbor *p = nullptr;
    if (!meshonEscnData.wfd_accept) {
        CONAB_LOGD("[wfd skip condition] - sink_accept zero\n");
    } else if ((p = mn_conabs_get_wpas_peer(t)) == nullptr) {
        CONAB_LOGD("[wfd skip condition] - Can't find %x:%x:%x:%x:%x:%x", t[0], t[1], t[2], t[3],
                   t[4], t[5]);
    } else if (p->meshon_enabled) {
        CONAB_LOGD("[wfd skip condition] - meshon_enabled\n");
    } else {
        CONAB_LOGD("[wfd skip condition] - meshon_diabled\n");
        p = nullptr;
    }
    mn_conabs_unlock();
    return p;
}

// Waits for the target to appear as a group owner. While it is listed, each of the first three
// time-outs starts another search and 10 more seconds; the fourth gives up. A target that isn't
// listed is given up at the first time-out. `allow_partial` also accepts an owner whose address
// matches only in part.
mn_p2p_neighbor *mn_conabs_get_wpas_peer_to_connect_nfc(int allow_partial) {
    uint8_t t[6];
    mn_conabs_lock();
    memcpy(t, meshonEscnData.sd_target, 6);
    CONAB_LOGD("CHECK SD Target %x:%x:%x:%x:%x:%x", t[0], t[1], t[2], t[3], t[4], t[5]);
    bool listed = mn_conabs_get_wpas_peer(t) != nullptr;
    mn_conabs_unlock();
    if (timerFired(&meshonEscnData.sdOndemandTimer)) {
        CONAB_LOGD("TIMEOUT To Connect %x:%x:%x:%x:%x:%x cnt: %d", t[0], t[1], t[2], t[3], t[4],
                   t[5], g_nfcTimeouts);
        if (listed && g_nfcTimeouts < 3) {
            ++g_nfcTimeouts;
            mn_conabs_wpas_find_social_force();
            mn_conabs_timer_set(&meshonEscnData.sdOndemandTimer, 10000);
        } else {
            // The event tells the two failures apart: listed but silent, or not seen at all. The
            // reset that follows lets later passes start without this attempt's flags.
            raiseAddr(listed ? CB_MESHON_HSL_EVENT_NEIGHBOR_NOT_RESPOND
                             : CB_MESHON_HSL_EVENT_NEIGHBOR_DISAPPEAR,
                      0, t);
            meshonEscnData.sd_proceed = 1;
            meshonEscnData.notified = meshonEscnData.invoked = meshonEscnData.ispeer = 0;
            mn_conabs_wpas_flush();
            mn_conabs_wpas_removeall();
            markAllLost();
            mn_conabs_timer_unset(&meshonEscnData.sdOndemandTimer);
            g_nfcTimeouts = 0;
        }
    }
    mn_conabs_lock();
    // Looked up again because the lock was released in between and the earlier result may be out
    // of date.
    mn_p2p_neighbor *p = mn_conabs_get_wpas_peer(t);
    mn_p2p_neighbor *chosen = p != nullptr && p->isgo ? p : nullptr;
    if (p == nullptr) {
        CONAB_LOGD("Can't find %x:%x:%x:%x:%x:%x sim: %d", t[0], t[1], t[2], t[3], t[4], t[5],
                   allow_partial);
        for (mn_p2p_neighbor *q = meshonEscnData.p2p_neighbor_list; allow_partial && q;
             q = q->next) {
            const uint8_t *a = q->p2p_neighbor;
            // Only bytes 2 to 4 are compared: target 02:11:22:33:44:55 matches an owner
            // 06:99:22:33:44:77.
            if (!q->isgo || memcmp(a + 2, t + 2, 3) != 0) continue;
            CONAB_LOGD("FOUND MATCHING PAPRTIAL  %x:%x:%x:%x:%x:%x ~~ %x:%x:%x:%x:%x:%x", t[0],
                       t[1], t[2], t[3], t[4], t[5], a[0], a[1], a[2], a[3], a[4], a[5]);
            // The target takes the address found, so the next exact lookup succeeds.
            memcpy(meshonEscnData.sd_target, a, 6);
            chosen = q;
            break;
        }
    }
    mn_conabs_unlock();
    return chosen;
}

// Returns null on each path, because here the own device makes the group through mn_src_invoke and
// nobody is connected to. If all targets have answered, that happens at once; otherwise the
// on-demand timer must run out first, and the group is made if at least one has answered.
mn_p2p_neighbor *mn_conabs_get_wpas_peer_to_connect_ondemand() {
    std::vector<std::vector<uint8_t>> list = targets();
    if (list.empty()) return nullptr;
    int valid = 0;
    mn_conabs_lock();
    for (const auto &t : list) {
        const uint8_t *a = t.data();
        mn_p2p_neighbor *p = mn_conabs_get_wpas_peer(a);
        if (p == nullptr) {
            CONAB_LOGD("Couldn't find dev %x:%x:%x:%x:%x:%x Discard\n", a[0], a[1], a[2], a[3],
                       a[4], a[5]);
        } else if (p->ondemand_acked && p->sd_info.tid_resp >= p->sd_info.tid_req_ondemand) {
            CONAB_LOGD("==========================================\n");
            CONAB_LOGD("Found Valid Peer %x:%x:%x:%x:%x:%x\n", a[0], a[1], a[2], a[3], a[4], a[5]);
            CONAB_LOGD("==========================================\n");
            ++valid;
        } else if (p->stat_sd_success > 0) {
            CONAB_LOGD(
                "We are connecting to Non-MeshOn Device or Fileshare Device with wrong "
                "connection password tidout: %d tidin: %d\n",
                p->sd_info.tid_req, p->sd_info.tid_resp);
        }
    }
    mn_conabs_unlock();
    if (valid == static_cast<int>(list.size())) {
        int64_t remained = mn_conabs_timer_remained(&meshonEscnData.sdOndemandTimer);
        CONAB_LOGD("Timer Remained - allv %d\n", static_cast<int>(remained));
        mn_src_invoke();
        if (remained <= 0) CONAB_LOGD("ToDo remain time is less than zero\n");
        // The stations get the rest of the on-demand time but no less than 20 seconds: 25000 left
        // gives 25000, while 5000 or a negative rest gives 20000.
        mn_conabs_timer_set(&meshonEscnData.waitAssocTimer,
                            remained > 19999 ? static_cast<uint32_t>(remained) : kOnDemandAssocMs);
        return nullptr;
    }
    if (!timerFired(&meshonEscnData.sdOndemandTimer)) return nullptr;
    for (const auto &t : list) {
        mn_conabs_lock();
        mn_p2p_neighbor *p = mn_conabs_get_wpas_peer(t.data());
        // Both facts are read under the lock and the events raised after it. A target that is
        // listed and enabled gets no event here.
        bool listed = p != nullptr, enabled = listed && p->meshon_enabled;
        mn_conabs_unlock();
        if (!listed)
            raiseAddr(CB_MESHON_HSL_EVENT_NEIGHBOR_DISAPPEAR, 0, t.data());
        else if (!enabled)
            raiseAddr(CB_MESHON_HSL_EVENT_NEIGHBOR_NOT_RESPOND, 0, t.data());
    }
    if (valid > 0) {
        mn_src_invoke();
        mn_conabs_timer_set(&meshonEscnData.waitAssocTimer, kOnDemandAssocMs);
    } else {
        CONAB_LOGD("CB_MESHON_HSL_EVENT_MULTIFORM_FAILURE\n");
        raiseAddr(CB_MESHON_HSL_EVENT_MULTIFORM_FAILURE, 0, nullptr);
        backToGeneral();
    }
    // Stopped in both cases, so the same expiry isn't handled again on the next pass.
    mn_conabs_timer_unset(&meshonEscnData.sdOndemandTimer);
    return nullptr;
}

void mn_do_connect() {
    int status = meshonEscnData.status;
    // In these states an invitation, a join or a group is already under way; a second attempt
    // would disturb it.
    if (status == 6 || status == 9 || status == 10) return;
    mn_p2p_neighbor *candidate = nullptr;
    switch (meshonEscnData.sd_policy) {
        case 0:
            candidate = mn_conabs_get_wpas_peer_to_connect();
            break;
        case 1:
            candidate = mn_conabs_get_wpas_peer_to_connect_wfd();
            break;
        case 4:
            // Under policy 4 nothing is chosen unless this device acts as the peer; policy 2
            // without that role goes to the on-demand choice instead.
            if (meshonEscnData.ispeer == 1) candidate = mn_conabs_get_wpas_peer_to_connect_nfc(1);
            break;
        case 2:
            candidate = meshonEscnData.ispeer == 1 ? mn_conabs_get_wpas_peer_to_connect_nfc(0)
                                                   : mn_conabs_get_wpas_peer_to_connect_ondemand();
            break;
        default:
            break;
    }
    const MnConnectionType &type = meshonEscnData.connection_type;
    if (type.method == 0 && candidate != nullptr) {
        // The result isn't used: after a refusal state 6 lasts until invTimer runs out, and 4
        // seconds later state 1 allows a new attempt.
        mn_wpas_connect(candidate);
        mn_conabs_timer_set(&meshonEscnData.invTimer, kInvMs);
        meshonEscnData.status = 6;
    } else if (type.method == 1 && type.interactive_triggered) {
        const uint8_t *m = type.hexmac;
        char cmd[64], reply[kWpasReplySize];
        snprintf(cmd, sizeof(cmd), "P2P_CONNECT %02x:%02x:%02x:%02x:%02x:%02x pbc", m[0], m[1],
                 m[2], m[3], m[4], m[5]);
        mn_conabs_send_text(cmd, reply, 3);
        // Only an accepted command starts the join wait. The trigger isn't cleared here, so after
        // a refusal the command is sent again on the next step while the trigger stays set.
        if (strncmp(reply, "OK", 2) == 0) {
            mn_conabs_timer_set(&meshonEscnData.joinTimer, kJoinMs);
            meshonEscnData.status = 9;
        } else {
            meshonEscnData.status = 1;
        }
    }
}

void mn_conabs_wpas_connect_step() { mn_do_connect(); }

// Runs at most one branch per call, chosen by state and policy, and each branch reads only the
// timer that belongs to its state. A timer left over from another state therefore has no effect.
void mn_conabs_wpas_timer_check() {
    MeshonEscnData &d = meshonEscnData;
    if (d.status == 9 && timerFired(&d.joinTimer)) {
        if (d.sd_policy == 2) {
            CONAB_LOGD("Fail to Connect Retry -- jointing\n");
            printf("Fail to Connect Retry -- jointing\n");
            d.notified = 0;
        }
        // A count of 0 becomes 1 here, so the first time-out already removes the group and the
        // networks and starts the count again.
        if (++d.connection_trial_cnt > 0) {
            mn_conabs_wpas_removeall();
            mn_conabs_remove_group();
            mn_conabs_wpas_flush();
            d.connection_trial_cnt = 0;
        }
        d.status = 1;
        if (d.sd_policy == 1) {
            mn_conabs_wpas_flush();
            mn_conabs_wpas_removeall();
            markAllLost();
            raiseAddr(CB_MESHON_HSL_EVENT_CONNECTION_FAILURE, 0, nullptr);
            mn_conabs_lock();
            // With no target and no acceptance left, the policy 1 choice gives null until both are
            // set anew.
            mn_init_sd_target_addrs();
            d.wfd_accept = 0;
            mn_conabs_unlock();
        }
    } else if (d.status == 10 && d.sd_policy == 3 && timerFired(&d.waitAssocTimer)) {
        CONAB_LOGD("Expire WATIMER\n");
        MNHLDisconnect();
        mn_conabs_wpas_removeall();
        markAllLost();
        raiseAddr(CB_MESHON_HSL_EVENT_DISCONNECTED, 1, nullptr);
        d.status = 0;
    } else if (d.status == 10 && d.sd_policy == 2 && timerFired(&d.waitAssocTimer)) {
        // Policy 2 has waited long enough for its stations: each target without a connection gets
        // an event of its own. The group stays up in each case; only when nobody joined does
        // discovery go back to the general mode.
        std::vector<std::vector<uint8_t>> list = targets();
        CONAB_LOGD("ToDo: Does every responded target connect? target_cnt: %d\n",
                   static_cast<int>(list.size()));
        int connected = 0;
        for (const auto &t : list) {
            const uint8_t *a = t.data();
            int state = 0;  // 0 unlisted, 1 listed, 2 connected
            mn_conabs_lock();
            for (mn_p2p_neighbor *p = d.p2p_neighbor_list; p != nullptr; p = p->next) {
                const uint8_t *b = p->p2p_neighbor;
                // All bytes but the first must agree, so 02:11:22:33:44:55 also finds a peer
                // listed as 06:11:22:33:44:55.
                if (memcmp(a + 1, b + 1, 4) == 0 && a[5] == b[5]) {
                    state = p->connected ? 2 : 1;
                    break;
                }
            }
            mn_conabs_unlock();
            if (state == 2) {
                CONAB_LOGD("Device %x:%x:%x:%x:%x:%x Connected\n", a[0], a[1], a[2], a[3], a[4],
                           a[5]);
                ++connected;
            } else if (state == 1) {
                CONAB_LOGD("Device %x:%x:%x:%x:%x:%x Not Connected\n", a[0], a[1], a[2], a[3], a[4],
                           a[5]);
                raiseAddr(CB_MESHON_HSL_EVENT_NEIGHBOR_NOT_RESPOND, 1, a);
            } else {
                CONAB_LOGD("Device %x:%x:%x:%x:%x:%x not found\n", a[0], a[1], a[2], a[3], a[4],
                           a[5]);
                raiseAddr(CB_MESHON_HSL_EVENT_NEIGHBOR_DISAPPEAR, 1, a);
            }
        }
        if (connected == 0) backToGeneral();
    } else if (d.status == 6 && timerFired(&d.invTimer)) {
        CONAB_LOGD("NO RESP RECEIVED CANCEL THE INV\n");
        if (d.sd_policy == 2) {
            CONAB_LOGD("1.Fail to Connect Retry[%d] -- connecting\n", d.connection_trial_cnt);
            d.notified = 0;
        } else {
            CONAB_LOGD("2.Fail to Connect Retry[%d] -- connecting\n", d.connection_trial_cnt);
        }
        d.status = 1;
    }
    // Keeps a state change made here from being logged as a change by the next supplicant event.
    d.last_status = d.status;
}

int mn_handle_groups_started(mnc_arg_buf *list) {
    dump_mnc_arg_buf(list);
    // Owner or client of this group: set from every start, cleared when the group goes.
    meshonEscnData.be_go = get_idx_mnc_arg_buf(list, "GO") >= 0 ? 1 : 0;
    if (const char *ssid = optValue(list, "ssid")) {
        CONAB_LOGD("ssid is %s \n", ssid);
        CONAB_LOGD("has local ssid\n");
        CONAB_LOGD("strlen %d\n", static_cast<int>(strlen(ssid)));
        // The SSID token still has its opening quote. The comparison then covers just the length
        // of wifi_ssid, so the closing quote or a longer name doesn't matter.
        if (*ssid == '"') ++ssid;
        CONAB_LOGD("ssid is %s should be %s\n", ssid, meshonEscnData.wifi_ssid);
        if (strncmp(ssid, meshonEscnData.wifi_ssid, strlen(meshonEscnData.wifi_ssid)) != 0) {
            CONAB_LOGE("it's worng SSID never asked\n");
            return 1;
        }
    }
    // The interface name is the token after the event word: "<3>P2P-GROUP-STARTED p2p-wlan0-0 GO
    // ..." gives "p2p-wlan0-0".
    int at = get_idx_mnc_arg_buf(list, "P2P-GROUP-STARTED");
    if (at >= 0 && at + 1 < list->argc) {
        snprintf(meshonEscnData.netifname, sizeof(meshonEscnData.netifname), "%s",
                 list->argv[at + 1]);
        CONAB_LOGD("NETIF Found: %s\n", meshonEscnData.netifname);
    } else {
        meshonEscnData.netifname[0] = '\0';
        CONAB_LOGD("NETIF NOT Found\n");
    }
    const char *f = optValue(list, "freq");
    int freq = f != nullptr ? static_cast<int>(strtol(f, nullptr, 10)) : 0;
    CONAB_LOGD("GO FREQ = [%d]\n", freq);
    mn_conabs_wpas_stop_find();
    meshonEscnData.connection_trial_cnt = 0;
    if (const char *go = optValue(list, "go_dev_addr")) {
        uint8_t a[6];
        // 17 is six pairs of digits and five colons. An address that fails leaves the old goAddr
        // in place. This has to precede the event below, which copies goAddr.
        if (strlen(go) == 17 && mn_conabs_tool_hwaddr_aton(go, a) == MN_OK)
            memcpy(meshonEscnData.goAddr, a, 6);
        CONAB_LOGD("Connected with GO %s \n", go);
    }
    meshonEscnData.status = 10;
    MNHLEvent ev{};
    ev.code = CB_MESHON_HSL_EVENT_CONNECTED;
    ev.role = static_cast<uint32_t>(meshonEscnData.be_go);
    memcpy(ev.go_addr, meshonEscnData.goAddr, 6);
    memcpy(ev.own_addr, meshonEscnData.myMac, 6);
    // Copies the full size of the event field, so netifname must be at least as large.
    memcpy(ev.group_ifname, meshonEscnData.netifname, sizeof(ev.group_ifname));
    mn_conabs_do_notify_event(&ev);
    mn_conabs_timer_unset(&meshonEscnData.sdOndemandTimer);
    // Policy 2 is left out because its on-demand choice sets waitAssocTimer itself, with a longer
    // span that must not be shortened here.
    if (meshonEscnData.be_go && meshonEscnData.sd_policy != 2) {
        CONAB_LOGD("Set WATIMER\n");
        mn_conabs_timer_set(&meshonEscnData.waitAssocTimer, kAssocMs);
    }
    if (meshonEscnData.sd_policy == 2) meshonEscnData.notified = 0;
    // 2412, 2437 and 2462 MHz are channels 1, 6 and 11, the social channels. An owner on another
    // frequency starts a 10 second social search; a missing freq counts as 0 and does so too.
    if (meshonEscnData.be_go && freq != 2412 && freq != 2437 && freq != 2462) {
        CONAB_LOGD(">>>>>>>>>>>>>>>>>>> F_S <<<<<<<<<<<<<<<<\n");
        mn_conabs_wpas_find_social_timeout(10);
    } else {
        CONAB_LOGD(">>>>>>>>>>>>>>>>>>> F_E <<<<<<<<<<<<<<<<\n");
    }
    return 1;
}

// Acts only in states 1 and 10 and returns 0 otherwise, without raising an event. An owner cleans
// up, reports with role 1 and ends in state 0; a client reports first, marks the owner lost and
// ends in state 1, from which it may connect again.
int mn_handle_groups_removed(mnc_arg_buf *list) {
    int status = meshonEscnData.status;
    if (status != 1 && status != 10) return 0;
    CONAB_LOGD("Del WATIMER\n");
    mn_conabs_timer_unset(&meshonEscnData.waitAssocTimer);
    dump_mnc_arg_buf(list);
    uint32_t code = CB_MESHON_HSL_EVENT_DISCONNECTED;
    const char *reason = optValue(list, "reason");
    // Compares 13 characters without regard to case, the full length of the word, so text after it
    // is allowed.
    if (reason != nullptr && strncasecmp(reason, "FREQ_CONFLICT", 13) == 0) {
        CONAB_LOGD("Freq Conflict: group removed!\n");
        code = CB_MESHON_HSL_EVENT_DISCONNECTED_FREQ_CONFLICT;
    }
    int policy = meshonEscnData.sd_policy;
    if (meshonEscnData.be_go) {
        printf("[INFO] GO REMOVE");
        MNHLDisconnect();
        mn_conabs_wpas_removeall();
        markAllLost();
        raiseAddr(code, 1, nullptr);
        meshonEscnData.status = 0;
        if (policy == 2) {
            MNHLSetSdPolicy(2);
            mn_conabs_timer_unset(&meshonEscnData.sdOndemandTimer);
        }
    } else {
        CONAB_LOGD("###[INFO] GC REMOVE without CONNECTION LOST\n");
        CONAB_LOGD("[INFO] NOTIFY\n");
        raiseAddr(code, 0, nullptr);
        meshonEscnData.status = 0;
        if (policy == 4) {
            meshonEscnData.ispeer = 0;
            mn_conabs_lock();
            mn_init_sd_target_addrs();
            mn_conabs_unlock();
            mn_conabs_timer_unset(&meshonEscnData.sdOndemandTimer);
        }
        if (policy == 2) {
            MNHLSetSdPolicy(2);
            mn_conabs_timer_unset(&meshonEscnData.sdOndemandTimer);
        }
        // Raises a lost event for the former owner if it is still listed; markAllLost raises none
        // itself.
        mn_conabs_lost_peer(meshonEscnData.goAddr);
        markAllLost();
        MNHLDisconnect();
        meshonEscnData.connection_trial_cnt = 0;
        meshonEscnData.status = 1;
        mn_conabs_wpas_removeall();
    }
    // Cleared last, since the branch above depends on which side this device was on.
    meshonEscnData.be_go = 0;  // no group is owned any more
    return 1;
}

int mn_handle_invitation_result(mnc_arg_buf *list) {
    dump_mnc_arg_buf(list);
    const char *s = optValue(list, "status");
    // A missing status becomes -1 and so counts as a failure, not as the 0 that means success.
    int result = s != nullptr ? static_cast<int>(strtol(s, nullptr, 10)) : -1;
    CONAB_LOGD("INV RESULT=%d\n", result);
    if (meshonEscnData.status == 6 && s != nullptr && result == 0) {
        CONAB_LOGD("[EVT HANDLE] WPAS_P2P_EVENT_INVITATION_RESULT SUCCESS\n");
        // The next wait is armed before state 9 is entered, so the state has a way out if the
        // group never starts.
        mn_conabs_timer_set(&meshonEscnData.joinTimer, kJoinMs);
        mn_conabs_timer_unset(&meshonEscnData.invTimer);
        meshonEscnData.status = 9;
        return 1;
    }
    if (result != 0) CONAB_LOGD("Connection Fail result:%d\n", result);
    CONAB_LOGD("[INVITE FAIL] GO RETRY\n");
    meshonEscnData.status = 1;
    if (meshonEscnData.sd_policy == 1) {
        CONAB_LOGD("[INVITE FAIL] RESET TARGET\n");
        mn_conabs_lock();
        mn_init_sd_target_addrs();
        meshonEscnData.wfd_accept = 0;
        mn_conabs_unlock();
    }
    return 0;
}

}  // extern "C"
