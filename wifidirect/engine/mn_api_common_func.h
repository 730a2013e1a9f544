// The 6-byte head of every application message, the senders that wrap a body in it and deliver it
// (to the application through the JNI bridge or a UDP broadcast, to a peer by UDP or TCP), the
// alarms the engine raises to applications, and the standard responses built from a request's
// head. Senders keep no state; each message gets its own socket.
#pragma once

#include <stdint.h>

#include "wifidirect/engine/mn_api_app_reg_manager.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    MN_HEAD_SIZE = 6,
    MN_DEFAULT_APP_PORT = 11100,
    MN_ENGINE_UEATID = 255,
    MN_WARNING_BODY = 82,
    MN_TRANSFER_ERROR_BODY = 101,
    MN_REGISTER_RSP_BODY = 133,
    MN_NBR_ENTRY = 170,
    MN_NBR_MAX_ENTRIES = 100,
    MN_PROGRESS_ENTRY = 13,
    MN_PROGRESS_MAX_ENTRIES = 5,
};

typedef struct mn_com_head {
    uint8_t type;
    uint8_t ueatid;
    uint16_t apptag;  // host order once read
    uint16_t length;
} mn_com_head;

int mn_api_make_com_head(uint8_t type, uint8_t ueatid, uint16_t apptag, uint16_t length,
                         uint8_t *out);
int mn_api_get_head_info_from_input_pkt(mn_com_head *out, const uint8_t *in);
int mn_api_get_sub_head_info_from_input_pkt(const uint8_t *in, uint8_t *out);

// The senders below answer MN_OK; MN_FAIL for a missing body (or, over TCP, a failed send),
// MN_SEND_NO_MEMORY when the message cannot be built, MN_SEND_NO_SOCKET when no socket can be
// made and MN_SEND_SHORT when fewer bytes went than the message holds.
inline constexpr int MN_SEND_NO_MEMORY = -2;
inline constexpr int MN_SEND_NO_SOCKET = -3;
inline constexpr int MN_SEND_SHORT = -4;
int mn_api_send_local_udp_pkt_with_com_head_port(uint8_t type, uint8_t ueatid, uint16_t apptag,
                                                 uint16_t length, const uint8_t *body,
                                                 uint16_t port, int broadcast);
int mn_api_send_local_udp_pkt_with_com_head_port_push_queue(uint8_t type, uint8_t ueatid,
                                                            uint16_t apptag, uint16_t length,
                                                            const uint8_t *body, uint16_t port,
                                                            int broadcast, int queue);
int mn_api_send_local_udp_pkt_with_com_head_port_sock(uint8_t type, uint8_t ueatid, uint16_t apptag,
                                                      uint16_t length, const uint8_t *body);
int mn_api_send_remote_udp_pkt_with_com_head_port_ip(uint8_t type, uint8_t ueatid, uint16_t apptag,
                                                     uint16_t length, const uint8_t *body,
                                                     uint32_t ip, uint16_t port);
int mn_api_send_remote_udp_pkt_with_com_head_port_ip_push_queue(uint8_t type, uint8_t ueatid,
                                                                uint16_t apptag, uint16_t length,
                                                                const uint8_t *body, uint32_t ip,
                                                                uint16_t port, int queue);
int mn_api_send_remote_tcp_pkt_with_com_head_port_ip(uint8_t type, uint8_t ueatid, uint16_t apptag,
                                                     uint16_t length, const uint8_t *body,
                                                     uint32_t ip, uint16_t port);

struct mn_sa_meta;
// A transfer-file error to the content's application: MN_OK; MN_FAIL without a content or its
// application, MN_SEND_ALARM_FAILED when the message could not go.
inline constexpr int MN_SEND_ALARM_FAILED = -2;
int mn_api_send_transfer_file_error_alarm(const struct mn_sa_meta *content, const uint8_t *id1,
                                          const uint8_t *id2, const char *function, int line);
int mn_api_send_transfer_file_error_msgset_alarm(const struct mn_sa_meta *content,
                                                 const uint8_t *id1, const uint8_t *id2,
                                                 const char *text);
int mn_api_send_engine_warning_alarm(uint16_t apptag, uint8_t number, char kind,
                                     const uint8_t *id16, const char *function, int line);
int mn_api_send_engine_warning_msgset_alarm(uint16_t apptag, uint8_t number, char kind,
                                            const uint8_t *id16, const char *text);
int mn_api_send_engine_warning_alarm2all(uint8_t number, char kind, const char *function, int line);
int mn_api_send_engine_error_alarm2all(const char *message, const char *function, int line);
int mn_api_send_engine_heartbeat2all(void);

int mn_api_ea_manual_send_match_ip_resp(const uint8_t *request, uint8_t type, uint32_t value);
int mn_api_ea_manual_send_com_rslt_resp(const uint8_t *request, uint8_t type, uint8_t result);
int mn_api_ea_manual_send_register_resp(const uint8_t *request, uint8_t result);
int mn_api_ea_manual_send_status_resp(const uint8_t *request);
// request_length bounds the body bytes the query reads.
int mn_api_ea_manual_send_nbr_resp(const uint8_t *request, int request_length);
int mn_api_ea_manual_send_progress_resp(const uint8_t *request, int request_length);

#ifdef __cplusplus
}
#endif
