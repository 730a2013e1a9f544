// The Wi-Fi Direct connection layer: its event record and codes, the public MNHL functions that
// exist so far, the layer's state record and the supplicant control channel. The sharing engine
// calls the MNHL functions and receives the layer's events through one registered callback.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "wifidirect/connection/mn_result.h"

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

// A millisecond timer on the monotonic clock; ages are unsigned, so the clock never wraps into
// the past.
struct mn_conabs_timer {
    int32_t set = 0;
    uint32_t inittime = 0;
    uint32_t timeout = 0;
};

// The vendor service-discovery record, exchanged as 46 upper-case hex characters.
struct mn_sd_pkt {
    uint8_t hash[10];
    uint8_t header;         // bits 0-3 protocol version, 4-5 ece count, 6-7 application tag count
    uint8_t meshon_cap[4];  // big-endian
    uint8_t tag[8];         // four 2-byte slots, each tag little-endian
};
static_assert(sizeof(mn_sd_pkt) == 23, "mn_sd_pkt is a 23-byte record");

// What a peer announced in vendor service discovery.
struct mn_sd_info {
    int32_t lock;  // 1: the parser no longer changes the entries below
    int32_t apptag_cnt;
    uint16_t tag[3];
    int32_t ece;
    uint32_t meshon_cap;
    int32_t ver;
    int32_t auth_passwd;
    int32_t common_svc;
    int32_t tid_req, tid_req_ondemand, tid_resp;
};

// Peer states.
enum MnPeerStatus : int32_t {
    MN_PEER_INIT = 0,
    MN_PEER_LOST = 1,
    MN_PEER_ACTIVE = 2,
    MN_PEER_CONNECTED = 3,
    MN_PEER_SD_PENDING = 4,
    MN_PEER_SD_SKIP = 5,
    MN_PEER_SD_COMPLETE = 6,
    MN_PEER_SD_MAX = 7,
};

// One discovered P2P device; the list is ordered by address, largest first.
struct mn_p2p_neighbor {
    mn_p2p_neighbor *next;
    uint8_t p2p_neighbor[6];
    char dev_name[33];  // as received, quotes included, at most 32 characters
    mn_sd_info sd_info;
    uint32_t devcap;
    uint32_t groupcap;
    uint16_t wfd_port;      // the advertised maximum throughput
    uint32_t wfd_max_thpt;  // the advertised control port
    uint16_t wfd_info;
    uint8_t isgo;
    int32_t meshon_enabled;
    int32_t ondemand_acked;
    int32_t status;
    uint32_t last_sd_transaction_time;
    uint32_t last_shown_time, first_shown_time;
    int32_t stat_sd_failure, stat_sd_success;
    int32_t sd_handle;
    char sd_handle_str[20];
    int32_t connected;
    uint64_t vs_capab;
};

// A scan-list entry: SSID (32 bytes and a NUL) at 0, channel at 34, BSSID at 38.
constexpr int MN_SCAN_ENTRY_SIZE = 46;
constexpr int kScanEntryChannel = 34;
constexpr int kScanEntryBssid = 38;
// The filter's result: SSID at 0, passphrase at 33, then the channel, the netmask, the own and
// the group's address, one 32-bit word each.
constexpr int kScanResultSize = 123;
constexpr int kScanResultSsid = 0;
constexpr int kScanResultPassphrase = 33;
constexpr int kScanResultChannel = 107;
constexpr int kScanResultNetmask = 111;

struct MnConnectionType {
    uint32_t method = 0;
    uint8_t hexmac[6] = {};
    uint32_t val = 0;
    int32_t interactive_triggered = 0;
};

struct MnWfdConfig {
    int32_t enabled = 0;
    uint16_t dev_info = 0;
    uint16_t ctrl_port = 0;
    int32_t max_tput = 0;
};

// The layer's state. The triggers are read and written from the event loop and the engine's
// threads, hence atomic; the peer list and the targets are guarded by the layer lock.
struct MeshonEscnData {
    int32_t status = 0;
    int32_t last_status = 0;
    int32_t sd_policy = 0;  // sd_config.policy
    uint8_t sd_target[6] = {};
    uint8_t sd_target_multi[5][6] = {};
    int32_t sd_target_len = 0;
    int32_t notified = 0;
    int32_t invoked = 0;
    int32_t ispeer = 0;
    int32_t sd_proceed = 0;
    uint8_t sd_proto_ver = 0;
    uint32_t meshon_cap = 0;
    uint8_t goAddr[6] = {};
    uint8_t myMac[6] = {};
    mn_p2p_neighbor *p2p_neighbor_list = nullptr;
    int32_t p2p_neighbor_cnt = 0;
    int32_t connection_trial_cnt = 0;
    mn_conabs_timer sdOndemandTimer, sdTimer, invTimer, listenTimer, joinTimer, waitAssocTimer,
        scanTimer;
    int32_t be_go = 0;
    std::atomic<MNHLEventCallback> notifyEvent{nullptr};
    std::atomic<int32_t> initialized{0};
    std::atomic<int32_t> trigger_stop{0};
    std::atomic<int32_t> trigger_term{0};
    std::atomic<int32_t> conab_down{0};
    std::atomic<int32_t> ipc_fin{0};
    std::atomic<int32_t> hsl_stopped{0};
    std::atomic<int32_t> started{0};
    uint8_t trans_id = 0;
    MnConnectionType connection_type;
    int32_t max_sta = 0;
    uint8_t meshon_surfix[10] = {};
    char wifi_passphrase[65] = {};
    char wifi_ssid[33] = {};
    int32_t meshon_apptag_cnt = 0;
    uint16_t tag[4] = {};
    mn_sd_pkt sd_req = {}, sd_resp = {};
    char sd_req_str[47] = {};
    char sd_resp_str[47] = {};
    int32_t myname_rnd = 0;
    int32_t opmode = 0;
    int32_t devtype = 0;
    std::atomic<int32_t> wpas_sock{-1};
    std::atomic<int32_t> wpas_cb_sock{-1};
    int32_t last_wpa_sd_handle = 0;
    int32_t current_wpas_status = 0, last_wpas_status = 0;
    MnWfdConfig wfd_config;
    int32_t wfd_accept = 0;
    char netifname[20] = {};
    pthread_mutex_t command_lock = PTHREAD_MUTEX_INITIALIZER;  // lives as long as the process
    int32_t wpas_intf_type = 0;
    int32_t wpas_pid = 0;
    std::atomic<int32_t> safe_stop_trigger{0};
};
extern MeshonEscnData meshonEscnData;

// Process-wide: the supplicant-gone handling has run (stays set for the life of the process);
// daemon mode (1 at load); a group was removed.
extern std::atomic<int> g_conabsTermHandled;
extern std::atomic<int> g_conabsKeepRunning;
extern std::atomic<int> g_conabsGroupRemoved;

// The layer lock: guards the peer list and the targets. Never held across a supplicant wait or
// while an event is delivered; it may be taken again by the thread that holds it.
void mn_conabs_lock();
void mn_conabs_unlock();

// The four constants of the pairing scheme (request A and B, record C, passphrase D).
struct MnPairingConstants {
    uint32_t a, b, c, d;
};
// Reads MESHON_PAIRING_CONSTANTS (four hexadecimal numbers, blanks or commas between them; B at
// most 0xFFFF), or the built-in default when unset. False for a malformed value.
bool mn_conabs_pairing_constants(MnPairingConstants *out);

constexpr int kWpasReplySize = 1000;
constexpr int kWpasEventSize = 3000;
constexpr int kWpasEventCount = 25;  // prefixes 0 to 24; 24 stands for an unknown line
constexpr int kMncArgMax = 100;

// The tokens of one event line, in line order (owned texts).
struct mnc_arg_buf {
    int argc;
    char *argv[kMncArgMax];
};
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
// Port probes: MN_PORT_FREE when the port (or abstract name) could be bound, so that nobody
// serves it; MN_PORT_HELD when someone does.
inline constexpr int MN_PORT_FREE = 1;
inline constexpr int MN_PORT_HELD = 0;
int mn_check_port_udp(int port, const char *address);
int mn_check_port_uds(const char *name);
int mn_do_check_multiple_instance();
int mn_conabs_init_wpa_interface();
int mn_conabs_init_wpa_interface_udp();
int mn_conabs_init_wpa_interface_uds();
int mn_conabs_init_wpa_interface_cb();
// A command to the supplicant: MN_WPAS_ANSWERED when its answer was read and is not a refusal (or
// when the command was skipped with "OK" while the layer stops or is not set up),
// MN_WPAS_NO_ANSWER when it could not be sent or answered.
inline constexpr int MN_WPAS_ANSWERED = 1;
inline constexpr int MN_WPAS_NO_ANSWER = 0;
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
// Waits up to ms for an event on the event socket: MN_WPAS_EVENT_PENDING when one is there,
// MN_WPAS_NO_EVENT when the wait ran out, MN_FAIL when the wait failed.
inline constexpr int MN_WPAS_EVENT_PENDING = 1;
inline constexpr int MN_WPAS_NO_EVENT = 0;
int wpas_check_cb(int ms);
void mn_handle_wpas_pid_chg();
void mn_handle_no_conabs();
int mn_conabs_wpas_module_init();
void mn_conabs_detect_existing_group(const char *wpaState, const char *netDevPath);

// Reply reading: the value after `key` (at most 29 characters, else absent: -1) and a colon-
// separated hardware address.
int mn_conabs_tool_get_opt(char *text, const char *key, char *out);
int mn_conabs_tool_hwaddr_aton(const char *text, uint8_t *out);
// Whether a token beginning with `key` (compared as mn_conabs_tool_get_opt does) exists.
int mn_conabs_tool_has_string(const char *text, const char *key);
// Replaces NUL and newline bytes of an answer of `n` bytes by blanks, except in the last three.
void mn_conabs_normalise_reply(char *buf, int n);
// Reads the STATUS answer: this device's address into `mac` (0, or -1 when it does not parse)
// and the supplicant state into `state` (30 bytes, zeroed here).
int mn_conabs_read_status(char *reply, uint8_t *mac, char *state);

// The product's L2 discovery in the supplicant, switched on and off: MN_OK, or MN_L2_DISC_REFUSED.
inline constexpr int MN_L2_DISC_REFUSED = 4;
int MNHLEnableL2MeshonDisc();
int MNHLDisableL2MeshonDisc();

// NFC hand-over, called by the engine under policy 3 or 4 (result 0 in every case): the source
// forms a group as its owner; the sink targets the source's address `addr` and joins its group.
int MNHLNfcSrcInvoke();
int MNHLNfcSinkInvoke(const uint8_t *addr);
// Display source and sink controls (offered; addresses as colon-separated text).
int MNHLWfdSrcInvoke();
int MNHLWfdSinkInvoke(const uint8_t *addr);
int MNHLSendMnWfdAcceptReq();
int MNHLCancelWFDGroupFormation(const char *addr_text);
int MNHLSendMnWfdRejectReq(const char *addr_text);
int MNHLSendMnWfdReq(const char *addr_text, const char *qr_text);
// Forms a group as its owner: MN_OK; MN_FAIL when the source cannot be invoked (already invoked,
// or its configuration refused, which the log reports as MN_SRC_CONFIG_REFUSED);
// MN_SRC_GROUP_ADD_FAILED when the group cannot be added.
inline constexpr int MN_SRC_CONFIG_REFUSED = -2;
inline constexpr int MN_SRC_GROUP_ADD_FAILED = -2;
int mnhl_common_src_invoke();
int mnhl_common_sink_invoke(const uint8_t *addr);
// The display module: its settings sent to the supplicant (1 and WFD_INIT_SUCCESS raised; 0 when
// disabled or stopped first), and the offered calls that set, update and switch it off. The two
// leading arguments of the first two are not read.
int mn_conabs_wpas_module_wfd_init();
int MNHLInitMeshonHslWfdModule(const void *, const void *, int ctrl_port, int max_tput);
int MNHLUpdateMeshonHslWfdModule(const void *, const void *, int ctrl_port, int max_tput,
                                 int available);
int MNHLDenitWpasWfd();

// Supplicant events: reading and recognising a line, its tokens, the dispatch.
int wpas_read_cb(char *buffer);
int mn_conabs_match_event(const char *line);
const char *mn_conabs_wpas_event_prefix(int index);
mnc_arg_buf *alloc_mnc_arg_buf(const char *line, const char *delimiters);
void free_mnc_arg_buf(mnc_arg_buf *list);
void dump_mnc_arg_buf(const mnc_arg_buf *list);
int getopt_idx_mnc_arg_buf(const mnc_arg_buf *list, const char *key);
int get_idx_mnc_arg_buf(const mnc_arg_buf *list, const char *key);
void mn_conabs_handle_wpas_event(int index, mnc_arg_buf *list);
// A station's disconnection in a group: as a client the group's owner is gone, so every peer is
// marked lost, the station disconnects and DISCONNECTED (role 0) is raised (offered; the
// dispatcher only logs the event).
void mn_handle_disconnected(mnc_arg_buf *list);
// Splits a recognised line at "= >" and dispatches it.
void mn_conabs_dispatch_line(int index, const char *line);

// The peer list's changes and the found and lost events.
int mn_is_go(uint32_t devcap, uint32_t groupcap);
void mn_conabs_update_peer(const uint8_t *addr, uint32_t devcap, uint32_t groupcap,
                           const char *name, uint16_t wfd_port, uint32_t wfd_max_thpt,
                           uint16_t wfd_info, int reserved, uint64_t vs_capab);
void mn_conabs_notify_new_neighbor(const mn_p2p_neighbor *peer);
void mn_conabs_lost_peer(const uint8_t *addr);
void mn_conabs_plumb_peer_list();
void mn_conabs_wpas_age_peers();
void mn_conabs_delete_peer(const uint8_t *addr);
void mn_conabs_dump_peer_list();
int mn_conabs_wpas_stop_find();
int mn_conabs_wpas_find_social_timeout(int seconds);
// Offered, not used by the loop: stop the find on negotiation success; a listen of 3 to 4 s
// while peers are present and none waits for a discovery answer; the peer list with its ages.
int mn_handle_go_neg_succ(mnc_arg_buf *list);
int mn_do_listen();
void mn_conabs_print_neighbor(int only_enabled);

// Group formation: the connect step (`mn_do_connect`, reached as `mn_conabs_wpas_connect_step`)
// with its candidate choices, the timer check, joining, the source invoke, the group and
// invitation handlers, and removing groups and "DIRECT" networks. `be_go` is set from every
// group start and cleared when the group is removed.
void mn_do_connect();
void mn_conabs_wpas_connect_step();
void mn_conabs_wpas_timer_check();
mn_p2p_neighbor *mn_conabs_get_wpas_peer_to_connect();
mn_p2p_neighbor *mn_conabs_get_wpas_peer_to_connect_wfd();
mn_p2p_neighbor *mn_conabs_get_wpas_peer_to_connect_nfc(int allow_partial);
mn_p2p_neighbor *mn_conabs_get_wpas_peer_to_connect_ondemand();
int mn_wpas_connect(mn_p2p_neighbor *peer);
int mn_wpas_disable_prov();
int mn_src_invoke();
int mn_handle_groups_started(mnc_arg_buf *list);
int mn_handle_groups_removed(mnc_arg_buf *list);
int mn_handle_invitation_result(mnc_arg_buf *list);
int mn_conabs_remove_group();
int mn_conabs_remove_group_force();
int mn_conabs_p2p_device_exist();
int mn_conabs_wpas_removeall();
int mn_conabs_wpas_flush();
void mn_conabs_remove_all_direct_networks();
int MNHLRemoveGroup();
int MNHLDisconnect();
// Where the group interface is looked for ("/proc/net/dev"; tests point it elsewhere).
extern const char *g_conabsNetDevPath;

// The discovery exchange: the event loop's discovery step (`mn_do_sd_req`, also reached as
// `mn_conabs_wpas_discovery_step`) and its peer choice (1 with the chosen address in `out`, its
// entry marked SD_PENDING; 0 when no peer is due); the handlers of received requests and
// responses (result 0); the record parser (0 for a null peer, else 1) and the two policy steps
// (1; 0 for a null peer). The parser and the policy steps are called without the layer lock and
// take it themselves; the entry they get is freed only by the event loop's own ageing.
void mn_conabs_wpas_discovery_step();
void mn_do_sd_req();
int mn_conabs_get_sd_target_peer(uint8_t *out);
int mn_handle_sdreq(mnc_arg_buf *list);
int mn_handle_sdresp(mnc_arg_buf *list);
int mn_parse_meshon_sd_header(const char *text, mn_p2p_neighbor *peer, int is_request);
int mn_handle_sd_req_policy_specific(mn_p2p_neighbor *peer);
int mn_handle_sd_resp_policy_specific(mn_p2p_neighbor *peer);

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

// Initialisation, policies and targets.
// MN_OK; MN_HSL_OTHER_INSTANCE when another instance holds the event port, MN_HSL_PAIRING_FAILED
// when the pairing values cannot be made.
inline constexpr int MN_HSL_OTHER_INSTANCE = 2;
inline constexpr int MN_HSL_PAIRING_FAILED = 4;
int MNHLInitMeshonHslModule(const uint8_t *suffix, int suffix_len, const uint16_t *apptags,
                            int apptag_count, int max_sta, const char *ifname, int daemon_mode,
                            int reserved, int opmode, int devtype, int skip_instance_check);
int MNHLSetSdPolicy(int policy);
// Targets: MN_OK; MN_SD_BAD_TARGETS for too many, a zero time-out, a target not among the peers
// or records that cannot be made; MN_SD_BUSY while connecting. The debug call that targets every
// peer answers MN_SD_NO_PEERS when there is none.
inline constexpr int MN_SD_BAD_TARGETS = 1;
inline constexpr int MN_SD_BUSY = 2;
inline constexpr int MN_SD_NO_PEERS = 2;
int MNHLSetSdTargetMulti(const uint8_t *addrs, int count, int timeout_ms, int policy);
// A new pairing suffix: MN_OK; MN_SD_BAD_STATE outside states 0, 1 and 3, MN_SD_PAIRING_FAILED
// when its values cannot be made, MN_SD_CONFIG_REFUSED when the supplicant refuses them.
inline constexpr int MN_SD_PAIRING_FAILED = 1;
inline constexpr int MN_SD_BAD_STATE = 2;
inline constexpr int MN_SD_CONFIG_REFUSED = 3;
int MNHLSetSdAuthPin(const uint8_t *suffix, int len);
int MNHLResetSSID();
int debug_MNHLSetSdTargetMulti_all(int timeout_ms, int policy);
int MNHLConnectTo(const char *hexmac);
int MNHLSetConnectionType(const MnConnectionType *type);
int mn_conabs_check_connection_type();
int mn_conabs_wpas_set_name();
// Finds this product's groups in an application's scan list (byte 0 the count, then entries of
// MN_SCAN_ENTRY_SIZE bytes, the channel in host order) and fills `out` (kScanResultSize bytes)
// for the last entry whose SSID begins with the own SSID; `own` is this device's MAC address.
// Both lists are written to files in the folder of TAVI_MESHON_SDCARD.
int MNHLFilterScanResults(const uint8_t *list, uint8_t *out, const uint8_t *own);
void mn_init_sd_target_addrs();
int mn_is_sd_target_addr(const uint8_t *addr);

// Discovery records and pairing values.
int mn_conabs_init_surfix(const uint8_t *suffix, int len);
int mn_conabs_init_svctags(const uint16_t *tags, int count);
int mn_conabs_build_sd_pkts();
int mn_conabs_build_sd_pkts_new();
int mn_conabs_gen_passphrase();
int mn_conabs_gen_passphrase_new(char *out);
int mn_conabs_gen_wifi_ssid();
int mn_conabs_gen_wifi_wfd_ssid(int number);
int mn_conabs_reconfig_wfd_ssid(int number);

// Discovery requests, control queries and cancels; `peer` may be null (the record is looked up
// by `addr` under the layer lock after the supplicant has answered). Each answers MN_SD_REQ_SENT
// when the supplicant took the request and MN_SD_REQ_NOT_SENT when it did not.
inline constexpr int MN_SD_REQ_SENT = 1;
inline constexpr int MN_SD_REQ_NOT_SENT = 0;
int mn_wpas_sd_req(mn_p2p_neighbor *peer, const uint8_t *addr);
int mn_wpas_sd_req_accept(mn_p2p_neighbor *peer, const uint8_t *addr);
int mn_wpas_sd_reject_ping(mn_p2p_neighbor *peer, const uint8_t *addr);
int mn_wpas_sd_src_cancel_ping(mn_p2p_neighbor *peer, const uint8_t *addr);
int mn_wpas_sd_req_ping(mn_p2p_neighbor *peer, const uint8_t *addr);
int mn_wpas_sd_req_ping_qr(mn_p2p_neighbor *peer, const uint8_t *addr, const char *qr);
int mn_wpas_sd_cancel(mn_p2p_neighbor *peer);
void mn_wpas_sd_cancel_all();
void bye_to_meshon_nodes();

// Debug dumps (nothing in the system calls them).
void MNHLDebugEscnData();
void MNHLDebugP2pNbr();
void MNHLDebugSD(const mn_sd_info *sd);
void MNHLDebugSD_Req();
void MNHLDebugSD_Resp();

// The peer list (callers hold the layer lock).
mn_p2p_neighbor *mn_conabs_get_wpas_peer(const uint8_t *addr);
mn_p2p_neighbor *mn_conabs_get_wpas_peer_sim(const uint8_t *addr);
mn_p2p_neighbor *mn_conabs_get_wpas_peer_similarity(const uint8_t *addr);
int meshonEscnLargerMacLeft(const uint8_t *a, const uint8_t *b);
void mn_conabs_disable_all_peers();
void mn_conabs_disable_all_peers_without_lost();
void mn_conabs_remove_peer_list();

}  // extern "C"

// The pairing values in their order: suffix, tags (kept when `count` is negative), full record
// build, passphrase, SSID. Returns the failure's message, or null.
const char *mn_conabs_derive_pairing(const uint8_t *suffix, int len, const uint16_t *tags,
                                     int count);

// A command as it may be logged: secrets replaced by "****".
std::string mn_conabs_loggable(const char *command);

// The supplicant's process name (a setting, "wpa_supplicant" by default).
std::string mn_conabs_wpas_process_name();
