// Neighbours: the beacon every engine sends for each registered application on BCN_PORT, the
// beacon send and receive threads, the list of neighbours learnt from the beacons of others (one
// node per neighbour MAC address and apptag), its ageing with the liveness probe, the bye beacons,
// and the neighbour reports (message 113) that tell applications who is around.
//
// Locks: the list is changed and walked under the neighbour lock of `mc`; a walk copies what it
// needs, and nothing that can block (sends, the liveness probe) runs under that lock. The probe
// works on a copy of the node (address, apptag, MAC) and finds the node again by its key
// (MAC, apptag) afterwards. Nodes are freed only under the neighbour lock. Where the
// application-list lock is needed too it is taken first; the neighbour lock is never held while
// the application-list lock is taken.
#pragma once

#include <netinet/in.h>
#include <stdint.h>

#include "wifidirect/engine/mn_api_app_reg_manager.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    MN_BEACON_SIZE = 197,
    MN_BEACON_TYPE = 10,
    MN_BEACON_PRESENT = 244,
    MN_BEACON_LEAVING = 255,
    MN_BEACON_REPEAT = 7,  // a burst, the answer to a newcomer and the bye beacons
    MN_SIG_NEIGHBOR_REPORT = 113,
    MN_NBR_LINE = 168,
    MN_BCN_SETUP = 0,
    MN_BCN_READY = 1,
    MN_BCN_START = 2,
    MN_BCN_STOPPED = 3,
    MN_BCN_SENDING = 4,
    MN_BCN_BURST = 5,
    MN_BCN_BYE = 6,
};

// Beacon offsets.
enum {
    MN_BCN_OFF_TEXT = 1,
    MN_BCN_OFF_SEQ = 24,
    MN_BCN_OFF_IP = 28,
    MN_BCN_OFF_MAC = 32,
    MN_BCN_OFF_STATUS = 38,
    MN_BCN_OFF_INDEX = 39,
    MN_BCN_OFF_OPDEV = 43,
    MN_BCN_OFF_TAG = 51,
    MN_BCN_OFF_UID = 53,
    MN_BCN_OFF_NAME = 69,
};

#define MN_BEACON_TEXT "MESHON_NEIGHBOR_PROBING"

typedef struct mn_neighbor_node {
    uint8_t mac[6];
    uint8_t rssi[5];
    uint8_t rssi_index;
    uint16_t rssi_count;
    uint8_t signal;
    double last_rx;  // mn_client_now() seconds
    uint32_t seq;
    uint8_t is_go;
    uint32_t ip;  // network order
    char opdev[8];
    uint16_t apptag;
    uint8_t uid[16];
    char name[128];
    struct mn_neighbor_node *next;
} mn_neighbor_node;

// ---- the list (callers hold mc.nbr_lock) ----
mn_neighbor_node *mn_api_neighbor_manager_add(const mn_neighbor_node *node);
int mn_api_neighbor_manager_del_by_cur_node(mn_neighbor_node *node);
void mn_api_neighbor_manager_del_all(void);
uint32_t mn_api_neighbor_manager_matching_addr_find_one_by_apptag_uid(uint16_t apptag,
                                                                      const uint8_t *uid);
int mn_api_neighbor_manager_matching_duid_find_one_by_apptag_ip(uint16_t apptag, uint32_t ip,
                                                                uint8_t *uid);
mn_neighbor_node *mn_api_neighbor_manager_find_first_by_apptag(uint16_t apptag);
mn_neighbor_node *mn_api_neighbor_manager_find_next_by_apptag(const mn_neighbor_node *from,
                                                              uint16_t apptag);
// The node of one neighbour application: its MAC address and apptag.
mn_neighbor_node *mn_api_neighbor_manager_find_by_key(const uint8_t *mac, uint16_t apptag);
// Not called by the engine itself.
int mn_api_neighbor_manager_is_node_in_list(const mn_neighbor_node *node);
mn_neighbor_node *mn_api_neighbor_manager_find_one_by_apptag_uid(uint16_t apptag,
                                                                 const uint8_t *uid);
int mn_api_neighbor_manager_set_mac_addr_all(uint8_t *out, int capacity);  // 6 bytes per node
int mn_api_neighbor_manager_total_nbr_count(uint16_t apptag);              // 0: every node
void mn_api_neighbor_manager_show_all(void);
void mn_api_neighbor_manager_show_one(const mn_neighbor_node *node);

// ---- beacons ----
void mn_client_form_idls_beacon_struct(uint8_t *out, uint32_t seq, const mn_app_node *app);
int mn_client_get_com_op_type_from_all_neighbor(void);
int mn_client_init_bcn_socket(void);
// One received datagram: sender is its source. The beacon counts only when its address field is
// the sender's address; the last-heard refresh by sender runs for any datagram of the right size.
void mn_client_handle_bcn_datagram(uint8_t *data, int length, const struct sockaddr_in *sender);
int mn_client_recv_pkt_idls_bcn(const uint8_t *beacon);
// 1 when the beacon changed the list or was taken, 0 when dropped.
int mn_client_update_neighbor(const uint8_t *beacon);
void mn_client_update_all_neighbor_last_rx_time(uint32_t ip);
void mn_client_update_neighbor_last_rx_time(uint32_t ip, uint16_t apptag);
void mn_client_check_neighbor_validity(void);
void mn_client_update_neighbor_information(void);
int mn_client_get_number_neighbor(void);
int mn_client_Is_live_neighbor(const mn_neighbor_node *node);
int mn_client_ping_host(uint32_t ip);
void mn_client_shutdown_tcp_in_out_neighbor(uint32_t ip);
int mn_client_get_bcn_status(void);
void mn_client_set_bcn_status(int status);
int mn_client_start_bcn(void);
int mn_client_stop_bcn(void);
int mn_client_bye_bcn(void);
void mn_client_byemsg_to_all_neighbor(void);
void mn_client_byemsg_to_all_by_reg_one_app_node(mn_app_node *app);
void mn_client_idls_send_immediate_neighbor_unicast(uint32_t ip, const mn_app_node *app);
void mn_client_idls_send_immediate_neighbor(const mn_app_node *app);
int mn_client_get_avg_rssi(mn_neighbor_node *node);
void mn_client_watchdog_all_apps(void);
void *mn_client_idls_beacon_send(void *);
void *mn_client_idls_beacon_recv(void *);
// One pass of the beacon thread's sending (step 5 of a pass) on an open socket towards `to`.
void mn_client_bcn_send_pass(int sock, const struct sockaddr_in *to, uint32_t seq);
// MN_OK when the engine has its IPv4, broadcast and MAC addresses; else the first one missing.
inline constexpr int MN_NET_NO_IP = -1;
inline constexpr int MN_NET_NO_BROADCAST = -2;
inline constexpr int MN_NET_NO_MAC = -3;
int mn_client_self_check_net_stat(void);
// Replaces the liveness probe (tests); null restores the real one.
void mn_client_set_liveness_probe(int (*probe)(const mn_neighbor_node *node));

// ---- reports ----
uint16_t mn_client_make_ea_host_str_info(char *line, const mn_app_node *app, int kind);
uint16_t mn_client_make_ea_nbr_str_info(char *line, const mn_neighbor_node *node, int kind);
// The i-th neighbour line of the apptag (every node when ip is 0, else the first with that
// address): 0 and the line and its tag, -1 when there is none.
int mn_client_make_ea_nbr_str_info_at(uint16_t apptag, int index, uint32_t ip, char *line,
                                      uint16_t *tag);
int mn_client_send_immediate_neighbor_to_app(uint16_t apptag, int kind);
// One periodic report of one application; the bytes the periodic buffer holds for a count.
int mn_client_send_periodic_neighbor_to_app(uint16_t apptag);
int mn_client_report_buffer_size(int count);
void *mn_client_send_auto_neighbor_to_app_thr(void *);
void mn_client_show_neighbor_all(void);

#ifdef __cplusplus
}
#endif
