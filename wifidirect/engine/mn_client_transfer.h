// The transfer of contents between engines: the negotiation of a sending session (data requests,
// iDLS requests, responses, acks and ack data fins under the negotiation timer), the segment and
// packet bitmaps with the eight-state transfer machine and its timer thread, and the data packets
// with the content files they land in. The peer control messages arrive through the control
// receive path; data packets through the data receive thread (UDP) or, later, a TCP data socket.
//
// Locks: the FSM status under the FSM-status lock, the timer under the FSM-timer lock (timer calls
// signal the FSM condition so the FSM thread re-arms its wait), the content list under the meta
// list lock (the FSM thread holds it around the garbage pass and the request cycle), the packet
// handler under the data-receive lock, file writes and reads under the file lock, UDP data sends
// under the p2p send lock. Lock order: meta list, data-receive, p2p send, then any of the others;
// the FSM-status and FSM-timer locks are never held while another lock is taken.
//
// Peers are checked: acks, ack data fins and data packets count only from the session's peer; a
// unicast response only from the host the last request went to, and any response, or an iDLS
// request from the network, only when its address field (bytes 8 to 11) is its sender.
#pragma once

#include <stdint.h>

#include "wifidirect/engine/mn_api_sa_meta_manager.h"
#include "wifidirect/engine/mn_client.h"

#ifdef __cplusplus
extern "C" {
#endif

// Peer control message types and sizes.
static constexpr int MN_CTRL_DATA_REQ_UDP = 1;
static constexpr int MN_CTRL_DATA_REQ_TCP = 2;
static constexpr int MN_CTRL_IDLS_REQ_UDP = 3;
static constexpr int MN_CTRL_IDLS_REQ_TCP = 4;
static constexpr int MN_CTRL_IDLS_RESP_UDP = 5;
static constexpr int MN_CTRL_IDLS_RESP_TCP = 6;
static constexpr int MN_CTRL_IDLS_ACK_UDP = 7;
static constexpr int MN_CTRL_IDLS_ACK_TCP = 8;
static constexpr int MN_CTRL_ACK_DATA_FIN_UDP = 15;
static constexpr int MN_CTRL_ACK_DATA_FIN_TCP = 16;
static constexpr int MN_CTRL_PMS_RESP_UDP = 18;
static constexpr int MN_CTRL_PMS_RESP_TCP = 19;
static constexpr int MN_DATA_REQ_SIZE = 40;
static constexpr int MN_IDLS_REQ_SIZE = 44;
static constexpr int MN_IDLS_RESP_SIZE = 50;
static constexpr int MN_IDLS_ACK_SIZE = 15;
static constexpr int MN_ACK_DATA_FIN_SIZE = 15;
static constexpr int MN_BITMAP_KIND_SEGMENTS = 0;
static constexpr int MN_BITMAP_KIND_PACKETS = 1;
static constexpr int MN_PROTO_UDP = 1;
static constexpr int MN_PROTO_TCP = 2;

// Data packet types and sizes.
static constexpr int MN_DATA_PLAIN = 0;
static constexpr int MN_DATA_UDP = 11;
static constexpr int MN_DATA_TCP = 12;
static constexpr int MN_DATA_TCP_EMPTY = 13;
static constexpr int MN_DATA_HEAD = 10;
static constexpr int MN_DATA_PKT_SIZE = MN_DATA_HEAD + 1416;  // 1426
static constexpr int MN_FIN_NONE = 255;

extern int meshon_rx_bye_from_go;

// Big-endian fields of the peer messages and data packets.
static inline uint16_t mn_client_be16(const uint8_t *p) { return (uint16_t)(p[0] << 8 | p[1]); }
static inline uint32_t mn_client_be32(const uint8_t *p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}
static inline void mn_client_put_be32(uint8_t *p, uint32_t v) {
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

// Switches to a channel through the interface helpers; channel 13 (none) changes nothing.
void mn_client_change_channel(int channel);

double mn_client_now(void);  // seconds on a monotonic clock

// ---- negotiation ----
int mn_client_is_fsm_status(int status);
int mn_client_get_fsm_status(void);
void mn_client_set_fsm_status(const char *caller, int status);
void mn_client_timer_on(const char *caller, long seconds, long microseconds);
void mn_client_timer_off(const char *caller);
int mn_client_is_timer_on(void);
void mn_client_normal_meshon_request(void);
void mn_client_immediate_meshon_request(void);
int mn_client_set_idls_table(const char *caller, const uint8_t *peer_mac, const uint8_t *own_mac,
                             int mode);
int mn_client_get_socket_control(void);
void mn_client_set_config_by_data_transfer_proto(int protocol);
// Handlers of the peer messages; sender in network order. Each refuses a message shorter than its
// layout.
void mn_client_recv_pkt_req(const uint8_t *message, int length, uint32_t sender);
void mn_client_recv_pkt_idls_req(const uint8_t *message, int length, uint32_t sender);
void mn_client_recv_pkt_idls_resp(const uint8_t *message, int length, int broadcast,
                                  uint32_t sender);
void mn_client_recv_pkt_idls_ack(const uint8_t *message, int length, uint32_t sender);
void mn_client_recv_pkt_ack_data_fin(const uint8_t *message, int length, uint32_t sender);
void mn_client_construct_pkt_idls_req(int type, uint8_t *out, uint16_t apptag, uint32_t cid,
                                      uint8_t sid, uint32_t requester_ip,
                                      const uint8_t *requester_mac, const uint8_t *bitmap);
void mn_client_form_meshon_req_data_info(mn_req_data_info *info, const uint8_t *idls_req);
int mn_client_send_idls_resp(int type, const char *requester, uint8_t sid, uint32_t cid,
                             uint16_t apptag, const uint8_t *bitmap);
int mn_client_send_idls_resp_broadcast(int type, const char *requester, uint8_t sid, uint32_t cid,
                                       uint16_t apptag, const uint8_t *bitmap);
void mn_client_form_idls_resp_struct(int type, uint8_t *out, uint8_t sid, uint32_t cid,
                                     uint16_t apptag, const uint8_t *bitmap);
void mn_client_form_idls_resp_pms_struct(int type, uint8_t *out, uint8_t sid, uint32_t cid,
                                         uint16_t apptag, const uint8_t *bitmap);
int mn_client_send_idls_ack(int resp_type, const char *holder, const uint8_t *resp18_23);
void mn_client_form_idls_ack_struct(int resp_type, uint8_t *out, const uint8_t *resp18_23);
void mn_client_start_p2p_tx(const uint8_t *ack8_13, double used_us);
int mn_client_send_idls_ack_data_fin(int data_type, const char *holder, const uint8_t *six,
                                     uint8_t missing, uint32_t received);
void mn_client_form_idls_ack_data_struct(int data_type, uint8_t *out, const uint8_t *six,
                                         uint8_t missing, uint32_t received);
void mn_client_fin_p2p_session(int reason);
int mn_client_do_i_need_to_download(uint16_t apptag, uint32_t cid, uint8_t sid, int *index,
                                    const uint8_t *bitmap);
int mn_client_check_disk_full_and_notify(mn_sa_meta *record);
int mn_client_get_ctid(uint16_t apptag, uint32_t cid, int32_t sid);
mn_sa_meta *mn_client_get_pointer_content_from_req_info(uint16_t apptag, uint32_t cid, int32_t sid);
void mn_client_construct_sbm(uint8_t *out, uint16_t apptag, uint32_t cid);
void mn_client_construct_pbm(uint8_t *out, uint16_t apptag, uint32_t cid, int32_t sid);
void mn_client_form_meshon_request_struct(int protocol, uint8_t *out, const uint8_t *bitmap,
                                          uint16_t apptag, uint32_t cid, uint8_t sid, int kind);
void mn_client_inc_cid_sid(int32_t *sid, uint32_t *cid);
void mn_client_watchdog_timer(void);
void mn_client_request_thread_dist(void);

// ---- bitmaps and the state machine ----
int mn_client_write_to_bitmap(uint8_t *bitmap, int bit);
int mn_client_clear_to_bitmap(uint8_t *bitmap, int bit);
// MN_BITMAP_EMPTY when no bit of the first length bytes is set, else MN_BITMAP_NOT_EMPTY.
inline constexpr int MN_BITMAP_EMPTY = 1;
inline constexpr int MN_BITMAP_NOT_EMPTY = -1;
int mn_client_is_empty_bitmap(const uint8_t *bytes, int length);
int mn_client_get_zerobit_loc_in_map(const uint8_t *bytes, int length);
int mn_client_get_zerobit_loc(uint8_t byte);
int mn_client_count_ones(const uint8_t *bytes, int length);
int mn_client_count_zeros(const uint8_t *bytes25);
int mn_client_do_i_complete(const char *caller, uint16_t apptag, uint32_t cid, int32_t sid);
int mn_client_do_i_have(uint16_t apptag, uint32_t cid, int32_t sid, int pid);
int mn_client_write_to_bitmap_by_manual(mn_sa_meta *record, uint32_t cid_start, int32_t sid_start,
                                        uint32_t cid_end, int32_t sid_end, int set);
void mn_client_offset_to_bitmap_info(const mn_sa_meta *record, uint64_t offset, uint32_t *cid,
                                     int32_t *sid, int32_t *pid);
uint64_t mn_client_bitmap_info_to_offset(const mn_sa_meta *record, uint32_t cid, int32_t sid,
                                         int32_t pid);
void mn_client_reset_sending_fsm_stat(void);
int mn_client_next_item_inc(const mn_sa_meta *record, mn_req_data_info *item);
void *mn_client_handle_fsm_tr(void *);
void mn_client_handle_fsm(int signo);
void mn_client_update_cid_sid(void);
void mn_client_schedule_multiple_download(void);
void mn_client_send_meshon_request_broadcast(void);

// ---- data packets and files ----
void *mn_client_data_recv(void *);
// One data packet from UDP or TCP: MN_DATA_RECV_DONE when its content is now complete or the
// end-of-data head came, MN_DATA_RECV_EXITING when the engine is stopping, else MN_OK.
inline constexpr int MN_DATA_RECV_DONE = 1;
inline constexpr int MN_DATA_RECV_EXITING = -2;
int mn_client_data_recv_process(int sock, int type, const uint8_t *packet, int length,
                                uint32_t peer);
// One data packet into its record; the caller holds the application list, then the record list
// and the receive lock (as mn_client_data_recv_process takes them). MN_DATA_PKT_LAST when the
// packet's fin flag is 1, else MN_OK (with *duplicate set for a packet not needed), MN_FAIL when it
// could not be stored.
inline constexpr int MN_DATA_PKT_LAST = 1;
int mn_client_recv_data_pkt(const uint8_t *packet, int type, int *duplicate, int *index);
void *mn_client_send_data_from_mc(void *);
// One segment to the peer: MN_OK when it went and more follow, MN_SEG_STOPPED when a TCP run was
// told to stop, MN_SEG_ALL_SENT after the record's last segment, MN_FAIL when it could not go.
inline constexpr int MN_SEG_STOPPED = 1;
inline constexpr int MN_SEG_ALL_SENT = 2;
int mn_client_send_one_seg_pkt_data(mn_req_data_info *item, mn_sa_meta *record, uint8_t *pkt_buf,
                                    uint8_t *seg_buf);
int mn_client_send_p2p_data(uint8_t *pkt_buf, int sock, uint32_t cid, uint8_t sid, uint8_t pid,
                            uint8_t fin_pid, const uint8_t *payload, uint32_t peer,
                            uint16_t apptag);
// One data packet on a data socket of the record (kind MN_TCP_DATA_SEND in its list): type 12 with
// its payload, or only the type-13 head for a fin PID of 255. MN_OK (MN_DATA_HEAD_SENT for the
// head) when it went; MN_FAIL for missing arguments or a socket not in the list, MN_DATA_NOT_SENT
// when nothing went, MN_DATA_PART_SENT when part of it.
inline constexpr int MN_DATA_HEAD_SENT = 1;
inline constexpr int MN_DATA_NOT_SENT = -2;
inline constexpr int MN_DATA_PART_SENT = -3;
int mn_client_send_p2p_data_tcp(uint8_t *pkt_buf, int sock, uint32_t cid, uint8_t sid, uint8_t pid,
                                uint8_t fin_pid, const uint8_t *payload, mn_sa_meta *record);
int mn_client_find_fin(const uint8_t *bitmap, int count);
// Reads size bytes of the record's file at offset: MN_OK, or MN_FAIL for a zero size,
// MN_READ_NO_CONTENT for a missing record or buffer, MN_READ_NO_FILE when the file is gone,
// MN_READ_OPEN_FAILED when it cannot be opened and MN_READ_FAILED when fewer bytes could be read.
inline constexpr int MN_READ_NO_CONTENT = -2;
inline constexpr int MN_READ_NO_FILE = -3;
inline constexpr int MN_READ_OPEN_FAILED = -4;
inline constexpr int MN_READ_FAILED = 250;
int mn_client_read_file(mn_sa_meta *record, uint64_t offset, uint8_t *buffer, uint32_t size);
int mn_client_load_library_file(mn_sa_meta *record, int is_new);
int mn_client_check_local_availability(mn_sa_meta *record, int is_new);
void mn_client_down_close_file_renaming(mn_sa_meta *record);

#ifdef __cplusplus
}
#endif
