// The engine's open TCP sockets: one node per socket, kept in three kinds of list (the data
// sockets of one content record, the message sockets this engine opened, and the message sockets
// accepted from peers), and the reset of every socket when the group is lost.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    MN_TCP_MSG_OPENED = 0,    // message socket this engine opened
    MN_TCP_MSG_ACCEPTED = 1,  // message socket accepted from a peer
    MN_TCP_DATA_SEND = 2,     // data socket of a content, sending
    MN_TCP_DATA_RECV = 3,     // data socket accepted for receiving
};

enum {
    MN_TCP_STATE_NEW = 0,
    MN_TCP_STATE_NEXT_READY = 1,  // the application handed over its next message
    MN_TCP_STATE_SENT = 2,        // a message went out; the next one is awaited
    MN_TCP_STATE_CLOSED = 3,
};

#define MN_TCP_MSG_BUF 1500

// Error numbers of report 244 (with MN_RESULT_NO_APP 168 and MN_RESULT_TCP_BUSY 170, the
// connection or send failure).
enum {
    MN_TCPMSG_ERR_NO_FILE = 9,  // the file to attach cannot be opened
    MN_TCPMSG_ERR_EMPTY_FILE = 15,
    MN_TCPMSG_ERR_NO_SPACE = 20,   // the download folder cannot hold the attached file
    MN_TCPMSG_ERR_MALFORMED = 33,  // malformed, short or refused message
    MN_TCPMSG_ERR_NO_DEST = 181,   // the destination is not a neighbour
};

struct mn_tcp_data_node {
    int8_t kind;
    int sock;     // -1 after shutdown or close
    uint32_t ip;  // network order
    uint8_t state;
    uint8_t *msg;  // MN_TCP_MSG_BUF bytes, owned; the next message of a kept connection
    struct mn_tcp_data_node *next;
};

// Every list is a pointer to its first node; new nodes go to the front. A record's list changes
// only under mc.content_sock_lock, the two engine lists only under mc.tcp_sock_lock.
// A TCP connection to the engine's port at ip (network order): the socket, or -1 (logged).
int mn_client_connect_tcp_peer(uint32_t ip);
struct mn_tcp_data_node *mn_client_insert_tcp_data_sock_for_sender(struct mn_tcp_data_node **list,
                                                                   uint32_t ip, int kind);
struct mn_tcp_data_node *mn_client_insert_tcp_data_sock_for_receiver(struct mn_tcp_data_node **list,
                                                                     int sock, uint32_t ip,
                                                                     int kind);
struct mn_tcp_data_node *mn_client_find_tcp_data_sock_by_ip(struct mn_tcp_data_node *list,
                                                            uint32_t ip, int kind);
int mn_client_is_tcp_data_sock_by_fd(const struct mn_tcp_data_node *list, int sock, int kind);
int mn_client_is_tcp_node_by_node_addr(const struct mn_tcp_data_node *list,
                                       const struct mn_tcp_data_node *node, int kind);
int mn_client_tcp_data_node_sock(const struct mn_tcp_data_node *node);
int mn_client_delete_tcp_data_sock_by_sock(struct mn_tcp_data_node **list, int sock, int shut);
void mn_client_delete_one_tcp_data_sock_by_ip_in_one_content(struct mn_tcp_data_node **list,
                                                             uint32_t ip);
void mn_client_delete_all_tcp_data_sock_in_one_content(struct mn_tcp_data_node **list);
void mn_client_close_all_tcp_data_sock_in_one_content(struct mn_tcp_data_node **list);
void mn_client_show_all_tcp_data_sock_in_cur_content(const struct mn_tcp_data_node *list);
int mn_client_tcp_list_count(const struct mn_tcp_data_node *list);

// A listening TCP socket on any address at *port (0: the chosen port is written back); -1 when
// it cannot be made.
int mn_tcp_server_conf(uint16_t *port, int backlog);
// The accept thread: every connection to IDLS_TCP_PORT gets its own detached thread.
void *mn_client_idls_tcp_srv(void *);

// The argument of one accepted connection's thread (allocated; the thread frees it).
struct mn_tcp_client_param {
    int sock;
    uint32_t ip;    // network order
    uint16_t port;  // host order
};
// The thread of one accepted connection: it owns the socket and closes it at its end.
void *mn_client_handle_tcp_client(void *arg);

// An application's message to a peer (request 240), under mc.request_lock: handed to the kept
// connection that waits for it, or to a new sending thread; answered 242. 1 when the message is
// shorter than its layout or than its head says (no answer), else 0.
int mn_client_send_tcp_msg_request(const uint8_t *message, int length);
// The argument of one sending thread (allocated; the thread frees it).
struct mn_tcp_msg_param {
    int length;
    uint8_t message[MN_TCP_MSG_BUF];
};
// The thread that sends one application message (and, on a kept connection, the application's
// next ones); failures go to the application as report 244.
void *mn_client_send_connected_msg_from_app(void *arg);

// Deletes every node of the engine's two message-socket lists (the caller holds tcp_sock_lock).
void mn_client_close_all_tcp_msg_sock(void);
// The group is lost: every TCP socket goes, the neighbours go, status 6, the group is removed.
// 1 when the status already was 6, else 0.
int mn_client_reset_network_stat(void);

// The send-message queue's retransmission thread (not started by the engine): resends each
// queued message while it has tries left, until the exit flag is set.
void *mn_client_monitor_sendmsg_queue(void *);

// The report (application message 244) that one of an application's TCP messages failed: event
// type, error number, then bytes 0 to 18 of the failed message's body; byte 21 stays 0.
#define MN_TCPMSG_ERROR_BODY 22
void mn_client_form_meshon_tcpmsg_error_struct(uint8_t *out, const uint8_t *body, int body_length,
                                               uint8_t event_type, uint8_t error);
// Sends the report for a failed message (its head and body, length bytes) to its application:
// 1 when built and sent on, 0 for apptag 0xFFFF, no message, or an unregistered application.
int mn_client_send_tcpmsg_error_to_app(uint16_t apptag, const uint8_t *message, int length,
                                       uint8_t event_type, uint8_t error);

#ifdef __cplusplus
}
#endif
