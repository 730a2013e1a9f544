// The layer's run on the engine's connection-layer thread: the channel is opened, the supplicant
// configured, then the event loop turns every 50 ms until a stop or the supplicant's end, and the
// shut-down sequence says goodbye before CONAB_FIN. Steps that belong to modules not present
// (discovery, timers, connections) are skipped.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "wifidirect/connection/mn_conabs.h"
#include "wifidirect/connection/mn_conabs_log.h"

namespace {

// Takes the place of both the request and the response text in the "MESHON_CONFIG meshon" command,
// which MNHLSetSdAuthPin fills with the real records.
constexpr const char *kSdOff = "ffffffffffffffffffffffffff";

void runStep(void (*step)()) {
    if (step != nullptr) step();
}

}  // namespace

// The result is 1 on both paths, so a caller can't tell a refusal from success; the supplicant's
// answer shows up in the log alone.
int MNHLDisableSD() {
    if (meshonEscnData.devtype != 3) {
        CONAB_LOGE("ERROR: meshonEscnData.devtype unknown in MNHLDisconnect\n");
        return 1;
    }
    CONAB_LOGI("DISABLE SD\n");
    char cmd[128], reply[kWpasReplySize];
    snprintf(cmd, sizeof(cmd), "MESHON_CONFIG meshon %s %s", kSdOff, kSdOff);
    int r = mn_conabs_send_text(cmd, reply, 3);
    CONAB_LOGI("DISABLE SD RESULT[%d:%s]\n", r, reply);
    return 1;
}

void mn_conabs_wpas_hsl_shutdown() {
    int expected = 0;
    // The exchange lets one caller per run through. Both the event loop's end and
    // MNHLStopHSL_Shutdown come here, and the farewell and CONAB_FIN must not go out twice.
    // MNHLStartHSL sets the flag back to 0.
    if (!meshonEscnData.conab_down.compare_exchange_strong(expected, 1)) return;
    CONAB_LOGI("[@CONAB_DOWN] : STOP_FIND\n");
    MNHLStopP2pFind();
    CONAB_LOGI("[@CONAB_DOWN] : 1. DISABLING\n");
    MNHLDisableSD();
    CONAB_LOGI("[@CONAB_DOWN] : 2. BYE_MSG\n");
    if (meshonEscnData.sd_policy == 2) runStep(bye_to_meshon_nodes);
    // Notified last, after the farewell requests have been issued, so the application hears of the
    // end when the layer has no more to say.
    MNHLEvent ev{};
    ev.code = CB_MESHON_HSL_EVENT_CONAB_FIN;
    memcpy(ev.own_addr, meshonEscnData.myMac, 6);
    mn_conabs_do_notify_event(&ev);
}

int MNHLStopHSL_Shutdown() {
    mn_conabs_wpas_hsl_shutdown();
    return 0;
}

int mn_conabs_wpas_event_loop() {
    meshonEscnData.be_go = 0;
    char line[kWpasEventSize];
    // Drains events that were queued before this run, so that the loop below doesn't act on stale
    // ones.
    while (wpas_check_cb(100) == MN_WPAS_EVENT_PENDING) {
        int index = wpas_read_cb(line);
        CONAB_LOGD("Handle Garbage %d\n", index);
        if (index == 0 && line[0] == '\0') break;  // the read failed: nothing more to drain
    }
    runStep(mn_conabs_remove_all_direct_networks);
    meshonEscnData.status = 1;
    MNHLEvent launched{};
    launched.code = CB_MESHON_HSL_EVENT_LAUNCHED;
    memcpy(launched.own_addr, meshonEscnData.myMac, 6);
    mn_conabs_do_notify_event(&launched);
    mn_conabs_wpas_find_social();
    for (;;) {
        // A safe stop is turned into an ordinary one here, so the test below and the retry loops
        // that watch trigger_stop need to know just one flag.
        if (meshonEscnData.safe_stop_trigger == 1) {
            CONAB_LOGI("[@CONAB_EXT] : STOP TRIGGER\n");
            meshonEscnData.trigger_stop = 1;
        }
        if (meshonEscnData.trigger_stop == 1 || meshonEscnData.trigger_term == 1) break;
        mn_conabs_plumb_peer_list();
        // This wait of up to 50 ms paces the loop. Its result is kept because the steps run on
        // each turn, whether or not an event has arrived, and the line is read after them.
        bool pending = wpas_check_cb(50) == MN_WPAS_EVENT_PENDING;
        runStep(mn_conabs_wpas_discovery_step);
        runStep(mn_conabs_wpas_timer_check);
        mn_conabs_wpas_find_social();
        runStep(mn_conabs_wpas_connect_step);
        if (!pending) continue;
        int index = wpas_read_cb(line);
        // Index 0 and indexes above 23 are dropped without reaching the dispatcher.
        if (index == 0 || index > 23) continue;
        mn_conabs_dispatch_line(index, line);
    }
    CONAB_LOGI("[@CONAB_EXT] : triggered and conabs down\n");
    mn_conabs_wpas_hsl_shutdown();
    CONAB_LOGI("[@CONAB_EXT] : CLOSE SOCK\n");
    MNHLStopHSL();
    mn_conabs_lock();
    // With an empty request text mn_wpas_sd_req refuses to send, so no regular request leaves
    // until the records are built again.
    meshonEscnData.sd_req_str[0] = meshonEscnData.sd_resp_str[0] = '\0';
    mn_conabs_unlock();
    CONAB_LOGI("[@CONAB_EXT] mn_conabs_wpas_event_loop will STOP:%d TERM: %d\n",
               meshonEscnData.trigger_stop.load(), meshonEscnData.trigger_term.load());
    return 1;
}

// Runs the whole session and returns after the event loop has ended, so it occupies the calling
// thread. It gives 0 if the layer isn't initialized; a devtype other than 3 skips the session and
// still gives 1.
int MNHLStartHSL() {
    CONAB_LOGI("##################################################\n");
    CONAB_LOGI("[START HSL] info[%s:%d]\n", __FILE__, __LINE__);
    CONAB_LOGI("##################################################\n");
    if (!meshonEscnData.initialized) return 0;
    // Clears what an earlier run left behind. A trigger still at 1 would end the new loop on its
    // first turn, and conab_down at 1 would suppress the shut-down sequence.
    meshonEscnData.wpas_sock = -1;
    meshonEscnData.wpas_cb_sock = -1;
    meshonEscnData.hsl_stopped = 0;
    meshonEscnData.trigger_stop = 0;
    meshonEscnData.trigger_term = 0;
    meshonEscnData.conab_down = 0;
    meshonEscnData.ipc_fin = 0;
    meshonEscnData.status = 0;
    CONAB_LOGI("type: %d\n", meshonEscnData.devtype);
    if (meshonEscnData.devtype == 3) {
        int pid = mn_conabs_tool_get_pid(mn_conabs_wpas_process_name().c_str());
        if (pid != 0)
            CONAB_LOGI("wpa_supplicant's PID = %d\n", pid);
        else
            CONAB_LOGE("[WARNING] can't find wpa_supplicant's PID\n");
        // A PID of 0 is stored as well: a supplicant that can't be found is logged but doesn't
        // stop the start.
        meshonEscnData.wpas_pid = pid;
        meshonEscnData.wpas_sock = mn_conabs_init_wpa_interface();
        meshonEscnData.wpas_cb_sock = mn_conabs_init_wpa_interface_cb();
        meshonEscnData.started = 1;
        mn_conabs_wpas_module_init();
        CONAB_LOGI("----------- initialization passed-------\n");
        mn_conabs_wpas_event_loop();
        if (meshonEscnData.trigger_term == 1) mn_conabs_close_sockets();
        CONAB_LOGI("EXITED mn_conabs_wpas_event_loop\n");
    }
    meshonEscnData.hsl_stopped = 1;
    meshonEscnData.started = 0;
    return 1;
}
