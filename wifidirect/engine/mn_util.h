// The engine's utility module: one-shot UDP and TCP senders and socket helpers, the reply cache
// that answers repeated application requests, the send-message queue, text and number helpers,
// MD5 and HMAC-MD5, the beacon scrambler, a timed condition wait, the trace-file slots and the
// allocation tracker. Everything here keeps no state of its own except the cache and queue records
// it is handed, the trace slots and the tracker list.
#pragma once

#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>

#include "wifidirect/connection/mn_result.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { MN_ADQ_SLOTS = 10, MN_SENDQ_SLOTS = 10, MN_TCP_PIECE = 1500 };

// One reply kept per (transaction id, application tag); transaction ids of 100 and above (the
// engine's own signals) are never kept. The cache carries its own lock: the dispatcher's callers
// and every sender use it from many threads.
typedef struct mn_adq_slot {
    uint16_t ueatid;
    uint16_t apptag;
    uint32_t resend_cnt;
    uint32_t size;
    uint8_t *data;  // heap copy or null
} mn_adq_slot;

typedef struct mn_adq {
    uint8_t index;  // ring index 0..9 of the next slot to take
    mn_adq_slot slot[MN_ADQ_SLOTS];
    uint8_t used[MN_ADQ_SLOTS];  // a slot holds a key
    pthread_mutex_t lock;        // zero bytes are an unlocked default mutex
} mn_adq;

int mn_util_adq_get_index(mn_adq *cache, uint16_t ueatid, uint16_t apptag);
int mn_util_adq_is_exist_data(mn_adq *cache, uint16_t ueatid, uint16_t apptag);
// Stores (a copy of) message under the key; a null message or size 0 only reserves the key and
// drops its old reply. 0 for ueatid >= 100 (not stored), else 1.
int mn_util_adq_add(mn_adq *cache, uint16_t ueatid, uint16_t apptag, uint32_t size,
                    const uint8_t *message);
// Resends the held reply of the key to the application; 1 when sent, else 0.
int mn_util_adq_send_data(mn_adq *cache, uint16_t ueatid, uint16_t apptag);
void mn_util_adq_destory(mn_adq *cache);
int mn_util_adq_check(const mn_adq *cache);  // invariant checker: 1 when sound

// Send-message queue: it never receives a message (push refuses), so pop and clear only ever see
// an empty queue; kept for the acknowledgement requests that remove from it and for the
// retransmission monitor. An entry is one allocation: its delivery data, then the message with
// its 6-byte head.
typedef struct mn_sendq_entry {
    uint32_t address;    // network order
    uint16_t port;       // host order
    uint8_t tries_left;  // sends still allowed
    double last_sent;    // mn_client_now() of the last send
    uint8_t message[];   // head and body
} mn_sendq_entry;
typedef struct mn_send_queue {
    uint8_t count;
    mn_sendq_entry *entry[MN_SENDQ_SLOTS];
} mn_send_queue;

int mn_util_push_send_msg_queue(const uint8_t *message, int length, uint32_t address,
                                uint16_t port);
int mn_util_pop_send_msg_queue(uint16_t apptag, uint8_t ueatid);
void mn_util_clear_send_msg_queue(void);
void mn_util_show_send_msg_queue(void);

// Sockets and one-shot senders. Addresses are IPv4 in network order; every send uses
// MSG_NOSIGNAL, since the process's signals may belong to a virtual machine.
int mn_util_create_udp_sock(int reuse, int broadcast);
void mn_util_destroy_udp_sock(int *fd);
int mn_util_create_tcp_socket(int domain, int type, int protocol, int flags);
// A listening TCP socket on address at *port (0: the chosen port is written back), with
// SO_REUSEADDR (its failure is an error exit); each step prints a progress line under `who`.
// -1 when it cannot be made.
int mn_util_listen_tcp(const char *who, uint32_t address, uint16_t *port, int backlog);
// address 0 hands the message to the application through the JNI bridge instead of the network.
int mn_util_send_udp_pkt(const uint8_t *message, int length, uint32_t address, uint16_t port);
int mn_util_send_tcp_pkt(const uint8_t *message, int length, uint32_t address, uint16_t port);
int mn_util_send_keep_tcp_pkt(int sock, const uint8_t *message, int length);
// Stream loops: all length bytes, or fewer when a send moves nothing or the peer closes; -1 on an
// error. A receive never reads past length. The _nonblock forms retry EINTR and EAGAIN.
ssize_t mn_util_tcp_send(int sock, const void *data, size_t length, int flags);
ssize_t mn_util_tcp_recv(int sock, void *buffer, size_t length, int flags);
ssize_t mn_util_tcp_send_nonblock(int sock, const void *data, size_t length, int flags);
ssize_t mn_util_tcp_recv_nonblock(int sock, void *buffer, size_t length, int flags);

// Text and numbers. Outputs are the caller's buffers; the sizes each needs are stated.
void mn_util_rtrim(char *text);
void mn_util_to_lower(const char *text, char *out);  // strlen(text) bytes, no terminator
void mn_util_to_upper(const char *text, char *out);
int mn_util_is_same_ext_name(const char *name, const char *ext);
int mn_util_from_hex(char ch);
char mn_util_to_hex(int v);
void mn_util_url_encode(const char *text, char *out);  // out: 3 * strlen + 1
void mn_util_url_decode(const char *text, char *out);  // out: strlen + 1
void mn_util_get_path_and_name_from_fullpath(const char *path, char *dir, char *name);
char *mn_util_omit_string(const char *text, char *out, int size);  // out: size + 1 bytes
// Splits text (modified in place) into exactly count words of at most word_size - 1 bytes each
// (longer words are cut); -1 for null arguments or fewer words.
int mn_util_string_to_argv(int count, char *text, char **words, size_t word_size,
                           const char *delimiters);
uint64_t mn_util_htonll(uint32_t lo, uint32_t hi);
uint64_t mn_util_ntohll(uint32_t lo, uint32_t hi);
uint64_t mn_util_available_size_fs(const char *path);
int mn_util_fseek64(FILE *file, int64_t offset, int whence);
int mn_util_append_file(FILE *source, FILE *destination);
int mn_util_create_hash_val(const char *text);
int mn_util_ucs2_to_utf8(const uint16_t *units, int count, char *out);  // out: 3 * count + 1
int mn_util_utf8_to_ucs2(const char *text, uint16_t *out);              // out: strlen units
void mn_util_debug_mac_to_string(const char *label, const uint8_t *mac);
int mn_util_mac_pton(const char *text, uint8_t *out);

typedef struct mn_util_list_node {
    struct mn_util_list_node *next;
} mn_util_list_node;
void mn_util_linked_list_add(mn_util_list_node **head, mn_util_list_node *node);
int mn_util_linked_list_del(mn_util_list_node **head, mn_util_list_node *node);
int mn_util_linked_list_get_num(mn_util_list_node *head);
mn_util_list_node *mn_util_linked_list_get_at(mn_util_list_node *head, int index);
void mn_util_linked_list_delAll(mn_util_list_node **head);

// Digests: MD5 as RFC 1321; HMAC-MD5 as RFC 2104 except that a key over 64 bytes is cut to its
// first 64 bytes (peers compute it the same way).
typedef struct MD5_CTX_MN {
    uint32_t state[4];
    uint32_t count[2];  // bit count, low word first
    uint8_t buffer[64];
} MD5_CTX_MN;
void MD5_init(MD5_CTX_MN *ctx);
void MD5_update(MD5_CTX_MN *ctx, const uint8_t *data, size_t length);
void MD5_final(uint8_t digest[16], MD5_CTX_MN *ctx);
int mn_util_convert_string_to_md5(const char *text, uint8_t digest[16]);
int mn_util_convert_input_to_md5_with_len(const uint8_t *data, int length, uint8_t digest[16]);
void mn_util_convert_md5_to_hex_string(const uint8_t digest[16], char out[33]);
int mn_util_hex32_md5_string_to_hex16_md5(const char *text, uint8_t *out, size_t out_size);
void mn_util_debug_md5_to_hex_string(const uint8_t digest[16]);

typedef struct HMAC_MD5_CTX_MN {
    MD5_CTX_MN md5;
    uint8_t k_ipad[65];
    uint8_t k_opad[65];
} HMAC_MD5_CTX_MN;
void hmac_md5_init_limK_to_64(const uint8_t *key, int key_length, HMAC_MD5_CTX_MN *ctx);
void hmac_md5_update(const uint8_t *data, int length, HMAC_MD5_CTX_MN *ctx);
void hmac_md5_final(uint8_t digest[16], HMAC_MD5_CTX_MN *ctx);

// XORs the data with the scrambler key (setting MESHON_SCRAMBLER_KEY, a value every peer shares);
// the same call scrambles and unscrambles. -1 for null data, else 0.
int mn_util_pkt_bidirection_cryption(uint8_t *data, int length);

// Waits on the condition until signalled or the time (seconds plus microseconds, which may exceed
// one second) has passed; the wait's result (ETIMEDOUT when the time ran out).
int mn_util_cond_wait(pthread_mutex_t *mutex, pthread_cond_t *cond, long seconds,
                      long microseconds);
int mn_util_cond_signal(pthread_mutex_t *mutex, pthread_cond_t *cond);

// Trace-file slots 0..4 (no code of the engine stores a stream; callers trace only when one is
// present) and the allocation tracker (called by nothing in the engine).
FILE *mn_log_user_get_fp(int index);
void mn_log_user_set_fp(int index, FILE *stream);
int mn_log_user_close_all(void);
extern const char *EROUT, *WNOUT, *OPOUT, *DGOUT, *RXOUT;

typedef struct mn_mem_node {
    void *m_addr;
    uint32_t m_siz;
    char m_func[128];
    int m_line;
    struct mn_mem_node *next;
} mn_mem_node;
extern mn_mem_node *pMM_H, *pMM_T;
extern pthread_mutex_t mutex_memory_manage;
void mn_api_debug_alloc_create(void);
void mn_api_debug_alloc_destroy(void);
mn_mem_node *mn_api_debug_alloc_add(void *address, uint32_t size, const char *function, int line);
int mn_api_debug_alloc_del_by_addr(void *address);
void mn_api_debug_alloc_del_all(void);
mn_mem_node *mn_api_debug_alloc_find_by_addr(void *address);
void mn_api_debug_alloc_show_all(void);
void mn_api_debug_alloc_show_one(const mn_mem_node *node);

#ifdef __cplusplus
}
#endif
