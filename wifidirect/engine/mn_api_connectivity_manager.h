// Connectivity records: per peer, what an application asked for (connect, disconnect), what was
// established (beacons, joins) and what failed, in one list whose head and count live in `mc`.
// Callers hold the connectivity lock of `mc` while they change a record. Also the engine's
// connection-layer thread and its event callback, which keep these records.
#pragma once

#include <stdint.h>

#include "wifidirect/connection/mn_conabs.h"
#include "wifidirect/engine/mn_api_app_reg_manager.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct mn_conn_time {
    uint32_t sec, usec;
} mn_conn_time;

typedef struct mn_connectivity_node {
    uint8_t req_flg;  // an application asked to connect to this peer
    uint8_t is_go;
    uint8_t est_flg;    // established: its beacons arrive, or it joined this device's group
    uint32_t fail_num;  // code of the last failure event
    mn_conn_time fail_occur_time, app_con_req_time, app_dis_req_time, connected_time,
        disconnected_time, join_time, left_time, nbr_in_time, nbr_out_time;
    uint8_t req_con_mac[6];
    uint8_t est_con_mac[6];
    uint8_t cmp_con_mac[6];  // comparison key: first and fifth bytes 0xFF
    struct mn_connectivity_node *next;
} mn_connectivity_node;

// Application messages of the connection layer's events, and the warnings they raise.
enum {
    MN_SIG_DEVICE_INFO = 169,
    MN_REQ_DEVICE_INFO_ACK = 170,  // the application's acknowledgement of a 169
    MN_SIG_CONNECT_READY = 171,
    MN_REQ_CONNECT_READY_ACK = 172,  // the application's acknowledgement of a 171
    MN_DEVICE_INFO_SIZE = 76,
    MN_WARN_GROUP_DISCONNECTED = 26,
    MN_WARN_CONNECT_LIMIT = 30,
    MN_WARN_NEIGHBOR_DISAPPEAR = 174,
    MN_WARN_NEIGHBOR_NOT_RESPOND = 175,
    MN_WARN_MULTIFORM_FAILURE = 176,
    MN_WARN_NEIGHBOR_AUTH_FAIL = 177,
    MN_WARN_FREQ_CONFLICT = 178,
    MN_WARN_HSL_INIT = 179,
    MN_WARN_WPAS_PID_CHG = 180,
};

void mn_conn_stamp(mn_conn_time *t);
mn_connectivity_node *mn_api_connectivity_manager_add(const mn_connectivity_node *record);
mn_connectivity_node *mn_api_connectivity_manager_find_by_cmp_mac(const uint8_t *addr);
mn_connectivity_node *mn_api_connectivity_manager_find_by_req_mac(const uint8_t *addr);
mn_connectivity_node *mn_api_connectivity_manager_find_by_est_mac(const uint8_t *addr);
void mn_api_connectivity_manager_del_by_cur_node(mn_connectivity_node *node);
void mn_api_connectivity_manager_del_all(void);
void mn_api_connectivity_manager_show_one(const mn_connectivity_node *node);
void mn_api_connectivity_manager_show_all(void);

void *mn_client_hsl_main(void *);
void mn_client_cb_rx_event_from_hsl_lib(MNHLEvent *event);
// Requests 163 and 165 after their reply: targets, records and the layer's calls by the
// requester's connection type. `entries` holds `count` entries of `entry_size` bytes.
void mn_client_connect_request(const mn_app_node *app, const uint8_t *entries, int count,
                               int entry_size);
void mn_client_disconnect_request(const mn_app_node *app, const uint8_t *entries, int count,
                                  int entry_size);

#ifdef __cplusplus
}
#endif
