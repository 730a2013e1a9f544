// Registered applications: their record and list, the per-application options of registration
// and settings requests, the register, heartbeat, settings and unregister actions, and the request
// dispatcher that every application request passes through, whether it came through a JNI native,
// a datagram on the control port or the reply of a Java callback. The list is guarded by the
// application-list lock of `mc` (recursive); every lookup and every action runs under it.
#pragma once

#include <stdint.h>

#include "wifidirect/connection/mn_result.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct mn_app_node {
    uint16_t apptag;
    uint16_t port;
    char name[64];
    char phone_num[12];
    uint32_t app_pid;
    int app_sock;
    uint8_t app_stat;
    uint8_t reg_ueatid;
    char down_path[256];
    uint8_t app_uid[16];
    uint8_t pass_md5[16];
    uint32_t heartbeat_time;
    char app_msg[128];
    uint8_t ea_ueatid;
    uint8_t con_type;
    uint8_t mode;
    uint8_t leaving;
    struct mn_app_node *next;
} mn_app_node;

extern mn_app_node *pAM_H, *pAM_T;

// Request types and result codes of the application interface (head byte 0, reply body byte 0).
enum {
    MN_REQ_REGISTER = 101,
    MN_RSP_REGISTER = 102,
    MN_REQ_UNREGISTER = 103,
    MN_RSP_UNREGISTER = 104,
    MN_REQ_SETTING = 105,
    MN_RSP_SETTING = 106,
    MN_REQ_STATUS = 107,
    MN_RSP_STATUS = 108,
    MN_REQ_HEARTBEAT = 109,
    MN_SIG_HEARTBEAT = 110,
    MN_REQ_NEIGHBOR = 111,
    MN_RSP_NEIGHBOR = 112,
    MN_REQ_PROGRESS = 114,
    MN_RSP_PROGRESS = 115,
    MN_REQ_ADD_META = 120,
    MN_REQ_DEL_META = 122,
    MN_REQ_RESUME_META = 124,
    MN_REQ_PAUSE_META = 126,
    MN_REQ_CANCEL_META = 128,
    MN_REQ_ECHO = 137,
    MN_REQ_LOCAL_PROGRESS_ACK = 139,
    MN_REQ_REMOTE_PROGRESS_ACK = 141,
    MN_REQ_ACTIVE = 142,
    MN_RSP_ACTIVE = 143,
    MN_REQ_INACTIVE = 144,
    MN_REQ_VERSION = 146,
    MN_RSP_VERSION = 147,
    MN_SIG_ENGINE_ERROR = 150,
    MN_SIG_ENGINE_WARNING = 151,
    MN_REQ_SCAN_FILTER = 154,
    MN_RSP_SCAN_FILTER = 155,
    MN_SIG_SCAN_FILTER = 156,
    MN_REQ_SCAN_FILTER_ACK = 157,  // the application's acknowledgement of a 156
    MN_REQ_IMMEDIATE = 158,
    MN_RSP_IMMEDIATE = 159,
    MN_REQ_STREAM_POS = 160,
    MN_REQ_PEER_ADDR = 161,
    MN_RSP_PEER_ADDR = 162,
    MN_REQ_CONNECT = 163,
    MN_RSP_CONNECT = 164,
    MN_REQ_DISCONNECT = 165,
    MN_REQ_NOP = 167,
    MN_REQ_TCP_MSG = 240,
    MN_RSP_TCP_MSG = 242,
    MN_REQ_TCP_MSG_ACK = 243,  // the application's acknowledgement of a 242
    MN_SIG_TCP_MSG_ERROR = 244,
    MN_REQ_TCP_MSG_ERROR_ACK = 245,  // of a 244
    MN_SIG_TRANSFER_ERROR = 246,
    MN_REQ_TRANSFER_ERROR_ACK = 247,  // of a 246
    // An acknowledgement that names no message type of its own. Every acknowledgement of an
    // engine message removes the queued message with its tag and transaction id, whatever that
    // message was.
    MN_REQ_ENGINE_MSG_ACK = 248,
    MN_ENGINE_STATUS = 176,

    MN_RESULT_OK = 0,
    MN_RESULT_FAIL = 1,
    MN_RESULT_REG_FAIL = 141,
    MN_RESULT_UNREG_FAIL = 142,
    MN_RESULT_SETTING_FAIL = 143,
    MN_RESULT_NO_APP = 168,
    MN_RESULT_TCP_BUSY = 170,

    MN_WARN_NO_CONABS_LIB = 38,
    MN_WARN_KIND = 'W',
    MN_ERROR_KIND = 'E',
};

// Request layouts (offsets from the start of the message, head included).
enum {
    MN_REG_PID = 6,
    MN_REG_UID = 10,
    MN_REG_MSG = 26,
    MN_REG_OPTCNT = 154,
    MN_REG_OPT = 155,
    MN_REG_SIZE = 666,  // the option text's 511 bytes end here
    MN_SET_UID = 6,
    MN_SET_MSG = 22,
    MN_SET_OPTCNT = 150,
    MN_SET_OPT = 151,
    MN_SET_SIZE = 662,
    MN_OPT_TEXT_SIZE = 511,
    MN_CONNECT_ENTRY = 71,
    MN_DISCONNECT_ENTRY = 70,
    MN_SCAN_ENTRY = 46,
    MN_MAX_CONNECT_TARGETS = 6,
};

// Registry (callers that walk or change the list hold the application-list lock; the functions
// take it themselves too, so lone lookups are safe).
int mn_api_app_reg_manager_create(void);
void mn_api_app_reg_manager_destroy(void);
mn_app_node *mn_api_app_reg_manager_add(const mn_app_node *record);
int mn_api_app_reg_manager_del_by_apptag(uint16_t apptag);
void mn_api_app_reg_manager_del_all(void);
mn_app_node *mn_api_app_reg_manager_find_by_apptag(uint16_t apptag);
uint16_t mn_api_app_reg_manager_find_by_apptag_rtn_port(uint16_t apptag);
int mn_api_app_reg_manager_total_app_count(void);
void mn_api_app_reg_manager_show_all(void);
void mn_api_app_reg_manager_show_one(const mn_app_node *node);
uint8_t mn_api_app_reg_manager_get_current_ea_ueatid(mn_app_node *node);
int mn_api_app_reg_manager_check(void);  // invariant checker: 1 when the list is sound
void mn_app_exit_info_reset(void);
void mn_api_app_reg_lock(void);
void mn_api_app_reg_unlock(void);

// Actions; message is the whole request and length its size.
int mn_client_app_register_req_act(const uint8_t *message, int length);
int mn_client_app_heart_beat_req_act(const uint8_t *message, int length);
int mn_client_app_setting_req_act(const uint8_t *message, int length);
int mn_client_app_unregister_req_act(const uint8_t *message, int length);
// Parses count tab-separated option words of text into the record; -1 when "-pid" has no value.
int mn_client_setting_parameter_processing(int count, char *text, mn_app_node *record);
int mn_client_make_str_to_argv_setting(int count, char *text, char **words, int word_size);
int mn_client_get_opt_setting(int count, char **words, const char *option);
int mn_client_convert_strval_to_numtype(const char *option, const char *value);

// The dispatcher: MN_AE_SKIPPED when the request was skipped, refused or its type not handled,
// else the action's result (MN_OK, or MN_FAIL when the action failed). The actions above answer
// the same codes.
inline constexpr int MN_AE_SKIPPED = 1;
int mn_client_process_ae_signaling(const uint8_t *message, int length);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <vector>

// Holds the application-list lock for a scope.
class MnAppListGuard {
  public:
    MnAppListGuard() { mn_api_app_reg_lock(); }
    ~MnAppListGuard() { mn_api_app_reg_unlock(); }
    MnAppListGuard(const MnAppListGuard &) = delete;
    MnAppListGuard &operator=(const MnAppListGuard &) = delete;
};

// Copies of the registered applications in list order, at most the registered count, taken
// under the application-list lock; empty when the list does not exist.
std::vector<mn_app_node> mn_api_app_reg_manager_copy_all(void);
#endif
