// The neighbour list: nodes added at the head as copies, found by apptag, device id, address or
// their key (MAC address, apptag), and freed. Every caller holds the neighbour lock of `mc`.
#include "wifidirect/engine/mn_api_neighbor_manager.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

#include "wifidirect/engine/mn_client.h"

namespace {

// The first node at or after n that runs the application.
mn_neighbor_node *withTagFrom(mn_neighbor_node *n, uint16_t apptag) {
    while (n != nullptr && n->apptag != apptag) n = n->next;
    return n;
}

}  // namespace

extern "C" {

// The returned node belongs to the list, while the argument stays the caller's. Nothing is checked
// for duplicates: to keep one node per MAC address and apptag, a caller has to try
// mn_api_neighbor_manager_find_by_key first.
mn_neighbor_node *mn_api_neighbor_manager_add(const mn_neighbor_node *node) {
    if (node == nullptr) return nullptr;
    auto *n = static_cast<mn_neighbor_node *>(malloc(sizeof(mn_neighbor_node)));
    if (n == nullptr) {
        MN_FATAL("error exit\n");
        return nullptr;
    }
    *n = *node;
    // The copied name may fill all its bytes; the forced terminator lets later string functions
    // stop inside the field.
    n->name[sizeof n->name - 1] = '\0';
    n->next = mc.nbr_head;
    mc.nbr_head = n;
    ++mc.nbr_count;
    return n;
}

int mn_api_neighbor_manager_del_by_cur_node(mn_neighbor_node *node) {
    // Walking by the link rather than the node makes removing the head the same as removing any
    // other. The argument is dereferenced only after it was met in the list, so null or a foreign
    // pointer just gives MN_FAIL.
    for (mn_neighbor_node **at = &mc.nbr_head; *at != nullptr; at = &(*at)->next) {
        if (*at != node) continue;
        *at = node->next;
        free(node);
        --mc.nbr_count;
        return MN_OK;
    }
    return MN_FAIL;
}

void mn_api_neighbor_manager_del_all(void) {
    mn_neighbor_node *n = mc.nbr_head;
    while (n != nullptr) {
        // The successor has to be read before the node is freed.
        mn_neighbor_node *next = n->next;
        free(n);
        n = next;
    }
    mc.nbr_head = nullptr;
    mc.nbr_count = 0;
}

mn_neighbor_node *mn_api_neighbor_manager_find_one_by_apptag_uid(uint16_t apptag,
                                                                 const uint8_t *uid) {
    if (uid == nullptr) return nullptr;
    for (mn_neighbor_node *n = mc.nbr_head; n != nullptr; n = n->next)
        if (n->apptag == apptag && memcmp(n->uid, uid, sizeof n->uid) == 0) return n;
    return nullptr;
}

uint32_t mn_api_neighbor_manager_matching_addr_find_one_by_apptag_uid(uint16_t apptag,
                                                                      const uint8_t *uid) {
    const mn_neighbor_node *n = mn_api_neighbor_manager_find_one_by_apptag_uid(apptag, uid);
    // Zero stands for "not found", so a caller must treat it as no address. The address is in
    // network order.
    return n != nullptr ? n->ip : 0;
}

int mn_api_neighbor_manager_matching_duid_find_one_by_apptag_ip(uint16_t apptag, uint32_t ip,
                                                                uint8_t *uid) {
    for (const mn_neighbor_node *n = mc.nbr_head; n != nullptr; n = n->next) {
        if (n->apptag != apptag || n->ip != ip) continue;
        // The first match in list order wins, which is the node added last. With a null uid the
        // call only tells whether such a node exists.
        if (uid != nullptr) memcpy(uid, n->uid, sizeof n->uid);
        return MN_OK;
    }
    // The output is cleared on failure, so a caller that ignores the result sees zeros and not
    // stale bytes.
    if (uid != nullptr) memset(uid, 0, 16);
    return MN_FAIL;
}

mn_neighbor_node *mn_api_neighbor_manager_find_first_by_apptag(uint16_t apptag) {
    return withTagFrom(mc.nbr_head, apptag);
}

mn_neighbor_node *mn_api_neighbor_manager_find_next_by_apptag(const mn_neighbor_node *from,
                                                              uint16_t apptag) {
    // The node passed in is not tested again, which lets a loop start with find_first and continue
    // here. That node must still be in the list, so the lock has to be held across the whole loop.
    return from != nullptr ? withTagFrom(from->next, apptag) : nullptr;
}

mn_neighbor_node *mn_api_neighbor_manager_find_by_key(const uint8_t *mac, uint16_t apptag) {
    if (mac == nullptr) return nullptr;
    for (mn_neighbor_node *n = mc.nbr_head; n != nullptr; n = n->next)
        if (n->apptag == apptag && memcmp(n->mac, mac, 6) == 0) return n;
    return nullptr;
}

int mn_api_neighbor_manager_is_node_in_list(const mn_neighbor_node *node) {
    for (const mn_neighbor_node *n = mc.nbr_head; n != nullptr; n = n->next)
        if (n == node) return 1;
    return 0;
}

int mn_api_neighbor_manager_set_mac_addr_all(uint8_t *out, int capacity) {
    int count = 0;
    for (const mn_neighbor_node *n = mc.nbr_head; n != nullptr && count < capacity; n = n->next) {
        // Entry i begins at byte 6 * i, the third at byte 12, so out needs 6 * capacity bytes. A
        // MAC address with two apptags appears twice. A null out only counts, still up to
        // capacity.
        if (out != nullptr) memcpy(out + 6 * count, n->mac, 6);
        ++count;
    }
    return count;
}

int mn_api_neighbor_manager_total_nbr_count(uint16_t apptag) {
    int count = 0;
    for (const mn_neighbor_node *n = mc.nbr_head; n != nullptr; n = n->next)
        if (apptag == 0 || n->apptag == apptag) ++count;
    return count;
}

void mn_api_neighbor_manager_show_one(const mn_neighbor_node *n) {
    if (n == nullptr) return;
    char ip[INET_ADDRSTRLEN] = "";
    in_addr a{};
    a.s_addr = n->ip;
    inet_ntop(AF_INET, &a, ip, sizeof ip);
    MN_INFO("[NBR] %02x:%02x:%02x:%02x:%02x:%02x ip[%s] tag[0x%x] go[%u] seq[%u] last[%.3f]\n",
            n->mac[0], n->mac[1], n->mac[2], n->mac[3], n->mac[4], n->mac[5], ip, n->apptag,
            n->is_go, n->seq, n->last_rx);
}

void mn_api_neighbor_manager_show_all(void) {
    MN_INFO("[NBR] total[%d]\n", mc.nbr_count);
    for (const mn_neighbor_node *n = mc.nbr_head; n != nullptr; n = n->next)
        mn_api_neighbor_manager_show_one(n);
}

}  // extern "C"
