// The layer's finds (the periodic social find of the event loop and the forced one) and its
// small public calls that wrap one supplicant command or one field of the state.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "wifidirect/connection/mn_conabs.h"
#include "wifidirect/connection/mn_conabs_log.h"

// While this is nonzero, both finds return before sending anything. MNHLStopP2pFind sets it and
// MNHLStartP2pFind clears it, and neither needs the layer lock because it is atomic.
std::atomic<int> g_conabsScanDrop{0};

namespace {

constexpr const char *kSocialFind = "P2P_FIND 60 type=social";

// The periodic find stands back in these three statuses, the same three in which mn_do_sd_req
// sends nothing. The forced find does not ask.
bool forming(int status) { return status == 6 || status == 9 || status == 10; }

}  // namespace

void mn_conabs_wpas_find_social() {
    if (forming(meshonEscnData.status)) return;
    if (g_conabsScanDrop) {
        CONAB_LOGD("Drop P2P Scan\n");
        return;
    }
    if (!mn_conabs_timer_expire(&meshonEscnData.scanTimer)) return;
    char reply[kWpasReplySize];
    // Up to seven tries with 100 ms after each refusal, so a supplicant that keeps refusing holds
    // the caller for at least 0.7 s.
    for (int i = 0; i < 7; ++i) {
        int r = mn_conabs_send_text(kSocialFind, reply, 1);
        CONAB_LOGD("@P2P_FIND - RES: %s %d\n", reply, r);
        if (strncmp(reply, "OK", 2) == 0) {
            CONAB_LOGD("Success: trigger P2P discovery\n");
            // The draw is 0 to 19999 and anything under 15000 is raised to it: 4200 becomes 15000,
            // while 17300 stays. The next find is thus due 15 to 20 seconds later.
            uint32_t next = static_cast<uint32_t>(rand() % 20000);
            mn_conabs_timer_set(&meshonEscnData.scanTimer, next < 15000 ? 15000 : next);
            return;
        }
        CONAB_LOGE("Fail: trigger P2P discovery\n");
        usleep(100 * 1000);
    }
    // After seven refusals the timer is set short, so the next round of tries comes after about a
    // second.
    mn_conabs_timer_set(&meshonEscnData.scanTimer, 1000);
}

// Ignores the status and leaves scanTimer alone, so the periodic find keeps its own schedule.
// Returns 1 once the supplicant answers OK, and 0 after five refusals or when finds are dropped.
int mn_conabs_wpas_find_social_force() {
    if (g_conabsScanDrop) {
        CONAB_LOGD("Drop P2P Scan\n");
        return 0;
    }
    char reply[kWpasReplySize];
    int ok = 0;
    for (int i = 0; i < 5 && !ok; ++i) {
        int r = mn_conabs_send_text(kSocialFind, reply, 1);
        CONAB_LOGD("@P2P_FIND_F - RES: %s %d\n", reply, r);
        if (strncmp(reply, "OK", 2) == 0) {
            CONAB_LOGD("FINTRANS-1\n");
            CONAB_LOGD("Success: trigger P2P discovery\n");
            ok = 1;
        } else {
            CONAB_LOGE("Fail: trigger P2P discovery success %d\n", i);
            usleep(300 * 1000);
        }
    }
    CONAB_LOGD("FINTRANS-2 -- force success: %d\n", ok);
    return ok;
}

int MNHLStartP2pFind() {
    CONAB_LOGI("Start P2P Scan: state: %d \n", meshonEscnData.status);
    // Must come before the forced find, which would otherwise return at its first check.
    g_conabsScanDrop = 0;
    mn_conabs_wpas_find_social_force();
    return 1;
}

int MNHLStopP2pFind() {
    CONAB_LOGI("Stop P2P Scan: state: %d \n", meshonEscnData.status);
    // Set before the stop command, so that a find begun after this point does not start the search
    // again.
    g_conabsScanDrop = 1;
    mn_conabs_wpas_stop_find();
    return 1;
}

int MNHLRunP2pCancel() {
    CONAB_LOGI("Start P2P Cancel: state: %d \n", meshonEscnData.status);
    char reply[kWpasReplySize];
    return mn_conabs_send_text("P2P_CANCEL", reply, 5);
}

int MNHLSetDebugLevel(int level) {
    CONAB_LOGI("Set Debug Level: current state: %d \n", meshonEscnData.status);
    char reply[kWpasReplySize];
    if (level == 1) return mn_conabs_send_text("LOG_LEVEL INFO", reply, 2);
    if (level == 2) return mn_conabs_send_text("LOG_LEVEL DEBUG", reply, 2);
    return 1;
}

int MNHLSetGoIntent(int intent) {
    // The value sent is kept within 1 to 15: 0 and negative values become 1, and 20 becomes 15.
    if (intent <= 0) intent = 1;
    if (intent > 15) intent = 15;
    char cmd[64];
    snprintf(cmd, sizeof(cmd), "SET p2p_go_intent %d", intent);
    char reply[kWpasReplySize];
    return mn_conabs_send_text(cmd, reply, 5);
}

int MNHLSetSdTarget(const uint8_t *addr, int policy) {
    if (addr == nullptr) return 1;
    CONAB_LOGI("Target: %x:%x:%x:%x:%x:%x\n", addr[0], addr[1], addr[2], addr[3], addr[4], addr[5]);
    // Address and policy change under one lock, so the peer choice, which reads both under it,
    // cannot pair a new target with the old policy.
    mn_conabs_lock();
    memcpy(meshonEscnData.sd_target, addr, 6);
    meshonEscnData.sd_policy = policy;
    mn_conabs_unlock();
    return 1;
}

int MNHLGetMyMacAddress(uint8_t *out) {
    static const uint8_t zero[6] = {};
    // An all-zero address counts as not yet known; the result is then 0 and the caller's buffer is
    // left untouched.
    if (out == nullptr || memcmp(meshonEscnData.myMac, zero, 6) == 0) return 0;
    memcpy(out, meshonEscnData.myMac, 6);
    return 1;
}
