// The Wi-Fi Direct connection layer: its event record and codes, the public MNHL functions that
// exist so far, the layer's state record and the supplicant control channel. The sharing engine
// calls the MNHL functions and receives the layer's events through one registered callback.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

// One event handed to the engine's callback; zero beyond the fields its code sets.
struct MNHLEvent {
    uint32_t code;
    uint32_t role;
    uint8_t go_addr[6];
    uint8_t own_addr[6];
    uint8_t peer_addr[6];
    char peer_name[32];
    uint16_t wfd_port;      // carries the peer's advertised maximum throughput
    uint16_t wfd_max_thpt;  // carries the peer's advertised control port
    uint16_t wfd_info;
    char group_ifname[20];
    int32_t category;
    int32_t common_svc;
    int32_t auth_passwd;
};
static_assert(sizeof(MNHLEvent) == 96, "MNHLEvent is a 96-byte record");
static_assert(offsetof(MNHLEvent, go_addr) == 8 && offsetof(MNHLEvent, peer_name) == 26 &&
                  offsetof(MNHLEvent, wfd_port) == 58 && offsetof(MNHLEvent, group_ifname) == 64 &&
                  offsetof(MNHLEvent, category) == 84 && offsetof(MNHLEvent, auth_passwd) == 92,
              "MNHLEvent fields lie in order without gaps");

enum MNHLEventCode : uint32_t {
    CB_MESHON_HSL_EVENT_CONNECTED = 0x1001,
    CB_MESHON_HSL_EVENT_DISCONNECTED = 0x1002,
    CB_MESHON_HSL_EVENT_FAIL_TO_CONNECT_LIMIT = 0x1003,
    CB_MESHON_HSL_EVENT_NEW_STA_JOIN = 0x1004,
    CB_MESHON_HSL_EVENT_SD_RESP = 0x1005,
    CB_MESHON_HSL_EVENT_NEIGHBOR_NOT_RESPOND = 0x1006,
    CB_MESHON_HSL_EVENT_NEIGHBOR_DISAPPEAR = 0x1007,
    CB_MESHON_HSL_EVENT_MULTIFORM_FAILURE = 0x1008,
    CB_MESHON_HSL_EVENT_STA_LEFT = 0x1009,
    CB_MESHON_HSL_EVENT_NEIGHBOR_AUTH_FAIL = 0x100A,
    CB_MESHON_HSL_EVENT_DISCONNECTED_FREQ_CONFLICT = 0x100B,
    CB_MESHON_HSL_EVENT_FOUND_DEV_NON = 0x2001,
    CB_MESHON_HSL_EVENT_FOUND_DEV = 0x2002,
    CB_MESHON_HSL_EVENT_LOST_DEV = 0x2004,
    CB_MESHON_HSL_EVENT_FOUND_WFD_DEV = 0x2007,
    CB_MESHON_HSL_EVENT_FOUND_WFD_DEV_NON = 0x200A,
    CB_MESHON_HSL_EVENT_NODEVICE = 0x9001,
    CB_MESHON_HSL_EVENT_NO_L2 = 0x9003,
    CB_MESHON_HSL_EVENT_WPAS_PID_CHG = 0x9004,
    CB_MESHON_HSL_EVENT_WFD_INIT_SUCCESS = 0xA001,
    CB_MESHON_HSL_EVENT_SD_REQ_RX = 0xA003,
    CB_MESHON_HSL_EVENT_SD_SRC_CANCEL = 0xA004,
    CB_MESHON_HSL_EVENT_SD_CANCEL = 0xA005,
    CB_MESHON_HSL_EVENT_SD_ACCEPT = 0xA006,
    CB_MESHON_HSL_EVENT_CONNECTION_FAILURE = 0xA007,
    CB_MESHON_HSL_EVENT_SD_REQ_REJECT = 0xA008,
    CB_MESHON_HSL_EVENT_LAUNCHED = 0xA009,
    CB_MESHON_HSL_EVENT_MN_RX_ONDEMAND_REQ = 0xA00A,
    CB_MESHON_HSL_EVENT_MN_TX_ONDEMAND_REQ = 0xA00B,
    CB_MESHON_HSL_EVENT_EXISTING_P2P_GROUP_FOUND = 0xA00C,
    CB_MESHON_HSL_EVENT_CONAB_FIN = 0xFFFE,
};

typedef void (*MNHLEventCallback)(MNHLEvent *event);

// The layer's state as far as the event delivery and the control channel use it. The triggers
// are read and written from the event loop and the engine's threads, hence atomic.
// A millisecond timer on the monotonic clock; ages are unsigned, so the clock never wraps into
// the past.
struct mn_conabs_timer {
    int32_t set = 0;
    uint32_t inittime = 0;
    uint32_t timeout = 0;
};

struct MeshonEscnData {
    int32_t status = 0;
    int32_t sd_policy = 0;  // sd_config.policy
    uint8_t sd_target[6] = {};
    mn_conabs_timer scanTimer, joinTimer, sdTimer, invTimer;
    int32_t devtype = 0;
    char sd_req_str[47] = {};
    char sd_resp_str[47] = {};
    char wifi_passphrase[65] = {};
    char wifi_ssid[33] = {};
    char netifname[20] = {};
    int32_t be_go = 0;
    uint8_t goAddr[6] = {};
    uint8_t myMac[6] = {};
    std::atomic<MNHLEventCallback> notifyEvent{nullptr};
    std::atomic<int32_t> initialized{0};
    std::atomic<int32_t> trigger_stop{0};
    std::atomic<int32_t> trigger_term{0};
    std::atomic<int32_t> conab_down{0};
    std::atomic<int32_t> ipc_fin{0};
    std::atomic<int32_t> hsl_stopped{0};
    std::atomic<int32_t> started{0};
    std::atomic<int32_t> wpas_sock{-1};
    std::atomic<int32_t> wpas_cb_sock{-1};
    int32_t wpas_intf_type = 0;
    int32_t wpas_pid = 0;
    std::atomic<int32_t> safe_stop_trigger{0};
    pthread_mutex_t command_lock = PTHREAD_MUTEX_INITIALIZER;  // lives as long as the process
};
extern MeshonEscnData meshonEscnData;

// Process-wide: the supplicant-gone handling has run (stays set for the life of the process).
extern std::atomic<int> g_conabsTermHandled;

constexpr int kWpasReplySize = 1000;
constexpr int kWpasIntfUdp = 1;
constexpr int kWpasIntfUds = 2;
constexpr uint16_t kWpasCtrlPort = 20000;
constexpr uint16_t kConabsCmdPort = 19999;
constexpr uint16_t kConabsEventPort = 20001;

// The layer's functions have C linkage: the engine binds them by their plain names.
extern "C" {

// Event delivery and the public functions of this stage.
void mn_conabs_do_notify_event(MNHLEvent *event);
// Raises `code` with role = own GO flag, the group owner's and this device's addresses.
void mn_conabs_notify_own_state(uint32_t code);
int MNHLRegCallback(int enable, MNHLEventCallback callback);
int MNHLShutdownHSL();

// Supplicant-gone handling: NODEVICE once per process, then the run ends.
void mn_handle_term();

// Control channel.
int mn_check_port_udp(int port, const char *address);
int mn_check_port_uds(const char *name);
int mn_do_check_multiple_instance();
int mn_conabs_init_wpa_interface();
int mn_conabs_init_wpa_interface_udp();
int mn_conabs_init_wpa_interface_uds();
int mn_conabs_init_wpa_interface_cb();
int mn_conabs_send_msg_to_wpas(const char *command, int length, char *reply, int patience);
int mn_conabs_send_msg_to_wpas_udp(const char *command, int length, char *reply, int patience);
int mn_conabs_send_msg_to_wpas_uds(const char *command, int length, char *reply, int patience);
int mn_conabs_wpas_snd_command(const char *command, int length, char *reply);
// Sends a text command (no final newline) with the given patience; `reply` is cleared first.
int mn_conabs_send_text(const char *command, char *reply, int patience);
int mn_conabs_wpas_snd_command_retry(const char *command, int length, const char *expected,
                                     char *reply, int tries);
int mn_conabs_tool_get_pid(const char *name);

// Timers.
uint32_t mn_gettime();
void mn_conabs_timer_set(mn_conabs_timer *timer, uint32_t ms);
void mn_conabs_timer_unset(mn_conabs_timer *timer);
int mn_conabs_is_timer_set(const mn_conabs_timer *timer);
int64_t mn_conabs_timer_remained(const mn_conabs_timer *timer);
int mn_conabs_timer_expire(mn_conabs_timer *timer);

// Layer state: stops, the supplicant's process check, the module start.
int MNHLStopHSL();
// Closes the command and event sockets (each once) and marks them closed.
void mn_conabs_close_sockets();
int MNHLStopHSL_SAFE();
int wpas_check_cb(int ms);
void mn_handle_wpas_pid_chg();
void mn_handle_no_conabs();
int mn_conabs_wpas_module_init();
void mn_conabs_detect_existing_group(const char *wpaState, const char *netDevPath);

// Reply reading: the value after `key` (at most 29 characters, else absent: -1) and a colon-
// separated hardware address.
int mn_conabs_tool_get_opt(char *text, const char *key, char *out);
int mn_conabs_tool_hwaddr_aton(const char *text, uint8_t *out);
// Replaces NUL and newline bytes of an answer of `n` bytes by blanks, except in the last three.
void mn_conabs_normalise_reply(char *buf, int n);
// Reads the STATUS answer: this device's address into `mac` (0, or -1 when it does not parse)
// and the supplicant state into `state` (30 bytes, zeroed here).
int mn_conabs_read_status(char *reply, uint8_t *mac, char *state);

// Steps whose owners are not built yet: weak, skipped when absent.
__attribute__((weak)) void mn_conabs_remove_all_direct_networks();
__attribute__((weak)) void mn_conabs_wpas_age_peers();
__attribute__((weak)) void mn_conabs_wpas_handle_event(char *line, int length);
__attribute__((weak)) void mn_conabs_wpas_discovery_step();
__attribute__((weak)) void mn_conabs_wpas_timer_check();
__attribute__((weak)) void mn_conabs_wpas_connect_step();
__attribute__((weak)) void bye_to_meshon_nodes();
__attribute__((weak)) int MNHLEnableL2MeshonDisc();
__attribute__((weak)) int MNHLDisableL2MeshonDisc();

// Finds and the small public calls.
extern std::atomic<int> g_conabsScanDrop;
void mn_conabs_wpas_find_social();
int mn_conabs_wpas_find_social_force();
int MNHLStartP2pFind();
int MNHLStopP2pFind();
int MNHLRunP2pCancel();
int MNHLSetDebugLevel(int level);
int MNHLSetGoIntent(int intent);
int MNHLSetSdTarget(const uint8_t *addr, int policy);
int MNHLGetMyMacAddress(uint8_t *out);
int MNHLDisableSD();

// The run on the engine's connection-layer thread: module start, event loop, shut-down.
int MNHLStartHSL();
int MNHLStopHSL_Shutdown();
int mn_conabs_wpas_event_loop();
void mn_conabs_wpas_hsl_shutdown();

}  // extern "C"

// A command as it may be logged: secrets replaced by "****".
std::string mn_conabs_loggable(const char *command);

// The supplicant's process name (a setting, "wpa_supplicant" by default).
std::string mn_conabs_wpas_process_name();
