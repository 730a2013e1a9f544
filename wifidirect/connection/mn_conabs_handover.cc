// The layer's direct operations: the NFC hand-over source and sink the engine calls, the display
// source and sink controls with the display module settings, and the handling of a station's
// disconnection. The source forms a group as owner at once; the sink names the source's address
// as its target, and the connect step joins that group once its owner is seen.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "wifidirect/connection/mn_conabs.h"
#include "wifidirect/connection/mn_conabs_log.h"

namespace {

constexpr uint32_t kJoinMs = 28000;
// Bounds how long the search for a named source may run; MNHLNfcSinkInvoke arms sdOndemandTimer
// with it right after starting that search.
constexpr uint32_t kSinkTargetMs = 20000;
// Passed as the try count. Zero makes the loop condition in sendAccepted permanently true, so a
// count of 0 can't be used to mean "send nothing".
constexpr int kUntilAccepted = 0;

bool stopping() { return meshonEscnData.trigger_stop == 1 || meshonEscnData.trigger_term == 1; }

// Gates the four NFC and Wfd invoke calls. The mnhl_common_ calls don't consult it, and
// releaseDisplayPeer makes it true by setting policy 3.
bool handoverPolicy() { return meshonEscnData.sd_policy == 3 || meshonEscnData.sd_policy == 4; }

// Sends `command` `pause_ms` apart until the supplicant answers "OK": at most `tries` times, or
// without a limit (kUntilAccepted) until the layer stops. True when accepted.
bool sendAccepted(const char *command, int patience, int tries, int pause_ms) {
    char reply[kWpasReplySize];
    for (int i = 0; tries == kUntilAccepted || i < tries; ++i) {
        mn_conabs_send_text(command, reply, patience);
        // Only the first two characters are compared, so an answer such as "OK" followed by a
        // newline also counts.
        if (strncmp(reply, "OK", 2) == 0) return true;
        // Tested after the send, so one command goes out even while the layer is stopping, and an
        // acceptance wins over a stop. This is also the only way out of the unlimited form when
        // the supplicant keeps refusing.
        if (stopping()) return false;
        // The pause also follows the last refused try: 5 tries at 10 ms sleep 50 ms in all before
        // false is returned.
        usleep(static_cast<useconds_t>(pause_ms) * 1000);
    }
    return false;
}

// The same through the retrying wrapper, which expects "OK" within `tries` tries.
bool wrapperAccepted(const char *command, int tries) {
    char reply[kWpasReplySize];
    return mn_conabs_wpas_snd_command_retry(command, static_cast<int>(strlen(command)), "OK", reply,
                                            tries) == 0;
}

// The finished text is 43 characters: 25 up to the address, 17 for the address and the newline.
// With the terminator it needs 44 bytes, which the callers' 96-byte buffers hold.
void sinkConfig(const uint8_t *a, char *out, size_t size) {
    snprintf(out, size, "MESHON_CONFIG snk_config %02x:%02x:%02x:%02x:%02x:%02x\n", a[0], a[1],
             a[2], a[3], a[4], a[5]);
}

// Must be accepted before kGroupAdd is sent; each source path gives up without adding a group when
// this one is refused.
const char kSrcConfig[] = "MESHON_CONFIG src_config \n";
const char kGroupAdd[] = "P2P_GROUP_ADD persistent=0\n";

void logGroupAdd(int line) {
    CONAB_LOGD("##########################################\n");
    CONAB_LOGD("[GROUP ADD] info[%s:%d\n", __FILE__, line);
    CONAB_LOGD("##########################################\n");
}

// Called only after the group add was accepted, so status 9 is never entered for a refused group.
// The timer is armed first and limits the wait for a peer to join.
void becomeOwner() {
    mn_conabs_timer_set(&meshonEscnData.joinTimer, kJoinMs);
    meshonEscnData.status = 9;
}

void logSinkRefusal(const uint8_t *a, const char *tail) {
    CONAB_LOGD("[INFO] could't connect to %02x:%02x:%02x:%02x:%02x:%02x policy: %d invoke: %d%s",
               a[0], a[1], a[2], a[3], a[4], a[5], meshonEscnData.sd_policy, meshonEscnData.invoked,
               tail);
}

// Parses a peer's address; false for a missing or malformed text.
bool parseAddr(const char *text, uint8_t *addr) {
    return text != nullptr && mn_conabs_tool_hwaddr_aton(text, addr) == MN_OK;
}

// After all networks are removed, marks a listed peer as a display peer no longer taking part in
// discovery, under policy 3. False (with "UNKNOWN TARGET") when the address did not parse or the
// peer is not listed.
bool releaseDisplayPeer(bool parsed, const uint8_t *addr) {
    // Runs before the address is looked at, so the networks are gone even when the result is
    // false.
    mn_conabs_wpas_removeall();
    bool listed = false;
    if (parsed) {
        mn_conabs_lock();
        // The peer pointer is used only while the lock is held. The policy changes only for a
        // listed peer, so an unknown address leaves it as it was.
        if (mn_p2p_neighbor *p = mn_conabs_get_wpas_peer(addr)) {
            meshonEscnData.sd_policy = 3;
            p->status = MN_PEER_ACTIVE;
            p->meshon_enabled = 0;
            listed = true;
        }
        mn_conabs_unlock();
    }
    if (!listed) CONAB_LOGD("UNKNOWN TARGET");
    return listed;
}

int srcInvoke() {
    if (meshonEscnData.invoked) {
        CONAB_LOGD("[%s:%d] SRC INVOKED STAT. RETURN.\n", __FILE__, __LINE__);
        return MN_FAIL;
    }
    if (!wrapperAccepted(kSrcConfig, 10)) {
        CONAB_LOGE("[%s:%d] COMMON SRC INVOKE FAIL\n", __FILE__, __LINE__);
        // A code distinct from MN_FAIL, so the caller's log can tell a refused configuration from
        // a source that was already invoked.
        return MN_SRC_CONFIG_REFUSED;
    }
    return MN_OK;
}

int groupAdd() {
    if (!wrapperAccepted(kGroupAdd, 10)) {
        CONAB_LOGE("[%s:%d] GROUP ADD FAIL\n", __FILE__, __LINE__);
        return MN_FAIL;
    }
    return MN_OK;
}

// One display-module setting, up to three tries 100 ms apart.
bool wfdSet(const char *command, bool noisy) {
    char reply[kWpasReplySize];
    for (int i = 0; i < 3; ++i) {
        mn_conabs_send_text(command, reply, 5);
        if (strncmp(reply, "OK", 2) == 0) return true;
        // Skips the pause after the third refusal, so a failing setting sleeps 200 ms in total,
        // not 300.
        if (i == 2) break;
        if (noisy) CONAB_LOGD("ERR RETRY after sleep\n");
        usleep(100 * 1000);
        if (noisy) CONAB_LOGD("ERR RETRY sleep done\n");
    }
    return false;
}

// Waits for the supplicant's "PONG", 300 ms between pings; false once the layer stops.
bool waitSupplicant() {
    char reply[kWpasReplySize];
    for (;;) {
        mn_conabs_send_text("PING", reply, 5);
        if (strncmp(reply, "PONG", 4) == 0) return true;
        if (meshonEscnData.trigger_stop == 1) {
            CONAB_LOGE("#### PING FAILED ####\n");
            return false;
        }
        usleep(300 * 1000);
    }
}

}  // namespace

// Returns 0 on every path; success shows in invoked being 1 and status being 9, not in the result.
int MNHLNfcSrcInvoke() {
    if (!handoverPolicy() || meshonEscnData.invoked) return 0;
    mn_conabs_wpas_removeall();
    mn_conabs_remove_group();
    meshonEscnData.ispeer = 0;
    if (!sendAccepted(kSrcConfig, 5, 5, 10)) return 0;
    CONAB_LOGD("config success\n");
    mn_conabs_wpas_stop_find();
    if (!sendAccepted(kGroupAdd, 5, 5, 10)) return 0;
    // Set only once both commands were accepted, so a refused attempt doesn't block the next one
    // at the invoked check.
    meshonEscnData.invoked = 1;
    logGroupAdd(__LINE__);
    becomeOwner();
    return 0;
}

int MNHLNfcSinkInvoke(const uint8_t *addr) {
    if (addr == nullptr) return 0;
    const uint8_t *a = addr;
    if (!handoverPolicy() || meshonEscnData.invoked) {
        logSinkRefusal(a, " wrong policy");
        return 0;
    }
    mn_conabs_wpas_removeall();
    mn_conabs_remove_group();
    CONAB_LOGD("[INFO] connecting to %02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4],
               a[5]);
    char cmd[96];
    sinkConfig(a, cmd, sizeof(cmd));
    if (!sendAccepted(cmd, 5, 4, 10)) return 0;
    CONAB_LOGD("config success\n");
    // The flag and the address change under one lock, so a reader holding it can't see ispeer set
    // with an older target.
    mn_conabs_lock();
    meshonEscnData.ispeer = 1;
    memcpy(meshonEscnData.sd_target, a, 6);
    mn_conabs_unlock();
    mn_conabs_wpas_find_social_force();
    mn_conabs_timer_set(&meshonEscnData.sdOndemandTimer, kSinkTargetMs);
    return 0;
}

// Unlike the NFC form, this keeps sending until accepted, so the calling thread can be held here
// until the layer stops. The result is 1 whatever happened.
int MNHLWfdSrcInvoke() {
    if (!handoverPolicy() || meshonEscnData.invoked) return 1;
    mn_conabs_wpas_removeall();
    if (!sendAccepted(kSrcConfig, 5, kUntilAccepted, 10)) return 1;
    mn_conabs_wpas_stop_find();
    if (!sendAccepted(kGroupAdd, 5, kUntilAccepted, 10)) return 1;
    meshonEscnData.invoked = 1;
    logGroupAdd(__LINE__);
    becomeOwner();
    return 1;
}

// Only hands the address to the supplicant; it writes none of the layer's own state and returns 1
// on every path.
int MNHLWfdSinkInvoke(const uint8_t *addr) {
    if (addr == nullptr) return 1;
    if (!handoverPolicy() || meshonEscnData.invoked) {
        logSinkRefusal(addr, "");
        return 1;
    }
    mn_conabs_wpas_removeall();
    char cmd[96];
    sinkConfig(addr, cmd, sizeof(cmd));
    if (sendAccepted(cmd, 5, kUntilAccepted, 10)) CONAB_LOGD("config success\n");
    return 1;
}

// Sends nothing itself; it only raises the flag for other code to act on.
int MNHLSendMnWfdAcceptReq() {
    CONAB_LOGD("Accept_TARGET \n");
    CONAB_LOGD("trigger connection\n");
    meshonEscnData.wfd_accept = 1;
    return 1;
}

int MNHLCancelWFDGroupFormation(const char *addr_text) {
    CONAB_LOGD("##########################################\n");
    CONAB_LOGD("SRC_CANCEL_TARGET %s\n", addr_text != nullptr ? addr_text : "");
    CONAB_LOGD("##########################################\n");
    uint8_t addr[6] = {};
    // The peer is marked before the cancel is sent, so it stays marked even if all three sends
    // below fail and 0 is returned.
    if (!releaseDisplayPeer(parseAddr(addr_text, addr), addr)) return 0;
    bool sent = false;
    for (int i = 0; i < 3 && !sent; ++i) {
        sent = mn_wpas_sd_src_cancel_ping(nullptr, addr) == MN_SD_REQ_SENT;
        if (!sent && i < 2) usleep(10 * 1000);
    }
    if (!sent) {
        CONAB_LOGE("Can't connect to wpas lib\n");
        return 0;
    }
    mn_conabs_wpas_find_social_force();
    return 1;
}

int MNHLSendMnWfdRejectReq(const char *addr_text) {
    CONAB_LOGD("Reject_TARGET %s\n", addr_text != nullptr ? addr_text : "");
    uint8_t addr[6] = {};
    if (!releaseDisplayPeer(parseAddr(addr_text, addr), addr)) return 0;
    // The send stands first in the condition, so the rejection is tried at least once even when
    // the layer is already stopping. A result of 1 therefore means the peer was listed, not that
    // the request went out.
    while (mn_wpas_sd_reject_ping(nullptr, addr) != MN_SD_REQ_SENT && !stopping())
        usleep(10 * 1000);
    return 1;
}

int MNHLSendMnWfdReq(const char *addr_text, const char *qr_text) {
    // The group and the networks are dropped before the address is checked, so a call with an
    // unknown target still ends a current connection.
    mn_conabs_remove_group();
    CONAB_LOGD("SD_TARGET %s\n", addr_text != nullptr ? addr_text : "");
    mn_conabs_wpas_removeall();
    uint8_t addr[6] = {};
    bool listed = false;
    if (parseAddr(addr_text, addr)) {
        mn_conabs_lock();
        // Lookup and copy share one lock, so sd_target is replaced only by an address that is
        // listed at that moment.
        listed = mn_conabs_get_wpas_peer(addr) != nullptr;
        if (listed) memcpy(meshonEscnData.sd_target, addr, 6);
        mn_conabs_unlock();
    }
    if (!listed) {
        CONAB_LOGD("UNKNOWN TARGET");
        return 0;
    }
    for (;;) {
        const int sent = qr_text != nullptr ? mn_wpas_sd_req_ping_qr(nullptr, addr, qr_text)
                                            : mn_wpas_sd_req_ping(nullptr, addr);
        if (sent == MN_SD_REQ_SENT || stopping()) break;
        usleep(300 * 1000);
    }
    mn_conabs_wpas_find_social_force();
    return 1;
}

int mnhl_common_src_invoke() {
    CONAB_LOGD("call src_invoke\n");
    CONAB_LOGD("1. src_invoke\n");
    mn_conabs_wpas_removeall();
    // Both an already invoked source and a refused configuration come back as MN_FAIL; only a
    // failed group add has its own code.
    if (int r = srcInvoke(); r != MN_OK) {
        CONAB_LOGE("common src invoke fail = %d\n", r);
        return MN_FAIL;
    }
    CONAB_LOGD("2. group creation\n");
    if (int r = groupAdd(); r != MN_OK) {
        CONAB_LOGE("common group_add fail = %d\n", r);
        return MN_SRC_GROUP_ADD_FAILED;
    }
    becomeOwner();
    return MN_OK;
}

int mnhl_common_sink_invoke(const uint8_t *addr) {
    if (meshonEscnData.invoked) {
        CONAB_LOGD("[%s:%d] COMMON SNK INVOKED STAT. RETURN\n", __FILE__, __LINE__);
        return MN_FAIL;
    }
    if (addr == nullptr) return MN_FAIL;
    mn_conabs_wpas_removeall();
    char cmd[96];
    sinkConfig(addr, cmd, sizeof(cmd));
    if (wrapperAccepted(cmd, 10)) {
        CONAB_LOGD("[%s:%d] COMMON SNK INVOKE SUCCESS\n", __FILE__, __LINE__);
        meshonEscnData.invoked = 1;
        return MN_OK;
    }
    CONAB_LOGE("[%s:%d] COMMON SNK INVOKE FAIL\n", __FILE__, __LINE__);
    meshonEscnData.invoked = 0;
    return MN_FAIL;
}

int mn_conabs_wpas_module_wfd_init() {
    MnWfdConfig &c = meshonEscnData.wfd_config;
    if (!c.enabled) {
        CONAB_LOGD("#### YET Initialized ####\n");
        return 0;
    }
    // Any refused setting restarts the whole sequence from the ping, and the values are formatted
    // again on each pass.
    for (;;) {
        // A layer that stops while waiting has not set the module up: nothing is raised.
        if (!waitSupplicant()) return 0;
        CONAB_LOGD("##########################################\n");
        CONAB_LOGD("CONFIG DEV_INFO %x\n", c.dev_info);
        CONAB_LOGD("##########################################\n");
        char info[48], port[48], tput[48];
        snprintf(info, sizeof(info), "WFD_SET dev_info 0x%04x", c.dev_info);
        snprintf(port, sizeof(port), "WFD_SET ctrl_port %d", c.ctrl_port);
        snprintf(tput, sizeof(tput), "WFD_SET max_tput %d", c.max_tput);
        // The && chain stops at the first refusal, so the module is enabled only after all three
        // values were accepted in the same pass.
        if (wfdSet(info, false) && wfdSet(port, false) && wfdSet(tput, false) &&
            wfdSet("WFD_SET enable 1", true))
            break;
        if (meshonEscnData.trigger_stop == 1) return 0;
    }
    mn_conabs_notify_own_state(CB_MESHON_HSL_EVENT_WFD_INIT_SUCCESS);
    return 1;
}

namespace {

// Only stores the values; mn_conabs_wpas_module_wfd_init sends them, and does nothing until
// enabled is set here.
void setWfd(uint16_t dev_info, int ctrl_port, int max_tput) {
    MnWfdConfig &c = meshonEscnData.wfd_config;
    c.enabled = 1;
    c.dev_info = dev_info;
    // Keeps the low 16 bits: a port of 70000 would be stored as 4464.
    c.ctrl_port = static_cast<uint16_t>(ctrl_port);
    c.max_tput = max_tput;
}

}  // namespace

int MNHLInitMeshonHslWfdModule(const void *, const void *, int ctrl_port, int max_tput) {
    setWfd(0x0013, ctrl_port, max_tput);
    return 1;
}

int MNHLUpdateMeshonHslWfdModule(const void *, const void *, int ctrl_port, int max_tput,
                                 int available) {
    // The two values differ only in bit 0x0010, which is set when available is non-zero.
    setWfd(available != 0 ? 0x0013 : 0x0003, ctrl_port, max_tput);
    CONAB_LOGD("MNHLUpdateMeshonHslWfdModule\n");
    CONAB_LOGD("meshonEscnData.wfd_config.dev_info : %x\n", meshonEscnData.wfd_config.dev_info);
    // Applies the new values at once and may wait here for the supplicant. Its result isn't passed
    // on.
    mn_conabs_wpas_module_wfd_init();
    return 1;
}

// One attempt, without waiting for a ping. The stored wfd_config stays enabled, so a later
// mn_conabs_wpas_module_wfd_init turns the module on again.
int MNHLDenitWpasWfd() {
    CONAB_LOGD("try to turn off WFD @ wpas...");
    char reply[kWpasReplySize];
    mn_conabs_send_text("WFD_SET enable 0", reply, 5);
    const bool off = strncmp(reply, "OK", 2) == 0;
    CONAB_LOGD(off ? "Off Success!" : "Off Failure!");
    return off ? 1 : 0;
}

void mn_handle_disconnected(mnc_arg_buf *list) {
    // The argument is used for logging only; a missing list or a short one gives an empty text.
    const char *who = list != nullptr && list->argc > 1 ? list->argv[1] : "";
    // In any other status, including the 9 set by becomeOwner, the event is only logged.
    if (meshonEscnData.status == 10) {
        if (meshonEscnData.be_go) {
            const uint8_t *g = meshonEscnData.goAddr;
            CONAB_LOGD("##### NON_GO REMOVED %s GO: %x:%x:%x:%x:%x:%x\n", who, g[0], g[1], g[2],
                       g[3], g[4], g[5]);
        } else {
            CONAB_LOGD("##### START GO MIGRATION %s\n", who);
            mn_conabs_lock();
            mn_conabs_disable_all_peers();
            // Released first, so neither the disconnect nor the notification runs with this lock
            // held by this function.
            mn_conabs_unlock();
            MNHLDisconnect();
            MNHLEvent ev{};
            ev.code = CB_MESHON_HSL_EVENT_DISCONNECTED;
            ev.role = 0;
            memcpy(ev.go_addr, meshonEscnData.goAddr, 6);
            memcpy(ev.own_addr, meshonEscnData.myMac, 6);
            mn_conabs_do_notify_event(&ev);
            // Written last, so status ends as 1 whatever the disconnect or the event's receiver
            // left in it.
            meshonEscnData.status = 1;
        }
    }
    CONAB_LOGD("RETURN mn_handle_disconnected\n");
}
