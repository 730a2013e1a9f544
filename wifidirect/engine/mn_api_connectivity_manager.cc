// The connectivity records' list: added at the head with their comparison key, found by that key
// (first and fifth address bytes ignored, since a peer's device and interface addresses differ
// there), shown in the log and deleted. Callers hold the connectivity lock of `mc`.
#include "wifidirect/engine/mn_api_connectivity_manager.h"

#include <sys/time.h>

#include <cstdlib>
#include <cstring>

#include "wifidirect/engine/mn_client.h"

namespace {

const uint8_t kZeroMac[6] = {};

// Stored records and lookups both pass through here, so the two sides mask the same bytes. For
// example, 02:11:22:33:44:55 and 06:11:22:33:c4:55 both become ff:11:22:33:ff:55 and compare
// equal.
void keyOf(const uint8_t *addr, uint8_t *key) {
    memcpy(key, addr, 6);
    key[0] = 0xFF;
    key[4] = 0xFF;
}

void logMac(const char *label, const uint8_t *m) {
    MN_INFO("%s[%02x:%02x:%02x:%02x:%02x:%02x]", label, m[0], m[1], m[2], m[3], m[4], m[5]);
}

void logTime(const char *label, const mn_conn_time &t) {
    MN_INFO("%s[%u.%06u]\n", label, t.sec, t.usec);
}

// The offset is that of a six-byte address field inside the node, which lets one loop serve both
// exact finders. All six bytes must match here, and an all-zero address matches the first record
// whose field is still zero.
mn_connectivity_node *findExact(const uint8_t *addr, size_t offset) {
    for (mn_connectivity_node *n = mc.conn_head; n != nullptr; n = n->next)
        if (memcmp(reinterpret_cast<const uint8_t *>(n) + offset, addr, 6) == 0) return n;
    return nullptr;
}

}  // namespace

// This is wall-clock time, so a stamp can be earlier than a previous one if the system clock is
// set back.
void mn_conn_stamp(mn_conn_time *t) {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    t->sec = static_cast<uint32_t>(tv.tv_sec);
    t->usec = static_cast<uint32_t>(tv.tv_usec);
}

// The list holds its own heap copy, and the returned pointer is valid until one of the delete
// functions frees it. Duplicates are not checked for: a second record with the same key sits ahead
// of the first and is found before it.
mn_connectivity_node *mn_api_connectivity_manager_add(const mn_connectivity_node *record) {
    auto *n = static_cast<mn_connectivity_node *>(malloc(sizeof(mn_connectivity_node)));
    if (n == nullptr) {
        MN_FATAL("error exit\n");
        return nullptr;
    }
    *n = *record;
    // The established address takes precedence over the requested one. When both are zero, the key
    // stays as the caller filled it in.
    if (memcmp(n->est_con_mac, kZeroMac, 6) != 0) {
        keyOf(n->est_con_mac, n->cmp_con_mac);
        MN_INFO("established mac is set");
    } else if (memcmp(n->req_con_mac, kZeroMac, 6) != 0) {
        keyOf(n->req_con_mac, n->cmp_con_mac);
        MN_INFO("Request mac is set");
    }
    // The struct copy also brought over the caller's link, so it has to be replaced before the
    // node becomes the head.
    n->next = mc.conn_head;
    mc.conn_head = n;
    ++mc.conn_count;
    return n;
}

mn_connectivity_node *mn_api_connectivity_manager_find_by_cmp_mac(const uint8_t *addr) {
    uint8_t key[6];
    keyOf(addr, key);
    for (mn_connectivity_node *n = mc.conn_head; n != nullptr; n = n->next) {
        if (memcmp(n->cmp_con_mac, key, 6) == 0) {
            logMac("CMP1", n->cmp_con_mac);
            logMac("CMP2", key);
            return n;
        }
    }
    return nullptr;
}

mn_connectivity_node *mn_api_connectivity_manager_find_by_req_mac(const uint8_t *addr) {
    return findExact(addr, offsetof(mn_connectivity_node, req_con_mac));
}

mn_connectivity_node *mn_api_connectivity_manager_find_by_est_mac(const uint8_t *addr) {
    return findExact(addr, offsetof(mn_connectivity_node, est_con_mac));
}

// Walking the links rather than the nodes lets the head be removed like any other record. A null
// node, or one not in the list, changes nothing.
void mn_api_connectivity_manager_del_by_cur_node(mn_connectivity_node *node) {
    for (mn_connectivity_node **at = &mc.conn_head; *at != nullptr; at = &(*at)->next) {
        if (*at == node) {
            *at = node->next;
            free(node);
            --mc.conn_count;
            return;
        }
    }
}

void mn_api_connectivity_manager_del_all(void) {
    mn_connectivity_node *n = mc.conn_head;
    while (n != nullptr) {
        // The link must be read before the node is freed.
        mn_connectivity_node *next = n->next;
        free(n);
        n = next;
    }
    mc.conn_head = nullptr;
    mc.conn_count = 0;
}

void mn_api_connectivity_manager_show_one(const mn_connectivity_node *n) {
    if (n == nullptr) return;
    // The cast keeps the low 32 bits of the address, enough to tell records apart in the log but
    // not a full 64-bit pointer.
    MN_INFO("##### current node[0x%x] #####\n",
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(n)));
    MN_INFO("req_flg[%d] is_go[%d] est_flg[%d] fail_num[0x%x]\n", n->req_flg, n->is_go, n->est_flg,
            n->fail_num);
    logTime("fail_occur_time", n->fail_occur_time);
    logTime("app_con_req_time", n->app_con_req_time);
    logTime("app_dis_req_time", n->app_dis_req_time);
    logTime("connected_time", n->connected_time);
    logTime("disconnected_time", n->disconnected_time);
    logTime("join_time", n->join_time);
    logTime("left_time", n->left_time);
    logTime("nbr_in_time", n->nbr_in_time);
    logTime("nbr_out_time", n->nbr_out_time);
    logMac("req_con_mac", n->req_con_mac);
    logMac("est_con_mac", n->est_con_mac);
    logMac("cmp_con_mac", n->cmp_con_mac);
    MN_INFO("##### current node[0x%x] #####\n",
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(n)));
}

void mn_api_connectivity_manager_show_all(void) {
    for (const mn_connectivity_node *n = mc.conn_head; n != nullptr; n = n->next)
        mn_api_connectivity_manager_show_one(n);
}
