// The layer's list of Wi-Fi Direct peers: the layer lock that guards it and the targets, the
// address order (largest first), the lookups and the resets that the discovery and connection
// steps use.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "wifidirect/connection/mn_conabs.h"
#include "wifidirect/connection/mn_conabs_log.h"

namespace {

// Recursive, so a thread that already holds the lock may take it again; each lock needs its own
// unlock before another thread gets in.
pthread_mutex_t g_layerLock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

// Forgets what discovery learnt about a peer but leaves the entry linked, with its address and
// sd_handle_str, so an open request can still be cancelled.
void clearDiscovery(mn_p2p_neighbor *p) {
    p->meshon_enabled = 0;
    p->ondemand_acked = 0;
    p->sd_info.ver = 0;
    p->sd_info.lock = 0;
    p->sd_info.apptag_cnt = 0;
    p->sd_info.common_svc = 0;
    p->sd_info.auth_passwd = 0;
    p->sd_info.meshon_cap = 0;
    p->stat_sd_failure = 0;
    p->stat_sd_success = 0;
}

}  // namespace

void mn_conabs_lock() { pthread_mutex_lock(&g_layerLock); }
void mn_conabs_unlock() { pthread_mutex_unlock(&g_layerLock); }

int meshonEscnLargerMacLeft(const uint8_t *a, const uint8_t *b) {
    return memcmp(a, b, 6) > 0 ? 1 : 0;
}

// The result points into the list itself, so it is valid only until that entry is freed. With
// entries starting 9, 5 and 2, a search for 7 passes 9 and stops at 5.
mn_p2p_neighbor *mn_conabs_get_wpas_peer(const uint8_t *addr) {
    for (mn_p2p_neighbor *p = meshonEscnData.p2p_neighbor_list; p != nullptr; p = p->next) {
        int c = memcmp(p->p2p_neighbor, addr, 6);
        if (c == 0) return p;
        if (c < 0) break;  // ordered largest first: no later entry can match
    }
    return nullptr;
}

// Byte 4 is left out of the comparison: 02:11:22:33:44:55 also finds 02:11:22:33:c4:55.
mn_p2p_neighbor *mn_conabs_get_wpas_peer_sim(const uint8_t *addr) {
    for (mn_p2p_neighbor *p = meshonEscnData.p2p_neighbor_list; p != nullptr; p = p->next)
        if (memcmp(p->p2p_neighbor, addr, 4) == 0 && p->p2p_neighbor[5] == addr[5]) return p;
    return nullptr;
}

mn_p2p_neighbor *mn_conabs_get_wpas_peer_similarity(const uint8_t *addr) {
    for (mn_p2p_neighbor *p = meshonEscnData.p2p_neighbor_list; p != nullptr; p = p->next) {
        // The first byte and the last two may differ. If several isgo entries fit, the largest
        // address wins because it stands first.
        if (p->isgo && memcmp(p->p2p_neighbor + 1, addr + 1, 3) == 0) {
            CONAB_LOGD("NOT AN ERROR: SIMILARITY FOUND\n");
            return p;
        }
    }
    return nullptr;
}

void mn_conabs_disable_all_peers() {
    for (mn_p2p_neighbor *p = meshonEscnData.p2p_neighbor_list; p != nullptr; p = p->next) {
        clearDiscovery(p);
        p->status = MN_PEER_LOST;
    }
}

// Unlike mn_conabs_disable_all_peers, this also clears connected and leaves the peers active,
// ready to be discovered afresh.
void mn_conabs_disable_all_peers_without_lost() {
    for (mn_p2p_neighbor *p = meshonEscnData.p2p_neighbor_list; p != nullptr; p = p->next) {
        clearDiscovery(p);
        p->connected = 0;
        p->status = MN_PEER_ACTIVE;
    }
}

void mn_conabs_remove_peer_list() {
    int i = 0, n = meshonEscnData.p2p_neighbor_cnt;
    mn_p2p_neighbor *p = meshonEscnData.p2p_neighbor_list;
    while (p != nullptr) {
        // Read before the free, because p->next may not be touched afterwards.
        mn_p2p_neighbor *next = p->next;
        const uint8_t *a = p->p2p_neighbor;
        CONAB_LOGD("[#NBR] DELETE %d/%d %x:%x:%x:%x:%x:%x\n", ++i, n, a[0], a[1], a[2], a[3], a[4],
                   a[5]);
        free(p);
        p = next;
    }
    // Without this reset the next lookup would walk freed entries.
    meshonEscnData.p2p_neighbor_list = nullptr;
    meshonEscnData.p2p_neighbor_cnt = 0;
    CONAB_LOGD("DELETE DONE\n");
}
