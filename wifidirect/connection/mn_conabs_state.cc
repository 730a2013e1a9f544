// The layer's timers, its stops, the waiting on the event socket with the supplicant's process
// check, and the module start that brings the supplicant into the product's configuration.
#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "wifidirect/connection/mn_conabs.h"
#include "wifidirect/connection/mn_conabs_log.h"

namespace {

// Provides the layer's millisecond timers, its stop paths, the wait on the event socket and the
// setup dialogue with wpa_supplicant. MNHLInitMeshonHslModule resets the shared meshonEscnData and
// must come first, because mn_conabs_wpas_module_init later sends strings that it clears. The
// module start then loops over text commands, reads the STATUS answer through the token helpers,
// and ends when both MESHON_CONFIG commands are accepted or a stop is seen. The stop flags set
// here are also read by the command path, so setting one changes how later commands are answered.
std::atomic<int> g_idlePolls{0};
// Counts "NOTR" answers to PING across passes and across calls of the module start; it returns to
// 0 only when the 21st has been reported.
int g_notReadyCount = 0;

bool startsWith(const char *s, const char *p) { return strncmp(s, p, strlen(p)) == 0; }

}  // namespace

// The monotonic clock does not jump when the wall time is set. The result is cut to 32 bits and
// wraps after about 49.7 days, so callers must compare times by unsigned subtraction and never
// with a plain less-than.
uint32_t mn_gettime() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                                 static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

void mn_conabs_timer_set(mn_conabs_timer *timer, uint32_t ms) {
    timer->set = 1;
    timer->timeout = ms;
    timer->inittime = mn_gettime();
}
void mn_conabs_timer_unset(mn_conabs_timer *timer) { timer->set = 0; }
int mn_conabs_is_timer_set(const mn_conabs_timer *timer) { return timer->set != 0; }

// The unsigned subtraction survives a clock wrap: a start of 4294967290 and a present time of 10
// give an age of 16. The result goes negative once the timer is overdue, so a timeout of 500 at
// age 620 gives -120. The set flag is not looked at.
int64_t mn_conabs_timer_remained(const mn_conabs_timer *timer) {
    uint32_t age = mn_gettime() - timer->inittime;
    return static_cast<int64_t>(timer->timeout) - static_cast<int64_t>(age);
}

// Returns 1 for a timer that was never set as well as for one that has run out, so ask
// mn_conabs_is_timer_set first where the difference matters. Expiry begins at age equal to
// timeout, and it clears the flag.
int mn_conabs_timer_expire(mn_conabs_timer *timer) {
    if (timer->set && mn_gettime() - timer->inittime < timer->timeout) return 0;
    timer->set = 0;
    return 1;
}

// Only raises a flag. While trigger_stop is still 0, mn_conabs_send_msg_to_wpas then answers "OK"
// without sending, and the module start turns the flag into trigger_stop on its next pass.
int MNHLStopHSL_SAFE() {
    CONAB_LOGI("SAFE STOP TRIGGER\n");
    meshonEscnData.safe_stop_trigger = 1;
    return 0;
}

// The exchange with -1 hands each descriptor to one caller only, so two threads stopping at once
// cannot close the same number twice, which could hit a descriptor that was reused in between.
void mn_conabs_close_sockets() {
    int cmd = meshonEscnData.wpas_sock.exchange(-1);
    if (cmd > 0) close(cmd);
    int cb = meshonEscnData.wpas_cb_sock.exchange(-1);
    if (cb >= 0) close(cb);
}

// Returns 1 both for the stop that does the work and for a repeated one, so the result does not
// tell the two apart.
int MNHLStopHSL() {
    fprintf(stderr, "STOP_CONAB>>");
    int expected = 0;
    // The compare-and-exchange lets only the caller that moves ipc_fin from 0 to 1 go on. The flag
    // also makes the UNIX command path give up after its first failed send while the endpoint is
    // still held.
    if (!meshonEscnData.ipc_fin.compare_exchange_strong(expected, 1)) {
        CONAB_LOGI("[## STOP HSL ##] IPC CLOSED. RETURN\n");
        return 1;
    }
    CONAB_LOGI("[## STOP HSL ##] SET IPC FIN-FLAG\n");
    // Mirrors the enabling step at the end of the module start, under the same sd_policy test, and
    // runs while the sockets are still open. A failure is only logged and does not hold up the
    // stop.
    if (meshonEscnData.sd_policy == 2) {
        if (MNHLDisableL2MeshonDisc() == MN_OK)
            CONAB_LOGI(
                "[MN_CONAB+++]CAST WAVE FLING PR DISC OFF SUCCESS ++++++++++++++++++++++++++\n");
        else
            CONAB_LOGI(
                "[MN_CONAB+++]CAST WAVE FLING PR DISC OFF FAIL ++++++++++++++++++++++++++\n");
    }
    mn_conabs_close_sockets();
    fprintf(stderr, "STOP_CONAB<<");
    return 1;
}

// The event goes out before the termination handling starts, so the two calls should keep this
// order.
void mn_handle_wpas_pid_chg() {
    CONAB_LOGI("wpa_supplicant pid is changed\n");
    mn_conabs_notify_own_state(CB_MESHON_HSL_EVENT_WPAS_PID_CHG);
    mn_handle_term();
}

void mn_handle_no_conabs() {
    CONAB_LOGE("NO MESHON L2");
    MNHLEvent ev{};
    ev.code = CB_MESHON_HSL_EVENT_NO_L2;
    memcpy(ev.own_addr, meshonEscnData.myMac, 6);
    mn_conabs_do_notify_event(&ev);
}

// Returns MN_FAIL when poll fails, which includes interruption by a signal, and
// MN_WPAS_EVENT_PENDING without reading the datagram, which is left to the caller. A descriptor of
// -1 is ignored by poll, so after the sockets are closed a call just waits out its time and counts
// as idle.
int wpas_check_cb(int ms) {
    pollfd p{meshonEscnData.wpas_cb_sock, POLLIN, 0};
    int r = poll(&p, 1, ms);
    if (r < 0) {
        CONAB_LOGE("select ERROR\n");
        return MN_FAIL;
    }
    if (r > 0) return MN_WPAS_EVENT_PENDING;
    // The process check runs on the 101st idle poll, about every 10 seconds when ms is 100,
    // because it scans /proc. Polls that find an event do not reset the count.
    if (++g_idlePolls > 100) {
        g_idlePolls = 0;
        int pid = mn_conabs_tool_get_pid(mn_conabs_wpas_process_name().c_str());
        // A lookup that finds no process returns 0, so a vanished supplicant counts as a change
        // too.
        if (pid != meshonEscnData.wpas_pid) {
            CONAB_LOGE("[WARNING] pid changed %d->%d\n", meshonEscnData.wpas_pid, pid);
            mn_handle_wpas_pid_chg();
        }
    }
    return MN_WPAS_NO_EVENT;
}

// Looks for a group in two ways, by a P2P interface name in the device table and by the
// supplicant's own state, and sends one event if either holds. An unreadable table is logged and
// leaves the decision to the state alone.
void mn_conabs_detect_existing_group(const char *wpaState, const char *netDevPath) {
    bool found = false;
    if (FILE *f = fopen(netDevPath, "r")) {
        char line[512];
        while (fgets(line, sizeof(line), f) != nullptr) {
            const char *p = line;
            while (*p == ' ') ++p;
            if (startsWith(p, "p2p-wlan") || startsWith(p, "p2p-p2p")) {
                // The device table writes the name before a colon, so "p2p-wlan0-0: 1200" gives n
                // = 11 and the name "p2p-wlan0-0".
                size_t n = strcspn(p, ":");
                snprintf(meshonEscnData.netifname, sizeof(meshonEscnData.netifname), "%.*s",
                         static_cast<int>(n), p);
                CONAB_LOGI("dev name: %s\n", meshonEscnData.netifname);
                found = true;
                break;
            }
        }
        if (!found) CONAB_LOGD(" fgets fail[%s:%d] \n", __FILE__, __LINE__);
        fclose(f);
    } else {
        CONAB_LOGE(" file open error[%s:%d] \n", __FILE__, __LINE__);
    }
    // The state may be the answer's last token, with its final newline.
    bool completed =
        strncmp(wpaState, "COMPLETED", 9) == 0 && (wpaState[9] == '\0' || wpaState[9] == '\n');
    if (!found && !completed) {
        CONAB_LOGI("No P2P GROUP Detected\n");
    } else {
        // This comes after the table scan on purpose of order: a COMPLETED state replaces a P2P
        // name found above with wlan0.
        if (completed) {
            CONAB_LOGI("Device might be wlan0\n");
            snprintf(meshonEscnData.netifname, sizeof(meshonEscnData.netifname), "wlan0");
        }
        MNHLEvent ev{};
        ev.code = CB_MESHON_HSL_EVENT_EXISTING_P2P_GROUP_FOUND;
        mn_conabs_do_notify_event(&ev);
    }
    CONAB_LOGI("Exiting module init\n");
}

// Returns 1 once the supplicant is configured and 0 when a stop or termination ended the loop. The
// flags status and reconnect remember finished steps between passes, so a pass repeats only what
// has not yet succeeded.
int mn_conabs_wpas_module_init() {
    char reply[kWpasReplySize];
    char cmd[kWpasReplySize];
    char wpaState[30] = {};
    bool status = false, reconnect = false;
    for (;;) {
        // A stop asked for before the event loop runs is taken over here: in the stop window
        // every command is answered "OK" unsent, so no pass could ever succeed; nor could one
        // after the supplicant has gone.
        if (meshonEscnData.safe_stop_trigger == 1) meshonEscnData.trigger_stop = 1;
        if (meshonEscnData.trigger_stop == 1 || meshonEscnData.trigger_term == 1) break;
        if (mn_conabs_send_text("PING", reply, 10) == MN_WPAS_NO_ANSWER ||
            !startsWith(reply, "PONG")) {
            // No sleep is needed on this branch, since a "NOTREADY" made by waitAnswer has already
            // used up its turns: with patience 10 and a held endpoint that is 11 turns of 500 ms,
            // or 5.5 s. At that rate the 21st, which reports the missing layer, comes after nearly
            // two minutes.
            if (startsWith(reply, "NOTR")) {
                printf("NOT READY cnt=%d\n", ++g_notReadyCount);
                if (g_notReadyCount >= 21) {
                    mn_handle_no_conabs();
                    g_notReadyCount = 0;
                }
            } else {
                usleep(100 * 1000);
            }
            // Once STATUS has been read, a failed PING no longer holds the pass back and the
            // configuration is tried anyway.
            if (!status) {
                CONAB_LOGI("pong:%d nameset:%d\n", status, reconnect);
                continue;
            }
        } else {
            CONAB_LOGD("PONG\n");
        }
        if (!status) {
            if (mn_conabs_send_text("STATUS", reply, 5) == MN_WPAS_NO_ANSWER) continue;
            // The address is parsed into a local buffer because a malformed one may be half
            // written before the parser fails; myMac changes only after a full success.
            uint8_t addr[6];
            if (mn_conabs_read_status(reply, addr, wpaState) != MN_OK) continue;
            memcpy(meshonEscnData.myMac, addr, 6);
            status = true;
        }
        if (!reconnect) {
            while (meshonEscnData.trigger_stop != 1) {
                mn_conabs_send_text("SET persistent_reconnect 1", reply, 6);
                if (startsWith(reply, "OK")) break;
                usleep(100 * 1000);
            }
            CONAB_LOGI("enable PSC\n");
            // Taken from the reply and not from the loop having ended, because the loop also ends
            // on trigger_stop without an "OK".
            reconnect = startsWith(reply, "OK");
        }
        CONAB_LOGI("pong:%d nameset:%d\n", status, reconnect);
        if (!status || !reconnect) continue;
        snprintf(cmd, sizeof(cmd), "MESHON_CONFIG meshon %s %s", meshonEscnData.sd_req_str,
                 meshonEscnData.sd_resp_str);
        mn_conabs_send_text(cmd, reply, 5);
        if (!startsWith(reply, "OK")) {
            usleep(100 * 1000);
            // Clearing both flags makes the next pass read the address and state again. A refused
            // SSID command further down keeps them, so only the PING and the two configuration
            // commands are repeated.
            status = reconnect = false;
            continue;
        }
        snprintf(cmd, sizeof(cmd), "MESHON_CONFIG ssid %s %s", meshonEscnData.wifi_ssid,
                 meshonEscnData.wifi_passphrase);
        mn_conabs_send_text(cmd, reply, 5);
        if (startsWith(reply, "OK")) {
            // The answers to these four steps are not checked; from here on the start counts as
            // successful. With update_config at 0 the supplicant does not write its runtime
            // changes back to its configuration file.
            mn_conabs_send_text("P2P_FLUSH", reply, 5);
            mn_conabs_remove_all_direct_networks();
            mn_conabs_send_text("ENABLE_VSSD", reply, 2);
            mn_conabs_send_text("SET update_config 0", reply, 5);
            if (meshonEscnData.sd_policy == 2) {
                if (MNHLEnableL2MeshonDisc() == MN_OK)
                    CONAB_LOGI("CAST WAVE FLING PR DISC ON SUCCESS ++++++++++++++++++++++++++\n");
                else
                    CONAB_LOGI("CAST WAVE FLING PR DISC ON FAIL ++++++++++++++++++++++++++\n");
            }
            mn_conabs_detect_existing_group(wpaState, "/proc/net/dev");
            return 1;
        }
        CONAB_LOGE("Fail to Init SD\n");
        usleep(100 * 1000);
    }
    return 0;
}

// Only the address decides the result: a missing one leaves text empty and the parser fails, while
// a missing state just leaves an empty string. The state buffer must hold 30 bytes and is cleared
// first, so that a value from an earlier pass cannot linger.
int mn_conabs_read_status(char *reply, uint8_t *mac, char *state) {
    char text[31] = {};
    mn_conabs_tool_get_opt(reply, "p2p_device_address", text);
    memset(state, 0, 30);
    mn_conabs_tool_get_opt(reply, "wpa_state", state);
    CONAB_LOGI("[#MY DEV INFO] MAC[%s]\n", text);
    CONAB_LOGI("[#MY DEV INFO] STATE[%.30s]\n", state);
    return mn_conabs_tool_hwaddr_aton(text, mac);
}

// Walks the tokens between "=", space and ">" and copies the one after the matching key. From
// "wpa_state=COMPLETED" it takes "COMPLETED". It relies on mn_conabs_normalise_reply having turned
// inner newlines into spaces. No terminator is written, so the caller must pass a zeroed buffer,
// which stays untouched when nothing is found.
int mn_conabs_tool_get_opt(char *text, const char *key, char *out) {
    size_t keyLen = strlen(key);
    // The key is compared without its last character and as a prefix, so "wpa_state" is matched by
    // a token that begins with "wpa_stat".
    size_t cmpLen = keyLen > 0 ? keyLen - 1 : 0;
    const char *seps = "= >";
    const char *p = text;
    bool takeNext = false;
    while (*p != '\0') {
        p += strspn(p, seps);
        if (*p == '\0') break;
        size_t n = strcspn(p, seps);
        if (takeNext) {
            if (n >= 30) break;  // longer than the caller's 30-byte buffer holds: absent
            memcpy(out, p, n);
            return MN_OK;
        }
        if (n >= cmpLen && strncmp(p, key, cmpLen) == 0) takeNext = true;
        p += n;
    }
    CONAB_LOGD("can't find param %s out of %s\n", key, text);
    return MN_FAIL;
}

// Uses the same splitting and prefix match as mn_conabs_tool_get_opt, but only tells whether such
// a token occurs, be it a key or a value.
int mn_conabs_tool_has_string(const char *text, const char *key) {
    size_t keyLen = strlen(key);
    size_t cmpLen = keyLen > 0 ? keyLen - 1 : 0;
    for (const char *p = text; *p != '\0';) {
        p += strspn(p, "= >");
        if (*p == '\0') break;
        size_t n = strcspn(p, "= >");
        if (n >= cmpLen && strncmp(p, key, cmpLen) == 0) return 1;
        p += n;
    }
    return 0;
}

// Needs six pairs of hex digits with colons between them; "0a" gives 0 << 4 | 10 = 10. Text after
// the sixth pair is ignored. On failure the bytes already parsed stay in out.
int mn_conabs_tool_hwaddr_aton(const char *text, uint8_t *out) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (int i = 0; i < 6; ++i) {
        int hi = hex(text[0]);
        // The second digit is read only if the first was valid, so a string that ends early is not
        // read past its terminator.
        int lo = hi < 0 ? -1 : hex(text[1]);
        if (lo < 0) return MN_FAIL;
        out[i] = static_cast<uint8_t>(hi << 4 | lo);
        text += 2;
        if (i < 5 && *text++ != ':') return MN_FAIL;
    }
    return MN_OK;
}

std::atomic<int> g_conabsKeepRunning{1};
std::atomic<int> g_conabsGroupRemoved{0};

// The instance check comes before the lock and before any reset, so a refused call leaves the
// state as it was. Everything up to the pairing is then reset under the lock.
int MNHLInitMeshonHslModule(const uint8_t *suffix, int suffix_len, const uint16_t *apptags,
                            int apptag_count, int max_sta, const char *, int daemon_mode, int,
                            int opmode, int devtype, int skip_instance_check) {
    CONAB_LOGI("##################################################\n");
    CONAB_LOGI("[INIT HSL] info[%s:%d]\n", __FILE__, __LINE__);
    CONAB_LOGI("[CONAB BUILD INFO] info[%s %s]", __DATE__, __TIME__);
    CONAB_LOGI("[CONAB VERSION] [%s]", "1.0.11");
    CONAB_LOGI("##################################################\n");
    if (!skip_instance_check && mn_do_check_multiple_instance()) return MN_HSL_OTHER_INSTANCE;

    mn_conabs_lock();
    meshonEscnData.safe_stop_trigger = 0;  // a fresh initialisation opens a fresh run
    meshonEscnData.sd_proto_ver = 1;
    meshonEscnData.meshon_cap = 0;
    mn_conabs_timer_unset(&meshonEscnData.scanTimer);
    mn_conabs_timer_unset(&meshonEscnData.joinTimer);
    mn_conabs_timer_unset(&meshonEscnData.sdTimer);
    mn_conabs_timer_unset(&meshonEscnData.invTimer);
    meshonEscnData.trans_id = 0;
    // The event handler is dropped here, so a caller has to register it after this call and not
    // before.
    meshonEscnData.notifyEvent = nullptr;
    mn_conabs_remove_peer_list();

    g_conabsKeepRunning = daemon_mode == 1 ? 1 : 0;
    CONAB_LOGI("$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$\n");
    CONAB_LOGI(daemon_mode == 1 ? "$$ DAEMON MODE $$$$$$$$$\n" : "$$ INSTANT MODE $$$$$$$$$\n");
    CONAB_LOGI("$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$\n");

    g_conabsGroupRemoved = 0;
    meshonEscnData.sd_req_str[0] = meshonEscnData.sd_resp_str[0] = '\0';
    memset(meshonEscnData.meshon_surfix, 0, sizeof(meshonEscnData.meshon_surfix));
    srand(mn_gettime());
    meshonEscnData.opmode = opmode;
    meshonEscnData.devtype = devtype;

    const char *failure = mn_conabs_derive_pairing(suffix, suffix_len, apptags, apptag_count);
    // The lock is released before the result is looked at, so the failing and the succeeding path
    // both leave it free.
    mn_conabs_unlock();
    if (failure != nullptr) {
        fprintf(stderr, "%s", failure);
        fprintf(stderr, "can not initialize HSL_LIB\n");
        return MN_HSL_PAIRING_FAILED;
    }

    meshonEscnData.max_sta = max_sta;
    // Only opmode 1 is marked initialized here. Modes 2 to 4 pass silently with that flag
    // unchanged, and any other value is reported on stderr while the result stays MN_OK.
    if (opmode == 1) {
        meshonEscnData.initialized = 1;
        CONAB_LOGI("lite version do not need to initialize P2P Library\n");
    } else if (opmode < 2 || opmode > 4) {
        fprintf(stderr, "OPMODE UNKNOWN %x\n", opmode);
    }
    return MN_OK;
}
