// Event delivery of the connection layer: the registered callback, and the supplicant-gone
// handling that raises NODEVICE at most once in the life of the process.
#include <cstdio>
#include <cstring>

#include "wifidirect/connection/mn_conabs.h"
#include "wifidirect/connection/mn_conabs_log.h"

MeshonEscnData meshonEscnData;
std::atomic<int> g_conabsTermHandled{0};

void mn_conabs_do_notify_event(MNHLEvent *event) {
    if (meshonEscnData.trigger_stop == 1 && meshonEscnData.hsl_stopped == 1) {
        CONAB_LOGD("callback disable\n");
        return;
    }
    MNHLEventCallback cb = meshonEscnData.notifyEvent.load();
    if (cb == nullptr) {
        CONAB_LOGE("callback function is not initialized\n");
        return;
    }
    CONAB_LOGD("MESHON_CB >> %X\n", event->code);
    cb(event);
}

int MNHLRegCallback(int enable, MNHLEventCallback callback) {
    if (enable == 1) {
        meshonEscnData.notifyEvent = callback;
        CONAB_LOGD("MESHON_CB REGISTERED\n");
    }
    return 1;
}

// The command lock lives as long as the process: engine threads may still be sending.
int MNHLShutdownHSL() { return 1; }

void mn_conabs_notify_own_state(uint32_t code) {
    MNHLEvent ev{};
    ev.code = code;
    ev.role = static_cast<uint32_t>(meshonEscnData.be_go);
    memcpy(ev.go_addr, meshonEscnData.goAddr, 6);
    memcpy(ev.own_addr, meshonEscnData.myMac, 6);
    mn_conabs_do_notify_event(&ev);
}

void mn_handle_term() {
    fprintf(stderr, "WIFI DIRECT Shutdown\n");
    CONAB_LOGI("WIFI DIRECT Shutdown\n");
    int expected = 0;
    if (!g_conabsTermHandled.compare_exchange_strong(expected, 1)) {
        CONAB_LOGI("Do not handle NODEVICE more than once\n");
        return;
    }
    mn_conabs_notify_own_state(CB_MESHON_HSL_EVENT_NODEVICE);
    meshonEscnData.trigger_term = 1;
    mn_conabs_lock();
    mn_conabs_disable_all_peers();
    mn_conabs_unlock();
}
