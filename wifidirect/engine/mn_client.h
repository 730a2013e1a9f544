// The sharing engine's main context `mc`, its globals and settings, start-up (mn_client_main),
// the single exit path, the fatal-error convention, the peer-control receive path and the loader
// channel. Every other engine module reads and writes `mc`; the locks that guard its fields are
// listed with it. The exit path runs on an engine thread of its own: signals, fatal errors,
// destroy messages and the last unregistration only hand over to it.
#pragma once

#include <netinet/in.h>
#include <pthread.h>
#include <stdint.h>

#include "wifidirect/engine/mn_util.h"

#ifdef __cplusplus
extern "C" {
#endif

struct mn_app_node;
struct mn_tcp_data_node;

// Wire values of the messages this module sends or takes.
enum {
    MN_LOADER_KIND_PID = 5,
    MN_LOADER_KIND_READY = 7,
    MN_LOADER_KIND_CLOSED = 8,
    MN_LOADER_CMD_CLOSE = 2,
    MN_LOADER_CMD_STATUS = 9,
    MN_LOADER_STATUS_PORT = 20115,
    MN_CTRL_DESTROY = 17,
    MN_ENGINE_STATUS_ANSWER = 16,
    MN_EXIT_BY_CALL = 999,
    MN_EXIT_REASON_ERROR = 2,
    MN_EXIT_REASON_SIGNAL = 37,  // '%'
    MN_EXIT_REASON_NO_APP = 36,  // '$'
    MN_FSM_INIT = 0,
    MN_FSM_WAIT_IDLS_ACK = 1,
    MN_FSM_WAIT_P2P_DATA = 2,
    MN_FSM_P2P_SEND = 3,
    MN_FSM_IDLS_EXPIRE = 4,
    MN_FSM_P2P_RECV = 5,
    MN_FSM_NOT_ASSOC = 6,
    MN_FSM_P2P_SEND_FIN = 7,
    MN_THREAD_COUNT = 10,
};

typedef struct mn_loader_msg {
    uint8_t kind;
    uint8_t one;
    uint8_t zero[2];
    uint8_t pid_be[4];
    char text[16];
} mn_loader_msg;

// Parameters handed to the connection layer; the tag is written with one store and read by the
// connection-layer thread without a lock.
typedef struct mn_hsl_param {
    uint8_t pass_hash[10];
    uint16_t apptag;
    uint16_t word1;
    uint16_t word2;
} mn_hsl_param;

enum { MN_CHANNELS = 14, MN_NO_CHANNEL = 13 };

// The peer and segment of the current session: written by the holder from the iDLS request and
// by the receiver from the response it accepted; the sending thread works on a copy.
typedef struct mn_req_data_info {
    uint8_t kind;      // 1 UDP data, 2 TCP data
    double pkt_time;   // seconds per 1416-byte packet at the sending rate
    uint32_t peer_ip;  // network order
    uint16_t apptag;
    uint32_t cid;
    uint8_t sid;
    uint8_t zero;
    uint8_t bitmap[25];
    uint8_t peer_mac[6];
} mn_req_data_info;

typedef struct mn_main_ctx {
    uint8_t unreg_flag;
    uint8_t hsl_fin_flag;
    uint8_t cur_app_uid[16];
    // Registered applications: as wide as the registry's own count, so that it never wraps to 0
    // while applications are registered (0 is what ends the engine and skips the exit alarm).
    int app_count;
    struct mn_app_node *cur_app;
    uint8_t my_mac[6];
    // The group interface's name as the connection layer reported it (CONNECTED); the interface
    // search takes only an interface of this name.
    char hsl_ifname[16];
    uint32_t my_ip;     // network order
    uint32_t my_bcast;  // network order
    mn_hsl_param hsl_param;
    // connectivity records (under the connectivity lock)
    struct mn_connectivity_node *conn_head;
    uint8_t conn_count;
    // neighbour list (under the neighbour lock), beacon state (under the beacon-status lock),
    // the beacon thread's pass count and the time anything was last heard from a peer
    struct mn_neighbor_node *nbr_head;
    int32_t nbr_count;
    int bcn_status;
    uint32_t bcn_seq;
    double t_any_rx;
    // transfer state (the fields that the transfer modules own are theirs to add)
    int fsm_status;
    int fsm_timer_on;
    long fsm_timer_sec, fsm_timer_usec;
    int content_deleted;
    uint8_t streaming_pos[8];
    double pkt_interval;
    double start_time_rx, start_time_tx;
    // TCP message sockets this engine opened and those accepted from peers (under tcp_sock_lock)
    struct mn_tcp_data_node *tcp_msg_socks, *tcp_accepted_socks;
    // content list (under the meta list lock)
    struct mn_sa_meta *meta_head;
    int meta_count;      // visible records
    int meta_cur_index;  // the record the receiver works on
    // negotiation: the session's peer and segment, channel, response sequence, times
    mn_req_data_info req_info;
    int cur_channel, home_channel;
    uint8_t resp_seq;
    uint32_t last_req_dest;  // network order; 0 after a broadcast request
    double t_last_idls_req, t_session_start, t_last_req_sent, t_last_resp;
    uint32_t late_ack_total, late_ack[MN_CHANNELS];
    uint32_t unanswered_idls, unanswered_idls_ch[MN_CHANNELS], expired_wait_data, expired_recv;
    double sender_progress;  // under the send lock
    // state machine
    double t_last_fsm_run, t_last_new_data, t_last_data;
    uint16_t last_req_apptag;
    uint32_t last_req_cid;
    int32_t last_req_sid;
    uint8_t last_req_kind;
    uint8_t last_req_bitmap[25];
    int no_data_periods;
    int pms_session;
    int fsm_in_handler;
    int http_stream_on;
    // data packets
    uint64_t rx_bytes, rx_bytes_pms, rx_bytes_normal;
    uint32_t seg_pkt_count, pkts_type0, pkts_data;
    double pkts_data_dbl;
    uint32_t pkts_sent;
    int first_data_pending;  // 1 until the first data packet after start or a completion
    double t_first_data, t_seg_first, t_last_sent;
    uint32_t last_data_sender;  // network order
    // statistics of the measurement step, read and written atomically
    int stat_percent;
    double stat_plain_share;  // the share of data packets that came as type 0
    uint32_t stat_segments;
    // settings
    double idls_sending_bw;
    int32_t trace;
    int32_t debug;
    double req_intval;
    int32_t freq_swt_cool_t;
    int32_t max_idls_t;
    int32_t max_idls_t_first_data;
    int32_t max_idls_ack_delay;
    int32_t probing_interval_idle;
    int32_t probing_interval_non_idle;
    uint8_t idls_drop_th;
    uint8_t idls_retry_th;
    uint8_t idls_pms;
    int32_t freq_swt_enable;
    // Locks. Zero bytes are unlocked default mutexes; mn_client_reset_ctx makes the
    // application-list lock recursive, because alarms sent under it may come back as callback
    // requests.
    //
    // The lock map: what each lock guards and what a thread holding it may still take. The
    // outer locks come first; a thread takes locks only in this order, so that no two threads
    // can wait on each other. A lock whose last column says "nothing" is innermost.
    //
    //   lock                 guards                                  may take under it
    //   app_list_lock        the registered applications, app_count  any lock below it
    //                        (recursive)                             (the applications' requests,
    //                                                                 the alarms, the progress and
    //                                                                 completion reports)
    //   request_lock         one TCP message request at a time       nbr_lock, tcp_sock_lock,
    //                                                                 sendq_lock
    //   meta_list_lock       meta_head and its records, meta_count,  meta_data_recv_lock and any
    //                        meta_cur_index                          lock below it; never
    //                                                                 app_list_lock (a path that
    //                                                                 reports to an application
    //                                                                 takes that first)
    //   meta_data_recv_lock  the receive path's writes into the      meta_p2p_send_lock and any
    //                        current record and the first-data       lock below it
    //                        fields (first_data_pending,
    //                        t_first_data)
    //   meta_p2p_send_lock   sends on sock_data_send, so that a      file_lock and any lock below
    //                        packet goes out whole                   it
    //   file_lock            each record's files: fd, partial_fd     nothing
    //                        and the received-segment bitmap
    //   idls_table_lock      the iDLS table                          nothing
    //                        (mn_client_set_idls_table)
    //   content_sock_lock    each record's tcp_socks list            nothing
    //   nbr_lock             the neighbour list (the neighbour       nothing
    //                        manager's calls)
    //   tcp_sock_lock        the TCP message socket lists, their     sendq_lock
    //                        nodes' state and buffer, and the sends
    //                        on kept connections
    //   cur_app_lock         cur_app                                 nothing
    //   add_meta_lock        streaming_pos                           nothing
    //   fsm_wait_mutex       the state machine's wake-up: the timer  fsm_timer_lock
    //                        generation and its condition
    //   fsm_timer_lock       fsm_timer_on, fsm_timer_sec,            nothing
    //                        fsm_timer_usec
    //   fsm_status_lock      fsm_status                              nothing
    //   data_lock            t_last_new_data                         nothing
    //   send_lock            sender_progress                         nothing
    //   bcn_status_lock      bcn_status                              nothing
    //   connectivity_lock    the connectivity list (the              nothing
    //                        connectivity manager's calls)
    //   hsl_param_lock       hsl_param (its apptag is also read      nothing
    //                        atomically without the lock)
    //   nbr_update_lock      the network statistics                  nothing
    //                        (mn_client_reset_network_stat)
    //   peer_bitmap_lock     the peers' bitmaps                      nothing
    //   sendq_lock           sendq                                   nothing
    //   tcp_msg_lock         not taken: each TCP connection reads    -
    //                        its own socket unlocked
    //
    // The leaf locks from file_lock down are taken alone or as the last of a chain, apart from
    // sendq_lock, the innermost, which a message queued to an application takes under any of
    // them. A change that nests one leaf under another adds the pair to this map first.
    pthread_mutex_t nbr_lock, bcn_status_lock, idls_table_lock, fsm_timer_lock;
    pthread_mutex_t meta_list_lock, meta_data_recv_lock, meta_p2p_send_lock;
    pthread_mutex_t fsm_status_lock, send_lock, data_lock, peer_bitmap_lock;
    pthread_mutex_t app_list_lock, file_lock, sendq_lock, request_lock, tcp_msg_lock;
    pthread_mutex_t add_meta_lock, connectivity_lock, cur_app_lock, hsl_param_lock;
    pthread_mutex_t nbr_update_lock, tcp_sock_lock, content_sock_lock, fsm_wait_mutex;
    pthread_cond_t fsm_cond;
    // sockets: -1 or 0 when closed
    int sock_tcp_srv, sock_ifq, sock_ctrl, sock_bcn, sock_data_send, sock_data_recv;
    uint8_t exit_flag;  // read with mn_client_is_exiting; written once, with one store
    uint8_t exit_reason;
    mn_adq adq;
    mn_send_queue sendq;
} mn_main_ctx;

extern mn_main_ctx mc;

extern uint16_t IDLS_PORT, DATA_PORT, BCN_PORT, IDLS_TCP_PORT, MESHON_LOADER_PORT;
extern char ifname[16];
extern char g_broadcast[16];
extern char g_broadcast_ip[16];
extern const char *const status_name[8];
extern uint16_t g_app_port;
extern int g_amitxrx;
extern int g_conabs_sock;

#define MN_ENGINE_VERSION "2.0.0-prerelease"
#define MN_LOG_TAG "MESHON"

// Settings of this machine's platform layer (environment variables, defaults the phone's).
const char *mn_client_null_device(void);      // TAVI_MESHON_NULL_DEVICE, "/dev/null"
const char *mn_client_conabs_lib_path(void);  // TAVI_MESHON_CONABS_LIB

// Logging in the engine's forms: a warning carries function, line, errno and its text.
void mn_client_log(int prio, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void mn_client_warn(const char *func, int line, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
#define MN_WARN(...) mn_client_warn(__func__, __LINE__, __VA_ARGS__)
#define MN_INFO(...) mn_client_log(4, __VA_ARGS__)

// Fatal error: reason 2, the error texts, the engine error alarm to every application, and the
// exit path handed over as SIGINT would have run it. The caller carries on.
void mn_client_fatal(const char *file, const char *func, int line, const char *text);
#define MN_FATAL(text) mn_client_fatal(__FILE__, __func__, __LINE__, text)

static inline int mn_client_is_exiting(void) {
    return __atomic_load_n(&mc.exit_flag, __ATOMIC_ACQUIRE);
}

// The engine's main routine, run by the JNI native Start on the calling thread; returns 0.
int mn_client_main(int argc, char **argv);
void mn_client_reset_ctx(void);  // zero `mc` and make its locks usable
int mn_client_parameter_preprocessing(int argc, char **argv);
int mn_client_get_opt(int argc, char **argv, const char *option);
void mn_client_port_change(uint16_t control, uint16_t data, uint16_t beacon, uint16_t tcp);
int mn_client_parameter_processing(void);
void mn_client_read_config(void);
void mn_client_show_dbg_engine_spec_info(void);
void mn_client_init_mc(void);
// Hands the exit path to the exit thread with the signal number that would have run it (999 for
// a direct call); the first request wins, later ones change nothing. With no exit thread (the
// engine was not started by mn_client_main) the path runs on the caller's thread.
void mn_client_request_exit(int signo);
int mn_client_exit_requested(void);
void mn_client_exit_handler(int signo);
void mn_client_sig_handler(int signo);
int mn_client_get_my_device_oper_type(void);
int mn_client_get_my_device_type(void);
void mn_client_get_ip_addr(uint32_t *out);
void mn_client_init_signal_handler(void);
void *mn_client_qos_http_interface_init(void);
void mn_client_qos_http_interface_destroy(void);
// 1 once every engine thread that start-up started has ended (or none was started).
int mn_client_threads_ended(void);

// Peer control receive path.
int mn_client_init_rs_socket(void);
void *mn_client_idls_signaling_recv(void *);
int mn_client_get_packet_size(int type);
int mn_client_is_correct_packet(int type, int length);
// sender is the datagram's source; application requests (types above 100) are taken only from
// 127.0.0.1 or the engine's own address.
int mn_client_is_ignore_packet(const uint8_t *message, int length,
                               const struct sockaddr_in *sender);
// The peer dispatcher: MN_PEER_HANDLED for a handled peer type, MN_PEER_NOT_HANDLED for types
// above 100 and for unsupported ones.
inline constexpr int MN_PEER_HANDLED = 1;
inline constexpr int MN_PEER_NOT_HANDLED = 0;
int mn_client_process_signaling(const uint8_t *message, int length,
                                const struct sockaddr_in *sender);
void mn_client_debug_we_pkt(const uint8_t *message, int length);

// Loader channel on loopback UDP.
int mn_client_send_pid_to_loader(void);
int mn_client_send_engine_ready_stat_to_loader(void);
int mn_client_send_engine_close_stat_to_loader(void);
void *mn_loader_listener(void *);
int mn_loader_handle_command(const uint8_t *command, int length);  // one datagram of the loader
int mn_loader_send_engine_close_to_engine(const uint8_t *command);
int mn_loader_send_engine_stat_to_jni(uint8_t status, uint8_t kind);
void mn_loader_set_app_port(uint16_t port);
int mn_loader_send_engine_stat_to_app(uint8_t status);

#ifdef __cplusplus
}
#endif
