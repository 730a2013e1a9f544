// Neighbour beacons: forming, sending (the beacon thread and its states), receiving, the neighbour
// update rules, the ageing with its liveness probe, and the bye beacons. A beacon is taken only
// when its address field is the address it came from, so that no host can speak for another:
// remove it from the list, end the group with a forged bye of the owner, or have the seven
// answers sent to an address it names.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "wifidirect/engine/mn_api_app_reg_manager.h"
#include "wifidirect/engine/mn_api_common_func.h"
#include "wifidirect/engine/mn_api_connectivity_manager.h"
#include "wifidirect/engine/mn_api_neighbor_manager.h"
#include "wifidirect/engine/mn_api_sa_meta_manager.h"
#include "wifidirect/engine/mn_client.h"
#include "wifidirect/engine/mn_client_tcp.h"
#include "wifidirect/engine/mn_client_transfer.h"
#include "wifidirect/engine/mn_conabs_drv_ctrl.h"

namespace {

// Nothing has to listen on this port: mn_client_ping_host takes a refused connection as proof that
// the host is up, just like an accepted one.
constexpr int kPingPort = 3;
constexpr int kPingWaitMs = 3000;
constexpr long kBurstGapUs = 150000;
// Compared with differences of mn_client_now(), so it is in that clock's unit, unlike the two
// constants above, which are in milliseconds and microseconds.
constexpr double kNoNeighbourReset = 60.0;

// When set, it replaces the whole built-in check in mn_client_Is_live_neighbor; null selects the
// built-in one.
int (*g_probe)(const mn_neighbor_node *) = nullptr;

// Copies the node while the list is held, so the caller can go on using it after the guard is gone
// and even after the application is removed. When the tag is not registered, *out is left
// untouched.
bool copyApp(uint16_t apptag, mn_app_node *out) {
    MnAppListGuard hold;
    const mn_app_node *a = mn_api_app_reg_manager_find_by_apptag(apptag);
    if (a == nullptr) return false;
    *out = *a;
    return true;
}

// Sleeps in slices so that an exit is seen within 100 ms.
void sleepUnlessExiting(long microseconds) {
    while (microseconds > 0 && !mn_client_is_exiting()) {
        // A wait of 250000 is slept as 100000, 100000 and 50000, with the exit flag read before
        // each slice.
        long slice = microseconds < 100000 ? microseconds : 100000;
        usleep(static_cast<useconds_t>(slice));
        microseconds -= slice;
    }
}

// The address must already be in network byte order; only the port is converted here.
sockaddr_in beaconAddress(uint32_t ip) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(BCN_PORT);
    to.sin_addr.s_addr = ip;
    return to;
}

// A negative socket means "send nothing", which the beacon thread uses when it has no broadcast
// address. Forming the beacon takes bcn_status_lock and then nbr_lock, so call this with neither
// of them held. A failed or short send is only logged.
void sendBeacon(int sock, const sockaddr_in *to, uint32_t seq, const mn_app_node &app) {
    if (sock < 0) return;
    uint8_t beacon[MN_BEACON_SIZE];
    mn_client_form_idls_beacon_struct(beacon, seq, &app);
    mn_util_pkt_bidirection_cryption(beacon, sizeof beacon);
    if (sendto(sock, beacon, sizeof beacon, MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(to),
               sizeof *to) != static_cast<ssize_t>(sizeof beacon))
        MN_WARN("[CHK NET]send beacon\n");
}

// Records when a neighbour came or went. An arrival creates the record if there is none; a
// departure only marks an existing one and ignores is_go. It takes connectivity_lock itself, and
// the callers here release nbr_lock first, so the two locks are not nested.
void stampConnectivity(const uint8_t *mac, bool in, uint8_t is_go) {
    pthread_mutex_lock(&mc.connectivity_lock);
    mn_connectivity_node *c = mn_api_connectivity_manager_find_by_cmp_mac(mac);
    if (!in) {
        if (c != nullptr) {
            c->est_flg = 0;
            mn_conn_stamp(&c->nbr_out_time);
        }
    } else if (c != nullptr) {
        c->est_flg = 1;
        c->is_go = is_go;
        mn_conn_stamp(&c->nbr_in_time);
        memcpy(c->est_con_mac, mac, 6);
    } else {
        mn_connectivity_node record{};
        record.est_flg = 1;
        record.is_go = is_go;
        mn_conn_stamp(&record.nbr_in_time);
        memcpy(record.est_con_mac, mac, 6);
        mn_api_connectivity_manager_add(&record);
    }
    pthread_mutex_unlock(&mc.connectivity_lock);
}

// Resets from different threads are serialised by nbr_update_lock. The callers here hold no
// nbr_lock at this point.
void resetNetwork() {
    pthread_mutex_lock(&mc.nbr_update_lock);
    mn_client_reset_network_stat();
    pthread_mutex_unlock(&mc.nbr_update_lock);
}

// Removes the node of this key, if it is still there; 1 when removed.
int removeByKey(const uint8_t *mac, uint16_t apptag) {
    pthread_mutex_lock(&mc.nbr_lock);
    mn_neighbor_node *n = mn_api_neighbor_manager_find_by_key(mac, apptag);
    int rc = n != nullptr && mn_api_neighbor_manager_del_by_cur_node(n) == MN_OK ? 1 : 0;
    pthread_mutex_unlock(&mc.nbr_lock);
    return rc;
}

// The address is in network order, so ntohl is needed to bring the last octet into the low byte. A
// last octet of 1 is what marks a new neighbour as group owner (is_go).
bool endsInOne(uint32_t ip) { return (ntohl(ip) & 0xFF) == 1; }

// Runs the test and the change of the beacon state under one lock, so no other thread can alter
// the state between them. The callback must work on the pointer it gets and not call
// mn_client_get_bcn_status, which takes the same lock. Logging waits until the lock is released.
int withBcnStatus(int (*change)(int *status)) {
    pthread_mutex_lock(&mc.bcn_status_lock);
    int before = mc.bcn_status;
    int rc = change(&mc.bcn_status);
    int after = mc.bcn_status;
    pthread_mutex_unlock(&mc.bcn_status_lock);
    if (after != before) MN_INFO("[## MN_BEACON_STAT ##] ==[%d]==\n", after);
    return rc;
}

// The bye beacons of the applications given, each seven times to the broadcast address.
void sendByes(const std::vector<mn_app_node> &apps, bool indexed) {
    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    if (sock < 0) {
        MN_FATAL("socket create error\n");
        return;
    }
    int on = 1;
    if (setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0) {
        close(sock);
        MN_FATAL("reuseaddr opt error\n");
        return;
    }
    if (setsockopt(sock, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) < 0) {
        close(sock);
        MN_FATAL("broadcast opt error\n");
        return;
    }
    in_addr bcast{};
    if (inet_pton(AF_INET, g_broadcast_ip, &bcast) != 1) {
        MN_WARN("[BYE] no broadcast address, no bye beacon\n");
    } else {
        sockaddr_in to = beaconAddress(bcast.s_addr);
        for (size_t i = 0; i < apps.size(); ++i) {
            // Setting leaving on a private copy makes the formed beacon carry the leaving status
            // whatever the beacon state is. When indexed, the sequence field holds the position in
            // the list (0, 1, 2 and so on), otherwise 0.
            mn_app_node app = apps[i];
            app.leaving = 1;
            for (int k = 0; k < MN_BEACON_REPEAT; ++k)
                sendBeacon(sock, &to, indexed ? static_cast<uint32_t>(i) : 0, app);
        }
    }
    usleep(100000);
    close(sock);
}

// Marks the registered node itself, so beacons built later from copies of the list say leaving
// too. The tag is looked up again because the caller holds only a copy and the application may be
// gone by now.
void setLeaving(uint16_t apptag) {
    MnAppListGuard hold;
    mn_app_node *a = mn_api_app_reg_manager_find_by_apptag(apptag);
    if (a != nullptr) a->leaving = 1;
}

}  // namespace

extern "C" {

void mn_client_set_liveness_probe(int (*probe)(const mn_neighbor_node *)) { g_probe = probe; }

// Gives the minimum of the own operation type and the first two digits of each neighbour's opdev.
// With an own type of 5 and neighbours "0301" and "0702" the result is 3. A node without two
// leading digits is skipped.
int mn_client_get_com_op_type_from_all_neighbor(void) {
    int lowest = mn_client_get_my_device_oper_type();
    pthread_mutex_lock(&mc.nbr_lock);
    for (const mn_neighbor_node *n = mc.nbr_head; n != nullptr; n = n->next) {
        char a = n->opdev[0], b = n->opdev[1];
        if (a < '0' || a > '9' || b < '0' || b > '9') continue;
        int v = (a - '0') * 10 + (b - '0');
        if (v < lowest) lowest = v;
    }
    pthread_mutex_unlock(&mc.nbr_lock);
    return lowest;
}

// Writes the beacon in plain form; each sender encrypts it afterwards, in place. The buffer must
// hold MN_BEACON_SIZE bytes. Clearing it first leaves every unused byte zero, which also ends the
// name.
void mn_client_form_idls_beacon_struct(uint8_t *out, uint32_t seq, const mn_app_node *app) {
    if (out == nullptr || app == nullptr) return;
    memset(out, 0, MN_BEACON_SIZE);
    out[0] = MN_BEACON_TYPE;
    memcpy(out + MN_BCN_OFF_TEXT, MN_BEACON_TEXT, sizeof MN_BEACON_TEXT - 1);
    mn_client_put_be32(out + MN_BCN_OFF_SEQ, seq);
    memcpy(out + MN_BCN_OFF_IP, &mc.my_ip, 4);
    memcpy(out + MN_BCN_OFF_MAC, mc.my_mac, 6);
    uint8_t status = MN_BEACON_PRESENT;
    // One of three conditions is enough for the leaving status: the engine is exiting, the state
    // is bye, or this one application is going. The last lets a single application leave while the
    // others stay present.
    if (mn_client_is_exiting() || mn_client_get_bcn_status() == MN_BCN_BYE || app->leaving) {
        if (app->leaving) MN_INFO("setting exit flag\n");
        status = MN_BEACON_LEAVING;
    }
    out[MN_BCN_OFF_STATUS] = status;
    mn_client_put_be32(out + MN_BCN_OFF_INDEX, static_cast<uint32_t>(mc.meta_cur_index));
    // Two digits of the lowest operation type, then two of the own device type: 3 and 12 give
    // "0312". The copy below leaves out the terminating zero.
    char opdev[16];
    snprintf(opdev, sizeof opdev, "%02d%02d", mn_client_get_com_op_type_from_all_neighbor() % 100,
             mn_client_get_my_device_type() % 100);
    memcpy(out + MN_BCN_OFF_OPDEV, opdev, strlen(opdev));
    // High byte first, to match mn_client_be16 on the receiving side: tag 0x1234 is sent as 0x12,
    // 0x34.
    out[MN_BCN_OFF_TAG] = static_cast<uint8_t>(app->apptag >> 8);
    out[MN_BCN_OFF_TAG + 1] = static_cast<uint8_t>(app->apptag);
    memcpy(out + MN_BCN_OFF_UID, app->app_uid, 16);
    size_t n = strnlen(app->app_msg, sizeof app->app_msg - 1);
    memcpy(out + MN_BCN_OFF_NAME, app->app_msg, n);
}

// Stores the socket in mc.sock_bcn only once it is bound; on failure the field is not touched.
int mn_client_init_bcn_socket(void) {
    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    if (sock < 0) {
        MN_FATAL("error exit\n");
        return MN_FAIL;
    }
    int on = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // The one-second receive timeout lets the receive thread look at the exit flag when no beacons
    // arrive.
    timeval tv{1, 0};
    setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in any = beaconAddress(htonl(INADDR_ANY));
    if (bind(sock, reinterpret_cast<sockaddr *>(&any), sizeof any) < 0) {
        close(sock);
        MN_FATAL("error exit\n");
        return MN_FAIL;
    }
    mc.sock_bcn = sock;
    return MN_OK;
}

// The first missing item decides the result. The beacon thread clears these fields when it starts
// over, so datagrams are dropped until the own address, broadcast address and MAC are known again.
int mn_client_self_check_net_stat(void) {
    static const uint8_t kZero[6] = {};
    if (mc.my_ip == 0) {
        MN_WARN("ip is not allocated[%u]\n", mc.my_ip);
        return MN_NET_NO_IP;
    }
    if (mc.my_bcast == 0) {
        MN_WARN("broadcast ip is not allocated[%u]\n", mc.my_bcast);
        return MN_NET_NO_BROADCAST;
    }
    if (memcmp(mc.my_mac, kZero, 6) == 0) {
        MN_WARN("mac addr is not allocated\n");
        return MN_NET_NO_MAC;
    }
    return MN_OK;
}

void mn_client_handle_bcn_datagram(uint8_t *data, int length, const sockaddr_in *sender) {
    if (data == nullptr || sender == nullptr) return;
    if (mn_client_self_check_net_stat() != MN_OK) {
        MN_WARN("[#NG]self network check\n");
        return;
    }
    // The fields are read at fixed offsets further on, so the exact length has to be settled
    // before anything is decoded.
    if (length != MN_BEACON_SIZE) {
        MN_WARN("beacon size is strange[%d]\n", length);
        return;
    }
    // Decrypts in place, so the caller's buffer holds the plain beacon from here on. The type and
    // address below mean nothing before this step.
    mn_util_pkt_bidirection_cryption(data, length);
    uint32_t from = sender->sin_addr.s_addr;
    // The own broadcasts come back to this socket as well; they must not count as a sign of life
    // from others.
    if (from != mc.my_ip) mn_client_update_all_neighbor_last_rx_time(from);
    if (data[0] != MN_BEACON_TYPE) return;
    // Both sides are raw bytes in network order, so no conversion is needed.
    if (memcmp(data + MN_BCN_OFF_IP, &from, 4) != 0) {
        MN_WARN("[#NG] beacon address is not its sender\n");
        return;
    }
    mn_client_recv_pkt_idls_bcn(data);
}

int mn_client_recv_pkt_idls_bcn(const uint8_t *beacon) {
    if (beacon == nullptr) return 0;
    if (memcmp(beacon + MN_BCN_OFF_IP, &mc.my_ip, 4) == 0) return 0;
    return mn_client_update_neighbor(beacon);
}

// Expects a decrypted beacon of full size. It ends in one of three ways: a known neighbour leaves,
// a known one is refreshed, or an unknown one is added. It returns 0 when the beacon is ignored,
// as for the own MAC or a new neighbour whose tag no local application registered, and 1
// otherwise. Neighbours are keyed by MAC and tag together, so one device can have several nodes.
int mn_client_update_neighbor(const uint8_t *b) {
    if (b == nullptr) return 0;
    const uint8_t *mac = b + MN_BCN_OFF_MAC;
    if (memcmp(mac, mc.my_mac, 6) == 0) return 0;
    // Drops a MAC whose bytes 2 to 4 are zero while byte 5 is not. One with all four bytes zero
    // passes this test.
    if (mac[2] == 0 && mac[3] == 0 && mac[4] == 0 && mac[5] != 0) return 0;
    uint32_t seq = mn_client_be32(b + MN_BCN_OFF_SEQ);
    uint32_t ip;
    memcpy(&ip, b + MN_BCN_OFF_IP, 4);
    uint8_t status = b[MN_BCN_OFF_STATUS];
    uint16_t tag = mn_client_be16(b + MN_BCN_OFF_TAG);
    char name[128];
    memcpy(name, b + MN_BCN_OFF_NAME, sizeof name - 1);
    name[sizeof name - 1] = '\0';  // cut at byte 196, whatever the sender put there

    // Only found and was_go are carried out of the lock. The node may be deleted as soon as it is
    // released, so n must not be followed until it has been looked up again.
    pthread_mutex_lock(&mc.nbr_lock);
    mn_neighbor_node *n = mn_api_neighbor_manager_find_by_key(mac, tag);
    bool found = n != nullptr;
    uint8_t was_go = found ? n->is_go : 0;
    pthread_mutex_unlock(&mc.nbr_lock);

    // was_go was saved beforehand because the node is gone after removeByKey. When the owner
    // leaves, the group has ended: the application is told and the network state reset. When
    // another member leaves, only the TCP connections with its address are shut down.
    if (found && status == MN_BEACON_LEAVING) {
        stampConnectivity(mac, false, 0);
        removeByKey(mac, tag);
        if (was_go) {
            mn_client_send_immediate_neighbor_to_app(tag, 1);
            resetNetwork();
        } else {
            mn_client_shutdown_tcp_in_out_neighbor(ip);
        }
        return 1;
    }
    if (found) {
        // The own addresses are read again; a failed read keeps the known ones.
        uint32_t my_ip = 0, bcast = 0;
        mn_client_get_ip_addr(&my_ip);
        if (my_ip != 0) mc.my_ip = my_ip;
        if (mn_conabs_get_broadcast_addr(reinterpret_cast<uint8_t *>(&bcast)) == MN_OK &&
            bcast != 0)
            mc.my_bcast = bcast;
        bool report = false;
        pthread_mutex_lock(&mc.nbr_lock);
        // Looked up again because the ageing check or another beacon may have removed the node
        // while the lock was free.
        n = mn_api_neighbor_manager_find_by_key(mac, tag);
        if (n != nullptr) {
            n->ip = ip;
            n->apptag = tag;
            memcpy(n->uid, b + MN_BCN_OFF_UID, 16);
            // A status from 101 to 240 is itself a signal reading. It is stored and always
            // reported to the application. With other values the signal is set to 0 and a report
            // is made only when the name changed.
            if (status >= 101 && status <= 240) {
                n->rssi[n->rssi_index] = status;
                ++n->rssi_count;
                // Keeps the last five readings in a ring. After the fifth the index returns to 0,
                // so the sixth overwrites the first.
                n->rssi_index = static_cast<uint8_t>(n->rssi_count % 5);
                n->signal = status;
                memcpy(n->name, name, sizeof name);
                report = true;
            } else {
                n->signal = 0;
                if (strcmp(n->name, name) != 0) {
                    memcpy(n->name, name, sizeof name);
                    report = true;
                }
            }
            n->last_rx = mn_client_now();
            n->seq = seq;
        }
        pthread_mutex_unlock(&mc.nbr_lock);
        if (report) mn_client_send_immediate_neighbor_to_app(tag, 0);
        return 1;
    }
    // A goodbye from an unknown neighbour leaves nothing to remove, and it must not go on to be
    // added as new.
    if (status == MN_BEACON_LEAVING) return 1;
    mn_app_node app{};
    // Only neighbours of an application registered here are taken in. The copy also serves for the
    // reply below, which is sent without holding the list.
    if (!copyApp(tag, &app)) return 0;
    mn_neighbor_node node{};
    memcpy(node.mac, mac, 6);
    node.last_rx = mn_client_now();
    node.seq = seq;
    node.ip = ip;
    node.is_go = endsInOne(ip) ? 1 : 0;
    memcpy(node.opdev, b + MN_BCN_OFF_OPDEV, sizeof node.opdev);
    node.apptag = tag;
    memcpy(node.uid, b + MN_BCN_OFF_UID, 16);
    memcpy(node.name, name, sizeof name);
    stampConnectivity(mac, true, node.is_go);
    pthread_mutex_lock(&mc.nbr_lock);
    // Another beacon of the same neighbour may have added it meanwhile.
    if (mn_api_neighbor_manager_find_by_key(mac, tag) == nullptr)
        mn_api_neighbor_manager_add(&node);
    pthread_mutex_unlock(&mc.nbr_lock);
    mn_client_send_immediate_neighbor_to_app(tag, 0);
    // Lets mn_client_check_neighbor_validity probe silent nodes again; while this flag is set,
    // they are removed without a probe.
    meshon_rx_bye_from_go = 0;
    // Answers directly, so the new neighbour learns of this device without waiting for the next
    // broadcast pass.
    mn_client_idls_send_immediate_neighbor_unicast(ip, &app);
    return 1;
}

// One address can belong to several nodes, one for each tag, and all of them are refreshed.
// t_any_rx is set even when no node matches.
void mn_client_update_all_neighbor_last_rx_time(uint32_t ip) {
    double now = mn_client_now();
    pthread_mutex_lock(&mc.nbr_lock);
    mc.t_any_rx = now;
    for (mn_neighbor_node *n = mc.nbr_head; n != nullptr; n = n->next)
        if (n->ip == ip) n->last_rx = now;
    pthread_mutex_unlock(&mc.nbr_lock);
}

// Refreshes only the first node with this address and tag; other tags on the same device still age
// by themselves.
void mn_client_update_neighbor_last_rx_time(uint32_t ip, uint16_t apptag) {
    double now = mn_client_now();
    pthread_mutex_lock(&mc.nbr_lock);
    mc.t_any_rx = now;
    for (mn_neighbor_node *n = mc.nbr_head; n != nullptr; n = n->next) {
        if (n->ip == ip && n->apptag == apptag) {
            n->last_rx = now;
            break;
        }
    }
    pthread_mutex_unlock(&mc.nbr_lock);
}

void mn_client_check_neighbor_validity(void) {
    // The nodes whose time ran out, copied; each is probed without the lock and then found again.
    std::vector<mn_neighbor_node> due;
    double now = mn_client_now();
    pthread_mutex_lock(&mc.nbr_lock);
    for (const mn_neighbor_node *n = mc.nbr_head; n != nullptr; n = n->next) {
        // A node with an address gets 20, one without gets 50. With last_rx 100 and an address,
        // the node is due once the clock reaches 120.
        double allowed = n->ip != 0 ? 20.0 : 50.0;
        if (n->last_rx + allowed <= now) {
            due.push_back(*n);
            // The copy outlives the lock, so it must not keep a pointer into the list.
            due.back().next = nullptr;
        }
    }
    pthread_mutex_unlock(&mc.nbr_lock);
    for (const mn_neighbor_node &n : due) {
        // The flag is tested first: after the owner's goodbye no time goes into probing, and due
        // nodes fall straight through to removal. A successful probe restarts the node's time.
        if (meshon_rx_bye_from_go == 0 && mn_client_Is_live_neighbor(&n)) {
            mn_client_update_neighbor_last_rx_time(n.ip, n.apptag);
            continue;
        }
        // A beacon that arrived during the probe keeps the node.
        pthread_mutex_lock(&mc.nbr_lock);
        mn_neighbor_node *cur = mn_api_neighbor_manager_find_by_key(n.mac, n.apptag);
        // An exact comparison works here because n.last_rx is a plain copy: any difference means
        // the node was refreshed in between.
        bool gone = cur != nullptr && cur->last_rx == n.last_rx;
        if (gone) mn_api_neighbor_manager_del_by_cur_node(cur);
        pthread_mutex_unlock(&mc.nbr_lock);
        if (!gone) continue;
        stampConnectivity(n.mac, false, 0);
        // The loss of the owner concerns every registered application, not just the one with this
        // tag, so each is told before the reset. The loop then stops and the remaining due copies
        // are not handled in this pass.
        if (n.is_go) {
            for (const mn_app_node &a : mn_api_app_reg_manager_copy_all())
                mn_client_send_immediate_neighbor_to_app(a.apptag, 1);
            resetNetwork();
            break;
        }
        mn_client_shutdown_tcp_in_out_neighbor(n.ip);
    }
}

void mn_client_update_neighbor_information(void) { mn_client_check_neighbor_validity(); }

// More than a getter: it ages the list first, so it can remove nodes, notify applications and
// block while silent neighbours are probed. It must not be called with nbr_lock held.
int mn_client_get_number_neighbor(void) {
    mn_client_check_neighbor_validity();
    pthread_mutex_lock(&mc.nbr_lock);
    int count = mc.nbr_count;
    pthread_mutex_unlock(&mc.nbr_lock);
    return count;
}

// Tests reachability with a TCP connection attempt and no data. On failure errno tells why, and
// mn_client_Is_live_neighbor decides by it, so it has to survive the close calls.
int mn_client_ping_host(uint32_t ip) {
    int sock = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (sock < 0) return MN_FAIL;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kPingPort);
    to.sin_addr.s_addr = ip;
    int rc = connect(sock, reinterpret_cast<sockaddr *>(&to), sizeof to);
    if (rc == 0 || errno == ECONNREFUSED) {
        close(sock);
        return MN_OK;
    }
    if (errno != EINPROGRESS && errno != EAGAIN && errno != EWOULDBLOCK) {
        // close may overwrite errno, so the reason is put back afterwards.
        int saved = errno;
        close(sock);
        errno = saved;
        return MN_FAIL;
    }
    pollfd p{sock, POLLIN | POLLOUT, 0};
    int ready;
    do {
        // A signal restarts the wait with the full time, so the total can exceed kPingWaitMs.
        ready = poll(&p, 1, kPingWaitMs);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) {
        close(sock);
        errno = ETIMEDOUT;
        return MN_FAIL;
    }
    int err = 0;
    socklen_t len = sizeof err;
    // poll only says that the attempt has ended; SO_ERROR tells whether it connected, was refused
    // or failed.
    getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &len);
    close(sock);
    if (err == 0 || err == ECONNREFUSED) return MN_OK;
    errno = err;
    return MN_FAIL;
}

// Sends a beacon, tries a TCP connection, then sends the beacon again; the node is alive if that
// second send is accepted. This can block for about kPingWaitMs, so call it without nbr_lock.
int mn_client_Is_live_neighbor(const mn_neighbor_node *node) {
    if (node == nullptr) return 0;
    if (g_probe != nullptr) return g_probe(node);
    mn_app_node app{};
    if (!copyApp(node->apptag, &app)) {
        MN_WARN("not found the app[0x%x]\n", node->apptag);
        return 0;
    }
    if (node->ip == 0) {
        MN_WARN("ip is zero. lite hsl return the false stat\n");
        return 0;
    }
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to = beaconAddress(node->ip);
    // Connecting a UDP socket sends nothing. It fixes the peer and lets an ICMP error caused by
    // the first beacon show up as a failure of a later send.
    if (sock < 0 || connect(sock, reinterpret_cast<sockaddr *>(&to), sizeof to) < 0) {
        if (sock >= 0) close(sock);
        MN_FATAL("error exit\n");
        return 0;
    }
    uint8_t beacon[MN_BEACON_SIZE];
    mn_client_form_idls_beacon_struct(beacon, mc.bcn_seq, &app);
    mn_util_pkt_bidirection_cryption(beacon, sizeof beacon);
    (void)send(sock, beacon, sizeof beacon, MSG_NOSIGNAL);
    int alive = 0;
    // Only "host unreachable" and "timed out" settle it as dead. After other errors the second
    // send decides.
    if (mn_client_ping_host(node->ip) != MN_OK && (errno == EHOSTUNREACH || errno == ETIMEDOUT)) {
        alive = 0;
    } else {
        alive = send(sock, beacon, sizeof beacon, MSG_NOSIGNAL) == sizeof beacon ? 1 : 0;
    }
    close(sock);
    return alive;
}

void mn_client_shutdown_tcp_in_out_neighbor(uint32_t ip) {
    mn_api_sa_meta_shutdown_all_tcp_sock_by_ip(ip);
}

int mn_client_get_bcn_status(void) {
    pthread_mutex_lock(&mc.bcn_status_lock);
    int s = mc.bcn_status;
    pthread_mutex_unlock(&mc.bcn_status_lock);
    return s;
}

// Sets the state without testing the current one, unlike the start, stop and bye calls below.
void mn_client_set_bcn_status(int status) {
    pthread_mutex_lock(&mc.bcn_status_lock);
    bool changed = mc.bcn_status != status;
    mc.bcn_status = status;
    pthread_mutex_unlock(&mc.bcn_status_lock);
    if (changed) MN_INFO("[## MN_BEACON_STAT ##] ==[%d]==\n", status);
}

// Allowed only from ready or stopped. Nothing is sent yet: the next pass of the beacon thread
// turns start into sending.
int mn_client_start_bcn(void) {
    int rc = withBcnStatus([](int *s) {
        if (*s != MN_BCN_READY && *s != MN_BCN_STOPPED) return MN_FAIL;
        *s = MN_BCN_START;
        return MN_OK;
    });
    if (rc != MN_OK)
        MN_WARN("can not start beacon : current beacon status[%d]\n", mn_client_get_bcn_status());
    return rc;
}

int mn_client_stop_bcn(void) {
    int rc = withBcnStatus([](int *s) {
        if (*s != MN_BCN_START && *s <= MN_BCN_STOPPED) return MN_FAIL;
        *s = MN_BCN_STOPPED;
        return MN_OK;
    });
    if (rc != MN_OK)
        MN_WARN("can not stop beacon : current beacon status[%d]\n", mn_client_get_bcn_status());
    return rc;
}

// Accepted from MN_BCN_SENDING up to 7; outside that range the state stays as it is and MN_FAIL is
// returned.
int mn_client_bye_bcn(void) {
    int rc = withBcnStatus([](int *s) {
        if (*s < MN_BCN_SENDING || *s > 7) return MN_FAIL;
        *s = MN_BCN_BYE;
        return MN_OK;
    });
    if (rc != MN_OK)
        MN_WARN("can not set bye beacon : current beacon status[%d]\n", mn_client_get_bcn_status());
    return rc;
}

// Moving to bye first makes the beacon thread's own passes announce leaving as well. A refused
// change is ignored, because the flag on each application still makes its beacons say leaving.
void mn_client_byemsg_to_all_neighbor(void) {
    mn_client_bye_bcn();
    std::vector<mn_app_node> apps = mn_api_app_reg_manager_copy_all();
    for (const mn_app_node &a : apps) setLeaving(a.apptag);
    sendByes(apps, true);
}

// Sets leaving in the caller's node too, so pass a copy if that node must stay unchanged.
void mn_client_byemsg_to_all_by_reg_one_app_node(mn_app_node *app) {
    if (app == nullptr) return;
    app->leaving = 1;
    std::vector<mn_app_node> one(1, *app);
    sendByes(one, false);
}

// Opens its own socket, so it depends on neither the beacon thread's nor the receiving one. The
// repeats follow each other without a gap.
void mn_client_idls_send_immediate_neighbor_unicast(uint32_t ip, const mn_app_node *app) {
    if (app == nullptr || ip == 0) return;
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        MN_WARN("[CHK NET]send beacon\n");
        return;
    }
    sockaddr_in to = beaconAddress(ip);
    for (int k = 0; k < MN_BEACON_REPEAT; ++k) sendBeacon(sock, &to, mc.bcn_seq, *app);
    close(sock);
}

void mn_client_idls_send_immediate_neighbor(const mn_app_node *app) {
    if (app == nullptr) return;
    in_addr bcast{};
    if (inet_pton(AF_INET, g_broadcast_ip, &bcast) != 1) return;
    int sock = mn_util_create_udp_sock(1, 1);
    if (sock < 0) return;
    sockaddr_in to = beaconAddress(bcast.s_addr);
    sendBeacon(sock, &to, mc.bcn_seq, *app);
    close(sock);
}

// Averages only the slots filled so far, at most five: readings of 110, 120 and 131 give 361 / 3 =
// 120. The result is also stored in node->signal, and since no lock is taken here, the caller must
// keep the node from changing.
int mn_client_get_avg_rssi(mn_neighbor_node *node) {
    if (node == nullptr || node->rssi_count == 0) return 0;
    int n = node->rssi_count < 5 ? node->rssi_count : 5;
    int sum = 0;
    for (int i = 0; i < n; ++i) sum += node->rssi[i];
    node->signal = static_cast<uint8_t>(sum / n);
    return node->signal;
}

void mn_client_watchdog_all_apps(void) {
    static int unregistered_calls = 0;
    // Set at the first call. Calls count only from 5.0 after it, and the comparison with exactly 4
    // raises the signal once, not on each later call.
    static double first = mn_client_now();
    if (mc.app_count == 0) {
        if (mn_client_now() - first >= 5.0 && ++unregistered_calls == 4) {
            MN_WARN("Watchdog : APPLICATION IS UNREGISTERED. DOWN ENGINE!\n");
            raise(SIGTERM);
        }
        return;
    }
    std::vector<mn_app_node> apps = mn_api_app_reg_manager_copy_all();
    for (const mn_app_node &a : apps) {
        if (a.app_pid == 1) continue;
        char path[32];
        snprintf(path, sizeof path, "/proc/%u", a.app_pid);
        // On Linux /proc/<pid> exists as long as the process does, so a missing entry means the
        // application has ended.
        if (access(path, F_OK) == 0) continue;
        MN_WARN("[#APP Watchdog] APPLICATION[0x%x] IS DOWN\n", a.apptag);
        uint8_t none = 0;
        mn_api_send_local_udp_pkt_with_com_head_port(153, 0, a.apptag, 0, &none, a.port, 0);
        // The goodbye goes out before the list is held: sending takes a while, including a pause
        // of 100 ms, and would otherwise block every other user of the list.
        mn_app_node copy = a;
        mn_client_byemsg_to_all_by_reg_one_app_node(&copy);
        MnAppListGuard hold;
        mn_api_app_reg_manager_del_by_apptag(a.apptag);
        mc.app_count = mn_api_app_reg_manager_total_app_count();
        if (mc.app_count == 0) {
            mc.exit_reason = MN_EXIT_REASON_NO_APP;
            MN_FATAL("error exit\n");
            return;
        }
    }
}

// One round of the beacon thread. The state is read once at the start, so a change made during the
// round takes effect on the next one for the choice of burst or single beacons.
void mn_client_bcn_send_pass(int sock, const sockaddr_in *to, uint32_t seq) {
    int state = mn_client_get_bcn_status();
    if (state == MN_BCN_START) {
        mn_client_set_bcn_status(MN_BCN_SENDING);
        return;
    }
    if (state != MN_BCN_SENDING && state != MN_BCN_BURST && state != MN_BCN_BYE) return;
    // Works on a copy of the list, so the sends and the pauses of a burst do not hold it.
    for (const mn_app_node &a : mn_api_app_reg_manager_copy_all()) {
        if (state == MN_BCN_BURST) {
            for (int k = 0; k < MN_BEACON_REPEAT; ++k) {
                if (k > 0) usleep(kBurstGapUs);
                sendBeacon(sock, to, seq, a);
            }
        } else {
            sendBeacon(sock, to, seq, a);
        }
    }
    if (state == MN_BCN_BURST) {
        pthread_mutex_lock(&mc.bcn_status_lock);
        // A burst lasts one pass. The state goes back to sending only if it is still burst, so a
        // stop or bye set during the pauses is not overwritten.
        bool back = mc.bcn_status == MN_BCN_BURST;
        if (back) mc.bcn_status = MN_BCN_SENDING;
        pthread_mutex_unlock(&mc.bcn_status_lock);
        if (back) MN_INFO("[## MN_BEACON_STAT ##] ==[%d]==\n", MN_BCN_SENDING);
    }
}

// Each turn of the outer loop covers one membership in a group: clear the old identity, wait for
// an interface, read the addresses, then send until the group is lost or the engine exits.
void *mn_client_idls_beacon_send(void *) {
    while (!mn_client_is_exiting()) {
        memset(ifname, 0, sizeof ifname);
        memset(mc.my_mac, 0, sizeof mc.my_mac);
        mc.my_ip = 0;
        mc.my_bcast = 0;
        memset(g_broadcast_ip, 0, sizeof g_broadcast_ip);
        mn_app_exit_info_reset();
        mn_client_set_bcn_status(MN_BCN_SETUP);
        pthread_mutex_lock(&mc.connectivity_lock);
        mn_api_connectivity_manager_del_all();
        pthread_mutex_unlock(&mc.connectivity_lock);
        while (mn_client_is_fsm_status(MN_FSM_NOT_ASSOC)) {
            if (mn_client_is_exiting()) return nullptr;
            char found[16] = {};
            if (mn_client_find_up_interface_name(found)) {
                memcpy(ifname, found, sizeof found);
                mn_client_set_fsm_status(__func__, MN_FSM_INIT);
                // After the owner's goodbye the status stays put until the group is formed anew;
                // going on then would only start over at once, in a loop without a pause.
                if (!mn_client_is_fsm_status(MN_FSM_NOT_ASSOC)) break;
            }
            sleepUnlessExiting(1000000);
        }
        if (mn_client_is_exiting()) return nullptr;
        mn_app_exit_info_reset();
        if (!mn_conabs_get_my_mac_addr(ifname, mc.my_mac)) MN_WARN("[#FAIL] get my mac\n");
        mn_client_get_ip_addr(&mc.my_ip);
        mn_conabs_get_broadcast_addr(reinterpret_cast<uint8_t *>(&mc.my_bcast));
        if (mc.my_ip == 0) MN_WARN("[#FAIL] get my ip\n");
        int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        int on = 1;
        if (sock < 0 || setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0 ||
            setsockopt(sock, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) < 0) {
            if (sock >= 0) close(sock);
            MN_FATAL("error exit\n");
            return nullptr;
        }
        // Without a broadcast address the passes run (states, sequence numbers) but send nothing.
        in_addr bcast{};
        bool can_send = inet_pton(AF_INET, g_broadcast_ip, &bcast) == 1;
        if (!can_send) MN_WARN("[#FAIL] get broadcast ip\n");
        sockaddr_in to = beaconAddress(bcast.s_addr);
        mn_client_set_bcn_status(MN_BCN_READY);
        double last_with_neighbours = mn_client_now();
        while (true) {
            pthread_mutex_lock(&mc.nbr_lock);
            int count = mc.nbr_count;
            pthread_mutex_unlock(&mc.nbr_lock);
            double now = mn_client_now();
            if (count > 0) {
                last_with_neighbours = now;
            } else if (now - last_with_neighbours > kNoNeighbourReset) {
                resetNetwork();
                // Starting the period again spaces the resets out; without it each further pass
                // with no neighbours would reset once more.
                last_with_neighbours = now;
            }
            mn_client_bcn_send_pass(can_send ? sock : -1, &to,
                                    __atomic_load_n(&mc.bcn_seq, __ATOMIC_RELAXED));
            // Tested after the pass, not before, so that in a sending state a last beacon, now
            // marked leaving, still goes out. The sleep below ends early on exit, so this happens
            // soon.
            if (mn_client_is_exiting()) {
                close(sock);
                return nullptr;
            }
            // Losing the association leads back to the outer loop, which reads interface and
            // addresses afresh for the next group.
            if (mn_client_is_fsm_status(MN_FSM_NOT_ASSOC)) {
                MN_INFO("MESHON_NOT_ASSOC -> INIT BEACON\n");
                close(sock);
                break;
            }
            sleepUnlessExiting(g_amitxrx ? 2000000 : 1000000);
            __atomic_add_fetch(&mc.bcn_seq, 1, __ATOMIC_RELAXED);
        }
    }
    return nullptr;
}

void *mn_client_idls_beacon_recv(void *) {
    // Larger than a beacon, so an oversized datagram shows its wrong length and is dropped instead
    // of being cut to a size that fits.
    uint8_t buffer[1500];
    if (mn_client_init_bcn_socket() != MN_OK) return nullptr;
    while (!mn_client_is_exiting()) {
        memset(buffer, 0, sizeof buffer);
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n = recvfrom(mc.sock_bcn, buffer, sizeof buffer, 0,
                             reinterpret_cast<sockaddr *>(&from), &len);
        if (mn_client_is_exiting()) break;
        if (n < 0) {
            // The normal result of the one-second timeout, not an error; the loop goes back to
            // check the exit flag.
            if (errno == EAGAIN || errno == EWOULDBLOCK) continue;
            MN_WARN("[#NG] RECV BEACON\n");
            // An interrupted call is simply repeated. Other errors may persist, so a pause of 100
            // ms keeps the loop from spinning.
            if (errno == EINTR)
                MN_WARN("might be interuppted\n");
            else
                usleep(100000);
            continue;
        }
        mn_client_handle_bcn_datagram(buffer, static_cast<int>(n), &from);
    }
    // The exit path closes mc.sock_bcn once every thread has ended.
    return nullptr;
}

}  // extern "C"
